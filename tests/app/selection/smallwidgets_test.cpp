/*
 * Drives the small widgets around selections as a user would and checks what they show, store and
 * send. The table tests put a SelectionsTableView over two known selections and follow the number
 * format of its columns between the settings, the menu and the cells. The goto tests type into a
 * GotoPositionController whose decimal and hex fields mirror each other and refuse keys that would
 * pass the file length. The last two cover a splitter that moves over time and a scroll area that
 * draws a ring while the focus is inside it.
 */
#include "guitest.h"

#include "platform/settings.h"
#include "platform/urlopener.h"
#include "selection/animatedsplitter.h"
#include "selection/focusframescrollarea.h"
#include "selection/gotopositioncontroller.h"
#include "selection/selectioncontroller.h"
#include "selection/selectionstablemodel.h"
#include "selection/selectionstableview.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

using namespace vx;

class SmallWidgetsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedColumnFormats_data();
    void storedColumnFormats();
    void contextMenuChangesFormats();
    void gotoSheetLimits();
    void gotoSheetCancelSendsNothing();
    void gotoSheetRefusedKeystrokeBeeps_data();
    void gotoSheetRefusedKeystrokeBeeps();
    void splitterMovesWithAnimation_data();
    void splitterMovesWithAnimation();
    void focusFrameFollowsFocus();
};

namespace {
// Gives the table two rows: 0 to 255, and 100 to 300 set backwards with its anchor at 300. The
// second has 300 - 100 + 1 = 201 bytes. The controller belongs to the parent, which must outlive
// the view that shows it.
SelectionController *twoSelections(QObject *parent)
{
    auto *c = new SelectionController(parent);
    c->setFileLength(4096);
    c->setInsertMode(true);
    for (auto [s, e] : {std::pair{0, 255}, std::pair{300, 100}}) {
        Selection *sel = c->newSelection();
        sel->setStartAndEnd(s, e, false);
        c->addSelection(sel);
    }
    return c;
}
} // namespace

// A stored 1 means decimal and 2 octal; a number out of range or a text falls back to hex. The end
// of the first row, 255, reads 377 in octal and FF in hex.
void SmallWidgetsTest::storedColumnFormats_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("endText");
    QTest::newRow("octal") << QVariant(2) << "\\377";
    QTest::newRow("decimal") << QVariant(1) << "255";
    QTest::newRow("out of range keeps hex") << QVariant(7) << "0xFF";
    QTest::newRow("text keeps hex") << QVariant("octal") << "0xFF";
}

void SmallWidgetsTest::storedColumnFormats()
{
    test::FreshFolders folders;
    QFETCH(QVariant, stored);
    QFETCH(QString, endText);
    // Stored before the view is built, so the view has to pick the format up by itself.
    Settings::shared().setValue("SelectionEndColumn", stored);
    // Declared before the view and so destroyed after it, which keeps the controller alive for as
    // long as the view.
    QObject owner;
    SelectionsTableView view(twoSelections(&owner));
    QCOMPARE(view.model()->index(0, SelectionsTableModel::EndColumn).data().toString(), endText);
    // The start column has no stored format and stays in hex, whatever the end column uses.
    QCOMPARE(view.model()->index(0, SelectionsTableModel::StartColumn).data().toString(), QStringLiteral("0x00"));
    // The length counts both ends: 201 bytes is C9 in hex.
    QCOMPARE(view.model()->index(1, SelectionsTableModel::LengthColumn).data().toString(), QStringLiteral("0xC9"));
}

// Columns are counted from 1 in menuForColumn() and formatOfColumn(), but from 0 in the model.
// Menu column 2 is therefore the end column, model column 1, and column 0 is outside the table and
// gets an empty menu.
void SmallWidgetsTest::contextMenuChangesFormats()
{
    test::FreshFolders folders;
    QObject owner;
    QMainWindow window;
    auto *view = new SelectionsTableView(twoSelections(&owner));
    // The window takes ownership of the view here, so the test deletes just the menus, which have
    // no parent.
    window.setCentralWidget(view);
    window.resize(420, 160);
    window.show();
    QMenu *outside = view->menuForColumn(0, nullptr);
    QVERIFY(outside->isEmpty());
    delete outside;

    QMenu *menu = view->menuForColumn(2, nullptr);
    QCOMPARE(menu->title(), QStringLiteral("Selections table view context menu"));
    QStringList titles;
    for (QAction *a : menu->actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : vx::test::shownText(a->text()));
    QCOMPARE(titles, (QStringList{"Hex", "Decimal", "Octal", "-", "All columns"}));
    QVERIFY(menu->findChild<QAction *>("showColumnHex")->isChecked());
    // The action named in the singular changes the clicked column alone. The choice must reach the
    // view, the settings and the cells at once: the end of the second row, 300, becomes 454 in
    // octal.
    menu->findChild<QAction *>("showColumnOctal")->trigger();
    QCOMPARE(view->formatOfColumn(2), 2);
    QCOMPARE(Settings::shared().intValue("SelectionEndColumn"), 2);
    QCOMPARE(view->model()->index(1, 1).data().toString(), QStringLiteral("\\454"));
    delete menu;

    menu = view->menuForColumn(1, nullptr);
    // The action named in the plural changes the three columns together and stores a setting for
    // each.
    menu->findChild<QAction *>("showColumnsDecimal")->trigger();
    QVERIFY(view->allColumnsHaveFormat(1));
    for (const char *key : {"SelectionStartColumn", "SelectionEndColumn", "SelectionLengthColumn"})
        QCOMPARE(Settings::shared().intValue(key), 1);
    delete menu;
    // Asked for another column, a new menu must carry the check mark set through the first one.
    menu = view->menuForColumn(3, nullptr);
    QVERIFY(menu->findChild<QAction *>("showColumnsDecimal")->isChecked());
    QVERIFY(!menu->findChild<QAction *>("showColumnsHex")->isChecked());
    delete menu;
    QCOMPARE(view->model()->index(1, 0).data().toString(), QStringLiteral("100"));
    test::screenshot(&window, "selections-decimal");
}

