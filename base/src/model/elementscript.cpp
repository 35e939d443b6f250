// Script elements: a Lua or Python script runs at the element's place on
// the mapping run's own engine.
#include "elementscript.h"
#include "elementkinds_int.h"
#include "mappingruntime.h"
#include "rc.h"
#include "scriptservices.h"
#include "structureelement_int.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

#include <climits>

namespace {

// Starts at h itself and climbs the parents. An element of another kind, or a script element that
// holds no script, is passed over and does not end the search. The handle stays with the element
// it was found in: no reference is taken, so the caller must not destroy it.
HSCRIPT _EffectiveScript(HSTRUCTUREELEMENT h)
{
    HSTRUCTUREELEMENT p = ChainFind(h, &_StructureElement::parent, [](HSTRUCTUREELEMENT e) {
        return e->kind.type == ELEMENT_SCRIPT && e->kind.script.script != nullptr;
    });
    return p != nullptr ? p->kind.script.script : nullptr;
}

// The handle is taken out of the data before it is destroyed, so the data never keeps a dead one
// and a second clean finds nothing to do. A failing destroy is traced but still answers success.
RC _DataDescCleanScript(ELEMENT_KIND_DATA *pData)
{
    HSCRIPT hScript = pData->script.script;
    pData->script.script = nullptr;
    if (hScript != nullptr && ScriptDestroy(hScript) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Script", "DataDescCleanScript");
    return RC_SUCCESS;
}

RC _DataDescCopyScript(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    // A source without a script leaves the destination as it is, including a script the
    // destination already holds.
    if (pSource->script.script == nullptr)
        return RC_SUCCESS;
    HSCRIPT hCopy = nullptr;
    RC rc = ScriptCreateCopy(&hCopy, pSource->script.script);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The old script goes only now that the copy exists; when copying fails the destination still
    // has what it had.
    if (pDest->script.script != nullptr)
        ScriptDestroy(pDest->script.script);
    pDest->script.script = hCopy;
    return RC_SUCCESS;
}

// a's own script against the one b has in effect; without a script of its
// own a takes b's.
int _DataDescCompareWithParentScript(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *, HSTRUCTUREELEMENT hB)
{
    if (pA->script.script == nullptr)
        return 0;
    HSCRIPT hScriptB = _EffectiveScript(hB);
    // With no script in effect on b's side there is nothing to compare with, so a script of a's
    // own counts as the greater one.
    if (hScriptB == nullptr)
        return 1;
    return ScriptCompare(pA->script.script, hScriptB);
}

// Only the kind changes here. Nothing is taken over from the old data, whereas the string kind's
// conversion carries a length across. When DataDescConvertBegin reports bDone, its result is
// final, success included.
RC _DataDescConvertScript(ELEMENT_KIND_DATA *pData)
{
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    RC rc = DataDescConvertBegin(pData, ELEMENT_SCRIPT, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    pData->type = ELEMENT_SCRIPT;
    return RC_SUCCESS;
}

// The length a returned value stands for (bytes returned, in bits);
// *pbNegative for a number below zero.
RC _ReturnedLength(HVALUE hValue, VALUE_TYPE type, INT64 *pBits, bool *pbNegative)
{
    // A count of 3 bytes becomes 24 bits. Counts above LLONG_MAX / 8 (1152921504606846975 bytes)
    // become LLONG_MAX instead of wrapping, so the caller still sees a length larger than what is
    // available.
    UINT64 bytes = 0;
    RC rc = ValueQueryNumberUnsigned(hValue, &bytes);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbNegative = false;
    // An unsigned value cannot be below zero. The other types are read once more as a float, just
    // to learn the sign.
    if (type != VALUE_TYPE_UNSIGNED) {
        double number = 0;
        if ((rc = ValueQueryNumberFloat(hValue, &number)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (number < 0) {
            // A float such as -0.5 is below zero although its whole part is 0. In that case -1
            // byte stands in, so the length handed back is negative like the number.
            INT64 signedBytes = 0;
            if ((rc = ValueQueryNumberSigned(hValue, &signedBytes)) != RC_SUCCESS)
                return TRACE_RC(rc);
            *pbNegative = true;
            *pBits = ElementLengthBits(signedBytes < 0 ? signedBytes : -1, LENGTH_UNIT_BYTES);
            return RC_SUCCESS;
        }
    }
    *pBits = bytes > static_cast<UINT64>(LLONG_MAX / 8) ? LLONG_MAX : static_cast<INT64>(bytes * 8);
    return RC_SUCCESS;
}

// Positions arrive in bits, and scripts see them both ways. The byte variables round down: a start
// of 20 bits gives currentOffset 2 and currentOffsetBits 20. The variable names are what scripts
// refer to, so renaming one breaks them. The first failure ends the chain, and variables set
// before it stay set.
RC _SetGlobals(HSCRIPTENGINE hEngine, HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement, FILEPOS start,
               FILEPOS available)
{
    RC rc;
    if ((rc = ScriptEngineSetWrappedObjectVarSimple(hEngine, "currentStructure", "Structure", hStructure)) !=
            RC_SUCCESS ||
        (rc = ScriptEngineSetWrappedObjectVarSimple(hEngine, "currentElement", "StructureElement", hElement)) !=
            RC_SUCCESS ||
        (rc = ScriptEngineSetInt64Simple(hEngine, nullptr, "currentOffset", start / 8)) != RC_SUCCESS ||
        (rc = ScriptEngineSetInt64Simple(hEngine, nullptr, "currentOffsetBits", start)) != RC_SUCCESS ||
        (rc = ScriptEngineSetInt64Simple(hEngine, nullptr, "remainingSize", available / 8)) != RC_SUCCESS ||
        (rc = ScriptEngineSetInt64Simple(hEngine, nullptr, "remainingSizeBits", available)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Finds the script in effect, runs it on the run's engine for its language, and turns its outcome
// into a length and a stop flag. The value parameter is unnamed because no value is handed back: a
// script shows its results through its own mapping calls.
RC _StructureElementReadValueScript(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                    FILEPOS available, HVALUE *, INT64 *pcBits, BOOL *pbStop)
{
    HSCRIPT hScript = nullptr;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    HSTRING hSource = nullptr;
    RC rc;
    if ((rc = StructureElementScriptQueryScript(hElement, &hScript)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Without a script in the chain the language stays unknown and the source NULL, which the
    // check below reports.
    if (hScript != nullptr && ((rc = ScriptQueryLanguage(hScript, &language)) != RC_SUCCESS ||
                               (rc = ScriptQuerySource(hScript, &hSource)) != RC_SUCCESS))
        return TRACE_RC(rc);
    BOOL bStop = FALSE;
    // A missing language or source is logged as an error of the grammar, not returned as a
    // failure. Without a source nothing runs, and the element ends with length 0 and the stop flag
    // set.
    if (language == SCRIPT_LANGUAGE_UNKNOWN || hSource == nullptr) {
        HSTRING hName = nullptr;
        if ((rc = StructureElementQueryName(hElement, &hName)) != RC_SUCCESS)
            return TRACE_RC(rc);
        const char *pszName = hName != nullptr ? StringGetNativeString(hName) : "unnamed";
        if (pszName == nullptr)
            return TRACE_RC(RC_CONVERT_STRING);
        rc = ElementLogMessage(pRuntime, LOG_MESSAGE_HIGHLIGHT, start, LENGTH_UNIT_BITS, "SCR", 2000, SEVERITY_ERROR,
                               language == SCRIPT_LANGUAGE_UNKNOWN ? "Scripting language of element '%s' not set"
                                                                   : "Script of element '%s' not set",
                               pszName);
        if (rc != RC_SUCCESS)
            return rc;
        bStop = TRUE;
    }
    HSCRIPTENGINE hEngine = nullptr;
    if (language == SCRIPT_LANGUAGE_LUA || language == SCRIPT_LANGUAGE_PYTHON) {
        // The engine belongs to the run and is not made here, which is why _SetGlobals has to
        // renew the position variables before each evaluation.
        if ((rc = MappingRuntimeDataQueryScriptEngine(pRuntime, language, &hEngine)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (hEngine == nullptr) {
            TRACE_FATAL(language == SCRIPT_LANGUAGE_LUA ? "Lua Script engine not initialized"
                                                        : "Python Script engine not initialized");
            return TRACE_RC(RC_LUA_NOT_INITIALIZED);
        }
    }
    INT64 length = 0;
    const GROWARRAY *pReturned = nullptr;
    if (hSource != nullptr) {
        HSTRUCTURE hStructure = nullptr;
        FILEPOS remaining = 0;
        // The order matters. The run's position is set first, because the script's mapping calls
        // advance it and the remaining size is read back from it at the end. The globals must be
        // in place before the source is evaluated, and the returned values exist only afterwards.
        // A failure at any step leaves *pcBits and *pbStop unwritten.
        if ((rc = StructureElementQueryEnclosingStructure(hElement, &hStructure)) != RC_SUCCESS ||
            (rc = MappingRuntimeDataSetCurrentPosition(pRuntime, hStructure, hElement, start, available)) !=
                RC_SUCCESS ||
            (rc = _SetGlobals(hEngine, hStructure, hElement, start, available)) != RC_SUCCESS ||
            (rc = ScriptEngineLoad(hEngine, hSource)) != RC_SUCCESS ||
            (rc = ScriptEngineEvaluate(hEngine)) != RC_SUCCESS ||
            (rc = ScriptEngineQueryReturnedValues(hEngine, &pReturned)) != RC_SUCCESS ||
            (rc = MappingRuntimeDataQueryCurrentRemainingSize(pRuntime, &remaining)) != RC_SUCCESS)
            return TRACE_RC(rc);
        // What the script's own mapping calls consumed.
        length = available - remaining;
    }
    bool bNegative = false;
    // Only the first returned value counts. A boolean sets the stop flag and leaves the consumed
    // length alone; a number replaces that length; any other type changes neither.
    if (pReturned != nullptr && pReturned->cUsedEntries > 0) {
        HVALUE hFirst = *static_cast<HVALUE *>(GrowArrayEntry(pReturned, 0));
        VALUE_TYPE type = VALUE_TYPE_NONE;
        if ((rc = ValueQueryType(hFirst, &type)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (type == VALUE_TYPE_BOOLEAN) {
            BOOL b = FALSE;
            rc = ValueQueryBoolean(hFirst, &b);
            bStop = b ? TRUE : FALSE;
        } else if (type == VALUE_TYPE_UNSIGNED || type == VALUE_TYPE_SIGNED || type == VALUE_TYPE_FLOAT) {
            // The number is in bytes and wins over what the mapping calls consumed: a script that
            // mapped 160 bits and returns 4 ends up with 32 bits.
            rc = _ReturnedLength(hFirst, type, &length, &bNegative);
        }
        if (rc != RC_SUCCESS) {
            *pcBits = length;
            *pbStop = bStop;
            return TRACE_RC(rc);
        }
    }
    // A script may not claim more than there is, nor less than nothing.
    if (length > available || length < 0 || bNegative) {
        // The message shows the refused length before it is replaced. With 80 bits available, a
        // returned 20 (160 bits) and a returned -1 (-8 bits) are both logged, and both make the
        // element take the 80 bits. The read itself still succeeds.
        rc = ElementLogMessage(pRuntime, 0, start, LENGTH_UNIT_BITS, "SCR", 2000, SEVERITY_ERROR,
                               "Scripting element returned length '%lld' bits but only %lld bits available", length,
                               static_cast<long long>(available));
        if (rc != RC_SUCCESS)
            return rc;
        length = available;
    }
    *pcBits = length;
    *pbStop = bStop;
    return RC_SUCCESS;
}

} // namespace

// The first NULL is the init slot, which the string kind fills. A script element needs none, since
// its own script is made on demand by _ChangeOwnScript, or set or copied in.
const DataDescCallbacks DataDescCallbacksScript = {ELEMENT_SCRIPT,
                                                   nullptr,
                                                   _DataDescCleanScript,
                                                   _DataDescCopyScript,
                                                   _DataDescCompareWithParentScript,
                                                   _DataDescConvertScript,
                                                   _StructureElementReadValueScript,
                                                   nullptr};

// Success with a NULL handle means that no element of the chain holds a script.
RC StructureElementScriptQueryScript(HSTRUCTUREELEMENT hElement, HSCRIPT *phScript)
{
    if (phScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phScript = _EffectiveScript(hElement);
    return RC_SUCCESS;
}

// Answers for the script in effect, so it may be a parent's language. SCRIPT_LANGUAGE_UNKNOWN with
// success means there is no script at all.
RC StructureElementScriptQueryLanguage(HSTRUCTUREELEMENT hElement, SCRIPT_LANGUAGE *pLanguage)
{
    if (pLanguage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pLanguage = SCRIPT_LANGUAGE_UNKNOWN;
    HSCRIPT hScript = _EffectiveScript(hElement);
    return hScript != nullptr ? ScriptQueryLanguage(hScript, pLanguage) : RC_SUCCESS;
}

// As for the language, a NULL source with success is the answer when the chain has no script.
RC StructureElementScriptQuerySource(HSTRUCTUREELEMENT hElement, HSTRING *phSource)
{
    if (phSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phSource = nullptr;
    HSCRIPT hScript = _EffectiveScript(hElement);
    return hScript != nullptr ? ScriptQuerySource(hScript, phSource) : RC_SUCCESS;
}

// Checks the element and its kind, then hands the address of the script field to
// ElementSetScriptField, which makes the change.
RC StructureElementScriptSetScript(HSTRUCTUREELEMENT hElement, HSCRIPT hScript)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hElement->kind.type != ELEMENT_SCRIPT)
        return TRACE_RC(RC_INVALID_CONTEXT);
    SCRIPT_DATA *d = &hElement->kind.script;
    return ElementSetScriptField(hElement, &d->script, hScript, "StructureElementScriptSetScript");
}

namespace {

// Makes the element's own script when it has none (language Lua), then
// applies the change inside the announcement.
template <typename F>
RC _ChangeOwnScript(HSTRUCTUREELEMENT h, STRUCTURE_ELEMENT_CHANGE change, F &&apply)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (h->kind.type != ELEMENT_SCRIPT)
        return TRACE_RC(RC_INVALID_CONTEXT);
    SCRIPT_DATA *d = &h->kind.script;
    // The script is created before the announcement, so a failure here has announced nothing. It
    // is not a copy of the inherited one: once stored, it hides the parent's script with both its
    // language and its source.
    HSCRIPT hNew = nullptr;
    RC rc;
    if (d->script == nullptr && (rc = ScriptCreate(&hNew)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // When the change is refused the new script is dropped, and the element goes on inheriting.
    if ((rc = StructureElementWillChange(h, change)) != RC_SUCCESS) {
        if (hNew != nullptr)
            ScriptDestroy(hNew);
        return TRACE_RC(rc);
    }
    if (hNew != nullptr)
        d->script = hNew;
    if ((rc = apply(d->script)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementDidChange(h, change);
}

} // namespace

// The source goes into the element's own script, not into the one it inherits, so the parent and
// its other children keep theirs.
RC StructureElementScriptSetSource(HSTRUCTUREELEMENT hElement, HSTRING hSource)
{
    return _ChangeOwnScript(hElement, STRUCTURE_ELEMENT_CHANGE_SCRIPT_SOURCE,
                            [&](HSCRIPT hScript) { return ScriptSetSource(hScript, hSource); });
}

// Goes the same way as the source, under its own change code, so listeners can tell the two edits
// apart.
RC StructureElementScriptSetLanguage(HSTRUCTUREELEMENT hElement, SCRIPT_LANGUAGE language)
{
    return _ChangeOwnScript(hElement, STRUCTURE_ELEMENT_CHANGE_SCRIPT_LANGUAGE,
                            [&](HSCRIPT hScript) { return ScriptSetLanguage(hScript, language); });
}
