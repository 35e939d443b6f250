#include "platform/safesave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytearray.h"
#include "gio.h"
#include "ownership.h"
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

// "What failed: the system's reason" ("No space left on device"), or what
// failed alone when the system gave no reason.
QString withReason(const char *what, int err)
{
    const QString text = QCoreApplication::translate("VantorixIt", what);
    return err != 0 ? QCoreApplication::translate("VantorixIt", "%1: %2").arg(text, errnoText(err)) : text;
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

// Why the user may not write the existing target (an errno value), or 0.
// Renaming a new file over it would replace it all the same, so a save
// asks first.  Root may write any file, but one without a single write bit
// was made read-only on purpose and counts as such.
int writeRefusal(const QByteArray &path, const struct stat &st)
{
    if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0)
        return errno == ENOENT ? 0 : errno;
    if (::geteuid() == 0 && (st.st_mode & 0222) == 0)
        return EACCES;
    return 0;
}

// A save's temporary file is named ".<file>.vx<pid>-<16 hex digits>.tmp"
// after the file it replaces and the process writing it, which holds an
// exclusive flock on it while it writes.
constexpr char kTemporaryMark[] = ".vx";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr int kRandomDigits = 16;

QString temporaryName(const QString &fileName, quint64 random)
{
    return QStringLiteral(".%1%2%3-%4%5")
        .arg(fileName, QLatin1String(kTemporaryMark))
        .arg(qint64(::getpid()))
        .arg(random, kRandomDigits, 16, QLatin1Char('0'))
        .arg(QLatin1String(kTemporarySuffix));
}

// The writing process of a name made by temporaryName(), or 0 for any
// other name.
pid_t temporaryWriter(const char *name)
{
    const size_t length = std::strlen(name);
    const size_t suffix = sizeof(kTemporarySuffix) - 1;
    if (name[0] != '.' || length < suffix + kRandomDigits + 1 ||
        std::strcmp(name + length - suffix, kTemporarySuffix) != 0)
        return 0;
    const size_t dash = length - suffix - kRandomDigits - 1;
    if (name[dash] != '-')
        return 0;
    for (size_t i = dash + 1; i < dash + 1 + kRandomDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return 0;
    size_t digits = dash;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    const size_t mark = sizeof(kTemporaryMark) - 1;
    if (digits == dash || dash - digits > 9 || digits < mark + 1 ||
        std::strncmp(name + digits - mark, kTemporaryMark, mark) != 0)
        return 0;
    return static_cast<pid_t>(std::strtol(name + digits, nullptr, 10));
}

// Removes the temporary files that saves into `folder` left behind when
// their process was killed: ours by name and owner, their process gone and
// no one holding their lock.  A file whose writer may still live stays.
void removeAbandonedTemporaries(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const pid_t writer = temporaryWriter(entry->d_name);
        if (writer <= 0 || writer == ::getpid())
            continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH)
            continue; // the process (or another of that number) is there
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

void setSaveFaultHookForTesting(SaveFaultHook hook)
{
    faultHook() = std::move(hook);
}

namespace {

// The file a save of `path` (absolute, the system's bytes) replaces: the
// chain of links followed by hand, as bytes: canonicalFilePath() gives
// nothing for a link whose target does not exist yet, and that target is
// still where the user's bytes belong; and a name that is not valid UTF-8
// (a link made for it, systempaths.h) must not pass through a QString.
// Empty for a loop of links.
QByteArray resolveNativeTarget(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray next(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.constData(), next.data(), size_t(next.size()));
        if (n <= 0 || n >= next.size())
            return path;
        next.truncate(n);
        if (!next.startsWith('/'))
            next = path.left(path.lastIndexOf('/') + 1) + next;
        path = next;
    }
    return QByteArray();
}

QByteArray absoluteNative(const QString &targetPath)
{
    return QFile::encodeName(QFileInfo(targetPath).absoluteFilePath());
}

} // namespace

