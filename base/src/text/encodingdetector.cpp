// Charset detection over ICU's ucsdet: every candidate ICU reports, keyed by
// the default factory's canonical encoding name.
#include "encodingdetector.h"

#include "mem.h"
#include "rc.h"
#include "sortcol.h"
#include "stringfactory.h"
#include "strutil.h"
#include "trace.h"
#include "ownership_int.h"

#include <unicode/ucsdet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Records come from CAlloc and go through Free, and SetData copies them by assignment, so this
// must stay plain data without constructors or owned pointers. The language name is cut to 255
// bytes plus its terminator.
struct Match {
    char szLanguage[256];
    float confidence;
    ENCODING encoding; // canonical pointer of the default factory
};

struct DetectorCloser {
    void operator()(UCharsetDetector *p) const { ucsdet_close(p); }
};

int _CompareEncodingNames(const void *pSearched, const void *pEntryKey)
{
    return CompareStrings(static_cast<const char *>(pSearched), static_cast<const char *>(pEntryKey));
}

} // namespace

struct _EncodingDetector {
    std::atomic<int> cReferences{1};
    // A copy: a later candidate of the same name replaces (and frees) the
    // table's record, which must not leave this dangling.
    Match best{};
    bool bHasBest = false;
    // Stays null: StringFactoryQueryUniversalEncodingString takes a null handle for the default
    // factory, so all detectors share the same canonical pointers.
    HSTRINGFACTORY hFactory = nullptr; // always the default factory
    HSORTCOL hMatches = nullptr;
};

extern "C" {

RC EncodingDetectorCreate(HENCODINGDETECTOR *phDetector)
{
    if (phDetector == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HENCODINGDETECTOR hDetector = vx::New<_EncodingDetector>();
    if (hDetector == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = SortColCreate(&hDetector->hMatches, _CompareEncodingNames, nullptr, FreeCallback);
    if (rc != RC_SUCCESS) {
        vx::Delete(hDetector);
        return TRACE_RC(rc);
    }
    *phDetector = hDetector;
    return RC_SUCCESS;
}

RC EncodingDetectorDestroy(HENCODINGDETECTOR hDetector)
{
    if (hDetector == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Only the last reference frees the object. The acquire-release order lets the thread that
    // frees it see what the other holders wrote before letting go.
    if (hDetector->cReferences.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    RC rc = SortColDestroy(hDetector->hMatches);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    // Freed even when the table reported an error; the handle is spent either way and the caller
    // merely learns the code.
    vx::Delete(hDetector);
    return rc;
}

// Once the old candidates are dropped, no former answer can survive a failure. When one candidate
// fails with an error the loop stops: those already stored remain usable and the code is returned.
// A candidate whose name ICU cannot give is just skipped.
RC EncodingDetectorSetData(HENCODINGDETECTOR hDetector, const BYTE *pData, int cb)
{
    if (hDetector == nullptr || cb < 0 || (pData == nullptr && cb > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = SortColEmpty(hDetector->hMatches);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    hDetector->bHasBest = false;
    // ICU answers UTF-8 for no bytes at all; nothing was detected.
    if (cb == 0)
        return RC_SUCCESS;
    UErrorCode error = U_ZERO_ERROR;
    // The matches and their strings belong to ICU's detector, and ucsdet_setText keeps only a
    // pointer to the text. Neither may be used after this call, hence the language is copied into
    // the record and the name is exchanged for a canonical pointer.
    std::unique_ptr<UCharsetDetector, DetectorCloser> pDetector(ucsdet_open(&error));
    if (U_FAILURE(error)) {
        TRACE_FATAL("Error opening charset detector: '%s'", u_errorName(error));
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    ucsdet_setText(pDetector.get(), reinterpret_cast<const char *>(pData), cb, &error);
    int32_t cFound = 0;
    const UCharsetMatch **ppFound = U_SUCCESS(error) ? ucsdet_detectAll(pDetector.get(), &cFound, &error) : nullptr;
    if (U_FAILURE(error)) {
        TRACE_FATAL("Error detecting charset: '%s'", u_errorName(error));
        return TRACE_RC(RC_CONVERT_STRING);
    }
    float bestConfidence = 0;
    for (int32_t i = 0; i < cFound; ++i) {
        error = U_ZERO_ERROR;
        const char *pszName = ucsdet_getName(ppFound[i], &error);
        if (U_FAILURE(error) || pszName == nullptr)
            continue;
        auto *pMatch = static_cast<Match *>(CAlloc(sizeof(Match)));
        if (pMatch == nullptr) {
            rc = TRACE_RC(RC_OUT_OF_MEMORY);
            break;
        }
        rc = StringFactoryQueryUniversalEncodingString(hDetector->hFactory, &pMatch->encoding, pszName);
        if (rc != RC_SUCCESS) {
            Free(pMatch);
            TRACE_RC(rc);
            break;
        }
        error = U_ZERO_ERROR;
        int32_t confidence = ucsdet_getConfidence(ppFound[i], &error);
        if (U_SUCCESS(error))
            pMatch->confidence = static_cast<float>(confidence);
        error = U_ZERO_ERROR;
        const char *pszLanguage = ucsdet_getLanguage(ppFound[i], &error);
        if (U_SUCCESS(error) && pszLanguage != nullptr) {
            size_t cbLanguage = strnlen(pszLanguage, sizeof pMatch->szLanguage - 1);
            std::memcpy(pMatch->szLanguage, pszLanguage, cbLanguage);
            pMatch->szLanguage[cbLanguage] = 0;
        }
        // After a successful insertion the record belongs to the table, so the comparison below
        // works on values taken beforehand.
        Match copy = *pMatch;
        rc = SortColInsertElement(hDetector->hMatches, const_cast<char *>(pMatch->encoding), pMatch, nullptr);
        if (rc != RC_SUCCESS) {
            Free(pMatch); // the table took nothing
            TRACE_RC(rc);
            break;
        }
        // Strictly greater: the first of several equal candidates wins, and one with confidence 0
        // cannot become the best. Of 60, 60 and 30 the first stays.
        if (copy.confidence > bestConfidence) {
            bestConfidence = copy.confidence;
            hDetector->best = copy;
            hDetector->bHasBest = true;
        }
    }
    return rc;
}

// The pointer leads into the detector itself and holds until the next EncodingDetectorSetData or
// the last destroy. Without a best candidate the answer is null, still with RC_SUCCESS.
RC EncodingDetectorQueryProbableLanguage(HENCODINGDETECTOR hDetector, const char **ppszLanguage)
{
    if (hDetector == nullptr || ppszLanguage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppszLanguage = hDetector->bHasBest ? hDetector->best.szLanguage : nullptr;
    return RC_SUCCESS;
}

// The name is looked up as given, not canonicalized, so callers pass the factory's spelling,
// "ISO-8859-1" rather than "latin1". An encoding that was not among the candidates gives 0 with
// RC_SUCCESS.
RC EncodingDetectorQueryConfidenceForEncoding(HENCODINGDETECTOR hDetector, const char *pszEncoding,
                                              float *pConfidence)
{
    if (hDetector == nullptr || pszEncoding == nullptr || pConfidence == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    void *pValue = nullptr;
    BOOL bFound = FALSE;
    RC rc = SortColQueryElementByKey(hDetector->hMatches, pszEncoding, &pValue, nullptr, &bFound);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pConfidence = bFound && pValue != nullptr ? static_cast<Match *>(pValue)->confidence : 0.0f;
    return RC_SUCCESS;
}

} // extern "C"
