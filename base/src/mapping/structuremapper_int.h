// The mapper, the structure walk and the element step as they see each
// other (structuremapper.cpp, structurewalk.cpp, elementstep.cpp).
#pragma once

#include <atomic>
#include <cstdarg>

#include "basetypes.h"
#include "grammartypes.h"
#include "log.h"
#include "mappingruntime.h"
#include "results_int.h"
#include "structuremapper.h"

// Deepest structure nesting a run walks (counted across grammar references).
constexpr int kMaxStructureLevel = 256;

// A structure an offset element points to, mapped after the iteration.
struct OFFSET_TARGET {
    HSTRUCTURE hStructure;
    HSTRUCTUREELEMENT hElement;
    HSTRUCTUREELEMENT hSizeElement;
    INT64 position; // bytes
    INT64 length;   // bytes
};

// The state of one structure being walked; it lives on the stack of
// StructureReadValues and the element step reads and updates it.
struct STRUCTURE_WALK_STATE {
    STRUCTURE_WALK_STATE *pPrevious;
    HSTRUCTURE hStructure;
    int level;
    FILEPOS start;
    FILEPOS consumed;
    FILEPOS maximum;
    UINT64 alignment;
    FILEPOS totalAlignment;
    HSTRING hName; // the structure's, for messages
    const char *pszName;
    ORDER_TYPE order;
    HEXPRESSIONEVALUATOR hLengthEvaluator;
    BOOL bLengthFromElements;
    PodVec<LENGTH_VARIABLE> variables; // parallel to pNames; values referenced
    const GROWARRAY *pNames;
    HSTRING hLengthText;
    const char *pszLengthText;
    const char *pszLengthElementName;
    int32_t lengthOffset;
    int32_t repeatMin;
    int32_t repeatMax;
    int32_t repeatCount; // -1: none
    int elementCount;
    int logFlags;
    BOOL bVerbose;
    BOOL bElementFailed;
    BOOL bCancel;
    BOOL bStop;
    BOOL bAbort;
    int32_t iteration;
    BOOL bLengthIsExpression;
    BOOL bLengthKnown;
    BOOL bLengthFixed;
    INT64 lengthValue; // bytes
    FILEPOS structureLength;
    FILEPOS iterationConsumed;
    FILEPOS alignmentPadding;
    int32_t matched;
    HRESULT hIterationResult; // referenced while open
    PodVec<OFFSET_TARGET> offsetTargets;
    // Of the element the step is on.
    FILEPOS elementBits;
    int32_t elementRepeatMin;
    int32_t elementRepeatMax;
    int32_t elementRepeatCount;
    // The structure's first elements and their profiles as the passes found
    // them, asked again once the grammar model's change count moved
    // (elementsChangeCount; cKeptElements 0: none kept yet).
    static constexpr int kKeptElements = 32;
    int cKeptElements;
    UINT64 elementsChangeCount;
    HSTRUCTUREELEMENT aKeptElements[kKeptElements];
    const struct ELEMENT_PROFILE *apKeptProfiles[kKeptElements];
};

// An answer of the script gate in this run; the grammar referenced.
struct SCRIPT_GATE_ANSWER {
    HGRAMMAR hGrammar;
    BOOL bAllowed;
};

