// The window of a grammar document: opened through File > Open's path,
// named by its title, its commands enabled by the outline's selection, its
// grammar in the binary documents' pop-ups while it is open.

#include "guitest.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>

#include <functional>

#include "actions/windowactions.h"
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/inspectorpanes.h"
#include "grammar/structurenode.h"
#include "lifecycle/openrequests.h"
#include "window/documentlist.h"
#include "window/grammarwindow.h"

using namespace vx;
using vx::window::DocumentList;
using vx::window::GrammarWindow;

namespace {

// The path is fixed when the test is built, so the working directory does not matter. The tests
// address nodes of this grammar by their rows, and removing or reordering its structures breaks
// their data.
QString fixture()
{
    return QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/outline/outline.grammar");
}

// The list is shared by the whole process, so a grammar one test leaves open would be counted by
// the next.
catalogue::OpenedGrammarList &openedGrammars()
{
    return catalogue::GrammarManager::shared().openedGrammars();
}

// Opens the file through File > Open's path and waits until its window
// shows (the file is read on the document's queue).
GrammarWindow *openAndWait(const QString &path)
{
    // The window is created within this call, but it becomes visible later, when the file has been
    // read.
    DocumentList::shared().open({QUrl::fromLocalFile(path)});
    // Takes the first window of the list, which is the right one as long as no other grammar is
    // open. Without a window value(0) gives null instead of failing.
    GrammarWindow *w = GrammarWindow::windows().value(0);
    // A window that stays hidden for five seconds counts as not opened, so callers have one null
    // check for both failures.
    if (w != nullptr && !QTest::qWaitFor([w] { return w->isVisible(); }, 5000))
        return nullptr;
    return w;
}

} // namespace

class GrammarWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, also when a check
    // failed and the function returned early.
    void cleanup();
    void opensInAWindowOfItsOwn();
    void commandsFollowTheSelection_data();
    void commandsFollowTheSelection();
    void commandLineGrammarOpensItsWindow();
    void theLastSelectedRowDecidesThePane();
    void theCurrentRowDecidesThePane_data();
    void theCurrentRowDecidesThePane();
    void firstSize_data();
    void firstSize();
    void aNewWindowShowsEveryPaneWhole();
};

void GrammarWindowTest::cleanup()
{
    // Closing the grammars takes their windows along. The windows are deleted later, through the
    // event loop, so the drain has to follow for the next test to start with none.
    openedGrammars().closeAll();
    test::drainDeferredDeletes();
}

void GrammarWindowTest::opensInAWindowOfItsOwn()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(fixture());
    QVERIFY(w != nullptr);
    QCOMPARE(GrammarWindow::windows().size(), 1);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->objectName(), QStringLiteral("GrammarDocument"));
    // windowTitle() returns the text as it was set, with Qt's placeholder for the modified mark
    // still in it. The accessible name below has to come without the placeholder.
    QCOMPARE(w->windowTitle(), QStringLiteral("outline.grammar[*]"));
    QCOMPARE(w->accessibleName(), QStringLiteral("outline.grammar"));
    // The grammar is the one the binary documents' pop-ups offer.
    QCOMPARE(openedGrammars().count(), 1);
    // Compares the handles themselves: the window edits the very grammar in the list, not a second
    // reading of the file.
    QCOMPARE(w->hGrammar(), openedGrammars().grammarAt(0));
    QCOMPARE(w->outline()->model()->rowCount(), 3);
    QVERIFY(w->inspectorPanes() != nullptr);
    QVERIFY(w->inspectorPanes()->currentPane() == nullptr); // nothing selected yet
    QCOMPARE(test::missingAccessibleNames(w), QStringList());
    // Save, Save As and Close are offered; Revert once something changed.
    QVERIFY(w->fileActions()->save()->isEnabled());
    QVERIFY(w->fileActions()->saveAs()->isEnabled());
    QVERIFY(!w->fileActions()->revert()->isEnabled());
    QVERIFY(w->fileActions()->close()->isEnabled());
    QVERIFY(w->findChild<QMenu *>(QStringLiteral("structureMenu")) != nullptr);
    w->outline()->expandAll();
    // The path {0, 2} is the third child of the first structure, a structure embedded there, so
    // the screenshot shows a nested selection.
    w->outline()->setCurrentIndex(w->outlineModel()->indexAt({0, 2}));
    test::screenshot(w, QStringLiteral("grammar-window"));
    // Opening it again brings the same window forward.
    DocumentList::shared().open({QUrl::fromLocalFile(fixture())});
    QCOMPARE(GrammarWindow::windows().size(), 1);
    QCOMPARE(openedGrammars().count(), 1);
    QVERIFY(prompts->alerts.isEmpty());
    // The window closes through its own command here, not through the list of opened grammars, so
    // this covers the way from the window to the list.
    w->fileActions()->close()->trigger();
    test::drainDeferredDeletes();
    QCOMPARE(GrammarWindow::windows().size(), 0);
    // The grammar leaves the binary documents' pop-ups with its document.
    QCOMPARE(openedGrammars().count(), 0);
}

