#include "results/resultsoutlineview.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>

#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "platform/settings.h"
#include "results.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineaccessible.h"
#include "results/resultstack.h"
#include "selection/caretobserver.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"

namespace vx::results {

namespace {
const QString kConnectKey = QStringLiteral("ConnectResultViewToHexView");
const QString kFollowKey = QStringLiteral("HexViewConnectedToResults");

// The columns' header, whose content-sized columns are fitted again when
// the rows on screen change.
class OutlineHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;
    void fitContents() { resizeSections(); }
};
} // namespace

ResultsOutlineView::ResultsOutlineView(document::ReferenceDocument &document, mapping::MappingSession &session,
                                       QWidget *parent)
    : QAbstractItemView(parent), m_document(&document), m_session(&session)
{
    ResultsOutlineAccessible::install();
    setObjectName(QStringLiteral("resultsView"));
    setAccessibleName(tr("Results"));
    m_header = new OutlineHeader(Qt::Horizontal, this);
    m_header->setSectionsMovable(true);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const auto columnsChanged = [this] {
        updateGeometries();
        viewport()->update();
    };
    connect(m_header, &QHeaderView::sectionResized, this, [this, columnsChanged](int column) {
        // A width the outline did not set is the user's: it stays.
        if (!m_fittingColumns)
            m_userSizedColumns |= 1u << column;
        columnsChanged();
    });
    connect(m_header, &QHeaderView::sectionMoved, this, columnsChanged);
    m_model = new ResultsModel(document, session, this);
    setModel(m_model);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // A double-click shows the result in the hex view; a value is edited
    // with F2, Return or a click on the selected row's Value cell.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    connect(this, &QAbstractItemView::doubleClicked, this, &ResultsOutlineView::showResultInHexView);
    // The position is as wide as the widest one on screen since the results
    // or their position format changed; the name and the value are fitted
    // to the rows shown (see fitColumns), the value taking at least the
    // room left of the view.
    header()->setSectionResizeMode(ResultsModel::PositionColumn, QHeaderView::ResizeToContents);
    fitColumns();
    // The preference is followed while the window is open: a change in the
    // preferences or in another window's outline applies here at once.
    m_connectedToHexView = Settings::shared().boolValue(kConnectKey, true);
    Settings::shared().onChange(kConnectKey, this,
                                [this] { m_connectedToHexView = Settings::shared().boolValue(kConnectKey, true); });

    if (SelectionController *sc = document.selectionController()) {
        connect(sc, &SelectionController::selectionChange, this, &ResultsOutlineView::caretMoved);
        connect(sc, &SelectionController::selectionsChanged, this, &ResultsOutlineView::caretMoved);
    }
    connect(&session, &mapping::MappingSession::runStarting, this, &ResultsOutlineView::runStarting);
    connect(&session, &mapping::MappingSession::runEnded, this, &ResultsOutlineView::runEnded);
}

int ResultsOutlineView::resultPosFormat() const
{
    return m_model->resultPosFormat();
}

void ResultsOutlineView::setResultPosFormat(int format)
{
    if (format == m_model->resultPosFormat())
        return;
    m_model->setResultPosFormat(format);
    // The positions read differently now: their column is fitted to them
    // afresh, narrower too.
    m_widestMeasured[ResultsModel::PositionColumn] = 0;
    rowsChanged();
}

void ResultsOutlineView::setConnectedToHexView(bool connected)
{
    m_connectedToHexView = connected;
}

void ResultsOutlineView::connectToHexView()
{
    m_connectedToHexView = !m_connectedToHexView;
    Settings::shared().setValue(kConnectKey, m_connectedToHexView);
}

