// The inspector panes over the synthetic grammar with every element kind:
// the binder (a commit writes once, a did notice reads again, nothing
// echoes), the structure pane against the node's keys, the element panes'
// enabling keys, colours through the test's colour chooser, bad input, the
// stack that follows the selected node, names for screen readers, and a
// screenshot of every pane.

#include "guitest.h"
#include "grammarfixture.h"
#include "layoutcheck.h"

#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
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
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "wykstring.h"

using namespace vx::grammar;
using vx::Ref;
using vx::test::drainDeferredDeletes;

using vx::test::NoticeLog;

namespace {

void focusOut(QWidget *widget)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &event);
}

// Types `text` into a field as the user does: select all, type, Return.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The control shows the node's value of the key, as its kind of control
// shows a value.
void compareControl(QWidget *widget, const GrammarNode &node, const QString &key)
{
    const QVariant value = node.value(key);
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), value.toString());
    } else if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        QCOMPARE(box->isChecked(), value.toBool());
    } else if (auto *area = qobject_cast<QPlainTextEdit *>(widget)) {
        QCOMPARE(area->toPlainText(), value.toString());
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->property(NodeBinder::kColorProperty).value<QColor>(), value.value<QColor>());
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        if (combo->isEditable() || key == QLatin1String("parentName") || key == QLatin1String("buildingBlockName") ||
            key.contains(QLatin1String("ncoding"))) {
            QCOMPARE(combo->currentText(), value.toString());
        } else if (combo->itemData(0).isValid()) {
            // Every value the node reports is one of the choices (an
            // alignment never set anywhere showed an empty choice).
            QVERIFY2(combo->findData(value) >= 0, qPrintable(key + QLatin1String(": ") + value.toString()));
            QCOMPARE(combo->currentIndex(), combo->findData(value));
        } else if (value.toInt() < combo->count()) {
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

} // namespace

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
    HSTRUCTURE structureNamed(const char *name) const;
    HSTRUCTUREELEMENT elementNamed(const char *structure, const char *name) const;
    StructureNode *structureNode(const char *name) const;
    StructureElementNode *elementNode(const char *structure, const char *name) const;
    template <class T>
    T *control(QWidget *pane, const char *name) const
    {
        T *c = pane->findChild<T *>(QString::fromLatin1(name));
        if (c == nullptr)
            qWarning("no control %s", name);
        return c;
    }

    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    std::unique_ptr<vx::test::PromptsScope> m_prompts;
};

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
        detachGrammarWrappers(m_hGrammar);
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
        GrammarDestroy(m_hGrammar);
    }
    m_hGrammar = nullptr;
    drainDeferredDeletes();
    GrammarManagerDestroy(m_hManager);
    m_prompts.reset();
}

HSTRUCTURE InspectorPanesTest::structureNamed(const char *name) const
{
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QString::fromUtf8(name));
    HSTRUCTURE h = nullptr;
    BOOL found = FALSE;
    if (GrammarQueryNodeByName(m_hGrammar, hName.get(), &h, &found) != RC_SUCCESS || found == FALSE)
        return nullptr;
    return h;
}

