// The grammar file reader: value forms, references and placeholders,
// derived structures, comments, descriptions and scripts, messages with
// their positions, the schema, and bad input (malformed, hostile, huge).
#include "structurereader.h"
#include "structurewriter.h"

#include "elementcustom.h"
#include "elementgrammarref.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementvalues.h"
#include "gio.h"
#include "gio_int.h"
#include "grammar.h"
#include "grammarfile_testutil.h"
#include "grammarmanager.h"
#include "grammarmanager_int.h"
#include "formatsreader.h"
#include "grammarscript.h"
#include "held.h"
#include "mask.h"
#include "mem.h"
#include "structure.h"
#include "structureelement.h"
#include "testsupport.h"
#include "value.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using grammarfile_test::Document;
using grammarfile_test::Element;
using grammarfile_test::ElementName;
using grammarfile_test::Fixture;
using grammarfile_test::GrammarHolder;
using grammarfile_test::Nested;
using grammarfile_test::RecordingLog;
using grammarfile_test::Schema;
using grammarfile_test::Str;
using grammarfile_test::StructureName;
using grammarfile_test::TempGrammar;
using grammarfile_test::Text;
using grammarfile_test::Traces;
using grammarfile_test::ValidFixtures;

namespace {

namespace fs = std::filesystem;

// Counts the messages whose severity lies in the closed range from SEVERITY_FATAL to worst. It
// compares the enumerators as numbers, so worst is the highest number still counted; with
// SEVERITY_ERROR, whatever is numbered above an error stays out of the count.
int SeverityCount(const RecordingLog &log, LOG_SEVERITY worst)
{
    int c = 0;
    for (const RecordingLog::Message &m : log.messages)
        if (m.severity >= SEVERITY_FATAL && m.severity <= worst)
            ++c;
    return c;
}

// Gives the element of the base structure that h overrides or copies, or null when the query hands
// out none. The return code is dropped, so a test that expects a parent compares the result with
// an element it looked up itself in the base.
HSTRUCTUREELEMENT Parent(HSTRUCTUREELEMENT h)
{
    HSTRUCTUREELEMENT hParent = nullptr;
    StructureElementQueryParent(h, &hParent);
    return hParent;
}

// Gives the structure that h extends. Null means there is no base link, which is what the loop
// tests look for after the reader has dropped one.
HSTRUCTURE Base(HSTRUCTURE h)
{
    HSTRUCTURE hBase = nullptr;
    StructureQueryParent(h, &hBase);
    return hBase;
}

// Starts from -1, so a query that writes nothing cannot pass for an empty structure. A loop that
// runs while the index is below the count then makes no pass at all.
int ElementCount(HSTRUCTURE h)
{
    int c = -1;
    StructureQueryElementCount(h, &c);
    return c;
}

// The names of the structure's elements, in order.
std::vector<std::string> ElementNames(HSTRUCTURE h)
{
    std::vector<std::string> names;
    // A count of -1 ends this loop before its first pass, and the result is an empty list, which
    // fails any comparison with expected names.
    for (int i = 0; i < ElementCount(h); ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        StructureQueryElementByIndex(h, i, &hElement);
        names.push_back(ElementName(hElement));
    }
    return names;
}

// Starts from -1 for the same reason as ElementCount: an untouched result must differ from a real
// count of zero, which some tests expect for an override whose fixed values were emptied.
int FixedValueCount(HSTRUCTUREELEMENT h)
{
    int c = -1;
    StructureElementQueryFixedValueCount(h, &c);
    return c;
}

// Checks the return code, unlike most of the small query helpers here, because an index past the
// end is a mistake in the expectation. The check does not stop the test: after a failure the
// caller gets whatever the query left, starting from null. Indexes count from zero.
HVALUE FixedValue(HSTRUCTUREELEMENT h, int i)
{
    HVALUE hValue = nullptr;
    EXPECT_EQ(StructureElementQueryFixedValue(h, i, &hValue), 0u);
    return hValue;
}

std::string ValueName(HVALUE h)
{
    HSTRING hName = nullptr;
    ValueQueryName(h, &hName);
    return Text(hName);
}

// Turns binary data into two upper-case hex digits per byte, so the result is twice as long as the
// data: the bytes 13 and 10 give "0D0A". A value that is not binary gives a marker that can never
// equal a string of hex digits, so a wrong value type fails the comparison and shows up in its
// output.
std::string Bytes(HVALUE h)
{
    const BYTE *p = nullptr;
    UINT64 cb = 0;
    if (ValueQueryData(h, &p, &cb) != 0)
        return "<not binary>";
    std::string s;
    // Room for two digits and the terminating zero that snprintf writes.
    char sz[3];
    for (UINT64 i = 0; i < cb; ++i) {
        std::snprintf(sz, sizeof(sz), "%02X", p[i]);
        s += sz;
    }
    return s;
}

// Zero is also the result when the query writes nothing, so an expected zero proves little here;
// the tests in this group compare with other numbers.
UINT64 Unsigned(HVALUE h)
{
    UINT64 u = 0;
    ValueQueryNumberUnsigned(h, &u);
    return u;
}

// VALUE_TYPE_NONE stands for a type that was not written, so the caller's comparison with a real
// type fails in that case.
VALUE_TYPE TypeOf(HVALUE h)
{
    VALUE_TYPE t = VALUE_TYPE_NONE;
    ValueQueryType(h, &t);
    return t;
}

// Gives the text of the element's own description. For an element whose description came out empty
// the tests expect the text "<null>", not an empty string.
std::string Description(HSTRUCTUREELEMENT h)
{
    HSTRING hText = nullptr;
    StructureElementQueryDescription(h, &hText);
    return Text(hText);
}

// Where a script has no source, the tests compare with "<null>". That keeps a missing source apart
// from one that holds only blanks, which is kept as it stands.
std::string ScriptSource(HSCRIPT h)
{
    HSTRING hText = nullptr;
    ScriptQuerySource(h, &hText);
    return Text(hText);
}

std::string ScriptName(HSCRIPT h)
{
    HSTRING hText = nullptr;
    ScriptQueryName(h, &hText);
    return Text(hText);
}

// Walks the scripts in index order and returns the first whose name matches exactly, or null when
// there is none. The count starts at zero, so a failed count query also ends in null, and a caller
// that needs the script has to check for it.
HSCRIPT ScriptByName(HGRAMMAR hGrammar, const std::string &name)
{
    int c = 0;
    GrammarQueryScriptCount(hGrammar, &c);
    for (int i = 0; i < c; ++i) {
        HSCRIPT h = nullptr;
        GrammarQueryScriptAtIndex(hGrammar, i, &h);
        if (ScriptName(h) == name)
            return h;
    }
    return nullptr;
}

// ---- Fixtures and the schema -----------------------------------------------------

TEST(GrammarReader, EveryFixtureReadsAndValidatesAgainstTheSchema)
{
    std::vector<std::string> paths = ValidFixtures();
    // A lower bound on the number of fixtures: without it an empty list, for instance from a wrong
    // directory, would let the loop below pass without reading anything.
    ASSERT_GE(paths.size(), 15u);
    for (const std::string &path : paths) {
        GrammarHolder grammar;
        RecordingLog log;
        EXPECT_EQ(grammar.Read(path, log, nullptr, Schema().c_str()), 0u) << path << "\n" << log.All();
        // Validation errors would be logged as errors; the fixtures have none.
        EXPECT_EQ(SeverityCount(log, SEVERITY_ERROR), 0) << path << "\n" << log.All();
        int cNodes = 0;
        GrammarQueryNodeCount(grammar, &cNodes);
        // One fixture holds no structures by design and is left out of the node check. The others
        // must each give at least one node, so a read that returns 0 but builds nothing is caught.
        if (path.find("empty.grammar") == std::string::npos) {
            EXPECT_GT(cNodes, 0) << path;
        }
    }
}

TEST(GrammarReader, ValidationErrorsAreLoggedWithTheirLineAndTheReadGoesOn)
{
    GrammarHolder grammar;
    RecordingLog log;
    // A finding of the schema validation is logged but does not change the return code, which is
    // why 0 is expected for a file that breaks the schema.
    ASSERT_EQ(grammar.Read(Fixture("invalid/unknown-attribute.grammar"), log, nullptr, Schema().c_str()), 0u);
    bool bFound = false;
    for (const RecordingLog::Message &m : log.messages) {
        // Other messages about the same tag are passed over. The flag set below makes sure that
        // the checks in this loop ran at least once; a loop that found nothing would otherwise
        // pass.
        if (m.text.find("lenght") == std::string::npos)
            continue;
        bFound = true;
        EXPECT_EQ(m.module, "SRD");
        EXPECT_EQ(m.number, 2000);
        EXPECT_EQ(m.severity, SEVERITY_ERROR);
        // The line is counted in the fixture file, so lines added to or taken from it above the
        // misspelt attribute change this number.
        EXPECT_EQ(m.pos.line, 7);
    }
    EXPECT_TRUE(bFound) << log.All();
    // The misspelt attribute is ignored: the number keeps its default length.
    HSTRUCTUREELEMENT hValue = Element(grammar.Structure("Main"), "Value");
    ASSERT_NE(hValue, nullptr);
    // Starts from zero, which is not the expected default of 1, so the default has to come from
    // the element itself.
    INT64 length = 0;
    StructureElementQueryLength(hValue, &length, nullptr, nullptr);
    EXPECT_EQ(length, 1);
}

TEST(GrammarReader, ASchemaThatDoesNotParseIsLoggedAndTheFileReadWithoutIt)
{
    // The schema text breaks off in the middle of an attribute, so it cannot be parsed at all, as
    // opposed to a schema that parses and then finds errors in the grammar.
    TempGrammar schema("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=", "bad.xsd");
    GrammarHolder grammar;
    RecordingLog log;
    EXPECT_EQ(grammar.Read(Fixture("png.grammar"), log, nullptr, schema.path().c_str()), 0u);
    // Only the fact that something was logged is checked, not its wording or number of messages.
    // The next check shows that the grammar itself was still read.
    EXPECT_FALSE(log.messages.empty());
    EXPECT_NE(grammar.Structure("Chunk"), nullptr);
}

// ---- Document type, root, version -------------------------------------------------

TEST(GrammarReader, DocumentTypeMustBeNamedZelm)
{
    // A document without a document type and one that names zelm are both read. Only another name
    // is refused, and then with a code of its own rather than the general XML one.
    struct Case {
        const char *pszDoctype;
        RC expected;
    } cases[] = {{"", 0}, {"<!DOCTYPE zelm>\n", 0}, {"<!DOCTYPE foo>\n", RC_WRONG_XML_DOCTYPE}};
    for (const Case &c : cases) {
        TempGrammar file(std::string("<?xml version=\"1.0\"?>\n") + c.pszDoctype +
                         "<zelm><grammar name=\"G\"><structure name=\"S\"><number name=\"N\"/></structure></grammar></zelm>");
        GrammarHolder grammar;
        RecordingLog log;
        EXPECT_EQ(grammar.Read(file.path(), log), c.expected) << c.pszDoctype;
        if (c.expected == 0) {
            EXPECT_NE(Element(grammar.Structure("S"), "N"), nullptr);
            // An accepted document type must leave the Log empty, so a note about a missing one
            // would fail here too.
            EXPECT_TRUE(log.messages.empty()) << log.All();
        } else {
            const RecordingLog::Message *p = log.Find("Error in grammar reading: Wrong document type: 'foo'");
            ASSERT_NE(p, nullptr) << log.All();
            EXPECT_EQ(p->severity, SEVERITY_ERROR);
            EXPECT_EQ(p->module, "SRD");
            EXPECT_TRUE(p->highlight);
            // A document type has no line of its own: the parser's is given.
            EXPECT_GE(p->pos.line, 2);
            EXPECT_LE(p->pos.line, 3);
        }
    }
}

TEST(GrammarReader, VersionKeepsNineteenCharactersAndOnlyACompleteReadHandsItOut)
{
    // The same buffer serves every read of this test and is refilled before the cases that must
    // leave it alone.
    char version[GRAMMAR_VERSION_SIZE];
    {
        GrammarHolder grammar;
        // Fills the whole buffer with a character that no version here contains and leaves no
        // terminating zero. Even a reader that wrote only an empty string would then change the
        // first byte and be noticed.
        std::memset(version, '#', sizeof(version));
        ASSERT_EQ(grammar.Read(Fixture("synthetic/value-forms.grammar"), nullptr, version), 0u);
        EXPECT_STREQ(version, "0123456789012345678");
    }
    // Three ways not to finish a read: stopping after the header, a document cut off in the
    // middle, and an element the reader refuses. In all of them every byte of the caller's buffer
    // must stay as it was, which is why the loop below looks at each character and not at a
    // string.
    for (const char *pszFile : {"png.grammar", "invalid/truncated.grammar", "invalid/number-without-name.grammar"}) {
        GrammarHolder grammar;
        std::memset(version, '#', sizeof(version));
        bool bHeaderOnly = std::string(pszFile) == "png.grammar";
        // The return code is not looked at here, since only the buffer matters; other tests of
        // this file check the codes of the two broken files.
        grammar.Read(Fixture(pszFile), nullptr, version, nullptr, bHeaderOnly ? TRUE : FALSE);
        for (char c : version)
            EXPECT_EQ(c, '#') << pszFile;
    }
    // A multi-byte character is not cut: 18 ASCII characters and one "é".
    TempGrammar file("<zelm version=\"123456789012345678\xC3\xA9xyz\"/>");
    GrammarHolder grammar;
    // The text before "xyz" is 18 one-byte characters plus one of two bytes, 20 bytes in all and
    // one more than the nineteen kept. A cut after byte 19 would leave half of the last character,
    // so it is dropped whole and 18 bytes remain.
    ASSERT_EQ(grammar.Read(file.path(), nullptr, version), 0u);
    EXPECT_STREQ(version, "123456789012345678");
}

TEST(GrammarReader, DocumentsWithoutAGrammarAreRefusedButAnEmptyZelmIsAnEmptyGrammar)
{
    // A document with a foreign root or a namespace gives 0 as long as it is well-formed.
    // RC_XML_READ is for text that does not parse, for text where none is expected and for a
    // description as the root.
    struct Case {
        const char *pszFile;
        RC expected;
    } cases[] = {{"synthetic/empty.grammar", 0},
                 {"invalid/description-root.grammar", RC_XML_READ},
                 {"invalid/wrong-root.grammar", 0},
                 {"invalid/not-xml.grammar", RC_XML_READ},
                 {"invalid/truncated.grammar", RC_XML_READ},
                 {"invalid/unexpected-text.grammar", RC_XML_READ},
                 {"invalid/namespaced.grammar", 0}};
    for (const Case &c : cases) {
        GrammarHolder grammar;
        RecordingLog log;
        EXPECT_EQ(grammar.Read(Fixture(c.pszFile), log), c.expected) << c.pszFile << "\n" << log.All();
    }
    // Reads one of the files above again with a fresh grammar and Log, so that the message found
    // below can only come from this read.
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(Fixture("invalid/unexpected-text.grammar"), log), RC_XML_READ);
    const RecordingLog::Message *p = log.Find("Error in grammar reading: Unexpected text found: 'Not a grammar'");
    ASSERT_NE(p, nullptr) << log.All();
    EXPECT_TRUE(p->highlight);
    // The line is that of the text in the fixture, so the fixture and this number have to be
    // changed together.
    EXPECT_EQ(p->pos.line, 4);
}

// ---- Value forms ------------------------------------------------------------------------

