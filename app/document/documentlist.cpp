/*
 * Turns a batch of URLs into open documents and keeps the list of them. open() takes the grammar
 * files out first, then finds or creates a document for each URL left. A document's closed signal
 * takes it off the list again, and documentsChanged follows once the list is up to date.
 */
#include "documentlist.h"

#include "catalogue/openedgrammarlist.h"

#include <QFileInfo>
#include <QMainWindow>

#include "lifecycle/applicationactions.h"
#include "platform/prompts.h"
#include "referencedocument.h"

namespace vx::document {

DocumentList &DocumentList::shared()
{
    static DocumentList list;
    return list;
}

QList<ReferenceDocument *> DocumentList::open(const QList<QUrl> &urls, QWidget *parentForAlerts)
{
    QList<ReferenceDocument *> shown;
    // Grammar files are read into the grammar pop-ups, and before the
    // binary files, so that those can be mapped with them at once.
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && catalogue::isGrammarFile(url.toLocalFile()))
            catalogue::openGrammarReportingFailure(url.toLocalFile(), parentForAlerts);
        else
            files << url;
    }
    for (const QUrl &url : std::as_const(files)) {
        ReferenceDocument *existing = nullptr;
        // Canonical paths make a link and its target count as one file. The path is empty for a
        // file that does not exist; an empty one matches nothing, so such a URL goes on to
        // openDocument().
        const QString wanted = QFileInfo(url.toLocalFile()).canonicalFilePath();
        for (ReferenceDocument *doc : std::as_const(m_documents)) {
            if (url.isLocalFile() && !wanted.isEmpty() &&
                QFileInfo(doc->fileUrl().toLocalFile()).canonicalFilePath() == wanted)
                existing = doc;
        }
        if (existing != nullptr) {
            if (existing->window()) {
                existing->window()->show();
                existing->window()->raise();
                existing->window()->activateWindow();
            }
            // A URL given twice in one call finds the document its first mention opened, so the
            // result can hold it twice.
            shown << existing;
            continue;
        }
        ReferenceDocument *doc = ReferenceDocument::openDocument(url, parentForAlerts);
        if (doc == nullptr)
            continue;
        m_documents << doc;
        connect(doc, &ReferenceDocument::closed, this, [this, doc] {
            // Off the list before the signal, so listeners no longer find it. The document is
            // still emitting closed here, hence deleteLater().
            m_documents.removeAll(doc);
            doc->deleteLater();
            Q_EMIT documentsChanged();
        });
        shown << doc;
        Q_EMIT documentsChanged();
    }
    return shown;
}

QList<QUrl> DocumentList::urls() const
{
    QList<QUrl> out;
    for (ReferenceDocument *doc : m_documents)
        out << doc->fileUrl();
    return out;
}

void DocumentList::installActions()
{
    ApplicationActions::shared().setHandler(QStringLiteral("openDocument"), [this](QWidget *window) {
        FileDialogOptions options;
        options.title = QObject::tr("Open");
        options.multiple = true;
        options.nameFilters = {QObject::tr("All files (*)"), QObject::tr("Grammars (*.grammar)")};
        const QList<QUrl> urls = Prompts::current().openFiles(window, options);
        if (!urls.isEmpty())
            open(urls, window);
    });
}

} // namespace vx::document
