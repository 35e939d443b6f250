#include "results/resultsoutlineaccessible.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <utility>

#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"

namespace vx::results {

namespace {

QAccessibleInterface *outlineFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<ResultsOutlineView *>(object))
        return new ResultsOutlineAccessible(view);
    return nullptr;
}

// One row of the outline, as long as its result is in the outline.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(ResultsOutlineView *view, const QModelIndex &index) : m_view(view), m_index(index) {}

    bool isValid() const override { return m_view && m_index.isValid(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const QModelIndex row(m_index);
        switch (t) {
        case QAccessible::Name:
            return row.siblingAtColumn(ResultsModel::NameColumn).data().toString();
        case QAccessible::Value:
            return row.siblingAtColumn(ResultsModel::ValueColumn).data().toString();
        case QAccessible::Description: {
            // The accessibility bus carries no text value for a row: the
            // value column comes through in the description, after the
            // position.
            QStringList parts{row.siblingAtColumn(ResultsModel::PositionColumn).data().toString()};
            const QString value = row.siblingAtColumn(ResultsModel::ValueColumn).data().toString();
            if (!value.isEmpty())
                parts << value;
            const QString about = row.data(Qt::ToolTipRole).toString();
            if (!about.isEmpty())
                parts << about;
            return parts.join(QStringLiteral(", "));
        }
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QModelIndex row(m_index);
        QRect area = m_view->visualRect(row);
        if (!area.isValid())
            return {};
        area.setLeft(0);
        area.setRight(m_view->viewport()->width() - 1);
        return QRect(m_view->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QModelIndex row(m_index);
        s.selectable = true;
        s.focusable = true;
        s.selected = m_view->selectionModel() != nullptr && m_view->selectionModel()->isSelected(row);
        s.focused = m_view->hasFocus() && m_view->currentIndex().siblingAtColumn(0) == row;
        s.active = s.focused;
        if (row.model()->hasChildren(row)) {
            s.expandable = true;
            s.expanded = m_view->isExpanded(row);
            s.collapsed = !s.expanded;
        }
        s.offscreen = !m_view->viewport()->rect().intersects(m_view->visualRect(row));
        return s;
    }

private:
    QPointer<ResultsOutlineView> m_view;
    QPersistentModelIndex m_index;
};

} // namespace

ResultsOutlineAccessible::ResultsOutlineAccessible(ResultsOutlineView *view) : QAccessibleWidget(view, QAccessible::Tree)
{
}

ResultsOutlineAccessible::~ResultsOutlineAccessible()
{
    forgetRows();
}

void ResultsOutlineAccessible::install()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(outlineFactory);
        installed = true;
    }
}

ResultsOutlineView *ResultsOutlineAccessible::view() const
{
    return static_cast<ResultsOutlineView *>(widget());
}

void ResultsOutlineAccessible::forgetRows()
{
    const QHash<QModelIndex, QAccessible::Id> rows = std::exchange(m_rows, {});
    for (QAccessible::Id id : rows)
        QAccessible::deleteAccessibleInterface(id);
}

int ResultsOutlineAccessible::childCount() const
{
    const ResultsOutlineView *v = view();
    const int onScreen = v->viewport()->height() / v->rowHeight() + 1;
    return std::max(0, std::min(onScreen, v->shownRowCount() - v->topRow()));
}

QAccessibleInterface *ResultsOutlineAccessible::rowInterface(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const QModelIndex row = index.siblingAtColumn(0);
    const auto known = m_rows.constFind(row);
    if (known != m_rows.constEnd()) {
        // A row of an earlier run may have had the same index.
        QAccessibleInterface *iface = QAccessible::accessibleInterface(*known);
        if (iface != nullptr && iface->isValid())
            return iface;
        QAccessible::deleteAccessibleInterface(*known);
        m_rows.erase(known);
    }
    auto *iface = new RowAccessible(view(), row);
    m_rows.insert(row, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

QAccessibleInterface *ResultsOutlineAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    const ResultsOutlineView *v = view();
    return rowInterface(v->indexAt(QPoint(0, index * v->rowHeight() + v->rowHeight() / 2)));
}

int ResultsOutlineAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (child == nullptr || child->role() != QAccessible::TreeItem)
        return -1;
    for (int i = 0; i < childCount(); ++i)
        if (this->child(i) == child)
            return i;
    return -1;
}

QAccessibleInterface *ResultsOutlineAccessible::focusChild() const
{
    const QModelIndex current = view()->currentIndex();
    return current.isValid() && view()->visualRect(current).isValid() ? rowInterface(current) : nullptr;
}

QAccessibleInterface *ResultsOutlineAccessible::childAt(int x, int y) const
{
    const ResultsOutlineView *v = view();
    return rowInterface(v->indexAt(v->viewport()->mapFromGlobal(QPoint(x, y))));
}

} // namespace vx::results
