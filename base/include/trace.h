/* The developer trace: every failure of a core function is written here with
 * the source file and line where it was noticed.
 *
 * One process-wide default trace (handle NULL) serves every caller.  A line
 * reads: the source file right-aligned in 10 columns, the line number in 5,
 * the level name ("FATAL", "HIGH", "LOW", "INFO"), a blank and the message.
 * Before TraceInit the writing functions print "Trace not initialized\n" to
 * standard error instead.  One line is written at a time: a call that finds
 * a line being written (re-entry or another thread) prints
 * "Error writing trace message '%s'" with its format to standard error and
 * loses its line.  Level and flags may be changed while other threads write.
 *
 * A trace file that cannot be opened fails the first line; from the next
 * line on "Error opening trace file '%s'" is printed once and every line
 * fails with 9 (RC_INVALID_CONTEXT), reported on standard error as above,
 * and does not reach the callback. */
#ifndef VX_TRACE_H
#define VX_TRACE_H

#include <stdarg.h>

#include "basetypes.h"

VX_EXTERN_C_BEGIN

typedef enum TRACE_LEVEL {
    TRACE_OFF = -1,
    TRACE_FATAL = 0,
    TRACE_HIGH = 1,
    TRACE_LOW = 2,
    TRACE_INFO = 3,
    /* Every int is a value of the type: callers may pass any. */
    TRACE_LEVEL_INT_MIN = -2147483647 - 1,
    TRACE_LEVEL_INT_MAX = 2147483647
} TRACE_LEVEL;

/* Receives the caller's format and arguments unchanged (no line prefix). */
typedef RC (*FNTRACECALLBACK)(void *pUserData, const char *pszFormat, va_list args);

typedef struct TRACE_PARAMS {
    const char *pszPath;      /* UTF-8 trace file path, or NULL for no file */
    int level;                /* TRACE_LEVEL */
    FNTRACECALLBACK pfCallback; /* or NULL */
    void *pUserData;
} TRACE_PARAMS;

/* With phTrace a new trace is made and returned, with NULL the default trace
 * is used.  A trace already initialised only counts one more init (the
 * parameters are ignored).  Otherwise the level and callback are taken (a
 * NULL pParams gives no file and keeps them), and with a path the file is
 * deleted at once (a missing file is no failure) and created by the first
 * line, through a private Log with the file destination (log.h).
 * Returns 1 on allocation failure, or the first failure of setting up the
 * private log; the trace then stays uninitialised and *phTrace unset. */
RC TraceInit(HTRACE *phTrace, const TRACE_PARAMS *pParams);
/* Counts one init down; at zero tears the trace down (a trace made with an
 * out handle is freed).  Always 0. */
RC TraceTerminate(HTRACE hTrace);
/* Both change nothing on a trace that is not initialised; always 0. */
RC TraceSetLevel(HTRACE hTrace, int level);
RC TraceSetFlushAfterMessage(HTRACE hTrace, BOOL bFlush);
/* The current level (TRACE_OFF .. TRACE_INFO). */
int TraceQueryLevel(HTRACE hTrace);

/* Write one line of type FATAL, HIGH or INFO when the trace's level is at
 * least 0, 1 or 3.  Always 0. */
RC TraceFatal(HTRACE hTrace, const char *pszFile, int line, const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 4, 5)))
#endif
    ;
RC TraceHigh(HTRACE hTrace, const char *pszFile, int line, const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 4, 5)))
#endif
    ;
RC TraceInfo(HTRACE hTrace, const char *pszFile, int line, const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 4, 5)))
#endif
    ;
/* Writes one line of the given type without looking at the level; returns
 * the failure of the file write or of the callback (a failed file write
 * skips the callback).  Before TraceInit it prints the notice and returns
 * 0.  The line is cut at 1023 bytes; a source file name longer than its
 * column is written whole. */
RC TraceMessage(HTRACE hTrace, const char *pszFile, int line, int type, const char *pszFormat, va_list args);
/* Traces the thread's errno as "%s returned %s (%d): %s" (call, name, number,
 * description) at FATAL and stores its code in *pRc (when given).  An errno
 * with no code is traced as "Errno '%d' is not known" and gives 4. */
RC TraceErrno(HTRACE hTrace, const char *pszFile, int line, const char *pszCall, RC *pRc);

/* The standard failure line "Encountered error '%s' ('%d')" (text and number
 * of the code) at FATAL on the default trace.  Returns rc unchanged, so that
 * `return TraceRc(...)` passes the code up. */
RC TraceRc(const char *pszFile, int line, RC rc);
/* "Error destroying '%s' by '%s'" at FATAL on the default trace. */
void TraceDestroyError(const char *pszFile, int line, const char *pszObject, const char *pszOperation);

#if defined(__FILE_NAME__)
#define VX_SOURCE_FILE __FILE_NAME__
#else
#define VX_SOURCE_FILE __FILE__
#endif

/* Shorthands with the caller's source file and line, on the default trace. */
#define TRACE_FATAL(...) TraceFatal(NULL, VX_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define TRACE_HIGH(...) TraceHigh(NULL, VX_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define TRACE_INFO(...) TraceInfo(NULL, VX_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define TRACE_RC(rc) TraceRc(VX_SOURCE_FILE, __LINE__, (rc))
#define TRACE_DESTROY_ERROR(object, operation) TraceDestroyError(VX_SOURCE_FILE, __LINE__, (object), (operation))
#define TRACE_ERRNO(call, pRc) TraceErrno(NULL, VX_SOURCE_FILE, __LINE__, (call), (pRc))

VX_EXTERN_C_END

#endif
