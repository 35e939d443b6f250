#pragma once
// What the tests of grammar windows share: the header texts of a grammar,
// and the end of a test that closes every grammar window without asking
// and takes every grammar out of the opened grammars.
#include "guitest.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "text/stringbridge.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <grammar.h>
#include <structure.h>

namespace vx::test {

inline catalogue::OpenedGrammarList &openedGrammars()
{
    return catalogue::GrammarManager::shared().openedGrammars();
}

// A header field of the grammar; a null text when it is unset.
inline QString headerText(HGRAMMAR h, RC (*query)(HGRAMMAR, HSTRING *))
{
    HSTRING s = nullptr;
    if (h == nullptr || query(h, &s) != RC_SUCCESS || s == nullptr)
        return QString();
    return StringBridge::stringFromHandle(s);
}

// Sets a header field; a null text clears it.
inline RC setHeaderText(HGRAMMAR h, RC (*setter)(HGRAMMAR, HSTRING), const QString &value)
{
    Ref<HSTRING> s;
    if (!value.isNull())
        s = StringBridge::stringHandle(value);
    return setter(h, s.get());
}

// The name of the grammar's start structure; a null text without one.
inline QString startStructureName(HGRAMMAR h)
{
    HSTRUCTURE start = nullptr;
    HSTRING s = nullptr;
    if (GrammarQueryStartNode(h, &start) != RC_SUCCESS || start == nullptr ||
        StructureQueryName(start, &s) != RC_SUCCESS)
        return QString();
    return StringBridge::stringFromHandle(s);
}

inline void closeGrammarWindows()
{
    for (window::GrammarWindow *w : window::GrammarWindow::windows()) {
        w->document()->withdrawCloseQuestion();
        delete w;
    }
    openedGrammars().closeAll();
    drainDeferredDeletes();
}

} // namespace vx::test
