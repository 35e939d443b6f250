// The inspector panes over the synthetic grammar with every element kind:
// the binder (a commit writes once, a did notice reads again, nothing
// echoes), the structure pane against the node's keys, the element panes'
// enabling keys, colours through the test's colour chooser, bad input, the
// stack that follows the selected node, names for screen readers, and a
// screenshot of every pane.

#include "guitest.h"
#include "grammarfixture.h"
#include "layoutcheck.h"

#include <algorithm>

#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "grammar/inspectorpanes.h"
#include "grammar/maskvalues.h"
#include "grammar/valuemodels.h"
#include "grammar/nodebinder.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "text/stringbridge.h"
#include "ownership.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "mem.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "wykstring.h"

using namespace vx::grammar;
using vx::Ref;
using vx::test::drainDeferredDeletes;

using vx::test::NoticeLog;

namespace {

// Sends the event straight to the widget with sendEvent, so its focus handler has run by the time
// this returns. No window has to be shown or active, and that lets the binder tests work on panes
// that are never on screen. The event lives on the stack, which sendEvent allows because it does
// not take ownership; postEvent would need one from the heap.
void focusOut(QWidget *widget)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &event);
}

// Types `text` into a field as the user does: select all, type, Return.
void typeInto(QLineEdit *edit, const QString &text)
{
    // The selection makes the first typed key replace the old text. With an empty `text` no key
    // arrives and the old contents stay, so this helper cannot be used to empty a field.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The control shows `value` of the key, as its kind of control shows a
// value.
void compareControlWith(QWidget *widget, const QVariant &value, const QString &key)
{
    // The class of the control decides what is compared, so a new kind of control needs a branch
    // here or it ends in the failure at the bottom. A failing check records the failure and
    // returns from this helper only; the calling test carries on with its next statement.
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), value.toString());
    } else if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        QCOMPARE(box->isChecked(), value.toBool());
    } else if (auto *area = qobject_cast<QPlainTextEdit *>(widget)) {
        QCOMPARE(area->toPlainText(), value.toString());
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->property(NodeBinder::kColorProperty).value<QColor>(), value.value<QColor>());
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // A pop-up can be matched in three ways: by its text, by the data of its entries, or by
        // position. Text comes first because the text of an editable pop-up need not belong to an
        // entry, and because some values arrive as strings. "ncoding" leaves out the first letter
        // so that it matches both "encoding" and "defaultEncoding".
        if (combo->isEditable() || key == QLatin1String("parentName") || key == QLatin1String("buildingBlockName") ||
            key.contains(QLatin1String("ncoding")) || value.typeId() == QMetaType::QString) {
            QCOMPARE(combo->currentText(), value.toString());
        } else if (combo->itemData(0).isValid()) {
            // Every value the node reports is one of the choices (an
            // alignment never set anywhere showed an empty choice).
            QVERIFY2(combo->findData(value) >= 0, qPrintable(key + QLatin1String(": ") + value.toString()));
            QCOMPARE(combo->currentIndex(), combo->findData(value));
        } else if (value.toInt() < combo->count()) {
            // Without entry data the value is itself the position: a value of 1 expects the second
            // entry to be current.
            QCOMPARE(combo->currentIndex(), value.toInt());
        } else {
            // An entry outside the candidates (a repeat-count element that
            // is none of them) shows no entry.
            QCOMPARE(combo->currentIndex(), -1);
        }
    } else {
        QFAIL("unexpected control class");
    }
}

// The control shows the node's value of the property.
void compareControl(QWidget *widget, const GrammarNode &node, Prop prop)
{
    // The expected value comes from the node, so this proves that pane and node agree, not that
    // the node reads the core correctly. coreShows covers that second question for structures.
    compareControlWith(widget, node.get(prop), QString::fromLatin1(propName(prop)));
}

// Gives `none` for a missing structure, a failed query and a structure without a name alike. The
// null test stands first in the condition so that the query is not called without a structure.
QString structureNameOf(HSTRUCTURE h, const QString &none)
{
    HSTRING hName = nullptr;
    if (h == nullptr || StructureQueryName(h, &hName) != RC_SUCCESS || hName == nullptr)
        return none;
    return vx::StringBridge::stringFromHandle(hName);
}

// A null handle becomes a null QString, which compares equal to the empty text of a field, so
// callers need no test of their own for a missing text.
QString textOf(HSTRING hText)
{
    return hText != nullptr ? vx::StringBridge::stringFromHandle(hText) : QString();
}

// A length or repeat count as the pane shows it: the expression, else the
// number; a maximum of -1 is "Unlimited", a length below 1 none.
QString countText(RC rc, INT64 number, HSTRING hExpression, bool length)
{
    // A failed query gives a text of its own instead of an empty one. An empty string would match
    // an empty field and hide the failure.
    if (rc != RC_SUCCESS)
        return QStringLiteral("query failed");
    // The expression is tested before the number and wins over it: "RecordLength + 2" is expected
    // as written, whatever number the query also returned.
    if (hExpression != nullptr)
        return textOf(hExpression);
    // The two kinds of count treat small numbers differently. A length of 5 gives "5", while 0 and
    // -1 give an empty text. A repeat count of 0 is a real value and gives "0", and only -1
    // becomes "Unlimited".
    if (length)
        return number >= 1 ? QString::number(number) : QString();
    return number == -1 ? QStringLiteral("Unlimited") : QString::number(number);
}

// The query is passed in, so stroke and fill share one way of reading. There are three outcomes: a
// failed query gives an invalid QColor, a null pointer means that no colour is set and gives
// `fallback`, and otherwise the components go to fromRgbF, which takes them in the range 0 to 1.
QColor colorOf(RC (*query)(HSTRUCTURE, const RGB_COLOR **), HSTRUCTURE h, QColor fallback)
{
    const RGB_COLOR *p = nullptr;
    if (query(h, &p) != RC_SUCCESS)
        return QColor();
    return p != nullptr ? QColor::fromRgbF(p->red, p->green, p->blue) : fallback;
}

// A failed query counts as false. The comparison with FALSE turns any non-zero BOOL into a plain
// true, so the result can be compared with isChecked().
bool flagOf(RC (*query)(HSTRUCTURE, BOOL *), HSTRUCTURE h)
{
    BOOL b = FALSE;
    return query(h, &b) == RC_SUCCESS && b != FALSE;
}

