// The eight element kinds over real grammars (png.grammar and generated
// ones): one key table per kind (key, value written, value read back,
// notices in order), every writable key of every kind announcing itself
// once, the kinds' edge cases, and bad input that must beep or be refused
// without losing anything.

#include "guitest.h"
#include "grammarfixture.h"

#include <algorithm>

#include <QColor>
#include <QPointer>
#include <QTest>

#include "grammar/elementkindnodes.h"
#include "grammar/maskvalues.h"
#include "grammar/structurenode.h"
#include "text/stringbridge.h"
#include "elementscript.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "ownership.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"

using namespace vx::grammar;
using vx::Ref;
using vx::test::drainDeferredDeletes;

// Each test builds a small live grammar, wraps an element in its node class, writes through the
// node and checks what comes back. Data functions fill QtTest rows, and runKeyRow or the test body
// fetches the current row by column name, so the column names must agree on both sides. NoticeLog
// records the will and did notices of the write as text lines, while the prompts scope counts
// beeps and alerts. The handles and the prompts scope are shared through the fixture and rebuilt
// by init() for each row, so no row sees the edits of another. A coverage test compares the key
// tables with the key list that each kind reports.
Q_DECLARE_METATYPE(ELEMENT_TYPE)

using vx::test::NoticeLog;

namespace {

// Gives the two lines a NoticeLog holds after one plain change: for "endian" they are
// "will:endian" and "did:endian".
QStringList pair(const char *key)
{
    return {QStringLiteral("will:") + QLatin1String(key), QStringLiteral("did:") + QLatin1String(key)};
}

// Will notices of the keys in order, then `inner`, then did in reverse.
QStringList around(const QStringList &keys, const QStringList &inner = {})
{
    // Notices nest like brackets. around({"a", "b"}, pair("c")) gives will:a, will:b, will:c,
    // did:c, did:b, did:a.
    QStringList lines;
    for (const QString &k : keys)
        lines << QStringLiteral("will:") + k;
    lines += inner;
    // The reverse walk closes the key opened last first; with a forward walk the expected order
    // would be wrong as soon as two keys are passed.
    for (auto it = keys.crbegin(); it != keys.crend(); ++it)
        lines << QStringLiteral("did:") + *it;
    return lines;
}

// A property row: written through set(), read back through get().
struct KeyRow {
    const char *name;
    Prop key;
    QVariant written;
    // May differ from the written value: a length written as the int 2 reads back as the text "2",
    // and refused input reads back as the value held before.
    QVariant readBack;
    // The complete expected log in order, including the notices of dependent keys; an empty list
    // means that the write must announce nothing.
    QStringList notices;
    // Defaults to 0, so only rows with refused input need to state it.
    int beeps = 0;
};

} // namespace

// QtTest pairs each slot with the slot of the same name plus "_data" and runs it once per row,
// calling init() and cleanup() around each run. The class has Q_OBJECT inside a .cpp file, which
// is why the generated moc file is included at the very end.
class ElementKindNodesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void kindClassesAndTheirLabels_data();
    void kindClassesAndTheirLabels();
    void numberKeys_data();
    void numberKeys();
    void stringKeys_data();
    void stringKeys();
    void offsetKeys_data();
    void offsetKeys();
    void referenceAndScriptKeys_data();
    void referenceAndScriptKeys();
    void everyKeyAnnouncesItselfOnce_data();
    void everyKeyAnnouncesItselfOnce();
    void everyWritableKeyHasARow_data();
    void everyWritableKeyHasARow();
    void numberLengthChoices_data();
    void numberLengthChoices();
    void floatNumbersOfferNoDisplayType();
    void delimiterTexts_data();
    void delimiterTexts();
    void additionalOffsetTexts_data();
    void additionalOffsetTexts();
    void offsetCandidatesByIndex();
    void minimumCreatedAndCleared();
    void scriptTextIsKeptWhetherItCompilesOrNot();
    void customElementNamesItsScript();
    void fixtureReadsThroughTheKinds();
    void newElementsHoldTheirCreationReference();

private:
    // A new element of the type in structure "S" of a generated grammar.
    StructureElementNode *element(ELEMENT_TYPE type, const char *name = "e");
    void runKeyRow(ELEMENT_TYPE type);

    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    // Borrowed after init(): the grammar keeps the structure alive, so this handle must not be
    // used once the grammar is destroyed, nor destroyed a second time.
    HSTRUCTURE m_hStructure = nullptr;
    // Lives from the start of init() to the end of cleanup(), so the beep count starts at zero for
    // each row and includes beeps raised while the row sets itself up.
    std::unique_ptr<vx::test::PromptsScope> m_prompts;
};

// Builds manager, grammar and one top-level structure named "S". The name matters: the rows for
// ReferencedStructure write "S" and expect it to resolve, which works only for a structure that is
// already in the grammar.
void ElementKindNodesTest::init()
{
    m_prompts = std::make_unique<vx::test::PromptsScope>();
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
    QCOMPARE(GrammarCreate(&m_hGrammar, m_hManager), RC_SUCCESS);
    QCOMPARE(StructureCreate(&m_hStructure, m_hGrammar), RC_SUCCESS);
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QStringLiteral("S"));
    QCOMPARE(StructureSetName(m_hStructure, hName.get()), RC_SUCCESS);
    QCOMPARE(GrammarAddNode(m_hGrammar, m_hStructure), RC_SUCCESS);
    // Gives up the creation reference only after GrammarAddNode has succeeded; the other way
    // round, the structure could be gone before the grammar took hold of it.
    StructureDestroy(m_hStructure); // the grammar holds it
}

