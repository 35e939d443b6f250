// The Grammar menu of a real grammar window over a real grammar file: its
// commands follow what the inspector shows and selects, adding a structure
// or a fixed value marks the document modified, Add Element opens the
// Append menu of the selected row, mail goes to the author as one address
// with each field escaped, submitting stays off without its address, the
// description is switched to and edited in place, Show Messages makes the
// window tall enough, and the split between editor and messages keeps its
// rules.

#include "grammarwindows.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include "actions/grammardocumentactions.h"
#include "actions/windowactions.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/inspectorpanes.h"
#include "grammar/maskpanel.h"
#include "grammar/maskvalues.h"
#include "grammar/structureelementnode.h"
#include "grammar/valuemodels.h"
#include "messages/messagedialogcontroller.h"
#include "platform/settings.h"
#include "text/stringbridge.h"
#include "window/descriptioncontainer.h"
#include "window/documentlist.h"
#include "window/grammaractions.h"
#include "window/grammardocument.h"
#include "window/grammarmail.h"
#include "window/grammarwindow.h"

#include <functional>

#include <grammar.h>
#include <elementvalues.h>
#include <structureelement.h>
#include <value.h>

using namespace vx;
using vx::window::GrammarCommands;
using vx::window::GrammarMail;
using vx::window::GrammarWindow;

namespace {

// Catches the mailto: and file: addresses the program hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the receiver by slot name for each QDesktopServices::openUrl() on these schemes, so
    // no mail program or browser starts during a test. The registration holds for the whole
    // process, not just for the window under test.
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "take");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "take");
    }
    // Ends the redirection with the scope of the catcher: a test that needs addresses caught has
    // to keep one alive across the trigger.
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    // In the order they were opened; tests compare the count as well as the first entry.
    QList<QUrl> urls;
public Q_SLOTS:
    // Found by its name "take" at run time, so renaming it or changing its parameter breaks the
    // catching without a compile error.
    void take(const QUrl &url) { urls << url; }
};

// A copy of the grammar with every element kind, opened in its window,
// with fresh folders and recorded prompts; `beforeOpening` sets what the
// window finds already there (settings, the environment).
struct OpenedGrammar {
    // Members are built in this order and before the constructor's body, so the folders and the
    // prompt recording are in place when the window opens.
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    // Not owned: cleanup() closes the window after the test. Null when nothing opened or the
    // window did not show in time, which is why tests check it before anything else.
    GrammarWindow *window = nullptr;

    // Copies the fixture, opens the copy through the document list as the program does, and waits
    // for the window. The test then drives that window, and a save writes the copy, not the
    // fixture in the source tree.
    explicit OpenedGrammar(const std::function<void()> &beforeOpening = {})
    {
        // Runs after the members exist but before the window does, so a value set here is already
        // there when the window first reads it.
        if (beforeOpening)
            beforeOpening();
        const QString path = dir.filePath(QStringLiteral("all-kinds.grammar"));
        QFile::copy(QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/synthetic/all-kinds.grammar"), path);
        // QFile::copy takes the source's permissions along. A read-only source tree would give a
        // read-only copy, and the test that saves the grammar could not write it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        window::DocumentList::shared().open({QUrl::fromLocalFile(path)});
        // value(0) gives null on an empty list instead of asserting. Taking the first window
        // relies on cleanup() having closed those of the test before.
        window = GrammarWindow::windows().value(0);
        // A window that is not visible within five seconds counts as not opened, so the test fails
        // at its first check and not later on missing focus or geometry.
        if (window != nullptr && !QTest::qWaitFor([this] { return window->isVisible(); }, 5000))
            window = nullptr;
        if (window != nullptr)
            window->outline()->expandAll();
    }

    // Selects the row named `name` under the top-level structure `top`
    // (only `top` with an empty name).
    grammar::GrammarNode *select(const QString &top, const QString &name = QString())
    {
        // Looks at two levels only, the top-level rows and their direct children, and compares the
        // shown text exactly. An element nested deeper is not found.
        grammar::GrammarOutlineModel *model = window->outlineModel();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex structure = model->index(i, 0);
            if (structure.data().toString() != top)
                continue;
            QModelIndex found = structure;
            if (!name.isEmpty()) {
                // Reset before the search, so an element name that does not exist gives null
                // instead of quietly selecting the structure around it.
                found = QModelIndex();
                for (int j = 0; j < model->rowCount(structure); ++j) {
                    // The loop does not stop at a match: of several children with the same name
                    // the last one is taken.
                    if (model->index(j, 0, structure).data().toString() == name)
                        found = model->index(j, 0, structure);
                }
            }
            // The first structure named `top` decides. If the element is missing there, a later
            // structure of the same name is not searched.
            if (!found.isValid())
                return nullptr;
            // Making the row current is what moves the inspector, so callers ask for currentPane()
            // only after this call.
            window->outline()->setCurrentIndex(found);
            return model->nodeAt(found);
        }
        return nullptr;
    }

    // Object names in the order of all(). Callers compare the whole list, so a command that is
    // wrongly on fails a test just like one that is wrongly off, and so does a changed order.
    QStringList enabledCommands() const
    {
        QStringList on;
        for (QAction *action : window->grammarActions()->all()) {
            if (action->isEnabled())
                on << action->objectName();
        }
        return on;
    }
};

} // namespace

