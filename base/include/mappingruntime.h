/* MAPPING_RUNTIME_DATA: what an element's read operation sees of the
 * mapping run that reads it.
 *
 * The mapping engine passes its mapper to every read operation
 * (FN_STRUCTURE_ELEMENT_READ_VALUE, structureelement.h) through this
 * record: a pointer to a table of operations that the mapper implements.
 * The mapper embeds the record and recovers itself from the pointer; tests
 * supply a small fake over a real ByteArray.  A read operation uses only
 * the functions below and changes nothing else of the run.
 *
 * Every table slot is required.  Each function below dispatches to its
 * slot; a NULL runtime (or a table without that slot) gives 8
 * (RC_INVALID_PARAMETER, traced), a NULL out parameter 8.  Handles handed
 * out are borrowed for the duration of the read. */
#ifndef VX_MAPPINGRUNTIME_H
#define VX_MAPPINGRUNTIME_H

#include "basetypes.h"
#include "bytestorage.h"
#include "grammarscript.h"
#include "mem.h"
#include "structureelement.h"

VX_EXTERN_C_BEGIN

typedef struct MAPPING_RUNTIME_FUNCTIONS {
    RC (*pfQueryByteView)(MAPPING_RUNTIME_DATA *pRuntime, HBYTEVIEW *phView);
    RC (*pfQueryByteArray)(MAPPING_RUNTIME_DATA *pRuntime, HBYTEARRAY *phArray);
    RC (*pfQueryLogSrc)(MAPPING_RUNTIME_DATA *pRuntime, HLOGSRC *phLogSrc);
    RC (*pfQueryStringFactory)(MAPPING_RUNTIME_DATA *pRuntime, HSTRINGFACTORY *phFactory);
    RC (*pfQueryResults)(MAPPING_RUNTIME_DATA *pRuntime, HRESULTS *phResults);
    RC (*pfQueryGrammar)(MAPPING_RUNTIME_DATA *pRuntime, HGRAMMAR *phGrammar);
    RC (*pfQueryScratchValue)(MAPPING_RUNTIME_DATA *pRuntime, HVALUE *phValue);
    RC (*pfCallExpressionEvaluator)(MAPPING_RUNTIME_DATA *pRuntime, HEXPRESSIONEVALUATOR hEvaluator,
                                    const GROWARRAY *pNames, const GROWARRAY *pVariables);
    RC (*pfQueryDynamicEndianness)(MAPPING_RUNTIME_DATA *pRuntime, ENDIAN_TYPE *pEndian);
    RC (*pfQueryScriptEngine)(MAPPING_RUNTIME_DATA *pRuntime, SCRIPT_LANGUAGE language, HSCRIPTENGINE *phEngine);
    RC (*pfSetCurrentPosition)(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement,
                               FILEPOS offsetBits, FILEPOS remainingBits);
    RC (*pfQueryCurrentRemainingSize)(MAPPING_RUNTIME_DATA *pRuntime, FILEPOS *pRemainingBits);
    RC (*pfQueryNestingDepth)(MAPPING_RUNTIME_DATA *pRuntime, int *pDepth);
    RC (*pfProcessGrammarRange)(MAPPING_RUNTIME_DATA *pRuntime, HGRAMMAR hGrammar, const BYTEARRAYRANGE *pByteRange,
                                BOOL *pbFailed);
    RC (*pfFindGrammar)(MAPPING_RUNTIME_DATA *pRuntime, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension,
                        HGRAMMAR *phGrammar, BOOL *pbAnswered);
} MAPPING_RUNTIME_FUNCTIONS;

/* The record a read operation receives; the implementer embeds it. */
struct _MAPPING_RUNTIME_DATA {
    const MAPPING_RUNTIME_FUNCTIONS *pFunctions;
};

