// The enabling rules of the window's command groups, as tables: each row is
// a state of the window and the commands it allows.  Also: the menu bars of
// two windows share the program's actions, so one Quit shortcut serves both,
// and a window without a document keeps its own groups disabled.

#include "guitest.h"

#include "actions/programactions.h"
#include "actions/mainmenu.h"
#include "actions/windowactions.h"

#include <QAccessible>
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <memory>

using namespace vx;

// Tests the window's command groups in three layers. The table tests hand a state struct to a
// static enabledFor() and compare the whole struct it returns, so they need no window or action.
// updateAppliesTheRules() then pushes states through update() and reads the real actions. The last
// three tests install menu bars in real windows and walk them by action, by object name and
// through the accessibility tree. ProgramActions::shared() outlives each test function, so a test
// must not leave its actions changed. The metatype declarations let the structs travel through the
// test data columns.
Q_DECLARE_METATYPE(vx::FileState)
Q_DECLARE_METATYPE(vx::FileEnabled)
Q_DECLARE_METATYPE(vx::EditState)
Q_DECLARE_METATYPE(vx::EditEnabled)
Q_DECLARE_METATYPE(vx::NavigationState)
Q_DECLARE_METATYPE(vx::NavigationEnabled)
Q_DECLARE_METATYPE(vx::GrammarState)
Q_DECLARE_METATYPE(vx::GrammarEnabled)

namespace {

// Every action reachable from the window's menu bar.
QList<QAction *> menuActions(QMainWindow &window)
{
    // Walks the menus breadth first. An action that opens a submenu is not returned itself, its
    // contents are; separators are dropped. An action standing in two menus would be listed twice.
    QList<QAction *> all;
    QList<QMenu *> menus;
    // Titles without a menu are passed over, so a plain action placed directly on the bar would
    // not be found by the tests below.
    for (QAction *top : window.menuBar()->actions())
        if (top->menu() != nullptr)
            menus << top->menu();
    // Submenus are appended while the front is taken, so all menus on the bar are read before the
    // first submenu. The loop ends because each menu is taken off once and menus do not contain
    // themselves.
    while (!menus.isEmpty()) {
        QMenu *menu = menus.takeFirst();
        for (QAction *a : menu->actions()) {
            // The submenu test comes first: an action with a menu is not a separator either and
            // would otherwise be listed as a command.
            if (a->menu() != nullptr)
                menus << a->menu();
            else if (!a->isSeparator())
                all << a;
        }
    }
    return all;
}

} // namespace

// Qt Test runs the private slots in the order they are declared here, not in the order of the
// definitions below. A slot whose name ends in _data is not a test: it is called to fill the rows
// for the slot with the same stem, so the two names must stay in step.
class WindowActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fileRules_data();
    void fileRules();
    void editRules_data();
    void editRules();
    void navigationRules_data();
    void navigationRules();
    void grammarRules_data();
    void grammarRules();
    void updateAppliesTheRules();
    void menuBarsShareTheProgramsActions();
    void everyMenuBarShowsTheProgramsCommandsToScreenReaders();
    void menuCommandsHaveTheirStandardKeys_data();
    void menuCommandsHaveTheirStandardKeys();
};

