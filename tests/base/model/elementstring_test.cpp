// String elements: inheritance of type, encoding and delimiter, setters and
// their announcements, re-typing, comparing, and the read of the four
// string kinds, with a model of the terminator search.
#include "element_testutil.h"

#include "elementnumber.h"
#include "elementstring.h"
#include "stringfactory.h"
#include "structure.h"

#include <random>

using namespace gtest_elements;
using gtest_grammar::Event;
using gtest_grammar::FakeExpressions;
using gtest_grammar::GrammarFixture;
using gtest_grammar::Recorder;

namespace {

using StringElementTest = GrammarFixture;

// The defaults describe a fixed string without a length. A null encoding and an empty delimiter
// mean that NewString does not call those setters, which leaves the values to inheritance or to
// the defaults.
struct Spec {
    STRING_TYPE type = STRING_LENGTH_FIXED;
    INT64 length = 0;
    const char *pszEncoding = nullptr;
    std::vector<BYTE> delimiter = {};
};

// Type and length are set on each element, even when they equal the defaults, so an element made
// here has a type of its own. The caller owns the handle returned.
HSTRUCTUREELEMENT NewString(const Spec &spec)
{
    HSTRUCTUREELEMENT h = nullptr;
    Str name("s");
    EXPECT_EQ(StructureElementCreate(&h, ELEMENT_STRING, name, TRUE), 0u);
    EXPECT_EQ(StructureElementStringSetType(h, spec.type), 0u);
    // The null is the length expression: the length is the plain number.
    EXPECT_EQ(StructureElementStringSetLength(h, spec.length, nullptr), 0u);
    if (spec.pszEncoding != nullptr) {
        EXPECT_EQ(StructureElementStringSetEncoding(h, spec.pszEncoding), 0u);
    }
    if (!spec.delimiter.empty()) {
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        // The buffer only borrows the bytes of the spec, which is often a temporary, so ByteBuffer
        // cleanup must not be run on it. The cast just satisfies the field's type.
        buffer.pEntries = const_cast<BYTE *>(spec.delimiter.data());
        buffer.cUsedEntries = spec.delimiter.size();
        EXPECT_EQ(StructureElementStringSetDelimiter(h, &buffer), 0u);
    }
    return h;
}

// The terminating zero is left out. The case of a zero-terminated string without a zero depends on
// this.
std::vector<BYTE> Ascii(const char *psz)
{
    return std::vector<BYTE>(psz, psz + std::strlen(psz));
}

// Keeps the events of level 'E' and drops the others, then signs them: positive before a change,
// negative after it.
std::vector<int> Codes(const Recorder &rec)
{
    std::vector<int> out;
    for (const Event &e : rec.events) {
        if (e.level == 'E')
            out.push_back(e.will ? e.code : -e.code);
    }
    return out;
}

// Each variable starts with something other than the expected answer, so a query that writes
// nothing would be noticed. The same trick serves the null queries further down, where the
// variables still hold the earlier answers.
TEST_F(StringElementTest, Defaults)
{
    Element e(ELEMENT_STRING, "s");
    STRING_TYPE type = STRING_LENGTH_NONE;
    ENCODING encoding = ENCODING_INVALID;
    UINT64 cb = 0;
    const BYTEBUFFER *pDelimiter = nullptr;
    StructureElementStringQueryType(e, &type);
    StructureElementStringQueryEncoding(e, &encoding);
    StructureElementStringQueryBytesPerChar(e, &cb);
    StructureElementStringQueryDelimiter(e, &pDelimiter);
    EXPECT_EQ(type, STRING_LENGTH_FIXED);
    ASSERT_NE(encoding, ENCODING_INVALID);
    ENCODING native = ENCODING_INVALID;
    StringFactoryQueryUniversalEncodingString(nullptr, &native, ENCODING_NATIVE);
    // This compares pointers, not text: the element has to answer with the very name that the
    // lookup without a factory returns for the native encoding.
    EXPECT_EQ(encoding, native);
    EXPECT_EQ(cb, 1u);
    ASSERT_NE(pDelimiter, nullptr);
    // An element without a delimiter answers with an empty buffer, whereas a null element answers
    // with a null pointer. Readers of the delimiter must tell the two apart.
    EXPECT_EQ(pDelimiter->cUsedEntries, 0u);
    // A bare element stores the fixed type without setting it: it answers 0.
    Element bare(ELEMENT_STRING, "b", FALSE);
    StructureElementStringQueryType(bare, &type);
    EXPECT_EQ(type, STRING_LENGTH_NONE);
    // NULL: defaults for queries, 8 for setters and Inherited queries.
    StructureElementStringQueryEncoding(nullptr, &encoding);
    StructureElementStringQueryDelimiter(nullptr, &pDelimiter);
    EXPECT_EQ(encoding, ENCODING_INVALID);
    EXPECT_EQ(pDelimiter, nullptr);
    BOOL b = FALSE;
    EXPECT_EQ(StructureElementStringQueryEncodingInherited(nullptr, &b), 8u);
    EXPECT_EQ(StructureElementStringSetType(nullptr, STRING_LENGTH_PASCAL), 8u);
    EXPECT_EQ(StructureElementStringSetStringFactory(e, nullptr), 8u);
}

// Seven setters run in a row and the list of codes is checked once, so their order here must match
// the order of the pairs below.
TEST_F(StringElementTest, SetterAnnouncements)
{
    Element e(ELEMENT_STRING, "s");
    Recorder rec;
    Recorder::Current() = &rec;
    ASSERT_EQ(StructureElementSetWrapper(e, &rec, nullptr, Recorder::ElementChange), 0u);
    ASSERT_EQ(StructureElementStringSetType(e, STRING_LENGTH_FIXED), 0u); // always announced
    ASSERT_EQ(StructureElementStringSetTypeInherited(e, TRUE), 0u);       // never
    ASSERT_EQ(StructureElementStringSetEncoding(e, "UTF-16LE"), 0u);
    ASSERT_EQ(StructureElementStringSetEncodingInherited(e, TRUE), 0u);
    BYTEBUFFER delimiter;
    ByteBufferInit(&delimiter);
    BYTE ab[2] = {0x0D, 0x0A};
    delimiter.pEntries = ab;
    delimiter.cUsedEntries = 2;
    ASSERT_EQ(StructureElementStringSetDelimiter(e, &delimiter), 0u);
    ASSERT_EQ(StructureElementStringSetDelimiterInherited(e, FALSE), 0u);
    ASSERT_EQ(StructureElementStringSetLength(e, 3, nullptr), 0u);
    // Six pairs for seven calls: type 35, encoding 8, its inherited flag 9, delimiter 6, its
    // inherited flag 7 and length 13. The inherited flag of the type is the one without a pair.
    EXPECT_EQ(Codes(rec), (std::vector<int>{35, -35, 8, -8, 9, -9, 6, -6, 7, -7, 13, -13}));
    // An encoding the factory refuses changes nothing and announces nothing.
    rec.Clear();
    // Null is refused at once. A name that no encoding has is accepted by the setter and fails
    // only when the element is read, as a later test shows.
    EXPECT_EQ(StructureElementStringSetEncoding(e, nullptr), 8u);
    EXPECT_TRUE(rec.events.empty());
    // The recorder is detached here because the rest of the test changes the delimiter again
    // without looking at events.
    StructureElementSetWrapper(e, nullptr, nullptr, nullptr);
    Recorder::Current() = nullptr;
    const BYTEBUFFER *p = nullptr;
    StructureElementStringQueryDelimiter(e, &p);
    ASSERT_EQ(p->cUsedEntries, 2u);
    EXPECT_EQ(p->pEntries[1], 0x0A);
    // An empty buffer empties the delimiter.
    delimiter.cUsedEntries = 0;
    // The pointer still refers to the two bytes; the count of 0 alone empties the delimiter.
    ASSERT_EQ(StructureElementStringSetDelimiter(e, &delimiter), 0u);
    StructureElementStringQueryDelimiter(e, &p);
    EXPECT_EQ(p->cUsedEntries, 0u);
}

TEST_F(StringElementTest, DefaultsGivenLaterKeepTheDelimiter)
{
    // The grammar reader gives a placeholder its defaults when it meets its
    // definition.
    Element e(ELEMENT_STRING, "s", FALSE);
    BYTEBUFFER delimiter;
    ByteBufferInit(&delimiter);
    BYTE b = ';';
    delimiter.pEntries = &b;
    delimiter.cUsedEntries = 1;
    ASSERT_EQ(StructureElementStringSetDelimiter(e, &delimiter), 0u);
    // Before this call the type reads as STRING_LENGTH_NONE, because the element was created
    // without defaults. The call has to fill in the fixed type and yet leave the delimiter set
    // above alone.
    ASSERT_EQ(StructureElementInit(e), 0u);
    const BYTEBUFFER *p = nullptr;
    StructureElementStringQueryDelimiter(e, &p);
    ASSERT_EQ(p->cUsedEntries, 1u);
    EXPECT_EQ(p->pEntries[0], ';');
    STRING_TYPE type = STRING_LENGTH_NONE;
    StructureElementStringQueryType(e, &type);
    EXPECT_EQ(type, STRING_LENGTH_FIXED);
}

// The parent lies in a structure without a default encoding and its clone in one with UTF-16LE.
// This makes it visible which of the two sources, parent or structure, the clone's encoding comes
// from.
TEST_F(StringElementTest, InheritanceFromParentAndStructures)
{
    HSTRUCTURE base = AddTopLevel("Base");
    HSTRUCTURE derived = AddTopLevel("Derived");
    ASSERT_EQ(StructureSetDefaultEncoding(derived, "UTF-16LE"), 0u);
    Element parent(NewString({STRING_LENGTH_DELIMITER_TERMINATED, 0, nullptr, {0x2C}}));
    ASSERT_EQ(StructureAppendElement(base, parent, nullptr), 0u);
    Element child;
    ASSERT_EQ(StructureElementCreateClone(child.Out(), parent), 0u);
    ASSERT_EQ(StructureAppendElement(derived, child, nullptr), 0u);
    // The parent's effective encoding (its structure's fallback), not the
    // derived structure's default.
    ENCODING encodingChild = ENCODING_INVALID;
    ENCODING encodingParent = ENCODING_INVALID;
    StructureElementStringQueryEncoding(child, &encodingChild);
    StructureElementStringQueryEncoding(parent, &encodingParent);
    // Had the clone asked its own structure first, it would answer UTF-16LE here and the pointers
    // would differ.
    EXPECT_EQ(encodingChild, encodingParent);
    STRING_TYPE type = STRING_LENGTH_NONE;
    StructureElementStringQueryType(child, &type);
    EXPECT_EQ(type, STRING_LENGTH_DELIMITER_TERMINATED);
    const BYTEBUFFER *p = nullptr;
    StructureElementStringQueryDelimiter(child, &p);
    ASSERT_EQ(p->cUsedEntries, 1u);
    EXPECT_EQ(p->pEntries[0], 0x2C);
    BOOL b = FALSE;
    StructureElementStringQueryEncodingInherited(child, &b);
    EXPECT_TRUE(b);
    StructureElementStringQueryDelimiterInherited(child, &b);
    EXPECT_TRUE(b);
    // Without a parent the element's own structure's default applies.
    Element loose(NewString({}));
    ASSERT_EQ(StructureAppendElement(derived, loose, nullptr), 0u);
    ENCODING encoding = ENCODING_INVALID;
    StructureElementStringQueryEncoding(loose, &encoding);
    EXPECT_STRCASEEQ(encoding, "UTF-16LE");
    // The structure code gives string elements the grammar's factory.
    ASSERT_EQ(StructureAppendElementOfType(derived, ELEMENT_STRING, "New", nullptr), 0u);
    HSTRUCTUREELEMENT hNew = nullptr;
    int count = 0;
    StructureQueryElementCount(derived, &count);
    // Appending puts the new element last. The structure holds the clone, the loose element and
    // the new one, so the count is 3 and the index 2.
    StructureQueryElementByIndex(derived, count - 1, &hNew);
    HSTRINGFACTORY hFactory = nullptr;
    GrammarQueryStringFactory(grammar, &hFactory);
    // The factory is read straight from the element's data, so this line depends on the layout of
    // the struct.
    EXPECT_EQ(hNew->kind.string.factory, hFactory);
}

// An encoding is a name owned by a string factory, and the element's name must stay usable when
// its factory is exchanged. The test gives up its own reference to the first factory before the
// exchange, so that the element's reference is the last one.
TEST_F(StringElementTest, ANewFactoryKeepsTheEncodingValid)
{
    Element e(NewString({STRING_LENGTH_FIXED, 2, "UTF-16BE"}));
    HSTRINGFACTORY hFactory = nullptr;
    ASSERT_EQ(StringFactoryCreate(&hFactory, nullptr, 0), 0u);
    ASSERT_EQ(StructureElementStringSetStringFactory(e, hFactory), 0u);
    HSTRINGFACTORY hSecond = nullptr;
    ASSERT_EQ(StringFactoryCreate(&hSecond, nullptr, 0), 0u);
    // Set while the first factory is in use, so the name comes from that factory and the exchange
    // below has something to carry over.
    ASSERT_EQ(StructureElementStringSetEncoding(e, "UTF-32LE"), 0u);
    ENCODING before = ENCODING_INVALID;
    StructureElementStringQueryEncoding(e, &before);
    // Dropping the last reference of the first factory must not leave the
    // element with its name.
    StringFactoryDestroy(hFactory);
    ASSERT_EQ(StructureElementStringSetStringFactory(e, hSecond), 0u);
    StringFactoryDestroy(hSecond);
    ENCODING after = ENCODING_INVALID;
    StructureElementStringQueryEncoding(e, &after);
    // The text is compared and not the pointer, since the name may now be a different string with
    // the same content.
    EXPECT_STRCASEEQ(after, "UTF-32LE");
}

// Turning a number into a string keeps its length of 4. A copy must own its delimiter bytes, and
// the table then checks which edits of a clone make it differ from its parent.
TEST_F(StringElementTest, ConvertCopyAndCompare)
{
    Element n(ELEMENT_NUMBER, "n");
    ASSERT_EQ(StructureElementNumberSetLength(n, 4, nullptr, LENGTH_UNIT_BYTES), 0u);
    ASSERT_EQ(StructureElementSetType(n, ELEMENT_STRING), 0u);
    INT64 length = 0;
    StructureElementStringQueryLength(n, &length, nullptr, nullptr);
    EXPECT_EQ(length, 4);
    // The converted element's delimiter can be set.
    BYTEBUFFER delimiter;
    ByteBufferInit(&delimiter);
    BYTE b = ';';
    delimiter.pEntries = &b;
    delimiter.cUsedEntries = 1;
    EXPECT_EQ(StructureElementStringSetDelimiter(n, &delimiter), 0u);

    Element source(NewString({STRING_LENGTH_DELIMITER_TERMINATED, 7, "UTF-16LE", {0x0D, 0x0A}}));
    Element copy;
    ASSERT_EQ(StructureElementCreateCopy(copy.Out(), source), 0u);
    EXPECT_EQ(CompareStructureElements(copy, source), 0);
    const BYTEBUFFER *p = nullptr;
    const BYTEBUFFER *pSource = nullptr;
    StructureElementStringQueryDelimiter(copy, &p);
    StructureElementStringQueryDelimiter(source, &pSource);
    // Equal bytes at different addresses: changing or freeing one element's delimiter cannot touch
    // the other's.
    EXPECT_NE(p->pEntries, pSource->pEntries);
    ASSERT_EQ(p->cUsedEntries, 2u);

    struct Case {
        const char *pszWhat;
        std::function<void(HSTRUCTUREELEMENT)> edit;
        bool bEqual;
    };
    // The bytes are taken by value and are gone when the lambda returns, while the elements are
    // compared after that. The cases therefore rely on the setter keeping a copy.
    auto setDelimiter = [](HSTRUCTUREELEMENT h, std::vector<BYTE> bytes) {
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        buffer.pEntries = bytes.data();
        buffer.cUsedEntries = bytes.size();
        StructureElementStringSetDelimiter(h, &buffer);
    };
    // The "same" rows give the clone its own value equal to the inherited one and expect equality:
    // what counts is the value, not where it comes from. The shorter delimiter 0D is the beginning
    // of 0D 0A, so comparing only the common bytes would miss the difference.
    const Case cases[] = {
        {"nothing", [](HSTRUCTUREELEMENT) {}, true},
        {"type", [](HSTRUCTUREELEMENT h) { StructureElementStringSetType(h, STRING_LENGTH_PASCAL); }, false},
        {"same type", [](HSTRUCTUREELEMENT h) { StructureElementStringSetType(h, STRING_LENGTH_DELIMITER_TERMINATED); },
         true},
        {"length", [](HSTRUCTUREELEMENT h) { StructureElementStringSetLength(h, 8, nullptr); }, false},
        {"encoding", [](HSTRUCTUREELEMENT h) { StructureElementStringSetEncoding(h, "UTF-8"); }, false},
        {"same encoding", [](HSTRUCTUREELEMENT h) { StructureElementStringSetEncoding(h, "UTF-16LE"); }, true},
        {"other delimiter", [&](HSTRUCTUREELEMENT h) { setDelimiter(h, {0x0D, 0x0B}); }, false},
        {"shorter delimiter", [&](HSTRUCTUREELEMENT h) { setDelimiter(h, {0x0D}); }, false},
        {"same delimiter", [&](HSTRUCTUREELEMENT h) { setDelimiter(h, {0x0D, 0x0A}); }, true},
    };
    for (const Case &c : cases) {
        Element e;
        // Each row starts from a new clone, so the edits do not add up, and the source stays as it
        // was.
        ASSERT_EQ(StructureElementCreateClone(e.Out(), source), 0u);
        c.edit(e);
        EXPECT_EQ(CompareStructureElements(e, source) == 0, c.bEqual) << c.pszWhat;
    }
}

// ---- Reads ------------------------------------------------------------------------------------

struct ReadCase {
    const char *pszWhat;
    std::vector<BYTE> bytes;
    Spec spec;
    // Both positions are in bits: the place where the read starts and how much it may use.
    FILEPOS start;
    FILEPOS available;
    // When false, no value may be produced, and the text of the row is not looked at.
    bool bValue;
    const char *pszText; // UTF-8, when a value is read
    // The size the element claims. When the string does not fit, this is the size it would need: 8
    // bytes with 5 available give 64 bits, not 40.
    INT64 bits;
    bool bStop;
};

// For Pascal strings a set length covers the prefix too: length 3 leaves 2 bytes, so a count of 3
// yields "AB". With length 10 the text is still "ABC", but all 80 bits are consumed. In UTF-16LE
// the prefix takes 2 bytes, so length 1 gives an empty text and 16 bits.
TEST_F(StringElementTest, Reads)
{
    // A start inside a byte is rounded down: bit 12 lies in byte 1, so two bytes give "BC". The
    // UTF-16LE row reads the units 41 00, 00 42 and 00 00: the zeros at bytes 1 and 2 belong to
    // different units and end nothing, the middle unit is U+4200, and the text ends at the third.
    // Without a terminator the whole rest is text, and a terminator that is found counts as
    // consumed but is not part of the text.
    const ReadCase cases[] = {
        {"fixed 4", Ascii("ABCDEF"), {STRING_LENGTH_FIXED, 4}, 0, 48, true, "ABCD", 32, false},
        {"fixed, no length", Ascii("ABCDEF"), {STRING_LENGTH_FIXED, 0}, 0, 48, true, "ABCDEF", 48, false},
        {"fixed at bit 12", Ascii("ABCDEF"), {STRING_LENGTH_FIXED, 2}, 12, 36, true, "BC", 16, false},
        {"zero-terminated", {0x41, 0x42, 0x00, 0x43}, {STRING_LENGTH_ZERO_TERMINATED}, 0, 32, true, "AB", 24, false},
        {"zero-terminated, no zero", Ascii("ABC"), {STRING_LENGTH_ZERO_TERMINATED}, 0, 24, true, "ABC", 24, false},
        {"zero first", {0x00, 0x41}, {STRING_LENGTH_ZERO_TERMINATED}, 0, 16, true, "", 8, false},
        {"UTF-16LE unaligned zero pair", {0x41, 0x00, 0x00, 0x42, 0x00, 0x00}, {STRING_LENGTH_ZERO_TERMINATED, 0,
         "UTF-16LE"}, 0, 48, true, "A\xe4\x88\x80", 48, false},
        {"pascal", {0x03, 0x41, 0x42, 0x43, 0x44}, {STRING_LENGTH_PASCAL}, 0, 40, true, "ABC", 32, false},
        {"pascal, length 3", {0x03, 0x41, 0x42, 0x43, 0x44}, {STRING_LENGTH_PASCAL, 3}, 0, 40, true, "AB", 24, false},
        {"pascal, length 10", {0x03, 0x41, 0x42, 0x43, 0x44, 0, 0, 0, 0, 0}, {STRING_LENGTH_PASCAL, 10}, 0, 80, true,
         "ABC", 80, false},
        {"pascal, length below the prefix", {0x03, 0x41, 0x42, 0x43}, {STRING_LENGTH_PASCAL, 1, "UTF-16LE"}, 0, 32,
         true, "", 16, false},
        {"delimiter 0D 0A", {0x41, 0x0D, 0x0A, 0x42}, {STRING_LENGTH_DELIMITER_TERMINATED, 0, nullptr, {0x0D, 0x0A}}, 0,
         32, true, "A", 24, false},
        {"delimiter type without delimiter", {0x41, 0x00, 0x42}, {STRING_LENGTH_DELIMITER_TERMINATED}, 0, 24, true,
         "A", 16, false},
        {"length 8 with 5 bytes", Ascii("ABCDE"), {STRING_LENGTH_FIXED, 8}, 0, 40, false, nullptr, 64, true},
        {"no bytes left", Ascii("A"), {STRING_LENGTH_ZERO_TERMINATED}, 8, 0, true, "", 0, false},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.pszWhat);
        vxtest::FakeMappingRuntime run(c.bytes);
        Element e(NewString(c.spec));
        Read r(run, e, c.start, c.available);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.stop != FALSE, c.bStop);
        // This has to be an ASSERT, because the lines below use the value.
        ASSERT_EQ(r.value.get() != nullptr, c.bValue);
        if (c.bValue) {
            VALUE_TYPE type = VALUE_TYPE_NONE;
            ValueQueryType(r.value, &type);
            EXPECT_EQ(type, VALUE_TYPE_STRING);
            EXPECT_EQ(StringOf(r.value), c.pszText);
        }
        // Even the row that does not fit stays without a message; only the stop flag tells of it.
        EXPECT_TRUE(run.messages.empty());
    }
}

