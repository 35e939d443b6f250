/*
 * Drives the message log from the core's log calls to what the user sees: a list collects
 * messages, a table model turns them into rows, and a controller shows the table in a pane, a
 * drawer or a window of its own. Messages enter either through the core's source and destination
 * or directly through addLogMessage. The list counts a message at once, but the model gets its
 * rows at a later reload, so tests that log and then look at rows wait with QTRY_COMPARE or ask
 * for the reload themselves. Display settings go through the shared Settings object, and the
 * controller reacts to their changes.
 */
#include "guitest.h"
#include "layoutcheck.h"

#include "actions/programactions.h"
#include "actions/mainmenu.h"
#include "actions/windowactions.h"
#include "document/referencedocument.h"
#include "messages/logmessage.h"
#include "messages/messagedialogcontroller.h"
#include "messages/messagelist.h"
#include "messages/messagetablemodel.h"
#include "messages/messagetableview.h"
#include "platform/settings.h"
#include "selection/selectioncontroller.h"

#include <QClipboard>
#include <QDockWidget>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMenu>
#include <QSplitter>
#include <QTableView>

#include <log.h>

#include <thread>

using namespace vx;

// A document-like window: a split view whose lower pane hosts the list.
struct DocumentWindow {
    // The splitter and both panes are plain pointers without a destructor here: addWidget and
    // setCentralWidget give them Qt parents, so they go when window does.
    QMainWindow window;
    QSplitter *split = new QSplitter(Qt::Vertical);
    QWidget *top = new QWidget;
    QWidget *bottom = new QWidget;
    DocumentWindow()
    {
        // The order fixes the indexes: bottom is pane 1, the one the tests read with
        // sizes().value(1).
        split->addWidget(top);
        split->addWidget(bottom);
        window.setCentralWidget(split);
        window.resize(700, 500);
        window.show();
    }
};

// The core's Log with one source, writing to a controller's destination.
struct CoreLog {
    HLOG log = nullptr;
    HLOGSRC src = nullptr;
    // Builds the chain source, log, destination, where the destination refers to the one the
    // controller owns. Declare this after the controller, as the tests do, so that it is destroyed
    // first, while that destination still exists.
    explicit CoreLog(MessageDialogController &c)
    {
        LogCreate(&log);
        LogSetSeverityMask(log, SEVERITY_MASK_DOCUMENT);
        LogSrcCreate(&src);
        LogAttachSrc(log, src);
        LogDestCreateReference(&dest, c.logDest());
        LogAttachDest(log, dest);
    }
    ~CoreLog()
    {
        // The source and the log go before the destination, so the log is never left attached to a
        // destination already destroyed.
        LogSrcDestroy(src);
        LogDestroy(log);
        LogDestDestroy(dest);
    }
    // Being declared below the constructor does no harm: the nullptr is set before the
    // constructor's body runs, so the handle stored there stays.
    HLOGDEST dest = nullptr;
};

// Qt Test runs the private slots in declaration order and calls a slot once for each row of the
// slot with the same name and "_data" added. As the class is declared in a .cpp file, moc's output
// has to be included at the end of it.
class MessageLogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void positions_data();
    void positions();
    void severityTexts();
    void debugPopUpSetsMask_data();
    void debugPopUpSetsMask();
    void messagesFromTheCore();
    void workerWithUpdatesOffShowsErrorsAfterwards();
    void highlightedMessageIsSelected();
    void copyGivesTabbedLines();
    void gotoPositionOfSelectedMessage();
    void displayPlaces();
    void draggingThePaneOpenKeepsTheStoredChoice();
    void hideIfSuccessful();
    void contextMenuSwitchesPositionFormat();
    void globalListIsOne();
    void messagesShowWholeAndTheUsersWidthsStay();
    void aDocumentHoldsItsMessagesAndNoWidget();
};