HSTRUCTUREELEMENT InspectorPanesTest::elementNamed(const char *structure, const char *name) const
{
    HSTRUCTURE hStructure = structureNamed(structure);
    int count = 0;
    if (hStructure == nullptr || StructureQueryElementCount(hStructure, &count) != RC_SUCCESS)
        return nullptr;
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
    log.attach(node);
    int commits = 0;
    connect(pane.binder(), &NodeBinder::committed, this, [&commits] { ++commits; });

    auto *repeatMax = control<QLineEdit>(&pane, "repeatMax");
    QVERIFY(repeatMax != nullptr);
    QCOMPARE(repeatMax->text(), QStringLiteral("1"));
    typeInto(repeatMax, QStringLiteral("7"));
    // Leaving the field after Return finishes editing a second time.
    focusOut(repeatMax);

    QCOMPARE(node->repeatMax(), QStringLiteral("7"));
    QCOMPARE(log.lines, (QStringList{QStringLiteral("will:repeatMax"), QStringLiteral("did:repeatMax")}));
    QCOMPARE(commits, 1);
    QCOMPARE(repeatMax->text(), QStringLiteral("7"));
    QVERIFY(!repeatMax->isModified());

    // A check box and a pop-up write once per click or choice as well.
    // The structure inherits its debug flag; the box is disabled until
    // the flag is its own.
    log.lines.clear();
    auto *debug = control<QCheckBox>(&pane, "debug");
    auto *debugInherited = control<QCheckBox>(&pane, "debugInherited");
    if (debugInherited->isChecked()) {
        QVERIFY(!debug->isEnabled());
        debugInherited->click();
        QVERIFY(debug->isEnabled());
        log.lines.clear();
    }
    const bool wasDebug = node->value(QStringLiteral("debug")).toBool();
    debug->click();
    QCOMPARE(node->value(QStringLiteral("debug")).toBool(), !wasDebug);
    QCOMPARE(log.count(QStringLiteral("debug")), 1);
    QCOMPARE(debug->isChecked(), !wasDebug);

    log.lines.clear();
    auto *order = control<QComboBox>(&pane, "elementOrder");
    order->setCurrentIndex(1);
    QCOMPARE(node->elementOrder(), int(ORDER_TYPE_FIXED)); // choosing is not setting the index
    Q_EMIT order->activated(1);
    QCOMPARE(node->elementOrder(), int(ORDER_TYPE_VARIABLE));
    QCOMPARE(log.count(QStringLiteral("elementOrder")), 1);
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
    node->setValue(QStringLiteral("repeatMax"), QStringLiteral("Unlimited"));
    node->setValue(QStringLiteral("length"), QStringLiteral("RecordLength + 2"));
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QStringLiteral("Chunk"));
    QCOMPARE(StructureSetName(node->structureHandle(), hName.get()), RC_SUCCESS);
    node->setValue(QStringLiteral("debug"), true);

    QCOMPARE(control<QLineEdit>(&pane, "repeatMax")->text(), QStringLiteral("Unlimited"));
    QCOMPARE(control<QLineEdit>(&pane, "length")->text(), QStringLiteral("RecordLength + 2"));
    QCOMPARE(control<QLineEdit>(&pane, "name")->text(), QStringLiteral("Chunk"));
    QVERIFY(control<QCheckBox>(&pane, "debug")->isChecked());
    // Reading wrote nothing back: one notice per change, no commit.
    QCOMPARE(commits, 0);
    QCOMPARE(log.count(QStringLiteral("repeatMax")), 1);
    QCOMPARE(log.count(QStringLiteral("length")), 1);
    QCOMPARE(log.count(QStringLiteral("name")), 1);
    QCOMPARE(log.count(QStringLiteral("debug")), 1);
}

void InspectorPanesTest::unchangedFieldWritesNothing()
{
    StructureNode *node = structureNode("Record");
    StructurePane pane;
    pane.setNode(node);
    NoticeLog log;
    log.attach(node);
    auto *name = control<QLineEdit>(&pane, "name");
    QTest::keyClick(name, Qt::Key_Return);
    focusOut(name);
    auto *description = control<QPlainTextEdit>(&pane, "description");
    focusOut(description);
    QVERIFY(log.lines.isEmpty());

    // A description is written when its area is left after a change.
    description->moveCursor(QTextCursor::End);
    QTest::keyClicks(description, QStringLiteral("Tagged data."));
    QVERIFY(log.lines.isEmpty());
    focusOut(description);
    QCOMPARE(node->description(), QStringLiteral("Tagged data."));
    QCOMPARE(log.count(QStringLiteral("description")), 1);
}

