// The rows an outline shows over a tree model, without an item per row: a
// row is found from the expanded rows alone.  The tree of a long mapping run
// holds millions of results, most of them in a few long lists; an item per
// shown row would cost the program about half of what the core holds for
// the results themselves.
//
// What is kept: every expanded row (its index) and, per parent, its expanded
// children by row, plus, after a change, the number of rows shown under
// each expanded row.  An expanded row under a collapsed one stays expanded
// and shows again when its ancestors do.  The model's tree may change only
// by a reset (or the rows of the outline are dropped with clear()).
#pragma once

#include <QHash>
#include <QModelIndex>
#include <QSet>

#include <map>

class QAbstractItemModel;

namespace vx::results {

class OutlineRows {
public:
    void setModel(const QAbstractItemModel *model);

    // Forgets every expanded row (before a model reset, or its rows go).
    void clear();

    bool isExpanded(const QModelIndex &index) const;
    // False when nothing changed (a row without children, or already so).
    bool setExpanded(const QModelIndex &index, bool expanded);
    // The row and every row under it.
    void expandRecursively(const QModelIndex &index, int depth = -1);
    int expandedCount() const { return int(m_expanded.size()); }

    // The rows shown: the top rows and, under each expanded row whose
    // ancestors are all expanded, its children.
    int count() const;
    // The index (column 0) shown at a row; invalid outside 0 .. count()-1.
    QModelIndex indexAt(int row) const;
    // The row an index is shown at; -1 when an ancestor is collapsed.
    int rowOf(const QModelIndex &index) const;
    // The index shown after / before this one; invalid at the ends.
    QModelIndex next(const QModelIndex &index) const;
    QModelIndex previous(const QModelIndex &index) const;
    // The root (an invalid index) and every expanded row whose children are
    // shown: the parents of all rows shown.
    QList<QModelIndex> shownParents() const;
    // Levels above the row (0 for a top row).
    static int depth(const QModelIndex &index);

private:
    QModelIndex lastShownUnder(QModelIndex index) const;
    void update() const;
    int countBelow(const QModelIndex &index) const;

    // Rows are known by their column 0 index, the root by the invalid one.
    const QAbstractItemModel *m_model = nullptr;
    QSet<QModelIndex> m_expanded;
    // Per parent, its expanded children by row.
    QHash<QModelIndex, std::map<int, QModelIndex>> m_expandedChildren;
    // Rows shown under each expanded row whose ancestors show it, and the
    // rows shown in all; worked out again after a change.
    mutable QHash<QModelIndex, int> m_below;
    mutable int m_count = 0;
    mutable bool m_dirty = true;
};

} // namespace vx::results