void MessageLogTest::positions_data()
{
    QTest::addColumn<qint64>("pos");
    QTest::addColumn<bool>("bits");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<qint64>("column");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decimal");
    // A position in bits splits into byte and bit: 19 is 2 * 8 + 3, so byte 2, bit 3. The next
    // row, 16, leaves no rest, and the bit part is dropped.
    QTest::newRow("bit 19") << qint64(19) << true << qint64(0) << qint64(0) << "0x02:3" << "2:3";
    QTest::newRow("bit 16") << qint64(16) << true << qint64(0) << qint64(0) << "0x02" << "2";
    QTest::newRow("byte 255") << qint64(255) << false << qint64(0) << qint64(0) << "0xFF" << "255";
    QTest::newRow("byte 0") << qint64(0) << false << qint64(0) << qint64(0) << "0x00" << "0";
    // The 99 is there to be ignored: a line or column that is not zero selects the form with
    // lines, whose text is the same in hex and decimal.
    QTest::newRow("line 12 column 5") << qint64(99) << false << qint64(12) << qint64(5) << "12:5" << "12:5";
    QTest::newRow("column only") << qint64(0) << false << qint64(0) << qint64(7) << "0:7" << "0:7";
}

void MessageLogTest::positions()
{
    QFETCH(qint64, pos);
    QFETCH(bool, bits);
    QFETCH(qint64, line);
    QFETCH(qint64, column);
    QFETCH(QString, hex);
    QFETCH(QString, decimal);
    LogMessage m = (line || column) ? LogMessage::withLine("MAP", 2, 1, "t", line, column)
                                    : LogMessage::withFilePos("MAP", 2, 1, "t", pos, bits);
    // The argument is the position format: 0 gives hex, 1 decimal.
    QCOMPARE(m.position(0), hex);
    QCOMPARE(m.position(1), decimal);
}

void MessageLogTest::severityTexts()
{
    // Indexes 0 to 6 are the severities themselves; the last two entries serve values out of
    // range. In the loop 9 is cut to index 7 and -1 goes to index 8, both UNKNOWN.
    const QStringList names{"UNKNOWN", "FATAL", "ERROR", "WARNING", "INFO", "VERBOSE", "DEBUG", "UNKNOWN", "UNKNOWN"};
    for (int s : {0, 1, 2, 3, 4, 5, 6, 9, -1}) {
        LogMessage m = LogMessage::withFilePos("X", s, 0, "t", 0, false);
        QCOMPARE(m.severityString(), names[s < 0 ? 8 : qMin(s, 7)]);
        // Only FATAL (1) and ERROR (2) count as errors; 0 and -1 must not, though they are
        // numerically below WARNING.
        QCOMPARE(m.isError(), s == 1 || s == 2);
    }
}

void MessageLogTest::debugPopUpSetsMask_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<quint64>("mask");
    QTest::newRow("normal") << 0 << quint64(31);
    // 63 is the normal 31 with the next bit, 32, added. The row below keeps these six bits and
    // sets bits 31 to 63 as well, while a value outside 0 to 2, here 5, is expected to act like 1.
    QTest::newRow("debug") << 1 << quint64(63);
    QTest::newRow("all") << 2 << quint64(0xFFFFFFFF8000003Full);
    QTest::newRow("other") << 5 << quint64(63);
}

void MessageLogTest::debugPopUpSetsMask()
{
    QFETCH(int, value);
    QFETCH(quint64, mask);
    MessageDialogController c;
    QCOMPARE(c.messageList()->flSeverityMask(), WYKFLAGS(31));
    c.messageList()->setShowDebugMessages(value);
    QCOMPARE(quint64(c.messageList()->flSeverityMask()), mask);
    WYKFLAGS queried = 0;
    // Asks the core's destination too: the setting has to reach the place where messages are
    // filtered, not just the list's own copy of the mask.
    QCOMPARE(LogDestQuerySeverityMask(c.logDest(), &queried), RC(0));
    QCOMPARE(quint64(queried), mask);
}

