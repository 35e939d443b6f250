#include "actions/panelclose.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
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
        if (QWidget *owner = panel->parentWidget()) {
            owner->window()->raise();
            owner->window()->activateWindow();
        }
    });
    return action;
}

} // namespace vx