void InspectorPanesTest::structurePaneShowsTheKeys_data()
{
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");

    for (const char *s : {"Container", "Item", "Text record", "Options"}) {
        for (const char *k : {"name", "length", "repeatMin", "repeatMax", "parentName", "buildingBlockName",
                              "defaultEncoding", "countElementIndex", "endianEntry", "signedEntry", "elementOrder",
                              "alignment", "debug", "debugInherited", "lengthInherited", "repeatMinInherited",
                              "repeatMaxInherited", "elementOrderInherited", "encodingInherited",
                              "alignmentInherited", "strokeColorInherited", "fillColorInherited", "strokeColor",
                              "fillColor", "description"})
            QTest::addRow("%s %s", s, k) << QString::fromLatin1(s) << QString::fromLatin1(k) << QString::fromLatin1(k);
    }
}

void InspectorPanesTest::structurePaneShowsTheKeys()
{
    QFETCH(QString, structure);
    QFETCH(QString, control);
    QFETCH(QString, key);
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
    compareControl(widget, *node, key);
}

void InspectorPanesTest::structurePaneWritesTheKeys_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");     // text typed, or the entry chosen
    QTest::addColumn<QVariant>("expected"); // the key's value afterwards

    QTest::newRow("name") << "name" << "name" << "Entry" << QVariant(QStringLiteral("Entry"));
    QTest::newRow("length") << "length" << "length" << "Tag * 4" << QVariant(QStringLiteral("Tag * 4"));
    QTest::newRow("repeat minimum") << "repeatMin" << "repeatMin" << "0" << QVariant(QStringLiteral("0"));
    QTest::newRow("repeat maximum") << "repeatMax" << "repeatMax" << "Unlimited" << QVariant(QStringLiteral("Unlimited"));
    QTest::newRow("byte order little") << "endianEntry" << "endianEntry" << "Little" << QVariant(1);
    QTest::newRow("byte order big") << "endianEntry" << "defaultEndian" << "Big" << QVariant(int(ENDIAN_BIG));
    QTest::newRow("signed") << "signedEntry" << "signedEntry" << "Signed" << QVariant(1);
    QTest::newRow("order variable") << "elementOrder" << "elementOrder" << "Variable" << QVariant(int(ORDER_TYPE_VARIABLE));
    QTest::newRow("alignment 8") << "alignment" << "alignment" << "8" << QVariant(quint64(8));
    QTest::newRow("encoding") << "defaultEncoding" << "defaultEncoding" << "UTF-16BE" << QVariant(QStringLiteral("UTF-16BE"));
    QTest::newRow("building block") << "buildingBlockName" << "buildingBlockName" << "Trailer" << QVariant(QStringLiteral("Trailer"));
}

void InspectorPanesTest::structurePaneWritesTheKeys()
{
    QFETCH(QString, control);
    QFETCH(QString, key);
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
        const int index = combo->findText(typed);
        QVERIFY2(index >= 0, qPrintable(combo->objectName() + QStringLiteral(" lacks ") + typed));
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
        QCOMPARE(combo->currentText(), typed);
    }
    QCOMPARE(node->value(key), expected);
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
    QVERIFY(combo->count() >= 2);
    QCOMPARE(combo->currentIndex(), 0);
    const int last = combo->count() - 1;
    Q_EMIT combo->activated(last);
    QCOMPARE(node->countElementIndex(), last);
    QCOMPARE(combo->currentIndex(), last);
    HSTRUCTUREELEMENT hCount = nullptr;
    QCOMPARE(StructureQueryRepeatCountElement(hEmbedded, &hCount), RC_SUCCESS);
    HSTRING hName = nullptr;
    QCOMPARE(StructureElementQueryName(hCount, &hName), RC_SUCCESS);
    QCOMPARE(vx::StringBridge::stringFromHandle(hName), combo->itemText(last));
    Q_EMIT combo->activated(0);
    QCOMPARE(node->countElementIndex(), 0);
}

