/* Script: a piece of Lua or Python source text that a grammar carries, with
 * an identity, a change flag and a change hook; ScriptCollection: the typed
 * list in which a grammar keeps its scripts of one type.
 *
 * Both are reference-counted (count 1 at creation).  Unless said otherwise
 * every function returns an RC; a NULL handle gives 8 (RC_INVALID_PARAMETER,
 * traced) where the comment says so.  Texts are copied in and handed out
 * borrowed.  Neither object locks: scripts are edited on one thread. */
#ifndef VX_GRAMMARSCRIPT_H
#define VX_GRAMMARSCRIPT_H

#include "basetypes.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

/* What a script is for; the texts are those of GetScriptTypeName. */
typedef enum SCRIPT_TYPE {
    SCRIPT_TYPE_NONE = 0,            /* not set */
    SCRIPT_TYPE_GENERIC = 1,         /* "Generic" */
    SCRIPT_TYPE_GRAMMAR = 2,         /* "Grammar" */
    SCRIPT_TYPE_FILE = 3,            /* "File" */
    SCRIPT_TYPE_PROCESS_RESULTS = 4, /* "ProcessResults" */
    SCRIPT_TYPE_ELEMENT = 5,         /* "Element": never kept by a grammar */
    SCRIPT_TYPE_DATA_TYPE = 6,       /* "DataType": custom elements */
    /* Every int is a value of the type: callers may pass any. */
    SCRIPT_TYPE_INT_MIN = -2147483647 - 1,
    SCRIPT_TYPE_INT_MAX = 2147483647
} SCRIPT_TYPE;

typedef enum SCRIPT_LANGUAGE {
    SCRIPT_LANGUAGE_UNKNOWN = 0,
    SCRIPT_LANGUAGE_LUA = 1,
    SCRIPT_LANGUAGE_RUBY = 2,
    SCRIPT_LANGUAGE_PYTHON = 3,
    /* Every int is a value of the type: callers may pass any. */
    SCRIPT_LANGUAGE_INT_MIN = -2147483647 - 1,
    SCRIPT_LANGUAGE_INT_MAX = 2147483647
} SCRIPT_LANGUAGE;

/* Called each time the script is marked changed, with the user data given
 * to ScriptSetChangedCallback; its failure is returned by the setter. */
typedef RC (*FNSCRIPTCHANGED)(void *pUserData, HSCRIPT hScript);

/* ---- Script lifetime, copy and compare --------------------------------- */

/* A new script: count 1, ID 0, language Lua, type 0, no texts, not marked
 * changed.  1 when memory runs out; NULL out gives 8. */
RC ScriptCreate(HSCRIPT *phScript);
/* Count + 1; the same handle out.  NULL script gives 8. */
RC ScriptCreateReference(HSCRIPT *phScript, HSCRIPT hScript);
/* Count - 1; at zero releases the texts and frees the script (the wrapper
 * pair is not touched).  NULL gives 8. */
RC ScriptDestroy(HSCRIPT hScript);
/* ScriptDestroy in the shape of a container's element callback; a failure
 * is traced and returned. */
RC ScriptDestroyCallback(void *hScript);
/* A new script with copies of the source's description, language, name,
 * source text and type (set in that order through the setters), ID 0, no
 * changed callback, no wrapper, marked changed.  NULL source gives 8. */
RC ScriptCreateCopy(HSCRIPT *phCopy, HSCRIPT hSource);
/* 0 when the two are the same script or equal in description, language,
 * name, source text and type (compared in that order: the first difference
 * is the result).  A NULL script on either side is traced and gives a
 * nonzero result (1 when a is NULL, -1 when b is NULL): an unknown script
 * never counts as equal. */
int ScriptCompare(HSCRIPT hA, HSCRIPT hB);

/* ---- Script properties ------------------------------------------------- */

/* The ID; 0 until the script joins a grammar or is read with an id. */
RC ScriptQueryUniqueID(HSCRIPT hScript, UNIQUE_ID *pID);
/* Stores the ID and marks the script changed. */
RC ScriptSetUniqueID(HSCRIPT hScript, UNIQUE_ID id);
RC ScriptQueryType(HSCRIPT hScript, SCRIPT_TYPE *pType);
/* Stores the type and marks the script changed. */
RC ScriptSetType(HSCRIPT hScript, SCRIPT_TYPE type);
RC ScriptQueryLanguage(HSCRIPT hScript, SCRIPT_LANGUAGE *pLanguage);
/* Stores the language and marks the script changed, also when it is the
 * language already stored. */
