#pragma once
// The commands of the menu bar by name.  Each main window gets its own menu
// bar whose actions call the handler registered here under the action's
// name; an action without a handler is shown disabled.  Windows that handle
// a command themselves (a document's Save) connect to their own action.
#include <QHash>
#include <QObject>
#include <functional>

namespace vx {

class ApplicationActions : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(QWidget *window)>;

    static ApplicationActions &shared();
    void setHandler(const QString &name, Handler handler);
    bool hasHandler(const QString &name) const;
    // Runs the handler; false when there is none.
    bool trigger(const QString &name, QWidget *window);

Q_SIGNALS:
    void handlersChanged();

private:
    QHash<QString, Handler> m_handlers;
};

} // namespace vx
