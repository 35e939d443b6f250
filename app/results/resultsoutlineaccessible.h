#pragma once
// The results outline's accessible interface, as Qt exposes its own tree
// views: a tree with the table interface, whose children are the column
// headers and then the cells of every row shown, row by row (position, name,
// value); each cell has the table-cell interface, and the row's selected,
// expandable, expanded and collapsed states.  The name cell's description
// gives the row's level ("level 2") and the grammar's description of the
// result.  The current cell is the focus child.
//
// The outline keeps nothing per row (see OutlineRows), and so does its
// interface: a cell's interface is made when it is asked for, and no more
// than a few thousand are kept; those of rows off screen go first.
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QModelIndex>

namespace vx::results {

class ResultsOutlineView;

class ResultsOutlineAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ResultsOutlineAccessible(ResultsOutlineView *view);
    ~ResultsOutlineAccessible() override;
    // Installs the factory that gives every results outline this interface (once).
    static void install();

    // The cell interfaces kept at most (more are made while asked for, and
    // the oldest off screen go).
    static constexpr int kKeptCells = 2048;

    void *interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *focusChild() const override;
    QAccessibleInterface *childAt(int x, int y) const override;

    // ---- QAccessibleTableInterface ------------------------------------------------
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

    // The interface of a cell shown (any column of a row shown); nullptr
    // when its row is not shown.
    QAccessibleInterface *cellInterface(const QModelIndex &index) const;
    // The column header's interface; nullptr outside the columns.
    QAccessibleInterface *headerInterface(int column) const;
    // The cell interfaces made so far go (the results were replaced).
    void forgetCells();
    // Cell interfaces kept now.
    int keptCells() const { return int(m_cells.size()); }

private:
    ResultsOutlineView *view() const;
    // Children before the first row's cells: the column headers when shown.
    int headerChildren() const;
    // Drops cells off screen until fewer than kKeptCells are kept.
    void dropCellsOffScreen() const;
    bool changeRowSelection(int row, QItemSelectionModel::SelectionFlag change);

    mutable QHash<QModelIndex, QAccessible::Id> m_cells; // by the cell's index
    mutable QHash<int, QAccessible::Id> m_headers;       // by column
};

} // namespace vx::results
