#include "platform/safesave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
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

#include <new>
#include <utility>
#include <vector>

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

// ---- Holes of a sparse target ------------------------------------------------------

// The holes of the file a save replaces, in order, and the block size in
// which the new file may leave them out.
struct HoleMap {
    std::vector<std::pair<UINT64, UINT64>> holes; // [start, end)
    UINT64 block = 4096;
};

// More holes than this are not followed: the rest of the file is written
// whole (a file of a billion holes must not cost a billion entries).
constexpr size_t kMostHoles = size_t(1) << 20;

// The holes of the regular file at `path` that `st` describes; none when
// the file takes as many blocks as its length asks (no hole can be there),
// or the file system cannot say.
HoleMap holesOf(const QByteArray &path, const struct stat &st)
{
    HoleMap map;
    const auto size = UINT64(st.st_size);
    if (size == 0 || UINT64(st.st_blocks) * 512 >= size)
        return map;
    if (st.st_blksize >= 512 && st.st_blksize <= (1 << 20) && (st.st_blksize & (st.st_blksize - 1)) == 0)
        map.block = UINT64(st.st_blksize);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return map;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
        UINT64 at = 0;
        while (at < size && map.holes.size() < kMostHoles) {
            const off_t hole = ::lseek(fd, off_t(at), SEEK_HOLE);
            if (hole < 0 || UINT64(hole) >= size)
                break;
            off_t data = ::lseek(fd, hole, SEEK_DATA);
            if (data < 0 && errno != ENXIO)
                break;
            const UINT64 end = data < 0 ? size : std::min(UINT64(data), size);
            if (end <= UINT64(hole))
                break;
            map.holes.emplace_back(UINT64(hole), end);
            at = end;
        }
    }
    ::close(fd);
    return map;
}

int writeAllAt(int fd, const char *p, UINT64 n, UINT64 at)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, size_t(std::min<UINT64>(n, UINT64(1) << 30)), off_t(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : EIO;
        p += w;
        n -= UINT64(w);
        at += UINT64(w);
    }
    return 0;
}

