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
#include "messages/messagelist.h"
#include "platform/settings.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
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

// One test function inside the program: fresh folders, prompts that record
// their questions, and every document and grammar closed when it starts
// and again when it ends.
class ProgramScope {
public:
    ProgramScope() { closeEverything(); }
    ~ProgramScope()
    {
        closeEverything();
        openedGrammars().closeAll();
        drainDeferredDeletes();
    }
    QString root() const { return m_folders.root(); }

private:
    FreshFolders m_folders;
    PromptsScope m_prompts;
};

// Whether a message of the list holds `text`.
inline bool hasMessage(MessageList *messages, const QString &text)
{
    for (qsizetype i = 0, n = messages != nullptr ? messages->countOfMessages() : 0; i < n; ++i) {
        if (messages->messageAt(i).message.contains(text))
            return true;
    }
    return false;
}

// A grammar file opened in its own window, and a binary file in its
// document window (1000 by 600, exposed).
struct GrammarAndDocument {
    window::GrammarWindow *grammarWindow = nullptr;
    document::ReferenceDocument *doc = nullptr;
    window::DocumentWindow *window = nullptr;
};

// Opens the two as a user does, the grammar first; all null, with a
// warning that says which step failed, where one does not open.
inline GrammarAndDocument openGrammarAndDocument(const QString &grammarPath, const QString &file)
{
    window::DocumentList::shared().open({QUrl::fromLocalFile(grammarPath)});
    if (!QTest::qWaitFor([] { return openedGrammars().count() == 1 && !window::GrammarWindow::windows().isEmpty(); },
                         10000)) {
        qWarning("the grammar did not open in a window of its own");
        return {};
    }
    window::GrammarWindow *grammarWindow = window::GrammarWindow::windows().first();
    if (!QTest::qWaitFor([grammarWindow] { return grammarWindow->isVisible(); }, 5000)) {
        qWarning("the grammar window is not shown");
        return {};
    }
    const QList<document::ReferenceDocument *> docs = window::DocumentList::shared().open({QUrl::fromLocalFile(file)});
    if (docs.size() != 1) {
        qWarning("the file opened as %d documents", int(docs.size()));
        return {};
    }
    window::DocumentWindow *w = window::DocumentList::shared().controllers().first()->window();
    w->resize(1000, 600);
    w->show();
    if (!QTest::qWaitForWindowExposed(w)) {
        qWarning("the document window is not exposed");
        return {};
    }
    return {grammarWindow, docs.first(), w};
}

} // namespace vx::test
