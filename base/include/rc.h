/* Result codes and their fixed texts.
 *
 * Every core function returns an RC: 0 on success, 1 to 49 for the library's
 * own failures, 50 to 72 for the expression library's codes (its code plus
 * 49), 73 to 81 for failures of the expression evaluator object and 82 to 185
 * for system error names.  A failure is traced where it is noticed (trace.h)
 * and passed up unchanged. */
#ifndef VX_RC_H
#define VX_RC_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

#define RC_SUCCESS                 0u
#define RC_OUT_OF_MEMORY           1u
#define RC_OUT_OF_RANGE            2u
#define RC_BUFFER_TOO_SMALL        3u
#define RC_NOT_FOUND               4u
#define RC_NOT_IMPLEMENTED         5u
#define RC_MMAP                    6u
#define RC_STAT                    7u
#define RC_INVALID_PARAMETER       8u
#define RC_INVALID_CONTEXT         9u
#define RC_INVALID_FORMAT         10u
#define RC_WRONG_CONTEXT          11u
#define RC_FILE_OPEN              12u
#define RC_FILE_CLOSE             13u
#define RC_FILE_SEEK              14u
#define RC_FILE_TELL              15u
#define RC_FILE_READ              16u
#define RC_FILE_WRITE             17u
#define RC_FILE_FLUSH             18u
#define RC_CREATE_SEMAPHORE       19u
#define RC_DESTROY_SEMAPHORE      20u
#define RC_WAIT_SEMAPHORE         21u
#define RC_SIGNAL_SEMAPHORE       22u
#define RC_PTHREAD                23u
#define RC_XML_WRITE              24u
#define RC_XML_READ               25u
#define RC_NO_XML_DOCTYPE         26u
#define RC_WRONG_XML_DOCTYPE      27u
#define RC_XML_SET_SCHEMA         28u
#define RC_INIT_ICU               29u
#define RC_OPEN_ICU_CONVERTER     30u
#define RC_CONVERT_STRING         31u
#define RC_GRAMMAR_STRUCTURE      32u
#define RC_CLASS_NOT_FOUND        33u
#define RC_CLASS_NOT_SET          34u
#define RC_INIT_LUA               35u
#define RC_LUA_NOT_INITIALIZED    36u
#define RC_EXECUTE_LUA            37u
#define RC_EXECUTE_PYTHON         38u
#define RC_SET_RUBY_VARIABLE      39u
#define RC_CREATE_RUBY_OBJECT     40u
#define RC_WRAP_RUBY_OBJECT       41u
#define RC_CREATE_PYTHON_OBJECT   42u
#define RC_SET_PYTHON_VARIABLE    43u
#define RC_GET_PYTHON_DICTIONARY  44u
#define RC_CALL_PYTHON_METHOD     45u
#define RC_RUN_PYTHON_SCRIPT      46u
#define RC_ADD_PYTHON_MODULE      47u
#define RC_ADD_PYTHON_OBJECT      48u
#define RC_UNKNOWN_ERROR          49u

/* The expression library's code n (1 to 23) is carried as n + 49. */
#define RC_EXPR_BASE              50u
#define RC_FROM_EXPR_CODE(n)      ((RC)(n) + (RC_EXPR_BASE - 1u))

/* Failures of the expression evaluator object's steps. */
#define RC_EXP_CREATE_FUNCTION_LIST   73u
#define RC_EXP_INIT_FUNCTION_LIST     74u
#define RC_EXP_CREATE_VALUE_LIST      75u
#define RC_EXP_INIT_VALUE_LIST        76u
#define RC_EXP_CLEAR_VALUE_LIST       77u
#define RC_EXP_CREATE_EVALUATOR       78u
#define RC_EXP_CLEAR_EVALUATOR        79u
#define RC_EXP_PARSE                  80u
#define RC_EXP_EVALUATE               81u

/* System error names: 82 "EPERM" to 185 "ENOPOLICY". */
#define RC_ERRNO_BASE             82u
#define RC_ERRNO_LAST            185u

/* Stores the static text of the code (never freed) in *ppszText and returns
 * 0.  A code above 185 gives "<unknown>".  A NULL ppszText gives 8. */
RC ErrorQueryText(RC rc, const char **ppszText);

/* Maps a system error number onto its code by the error's name.  Returns 1
 * and stores the code when the number has a name in the table, 0 otherwise
 * (0 itself and names the table lacks).  Where two names share a number the
 * lower code is produced. */
BOOL ErrorQueryCodeForErrno(int errnum, RC *pRc);

/* The symbolic name ("ENOENT") and description ("No such file or directory")
 * of a code from 82 to 185; NULL for other codes. */
const char *ErrorQueryErrnoName(RC rc);
const char *ErrorQueryErrnoDescription(RC rc);

VX_EXTERN_C_END

#endif
