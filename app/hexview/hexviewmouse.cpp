/*
 * Turns mouse events into byte offsets and passes them to the selection controller. A press or
 * double click starts a drag in downAt; move events and timer steps both extend it through dragTo,
 * and release ends it. m_dragging gates all three, so a move or release without a handled press
 * before it is refused. m_lastPoint lets a timer step go on from the last pointer position when no
 * new event arrives.
 */
#include "hexview/hexviewmouse.h"

#include <QMouseEvent>

#include <cmath>

#include "hexview/hexview.h"
#include "hexview/hexviewlayout.h"
#include "selection/selectioncontroller.h"

namespace vx {

HexViewMouse::HexViewMouse(HexView &view) : m_view(view)
{
    m_autoscroll.setInterval(kAutoscrollMs);
    // The timer is also the context object, so the connection ends with it and the captured `this`
    // is not used after the member is gone.
    QObject::connect(&m_autoscroll, &QTimer::timeout, &m_autoscroll, [this] { autoscrollStep(); });
}

// ---- Hit testing ---------------------------------------------------------------------------

HexColumn HexViewMouse::columnAt(const HexViewLayout &layout, double x)
{
    if (x < layout.offsetColumnEnd())
        return HexColumn::Offset;
    return layout.xIsText(x) ? HexColumn::Text : HexColumn::Hex;
}

qint64 HexViewMouse::byteAt(const HexViewLayout &layout, const QPointF &point, qint64 scrollY, bool insertMode,
                               quint64 length)
{
    if (!layout.hasMetrics())
        return 0;
    // Rounding down matters above the viewport: y = -0.5 becomes -1, the pixel row above, where a
    // bare cast would give 0.
    return layout.byteAt(point.x(), scrollY + qint64(std::floor(point.y())), insertMode, length);
}

QPointF HexViewMouse::clampedToDocument(const HexViewLayout &layout, const QPointF &point, qint64 scrollY,
                                           quint64 length)
{
    // The outer qMax keeps the bounds in order for a height of 0. With scrollY 100, height 500 and
    // y 450, document y 550 is cut to 499 and the result is 399.
    const qint64 last = qMax<qint64>(0, layout.documentHeight(length) - 1);
    const qint64 y = qBound<qint64>(0, scrollY + qint64(std::floor(point.y())), last);
    return QPointF(point.x(), double(y - scrollY));
}

// ---- Events --------------------------------------------------------------------------------

bool HexViewMouse::press(const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    downAt(event->position(), event->modifiers() & Qt::ShiftModifier, true);
    return true;
}

bool HexViewMouse::doubleClick(const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    downAt(event->position(), event->modifiers() & Qt::ShiftModifier, false);
    return true;
}

void HexViewMouse::downAt(const QPointF &point, bool shift, bool single)
{
    m_view.setEditingText(columnAt(m_view.layout(), point.x()) == HexColumn::Text);
    m_view.editor()->resetIntermediateTextEditingModes(true);
    m_byteUnderMouse = m_view.byteOffsetFromPosInView(point);
    m_view.setFocus(Qt::MouseFocusReason);
    if (SelectionController *controller = m_view.selectionController())
        controller->mouseDownAtPosition(m_byteUnderMouse, shift);
    m_dragging = true;
    // This mode is the one difference between a press (1) and a double click (0).
    m_view.editor()->setSelectMode(single ? 1 : 0);
    m_view.viewport()->update();
    m_lastPoint = point;
}

bool HexViewMouse::move(const QMouseEvent *event)
{
    // A move event reports no button of its own, so the held buttons are tested.
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return false;
    const QPointF point = event->position();
    m_lastPoint = point;
    m_view.setEditingText(columnAt(m_view.layout(), point.x()) == HexColumn::Text);
    dragTo(point);
    // Outside the viewport the view keeps scrolling towards the pointer.
    const bool outside = point.y() < 0 || point.y() >= m_view.viewport()->height();
    // Starting a running timer again would restart its interval, and moves arriving faster than
    // that would hold off every step.
    if (outside && !m_autoscroll.isActive())
        m_autoscroll.start();
    else if (!outside)
        m_autoscroll.stop();
    return true;
}

void HexViewMouse::dragTo(const QPointF &point)
{
    const QPointF inside = clampedToDocument(m_view.layout(), point, m_view.scrollPosition(), m_view.length());
    m_byteUnderMouse = m_view.byteOffsetFromPosInView(inside);
    if (SelectionController *controller = m_view.selectionController())
        controller->mouseDraggedToPosition(m_byteUnderMouse);
    m_view.viewport()->update();
}

void HexViewMouse::autoscrollStep()
{
    if (!m_dragging) {
        m_autoscroll.stop();
        return;
    }
    // A line a step, or as far as the pointer is outside.
    const double y = m_lastPoint.y();
    const int height = m_view.viewport()->height();
    const qint64 lineHeight = m_view.layout().lineHeight;
    // With a line height of 16, y = -5 scrolls by -16 and y = -40 by -40; 0 means the pointer is
    // inside again.
    qint64 delta = 0;
    if (y < 0)
        delta = -qMax<qint64>(lineHeight, qint64(-y));
    else if (y >= height)
        delta = qMax<qint64>(lineHeight, qint64(y - height));
    if (delta == 0) {
        m_autoscroll.stop();
        return;
    }
    m_view.setScrollPosition(m_view.scrollPosition() + delta);
    // The pointer has not moved, but after the scroll the same point lies over other bytes.
    dragTo(m_lastPoint);
}

bool HexViewMouse::release(const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return false;
    m_autoscroll.stop();
    m_byteUnderMouse = m_view.byteOffsetFromPosInView(event->position());
    if (SelectionController *controller = m_view.selectionController())
        controller->mouseUpAtPosition(m_byteUnderMouse);
    // Cleared last, so dragging() still answers true while the controller handles the release.
    m_dragging = false;
    return true;
}

void HexViewMouse::contextMenuAt(const QPointF &point)
{
    if (m_view.layout().hasMetrics() && columnAt(m_view.layout(), point.x()) != HexColumn::Offset)
        m_byteUnderMouse = m_view.byteOffsetFromPosInView(point);
}

} // namespace vx