// Tears down in the reverse order of init(): first the node wrappers, then the grammar, then the
// manager and last the prompts scope.
void ElementKindNodesTest::cleanup()
{
    // The nodes wrap core handles, so they are detached and their deferred deletes run while the
    // grammar still exists. Destroying the grammar first would leave wrappers pointing at freed
    // objects.
    detachGrammarWrappers(m_hGrammar);
    drainDeferredDeletes();
    GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
    GrammarDestroy(m_hGrammar);
    // A second drain, for objects whose deletion is queued during the grammar's own teardown,
    // before the manager goes away.
    drainDeferredDeletes();
    GrammarManagerDestroy(m_hManager);
    m_prompts.reset();
}

// Appends the element in the core and only then asks for its node, so the tests go through
// forHandle() just as for elements that were not created by a node. Elements land in call order,
// which the index rows of the offset kind rely on.
StructureElementNode *ElementKindNodesTest::element(ELEMENT_TYPE type, const char *name)
{
    int index = -1;
    HSTRUCTUREELEMENT h = nullptr;
    // Failure is reported as a null pointer because QCOMPARE and QVERIFY leave a function with a
    // bare return, which does not fit one that returns a value.
    if (StructureAppendElementOfType(m_hStructure, type, name, &index) != RC_SUCCESS ||
        StructureQueryElementByIndex(m_hStructure, index, &h) != RC_SUCCESS)
        return nullptr;
    return StructureElementNode::forHandle(h);
}

void ElementKindNodesTest::kindClassesAndTheirLabels_data()
{
    // The class names are listed without their namespace, which the test adds. The two reference
    // kinds share one icon, so the icon alone does not tell them apart.
    QTest::addColumn<ELEMENT_TYPE>("type");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("helpAnchor");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("label");
    QTest::newRow("binary") << ELEMENT_BINARY << "StructureElementBinaryNode" << "VantorixIt_GrammarBinaryElement"
                            << "StructureElementBinary.png" << "Binary";
    QTest::newRow("custom") << ELEMENT_CUSTOM << "StructureElementCustomNode" << "VantorixIt_GrammarCustomElement"
                            << "StructureElementCustom.png" << "Custom";
    QTest::newRow("grammar ref") << ELEMENT_GRAMMAR_REF << "StructureElementGrammarRefNode"
                                 << "VantorixIt_GrammarRefElement" << "StructureElementStructRef.png"
                                 << "Grammar Reference";
    QTest::newRow("number") << ELEMENT_NUMBER << "StructureElementNumberNode" << "VantorixIt_GrammarNumberElement"
                            << "StructureElementNumber.png" << "Number";
    QTest::newRow("string") << ELEMENT_STRING << "StructureElementStringNode" << "VantorixIt_GrammarStringElement"
                            << "StructureElementString.png" << "String";
    QTest::newRow("offset") << ELEMENT_OFFSET << "StructureElementOffsetNode" << "VantorixIt_GrammarOffsetElement"
                            << "StructureElementOffset.png" << "Offset";
    QTest::newRow("script") << ELEMENT_SCRIPT << "StructureElementScriptNode" << "VantorixIt_GrammarScriptElement"
                            << "StructureElementScript.png" << "Script";
    QTest::newRow("structure ref") << ELEMENT_STRUCTURE_REF << "StructureElementStructureRefNode"
                                   << "VantorixIt_GrammarStructRefElement" << "StructureElementStructRef.png"
                                   << "Structure Reference";
}

void ElementKindNodesTest::kindClassesAndTheirLabels()
{
    QFETCH(ELEMENT_TYPE, type);
    QFETCH(QString, className);
    QFETCH(QString, helpAnchor);
    QFETCH(QString, icon);
    QFETCH(QString, label);
    StructureElementNode *n = element(type);
    QVERIFY(n != nullptr);
    // The meta object names the most derived class, so this proves that forHandle() chose the
    // subclass for the element type and not just the common base.
    QCOMPARE(QString::fromLatin1(n->metaObject()->className()), QStringLiteral("vx::grammar::") + className);
    QCOMPARE(n->get(Prop::HelpAnchor).toString(), helpAnchor);
    QCOMPARE(n->get(Prop::Icon).toString(), icon);
    QCOMPARE(n->get(Prop::DisplayValue).toString(), label);
}

// ---- Key tables ------------------------------------------------------------------

namespace {

// Declares the columns that runKeyRow() fetches. A table that needs a further column, such as the
// element type, has to declare all of them itself, as referenceAndScriptKeys_data() does.
void addRows(const std::vector<KeyRow> &rows)
{
    QTest::addColumn<Prop>("key");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("readBack");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("beeps");
    for (const KeyRow &r : rows)
        QTest::newRow(r.name) << r.key << r.written << r.readBack << r.notices << r.beeps;
}

} // namespace

// The shared body of the key tables: one write, then the exact notices, the value read back and
// the prompts. A failed check returns only from this helper, so callers should run it as their
// last step.
void ElementKindNodesTest::runKeyRow(ELEMENT_TYPE type)
{
    QFETCH(Prop, key);
    QFETCH(QVariant, written);
    QFETCH(QVariant, readBack);
    QFETCH(QStringList, notices);
    QFETCH(int, beeps);
    // A number before the element, for the candidates of an offset.
    QVERIFY(element(ELEMENT_NUMBER, "count") != nullptr);
    // Comes after "count" in the structure, so an offset finds a number in front of it: index 0 of
    // its candidates is the fixed first entry and index 1 is a real element.
    StructureElementNode *n = element(type);
    QVERIFY(n != nullptr);
    // Attached after the element exists, so notices from its creation stay out of the comparison.
    NoticeLog log;
    log.attach(n);
    n->set(key, written);
    // Compares the whole list, so an extra, missing or reordered notice fails the row. It runs
    // before get(), which keeps the read from having any effect on the result.
    QCOMPARE(log.lines, notices);
    QCOMPARE(n->get(key), readBack);
    QCOMPARE((*m_prompts)->beeps, beeps);
    // Refused input may only beep; a row that opens an alert fails, whatever its beep count.
    QCOMPARE((*m_prompts)->alerts.size(), 0);
}

