// The mask sheet over the synthetic grammar's number element Flags, whose
// masks are Compressed (0x80, fixed values no and yes), Level (0x70) and
// Reserved (0xF): typing keeps hex and binary in step, fixed values are
// edited in place and coloured by the mask, apply adds the default fixed
// value when none was entered, discard changes nothing, and bad input beeps.

#include "guitest.h"
#include "grammarfixture.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "grammar/elementkindnodes.h"
#include "grammar/inspectorpanes.h"
#include "grammar/maskpanel.h"
#include "grammar/maskvalues.h"
#include "grammar/structurenode.h"
#include "grammar/valuemodels.h"
#include "text/stringbridge.h"
#include "ownership.h"
#include "elementnumber.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "mask.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "value.h"
#include "wykstring.h"

using namespace vx::grammar;
using vx::Ref;
using vx::test::drainDeferredDeletes;

namespace {

// A null handle gives a null QString, so an unset name prints as nothing. The handle is only read
// here and not released, so callers pass handles they merely borrowed from a query.
QString text(HSTRING h)
{
    return h != nullptr ? vx::StringBridge::stringFromHandle(h) : QString();
}

// Every mask of the element with its value and fixed values, as text.
QStringList masksOf(HSTRUCTUREELEMENT hElement)
{
    // Each line is the mask's name and value, then its fixed values, all in hex without prefix or
    // padding, such as "Compressed=80: no=0 yes=80". Tests compare these lists whole, so a change
    // of order, name or number in any mask shows up.
    QStringList lines;
    int count = 0;
    // A failed query yields a marker line instead of an empty list, so it cannot pass for an
    // element that has no masks.
    if (StructureElementNumberQueryMaskCount(hElement, &count) != RC_SUCCESS)
        return {QStringLiteral("no masks")};
    for (int m = 0; m < count; ++m) {
        HMASK hMask = nullptr;
        HSTRING hName = nullptr;
        UINT64 value = 0;
        int values = 0;
        StructureElementNumberQueryMaskByIndex(hElement, m, &hMask);
        MaskQueryName(hMask, &hName);
        MaskQueryValue(hMask, &value);
        MaskQueryFixedValueCount(hMask, &values);
        QString line = QStringLiteral("%1=%2:").arg(text(hName)).arg(value, 0, 16);
        for (int i = 0; i < values; ++i) {
            HVALUE hValue = nullptr;
            HSTRING hValueName = nullptr;
            UINT64 number = 0;
            MaskQueryFixedValueByIndex(hMask, i, &hValue);
            ValueQueryName(hValue, &hValueName);
            ValueQueryNumberUnsigned(hValue, &number);
            line += QStringLiteral(" %1=%2").arg(text(hValueName)).arg(number, 0, 16);
        }
        lines << line;
    }
    return lines;
}

void typeInto(QLineEdit *edit, const QString &typed)
{
    // The selection makes the typed text replace the old one. An empty string sends no key at all
    // and leaves the old text selected, so a caller who wants the field emptied must also press
    // Delete.
    edit->selectAll();
    QTest::keyClicks(edit, typed);
}

} // namespace

// Applying a sheet changes the grammar itself, so init() reads the fixture again for each test and
// cleanup() takes it down. The tests drive the sheet through its named child widgets and then look
// at two places: the panel's working copy, and the element's masks as masksOf() prints them from
// the core.
class MaskPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void opensOnACopyWithTheValueInHexAndBinary();
    void typingKeepsHexAndBinaryInStep_data();
    void typingKeepsHexAndBinaryInStep();
    void discardChangesNothing_data();
    void discardChangesNothing();
    void applyAddsTheDefaultFixedValue();
    void applyChangesTheMaskInPlace();
    void fixedValuesEditedInPlaceAndColouredByTheMask();
    void tabLeavesTheFixedValues();
    void allSixtyFourBits();
    void badInputBeepsAndKeepsTheMask_data();
    void badInputBeepsAndKeepsTheMask();
    void buttonsSayWhatTheyDo();
    void numberPaneOpensTheSheet();
    void screenshotsAndNames();

