// The developer trace.  Lines are composed here and written to the trace
// file through a private Log with the file destination; a trace has no
// lock, one line at a time is guaranteed by the busy flag alone.
#include "trace.h"
#include "log.h"
#include "mem.h"
#include "rc.h"
#include "ownership_int.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

// State of one trace. cInit counts the initialisations and guards the rest: the log handles and
// buffers are usable only while it is above zero. A line travels from hSrc through hLog to hDest,
// and pfCallback gets it as well when set. The level and the flush flag are atomic because they
// may be changed while other threads trace; the prefix buffer is shared by all lines and is
// protected by fBusy.
struct _Trace {
    std::atomic<int> cInit{0};
    HLOG hLog = nullptr;
    HLOGSRC hSrc = nullptr;
    HLOGDEST hDest = nullptr;
    std::atomic_flag fBusy;
    bool bDestOpened = false;
    std::atomic<bool> bFlushAfterMessage{false};
    BYTEBUFFER path{};
    BYTEBUFFER prefix{};
    std::atomic<int> level{0};
    FNTRACECALLBACK pfCallback = nullptr;
    void *pUserData = nullptr;
    // Tells a trace made by TraceInit on the heap from the static default one, which must never be
    // freed.
    bool bAllocated = false;
};

namespace {

constexpr size_t PREFIX_BUFFER_SIZE = 1024;

// Constant-initialised, so that tracing from other units' static
// initialisers finds it in its zero state.
constinit _Trace s_defaultTrace;

// A null handle stands for the default trace throughout the interface.
_Trace *_Resolve(HTRACE hTrace)
{
    return hTrace != nullptr ? hTrace : &s_defaultTrace;
}

bool _IsInitialized(const _Trace *pTrace)
{
    return pTrace->cInit.load(std::memory_order_acquire) > 0;
}

void _PrintNotInitialized()
{
    std::fputs("Trace not initialized\n", stderr);
}

const char *_LineName(int type)
{
    switch (type) {
    case TRACE_FATAL: return "FATAL";
    case TRACE_HIGH: return "HIGH";
    case TRACE_LOW: return "LOW";
    case TRACE_INFO: return "INFO";
    default: return "UNKNOWN";
    }
}

// Formats the prefix; a file name too long for the buffer grows it, so the
// name is always written whole.
RC _FormatPrefix(_Trace *pTrace, const char *pszFile, int line, int type)
{
    const char *pszName = _LineName(type);
    if (pszFile == nullptr)
        pszFile = "";
    for (;;) {
        size_t cb = static_cast<size_t>(pTrace->prefix.cAllocatedEntries);
        int cch = std::snprintf(reinterpret_cast<char *>(pTrace->prefix.pEntries), cb, "%10s %5d %s", pszFile, line,
                                pszName);
        if (cch < 0)
            return RC_INVALID_FORMAT;
        // Strictly less, because the terminator needs a byte too: 1024 characters do not fit in
        // 1024 bytes.
        if (static_cast<size_t>(cch) < cb)
            return RC_SUCCESS;
        RC rc = ByteBufferEnsure(&pTrace->prefix, static_cast<UINT64>(cch) + 1);
        if (rc != RC_SUCCESS)
            return rc;
    }
}

// Must run with fBusy held, as it uses the shared prefix buffer. A failure on the file side
// returns at once, so the callback does not see that line.
RC _WriteLine(_Trace *pTrace, const char *pszFile, int line, int type, const char *pszFormat, va_list args)
{
    RC rc = _FormatPrefix(pTrace, pszFile, line, type);
    if (rc != RC_SUCCESS)
        return rc;
    // There is a destination only if TraceInit was given a path; otherwise the callback is the
    // sole output.
    if (pTrace->hDest != nullptr) {
        if (!pTrace->bDestOpened) {
            rc = LogDestOpen(pTrace->hDest, reinterpret_cast<const char *>(pTrace->path.pEntries));
            if (rc != RC_SUCCESS)
                return rc;
            // Set only after a successful open, so a failed open is tried again with the next
            // line.
            pTrace->bDestOpened = true;
        }
        LOG_POS pos{0, LENGTH_UNIT_BYTES, line, 0};
        va_list copy;
        // Formatting consumes a va_list, and the callback below needs the arguments from the
        // start, so each consumer gets its own copy.
        va_copy(copy, args);
        rc = LogSrcFormat(pTrace->hSrc, 0, &pos, reinterpret_cast<const char *>(pTrace->prefix.pEntries), pszFormat,
                          copy);
        va_end(copy);
        if (rc != RC_SUCCESS)
            return rc;
        if (pTrace->bFlushAfterMessage.load(std::memory_order_relaxed)) {
            rc = LogDestFlush(pTrace->hDest);
            if (rc != RC_SUCCESS)
                return rc;
        }
    }
    if (pTrace->pfCallback != nullptr) {
        va_list copy;
        va_copy(copy, args);
        // The callback receives the format and arguments without the prefix, and its result
        // becomes the result of the line.
        rc = pTrace->pfCallback(pTrace->pUserData, pszFormat, copy);
        va_end(copy);
    }
    return rc;
}

RC _TraceMessageV(_Trace *pTrace, const char *pszFile, int line, int type, const char *pszFormat, va_list args)
{
    // The flag is tested, never waited for. A line that arrives while another is being written,
    // from a second thread or from within the writing itself, goes to standard error as its bare
    // format string and counts as success. Waiting would hang a nested call for good.
    if (pTrace->fBusy.test_and_set(std::memory_order_acquire)) {
        std::fprintf(stderr, "Error writing trace message '%s'", pszFormat != nullptr ? pszFormat : "");
        return RC_SUCCESS;
    }
    RC rc = _WriteLine(pTrace, pszFile, line, type, pszFormat != nullptr ? pszFormat : "", args);
    // Traced while still busy: on this trace the failure reaches standard
    // error instead of recursing into the line that failed.
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    pTrace->fBusy.clear(std::memory_order_release);
    return rc;
}

// Filters by level: a line is written when the trace's level is at least its type. The result of
// writing is dropped, so that tracing cannot make the traced operation fail.
RC _TraceLevelled(HTRACE hTrace, int type, const char *pszFile, int line, const char *pszFormat, va_list args)
{
    _Trace *pTrace = _Resolve(hTrace);
    if (!_IsInitialized(pTrace)) {
        _PrintNotInitialized();
        return RC_SUCCESS;
    }
    if (pTrace->level.load(std::memory_order_relaxed) >= type)
        _TraceMessageV(pTrace, pszFile, line, type, pszFormat, args);
    return RC_SUCCESS;
}

// Turns variable arguments into the va_list that _TraceMessageV expects; it tests neither the
// level nor the initialisation, which is left to the caller.
RC _TraceFormatted(_Trace *pTrace, const char *pszFile, int line, int type, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    RC rc = _TraceMessageV(pTrace, pszFile, line, type, pszFormat, args);
    va_end(args);
    return rc;
}

// Releases the private log objects in the order source, destination, log;
// a failure is traced and the teardown goes on.
void _ReleaseLog(_Trace *pTrace)
{
    // Handles that are still null are skipped, so this also serves a TraceInit that failed
    // halfway.
    if (pTrace->hSrc != nullptr && LogSrcDestroy(pTrace->hSrc) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogSrc", "LogSrcDestroy");
    if (pTrace->hDest != nullptr && LogDestDestroy(pTrace->hDest) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogDest", "LogDestDestroy");
    if (pTrace->hLog != nullptr && LogDestroy(pTrace->hLog) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "LogDestroy");
    // Cleared even after a failed destroy, so that the default trace can be initialised again
    // without meeting old handles.
    pTrace->hSrc = nullptr;
    pTrace->hDest = nullptr;
    pTrace->hLog = nullptr;
}

void _Teardown(_Trace *pTrace)
{
    _ReleaseLog(pTrace);
    ByteBufferClear(&pTrace->prefix);
    ByteBufferClear(&pTrace->path);
    pTrace->bDestOpened = false;
}

} // namespace

extern "C" {

// With a null phTrace this initialises the shared default trace; otherwise it makes a new one and
// writes the handle only on success.
RC TraceInit(HTRACE *phTrace, const TRACE_PARAMS *pParams)
{
    _Trace *pTrace = &s_defaultTrace;
    if (phTrace != nullptr) {
        pTrace = vx::New<_Trace>();
        if (pTrace == nullptr)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        pTrace->bAllocated = true;
    }
    // Reached only by the default trace, since a new one starts at zero. A repeated initialisation
    // just raises the count, and its parameters are ignored; each one needs its own
    // TraceTerminate.
    if (pTrace->cInit.load(std::memory_order_acquire) != 0) {
        pTrace->cInit.fetch_add(1, std::memory_order_acq_rel);
        return RC_SUCCESS;
    }
    // Undoes a partial initialisation. Both buffers are initialised before the first use of it, so
    // clearing them is valid at every failure point. The count is still zero, so the trace never
    // appears initialised.
    auto fail = [&](RC rc) {
        TRACE_RC(rc);
        _ReleaseLog(pTrace);
        ByteBufferClear(&pTrace->prefix);
        ByteBufferClear(&pTrace->path);
        if (pTrace->bAllocated) {
            vx::Delete(pTrace);
        }
        return rc;
    };
    if (pParams != nullptr) {
        pTrace->level.store(pParams->level, std::memory_order_relaxed);
        pTrace->pfCallback = pParams->pfCallback;
        pTrace->pUserData = pParams->pUserData;
    }
    ByteBufferInit(&pTrace->path);
    ByteBufferInit(&pTrace->prefix);
    if (ByteBufferEnsure(&pTrace->prefix, PREFIX_BUFFER_SIZE) != RC_SUCCESS)
        return fail(RC_OUT_OF_MEMORY);
    std::memset(pTrace->prefix.pEntries, 0, PREFIX_BUFFER_SIZE);
    if (pParams != nullptr && pParams->pszPath != nullptr) {
        // The terminator is included: "a.log" takes 6 bytes. The path is copied because the file
        // is opened only with the first line, when the caller's string may be gone.
        size_t cb = std::strlen(pParams->pszPath) + 1;
        if (ByteBufferEnsure(&pTrace->path, cb) != RC_SUCCESS)
            return fail(RC_OUT_OF_MEMORY);
        std::memcpy(pTrace->path.pEntries, pParams->pszPath, cb);
        pTrace->path.cUsedEntries = cb;
        // The old file goes at once; the new one is made by the first line.
        unlink(pParams->pszPath);
        RC rc = LogCreate(&pTrace->hLog);
        if (rc == RC_SUCCESS)
            rc = LogSrcCreate(&pTrace->hSrc);
        if (rc == RC_SUCCESS)
            rc = LogDestCreate(&pTrace->hDest, nullptr, &_LogDestFileFunctions, nullptr);
        if (rc == RC_SUCCESS)
            rc = LogAttachSrc(pTrace->hLog, pTrace->hSrc);
        if (rc == RC_SUCCESS)
            rc = LogAttachDest(pTrace->hLog, pTrace->hDest);
        if (rc != RC_SUCCESS)
            return fail(rc);
    }
    pTrace->bDestOpened = false;
    // Published last, with release order: a thread that reads a count above zero in _IsInitialized
    // also sees the finished buffers and log handles.
    pTrace->cInit.store(1, std::memory_order_release);
    if (phTrace != nullptr)
        *phTrace = pTrace;
    return RC_SUCCESS;
}

// Only the call that takes the count from 1 to 0 tears down. A trace made on the heap is then
// freed and its handle is dead; the default trace stays and can be initialised again. An
// uninitialised trace is answered with success.
RC TraceTerminate(HTRACE hTrace)
{
    _Trace *pTrace = _Resolve(hTrace);
    if (!_IsInitialized(pTrace))
        return RC_SUCCESS;
    if (pTrace->cInit.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    _Teardown(pTrace);
    if (pTrace->bAllocated) {
        vx::Delete(pTrace);
    }
    return RC_SUCCESS;
}

// Has no effect before TraceInit, yet still reports success.
RC TraceSetLevel(HTRACE hTrace, int level)
{
    _Trace *pTrace = _Resolve(hTrace);
    if (_IsInitialized(pTrace))
        pTrace->level.store(level, std::memory_order_relaxed);
    return RC_SUCCESS;
}

RC TraceSetFlushAfterMessage(HTRACE hTrace, BOOL bFlush)
{
    _Trace *pTrace = _Resolve(hTrace);
    if (_IsInitialized(pTrace))
        pTrace->bFlushAfterMessage.store(bFlush != FALSE, std::memory_order_relaxed);
    return RC_SUCCESS;
}

// Works on an uninitialised trace too and simply gives the stored level.
int TraceQueryLevel(HTRACE hTrace)
{
    return _Resolve(hTrace)->level.load(std::memory_order_relaxed);
}

RC TraceFatal(HTRACE hTrace, const char *pszFile, int line, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    _TraceLevelled(hTrace, TRACE_FATAL, pszFile, line, pszFormat, args);
    va_end(args);
    return RC_SUCCESS;
}

RC TraceHigh(HTRACE hTrace, const char *pszFile, int line, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    _TraceLevelled(hTrace, TRACE_HIGH, pszFile, line, pszFormat, args);
    va_end(args);
    return RC_SUCCESS;
}

RC TraceInfo(HTRACE hTrace, const char *pszFile, int line, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    _TraceLevelled(hTrace, TRACE_INFO, pszFile, line, pszFormat, args);
    va_end(args);
    return RC_SUCCESS;
}

// Applies no level filter, and unlike the levelled functions it returns the result of writing.
RC TraceMessage(HTRACE hTrace, const char *pszFile, int line, int type, const char *pszFormat, va_list args)
{
    _Trace *pTrace = _Resolve(hTrace);
    if (!_IsInitialized(pTrace)) {
        _PrintNotInitialized();
        return RC_SUCCESS;
    }
    return _TraceMessageV(pTrace, pszFile, line, type, pszFormat, args);
}

RC TraceErrno(HTRACE hTrace, const char *pszFile, int line, const char *pszCall, RC *pRc)
{
    // Saved before anything else, since the calls below may change errno.
    int errnum = errno;
    _Trace *pTrace = _Resolve(hTrace);
    if (!_IsInitialized(pTrace)) {
        _PrintNotInitialized();
        return RC_SUCCESS;
    }
    // With the level below TRACE_FATAL the function leaves early, and *pRc is not set.
    if (pTrace->level.load(std::memory_order_relaxed) < TRACE_FATAL)
        return RC_SUCCESS;
    RC rc = RC_SUCCESS;
    if (ErrorQueryCodeForErrno(errnum, &rc)) {
        char text[256];
        const char *pszName = ErrorQueryErrnoName(rc);
        const char *pszDescription = ErrorQueryErrnoDescription(rc);
        std::snprintf(text, sizeof text, "%s returned %s (%d): %s", pszCall != nullptr ? pszCall : "",
                      pszName != nullptr ? pszName : "", errnum, pszDescription != nullptr ? pszDescription : "");
        // The composed text goes through "%s", so a percent sign in it is not taken for a format.
        // Text beyond 255 characters was cut by snprintf.
        _TraceFormatted(pTrace, pszFile, line, TRACE_FATAL, "%s", text);
        if (pRc != nullptr)
            *pRc = rc;
        return RC_SUCCESS;
    }
    // An errno without a code is traced by number, and *pRc stays as the caller left it.
    TraceFatal(hTrace, pszFile, line, "Errno '%d' is not known", errnum);
    return TRACE_RC(RC_NOT_FOUND);
}

// Writes to the default trace and hands rc back unchanged, so it can stand in a return statement.
// The placeholder text remains if the lookup does not replace it.
RC TraceRc(const char *pszFile, int line, RC rc)
{
    const char *pszText = "<unknown>";
    ErrorQueryText(rc, &pszText);
    TraceFatal(nullptr, pszFile, line, "Encountered error '%s' ('%d')", pszText, static_cast<int>(rc));
    return rc;
}

void TraceDestroyError(const char *pszFile, int line, const char *pszObject, const char *pszOperation)
{
    TraceFatal(nullptr, pszFile, line, "Error destroying '%s' by '%s'", pszObject != nullptr ? pszObject : "",
               pszOperation != nullptr ? pszOperation : "");
}

} // extern "C"