QMenu *ResultsOutlineView::menuForEvent()
{
    auto *menu = new QMenu(tr("Results outline view context menu"), this);
    menu->setObjectName(QStringLiteral("resultsContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *connectAction = menu->addAction(tr("&Connect to Hex View"), this, &ResultsOutlineView::connectToHexView);
    connectAction->setObjectName(QStringLiteral("connectToHexView"));
    connectAction->setCheckable(true);
    connectAction->setChecked(m_connectedToHexView);
    auto *sub = new QMenu(tr("Export contextual submenu"), menu);
    sub->setObjectName(QStringLiteral("displayPositionMenu"));
    QAction *display = menu->addAction(tr("&Display Position"));
    display->setObjectName(QStringLiteral("displayPosition"));
    display->setMenu(sub);
    const struct {
        const char *title;
        const char *name;
        int format;
    } formats[] = {{QT_TRANSLATE_NOOP("VantorixIt", "&Hex"), "displayPositionHex", ResultsModel::Hexadecimal},
                   {QT_TRANSLATE_NOOP("VantorixIt", "&Decimal"), "displayPositionDecimal", ResultsModel::Decimal},
                   {QT_TRANSLATE_NOOP("VantorixIt", "&Octal"), "displayPositionOctal", ResultsModel::Octal}};
    for (const auto &f : formats) {
        QAction *a = sub->addAction(QCoreApplication::translate("VantorixIt", f.title), this, [this, format = f.format] { setResultPosFormat(format); });
        a->setObjectName(QString::fromLatin1(f.name));
        a->setCheckable(true);
        a->setChecked(resultPosFormat() == f.format);
    }
    return menu;
}

void ResultsOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    menuForEvent()->popup(event->globalPos());
    event->accept();
}

void ResultsOutlineView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    outlineSelectionDidChange();
}

void ResultsOutlineView::showResultInHexView(const QModelIndex &index)
{
    SelectionController *sc = m_document ? m_document->selectionController() : nullptr;
    CaretObserver *observer = sc != nullptr ? sc->caretObserver() : nullptr;
    HRESULT h = ResultsModel::resultOf(index);
    if (observer == nullptr || h == nullptr)
        return;
    FILEPOS start = 0, length = 0;
    ResultQueryStart(h, &start);
    ResultQueryLength(h, &length);
    // The end first, then the start: a result taller than the view shows
    // its beginning.
    observer->ensurePosVisible(start + length == 0 ? start : start + length - 1);
    observer->ensurePosVisible(start);
}

void ResultsOutlineView::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && state() != EditingState && event->modifiers() == Qt::NoModifier) {
        const QModelIndex value = currentIndex().siblingAtColumn(ResultsModel::ValueColumn);
        if (value.isValid() && (model()->flags(value) & Qt::ItemIsEditable)) {
            edit(value);
            return;
        }
    }
    if (state() != EditingState && currentIndex().isValid()) {
        switch (event->key()) {
        case Qt::Key_Asterisk:
            expandRecursively(currentIndex());
            event->accept();
            return;
        case Qt::Key_Plus:
            expand(currentIndex());
            event->accept();
            return;
        case Qt::Key_Minus:
            collapse(currentIndex());
            event->accept();
            return;
        default:
            break;
        }
    }
    QAbstractItemView::keyPressEvent(event);
}

void ResultsOutlineView::outlineSelectionDidChange()
{
    if (!m_document || !m_connectedToHexView || m_followingCaret)
        return;
    SelectionController *sc = m_document->selectionController();
    // A selection the hex view is making is not echoed back to it.
    if (sc == nullptr || sc->selectionChangeInProgress())
        return;
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    if (!rows.isEmpty()) {
        HRESULT h = ResultsModel::resultOf(rows.first());
        FILEPOS start = 0, length = 0;
        ResultQueryStart(h, &start);
        ResultQueryLength(h, &length);
        // The results of a run made before the document was shortened (an
        // edit, a revert to a file shortened meanwhile) may lie past its
        // end: only the bytes still there are selected, none past the end.
        const FILEPOS documentLength = m_document->length();
        start = std::min(start, documentLength);
        length = std::clamp<FILEPOS>(length, 0, documentLength - start);
        CaretObserver *observer = sc->caretObserver();
        sc->startSelectionChange();
        sc->removeAllSelections(false);
        if (observer != nullptr)
            observer->ensurePosVisible(start + length == 0 ? start : start + length - 1);
        if (length != 0) {
            Selection *selection = sc->newSelection();
            sc->addSelection(selection);
            selection->setStartAndEnd(start, start + length - 1, false);
        }
        if (observer != nullptr)
            observer->ensurePosVisible(start);
        sc->endSelectionChange();
        m_selectingBytes = true; // the caret moves here: no echo into the outline
        sc->updateSelections();
        m_selectingBytes = false;
        Q_EMIT resultPositionChosen(start);
    }
    Q_EMIT needsDisplay();
}

void ResultsOutlineView::caretMoved()
{
    if (!m_document || m_selectingBytes || !Settings::shared().boolValue(kFollowKey, true))
        return;
    SelectionController *sc = m_document->selectionController();
    if (sc == nullptr || sc->selectionChangeInProgress())
        return;
    selectResultsAtPos(sc->cursorPos());
}

