// The grammar node bridge over real core grammars: one wrapper per core
// object, the key tables, the common element keys, the grammar array and
// the release of every wrapper before the grammar goes.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>

#include <string>
#include <utility>
#include <vector>

#include "grammar/changekeys.h"
#include "grammar/elementkindnodes.h"
#include "grammar/grammararray.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "app/qtestmain.h"
#include "coreenvironment.h"
#include "elementnumber.h"
#include "elementvalues.h"
#include "mask.h"
#include "grammar.h"
#include "guitest.h"
#include "grammarmanager.h"
#include "rc.h"
#include "stringholder.h"
#include "structure.h"
#include "structureelement.h"
#include "value.h"

using namespace vx::grammar;
using vxtest::Str;

namespace {

// A manager with one grammar holding the structures named at construction.
class GrammarFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
        ASSERT_EQ(GrammarCreate(&m_hGrammar, m_hManager), RC_SUCCESS);
    }
    void TearDown() override
    {
        detachGrammarWrappers(m_hGrammar);
        vxtest::drainDeferredDeletes();
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
        GrammarDestroy(m_hGrammar);
        GrammarManagerDestroy(m_hManager);
        vxtest::drainDeferredDeletes();
    }

    HSTRUCTURE addStructure(const char *name)
    {
        HSTRUCTURE h = nullptr;
        EXPECT_EQ(StructureCreate(&h, m_hGrammar), RC_SUCCESS);
        Str hName(name);
        EXPECT_EQ(StructureSetName(h, hName), RC_SUCCESS);
        EXPECT_EQ(GrammarAddNode(m_hGrammar, h), RC_SUCCESS);
        EXPECT_EQ(StructureDestroy(h), RC_SUCCESS); // the grammar holds it now
        return h;
    }

    HSTRUCTUREELEMENT addElement(HSTRUCTURE hStructure, ELEMENT_TYPE type, const char *name)
    {
        int index = -1;
        EXPECT_EQ(StructureAppendElementOfType(hStructure, type, name, &index), RC_SUCCESS);
        HSTRUCTUREELEMENT h = nullptr;
        EXPECT_EQ(StructureQueryElementByIndex(hStructure, index, &h), RC_SUCCESS);
        return h;
    }

    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
};

// Records the notices of one node as "will:key" / "did:key".
struct NoticeLog {
    std::vector<std::string> lines;
    void attach(GrammarNode *node)
    {
        QObject::connect(node, &GrammarNode::willChange,
                         [this](const QString &k) { lines.push_back("will:" + k.toStdString()); });
        QObject::connect(node, &GrammarNode::didChange,
                         [this](const QString &k) { lines.push_back("did:" + k.toStdString()); });
    }
};

TEST(ChangeKeyTables, StructureCodesWithoutKeyAnnounceNothing)
{
    for (int code : {0, 5, 6, 20, 34, 35, 36, 37, 1000, -1})
        EXPECT_EQ(structureChangeKey(code), nullptr) << code;
    const std::vector<std::pair<int, const char *>> rows = {
        {1, "floatingStructure"}, {4, "alignment"}, {7, "debug"}, {14, "description"},
        {19, "name"}, {25, "elementOrder"}, {27, "extends"}, {32, "displayBold"}, {33, "isLeaf"}};
    for (const auto &[code, key] : rows)
        EXPECT_STREQ(structureChangeKey(code), key) << code;
}

TEST(ChangeKeyTables, ElementCodesWithoutKeyAnnounceNothing)
{
    for (int code : {0, 3, 4, 5, 6, 7, 9, 11, 14, 16, 17, 24, 26, 30, 32, 33, 37, 38, 39, 40, 41, 43, 44, 46, -3})
        EXPECT_EQ(elementChangeKey(code), nullptr) << code;
    EXPECT_STREQ(elementChangeKey(23), "fixedValues");
    EXPECT_STREQ(elementChangeKey(25), "fixedValues");
    const std::vector<std::pair<int, const char *>> rows = {
        {1, "description"}, {2, "displayType"}, {13, "length"}, {15, "name"}, {18, "parent"},
        {34, "scriptEngine"}, {42, "relativeToNodeIndex"}, {45, "unused"}};
    for (const auto &[code, key] : rows)
        EXPECT_STREQ(elementChangeKey(code), key) << code;
}

