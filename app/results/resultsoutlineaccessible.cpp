/*
 * Gives assistive technology a table view of the results outline: column headers and cells are
 * built as accessible interfaces when asked for, not up front. A request arrives as a child
 * number, a row and column, a screen point or the focus, is turned into a model index, and ends in
 * a cache of registered ids, which makes the interface if none is known. Cells and headers hold
 * the view weakly and look everything else up at the time of the call. The factory must be
 * installed before Qt first asks for the view's interface. Rows are numbered as the outline shows
 * them, across parents, not as the model numbers them under one parent.
 */
#include "results/resultsoutlineaccessible.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <utility>

#include "platform/accessiblewindows.h"
#include "results/outlinerows.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"

namespace vx::results {

namespace {

// Qt calls this for objects of other classes too; returning null leaves those to the other
// factories and Qt's own widget interfaces. The view is told before its interface exists.
QAccessibleInterface *outlineFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<ResultsOutlineView *>(object)) {
        view->noteAccessibleMade();
        return new ResultsOutlineAccessible(view);
    }
    return nullptr;
}

// The dynamic cast yields null when the interface Qt has for the view is of another class, so
// callers must check the result.
ResultsOutlineAccessible *outlineInterface(ResultsOutlineView *view)
{
    return view != nullptr ? dynamic_cast<ResultsOutlineAccessible *>(QAccessible::queryAccessibleInterface(view))
                           : nullptr;
}

// A part of the outline without parts of its own (a cell, a column header).
class OutlinePartAccessible : public QAccessibleInterface {
public:
    explicit OutlinePartAccessible(ResultsOutlineView *view) : m_view(view) {}

    // Cells and headers have no QObject behind them, so Qt can't find or delete them through one;
    // they live by their registered id until the outline deletes them.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}

protected:
    // Turns null when the view is destroyed, as a screen reader's request may still reach a cell
    // after that; isValid() tests it first.
    QPointer<ResultsOutlineView> m_view;
};

// One cell of a row of the outline, as long as its result is in the outline.
class CellAccessible : public OutlinePartAccessible, public QAccessibleTableCellInterface {
public:
    CellAccessible(ResultsOutlineView *view, const QModelIndex &index) : OutlinePartAccessible(view), m_index(index) {}

