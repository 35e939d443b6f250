/* ExpressionEvaluator: one expression of the expression language (lengths,
 * repeat counts, offsets, what a user types into the go-to field) with its
 * parsed tree.
 *
 * It is the core's way into the expression library (expreval.h): it owns
 * the library's function, constant and variable lists, turns the library's
 * codes into RC values 50 to 81 and logs them as "EXP" messages, and asks
 * its caller for the values of the expression's variables before each
 * evaluation.  Numbers are read in the C locale whatever the process locale.
 *
 * Messages go through a LogSrc (module "EXP", number 1, SEVERITY_ERROR, no
 * position) in one of two forms: "Expression parser error: '%s'" with the
 * text of the code, or "Expression parser error: '%s': '%s'" with the text
 * of the code and the expression.  With a NULL LogSrc nothing is logged.
 *
 * Threads: parsing, evaluating and listing the variable names of one
 * evaluator are serialised by its binary semaphore (waits are without
 * limit), so the editor may reparse on the main thread while a mapping run
 * evaluates.  QueryContainsVars, QueryErrorPositions, SetVar and Destroy
 * take no lock: do not run them alongside a Parse of the same evaluator.
 * Different evaluators run in parallel.
 *
 * Every function returns an RC; a NULL evaluator gives 8
 * (RC_INVALID_PARAMETER, traced). */
#ifndef VX_EXPRESSIONEVALUATOR_H
#define VX_EXPRESSIONEVALUATOR_H

#include "basetypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* The caller's variable resolver.  It receives the variable's name exactly
 * as written in the expression (a leading "this." or "prev." included), a
 * scratch Value to fill and the caller's context, and must set *pbFound on
 * every call: TRUE after filling the Value with something that reads as a
 * number, FALSE when it does not know the name.  A failing RC stops the
 * resolving (see ExpressionEvaluatorEvaluate).  It runs while the evaluator
 * is locked: it must not parse or evaluate the same evaluator.  The name and
 * the Value are borrowed for the call. */
typedef RC (*EXPRESSION_VARIABLE_CALLBACK)(HEXPRESSIONEVALUATOR hEvaluator, HSTRING hName, HVALUE hValue,
                                           void *pContext, BOOL *pbFound);

/* Asked from time to time while an expression is evaluated (every 100,001
 * steps of the evaluation, and at its first step after a parse); TRUE ends
 * the evaluation with 69 ("Expression was broken by break function").  A
 * mapping run answers TRUE once it is cancelled, so that an endless "for"
 * cannot hold its thread. */
typedef BOOL (*EXPRESSION_CANCEL_CALLBACK)(void *pCancelContext);

/* A new evaluator with count 1 in *phEvaluator, not parsed, holding a
 * reference to the LogSrc (may be NULL) for its parse messages.  Codes: 1
 * out of memory; the LogSrc's reference failure; 19 when the semaphore
 * cannot be made; a failure of the library while building its function or
 * constant list (50 to 72, 73 "Error creating function list", 74 "Error
 * initializing function list", 75 "Error creating value list", 76 "Error
 * initializing value list"), logged in the short form.  NULL out gives 8.
 * On failure nothing is handed out. */
RC ExpressionEvaluatorCreate(HEXPRESSIONEVALUATOR *phEvaluator, HLOGSRC hLogSrc);

/* Drops one reference; at zero releases the lists, the parsed tree, the
 * text, the variable names and the LogSrc reference and frees the
 * evaluator.  A failing release is traced and the rest goes on; returns 0.
 * It does not wait for a running evaluation. */
RC ExpressionEvaluatorDestroy(HEXPRESSIONEVALUATOR hEvaluator);

/* Replaces the evaluator's text by a copy of hText and parses it.  The text
 * is replaced even when the parse fails; the evaluator then counts as not
 * parsed until a later successful parse.  Codes: 0; 8 for a NULL text; the
 * String's failure; 50 to 72, or 75 "Error creating value list", 78 "Error
 * creating expression evaluator", 80 "Error parsing expression" (two
 * operands side by side as in "2 3" or "3 sin(0)", an empty operand,
 * nesting deeper than 1000), each logged in the long form into the
 * evaluator's own LogSrc.  After a failure of the text the error positions
 * (ExpressionEvaluatorQueryErrorPositions) name the offending bytes.  A NUL
 * character or any byte from 0x80 up outside a comment is an invalid
 * character (54); an empty text, or one of blanks and comments only, gives
 * 58. */