TEST(GrammarReader, ValueFormsOfTheFixture)
{
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(Fixture("synthetic/value-forms.grammar"), log), 0u) << log.All();
    HSTRUCTURE hForms = grammar.Structure("Forms");
    ASSERT_NE(hForms, nullptr);
    HSTRUCTURE hStart = nullptr;
    GrammarQueryStartNode(grammar, &hStart);
    EXPECT_EQ(hStart, hForms) << "start=\"id:32\" refers to id=\"0x20\"";
    // The outputs in this part start from values that differ from the expected ones, so a query
    // that writes nothing fails its check.
    UINT64 alignment = 0;
    StructureQueryAlignment(hForms, &alignment);
    EXPECT_EQ(alignment, 16u);
    int32_t lengthOffset = 0;
    StructureQueryLengthOffset(hForms, &lengthOffset);
    EXPECT_EQ(lengthOffset, 8);
    // "unlimited" is the expression language's word for -1.
    INT64 repeatMax = 0;
    HSTRING hRepeatExpression = nullptr;
    StructureQueryRepeatMax(hForms, &repeatMax, &hRepeatExpression, nullptr);
    EXPECT_TRUE(repeatMax == -1 || Text(hRepeatExpression) == "unlimited") << repeatMax;
    SIGNED_TYPE sign = SIGNED_TYPE_NONE;
    StructureQueryDefaultSigned(hForms, &sign);
    EXPECT_EQ(sign, SIGNED_TYPE_SIGNED) << "signed=\"TRUE\"";
    // Each flag starts as the opposite of what is expected: debug and complete begin false and
    // must turn true, floating begins true and must turn false.
    BOOL bDebug = FALSE, bFloating = TRUE, bComplete = FALSE;
    StructureQueryDebug(hForms, &bDebug);
    StructureQueryFloating(hForms, &bFloating);
    GrammarQueryComplete(grammar, &bComplete);
    EXPECT_TRUE(bDebug);
    EXPECT_FALSE(bFloating);
    EXPECT_TRUE(bComplete);
    const RGB_COLOR *pStroke = nullptr, *pFill = nullptr;
    StructureQueryStrokeColor(hForms, &pStroke);
    StructureQueryFillColor(hForms, &pFill);
    ASSERT_NE(pStroke, nullptr);
    EXPECT_FLOAT_EQ(pStroke->red, 1.0f);
    // A colour component is one byte divided by 255: a byte of 128 gives 128/255, about 0.502, and
    // 255 gives exactly 1.0.
    EXPECT_FLOAT_EQ(pStroke->green, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(pStroke->blue, 0.0f);
    ASSERT_NE(pFill, nullptr);
    EXPECT_FLOAT_EQ(pFill->blue, 12.0f / 255.0f);
    HSTRUCTUREELEMENT hCount = nullptr;
    StructureQueryRepeatCountElement(hForms, &hCount);
    EXPECT_EQ(hCount, Element(hForms, "Count")) << "repeat=\"id:9\" before the element with id 9";

    HSTRUCTUREELEMENT hMask = Element(hForms, "Wide mask");
    int cMasks = 0;
    StructureElementNumberQueryMaskCount(hMask, &cMasks);
    // Stops the test unless there are exactly three masks, because the loop below fills an array
    // of that size.
    ASSERT_EQ(cMasks, 3);
    UINT64 maskValues[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        HMASK h = nullptr;
        StructureElementNumberQueryMaskByIndex(hMask, i, &h);
        MaskQueryValue(h, &maskValues[i]);
    }
    // The first mask has bits only in the upper half, so a conversion through 32 bits would lose
    // it. The second expectation is a C octal number: 0377 is 3*64 + 7*8 + 7, or 255.
    EXPECT_EQ(maskValues[0], 0xFFFFFFFF00000000ull);
    EXPECT_EQ(maskValues[1], 0377u);
    EXPECT_EQ(maskValues[2], 256u);

    HSTRUCTUREELEMENT hLine = Element(hForms, "Line end");
    // Hex digits are taken in pairs, blanks between them do not count, and upper and lower case
    // mean the same. With an odd number of digits the first one stands alone: "D0A" is read as 0D
    // and 0A, not as D0 and 0A.
    ASSERT_EQ(FixedValueCount(hLine), 3);
    EXPECT_EQ(Bytes(FixedValue(hLine, 0)), "0D0A") << "fixedval \"0d 0a\"";
    EXPECT_EQ(Bytes(FixedValue(hLine, 1)), "0D0A");
    EXPECT_EQ(Bytes(FixedValue(hLine, 2)), "0A") << "\"a\": one digit alone is a byte";
    HVALUE hMin = nullptr;
    StructureElementQueryMinValue(hLine, &hMin);
    EXPECT_EQ(Bytes(hMin), "0D0A") << "\"D0A\": the first digit alone forms the first byte";

    HVALUE hMax = nullptr;
    StructureElementQueryMaxValue(Element(hForms, "Unsigned max"), &hMax);
    // The complement of zero is the largest 64-bit unsigned number, 18446744073709551615. It would
    // not fit a conversion through a signed type.
    EXPECT_EQ(Unsigned(hMax), ~0ull);
    StructureElementQueryMinValue(Element(hForms, "Signed range"), &hMin);
    StructureElementQueryMaxValue(Element(hForms, "Signed range"), &hMax);
    INT64 s = 0;
    // The two ends of the signed 64-bit range are read through the signed query. The lower end has
    // no positive counterpart, so it fails for a conversion that parses the digits first and
    // negates the result in the same type.
    ValueQueryNumberSigned(hMin, &s);
    EXPECT_EQ(s, INT64_MIN);
    ValueQueryNumberSigned(hMax, &s);
    EXPECT_EQ(s, INT64_MAX);

    HSTRUCTUREELEMENT hFloat = Element(hForms, "Float forms");
    ASSERT_EQ(FixedValueCount(hFloat), 4);
    double d[4];
    for (int i = 0; i < 4; ++i) {
        // The type is checked for each value, because a number such as 0.5 that was stored as an
        // integer could otherwise only be noticed by its rounding.
        EXPECT_EQ(TypeOf(FixedValue(hFloat, i)), VALUE_TYPE_FLOAT);
        ValueQueryNumberFloat(FixedValue(hFloat, i), &d[i]);
    }
    EXPECT_EQ(d[0], 1.5);
    EXPECT_EQ(d[1], 1.5);
    EXPECT_EQ(d[2], 0.5);
    // A NaN is unequal to everything, itself included, so an equality check could never pass here.
    EXPECT_TRUE(std::isnan(d[3]));
    StructureElementQueryMinValue(hFloat, &hMin);
    ValueQueryNumberFloat(hMin, &d[0]);
    // isinf is true for both infinities, so the sign has to be asked for as well.
    EXPECT_TRUE(std::isinf(d[0]) && d[0] < 0);

    const BYTEBUFFER *pDelimiter = nullptr;
    StructureElementStringQueryDelimiter(Element(hForms, "Odd delimiter"), &pDelimiter);
    ASSERT_NE(pDelimiter, nullptr);
    // The length is checked before the bytes because the two lines below index into the buffer.
    // The order matters too: 0A comes before 0D here, the reverse of the usual line end.
    ASSERT_EQ(pDelimiter->cUsedEntries, 2u);
    EXPECT_EQ(pDelimiter->pEntries[0], 0x0A);
    EXPECT_EQ(pDelimiter->pEntries[1], 0x0D);

    HSTRUCTUREELEMENT hForward = Element(hForms, "Forward");
    HSTRUCTUREELEMENT hSize = nullptr;
    // Both the size element and the structure referred to are defined after this offset. The
    // handles compared below must be the definitions themselves, not placeholders that were made
    // when the references were read.
    StructureElementOffsetQueryReferencedSizeElement(hForward, &hSize);
    EXPECT_EQ(hSize, Element(hForms, "Late size")) << "referenced-size before its element";
    HSTRUCTURE hReferenced = nullptr;
    StructureElementOffsetQueryReferencedStructure(hForward, &hReferenced);
    EXPECT_EQ(hReferenced, grammar.Structure("Late"));
    INT64 additional = 0;
    StructureElementOffsetQueryAdditionalOffset(hForward, &additional, nullptr, nullptr);
    // The additional offset is signed; a negative one points before the position that was read.
    EXPECT_EQ(additional, -2);
}

// One row for a number element: the attributes written into its tag and what the element must
// answer afterwards. The number stands in a structure with signed="no", so an attribute that is
// missing or not understood leaves it unsigned.
struct AttributeCase {
    const char *pszAttributes;
    bool bMustMatch;
    bool bUnused;
    SIGNED_TYPE sign;
};

TEST(GrammarReader, BooleansAreYesOrTrueAndSignedAlsoTakesCapitals)
{
    // The two flags take exactly "yes" and "true" in lower case. "True", "YES" and "1" all count
    // as no, without an error. The signed attribute also takes "YES" and "TRUE", but not the mixed
    // form "True", which leaves the number unsigned.
    const AttributeCase cases[] = {
        {"mustmatch=\"yes\" unused=\"true\" signed=\"YES\"", true, true, SIGNED_TYPE_SIGNED},
        {"mustmatch=\"True\" unused=\"YES\" signed=\"TRUE\"", false, false, SIGNED_TYPE_SIGNED},
        {"mustmatch=\"1\" unused=\"TRUE\" signed=\"True\"", false, false, SIGNED_TYPE_UNSIGNED},
        {"mustmatch=\"no\" unused=\"false\" signed=\"true\"", false, false, SIGNED_TYPE_SIGNED},
        {"signed=\"no\"", false, false, SIGNED_TYPE_UNSIGNED},
    };
    for (const AttributeCase &c : cases) {
        // The enclosing structure says signed="no", so only SIGNED_TYPE_SIGNED proves that the
        // number's own attribute was understood. The unsigned rows also fit a value taken over
        // from the structure.
        TempGrammar file(Document(std::string("<structure name=\"S\" signed=\"no\"><number name=\"N\" ") +
                                  c.pszAttributes + "/></structure>"));
        GrammarHolder grammar;
        ASSERT_EQ(grammar.Read(file.path()), 0u) << c.pszAttributes;
        HSTRUCTUREELEMENT h = Element(grammar.Structure("S"), "N");
        ASSERT_NE(h, nullptr);
        BOOL b = FALSE;
        StructureElementQueryMustMatch(h, &b);
        // A BOOL is an integer type, so it is turned into a real bool before it is compared with
        // the expectation; any value but zero counts as true.
        EXPECT_EQ(b != 0, c.bMustMatch) << c.pszAttributes;
        StructureElementQueryUnused(h, &b);
        EXPECT_EQ(b != 0, c.bUnused) << c.pszAttributes;
        SIGNED_TYPE sign = SIGNED_TYPE_NONE;
        StructureElementNumberQuerySigned(h, &sign);
        EXPECT_EQ(sign, c.sign) << c.pszAttributes;
    }
}

TEST(GrammarReader, IntegerAndColourForms)
{
    // Integers follow the C prefixes and stop at the first character that does not fit: "010" is
    // octal and gives 8, "08" stops after its zero and gives 0, "12abc" gives 12. A minus sign
    // wraps into the unsigned type, so "-3" is 2^64 - 3, and "unlimited", being -1, is the largest
    // value. Colours need six hex digits; four are too few, and eight are accepted.
    struct Case {
        const char *pszAlignment;
        UINT64 alignment;
        const char *pszColour;
        bool bColour;
    } cases[] = {{"0x10", 16, "ff8000", true},  {"010", 8, "FF8000", true}, {"unlimited", ~0ull, "ff80", false},
                 {"-3", static_cast<UINT64>(-3), "0a0b0cdd", true}, {"12abc", 12, "xyz123", false},
                 {"08", 0, "", false}};
    for (const Case &c : cases) {
        // The traces are shared by all rows, so without clearing them a message from an earlier
        // row could satisfy the check of a later one.
        Traces::Clear();
        TempGrammar file(Document(std::string("<structure name=\"S\" alignment=\"") + c.pszAlignment +
                                  "\" strokecolor=\"" + c.pszColour + "\"><number name=\"N\"/></structure>"));
        GrammarHolder grammar;
        ASSERT_EQ(grammar.Read(file.path()), 0u);
        HSTRUCTURE h = grammar.Structure("S");
        UINT64 alignment = 0;
        StructureQueryAlignment(h, &alignment);
        EXPECT_EQ(alignment, c.alignment) << c.pszAlignment;
        // A structure without a colour of its own reports it as inherited. Starting from TRUE, the
        // flag must be cleared by the query in the rows where a colour was accepted.
        BOOL bInherited = TRUE;
        StructureQueryStrokeColorInherited(h, &bInherited);
        EXPECT_EQ(!bInherited, c.bColour) << c.pszColour;
        if (!c.bColour) {
            // The row with an empty colour expects the trace as well, with nothing between the
            // quotes. A colour that fails does not fail the read, which returns 0 in every row.
            EXPECT_TRUE(Traces::Contains(std::string("Can't convert '") + c.pszColour + "' to an RGB color"));
        }
    }
}

// ---- References and placeholders --------------------------------------------------------

TEST(GrammarReader, CountElementReferredToBeforeItIsReadIsThatElement)
{
    TempGrammar file(Document("<structure name=\"S\" repeat=\"id:9\"><number name=\"Before\"/>"
                              "<number name=\"Count\" id=\"9\"/></structure>"));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(file.path(), log), 0u);
    HSTRUCTURE h = grammar.Structure("S");
    HSTRUCTUREELEMENT hCount = nullptr;
    StructureQueryRepeatCountElement(h, &hCount);
    // The handle must be that of the element in the structure. A placeholder made for key 9 that
    // was never replaced would be another handle, though it might show a similar name.
    EXPECT_EQ(hCount, Element(h, "Count"));
    EXPECT_TRUE(log.messages.empty()) << log.All();
}

TEST(GrammarReader, ReferencesNeverDefinedBecomePlaceholdersAndAreLogged)
{
    GrammarHolder grammar;
    RecordingLog log;
    // References that lead nowhere do not fail the read. The grammar is completed with
    // placeholders, and the Log is where the user learns of them.
    ASSERT_EQ(grammar.Read(Fixture("invalid/dangling-reference.grammar"), log), 0u) << log.All();
    const char *apszExpected[] = {
        "Grammar inconsistency: Adding referenced structure 'Missing' to grammar",
        "Grammar inconsistency: Adding referenced structure 'Nowhere' to grammar",
        "Grammar inconsistency: Adding referenced structure with id '99' to grammar",
        "Grammar inconsistency: Referenced structure element 'Repeat count element' with id '98' doesn't exist",
        "Grammar inconsistency: Referenced structure element 'Referenced size element' with id '97' doesn't exist",
    };
    for (const char *psz : apszExpected) {
        const RecordingLog::Message *p = log.Find(psz);
        ASSERT_NE(p, nullptr) << psz << "\n" << log.All();
        EXPECT_EQ(p->severity, SEVERITY_ERROR);
        // The messages carry line and column 0, since a reference counts as undefined only when
        // the file is finished and no single tag is then to blame.
        EXPECT_EQ(p->pos.line, 0);
        EXPECT_EQ(p->pos.column, 0);
    }
    // Name order first, then key order.
    EXPECT_EQ(log.messages[0].text, apszExpected[0]);
    EXPECT_EQ(log.messages[1].text, apszExpected[1]);
    HSTRUCTURE hMissing = grammar.Structure("Missing");
    ASSERT_NE(hMissing, nullptr);
    EXPECT_EQ(ElementCount(hMissing), 0);
    BOOL bZombie = FALSE;
    // The zombie flag tells a placeholder from a structure that the file defines, which could also
    // be empty.
    StructureQueryZombie(hMissing, &bZombie);
    EXPECT_TRUE(bZombie);
    HSTRUCTURE hStart = nullptr;
    GrammarQueryStartNode(grammar, &hStart);
    EXPECT_EQ(hStart, hMissing);
    // A placeholder that is known only by its key shows the key in its name, so it can be looked
    // up as "ID: 99". The structure reference "Part" below must lead to the same handle.
    HSTRUCTURE h99 = grammar.Structure("ID: 99");
    ASSERT_NE(h99, nullptr);
    HSTRUCTURE hMain = grammar.Structure("Main");
    HSTRUCTURE hPart = nullptr;
    StructureElementStructureRefQueryStructure(Element(hMain, "Part"), &hPart);
    EXPECT_EQ(hPart, h99);
    HSTRUCTUREELEMENT hCount = nullptr;
    StructureQueryRepeatCountElement(hMain, &hCount);
    EXPECT_EQ(ElementName(hCount), "ID: 98");
}

TEST(GrammarReader, StartAndDuplicateNames)
{
    GrammarHolder grammar;
    RecordingLog log;
    // The second definition is reported as an error in the Log, but the read still returns 0.
    ASSERT_EQ(grammar.Read(Fixture("invalid/duplicate-structure-name.grammar"), log), 0u);
    const RecordingLog::Message *p = log.Find("Base structure with name 'Main' defined more than once");
    ASSERT_NE(p, nullptr) << log.All();
    EXPECT_EQ(p->severity, SEVERITY_ERROR);
    EXPECT_GT(p->pos.line, 0);
    int cNodes = 0;
    GrammarQueryNodeCount(grammar, &cNodes);
    // Both definitions are in the grammar. The duplicate is neither merged into the first nor
    // thrown away, so a later search by name has to settle for one of the two.
    EXPECT_EQ(cNodes, 2);
    // References by name find the first.
    HSTRUCTURE hStart = nullptr;
    GrammarQueryStartNode(grammar, &hStart);
    // The element "Value" shows which of the two definitions the start attribute led to.
    EXPECT_NE(Element(hStart, "Value"), nullptr);
}