void ElementKindNodesTest::numberKeys_data()
{
    // Four keys that depend on the number type and are therefore announced around each write of
    // it, even when 1 is written to a number that is still an integer.
    const QStringList typeExtras{QStringLiteral("isFloat"), QStringLiteral("displayTypeEnabled"),
                                 QStringLiteral("length"), QStringLiteral("lengthUnit")};
    // In the float row, length appears twice: once as a dependent key and once, innermost, for the
    // actual change, as a new number has length 1 and floats take 4 or 8. The whole log is 12
    // lines. The refused maximum still sends the fixedValues pair but none for maxValue, while a
    // refused length or name sends nothing. An element made by element() reads its name as "<e>",
    // whereas a name written later reads back without the brackets.
    addRows({
        // The core fits the length to the new type.
        {"numberType float", Prop::NumberType, 2, 2, around(typeExtras, around({QStringLiteral("numberType")}, pair("length")))},
        {"numberType integer", Prop::NumberType, 1, 1, around(typeExtras, pair("numberType"))},
        {"numberTypeInherited", Prop::NumberTypeInherited, false, false,
         around({QStringLiteral("numberType")}, pair("numberTypeInherited"))},
        // The core announces no change of a number's byte order or sign: the
        // node does.
        {"endian little", Prop::Endian, 3, 3, pair("endian")},
        {"endian dynamic", Prop::Endian, 4, 4, pair("endian")},
        {"endianInherited", Prop::EndianInherited, false, false,
         around({QStringLiteral("endian")}, pair("endianInherited"))},
        {"signedType", Prop::SignedType, 2, 2, pair("signedType")},
        {"signedTypeInherited", Prop::SignedTypeInherited, false, false,
         around({QStringLiteral("signedType")}, pair("signedTypeInherited"))},
        {"displayType hex", Prop::DisplayType, 3, 3, around({QStringLiteral("fixedValues")}, pair("displayType"))},
        {"displayTypeInherited", Prop::DisplayTypeInherited, false, false,
         around({QStringLiteral("displayType"), QStringLiteral("fixedValues")}, pair("displayTypeInherited"))},
        {"length as a number", Prop::Length, 2, QStringLiteral("2"), pair("length")},
        {"length as text", Prop::Length, QStringLiteral("4"), QStringLiteral("4"), pair("length")},
        {"length that does not parse", Prop::Length, QStringLiteral("4 +"), QStringLiteral("1"), {}, 1},
        {"minValue", Prop::MinValue, QStringLiteral("10"), QStringLiteral("10"),
         pair("fixedValues") + pair("minValue")},
        {"maxValue", Prop::MaxValue, QStringLiteral("200"), QStringLiteral("200"),
         pair("fixedValues") + pair("maxValue")},
        {"maxValue not a number", Prop::MaxValue, QStringLiteral("many"), QString(), pair("fixedValues"), 1},
        {"mustMatch", Prop::MustMatch, true, true, pair("mustMatch")},
        {"name with a control character", Prop::Name, QStringLiteral("a\x7f"), QStringLiteral("<e>"), {}, 1},
        {"repeatMax Unlimited", Prop::RepeatMax, QStringLiteral("Unlimited"), QStringLiteral("Unlimited"), pair("repeatMax")},
    });
}

void ElementKindNodesTest::numberKeys() { runKeyRow(ELEMENT_NUMBER); }

void ElementKindNodesTest::stringKeys_data()
{
    // A string keeps an expression such as "count * 2" as its length. Unknown and empty encodings
    // both beep and leave the ISO-8859-1 of a new string. The hasFixedLength row writes to a
    // computed key: no notice, no beep, and the value remains true.
    addRows({
        {"stringType zero terminated", Prop::StringType, 2, 2,
         around({QStringLiteral("delimiterEnabled"), QStringLiteral("lengthEnabled")}, pair("stringType"))},
        {"stringTypeInherited", Prop::StringTypeInherited, false, false, pair("stringTypeInherited")},
        {"length unchecked", Prop::Length, QStringLiteral("count * 2"), QStringLiteral("count * 2"), pair("length")},
        {"delimiter", Prop::Delimiter, QStringLiteral("0D0A"), QStringLiteral("0D0A"), pair("delimiter")},
        {"delimiterInherited", Prop::DelimiterInherited, false, false,
         around({QStringLiteral("delimiter")}, pair("delimiterInherited"))},
        {"encoding", Prop::Encoding, QStringLiteral("UTF-8"), QStringLiteral("UTF-8"), pair("encoding")},
        {"encoding unknown", Prop::Encoding, QStringLiteral("no such code page"), QStringLiteral("ISO-8859-1"), {}, 1},
        {"encoding empty", Prop::Encoding, QStringLiteral(""), QStringLiteral("ISO-8859-1"), {}, 1},
        {"encodingInherited", Prop::EncodingInherited, false, false, pair("encodingInherited")},
        {"hasFixedLength", Prop::HasFixedLength, false, true, {}},
    });
}

void ElementKindNodesTest::stringKeys() { runKeyRow(ELEMENT_STRING); }

