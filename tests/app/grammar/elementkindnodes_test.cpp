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

Q_DECLARE_METATYPE(ELEMENT_TYPE)

using vx::test::NoticeLog;

namespace {

QStringList pair(const char *key)
{
    return {QStringLiteral("will:") + QLatin1String(key), QStringLiteral("did:") + QLatin1String(key)};
}

// Will notices of the keys in order, then `inner`, then did in reverse.
QStringList around(const QStringList &keys, const QStringList &inner = {})
{
    QStringList lines;
    for (const QString &k : keys)
        lines << QStringLiteral("will:") + k;
    lines += inner;
    for (auto it = keys.crbegin(); it != keys.crend(); ++it)
        lines << QStringLiteral("did:") + *it;
    return lines;
}

// A key row: written through setValue, read back through value().
struct KeyRow {
    const char *name;
    const char *key;
    QVariant written;
    QVariant readBack;
    QStringList notices;
    int beeps = 0;
};

} // namespace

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
    HSTRUCTURE m_hStructure = nullptr;
    std::unique_ptr<vx::test::PromptsScope> m_prompts;
};

void ElementKindNodesTest::init()
{
    m_prompts = std::make_unique<vx::test::PromptsScope>();
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
    QCOMPARE(GrammarCreate(&m_hGrammar, m_hManager), RC_SUCCESS);
    QCOMPARE(StructureCreate(&m_hStructure, m_hGrammar), RC_SUCCESS);
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QStringLiteral("S"));
    QCOMPARE(StructureSetName(m_hStructure, hName.get()), RC_SUCCESS);
    QCOMPARE(GrammarAddNode(m_hGrammar, m_hStructure), RC_SUCCESS);
    StructureDestroy(m_hStructure); // the grammar holds it
}

void ElementKindNodesTest::cleanup()
{
    detachGrammarWrappers(m_hGrammar);
    drainDeferredDeletes();
    GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
    GrammarDestroy(m_hGrammar);
    drainDeferredDeletes();
    GrammarManagerDestroy(m_hManager);
    m_prompts.reset();
}

StructureElementNode *ElementKindNodesTest::element(ELEMENT_TYPE type, const char *name)
{
    int index = -1;
    HSTRUCTUREELEMENT h = nullptr;
    if (StructureAppendElementOfType(m_hStructure, type, name, &index) != RC_SUCCESS ||
        StructureQueryElementByIndex(m_hStructure, index, &h) != RC_SUCCESS)
        return nullptr;
    return StructureElementNode::forHandle(h);
}

void ElementKindNodesTest::kindClassesAndTheirLabels_data()
{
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
    QCOMPARE(QString::fromLatin1(n->metaObject()->className()), QStringLiteral("vx::grammar::") + className);
    QCOMPARE(n->value(QStringLiteral("helpAnchor")).toString(), helpAnchor);
    QCOMPARE(n->value(QStringLiteral("icon")).toString(), icon);
    QCOMPARE(n->value(QStringLiteral("displayValue")).toString(), label);
}

// ---- Key tables ------------------------------------------------------------------

namespace {

void addRows(const std::vector<KeyRow> &rows)
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("readBack");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("beeps");
    for (const KeyRow &r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.key) << r.written << r.readBack << r.notices << r.beeps;
}

} // namespace

void ElementKindNodesTest::runKeyRow(ELEMENT_TYPE type)
{
    QFETCH(QString, key);
    QFETCH(QVariant, written);
    QFETCH(QVariant, readBack);
    QFETCH(QStringList, notices);
    QFETCH(int, beeps);
    // A number before the element, for the candidates of an offset.
    QVERIFY(element(ELEMENT_NUMBER, "count") != nullptr);
    StructureElementNode *n = element(type);
    QVERIFY(n != nullptr);
    NoticeLog log;
    log.attach(n);
    n->setValue(key, written);
    QCOMPARE(log.lines, notices);
    QCOMPARE(n->value(key), readBack);
    QCOMPARE((*m_prompts)->beeps, beeps);
    QCOMPARE((*m_prompts)->alerts.size(), 0);
}