void MessageLogTest::messagesFromTheCore()
{
    test::FreshFolders folders;
    MessageDialogController c;
    CoreLog core(c);
    LOG_POS bitPos{19, LENGTH_UNIT_BITS, 0, 0};
    // The last two fields are line and column. Since they are set, the message shows 12:5 and not
    // its byte offset 0.
    LOG_POS linePos{0, LENGTH_UNIT_BYTES, 12, 5};
    LogSrcMessage(core.src, 0, &bitPos, "MAP", 7, SEVERITY_WARNING, "value %d out of range", 300);
    LogSrcMessage(core.src, 0, &linePos, "SRD", 8, SEVERITY_INFO, "%s", "element read");
    // The bytes FF and FE cannot occur in UTF-8. The message is still listed, with its module, but
    // its text becomes "(null)"; without a position it shows as byte 0.
    LogSrcMessage(core.src, 0, nullptr, "LUA", 9, SEVERITY_INFO, "%s", "bad \xff\xfe text");
    LogSrcMessage(core.src, 0, nullptr, "LUA", 10, SEVERITY_DEBUG, "%s", "hidden at mask 31");
    // Four messages were sent and three count, as the DEBUG one is dropped at the default mask.
    // The list is read without running the event loop; the model's rows further down need the
    // wait.
    QCOMPARE(c.messageList()->countOfMessages(), qsizetype(3));
    QCOMPARE(c.messageList()->messageAt(0).position(0), QStringLiteral("0x02:3"));
    QCOMPARE(c.messageList()->messageAt(0).message, QStringLiteral("value 300 out of range"));
    QCOMPARE(c.messageList()->messageAt(1).position(1), QStringLiteral("12:5"));
    QCOMPARE(c.messageList()->messageAt(2).message, QStringLiteral("(null)"));
    QCOMPARE(c.messageList()->messageAt(2).module, QStringLiteral("LUA"));
    QCOMPARE(c.messageList()->messageAt(2).position(0), QStringLiteral("0x00"));
    QTRY_COMPARE(c.model()->rowCount(), 3);
    QCOMPARE(c.model()->index(0, MessageTableModel::SeverityColumn).data().toString(), QStringLiteral("WARNING"));
}

void MessageLogTest::workerWithUpdatesOffShowsErrorsAfterwards()
{
    test::FreshFolders folders;
    MessageDialogController c;
    CoreLog core(c);
    QCoreApplication::processEvents(); // the reload the set-up scheduled
    // The pending reload has run and the list is emptied before updates go off, so the zero row
    // count checked later can only come from the worker's messages being held back.
    c.messageList()->emptyList();
    c.messageList()->disableUpdate();
    // The single FATAL message is followed by 499 INFO ones, so the list has to remember that an
    // error came and not just look at the last message. The lambda uses core by reference and must
    // be joined before core goes.
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i)
            LogSrcMessage(core.src, 0, nullptr, "MAP", i, i == 1500 ? SEVERITY_FATAL : SEVERITY_INFO, "message %d", i);
    });
    // The main thread reads the list while the worker appends.
    while (c.messageList()->countOfMessages() < 2000)
        (void)c.messageList()->messageAt(c.messageList()->countOfMessages() / 2);
    worker.join();
    QCoreApplication::processEvents();
    // While updates are off the error is only remembered; no window opens for it, even after the
    // event loop has run.
    QVERIFY(c.messageList()->errorMessageAdded());
    QVERIFY(!c.window()->isVisible());
    QCOMPARE(c.model()->rowCount(), 0); // no reload while updates are off
    // Updates come back on first; the call after it then acts on the remembered error and opens
    // the window.
    c.messageList()->enableUpdate();
    c.messageList()->displayIfErrorOccured();
    QVERIFY(c.window()->isVisible()); // no document: the window
    QTRY_COMPARE(c.model()->rowCount(), 2000);
    test::screenshot(c.window(), "window-after-run");
    QCOMPARE(test::missingAccessibleNames(c.window()), QStringList());
    QCOMPARE(c.window()->objectName(), QStringLiteral("MessageDialog"));
    // Screen readers hear the window's title; the object name is the tests'.
    QCOMPARE(c.window()->accessibleName(), QStringLiteral("Messages"));
    QCOMPARE(c.window()->accessibleName(), c.window()->windowTitle());
    // Quit is at hand in this window too.
    auto *asMain = qobject_cast<QMainWindow *>(c.window());
    QVERIFY(asMain && asMain->menuBar());
    // The window must carry the program's one shared Quit action, not an action of its own with
    // the same text.
    QVERIFY(asMain->actions().contains(ProgramActions::shared().terminate()));
}