// Qt Test runs init() before and cleanup() after every test function and every data row, so each
// row starts with a window of its own and without $EMAIL.
class GrammarActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void commandsFollowTheInspector_data();
    void commandsFollowTheInspector();
    void addingMarksTheDocumentModified_data();
    void addingMarksTheDocumentModified();
    void typedFixedValuesCloseTheirOwnEditors();
    void addElementOpensTheAppendMenu();
    void maskCommandsUseTheMaskSheet();
    void referencedGrammarIsChosenInTheGrammarFolder();
    void mailToTheAuthor_data();
    void mailToTheAuthor();
    void mailUrlsKeepEveryField_data();
    void mailUrlsKeepEveryField();
    void submissionWaitsForItsAddress();
    void descriptionIsSwitchedToAndEdited();
    void typedDescriptionIsAskedAboutOnClose();
    void showMessagesMakesRoom_data();
    void showMessagesMakesRoom();
    void onlyTheMessagePaneCollapses();
    void helpFollowsTheSelection();

private:
    // What $EMAIL held when init() ran, null if it was not set; cleanup() reads it.
    QByteArray m_email;
};

// The mail command compares the author's address with the user's. With $EMAIL of the machine left
// in place, the result would depend on who runs the tests.
void GrammarActionsTest::init()
{
    m_email = qgetenv("EMAIL");
    qunsetenv("EMAIL");
}

void GrammarActionsTest::cleanup()
{
    // Windows go first, while the environment is still the one the test ran with.
    test::closeGrammarWindows();
    // Tested with isNull() and not isEmpty(): a variable that was set but empty is put back as
    // empty, one that was not set is not created.
    if (!m_email.isNull())
        qputenv("EMAIL", m_email);
}

// The `enabled` lists have to name the commands in menu order, because the test puts them between
// the fixed ones and compares complete lists. The mask row, for example, expects showGrammarInfo,
// addMask, editMask, removeMask, addFixedValue, switchDescription and so on.
void GrammarActionsTest::commandsFollowTheInspector_data()
{
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("tableSelected"); // a table of the pane with its first row selected
    QTest::addColumn<QStringList>("enabled");   // besides the ones always on
    QTest::newRow("nothing") << "" << "" << "" << QStringList{};
    QTest::newRow("structure") << "Container" << "" << "" << QStringList{};
    QTest::newRow("number with masks") << "Container" << "Flags" << "" << QStringList{"addMask", "addFixedValue"};
    QTest::newRow("mask selected") << "Container" << "Flags" << "masksTableView"
                                   << QStringList{"addMask", "editMask", "removeMask", "addFixedValue"};
    // A selected fixed value turns on only its own removal. The mask commands that need a selected
    // mask stay off although a number element has both tables.
    QTest::newRow("number's value selected") << "Container" << "Version" << "numberFixedValuesTableView"
                                             << QStringList{"addMask", "addFixedValue", "removeFixedValue"};
    QTest::newRow("binary") << "Container" << "Magic" << "" << QStringList{"addFixedValue"};
    QTest::newRow("binary's value selected") << "Container" << "Magic" << "binaryFixedValuesTableView"
                                             << QStringList{"addFixedValue", "removeFixedValue"};
    QTest::newRow("string") << "Container" << "Title" << "" << QStringList{"addFixedValue"};
    // An offset element takes neither masks nor fixed values, so just the commands that are always
    // on remain.
    QTest::newRow("offset") << "Container" << "PayloadOffset" << "" << QStringList{};
    QTest::newRow("grammar reference") << "Container" << "Embedded image" << ""
                                       << QStringList{"selectReferencedGrammar"};
    QTest::newRow("structure reference") << "Container" << "Items" << "" << QStringList{};
}

void GrammarActionsTest::commandsFollowTheInspector()
{
    QFETCH(QString, top);
    QFETCH(QString, element);
    QFETCH(QString, tableSelected);
    QFETCH(QStringList, enabled);
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    // With an empty `top` nothing is selected by the test, and the commands are checked as the
    // freshly opened window shows them.
    if (!top.isEmpty())
        QVERIFY(opened.select(top, element) != nullptr);
    if (!tableSelected.isEmpty()) {
        auto *pane = opened.window->inspectorPanes()->currentPane();
        auto *table = pane->findChild<QTableView *>(tableSelected);
        QVERIFY(table != nullptr);
        // On an empty table selectRow(0) would select nothing, and the row would then fail further
        // down with a misleading list.
        QVERIFY(table->model()->rowCount() > 0);
        table->selectRow(0);
    }
    // Always: the sheet, the panes and help; mail for an author's address
    // that is not the user's; submission not without its address.
    const QStringList expected = QStringList{"showGrammarInfo"} + enabled +
                                 QStringList{"switchDescription", "showMessages", "emailGrammarAuthor", "showHelp"};
    QCOMPARE(opened.enabledCommands(), expected);
    // Joined and compared with an empty text, so a failure prints the names of the widgets instead
    // of just a count.
    QCOMPARE(test::missingAccessibleNames(opened.window).join(QLatin1Char(',')), QString());
    // A selected row that goes takes its commands with it.
    if (tableSelected == QLatin1String("masksTableView")) {
        opened.window->grammarActions()->removeMask()->trigger();
        auto *table = opened.window->inspectorPanes()->currentPane()->findChild<QTableView *>(tableSelected);
        // Cleared by the test itself, so the check does not depend on which row, if any, the view
        // selects after the removal.
        table->clearSelection();
        QVERIFY(!opened.window->grammarActions()->removeMask()->isEnabled());
        QVERIFY(opened.window->document()->isModified());
    }
    // Matches the number, string and binary tables by their common ending; "masksTableView" does
    // not end this way and is handled above.
    if (tableSelected.endsWith(QLatin1String("FixedValuesTableView"))) {
        auto *table = opened.window->inspectorPanes()->currentPane()->findChild<QTableView *>(tableSelected);
        const int before = table->model()->rowCount();
        opened.window->grammarActions()->removeFixedValue()->trigger();
        // Compared right after the trigger without waiting: the table's model has to follow the
        // removal synchronously.
        QCOMPARE(table->model()->rowCount(), before - 1);
        table->clearSelection();
        QVERIFY(!opened.window->grammarActions()->removeFixedValue()->isEnabled());
    }
}