TEST_F(GrammarFixture, OneWrapperPerStructureAndElement)
{
    HSTRUCTURE hStructure = addStructure("Header");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_NUMBER, "count");

    StructureNode *first = StructureNode::forHandle(hStructure);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(StructureNode::forHandle(hStructure), first);
    EXPECT_TRUE(first->attachedToCore());

    StructureElementNode *element = StructureElementNode::forHandle(hElement);
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->metaObject()->className(), "vx::grammar::StructureElementNumberNode");
    EXPECT_EQ(StructureElementNode::forHandle(hElement), element);
    EXPECT_EQ(first->objectInChildrenAtIndex(0), element);
    EXPECT_EQ(element->enclosingStructure(), first);
}

TEST_F(GrammarFixture, ASecondWrapperReplacesTheFirstWhichLivesUntilTheLoopRuns)
{
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_BINARY, "blob");
    QPointer<StructureElementNode> first = StructureElementNode::forHandle(hElement);
    ASSERT_TRUE(first);
    auto *second = new StructureElementBinaryNode(hElement);
    EXPECT_TRUE(second->attachedToCore());
    EXPECT_FALSE(first->attachedToCore());
    ASSERT_TRUE(first); // still usable during this action
    EXPECT_EQ(first->name(), QStringLiteral("<blob>")); // the core brackets made-up names
    vxtest::drainDeferredDeletes();
    EXPECT_FALSE(first);
    EXPECT_EQ(StructureElementNode::forHandle(hElement), second);
}

TEST_F(GrammarFixture, FactoryClassesByElementType)
{
    HSTRUCTURE hStructure = addStructure("S");
    const std::vector<std::pair<ELEMENT_TYPE, const char *>> rows = {
        {ELEMENT_BINARY, "StructureElementBinaryNode"},     {ELEMENT_CUSTOM, "StructureElementCustomNode"},
        {ELEMENT_GRAMMAR_REF, "StructureElementGrammarRefNode"}, {ELEMENT_NUMBER, "StructureElementNumberNode"},
        {ELEMENT_STRING, "StructureElementStringNode"},     {ELEMENT_OFFSET, "StructureElementOffsetNode"},
        {ELEMENT_SCRIPT, "StructureElementScriptNode"},
    };
    for (const auto &[type, cls] : rows) {
        HSTRUCTUREELEMENT h = addElement(hStructure, type, "e");
        StructureElementNode *node = StructureElementNode::forHandle(h);
        ASSERT_NE(node, nullptr) << cls;
        EXPECT_EQ(std::string(node->metaObject()->className()), std::string("vx::grammar::") + cls);
        EXPECT_EQ(node->type(), type);
    }
    HSTRUCTUREELEMENT hEmbedded = addElement(hStructure, ELEMENT_STRUCTURE, "inner");
    EXPECT_EQ(StructureElementNode::forHandle(hEmbedded), nullptr);
    // The embedded structure is reached through its structure node.
    int count = 0;
    ASSERT_EQ(StructureQueryElementCount(hStructure, &count), RC_SUCCESS);
    GrammarNode *child = StructureNode::forHandle(hStructure)->objectInChildrenAtIndex(count - 1);
    ASSERT_NE(child, nullptr);
    EXPECT_NE(qobject_cast<StructureNode *>(child), nullptr);
}

