/* GrammarManager: the registry of the grammars in memory.  It issues the
 * unique IDs of all structures, elements and scripts of its grammars (from
 * 1, atomic, never reused), keeps every grammar registered (one external
 * reference each) and the ones read from files also under their file name,
 * and answers lookups by file name (reading the file on first use), by type
 * identifier and by file extension (grammars in memory first, in
 * registration order, then the application's FNQUERYGRAMMAR callback).
 *
 * The manager and a registered grammar hold each other; unregistering the
 * grammar breaks that cycle.  Every operation holds the manager's recursive
 * lock, so mapping runs may look grammars up while the main thread edits the
 * registry.
 *
 * Unless said otherwise every function returns an RC, a NULL manager gives 8
 * (RC_INVALID_PARAMETER, traced) and handed-out grammars are borrowed. */
#ifndef VX_GRAMMARMANAGER_H
#define VX_GRAMMARMANAGER_H

#include "basetypes.h"
#include "grammartypes.h"

VX_EXTERN_C_BEGIN

/* A new empty manager with count 1 and ID counter 0.  1 when memory runs
 * out. */
RC GrammarManagerCreate(HGRAMMARMANAGER *phManager);
RC GrammarManagerCreateReference(HGRAMMARMANAGER *phManager, HGRAMMARMANAGER hManager);
/* Count - 1; at zero releases the schema path, the name index, the Log and
 * every registered grammar (a failing release is traced and the rest goes
 * on). */
RC GrammarManagerDestroy(HGRAMMARMANAGER hManager);

RC GrammarManagerSetQueryCallback(HGRAMMARMANAGER hManager, FNQUERYGRAMMAR pfQuery, void *pUserData);
/* Keeps a copy of the schema path (NULL clears). */
RC GrammarManagerSetGrammarSchema(HGRAMMARMANAGER hManager, HSTRING hSchemaPath);
/* Keeps a reference to the Log (NULL clears). */
RC GrammarManagerSetLog(HGRAMMARMANAGER hManager, HLOG hLog);
/* Increments the counter and hands out the new value: 1, 2, ... */
RC GrammarManagerQueryUniqueID(HGRAMMARMANAGER hManager, UNIQUE_ID *pID);

/* Registers the grammar (one external reference) at the end of the
 * registry, and under a copy of the file name when one is given; an earlier
 * registration of the grammar or the name is dropped first. */
RC GrammarManagerRegisterGrammar(HGRAMMARMANAGER hManager, HSTRING hFileName, HGRAMMAR hGrammar);
/* With a name: drops that name entry.  With a grammar: drops its name entry
 * and its registration (the manager's reference).  Nothing matching: 0. */
RC GrammarManagerUnregisterGrammar(HGRAMMARMANAGER hManager, HSTRING hFileName, HGRAMMAR hGrammar);
/* The number of grammars registered under a file name. */
RC GrammarManagerQueryGrammarCount(HGRAMMARMANAGER hManager, int *pcGrammars);
/* The grammar at that position of the name index (sorted by file name, in
 * the order of StringCompare's reversed sign); outside 0 to count - 1: 2. */
RC GrammarManagerQueryGrammarByIndex(HGRAMMARMANAGER hManager, int index, HGRAMMAR *phGrammar);

/* A copy (the caller releases it) of the file name the grammar is
 * registered under, or NULL when it has none. */
RC GrammarManagerQueryFileNameOfGrammar(HGRAMMARMANAGER hManager, HGRAMMAR hGrammar, HSTRING *phFileName);

/* Creates a grammar in this manager, reads the file into it (the version
 * text goes to pszVersion, a buffer of at least 20 bytes, when given) and
 * registers it under the path.  The grammar handed out carries the creation
 * reference, which the caller releases after unregistering it.  When the
 * read fails the half-read grammar is unregistered and released and the
 * code returned.  The manager's lock is not held while the file is read:
 * other threads register and look up grammars meanwhile, and no lookup
 * finds the grammar before it has read. */
RC GrammarManagerReadGrammarFile(HGRAMMARMANAGER hManager, char *pszVersion, HSTRING hPath, HLOG hLog,
                                 HGRAMMAR *phGrammar);
/* The grammar registered under the name, else read from that file (and
 * kept registered, so it is read once). */
RC GrammarManagerQueryGrammarByFileName(HGRAMMARMANAGER hManager, HSTRING hFileName, HGRAMMAR *phGrammar);
/* The first registered grammar with an equal type identifier / file
 * extension, else the file the query callback names, else none with 0. */
RC GrammarManagerQueryGrammarByUTI(HGRAMMARMANAGER hManager, HSTRING hUTI, HGRAMMAR *phGrammar);
RC GrammarManagerQueryGrammarByFileExtension(HGRAMMARMANAGER hManager, HSTRING hExtension, HGRAMMAR *phGrammar);

/* For a caller that searches grammars of its own (a mapping run that must
 * not read the registered ones, grammar.h): */
/* Reads the file into a new grammar of this manager that is registered
 * nowhere, so no look-up ever finds it, validated against the manager's
 * schema as GrammarManagerReadGrammarFile does.  The manager's lock is not
 * held while the file is read.  The caller owns the one reference handed
 * out.  A name of another scheme than file reads nothing (as
 * GrammarManagerQueryGrammarByFileName) and gives 0 and NULL; a failed read
 * releases the half-read grammar and returns its code. */
RC GrammarManagerReadUnregisteredGrammarFile(HGRAMMARMANAGER hManager, char *pszVersion, HSTRING hPath, HLOG hLog,
                                             HGRAMMAR *phGrammar);
/* Asks only the query callback for the file of a type identifier (or, with
 * hUTI NULL, of an extension): *phFile gets a copy of its answer (the caller
 * releases it), NULL without callback or answer.  The callback's failure is
 * returned. */
RC GrammarManagerQueryGrammarFile(HGRAMMARMANAGER hManager, HSTRING hUTI, HSTRING hExtension, HSTRING *phFile);

VX_EXTERN_C_END

#endif