void InspectorPanesTest::inheritedBoxesDisableTheirControls_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("control");
    QTest::newRow("length") << "lengthInherited" << "length";
    QTest::newRow("repeat minimum") << "repeatMinInherited" << "repeatMin";
    QTest::newRow("repeat maximum") << "repeatMaxInherited" << "repeatMax";
    QTest::newRow("order") << "elementOrderInherited" << "elementOrder";
    QTest::newRow("encoding") << "encodingInherited" << "defaultEncoding";
    QTest::newRow("alignment") << "alignmentInherited" << "alignment";
    QTest::newRow("stroke") << "strokeColorInherited" << "strokeColor";
    QTest::newRow("fill") << "fillColorInherited" << "fillColor";
    QTest::newRow("debug") << "debugInherited" << "debug";
}

void InspectorPanesTest::inheritedBoxesDisableTheirControls()
{
    QFETCH(QString, box);
    QFETCH(QString, control);
    // A derived structure can inherit every value from its base.
    StructureNode *node = structureNode("Text record");
    StructurePane pane;
    pane.setNode(node);
    auto *check = pane.findChild<QCheckBox *>(box);
    QWidget *widget = pane.findChild<QWidget *>(control);
    QVERIFY(check != nullptr && widget != nullptr);
    for (bool inherit : {true, false, true}) {
        if (check->isChecked() != inherit)
            check->click();
        QCOMPARE(node->value(box).toBool(), inherit);
        QCOMPARE(check->isChecked(), inherit);
        QCOMPARE(widget->isEnabled(), !inherit);
    }
}

void InspectorPanesTest::elementPanesEnabledByTheirKeys_data()
{
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("keyValue");
    QTest::addColumn<bool>("enabled");

    // The derived structure's Tag inherits from its base's Tag.
    for (const char *kind : {"length", "repeatMin", "repeatMax", "strokeColor", "fillColor"}) {
        const QString control = QString::fromLatin1(kind);
        for (bool inherited : {true, false})
            QTest::addRow("number %s inherited %d", kind, inherited)
                << "Text record" << "Tag" << control << control + QStringLiteral("Inherited") << inherited << !inherited;
    }
    QTest::newRow("unit follows the length") << "Text record" << "Tag" << "lengthUnit" << "lengthInherited" << true << false;
    QTest::newRow("unit follows the length 2") << "Text record" << "Tag" << "lengthUnit" << "lengthInherited" << false << true;
    for (const char *element : {"Magic", "Title", "Varint", "PayloadOffset", "Embedded image"}) {
        QTest::addRow("%s length", element) << "Container" << element << "length" << "lengthInherited" << false << true;
    }
    QTest::newRow("binary repeat maximum") << "Record" << "RecordData" << "repeatMax" << "repeatMaxInherited" << false << true;
}

void InspectorPanesTest::elementPanesEnabledByTheirKeys()
{
    QFETCH(QString, structure);
    QFETCH(QString, element);
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(bool, keyValue);
    QFETCH(bool, enabled);
    StructureElementNode *node = elementNode(structure.toUtf8().constData(), element.toUtf8().constData());
    QVERIFY(node != nullptr);
    InspectorPanes panes;
    panes.setNode(node);
    InspectorPane *pane = panes.currentPane();
    QVERIFY(pane != nullptr);
    QCOMPARE(pane, panes.elementPane(elementPaneForType(node->type())));
    // A flag with a box of its own is set as the user sets it; the other
    // enabling keys follow from what is set elsewhere.
    if (auto *box = pane->findChild<QCheckBox *>(key)) {
        if (box->isChecked() != keyValue)
            box->click();
        QCOMPARE(box->isChecked(), keyValue);
    } else {
        node->setValue(key, keyValue);
    }
    QCOMPARE(node->value(key).toBool(), keyValue);
    QWidget *widget = pane->findChild<QWidget *>(control);
    QVERIFY2(widget != nullptr, qPrintable(control));
    QCOMPARE(widget->isEnabled(), enabled);
}

