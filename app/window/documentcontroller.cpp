#include "window/documentcontroller.h"

#include <QAction>
#include <QEvent>

#include "actions/windowactions.h"
#include "document/referencedocument.h"
#include "hexview/hexview.h"
#include "mapping/mappingsession.h"
#include "platform/nestedloops.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"

namespace vx::window {

namespace {

// Routes the window's close and activation to the document.
class WindowEvents : public QObject {
public:
    WindowEvents(document::ReferenceDocument *doc, QObject *parent) : QObject(parent), m_doc(doc) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate) {
            m_doc->askUserIfChanged();
        } else if (event->type() == QEvent::Close) {
            if (!m_doc->close()) {
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    document::ReferenceDocument *m_doc;
};

} // namespace

DocumentController::DocumentController(std::unique_ptr<document::ReferenceDocument> document, QObject *parent)
    : QObject(parent), m_document(std::move(document))
{
    using document::ReferenceDocument;
    ReferenceDocument *doc = m_document.get();
    m_session = std::make_unique<mapping::MappingSession>(*doc);
    document::DocumentServices services = doc->services();
    if (services.mappingRunner == nullptr)
        services.mappingRunner = m_session.get();
    doc->setServices(services);
    auto *window = new DocumentWindow(doc, m_session.get());
    m_window = window;
    // The controller deletes its window: neither goes from inside a loop a
    // dialog of the window runs.
    nestedloops::holdDeletesOf(this);
    nestedloops::holdDeletesOf(window);
    doc->setDialogParent(window);
    // The document's own commands.
    FileActions *file = window->fileActions();
    connect(file->save(), &QAction::triggered, doc, &ReferenceDocument::save);
    connect(file->saveAs(), &QAction::triggered, doc, &ReferenceDocument::saveAs);
    connect(file->revert(), &QAction::triggered, doc, &ReferenceDocument::revert);
    connect(file->close(), &QAction::triggered, window, &QWidget::close);
    window->installEventFilter(new WindowEvents(doc, this));
    connect(doc, &ReferenceDocument::modifiedChanged, this, &DocumentController::showFileState);
    connect(doc, &ReferenceDocument::fileUrlChanged, this, &DocumentController::showFileState);
    connect(doc, &ReferenceDocument::closed, this, &DocumentController::documentClosed);
    window->wireHexView();
    // Bytes the view could not read tell of a file another program
    // shortened; the paint that met them is no place for a question.
    connect(window->hexView(), &HexView::unreadableBytesShown, doc, &ReferenceDocument::noteUnreadableBytes,
            Qt::QueuedConnection);
    showMappingIn(*m_session, *window->hexView());
    showFileState();
    doc->startFollowingGrammars();
}

DocumentController::~DocumentController()
{
    // As the document closes: the views let go of it, then go.
    if (!m_document->isClosed())
        m_document->windowWillClose();
    delete m_window.data();
    // The document starts no run through the session once it is gone.
    document::DocumentServices services = m_document->services();
    if (services.mappingRunner == m_session.get()) {
        services.mappingRunner = nullptr;
        m_document->setServices(services);
    }
    m_session.reset();
    m_document.reset();
}

DocumentController *DocumentController::openDocument(const QUrl &url, const document::DocumentServices &services,
                                                     QWidget *parentForAlerts)
{
    auto doc = std::make_unique<document::ReferenceDocument>(services);
    QString description, reason;
    if (!doc->readFromUrl(url, &description, &reason)) {
        document::ReferenceDocument::reportFileProblem(parentForAlerts, url, doc->lastProblem(), description, reason);
        return nullptr;
    }
    doc->setFileUrl(url);
    auto *controller = new DocumentController(std::move(doc));
    controller->window()->show();
    return controller;
}

DocumentController *DocumentController::openDocument(const QUrl &url, QWidget *parentForAlerts)
{
    return openDocument(url, DocumentList::shared().services(), parentForAlerts);
}

DocumentWindow *DocumentController::window() const
{
    return m_window;
}

void DocumentController::showMappingIn(mapping::MappingSession &session, HexView &view)
{
    using mapping::MappingSession;
    connect(&session, &MappingSession::resultsChanged, &view,
            [s = &session, v = &view] { v->setResults(s->hResults()); });
    connect(&session, &MappingSession::mappingProgressChanged, &view, [v = &view](double percent, bool inProgress) {
        v->setMappingProgress(percent);
        v->setMappingInProgress(inProgress);
    });
    view.setResults(session.hResults());
    view.setMappingProgress(session.progressPercent());
    view.setMappingInProgress(session.inProgress());
}

void DocumentController::showFileState()
{
    if (!m_window)
        return;
    const QUrl url = m_document->fileUrl();
    m_window->setWindowTitle(m_document->displayName() + QStringLiteral("[*]"));
    m_window->setWindowFilePath(url.isLocalFile() ? url.toLocalFile() : QString());
    m_window->setWindowModified(m_document->isModified());
}

void DocumentController::documentClosed()
{
    if (!m_window)
        return;
    nestedloops::closeWindowLater(m_window);
}

} // namespace vx::window
