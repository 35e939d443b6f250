/*
 * Shows the grammar's nodes as a tree and turns clicks, keys and drops into edits of the model.
 * Opening a row's menu records the clicked structure or element, and the append slots read that
 * record to find the parent and the row for the new element. Sets of expanded and selected nodes
 * are kept up to date from the view's signals, and a model reset uses them to put the rows back.
 * While that happens m_restoring mutes the signal handlers. The add button at the end drives the
 * same menu code, or adds a structure when it gets no menu.
 */
#include "grammaroutlineview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>

#include "grammararray.h"
#include "grammaroutlinemodel.h"
#include "platform/prompts.h"
#include "structureelementnode.h"
#include "structurenode.h"
#include "grammartypes.h"

namespace vx::grammar {

// The base class picks the editor from the value's type and may return none, so the pointer is
// tested before the name and accessible name are set.
QWidget *GrammarOutlineDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor != nullptr) {
        editor->setObjectName(QStringLiteral("NodeNameEditor"));
        editor->setAccessibleName(tr("Name"));
    }
    return editor;
}

GrammarOutlineView::GrammarOutlineView(QWidget *parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("GrammarOutline"));
    setAccessibleName(tr("Grammar outline"));
    setHeaderHidden(true);
    // Lets the tree take one row's height for all of them instead of measuring each row, which
    // holds only while every row really is equally high.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // A plain drag moves the node. Any other action has to be asked for during the drag.
    setDefaultDropAction(Qt::MoveAction);
    setAutoScroll(true);
    setItemDelegate(new GrammarOutlineDelegate(this));
    // Expanding everything marks every row, leaves too: only rows with
    // children are worth keeping.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        // During a restore this handler must stay out: restoreState calls expand while it iterates
        // over m_expanded, and an insert here would change the hash under that loop.
        if (!m_restoring && m_model != nullptr && m_model->rowCount(index) > 0)
            m_expanded.insert(index.internalPointer(), nodeAt(index));
    });
    // No m_restoring test is needed, since a restore only expands rows and removing a key that is
    // not there does nothing. The key is the index's internal pointer, while restoreState rebuilds
    // the keys from the node addresses, so the two must stay the same address for a later collapse
    // to find its entry.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        m_expanded.remove(index.internalPointer());
    });
}

void GrammarOutlineView::setOutlineModel(GrammarOutlineModel *model)
{
    // A model let go of may still be reset (its grammar goes): the view no
    // longer hears of it.
    if (m_model != nullptr)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // This gives the view a new selection model, so the selectionModel() connections below have to
    // be made after it; made earlier, they would listen to the old one.
    setModel(model);
    // The remembered nodes belong to the previous model and must not be looked up in the new one.
    m_expanded.clear();
    m_selected.clear();
    m_current.clear();
    if (model == nullptr)
        return;
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &GrammarOutlineView::rememberState);
    // Connected after setModel, so the view's own reset handling has already run when restoreState
    // is called; the other way round it would wipe what was just restored.
    connect(model, &QAbstractItemModel::modelReset, this, &GrammarOutlineView::restoreState);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                // A reset clears the selection model without this signal, so m_selected still
                // holds the old rows when restoreState needs them. The selection made there is not
                // recorded here, as that method writes m_selected itself.
                if (m_restoring)
                    return;
                for (const QModelIndex &index : deselected.indexes())
                    m_selected.remove(index.internalPointer());
                for (const QModelIndex &index : selected.indexes())
                    m_selected.insert(index.internalPointer(), nodeAt(index));
                Q_EMIT selectionStateChanged();
            });
    // The current row moves after the selection has changed (a click, a
    // Shift+click): what depends on the row chosen last hears of it too.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (!m_restoring)
            Q_EMIT selectionStateChanged();
    });
}

// ---- State across resets ------------------------------------------------------

void GrammarOutlineView::expandAll()
{
    // expandUnder uses m_model unchecked, so the test has to happen here.
    if (m_model == nullptr)
        return;
    scheduleDelayedItemsLayout();
    expandUnder(QModelIndex());
}

// Goes depth first and skips rows without children, so m_expanded gets no leaves. With A holding x
// and B, and B holding y, it expands A, skips x, expands B and skips y: two entries. An invalid
// parent means the top level.
void GrammarOutlineView::expandUnder(const QModelIndex &parent)
{
    const int rows = m_model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        if (m_model->rowCount(index) > 0) {
            expand(index);
            expandUnder(index);
        }
    }
}

