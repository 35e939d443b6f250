#pragma once
#include <QTableView>

namespace vx {

class MessageDialogController;

// The message table: a context menu for the position format, Copy, and a
// double click that goes to the message's position.
class MessageTableView : public QTableView {
    Q_OBJECT
public:
    explicit MessageTableView(MessageDialogController *controller, QWidget *parent = nullptr);
    QMenu *menuForEvent(QWidget *parent);
    void displayHex();
    void displayDecimal();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    MessageDialogController *m_controller;
};

} // namespace vx
