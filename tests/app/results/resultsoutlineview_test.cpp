// The results outline across a mapping run, in a real window over real
// files: the row selected before the run is selected again afterwards,
// exactly that row and never one of its ancestors, or the first row four
// levels down when none was selected; and a connected hex view then
// selects the row's bytes as after a click.  And the outline as a tree over
// a long list of results: keys, the mouse, following the caret and what it
// tells a screen reader.
#include "documentfixture.h"
#include "sessionof.h"

#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineaccessible.h"
#include "results/resultsoutlineview.h"
#include "selection/selection.h"
#include "selection/animatedsplitter.h"
#include "selection/selectioncontroller.h"
#include "window/documentwindow.h"

#include <QAccessible>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QStyleOptionViewItem>

using namespace vx;
using namespace vx::test;
using vx::mapping::MappingSession;
using vx::results::ResultsModel;
using vx::results::ResultsOutlineView;

using Path = QList<int>;

namespace {

// Four levels over 8 bytes: File > Outer > Inner > Lead (0-1) and Next
// (2-3), then Outer's Tail (4-7).
const char kNested[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Nested" start="id:1" author="Vantorix tests" fileextension="nest" complete="yes">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Outer" id="101" structure="id:2"/>
        </structure>
        <structure name="Outer" id="2" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Inner" id="201" structure="id:3"/>
            <number name="Tail" id="202" type="integer" length="4"/>
        </structure>
        <structure name="Inner" id="3" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="Lead" id="301" type="integer" length="2"/>
            <number name="Next" id="302" type="integer" length="2"/>
        </structure>
    </grammar>
</zelm>
)";

// Four-byte numbers repeated without limit in the start structure: one
// long list of results.
const char kNumbers[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Numbers" start="id:1" author="Vantorix tests" fileextension="num" complete="yes">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="value" id="101" type="integer" length="4" repeatmax="unlimited"/>
        </structure>
    </grammar>
</zelm>
)";

constexpr int kNumberCount = 1000;

// Short numbers around one long string: the rows on screen decide whether
// the widest value is among them.
const char kOneLong[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="OneLong" start="id:1" author="Vantorix tests" fileextension="long" complete="yes">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="before" id="101" type="integer" length="4" repeatmin="40" repeatmax="40"/>
            <string name="Long" id="102" type="fixed-length" length="160"/>
            <number name="after" id="103" type="integer" length="4" repeatmin="40" repeatmax="40"/>
        </structure>
    </grammar>
</zelm>
)";

// A half byte, then four-byte numbers without limit: every number starts
// in the middle of a byte, its position the longest a byte and a bit make.
const char kHalfByteOn[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="HalfByteOn" start="id:1" author="Vantorix tests" fileextension="half" complete="yes">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="half" id="101" type="integer" length="4" lengthunit="bit"/>
            <number name="value" id="102" type="integer" length="4" repeatmax="unlimited"/>
        </structure>
    </grammar>
</zelm>
)";

// Long names three levels down and long string values: texts wider than
// any first guess at the columns.
const char kWide[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Wide" start="id:1" author="Vantorix tests" fileextension="wide" complete="yes">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Header" id="101" structure="id:2"/>
        </structure>
        <structure name="Header" id="2" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="Bytes the payload of this record holds" id="201" type="integer" length="4"/>
            <string name="Title" id="202" type="fixed-length" length="40"/>
        </structure>
    </grammar>
</zelm>
)";

} // namespace

class ResultsOutlineViewTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }
    void aRunRestoresExactlyTheSelectedRowAndItsBytes_data();
    void aRunRestoresExactlyTheSelectedRowAndItsBytes();
    void keysWalkTheTree_data();
    void keysWalkTheTree();
    void theCaretOpensTheListDownToItsResult();
    void theMouseOpensClosesAndChooses();
    void aResultOfARunBeforeTheDocumentWasShortenedSelectsOnlyWhatIsLeft_data();
    void aResultOfARunBeforeTheDocumentWasShortenedSelectsOnlyWhatIsLeft();
    void aScreenReaderReadsTheOutlineAsATreeTable();
    void readingEveryCellKeepsFewInterfaces();
    void cellsOfReplacedResultsGoWhileNoReaderListens();
    void columnsShowTheirTextsWholeAndKeepTheUsersWidths();
    void theWidestValueAtTheBottomEdgeLeavesTheColumnsAtRest();
    void aNewPositionFormatFitsThePositionColumnAgain_data();
    void aNewPositionFormatFitsThePositionColumnAgain();
    void resultsNoticesResetTheOutline_data();
    void resultsNoticesResetTheOutline();

private:
    // The grammar `text` written to the test's folder as `name` and read;
    // nullptr when refused.
    HGRAMMAR writeGrammar(const QString &name, const char *text);
    // A window of `size` on screen over the file `name` of `bytes`; nullptr
    // when it did not open.
    window::DocumentWindow *showFile(const QString &name, const QByteArray &bytes, QSize size);
    // Maps the document of `w` with `hGrammar`; true once mapped and the
    // results pane is open (with a warning that says which step failed).
    bool mapShown(window::DocumentWindow *w, HGRAMMAR hGrammar);
    // A window over 1000 numbers mapped with kNumbers, the outline closed.
    window::DocumentWindow *openNumbers();
};