TEST_F(StringElementTest, TypeZeroReadsAsZeroTerminatedAndAPascalCountMustFit)
{
    vxtest::FakeMappingRuntime run({0x41, 0x00, 0x42});
    Element e(NewString({STRING_LENGTH_FIXED, 0}));
    // The type tells the two readings apart: a fixed string without a length would take all 24
    // bits, whereas here the text ends at the zero after one character.
    ASSERT_EQ(StructureElementStringSetType(e, STRING_LENGTH_NONE), 0u);
    Read r(run, e, 0, 24);
    EXPECT_EQ(StringOf(r.value), "A");
    EXPECT_EQ(r.bits, 16);

    // A count beyond the bytes available does not fit and reads nothing
    // past them.
    vxtest::FakeMappingRuntime shortRun({0x09, 0x41, 0x42});
    Element p(NewString({STRING_LENGTH_PASCAL}));
    Read pascal(shortRun, p, 0, 24);
    EXPECT_EQ(pascal.rc, 0u);
    EXPECT_EQ(pascal.value.get(), nullptr);
    // The count 9 plus one byte of prefix makes 10 bytes, or 80 bits, against the 24 available.
    EXPECT_EQ(pascal.bits, 80);
    EXPECT_TRUE(pascal.stop);
    // Not even the prefix fits.
    Element wide(NewString({STRING_LENGTH_PASCAL, 0, "UTF-16LE"}));
    // One byte is left from bit 16 on, but a UTF-16LE prefix needs two, hence the 16 bits below.
    Read prefix(shortRun, wide, 16, 8);
    EXPECT_EQ(prefix.value.get(), nullptr);
    EXPECT_EQ(prefix.bits, 16);
    EXPECT_TRUE(prefix.stop);
}

