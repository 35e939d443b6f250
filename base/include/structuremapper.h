/* StructureMapper: applies one Grammar to one ByteArray.
 *
 * A run (StructureMapperProcessRange, StructureMapperProcessFile) maps a
 * byte range from the grammar's start structure into a Results (results.h):
 * the structure walk works out how often each structure repeats and how
 * long it is, and the element step reads every element through its kind's
 * read operation, checks the value, records element and mask results, and
 * hands offsets, nested structures and structure references to further
 * walks.  Positions and lengths inside a run are in bits, most significant
 * bit first.
 *
 * The mapper holds what a run needs besides the grammar: a ByteView, the
 * LogSrc that takes the run's messages (tag "MAP", number 1), a scratch
 * Value for expression results, the grammar's StringFactory, a Lua and a
 * Python script engine (scriptservices.h) for the scripts that run during
 * mapping, an optional results-script runner and the progress callback.
 * Element read operations see the mapper as their MAPPING_RUNTIME_DATA
 * (mappingruntime.h); scripts see it as the class "StructureMapper" through
 * the global currentMapper and the script entry points below.
 *
 * Messages of a run are held back while it runs: each structure walk that
 * ends successfully writes the important ones (forced, fatal, error) held so
 * far and drops the rest; the end of the run does the same, or writes all of
 * them when the run failed.
 *
 * Limits: structures nest at most 256 levels deep, counted across grammar
 * references (which nest at most 32 deep); run mappings on a thread with at
 * least 8 MiB of stack.  A run stops with a message when its grammar makes it
 * walk structures without end (more walks than the file can explain) or
 * repeat an element without consuming bits, and an expression that loops
 * without end is broken off.
 *
 * Threads: a mapper is used by one thread at a time (the application makes
 * it on the main thread and runs it on the mapping worker); the progress
 * callback is where the application's cancellation comes in.  Nothing may
 * change the mapper's grammar, nor a grammar its grammar references reach,
 * while a run maps with it (the rule is in grammar.h).
 *
 * Unless said otherwise every function returns an RC, a NULL mapper gives 8
 * (RC_INVALID_PARAMETER, traced) and handed-out handles are borrowed. */
#ifndef VX_STRUCTUREMAPPER_H
#define VX_STRUCTUREMAPPER_H

#include "basetypes.h"
#include "byteorder.h"
#include "bytestorage.h"
#include "grammarscript.h"
#include "mem.h"
#include "results.h"

VX_EXTERN_C_BEGIN

/* Progress of a run: called with the message "Mapping structures ..." and
 * the percentage mapped; setting *pbCancel ends the run as cancelled; a
 * nonzero result ends it with that code. */
typedef RC (*FNPROGRESS)(void *pUserData, HSTRUCTUREMAPPER hMapper, const char *pszMessage, double percent,
                         BOOL *pbCancel);

/* Whether the scripts of a grammar may run: asked on the mapping thread
 * before a run maps with a grammar (its own and each one a grammar reference
 * reaches), once per grammar and run, with the file name the grammar is
 * registered under in its manager (NULL when none) and *pbAllowed preset to
 * 1.  A nonzero result ends the run with that code. */
typedef RC (*FNSCRIPTSALLOWED)(void *pUserData, HGRAMMAR hGrammar, HSTRING hFileName, BOOL *pbAllowed);

/* Finds the grammar a grammar reference names, in place of the grammar's
 * manager: asked on the mapping thread with the file name, type identifier
 * and file extension in effect at the reference (any may be NULL).  Hands
 * out the grammar in *phGrammar (preset to NULL: no grammar, and the
 * reference logs that none was found); the callback's owner keeps it alive
 * and unchanged until the mapper goes.  A nonzero result ends the run with
 * that code. */
typedef RC (*FNFINDGRAMMAR)(void *pUserData, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension,
                            HGRAMMAR *phGrammar);
/* The file a grammar of the run (its own, or one the look-up handed out)
 * was read from, for the script gate and its refusal when the grammar's
 * manager knows no file name for it: *phFileName (preset to NULL) gets a
 * String borrowed until the mapper goes, or stays NULL. */
