// The grammar outline over real grammars: the model's rows against the core,
// renaming in place, the context menu, appending, removal with the start
// structure kept, drops through the model (validation, moves, Ctrl copies),
// resets after changes from elsewhere, and bad input.

#include "guitest.h"
#include "grammarfixture.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "grammar/grammararray.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "wykstring.h"

using namespace vx::grammar;
using Path = QList<int>;

namespace {

// The names of a node's rows, depth first: "Header(Magic,Version,...)".
QString treeText(const QAbstractItemModel &model, const QModelIndex &parent = QModelIndex())
{
    // The edit role gives the raw name, where the display role may replace characters. A row
    // without children gets no parentheses, so an empty structure looks like an element:
    // "Trailer(Checksum)" becomes "Trailer" once Checksum is removed.
    QStringList parts;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        QString text = index.data(Qt::EditRole).toString();
        if (model.rowCount(index) > 0)
            text += QLatin1Char('(') + treeText(model, index) + QLatin1Char(')');
        parts << text;
    }
    return parts.join(QLatin1Char(','));
}

// The same read from the core alone.
QString coreText(HSTRUCTURE hStructure)
{
    // This follows treeText() in separators and parentheses so that the two strings can be
    // compared directly. Called with the grammar's root structure, it yields the top-level
    // structures as the root's elements.
    QStringList parts;
    int count = 0;
    StructureQueryElementCount(hStructure, &count);
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        StructureQueryElementByIndex(hStructure, i, &hElement);
        HSTRING hName = nullptr;
        StructureElementQueryName(hElement, &hName);
        QString text = hName != nullptr ? QString::fromUtf8(StringGetUtf8String(hName)) : QStringLiteral("<unnamed>");
        ELEMENT_TYPE type = ELEMENT_NONE;
        StructureElementQueryType(hElement, &type);
        // An embedded structure has its content one step further on, in the structure behind the
        // element. Parentheses appear only if that holds something, as in treeText().
        if (type == ELEMENT_STRUCTURE) {
            HSTRUCTURE hEmbedded = nullptr;
            StructureElementStructureQueryStructure(hElement, &hEmbedded);
            int inner = 0;
            StructureQueryElementCount(hEmbedded, &inner);
            if (inner > 0)
                text += QLatin1Char('(') + coreText(hEmbedded) + QLatin1Char(')');
        }
        parts << text;
    }
    return parts.join(QLatin1Char(','));
}

// A menu as text: entries by title, "-" for separators, submenus in braces.
QString menuText(const QMenu *menu)
{
    // For example "Append{Binary|Number}|-|Remove" stands for a submenu with two entries, a
    // separator and a plain entry. Titles go through shownText(), so the comparison is with what
    // the user reads.
    QStringList parts;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            parts << QStringLiteral("-");
        else if (action->menu() != nullptr)
            parts << vx::test::shownText(action->text()) + QLatin1Char('{') + menuText(action->menu()) + QLatin1Char('}');
        else
            parts << vx::test::shownText(action->text());
    }
    return parts.join(QLatin1Char('|'));
}

QAction *findAction(const QMenu *menu, const QStringList &titles)
{
    // The titles form a path, such as Append, Offset, Trailer. Every title except the last must
    // name an entry with a submenu, because the search goes on inside it. An unknown title or an
    // empty path gives nullptr, and of equal titles in one menu the last is found.
    const QMenu *at = menu;
    QAction *found = nullptr;
    for (const QString &title : titles) {
        found = nullptr;
        for (QAction *action : at->actions()) {
            if (vx::test::shownText(action->text()) == title)
                found = action;
        }
        if (found == nullptr)
            return nullptr;
        at = found->menu();
    }
    return found;
}

struct ChangeCounter {
    int did = 0;
    // Static, because the core takes a plain function; the counter comes back through the user
    // pointer. The same function and pointer must be passed to remove it, and before the counter
    // goes out of scope.
    static RC callback(HGRAMMAR, GRAMMAR_CHANGE_DATA *pData, void *pUser)
    {
        // A change is told twice, before and after. Counting just the second half makes the number
        // equal to the changes completed.
        if (pData->will == FALSE)
            ++static_cast<ChangeCounter *>(pUser)->did;
        return RC_SUCCESS;
    }
};

} // namespace

// Needed for the drop action columns of the data tables, whose values travel through QVariant.
Q_DECLARE_METATYPE(Qt::DropAction)

class GrammarOutlineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void rowsAnswerLikeTheCore();
    void renaming_data();
    void renaming();
    void renamingThroughTheEditor();
    void renamingElsewhereRepaintsTheRow_data();
    void renamingElsewhereRepaintsTheRow();
    void contextMenuEntries_data();
    void contextMenuEntries();
    void appending_data();
    void appending();
    void removalKeepsTheStartStructureWithOneAlert();
    void removalKeys_data();
    void removalKeys();
    void addButtonAddsAStructureToNameAtOnce();
    void dropValidation_data();
    void dropValidation();
    void dropsMoveAndCopyInOrder_data();
    void dropsMoveAndCopyInOrder();
    void changesFromElsewhereResetKeepingExpansionAndSelection();
    void anotherGrammarResetsTheOutline();
    void deepNestingAndManySiblings();
    void controlCharactersInNames();
    void dropsFromElsewhereAreRefused();
    void dragsWithTheMouse_data();
    void dragsWithTheMouse();

private:
    HGRAMMAR open(const char *file);
    HGRAMMAR empty(const QStringList &structures);
    void show(HGRAMMAR hGrammar);
    // Resolves the path afresh on each call. That is why tests keep paths instead of indexes
    // across a change: {1, 1} means whatever sits there now, while a stored QModelIndex may be
    // stale.
    QModelIndex at(const Path &path) const { return m_model->indexAt(path); }
    void select(const QList<Path> &paths);
    HSTRUCTURE topLevel(int index) const;

    HGRAMMARMANAGER m_hManager = nullptr;
    // Grammars made by open() and empty() are entered here, and cleanup() releases them. A test
    // must therefore not destroy one itself.
    QList<HGRAMMAR> m_grammars;
    // Made in init() for each test and data row, so the counts of beeps and alerts start at zero
    // each time.
    std::unique_ptr<vx::test::PromptsScope> m_prompts;
    GrammarArray *m_array = nullptr;
    GrammarOutlineModel *m_model = nullptr;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child, so it is not deleted on its own.
    GrammarOutlineView *m_view = nullptr;
};

void GrammarOutlineTest::init()
{
    QCOMPARE(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
    m_prompts = std::make_unique<vx::test::PromptsScope>();
}

void GrammarOutlineTest::cleanup()
{
    // Teardown goes from the users to the used: the tester and the view watch the model, the model
    // reads the array, and the array reads a grammar. Taking the grammars first would leave the
    // layers above with handles to released objects.
    m_tester.reset();
    m_window.reset();
    // The view went with the window that owned it; the pointer is just cleared.
    m_view = nullptr;
    delete m_model;
    m_model = nullptr;
    delete m_array;
    m_array = nullptr;
    for (HGRAMMAR h : std::as_const(m_grammars)) {
        // As the wrappers are reached through the grammar, they are parted from it before its last
        // reference goes. Their objects are then deleted by the drain after the loop, still ahead
        // of the manager.
        detachGrammarWrappers(h);
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, h);
        GrammarDestroy(h);
    }
    m_grammars.clear();
    vx::test::drainDeferredDeletes();
    GrammarManagerDestroy(m_hManager);
    m_hManager = nullptr;
    m_prompts.reset();
}