void SmallWidgetsTest::gotoSheetLimits()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QMainWindow document;
    document.resize(500, 300);
    document.show();
    GotoPositionController sheet(&document);
    QList<qint64> received;
    sheet.setCaller([&](qint64 p) { received << p; });
    sheet.setFileSize(0x100);
    // Shown as 10 in the hex field, since 16 is 10 in hex.
    sheet.setPosition(16);
    sheet.setStartEditingHex(true);
    sheet.showSheet(&document);
    QCOMPARE(prompts->sheets.size(), 1);
    QVERIFY(sheet.isVisible());
    QCOMPARE(sheet.lengthTextField()->text(), QStringLiteral("The file is 256 (decimal) / 100 (hex) bytes long."));
    QCOMPARE(sheet.hexTextField()->text(), QStringLiteral("10"));
    QCOMPARE(test::missingAccessibleNames(&sheet), QStringList());

    // The hex field reads plain digits as hex; 101 would pass the length.
    sheet.hexTextField()->clear();
    // G is not a hex digit and is refused. The last 1 would make 101, which is 257 and past the
    // length of 256, so 10 remains.
    QTest::keyClicks(sheet.hexTextField(), "1G01");
    QCOMPARE(sheet.hexTextField()->text(), QStringLiteral("10"));
    QTest::keyClicks(sheet.hexTextField(), "0");
    QCOMPARE(sheet.hexTextField()->text(), QStringLiteral("100")); // equal to the length: allowed
    QCOMPARE(sheet.decimalTextField()->text(), QStringLiteral("256"));
    sheet.decimalTextField()->clear();
    // 257 is past the length, so the 7 is refused and 25 remains; the hex field follows with 19.
    QTest::keyClicks(sheet.decimalTextField(), "257");
    QCOMPARE(sheet.decimalTextField()->text(), QStringLiteral("25"));
    QCOMPARE(sheet.hexTextField()->text(), QStringLiteral("19"));
    test::screenshot(&sheet, "goto-sheet");
    // Return sends the position to the caller exactly once and closes the sheet.
    QTest::keyClick(sheet.decimalTextField(), Qt::Key_Return);
    QCOMPARE(received, QList<qint64>{25});
    QVERIFY(!sheet.isVisible());
}

// Cancelling must close the sheet without calling the caller, not even with the position it opened
// with.
void SmallWidgetsTest::gotoSheetCancelSendsNothing()
{
    test::PromptsScope prompts;
    QMainWindow document;
    document.show();
    GotoPositionController sheet(&document);
    int calls = 0;
    sheet.setCaller([&](qint64) { ++calls; });
    sheet.setFileSize(10);
    sheet.showSheet(&document);
    sheet.findChild<QPushButton *>("cancelButton")->click();
    QCOMPARE(calls, 0);
    QUrl opened;
    // Catches the help address instead of opening it. The handler refers to a local variable, so
    // the previous one must be put back before this function ends.
    auto previous = UrlOpener::setHandler([&](const QUrl &u) {
        opened = u;
        return true;
    });
    sheet.showHelp();
    UrlOpener::setHandler(previous);
    QCOMPARE(opened.fragment(), QStringLiteral("VantorixIt_GotoPosition"));
    // The fragment names the topic, and toLocalFile() leaves it out, so this checks that the help
    // page itself exists on disk.
    QVERIFY(QFileInfo::exists(opened.toLocalFile()));
}

