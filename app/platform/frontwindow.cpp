#include "platform/frontwindow.h"
#include "platform/prompts.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vx::FrontWindow {

namespace {

// Raises its window once it is first exposed (the manager mapped it) and
// once it is activated; goes with the activation or when the window hides.
class RaiseWhenMapped : public QObject {
public:
    static constexpr const char *kName = "vxRaiseWhenMapped";

    explicit RaiseWhenMapped(QWidget *window) : QObject(window), m_window(window)
    {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
        if (QWindow *handle = window->windowHandle()) {
            m_handle = handle;
            handle->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_window.isNull())
            return false;
        // A question that came up since keeps the front.
        if (DesktopPrompts::questionShownSince(m_asked)) {
            finish();
            return false;
        }
        switch (event->type()) {
        case QEvent::Expose:
            if (watched == m_handle && !m_exposed && m_handle->isExposed()) {
                m_exposed = true;
                m_window->raise();
            }
            break;
        case QEvent::WindowActivate:
            if (watched == m_window.data()) {
                m_window->raise();
                finish();
            }
            break;
        case QEvent::Hide:
            if (watched == m_window.data())
                finish();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void finish()
    {
        m_window->removeEventFilter(this);
        if (m_handle)
            m_handle->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    quint64 m_asked = DesktopPrompts::questionsShown();
    bool m_exposed = false;
};

} // namespace

void show(QWidget *window)
{
    if (window == nullptr)
        return;
    const bool active = window->isVisible() && window->isActiveWindow();
    window->show();
    window->raise();
    if (!active &&
        window->findChild<QObject *>(QLatin1String(RaiseWhenMapped::kName), Qt::FindDirectChildrenOnly) == nullptr)
        new RaiseWhenMapped(window);
    window->activateWindow();
}

void showAsked(QWidget *window, quint64 asked)
{
    if (window == nullptr)
        return;
    if (window->isVisible() || !DesktopPrompts::questionShownSince(asked)) {
        show(window);
        return;
    }
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    // Once the window is on its way to the screen, the questions go over
    // it again (the manager may stack a new window on top all the same).
    QTimer::singleShot(0, window, [asked] { DesktopPrompts::raiseQuestionsShownSince(asked); });
}

} // namespace vx::FrontWindow
