// The eight element kinds over real grammars (png.grammar and generated
// ones): one key table per kind (key, value written, value read back,
// notices in order), the kinds' edge cases, and bad input that must beep or
// be refused without losing anything.

#include "guitest.h"
#include "grammarfixture.h"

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
        {"numberType float", "numberType", 2, 2, around(typeExtras, pair("length"))},
        {"numberType integer", "numberType", 1, 1, around(typeExtras)},
        {"numberTypeInherited", "numberTypeInherited", false, false, around({QStringLiteral("numberType")})},
        // The core announces no change of a number's byte order or sign.
        {"endian little", "endian", 3, 3, {}},
        {"endian dynamic", "endian", 4, 4, {}},
        {"endianInherited", "endianInherited", false, false, around({QStringLiteral("endian")})},
        {"signedType", "signedType", 2, 2, {}},
        {"signedTypeInherited", "signedTypeInherited", false, false, around({QStringLiteral("signedType")})},
        {"displayType hex", "displayType", 3, 3, around({QStringLiteral("fixedValues")}, pair("displayType"))},
        {"displayTypeInherited", "displayTypeInherited", false, false,
         around({QStringLiteral("displayType"), QStringLiteral("fixedValues")})},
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
        {"stringTypeInherited", "stringTypeInherited", false, false, {}},
        {"length unchecked", "length", QStringLiteral("count * 2"), QStringLiteral("count * 2"), pair("length")},
        {"delimiter", "delimiter", QStringLiteral("0D0A"), QStringLiteral("0D0A"), {}},
        {"delimiterInherited", "delimiterInherited", false, false, around({QStringLiteral("delimiter")})},
        {"encoding", "encoding", QStringLiteral("UTF-8"), QStringLiteral("UTF-8"), pair("encoding")},
        {"encoding unknown", "encoding", QStringLiteral("no such code page"), QStringLiteral("ISO_8859-1:1987"), {}, 1},
        {"encoding empty", "encoding", QStringLiteral(""), QStringLiteral("ISO_8859-1:1987"), {}, 1},
        {"encodingInherited", "encodingInherited", false, false, {}},
        {"hasFixedLength", "hasFixedLength", false, true, {}},
    });
}

void ElementKindNodesTest::stringKeys() { runKeyRow(ELEMENT_STRING); }

void ElementKindNodesTest::offsetKeys_data()
{
    addRows({
        {"followNullReference", "followNullReference", false, false, pair("followNullReference")},
        {"endian", "endian", 3, 3, pair("endian")},
        {"endianInherited", "endianInherited", false, false, pair("endian")},
        // The core announces a new target under the name's code.
        {"referencedStructure", "referencedStructure", QStringLiteral("S"), QStringLiteral("S"), pair("name")},
        {"additionalOffset number", "additionalOffset", 255, QStringLiteral("0xFF"), {}}, // a new offset shows hex
        {"additionalOffset expression", "additionalOffset", QStringLiteral("count + 2"), QStringLiteral("count + 2"), {}},
        {"additionalOffsetInherited", "additionalOffsetInherited", false, false, {}},
        {"displayType octal", "displayType", 4, 4, around({QStringLiteral("additionalOffset")}, pair("displayType"))},
        {"displayTypeInherited", "displayTypeInherited", false, false,
         around({QStringLiteral("displayType"), QStringLiteral("additionalOffset")})},
        {"relativeToNodeIndex", "relativeToNodeIndex", 1, 1, pair("relativeToNodeIndex")},
        {"relativeToNodeIndex past the list", "relativeToNodeIndex", 9, 0, {}},
        {"referencedSizeNodeIndex", "referencedSizeNodeIndex", 1, 1, {}},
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
        QStringLiteral("png.grammar"), {});
    row("grammar ref type", ELEMENT_GRAMMAR_REF, "referencedUTI", QStringLiteral("public.png"),
        QStringLiteral("public.png"), {});
    row("grammar ref extension", ELEMENT_GRAMMAR_REF, "referencedFileExtension", QStringLiteral("png"),
        QStringLiteral("png"), {});
    row("grammar ref cleared", ELEMENT_GRAMMAR_REF, "referencedUTI", QVariant(), QString(), {});
    row("structure ref", ELEMENT_STRUCTURE_REF, "referencedStructure", QStringLiteral("S"), QStringLiteral("S"),
        pair("name"));
    // The core keeps no name it cannot resolve among the top-level structures.
    row("structure ref unresolved", ELEMENT_STRUCTURE_REF, "referencedStructure", QStringLiteral("Later"), QString(),
        {});
    row("script language", ELEMENT_SCRIPT, "scriptEngine", 3, 3, pair("scriptEngine"));
    row("script source", ELEMENT_SCRIPT, "script", QStringLiteral("x = 1"), QStringLiteral("x = 1"), {});
}

void ElementKindNodesTest::referenceAndScriptKeys()
{
    QFETCH(ELEMENT_TYPE, type);
    runKeyRow(type);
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
