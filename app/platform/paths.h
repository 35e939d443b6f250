#pragma once
// Where the program keeps and finds things, after the XDG base-directory
// rules.  Folders are created (mode 0700 where private) on request only.
#include <QString>

namespace vx {

class Paths {
public:
    static QString configDir();        // $XDG_CONFIG_HOME/VantorixIt
    static QString dataDir();          // $XDG_DATA_HOME/VantorixIt
    static QString grammarsDir();      // dataDir()/Grammars
    static QString scriptsDir();       // dataDir()/Scripts
    static QString cacheDir();         // $XDG_CACHE_HOME/VantorixIt
    static QString runtimeDir();       // $XDG_RUNTIME_DIR, or empty when unset or unusable
    static QString socketDir();        // runtimeDir()/VantorixIt (0700), else cacheDir()
    // The trace file: $XDG_RUNTIME_DIR/VantorixIt.trc, else in cacheDir().
    static QString tracePath();
    // The shared resources: <prefix>/share/VantorixIt next to the
    // executable's bin/ folder (the build tree has the same shape).
    static QString resourceDir();
    static QString helpDir();

    // Creates `path` (and parents) with the given mode on the last level;
    // false when it cannot be made or is not a folder.
    static bool ensureDir(const QString &path, int mode = 0700);
};

} // namespace vx