TEST_F(StringElementTest, NegativeAndComputedLengths)
{
    // Declared before the element and so destroyed after it, which keeps it present for as long as
    // the element has its length expression.
    FakeExpressions expressions;
    vxtest::FakeMappingRuntime run(Ascii("ABCDEFGH"));
    Element e(NewString({STRING_LENGTH_FIXED, 0}));
    Str text("x");
    ASSERT_EQ(StructureElementStringSetLength(e, 0, text), 0u);
    HEXPRESSIONEVALUATOR hEvaluator = LengthEvaluator(e);
    ASSERT_NE(hEvaluator, nullptr);
    // The run looks up results by evaluator handle, so the element's own handle is the key, and
    // changing the entry changes the length for the next read.
    run.expressionValues[hEvaluator] = -1;
    {
        // A negative length is reported and stops the mapping, but rc stays 0.
        Read r(run, e, 16, 48);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.value.get(), nullptr);
        EXPECT_EQ(r.bits, 0);
        EXPECT_TRUE(r.stop);
        ASSERT_EQ(run.messages.size(), 1u);
        const vxtest::LoggedMessage &m = run.messages[0];
        EXPECT_EQ(m.text, "Negative string size value '-1' is invalid - element 's'");
        EXPECT_EQ(m.module, "ELM");
        EXPECT_EQ(m.number, 1);
        EXPECT_EQ(m.severity, SEVERITY_ERROR);
        // The start, bit 16, is given in bytes here: 16 / 8 = 2.
        EXPECT_EQ(m.pos.filePos, 2);
        EXPECT_EQ(m.pos.unit, LENGTH_UNIT_BYTES);
        EXPECT_TRUE(m.bHighlight);
    }
    // An expression that gives 0 reads an empty string.
    run.ClearMessages();
    // A computed 0 is a real length. A plain length of 0 without an expression means no length and
    // takes everything available, as in the table of reads.
    run.expressionValues[hEvaluator] = 0;
    {
        Read r(run, e, 0, 64);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(StringOf(r.value), "");
        EXPECT_EQ(r.bits, 0);
    }
    run.expressionValues[hEvaluator] = 3;
    {
        Read r(run, e, 0, 64);
        EXPECT_EQ(StringOf(r.value), "ABC");
    }
    // A huge computed length does not fit; its bit count does not wrap.
    run.expressionValues[hEvaluator] = 9.0e18;
    {
        Read r(run, e, 0, 64);
        EXPECT_EQ(r.value.get(), nullptr);
        EXPECT_TRUE(r.stop);
        EXPECT_GT(r.bits, 0);
    }
}

