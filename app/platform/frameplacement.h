#pragma once
// Where top-level windows go under a window manager, which draws a frame
// round each of them.  A window is placed by its frame (the user sees the
// frame), yet Qt reads a position asked for before a window is first shown
// otherwise than one asked for afterwards, and after the manager moved a
// window it may take the frame's corner for the window's own.  Putting the
// window's own rectangle at an explicit place, with the frame's room
// worked out here, lands it at the same place however often it is shown.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace vx::FramePlacement {

// The room the window manager's frame takes round the shown top-level
// `window`; none without a manager or before it framed the window.
QMargins margins(const QWidget *window);

// The top-left corner of a frame of size `frame` centred on `centre`,
// moved into `available` (when valid) as far as it fits: a frame larger
// than `available` keeps its top-left corner on it.
QPoint centredTopLeft(const QPoint &centre, const QSize &frame, const QRect &available);

// The top-left corner of a new tool panel's frame of size `panel` next to
// its window's frame `window`: beside it (right, left, below, above, in
// that order, lined up with its top or left edge) where `available` has
// room for the whole panel; else the place inside `available` where the
// panel covers the least of the window.  Without a valid `available`: to
// the right.
QPoint besideTopLeft(const QRect &window, const QSize &panel, const QRect &available);

// Puts the top-level `panel`, not shown yet, beside `window` as
// besideTopLeft says, on the screen of `window`.
void placeBeside(QWidget *panel, const QWidget *window);

// A new top-level window's size: `wanted`, within most of the `available`
// screen (when valid), so that its frame and the desktop's panels fit.
QSize firstWindowSize(const QSize &wanted, const QSize &available);

// Puts the top-level `window`, at its current size, where its frame's
// top-left corner comes to `frameTopLeft` with the frame `margins` round
// it.  Done before the window is shown, or while it is.
void placeFrame(QWidget *window, const QPoint &frameTopLeft, const QMargins &margins);

} // namespace vx::FramePlacement
