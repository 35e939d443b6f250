/* Types, result codes and limits shared by every unit of the expression
 * library.  The library stands alone: it uses only the C and C++ standard
 * libraries, returns its own small integer codes and neither traces nor
 * logs. */
#ifndef VX_EXPRTYPES_H
#define VX_EXPRTYPES_H

#include <stddef.h>

/* The same linkage helpers as the core's basetypes.h (an identical
 * redefinition is harmless when both headers are included). */
#ifndef VX_EXTERN_C_BEGIN
#ifdef __cplusplus
#define VX_EXTERN_C_BEGIN extern "C" {
#define VX_EXTERN_C_END }
#else
#define VX_EXTERN_C_BEGIN
#define VX_EXTERN_C_END
#endif
#endif

VX_EXTERN_C_BEGIN

/* Result code of the library's functions; 0 is success.  A caller that
 * reports them as the core's RC adds 49 to the codes 1 to 23. */
typedef int EXPR_CODE;
#define EXPR_CODE_SUCCESS 0
#define EXPR_CODE_GENERAL (-1)              /* empty or malformed operand, too deep, unknown node */
#define EXPR_CODE_NO_MEMORY 1
#define EXPR_CODE_NULL_POINTER 2
#define EXPR_CODE_NOT_FOUND 3
#define EXPR_CODE_UNMATCHED_COMMENT 4       /* never produced */
#define EXPR_CODE_INVALID_CHARACTER 5
#define EXPR_CODE_EXISTS 6
#define EXPR_CODE_PARSED_BAD 7
#define EXPR_CODE_PARSED_GOOD 8
#define EXPR_CODE_EMPTY 9
#define EXPR_CODE_UNMATCHED_PARENTHESIS 10
#define EXPR_CODE_SYNTAX 11
#define EXPR_CODE_MISSING_SEMICOLON 12      /* never produced */
#define EXPR_CODE_BAD_IDENTIFIER 13
#define EXPR_CODE_NO_SUCH_FUNCTION 14
#define EXPR_CODE_ARGUMENT_COUNT 15
#define EXPR_CODE_NOT_PARSED 16
#define EXPR_CODE_CANNOT_ASSIGN 17          /* never produced */
#define EXPR_CODE_DIVISION_BY_ZERO 18
#define EXPR_CODE_NO_VARIABLE_LIST 19
#define EXPR_CODE_BROKEN 20
#define EXPR_CODE_ASSIGN_CONSTANT 21
#define EXPR_CODE_CONSTANT_REFERENCE 22
#define EXPR_CODE_BAD_VALUE 23

/* Library version, also given by exprGetVersion. */
#define EXPR_VERSION_MAJOR 2
#define EXPR_VERSION_MINOR 7

/* Node evaluations between two questions to the break callback, unless
 * changed with exprSetBreakCount. */
#define EXPR_BREAK_INTERVAL 100000

/* Longest identifier or number token, in bytes. */
#define EXPR_MAX_TOKEN_LENGTH 255

/* Deepest nesting the parser accepts.  Every level of parentheses, every
 * operand of an operator, sign, assignment or call counts one level; a flat
 * sum or product counts one level however many terms it has.  Deeper text
 * fails with EXPR_CODE_GENERAL, so neither parsing nor evaluating can run out
 * of stack. */
#define EXPR_MAX_NESTING 1000

/* One parsed expression; it refers to (does not own) its three lists. */
typedef struct _ExprObject EXPR_OBJECT;
/* A node of a parsed tree.  User functions receive an array of argument
 * nodes and evaluate them with exprEvalNode. */
typedef struct _ExprNode EXPR_NODE;
/* List of functions that expressions may call. */
typedef struct _ExprFuncList EXPR_FUNC_LIST;
/* List of named doubles: the variables or the constants of expressions. */
typedef struct _ExprValueList EXPR_VALUE_LIST;
/* One entry of a value list, as handed out by exprValListGetNext. */
typedef struct _ExprValueEntry EXPR_VALUE_ENTRY;

/* A function added with exprFuncListAdd.  It gets the value arguments as
 * unevaluated nodes (evaluate argument i with exprEvalNode(obj, nodes, i,
 * &value)), the addresses of the variables passed by reference ("&name") in
 * their order, and writes its value to *result.  It returns an EXPR_CODE;
 * a nonzero code ends the evaluation with that code. */
typedef int (*EXPR_FUNCTION_CALLBACK)(EXPR_OBJECT *obj, EXPR_NODE *nodes, int nodeCount, double **refs,
                                      int refCount, double *result);

/* Asked during evaluation (see exprSetBreakCount); a nonzero answer ends the
 * evaluation with EXPR_CODE_BROKEN. */
typedef int (*EXPR_BREAK_CALLBACK)(EXPR_OBJECT *obj);

VX_EXTERN_C_END

#endif