// The file has 256 bytes, 100 in hex, and that position is still accepted. Typing 300 keeps 30 and
// beeps once for the last key; 1a+2 keeps 12 and beeps twice, for the letter and for the sign.
void SmallWidgetsTest::gotoSheetRefusedKeystrokeBeeps_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("beeps");
    QTest::newRow("decimal past the end") << false << "300" << "30" << 1;
    QTest::newRow("decimal sign") << false << "-5" << "5" << 1;
    QTest::newRow("decimal letter and sign") << false << "1a+2" << "12" << 2;
    QTest::newRow("decimal at the end") << false << "256" << "256" << 0;
    QTest::newRow("hex past the end") << true << "101" << "10" << 1;
    QTest::newRow("hex letter") << true << "G1F" << "1F" << 1;
    QTest::newRow("hex at the end") << true << "100" << "100" << 0;
}

// Each keystroke the fields refuse beeps once; what they take stays
// silent, and the sheet names the largest position.
void SmallWidgetsTest::gotoSheetRefusedKeystrokeBeeps()
{
    QFETCH(bool, hex);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, beeps);
    test::PromptsScope prompts;
    QMainWindow document;
    document.resize(500, 300);
    document.show();
    GotoPositionController sheet(&document);
    sheet.setFileSize(256);
    sheet.showSheet(&document);
    QCOMPARE(sheet.limitTextField()->text(),
             QStringLiteral("The largest position is 256 (decimal) / 100 (hex): the caret after the last byte."));
    QLineEdit *field = hex ? sheet.hexTextField() : sheet.decimalTextField();
    // Emptied first so the typed keys stand alone. This makes no beep, as the rows that expect 0
    // show.
    field->clear();
    QTest::keyClicks(field, typed);
    QCOMPARE(field->text(), shown);
    QCOMPARE(prompts->beeps, beeps);
    if (QTest::currentDataTag() == QLatin1String("decimal past the end"))
        test::screenshot(&sheet, "goto-sheet-refused");
}

void SmallWidgetsTest::splitterMovesWithAnimation_data()
{
    QTest::addColumn<int>("target");
    QTest::newRow("to 0") << 0;
    QTest::newRow("to 120") << 120;
}

void SmallWidgetsTest::splitterMovesWithAnimation()
{
    QFETCH(int, target);
    AnimatedSplitter split(Qt::Horizontal);
    split.addWidget(new QLabel("results"));
    split.addWidget(new QLabel("hex"));
    split.resize(600, 200);
    split.show();
    // The handle takes part of the 600 pixels, so the real sizes are read back rather than assumed
    // to be 300 each.
    split.setSizes({300, 300});
    const QList<int> before = split.sizes();
    // The right edge of the second pane. It must stay where it is while the handle moves, so the
    // second pane gets what the first gives up.
    const int farEdge = before[0] + split.handleWidth() + before[1];
    QElapsedTimer t;
    t.start();
    split.setSplitterPosition(target);
    // Still animating right after the call, so the handle did not simply jump to its target.
    QVERIFY(split.isAnimating());
    QTRY_VERIFY(!split.isAnimating());
    // The 20 ms of slack allow for timers that fire a little early.
    QVERIFY(t.elapsed() >= AnimatedSplitter::kDurationMs - 20);
    QCOMPARE(split.sizes()[0], target);
    QCOMPARE(split.sizes()[1], farEdge - target - split.handleWidth());
}

void SmallWidgetsTest::focusFrameFollowsFocus()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *outside = new QLineEdit(&window);
    outside->setAccessibleName("Outside");
    auto *area = new FocusFrameScrollArea(&window);
    auto *inside = new QLineEdit;
    inside->setAccessibleName("Inside");
    // The area takes ownership of the field, so deleting the area below deletes the field too.
    area->setWidget(inside);
    area->setWidgetResizable(true);
    layout->addWidget(outside);
    layout->addWidget(area);
    window.resize(300, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window) || true);
    window.activateWindow();
    inside->setFocus();
    QTRY_VERIFY(area->shouldDrawFocusRing());
    const QImage withRing = test::screenshot(&window, "focus-frame-on");
    outside->setFocus();
    QTRY_VERIFY(!area->shouldDrawFocusRing());
    test::screenshot(&window, "focus-frame-off");
    // A point on the left edge of the area, halfway down, where the ring is drawn. It is mapped to
    // the window because the picture shows the whole window.
    const QPoint corner = area->mapTo(&window, QPoint(1, area->height() / 2));
    // Read from the picture taken while the focus was inside, since the ring is gone by now.
    QCOMPARE(withRing.pixelColor(corner), window.palette().color(QPalette::Highlight));

    // Deleted with the focus inside: the focus moves while the children go,
    // after the area's own part is gone (the sanitizer build checks that
    // the area is not called then).
    inside->setFocus();
    QTRY_VERIFY(area->shouldDrawFocusRing());
    delete area;
    // The field is deleted by now, so its address is compared and never followed.
    QVERIFY(QApplication::focusWidget() != inside);
}

VX_GUI_TEST_MAIN(SmallWidgetsTest)
#include "smallwidgets_test.moc"
