// Grammar-reference elements: another grammar maps the rest of the
// enclosing structure through a nested run.  The run finds that grammar
// (StructureMapperSetGrammarLookup) or leaves it to the grammar's manager.
#include "elementgrammarref.h"
#include "elementkinds_int.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "mappingruntime.h"
#include "gio.h"
#include "rc.h"
#include "structureelement_int.h"
#include "trace.h"
#include "wykstring.h"

namespace {

// A grammar that refers to itself (directly or round a ring of grammars)
// would nest runs without end.
constexpr int kMaxNesting = 32;

// A pointer to one of the name members. It lets the same lookup, setter and loops serve the file
// name, the UTI and the file extension.
typedef HSTRING GRAMMAR_REF_DATA::*NAME_FIELD;

// Takes the address of the handle so that it can be set to null afterwards. Releasing a field that
// is already null does nothing, and a failing destroy is only traced.
void _Release(HSTRING *ph)
{
    if (*ph != nullptr && StringDestroy(*ph) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "DataDescCleanGrammar");
    *ph = nullptr;
}

// Each name is inherited on its own: an element that sets just a UTI can still take its file name
// from an ancestor. The string returned belongs to the element it was found in, and null means no
// grammar reference in the chain sets it.
HSTRING _Effective(HSTRUCTUREELEMENT h, NAME_FIELD pField)
{
    HSTRUCTUREELEMENT p = ChainFind(h, &_StructureElement::parent, [&](HSTRUCTUREELEMENT e) {
        return e->kind.type == ELEMENT_GRAMMAR_REF && e->kind.grammarRef.*pField != nullptr;
    });
    return p != nullptr ? p->kind.grammarRef.*pField : nullptr;
}

// Returns the name in effect, so a caller cannot tell from it whether the element or an ancestor
// set the name. No name at all is a success with null.
RC _Query(HSTRUCTUREELEMENT h, HSTRING *phName, NAME_FIELD pField)
{
    if (phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phName = _Effective(h, pField);
    return RC_SUCCESS;
}

// A null name removes the element's own one, after which an ancestor's name takes effect again.
RC _Set(HSTRUCTUREELEMENT h, HSTRING hName, NAME_FIELD pField, STRUCTURE_ELEMENT_CHANGE change)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (h->kind.type != ELEMENT_GRAMMAR_REF)
        return TRACE_RC(RC_INVALID_CONTEXT);
    HSTRING hCopy = nullptr;
    RC rc;
    // The copy comes first for two reasons: if it fails, no change has been announced, and hName
    // may be the very string the field holds, which is released further down.
    if (hName != nullptr && (rc = StringCreateCopy(&hCopy, hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // An error from this call stops the change. The field still has its old name then, and only
    // the unused copy is released.
    if ((rc = StructureElementWillChange(h, change)) != RC_SUCCESS) {
        _Release(&hCopy);
        return TRACE_RC(rc);
    }
    _Release(&(h->kind.grammarRef.*pField));
    h->kind.grammarRef.*pField = hCopy;
    return StructureElementDidChange(h, change);
}

// Gives message arguments a string in every case, because a null pointer must not reach a %s.
const char *_Utf8(HSTRING h)
{
    const char *psz = h != nullptr ? StringGetUtf8String(h) : nullptr;
    return psz != nullptr ? psz : "";
}

RC _DataDescCleanGrammar(ELEMENT_KIND_DATA *pData)
{
    _Release(&pData->grammarRef.fileName);
    _Release(&pData->grammarRef.uti);
    _Release(&pData->grammarRef.fileExtension);
    return RC_SUCCESS;
}

RC _DataDescCopyGrammar(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    // Only names the source sets are copied; where it has null, the destination keeps its own.
    // Each copy is made before the old name is released, so a failure leaves that name intact,
    // though names earlier in the list may already be replaced.
    for (NAME_FIELD pField : {&GRAMMAR_REF_DATA::fileName, &GRAMMAR_REF_DATA::uti, &GRAMMAR_REF_DATA::fileExtension}) {
        HSTRING hSource = pSource->grammarRef.*pField;
        if (hSource == nullptr)
            continue;
        HSTRING hCopy = nullptr;
        RC rc = StringCreateCopy(&hCopy, hSource);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        _Release(&(pDest->grammarRef.*pField));
        pDest->grammarRef.*pField = hCopy;
    }
    return RC_SUCCESS;
}

// Each name a holds of its own against the name b has in effect.
int _DataDescCompareWithParentGrammar(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *, HSTRUCTUREELEMENT hB)
{
    // The names are compared in this order and the first difference is returned. Names that a
    // leaves unset are inherited and do not count.
    for (NAME_FIELD pField : {&GRAMMAR_REF_DATA::fileName, &GRAMMAR_REF_DATA::uti, &GRAMMAR_REF_DATA::fileExtension}) {
        HSTRING hOwn = pA->grammarRef.*pField;
        if (hOwn == nullptr)
            continue;
        int c = StringCompare(hOwn, _Effective(hB, pField));
        if (c != 0)
            return c;
    }
    return 0;
}

RC _DataDescConvertGrammar(ELEMENT_KIND_DATA *pData)
{
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    RC rc = DataDescConvertBegin(pData, ELEMENT_GRAMMAR_REF, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    // No name is taken over from the old kind; only the type is set here.
    pData->type = ELEMENT_GRAMMAR_REF;
    return RC_SUCCESS;
}

RC _StructureElementReadValueGrammarRef(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                        FILEPOS available, HVALUE *, INT64 *pcBits, BOOL *pbStop)
{
    // Positions arrive in bits, but the nested run and the messages work in bytes. The division
    // rounds down, so a start at bit 20 becomes byte 2.
    FILEPOS startByte = start / 8;
    int depth = 0;
    RC rc = MappingRuntimeDataQueryNestingDepth(pRuntime, &depth);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // At depth 31 one more run may still be nested; at 32 the reference is refused. That is logged
    // as an error and stops the run by way of pbStop, while the return code is that of the log
    // call.
    if (depth >= kMaxNesting) {
        *pbStop = TRUE;
        return ElementLogMessage(pRuntime, 0, startByte, LENGTH_UNIT_BYTES, "EGR", 2000, SEVERITY_ERROR,
                                 "Grammar reference of element '%s' not mapped - grammars nested more than %d deep",
                                 ElementMessageName(hElement), kMaxNesting);
    }
    // Both parts of the range are in bytes. 804 available bits give 100 bytes, the odd 4 bits
    // being dropped, and a negative count becomes 0 so that the cast cannot turn it into a huge
    // length.
    BYTEARRAYRANGE range = {static_cast<UINT64>(startByte), static_cast<UINT64>(available > 0 ? available / 8 : 0)};
    HGRAMMAR hGrammar = nullptr;
    HGRAMMARMANAGER hManager = nullptr;
    // The manager is reached through the grammar that is running now, so references are looked up
    // among the grammars that manager knows.
    if ((rc = MappingRuntimeDataQueryGrammar(pRuntime, &hGrammar)) != RC_SUCCESS ||
        (rc = GrammarQueryGrammarManager(hGrammar, &hManager)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRING hFileName = _Effective(hElement, &GRAMMAR_REF_DATA::fileName);
    HSTRING hUTI = _Effective(hElement, &GRAMMAR_REF_DATA::uti);
    HSTRING hExtension = _Effective(hElement, &GRAMMAR_REF_DATA::fileExtension);
    HGRAMMAR hFound = nullptr;
    BOOL bAnswered = FALSE;
    // A file that cannot be read ends the run with its code; the message
    // names the file and why (a FIFO or a device is refused, never waited
    // on or read).
    auto unreadable = [&](RC rcRead) {
        const char *pszCause = nullptr;
        // A plain open failure, or a code without a text of its own, gets its cause from
        // FileOpenProblemText; other codes use their own text.
        if (rcRead == RC_FILE_OPEN || ErrorQueryText(rcRead, &pszCause) != RC_SUCCESS)
            pszCause = FileOpenProblemText(rcRead);
        // The message needs a file name to show, so without one only the code is returned. The
        // result of logging is dropped, and the read error is what the caller gets.
        if (hFileName != nullptr)
            ElementLogMessage(pRuntime, 0, startByte, LENGTH_UNIT_BYTES, "EGR", 2000, SEVERITY_ERROR,
                              "Grammar reference of element '%s' not mapped - grammar file '%s' could not be read (%s)",
                              ElementMessageName(hElement), _Utf8(hFileName), pszCause);
        return TRACE_RC(rcRead);
    };
    // The run is asked first, with all three names. Once it has answered, the manager is not asked
    // at all, even if the answer was that there is no such grammar.
    if ((rc = MappingRuntimeDataFindGrammar(pRuntime, hFileName, hUTI, hExtension, &hFound, &bAnswered)) != RC_SUCCESS)
        return unreadable(rc);
    // The manager is tried by file name, then by UTI, then by extension, each step only if the
    // ones before found nothing. A file that fails to read ends the search instead of falling
    // through to the UTI.
    if (!bAnswered && hFileName != nullptr &&
        (rc = GrammarManagerQueryGrammarByFileName(hManager, hFileName, &hFound)) != RC_SUCCESS)
        return unreadable(rc);
    if (!bAnswered && hFound == nullptr && hUTI != nullptr &&
        (rc = GrammarManagerQueryGrammarByUTI(hManager, hUTI, &hFound)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!bAnswered && hFound == nullptr && hExtension != nullptr &&
        (rc = GrammarManagerQueryGrammarByFileExtension(hManager, hExtension, &hFound)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // A missing grammar is reported as an error message in the results, and the return code is
    // that of the log call.
    if (hFound == nullptr)
        return ElementLogMessage(pRuntime, 0, startByte, LENGTH_UNIT_BYTES, "EGR", 2000, SEVERITY_ERROR,
                                 "No grammar found with file name '%s' / for UTI '%s' / for file extension '%s'",
                                 _Utf8(hFileName), _Utf8(hUTI), _Utf8(hExtension));
    // A failure inside the nested run comes back in bFailed while the call itself succeeds, so it
    // has to be passed on as a stop. The element reports 0 bits for itself.
    BOOL bFailed = FALSE;
    if ((rc = MappingRuntimeDataProcessGrammarRange(pRuntime, hFound, &range, &bFailed)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pcBits = 0;
    *pbStop = bFailed ? TRUE : FALSE;
    return RC_SUCCESS;
}

} // namespace

// No set-up callback is given, so this kind assigns no default names to a new element.
const DataDescCallbacks DataDescCallbacksGrammar = {ELEMENT_GRAMMAR_REF,
                                                    nullptr,
                                                    _DataDescCleanGrammar,
                                                    _DataDescCopyGrammar,
                                                    _DataDescCompareWithParentGrammar,
                                                    _DataDescConvertGrammar,
                                                    _StructureElementReadValueGrammarRef,
                                                    nullptr};

RC StructureElementGrammarRefQueryFileName(HSTRUCTUREELEMENT hElement, HSTRING *phFileName)
{
    return _Query(hElement, phFileName, &GRAMMAR_REF_DATA::fileName);
}

RC StructureElementGrammarRefSetFileName(HSTRUCTUREELEMENT hElement, HSTRING hFileName)
{
    // Each setter pairs its field with the matching change code. The two must stay in step, or the
    // change would be announced as that of another name.
    return _Set(hElement, hFileName, &GRAMMAR_REF_DATA::fileName, STRUCTURE_ELEMENT_CHANGE_FILE_NAME);
}

RC StructureElementGrammarRefQueryUTI(HSTRUCTUREELEMENT hElement, HSTRING *phUTI)
{
    return _Query(hElement, phUTI, &GRAMMAR_REF_DATA::uti);
}

RC StructureElementGrammarRefSetUTI(HSTRUCTUREELEMENT hElement, HSTRING hUTI)
{
    return _Set(hElement, hUTI, &GRAMMAR_REF_DATA::uti, STRUCTURE_ELEMENT_CHANGE_UTI);
}

RC StructureElementGrammarRefQueryFileExtension(HSTRUCTUREELEMENT hElement, HSTRING *phExtension)
{
    return _Query(hElement, phExtension, &GRAMMAR_REF_DATA::fileExtension);
}

RC StructureElementGrammarRefSetFileExtension(HSTRUCTUREELEMENT hElement, HSTRING hExtension)
{
    return _Set(hElement, hExtension, &GRAMMAR_REF_DATA::fileExtension, STRUCTURE_ELEMENT_CHANGE_FILE_EXTENSION);
}