void GrammarActionsTest::addingMarksTheDocumentModified_data()
{
    QTest::addColumn<QString>("element"); // empty: Add Structure
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("valueType");   // of the new fixed value
    QTest::addColumn<bool>("viaButton");  // the pane's Add button, else the menu command
    // The -1 is never read: with an empty element name the test returns before it looks at a
    // value's type.
    QTest::newRow("structure") << "" << "" << -1 << false;
    QTest::newRow("unsigned number") << "Version" << "numberFixedValuesTableView" << int(VALUE_TYPE_UNSIGNED)
                                     << false;
    QTest::newRow("signed number") << "Delta" << "numberFixedValuesTableView" << int(VALUE_TYPE_SIGNED) << false;
    QTest::newRow("string") << "Title" << "stringFixedValuesTableView" << int(VALUE_TYPE_STRING) << false;
    QTest::newRow("binary") << "Magic" << "binaryFixedValuesTableView" << int(VALUE_TYPE_BINARY) << false;
    QTest::newRow("number, the pane's button") << "Version" << "numberFixedValuesTableView"
                                               << int(VALUE_TYPE_UNSIGNED) << true;
}

// Counts the notices that ask the grammar's listeners to map again.
static RC countGrammarChange(HGRAMMAR, GRAMMAR_CHANGE_DATA *pData, void *pUserData)
{
    // Other changes, such as the new value itself, reach the callback too but are not counted.
    // Only a notice carrying the remap flag would make a mapping run again.
    if (pData != nullptr && (pData->flags & GRAMMAR_CHANGE_FLAG_REMAP) != 0)
        ++*static_cast<int *>(pUserData);
    return RC_SUCCESS;
}

void GrammarActionsTest::addingMarksTheDocumentModified()
{
    QFETCH(QString, element);
    QFETCH(QString, table);
    QFETCH(int, valueType);
    QFETCH(bool, viaButton);
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    GrammarWindow *w = opened.window;
    // The baseline for the checks below: opening and expanding the grammar must not count as a
    // change.
    QVERIFY(!w->document()->isModified());
    // An empty structure or placeholder value changes no mapping: the
    // grammar's listeners (documents mapping with it) are not asked to map
    // again.
    int heard = 0;
    // The callback gets the address of a local variable, so it must be removed before this
    // function returns.
    QCOMPARE(GrammarAddChangedCallback(w->hGrammar(), &countGrammarChange, &heard), RC(RC_SUCCESS));
    // QVERIFY and QCOMPARE return from the function on failure, so a plain call at the end could
    // be skipped. The guard is declared after `heard` and `opened` and therefore runs while both
    // still exist. Removal names the same callback and user data as the registration.
    auto stopListening = qScopeGuard(
        [&] { GrammarRemoveChangedCallback(w->hGrammar(), &countGrammarChange, &heard); });
    if (element.isEmpty()) {
        // The count before the addition is also the index of the appended row: with 3 structures
        // the new one is row 3.
        const int before = w->outlineModel()->rowCount();
        w->structureActions()->addStructure()->trigger();
        QCOMPARE(w->outlineModel()->rowCount(), before + 1);
        // Its name is being typed.
        QCOMPARE(w->outline()->currentIndex().row(), before);
        // The editor is looked up at once, without waiting, so Add Structure has to open it within
        // the trigger.
        auto *editor = w->outline()->findChild<QLineEdit *>(QStringLiteral("NodeNameEditor"));
        QVERIFY(editor != nullptr && editor->isVisibleTo(w));
        QVERIFY(w->document()->isModified());
        QCOMPARE(heard, 0);
        return;
    }
    grammar::GrammarNode *node = opened.select(QStringLiteral("Container"), element);
    QVERIFY(node != nullptr);
    auto *view = w->inspectorPanes()->currentPane()->findChild<QTableView *>(table);
    QVERIFY(view != nullptr);
    const int before = view->model()->rowCount();
    // Selecting the element came after the registration; only notices from the addition itself are
    // to be counted.
    heard = 0;
    if (viaButton) {
        // The button has the same object name as the menu command but is searched in the current
        // pane, so this takes the other way to the same addition.
        auto *add = w->inspectorPanes()->currentPane()->findChild<QPushButton *>(QStringLiteral("addFixedValue"));
        QVERIFY(add != nullptr && add->isVisibleTo(w));
        add->click();
    } else {
        w->grammarActions()->addFixedValue()->trigger();
    }
    QCOMPARE(view->model()->rowCount(), before + 1);
    QVERIFY(w->document()->isModified());
    QCOMPARE(heard, 0);
    // The new row is selected and its name in editing.
    QCOMPARE(view->currentIndex().row(), before);
    QVERIFY(!view->viewport()->findChildren<QLineEdit *>().isEmpty());
    // The cast holds because select() was given an element name, so the node is a child of a
    // structure and not the structure itself.
    HSTRUCTUREELEMENT hElement = static_cast<grammar::StructureElementNode *>(node)->elementHandle();
    HVALUE value = nullptr;
    // Asks the grammar and not the table, so a row that existed only in the view would fail here.
    // The old count is again the index of the new value.
    QCOMPARE(StructureElementQueryFixedValue(hElement, before, &value), RC(RC_SUCCESS));
    VALUE_TYPE type = VALUE_TYPE_NONE;
    QCOMPARE(ValueQueryType(value, &type), RC(RC_SUCCESS));
    QCOMPARE(int(type), valueType);
    // The suffix keeps the two rows on "Version" from writing the same picture: one ends in
    // "Version", the other in "Version-button".
    test::screenshot(w, QStringLiteral("fixed-value-added-") + element + (viaButton ? "-button" : ""));
}

