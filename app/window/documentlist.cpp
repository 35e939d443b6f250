/*
 * Keeps track of the open documents: binary ones through the controllers it adopts, grammar ones
 * as plain object pointers reported to it. open() sends local grammar files to GrammarWindow,
 * brings a file that is already open to the front and makes a controller for any other;
 * openUntitled() makes one without a file. New controllers go through adopt(), which ties their
 * life to the document's closed signal and announces them. documents() and urls() cover the binary
 * documents, in the order of adoption.
 */
#include "window/documentlist.h"

#include <QApplication>
#include <QFileInfo>

#include "catalogue/openedgrammarlist.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "actions/programactions.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

namespace vx::window {

using document::ReferenceDocument;

DocumentList &DocumentList::shared()
{
    static DocumentList list;
    return list;
}

// The result holds binary documents; grammar files are not in it. A file named twice in urls is
// opened once but listed twice, since the second pass finds the controller adopted in the first.
QList<ReferenceDocument *> DocumentList::open(const QList<QUrl> &urls, QWidget *parentForAlerts)
{
    QList<ReferenceDocument *> shown;
    // Grammar files open as grammar documents, each read on its own queue
    // and shown once it has read; binary documents offer a grammar in their
    // pop-ups as soon as it is listed.
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && catalogue::isGrammarFile(url.toLocalFile()))
            GrammarWindow::open(url.toLocalFile(), parentForAlerts);
        else
            files << url;
    }
    for (const QUrl &url : std::as_const(files)) {
        DocumentController *existing = nullptr;
        // The canonical path resolves links and "..", so two spellings of one file match. It is
        // empty for a file that does not exist; without the check for that below, a missing file
        // would match an open document that has no file on disk.
        const QString wanted = QFileInfo(url.toLocalFile()).canonicalFilePath();
        for (DocumentController *controller : std::as_const(m_controllers)) {
            if (url.isLocalFile() && !wanted.isEmpty() &&
                QFileInfo(controller->document()->fileUrl().toLocalFile()).canonicalFilePath() == wanted)
                existing = controller;
        }
        if (existing != nullptr) {
            if (DocumentWindow *window = existing->window()) {
                window->show();
                window->raise();
                window->activateWindow();
            }
            shown << existing->document();
            continue;
        }
        DocumentController *controller = DocumentController::openDocument(url, m_services, parentForAlerts);
        // openDocument() has told the user already; the remaining files still get their turn.
        if (controller == nullptr)
            continue;
        adopt(controller);
        shown << controller->document();
    }
    // A document or grammar window in front closes the start panels; a file
    // that did not open leaves them, as they may be the only window.
    if (!shown.isEmpty())
        NotificationHub::shared().post(QString::fromLatin1(notice::CloseStartupPanel), this);
    return shown;
}

void DocumentList::adopt(DocumentController *controller)
{
    m_controllers << controller;
    ReferenceDocument *doc = controller->document();
    connect(doc, &ReferenceDocument::closed, this, [this, controller, doc] {
        // Taken out before the signals go out, so a slot that calls documents() no longer sees it.
        m_controllers.removeAll(controller);
        // The document sending this signal belongs to the controller. Deleting the controller at
        // once would destroy the sender in the middle of its signal and leave doc dangling for
        // documentRemoved().
        controller->deleteLater();
        Q_EMIT documentsChanged();
        Q_EMIT documentRemoved(doc);
    });
    Q_EMIT documentsChanged();
    Q_EMIT documentAdded(doc, doc->fileUrl());
}

ReferenceDocument *DocumentList::openUntitled(QWidget *parentForAlerts)
{
    auto document = std::make_unique<ReferenceDocument>(m_services);
    if (!document->isValid()) {
        // Its log or its empty bytes could not be made: no window for it.
        const QString problem = tr("There is not enough memory for a new document.");
        SystemLog::write(QStringLiteral("Error creating new document of type 'public.data': '%1'").arg(problem));
        Alert alert;
        alert.title = tr("The document could not be created.");
        alert.informativeText = problem;
        alert.objectName = QStringLiteral("NewDocumentError");
        Prompts::current().tell(parentForAlerts, alert);
        return nullptr;
    }
    auto *controller = new DocumentController(std::move(document));
    controller->window()->show();
    adopt(controller);
    NotificationHub::shared().post(QString::fromLatin1(notice::CloseStartupPanel), this);
    return controller->document();
}

void DocumentList::grammarDocumentShown(QObject *document)
{
    // A document already listed is not announced again when its window is shown once more.
    if (m_grammarDocuments.contains(document))
        return;
    m_grammarDocuments << document;
    const auto *doc = qobject_cast<const GrammarDocument *>(document);
    Q_EMIT documentAdded(document, doc != nullptr ? doc->fileUrl() : QUrl());
}

void DocumentList::grammarDocumentGone(QObject *document)
{
    // An unknown or already removed pointer sends nothing, so a documentRemoved() from here
    // answers an earlier documentAdded().
    if (m_grammarDocuments.removeAll(document) > 0)
        Q_EMIT documentRemoved(document);
}

QList<ReferenceDocument *> DocumentList::documents() const
{
    QList<ReferenceDocument *> out;
    for (DocumentController *controller : m_controllers)
        out << controller->document();
    return out;
}

QList<QUrl> DocumentList::urls() const
{
    QList<QUrl> out;
    for (DocumentController *controller : m_controllers)
        out << controller->document()->fileUrl();
    return out;
}

// The maker captures nothing, so it does not depend on this list staying alive. It posts the
// notice with the new window in place of the list and hands the window's grammar back to the
// caller.
void DocumentList::installActions(document::OpenedGrammars &opened)
{
    // "Create grammar..." of a binary document's pop-up.
    opened.setGrammarDocumentMaker([](const QString &fileExtension, const QString &fileType) {
        GrammarWindow *window = GrammarWindow::showNew(fileExtension, fileType);
        NotificationHub::shared().post(QString::fromLatin1(notice::CloseStartupPanel), window);
        return window->hGrammar();
    });
}

} // namespace vx::window
