// Scripts and script collections.
//
// A script's change hook is how its grammar learns of edits (event 15); the
// grammar clears the hook when it lets go of its collections, so a script
// that outlives its grammar never calls into freed memory.
#include "grammarscript.h"
#include "grammarscript_int.h"
#include "grammarobject_int.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <atomic>
#include <new>

// Keeps reference-counted scripts and the ordered collections that share them. The setters for a
// script's id, type, language and texts end in ScriptSetChanged, which stores the flag, moves the
// model's change count on and then calls the script's single hook. A collection holds one
// reference per entry and hands out borrowed handles, so a script may sit in several collections
// and outlive them. The reference counts are atomic, but the other fields are plain and no lock
// guards them. An owner that installed hooks must clear them before its user data goes away,
// because destroying a collection leaves the hooks of surviving scripts in place.
struct _Script {
    std::atomic<int32_t> cReferences;
    UNIQUE_ID id;
    HSTRING hName;
    SCRIPT_LANGUAGE language;
    HSTRING hSource;
    HSTRING hDescription;
    SCRIPT_TYPE type;
    void *pWrapper;
    void *pWrapperData;
    FNSCRIPTCHANGED pfChanged;
    void *pChangedUserData;
    BOOL bChanged;
};

// The type is stored and returned as it stands; adding a script does not compare it with the
// script's own type. The wrapper pointers are likewise just kept for the caller and are not
// released with the collection.
struct _ScriptCollection {
    std::atomic<int32_t> cReferences;
    SCRIPT_TYPE type;
    void *pWrapper;
    void *pWrapperData;
    GROWARRAY scripts; // of HSCRIPT, one reference each
};

namespace {

// The array passes the address of the slot, not the handle in it, hence the extra dereference
// before the reference is dropped.
RC _DestroyScriptEntry(void *pEntry)
{
    return ScriptDestroyCallback(*static_cast<HSCRIPT *>(pEntry));
}

// The result points into the array's own buffer, which may move when the array grows. Fetch it
// again after GrowArrayEnsure and after any hook has run.
HSCRIPT *_Scripts(HSCRIPTCOLLECTION h)
{
    return static_cast<HSCRIPT *>(h->scripts.pEntries);
}

// Replaces a text property unless the new text equals the stored one.
RC _SetText(HSCRIPT hScript, HSTRING *phField, HSTRING hText)
{
    // This test must come before the first use of phField, since the callers pass a NULL field
    // together with a NULL script.
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // An equal text ends here: no flag is set, the change count stands still and the hook is not
    // called.
    if (StringCompare(*phField, hText) == 0)
        return RC_SUCCESS;
    // The copy is made before the old text is released, so a failed copy leaves the script as it
    // was. A NULL text skips the copy and clears the field.
    HSTRING hCopy = nullptr;
    if (hText != nullptr) {
        RC rc = StringCreateCopy(&hCopy, hText);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // A failed release is traced but does not stop the change; the new text is stored all the
    // same.
    if (*phField != nullptr && StringDestroy(*phField) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "ScriptSetText");
    *phField = hCopy;
    // The new text is already in place when the hook runs. If the hook fails, its code is returned
    // but the text is not rolled back.
    return ScriptSetChanged(hScript, TRUE);
}

// Clearing the field afterwards makes a second call on it harmless. A failed release is just
// traced, so the teardown of the other texts goes on.
void _ReleaseText(HSTRING *phField)
{
    if (*phField != nullptr && StringDestroy(*phField) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "ScriptDestroy");
    *phField = nullptr;
}

} // namespace

// The caller owns the single reference the script starts with and gives it back with
// ScriptDestroy.
RC ScriptCreate(HSCRIPT *phScript)
{
    if (phScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSCRIPT h = vx::New<_Script>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    h->cReferences.store(1);
    // The setter marks the script changed; a new script is not.
    ScriptSetLanguage(h, SCRIPT_LANGUAGE_LUA);
    // This resets the flag alone; the language setter above has already moved the model's change
    // count on by one.
    h->bChanged = FALSE;
    *phScript = h;
    return RC_SUCCESS;
}

RC ScriptCreateReference(HSCRIPT *phScript, HSCRIPT hScript)
{
    if (hScript == nullptr || phScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hScript->cReferences.fetch_add(1);
    *phScript = hScript;
    return RC_SUCCESS;
}

// fetch_sub gives the count before the subtraction. With two holders the first call sees 2 and
// returns, the second sees 1 and frees the texts and the record. The hook is not called, and the
// wrapper pointers are dropped without being released.
RC ScriptDestroy(HSCRIPT hScript)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hScript->cReferences.fetch_sub(1) != 1)
        return RC_SUCCESS;
    _ReleaseText(&hScript->hName);
    _ReleaseText(&hScript->hSource);
    _ReleaseText(&hScript->hDescription);
    vx::Delete(hScript);
    return RC_SUCCESS;
}

// Takes the handle itself as a void pointer, unlike _DestroyScriptEntry, which gets the address of
// a slot holding one.
RC ScriptDestroyCallback(void *hScript)
{
    RC rc = ScriptDestroy(static_cast<HSCRIPT>(hScript));
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return rc;
}

// Builds the copy through the public setters, so it gets its own strings and ends up marked
// changed. The unique id, the wrapper pointers and the change hook are not carried over.
RC ScriptCreateCopy(HSCRIPT *phCopy, HSCRIPT hSource)
{
    if (hSource == nullptr || phCopy == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSCRIPT hCopy = nullptr;
    RC rc = ScriptCreate(&hCopy);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = ScriptSetDescription(hCopy, hSource->hDescription)) != RC_SUCCESS ||
        (rc = ScriptSetLanguage(hCopy, hSource->language)) != RC_SUCCESS ||
        (rc = ScriptSetName(hCopy, hSource->hName)) != RC_SUCCESS ||
        (rc = ScriptSetSource(hCopy, hSource->hSource)) != RC_SUCCESS ||
        (rc = ScriptSetType(hCopy, hSource->type)) != RC_SUCCESS) {
        // Drops the half-filled copy together with the texts set so far; *phCopy has not been
        // written at this point.
        ScriptDestroy(hCopy);
        return TRACE_RC(rc);
    }
    *phCopy = hCopy;
    return RC_SUCCESS;
}

