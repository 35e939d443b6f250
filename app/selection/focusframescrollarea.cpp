/*
 * Decides from the application's focus changes and the window's activation whether the ring is
 * due, and asks for a repaint only when that answer changes. The ring is painted after the base
 * class has handled the area's own paint event, so it lies on top.
 */
#include "selection/focusframescrollarea.h"

#include <QApplication>
#include <QPainter>

namespace vx {

FocusFrameScrollArea::FocusFrameScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("focusRingScrollView"));
    setAccessibleName(tr("Scroll view"));
    // Room for the frame around the content; drawn only with the focus.
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(2, 2, 2, 2);
    m_focusChanges =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusMoved(now); });
}

FocusFrameScrollArea::~FocusFrameScrollArea()
{
    disconnect(m_focusChanges);
}

void FocusFrameScrollArea::focusMoved(QWidget *now)
{
    // Focus on the area itself does not count, only on a widget inside it.
    const bool inside = now && now != this && isAncestorOf(now) && window()->isActiveWindow();
    if (now == m_lastResp && inside == m_shouldDrawFocusRing)
        return;
    m_lastResp = now;
    if (inside != m_shouldDrawFocusRing) {
        m_shouldDrawFocusRing = inside;
        update();
    }
}

bool FocusFrameScrollArea::event(QEvent *event)
{
    // The ring goes with the window's activation as well as with the focus.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        focusMoved(QApplication::focusWidget());
    const bool handled = QScrollArea::event(event);
    if (event->type() == QEvent::Paint && m_shouldDrawFocusRing) {
        QPainter painter(this);
        QPen pen(palette().color(QPalette::Highlight));
        pen.setWidth(2);
        painter.setPen(pen);
        // Inset by 1 because the pen is centred on the line: in an area 100 wide the sides run at
        // 1 and 99 and cover 0 to 2 and 98 to 100, just the margin kept free around the viewport.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
    return handled;
}

} // namespace vx
