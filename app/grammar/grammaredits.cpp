#include "grammaredits.h"

#include <atomic>

#include "rc.h"
#include "structure.h"
#include "structureelement.h"

namespace vx::grammar {

namespace {

std::atomic<GrammarEditGate *> g_gate{nullptr};

} // namespace

GrammarEditGate *GrammarEditGate::install(GrammarEditGate *gate)
{
    return g_gate.exchange(gate);
}

void GrammarEditGate::beforeEdit(HGRAMMAR hGrammar)
{
    GrammarEditGate *gate = g_gate.load();
    if (gate != nullptr && hGrammar != nullptr)
        gate->grammarWillBeEdited(hGrammar);
}

// A structure or element outside any grammar (a copy not yet inserted, an
// element of a closed document) is read by no run: the query's failure only
// means there is nothing to stop.
void GrammarEditGate::beforeEditOf(HSTRUCTURE hStructure)
{
    HGRAMMAR hGrammar = nullptr;
    if (hStructure != nullptr && StructureQueryGrammar(hStructure, &hGrammar) == RC_SUCCESS)
        beforeEdit(hGrammar);
}

void GrammarEditGate::beforeEditOf(HSTRUCTUREELEMENT hElement)
{
    HGRAMMAR hGrammar = nullptr;
    if (hElement != nullptr && StructureElementQueryGrammar(hElement, &hGrammar) == RC_SUCCESS)
        beforeEdit(hGrammar);
}

} // namespace vx::grammar