// Orders by description, language, name, source and type, and the first difference decides. The
// id, wrapper, hook and changed flag play no part, so a fresh copy compares equal to its source.
// Two NULL handles are equal too, through the identity test.
int ScriptCompare(HSCRIPT hA, HSCRIPT hB)
{
    if (hA == hB)
        return 0;
    // An absent script never equals a present one: treating it as equal
    // would let the writer drop a changed element as "same as its parent".
    if (hA == nullptr) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return 1;
    }
    if (hB == nullptr) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return -1;
    }
    int c = StringCompare(hA->hDescription, hB->hDescription);
    if (c != 0)
        return c;
    // The difference of the enumerator values serves as the order; callers should rely on its
    // sign, not its size.
    if (hA->language != hB->language)
        return static_cast<int>(hA->language) - static_cast<int>(hB->language);
    if ((c = StringCompare(hA->hName, hB->hName)) != 0)
        return c;
    if ((c = StringCompare(hA->hSource, hB->hSource)) != 0)
        return c;
    return static_cast<int>(hA->type) - static_cast<int>(hB->type);
}

RC ScriptQueryUniqueID(HSCRIPT hScript, UNIQUE_ID *pID)
{
    if (hScript == nullptr || pID == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pID = hScript->id;
    return RC_SUCCESS;
}

// Unlike the text setters this one does not compare first: storing the same id again still marks
// the script and calls the hook. The type and language setters behave the same way.
RC ScriptSetUniqueID(HSCRIPT hScript, UNIQUE_ID id)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hScript->id = id;
    return ScriptSetChanged(hScript, TRUE);
}