typedef RC (*FNGRAMMARFILENAME)(void *pUserData, HGRAMMAR hGrammar, HSTRING *phFileName);

/* One prepared variable of a structure's length expression: resolved from
 * earlier results (or left to the structure's own number elements), whether
 * it has a value, and the value.  A list of them runs parallel to the
 * evaluator's variable names (CallExpressionEvaluator). */
typedef struct LENGTH_VARIABLE {
    BOOL bResolvedElsewhere;
    BOOL bValid;
    HVALUE hValue;
} LENGTH_VARIABLE;

/* ---- Lifetime and settings ---------------------------------------------- */

/* A new mapper for the grammar over the byte array, writing its messages to
 * the LogSrc (referenced; may be NULL: then the grammar's own LogSrc).  It
 * takes references to the grammar, its StringFactory and the array, takes
 * the array's length once, makes a ByteView, a scratch Value and the two
 * script engines.  Debug messages of every walk are written when the
 * LogSrc's severity mask has SEVERITY_MASK_DEBUG.  NULL grammar or array
 * gives 8; a failing step returns its code and no mapper. */
RC StructureMapperCreate(HSTRUCTUREMAPPER *phMapper, HGRAMMAR hGrammar, HBYTEARRAY hArray, HLOGSRC hLogSrc);
/* Releases everything the mapper holds (failures traced as "Error destroying
 * '%s' by '%s'") and frees it; the Results of the last run is not touched.
 * Returns 0 (8 for NULL). */
RC StructureMapperDestroy(HSTRUCTUREMAPPER hMapper);
RC StructureMapperDestroyCallback(void *hMapper);
/* Stores the callback (NULL: none) and its user data. */
RC StructureMapperSetProgressCallback(HSTRUCTUREMAPPER hMapper, FNPROGRESS pfProgress, void *pUserData);
/* Stores the gate (NULL: every grammar's scripts may run) and its user
 * data; runs of grammar references ask the gate of the outermost mapper.  A
 * grammar the gate refuses maps nothing, so none of its scripts runs: the
 * run logs "The scripts of '%s' were not allowed to run, so it maps
 * nothing." (an error, forced) with the file's name, and the grammar
 * reference that reached it fails, or the run fails for its own grammar. */
RC StructureMapperSetScriptGate(HSTRUCTUREMAPPER hMapper, FNSCRIPTSALLOWED pfAllowed, void *pUserData);
/* Stores the look-up of grammar references (NULL: the grammar's manager
 * finds them: by file name, then type identifier, then extension, see
 * grammarmanager.h), the file names of the grammars it hands out (may be
 * NULL) and their user data; runs of grammar references ask those of the
 * outermost mapper.  A run that must not read grammars other threads may
 * change (grammar.h) finds them this way among grammars of its own, which
 * no manager knows by a file name. */
RC StructureMapperSetGrammarLookup(HSTRUCTUREMAPPER hMapper, FNFINDGRAMMAR pfFind, FNGRAMMARFILENAME pfFileName,
                                   void *pUserData);
/* Replaces the results-script runner: the current one is released; for a
 * script (of type ProcessResults) a runner is made with the mapper's LogSrc
 * and factory.  Runs hand it their results as they go and in full at the
 * end.  NULL removes it. */
RC StructureMapperSetProcessResultScript(HSTRUCTUREMAPPER hMapper, HSCRIPT hScript);

/* ---- Runs ------------------------------------------------------------------ */

/* Maps the byte range (in bytes) from the grammar's start structure into the
 * Results (borrowed for the run; it takes a reference to the array when it
 * has none).  *pbFailed (may be NULL) tells whether the mapping failed; it is
 * not written when the run is cancelled or returns a code.  Codes: 8 for a
 * NULL Results or a grammar without start structure; 2 for a range beyond
 * the array; the progress callback's code; failures of the walk, of the
 * hand-over and of the results script. */
RC StructureMapperProcessRange(HSTRUCTUREMAPPER hMapper, HRESULTS hResults, const BYTEARRAYRANGE *pByteRange,
                               BOOL *pbFailed);
