#include "platform/frameplacement.h"

#include <QScreen>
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

namespace {
qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}
} // namespace

QPoint besideTopLeft(const QRect &window, const QSize &panel, const QRect &available)
{
    const QPoint right(window.right() + 1, window.top());
    if (!available.isValid())
        return right;
    // Moved into the screen along the window's edge it stands at.
    const auto within = [&](QPoint p) {
        p.setX(qMax(available.left(), qMin(p.x(), available.right() + 1 - panel.width())));
        p.setY(qMax(available.top(), qMin(p.y(), available.bottom() + 1 - panel.height())));
        return p;
    };
    const QPoint beside[] = {right, QPoint(window.left() - panel.width(), window.top()),
                             QPoint(window.left(), window.bottom() + 1),
                             QPoint(window.left(), window.top() - panel.height())};
    for (int i = 0; i < 4; ++i) {
        // Right and left may slide up or down, below and above sideways,
        // as long as they stay clear of the window.
        const QPoint p = i < 2 ? QPoint(beside[i].x(), within(beside[i]).y()) : QPoint(within(beside[i]).x(), beside[i].y());
        const QRect r(p, panel);
        if (available.contains(r) && overlap(r, window) == 0)
            return p;
    }
    // No room beside it: the screen's corner or edge where the panel hides
    // the least of the window.
    const int left = available.left();
    const int top = available.top();
    const int farLeft = available.right() + 1 - panel.width();
    const int farTop = available.bottom() + 1 - panel.height();
    const QPoint candidates[] = {within(QPoint(farLeft, window.top())), within(QPoint(left, window.top())),
                                 within(QPoint(window.left(), farTop)), within(QPoint(window.left(), top)),
                                 within(QPoint(farLeft, farTop)),       within(QPoint(left, farTop)),
                                 within(QPoint(farLeft, top)),          within(QPoint(left, top))};
    QPoint best = candidates[0];
    qint64 least = overlap(QRect(best, panel), window);
    for (const QPoint &c : candidates) {
        const qint64 covered = overlap(QRect(c, panel), window);
        if (covered < least) {
            least = covered;
            best = c;
        }
    }
    return best;
}

void placeBeside(QWidget *panel, const QWidget *window)
{
    if (panel == nullptr || window == nullptr)
        return;
    if (!panel->testAttribute(Qt::WA_Resized))
        panel->adjustSize();
    // A panel not shown yet gets the frame its window has.
    const QMargins frame = margins(window);
    const QScreen *screen = window->screen();
    placeFrame(panel,
               besideTopLeft(window->frameGeometry(), panel->size().grownBy(frame),
                             screen != nullptr ? screen->availableGeometry() : QRect()),
               frame);
}

QSize firstWindowSize(const QSize &wanted, const QSize &available)
{
    return available.isValid() ? wanted.boundedTo(available * 0.92) : wanted;
}

} // namespace vx::FramePlacement
