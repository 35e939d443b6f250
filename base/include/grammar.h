/* Grammar: one grammar in memory: its header, a hidden root structure whose
 * structure-type elements embed the top-level structures, the start
 * structure, its scripts by type, its own StringFactory, Log and LogSrc, and
 * its change listeners.
 *
 * Lifetime.  External count (creator, manager, documents, mapping runs) and
 * internal count (the grammar's structures), both atomic.  GrammarCreate
 * hands out a grammar with external count 2: the caller's reference and the
 * manager's, which is dropped only by unregistering the grammar
 * (GrammarManagerUnregisterGrammar).  At external zero the contents go: the
 * listeners are dropped silently, the root and start structures released
 * (cross-links between the grammar's structures are cleared first so that
 * recursive grammars are freed too), the script collections released.
 *
 * Changes.  Every change is announced upward: element wrapper, structure
 * wrapper, grammar listeners.  The order for an element change is: listeners
 * (will), structure wrapper (will), element wrapper (will), the change,
 * element wrapper (did), structure wrapper (did), listeners (did).  The
 * first failing listener ends the announcement and its code is returned;
 * a failing will leaves the value unchanged.  Suspensions nest; each starts
 * the remembered event afresh; while suspended each did replaces the
 * remembered event and ORs its flags; the resumption ending the outermost
 * suspension sends one pair when asked to and something other than event 0
 * is remembered.
 *
 * Threads.  A grammar and everything in it (structures, elements, masks,
 * fixed values, scripts) is used by one thread at a time: no thread reads it
 * while another changes it.  A mapping run (structuremapper.h) reads its
 * grammar, and every grammar its grammar references reach, for as long as
 * it runs, so none of them may change meanwhile.  The application keeps
 * the rule by never mapping with a grammar the user can edit: when a run is
 * queued, the main thread writes into memory the file form of the run's
 * grammar and of each grammar open for editing that its references reach
 * (structurewriter.h), and the run's worker reads those into grammars of
 * its own that are registered nowhere.  Its references find only those, and
 * grammar files the worker reads itself (StructureMapperSetGrammarLookup),
 * so an edit on the main thread changes a grammar no run reads and never
 * waits for a run; the document maps again when the edit asks for it.  The
 * change listeners run on the editing thread.  What may happen on any thread
 * at any time: taking and releasing references (the counts are atomic; the
 * thread releasing the last one frees the grammar) and registering,
 * unregistering and looking up by file name (grammarmanager.h, under its
 * own lock).  The manager's look-ups by type identifier and extension read
 * the header of every registered grammar, so they belong to the thread that
 * edits grammars.
 *
 * Unless said otherwise every function returns an RC, a NULL grammar gives 8
 * (RC_INVALID_PARAMETER, traced) and handed-out handles are borrowed. */
#ifndef VX_GRAMMAR_H
#define VX_GRAMMAR_H

#include "basetypes.h"
#include "grammarscript.h"
#include "grammartypes.h"
#include "mem.h"
#include "sortcol.h"

VX_EXTERN_C_BEGIN

/* ---- Creation, references, release ---------------------------------------- */

/* A new grammar registered (without file name) in the manager: root
 * structure "Root node" (black stroke, white fill, a binary "Alignment"
 * element as its alignment element), own StringFactory and LogSrc.  NULL
 * manager gives 8. */
RC GrammarCreate(HGRAMMAR *phGrammar, HGRAMMARMANAGER hManager);
RC GrammarCreateReference(HGRAMMAR *phGrammar, HGRAMMAR hGrammar);
RC GrammarCreateReferenceInternal(HGRAMMAR *phGrammar, HGRAMMAR hGrammar);
/* External count - 1; the contents go at exactly zero (below zero nothing
 * more happens). */
RC GrammarDestroy(HGRAMMAR hGrammar);
RC GrammarDestroyCallback(void *hGrammar);
RC GrammarDestroyInternal(HGRAMMAR hGrammar);
/* The next ID from the grammar's manager. */
RC GrammarCreateUniqueID(HGRAMMAR hGrammar, UNIQUE_ID *pID);

/* ---- Change notification --------------------------------------------------- */

/* Sends {will 1, event, flags} to every listener unless suspended. */
RC GrammarWillChange(HGRAMMAR hGrammar, GRAMMAR_CHANGE event, UINT64 flags);
/* Sends {will 0, event, flags}; while suspended remembers the event and ORs
 * the flags instead. */