HGRAMMAR ResultsOutlineViewTest::writeGrammar(const QString &name, const char *text)
{
    QFile grammarFile(m_dir->filePath(name));
    if (!grammarFile.open(QIODevice::WriteOnly)) {
        qWarning("%s could not be written", qPrintable(grammarFile.fileName()));
        return nullptr;
    }
    grammarFile.write(text);
    grammarFile.close();
    return readGrammarFile(grammarFile.fileName());
}

window::DocumentWindow *ResultsOutlineViewTest::showFile(const QString &name, const QByteArray &bytes, QSize size)
{
    document::ReferenceDocument *doc = open(writeFile(name, bytes));
    if (doc == nullptr) {
        qWarning("%s did not open", qPrintable(name));
        return nullptr;
    }
    window::DocumentWindow *w = window(doc);
    w->resize(size);
    w->show();
    if (!QTest::qWaitForWindowExposed(w)) {
        qWarning("the window of %s was not exposed", qPrintable(name));
        return nullptr;
    }
    return w;
}

bool ResultsOutlineViewTest::mapShown(window::DocumentWindow *w, HGRAMMAR hGrammar)
{
    document::ReferenceDocument *doc = w->document();
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int ends = session.finishedRuns();
    doc->switchToGrammar(hGrammar, true);
    if (!QTest::qWaitFor([&] { return session.finishedRuns() > ends; }, 20000) ||
        session.lastOutcome() != MappingSession::Outcome::Mapped) {
        qWarning("the document was not mapped");
        return false;
    }
    // The results pane opens with the results: rows are clicked where they
    // stand once it is open.
    if (!QTest::qWaitFor([&] { return w->mainSplitView()->sizes().value(1) > 100 && !w->mainSplitView()->isAnimating(); },
                         5000)) {
        qWarning("the results pane did not open");
        return false;
    }
    return true;
}

window::DocumentWindow *ResultsOutlineViewTest::openNumbers()
{
    HGRAMMAR hGrammar = writeGrammar(QStringLiteral("numbers.grammar"), kNumbers);
    QByteArray bytes(kNumberCount * 4, '\0');
    for (int i = 0; i < kNumberCount; ++i)
        bytes[i * 4] = char(i & 0xFF), bytes[i * 4 + 1] = char(i >> 8);
    window::DocumentWindow *w = showFile(QStringLiteral("numbers.bin"), bytes, QSize(1000, 600));
    if (w == nullptr || hGrammar == nullptr || !mapShown(w, hGrammar))
        return nullptr;
    w->resultsView()->collapseAll();
    return w;
}

void ResultsOutlineViewTest::keysWalkTheTree_data()
{
    // Keys pressed on the closed top row; then the current row and whether
    // the top row is open.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<Path>("current");
    QTest::addColumn<bool>("open");
    QTest::newRow("Right opens") << QList<int>{Qt::Key_Right} << Path{0} << true;
    QTest::newRow("Right again goes in") << QList<int>{Qt::Key_Right, Qt::Key_Right} << Path{0, 0} << true;
    QTest::newRow("Down steps") << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down} << Path{0, 2}
                                << true;
    QTest::newRow("Up steps back") << QList<int>{Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << Path{0, 0}
                                   << true;
    QTest::newRow("End goes to the last row") << QList<int>{Qt::Key_Right, Qt::Key_End} << Path{0, kNumberCount - 1}
                                              << true;
    QTest::newRow("Home to the first") << QList<int>{Qt::Key_Right, Qt::Key_End, Qt::Key_Home} << Path{0} << true;
    QTest::newRow("Left goes to the parent") << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left}
                                             << Path{0} << true;
    QTest::newRow("Left again closes")
        << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Left} << Path{0} << false;
    QTest::newRow("Down on a closed row stays") << QList<int>{Qt::Key_Down} << Path{0} << false;
    QTest::newRow("* opens everything below") << QList<int>{Qt::Key_Asterisk} << Path{0} << true;
    QTest::newRow("- closes") << QList<int>{Qt::Key_Asterisk, Qt::Key_Minus} << Path{0} << false;
    QTest::newRow("+ opens") << QList<int>{Qt::Key_Plus} << Path{0} << true;
    QTest::newRow("Up at the top stays") << QList<int>{Qt::Key_Up} << Path{0} << false;
}

void ResultsOutlineViewTest::keysWalkTheTree()
{
    QFETCH(QList<int>, keys);
    QFETCH(Path, current);
    QFETCH(bool, open);
    PromptsScope prompts;
    window::DocumentWindow *w = openNumbers();
    QVERIFY(w != nullptr);
    ResultsOutlineView &outline = *w->resultsView();
    results::ResultsModel &model = *outline.resultsModel();
    outline.setCurrentIndex(model.index(0, 0));
    outline.setFocus();
    for (int key : keys)
        QTest::keyClick(&outline, Qt::Key(key));
    QCOMPARE(model.pathForIndex(outline.currentIndex()), current);
    QCOMPARE(outline.isExpanded(model.index(0, 0)), open);
    QCOMPARE(outline.shownRowCount(), open ? kNumberCount + 1 : 1);
    // The current row is on screen and selected, and so are its bytes.
    QVERIFY(outline.viewport()->rect().contains(outline.visualRect(outline.currentIndex()).center()));
    QCOMPARE(outline.selectionModel()->selectedRows(0), QModelIndexList{outline.currentIndex().siblingAtColumn(0)});
    if (current.size() == 2) {
        QCOMPARE(w->document()->selectionController()->count(), 1);
        QCOMPARE(w->document()->selectionController()->firstSelection()->firstByte(), qint64(current[1]) * 4);
    }
    if (QTest::currentDataTag() == QLatin1String("End goes to the last row"))
        screenshot(w, QStringLiteral("outline-keys-last-of-a-long-list"));
}