private:
    HSTRUCTUREELEMENT flags() const;
    StructureElementNumberNode *flagsNode() const;
    BitMask *mask(int index) const;

    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    // Records the sheets opened and the beeps made. It is created first and released last, so it
    // covers everything that happens in a test, and a new one for each test keeps the counts from
    // carrying over.
    std::unique_ptr<vx::test::PromptsScope> m_prompts;
    std::unique_ptr<QWidget> m_window;
};

void MaskPanelTest::init()
{
    // This has to stand before any panel exists, since the tests count beeps and sheets from the
    // first one on.
    m_prompts = std::make_unique<vx::test::PromptsScope>();
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
    m_hGrammar = vx::test::readFixtureGrammar(m_hManager, "grammars/synthetic/all-kinds.grammar");
    QVERIFY(m_hGrammar != nullptr);
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("window"));
    m_window->resize(600, 500);
}

void MaskPanelTest::cleanup()
{
    // The order matters: the window goes first, then the wrappers are detached while the grammar
    // still exists, then the grammar is unregistered and destroyed, and the manager goes last.
    // Deferred deletes are drained in between, so that no wrapper waits for the event loop after
    // its grammar or manager has gone.
    m_window.reset();
    drainDeferredDeletes();
    // The handle is null when init() could not read the fixture, and then only the manager is left
    // to destroy.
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

HSTRUCTUREELEMENT MaskPanelTest::flags() const
{
    Ref<HSTRING> hName = vx::StringBridge::stringHandle(QStringLiteral("Container"));
    HSTRUCTURE hStructure = nullptr;
    BOOL found = FALSE;
    // A missing node is told through found and not only through the return code, so both are
    // checked before the structure is used.
    if (GrammarQueryNodeByName(m_hGrammar, hName.get(), &hStructure, &found) != RC_SUCCESS || !found)
        return nullptr;
    int count = 0;
    StructureQueryElementCount(hStructure, &count);
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        HSTRING hElementName = nullptr;
        // The element is looked up by name, so its position inside Container does not matter. The
        // chain stops at the first failure, so a name is read only from an element that was really
        // delivered.
        if (StructureQueryElementByIndex(hStructure, i, &hElement) == RC_SUCCESS &&
            StructureElementQueryName(hElement, &hElementName) == RC_SUCCESS && text(hElementName) == QLatin1String("Flags"))
            return hElement;
    }
    return nullptr;
}

StructureElementNumberNode *MaskPanelTest::flagsNode() const
{
    // The cast gives null when the element is of another kind than number, so a changed fixture
    // shows up as a null node.
    return qobject_cast<StructureElementNumberNode *>(StructureElementNode::forHandle(flags()));
}

BitMask *MaskPanelTest::mask(int index) const
{
    // The wrapper is fetched anew on each call. After an apply it is therefore the mask that now
    // stands in the element, not one fetched earlier. The element must exist, as the node is used
    // unchecked; index 0 is Compressed, 1 Level and 2 Reserved.
    return flagsNode()->objectInMasksAtIndex(index);
}

void MaskPanelTest::opensOnACopyWithTheValueInHexAndBinary()
{
    MaskPanel panel;
    BitMask *level = mask(1);
    // The last argument is the add mode; false means that an existing mask is being changed.
    panel.showSheet(m_window.get(), flagsNode(), level, false);
    QCOMPARE((*m_prompts)->sheets, (QList<QDialog *>{&panel}));
    QVERIFY(panel.isVisible());
    QVERIFY(panel.tempBitMask() != nullptr);
    QVERIFY(panel.tempBitMask() != level);
    // The wrappers differing is not enough: the core masks behind them must differ too, or edits
    // in the sheet would reach the element before apply.
    QVERIFY(panel.tempBitMask()->maskHandle() != level->maskHandle());
    QCOMPARE(panel.findChild<QLineEdit *>(QStringLiteral("nameTextField"))->text(), QStringLiteral("Level"));
    QCOMPARE(panel.hexString(), QStringLiteral("70"));
    QCOMPARE(panel.findChild<QLineEdit *>(QStringLiteral("hexString"))->text(), QStringLiteral("70"));
    // The binary text is filled up to whole bytes when it is derived from the value: 0x70 needs
    // only seven digits but shows as eight.
    QCOMPARE(panel.binaryString(), QStringLiteral("01110000"));
    QCOMPARE(panel.findChild<QLineEdit *>(QStringLiteral("binaryString"))->text(), QStringLiteral("01110000"));
    // Filling the fields on opening changes them as typing does, so the panel must be back at Idle
    // before the user's first key.
    QCOMPARE(panel.changing(), int(MaskPanel::Idle));
    panel.performClose();
}

