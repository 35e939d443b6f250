/*
 * Closes a panel or window by an action and then says which window gets the keyboard next: the
 * panel's parent window, or the one FrontWindow names.
 */
#include "actions/panelclose.h"
#include "platform/frontwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

namespace vx {

QAction *addClosePanelAction(QWidget *panel)
{
    auto *action = new QAction(QCoreApplication::translate("VantorixIt", "Close Panel"), panel);
    action->setObjectName(QStringLiteral("closePanel"));
    action->setShortcut(QKeySequence(Qt::Key_Escape));
    action->setShortcutContext(Qt::WindowShortcut);
    panel->addAction(action);
    QObject::connect(action, &QAction::triggered, panel, [panel] {
        panel->close();
        // The window manager may give the focus to any window; the user
        // came from this one.
        if (QWidget *owner = panel->parentWidget())
            FrontWindow::activate(owner->window());
    });
    return action;
}

void closeWindowBy(QAction *close, QWidget *window, std::function<void()> closeWindow)
{
    close->setEnabled(true);
    QObject::connect(close, &QAction::triggered, window, [window, closeWindow] {
        // Looked up before the close, while `window` is still there to ask about. The QPointer
        // reads null if closing destroys the other window too.
        QPointer<QWidget> back = FrontWindow::cameFrom(window);
        if (closeWindow)
            closeWindow();
        else
            window->close();
        // Qt counts a minimized window as visible, so it needs a test of its own.
        if (back && back->isVisible() && !back->isMinimized())
            FrontWindow::activate(back);
    });
}

} // namespace vx