void ResultsOutlineView::selectResultsAtPos(qint64 bytePos)
{
    if (!m_document || !m_session || m_followingCaret)
        return;
    const ResultStack stack = resultStackAt(m_session->hResults(), bytePos);
    if (!stack.ok)
        return;
    const QModelIndex target = m_model->indexForPath(stack.indexes);
    SelectionController *sc = m_document->selectionController();
    m_followingCaret = true;
    if (sc != nullptr)
        sc->startSelectionChange();
    if (target.isValid()) {
        for (QModelIndex up = target.parent(); up.isValid(); up = up.parent())
            expand(up);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(target);
    } else {
        selectionModel()->clearSelection();
    }
    if (sc != nullptr)
        sc->endSelectionChange();
    m_followingCaret = false;
}

void ResultsOutlineView::runStarting()
{
    // A run replacing one that has not ended finds the outline empty: the
    // row kept when the first of them started is still the one to restore.
    if (m_model->rowCount() == 0 && m_savedSelection)
        return;
    // The outline's selection path is its first selected row's.
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    m_savedSelection = !rows.isEmpty();
    m_savedSelectionPath.clear();
    for (const QModelIndex &row : rows) {
        const QList<int> path = m_model->pathForIndex(row);
        if (m_savedSelectionPath.isEmpty() || path < m_savedSelectionPath)
            m_savedSelectionPath = path;
    }
}

void ResultsOutlineView::runEnded()
{
    const bool saved = m_savedSelection;
    m_savedSelection = false;
    if (!m_document || !m_session || m_session->lastOutcome() != mapping::MappingSession::Outcome::Mapped)
        return;
    // Exactly the row kept when the run started, or, when none was kept,
    // the first result four levels down; a path the new results do not
    // have selects nothing.  The selection goes through the outline's own
    // selection handling, so a connected hex view selects the row's bytes
    // as after a click.
    const QModelIndex target = m_model->indexForPath(saved ? m_savedSelectionPath : QList<int>{0, 0, 0, 0});
    if (!target.isValid())
        return;
    for (QModelIndex up = target.parent(); up.isValid(); up = up.parent())
        expand(up);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target);
}

// ---- The tree ---------------------------------------------------------------------

void ResultsOutlineView::setModel(QAbstractItemModel *model)
{
    if (QAbstractItemModel *old = this->model())
        disconnect(old, nullptr, this, nullptr);
    m_rows.setModel(model);
    m_rowHeight = 0;
    QAbstractItemView::setModel(model);
    m_header->setModel(model);
    if (model != nullptr) {
        // The expanded rows point into the tree that is about to go.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            m_rows.clear();
            forgetCells();
        });
        connect(model, &QAbstractItemModel::layoutChanged, this, &ResultsOutlineView::rowsChanged);
    }
    rowsChanged();
}

void ResultsOutlineView::forgetCells()
{
    // Also while no screen reader listens: one that read the outline and
    // quit leaves its cells behind, and their indexes point into the
    // results that go now; a reader that comes back would be handed them.
    // (An outline that was never read has no interface to make now.)
    if (!m_accessibleMade)
        return;
    if (auto *iface = dynamic_cast<ResultsOutlineAccessible *>(QAccessible::queryAccessibleInterface(this)))
        iface->forgetCells();
}

void ResultsOutlineView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    if (!QAccessible::isActive() || !current.isValid() || !hasFocus())
        return;
    auto *iface = dynamic_cast<ResultsOutlineAccessible *>(QAccessible::queryAccessibleInterface(this));
    if (QAccessibleInterface *cell = iface != nullptr ? iface->cellInterface(current) : nullptr) {
        QAccessibleEvent focus(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void ResultsOutlineView::reset()
{
    forgetCells();
    m_rows.clear();
    m_rowHeight = 0;
    // Other results, other texts: no width measured on the ones before
    // holds.
    m_widestMeasured.fill(0);
    QAbstractItemView::reset();
    rowsChanged();
}

void ResultsOutlineView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    rowsChanged();
}

void ResultsOutlineView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The results change only as a whole; rows going one by one would leave
    // expanded rows behind them, so every row is collapsed.
    m_rows.clear();
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    rowsChanged();
}

