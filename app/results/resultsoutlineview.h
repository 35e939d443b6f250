// The results outline of a binary document ("Results"): the last mapping
// run's results as a tree with position, name and value columns; element
// values of binary, custom, string and number elements can be edited (each
// edit one undo step).  It follows the hex view's caret and, when connected
// ("Connect to Hex View"), selects the bytes of the result chosen in it;
// each direction is guarded so the other's change is not echoed back.
//
// The view lays out and draws its rows itself from the expanded rows (see
// OutlineRows), keeping nothing per shown row: a run of millions of results
// in one list costs the window no more than the rows on screen.  Its tree
// operations and keys are those of an item tree view (Left and Right
// collapse, expand and move, * expands everything below, a double-click
// toggles a row), with a header over the three columns.
#pragma once

#include <array>

#include <QAbstractItemView>
#include <QList>
#include <QPointer>

#include "results/outlinerows.h"
#include "results/resultsmodel.h"

class QHeaderView;
class QMenu;
class QStyleOptionViewItem;

namespace vx::document {
class ReferenceDocument;
}

namespace vx::mapping {
class MappingSession;
}

namespace vx::results {

class ResultsModel;

class ResultsOutlineView : public QAbstractItemView {
    Q_OBJECT
public:
    // The outline of the session's results over the document's bytes.
    ResultsOutlineView(document::ReferenceDocument &document, mapping::MappingSession &session,
                       QWidget *parent = nullptr);

    ResultsModel *resultsModel() const { return m_model; }

    bool connectedToHexView() const { return m_connectedToHexView; }
    void setConnectedToHexView(bool connected);
    void connectToHexView(); // toggles and stores the setting
    int resultPosFormat() const;
    void setResultPosFormat(int format);

    // The width that shows the fitted columns of the rows on screen whole,
    // frame and vertical scroll bar included.
    int fittedWidth() const;

    // The context menu ("Results outline view context menu"), checked as
    // validation says.
    QMenu *menuForEvent();

    // Selects the chain of results over the byte (the caret moved).
    void selectResultsAtPos(qint64 bytePos);

    // ---- The tree ----------------------------------------------------------------
    QHeaderView *header() const { return m_header; }
    void setColumnWidth(int column, int width);
    int columnWidth(int column) const;
    // Every row has the height of the first (their texts are one line).
    bool uniformRowHeights() const { return true; }
    int rowHeight() const;
    int indentation() const;
    bool isExpanded(const QModelIndex &index) const { return m_rows.isExpanded(index); }
    void expand(const QModelIndex &index);
    void collapse(const QModelIndex &index);
    void expandRecursively(const QModelIndex &index, int depth = -1);
    void expandAll();
    void collapseAll();
    // Expands every row down to the level (0: the top rows).
    void expandToDepth(int depth);
    // The rows shown and the one at the top of the view.
    int shownRowCount() const { return m_rows.count(); }
    // The index (column 0) shown at a row, and the row an index of any
    // column is shown at (-1 when an ancestor is collapsed).
    QModelIndex indexAtRow(int row) const { return m_rows.indexAt(row); }
    int rowOf(const QModelIndex &index) const { return m_rows.rowOf(index.siblingAtColumn(0)); }
    int topRow() const;
    // Where a row's expand indicator is drawn (the view's coordinates).
    QRect branchRect(const QModelIndex &index) const;

    // ---- QAbstractItemView -------------------------------------------------------
    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    int sizeHintForColumn(int column) const override;
    void reset() override;
    // Every row shown, as one range per parent.
    void selectAll() override;

    // Its accessible interface was made (cells may be kept from now on).
    void noteAccessibleMade() { m_accessibleMade = true; }

Q_SIGNALS:
    // The outline chose a result: the path control shows its position.
    void resultPositionChosen(qint64 bytePos);
    // The rows chosen changed what the hex view marks.
    void needsDisplay();
    void expanded(const QModelIndex &index);
    void collapsed(const QModelIndex &index);
    // The columns were fitted to rows wider than before (see fittedWidth).
    void columnsFitted();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;

private:
    // The row shown at a height of the viewport (rows above the top count
    // back, so a point above the view finds the row there).
    int rowAtY(int y) const;
    void rowsChanged();
    // Fits the columns to the rows on screen; a column the user sized keeps
    // the width they gave it.
    void fitColumns();
    void fitColumnsOnce();
    // The results go: so do the cells the outline's accessible interface made.
    void forgetCells();
    // Tells a screen reader that a row opened or closed.
    void announceExpansion(const QModelIndex &index);
    void toggle(const QModelIndex &index);
    void paintRow(QPainter &painter, const QModelIndex &index, int y, const QStyleOptionViewItem &base);

    // Scrolls the hex view to the result's bytes (a double-click).
    void showResultInHexView(const QModelIndex &index);
    void outlineSelectionDidChange();
    void caretMoved();
    void runStarting();
    void runEnded();

    QPointer<document::ReferenceDocument> m_document;
    QPointer<mapping::MappingSession> m_session;
    ResultsModel *m_model = nullptr;
    QHeaderView *m_header = nullptr;
    OutlineRows m_rows;
    mutable int m_rowHeight = 0; // 0: measured again from the first row
    bool m_connectedToHexView = true;
    bool m_accessibleMade = false;
    bool m_followingCaret = false;      // selecting because the caret moved
    bool m_selectingBytes = false;      // selecting bytes because the outline changed
    QList<int> m_savedSelectionPath;
    bool m_savedSelection = false;
    bool m_fittingColumns = false;    // the outline sets the widths, not the user
    bool m_fitAgain = false;          // the view's size changed while fitting
    unsigned m_userSizedColumns = 0;  // a bit per column the user resized
    unsigned m_fittedColumns = 0;     // a bit per column fitted to the present results
    int m_valueContentWidth = 0;      // the widest value on screen when last fitted
    // Per column, the widest cell measured on screen since what the column
    // shows last changed (the results; for the positions also their format).
    mutable std::array<int, ResultsModel::ColumnCount> m_widestMeasured{};
};

} // namespace vx::results