// What the structure pane's control of a property shows, read from the
// core's own queries (not through the node).
QVariant coreShows(HSTRUCTURE h, Prop prop)
{
    // The two output variables are shared by several cases and start empty. In the name and
    // description cases the return code is not looked at; a handle that is still null becomes an
    // empty text in textOf.
    INT64 number = 0;
    HSTRING hText = nullptr;
    // The type put into the QVariant matters as much as the value, since compareControlWith picks
    // its comparison by it: a string is compared with the text shown, a number with entry data or
    // position, a bool with a check box and a QColor with the button's colour.
    switch (prop) {
    case Prop::Name:
        StructureQueryName(h, &hText);
        return textOf(hText);
    case Prop::Description:
        StructureQueryDescription(h, &hText);
        return textOf(hText);
    case Prop::Length: {
        const RC rc = StructureQueryLength(h, &number, &hText, nullptr, nullptr);
        return countText(rc, number, hText, true);
    }
    case Prop::RepeatMin: {
        const RC rc = StructureQueryRepeatMin(h, &number, &hText, nullptr);
        return countText(rc, number, hText, false);
    }
    case Prop::RepeatMax: {
        const RC rc = StructureQueryRepeatMax(h, &number, &hText, nullptr);
        return countText(rc, number, hText, false);
    }
    case Prop::ParentName: {
        HSTRUCTURE hBase = nullptr;
        StructureQueryParent(h, &hBase);
        return structureNameOf(hBase, QStringLiteral("<none>"));
    }
    case Prop::BuildingBlockName: {
        HSTRUCTURE hBlock = nullptr;
        StructureQueryBuildingBlock(h, &hBlock);
        return structureNameOf(hBlock, QStringLiteral("<none>"));
    }
    case Prop::DefaultEncoding: {
        ENCODING encoding = nullptr;
        StructureQueryDefaultEncoding(h, &encoding);
        return encoding != nullptr ? QString::fromLatin1(encoding) : QString();
    }
    case Prop::CountElementIndex: {
        // The pop-up shows the counting element's name, "<none>" for none.
        HSTRUCTUREELEMENT hCount = nullptr;
        StructureQueryRepeatCountElement(h, &hCount);
        if (hCount == nullptr)
            return QStringLiteral("<none>");
        // One that is none of the candidates shows no entry.
        bool candidate = false;
        GROWARRAY array;
        GrowArrayInit(&array, sizeof(HSTRUCTUREELEMENT), 0, nullptr);
        if (StructureQueryPotentialCountElements(h, &array) == RC_SUCCESS) {
            // Each entry of the array is itself a handle, so the pointer GrowArrayEntry returns is
            // read as a pointer to a handle. The result is gathered in a flag instead of returning
            // from the loop, because the array has to be cleared before the function leaves by
            // either path below.
            for (int32_t i = 0; i < array.cUsedEntries; ++i)
                candidate = candidate || *static_cast<HSTRUCTUREELEMENT *>(GrowArrayEntry(&array, i)) == hCount;
        }
        GrowArrayClear(&array, FALSE);
        // An empty string is what currentText() gives for a pop-up with no current entry, so this
        // expects an index of -1 without naming it.
        if (!candidate)
            return QString();
        StructureElementQueryName(hCount, &hText);
        return textOf(hText);
    }
    case Prop::EndianEntry: {
        // The result is the position in the pop-up: 0 for inherited, 1 for little, 2 for anything
        // else. The inherited flag is tested before the byte order is looked at, so a structure
        // that inherits little endian is expected at entry 0, not 1.
        ENDIAN_TYPE endian = 0;
        StructureQueryDefaultEndianess(h, &endian);
        if (flagOf(&StructureQueryDefaultEndianessInherited, h))
            return 0;
        return endian == ENDIAN_LITTLE ? 1 : 2;
    }
    case Prop::SignedEntry: {
        // Same scheme as the byte order: inherited wins and gives 0, signed gives 1, and any other
        // type, ORDER or sign unset included, gives 2.
        SIGNED_TYPE sign = SIGNED_TYPE_NONE;
        StructureQueryDefaultSigned(h, &sign);
        if (flagOf(&StructureQueryDefaultSignedInherited, h))
            return 0;
        return sign == SIGNED_TYPE_SIGNED ? 1 : 2;
    }
    case Prop::ElementOrder: {
        ORDER_TYPE order = ORDER_TYPE_NONE;
        StructureQueryOrder(h, &order);
        // An order that was never set is expected to show as fixed. The cast makes it a plain int
        // in the variant, as the tests that read the property back expect too.
        return int(order == ORDER_TYPE_NONE ? ORDER_TYPE_FIXED : order);
    }
    case Prop::Alignment: {
        UINT64 alignment = 0;
        StructureQueryAlignment(h, &alignment);
        // An alignment of 0 is expected to show as 1, while 8 stays 8. The value is wrapped as
        // quint64, the same type the write test uses for its expected alignment.
        return quint64(std::max<UINT64>(alignment, 1));
    }
    case Prop::StrokeColor:
        // The fallbacks state what a button shows for a structure without a colour of its own:
        // black for the stroke and, in the next case, white for the fill.
        return colorOf(&StructureQueryStrokeColor, h, Qt::black);
    case Prop::FillColor:
        return colorOf(&StructureQueryFillColor, h, Qt::white);
    case Prop::Debug:
        return flagOf(&StructureQueryDebug, h);
    case Prop::DebugInherited:
        return flagOf(&StructureQueryDebugInherited, h);
    case Prop::LengthInherited:
        return flagOf(&StructureQueryLengthInherited, h);
    case Prop::RepeatMinInherited:
        return flagOf(&StructureQueryRepeatMinInherited, h);
    case Prop::RepeatMaxInherited:
        return flagOf(&StructureQueryRepeatMaxInherited, h);
    case Prop::ElementOrderInherited:
        return flagOf(&StructureQueryOrderInherited, h);
    case Prop::EncodingInherited:
        return flagOf(&StructureQueryDefaultEncodingInherited, h);
    case Prop::AlignmentInherited:
        return flagOf(&StructureQueryAlignmentInherited, h);
    case Prop::StrokeColorInherited:
        return flagOf(&StructureQueryStrokeColorInherited, h);
    case Prop::FillColorInherited:
        return flagOf(&StructureQueryFillColorInherited, h);
    default:
        // An invalid variant means that this function has no case for the property.
        // structurePaneShowsTheKeys checks for it, so a property added to its table but not here
        // fails with its name instead of being compared with nothing.
        return QVariant();
    }
}

} // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data, which fills its table of
// rows. init() and cleanup() run around every row as well as around the tests without a table, so
// each run starts with a freshly read grammar and may rename, change or delete what it likes.
class InspectorPanesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void commitWritesOnceAndNeverEchoes();
    void didNoticeReadsAgain();
    void unchangedFieldWritesNothing();
    void structurePaneShowsTheKeys_data();
    void structurePaneShowsTheKeys();
    void structurePaneWritesTheKeys_data();
    void structurePaneWritesTheKeys();
    void repeatCountElementByEntry();
    void inheritedBoxesDisableTheirControls_data();
    void inheritedBoxesDisableTheirControls();
    void elementPanesEnabledByTheirKeys_data();
    void elementPanesEnabledByTheirKeys();
    void kindPanesShowTheKeys_data();
    void kindPanesShowTheKeys();
    void kindPanesEnabledByTheirKeys_data();
    void kindPanesEnabledByTheirKeys();
    void choosingAKindValueWritesItAndItsDependents();
    void fixedValuesAddedByKindAndRemoved_data();
    void fixedValuesAddedByKindAndRemoved();
    void colourThroughTheChooser();
    void referencedGrammarChosenInTheGrammarFolder();
    void badInputBeepsOrAlertsAndKeepsTheValue_data();
    void badInputBeepsOrAlertsAndKeepsTheValue();
    void referencedGrammarChosenWithoutWaiting();
    void colourChosenWithoutWaiting();
    void refusedInputToldWithoutWaiting_data();
    void refusedInputToldWithoutWaiting();
    void stackShowsThePaneOfTheNode_data();
    void stackShowsThePaneOfTheNode();
    void aDeletedNodeUnbindsThePane();
    void multiLineFieldsLeaveWithCtrlTab_data();
    void multiLineFieldsLeaveWithCtrlTab();
    void valueTablesLeaveOnTab_data();
    void valueTablesLeaveOnTab();
    void everyControlIsNamed();
    void screenshotsOfEveryPane();
    void shortPanesKeepTheirRowsTogether();

private:
    // The lookups below return null when the name is not found, so a wrong name in a table shows
    // up at the test's own check. The tests keep the returned nodes as plain pointers and do not
    // delete them.
    HSTRUCTURE structureNamed(const char *name) const;
    HSTRUCTUREELEMENT elementNamed(const char *structure, const char *name) const;
    StructureNode *structureNode(const char *name) const;
    StructureElementNode *elementNode(const char *structure, const char *name) const;
    template <class T>
    T *control(QWidget *pane, const char *name) const
    {
        // findChild searches the whole tree below the pane and needs both the class and the object
        // name to match; a right name with the wrong class also gives null. The panes name their
        // controls after the property keys ("repeatMax", "fillColor"), and renaming one on either
        // side breaks these lookups.
        T *c = pane->findChild<T *>(QString::fromLatin1(name));
        if (c == nullptr)
            qWarning("no control %s", name);
        return c;
    }

    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    // Stands in for the dialogs and the beeper: it records what the panes ask or tell and hands
    // back the answers a test has queued. A new one is made for every run, which is why the tests
    // can compare counts of beeps, alerts and questions with exact numbers.
    std::unique_ptr<vx::test::PromptsScope> m_prompts;
};

// The prompts are replaced before anything else is set up, so no code run later in the test can
// open a real dialog. If the grammar cannot be read its handle stays null, and cleanup() allows
// for that.
void InspectorPanesTest::init()
{
    m_prompts = std::make_unique<vx::test::PromptsScope>();
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
    m_hGrammar = vx::test::readFixtureGrammar(m_hManager, "grammars/synthetic/all-kinds.grammar");
    QVERIFY(m_hGrammar != nullptr);
    QVERIFY(m_hGrammar != nullptr);
}

void InspectorPanesTest::cleanup()
{
    if (m_hGrammar != nullptr) {
        // The order matters. The wrappers let go while the grammar they point into still exists,
        // then the manager forgets the grammar, and only then is it destroyed. Turning this round
        // would leave wrappers or the manager with a handle to a grammar that is gone.
        detachGrammarWrappers(m_hGrammar);
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
        GrammarDestroy(m_hGrammar);
    }
    m_hGrammar = nullptr;
    // Objects released with deleteLater are still waiting at this point. They are deleted now,
    // before the manager goes, so that none is carried into the next run.
    drainDeferredDeletes();
    GrammarManagerDestroy(m_hManager);
    m_prompts.reset();
}

HSTRUCTURE InspectorPanesTest::structureNamed(const char *name) const
{
    // The Ref keeps the string handle alive for the length of the query and releases it on every
    // way out of the function.
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QString::fromUtf8(name));
    HSTRUCTURE h = nullptr;
    BOOL found = FALSE;
    // A successful return code does not mean there is such a structure; `found` tells that. Both
    // are needed before `h` may be used.
    if (GrammarQueryNodeByName(m_hGrammar, hName.get(), &h, &found) != RC_SUCCESS || found == FALSE)
        return nullptr;
    return h;
}

HSTRUCTUREELEMENT InspectorPanesTest::elementNamed(const char *structure, const char *name) const
{
    // The null test comes first in the condition below, so an unknown structure name ends here
    // without a count being asked of it.
    HSTRUCTURE hStructure = structureNamed(structure);
    int count = 0;
    if (hStructure == nullptr || StructureQueryElementCount(hStructure, &count) != RC_SUCCESS)
        return nullptr;
    // A walk by index that returns the first element with the name. It covers the elements of this
    // one structure; what lies inside an embedded structure has to be reached through the element
    // that holds it, as the tests with "Options" do.
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        HSTRING hName = nullptr;
        if (StructureQueryElementByIndex(hStructure, i, &hElement) == RC_SUCCESS &&
            StructureElementQueryName(hElement, &hName) == RC_SUCCESS && hName != nullptr &&
            vx::StringBridge::stringFromHandle(hName) == QString::fromUtf8(name))
            return hElement;
    }
    return nullptr;
}

StructureNode *InspectorPanesTest::structureNode(const char *name) const
{
    HSTRUCTURE h = structureNamed(name);
    // The null test keeps an unknown name from reaching forHandle, so callers get null and can
    // check for it.
    return h != nullptr ? StructureNode::forHandle(h) : nullptr;
}

StructureElementNode *InspectorPanesTest::elementNode(const char *structure, const char *name) const
{
    HSTRUCTUREELEMENT h = elementNamed(structure, name);
    return h != nullptr ? StructureElementNode::forHandle(h) : nullptr;
}