// Each row names just the flags that differ from the default. Because the whole struct is
// compared, a flag left out of the expected value is a claim too: that command must stay off.
void WindowActionsTest::fileRules_data()
{
    // QFETCH finds a column by the name and type of its variable, so "state" and "expected" must
    // match the variables in fileRules(), and each row must stream its values in this order.
    QTest::addColumn<FileState>("state");
    QTest::addColumn<FileEnabled>("expected");
    QTest::newRow("no document") << FileState{} << FileEnabled{};
    // Being modified means nothing without a document: even Revert, which this flag turns on
    // further down, stays off.
    QTest::newRow("no document, modified") << FileState{.modified = true} << FileEnabled{};
    QTest::newRow("saved document")
        << FileState{.hasDocument = true}
        << FileEnabled{.close = true, .save = true, .saveAs = true, .pageSetup = true, .print = true};
    // Differs from the row above by the modified flag alone, and the result differs by Revert
    // alone. Save and Save As are therefore allowed for a document without changes too.
    QTest::newRow("modified document")
        << FileState{.hasDocument = true, .modified = true}
        << FileEnabled{.close = true, .save = true, .saveAs = true, .revert = true, .pageSetup = true, .print = true};
    // While a file of the document is written or read back only Close
    // stays (it waits for the end) with the printing commands, which print
    // a copy of the bytes taken when the job starts.
    QTest::newRow("writing")
        << FileState{.hasDocument = true, .writing = true}
        << FileEnabled{.close = true, .pageSetup = true, .print = true};
    // Writing outweighs modified: Save, Save As and Revert would all be on without it, and the
    // result is the same as for an unmodified document being written.
    QTest::newRow("modified, writing")
        << FileState{.hasDocument = true, .modified = true, .writing = true}
        << FileEnabled{.close = true, .pageSetup = true, .print = true};
    // Close survives writing but not the lack of a document, so the document check has to come
    // before any exception for writing.
    QTest::newRow("no document, writing") << FileState{.modified = true, .writing = true} << FileEnabled{};
    // One print job at a time; Page Setup only changes the next one.
    QTest::newRow("printing")
        << FileState{.hasDocument = true, .printing = true}
        << FileEnabled{.close = true, .save = true, .saveAs = true, .pageSetup = true};
    // Page Setup stays on while a job prints, but here there is no document, so it is off with the
    // rest.
    QTest::newRow("no document, printing") << FileState{.printing = true} << FileEnabled{};
}

// Compares with the struct's own operator==, so a failure reports the row but not which flag
// differs. A flag added to the struct is covered once that operator includes it.
void WindowActionsTest::fileRules()
{
    QFETCH(FileState, state);
    QFETCH(FileEnabled, expected);
    QVERIFY(FileActions::enabledFor(state) == expected);
}

// Most flags follow one input each: Cut and Copy need copyAvailable, Paste needs pasteAvailable,
// Delete needs deleteAvailable, Select All and the mode switch need bytesPresent, Show Selection
// needs hasSelection. insertModeTicked is no permission but the check mark, and follows insertMode
// as long as there is a document.
void WindowActionsTest::editRules_data()
{
    QTest::addColumn<EditState>("state");
    QTest::addColumn<EditEnabled>("expected");
    // Everything that could allow a command is set except hasDocument, which shows that this one
    // flag gates the group, the check mark included.
    QTest::newRow("no document")
        << EditState{.copyAvailable = true, .pasteAvailable = true, .deleteAvailable = true, .bytesPresent = true,
                     .insertMode = true, .hasSelection = true}
        << EditEnabled{};
    QTest::newRow("nothing available") << EditState{.hasDocument = true} << EditEnabled{};
    // The check mark and the permission are separate: with no bytes the mode cannot be switched,
    // so toggleInsertMode is off, yet the mode is still shown as ticked.
    QTest::newRow("empty file, something to paste")
        << EditState{.hasDocument = true, .pasteAvailable = true, .insertMode = true}
        << EditEnabled{.paste = true, .insertModeTicked = true};
    QTest::newRow("bytes, caret only")
        << EditState{.hasDocument = true, .bytesPresent = true}
        << EditEnabled{.selectAll = true, .toggleInsertMode = true};
    // Delete works at a caret without a selection, while Cut and Copy stay off because
    // copyAvailable is not set.
    QTest::newRow("bytes, insert mode before a byte")
        << EditState{.hasDocument = true, .deleteAvailable = true, .bytesPresent = true, .insertMode = true}
        << EditEnabled{.del = true, .selectAll = true, .toggleInsertMode = true, .insertModeTicked = true};
    QTest::newRow("selection")
        << EditState{.hasDocument = true, .copyAvailable = true, .deleteAvailable = true, .bytesPresent = true,
                     .hasSelection = true}
        << EditEnabled{.cut = true, .copy = true, .del = true, .selectAll = true, .toggleInsertMode = true,
                       .showSelection = true};
    // Same as the row above but for insertMode, and the one change in the result is the tick: the
    // mode takes no command away from a selection.
    QTest::newRow("selection in insert mode")
        << EditState{.hasDocument = true, .copyAvailable = true, .deleteAvailable = true, .bytesPresent = true,
                     .insertMode = true, .hasSelection = true}
        << EditEnabled{.cut = true, .copy = true, .del = true, .selectAll = true, .toggleInsertMode = true,
                       .insertModeTicked = true, .showSelection = true};
    QTest::newRow("everything")
        << EditState{.hasDocument = true, .copyAvailable = true, .pasteAvailable = true, .deleteAvailable = true,
                     .bytesPresent = true, .insertMode = true, .hasSelection = true}
        << EditEnabled{.cut = true, .copy = true, .paste = true, .del = true, .selectAll = true,
                       .toggleInsertMode = true, .insertModeTicked = true, .showSelection = true};
    // While writing the document takes no edits: only Copy and Select All,
    // and the mode and Show Selection, which change no bytes.
    QTest::newRow("everything, writing")
        << EditState{.hasDocument = true, .copyAvailable = true, .pasteAvailable = true, .deleteAvailable = true,
                     .bytesPresent = true, .writing = true, .insertMode = true, .hasSelection = true}
        << EditEnabled{.copy = true, .selectAll = true, .toggleInsertMode = true, .insertModeTicked = true,
                       .showSelection = true};
    // Paste and Delete are available in the state and still refused because of the write. Copy is
    // off for another reason: there is nothing to copy.
    QTest::newRow("caret only, writing")
        << EditState{.hasDocument = true, .pasteAvailable = true, .deleteAvailable = true, .bytesPresent = true,
                     .writing = true}
        << EditEnabled{.selectAll = true, .toggleInsertMode = true};
}

