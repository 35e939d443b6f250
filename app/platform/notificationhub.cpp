#include "platform/notificationhub.h"

namespace vx {

NotificationHub &NotificationHub::shared()
{
    static NotificationHub hub;
    return hub;
}

void NotificationHub::post(const QString &name, QObject *sender, const QVariant &object)
{
    Q_EMIT posted(Notice{name, sender, object});
}

QMetaObject::Connection NotificationHub::observe(const QString &name, const QObject *sender, const QObject *receiver,
                                                 std::function<void(const Notice &)> handler)
{
    // The sender is kept as a guarded pointer: a notice from a new object
    // that happens to reuse a destroyed sender's address must not match.
    QPointer<const QObject> wanted(sender);
    const bool anySender = sender == nullptr;
    return connect(this, &NotificationHub::posted, receiver,
                   [name, wanted, anySender, handler = std::move(handler)](const Notice &n) {
                       if (n.name != name)
                           return;
                       if (!anySender && (wanted.isNull() || n.sender.data() != wanted.data()))
                           return;
                       handler(n);
                   });
}

} // namespace vx