void InspectorPanesTest::commitWritesOnceAndNeverEchoes()
{
    StructureNode *node = structureNode("Record");
    QVERIFY(node != nullptr);
    StructurePane pane;
    pane.setNode(node);
    NoticeLog log;
    // The log is attached after setNode, so it holds what the test causes and not anything that
    // happens while the pane is bound.
    log.attach(node);
    int commits = 0;
    connect(pane.binder(), &NodeBinder::committed, this, [&commits] { ++commits; });

    auto *repeatMax = control<QLineEdit>(&pane, "repeatMax");
    QVERIFY(repeatMax != nullptr);
    // The starting value has to differ from the 7 typed next; typing the value already there would
    // write nothing and the count below would prove nothing.
    QCOMPARE(repeatMax->text(), QStringLiteral("1"));
    typeInto(repeatMax, QStringLiteral("7"));
    // Leaving the field after Return finishes editing a second time.
    focusOut(repeatMax);

    QCOMPARE(node->get(Prop::RepeatMax).toString(), QStringLiteral("7"));
    // The whole list is compared, which checks three things at once: the will notice comes before
    // the did notice, there is one pair although editing was finished twice, and no other property
    // was touched.
    QCOMPARE(log.lines, (QStringList{QStringLiteral("will:repeatMax"), QStringLiteral("did:repeatMax")}));
    QCOMPARE(commits, 1);
    QCOMPARE(repeatMax->text(), QStringLiteral("7"));
    // Typing sets the field's modified flag. Finding it cleared shows that the field was put back
    // to an unmodified state after the commit, so a later loss of focus has nothing to write.
    QVERIFY(!repeatMax->isModified());

    // A check box and a pop-up write once per click or choice as well.
    // The structure inherits its debug flag; the box is disabled until
    // the flag is its own.
    log.lines.clear();
    auto *debug = control<QCheckBox>(&pane, "debug");
    auto *debugInherited = control<QCheckBox>(&pane, "debugInherited");
    // A click toggles, so the box is clicked only if it is checked. After that the debug box must
    // be open, or the click further down would do nothing.
    if (debugInherited->isChecked()) {
        QVERIFY(!debug->isEnabled());
        debugInherited->click();
        QVERIFY(debug->isEnabled());
        // Clearing the inherited flag sends notices of its own; they are dropped here so that the
        // count of debug notices starts from zero.
        log.lines.clear();
    }
    const bool wasDebug = node->get(Prop::Debug).toBool();
    debug->click();
    QCOMPARE(node->get(Prop::Debug).toBool(), !wasDebug);
    QCOMPARE(log.count(Prop::Debug), 1);
    QCOMPARE(debug->isChecked(), !wasDebug);

    log.lines.clear();
    auto *order = control<QComboBox>(&pane, "elementOrder");
    // setCurrentIndex moves the pop-up without emitting activated, which Qt keeps for choices made
    // by the user. The pane therefore has to listen to activated; if it listened to index changes,
    // its own refreshes would be written back to the node.
    order->setCurrentIndex(1);
    QCOMPARE(node->get(Prop::ElementOrder).toInt(), int(ORDER_TYPE_FIXED)); // choosing is not setting the index
    // Emitting the signal by hand is how this suite makes a user's choice in a pop-up. The same
    // pattern is used in the tests below.
    Q_EMIT order->activated(1);
    QCOMPARE(node->get(Prop::ElementOrder).toInt(), int(ORDER_TYPE_VARIABLE));
    QCOMPARE(log.count(Prop::ElementOrder), 1);
}

void InspectorPanesTest::didNoticeReadsAgain()
{
    StructureNode *node = structureNode("Record");
    StructurePane pane;
    pane.setNode(node);
    int commits = 0;
    connect(pane.binder(), &NodeBinder::committed, this, [&commits] { ++commits; });
    NoticeLog log;
    log.attach(node);

    // Changes that reach the node from elsewhere (another window, the core).
    node->set(Prop::RepeatMax, QStringLiteral("Unlimited"));
    node->set(Prop::Length, QStringLiteral("RecordLength + 2"));
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QStringLiteral("Chunk"));
    // The name is set on the core handle and not through the node, unlike the other three changes,
    // so this also covers the path from a change in the core to the node's notice.
    QCOMPARE(StructureSetName(node->structureHandle(), hName.get()), RC_SUCCESS);
    node->set(Prop::Debug, true);

    // No events are processed between the changes and these checks, so the pane has to refresh
    // within the notice itself and not from a queued call.
    QCOMPARE(control<QLineEdit>(&pane, "repeatMax")->text(), QStringLiteral("Unlimited"));
    QCOMPARE(control<QLineEdit>(&pane, "length")->text(), QStringLiteral("RecordLength + 2"));
    QCOMPARE(control<QLineEdit>(&pane, "name")->text(), QStringLiteral("Chunk"));
    QVERIFY(control<QCheckBox>(&pane, "debug")->isChecked());
    // Reading wrote nothing back: one notice per change, no commit.
    QCOMPARE(commits, 0);
    // A pane that wrote back what it had just read would produce a second notice for the property.
    // A count of exactly 1 rules that out even if the value written were the same.
    QCOMPARE(log.count(Prop::RepeatMax), 1);
    QCOMPARE(log.count(Prop::Length), 1);
    QCOMPARE(log.count(Prop::Name), 1);
    QCOMPARE(log.count(Prop::Debug), 1);
}

void InspectorPanesTest::unchangedFieldWritesNothing()
{
    StructureNode *node = structureNode("Record");
    StructurePane pane;
    pane.setNode(node);
    NoticeLog log;
    log.attach(node);
    auto *name = control<QLineEdit>(&pane, "name");
    // Return and the loss of focus both end editing, and neither has a changed text to offer.
    // Without a check for that in the binder, just passing through a field would mark the grammar
    // as changed.
    QTest::keyClick(name, Qt::Key_Return);
    focusOut(name);
    auto *description = control<QPlainTextEdit>(&pane, "description");
    focusOut(description);
    QVERIFY(log.lines.isEmpty());

    // A description is written when its area is left after a change.
    description->moveCursor(QTextCursor::End);
    QTest::keyClicks(description, QStringLiteral("Tagged data."));
    // Still no notice after twelve keys: a multi-line field has no Return to commit with, so the
    // writing waits until the area loses the focus.
    QVERIFY(log.lines.isEmpty());
    focusOut(description);
    // The text is appended at the end of the area, so an exact match with what was typed also
    // relies on Record having no description in the fixture.
    QCOMPARE(node->description(), QStringLiteral("Tagged data."));
    QCOMPARE(log.count(Prop::Description), 1);
}

// Crosses four structures with 25 properties, giving 100 rows named like "Item repeatMax". Each
// property listed here needs a case in coreShows and a control of the same name in the structure
// pane.
void InspectorPanesTest::structurePaneShowsTheKeys_data()
{
    QTest::addColumn<QString>("structure");
    QTest::addColumn<Prop>("prop");

    for (const char *s : {"Container", "Item", "Text record", "Options"}) {
        for (Prop p : {Prop::Name, Prop::Length, Prop::RepeatMin, Prop::RepeatMax, Prop::ParentName,
                       Prop::BuildingBlockName, Prop::DefaultEncoding, Prop::CountElementIndex, Prop::EndianEntry,
                       Prop::SignedEntry, Prop::ElementOrder, Prop::Alignment, Prop::Debug, Prop::DebugInherited,
                       Prop::LengthInherited, Prop::RepeatMinInherited, Prop::RepeatMaxInherited,
                       Prop::ElementOrderInherited, Prop::EncodingInherited, Prop::AlignmentInherited,
                       Prop::StrokeColorInherited, Prop::FillColorInherited, Prop::StrokeColor, Prop::FillColor,
                       Prop::Description})
            QTest::addRow("%s %s", s, propName(p)) << QString::fromLatin1(s) << p;
    }
}

void InspectorPanesTest::structurePaneShowsTheKeys()
{
    QFETCH(QString, structure);
    QFETCH(Prop, prop);
    // This local hides the member template control(), so the widget is looked up with findChild
    // directly. The widget's class is left open, because it differs from row to row.
    const QString control = QString::fromLatin1(propName(prop));
    StructureNode *node = nullptr;
    if (structure == QLatin1String("Options")) {
        // The embedded structure is reached through its element.
        HSTRUCTUREELEMENT hElement = elementNamed("Container", "Options");
        HSTRUCTURE hEmbedded = nullptr;
        QCOMPARE(StructureElementStructureQueryStructure(hElement, &hEmbedded), RC_SUCCESS);
        node = StructureNode::forHandle(hEmbedded);
    } else {
        node = structureNode(structure.toUtf8().constData());
    }
    QVERIFY(node != nullptr);
    StructurePane pane;
    pane.setNode(node);
    QWidget *widget = pane.findChild<QWidget *>(control);
    QVERIFY2(widget != nullptr, qPrintable(control));
    // The expected value is read from the core through the node's handle. Comparing with
    // node->get() instead would miss a mistake that pane and node share.
    const QVariant shown = coreShows(node->structureHandle(), prop);
    QVERIFY2(shown.isValid(), propName(prop));
    compareControlWith(widget, shown, control);
}

// Each row names the control to use, what the user enters and what the node must then return. The
// control and the key need not match, so one control can be checked through a second property.
void InspectorPanesTest::structurePaneWritesTheKeys_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<Prop>("key");
    QTest::addColumn<QString>("typed");     // text typed, or the entry chosen
    QTest::addColumn<QVariant>("expected"); // the key's value afterwards

    QTest::newRow("name") << "name" << Prop::Name << "Entry" << QVariant(QStringLiteral("Entry"));
    QTest::newRow("length") << "length" << Prop::Length << "Tag * 4" << QVariant(QStringLiteral("Tag * 4"));
    QTest::newRow("repeat minimum") << "repeatMin" << Prop::RepeatMin << "0" << QVariant(QStringLiteral("0"));
    QTest::newRow("repeat maximum") << "repeatMax" << Prop::RepeatMax << "Unlimited" << QVariant(QStringLiteral("Unlimited"));
    // The same pop-up is checked twice from different sides: this row by the position of the
    // entry, the next one by the core's own constant in DefaultEndian. A mix-up in translating
    // between position and byte order would show in the second.
    QTest::newRow("byte order little") << "endianEntry" << Prop::EndianEntry << "Little" << QVariant(1);
    QTest::newRow("byte order big") << "endianEntry" << Prop::DefaultEndian << "Big" << QVariant(int(ENDIAN_BIG));
    QTest::newRow("signed") << "signedEntry" << Prop::SignedEntry << "Signed" << QVariant(1);
    QTest::newRow("order variable") << "elementOrder" << Prop::ElementOrder << "Variable" << QVariant(int(ORDER_TYPE_VARIABLE));
    QTest::newRow("alignment 8") << "alignment" << Prop::Alignment << "8" << QVariant(quint64(8));
    QTest::newRow("encoding") << "defaultEncoding" << Prop::DefaultEncoding << "UTF-16BE" << QVariant(QStringLiteral("UTF-16BE"));
    QTest::newRow("building block") << "buildingBlockName" << Prop::BuildingBlockName << "Trailer" << QVariant(QStringLiteral("Trailer"));
}

