// The grammar node bridge over real core grammars: one wrapper per core
// object, the key tables, the common element keys, the grammar array and
// the release of every wrapper before the grammar goes.

#include "guitest.h"
#include "grammarfixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <iterator>
#include <memory>
#include <utility>

#include "grammar/grammararray.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "elementnumber.h"
#include "elementvalues.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "mask.h"
#include "rc.h"
#include "stringfactory.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"
#include "xmlwriter.h"

using namespace vx::grammar;

using vx::test::NoticeLog;

namespace {

// Runs what deleteLater() scheduled, as the event loop would.
void drainDeferredDeletes()
{
    // Deletes posted by deleteLater() are held back from a plain processEvents() call made outside
    // a running event loop, so they are sent here by type. The null receiver means objects of the
    // whole thread, and the second call then handles whatever those destructors posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// One core String made from UTF-8, released at the end of the scope.
class Str {
public:
    // The handle starts out null, so a creation that writes nothing leaves the destructor with
    // nothing to release.
    explicit Str(const char *utf8) { StringCreateFromUtf8String(&m_h, nullptr, utf8); }
    ~Str()
    {
        if (m_h != nullptr)
            StringDestroy(m_h);
    }
    // A copy would hold the same handle, and both destructors would release it, so copying is
    // ruled out.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    // The handle is lent, not handed over: a callee that wants to keep the string past this
    // object's scope needs a reference of its own.
    operator HSTRING() const { return m_h; }

private:
    HSTRING m_h = nullptr;
};

// A grammar of its own manager with one top-level structure, for the
// tests of what the grammar's last release leaves behind.
struct LoneGrammar {
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    // Borrowed once the constructor is done, because the reference taken at creation is given back
    // there. It must not be used after release().
    HSTRUCTURE hStructure = nullptr;
    LoneGrammar()
    {
        GrammarManagerCreate(&hManager);
        GrammarCreate(&hGrammar, hManager);
        StructureCreate(&hStructure, hGrammar);
        GrammarAddNode(hGrammar, hStructure);
        // This gives back the creation reference. The grammar keeps the structure alive from here
        // on, so releasing the grammar is what lets the structure go.
        StructureDestroy(hStructure);
    }
    // Detaches the wrappers, lets the grammar go and runs the deferred
    // deletes of the wrappers.
    RC release()
    {
        // Detaching comes first because it has to find the wrappers through the grammar's own
        // tree, which must still stand. The manager then forgets the grammar, so that
        // GrammarDestroy() gives up the reference taken at creation.
        detachGrammarWrappers(hGrammar);
        GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        const RC rc = GrammarDestroy(hGrammar);
        // The result is already stored, so the wrappers' deferred destructors run before the
        // caller looks at its guarded pointers but cannot change what it is told about
        // GrammarDestroy().
        drainDeferredDeletes();
        return rc;
    }
    // The manager outlives its grammar: a test calls release() first, and the manager goes when
    // the fixture leaves scope.
    ~LoneGrammar() { GrammarManagerDestroy(hManager); }
};

// What the mask and fixed-value wrappers of the grammar editor do: hold
// their core object and the element, and go when the core lets them go.
class HeldByValue : public GrammarNode {
public:
    // Exactly one of hMask and hValue is expected, the other being nullptr. The mask decides the
    // branch: with a mask given, hValue is merely stored and no reference to it is taken, yet the
    // destructor would still release it.
    HeldByValue(HSTRUCTUREELEMENT hElement, HMASK hMask, HVALUE hValue) : m_hMask(hMask), m_hValue(hValue)
    {
        StructureElementCreateReference(&m_hElement, hElement);
        if (m_hMask != nullptr) {
            MaskCreateReference(&m_hMask, hMask);
            // What is registered is the GrammarNode base pointer, not the HeldByValue one, so the
            // core holds the type that the wrappers have in common. The registration is made after
            // the reference, when the handle is already secured.
            MaskSetWrapper(m_hMask, static_cast<GrammarNode *>(this), &ObjectDestroyCallback);
        } else {
            ValueCreateReference(&m_hValue, hValue);
            ValueSetWrapper(m_hValue, static_cast<GrammarNode *>(this), &ObjectDestroyCallback);
        }
        // From here the node counts as attached, which is the state that detachGrammarWrappers()
        // is expected to end.
        markAttached(true);
    }
    ~HeldByValue() override
    {
        // Marked before a reference is dropped, so that the state already stands if one of the
        // releases below calls back into this node.
        setBeingDestroyed();
        // The handle not given to the constructor is still null, so one of these two releases is
        // skipped. The element goes last, after the mask or value that hangs on it.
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

} // namespace

// The data tables below carry this core enum through QVariant, which needs the type to be known to
// Qt's meta-type system.
Q_DECLARE_METATYPE(ELEMENT_TYPE)

class GrammarNodesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls the slots by their names: initTestCase() and cleanupTestCase() once around the
    // whole run, init() and cleanup() around each test function and again around each data row,
    // and a slot ending in _data before the slot it feeds. Renaming one of them silently changes
    // its role.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void changeCodesAndTheirKeys_data();
    void changeCodesAndTheirKeys();
    void oneWrapperPerStructureAndElement();
    void aSecondWrapperReplacesTheFirstWhichLivesUntilTheLoopRuns();
    void oneNodeOfItsTypeForEveryElementKind_data();
    void oneNodeOfItsTypeForEveryElementKind();
    void anEmbeddedStructureIsReachedThroughItsStructureNode();
    void coreChangesBecomeWillAndDidNoticesWithTheKey();
    void commonElementKeys();
    void aRejectedNameBeepsAndStays();
    void anElementWithoutNameReadsUnnamed();
    void lengthChecksExpressionsButNotNumbers();
    void grammarArrayListsTopLevelStructures();
    void updatesSuspendedGiveOneGrammarEvent();
    void removeFromEnclosingDetachesAndDeletes();
    void detachingBeforeTheLastReleaseFreesEverything();
    void maskAndValueWrappersAreDetachedToo();
    void abstractAnswers();

private:
    // A structure of the test's grammar; nullptr when the core refused.
    HSTRUCTURE addStructure(const char *name);
    // Gives nullptr for a null structure too, so a failed addStructure() can be passed straight in
    // and a single check on the element covers both steps. The callers do not release the handle.
    HSTRUCTUREELEMENT addElement(HSTRUCTURE hStructure, ELEMENT_TYPE type, const char *name);

    // Lives for the whole run, unlike the manager and the grammar below, which init() makes anew.
    // It stays null if the start stopped earlier, and cleanupTestCase() then leaves it alone.
    HSTRINGFACTORYMODULE m_hStrings = nullptr;
    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
};

void GrammarNodesTest::initTestCase()
{
    // These three are brought up once, before the first init() creates a core object. QCOMPARE
    // returns from the function on failure, so a later step does not run on top of one that
    // failed.
    TRACE_PARAMS params = {nullptr, TRACE_INFO, nullptr, nullptr};
    QCOMPARE(TraceInit(nullptr, &params), RC_SUCCESS);
    QCOMPARE(XMLParserInit(), RC_SUCCESS);
    QCOMPARE(StringFactoryInit(&m_hStrings, nullptr), RC_SUCCESS);
}

void GrammarNodesTest::cleanupTestCase()
{
    // The string factory ends before the trace, the reverse of the order in which they were
    // started.
    if (m_hStrings != nullptr)
        StringFactoryTerminate(m_hStrings);
    TraceTerminate(nullptr);
}

void GrammarNodesTest::init()
{
    // A fresh grammar for each test and data row is what lets them reuse names such as "S" without
    // clashing with what an earlier one left.
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
    QCOMPARE(GrammarCreate(&m_hGrammar, m_hManager), RC_SUCCESS);
}

void GrammarNodesTest::cleanup()
{
    // The order matters: the wrappers are parted and deleted while the grammar they point into
    // still exists, then the manager forgets the grammar, the test's reference goes, and the
    // manager follows. The second drain runs deletes that the last releases may have scheduled.
    detachGrammarWrappers(m_hGrammar);
    drainDeferredDeletes();
    GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
    GrammarDestroy(m_hGrammar);
    GrammarManagerDestroy(m_hManager);
    drainDeferredDeletes();
}

HSTRUCTURE GrammarNodesTest::addStructure(const char *name)
{
    HSTRUCTURE h = nullptr;
    Str hName(name);
    if (StructureCreate(&h, m_hGrammar) != RC_SUCCESS)
        return nullptr;
    // The name is set before the structure joins the grammar, and a refused name short-circuits
    // the line so that the structure is not added at all.
    const bool ok = StructureSetName(h, hName) == RC_SUCCESS && GrammarAddNode(m_hGrammar, h) == RC_SUCCESS;
    StructureDestroy(h); // the grammar holds it now
    // The handle is still good after the release above because the grammar has a reference. When
    // naming or adding failed nobody may hold it any more, hence nullptr rather than a dead
    // handle.
    return ok ? h : nullptr;
}

HSTRUCTUREELEMENT GrammarNodesTest::addElement(HSTRUCTURE hStructure, ELEMENT_TYPE type, const char *name)
{
    // The append reports where the element landed, and that index is the way to its handle. Names
    // given here count as made up: "b" reads back as "<b>", which is why tests further down
    // compare with angle brackets.
    int index = -1;
    HSTRUCTUREELEMENT h = nullptr;
    if (hStructure == nullptr || StructureAppendElementOfType(hStructure, type, name, &index) != RC_SUCCESS ||
        StructureQueryElementByIndex(hStructure, index, &h) != RC_SUCCESS)
        return nullptr;
    return h;
}

// Changes told through the core's own setters reach the structure's and the
// element's nodes as will and did notices of the property the node shows them
// as; a change the nodes show nowhere (a comment, a flag only the core reads)
// reaches them not at all.
void GrammarNodesTest::changeCodesAndTheirKeys_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<Prop>("prop"); // None: no notice
    // The two arrays run in parallel, and the position is also the case number in
    // changeCodesAndTheirKeys(). Position 6, for example, pairs Prop::RepeatMin with "structure
    // repeat minimum" and selects StructureSetRepeatMin(). A new row has to be added at the same
    // position in both arrays and in the switch.
    const Prop props[] = {Prop::Name,      Prop::Description, Prop::None,        Prop::Alignment, Prop::Debug,
                          Prop::Floating,  Prop::RepeatMin,   Prop::Name,        Prop::Description, Prop::None};
    const char *const rows[] = {"structure name",        "structure description", "structure comment",
                                "structure alignment",   "structure debug",       "structure floating",
                                "structure repeat minimum", "element name",       "element description",
                                "element comment"};
    for (int i = 0; i < int(std::size(rows)); ++i)
        QTest::newRow(rows[i]) << i << props[i];
}

void GrammarNodesTest::changeCodesAndTheirKeys()
{
    QFETCH(int, row);
    QFETCH(Prop, prop);
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_NUMBER, "n");
    QVERIFY(hElement != nullptr);
    NoticeLog structureLog, elementLog;
    // The logs are attached after the structure and the element are complete, so the notices of
    // building them are not recorded and the expected lists can be exact.
    structureLog.attach(StructureNode::forHandle(hStructure));
    elementLog.attach(StructureElementNode::forHandle(hElement));
    Str text("changed");
    RC rc = RC_SUCCESS;
    switch (row) {
    case 0: rc = StructureSetName(hStructure, text); break;
    case 1: rc = StructureSetDescription(hStructure, text); break;
    case 2: rc = StructureSetComment(hStructure, text); break;
    case 3: rc = StructureSetAlignment(hStructure, 4); break;
    case 4: rc = StructureSetDebug(hStructure, TRUE); break;
    case 5: rc = StructureSetFloating(hStructure, TRUE); break;
    case 6: rc = StructureSetRepeatMin(hStructure, 3, nullptr); break;
    case 7: rc = StructureElementSetName(hElement, text); break;
    case 8: rc = StructureElementSetDescription(hElement, text); break;
    case 9: rc = StructureElementSetComment(hElement, text); break;
    default: QFAIL("no such row");
    }
    QCOMPARE(rc, RC(RC_SUCCESS));
    // The key text is what the log writes after "will:" and "did:". For Prop::Name the expected
    // list is "will:name", "did:name"; for Prop::None the list is empty and the key goes unused.
    const QString key = QString::fromLatin1(propName(prop));
    const QStringList notices = prop == Prop::None
                                    ? QStringList()
                                    : QStringList{QStringLiteral("will:") + key, QStringLiteral("did:") + key};
    // Rows 0 to 6 change the structure and rows 7 to 9 the element, so this picks which log must
    // hold the notices and which must stay empty.
    const bool ofElement = row >= 7;
    QCOMPARE(ofElement ? elementLog.lines : structureLog.lines, notices);
    // The other node hears nothing of it.
    QCOMPARE(ofElement ? structureLog.lines : elementLog.lines, QStringList());
}