QString resolveSaveTarget(const QString &targetPath)
{
    const QByteArray native = resolveNativeTarget(absoluteNative(targetPath));
    return native.isEmpty() ? QString() : QDir::cleanPath(QFile::decodeName(native));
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
    const QByteArray nativeTarget =
        injected(SaveStep::ResolveTarget) ? QByteArray() : resolveNativeTarget(absoluteNative(targetPath));
    if (nativeTarget.isEmpty()) {
        out.problem = QCoreApplication::translate("VantorixIt", "The link to the file could not be followed");
        return out;
    }
    out.writtenPath = QDir::cleanPath(QFile::decodeName(nativeTarget));
    struct stat targetStat {};
    const bool targetExists = ::stat(nativeTarget.constData(), &targetStat) == 0;
    if (targetExists && !S_ISREG(targetStat.st_mode)) {
        out.problem = QCoreApplication::translate("VantorixIt", "The destination is not a regular file");
        return out;
    }
    if (targetExists) {
        if (const int refusal = writeRefusal(nativeTarget, targetStat)) {
            out.readOnly = true;
            out.problem = QCoreApplication::translate("VantorixIt", "The file may not be written: %1").arg(errnoText(refusal));
            return out;
        }
    }

    // 1. A new file beside the target, so the rename stays in one file system.
    const qsizetype slash = nativeTarget.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? nativeTarget.left(slash) : QByteArray("/");
    const QByteArray fileName = nativeTarget.mid(slash + 1);
    removeAbandonedTemporaries(folder);
    TemporaryFile temp;
    if (!injected(SaveStep::CreateTemporary)) {
        for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
            const QByteArray name =
                QFile::encodeName(temporaryName(QFile::decodeName(fileName), QRandomGenerator::global()->generate64()));
            const QByteArray candidate = folder + '/' + name;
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
    // Held while the file is written: a later save that finds the file
    // with its process gone knows no one writes it any more.
    ::flock(temp.fd, LOCK_EX | LOCK_NB);

    // 2. The bytes, through a stream over the same new file.
    Ref<HGIO> gio;
    RC rc = GioCreateFile(gio.out());
    HGIO hGio = gio.get();
    if (rc == RC_SUCCESS) {
        const QByteArray procPath = QByteArray("/proc/self/fd/") + QByteArray::number(temp.fd);
        rc = GioOpenFile(hGio, GIO_WRITE | GIO_TRUNCATE, procPath.constData());
        if (rc != RC_SUCCESS)
            rc = GioOpenFile(hGio, GIO_WRITE | GIO_TRUNCATE, temp.path.constData());
    }
    // The system's reason of a failed write (a full disk) is kept from the
    // call that failed.
    int writeErr = 0;
    if (rc == RC_SUCCESS) {
        errno = 0;
        rc = injected(SaveStep::Write) ? RC_FILE_WRITE : write(hGio);
        writeErr = errno;
    }
    if (rc == RC_SUCCESS) {
        errno = 0;
        rc = injected(SaveStep::Flush) ? RC_FILE_WRITE : GioFlush(hGio);
        writeErr = errno;
    }
    if (rc != RC_SUCCESS) {
        gio.reset();
        if (stopped())
            return out;
        TRACE_RC(rc);
        out.rc = rc;
        // Only a failed write or flush of the file itself has a system
        // reason; another code (bytes that could not be read) has none.
        if (rc != RC_FILE_WRITE && rc != RC_FILE_FLUSH)
            writeErr = 0;
        out.problem = withReason(QT_TRANSLATE_NOOP("VantorixIt", "The bytes could not be written"), writeErr);
        return out;
    }
    if (stopped())
        return out;
    // 3. On disk before the name changes, or a crash could leave an empty file.
    errno = 0;
    if (injected(SaveStep::Sync) || ::fsync(temp.fd) != 0) {
        out.problem = withReason(QT_TRANSLATE_NOOP("VantorixIt", "The file could not be flushed to disk"), errno);
        return out;
    }
    errno = 0;
    rc = injected(SaveStep::Close) ? RC_FILE_CLOSE : GioClose(hGio);
    const int closeErr = errno;
    gio.reset();
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        out.rc = rc;
        out.problem = withReason(QT_TRANSLATE_NOOP("VantorixIt", "The file could not be closed"), closeErr);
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
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    out.ok = true;
    return out;
}

} // namespace vx
