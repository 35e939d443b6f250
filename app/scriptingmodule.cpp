// The scripting library as the program's module, loaded when the first
// script needs it and kept until the process ends (an interpreter cannot be
// unloaded).  The module takes the core's functions from the program, which
// exports the ones it uses.
#include "lifecycle/scriptinglibrary.h"

#include "platform/systemlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace vx {

namespace {

QString modulePath()
{
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" VX_SCRIPTING_MODULE_FROM_BIN));
#ifdef VX_SCRIPTING_MODULE_BUILD_PATH
    if (!QFileInfo::exists(installed))
        return QStringLiteral(VX_SCRIPTING_MODULE_BUILD_PATH);
#endif
    return installed;
}

ScriptingEntryPoints load()
{
    const QString path = modulePath();
    // Global: Python's extension modules take the interpreter's functions
    // from the process.
    void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char *error = ::dlerror();
        SystemLog::write(QStringLiteral("Scripts cannot run: the scripting module '%1' did not load (%2)")
                             .arg(path, QString::fromLocal8Bit(error != nullptr ? error : "")));
        return {};
    }
    ScriptingEntryPoints entry;
    entry.init = reinterpret_cast<decltype(entry.init)>(::dlsym(handle, "ScriptEngineInit"));
    entry.terminate = reinterpret_cast<decltype(entry.terminate)>(::dlsym(handle, "ScriptEngineTerminate"));
    if (entry.init == nullptr || entry.terminate == nullptr) {
        SystemLog::write(QStringLiteral("Scripts cannot run: the scripting module '%1' lacks its set-up").arg(path));
        return {};
    }
    return entry;
}

} // namespace

ScriptingEntryPoints scriptingEntryPoints()
{
    static const ScriptingEntryPoints entry = load();
    return entry;
}

} // namespace vx