RC ScriptQueryType(HSCRIPT hScript, SCRIPT_TYPE *pType)
{
    if (hScript == nullptr || pType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pType = hScript->type;
    return RC_SUCCESS;
}

RC ScriptSetType(HSCRIPT hScript, SCRIPT_TYPE type)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hScript->type = type;
    return ScriptSetChanged(hScript, TRUE);
}

RC ScriptQueryLanguage(HSCRIPT hScript, SCRIPT_LANGUAGE *pLanguage)
{
    if (hScript == nullptr || pLanguage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pLanguage = hScript->language;
    return RC_SUCCESS;
}

RC ScriptSetLanguage(HSCRIPT hScript, SCRIPT_LANGUAGE language)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hScript->language = language;
    return ScriptSetChanged(hScript, TRUE);
}

// The handle is borrowed, with no reference added. A later ScriptSetName with a different text
// releases this string, so a caller that keeps it longer needs a reference of its own. The source
// and description queries follow the same rule.
RC ScriptQueryName(HSCRIPT hScript, HSTRING *phName)
{
    if (hScript == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phName = hScript->hName;
    return RC_SUCCESS;
}

RC ScriptSetName(HSCRIPT hScript, HSTRING hName)
{
    // The conditional avoids forming a member address from a NULL script; _SetText then reports
    // the bad handle.
    return _SetText(hScript, hScript != nullptr ? &hScript->hName : nullptr, hName);
}

RC ScriptQuerySource(HSCRIPT hScript, HSTRING *phSource)
{
    if (hScript == nullptr || phSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phSource = hScript->hSource;
    return RC_SUCCESS;
}

RC ScriptSetSource(HSCRIPT hScript, HSTRING hSource)
{
    return _SetText(hScript, hScript != nullptr ? &hScript->hSource : nullptr, hSource);
}

RC ScriptQueryDescription(HSCRIPT hScript, HSTRING *phDescription)
{
    if (hScript == nullptr || phDescription == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phDescription = hScript->hDescription;
    return RC_SUCCESS;
}

RC ScriptSetDescription(HSCRIPT hScript, HSTRING hDescription)
{
    return _SetText(hScript, hScript != nullptr ? &hScript->hDescription : nullptr, hDescription);
}

// pbChanged may be NULL, and then the call just checks the handle.
RC ScriptQueryChanged(HSCRIPT hScript, BOOL *pbChanged)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pbChanged != nullptr)
        *pbChanged = hScript->bChanged;
    return RC_SUCCESS;
}

RC ScriptSetChanged(HSCRIPT hScript, BOOL bChanged)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Any nonzero value is stored as TRUE, so readers may compare the flag with TRUE.
    hScript->bChanged = bChanged ? TRUE : FALSE;
    // The count moves before the hook runs, so a hook that asks for the change count already sees
    // the new one. Clearing the flag moves nothing and calls nobody.
    if (bChanged)
        GrammarModelChanged();
    if (bChanged && hScript->pfChanged != nullptr) {
        // A failing hook gives the caller its code, but the flag and the change count keep their
        // new state.
        RC rc = hScript->pfChanged(hScript->pChangedUserData, hScript);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

RC ScriptQueryWrapper(HSCRIPT hScript, void **ppWrapper, void **ppWrapperData)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (ppWrapper != nullptr)
        *ppWrapper = hScript->pWrapper;
    if (ppWrapperData != nullptr)
        *ppWrapperData = hScript->pWrapperData;
    return RC_SUCCESS;
}

// Attaching a wrapper is not an edit of the script: flag, change count and hook are left alone.
// The pointers stay the caller's to release.
RC ScriptSetWrapper(HSCRIPT hScript, void *pWrapper, void *pWrapperData)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hScript->pWrapper = pWrapper;
    hScript->pWrapperData = pWrapperData;
    return RC_SUCCESS;
}