// Parts a top-level structure from its wrappers before it leaves its grammar.
static void detachStructureAt(HGRAMMAR hGrammar, int index)
{
    // An index outside the grammar finds no structure and nothing is detached. Callers delete the
    // node at the same index right afterwards, so no change may come between the two calls.
    HSTRUCTURE hStructure = nullptr;
    if (GrammarQueryNodeByIndex(hGrammar, index, &hStructure) == RC_SUCCESS)
        detachStructureWrappers(hStructure);
}

HGRAMMAR GrammarOutlineTest::open(const char *file)
{
    // The joined path is a temporary string, which lives until the end of this statement and so
    // through the call that reads its characters.
    HGRAMMAR h = vx::test::readFixtureGrammar(m_hManager, ("grammars/outline/" + std::string(file)).c_str());
    if (h == nullptr)
        return nullptr;
    // Recorded here so that the test may fail at any later point and the grammar is still
    // released.
    m_grammars << h;
    return h;
}

HGRAMMAR GrammarOutlineTest::empty(const QStringList &structures)
{
    HGRAMMAR h = nullptr;
    if (GrammarCreate(&h, m_hManager) != RC_SUCCESS)
        return nullptr;
    // Entered into the list before the structures are added, so that cleanup() finds it however
    // far the loop gets.
    m_grammars << h;
    for (const QString &name : structures) {
        HSTRUCTURE hStructure = nullptr;
        HSTRING hName = nullptr;
        StructureCreate(&hStructure, h);
        StringCreateFromUtf8String(&hName, nullptr, name.toUtf8().constData());
        StructureSetName(hStructure, hName);
        GrammarAddNode(h, hStructure);
        // The name and the structure are released once they have been handed on, and the grammar
        // keeps the structure. No start structure is chosen for such a grammar, which
        // deepNestingAndManySiblings() relies on when it removes the first row.
        StringDestroy(hName);
        StructureDestroy(hStructure);
    }
    return h;
}

