// Grammars and the runs that map with them.  A mapping run reads its grammar
// in place on the document's worker, so no thread may change the grammar
// while a run maps with it (grammar.h).  Every change the grammar editor makes
// first asks the installed gate, which stops the runs that map with the
// grammar and returns once they have ended; the change then reaches the
// grammar's listeners, and a document that maps automatically starts again
// with the changed grammar.  The mapping layer installs the gate; without one
// (no document maps) an edit goes ahead at once.
#pragma once

#include "basetypes.h"
#include "grammartypes.h"

namespace vx::grammar {

class GrammarEditGate {
public:
    virtual ~GrammarEditGate() = default;
    // Called on the window's thread before the grammar changes; returns once
    // no run reads the grammar any more.
    virtual void grammarWillBeEdited(HGRAMMAR hGrammar) = 0;

    // Installs the process's gate (nullptr: none) and returns the previous.
    static GrammarEditGate *install(GrammarEditGate *gate);
    // Asks the installed gate about the grammar (a null grammar: nothing).
    static void beforeEdit(HGRAMMAR hGrammar);
    // The same for the grammar a structure or an element belongs to.
    static void beforeEditOf(HSTRUCTURE hStructure);
    static void beforeEditOf(HSTRUCTUREELEMENT hElement);
};

} // namespace vx::grammar
