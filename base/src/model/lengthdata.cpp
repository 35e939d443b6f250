// Expression-valued properties: the seam to the expression evaluator and
// the LENGTH_DATA helpers.
#include "lengthdata_int.h"
#include "expressionevaluator.h"
#include "rc.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"


// Turns the text of a length or similar property into either a plain number or a kept text with
// its evaluator. ExpressionSet asks the installed service to parse, then keeps the evaluator just
// for a text with variables; LengthDataAssign and CopyLengthData store the outcome in a length
// record. The record owns its text and evaluator until LengthDataClean releases them. Evaluators
// are destroyed through whichever service is installed at that time, so the service must not be
// swapped while evaluators it made are still held.
const LENGTH_DATA NonSetLengthData = {nullptr, 0, nullptr, LENGTH_UNIT_BYTES, FALSE};

namespace {

// The expression evaluator: a constant expression is evaluated at once
// (without variables callback), one with variables keeps its evaluator.
// The value of a text of 1 to 15 decimal digits and nothing else, which the
// expression evaluator reads as exactly that whole number (15 digits stay
// exact as a double); false for any other text.
bool _PlainDecimal(const char *psz, INT64 *pValue)
{
    INT64 value = 0;
    int cDigits = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz, ++cDigits) {
        // A sixteenth digit ends the short cut. Leading zeros count as digits too, so a long run
        // of them also goes to the evaluator.
        if (cDigits == 15)
            return false;
        // For "12" the value goes from 1 to 1 * 10 + 2 = 12. With at most 15 digits it cannot
        // overflow an INT64.
        value = value * 10 + (*psz - '0');
    }
    // Rejects an empty text and one with anything after the digits, such as a sign, a space or an
    // operator.
    if (cDigits == 0 || *psz != '\0')
        return false;
    *pValue = value;
    return true;
}

