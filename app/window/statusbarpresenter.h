// The caret offset and the selection length of a hex view in a status bar:
// two permanent labels, written again whenever the view tells that the
// caret or the selections may have changed.
#pragma once

#include <QObject>
#include <QPointer>

class QLabel;
class QStatusBar;

namespace vx {
class HexView;
}

namespace vx::window {

class StatusBarPresenter : public QObject {
    Q_OBJECT
public:
    // Adds the labels to `bar` (as permanent widgets, at its right end).
    StatusBarPresenter(HexView &view, QStatusBar &bar, QObject *parent = nullptr);

    QLabel *caretOffsetLabel() const { return m_caretLabel; }
    QLabel *selectionLengthLabel() const { return m_selectionLabel; }

private:
    void refresh();

    QPointer<HexView> m_view;
    QPointer<QLabel> m_caretLabel;
    QPointer<QLabel> m_selectionLabel;
};

} // namespace vx::window
