/* The message log: the messages that users see (grammar reading problems,
 * mapping messages, expression errors, script output).
 *
 * A Log filters messages by severity and hands them to its one destination
 * (LogDest), whose behaviour is a table of callbacks (LOGDEST_FUNCTIONS).
 * Producers write through a LogSrc attached to the Log.  A source can make
 * the Log hold messages back (retain them) and release them later, all of
 * them or only the important ones.  One message can be marked as the
 * selected one (highlight).
 *
 * Reference counts are atomic; everything else has no lock: a Log, its
 * sources and its destination are used by one thread at a time, and the
 * destination's single text buffer is shared by all sources of its Log.
 *
 * Every function returns 0 on success.  A NULL handle or out pointer gives
 * 8 (RC_INVALID_PARAMETER).  Failures are traced where they are noticed. */
#ifndef VX_LOG_H
#define VX_LOG_H

#include <stdarg.h>

#include "basetypes.h"

VX_EXTERN_C_BEGIN

typedef enum LOG_SEVERITY {
    SEVERITY_UNKNOWN = 0,
    SEVERITY_FATAL = 1,
    SEVERITY_ERROR = 2,
    SEVERITY_WARNING = 3,
    SEVERITY_INFO = 4,
    SEVERITY_VERBOSE = 5,
    SEVERITY_DEBUG = 6,
    /* Every int is a value of the type: producers (scripts among them) may
     * pass any. */
    LOG_SEVERITY_INT_MIN = -2147483647 - 1,
    LOG_SEVERITY_INT_MAX = 2147483647
} LOG_SEVERITY;

/* Severity n (1 to 6) is bit n-1 of a severity mask. */
#define SEVERITY_MASK_FATAL   0x01ull
#define SEVERITY_MASK_ERROR   0x02ull
#define SEVERITY_MASK_WARNING 0x04ull
#define SEVERITY_MASK_INFO    0x08ull
#define SEVERITY_MASK_VERBOSE 0x10ull
#define SEVERITY_MASK_DEBUG   0x20ull
#define SEVERITY_MASK_ALL     0x3Full
/* A mask with all of bits 31 to 63 set lets every message pass (any
 * severity) and marks it important. */
#define SEVERITY_MASK_PASS_ALL 0xFFFFFFFF80000000ull
/* The mask of a document window's Log. */
#define SEVERITY_MASK_DOCUMENT 0xFFFFFFFF8000003Full

typedef enum LENGTH_UNIT {
    LENGTH_UNIT_BYTES = 0,
    LENGTH_UNIT_BITS = 1,
    /* Every int is a value of the type: callers may pass any. */
    LENGTH_UNIT_INT_MIN = -2147483647 - 1,
    LENGTH_UNIT_INT_MAX = 2147483647
} LENGTH_UNIT;

/* The position a message refers to: data messages use the file position,
 * grammar-file messages line and column.  An absent position is NULL. */
typedef struct LOG_POS {
    FILEPOS filePos;
    LENGTH_UNIT unit;
    INT64 line;
    INT64 column;
} LOG_POS;

/* Flags of LogSrcMessage. */
/* Bypasses the severity filter and makes the message important. */
#define LOG_MESSAGE_FORCED    0x1
/* Asks to make this message the selected one (when none is yet). */
#define LOG_MESSAGE_HIGHLIGHT 0x2

/* Module codes: the three-letter tag of a message's producer. */
#define LOG_MODULE_GRAMMAR_READER "SRD"
#define LOG_MODULE_STRUCTURE      "STR"
#define LOG_MODULE_GRAMMAR        "GRM"
#define LOG_MODULE_EXPRESSION     "EXP"
#define LOG_MODULE_LUA            "LUA"
#define LOG_MODULE_PYTHON         "PYT"
/* The module code LogSrcFormat hands to a write slot. */
#define LOG_MODULE_FORMAT         "XXX"

/* Size of a destination's text buffer: a message holds at most 1023 bytes. */
#define LOGDEST_BUFFER_SIZE 1024

/* The slots of a destination; each returns an RC.  pHandle is the backend
 * handle made by the create slot. */
/* Makes the backend and stores its handle; required. */
typedef RC (*FNLOGDEST_CREATE)(void **ppHandle, void *pCreateArg);
/* Opens the backend on a name (a path for files). */
typedef RC (*FNLOGDEST_OPEN)(void *pHandle, const char *pszName);
/* A structured message; used when present.  pPos may be NULL. */
typedef RC (*FNLOGDEST_WRITE)(void *pHandle, const LOG_POS *pPos, const char *pszModule, const char *pszText,
                              LOG_SEVERITY severity, int number, BOOL bHighlight);
