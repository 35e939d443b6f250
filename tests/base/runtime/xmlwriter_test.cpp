// XmlWriter: exact output (also against the XML library's own text writer),
// lifecycle edge cases, escaping round trips through the XML reader,
// failures of the Gio, and the attribute reader and the reading options.
#include "xmlwriter.h"
#include "gio.h"
#include "gio_int.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

#include "testsupport.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The random tests' seed: VX_SEED when set (to replay a failure), else a
// fresh one; printed either way.
unsigned _Seed()
{
    const char *psz = std::getenv("VX_SEED");
    // Text that is not a number gives seed 0, as strtoul returns 0 for it.
    unsigned seed = psz != nullptr ? static_cast<unsigned>(std::strtoul(psz, nullptr, 10)) : std::random_device{}();
    std::printf("[   SEED   ] %u (replay with VX_SEED=%u)\n", seed, seed);
    return seed;
}

// ---- Trace capture and library set-up ---------------------------------------

void _IgnoreXmlError(void *, const char *, ...) {}

// Surrounds the run of all tests: the default trace is open with a callback that records its
// lines, and the XML library is set up once. Tests that look at TraceLines depend on this, and
// they share the recorded lines, so they clear them first.
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Filled by position: no file, the level, the callback, no user data. Reordering the
        // members of TRACE_PARAMS would break this line.
        TRACE_PARAMS params{nullptr, TRACE_FATAL, vxtest::TraceLines::Record, nullptr};
        ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
        ASSERT_EQ(XMLParserInit(), RC_SUCCESS);
        // The failure tests make the library complain on purpose.
        xmlSetGenericErrorFunc(nullptr, _IgnoreXmlError);
        // Structured errors take their own route through the library, so they need a second silent
        // handler.
        xmlSetStructuredErrorFunc(nullptr, [](void *, xmlErrorPtr) {});
    }
    void TearDown() override
    {
        // The reverse of the order in SetUp: the XML library goes first, while the trace is still
        // open.
        EXPECT_EQ(XMLParserTerminate(), RC_SUCCESS);
        TraceTerminate(nullptr);
    }
};
// Runs during static initialisation, and so before the tests start. googletest takes ownership of
// the object; the variable exists only so that the call can stand at namespace scope.
[[maybe_unused]] const auto *g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// ---- Helpers ------------------------------------------------------------------

struct FaultReset {
    // Switches off both kinds of injected failure at scope end, also when an ASSERT leaves the
    // test early. A setting left behind would hit whichever test runs next.
    ~FaultReset()
    {
        GioFaultSetFailAfter(0, -1, 0);
        MemorySetFailAfter(-1);
    }
};

// A String released at scope end.
struct Str {
    HSTRING h = nullptr;
    // EXPECT and not ASSERT: the ASSERT macros return from the function, which a constructor does
    // not allow.
    explicit Str(const char *psz) { EXPECT_EQ(StringCreateFromUtf8String(&h, nullptr, psz), RC_SUCCESS); }
    Str() { EXPECT_EQ(StringCreate(&h, nullptr), RC_SUCCESS); }
    // Two copies would each destroy the same handle.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    ~Str()
    {
        if (h != nullptr)
            StringDestroy(h);
    }
};