// The caret in the middle of the file: the outline opens the list, selects
// the number there and scrolls it into view; only the top row is open.
void ResultsOutlineViewTest::theCaretOpensTheListDownToItsResult()
{
    PromptsScope prompts;
    window::DocumentWindow *w = openNumbers();
    QVERIFY(w != nullptr);
    ResultsOutlineView &outline = *w->resultsView();
    results::ResultsModel &model = *outline.resultsModel();
    QVERIFY(!outline.isExpanded(model.index(0, 0)));
    w->document()->selectionController()->gotoPosition(4 * 700 + 2);
    QTRY_COMPARE(outline.selectionModel()->selectedRows(0).size(), 1);
    const QModelIndex row = outline.selectionModel()->selectedRows(0).first();
    QCOMPARE(model.pathForIndex(row), (Path{0, 700}));
    QVERIFY(outline.isExpanded(model.index(0, 0)));
    QCOMPARE(outline.shownRowCount(), kNumberCount + 1);
    QVERIFY(outline.topRow() > 0);
    QVERIFY(outline.viewport()->rect().contains(outline.visualRect(row).center()));
    QCOMPARE(outline.indexAt(outline.visualRect(row).center()).siblingAtColumn(0), row);
    // A row further on: the view scrolls on to it.
    const int top = outline.topRow();
    w->document()->selectionController()->gotoPosition(4 * 990);
    QTRY_COMPARE(model.pathForIndex(outline.currentIndex()), (Path{0, 990}));
    QVERIFY(outline.topRow() > top);
    QVERIFY(outline.viewport()->rect().contains(outline.visualRect(outline.currentIndex()).center()));
    QTest::qWait(50);
    screenshot(w, QStringLiteral("outline-follows-the-caret-in-a-long-list"));

    // Select All takes every row shown, the top one first.
    outline.selectAll();
    const QModelIndexList all = outline.selectionModel()->selectedRows(0);
    QCOMPARE(all.size(), kNumberCount + 1);
    QCOMPARE(all.first(), model.index(0, 0));
}

// The indicator opens and closes a row without choosing it; a click on a
// row chooses it and its bytes; a double-click opens or closes it.
void ResultsOutlineViewTest::theMouseOpensClosesAndChooses()
{
    PromptsScope prompts;
    window::DocumentWindow *w = openNumbers();
    QVERIFY(w != nullptr);
    ResultsOutlineView &outline = *w->resultsView();
    results::ResultsModel &model = *outline.resultsModel();
    const QModelIndex top = model.index(0, 0);
    outline.selectionModel()->clearSelection();
    QVERIFY(outline.header()->isVisible());
    QCOMPARE(outline.header()->count(), 3);

    const QRect indicator = outline.branchRect(top);
    QVERIFY(indicator.isValid());
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, indicator.center());
    QVERIFY(outline.isExpanded(top));
    QVERIFY(outline.selectionModel()->selectedRows(0).isEmpty());

    const QModelIndex third = model.index(2, ResultsModel::NameColumn, top);
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, outline.visualRect(third).center());
    QCOMPARE(outline.selectionModel()->selectedRows(0), QModelIndexList{third.siblingAtColumn(0)});
    QCOMPARE(w->document()->selectionController()->count(), 1);
    QCOMPARE(w->document()->selectionController()->firstSelection()->firstByte(), 8);
    QCOMPARE(w->document()->selectionController()->firstSelection()->lastByte(), 11);

    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, indicator.center());
    QVERIFY(!outline.isExpanded(top));
    const QPoint topName = outline.visualRect(top.siblingAtColumn(ResultsModel::NameColumn)).center();
    QTest::mouseDClick(outline.viewport(), Qt::LeftButton, {}, topName);
    QVERIFY(outline.isExpanded(top));
    QTest::mouseDClick(outline.viewport(), Qt::LeftButton, {}, topName);
    QVERIFY(!outline.isExpanded(top));
}

void ResultsOutlineViewTest::aResultOfARunBeforeTheDocumentWasShortenedSelectsOnlyWhatIsLeft_data()
{
    QTest::addColumn<int>("left");      // the document's bytes after the cut
    QTest::addColumn<int>("firstByte"); // the selection of the third number (bytes 8 to 11); -1 none
    QTest::addColumn<int>("lastByte");
    QTest::newRow("the result wholly past the end") << 6 << -1 << -1;
    QTest::newRow("the result at the end") << 8 << -1 << -1;
    QTest::newRow("the result across the end") << 10 << 8 << 9;
    QTest::newRow("the result before the end") << 12 << 8 << 11;
}

