// Expression-valued properties (lengths, repeat counts, additional offsets)
// and the LENGTH_DATA helpers.
//
// The grammar model reaches the expression evaluator through the service
// table below: the built-in service is the ExpressionEvaluator object; tests
// install fakes that count evaluators and fail on demand.
#pragma once

#include "basetypes.h"
#include "grammartypes.h"

struct EXPRESSION_SERVICE {
    // Parses the text.  *phEvaluator holds the property's current evaluator
    // (or NULL) on entry and may be reused; on success it holds the
    // evaluator to keep for an expression with variables (which may be NULL
    // when no evaluator is available) and *pbHasVariables tells which case
    // applies; for a constant *pValue is its value.  A parse failure returns
    // its code (traced) and leaves *phEvaluator for the caller to release;
    // an evaluation failure of a constant likewise, with *pbParsed TRUE.
    RC (*pfParse)(HSTRING hText, HLOGSRC hLogSrc, HEXPRESSIONEVALUATOR *phEvaluator, BOOL *pbHasVariables,
                  INT64 *pValue, BOOL *pbParsed);
    // Releases an evaluator made by pfParse.
    RC (*pfDestroy)(HEXPRESSIONEVALUATOR hEvaluator);
};

// Installs a service (NULL restores the built-in one).  Not synchronised:
// install at start-up, before grammars are edited.
void ExpressionServiceInstall(const EXPRESSION_SERVICE *pService);
const EXPRESSION_SERVICE *ExpressionServiceQuery();

// What setting an expression-valued property came to.
enum EXPRESSION_OUTCOME {
    EXPRESSION_CONSTANT,      // *pNumber holds the value; no text, no evaluator kept
    EXPRESSION_VARIABLES,     // text copied into *phText; evaluator (maybe NULL) kept
    EXPRESSION_PARSE_FAILED,  // the code is returned; evaluator released
    EXPRESSION_EVAL_FAILED    // parsed, but the constant could not be evaluated
};

// Evaluates hText for a property whose evaluator is *phEvaluator.  On
// EXPRESSION_VARIABLES *phText receives a new copy of the text.  The
// evaluator is released whenever it is not to be kept.  Returns the
// failure's code for the two failed outcomes (traced), else 0.
RC ExpressionSet(HSTRING hText, HLOGSRC hLogSrc, HEXPRESSIONEVALUATOR *phEvaluator, INT64 *pNumber,
                 HSTRING *phText, EXPRESSION_OUTCOME *pOutcome);
// Releases an evaluator (NULL allowed) and clears the handle.
void ExpressionEvaluatorRelease(HEXPRESSIONEVALUATOR *phEvaluator);

// Releases the expression text and evaluator of a length record.
void LengthDataClean(LENGTH_DATA *pLength);
// Sets the record to a number, or to an expression (the number then 0
// while it names variables), and marks it set here.  The expression is
// parsed before anything changes: a failure returns its code (traced) and
// keeps the old value.
RC LengthDataAssign(LENGTH_DATA *pLength, INT64 number, HSTRING hExpression, LENGTH_UNIT unit, HLOGSRC hLogSrc);
// Copies number, set-here flag and unit; the destination takes a reference
// to the source's expression text.  The evaluator is not shared: when the
// text names variables it is parsed anew so that the copy keeps its
// variable length (hLogSrc may be NULL).
RC CopyLengthData(LENGTH_DATA *pDest, const LENGTH_DATA *pSource, HLOGSRC hLogSrc);
// A length in bits.
INT64 LengthDataBits(INT64 length, LENGTH_UNIT unit);