// A memory Gio open for writing and a writer opened on it.
class XmlWriterTest : public ::testing::Test {
protected:
    // The order matters: the writer is opened on the Gio, so the Gio has to exist and be open by
    // then.
    void SetUp() override
    {
        ASSERT_EQ(GioCreateMem(&gio), RC_SUCCESS);
        ASSERT_EQ(GioOpen(gio, GIO_WRITE, nullptr), RC_SUCCESS);
        ASSERT_EQ(XmlWriterCreate(&writer), RC_SUCCESS);
        ASSERT_EQ(XmlWriterOpen(writer, gio), RC_SUCCESS);
    }
    void TearDown() override
    {
        // Null after Finish, which has already destroyed the writer. Otherwise it is destroyed
        // here before the Gio, because destroying flushes the remaining output into it.
        if (writer != nullptr) {
            EXPECT_EQ(XmlWriterDestroy(writer), RC_SUCCESS);
        }
        EXPECT_EQ(GioDestroy(gio), RC_SUCCESS);
    }
    // Everything the Gio has received so far.
    std::string Output()
    {
        // Only a reference to the Gio's own buffer, so it is not freed here. The text is copied
        // out by its length and does not depend on a terminating zero.
        BYTEBUFFER *pBuffer = nullptr;
        EXPECT_EQ(GioQueryMemBufferRef(gio, &pBuffer), RC_SUCCESS);
        // A string must not be built from a null pointer; a buffer without entries counts as empty
        // output.
        if (pBuffer == nullptr || pBuffer->pEntries == nullptr)
            return {};
        return std::string(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
    }
    // Destroys the writer (which flushes everything) and returns the output.
    std::string Finish()
    {
        EXPECT_EQ(XmlWriterDestroy(writer), RC_SUCCESS);
        // Tells TearDown that the writer is gone, so it is not destroyed twice.
        writer = nullptr;
        return Output();
    }

    // Its destructor runs with the fixture's, after TearDown, so a failure setting that a test
    // leaves on still applies to the calls in TearDown.
    FaultReset faultReset;
    HGIO gio = nullptr;
    HXMLWRITER writer = nullptr;
};

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST_F(XmlWriterTest, WritesTheIndentedDocumentExactly)
{
    Str text("t<&>");
    Str comment("hi");
    ASSERT_EQ(XmlWriterStartDocument(writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "a"), RC_SUCCESS);
    // The value includes a double quote, which would end the attribute early if it were not
    // written as &quot;.
    ASSERT_EQ(XmlWriterWriteAttribute(writer, "x", "1<&\">"), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "b"), RC_SUCCESS);
    ASSERT_EQ(XmlWriterEndElement(writer), RC_SUCCESS);
    // An element that holds text gets no line breaks or indentation inside, since these would
    // become part of its content. Elements with only children or comments, such as d, are
    // indented.
    ASSERT_EQ(XmlWriterStartElement(writer, "c"), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteString(writer, text.h), RC_SUCCESS);
    ASSERT_EQ(XmlWriterEndElement(writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "d"), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteComment(writer, comment.h), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "e"), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteLongIntAttribute(writer, "n", -5), RC_SUCCESS);
    // The elements e, d and a are still open here; ending the document closes them from the inside
    // out.
    ASSERT_EQ(XmlWriterEndDocument(writer), RC_SUCCESS);
    EXPECT_EQ(Output(), std::string(kDeclaration) +
                            "<a x=\"1&lt;&amp;&quot;&gt;\">\n"
                            "    <b/>\n"
                            "    <c>t&lt;&amp;&gt;</c>\n"
                            "    <d>\n"
                            "        <!--hi-->\n"
                            "        <e n=\"-5\"/>\n"
                            "    </d>\n"
                            "</a>\n");
    // Destroying adds nothing, and the Gio stays open for its owner.
    std::string before = Output();
    // The document was already complete after XmlWriterEndDocument, so the flush on destroying has
    // nothing left to write.
    EXPECT_EQ(Finish(), before);
    EXPECT_EQ(GioWriteString(gio, "<!-- after -->"), RC_SUCCESS);
    EXPECT_EQ(Output(), before + "<!-- after -->");
}

TEST_F(XmlWriterTest, AttributeForms)
{
    Str empty;
    // Two-byte UTF-8 sequences, which must come out as the same bytes and not as character
    // references.
    Str accent("\xC3\xA9t\xC3\xA9");
    ASSERT_EQ(XmlWriterStartDocument(writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "r"), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteBoolAttribute(writer, "t1", 1), RC_SUCCESS);
    // Any value other than 0 counts as true: 2 and 255 give "yes" just as 1 does.
    ASSERT_EQ(XmlWriterWriteBoolAttribute(writer, "t2", 2), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteBoolAttribute(writer, "t3", 255), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteBoolAttribute(writer, "f", 0), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteIntAttribute(writer, "imin", INT_MIN), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteIntAttribute(writer, "imax", INT_MAX), RC_SUCCESS);
    // The extreme values check the room for digits; this one needs 20 characters, sign included.
    ASSERT_EQ(XmlWriterWriteLongIntAttribute(writer, "lmin", LLONG_MIN), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteLongIntAttribute(writer, "lmax", LLONG_MAX), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteStringAttribute(writer, "empty", empty.h), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteStringAttribute(writer, "utf8", accent.h), RC_SUCCESS);
    ASSERT_EQ(XmlWriterWriteFormatAttribute(writer, "fmt", "%s-%03d", "v", 7), RC_SUCCESS);
    ASSERT_EQ(XmlWriterEndElement(writer), RC_SUCCESS);
    EXPECT_EQ(Finish(), std::string(kDeclaration) + "<r t1=\"yes\" t2=\"yes\" t3=\"yes\" f=\"no\" imin=\"-2147483648\" imax=\"2147483647\""
                        " lmin=\"-9223372036854775808\" lmax=\"9223372036854775807\" empty=\"\""
                        " utf8=\"\xC3\xA9t\xC3\xA9\" fmt=\"v-007\"/>\n");
}