void ElementKindNodesTest::numberKeys_data()
{
    const QStringList typeExtras{QStringLiteral("isFloat"), QStringLiteral("displayTypeEnabled"),
                                 QStringLiteral("length"), QStringLiteral("lengthUnit")};
    addRows({
        // The core fits the length to the new type.
        {"numberType float", "numberType", 2, 2, around(typeExtras, around({QStringLiteral("numberType")}, pair("length")))},
        {"numberType integer", "numberType", 1, 1, around(typeExtras, pair("numberType"))},
        {"numberTypeInherited", "numberTypeInherited", false, false,
         around({QStringLiteral("numberType")}, pair("numberTypeInherited"))},
        // The core announces no change of a number's byte order or sign: the
        // node does.
        {"endian little", "endian", 3, 3, pair("endian")},
        {"endian dynamic", "endian", 4, 4, pair("endian")},
        {"endianInherited", "endianInherited", false, false,
         around({QStringLiteral("endian")}, pair("endianInherited"))},
        {"signedType", "signedType", 2, 2, pair("signedType")},
        {"signedTypeInherited", "signedTypeInherited", false, false,
         around({QStringLiteral("signedType")}, pair("signedTypeInherited"))},
        {"displayType hex", "displayType", 3, 3, around({QStringLiteral("fixedValues")}, pair("displayType"))},
        {"displayTypeInherited", "displayTypeInherited", false, false,
         around({QStringLiteral("displayType"), QStringLiteral("fixedValues")}, pair("displayTypeInherited"))},
        {"length as a number", "length", 2, QStringLiteral("2"), pair("length")},
        {"length as text", "length", QStringLiteral("4"), QStringLiteral("4"), pair("length")},
        {"length that does not parse", "length", QStringLiteral("4 +"), QStringLiteral("1"), {}, 1},
        {"minValue", "minValue", QStringLiteral("10"), QStringLiteral("10"),
         pair("fixedValues") + pair("minValue")},
        {"maxValue", "maxValue", QStringLiteral("200"), QStringLiteral("200"),
         pair("fixedValues") + pair("maxValue")},
        {"maxValue not a number", "maxValue", QStringLiteral("many"), QString(), pair("fixedValues"), 1},
        {"mustMatch", "mustMatch", true, true, pair("mustMatch")},
        {"name with a control character", "name", QStringLiteral("a\x7f"), QStringLiteral("<e>"), {}, 1},
        {"repeatMax Unlimited", "repeatMax", QStringLiteral("Unlimited"), QStringLiteral("Unlimited"), pair("repeatMax")},
    });
}

void ElementKindNodesTest::numberKeys() { runKeyRow(ELEMENT_NUMBER); }

void ElementKindNodesTest::stringKeys_data()
{
    addRows({
        {"stringType zero terminated", "stringType", 2, 2,
         around({QStringLiteral("delimiterEnabled"), QStringLiteral("lengthEnabled")}, pair("stringType"))},
        {"stringTypeInherited", "stringTypeInherited", false, false, pair("stringTypeInherited")},
        {"length unchecked", "length", QStringLiteral("count * 2"), QStringLiteral("count * 2"), pair("length")},
        {"delimiter", "delimiter", QStringLiteral("0D0A"), QStringLiteral("0D0A"), pair("delimiter")},
        {"delimiterInherited", "delimiterInherited", false, false,
         around({QStringLiteral("delimiter")}, pair("delimiterInherited"))},
        {"encoding", "encoding", QStringLiteral("UTF-8"), QStringLiteral("UTF-8"), pair("encoding")},
        {"encoding unknown", "encoding", QStringLiteral("no such code page"), QStringLiteral("ISO-8859-1"), {}, 1},
        {"encoding empty", "encoding", QStringLiteral(""), QStringLiteral("ISO-8859-1"), {}, 1},
        {"encodingInherited", "encodingInherited", false, false, pair("encodingInherited")},
        {"hasFixedLength", "hasFixedLength", false, true, {}},
    });
}

void ElementKindNodesTest::stringKeys() { runKeyRow(ELEMENT_STRING); }

