#include "platform/safesave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytearray.h"
#include "gio.h"
#include "rc.h"
#include "trace.h"

namespace vx {

namespace {

SaveFaultHook &faultHook()
{
    static SaveFaultHook hook;
    return hook;
}

bool injected(SaveStep step)
{
    return faultHook() && faultHook()(step);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Removes the temporary file unless the save went through.
struct TemporaryFile {
    QByteArray path;
    int fd = -1;
    bool keep = false;
    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!keep && !path.isEmpty())
            ::unlink(path.constData());
    }
};

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

void setSaveFaultHookForTesting(SaveFaultHook hook)
{
    faultHook() = std::move(hook);
}

QString resolveSaveTarget(const QString &targetPath)
{
    QString path = QFileInfo(targetPath).absoluteFilePath();
    // Follow the chain by hand: canonicalFilePath() gives nothing for a link
    // whose target does not exist yet, and that target is still where the
    // user's bytes belong.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        const QString next = info.symLinkTarget();
        if (next.isEmpty())
            return path;
        path = next;
    }
    return QString(); // a loop of links
}

SaveOutcome saveByteArrayAtomically(HBYTEARRAY hArray, const QString &targetPath)
{
    if (hArray == nullptr) {
        SaveOutcome out;
        out.rc = TRACE_RC(RC_INVALID_PARAMETER);
        out.problem = QCoreApplication::translate("VantorixIt", "Nothing to save");
        return out;
    }
    return saveAtomically(targetPath, [hArray](HGIO hGio) { return ByteArrayWriteToFile(hArray, hGio); });
}

SaveOutcome saveAtomically(const QString &targetPath, const std::function<RC(HGIO)> &write,
                           const std::atomic_bool *stop)
{
    SaveOutcome out;
    auto stopped = [&] {
        if (stop == nullptr || !stop->load())
            return false;
        out.stopped = true;
        out.problem = QCoreApplication::translate("VantorixIt", "The save was stopped");
        return true;
    };
    const QString target = injected(SaveStep::ResolveTarget) ? QString() : resolveSaveTarget(targetPath);
    if (target.isEmpty()) {
        out.problem = QCoreApplication::translate("VantorixIt", "The link to the file could not be followed");
        return out;
    }
    out.writtenPath = target;
    const QByteArray nativeTarget = QFile::encodeName(target);
    struct stat targetStat {};
    const bool targetExists = ::stat(nativeTarget.constData(), &targetStat) == 0;
    if (targetExists && !S_ISREG(targetStat.st_mode)) {
        out.problem = QCoreApplication::translate("VantorixIt", "The destination is not a regular file");
        return out;
    }

    // 1. A new file beside the target, so the rename stays in one file system.
    const QFileInfo targetInfo(target);
    TemporaryFile temp;
    if (!injected(SaveStep::CreateTemporary)) {
        for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
            const QString name = QStringLiteral(".%1.%2.tmp")
                                     .arg(targetInfo.fileName())
                                     .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
            const QByteArray candidate = QFile::encodeName(targetInfo.dir().filePath(name));
            temp.fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (temp.fd >= 0)
                temp.path = candidate;
            else if (errno != EEXIST)
                break;
        }
    } else {
        errno = EACCES;
    }
    if (temp.fd < 0) {
        out.problem = QCoreApplication::translate("VantorixIt", "No temporary file could be made beside the file: %1").arg(errnoText(errno));
        return out;
    }

    // 2. The bytes, through a stream over the same new file.
    HGIO hGio = nullptr;
    RC rc = GioCreateFile(&hGio);
    if (rc == RC_SUCCESS) {
        const QByteArray procPath = QByteArray("/proc/self/fd/") + QByteArray::number(temp.fd);
        rc = GioOpenFile(hGio, GIO_WRITE | GIO_TRUNCATE, procPath.constData());
        if (rc != RC_SUCCESS)
            rc = GioOpenFile(hGio, GIO_WRITE | GIO_TRUNCATE, temp.path.constData());
    }
    if (rc == RC_SUCCESS)
        rc = injected(SaveStep::Write) ? RC_FILE_WRITE : write(hGio);
    if (rc == RC_SUCCESS)
        rc = injected(SaveStep::Flush) ? RC_FILE_WRITE : GioFlush(hGio);
    if (rc != RC_SUCCESS) {
        GioDestroy(hGio);
        if (stopped())
            return out;
        TRACE_RC(rc);
        out.rc = rc;
        out.problem = QCoreApplication::translate("VantorixIt", "The bytes could not be written");
        return out;
    }
    if (stopped()) {
        GioDestroy(hGio);
        return out;
    }
    // 3. On disk before the name changes, or a crash could leave an empty file.
    if (injected(SaveStep::Sync) || ::fsync(temp.fd) != 0) {
        out.problem = QCoreApplication::translate("VantorixIt", "The file could not be flushed to disk");
        GioDestroy(hGio);
        return out;
    }
    rc = injected(SaveStep::Close) ? RC_FILE_CLOSE : GioClose(hGio);
    GioDestroy(hGio);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        out.rc = rc;
        out.problem = QCoreApplication::translate("VantorixIt", "The file could not be closed");
        return out;
    }

    // 4. The target's permission bits; owner and group where we may.
    const mode_t mode = targetExists ? (targetStat.st_mode & 07777) : (0666 & ~currentUmask());
    if (injected(SaveStep::Permissions) || ::fchmod(temp.fd, mode) != 0) {
        out.problem = QCoreApplication::translate("VantorixIt", "The permissions could not be kept: %1").arg(errnoText(errno));
        return out;
    }
    if (targetExists && (targetStat.st_uid != ::geteuid() || targetStat.st_gid != ::getegid())) {
        if (::fchown(temp.fd, targetStat.st_uid, targetStat.st_gid) != 0) {
            // Ownership can only be kept by a privileged user; a group we
            // belong to is still worth keeping.
            if (::fchown(temp.fd, static_cast<uid_t>(-1), targetStat.st_gid) != 0) {
                // Neither: the file becomes ours, with the same mode bits.
            }
        }
    }

    // 5. The new file takes the target's name in one step (the last moment
    // a stop still leaves the target as it was).
    if (stopped())
        return out;
    if (injected(SaveStep::Rename) || ::rename(temp.path.constData(), nativeTarget.constData()) != 0) {
        out.problem = QCoreApplication::translate("VantorixIt", "The file could not be replaced: %1").arg(errnoText(errno));
        return out;
    }
    temp.keep = true;
    const QByteArray dir = QFile::encodeName(targetInfo.absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    out.ok = true;
    return out;
}

} // namespace vx
