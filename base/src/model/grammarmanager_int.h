// The registry's seam to the grammar file reader, and what the structure
// code needs of the registry.
#pragma once

#include "grammarmanager.h"
#include "mem.h"

// Reads a grammar file into a grammar: version buffer (20 bytes) or NULL,
// path, schema path (UTF-8) or NULL, Log or NULL, header only.
typedef RC (*FNGRAMMARREADFROMFILE)(HGRAMMAR hGrammar, char *pszVersion, HSTRING hPath, const char *pszSchema,
                                    HLOG hLog, BOOL bHeaderOnly);

// Installs the grammar file reader (NULL restores the built-in one, which
// traces and gives 5).  The reader's unit installs it at start-up.
void GrammarManagerSetFileReader(FNGRAMMARREADFROMFILE pfRead);

// Appends every registered grammar, in registration order, to a caller's
// array of HGRAMMAR entries (borrowed).
RC GrammarManagerQueryRegisteredGrammars(HGRAMMARMANAGER hManager, GROWARRAY *pArray);
