// What the program's grammar documents and catalogue rely on from the grammar
// file layer, one row per operation, each checked through the public headers
// only: the arguments, the result, the effect and the failure the program
// counts on.
#include "formatsreader.h"
#include "gio.h"
#include "grammarfile_testutil.h"
#include "held.h"
#include "mem.h"
#include "structurewriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using grammarfile_test::Str;
using grammarfile_test::TempGrammar;
using grammarfile_test::Text;
using vxtest::GrammarHolder;

namespace {

using FormatsHolder = vxtest::Held<HFORMATS>;

// A Format with one name, one type and one grammar entry.
HFORMAT MakeFormat(const char *pszName, const char *pszUTI, const char *pszExtensions, const char *pszUrl)
{
    // Reports failures with EXPECT rather than ASSERT, because ASSERT can only be used in a
    // function that returns void. Each entry is created, filled and then added, and nothing here
    // destroys it: the add hands it to the Format, and the Format returned belongs to the caller.
    HFORMAT hFormat = nullptr;
    EXPECT_EQ(FormatCreate(&hFormat), 0u);
    HFORMATNAME hName = nullptr;
    EXPECT_EQ(FormatNameCreate(&hName), 0u);
    EXPECT_EQ(FormatNameSetLongName(hName, Str(pszName)), 0u);
    EXPECT_EQ(FormatAddName(hFormat, hName), 0u);
    HFORMATTYPE hType = nullptr;
    EXPECT_EQ(FormatTypeCreate(&hType), 0u);
    // NULL leaves the type without an identifier. TwoFormats() uses that for JPEG, so a search for
    // public.jpeg finds nothing.
    if (pszUTI != nullptr)
        EXPECT_EQ(FormatTypeSetUTI(hType, Str(pszUTI)), 0u);
    // One call may carry several extensions: "jpg, jpeg" is split by the grammar file layer, not
    // here.
    if (pszExtensions != nullptr)
        EXPECT_EQ(FormatTypeAddFileExtensions(hType, Str(pszExtensions)), 0u);
    EXPECT_EQ(FormatAddType(hFormat, hType), 0u);
    HFORMATGRAMMAR hGrammar = nullptr;
    EXPECT_EQ(FormatGrammarCreate(&hGrammar), 0u);
    EXPECT_EQ(FormatGrammarSetyUrl(hGrammar, Str(pszUrl)), 0u);
    EXPECT_EQ(FormatAddGrammar(hFormat, hGrammar), 0u);
    return hFormat;
}

// Two formats: "PNG" for public.png with "png", "JPEG" with "jpg, jpeg".
FormatsHolder TwoFormats()
{
    FormatsHolder formats;
    EXPECT_EQ(FormatsCreate(formats.out()), 0u);
    // The new Format goes straight into the list and no other handle to it is kept. The order
    // matters: PNG is index 0 and JPEG index 1, which the index row relies on.
    EXPECT_EQ(FormatsAddFormat(formats, MakeFormat("PNG", "public.png", "png", "https://example.org/png.grammar")),
              0u);
    EXPECT_EQ(FormatsAddFormat(formats, MakeFormat("JPEG", nullptr, "jpg, jpeg", "https://example.org/jpeg.grammar")),
              0u);
    return formats;
}

std::string NameOf(HFORMAT hFormat)
{
    HFORMATNAME hName = nullptr;
    if (FormatQueryNameAtIndex(hFormat, 0, &hName) != 0)
        return "<none>";
    HSTRING hLong = nullptr;
    FormatNameQueryLongName(hName, &hLong);
    return Text(hLong);
}

// The rows compare against the values in this text: version 1.3, the name Pictures, public.png,
// png and one structure. It has no indentation, so the four blanks looked for after GrammarWrite
// can only come from the writer. A change here needs the same change in those rows.
const char kGrammar[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.3\">\n"
    "<grammar name=\"Pictures\" uti=\"public.png\" fileextension=\"png\" start=\"id:1\">\n"
    "<structure name=\"File\" id=\"1\">\n<binary name=\"Head\" id=\"2\" length=\"8\"/>\n</structure>\n"
    "</grammar>\n</zelm>\n";

std::string GrammarName(HGRAMMAR h)
{
    HSTRING hName = nullptr;
    GrammarQueryName(h, &hName);
    return Text(hName);
}

int StructureCount(HGRAMMAR h)
{
    // Starts at -1, so a query that leaves the count alone cannot pass for the one structure the
    // whole-file rows expect.
    int count = -1;
    GrammarQueryNodeCount(h, &count);
    return count;
}

std::string ReadFileText(const std::string &path)
{
    return vxtest::ReadFile(path);
}

// An entry's one text: none after it is made, set (a second set replaces
// the first), queried back borrowed, NULL refused with 8; then destroyed.
template <typename H>
void CheckTextEntry(RC (*create)(H *), RC (*set)(H, HSTRING), RC (*query)(H, HSTRING *), RC (*destroy)(H),
                    const char *pszFirst, const char *pszSecond)
{
    H h = nullptr;
    // ASSERT ends this helper at once, since every later call needs the handle.
    ASSERT_EQ(create(&h), 0u);
    // A non-null start value shows that the query itself writes NULL for an entry without text;
    // starting from nullptr would prove nothing.
    HSTRING hText = reinterpret_cast<HSTRING>(1);
    EXPECT_EQ(query(h, &hText), 0u);
    EXPECT_EQ(hText, nullptr);
    EXPECT_EQ(set(h, Str(pszFirst)), 0u);
    // Set twice before the query, so the text read back tells replacing from keeping the first or
    // joining both.
    EXPECT_EQ(set(h, Str(pszSecond)), 0u);
    EXPECT_EQ(query(h, &hText), 0u);
    // The text is borrowed from the entry, so it is compared while the entry still exists and is
    // not released here.
    EXPECT_EQ(Text(hText), pszSecond);
    EXPECT_EQ(set(h, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(destroy(h), 0u);
}

// A lookup in TwoFormats(): the key finds the format named `pszName`; each
// key it does not find leaves the out alone, or sets it to NULL.
void CheckLookup(RC (*query)(HFORMATS, HSTRING, HFORMAT *), const char *pszKey, const char *pszName,
                 std::initializer_list<const char *> misses, bool bClearedOnMiss)
{
    // Each call builds its own list, so one lookup cannot affect another.
    FormatsHolder formats = TwoFormats();
    HFORMAT hFound = nullptr;
    EXPECT_EQ(query(formats, Str(pszKey), &hFound), 0u);
    EXPECT_EQ(NameOf(hFound), pszName);
    for (const char *pszMiss : misses) {
        SCOPED_TRACE(pszMiss);
        // Set afresh for each key, so an out value left by one miss cannot hide what the next one
        // does. The address is made up and is only compared, never followed.
        HFORMAT hSentinel = reinterpret_cast<HFORMAT>(0x1234);
        // A miss still returns 0. A caller therefore learns of it from the out value alone, and
        // for the lookups that leave it unchanged must set it before the call.
        EXPECT_EQ(query(formats, Str(pszMiss), &hSentinel), 0u);
        EXPECT_EQ(hSentinel, bClearedOnMiss ? nullptr : reinterpret_cast<HFORMAT>(0x1234));
    }
}

// One test case: the text describes the operation in failure traces and, up to its first blank or
// colon, also gives the test its name. The check captures nothing and builds its own data, so a
// row can run alone or in any order.
struct Row {
    const char *operation;
    std::function<void()> check;
};

const std::vector<Row> &Rows()
{
    // Built on the first call and then shared, so the range, the test names and the test body all
    // index the same list. A row inserted in the middle shifts the number at the end of every
    // later test name.
    static const std::vector<Row> rows = {
        {"FormatsCreate / FormatsDestroy: an empty list, destroyed with what it holds",
         [] {
             // A raw handle instead of a FormatsHolder, because the row calls FormatsDestroy
             // itself and a holder would release the list a second time.
             HFORMATS hFormats = nullptr;
             ASSERT_EQ(FormatsCreate(&hFormats), 0u);
             int count = -1;
             EXPECT_EQ(FormatsQueryFormatCount(hFormats, &count), 0u);
             EXPECT_EQ(count, 0);
             EXPECT_EQ(FormatsAddFormat(hFormats, MakeFormat("A", "a.a", "a", "https://h/a.grammar")), 0u);
             EXPECT_EQ(FormatsDestroy(hFormats), 0u); // the Format goes with it (the leak check sees it)
         }},
        {"FormatCreate: five empty lists",
         [] {
             HFORMAT hFormat = nullptr;
             ASSERT_EQ(FormatCreate(&hFormat), 0u);
             int c = -1;
             // The five count queries share one signature, so a single loop over function pointers
             // covers them.
             for (RC (*query)(HFORMAT, int *) : {FormatQueryNameCount, FormatQueryTypeCount, FormatQueryGrammarCount,
                                                 FormatQuerySpecificationCount, FormatQueryDescriptionCount}) {
                 EXPECT_EQ(query(hFormat, &c), 0u);
                 EXPECT_EQ(c, 0);
             }
             EXPECT_EQ(FormatDestroy(hFormat), 0u);
         }},
        {"FormatAddName / FormatAddType / FormatAddGrammar and the entry queries (borrowed)",
         [] {
             HFORMAT hFormat = MakeFormat("PNG", "public.png", "png", "https://example.org/png.grammar");
             int c = 0;
             EXPECT_EQ(FormatQueryNameCount(hFormat, &c), 0u);
             EXPECT_EQ(c, 1);
             EXPECT_EQ(FormatQueryGrammarCount(hFormat, &c), 0u);
             EXPECT_EQ(c, 1);
             HFORMATGRAMMAR hGrammar = nullptr;
             EXPECT_EQ(FormatQueryGrammarAtIndex(hFormat, 0, &hGrammar), 0u);
             HSTRING hUrl = nullptr;
             EXPECT_EQ(FormatGrammarQueryUrl(hGrammar, &hUrl), 0u);
             EXPECT_EQ(Text(hUrl), "https://example.org/png.grammar");
             EXPECT_EQ(NameOf(hFormat), "PNG");
             HFORMATNAME hName = nullptr;
             // The Format has one entry of each kind, so index 1 is the first one past the end.
             EXPECT_EQ(FormatQueryNameAtIndex(hFormat, 1, &hName), RC_OUT_OF_RANGE);
             EXPECT_EQ(FormatQueryGrammarAtIndex(hFormat, 1, &hGrammar), RC_OUT_OF_RANGE);
             EXPECT_EQ(FormatDestroy(hFormat), 0u);
         }},
        {"FormatGrammarCreate / SetyUrl / QueryUrl: a grammar entry and its URL text",
         [] {
             CheckTextEntry(FormatGrammarCreate, FormatGrammarSetyUrl, FormatGrammarQueryUrl, FormatGrammarDestroy,
                            "https://h/x.grammar", "https://h/y.grammar");
         }},
        {"FormatNameCreate / SetLongName / QueryLongName",
         [] {
             CheckTextEntry(FormatNameCreate, FormatNameSetLongName, FormatNameQueryLongName, FormatNameDestroy,
                            "PNG", "Portable Network Graphics");
         }},
        {"FormatsAddFormat / QueryFormatCount / QueryFormatAtIndex",
         [] {
             FormatsHolder formats = TwoFormats();
             int count = 0;
             EXPECT_EQ(FormatsQueryFormatCount(formats, &count), 0u);
             EXPECT_EQ(count, 2);
             HFORMAT hFormat = nullptr;
             // Index 1 gives JPEG, the second one added: the list keeps the order of adding.
             EXPECT_EQ(FormatsQueryFormatAtIndex(formats, 1, &hFormat), 0u);
             EXPECT_EQ(NameOf(hFormat), "JPEG");
             // With two formats the valid indexes are 0 and 1. Both the first index past the end
             // and a negative one are refused with the same code.
             EXPECT_EQ(FormatsQueryFormatAtIndex(formats, 2, &hFormat), RC_OUT_OF_RANGE);
             EXPECT_EQ(FormatsQueryFormatAtIndex(formats, -1, &hFormat), RC_OUT_OF_RANGE);
         }},
        {"FormatsQueryFormatForExtension: the first listing it; the out unchanged when none",
         [] { CheckLookup(FormatsQueryFormatForExtension, "jpeg", "JPEG", {"gif", "PNG" /* exact */}, false); }},
        {"FormatsQueryFormatForName: long or short name; NULL when none",
         [] { CheckLookup(FormatsQueryFormatForName, "PNG", "PNG", {"GIF"}, true); }},
        {"FormatsQueryFormatForUTI: the first with the identifier; out unchanged when none; 8 without list",
         [] {
             CheckLookup(FormatsQueryFormatForUTI, "public.png", "PNG", {"public.jpeg"}, false);
             HFORMAT hSentinel = reinterpret_cast<HFORMAT>(0x1234);
             // A missing list is an error with its own code, unlike a key that is not found, which
             // returns 0.
             EXPECT_EQ(FormatsQueryFormatForUTI(nullptr, Str("public.png"), &hSentinel), RC_INVALID_PARAMETER);
         }},
        {"FormatTypeCreate / SetUTI / AddFileExtensions: split at blanks and commas",
         [] {
             HFORMATTYPE hType = nullptr;
             ASSERT_EQ(FormatTypeCreate(&hType), 0u);
             EXPECT_EQ(FormatTypeSetUTI(hType, Str("public.tiff")), 0u);
             // One blank and one comma separate three entries. "tif" and "TIF" both stay, so
             // entries are neither folded to one case nor merged when they differ only by case.
             EXPECT_EQ(FormatTypeAddFileExtensions(hType, Str("tif tiff,TIF")), 0u);
             HSTRING hUTI = nullptr;
             EXPECT_EQ(FormatTypeQueryUTI(hType, &hUTI), 0u);
             EXPECT_EQ(Text(hUTI), "public.tiff");
             int count = 0;
             EXPECT_EQ(FormatTypeQueryFileExtensionCount(hType, &count), 0u);
             // ASSERT, because the loop below uses the count as its bound.
             ASSERT_EQ(count, 3);
             std::vector<std::string> got;
             for (int i = 0; i < count; ++i) {
                 HSTRING hExt = nullptr;
                 EXPECT_EQ(FormatTypeQueryFileExtensionAtIndex(hType, i, &hExt), 0u);
                 got.push_back(Text(hExt));
             }
             EXPECT_EQ(got, (std::vector<std::string>{"tif", "tiff", "TIF"}));
             // Only the first 255 bytes are split.
             HFORMATTYPE hLong = nullptr;
             ASSERT_EQ(FormatTypeCreate(&hLong), 0u);
             // The 254 letters and the blank fill the 255 bytes, so "bbb" is cut off. The blank
             // still separates, which leaves two entries: the letters and an empty one.
             const std::string text = std::string(254, 'a') + " bbb";
             EXPECT_EQ(FormatTypeAddFileExtensions(hLong, Str(text.c_str())), 0u);
             EXPECT_EQ(FormatTypeQueryFileExtensionCount(hLong, &count), 0u);
             EXPECT_EQ(count, 2);
             HSTRING hLast = nullptr;
             EXPECT_EQ(FormatTypeQueryFileExtensionAtIndex(hLong, 1, &hLast), 0u);
             EXPECT_EQ(Text(hLast), "");
             EXPECT_EQ(FormatTypeDestroy(hLong), 0u);
             EXPECT_EQ(FormatTypeDestroy(hType), 0u);
         }},
        {"FormatsRead: a list file into a new Formats; 25 unreadable, 10 malformed",
         [] {
             TempGrammar list("<?xml version=\"1.0\"?>\n<formats>\n<format><name long=\"PNG\"/>"
                              "<type uti=\"public.png\" extension=\"png\"/>"
                              "<grammar url=\"https://example.org/png.grammar\"/></format>\n</formats>\n",
                              "formats.xml");
             grammarfile_test::RecordingLog log;
             FormatsHolder formats;
             const RC rc = FormatsRead(formats.out(), list.path().c_str(), 0, "en", log);
             EXPECT_EQ(rc, 0u);
             // The count query below needs a list, so the row stops here without one.
             ASSERT_TRUE(formats);
             int count = 0;
             EXPECT_EQ(FormatsQueryFormatCount(formats, &count), 0u);
             EXPECT_EQ(count, 1);
             FormatsHolder none;
             // The folder exists and only the file is absent, so the failure is about the file
             // itself.
             EXPECT_EQ(FormatsRead(none.out(), (list.dir().path() + "/missing.xml").c_str(), 0, "en", log), 25u);
             EXPECT_FALSE(none);
             // Ends inside an open name element. It gives the same 25 as a missing file and no
             // list, so the code alone does not tell the two apart.
             TempGrammar cut("<formats><format><name>PNG", "cut.xml");
             EXPECT_EQ(FormatsRead(none.out(), cut.path().c_str(), 0, "en", log), 25u);
             EXPECT_FALSE(none);
             // Text outside every format: the list read before it.
             EXPECT_EQ(FormatsRead(none.out(), vxtest::FixturePath("formats/text-outside.xml").c_str(), 0, "en", log),
                       10u);
             // Here a nonzero result comes with a list, unlike 25, which leaves the handle empty.
             // A caller has to look at the handle as well as the code, or the list is never
             // released.
             EXPECT_TRUE(none); // what was read before it
         }},
        {"GrammarReadFromFile header-only: name, type identifier and extension, no structures",
         [] {
             TempGrammar file(kGrammar);
             GrammarHolder grammar;
             // Preset text shows that a header-only read does not write the version, even when a
             // buffer is passed.
             char version[20] = "untouched";
             EXPECT_EQ(GrammarReadFromFile(grammar, version, Str(file.path().c_str()), nullptr, nullptr, TRUE), 0u);
             EXPECT_EQ(GrammarName(grammar), "Pictures");
             HSTRING hUTI = nullptr, hExt = nullptr;
             EXPECT_EQ(GrammarQueryUTI(grammar, &hUTI), 0u);
             EXPECT_EQ(Text(hUTI), "public.png");
             EXPECT_EQ(GrammarQueryFileExtension(grammar, &hExt), 0u);
             EXPECT_EQ(Text(hExt), "png");
             EXPECT_LE(StructureCount(grammar), 1); // at most the empty start structure
             EXPECT_EQ(std::string(version), "untouched");
             // A file that is no XML has no header: it reads as a grammar
             // without a name, which the catalogue never lists.
             TempGrammar junk("this is no grammar", "junk.grammar");
             GrammarHolder bad;
             // Success here does not mean the file is a grammar. The same text fails when read
             // whole, so a header-only caller must check for a name.
             EXPECT_EQ(GrammarReadFromFile(bad, nullptr, Str(junk.path().c_str()), nullptr, nullptr, TRUE), 0u);
             HSTRING hName = nullptr;
             EXPECT_EQ(GrammarQueryName(bad, &hName), 0u);
             EXPECT_TRUE(hName == nullptr || Text(hName).empty());
         }},
        {"GrammarReadFromFile whole: structures and version read; a missing file or no XML fails",
         [] {
             TempGrammar file(kGrammar);
             GrammarHolder grammar;
             char version[20] = {};
             // With FALSE as the last argument the whole file is read, and the version is filled
             // from the root element's attribute.
             EXPECT_EQ(GrammarReadFromFile(grammar, version, Str(file.path().c_str()), nullptr, nullptr, FALSE), 0u);
             EXPECT_EQ(StructureCount(grammar), 1);
             EXPECT_EQ(std::string(version), "1.3");
             GrammarHolder missing;
             EXPECT_NE(GrammarReadFromFile(missing, nullptr, Str((file.dir().path() + "/none.grammar").c_str()),
                                           nullptr, nullptr, FALSE),
                       0u);
             TempGrammar junk("this is no grammar", "junk.grammar");
             GrammarHolder bad;
             EXPECT_NE(GrammarReadFromFile(bad, nullptr, Str(junk.path().c_str()), nullptr, nullptr, FALSE), 0u);
         }},
        {"GrammarWrite: UTF-8 XML with 4-space indentation and the version, stream left open",
         [] {
             TempGrammar file(kGrammar);
             GrammarHolder grammar;
             ASSERT_EQ(GrammarReadFromFile(grammar, nullptr, Str(file.path().c_str()), nullptr, nullptr, FALSE), 0u);
             HGIO hGio = nullptr;
             ASSERT_EQ(GioCreateMem(&hGio), 0u);
             // The stream must be open for writing before GrammarWrite gets it, as the caller does
             // the opening as well as the closing.
             ASSERT_EQ(GioOpen(hGio, GIO_WRITE, nullptr), 0u);
             EXPECT_EQ(GrammarWrite(grammar, "2.5", hGio, TRUE), 0u);
             BYTEBUFFER *pBuffer = nullptr;
             EXPECT_EQ(GioQueryMemBufferRef(hGio, &pBuffer), 0u);
             // Copied by its length, not as a terminated string, and before the GioWrite below
             // adds to the same stream.
             const std::string text(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
             EXPECT_NE(text.find("encoding=\"UTF-8\""), std::string::npos) << text;
             // The file that was read says 1.3, so 2.5 can only come from the argument.
             EXPECT_NE(text.find("<zelm version=\"2.5\""), std::string::npos) << text;
             EXPECT_NE(text.find("\n    <grammar"), std::string::npos) << text;
             EXPECT_NE(text.find("id=\"1\""), std::string::npos) << text; // by identifier
             EXPECT_EQ(GioWrite(hGio, "x", 1), 0u);                       // still open
             GioClose(hGio);
             GioDestroy(hGio);
         }},
        {"GrammarWriteToFile: creates or replaces the file; what it writes reads back; a bad folder fails",
         [] {
             TempGrammar file(kGrammar);
             GrammarHolder grammar;
             ASSERT_EQ(GrammarReadFromFile(grammar, nullptr, Str(file.path().c_str()), nullptr, nullptr, FALSE), 0u);
             const std::string target = file.dir().path() + "/copy.grammar";
             vxtest::WriteFile(target, std::string(100000, 'x')); // longer than what replaces it
             EXPECT_EQ(GrammarWriteToFile(grammar, "2.5", Str(target.c_str()), FALSE), 0u);
             const std::string written = ReadFileText(target);
             // Looks for a run of eleven x. The grammar has no such run, so a hit would mean that
             // the end of the old 100000 bytes was left behind the shorter new text.
             EXPECT_EQ(written.find('x' + std::string(10, 'x')), std::string::npos);
             EXPECT_NE(written.find("<zelm version=\"2.5\""), std::string::npos);
             GrammarHolder back;
             char version[20] = {};
             EXPECT_EQ(GrammarReadFromFile(back, version, Str(target.c_str()), nullptr, nullptr, FALSE), 0u);
             EXPECT_EQ(GrammarName(back), "Pictures");
             EXPECT_EQ(StructureCount(back), 1);
             EXPECT_EQ(std::string(version), "2.5");
             // The folders no/such do not exist, and the write fails instead of creating them.
             EXPECT_NE(GrammarWriteToFile(grammar, "2.5", Str((file.dir().path() + "/no/such/x.grammar").c_str()),
                                          TRUE),
                       0u);
         }},
    };
    return rows;
}

class GrammarFileServices : public ::testing::TestWithParam<size_t> {};

// The parameter is an index into Rows(), not the row itself. The trace adds the row's full
// description to a failure, as the test name holds only its first word.
TEST_P(GrammarFileServices, OperationBehavesAsTheProgramReliesOn)
{
    const Row &row = Rows().at(GetParam());
    SCOPED_TRACE(row.operation);
    row.check();
}

// Range leaves out its end value, so the 15 rows give the indexes 0 to 14, and a new row is picked
// up without a change here.
INSTANTIATE_TEST_SUITE_P(EveryOperation, GrammarFileServices, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the copy stops at the first blank or colon. A new row's
                             // description must therefore begin with a plain word.
                             std::string name;
                             for (const char *p = Rows().at(info.param).operation; *p != '\0' && *p != ' ' &&
                                                                                   *p != ':';
                                  ++p)
                                 name += *p;
                             // The index keeps names unique where two rows begin alike: the two
                             // reads become GrammarReadFromFile_11 and GrammarReadFromFile_12.
                             return name + "_" + std::to_string(info.param);
                         });

} // namespace