void ResultsOutlineView::rowsChanged()
{
    updateGeometries();
    fitColumns();
    viewport()->update();
}

void ResultsOutlineView::fitColumns()
{
    if (m_fittingColumns) {
        // The view changed its size while a width was set (a scroll bar
        // came or went): fitted again once this pass ends.
        m_fitAgain = true;
        return;
    }
    m_fittingColumns = true;
    for (int pass = 0; pass < 3; ++pass) {
        m_fitAgain = false;
        fitColumnsOnce();
        if (!m_fitAgain)
            break;
    }
    m_fittingColumns = false;
}

int ResultsOutlineView::fittedWidth() const
{
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < m_header->count(); ++column)
        if (!m_header->isSectionHidden(column))
            width += column == ResultsModel::ValueColumn && !(m_userSizedColumns & (1u << column))
                         ? m_valueContentWidth
                         : m_header->sectionSize(column);
    return width;
}

void ResultsOutlineView::fitColumnsOnce()
{
    const int wanted = fittedWidth();
    // The position column is as wide as the widest position on screen since
    // the results or the position format last changed: it does not narrow
    // as other rows come on screen (see sizeHintForColumn), but a shorter
    // format, or new results, fit it again.
    static_cast<OutlineHeader *>(m_header)->fitContents();
    const bool shown = m_model != nullptr && m_model->rowCount() > 0;
    if (!shown) {
        m_fittedColumns = 0;
        m_widestMeasured.fill(0);
    }
    // The name column grows to the widest name on screen while the results
    // last, so expanding rows never narrows it under the pointer; an empty
    // outline starts again from a width that suits the usual names.
    if (!(m_userSizedColumns & (1u << ResultsModel::NameColumn))) {
        const int least = fontMetrics().horizontalAdvance(QLatin1Char('x')) * 24;
        const int fitted = shown ? sizeHintForColumn(ResultsModel::NameColumn) : 0;
        const int width = std::max({least, fitted, (m_fittedColumns & (1u << ResultsModel::NameColumn))
                                                       ? m_header->sectionSize(ResultsModel::NameColumn)
                                                       : 0});
        if (width != m_header->sectionSize(ResultsModel::NameColumn))
            m_header->resizeSection(ResultsModel::NameColumn, width);
        if (shown)
            m_fittedColumns |= 1u << ResultsModel::NameColumn;
    }
    // The value, the last column, fills the view and is as wide as the
    // widest value on screen: a long one scrolls instead of being cut.
    if (!(m_userSizedColumns & (1u << ResultsModel::ValueColumn))) {
        int before = 0;
        for (int column = 0; column < m_header->count(); ++column)
            if (column != ResultsModel::ValueColumn && !m_header->isSectionHidden(column))
                before += m_header->sectionSize(column);
        const int fitted = shown ? sizeHintForColumn(ResultsModel::ValueColumn) : 0;
        m_valueContentWidth = std::max(fitted, m_header->minimumSectionSize());
        const int width = std::max(m_valueContentWidth, viewport()->width() - before);
        if (width != m_header->sectionSize(ResultsModel::ValueColumn))
            m_header->resizeSection(ResultsModel::ValueColumn, width);
    }
    if (shown && fittedWidth() > wanted)
        Q_EMIT columnsFitted();
}

void ResultsOutlineView::setColumnWidth(int column, int width)
{
    m_header->resizeSection(column, width);
}

int ResultsOutlineView::columnWidth(int column) const
{
    return m_header->sectionSize(column);
}

int ResultsOutlineView::indentation() const
{
    return style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, this);
}

int ResultsOutlineView::rowHeight() const
{
    if (m_rowHeight > 0)
        return m_rowHeight;
    const QAbstractItemModel *model = this->model();
    const QModelIndex first = model != nullptr ? model->index(0, 0) : QModelIndex();
    int height = fontMetrics().height() + 2;
    if (first.isValid()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        for (int column = 0; column < model->columnCount(); ++column)
            height = std::max(height, itemDelegateForIndex(first.siblingAtColumn(column))
                                          ->sizeHint(option, first.siblingAtColumn(column))
                                          .height());
        m_rowHeight = height; // measured on a row: kept until the rows or the font change
    }
    return height;
}

int ResultsOutlineView::topRow() const
{
    return verticalScrollBar()->value();
}

int ResultsOutlineView::rowAtY(int y) const
{
    const int h = rowHeight();
    return topRow() + int(std::floor(double(y) / h));
}