void ElementKindNodesTest::offsetKeys_data()
{
    // The nesting of endianInherited is the opposite of the number's: here the flag is outside and
    // endian inside. Changing the display type also announces additionalOffset, since its text is
    // formatted by that type. An index past the list is ignored silently, so that row expects
    // index 0, no notices and no beep.
    addRows({
        {"followNullReference", Prop::FollowNullReference, false, false, pair("followNullReference")},
        {"endian", Prop::Endian, 3, 3, pair("endian")},
        {"endianInherited", Prop::EndianInherited, false, false, around({QStringLiteral("endianInherited")}, pair("endian"))},
        // The core announces a new target under the name's code; the node
        // announces its own key around it.
        {"referencedStructure", Prop::ReferencedStructure, QStringLiteral("S"), QStringLiteral("S"),
         around({QStringLiteral("referencedStructure")}, pair("name"))},
        // A new offset shows hex.
        {"additionalOffset number", Prop::AdditionalOffset, 255, QStringLiteral("0xFF"), pair("additionalOffset")},
        {"additionalOffset expression", Prop::AdditionalOffset, QStringLiteral("count + 2"), QStringLiteral("count + 2"),
         pair("additionalOffset")},
        {"additionalOffsetInherited", Prop::AdditionalOffsetInherited, false, false, pair("additionalOffsetInherited")},
        {"displayType octal", Prop::DisplayType, 4, 4, around({QStringLiteral("additionalOffset")}, pair("displayType"))},
        {"displayTypeInherited", Prop::DisplayTypeInherited, false, false,
         around({QStringLiteral("displayType"), QStringLiteral("additionalOffset")}, pair("displayTypeInherited"))},
        {"relativeToNodeIndex", Prop::RelativeToNodeIndex, 1, 1, pair("relativeToNodeIndex")},
        {"relativeToNodeIndex past the list", Prop::RelativeToNodeIndex, 9, 0, {}},
        {"referencedSizeNodeIndex", Prop::ReferencedSizeNodeIndex, 1, 1, pair("referencedSizeNodeIndex")},
    });
}

void ElementKindNodesTest::offsetKeys() { runKeyRow(ELEMENT_OFFSET); }

void ElementKindNodesTest::referenceAndScriptKeys_data()
{
    // These rows cover three kinds in one table, so the type is a column here instead of an
    // argument fixed by the test. The remaining names must match those fetched in runKeyRow().
    QTest::addColumn<ELEMENT_TYPE>("type");
    QTest::addColumn<Prop>("key");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("readBack");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("beeps");
    // Fixes the beep count at 0, so a row with refused input cannot be added through this helper
    // as it is. Even the unresolved structure name is expected to be dropped without a beep.
    auto row = [](const char *name, ELEMENT_TYPE t, Prop key, const QVariant &w, const QVariant &r,
                  const QStringList &n) { QTest::newRow(name) << t << key << w << r << n << 0; };
    row("grammar ref file name", ELEMENT_GRAMMAR_REF, Prop::ReferencedFileName, QStringLiteral("png.grammar"),
        QStringLiteral("png.grammar"), pair("referencedFileName"));
    row("grammar ref type", ELEMENT_GRAMMAR_REF, Prop::ReferencedUTI, QStringLiteral("public.png"),
        QStringLiteral("public.png"), pair("referencedUTI"));
    row("grammar ref extension", ELEMENT_GRAMMAR_REF, Prop::ReferencedFileExtension, QStringLiteral("png"),
        QStringLiteral("png"), pair("referencedFileExtension"));
    row("grammar ref cleared", ELEMENT_GRAMMAR_REF, Prop::ReferencedUTI, QVariant(), QString(), pair("referencedUTI"));
    row("structure ref", ELEMENT_STRUCTURE_REF, Prop::ReferencedStructure, QStringLiteral("S"), QStringLiteral("S"),
        around({QStringLiteral("referencedStructure")}, pair("name")));
    // The core keeps no name it cannot resolve among the top-level structures
    // (the node announces the attempt all the same).
    row("structure ref unresolved", ELEMENT_STRUCTURE_REF, Prop::ReferencedStructure, QStringLiteral("Later"), QString(),
        pair("referencedStructure"));
    row("script language", ELEMENT_SCRIPT, Prop::ScriptEngine, 3, 3, pair("scriptEngine"));
    row("script source", ELEMENT_SCRIPT, Prop::Script, QStringLiteral("x = 1"), QStringLiteral("x = 1"), pair("script"));
}

void ElementKindNodesTest::referenceAndScriptKeys()
{
    QFETCH(ELEMENT_TYPE, type);
    runKeyRow(type);
}

// ---- Every key announces itself ------------------------------------------------------

