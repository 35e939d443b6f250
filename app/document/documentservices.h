// What a binary document needs from parts of the program that are built
// above it: the process's grammar manager, the list of open grammar
// documents, the grammar suggester and the mapping run.  The document gets
// them as one value from whoever shows it (window/documentcontroller.h);
// each part has a plain default.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <functional>

#include "basetypes.h"

namespace vx::document {

class ReferenceDocument;

// The opened grammar documents, in the grammar menu's order.
class OpenedGrammars : public QObject {
    Q_OBJECT
public:
    virtual int count() const { return 0; }
    // The grammar of document `index` (borrowed), nullptr when it has none.
    virtual HGRAMMAR grammarAt(int index) const
    {
        Q_UNUSED(index);
        return nullptr;
    }
    // The file the grammar was read from, empty when it came from no file
    // (or is not in the list).
    virtual QString pathOf(HGRAMMAR hGrammar) const
    {
        Q_UNUSED(hGrammar);
        return {};
    }
    // Reads a grammar file into the list (a file already there is found
    // again); nullptr when it does not read, with the reason in `problem`.
    virtual HGRAMMAR openGrammarFile(const QString &path, QString *problem = nullptr)
    {
        Q_UNUSED(path);
        if (problem != nullptr)
            *problem = QCoreApplication::translate("VantorixIt", "No list of opened grammars");
        return nullptr;
    }
    // Reads a grammar file into the list without holding the caller's
    // thread: `opened` gets the grammar (borrowed), or nullptr and the
    // reason, later on the list's thread, and never once `context` went.
    // A file already in the list is found at once.  By default through
    // openGrammarFile(), before the call returns.
    using Opened = std::function<void(HGRAMMAR hGrammar, const QString &problem)>;
    virtual void openGrammarFileLater(const QString &path, QObject *context, Opened opened)
    {
        Q_UNUSED(context);
        QString problem;
        HGRAMMAR hGrammar = openGrammarFile(path, &problem);
        opened(hGrammar, problem);
    }
    // Shows the window of the grammar's document, raised, or a new document
    // over the grammar with its window when it has none (a grammar opened
    // from a menu or applied by a suggestion); a hidden window comes back.
    // Through the list's grammar windows (setGrammarWindows), nothing
    // without them.  Without `activate` the window shows behind the active
    // one and the keyboard stays where it was (a grammar applied to a file
    // from the file's window).
    virtual void showWindowOf(HGRAMMAR hGrammar, bool activate = true);
    // Takes the window of the grammar's document off the screen (the
    // grammar stays open; showWindowOf brings it back); nothing when it has
    // none.  Through the list's grammar windows.
    virtual void hideWindowOf(HGRAMMAR hGrammar);
    // Whether grammar documents can be made (the grammar menu offers
    // "Create grammar..." only then): by default, when the list was given
    // a maker (setGrammarDocumentMaker).
    virtual bool canCreateGrammarDocuments() const;
    // Makes a new grammar document for the file; nullptr when none was made.
    virtual HGRAMMAR createGrammarDocument(const QString &fileExtension, const QString &fileType);
    // The grammars of grammar documents: the list takes its own reference
    // of a grammar added (and announces it when its header names a type or
    // an extension), and lets go of it when it is removed (binary documents
    // hear of it first); a replaced grammar leaves, its successor takes its
    // place.  The defaults list nothing.
    virtual void addGrammar(HGRAMMAR hGrammar, const QString &path)
    {
        Q_UNUSED(hGrammar);
        Q_UNUSED(path);
    }
    virtual void replaceGrammar(HGRAMMAR hOld, HGRAMMAR hNew, const QString &path)
    {
        Q_UNUSED(hOld);
        Q_UNUSED(hNew);
        Q_UNUSED(path);
    }
    virtual void removeGrammar(HGRAMMAR hGrammar) { Q_UNUSED(hGrammar); }
    virtual void setPathOf(HGRAMMAR hGrammar, const QString &path)
    {
        Q_UNUSED(hGrammar);
        Q_UNUSED(path);
    }
    // A number that the grammar gets when it joins the list and anew at
    // every change that needs a new mapping, never the same for two
    // grammars; 0 for a grammar not in the list.  A mapping run's copy
    // still stands for the grammar while the number is the one it took.
    virtual quint64 editStampOf(HGRAMMAR hGrammar) const
    {
        Q_UNUSED(hGrammar);
        return 0;
    }