void ElementKindNodesTest::offsetKeys_data()
{
    addRows({
        {"followNullReference", "followNullReference", false, false, pair("followNullReference")},
        {"endian", "endian", 3, 3, pair("endian")},
        {"endianInherited", "endianInherited", false, false, around({QStringLiteral("endianInherited")}, pair("endian"))},
        // The core announces a new target under the name's code; the node
        // announces its own key around it.
        {"referencedStructure", "referencedStructure", QStringLiteral("S"), QStringLiteral("S"),
         around({QStringLiteral("referencedStructure")}, pair("name"))},
        // A new offset shows hex.
        {"additionalOffset number", "additionalOffset", 255, QStringLiteral("0xFF"), pair("additionalOffset")},
        {"additionalOffset expression", "additionalOffset", QStringLiteral("count + 2"), QStringLiteral("count + 2"),
         pair("additionalOffset")},
        {"additionalOffsetInherited", "additionalOffsetInherited", false, false, pair("additionalOffsetInherited")},
        {"displayType octal", "displayType", 4, 4, around({QStringLiteral("additionalOffset")}, pair("displayType"))},
        {"displayTypeInherited", "displayTypeInherited", false, false,
         around({QStringLiteral("displayType"), QStringLiteral("additionalOffset")}, pair("displayTypeInherited"))},
        {"relativeToNodeIndex", "relativeToNodeIndex", 1, 1, pair("relativeToNodeIndex")},
        {"relativeToNodeIndex past the list", "relativeToNodeIndex", 9, 0, {}},
        {"referencedSizeNodeIndex", "referencedSizeNodeIndex", 1, 1, pair("referencedSizeNodeIndex")},
    });
}

void ElementKindNodesTest::offsetKeys() { runKeyRow(ELEMENT_OFFSET); }

void ElementKindNodesTest::referenceAndScriptKeys_data()
{
    QTest::addColumn<ELEMENT_TYPE>("type");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("readBack");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("beeps");
    auto row = [](const char *name, ELEMENT_TYPE t, const char *key, const QVariant &w, const QVariant &r,
                  const QStringList &n) { QTest::newRow(name) << t << QString::fromLatin1(key) << w << r << n << 0; };
    row("grammar ref file name", ELEMENT_GRAMMAR_REF, "referencedFileName", QStringLiteral("png.grammar"),
        QStringLiteral("png.grammar"), pair("referencedFileName"));
    row("grammar ref type", ELEMENT_GRAMMAR_REF, "referencedUTI", QStringLiteral("public.png"),
        QStringLiteral("public.png"), pair("referencedUTI"));
    row("grammar ref extension", ELEMENT_GRAMMAR_REF, "referencedFileExtension", QStringLiteral("png"),
        QStringLiteral("png"), pair("referencedFileExtension"));
    row("grammar ref cleared", ELEMENT_GRAMMAR_REF, "referencedUTI", QVariant(), QString(), pair("referencedUTI"));
    row("structure ref", ELEMENT_STRUCTURE_REF, "referencedStructure", QStringLiteral("S"), QStringLiteral("S"),
        around({QStringLiteral("referencedStructure")}, pair("name")));
    // The core keeps no name it cannot resolve among the top-level structures
    // (the node announces the attempt all the same).
    row("structure ref unresolved", ELEMENT_STRUCTURE_REF, "referencedStructure", QStringLiteral("Later"), QString(),
        pair("referencedStructure"));
    row("script language", ELEMENT_SCRIPT, "scriptEngine", 3, 3, pair("scriptEngine"));
    row("script source", ELEMENT_SCRIPT, "script", QStringLiteral("x = 1"), QStringLiteral("x = 1"), pair("script"));
}

void ElementKindNodesTest::referenceAndScriptKeys()
{
    QFETCH(ELEMENT_TYPE, type);
    runKeyRow(type);
}

// ---- Every key announces itself ------------------------------------------------------

