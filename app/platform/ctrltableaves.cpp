/*
 * Turns Ctrl+Tab in a text field into an ordinary Tab press for the field's parent, so that Qt
 * moves the focus. An event filter on the field sees each key press first and passes on whatever
 * it does not handle.
 */
#include "platform/ctrltableaves.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

namespace vx {

namespace {

class CtrlTabLeaves : public QObject {
public:
    explicit CtrlTabLeaves(QPlainTextEdit *field) : QObject(field), m_field(field) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_field || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift+Tab usually arrives as Key_Backtab, so both key codes count.
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        QWidget *parent = m_field->parentWidget();
        if (!tab || !(key->modifiers() & Qt::ControlModifier) || parent == nullptr)
            return QObject::eventFilter(watched, event);
        // Tab or Shift+Tab as the field's parent takes it: Qt's own move
        // along the window's focus chain, from the field.
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        QKeyEvent plain(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
        // The new event carries no Ctrl. It may live on the stack because sendEvent delivers it
        // before returning.
        QCoreApplication::sendEvent(parent, &plain);
        // Keeps the original key press from reaching the field too.
        return true;
    }

private:
    QPlainTextEdit *m_field;
};

} // namespace

void letCtrlTabLeave(QPlainTextEdit *field)
{
    if (field != nullptr)
        field->installEventFilter(new CtrlTabLeaves(field));
}

} // namespace vx