void InspectorPanesTest::structurePaneWritesTheKeys()
{
    QFETCH(QString, control);
    QFETCH(Prop, key);
    QFETCH(QString, typed);
    QFETCH(QVariant, expected);
    StructureNode *node = structureNode("Record");
    StructurePane pane;
    pane.setNode(node);
    QWidget *widget = pane.findChild<QWidget *>(control);
    QVERIFY(widget != nullptr);
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        typeInto(edit, typed);
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // Entries are found by the text the user sees, so a row does not depend on their order. A
        // missing entry gives -1 and fails with the name of the control and the text that was
        // looked for.
        const int index = combo->findText(typed);
        QVERIFY2(index >= 0, qPrintable(combo->objectName() + QStringLiteral(" lacks ") + typed));
        // Index first, signal second, the order in which Qt itself handles a user's choice. A
        // handler that reads currentIndex() or currentText() would otherwise still see the old
        // entry.
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
        // After the write the pane may read the node again; the chosen text must still be current,
        // which it would not be if the value came back as a different entry.
        QCOMPARE(combo->currentText(), typed);
    }
    QCOMPARE(node->get(key), expected);
}

void InspectorPanesTest::repeatCountElementByEntry()
{
    // The embedded structure counts by an element of the one around it.
    HSTRUCTURE hEmbedded = nullptr;
    QCOMPARE(StructureElementStructureQueryStructure(elementNamed("Container", "Options"), &hEmbedded), RC_SUCCESS);
    StructureNode *node = StructureNode::forHandle(hEmbedded);
    StructurePane pane;
    pane.setNode(node);
    auto *combo = control<QComboBox>(&pane, "countElementIndex");
    QCOMPARE(combo->count(), node->countOfPotentialCountElements());
    // With a single entry, `last` would be 0, the entry already current, and the choice below
    // would change nothing.
    QVERIFY(combo->count() >= 2);
    QCOMPARE(combo->currentIndex(), 0);
    const int last = combo->count() - 1;
    // The signal is emitted without moving the pop-up first. The check of currentIndex() further
    // down therefore proves that the pane moved the pop-up itself after the node had changed.
    Q_EMIT combo->activated(last);
    QCOMPARE(node->countElementIndex(), last);
    QCOMPARE(combo->currentIndex(), last);
    HSTRUCTUREELEMENT hCount = nullptr;
    // The index means something only together with the node's list of candidates, so the element
    // is also read from the core and its name compared with the text of the chosen entry.
    QCOMPARE(StructureQueryRepeatCountElement(hEmbedded, &hCount), RC_SUCCESS);
    HSTRING hName = nullptr;
    QCOMPARE(StructureElementQueryName(hCount, &hName), RC_SUCCESS);
    QCOMPARE(vx::StringBridge::stringFromHandle(hName), combo->itemText(last));
    Q_EMIT combo->activated(0);
    QCOMPARE(node->countElementIndex(), 0);
}

// Each row pairs an inherited flag with the control it closes. The flag is given as a property
// because its check box carries the property's name.
void InspectorPanesTest::inheritedBoxesDisableTheirControls_data()
{
    QTest::addColumn<Prop>("box");
    QTest::addColumn<QString>("control");
    QTest::newRow("length") << Prop::LengthInherited << "length";
    QTest::newRow("repeat minimum") << Prop::RepeatMinInherited << "repeatMin";
    QTest::newRow("repeat maximum") << Prop::RepeatMaxInherited << "repeatMax";
    QTest::newRow("order") << Prop::ElementOrderInherited << "elementOrder";
    QTest::newRow("encoding") << Prop::EncodingInherited << "defaultEncoding";
    QTest::newRow("alignment") << Prop::AlignmentInherited << "alignment";
    QTest::newRow("stroke") << Prop::StrokeColorInherited << "strokeColor";
    QTest::newRow("fill") << Prop::FillColorInherited << "fillColor";
    QTest::newRow("debug") << Prop::DebugInherited << "debug";
}

void InspectorPanesTest::inheritedBoxesDisableTheirControls()
{
    QFETCH(Prop, box);
    QFETCH(QString, control);
    // A derived structure can inherit every value from its base.
    StructureNode *node = structureNode("Text record");
    StructurePane pane;
    pane.setNode(node);
    auto *check = pane.findChild<QCheckBox *>(QString::fromLatin1(propName(box)));
    QWidget *widget = pane.findChild<QWidget *>(control);
    QVERIFY(check != nullptr && widget != nullptr);
    // The first round brings the box to a known state whatever the fixture holds; the second and
    // third then cover both directions, opening the control and closing it again. The click
    // depends on the current state, since a click on a box that is already right would turn it
    // over.
    for (bool inherit : {true, false, true}) {
        if (check->isChecked() != inherit)
            check->click();
        QCOMPARE(node->get(box).toBool(), inherit);
        QCOMPARE(check->isChecked(), inherit);
        QCOMPARE(widget->isEnabled(), !inherit);
    }
}

void InspectorPanesTest::elementPanesEnabledByTheirKeys_data()
{
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("control");
    QTest::addColumn<Prop>("key");
    QTest::addColumn<bool>("keyValue");
    QTest::addColumn<bool>("enabled");

    // The derived structure's Tag inherits from its base's Tag.
    const std::pair<const char *, Prop> inheritable[] = {{"length", Prop::LengthInherited},
                                                         {"repeatMin", Prop::RepeatMinInherited},
                                                         {"repeatMax", Prop::RepeatMaxInherited},
                                                         {"strokeColor", Prop::StrokeColorInherited},
                                                         {"fillColor", Prop::FillColorInherited}};
    for (const auto &[kind, flag] : inheritable) {
        // Five flags, each in both states, give ten rows such as "number length inherited 1",
        // which expects the length closed, and "number length inherited 0", which expects it open.
        for (bool inherited : {true, false})
            QTest::addRow("number %s inherited %d", kind, inherited)
                << "Text record" << "Tag" << QString::fromLatin1(kind) << flag << inherited << !inherited;
    }
    // The unit has no inherited flag of its own. It is opened and closed by the flag of the
    // length, so the same key appears in these two rows with a different control.
    QTest::newRow("unit follows the length") << "Text record" << "Tag" << "lengthUnit" << Prop::LengthInherited << true << false;
    QTest::newRow("unit follows the length 2") << "Text record" << "Tag" << "lengthUnit" << Prop::LengthInherited << false << true;
    for (const char *element : {"Magic", "Title", "Varint", "PayloadOffset", "Embedded image"}) {
        QTest::addRow("%s length", element) << "Container" << element << "length" << Prop::LengthInherited << false << true;
    }
    QTest::newRow("binary repeat maximum") << "Record" << "RecordData" << "repeatMax" << Prop::RepeatMaxInherited << false << true;
}

void InspectorPanesTest::elementPanesEnabledByTheirKeys()
{
    QFETCH(QString, structure);
    QFETCH(QString, element);
    QFETCH(QString, control);
    QFETCH(Prop, key);
    QFETCH(bool, keyValue);
    QFETCH(bool, enabled);
    StructureElementNode *node = elementNode(structure.toUtf8().constData(), element.toUtf8().constData());
    QVERIFY(node != nullptr);
    InspectorPanes panes;
    panes.setNode(node);
    InspectorPane *pane = panes.currentPane();
    QVERIFY(pane != nullptr);
    // Guards the rest of the test: the controls are searched in the current pane, so the stack
    // must have picked the pane that belongs to the node's type.
    QCOMPARE(pane, panes.elementPane(elementPaneForType(node->type())));
    // A flag with a box of its own is set as the user sets it; the other
    // enabling properties follow from what is set elsewhere.
    if (auto *box = pane->findChild<QCheckBox *>(QString::fromLatin1(propName(key)))) {
        if (box->isChecked() != keyValue)
            box->click();
        QCOMPARE(box->isChecked(), keyValue);
    } else {
        node->set(key, keyValue);
    }
    // The node is checked before the control. A failure here means the flag was not written; a
    // failure at the last line means it was written but the control did not follow.
    QCOMPARE(node->get(key).toBool(), keyValue);
    QWidget *widget = pane->findChild<QWidget *>(control);
    QVERIFY2(widget != nullptr, qPrintable(control));
    QCOMPARE(widget->isEnabled(), enabled);
}