bool allZero(const char *p, size_t n)
{
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// The stream a save writes its new file through when the target has holes:
// buffered, written with positional writes, and leaving out every aligned
// block that lies in one of the target's holes and holds only zeros (like
// `cp --sparse=auto`).  Only bytes inside the holes are looked at, so a
// file with few holes writes as fast as through the plain file stream.
// The flush sets the length, which a left-out block at the end does not.
struct SparseEnd {
    int fd = -1;
    const HoleMap *map = nullptr;
    std::vector<char> buffer;
    size_t filled = 0;
    UINT64 bufferAt = 0; // the file position of buffer[0]
    UINT64 end = 0;      // the furthest position written

    RC writeBuffer()
    {
        const char *p = buffer.data();
        const UINT64 from = bufferAt, to = bufferAt + filled;
        UINT64 pending = from; // the first byte not yet written
        const auto &holes = map->holes;
        const UINT64 block = map->block;
        auto hole = std::partition_point(holes.begin(), holes.end(), [from](const auto &h) { return h.second <= from; });
        for (; hole != holes.end() && hole->first < to; ++hole) {
            const UINT64 first = (std::max(hole->first, from) + block - 1) / block * block;
            const UINT64 last = std::min(hole->second, to) / block * block;
            for (UINT64 at = first; at + block <= last; at += block) {
                if (!allZero(p + (at - from), size_t(block)))
                    continue;
                if (at > pending) {
                    if (const int err = writeAllAt(fd, p + (pending - from), at - pending, pending)) {
                        errno = err;
                        return RC_FILE_WRITE;
                    }
                }
                pending = at + block;
            }
        }
        if (to > pending) {
            if (const int err = writeAllAt(fd, p + (pending - from), to - pending, pending)) {
                errno = err;
                return RC_FILE_WRITE;
            }
        }
        end = std::max(end, to);
        bufferAt = to;
        filled = 0;
        return RC_SUCCESS;
    }
};

constexpr size_t kSparseBufferBytes = size_t(1) << 20;

// The create slot takes no argument: the file and holes of the stream
// being made on this thread come through here.
thread_local SparseEnd *t_pSparseMaking = nullptr;

SparseEnd *_Sparse(HGIOBACKEND h)
{
    return static_cast<SparseEnd *>(h);
}

RC _SparseCreate(HGIOBACKEND *phBackend)
{
    if (phBackend == nullptr || t_pSparseMaking == nullptr)
        return RC_INVALID_PARAMETER;
    *phBackend = t_pSparseMaking;
    return RC_SUCCESS;
}

RC _SparseDestroy(HGIOBACKEND)
{
    return RC_SUCCESS; // the save owns the record
}

RC _SparseOpen(HGIOBACKEND hBackend, int flags, HSTRING)
{
    if ((flags & GIO_WRITE) == 0 || (flags & GIO_READ) != 0)
        return RC_FILE_OPEN;
    SparseEnd *pEnd = _Sparse(hBackend);
    try {
        pEnd->buffer.resize(kSparseBufferBytes);
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
    return RC_SUCCESS;
}

RC _SparseFlush(HGIOBACKEND hBackend)
{
    SparseEnd *pEnd = _Sparse(hBackend);
    RC rc = pEnd->writeBuffer();
    if (rc != RC_SUCCESS)
        return rc;
    if (::ftruncate(pEnd->fd, off_t(pEnd->end)) != 0)
        return RC_FILE_FLUSH;
    return RC_SUCCESS;
}

RC _SparseClose(HGIOBACKEND hBackend)
{
    return _SparseFlush(hBackend) == RC_SUCCESS ? RC_SUCCESS : RC_FILE_CLOSE;
}

RC _SparseRead(HGIOBACKEND, void *, UINT64, UINT64 *pcbRead)
{
    if (pcbRead != nullptr)
        *pcbRead = 0;
    return RC_FILE_READ;
}

RC _SparseWrite(HGIOBACKEND hBackend, const void *pBuffer, UINT64 cbLength)
{
    SparseEnd *pEnd = _Sparse(hBackend);
    if (pEnd->buffer.empty())
        return RC_INVALID_CONTEXT;
    const char *p = static_cast<const char *>(pBuffer);
    while (cbLength > 0) {
        const size_t room = pEnd->buffer.size() - pEnd->filled;
        const size_t n = size_t(std::min<UINT64>(room, cbLength));
        std::memcpy(pEnd->buffer.data() + pEnd->filled, p, n);
        pEnd->filled += n;
        p += n;
        cbLength -= n;
        if (pEnd->filled == pEnd->buffer.size()) {
            const RC rc = pEnd->writeBuffer();
            if (rc != RC_SUCCESS)
                return rc;
        }
    }
    return RC_SUCCESS;
}

RC _SparseSeek(HGIOBACKEND hBackend, INT64 offset, int whence)
{
    SparseEnd *pEnd = _Sparse(hBackend);
    if (pEnd->writeBuffer() != RC_SUCCESS)
        return RC_FILE_SEEK;
    const INT64 base = whence == GIO_SEEK_CUR ? INT64(pEnd->bufferAt) : whence == GIO_SEEK_END ? INT64(pEnd->end) : 0;
    if (base + offset < 0)
        return RC_FILE_SEEK;
    pEnd->bufferAt = UINT64(base + offset);
    return RC_SUCCESS;
}

RC _SparseTell(HGIOBACKEND hBackend, UINT64 *pPosition)
{
    if (pPosition == nullptr)
        return RC_INVALID_PARAMETER;
    *pPosition = _Sparse(hBackend)->bufferAt + _Sparse(hBackend)->filled;
    return RC_SUCCESS;
}

const GIO_FUNCTIONS s_sparseFunctions = {
    _SparseCreate, _SparseDestroy, _SparseOpen, nullptr, _SparseClose,
    _SparseRead,   _SparseWrite,   _SparseFlush, _SparseSeek, _SparseTell,
};

// ---- Writing a linked target in place ------------------------------------------------

// Makes [a, b) of `to` read as zeros: nothing when it has no data there
// (a hole, or past its end), else the space is given back or zeros are
// written.
int zeroInPlace(int to, UINT64 a, UINT64 b)
{
    off_t data = ::lseek(to, off_t(a), SEEK_DATA);
    if (data < 0 && errno == ENXIO)
        return 0;
    if (data < 0)
        data = off_t(a);
    if (UINT64(data) >= b)
        return 0;
    if (::fallocate(to, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, data, off_t(b - UINT64(data))) == 0)
        return 0;
    static const char zeros[65536] = {};
    for (UINT64 at = UINT64(data); at < b; at += sizeof zeros) {
        if (const int err = writeAllAt(to, zeros, std::min<UINT64>(sizeof zeros, b - at), at))
            return err;
    }
    return 0;
}

// Copies [a, b) of `from` to the same place in `to`: in the kernel where it
// can, else through a buffer.
int copyRangeInPlace(int from, int to, UINT64 a, UINT64 b)
{
    loff_t in = loff_t(a), out = loff_t(a);
    while (UINT64(in) < b) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(std::min<UINT64>(b - UINT64(in), UINT64(1) << 30)), 0);
        if (n > 0)
            continue;
        if (n == 0)
            return EIO; // the new file is shorter than it was
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return errno;
        std::vector<char> buffer(size_t(1) << 20);
        for (UINT64 at = UINT64(in); at < b;) {
            const ssize_t r = ::pread(from, buffer.data(), size_t(std::min<UINT64>(buffer.size(), b - at)), off_t(at));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return r < 0 ? errno : EIO;
            if (const int err = writeAllAt(to, buffer.data(), UINT64(r), at))
                return err;
            at += UINT64(r);
        }
        return 0;
    }
    return 0;
}

