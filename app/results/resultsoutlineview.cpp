#include "results/resultsoutlineview.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "platform/settings.h"
#include "results.h"
#include "results/resultsmodel.h"
#include "results/resultstack.h"
#include "selection/caretobserver.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"

namespace vx::results {

namespace {
const QString kConnectKey = QStringLiteral("ConnectResultViewToHexView");
const QString kFollowKey = QStringLiteral("HexViewConnectedToResults");
} // namespace

ResultsOutlineView::ResultsOutlineView(document::ReferenceDocument &document, QWidget *parent)
    : QTreeView(parent), m_document(&document)
{
    setObjectName(QStringLiteral("resultsView"));
    setAccessibleName(tr("Results"));
    m_model = new ResultsModel(document, this);
    setModel(m_model);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // A double-click shows the result in the hex view; a value is edited
    // with F2, Return or a click on the selected row's Value cell.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    connect(this, &QAbstractItemView::doubleClicked, this, &ResultsOutlineView::showResultInHexView);
    setTreePosition(ResultsModel::NameColumn);
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(ResultsModel::PositionColumn, QHeaderView::ResizeToContents);
    setColumnWidth(ResultsModel::NameColumn, 180);
    // The preference is followed while the window is open: a change in the
    // preferences or in another window's outline applies here at once.
    m_connectedToHexView = Settings::shared().boolValue(kConnectKey, true);
    Settings::shared().onChange(kConnectKey, this,
                                [this] { m_connectedToHexView = Settings::shared().boolValue(kConnectKey, true); });

    if (SelectionController *sc = document.selectionController()) {
        connect(sc, &SelectionController::selectionChange, this, &ResultsOutlineView::caretMoved);
        connect(sc, &SelectionController::selectionsChanged, this, &ResultsOutlineView::caretMoved);
    }
    auto *session = mapping::MappingSession::of(document);
    connect(session, &mapping::MappingSession::runStarting, this, &ResultsOutlineView::runStarting);
    connect(session, &mapping::MappingSession::runEnded, this, &ResultsOutlineView::runEnded);
}

int ResultsOutlineView::resultPosFormat() const
{
    return m_model->resultPosFormat();
}

void ResultsOutlineView::setResultPosFormat(int format)
{
    m_model->setResultPosFormat(format);
    viewport()->update();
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
    QAction *connectAction = menu->addAction(tr("Connect to Hex View"), this, &ResultsOutlineView::connectToHexView);
    connectAction->setObjectName(QStringLiteral("connectToHexView"));
    connectAction->setCheckable(true);
    connectAction->setChecked(m_connectedToHexView);
    auto *sub = new QMenu(tr("Export contextual submenu"), menu);
    sub->setObjectName(QStringLiteral("displayPositionMenu"));
    QAction *display = menu->addAction(tr("Display Position"));
    display->setObjectName(QStringLiteral("displayPosition"));
    display->setMenu(sub);
    const struct {
        const char *title;
        const char *name;
        int format;
    } formats[] = {{QT_TRANSLATE_NOOP("VantorixIt", "Hex"), "displayPositionHex", ResultsModel::Hexadecimal},
                   {QT_TRANSLATE_NOOP("VantorixIt", "Decimal"), "displayPositionDecimal", ResultsModel::Decimal},
                   {QT_TRANSLATE_NOOP("VantorixIt", "Octal"), "displayPositionOctal", ResultsModel::Octal}};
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
    QTreeView::selectionChanged(selected, deselected);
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
    QTreeView::keyPressEvent(event);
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
    Q_EMIT m_document->needsDisplay();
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
    if (!m_document || m_followingCaret)
        return;
    const ResultStack stack = resultStackAt(mapping::MappingSession::of(*m_document)->hResults(), bytePos);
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
    if (!m_document || mapping::MappingSession::of(*m_document)->lastOutcome() != mapping::MappingSession::Outcome::Mapped)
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

} // namespace vx::results