GrammarNode *GrammarOutlineView::nodeAt(const QModelIndex &index) const
{
    return m_model != nullptr ? m_model->nodeAt(index) : nullptr;
}

// Only the current row and the scroll position are taken here, because the reset loses them. The
// expanded and selected nodes are already on record from the signals.
void GrammarOutlineView::rememberState()
{
    // The nodes are still alive here (their deletion waits for the event
    // loop).
    m_current = nodeAt(currentIndex());
    m_scroll = verticalScrollBar()->value();
}

// Runs after the model's reset and looks each remembered node up again, since indexes from before
// the reset are worthless. Handlers are muted until the state is complete, then one
// selectionStateChanged covers it all.
void GrammarOutlineView::restoreState()
{
    // Each node that is still shown gets its row back where it is now; the
    // walk costs the expanded and selected rows, not the whole outline.
    m_restoring = true;
    // With the layout pending, each expand only records the row; the rows
    // are laid out once at the end.
    scheduleDelayedItemsLayout();
    // The new hash is filled while the old one is read. Nodes without a valid index are left out,
    // so entries for vanished nodes do not pile up over many resets.
    QHash<const void *, QPointer<GrammarNode>> expanded;
    for (const QPointer<GrammarNode> &node : std::as_const(m_expanded)) {
        const QModelIndex index = m_model->indexOf(node);
        if (!index.isValid())
            continue;
        expand(index);
        expanded.insert(node.data(), node);
    }
    // The rows are collected first and selected in one call, instead of changing the selection
    // once per row.
    QItemSelection selection;
    QHash<const void *, QPointer<GrammarNode>> selected;
    for (const QPointer<GrammarNode> &node : std::as_const(m_selected)) {
        const QModelIndex index = m_model->indexOf(node);
        if (!index.isValid())
            continue;
        selection.select(index, index);
        selected.insert(node.data(), node);
    }
    m_expanded = expanded;
    m_selected = selected;
    const QModelIndex current = m_model->indexOf(m_current);
    // NoUpdate moves the current row without touching the selection, which the next call then sets
    // as a whole.
    if (current.isValid())
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_restoring = false;
    // The pending layout must be done before the scroll bar is set: its range comes from the
    // laid-out rows, and a value beyond an outdated range would be cut down to it.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(m_scroll);
    Q_EMIT selectionStateChanged();
}

// ---- Queries ----------------------------------------------------------------------

bool GrammarOutlineView::nodeIsSelected() const
{
    // There is no selection model until a model has been set, hence the null test.
    return selectionModel() != nullptr && selectionModel()->hasSelection();
}

// Of several selected rows this gives the topmost in outline order, because selectedRows promises
// no such order. Paths compare element by element and a parent's path comes before those of its
// children: {0}, then {0, 2}, then {1}.
GrammarNode *GrammarOutlineView::selectedNode() const
{
    if (m_model == nullptr || !nodeIsSelected())
        return nullptr;
    QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return nullptr;
    std::sort(rows.begin(), rows.end(),
              [this](const QModelIndex &a, const QModelIndex &b) { return m_model->pathOf(a) < m_model->pathOf(b); });
    return m_model->nodeAt(rows.first());
}

bool GrammarOutlineView::structureElementIsSelected() const
{
    return qobject_cast<StructureElementNode *>(selectedNode()) != nullptr;
}

// False as well when nothing is selected or the topmost selected node is no structure, since the
// cast then gives null.
bool GrammarOutlineView::nonStartStructureIsSelected() const
{
    auto *structure = qobject_cast<StructureNode *>(selectedNode());
    return structure != nullptr && !structure->isStartStructure();
}

// ---- Context menu -------------------------------------------------------------------