TEST_F(GrammarFixture, CoreChangesBecomeWillAndDidNoticesWithTheKey)
{
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_NUMBER, "n");
    StructureElementNode *node = StructureElementNode::forHandle(hElement);
    StructureNode *structure = StructureNode::forHandle(hStructure);
    NoticeLog elementLog, structureLog;
    elementLog.attach(node);
    structureLog.attach(structure);

    node->setName(QStringLiteral("renamed"));
    EXPECT_EQ(elementLog.lines, (std::vector<std::string>{"will:name", "did:name"}));
    EXPECT_EQ(node->name(), QStringLiteral("renamed"));

    elementLog.lines.clear();
    node->setValue(QStringLiteral("fillColor"), QColor(Qt::red));
    EXPECT_EQ(elementLog.lines, (std::vector<std::string>{"will:fillColor", "did:fillColor"}));
    EXPECT_EQ(node->fillColor(), QColor(Qt::red));

    // A comment change has no key: nothing reaches the node.
    elementLog.lines.clear();
    Str comment("note");
    ASSERT_EQ(StructureElementSetComment(hElement, comment), RC_SUCCESS);
    EXPECT_TRUE(elementLog.lines.empty());

    Str newName("Body");
    structureLog.lines.clear();
    ASSERT_EQ(StructureSetName(hStructure, newName), RC_SUCCESS);
    EXPECT_EQ(structureLog.lines, (std::vector<std::string>{"will:name", "did:name"}));
}

TEST_F(GrammarFixture, CommonElementKeys)
{
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_BINARY, "b");
    StructureElementNode *node = StructureElementNode::forHandle(hElement);

    EXPECT_EQ(node->description(), QStringLiteral(""));
    node->setValue(QStringLiteral("description"), QStringLiteral("bytes"));
    EXPECT_EQ(node->value(QStringLiteral("description")).toString(), QStringLiteral("bytes"));

    node->setRepeatMax(QStringLiteral("Unlimited"));
    INT64 number = 0;
    HSTRING hExpression = nullptr;
    ASSERT_EQ(StructureElementQueryRepeatMax(hElement, &number, &hExpression, nullptr), RC_SUCCESS);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(hExpression, nullptr);
    EXPECT_EQ(node->repeatMax(), QStringLiteral("Unlimited"));

    node->setRepeatMax(QStringLiteral("7"));
    EXPECT_EQ(node->repeatMax(), QStringLiteral("7"));
    // Lower case is not the keyword: it goes to the core as an expression
    // (a name), so the limit is no longer -1.
    node->setRepeatMax(QStringLiteral("unlimited"));
    ASSERT_EQ(StructureElementQueryRepeatMax(hElement, &number, &hExpression, nullptr), RC_SUCCESS);
    EXPECT_NE(number, -1);

    node->setRepeatMin(QStringLiteral("2"));
    EXPECT_EQ(node->value(QStringLiteral("repeatMin")).toString(), QStringLiteral("2"));

    node->setValue(QStringLiteral("mustMatch"), true);
    EXPECT_TRUE(node->value(QStringLiteral("mustMatch")).toBool());
    EXPECT_EQ(node->value(QStringLiteral("displayValue")).toString(), QStringLiteral("Binary"));
    EXPECT_TRUE(node->value(QStringLiteral("lengthEnabled")).toBool());
    EXPECT_TRUE(node->isLeaf());
    EXPECT_FALSE(node->hasParent());
    EXPECT_EQ(node->value(QStringLiteral("countOfFixedValues")).toInt(), 0);
}

TEST_F(GrammarFixture, ARejectedNameBeepsAndStays)
{
    HSTRUCTURE hStructure = addStructure("S");
    addElement(hStructure, ELEMENT_NUMBER, "a");
    StructureElementNode *b = StructureElementNode::forHandle(addElement(hStructure, ELEMENT_NUMBER, "b"));
    vx::test::PromptsScope prompts;
    b->setValue(QStringLiteral("name"), QStringLiteral("<a>"));
    EXPECT_EQ(prompts->beeps, 1);
    EXPECT_EQ(b->name(), QStringLiteral("<b>"));
}