void WindowActionsTest::editRules()
{
    QFETCH(EditState, state);
    QFETCH(EditEnabled, expected);
    QVERIFY(EditActions::enabledFor(state) == expected);
}

// Panes need a document and nothing more; Find and Go to Position also need bytes. Find Next
// depends on listed hits and Find Using Selection on a selection, each on top of the document.
void WindowActionsTest::navigationRules_data()
{
    QTest::addColumn<NavigationState>("state");
    QTest::addColumn<NavigationEnabled>("expected");
    QTest::newRow("no document") << NavigationState{} << NavigationEnabled{};
    QTest::newRow("empty document") << NavigationState{.hasDocument = true} << NavigationEnabled{.panes = true};
    QTest::newRow("document with bytes")
        << NavigationState{.hasDocument = true, .hasBytes = true}
        << NavigationEnabled{.find = true, .gotoPosition = true, .panes = true};
    QTest::newRow("a selection")
        << NavigationState{.hasDocument = true, .hasBytes = true, .hasSelection = true}
        << NavigationEnabled{.find = true, .gotoPosition = true, .panes = true, .findUsingSelection = true};
    QTest::newRow("hits listed")
        << NavigationState{.hasDocument = true, .hasBytes = true, .hasFindHits = true}
        << NavigationEnabled{.find = true, .gotoPosition = true, .panes = true, .findNext = true};
    // The panel keeps its hits of a file emptied since: they still lead
    // somewhere until the next search.
    QTest::newRow("hits of an emptied file")
        << NavigationState{.hasDocument = true, .hasFindHits = true}
        << NavigationEnabled{.panes = true, .findNext = true};
    // Bytes, selection and hits are all set, so hasDocument alone is what keeps the group off.
    QTest::newRow("hits without a document")
        << NavigationState{.hasBytes = true, .hasSelection = true, .hasFindHits = true}
        << NavigationEnabled{};
}

void WindowActionsTest::navigationRules()
{
    QFETCH(NavigationState, state);
    QFETCH(NavigationEnabled, expected);
    QVERIFY(NavigationActions::enabledFor(state) == expected);
}

