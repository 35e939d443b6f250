#include "platform/frameplacement.h"

#include <QWidget>

namespace vx::FramePlacement {

QMargins margins(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    // A frame Qt has not learnt yet reads as the window itself, or as
    // nothing at all.
    if (!window->isVisible() || !frame.contains(inner))
        return {};
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

QPoint centredTopLeft(const QPoint &centre, const QSize &frame, const QRect &available)
{
    QPoint topLeft(centre.x() - frame.width() / 2, centre.y() - frame.height() / 2);
    if (!available.isValid())
        return topLeft;
    topLeft.setX(qMax(available.left(), qMin(topLeft.x(), available.right() + 1 - frame.width())));
    topLeft.setY(qMax(available.top(), qMin(topLeft.y(), available.bottom() + 1 - frame.height())));
    return topLeft;
}

void placeFrame(QWidget *window, const QPoint &frameTopLeft, const QMargins &margins)
{
    // The window's own rectangle: Qt hands it to the manager as it stands,
    // while a frame position passes through Qt's idea of the frame, which
    // it forgets while the window is hidden.
    // Its size stays the window's own choice: one never resized still
    // fits itself to its contents when shown.
    const bool resized = window->testAttribute(Qt::WA_Resized);
    window->setGeometry(QRect(frameTopLeft + QPoint(margins.left(), margins.top()), window->size()));
    window->setAttribute(Qt::WA_Resized, resized);
}

QSize firstWindowSize(const QSize &wanted, const QSize &available)
{
    return available.isValid() ? wanted.boundedTo(available * 0.92) : wanted;
}

} // namespace vx::FramePlacement