void InspectorPanesTest::kindPanesShowTheKeys_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("key");
    const QList<QPair<const char *, QStringList>> rows = {
        {"Version", {"numberType", "numberTypeInherited", "length", "lengthUnit", "endian", "endianInherited",
                     "signedType", "signedTypeInherited", "displayType", "displayTypeInherited", "minValue",
                     "maxValue", "minValueInherited", "maxValueInherited", "mustMatch"}},
        {"Temperature", {"numberType", "length", "endian", "displayType", "minValue", "maxValue"}},
        {"Delta", {"signedType", "displayType", "minValue", "maxValue"}},
        {"Title", {"stringType", "length", "encoding", "encodingInherited", "delimiter"}},
        {"Line", {"stringType", "delimiter", "delimiterInherited"}},
        {"PayloadOffset", {"referencedStructure", "relativeToNodeIndex", "referencedSizeNodeIndex",
                           "additionalOffset", "additionalOffsetInherited", "displayType", "followNullReference",
                           "endian", "length"}},
        {"TrailerOffset", {"additionalOffset", "displayType", "followNullReference", "relativeToNodeIndex"}},
        {"Items", {"referencedStructure", "repeatMin", "repeatMax"}},
        {"Embedded image", {"referencedFileName", "referencedUTI", "referencedFileExtension"}},
        {"Check", {"scriptEngine", "script"}},
        {"Varint", {"scriptName", "length", "lengthUnit"}},
        {"Magic", {"length", "mustMatch", "strokeColor", "fillColor", "description"}},
    };
    for (const auto &row : rows) {
        for (const QString &key : row.second)
            QTest::addRow("%s %s", row.first, qPrintable(key)) << QString::fromUtf8(row.first) << key;
    }
}

void InspectorPanesTest::kindPanesShowTheKeys()
{
    QFETCH(QString, element);
    QFETCH(QString, key);
    StructureElementNode *node = elementNode("Container", element.toUtf8().constData());
    QVERIFY(node != nullptr);
    InspectorPanes panes;
    panes.setNode(node);
    QWidget *widget = panes.currentPane()->findChild<QWidget *>(key);
    QVERIFY2(widget != nullptr, qPrintable(key));
    // The kind's key answers (an unknown key would read as nothing).
    QVERIFY2(node->value(key).isValid(), qPrintable(key));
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
    QVERIFY(!length->isEnabled() && !delimiter->isEnabled());
    Q_EMIT type->activated(type->findData(4));
    QCOMPARE(note->value(QStringLiteral("stringType")).toInt(), 4);
    QVERIFY(delimiter->isEnabled());
    QVERIFY(!length->isEnabled());
    typeInto(delimiter, QStringLiteral("0D0A"));
    QCOMPARE(note->value(QStringLiteral("delimiter")).toString(), QStringLiteral("0D0A"));
    // Hex digits that give no byte keep the delimiter.
    typeInto(delimiter, QStringLiteral("zz"));
    QCOMPARE(note->value(QStringLiteral("delimiter")).toString(), QStringLiteral("0D0A"));
    QCOMPARE(delimiter->text(), QStringLiteral("0D0A"));
    Q_EMIT type->activated(type->findData(1));
    QVERIFY(length->isEnabled());
    QVERIFY(!delimiter->isEnabled());

    // An integer becomes a float: the lengths offered change, the display
    // type closes.
    StructureElementNode *version = elementNode("Container", "Version");
    panes.setNode(version);
    pane = panes.currentPane();
    auto *numberType = control<QComboBox>(pane, "numberType");
    auto *lengths = control<QComboBox>(pane, "length");
    auto *display = control<QComboBox>(pane, "displayType");
    QVERIFY(display->isEnabled());
    QCOMPARE(lengths->count(), 5);
    Q_EMIT numberType->activated(numberType->findData(2));
    QCOMPARE(version->value(QStringLiteral("numberType")).toInt(), 2);
    QVERIFY(!display->isEnabled());
    QCOMPARE(lengths->count(), 2);
    compareControl(lengths, *version, QStringLiteral("length"));

    // An offset's relative-to element by its entry.
    StructureElementNode *offset = elementNode("Container", "PayloadOffset");
    panes.setNode(offset);
    auto *relative = control<QComboBox>(panes.currentPane(), "relativeToNodeIndex");
    QCOMPARE(relative->itemText(0), QStringLiteral("File Start"));
    Q_EMIT relative->activated(0);
    QCOMPARE(offset->value(QStringLiteral("relativeToNodeIndex")).toInt(), 0);
    QCOMPARE(relative->currentIndex(), 0);
}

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
    QVERIFY(QTest::qWaitForWindowExposed(&panes));
    auto *pane = qobject_cast<ElementPane *>(panes.currentPane());
    QVERIFY(pane != nullptr);
    auto *view = control<QTableView>(pane, table.toUtf8().constData());
    QCOMPARE(view, pane->fixedValuesTable());
    QAbstractItemModel *model = view->model();
    const int before = node->countOfFixedValues();
    QCOMPARE(model->rowCount(), before);
    if (before > 0)
        QCOMPARE(model->index(0, 0).data().toString(), node->objectInFixedValuesAtIndex(0)->name());
    NoticeLog log;
    log.attach(node);

    control<QPushButton>(pane, "addFixedValue")->click();
    QCOMPARE(node->countOfFixedValues(), before + 1);
    QCOMPARE(model->rowCount(), before + 1);
    QCOMPARE(log.count(QStringLiteral("fixedValues")), 1);
    FixedValue *added = node->objectInFixedValuesAtIndex(before);
    QCOMPARE(added->type(), valueType);
    // The new row is selected with its name open for typing.
    QCOMPARE(view->currentIndex(), model->index(before, 0));
    QVERIFY(view->selectionModel()->isRowSelected(before, QModelIndex()));
    QVERIFY(view->indexWidget(model->index(before, 0)) != nullptr);

    // The name and the value are edited in place.
    QVERIFY(model->setData(model->index(before, 0), QStringLiteral("added")));
    QCOMPARE(added->name(), QStringLiteral("added"));
    if (valueType == VALUE_TYPE_UNSIGNED) {
        QVERIFY(model->setData(model->index(before, 1), QStringLiteral("3")));
        QCOMPARE(model->index(before, 1).data().toString(), QStringLiteral("3"));
    }

    view->selectRow(before);
    auto *remove = control<QPushButton>(pane, "removeFixedValue");
    QVERIFY(remove->isEnabled());
    remove->click();
    QCOMPARE(node->countOfFixedValues(), before);
    QCOMPARE(model->rowCount(), before);
    vx::test::screenshot(&panes, QStringLiteral("fixed-values-") + element);
}