struct _StructureMapper {
    MAPPING_RUNTIME_DATA runtime; // first: read operations get its address
    HGRAMMAR hGrammar;
    HBYTEARRAY hArray;
    HBYTEVIEW hView;
    HVALUE hScratch;
    UINT64 cbArray;
    HSTRINGFACTORY hFactory;
    HRESULTS hResults;
    HLOGSRC hLogSrc;
    HSCRIPTENGINE hLua;
    HSCRIPTENGINE hPython;
    BOOL bDebug;
    HSTRUCTURE hCurrentStructure;
    HSTRUCTUREELEMENT hCurrentElement;
    FILEPOS currentOffset;
    FILEPOS remainingSize;
    ENDIAN_TYPE dynamicEndianness;
    STRUCTURE_WALK_STATE *pWalk;
    FNPROCESS_RESULT pfConsumer;
    void *pConsumerData;
    HSCRIPTRUNNER hResultRunner;
    FNPROGRESS pfProgress;
    void *pProgressData;
    // Grammar references enclosing this run, and the walk level it starts at.
    int nestingDepth;
    int baseLevel;
    // The outermost mapper of a nest of grammar references (NULL for it).
    HSTRUCTUREMAPPER hRootMapper;
    // Which grammars' scripts may run, and the answers of the run so far
    // (the outermost mapper's serve a whole nest).
    FNSCRIPTSALLOWED pfScriptsAllowed;
    void *pScriptsAllowedData;
    PodVec<SCRIPT_GATE_ANSWER> gateAnswers;
    // Where grammar references find their grammars (NULL: the manager);
    // the outermost mapper's serves a whole nest.
    FNFINDGRAMMAR pfFindGrammar;
    FNGRAMMARFILENAME pfGrammarFileName;
    void *pFindGrammarData;
    // Set once the run is cancelled; expressions are broken off then.
    BOOL bCancelRequested;
    // The percentage last reported, repeated when a running script asks
    // whether to stop.
    double lastPercent;
    // Guards against grammars that walk without end.
    INT64 cWalks;
    INT64 walkBudget;
    BOOL bWalkBudgetLogged;
    // Break-off count of the expression being evaluated.
    int expressionChecks;
    // Runs of this mapper under way (its element profiles serve only then)
    // and the profiles (elementstep.cpp; made on first use).
    int cRunDepth;
    struct ELEMENT_PROFILES *pProfiles;
};

inline MAPPING_RUNTIME_DATA *MapperRuntime(HSTRUCTUREMAPPER h) { return &h->runtime; }
inline HSTRUCTUREMAPPER MapperFromRuntime(MAPPING_RUNTIME_DATA *p) { return reinterpret_cast<HSTRUCTUREMAPPER>(p); }

// ---- The walk (structurewalk.cpp) -------------------------------------------------

// Maps one structure at a bit position within a maximum number of bits (see
// the walk's algorithm); *pConsumed gets the bits consumed including
// alignment padding, *pbSuccess and *pbCancel the outcome.  The outputs are
// not written when a set-up step fails with a code.
RC StructureReadValues(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, HSTRING hName, BOOL bStartStructure,
                       BOOL bInline, FILEPOS startBits, FILEPOS maximumBits, int level, INT64 *pConsumed,
                       BOOL *pbSuccess, BOOL *pbCancel);

// ---- The step (elementstep.cpp) ----------------------------------------------------

// Maps one element of the structure being walked at the walk's current
// position with a budget in bits; the outcome is in the walk state (element
// failed, element bits, repeat count, iteration consumed).
// *ppKept (when given) is where the caller keeps the element's profile from
// one visit to the next; the step checks that it is still the element's and
// current, and asks again otherwise.
RC ProcessElement(HSTRUCTUREMAPPER hMapper, STRUCTURE_WALK_STATE *pState, HSTRUCTUREELEMENT hElement, FILEPOS budget,
                  const struct ELEMENT_PROFILE **ppKept = nullptr);

// The room left in the current iteration: the structure length less what
// the iteration holds (in variable order all passes share one iteration).
inline FILEPOS WalkRoomInIteration(const STRUCTURE_WALK_STATE *p)
{
    FILEPOS used = p->iterationConsumed;
    if (p->order == ORDER_TYPE_VARIABLE)
        used += p->consumed;
    return p->structureLength - used;
}

// ---- Element profiles (elementstep.cpp) ---------------------------------------------
//
// The step asks an element for the same properties on every visit, and with
// inheritance and defaults resolved that costs more than reading the value.
// While a run is under way only code outside the engine can change the
// grammar: scripts and the application's callbacks (progress, results,
// script gate), which the engine calls often.  A profile notes the grammar
// model's change count (GrammarModelChangeCount) when it is asked and
// serves while the count stands still, so a callback that changes nothing
// costs the run no profiles, and any change, also a silent one, has every
// profile asked again.  A run starts with no profiles (a mapper's grammar
// may be a new one at the address of an old one).

// Empties the mapper's profiles.
void MapperResetProfiles(HSTRUCTUREMAPPER hMapper);
// Frees the mapper's profiles (the mapper goes).
void MapperFreeProfiles(HSTRUCTUREMAPPER hMapper);
// The profiles the mapper's runs have asked of elements so far.
UINT64 MapperCountProfilesAsked(HSTRUCTUREMAPPER hMapper);