void InspectorPanesTest::kindPanesShowTheKeys_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<Prop>("key");
    // Each element is listed with properties its own kind of pane must show, so the lists differ:
    // a number has a byte order and limits, a string an encoding and a delimiter. A property that
    // the pane has no control for fails by name in the test.
    const QList<QPair<const char *, QList<Prop>>> rows = {
        {"Version", {Prop::NumberType, Prop::NumberTypeInherited, Prop::Length, Prop::LengthUnit, Prop::Endian,
                     Prop::EndianInherited, Prop::SignedType, Prop::SignedTypeInherited, Prop::DisplayType,
                     Prop::DisplayTypeInherited, Prop::MinValue, Prop::MaxValue, Prop::MinValueInherited,
                     Prop::MaxValueInherited, Prop::MustMatch}},
        {"Temperature", {Prop::NumberType, Prop::Length, Prop::Endian, Prop::DisplayType, Prop::MinValue, Prop::MaxValue}},
        {"Delta", {Prop::SignedType, Prop::DisplayType, Prop::MinValue, Prop::MaxValue}},
        {"Title", {Prop::StringType, Prop::Length, Prop::Encoding, Prop::EncodingInherited, Prop::Delimiter}},
        {"Line", {Prop::StringType, Prop::Delimiter, Prop::DelimiterInherited}},
        {"PayloadOffset", {Prop::ReferencedStructure, Prop::RelativeToNodeIndex, Prop::ReferencedSizeNodeIndex,
                           Prop::AdditionalOffset, Prop::AdditionalOffsetInherited, Prop::DisplayType,
                           Prop::FollowNullReference, Prop::Endian, Prop::Length}},
        {"TrailerOffset", {Prop::AdditionalOffset, Prop::DisplayType, Prop::FollowNullReference, Prop::RelativeToNodeIndex}},
        {"Items", {Prop::ReferencedStructure, Prop::RepeatMin, Prop::RepeatMax}},
        {"Embedded image", {Prop::ReferencedFileName, Prop::ReferencedUTI, Prop::ReferencedFileExtension}},
        {"Check", {Prop::ScriptEngine, Prop::Script}},
        {"Varint", {Prop::ScriptName, Prop::Length, Prop::LengthUnit}},
        {"Magic", {Prop::Length, Prop::MustMatch, Prop::StrokeColor, Prop::FillColor, Prop::Description}},
    };
    // Flattens the lists to one row per element and property, named like "Title delimiter", so a
    // failure points at one control and the others still run.
    for (const auto &row : rows) {
        for (Prop key : row.second)
            QTest::addRow("%s %s", row.first, propName(key)) << QString::fromUtf8(row.first) << key;
    }
}

void InspectorPanesTest::kindPanesShowTheKeys()
{
    QFETCH(QString, element);
    QFETCH(Prop, key);
    StructureElementNode *node = elementNode("Container", element.toUtf8().constData());
    QVERIFY(node != nullptr);
    InspectorPanes panes;
    panes.setNode(node);
    QWidget *widget = panes.currentPane()->findChild<QWidget *>(QString::fromLatin1(propName(key)));
    QVERIFY2(widget != nullptr, propName(key));
    // The kind's property answers (one of another kind would read as nothing).
    QVERIFY2(node->get(key).isValid(), propName(key));
    // The expected value comes from the node here, not from the core as in the structure pane's
    // test, so this covers the step from node to control.
    compareControl(widget, *node, key);
}

void InspectorPanesTest::kindPanesEnabledByTheirKeys_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("enabled");
    // lengthEnabled: a string's length counts for fixed-length and Pascal
    // strings only.
    QTest::newRow("fixed-length string length") << "Title" << "length" << true;
    QTest::newRow("zero-terminated string length") << "Note" << "length" << false;
    QTest::newRow("pascal string length") << "Label" << "length" << true;
    QTest::newRow("delimited string length") << "Line" << "length" << false;
    // delimiterEnabled
    QTest::newRow("delimited string delimiter") << "Line" << "delimiter" << true;
    QTest::newRow("fixed-length string delimiter") << "Title" << "delimiter" << false;
    // displayTypeEnabled: no display type of its own for a float.
    QTest::newRow("integer display") << "Version" << "displayType" << true;
    QTest::newRow("float display") << "Temperature" << "displayType" << false;
    QTest::newRow("double display") << "Ratio" << "displayType" << false;
    // The other kinds' rows are always open.
    QTest::newRow("offset additional") << "PayloadOffset" << "additionalOffset" << true;
    QTest::newRow("structure reference") << "Items" << "referencedStructure" << true;
    QTest::newRow("script") << "Check" << "script" << true;
}

void InspectorPanesTest::kindPanesEnabledByTheirKeys()
{
    QFETCH(QString, element);
    QFETCH(QString, control);
    QFETCH(bool, enabled);
    StructureElementNode *node = elementNode("Container", element.toUtf8().constData());
    QVERIFY(node != nullptr);
    InspectorPanes panes;
    panes.setNode(node);
    // Nothing is clicked or written: the enabled state has to be right from binding alone, and not
    // only after a change.
    QWidget *widget = panes.currentPane()->findChild<QWidget *>(control);
    QVERIFY2(widget != nullptr, qPrintable(control));
    QCOMPARE(widget->isEnabled(), enabled);
}

void InspectorPanesTest::choosingAKindValueWritesItAndItsDependents()
{
    // A zero-terminated string becomes delimiter-terminated, then fixed-length.
    StructureElementNode *note = elementNode("Container", "Note");
    InspectorPanes panes;
    panes.setNode(note);
    QWidget *pane = panes.currentPane();
    auto *type = control<QComboBox>(pane, "stringType");
    auto *length = control<QWidget>(pane, "length");
    auto *delimiter = control<QLineEdit>(pane, "delimiter");
    // The start state is part of the test: in a zero-terminated string neither field applies, so
    // each one that opens later was opened by the choice just made.
    QVERIFY(!length->isEnabled() && !delimiter->isEnabled());
    // findData looks for the stored value 4, not for the fifth entry, so the order of the entries
    // can change without touching this test.
    Q_EMIT type->activated(type->findData(4));
    QCOMPARE(note->get(Prop::StringType).toInt(), 4);
    QVERIFY(delimiter->isEnabled());
    QVERIFY(!length->isEnabled());
    typeInto(delimiter, QStringLiteral("0D0A"));
    QCOMPARE(note->get(Prop::Delimiter).toString(), QStringLiteral("0D0A"));
    // Hex digits that give no byte keep the delimiter.
    typeInto(delimiter, QStringLiteral("zz"));
    // Checked on both sides: the node keeps the old delimiter and the field goes back to it
    // instead of leaving "zz" standing next to a value that was never taken.
    QCOMPARE(note->get(Prop::Delimiter).toString(), QStringLiteral("0D0A"));
    QCOMPARE(delimiter->text(), QStringLiteral("0D0A"));
    Q_EMIT type->activated(type->findData(1));
    QVERIFY(length->isEnabled());
    QVERIFY(!delimiter->isEnabled());

    // An integer becomes a float: the lengths offered change, the display
    // type closes.
    StructureElementNode *version = elementNode("Container", "Version");
    // A number is shown in a different pane from a string, so the current pane and its controls
    // have to be looked up again after this call; the pointers from the first half belong to the
    // string pane.
    panes.setNode(version);
    pane = panes.currentPane();
    auto *numberType = control<QComboBox>(pane, "numberType");
    auto *lengths = control<QComboBox>(pane, "length");
    auto *display = control<QComboBox>(pane, "displayType");
    QVERIFY(display->isEnabled());
    // Five lengths for an integer and two for a float, counted before and after the choice. The
    // same pop-up pointer is used both times, so the list has to be refilled in place and not
    // replaced by a new widget.
    QCOMPARE(lengths->count(), 5);
    Q_EMIT numberType->activated(numberType->findData(2));
    QCOMPARE(version->get(Prop::NumberType).toInt(), 2);
    QVERIFY(!display->isEnabled());
    QCOMPARE(lengths->count(), 2);
    // Refilling a pop-up can lose its current entry. This makes sure it still shows the length the
    // node reports after the change of type.
    compareControl(lengths, *version, Prop::Length);

    // An offset's relative-to element by its entry.
    StructureElementNode *offset = elementNode("Container", "PayloadOffset");
    panes.setNode(offset);
    auto *relative = control<QComboBox>(panes.currentPane(), "relativeToNodeIndex");
    QCOMPARE(relative->itemText(0), QStringLiteral("File Start"));
    // The signal is emitted for entry 0, and the node must store that same position. The entry at
    // the top is the start of the file, not an element.
    Q_EMIT relative->activated(0);
    QCOMPARE(offset->get(Prop::RelativeToNodeIndex).toInt(), 0);
    QCOMPARE(relative->currentIndex(), 0);
}

// The value type is what a newly added value must get from its element. For numbers it depends on
// the sign as well: Version gives an unsigned value, Delta a signed one, through the same table.
void InspectorPanesTest::fixedValuesAddedByKindAndRemoved_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("valueType");
    QTest::addColumn<QString>("text");
    QTest::newRow("unsigned number") << "Version" << "numberFixedValuesTableView" << int(VALUE_TYPE_UNSIGNED) << "0";
    QTest::newRow("signed number") << "Delta" << "numberFixedValuesTableView" << int(VALUE_TYPE_SIGNED) << "\\00";
    QTest::newRow("string") << "Title" << "stringFixedValuesTableView" << int(VALUE_TYPE_STRING) << "";
    QTest::newRow("binary") << "Magic" << "binaryFixedValuesTableView" << int(VALUE_TYPE_BINARY) << "";
}