/* Plain text of cbText bytes (not counting the terminator that follows);
 * used when write is absent.  pPos may be NULL. */
typedef RC (*FNLOGDEST_WRITESTRING)(void *pHandle, const LOG_POS *pPos, const char *pszText, size_t cbText);
typedef RC (*FNLOGDEST_FLUSH)(void *pHandle);
/* Called at destruction when the destination is open. */
typedef RC (*FNLOGDEST_CLOSE)(void *pHandle);
/* Frees the backend. */
typedef RC (*FNLOGDEST_DESTROY)(void *pHandle);
/* The destination's own mask; *pMask is preset to 0x3F. */
typedef RC (*FNLOGDEST_QUERYSEVERITYMASK)(void *pHandle, WYKFLAGS *pMask);

/* A destination's behaviour; any slot but create may be NULL.  The table is
 * borrowed by the destination and must outlive it. */
typedef struct LOGDEST_FUNCTIONS {
    FNLOGDEST_CREATE pfCreate;
    FNLOGDEST_OPEN pfOpen;
    FNLOGDEST_WRITE pfWrite;
    FNLOGDEST_WRITESTRING pfWriteString;
    FNLOGDEST_FLUSH pfFlush;
    FNLOGDEST_CLOSE pfClose;
    FNLOGDEST_DESTROY pfDestroy;
    FNLOGDEST_QUERYSEVERITYMASK pfQuerySeverityMask;
} LOGDEST_FUNCTIONS;

/* The file destination: create (no argument), open (a path, mode "w": created
 * or truncated; failure 12), writeString (the bytes in one block, then "\n"
 * unless the text ends with one; nothing for an empty text; failure 17),
 * flush (18), close (13) and destroy.  It has no write and no mask slot. */
extern const LOGDEST_FUNCTIONS _LogDestFileFunctions;
extern const LOGDEST_FUNCTIONS *const pLogDestFileFunctions;

/* ---- Creation, references, destruction ---------------------------------
 * A new object has count 1; CreateReference adds 1 and stores the same
 * handle; Destroy subtracts 1 and cleans up at 0. */

/* A new Log: mask 0, no destination, its own string factory (no per-string
 * lock, pooling) for the texts of retained messages, nothing retained.
 * Returns 1 on allocation failure, or the factory's failure. */
RC LogCreate(HLOG *phLog);
RC LogCreateReference(HLOG *phNew, HLOG hLog);
/* At 0 releases the destination, discards the retained messages and
 * releases the factory; a release failure is traced and the teardown goes
 * on.  Returns 0 (8 for NULL). */
RC LogDestroy(HLOG hLog);

/* A new source, not attached, not retaining.  1 on allocation failure. */
RC LogSrcCreate(HLOGSRC *phSrc);
RC LogSrcCreateReference(HLOGSRC *phNew, HLOGSRC hSrc);
/* At 0 releases the source's Log.  A source that still retains is taken
 * out of its Log's retain count first; when it was the last one retaining,
 * the held messages are discarded.  Returns 0 (8 for NULL). */
RC LogSrcDestroy(HLOGSRC hSrc);

/* A new destination over a function table (borrowed; must have a create
 * slot, else 8) whose create slot makes the backend from pCreateArg.
 * pReserved is not used (pass NULL).  Returns 1 on allocation failure, or
 * the create slot's failure (nothing is left behind). */
RC LogDestCreate(HLOGDEST *phDest, void *pReserved, const LOGDEST_FUNCTIONS *pFunctions, void *pCreateArg);
RC LogDestCreateReference(HLOGDEST *phNew, HLOGDEST hDest);
/* At 0: an open destination is closed (close slot), the backend destroyed
 * (destroy slot) and the destination freed.  The first failure of close or
 * destroy is traced and returned; the teardown always completes. */
RC LogDestDestroy(HLOGDEST hDest);

/* ---- Wiring ------------------------------------------------------------ */

/* The source takes a reference to the Log.  A source that is already
 * attached gives 9 (RC_INVALID_CONTEXT). */
RC LogAttachSrc(HLOG hLog, HLOGSRC hSrc);
/* The source releases its Log reference (hLog is not used).  A retaining
 * source is taken out of the Log's retain count first (see LogSrcDestroy).
 * A source without a Log gives 0. */
RC LogDetachSrc(HLOG hLog, HLOGSRC hSrc);
/* The Log takes a reference to the destination (one per Log; a Log that has
 * one gives 9). */
