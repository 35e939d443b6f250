/*
 * Works out the program's folders afresh on each call from the environment, the home folder and
 * the executable's place; nothing is cached. Grammars and scripts hang off the data folder, while
 * the socket folder and trace file prefer the runtime folder and fall back to the cache folder.
 * The path getters create nothing, so a caller about to write runs ensureDir() first.
 */
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {
const QString kApp = QStringLiteral("VantorixIt");

// An XDG variable counts only when it holds an absolute path.
QString xdg(const char *var, const QString &fallbackBelowHome)
{
    const QString v = qEnvironmentVariable(var);
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    // A relative value such as "cache" lands here just like an unset one.
    return QDir::homePath() + QLatin1Char('/') + fallbackBelowHome;
}
} // namespace

QString Paths::configDir() { return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QLatin1Char('/') + kApp; }
QString Paths::dataDir() { return xdg("XDG_DATA_HOME", QStringLiteral(".local/share")) + QLatin1Char('/') + kApp; }
QString Paths::grammarsDir() { return dataDir() + QStringLiteral("/Grammars"); }
QString Paths::scriptsDir() { return dataDir() + QStringLiteral("/Scripts"); }
QString Paths::cacheDir() { return xdg("XDG_CACHE_HOME", QStringLiteral(".cache")) + QLatin1Char('/') + kApp; }

QString Paths::runtimeDir()
{
    const QString v = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (v.isEmpty() || !QDir::isAbsolutePath(v))
        return {};
    // Any group or other permission bit disqualifies the folder: 0750 & 077 leaves 050, 0700
    // leaves 0.
    struct stat st;
    // The runtime folder must be the user's own and private, else it is
    // treated as absent.
    if (::stat(QFile::encodeName(v).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return QDir::cleanPath(v);
}

QString Paths::socketDir()
{
    const QString r = runtimeDir();
    // The suffix joins only the runtime branch, as cacheDir() already ends in it.
    return r.isEmpty() ? cacheDir() : r + QLatin1Char('/') + kApp;
}

QString Paths::tracePath()
{
    const QString r = runtimeDir();
    return (r.isEmpty() ? cacheDir() : r) + QStringLiteral("/VantorixIt.trc");
}

QString Paths::resourceDir()
{
    const QString bin = QCoreApplication::applicationDirPath();
    // For example, /usr/bin gives /usr/share/VantorixIt.
    const QString share = QDir::cleanPath(bin + QStringLiteral("/../share/VantorixIt"));
    if (QFileInfo(share).isDir())
        return share;
#ifdef VX_BUILD_SHARE_DIR
    return QStringLiteral(VX_BUILD_SHARE_DIR);
#else
    return share;
#endif
}

QString Paths::helpDir() { return resourceDir() + QStringLiteral("/help"); }

bool Paths::ensureDir(const QString &path, int mode)
{
    QFileInfo fi(path);
    if (fi.isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    // Asked through a new QFileInfo, since `fi` may have cached that the folder was missing.
    return QFileInfo(path).isDir();
}

} // namespace vx