void GrammarOutlineTest::show(HGRAMMAR hGrammar)
{
    m_array = new GrammarArray(hGrammar);
    m_model = new GrammarOutlineModel(m_array);
    // The tester is attached before the view and follows the model through the whole test. A row
    // signal that does not fit the model's answers fails the running test even where the test
    // itself checks something else.
    m_tester = std::make_unique<QAbstractItemModelTester>(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("OutlineTestWindow"));
    m_window->resize(320, 420);
    m_view = new GrammarOutlineView(m_window.get());
    m_view->setGeometry(0, 0, 320, 400);
    m_view->setOutlineModel(m_model);
    m_window->show();
    // Row rectangles and mouse positions are meaningful once the window is laid out, hence the
    // wait. A failure here returns from show() alone: the calling test goes on, though already
    // marked as failed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void GrammarOutlineTest::select(const QList<Path> &paths)
{
    // The rows are gathered first and applied in one step, so the view sees a single selection
    // change. An empty list clears the selection.
    QItemSelection selection;
    for (const Path &path : paths)
        selection.select(at(path), at(path));
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

HSTRUCTURE GrammarOutlineTest::topLevel(int index) const
{
    // Null when the grammar has no structure at this index. The handle is borrowed from the
    // grammar.
    HSTRUCTURE h = nullptr;
    GrammarQueryNodeByIndex(m_array->hGrammar(), index, &h);
    return h;
}

void GrammarOutlineTest::rowsAnswerLikeTheCore()
{
    HGRAMMAR h = open("outline.grammar");
    QVERIFY(h != nullptr);
    show(h);
    HSTRUCTURE hRoot = nullptr;
    GrammarQueryRootNode(h, &hRoot);
    // Paths throughout these tests refer to this tree: {0} is Header, {0, 2} its embedded Chunk,
    // {0, 2, 1} is Data, {1} is Body and {2} is Trailer.
    const QString expected = QStringLiteral("Header(Magic,Version,Chunk(Size,Data),Label),Body(Count,Again),Trailer(Checksum)");
    QCOMPARE(coreText(hRoot), expected);
    QCOMPARE(treeText(*m_model), expected);
    // Every row points at the wrapper its core object keeps.
    auto *chunk = qobject_cast<StructureNode *>(m_model->nodeAt(at({0, 2})));
    QVERIFY(chunk != nullptr);
    // The check goes round in a circle: from row to node, from the node's handle back to the same
    // node, and from the node to the same row.
    QCOMPARE(StructureNode::forHandle(chunk->structureHandle()), chunk);
    QCOMPARE(m_model->indexOf(chunk), at({0, 2}));
    QCOMPARE(m_model->pathOf(at({0, 2, 1})), (Path{0, 2, 1}));
    QCOMPARE(m_model->parent(at({0, 2, 1})), at({0, 2}));
    // The start structure is bold; names are edited as they are.
    QVERIFY(at({0}).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!at({1}).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!at({0, 0}).data(Qt::DecorationRole).value<QIcon>().isNull());
    // Expanded just for the picture; the comparisons above do not depend on what the view shows.
    m_view->expandAll();
    vx::test::screenshot(m_window.get(), QStringLiteral("outline"));
}

void GrammarOutlineTest::renaming_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");   // the name the row shows afterwards
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QString>("alert");   // the alert's title, empty for none
    // An element's refused name gives a beep and no alert, a structure's gives an alert and no
    // beep. This holds for an embedded structure as well, although it sits among elements.
    QTest::newRow("element") << Path{0, 1} << QStringLiteral("Revision") << QStringLiteral("Revision") << 0 << QString();
    QTest::newRow("element taken") << Path{0, 1} << QStringLiteral("Magic") << QStringLiteral("Version") << 1 << QString();
    QTest::newRow("element empty") << Path{0, 1} << QString() << QStringLiteral("Version") << 1 << QString();
    QTest::newRow("structure") << Path{1} << QStringLiteral("Payload") << QStringLiteral("Payload") << 0 << QString();
    QTest::newRow("structure taken") << Path{1} << QStringLiteral("Trailer") << QStringLiteral("Body") << 0
                                     << QStringLiteral("Element with that name already exists");
    QTest::newRow("embedded structure taken") << Path{0, 2} << QStringLiteral("Label") << QStringLiteral("Chunk") << 0
                                              << QStringLiteral("Element with that name already exists");
    // Giving a structure the name it already has is accepted quietly; it must not be taken for a
    // clash with itself.
    QTest::newRow("structure same name") << Path{2} << QStringLiteral("Trailer") << QStringLiteral("Trailer") << 0 << QString();
}

void GrammarOutlineTest::renaming()
{
    QFETCH(Path, path);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(int, beeps);
    QFETCH(QString, alert);
    show(open("outline.grammar"));
    const bool accepted = m_model->setData(at(path), name);
    // The return value follows from the row: "Revision" is shown as typed, so true is expected,
    // while "Magic" leaves "Version" on show, so false.
    QCOMPARE(accepted, shown == name);
    QCOMPARE(at(path).data().toString(), shown);
    QCOMPARE((*m_prompts)->beeps, beeps);
    QCOMPARE((*m_prompts)->alerts.size(), alert.isEmpty() ? 0 : 1);
    if (!alert.isEmpty())
        QCOMPARE((*m_prompts)->alerts.first().title, alert);
}

void GrammarOutlineTest::renamingThroughTheEditor()
{
    show(open("outline.grammar"));
    // The row to be edited is inside Header and has to be visible before the view can place an
    // editor on it.
    m_view->expandAll();
    const QModelIndex label = at({0, 3});
    m_view->setCurrentIndex(label);
    m_view->edit(label);
    // The editor is found by its object name among the view's children, so renaming that object
    // breaks this test and the one for the add button.
    auto *editor = m_view->findChild<QLineEdit *>(QStringLiteral("NodeNameEditor"));
    QVERIFY(editor != nullptr);
    QCOMPARE(editor->text(), QStringLiteral("Label"));
    QVERIFY(!editor->accessibleName().isEmpty());
    // The editor sits beside the icon, not over it.
    QVERIFY(editor->geometry().left() > m_view->visualRect(label).left() + 8);
    editor->setText(QStringLiteral("Title"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Committing from the editor may take a turn of the event loop, so the check repeats until the
    // new name arrives instead of testing once.
    QTRY_COMPARE(at({0, 3}).data().toString(), QStringLiteral("Title"));
    HSTRUCTUREELEMENT hElement = nullptr;
    // The model showing the name is not enough: it is read from the core as well, to prove that
    // the edit was stored there.
    StructureQueryElementByIndex(topLevel(0), 3, &hElement);
    HSTRING hName = nullptr;
    StructureElementQueryName(hElement, &hName);
    QCOMPARE(QString::fromUtf8(StringGetUtf8String(hName)), QStringLiteral("Title"));
}

// A name typed in the inspector reaches the outline as the grammar's notice,
// which does not say which row changed: the outline must still announce the
// renamed row, at any depth, or the view keeps painting the old name.
void GrammarOutlineTest::renamingElsewhereRepaintsTheRow_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QString>("grammar");
    QTest::newRow("binary") << Path{0, 0} << QStringLiteral("outline.grammar");
    QTest::newRow("number") << Path{0, 1} << QStringLiteral("outline.grammar");
    QTest::newRow("binary in an embedded structure") << Path{0, 2, 1} << QStringLiteral("outline.grammar");
    QTest::newRow("structure") << Path{1} << QStringLiteral("outline.grammar");
    // This grammar name is a marker and not a file: the test builds the grammar in memory when it
    // meets it.
    QTest::newRow("binary, one structure only") << Path{0, 0} << QStringLiteral("single.grammar");
}

void GrammarOutlineTest::renamingElsewhereRepaintsTheRow()
{
    QFETCH(Path, path);
    QFETCH(QString, grammar);
    HGRAMMAR h = nullptr;
    if (grammar == QLatin1String("single.grammar")) {
        // One top-level structure holding a new binary element.
        h = empty({QStringLiteral("BMP file")});
        QVERIFY(h != nullptr);
        HSTRUCTURE hFile = nullptr;
        QCOMPARE(GrammarQueryNodeByIndex(h, 0, &hFile), RC(RC_SUCCESS));
        // Inserted at index 0, which is the path {0, 0} given in the data row.
        QCOMPARE(StructureInsertElementOfType(hFile, ELEMENT_BINARY, "new binary", 0), RC(RC_SUCCESS));
    } else {
        h = open(grammar.toUtf8().constData());
    }
    QVERIFY(h != nullptr);
    show(h);
    m_view->expandAll();
    // A persistent index is adjusted by the model when rows move. A plain one could point at the
    // wrong row if the model answers the rename with a layout change.
    const QPersistentModelIndex row = at(path);
    QVERIFY(row.isValid());
    QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
    QSignalSpy laidOut(m_model, &QAbstractItemModel::layoutChanged);
    GrammarNode *node = m_model->nodeAt(row);
    QVERIFY(node != nullptr);
    // The name is set on the node and not through the model's setData(), as an editor outside the
    // outline would do it.
    node->setName(QStringLiteral("Renamed"));
    QCOMPARE(QModelIndex(row).data().toString(), QStringLiteral("Renamed"));
    // Either signal will do: a layout change makes views read everything again, while a data
    // change counts if its range covers the row.
    bool announced = !laidOut.isEmpty();
    for (const QList<QVariant> &args : std::as_const(changed)) {
        const QModelIndex first = args.at(0).toModelIndex(), last = args.at(1).toModelIndex();
        // Rows are numbered within their parent, so the parent must match before the range is
        // compared. A change of rows 0 to 2 under Header covers {0, 1}, but not row 1 at the top
        // level.
        if (first.parent() == row.parent() && first.row() <= row.row() && row.row() <= last.row())
            announced = true;
    }
    QVERIFY2(announced, "the renamed row was not announced");
    vx::test::screenshot(m_window.get(), QStringLiteral("renamed-elsewhere"));
}

void GrammarOutlineTest::contextMenuEntries_data()
{
    QTest::addColumn<QStringList>("structures"); // empty: the fixture grammar
    QTest::addColumn<QList<Path>>("selected");
    QTest::addColumn<Path>("clicked");
    QTest::addColumn<QList<Path>>("selectedAfter");
    QTest::addColumn<QString>("menu");
    // What is offered as a target leaves out the structure that would receive the new element. A
    // click on Header or on Magic appends to Header, so Body and Trailer remain; a click in Chunk
    // appends to Chunk, so all three top-level structures are offered.
    const QString others = QStringLiteral("Body|Trailer");
    // The marker occurs twice, and one arg() call fills both, since offsets and structure
    // references offer the same targets.
    const QString full = QStringLiteral("Append{Binary|Number|Offset{%1}|String|Structure|Structure reference{%1}}|-|Remove");
    QTest::newRow("structure") << QStringList() << QList<Path>{} << Path{0} << QList<Path>{{0}} << full.arg(others);
    QTest::newRow("element") << QStringList() << QList<Path>{{1}} << Path{0, 0} << QList<Path>{{0, 0}} << full.arg(others);
    QTest::newRow("embedded structure") << QStringList() << QList<Path>{} << Path{0, 2} << QList<Path>{{0, 2}}
                                        << full.arg(QStringLiteral("Header|Body|Trailer"));
    QTest::newRow("element of embedded") << QStringList() << QList<Path>{} << Path{0, 2, 1} << QList<Path>{{0, 2, 1}}
                                         << full.arg(QStringLiteral("Header|Body|Trailer"));
    // A click on one of several selected rows keeps the selection, and the menu then offers
    // removal alone. A click outside the selection, as in the next row, moves the selection there
    // and gives the full menu.
    QTest::newRow("one of several selected") << QStringList() << QList<Path>{{0, 0}, {1}} << Path{1}
                                             << QList<Path>{{0, 0}, {1}} << QStringLiteral("Remove");
    QTest::newRow("outside the selection") << QStringList() << QList<Path>{{0, 0}, {1}} << Path{2}
                                           << QList<Path>{{2}} << full.arg(QStringLiteral("Header|Body"));
    // With no second structure to point at, the offset and reference entries are missing
    // altogether instead of showing empty submenus.
    QTest::newRow("single structure") << QStringList{QStringLiteral("Only")} << QList<Path>{} << Path{0}
                                      << QList<Path>{{0}} << QStringLiteral("Append{Binary|Number|String|Structure}|-|Remove");
}

void GrammarOutlineTest::contextMenuEntries()
{
    QFETCH(QStringList, structures);
    QFETCH(QList<Path>, selected);
    QFETCH(Path, clicked);
    QFETCH(QList<Path>, selectedAfter);
    QFETCH(QString, menu);
    show(structures.isEmpty() ? open("outline.grammar") : empty(structures));
    // The click position comes from the row's rectangle, which is empty while a parent is
    // collapsed.
    m_view->expandAll();
    select(selected);
    std::unique_ptr<QMenu> shown(m_view->menuForClickAt(m_view->visualRect(at(clicked)).center()));
    QVERIFY(shown != nullptr);
    QCOMPARE(menuText(shown.get()), menu);
    QCOMPARE(shown->title(), QStringLiteral("Grammar outline view context menu"));
    QList<Path> now;
    // Paths are compared instead of indexes, and sorted, because selectedRows() promises no
    // particular order. Paths sort number by number, so {0, 0} comes before {1}.
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows())
        now << m_model->pathOf(index);
    std::sort(now.begin(), now.end());
    QCOMPARE(now, selectedAfter);
    // Below the last row there is no menu.
    QVERIFY(m_view->menuForClickAt(QPoint(5, m_view->viewport()->height() - 2)) == nullptr);
    // One data row is enough for the pictures. Both menus are popped up without a menu loop of
    // their own, so the test keeps control and closes them itself.
    if (QTest::currentDataTag() == QLatin1String("element")) {
        shown->popup(m_view->viewport()->mapToGlobal(m_view->visualRect(at(clicked)).center()));
        QMenu *append = findAction(shown.get(), {QStringLiteral("Append")})->menu();
        append->popup(shown->geometry().topRight());
        vx::test::screenshot(shown.get(), QStringLiteral("context-menu"));
        vx::test::screenshot(append, QStringLiteral("append-menu"));
        append->close();
        shown->close();
    }
}

void GrammarOutlineTest::appending_data()
{
    QTest::addColumn<Path>("clicked");
    QTest::addColumn<QStringList>("entry");
    QTest::addColumn<Path>("added");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    // A click on an element adds right behind it, so {0, 0} leads to {0, 1}. A click on a
    // structure adds at its end: Body has two rows, so the new one is {1, 2}.
    QTest::newRow("after an element") << Path{0, 0} << QStringList{QStringLiteral("Binary")} << Path{0, 1}
                                      << QStringLiteral("<new binary>") << int(ELEMENT_BINARY);
    QTest::newRow("at a structure's end") << Path{1} << QStringList{QStringLiteral("Number")} << Path{1, 2}
                                          << QStringLiteral("<new number>") << int(ELEMENT_NUMBER);
    QTest::newRow("string in embedded") << Path{0, 2} << QStringList{QStringLiteral("String")} << Path{0, 2, 2}
                                        << QStringLiteral("<new string>") << int(ELEMENT_STRING);
    QTest::newRow("structure") << Path{2, 0} << QStringList{QStringLiteral("Structure")} << Path{2, 1}
                               << QStringLiteral("<new structure>") << int(ELEMENT_STRUCTURE);
    // Offsets and references take the name of the structure they point at, whereas the other kinds
    // get a made-up name in angle brackets.
    QTest::newRow("offset to Trailer") << Path{1, 0}
                                       << QStringList{QStringLiteral("Offset"), QStringLiteral("Trailer")} << Path{1, 1}
                                       << QStringLiteral("Trailer") << int(ELEMENT_OFFSET);
    QTest::newRow("reference to Header") << Path{2}
                                         << QStringList{QStringLiteral("Structure reference"), QStringLiteral("Header")}
                                         << Path{2, 1} << QStringLiteral("Header") << int(ELEMENT_STRUCTURE_REF);
}

void GrammarOutlineTest::appending()
{
    QFETCH(Path, clicked);
    QFETCH(QStringList, entry);
    QFETCH(Path, added);
    QFETCH(QString, name);
    QFETCH(int, type);
    show(open("outline.grammar"));
    m_view->expandAll();
    HSTRUCTURE hRoot = nullptr;
    GrammarQueryRootNode(m_array->hGrammar(), &hRoot);
    std::unique_ptr<QMenu> menu(m_view->menuForClickAt(m_view->visualRect(at(clicked)).center()));
    QVERIFY(menu != nullptr);
    QStringList titles{QStringLiteral("Append")};
    titles << entry;
    QAction *action = findAction(menu.get(), titles);
    QVERIFY(action != nullptr);
    // The append must be announced as one inserted row. A reset would also lead to a correct tree,
    // but it would make the view rebuild its rows, so it is ruled out explicitly.
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(m_model, &QAbstractItemModel::modelReset);
    action->trigger();
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(at(added).data(Qt::EditRole).toString(), name);
    QCOMPARE(m_view->selectionModel()->selectedRows(), QModelIndexList{at(added)});
    QCOMPARE(treeText(*m_model), coreText(hRoot));
    GrammarNode *node = m_model->nodeAt(at(added));
    // A new structure appears as a StructureNode, which has no element type to compare. The others
    // are element nodes and are checked by their type.
    if (type == ELEMENT_STRUCTURE)
        QVERIFY(qobject_cast<StructureNode *>(node) != nullptr);
    else
        QCOMPARE(qobject_cast<StructureElementNode *>(node)->type(), type);
}

void GrammarOutlineTest::removalKeepsTheStartStructureWithOneAlert()
{
    HGRAMMAR h = open("outline.grammar");
    show(h);
    m_view->expandAll();
    ChangeCounter changes;
    GrammarAddChangedCallback(h, &ChangeCounter::callback, &changes);
    QSignalSpy reset(m_model, &QAbstractItemModel::modelReset);
    // The selection mixes the start structure with Count in Body and Checksum in Trailer. The two
    // elements go and Header stays: one protected row does not stop the removal of the rest.
    select({{0}, {1, 0}, {2, 0}});
    // Key events are for the focused widget in real use, so the view gets the focus before the key
    // is sent.
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_Delete, Qt::ControlModifier);
    GrammarRemoveChangedCallback(h, &ChangeCounter::callback, &changes);
    QCOMPARE(treeText(*m_model), QStringLiteral("Header(Magic,Version,Chunk(Size,Data),Label),Body(Again),Trailer"));
    HSTRUCTURE hRoot = nullptr;
    GrammarQueryRootNode(h, &hRoot);
    QCOMPARE(coreText(hRoot), treeText(*m_model));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts.first().title, QStringLiteral("The start structure can't be deleted"));
    QCOMPARE((*m_prompts)->alerts.first().informativeText,
             QStringLiteral("Choose another structure as start structure first in the grammar info sheet."));
    // Both removals reach listeners as a single change, and the model reports them as row removals
    // without a reset.
    QCOMPARE(changes.did, 1);
    QCOMPARE(reset.size(), 0);
    // The first selected row (the start structure, kept) is selected again.
    QCOMPARE(m_view->selectionModel()->selectedRows(), QModelIndexList{at({0})});
}