// The new file `from` of `length` bytes into the target `to`, in place:
// its data copied, its holes made zeros in the target (where the target
// has data there), the target cut to the new length and synced.  0, or
// the errno of the step that failed.
int writeInPlace(int from, int to, UINT64 length)
{
    UINT64 at = 0;
    while (at < length) {
        off_t data = ::lseek(from, off_t(at), SEEK_DATA);
        if (data < 0)
            data = errno == ENXIO ? off_t(length) : off_t(at);
        const UINT64 dataAt = std::min(UINT64(data), length);
        UINT64 holeAt = length;
        if (dataAt < length) {
            const off_t hole = ::lseek(from, off_t(dataAt), SEEK_HOLE);
            if (hole > 0 && UINT64(hole) > dataAt)
                holeAt = std::min(UINT64(hole), length);
        }
        if (dataAt > at) {
            if (const int err = zeroInPlace(to, at, dataAt))
                return err;
        }
        if (holeAt > dataAt) {
            if (const int err = copyRangeInPlace(from, to, dataAt, holeAt))
                return err;
            if (injected(SaveStep::WriteInPlace))
                return EIO;
        }
        at = holeAt;
    }
    if (::ftruncate(to, off_t(length)) != 0 || ::fsync(to) != 0)
        return errno;
    return 0;
}

// Gives the complete new contents a name the user can find, beside the
// target ("<file>.new", "<file>.new-2", ...), that no later save removes as
// left over; the temporary name when none could be given.
QByteArray keepNewContents(TemporaryFile &temp, const QByteArray &folder, const QByteArray &fileName)
{
    temp.keep = true;
    for (int n = 1; n <= 100; ++n) {
        const QByteArray candidate =
            folder + '/' + fileName + ".new" + (n == 1 ? QByteArray() : "-" + QByteArray::number(n));
        if (::link(temp.path.constData(), candidate.constData()) == 0) {
            ::unlink(temp.path.constData());
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    return temp.path;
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
            // Readable too: a linked target is copied from it.
            temp.fd = ::open(candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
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

    // 2. The bytes, through a stream over the same new file; one that
    // leaves the target's holes out where it has some.
    const HoleMap holes = targetExists ? holesOf(nativeTarget, targetStat) : HoleMap();
    SparseEnd sparse;
    sparse.fd = temp.fd;
    sparse.map = &holes;
    Ref<HGIO> gio;
    RC rc = RC_SUCCESS;
    if (!holes.holes.empty()) {
        t_pSparseMaking = &sparse;
        rc = GioCreate(gio.out(), &s_sparseFunctions);
        t_pSparseMaking = nullptr;
        if (rc == RC_SUCCESS)
            rc = GioOpenFile(gio.get(), GIO_WRITE | GIO_TRUNCATE, temp.path.constData());
    } else {
        rc = GioCreateFile(gio.out());
    }
    HGIO hGio = gio.get();
    if (rc == RC_SUCCESS && holes.holes.empty()) {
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

    struct stat written {};
    const bool measured = ::fstat(temp.fd, &written) == 0;
    if (measured) {
        out.device = quint64(written.st_dev);
        out.inode = quint64(written.st_ino);
    }

    // A target with other names keeps its inode: the new bytes are
    // copied into it.  From the moment it is opened for writing the save
    // can no longer be stopped or leave the target as it was.
    if (targetExists && targetStat.st_nlink > 1) {
        if (stopped())
            return out;
        if (!measured) {
            // The new length is unknown: nothing may be cut to it.
            out.problem = withReason(QT_TRANSLATE_NOOP("VantorixIt", "The new file could not be measured"), errno);
            return out;
        }
        const int fd = ::open(nativeTarget.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            out.problem = QCoreApplication::translate("VantorixIt", "The file could not be opened for writing: %1").arg(errnoText(errno));
            return out;
        }
        struct stat now {};
        if (::fstat(fd, &now) != 0 || now.st_dev != targetStat.st_dev || now.st_ino != targetStat.st_ino) {
            ::close(fd);
            out.problem = QCoreApplication::translate("VantorixIt", "Another program replaced the file during the save");
            return out;
        }
        out.device = quint64(now.st_dev);
        out.inode = quint64(now.st_ino);
        int err = writeInPlace(temp.fd, fd, UINT64(written.st_size));
        if (::close(fd) != 0 && err == 0)
            err = errno;
        if (err != 0) {
            out.keptPath = QFile::decodeName(keepNewContents(temp, folder, fileName));
            out.problem = QCoreApplication::translate(
                              "VantorixIt",
                              "The file could not be written in place: %1. It may now hold part of the new contents; "
                              "the complete new contents are in %2")
                              .arg(errnoText(err), out.keptPath);
            return out;
        }
        out.inPlace = true;
        out.ok = true;
        return out; // the temporary file goes with `temp`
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
