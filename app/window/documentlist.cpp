#include "window/documentlist.h"

#include <QApplication>
#include <QFileInfo>

#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "actions/programactions.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "window/grammarwindow.h"

namespace vx::window {

using document::ReferenceDocument;

DocumentList &DocumentList::shared()
{
    static DocumentList list;
    return list;
}

QList<ReferenceDocument *> DocumentList::open(const QList<QUrl> &urls, QWidget *parentForAlerts)
{
    QList<ReferenceDocument *> shown;
    // Grammar files are read into the grammar pop-ups, and before the
    // binary files, so that those can be mapped with them at once; each
    // shows in a grammar window.
    QList<QUrl> files;
    bool grammarShown = false;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && catalogue::isGrammarFile(url.toLocalFile())) {
            const QString path = url.toLocalFile();
            if (HGRAMMAR hGrammar = catalogue::openGrammarReportingFailure(path, parentForAlerts)) {
                GrammarWindow::showFor(hGrammar, path);
                grammarShown = true;
            }
        } else {
            files << url;
        }
    }
    for (const QUrl &url : std::as_const(files)) {
        DocumentController *existing = nullptr;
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
        DocumentController *controller = DocumentController::openDocument(url, parentForAlerts);
        if (controller == nullptr)
            continue;
        m_controllers << controller;
        connect(controller->document(), &ReferenceDocument::closed, this, [this, controller] {
            m_controllers.removeAll(controller);
            controller->deleteLater();
            Q_EMIT documentsChanged();
        });
        shown << controller->document();
        Q_EMIT documentsChanged();
    }
    // A document or grammar window in front closes the start panels; a file
    // that did not open leaves them, as they may be the only window.
    if (!shown.isEmpty() || grammarShown)
        NotificationHub::shared().post(QString::fromLatin1(notice::CloseStartupPanel), this);
    return shown;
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

void DocumentList::installActions()
{
    ProgramActions::handle(ProgramActions::shared().openDocument(), this, [this] {
        QWidget *window = QApplication::activeWindow();
        FileDialogOptions options;
        options.title = QObject::tr("Open");
        options.multiple = true;
        options.nameFilters = {QObject::tr("All files (*)"), QObject::tr("Grammars (*.grammar)")};
        const QList<QUrl> urls = Prompts::current().openFiles(window, options);
        if (!urls.isEmpty())
            open(urls, window);
    });
}

} // namespace vx::window
