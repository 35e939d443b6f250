#pragma once
#include <QTableView>

namespace vx {

class MessageDialogController;

// The message table: a context menu for the position format, Copy, and a
// double click that goes to the message's position.  Its columns fit the
// rows on screen (growing only, so they stay put while the list scrolls),
// the message taking at least the room the others leave: a long message
// scrolls instead of being cut.  A column the user sized keeps its width.
class MessageTableView : public QTableView {
    Q_OBJECT
public:
    explicit MessageTableView(MessageDialogController *controller, QWidget *parent = nullptr);
    QMenu *menuForEvent(QWidget *parent);
    void displayHex();
    void displayDecimal();

    // The width that shows the fitted columns whole, frame and vertical
    // scroll bar included.
    int fittedWidth() const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void reset() override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void fitColumns();
    int widestOnScreen(int column) const;

    MessageDialogController *m_controller;
    bool m_fitting = false;
    unsigned m_userSized = 0;  // a bit per column the user resized
    int m_messageWidth = 0;    // the widest message on screen when last fitted
};

} // namespace vx
