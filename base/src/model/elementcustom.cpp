// Custom elements: a DataType script decodes the element's bits and adds
// its own results.
#include "elementcustom.h"
#include "byteview.h"
#include "elementkinds_int.h"
#include "grammarscript.h"
#include "lengthdata_int.h"
#include "mappingruntime.h"
#include "rc.h"
#include "scriptservices.h"
#include "structureelement_int.h"
#include "trace.h"

namespace {

// The script handle is taken out of the data before it is destroyed, so the data never holds a
// handle to a destroyed script. A failing destroy is only traced, and the length is cleaned all
// the same.
RC _DataDescCleanCustom(ELEMENT_KIND_DATA *pData)
{
    CUSTOM_DATA *d = &pData->custom;
    HSCRIPT hScript = d->script;
    d->script = nullptr;
    if (hScript != nullptr && ScriptDestroy(hScript) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Script", "DataDescCleanCustom");
    LengthDataClean(&d->length);
    return RC_SUCCESS;
}

// The copy gets a script of its own, and the length too: a pasted custom
// element would otherwise lose its size.
RC _DataDescCopyCustom(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    CUSTOM_DATA *d = &pDest->custom;
    const CUSTOM_DATA *s = &pSource->custom;
    RC rc;
    // A source without a script of its own leaves the destination's script in place.
    if (s->script != nullptr) {
        HSCRIPT hCopy = nullptr;
        // The copy is made before the old script is destroyed, so a failure here leaves the
        // destination unchanged.
        if ((rc = ScriptCreateCopy(&hCopy, s->script)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (d->script != nullptr)
            ScriptDestroy(d->script);
        d->script = hCopy;
    }
    LengthDataClean(&d->length);
    // If this fails, the script has already been replaced; the destination is not rolled back.
    if ((rc = CopyLengthData(&d->length, &s->length, nullptr)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// What a sets here (its own script, its length) against what b has in
// effect.
int _DataDescCompareWithParentCustom(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *, HSTRUCTUREELEMENT hB)
{
    const CUSTOM_DATA *a = &pA->custom;
    int c;
    // The script is compared first and the length second, and the first difference decides.
    // Whatever a does not set itself is skipped, so an element that sets neither compares as 0.
    if (a->script != nullptr) {
        HSCRIPT hScriptB = nullptr;
        StructureElementCustomQueryScript(hB, &hScriptB);
        // With no script in effect for b, the script of a is a difference in itself, and there is
        // nothing to pass to ScriptCompare.
        if (hScriptB == nullptr)
            return 1;
        if ((c = ScriptCompare(a->script, hScriptB)) != 0)
            return c;
    }
    if (a->length.setHere) {
        // Starting from the not-set length keeps the pointer valid if the query fails without
        // storing one, since its result is not looked at.
        const LENGTH_DATA *pLengthB = &NonSetLengthData;
        StructureElementQueryLengthData(hB, &pLengthB, TRUE);
        if ((c = CompareLengthData(&a->length, pLengthB)) != 0)
            return c;
    }
    return 0;
}

// Re-typing into a custom element keeps the length (number, unit and
// set-here flag) of kinds that have one.
RC _DataDescConvertCustom(ELEMENT_KIND_DATA *pData)
{
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    RC rc = DataDescConvertBegin(pData, ELEMENT_CUSTOM, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    // A kind without a length gives null here, and then only the type is changed.
    const LENGTH_DATA *pOld = DataDescLengthPrefix(&old);
    if (pOld != nullptr) {
        pData->custom.length.length = pOld->length;
        pData->custom.length.unit = pOld->unit;
        pData->custom.length.setHere = pOld->setHere;
    }
    pData->type = ELEMENT_CUSTOM;
    return RC_SUCCESS;
}

// The value parameter is unnamed because no Value is made: the script writes to the run's results
// directly through hResults.
RC _StructureElementReadValueCustom(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                    FILEPOS available, HVALUE *, INT64 *pcBits, BOOL *pbStop)
{
    const LENGTH_DATA *pLength = nullptr;
    INT64 bits = 0;
    bool bEnded = false;
    RC rc = ElementMeasureRead(pRuntime, hElement, start, available, "CST", "custom element", &pLength, &bits,
                               pcBits, pbStop, &bEnded);
    if (rc != RC_SUCCESS || bEnded)
        return rc;
    // A measured length of 1 or more bounds what the script sees; otherwise it gets everything
    // available. With 800 bits available, a length of 32 gives a range of 32 bits and a length of
    // 0 gives one of 800.
    BYTEARRAYRANGE range = {static_cast<UINT64>(start), static_cast<UINT64>(bits >= 1 ? bits : available)};
    HSCRIPT hScript = nullptr;
    HLOGSRC hLogSrc = nullptr;
    HSTRINGFACTORY hFactory = nullptr;
    HBYTEVIEW hView = nullptr;
    HRESULTS hResults = nullptr;
    // Everything the runner needs is fetched before it is created. These handles are borrowed, so
    // a failure here can return without cleaning up.
    if ((rc = StructureElementCustomQueryScript(hElement, &hScript)) != RC_SUCCESS ||
        (rc = MappingRuntimeDataQueryLogSrc(pRuntime, &hLogSrc)) != RC_SUCCESS ||
        (rc = MappingRuntimeDataQueryStringFactory(pRuntime, &hFactory)) != RC_SUCCESS ||
        (rc = MappingRuntimeDataQueryByteView(pRuntime, &hView)) != RC_SUCCESS ||
        (rc = MappingRuntimeDataQueryResults(pRuntime, &hResults)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HSCRIPTRUNNER hRunner = nullptr;
    if ((rc = ScriptRunnerCreate(&hRunner, hScript, hLogSrc, hFactory)) != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = ScriptRunnerProcessDataType(hRunner, hElement, &range, hView, hResults);
    // The runner is destroyed whether or not the script succeeded. An error from the script takes
    // precedence, and one from the destroy is returned only when the script had none.
    RC rcDestroy = ScriptRunnerDestroy(hRunner);
    if (rc == RC_SUCCESS)
        rc = rcDestroy;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pcBits = bits;
    *pbStop = FALSE;
    return RC_SUCCESS;
}

} // namespace

// The first callback is null: this kind sets up no default length or script for a new element.
const DataDescCallbacks DataDescCallbacksCustom = {ELEMENT_CUSTOM,
                                                   nullptr,
                                                   _DataDescCleanCustom,
                                                   _DataDescCopyCustom,
                                                   _DataDescCompareWithParentCustom,
                                                   _DataDescConvertCustom,
                                                   _StructureElementReadValueCustom,
                                                   nullptr};

RC StructureElementCreateCustom(HSTRUCTUREELEMENT *phElement, HSTRING hName, HSCRIPT hScript)
{
    if (phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTUREELEMENT hElement = nullptr;
    RC rc = StructureElementCreate(&hElement, ELEMENT_CUSTOM, hName, TRUE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The script goes in through the public setter. If that fails, the new element is destroyed
    // and *phElement is left unwritten, so the caller has nothing to release.
    if ((rc = StructureElementCustomSetScript(hElement, hScript)) != RC_SUCCESS) {
        StructureElementDestroy(hElement);
        return TRACE_RC(rc);
    }
    *phElement = hElement;
    return RC_SUCCESS;
}

RC StructureElementCustomSetScript(HSTRUCTUREELEMENT hElement, HSCRIPT hScript)
{
    if (hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The kind has to be checked before kind.custom is used, because that part of the data has
    // meaning only for a custom element.
    if (hElement->kind.type != ELEMENT_CUSTOM)
        return TRACE_RC(RC_INVALID_CONTEXT);
    CUSTOM_DATA *d = &hElement->kind.custom;
    return ElementSetScriptField(hElement, &d->script, hScript, "StructureElementCustomSetScript");
}

// Gives the script in effect, not just the element's own: a custom element without a script uses
// that of the nearest custom ancestor that has one. Finding none is a success with a null script.
// The handle is not a copy and stays with the element that holds it, so the caller must not
// destroy it.
RC StructureElementCustomQueryScript(HSTRUCTUREELEMENT hElement, HSCRIPT *phScript)
{
    if (phScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phScript = nullptr;
    // The type is tested first, so the script field is read only in custom elements; ancestors of
    // other kinds are passed over.
    HSTRUCTUREELEMENT p = ChainFind(hElement, &_StructureElement::parent, [](HSTRUCTUREELEMENT e) {
        return e->kind.type == ELEMENT_CUSTOM && e->kind.custom.script != nullptr;
    });
    if (p != nullptr)
        *phScript = p->kind.custom.script;
    return RC_SUCCESS;
}
