/*
 * Fills two labels in the given status bar from the view's selection controller, once at
 * construction and again on each caretStatusChanged, holding view and labels by guarded pointers
 * so that a late refresh finds null instead of a dead object.
 */
#include "window/statusbarpresenter.h"

#include <QLabel>
#include <QStatusBar>

#include "hexview/hexview.h"
#include "selection/selectioncontroller.h"

namespace vx::window {

StatusBarPresenter::StatusBarPresenter(HexView &view, QStatusBar &bar, QObject *parent)
    : QObject(parent), m_view(&view)
{
    m_caretLabel = new QLabel(&bar);
    m_caretLabel->setObjectName(QStringLiteral("caretOffsetLabel"));
    // No accessible name: it would hide the label's text from readers.
    m_caretLabel->setAccessibleDescription(tr("offset"));
    m_selectionLabel = new QLabel(&bar);
    m_selectionLabel->setObjectName(QStringLiteral("selectionLengthLabel"));
    m_selectionLabel->setAccessibleDescription(tr("selection"));
    bar.addPermanentWidget(m_caretLabel);
    bar.addPermanentWidget(m_selectionLabel);
    connect(&view, &HexView::caretStatusChanged, this, &StatusBarPresenter::refresh);
    refresh();
}

void StatusBarPresenter::refresh()
{
    // The view reads as null once destroyed; without a view or controller the labels keep their
    // last text.
    const SelectionController *selections = m_view ? m_view->selectionController() : nullptr;
    if (!m_caretLabel || !m_selectionLabel || !selections)
        return;
    const qint64 caret = selections->cursorPos();
    // Only the digits are uppercased, so the prefix stays small: caret 255 reads 0xFF (255).
    m_caretLabel->setText(tr("Offset: 0x%1 (%2)").arg(QString::number(caret, 16).toUpper()).arg(caret));
    const qint64 total = selections->totalLength();
    m_selectionLabel->setText(total == 1  ? tr("Selection: 1 byte")
                              : total > 0 ? tr("Selection: %1 bytes").arg(total)
                                          : tr("Selection: -"));
}

} // namespace vx::window
