#include "lifecycle/openrequests.h"
#include "lifecycle/singleinstance.h"
#include "lifecycle/vantorixitapplication.h"
#include "preferences/preferencescommands.h"

#include "platform/firstwindowprobe.h"
#include "platform/serialtaskqueue.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kRunsGraceAtQuitMs = 3000;
}

int main(int argc, char **argv)
{
    vx::VantorixItApplication app(argc, argv);
    vx::FirstWindowProbe::installIfAsked();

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
    QObject::connect(&instance, &vx::SingleInstance::itemsReceived, &app.openRequests(), &vx::OpenRequests::open);
    app.setLaunchItems(items);

    const int code = app.run();
    // Closing a window cancels its mapping run without waiting for it; a
    // script inside one long call returns late.  The program's end gives
    // such runs a bounded grace, then leaves without tearing down the script
    // languages and libraries under them (settings were written when the
    // last window closed).
    if (!vx::SerialTaskQueue::waitForTasksAtExit(kRunsGraceAtQuitMs)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