TEST(GrammarReader, ElementReferencesWithoutKeyNeverResolveAndAreNotReported)
{
    GrammarHolder grammar;
    RecordingLog log;
    // Differs from a reference with an unknown key: there the reader logs that the element does
    // not exist, while here the reference has no key to report and the Log stays empty.
    ASSERT_EQ(grammar.Read(Fixture("invalid/element-reference-without-key.grammar"), log), 0u);
    HSTRUCTURE hMain = grammar.Structure("Main");
    HSTRUCTUREELEMENT hCount = nullptr;
    StructureQueryRepeatCountElement(hMain, &hCount);
    // The query gives an element that stands for the unresolved reference, so a caller that tests
    // only for null would take it for a real count element. It must not be the element "Count"
    // either, though that is the name written in the file.
    ASSERT_NE(hCount, nullptr);
    EXPECT_NE(hCount, Element(hMain, "Count"));
    EXPECT_TRUE(log.messages.empty()) << log.All();
}

TEST(GrammarReader, StructureReferencesByKeyAndByName)
{
    // The three references in A cover the forms in turn: a key defined further on, "id:" followed
    // by no number, and no structure attribute at all. C extends A by its key.
    const std::string body = "<structure name=\"A\" id=\"5\"><structref name=\"ToB\" structure=\"id:7\"/>"
                             "<structref name=\"ToX\" structure=\"id:x\"/><structref name=\"D\"/></structure>"
                             "<structure name=\"B\" id=\"7\"><number name=\"N\"/></structure>"
                             "<structure name=\"C\" extends=\"id:5\"/><structure name=\"D\"><number name=\"M\"/></structure>";
    // The start attribute is read before any structure, so the name "A" is already known when the
    // definition with key 5 arrives. Name and key have to end up at one structure.
    TempGrammar file(Document(body, "name=\"G\" start=\"A\""));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(file.path(), log), 0u) << log.All();
    HSTRUCTURE hA = grammar.Structure("A"), hB = grammar.Structure("B");
    HSTRUCTURE hTarget = nullptr;
    StructureElementStructureRefQueryStructure(Element(hA, "ToB"), &hTarget);
    EXPECT_EQ(hTarget, hB);
    StructureElementStructureRefQueryStructure(Element(hA, "D"), &hTarget);
    EXPECT_EQ(hTarget, grammar.Structure("D")) << "without structure: the one named like the element";
    // "id:" without a number is no key: it binds as a name, so the
    // structure it names joins the grammar like any undefined one.
    StructureElementStructureRefQueryStructure(Element(hA, "ToX"), &hTarget);
    EXPECT_NE(hTarget, nullptr);
    EXPECT_EQ(hTarget, grammar.Structure("id:x"));
    // "A" was known by name (start) before its definition with key 5; the
    // key still finds it.
    EXPECT_EQ(Base(grammar.Structure("C")), hA);
    // One message only: every other reference finds its structure, including the two that come
    // before their definitions.
    ASSERT_EQ(log.messages.size(), 1u) << log.All();
    EXPECT_EQ(log.messages[0].text, "Grammar inconsistency: Adding referenced structure 'id:x' to grammar");
    int cNodes = 0;
    GrammarQueryNodeCount(grammar, &cNodes);
    // The four structures of the file plus the one added under the name "id:x".
    EXPECT_EQ(cNodes, 5);
}

TEST(GrammarReader, RelativeToMustHaveBeenReadBefore)
{
    // Covers each case of relative-to: a key read before, a key that follows, a value without the
    // "id:" prefix, and the key of a nested structure. Other references may point ahead in the
    // file; this one may not.
    TempGrammar file(Document("<structure name=\"S\"><number name=\"Base\" id=\"1\"/>"
                              "<offset name=\"Back\" references=\"T\" relative-to=\"id:1\"/>"
                              "<offset name=\"Ahead\" references=\"T\" relative-to=\"id:3\"/>"
                              "<number name=\"Later\" id=\"3\"/>"
                              "<offset name=\"NoKey\" references=\"T\" relative-to=\"3\"/>"
                              "<structure name=\"Inner\" id=\"4\"><number name=\"X\"/></structure>"
                              "<offset name=\"ToStructure\" references=\"T\" relative-to=\"id:4\"/></structure>"
                              "<structure name=\"T\"><number name=\"Y\"/></structure>"));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(file.path(), log), 0u) << log.All();
    HSTRUCTURE h = grammar.Structure("S");
    HSTRUCTUREELEMENT hRelative = nullptr;
    StructureElementOffsetQueryRelativeToElement(Element(h, "Back"), &hRelative);
    EXPECT_EQ(hRelative, Element(h, "Base"));
    // Set back to null so that the handle found for "Back" cannot remain in the variable and be
    // taken for an answer about "Ahead".
    hRelative = nullptr;
    StructureElementOffsetQueryRelativeToElement(Element(h, "Ahead"), &hRelative);
    EXPECT_EQ(hRelative, nullptr);
    // The message is given for the key, not for the offset that asked for it. The element with key
    // 3 does exist in the file, but only after the offset that refers to it.
    const RecordingLog::Message *p = log.Find("No element with unique ID '3' found");
    ASSERT_NE(p, nullptr) << log.All();
    EXPECT_EQ(log.messages.size(), 1u) << "a value without \"id:\" is ignored\n" << log.All();
    StructureElementOffsetQueryRelativeToElement(Element(h, "ToStructure"), &hRelative);
    EXPECT_EQ(hRelative, Element(h, "Inner")) << "a structure's key gives its referencing element";
}

// A structure that extends one defined later is read once its base is; its
// relative-to references still see only what came before it, so that what
// the writer gives back reads as it did the first time.
TEST(GrammarReader, RelativeToOfAStructureReadAfterItsBaseSeesWhatCameBeforeIt)
{
    // D extends the structure with key 30, which comes last, so D can only be built once B is
    // complete. By then the keys 20 and 21 have been read as well, and the reader has to remember
    // that they come after D in the file.
    TempGrammar file(Document("<structure name=\"A\" id=\"1\"><number name=\"Before\" id=\"2\"/></structure>"
                              "<structure name=\"D\" id=\"10\" extends=\"id:30\"><number name=\"Own\" id=\"11\"/>"
                              "<offset name=\"Back\" references=\"A\" relative-to=\"id:2\"/>"
                              "<offset name=\"Self\" references=\"A\" relative-to=\"id:11\"/>"
                              "<offset name=\"Whole\" references=\"A\" relative-to=\"id:10\"/>"
                              "<offset name=\"Ahead\" references=\"A\" relative-to=\"id:21\"/></structure>"
                              "<structure name=\"C\" id=\"20\"><number name=\"Later\" id=\"21\"/></structure>"
                              "<structure name=\"B\" id=\"30\"><number name=\"Inherited\" id=\"31\"/></structure>"));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(file.path(), log), 0u) << log.All();
    HSTRUCTURE hD = grammar.Structure("D");
    // Looks up an offset of D by its name and returns the element it is relative to, or null when
    // the reference was not resolved. A fresh null for each call keeps the answers apart.
    auto relativeTo = [&](const char *pszName) {
        HSTRUCTUREELEMENT hRelative = nullptr;
        StructureElementOffsetQueryRelativeToElement(Element(hD, pszName), &hRelative);
        return hRelative;
    };
    EXPECT_EQ(relativeTo("Back"), Element(grammar.Structure("A"), "Before"));
    EXPECT_EQ(relativeTo("Self"), Element(hD, "Own"));
    HSTRUCTUREELEMENT hWhole = nullptr;
    // A key on a structure leads to the element through which the structure is referred to. D's
    // own key can already be used inside D, as its start tag comes before the offset.
    StructureQueryReferencingElement(hD, &hWhole);
    EXPECT_NE(hWhole, nullptr);
    EXPECT_EQ(relativeTo("Whole"), hWhole);
    EXPECT_EQ(relativeTo("Ahead"), nullptr) << "C comes after D in the file";
    EXPECT_NE(log.Find("No element with unique ID '21' found"), nullptr) << log.All();
    EXPECT_EQ(log.messages.size(), 1u) << log.All();
}

// ---- Element handlers ----------------------------------------------------------------------

TEST(GrammarReader, OutcomesOfBrokenElements)
{
    // Groups the outcomes: codes that end the read, misplaced elements that give
    // RC_GRAMMAR_STRUCTURE, and oddities that are passed over with 0. A null message or trace
    // means that none is checked in that row, not that none may appear.
    struct Case {
        const char *pszFile;
        RC expected;
        const char *pszMessage; // logged, or NULL
        const char *pszTrace;   // traced, or NULL
    } cases[] = {
        {"invalid/number-without-name.grammar", RC_XML_READ, nullptr, "Error getting name for number"},
        {"invalid/value-on-custom.grammar", RC_NOT_IMPLEMENTED, nullptr, "Not implemented for value type '0'"},
        {"invalid/fixedvalue-in-scriptelement.grammar", RC_NOT_IMPLEMENTED, nullptr, "Not implemented for value type"},
        {"invalid/element-outside-structure.grammar", RC_GRAMMAR_STRUCTURE,
         "Error parsing grammar: structure stack is empty", nullptr},
        {"invalid/element-inside-element.grammar", RC_GRAMMAR_STRUCTURE,
         "Error parsing grammar: element 'grammarref' inside element 'number'", nullptr},
        {"invalid/mask-outside-number.grammar", RC_GRAMMAR_STRUCTURE,
         "Error parsing grammar: mask outside a number element", nullptr},
        {"invalid/fixedvalue-without-value.grammar", 0, "Missing attribute 'value' for element 'fixedvalue'",
         nullptr},
        {"invalid/stray-text.grammar", 0, nullptr, nullptr},
        {"invalid/unknown-element.grammar", 0, nullptr, "Element 'integer' start not processed"},
        {"invalid/duplicate-key.grammar", 0, nullptr, nullptr},
        {"invalid/duplicate-element-name.grammar", 0, nullptr, nullptr},
        {"invalid/bad-enumeration.grammar", 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Cleared for each row, because several rows look for texts that start the same way.
        Traces::Clear();
        GrammarHolder grammar;
        RecordingLog log;
        EXPECT_EQ(grammar.Read(Fixture(c.pszFile), log), c.expected) << c.pszFile << "\n" << log.All();
        if (c.pszMessage != nullptr) {
            const RecordingLog::Message *p = log.Find(c.pszMessage);
            ASSERT_NE(p, nullptr) << c.pszFile << "\n" << log.All();
            EXPECT_GT(p->pos.line, 0);
        }
        if (c.pszTrace != nullptr) {
            EXPECT_TRUE(Traces::Contains(c.pszTrace)) << c.pszFile;
        }
    }
    // What the good cases read.
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(Fixture("invalid/fixedvalue-without-value.grammar")), 0u);
    HSTRUCTUREELEMENT hValue = Element(grammar.Structure("Main"), "Value");
    // The fixed value without a value attribute is left out, and the one named "one" is kept. A
    // missing value costs the entry but neither the element nor the read.
    ASSERT_EQ(FixedValueCount(hValue), 1);
    EXPECT_EQ(ValueName(FixedValue(hValue, 0)), "one");
    GrammarHolder unknown;
    ASSERT_EQ(unknown.Read(Fixture("invalid/unknown-element.grammar")), 0u);
    // An unknown tag is passed over with a trace, and what the reader does know is still read into
    // the structure.
    EXPECT_NE(Element(unknown.Structure("Main"), "Inner"), nullptr);
    GrammarHolder duplicate;
    ASSERT_EQ(duplicate.Read(Fixture("invalid/duplicate-element-name.grammar")), 0u);
    // The second element of the same name is renamed with a "-1" at the end, so that both can be
    // found by name.
    EXPECT_NE(Element(duplicate.Structure("Main"), "Value-1"), nullptr);
}

// An element (or a structure) opened inside an element would take the
// outer element's place, and the outer one would never join its structure
// while references to its key still resolved.  The read stops at the inner
// tag's line instead, wherever inside the element it stands.
TEST(GrammarReader, ElementInsideAnElementStopsTheReadAtItsLine)
{
    // Each row opens an element inside another kind of element, with the newlines placed so that
    // only the inner tag is on the expected line. A message that gave the line of the outer tag
    // would fail.
    struct Case {
        const char *pszInside; // the lines of structure S's body
        int line;              // of the inner tag, in the document
        const char *pszMessage;
    } cases[] = {
        {"<number name=\"Tag\" id=\"26\" length=\"1\"><fixedvalues>\n<grammarref name=\"g\"/>\n</fixedvalues></number>",
         6, "Error parsing grammar: element 'grammarref' inside element 'number'"},
        {"<binary name=\"B\" length=\"1\">\n<number name=\"N\" length=\"1\"/></binary>", 6,
         "Error parsing grammar: element 'number' inside element 'binary'"},
        {"<number name=\"N\" length=\"1\"><mask name=\"M\" value=\"1\">\n\n<string name=\"S\"/></mask></number>", 7,
         "Error parsing grammar: element 'string' inside element 'number'"},
        {"<string name=\"S\">\n<structure name=\"Inner\"><number name=\"N\"/></structure></string>", 6,
         "Error parsing grammar: element 'structure' inside element 'string'"},
        {"<structref name=\"R\" structure=\"T\">\n<offset name=\"O\"/></structref>", 6,
         "Error parsing grammar: element 'offset' inside element 'structref'"},
        {"<custom name=\"C\"><description>d</description>\n<scriptelement name=\"E\"/></custom>", 6,
         "Error parsing grammar: element 'scriptelement' inside element 'custom'"},
        {"<scriptelement name=\"E\">\n<custom name=\"C\"/></scriptelement>", 6,
         "Error parsing grammar: element 'custom' inside element 'scriptelement'"},
        {"<offset name=\"O\">\n<binary name=\"B\"/></offset>", 6,
         "Error parsing grammar: element 'binary' inside element 'offset'"},
        {"<grammarref name=\"G\">\n<structref name=\"R\" structure=\"T\"/></grammarref>", 6,
         "Error parsing grammar: element 'structref' inside element 'grammarref'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszInside);
        TempGrammar file(Document(std::string("<structure name=\"S\" id=\"1\">\n") + c.pszInside +
                                  "</structure><structure name=\"T\"><number name=\"End\"/></structure>"));
        GrammarHolder grammar;
        RecordingLog log;
        // The read ends with the code for a misplaced element, and not with the one for malformed
        // XML, since each of these documents is well-formed.
        EXPECT_EQ(grammar.Read(file.path(), log), RC_GRAMMAR_STRUCTURE) << log.All();
        const RecordingLog::Message *p = log.Find(c.pszMessage);
        ASSERT_NE(p, nullptr) << log.All();
        EXPECT_EQ(p->pos.line, c.line) << log.All();
    }
    // Elements side by side, with masks, fixed values, descriptions and
    // scripts inside them, still read.
    TempGrammar good(Document("<structure name=\"S\"><number name=\"A\" length=\"1\"><mask name=\"M\" value=\"1\">"
                              "<fixedvalue value=\"1\"/></mask><fixedvalues><fixedvalue value=\"2\"/></fixedvalues>"
                              "<description>a</description></number><binary name=\"B\" length=\"1\"/>"
                              "<structure name=\"Inner\"><string name=\"C\" length=\"1\"/></structure></structure>"));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(good.path(), log), 0u) << log.All();
    // Counts the number, the binary and the nested structure. Masks, fixed values and the
    // description belong to the number and add nothing.
    EXPECT_EQ(ElementCount(grammar.Structure("S")), 3);
}

TEST(GrammarReader, NamelessElementsThatMayBeLeftOutAreSkippedWithWhatTheyHold)
{
    // The nameless elements hold fixed values, a script and descriptions. All of it has to go with
    // them: without the element to attach to, a description could end up at the structure or at
    // the next element.
    TempGrammar file(Document("<structure name=\"S\"><binary length=\"1\"><fixedvalues><fixedvalue value=\"00\"/>"
                              "</fixedvalues><script name=\"x\"><source language=\"Lua\">x</source></script>"
                              "<description>gone</description></binary><custom/><structref structure=\"S\">"
                              "<description>gone too</description></structref><number name=\"Kept\"/></structure>"));
    GrammarHolder grammar;
    RecordingLog log;
    Traces::Clear();
    ASSERT_EQ(grammar.Read(file.path(), log), 0u) << log.All();
    HSTRUCTURE h = grammar.Structure("S");
    // Only the number is left. A number without a name, in contrast, ends the read with
    // RC_XML_READ, as other tests here show.
    ASSERT_EQ(ElementCount(h), 1);
    EXPECT_EQ(ElementName(Element(h, "Kept")), "Kept");
    EXPECT_TRUE(Traces::Contains("Missing name attribute for binary element"));
    EXPECT_TRUE(Traces::Contains("Missing name attribute for custom element"));
    EXPECT_TRUE(Traces::Contains("Missing name attribute for structref element"));
}