// The setter takes the unknown name, so the mistake shows only when the string is created. Unlike
// a negative length it gives a nonzero rc along with the message.
TEST_F(StringElementTest, AnEncodingThatDoesNotExist)
{
    vxtest::FakeMappingRuntime run(Ascii("ABCD"));
    Element e(NewString({STRING_LENGTH_FIXED, 2, "NO-SUCH-ENCODING"}));
    Read r(run, e, 0, 32);
    EXPECT_NE(r.rc, 0u);
    EXPECT_EQ(r.value.get(), nullptr);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, "Error creating string with encoding 'NO-SUCH-ENCODING'");
    EXPECT_EQ(run.messages[0].module, "ELM");
    EXPECT_EQ(run.messages[0].severity, SEVERITY_ERROR);
}

TEST_F(StringElementTest, SearchCrossesPiecesAndWindows)
{
    // More than one search window, over many pieces; the terminator of a
    // UTF-16 text is only found at an even distance from the start.
    std::vector<BYTE> bytes(3u << 20, 0x41);
    // With B for 2 MiB, the zeros at B+1 and B+2 lie in two different UTF-16 units and must be
    // passed over. Of the zeros at B+5 to B+7, the pair at B+6 is the first whole unit, so the
    // read ends at B+8.
    bytes[(2u << 20) + 1] = 0;
    bytes[(2u << 20) + 2] = 0;
    bytes[(2u << 20) + 5] = 0;
    bytes[(2u << 20) + 6] = 0;
    bytes[(2u << 20) + 7] = 0;
    // An odd piece size makes UTF-16 units fall across the border between two pieces.
    vxtest::FakeMappingRuntime run(bytes, 4093);
    Element utf16(NewString({STRING_LENGTH_ZERO_TERMINATED, 0, "UTF-16LE"}));
    Read r(run, utf16, 0, static_cast<FILEPOS>(bytes.size()) * 8);
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.bits, static_cast<INT64>((2u << 20) + 8) * 8);
    Element latin(NewString({STRING_LENGTH_ZERO_TERMINATED}));
    // The read starts at byte 1 and the first zero is at 2 MiB + 1, so the text has 2 MiB of bytes
    // and the zero adds one.
    Read r8(run, latin, 8, static_cast<FILEPOS>(bytes.size() - 1) * 8);
    EXPECT_EQ(r8.bits, static_cast<INT64>((2u << 20) + 1) * 8); // the terminator is consumed
}