namespace {

// One writable property of a kind: written through the node, read back.
struct WrittenKey {
    ELEMENT_TYPE type;
    Prop key;
    QVariant written;
    QVariant readBack;
};

// Drives both the rows for the common keys and the coverage check; a kind that is not listed here
// is tested by neither.
const ELEMENT_TYPE kKinds[] = {ELEMENT_BINARY, ELEMENT_CUSTOM, ELEMENT_GRAMMAR_REF, ELEMENT_NUMBER,
                               ELEMENT_STRING, ELEMENT_OFFSET, ELEMENT_SCRIPT, ELEMENT_STRUCTURE_REF};

// The keys every element kind writes through the element node.
const Prop kCommonKeys[] = {Prop::Name, Prop::Description, Prop::RepeatMin, Prop::RepeatMax, Prop::RepeatMinInherited,
                            Prop::RepeatMaxInherited, Prop::MustMatch, Prop::StrokeColor, Prop::FillColor,
                            Prop::StrokeColorInherited, Prop::FillColorInherited, Prop::FixedValuesInherited,
                            Prop::LengthInherited, Prop::LengthUnit};

// Keys that only compute from others (no setter).
const Prop kComputedKeys[] = {Prop::IsFloat, Prop::DisplayTypeEnabled, Prop::LengthValues, Prop::Masks, Prop::HasFixedLength,
                              Prop::DelimiterEnabled, Prop::LengthEnabled, Prop::PotentialRelativeToNodes,
                              Prop::PotentialReferencedSizeNodes, Prop::ScriptName};

const char *kindLabel(ELEMENT_TYPE type)
{
    switch (type) {
    case ELEMENT_BINARY:
        return "binary";
    case ELEMENT_CUSTOM:
        return "custom";
    case ELEMENT_GRAMMAR_REF:
        return "grammar ref";
    case ELEMENT_NUMBER:
        return "number";
    case ELEMENT_STRING:
        return "string";
    case ELEMENT_OFFSET:
        return "offset";
    case ELEMENT_SCRIPT:
        return "script";
    // Stands for ELEMENT_STRUCTURE_REF. A kind added to kKinds needs its own case, or its rows
    // would carry this label too.
    default:
        return "structure ref";
    }
}

// The value written for a key common to every kind, and what reads back.
std::pair<QVariant, QVariant> commonValue(ELEMENT_TYPE type, Prop key)
{
    if (key == Prop::Name)
        return {QStringLiteral("renamed"), QStringLiteral("renamed")};
    if (key == Prop::Description)
        return {QStringLiteral("Said"), QStringLiteral("Said")};
    if (key == Prop::RepeatMin)
        return {QStringLiteral("2"), QStringLiteral("2")};
    if (key == Prop::RepeatMax)
        return {QStringLiteral("Unlimited"), QStringLiteral("Unlimited")};
    if (key == Prop::MustMatch)
        return {true, true};
    // A value other than black, with three different channels, so swapped or lost channels show up
    // when the colour is read back.
    if (key == Prop::StrokeColor || key == Prop::FillColor)
        return {QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56)};
    // Only binaries, numbers and offsets are measured in bits; the others
    // keep bytes.
    if (key == Prop::LengthUnit) {
        const bool bits = type == ELEMENT_BINARY || type == ELEMENT_NUMBER || type == ELEMENT_OFFSET;
        // Unit 1 is bits and 0 is bytes. A string is thus written 1 and reads back 0, yet its
        // lengthUnit notices are still expected once each.
        return {1, bits ? 1 : 0};
    }
    // Reached by each key without a branch above. A new common key that is not a boolean flag
    // needs its own branch, or it would be written as false.
    return {false, false}; // the Inherited flags
}

// The kind's own keys: value written and read back.
const WrittenKey kKindKeys[] = {
    {ELEMENT_NUMBER, Prop::NumberType, 2, 2},
    {ELEMENT_NUMBER, Prop::Endian, 3, 3},
    {ELEMENT_NUMBER, Prop::SignedType, 2, 2},
    {ELEMENT_NUMBER, Prop::DisplayType, 3, 3},
    {ELEMENT_NUMBER, Prop::NumberTypeInherited, false, false},
    {ELEMENT_NUMBER, Prop::EndianInherited, false, false},
    {ELEMENT_NUMBER, Prop::SignedTypeInherited, false, false},
    {ELEMENT_NUMBER, Prop::DisplayTypeInherited, false, false},
    {ELEMENT_NUMBER, Prop::MinValueInherited, false, false},
    {ELEMENT_NUMBER, Prop::MaxValueInherited, false, false},
    {ELEMENT_NUMBER, Prop::Length, 4, QStringLiteral("4")},
    {ELEMENT_NUMBER, Prop::MinValue, QStringLiteral("10"), QStringLiteral("10")},
    {ELEMENT_NUMBER, Prop::MaxValue, QStringLiteral("200"), QStringLiteral("200")},
    {ELEMENT_STRING, Prop::StringType, 4, 4},
    {ELEMENT_STRING, Prop::StringTypeInherited, false, false},
    {ELEMENT_STRING, Prop::DelimiterInherited, false, false},
    {ELEMENT_STRING, Prop::EncodingInherited, false, false},
    {ELEMENT_STRING, Prop::Length, QStringLiteral("count * 2"), QStringLiteral("count * 2")},
    {ELEMENT_STRING, Prop::Delimiter, QStringLiteral("0D0A"), QStringLiteral("0D0A")},
    {ELEMENT_STRING, Prop::Encoding, QStringLiteral("UTF-8"), QStringLiteral("UTF-8")},
    {ELEMENT_OFFSET, Prop::Endian, 3, 3},
    {ELEMENT_OFFSET, Prop::FollowNullReference, false, false},
    {ELEMENT_OFFSET, Prop::EndianInherited, false, false},
    {ELEMENT_OFFSET, Prop::AdditionalOffsetInherited, false, false},
    {ELEMENT_OFFSET, Prop::DisplayTypeInherited, false, false},
    {ELEMENT_OFFSET, Prop::ReferencedStructure, QStringLiteral("S"), QStringLiteral("S")},
    {ELEMENT_OFFSET, Prop::DisplayType, 4, 4},
    {ELEMENT_OFFSET, Prop::AdditionalOffset, QStringLiteral("count + 2"), QStringLiteral("count + 2")},
    {ELEMENT_OFFSET, Prop::RelativeToNodeIndex, 1, 1},
    {ELEMENT_OFFSET, Prop::ReferencedSizeNodeIndex, 1, 1},
    {ELEMENT_GRAMMAR_REF, Prop::ReferencedFileName, QStringLiteral("png.grammar"), QStringLiteral("png.grammar")},
    {ELEMENT_GRAMMAR_REF, Prop::ReferencedUTI, QStringLiteral("public.png"), QStringLiteral("public.png")},
    {ELEMENT_GRAMMAR_REF, Prop::ReferencedFileExtension, QStringLiteral("png"), QStringLiteral("png")},
    {ELEMENT_STRUCTURE_REF, Prop::ReferencedStructure, QStringLiteral("S"), QStringLiteral("S")},
    {ELEMENT_SCRIPT, Prop::ScriptEngine, 3, 3},
    {ELEMENT_SCRIPT, Prop::Script, QStringLiteral("x = 1"), QStringLiteral("x = 1")},
};

} // namespace

