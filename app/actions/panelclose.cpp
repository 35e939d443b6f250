#include "actions/panelclose.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>
#include <QWindow>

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

namespace {

// Follows which window of the program has the keyboard and keeps the last
// one that is not `window` nor one of its own (its menus, its colour
// panel): the window the user came from.
class CameFrom : public QObject {
public:
    explicit CameFrom(QWidget *window) : QObject(window), m_window(window)
    {
        // Made when the user opens the window: the keyboard is still where
        // he comes from.
        take(QApplication::activeWindow());
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
            if (focus == nullptr)
                return;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->windowHandle() == focus) {
                    take(top);
                    return;
                }
        });
    }

    QWidget *window() const { return m_cameFrom; }

private:
    void take(QWidget *top)
    {
        if (top == nullptr || !top->isVisible() || top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip)
            return;
        for (QWidget *w = top; w != nullptr; w = w->parentWidget())
            if (w == m_window)
                return;
        m_cameFrom = top;
    }

    QWidget *m_window;
    QPointer<QWidget> m_cameFrom;
};

} // namespace

void closeWindowBy(QAction *close, QWidget *window, std::function<void()> closeWindow)
{
    auto *cameFrom = new CameFrom(window);
    close->setEnabled(true);
    QObject::connect(close, &QAction::triggered, window, [window, cameFrom, closeWindow] {
        if (closeWindow)
            closeWindow();
        else
            window->close();
        QWidget *back = cameFrom->window();
        if (back != nullptr && back->isVisible() && !back->isMinimized()) {
            back->raise();
            back->activateWindow();
        }
    });
}

} // namespace vx
