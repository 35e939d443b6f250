// The open documents of the process: File > Open and the paths the command
// line hands over open here (grammar files as grammar documents); a file
// that is already open comes to the front instead of opening twice.  Every
// document added or removed, binary or grammar, is announced.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include "document/documentservices.h"

class QWidget;

namespace vx::document {
class ReferenceDocument;
}

namespace vx::window {

class DocumentController;

class DocumentList : public QObject {
    Q_OBJECT

public:
    static DocumentList &shared();

    // The services the program's documents work with: every binary
    // document opened here gets them through its controller, and grammar
    // documents read and list their grammars with them.  The application
    // gives them at start and takes them back before its parts go.
    const document::DocumentServices &services() const { return m_services; }
    void setServices(const document::DocumentServices &services) { m_services = services; }

    // Opens (or raises) the document of each URL; failures are reported to
    // the user one by one.  Returns the documents now showing the URLs.
    QList<document::ReferenceDocument *> open(const QList<QUrl> &urls, QWidget *parentForAlerts = nullptr);
    // The documents in opening order, and their controllers.
    QList<document::ReferenceDocument *> documents() const;
    QList<DocumentController *> controllers() const { return m_controllers; }
    // The file URLs of the open documents, in opening order.
    QList<QUrl> urls() const;
    // Gives the list of opened grammars the maker of grammar documents
    // ("Create grammar..." of a binary document's grammar pop-up).
    static void installActions(document::OpenedGrammars &opened);
    // A new untitled binary document with its window, shown.  Nullptr when
    // it cannot be made: the system log says so and the user is told
    // (over `parentForAlerts`' window when given).
    document::ReferenceDocument *openUntitled(QWidget *parentForAlerts = nullptr);
    // Grammar windows tell of their document here when it shows and when
    // it goes.
    void grammarDocumentShown(QObject *document);
    void grammarDocumentGone(QObject *document);
    // The open documents of both kinds.
    int documentCount() const { return int(m_controllers.size() + m_grammarDocuments.size()); }

Q_SIGNALS:
    void documentsChanged();
    // A document of either kind was added (its file URL empty when it has
    // none yet) or removed.
    void documentAdded(QObject *document, const QUrl &url);
    void documentRemoved(QObject *document);

private:
    void adopt(DocumentController *controller);

    document::DocumentServices m_services;
    QList<DocumentController *> m_controllers;
    QList<QObject *> m_grammarDocuments;
};

} // namespace vx::window