namespace {

// One writable key of a kind: written through the node, read back.
struct WrittenKey {
    ELEMENT_TYPE type;
    const char *key;
    QVariant written;
    QVariant readBack;
};

const ELEMENT_TYPE kKinds[] = {ELEMENT_BINARY, ELEMENT_CUSTOM, ELEMENT_GRAMMAR_REF, ELEMENT_NUMBER,
                               ELEMENT_STRING, ELEMENT_OFFSET, ELEMENT_SCRIPT, ELEMENT_STRUCTURE_REF};

// The keys every element kind writes through the element node.
const char *const kCommonKeys[] = {"name", "description", "repeatMin", "repeatMax", "repeatMinInherited",
                                   "repeatMaxInherited", "mustMatch", "strokeColor", "fillColor",
                                   "strokeColorInherited", "fillColorInherited", "fixedValuesInherited",
                                   "lengthInherited", "lengthUnit"};

// Keys that only compute from others (no setter).
const char *const kComputedKeys[] = {"isFloat", "displayTypeEnabled", "lengthValues", "masks",
                                     "hasFixedLength", "delimiterEnabled", "lengthEnabled",
                                     "potentialRelativeToNodes", "potentialReferencedSizeNodes", "scriptName"};

QStringList kindKeysOf(ELEMENT_TYPE type)
{
    switch (type) {
    case ELEMENT_NUMBER:
        return StructureElementNumberNode::kindKeys();
    case ELEMENT_STRING:
        return StructureElementStringNode::kindKeys();
    case ELEMENT_OFFSET:
        return StructureElementOffsetNode::kindKeys();
    case ELEMENT_GRAMMAR_REF:
        return StructureElementGrammarRefNode::kindKeys();
    case ELEMENT_STRUCTURE_REF:
        return StructureElementStructureRefNode::kindKeys();
    case ELEMENT_SCRIPT:
        return StructureElementScriptNode::kindKeys();
    case ELEMENT_CUSTOM:
        return StructureElementCustomNode::kindKeys();
    default:
        return {};
    }
}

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
    default:
        return "structure ref";
    }
}

// The value written for a key common to every kind, and what reads back.
std::pair<QVariant, QVariant> commonValue(ELEMENT_TYPE type, const QString &key)
{
    if (key == QLatin1String("name"))
        return {QStringLiteral("renamed"), QStringLiteral("renamed")};
    if (key == QLatin1String("description"))
        return {QStringLiteral("Said"), QStringLiteral("Said")};
    if (key == QLatin1String("repeatMin"))
        return {QStringLiteral("2"), QStringLiteral("2")};
    if (key == QLatin1String("repeatMax"))
        return {QStringLiteral("Unlimited"), QStringLiteral("Unlimited")};
    if (key == QLatin1String("mustMatch"))
        return {true, true};
    if (key == QLatin1String("strokeColor") || key == QLatin1String("fillColor"))
        return {QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56)};
    // Only binaries, numbers and offsets are measured in bits; the others
    // keep bytes.
    if (key == QLatin1String("lengthUnit")) {
        const bool bits = type == ELEMENT_BINARY || type == ELEMENT_NUMBER || type == ELEMENT_OFFSET;
        return {1, bits ? 1 : 0};
    }
    return {false, false}; // the Inherited flags
}

