// The message log: severity filter, held-back messages, the selection and
// the file destination.
#include "log.h"
#include "mem.h"
#include "rc.h"
#include "stringfactory.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <new>

namespace {

// One held-back message.
struct RETAINED_MESSAGE {
    LOG_POS pos;
    // Up to three characters of the module name. _Retain starts from a zeroed struct and writes at
    // most indexes 0 to 2, so index 3 is always the terminator.
    char szModule[4];
    LOG_SEVERITY severity;
    int number;
    // Owned by the entry and made from the Log's own factory. Whoever removes the entry from the
    // list must destroy it.
    HSTRING hText;
    BOOL bHighlight;
    // Decided when the message is logged and read on release: LogSrcReleaseMessages with bAll
    // false writes important entries and drops the others.
    BOOL bImportant;
};

} // namespace

// A backend (function table plus its handle) with the buffer in which messages are formatted.
// Several Logs may share one through the reference count, and they then share the buffer too.
struct _LogDest {
    std::atomic<int> cRef{1};
    bool bOpened = false;
    // Set by the first failed open and never cleared, so LogDestOpen calls the backend's pfOpen no
    // further.
    bool bOpenFailed = false;
    // LOGDEST_BUFFER_SIZE bytes, rewritten by each message or formatted line. The text handed to
    // the backend points into it, so a backend that needs the text later has to copy it.
    char *pszBuffer = nullptr;
    const LOGDEST_FUNCTIONS *pFunctions = nullptr;
    void *pHandle = nullptr;
};

// Only the reference count is atomic. The mask, the selection flags and the retained list are
// plain fields, so using one Log from several threads at once needs a lock outside this code.
struct _Log {
    std::atomic<int> cRef{1};
    // Combined by AND with the destination's mask in LogQuerySeverityMask, so either side can shut
    // a severity out.
    WYKFLAGS mask = 0;
    _LogDest *pDest = nullptr;
    HSTRINGFACTORY hFactory = nullptr;
    // Number of attached sources with bRetaining set. While it is above zero, messages that pass
    // the filter are held back, whichever source of the Log they come from.
    int cRetain = 0;
    // Pending means that the next message takes the highlight. Made means that the highlight is
    // used up, and further requests are ignored until the selection is reset.
    bool bSelectionPending = false;
    bool bSelectionMade = false;
    GROWARRAY retained{};
};

// Refers to its Log by a counted reference. The Log keeps no pointer back, so there is no cycle,
// and a Log lives at least as long as the sources attached to it.
struct _LogSrc {
    std::atomic<int> cRef{1};
    _Log *pLog = nullptr;
    // Whether this source is counted in its Log's cRetain. The two must change together, or the
    // Log would hold messages back with nobody left to release them.
    bool bRetaining = false;
};