void ResultsOutlineView::expand(const QModelIndex &index)
{
    if (!m_rows.setExpanded(index, true))
        return;
    rowsChanged();
    announceExpansion(index);
    Q_EMIT expanded(index.siblingAtColumn(0));
}

void ResultsOutlineView::collapse(const QModelIndex &index)
{
    if (!m_rows.setExpanded(index, false))
        return;
    rowsChanged();
    announceExpansion(index);
    Q_EMIT collapsed(index.siblingAtColumn(0));
}

void ResultsOutlineView::announceExpansion(const QModelIndex &index)
{
    if (!QAccessible::isActive())
        return;
    auto *iface = dynamic_cast<ResultsOutlineAccessible *>(QAccessible::queryAccessibleInterface(this));
    QAccessibleInterface *cell = iface != nullptr ? iface->cellInterface(index.siblingAtColumn(ResultsModel::NameColumn))
                                                  : nullptr;
    if (cell == nullptr)
        return;
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(cell, changed);
    QAccessible::updateAccessibility(&event);
}

void ResultsOutlineView::toggle(const QModelIndex &index)
{
    if (isExpanded(index))
        collapse(index);
    else
        expand(index);
}

void ResultsOutlineView::expandRecursively(const QModelIndex &index, int depth)
{
    m_rows.expandRecursively(index, depth);
    rowsChanged();
}

void ResultsOutlineView::expandAll()
{
    expandRecursively(QModelIndex());
}

void ResultsOutlineView::expandToDepth(int depth)
{
    m_rows.clear();
    if (depth >= 0)
        m_rows.expandRecursively(QModelIndex(), depth);
    rowsChanged();
}

void ResultsOutlineView::collapseAll()
{
    m_rows.clear();
    rowsChanged();
}

QRect ResultsOutlineView::branchRect(const QModelIndex &index) const
{
    const int row = m_rows.rowOf(index);
    if (row < 0)
        return {};
    const int x = m_header->sectionViewportPosition(ResultsModel::NameColumn) +
                  OutlineRows::depth(index.siblingAtColumn(0)) * indentation();
    return QRect(x, (row - topRow()) * rowHeight(), indentation(), rowHeight());
}

QRect ResultsOutlineView::visualRect(const QModelIndex &index) const
{
    const int row = m_rows.rowOf(index);
    if (row < 0 || index.column() < 0 || index.column() >= m_header->count())
        return {};
    int x = m_header->sectionViewportPosition(index.column());
    int width = m_header->sectionSize(index.column());
    if (index.column() == ResultsModel::NameColumn) {
        // The name stands right of its level's indentation and indicator.
        const int indent = (OutlineRows::depth(index.siblingAtColumn(0)) + 1) * indentation();
        x += indent;
        width = std::max(0, width - indent);
    }
    return QRect(x, (row - topRow()) * rowHeight(), width, rowHeight());
}

void ResultsOutlineView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model())
        return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        m_rows.setExpanded(up, true);
    updateGeometries();
    const int row = m_rows.rowOf(index);
    if (row < 0)
        return;
    const int shown = std::max(1, viewport()->height() / rowHeight());
    int top = topRow();
    switch (hint) {
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - shown + 1;
        break;
    case PositionAtCenter:
        top = row - shown / 2;
        break;
    case EnsureVisible:
        if (row < top)
            top = row;
        else if (row >= top + shown)
            top = row - shown + 1;
        break;
    }
    verticalScrollBar()->setValue(top);
    // The cell's column comes into view too, unless it is wider than the view.
    const int left = m_header->sectionPosition(index.column());
    const int right = left + m_header->sectionSize(index.column());
    QScrollBar *bar = horizontalScrollBar();
    if (left < bar->value())
        bar->setValue(left);
    else if (right > bar->value() + viewport()->width())
        bar->setValue(std::min(left, right - viewport()->width()));
    viewport()->update();
}

QModelIndex ResultsOutlineView::indexAt(const QPoint &point) const
{
    const int column = m_header->logicalIndexAt(point.x());
    if (column < 0)
        return {};
    const QModelIndex index = m_rows.indexAt(rowAtY(point.y()));
    return index.isValid() ? index.siblingAtColumn(column) : QModelIndex();
}