    bool isValid() const override { return m_view && m_index.isValid(); }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this) : nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const QModelIndex cell(m_index);
        switch (t) {
        case QAccessible::Name:
            return cell.data().toString();
        case QAccessible::Description: {
            // The level and the result's description belong to the row, so one cell speaks for it
            // and the others return nothing. A depth of 2 is read as "level 3", followed by the
            // tool tip if there is one.
            if (cell.column() != ResultsModel::NameColumn)
                return {};
            // The bus carries no level of a row: the name cell says it.
            QStringList parts{QCoreApplication::translate("VantorixIt", "level %1")
                                  .arg(OutlineRows::depth(cell.siblingAtColumn(0)) + 1)};
            const QString about = cell.siblingAtColumn(0).data(Qt::ToolTipRole).toString();
            if (!about.isEmpty())
                parts << about;
            return parts.join(QStringLiteral(", "));
        }
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect() answers in viewport coordinates, so the corner is mapped through the
        // viewport, not the view, whose origin differs by the header and frame. An invalid area
        // means the cell isn't laid out, for instance under a collapsed parent.
        const QRect area = m_view->visualRect(QModelIndex(m_index));
        if (!area.isValid())
            return {};
        return QRect(m_view->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QModelIndex cell(m_index);
        // Children and expansion hang on column 0 in a tree view, so those questions go to the
        // row's first cell whichever column this is.
        const QModelIndex row = cell.siblingAtColumn(0);
        s.selectable = true;
        s.focusable = true;
        s.selected = isSelected();
        // The current cell counts as focused only while the view itself has the keyboard focus.
        s.focused = m_view->hasFocus() && m_view->currentIndex() == cell;
        s.active = s.focused;
        if (row.model()->hasChildren(row)) {
            s.expandable = true;
            s.expanded = m_view->isExpanded(row);
            s.collapsed = !s.expanded;
        }
        // A cell without a visual rectangle intersects nothing and so counts as off screen too.
        s.offscreen = !m_view->viewport()->rect().intersects(m_view->visualRect(cell));
        return s;
    }

    // ---- QAccessibleTableCellInterface --------------------------------------------
    bool isSelected() const override
    {
        return m_view->selectionModel() != nullptr && m_view->selectionModel()->isSelected(QModelIndex(m_index));
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        ResultsOutlineAccessible *table = outlineInterface(m_view);
        QAccessibleInterface *header = table != nullptr ? table->headerInterface(m_index.column()) : nullptr;
        return header != nullptr ? QList<QAccessibleInterface *>{header} : QList<QAccessibleInterface *>{};
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_index.column(); }
    // The outline's row number, worked out anew at each call because expanding or collapsing rows
    // above shifts it.
    int rowIndex() const override { return isValid() ? m_view->rowOf(QModelIndex(m_index)) : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    QModelIndex index() const { return m_index; }

private:
    // Persistent, so it follows its row when others are inserted or removed, and turns invalid
    // when the row goes or the model is reset.
    QPersistentModelIndex m_index;
};

// The header of one column.
class HeaderAccessible : public OutlinePartAccessible {
public:
    HeaderAccessible(ResultsOutlineView *view, int column) : OutlinePartAccessible(view), m_column(column) {}

    bool isValid() const override
    {
        return m_view && m_view->model() != nullptr && m_column < m_view->model()->columnCount();
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        return m_view->model()->headerData(m_column, Qt::Horizontal).toString();
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QHeaderView *header = m_view->header();
        // The section's position already takes horizontal scrolling into account, and may be
        // negative for a column scrolled partly out to the left.
        const QRect area(header->sectionViewportPosition(m_column), 0, header->sectionSize(m_column),
                         header->height());
        return QRect(header->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invalid = !isValid();
        s.invisible = !s.invalid && (m_view->header()->isHidden() || m_view->header()->isSectionHidden(m_column));
        return s;
    }

    int column() const { return m_column; }

private:
    int m_column;
};

} // namespace

ResultsOutlineAccessible::ResultsOutlineAccessible(ResultsOutlineView *view) : QAccessibleWidget(view, QAccessible::Tree)
{
}

// The interfaces were registered with Qt's cache, so they are released by id and not with delete.
ResultsOutlineAccessible::~ResultsOutlineAccessible()
{
    forgetCells();
    for (QAccessible::Id id : std::as_const(m_headers))
        QAccessible::deleteAccessibleInterface(id);
}

void ResultsOutlineAccessible::install()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(outlineFactory);
        installed = true;
    }
}

ResultsOutlineView *ResultsOutlineAccessible::view() const
{
    // The cast holds because the constructor accepts no other kind of widget.
    return static_cast<ResultsOutlineView *>(widget());
}

void *ResultsOutlineAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

// The keys are plain model indexes, which don't follow changes of the model. The map is emptied
// before the interfaces go, so a lookup made during the deletion can't find an id that is being
// released.
void ResultsOutlineAccessible::forgetCells()
{
    const QHash<QModelIndex, QAccessible::Id> cells = std::exchange(m_cells, {});
    for (QAccessible::Id id : cells)
        QAccessible::deleteAccessibleInterface(id);
}

int ResultsOutlineAccessible::columnCount() const
{
    const QAbstractItemModel *model = view()->model();
    return model != nullptr ? model->columnCount() : 0;
}

int ResultsOutlineAccessible::rowCount() const
{
    return view()->model() != nullptr ? view()->shownRowCount() : 0;
}

// With a hidden header the cells' child numbers start at 0; child() and indexOfChild() both rely
// on this count.
int ResultsOutlineAccessible::headerChildren() const
{
    return view()->header()->isHidden() ? 0 : columnCount();
}