void MaskPanelTest::typingKeepsHexAndBinaryInStep_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("binary");
    QTest::addColumn<quint64>("value");
    // The field typed into keeps its text as typed, while the other one is filled up to whole
    // bytes: 101 is 5 and gives "05", yet the binary stays "101".
    QTest::newRow("binary 101") << "binaryString" << "101" << "05" << "101" << quint64(5);
    QTest::newRow("hex F0") << "hexString" << "F0" << "F0" << "11110000" << quint64(0xF0);
    QTest::newRow("hex lower case") << "hexString" << "a5" << "a5" << "10100101" << quint64(0xA5);
    // Nine bits need a second byte: 1 0000 0001 is 0x101, which is written with four hex digits as
    // "0101".
    QTest::newRow("binary nine bits") << "binaryString" << "100000001" << "0101" << "100000001" << quint64(0x101);
    // An emptied field empties the other one as well, instead of showing "00", and the mask's
    // value becomes 0.
    QTest::newRow("hex emptied") << "hexString" << "" << "" << "" << quint64(0);
}

void MaskPanelTest::typingKeepsHexAndBinaryInStep()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, hex);
    QFETCH(QString, binary);
    QFETCH(quint64, value);
    MaskPanel panel;
    panel.showSheet(m_window.get(), flagsNode(), mask(1), false);
    auto *edit = panel.findChild<QLineEdit *>(field);
    typeInto(edit, typed);
    if (typed.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    // The panel's own strings and the texts shown in the fields are checked separately, since
    // either could lag behind the other.
    QCOMPARE(panel.hexString(), hex);
    QCOMPARE(panel.binaryString(), binary);
    QCOMPARE(panel.findChild<QLineEdit *>(QStringLiteral("hexString"))->text(), hex);
    QCOMPARE(panel.findChild<QLineEdit *>(QStringLiteral("binaryString"))->text(), binary);
    QCOMPARE(panel.tempBitMask()->maskValue(), value);
    QCOMPARE(panel.changing(), int(MaskPanel::Idle));
    // Only the copy changed.
    QCOMPARE(mask(1)->maskValue(), quint64(0x70));
    QCOMPARE((*m_prompts)->beeps, 0);
    panel.performClose();
}

void MaskPanelTest::discardChangesNothing_data()
{
    QTest::addColumn<bool>("addMode");
    QTest::addColumn<int>("how"); // 0 Cancel button, 1 Escape, 2 the panel goes
    for (bool add : {false, true}) {
        QTest::addRow("%s cancel", add ? "add" : "change") << add << 0;
        QTest::addRow("%s escape", add ? "add" : "change") << add << 1;
        QTest::addRow("%s deleted", add ? "add" : "change") << add << 2;
    }
}