RC ScriptSetLanguage(HSCRIPT hScript, SCRIPT_LANGUAGE language);
/* Name, source text and description: the query hands out the stored String
 * (borrowed, NULL when none).  The setter does nothing for a text equal to
 * the stored one (StringCompare; two absent texts are equal); otherwise it
 * stores a copy of the text (NULL clears) and marks the script changed. */
RC ScriptQueryName(HSCRIPT hScript, HSTRING *phName);
RC ScriptSetName(HSCRIPT hScript, HSTRING hName);
RC ScriptQuerySource(HSCRIPT hScript, HSTRING *phSource);
RC ScriptSetSource(HSCRIPT hScript, HSTRING hSource);
RC ScriptQueryDescription(HSCRIPT hScript, HSTRING *phDescription);
RC ScriptSetDescription(HSCRIPT hScript, HSTRING hDescription);
/* Whether the script was changed since the flag was last cleared (pbChanged
 * may be NULL). */
RC ScriptQueryChanged(HSCRIPT hScript, BOOL *pbChanged);
/* Stores the flag; setting it calls the changed callback (when installed)
 * with its user data and the script, whose failure is traced and returned.
 * Clearing calls nothing. */
RC ScriptSetChanged(HSCRIPT hScript, BOOL bChanged);
/* Two opaque pointers kept for the scripting layer; the core does nothing
 * else with them.  Either out may be NULL. */
RC ScriptQueryWrapper(HSCRIPT hScript, void **ppWrapper, void **ppWrapperData);
RC ScriptSetWrapper(HSCRIPT hScript, void *pWrapper, void *pWrapperData);
/* Installs (or with NULL removes) the changed callback and its user data. */
RC ScriptSetChangedCallback(HSCRIPT hScript, FNSCRIPTCHANGED pfChanged, void *pUserData);

/* ---- Collections ------------------------------------------------------- */

/* A new empty collection: count 1, type 0.  1 when memory runs out. */
RC ScriptCollectionCreate(HSCRIPTCOLLECTION *phCollection);
/* Count + 1.  NULL collection gives 8. */
RC ScriptCollectionCreateReference(HSCRIPTCOLLECTION *phCollection, HSCRIPTCOLLECTION hCollection);
/* Count - 1; at zero releases every script (one reference each) and frees
 * the collection.  NULL gives 8. */
RC ScriptCollectionDestroy(HSCRIPTCOLLECTION hCollection);
RC ScriptCollectionSetType(HSCRIPTCOLLECTION hCollection, SCRIPT_TYPE type);
RC ScriptCollectionQueryType(HSCRIPTCOLLECTION hCollection, SCRIPT_TYPE *pType);
RC ScriptCollectionSetWrapper(HSCRIPTCOLLECTION hCollection, void *pWrapper, void *pWrapperData);
/* Either out may be NULL. */
RC ScriptCollectionQueryWrapper(HSCRIPTCOLLECTION hCollection, void **ppWrapper, void **ppWrapperData);
/* Takes a reference to the script and appends it (the same script may be
 * listed twice).  NULL collection or script gives 8; 1 when memory runs
 * out. */
RC ScriptCollectionAddScript(HSCRIPTCOLLECTION hCollection, HSCRIPT hScript);
/* Removes the first entry that is this script: marks the script changed
 * first (so a grammar hears of the removal; a failure there is returned and
 * nothing removed), then drops the collection's reference.  A script that is
 * not in the collection gives 0 and calls nothing. */
RC ScriptCollectionDeleteScript(HSCRIPTCOLLECTION hCollection, HSCRIPT hScript);
RC ScriptCollectionQueryScriptCount(HSCRIPTCOLLECTION hCollection, int *pcScripts);
/* The script at the index, borrowed; an index outside 0 to count - 1 gives
 * 2. */
RC ScriptCollectionQueryScriptByIndex(HSCRIPTCOLLECTION hCollection, int index, HSCRIPT *phScript);

/* ---- Names ------------------------------------------------------------- */

/* "Generic", "Grammar", "File", "ProcessResults", "Element", "DataType" for
 * 1 to 6; NULL for any other value. */
const char *GetScriptTypeName(SCRIPT_TYPE type);
/* "Lua", "Ruby", "Python" for 1 to 3; "unknown" for any other value. */
const char *GetScriptEngineTypeName(SCRIPT_LANGUAGE language);

VX_EXTERN_C_END

#endif