TEST(GrammarReader, CommentsDescriptionsAndScriptsOfTheReaderFormsFixture)
{
    GrammarHolder grammar;
    RecordingLog log;
    // The traces looked for below must come from this read.
    Traces::Clear();
    ASSERT_EQ(grammar.Read(Fixture("synthetic/reader-forms.grammar"), log), 0u) << log.All();
    HSTRUCTURE hMain = grammar.Structure("Main");
    ASSERT_NE(hMain, nullptr);
    HSTRING hText = nullptr;
    StructureQueryComment(hMain, &hText);
    EXPECT_EQ(Text(hText), " comment of Main ") << "the last of two comments";
    // Cleared because the next query is expected to give null, and the comment's handle from the
    // query above would otherwise hide a query that writes nothing.
    hText = nullptr;
    GrammarQueryDescription(grammar, &hText);
    EXPECT_EQ(hText, nullptr) << "a CDATA description is not taken";
    EXPECT_TRUE(Traces::Contains("Unprocessed parsing event: '4'"));
    StructureQueryDescription(hMain, &hText);
    EXPECT_EQ(Text(hText), "Description after the elements.");

    HSTRUCTUREELEMENT hKind = Element(hMain, "Kind");
    // A description broken up by another element is not joined together: the piece read last
    // replaces what came before it, including its leading blank.
    EXPECT_EQ(Description(hKind), " after the mask; only this piece counts.");
    ASSERT_EQ(FixedValueCount(hKind), 1);
    EXPECT_EQ(Unsigned(FixedValue(hKind, 0)), 1u);
    HMASK hLow = nullptr;
    ASSERT_EQ(StructureElementNumberQueryMaskByIndex(hKind, 0, &hLow), 0u);
    int cMaskValues = 0;
    MaskQueryFixedValueCount(hLow, &cMaskValues);
    EXPECT_EQ(cMaskValues, 1) << "a fixed value under a mask inside fixedvalues is the mask's";
    hText = nullptr;
    MaskQueryDescription(hLow, &hText);
    EXPECT_EQ(Text(hText), "Description after the fixed values.");
    EXPECT_EQ(Bytes(FixedValue(Element(hMain, "Marker"), 0)), "CAFE");
    HSTRUCTUREELEMENT hTail = Element(hMain, "Tail");
    ASSERT_EQ(FixedValueCount(hTail), 2);
    // The second value is looked at, so both the order of the fixed values and the hex form have
    // to be right.
    EXPECT_EQ(Unsigned(FixedValue(hTail, 1)), 0x20u);
    HSTRUCTURE hReferenced = nullptr;
    StructureElementOffsetQueryReferencedStructure(hTail, &hReferenced);
    EXPECT_EQ(hReferenced, grammar.Structure("Tail")) << "an offset refers to the structure named like it";

    // Nameless binary, custom and structref are left out.
    EXPECT_EQ(ElementCount(hMain), 10);

    // Scripts: text directly inside the element, language only on script,
    // an empty script element (and the rest of the file is still read).
    HSCRIPT hInline = ScriptByName(grammar, "Inline source");
    ASSERT_NE(hInline, nullptr);
    EXPECT_EQ(ScriptSource(hInline), "return 1");
    UNIQUE_ID id = 0;
    ScriptQueryUniqueID(hInline, &id);
    EXPECT_EQ(id, 1);
    // Starts as Lua, a value that is not expected, so the query has to write the unknown language
    // itself.
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_LUA;
    ScriptQueryLanguage(ScriptByName(grammar, "Language on script only"), &language);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_UNKNOWN);
    HSCRIPT hEmpty = ScriptByName(grammar, "Empty script");
    ASSERT_NE(hEmpty, nullptr);
    hText = nullptr;
    ScriptQuerySource(hEmpty, &hText);
    EXPECT_EQ(hText, nullptr);

    HSTRUCTUREELEMENT hDecoded = Element(hMain, "Decoded");
    HSCRIPT hScript = nullptr;
    // A custom element can have two scripts: the one its script attribute refers to, asked for
    // here, and one attached by a script element inside it, asked for below with the general
    // query. Mixing up the two queries gives the wrong script and no error.
    StructureElementCustomQueryScript(hDecoded, &hScript);
    EXPECT_EQ(hScript, hInline) << "script=\"id:1\" is the script with that id";
    INT64 length = 0;
    StructureElementQueryLength(hDecoded, &length, nullptr, nullptr);
    EXPECT_EQ(length, 3);
    // What the writer writes of custom elements and structure references
    // (descriptions, attached scripts) is read back.
    EXPECT_EQ(Description(hDecoded), "Dropped by the reader.");
    hScript = nullptr;
    StructureElementQueryScript(hDecoded, &hScript);
    EXPECT_EQ(ScriptName(hScript), "Dropped");
    HSTRUCTUREELEMENT hDescribed = Element(hMain, "Described part");
    EXPECT_EQ(Description(hDescribed), "Dropped by the reader.");
    hScript = nullptr;
    StructureElementQueryScript(hDescribed, &hScript);
    EXPECT_EQ(ScriptName(hScript), "No element to attach to");
    // Cleared before the query, since null is the expected answer for the next element.
    hScript = nullptr;
    StructureElementQueryScript(Element(hMain, "Nested"), &hScript);
    EXPECT_EQ(hScript, nullptr) << "a script inside a grammar reference is dropped";
    // A script element's first script is its own, the second the attached.
    HSTRUCTUREELEMENT hTwice = Element(hMain, "Twice");
    hScript = nullptr;
    StructureElementScriptQueryScript(hTwice, &hScript);
    EXPECT_EQ(ScriptName(hScript), "First");
    hScript = nullptr;
    StructureElementQueryScript(hTwice, &hScript);
    EXPECT_EQ(ScriptName(hScript), "Second");
    EXPECT_EQ(Description(Element(hMain, "Empty description")), "<null>");
    EXPECT_TRUE(Traces::Contains("No description found in element text"));

    // The building block named by name before its definition.
    HSTRUCTURE hBlock = nullptr;
    StructureQueryBuildingBlock(hMain, &hBlock);
    EXPECT_EQ(hBlock, grammar.Structure("Base part"));
    // A structure that comes before its base is read once the base is
    // complete: its element overrides the base's one (whose fixed values
    // it empties).
    HSTRUCTUREELEMENT hValue = Element(grammar.Structure("Part"), "Value");
    EXPECT_EQ(Base(grammar.Structure("Part")), grammar.Structure("Base part"));
    // Parent and override are separate elements, each in its own structure. The count below is of
    // the override's own values, which are empty though the base's element has some.
    EXPECT_EQ(Parent(hValue), Element(grammar.Structure("Base part"), "Value"));
    EXPECT_EQ(FixedValueCount(hValue), 0);
}

TEST(GrammarReader, ScriptLanguageOnSourceWins)
{
    // When there is a source element, its language alone counts, even if it is missing: the first
    // row says Python on the script and still gives unknown. Only a script with its text directly
    // inside takes the language from its own tag. A type that is missing or not known gives the
    // generic one. An empty source is no source, but one of two blanks is kept.
    struct Case {
        const char *pszScript;
        SCRIPT_LANGUAGE language;
        SCRIPT_TYPE type;
        const char *pszSource;
    } cases[] = {
        {"<script name=\"a\" language=\"Python\"><source>x</source></script>", SCRIPT_LANGUAGE_UNKNOWN,
         SCRIPT_TYPE_GENERIC, "x"},
        {"<script name=\"a\" type=\"File\"><source language=\"Python\">x</source></script>", SCRIPT_LANGUAGE_PYTHON,
         SCRIPT_TYPE_FILE, "x"},
        {"<script name=\"a\" type=\"Nonsense\" language=\"Ruby\">y</script>", SCRIPT_LANGUAGE_RUBY,
         SCRIPT_TYPE_GENERIC, "y"},
        {"<script name=\"a\" type=\"Grammar\"><description>d</description><source language=\"Lua\"></source>"
         "</script>",
         SCRIPT_LANGUAGE_LUA, SCRIPT_TYPE_GRAMMAR, "<null>"},
        {"<script name=\"a\" type=\"DataType\"><source language=\"Lua\"/></script>", SCRIPT_LANGUAGE_LUA,
         SCRIPT_TYPE_DATA_TYPE, "<null>"},
        {"<script name=\"a\"><source language=\"Lua\">  </source></script>", SCRIPT_LANGUAGE_LUA,
         SCRIPT_TYPE_GENERIC, "  "},
    };
    for (const Case &c : cases) {
        TempGrammar file(Document(std::string("<scripts>") + c.pszScript + "</scripts>"));
        GrammarHolder grammar;
        ASSERT_EQ(grammar.Read(file.path()), 0u) << c.pszScript;
        HSCRIPT h = ScriptByName(grammar, "a");
        ASSERT_NE(h, nullptr) << c.pszScript;
        SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
        // SCRIPT_TYPE_NONE is not expected in any row, so the type has to come from the script.
        SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
        ScriptQueryLanguage(h, &language);
        ScriptQueryType(h, &type);
        EXPECT_EQ(language, c.language) << c.pszScript;
        EXPECT_EQ(type, c.type) << c.pszScript;
        EXPECT_EQ(ScriptSource(h), c.pszSource) << c.pszScript;
    }
}

TEST(GrammarReader, CommentBelongsToTheNextStructureOrElement)
{
    // The reader holds one comment at a time. "first" is replaced by "second" before the structure
    // takes it. The comment inside N's fixed values comes too late for N, whose tag has already
    // been read, so it waits and goes to M.
    TempGrammar file(Document("<!-- first --><!-- second --><structure name=\"S\"><!-- of N -->"
                              "<number name=\"N\"><fixedvalues><!-- inside --></fixedvalues></number>"
                              "<number name=\"M\"/></structure>"));
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(file.path()), 0u);
    HSTRUCTURE h = grammar.Structure("S");
    // The handle is not cleared between the three queries. Each expects another text, so an answer
    // left over from the query before would fail.
    HSTRING hComment = nullptr;
    StructureQueryComment(h, &hComment);
    EXPECT_EQ(Text(hComment), " second ");
    StructureElementQueryComment(Element(h, "N"), &hComment);
    EXPECT_EQ(Text(hComment), " of N ");
    StructureElementQueryComment(Element(h, "M"), &hComment);
    EXPECT_EQ(Text(hComment), " inside ");
}

// ---- Derived structures --------------------------------------------------------------------

TEST(GrammarReader, DerivedStructuresTakeTheirBaseElements)
{
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(Fixture("synthetic/derived.grammar"), log), 0u) << log.All();
    HSTRUCTURE hRecord = grammar.Structure("Record"), hTyped = grammar.Structure("Typed record");
    HSTRUCTURE hLeaf = grammar.Structure("Leaf record"), hCopy = grammar.Structure("Copy");
    ASSERT_NE(hRecord, nullptr);
    // A base is the structure named in the file, one step up: "Leaf record" derives from "Typed
    // record" and only through it from "Record". Elements follow the same steps, as the next two
    // lines check.
    EXPECT_EQ(Base(hTyped), hRecord);
    EXPECT_EQ(Base(hLeaf), hTyped);
    EXPECT_EQ(Parent(Element(hTyped, "Tag")), Element(hRecord, "Tag"));
    EXPECT_EQ(Parent(Element(hLeaf, "Tag")), Element(hTyped, "Tag"));
    // Every base element is there, in the base's order, each with its parent.
    ASSERT_EQ(ElementCount(hCopy), ElementCount(hRecord));
    for (int i = 0; i < ElementCount(hRecord); ++i) {
        HSTRUCTUREELEMENT hOwn = nullptr, hBase = nullptr;
        StructureQueryElementByIndex(hCopy, i, &hOwn);
        StructureQueryElementByIndex(hRecord, i, &hBase);
        EXPECT_EQ(Parent(hOwn), hBase) << i;
    }
    // New elements come after the inherited ones.
    HSTRUCTUREELEMENT hLast = nullptr;
    StructureQueryElementByIndex(hLeaf, ElementCount(hLeaf) - 1, &hLast);
    EXPECT_EQ(ElementName(hLast), "Checksum");
    // A nested structure of the base's name derives from the base's one.
    EXPECT_EQ(Base(Nested(hTyped, "Body")), Nested(hRecord, "Body"));
    // Floating variants join their base's floating structures.
    int cFloating = 0;
    HSTRUCTURE const *pFloating = nullptr;
    StructureQueryFloatingStructures(grammar.Structure("Record"), &cFloating, &pFloating);
    bool bShort = false;
    // Only membership is checked and not the position, as the base may have other floating
    // structures besides this one.
    for (int i = 0; i < cFloating; ++i)
        bShort = bShort || pFloating[i] == grammar.Structure("Short record");
    EXPECT_TRUE(bShort);
}

TEST(GrammarReader, LoopsAreLoggedAndDropped)
{
    // Covers four ways to a loop: two structures that extend each other, one that extends itself,
    // building blocks that consist of each other, and a structure that extends one nested in it.
    // None of them fails the read.
    struct Case {
        const char *pszBody;
        const char *pszMessage;
    } cases[] = {
        {"<structure name=\"A\" extends=\"B\"><number name=\"V\"/></structure>"
         "<structure name=\"B\" extends=\"A\"><number name=\"V\" mustmatch=\"yes\"/></structure>",
         "Grammar inconsistency: Base structure 'A' of 'B' dropped, it would close a loop"},
        {"<structure name=\"A\" id=\"1\" extends=\"id:1\"><number name=\"V\"/></structure>",
         "Structure defined as its own parent: 'A'"},
        {"<structure name=\"A\" consists-of=\"B\"><number name=\"V\"/></structure>"
         "<structure name=\"B\" consists-of=\"A\"><number name=\"W\"/></structure>",
         "Grammar inconsistency: Building block 'A' of 'B' dropped, it would close a loop"},
        {"<structure name=\"A\" extends=\"id:2\"><structure name=\"B\" id=\"2\"><number name=\"V\"/></structure>"
         "</structure>",
         "it would close a loop"},
    };
    for (const Case &c : cases) {
        TempGrammar file(Document(c.pszBody));
        GrammarHolder grammar;
        RecordingLog log;
        ASSERT_EQ(grammar.Read(file.path(), log), 0u) << c.pszBody << "\n" << log.All();
        // Looks for a fragment, which lets the last row name only the end of the message and leave
        // open which link was dropped.
        EXPECT_TRUE(log.Mentions(c.pszMessage)) << c.pszBody << "\n" << log.All();
        // The grammar stays usable: it can be written.
        HGIO hGio = nullptr;
        GioCreateMem(&hGio);
        GioOpen(hGio, GIO_WRITE, nullptr);
        EXPECT_EQ(GrammarWrite(grammar, nullptr, hGio, TRUE), 0u) << c.pszBody;
        GioDestroy(hGio);
    }
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(Fixture("invalid/extends-loop.grammar"), log), 0u);
    HSTRUCTURE hA = grammar.Structure("A"), hB = grammar.Structure("B");
    // A comes first and keeps its base. The link from B back to A would have closed the loop and
    // is the one given up, so the order in the file decides which of the two survives.
    EXPECT_EQ(Base(hA), hB);
    EXPECT_EQ(Base(hB), nullptr);
    // The link that stays is a whole one: A's element overrides B's.
    EXPECT_EQ(Parent(Element(hA, "Value")), Element(hB, "Value"));
}

