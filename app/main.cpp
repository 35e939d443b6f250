#include "lifecycle/openrequests.h"
#include "lifecycle/singleinstance.h"
#include "lifecycle/vantorixitapplication.h"
#include "preferences/preferencescommands.h"

#include <QDir>
#include <QTimer>

int main(int argc, char **argv)
{
    vx::VantorixItApplication app(argc, argv);

    // One instance per user: a later start hands its paths and URLs over.
    const QStringList items = vx::SingleInstance::absoluteItems(app.arguments().mid(1), QDir::currentPath());
    vx::SingleInstance instance;
    switch (instance.start(items)) {
    case vx::SingleInstance::Role::HandedOver:
        return 0;
    case vx::SingleInstance::Role::NoAnswer:
        return 1; // said on stderr; the running program keeps its socket
    case vx::SingleInstance::Role::Primary:
    case vx::SingleInstance::Role::Alone:
        break;
    }
    vx::registerPreferencesCommands();
    vx::OpenRequests requests;
    QObject::connect(&instance, &vx::SingleInstance::itemsReceived, &requests, &vx::OpenRequests::open);
    if (!items.isEmpty())
        QTimer::singleShot(0, &requests, [&requests, items] { requests.open(items); });

    return app.run();
}