int ResultsOutlineView::sizeHintForColumn(int column) const
{
    // The rows on screen only: measuring every row of a long list would
    // read all its results.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = 0;
    const int rows = viewport()->height() / rowHeight() + 1;
    QModelIndex index = m_rows.indexAt(topRow());
    for (int i = 0; i < rows && index.isValid(); ++i, index = m_rows.next(index)) {
        const QModelIndex cell = index.siblingAtColumn(column);
        int w = itemDelegateForIndex(cell)->sizeHint(option, cell).width();
        if (column == ResultsModel::NameColumn)
            w += (OutlineRows::depth(index) + 1) * indentation();
        width = std::max(width, w);
    }
    // Never narrower than a cell of the present results measured before
    // (since the results, or for the positions their format, last changed:
    // see reset and setResultPosFormat): the rows on screen change as a
    // scroll bar comes or goes, and a column narrowed for the rows left
    // would take away the scroll bar that took the widest row off the
    // screen, and bring it back, without end.
    if (column >= 0 && column < ResultsModel::ColumnCount) {
        width = std::max(width, m_widestMeasured[column]);
        if (m_model != nullptr && m_model->rowCount() > 0)
            m_widestMeasured[column] = width;
    }
    return width;
}

void ResultsOutlineView::selectAll()
{
    if (selectionModel() == nullptr || selectionMode() != ExtendedSelection)
        return;
    QItemSelection all;
    const int lastColumn = model()->columnCount() - 1;
    // In the order they are shown, so the first selected row is the top one.
    QList<QModelIndex> parents = m_rows.shownParents();
    std::sort(parents.begin(), parents.end(),
              [this](const QModelIndex &a, const QModelIndex &b) { return m_rows.rowOf(a) < m_rows.rowOf(b); });
    for (const QModelIndex &parent : parents) {
        const int rows = model()->rowCount(parent);
        if (rows > 0)
            all.select(model()->index(0, 0, parent), model()->index(rows - 1, lastColumn, parent));
    }
    selectionModel()->select(all, QItemSelectionModel::ClearAndSelect);
}

int ResultsOutlineView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int ResultsOutlineView::verticalOffset() const
{
    return topRow() * rowHeight();
}

bool ResultsOutlineView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void ResultsOutlineView::updateGeometries()
{
    const int headerHeight = m_header->isHidden() ? 0 : m_header->sizeHint().height();
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    m_header->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    const int shown = std::max(1, area.height() / rowHeight());
    verticalScrollBar()->setRange(0, std::max(0, m_rows.count() - shown));
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(shown);
    horizontalScrollBar()->setRange(0, std::max(0, m_header->length() - area.width()));
    horizontalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setPageStep(area.width());
    m_header->setOffset(horizontalOffset());
    QAbstractItemView::updateGeometries();
}

void ResultsOutlineView::scrollContentsBy(int, int dy)
{
    if (dy != 0)
        fitColumns(); // other rows on screen
    m_header->setOffset(horizontalOffset());
    updateEditorGeometries();
    viewport()->update();
}

void ResultsOutlineView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_rowHeight = 0;
        rowsChanged();
    }
    QAbstractItemView::changeEvent(event);
}

bool ResultsOutlineView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        fitColumns();
        updateGeometries();
    }
    return QAbstractItemView::viewportEvent(event);
}

QModelIndex ResultsOutlineView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    const auto at = [&](int row) {
        const QModelIndex index = m_rows.indexAt(std::clamp(row, 0, std::max(0, m_rows.count() - 1)));
        return index.isValid() ? index.siblingAtColumn(column) : QModelIndex();
    };
    if (!current.isValid())
        return at(0);
    const int row = m_rows.rowOf(current);
    const int page = std::max(1, viewport()->height() / rowHeight() - 1);
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        return row <= 0 ? current : at(row - 1);
    case MoveDown:
    case MoveNext:
        return at(row + 1);
    case MovePageUp:
        return at(row - page);
    case MovePageDown:
        return at(row + page);
    case MoveHome:
        return at(0);
    case MoveEnd:
        return at(m_rows.count() - 1);
    case MoveLeft:
        // An open row closes; a closed one hands the cursor to its parent.
        if (isExpanded(current)) {
            collapse(current);
            return current;
        }
        return current.parent().isValid() ? current.parent().siblingAtColumn(column) : current;
    case MoveRight:
        if (!model()->hasChildren(current.siblingAtColumn(0)))
            return current;
        if (!isExpanded(current)) {
            expand(current);
            return current;
        }
        return model()->index(0, column, current.siblingAtColumn(0));
    }
    return current;
}