// The kind's own keys: value written and read back.
const WrittenKey kKindKeys[] = {
    {ELEMENT_NUMBER, "numberType", 2, 2},
    {ELEMENT_NUMBER, "endian", 3, 3},
    {ELEMENT_NUMBER, "signedType", 2, 2},
    {ELEMENT_NUMBER, "displayType", 3, 3},
    {ELEMENT_NUMBER, "numberTypeInherited", false, false},
    {ELEMENT_NUMBER, "endianInherited", false, false},
    {ELEMENT_NUMBER, "signedTypeInherited", false, false},
    {ELEMENT_NUMBER, "displayTypeInherited", false, false},
    {ELEMENT_NUMBER, "minValueInherited", false, false},
    {ELEMENT_NUMBER, "maxValueInherited", false, false},
    {ELEMENT_NUMBER, "length", 4, QStringLiteral("4")},
    {ELEMENT_NUMBER, "minValue", QStringLiteral("10"), QStringLiteral("10")},
    {ELEMENT_NUMBER, "maxValue", QStringLiteral("200"), QStringLiteral("200")},
    {ELEMENT_STRING, "stringType", 4, 4},
    {ELEMENT_STRING, "stringTypeInherited", false, false},
    {ELEMENT_STRING, "delimiterInherited", false, false},
    {ELEMENT_STRING, "encodingInherited", false, false},
    {ELEMENT_STRING, "length", QStringLiteral("count * 2"), QStringLiteral("count * 2")},
    {ELEMENT_STRING, "delimiter", QStringLiteral("0D0A"), QStringLiteral("0D0A")},
    {ELEMENT_STRING, "encoding", QStringLiteral("UTF-8"), QStringLiteral("UTF-8")},
    {ELEMENT_OFFSET, "endian", 3, 3},
    {ELEMENT_OFFSET, "followNullReference", false, false},
    {ELEMENT_OFFSET, "endianInherited", false, false},
    {ELEMENT_OFFSET, "additionalOffsetInherited", false, false},
    {ELEMENT_OFFSET, "displayTypeInherited", false, false},
    {ELEMENT_OFFSET, "referencedStructure", QStringLiteral("S"), QStringLiteral("S")},
    {ELEMENT_OFFSET, "displayType", 4, 4},
    {ELEMENT_OFFSET, "additionalOffset", QStringLiteral("count + 2"), QStringLiteral("count + 2")},
    {ELEMENT_OFFSET, "relativeToNodeIndex", 1, 1},
    {ELEMENT_OFFSET, "referencedSizeNodeIndex", 1, 1},
    {ELEMENT_GRAMMAR_REF, "referencedFileName", QStringLiteral("png.grammar"), QStringLiteral("png.grammar")},
    {ELEMENT_GRAMMAR_REF, "referencedUTI", QStringLiteral("public.png"), QStringLiteral("public.png")},
    {ELEMENT_GRAMMAR_REF, "referencedFileExtension", QStringLiteral("png"), QStringLiteral("png")},
    {ELEMENT_STRUCTURE_REF, "referencedStructure", QStringLiteral("S"), QStringLiteral("S")},
    {ELEMENT_SCRIPT, "scriptEngine", 3, 3},
    {ELEMENT_SCRIPT, "script", QStringLiteral("x = 1"), QStringLiteral("x = 1")},
};

} // namespace

void ElementKindNodesTest::everyKeyAnnouncesItselfOnce_data()
{
    QTest::addColumn<ELEMENT_TYPE>("type");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("readBack");
    for (ELEMENT_TYPE type : kKinds) {
        for (const char *key : kCommonKeys) {
            const auto [written, readBack] = commonValue(type, QString::fromLatin1(key));
            QTest::addRow("%s %s", kindLabel(type), key) << type << QString::fromLatin1(key) << written << readBack;
        }
    }
    for (const WrittenKey &k : kKindKeys)
        QTest::addRow("%s %s", kindLabel(k.type), k.key) << k.type << QString::fromLatin1(k.key) << k.written
                                                         << k.readBack;
}