/* StructureMapperProcessRange over the whole array (its length taken when
 * the mapper was made). */
RC StructureMapperProcessFile(HSTRUCTUREMAPPER hMapper, HRESULTS hResults, BOOL *pbFailed);
/* Maps the whole array into a new Results and writes every result as
 * indented text into the Gio (the root as "Root", masks with their bits),
 * without holding messages back. */
RC StructureMapperDumpFile(HSTRUCTUREMAPPER hMapper, HGIO hGio);

/* ---- Endianness ---------------------------------------------------------------- */

/* The byte order of elements whose endianness is ENDIAN_TYPE_DYNAMIC: the one
 * set with StructureMapperSetDynamicEndianness, else the default of the
 * structure in which a script element last ran, else 0. */
RC StructureMapperQueryDynamicEndianness(HSTRUCTUREMAPPER hMapper, ENDIAN_TYPE *pEndian);
/* Stores the byte order (0 clears it).  A run does not reset it. */
RC StructureMapperSetDynamicEndianness(HSTRUCTUREMAPPER hMapper, ENDIAN_TYPE endian);

/* ---- Script entry points (class "StructureMapper") ------------------------------- */

/* mapStructure: walks the structure inline at the current offset with the
 * current remaining size as its room; then moves the offset on and shrinks
 * the remaining size by what it consumed, which *pcbConsumed gets in bytes;
 * *pbFlag gets 0.  The current offset plus the remaining size beyond the
 * array gives 2 (RC_OUT_OF_RANGE). */
RC StructureMapperProcessStructure(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, INT64 *pcbConsumed, BOOL *pbFlag);
/* mapStructureAtPosition: walks the structure, not inline, over the byte
 * range; the current offset stays.  A range beyond the array gives 2. */
RC StructureMapperProcessStructureAtPosition(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure,
                                             const BYTEARRAYRANGE *pByteRange, INT64 *pcbConsumed, BOOL *pbFlag);
/* mapElementWithSize: maps the element as the next element of the structure
 * being walked, at the current offset, with cbSize bytes as its room; then
 * moves the offset on and shrinks the remaining size.  *pcbConsumed gets the
 * bytes consumed and *pbFailed whether the element failed.  Outside a
 * structure walk 9 (RC_INVALID_CONTEXT); beyond the array 2. */
RC StructureMapperProcessElementWithSize(HSTRUCTUREMAPPER hMapper, HSTRUCTUREELEMENT hElement, INT64 cbSize,
                                         INT64 *pcbConsumed, BOOL *pbFailed);
/* The current offset and remaining size in bytes.  Setting an offset at or
 * behind the array's length logs "Can't set current offset '%lld' - length
 * is only '%lld'" and changes nothing (0 is returned). */
RC StructureMapperQueryCurrentOffset(HSTRUCTUREMAPPER hMapper, INT64 *pOffset);
RC StructureMapperSetCurrentOffset(HSTRUCTUREMAPPER hMapper, INT64 offset);
RC StructureMapperQueryCurrentRemainingSize(HSTRUCTUREMAPPER hMapper, INT64 *pcbRemaining);
RC StructureMapperQueryCurrentStructure(HSTRUCTUREMAPPER hMapper, HSTRUCTURE *phStructure);
RC StructureMapperQueryCurrentStructureElement(HSTRUCTUREMAPPER hMapper, HSTRUCTUREELEMENT *phElement);
RC StructureMapperQueryCurrentResults(HSTRUCTUREMAPPER hMapper, HRESULTS *phResults);
RC StructureMapperQueryCurrentLogSrc(HSTRUCTUREMAPPER hMapper, HLOGSRC *phLogSrc);
RC StructureMapperQueryCurrentGrammar(HSTRUCTUREMAPPER hMapper, HGRAMMAR *phGrammar);
RC StructureMapperQueryCurrentByteView(HSTRUCTUREMAPPER hMapper, HBYTEVIEW *phView);
RC StructureMapperQueryCurrentByteArray(HSTRUCTUREMAPPER hMapper, HBYTEARRAY *phArray);

VX_EXTERN_C_END

#endif