void ResultsOutlineView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect area = rect.normalized();
    const int last = m_rows.count() - 1;
    const int from = std::clamp(rowAtY(area.top()), 0, std::max(0, last));
    const int to = std::clamp(rowAtY(area.bottom()), 0, std::max(0, last));
    QItemSelection selection;
    const int lastColumn = model()->columnCount() - 1;
    // Rows next to each other under one parent make one range.
    QModelIndex first, previous;
    const auto flush = [&] {
        if (first.isValid())
            selection.select(first, previous.siblingAtColumn(lastColumn));
    };
    QModelIndex index = last >= 0 ? m_rows.indexAt(from) : QModelIndex();
    for (int row = from; row <= to && index.isValid(); ++row, index = m_rows.next(index)) {
        if (!first.isValid() || index.parent() != first.parent() || index.row() != previous.row() + 1) {
            flush();
            first = index;
        }
        previous = index;
    }
    flush();
    selectionModel()->select(selection, command);
}

QRegion ResultsOutlineView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    for (const QItemSelectionRange &range : selection) {
        const int top = m_rows.rowOf(range.topLeft());
        if (top < 0)
            continue;
        const int bottom = std::max(top, m_rows.rowOf(range.bottomRight()));
        // Expanded rows inside the range lie between its first and last.
        const QRect rows(0, (top - topRow()) * rowHeight(), area.width(), (bottom - top + 1) * rowHeight());
        region += rows.intersected(area);
    }
    return region;
}

void ResultsOutlineView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() &&
        branchRect(index).contains(event->position().toPoint()) && model()->hasChildren(index.siblingAtColumn(0))) {
        // The indicator opens and closes the row without choosing it.
        toggle(index);
        event->accept();
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void ResultsOutlineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && branchRect(index).contains(event->position().toPoint())) {
        mousePressEvent(event);
        return;
    }
    QAbstractItemView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && index.isValid() && state() != EditingState)
        toggle(index);
}

void ResultsOutlineView::paintRow(QPainter &painter, const QModelIndex &index, int y, const QStyleOptionViewItem &base)
{
    const int height = rowHeight();
    const bool selected = selectionModel() != nullptr && selectionModel()->isSelected(index);
    const bool current = index == currentIndex().siblingAtColumn(0);
    const QRect row(0, y, std::max(viewport()->width(), m_header->length() - horizontalOffset()), height);
    QStyleOptionViewItem option = base;
    if (selected)
        option.state |= QStyle::State_Selected;
    if (selected) {
        const QPalette::ColorGroup group =
            !isEnabled() ? QPalette::Disabled : (hasFocus() ? QPalette::Active : QPalette::Inactive);
        painter.fillRect(row, option.palette.brush(group, QPalette::Highlight));
    }
    const int indent = indentation();
    const int levels = OutlineRows::depth(index);
    for (int visual = 0; visual < m_header->count(); ++visual) {
        const int column = m_header->logicalIndex(visual);
        if (m_header->isSectionHidden(column))
            continue;
        QRect cell(m_header->sectionViewportPosition(column), y, m_header->sectionSize(column), height);
        if (column == ResultsModel::NameColumn) {
            const bool children = model()->hasChildren(index);
            if (children) {
                QStyleOption branch;
                branch.initFrom(this);
                branch.rect = QRect(cell.left() + levels * indent, y, indent, height);
                branch.state = QStyle::State_Item | QStyle::State_Children;
                if (isExpanded(index))
                    branch.state |= QStyle::State_Open;
                if (selected)
                    branch.state |= QStyle::State_Selected;
                style()->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, &painter, this);
            }
            cell.setLeft(cell.left() + (levels + 1) * indent);
        }
        option.rect = cell;
        const QModelIndex at = index.siblingAtColumn(column);
        itemDelegateForIndex(at)->paint(&painter, option, at);
    }
    if (current && hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = row;
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
        if (selected)
            focus.backgroundColor = option.palette.color(QPalette::Highlight);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void ResultsOutlineView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const int height = rowHeight();
    const int rows = viewport()->height() / height + 1;
    QModelIndex index = m_rows.indexAt(topRow());
    for (int i = 0; i < rows && index.isValid(); ++i, index = m_rows.next(index))
        paintRow(painter, index, i * height, base);
}

} // namespace vx::results