void MaskPanelTest::discardChangesNothing()
{
    QFETCH(bool, addMode);
    QFETCH(int, how);
    const QStringList before = masksOf(flags());
    // The count makes sure the masks were really read. Without it a failing query would give the
    // same marker line before and after, and the final comparison would pass without having tested
    // anything.
    QCOMPARE(before.size(), 3);
    // The panel lives on the heap so that the third way can delete it while its sheet is still
    // open.
    auto *panel = new MaskPanel;
    // In add mode the new mask is bound to the element but not yet among its masks. The test never
    // deletes it; from showSheet() on it is the panel's to let go.
    BitMask *edited = addMode ? new BitMask(flags()) : mask(0);
    panel->showSheet(m_window.get(), flagsNode(), edited, addMode);
    auto *name = panel->findChild<QLineEdit *>(QStringLiteral("nameTextField"));
    // (Return would press the default button, OK.)
    typeInto(name, QStringLiteral("Changed"));
    typeInto(panel->findChild<QLineEdit *>(QStringLiteral("hexString")), QStringLiteral("3"));
    panel->addFixedValue();
    // In change mode Compressed has two values and the added one makes three, so its first, "no",
    // is removed. In add mode the added value is the only one and stays. Both an addition and a
    // removal are thus pending when the sheet goes.
    if (auto *removed = panel->findChild<QTableView *>(QStringLiteral("fixedValuesTableView")); removed->model()->rowCount() > 1) {
        removed->selectRow(0);
        panel->removeFixedValue();
    }
    int finished = 0;
    // The value stays 0 while the signal has not come, is 1 for a rejected dialog and 2 for any
    // other result. Comparing with 1 therefore fails both on a missing signal and on an accepted
    // sheet.
    connect(panel, &QDialog::finished, this, [&finished](int code) { finished = code == QDialog::Rejected ? 1 : 2; });
    switch (how) {
    case 0:
        panel->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        QCOMPARE(finished, 1);
        break;
    case 1:
        QTest::keyClick(panel, Qt::Key_Escape);
        QCOMPARE(finished, 1);
        break;
    default:
        break;
    }
    // Cancel and Escape must already have let go of the working copy. In the third way the sheet
    // is still open here, so the copy may exist until the panel is deleted.
    QVERIFY(panel->tempBitMask() == nullptr || how == 2);
    delete panel;
    // Objects the panel left for deferred deletion go now, so the comparison below also catches a
    // change made by their destruction.
    drainDeferredDeletes();
    QCOMPARE(masksOf(flags()), before);
    QCOMPARE((*m_prompts)->beeps, 0);
}

void MaskPanelTest::applyAddsTheDefaultFixedValue()
{
    const QStringList before = masksOf(flags());
    MaskPanel panel;
    int applied = 0;
    connect(&panel, &MaskPanel::applied, this, [&applied] { ++applied; });
    panel.showSheet(m_window.get(), flagsNode(), new BitMask(flags()), true);
    QCOMPARE(panel.findChild<QLineEdit *>(QStringLiteral("nameTextField"))->text(), QStringLiteral("<unnamed>"));
    typeInto(panel.findChild<QLineEdit *>(QStringLiteral("nameTextField")), QStringLiteral("Top"));
    typeInto(panel.findChild<QLineEdit *>(QStringLiteral("binaryString")), QStringLiteral("11000000"));
    // The panel writes derived hex in capitals, while masksOf() prints lower case, hence "C0" here
    // and "c0" below.
    QCOMPARE(panel.hexString(), QStringLiteral("C0"));
    panel.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    QCOMPARE(applied, 1);
    QVERIFY(!panel.isVisible());
    // The new mask is appended after the others. No fixed value was entered, so it gets one with
    // the mask's own name and value.
    QCOMPARE(masksOf(flags()), before + QStringList{QStringLiteral("Top=c0: Top=c0")});
    // The same comparison is made again after the deferred deletes: a wrapper that goes late must
    // not take the applied mask or its value with it.
    drainDeferredDeletes();
    QCOMPARE(masksOf(flags()), before + QStringList{QStringLiteral("Top=c0: Top=c0")});
}

void MaskPanelTest::applyChangesTheMaskInPlace()
{
    // A mask that already has fixed values gets no default one.
    MaskPanel panel;
    panel.showSheet(m_window.get(), flagsNode(), mask(0), false);
    typeInto(panel.findChild<QLineEdit *>(QStringLiteral("hexString")), QStringLiteral("C0"));
    // closeSheet() applies the edit, just as the OK button does.
    panel.closeSheet();
    const QStringList after = masksOf(flags());
    // The mask keeps its place and its fixed values. Only the mask's number changes, and "yes"
    // stays 0x80.
    QCOMPARE(after.value(0), QStringLiteral("Compressed=c0: no=0 yes=80"));
    QCOMPARE(after.size(), 3);
    // The element's mask is now the edited copy; the old wrapper let go.
    drainDeferredDeletes();
    QCOMPARE(mask(0)->maskValue(), quint64(0xC0));
}

