/*
 * Shows the selections model in a table that cannot be edited, and offers hex, decimal and octal
 * in a context menu. Columns count from 1 here, with 0 for none, while the model and Qt count from
 * 0, so calls between them shift by one. A choice passes through setFormat(), which updates the
 * model and stores the setting; the constructor reads the stored formats back.
 */
#include "selection/selectionstableview.h"

#include "platform/settings.h"
#include "selection/selectionstablemodel.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

namespace vx {

namespace {
// Indexed by the model's column number, so the order has to stay that of
// SelectionsTableModel::Column.
const char *const kSettingKeys[] = {"SelectionStartColumn", "SelectionEndColumn", "SelectionLengthColumn"};
}

SelectionsTableView::SelectionsTableView(SelectionController *controller, QWidget *parent)
    : QTableView(parent), m_model(new SelectionsTableModel(controller, this))
{
    setObjectName(QStringLiteral("selectionsTableView"));
    setAccessibleName(tr("Selections"));
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setStretchLastSection(true);
    readFormatsFromSettings();
}

void SelectionsTableView::readFormatsFromSettings()
{
    // A stored value outside 0..2 leaves the column as it is.
    for (int c = 0; c < 3; ++c) {
        const int f = Settings::shared().intInRange(QString::fromLatin1(kSettingKeys[c]), 0, 2, -1);
        if (f >= 0)
            m_model->setFormat(c, f);
    }
}

int SelectionsTableView::formatOfColumn(int column) const
{
    return column >= 1 && column <= 3 ? m_model->format(column - 1) : 0;
}

void SelectionsTableView::setFormat(int format, int column)
{
    if (column < 1 || column > 3)
        return;
    m_model->setFormat(column - 1, format);
    Settings::shared().setValue(QString::fromLatin1(kSettingKeys[column - 1]), format);
}

bool SelectionsTableView::allColumnsHaveFormat(int format) const
{
    return formatOfColumn(1) == format && formatOfColumn(2) == format && formatOfColumn(3) == format;
}

void SelectionsTableView::changeColumnFormat(int format)
{
    // Each column is stored under its own key, so a later choice for one column leaves the other
    // two as they were set here.
    for (int c = 1; c <= 3; ++c)
        setFormat(format, c);
}

QMenu *SelectionsTableView::menuForColumn(int column, QWidget *parent)
{
    // The format actions read this member when triggered, not when built, so they act on the
    // column of the latest call.
    m_selectedColumn = column >= 1 && column <= 3 ? column : 0;
    auto *menu = new QMenu(tr("Selections table view context menu"), parent);
    menu->setObjectName(QStringLiteral("selectionsContextMenu"));
    // The empty menu tells contextMenuEvent() that there is nothing to show.
    if (m_selectedColumn == 0)
        return menu;
    const QString titles[] = {tr("&Hex"), tr("&Decimal"), tr("&Octal")};
    const char *const names[] = {"showColumnHex", "showColumnDecimal", "showColumnOctal"};
    // The loop index is both the position in the arrays and the format value, so titles and names
    // must keep the order hex, decimal, octal.
    for (int f = 0; f < 3; ++f) {
        QAction *a = menu->addAction(titles[f]);
        a->setObjectName(QString::fromLatin1(names[f]));
        a->setCheckable(true);
        a->setChecked(formatOfColumn(m_selectedColumn) == f);
        connect(a, &QAction::triggered, this, [this, f] { setFormat(f, m_selectedColumn); });
    }
    menu->addSeparator();
    QMenu *all = menu->addMenu(tr("&All columns"));
    all->setObjectName(QStringLiteral("allColumnsMenu"));
    all->setTitle(tr("&All columns"));
    all->menuAction()->setObjectName(QStringLiteral("showColumns"));
    all->setProperty("menuTitle", tr("All columns context menu"));
    const char *const allNames[] = {"showColumnsHex", "showColumnsDecimal", "showColumnsOctal"};
    for (int f = 0; f < 3; ++f) {
        QAction *a = all->addAction(titles[f]);
        a->setObjectName(QString::fromLatin1(allNames[f]));
        a->setCheckable(true);
        // Checked only when the three columns agree: formats 0, 0 and 1 leave all three entries
        // unchecked.
        a->setChecked(allColumnsHaveFormat(f));
        connect(a, &QAction::triggered, this, [this, f] { changeColumnFormat(f); });
    }
    return menu;
}

void SelectionsTableView::contextMenuEvent(QContextMenuEvent *event)
{
    // columnAt() gives -1 beside the columns, which becomes 0; a click in the first column gives
    // 0, which becomes 1.
    const int logical = columnAt(event->pos().x());
    QMenu *menu = menuForColumn(logical >= 0 ? logical + 1 : 0, this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (menu->isEmpty()) {
        // A menu that is not shown does not close either, and would stay with the view as its
        // parent.
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

} // namespace vx