TEST_F(GrammarFixture, AnElementWithoutNameReadsUnnamed)
{
    HSTRUCTUREELEMENT h = nullptr;
    ASSERT_EQ(StructureElementCreate(&h, ELEMENT_NUMBER, nullptr, TRUE), RC_SUCCESS);
    {
        StructureElementNode *node = StructureElementNode::forHandle(h);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->name(), QStringLiteral("<unnamed>"));
        EXPECT_EQ(node->description(), QStringLiteral(""));
        // Outside any structure nothing holds the wrapper but the element.
        ASSERT_EQ(StructureElementSetWrapper(h, nullptr, nullptr, nullptr), RC_SUCCESS);
    }
    vxtest::drainDeferredDeletes();
    EXPECT_EQ(StructureElementDestroy(h), RC_SUCCESS);
}

TEST_F(GrammarFixture, LengthChecksExpressionsButNotNumbers)
{
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_BINARY, "b");
    StructureElementNode *node = StructureElementNode::forHandle(hElement);
    vx::test::PromptsScope prompts;
    const QList<vx::Alert> &alerts = prompts->alerts;

    node->setLength(QVariant(qlonglong(12)));
    EXPECT_EQ(node->length().toString(), QStringLiteral("12"));
    EXPECT_TRUE(alerts.empty());

    // Does not parse: no alert, nothing stored.
    node->setLength(QStringLiteral("4 +"));
    EXPECT_EQ(node->length().toString(), QStringLiteral("12"));
    EXPECT_TRUE(alerts.empty());

    // Parses but cannot be evaluated: the alert explains it, nothing stored.
    node->setLength(QStringLiteral("1/0"));
    EXPECT_EQ(node->length().toString(), QStringLiteral("12"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Error evaluating expression"));
    EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(alerts[0].informativeText.endsWith(QStringLiteral(" '1/0'"))) << alerts[0].informativeText.toStdString();

    node->setLength(QStringLiteral("2*8"));
    EXPECT_EQ(node->length().toString(), QStringLiteral("16"));
}

TEST_F(GrammarFixture, GrammarArrayListsTopLevelStructures)
{
    addStructure("A");
    addStructure("B");
    GrammarArray array(m_hGrammar);
    ASSERT_EQ(array.count(), 2);
    EXPECT_EQ(array.objectAtIndex(0)->name(), QStringLiteral("A"));
    EXPECT_EQ(array.objectInChildrenAtIndex(1), array.objectAtIndex(1));

    // Only structure nodes are taken.
    GrammarNode plain;
    array.addObject(&plain);
    array.insertObject(nullptr, 0);
    EXPECT_EQ(array.count(), 2);

    std::unique_ptr<QMenu> menu(array.structuresMenuExcept(QStringLiteral("A"), nullptr, nullptr));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), QStringLiteral("Structures menu"));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("B"));
    EXPECT_EQ(menu->actions()[0]->data().value<QObject *>(), array.objectAtIndex(1));
    std::unique_ptr<QMenu> all(array.structuresMenuExcept(QString(), nullptr, nullptr));
    EXPECT_EQ(all->actions().size(), 2);

    array.removeLastObject();
    ASSERT_EQ(array.count(), 1);
    EXPECT_EQ(array.structuresMenuExcept(QStringLiteral("A"), nullptr, nullptr), nullptr);
}

TEST_F(GrammarFixture, UpdatesSuspendedGiveOneGrammarEvent)
{
    HSTRUCTURE hStructure = addStructure("S");
    GrammarArray array(m_hGrammar);
    int dids = 0;
    auto listener = [](HGRAMMAR, GRAMMAR_CHANGE_DATA *pData, void *pUser) -> RC {
        if (!pData->will)
            ++*static_cast<int *>(pUser);
        return RC_SUCCESS;
    };
    ASSERT_EQ(GrammarAddChangedCallback(m_hGrammar, listener, &dids), RC_SUCCESS);
    array.disableUpdates();
    addElement(hStructure, ELEMENT_NUMBER, "a");
    addElement(hStructure, ELEMENT_NUMBER, "b");
    EXPECT_EQ(dids, 0);
    array.enableUpdates(true);
    EXPECT_EQ(dids, 1);
    ASSERT_EQ(GrammarRemoveChangedCallback(m_hGrammar, listener, &dids), RC_SUCCESS);
}

