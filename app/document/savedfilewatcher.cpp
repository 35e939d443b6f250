/*
 * Compares a fresh stat of the path with a recorded one whenever the folder watch or the file
 * watch fires, and raises a flag and a signal when they differ. Both watches lead to check(),
 * which first renews the file watch if it was lost. The state it reports becomes the recorded one,
 * so one change is signalled once, while the flag stays up until it is cleared.
 */
#include "savedfilewatcher.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace vx::document {

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

SavedFileWatcher::SavedFileWatcher(const QString &path, QObject *parent)
    : QObject(parent), m_path(QFileInfo(path).absoluteFilePath()), m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &SavedFileWatcher::check);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SavedFileWatcher::check);
    rememberCurrentFile();
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_watcher->addPath(folder) || !m_watcher->addPath(m_path))
        std::fprintf(stderr, "Error starting watching of file '%s'\n", QFile::encodeName(m_path).constData());
}

SavedFileWatcher::~SavedFileWatcher()
{
    stopWatching();
}

void SavedFileWatcher::stopWatching()
{
    if (m_watcher == nullptr)
        return;
    m_watcher->disconnect(this);
    delete m_watcher;
    m_watcher = nullptr;
}

void SavedFileWatcher::rememberCurrentFile()
{
    m_knownExists = ::stat(QFile::encodeName(m_path).constData(), &m_known) == 0;
}

void SavedFileWatcher::ensureWatched()
{
    if (m_watcher != nullptr && !m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
}

bool SavedFileWatcher::fileIsAsKnown() const
{
    struct stat now {};
    // The flag has to be tested too: check() has by then recorded the changed file, so the
    // identities alone would match.
    return !m_fileChanged && m_knownExists && ::stat(QFile::encodeName(m_path).constData(), &now) == 0 &&
           sameFile(now, m_known);
}

void SavedFileWatcher::check()
{
    ensureWatched();
    struct stat now {};
    const bool exists = ::stat(QFile::encodeName(m_path).constData(), &now) == 0;
    // A file missing both times counts as unchanged, and the identities are compared only when
    // both exist.
    if (exists == m_knownExists && (!exists || sameFile(now, m_known)))
        return;
    m_known = now;
    m_knownExists = exists;
    m_fileChanged = true;
    Q_EMIT fileHasChanged();
}

} // namespace vx::document
