#pragma once
// Scripts that arrive by download.  A grammar holds Lua and Python scripts
// that run with the full standard libraries when it maps a file, so one
// that was installed through a download runs them only after the user
// allowed that very content once.  The settings remember which installed
// files came by download with scripts (with the hash of what arrived) and
// which contents the user allowed; grammars the user wrote or opened from
// disk are never listed.
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

namespace vx::scriptpermissions {

// The hash the permissions are kept by (SHA-256, hex).
QByteArray contentHash(QIODevice &content);
// Whether a grammar file's text holds a script of any kind (script, custom
// or results scripts, element scripts); the device is read from its start.
bool grammarHoldsScripts(QIODevice &grammar);

// The file at `path` was installed by a download and holds scripts.
void rememberDownload(const QString &path, const QByteArray &hash);
// The file at `path` was replaced by one without scripts.
void forgetDownload(const QString &path);
// The hash of what arrived for the file at `path` when it came by download
// with scripts, else empty.
QByteArray downloadedWithScripts(const QString &path);

bool allowed(const QByteArray &hash);
void allow(const QByteArray &hash);

// What the settings said when it was taken (on the window's thread), for a
// mapping run that decides on its own thread which grammars may run their
// scripts: the files that came by download with scripts whose content the
// user has not allowed.
class Snapshot {
public:
    static Snapshot take();
    // The hash of what arrived for the file at `path` (as a grammar
    // reference or the grammar list names it, so also through another name
    // of the same file) when its scripts may not run, else empty.  Any
    // thread; it reads the disk to compare names.
    QByteArray refusedHash(const QString &path) const;

private:
    struct Entry {
        QString path;
        QByteArray hash;
    };
    QList<Entry> m_refused;
};

} // namespace vx::scriptpermissions