RC ExpressionEvaluatorParse(HEXPRESSIONEVALUATOR hEvaluator, HSTRING hText);

/* Evaluates the parsed expression; with hResult (may be NULL) the value
 * becomes a float Value.  Before, with a resolver, every variable of the
 * expression is set: "unlimited" to -1 without asking, every other one to
 * the resolver's answer, or to 0 when the resolver does not know it (then
 * "Variable '%s' not found" is logged into hLogSrc).  Without a resolver
 * the variables keep their values (0 after a parse, then whatever earlier
 * evaluations assigned).  Messages of this call go to hLogSrc (may be NULL),
 * not to the evaluator's own LogSrc.  Codes: 0; 9 when the evaluator is not
 * parsed (traced "Expression is not parsed"); a failure of the evaluation
 * (67 division by zero, 69 broken, 72 a bad value for a function, 81 "Error
 * evaluating expression", ...) logged in the long form, with hResult left
 * unchanged; the Value's or String's failure.  When the resolver fails, or
 * its Value does not read as a number, that code is traced, the remaining
 * variables keep their values, the expression is still evaluated (for its
 * assignments) and the resolver's code is returned with hResult
 * unchanged. */
RC ExpressionEvaluatorEvaluate(HEXPRESSIONEVALUATOR hEvaluator, HLOGSRC hLogSrc, EXPRESSION_VARIABLE_CALLBACK pfResolver,
                               void *pContext, HVALUE hResult);

/* ExpressionEvaluatorEvaluate that asks pfCancel (may be NULL) with
 * pCancelContext during the evaluation whether to stop (69). */
RC ExpressionEvaluatorEvaluateCancellable(HEXPRESSIONEVALUATOR hEvaluator, HLOGSRC hLogSrc,
                                          EXPRESSION_VARIABLE_CALLBACK pfResolver, void *pContext, HVALUE hResult,
                                          EXPRESSION_CANCEL_CALLBACK pfCancel, void *pCancelContext);

/* Hands out the names of the parsed expression's variables: a growable
 * array of HSTRING entries (default factory), in the reverse order of their
 * first appearance in the text ("a + b" gives b, then a), each without a
 * leading "this." ("this.count" gives "count"; "prev.size" stays).  The
 * array and its Strings stay the evaluator's, valid until a later parse is
 * listed or the evaluator is destroyed.  Codes: 0; 9 when not parsed
 * (traced "Expression is not parsed"); 8 for a NULL out; the String's
 * failure; 1 when the array cannot grow. */
RC ExpressionEvaluatorQueryVariables(HEXPRESSIONEVALUATOR hEvaluator, const GROWARRAY **ppNames);

/* TRUE when the last parse met a name that is not a constant (a variable);
 * FALSE before the first parse.  NULL out gives 8. */
RC ExpressionEvaluatorQueryContainsVars(HEXPRESSIONEVALUATOR hEvaluator, BOOL *pbContainsVars);

/* The first and last byte index (in the UTF-8 form of the text) of the
 * offending part of the last failed parse; -1 and -1 for a failure without
 * position; 0 and 0 before any failure.  A successful parse leaves them.
 * Either out may be NULL. */
RC ExpressionEvaluatorQueryErrorPositions(HEXPRESSIONEVALUATOR hEvaluator, int *pStart, int *pEnd);

/* Sets the named variable of the current parse to the Value read as a
 * number; the next evaluation with a resolver overwrites it.  Codes: 0; 8
 * for a NULL name or Value; the Value's failure (traced); 52 "Item not found
 * in a list" for a name that is not a variable of the expression, 51 before
 * any parse, logged in the short form into the evaluator's own LogSrc. */
RC ExpressionEvaluatorSetVar(HEXPRESSIONEVALUATOR hEvaluator, const char *pszName, HVALUE hValue);

VX_EXTERN_C_END

#endif
