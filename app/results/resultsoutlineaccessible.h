#pragma once
// The results outline's accessible interface: a tree whose children are
// the rows on screen, each named by its result (name, value, position and
// the grammar's description), with its selected, current and expanded
// states; the current row is the focus child.
#include <QAccessibleWidget>
#include <QHash>
#include <QModelIndex>

namespace vx::results {

class ResultsOutlineView;

class ResultsOutlineAccessible : public QAccessibleWidget {
public:
    explicit ResultsOutlineAccessible(ResultsOutlineView *view);
    ~ResultsOutlineAccessible() override;
    // Installs the factory that gives every results outline this interface (once).
    static void install();

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *focusChild() const override;
    QAccessibleInterface *childAt(int x, int y) const override;

    // The interface of a shown row (column 0 index); nullptr when the row
    // is not shown.
    QAccessibleInterface *rowInterface(const QModelIndex &index) const;
    // The row interfaces made so far go (the results were replaced).
    void forgetRows();

private:
    ResultsOutlineView *view() const;
    mutable QHash<QModelIndex, QAccessible::Id> m_rows; // by column 0 index
};

} // namespace vx::results
