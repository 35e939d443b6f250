#pragma once
// For tests that run inside the program's application object with its own
// document list: closing every document window between test functions
// (the program's one list of opened grammars comes with grammarwindows.h).
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "grammarwindows.h"
#include "guitest.h"
#include "lifecycle/vantorixitapplication.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "platform/settings.h"
#include "window/documentlist.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

namespace vx::test {

// Closes every binary and grammar document without questions, and the
// start panel; "ShowStartupPanel" is on again afterwards.
inline void closeEverything()
{
    // No start panel while the test's documents go.
    Settings::shared().setValue(QStringLiteral("ShowStartupPanel"), false);
    for (document::ReferenceDocument *doc : window::DocumentList::shared().documents()) {
        doc->withdrawCloseQuestion();
        doc->windowWillClose();
        Q_EMIT doc->closed();
    }
    for (window::GrammarWindow *w : window::GrammarWindow::windows()) {
        w->document()->withdrawCloseQuestion();
        delete w;
    }
    drainDeferredDeletes();
    VantorixItApplication::instance()->delegate()->closeStartupPanel();
    drainDeferredDeletes();
    Settings::shared().setValue(QStringLiteral("ShowStartupPanel"), true);
}

} // namespace vx::test