void GrammarNodesTest::oneWrapperPerStructureAndElement()
{
    HSTRUCTURE hStructure = addStructure("Header");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_NUMBER, "count");
    QVERIFY(hElement != nullptr);

    StructureNode *first = StructureNode::forHandle(hStructure);
    QVERIFY(first != nullptr);
    // Asking again must give the same pointer, not an equal node: views and bindings would
    // otherwise listen to different objects for one core structure.
    QCOMPARE(StructureNode::forHandle(hStructure), first);
    QVERIFY(first->attachedToCore());

    StructureElementNode *element = StructureElementNode::forHandle(hElement);
    QVERIFY(element != nullptr);
    QCOMPARE(element->type(), ELEMENT_NUMBER);
    QCOMPARE(StructureElementNode::forHandle(hElement), element);
    // The way down through the structure's children and the way up from the element end at the
    // very wrappers that forHandle() gave, so the routes can be mixed freely.
    QCOMPARE(first->objectInChildrenAtIndex(0), element);
    QCOMPARE(element->enclosingStructure(), first);
}

void GrammarNodesTest::aSecondWrapperReplacesTheFirstWhichLivesUntilTheLoopRuns()
{
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_BINARY, "blob");
    QVERIFY(hElement != nullptr);
    // QPointer turns null when the object is destroyed. That lets the test tell a wrapper that is
    // detached but alive from one that is gone.
    QPointer<StructureElementNode> first = StructureElementNode::forHandle(hElement);
    QVERIFY(first);
    // Constructing a node directly, instead of through forHandle(), makes it the element's wrapper
    // and pushes the first one out. It is not deleted here: cleanup() parts it from the grammar
    // like the others.
    auto *second = new StructureElementNode(hElement);
    QVERIFY(second->attachedToCore());
    QVERIFY(!first->attachedToCore());
    QVERIFY(first); // still usable during this action
    QCOMPARE(first->name(), QStringLiteral("<blob>")); // the core brackets made-up names
    drainDeferredDeletes();
    QVERIFY(!first);
    QCOMPARE(StructureElementNode::forHandle(hElement), second);
}

