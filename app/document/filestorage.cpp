#include "filestorage.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytestorage.h"
#include "gio.h"
#include "mem.h"
#include "ownership.h"
#include "rc.h"
#include "trace.h"

namespace vx::document {

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

OpenedStorage failure(RC rc, const QString &problem)
{
    OpenedStorage out;
    out.rc = rc;
    out.problem = problem;
    return out;
}

// Bytes asked of the kernel in one read.  A read is not interrupted until it
// returns: in pieces of this size the thread that reads (the file queue's,
// for Revert) gives way to the window's thread between them, where one read
// of the whole file kept it waiting as long as the copy took (a quarter of
// a second for 48 MiB on a busy machine).
constexpr quint64 kFileStorageReadPiece = quint64(1) << 20;

// Reads the whole file into one block handed to a memory storage.
OpenedStorage readIntoMemory(int fd, quint64 size)
{
    auto *pBytes = static_cast<BYTE *>(Alloc(static_cast<size_t>(size)));
    if (pBytes == nullptr)
        return failure(TRACE_RC(RC_OUT_OF_MEMORY), QCoreApplication::translate("VantorixIt", "Not enough memory to read the file"));
    quint64 done = 0;
    while (done < size) {
        const quint64 piece = std::min(size - done, kFileStorageReadPiece);
        ssize_t n = ::pread(fd, pBytes + done, static_cast<size_t>(piece), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            RC rc = RC_FILE_READ;
            TRACE_ERRNO("pread", &rc);
            Free(pBytes);
            return failure(rc, QString::fromLocal8Bit(strerror(errno)));
        }
        if (n == 0)
            break; // shortened since the size was taken: keep what is there
        done += static_cast<quint64>(n);
    }
    OpenedStorage out;
    RC rc = ByteStorageCreateFromMemory(&out.hStorage, pBytes, done, TRUE);
    if (rc != RC_SUCCESS) {
        Free(pBytes);
        return failure(TRACE_RC(rc), QCoreApplication::translate("VantorixIt", "The file's bytes could not be stored"));
    }
    out.kind = StorageKind::Memory;
    return out;
}

OpenedStorage openStream(int fd, const QString &path)
{
    // The stream opens the very file that was checked, through its
    // descriptor, so a file swapped in meanwhile (say a FIFO) is never opened.
    const QByteArray procPath = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
    Ref<HGIO> gio;
    RC rc = GioCreateFile(gio.out());
    if (rc != RC_SUCCESS)
        return failure(TRACE_RC(rc), QCoreApplication::translate("VantorixIt", "The file could not be opened"));
    rc = GioOpenFile(gio.get(), GIO_READ, procPath.constData());
    if (rc != RC_SUCCESS)
        rc = GioOpenFile(gio.get(), GIO_READ, path.toUtf8().constData());
    if (rc != RC_SUCCESS)
        return failure(TRACE_RC(rc), QCoreApplication::translate("VantorixIt", "The file could not be opened"));
    OpenedStorage out;
    // The storage takes its own reference of the stream.
    rc = ByteStorageCreateFromFile(&out.hStorage, gio.get());
    if (rc != RC_SUCCESS)
        return failure(TRACE_RC(rc), QCoreApplication::translate("VantorixIt", "The file could not be opened"));
    out.kind = StorageKind::Stream;
    return out;
}

} // namespace

OpenedStorage openFileStorage(const QString &path)
{
    const QByteArray native = path.toUtf8();
    Fd file;
    // O_NONBLOCK: opening a FIFO without a writer must not wait.
    file.fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        const int err = errno;
        RC rc = RC_FILE_OPEN;
        TRACE_ERRNO("open", &rc);
        return failure(rc, QString::fromLocal8Bit(strerror(err)));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        const int err = errno;
        RC rc = RC_STAT;
        TRACE_ERRNO("fstat", &rc);
        return failure(rc, QString::fromLocal8Bit(strerror(err)));
    }
    if (S_ISDIR(st.st_mode))
        return failure(TRACE_RC(RC_INVALID_PARAMETER), QCoreApplication::translate("VantorixIt", "The path names a folder"));
    if (!S_ISREG(st.st_mode))
        return failure(TRACE_RC(RC_INVALID_PARAMETER), QCoreApplication::translate("VantorixIt", "The path does not name a regular file"));
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

    const auto size = static_cast<quint64>(st.st_size);
    OpenedStorage out = size >= 1 && size < kStreamStorageThreshold ? readIntoMemory(file.fd, size) : openStream(file.fd, path);
    out.device = quint64(st.st_dev);
    out.inode = quint64(st.st_ino);
    return out;
}

} // namespace vx::document