void ElementKindNodesTest::everyKeyAnnouncesItselfOnce_data()
{
    QTest::addColumn<ELEMENT_TYPE>("type");
    QTest::addColumn<Prop>("key");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("readBack");
    // Crosses 8 kinds with 14 common keys for 112 rows; the 36 entries of kKindKeys bring the
    // table to 148.
    for (ELEMENT_TYPE type : kKinds) {
        for (Prop key : kCommonKeys) {
            const auto [written, readBack] = commonValue(type, key);
            QTest::addRow("%s %s", kindLabel(type), propName(key)) << type << key << written << readBack;
        }
    }
    // The row name joins kind and key, so Endian gives "number endian" and "offset endian" and a
    // failure can be traced to one entry.
    for (const WrittenKey &k : kKindKeys)
        QTest::addRow("%s %s", kindLabel(k.type), propName(k.key)) << k.type << k.key << k.written << k.readBack;
}

// Written through the node, every key sends its will and did notice exactly
// once (observers and bound controls read it again on the did notice), and
// the value reads back.
void ElementKindNodesTest::everyKeyAnnouncesItselfOnce()
{
    QFETCH(ELEMENT_TYPE, type);
    QFETCH(Prop, key);
    QFETCH(QVariant, written);
    QFETCH(QVariant, readBack);
    QVERIFY(element(ELEMENT_NUMBER, "count") != nullptr); // a candidate for an offset
    StructureElementNode *n = element(type);
    QVERIFY(n != nullptr);
    NoticeLog log;
    log.attach(n);
    n->set(key, written);
    // Built from propName() and not from a literal, so the test follows the name under which the
    // key is really announced.
    const QString will = QStringLiteral("will:") + QLatin1String(propName(key));
    const QString did = QStringLiteral("did:") + QLatin1String(propName(key));
    // Counts whole entries, so "will:endian" is not mistaken for "will:endianInherited". Notices
    // of other keys are allowed here; their exact order is checked by the key tables.
    QCOMPARE(log.lines.count(will), 1);
    QCOMPARE(log.lines.count(did), 1);
    // Meaningful only after the two counts: indexOf() gives -1 for an absent line, which would let
    // a missing will notice pass.
    QVERIFY(log.lines.indexOf(will) < log.lines.indexOf(did));
    QCOMPARE(n->get(key), readBack);
}

void ElementKindNodesTest::everyWritableKeyHasARow_data()
{
    QTest::addColumn<ELEMENT_TYPE>("type");
    for (ELEMENT_TYPE type : kKinds)
        QTest::addRow("%s", kindLabel(type)) << type;
}

// A key a kind adds later gets its row above: the kinds' key lists are
// checked against the table.
void ElementKindNodesTest::everyWritableKeyHasARow()
{
    QFETCH(ELEMENT_TYPE, type);
    // Collects every gap before failing, so one run names all the keys that still need a row.
    QStringList missing;
    for (Prop key : elementKindProps(type)) {
        // A key in kComputedKeys is excused for every kind. One that gains a setter must leave
        // that list, or its missing row will go unnoticed.
        const bool computed =
            std::find(std::begin(kComputedKeys), std::end(kComputedKeys), key) != std::end(kComputedKeys);
        const bool common = std::find(std::begin(kCommonKeys), std::end(kCommonKeys), key) != std::end(kCommonKeys);
        // The type has to match as well: the number's Endian row does not cover the Endian of an
        // offset.
        const bool listed = std::any_of(std::begin(kKindKeys), std::end(kKindKeys),
                                        [&](const WrittenKey &k) { return k.type == type && key == k.key; });
        if (!computed && !common && !listed)
            missing << QString::fromLatin1(propName(key));
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
}

void ElementKindNodesTest::numberLengthChoices_data()
{
    QTest::addColumn<int>("numberType");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QStringList>("lengths");
    // The bit choices are the byte choices times 8: 1, 2, 3, 4, 8 become 8, 16, 24, 32, 64. For
    // floats only 4 and 8 remain, or 32 and 64.
    QTest::newRow("integer bytes") << 1 << 0 << QStringList{"1", "2", "3", "4", "8"};
    QTest::newRow("integer bits") << 1 << 1 << QStringList{"8", "16", "24", "32", "64"};
    QTest::newRow("float bytes") << 2 << 0 << QStringList{"4", "8"};
    QTest::newRow("float bits") << 2 << 1 << QStringList{"32", "64"};
}

void ElementKindNodesTest::numberLengthChoices()
{
    QFETCH(int, numberType);
    QFETCH(int, unit);
    QFETCH(QStringList, lengths);
    auto *n = qobject_cast<StructureElementNumberNode *>(element(ELEMENT_NUMBER));
    QVERIFY(n != nullptr);
    // The type goes first because it decides which sizes exist; the unit then only decides how
    // they are written.
    n->set(Prop::NumberType, numberType);
    n->set(Prop::LengthUnit, unit);
    QCOMPARE(n->get(Prop::LengthValues).toStringList(), lengths);
}

void ElementKindNodesTest::floatNumbersOfferNoDisplayType()
{
    auto *n = qobject_cast<StructureElementNumberNode *>(element(ELEMENT_NUMBER));
    QVERIFY(n->displayTypeEnabled());
    // Picks hex before the switch to float, so the test covers a number that already has a display
    // type of its own when the choice is withdrawn.
    n->set(Prop::DisplayType, 3);
    n->set(Prop::NumberType, 2);
    QVERIFY(n->isFloat());
    QVERIFY(!n->displayTypeEnabled());
    // Going back to integer must offer the choice again; being float is a state and does not
    // disable the display type for good.
    n->set(Prop::NumberType, 1);
    QVERIFY(n->displayTypeEnabled());
}

void ElementKindNodesTest::delimiterTexts_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("readBack");
    // Text is read as pairs of hex digits. "D0A" has an odd length and gets a leading zero, giving
    // 0D and 0A. "0D0G" yields 0D and stops at the pair 0G. Where no byte results, as with "" or
    // "zz", the previous delimiter stays. Lower case reads back in upper case.
    QTest::newRow("two bytes") << QStringList{"0D0A"} << "0D0A";
    QTest::newRow("odd length") << QStringList{"D0A"} << "0D0A";
    QTest::newRow("stops at a non-digit pair") << QStringList{"0D0G"} << "0D";
    QTest::newRow("empty keeps the old") << QStringList{"0D0A", ""} << "0D0A";
    QTest::newRow("no digits keep the old") << QStringList{"7C", "zz"} << "7C";
    QTest::newRow("lower case") << QStringList{"ff00"} << "FF00";
}