// The terminator search exactly as the window walk describes it: a window
// end u that starts at the terminator's length (its character width when
// that is longer than what is left) and a candidate start i, both moved on
// by the width until u passes the bytes available.
void ModelTerminated(const std::vector<BYTE> &data, size_t available, size_t width, const std::vector<BYTE> &term,
                     size_t *pText, size_t *pConsumed)
{
    // The terminator must not be empty and the width not 0: an empty terminator would match at
    // once, and a width of 0 would never move on.
    size_t d = term.size();
    // A terminator longer than the available bytes can still match with its beginning. With width
    // 1, the bytes 41 0D and the terminator 0D 0A 0A, the window is one byte wide, 0D matches at
    // 1, and the result is 1 byte of text and 2 consumed.
    size_t u = d > available ? width : d;
    size_t i = 0;
    for (;;) {
        // Leaving here before the comparison also keeps memcmp inside the available bytes, since
        // it reads no further than u. Without a hit, everything available is text and is consumed.
        if (u > available) {
            *pText = available;
            *pConsumed = available;
            return;
        }
        size_t cmp = d < u - i ? d : u - i;
        // With width 1, the bytes 41 0D 0A 42 and the terminator 0D 0A, the first window 41 0D
        // fails. The next has i = 1 and u = 3 and matches, giving 3 - 2 = 1 byte of text and 3
        // consumed.
        if (std::memcmp(data.data() + i, term.data(), cmp) == 0) {
            *pText = u - cmp;
            *pConsumed = u;
            return;
        }
        // Both ends move by the same width, so the window keeps its size and candidates lie only
        // at multiples of the width from the start.
        i += width;
        u += width;
    }
}

