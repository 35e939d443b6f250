#pragma once
// Offers a grammar for a newly opened binary file, by its type identifier
// and its extension: an opened grammar of its kind first, then an installed
// one, then (with "ShowRemoteGrammars") one offered for download.  With
// "AskBeforeApplyingGrammar" the user is asked (one question at a time in
// the whole program, window-modal over the document's window and without
// waiting), else the grammar is applied at once; a download is always
// asked, naming where it comes from.  Nothing found: the document hides
// its results.  A file opened before the grammar folder has been read (one
// named on the command line opens before the scan has ended) is offered its
// installed grammar once the scan ends, unless it has a grammar by then.
#include <QObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

#include <basetypes.h>

#include "document/documentservices.h"

namespace vx::document {
class ReferenceDocument;
}

namespace vx::catalogue {

class GrammarSuggester : public QObject {
    Q_OBJECT
public:
    static GrammarSuggester &shared();
    static void destroyShared();
    ~GrammarSuggester() override;

    void suggestGrammarForDocument(document::ReferenceDocument &doc);
    // Each answers true when it found a grammar (asked or applied it).
    bool suggestOpenedGrammarForDocument(document::ReferenceDocument &doc, const QString &fileExtension);
    bool suggestInstalledGrammarForDocument(document::ReferenceDocument &doc, const QString &fileExtension);
    bool suggestRemoteGrammarForDocument(document::ReferenceDocument &doc, const QString &fileExtension);
    // Reads the installed grammar among the opened ones, shows its window
    // and maps with it; with "HideCompleteGrammars" a complete grammar's
    // window stays off the screen (and one already shown goes off it).
    void openAndApplyGrammar(const QString &path, document::ReferenceDocument &doc);
    // Installs the downloadable grammar; once installed it is applied to
    // the document without asking again.
    void installAndApplyGrammar(const QUrl &url, document::ReferenceDocument &doc);
    // A suggestion question is open (until it is answered or its document
    // goes).
    bool suggesting() const { return !m_question.isNull(); }

private:
    // Maps the document with the grammar just opened for it and shows the
    // grammar's window (see openAndApplyGrammar).
    void applyOpenedGrammar(HGRAMMAR hGrammar, document::ReferenceDocument &doc, document::ProgressSheet sheet);
    // Asks the suggestion question over the document's window; `apply` runs
    // when the first button is chosen, never once the document has gone.
    void askToApply(document::ReferenceDocument &doc, const QString &title, const QString &text,
                    const QStringList &buttons, std::function<void()> apply);

    // Whether the document waits for the grammar just installed at
    // `installedPath` (it is then no longer waited for).
    bool takeAwaitedInstall(document::ReferenceDocument &doc, const QString &installedPath);

    // Remembers a document that found nothing while the installed list was
    // still unread; the end of the scan offers it the installed grammar.
    void awaitInstalledList(document::ReferenceDocument &doc);
    void suggestToDocumentsAwaitingInstalledList();

    QPointer<QObject> m_question; // the open question's context, a child of its document
    // Documents whose user agreed to a download, by the grammar's address.
    QList<QPair<QUrl, QPointer<document::ReferenceDocument>>> m_awaitingInstall;
    // The documents grammars are being opened for: an opening's own notice
    // does not ask them again.
    QList<QPointer<document::ReferenceDocument>> m_applyingTo;
    // The documents that found nothing before the grammar folder was read.
    QList<QPointer<document::ReferenceDocument>> m_awaitingInstalledList;
    QMetaObject::Connection m_installedListWatch;
};

} // namespace vx::catalogue
