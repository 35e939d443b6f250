#pragma once
// The program's document controller: File > New makes a grammar (the
// default kind) and File > New Binary File an untitled binary document;
// File > Open asks with the open dialog, whose "Show hidden files" switch is
// kept in the settings and which starts in the folder of the last document
// opened in this run (else the home folder).  It counts the open grammar documents
// ("openedGrammars"), notes every document added ("OpenedDocumentPreviously",
// the recent documents), tells of every document removed
// ("GrammarClosedNotification") and, when the last one went while the
// program is not quitting, shows the start panel again.  It shows and hides
// the windows of grammars opened from the catalogue's menus and
// suggestions (the catalogue's list of opened grammars shows them through
// it).
#include <QObject>
#include <QUrl>

#include <functional>

#include "basetypes.h"

class QWidget;

namespace vx {

class VantorixItApplicationDelegate;

class VantorixItDocumentController : public QObject {
    Q_OBJECT
public:
    static VantorixItDocumentController &shared();

    // Takes over File > New, New Binary File and Open; `delegate` shows the
    // start panel, `terminating` says whether the program quits.
    void install(VantorixItApplicationDelegate *delegate, std::function<bool()> terminating);

    quint64 openedGrammars() const { return m_openedGrammars; }

    // File > New: a new untitled grammar, shown.
    void newGrammar();
    // An untitled binary document, shown; false when it could not be made
    // (the user was told, over `parent`'s window when given).
    bool newReferenceFile(QWidget *parent = nullptr);
    // File > Open: the open dialog, then each chosen file in order (the
    // dialog does not wait: the files open once it is answered).
    void openDocument(QWidget *parent = nullptr);
    // The folder the open dialog starts in.
    QString openFolder() const;
    // Back to a run that opened no document yet (the home folder).
    void resetOpenFolder() { m_lastFolder.clear(); }
    // The window of an opened grammar (read from `path`): shown and raised,
    // made with a document over the grammar when it has none, shown again
    // when it was hidden; the start panel closes.  Without `activate` it
    // shows behind the active window.
    void showWindowOf(HGRAMMAR hGrammar, const QString &path, bool activate = true);
    // Takes the grammar's window off the screen ("HideCompleteGrammars");
    // the grammar and its document stay open.  Nothing when it has none.
    void hideWindowOf(HGRAMMAR hGrammar);

    static constexpr char kShowHiddenFiles[] = "OpenPanelShowHiddenFiles";

Q_SIGNALS:
    void openedGrammarsChanged(quint64 count);

private:
    VantorixItDocumentController() = default;
    void documentAdded(QObject *document, const QUrl &url);
    void documentRemoved(QObject *document);

    VantorixItApplicationDelegate *m_delegate = nullptr;
    std::function<bool()> m_terminating;
    quint64 m_openedGrammars = 0;
    bool m_installed = false;
    QString m_lastFolder; // of the last document opened
};

} // namespace vx