// Compares the element's read with the model on 400 random inputs. The model sees the data as one
// block, while the read gets it in small pieces, so a fault at a border between pieces shows as a
// difference.
TEST_F(StringElementTest, TerminatorSearchMatchesTheModel)
{
    // Each run uses a new seed, and a failure prints it. To repeat a failure, put the printed
    // number here; adding or moving a draw from rng changes what a seed produces.
    unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // With four different bytes, full and partial matches of a terminator turn up often even in
    // short data.
    const BYTE alphabet[] = {0x00, 0x41, 0x0D, 0x0A};
    for (int round = 0; round < 400; ++round) {
        size_t width = rng() % 2 == 0 ? 1 : 2;
        size_t cb = rng() % 24;
        std::vector<BYTE> data(cb);
        for (BYTE &b : data)
            b = alphabet[rng() % 4];
        // Often less than the data holds, so that bytes exist beyond the limit and a read that
        // goes past it can find a terminator there.
        size_t available = cb == 0 ? 0 : rng() % (cb + 1);
        // Clearing the lowest bit rounds down to an even number, for instance 5 to 4.
        if (width == 2)
            available &= ~static_cast<size_t>(1); // whole UTF-16 units
        bool bDelimiter = rng() % 2 == 0;
        std::vector<BYTE> delimiter;
        if (bDelimiter) {
            // One to three bytes, so a delimiter can be shorter or longer than a character, and
            // longer than the bytes available.
            delimiter.resize(1 + rng() % 3);
            for (BYTE &b : delimiter)
                b = alphabet[rng() % 4];
        }
        // Without a delimiter the terminator is one zero character: one byte, or two for UTF-16LE.
        std::vector<BYTE> term = !delimiter.empty() ? delimiter : std::vector<BYTE>(width, 0);
        size_t textExpected = 0;
        size_t consumedExpected = 0;
        ModelTerminated(data, available, width, term, &textExpected, &consumedExpected);

        // Pieces of 1 to 5 bytes split terminators and characters at many places.
        vxtest::FakeMappingRuntime run(data, 1 + rng() % 5);
        Element e(NewString({bDelimiter ? STRING_LENGTH_DELIMITER_TERMINATED : STRING_LENGTH_ZERO_TERMINATED, 0,
                             width == 2 ? "UTF-16LE" : nullptr, delimiter}));
        Read r(run, e, 0, static_cast<FILEPOS>(available) * 8);
        ASSERT_EQ(r.rc, 0u) << "round " << round;
        EXPECT_EQ(r.bits, static_cast<INT64>(consumedExpected) * 8) << "round " << round;
        // The text is exactly the bytes the model names.
        HSTRING hText = nullptr;
        ValueQueryString(r.value, &hText);
        // Stays null when the model finds no text, so the test expects an empty string that was
        // read to compare equal to a null handle.
        HSTRING hExpected = nullptr;
        if (textExpected > 0) {
            ENCODING encoding = ENCODING_INVALID;
            StringFactoryQueryUniversalEncodingString(nullptr, &encoding, width == 2 ? "UTF-16LE" : ENCODING_NATIVE);
            // The expected string is built from the start of the data with the model's byte count,
            // in the same encoding as the element. It belongs to the test and is destroyed at the
            // end of the round, while hText is left to the value.
            ASSERT_EQ(StringCreateFromCodepageStringWithLength(&hExpected, nullptr, encoding,
                                                               reinterpret_cast<const char *>(data.data()),
                                                               static_cast<int>(textExpected)),
                      0u);
        }
        EXPECT_EQ(StringCompare(hText, hExpected), 0) << "round " << round;
        if (hExpected != nullptr)
            StringDestroy(hExpected);
    }
}

} // namespace