void MaskPanelTest::fixedValuesEditedInPlaceAndColouredByTheMask()
{
    MaskPanel panel;
    panel.showSheet(m_window.get(), flagsNode(), mask(0), false);
    // The cells below are edited with key events in real editors, so the sheet has to be on the
    // screen first.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto *table = panel.findChild<QTableView *>(QStringLiteral("fixedValuesTableView"));
    QAbstractItemModel *model = table->model();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("yes"));
    // 0x80 lies wholly within the mask 0x80, so the value starts out black.
    QCOMPARE(model->index(1, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));

    // The value typed into its cell (the element shows binary, so the text
    // is read as binary digits).
    const QModelIndex cell = model->index(1, 1);
    // indexWidget() can find a persistent editor, which gives the test the line edit to type into.
    // It does not close by itself after Return, so it is closed by hand further down, once the red
    // colour shows that its text was taken over.
    table->openPersistentEditor(cell);
    auto *editor = qobject_cast<QLineEdit *>(table->indexWidget(cell));
    QVERIFY(editor != nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("1000000"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The cell's editor hands its text over once the event loop runs.
    QTRY_VERIFY(model->index(1, 1).data(Qt::ForegroundRole).value<QColor>() == QColor(Qt::red));
    table->closePersistentEditor(cell);
    // Return in a cell ends the cell's edit only. It must not go on to the default button, which
    // would apply and close the sheet.
    QVERIFY(panel.isVisible());
    UINT64 typed = 0;
    QCOMPARE(ValueQueryNumberUnsigned(panel.tempBitMask()->objectInFixedValuesAtIndex(1)->valueHandle(), &typed), RC_SUCCESS);
    QCOMPARE(typed, UINT64(64));
    // 0x40 has a bit outside the mask 0x80: red.
    QCOMPARE(model->index(1, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    // Widening the mask makes it fit again.
    typeInto(panel.findChild<QLineEdit *>(QStringLiteral("hexString")), QStringLiteral("C0"));
    QCOMPARE(model->index(1, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));

    // A new value: selected, its name open for typing.
    panel.addFixedValue();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(table->currentIndex(), model->index(2, 0));
    // The editor opened by addFixedValue() is looked up by its cell first. If that finds nothing,
    // the first visible line edit inside the table is taken.
    QLineEdit *nameEditor = qobject_cast<QLineEdit *>(table->indexWidget(model->index(2, 0)));
    for (QLineEdit *e : table->viewport()->findChildren<QLineEdit *>()) {
        if (nameEditor == nullptr && e->isVisible())
            nameEditor = e;
    }
    QVERIFY(nameEditor != nullptr && nameEditor->isVisible());
    nameEditor->selectAll();
    QTest::keyClicks(nameEditor, QStringLiteral("both"));
    QTest::keyClick(nameEditor, Qt::Key_Return);
    QTRY_COMPARE(model->index(2, 0).data().toString(), QStringLiteral("both"));
    QVERIFY(panel.isVisible());

    // Nothing reached the element until apply.
    QCOMPARE(masksOf(flags()).value(0), QStringLiteral("Compressed=80: no=0 yes=80"));
    panel.closeSheet();
    // All pending edits arrive together: the wider mask, the value typed as binary 1000000 (0x40),
    // and the added one, which has its new name and still the number 0.
    QCOMPARE(masksOf(flags()).value(0), QStringLiteral("Compressed=c0: no=0 yes=40 both=0"));
}

void MaskPanelTest::tabLeavesTheFixedValues()
{
    // Tab goes from the mask's values to their buttons; the arrow keys walk
    // the cells.
    MaskPanel panel;
    panel.showSheet(m_window.get(), flagsNode(), mask(0), false);
    panel.show();
    panel.activateWindow();
    // Keyboard focus is given only within an active window, so being exposed is not enough for
    // this test.
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    auto *table = panel.findChild<QTableView *>(QStringLiteral("fixedValuesTableView"));
    QCOMPARE(table->model()->rowCount(), 2);
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    table->setCurrentIndex(table->model()->index(0, 0));
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentIndex().row(), 1);
    QTest::keyClick(table, Qt::Key_Tab);
    QVERIFY(!table->hasFocus());
    // The focus has to stay inside the sheet. Leaving the table for another window would also
    // satisfy the check before this one.
    QVERIFY(panel.isAncestorOf(QApplication::focusWidget()));
}

void MaskPanelTest::allSixtyFourBits()
{
    MaskPanel panel;
    panel.showSheet(m_window.get(), flagsNode(), mask(2), false);
    auto *hex = panel.findChild<QLineEdit *>(QStringLiteral("hexString"));
    auto *binary = panel.findChild<QLineEdit *>(QStringLiteral("binaryString"));
    // Sixteen hex digits are exactly 64 bits, the widest value a mask can hold. A conversion
    // through a signed 64-bit number would not get it across.
    typeInto(hex, QStringLiteral("FFFFFFFFFFFFFFFF"));
    QCOMPARE(panel.binaryString(), QString(64, QLatin1Char('1')));
    QCOMPARE(panel.tempBitMask()->maskValue(), ~quint64(0));
    QCOMPARE((*m_prompts)->beeps, 0);
    // A seventeenth digit and a sixty-fifth bit are refused with a beep.
    hex->end(false);
    QTest::keyClick(hex, Qt::Key_F);
    QCOMPARE((*m_prompts)->beeps, 1);
    QCOMPARE(hex->text(), QStringLiteral("FFFFFFFFFFFFFFFF"));
    binary->end(false);
    QTest::keyClick(binary, Qt::Key_1);
    QCOMPARE((*m_prompts)->beeps, 2);
    QCOMPARE(panel.binaryString(), QString(64, QLatin1Char('1')));
    panel.closeSheet();
    // Reserved had no fixed value, so apply added one that carries all 64 bits as well.
    QCOMPARE(masksOf(flags()).value(2), QStringLiteral("Reserved=ffffffffffffffff: Reserved=ffffffffffffffff"));

    // Opened again, every digit shows and an unchanged apply keeps the value.
    panel.showSheet(m_window.get(), flagsNode(), mask(2), false);
    QCOMPARE(hex->text(), QStringLiteral("FFFFFFFFFFFFFFFF"));
    panel.closeSheet();
    QCOMPARE(mask(2)->maskValue(), ~quint64(0));
}

void MaskPanelTest::badInputBeepsAndKeepsTheMask_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept"); // the field's text afterwards
    QTest::newRow("hex letter G") << "hexString" << "G" << "70";
    QTest::newRow("binary digit 2") << "binaryString" << "2" << "01110000";
    QTest::newRow("name with a tab") << "nameTextField" << "Le\tvel" << "Level";
    QTest::newRow("empty name") << "nameTextField" << "" << "Level";
}

void MaskPanelTest::badInputBeepsAndKeepsTheMask()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    MaskPanel panel;
    panel.showSheet(m_window.get(), flagsNode(), mask(1), false);
    auto *edit = panel.findChild<QLineEdit *>(field);
    if (field == QLatin1String("nameTextField")) {
        edit->selectAll();
        edit->insert(typed); // keyClicks cannot type a tab into a field
        // Marks the text as changed by the user, the state that real typing would leave behind.
        edit->setModified(true);
        // Return makes the field check the whole name, which is refused and put back. The digit
        // fields refuse a bad character already at the key press.
        QTest::keyClick(edit, Qt::Key_Return);
    } else {
        edit->end(false);
        QTest::keyClicks(edit, typed);
    }
    QCOMPARE(edit->text(), kept);
    QCOMPARE((*m_prompts)->beeps, 1);
    panel.closeSheet();
    // Applying afterwards shows that nothing of the bad input stayed in the copy: a name that
    // slipped through would appear twice, in the mask and in its default value.
    QCOMPARE(masksOf(flags()).value(1), QStringLiteral("Level=70: Level=70"));
}