// The document is shortened after a run (bytes deleted; a revert to a file
// shortened meanwhile does the same): the outline shows the run's results
// until the next run, and a click on one selects only its bytes that are
// still there, never a byte past the end.
void ResultsOutlineViewTest::aResultOfARunBeforeTheDocumentWasShortenedSelectsOnlyWhatIsLeft()
{
    QFETCH(int, left);
    QFETCH(int, firstByte);
    QFETCH(int, lastByte);
    PromptsScope prompts;
    window::DocumentWindow *w = openNumbers();
    QVERIFY(w != nullptr);
    document::ReferenceDocument *doc = w->document();
    doc->deleteRange(BYTEARRAYRANGE{UINT64(left), UINT64(kNumberCount * 4 - left)});
    QCOMPARE(doc->length(), qint64(left));
    ResultsOutlineView &outline = *w->resultsView();
    results::ResultsModel &model = *outline.resultsModel();
    const QModelIndex top = model.index(0, 0);
    QVERIFY(model.rowCount(top) > 2); // the run's results stay
    outline.expand(top);
    const QModelIndex third = model.index(2, ResultsModel::NameColumn, top);
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, outline.visualRect(third).center());
    QCOMPARE(outline.selectionModel()->selectedRows(0), QModelIndexList{third.siblingAtColumn(0)});
    SelectionController *sc = doc->selectionController();
    for (int i = 0; i < sc->count(); ++i) {
        const Selection *selected = sc->selectionAtIndex(i);
        QVERIFY2(selected->firstByte() < left && selected->lastByte() < left,
                 qPrintable(QStringLiteral("%1 to %2 selected of %3 bytes")
                                .arg(selected->firstByte())
                                .arg(selected->lastByte())
                                .arg(left)));
    }
    if (firstByte < 0) {
        QCOMPARE(sc->count(), 0);
    } else {
        QCOMPARE(sc->count(), 1);
        QCOMPARE(sc->firstSelection()->firstByte(), firstByte);
        QCOMPARE(sc->firstSelection()->lastByte(), lastByte);
    }
}

// The outline reads as Qt's own tree views read: a tree with the table
// interface (a row per row shown, the three columns with their names), its
// children the column headers and then each row's cells, each cell with the
// table-cell interface, its text, the row's level and its selected,
// expanded or collapsed states; the current cell is the focus child.
void ResultsOutlineViewTest::aScreenReaderReadsTheOutlineAsATreeTable()
{
    PromptsScope prompts;
    window::DocumentWindow *w = openNumbers();
    QVERIFY(w != nullptr);
    ResultsOutlineView &outline = *w->resultsView();
    results::ResultsModel &model = *outline.resultsModel();
    QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(&outline);
    QVERIFY(tree != nullptr);
    QCOMPARE(tree->role(), QAccessible::Tree);
    QCOMPARE(tree->text(QAccessible::Name), QStringLiteral("Results"));
    QAccessibleTableInterface *table = tree->tableInterface();
    QVERIFY2(table != nullptr, "the outline has no table interface");
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->columnCount(), int(ResultsModel::ColumnCount));
    const QStringList columns{QStringLiteral("Position"), QStringLiteral("Name"), QStringLiteral("Value")};
    for (int c = 0; c < columns.size(); ++c) {
        QCOMPARE(table->columnDescription(c), columns.at(c));
        QCOMPARE(tree->child(c)->role(), QAccessible::ColumnHeader);
        QCOMPARE(tree->child(c)->text(QAccessible::Name), columns.at(c));
    }
    QCOMPARE(tree->childCount(), 2 * int(ResultsModel::ColumnCount));

    QAccessibleInterface *topName = table->cellAt(0, ResultsModel::NameColumn);
    QVERIFY(topName != nullptr);
    QCOMPARE(topName->role(), QAccessible::TreeItem);
    QCOMPARE(topName->text(QAccessible::Name), model.index(0, ResultsModel::NameColumn).data().toString());
    QVERIFY(topName->text(QAccessible::Description).startsWith(QStringLiteral("level 1")));
    QVERIFY(topName->state().expandable);
    QVERIFY(topName->state().collapsed);
    QVERIFY(!topName->state().expanded);
    QCOMPARE(topName->parent(), tree);
    QCOMPARE(tree->indexOfChild(topName), int(ResultsModel::ColumnCount) + ResultsModel::NameColumn);
    QCOMPARE(tree->child(tree->indexOfChild(topName)), topName);
    QAccessibleTableCellInterface *cell = topName->tableCellInterface();
    QVERIFY2(cell != nullptr, "a cell has no table-cell interface");
    QCOMPARE(cell->rowIndex(), 0);
    QCOMPARE(cell->columnIndex(), int(ResultsModel::NameColumn));
    QCOMPARE(cell->table(), tree);
    QCOMPARE(cell->columnHeaderCells().size(), 1);
    QCOMPARE(cell->columnHeaderCells().first()->text(QAccessible::Name), QStringLiteral("Name"));

    outline.setFocus();
    w->document()->selectionController()->gotoPosition(4 * 500);
    QTRY_COMPARE(model.pathForIndex(outline.currentIndex()), (Path{0, 500}));
    QVERIFY(topName->state().expanded);
    QVERIFY(!topName->state().collapsed);
    QCOMPARE(table->rowCount(), 1 + kNumberCount);
    QCOMPARE(tree->childCount(), (2 + kNumberCount) * int(ResultsModel::ColumnCount));
    const QModelIndex current = outline.currentIndex();
    QAccessibleInterface *focus = tree->focusChild();
    QVERIFY(focus != nullptr);
    QCOMPARE(focus->tableCellInterface()->rowIndex(), 1 + 500);
    QCOMPARE(focus->text(QAccessible::Name), current.data().toString());
    QVERIFY(focus->state().selected);
    QVERIFY(!focus->state().expandable);
    // The row's cells: its position, name and value as columns, and its level.
    QCOMPARE(table->cellAt(501, ResultsModel::PositionColumn)->text(QAccessible::Name), QStringLiteral("0x7D0"));
    QAccessibleInterface *name = table->cellAt(501, ResultsModel::NameColumn);
    QCOMPARE(name->text(QAccessible::Name), current.siblingAtColumn(ResultsModel::NameColumn).data().toString());
    QVERIFY2(name->text(QAccessible::Description).startsWith(QStringLiteral("level 2")),
             qPrintable(name->text(QAccessible::Description)));
    const QString value = current.siblingAtColumn(ResultsModel::ValueColumn).data().toString();
    QVERIFY(!value.isEmpty());
    QCOMPARE(table->cellAt(501, ResultsModel::ValueColumn)->text(QAccessible::Name), value);
    QVERIFY(table->isRowSelected(501));
    QCOMPARE(table->selectedRows(), QList<int>{501});
    // The cell under a point, and the cell's place among the children.
    QCOMPARE(tree->childAt(name->rect().center().x(), name->rect().center().y()), name);
    const int place = tree->indexOfChild(name);
    QCOMPARE(place, (1 + 501) * int(ResultsModel::ColumnCount) + ResultsModel::NameColumn);
    QCOMPARE(tree->child(place), name);
    test::screenshot(w, QStringLiteral("outline-as-a-tree-table"));

    // A new run replaces the rows: the old cell interfaces are gone.
    const QAccessible::Id id = QAccessible::uniqueId(name);
    MappingSession &session = *vx::test::sessionOf(*w->document());
    const int ends = session.finishedRuns();
    w->document()->parse();
    QVERIFY(QTest::qWaitFor([&] { return session.finishedRuns() > ends; }, 20000));
    QVERIFY(QAccessible::accessibleInterface(id) == nullptr || !QAccessible::accessibleInterface(id)->isValid());
}

