/*
 * Turns a fixture's relative name into a string handle, has the manager read the grammar from that
 * path, and passes the resulting handle on.
 */
#include "grammarfixture.h"

#include "guitest.h"
#include "text/stringbridge.h"
#include "grammarmanager.h"
#include "ownership.h"
#include "rc.h"

namespace vx::test {

HGRAMMAR readFixtureGrammar(HGRAMMARMANAGER hManager, const char *relative)
{
    const Ref<HSTRING> hPath = StringBridge::stringHandle(fixturePath(relative));
    HGRAMMAR h = nullptr;
    if (GrammarManagerReadGrammarFile(hManager, nullptr, hPath.get(), nullptr, &h) != RC_SUCCESS)
        return nullptr;
    return h;
}

} // namespace vx::test