    // Makes a grammar document named after a file's extension and type and
    // shows it; its grammar, or nullptr.  Given by the windows' layer.
    using GrammarDocumentMaker = std::function<HGRAMMAR(const QString &fileExtension, const QString &fileType)>;
    void setGrammarDocumentMaker(GrammarDocumentMaker maker) { m_makeGrammarDocument = std::move(maker); }
    // Shows and hides the windows of opened grammars' documents (the path is
    // the grammar's file, empty when it has none).  Given by the program's
    // document controller.
    struct GrammarWindows {
        std::function<void(HGRAMMAR hGrammar, const QString &path, bool activate)> show;
        std::function<void(HGRAMMAR hGrammar)> hide;
    };
    void setGrammarWindows(GrammarWindows windows) { m_grammarWindows = std::move(windows); }
Q_SIGNALS:
    // The list changed ("openedGrammars").
    void changed();

private:
    GrammarDocumentMaker m_makeGrammarDocument;
    GrammarWindows m_grammarWindows;
};

// When a run shows its progress sheet with Stop.  Every run that is still
// mapping a moment after it began shows it then; a run the user started in
// the document's window, while that window is the active one, shows it at
// once.  A run the user asked for elsewhere (such as in a question about the
// file, whose grammar was read on a queue and starts it later) waits the
// moment in any case, so a short run leaves the focus where it is.  A run
// started for a window the user goes on to (the grammar window that "Create
// grammar..." brings to the front) waits the moment as well, and its sheet
// then leaves the keyboard in the window the user is in: the document's
// window is no longer the one in front, whatever the window manager has
// told the program by the time the run starts, and a sheet that took the
// keyboard there would bring that window back over the new one.
enum class ProgressSheet { IfWindowIsActive, AfterDelay, AfterDelayWithoutKeyboard };

// Starts one mapping run of a document (the run replaces any running one).
class MappingRunner {
public:
    virtual ~MappingRunner() = default;
    virtual void run(ReferenceDocument &document, HGRAMMAR hGrammar, ProgressSheet sheet) = 0;
};

// The services one binary document works with, handed to it by whoever
// shows it (its controller): a plain value, each part empty by default.
struct DocumentServices {
    // The core grammar manager that owns every grammar of the process.
    HGRAMMARMANAGER grammarManager = nullptr;
    // The list of opened grammars (not owned); none: the empty list.
    OpenedGrammars *openedGrammars = nullptr;
    // Starts the document's mapping runs; none: runs are skipped.
    MappingRunner *mappingRunner = nullptr;

    // Whether the grammar's document has its window on the screen: the
    // grammar is being edited.  False without it.
    using GrammarWindowShown = std::function<bool(HGRAMMAR hGrammar)>;
    GrammarWindowShown grammarWindowShown;

    // Asked when the window is up, and when a grammar for the document's
    // type or extension is installed or opened.
    using Suggest = std::function<void(ReferenceDocument &document, const QString &fileExtension)>;
    Suggest suggestGrammar;
    Suggest suggestInstalledGrammar;
    Suggest suggestOpenedGrammar;

    // The list of opened grammars, or an empty one without it.
    OpenedGrammars &grammars() const;
    bool isGrammarWindowShown(HGRAMMAR hGrammar) const
    {
        return hGrammar != nullptr && grammarWindowShown && grammarWindowShown(hGrammar);
    }
};

} // namespace vx::document