// A screen reader that reads every cell of a long list leaves no interface
// per row behind: the cells kept stay few, those on screen among them.
void ResultsOutlineViewTest::readingEveryCellKeepsFewInterfaces()
{
    PromptsScope prompts;
    window::DocumentWindow *w = openNumbers();
    QVERIFY(w != nullptr);
    ResultsOutlineView &outline = *w->resultsView();
    outline.expandAll();
    auto *tree = dynamic_cast<results::ResultsOutlineAccessible *>(QAccessible::queryAccessibleInterface(&outline));
    QVERIFY(tree != nullptr);
    QAccessibleInterface *topCell = tree->cellAt(0, ResultsModel::NameColumn);
    for (int row = 0; row < tree->rowCount(); ++row)
        for (int column = 0; column < tree->columnCount(); ++column)
            QVERIFY(tree->cellAt(row, column) != nullptr);
    QVERIFY2(tree->keptCells() <= results::ResultsOutlineAccessible::kKeptCells,
             qPrintable(QString::number(tree->keptCells())));
    // The top row is on screen: its cell is the one a reader was given.
    QCOMPARE(tree->cellAt(0, ResultsModel::NameColumn), topCell);
    QVERIFY(topCell->isValid());
}

// A screen reader read the outline and quit (offscreen none listens):
// the cells it was given point into the results, and go with them when a
// run replaces them, so that a reader that comes back is not handed them.
void ResultsOutlineViewTest::cellsOfReplacedResultsGoWhileNoReaderListens()
{
    PromptsScope prompts;
    window::DocumentWindow *w = openNumbers();
    QVERIFY(w != nullptr);
    if (QAccessible::isActive())
        QSKIP("a screen reader listens here: the cells go on every reset then anyway");
    ResultsOutlineView &outline = *w->resultsView();
    outline.expandAll();
    auto *tree = dynamic_cast<results::ResultsOutlineAccessible *>(QAccessible::queryAccessibleInterface(&outline));
    QVERIFY(tree != nullptr);
    for (int row = 0; row < 8; ++row)
        QVERIFY(tree->cellAt(row, ResultsModel::NameColumn) != nullptr);
    QCOMPARE(tree->keptCells(), 8);

    MappingSession &session = *vx::test::sessionOf(*w->document());
    const int ends = session.finishedRuns();
    w->document()->parse();
    QCOMPARE(tree->keptCells(), 0);
    QVERIFY(QTest::qWaitFor([&] { return session.finishedRuns() > ends && !session.inProgress(); }, 20000));
    QCOMPARE(tree->keptCells(), 0);
}

void ResultsOutlineViewTest::aRunRestoresExactlyTheSelectedRowAndItsBytes_data()
{
    QTest::addColumn<QString>("firstGrammar");
    QTest::addColumn<Path>("selectedBefore"); // empty: no row selected
    QTest::addColumn<QString>("secondGrammar");
    QTest::addColumn<Path>("selectedAfter"); // empty: no row selected
    QTest::addColumn<qint64>("firstByte");   // -1: no hex selection
    QTest::addColumn<qint64>("lastByte");
    QTest::newRow("the kept row") << "Nested" << Path{0, 0, 1} << "Nested" << Path{0, 0, 1} << qint64(4) << qint64(7);
    QTest::newRow("the kept row four levels down")
        << "Nested" << Path{0, 0, 0, 1} << "Nested" << Path{0, 0, 0, 1} << qint64(2) << qint64(3);
    // The top structure has no length of its own: it covers the whole sample.
    QTest::newRow("the kept top row") << "Nested" << Path{0} << "Nested" << Path{0} << qint64(0) << qint64(122);
    QTest::newRow("none kept: the first row four levels down")
        << "Nested" << Path{} << "Nested" << Path{0, 0, 0, 0} << qint64(0) << qint64(1);
    // The other grammar's results have no such row: not its ancestor
    // (the signature) either.
    QTest::newRow("the kept row is not in the new results")
        << "Nested" << Path{0, 0, 0, 1} << "PNG" << Path{} << qint64(-1) << qint64(-1);
    QTest::newRow("none kept and no fourth level") << "Nested" << Path{} << "PNG" << Path{} << qint64(-1) << qint64(-1);
}