RC GrammarDidChange(HGRAMMAR hGrammar, GRAMMAR_CHANGE event, UINT64 flags);
/* GrammarDidChange with event 14, flags 0 and the element. */
RC GrammarNotifyInsertedElement(HGRAMMAR hGrammar, HSTRUCTUREELEMENT hElement);
/* Suspends the listeners (nests); forgets what was remembered. */
RC GrammarDisableChangeCallback(HGRAMMAR hGrammar);
/* Ends one suspension.  Without one: traces "Change callback more often
 * enabled than disabled" and gives 0.  The call ending the outermost one
 * sends the remembered event as one pair when bSend is set (a failure is
 * returned and the remembered state kept). */
RC GrammarEnableChangeCallback(HGRAMMAR hGrammar, BOOL bSend);
RC GrammarQueryChangeCallbackEnabled(HGRAMMAR hGrammar, BOOL *pbEnabled);
/* Appends a listener (the same pair may be added twice); 1 when memory runs
 * out. */
RC GrammarAddChangedCallback(HGRAMMAR hGrammar, FNGRAMMARCHANGED pfCallback, void *pUserData);
/* Removes the first listener with this callback and user data; none: 0. */
RC GrammarRemoveChangedCallback(HGRAMMAR hGrammar, FNGRAMMARCHANGED pfCallback, void *pUserData);

/* ---- Header ------------------------------------------------------------------ */

/* Each setter takes a reference to the String (NULL clears) and announces its
 * event (name 1, file extension 2, type identifier 3, author 4, e-mail 5,
 * complete 6, description 7; flags 0); an equal value changes nothing. */
RC GrammarQueryName(HGRAMMAR hGrammar, HSTRING *phName);
RC GrammarSetName(HGRAMMAR hGrammar, HSTRING hName);
RC GrammarQueryFileExtension(HGRAMMAR hGrammar, HSTRING *phExtension);
RC GrammarSetFileExtension(HGRAMMAR hGrammar, HSTRING hExtension);
RC GrammarQueryUTI(HGRAMMAR hGrammar, HSTRING *phUTI);
RC GrammarSetUTI(HGRAMMAR hGrammar, HSTRING hUTI);
RC GrammarQueryAuthor(HGRAMMAR hGrammar, HSTRING *phAuthor);
RC GrammarSetAuthor(HGRAMMAR hGrammar, HSTRING hAuthor);
RC GrammarQueryEmail(HGRAMMAR hGrammar, HSTRING *phEmail);
RC GrammarSetEmail(HGRAMMAR hGrammar, HSTRING hEmail);
RC GrammarQueryComplete(HGRAMMAR hGrammar, BOOL *pbComplete);
RC GrammarSetComplete(HGRAMMAR hGrammar, BOOL bComplete);
RC GrammarQueryDescription(HGRAMMAR hGrammar, HSTRING *phDescription);
RC GrammarSetDescription(HGRAMMAR hGrammar, HSTRING hDescription);

/* ---- Owned parts ------------------------------------------------------------- */

RC GrammarQueryRootNode(HGRAMMAR hGrammar, HSTRUCTURE *phRoot);
RC GrammarQueryStringFactory(HGRAMMAR hGrammar, HSTRINGFACTORY *phFactory);
RC GrammarQueryLogSrc(HGRAMMAR hGrammar, HLOGSRC *phLogSrc);
RC GrammarQueryLog(HGRAMMAR hGrammar, HLOG *phLog);
RC GrammarQueryGrammarManager(HGRAMMAR hGrammar, HGRAMMARMANAGER *phManager);
/* Releases the previous Log; takes a reference to the new one and attaches
 * the grammar's LogSrc to it.  No announcement. */
RC GrammarSetLog(HGRAMMAR hGrammar, HLOG hLog);

/* ---- Top-level structures ------------------------------------------------------ */

RC GrammarQueryNodeCount(HGRAMMAR hGrammar, int *pcNodes);
/* Index outside 0 to count - 1 gives 2. */
RC GrammarQueryNodeByIndex(HGRAMMAR hGrammar, int index, HSTRUCTURE *phStructure);
/* Either out may be NULL; not found: found false and structure NULL.  NULL
 * name gives 8. */
