/*
 * Shows the messages in rows of one height and keeps the columns wide enough for what is on
 * screen. Inserted rows, resets, resizes and vertical scrolling all lead to fitColumns(), which
 * measures only the visible rows and leaves alone the columns the user has sized. Copying, going
 * to a position and the position format are passed on to the controller or its list.
 */
#include "messages/messagetableview.h"

#include "messages/messagedialogcontroller.h"
#include "messages/messagelist.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>

namespace vx {

MessageTableView::MessageTableView(MessageDialogController *controller, QWidget *parent)
    : QTableView(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("tableView"));
    setAccessibleName(tr("Messages"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Rows of one height: the view never measures rows it does not draw.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        // Only a resize from outside fitColumns() counts as the user's. Each column has its own
        // bit, so dragging column 2 sets the value 4 and ends automatic fitting for that column.
        if (!m_fitting)
            m_userSized |= 1u << column;
    });
    connect(this, &QAbstractItemView::doubleClicked, controller, [controller] { controller->gotoPosition(); });
}

void MessageTableView::fitColumns()
{
    if (m_fitting || model() == nullptr || model()->columnCount() == 0)
        return;
    // Keeps the resizes below from being recorded as the user's, and stops a nested call when they
    // trigger a resize or scroll event.
    m_fitting = true;
    QHeaderView *columns = horizontalHeader();
    const int last = model()->columnCount() - 1;
    // An empty list starts from its titles' widths.
    const bool empty = model()->rowCount() == 0;
    // A letter's room between the short columns keeps them apart.
    const int gap = fontMetrics().horizontalAdvance(QLatin1Char('x'));
    int before = 0;
    for (int column = 0; column < last; ++column) {
        if (!(m_userSized & (1u << column))) {
            const int fitted = std::max(widestOnScreen(column), columns->sectionSizeHint(column)) + gap;
            // Columns grow but do not shrink while there are rows, so they stay steady during
            // scrolling: at 60 wide, a fit of 80 widens the column and a fit of 50 leaves it. An
            // empty table takes the fitted width either way.
            if (fitted > columns->sectionSize(column) || (empty && fitted != columns->sectionSize(column)))
                columns->resizeSection(column, fitted);
        }
        before += columns->sectionSize(column);
    }
    if (!(m_userSized & (1u << last))) {
        m_messageWidth = std::max({m_messageWidth, widestOnScreen(last), columns->sectionSizeHint(last)});
        // The last column fills what the others leave: with a viewport of 800 and 300 used before
        // it, a message width of 400 becomes 500, while one of 700 stays and the table scrolls
        // sideways.
        const int width = std::max(m_messageWidth, viewport()->width() - before);
        if (width != columns->sectionSize(last))
            columns->resizeSection(last, width);
    }
    m_fitting = false;
}

int MessageTableView::widestOnScreen(int column) const
{
    // The rows of one height on screen only (a table's own hint measures a
    // thousand rows, which a long list would pay at every reload); before
    // the table is shown, the first screenful a window could show.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rows = model()->rowCount();
    // rowAt() gives -1 when no row lies at the top edge, hence the lower bound of 0.
    const int first = isVisible() ? std::max(0, rowAt(0)) : 0;
    // The extra row covers one cut off at the bottom: a height of 300 with rows of 20 measures 16.
    const int shown = isVisible() ? viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()) + 1 : 100;
    int widest = 0;
    for (int row = first; row < std::min(rows, first + shown); ++row) {
        const QModelIndex cell = model()->index(row, column);
        widest = std::max(widest, itemDelegateForIndex(cell)->sizeHint(option, cell).width());
    }
    return widest + (showGrid() ? 1 : 0);
}

int MessageTableView::fittedWidth() const
{
    const QHeaderView *columns = horizontalHeader();
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    const int last = columns->count() - 1;
    // An automatically sized last column counts with the width its messages need, not its current
    // one, which may be stretched to fill the viewport.
    for (int column = 0; column <= last; ++column)
        width += column == last && !(m_userSized & (1u << last)) ? m_messageWidth : columns->sectionSize(column);
    return width;
}

void MessageTableView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    fitColumns();
}

void MessageTableView::reset()
{
    QTableView::reset();
    // Once the list is emptied, the width remembered from its old messages must not hold the last
    // column wide.
    if (model() != nullptr && model()->rowCount() == 0)
        m_messageWidth = 0;
    fitColumns();
}

void MessageTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    fitColumns();
}

void MessageTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (dy != 0)
        fitColumns(); // other rows on screen
}

QMenu *MessageTableView::menuForEvent(QWidget *parent)
{
    auto *menu = new QMenu(tr("Messages table view context menu"), parent);
    menu->setObjectName(QStringLiteral("messagesContextMenu"));
    QAction *hex = menu->addAction(tr("Display file pos &Hex"), this, &MessageTableView::displayHex);
    hex->setObjectName(QStringLiteral("displayHex"));
    QAction *dec = menu->addAction(tr("Display file pos &Decimal"), this, &MessageTableView::displayDecimal);
    dec->setObjectName(QStringLiteral("displayDecimal"));
    hex->setCheckable(true);
    dec->setCheckable(true);
    // The check marks are set when the menu is built, so a new menu is made for each opening.
    hex->setChecked(m_controller->messageList()->filePosFormat() == 0);
    dec->setChecked(m_controller->messageList()->filePosFormat() == 1);
    return menu;
}

void MessageTableView::displayHex()
{
    m_controller->messageList()->setFilePosFormat(0);
}

void MessageTableView::displayDecimal()
{
    m_controller->messageList()->setFilePosFormat(1);
}

void MessageTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = menuForEvent(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MessageTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        m_controller->copy();
        // Returning here keeps QTableView from handling the copy key as well.
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_controller->gotoPosition();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace vx