/* The run's ByteView, over its ByteArray: where reads take their bits. */
RC MappingRuntimeDataQueryByteView(MAPPING_RUNTIME_DATA *pRuntime, HBYTEVIEW *phView);
RC MappingRuntimeDataQueryByteArray(MAPPING_RUNTIME_DATA *pRuntime, HBYTEARRAY *phArray);
/* The LogSrc that takes the run's messages. */
RC MappingRuntimeDataQueryLogSrc(MAPPING_RUNTIME_DATA *pRuntime, HLOGSRC *phLogSrc);
/* The factory that decodes the strings read (the grammar's). */
RC MappingRuntimeDataQueryStringFactory(MAPPING_RUNTIME_DATA *pRuntime, HSTRINGFACTORY *phFactory);
/* The Results being filled (custom elements hand it to their script). */
RC MappingRuntimeDataQueryResults(MAPPING_RUNTIME_DATA *pRuntime, HRESULTS *phResults);
/* The grammar being mapped. */
RC MappingRuntimeDataQueryGrammar(MAPPING_RUNTIME_DATA *pRuntime, HGRAMMAR *phGrammar);
/* The scratch Value in which CallExpressionEvaluator leaves its result. */
RC MappingRuntimeDataQueryScratchValue(MAPPING_RUNTIME_DATA *pRuntime, HVALUE *phValue);

/* Evaluates the expression with the run's variables (the newest earlier
 * element result of each name; pNames and pVariables are the prepared
 * lists of a structure's length expression, NULL otherwise) and leaves the
 * result in the scratch Value.  A NULL evaluator gives 8; the evaluation's
 * failure is returned. */
RC CallExpressionEvaluator(HEXPRESSIONEVALUATOR hEvaluator, const GROWARRAY *pNames, const GROWARRAY *pVariables,
                           MAPPING_RUNTIME_DATA *pRuntime);
/* The byte order of elements whose endianness is ENDIAN_TYPE_DYNAMIC: the
 * one a script set, else the default endianness of the structure in which
 * a script element last ran, else 0. */
RC MappingRuntimeDataQueryDynamicEndianness(MAPPING_RUNTIME_DATA *pRuntime, ENDIAN_TYPE *pEndian);

/* The run's engine of the language (SCRIPT_LANGUAGE_LUA or _PYTHON); NULL
 * for any other language, or when the run has none. */
RC MappingRuntimeDataQueryScriptEngine(MAPPING_RUNTIME_DATA *pRuntime, SCRIPT_LANGUAGE language,
                                       HSCRIPTENGINE *phEngine);
/* Records where a script element runs: the structure, the element, the
 * offset and the remaining size (both in bits).  The scripting API's map
 * operations move the offset on and shrink the remaining size. */
RC MappingRuntimeDataSetCurrentPosition(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTURE hStructure,
                                        HSTRUCTUREELEMENT hElement, FILEPOS offsetBits, FILEPOS remainingBits);
/* The current remaining size in bits. */
RC MappingRuntimeDataQueryCurrentRemainingSize(MAPPING_RUNTIME_DATA *pRuntime, FILEPOS *pRemainingBits);

/* How many grammar-reference runs enclose this run (0 for a run of its
 * own). */
RC MappingRuntimeDataQueryNestingDepth(MAPPING_RUNTIME_DATA *pRuntime, int *pDepth);
/* Maps the byte range with the grammar's start structure by a nested run
 * (one nesting level deeper, on the same ByteArray and LogSrc) into the
 * same Results; *pbFailed tells whether that run failed.  A NULL grammar or
 * range gives 8; the nested run's failure is returned. */
RC MappingRuntimeDataProcessGrammarRange(MAPPING_RUNTIME_DATA *pRuntime, HGRAMMAR hGrammar,
                                         const BYTEARRAYRANGE *pByteRange, BOOL *pbFailed);
/* The grammar a grammar reference names (file name, type identifier and
 * extension in effect; any may be NULL), when the run finds grammars
 * itself (StructureMapperSetGrammarLookup): *pbAnswered 1 and *phGrammar the
 * grammar, borrowed for the run, or NULL when there is none.  *pbAnswered 0
 * when the run leaves the search to the grammar's manager.  The search's
 * failure is returned. */
RC MappingRuntimeDataFindGrammar(MAPPING_RUNTIME_DATA *pRuntime, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension,
                                 HGRAMMAR *phGrammar, BOOL *pbAnswered);

VX_EXTERN_C_END

#endif