// Written through the node, every key sends its will and did notice exactly
// once (observers and bound controls read it again on the did notice), and
// the value reads back.
void ElementKindNodesTest::everyKeyAnnouncesItselfOnce()
{
    QFETCH(ELEMENT_TYPE, type);
    QFETCH(QString, key);
    QFETCH(QVariant, written);
    QFETCH(QVariant, readBack);
    QVERIFY(element(ELEMENT_NUMBER, "count") != nullptr); // a candidate for an offset
    StructureElementNode *n = element(type);
    QVERIFY(n != nullptr);
    NoticeLog log;
    log.attach(n);
    n->setValue(key, written);
    QCOMPARE(log.lines.count(QStringLiteral("will:") + key), 1);
    QCOMPARE(log.lines.count(QStringLiteral("did:") + key), 1);
    QVERIFY(log.lines.indexOf(QStringLiteral("will:") + key) < log.lines.indexOf(QStringLiteral("did:") + key));
    QCOMPARE(n->value(key), readBack);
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
    QStringList missing;
    for (const QString &key : kindKeysOf(type)) {
        const bool computed = std::any_of(std::begin(kComputedKeys), std::end(kComputedKeys),
                                          [&](const char *k) { return key == QLatin1String(k); });
        const bool common = std::any_of(std::begin(kCommonKeys), std::end(kCommonKeys),
                                        [&](const char *k) { return key == QLatin1String(k); });
        const bool listed = std::any_of(std::begin(kKindKeys), std::end(kKindKeys), [&](const WrittenKey &k) {
            return k.type == type && key == QLatin1String(k.key);
        });
        if (!computed && !common && !listed)
            missing << key;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
}

void ElementKindNodesTest::numberLengthChoices_data()
{
    QTest::addColumn<int>("numberType");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QStringList>("lengths");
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
    n->setValue(QStringLiteral("numberType"), numberType);
    n->setValue(QStringLiteral("lengthUnit"), unit);
    QCOMPARE(n->value(QStringLiteral("lengthValues")).toStringList(), lengths);
}

void ElementKindNodesTest::floatNumbersOfferNoDisplayType()
{
    auto *n = qobject_cast<StructureElementNumberNode *>(element(ELEMENT_NUMBER));
    QVERIFY(n->displayTypeEnabled());
    n->setValue(QStringLiteral("displayType"), 3);
    n->setValue(QStringLiteral("numberType"), 2);
    QVERIFY(n->isFloat());
    QVERIFY(!n->displayTypeEnabled());
    n->setValue(QStringLiteral("numberType"), 1);
    QVERIFY(n->displayTypeEnabled());
}

void ElementKindNodesTest::delimiterTexts_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("readBack");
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
    n->setValue(QStringLiteral("stringType"), 4);
    for (const QString &t : typed)
        n->setDelimiter(t);
    QCOMPARE(n->delimiter(), readBack);
    QVERIFY(n->value(QStringLiteral("delimiterEnabled")).toBool());
    QVERIFY(!n->lengthEnabled());
    n->setValue(QStringLiteral("stringType"), 3);
    QVERIFY(n->lengthEnabled());
}

void ElementKindNodesTest::additionalOffsetTexts_data()
{
    QTest::addColumn<int>("display");
    QTest::addColumn<QString>("text");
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
    n->setAdditionalOffset(255);
    n->setDisplayType(display);
    QCOMPARE(n->additionalOffset(), text);
}

void ElementKindNodesTest::offsetCandidatesByIndex()
{
    QVERIFY(element(ELEMENT_NUMBER, "size") != nullptr);
    QVERIFY(element(ELEMENT_STRING, "label") != nullptr);
    auto *n = qobject_cast<StructureElementOffsetNode *>(element(ELEMENT_OFFSET));
    const QStringList relative = n->potentialRelativeToNodes();
    QCOMPARE(relative.first(), QStringLiteral("File Start"));
    QVERIFY(relative.contains(QStringLiteral("<size>")));
    const QStringList sizes = n->potentialReferencedSizeNodes();
    QCOMPARE(sizes.first(), QStringLiteral("Size inside referenced structure"));
    QCOMPARE(n->relativeToNodeIndex(), 0);
    const int at = int(relative.indexOf(QStringLiteral("<size>")));
    n->setRelativeToNodeIndex(at);
    QCOMPARE(n->relativeToNodeIndex(), at);
    n->setRelativeToNodeIndex(relative.size()); // past the list: unchanged
    QCOMPARE(n->relativeToNodeIndex(), at);
    n->setRelativeToNodeIndex(0);
    QCOMPARE(n->relativeToNodeIndex(), 0);
}

void ElementKindNodesTest::minimumCreatedAndCleared()
{
    auto *n = qobject_cast<StructureElementNumberNode *>(element(ELEMENT_NUMBER));
    QCOMPARE(n->minValue(), QString());
    n->setMinValue(QStringLiteral("7"));
    QCOMPARE(n->minValue(), QStringLiteral("7"));
    n->setValue(QStringLiteral("displayType"), 3);
    QCOMPARE(n->minValue(), QStringLiteral("0x7"));
    n->setMinValue(QStringLiteral("1F")); // hex display reads hex digits
    QCOMPARE(n->minValue(), QStringLiteral("0x1F"));
    n->setMinValue(QVariant());
    QCOMPARE(n->minValue(), QString());
    QCOMPARE((*m_prompts)->beeps, 0);
}