void GrammarNodesTest::oneNodeOfItsTypeForEveryElementKind_data()
{
    QTest::addColumn<ELEMENT_TYPE>("type");
    // ELEMENT_STRUCTURE is absent on purpose of the rule under test: an embedded structure has no
    // StructureElementNode, as anEmbeddedStructureIsReachedThroughItsStructureNode() shows.
    QTest::newRow("binary") << ELEMENT_BINARY;
    QTest::newRow("custom") << ELEMENT_CUSTOM;
    QTest::newRow("grammar reference") << ELEMENT_GRAMMAR_REF;
    QTest::newRow("number") << ELEMENT_NUMBER;
    QTest::newRow("string") << ELEMENT_STRING;
    QTest::newRow("offset") << ELEMENT_OFFSET;
    QTest::newRow("script") << ELEMENT_SCRIPT;
    QTest::newRow("structure reference") << ELEMENT_STRUCTURE_REF;
}

void GrammarNodesTest::oneNodeOfItsTypeForEveryElementKind()
{
    QFETCH(ELEMENT_TYPE, type);
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT h = addElement(hStructure, type, "e");
    QVERIFY(h != nullptr);
    StructureElementNode *node = StructureElementNode::forHandle(h);
    QVERIFY(node != nullptr);
    QCOMPARE(node->type(), type);
    QCOMPARE(StructureElementNode::forHandle(h), node);
    QCOMPARE(StructureNode::forHandle(hStructure)->objectInChildrenAtIndex(0), node);
}