void GrammarOutlineTest::removalKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("removes");
    // The keys work with Ctrl held. Pressed alone they must leave the grammar as it is, which
    // keeps a stray key from removing a structure.
    QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << int(Qt::ControlModifier) << true;
    QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << true;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << false;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << false;
}

void GrammarOutlineTest::removalKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, removes);
    show(open("outline.grammar"));
    m_view->expandAll();
    select({{2}});
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_model->rowCount(), removes ? 2 : 3);
    // The last structure gone, the row above it (Body's last row) is selected.
    if (removes)
        QCOMPARE(m_view->selectionModel()->selectedRows(), QModelIndexList{at({1, 1})});
}

void GrammarOutlineTest::addButtonAddsAStructureToNameAtOnce()
{
    show(open("outline.grammar"));
    ContextMenuButton button(m_view, m_window.get());
    button.setGeometry(0, 400, 20, 20);
    button.show();
    QVERIFY(!button.accessibleName().isEmpty());
    // What the button does depends on the selection: with none, a click adds a structure at the
    // top level; with a row selected it opens that row's menu.
    m_view->clearSelection();
    QSignalSpy reset(m_model, &QAbstractItemModel::modelReset);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(m_model->rowCount(), 4);
    QCOMPARE(at({3}).data().toString(), QStringLiteral("<new structure>"));
    QCOMPARE(m_view->selectionModel()->selectedRows(), QModelIndexList{at({3})});
    auto *editor = m_view->findChild<QLineEdit *>(QStringLiteral("NodeNameEditor"));
    // The editor must be open straight after the click, with no further call from the test, so
    // that the made-up name can be typed over.
    QVERIFY(editor != nullptr && editor->isVisible());
    QCOMPARE(editor->text(), QStringLiteral("<new structure>"));
    QCOMPARE(reset.size(), 0);
    // A second one gets a name of its own.
    m_model->addEmptyStructure();
    QCOMPARE(at({4}).data().toString(), QStringLiteral("<new structure-1>"));
    // With a row selected the button opens that row's menu instead.
    select({{1}});
    // The menu is asked for directly instead of by a second click, so the test has no open popup
    // to deal with.
    std::unique_ptr<QMenu> menu(m_view->menuForSelectedRow());
    QVERIFY(menu != nullptr);
    QVERIFY(menuText(menu.get()).startsWith(QStringLiteral("Append{")));
}