// A fixed value typed into the table: each commit changes the element,
// whose notice comes back to the table while its editor is still open.  The
// editor stays the table's until it closes (Qt warns of an editor closed
// by a view that does not own it).
void GrammarActionsTest::typedFixedValuesCloseTheirOwnEditors()
{
    // Set before the first editor opens, and in force until the test function ends. The pattern
    // matches anywhere in the text, so any warning that mentions closeEditor fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("closeEditor")));
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    GrammarWindow *w = opened.window;
    grammar::GrammarNode *node = opened.select(QStringLiteral("Container"), QStringLiteral("Version"));
    QVERIFY(node != nullptr);
    auto *view = w->inspectorPanes()->currentPane()->findChild<QTableView *>(QStringLiteral("numberFixedValuesTableView"));
    QVERIFY(view != nullptr);
    const int before = view->model()->rowCount();
    w->grammarActions()->addFixedValue()->trigger();
    QCOMPARE(view->model()->rowCount(), before + 1);
    // The name, Tab to the value, the value, Return.
    auto editorOf = [view]() -> QLineEdit * {
        // Views delete closed editors later, not at once, so an old editor can still be a child of
        // the viewport. Visibility tells the one in use from those.
        const QList<QLineEdit *> editors = view->viewport()->findChildren<QLineEdit *>();
        for (QLineEdit *e : editors) {
            if (e->isVisible())
                return e;
        }
        return nullptr;
    };
    QLineEdit *editor = editorOf();
    QVERIFY(editor != nullptr);
    // Selected first so that the typing replaces the placeholder name instead of being added to
    // it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Seven"));
    QTest::keyClick(editor, Qt::Key_Tab);
    // Waits for an editor that is not the name's one. Without the comparison the old editor, if
    // still visible, would pass and the "7" would go into the name.
    QTRY_VERIFY(editorOf() != nullptr && editorOf() != editor);
    editor = editorOf();
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("7"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Lets the closed editors really go, so a warning from their end falls within this test and
    // the lookup below sees the final state.
    test::drainDeferredDeletes();
    QCOMPARE(view->model()->index(before, grammar::FixedValuesModel::NameColumn).data().toString(),
             QStringLiteral("Seven"));
    QCOMPARE(view->model()->index(before, grammar::FixedValuesModel::ValueColumn).data().toString(),
             QStringLiteral("7"));
    // Return must end the editing: an editor still open here would mean that the element's notice
    // had opened or kept one.
    QVERIFY(editorOf() == nullptr);
    test::screenshot(w, QStringLiteral("fixed-value-typed"));
}

void GrammarActionsTest::addElementOpensTheAppendMenu()
{
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    QVERIFY(opened.select(QStringLiteral("Trailer")) != nullptr);
    QAction *add = opened.window->structureActions()->addStructureElement();
    QVERIFY(add->isEnabled());
    QStringList entries;
    // Queued before the trigger because the menu has to run its own event loop: the timer fires
    // inside it, while trigger() has not returned. `entries` is a local captured by reference,
    // which works only since the menu is closed before this function goes on.
    QTimer::singleShot(0, this, [&entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // Without an open menu the list stays empty, and the two checks at the end fail.
        if (menu == nullptr)
            return;
        for (QAction *action : menu->actions()) {
            entries << vx::test::shownText(action->text());
            if (action->menu() != nullptr) {
                // Entries of a submenu get a "> " in front. The checks thus also say where an
                // entry stands: Number in a submenu, Remove in the menu itself.
                for (QAction *sub : action->menu()->actions())
                    entries << QStringLiteral("> ") + vx::test::shownText(sub->text());
            }
        }
        test::screenshot(menu, QStringLiteral("append-menu"));
        // Closing ends the menu's event loop and lets trigger() return; without it the test would
        // hang here.
        menu->close();
    });
    add->trigger();
    QVERIFY(entries.contains(QStringLiteral("> Number")));
    QVERIFY(entries.contains(QStringLiteral("Remove")));
}

void GrammarActionsTest::maskCommandsUseTheMaskSheet()
{
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    GrammarWindow *w = opened.window;
    QVERIFY(opened.select(QStringLiteral("Container"), QStringLiteral("Flags")) != nullptr);
    auto *masks = w->inspectorPanes()->currentPane()->findChild<QTableView *>(QStringLiteral("masksTableView"));
    QVERIFY(masks != nullptr);
    // The starting point for the counts below: 3 masks, 4 after the addition, 3 again after the
    // removal.
    QCOMPARE(masks->model()->rowCount(), 3);
    // Add: the sheet on a new mask, which the element takes on OK.
    w->grammarActions()->addMask()->trigger();
    QCOMPARE(opened.prompts->sheets.size(), 1);
    auto *sheet = qobject_cast<grammar::MaskPanel *>(opened.prompts->sheets.last());
    // The trigger returns with the sheet still open, so the test can fill it in and close it by
    // hand.
    QVERIFY(sheet != nullptr && sheet->isVisible());
    QVERIFY(sheet->addMode());
    sheet->setHexString(QStringLiteral("3"));
    sheet->closeSheet();
    // The mask joins the element only with closeSheet(); the table is expected to show it without
    // waiting.
    QCOMPARE(masks->model()->rowCount(), 4);
    QVERIFY(w->document()->isModified());
    // Edit: the same sheet on the selected mask.
    masks->selectRow(1);
    QVERIFY(w->grammarActions()->editMask()->isEnabled());
    w->grammarActions()->editMask()->trigger();
    QCOMPARE(opened.prompts->sheets.size(), 2);
    // Compares pointers: the window keeps one sheet and uses it again, switched from adding to
    // editing.
    QCOMPARE(opened.prompts->sheets.last(), static_cast<QDialog *>(sheet));
    QVERIFY(!sheet->addMode());
    // Hexadecimal digits without a prefix: 70 is 112, the bits 4 to 6. This shows that the sheet
    // was loaded from the second row and not left with the "3" typed before.
    QCOMPARE(sheet->hexString(), QStringLiteral("70"));
    sheet->performClose();
    // Remove: the selected mask goes, and with it the commands that need one.
    masks->selectRow(1);
    w->grammarActions()->removeMask()->trigger();
    QCOMPARE(masks->model()->rowCount(), 3);
}

void GrammarActionsTest::referencedGrammarIsChosenInTheGrammarFolder()
{
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    GrammarWindow *w = opened.window;
    grammar::GrammarNode *node = opened.select(QStringLiteral("Container"), QStringLiteral("Embedded image"));
    QVERIFY(node != nullptr);
    // No such file is created. The command has to store the chosen path without needing the
    // grammar to exist.
    const QString chosen = opened.dir.filePath(QStringLiteral("gif.grammar"));
    // One answer is queued for two questions: the first takes it, the second finds none and is
    // treated as cancelled.
    opened.prompts->openAnswers << QList<QUrl>{QUrl::fromLocalFile(chosen)};
    w->grammarActions()->selectReferencedGrammar()->trigger();
    QCOMPARE(opened.prompts->openQuestions.size(), 1);
    // The dialog starts from the file the element refers to so far, so this is checked before the
    // new path is looked at.
    QCOMPARE(opened.prompts->openQuestions.first().suggestedName, QStringLiteral("png.grammar"));
    QCOMPARE(node->get(vx::grammar::Prop::ReferencedFileName).toString(), chosen);
    QVERIFY(w->document()->isModified());
    // A cancelled dialog changes nothing.
    w->grammarActions()->selectReferencedGrammar()->trigger();
    QCOMPARE(node->get(vx::grammar::Prop::ReferencedFileName).toString(), chosen);
}

// Addresses count as the user's own regardless of case and surrounding blanks, whether they come
// from $EMAIL or from the setting. An address of blanks only counts as none.
void GrammarActionsTest::mailToTheAuthor_data()
{
    QTest::addColumn<QString>("address");  // the grammar's
    QTest::addColumn<QString>("envEmail"); // $EMAIL
    QTest::addColumn<QString>("setting");  // UserEmail
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no address") << "" << "" << "" << false;
    QTest::newRow("no own address") << "a@example.org" << "" << "" << true;
    QTest::newRow("someone else's") << "a@example.org" << "me@example.org" << "" << true;
    QTest::newRow("own, from the environment") << "me@example.org" << "me@example.org" << "" << false;
    QTest::newRow("own, from the settings") << "me@example.org" << "" << "me@example.org" << false;
    QTest::newRow("own, other case and blanks") << " Me@Example.org " << "me@example.org" << "" << false;
    QTest::newRow("blank address") << "   " << "" << "" << false;
}

void GrammarActionsTest::mailToTheAuthor()
{
    QFETCH(QString, address);
    QFETCH(QString, envEmail);
    QFETCH(QString, setting);
    QFETCH(bool, enabled);
    // Both sources of the user's address are filled before the window opens, since the callback
    // runs ahead of it.
    OpenedGrammar opened([&] {
        if (!envEmail.isEmpty())
            qputenv("EMAIL", envEmail.toUtf8());
        if (!setting.isEmpty())
            Settings::shared().setValue(QStringLiteral("UserEmail"), setting);
    });
    QVERIFY(opened.window != nullptr);
    HGRAMMAR h = opened.window->hGrammar();
    QAction *mail = opened.window->grammarActions()->emailGrammarAuthor();
    // The grammar names fixtures@vantorix.invalid; a change of the address
    // changes the command at once.
    QVERIFY(mail->isEnabled());
    QCOMPARE(test::setHeaderText(h, &GrammarSetEmail, address.isEmpty() ? QString() : address), RC(RC_SUCCESS));
    // No event loop runs between the change and this check, so the command has to follow the
    // grammar's notice directly.
    QCOMPARE(mail->isEnabled(), enabled);
    UrlCatcher catcher;
    mail->trigger(); // a disabled action does nothing
    // Calls the command behind the action and so bypasses its enabled state: mail to the user's
    // own address is still written here, while a blank address opens nothing.
    opened.window->commands()->emailGrammarAuthor();
    if (address.trimmed().isEmpty()) {
        QVERIFY(catcher.urls.isEmpty());
        return;
    }
    // With the action on, the trigger and the direct call each open an address, which makes 2.
    // With it off only the direct call does, which makes 1.
    QCOMPARE(catcher.urls.size(), enabled ? 2 : 1);
    const QUrl url = catcher.urls.first();
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    QCOMPARE(url.path(QUrl::FullyDecoded), address.trimmed());
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Vantorix It! grammar Synthetic container"));
    // Only the beginning is compared, because the sender's name that follows depends on the
    // account running the test.
    QVERIFY(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded)
                .startsWith(QStringLiteral("Hi Vantorix fixtures,\n\n\n\n\n\nBest regards,\n\n")));
}

