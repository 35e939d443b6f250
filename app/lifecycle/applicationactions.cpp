/*
 * Keeps one process-wide table from command name to handler, which the menu actions look up when
 * they are triggered; an empty handler removes its entry.
 */
#include "lifecycle/applicationactions.h"

namespace vx {

ApplicationActions &ApplicationActions::shared()
{
    static ApplicationActions instance;
    return instance;
}

void ApplicationActions::setHandler(const QString &name, Handler handler)
{
    if (handler)
        m_handlers.insert(name, std::move(handler));
    else
        m_handlers.remove(name);
    // Sent after every call, even when the name removed had no handler.
    Q_EMIT handlersChanged();
}

bool ApplicationActions::hasHandler(const QString &name) const
{
    return m_handlers.contains(name);
}

bool ApplicationActions::trigger(const QString &name, QWidget *window)
{
    auto it = m_handlers.find(name);
    if (it == m_handlers.end())
        return false;
    Handler h = it.value(); // the handler may replace itself
    h(window);
    return true;
}

} // namespace vx