// Two independent rules share this table. Parse needs a grammar and at least one of the three
// change flags; export needs results that exist and are shown. A write blocks both.
void WindowActionsTest::grammarRules_data()
{
    QTest::addColumn<GrammarState>("state");
    QTest::addColumn<GrammarEnabled>("expected");
    QTest::newRow("nothing") << GrammarState{} << GrammarEnabled{};
    // A grammar alone does not allow a parse; one of the change flags must be set as well. The
    // next three rows set them one at a time, so each is proved to be enough by itself.
    QTest::newRow("grammar, nothing changed") << GrammarState{.hasGrammar = true} << GrammarEnabled{};
    QTest::newRow("bytes changed")
        << GrammarState{.hasGrammar = true, .fileChanged = true}
        << GrammarEnabled{.parse = true};
    QTest::newRow("grammar changed")
        << GrammarState{.hasGrammar = true, .grammarChanged = true}
        << GrammarEnabled{.parse = true};
    QTest::newRow("debug messages asked for")
        << GrammarState{.hasGrammar = true, .debugOutputChanged = true}
        << GrammarEnabled{.parse = true};
    QTest::newRow("changes but no grammar")
        << GrammarState{.fileChanged = true, .grammarChanged = true, .debugOutputChanged = true}
        << GrammarEnabled{};
    QTest::newRow("results shown")
        << GrammarState{.hasGrammar = true, .resultsShown = true, .hasResults = true}
        << GrammarEnabled{.exportResults = true};
    // This row and the two after it each spoil one condition of "results shown": the pane is
    // hidden, a run is in progress, or there are no results.
    QTest::newRow("results hidden") << GrammarState{.hasGrammar = true, .hasResults = true} << GrammarEnabled{};
    QTest::newRow("run in progress")
        << GrammarState{.hasGrammar = true, .resultsShown = true, .hasResults = true, .runInProgress = true}
        << GrammarEnabled{};
    QTest::newRow("pane shown, no results")
        << GrammarState{.hasGrammar = true, .resultsShown = true}
        << GrammarEnabled{};
    // A write (an export among them) or read of the document's files runs:
    // no second export, no run whose scripts could edit.
    QTest::newRow("results shown, writing")
        << GrammarState{.hasGrammar = true, .resultsShown = true, .hasResults = true, .writing = true}
        << GrammarEnabled{};
    // Without the write this state would allow both parse and export, so the row shows that
    // writing overrides each of them.
    QTest::newRow("bytes changed, writing")
        << GrammarState{.hasGrammar = true, .fileChanged = true, .resultsShown = true, .hasResults = true,
                        .writing = true}
        << GrammarEnabled{};
}

void WindowActionsTest::grammarRules()
{
    QFETCH(GrammarState, state);
    QFETCH(GrammarEnabled, expected);
    QVERIFY(GrammarActions::enabledFor(state) == expected);
}

// Reuses one object per group for several states, because update() must also switch off what an
// earlier call switched on. A version that could only enable would pass the first checks and fail
// the later ones.
void WindowActionsTest::updateAppliesTheRules()
{
    FileActions file;
    file.update(FileState{.hasDocument = true, .modified = true});
    QVERIFY(file.revert()->isEnabled() && file.save()->isEnabled());
    QVERIFY(file.print()->isEnabled() && file.pageSetup()->isEnabled());
    // The printing flag is the one difference from the first update, so Print going off while Page
    // Setup stays on can come from nothing else.
    file.update(FileState{.hasDocument = true, .modified = true, .printing = true});
    QVERIFY(!file.print()->isEnabled() && file.pageSetup()->isEnabled());
    file.update(FileState{.hasDocument = true});
    QVERIFY(!file.revert()->isEnabled());

    EditActions edit;
    edit.update(EditState{.hasDocument = true, .copyAvailable = true, .pasteAvailable = true, .deleteAvailable = true,
                          .bytesPresent = true, .insertMode = true, .hasSelection = true});
    // The object name is passed as the message, since inside a loop the failing line would not
    // tell which action was wrong.
    for (QAction *a : {edit.cut(), edit.copy(), edit.paste(), edit.del(), edit.selectAll(), edit.toggleInsertMode(),
                       edit.showSelection()})
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    // Enabled and checked are separate properties of the action: the loop above covers the first,
    // this line the tick that insertMode asks for.
    QVERIFY(edit.toggleInsertMode()->isChecked());
    // An empty state must undo everything, the check mark included, or a window that lost its
    // document would keep showing the old mode.
    edit.update(EditState{});
    for (QAction *a : {edit.cut(), edit.copy(), edit.paste(), edit.del(), edit.selectAll(), edit.toggleInsertMode(),
                       edit.showSelection()})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(!edit.toggleInsertMode()->isChecked());

    GrammarActions grammar;
    // Parse and export are allowed together: changed bytes do not withdraw results that are still
    // shown. The single exportResults flag drives both the text and the XML action, while
    // processResults() stays off in this state.
    grammar.update(GrammarState{.hasGrammar = true, .fileChanged = true, .resultsShown = true, .hasResults = true});
    QVERIFY(grammar.parse()->isEnabled());
    QVERIFY(grammar.exportResultsToText()->isEnabled() && grammar.exportResultsToXML()->isEnabled());
    QVERIFY(!grammar.processResults()->isEnabled());
}