void InspectorPanesTest::referencedGrammarChosenInTheGrammarFolder()
{
    StructureElementNode *element = elementNode("Container", "Embedded image");
    QVERIFY(element);
    NoticeLog log;
    log.attach(element);
    const QString before = element->value(QStringLiteral("referencedFileName")).toString();
    InspectorPanes panes;
    panes.setNode(element);
    auto *pane = qobject_cast<GrammarRefPane *>(panes.currentPane());
    QVERIFY(pane);
    auto *field = control<QLineEdit>(pane, "referencedFileName");
    QPushButton *choose = control<QPushButton>(pane, "chooseReferencedGrammar");
    QVERIFY(!choose->accessibleName().isEmpty());
    QStringList commits;
    connect(pane->binder(), &NodeBinder::committed, this, [&commits](const QString &key) { commits << key; });

    // The program tells the pane where the installed grammars are.
    const QString folder = QDir::tempPath() + QStringLiteral("/installed grammars");
    GrammarRefPane::setGrammarFolder([folder] { return folder; });
    // Cancelled: nothing is written.
    choose->click();
    QCOMPARE((*m_prompts)->openQuestions.size(), 1);
    const vx::FileDialogOptions asked = (*m_prompts)->openQuestions.first();
    QCOMPARE(asked.directory, folder);
    QCOMPARE(asked.suggestedName, QStringLiteral("png.grammar"));
    QVERIFY(!asked.multiple);
    QCOMPARE(element->value(QStringLiteral("referencedFileName")).toString(), before);
    QVERIFY(log.lines.isEmpty());
    QVERIFY(commits.isEmpty());

    const QString chosen = folder + QStringLiteral("/picture.grammar");
    (*m_prompts)->openAnswers << QList<QUrl>{QUrl::fromLocalFile(chosen)};
    choose->click();
    QCOMPARE(element->value(QStringLiteral("referencedFileName")).toString(), chosen);
    QCOMPARE(field->text(), chosen);
    QCOMPARE(commits, QStringList{"referencedFileName"}); // written once

    // Without a folder set the dialog opens where it last was.
    GrammarRefPane::setGrammarFolder({});
    choose->click();
    QCOMPARE((*m_prompts)->openQuestions.last().directory, QString());
    QCOMPARE(element->value(QStringLiteral("referencedFileName")).toString(), chosen);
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
    QCOMPARE(fill->property(NodeBinder::kColorProperty).value<QColor>(), QColor(0xFF, 0xE0, 0xE0));

    // Cancelled: nothing is written.
    fill->click();
    QCOMPARE((*m_prompts)->colorQuestions, (QList<QColor>{QColor(0xFF, 0xE0, 0xE0)}));
    QCOMPARE(element->fillColor(), QColor(0xFF, 0xE0, 0xE0));
    QVERIFY(log.lines.isEmpty());

    (*m_prompts)->colorAnswers << QColor(0x11, 0x22, 0x33);
    fill->click();
    QCOMPARE(element->fillColor(), QColor(0x11, 0x22, 0x33));
    QCOMPARE(fill->property(NodeBinder::kColorProperty).value<QColor>(), QColor(0x11, 0x22, 0x33));
    QCOMPARE(log.count(QStringLiteral("fillColor")), 1);

    panes.setNode(structure);
    auto *stroke = control<QPushButton>(panes.currentPane(), "strokeColor");
    (*m_prompts)->colorAnswers << QColor(0x44, 0x55, 0x66);
    stroke->click();
    QCOMPARE(structure->strokeColor(), QColor(0x44, 0x55, 0x66));
    QCOMPARE(stroke->property(NodeBinder::kColorProperty).value<QColor>(), QColor(0x44, 0x55, 0x66));
}