void InspectorPanesTest::fixedValuesAddedByKindAndRemoved()
{
    QFETCH(QString, element);
    QFETCH(QString, table);
    QFETCH(int, valueType);
    StructureElementNode *node = elementNode("Container", element.toUtf8().constData());
    InspectorPanes panes;
    panes.resize(460, 900);
    panes.setNode(node);
    panes.show();
    // The panes are put on screen because the test looks for an open cell editor and takes a
    // picture at the end.
    QVERIFY(QTest::qWaitForWindowExposed(&panes));
    auto *pane = qobject_cast<ElementPane *>(panes.currentPane());
    QVERIFY(pane != nullptr);
    auto *view = control<QTableView>(pane, table.toUtf8().constData());
    QCOMPARE(view, pane->fixedValuesTable());
    QAbstractItemModel *model = view->model();
    // The counts are taken relative to what the fixture holds, so an element may start with values
    // or with none; the first row's name is compared only if there is a first row.
    const int before = node->countOfFixedValues();
    QCOMPARE(model->rowCount(), before);
    if (before > 0)
        QCOMPARE(model->index(0, 0).data().toString(), node->objectInFixedValuesAtIndex(0)->name());
    NoticeLog log;
    log.attach(node);

    control<QPushButton>(pane, "addFixedValue")->click();
    QCOMPARE(node->countOfFixedValues(), before + 1);
    // The node and the table model are counted separately. A model that missed the notice would
    // keep the old row count although the value had been added.
    QCOMPARE(model->rowCount(), before + 1);
    QCOMPARE(log.count(Prop::FixedValues), 1);
    // A new value goes to the end, so the old count is its index: with 2 values before, the new
    // one is at 2, the third row.
    FixedValue *added = node->objectInFixedValuesAtIndex(before);
    QCOMPARE(added->type(), valueType);
    // The new row is selected with its name open for typing.
    QCOMPARE(view->currentIndex(), model->index(before, 0));
    QVERIFY(view->selectionModel()->isRowSelected(before, QModelIndex()));
    // indexWidget gives the widget placed on a cell, which includes an open editor, so a non-null
    // result shows that the name is ready for typing.
    QVERIFY(view->indexWidget(model->index(before, 0)) != nullptr);

    // The name and the value are edited in place.
    QVERIFY(model->setData(model->index(before, 0), QStringLiteral("added")));
    QCOMPARE(added->name(), QStringLiteral("added"));
    // Only the unsigned row edits the value column as well, because "3" is a text every unsigned
    // number can take.
    if (valueType == VALUE_TYPE_UNSIGNED) {
        QVERIFY(model->setData(model->index(before, 1), QStringLiteral("3")));
        QCOMPARE(model->index(before, 1).data().toString(), QStringLiteral("3"));
    }

    // Removing works on the selected row. The row is selected again here so that the value just
    // added goes and not another.
    view->selectRow(before);
    auto *remove = control<QPushButton>(pane, "removeFixedValue");
    QVERIFY(remove->isEnabled());
    remove->click();
    QCOMPARE(node->countOfFixedValues(), before);
    QCOMPARE(model->rowCount(), before);
    // The element's name is part of the picture's name, so the rows do not overwrite each other's
    // pictures.
    vx::test::screenshot(&panes, QStringLiteral("fixed-values-") + element);
}

void InspectorPanesTest::referencedGrammarChosenInTheGrammarFolder()
{
    StructureElementNode *element = elementNode("Container", "Embedded image");
    QVERIFY(element);
    NoticeLog log;
    log.attach(element);
    const QString before = element->get(Prop::ReferencedFileName).toString();
    InspectorPanes panes;
    panes.setNode(element);
    auto *pane = qobject_cast<GrammarRefPane *>(panes.currentPane());
    QVERIFY(pane);
    auto *field = control<QLineEdit>(pane, "referencedFileName");
    QPushButton *choose = control<QPushButton>(pane, "chooseReferencedGrammar");
    QVERIFY(!choose->accessibleName().isEmpty());
    QList<Prop> commits;
    connect(pane->binder(), &NodeBinder::committed, this, [&commits](Prop prop) { commits << prop; });

    // The program tells the pane where the installed grammars are.
    const QString folder = QDir::tempPath() + QStringLiteral("/installed grammars");
    // The folder is given as a function and set on the class, not on one pane, so it holds for
    // panes made later too. The test sets an empty function again before its last click.
    GrammarRefPane::setGrammarFolder([folder] { return folder; });
    // Cancelled: nothing is written.
    choose->click();
    // With no answer queued the dialog counts as cancelled. The question is recorded all the same,
    // which lets the options the pane passed be checked.
    QCOMPARE((*m_prompts)->openQuestions.size(), 1);
    const vx::FileDialogOptions asked = (*m_prompts)->openQuestions.first();
    QCOMPARE(asked.directory, folder);
    QCOMPARE(asked.suggestedName, QStringLiteral("png.grammar"));
    QVERIFY(!asked.multiple);
    QCOMPARE(element->get(Prop::ReferencedFileName).toString(), before);
    QVERIFY(log.lines.isEmpty());
    QVERIFY(commits.isEmpty());

    // Only the path is made up; the file is not created. The pane is expected to store the chosen
    // path as it is, without needing the file.
    const QString chosen = folder + QStringLiteral("/picture.grammar");
    (*m_prompts)->openAnswers << QList<QUrl>{QUrl::fromLocalFile(chosen)};
    // The field's own editing signal stays the user's: the choice is
    // written without pretending the field was typed into.
    QSignalSpy finished(field, &QLineEdit::editingFinished);
    choose->click();
    // Node, field and commit signal are checked together: the choice has to reach the node, show
    // in the field and be reported once.
    QCOMPARE(element->get(Prop::ReferencedFileName).toString(), chosen);
    QCOMPARE(field->text(), chosen);
    QCOMPARE(commits, QList<Prop>{Prop::ReferencedFileName}); // written once
    QCOMPARE(finished.count(), 0);
    QVERIFY(!field->isModified());

    // Without a folder set the dialog opens where it last was.
    GrammarRefPane::setGrammarFolder({});
    choose->click();
    // An empty directory leaves the starting place to the dialog. This third click has no answer
    // queued either, so the path chosen before must stay.
    QCOMPARE((*m_prompts)->openQuestions.last().directory, QString());
    QCOMPARE(element->get(Prop::ReferencedFileName).toString(), chosen);
    vx::test::screenshot(pane, QStringLiteral("grammar-reference-pane"));
}

void InspectorPanesTest::colourThroughTheChooser()
{
    StructureNode *structure = structureNode("Container");
    StructureElementNode *element = elementNode("Container", "Magic");
    NoticeLog log;
    log.attach(element);
    InspectorPanes panes;
    panes.setNode(element);
    auto *fill = control<QPushButton>(panes.currentPane(), "fillColor");
    // A button has no text for its colour; the pane keeps the shown colour in a property of the
    // button, and the tests read it from there instead of sampling pixels.
    QCOMPARE(fill->property(NodeBinder::kColorProperty).value<QColor>(), QColor(0xFF, 0xE0, 0xE0));

    // Cancelled: nothing is written.
    fill->click();
    // The chooser is opened with the current colour, so the recorded question must be the colour
    // the button shows.
    QCOMPARE((*m_prompts)->colorQuestions, (QList<QColor>{QColor(0xFF, 0xE0, 0xE0)}));
    QCOMPARE(element->get(Prop::FillColor).value<QColor>(), QColor(0xFF, 0xE0, 0xE0));
    QVERIFY(log.lines.isEmpty());

    (*m_prompts)->colorAnswers << QColor(0x11, 0x22, 0x33);
    fill->click();
    QCOMPARE(element->get(Prop::FillColor).value<QColor>(), QColor(0x11, 0x22, 0x33));
    QCOMPARE(fill->property(NodeBinder::kColorProperty).value<QColor>(), QColor(0x11, 0x22, 0x33));
    // One notice after two clicks: the cancelled one added none.
    QCOMPARE(log.count(Prop::FillColor), 1);

    // The structure pane has colour buttons of its own, so the second half checks the same path
    // there, this time for the stroke.
    panes.setNode(structure);
    auto *stroke = control<QPushButton>(panes.currentPane(), "strokeColor");
    (*m_prompts)->colorAnswers << QColor(0x44, 0x55, 0x66);
    stroke->click();
    QCOMPARE(structure->get(Prop::StrokeColor).value<QColor>(), QColor(0x44, 0x55, 0x66));
    QCOMPARE(stroke->property(NodeBinder::kColorProperty).value<QColor>(), QColor(0x44, 0x55, 0x66));
}

void InspectorPanesTest::badInputBeepsOrAlertsAndKeepsTheValue_data()
{
    QTest::addColumn<QString>("element");  // empty: the structure Record
    QTest::addColumn<Prop>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("alerts");

    // The rows tell three reactions apart. A name with a control character, an empty name or a
    // sibling element's name gives a beep; a structure name already taken gives an alert.
    QTest::newRow("structure name with a tab") << "" << Prop::Name << "Re\tcord" << 1 << 0;
    QTest::newRow("structure name empty") << "" << Prop::Name << "" << 1 << 0;
    QTest::newRow("structure name taken") << "" << Prop::Name << "Trailer" << 0 << 1;
    QTest::newRow("element name with a newline") << "Magic" << Prop::Name << "Ma\ngic" << 1 << 0;
    QTest::newRow("element name of a sibling") << "Magic" << Prop::Name << "Version" << 1 << 0;
    // A length that is not an expression at all is put back silently, with neither beep nor alert.
    // "1/0" in the next row does parse and fails only when it is evaluated, and that is worth an
    // alert.
    QTest::newRow("element length that does not parse") << "Magic" << Prop::Length << "4 +" << 0 << 0;
    QTest::newRow("element length that does not evaluate") << "Magic" << Prop::Length << "1/0" << 0 << 1;
}

void InspectorPanesTest::badInputBeepsOrAlertsAndKeepsTheValue()
{
    QFETCH(QString, element);
    QFETCH(Prop, control);
    QFETCH(QString, typed);
    QFETCH(int, beeps);
    QFETCH(int, alerts);
    // The two branches have different pointer types, and the conditional operator finds no common
    // one by itself; the cast to the base class supplies it.
    GrammarNode *node = element.isEmpty() ? static_cast<GrammarNode *>(structureNode("Record"))
                                          : elementNode("Container", element.toUtf8().constData());
    QVERIFY(node != nullptr);
    InspectorPanes panes;
    panes.setNode(node);
    // The fetched variable `control` hides the member template, so the call has to go through
    // `this`.
    auto *edit = this->control<QLineEdit>(panes.currentPane(), propName(control));
    const QString before = node->get(control).toString();
    QCOMPARE(edit->text(), before);
    edit->selectAll();
    // keyClicks cannot type control characters: they are pasted in.
    edit->insert(typed);
    QTest::keyClick(edit, Qt::Key_Return);
    // A refused input leaves no trace: the node has its old value, and the field is put back to
    // it, so what is on screen matches what is stored.
    QCOMPARE(node->get(control).toString(), before);
    QCOMPARE(edit->text(), before);
    QCOMPARE((*m_prompts)->beeps, beeps);
    QCOMPARE((*m_prompts)->alerts.size(), alerts);
}