void GrammarNodesTest::anEmbeddedStructureIsReachedThroughItsStructureNode()
{
    HSTRUCTURE hStructure = addStructure("S");
    // A plain element goes in first so that the embedded structure is not at index 0. With the two
    // elements the count is 2 and the child is looked up at index 1.
    QVERIFY(addElement(hStructure, ELEMENT_NUMBER, "e") != nullptr);
    HSTRUCTUREELEMENT hEmbedded = addElement(hStructure, ELEMENT_STRUCTURE, "inner");
    QVERIFY(hEmbedded != nullptr);
    // A null answer here means "no element node for this kind", not a failure: the same child is
    // reached below as a StructureNode.
    QCOMPARE(StructureElementNode::forHandle(hEmbedded), nullptr);
    int count = 0;
    QCOMPARE(StructureQueryElementCount(hStructure, &count), RC_SUCCESS);
    GrammarNode *child = StructureNode::forHandle(hStructure)->objectInChildrenAtIndex(count - 1);
    QVERIFY(child != nullptr);
    QVERIFY(qobject_cast<StructureNode *>(child) != nullptr);
}

void GrammarNodesTest::coreChangesBecomeWillAndDidNoticesWithTheKey()
{
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_NUMBER, "n");
    QVERIFY(hElement != nullptr);
    StructureElementNode *node = StructureElementNode::forHandle(hElement);
    StructureNode *structure = StructureNode::forHandle(hStructure);
    NoticeLog elementLog, structureLog;
    elementLog.attach(node);
    structureLog.attach(structure);

    QSignalSpy nameChanged(node, &GrammarNode::nameChanged);
    node->setName(QStringLiteral("renamed"));
    QCOMPARE(elementLog.lines, (QStringList{QStringLiteral("will:name"), QStringLiteral("did:name")}));
    QCOMPARE(node->name(), QStringLiteral("renamed"));
    // A binding sees the same through the property and its notify signal.
    QCOMPARE(nameChanged.count(), 1);
    QCOMPARE(node->property("name").toString(), QStringLiteral("renamed"));
    // setProperty() returns true only for a declared property that can be written, so this also
    // proves that "name" is not just a dynamic property created on the spot.
    QVERIFY(node->setProperty("name", QStringLiteral("again")));
    QCOMPARE(node->name(), QStringLiteral("again"));
    QCOMPARE(nameChanged.count(), 2);

    // The second rename added two more lines, so the log is emptied before the next exact
    // comparison. The signal spies are not reset and their counts run on.
    elementLog.lines.clear();
    node->set(Prop::FillColor, QColor(Qt::red));
    QCOMPARE(elementLog.lines, (QStringList{QStringLiteral("will:fillColor"), QStringLiteral("did:fillColor")}));
    QCOMPARE(node->get(Prop::FillColor).value<QColor>(), QColor(Qt::red));

    // A comment change has no key: nothing reaches the node.
    elementLog.lines.clear();
    Str comment("note");
    QCOMPARE(StructureElementSetComment(hElement, comment), RC_SUCCESS);
    QVERIFY(elementLog.lines.isEmpty());

    Str newName("Body");
    structureLog.lines.clear();
    QSignalSpy structureNameChanged(structure, &GrammarNode::nameChanged);
    // This change goes in through the core and not through the node, so the notices and the signal
    // must come from the core's callback alone.
    QCOMPARE(StructureSetName(hStructure, newName), RC_SUCCESS);
    QCOMPARE(structureLog.lines, (QStringList{QStringLiteral("will:name"), QStringLiteral("did:name")}));
    QCOMPARE(structureNameChanged.count(), 1);
    QCOMPARE(structure->property("name").toString(), QStringLiteral("Body"));

    QSignalSpy descriptionChanged(node, &GrammarNode::descriptionChanged);
    node->set(Prop::Description, QStringLiteral("a count"));
    QCOMPARE(descriptionChanged.count(), 1);
    QCOMPARE(node->property("description").toString(), QStringLiteral("a count"));
}