void GrammarOutlineTest::dropValidation_data()
{
    QTest::addColumn<QList<Path>>("dragged");
    // Target and row follow Qt's drop convention: row -1 means onto the target itself, any other
    // row means in front of that child. {2} with -1 is a drop on Trailer; {0} with 2 is a drop
    // between Version and Chunk.
    QTest::addColumn<Path>("target"); // empty: the top level
    QTest::addColumn<int>("row");
    QTest::addColumn<Qt::DropAction>("action");
    QTest::addColumn<QString>("source"); // "this", "other outline", "elsewhere"
    QTest::addColumn<Qt::DropAction>("operation");
    const auto move = Qt::MoveAction;
    const auto copy = Qt::CopyAction;
    const auto none = Qt::IgnoreAction;
    const QString self = QStringLiteral("this");
    QTest::newRow("element to the top level") << QList<Path>{{0, 0}} << Path{} << 1 << move << self << none;
    QTest::newRow("structure to the top level") << QList<Path>{{2}} << Path{} << 0 << move << self << move;
    // A top-level structure dropped at the top level is moved even when a copy is asked for.
    // Compare the copy of an element onto Trailer below, which stays a copy.
    QTest::newRow("structure to the top level, copy") << QList<Path>{{2}} << Path{} << -1 << copy << self << move;
    // One row that does not fit refuses the whole drop: Trailer alone could go to the top level,
    // but Count cannot.
    QTest::newRow("structure and element to the top level") << QList<Path>{{2}, {1, 0}} << Path{} << 0 << move << self << none;
    QTest::newRow("onto an element") << QList<Path>{{1, 0}} << Path{0, 0} << -1 << move << self << none;
    QTest::newRow("onto a structure") << QList<Path>{{1, 0}} << Path{2} << -1 << move << self << move;
    QTest::newRow("onto a structure, copy") << QList<Path>{{1, 0}} << Path{2} << -1 << copy << self << copy;
    QTest::newRow("between children") << QList<Path>{{1, 0}} << Path{0} << 2 << move << self << move;
    QTest::newRow("between its own siblings") << QList<Path>{{0, 0}} << Path{0} << 3 << move << self << move;
    // Both this and the next row would make a structure contain itself, directly or through Chunk.
    QTest::newRow("structure into its embedded one") << QList<Path>{{0}} << Path{0, 2} << 0 << move << self << none;
    QTest::newRow("structure onto itself") << QList<Path>{{1}} << Path{1} << -1 << move << self << none;
    // Trailer is made to extend Body in the test, so embedding Body in it would tie the two
    // structures to each other in a circle.
    QTest::newRow("base structure into a derived one") << QList<Path>{{1}} << Path{2} << 0 << move << self << none;
    QTest::newRow("from another outline") << QList<Path>{{1, 0}} << Path{2} << -1 << move
                                          << QStringLiteral("other outline") << none;
    QTest::newRow("from elsewhere") << QList<Path>{{1, 0}} << Path{2} << -1 << move << QStringLiteral("elsewhere") << none;
}

void GrammarOutlineTest::dropValidation()
{
    QFETCH(QList<Path>, dragged);
    QFETCH(Path, target);
    QFETCH(int, row);
    QFETCH(Qt::DropAction, action);
    QFETCH(QString, source);
    QFETCH(Qt::DropAction, operation);
    HGRAMMAR h = open("outline.grammar");
    show(h);
    // Trailer extends Body.
    QCOMPARE(StructureSetParent(topLevel(2), topLevel(1), FALSE), RC_SUCCESS);
    QModelIndexList rows;
    for (const Path &path : dragged)
        rows << at(path);
    std::unique_ptr<QMimeData> data(m_model->mimeData(rows));
    QVERIFY(data->hasFormat(GrammarOutlineModel::kStructureMimeType));
    QVERIFY(data->hasFormat(GrammarOutlineModel::kStructureElementMimeType));
    // The other outline works on the very same grammar. A refusal therefore depends on which
    // outline the data came from and not on which grammar it belongs to.
    GrammarArray otherArray(h);
    GrammarOutlineModel other(&otherArray);
    std::unique_ptr<QMimeData> foreign;
    if (source == QLatin1String("other outline")) {
        foreign.reset(other.mimeData(rows));
    } else if (source == QLatin1String("elsewhere")) {
        // Data from elsewhere carries the right format names but was not made by a model's
        // mimeData(). The names alone must not be enough to be accepted.
        foreign = std::make_unique<QMimeData>();
        foreign->setData(GrammarOutlineModel::kStructureMimeType, QByteArray());
        foreign->setData(GrammarOutlineModel::kStructureElementMimeType, QByteArray());
    }
    const QMimeData *dropped = foreign != nullptr ? foreign.get() : data.get();
    const QString before = treeText(*m_model);
    // The three entry points have to agree: the operation decides, canDropMimeData() says whether
    // there is one, and dropMimeData() acts just then. If they drifted apart, the pointer would
    // promise a drop that is then refused.
    QCOMPARE(m_model->dropOperation(dropped, action, row, at(target)), operation);
    QCOMPARE(m_model->canDropMimeData(dropped, action, row, 0, at(target)), operation != Qt::IgnoreAction);
    const bool taken = m_model->dropMimeData(dropped, action, row, 0, at(target));
    QCOMPARE(taken, operation != Qt::IgnoreAction);
    // A refused drop must leave no trace. For an accepted one the exact tree is the subject of
    // dropsMoveAndCopyInOrder(); here it need only match the core.
    if (!taken)
        QCOMPARE(treeText(*m_model), before);
    HSTRUCTURE hRoot = nullptr;
    GrammarQueryRootNode(h, &hRoot);
    QCOMPARE(treeText(*m_model), coreText(hRoot));
}

