// The outline of a grammar window: its context menu for appending elements
// and removing nodes, removal from the keyboard (Ctrl+Delete,
// Ctrl+Backspace), renaming in place, drag and drop within the outline
// (Ctrl copies), and the queries that enable the window's commands.  After
// a reset of its model (a change from elsewhere) the rows that were expanded
// and selected are expanded and selected again.
#pragma once

#include <QHash>
#include <QItemSelection>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>

class QAction;
class QMenu;

namespace vx::grammar {

class GrammarNode;
class GrammarOutlineModel;
class StructureElementNode;
class StructureNode;

// Draws a node's icon before its name and edits the name beside the icon.
class GrammarOutlineDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class GrammarOutlineView : public QTreeView {
    Q_OBJECT

public:
    explicit GrammarOutlineView(QWidget *parent = nullptr);

    void setOutlineModel(GrammarOutlineModel *model);
    GrammarOutlineModel *outlineModel() const { return m_model; }

    // The context menu of a row (nullptr for no row); the caller owns it.
    // With several rows selected it holds only "Remove".
    QMenu *defaultMenuForIndex(const QModelIndex &index);
    // What a right-click at the viewport position does before its menu
    // opens: a row outside the selection becomes the only selected row.
    QMenu *menuForClickAt(const QPoint &viewportPos);
    // The menu of the selected row (the add button's), nullptr without one.
    QMenu *menuForSelectedRow();

    bool nodeIsSelected() const;
    GrammarNode *selectedNode() const;
    bool structureElementIsSelected() const;
    bool nonStartStructureIsSelected() const;

public Q_SLOTS:
    // Expands every structure (QTreeView's would mark every element too,
    // which then has to be forgotten again at each reset).
    void expandAll();
    // Removes the selected nodes in one grammar notice; the start structure
    // stays, which one alert explains.
    void removeSelected();
    // Appends a new top-level structure and opens its name for editing.
    void addEmptyStructure();
    void appendBinary();
    void appendNumber();
    void appendString();
    void appendStructure();

Q_SIGNALS:
    // The selection or the current row changed (what the window's commands
    // may do, which row the inspector shows).
    void selectionStateChanged();
    // A structure was added without the grammar's listeners hearing of it
    // (an empty structure changes no mapping); it is a change all the same.
    void addedUnannounced();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void appendElementOfType(int type, const QString &name);
    // Chosen in the structures menus: the entry names the structure
    // pointed at.
    void appendOffset(const QAction *entry);
    void appendStructureRef(const QAction *entry);
    static QString structureNameOf(const QAction *entry);
    StructureNode *structureNodeForAppending() const;
    int insertIndexOfNewElement() const;
    void selectOnly(const QModelIndex &index);
    void rememberState();
    void restoreState();
    void expandUnder(const QModelIndex &parent);
    GrammarNode *nodeAt(const QModelIndex &index) const;

    GrammarOutlineModel *m_model = nullptr;
    QPointer<StructureNode> m_clickedStructure;
    QPointer<StructureElementNode> m_clickedElement;
    QPersistentModelIndex m_structureIndex;
    // Expanded and selected rows by node, kept across resets; a node that
    // went is dropped.
    QHash<const void *, QPointer<GrammarNode>> m_expanded;
    QHash<const void *, QPointer<GrammarNode>> m_selected;
    QPointer<GrammarNode> m_current;
    int m_scroll = 0;
    bool m_restoring = false;
};

// The small button under the outline: it opens the selected row's context
// menu, or adds a structure when no row is selected.
class ContextMenuButton : public QToolButton {
    Q_OBJECT

public:
    explicit ContextMenuButton(GrammarOutlineView *outline, QWidget *parent = nullptr);
    GrammarOutlineView *grammarOutlineView() const { return m_outline; }

private:
    void pressed();

    QPointer<GrammarOutlineView> m_outline;
};

} // namespace vx::grammar