void InspectorPanesTest::badInputBeepsOrAlertsAndKeepsTheValue_data()
{
    QTest::addColumn<QString>("element");  // empty: the structure Record
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("alerts");

    QTest::newRow("structure name with a tab") << "" << "name" << "Re\tcord" << 1 << 0;
    QTest::newRow("structure name empty") << "" << "name" << "" << 1 << 0;
    QTest::newRow("structure name taken") << "" << "name" << "Trailer" << 0 << 1;
    QTest::newRow("element name with a newline") << "Magic" << "name" << "Ma\ngic" << 1 << 0;
    QTest::newRow("element name of a sibling") << "Magic" << "name" << "Version" << 1 << 0;
    QTest::newRow("element length that does not parse") << "Magic" << "length" << "4 +" << 0 << 0;
    QTest::newRow("element length that does not evaluate") << "Magic" << "length" << "1/0" << 0 << 1;
}

void InspectorPanesTest::badInputBeepsOrAlertsAndKeepsTheValue()
{
    QFETCH(QString, element);
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(int, beeps);
    QFETCH(int, alerts);
    GrammarNode *node = element.isEmpty() ? static_cast<GrammarNode *>(structureNode("Record"))
                                          : elementNode("Container", element.toUtf8().constData());
    QVERIFY(node != nullptr);
    InspectorPanes panes;
    panes.setNode(node);
    auto *edit = this->control<QLineEdit>(panes.currentPane(), control.toUtf8().constData());
    const QString before = node->value(control).toString();
    QCOMPARE(edit->text(), before);
    edit->selectAll();
    // keyClicks cannot type control characters: they are pasted in.
    edit->insert(typed);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(node->value(control).toString(), before);
    QCOMPARE(edit->text(), before);
    QCOMPARE((*m_prompts)->beeps, beeps);
    QCOMPARE((*m_prompts)->alerts.size(), alerts);
}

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
    QCOMPARE(elementPane->node(), nullptr);
    QCOMPARE(control<QLineEdit>(panes.currentPane(), "name")->text(), QStringLiteral("Container"));
    panes.setNode(nullptr);
    QCOMPARE(panes.currentPane(), nullptr);
    QCOMPARE(panes.structurePane()->node(), nullptr);

    // The function for a window that makes one pane per node.
    std::unique_ptr<InspectorPane> single(makeInspectorPane(node));
    QVERIFY(single != nullptr);
    QCOMPARE(single->objectName(), pane);
    QCOMPARE(single->node(), node);
}