// The document GrammarWrite gives.
std::string WrittenDocument(HGRAMMAR hGrammar, BOOL byId)
{
    // The holder owns the Gio, which is why there is no GioDestroy in this function. It is
    // released on return, after the text has been copied.
    vxtest::Held<HGIO> hGio;
    EXPECT_EQ(GioCreateMem(hGio.out()), 0u);
    EXPECT_EQ(GioOpen(hGio, GIO_READ | GIO_WRITE | GIO_TRUNCATE, nullptr), 0u);
    EXPECT_EQ(GrammarWrite(hGrammar, nullptr, hGio, byId), 0u);
    BYTEBUFFER *pBuffer = nullptr;
    GioQueryMemBufferRef(hGio, &pBuffer);
    // Copies the bytes out before the Gio and its buffer go away. The length is given explicitly,
    // because the buffer is not a string with a terminating zero.
    std::string text(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
    return text;
}

// Written by key, read back and written again: the same bytes.
void ExpectRoundTrip(HGRAMMAR hGrammar, const std::string &what)
{
    // The first output is the reference, not the file that the grammar came from: the writer may
    // lay things out differently from the source, but from then on nothing may change.
    const std::string first = WrittenDocument(hGrammar, TRUE);
    TempGrammar file(first);
    GrammarHolder again;
    RecordingLog log;
    // A failed ASSERT leaves only this function and not the test that called it, so the caller
    // goes on with its next check.
    ASSERT_EQ(again.Read(file.path(), log), 0u) << what << "\n" << first << log.All();
    EXPECT_EQ(WrittenDocument(again, TRUE), first) << what;
}

// A nameless structure nested in a derived one shows the name of the base
// it extends, and is written under that name: it takes its place by that
// name when it is read.  Named like no element of the base, it is a new
// element, after all inherited ones; named like one, it overrides it.
TEST(GrammarReader, ANamelessNestedStructureInADerivedOneComesAfterEveryInheritedElement)
{
    // The nameless structure in "Typed" extends key 1 and so shows the name "Record", which no
    // element of the base has. It is followed by a "Body" and a "Name", which exist in the base
    // too, to show what happens to elements after a new one.
    TempGrammar file(Document("<structure name=\"Record\" id=\"1\"><number name=\"Size\" length=\"1\"/>"
                              "<structure name=\"Body\" id=\"2\"><binary name=\"Bytes\" length=\"0\"/></structure>"
                              "<string name=\"Name\" type=\"zero-terminated\"/></structure>"
                              "<structure name=\"Typed\" extends=\"id:1\"><number name=\"Size\" length=\"2\"/>"
                              "<structure extends=\"id:1\"><number name=\"Size\" length=\"4\"/></structure>"
                              "<structure name=\"Body\"><binary name=\"Bytes\" length=\"2\"/></structure>"
                              "<string name=\"Name\" type=\"pascal\"/></structure>"));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(file.path(), log), 0u) << log.All();
    HSTRUCTURE hRecord = grammar.Structure("Record"), hTyped = grammar.Structure("Typed");
    ASSERT_NE(hTyped, nullptr);
    // "Size" still overrides the base's element. Then "Record" opens the new elements, behind the
    // inherited "Size", "Body" and "Name". The file's "Body" and "Name" follow it, so they no
    // longer take the inherited places and are renamed with "-1".
    EXPECT_EQ(ElementNames(hTyped), (std::vector<std::string>{"Size", "Body", "Name", "Record", "Body-1", "Name-1"}));
    EXPECT_EQ(Parent(Element(hTyped, "Size")), Element(hRecord, "Size"));
    EXPECT_EQ(Parent(Element(hTyped, "Name")), Element(hRecord, "Name"));
    EXPECT_EQ(Parent(Element(hTyped, "Name-1")), nullptr);
    // A renamed nested structure still derives from the base's structure of that name, though its
    // element is new and stands at another place.
    EXPECT_EQ(Base(Nested(hTyped, "Body-1")), Nested(hRecord, "Body"));
    ExpectRoundTrip(grammar, "a nameless nested structure");

    // The nameless structure extends key 2 here and so shows the name "Body", which is an element
    // of the base. It takes that place, and the "Name" after it can still override the inherited
    // one.
    TempGrammar overriding(Document("<structure name=\"Record\" id=\"1\"><number name=\"Size\" length=\"1\"/>"
                                    "<structure name=\"Body\" id=\"2\"><binary name=\"Bytes\" length=\"0\"/>"
                                    "</structure><string name=\"Name\" type=\"zero-terminated\"/></structure>"
                                    "<structure name=\"Typed\" extends=\"id:1\"><structure extends=\"id:2\">"
                                    "<binary name=\"Bytes\" length=\"2\"/></structure>"
                                    "<string name=\"Name\" type=\"pascal\"/></structure>"));
    GrammarHolder second;
    ASSERT_EQ(second.Read(overriding.path(), log), 0u) << log.All();
    hRecord = second.Structure("Record");
    hTyped = second.Structure("Typed");
    EXPECT_EQ(ElementNames(hTyped), (std::vector<std::string>{"Size", "Body", "Name"}));
    EXPECT_EQ(Parent(Element(hTyped, "Body")), Element(hRecord, "Body"));
    EXPECT_EQ(Parent(Element(hTyped, "Name")), Element(hRecord, "Name"));
    ExpectRoundTrip(second, "a nameless nested structure that extends the base's");
}

// A nameless structure nested in a derived one that shows no name yet when
// it is read (the base it extends is defined further on) cannot take a
// place by name: it is a new element, after all inherited ones, and so are
// the elements after it.  Read back under the name it shows by then, it is
// a new element again, and every element is written as before (the
// reference after it was a new one, then an override equal to the base's
// and left out).  One that extends a structure named like an element of
// another kind in the enclosing structure's base takes that element's
// place and keeps its base.
TEST(GrammarReader, ANamelessNestedStructureThatShowsNoNameYetIsANewElement)
{
    // The base used by both documents below: a number A, a nested structure N and a reference T,
    // one of each kind, so that a name can match an element of the same kind or of another.
    const std::string base = "<structure name=\"B\" id=\"1\"><number name=\"A\" id=\"2\" length=\"1\"/>"
                             "<structure name=\"N\" id=\"3\"><number name=\"X\" id=\"4\" length=\"1\"/>"
                             "</structure><structref name=\"T\" id=\"5\" structure=\"id:3\"/></structure>";
    // The nameless structure extends key 13, which is defined later inside the same D. When its
    // place has to be settled, it has no name to show.
    TempGrammar file(Document(base + "<structure name=\"D\" id=\"10\" extends=\"id:1\">"
                                     "<structure extends=\"id:13\"/><structref name=\"T\" id=\"11\" structure=\"id:3\"/>"
                                     "<structure name=\"P\" id=\"12\"><structure name=\"N\" id=\"13\">"
                                     "<number name=\"Y\" id=\"14\" length=\"1\"/></structure></structure></structure>"));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(file.path(), log), 0u) << log.All();
    HSTRUCTURE hB = grammar.Structure("B"), hD = grammar.Structure("D");
    ASSERT_NE(hD, nullptr);
    // First come the inherited A, N and T. The nameless structure follows as a new element and
    // shows "N" only once key 13 has been read, which gives "N-1"; the T after it becomes "T-1".
    EXPECT_EQ(ElementNames(hD), (std::vector<std::string>{"A", "N", "T", "N-1", "T-1", "P"}));
    EXPECT_EQ(Parent(Element(hD, "T")), Element(hB, "T"));
    EXPECT_EQ(Parent(Element(hD, "N-1")), nullptr);
    EXPECT_EQ(Parent(Element(hD, "T-1")), nullptr);
    EXPECT_EQ(Base(Nested(hD, "N-1")), Nested(Nested(hD, "P"), "N"));
    ExpectRoundTrip(grammar, "a nameless nested structure whose base comes later");

    // Key 20 is a top-level structure named "A", like the number in the base. The nameless
    // structure is matched by that name although the kinds differ.
    TempGrammar other(Document(base + "<structure name=\"D\" id=\"10\" extends=\"id:1\">"
                                      "<structure extends=\"id:20\"/><structref name=\"T\" id=\"11\" structure=\"id:20\"/>"
                                      "</structure><structure name=\"A\" id=\"20\"><number name=\"Z\" id=\"21\" "
                                      "length=\"1\"/></structure>"));
    GrammarHolder second;
    ASSERT_EQ(second.Read(other.path(), log), 0u) << log.All();
    hB = second.Structure("B");
    hD = second.Structure("D");
    ASSERT_NE(hD, nullptr);
    // Three elements and no renamed ones: the nameless structure has taken A's place, so the T
    // after it could still override the base's T.
    EXPECT_EQ(ElementNames(hD), (std::vector<std::string>{"A", "N", "T"}));
    EXPECT_EQ(Parent(Element(hD, "A")), Element(hB, "A"));
    EXPECT_EQ(Base(Nested(hD, "A")), second.Structure("A"));
    EXPECT_EQ(Parent(Element(hD, "T")), Element(hB, "T"));
    ExpectRoundTrip(second, "a nameless nested structure named like a number of the base");
}

// A derived structure's copy of a nameless nested structure of its base is
// written as a nameless structure extending the base's; read back, it is
// that copy again, not a new element after fresh copies of the base's.
TEST(GrammarReader, ANamelessNestedStructureExtendingTheBasesNamelessOneIsItsCopy)
{
    // Three structures nested in one another, with only the outermost named. D adds nothing of its
    // own, so all it holds is copied from the base.
    TempGrammar file(Document("<structure name=\"B\" id=\"1\"><structure id=\"2\"><structure id=\"3\"/>"
                              "</structure></structure><structure name=\"D\" id=\"10\" extends=\"id:1\"/>"));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(file.path(), log), 0u) << log.All();
    HSTRUCTURE hD = grammar.Structure("D");
    ASSERT_NE(hD, nullptr);
    // One element, the copy of the nested structure. After the round trip a second one would show
    // that the copy had been read as something new.
    EXPECT_EQ(ElementCount(hD), 1);
    ExpectRoundTrip(grammar, "a derived structure's copy of a nameless nested structure");
}

TEST(GrammarReader, StructuresBeforeTheirBaseAreReadLikeStructuresAfterIt)
{
    // Each document next to the same structures with every base first: both
    // must give the same grammar (compared as written by name, which holds
    // no keys that depend on the order things were made in).
    struct Case {
        // The two texts of a row hold the same structures in a different order. A change to one
        // needs the same change in the other, or the comparison fails for a reason that has
        // nothing to do with the reader.
        const char *pszBaseLater;
        const char *pszBaseFirst;
    } cases[] = {
        {"<structure name=\"A\" extends=\"B\"><number name=\"Value\" length=\"1\"/></structure>"
         "<structure name=\"B\"><number name=\"Value\" mustmatch=\"yes\"/><number name=\"Other\" length=\"4\"/>"
         "</structure>",
         "<structure name=\"B\"><number name=\"Value\" mustmatch=\"yes\"/><number name=\"Other\" length=\"4\"/>"
         "</structure><structure name=\"A\" extends=\"B\"><number name=\"Value\" length=\"1\"/></structure>"},
        // By key, and a chain written back to front.
        {"<structure name=\"C\" extends=\"id:2\"><binary name=\"Tail\" length=\"2\"/></structure>"
         "<structure name=\"B\" id=\"2\" extends=\"id:1\"><number name=\"Value\" length=\"2\"/></structure>"
         "<structure name=\"A\" id=\"1\"><number name=\"Value\"/><number name=\"Size\"/></structure>",
         "<structure name=\"A\" id=\"1\"><number name=\"Value\"/><number name=\"Size\"/></structure>"
         "<structure name=\"B\" id=\"2\" extends=\"id:1\"><number name=\"Value\" length=\"2\"/></structure>"
         "<structure name=\"C\" extends=\"id:2\"><binary name=\"Tail\" length=\"2\"/></structure>"},
        // A nested structure whose base comes later.
        {"<structure name=\"Outer\"><number name=\"Lead\"/><structure name=\"Inner\" extends=\"Base\">"
         "<number name=\"Value\" display=\"hex\"/></structure></structure>"
         "<structure name=\"Base\"><number name=\"Value\" mustmatch=\"yes\"/><string name=\"Text\" "
         "type=\"zero-terminated\"/></structure>",
         "<structure name=\"Base\"><number name=\"Value\" mustmatch=\"yes\"/><string name=\"Text\" "
         "type=\"zero-terminated\"/></structure>"
         "<structure name=\"Outer\"><number name=\"Lead\"/><structure name=\"Inner\" extends=\"Base\">"
         "<number name=\"Value\" display=\"hex\"/></structure></structure>"},
        // Floating variants before and after their base keep their order.
        {"<structure name=\"First\" extends=\"Chunk\" floating=\"yes\"><number name=\"Id\" mustmatch=\"yes\">"
         "<fixedvalues><fixedvalue name=\"one\" value=\"1\"/></fixedvalues></number></structure>"
         "<structure name=\"Chunk\"><number name=\"Id\"/><binary name=\"Data\" length=\"1\"/></structure>"
         "<structure name=\"Second\" extends=\"Chunk\" floating=\"yes\"/>",
         "<structure name=\"Chunk\"><number name=\"Id\"/><binary name=\"Data\" length=\"1\"/></structure>"
         "<structure name=\"First\" extends=\"Chunk\" floating=\"yes\"><number name=\"Id\" mustmatch=\"yes\">"
         "<fixedvalues><fixedvalue name=\"one\" value=\"1\"/></fixedvalues></number></structure>"
         "<structure name=\"Second\" extends=\"Chunk\" floating=\"yes\"/>"},
    };
    for (const Case &c : cases) {
        TempGrammar later(Document(c.pszBaseLater)), first(Document(c.pszBaseFirst));
        GrammarHolder fromLater, fromFirst;
        RecordingLog logLater, logFirst;
        ASSERT_EQ(fromLater.Read(later.path(), logLater), 0u) << c.pszBaseLater << "\n" << logLater.All();
        ASSERT_EQ(fromFirst.Read(first.path(), logFirst), 0u) << c.pszBaseFirst << "\n" << logFirst.All();
        // A base that comes later is no inconsistency, so nothing may be logged: a placeholder
        // that was made in between and not replaced would show up here.
        EXPECT_TRUE(logLater.messages.empty()) << logLater.All();
        EXPECT_EQ(WrittenDocument(fromLater, FALSE), WrittenDocument(fromFirst, FALSE)) << c.pszBaseLater;
        ExpectRoundTrip(fromLater, c.pszBaseLater);
    }
    // The first case in detail: the override and the base's other element.
    TempGrammar file(Document(cases[0].pszBaseLater));
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(file.path()), 0u);
    HSTRUCTURE hA = grammar.Structure("A"), hB = grammar.Structure("B");
    // One element from the file and one taken from the base: A mentions only "Value", and "Other"
    // is added.
    ASSERT_EQ(ElementCount(hA), 2);
    EXPECT_EQ(Parent(Element(hA, "Value")), Element(hB, "Value"));
    EXPECT_EQ(Parent(Element(hA, "Other")), Element(hB, "Other"));
    BOOL bMustMatch = FALSE;
    StructureElementQueryMustMatch(Element(hA, "Value"), &bMustMatch);
    // A's own tag sets only the length. The mustmatch flag is set in B, which is read after A's
    // tag, and must still reach the override.
    EXPECT_TRUE(bMustMatch);
}

TEST(GrammarReader, BasesThatNameNoStructureOfTheFileJoinTheGrammar)
{
    // The two ways of asking give two kinds of name. "id:0" is not a key, as zero does not count
    // as one, so the placeholder is called exactly that. "id:5" is a key, and its placeholder
    // shows "ID: 5". An element with key 5 does not satisfy a reference to a structure.
    struct Case {
        const char *pszBody;
        const char *pszBase;    // the structure that joins the grammar
        const char *pszMessage; // logged for it
    } cases[] = {
        // "id:" without a number is no key: it names a structure.
        {"<structure name=\"A\" extends=\"id:0\"><number name=\"V\"/></structure>", "id:0",
         "Grammar inconsistency: Adding referenced structure 'id:0' to grammar"},
        // The key of an element is no structure's.
        {"<structure name=\"A\" extends=\"id:5\"><number name=\"V\" id=\"5\"/></structure>", "ID: 5",
         "Grammar inconsistency: Adding referenced structure with id '5' to grammar"},
        {"<structure name=\"S\"><number name=\"V\" id=\"5\"/><structref name=\"R\" structure=\"id:5\"/>"
         "</structure>",
         "ID: 5", "Grammar inconsistency: Adding referenced structure with id '5' to grammar"},
    };
    for (const Case &c : cases) {
        TempGrammar file(Document(c.pszBody));
        GrammarHolder grammar;
        RecordingLog log;
        ASSERT_EQ(grammar.Read(file.path(), log), 0u) << c.pszBody << "\n" << log.All();
        // The placeholder is found among the grammar's structures by the name it was given, so
        // references and later lookups reach the same structure.
        EXPECT_NE(grammar.Structure(c.pszBase), nullptr) << c.pszBody;
        EXPECT_NE(log.Find(c.pszMessage), nullptr) << c.pszBody << "\n" << log.All();
        ExpectRoundTrip(grammar, c.pszBody);
    }
}