void GrammarOutlineTest::dropsMoveAndCopyInOrder_data()
{
    QTest::addColumn<QList<Path>>("dragged");
    QTest::addColumn<Path>("target");
    QTest::addColumn<int>("row");
    QTest::addColumn<Qt::DropAction>("action");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("selected");
    QTest::newRow("two elements moved into another structure")
        << QList<Path>{{0, 0}, {0, 3}} << Path{2} << 1 << Qt::MoveAction
        << QStringLiteral("Header(Version,Chunk(Size,Data)),Body(Count,Again),Trailer(Checksum,Magic,Label)")
        << QStringList{QStringLiteral("Magic"), QStringLiteral("Label")};
    QTest::newRow("two elements copied keep their order")
        << QList<Path>{{0, 0}, {0, 1}} << Path{1} << -1 << Qt::CopyAction
        << QStringLiteral("Header(Magic,Version,Chunk(Size,Data),Label),Body(Count,Again,Magic,Version),Trailer(Checksum)")
        << QStringList{QStringLiteral("Magic"), QStringLiteral("Version")};
    // Copies that land beside their originals would clash with them, so they get "-1" appended.
    // The row above copies into Body, where the names are free and stay as they are.
    QTest::newRow("copies beside the originals are renamed")
        << QList<Path>{{0, 0}, {0, 1}} << Path{0} << 2 << Qt::CopyAction
        << QStringLiteral("Header(Magic,Version,Magic-1,Version-1,Chunk(Size,Data),Label),Body(Count,Again),Trailer(Checksum)")
        << QStringList{QStringLiteral("Magic-1"), QStringLiteral("Version-1")};
    // The row counts positions before the move. Magic goes from 0 to row 3, in front of Label;
    // once it has left its old place it stands at index 2.
    QTest::newRow("element moved down among its siblings")
        << QList<Path>{{0, 0}} << Path{0} << 3 << Qt::MoveAction
        << QStringLiteral("Header(Version,Chunk(Size,Data),Magic,Label),Body(Count,Again),Trailer(Checksum)")
        << QStringList{QStringLiteral("Magic")};
    // Asked for as a copy, yet the tree shows one Trailer: this is the move that the drop
    // validation promises for this case.
    QTest::newRow("structure moved to the top")
        << QList<Path>{{2}} << Path{} << 0 << Qt::CopyAction
        << QStringLiteral("Trailer(Checksum),Header(Magic,Version,Chunk(Size,Data),Label),Body(Count,Again)")
        << QStringList{QStringLiteral("Trailer")};
    // Row -1 on the top level means at its end. Chunk leaves Header with its content and becomes a
    // structure of its own.
    QTest::newRow("embedded structure moved to the top level")
        << QList<Path>{{0, 2}} << Path{} << -1 << Qt::MoveAction
        << QStringLiteral("Header(Magic,Version,Label),Body(Count,Again),Trailer(Checksum),Chunk(Size,Data)")
        << QStringList{QStringLiteral("Chunk")};
    QTest::newRow("top-level structure embedded in another")
        << QList<Path>{{2}} << Path{1} << -1 << Qt::MoveAction
        << QStringLiteral("Header(Magic,Version,Chunk(Size,Data),Label),Body(Count,Again,Trailer(Checksum))")
        << QStringList{QStringLiteral("Trailer")};
    QTest::newRow("structure copied into another")
        << QList<Path>{{0, 2}} << Path{1} << 0 << Qt::CopyAction
        << QStringLiteral("Header(Magic,Version,Chunk(Size,Data),Label),Body(Chunk(Size,Data),Count,Again),Trailer(Checksum)")
        << QStringList{QStringLiteral("Chunk")};
}

void GrammarOutlineTest::dropsMoveAndCopyInOrder()
{
    QFETCH(QList<Path>, dragged);
    QFETCH(Path, target);
    QFETCH(int, row);
    QFETCH(Qt::DropAction, action);
    QFETCH(QString, tree);
    QFETCH(QStringList, selected);
    HGRAMMAR h = open("outline.grammar");
    show(h);
    m_view->expandAll();
    QModelIndexList rows;
    for (const Path &path : dragged)
        rows << at(path);
    std::unique_ptr<QMimeData> data(m_model->mimeData(rows));
    ChangeCounter changes;
    GrammarAddChangedCallback(h, &ChangeCounter::callback, &changes);
    QSignalSpy reset(m_model, &QAbstractItemModel::modelReset);
    QVERIFY(m_model->dropMimeData(data.get(), action, row, 0, at(target)));
    GrammarRemoveChangedCallback(h, &ChangeCounter::callback, &changes);
    QCOMPARE(treeText(*m_model), tree);
    HSTRUCTURE hRoot = nullptr;
    GrammarQueryRootNode(h, &hRoot);
    QCOMPARE(coreText(hRoot), tree);
    // Two dragged elements are still one change for the grammar's listeners, whether moved or
    // copied. The counter is unhooked before the trees are read, so nothing later can add to it.
    QCOMPARE(changes.did, 1);
    QCOMPARE(reset.size(), 0);
    QStringList dropped;
    // The model remembers the rows of the last drop, in the order they were dragged, under the
    // names they ended up with. A renamed copy is listed as "Magic-1".
    for (const QModelIndex &index : m_model->lastDropped())
        dropped << index.data(Qt::EditRole).toString();
    QCOMPARE(dropped, selected);
}

