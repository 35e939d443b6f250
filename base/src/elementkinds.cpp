// Helpers shared by the element kinds' operations and reads.
#include "elementkinds_int.h"
#include "mappingruntime.h"
#include "rc.h"
#include "structure_int.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

#include <climits>
#include <cstdarg>

// Small helpers for work on structure elements: one turns a length and its unit into bits, one
// computes a length by running an expression, and the others fetch what a message about an element
// needs and write it. They keep no state of their own; a computed number travels through the
// runtime data's scratch value.
INT64 ElementLengthBits(INT64 length, LENGTH_UNIT unit)
{
    if (unit == LENGTH_UNIT_BITS)
        return length;
    // A computed length may be anything; never overflow the product.
    if (length > LLONG_MAX / 8)
        return LLONG_MAX;
    // The lowest length still multiplied is LLONG_MIN / 8, which gives exactly LLONG_MIN.
    if (length < LLONG_MIN / 8)
        return LLONG_MIN;
    return length * 8;
}

// A failed lookup and a missing name both give an empty text, never null, so the result can go
// straight to a %s.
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
    HVALUE hScratch = nullptr;
    // The evaluator call returns only a code; its number is fetched from the scratch value
    // afterwards, so the order matters.
    if ((rc = MappingRuntimeDataQueryScratchValue(pRuntime, &hScratch)) != RC_SUCCESS ||
        (rc = ValueQueryNumberSigned(hScratch, pValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

HLOGSRC ElementExpressionLogSrc(HSTRUCTUREELEMENT hElement)
{
    HSTRUCTURE hEnclosing = nullptr;
    if (StructureElementQueryEnclosingStructure(hElement, &hEnclosing) != RC_SUCCESS || hEnclosing == nullptr)
        return nullptr;
    return StructureLogSrc(hEnclosing);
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