RC _BuiltinParse(HSTRING hText, HLOGSRC hLogSrc, HEXPRESSIONEVALUATOR *phEvaluator, BOOL *pbHasVariables, INT64 *pValue,
                 BOOL *pbParsed)
{
    *pbParsed = FALSE;
    RC rc;
    // Most lengths in grammar files are plain numbers: they need no
    // evaluator, whose making is most of the cost of reading such a length.
    const char *pszText = nullptr;
    if (hText != nullptr && StringQueryUTF8String(hText, &pszText) == RC_SUCCESS && pszText != nullptr &&
        _PlainDecimal(pszText, pValue)) {
        *pbParsed = TRUE;
        *pbHasVariables = FALSE;
        // An evaluator passed in is left untouched here; ExpressionSet and CopyLengthData release
        // it once they see there are no variables.
        return RC_SUCCESS;
    }
    // An evaluator the property already has is used again for the new text.
    if (*phEvaluator == nullptr && (rc = ExpressionEvaluatorCreate(phEvaluator, hLogSrc)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = ExpressionEvaluatorParse(*phEvaluator, hText)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbParsed = TRUE;
    BOOL bVariables = FALSE;
    if ((rc = ExpressionEvaluatorQueryContainsVars(*phEvaluator, &bVariables)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbHasVariables = bVariables;
    // With variables there is no value yet, so *pValue stays as the caller set it.
    if (bVariables)
        return RC_SUCCESS;
    HVALUE hValue = nullptr;
    if ((rc = ValueCreate(&hValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = ExpressionEvaluatorEvaluate(*phEvaluator, hLogSrc, nullptr, nullptr, hValue);
    if (rc == RC_SUCCESS)
        rc = ValueQueryNumberSigned(hValue, pValue);
    // The scratch value is released before the code is tested, so the failing path does not leak
    // it.
    ValueDestroy(hValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _BuiltinDestroy(HEXPRESSIONEVALUATOR hEvaluator)
{
    return ExpressionEvaluatorDestroy(hEvaluator);
}

const EXPRESSION_SERVICE s_builtin = {_BuiltinParse, _BuiltinDestroy};
// A plain pointer without a lock, read on each parse and release.
const EXPRESSION_SERVICE *s_pService = &s_builtin;

} // namespace

void ExpressionServiceInstall(const EXPRESSION_SERVICE *pService)
{
    s_pService = pService != nullptr ? pService : &s_builtin;
}

const EXPRESSION_SERVICE *ExpressionServiceQuery()
{
    return s_pService;
}

void ExpressionEvaluatorRelease(HEXPRESSIONEVALUATOR *phEvaluator)
{
    if (*phEvaluator == nullptr)
        return;
    if (s_pService->pfDestroy(*phEvaluator) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("ExpressionEvaluator", "ExpressionEvaluatorRelease");
    *phEvaluator = nullptr;
}

RC ExpressionSet(HSTRING hText, HLOGSRC hLogSrc, HEXPRESSIONEVALUATOR *phEvaluator, INT64 *pNumber,
                 HSTRING *phText, EXPRESSION_OUTCOME *pOutcome)
{
    *phText = nullptr;
    BOOL bHasVariables = FALSE;
    BOOL bParsed = FALSE;
    INT64 value = 0;
    RC rc = s_pService->pfParse(hText, hLogSrc, phEvaluator, &bHasVariables, &value, &bParsed);
    if (rc != RC_SUCCESS) {
        // Covers an evaluator the property had before as well as one made by this parse. *pNumber
        // is not written on failure.
        ExpressionEvaluatorRelease(phEvaluator);
        *pOutcome = bParsed ? EXPRESSION_EVAL_FAILED : EXPRESSION_PARSE_FAILED;
        return TRACE_RC(rc);
    }
    if (!bHasVariables) {
        // A constant needs neither text nor evaluator: "12" leaves just the number 12.
        ExpressionEvaluatorRelease(phEvaluator);
        *pNumber = value;
        *pOutcome = EXPRESSION_CONSTANT;
        return RC_SUCCESS;
    }
    rc = StringCreateCopy(phText, hText);
    if (rc != RC_SUCCESS) {
        ExpressionEvaluatorRelease(phEvaluator);
        *pOutcome = EXPRESSION_EVAL_FAILED;
        return TRACE_RC(rc);
    }
    *pOutcome = EXPRESSION_VARIABLES;
    return RC_SUCCESS;
}

// Number, unit and set-here flag stay as they are; both handles end up NULL, so a second call does
// nothing.
void LengthDataClean(LENGTH_DATA *pLength)
{
    if (pLength->expression != nullptr && StringDestroy(pLength->expression) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "LengthDataClean");
    pLength->expression = nullptr;
    ExpressionEvaluatorRelease(&pLength->evaluator);
}

RC LengthDataAssign(LENGTH_DATA *pLength, INT64 number, HSTRING hExpression, LENGTH_UNIT unit, HLOGSRC hLogSrc)
{
    HSTRING hText = nullptr;
    // Text and evaluator are built in locals, which keeps the record untouched until nothing can
    // fail any more.
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    if (hExpression != nullptr) {
        EXPRESSION_OUTCOME outcome;
        // An expression takes precedence over the number passed in.
        number = 0;
        RC rc = ExpressionSet(hExpression, hLogSrc, &hEvaluator, &number, &hText, &outcome);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (outcome == EXPRESSION_VARIABLES)
            number = 0;
    }
    // The old text and evaluator go before the new handles are stored over them.
    LengthDataClean(pLength);
    pLength->length = number;
    pLength->expression = hText;
    pLength->evaluator = hEvaluator;
    pLength->unit = unit;
    pLength->setHere = TRUE;
    return RC_SUCCESS;
}

// The destination's text is overwritten without being released, so it must hold none on entry.
// Unlike LengthDataAssign this writes as it goes: after a failure the number, flag and unit are
// already the source's.
RC CopyLengthData(LENGTH_DATA *pDest, const LENGTH_DATA *pSource, HLOGSRC hLogSrc)
{
    pDest->length = pSource->length;
    pDest->setHere = pSource->setHere;
    pDest->unit = pSource->unit;
    if (pSource->expression == nullptr)
        return RC_SUCCESS;
    RC rc = StringCreateReference(&pDest->expression, pSource->expression);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (pSource->evaluator == nullptr)
        return RC_SUCCESS;
    // A copy with the text but no evaluator would map with its stored number.
    BOOL bHasVariables = FALSE;
    BOOL bParsed = FALSE;
    INT64 value = 0;
    rc = s_pService->pfParse(pSource->expression, hLogSrc, &pDest->evaluator, &bHasVariables, &value, &bParsed);
    if (rc != RC_SUCCESS) {
        ExpressionEvaluatorRelease(&pDest->evaluator);
        return TRACE_RC(rc);
    }
    if (!bHasVariables)
        ExpressionEvaluatorRelease(&pDest->evaluator);
    return RC_SUCCESS;
}

// Three bytes give 24 bits; a length already in bits comes back unchanged.
INT64 LengthDataBits(INT64 length, LENGTH_UNIT unit)
{
    return unit == LENGTH_UNIT_BITS ? length : length * 8;
}