void GrammarOutlineTest::changesFromElsewhereResetKeepingExpansionAndSelection()
{
    HGRAMMAR h = open("outline.grammar");
    show(h);
    // Chunk is expanded inside Header, and Body is left closed, so that both states can be
    // compared after the reset.
    m_view->expand(at({0}));
    m_view->expand(at({0, 2}));
    select({{0, 2, 1}, {2}});
    QSignalSpy reset(m_model, &QAbstractItemModel::modelReset);
    // An element inserted into Header from elsewhere (as from a hex view),
    // at its top: the rows below it move.
    HSTRUCTUREELEMENT hNew = nullptr;
    QCOMPARE(StructureElementCreate(&hNew, ELEMENT_BINARY, nullptr, TRUE), RC_SUCCESS);
    HSTRING hName = nullptr;
    StringCreateFromUtf8String(&hName, nullptr, "Inserted");
    StructureElementSetName(hNew, hName);
    StringDestroy(hName);
    QCOMPARE(StructureInsertElementAtIndex(topLevel(0), hNew, 0), RC_SUCCESS);
    // The structure holds the element now, so the reference from its creation is given back, as
    // the one for its name was above.
    StructureElementDestroy(hNew);
    // At least one reset is asked for, not exactly one, because a change from outside may be told
    // in more than one step.
    QVERIFY(reset.size() >= 1);
    vx::test::drainDeferredDeletes();
    HSTRUCTURE hRoot = nullptr;
    GrammarQueryRootNode(h, &hRoot);
    QCOMPARE(treeText(*m_model), coreText(hRoot));
    // The new element at the top pushes Chunk from row 2 to row 3. It is looked up by name, and a
    // result above 2 proves that the rows really moved and that the expansion followed the node
    // instead of the number.
    int chunk = -1;
    for (int row = 0; row < m_model->rowCount(at({0})); ++row) {
        if (at({0, row}).data().toString() == QLatin1String("Chunk"))
            chunk = row;
    }
    QVERIFY2(chunk > 2, qPrintable(treeText(*m_model)));
    QVERIFY(m_view->isExpanded(at({0})));
    QVERIFY(m_view->isExpanded(at({0, chunk})));
    QVERIFY(!m_view->isExpanded(at({1})));
    QModelIndexList selected = m_view->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end());
    QStringList names;
    for (const QModelIndex &row : selected)
        names << row.data().toString();
    // Sorted by name, because what matters is which nodes are selected. Data and Trailer were
    // chosen by path before the insertion, and Data's path stays the same only relative to Chunk.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("Data"), QStringLiteral("Trailer")}));
    // Another structure removed through the core directly (a caller that
    // removes a structure parts it from its wrappers first).
    detachStructureAt(h, 1);
    QCOMPARE(GrammarDeleteNodeAtIndex(h, 1), RC_SUCCESS);
    vx::test::drainDeferredDeletes();
    // The root handle fetched before the removal is used again: the grammar still has the same
    // root, with one structure less.
    QCOMPARE(treeText(*m_model), coreText(hRoot));
    QVERIFY(m_view->isExpanded(at({0})));
}

void GrammarOutlineTest::anotherGrammarResetsTheOutline()
{
    HGRAMMAR first = open("outline.grammar");
    HGRAMMAR second = empty({QStringLiteral("Other"), QStringLiteral("More")});
    show(first);
    m_view->expandAll();
    select({{0, 2}, {1}});
    QSignalSpy reset(m_model, &QAbstractItemModel::modelReset);
    m_array->setHGrammar(second);
    // Exactly one reset for the change of grammar. The later checks build on this count to tell
    // changes of the old grammar from those of the new one.
    QCOMPARE(reset.size(), 1);
    QCOMPARE(treeText(*m_model), QStringLiteral("Other,More"));
    QVERIFY(!m_view->selectionModel()->hasSelection());
    QVERIFY(!m_view->isExpanded(at({0})));
    // The first grammar's nodes have no rows here.
    HSTRUCTURE hHeader = nullptr;
    GrammarQueryNodeByIndex(first, 0, &hHeader);
    // The node exists, since forHandle() gives the first grammar's wrapper, but it has no place in
    // this outline. The answer is an invalid index and not the row of a structure in the same
    // position.
    QVERIFY(!m_model->indexOf(StructureNode::forHandle(hHeader)).isValid());
    // Its changes no longer reach this outline; the new grammar's do.
    detachStructureAt(first, 2);
    QCOMPARE(GrammarDeleteNodeAtIndex(first, 2), RC_SUCCESS);
    QCOMPARE(reset.size(), 1);
    detachStructureAt(second, 1);
    QCOMPARE(GrammarDeleteNodeAtIndex(second, 1), RC_SUCCESS);
    QVERIFY(reset.size() > 1);
    QCOMPARE(treeText(*m_model), QStringLiteral("Other"));
}

void GrammarOutlineTest::deepNestingAndManySiblings()
{
    HGRAMMAR h = empty({QStringLiteral("Deep"), QStringLiteral("Wide")});
    QVERIFY(h != nullptr);
    // 256 structures, each embedded in the one before.
    HSTRUCTURE hAt = nullptr;
    GrammarQueryNodeByIndex(h, 0, &hAt);
    for (int depth = 0; depth < 256; ++depth) {
        int index = -1;
        QCOMPARE(StructureAppendElementOfType(hAt, ELEMENT_STRUCTURE, "level", &index), RC_SUCCESS);
        HSTRUCTUREELEMENT hElement = nullptr;
        StructureQueryElementByIndex(hAt, index, &hElement);
        // The handle is overwritten with the structure just embedded, so the next round appends
        // one level further down.
        StructureElementStructureQueryStructure(hElement, &hAt);
    }
    // 10,000 siblings with names of their own.
    HSTRUCTURE hWide = nullptr;
    GrammarQueryNodeByIndex(h, 1, &hWide);
    for (int i = 0; i < 10000; ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        HSTRING hName = nullptr;
        // The numbers 0 to 9999 serve as names, so no two siblings clash.
        StringCreateFromUtf8String(&hName, nullptr, QByteArray::number(i).constData());
        QCOMPARE(StructureElementCreate(&hElement, ELEMENT_NUMBER, hName, TRUE), RC_SUCCESS);
        StringDestroy(hName);
        int index = -1;
        QCOMPARE(StructureAppendElement(hWide, hElement, &index), RC_SUCCESS);
        StructureElementDestroy(hElement);
    }
    show(h);
    m_view->expandRecursively(at({0}));
    m_view->expand(at({1}));
    // The parentheses matter: this is a list of 257 zeros, while braces would make the two-step
    // path {257, 0}. Deep itself takes one step and the 256 embedded levels the rest.
    Path deepest(257, 0);
    QVERIFY(!at(Path(258, 0)).isValid()); // the last level is empty
    const QModelIndex last = at(deepest);
    QVERIFY(last.isValid());
    QCOMPARE(m_model->rowCount(last), 0);
    QCOMPARE(m_model->pathOf(last), deepest);
    QCOMPARE(m_model->rowCount(at({1})), 10000);
    const QModelIndex wideLast = at({1, 9999});
    QCOMPARE(m_model->parent(wideLast), at({1}));
    m_view->scrollTo(wideLast);
    // Dragging the outer structure into its deepest level is refused.
    std::unique_ptr<QMimeData> data(m_model->mimeData({at({0})}));
    // The target is 256 levels below the dragged structure, so the test for a structure being
    // dropped into itself has to follow the whole chain of parents.
    QCOMPARE(m_model->dropOperation(data.get(), Qt::MoveAction, 0, last), Qt::IgnoreAction);
    // No start structure is set in this grammar, so Deep can be removed. Wide then moves up to row
    // 0 and has lost its first and last element: 10000 less 2 is 9998.
    select({{0}, {1, 9999}, {1, 0}});
    m_view->removeSelected();
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->rowCount(at({0})), 9998);
}