void ElementKindNodesTest::delimiterTexts()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, readBack);
    auto *n = qobject_cast<StructureElementStringNode *>(element(ELEMENT_STRING));
    QVERIFY(n != nullptr);
    // Type 4 is the one that ends at a delimiter, so the delimiter is enabled and the length is
    // not; type 3 below reverses this for the length.
    n->set(Prop::StringType, 4);
    // Writes the texts one after another and checks only the final state, which lets a row show
    // that a bad second entry leaves the first one intact.
    for (const QString &t : typed)
        n->setDelimiter(t);
    QCOMPARE(n->delimiter(), readBack);
    QVERIFY(n->get(Prop::DelimiterEnabled).toBool());
    QVERIFY(!n->lengthEnabled());
    n->set(Prop::StringType, 3);
    QVERIFY(n->lengthEnabled());
}

void ElementKindNodesTest::additionalOffsetTexts_data()
{
    QTest::addColumn<int>("display");
    QTest::addColumn<QString>("text");
    // One value in four displays: 255 is 0xFF, and in octal 3 * 64 + 7 * 8 + 7, written with a
    // backslash and a leading zero. The binary display has no notation of its own here and falls
    // back to decimal.
    QTest::newRow("hex") << 3 << "0xFF";
    QTest::newRow("octal") << 4 << "\\0377";
    QTest::newRow("decimal") << 1 << "255";
    QTest::newRow("binary") << 5 << "255";
}

void ElementKindNodesTest::additionalOffsetTexts()
{
    QFETCH(int, display);
    QFETCH(QString, text);
    auto *n = qobject_cast<StructureElementOffsetNode *>(element(ELEMENT_OFFSET));
    QVERIFY(n != nullptr);
    // Set before the display type, so the text must be formatted from the stored number when read
    // and cannot be a copy of what was typed.
    n->setAdditionalOffset(255);
    n->setDisplayType(display);
    QCOMPARE(n->additionalOffset(), text);
}

void ElementKindNodesTest::offsetCandidatesByIndex()
{
    // Two elements in front of the offset, so that the list holds more than its fixed first entry.
    // The test requires only the number to be among the candidates and makes no claim about the
    // string.
    QVERIFY(element(ELEMENT_NUMBER, "size") != nullptr);
    QVERIFY(element(ELEMENT_STRING, "label") != nullptr);
    auto *n = qobject_cast<StructureElementOffsetNode *>(element(ELEMENT_OFFSET));
    const QStringList relative = n->potentialRelativeToNodes();
    // Index 0 is a fixed entry and not an element, and it is also what a new offset starts with.
    QCOMPARE(relative.first(), QStringLiteral("File Start"));
    QVERIFY(relative.contains(QStringLiteral("<size>")));
    const QStringList sizes = n->potentialReferencedSizeNodes();
    QCOMPARE(sizes.first(), QStringLiteral("Size inside referenced structure"));
    QCOMPARE(n->relativeToNodeIndex(), 0);
    // Looked up instead of assumed, so the test holds when other candidates come before this
    // element.
    const int at = int(relative.indexOf(QStringLiteral("<size>")));
    n->setRelativeToNodeIndex(at);
    QCOMPARE(n->relativeToNodeIndex(), at);
    // size() is one more than the last valid index, the smallest value that must be refused.
    n->setRelativeToNodeIndex(relative.size()); // past the list: unchanged
    QCOMPARE(n->relativeToNodeIndex(), at);
    // Index 0 has to be accepted as a real choice, as it is the way back from an element to the
    // start of the file.
    n->setRelativeToNodeIndex(0);
    QCOMPARE(n->relativeToNodeIndex(), 0);
}

void ElementKindNodesTest::minimumCreatedAndCleared()
{
    auto *n = qobject_cast<StructureElementNumberNode *>(element(ELEMENT_NUMBER));
    // A null and an empty QString compare equal, so this means "no minimum" without telling the
    // two apart.
    QCOMPARE(n->minValue(), QString());
    n->setMinValue(QStringLiteral("7"));
    QCOMPARE(n->minValue(), QStringLiteral("7"));
    // Only the display changes: the stored 7 is now shown as 0x7.
    n->set(Prop::DisplayType, 3);
    QCOMPARE(n->minValue(), QStringLiteral("0x7"));
    // "1F" is 31 in hex and no decimal number at all, so this entry is accepted only because the
    // display type was changed first.
    n->setMinValue(QStringLiteral("1F")); // hex display reads hex digits
    QCOMPARE(n->minValue(), QStringLiteral("0x1F"));
    // A null variant removes the minimum, which is different from setting it to 0, and it must not
    // count as bad input; the beep check at the end covers this.
    n->setMinValue(QVariant());
    QCOMPARE(n->minValue(), QString());
    QCOMPARE((*m_prompts)->beeps, 0);
}