TEST(GrammarReader, AStructureThatExtendsOneNestedInItLosesTheBaseAndKeepsTheNestedOne)
{
    // Embedding the nested structure would close a loop through the
    // enclosing structure's base: the base link is dropped.  The nested
    // structure stays where the file has it, so that what is written holds
    // every structure it refers to and reads back the same.
    struct Case {
        const char *pszBody;
        const char *pszDerived; // in "A" (or "A" itself), the structure that loses its base
        const char *pszMessage;
    } cases[] = {
        {"<structure name=\"A\" extends=\"id:2\"><number name=\"Tag\" length=\"1\"/>"
         "<structure name=\"B\" id=\"2\"><number name=\"Tag\" length=\"2\"/></structure></structure>",
         "", "Grammar inconsistency: Base structure 'B' of 'A' dropped, it would close a loop"},
        // The base is nested in the nested structure.
        {"<structure name=\"A\" extends=\"id:3\"><structure name=\"B\" id=\"2\">"
         "<structure name=\"C\" id=\"3\"><number name=\"V\"/></structure></structure></structure>",
         "", "Grammar inconsistency: Base structure 'C' of 'A' dropped, it would close a loop"},
        // One level down.
        {"<structure name=\"A\"><structure name=\"B\" extends=\"id:3\"><number name=\"W\"/>"
         "<structure name=\"C\" id=\"3\"><number name=\"V\"/></structure></structure></structure>",
         "B", "Grammar inconsistency: Base structure 'C' of 'B' dropped, it would close a loop"},
        // A nameless nested structure, keyed only.
        {"<structure name=\"A\" extends=\"id:2\"><number name=\"Tag\" length=\"1\"/>"
         "<structure id=\"2\"><number name=\"Tag\" length=\"1\"/></structure></structure>",
         "", "Grammar inconsistency: Base structure '' of 'A' dropped, it would close a loop"},
    };
    for (const Case &c : cases) {
        TempGrammar file(Document(c.pszBody));
        GrammarHolder grammar;
        RecordingLog log;
        ASSERT_EQ(grammar.Read(file.path(), log), 0u) << c.pszBody << "\n" << log.All();
        EXPECT_NE(log.Find(c.pszMessage), nullptr) << c.pszBody << "\n" << log.All();
        // No message may speak of the nested structure: it is the base link that goes, and what
        // the file nests stays where it is.
        EXPECT_FALSE(log.Mentions("Nested structure")) << c.pszBody << "\n" << log.All();
        int cNodes = 0;
        GrammarQueryNodeCount(grammar, &cNodes);
        // One top-level node: a placeholder for the key, or a nested structure moved out of its
        // place, would raise the count.
        EXPECT_EQ(cNodes, 1) << c.pszBody;
        HSTRUCTURE hA = grammar.Structure("A");
        ASSERT_NE(hA, nullptr) << c.pszBody;
        // An empty name in the row stands for A itself; otherwise the structure is looked up one
        // level below A.
        HSTRUCTURE hDerived = *c.pszDerived != '\0' ? Nested(hA, c.pszDerived) : hA;
        ASSERT_NE(hDerived, nullptr) << c.pszBody;
        EXPECT_EQ(Base(hDerived), nullptr) << c.pszBody;
        // The nested structures are all there: the last element of the
        // structure that lost its base is the one that was its base, or
        // holds it.
        HSTRUCTUREELEMENT hLast = nullptr;
        // The index is the count minus one. If the structure had lost all its elements, that would
        // be -1, and the query's code ends the test here.
        ASSERT_EQ(StructureQueryElementByIndex(hDerived, ElementCount(hDerived) - 1, &hLast), 0u) << c.pszBody;
        ELEMENT_TYPE kind = ELEMENT_NONE;
        StructureElementQueryType(hLast, &kind);
        EXPECT_EQ(kind, ELEMENT_STRUCTURE) << c.pszBody;
        ExpectRoundTrip(grammar, c.pszBody);
    }
}

// A structure whose base was read completely before it has that base's
// elements, overrides among them, when the base turns out to extend a
// structure nested in it.  The link dropped is the base's, whose target was
// not read yet when the base was: the structure keeps its base and the
// elements derived from it, and what it overrides keeps what it inherits.
TEST(GrammarReader, ALoopThroughABaseReadBeforeDropsTheLinkIntoTheNestedStructure)
{
    struct Case {
        // In the first row M extends C by key 3, C is nested in B, and B extends M. Following the
        // links from M leads through C and B back to M. B is read when M is already there with its
        // elements, so dropping the link of B would lose its overrides; M's link to C goes
        // instead.
        const char *pszBody;
        const char *pszMiddle; // in "A", the structure that loses its base
        const char *pszMessage;
    } cases[] = {
        {"<structure name=\"A\"><structure name=\"M\" id=\"2\" extends=\"id:3\"><number name=\"Tag\" length=\"2\"/>"
         "<number name=\"Size\" length=\"2\"/></structure>"
         "<structure name=\"B\" extends=\"id:2\"><number name=\"Tag\"><mask name=\"Bit\" value=\"0x1\"/></number>"
         "<structure name=\"C\" id=\"3\"><number name=\"X\" length=\"4\"/></structure></structure></structure>",
         "M", "Grammar inconsistency: Base structure 'C' of 'M' dropped, it would close a loop"},
        // A nameless base shows the name of the nested structure, and keeps
        // it as its own.
        {"<structure name=\"A\"><structure id=\"2\" extends=\"id:3\"><number name=\"Tag\" length=\"2\"/>"
         "<number name=\"Size\" length=\"2\"/></structure>"
         "<structure name=\"B\" extends=\"id:2\"><number name=\"Tag\"><mask name=\"Bit\" value=\"0x1\"/></number>"
         "<structure name=\"C\" id=\"3\"><number name=\"X\" length=\"4\"/></structure></structure></structure>",
         "C", "Grammar inconsistency: Base structure 'C' of 'C' dropped, it would close a loop"},
    };
    for (const Case &c : cases) {
        TempGrammar file(Document(c.pszBody));
        GrammarHolder grammar;
        RecordingLog log;
        ASSERT_EQ(grammar.Read(file.path(), log), 0u) << c.pszBody << "\n" << log.All();
        EXPECT_NE(log.Find(c.pszMessage), nullptr) << c.pszBody << "\n" << log.All();
        // Exactly one message: dropping the one link settles the loop, and no other link or
        // element may be reported along with it.
        EXPECT_EQ(log.messages.size(), 1u) << c.pszBody << "\n" << log.All();
        HSTRUCTURE hA = grammar.Structure("A");
        ASSERT_NE(hA, nullptr) << c.pszBody;
        // In the second row the structure has no name in the file and shows that of its base, so
        // it is looked up as "C". Another "C" is nested in B and is reached through B further
        // down.
        HSTRUCTURE hMiddle = Nested(hA, c.pszMiddle);
        HSTRUCTURE hB = Nested(hA, "B");
        ASSERT_NE(hMiddle, nullptr) << c.pszBody;
        ASSERT_NE(hB, nullptr) << c.pszBody;
        EXPECT_EQ(Base(hMiddle), nullptr) << c.pszBody;
        // Starts as TRUE. After the base is gone there is nothing left to inherit a name from, so
        // the structure must hold the name itself.
        BOOL bInherited = TRUE;
        StructureQueryNameInherited(hMiddle, &bInherited);
        EXPECT_FALSE(bInherited) << c.pszBody;
        EXPECT_EQ(StructureName(hMiddle), c.pszMiddle) << c.pszBody;
        EXPECT_EQ(Base(hB), hMiddle) << c.pszBody;
        // The override keeps the length it inherits and has its own mask.
        HSTRUCTUREELEMENT hTag = Element(hB, "Tag");
        ASSERT_NE(hTag, nullptr) << c.pszBody;
        EXPECT_EQ(Parent(hTag), Element(hMiddle, "Tag")) << c.pszBody;
        INT64 length = 0;
        StructureElementNumberQueryLength(hTag, &length, nullptr, nullptr, nullptr);
        // The length of 2 is given only on the Tag of the structure in the middle. The override in
        // B has no length attribute, so the 2 shows that the link between the two elements is
        // intact.
        EXPECT_EQ(length, 2) << c.pszBody;
        int cMasks = 0;
        StructureElementNumberQueryMaskCount(hTag, &cMasks);
        EXPECT_EQ(cMasks, 1) << c.pszBody;
        EXPECT_EQ(Parent(Element(hB, "Size")), Element(hMiddle, "Size")) << c.pszBody;
        HSTRUCTURE hC = Nested(hB, "C");
        ASSERT_NE(hC, nullptr) << c.pszBody;
        EXPECT_NE(Element(hC, "X"), nullptr) << c.pszBody;
        ExpectRoundTrip(grammar, c.pszBody);
    }
}

TEST(GrammarReader, EachKeyFindsItsOwnDefinitionAndTopLevelNamesStayUnique)
{
    // A second definition of a name under a key of its own: the key finds
    // it (the name still finds the first).
    TempGrammar twice(Document("<structure name=\"Main\" id=\"1\"><number name=\"A\"/></structure>"
                               "<structure name=\"Main\" id=\"2\"><number name=\"B\"/></structure>"
                               "<structure name=\"User\" extends=\"id:2\"/>"));
    GrammarHolder grammar;
    RecordingLog log;
    ASSERT_EQ(grammar.Read(twice.path(), log), 0u) << log.All();
    EXPECT_NE(log.Find("Base structure with name 'Main' defined more than once"), nullptr) << log.All();
    // The key of the second definition is found directly. If the duplicate name had hidden it, the
    // reader would have added a placeholder for key 2 and said so.
    EXPECT_FALSE(log.Mentions("Adding referenced structure")) << log.All();
    // The base has to be the second "Main". It is checked from both sides: it holds the element B,
    // and it is not the structure that the name leads to.
    HSTRUCTURE hBase = Base(grammar.Structure("User"));
    ASSERT_NE(hBase, nullptr);
    EXPECT_NE(Element(hBase, "B"), nullptr);
    EXPECT_NE(hBase, grammar.Structure("Main"));
    ExpectRoundTrip(grammar, "twice");

    // A nameless structure has its base's name; when the base is a
    // placeholder named only at the end of the read, the two must not
    // share it.
    TempGrammar nameless(Document("<structure extends=\"id:9\"><number name=\"V\"/></structure>"));
    GrammarHolder other;
    ASSERT_EQ(other.Read(nameless.path()), 0u);
    // The derived structure has no name and shows that of its base, which becomes "ID: 9" only
    // when the file is finished. The two would then be equal, so the derived one is given "-1"
    // while the placeholder keeps the plain name.
    HSTRUCTURE hPlaceholder = other.Structure("ID: 9"), hDerived = other.Structure("ID: 9-1");
    ASSERT_NE(hPlaceholder, nullptr);
    ASSERT_NE(hDerived, nullptr);
    EXPECT_EQ(Base(hDerived), hPlaceholder);
    EXPECT_NE(Element(hDerived, "V"), nullptr);
    ExpectRoundTrip(other, "nameless");
}

// An undefined entity repeated through entities in an attribute: the Log
// gets the XML library's first thousand reports of it and a note that the
// rest are left out.
TEST(GrammarReader, MessagesOfTheXmlLibraryAreCapped)
{
    // Each entity repeats the one before it ten times: e holds 10 references to the undefined d, f
    // 100, g 1,000 and h 10,000. The attribute therefore gives rise to far more reports than the
    // limit.
    TempGrammar file("<?xml version=\"1.0\"?>\n<!DOCTYPE zelm [\n"
                     "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
                     "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
                     "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
                     "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n]>\n"
                     "<zelm><grammar name=\"&h;\"/></zelm>\n");
    GrammarHolder grammar;
    RecordingLog log;
    EXPECT_EQ(grammar.Read(file.path(), log), RC_XML_READ);
    // A thousand reports of the library and one note of the reader. The note has to come last and
    // carries the reader's module name.
    ASSERT_EQ(log.messages.size(), 1001u);
    EXPECT_EQ(log.messages[0].text, "Entity 'd' not defined");
    EXPECT_EQ(log.messages.back().text, "Too many messages of the XML parser: the rest are not logged");
    EXPECT_EQ(log.messages.back().module, "SRD");
}

TEST(GrammarReader, EveryRefusalIsLogged)
{
    // Whatever ends a read has to leave a message of the reader itself in the Log, also when the
    // code comes from the evaluator or from the parser.
    struct Case {
        const char *pszDocument;
        RC expected;
        const char *pszMessage; // a fragment of a message of the reader
        bool bValidate;
    } cases[] = {
        {"<zelm><grammar name=\"G\"><structure name=\"S\"><number length=\"1\"/></structure></grammar></zelm>",
         RC_XML_READ, "Missing attribute 'name' for element 'number'", false},
        // A count that does not parse: the evaluator's code.
        {"<zelm><grammar name=\"G\"><structure name=\"S\"><number name=\"N\" repeatmax=\"1 2\"/></structure>"
         "</grammar></zelm>",
         80, "Error in grammar reading: element 'number' not read: error", false},
        {"<zelm><grammar name=\"G\"><structure name=\"S\"><custom name=\"C\" fixedval=\"1\"/></structure>"
         "</grammar></zelm>",
         RC_NOT_IMPLEMENTED, "element 'custom' not read: error 'Not Implemented' ('5')", false},
        // The parser's own findings, with and without a schema.
        {"<zelm><grammar name=\"G\"><structure name=\"S\">", RC_XML_READ, "", false},
        {"<zelm><grammar name=\"G\"><structure name=\"S\">", RC_XML_READ, "", true},
        {"", RC_XML_READ, "", true},
    };
    for (const Case &c : cases) {
        TempGrammar file(c.pszDocument);
        GrammarHolder grammar;
        RecordingLog log;
        // The same cut document is read with and without a schema, as the parser's findings must
        // reach the Log either way.
        EXPECT_EQ(grammar.Read(file.path(), log, nullptr, c.bValidate ? Schema().c_str() : nullptr), c.expected)
            << c.pszDocument;
        bool bFound = false;
        // An empty fragment is found in any text, so the rows that have one only require that some
        // message with this module and number exists. Its wording is left open there.
        for (const RecordingLog::Message &m : log.messages)
            bFound = bFound || (m.module == "SRD" && m.number == 2000 && m.text.find(c.pszMessage) != std::string::npos);
        EXPECT_TRUE(bFound) << c.pszDocument << (c.bValidate ? " (validated)" : "") << "\n" << log.All();
    }
}

// ---- Header-only reading -----------------------------------------------------------------

TEST(GrammarReader, HeaderOnlyStopsAfterTheGrammarAttributes)
{
    GrammarHolder grammar;
    char version[GRAMMAR_VERSION_SIZE] = "untouched";
    // Success without a version: a header-only read returns 0 but leaves the version buffer alone,
    // so a caller must not take the code as a sign that the version is filled in.
    ASSERT_EQ(grammar.Read(Fixture("synthetic/all-kinds.grammar"), nullptr, version, nullptr, TRUE), 0u);
    HSTRING hText = nullptr;
    GrammarQueryUTI(grammar, &hText);
    EXPECT_EQ(Text(hText), "org.vantorix.synthetic-container");
    GrammarQueryFileExtension(grammar, &hText);
    EXPECT_EQ(Text(hText), "vxc");
    // Both counts start from -1, so the zeros below have to be written by the queries.
    int cScripts = -1, cNodes = -1;
    GrammarQueryScriptCount(grammar, &cScripts);
    GrammarQueryNodeCount(grammar, &cNodes);
    EXPECT_EQ(cScripts, 0);
    EXPECT_EQ(cNodes, 0);
    HSTRUCTURE hStart = nullptr;
    GrammarQueryStartNode(grammar, &hStart);
    // The start attribute belongs to the grammar's tag and is read with the header. The structure
    // it names is not, so the start node is a placeholder.
    ASSERT_NE(hStart, nullptr);
    BOOL bZombie = FALSE;
    StructureQueryZombie(hStart, &bZombie);
    EXPECT_TRUE(bZombie);
    EXPECT_STREQ(version, "untouched");

    // Both files fail a full read with RC_XML_READ, as another test here checks. A 0 from a
    // header-only read therefore says nothing about the rest of the file.
    for (const char *pszFile : {"invalid/not-xml.grammar", "invalid/truncated.grammar"}) {
        GrammarHolder other;
        EXPECT_EQ(other.Read(Fixture(pszFile), nullptr, nullptr, nullptr, TRUE), 0u) << pszFile;
    }
}

// ---- Reading from a Gio, the registry, script documents -----------------------------------

// The memory backend with a close slot that counts.
int g_cGioCloses = 0;
// Counts and then hands over to the memory backend's own close function, so the Gio behaves as it
// would without the counter.
RC CountingClose(HGIOBACKEND h)
{
    ++g_cGioCloses;
    return GioMemClose(h);
}

