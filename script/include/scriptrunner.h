/* ScriptRunner: runs one Script of a grammar through an engine of its own
 * and calls the script's entry functions by name.  Result codes are the
 * core's (rc.h).
 *
 * Creation, destruction, the results pass and the data-type calls the core
 * makes are declared in scriptservices.h; this library's service table
 * implements them.  The operations below are the ones only this library
 * offers.
 *
 * Entry functions and the script type each needs:
 *   SCRIPT_TYPE_GRAMMAR          processGrammar(grammar)
 *   SCRIPT_TYPE_FILE             processByteArray(byteArray)
 *   SCRIPT_TYPE_PROCESS_RESULTS  processResult(result)
 *   SCRIPT_TYPE_DATA_TYPE        parseByteRange(element, byteView, startBits,
 *                                               lengthBits, results)
 *                                fillByteRange(value, byteArray, startBits,
 *                                              lengthBits)
 * Every script may define init and terminate (no arguments).  init runs
 * once at creation after the top level; terminate runs at most once, only
 * after a successful init (closing a forced results pass, or at the
 * destruction).  Objects are handed as proxies that do not own them.
 *
 * A script of another type than the operation needs gives RC_INVALID_CONTEXT
 * and calls nothing; a NULL runner gives RC_INVALID_PARAMETER.  Script errors
 * are logged by the engine and their codes returned (RC_EXECUTE_LUA;
 * RC_EXECUTE_PYTHON or RC_CALL_PYTHON_METHOD).  A runner is used by one
 * thread at a time. */
#ifndef VX_SCRIPTRUNNER_H
#define VX_SCRIPTRUNNER_H

#include <base.h>

VX_EXTERN_C_BEGIN

/* One more reference to the runner. */
RC ScriptRunnerCreateReference(HSCRIPTRUNNER *phRunner, HSCRIPTRUNNER hRunner);
/* Calls processResult with the result; with NULL, terminate instead. */
RC ScriptRunnerProcessResult(HSCRIPTRUNNER hRunner, HRESULT hResult);
/* Calls processGrammar with the grammar. */
RC ScriptRunnerProcessOnGrammar(HSCRIPTRUNNER hRunner, HGRAMMAR hGrammar);
/* Calls processByteArray with the byte array. */
RC ScriptRunnerProcessOnByteArray(HSCRIPTRUNNER hRunner, HBYTEARRAY hArray);

VX_EXTERN_C_END

#endif
