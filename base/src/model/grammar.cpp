// Grammar: creation and release, change notification, header, top-level
// structures, start structure and scripts.
//
// Release: a grammar's structures may refer to one another through external
// references that do not follow the ownership tree (an offset or structure
// reference to a top-level structure, a self-relative offset).  Such cycles
// would keep a recursive grammar alive for ever, so the grammar clears those
// links before it lets go of its root structure.
#include "grammar.h"
#include "grammar_int.h"
#include "grammarmanager.h"
#include "grammarscript_int.h"
#include "log.h"
#include "rc.h"
#include "stringfactory.h"
#include "structure.h"
#include "structure_int.h"
#include "structureelement.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <new>

namespace {

// Declared ahead of its definition because _ReleaseScripts passes this function to identify the
// callbacks it has to clear.
RC _ScriptChangedCallback(void *pUserData, HSCRIPT hScript);

// The pointer is good only until the listener array grows, since growing may move the entries.
// Fetch it again after code that may add a listener.
GRAMMAR_LISTENER *_Listeners(HGRAMMAR h)
{
    return static_cast<GRAMMAR_LISTENER *>(h->listeners.pEntries);
}

// Accepts a field that is already null. A failed StringDestroy is only traced and the field
// becomes null either way, so a second call on the same field does nothing.
void _ReleaseString(HSTRING *ph, const char *pszOperation)
{
    if (*ph != nullptr && StringDestroy(*ph) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", pszOperation);
    *ph = nullptr;
}

// Second stage of the release: it frees the memory of the grammar itself, after Leave has returned
// true in GrammarDestroy or GrammarDestroyInternal. The listener array goes here and not in
// _ReleaseContents, which only sets its entry count to zero.
void _FreeGrammar(HGRAMMAR h)
{
    Free(h->listeners.pEntries);
    h->tag = 0;
    vx::Delete(h);
}

void _ReleaseScripts(HGRAMMAR h)
{
    // Empty slots are normal, because GrammarAddScript creates a collection when the first script
    // of its type arrives. The callbacks must be cleared before the collection is destroyed, while
    // the scripts can still be reached through it.
    for (HSCRIPTCOLLECTION &hCollection : h->collections) {
        if (hCollection == nullptr)
            continue;
        // A script may outlive its grammar (held by a runner or an element):
        // it must not call back into a grammar that is gone.
        ScriptCollectionClearChangedCallbacks(hCollection, _ScriptChangedCallback, h);
        if (ScriptCollectionDestroy(hCollection) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("ScriptCollection", "GrammarDestroy");
        hCollection = nullptr;
    }
}

// First stage of the release, run when the last external reference goes. It drops what the grammar
// holds but leaves the _Grammar block in place, so holders of internal references still have valid
// memory, with null handles inside.
void _ReleaseContents(HGRAMMAR h)
{
    // A refusal from BeginCleaning ends the call before a field is touched, so the contents are
    // not released a second time.
    if (!h->life.BeginCleaning())
        return;
    // With the suspension state reset and no listeners counted, nothing that happens during the
    // teardown below can be announced or kept for later.
    h->disableCount = 0;
    h->pendingEvent = 0;
    h->pendingFlags = 0;
    h->listeners.cUsedEntries = 0;
    _ReleaseScripts(h);
    // The links are cleared for both structures before either is destroyed. The start structure
    // needs its own call because GrammarSetStartNode accepts a structure without checking that it
    // is in the top-level list.
    if (h->root != nullptr)
        StructureClearCrossLinks(h->root);
    if (h->start != nullptr)
        StructureClearCrossLinks(h->start);
    // The handle is moved to a local and the field set to null before the destroy call, so code
    // that runs during the destruction and looks at the grammar finds no start structure. The root
    // and the manager are released in the same way.
    HSTRUCTURE hStart = h->start;
    h->start = nullptr;
    if (hStart != nullptr && StructureDestroy(hStart) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "GrammarDestroy");
    HSTRUCTURE hRoot = h->root;
    h->root = nullptr;
    if (hRoot != nullptr && StructureDestroy(hRoot) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "GrammarDestroy");
    if (h->logSrc != nullptr && LogSrcDestroy(h->logSrc) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogSrc", "GrammarDestroy");
    h->logSrc = nullptr;
    if (h->log != nullptr && LogDestroy(h->log) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "GrammarDestroy");
    h->log = nullptr;
    // The strings go before the string factory, and the manager reference goes last, after
    // everything that was set up under it in GrammarCreate.
    _ReleaseString(&h->name, "GrammarDestroy");
    _ReleaseString(&h->fileExtension, "GrammarDestroy");
    _ReleaseString(&h->uti, "GrammarDestroy");
    _ReleaseString(&h->author, "GrammarDestroy");
    _ReleaseString(&h->email, "GrammarDestroy");
    _ReleaseString(&h->startName, "GrammarDestroy");
    _ReleaseString(&h->description, "GrammarDestroy");
    if (h->factory != nullptr && StringFactoryDestroy(h->factory) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StringFactory", "GrammarDestroy");
    h->factory = nullptr;
    HGRAMMARMANAGER hManager = h->manager;
    h->manager = nullptr;
    if (hManager != nullptr && GrammarManagerDestroy(hManager) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("GrammarManager", "GrammarDestroy");
    h->life.EndCleaning();
}

// Sends one announcement to the listeners, or remembers a did while the
// listeners are suspended.
RC _Send(HGRAMMAR h, BOOL bWill, GRAMMAR_CHANGE event, UINT64 flags, HSTRUCTUREELEMENT hElement)
{
    // A grammar that is being released, or has been, announces nothing. This counts as success, so
    // callers can go through their normal path during the teardown.
    if (!GrammarIsLive(h))
        return RC_SUCCESS;
    // While suspended, a will is dropped and reported as success, so no listener can refuse the
    // change. Of several dids the last event wins but the flags add up: STRUCTURES with REMAP
    // followed by NAME with 0 leaves NAME with REMAP.
    if (h->disableCount > 0) {
        if (!bWill) {
            h->pendingEvent = event;
            h->pendingFlags |= flags;
        }
        return RC_SUCCESS;
    }
    GRAMMAR_CHANGE_DATA data = {bWill, event, flags, hElement};
    // Indexes, not pointers: a listener may add or remove listeners.
    for (int i = 0; i < h->listeners.cUsedEntries; ++i) {
        // The entry is copied to a local because the callback may add a listener and so move the
        // array. The used count is read again on each round for the same reason.
        GRAMMAR_LISTENER listener = _Listeners(h)[i];
        RC rc = listener.pfCallback(h, &data, listener.pUserData);
        // The first listener that fails ends the round, and later ones are not called. For a will,
        // callers treat this as a refusal and give up the change.
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// Installed on each script by GrammarAddScript, with the grammar as user data. It turns one script
// change into a will and a did sent back to back, so the will comes when the script reports the
// change and not ahead of it.
RC _ScriptChangedCallback(void *pUserData, HSCRIPT hScript)
{
    HGRAMMAR h = static_cast<HGRAMMAR>(pUserData);
    // Starts as NONE so that a failed type query leads to flags of 0. Only scripts that process
    // results raise the RESULTS flag.
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    ScriptQueryType(hScript, &type);
    UINT64 flags = type == SCRIPT_TYPE_PROCESS_RESULTS ? GRAMMAR_CHANGE_FLAG_RESULTS : 0;
    RC rc = GrammarWillChange(h, GRAMMAR_CHANGE_SCRIPT, flags);
    if (rc == RC_SUCCESS)
        rc = GrammarDidChange(h, GRAMMAR_CHANGE_SCRIPT, flags);
    return rc;
}

// A header String: a reference to the caller's String.
RC _SetHeaderString(HGRAMMAR h, HSTRING *phField, HSTRING hValue, GRAMMAR_CHANGE event)
{
    // This test must come before the use of phField: the generated setters pass a null field
    // pointer when the grammar is null.
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // An equal value ends here without an announcement, so setting the same text twice tells the
    // listeners once.
    if (StringCompare(*phField, hValue) == 0)
        return RC_SUCCESS;
    RC rc = GrammarWillChange(h, event, 0);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The new reference is taken before the old one is released. If that fails the field keeps its
    // old value, and a null hValue leaves hRef null and so empties the field.
    HSTRING hRef = nullptr;
    if (hValue != nullptr && (rc = StringCreateReference(&hRef, hValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    _ReleaseString(phField, "GrammarSetHeader");
    *phField = hRef;
    return GrammarDidChange(h, event, 0);
}

// Maps a script type to its place in the collections array, or to null for types the grammar keeps
// no collection for. The types accepted here and those in s_aListOrder must stay the same: a type
// missing from that list could be stored but would not be counted, listed or found by ID.
HSCRIPTCOLLECTION *_CollectionSlot(HGRAMMAR h, int type)
{
    switch (type) {
    case SCRIPT_TYPE_GENERIC:
    case SCRIPT_TYPE_GRAMMAR:
    case SCRIPT_TYPE_FILE:
    case SCRIPT_TYPE_PROCESS_RESULTS:
    case SCRIPT_TYPE_DATA_TYPE:
        return &h->collections[type];
    default:
        return nullptr;
    }
}

// The order in which collections are listed.
constexpr SCRIPT_TYPE s_aListOrder[] = {SCRIPT_TYPE_GENERIC, SCRIPT_TYPE_FILE, SCRIPT_TYPE_GRAMMAR,
                                        SCRIPT_TYPE_PROCESS_RESULTS, SCRIPT_TYPE_DATA_TYPE};

// The array must have been set up with entries the size of a pointer, since the entries are
// written as void pointers. The array does not take a reference to what it lists.
RC _AppendPointer(GROWARRAY *pArray, void *p)
{
    if (GrowArrayEnsure(pArray, pArray->cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    static_cast<void **>(pArray->pEntries)[pArray->cUsedEntries++] = p;
    return RC_SUCCESS;
}

// Brackets a change of the top-level list (13, flags 2).
template <typename F>
RC _ChangeNodes(HGRAMMAR h, F &&change)
{
    // The did is sent only when the change has succeeded. A refused will returns before change()
    // runs, so the list is then untouched. Errors from the callable are traced here, which is why
    // the lambdas return plain codes.
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = GrammarWillChange(h, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = change();
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return GrammarDidChange(h, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP);
}

} // namespace

// Tells whether the contents can still be used. A non-null handle is not enough, because an
// internal reference keeps the memory after the contents have been released.
bool GrammarIsLive(HGRAMMAR hGrammar)
{
    return hGrammar != nullptr && hGrammar->life.IsLive();
}

// ---- Creation, references, release ----------------------------------------------

RC GrammarCreate(HGRAMMAR *phGrammar, HGRAMMARMANAGER hManager)
{
    // The manager is required: the grammar holds a reference to it for its whole life and takes
    // its unique IDs from it.
    if (phGrammar == nullptr || hManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HGRAMMAR h = vx::New<_Grammar>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The external count of 1 is the caller's reference. It is set before the first step that can
    // fail, so that the error path can use GrammarDestroy to undo a half-built grammar.
    h->tag = GRAMMAR_TAG;
    h->life.cExternal.store(1);
    GrowArrayInit(&h->listeners, sizeof(GRAMMAR_LISTENER), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    HSTRING hRootName = nullptr;
    HSTRING hAlignmentName = nullptr;
    HSTRUCTUREELEMENT hAlignment = nullptr;
    // Each step runs only if the ones before it succeeded, so the first error falls through to the
    // common cleanup. The factory must exist before the two names are made from it, and the root
    // before it is named and coloured.
    RC rc = GrammarManagerCreateReference(&h->manager, hManager);
    if (rc == RC_SUCCESS)
        rc = StringFactoryCreate(&h->factory, nullptr, STRINGFACTORY_POOLING);
    if (rc == RC_SUCCESS)
        rc = StructureCreate(&h->root, h);
    if (rc == RC_SUCCESS)
        rc = StructureSetRoot(h->root, TRUE);
    if (rc == RC_SUCCESS)
        rc = StringCreateFromNativeString(&hRootName, h->factory, "Root node");
    if (rc == RC_SUCCESS)
        rc = StructureSetName(h->root, hRootName);
    if (rc == RC_SUCCESS)
        rc = StructureSetStrokeColor(h->root, &BlackRgbColor);
    if (rc == RC_SUCCESS)
        rc = StructureSetFillColor(h->root, &WhiteRgbColor);
    if (rc == RC_SUCCESS)
        rc = StringCreateFromNativeString(&hAlignmentName, h->factory, "Alignment");
    if (rc == RC_SUCCESS)
        rc = StructureElementCreate(&hAlignment, ELEMENT_BINARY, hAlignmentName, TRUE);
    if (rc == RC_SUCCESS)
        rc = StructureSetAlignmentElement(h->root, hAlignment);
    if (rc == RC_SUCCESS)
        rc = LogSrcCreate(&h->logSrc);
    // Registration is the last step, so the manager is not given a grammar that is still
    // incomplete, and the error path below has no registration to take back.
    if (rc == RC_SUCCESS)
        rc = GrammarManagerRegisterGrammar(hManager, nullptr, h);
    // These three handles are local references and are dropped on success and on failure alike.
    if (hRootName != nullptr)
        StringDestroy(hRootName);
    if (hAlignmentName != nullptr)
        StringDestroy(hAlignmentName);
    if (hAlignment != nullptr)
        StructureElementDestroy(hAlignment);
    if (rc != RC_SUCCESS) {
        // Drops the single external reference, which releases whatever had been created up to the
        // failing step. The caller's handle is not written in this case.
        GrammarDestroy(h);
        return TRACE_RC(rc);
    }
    *phGrammar = h;
    return RC_SUCCESS;
}

// An external reference keeps the contents alive as well as the memory. Pair it with
// GrammarDestroy.
RC GrammarCreateReference(HGRAMMAR *phGrammar, HGRAMMAR hGrammar)
{
    if (hGrammar == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hGrammar->life.cExternal.fetch_add(1);
    *phGrammar = hGrammar;
    return RC_SUCCESS;
}

// An internal reference keeps only the memory of the grammar, not its contents. A holder may
// therefore find root, manager and the other handles null. Pair it with GrammarDestroyInternal,
// because the two counts are separate.
RC GrammarCreateReferenceInternal(HGRAMMAR *phGrammar, HGRAMMAR hGrammar)
{
    if (hGrammar == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hGrammar->life.cInternal.fetch_add(1);
    *phGrammar = hGrammar;
    return RC_SUCCESS;
}

RC GrammarDestroy(HGRAMMAR hGrammar)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Enter and Leave enclose both the count change and the release of the contents, so this call
    // decides about freeing the memory only after the teardown is done. The handle must not be
    // used after Leave.
    hGrammar->life.Enter();
    // fetch_sub returns the value before the subtraction. With two references it returns 2 and the
    // contents stay; with one it returns 1 and they are released.
    if (hGrammar->life.cExternal.fetch_sub(1) == 1)
        _ReleaseContents(hGrammar);
    if (hGrammar->life.Leave())
        _FreeGrammar(hGrammar);
    return RC_SUCCESS;
}

// GrammarDestroy in a form that takes a void pointer, for use where a generic release callback is
// wanted.
RC GrammarDestroyCallback(void *hGrammar)
{
    RC rc = GrammarDestroy(static_cast<HGRAMMAR>(hGrammar));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Does not touch the contents, since their life depends on the external count alone. It frees the
// memory when Leave reports that nothing holds it any longer.
RC GrammarDestroyInternal(HGRAMMAR hGrammar)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hGrammar->life.Enter();
    hGrammar->life.cInternal.fetch_sub(1);
    if (hGrammar->life.Leave())
        _FreeGrammar(hGrammar);
    return RC_SUCCESS;
}

RC GrammarCreateUniqueID(HGRAMMAR hGrammar, UNIQUE_ID *pID)
{
    if (hGrammar == nullptr || pID == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The manager is null once the contents have been released, and there is then no source for a
    // new ID.
    if (hGrammar->manager == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    return GrammarManagerQueryUniqueID(hGrammar->manager, pID);
}

// ---- Change notification ------------------------------------------------------------

RC GrammarWillChange(HGRAMMAR hGrammar, GRAMMAR_CHANGE event, UINT64 flags)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Called before _Send and regardless of its outcome, so the model counts as changed even if
    // the callbacks are suspended, the grammar is not live or a listener refuses.
    GrammarModelChanged();
    return _Send(hGrammar, TRUE, event, flags, nullptr);
}

RC GrammarDidChange(HGRAMMAR hGrammar, GRAMMAR_CHANGE event, UINT64 flags)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GrammarModelChanged();
    return _Send(hGrammar, FALSE, event, flags, nullptr);
}

// Sends a did without a will and, unlike GrammarDidChange, does not call GrammarModelChanged. The
// element reaches listeners only when sent directly: while callbacks are suspended just the event
// is kept, and it is later delivered with a null element.
RC GrammarNotifyInsertedElement(HGRAMMAR hGrammar, HSTRUCTUREELEMENT hElement)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Send(hGrammar, FALSE, GRAMMAR_CHANGE_ELEMENT_INSERTED, 0, hElement);
}

// Suspensions are counted, so each call needs its own GrammarEnableChangeCallback. After two calls
// the count is 2, and the listeners stay silent until the second enable.
RC GrammarDisableChangeCallback(HGRAMMAR hGrammar)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ++hGrammar->disableCount;
    hGrammar->pendingEvent = 0;
    hGrammar->pendingFlags = 0;
    return RC_SUCCESS;
}

RC GrammarEnableChangeCallback(HGRAMMAR hGrammar, BOOL bSend)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A surplus enable is traced and otherwise ignored. The count must not go below zero, or the
    // next disable would only bring it back to zero and suspend nothing.
    if (hGrammar->disableCount <= 0) {
        TRACE_FATAL("Change callback more often enabled than disabled");
        return RC_SUCCESS;
    }
    // Only the outermost enable goes on to send. The count is already zero at that point, so the
    // announcements below reach the listeners and are not stored again.
    if (--hGrammar->disableCount > 0)
        return RC_SUCCESS;
    // Everything that happened during the suspension is reported as one will and did with the last
    // event and the collected flags. The will comes after the changes were made, so a refusal
    // cannot undo them. With bSend false the pending event is discarded.
    if (bSend && hGrammar->pendingEvent != 0) {
        GRAMMAR_CHANGE event = static_cast<GRAMMAR_CHANGE>(hGrammar->pendingEvent);
        UINT64 flags = hGrammar->pendingFlags;
        RC rc = GrammarWillChange(hGrammar, event, flags);
        if (rc == RC_SUCCESS)
            rc = GrammarDidChange(hGrammar, event, flags);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    hGrammar->pendingEvent = 0;
    hGrammar->pendingFlags = 0;
    return RC_SUCCESS;
}

RC GrammarQueryChangeCallbackEnabled(HGRAMMAR hGrammar, BOOL *pbEnabled)
{
    if (hGrammar == nullptr || pbEnabled == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbEnabled = hGrammar->disableCount == 0;
    return RC_SUCCESS;
}

RC GrammarAddChangedCallback(HGRAMMAR hGrammar, FNGRAMMARCHANGED pfCallback, void *pUserData)
{
    if (hGrammar == nullptr || pfCallback == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A released grammar has no more announcements to send, so a new listener is turned away.
    if (!GrammarIsLive(hGrammar))
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (GrowArrayEnsure(&hGrammar->listeners, hGrammar->listeners.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // Duplicates are not looked for: a pair added twice is called twice and has to be removed
    // twice. Listeners are called in the order they were added.
    _Listeners(hGrammar)[hGrammar->listeners.cUsedEntries++] = {pfCallback, pUserData};
    return RC_SUCCESS;
}

RC GrammarRemoveChangedCallback(HGRAMMAR hGrammar, FNGRAMMARCHANGED pfCallback, void *pUserData)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GRAMMAR_LISTENER *p = _Listeners(hGrammar);
    int n = hGrammar->listeners.cUsedEntries;
    for (int i = 0; i < n; ++i) {
        // Callback and user data must both match, so one function can serve several listeners.
        // Only the first match is removed, and the later entries move down to keep the calling
        // order. Removing an unknown pair is not an error.
        if (p[i].pfCallback == pfCallback && p[i].pUserData == pUserData) {
            for (int j = i; j + 1 < n; ++j)
                p[j] = p[j + 1];
            hGrammar->listeners.cUsedEntries = n - 1;
            break;
        }
    }
    return RC_SUCCESS;
}

// ---- Header ---------------------------------------------------------------------------

#define VX_GRAMMAR_STRING_PROPERTY(Name, field, event)                                                               \
    RC GrammarQuery##Name(HGRAMMAR hGrammar, HSTRING *phValue)                                                     \
    {                                                                                                              \
        if (hGrammar == nullptr || phValue == nullptr)                                                             \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                                 \
        *phValue = hGrammar->field;                                                                                \
        return RC_SUCCESS;                                                                                         \
    }                                                                                                              \
    RC GrammarSet##Name(HGRAMMAR hGrammar, HSTRING hValue)                                                         \
    {                                                                                                              \
        return _SetHeaderString(hGrammar, hGrammar != nullptr ? &hGrammar->field : nullptr, hValue, event);        \
    }

// Each line creates a query and a setter. The query hands out the stored handle without a new
// reference, so the caller must not destroy it and should take a reference to keep it beyond the
// next set. The setter goes through _SetHeaderString.
VX_GRAMMAR_STRING_PROPERTY(Name, name, GRAMMAR_CHANGE_NAME)
VX_GRAMMAR_STRING_PROPERTY(FileExtension, fileExtension, GRAMMAR_CHANGE_FILE_EXTENSION)
VX_GRAMMAR_STRING_PROPERTY(UTI, uti, GRAMMAR_CHANGE_UTI)
VX_GRAMMAR_STRING_PROPERTY(Author, author, GRAMMAR_CHANGE_AUTHOR)
VX_GRAMMAR_STRING_PROPERTY(Email, email, GRAMMAR_CHANGE_EMAIL)
VX_GRAMMAR_STRING_PROPERTY(Description, description, GRAMMAR_CHANGE_DESCRIPTION)

#undef VX_GRAMMAR_STRING_PROPERTY

RC GrammarQueryComplete(HGRAMMAR hGrammar, BOOL *pbComplete)
{
    if (hGrammar == nullptr || pbComplete == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbComplete = hGrammar->complete;
    return RC_SUCCESS;
}

RC GrammarSetComplete(HGRAMMAR hGrammar, BOOL bComplete)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Reduced to TRUE or FALSE so that the comparison works on the meaning. Passing 2 while TRUE
    // is stored is then no change and sends nothing.
    bComplete = bComplete ? TRUE : FALSE;
    if (hGrammar->complete == bComplete)
        return RC_SUCCESS;
    RC rc = GrammarWillChange(hGrammar, GRAMMAR_CHANGE_COMPLETE, 0);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    hGrammar->complete = bComplete;
    return GrammarDidChange(hGrammar, GRAMMAR_CHANGE_COMPLETE, 0);
}

// ---- Owned parts ------------------------------------------------------------------------

RC GrammarQueryRootNode(HGRAMMAR hGrammar, HSTRUCTURE *phRoot)
{
    // This query and the similar ones below lend the grammar's own handle without adding a
    // reference. It can be null once the contents have been released.
    if (hGrammar == nullptr || phRoot == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phRoot = hGrammar->root;
    return RC_SUCCESS;
}

RC GrammarQueryStringFactory(HGRAMMAR hGrammar, HSTRINGFACTORY *phFactory)
{
    if (hGrammar == nullptr || phFactory == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phFactory = hGrammar->factory;
    return RC_SUCCESS;
}

RC GrammarQueryLogSrc(HGRAMMAR hGrammar, HLOGSRC *phLogSrc)
{
    if (hGrammar == nullptr || phLogSrc == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phLogSrc = hGrammar->logSrc;
    return RC_SUCCESS;
}

// The result is null until GrammarSetLog has been given a log, because GrammarCreate creates a log
// source but no log.
RC GrammarQueryLog(HGRAMMAR hGrammar, HLOG *phLog)
{
    if (hGrammar == nullptr || phLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phLog = hGrammar->log;
    return RC_SUCCESS;
}

RC GrammarQueryGrammarManager(HGRAMMAR hGrammar, HGRAMMARMANAGER *phManager)
{
    if (hGrammar == nullptr || phManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phManager = hGrammar->manager;
    return RC_SUCCESS;
}

RC GrammarSetLog(HGRAMMAR hGrammar, HLOG hLog)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A log taken on after the contents were released would stay referenced, since
    // _ReleaseContents does its work once.
    if (!GrammarIsLive(hGrammar))
        return TRACE_RC(RC_INVALID_CONTEXT);
    // The new log is referenced before the old one is let go, so passing the log already in use
    // cannot destroy it in between. A null hLog leaves hRef null and simply removes the current
    // log.
    HLOG hRef = nullptr;
    RC rc;
    if (hLog != nullptr && (rc = LogCreateReference(&hRef, hLog)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hGrammar->log != nullptr) {
        // The source is detached while the old log is still held, as the destroy call may drop its
        // last reference. Failures here are only traced, so they do not keep the new log from
        // being set.
        if (LogDetachSrc(hGrammar->log, hGrammar->logSrc) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("LogSrc", "GrammarSetLog");
        if (LogDestroy(hGrammar->log) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Log", "GrammarSetLog");
    }
    hGrammar->log = hRef;
    if (hRef != nullptr && (rc = LogAttachSrc(hRef, hGrammar->logSrc)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Top-level structures ------------------------------------------------------------------

RC GrammarQueryNodeCount(HGRAMMAR hGrammar, int *pcNodes)
{
    if (hGrammar == nullptr || pcNodes == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // After the release there is no root, and the answer is zero top-level structures, not an
    // error.
    if (hGrammar->root == nullptr) {
        *pcNodes = 0;
        return RC_SUCCESS;
    }
    return StructureQueryElementCount(hGrammar->root, pcNodes);
}

RC GrammarQueryNodeByIndex(HGRAMMAR hGrammar, int index, HSTRUCTURE *phStructure)
{
    if (hGrammar == nullptr || phStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hGrammar->root == nullptr)
        return TRACE_RC(RC_OUT_OF_RANGE);
    HSTRUCTUREELEMENT hElement = nullptr;
    // Top-level structures are kept as elements of the root structure, so the index is a position
    // in the root's element list, and the element is then resolved to the structure it refers to.
    RC rc = StructureQueryElementByIndex(hGrammar->root, index, &hElement);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *phStructure = nullptr;
    return StructureElementStructureQueryStructure(hElement, phStructure);
}

RC GrammarQueryNodeByName(HGRAMMAR hGrammar, HSTRING hName, HSTRUCTURE *phStructure, BOOL *pbFound)
{
    if (hGrammar == nullptr || hName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Both results are optional and get their "not found" values first. A name that does not exist
    // returns success, so callers must look at pbFound or at the handle and not at the return
    // code.
    if (pbFound != nullptr)
        *pbFound = FALSE;
    if (phStructure != nullptr)
        *phStructure = nullptr;
    if (hGrammar->root == nullptr)
        return RC_SUCCESS;
    HSTRUCTUREELEMENT hElement = nullptr;
    BOOL bFound = FALSE;
    RC rc = StructureQueryElementByName(hGrammar->root, hName, &hElement, &bFound);
    if (rc != RC_SUCCESS) {
        // A failed lookup is reported to the grammar's log source as well as to the trace. The
        // text may be unavailable, hence the empty string in its place.
        const char *pszName = StringGetUtf8String(hName);
        LogSrcMessage(hGrammar->logSrc, 0, nullptr, LOG_MODULE_GRAMMAR, 1, SEVERITY_ERROR,
                      "Error querying structure '%s'", pszName != nullptr ? pszName : "");
        TRACE_FATAL("Error querying structure '%s'", pszName != nullptr ? pszName : "");
        return TRACE_RC(rc);
    }
    if (!bFound)
        return RC_SUCCESS;
    HSTRUCTURE hStructure = nullptr;
    rc = StructureElementStructureQueryStructure(hElement, &hStructure);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Set only after the element has been resolved, so TRUE means that there was no error in
    // getting the structure either.
    if (pbFound != nullptr)
        *pbFound = TRUE;
    if (phStructure != nullptr)
        *phStructure = hStructure;
    return RC_SUCCESS;
}

RC GrammarAddNode(HGRAMMAR hGrammar, HSTRUCTURE hStructure)
{
    if (hGrammar == nullptr || hStructure == nullptr || hGrammar->root == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Inserting at the current count appends: with three structures at 0 to 2 the new one goes to
    // index 3.
    int count = 0;
    StructureQueryElementCount(hGrammar->root, &count);
    return GrammarInsertNodeAtIndex(hGrammar, hStructure, count);
}

RC GrammarInsertNodeAtIndex(HGRAMMAR hGrammar, HSTRUCTURE hStructure, int index)
{
    if (hGrammar == nullptr || hStructure == nullptr || hGrammar->root == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _ChangeNodes(hGrammar, [&]() -> RC {
        // The root takes elements, not structures, so what is inserted is the element that refers
        // to the structure. The index is not checked here but left to
        // StructureInsertElementAtIndex, which runs after the will has been sent.
        HSTRUCTUREELEMENT hElement = nullptr;
        RC rc = StructureQueryReferencingElement(hStructure, &hElement);
        if (rc != RC_SUCCESS)
            return rc;
        return StructureInsertElementAtIndex(hGrammar->root, hElement, index);
    });
}

RC GrammarRemoveNodeAtIndex(HGRAMMAR hGrammar, int index)
{
    if (hGrammar == nullptr || hGrammar->root == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _ChangeNodes(hGrammar, [&]() -> RC { return StructureRemoveElementAtIndex(hGrammar->root, index); });
}

RC GrammarRemoveLastNode(HGRAMMAR hGrammar)
{
    if (hGrammar == nullptr || hGrammar->root == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _ChangeNodes(hGrammar, [&]() -> RC {
        // Counted inside the change, after the will, because a listener may have altered the list
        // by then. With four structures index 3 is removed; an empty list gives RC_OUT_OF_RANGE.
        int count = 0;
        StructureQueryElementCount(hGrammar->root, &count);
        if (count == 0)
            return RC_OUT_OF_RANGE;
        return StructureRemoveElementAtIndex(hGrammar->root, count - 1);
    });
}

RC GrammarDeleteNodeAtIndex(HGRAMMAR hGrammar, int index)
{
    if (hGrammar == nullptr || hGrammar->root == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _ChangeNodes(hGrammar, [&]() -> RC { return StructureDeleteElementAtIndex(hGrammar->root, index); });
}

RC GrammarQueryNewStructureName(HGRAMMAR hGrammar, const char *pszText, HSTRING *phName)
{
    if (hGrammar == nullptr || hGrammar->root == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The name is derived from the elements of the root, which are the top-level structures it
    // must fit in with.
    return StructureQueryNewElementName(hGrammar->root, pszText, TRUE, phName);
}

RC GrammarQueryNewStructureNameValid(HGRAMMAR hGrammar, HSTRUCTURE hStructure, HSTRING hName, BOOL *pbValid)
{
    if (hGrammar == nullptr || hStructure == nullptr || pbValid == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The structure's present name is accepted at once. Otherwise the lookup below would find the
    // structure itself and report its own name as taken.
    HSTRING hCurrent = nullptr;
    StructureQueryName(hStructure, &hCurrent);
    if (hCurrent != nullptr && StringCompare(hCurrent, hName) == 0) {
        *pbValid = TRUE;
        return RC_SUCCESS;
    }
    BOOL bFound = FALSE;
    // The structure handle is not needed, so null is passed and only the found flag is used. A
    // name is valid when no top-level structure has it.
    RC rc = GrammarQueryNodeByName(hGrammar, hName, nullptr, &bFound);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pbValid = bFound ? FALSE : TRUE;
    return RC_SUCCESS;
}

// ---- Start structure ---------------------------------------------------------------------------

RC GrammarQueryStartNode(HGRAMMAR hGrammar, HSTRUCTURE *phStructure)
{
    if (hGrammar == nullptr || phStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phStructure = hGrammar->start;
    return RC_SUCCESS;
}

RC GrammarSetStartNode(HGRAMMAR hGrammar, HSTRUCTURE hStructure)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Setting the current start structure again sends no announcement and leaves the reference
    // count alone.
    if (hGrammar->start == hStructure)
        return RC_SUCCESS;
    RC rc = GrammarWillChange(hGrammar, GRAMMAR_CHANGE_START_STRUCTURE, GRAMMAR_CHANGE_FLAG_REMAP);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A remembered start name gives way to a start structure that is set directly.
    _ReleaseString(&hGrammar->startName, "GrammarSetStartNode");
    if (hGrammar->start != nullptr) {
        HSTRUCTURE hOld = hGrammar->start;
        // The structure that loses the role is told separately from the grammar's listeners,
        // before and after the field is cleared. When its did is sent, the grammar no longer has a
        // start structure.
        if ((rc = StructureWillChange(hOld, STRUCTURE_CHANGE_START_STRUCTURE)) != RC_SUCCESS)
            return TRACE_RC(rc);
        hGrammar->start = nullptr;
        rc = StructureDidChange(hOld, STRUCTURE_CHANGE_START_STRUCTURE);
        // The old structure is held until its did has been sent. The result of that did is checked
        // only afterwards, so the reference is given back even when the did fails.
        if (StructureDestroy(hOld) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Structure", "GrammarSetStartNode");
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (hStructure != nullptr) {
        // The new structure gets its own will and did around the moment the grammar takes its
        // reference. The grammar's did follows last, when both structures have been told.
        if ((rc = StructureWillChange(hStructure, STRUCTURE_CHANGE_START_STRUCTURE)) != RC_SUCCESS)
            return TRACE_RC(rc);
        StructureCreateReference(&hGrammar->start, hStructure);
        if ((rc = StructureDidChange(hStructure, STRUCTURE_CHANGE_START_STRUCTURE)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return GrammarDidChange(hGrammar, GRAMMAR_CHANGE_START_STRUCTURE, GRAMMAR_CHANGE_FLAG_REMAP);
}

RC GrammarSetStartNodeName(HGRAMMAR hGrammar, HSTRING hName)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (StringCompare(hGrammar->startName, hName) == 0)
        return RC_SUCCESS;
    if (hName == nullptr)
        return GrammarSetStartNode(hGrammar, nullptr);
    HSTRUCTURE hStructure = nullptr;
    BOOL bFound = FALSE;
    // A name that matches a top-level structure is turned into that structure, so it is the
    // structure and not the text that is stored.
    RC rc = GrammarQueryNodeByName(hGrammar, hName, &hStructure, &bFound);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (bFound)
        return GrammarSetStartNode(hGrammar, hStructure);
    // No such structure exists at this point, so the name itself is remembered and returned by
    // GrammarQueryStartNodeName while there is no start structure. The flags are 0 here, whereas
    // changing the structure sends REMAP.
    if ((rc = GrammarWillChange(hGrammar, GRAMMAR_CHANGE_START_STRUCTURE, 0)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The new reference comes first, so that a failure leaves the remembered name as it was.
    HSTRING hRef = nullptr;
    if ((rc = StringCreateReference(&hRef, hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    _ReleaseString(&hGrammar->startName, "GrammarSetStartNodeName");
    hGrammar->startName = hRef;
    return GrammarDidChange(hGrammar, GRAMMAR_CHANGE_START_STRUCTURE, 0);
}

RC GrammarQueryStartNodeName(HGRAMMAR hGrammar, HSTRING *phName)
{
    if (hGrammar == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The current name of the start structure comes first, so renaming that structure shows up
    // here. The remembered name is used if there is no start structure or it has no name. The
    // string is lent, not referenced.
    HSTRING hName = nullptr;
    if (hGrammar->start != nullptr)
        StructureQueryName(hGrammar->start, &hName);
    *phName = hName != nullptr ? hName : hGrammar->startName;
    return RC_SUCCESS;
}

// ---- Scripts -------------------------------------------------------------------------------------

RC GrammarQueryScriptCollection(HGRAMMAR hGrammar, SCRIPT_TYPE type, HSCRIPTCOLLECTION *phCollection)
{
    if (hGrammar == nullptr || phCollection == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Null with success covers two cases: a type without a slot, and a type for which no script
    // has been added yet.
    HSCRIPTCOLLECTION *pSlot = _CollectionSlot(hGrammar, type);
    *phCollection = pSlot != nullptr ? *pSlot : nullptr;
    return RC_SUCCESS;
}

RC GrammarAddScript(HGRAMMAR hGrammar, HSCRIPT hScript)
{
    if (hGrammar == nullptr || hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!GrammarIsLive(hGrammar))
        return TRACE_RC(RC_INVALID_CONTEXT);
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    // The type decides the slot, and GrammarDeleteScript finds the collection by asking for the
    // type again.
    ScriptQueryType(hScript, &type);
    HSCRIPTCOLLECTION *pSlot = _CollectionSlot(hGrammar, type);
    // A type the grammar keeps no collection for would never be released
    // with the grammar nor found again.
    if (pSlot == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    UNIQUE_ID id = 0;
    ScriptQueryUniqueID(hScript, &id);
    RC rc;
    // An ID of 0 means that none has been given yet. A script that brings its own ID keeps it, and
    // the manager is asked only for the others.
    if (id == 0) {
        if ((rc = GrammarCreateUniqueID(hGrammar, &id)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((rc = ScriptSetUniqueID(hScript, id)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // The collection is created for the first script of its type and then stays in the slot, even
    // if its scripts are deleted later.
    if (*pSlot == nullptr) {
        if ((rc = ScriptCollectionCreate(pSlot)) != RC_SUCCESS)
            return TRACE_RC(rc);
        ScriptCollectionSetType(*pSlot, type);
    }
    // The script gets the bare grammar pointer without a reference. This is why _ReleaseScripts
    // has to clear the callbacks before the grammar goes away.
    ScriptSetChangedCallback(hScript, _ScriptChangedCallback, hGrammar);
    if ((rc = ScriptCollectionAddScript(*pSlot, hScript)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarDeleteScript(HGRAMMAR hGrammar, HSCRIPT hScript)
{
    if (hGrammar == nullptr || hScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    ScriptQueryType(hScript, &type);
    HSCRIPTCOLLECTION *pSlot = _CollectionSlot(hGrammar, type);
    // Without a collection for this type the grammar cannot hold the script, so there is nothing
    // to delete and the call succeeds.
    if (pSlot == nullptr || *pSlot == nullptr)
        return RC_SUCCESS;
    RC rc = ScriptCollectionDeleteScript(*pSlot, hScript);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarQueryScriptCollectionArray(HGRAMMAR hGrammar, GROWARRAY *pArray)
{
    if (hGrammar == nullptr || pArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Appends to what the array already holds and does not clear it first. If memory runs out, the
    // entries added so far remain. The collections are lent, so the caller must not destroy them.
    for (SCRIPT_TYPE type : s_aListOrder) {
        HSCRIPTCOLLECTION hCollection = hGrammar->collections[type];
        if (hCollection == nullptr)
            continue;
        RC rc = _AppendPointer(pArray, hCollection);
        if (rc != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

RC GrammarQueryScriptArray(HGRAMMAR hGrammar, GROWARRAY *pArray)
{
    if (hGrammar == nullptr || pArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Walks the types in list order and the scripts of each in collection order, appending to the
    // array. GrammarQueryScriptAtIndex numbers the scripts in the same order, so index i is entry
    // i of an array that was empty before.
    for (SCRIPT_TYPE type : s_aListOrder) {
        HSCRIPTCOLLECTION hCollection = hGrammar->collections[type];
        if (hCollection == nullptr)
            continue;
        int count = 0;
        ScriptCollectionQueryScriptCount(hCollection, &count);
        for (int i = 0; i < count; ++i) {
            HSCRIPT hScript = nullptr;
            ScriptCollectionQueryScriptByIndex(hCollection, i, &hScript);
            RC rc = _AppendPointer(pArray, hScript);
            if (rc != RC_SUCCESS)
                return rc;
        }
    }
    return RC_SUCCESS;
}

RC GrammarQueryScriptCount(HGRAMMAR hGrammar, int *pcScripts)
{
    if (hGrammar == nullptr || pcScripts == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int total = 0;
    for (SCRIPT_TYPE type : s_aListOrder) {
        // The count is reset for each type so that a type without a collection adds zero and not
        // the number of the type before it.
        int count = 0;
        if (hGrammar->collections[type] != nullptr)
            ScriptCollectionQueryScriptCount(hGrammar->collections[type], &count);
        total += count;
    }
    *pcScripts = total;
    return RC_SUCCESS;
}

RC GrammarQueryScriptAtIndex(HGRAMMAR hGrammar, int index, HSCRIPT *phScript)
{
    if (hGrammar == nullptr || phScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Must be tested first: -1 is less than a count of 0, so the loop would otherwise pick the
    // first type even if it has no collection.
    if (index < 0)
        return TRACE_RC(RC_OUT_OF_RANGE);
    for (SCRIPT_TYPE type : s_aListOrder) {
        int count = 0;
        if (hGrammar->collections[type] != nullptr)
            ScriptCollectionQueryScriptCount(hGrammar->collections[type], &count);
        if (index < count)
            return ScriptCollectionQueryScriptByIndex(hGrammar->collections[type], index, phScript);
        // Makes the index relative to the next type. With two generic, no file and three grammar
        // scripts, index 3 becomes 1 after the generic ones, stays 1 after the file ones and
        // selects the second grammar script.
        index -= count;
    }
    return TRACE_RC(RC_OUT_OF_RANGE);
}

// Searches the scripts one by one in list order and returns the first match. An unknown ID gives
// success with a null handle, so the caller has to test the handle.
RC GrammarQueryScriptByUniqueID(HGRAMMAR hGrammar, UNIQUE_ID id, HSCRIPT *phScript)
{
    if (hGrammar == nullptr || phScript == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phScript = nullptr;
    for (SCRIPT_TYPE type : s_aListOrder) {
        HSCRIPTCOLLECTION hCollection = hGrammar->collections[type];
        int count = 0;
        if (hCollection != nullptr)
            ScriptCollectionQueryScriptCount(hCollection, &count);
        for (int i = 0; i < count; ++i) {
            HSCRIPT hScript = nullptr;
            UNIQUE_ID scriptID = 0;
            ScriptCollectionQueryScriptByIndex(hCollection, i, &hScript);
            ScriptQueryUniqueID(hScript, &scriptID);
            if (scriptID == id) {
                *phScript = hScript;
                return RC_SUCCESS;
            }
        }
    }
    return RC_SUCCESS;
}

// ---- Other ------------------------------------------------------------------------------------------

RC GrammarCreateCopy(HGRAMMAR *phCopy, HGRAMMAR hSource)
{
    if (hSource == nullptr || phCopy == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!GrammarIsLive(hSource))
        return TRACE_RC(RC_INVALID_CONTEXT);
    HGRAMMAR hCopy = nullptr;
    // The copy shares the source's manager but gets its own root, string factory and log source.
    // GrammarCreate also registers it with the manager.
    RC rc = GrammarCreate(&hCopy, hSource->manager);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The chain stops at the first setter that fails, with its code in rc. The strings and the log
    // are shared with the source by reference.
    if ((rc = GrammarSetAuthor(hCopy, hSource->author)) != RC_SUCCESS ||
        (rc = GrammarSetEmail(hCopy, hSource->email)) != RC_SUCCESS ||
        (rc = GrammarSetComplete(hCopy, hSource->complete)) != RC_SUCCESS ||
        (rc = GrammarSetLog(hCopy, hSource->log)) != RC_SUCCESS ||
        (rc = GrammarSetDescription(hCopy, hSource->description)) != RC_SUCCESS ||
        (rc = GrammarSetName(hCopy, hSource->name)) != RC_SUCCESS ||
        (rc = GrammarSetFileExtension(hCopy, hSource->fileExtension)) != RC_SUCCESS ||
        (rc = GrammarSetUTI(hCopy, hSource->uti)) != RC_SUCCESS) {
        // GrammarCreate has registered the copy, so destroying it is not enough: the registration
        // is taken back first.
        GrammarManagerUnregisterGrammar(hSource->manager, nullptr, hCopy);
        GrammarDestroy(hCopy);
        return TRACE_RC(rc);
    }
    int count = 0;
    GrammarQueryNodeCount(hSource, &count);
    for (int i = 0; i < count && rc == RC_SUCCESS; ++i) {
        HSTRUCTURE hStructure = nullptr;
        HSTRUCTURE hStructureCopy = nullptr;
        if ((rc = GrammarQueryNodeByIndex(hSource, i, &hStructure)) != RC_SUCCESS || hStructure == nullptr)
            break;
        rc = StructureCreateCopy(&hStructureCopy, hStructure);
        // Tests the handle and not rc, because a copy may be there even when an error is reported.
        // Such a copy is still moved and added, while the first error is kept in rc and ends the
        // loop.
        if (hStructureCopy != nullptr) {
            // The copies are made in the source grammar: move them over.
            RC rcBind = StructureRebindGrammar(hStructureCopy, hCopy);
            if (rc == RC_SUCCESS)
                rc = rcBind;
            // Appending in source order gives each copy the position of its original. The
            // rebinding comes first, so the structure already belongs to the new grammar when it
            // enters its root.
            RC rcAdd = GrammarAddNode(hCopy, hStructureCopy);
            if (rc == RC_SUCCESS)
                rc = rcAdd;
            // The start structure is recognised by its handle in the source, and the copy takes
            // over the role. It is set after the structure has been added to the new grammar.
            if (rc == RC_SUCCESS && hStructure == hSource->start)
                rc = GrammarSetStartNode(hCopy, hStructureCopy);
            // Gives back the local reference from StructureCreateCopy, whether or not the steps
            // above succeeded.
            StructureDestroy(hStructureCopy);
        }
    }
    *phCopy = hCopy;
    // The handle has already been passed out at this point. If a structure fails, the caller gets
    // the error together with a partly filled grammar, and the reference to it is the caller's to
    // release.
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarDump(HGRAMMAR hGrammar, FNSORTCOLDUMP pfDump, void *pUserData)
{
    if (hGrammar == nullptr || hGrammar->root == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The root contains the top-level structures as elements, so dumping it is enough to reach
    // them.
    return StructureDump(hGrammar->root, pfDump, pUserData);
}