void GrammarActionsTest::mailUrlsKeepEveryField_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("greeting");
    QTest::newRow("plain") << "a@example.org" << "PNG" << "Ada" << "Vantorix It! grammar PNG" << "Hi Ada,";
    QTest::newRow("no name, no author") << "a@example.org" << "" << "" << "Vantorix It! grammar you created"
                                        << "Hi grammar author,";
    // The question mark belongs to the address here. If it were left as it is, a mail program
    // would read the rest as a copy recipient.
    QTest::newRow("cc in the address") << "a@example.org?cc=victim@example.org" << "x" << "y"
                                       << "Vantorix It! grammar x" << "Hi y,";
    // Each of these characters has a meaning in a query: & ends a field, = splits it, # starts the
    // fragment, % an escape. They have to come back as plain text.
    QTest::newRow("query delimiters in the texts")
        << "a@example.org" << "A&B=C#D?E" << "100% + more" << "Vantorix It! grammar A&B=C#D?E" << "Hi 100% + more,";
    QTest::newRow("line breaks in the address") << "a@example.org\r\nBcc: b@example.org" << "n" << "a"
                                                << "Vantorix It! grammar n" << "Hi a,";
    // The percent sign must be escaped itself, as %2540. Otherwise "%40" would be read back as an
    // @ and the address would have changed.
    QTest::newRow("escapes in the address") << "a%40b@example.org&body=x" << "n" << "a" << "Vantorix It! grammar n"
                                            << "Hi a,";
    // Written as UTF-8 bytes so that the result does not depend on the source file's encoding. The
    // author is a four-byte sequence, which QString holds as a surrogate pair.
    QTest::newRow("not Latin") << QString::fromUtf8("j\xc3\xb6rg@b\xc3\xbc.example") << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac")
                               << QString::fromUtf8("\xf0\x9f\x98\x80") << QString::fromUtf8("Vantorix It! grammar \xe6\x97\xa5\xe6\x9c\xac")
                               << QString::fromUtf8("Hi \xf0\x9f\x98\x80,");
}