// There is one slot, so a new hook silently replaces the earlier one. The user data is kept as a
// bare pointer and must stay valid until the hook is cleared or replaced.
RC ScriptSetChangedCallback(HSCRIPT hScript, FNSCRIPTCHANGED pfChanged, void *pUserData)
{
    if (hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hScript->pfChanged = pfChanged;
    hScript->pChangedUserData = pUserData;
    return RC_SUCCESS;
}

// Function and user data must both match, because two owners may install the same function with
// different data. A NULL script gives FALSE.
BOOL ScriptHasChangedCallback(HSCRIPT hScript, FNSCRIPTCHANGED pfChanged, void *pUserData)
{
    return hScript != nullptr && hScript->pfChanged == pfChanged && hScript->pChangedUserData == pUserData;
}

// ---- Collections -----------------------------------------------------------

RC ScriptCollectionCreate(HSCRIPTCOLLECTION *phCollection)
{
    if (phCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSCRIPTCOLLECTION h = vx::New<_ScriptCollection>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    h->cReferences.store(1);
    // The array is given the callback that drops one script reference; ScriptCollectionDestroy
    // relies on it and does not walk the entries itself.
    GrowArrayInit(&h->scripts, sizeof(HSCRIPT), GROWARRAY_DEFAULT_INCREMENT, _DestroyScriptEntry);
    *phCollection = h;
    return RC_SUCCESS;
}

RC ScriptCollectionCreateReference(HSCRIPTCOLLECTION *phCollection, HSCRIPTCOLLECTION hCollection)
{
    if (hCollection == nullptr || phCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hCollection->cReferences.fetch_add(1);
    *phCollection = hCollection;
    return RC_SUCCESS;
}

// The last holder's call releases the entries and then the record. Scripts with other holders live
// on with their hooks unchanged, so ScriptCollectionClearChangedCallbacks has to run before this.
RC ScriptCollectionDestroy(HSCRIPTCOLLECTION hCollection)
{
    if (hCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hCollection->cReferences.fetch_sub(1) != 1)
        return RC_SUCCESS;
    RC rc = GrowArrayClear(&hCollection->scripts, TRUE);
    // A failure while releasing the scripts is traced, yet the record is still freed and the
    // caller gets success.
    if (rc != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Script", "ScriptCollectionDestroy");
    vx::Delete(hCollection);
    return RC_SUCCESS;
}

// Unlike ScriptSetType, this neither moves the model's change count nor tells anyone.
RC ScriptCollectionSetType(HSCRIPTCOLLECTION hCollection, SCRIPT_TYPE type)
{
    if (hCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hCollection->type = type;
    return RC_SUCCESS;
}

RC ScriptCollectionQueryType(HSCRIPTCOLLECTION hCollection, SCRIPT_TYPE *pType)
{
    if (hCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pType != nullptr)
        *pType = hCollection->type;
    return RC_SUCCESS;
}

RC ScriptCollectionSetWrapper(HSCRIPTCOLLECTION hCollection, void *pWrapper, void *pWrapperData)
{
    if (hCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hCollection->pWrapper = pWrapper;
    hCollection->pWrapperData = pWrapperData;
    return RC_SUCCESS;
}

RC ScriptCollectionQueryWrapper(HSCRIPTCOLLECTION hCollection, void **ppWrapper, void **ppWrapperData)
{
    if (hCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (ppWrapper != nullptr)
        *ppWrapper = hCollection->pWrapper;
    if (ppWrapperData != nullptr)
        *ppWrapperData = hCollection->pWrapperData;
    return RC_SUCCESS;
}

// Appends at the end without looking for duplicates: a script added twice has two entries with one
// reference each, and needs two deletions.
RC ScriptCollectionAddScript(HSCRIPTCOLLECTION hCollection, HSCRIPT hScript)
{
    if (hCollection == nullptr || hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int32_t n = hCollection->scripts.cUsedEntries;
    // Room is secured before the reference is taken, so running out of memory leaves both the list
    // and the script's count as they were.
    if (GrowArrayEnsure(&hCollection->scripts, n + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    HSCRIPT hRef = nullptr;
    ScriptCreateReference(&hRef, hScript);
    // The buffer is looked up after the array has grown, and the used count is raised once the
    // slot holds a valid handle.
    _Scripts(hCollection)[n] = hRef;
    hCollection->scripts.cUsedEntries = n + 1;
    // The list has changed, not the script, so the count is moved directly and the script's flag
    // and hook are left alone.
    GrammarModelChanged();
    return RC_SUCCESS;
}

// Removes the first entry that matches and drops the collection's reference. A script that is not
// in the list is no error.
RC ScriptCollectionDeleteScript(HSCRIPTCOLLECTION hCollection, HSCRIPT hScript)
{
    if (hCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int32_t n = hCollection->scripts.cUsedEntries;
    HSCRIPT *ph = _Scripts(hCollection);
    for (int32_t i = 0; i < n; ++i) {
        if (ph[i] != hScript)
            continue;
        // The hook runs while the script is still listed and the collection still holds its
        // reference. A hook that fails stops the removal, though the script stays marked changed.
        RC rc = ScriptSetChanged(hScript, TRUE);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // The hook may have touched the list; find the entry again.
        n = hCollection->scripts.cUsedEntries;
        ph = _Scripts(hCollection);
        // If the slot no longer holds the script, the hook has changed the list and this call ends
        // here, so the reference is not dropped a second time.
        if (i >= n || ph[i] != hScript)
            return RC_SUCCESS;
        // Closes the gap and keeps the order: deleting index 1 of A, B, C moves C to index 1 and
        // leaves a count of 2.
        for (int32_t j = i; j + 1 < n; ++j)
            ph[j] = ph[j + 1];
        hCollection->scripts.cUsedEntries = n - 1;
        // The reference goes last, when the list no longer shows the entry; this may free the
        // script.
        return ScriptDestroyCallback(hScript);
    }
    return RC_SUCCESS;
}

RC ScriptCollectionQueryScriptCount(HSCRIPTCOLLECTION hCollection, int *pcScripts)
{
    if (hCollection == nullptr || pcScripts == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcScripts = hCollection->scripts.cUsedEntries;
    return RC_SUCCESS;
}

// The index runs from 0 to the count less one, so with three scripts 3 is out of range. The handle
// is borrowed and lasts as long as some holder keeps the script.
RC ScriptCollectionQueryScriptByIndex(HSCRIPTCOLLECTION hCollection, int index, HSCRIPT *phScript)
{
    if (hCollection == nullptr || phScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (index < 0 || index >= hCollection->scripts.cUsedEntries)
        return TRACE_RC(RC_OUT_OF_RANGE);
    *phScript = _Scripts(hCollection)[index];
    return RC_SUCCESS;
}

RC ScriptCollectionClearChangedCallbacks(HSCRIPTCOLLECTION hCollection, FNSCRIPTCHANGED pfChanged, void *pUserData)
{
    if (hCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSCRIPT *ph = _Scripts(hCollection);
    for (int32_t i = 0; i < hCollection->scripts.cUsedEntries; ++i) {
        // The setter calls no hook, so the list cannot change under this loop.
        if (ScriptHasChangedCallback(ph[i], pfChanged, pUserData))
            ScriptSetChangedCallback(ph[i], nullptr, nullptr);
    }
    return RC_SUCCESS;
}

const char *GetScriptTypeName(SCRIPT_TYPE type)
{
    // The enumerator value is the index, so the order here must follow SCRIPT_TYPE. The test below
    // keeps values outside the named range, and thus slot 0, from being looked up.
    static const char *const s_apszNames[] = {nullptr, "Generic", "Grammar", "File", "ProcessResults", "Element",
                                              "DataType"};
    if (type < SCRIPT_TYPE_GENERIC || type > SCRIPT_TYPE_DATA_TYPE)
        return nullptr;
    return s_apszNames[type];
}

// An unlisted language gives the text "unknown", whereas GetScriptTypeName gives NULL for a type
// it does not know. Both return static strings that must not be freed.
const char *GetScriptEngineTypeName(SCRIPT_LANGUAGE language)
{
    switch (language) {
    case SCRIPT_LANGUAGE_LUA:
        return "Lua";
    case SCRIPT_LANGUAGE_RUBY:
        return "Ruby";
    case SCRIPT_LANGUAGE_PYTHON:
        return "Python";
    default:
        return "unknown";
    }
}