// The file dialog answers later: the pane goes on meanwhile, the answer
// writes the name once, and an answer that comes when another node is
// shown writes nothing.
void InspectorPanesTest::referencedGrammarChosenWithoutWaiting()
{
    StructureElementNode *element = elementNode("Container", "Embedded image");
    QVERIFY(element);
    InspectorPanes panes;
    panes.setNode(element);
    QWidget *pane = panes.currentPane();
    QList<Prop> commits;
    connect(qobject_cast<InspectorPane *>(pane)->binder(), &NodeBinder::committed, this,
            [&commits](Prop prop) { commits << prop; });
    (*m_prompts)->holdAnswers = true;
    const QString chosen = QDir::tempPath() + QStringLiteral("/picture.grammar");
    (*m_prompts)->openAnswers << QList<QUrl>{QUrl::fromLocalFile(chosen)};
    const QString before = element->get(Prop::ReferencedFileName).toString();

    control<QPushButton>(pane, "chooseReferencedGrammar")->click();
    QCOMPARE((*m_prompts)->openQuestions.size(), 1);
    // With answers held back, click() returns while the question is still open. A pane that waited
    // inside the click for its answer could not get this far.
    QCOMPARE((*m_prompts)->pending.size(), 1);
    QCOMPARE(element->get(Prop::ReferencedFileName).toString(), before);
    // Meanwhile the pane takes typing.
    typeInto(control<QLineEdit>(pane, "referencedUTI"), QStringLiteral("public.png"));
    QCOMPARE(element->get(Prop::ReferencedUTI).toString(), QStringLiteral("public.png"));
    // Typing the identifier was a commit of its own; it is dropped so that the list below holds
    // only what the dialog's answer causes.
    commits.clear();

    // Delivers the held answer now. The pane is still showing the same element, so the answer is
    // taken and written.
    QVERIFY((*m_prompts)->answerPending());
    QCOMPARE(element->get(Prop::ReferencedFileName).toString(), chosen);
    QCOMPARE(control<QLineEdit>(pane, "referencedFileName")->text(), chosen);
    QCOMPARE(commits, QList<Prop>{Prop::ReferencedFileName});

    // Another node shown before the answer: nothing is written.
    (*m_prompts)->openAnswers << QList<QUrl>{QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/other.grammar"))};
    control<QPushButton>(pane, "chooseReferencedGrammar")->click();
    // The node is changed while the question is open. The answer that follows belongs to a node
    // the pane no longer shows, so it must reach neither the old element nor the structure shown
    // now.
    panes.setNode(structureNode("Container"));
    QVERIFY((*m_prompts)->answerPending());
    QCOMPARE(element->get(Prop::ReferencedFileName).toString(), chosen);
}

// The colour panel answers later: the pane goes on meanwhile, the answer
// writes the colour, and one that comes when another node is shown writes
// nothing.
void InspectorPanesTest::colourChosenWithoutWaiting()
{
    StructureElementNode *element = elementNode("Container", "Magic");
    StructureElementNode *other = elementNode("Container", "Title");
    // The second element's colour is noted beforehand, because an answer that arrives late could
    // go wrong in two ways: by changing the element it was asked for or by changing the one shown
    // now.
    const QColor otherFill = other->get(Prop::FillColor).value<QColor>();
    NoticeLog log;
    log.attach(element);
    InspectorPanes panes;
    panes.setNode(element);
    (*m_prompts)->holdAnswers = true;
    (*m_prompts)->colorAnswers << QColor(0x11, 0x22, 0x33) << QColor(0x44, 0x55, 0x66);
    auto *fill = control<QPushButton>(panes.currentPane(), "fillColor");
    fill->click();
    // The two queued colours are used in order: the first click gets 11 22 33, the second 44 55
    // 66. The second must not turn up anywhere at the end.
    QCOMPARE((*m_prompts)->pending.size(), 1);
    QCOMPARE(element->get(Prop::FillColor).value<QColor>(), QColor(0xFF, 0xE0, 0xE0));
    // Meanwhile the pane takes clicks.
    const bool mustMatch = element->get(Prop::MustMatch).toBool();
    control<QCheckBox>(panes.currentPane(), "mustMatch")->click();
    // The click on the box is written while the colour question is open, so the question blocks
    // neither the pane nor the node.
    QCOMPARE(element->get(Prop::MustMatch).toBool(), !mustMatch);

    QVERIFY((*m_prompts)->answerPending());
    QCOMPARE(element->get(Prop::FillColor).value<QColor>(), QColor(0x11, 0x22, 0x33));
    QCOMPARE(fill->property(NodeBinder::kColorProperty).value<QColor>(), QColor(0x11, 0x22, 0x33));
    QCOMPARE(log.count(Prop::FillColor), 1);

    fill->click();
    panes.setNode(other);
    QVERIFY((*m_prompts)->answerPending());
    // The element keeps the colour from the first answer, which shows that the second was dropped
    // and not written to the node it was asked for.
    QCOMPARE(element->get(Prop::FillColor).value<QColor>(), QColor(0x11, 0x22, 0x33));
    QCOMPARE(other->get(Prop::FillColor).value<QColor>(), otherFill);
}

void InspectorPanesTest::refusedInputToldWithoutWaiting_data()
{
    // The alert is named by its object name and not by its text, so the wording can change or be
    // translated. The last column must be a value the node accepts, since it is typed while the
    // first alert is still open.
    QTest::addColumn<QString>("element"); // empty: the structure Record
    QTest::addColumn<Prop>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<QString>("accepted"); // typed while the alert is up
    QTest::newRow("structure name taken") << "" << Prop::Name << "Trailer" << "DuplicateStructureName" << "Entry";
    QTest::newRow("element length that does not evaluate")
        << "Magic" << Prop::Length << "1/0" << "ExpressionError" << "6";
}

// Input the node refuses with an alert: the alert does not hold the window
// (the field shows the kept value at once and takes the next input), and
// its answer changes nothing.
void InspectorPanesTest::refusedInputToldWithoutWaiting()
{
    QFETCH(QString, element);
    QFETCH(Prop, control);
    QFETCH(QString, typed);
    QFETCH(QString, alert);
    QFETCH(QString, accepted);
    GrammarNode *node = element.isEmpty() ? static_cast<GrammarNode *>(structureNode("Record"))
                                          : elementNode("Container", element.toUtf8().constData());
    QVERIFY(node != nullptr);
    InspectorPanes panes;
    panes.setNode(node);
    (*m_prompts)->holdAnswers = true;
    auto *edit = this->control<QLineEdit>(panes.currentPane(), propName(control));
    const QString before = node->get(control).toString();
    typeInto(edit, typed);
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts.first().objectName, alert);
    QCOMPARE((*m_prompts)->pending.size(), 1);
    QCOMPARE(node->get(control).toString(), before);
    // The field is back at the old value before the alert has been answered. If it were put back
    // only by the answer, it would show the refused text for as long as the alert stays up.
    QCOMPARE(edit->text(), before);
    typeInto(edit, accepted);
    // The second input is committed with the first alert still pending. The checks after the
    // answer then make sure that closing the alert does not bring the older value back over it.
    QCOMPARE(node->get(control).toString(), accepted);

    QVERIFY((*m_prompts)->answerPending());
    QCOMPARE(node->get(control).toString(), accepted);
    QCOMPARE(edit->text(), accepted);
}

// One row for each of the eight element kinds, with the object name of the pane it must bring up.
// The structure's own pane is checked inside the test after every one of them.
void InspectorPanesTest::stackShowsThePaneOfTheNode_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("pane");
    QTest::newRow("binary") << "Magic" << "binaryPane";
    QTest::newRow("number") << "Version" << "numberPane";
    QTest::newRow("offset") << "PayloadOffset" << "offsetPane";
    QTest::newRow("string") << "Title" << "stringPane";
    QTest::newRow("structure reference") << "Items" << "structureRefPane";
    QTest::newRow("grammar reference") << "Embedded image" << "grammarRefPane";
    QTest::newRow("script") << "Check" << "scriptPane";
    QTest::newRow("custom") << "Varint" << "customPane";
}

void InspectorPanesTest::stackShowsThePaneOfTheNode()
{
    QFETCH(QString, element);
    QFETCH(QString, pane);
    InspectorPanes panes;
    // Before a node is set there is no current pane, the same state that setNode(nullptr) returns
    // to below.
    QCOMPARE(panes.currentPane(), nullptr);
    StructureElementNode *node = elementNode("Container", element.toUtf8().constData());
    QVERIFY(node != nullptr);
    panes.setNode(node);
    QVERIFY(panes.currentPane() != nullptr);
    QCOMPARE(panes.currentPane()->objectName(), pane);
    QCOMPARE(panes.node(), node);
    QCOMPARE(control<QLineEdit>(panes.currentPane(), "name")->text(), element);

    // A structure next: the element's pane lets go of the element.
    InspectorPane *elementPane = panes.currentPane();
    panes.setNode(structureNode("Container"));
    QCOMPARE(panes.currentPane(), panes.structurePane());
    // A pane that is no longer shown must not stay bound. Otherwise it would go on following the
    // old node and could still write to it.
    QCOMPARE(elementPane->node(), nullptr);
    QCOMPARE(control<QLineEdit>(panes.currentPane(), "name")->text(), QStringLiteral("Container"));
    panes.setNode(nullptr);
    QCOMPARE(panes.currentPane(), nullptr);
    QCOMPARE(panes.structurePane()->node(), nullptr);

    // The function for a window that makes one pane per node.
    std::unique_ptr<InspectorPane> single(makeInspectorPane(node));
    // The pane made here has no parent and belongs to the caller, so a unique_ptr holds it. It
    // comes already bound to the node, without a call to setNode.
    QVERIFY(single != nullptr);
    QCOMPARE(single->objectName(), pane);
    QCOMPARE(single->node(), node);
}

