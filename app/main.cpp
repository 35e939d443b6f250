#include "lifecycle/openrequests.h"
#include "lifecycle/singleinstance.h"
#include "lifecycle/vantorixitapplication.h"
#include "preferences/preferencescommands.h"

#include "platform/firstwindowprobe.h"
#include "mapping/mappingsession.h"
#include "platform/serialtaskqueue.h"
#include "platform/systempaths.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kRunsGraceAtQuitMs = 3000;
}

int main(int argc, char **argv)
{
    vx::VantorixItApplication app(argc, argv);
    vx::FirstWindowProbe::installIfAsked();

    // One instance per user: a later start hands its paths and URLs over,
    // as the system's bytes (a file name need not be valid UTF-8; Qt's
    // arguments() would have lost such bytes).
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    QByteArray workingFolder = QFile::encodeName(QDir::currentPath());
    if (char *cwd = ::getcwd(nullptr, 0)) {
        workingFolder = QByteArray(cwd);
        std::free(cwd);
    }
    const QList<QByteArray> native = vx::SingleInstance::absoluteNativeItems(arguments, workingFolder);
    QStringList items;
    for (const QByteArray &item : native) {
        items.append(vx::pathFromSystemBytes(item));
    }
    vx::SingleInstance instance;
    switch (instance.startNative(native)) {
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
    // last window closed).  A run already reported as still running will
    // not return: nothing is gained by waiting for it.
    const int grace = vx::mapping::MappingSession::runsStillRunning() > 0 ? 0 : kRunsGraceAtQuitMs;
    if (!vx::SerialTaskQueue::waitForTasksAtExit(grace)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