namespace {

// Flags of the Log's own factory: its Strings are used by one thread at a
// time, and held-back texts come and go in batches, so they are pooled.
constexpr int LOG_FACTORY_FLAGS = STRINGFACTORY_NO_STRING_LOCKING | STRINGFACTORY_POOLING;
constexpr int RETAINED_GROWTH_STEP = 256;
// The mask of a backend that has no pfQuerySeverityMask, and the starting value passed to one that
// has.
constexpr WYKFLAGS DEFAULT_DEST_MASK = SEVERITY_MASK_ALL;

// Messages are formatted in the C locale whatever the process locale is:
// the application switches to the user's locale, and "1,5" must not reach
// a grammar author's message list as a number.
int _VFormat(char *pszBuffer, size_t cb, const char *pszFormat, va_list args)
{
    // Created once, on the first call, and kept for the life of the process. If it cannot be
    // created, s_cLocale stays null and the text is formatted in the caller's current locale.
    static locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    locale_t previous = static_cast<locale_t>(0);
    // uselocale changes the locale of the calling thread alone, so other threads keep theirs. The
    // previous one must be put back before returning.
    if (s_cLocale != static_cast<locale_t>(0))
        previous = uselocale(s_cLocale);
    va_list copy;
    // vsnprintf uses up the list it is given; working on a copy leaves the caller's args
    // untouched.
    va_copy(copy, args);
    int cch = std::vsnprintf(pszBuffer, cb, pszFormat, copy);
    va_end(copy);
    if (previous != static_cast<locale_t>(0))
        uselocale(previous);
    // The length the whole text needs, not what was stored: a result of cb or more means that the
    // text was cut.
    return cch;
}

// A text cut at the buffer's end may end inside a UTF-8 sequence; the cut
// moves back to the start of that character so that the message stays
// valid UTF-8 (a String could not be made from it otherwise).
size_t _CutAtCharacter(char *psz, size_t cch)
{
    // Walks back over continuation bytes (10xxxxxx) to the last lead byte, at most four bytes
    // since no UTF-8 character is longer. Example: "abc" followed by E2 82 has cch 5. 82 is
    // skipped, E2 is found at index 3 and needs 3 bytes, and 3 + 3 > 5, so the text ends at 3.
    // With the third byte AC present cch is 6, 3 + 3 fits, and nothing is removed.
    size_t iLead = cch;
    for (size_t cBack = 0; cBack < 4 && iLead > 0; ++cBack) {
        unsigned char c = static_cast<unsigned char>(psz[iLead - 1]);
        if ((c & 0xC0) != 0x80) {
            --iLead;
            size_t cbChar = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
            if (iLead + cbChar > cch) {
                psz[iLead] = '\0';
                return iLead;
            }
            return cch;
        }
        --iLead;
    }
    // No lead byte within four bytes, or an empty text: there is no character start to cut at, so
    // the length stays as it is.
    return cch;
}

// Formats into a buffer of cb bytes and returns the stored length, cut at a
// character when the text was too long (*pbCut then true); -1 for a bad
// format.
long long _FormatCut(char *psz, size_t cb, bool *pbCut, const char *pszFormat, va_list args)
{
    int cch = _VFormat(psz, cb, pszFormat, args);
    *pbCut = false;
    if (cch < 0)
        return -1;
    // Strictly less, because the terminator needs a byte too. With cb 8, a text of 7 fits, while
    // one of 8 is stored as 7 bytes and counts as cut.
    if (static_cast<size_t>(cch) < cb)
        return cch;
    *pbCut = true;
    // cb must be at least 1 here, or cb - 1 would wrap around. LogSrcFormat keeps to this by
    // passing the rest of the buffer only when the prefix was not cut.
    return static_cast<long long>(_CutAtCharacter(psz, cb - 1));
}

long long _FormatCutF(char *psz, size_t cb, bool *pbCut, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    long long cch = _FormatCut(psz, cb, pbCut, pszFormat, args);
    va_end(args);
    return cch;
}

RETAINED_MESSAGE *_Retained(const _Log *pLog, int32_t i)
{
    return static_cast<RETAINED_MESSAGE *>(GrowArrayEntry(&pLog->retained, i));
}

// Empties the list and also clears both selection flags, since the highlight may belong to a
// message that is now gone. The array itself stays usable for further messages.
void _DiscardRetained(_Log *pLog)
{
    for (int32_t i = 0; i < pLog->retained.cUsedEntries; ++i) {
        RETAINED_MESSAGE *pMessage = _Retained(pLog, i);
        if (pMessage->hText != nullptr && StringDestroy(pMessage->hText) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("String", "StringDestroy");
        pMessage->hText = nullptr;
    }
    GrowArrayEmpty(&pLog->retained);
    pLog->bSelectionPending = false;
    pLog->bSelectionMade = false;
}

// Ends the retention of a source that goes away (destroyed or detached) so
// that its Log does not hold messages back for ever; once nobody retains,
// nobody could release what is held, so it is discarded.
void _AbandonRetention(_LogSrc *pSrc)
{
    // pLog must still be set when this runs, so callers use it before they drop their reference to
    // the Log.
    if (!pSrc->bRetaining || pSrc->pLog == nullptr)
        return;
    _Log *pLog = pSrc->pLog;
    pSrc->bRetaining = false;
    // With two retaining sources the first to leave takes the count from 2 to 1 and the messages
    // stay for the other; the second takes it to 0 and they are discarded.
    if (--pLog->cRetain <= 0)
        _DiscardRetained(pLog);
}

// Prefers pfWrite, which receives module, severity, number and highlight separately. pfWriteString
// gets just the position, the text and its length. A backend with neither accepts the message and
// drops it. pfWrite is given no length, so pszText must be terminated.
RC _WriteToDest(_LogDest *pDest, const LOG_POS *pPos, const char *pszModule, const char *pszText, size_t cbText,
                LOG_SEVERITY severity, int number, BOOL bHighlight)
{
    const LOGDEST_FUNCTIONS *pFunctions = pDest->pFunctions;
    if (pFunctions->pfWrite != nullptr)
        return pFunctions->pfWrite(pDest->pHandle, pPos, pszModule, pszText, severity, number, bHighlight);
    if (pFunctions->pfWriteString != nullptr)
        return pFunctions->pfWriteString(pDest->pHandle, pPos, pszText, cbText);
    return RC_SUCCESS;
}

// Decides whether a message passes the Log's effective mask and whether it
// is important.
RC _Filter(_Log *pLog, LOG_SEVERITY severity, bool *pbPass, bool *pbImportant)
{
    WYKFLAGS mask = 0;
    RC rc = LogQuerySeverityMask(pLog, &mask);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbPass = false;
    // Every bit of SEVERITY_MASK_PASS_ALL must be present. This test comes before the range check,
    // so in this mode even a severity outside the known range passes, and each message counts as
    // important.
    if ((mask & SEVERITY_MASK_PASS_ALL) == SEVERITY_MASK_PASS_ALL) {
        *pbPass = true;
        *pbImportant = true;
        return RC_SUCCESS;
    }
    // The result stays "not passed" here. The check also keeps the shift further down within the
    // range of defined severities.
    if (severity < SEVERITY_FATAL || severity > SEVERITY_DEBUG)
        return RC_SUCCESS;
    if (severity == SEVERITY_FATAL || severity == SEVERITY_ERROR) {
        // Fatal and error are one class for the filter: either bit lets both
        // through, so a mask naming only one of them still shows every
        // failure.
        constexpr WYKFLAGS kFailureBits = (WYKFLAGS{1} << (SEVERITY_FATAL - 1)) | (WYKFLAGS{1} << (SEVERITY_ERROR - 1));
        *pbPass = (mask & kFailureBits) != 0;
        *pbImportant = true;
        return RC_SUCCESS;
    }
    *pbPass = (mask & (WYKFLAGS{1} << (severity - 1))) != 0;
    return RC_SUCCESS;
}

// Holds a message back in the Log's list. The text is formatted now because the arguments are
// valid only during the call; a text too long for the buffer is stored cut.
RC _Retain(_Log *pLog, const LOG_POS *pPos, const char *pszModule, int number, LOG_SEVERITY severity,
           bool bHighlight, bool bImportant, const char *pszFormat, va_list args)
{
    char szText[LOGDEST_BUFFER_SIZE];
    bool bCut = false;
    if (_FormatCut(szText, sizeof szText, &bCut, pszFormat, args) < 0)
        return TRACE_RC(RC_INVALID_FORMAT);
    // Zeroed, so a missing position or module name is kept as zeros or an empty string.
    RETAINED_MESSAGE message{};
    if (pPos != nullptr)
        message.pos = *pPos;
    if (pszModule != nullptr) {
        for (size_t i = 0; i < 3 && pszModule[i] != '\0'; ++i)
            message.szModule[i] = pszModule[i];
    }
    message.severity = severity;
    message.number = number;
    message.bHighlight = bHighlight;
    message.bImportant = bImportant;
    RC rc = StringCreateFromUtf8String(&message.hText, pLog->hFactory, szText);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    int32_t cUsed = pLog->retained.cUsedEntries;
    // The String already exists but no entry owns it yet, so it has to be destroyed here if the
    // list cannot grow.
    if (GrowArrayEnsure(&pLog->retained, cUsed + 1) != RC_SUCCESS) {
        StringDestroy(message.hText);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    *_Retained(pLog, cUsed) = message;
    // Raised last, once the entry is complete, so that code walking the list finds filled entries
    // only. From here on the list owns the String.
    pLog->retained.cUsedEntries = cUsed + 1;
    return RC_SUCCESS;
}

} // namespace

// ---- The file destination --------------------------------------------------

namespace {

// The backend's handle is a cell holding a FILE pointer, not the stream itself, because the stream
// comes later with _OpenFile. A null cell means that no file is open, and the functions below rely
// on that.
RC _CreateFile(void **ppHandle, void *)
{
    FILE **ppFile = static_cast<FILE **>(CAlloc(sizeof(FILE *)));
    if (ppFile == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *ppHandle = ppFile;
    return RC_SUCCESS;
}

RC _OpenFile(void *pHandle, const char *pszName)
{
    FILE **ppFile = static_cast<FILE **>(pHandle);
    if (pszName == nullptr)
        return RC_INVALID_PARAMETER;
    // A second open must not lose the stream of the first.
    if (*ppFile != nullptr) {
        std::fclose(*ppFile);
        *ppFile = nullptr;
    }
    *ppFile = std::fopen(pszName, "w");
    return *ppFile != nullptr ? RC_SUCCESS : RC_FILE_OPEN;
}

// Writes one message as a line, adding a newline if the text lacks one: "abc" and "abc\n" both put
// four bytes into the file. The position is not used. An empty text succeeds before the stream is
// looked at, which also keeps the index cbText - 1 valid.
RC _WriteToFile(void *pHandle, const LOG_POS *, const char *pszText, size_t cbText)
{
    FILE *pFile = *static_cast<FILE **>(pHandle);
    if (cbText == 0)
        return RC_SUCCESS;
    if (pFile == nullptr || pszText == nullptr)
        return RC_INVALID_CONTEXT;
    if (std::fwrite(pszText, 1, cbText, pFile) != cbText)
        return RC_FILE_WRITE;
    if (pszText[cbText - 1] != '\n' && std::fputc('\n', pFile) == EOF)
        return RC_FILE_WRITE;
    return RC_SUCCESS;
}

RC _FlushFile(void *pHandle)
{
    FILE *pFile = *static_cast<FILE **>(pHandle);
    if (pFile == nullptr)
        return RC_SUCCESS;
    return std::fflush(pFile) == 0 ? RC_SUCCESS : RC_FILE_FLUSH;
}

// May be called again after a close: the cleared cell makes the second call a success that does
// nothing.
RC _CloseFile(void *pHandle)
{
    FILE **ppFile = static_cast<FILE **>(pHandle);
    if (*ppFile == nullptr)
        return RC_SUCCESS;
    // fclose releases the stream even when it fails, so the cell is cleared
    // either way.
    int result = std::fclose(*ppFile);
    *ppFile = nullptr;
    return result == 0 ? RC_SUCCESS : RC_FILE_CLOSE;
}

// Frees the cell alone. The stream has to be closed first, which LogDestDestroy does by calling
// pfClose before pfDestroy.
RC _DestroyFile(void *pHandle)
{
    Free(pHandle);
    return RC_SUCCESS;
}

} // namespace

extern "C" {

// The entries are positional and must follow the field order of LOGDEST_FUNCTIONS. With no
// pfWrite, messages go through _WriteToFile; with no mask query, the destination uses
// DEFAULT_DEST_MASK.
const LOGDEST_FUNCTIONS _LogDestFileFunctions = {
    _CreateFile, _OpenFile, nullptr, _WriteToFile, _FlushFile, _CloseFile, _DestroyFile, nullptr,
};
const LOGDEST_FUNCTIONS *const pLogDestFileFunctions = &_LogDestFileFunctions;

// ---- Log ----------------------------------------------------------------------

RC LogCreate(HLOG *phLog)
{
    if (phLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _Log *pLog = vx::New<_Log>();
    if (pLog == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = StringFactoryCreate(&pLog->hFactory, nullptr, LOG_FACTORY_FLAGS);
    if (rc != RC_SUCCESS) {
        // The Log has no list and no destination yet, so freeing the struct is enough. *phLog is
        // set on success only.
        vx::Delete(pLog);
        return TRACE_RC(rc);
    }
    GrowArrayInit(&pLog->retained, sizeof(RETAINED_MESSAGE), RETAINED_GROWTH_STEP, nullptr);
    *phLog = pLog;
    return RC_SUCCESS;
}

RC LogCreateReference(HLOG *phNew, HLOG hLog)
{
    if (phNew == nullptr || hLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Relaxed order is enough, since the caller already holds a reference and the object cannot go
    // away meanwhile.
    hLog->cRef.fetch_add(1, std::memory_order_relaxed);
    *phNew = hLog;
    return RC_SUCCESS;
}

RC LogDestroy(HLOG hLog)
{
    if (hLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // fetch_sub returns the count before the call, so 1 marks the last reference. The
    // acquire-release order makes what other threads did before dropping theirs visible to the
    // thread that tears the Log down.
    if (hLog->cRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    if (hLog->pDest != nullptr && LogDestDestroy(hLog->pDest) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogDest", "LogDestroy");
    // Must come before the factory is destroyed, because the held-back Strings were made from it.
    _DiscardRetained(hLog);
    GrowArrayClear(&hLog->retained, FALSE);
    if (StringFactoryDestroy(hLog->hFactory) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StringFactory", "LogDestroy");
    vx::Delete(hLog);
    return RC_SUCCESS;
}

// ---- LogSrc -------------------------------------------------------------------

RC LogSrcCreate(HLOGSRC *phSrc)
{
    if (phSrc == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _LogSrc *pSrc = vx::New<_LogSrc>();
    if (pSrc == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *phSrc = pSrc;
    return RC_SUCCESS;
}

RC LogSrcCreateReference(HLOGSRC *phNew, HLOGSRC hSrc)
{
    if (phNew == nullptr || hSrc == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hSrc->cRef.fetch_add(1, std::memory_order_relaxed);
    *phNew = hSrc;
    return RC_SUCCESS;
}

RC LogSrcDestroy(HLOGSRC hSrc)
{
    if (hSrc == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hSrc->cRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    // Needs the Log, so it runs before the reference to it is dropped on the next step.
    _AbandonRetention(hSrc);
    if (hSrc->pLog != nullptr && LogDestroy(hSrc->pLog) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "LogSrcDestroy");
    vx::Delete(hSrc);
    return RC_SUCCESS;
}

// ---- LogDest ------------------------------------------------------------------

RC LogDestCreate(HLOGDEST *phDest, void *, const LOGDEST_FUNCTIONS *pFunctions, void *pCreateArg)
{
    // pfCreate is the one slot a backend must supply; the others are tested for null before use.
    if (phDest == nullptr || pFunctions == nullptr || pFunctions->pfCreate == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _LogDest *pDest = vx::New<_LogDest>();
    if (pDest == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    pDest->pszBuffer = static_cast<char *>(CAlloc(LOGDEST_BUFFER_SIZE));
    if (pDest->pszBuffer == nullptr) {
        vx::Delete(pDest);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    pDest->pFunctions = pFunctions;
    RC rc = pFunctions->pfCreate(&pDest->pHandle, pCreateArg);
    if (rc != RC_SUCCESS) {
        // Half made: the backend does not exist, so only our own parts go.
        Free(pDest->pszBuffer);
        vx::Delete(pDest);
        return TRACE_RC(rc);
    }
    *phDest = pDest;
    return RC_SUCCESS;
}

// Returns the same destination with one more reference; each reference needs its own
// LogDestDestroy.
RC LogDestCreateReference(HLOGDEST *phNew, HLOGDEST hDest)
{
    if (phNew == nullptr || hDest == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hDest->cRef.fetch_add(1, std::memory_order_relaxed);
    *phNew = hDest;
    return RC_SUCCESS;
}

RC LogDestDestroy(HLOGDEST hDest)
{
    if (hDest == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hDest->cRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    // Nobody holds a reference any more, so a failure cannot keep the
    // destination alive: the teardown completes and the first failure is
    // reported.
    RC rcFirst = RC_SUCCESS;
    const LOGDEST_FUNCTIONS *pFunctions = hDest->pFunctions;
    if (hDest->pHandle != nullptr) {
        // Close is called only after a successful LogDestOpen, and before pfDestroy takes the
        // handle away.
        if (hDest->bOpened && pFunctions->pfClose != nullptr) {
            RC rc = pFunctions->pfClose(hDest->pHandle);
            if (rc != RC_SUCCESS)
                rcFirst = TRACE_RC(rc);
        }
        hDest->bOpened = false;
        if (pFunctions->pfDestroy != nullptr) {
            RC rc = pFunctions->pfDestroy(hDest->pHandle);
            // A close failure already stored in rcFirst is kept, so the caller learns of the
            // earlier error.
            if (rc != RC_SUCCESS && rcFirst == RC_SUCCESS)
                rcFirst = TRACE_RC(rc);
        }
        hDest->pHandle = nullptr;
    }
    Free(hDest->pszBuffer);
    vx::Delete(hDest);
    return rcFirst;
}

// ---- Wiring -------------------------------------------------------------------

RC LogAttachSrc(HLOG hLog, HLOGSRC hSrc)
{
    if (hLog == nullptr || hSrc == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A source feeds one Log at a time. It has to be detached before it can be attached again,
    // even to the same Log.
    if (hSrc->pLog != nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = LogCreateReference(&hSrc->pLog, hLog);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The Log argument is ignored, as the source knows its own Log. Detaching a source that has none
// succeeds.
RC LogDetachSrc(HLOG, HLOGSRC hSrc)
{
    if (hSrc == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hSrc->pLog == nullptr)
        return RC_SUCCESS;
    _AbandonRetention(hSrc);
    _Log *pLog = hSrc->pLog;
    // Cleared before LogDestroy, which may free the Log, so the source never points to a freed
    // one.
    hSrc->pLog = nullptr;
    if (LogDestroy(pLog) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "LogDetachSrc");
    return RC_SUCCESS;
}

RC LogAttachDest(HLOG hLog, HLOGDEST hDest)
{
    if (hLog == nullptr || hDest == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hLog->pDest != nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // The Log takes its own reference, so the caller still has to destroy the one it holds. A Log
    // has one destination, and nothing here replaces it.
    RC rc = LogDestCreateReference(&hLog->pDest, hDest);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Settings and queries -------------------------------------------------------

RC LogSetSeverityMask(HLOG hLog, WYKFLAGS mask)
{
    if (hLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Takes effect for messages logged from now on. Held-back ones passed the filter when they
    // were logged and are not tested again.
    hLog->mask = mask;
    return RC_SUCCESS;
}

RC LogQuerySeverityMask(HLOG hLog, WYKFLAGS *pMask)
{
    if (hLog == nullptr || pMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Without a destination the effective mask is empty, whatever the Log's own mask says.
    if (hLog->pDest == nullptr) {
        *pMask = 0;
        return RC_SUCCESS;
    }
    WYKFLAGS destMask = 0;
    RC rc = LogDestQuerySeverityMask(hLog->pDest, &destMask);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pMask = hLog->mask & destMask;
    return RC_SUCCESS;
}

RC LogSrcQuerySeverityMask(HLOGSRC hSrc, WYKFLAGS *pMask)
{
    if (hSrc == nullptr || hSrc->pLog == nullptr || pMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return LogQuerySeverityMask(hSrc->pLog, pMask);
}

RC LogDestQuerySeverityMask(HLOGDEST hDest, WYKFLAGS *pMask)
{
    if (hDest == nullptr || pMask == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    WYKFLAGS mask = DEFAULT_DEST_MASK;
    if (hDest->pFunctions->pfQuerySeverityMask != nullptr) {
        RC rc = hDest->pFunctions->pfQuerySeverityMask(hDest->pHandle, &mask);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    *pMask = mask;
    return RC_SUCCESS;
}

// Lends the factory without adding a reference. It goes away with the Log, so it must not be used
// after that.
RC LogQueryStringFactory(HLOG hLog, HSTRINGFACTORY *phFactory)
{
    if (hLog == nullptr || phFactory == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phFactory = hLog->hFactory;
    return RC_SUCCESS;
}

// Lends the Log without adding a reference; the result is null, with RC_SUCCESS, for a source that
// is not attached.
RC LogSrcQueryLog(HLOGSRC hSrc, HLOG *phLog)
{
    if (hSrc == nullptr || phLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phLog = hSrc->pLog;
    return RC_SUCCESS;
}

RC LogResetSelection(HLOG hLog)
{
    if (hLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hLog->bSelectionPending = false;
    hLog->bSelectionMade = false;
    return RC_SUCCESS;
}

RC LogSrcSetSelectionToNextMessage(HLOGSRC hSrc)
{
    if (hSrc == nullptr || hSrc->pLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Ignored once a message has taken the highlight, so at most one message is highlighted until
    // the selection is reset.
    if (!hSrc->pLog->bSelectionMade)
        hSrc->pLog->bSelectionPending = true;
    return RC_SUCCESS;
}

// ---- Destination operations --------------------------------------------------

RC LogDestOpen(HLOGDEST hDest, const char *pszName)
{
    if (hDest == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hDest->bOpenFailed) {
        std::fprintf(stderr, "Error opening trace file '%s'", pszName != nullptr ? pszName : "");
        return RC_SUCCESS;
    }
    // A backend without an open slot leaves bOpened false, and LogSrcFormat then refuses to write
    // to it.
    if (hDest->pFunctions->pfOpen == nullptr)
        return RC_SUCCESS;
    RC rc = hDest->pFunctions->pfOpen(hDest->pHandle, pszName);
    if (rc != RC_SUCCESS) {
        hDest->bOpenFailed = true;
        return TRACE_RC(rc);
    }
    hDest->bOpened = true;
    return RC_SUCCESS;
}

RC LogDestFlush(HLOGDEST hDest)
{
    if (hDest == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hDest->pFunctions->pfFlush == nullptr)
        return RC_SUCCESS;
    RC rc = hDest->pFunctions->pfFlush(hDest->pHandle);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Writes "prefix text" and a newline straight to the destination, past the severity filter, the
// selection and the held-back list. The int argument is not used.
RC LogSrcFormat(HLOGSRC hSrc, int, const LOG_POS *pPos, const char *pszPrefix, const char *pszFormat, va_list args)
{
    if (hSrc == nullptr || hSrc->pLog == nullptr || pszFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _LogDest *pDest = hSrc->pLog->pDest;
    if (pDest == nullptr || !pDest->bOpened)
        return TRACE_RC(RC_INVALID_CONTEXT);
    char *psz = pDest->pszBuffer;
    constexpr size_t cb = LOGDEST_BUFFER_SIZE;
    // Whatever follows a cut is lost, the newline included.
    bool bCut = false;
    long long cchPrefix = _FormatCutF(psz, cb, &bCut, "%s ", pszPrefix != nullptr ? pszPrefix : "");
    if (cchPrefix < 0)
        return TRACE_RC(RC_INVALID_FORMAT);
    size_t cch = static_cast<size_t>(cchPrefix);
    if (!bCut) {
        // The text starts on the prefix's terminator and gets what is left of the buffer. An uncut
        // prefix is shorter than cb, so at least one byte remains.
        long long cchText = _FormatCut(psz + cch, cb - cch, &bCut, pszFormat, args);
        if (cchText < 0)
            return TRACE_RC(RC_INVALID_FORMAT);
        cch += static_cast<size_t>(cchText);
    }
    // The newline and the terminator need two bytes. If cb were 8, a cch of 6 would put them at 6
    // and 7, while at 7 the line goes out without its newline.
    if (!bCut && cch + 1 < cb) {
        psz[cch++] = '\n';
        psz[cch] = '\0';
    }
    RC rc = _WriteToDest(pDest, pPos, LOG_MODULE_FORMAT, psz, cch, SEVERITY_UNKNOWN, 1, FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Messages -----------------------------------------------------------------

RC LogSrcMessageV(HLOGSRC hSrc, int flags, const LOG_POS *pPos, const char *pszModule, int number,
                  LOG_SEVERITY severity, const char *pszFormat, va_list args)
{
    if (hSrc == nullptr || hSrc->pLog == nullptr || pszFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _Log *pLog = hSrc->pLog;

    // The selection is decided before the filter: a dropped message still
    // uses it up.
    bool bHighlight = false;
    if (((flags & LOG_MESSAGE_HIGHLIGHT) != 0 && !pLog->bSelectionMade) || pLog->bSelectionPending) {
        bHighlight = true;
        pLog->bSelectionMade = true;
        pLog->bSelectionPending = false;
    }

    // A forced message skips the filter and counts as important, so it is also written when only
    // the important ones are released.
    bool bImportant = (flags & LOG_MESSAGE_FORCED) != 0;
    if (!bImportant) {
        bool bPass = false;
        RC rc = _Filter(pLog, severity, &bPass, &bImportant);
        if (rc != RC_SUCCESS)
            return rc;
        if (!bPass)
            return RC_SUCCESS;
    }

    // Comes before the destination is looked at, so a Log holds messages back even while it has
    // none attached.
    if (pLog->cRetain > 0)
        return _Retain(pLog, pPos, pszModule, number, severity, bHighlight, bImportant, pszFormat, args);

    _LogDest *pDest = pLog->pDest;
    if (pDest == nullptr)
        return RC_SUCCESS;
    bool bCut = false;
    long long cch = _FormatCut(pDest->pszBuffer, LOGDEST_BUFFER_SIZE, &bCut, pszFormat, args);
    if (cch < 0)
        return TRACE_RC(RC_INVALID_FORMAT);
    size_t cb = static_cast<size_t>(cch);
    // Takes off one trailing newline, so the backend gets the bare text and decides on line ends
    // itself. A message that was just "\n" becomes empty and is not written.
    if (cb > 0 && pDest->pszBuffer[cb - 1] == '\n')
        pDest->pszBuffer[--cb] = '\0';
    if (cb == 0)
        return RC_SUCCESS;
    RC rc = _WriteToDest(pDest, pPos, pszModule != nullptr ? pszModule : "", pDest->pszBuffer, cb, severity, number,
                         bHighlight ? TRUE : FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC LogSrcMessage(HLOGSRC hSrc, int flags, const LOG_POS *pPos, const char *pszModule, int number,
                 LOG_SEVERITY severity, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    RC rc = LogSrcMessageV(hSrc, flags, pPos, pszModule, number, severity, pszFormat, args);
    va_end(args);
    return rc;
}

RC LogSrcRetainMessages(HLOGSRC hSrc, BOOL bOn)
{
    if (hSrc == nullptr || hSrc->pLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _Log *pLog = hSrc->pLog;
    // Switching on twice counts the source once, which keeps cRetain equal to the number of
    // retaining sources.
    if (bOn && !hSrc->bRetaining) {
        hSrc->bRetaining = true;
        ++pLog->cRetain;
    } else if (!bOn && hSrc->bRetaining) {
        // Switching off throws away what is still held. To keep the messages, call
        // LogSrcReleaseMessages first.
        _DiscardRetained(pLog);
        --pLog->cRetain;
        hSrc->bRetaining = false;
    }
    return RC_SUCCESS;
}

// Writes the held-back messages in the order they were logged and empties the list. The source
// goes on retaining afterwards, so later messages are held back again. A source that is not
// retaining releases nothing.
RC LogSrcReleaseMessages(HLOGSRC hSrc, BOOL bAll)
{
    if (hSrc == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!hSrc->bRetaining || hSrc->pLog == nullptr)
        return RC_SUCCESS;
    _Log *pLog = hSrc->pLog;
    // Take the batch out first: a destination that logs while it is being
    // written to appends to a fresh list instead of the one being walked.
    GROWARRAY batch = pLog->retained;
    // The struct copy above took over the entries, so the Log's array is set up anew rather than
    // emptied; emptying it would touch storage that batch now owns.
    GrowArrayInit(&pLog->retained, sizeof(RETAINED_MESSAGE), RETAINED_GROWTH_STEP, nullptr);
    _LogDest *pDest = pLog->pDest;
    bool bWriting = pDest != nullptr;
    for (int32_t i = 0; i < batch.cUsedEntries; ++i) {
        RETAINED_MESSAGE *pMessage = static_cast<RETAINED_MESSAGE *>(GrowArrayEntry(&batch, i));
        if (bWriting && (bAll || pMessage->bImportant)) {
            const char *pszText = nullptr;
            RC rc = StringQueryUTF8String(pMessage->hText, &pszText);
            if (rc == RC_SUCCESS)
                rc = _WriteToDest(pDest, &pMessage->pos, pMessage->szModule, pszText, std::strlen(pszText),
                                  pMessage->severity, pMessage->number, pMessage->bHighlight);
            if (rc != RC_SUCCESS) {
                TRACE_RC(rc);
                // After the first failure nothing more is written, but the loop goes on because
                // the remaining Strings still have to be destroyed. The failure is traced and the
                // function returns RC_SUCCESS.
                bWriting = false;
            }
        }
        if (StringDestroy(pMessage->hText) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("String", "LogSrcReleaseMessages");
    }
    GrowArrayClear(&batch, FALSE);
    // A release ends the selection along with the batch, so the messages that follow can be given
    // a highlight of their own.
    pLog->bSelectionPending = false;
    pLog->bSelectionMade = false;
    return RC_SUCCESS;
}

} // extern "C"
