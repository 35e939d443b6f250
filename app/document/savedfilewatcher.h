// Watches a document's file for changes made by other programs.  Nothing is
// shown when a change happens: the document asks (once, however many changes
// came in) when its window is next activated.
//
// The folder is watched as well as the file: a program that saves by writing
// a new file and renaming it over the old one replaces the inode, and the
// file watch then has to be set up again on the new file.  A change is only
// reported when the file's identity (device, inode, size, modification time)
// differs from the one recorded when the document last read or wrote it.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <sys/stat.h>

namespace vx::document {

class SavedFileWatcher : public QObject {
    Q_OBJECT

public:
    explicit SavedFileWatcher(const QString &path, QObject *parent = nullptr);
    ~SavedFileWatcher() override;

    void stopWatching();
    bool fileChanged() const { return m_fileChanged; }
    void clearFileChanged() { m_fileChanged = false; }
    bool displayingSheet() const { return m_displayingSheet; }
    void setDisplayingSheet(bool showing) { m_displayingSheet = showing; }
    const QString &path() const { return m_path; }

    // Records the file as it is now as the document's own version.
    void rememberCurrentFile();
    // Looks at the file now, without waiting for a notice of the file
    // system (which does not come for every change, say on a network file
    // system): a change since the recorded version is reported as one
    // that came in.
    void check();
    // The file is there and is still the version last read or written
    // (no change noted, the same identity now).
    bool fileIsAsKnown() const;

Q_SIGNALS:
    void fileHasChanged();

private:
    void ensureWatched();

    QString m_path;
    QFileSystemWatcher *m_watcher = nullptr;
    struct stat m_known {};
    bool m_knownExists = false;
    bool m_fileChanged = false;
    bool m_displayingSheet = false;
};

} // namespace vx::document