int ResultsOutlineAccessible::childCount() const
{
    // Counted in 64 bits, as rows times columns can pass the int range: 1,000,000,000 rows of 3
    // columns make 3,000,000,000 cells, which is reported as INT_MAX.
    const qint64 cells = qint64(rowCount()) * columnCount() + headerChildren();
    return int(std::min<qint64>(cells, INT_MAX));
}

// Headers are kept by column number and made once. An out-of-range column, such as the -1 for a
// point beside the last section, gives null.
QAccessibleInterface *ResultsOutlineAccessible::headerInterface(int column) const
{
    if (column < 0 || column >= columnCount())
        return nullptr;
    const auto known = m_headers.constFind(column);
    if (known != m_headers.constEnd())
        return QAccessible::accessibleInterface(*known);
    auto *iface = new HeaderAccessible(view(), column);
    m_headers.insert(column, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

// Makes room by dropping cells nobody can see, stopping as soon as the map is below kKeptCells.
// The current cell stays even when scrolled away, since it may hold the focus. If every kept cell
// is on screen or current, nothing is dropped and the map grows past the limit.
void ResultsOutlineAccessible::dropCellsOffScreen() const
{
    const ResultsOutlineView *v = view();
    const QModelIndex current = v->currentIndex();
    const QRect screen = v->viewport()->rect();
    for (auto it = m_cells.begin(); it != m_cells.end() && m_cells.size() >= kKeptCells;) {
        const QModelIndex cell = it.key();
        if (cell != current && !screen.intersects(v->visualRect(cell))) {
            QAccessible::deleteAccessibleInterface(*it);
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
}

// Gives null for an index that is invalid, comes from another model or has no row in the outline,
// so callers may pass what a lookup returned without testing it.
QAccessibleInterface *ResultsOutlineAccessible::cellInterface(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != view()->model() || view()->rowOf(index) < 0)
        return nullptr;
    // A cell of an earlier run may have had the same index.
    if (QAccessibleInterface *known = cachedAccessible(m_cells, index))
        return known;
    // Done before the new cell is inserted, so that a cell asked for off screen isn't dropped
    // before the caller gets it.
    if (m_cells.size() >= kKeptCells)
        dropCellsOffScreen();
    auto *iface = new CellAccessible(view(), index);
    m_cells.insert(index, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

QAccessibleInterface *ResultsOutlineAccessible::cellAt(int row, int column) const
{
    if (column < 0 || column >= columnCount())
        return nullptr;
    const QModelIndex index = view()->indexAtRow(row);
    return index.isValid() ? cellInterface(index.siblingAtColumn(column)) : nullptr;
}

// Children are numbered headers first, then cells row by row. With 3 headers and 3 columns, child
// 7 is cell 4, thus row 1, column 1. A negative index falls into the header branch and gives null
// there.
QAccessibleInterface *ResultsOutlineAccessible::child(int index) const
{
    const int headers = headerChildren();
    if (index < headers)
        return headerInterface(index);
    const int columns = columnCount();
    return columns > 0 ? cellAt((index - headers) / columns, (index - headers) % columns) : nullptr;
}

// The inverse of child(): row 1, column 1 with 3 headers and 3 columns gives 3 + 1 * 3 + 1 = 7.
// Both numberings must change together.
int ResultsOutlineAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // Checking the parent first, then the role, is what makes the static casts below hold:
    // children of this outline with these roles are the classes defined above.
    if (child == nullptr || child->parent() != this)
        return -1;
    if (child->role() == QAccessible::ColumnHeader) {
        const int column = static_cast<const HeaderAccessible *>(child)->column();
        return column < headerChildren() ? column : -1;
    }
    if (child->role() != QAccessible::TreeItem)
        return -1;
    const auto *cell = static_cast<const CellAccessible *>(child);
    const int row = cell->rowIndex();
    if (row < 0)
        return -1;
    const qint64 at = qint64(headerChildren()) + qint64(row) * columnCount() + cell->columnIndex();
    // A cell whose number doesn't fit an int has no place, in line with the capped childCount().
    return at <= INT_MAX ? int(at) : -1;
}

// A current cell without a visual rectangle, as under a collapsed parent, isn't offered as the
// focus.
QAccessibleInterface *ResultsOutlineAccessible::focusChild() const
{
    const QModelIndex current = view()->currentIndex();
    return current.isValid() && view()->visualRect(current).isValid() ? cellInterface(current) : nullptr;
}

// Takes screen coordinates. The header and the rows have separate viewports, so the point is
// mapped into each; a point below the last row ends in an invalid index and null.
QAccessibleInterface *ResultsOutlineAccessible::childAt(int x, int y) const
{
    const ResultsOutlineView *v = view();
    const QHeaderView *header = v->header();
    const QPoint inHeader = header->viewport()->mapFromGlobal(QPoint(x, y));
    if (!header->isHidden() && header->viewport()->rect().contains(inHeader))
        return headerInterface(header->logicalIndexAt(inHeader.x()));
    return cellInterface(v->indexAt(v->viewport()->mapFromGlobal(QPoint(x, y))));
}

QString ResultsOutlineAccessible::columnDescription(int column) const
{
    const QAbstractItemModel *model = view()->model();
    return model != nullptr && column >= 0 && column < columnCount()
               ? model->headerData(column, Qt::Horizontal).toString()
               : QString();
}

QList<int> ResultsOutlineAccessible::selectedRows() const
{
    // Row numbers only: a selection of every row of a long list asks for
    // no interfaces.
    QList<int> rows;
    const QItemSelectionModel *selection = view()->selectionModel();
    if (selection == nullptr)
        return rows;
    // A range covers rows under one parent, numbered by the model, so each is translated to its
    // outline row; those without one are left out. A row counts even if just one of its cells is
    // selected.
    for (const QItemSelectionRange &range : selection->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) {
            const int row = view()->rowOf(view()->model()->index(r, 0, range.parent()));
            if (row >= 0)
                rows << row;
        }
    }
    // Ranges over different columns can name the same row: cells selected in columns 0 and 2 of
    // row 4 yield 4 twice, and 4 is kept once.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int ResultsOutlineAccessible::selectedRowCount() const
{
    return int(selectedRows().size());
}

bool ResultsOutlineAccessible::isRowSelected(int row) const
{
    const QModelIndex index = view()->indexAtRow(row);
    // The selection model wants the place among the siblings together with the parent, not the
    // outline's row number.
    return index.isValid() && view()->selectionModel() != nullptr &&
           view()->selectionModel()->isRowSelected(index.row(), index.parent());
}

int ResultsOutlineAccessible::selectedCellCount() const
{
    // Counts whole rows, so it can be larger than the list from selectedCells(), which is cut
    // short.
    return selectedRowCount() * columnCount();
}

QList<QAccessibleInterface *> ResultsOutlineAccessible::selectedCells() const
{
    // At most the cells kept: the rest would be made only to be dropped.
    QList<QAccessibleInterface *> cells;
    const QList<int> rows = selectedRows();
    for (int row : rows) {
        // Stopping at half the limit leaves room in the cache for the other cells in use. The cut
        // may fall in the middle of a row.
        for (int column = 0; column < columnCount() && cells.size() < kKeptCells / 2; ++column)
            if (QAccessibleInterface *cell = cellAt(row, column))
                cells << cell;
    }
    return cells;
}

bool ResultsOutlineAccessible::selectRow(int row)
{
    return changeRowSelection(row, QItemSelectionModel::Select);
}

bool ResultsOutlineAccessible::unselectRow(int row)
{
    return changeRowSelection(row, QItemSelectionModel::Deselect);
}

// The Rows flag widens the change to all columns of the row. Without a Clear flag the other rows
// keep their selection. Returns false when the row doesn't exist or there is no selection model.
bool ResultsOutlineAccessible::changeRowSelection(int row, QItemSelectionModel::SelectionFlag change)
{
    const QModelIndex index = view()->indexAtRow(row);
    if (!index.isValid() || view()->selectionModel() == nullptr)
        return false;
    view()->selectionModel()->select(index, change | QItemSelectionModel::Rows);
    return true;
}

} // namespace vx::results