void ResultsOutlineViewTest::aRunRestoresExactlyTheSelectedRowAndItsBytes()
{
    QFETCH(QString, firstGrammar);
    QFETCH(Path, selectedBefore);
    QFETCH(QString, secondGrammar);
    QFETCH(Path, selectedAfter);
    QFETCH(qint64, firstByte);
    QFETCH(qint64, lastByte);

    PromptsScope prompts; // no question is expected: the file's name suggests no grammar
    const QHash<QString, HGRAMMAR> grammars{{QStringLiteral("Nested"), writeGrammar(QStringLiteral("nested.grammar"), kNested)},
                                            {QStringLiteral("PNG"), readGrammarFile(fixturePath("grammars/png.grammar"))}};
    for (HGRAMMAR h : grammars)
        QVERIFY(h != nullptr);

    QFile sample(fixturePath("samples/png.png"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    window::DocumentWindow *w = showFile(QStringLiteral("image.bin"), sample.readAll(), QSize(1000, 600));
    QVERIFY(w != nullptr);
    document::ReferenceDocument *doc = w->document();
    MappingSession &session = *vx::test::sessionOf(*doc);
    ResultsOutlineView &outline = *w->resultsView();
    results::ResultsModel &model = *outline.resultsModel();
    SelectionController &selections = *doc->selectionController();

    int ends = session.finishedRuns();
    doc->switchToGrammar(grammars.value(firstGrammar), true);
    QVERIFY(QTest::qWaitFor([&] { return session.finishedRuns() > ends; }, 20000));
    QCOMPARE(session.lastOutcome(), MappingSession::Outcome::Mapped);

    // The row is chosen while the outline is not connected, so only the
    // run's end can select its bytes.
    outline.setConnectedToHexView(false);
    selections.gotoPosition(0);
    selections.removeAllSelections();
    outline.selectionModel()->clearSelection();
    if (!selectedBefore.isEmpty()) {
        const QModelIndex row = model.indexForPath(selectedBefore);
        QVERIFY(row.isValid());
        outline.selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QCOMPARE(selections.count(), 0);
    outline.setConnectedToHexView(true);

    ends = session.finishedRuns();
    if (secondGrammar == firstGrammar)
        doc->parse();
    else
        doc->switchToGrammar(grammars.value(secondGrammar), true);
    QVERIFY(QTest::qWaitFor([&] { return session.finishedRuns() > ends; }, 20000));
    QCOMPARE(session.lastOutcome(), MappingSession::Outcome::Mapped);
    QVERIFY(model.rowCount() > 0);

    Path after;
    const QModelIndexList rows = outline.selectionModel()->selectedRows(0);
    QVERIFY(rows.size() <= 1);
    if (!rows.isEmpty())
        after = model.pathForIndex(rows.first());
    QCOMPARE(after, selectedAfter);
    if (firstByte < 0) {
        QCOMPARE(selections.count(), 0);
    } else {
        QCOMPARE(selections.count(), 1);
        QCOMPARE(selections.firstSelection()->firstByte(), firstByte);
        QCOMPARE(selections.firstSelection()->lastByte(), lastByte);
    }
    QVERIFY(prompts->alerts.isEmpty());
    QTest::qWait(50);
    if (QTest::currentDataTag() == QLatin1String("the kept row four levels down"))
        screenshot(w, QStringLiteral("outline-restored-after-run"));
}

// Fitted to the rows on screen: no name or value on screen is cut, the
// results pane widens to show the columns (up to half the window) and the
// value column fills the pane; a column the user sized, and a pane whose
// divider the user dragged, keep their widths through expanding rows and
// new runs.
void ResultsOutlineViewTest::columnsShowTheirTextsWholeAndKeepTheUsersWidths()
{
    PromptsScope prompts;
    HGRAMMAR hGrammar = writeGrammar(QStringLiteral("wide.grammar"), kWide);
    QVERIFY(hGrammar != nullptr);
    QByteArray bytes(64, ' ');
    bytes.replace(0, 4, QByteArray::fromHex("2A000000"));
    bytes.replace(4, 40, "A title wider than the first guess of it");
    window::DocumentWindow *w = showFile(QStringLiteral("wide.wide"), bytes, QSize(1200, 600));
    QVERIFY(w != nullptr);
    document::ReferenceDocument *doc = w->document();
    MappingSession &session = *vx::test::sessionOf(*doc);
    const auto mapped = [&](bool again) {
        const int ends = session.finishedRuns();
        if (again)
            session.start(hGrammar);
        else
            doc->switchToGrammar(hGrammar, true);
        return QTest::qWaitFor([&] { return session.finishedRuns() > ends; }, 20000) &&
               session.lastOutcome() == MappingSession::Outcome::Mapped;
    };
    QVERIFY(mapped(false));
    ResultsOutlineView &outline = *w->resultsView();
    AnimatedSplitter &split = *w->mainSplitView();
    outline.expandAll();
    QTRY_VERIFY(!split.isAnimating() && split.sizes().value(1) > 100);
    // The header's first element's name and its second element's value, of
    // the results at hand.
    ResultsModel &model = *outline.resultsModel();
    const auto cell = [&](int row, int column) {
        return model.index(row, column, model.index(0, 0, model.index(0, 0)));
    };
    QVERIFY(cell(0, ResultsModel::NameColumn).data().toString().startsWith(QLatin1String("Bytes the payload")));
    QVERIFY(cell(1, ResultsModel::ValueColumn).data().toString().contains(QLatin1String("A title wider")));
    const auto fits = [&](int row, int column) {
        QStyleOptionViewItem option;
        option.initFrom(&outline);
        const QModelIndex at = cell(row, column);
        return outline.itemDelegateForIndex(at)->sizeHint(option, at).width() <= outline.visualRect(at).width();
    };
    QTRY_VERIFY(fits(0, ResultsModel::NameColumn) && fits(1, ResultsModel::ValueColumn));
    // Both show whole in the pane, which grew for them: nothing to scroll.
    QTRY_COMPARE(outline.header()->length(), outline.viewport()->width());
    QVERIFY(outline.horizontalScrollBar()->maximum() == 0);
    QVERIFY(split.sizes().value(1) <= (split.sizes().value(0) + split.sizes().value(1)) / 2);
    screenshot(w, QStringLiteral("outline-columns-fitted"));

    // The user narrows the name column and drags the divider: both stay
    // through collapsing, expanding and a new run.
    outline.header()->resizeSection(ResultsModel::NameColumn, 90);
    QSplitterHandle *handle = split.handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip - QPoint(40, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(40, 0));
    const QList<int> dragged = split.sizes();
    outline.collapseAll();
    outline.expandAll();
    QVERIFY(mapped(true));
    outline.expandAll();
    // A fit that would undo them has had its time and its animation.
    QTest::qWait(AnimatedSplitter::kDurationMs * 2);
    QTRY_VERIFY(!split.isAnimating());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(outline.columnWidth(ResultsModel::NameColumn), 90);
    QCOMPARE(split.sizes(), dragged);
    // The value column still fills what the pane leaves.
    QVERIFY(outline.header()->length() >= outline.viewport()->width());
    QVERIFY(!fits(0, ResultsModel::NameColumn));
    screenshot(w, QStringLiteral("outline-columns-users-widths"));
}

// The widest value in the row at the bottom edge: a horizontal scroll bar
// for it takes that row off the screen, and the columns fitted to the rows
// left would then take the scroll bar away again, and so on.  For every
// height and scroll position around it the outline comes to rest, its
// scroll bar agreeing with its columns.
void ResultsOutlineViewTest::theWidestValueAtTheBottomEdgeLeavesTheColumnsAtRest()
{
    PromptsScope prompts;
    HGRAMMAR hGrammar = writeGrammar(QStringLiteral("onelong.grammar"), kOneLong);
    QVERIFY(hGrammar != nullptr);
    QByteArray bytes(40 * 4 + 160 + 40 * 4, '\x01');
    bytes.replace(40 * 4, 160, QByteArray(160, 'W'));
    window::DocumentWindow *w = showFile(QStringLiteral("one.long"), bytes, QSize(1000, 500));
    QVERIFY(w != nullptr);
    QVERIFY(mapShown(w, hGrammar));
    ResultsOutlineView &outline = *w->resultsView();
    outline.expandAll();
    ResultsModel &model = *outline.resultsModel();
    const QModelIndex file = model.index(0, 0);
    QCOMPARE(model.rowCount(file), 81);
    QVERIFY(model.index(40, ResultsModel::ValueColumn, file).data().toString().contains(QLatin1String("WWWW")));
    const int longRow = 41; // File, then the 40 numbers before it
    const int rowHeight = outline.rowHeight();
    QScrollBar &vertical = *outline.verticalScrollBar();
    const QScrollBar &horizontal = *outline.horizontalScrollBar();
    for (int height = 300; height < 300 + 2 * rowHeight; ++height) {
        w->resize(1000, height);
        QCoreApplication::processEvents();
        const int shown = outline.viewport()->height() / rowHeight;
        for (int top = longRow - shown - 2; top <= longRow - shown + 1; ++top) {
            vertical.setValue(top);
            QCoreApplication::processEvents();
            const bool wider = outline.header()->length() > outline.viewport()->width();
            QVERIFY2(wider == (horizontal.maximum() > 0),
                     qPrintable(QStringLiteral("height %1, top row %2").arg(height).arg(top)));
        }
    }
    screenshot(w, QStringLiteral("outline-widest-value-at-the-bottom-edge"));
}

// The positions as the user chooses to read them, at the end of a long
// list: the position column keeps its width while shorter positions come
// on screen, but a shorter format fits it again to the positions on
// screen, narrower; the format read before fits it as wide as it was.
void ResultsOutlineViewTest::aNewPositionFormatFitsThePositionColumnAgain_data()
{
    QTest::addColumn<QString>("action"); // of the "Display Position" menu
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("lastPosition"); // the last number's, 0x1387C:4
    QTest::newRow("decimal") << QStringLiteral("displayPositionDecimal") << int(ResultsModel::Decimal)
                             << QStringLiteral("79996:4");
    QTest::newRow("octal") << QStringLiteral("displayPositionOctal") << int(ResultsModel::Octal)
                           << QStringLiteral("234174:4");
}

void ResultsOutlineViewTest::aNewPositionFormatFitsThePositionColumnAgain()
{
    QFETCH(QString, action);
    QFETCH(int, format);
    QFETCH(QString, lastPosition);
    PromptsScope prompts;
    HGRAMMAR hGrammar = writeGrammar(QStringLiteral("halfbyteon.grammar"), kHalfByteOn);
    QVERIFY(hGrammar != nullptr);
    constexpr int count = 20000; // past 64 KiB: the last at 0x1387C:4
    window::DocumentWindow *w =
        showFile(QStringLiteral("numbers.half"), QByteArray(count * 4 + 1, '\x01'), QSize(1000, 600));
    QVERIFY(w != nullptr);
    QVERIFY(mapShown(w, hGrammar));
    ResultsOutlineView &outline = *w->resultsView();
    ResultsModel &model = *outline.resultsModel();
    const QModelIndex file = model.index(0, 0);
    outline.expand(file);
    const QModelIndex last = model.index(count, ResultsModel::PositionColumn, file);
    QCOMPARE(last.data().toString(), QStringLiteral("0x1387C:4"));
    const QHeaderView &header = *outline.header();
    const auto width = [&] { return header.sectionSize(ResultsModel::PositionColumn); };
    // The width that shows the title and every position on screen whole.
    const auto widestOnScreen = [&] {
        QStyleOptionViewItem option;
        option.initFrom(&outline);
        option.widget = &outline;
        int widest = header.sectionSizeHint(ResultsModel::PositionColumn);
        const int rows = outline.viewport()->height() / outline.rowHeight() + 1;
        for (int row = outline.topRow(); row < std::min(outline.topRow() + rows, outline.shownRowCount()); ++row) {
            const QModelIndex at = outline.indexAtRow(row).siblingAtColumn(ResultsModel::PositionColumn);
            widest = std::max(widest, outline.itemDelegateForIndex(at)->sizeHint(option, at).width());
        }
        return widest;
    };
    const auto choose = [&](const QString &name) {
        std::unique_ptr<QMenu> menu(outline.menuForEvent());
        auto *item = menu->findChild<QAction *>(name);
        if (item == nullptr)
            return false;
        item->trigger();
        return true;
    };
    QScrollBar &vertical = *outline.verticalScrollBar();
    const auto scrollTo = [&](int top) {
        vertical.setValue(top);
        return QTest::qWaitFor([&] { return outline.topRow() == top; });
    };
    QVERIFY(scrollTo(vertical.maximum()));
    QTRY_COMPARE(width(), widestOnScreen());
    const int hexWidth = width();
    // The positions, not the title, make the column that wide.
    QVERIFY(hexWidth > header.sectionSizeHint(ResultsModel::PositionColumn));
    screenshot(w, QStringLiteral("outline-positions-hexadecimal"));
    // The shorter positions at the top leave it as it is.
    QVERIFY(scrollTo(0));
    QVERIFY(widestOnScreen() < hexWidth);
    QCoreApplication::processEvents();
    QCOMPARE(width(), hexWidth);

    QVERIFY(scrollTo(vertical.maximum()));
    QVERIFY(choose(action));
    QCOMPARE(outline.resultPosFormat(), format);
    QCOMPARE(last.data().toString(), lastPosition);
    QTRY_COMPARE(width(), widestOnScreen());
    QVERIFY2(width() < hexWidth, qPrintable(QStringLiteral("%1 wide for %2, %3 for 0x1387C:4")
                                                 .arg(width())
                                                 .arg(lastPosition)
                                                 .arg(hexWidth)));
    screenshot(w, QStringLiteral("outline-positions-") + QString::fromLatin1(QTest::currentDataTag()));

    // Back to hexadecimal: as wide as before.
    QVERIFY(choose(QStringLiteral("displayPositionHex")));
    QCOMPARE(outline.resultPosFormat(), int(ResultsModel::Hexadecimal));
    QTRY_COMPARE(width(), hexWidth);
}

VX_GUI_TEST_MAIN(ResultsOutlineViewTest)
// The results change under the outline from two sides: a grammar edit
// tells through the document, a run through its session.  Between the two
// notices of either pair the outline holds no rows; after them it shows the
// session's results again.
void ResultsOutlineViewTest::resultsNoticesResetTheOutline_data()
{
    QTest::addColumn<bool>("fromSession");
    QTest::newRow("the document's notices") << false;
    QTest::newRow("the session's notices") << true;
}

void ResultsOutlineViewTest::resultsNoticesResetTheOutline()
{
    QFETCH(bool, fromSession);
    window::DocumentWindow *w = openNumbers();
    QVERIFY(w != nullptr);
    document::ReferenceDocument *doc = w->document();
    MappingSession *session = w->mappingSession();
    QVERIFY(session != nullptr && session == vx::test::sessionOf(*doc));
    ResultsModel *model = w->resultsView()->resultsModel();
    QCOMPARE(model->hResults(), session->hResults());
    const int rows = model->rowCount();
    QVERIFY(rows > 0);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    if (fromSession)
        Q_EMIT session->resultsAboutToChange();
    else
        Q_EMIT doc->resultsAboutToChange();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->hResults(), nullptr);
    if (fromSession)
        Q_EMIT session->resultsChanged();
    else
        Q_EMIT doc->resultsChanged();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model->hResults(), session->hResults());
    QCOMPARE(model->rowCount(), rows);
}

#include "resultsoutlineview_test.moc"