void GrammarWindowTest::commandsFollowTheSelection_data()
{
    // A path of rows from the top: {1} is the second structure, {1, 0} the first child in it.
    QTest::addColumn<QList<int>>("selected"); // empty: nothing
    QTest::addColumn<bool>("removeStructure");
    QTest::addColumn<bool>("addElement");
    QTest::addColumn<bool>("removeElement");
    QTest::newRow("nothing") << QList<int>{} << false << false << false;
    // The start structure can take elements but is not offered for removal, unlike the structure
    // in the next row.
    QTest::newRow("start structure") << QList<int>{0} << false << true << false;
    QTest::newRow("other structure") << QList<int>{1} << true << true << false;
    // An embedded structure counts as a structure, not as an element, although it lies inside
    // another one.
    QTest::newRow("embedded structure") << QList<int>{0, 2} << true << true << false;
    // With an element selected, adding another stays possible, while removing the structure around
    // it is not offered.
    QTest::newRow("element") << QList<int>{1, 0} << false << true << true;
}

void GrammarWindowTest::commandsFollowTheSelection()
{
    QFETCH(QList<int>, selected);
    QFETCH(bool, removeStructure);
    QFETCH(bool, addElement);
    QFETCH(bool, removeElement);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(fixture());
    QVERIFY(w != nullptr);
    w->outline()->expandAll();
    // With an empty path the outline is left as it opened, with no node for the inspector to show.
    if (!selected.isEmpty())
        w->outline()->setCurrentIndex(w->outlineModel()->indexAt(selected));
    GrammarEditActions *actions = w->structureActions();
    QVERIFY(actions->addStructure()->isEnabled());
    QCOMPARE(actions->removeStructure()->isEnabled(), removeStructure);
    QCOMPARE(actions->addStructureElement()->isEnabled(), addElement);
    QCOMPARE(actions->removeStructureElement()->isEnabled(), removeElement);
    // The inspector shows the pane of the selected node, bound to it.
    grammar::InspectorPanes *panes = w->inspectorPanes();
    // Kept as a plain pointer. After the removal below it may point to a deleted node, so from
    // then on it may be compared but not followed.
    grammar::GrammarNode *node = selected.isEmpty() ? nullptr : w->outlineModel()->nodeAt(w->outlineModel()->indexAt(selected));
    QCOMPARE(panes->node(), node);
    if (node == nullptr) {
        QVERIFY(panes->currentPane() == nullptr);
    } else {
        QVERIFY(panes->currentPane() != nullptr);
        QCOMPARE(panes->currentPane()->node(), node);
        // Holds in both directions: a structure must bring up the structure pane, and an element
        // must bring up a different one.
        QCOMPARE(panes->currentPane() == panes->structurePane(), qobject_cast<grammar::StructureNode *>(node) != nullptr);
    }
    if (removeStructure || removeElement) {
        // Has to be counted before the command runs. For {0, 2} it is the number of children of
        // the first structure, and the check below expects one less. For a top-level path it goes
        // unused.
        const int before = w->outlineModel()->rowCount(w->outlineModel()->indexAt(selected.mid(0, 1)));
        (removeElement ? actions->removeStructureElement() : actions->removeStructure())->trigger();
        // Removing {1} leaves two of the fixture's three structures. Removing {0, 2} or {1, 0}
        // shortens the list of children of the structure around it instead.
        const bool topLevel = selected.size() == 1;
        QCOMPARE(topLevel ? w->outlineModel()->rowCount() : w->outlineModel()->rowCount(w->outlineModel()->indexAt({selected.first()})),
                 topLevel ? 2 : before - 1);
        // The removed node's pane lets go of it.
        test::drainDeferredDeletes();
        // After a removal the inspector may be empty or show another node, but the pane and the
        // panes' holder must agree on which.
        QVERIFY(panes->currentPane() == nullptr || panes->currentPane()->node() == panes->node());
        QVERIFY(panes->node() != node || node == nullptr);
    }
    // Whatever was selected or removed before, the new structure goes to the end of the top level,
    // not into the selected structure.
    actions->addStructure()->trigger();
    QCOMPARE(w->outlineModel()->index(w->outlineModel()->rowCount() - 1, 0).data().toString(),
             QStringLiteral("<new structure>"));
    w->close();
}