void GrammarNodesTest::commonElementKeys()
{
    HSTRUCTUREELEMENT hElement = addElement(addStructure("S"), ELEMENT_BINARY, "b");
    QVERIFY(hElement != nullptr);
    StructureElementNode *node = StructureElementNode::forHandle(hElement);

    QCOMPARE(node->description(), QStringLiteral(""));
    node->set(Prop::Description, QStringLiteral("bytes"));
    QCOMPARE(node->get(Prop::Description).toString(), QStringLiteral("bytes"));

    node->set(Prop::RepeatMax, QStringLiteral("Unlimited"));
    INT64 number = 0;
    HSTRING hExpression = nullptr;
    // "Unlimited" is kept in the core as the number -1 with no expression beside it, and it is
    // turned back into the word when read through the node.
    QCOMPARE(StructureElementQueryRepeatMax(hElement, &number, &hExpression, nullptr), RC_SUCCESS);
    QCOMPARE(number, INT64(-1));
    QCOMPARE(hExpression, nullptr);
    QCOMPARE(node->get(Prop::RepeatMax).toString(), QStringLiteral("Unlimited"));

    node->set(Prop::RepeatMax, QStringLiteral("7"));
    QCOMPARE(node->get(Prop::RepeatMax).toString(), QStringLiteral("7"));
    // Lower case is not the keyword: it goes to the core as an expression
    // (a name), so the limit is no longer -1.
    node->set(Prop::RepeatMax, QStringLiteral("unlimited"));
    QCOMPARE(StructureElementQueryRepeatMax(hElement, &number, &hExpression, nullptr), RC_SUCCESS);
    QVERIFY(number != -1);

    node->set(Prop::RepeatMin, QStringLiteral("2"));
    QCOMPARE(node->get(Prop::RepeatMin).toString(), QStringLiteral("2"));

    node->set(Prop::MustMatch, true);
    QVERIFY(node->get(Prop::MustMatch).toBool());
    // The display value of an element without fixed values is its kind's label, and the fixed
    // values key answers with their number, here 0.
    QCOMPARE(node->get(Prop::DisplayValue).toString(), QStringLiteral("Binary"));
    QVERIFY(node->get(Prop::LengthEnabled).toBool());
    QVERIFY(node->isLeaf());
    QVERIFY(!node->hasParent());
    QCOMPARE(node->get(Prop::FixedValues).toInt(), 0);
}

void GrammarNodesTest::aRejectedNameBeepsAndStays()
{
    HSTRUCTURE hStructure = addStructure("S");
    QVERIFY(addElement(hStructure, ELEMENT_NUMBER, "a") != nullptr);
    HSTRUCTUREELEMENT hB = addElement(hStructure, ELEMENT_NUMBER, "b");
    QVERIFY(hB != nullptr);
    StructureElementNode *b = StructureElementNode::forHandle(hB);
    vx::test::PromptsScope prompts;
    // The brackets are part of the stored name: the sibling made as "a" is called "<a>", so this
    // is the text that collides. The refusal shows as one beep and no change, without an error
    // returned to the caller.
    b->set(Prop::Name, QStringLiteral("<a>"));
    QCOMPARE(prompts->beeps, 1);
    QCOMPARE(b->name(), QStringLiteral("<b>"));
}

void GrammarNodesTest::anElementWithoutNameReadsUnnamed()
{
    HSTRUCTUREELEMENT h = nullptr;
    // This element belongs to no structure, so the detaching in cleanup() cannot find it. The test
    // therefore has to unhook the wrapper, let the deferred delete run and destroy the element
    // itself, in that order.
    QCOMPARE(StructureElementCreate(&h, ELEMENT_NUMBER, nullptr, TRUE), RC_SUCCESS);
    {
        StructureElementNode *node = StructureElementNode::forHandle(h);
        QVERIFY(node != nullptr);
        QCOMPARE(node->name(), QStringLiteral("<unnamed>"));
        QCOMPARE(node->description(), QStringLiteral(""));
        // Outside any structure nothing holds the wrapper but the element.
        QCOMPARE(StructureElementSetWrapper(h, nullptr, nullptr, nullptr), RC_SUCCESS);
    }
    drainDeferredDeletes();
    QCOMPARE(StructureElementDestroy(h), RC_SUCCESS);
}