// Covers both choices of the row selected by itself: a highlighted message wins over the first
// one, and without a highlight the first is taken.
void MessageLogTest::highlightedMessageIsSelected()
{
    test::FreshFolders folders;
    MessageDialogController c;
    CoreLog core(c);
    for (int i = 0; i < 5; ++i)
        LogSrcMessage(core.src, i == 3 ? LOG_MESSAGE_HIGHLIGHT : 0, nullptr, "MAP", i, SEVERITY_INFO, "m%d", i);
    // The first message after a clear is selected at the first reload...
    QTRY_COMPARE(c.model()->rowCount(), 5);
    // With nothing selected, value(0) gives an invalid index whose row is -1, so the comparison
    // fails cleanly and nothing is read out of range.
    QCOMPARE(c.tableView()->selectionModel()->selectedRows().value(0).row(), 3);
    c.messageList()->emptyList();
    LogSrcMessage(core.src, 0, nullptr, "MAP", 1, SEVERITY_INFO, "after clear");
    QTRY_COMPARE(c.model()->rowCount(), 1);
    // Row 0 also shows that emptying the list forgot the earlier highlight at row 3.
    QCOMPARE(c.tableView()->selectionModel()->selectedRows().value(0).row(), 0);
}

void MessageLogTest::copyGivesTabbedLines()
{
    test::FreshFolders folders;
    MessageDialogController c;
    // The arguments are module, severity, number, text, position and whether that position is in
    // bits. The copied line orders them differently: position, module, number, severity, text.
    c.messageList()->addLogMessage(LogMessage::withFilePos("MAP", 2, 17, "first", 255, false), false);
    c.messageList()->addLogMessage(LogMessage::withFilePos("SRD", 3, 18, "second", 19, true), false);
    c.messageList()->addLogMessage(LogMessage::withLine("LUA", 9, 19, "third", 12, 5), false);
    // Reloads right here, without the event loop, so that selectAll on the next line already has
    // three rows to select.
    c.messageList()->reloadDataOnMainThread();
    c.tableView()->selectAll();
    c.copy();
    // Tabs separate the fields and each line, the last included, ends in a newline. Severity 9 is
    // copied as UNKNOWN.
    const QString expected = "0xFF\tMAP\t17\tERROR\tfirst\n0x02:3\tSRD\t18\tWARNING\tsecond\n12:5\tLUA\t19\tUNKNOWN\tthird\n";
    QCOMPARE(c.pasteboardString(), expected);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    c.messageList()->setFilePosFormat(1);
    // Copies again without selecting anew: the rows must stay selected when the position format
    // changes.
    c.copy();
    QVERIFY(c.pasteboardString().startsWith("255\tMAP"));
}

void MessageLogTest::gotoPositionOfSelectedMessage()
{
    test::FreshFolders folders;
    MessageDialogController c;
    SelectionController selection;
    // The file has to be long enough for the jump below to byte 10.
    selection.setFileLength(100);
    selection.setInsertMode(false);
    c.messageList()->setSelectionController(&selection);
    c.messageList()->addLogMessage(LogMessage::withFilePos("MAP", 4, 1, "bits", 80, true), false);
    c.messageList()->reloadDataOnMainThread();
    // Needed because a reload selects a row by itself; otherwise the first gotoPosition would
    // already jump.
    c.tableView()->clearSelection();
    c.gotoPosition(); // no selected row: nothing
    QCOMPARE(selection.cursorPos(), qint64(0));
    c.tableView()->selectRow(0);
    c.gotoPosition();
    // The message's position is 80 bits and the cursor counts bytes: 80 / 8 = 10. The selection in
    // progress has to start at the same byte.
    QCOMPARE(selection.cursorPos(), qint64(10));
    QCOMPARE(selection.selectionInProgress()->firstByte(), qint64(10));
}