TEST_F(XmlWriterTest, FormattedValuesAreCutToTheBuffer)
{
    struct Case {
        std::string value;
        std::string written;
    };
    // 600 two-byte characters, 1200 bytes in all, so a cut can fall inside a character.
    std::string twoByte;
    for (int i = 0; i < 600; ++i)
        twoByte += "\xC3\xA9";
    // At most 1023 bytes of a value are kept. With two-byte characters only, 511 of them fit and
    // make 1022 bytes. A leading "a" shifts the boundary, so 1 + 1022 uses all 1023.
    const Case cases[] = {
        {std::string(2000, 'x'), std::string(1023, 'x')},
        {std::string(1023, 'y'), std::string(1023, 'y')},
        // 1023 bytes would end inside a two-byte sequence: it is dropped.
        {twoByte, twoByte.substr(0, 1022)},
        {"a" + twoByte, "a" + twoByte.substr(0, 1022)},
    };
    ASSERT_EQ(XmlWriterStartDocument(writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "r"), RC_SUCCESS);
    int i = 0;
    // The counter gives each value its own name, v0 to v3; it is reset before the second loop so
    // that the expected text uses the same names.
    for (const Case &c : cases)
        ASSERT_EQ(XmlWriterWriteFormatAttribute(writer, ("v" + std::to_string(i++)).c_str(), "%s", c.value.c_str()),
                  RC_SUCCESS);
    ASSERT_EQ(XmlWriterEndElement(writer), RC_SUCCESS);
    std::string expected = std::string(kDeclaration) + "<r";
    i = 0;
    for (const Case &c : cases)
        expected += " v" + std::to_string(i++) + "=\"" + c.written + "\"";
    EXPECT_EQ(Finish(), expected + "/>\n");
}

TEST_F(XmlWriterTest, EndingADocumentThatIsNotStartedWritesNothing)
{
    // Success rather than an error, so clean-up code can end the document without knowing whether
    // one was started.
    EXPECT_EQ(XmlWriterEndDocument(writer), RC_SUCCESS);
    EXPECT_EQ(Output(), "");
    ASSERT_EQ(XmlWriterStartDocument(writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "a"), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "b"), RC_SUCCESS);
    // Ending closes every open element.
    ASSERT_EQ(XmlWriterEndDocument(writer), RC_SUCCESS);
    std::string once = Output();
    EXPECT_EQ(once, std::string(kDeclaration) + "<a>\n    <b/>\n</a>\n");
    // From here on the document is complete: ending it again and closing twice must succeed and
    // add nothing, as the last comparison checks.
    EXPECT_EQ(XmlWriterEndDocument(writer), RC_SUCCESS);
    EXPECT_EQ(XmlWriterClose(writer), RC_SUCCESS);
    EXPECT_EQ(XmlWriterClose(writer), RC_SUCCESS);
    EXPECT_EQ(Finish(), once);
}

TEST_F(XmlWriterTest, CloseEndsTheDocumentAndFlushes)
{
    ASSERT_EQ(XmlWriterStartDocument(writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "a"), RC_SUCCESS);
    ASSERT_EQ(XmlWriterClose(writer), RC_SUCCESS);
    // Read without Finish: closing alone has closed the open element, ended the document and
    // passed everything on to the Gio.
    EXPECT_EQ(Output(), std::string(kDeclaration) + "<a/>\n");
    // Closed: writes are refused with 24 and a trace line.
    vxtest::TraceLines::Clear();
    EXPECT_EQ(XmlWriterStartElement(writer, "b"), RC_XML_WRITE);
    EXPECT_FALSE(vxtest::TraceLines::Empty());
}