void GrammarActionsTest::mailUrlsKeepEveryField()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(QString, author);
    QFETCH(QString, subject);
    QFETCH(QString, greeting);
    // Builds the address from plain texts, so no window or grammar is needed. The sender's name
    // has an & on purpose: unescaped, it would cut the body off after "Me ".
    const QUrl url = GrammarMail::authorMailUrl(address, name, author, QStringLiteral("Me & You"));
    // What a mail program reads back from the text it is handed.
    const QUrl read(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    QVERIFY(read.isValid());
    QCOMPARE(read.scheme(), QStringLiteral("mailto"));
    // Unlike the command, which trims, this function keeps the address exactly, line breaks
    // included.
    QCOMPARE(read.path(QUrl::FullyDecoded), address);
    const QUrlQuery query(read);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // Exactly subject and body: a field that slipped out of the address or a text would appear as
    // a third item.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).first, QStringLiteral("subject"));
    QCOMPARE(items.at(0).second, subject);
    QCOMPARE(items.at(1).first, QStringLiteral("body"));
    QCOMPARE(items.at(1).second, greeting + QStringLiteral("\n\n\n\n\n\nBest regards,\n\nMe & You\n"));
    // Nothing of the address reaches the header fields.
    const QString encoded = url.toString(QUrl::FullyEncoded);
    // The single question mark is the one between address and query; any other has to be written
    // as %3F.
    QCOMPARE(encoded.count(QLatin1Char('?')), 1);
    // An = may stand unescaped in a path, so the address's own "cc=" can show up before the
    // question mark. It is accepted there only behind an escaped %3F, where it is still part of
    // the address.
    QVERIFY(!encoded.contains(QLatin1String("cc=")) || encoded.indexOf(QLatin1String("cc=")) > encoded.indexOf(QLatin1Char('?')) ||
            encoded.contains(QLatin1String("%3Fcc=")));
}

void GrammarActionsTest::submissionWaitsForItsAddress()
{
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    // No address is set here: the command stays off and sends nothing.
    QCOMPARE(GrammarMail::submissionAddress(), QString());
    QAction *publish = opened.window->grammarActions()->publish();
    QVERIFY(!publish->isEnabled());
    UrlCatcher catcher;
    // Called past the disabled action, so the command itself has to refuse when there is no
    // address.
    opened.window->commands()->publish();
    QVERIFY(catcher.urls.isEmpty());
    // What it would send: the grammar's file in Base64 under the text.
    QByteArray file;
    // Works on the grammar's handle and returns the bytes, so the content can be checked without
    // sending anything.
    QVERIFY(GrammarMail::grammarFile(opened.window->hGrammar(), &file));
    QVERIFY(file.contains("Synthetic container"));
    // The address is passed in, which lets the test build the whole mail although the command is
    // off.
    const QUrl url = GrammarMail::submissionUrl(QStringLiteral("grammars@example.org"), file);
    // Goes through the encoded text, as a mail program would receive it, and not through the QUrl
    // object in memory.
    const QUrlQuery query(QUrl(url.toString(QUrl::FullyEncoded)));
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Grammar for Vantorix It!"));
    const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    const QString text = QStringLiteral("Hi Ulmaro,\n\nPlease add this Grammar to the Vantorix It! web site.\n\n"
                                        "Thanks for developing the tool :)\n\nBest regards\n\n");
    QVERIFY(body.startsWith(text));
    // Base64 uses + / and =, which a query can garble. A + turned into a blank would be skipped by
    // the decoder and shift all bytes after it, so equality proves that the encoding survived.
    QCOMPARE(QByteArray::fromBase64(body.mid(text.size()).toLatin1()), file);
}