void GrammarNodesTest::lengthChecksExpressionsButNotNumbers()
{
    HSTRUCTUREELEMENT hElement = addElement(addStructure("S"), ELEMENT_BINARY, "b");
    QVERIFY(hElement != nullptr);
    StructureElementNode *node = StructureElementNode::forHandle(hElement);
    vx::test::PromptsScope prompts;
    // A reference to the live list, not a copy: alerts raised by the calls below show up in it,
    // which is what makes the checks between the steps meaningful.
    const QList<vx::Alert> &alerts = prompts->alerts;

    node->setLength(QVariant(qlonglong(12)));
    QCOMPARE(node->length().toString(), QStringLiteral("12"));
    QVERIFY(alerts.isEmpty());

    // Does not parse: no alert, nothing stored.
    node->setLength(QStringLiteral("4 +"));
    QCOMPARE(node->length().toString(), QStringLiteral("12"));
    QVERIFY(alerts.isEmpty());

    // Parses but cannot be evaluated: the alert explains it, nothing stored.
    node->setLength(QStringLiteral("1/0"));
    QCOMPARE(node->length().toString(), QStringLiteral("12"));
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts[0].title, QStringLiteral("Error evaluating expression"));
    QCOMPARE(alerts[0].buttons, QStringList{QStringLiteral("OK")});
    QVERIFY2(alerts[0].informativeText.endsWith(QStringLiteral(" '1/0'")), qPrintable(alerts[0].informativeText));

    // An expression that can be evaluated is read back as its result: 2*8 gives "16", replacing
    // the 12 that survived both refused inputs.
    node->setLength(QStringLiteral("2*8"));
    QCOMPARE(node->length().toString(), QStringLiteral("16"));
}

void GrammarNodesTest::grammarArrayListsTopLevelStructures()
{
    QVERIFY(addStructure("A") != nullptr);
    QVERIFY(addStructure("B") != nullptr);
    GrammarArray array(m_hGrammar);
    QCOMPARE(array.count(), 2);
    QCOMPARE(array.objectAtIndex(0)->name(), QStringLiteral("A"));
    QCOMPARE(array.objectInChildrenAtIndex(1), array.objectAtIndex(1));

    // Only structure nodes are taken.
    GrammarNode plain;
    // The refused node lives on the stack. Had the array taken it, the array would be left with a
    // pointer to a dead object; the null insert must likewise leave the count at 2.
    array.addObject(&plain);
    array.insertObject(nullptr, 0);
    QCOMPARE(array.count(), 2);

    std::unique_ptr<QMenu> menu(array.structuresMenuExcept(QStringLiteral("A"), nullptr, nullptr));
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("Structures menu"));
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(vx::test::shownText(menu->actions()[0]->text()), QStringLiteral("B"));
    // Each entry carries its structure's node as a QObject pointer in the action's data, so a
    // handler can find the structure without matching on the shown text.
    QCOMPARE(menu->actions()[0]->data().value<QObject *>(), array.objectAtIndex(1));
    std::unique_ptr<QMenu> all(array.structuresMenuExcept(QString(), nullptr, nullptr));
    QCOMPARE(all->actions().size(), 2);
    // A chosen entry is handed to the caller's function, while its context
    // is there.
    QList<QAction *> chosen;
    auto context = std::make_unique<QObject>();
    // The context object bounds the life of the connection. Entry 1 is triggered while it exists
    // and reaches the function; after the reset, entry 0 is triggered to no effect and the list
    // stays at one.
    std::unique_ptr<QMenu> calling(
        array.structuresMenuExcept(QString(), context.get(), [&chosen](QAction *entry) { chosen << entry; }));
    calling->actions()[1]->trigger();
    QCOMPARE(chosen, QList<QAction *>{calling->actions()[1]});
    context.reset();
    calling->actions()[0]->trigger();
    QCOMPARE(chosen.size(), 1);

    array.removeLastObject();
    QCOMPARE(array.count(), 1);
    // With "A" alone in the grammar and left out by name, no entry remains. The answer is then
    // nullptr and not an empty menu, so callers must check before using it.
    QCOMPARE(array.structuresMenuExcept(QStringLiteral("A"), nullptr, nullptr), nullptr);
}

