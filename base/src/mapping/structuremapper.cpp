// The mapper object: its lifetime, what element reads see of it, the
// expression variable resolver, runs, and the script entry points.
#include "structuremapper.h"
#include "structuremapper_int.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "bytearray.h"
#include "byteview.h"
#include "expressionevaluator.h"
#include "gio.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "mask.h"
#include "scriptservices.h"
#include "stringfactory.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

namespace {

// An expression is broken off after this many checks of its break callback
// (each after 100,001 steps): no length or count needs that long.
constexpr int kMaxExpressionChecks = 100;
// Walks a run may make: a fixed allowance plus so many per byte mapped.
std::atomic<INT64> s_walkAllowance{1000000};
// For 1,000 bytes the budget of a run is 1,000,000 + 64 * 1,000 = 1,064,000 walks.
constexpr INT64 kWalksPerByte = 64;

constexpr const char *kProgressText = "Mapping structures ...";

// Teardown goes on after a failed destroy: the error is traced and the next object gets its turn.
void _DestroyLogged(RC rc, const char *pszObject)
{
    if (rc != RC_SUCCESS)
        TRACE_DESTROY_ERROR(pszObject, "StructureMapperDestroy");
}

// ---- Expression variables -----------------------------------------------------------------

struct RESOLVER_CONTEXT {
    HSTRUCTUREMAPPER hMapper;
    // These two go together by index. Both are set for a structure's length expression; if either
    // is null, names are looked up in the results instead.
    const GROWARRAY *pNames;
    const GROWARRAY *pVariables;
};

// Answers one name of an expression. An unknown name is no error here: it returns success with
// *pbFound FALSE, and leaves it to the evaluator what that means. Errors are returned only when a
// look-up or copy fails.
RC _ResolveVariable(HEXPRESSIONEVALUATOR, HSTRING hName, HVALUE hValue, void *pContext, BOOL *pbFound)
{
    auto *ctx = static_cast<RESOLVER_CONTEXT *>(pContext);
    *pbFound = FALSE;
    const char *pszName = nullptr;
    RC rc = StringQueryUTF8String(hName, &pszName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (pszName == nullptr)
        return RC_SUCCESS;
    HVALUE hFound = nullptr;
    HRESULT hResult = nullptr;
    if (ctx->pNames != nullptr && ctx->pVariables != nullptr) {
        // A structure's length expression: the prepared values.
        if (std::strncmp(pszName, "this.", 5) == 0)
            pszName += 5;
        // Only the part both lists cover is searched: with five names and three values, the last
        // two names are not found.
        int32_t c = ctx->pNames->cUsedEntries;
        if (ctx->pVariables->cUsedEntries < c)
            c = ctx->pVariables->cUsedEntries;
        for (int32_t i = 0; i < c; ++i) {
            HSTRING hEntry = *static_cast<HSTRING *>(GrowArrayEntry(ctx->pNames, i));
            const char *pszEntry = StringGetUtf8String(hEntry);
            if (pszEntry == nullptr || std::strcmp(pszEntry, pszName) != 0)
                continue;
            const auto *pVar = static_cast<const LENGTH_VARIABLE *>(GrowArrayEntry(ctx->pVariables, i));
            // A name that matches but has no valid value yet counts as not found. The search stops
            // there and does not turn to the results.
            if (pVar->bValid)
                hFound = pVar->hValue;
            break;
        }
    } else {
        // The newest result of that name wins, so in a repeated element an expression sees the
        // latest one read.
        if ((rc = MapperFindNewestByName(ctx->hMapper, pszName, &hResult)) != RC_SUCCESS)
            return rc;
    }
    if (hResult != nullptr) {
        // The value as its node holds it, without making a Value for it.
        bool bCopied = false;
        if ((rc = ResultCopyValueTo(hResult, hValue, &bCopied)) != RC_SUCCESS)
            return TRACE_RC(rc);
        *pbFound = bCopied ? TRUE : FALSE;
        return RC_SUCCESS;
    }
    if (hFound == nullptr)
        return RC_SUCCESS;
    // The evaluator's own Value is filled with a copy, so the prepared variable is left as it is.
    if ((rc = ValueCopy(hValue, hFound)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbFound = TRUE;
    return RC_SUCCESS;
}

// The count starts at 0 for each evaluation, so 100 checks pass and the 101st breaks it off, after
// about 10 million steps. A cancelled run breaks off at the next check, whatever the count.
BOOL _BreakExpression(void *pContext)
{
    auto hMapper = static_cast<HSTRUCTUREMAPPER>(pContext);
    return MapperIsCancelled(hMapper) || ++hMapper->expressionChecks > kMaxExpressionChecks ? TRUE : FALSE;
}

// ---- What element reads see ---------------------------------------------------------------------

RC _RtByteView(MAPPING_RUNTIME_DATA *p, HBYTEVIEW *ph)
{
    *ph = MapperFromRuntime(p)->hView;
    return RC_SUCCESS;
}
// Like the other getters here, it lends the mapper's own handle and adds no reference, so the
// receiver must not destroy it.
RC _RtByteArray(MAPPING_RUNTIME_DATA *p, HBYTEARRAY *ph)
{
    *ph = MapperFromRuntime(p)->hArray;
    return RC_SUCCESS;
}
RC _RtLogSrc(MAPPING_RUNTIME_DATA *p, HLOGSRC *ph)
{
    *ph = MapperFromRuntime(p)->hLogSrc;
    return RC_SUCCESS;
}
RC _RtStringFactory(MAPPING_RUNTIME_DATA *p, HSTRINGFACTORY *ph)
{
    *ph = MapperFromRuntime(p)->hFactory;
    return RC_SUCCESS;
}
// Set by _ProcessRange at the start of a run, and null before the first one.
RC _RtResults(MAPPING_RUNTIME_DATA *p, HRESULTS *ph)
{
    *ph = MapperFromRuntime(p)->hResults;
    return RC_SUCCESS;
}
RC _RtGrammar(MAPPING_RUNTIME_DATA *p, HGRAMMAR *ph)
{
    *ph = MapperFromRuntime(p)->hGrammar;
    return RC_SUCCESS;
}
// One Value serves the whole mapper: an expression leaves its result here, so it must be read
// before the next evaluation overwrites it.
RC _RtScratchValue(MAPPING_RUNTIME_DATA *p, HVALUE *ph)
{
    *ph = MapperFromRuntime(p)->hScratch;
    return RC_SUCCESS;
}
RC _RtCallExpressionEvaluator(MAPPING_RUNTIME_DATA *p, HEXPRESSIONEVALUATOR hEvaluator, const GROWARRAY *pNames,
                              const GROWARRAY *pVariables)
{
    HSTRUCTUREMAPPER hMapper = MapperFromRuntime(p);
    // Lives on the stack, which is enough because the resolver is used only during the call below.
    RESOLVER_CONTEXT ctx = {hMapper, pNames, pVariables};
    // Gives each expression the full number of checks, whatever earlier ones used up.
    hMapper->expressionChecks = 0;
    RC rc = ExpressionEvaluatorEvaluateCancellable(hEvaluator, hMapper->hLogSrc, _ResolveVariable, &ctx,
                                                   hMapper->hScratch, _BreakExpression, hMapper);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}
RC _RtDynamicEndianness(MAPPING_RUNTIME_DATA *p, ENDIAN_TYPE *pEndian)
{
    return StructureMapperQueryDynamicEndianness(MapperFromRuntime(p), pEndian);
}
RC _RtScriptEngine(MAPPING_RUNTIME_DATA *p, SCRIPT_LANGUAGE language, HSCRIPTENGINE *ph)
{
    return MapperQueryEngine(MapperFromRuntime(p), language, ph);
}
// Notes where the reading stands, with offset and remaining in bits. The script entry points
// further down start from these fields, so they must be current before a script runs.
RC _RtSetCurrentPosition(MAPPING_RUNTIME_DATA *p, HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, FILEPOS offset,
                         FILEPOS remaining)
{
    HSTRUCTUREMAPPER hMapper = MapperFromRuntime(p);
    hMapper->hCurrentStructure = hStructure;
    hMapper->hCurrentElement = hElement;
    hMapper->currentOffset = offset;
    hMapper->remainingSize = remaining;
    return RC_SUCCESS;
}
RC _RtCurrentRemainingSize(MAPPING_RUNTIME_DATA *p, FILEPOS *pRemaining)
{
    *pRemaining = MapperFromRuntime(p)->remainingSize;
    return RC_SUCCESS;
}
RC _RtNestingDepth(MAPPING_RUNTIME_DATA *p, int *pDepth)
{
    *pDepth = MapperFromRuntime(p)->nestingDepth;
    return RC_SUCCESS;
}
// Declared ahead because the table below needs their addresses, while their bodies need
// _ProcessRange.
RC _RtProcessGrammarRange(MAPPING_RUNTIME_DATA *p, HGRAMMAR hGrammar, const BYTEARRAYRANGE *pRange, BOOL *pbFailed);
RC _RtFindGrammar(MAPPING_RUNTIME_DATA *p, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension, HGRAMMAR *phGrammar,
                  BOOL *pbAnswered);

// Filled by position: the order must be that of the members of MAPPING_RUNTIME_FUNCTIONS, and a
// new function has to go in at the same place in both.
const MAPPING_RUNTIME_FUNCTIONS s_runtimeFunctions = {
    _RtByteView,       _RtByteArray,           _RtLogSrc,          _RtStringFactory,     _RtResults,
    _RtGrammar,        _RtScratchValue,        _RtCallExpressionEvaluator, _RtDynamicEndianness,
    _RtScriptEngine,   _RtSetCurrentPosition,  _RtCurrentRemainingSize,    _RtNestingDepth,
    _RtProcessGrammarRange, _RtFindGrammar};

// ---- Runs ---------------------------------------------------------------------------------------------

HSTRUCTUREMAPPER _Root(HSTRUCTUREMAPPER hMapper);

// A script broken off because the run was cancelled fails with its script
// error; the run itself just ends cancelled.  Only the engine knows whether
// the error was the stop or the script's own failure, which stays a failure
// even when the user pressed Stop meanwhile.
bool _StoppedByCancel(HSTRUCTUREMAPPER hMapper, RC rc)
{
    // Any other error stays an error even in a cancelled run, since a stopped script ends only
    // with one of these three.
    bool bScriptError = rc == RC_EXECUTE_LUA || rc == RC_EXECUTE_PYTHON || rc == RC_CALL_PYTHON_METHOD;
    return bScriptError && MapperIsCancelled(hMapper) && ScriptCancelStopped();
}

// Returns the result of logging, so a cancelled run ends in success and its caller's failed flag
// stays as it was.
RC _LogCancelled(HSTRUCTUREMAPPER hMapper, FILEPOS startBits)
{
    return MapperLog(hMapper, 0, startBits, SEVERITY_INFO, "Structure mapping canceled");
}

// The name a refusal gives a grammar: its file's, else its own.
const char *_GrammarLabel(HGRAMMAR hGrammar, HSTRING hFileName)
{
    if (hFileName == nullptr) {
        HSTRING hName = nullptr;
        return GrammarQueryName(hGrammar, &hName) == RC_SUCCESS ? MapperText(hName) : "";
    }
    // "/grammars/png.grammar" gives "png.grammar". The result points into the String's own text,
    // so it must be used before the String is destroyed.
    const char *psz = MapperText(hFileName);
    const char *pszSlash = std::strrchr(psz, '/');
    return pszSlash != nullptr ? pszSlash + 1 : psz;
}

// Whether the grammar may map in this run: the outermost mapper's gate is
// asked once per grammar, and a refusal is logged at the position (bits).
// A grammar that maps nothing runs none of its scripts, wherever they sit.
RC _GrammarMayMap(HSTRUCTUREMAPPER hMapper, HGRAMMAR hGrammar, FILEPOS positionBits, bool *pbAllowed)
{
    *pbAllowed = true;
    // The gate, its user data and the answers live in the outermost mapper, so a grammar
    // referenced at several depths is asked about once.
    HSTRUCTUREMAPPER hRoot = _Root(hMapper);
    if (hRoot->pfScriptsAllowed == nullptr)
        return RC_SUCCESS;
    // Grammars are compared by address, which works because each stored answer holds a reference:
    // no other grammar can take that address in the meantime.
    for (size_t i = 0; i < hRoot->gateAnswers.size(); ++i) {
        if (hRoot->gateAnswers[i].hGrammar == hGrammar) {
            *pbAllowed = hRoot->gateAnswers[i].bAllowed != FALSE;
            return RC_SUCCESS;
        }
    }
    HGRAMMARMANAGER hManager = nullptr;
    HSTRING hFileName = nullptr;
    RC rc = GrammarQueryGrammarManager(hGrammar, &hManager);
    if (rc == RC_SUCCESS && hManager != nullptr)
        rc = GrammarManagerQueryFileNameOfGrammar(hManager, hGrammar, &hFileName);
    // A grammar of the run's own look-up is registered under no name.
    if (rc == RC_SUCCESS && hFileName == nullptr && hRoot->pfGrammarFileName != nullptr) {
        HSTRING hOwn = nullptr;
        // This String stays the look-up's own, so a copy is made; hFileName can then be destroyed
        // below whichever way it was found.
        rc = hRoot->pfGrammarFileName(hRoot->pFindGrammarData, hGrammar, &hOwn);
        if (rc == RC_SUCCESS && hOwn != nullptr)
            rc = StringCreateCopy(&hFileName, hOwn);
    }
    // Stays TRUE if the gate succeeds without writing an answer.
    BOOL bAllowed = TRUE;
    if (rc == RC_SUCCESS) {
        rc = hRoot->pfScriptsAllowed(hRoot->pScriptsAllowedData, hGrammar, hFileName, &bAllowed);
    }
    // Logged before the answer is stored. Later questions in the run are answered from the list,
    // so the refusal is not repeated.
    if (rc == RC_SUCCESS && !bAllowed)
        rc = MapperLog(hMapper, LOG_MESSAGE_FORCED | LOG_MESSAGE_HIGHLIGHT, positionBits, SEVERITY_ERROR,
                       "The scripts of '%s' were not allowed to run, so it maps nothing.",
                       _GrammarLabel(hGrammar, hFileName));
    if (hFileName != nullptr && StringDestroy(hFileName) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "StructureMapper");
    HGRAMMAR hHeld = nullptr;
    // The reference is taken first and given back if the list can't take the entry. An answer that
    // can't be stored makes the whole question fail.
    if (rc == RC_SUCCESS && (rc = GrammarCreateReference(&hHeld, hGrammar)) == RC_SUCCESS &&
        (rc = hRoot->gateAnswers.push_back({hHeld, bAllowed})) != RC_SUCCESS)
        GrammarDestroy(hHeld);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbAllowed = bAllowed != FALSE;
    return RC_SUCCESS;
}

void _ForgetGateAnswers(HSTRUCTUREMAPPER hMapper)
{
    for (size_t i = 0; i < hMapper->gateAnswers.size(); ++i)
        _DestroyLogged(GrammarDestroy(hMapper->gateAnswers[i].hGrammar), "Grammar");
    // The list lies in memory that is freed without a destructor, so its storage has to be given
    // back by hand.
    hMapper->gateAnswers.release();
}

// Maps the start structure over the range (bits) and hands the results over.
RC _ProcessStructure(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, FILEPOS startBits, FILEPOS lengthBits,
                     BOOL *pbFailed)
{
    INT64 consumed = 0;
    BOOL bSuccess = FALSE, bCancel = FALSE;
    // The walk starts at baseLevel, which is above zero for a nested mapper, so the depth carries
    // on from the enclosing walk.
    RC rc = StructureReadValues(hMapper, hStructure, nullptr, TRUE, TRUE, startBits, lengthBits, hMapper->baseLevel,
                                &consumed, &bSuccess, &bCancel);
    // Turns the script error of a stopped script into a plain cancel before the error check, which
    // would otherwise report it as a failed run.
    if (_StoppedByCancel(hMapper, rc)) {
        rc = RC_SUCCESS;
        bCancel = TRUE;
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A cancelled run leaves here, so neither the closing ResultsProcess nor the results script
    // sees its results.
    if (bCancel)
        return _LogCancelled(hMapper, startBits);
    // A failed mapping is logged but goes on: the results found so far are still handed over, and
    // the failure is reported at the end.
    if (!bSuccess && (rc = MapperLog(hMapper, 0, startBits, SEVERITY_ERROR, "Failed to map structures")) != RC_SUCCESS)
        return rc;
    if ((rc = ResultsProcess(hMapper->hResults, hMapper->pfConsumer, hMapper->pConsumerData, TRUE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The results script's last pass is part of the run: Stop ends it too.
    // That pass answers with its closing call (terminate), so a call the
    // engine broke off shows only in what the engine said.
    if (hMapper->hResultRunner != nullptr) {
        rc = ScriptRunnerProcessResults(hMapper->hResultRunner, hMapper->hResults, TRUE);
        if (MapperIsCancelled(hMapper) && ScriptCancelStopped())
            return _LogCancelled(hMapper, startBits);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    *pbFailed = bSuccess ? FALSE : TRUE;
    return RC_SUCCESS;
}

// Asked by script engines while a script of the run runs: the progress
// callback is where the application says to stop, so a script that loops
// without end still sees it.
BOOL _ScriptShouldStop(void *pContext)
{
    auto hMapper = static_cast<HSTRUCTUREMAPPER>(pContext);
    if (MapperIsCancelled(hMapper))
        return TRUE;
    BOOL bCancel = FALSE;
    // Repeats the last percentage, so the question doesn't move the progress shown. A callback
    // that fails counts as a wish to stop.
    if (MapperReportProgress(hMapper, hMapper->lastPercent, &bCancel) != RC_SUCCESS || bCancel) {
        // Remembered in the outermost mapper, so the next check answers at once without asking the
        // callback again.
        MapperSetCancelled(hMapper);
        return TRUE;
    }
    return FALSE;
}

// Installs the run's stop check on the running thread for as long as the
// run lasts.
class ScriptStopScope {
public:
    // Keeps the check that was there before, so that a run started while another is active on the
    // thread gives it back at its end.
    explicit ScriptStopScope(HSTRUCTUREMAPPER hMapper)
    {
        ScriptCancelCheckSwap(_ScriptShouldStop, hMapper, &m_pfPrevious, &m_pPrevious);
    }
    ~ScriptStopScope() { ScriptCancelCheckSwap(m_pfPrevious, m_pPrevious, nullptr, nullptr); }
    // Not copyable, because a second destructor would put the previous check back twice.
    ScriptStopScope(const ScriptStopScope &) = delete;
    ScriptStopScope &operator=(const ScriptStopScope &) = delete;

private:
    FNSCRIPTCANCELCHECK m_pfPrevious = nullptr;
    void *m_pPrevious = nullptr;
};

RC _ProcessRange(HSTRUCTUREMAPPER hMapper, HRESULTS hResults, const BYTEARRAYRANGE *pRange, BOOL *pbFailed,
                 bool bHoldBack, bool bAnnounce)
{
    // Runs nested in a grammar reference share the enclosing run's LogSrc,
    // which already holds messages back: they leave that to the enclosing run.
    bool bNested = hMapper->nestingDepth > 0;
    // Stays empty in a nested run, so the outermost mapper remains the one asked. That matters as
    // a nested mapper is created without a progress callback.
    std::optional<ScriptStopScope> stopScope;
    if (!bNested) {
        stopScope.emplace(hMapper);
        // Whatever an earlier run's scripts did to the guard of mapped
        // reads, this run starts with it in place.
        GioRestoreMappedReadGuard();
    }
    if (bNested)
        bHoldBack = false;
    // Starts as TRUE so that any early way out counts as failed when the held-back messages are
    // released; a cancel before the start sets it to FALSE.
    BOOL bFailed = TRUE;
    RC rc = RC_SUCCESS;
    // The caller's *pbFailed is written only when the run came to its end or the grammar was
    // refused. On an error or an early cancel it keeps the caller's value.
    bool bWrite = false;
    bool bHolding = false;
    HSTRUCTURE hStart = nullptr;
    do {
        if (hResults == nullptr || pRange == nullptr) {
            rc = TRACE_RC(RC_INVALID_PARAMETER);
            break;
        }
        UINT64 cbArray = 0;
        if ((rc = ByteArrayQueryLength(hMapper->hArray, &cbArray)) != RC_SUCCESS) {
            TRACE_RC(rc);
            break;
        }
        // Subtracting instead of adding avoids a wrap: of 100 bytes, Pos 90 with Length 20 is
        // refused as 20 > 10. The last test keeps the end of the range countable in bits in an
        // INT64.
        if (pRange->Pos > cbArray || pRange->Length > cbArray - pRange->Pos ||
            pRange->Pos + pRange->Length > static_cast<UINT64>(INT64_MAX / 8)) {
            rc = TRACE_RC(RC_OUT_OF_RANGE);
            break;
        }
        if ((rc = GrammarQueryStartNode(hMapper->hGrammar, &hStart)) != RC_SUCCESS) {
            TRACE_RC(rc);
            break;
        }
        if (hStart == nullptr) {
            rc = TRACE_RC(RC_INVALID_PARAMETER);
            break;
        }
        hMapper->pfConsumer = nullptr;
        hMapper->pConsumerData = nullptr;
        hMapper->hResults = hResults;
        HBYTEARRAY hResultsArray = nullptr;
        // Results that have no byte array yet get this mapper's; one set earlier is left alone.
        if (ResultsQueryByteArray(hResults, &hResultsArray) == RC_SUCCESS && hResultsArray == nullptr &&
            (rc = ResultsSetByteArray(hResults, hMapper->hArray)) != RC_SUCCESS)
            break;
        // Nested runs skip this, since they count against the outermost mapper. Resetting here
        // would give a grammar that refers to itself a new budget at each level.
        if (!bNested) {
            hMapper->cWalks = 0;
            hMapper->bWalkBudgetLogged = FALSE;
            hMapper->bCancelRequested = FALSE;
            hMapper->lastPercent = 0.0;
            hMapper->walkBudget = s_walkAllowance.load() + kWalksPerByte * static_cast<INT64>(pRange->Length);
        }
        BOOL bCancel = FALSE;
        // The callback can cancel before anything is mapped; that ends the run without a message
        // and without failure.
        if ((rc = MapperReportProgress(hMapper, 0.0, &bCancel)) != RC_SUCCESS)
            break;
        if (bCancel) {
            bFailed = FALSE;
            break;
        }
        // Byte ranges come in from outside, but everything below counts in bits: byte 10 is bit
        // 80.
        FILEPOS startBits = static_cast<FILEPOS>(pRange->Pos) * 8;
        if (bHoldBack) {
            if ((rc = LogSrcRetainMessages(hMapper->hLogSrc, TRUE)) != RC_SUCCESS) {
                TRACE_RC(rc);
                break;
            }
            // Set only after holding back has begun, so that the end below undoes it just when
            // needed.
            bHolding = true;
        }
        if (bAnnounce && (rc = MapperLog(hMapper, 0, startBits, SEVERITY_INFO, "Started Structure Mapping")) !=
                             RC_SUCCESS)
            break;
        // An engine kept from an earlier run gets currentMapper set again, as a script may have
        // changed it. Engines made later in the run get it from MapperQueryEngine.
        for (HSCRIPTENGINE hEngine : {hMapper->hLua, hMapper->hPython}) {
            if (hEngine != nullptr &&
                (rc = ScriptEngineSetWrappedObjectVarSimple(hEngine, "currentMapper", "StructureMapper", hMapper)) !=
                    RC_SUCCESS) {
                TRACE_RC(rc);
                break;
            }
        }
        // The break above leaves only the inner loop, so the error has to be checked again here.
        if (rc != RC_SUCCESS)
            break;
        bool bAllowed = true;
        // A nested run was already checked by _RtProcessGrammarRange before its mapper was made.
        if (!bNested && (rc = _GrammarMayMap(hMapper, hMapper->hGrammar, startBits, &bAllowed)) != RC_SUCCESS)
            break;
        // A refusal is no error: the run returns success, with bFailed still TRUE and passed on to
        // the caller.
        if (!bAllowed) {
            bWrite = true;
            break;
        }
        BOOL bRunFailed = FALSE;
        MapperResetProfiles(hMapper);
        // Raised only around the mapping itself, and lowered before rc is looked at so that a
        // failed run leaves it balanced.
        ++hMapper->cRunDepth;
        rc = _ProcessStructure(hMapper, hStart, startBits, static_cast<FILEPOS>(pRange->Length) * 8, &bRunFailed);
        --hMapper->cRunDepth;
        if (rc != RC_SUCCESS)
            break;
        if (bAnnounce && (rc = MapperLog(hMapper, 0, startBits, SEVERITY_INFO, "Ended Structure Mapping")) !=
                             RC_SUCCESS)
            break;
        bFailed = bRunFailed;
        bWrite = true;
    } while (false);
    if (bWrite && pbFailed != nullptr)
        *pbFailed = bFailed;
    if (bHolding) {
        // Release comes before ending the hold, and bFailed goes along so that the log source
        // knows how the run ended. Failures here are only traced and don't change the run's
        // result.
        if (LogSrcReleaseMessages(hMapper->hLogSrc, bFailed) != RC_SUCCESS)
            TRACE_FATAL("Releasing the held-back messages failed");
        if (LogSrcRetainMessages(hMapper->hLogSrc, FALSE) != RC_SUCCESS)
            TRACE_FATAL("Ending holding back messages failed");
    }
    // The next run asks afresh (the user may have allowed a grammar since).
    if (!bNested)
        _ForgetGateAnswers(hMapper);
    return rc;
}

// Maps a range with another grammar from inside a running walk, through a mapper that lives only
// for this call. It has its own engines, view and scratch Value but shares the parent's array, log
// source and results.
RC _RtProcessGrammarRange(MAPPING_RUNTIME_DATA *p, HGRAMMAR hGrammar, const BYTEARRAYRANGE *pRange, BOOL *pbFailed)
{
    HSTRUCTUREMAPPER hParent = MapperFromRuntime(p);
    bool bAllowed = true;
    RC rc = _GrammarMayMap(hParent, hGrammar, static_cast<FILEPOS>(pRange->Pos) * 8, &bAllowed);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!bAllowed) {
        *pbFailed = TRUE;
        return RC_SUCCESS;
    }
    HSTRUCTUREMAPPER hNested = nullptr;
    rc = StructureMapperCreate(&hNested, hGrammar, hParent->hArray, hParent->hLogSrc);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A depth above zero is what makes _ProcessRange treat the run as nested, so it must be set
    // before that call.
    hNested->nestingDepth = hParent->nestingDepth + 1;
    // The nesting counts for the structure level limit too.
    hNested->baseLevel = (hParent->pWalk != nullptr ? hParent->pWalk->level : hParent->baseLevel) + 1;
    // The outermost mapper, not just the parent: budget, cancel flag, gate and look-up are all
    // found there, however deep the nesting goes.
    hNested->hRootMapper = _Root(hParent);
    BOOL bFailed = FALSE;
    // Writes into the parent's results, doesn't hold messages back, and does announce its start
    // and end.
    rc = _ProcessRange(hNested, hParent->hResults, pRange, &bFailed, false, true);
    *pbFailed = bFailed;
    StructureMapperDestroy(hNested);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC _RtFindGrammar(MAPPING_RUNTIME_DATA *p, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension, HGRAMMAR *phGrammar,
                  BOOL *pbAnswered)
{
    HSTRUCTUREMAPPER hRoot = _Root(MapperFromRuntime(p));
    // Without a look-up *pbAnswered is left untouched, so the caller has to set it to FALSE
    // beforehand. With one it becomes TRUE even if nothing is found or the look-up fails.
    if (hRoot->pfFindGrammar == nullptr)
        return RC_SUCCESS;
    *pbAnswered = TRUE;
    RC rc = hRoot->pfFindGrammar(hRoot->pFindGrammarData, hFileName, hUTI, hExtension, phGrammar);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// The outermost mapper has no hRootMapper and is its own root. Nested ones store the root
// directly, so one step is enough at any depth.
HSTRUCTUREMAPPER _Root(HSTRUCTUREMAPPER hMapper)
{
    return hMapper->hRootMapper != nullptr ? hMapper->hRootMapper : hMapper;
}

// The place a script stands (structure, element, offset, remaining size)
// while it maps something: a script element inside that mapping records its
// own place in the mapper, and the calling script's place must come back
// before its mapping's consumption is added to it.
struct PlaceKeeper {
    explicit PlaceKeeper(HSTRUCTUREMAPPER h)
        : hMapper(h), hStructure(h->hCurrentStructure), hElement(h->hCurrentElement), offset(h->currentOffset),
          remaining(h->remainingSize)
    {
    }
    // Runs at the end of the enclosing block and so on error paths too. The entry points close
    // that block before they add what was consumed, else the new offset would be overwritten.
    ~PlaceKeeper()
    {
        hMapper->hCurrentStructure = hStructure;
        hMapper->hCurrentElement = hElement;
        hMapper->currentOffset = offset;
        hMapper->remainingSize = remaining;
    }
    PlaceKeeper(const PlaceKeeper &) = delete;
    PlaceKeeper &operator=(const PlaceKeeper &) = delete;
    HSTRUCTUREMAPPER hMapper;
    HSTRUCTURE hStructure;
    HSTRUCTUREELEMENT hElement;
    FILEPOS offset;
    FILEPOS remaining;
};

// Guards the script entry points that start from the current place: for an array of 100 bytes,
// offset 400 with 400 bits remaining passes (800 = 100 * 8), while 401 remaining fails.
RC _CheckCurrentRange(HSTRUCTUREMAPPER hMapper)
{
    UINT64 cbArray = 0;
    RC rc = ByteArrayQueryLength(hMapper->hArray, &cbArray);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    INT64 end = 0;
    // The two signs are tested first and the sum is checked for overflow, so the cast of end to
    // unsigned is sound.
    if (hMapper->currentOffset < 0 || hMapper->remainingSize < 0 ||
        !CheckedAdd(hMapper->currentOffset, hMapper->remainingSize, &end) ||
        static_cast<UINT64>(end) > cbArray * 8)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return RC_SUCCESS;
}

int _NextLevel(HSTRUCTUREMAPPER hMapper)
{
    // Scripts may map from inside a walk: that counts as one level deeper.
    return hMapper->pWalk != nullptr ? hMapper->pWalk->level + 1 : hMapper->baseLevel;
}

} // namespace

// ---- Shared helpers ---------------------------------------------------------------------------------------

RC MapperLog(HSTRUCTUREMAPPER hMapper, int flags, FILEPOS positionBits, LOG_SEVERITY severity, const char *pszFormat,
             ...)
{
    // The position is in bits, whereas MapperLogBytes takes bytes. Handing a position to the wrong
    // one puts the message at the wrong place by a factor of 8.
    LOG_POS pos = {positionBits, LENGTH_UNIT_BITS, 0, 0};
    va_list args;
    va_start(args, pszFormat);
    RC rc = LogSrcMessageV(hMapper->hLogSrc, flags, &pos, "MAP", 1, severity, pszFormat, args);
    va_end(args);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// As MapperLog, for callers that already count in whole bytes.
RC MapperLogBytes(HSTRUCTUREMAPPER hMapper, int flags, FILEPOS positionBytes, LOG_SEVERITY severity,
                  const char *pszFormat, ...)
{
    LOG_POS pos = {positionBytes, LENGTH_UNIT_BYTES, 0, 0};
    va_list args;
    va_start(args, pszFormat);
    RC rc = LogSrcMessageV(hMapper->hLogSrc, flags, &pos, "MAP", 1, severity, pszFormat, args);
    va_end(args);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC MapperEvaluateSigned(HSTRUCTUREMAPPER hMapper, HEXPRESSIONEVALUATOR hEvaluator, const GROWARRAY *pNames,
                        const GROWARRAY *pVariables, INT64 *pValue)
{
    RC rc = CallExpressionEvaluator(hEvaluator, pNames, pVariables, MapperRuntime(hMapper));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The evaluation has left its result in hScratch, and it is read at once because the next
    // expression reuses that Value.
    if ((rc = ValueQueryNumberSigned(hMapper->hScratch, pValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC MapperEvaluateRepeatBound(HSTRUCTUREMAPPER hMapper, INT64 value, HEXPRESSIONEVALUATOR hEvaluator, bool bMaximum,
                             int32_t *pBound)
{
    // An expression takes the place of the fixed value passed in, and goes through the same limits
    // afterwards. It runs without prepared variables, so its names come from the results.
    if (hEvaluator != nullptr) {
        RC rc = MapperEvaluateSigned(hMapper, hEvaluator, nullptr, nullptr, &value);
        if (rc != RC_SUCCESS)
            return rc;
    }
    *pBound = bMaximum && value == -1 ? -1 : MapperClampCount(value);
    return RC_SUCCESS;
}

RC MapperReportProgress(HSTRUCTUREMAPPER hMapper, double percent, BOOL *pbCancel)
{
    *pbCancel = FALSE;
    // Kept even without a callback, because _ScriptShouldStop repeats this figure when it asks
    // whether to stop.
    hMapper->lastPercent = percent;
    if (hMapper->pfProgress == nullptr)
        return RC_SUCCESS;
    // The answer is only passed back in *pbCancel. Setting the run's cancel flag is left to the
    // caller.
    RC rc = hMapper->pfProgress(hMapper->pProgressData, hMapper, kProgressText, percent, pbCancel);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC MapperFindNewestByName(HSTRUCTUREMAPPER hMapper, const char *pszName, HRESULT *phResult)
{
    *phResult = nullptr;
    // Before the first run there are no results; that gives a null result and success, the same as
    // an unknown name.
    if (hMapper->hResults == nullptr)
        return RC_SUCCESS;
    RC rc = ResultsFindNewestElementResultByName(hMapper->hResults, pszName, std::strlen(pszName), phResult);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

BOOL MapperCountWalk(HSTRUCTUREMAPPER hMapper, FILEPOS positionBits)
{
    HSTRUCTUREMAPPER hRoot = _Root(hMapper);
    // A budget of 1,000 lets exactly 1,000 walks through, and the 1,001st is refused. Nested
    // mappers count here too, so they share one budget.
    if (++hRoot->cWalks <= hRoot->walkBudget)
        return TRUE;
    // Several walks may be refused while the run winds down, but the message is written once.
    if (!hRoot->bWalkBudgetLogged) {
        hRoot->bWalkBudgetLogged = TRUE;
        MapperLog(hMapper, LOG_MESSAGE_HIGHLIGHT, positionBits, SEVERITY_ERROR,
                  "Mapping stopped after '%lld' structure walks - the grammar repeats without end",
                  static_cast<long long>(hRoot->walkBudget));
    }
    // Ends the run by the same flag as a Stop, so that the walks still open at all depths wind
    // down as well.
    hRoot->bCancelRequested = TRUE;
    return FALSE;
}

// Holds for the whole process. A run reads it once at its start, so a change takes effect with the
// next outermost run.
void MapperSetWalkAllowance(INT64 allowance)
{
    s_walkAllowance.store(allowance);
}

void MapperSetValuesInNodes(BOOL bOn)
{
    g_bMapperValuesInNodes.store(bOn != FALSE);
}

// Asks the outermost mapper, so a cancel set at any depth is seen at each of them.
BOOL MapperIsCancelled(HSTRUCTUREMAPPER hMapper)
{
    return _Root(hMapper)->bCancelRequested;
}

void MapperSetCancelled(HSTRUCTUREMAPPER hMapper)
{
    _Root(hMapper)->bCancelRequested = TRUE;
}

// Gives an empty text in place of null, so the result can go straight into a %s format. It belongs
// to hString and lasts no longer than that.
const char *MapperText(HSTRING hString)
{
    if (hString == nullptr)
        return "";
    const char *psz = StringGetUtf8String(hString);
    return psz != nullptr ? psz : "";
}

RC MapperQueryEngine(HSTRUCTUREMAPPER hMapper, SCRIPT_LANGUAGE language, HSCRIPTENGINE *phEngine)
{
    *phEngine = nullptr;
    // Picks the mapper's field for the language, so the code below is the same for both. Another
    // language gives a null engine with success, and callers have to test for that.
    HSCRIPTENGINE *pSlot = language == SCRIPT_LANGUAGE_LUA      ? &hMapper->hLua
                           : language == SCRIPT_LANGUAGE_PYTHON ? &hMapper->hPython
                                                                : nullptr;
    if (pSlot == nullptr)
        return RC_SUCCESS;
    // An interpreter costs time and memory, and grammars without scripts of
    // a language never need it: each engine is made when first asked for.
    if (*pSlot == nullptr) {
        HSCRIPTENGINE hEngine = nullptr;
        RC rc = ScriptEngineCreate(&hEngine, language, hMapper->hLogSrc, hMapper->hFactory);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // The engine goes into its field only after this has worked. On failure it is destroyed,
        // and the next request starts anew instead of finding an engine without currentMapper.
        if ((rc = ScriptEngineSetWrappedObjectVarSimple(hEngine, "currentMapper", "StructureMapper", hMapper)) !=
            RC_SUCCESS) {
            ScriptEngineDestroy(hEngine);
            return TRACE_RC(rc);
        }
        *pSlot = hEngine;
    }
    *phEngine = *pSlot;
    return RC_SUCCESS;
}

RC MapperRunElementScript(HSTRUCTUREMAPPER hMapper, HSCRIPT hScript, HVALUE hValue)
{
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    HSTRING hSource = nullptr;
    RC rc;
    if ((rc = ScriptQueryLanguage(hScript, &language)) != RC_SUCCESS ||
        (rc = ScriptQuerySource(hScript, &hSource)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HSCRIPTENGINE hEngine = nullptr;
    // A script without source asks for no engine, so none is made for it.
    if (hSource != nullptr && (rc = MapperQueryEngine(hMapper, language, &hEngine)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // A language without an engine here (Ruby) has nothing to run on.
    if (hEngine == nullptr || hSource == nullptr)
        return RC_SUCCESS;
    // The order matters: the script must find currentValue when its text is loaded and run. The
    // engine is shared by all element scripts of its language in this mapper, so the variable is
    // set anew for each one.
    if ((rc = ScriptEngineSetWrappedObjectVarSimple(hEngine, "currentValue", "Value", hValue)) != RC_SUCCESS ||
        (rc = ScriptEngineLoad(hEngine, hSource)) != RC_SUCCESS || (rc = ScriptEngineEvaluate(hEngine)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Lifetime ----------------------------------------------------------------------------------------------

RC StructureMapperCreate(HSTRUCTUREMAPPER *phMapper, HGRAMMAR hGrammar, HBYTEARRAY hArray, HLOGSRC hLogSrc)
{
    if (phMapper == nullptr || hGrammar == nullptr || hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Zeroed memory makes each handle null, and StructureMapperDestroy skips null handles; this is
    // what lets the failure path below use it on a half-built mapper.
    void *p = CAlloc(sizeof(_StructureMapper));
    if (p == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    auto hMapper = static_cast<HSTRUCTUREMAPPER>(p);
    hMapper->runtime.pFunctions = &s_runtimeFunctions;
    RC rc = RC_SUCCESS;
    do {
        // Without a log source from the caller the grammar's own is used. If that has none either,
        // creation fails, as later code logs without checking.
        if (hLogSrc == nullptr && (rc = GrammarQueryLogSrc(hGrammar, &hLogSrc)) != RC_SUCCESS)
            break;
        if (hLogSrc == nullptr) {
            rc = RC_INVALID_PARAMETER;
            break;
        }
        if ((rc = LogSrcCreateReference(&hMapper->hLogSrc, hLogSrc)) != RC_SUCCESS)
            break;
        WYKFLAGS mask = 0;
        // Read once here, so a severity mask changed later doesn't reach this mapper.
        if (LogSrcQuerySeverityMask(hMapper->hLogSrc, &mask) == RC_SUCCESS)
            hMapper->bDebug = (mask & SEVERITY_MASK_DEBUG) != 0 ? TRUE : FALSE;
        HSTRINGFACTORY hFactory = nullptr;
        if ((rc = GrammarQueryStringFactory(hGrammar, &hFactory)) != RC_SUCCESS)
            break;
        // A grammar without a factory is accepted, and hFactory then stays null.
        if (hFactory != nullptr && (rc = StringFactoryCreateReference(&hMapper->hFactory, hFactory)) != RC_SUCCESS)
            break;
        if ((rc = GrammarCreateReference(&hMapper->hGrammar, hGrammar)) != RC_SUCCESS)
            break;
        if ((rc = ByteArrayCreateReference(&hMapper->hArray, hArray)) != RC_SUCCESS)
            break;
        // This length, taken at creation, is the range StructureMapperProcessFile maps; range runs
        // ask the array again.
        if ((rc = ByteArrayQueryLength(hArray, &hMapper->cbArray)) != RC_SUCCESS)
            break;
        if ((rc = ByteViewCreate(&hMapper->hView, hArray)) != RC_SUCCESS)
            break;
        if ((rc = ValueCreate(&hMapper->hScratch)) != RC_SUCCESS)
            break;
    } while (false);
    if (rc != RC_SUCCESS) {
        StructureMapperDestroy(hMapper);
        return TRACE_RC(rc);
    }
    *phMapper = hMapper;
    return RC_SUCCESS;
}

// There is no reference count: the one owner calls this once. Failures on the way are traced and
// the rest is still released, so the result is success for any mapper that isn't null.
RC StructureMapperDestroy(HSTRUCTUREMAPPER hMapper)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The script engines and the results runner go first: their ends still
    // write through the mapper's LogSrc, which may be the last reference
    // to it (the program's document can be gone while its run ends).
    if (hMapper->hLua != nullptr)
        _DestroyLogged(ScriptEngineDestroy(hMapper->hLua), "ScriptEngine");
    if (hMapper->hPython != nullptr)
        _DestroyLogged(ScriptEngineDestroy(hMapper->hPython), "ScriptEngine");
    if (hMapper->hResultRunner != nullptr)
        _DestroyLogged(ScriptRunnerDestroy(hMapper->hResultRunner), "ScriptRunner");
    if (hMapper->hGrammar != nullptr)
        _DestroyLogged(GrammarDestroy(hMapper->hGrammar), "Grammar");
    // The view was made on the array, so it goes before the mapper's reference on the array does.
    if (hMapper->hView != nullptr)
        _DestroyLogged(ByteViewDestroy(hMapper->hView), "ByteView");
    if (hMapper->hArray != nullptr)
        _DestroyLogged(ByteArrayDestroy(hMapper->hArray), "ByteArray");
    if (hMapper->hLogSrc != nullptr)
        _DestroyLogged(LogSrcDestroy(hMapper->hLogSrc), "LogSrc");
    if (hMapper->hFactory != nullptr)
        _DestroyLogged(StringFactoryDestroy(hMapper->hFactory), "StringFactory");
    if (hMapper->hScratch != nullptr)
        _DestroyLogged(ValueDestroy(hMapper->hScratch), "Value");
    MapperFreeProfiles(hMapper);
    // Usually empty by now, since each outermost run clears it at its end.
    _ForgetGateAnswers(hMapper);
    Free(hMapper);
    return RC_SUCCESS;
}

RC StructureMapperDestroyCallback(void *hMapper)
{
    RC rc = StructureMapperDestroy(static_cast<HSTRUCTUREMAPPER>(hMapper));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// The user data is stored as given and not owned, so it must outlive the runs. A null callback
// turns progress reports and their cancel answers off.
RC StructureMapperSetProgressCallback(HSTRUCTUREMAPPER hMapper, FNPROGRESS pfProgress, void *pUserData)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hMapper->pfProgress = pfProgress;
    hMapper->pProgressData = pUserData;
    return RC_SUCCESS;
}

// Without a gate each grammar may map. It is read from the outermost mapper, so setting it there
// covers the nested grammars too.
RC StructureMapperSetScriptGate(HSTRUCTUREMAPPER hMapper, FNSCRIPTSALLOWED pfAllowed, void *pUserData)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hMapper->pfScriptsAllowed = pfAllowed;
    hMapper->pScriptsAllowedData = pUserData;
    return RC_SUCCESS;
}

RC StructureMapperSetGrammarLookup(HSTRUCTUREMAPPER hMapper, FNFINDGRAMMAR pfFind, FNGRAMMARFILENAME pfFileName,
                                   void *pUserData)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hMapper->pfFindGrammar = pfFind;
    // Without pfFind the file name callback and the user data, which the two callbacks share, are
    // cleared as well, so no leftover of an earlier look-up is used.
    hMapper->pfGrammarFileName = pfFind != nullptr ? pfFileName : nullptr;
    hMapper->pFindGrammarData = pfFind != nullptr ? pUserData : nullptr;
    return RC_SUCCESS;
}

RC StructureMapperSetProcessResultScript(HSTRUCTUREMAPPER hMapper, HSCRIPT hScript)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hMapper->hResultRunner != nullptr) {
        RC rc = ScriptRunnerDestroy(hMapper->hResultRunner);
        // Cleared before the result is checked, so that the field doesn't keep a runner already
        // handed to destroy.
        hMapper->hResultRunner = nullptr;
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // A null script only removes the earlier one, and runs then skip the results script.
    if (hScript == nullptr)
        return RC_SUCCESS;
    RC rc = ScriptRunnerCreate(&hMapper->hResultRunner, hScript, hMapper->hLogSrc, hMapper->hFactory);
    if (rc != RC_SUCCESS) {
        hMapper->hResultRunner = nullptr;
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// ---- Runs -------------------------------------------------------------------------------------------------------

RC StructureMapperProcessRange(HSTRUCTUREMAPPER hMapper, HRESULTS hResults, const BYTEARRAYRANGE *pByteRange,
                               BOOL *pbFailed)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Holds messages back until the outcome is known and announces start and end. _ProcessRange
    // checks the other arguments itself.
    return _ProcessRange(hMapper, hResults, pByteRange, pbFailed, true, true);
}

RC StructureMapperProcessFile(HSTRUCTUREMAPPER hMapper, HRESULTS hResults, BOOL *pbFailed)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // An empty array gives a range of length 0, which _ProcessRange accepts.
    BYTEARRAYRANGE range = {0, hMapper->cbArray};
    return _ProcessRange(hMapper, hResults, &range, pbFailed, true, true);
}

RC StructureMapperDumpFile(HSTRUCTUREMAPPER hMapper, HGIO hGio)
{
    if (hMapper == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HRESULTS hResults = nullptr;
    RC rc = ResultsCreate(&hResults);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    BYTEARRAYRANGE range = {0, hMapper->cbArray};
    BOOL bFailed = FALSE;
    // Messages go out at once and start and end are not announced. bFailed isn't looked at, so
    // results of a failed mapping are dumped too.
    rc = _ProcessRange(hMapper, hResults, &range, &bFailed, false, false);
    if (rc == RC_SUCCESS)
        rc = ResultsDumpToGio(hResults, hGio);
    // Destroyed on every path from here on; a failure to do so is traced and doesn't hide the
    // result of the dump.
    if (ResultsDestroy(hResults) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Results", "StructureMapperDumpFile");
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// ---- Endianness -----------------------------------------------------------------------------------------------

RC StructureMapperQueryDynamicEndianness(HSTRUCTUREMAPPER hMapper, ENDIAN_TYPE *pEndian)
{
    if (hMapper == nullptr || pEndian == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A byte order set by StructureMapperSetDynamicEndianness wins; otherwise it is the default of
    // the structure being read, and outside of any structure it is undefined.
    if (hMapper->dynamicEndianness != ENDIAN_TYPE_UNDEFINED) {
        *pEndian = hMapper->dynamicEndianness;
        return RC_SUCCESS;
    }
    *pEndian = ENDIAN_TYPE_UNDEFINED;
    if (hMapper->hCurrentStructure == nullptr)
        return RC_SUCCESS;
    RC rc = StructureQueryDefaultEndianess(hMapper->hCurrentStructure, pEndian);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// Setting ENDIAN_TYPE_UNDEFINED lifts the choice again, so that the current structure's default
// counts.
RC StructureMapperSetDynamicEndianness(HSTRUCTUREMAPPER hMapper, ENDIAN_TYPE endian)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hMapper->dynamicEndianness = endian;
    return RC_SUCCESS;
}

// ---- Script entry points ----------------------------------------------------------------------------------------

RC StructureMapperProcessStructure(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, INT64 *pcbConsumed, BOOL *pbFlag)
{
    if (hMapper == nullptr || hStructure == nullptr || pcbConsumed == nullptr || pbFlag == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Needed because the place comes from fields that scripts can change, and the walk below reads
    // from there.
    RC rc = _CheckCurrentRange(hMapper);
    if (rc != RC_SUCCESS)
        return rc;
    INT64 consumed = 0;
    BOOL bSuccess = FALSE, bCancel = FALSE;
    {
        PlaceKeeper keep(hMapper);
        rc = StructureReadValues(hMapper, hStructure, nullptr, FALSE, TRUE, hMapper->currentOffset,
                                 hMapper->remainingSize, _NextLevel(hMapper), &consumed, &bSuccess, &bCancel);
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A cancel inside the mapped structure is passed to the walk that the calling script belongs
    // to, so that it ends as well.
    if (bCancel && hMapper->pWalk != nullptr)
        hMapper->pWalk->bCancel = TRUE;
    // Moves on in bits, while the script gets whole bytes: after 20 consumed bits the offset is 20
    // further but *pcbConsumed is 2.
    hMapper->currentOffset += consumed;
    hMapper->remainingSize -= consumed;
    *pcbConsumed = consumed / 8;
    *pbFlag = FALSE;
    return RC_SUCCESS;
}

RC StructureMapperProcessStructureAtPosition(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure,
                                             const BYTEARRAYRANGE *pByteRange, INT64 *pcbConsumed, BOOL *pbFlag)
{
    if (hMapper == nullptr || hStructure == nullptr || pByteRange == nullptr || pcbConsumed == nullptr ||
        pbFlag == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    UINT64 cbArray = 0;
    RC rc = ByteArrayQueryLength(hMapper->hArray, &cbArray);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The length is compared with what is left after Pos, so the sum can't wrap. The array as a
    // whole must be countable in bits, which covers the multiplications below.
    if (pByteRange->Pos > cbArray || pByteRange->Length > cbArray - pByteRange->Pos ||
        cbArray > static_cast<UINT64>(INT64_MAX / 8))
        return TRACE_RC(RC_OUT_OF_RANGE);
    INT64 consumed = 0;
    BOOL bSuccess = FALSE, bCancel = FALSE;
    {
        // The place is put back and nothing is added to it afterwards: mapping at a position of
        // its own doesn't move the calling script on.
        PlaceKeeper keep(hMapper);
        rc = StructureReadValues(hMapper, hStructure, nullptr, FALSE, FALSE, static_cast<FILEPOS>(pByteRange->Pos) * 8,
                                 static_cast<FILEPOS>(pByteRange->Length) * 8, _NextLevel(hMapper), &consumed,
                                 &bSuccess, &bCancel);
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (bCancel && hMapper->pWalk != nullptr)
        hMapper->pWalk->bCancel = TRUE;
    *pcbConsumed = consumed / 8;
    *pbFlag = FALSE;
    return RC_SUCCESS;
}

RC StructureMapperProcessElementWithSize(HSTRUCTUREMAPPER hMapper, HSTRUCTUREELEMENT hElement, INT64 cbSize,
                                         INT64 *pcbConsumed, BOOL *pbFailed)
{
    // The upper bound on cbSize keeps the later multiplication by 8 within an INT64.
    if (hMapper == nullptr || hElement == nullptr || pcbConsumed == nullptr || pbFailed == nullptr || cbSize < 0 ||
        cbSize > INT64_MAX / 8)
        return TRACE_RC(RC_INVALID_PARAMETER);
    STRUCTURE_WALK_STATE *st = hMapper->pWalk;
    // The element is read as a step of the walk that is going on, so this works only while a
    // structure is being walked.
    if (st == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = _CheckCurrentRange(hMapper);
    if (rc != RC_SUCCESS)
        return rc;
    // The element goes where the script stands: make the walk's position the
    // current offset for the step, and give the walk back its own count
    // afterwards (the script element's length accounts for these bits).
    FILEPOS savedIteration = st->iterationConsumed;
    BOOL savedFailed = st->bElementFailed;
    FILEPOS savedBits = st->elementBits;
    int32_t savedMin = st->elementRepeatMin, savedMax = st->elementRepeatMax, savedCount = st->elementRepeatCount;
    // Chosen so that start + consumed + iterationConsumed is the current offset: with start 800,
    // consumed 160 and the script at 1000, here is 40.
    FILEPOS here = hMapper->currentOffset - st->start - st->consumed;
    st->iterationConsumed = here;
    // Cleared so that afterwards the flag speaks for this element alone; the walk's own flag is
    // saved above.
    st->bElementFailed = FALSE;
    {
        PlaceKeeper keep(hMapper);
        rc = ProcessElement(hMapper, st, hElement, cbSize * 8);
    }
    // What this element alone took: if iterationConsumed went from 40 to 56, that is 16 bits, and
    // the script goes on at 1016.
    FILEPOS bits = st->iterationConsumed - here;
    BOOL bFailed = st->bElementFailed;
    // The walk's state goes back before rc is checked, so that a failed element doesn't leave it
    // changed. A field that ProcessElement changes for its own step has to be saved and restored
    // here too.
    st->iterationConsumed = savedIteration;
    st->bElementFailed = savedFailed;
    st->elementBits = savedBits;
    st->elementRepeatMin = savedMin;
    st->elementRepeatMax = savedMax;
    st->elementRepeatCount = savedCount;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    hMapper->currentOffset += bits;
    hMapper->remainingSize -= bits;
    *pcbConsumed = bits / 8;
    *pbFailed = bFailed;
    return RC_SUCCESS;
}

// The offset is kept in bits and rounded down to a whole byte here: bit 20 gives 2.
RC StructureMapperQueryCurrentOffset(HSTRUCTUREMAPPER hMapper, INT64 *pOffset)
{
    if (hMapper == nullptr || pOffset == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pOffset = hMapper->currentOffset / 8;
    return RC_SUCCESS;
}

RC StructureMapperSetCurrentOffset(HSTRUCTUREMAPPER hMapper, INT64 offset)
{
    if (hMapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    UINT64 cbArray = 0;
    RC rc = ByteArrayQueryLength(hMapper->hArray, &cbArray);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // With 100 bytes the offsets 0 to 99 are accepted and 100 is not. A refused offset is logged
    // and leaves the place as it was, and the result is that of writing the message.
    if (offset < 0 || static_cast<UINT64>(offset) >= cbArray)
        return MapperLog(hMapper, 0, hMapper->currentOffset, SEVERITY_ERROR,
                         "Can't set current offset '%lld' - length is only '%lld'", static_cast<long long>(offset),
                         static_cast<long long>(cbArray));
    // Only the offset changes; remainingSize keeps its value, and the two are checked together
    // when something is mapped from here.
    hMapper->currentOffset = offset * 8;
    return RC_SUCCESS;
}

// Rounded down like the offset: 20 bits left give 2 bytes.
RC StructureMapperQueryCurrentRemainingSize(HSTRUCTUREMAPPER hMapper, INT64 *pcbRemaining)
{
    if (hMapper == nullptr || pcbRemaining == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcbRemaining = hMapper->remainingSize / 8;
    return RC_SUCCESS;
}

// Makes a getter that lends the handle in the field: no reference is added, and the caller must
// not destroy it. A field not set yet gives null with success.
#define VX_MAPPER_QUERY(name, type, field)                                                                             \
    RC name(HSTRUCTUREMAPPER hMapper, type *pOut)                                                                     \
    {                                                                                                                  \
        if (hMapper == nullptr || pOut == nullptr)                                                                     \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                                     \
        *pOut = hMapper->field;                                                                                        \
        return RC_SUCCESS;                                                                                             \
    }

// This one and the element getter give the place last noted by _RtSetCurrentPosition or put back
// by a PlaceKeeper.
VX_MAPPER_QUERY(StructureMapperQueryCurrentStructure, HSTRUCTURE, hCurrentStructure)
VX_MAPPER_QUERY(StructureMapperQueryCurrentStructureElement, HSTRUCTUREELEMENT, hCurrentElement)
VX_MAPPER_QUERY(StructureMapperQueryCurrentResults, HRESULTS, hResults)
VX_MAPPER_QUERY(StructureMapperQueryCurrentLogSrc, HLOGSRC, hLogSrc)
VX_MAPPER_QUERY(StructureMapperQueryCurrentGrammar, HGRAMMAR, hGrammar)
VX_MAPPER_QUERY(StructureMapperQueryCurrentByteView, HBYTEVIEW, hView)
VX_MAPPER_QUERY(StructureMapperQueryCurrentByteArray, HBYTEARRAY, hArray)