void GrammarActionsTest::descriptionIsSwitchedToAndEdited()
{
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    GrammarWindow *w = opened.window;
    // The field hands over its text when it loses the focus, and focus events need an active
    // window.
    QVERIFY(QTest::qWaitForWindowActive(w));
    window::DescriptionContainer *container = w->descriptionContainer();
    QVERIFY(!container->showsDescription());
    QVERIFY(w->inspectorPanes()->isVisible());
    // The menu's switch slides the description in, in a quarter second.
    w->grammarActions()->switchDescription()->trigger();
    // Tells the side being switched to, not the one in view: it is true from the first moment,
    // while the slide is still running.
    QVERIFY(container->showsDescription());
    QVERIFY(container->isAnimating());
    QCOMPARE(container->lastDuration(), int(window::DescriptionContainer::kDurationMs));
    QTRY_VERIFY(!container->isAnimating());
    QVERIFY(w->descriptionView()->isVisible());
    QVERIFY(!w->inspectorPanes()->isVisible());
    // The geometry is meaningful only after the animation, when the description has to fill its
    // container.
    QCOMPARE(w->descriptionView()->geometry(), container->rect());
    QCOMPARE(w->descriptionView()->toPlainText(), QStringLiteral("Every element kind and attribute of a grammar file."));
    test::screenshot(w, QStringLiteral("description-shown"));
    // Typed text goes to the grammar when the field is left.
    QVERIFY(!w->descriptionView()->isReadOnly());
    w->descriptionView()->setFocus();
    // Puts the cursor behind the existing text, so the typing extends the description; the
    // comparison below expects both parts.
    w->descriptionView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(w->descriptionView(), QStringLiteral(" More."));
    // Typing alone changes nothing in the grammar. The text is held by the field until it is left,
    // here by the switch back.
    QVERIFY(!w->document()->isModified());
    // With Shift held the switch back takes a second.
    w->commands()->switchDescription(Qt::ShiftModifier);
    QCOMPARE(container->lastDuration(), int(window::DescriptionContainer::kSlowDurationMs));
    QVERIFY(!container->showsDescription());
    // Read while the slide still runs: the text must be handed over at the start of the switch,
    // not at its end.
    QCOMPARE(test::headerText(w->hGrammar(), &GrammarQueryDescription),
             QStringLiteral("Every element kind and attribute of a grammar file. More."));
    QVERIFY(w->document()->isModified());
    // The slow slide takes a second, so three seconds leave room for a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(!container->isAnimating(), 3000);
    QVERIFY(w->inspectorPanes()->isVisible());
    QVERIFY(!w->descriptionView()->isVisible());
    // A change from elsewhere (the information sheet) shows at once.
    Ref<HSTRING> other = StringBridge::stringHandle(QStringLiteral("Rewritten"));
    QCOMPARE(GrammarSetDescription(w->hGrammar(), other.get()), RC(RC_SUCCESS));
    // The field is hidden at this point, but has to follow the grammar all the same, or the next
    // switch would show and hand back the old text.
    QCOMPARE(w->descriptionView()->toPlainText(), QStringLiteral("Rewritten"));
    // Emptied, the description is cleared.
    w->commands()->switchDescription(Qt::NoModifier);
    w->descriptionView()->setFocus();
    w->descriptionView()->selectAll();
    QTest::keyClick(w->descriptionView(), Qt::Key_Delete);
    // Here the focus moves by hand instead of through a switch, which covers the other way of
    // leaving the field.
    w->outline()->setFocus();
    QCOMPARE(test::headerText(w->hGrammar(), &GrammarQueryDescription), QString());
}

