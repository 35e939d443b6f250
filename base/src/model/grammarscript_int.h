// Internal helpers of scripts and collections for the grammar that owns them.
#pragma once

#include "grammarscript.h"

// Whether the script's changed hook is exactly this callback and user data.
BOOL ScriptHasChangedCallback(HSCRIPT hScript, FNSCRIPTCHANGED pfChanged, void *pUserData);
// Removes the hook (pfChanged, pUserData) from every script of the
// collection that still carries it; other hooks are left alone.
RC ScriptCollectionClearChangedCallbacks(HSCRIPTCOLLECTION hCollection, FNSCRIPTCHANGED pfChanged, void *pUserData);