void GrammarOutlineTest::controlCharactersInNames()
{
    HGRAMMAR h = empty({QStringLiteral("Tabs\tand\nlines\x01")});
    show(h);
    // The edit role returns the name untouched, so an editor or a copy works on the real text and
    // not on what is painted.
    QCOMPARE(at({0}).data(Qt::EditRole).toString(), QStringLiteral("Tabs\tand\nlines\x01"));
    const QString shown = at({0}).data().toString();
    // The display text has the same length as the name, so each control character is replaced by
    // one other character and not dropped. A tab or line break would otherwise disturb the row's
    // layout.
    QCOMPARE(shown.size(), QStringLiteral("Tabs\tand\nlines\x01").size());
    for (QChar c : shown)
        QVERIFY(c.unicode() >= 0x20);
    // An unchanged name is kept as it is.
    QVERIFY(m_model->setData(at({0}), at({0}).data(Qt::EditRole)));
    QCOMPARE(at({0}).data(Qt::EditRole).toString(), QStringLiteral("Tabs\tand\nlines\x01"));
}

// Nodes dragged from another outline (or another program) are not taken:
// the view refuses the drag as it enters and as it moves, so the pointer
// shows that nothing can be dropped and no drop reaches the view; the
// grammar is unchanged.  A synthetic event has no drag source, as a drag
// from elsewhere has none in this outline.
void GrammarOutlineTest::dropsFromElsewhereAreRefused()
{
    HGRAMMAR h = empty({QStringLiteral("A"), QStringLiteral("B")});
    show(h);
    HGRAMMAR hOther = empty({QStringLiteral("Foreign")});
    // This second outline is a real one over another grammar, so the dragged data is complete and
    // of the right formats. Only its origin makes it foreign.
    GrammarArray otherArray(hOther);
    GrammarOutlineModel other(&otherArray);
    std::unique_ptr<QMimeData> data(other.mimeData({other.indexAt({0})}));
    QVERIFY(data != nullptr);
    // The viewport must accept drops in general, otherwise the refusals below would prove nothing.
    QVERIFY(m_view->viewport()->acceptDrops());
    const QPoint on = m_view->visualRect(at({1})).center();
    // The position is the middle of a row that would be a valid target for the outline's own
    // nodes, so the place is no reason to refuse.
    QDragEnterEvent enter(on, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view->viewport(), &enter);
    QVERIFY(!enter.isAccepted());
    // The move is sent with Ctrl held, so that asking for a copy does not open a way in either.
    QDragMoveEvent move(on, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(m_view->viewport(), &move);
    QVERIFY(!move.isAccepted());
    QCOMPARE(treeText(*m_model), QStringLiteral("A,B"));
    QCOMPARE(otherArray.count(), 1);
    QCOMPARE((*m_prompts)->beeps, 0);
    vx::test::screenshot(m_window.get(), QStringLiteral("drop-from-elsewhere"));
}

// A real drag on X11: xdotool presses the button on a row, moves the pointer
// to the upper edge of another row (with Ctrl held for a copy) and lets go,
// while Qt runs its drag loop.  Offscreen there is no drag loop to drive.
void GrammarOutlineTest::dragsWithTheMouse_data()
{
    QTest::addColumn<Path>("dragged");
    QTest::addColumn<Path>("above");
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("tree");
    QTest::newRow("drag moves")
        << Path{0, 0} << Path{0, 3} << false
        << QStringLiteral("Header(Version,Chunk(Size,Data),Magic,Label),Body(Count,Again),Trailer(Checksum)");
    // The same place as above with another element: Version stays where it is, and its copy in
    // front of Label is named "Version-1".
    QTest::newRow("Ctrl-drag copies")
        << Path{0, 1} << Path{0, 3} << true
        << QStringLiteral("Header(Magic,Version,Chunk(Size,Data),Version-1,Label),Body(Count,Again),Trailer(Checksum)");
}

void GrammarOutlineTest::dragsWithTheMouse()
{
    // Both conditions are checked before a grammar is opened or a window shown, so a skipped run
    // does no work. Skipping is not a failure, and a run without an X server passes without having
    // tested a mouse drag.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (scripts/test --xvfb)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (scripts/install-deps)");
    QFETCH(Path, dragged);
    QFETCH(Path, above);
    QFETCH(bool, control);
    QFETCH(QString, tree);
    HGRAMMAR h = open("outline.grammar");
    show(h);
    m_view->expand(at({0}));
    m_window->raise();
    m_window->activateWindow();
    // The dragged row is selected beforehand, so the press starts a drag of just this row.
    select({dragged});
    const QRect from = m_view->visualRect(at(dragged));
    const QRect to = m_view->visualRect(at(above));
    // Positions are turned into screen coordinates, because the pointer is moved on the screen and
    // not within the widget. Both ends lie 40 pixels into their row.
    const QPoint start = m_view->viewport()->mapToGlobal(QPoint(from.left() + 40, from.center().y()));
    // One pixel below the row's top edge counts as "in front of this row"; the middle of the row
    // would mean a drop onto it.
    const QPoint end = m_view->viewport()->mapToGlobal(QPoint(to.left() + 40, to.top() + 1));
    const auto point = [](const QPoint &p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
    // The whole gesture becomes one xdotool command line, with pauses in between that give Qt time
    // to take up each step.
    QStringList args{QStringLiteral("mousemove")};
    args << point(start) << QStringLiteral("sleep") << QStringLiteral("0.3");
    // Ctrl goes down before the button and comes up after it, so it is still held at the moment of
    // the drop, when move or copy is decided.
    if (control)
        args << QStringLiteral("keydown") << QStringLiteral("ctrl");
    args << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.2");
    // Small steps first, past the drag distance, then on to the target.
    for (int step = 1; step <= 4; ++step) {
        // The steps go down by 4, 8, 12 and 16 pixels from the start.
        args << QStringLiteral("mousemove") << point(start + QPoint(0, step * 4)) << QStringLiteral("sleep")
             << QStringLiteral("0.1");
    }
    // After reaching the target the pointer is nudged one pixel to the side, so that one more move
    // event arrives over the final place before the button is let go.
    args << QStringLiteral("mousemove") << point(end) << QStringLiteral("sleep") << QStringLiteral("0.3")
         << QStringLiteral("mousemove") << point(end + QPoint(1, 0)) << QStringLiteral("sleep") << QStringLiteral("0.3")
         << QStringLiteral("mouseup") << QStringLiteral("1");
    if (control)
        args << QStringLiteral("keyup") << QStringLiteral("ctrl");
    QProcess xdotool;
    // Started without waiting for the end: this process has to handle the mouse events and run the
    // drag while the tool is still sending them.
    xdotool.start(QStringLiteral("xdotool"), args);
    QVERIFY(xdotool.waitForStarted(5000));
    // The waiting runs the event loop, which is where the drag takes place. The pauses add up to
    // about 1.5 seconds, so 15 leaves room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(treeText(*m_model), tree, 15000);
    // The tool must have finished before the test ends, or the release of Ctrl could fall into the
    // next data row.
    QTRY_COMPARE_WITH_TIMEOUT(xdotool.state(), QProcess::NotRunning, 10000);
    HSTRUCTURE hRoot = nullptr;
    GrammarQueryRootNode(h, &hRoot);
    QCOMPARE(coreText(hRoot), tree);
    QCOMPARE((*m_prompts)->beeps, 0);
    vx::test::screenshot(m_window.get(), QString::fromLatin1(control ? "ctrl-drag-copied" : "drag-moved"));
}

VX_CORE_TEST_MAIN(GrammarOutlineTest)
#include "grammaroutline_test.moc"