void InspectorPanesTest::multiLineFieldsLeaveWithCtrlTab_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("tabIsText");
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
    QVERIFY(QTest::qWaitForWindowActive(&panes));
    auto *edit = control<QPlainTextEdit>(panes.currentPane(), field.toUtf8().constData());
    QVERIFY(edit != nullptr);
    const QString before = edit->toPlainText();

    // Ctrl+Tab and Ctrl+Shift+Tab move on from the field, whatever Tab
    // does in it, and type nothing.
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Tab, Qt::KeyboardModifiers(Qt::ControlModifier)},
                                         std::pair{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}}) {
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClick(edit, key, modifiers);
        QVERIFY2(!edit->hasFocus(), qPrintable(QStringLiteral("key %1 kept the focus").arg(int(key))));
        QVERIFY(panes.isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(edit->toPlainText(), before);
    }

    // Tab itself: text in a script, the next control after a description.
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_Tab);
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
    QVERIFY(view->model()->rowCount() > 0);
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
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
    drainDeferredDeletes();
    QCOMPARE(pane->node(), nullptr);
    QVERIFY(!name->isEnabled() || name->text().isEmpty());
    // Typing into the emptied pane reaches nothing.
    typeInto(name, QStringLiteral("Ghost"));
    QCOMPARE(elementNamed("Record", "Ghost"), nullptr);
}

void InspectorPanesTest::everyControlIsNamed()
{
    InspectorPanes panes;
    panes.setNode(structureNode("Container"));
    QCOMPARE(vx::test::missingAccessibleNames(&panes).join(QLatin1Char(',')), QString());
    const QList<QWidget *> widgets = panes.findChildren<QWidget *>();
    for (QWidget *w : widgets) {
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
        if (element == nullptr)
            panes.setNode(structureNode("Container"));
        else
            panes.setNode(elementNode("Container", element));
        QVERIFY(panes.currentPane() != nullptr);
        QCOMPARE(panes.currentPane()->objectName(), QString::fromLatin1(pane));
        QCoreApplication::processEvents();
        const QString state = element == nullptr ? QStringLiteral("structure") : QString::fromLatin1(pane);
        const QImage image = vx::test::screenshot(&panes, state);
        QCOMPARE(image.deviceIndependentSize().toSize(), panes.size());
        auto *name = control<QLineEdit>(panes.currentPane(), "name");
        QVERIFY(name != nullptr);
        QCOMPARE(name->text(), element == nullptr ? QStringLiteral("Container") : QString::fromLatin1(element));
        QVERIFY2(name->isVisible(), pane);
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
        QCOMPARE(panes.sizeHint(), panes.currentPane()->sizeHint());
        QCoreApplication::processEvents();
        const QStringList faults = vx::shots::describe(vx::shots::checkLayout(&panes));
        if (!faults.isEmpty())
            vx::test::screenshot(&panes, QStringLiteral("tall-") + panes.currentPane()->objectName());
        QVERIFY2(faults.isEmpty(), qPrintable(panes.currentPane()->objectName() + QLatin1Char('\n') +
                                             faults.join(QLatin1Char('\n'))));
    }
}

VX_CORE_TEST_MAIN(InspectorPanesTest)

#include "inspectorpanes_test.moc"