void GrammarWindowTest::commandLineGrammarOpensItsWindow()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    OpenRequests requests;
    requests.open({fixture()});
    QCOMPARE(GrammarWindow::windows().size(), 1);
    // The window is in the list at once but shows when the file has been read, hence the waiting
    // check.
    QTRY_VERIFY(GrammarWindow::windows().first()->isVisible());
    // A grammar has a window of its own and is not listed among the documents here.
    QVERIFY(DocumentList::shared().documents().isEmpty());
    // When the grammar leaves the opened grammars the window goes with it.
    QPointer<GrammarWindow> w = GrammarWindow::windows().first();
    openedGrammars().closeAll();
    test::drainDeferredDeletes();
    QVERIFY(w.isNull());
}

void GrammarWindowTest::theLastSelectedRowDecidesThePane()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(fixture());
    QVERIFY(w != nullptr);
    w->outline()->expandAll();
    const QModelIndex structure = w->outlineModel()->indexAt({0});
    const QModelIndex element = w->outlineModel()->indexAt({1, 0});
    QItemSelectionModel *selection = w->outline()->selectionModel();
    selection->setCurrentIndex(structure, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Select without Clear keeps the structure selected, so two rows are selected and the element
    // is the current one.
    selection->setCurrentIndex(element, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    grammar::InspectorPanes *panes = w->inspectorPanes();
    QCOMPARE(panes->node(), w->outlineModel()->nodeAt(element));
    QVERIFY(panes->currentPane() != panes->structurePane());
    test::screenshot(w, QStringLiteral("grammar-window-element-pane"));
    // select() leaves the current index where it was: the element stays current without being
    // selected. The pane must then follow the row still selected, not the current index.
    selection->select(element, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    QCOMPARE(panes->node(), w->outlineModel()->nodeAt(structure));
    QCOMPARE(panes->currentPane(), static_cast<grammar::InspectorPane *>(panes->structurePane()));
    test::screenshot(w, QStringLiteral("grammar-window-structure-pane"));
    // The grammar going takes the panes' node with it first.
    QPointer<GrammarWindow> gone = w;
    openedGrammars().closeAll();
    test::drainDeferredDeletes();
    QVERIFY(gone.isNull());
}

// Clicks with the keyboard's modifiers: the row clicked last is the current
// one, and the inspector shows it whatever order Qt lists the selection in.
void GrammarWindowTest::theCurrentRowDecidesThePane_data()
{
    QTest::addColumn<QList<int>>("first");
    QTest::addColumn<QList<int>>("second");
    // Passed as int and turned back into modifiers at the click.
    QTest::addColumn<int>("modifier");
    QTest::newRow("Shift+click above") << QList<int>{0, 3} << QList<int>{0, 0} << int(Qt::ShiftModifier);
    QTest::newRow("Shift+click below") << QList<int>{0, 0} << QList<int>{0, 3} << int(Qt::ShiftModifier);
    // The two rows lie in different structures, so the selection has two separate parts, where
    // Shift selects a run of rows.
    QTest::newRow("Ctrl+click above") << QList<int>{1, 0} << QList<int>{0, 1} << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+click below") << QList<int>{0, 1} << QList<int>{1, 0} << int(Qt::ControlModifier);
}

void GrammarWindowTest::theCurrentRowDecidesThePane()
{
    QFETCH(QList<int>, first);
    QFETCH(QList<int>, second);
    QFETCH(int, modifier);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(fixture());
    QVERIFY(w != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Rows inside a collapsed structure have no rectangle to click on, so the outline is opened
    // out first.
    w->outline()->expandAll();
    const QModelIndex a = w->outlineModel()->indexAt(first);
    const QModelIndex b = w->outlineModel()->indexAt(second);
    QVERIFY(a.isValid() && b.isValid());
    QWidget *viewport = w->outline()->viewport();
    // visualRect() is in the viewport's coordinates, so the click goes to the viewport and not to
    // the outline itself.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, w->outline()->visualRect(a).center());
    QCOMPARE(w->inspectorPanes()->node(), w->outlineModel()->nodeAt(a));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::KeyboardModifiers(modifier), w->outline()->visualRect(b).center());
    // Ctrl+click gives two rows, Shift+click also those between, so the check asks for at least
    // two.
    QVERIFY(w->outline()->selectionModel()->selectedRows().size() >= 2);
    QCOMPARE(w->outline()->currentIndex(), b);
    QCOMPARE(w->inspectorPanes()->node(), w->outlineModel()->nodeAt(b));
    test::screenshot(w, QStringLiteral("grammar-window-current-row-pane"));
    QPointer<GrammarWindow> gone = w;
    openedGrammars().closeAll();
    test::drainDeferredDeletes();
    QVERIFY(gone.isNull());
}

void GrammarWindowTest::firstSize_data()
{
    QTest::addColumn<int>("inspector");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("expected");
    const int least = GrammarWindow::kFirstWidth;
    const int high = GrammarWindow::kFirstHeight;
    const int outline = GrammarWindow::kOutlineWidth;
    // The outline, 300 for the pane and the extra 10 come to no more than the least width, so that
    // width stands.
    QTest::newRow("narrow panes keep the least size") << 300 << QSize(1280, 800) << QSize(least, high);
    QTest::newRow("a wide pane widens the window") << 700 << QSize(1920, 1080) << QSize(outline + 700 + 10, high);
    // Both sides are held to 92 percent of the screen: 800 gives 736 and 600 gives 552.
    QTest::newRow("within most of a small screen") << 700 << QSize(800, 600) << QSize(736, 552);
    // An invalid size sets no limit, so the result is the one of the large screen above.
    QTest::newRow("no screen") << 700 << QSize() << QSize(outline + 700 + 10, high);
}

void GrammarWindowTest::firstSize()
{
    QFETCH(int, inspector);
    QFETCH(QSize, available);
    QFETCH(QSize, expected);
    // The 10 is the same one that the expected widths add to the outline and the pane.
    QCOMPARE(GrammarWindow::firstSize(inspector, 10, available), expected);
}

// A new window shows each pane of the inspector, bound to every node of a
// grammar of every kind, without scrolling it sideways: the structure
// pane's "Inherited" boxes were cut at the right edge of the first size.
void GrammarWindowTest::aNewWindowShowsEveryPaneWhole()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/synthetic/all-kinds.grammar"));
    QVERIFY(w != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *scroll = w->findChild<QScrollArea *>(QStringLiteral("inspectorScrollArea"));
    QVERIFY(scroll != nullptr);
    grammar::InspectorPanes *panes = w->inspectorPanes();
    w->outline()->expandAll();
    QAbstractItemModel *model = w->outline()->model();
    // Plain indexes are good only while the model stays unchanged. The loop below just selects, so
    // they remain valid.
    QList<QModelIndex> nodes;
    // A std::function, since the lambda has to call itself. It lists a node before its children,
    // down to any depth.
    const std::function<void(const QModelIndex &)> collect = [&](const QModelIndex &parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            nodes << index;
            collect(index);
        }
    };
    collect(QModelIndex());
    // Keeps the loop below from passing on a grammar that was read as empty or nearly so.
    QVERIFY(nodes.size() > 10);
    QSet<QWidget *> seen;
    for (const QModelIndex &index : std::as_const(nodes)) {
        w->outline()->setCurrentIndex(index);
        // A newly shown pane is laid out through posted events. Without handling them first, the
        // widths below would be those of the previous pane.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        QWidget *pane = panes->currentWidget();
        const QString where = index.data().toString() + QLatin1Char(' ') + pane->objectName();
        // The pane's least width must fit the visible part of the scroll area; the message names
        // the node, the pane and both widths.
        QVERIFY2(scroll->viewport()->width() >= pane->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 wide for %3").arg(where).arg(scroll->viewport()->width())
                                .arg(pane->minimumSizeHint().width())));
        QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), qPrintable(where));
        // Takes the picture at the first structure node and not again for later ones.
        if (!seen.contains(pane) && pane == panes->structurePane())
            test::screenshot(w, QStringLiteral("grammar-window-first-size"));
        seen << pane;
    }
    // Every kind of pane was shown.
    QCOMPARE(seen.size(), panes->count() - 1);
}

VX_GUI_TEST_MAIN(GrammarWindowTest)
#include "grammarwindow_test.moc"