// Walks the same three messages through the places they can show: the pane before the option is
// set, then the separate window for option 2 and the drawer for option 1. Each move has to close
// the place left behind.
void MessageLogTest::displayPlaces()
{
    test::FreshFolders folders;
    DocumentWindow doc;
    MessageDialogController c;
    c.setSplitView(doc.split, doc.bottom);
    QCOMPARE(doc.split->sizes().value(1), 0); // starts collapsed
    for (int i = 0; i < 3; ++i)
        c.messageList()->addLogMessage(LogMessage::withFilePos("MAP", 4, i, QString("row %1").arg(i), i, false), false);
    c.messageList()->reloadDataOnMainThread();
    c.showWindow();
    QVERIFY(c.openedInDocumentWindow());
    QVERIFY(doc.split->sizes().value(1) >= MessageDialogController::minLogViewHeight());
    test::screenshot(&doc.window, "pane");

    // To the separate window while the pane is open: the pane collapses.
    Settings::shared().setValue("MessageDisplayOption", 2);
    // The switch follows the changed setting later, from the event loop, hence the wait.
    QTRY_VERIFY(c.openedWindow());
    QVERIFY(c.window()->isVisible());
    QCOMPARE(doc.split->sizes().value(1), 0);
    QCOMPARE(c.model()->rowCount(), 3);
    test::screenshot(c.window(), "window");

    // To the drawer: a panel docked at the bottom of the document window.
    Settings::shared().setValue("MessageDisplayOption", 1);
    QTRY_VERIFY(c.openedDrawer());
    QVERIFY(!c.window()->isVisible());
    QVERIFY(c.drawer() && c.drawer()->isVisible());
    QCOMPARE(doc.window.dockWidgetArea(c.drawer()), Qt::BottomDockWidgetArea);
    test::screenshot(&doc.window, "drawer");

    // Switching while hidden shows nothing.
    c.hide();
    Settings::shared().setValue("MessageDisplayOption", 2);
    // Lets a delayed switch run first; without this the checks below could pass merely because
    // nothing had happened yet.
    QCoreApplication::processEvents();
    QVERIFY(!c.openedWindow() && !c.openedDrawer() && !c.openedInDocumentWindow());
    QVERIFY(!c.window()->isVisible());
}

// The stored option asks for the drawer, yet a pane reported as opened in the document is taken as
// it is. The user's stored option must still be 1 afterwards, so the next showing follows it.
void MessageLogTest::draggingThePaneOpenKeepsTheStoredChoice()
{
    test::FreshFolders folders;
    Settings::shared().setValue("MessageDisplayOption", 1);
    DocumentWindow doc;
    MessageDialogController c;
    c.setSplitView(doc.split, doc.bottom);
    c.logWindowOpenedInDocument(true);
    QTRY_VERIFY(c.openedInDocumentWindow());
    QVERIFY(doc.split->sizes().value(1) > 0);
    QCOMPARE(Settings::shared().intValue("MessageDisplayOption"), 1);
}

void MessageLogTest::hideIfSuccessful()
{
    test::FreshFolders folders;
    MessageDialogController c;
    c.showWindow();
    QVERIFY(c.window()->isVisible());
    c.messageList()->displayIfErrorOccured(); // no error, no hiding wanted: stays
    QVERIFY(c.window()->isVisible());
    Settings::shared().setValue("HideMessagesIfSuccessful", true); // the change runs displayIfErrorOccured
    // Checked without running the event loop: the window has to be hidden by the time setValue
    // returns.
    QVERIFY(!c.window()->isVisible());
}