QMenu *GrammarOutlineView::defaultMenuForIndex(const QModelIndex &index)
{
    // Besides building the menu this records where an append will go, so the append slots depend
    // on the last single-row menu built here. Without a model or a valid row it returns null and
    // leaves the record alone.
    if (m_model == nullptr || !index.isValid())
        return nullptr;
    auto *menu = new QMenu(tr("Grammar outline view context menu"), this);
    menu->setObjectName(QStringLiteral("GrammarOutlineContextMenu"));
    if (selectionModel()->selectedRows().size() <= 1) {
        GrammarNode *node = m_model->nodeAt(index);
        StructureNode *target = nullptr;
        if (auto *structure = qobject_cast<StructureNode *>(node)) {
            // A clicked structure takes the new element as its last child. Exactly one of the two
            // clicked pointers is set, which structureNodeForAppending and insertIndexOfNewElement
            // rely on.
            m_clickedStructure = structure;
            m_clickedElement = nullptr;
            m_structureIndex = index;
            target = structure;
        } else {
            // For a clicked element the new one goes right after it, so the structure to insert
            // into is its parent row.
            m_clickedStructure = nullptr;
            m_clickedElement = qobject_cast<StructureElementNode *>(node);
            m_structureIndex = index.parent();
            target = qobject_cast<StructureNode *>(m_model->nodeAt(index.parent()));
        }
        const QString except = target != nullptr ? target->name() : QString();
        GrammarArray *array = m_model->grammarArray();
        // Either structures menu may come back null, in which case its entry is left out below.
        // The lambda receives the chosen action, from which the structure's name is read.
        QMenu *offsets =
            array->structuresMenuExcept(except, this, [this](QAction *entry) { appendOffset(entry); }, menu);
        QMenu *references =
            array->structuresMenuExcept(except, this, [this](QAction *entry) { appendStructureRef(entry); }, menu);
        // Parented to the context menu so that it is deleted along with it: QAction::setMenu takes
        // no ownership of a submenu.
        auto *append = new QMenu(tr("Append menu"), menu);
        append->setObjectName(QStringLiteral("AppendMenu"));
        append->addAction(tr("&Binary"), this, &GrammarOutlineView::appendBinary);
        append->addAction(tr("&Number"), this, &GrammarOutlineView::appendNumber);
        if (offsets != nullptr)
            append->addAction(tr("&Offset"))->setMenu(offsets);
        append->addAction(tr("&String"), this, &GrammarOutlineView::appendString);
        append->addAction(tr("S&tructure"), this, &GrammarOutlineView::appendStructure);
        if (references != nullptr)
            append->addAction(tr("Structure &reference"))->setMenu(references);
        menu->addAction(tr("&Append"))->setMenu(append);
        menu->addSeparator();
    }
    menu->addAction(tr("&Remove"), this, &GrammarOutlineView::removeSelected);
    return menu;
}

QMenu *GrammarOutlineView::menuForClickAt(const QPoint &viewportPos)
{
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid())
        return nullptr;
    // A click inside the selection leaves it as it is, so Remove then acts on all the selected
    // rows.
    if (!selectionModel()->isSelected(index))
        selectOnly(index);
    return defaultMenuForIndex(index);
}

QMenu *GrammarOutlineView::menuForSelectedRow()
{
    if (!nodeIsSelected())
        return nullptr;
    QModelIndex index = currentIndex();
    // The current row need not be a selected one, for instance after a Ctrl+click has deselected
    // it. The first selected row then stands in.
    if (!selectionModel()->isSelected(index)) {
        const QModelIndexList rows = selectionModel()->selectedRows();
        index = rows.isEmpty() ? QModelIndex() : rows.first();
    }
    return defaultMenuForIndex(index);
}

// exec blocks until the menu closes. The menu is a child of the view and would live as long as the
// view does, so each one is deleted after use.
void GrammarOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = menuForClickAt(event->pos());
    if (menu == nullptr)
        return;
    menu->exec(event->globalPos());
    menu->deleteLater();
}