RC LogAttachDest(HLOG hLog, HLOGDEST hDest);

/* ---- Settings and queries (queries hand out borrowed pointers) ---------- */

RC LogSetSeverityMask(HLOG hLog, WYKFLAGS mask);
/* The Log's mask ANDed with its destination's mask; 0 without a
 * destination.  Returns the destination's mask-query failure. */
RC LogQuerySeverityMask(HLOG hLog, WYKFLAGS *pMask);
/* The same for the source's Log; a source without a Log gives 8. */
RC LogSrcQuerySeverityMask(HLOGSRC hSrc, WYKFLAGS *pMask);
/* The querySeverityMask slot's answer, 0x3F without the slot. */
RC LogDestQuerySeverityMask(HLOGDEST hDest, WYKFLAGS *pMask);
/* The Log's own string factory (borrowed). */
RC LogQueryStringFactory(HLOG hLog, HSTRINGFACTORY *phFactory);
/* The source's Log (borrowed; NULL when not attached). */
RC LogSrcQueryLog(HLOGSRC hSrc, HLOG *phLog);
/* Clears the selection: the next highlight request selects again. */
RC LogResetSelection(HLOG hLog);
/* When the source's Log has no selection yet, the next message (passing the
 * filter or not) becomes the selected one.  A source without a Log gives 8. */
RC LogSrcSetSelectionToNextMessage(HLOGSRC hSrc);

/* ---- Destination operations --------------------------------------------- */

/* Opens the destination on a name through its open slot.  Without an open
 * slot 0 and the destination stays not opened.  A failed open is traced and
 * returned and marks the destination failed: every later open only writes
 * "Error opening trace file '%s'" with the name to standard error and
 * returns 0. */
RC LogDestOpen(HLOGDEST hDest, const char *pszName);
/* The flush slot's result (0 without one). */
RC LogDestFlush(HLOGDEST hDest);
/* The trace's line writer: composes prefix, a blank, the formatted text and
 * "\n" (cut to 1023 bytes, the newline only when room is left) in the
 * destination's buffer and writes it (write slot with module "XXX",
 * severity 0, number 1, no highlight; otherwise writeString).  Not filtered.
 * flags is not used.  9 when the destination is not open; the slot's
 * failure is returned. */
RC LogSrcFormat(HLOGSRC hSrc, int flags, const LOG_POS *pPos, const char *pszPrefix, const char *pszFormat,
                va_list args);

/* ---- Messages ----------------------------------------------------------- */

/* Formats a message (C-locale numbers, at most 1023 bytes) and hands it on.
 * flags: LOG_MESSAGE_FORCED, LOG_MESSAGE_HIGHLIGHT.  pszModule is a
 * three-letter producer tag (NULL for none), number the producer's message
 * number.  The Log's effective mask passes severities 3 to 6 by their own
 * bit, fatal and error (both important) when bit 0 or bit 1 is set, and
 * nothing else unless it is the pass-all mask; a message it drops gives 0
 * (forced messages skip the mask).  When the
 * Log is not retaining, the text (without a final newline; an empty text is
 * dropped) goes to the destination's write slot, or else writeString, and the
 * slot's failure is returned.  When retaining, the message is held back (1 on
 * allocation failure).  A source without a Log gives 8. */
RC LogSrcMessage(HLOGSRC hSrc, int flags, const LOG_POS *pPos, const char *pszModule, int number,
                 LOG_SEVERITY severity, const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 7, 8)))
#endif
    ;
/* LogSrcMessage with an argument list. */
RC LogSrcMessageV(HLOGSRC hSrc, int flags, const LOG_POS *pPos, const char *pszModule, int number,
                  LOG_SEVERITY severity, const char *pszFormat, va_list args);

/* With on, a source that does not retain starts retaining (the Log holds
 * messages back while any source retains).  With off, a retaining source
 * discards every retained message of its Log, clears the selection and stops
 * retaining.  Otherwise nothing changes.  A source without a Log gives 8. */
RC LogSrcRetainMessages(HLOGSRC hSrc, BOOL bOn);
/* A retaining source writes the Log's retained messages, oldest first (all
 * of them, or only the important ones: forced, fatal, error, or let through
 * by a mask with bits 31 to 63 set), then discards all of them and clears
 * the selection; the source keeps retaining.  A write failure is traced and
 * ends the writing.  Returns 0 (also for a source that does not retain). */
RC LogSrcReleaseMessages(HLOGSRC hSrc, BOOL bAll);

VX_EXTERN_C_END

#endif