void ElementKindNodesTest::scriptTextIsKeptWhetherItCompilesOrNot()
{
    auto *n = qobject_cast<StructureElementScriptNode *>(element(ELEMENT_SCRIPT));
    QVERIFY(n != nullptr);
    // The engine is set before the text, so each source is tried against a known language. The
    // broken texts must survive as typed, since otherwise a half-finished script would be lost.
    n->set(Prop::ScriptEngine, 1);
    n->setScript(QStringLiteral("x = 1"));
    QCOMPARE(n->script(), QStringLiteral("x = 1"));
    n->setScript(QStringLiteral("this is not lua ("));
    QCOMPARE(n->script(), QStringLiteral("this is not lua ("));
    // An empty text does not clear the script, so the broken source from the step before has to be
    // still there.
    n->setScript(QString()); // nothing typed: the source stays
    QCOMPARE(n->script(), QStringLiteral("this is not lua ("));
    // Repeats the check under another engine: keeping text that does not compile must not depend
    // on the language.
    n->set(Prop::ScriptEngine, 3);
    n->setScript(QStringLiteral("def f(:\n"));
    QCOMPARE(n->script(), QStringLiteral("def f(:\n"));
}

void ElementKindNodesTest::customElementNamesItsScript()
{
    auto *n = qobject_cast<StructureElementCustomNode *>(element(ELEMENT_CUSTOM));
    QVERIFY(n != nullptr);
    // Covers an element without a script, for which the name is empty. ScriptName is a computed
    // key, so there is nothing to write here.
    QCOMPARE(n->scriptName(), QString());
}

// png.grammar read through the kinds: what the file says comes back.
void ElementKindNodesTest::fixtureReadsThroughTheKinds()
{
    HGRAMMAR hPng = nullptr;
    // A second grammar in the same manager. cleanup() knows only m_hGrammar, so this one has to be
    // taken down at the end of the test.
    hPng = vx::test::readFixtureGrammar(m_hManager, "grammars/png.grammar");
    QVERIFY(hPng != nullptr);
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QStringLiteral("Chunk"));
    HSTRUCTURE hChunk = nullptr;
    BOOL found = FALSE;
    QCOMPARE(GrammarQueryNodeByName(hPng, hName.get(), &hChunk, &found), RC_SUCCESS);
    // Whether the name exists is reported by the flag, separate from the return code, so both are
    // checked before the handle is used.
    QVERIFY(found);
    StructureNode *chunk = StructureNode::forHandle(hChunk);
    // Children are taken by position. A PNG chunk is laid out as length, type, data and CRC, so
    // the checks use indexes 0, 1 and 3. A null result from the cast would mean that the element
    // got a node of another kind.
    auto *length = qobject_cast<StructureElementNumberNode *>(chunk->objectInChildrenAtIndex(0));
    QVERIFY(length != nullptr);
    // 2147483647 is 2^31 - 1, the largest chunk length PNG allows. It comes back in decimal,
    // unlike the CRC below, whose display type 3 is hex.
    QCOMPARE(length->get(Prop::MaxValue).toString(), QStringLiteral("2147483647"));
    QCOMPARE(length->get(Prop::Length).toString(), QStringLiteral("4"));
    auto *type = qobject_cast<StructureElementStringNode *>(chunk->objectInChildrenAtIndex(1));
    QVERIFY(type != nullptr);
    QCOMPARE(type->get(Prop::StringType).toInt(), 1);
    // Computed from the string type: type 1, checked just above, is the one with a fixed length.
    QVERIFY(type->get(Prop::HasFixedLength).toBool());
    auto *crc = qobject_cast<StructureElementNumberNode *>(chunk->objectInChildrenAtIndex(3));
    QCOMPARE(crc->displayType(), 3);
    // The same order as in cleanup(): wrappers first, then unregister, then destroy. The manager
    // must no longer list the grammar when it is released.
    detachGrammarWrappers(hPng);
    drainDeferredDeletes();
    GrammarManagerUnregisterGrammar(m_hManager, nullptr, hPng);
    GrammarDestroy(hPng);
}

void ElementKindNodesTest::newElementsHoldTheirCreationReference()
{
    // A structure is a node of a grammar but not one of the eight element kinds, so the factory
    // gives null for it.
    QCOMPARE(createElementNode(ELEMENT_STRUCTURE, QStringLiteral("s")), nullptr);
    StructureElementNode *n = createElementNode(ELEMENT_NUMBER, QStringLiteral("fresh"));
    QVERIFY(n != nullptr);
    QVERIFY(qobject_cast<StructureElementNumberNode *>(n) != nullptr);
    QCOMPARE(n->name(), QStringLiteral("fresh"));
    // Until this call the new element belongs to no structure. Inserting it makes it part of "S",
    // so it is then released with the grammar in cleanup().
    StructureNode::forHandle(m_hStructure)->insertObjectInChildrenAtIndex(n, 0);
    // Compares pointers: the structure must hand back the very node that was inserted, not a
    // second wrapper for the same element.
    QCOMPARE(StructureNode::forHandle(m_hStructure)->objectInChildrenAtIndex(0), n);
    // The grammar's release takes the element along (the sanitizer run
    // reports what stays).
}

VX_CORE_TEST_MAIN(ElementKindNodesTest)

#include "elementkindnodes_test.moc"