TEST_F(XmlWriterTest, MisuseGivesCodesNotCrashes)
{
    Str text("x");
    // Drops the lines recorded earlier, so the check further down speaks only about the refused
    // calls.
    vxtest::TraceLines::Clear();
    EXPECT_EQ(XmlWriterEndElement(writer), RC_XML_WRITE);  // nothing open
    EXPECT_EQ(XmlWriterWriteAttribute(writer, "a", "b"), RC_XML_WRITE);  // no start tag
    EXPECT_EQ(XmlWriterStartElement(writer, nullptr), RC_XML_WRITE);
    // No document was started, and an element may still be written. This is why the final output
    // has no XML declaration.
    ASSERT_EQ(XmlWriterStartElement(writer, "r"), RC_SUCCESS);
    EXPECT_EQ(XmlWriterWriteAttribute(writer, nullptr, "b"), RC_XML_WRITE);
    EXPECT_EQ(XmlWriterWriteAttribute(writer, "a", nullptr), RC_XML_WRITE);
    // A null String handle is refused as a bad parameter, while the null C strings above give
    // RC_XML_WRITE. Callers that tell the two codes apart depend on this difference.
    EXPECT_EQ(XmlWriterWriteStringAttribute(writer, "a", nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteString(writer, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteComment(writer, nullptr), RC_INVALID_PARAMETER);
    // The fixture has already opened this writer. The next call shows that a null Gio is reported
    // ahead of the writer being open.
    EXPECT_EQ(XmlWriterOpen(writer, gio), RC_INVALID_CONTEXT);
    EXPECT_EQ(XmlWriterOpen(writer, nullptr), RC_INVALID_PARAMETER);
    EXPECT_FALSE(vxtest::TraceLines::Empty());
    // Nothing of the refused calls reached the output.
    ASSERT_EQ(XmlWriterEndElement(writer), RC_SUCCESS);
    // The writer also stays usable: after all the refusals the element r is closed normally.
    EXPECT_EQ(Finish(), "<r/>\n");

    EXPECT_EQ(XmlWriterCreate(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterOpen(nullptr, gio), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterStartDocument(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterEndDocument(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterStartElement(nullptr, "a"), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterEndElement(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteAttribute(nullptr, "a", "b"), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteBoolAttribute(nullptr, "a", 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteIntAttribute(nullptr, "a", 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteLongIntAttribute(nullptr, "a", 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteFormatAttribute(nullptr, "a", "%d", 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteString(nullptr, text.h), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterWriteComment(nullptr, text.h), RC_INVALID_PARAMETER);
    EXPECT_EQ(XmlWriterClose(nullptr), RC_INVALID_PARAMETER);
    // Unlike the other calls, destroying null succeeds, so clean-up code need not test the handle
    // first.
    EXPECT_EQ(XmlWriterDestroy(nullptr), RC_SUCCESS);
}

TEST(XmlWriter, UnopenedWriter)
{
    HXMLWRITER writer = nullptr;
    ASSERT_EQ(XmlWriterCreate(&writer), RC_SUCCESS);
    vxtest::TraceLines::Clear();
    EXPECT_EQ(XmlWriterStartDocument(writer), RC_XML_WRITE);
    // Matches the message word for word, so rewording it in the writer means changing this test
    // too.
    EXPECT_TRUE(vxtest::TraceLines::Contains("testXmlwriterFilename: Error at xmlTextWriterStartDocument"));
    // No document could be started, so ending and closing have nothing to do and succeed.
    EXPECT_EQ(XmlWriterEndDocument(writer), RC_SUCCESS);
    EXPECT_EQ(XmlWriterClose(writer), RC_SUCCESS);
    EXPECT_EQ(XmlWriterDestroy(writer), RC_SUCCESS);
    // Never opened at all.
    ASSERT_EQ(XmlWriterCreate(&writer), RC_SUCCESS);
    EXPECT_EQ(XmlWriterDestroy(writer), RC_SUCCESS);
    // A plain TEST has no fixture to switch the failures off again.
    FaultReset faultReset;
    // With 0 the very first allocation fails.
    MemorySetFailAfter(0);
    EXPECT_EQ(XmlWriterCreate(&writer), RC_OUT_OF_MEMORY);
}

TEST_F(XmlWriterTest, CommentsStayWellFormed)
{
    // XML allows neither two hyphens in a row inside a comment nor a hyphen directly before its
    // end, so most of these texts cannot be written unchanged.
    const char *texts[] = {"a--b", "end-", "---", "-", "fine - text", ""};
    ASSERT_EQ(XmlWriterStartDocument(writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "r"), RC_SUCCESS);
    for (const char *psz : texts) {
        Str text(psz);
        ASSERT_EQ(XmlWriterWriteComment(writer, text.h), RC_SUCCESS) << psz;
    }
    ASSERT_EQ(XmlWriterEndDocument(writer), RC_SUCCESS);
    std::string xml = Finish();
    xmlDocPtr pDoc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                   XmlReadOptions() | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(pDoc, nullptr) << xml;
    std::vector<std::string> comments;
    // The indentation appears as text nodes between the comments, so only nodes of the comment
    // type are collected.
    for (xmlNodePtr p = xmlDocGetRootElement(pDoc)->children; p != nullptr; p = p->next)
        if (p->type == XML_COMMENT_NODE)
            comments.emplace_back(reinterpret_cast<const char *>(p->content));
    xmlFreeDoc(pDoc);
    // A hyphen gets a blank after it when another hyphen or the end of the text follows: "a--b"
    // becomes "a- -b", and in "---" all three hyphens get one. The hyphen in "fine - text" is
    // followed by a blank already and stays as it is.
    const std::vector<std::string> expected = {"a- -b", "end- ", "- - - ", "- ", "fine - text", ""};
    EXPECT_EQ(comments, expected);
}

// Random texts with markup characters, blanks and non-ASCII characters,
// written as attribute values and element text, read back unchanged.
TEST_F(XmlWriterTest, RandomTextsRoundTripThroughTheReader)
{
    unsigned seed = _Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Pieces that change if they are not escaped properly: a parser turns a bare carriage return
    // into a newline, and tabs and newlines in attribute values into blanks. The piece "&amp;"
    // must come back as those five characters, so its ampersand has to be escaped once more.
    const std::vector<std::string> pieces = {"<", ">", "&", "\"", "'", " ", "\t", "\n", "\r", "a", "Z", "0",
                                             "]]>", "&amp;", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "--"};
    auto randomText = [&] {
        std::string text;
        // Up to 12 pieces; with 0 the text is empty, which is worth testing as well.
        int c = std::uniform_int_distribution<int>(0, 12)(random);
        for (int i = 0; i < c; ++i)
            text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
        return text;
    };
    std::vector<std::pair<std::string, std::string>> written; // (attribute, text)
    ASSERT_EQ(XmlWriterStartDocument(writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterStartElement(writer, "root"), RC_SUCCESS);
    for (int i = 0; i < 200; ++i) {
        std::string attribute = randomText();
        std::string text = randomText();
        Str hAttribute(attribute.c_str());
        Str hText(text.c_str());
        ASSERT_EQ(XmlWriterStartElement(writer, "item"), RC_SUCCESS);
        ASSERT_EQ(XmlWriterWriteStringAttribute(writer, "v", hAttribute.h), RC_SUCCESS);
        ASSERT_EQ(XmlWriterWriteString(writer, hText.h), RC_SUCCESS);
        ASSERT_EQ(XmlWriterEndElement(writer), RC_SUCCESS);
        written.emplace_back(attribute, text);
    }
    ASSERT_EQ(XmlWriterEndDocument(writer), RC_SUCCESS);
    std::string xml = Finish();

    xmlTextReaderPtr pReader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                  XmlReadOptions());
    ASSERT_NE(pReader, nullptr);
    size_t i = 0;
    while (xmlTextReaderRead(pReader) == 1) {
        // Skips the root, the end tags and the white space of the indentation. Only the start of
        // an item has a counterpart in the list of written pairs.
        if (xmlTextReaderNodeType(pReader) != XML_READER_TYPE_ELEMENT ||
            std::strcmp(reinterpret_cast<const char *>(xmlTextReaderConstName(pReader)), "item") != 0)
            continue;
        // Stops before an index past the end if the reader finds more items than were written.
        ASSERT_LT(i, written.size());
        HSTRING hValue = nullptr;
        BOOL bFound = FALSE;
        ASSERT_EQ(StringFromXmlAttribute(pReader, nullptr, "v", &hValue, &bFound), RC_SUCCESS);
        ASSERT_TRUE(bFound);
        const char *pszValue = nullptr;
        ASSERT_EQ(StringQueryUTF8String(hValue, &pszValue), RC_SUCCESS);
        EXPECT_EQ(std::string(pszValue), written[i].first) << i;
        StringDestroy(hValue);
        // Gives null for an element without text, which stands for the empty string here.
        // Otherwise the caller owns the copy and frees it below.
        xmlChar *pText = xmlTextReaderReadString(pReader);
        EXPECT_EQ(std::string(pText != nullptr ? reinterpret_cast<const char *>(pText) : ""), written[i].second)
            << i;
        xmlFree(pText);
        ++i;
    }
    xmlFreeTextReader(pReader);
    // The loop also ends when the reader reports an error, so the count is needed to notice a
    // document that was read only in part.
    EXPECT_EQ(i, written.size());
}

// ---- Failures ---------------------------------------------------------------------

// Writes a document of a few kilobytes; returns the first failure.
RC _WriteSample(HXMLWRITER writer)
{
    Str text("some text & more");
    Str comment("note");
    RC rc = XmlWriterStartDocument(writer);
    if (rc == RC_SUCCESS)
        rc = XmlWriterStartElement(writer, "sample");
    // The condition on rc ends the loop at the first failure, and the checks inside skip the
    // remaining calls of that item, so the code returned is that of the first call that failed.
    for (int i = 0; i < 100 && rc == RC_SUCCESS; ++i) {
        rc = XmlWriterStartElement(writer, "item");
        if (rc == RC_SUCCESS)
            rc = XmlWriterWriteIntAttribute(writer, "index", i);
        // Alternates between "no" for even and "yes" for odd numbers.
        if (rc == RC_SUCCESS)
            rc = XmlWriterWriteBoolAttribute(writer, "odd", i % 2);
        if (rc == RC_SUCCESS)
            rc = XmlWriterWriteComment(writer, comment.h);
        if (rc == RC_SUCCESS)
            rc = XmlWriterWriteString(writer, text.h);
        if (rc == RC_SUCCESS)
            rc = XmlWriterEndElement(writer);
    }
    if (rc == RC_SUCCESS)
        rc = XmlWriterEndDocument(writer);
    return rc;
}

TEST(XmlWriterFailure, GioThatRefusesWritesGives24AndFreesEverything)
{
    FaultReset faultReset;
    HGIO gio = nullptr;
    ASSERT_EQ(GioCreateMem(&gio), RC_SUCCESS);
    // Opening the writer on this Gio still succeeds; the refusal shows only when output is passed
    // on.
    ASSERT_EQ(GioOpen(gio, GIO_READ, nullptr), RC_SUCCESS);  // writes give 9
    HXMLWRITER writer = nullptr;
    ASSERT_EQ(XmlWriterCreate(&writer), RC_SUCCESS);
    ASSERT_EQ(XmlWriterOpen(writer, gio), RC_SUCCESS);
    vxtest::TraceLines::Clear();
    // The caller sees the writer's own code and not the one the Gio gave.
    EXPECT_EQ(_WriteSample(writer), RC_XML_WRITE);
    EXPECT_FALSE(vxtest::TraceLines::Empty());
    // Closing cannot succeed, but destroying still frees the writer (checked
    // by the leak sanitizer).
    EXPECT_EQ(XmlWriterDestroy(writer), RC_XML_WRITE);
    EXPECT_EQ(GioDestroy(gio), RC_SUCCESS);
}

TEST(XmlWriterFailure, EveryGioWriteFailureSurfacesAs24)
{
    FaultReset faultReset;
    bool bSucceeded = false;
    // Round n lets n writes pass and makes a later one fail. The first round with no injected
    // failure wrote the whole document and ends the loop; 32 is only an upper limit.
    for (long long n = 0; n < 32 && !bSucceeded; ++n) {
        HGIO gio = nullptr;
        ASSERT_EQ(GioCreateMem(&gio), RC_SUCCESS);
        ASSERT_EQ(GioOpen(gio, GIO_WRITE, nullptr), RC_SUCCESS);
        HXMLWRITER writer = nullptr;
        ASSERT_EQ(XmlWriterCreate(&writer), RC_SUCCESS);
        ASSERT_EQ(XmlWriterOpen(writer, gio), RC_SUCCESS);
        // The number of injected failures is compared with its value before the round, as nothing
        // here sets it back to zero.
        long long cBefore = GioFaultQueryInjected();
        GioFaultSetFailAfter(GIO_SLOT_WRITE, n, 0);
        RC rc = _WriteSample(writer);
        // Destroyed while the failure is still armed, because the flush on destroying can be the
        // write that fails.
        RC rcDestroy = XmlWriterDestroy(writer);
        bool bInjected = GioFaultQueryInjected() > cBefore;
        GioFaultSetFailAfter(0, -1, 0);
        EXPECT_TRUE(rc == RC_SUCCESS || rc == RC_XML_WRITE) << n;
        EXPECT_TRUE(rcDestroy == RC_SUCCESS || rcDestroy == RC_XML_WRITE) << n;
        // A failed write must show in at least one of the two results, and without one both must
        // be RC_SUCCESS. A failure that stays silent, or one reported without cause, breaks the
        // equality.
        EXPECT_EQ(rc != RC_SUCCESS || rcDestroy != RC_SUCCESS, bInjected) << n;
        bSucceeded = !bInjected;
        EXPECT_EQ(GioDestroy(gio), RC_SUCCESS);
    }
    EXPECT_TRUE(bSucceeded);
}

// ---- The library's text writer as the reference ---------------------------------

// The same calls through the XML library's own text writer (indentation on,
// four blanks), whose output the writer keeps byte for byte.
class LibraryWriter {
public:
    LibraryWriter()
    {
        m_pBuffer = xmlBufferCreate();
        // The text writer takes over the output buffer made here and frees it, but the xmlBuffer
        // underneath stays with this class and must outlive the writer.
        m_pWriter = xmlNewTextWriter(xmlOutputBufferCreateBuffer(m_pBuffer, nullptr));
        xmlTextWriterSetIndent(m_pWriter, 1);
        xmlTextWriterSetIndentString(m_pWriter, BAD_CAST "    ");
    }
    ~LibraryWriter()
    {
        // Null when Finish has already freed the writer. The buffer goes last because freeing the
        // writer can still flush into it.
        if (m_pWriter != nullptr)
            xmlFreeTextWriter(m_pWriter);
        xmlBufferFree(m_pBuffer);
    }
    xmlTextWriterPtr operator->() const { return m_pWriter; }
    xmlTextWriterPtr Get() const { return m_pWriter; }
    std::string Finish()
    {
        // Freeing the writer pushes its pending output into the buffer, so the contents are
        // complete only after this call.
        xmlFreeTextWriter(m_pWriter);
        m_pWriter = nullptr;
        return std::string(reinterpret_cast<const char *>(xmlBufferContent(m_pBuffer)),
                           static_cast<size_t>(xmlBufferLength(m_pBuffer)));
    }

private:
    xmlBufferPtr m_pBuffer = nullptr;
    xmlTextWriterPtr m_pWriter = nullptr;
};

// Random documents (nesting, attributes, text, comments, texts with markup,
// white space and characters beyond ASCII) written through both writers:
// the bytes must be the same.
TEST_F(XmlWriterTest, WritesWhatTheLibrarysWriterWrites)
{
    unsigned seed = _Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The hyphen is a single one here, so runs of any length and hyphens at the end of a text
    // arise by chance.
    const std::vector<std::string> pieces = {"<", ">", "&", "\"", "'", " ", "\t", "\n", "\r", "a", "Z", "0",
                                             "]]>", "&amp;", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "-"};
    // Gives a number from 0 to n - 1, so n must be at least 1.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto randomText = [&] {
        std::string text;
        // The number of pieces, 0 to 7, is drawn once as the start value and counted down.
        for (int i = pick(8); i > 0; --i)
            text += pieces[static_cast<size_t>(pick(static_cast<int>(pieces.size())))];
        return text;
    };
    // Comments as the writer makes them safe, for the library, which
    // writes them as they come.
    auto safeComment = [](const std::string &text) {
        std::string safe;
        for (size_t i = 0; i < text.size(); ++i) {
            safe += text[i];
            // The blank follows a hyphen that has another one or the end of the text behind it:
            // "a--" becomes "a- - ".
            if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-'))
                safe += ' ';
        }
        return safe;
    };
    LibraryWriter library;
    // The library's calls return a number of bytes, or -1 on failure, so anything from 0 up is a
    // success.
    ASSERT_GE(xmlTextWriterStartDocument(library.Get(), nullptr, "UTF-8", nullptr), 0);
    ASSERT_EQ(XmlWriterStartDocument(writer), RC_SUCCESS);
    const char *names[] = {"a", "item", "structure", "b"};
    int depth = 0;
    // True while the last start tag can still take attributes. Text, a comment or an end tag
    // closes it, after which an attribute would be refused.
    bool bTagOpen = false;
    for (int step = 0; step < 400; ++step) {
        int what = pick(10);
        // With nothing open the step must start an element, so an end without a start never
        // occurs.
        if (depth == 0)
            what = 0;
        // At depth 6 a drawn 0 to 2 falls through: it becomes an attribute if the tag is still
        // open, otherwise an end tag. The nesting therefore never goes deeper than 6.
        if (what <= 2 && depth < 6) {
            const char *pszName = names[pick(4)];
            ASSERT_GE(xmlTextWriterStartElement(library.Get(), BAD_CAST pszName), 0);
            ASSERT_EQ(XmlWriterStartElement(writer, pszName), RC_SUCCESS);
            ++depth;
            bTagOpen = true;
        } else if (what <= 4 && bTagOpen) {
            std::string value = randomText();
            // The name "v" can repeat within one tag, and several root elements can follow each
            // other. The output is only compared and never parsed, so it need not be well formed.
            ASSERT_GE(xmlTextWriterWriteAttribute(library.Get(), BAD_CAST "v", BAD_CAST value.c_str()), 0);
            ASSERT_EQ(XmlWriterWriteAttribute(writer, "v", value.c_str()), RC_SUCCESS);
        } else if (what == 5) {
            std::string text = randomText();
            Str hText(text.c_str());
            ASSERT_GE(xmlTextWriterWriteString(library.Get(), BAD_CAST text.c_str()), 0);
            ASSERT_EQ(XmlWriterWriteString(writer, hText.h), RC_SUCCESS);
            bTagOpen = false;
        } else if (what == 6) {
            std::string text = randomText();
            Str hText(text.c_str());
            ASSERT_GE(xmlTextWriterWriteComment(library.Get(), BAD_CAST safeComment(text).c_str()), 0);
            ASSERT_EQ(XmlWriterWriteComment(writer, hText.h), RC_SUCCESS);
            bTagOpen = false;
        } else {
            ASSERT_GE(xmlTextWriterEndElement(library.Get()), 0);
            ASSERT_EQ(XmlWriterEndElement(writer), RC_SUCCESS);
            --depth;
            bTagOpen = false;
        }
    }
    // Closes the elements that are still open after the last step, in both writers.
    ASSERT_GE(xmlTextWriterEndDocument(library.Get()), 0);
    ASSERT_EQ(XmlWriterEndDocument(writer), RC_SUCCESS);
    EXPECT_EQ(Finish(), library.Finish());
}

// ---- Reading ----------------------------------------------------------------------

class XmlAttributeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so the text outlives SetUp: the reader goes on using it during the test. The
        // size passed below leaves out the terminating zero.
        static const char xml[] = "<r name=\"caf\xC3\xA9 &amp; co\" empty=\"\"/>";
        pReader = xmlReaderForMemory(xml, sizeof xml - 1, nullptr, nullptr, XmlReadOptions());
        ASSERT_NE(pReader, nullptr);
        // Moves the reader onto the element r; before this first read there is no node whose
        // attributes could be asked for.
        ASSERT_EQ(xmlTextReaderRead(pReader), 1);
    }
    void TearDown() override { xmlFreeTextReader(pReader); }
    FaultReset faultReset;
    xmlTextReaderPtr pReader = nullptr;
};

TEST_F(XmlAttributeTest, PresentAttributesBecomeStrings)
{
    struct Case {
        const char *name;
        const char *value;
    };
    // The expected value holds a plain "&", as the parser has already resolved the reference.
    const Case cases[] = {{"name", "caf\xC3\xA9 & co"}, {"empty", ""}};
    for (const Case &c : cases) {
        HSTRING h = nullptr;
        BOOL bFound = FALSE;
        ASSERT_EQ(StringFromXmlAttribute(pReader, nullptr, c.name, &h, &bFound), RC_SUCCESS);
        EXPECT_TRUE(bFound);
        const char *psz = nullptr;
        ASSERT_EQ(StringQueryUTF8String(h, &psz), RC_SUCCESS);
        EXPECT_STREQ(psz, c.value);
        // Each successful call hands over a String that the caller has to destroy; psz belongs to
        // it and must not be used afterwards.
        StringDestroy(h);
    }
    // The found flag is optional.
    HSTRING h = nullptr;
    ASSERT_EQ(StringFromXmlAttribute(pReader, nullptr, "name", &h, nullptr), RC_SUCCESS);
    EXPECT_NE(h, nullptr);
    StringDestroy(h);
}

TEST_F(XmlAttributeTest, AbsentAttributeLeavesTheCallersDefault)
{
    Str preset("default");
    // Only a copy of the handle: preset still owns the String and releases it, so the function
    // must neither replace nor destroy it.
    HSTRING h = preset.h;
    // Starts as TRUE, so that FALSE afterwards proves the flag was written.
    BOOL bFound = TRUE;
    ASSERT_EQ(StringFromXmlAttribute(pReader, nullptr, "missing", &h, &bFound), RC_SUCCESS);
    EXPECT_FALSE(bFound);
    EXPECT_EQ(h, preset.h);
    EXPECT_EQ(StringFromXmlAttribute(pReader, nullptr, "missing", &h, nullptr), RC_SUCCESS);
    EXPECT_EQ(StringFromXmlAttribute(nullptr, nullptr, "name", &h, &bFound), RC_INVALID_PARAMETER);
    EXPECT_EQ(StringFromXmlAttribute(pReader, nullptr, nullptr, &h, &bFound), RC_INVALID_PARAMETER);
    EXPECT_EQ(StringFromXmlAttribute(pReader, nullptr, "name", nullptr, &bFound), RC_INVALID_PARAMETER);
}

TEST_F(XmlAttributeTest, StringFailureLeavesFoundAlone)
{
    HSTRING h = nullptr;
    // Neither TRUE nor FALSE, so any write to the flag by a failed call would be noticed.
    BOOL bFound = 7;
    RC rc = RC_SUCCESS;
    // The String's allocations fail; the library's copy of the value is
    // still freed (leak sanitizer).
    for (long long n = 0; n < 64; ++n) {
        MemorySetFailAfter(n);
        rc = StringFromXmlAttribute(pReader, nullptr, "name", &h, &bFound);
        // Switched off before the checks, whose own allocations must not fail.
        MemorySetFailAfter(-1);
        if (rc == RC_SUCCESS)
            break;
        EXPECT_EQ(bFound, 7);
        EXPECT_EQ(h, nullptr);
    }
    // Also fails when all 64 rounds ended in an error, so the loop cannot pass without reaching a
    // success.
    ASSERT_EQ(rc, RC_SUCCESS);
    EXPECT_TRUE(bFound);
    StringDestroy(h);
}

TEST(XmlReading, ExternalEntitiesAreNotLoaded)
{
    vxtest::TempDir dir;
    std::string secret = dir.file("secret.txt");
    // The file really exists with known contents, so the text would turn up in the values if the
    // entity were loaded.
    vxtest::WriteFile(secret, "SECRET");
    std::string xml = "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>[&e;]</r>";
    xmlTextReaderPtr pReader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                  XmlReadOptions() | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(pReader, nullptr);
    std::string seen;
    // Collects the values of all nodes. How the parser deals with the unresolved entity is left
    // open; what counts is that the file's text appears nowhere.
    while (xmlTextReaderRead(pReader) == 1) {
        const xmlChar *pValue = xmlTextReaderConstValue(pReader);
        if (pValue != nullptr)
            seen += reinterpret_cast<const char *>(pValue);
    }
    xmlFreeTextReader(pReader);
    EXPECT_EQ(seen.find("SECRET"), std::string::npos) << seen;
}

TEST(XmlReading, NetworkIsOffEvenWhenAReaderAsksForTheDtd)
{
    // A local listener stands in for a remote server: nothing may connect.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname below reads back which
    // one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t cb = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &cb), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.dtd";
    std::string xml = "<!DOCTYPE r SYSTEM \"" + url + "\"><r/>";
    // The parse runs on its own thread: a library that does connect waits for
    // an answer, which the connection being closed here ends.
    std::atomic<bool> bDone{false};
    // Parses without XmlReadOptions and asks for the DTD, so those options cannot be what keeps
    // the network off. The thread uses xml by reference, which the join below makes valid.
    std::thread parser([&] {
        xmlDocPtr pDoc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                       XML_PARSE_DTDLOAD | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (pDoc != nullptr)
            xmlFreeDoc(pDoc);
        bDone = true;
    });
    bool bConnected = false;
    for (;;) {
        // Read before the poll and tested after it, so one more poll always follows the end of the
        // parse. Testing the flag directly could miss a connection that was made just before the
        // parser finished.
        bool bWasDone = bDone;
        pollfd fd{listener, POLLIN, 0};
        // Waits at most 20 milliseconds, so the loop notices the end of the parse soon even when
        // nothing connects.
        if (poll(&fd, 1, 20) > 0) {
            int client = accept(listener, nullptr, nullptr);
            if (client >= 0) {
                bConnected = true;
                close(client);
            }
        }
        if (bWasDone)
            break;
    }
    parser.join();
    close(listener);
    EXPECT_FALSE(bConnected) << "the XML library connected to " << url;
}

} // namespace