void ElementKindNodesTest::scriptTextIsKeptWhetherItCompilesOrNot()
{
    auto *n = qobject_cast<StructureElementScriptNode *>(element(ELEMENT_SCRIPT));
    QVERIFY(n != nullptr);
    n->setValue(QStringLiteral("scriptEngine"), 1);
    n->setScript(QStringLiteral("x = 1"));
    QCOMPARE(n->script(), QStringLiteral("x = 1"));
    n->setScript(QStringLiteral("this is not lua ("));
    QCOMPARE(n->script(), QStringLiteral("this is not lua ("));
    n->setScript(QString()); // nothing typed: the source stays
    QCOMPARE(n->script(), QStringLiteral("this is not lua ("));
    n->setValue(QStringLiteral("scriptEngine"), 3);
    n->setScript(QStringLiteral("def f(:\n"));
    QCOMPARE(n->script(), QStringLiteral("def f(:\n"));
}

void ElementKindNodesTest::customElementNamesItsScript()
{
    auto *n = qobject_cast<StructureElementCustomNode *>(element(ELEMENT_CUSTOM));
    QVERIFY(n != nullptr);
    QCOMPARE(n->scriptName(), QString());
}

// png.grammar read through the kinds: what the file says comes back.
void ElementKindNodesTest::fixtureReadsThroughTheKinds()
{
    HGRAMMAR hPng = nullptr;
    hPng = vx::test::readFixtureGrammar(m_hManager, "grammars/png.grammar");
    QVERIFY(hPng != nullptr);
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QStringLiteral("Chunk"));
    HSTRUCTURE hChunk = nullptr;
    BOOL found = FALSE;
    QCOMPARE(GrammarQueryNodeByName(hPng, hName.get(), &hChunk, &found), RC_SUCCESS);
    QVERIFY(found);
    StructureNode *chunk = StructureNode::forHandle(hChunk);
    auto *length = qobject_cast<StructureElementNumberNode *>(chunk->objectInChildrenAtIndex(0));
    QVERIFY(length != nullptr);
    QCOMPARE(length->value(QStringLiteral("maxValue")).toString(), QStringLiteral("2147483647"));
    QCOMPARE(length->value(QStringLiteral("length")).toString(), QStringLiteral("4"));
    auto *type = qobject_cast<StructureElementStringNode *>(chunk->objectInChildrenAtIndex(1));
    QVERIFY(type != nullptr);
    QCOMPARE(type->value(QStringLiteral("stringType")).toInt(), 1);
    QVERIFY(type->value(QStringLiteral("hasFixedLength")).toBool());
    auto *crc = qobject_cast<StructureElementNumberNode *>(chunk->objectInChildrenAtIndex(3));
    QCOMPARE(crc->displayType(), 3);
    detachGrammarWrappers(hPng);
    drainDeferredDeletes();
    GrammarManagerUnregisterGrammar(m_hManager, nullptr, hPng);
    GrammarDestroy(hPng);
}

void ElementKindNodesTest::newElementsHoldTheirCreationReference()
{
    QCOMPARE(createElementNode(ELEMENT_STRUCTURE, QStringLiteral("s")), nullptr);
    StructureElementNode *n = createElementNode(ELEMENT_NUMBER, QStringLiteral("fresh"));
    QVERIFY(n != nullptr);
    QVERIFY(qobject_cast<StructureElementNumberNode *>(n) != nullptr);
    QCOMPARE(n->name(), QStringLiteral("fresh"));
    StructureNode::forHandle(m_hStructure)->insertObjectInChildrenAtIndex(n, 0);
    QCOMPARE(StructureNode::forHandle(m_hStructure)->objectInChildrenAtIndex(0), n);
    // The grammar's release takes the element along (the sanitizer run
    // reports what stays).
}

VX_CORE_TEST_MAIN(ElementKindNodesTest)

#include "elementkindnodes_test.moc"