// Both windows live at the same time, because sharing and separation can only be told apart by
// comparing the actions of two installed menus.
void WindowActionsTest::menuBarsShareTheProgramsActions()
{
    QMainWindow one, two;
    MainMenu *first = MainMenu::install(&one);
    MainMenu *second = MainMenu::install(&two);
    // of() must lead from a window back to the very menu that install() returned, not to the one
    // installed last; with a single window the two could not be told apart.
    QCOMPARE(MainMenu::of(&one), first);
    QCOMPARE(MainMenu::of(&two), second);
    const ProgramActions &app = ProgramActions::shared();
    // The same Quit object in both menu bars, one shortcut for both.
    QVERIFY(menuActions(one).contains(app.terminate()));
    QVERIFY(menuActions(two).contains(app.terminate()));
    // The application context lets the key work whichever window is active. Were there a Quit
    // action per window instead, Qt would find the key ambiguous and trigger neither.
    QCOMPARE(app.terminate()->shortcutContext(), Qt::ApplicationShortcut);
    // Each window's own groups are its own, and disabled without a document.
    QVERIFY(first->file() != second->file());
    QVERIFY(menuActions(one).contains(first->file()->save()));
    // The negative check matters as much as the one above: a menu listing both windows' Save
    // actions would pass the first and let one window save the other's document.
    QVERIFY(!menuActions(one).contains(second->file()->save()));
    // The test makes no update() call before this, so the actions have to be disabled as install()
    // leaves them.
    for (QAction *a : {first->file()->save(), first->edit()->undo(), first->edit()->copy(),
                       first->navigation()->gotoPosition()})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    // The texts, names and keys of the menus stay as they were.
    QCOMPARE(app.terminate()->objectName(), QStringLiteral("terminate"));
    QCOMPARE(test::shownText(first->file()->save()->text()), QStringLiteral("Save"));
    QCOMPARE(first->file()->save()->shortcut(), QKeySequence(QKeySequence::Save));
    QCOMPARE(test::shownText(first->navigation()->gotoPosition()->text()), QStringLiteral("Go to Position..."));
    QCOMPARE(first->navigation()->gotoPosition()->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    // An action the program handles is enabled while its handler lives.
    {
        // Lives in a block of its own so that it is destroyed at the closing brace, before the
        // check that follows.
        QObject handler;
        ProgramActions::handle(app.newDocument(), &handler, [] {});
        QVERIFY(app.newDocument()->isEnabled());
    }
    // No events are processed in between, so the action has to be disabled during the handler's
    // destruction, not later from the event loop. It also leaves the shared action without a
    // handler for the tests that follow.
    QVERIFY(!app.newDocument()->isEnabled());
}

void WindowActionsTest::menuCommandsHaveTheirStandardKeys_data()
{
    // The object name is what finds the action; the row's title is a label for the test output and
    // may differ, as in "Close" and performClose.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("key");
    // The keys a Linux desktop gives these commands, whatever keyboard
    // scheme the platform reports (a bare X server has none for Save As).
    QTest::newRow("New") << "newDocument" << "New" << QKeySequence(QStringLiteral("Ctrl+N"));
    QTest::newRow("Open") << "openDocument" << "Open..." << QKeySequence(QStringLiteral("Ctrl+O"));
    QTest::newRow("Close") << "performClose" << "Close" << QKeySequence(QStringLiteral("Ctrl+W"));
    QTest::newRow("Save") << "saveDocument" << "Save" << QKeySequence(QStringLiteral("Ctrl+S"));
    QTest::newRow("Save As") << "saveDocumentAs" << "Save As..." << QKeySequence(QStringLiteral("Ctrl+Shift+S"));
    QTest::newRow("Print") << "printDocument" << "Print..." << QKeySequence(QStringLiteral("Ctrl+P"));
    QTest::newRow("Quit") << "terminate" << "Quit Vantorix It!" << QKeySequence(QStringLiteral("Ctrl+Q"));
    QTest::newRow("Undo") << "undo" << "Undo" << QKeySequence(QStringLiteral("Ctrl+Z"));
    QTest::newRow("Redo") << "redo" << "Redo" << QKeySequence(QStringLiteral("Ctrl+Shift+Z"));
    QTest::newRow("Cut") << "cut" << "Cut" << QKeySequence(QStringLiteral("Ctrl+X"));
    QTest::newRow("Copy") << "copy" << "Copy" << QKeySequence(QStringLiteral("Ctrl+C"));
    QTest::newRow("Paste") << "paste" << "Paste" << QKeySequence(QStringLiteral("Ctrl+V"));
    // The object name is "delete" although the accessor is del(), since delete is a reserved word
    // in C++ and cannot name a method.
    QTest::newRow("Delete") << "delete" << "Delete" << QKeySequence(QStringLiteral("Del"));
    QTest::newRow("Select All") << "selectAll" << "Select All" << QKeySequence(QStringLiteral("Ctrl+A"));
    QTest::newRow("Find") << "performFindPanelAction" << "Find..." << QKeySequence(QStringLiteral("Ctrl+F"));
    QTest::newRow("Find Next") << "findNext" << "Find Next" << QKeySequence(QStringLiteral("Ctrl+G"));
    QTest::newRow("Find Previous") << "findPrevious" << "Find Previous" << QKeySequence(QStringLiteral("Ctrl+Shift+G"));
    QTest::newRow("Find using selection") << "findUsingSelection" << "Find using selection..."
                                          << QKeySequence(QStringLiteral("Ctrl+E"));
    QTest::newRow("Go to Position") << "gotoPosition" << "Go to Position..." << QKeySequence(QStringLiteral("Ctrl+L"));
    QTest::newRow("Next Pane") << "selectNextPane" << "Next Pane" << QKeySequence(QStringLiteral("F6"));
    QTest::newRow("Previous Pane") << "selectPreviousPane" << "Previous Pane"
                                   << QKeySequence(QStringLiteral("Shift+F6"));
    QTest::newRow("Preferences") << "showPreferences" << "Preferences..." << QKeySequence(QStringLiteral("Ctrl+,"));
    QTest::newRow("Help") << "showHelp" << "Vantorix It! Help" << QKeySequence(QStringLiteral("F1"));
}

// Each row installs a fresh menu bar and looks the command up by object name, so the test also
// fails if a command is renamed or drops out of the menus. It checks no enabled state: the
// commands of a window without a document still carry their keys.
void WindowActionsTest::menuCommandsHaveTheirStandardKeys()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    QFETCH(QKeySequence, key);
    QMainWindow window;
    MainMenu::install(&window);
    QAction *found = nullptr;
    for (QAction *a : menuActions(window))
        if (a->objectName() == objectName)
            found = a;
    // Must come before the pointer is used: QVERIFY returns from the function on failure, so a
    // missing command fails its row instead of crashing the test.
    QVERIFY(found != nullptr);
    QCOMPARE(vx::test::shownText(found->text()), text);
    // Asks whether the key is among the shortcuts rather than equal to the first one, so an action
    // may carry further keys. The message lists those it has.
    QVERIFY2(found->shortcuts().contains(key), qPrintable(QKeySequence::listToString(found->shortcuts())));
}

