#pragma once
// The mouse in the hex view: which column and byte a point hits, a click
// that places the caret (Shift: extends the selection), a drag that selects
// from the pressed byte to the one under the pointer, and the scrolling
// that goes on while the pointer is held above or below the view.
//
// Hit testing is pure arithmetic on the layout and the view's 64-bit
// scroll position, so a drag across a multi-gigabyte file stays exact.
#include <QPointF>
#include <QTimer>
#include <QtGlobal>

class QMouseEvent;

namespace vx {

class HexView;
struct HexViewLayout;

// The columns of a line, left to right.
enum class HexColumn { Offset, Hex, Text };

class HexViewMouse {
public:
    // How often a drag held outside the view scrolls it.
    static constexpr int kAutoscrollMs = 50;

    explicit HexViewMouse(HexView &view);
    HexViewMouse(const HexViewMouse &) = delete;
    HexViewMouse &operator=(const HexViewMouse &) = delete;

    // ---- hit testing (viewport x and y; `scrollY` is the document y at the
    // viewport's top)
    static HexColumn columnAt(const HexViewLayout &layout, double x);
    static qint64 byteAt(const HexViewLayout &layout, const QPointF &point, qint64 scrollY, bool insertMode,
                         quint64 length);
    // The point moved up or down onto the document's first or last line
    // when it lies above or below the document.
    static QPointF clampedToDocument(const HexViewLayout &layout, const QPointF &point, qint64 scrollY,
                                     quint64 length);

    // ---- the view's mouse events; true when handled
    bool press(const QMouseEvent *event);
    bool doubleClick(const QMouseEvent *event);
    bool move(const QMouseEvent *event);
    bool release(const QMouseEvent *event);
    // The byte a context menu opens on (the offset column keeps the last one).
    void contextMenuAt(const QPointF &point);

    // A drag is in progress: keys and key equivalents wait for its end.
    bool dragging() const { return m_dragging; }
    bool autoscrolling() const { return m_autoscroll.isActive(); }
    qint64 byteUnderMouse() const { return m_byteUnderMouse; }

private:
    void downAt(const QPointF &point, bool shift, bool single);
    // Extends the drag's selection to the byte under `point`, clamped to
    // the document.
    void dragTo(const QPointF &point);
    void autoscrollStep();

    HexView &m_view;
    qint64 m_byteUnderMouse = 0;
    QPointF m_lastPoint;
    bool m_dragging = false;
    QTimer m_autoscroll;
};

} // namespace vx
