// Helpers shared by the element kinds' operations and reads.
#include "elementkinds_int.h"
#include "grammarscript.h"
#include "mappingruntime.h"
#include "rc.h"
#include "structure_int.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

#include <climits>
#include <cstdarg>

// Turns an element's length into bits, evaluates length expressions in the run, and reports read
// problems in the run's log. A measuring read takes the element's length data, lets the
// expression, if there is one, replace the stored number, converts to bits and then compares with
// what is available. Results past the INT64 range saturate, so 3 bytes give 24 bits while a huge
// computed length still compares as too long. The script setter at the end is separate: it swaps a
// reference between the will-change and did-change announcements.
INT64 ElementLengthBits(INT64 length, LENGTH_UNIT unit)
{
    if (unit == LENGTH_UNIT_BITS)
        return length;
    // A computed length may be anything; never overflow the product.
    if (length > LLONG_MAX / 8)
        return LLONG_MAX;
    if (length < LLONG_MIN / 8)
        return LLONG_MIN;
    return length * 8;
}

// A failed query and a missing name both give "", so the result can go straight into a %s.
const char *ElementMessageName(HSTRUCTUREELEMENT hElement)
{
    HSTRING hName = nullptr;
    if (StructureElementQueryName(hElement, &hName) != RC_SUCCESS || hName == nullptr)
        return "";
    const char *psz = StringGetUtf8String(hName);
    return psz != nullptr ? psz : "";
}

RC ElementEvaluateLength(MAPPING_RUNTIME_DATA *pRuntime, HEXPRESSIONEVALUATOR hEvaluator, INT64 *pValue)
{
    RC rc = CallExpressionEvaluator(hEvaluator, nullptr, nullptr, pRuntime);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The evaluator leaves its result in the run's scratch value, so it has to be fetched before
    // another evaluation in the same run replaces it.
    HVALUE hScratch = nullptr;
    if ((rc = MappingRuntimeDataQueryScratchValue(pRuntime, &hScratch)) != RC_SUCCESS ||
        (rc = ValueQueryNumberSigned(hScratch, pValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

HLOGSRC ElementExpressionLogSrc(HSTRUCTUREELEMENT hElement)
{
    HSTRUCTURE hEnclosing = StructureElementEnclosing(hElement);
    return hEnclosing != nullptr ? StructureLogSrc(hEnclosing) : nullptr;
}

RC ElementLogMessage(MAPPING_RUNTIME_DATA *pRuntime, int flags, FILEPOS position, LENGTH_UNIT unit,
                     const char *pszModule, int number, LOG_SEVERITY severity, const char *pszFormat, ...)
{
    HLOGSRC hLogSrc = nullptr;
    RC rc = MappingRuntimeDataQueryLogSrc(pRuntime, &hLogSrc);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    LOG_POS pos = {position, unit, 0, 0};
    va_list args;
    va_start(args, pszFormat);
    rc = LogSrcMessageV(hLogSrc, flags, &pos, pszModule, number, severity, pszFormat, args);
    va_end(args);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC ElementMeasureRead(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start, FILEPOS available,
                      const char *pszModule, const char *pszKind, const LENGTH_DATA **ppLength, INT64 *pBits,
                      INT64 *pcBits, BOOL *pbStop, bool *pbEnded)
{
    *pbEnded = false;
    const LENGTH_DATA *pLength = &NonSetLengthData;
    RC rc = StructureElementQueryLengthData(hElement, &pLength, TRUE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Kept in the element's own unit beside the bit count, because the message for a negative size
    // prints this number.
    INT64 length = pLength->length;
    if (pLength->evaluator != nullptr && (rc = ElementEvaluateLength(pRuntime, pLength->evaluator, &length)) != RC_SUCCESS)
        return TRACE_RC(rc);
    INT64 bits = ElementLengthBits(length, pLength->unit);
    *ppLength = pLength;
    *pBits = bits;
    if (bits < 0) {
        // Only a computed length can be negative; it fails this element
        // instead of handing the structure a negative size.  The message
        // gives the size in the element's own unit, as the user wrote it.
        *pbStop = TRUE;
        *pbEnded = true;
        return ElementLogMessage(pRuntime, LOG_MESSAGE_HIGHLIGHT, start, LENGTH_UNIT_BITS, pszModule, 1, SEVERITY_ERROR,
                                 "Negative %s size value '%lld' is invalid - element '%s'", pszKind,
                                 static_cast<long long>(length), ElementMessageName(hElement));
    }
    // With nothing left even a zero length ends the read: 0 bits of 0 available stops here, while
    // 0 bits of 8 available succeeds. *pcBits reports the size that was wanted; on success it is
    // left to the caller.
    if (available <= 0 || bits > available) {
        *pcBits = bits;
        *pbStop = TRUE;
        *pbEnded = true;
        return ElementLogMessage(pRuntime, LOG_MESSAGE_HIGHLIGHT, start, LENGTH_UNIT_BITS, pszModule, 1, SEVERITY_DEBUG,
                                 "Length '%lld' bits for element '%s' exceeds remaining size of '%lld' bits",
                                 static_cast<long long>(bits), ElementMessageName(hElement),
                                 static_cast<long long>(available));
    }
    return RC_SUCCESS;
}

RC ElementSetScriptField(HSTRUCTUREELEMENT hElement, HSCRIPT *pField, HSCRIPT hScript, const char *pszOperation)
{
    if (*pField == hScript)
        return RC_SUCCESS;
    RC rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_SCRIPT);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The new reference is taken before the old one is released, so a failure here leaves the
    // field holding its old script.
    HSCRIPT hNew = nullptr;
    if (hScript != nullptr && (rc = ScriptCreateReference(&hNew, hScript)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HSCRIPT hOld = *pField;
    *pField = hNew;
    // The field already holds the new script, so a failed release is traced and the change still
    // announced.
    if (hOld != nullptr && ScriptDestroy(hOld) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Script", pszOperation);
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_SCRIPT);
}