// The program's commands are one action in every menu bar; a screen reader
// finds them in each window's menus, also once the first window is gone.
void WindowActionsTest::everyMenuBarShowsTheProgramsCommandsToScreenReaders()
{
    const ProgramActions &app = ProgramActions::shared();
    // Held by pointer, unlike the second window, so that it can be destroyed halfway through while
    // the other one stays.
    auto one = std::make_unique<QMainWindow>();
    QMainWindow two;
    MainMenu *first = MainMenu::install(one.get());
    MainMenu *second = MainMenu::install(&two);
    // The items a screen reader lists in a menu: name, place, parent.
    auto items = [](QMenu *menu) {
        QStringList names;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(menu);
        // Problems come back as a list with one telling entry. It contains none of the wanted
        // names, so the caller's check fails and its message shows what went wrong.
        if (iface == nullptr)
            return QStringList{QStringLiteral("no interface")};
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface *item = iface->child(i);
            // Checks the tree in both directions: the item must name this menu as its parent, and
            // the menu must give back the index it was fetched by. A reader moving from item to
            // item relies on both.
            if (item == nullptr || item->parent() != iface || iface->indexOfChild(item) != i)
                return QStringList{QStringLiteral("item %1 out of place").arg(i)};
            // Separators are left out of the names but still count in the index. A menu of New,
            // separator, Save has children 0 to 2 and yields two names.
            if (item->role() != QAccessible::Separator)
                names << item->text(QAccessible::Name);
        }
        return names;
    };
    // Mixes shared actions with Save, which belongs to the window, so both kinds have to appear in
    // each File menu.
    const QStringList wanted{test::shownText(app.newDocument()->text()), test::shownText(app.openDocument()->text()),
                             QStringLiteral("Save"), test::shownText(app.terminate()->text())};
    for (QMenu *menu : {first->fileMenu(), second->fileMenu()}) {
        const QStringList names = items(menu);
        for (const QString &name : wanted)
            QVERIFY2(names.contains(name), qPrintable(names.join(QLatin1Char('|'))));
    }
    // Each menu has its own item for the shared action, with its own state.
    QAccessibleInterface *firstMenu = QAccessible::queryAccessibleInterface(first->fileMenu());
    QAccessibleInterface *secondMenu = QAccessible::queryAccessibleInterface(second->fileMenu());
    // The position among the menu's actions is used below as the child index. That holds because
    // separators are children as well, and it is applied to both menus, so Quit must stand at the
    // same place in each.
    const int quit = int(first->fileMenu()->actions().indexOf(app.terminate()));
    QVERIFY(quit >= 0);
    // The action behind both items is one object, but the items must be two: a single item could
    // have only one parent, and the other menu would fail the parent check in items().
    QVERIFY(firstMenu->child(quit) != secondMenu->child(quit));
    QCOMPARE(firstMenu->child(quit)->role(), QAccessible::MenuItem);
    QCOMPARE(firstMenu->child(quit)->text(QAccessible::Accelerator),
             app.terminate()->shortcut().toString(QKeySequence::NativeText));
    // The menu is an item of its menu bar.
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(second->menuBar());
    // The first title on the bar is taken to be File. Its child must be the same interface that
    // was queried from the menu directly, and the way back up must arrive at this title again.
    QAccessibleInterface *fileItem = bar->child(0);
    QVERIFY(fileItem != nullptr);
    QCOMPARE(fileItem->child(0), secondMenu);
    QCOMPARE(secondMenu->parent(), fileItem);
    // Destroys the first window with its menus while the shared actions live on. From here on one,
    // first and firstMenu must not be used; the second window's items must not have depended on
    // them.
    one.reset();
    // Queries the menu again for each name instead of reusing the earlier list, which was read
    // while the first window still existed.
    for (const QString &name : wanted)
        QVERIFY(items(second->fileMenu()).contains(name));
    // About is a shared action as well, so the check covers a second menu that the first window's
    // end could have emptied.
    QVERIFY(items(second->menuBar()->findChild<QMenu *>(QStringLiteral("helpMenu"))).contains(vx::test::shownText(app.about()->text())));
}

// The generated moc file is included after the class because Q_OBJECT stands in a source file
// here; without it the class's meta-object code would be missing when linking.
VX_GUI_TEST_MAIN(WindowActionsTest)
#include "windowactions_test.moc"
