#pragma once
// Changes to the services the program hands every document it opens.
#include "document/documentservices.h"
#include "window/documentlist.h"

namespace vx::test {

// Documents opened from now on are offered no grammar: nothing asks, and a
// document without a grammar shows no results.
inline void dropGrammarSuggestions()
{
    document::DocumentServices services = window::DocumentList::shared().services();
    services.suggestGrammar = nullptr;
    services.suggestInstalledGrammar = nullptr;
    services.suggestOpenedGrammar = nullptr;
    window::DocumentList::shared().setServices(services);
}

} // namespace vx::test