void MaskPanelTest::buttonsSayWhatTheyDo()
{
    MaskPanel panel;
    panel.showSheet(m_window.get(), flagsNode(), new BitMask(flags()), true);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("okButton"));
    auto *cancel = panel.findChild<QPushButton *>(QStringLiteral("cancelButton"));
    QCOMPARE(panel.okButtonTooltip(), QStringLiteral("Add mask"));
    QCOMPARE(ok->toolTip(), QStringLiteral("Add mask"));
    QCOMPARE(cancel->toolTip(), QStringLiteral("Don't add mask"));
    panel.performClose();
    // The same panel goes from add to change mode, so the button texts must be set at each opening
    // and not once in the constructor.
    panel.showSheet(m_window.get(), flagsNode(), mask(0), false);
    QCOMPARE(ok->toolTip(), QStringLiteral("Change mask"));
    QCOMPARE(cancel->toolTip(), QStringLiteral("Don't change mask"));
    panel.performClose();
}

void MaskPanelTest::numberPaneOpensTheSheet()
{
    InspectorPanes panes(m_window.get());
    panes.setNode(flagsNode());
    auto *pane = qobject_cast<NumberPane *>(panes.currentPane());
    QVERIFY(pane != nullptr);
    QTableView *masks = pane->masksTable();
    QCOMPARE(masks->model()->rowCount(), 3);
    QCOMPARE(masks->model()->index(1, 1).data().toString(), QStringLiteral("0x70"));
    auto *edit = pane->findChild<QPushButton *>(QStringLiteral("editMask"));
    // Without a selected row there is no mask to edit, so the button waits for a selection.
    QVERIFY(!edit->isEnabled());
    masks->selectRow(1);
    QVERIFY(edit->isEnabled());
    edit->click();
    QCOMPARE((*m_prompts)->sheets.size(), 1);
    MaskPanel *panel = pane->maskPanel();
    // bitMask() is the element's own mask that the sheet was opened for, as opposed to
    // tempBitMask(), the copy being edited.
    QCOMPARE(panel->bitMask(), mask(1));
    typeInto(panel->findChild<QLineEdit *>(QStringLiteral("hexString")), QStringLiteral("71"));
    panel->closeSheet();
    // The table follows the element.
    QCOMPARE(masks->model()->index(1, 1).data().toString(), QStringLiteral("0x71"));

    pane->findChild<QPushButton *>(QStringLiteral("addMask"))->click();
    QCOMPARE((*m_prompts)->sheets.size(), 2);
    // The pane uses its one panel again for adding, so the pointer from the first opening stays
    // valid and only the mode changes.
    QVERIFY(panel->addMode());
    // Applying with nothing typed still adds the mask, under its placeholder name.
    panel->closeSheet();
    QCOMPARE(masks->model()->rowCount(), 4);

    // The added mask is the last row. Removing it brings the table back to the three masks of the
    // fixture.
    masks->selectRow(3);
    pane->findChild<QPushButton *>(QStringLiteral("removeMask"))->click();
    QCOMPARE(masks->model()->rowCount(), 3);
}

void MaskPanelTest::screenshotsAndNames()
{
    m_window->show();
    MaskPanel panel;
    panel.showSheet(m_window.get(), flagsNode(), mask(0), false);
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.objectName(), QStringLiteral("MaskPanel"));
    QCOMPARE(vx::test::missingAccessibleNames(&panel), QStringList());
    QCOMPARE(panel.findChild<QLineEdit *>(QStringLiteral("hexString"))->accessibleName(), QStringLiteral("Mask in hex"));
    vx::test::screenshot(&panel, QStringLiteral("change-mask"));
    // With the mask at 0x40 the value "yes", 0x80, lies outside it, so the second picture shows it
    // in red while "no", 0, stays black.
    typeInto(panel.findChild<QLineEdit *>(QStringLiteral("hexString")), QStringLiteral("40"));
    vx::test::screenshot(&panel, QStringLiteral("value-outside-mask"));
    panel.performClose();
}

VX_CORE_TEST_MAIN(MaskPanelTest)

#include "maskpanel_test.moc"