// ---- Shared helpers (structuremapper.cpp) ---------------------------------------------

// The mapper's engine of the language, made (and told of currentMapper) the
// first time a script of that language runs; NULL for a language without
// one.
RC MapperQueryEngine(HSTRUCTUREMAPPER hMapper, SCRIPT_LANGUAGE language, HSCRIPTENGINE *phEngine);

// A "MAP" message (number 1) at a position in bits.
RC MapperLog(HSTRUCTUREMAPPER hMapper, int flags, FILEPOS positionBits, LOG_SEVERITY severity, const char *pszFormat,
             ...)
#ifdef __GNUC__
    __attribute__((format(printf, 5, 6)))
#endif
    ;
// The same at a position in bytes.
RC MapperLogBytes(HSTRUCTUREMAPPER hMapper, int flags, FILEPOS positionBytes, LOG_SEVERITY severity,
                  const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 5, 6)))
#endif
    ;
// Evaluates an expression of a repeat count or length and reads it as a
// signed number.
RC MapperEvaluateSigned(HSTRUCTUREMAPPER hMapper, HEXPRESSIONEVALUATOR hEvaluator, const GROWARRAY *pNames,
                        const GROWARRAY *pVariables, INT64 *pValue);
// A repeat bound, a plain number or evaluated from its expression when it
// has one, clamped to what a count holds: a minimum below 0 allows none;
// a maximum of -1 is unlimited and any other negative one allows none.
RC MapperEvaluateRepeatBound(HSTRUCTUREMAPPER hMapper, INT64 value, HEXPRESSIONEVALUATOR hEvaluator, bool bMaximum,
                             int32_t *pBound);
// A count read from the file, clamped to 0 .. INT32_MAX.
inline int32_t MapperClampCount(INT64 n) { return n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : static_cast<int32_t>(n); }
// Tells the progress callback (when there is one) how far the run got,
// under the run's one progress text, and remembers the figure; *pbCancel
// is the callback's answer (FALSE without a callback).  The callers decide
// what a Stop ends.
RC MapperReportProgress(HSTRUCTUREMAPPER hMapper, double percent, BOOL *pbCancel);
// The newest element result of the name (UTF-8), or NULL.
RC MapperFindNewestByName(HSTRUCTUREMAPPER hMapper, const char *pszName, HRESULT *phResult);
// Counts a walk against the run's budget; FALSE (after one message) when the
// grammar walks without end.
BOOL MapperCountWalk(HSTRUCTUREMAPPER hMapper, FILEPOS positionBits);
// Sets the fixed allowance of structure walks a run may make besides the
// allowance per byte (for tests).
void MapperSetWalkAllowance(INT64 allowance);
// Whether numbers and strings are recorded in the result nodes themselves
// (the default) or as Values, as an element with a script records them;
// switched off by tests that compare the two.
// (Read for every element: inline.)
void MapperSetValuesInNodes(BOOL bOn);
inline std::atomic<bool> g_bMapperValuesInNodes{true};
inline bool MapperValuesInNodes() { return g_bMapperValuesInNodes.load(std::memory_order_relaxed); }
// Whether the run (or the run enclosing a nested one) was cancelled, and
// marking it so.
BOOL MapperIsCancelled(HSTRUCTUREMAPPER hMapper);
void MapperSetCancelled(HSTRUCTUREMAPPER hMapper);
// UTF-8 text of a String for messages ("" for none).
const char *MapperText(HSTRING hString);
// Runs a script on the mapper's engine of its language with currentValue set
// (element scripts).  A language without an engine runs nothing.
RC MapperRunElementScript(HSTRUCTUREMAPPER hMapper, HSCRIPT hScript, HVALUE hValue);

// Checked arithmetic on positions.
inline bool CheckedAdd(INT64 a, INT64 b, INT64 *pSum) { return !__builtin_add_overflow(a, b, pSum); }
inline bool CheckedMul(INT64 a, INT64 b, INT64 *pProduct) { return !__builtin_mul_overflow(a, b, pProduct); }
