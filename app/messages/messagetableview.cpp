#include "messages/messagetableview.h"

#include "messages/messagedialogcontroller.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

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
    horizontalHeader()->setStretchLastSection(true);
    connect(this, &QAbstractItemView::doubleClicked, controller, [controller] { controller->gotoPosition(); });
}

QMenu *MessageTableView::menuForEvent(QWidget *parent)
{
    auto *menu = new QMenu(tr("Messages table view context menu"), parent);
    menu->setObjectName(QStringLiteral("messagesContextMenu"));
    QAction *hex = menu->addAction(tr("Display file pos Hex"), this, &MessageTableView::displayHex);
    hex->setObjectName(QStringLiteral("displayHex"));
    QAction *dec = menu->addAction(tr("Display file pos Decimal"), this, &MessageTableView::displayDecimal);
    dec->setObjectName(QStringLiteral("displayDecimal"));
    hex->setCheckable(true);
    dec->setCheckable(true);
    hex->setChecked(m_controller->filePosFormat() == 0);
    dec->setChecked(m_controller->filePosFormat() == 1);
    return menu;
}

void MessageTableView::displayHex()
{
    m_controller->setFilePosFormat(0);
}

void MessageTableView::displayDecimal()
{
    m_controller->setFilePosFormat(1);
}

void MessageTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = menuForEvent(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MessageTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        m_controller->copy();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_controller->gotoPosition();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace vx
