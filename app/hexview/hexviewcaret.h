#pragma once
// The hex view's caret.  The selections tell the view where the caret went
// through the CaretObserver this controller is; it keeps the view's
// structure path, status notice and screen readers in step with the caret
// and blinks it while the view is in insert mode with no byte selected.
// The caret a paint draws is a value (CaretState) read from the controller,
// so painting makes no objects and changes nothing.
#include <QRectF>
#include <QTimer>

#include "selection/caretobserver.h"

namespace vx {

class HexView;
class Selection;

// Where the caret stands and whether it shows at this moment.
struct CaretState {
    qint64 position = 0;
    bool textColumn = false; // in the text column, else in the hex column
    bool shown = false;
    bool operator==(const CaretState &) const = default;
};

class HexViewCaret : public CaretObserver {
public:
    static constexpr int kBlinkMs = 600;

    explicit HexViewCaret(HexView &view);
    ~HexViewCaret() override;
    HexViewCaret(const HexViewCaret &) = delete;
    HexViewCaret &operator=(const HexViewCaret &) = delete;

    CaretState state() const;
    // The rectangle the caret fills in viewport coordinates; empty while it
    // is hidden or there is nothing to place it by.
    QRectF rect() const;
    bool shown() const { return m_shown; }
    bool blinking() const { return m_timer.isActive(); }

    // Blinking starts over (shown first) in insert mode without selected
    // bytes; otherwise the caret goes.  The view calls it on every change
    // of mode, column, selection or focus that may start the blink.
    void update();
    // Stops the blink and hides the caret (focus or the window lost).
    void remove();

    // ---- CaretObserver
    void updateForPosition(qint64 position) override;
    void caretPosChanged(qint64 position) override;
    void ensurePosVisible(qint64 position) override;
    bool selectionByteValid(qint64 position) override;
    void updateContentOfSelection(Selection *selection) override;
    void hideCaret() override { remove(); }
    void showCaret() override { update(); }

private:
    void setShown(bool shown);

    HexView &m_view;
    QTimer m_timer;
    bool m_shown = false;
    qint64 m_reportedPosition = -1; // the last position told to the view's observer
};

} // namespace vx
