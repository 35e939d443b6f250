/*
 * Translates between the rows of a flat list and the indexes of a tree, keeping data for expanded
 * rows alone. setExpanded and clear change m_expanded and m_expandedChildren and set m_dirty; the
 * next count, indexAt, rowOf or shownParents calls update, which recounts from the root into
 * m_below and m_count. next and previous need no counts and walk the model directly. The stored
 * indexes are plain, not persistent, so clear must be called when the model's tree changes.
 */
#include "results/outlinerows.h"

#include <QAbstractItemModel>

#include <vector>

namespace vx::results {

// The model is borrowed, and null is allowed: count is then 0 and the lookups give invalid
// results.
void OutlineRows::setModel(const QAbstractItemModel *model)
{
    m_model = model;
    clear();
}

void OutlineRows::clear()
{
    m_expanded.clear();
    m_expandedChildren.clear();
    m_below.clear();
    m_dirty = true;
}

bool OutlineRows::isExpanded(const QModelIndex &index) const
{
    return index.isValid() && m_expanded.contains(index.siblingAtColumn(0));
}

// Keeps m_expanded and m_expandedChildren in step; both must hold the same rows, as one answers
// isExpanded and the other drives the counting. An index of another model is refused.
bool OutlineRows::setExpanded(const QModelIndex &at, bool expanded)
{
    const QModelIndex index = at.siblingAtColumn(0);
    if (m_model == nullptr || !index.isValid() || index.model() != m_model)
        return false;
    const QModelIndex parent = index.parent();
    if (expanded) {
        if (m_expanded.contains(index) || !m_model->hasChildren(index))
            return false;
        m_expanded.insert(index);
        m_expandedChildren[parent].emplace(index.row(), index);
    } else {
        if (!m_expanded.remove(index))
            return false;
        auto siblings = m_expandedChildren.find(parent);
        if (siblings != m_expandedChildren.end()) {
            siblings->erase(index.row());
            // A parent with no expanded child left loses its entry, so the hash does not fill up
            // with empty maps.
            if (siblings->empty())
                m_expandedChildren.erase(siblings);
        }
    }
    m_dirty = true;
    return true;
}

// A negative depth means no limit; depth 0 expands just the starting rows, depth 1 their children
// as well. An invalid index starts from all top rows.
void OutlineRows::expandRecursively(const QModelIndex &at, int depth)
{
    if (m_model == nullptr)
        return;
    // Depth first with an explicit stack: a tree may be deeper than the
    // thread's stack allows for recursion.
    std::vector<std::pair<QModelIndex, int>> pending;
    if (at.isValid())
        pending.emplace_back(at.siblingAtColumn(0), 0);
    else
        for (int row = m_model->rowCount(); row-- > 0;)
            pending.emplace_back(m_model->index(row, 0), 0);
    while (!pending.empty()) {
        // Copied, not referenced: pop_back destroys the element, and later pushes may move the
        // storage.
        const auto [index, level] = pending.back();
        pending.pop_back();
        const int rows = m_model->rowCount(index);
        if (rows == 0)
            continue;
        setExpanded(index, true);
        if (depth >= 0 && level >= depth)
            continue;
        // Pushed from last to first, so the first child is popped first and rows are expanded in
        // the order they are shown.
        for (int row = rows; row-- > 0;) {
            const QModelIndex child = m_model->index(row, 0, index);
            if (m_model->hasChildren(child))
                pending.emplace_back(child, level + 1);
        }
    }
}

// Counts the rows shown under an index: its own children plus what each expanded child adds. Three
// top rows with row 1 expanded over four children give 3 + 4 = 7. Because the walk starts at the
// root and enters expanded children only, rows under a collapsed ancestor get no entry in m_below.
int OutlineRows::countBelow(const QModelIndex &index) const
{
    int rows = m_model->rowCount(index);
    const auto children = m_expandedChildren.constFind(index);
    if (children != m_expandedChildren.constEnd())
        for (const auto &[row, child] : *children)
            rows += countBelow(child);
    m_below.insert(index, rows);
    return rows;
}

void OutlineRows::update() const
{
    if (!m_dirty)
        return;
    m_dirty = false;
    m_below.clear();
    m_count = m_model != nullptr ? countBelow(QModelIndex()) : 0;
}

int OutlineRows::count() const
{
    update();
    return m_count;
}

// Example with three top rows, row 1 expanded over four children. For row 4, child 1 starts at 1
// and covers up to 5, so the search enters it with 4 - 2 = 2 and returns its child 2. For row 6
// the child is passed, skipped becomes 4, and top row 6 - 4 = 2 is the answer.
QModelIndex OutlineRows::indexAt(int row) const
{
    update();
    if (m_model == nullptr || row < 0 || row >= m_count)
        return {};
    QModelIndex parent;
    // Down from the root: before each expanded child lie its own rows and
    // those of the expanded children before it.
    for (;;) {
        int skipped = 0;
        bool descended = false;
        const auto children = m_expandedChildren.constFind(parent);
        if (children != m_expandedChildren.constEnd()) {
            for (const auto &[childRow, child] : *children) {
                const int below = m_below.value(child);
                const int start = childRow + skipped;
                // The map is ordered by row, so a start beyond the wanted row means that the
                // remaining expanded children lie after it too.
                if (row < start)
                    break;
                if (row == start)
                    return child;
                if (row <= start + below) {
                    parent = child;
                    // Makes the row relative to the first child of the new parent; the extra 1 is
                    // the parent's own row.
                    row -= start + 1;
                    descended = true;
                    break;
                }
                skipped += below;
            }
        }
        if (!descended)
            return m_model->index(row - skipped, 0, parent);
    }
}

// The inverse of indexAt. In the same example, child 2 of top row 1 has base 1 and offset 2,
// giving 1 + 1 + 2 = 4. For a top row the base is -1, so top row 2 gives -1 + 1 + 2 + 4 = 6.
int OutlineRows::rowOf(const QModelIndex &at) const
{
    update();
    if (m_model == nullptr || !at.isValid() || at.model() != m_model)
        return -1;
    const QModelIndex index = at.siblingAtColumn(0);
    const QModelIndex parent = index.parent();
    int base = -1;
    if (parent.isValid()) {
        // Only an expanded row shown itself shows its children.
        if (!m_below.contains(parent))
            return -1;
        base = rowOf(parent);
        if (base < 0)
            return -1;
    }
    int offset = index.row();
    const auto children = m_expandedChildren.constFind(parent);
    if (children != m_expandedChildren.constEnd()) {
        for (const auto &[childRow, child] : *children) {
            // Expanded siblings at or after this row do not push it down; the rows under the index
            // itself come after it.
            if (childRow >= index.row())
                break;
            offset += m_below.value(child);
        }
    }
    return base + 1 + offset;
}

// Goes to the first child if the row is open, else to the next sibling, else to the next sibling
// of the nearest ancestor that has one. It expects a row that is shown and does not check this.
QModelIndex OutlineRows::next(const QModelIndex &at) const
{
    if (m_model == nullptr || !at.isValid())
        return {};
    QModelIndex index = at.siblingAtColumn(0);
    if (isExpanded(index) && m_model->rowCount(index) > 0)
        return m_model->index(0, 0, index);
    while (index.isValid()) {
        const QModelIndex parent = index.parent();
        if (index.row() + 1 < m_model->rowCount(parent))
            return m_model->index(index.row() + 1, 0, parent);
        index = parent;
    }
    return {};
}

// Follows last children down through expanded rows, which gives the row just above the next
// sibling.
QModelIndex OutlineRows::lastShownUnder(QModelIndex index) const
{
    while (isExpanded(index)) {
        const int rows = m_model->rowCount(index);
        // Without this stop, an expanded row that has no rows would turn the result into an
        // invalid index.
        if (rows == 0)
            break;
        index = m_model->index(rows - 1, 0, index);
    }
    return index;
}

// A first child is preceded by its parent; for the first top row that parent is the invalid index,
// which marks the start.
QModelIndex OutlineRows::previous(const QModelIndex &at) const
{
    if (m_model == nullptr || !at.isValid())
        return {};
    const QModelIndex index = at.siblingAtColumn(0);
    if (index.row() == 0)
        return index.parent();
    return lastShownUnder(m_model->index(index.row() - 1, 0, index.parent()));
}

// The keys come from a hash, so their order is unspecified. With a model set, the invalid root
// index is among them.
QList<QModelIndex> OutlineRows::shownParents() const
{
    update();
    return m_below.keys();
}

int OutlineRows::depth(const QModelIndex &index)
{
    int levels = 0;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ++levels;
    return levels;
}

} // namespace vx::results