TEST_F(GrammarFixture, RemoveFromEnclosingDetachesAndDeletes)
{
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_NUMBER, "n");
    QPointer<StructureElementNode> node = StructureElementNode::forHandle(hElement);
    node->removeObjectFromEnclosing();
    EXPECT_EQ(node->elementHandle(), nullptr);
    int count = -1;
    ASSERT_EQ(StructureQueryElementCount(hStructure, &count), RC_SUCCESS);
    EXPECT_EQ(count, 0);
    vxtest::drainDeferredDeletes();
    EXPECT_FALSE(node);
}

// A grammar of its own manager with one top-level structure, for the
// tests of what the grammar's last release leaves behind.
struct LoneGrammar {
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    HSTRUCTURE hStructure = nullptr;
    LoneGrammar()
    {
        GrammarManagerCreate(&hManager);
        GrammarCreate(&hGrammar, hManager);
        StructureCreate(&hStructure, hGrammar);
        GrammarAddNode(hGrammar, hStructure);
        StructureDestroy(hStructure);
    }
    // Detaches the wrappers, lets the grammar go and runs the deferred
    // deletes of the wrappers.
    void release()
    {
        detachGrammarWrappers(hGrammar);
        GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        EXPECT_EQ(GrammarDestroy(hGrammar), RC_SUCCESS);
        vxtest::drainDeferredDeletes();
    }
    ~LoneGrammar() { GrammarManagerDestroy(hManager); }
};

// Under the sanitizer build, LeakSanitizer fails this program if a wrapper
// or a wrapped core object outlives the grammar.
TEST(GrammarWrappers, DetachingBeforeTheLastReleaseFreesEverything)
{
    LoneGrammar lone;
    ASSERT_NE(lone.hStructure, nullptr);
    HGRAMMAR hGrammar = lone.hGrammar;
    HSTRUCTURE hStructure = lone.hStructure;
    int index = 0;
    ASSERT_EQ(StructureAppendElementOfType(hStructure, ELEMENT_STRUCTURE, "inner", &index), RC_SUCCESS);
    ASSERT_EQ(StructureAppendElementOfType(hStructure, ELEMENT_NUMBER, "n", &index), RC_SUCCESS);

    QPointer<GrammarNode> structureNode, innerNode, elementNode;
    {
        GrammarArray array(hGrammar);
        structureNode = array.objectAtIndex(0);
        innerNode = structureNode->objectInChildrenAtIndex(0);
        elementNode = structureNode->objectInChildrenAtIndex(1);
        ASSERT_TRUE(innerNode && elementNode);
        EXPECT_NE(qobject_cast<StructureNode *>(innerNode.data()), nullptr);
    }
    lone.release();
    EXPECT_FALSE(structureNode);
    EXPECT_FALSE(innerNode);
    EXPECT_FALSE(elementNode);
}

// What the mask and fixed-value wrappers of the grammar editor do: hold
// their core object and the element, and go when the core lets them go.
class HeldByValue : public GrammarNode {
public:
    HeldByValue(HSTRUCTUREELEMENT hElement, HMASK hMask, HVALUE hValue) : m_hMask(hMask), m_hValue(hValue)
    {
        StructureElementCreateReference(&m_hElement, hElement);
        if (m_hMask != nullptr) {
            MaskCreateReference(&m_hMask, hMask);
            MaskSetWrapper(m_hMask, static_cast<GrammarNode *>(this), &ObjectDestroyCallback);
        } else {
            ValueCreateReference(&m_hValue, hValue);
            ValueSetWrapper(m_hValue, static_cast<GrammarNode *>(this), &ObjectDestroyCallback);
        }
        markAttached(true);
    }
    ~HeldByValue() override
    {
        setBeingDestroyed();
        if (m_hMask != nullptr)
            MaskDestroy(m_hMask);
        if (m_hValue != nullptr)
            ValueDestroy(m_hValue);
        StructureElementDestroy(m_hElement);
    }

private:
    HSTRUCTUREELEMENT m_hElement = nullptr;
    HMASK m_hMask = nullptr;
    HVALUE m_hValue = nullptr;
};