void MessageLogTest::contextMenuSwitchesPositionFormat()
{
    test::FreshFolders folders;
    MessageDialogController c;
    c.messageList()->addLogMessage(LogMessage::withFilePos("MAP", 4, 1, "x", 255, false), false);
    c.messageList()->reloadDataOnMainThread();
    // Called without an event, so the menu cannot depend on a mouse position. The caller owns the
    // returned menu and deletes it at the end, after its actions have been triggered.
    QMenu *menu = c.tableView()->menuForEvent(nullptr);
    QCOMPARE(menu->title(), QStringLiteral("Messages table view context menu"));
    QStringList titles;
    for (QAction *a : menu->actions())
        titles << vx::test::shownText(a->text());
    QCOMPARE(titles, (QStringList{"Display file pos Hex", "Display file pos Decimal"}));
    menu->actions().at(1)->trigger();
    // Read straight after the trigger, without a reload or a wait: the format must apply to the
    // model's data at once.
    QCOMPARE(c.model()->index(0, 0).data().toString(), QStringLiteral("255"));
    menu->actions().at(0)->trigger();
    QCOMPARE(c.model()->index(0, 0).data().toString(), QStringLiteral("0xFF"));
    delete menu;
}

// The program's global message list is one: what one part writes into it
// another finds there; once it went, the next lookup makes a fresh one.
void MessageLogTest::globalListIsOne()
{
    MessageDialogController *first = MessageDialogController::globalMessageDialogController();
    QVERIFY(first != nullptr);
    // Counts from what is already there, since the list is shared by the whole process and other
    // parts may have written to it.
    const int before = int(first->messageList()->countOfMessages());
    // A warning: it opens no window.
    first->messageList()->addLogMessage(LogMessage::withFilePos("CAT", 3, 1, QStringLiteral("Written by one part"), 0, false), false);
    MessageDialogController *second = MessageDialogController::globalMessageDialogController();
    QCOMPARE(int(second->messageList()->countOfMessages()), before + 1);
    QTRY_COMPARE(second->model()->rowCount(), before + 1);

    // Deleting the controller is what makes the next lookup build a new one. The second pointer
    // names the same global controller, so neither may be used after this.
    delete first;
    MessageDialogController *fresh = MessageDialogController::globalMessageDialogController();
    QVERIFY(fresh != nullptr);
    QCOMPARE(int(fresh->messageList()->countOfMessages()), 0);
    QCOMPARE(MessageDialogController::globalMessageDialogController(), fresh);
}

// The columns fit the messages listed and the window opens wide enough for
// them: nothing in it is cut; the message column fills what the others
// leave; a column the user sized keeps its width as messages come.
void MessageLogTest::messagesShowWholeAndTheUsersWidthsStay()
{
    test::FreshFolders folders;
    MessageDialogController c;
    // The long message below a short one: every message listed counts.
    c.messageList()->addLogMessage(LogMessage::withFilePos("MAP", 2, 7, QStringLiteral("No element matched"), 0x20, false), false);
    c.messageList()->addLogMessage(LogMessage::withFilePos("MAP", 3, 12, QStringLiteral("The structure Chunk ends 12 bytes after its enclosing structure"), 0x1234, false), false);
    c.showWindow(); // no document: the window
    QVERIFY(c.window()->isVisible());
    // The widths compared below are only final once the window is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(c.window()));
    QTRY_COMPARE(c.model()->rowCount(), 2);
    test::screenshot(c.window(), "messages-whole");
    QCOMPARE(vx::shots::describe(vx::shots::checkLayout(c.window())), QStringList());
    MessageTableView *table = c.tableView();
    QHeaderView *columns = table->horizontalHeader();
    // The window grew for them: the columns fit the view, nothing to scroll.
    QVERIFY2(c.window()->width() > 640, qPrintable(QString::number(c.window()->width())));
    // The sections together are exactly as wide as the viewport: no horizontal scrolling, and no
    // gap after the message column.
    QCOMPARE(columns->length(), table->viewport()->width());

    // The user narrows the severity column; longer messages come.
    columns->resizeSection(MessageTableModel::SeverityColumn, 40);
    // Taken before the third message comes, whose position, 0x123456789, is longer than 0x1234.
    // That one message then checks three things: the user's 40 pixels stay, the position column
    // grows, and the message column still shows its longest text.
    const int position = columns->sectionSize(MessageTableModel::PositionColumn);
    c.messageList()->addLogMessage(LogMessage::withFilePos("SCR", 4, 123456, QStringLiteral("A longer message than any before it, so that its column grows to show it whole"), 0x123456789, false), false);
    QTRY_COMPARE(c.model()->rowCount(), 3);
    QCOMPARE(columns->sectionSize(MessageTableModel::SeverityColumn), 40);
    QVERIFY(columns->sectionSize(MessageTableModel::PositionColumn) > position); // a longer position
    const QModelIndex longest = c.model()->index(2, MessageTableModel::MessageColumn);
    QCOMPARE(longest.data().toString().left(8), QStringLiteral("A longer"));
    QStyleOptionViewItem option;
    option.initFrom(table);
    // Compares the width the delegate asks for with the width the cell got; a smaller cell would
    // cut the text.
    QVERIFY(table->itemDelegateForIndex(longest)->sizeHint(option, longest).width() <= table->visualRect(longest).width());
    test::screenshot(c.window(), "messages-users-widths");
}