void InspectorPanesTest::multiLineFieldsLeaveWithCtrlTab_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("tabIsText");
    // The flag tells whether a plain Tab belongs to the text. In a script it does, as indentation;
    // in a description it moves on.
    QTest::newRow("script") << "Check" << "script" << true;
    QTest::newRow("description") << "Magic" << "description" << false;
}

void InspectorPanesTest::multiLineFieldsLeaveWithCtrlTab()
{
    QFETCH(QString, element);
    QFETCH(QString, field);
    QFETCH(bool, tabIsText);
    InspectorPanes panes;
    panes.setNode(elementNode("Container", element.toUtf8().constData()));
    panes.resize(600, 900);
    panes.show();
    panes.activateWindow();
    // Real keyboard focus is needed here, and a widget can only have it in an active window, so
    // being exposed is not enough.
    QVERIFY(QTest::qWaitForWindowActive(&panes));
    auto *edit = control<QPlainTextEdit>(panes.currentPane(), field.toUtf8().constData());
    QVERIFY(edit != nullptr);
    const QString before = edit->toPlainText();

    // Ctrl+Tab and Ctrl+Shift+Tab move on from the field, whatever Tab
    // does in it, and type nothing.
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Tab, Qt::KeyboardModifiers(Qt::ControlModifier)},
                                         std::pair{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}}) {
        // The previous key has moved the focus away, so it is brought back for each of the two.
        // Shift+Tab arrives in Qt as Key_Backtab, which is why the second pair names a different
        // key and not just another modifier.
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClick(edit, key, modifiers);
        QVERIFY2(!edit->hasFocus(), qPrintable(QStringLiteral("key %1 kept the focus").arg(int(key))));
        // The focus has to land on another control of the panes, not be dropped or leave the
        // window.
        QVERIFY(panes.isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(edit->toPlainText(), before);
    }

    // Tab itself: text in a script, the next control after a description.
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_Tab);
    // One flag covers both outcomes: in the script the focus stays and the text changes, in the
    // description the focus leaves and the text is the same.
    QCOMPARE(edit->hasFocus(), tabIsText);
    QCOMPARE(edit->toPlainText() != before, tabIsText);
}

void InspectorPanesTest::valueTablesLeaveOnTab_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("table");
    QTest::newRow("binary fixed values") << "Magic" << "binaryFixedValuesTableView";
    QTest::newRow("number fixed values") << "Version" << "numberFixedValuesTableView";
    QTest::newRow("bit masks") << "Flags" << "masksTableView";
}

void InspectorPanesTest::valueTablesLeaveOnTab()
{
    // Tab goes from a table with rows to the next control instead of
    // walking the table's cells.
    QFETCH(QString, element);
    QFETCH(QString, table);
    InspectorPanes panes;
    panes.setNode(elementNode("Container", element.toUtf8().constData()));
    panes.resize(600, 1000);
    panes.show();
    panes.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panes));
    auto *view = control<QTableView>(panes.currentPane(), table.toUtf8().constData());
    QVERIFY(view != nullptr);
    // A table without rows has no cells to walk, so Tab would leave it in any case and the test
    // would show nothing.
    QVERIFY(view->model()->rowCount() > 0);
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    // Starts from the first cell. With Qt's usual key navigation Tab would go on to the next cell
    // from here and the focus would stay in the table.
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::keyClick(view, Qt::Key_Tab);
    QVERIFY(!view->hasFocus());
    QVERIFY(panes.isAncestorOf(QApplication::focusWidget()));
}

void InspectorPanesTest::aDeletedNodeUnbindsThePane()
{
    StructureElementNode *node = elementNode("Record", "RecordData");
    InspectorPanes panes;
    panes.setNode(node);
    InspectorPane *pane = panes.currentPane();
    auto *name = control<QLineEdit>(pane, "name");
    QCOMPARE(name->text(), QStringLiteral("RecordData"));
    node->removeObjectFromEnclosing();
    // The node's wrapper may be waiting for a deferred delete, which runs here. From this point on
    // `node` is not used again; the test goes on with the pane and its field alone.
    drainDeferredDeletes();
    QCOMPARE(pane->node(), nullptr);
    // Two states are accepted for a pane without a node: a disabled field or an empty one. What
    // matters is checked after it, that typing there creates or renames nothing.
    QVERIFY(!name->isEnabled() || name->text().isEmpty());
    // Typing into the emptied pane reaches nothing.
    typeInto(name, QStringLiteral("Ghost"));
    QCOMPARE(elementNamed("Record", "Ghost"), nullptr);
}

void InspectorPanesTest::everyControlIsNamed()
{
    InspectorPanes panes;
    panes.setNode(structureNode("Container"));
    // The missing names are joined into one string, so a failure lists all of them at once instead
    // of stopping at the first.
    QCOMPARE(vx::test::missingAccessibleNames(&panes).join(QLatin1Char(',')), QString());
    const QList<QWidget *> widgets = panes.findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // The classes are matched by name including derived ones, so QAbstractButton stands for
        // check boxes and push buttons alike. findChildren goes through the whole tree, hidden
        // widgets included.
        if (w->inherits("QLineEdit") || w->inherits("QComboBox") || w->inherits("QAbstractButton") ||
            w->inherits("QPlainTextEdit")) {
            // Parts Qt makes itself: a pop-up's line editor and list, a
            // table's corner button.
            if (w->window() != &panes || (w->parent() != nullptr && (w->parent()->inherits("QComboBox") ||
                                                                     w->parent()->inherits("QAbstractItemView"))))
                continue;
            QVERIFY2(!w->objectName().isEmpty(), w->metaObject()->className());
        }
    }
    // Spot checks of the wording. A field and its inherited box belong to the same row, so the
    // box's name has to carry the row's name as well; "inherited" alone would be heard for many
    // boxes.
    QCOMPARE(control<QLineEdit>(panes.structurePane(), "repeatMax")->accessibleName(), QStringLiteral("Repeat maximum"));
    QCOMPARE(control<QCheckBox>(panes.structurePane(), "repeatMaxInherited")->accessibleName(),
             QStringLiteral("Repeat maximum inherited"));
}

// The pictures of every pane at the window's size: each shows the pane of
// its node's kind with the node's name in view, and nothing in it is cut or
// overlapping.
void InspectorPanesTest::screenshotsOfEveryPane()
{
    InspectorPanes panes;
    panes.resize(460, 720);
    panes.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panes));
    const std::pair<const char *, const char *> shown[] = {
        {nullptr, "structurePane"},          {"Magic", "binaryPane"},     {"Version", "numberPane"},
        {"PayloadOffset", "offsetPane"},     {"Title", "stringPane"},     {"Items", "structureRefPane"},
        {"Embedded image", "grammarRefPane"}, {"Check", "scriptPane"},    {"Varint", "customPane"}};
    for (const auto &[element, pane] : shown) {
        // A null element name stands for the structure itself, which is not an element and has to
        // be looked up differently.
        if (element == nullptr)
            panes.setNode(structureNode("Container"));
        else
            panes.setNode(elementNode("Container", element));
        QVERIFY(panes.currentPane() != nullptr);
        QCOMPARE(panes.currentPane()->objectName(), QString::fromLatin1(pane));
        // Lets the pending layout and paint events run, so that the picture and the layout check
        // see the new pane in its final place.
        QCoreApplication::processEvents();
        const QString state = element == nullptr ? QStringLiteral("structure") : QString::fromLatin1(pane);
        const QImage image = vx::test::screenshot(&panes, state);
        // Compared in device-independent units: on a screen scaled by 2 the picture of a 460 by
        // 720 window has 920 by 1440 pixels, yet its size here is still 460 by 720.
        QCOMPARE(image.deviceIndependentSize().toSize(), panes.size());
        auto *name = control<QLineEdit>(panes.currentPane(), "name");
        QVERIFY(name != nullptr);
        QCOMPARE(name->text(), element == nullptr ? QStringLiteral("Container") : QString::fromLatin1(element));
        QVERIFY2(name->isVisible(), pane);
        // The field's position is relative to its own parent; mapTo turns it into the coordinates
        // of the panes so that it can be compared with their rectangle. isVisible() alone would
        // also be true for a field scrolled or pushed out of view.
        const QRect inPanes(name->mapTo(&panes, QPoint(0, 0)), name->size());
        QVERIFY2(panes.rect().contains(inPanes), pane);
        const QStringList faults = vx::shots::describe(vx::shots::checkLayout(&panes));
        QVERIFY2(faults.isEmpty(), qPrintable(state + QLatin1Char('\n') + faults.join(QLatin1Char('\n'))));
    }
}

// In a stack taller than every pane, a pane keeps its own height and its
// rows together: each label level with its field, nothing cut or overlapping.
void InspectorPanesTest::shortPanesKeepTheirRowsTogether()
{
    InspectorPanes panes;
    panes.resize(520, 1600);
    panes.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panes));
    QList<GrammarNode *> nodes{structureNode("Container")};
    for (const char *element : {"Magic", "Version", "PayloadOffset", "Title", "Items", "Embedded image", "Check",
                                "Varint"})
        nodes << elementNode("Container", element);
    for (GrammarNode *node : nodes) {
        panes.setNode(node);
        QVERIFY(panes.currentPane() != nullptr);
        // A plain stacked widget asks for the size of its largest page. Here the size asked for
        // must be that of the pane shown, so it has to change with each node.
        QCOMPARE(panes.sizeHint(), panes.currentPane()->sizeHint());
        QCoreApplication::processEvents();
        const QStringList faults = vx::shots::describe(vx::shots::checkLayout(&panes));
        // A picture is taken only when something is wrong, and before the check that ends the
        // test, so that the faulty layout can be looked at afterwards.
        if (!faults.isEmpty())
            vx::test::screenshot(&panes, QStringLiteral("tall-") + panes.currentPane()->objectName());
        QVERIFY2(faults.isEmpty(), qPrintable(panes.currentPane()->objectName() + QLatin1Char('\n') +
                                             faults.join(QLatin1Char('\n'))));
    }
}

VX_CORE_TEST_MAIN(InspectorPanesTest)

#include "inspectorpanes_test.moc"