void GrammarNodesTest::updatesSuspendedGiveOneGrammarEvent()
{
    HSTRUCTURE hStructure = addStructure("S");
    QVERIFY(hStructure != nullptr);
    GrammarArray array(m_hGrammar);
    int dids = 0;
    // The lambda captures nothing, so it converts to the plain function pointer the core wants,
    // the same one for adding and removing. The counter travels as the user pointer, and the
    // callback must be removed before that local goes out of scope.
    auto listener = [](HGRAMMAR, GRAMMAR_CHANGE_DATA *pData, void *pUser) -> RC {
        if (!pData->will)
            ++*static_cast<int *>(pUser);
        return RC_SUCCESS;
    };
    QCOMPARE(GrammarAddChangedCallback(m_hGrammar, listener, &dids), RC_SUCCESS);
    // While updates are off the two appends reach the listener not at all. Turning them on again
    // delivers a single did notice for both, so dids goes from 0 to 1 and not to 2.
    array.disableUpdates();
    addElement(hStructure, ELEMENT_NUMBER, "a");
    addElement(hStructure, ELEMENT_NUMBER, "b");
    QCOMPARE(dids, 0);
    array.enableUpdates(true);
    QCOMPARE(dids, 1);
    QCOMPARE(GrammarRemoveChangedCallback(m_hGrammar, listener, &dids), RC_SUCCESS);
}

void GrammarNodesTest::removeFromEnclosingDetachesAndDeletes()
{
    HSTRUCTURE hStructure = addStructure("S");
    HSTRUCTUREELEMENT hElement = addElement(hStructure, ELEMENT_NUMBER, "n");
    QVERIFY(hElement != nullptr);
    QPointer<StructureElementNode> node = StructureElementNode::forHandle(hElement);
    node->removeObjectFromEnclosing();
    // The tie to the core is cut at once, while the object itself lasts until the deferred delete.
    // Code holding the node after a removal must expect a null handle.
    QCOMPARE(node->elementHandle(), nullptr);
    int count = -1;
    QCOMPARE(StructureQueryElementCount(hStructure, &count), RC_SUCCESS);
    QCOMPARE(count, 0);
    drainDeferredDeletes();
    QVERIFY(!node);
}

// Under the sanitizer build, LeakSanitizer fails this program if a wrapper
// or a wrapped core object outlives the grammar.
void GrammarNodesTest::detachingBeforeTheLastReleaseFreesEverything()
{
    LoneGrammar lone;
    QVERIFY(lone.hStructure != nullptr);
    int index = 0;
    QCOMPARE(StructureAppendElementOfType(lone.hStructure, ELEMENT_STRUCTURE, "inner", &index), RC_SUCCESS);
    QCOMPARE(StructureAppendElementOfType(lone.hStructure, ELEMENT_NUMBER, "n", &index), RC_SUCCESS);

    QPointer<GrammarNode> structureNode, innerNode, elementNode;
    {
        // The array is confined to this block, so it is gone before the grammar is released. The
        // guarded pointers declared outside remain to tell whether the wrappers went.
        GrammarArray array(lone.hGrammar);
        structureNode = array.objectAtIndex(0);
        innerNode = structureNode->objectInChildrenAtIndex(0);
        elementNode = structureNode->objectInChildrenAtIndex(1);
        QVERIFY(innerNode && elementNode);
        QVERIFY(qobject_cast<StructureNode *>(innerNode.data()) != nullptr);
    }
    QCOMPARE(lone.release(), RC_SUCCESS);
    QVERIFY(!structureNode);
    QVERIFY(!innerNode);
    QVERIFY(!elementNode);
}

void GrammarNodesTest::maskAndValueWrappersAreDetachedToo()
{
    LoneGrammar lone;
    QVERIFY(lone.hStructure != nullptr);
    int index = 0;
    QCOMPARE(StructureAppendElementOfType(lone.hStructure, ELEMENT_NUMBER, "n", &index), RC_SUCCESS);
    HSTRUCTUREELEMENT hElement = nullptr;
    QCOMPARE(StructureQueryElementByIndex(lone.hStructure, index, &hElement), RC_SUCCESS);

    HMASK hMask = nullptr;
    QCOMPARE(MaskCreate(&hMask), RC_SUCCESS);
    HVALUE hMaskValue = nullptr, hFixed = nullptr, hMin = nullptr;
    QCOMPARE(ValueCreate(&hMaskValue), RC_SUCCESS);
    QCOMPARE(MaskAddFixedValue(hMask, hMaskValue), RC_SUCCESS);
    QCOMPARE(StructureElementNumberAddMask(hElement, hMask), RC_SUCCESS);
    QCOMPARE(ValueCreate(&hFixed), RC_SUCCESS);
    QCOMPARE(StructureElementAddFixedValue(hElement, hFixed), RC_SUCCESS);
    QCOMPARE(ValueCreate(&hMin), RC_SUCCESS);
    QCOMPARE(StructureElementSetMinValue(hElement, hMin), RC_SUCCESS);

    // One wrapper for each place a mask or value can hang: the element's mask, a value inside that
    // mask, a fixed value and the minimum. Each holds references, so none of these core objects
    // can go until its wrapper has been detached and deleted.
    const QPointer<GrammarNode> held[] = {
        new HeldByValue(hElement, hMask, nullptr),
        new HeldByValue(hElement, nullptr, hMaskValue),
        new HeldByValue(hElement, nullptr, hFixed),
        new HeldByValue(hElement, nullptr, hMin),
    };
    MaskDestroy(hMask); // the element and the mask own the values

    // The wrappers were never deleted by the test, so null pointers below mean that the release
    // found them through masks and values and not just through structures and elements.
    QCOMPARE(lone.release(), RC_SUCCESS);
    for (const QPointer<GrammarNode> &p : held)
        QVERIFY(!p);
}