void GrammarActionsTest::typedDescriptionIsAskedAboutOnClose()
{
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    GrammarWindow *w = opened.window;
    w->commands()->switchDescription(Qt::NoModifier);
    w->descriptionView()->setFocus();
    w->descriptionView()->moveCursor(QTextCursor::Start);
    QTest::keyClicks(w->descriptionView(), QStringLiteral("Typed. "));
    // Closed while the text is still in the field: it counts as a change,
    // and the close question is asked (Cancel keeps the window).
    opened.prompts->alertAnswers << 2;
    // No focus change comes before it, so the close has to collect the typed text itself before it
    // decides whether there is anything to save.
    w->close();
    // Waits, since the question need not have been asked by the time close() returns.
    QTRY_COMPARE(opened.prompts->alerts.size(), 1);
    QCOMPARE(opened.prompts->alerts.first().objectName, QStringLiteral("SaveChangesQuestion"));
    // The grammar holds the text already when the question is asked, so answering with a save
    // would write it too.
    QVERIFY(test::headerText(w->hGrammar(), &GrammarQueryDescription).startsWith(QStringLiteral("Typed. ")));
    // The answer was Cancel, so the window has to stay in the list; the save below works on it.
    QVERIFY(GrammarWindow::windows().contains(w));
    // Saved, the file holds it.
    w->fileActions()->save()->trigger();
    QTRY_VERIFY(!w->document()->isModified());
    QFile file(opened.dir.filePath(QStringLiteral("all-kinds.grammar")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reads the file itself: the typed words stand directly before the old description, inside its
    // element.
    QVERIFY(file.readAll().contains("<description>Typed. Every element kind"));
}

// A window lower than 870 grows to 900, but not beyond the available height, and no window is made
// smaller. So 869 becomes 900, 870 stays, 500 on a screen of 760 becomes 760, and 800 on the same
// screen stays 800. An available height of 0 means unknown and sets no limit.
void GrammarActionsTest::showMessagesMakesRoom_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("expected");
    QTest::newRow("low window") << 700 << 1200 << 900;
    QTest::newRow("just below") << 869 << 1200 << 900;
    QTest::newRow("tall enough") << 870 << 1200 << 870;
    QTest::newRow("taller") << 1000 << 1200 << 1000;
    QTest::newRow("small screen") << 500 << 760 << 760;
    QTest::newRow("window taller than the small screen") << 800 << 760 << 800;
    QTest::newRow("screen unknown") << 700 << 0 << 900;
}

void GrammarActionsTest::showMessagesMakesRoom()
{
    QFETCH(int, height);
    QFETCH(int, available);
    QFETCH(int, expected);
    // A plain calculation without a window, so sizes can be tried that the test's screen does not
    // have.
    QCOMPARE(GrammarCommands::messagesWindowHeight(height, available), expected);
}

void GrammarActionsTest::onlyTheMessagePaneCollapses()
{
    OpenedGrammar opened([] { Settings::shared().setValue(QStringLiteral("MessageDisplayOption"), 0); });
    QVERIFY(opened.window != nullptr);
    GrammarWindow *w = opened.window;
    QSplitter *split = w->logSplitView();
    // Pane 0 holds the editor, pane 1 the messages; the sizes() below use the same indexes.
    QVERIFY(!split->isCollapsible(0));
    QVERIFY(split->isCollapsible(1));
    QCOMPARE(split->sizes().value(1), 0); // the pane starts collapsed
    // The editor keeps its least height however low the window is made.
    w->resize(w->width(), 100);
    // The window was asked for 100 pixels, less than the editor needs, so the request must not be
    // passed on to the pane in full.
    QVERIFY(split->widget(0)->height() >= w->minEditorHeight());
    // Show Messages grows the window (up to the screen) and opens the pane
    // at its least height.
    w->resize(w->width(), 500);
    // The layout does not let the window go below the splitter's minimum, which depends on fonts
    // and style. The larger of the two is the height really reached.
    QTRY_COMPARE(w->height(), qMax(500, split->minimumSizeHint().height()));
    w->grammarActions()->showMessages()->trigger();
    QScreen *screen = w->screen();
    // resize() counts the content only, while the available screen area has to hold the title bar
    // and borders too. Their height is taken off before the limit is applied.
    const int frame = w->frameGeometry().height() - w->height();
    const int wanted = GrammarCommands::messagesWindowHeight(500, screen->availableGeometry().height() - frame);
    // On a very low screen the wanted height can lie under the editor's minimum, and then the
    // minimum wins.
    QTRY_COMPARE(w->height(), qMax(wanted, w->minEditorHeight()));
    MessageDialogController *messages = w->document()->messageDialogController();
    QVERIFY(messages->openedInDocumentWindow());
    // A low screen may not have room for both least heights. In that case the editor keeps its own
    // and the messages get what is left.
    QTRY_VERIFY(split->sizes().value(1) >= MessageDialogController::minLogViewHeight() ||
                split->sizes().value(0) >= w->minEditorHeight());
    QVERIFY(split->widget(0)->height() >= w->minEditorHeight());
    test::screenshot(w, QStringLiteral("messages-shown"));
    // Dragged up, the divider stops at the editor's least height; dragged
    // down, the pane collapses.
    QSplitterHandle *handle = split->handle(1);
    // `toY` is given in the splitter's coordinates, but mouse events need the handle's, so the
    // handle's position is subtracted: for a handle at 400, a drag to 0 goes to -400. The position
    // is read again for the release, because the handle may have moved with the mouse by then.
    auto drag = [&](int toY) {
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        QTest::mouseMove(handle, QPoint(from.x(), toY - handle->y()));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(from.x(), toY - handle->y()));
    };
    // Aims at the very top, far beyond the limit, so the divider stops where the editor's least
    // height ends.
    drag(0);
    QCOMPARE(split->sizes().value(0), w->minEditorHeight());
    QVERIFY(split->sizes().value(1) >= MessageDialogController::minLogViewHeight());
    // Aims at the bottom edge, which leaves the message pane no height, and as the collapsible one
    // it closes entirely.
    drag(split->height());
    QCOMPARE(split->sizes().value(1), 0);
    QVERIFY(split->sizes().value(0) > w->minEditorHeight());
}

void GrammarActionsTest::helpFollowsTheSelection()
{
    OpenedGrammar opened;
    QVERIFY(opened.window != nullptr);
    GrammarCommands *commands = opened.window->commands();
    // With no element selected the help opens at the chapter on the grammar document.
    QCOMPARE(commands->currentHelpAnchor(), QStringLiteral("VantorixIt_GrammarDocument"));
    // The result is not looked at: if the row were missing, the next comparison would fail with
    // the general anchor.
    opened.select(QStringLiteral("Container"), QStringLiteral("Flags"));
    QCOMPARE(commands->currentHelpAnchor(), QStringLiteral("VantorixIt_GrammarNumberElement"));
    UrlCatcher catcher;
    QAction *help = opened.window->grammarActions()->showHelp();
    QVERIFY(help->isEnabled());
    help->trigger();
    QCOMPARE(catcher.urls.size(), 1);
    // The anchor travels as the fragment of the address, so the page opens at the section for the
    // selected element.
    QCOMPARE(catcher.urls.first().fragment(), QStringLiteral("VantorixIt_GrammarNumberElement"));
    QVERIFY(catcher.urls.first().isLocalFile());
}

// Both classes with Q_OBJECT are defined in this source file, so their generated code has to be
// included after them, at the end.
VX_GUI_TEST_MAIN(GrammarActionsTest)
#include "grammaractions_test.moc"
