// The item model of a grammar outline: the top-level structures of a
// grammar, under each structure its elements and embedded structures, to any
// depth.  A row points at the wrapper its core object keeps (the node is the
// index's internal pointer) and every answer is read from the core when it
// is asked for; nothing of the grammar is copied.
//
// Edits made through the model (renaming, inserting, removing, drops) make
// exact row calls, and rows leave the model before their objects go.  A
// change from elsewhere (an element inserted from a hex view, a structure's
// element list changed, resumed grammar notices, another grammar) resets the
// model; the outline view puts expansion and selection back afterwards.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>

#include <functional>

#include "basetypes.h"
#include "grammar/nodeproperty.h"
#include "grammartypes.h"

class QMimeData;

namespace vx::grammar {

class GrammarArray;
class GrammarNode;
class StructureNode;

class GrammarOutlineModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // The private drag types: a drag carries no data, a drop is taken only
    // from a drag this model started.
    static const QString kStructureMimeType;
    static const QString kStructureElementMimeType;

    explicit GrammarOutlineModel(GrammarArray *array, QObject *parent = nullptr);
    ~GrammarOutlineModel() override;

    GrammarArray *grammarArray() const { return m_array; }
    HGRAMMAR hGrammar() const;

    // The node of a row (nullptr for the root), and the row of a node.
    GrammarNode *nodeAt(const QModelIndex &index) const;
    QModelIndex indexOf(GrammarNode *node) const;
    // Rows from the top down to the index, and back.
    QList<int> pathOf(const QModelIndex &index) const;
    QModelIndex indexAt(const QList<int> &path) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // ---- Edits of the outline (exact row calls) ----------------------------
    // Runs `change` as an insertion of one row at `row` under `parent`;
    // false (and a reset) when the core did not add exactly one row there.
    bool insertRowBy(const QModelIndex &parent, int row, const std::function<void()> &change);
    // Removes the row's object from its enclosing structure (or the
    // grammar).
    bool removeRowOf(const QModelIndex &index);
    // Runs several of these edits with the grammar's notices held back, so
    // that its listeners hear one change at the end.
    void editInOneNotice(const std::function<void()> &edits);
    // A new top-level structure named from "new structure", appended without
    // a grammar notice; its row, invalid on failure.
    QModelIndex addEmptyStructure();

    // ---- Drag and drop -------------------------------------------------------
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    // What a drop would do: IgnoreAction when refused, else MoveAction or
    // CopyAction (a copy only when `action` asks for one; structures
    // dropped at the top level always move).
    Qt::DropAction dropOperation(const QMimeData *data, Qt::DropAction action, int row,
                                 const QModelIndex &parent) const;
    // The rows of the last drop's nodes (moved nodes or the copies).
    QModelIndexList lastDropped() const;

    // Resets the model from the core (what a change from elsewhere does).
    void resetFromCore();

Q_SIGNALS:
    // The model changed the grammar itself (the document marks itself
    // modified; grammar notices may have been held back).
    void grammarEdited();

private:
    friend class OwnEdit;
    class OwnEdit;
    static RC grammarChanged(HGRAMMAR hGrammar, GRAMMAR_CHANGE_DATA *pData, void *pUserData);
    void onGrammarChanged(const GRAMMAR_CHANGE_DATA &change);
    void listenTo(HGRAMMAR hGrammar);
    void watchStructure(StructureNode *node) const;
    void structureDidChange(vx::grammar::Prop prop);
    int rowOfStructure(StructureNode *node) const;
    QIcon iconFor(const QString &name) const;
    bool dragContains(GrammarNode *dragged, const QModelIndex &target) const;
    bool moveNode(GrammarNode *node, const QModelIndex &destParent, int destRow);
    bool copyNode(GrammarNode *node, const QModelIndex &destParent, int destRow);

    GrammarArray *m_array;
    HGRAMMAR m_listening = nullptr;
    int m_ownEdits = 0;
    // Where a structure was last found among its siblings; checked against
    // the core before it is used.
    mutable QHash<HSTRUCTURE, int> m_rowHint;
    mutable QHash<QString, QIcon> m_icons;
    mutable QPointer<QMimeData> m_dragData;
    mutable QList<QPointer<GrammarNode>> m_dragNodes;
    mutable bool m_dragHasElements = false;
    QList<QPointer<GrammarNode>> m_dropped;
};

} // namespace vx::grammar