RC GrammarQueryNodeByName(HGRAMMAR hGrammar, HSTRING hName, HSTRUCTURE *phStructure, BOOL *pbFound);
/* Appends / inserts the structure as a top-level structure (13, flags 2). */
RC GrammarAddNode(HGRAMMAR hGrammar, HSTRUCTURE hStructure);
RC GrammarInsertNodeAtIndex(HGRAMMAR hGrammar, HSTRUCTURE hStructure, int index);
/* Detaches without releasing (the caller keeps its own reference). */
RC GrammarRemoveNodeAtIndex(HGRAMMAR hGrammar, int index);
/* The same for the last one; none: 2 after the will announcement. */
RC GrammarRemoveLastNode(HGRAMMAR hGrammar);
/* Removes and releases. */
RC GrammarDeleteNodeAtIndex(HGRAMMAR hGrammar, int index);
/* A new String (the caller releases it) "<text>", "<text-1>", ... that no
 * top-level structure is named. */
RC GrammarQueryNewStructureName(HGRAMMAR hGrammar, const char *pszText, HSTRING *phName);
/* Valid when equal to the structure's name or no top-level structure has
 * it. */
RC GrammarQueryNewStructureNameValid(HGRAMMAR hGrammar, HSTRUCTURE hStructure, HSTRING hName, BOOL *pbValid);

/* ---- Start structure ------------------------------------------------------------- */

RC GrammarQueryStartNode(HGRAMMAR hGrammar, HSTRUCTURE *phStructure);
/* Sets (or clears) the start structure (8, flags 2; the old and the new
 * structure hear 32).  Drops a stored start-structure name. */
RC GrammarSetStartNode(HGRAMMAR hGrammar, HSTRUCTURE hStructure);
/* By name: a top-level structure of that name becomes the start structure;
 * an unknown name is kept (8, flags 0).  An equal name changes nothing. */
RC GrammarSetStartNodeName(HGRAMMAR hGrammar, HSTRING hName);
/* The start structure's name, else the stored name (possibly NULL). */
RC GrammarQueryStartNodeName(HGRAMMAR hGrammar, HSTRING *phName);

/* ---- Scripts ------------------------------------------------------------------------ */

/* The collection of a script type (1, 2, 3, 4, 6), NULL when none exists. */
RC GrammarQueryScriptCollection(HGRAMMAR hGrammar, SCRIPT_TYPE type, HSCRIPTCOLLECTION *phCollection);
/* Gives the script an ID when it has none, files it under its type (the
 * collection is made on first use) and installs the grammar's change hook
 * (event 15; flags 1 for ProcessResults scripts).  A type without a
 * collection (0, 5, above 6) gives 8 and changes nothing. */
RC GrammarAddScript(HGRAMMAR hGrammar, HSCRIPT hScript);
/* Removes the script from its type's collection (announcing 15 first); not
 * there: 0. */
RC GrammarDeleteScript(HGRAMMAR hGrammar, HSCRIPT hScript);
/* Fill a caller's array (initialised with pointer-sized entries; the caller
 * frees its storage) with the collections, or all scripts, in the order
 * Generic, File, Grammar, ProcessResults, DataType. */
RC GrammarQueryScriptCollectionArray(HGRAMMAR hGrammar, GROWARRAY *pArray);
RC GrammarQueryScriptArray(HGRAMMAR hGrammar, GROWARRAY *pArray);
RC GrammarQueryScriptCount(HGRAMMAR hGrammar, int *pcScripts);
/* Index outside 0 to count - 1 gives 2. */
RC GrammarQueryScriptAtIndex(HGRAMMAR hGrammar, int index, HSCRIPT *phScript);
/* The first script with that ID, or NULL (RC 0). */
RC GrammarQueryScriptByUniqueID(HGRAMMAR hGrammar, UNIQUE_ID id, HSCRIPT *phScript);

/* ---- Other ------------------------------------------------------------------------- */

/* A new grammar in the source's manager with the source's header and copies
 * of its top-level structures (bound to the new grammar); the start
 * structure follows.  Scripts are not copied.  A failure while copying
 * structures still hands out the partial copy with the code. */
RC GrammarCreateCopy(HGRAMMAR *phCopy, HGRAMMAR hSource);
/* Hands every entry of the root structure's name index to the callback. */
RC GrammarDump(HGRAMMAR hGrammar, FNSORTCOLDUMP pfDump, void *pUserData);

VX_EXTERN_C_END

#endif