TEST(GrammarWrappers, MaskAndValueWrappersAreDetachedToo)
{
    LoneGrammar lone;
    ASSERT_NE(lone.hStructure, nullptr);
    HSTRUCTURE hStructure = lone.hStructure;
    int index = 0;
    ASSERT_EQ(StructureAppendElementOfType(hStructure, ELEMENT_NUMBER, "n", &index), RC_SUCCESS);
    HSTRUCTUREELEMENT hElement = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(hStructure, index, &hElement), RC_SUCCESS);

    HMASK hMask = nullptr;
    ASSERT_EQ(MaskCreate(&hMask), RC_SUCCESS);
    HVALUE hMaskValue = nullptr, hFixed = nullptr, hMin = nullptr;
    ASSERT_EQ(ValueCreate(&hMaskValue), RC_SUCCESS);
    ASSERT_EQ(MaskAddFixedValue(hMask, hMaskValue), RC_SUCCESS);
    ASSERT_EQ(StructureElementNumberAddMask(hElement, hMask), RC_SUCCESS);
    ASSERT_EQ(ValueCreate(&hFixed), RC_SUCCESS);
    ASSERT_EQ(StructureElementAddFixedValue(hElement, hFixed), RC_SUCCESS);
    ASSERT_EQ(ValueCreate(&hMin), RC_SUCCESS);
    ASSERT_EQ(StructureElementSetMinValue(hElement, hMin), RC_SUCCESS);

    const QPointer<GrammarNode> held[] = {
        new HeldByValue(hElement, hMask, nullptr),
        new HeldByValue(hElement, nullptr, hMaskValue),
        new HeldByValue(hElement, nullptr, hFixed),
        new HeldByValue(hElement, nullptr, hMin),
    };
    MaskDestroy(hMask); // the element and the mask own the values

    lone.release();
    for (const QPointer<GrammarNode> &p : held)
        EXPECT_FALSE(p);
}

TEST(GrammarNodeBase, AbstractAnswers)
{
    GrammarNode node;
    EXPECT_EQ(node.name(), QStringLiteral("Grammar Node Name"));
    EXPECT_EQ(node.description(), QStringLiteral("Grammar Node Description"));
    EXPECT_EQ(node.helpAnchor(), QStringLiteral("VantorixIt_HowDoesItWork"));
    EXPECT_TRUE(node.isLeaf());
    EXPECT_EQ(node.handle(), nullptr);
    node.setName(QStringLiteral("x"));
    EXPECT_EQ(node.name(), QStringLiteral("Grammar Node Name"));
    QSignalSpy did(&node, &GrammarNode::didChange);
    node.setValue(QStringLiteral("length"), QStringLiteral("4"));
    EXPECT_EQ(node.value(QStringLiteral("length")).toString(), QStringLiteral("4"));
    ASSERT_EQ(did.count(), 1);
    EXPECT_EQ(did[0][0].toString(), QStringLiteral("length"));
    std::unique_ptr<GrammarNode> copy(node.copy());
    EXPECT_STREQ(copy->metaObject()->className(), "vx::grammar::GrammarNode");
    EXPECT_EQ(StructureElementNode::types(),
              (QStringList{"Binary", "Bit Field", "Grammar Reference", "Number", "String", "Offset",
                           "Structure Reference", "Custom"}));
}

} // namespace

VX_QT_TEST_MAIN()
