#pragma once
// A scroll area that draws the keyboard focus frame around itself while a
// widget inside it has the focus in the active window (the hex view has no
// frame of its own).
#include <QPointer>
#include <QScrollArea>

namespace vx {

class FocusFrameScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit FocusFrameScrollArea(QWidget *parent = nullptr);
    ~FocusFrameScrollArea() override;
    bool shouldDrawFocusRing() const { return m_shouldDrawFocusRing; }

protected:
    // Paint events of the scroll area itself (its frame); those of the
    // viewport go to paintEvent() and stay the content's.
    bool event(QEvent *event) override;

private:
    void focusMoved(QWidget *now);

    bool m_shouldDrawFocusRing = false;
    QPointer<QWidget> m_lastResp;
    // The application's focus notices; they go before the widget's own
    // destructor deletes the children, whose focus moves then.
    QMetaObject::Connection m_focusChanges;
};

} // namespace vx