// A node of no kind: it keeps no name of its own, stores what is set under
// a key and announces it once, and copies as a node of no kind again.  The
// element kinds' labels, in the order the user is offered them, are the
// labels each kind's node shows for an element the core made.
void GrammarNodesTest::abstractAnswers()
{
    GrammarNode node;
    const QString name = node.name();
    QCOMPARE(name, QStringLiteral("Grammar Node Name"));
    QCOMPARE(node.description(), QStringLiteral("Grammar Node Description"));
    QCOMPARE(node.helpAnchor(), QStringLiteral("VantorixIt_HowDoesItWork"));
    QVERIFY(node.isLeaf());
    QCOMPARE(node.handle(), nullptr);
    QSignalSpy nameChanged(&node, &GrammarNode::nameChanged);
    node.setName(QStringLiteral("x"));
    QCOMPARE(node.name(), name);
    QCOMPARE(nameChanged.count(), 0);

    // An unset key reads as an invalid QVariant, which is distinct from an empty string. Setting
    // the length must not make other keys valid, as the check on RepeatMin confirms.
    QVERIFY(!node.get(Prop::Length).isValid());
    NoticeLog log;
    log.attach(&node);
    QSignalSpy did(&node, &GrammarNode::didChange);
    node.set(Prop::Length, QStringLiteral("4"));
    QCOMPARE(node.get(Prop::Length).toString(), QStringLiteral("4"));
    QCOMPARE(log.lines, (QStringList{QStringLiteral("will:length"), QStringLiteral("did:length")}));
    QCOMPARE(did.count(), 1);
    QCOMPARE(did[0][0].value<Prop>(), Prop::Length);
    QVERIFY(!node.get(Prop::RepeatMin).isValid());

    std::unique_ptr<GrammarNode> copy(node.copy());
    QVERIFY(copy != nullptr);
    // The class name is compared exactly, since a qobject_cast to GrammarNode would also accept a
    // copy of some derived kind.
    QCOMPARE(QByteArray(copy->metaObject()->className()), QByteArray("vx::grammar::GrammarNode"));
    QCOMPARE(copy->name(), name);
    QCOMPARE(copy->description(), node.description());
    QCOMPARE(copy->helpAnchor(), node.helpAnchor());

    const QStringList types = StructureElementNode::types();
    QCOMPARE(types.size(), 8);
    // A bit field is a number's masks: no element kind of its own.
    QCOMPARE(types.at(1), QStringLiteral("Bit Field"));
    // The second number is the label's position in types(). Seven kinds at 0 and 2 to 7, with "Bit
    // Field" at 1, account for the 8 labels, so inserting a label shifts the positions after it.
    const std::pair<ELEMENT_TYPE, int> kinds[] = {
        {ELEMENT_BINARY, 0}, {ELEMENT_GRAMMAR_REF, 2}, {ELEMENT_NUMBER, 3},       {ELEMENT_STRING, 4},
        {ELEMENT_OFFSET, 5}, {ELEMENT_STRUCTURE_REF, 6}, {ELEMENT_CUSTOM, 7}};
    HSTRUCTURE hStructure = addStructure("Kinds");
    QVERIFY(hStructure != nullptr);
    for (const auto &[type, at] : kinds) {
        // Built from the enum's number so that the elements sharing this one structure have
        // different names. The array is a named variable because its bytes are passed on as a
        // plain pointer.
        const QByteArray elementName = "kind" + QByteArray::number(int(type));
        HSTRUCTUREELEMENT hElement = addElement(hStructure, type, elementName.constData());
        QVERIFY(hElement != nullptr);
        StructureElementNode *kindNode = StructureElementNode::forHandle(hElement);
        QVERIFY(kindNode != nullptr);
        QCOMPARE(kindNode->displayValue(), types.at(at));
    }
}

// A plain application as the program's own would start the core: the tests
// bring up the trace, the XML library and the string factory themselves.
int main(int argc, char **argv)
{
    // Called before QApplication is constructed, so that what it prepares is in place when Qt
    // starts up.
    vx::test::prepareProcess();
    QApplication app(argc, argv);
    GrammarNodesTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "grammarnodes_test.moc"
