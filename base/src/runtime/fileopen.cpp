// FileOpenForReading: the one way the core and its tools open a file they
// were named to read (a grammar, a script, a data file), so that nothing a
// path can name makes them wait for ever or read without end.
#include "gio.h"
#include "rc.h"
#include "trace.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The code of a failed open's errno.  ENXIO comes only from what is no
// regular file (a socket, a device without its driver).
RC _OpenFailure(int error)
{
    if (error == ENXIO)
        return RC_FILE_OPEN;
    RC rc = RC_UNKNOWN_ERROR;
    if (!ErrorQueryCodeForErrno(error, &rc))
        rc = RC_UNKNOWN_ERROR;
    return rc;
}

bool _SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

extern "C" {

RC FileOpenForReading(const char *pszPath, int *pFd)
{
    if (pFd != nullptr)
        *pFd = -1;
    if (pszPath == nullptr || pFd == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // O_PATH looks the file up without opening it: no driver is called, no
    // FIFO waited on, whatever the path names.
    const int lookup = ::open(pszPath, O_PATH | O_CLOEXEC);
    if (lookup < 0)
        return TRACE_RC(_OpenFailure(errno));
    struct stat found {};
    if (::fstat(lookup, &found) != 0 || !S_ISREG(found.st_mode)) {
        ::close(lookup);
        return TRACE_RC(RC_FILE_OPEN);
    }
    // The descriptor's own name opens the very file that was checked.
    char szOwn[64];
    std::snprintf(szOwn, sizeof szOwn, "/proc/self/fd/%d", lookup);
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(szOwn, flags);
    if (fd < 0 && errno == ENOENT) // no /proc: the path again, checked below
        fd = ::open(pszPath, flags);
    const int error = errno;
    ::close(lookup);
    if (fd < 0)
        return TRACE_RC(_OpenFailure(error));
    // Whatever was opened is checked again: a path opened a second time may
    // name another file by now.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !_SameFile(found, opened)) {
        ::close(fd);
        return TRACE_RC(RC_FILE_OPEN);
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const RC rc = _OpenFailure(errno);
        ::close(fd);
        return TRACE_RC(rc);
    }
    *pFd = fd;
    return RC_SUCCESS;
}

const char *FileOpenProblemText(RC rc)
{
    if (rc == RC_FILE_OPEN)
        return "not a regular file";
    const char *pszText = ErrorQueryErrnoDescription(rc);
    return pszText != nullptr ? pszText : "not readable";
}

} // extern "C"