TEST(GrammarReader, ReadsFromAGioAndClosesIt)
{
    // Works on a copy of the function table, because a change to the shared one would make every
    // memory Gio in the program count its closes. The copy lives until the end of the test, longer
    // than the Gios made from it.
    GIO_FUNCTIONS functions = *pGioMemFunctions;
    functions.pfClose = CountingClose;
    std::string text = vxtest::ReadFile(Fixture("png.grammar"));
    for (bool bBroken : {false, true}) {
        HGIO hGio = nullptr;
        ASSERT_EQ(GioCreate(&hGio, &functions), 0u);
        // Opened for both directions, since the text is written first and GrammarRead then reads
        // from the same open Gio.
        ASSERT_EQ(GioOpen(hGio, GIO_READ | GIO_WRITE, nullptr), 0u);
        // Half of the document is enough to make it malformed. With it the test sees that a failed
        // read closes the Gio as well.
        std::string content = bBroken ? text.substr(0, text.size() / 2) : text;
        ASSERT_EQ(GioWrite(hGio, content.data(), content.size()), 0u);
        GrammarHolder grammar;
        char version[GRAMMAR_VERSION_SIZE] = {0};
        // Set to zero right before the read, so that only closes made by the read are counted. It
        // is compared before GioDestroy, which might close too.
        g_cGioCloses = 0;
        RC rc = GrammarRead(grammar, version, hGio, nullptr, nullptr);
        EXPECT_EQ(g_cGioCloses, 1) << "closed when the read is done";
        if (bBroken) {
            EXPECT_EQ(rc, RC_XML_READ);
        } else {
            ASSERT_EQ(rc, 0u);
            EXPECT_STREQ(version, "0.1.0");
            EXPECT_NE(grammar.Structure("IHDR chunk"), nullptr);
        }
        GioDestroy(hGio);
    }
    // Without a grammar and a Gio there is nothing to work on, and the call is refused with a code
    // instead of using the null handles.
    EXPECT_EQ(GrammarRead(nullptr, nullptr, nullptr, nullptr, nullptr), RC_INVALID_PARAMETER);
}

TEST(GrammarReader, RegistryValidatesAndDropsWhatFailsToRead)
{
    HGRAMMARMANAGER hManager = nullptr;
    ASSERT_EQ(GrammarManagerCreate(&hManager), 0u);
    // The schema is set once at the registry. The reads below do not name it, so the validation
    // message can only come from this setting.
    ASSERT_EQ(GrammarManagerSetGrammarSchema(hManager, Str(Schema())), 0u);
    RecordingLog log;
    HGRAMMAR hGrammar = nullptr;
    char version[GRAMMAR_VERSION_SIZE] = {0};
    ASSERT_EQ(GrammarManagerReadGrammarFile(hManager, version, Str(Fixture("invalid/unknown-attribute.grammar")), log,
                                            &hGrammar),
              0u);
    EXPECT_TRUE(log.Mentions("lenght")) << "validated with the registry's schema\n" << log.All();
    int cGrammars = 0;
    GrammarManagerQueryGrammarCount(hManager, &cGrammars);
    EXPECT_EQ(cGrammars, 1);
    // The grammar is taken out of the registry before it is destroyed, so that the registry does
    // not keep a handle to something that is gone.
    GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
    GrammarDestroy(hGrammar);

    HGRAMMAR hFailed = nullptr;
    // A failed read must not hand out a grammar: the handle stays null, and there is nothing for
    // the caller to destroy.
    EXPECT_EQ(GrammarManagerReadGrammarFile(hManager, nullptr, Str(Fixture("invalid/number-without-name.grammar")),
                                            nullptr, &hFailed),
              RC_XML_READ);
    EXPECT_EQ(hFailed, nullptr);
    GrammarManagerQueryGrammarCount(hManager, &cGrammars);
    EXPECT_EQ(cGrammars, 0);
    // The count above and the list of registered grammars are asked separately, as a grammar could
    // be missing from one and still be in the other.
    GROWARRAY registered;
    GrowArrayInit(&registered, sizeof(HGRAMMAR), 0, nullptr);
    GrammarManagerQueryRegisteredGrammars(hManager, &registered);
    EXPECT_EQ(registered.cUsedEntries, 0) << "the half-read grammar is unregistered";
    GrowArrayClear(&registered, FALSE);
    GrammarManagerDestroy(hManager);
}

TEST(ScriptRead, ReadsAScriptDocument)
{
    HSCRIPT hScript = nullptr;
    ASSERT_EQ(ScriptCreate(&hScript), 0u);
    RecordingLog log;
    ASSERT_EQ(ScriptRead(hScript, Str(Fixture("synthetic/script-document.script")), log), 0u) << log.All();
    EXPECT_EQ(ScriptName(hScript), "Count results");
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    UNIQUE_ID id = 0;
    // Starts as TRUE, while a script fresh from its file must report that it has not been changed.
    BOOL bChanged = TRUE;
    ScriptQueryType(hScript, &type);
    ScriptQueryLanguage(hScript, &language);
    ScriptQueryUniqueID(hScript, &id);
    ScriptQueryChanged(hScript, &bChanged);
    EXPECT_EQ(type, SCRIPT_TYPE_PROCESS_RESULTS);
    EXPECT_EQ(language, SCRIPT_LANGUAGE_PYTHON);
    EXPECT_EQ(id, 12);
    EXPECT_FALSE(bChanged);
    // Only the first nine characters are compared, exactly the length of "count = 0", so the rest
    // of the script may change in the fixture.
    EXPECT_EQ(ScriptSource(hScript).substr(0, 9), "count = 0");
    HSTRING hDescription = nullptr;
    ScriptQueryDescription(hScript, &hDescription);
    EXPECT_EQ(Text(hDescription), "A script document: one script element as the root.");
    ScriptDestroy(hScript);

    TempGrammar broken("<script name=\"x\"><source>", "broken.script");
    // The variable is used again for a new script. The one before was destroyed just above, and
    // this one is destroyed at the end.
    ASSERT_EQ(ScriptCreate(&hScript), 0u);
    RecordingLog brokenLog;
    EXPECT_EQ(ScriptRead(hScript, Str(broken.path()), brokenLog), RC_XML_READ);
    ASSERT_FALSE(brokenLog.messages.empty());
    // Messages from reading a script document carry the module "SCR", whereas those of a grammar
    // file carry "SRD".
    EXPECT_EQ(brokenLog.messages[0].module, "SCR");
    EXPECT_EQ(ScriptRead(hScript, Str(broken.dir().file("missing.script")), nullptr), RC_XML_READ);
    ScriptDestroy(hScript);
}

// ---- Hostile and huge input -------------------------------------------------------------------

TEST(GrammarReader, EntitiesAreNeitherLoadedNorExpanded)
{
    for (const char *pszFile : {"invalid/external-entity.grammar", "invalid/billion-laughs.grammar"}) {
        GrammarHolder grammar;
        RecordingLog log;
        // Uses the steady clock, as an adjustment of the system time during the read would
        // otherwise distort the measurement.
        auto start = std::chrono::steady_clock::now();
        RC rc = grammar.Read(Fixture(pszFile), log);
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 30.0) << pszFile; // a generous bound against an expansion, not a speed goal
        // Both outcomes are fine here: it is left open whether such a file is refused or read
        // without the entity. What counts is the content, checked below.
        EXPECT_TRUE(rc == 0 || rc == RC_XML_READ) << pszFile << " " << rc;
        // Whatever was read holds neither the file's marker nor an expansion.
        HGIO hGio = nullptr;
        GioCreateMem(&hGio);
        GioOpen(hGio, GIO_WRITE, nullptr);
        EXPECT_EQ(GrammarWrite(grammar, nullptr, hGio, TRUE), 0u);
        BYTEBUFFER *pBuffer = nullptr;
        GioQueryMemBufferRef(hGio, &pBuffer);
        // Copied out before the Gio that owns the buffer is destroyed on the next line.
        std::string written(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
        GioDestroy(hGio);
        EXPECT_EQ(written.find("SECRET-MARKER"), std::string::npos) << pszFile;
        EXPECT_EQ(written.find("lollollol"), std::string::npos) << pszFile;
        // Catches an expansion into other text than the fragment searched for above: a fixture
        // that was not expanded stays far below this size.
        EXPECT_LT(written.size(), 100000u) << pszFile;
    }
}

TEST(GrammarReader, AnOverrideOfAnotherKindReadsAndWritesBack)
{
    // D overrides a number by a string, and a binary by a nested structure. The base element and
    // its override then have different properties, so code that copies inherited values or leaves
    // out equal ones must look at both kinds.
    TempGrammar file(Document("<structure name=\"B\"><number name=\"X\" length=\"2\"/><binary name=\"Y\" length=\"1\"/>"
                              "</structure><structure name=\"D\" extends=\"B\"><string name=\"X\" type=\"zero-terminated\"/>"
                              "<structure name=\"Y\"><number name=\"Z\"/></structure></structure>"));
    GrammarHolder grammar;
    RecordingLog log;
    RC rc = grammar.Read(file.path(), log);
    ASSERT_EQ(rc, 0u) << log.All();
    HGIO hGio = nullptr;
    GioCreateMem(&hGio);
    GioOpen(hGio, GIO_WRITE, nullptr);
    EXPECT_EQ(GrammarWrite(grammar, nullptr, hGio, TRUE), 0u);
    GioDestroy(hGio);
}

TEST(GrammarReader, AnExternalDocumentTypeIsNotLoaded)
{
    // The entity is defined only in the outside file. Whether the undefined reference ends the
    // read is left open; its text may turn up neither in the name nor in the description.
    TempGrammar file("<?xml version=\"1.0\"?>\n<!DOCTYPE zelm SYSTEM \"outside.dtd\">\n<zelm><grammar name=\"G&secret;\">"
                     "<description>&secret;</description><structure name=\"S\"><number name=\"N\"/></structure>"
                     "</grammar></zelm>");
    // The file is put next to the grammar, where the relative name in the document type would find
    // it. If it did not exist, the test would pass even with a reader that loads such files.
    vxtest::WriteFile(file.dir().file("outside.dtd"), "<!ENTITY secret \"SECRET-MARKER-DTD\">\n");
    GrammarHolder grammar;
    RecordingLog log;
    RC rc = grammar.Read(file.path(), log);
    EXPECT_TRUE(rc == 0 || rc == RC_XML_READ) << rc;
    HSTRING hText = nullptr;
    GrammarQueryName(grammar, &hText);
    EXPECT_EQ(Text(hText).find("SECRET"), std::string::npos) << Text(hText);
    hText = nullptr;
    GrammarQueryDescription(grammar, &hText);
    EXPECT_EQ(Text(hText).find("SECRET"), std::string::npos) << Text(hText);
}

TEST(GrammarReader, HugeAttributeValuesAndDeepNestingGiveACode)
{
    // Beyond the XML library's 10,000,000-byte limit for one value.
    {
        // 10 * 1024 * 1024 is 10,485,760 characters, just above the limit, so the refusal is due
        // to the length of the value alone.
        TempGrammar file(Document("<structure name=\"S\"><number name=\"" + std::string(10 * 1024 * 1024, 'x') +
                                  "\"/></structure>"));
        GrammarHolder grammar;
        RecordingLog log;
        EXPECT_EQ(grammar.Read(file.path(), log), RC_XML_READ);
        EXPECT_FALSE(log.messages.empty());
    }
    // Below it a long value is just a long name.
    {
        // 4 * 1024 * 1024 is 4,194,304 characters, well below the limit. The second element has a
        // long binary value with an odd number of digits.
        TempGrammar file(Document("<structure name=\"S\"><number name=\"" + std::string(4 * 1024 * 1024, 'y') +
                                  "\"/><binary name=\"B\" length=\"1\" fixedval=\"" + std::string(2000001, 'a') +
                                  "\"/></structure>"));
        GrammarHolder grammar;
        ASSERT_EQ(grammar.Read(file.path()), 0u);
        HSTRUCTURE h = grammar.Structure("S");
        ASSERT_EQ(ElementCount(h), 2);
        // 2,000,001 digits make 1,000,001 bytes, because the first digit alone forms a byte.
        // Written back with two digits each, that is 2,000,002 characters.
        EXPECT_EQ(Bytes(FixedValue(Element(h, "B"), 0)).size(), 2000002u);
    }
    // 100,000 nested structures: refused by the parser's depth limit.
    {
        std::string body;
        const int depth = 100000;
        // One level takes at most 37 characters: 25 for the start tag with a five-digit number and
        // 12 for the end tag. Reserving 40 each avoids growing the string again and again.
        body.reserve(depth * 40);
        for (int i = 0; i < depth; ++i)
            body += "<structure name=\"s" + std::to_string(i) + "\">";
        body += "<number name=\"n\"/>";
        for (int i = 0; i < depth; ++i)
            body += "</structure>";
        TempGrammar file(Document(body));
        GrammarHolder grammar;
        RecordingLog log;
        // The refusal has to come as a code. Code that calls itself once per level would need a
        // stack 100,000 calls deep.
        EXPECT_EQ(grammar.Read(file.path(), log), RC_XML_READ);
    }
    // Deep but within the limit: read and written back.
    {
        std::string body;
        const int depth = 200;
        for (int i = 0; i < depth; ++i)
            body += "<structure name=\"s" + std::to_string(i) + "\">";
        body += "<number name=\"n\"/>";
        for (int i = 0; i < depth; ++i)
            body += "</structure>";
        TempGrammar file(Document(body));
        GrammarHolder grammar;
        ASSERT_EQ(grammar.Read(file.path()), 0u);
        HSTRUCTURE h = grammar.Structure("s0");
        // Goes down one level per step, from s0 to s199. If a level is missing, the lookup gives
        // null, the loop ends, and the check below fails instead of going on with a null handle.
        for (int i = 1; i < depth && h != nullptr; ++i)
            h = Nested(h, "s" + std::to_string(i));
        ASSERT_NE(h, nullptr);
        EXPECT_NE(Element(h, "n"), nullptr);
    }
}