// Sets the current row and the selection in one step, so that no old selection stays beside the
// new current row.
void GrammarOutlineView::selectOnly(const QModelIndex &index)
{
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- Appending ------------------------------------------------------------------------

StructureNode *GrammarOutlineView::structureNodeForAppending() const
{
    // Both pointers turn null by themselves when their node is deleted, so a record left by an
    // earlier menu never leads to a dead node; the result is then null and nothing is appended.
    if (m_clickedStructure != nullptr)
        return m_clickedStructure;
    if (m_clickedElement != nullptr)
        return qobject_cast<StructureNode *>(m_clickedElement->enclosingStructure());
    return nullptr;
}

// The row for the new element. A clicked structure with 3 children gives 3, the place after the
// last; a clicked element in row 1 gives 2. An element the model cannot find gives 0.
int GrammarOutlineView::insertIndexOfNewElement() const
{
    if (m_clickedStructure != nullptr)
        return m_clickedStructure->countOfChildren();
    if (m_clickedElement != nullptr && m_model != nullptr) {
        const QModelIndex at = m_model->indexOf(m_clickedElement);
        return at.isValid() ? at.row() + 1 : 0;
    }
    return 0;
}

// Shared by the append slots. It does nothing without a model, without a live target or when the
// target has no row. The name is used only for offsets and structure references; the other kinds
// pass an empty one.
void GrammarOutlineView::appendElementOfType(int type, const QString &name)
{
    StructureNode *structure = structureNodeForAppending();
    if (m_model == nullptr || structure == nullptr)
        return;
    // Taken before the insertion, since the structure's child count is different afterwards. The
    // same number serves the model, the node and the lookup of the new row.
    const int position = insertIndexOfNewElement();
    // The index from the menu is kept as a shortcut and trusted only if it still leads to this
    // structure; otherwise the structure is looked up.
    QModelIndex structureIndex = m_structureIndex;
    if (m_model->nodeAt(structureIndex) != structure)
        structureIndex = m_model->indexOf(structure);
    if (!structureIndex.isValid())
        return;
    // The node is changed inside the callback so that the model can frame the change with its own
    // row handling. Changing the structure outside it would leave the model out of step.
    const bool ok = m_model->insertRowBy(structureIndex, position, [&] {
        if (type == ELEMENT_OFFSET)
            structure->insertOffset(name, position);
        else if (type == ELEMENT_STRUCTURE_REF)
            structure->insertStructureRef(name, position);
        else
            structure->insertStructureElementOfType(type, position);
    });
    if (!ok)
        return;
    // Looked up anew, because a plain QModelIndex is not carried along when the model changes.
    structureIndex = m_model->indexOf(structure);
    // The parent has to be open before the new row can be scrolled to.
    expand(structureIndex);
    const QModelIndex added = m_model->index(position, 0, structureIndex);
    selectOnly(added);
    scrollTo(added);
}

void GrammarOutlineView::appendBinary()
{
    appendElementOfType(ELEMENT_BINARY, QString());
}

void GrammarOutlineView::appendNumber()
{
    appendElementOfType(ELEMENT_NUMBER, QString());
}

void GrammarOutlineView::appendString()
{
    appendElementOfType(ELEMENT_STRING, QString());
}

void GrammarOutlineView::appendStructure()
{
    appendElementOfType(ELEMENT_STRUCTURE, QString());
}

// A structure node carried in the action's data gives its present name; an entry without one falls
// back to GrammarArray::entryName. A null entry gives an empty name.
QString GrammarOutlineView::structureNameOf(const QAction *entry)
{
    if (entry == nullptr)
        return QString();
    if (auto *node = qobject_cast<StructureNode *>(entry->data().value<QObject *>()))
        return node->name();
    return GrammarArray::entryName(entry);
}

void GrammarOutlineView::appendOffset(const QAction *entry)
{
    appendElementOfType(ELEMENT_OFFSET, structureNameOf(entry));
}

void GrammarOutlineView::appendStructureRef(const QAction *entry)
{
    appendElementOfType(ELEMENT_STRUCTURE_REF, structureNameOf(entry));
}

void GrammarOutlineView::addEmptyStructure()
{
    if (m_model == nullptr)
        return;
    const QModelIndex added = m_model->addEmptyStructure();
    if (!added.isValid())
        return;
    // Sent before the row is selected, so listeners learn of the change before the
    // selectionStateChanged that follows from it.
    Q_EMIT addedUnannounced();
    selectOnly(added);
    scrollTo(added);
    edit(added);
}

// ---- Removing ---------------------------------------------------------------------------

void GrammarOutlineView::removeSelected()
{
    if (m_model == nullptr || !nodeIsSelected())
        return;
    QModelIndexList rows = selectionModel()->selectedRows();
    // Each row is kept with its path, for sorting, and as a persistent index, which follows the
    // row while others are being removed.
    QList<QPair<QList<int>, QPersistentModelIndex>> ordered;
    for (const QModelIndex &index : rows)
        ordered.append({m_model->pathOf(index), QPersistentModelIndex(index)});
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // The length of the first row's path is its depth: {0, 2} gives 2. It decides further down
    // whether a neighbouring row is a sibling.
    const int level = int(ordered.first().first.size());
    // The row above the first selected one survives the removal.
    const QPersistentModelIndex above(indexAbove(ordered.first().second));
    bool startKept = false;
    m_model->editInOneNotice([&] {
        // Backwards through the outline, so children go before their parents: with {1}, {1, 0} and
        // {2} selected the order is {2}, {1, 0}, {1}. A row that has gone in the meantime shows as
        // an invalid index and is passed over.
        for (auto it = ordered.crbegin(); it != ordered.crend(); ++it) {
            const QModelIndex index = it->second;
            if (!index.isValid())
                continue;
            auto *structure = qobject_cast<StructureNode *>(m_model->nodeAt(index));
            // The start structure is left in place while the other selected rows still go. The
            // flag leads to a single alert after the loop.
            if (structure != nullptr && structure->isBaseStructure() && structure->isStartStructure()) {
                startKept = true;
                continue;
            }
            m_model->removeRowOf(index);
        }
    });
    // The row now at the first removed one's place, when it stands at the
    // same level, else the row above it.
    QModelIndex next = above.isValid() ? indexBelow(above) : m_model->index(0, 0);
    if (!next.isValid() || m_model->pathOf(next).size() != level)
        next = above.isValid() ? QModelIndex(above) : next;
    if (next.isValid())
        selectOnly(next);
    if (startKept) {
        Alert alert;
        alert.title = tr("The start structure can't be deleted");
        alert.informativeText = tr("Choose another structure as start structure first in the grammar info sheet.");
        alert.buttons = {tr("OK")};
        alert.objectName = QStringLiteral("StartStructureNotDeleted");
        // Told over the window without waiting: nothing here hangs on it.
        Prompts::current().tell(window(), alert);
    }
}

// ---- Keys and drops -----------------------------------------------------------------

void GrammarOutlineView::keyPressEvent(QKeyEvent *event)
{
    // While a name is being edited these keys are not taken as a removal and go on to the base
    // class.
    if (event->modifiers().testFlag(Qt::ControlModifier) &&
        (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && state() != EditingState) {
        removeSelected();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void GrammarOutlineView::dragEnterEvent(QDragEnterEvent *event)
{
    // Only this outline's own drags: the nodes stay with the drag's source.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

// Each position asks again whether the drag is welcome, so the source is tested here as on
// entering.
void GrammarOutlineView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void GrammarOutlineView::dropEvent(QDropEvent *event)
{
    if (event->source() != this || m_model == nullptr) {
        event->ignore();
        Prompts::current().beep();
        return;
    }
    QTreeView::dropEvent(event);
    // The base class passes the drop to the model and leaves the event unaccepted when nothing was
    // taken. The old selection then stays.
    if (!event->isAccepted())
        return;
    QItemSelection selection;
    for (const QModelIndex &index : m_model->lastDropped())
        selection.select(index, index);
    if (!selection.isEmpty()) {
        // As in restoreState, the current row moves first without selecting, then the dropped rows
        // replace the selection together.
        selectionModel()->setCurrentIndex(selection.indexes().first(), QItemSelectionModel::NoUpdate);
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

// ---- The add button ---------------------------------------------------------------------

ContextMenuButton::ContextMenuButton(GrammarOutlineView *outline, QWidget *parent)
    : QToolButton(parent), m_outline(outline)
{
    setObjectName(QStringLiteral("AddStructureButton"));
    setText(QStringLiteral("+"));
    setAccessibleName(tr("Add structure or open the outline menu"));
    setToolTip(tr("Adds a structure when no row is selected, else opens the menu of the selected row"));
    // Here pressed is this class's own method, which hides the base class signal of that name; it
    // runs on a complete click, not on the mouse going down.
    connect(this, &QToolButton::clicked, this, &ContextMenuButton::pressed);
}

void ContextMenuButton::pressed()
{
    // The outline is held by a QPointer and may be gone before the button is.
    if (m_outline.isNull())
        return;
    QMenu *menu = m_outline->menuForSelectedRow();
    // No menu means no selected row, or no model; in the latter case addEmptyStructure returns
    // without doing anything.
    if (menu == nullptr) {
        m_outline->addEmptyStructure();
        return;
    }
    // The menu opens at the button's lower left corner.
    menu->exec(mapToGlobal(QPoint(0, height())));
    menu->deleteLater();
}

} // namespace vx::grammar
