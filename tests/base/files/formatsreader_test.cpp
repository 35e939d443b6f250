// The grammar list: its records, their queries, and reading "formats.xml".
#include "formatsreader.h"

#include "grammarfile_testutil.h"
#include "held.h"
#include "mem.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using grammarfile_test::RecordingLog;
using grammarfile_test::Str;
using grammarfile_test::Text;

namespace {

std::string Fixture(const char *pszName)
{
    return vxtest::FixturePath(std::string("formats/") + pszName);
}

using FormatsHolder = vxtest::Held<HFORMATS>;

HFORMAT FormatAt(HFORMATS h, int index)
{
    HFORMAT hFormat = nullptr;
    EXPECT_EQ(FormatsQueryFormatAtIndex(h, index, &hFormat), 0u);
    return hFormat;
}

int Count(RC (*pf)(HFORMAT, int *), HFORMAT h)
{
    int c = -1;
    EXPECT_EQ(pf(h, &c), 0u);
    return c;
}

std::vector<std::string> Names(HFORMAT h)
{
    std::vector<std::string> out;
    for (int i = 0; i < Count(FormatQueryNameCount, h); ++i) {
        HFORMATNAME hName = nullptr;
        EXPECT_EQ(FormatQueryNameAtIndex(h, i, &hName), 0u);
        HSTRING hLong = nullptr, hShort = nullptr;
        FormatNameQueryLongName(hName, &hLong);
        FormatNameQueryShortName(hName, &hShort);
        out.push_back(Text(hLong) + "/" + Text(hShort));
    }
    return out;
}

std::vector<std::string> Extensions(HFORMATTYPE h)
{
    std::vector<std::string> out;
    int c = 0;
    EXPECT_EQ(FormatTypeQueryFileExtensionCount(h, &c), 0u);
    for (int i = 0; i < c; ++i) {
        HSTRING hExt = nullptr;
        EXPECT_EQ(FormatTypeQueryFileExtensionAtIndex(h, i, &hExt), 0u);
        out.push_back(Text(hExt));
    }
    return out;
}

TEST(FormatsRead, ReadsEveryRecordOfTheList)
{
    RecordingLog log;
    FormatsHolder formats;
    ASSERT_EQ(FormatsRead(formats.out(), Fixture("formats.xml").c_str(), 0, "en", log), 0u) << log.All();
    int cFormats = 0;
    ASSERT_EQ(FormatsQueryFormatCount(formats.get(), &cFormats), 0u);
    ASSERT_EQ(cFormats, 4);

    HFORMAT hPng = FormatAt(formats.get(), 0);
    EXPECT_EQ(Names(hPng), (std::vector<std::string>{"Portable Network Graphics/PNG"}));
    ASSERT_EQ(Count(FormatQueryTypeCount, hPng), 1);
    HFORMATTYPE hType = nullptr;
    ASSERT_EQ(FormatQueryTypeAtIndex(hPng, 0, &hType), 0u);
    HSTRING hUti = nullptr, hMime = nullptr;
    FormatTypeQueryUTI(hType, &hUti);
    FormatTypeQueryMimeType(hType, &hMime);
    EXPECT_EQ(Text(hUti), "public.png");
    EXPECT_EQ(Text(hMime), "image/png");
    EXPECT_EQ(Extensions(hType), (std::vector<std::string>{"png"}));
    ASSERT_EQ(Count(FormatQueryGrammarCount, hPng), 1);
    HFORMATGRAMMAR hGrammar = nullptr;
    ASSERT_EQ(FormatQueryGrammarAtIndex(hPng, 0, &hGrammar), 0u);
    HSTRING hUrl = nullptr, hLink = nullptr;
    FormatGrammarQueryUrl(hGrammar, &hUrl);
    FormatGrammarQueryAppLink(hGrammar, &hLink);
    EXPECT_EQ(Text(hUrl), "https://grammars.vantorix.invalid/png.grammar");
    EXPECT_EQ(Text(hLink), "vantorix://grammar/png");
    // A specification's attributes and text are not read.
    EXPECT_EQ(Count(FormatQuerySpecificationCount, hPng), 1);
    ASSERT_EQ(Count(FormatQueryDescriptionCount, hPng), 1);
    HSTRING hDescription = nullptr;
    ASSERT_EQ(FormatQueryDescriptionAtIndex(hPng, 0, &hDescription), 0u);
    EXPECT_EQ(Text(hDescription), "Lossless raster images.");

    HFORMAT hJpeg = FormatAt(formats.get(), 1);
    EXPECT_EQ(Names(hJpeg), (std::vector<std::string>{"Joint Photographic Experts Group/JPEG",
                                                      "JPEG File Interchange Format/JFIF"}));
    ASSERT_EQ(Count(FormatQueryTypeCount, hJpeg), 2);
    ASSERT_EQ(FormatQueryTypeAtIndex(hJpeg, 0, &hType), 0u);
    // A comma and a blank: two separators, so an empty extension between.
    EXPECT_EQ(Extensions(hType), (std::vector<std::string>{"jpg", "", "jpeg"}));
    ASSERT_EQ(FormatQueryTypeAtIndex(hJpeg, 1, &hType), 0u);
    hMime = nullptr;
    FormatTypeQueryMimeType(hType, &hMime);
    EXPECT_EQ(hMime, nullptr);
    EXPECT_EQ(Count(FormatQueryGrammarCount, hJpeg), 2);
    // The text after the comment replaces the text before it; an unknown
    // element is passed over but its description still counts.
    ASSERT_EQ(Count(FormatQueryDescriptionCount, hJpeg), 2);
    ASSERT_EQ(FormatQueryDescriptionAtIndex(hJpeg, 0, &hDescription), 0u);
    EXPECT_EQ(Text(hDescription), "; baseline and progressive.");
    ASSERT_EQ(FormatQueryDescriptionAtIndex(hJpeg, 1, &hDescription), 0u);
    EXPECT_EQ(Text(hDescription), "Inside an unknown element.");

    // An empty format has five empty lists.
    HFORMAT hEmpty = FormatAt(formats.get(), 2);
    for (auto pf : {FormatQueryNameCount, FormatQueryTypeCount, FormatQueryGrammarCount,
                    FormatQuerySpecificationCount, FormatQueryDescriptionCount})
        EXPECT_EQ(Count(pf, hEmpty), 0);

    HFORMAT hZip = FormatAt(formats.get(), 3);
    EXPECT_EQ(Names(hZip), (std::vector<std::string>{"<null>/ZIP"}));
    ASSERT_EQ(FormatQueryTypeAtIndex(hZip, 0, &hType), 0u);
    EXPECT_EQ(Extensions(hType), (std::vector<std::string>{"zip", "jar", "apk"}));
    ASSERT_EQ(Count(FormatQueryDescriptionCount, hZip), 1);
    ASSERT_EQ(FormatQueryDescriptionAtIndex(hZip, 0, &hDescription), 0u);
    EXPECT_EQ(hDescription, nullptr);
    EXPECT_TRUE(log.messages.empty()) << log.All();
}

TEST(FormatsRead, QueriesByNameExtensionAndTypeIdentifier)
{
    FormatsHolder formats;
    ASSERT_EQ(FormatsRead(formats.out(), Fixture("formats.xml").c_str(), 0, "en", nullptr), 0u);
    HFORMAT hPng = FormatAt(formats.get(), 0), hJpeg = FormatAt(formats.get(), 1), hZip = FormatAt(formats.get(), 3);
    HFORMAT hSentinel = reinterpret_cast<HFORMAT>(&formats);

    struct Case {
        const char *pszName;
        HFORMAT hExpected;
    } byName[] = {{"PNG", hPng}, {"Portable Network Graphics", hPng}, {"JFIF", hJpeg}, {"ZIP", hZip},
                  {"png", nullptr}, {"", nullptr}};
    for (const Case &c : byName) {
        HFORMAT hFound = hSentinel;
        EXPECT_EQ(FormatsQueryFormatForName(formats.get(), Str(c.pszName), &hFound), 0u);
        EXPECT_EQ(hFound, c.hExpected) << c.pszName;
    }
    Case byExtension[] = {{"png", hPng}, {"jpeg", hJpeg}, {"jfif", hJpeg}, {"apk", hZip}, {"", hJpeg},
                          {"gif", hSentinel}};
    for (const Case &c : byExtension) {
        HFORMAT hFound = hSentinel;
        EXPECT_EQ(FormatsQueryFormatForExtension(formats.get(), Str(c.pszName), &hFound), 0u);
        EXPECT_EQ(hFound, c.hExpected) << c.pszName;
    }
    Case byUti[] = {{"public.png", hPng}, {"public.jfif", hJpeg}, {"public.zip", hSentinel}};
    for (const Case &c : byUti) {
        HFORMAT hFound = hSentinel;
        EXPECT_EQ(FormatsQueryFormatForUTI(formats.get(), Str(c.pszName), &hFound), 0u);
        EXPECT_EQ(hFound, c.hExpected) << c.pszName;
    }
    HFORMAT hFound = nullptr;
    EXPECT_EQ(FormatsQueryFormatForUTI(nullptr, Str("public.png"), &hFound), RC_INVALID_PARAMETER);
    EXPECT_EQ(FormatsQueryFormatCount(nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(FormatsQueryFormatAtIndex(formats.get(), 4, &hFound), RC_OUT_OF_RANGE);
    EXPECT_EQ(FormatsQueryFormatAtIndex(formats.get(), -1, &hFound), RC_OUT_OF_RANGE);
}

TEST(FormatsRead, TextOutsideEveryElementEndsWithTheListReadSoFar)
{
    grammarfile_test::Traces::Clear();
    RecordingLog log;
    FormatsHolder formats;
    EXPECT_EQ(FormatsRead(formats.out(), Fixture("text-outside.xml").c_str(), 0, "en", log), RC_INVALID_FORMAT);
    ASSERT_NE(formats.get(), nullptr);
    int c = 0;
    FormatsQueryFormatCount(formats.get(), &c);
    EXPECT_EQ(c, 1);
    const RecordingLog::Message *pMessage = log.Find("Invalid format of formats.xml file");
    ASSERT_NE(pMessage, nullptr) << log.All();
    EXPECT_EQ(pMessage->module, "FRM");
    EXPECT_EQ(pMessage->number, 2000);
    EXPECT_EQ(pMessage->severity, SEVERITY_ERROR);
    ASSERT_TRUE(pMessage->hasPos);
    EXPECT_EQ(pMessage->pos.line, 6);
    EXPECT_TRUE(grammarfile_test::Traces::Contains("Invalid format of formats.xml file"));
}

TEST(FormatsRead, AnotherRootWithoutTextReadsTheFormatsInside)
{
    FormatsHolder formats;
    ASSERT_EQ(FormatsRead(formats.out(), Fixture("other-root.xml").c_str(), 0, "en", nullptr), 0u);
    int c = 0;
    FormatsQueryFormatCount(formats.get(), &c);
    ASSERT_EQ(c, 1);
    EXPECT_EQ(Names(FormatAt(formats.get(), 0)), (std::vector<std::string>{"Only/O"}));
}

TEST(FormatsRead, MalformedOrMissingDocumentHandsNothingOut)
{
    for (const std::string &path : {Fixture("malformed.xml"), Fixture("does-not-exist.xml")}) {
        RecordingLog log;
        HFORMATS hFormats = reinterpret_cast<HFORMATS>(&log);
        EXPECT_EQ(FormatsRead(&hFormats, path.c_str(), 0, "en", log), RC_XML_READ) << path;
        EXPECT_EQ(hFormats, reinterpret_cast<HFORMATS>(&log));
    }
    // The XML library's own findings reach the Log with their own position.
    RecordingLog log;
    HFORMATS hMalformed = nullptr;
    EXPECT_EQ(FormatsRead(&hMalformed, Fixture("malformed.xml").c_str(), 0, "en", log), RC_XML_READ);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages[0].module, "FRM");
    EXPECT_EQ(log.messages[0].number, 2000);
    EXPECT_EQ(log.messages[0].severity, SEVERITY_FATAL);
    EXPECT_EQ(log.messages[0].pos.line, 5) << log.All();
    EXPECT_GT(log.messages[0].pos.column, 0);
    HFORMATS hFormats = nullptr;
    EXPECT_EQ(FormatsRead(nullptr, Fixture("formats.xml").c_str(), 0, "en", nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(FormatsRead(&hFormats, nullptr, 0, "en", nullptr), RC_INVALID_PARAMETER);
}

TEST(FormatsRead, EncodingErrorsReachTheLog)
{
    // The XML library reports a broken encoding past the reader's own
    // handler; the Log must learn of it all the same.
    const std::string documents[] = {
        std::string("<\0\0\0", 4) + std::string(118, '\0') + "<type\x93, \n",
        "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<!-- \x8C\xCD -->\n<formats><format/></formats>\n",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<formats/>\n",
    };
    vxtest::TempDir dir;
    for (const std::string &document : documents) {
        const std::string path = dir.file("formats.xml");
        vxtest::WriteFile(path, document);
        RecordingLog log;
        HFORMATS hFormats = reinterpret_cast<HFORMATS>(&log);
        EXPECT_EQ(FormatsRead(&hFormats, path.c_str(), 0, "en", log), RC_XML_READ) << document;
        EXPECT_EQ(hFormats, reinterpret_cast<HFORMATS>(&log));
        ASSERT_FALSE(log.messages.empty()) << document;
        for (const RecordingLog::Message &m : log.messages) {
            EXPECT_EQ(m.module, "FRM");
            EXPECT_EQ(m.number, 2000);
        }
    }
}

TEST(FormatsRead, NestedFormatsAndStrayEntriesAreNeitherLostNorLeaked)
{
    FormatsHolder formats;
    ASSERT_EQ(FormatsRead(formats.out(), Fixture("nested.xml").c_str(), 0, "en", nullptr), 0u);
    int c = 0;
    FormatsQueryFormatCount(formats.get(), &c);
    ASSERT_EQ(c, 2);
    // The inner one ends first; the outer one keeps what follows the inner.
    EXPECT_EQ(Names(FormatAt(formats.get(), 0)), (std::vector<std::string>{"Inner/I"}));
    HFORMAT hOuter = FormatAt(formats.get(), 1);
    EXPECT_EQ(Names(hOuter), (std::vector<std::string>{"Outer/O"}));
    EXPECT_EQ(Count(FormatQueryTypeCount, hOuter), 1);
}

TEST(FormatsRead, EntitiesAreNeitherLoadedNorExpanded)
{
    RecordingLog log;
    FormatsHolder formats;
    RC rc = FormatsRead(formats.out(), Fixture("entities.xml").c_str(), 0, "en", log);
    if (rc == RC_XML_READ)
        return; // refused outright: nothing was read, which is also safe
    ASSERT_EQ(rc, 0u) << log.All();
    HFORMAT hFormat = FormatAt(formats.get(), 0);
    for (int i = 0; i < Count(FormatQueryDescriptionCount, hFormat); ++i) {
        HSTRING hText = nullptr;
        ASSERT_EQ(FormatQueryDescriptionAtIndex(hFormat, i, &hText), 0u);
        EXPECT_EQ(Text(hText).find("SECRET-MARKER"), std::string::npos);
        EXPECT_LT(Text(hText).size(), 1000u);
    }
}

// An undefined entity repeated through entities in an attribute: the XML
// library reports it tens of thousands of times; the Log gets the first
// thousand reports and a note that the rest are left out.
TEST(FormatsRead, MessagesOfTheXmlLibraryAreCapped)
{
    RecordingLog log;
    FormatsHolder formats;
    EXPECT_EQ(FormatsRead(formats.out(), Fixture("undefined-entities.xml").c_str(), 0, "en", log), RC_XML_READ);
    ASSERT_EQ(log.messages.size(), 1001u);
    EXPECT_EQ(log.messages[0].text, "Entity 'd' not defined");
    EXPECT_EQ(log.messages.back().text, "Too many messages of the XML parser: the rest are not logged");
    EXPECT_EQ(log.messages.back().module, "FRM");
}

TEST(FormatType, AddFileExtensionsSplitsTheFirst255Bytes)
{
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a, b", {"a", "", "b"}},
        {"", {""}},
        {",", {"", ""}},
        {"tar.gz tgz", {"tar.gz", "tgz"}},
        {" x ", {"", "x", ""}},
        {std::string(250, 'a') + "," + std::string(49, 'b'), {std::string(250, 'a'), "bbbb"}},
    };
    for (const Case &c : cases) {
        vxtest::Held<HFORMATTYPE> hType;
        ASSERT_EQ(FormatTypeCreate(hType.out()), 0u);
        EXPECT_EQ(FormatTypeAddFileExtensions(hType, Str(c.text)), 0u);
        EXPECT_EQ(Extensions(hType), c.pieces) << c.text;
    }
    vxtest::Held<HFORMATTYPE> hType = vxtest::Made(FormatTypeCreate);
    ASSERT_TRUE(hType);
    EXPECT_EQ(FormatTypeAddFileExtensions(hType, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(FormatTypeSetUTI(hType, nullptr), RC_INVALID_PARAMETER);
    // A second type identifier replaces the first (the first is released).
    EXPECT_EQ(FormatTypeSetUTI(hType, Str("one")), 0u);
    EXPECT_EQ(FormatTypeSetUTI(hType, Str("two")), 0u);
    HSTRING hUti = nullptr;
    FormatTypeQueryUTI(hType, &hUti);
    EXPECT_EQ(Text(hUti), "two");
}

TEST(Format, RecordsOwnWhatIsAddedAndRefuseBadIndexes)
{
    HFORMAT hFormat = nullptr;
    ASSERT_EQ(FormatCreate(&hFormat), 0u);
    HFORMATNAME hName = nullptr;
    ASSERT_EQ(FormatNameCreate(&hName), 0u);
    EXPECT_EQ(FormatNameSetLongName(hName, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(FormatNameSetLongName(hName, Str("Long")), 0u);
    ASSERT_EQ(FormatAddName(hFormat, hName), 0u);
    HFORMATGRAMMAR hGrammar = nullptr;
    ASSERT_EQ(FormatGrammarCreate(&hGrammar), 0u);
    EXPECT_EQ(FormatGrammarSetyUrl(hGrammar, Str("file:///g.grammar")), 0u);
    ASSERT_EQ(FormatAddGrammar(hFormat, hGrammar), 0u);
    HFORMATNAME hOut = nullptr;
    EXPECT_EQ(FormatQueryNameAtIndex(hFormat, 1, &hOut), RC_OUT_OF_RANGE);
    HFORMATGRAMMAR hGrammarOut = nullptr;
    EXPECT_EQ(FormatQueryGrammarAtIndex(hFormat, -1, &hGrammarOut), RC_OUT_OF_RANGE);
    EXPECT_EQ(FormatQueryGrammarAtIndex(hFormat, 0, &hGrammarOut), 0u);
    EXPECT_EQ(hGrammarOut, hGrammar);

    vxtest::Held<HFORMATS> hFormats = vxtest::Made(FormatsCreate);
    ASSERT_TRUE(hFormats);
    ASSERT_EQ(FormatsAddFormat(hFormats, hFormat), 0u);
    EXPECT_EQ(FormatsDestroy(nullptr), 0u);
}

// Every allocation of a read fails in turn: the read gives a code (never a
// crash), and under the sanitizer nothing leaks.
TEST(FormatsRead, AllocationFailuresGiveACode)
{
    const std::string path = Fixture("formats.xml");
    for (long long n = 0; n < 400; ++n) {
        HFORMATS hFormats = nullptr;
        MemorySetFailAfter(n);
        RC rc = FormatsRead(&hFormats, path.c_str(), 0, "en", nullptr);
        long long cFailures = MemoryQueryInjectedFailures();
        MemorySetFailAfter(-1);
        FormatsDestroy(hFormats);
        if (rc == 0 && cFailures == 0)
            break;
        EXPECT_NE(rc, 0u) << "allocation " << n;
    }
}

} // namespace