// A grammar path that names no regular file is refused with a code and a
// message naming it, at once: a FIFO without a writer held open() for ever,
// a device such as /dev/zero never ends a read.  (A read that hangs again
// is ended by the test's time limit in ctest.)
TEST(GrammarReader, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    vxtest::TempDir dir;
    // Opening a FIFO for reading waits until someone opens it for writing, which nobody does here.
    // The check for a regular file therefore has to be made without waiting in open().
    ASSERT_EQ(::mkfifo(dir.file("fifo.grammar").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.grammar").c_str()), 0);
    // A link that leads to the FIFO: the decision must be about what the link points to, not about
    // the link itself.
    ASSERT_EQ(::symlink(dir.file("fifo.grammar").c_str(), dir.file("link.grammar").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.grammar").c_str(), 0700), 0);
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.file("socket.grammar");
    // The address holds the path in an array of fixed size. The strict comparison leaves room for
    // the terminating zero, which the copy below includes by adding one to the length.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    for (const char *pszName : {"fifo.grammar", "zero.grammar", "link.grammar", "folder.grammar", "socket.grammar"}) {
        const std::string path = dir.file(pszName);
        GrammarHolder grammar;
        RecordingLog log;
        // Something that exists but is no regular file gives RC_FILE_OPEN, while a missing file
        // gives RC_XML_READ further down. The two codes are not interchangeable for a caller.
        EXPECT_EQ(grammar.Read(path, log), RC_FILE_OPEN) << pszName;
        EXPECT_NE(log.All().find("Error in grammar reading: can't open file '" + path + "' (not a regular file)"),
                  std::string::npos)
            << pszName << ": " << log.All();
        // Scripts and the formats list are read the same way.
        HSCRIPT hScript = nullptr;
        ASSERT_EQ(ScriptCreate(&hScript), 0u);
        EXPECT_EQ(ScriptRead(hScript, Str(path), nullptr), RC_FILE_OPEN) << pszName;
        ScriptDestroy(hScript);
        HFORMATS hFormats = nullptr;
        // Only asks for some code other than 0, since the reader of the formats list may use its
        // own. The handle has to stay null, so nothing needs to be released.
        EXPECT_NE(FormatsRead(&hFormats, path.c_str(), 0, "en", nullptr), 0u) << pszName;
        EXPECT_EQ(hFormats, nullptr);
    }
    ::close(server);
    // A missing file keeps its code and says why.
    GrammarHolder missing;
    RecordingLog log;
    EXPECT_EQ(missing.Read(dir.file("missing.grammar"), log), RC_XML_READ);
    EXPECT_NE(log.All().find("(ENOENT: No such file or directory)"), std::string::npos) << log.All();

    // A grammar reference that names the FIFO: the registry's lookup during
    // a mapping refuses it the same way and keeps nothing registered.
    HGRAMMARMANAGER hManager = nullptr;
    ASSERT_EQ(GrammarManagerCreate(&hManager), 0u);
    HGRAMMAR hFound = nullptr;
    // The lookup by file name tries to read a grammar that is not registered yet. After the
    // refusal the count must be zero, so no empty grammar stays behind under this name.
    EXPECT_EQ(GrammarManagerQueryGrammarByFileName(hManager, Str(dir.file("fifo.grammar")), &hFound), RC_FILE_OPEN);
    EXPECT_EQ(hFound, nullptr);
    int cGrammars = -1;
    EXPECT_EQ(GrammarManagerQueryGrammarCount(hManager, &cGrammars), 0u);
    EXPECT_EQ(cGrammars, 0);
    GrammarManagerDestroy(hManager);
}

// One element with more attributes than any grammar has (the XML library
// compares each with every other one: 200,000 took it minutes) is refused
// before the library parses its start tag, in every encoding the library
// tells from the first bytes, and also when a document type declaration
// would define it.  Many attributes spread over elements, and '=' in text,
// comments and character data, are no such element.
TEST(GrammarReader, AnElementWithMoreThan4096AttributesIsRefused)
{
    // Gives n attributes with different names, a0="1" and so on, each with a leading blank so that
    // they can be appended to a tag. The names must differ, because a repeated attribute is an
    // error in XML of its own.
    auto attributes = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += " a" + std::to_string(i) + "=\"1\"";
        return text;
    };
    // The structure carries its name and the given extra attributes.
    auto grammarWith = [&](int extra) {
        // The name counts as well: 4096 extra attributes make 4097 and are refused, 4095 make
        // exactly 4096 and are read.
        return Document("<structure name=\"S\"" + attributes(extra) + "><number name=\"n\"/></structure>");
    };
    auto utf16le = [](const std::string &ascii) {
        // FF FE is the byte order mark for the low byte first. Each ASCII character then follows
        // as its own byte and a zero byte, so '=' is never next to a quote in the raw bytes, and a
        // count over single-byte text would miss the attributes.
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    // UTF-7, which the library reads through the C library: "<" is
    // "+ADw-", '=' and the quotes are written the same way.
    auto utf7 = [](const std::string &ascii) {
        static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // The declaration stays in plain ASCII, as it is what names the encoding for the rest.
        // Only the text after it is transformed.
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n";
        for (char c : ascii) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '\n') {
                out += c;
                continue;
            }
            const unsigned v = static_cast<unsigned char>(c); // UTF-16BE: 0x00 c
            // Sixteen bits are spread over three digits of six bits, with two zero bits at the
            // end. The upper byte is zero, so the first digit is always 'A'. For '<', 0x3C, the
            // second is 0x3C >> 4 = 3, a 'D', and the third is 0xF0 & 0x3F = 48, a 'w'.
            out += '+';
            out += kDigits[0];
            out += kDigits[(v >> 4) & 0x3F];
            out += kDigits[(v << 2) & 0x3F];
            out += '-';
        }
        return out;
    };
    // Ends inside the start tag of the structure, so the attributes and the closing "/>" can be
    // appended to it before the whole is encoded.
    const std::string utf7Body = "<zelm version=\"1.0\"><grammar name=\"T\"><structure name=\"S\"";
    std::string spread;
    // 3,000 elements with three attributes each hold 9,000 in all, more than twice the limit, but
    // no single tag comes near it.
    for (int i = 0; i < 3000; ++i)
        spread += "<number name=\"n" + std::to_string(i) + "\" length=\"1\" type=\"integer\"/>";
    // Far more '=' characters than attributes allowed. They are put only where they are no part of
    // a tag, so a plain count of them would refuse good grammars.
    const std::string manyEquals(20000, '=');
    struct Case {
        const char *label;
        std::string content;
        RC rc;
        const char *message; // in the log, for a refusal
    };
    // The large element is written as the value of an entity in the document type, and the
    // description refers to it. The refusal is about the declaration itself and so has its own
    // message, which counts values and references.
    const std::string entityBomb =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE zelm [<!ENTITY e \"<x" + attributes(5000) +
        "/>\">]>\n<zelm version=\"1.0\"><grammar name=\"T\"><structure name=\"S\"><number name=\"n\"/>"
        "</structure><description>&e;</description></grammar></zelm>\n";
    const Case cases[] = {
        {"200,000", grammarWith(200000), RC_XML_READ, "Error in grammar reading: an element has more than 4096 attributes"},
        {"4097", grammarWith(4096), RC_XML_READ, "Error in grammar reading: an element has more than 4096 attributes"},
        {"4096", grammarWith(4095), 0, nullptr},
        {"UTF-16", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<zelm version=\"1.0\"><grammar name=\"T\">"
                           "<structure name=\"S\"" + attributes(10000) + "/></grammar></zelm>\n"),
         RC_XML_READ, "Error in grammar reading: an element has more than 4096 attributes"},
        {"UTF-7", utf7(utf7Body + attributes(10000) + "/></grammar></zelm>\n"), RC_XML_READ,
         "Error in grammar reading: an element has more than 4096 attributes"},
        {"UTF-7, a few attributes", utf7(utf7Body + attributes(3) + "/></grammar></zelm>\n"), 0, nullptr},
        {"entity", entityBomb, RC_XML_READ,
         "Error in grammar reading: the document type declaration has more than 4096 values and references"},
        {"spread", Document("<structure name=\"S\">" + spread + "</structure>"), 0, nullptr},
        {"text", Document("<structure name=\"S\"><description>a &lt; b " + manyEquals + " c > d " + manyEquals +
                          "</description><number name=\"n\"/></structure>"),
         0, nullptr},
        {"comment and CDATA", Document("<structure name=\"S\"><description><![CDATA[if a < b: " + manyEquals +
                                       "]]></description><!-- <x " + manyEquals +
                                       " --><number name=\"n\"/></structure>"),
         0, nullptr},
    };
    for (const Case &c : cases) {
        TempGrammar file(c.content);
        GrammarHolder grammar;
        RecordingLog log;
        EXPECT_EQ(grammar.Read(file.path(), log), c.rc) << c.label << ": " << log.All();
        // Both refusal messages contain these words, so one search covers them. It also works the
        // other way round: a file that is accepted must not mention the limit.
        const bool bLimitSaid = log.All().find("more than 4096") != std::string::npos;
        EXPECT_EQ(bLimitSaid, c.message != nullptr) << c.label << ": " << log.All();
        if (c.message != nullptr) {
            ASSERT_FALSE(log.messages.empty()) << c.label;
            // The refusal is the read's one message, with the tag's line.
            EXPECT_EQ(log.messages.size(), 1u) << c.label << ": " << log.All();
            EXPECT_EQ(log.messages[0].text, c.message) << c.label;
            EXPECT_EQ(log.messages[0].severity, SEVERITY_ERROR) << c.label;
            EXPECT_GT(log.messages[0].pos.line, 1) << c.label;
        }
        if (c.rc == 0) {
            EXPECT_NE(grammar.Structure("S"), nullptr) << c.label;
        }
    }
    // A grammar read from a stream is looked at the same way.
    HGIO hGio = nullptr;
    ASSERT_EQ(GioCreateMem(&hGio), 0u);
    ASSERT_EQ(GioOpen(hGio, GIO_WRITE, nullptr), 0u);
    const std::string big = grammarWith(200000);
    ASSERT_EQ(GioWrite(hGio, big.data(), big.size()), 0u);
    // The Gio was opened for writing only. It is closed and opened again for reading, which makes
    // the read begin at the start of the document.
    ASSERT_EQ(GioClose(hGio), 0u);
    ASSERT_EQ(GioOpen(hGio, GIO_READ, nullptr), 0u);
    GrammarHolder streamed;
    RecordingLog log;
    EXPECT_EQ(GrammarRead(streamed, nullptr, hGio, nullptr, log), RC_XML_READ) << log.All();
    EXPECT_NE(log.All().find("an element has more than 4096 attributes"), std::string::npos) << log.All();
    // The read stops before the stream is used up. That must be reported as the limit it is, and
    // not as a failure of the input as well.
    EXPECT_EQ(log.All().find("reading the input failed"), std::string::npos) << log.All();
    GioDestroy(hGio);
}

// Random damage to the fixtures: every outcome is a code or a grammar,
// never a crash, a hang or a leak (run under the sanitizer).
TEST(GrammarReader, DamagedFilesGiveACodeOrAGrammar)
{
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    // A number in the environment takes the place of the random seed, so a run that failed can be
    // repeated with the same damage.
    if (const char *psz = std::getenv("VX_TEST_SEED"))
        seed = static_cast<unsigned>(std::strtoul(psz, nullptr, 10));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VX_TEST_SEED reproduces it)");
    // Printed before anything is read, as a crash would end the program before the test library
    // could show its trace with the seed.
    std::printf("GrammarReader damage seed %u\n", seed);
    // The generator's sequence for a given seed is fixed by the C++ standard, and the numbers are
    // reduced with % instead of a library distribution, whose results may differ between
    // implementations. The same seed gives the same damage everywhere, as long as the fixtures
    // stay the same.
    std::mt19937 random(seed);
    std::vector<std::string> sources;
    for (const char *psz : {"png.grammar", "synthetic/all-kinds.grammar", "synthetic/derived.grammar",
                            "synthetic/reader-forms.grammar", "synthetic/value-forms.grammar"})
        sources.push_back(vxtest::ReadFile(Fixture(psz)));
    // Pieces of the format itself: tags without their counterpart, a lone quote, the ends of
    // comments and a reference to a key. They get further into the reader than random bytes, which
    // mostly fail in the XML parser.
    static const char *const s_snippets[] = {"<structure>", "</structure>", "<number/>", "<mask value=\"1\"/>",
                                             "<fixedvalue value=\"1\"/>", "<script/>", "id:1", "\"", "<", "&amp;",
                                             "<description>", "<!--", "-->", "<scripts>", "extends=\"id:1\" "};
    vxtest::TempDir dir;
    for (int round = 0; round < 300; ++round) {
        std::string text = sources[random() % sources.size()];
        int cEdits = 1 + static_cast<int>(random() % 4);
        // One to four edits. The loop also ends when the text has become empty, because the
        // position below is taken modulo its size, which must not be zero.
        for (int e = 0; e < cEdits && !text.empty(); ++e) {
            size_t at = random() % text.size();
            switch (random() % 4) {
            case 0:
                text.resize(at);
                break;
            case 1:
                // Takes out 1 to 40 bytes. Near the end fewer are left, and erase then stops at
                // the end of the string.
                text.erase(at, 1 + random() % 40);
                break;
            case 2:
                text.insert(at, s_snippets[random() % (sizeof(s_snippets) / sizeof(s_snippets[0]))]);
                break;
            default:
                // Any byte value may result, a zero or an invalid piece of UTF-8 included.
                text[at] = static_cast<char>(random() % 256);
                break;
            }
        }
        std::string path = dir.file("damaged.grammar");
        // Every round writes to the same path, so only the text of the latest round is on disk.
        // The round number in the message and the seed are what lead back to an earlier one.
        vxtest::WriteFile(path, text);
        GrammarHolder grammar;
        RecordingLog log;
        RC rc = grammar.Read(path, log);
        // Damage that still gives a grammar is the more interesting case: whatever the reader
        // accepted, the writer must be able to write.
        if (rc == 0) {
            HGIO hGio = nullptr;
            GioCreateMem(&hGio);
            GioOpen(hGio, GIO_WRITE, nullptr);
            EXPECT_EQ(GrammarWrite(grammar, nullptr, hGio, TRUE), 0u) << "round " << round;
            GioDestroy(hGio);
        }
    }
}

// Each allocation of a read fails in turn: out of memory, the caller's
// version left alone, never a crash or leak (links among what was made but
// never attached are cleared, so the sanitizer finds nothing left).  Every
// other read of the file, with a Log or without, gives the same grammar.
TEST(GrammarReader, AllocationFailuresGiveACode)
{
    for (const char *pszFile : {"synthetic/value-forms.grammar", "synthetic/all-kinds.grammar"}) {
        // Made before the failures are switched on, so that the test's own string is not what runs
        // out of memory.
        Str path(Fixture(pszFile));
        int cFailed = 0;
        bool bDone = false;
        // Each pass lets n allocations succeed before one fails, so the failure moves through the
        // whole read one step at a time. The loop ends when a pass has no failure left; the fixed
        // bound only keeps it finite.
        for (long long n = 0; n < 100000 && !bDone; ++n) {
            GrammarHolder grammar;
            RecordingLog log;
            char version[GRAMMAR_VERSION_SIZE] = "untouched";
            MemorySetFailAfter(n);
            // Calls the reading function directly, with the grammar, the Log and the path already
            // made. Even passes give a Log and odd ones do not, so both ways through the error
            // handling are taken.
            RC rc = GrammarReadFromFile(grammar, version, path, nullptr, n % 2 == 0 ? log.get() : nullptr, FALSE);
            long long cInjected = MemoryQueryInjectedFailures();
            // Switched off before anything else runs, as the checks and the destructors at the end
            // of the pass allocate and free memory themselves.
            MemorySetFailAfter(-1);
            // No failure was injected, so the read needed no more than n allocations and ran to
            // its end. It must then succeed, even after all the failed reads before it.
            if (cInjected == 0) {
                EXPECT_EQ(rc, 0u) << pszFile;
                bDone = true;
            } else {
                ++cFailed;
                EXPECT_EQ(rc, RC_OUT_OF_MEMORY) << pszFile << ": allocation " << n;
                EXPECT_STREQ(version, "untouched") << pszFile << ": allocation " << n;
            }
        }
        EXPECT_TRUE(bDone);
        // Makes sure that the loop met many failures. If the injection did nothing, the very first
        // pass would succeed and the test would end without having checked anything.
        EXPECT_GT(cFailed, 100) << pszFile;
    }
}

// A file that cannot be opened is said in the Log, for the file read and
// for a header read, with the path and the system's reason.
TEST(GrammarReader, AFileThatCannotBeOpenedIsLogged)
{
    vxtest::TempDir dir;
    // The name contains a blank, so the message shows whether the path is given whole.
    const std::string missing = dir.file("no such.grammar");
    for (BOOL bHeaderOnly : {FALSE, TRUE}) {
        GrammarHolder grammar;
        RecordingLog log;
        char version[GRAMMAR_VERSION_SIZE] = "untouched";
        EXPECT_EQ(grammar.Read(missing, log, version, nullptr, bHeaderOnly), RC_XML_READ);
        ASSERT_EQ(log.messages.size(), 1u) << log.All();
        const RecordingLog::Message &m = log.messages[0];
        EXPECT_EQ(m.module, "SRD");
        EXPECT_EQ(m.number, 2000);
        EXPECT_EQ(m.severity, SEVERITY_ERROR);
        EXPECT_EQ(m.text, "Error in grammar reading: can't open file '" + missing +
                              "' (ENOENT: No such file or directory)");
        // A read that never began must treat the version like one that broke off: the caller's
        // text stays.
        EXPECT_STREQ(version, "untouched");
        int cNodes = -1;
        GrammarQueryNodeCount(grammar, &cNodes);
        EXPECT_EQ(cNodes, 0);
    }
    // Without a Log only the code tells.
    GrammarHolder grammar;
    EXPECT_EQ(grammar.Read(missing), RC_XML_READ);
}

// Each read of the Gio fails in turn: the read fails (a cut document is no
// grammar), says so in the Log and leaves the caller's version alone.
TEST(GrammarReader, AGioReadFailureFailsTheRead)
{
    const std::string text = vxtest::ReadFile(Fixture("zip.grammar"));
    bool bDone = false;
    int cFailed = 0;
    // Lets n reads of the Gio succeed and the next one fail, with a new Gio and a new grammar each
    // time. The bound only guards against a loop without an end.
    for (long long n = 0; n < 1000 && !bDone; ++n) {
        HGIO hGio = nullptr;
        ASSERT_EQ(GioCreateMem(&hGio), 0u);
        ASSERT_EQ(GioOpen(hGio, GIO_READ | GIO_WRITE, nullptr), 0u);
        ASSERT_EQ(GioWrite(hGio, text.data(), text.size()), 0u);
        GrammarHolder grammar;
        RecordingLog log;
        char version[GRAMMAR_VERSION_SIZE] = "untouched";
        // The number of injected failures runs on through the whole program, so the test remembers
        // where it stood and looks for a difference.
        const long long cBefore = GioFaultQueryInjected();
        GioFaultSetFailAfter(GIO_SLOT_READ, n, 0);
        RC rc = GrammarRead(grammar, version, hGio, nullptr, log);
        // Switched off before the Gio is destroyed and before the next pass writes the document
        // into a new one.
        GioFaultSetFailAfter(GIO_SLOT_ALL, -1, 0);
        const bool bInjected = GioFaultQueryInjected() != cBefore;
        GioDestroy(hGio);
        // The whole document was read before the failure was due. The read must then be a full
        // success, and there is nothing left to try.
        if (!bInjected) {
            EXPECT_EQ(rc, 0u) << log.All();
            bDone = true;
            continue;
        }
        ++cFailed;
        // The code has to be the one for a failed read and not RC_XML_READ, though the parser sees
        // a document that breaks off in both cases. A caller can thus tell a bad file from a bad
        // device.
        EXPECT_EQ(rc, RC_FILE_READ) << "read " << n << "\n" << log.All();
        EXPECT_FALSE(log.messages.empty()) << "read " << n;
        EXPECT_STREQ(version, "untouched") << "read " << n;
    }
    EXPECT_TRUE(bDone);
    // At least two passes failed, so the failure was met not only at the first read but also after
    // part of the document had been handed over.
    EXPECT_GT(cFailed, 1);
}

} // namespace