// A document keeps its messages and no widget: made without a window, with
// an error among its messages (which asks for the list to be shown), no
// object under it is a widget and no window opens.  The view a window
// attaches later lists every message.
void MessageLogTest::aDocumentHoldsItsMessagesAndNoWidget()
{
    test::FreshFolders folders;
    // Windows that exist already are noted, so that only those opened from here on count against
    // the document.
    const QWidgetList before = QApplication::topLevelWidgets();
    document::ReferenceDocument doc;
    QVERIFY(doc.isValid());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(LogSrcMessage(doc.hLogSrc(), 0, nullptr, "MAP", i, i == 1 ? SEVERITY_ERROR : SEVERITY_WARNING,
                               "message %d", i),
                 RC(0));
    QCOMPARE(doc.messageList()->countOfMessages(), qsizetype(3));
    // The list's reload and its request to be shown run.
    QCoreApplication::processEvents();
    // A second round, for events that were posted while the first one ran.
    QCoreApplication::processEvents();
    QTRY_COMPARE(doc.messageList()->model()->rowCount(), 3);

    QStringList widgets;
    for (QObject *object : doc.findChildren<QObject *>())
        if (object->isWidgetType())
            widgets << QString::fromLatin1(object->metaObject()->className()) + QLatin1Char('(') +
                           object->objectName() + QLatin1Char(')');
    // The objects the document hands out are checked by themselves too, as findChildren sees only
    // what has the document as an ancestor. The casts give the list one common type.
    for (QObject *exposed : {static_cast<QObject *>(doc.messageList()), static_cast<QObject *>(doc.messageList()->model()),
                             static_cast<QObject *>(doc.selectionController())})
        if (exposed->isWidgetType())
            widgets << QString::fromLatin1(exposed->metaObject()->className());
    QCOMPARE(widgets, QStringList());
    QStringList opened;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (!before.contains(top))
            opened << top->objectName();
    QCOMPARE(opened, QStringList());
    QCOMPARE(doc.dialogParent(), nullptr);

    // A view attached now: every message is there.
    MessageDialogController view(doc.messageList());
    view.showWindow(); // no document window: its own window
    QVERIFY(view.window()->isVisible());
    QVERIFY(doc.messageList()->isShown());
    // No wait here: the messages came before the view existed, and all of them must be there as
    // soon as it shows.
    QCOMPARE(view.model()->rowCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(view.model()->index(i, MessageTableModel::MessageColumn).data().toString(),
                 QStringLiteral("message %1").arg(i));
    QCOMPARE(view.model()->index(1, MessageTableModel::SeverityColumn).data().toString(), QStringLiteral("ERROR"));
    test::screenshot(view.window(), "view-of-a-documents-list");
    // The list asks, the view follows.
    doc.messageList()->hideIfNoErrorOccured();
    QVERIFY(!view.window()->isVisible());
    QVERIFY(!doc.messageList()->isShown());
}

VX_GUI_TEST_MAIN(MessageLogTest)
#include "messagelog_test.moc"
