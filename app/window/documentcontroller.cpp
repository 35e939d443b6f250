/*
 * Ties one document, its mapping session and its window together and puts the document's questions
 * to the user. The constructor makes the session and window for the document it is given, then
 * connects the document's signals to showFileState() and documentClosed(); the window's close and
 * activation reach the document through an event filter. A question builds an Alert and hands it
 * to Prompts with a context and a callback, which receives the index of the chosen button.
 * openDocument() makes a controller once the file has been read. The destructor takes the window,
 * session and document down in that order, since each was built on the next.
 */
#include "window/documentcontroller.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>

#include "actions/windowactions.h"
#include "document/referencedocument.h"
#include "hexview/hexview.h"
#include "mapping/mappingsession.h"
#include "platform/nestedloops.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"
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
            // A refused close is ignored and swallowed here, so the window stays open; an accepted
            // one falls through to the window's normal handling.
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
    // This is a copy, so a change to it counts once setServices() hands it back. A runner that is
    // already named is kept.
    document::DocumentServices services = doc->services();
    if (services.mappingRunner == nullptr)
        services.mappingRunner = m_session.get();
    doc->setServices(services);
    doc->setQuestions(this);
    auto *window = new DocumentWindow(doc, m_session.get());
    m_window = window;
    // The controller deletes its window: neither goes from inside a loop a
    // dialog of the window runs.
    nestedloops::holdDeletesOf(this);
    nestedloops::holdDeletesOf(window);
    doc->setDialogParent(window);
    m_session->setWindow(window);
    // The document's own commands.
    FileActions *file = window->fileActions();
    connect(file->save(), &QAction::triggered, doc, &ReferenceDocument::save);
    connect(file->saveAs(), &QAction::triggered, doc, &ReferenceDocument::saveAs);
    connect(file->revert(), &QAction::triggered, doc,
            [this, doc] { askToRevert(m_window, doc, [doc] { doc->revert(); }); });
    // Goes through the window's Close event, so the menu command and the window's close button
    // meet the same check in WindowEvents.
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
    // The signals connected above tell of later changes; this call shows what the document already
    // has, such as the URL that openDocument() set before the controller existed.
    showFileState();
    doc->startFollowingGrammars();
}

DocumentController::~DocumentController()
{
    // As the document closes: the views let go of it, then go.
    if (!m_document->isClosed())
        m_document->windowWillClose();
    // Questions are answered by this controller over its window, so the document lets go of it
    // before the window is deleted.
    m_document->setQuestions(nullptr);
    delete m_window.data();
    // The document starts no run through the session once it is gone.
    document::DocumentServices services = m_document->services();
    // A runner supplied from outside stays in place; the controller's own is taken out before the
    // session it points to is destroyed.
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
        reportFileProblem(parentForAlerts, url, doc->lastProblem(), description, reason);
        return nullptr;
    }
    doc->setFileUrl(url);
    auto *controller = new DocumentController(std::move(doc));
    controller->window()->show();
    return controller;
}

// Borrows the shared list's services but does not enter the controller in that list, which adopts
// the ones it opens itself.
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
    // The view is the connection's context, so the connection ends when either the view or the
    // session goes, and the captured raw pointers are not used after that.
    connect(&session, &MappingSession::resultsChanged, &view,
            [s = &session, v = &view] { v->setResults(s->hResults()); });
    connect(&session, &MappingSession::mappingProgressChanged, &view, [v = &view](double percent, bool inProgress) {
        v->setMappingProgress(percent);
        v->setMappingInProgress(inProgress);
    });
    // The session may already hold results or be in the middle of a run, so its present state is
    // handed over once without waiting for a signal.
    view.setResults(session.hResults());
    view.setMappingProgress(session.progressPercent());
    view.setMappingInProgress(session.inProgress());
}

Alert DocumentController::fileChangedQuestion(bool modified)
{
    Alert alert;
    alert.icon = QMessageBox::Question;
    alert.title =
        modified
            ? tr("The file has been modified by another application.\nThere are also unsaved changes in Vantorix "
                "It!\n\nDo you want to keep the Vantorix It! version or revert to the version on disk?")
            : tr("The file has been modified by another application.\n\nDo you want to keep the Vantorix It! "
                "version or revert to the version on disk?");
    // The answer is the index of the button: 0 keeps and 1 reverts. In revertQuestion() it is the
    // other way round, with 0 for reverting.
    alert.buttons = {tr("Keep"), tr("Revert")};
    // Escape keeps what is in memory: reverting would throw edits away.
    alert.cancelButton = 0;
    alert.objectName = QStringLiteral("FileChangedPanel");
    return alert;
}

Alert DocumentController::saveChangesQuestion(const QString &displayName)
{
    Alert alert;
    alert.icon = QMessageBox::Warning;
    alert.title = tr("Do you want to save the changes made to the document \u201c%1\u201d?").arg(displayName);
    alert.informativeText = tr("Your changes will be lost if you don't save them.");
    // The order is part of the contract with whoever takes the answer: 0 is Save, 1 is Don't Save
    // and 2 is Cancel, which Escape gives too.
    alert.buttons = {tr("Save"), tr("Don't Save"), tr("Cancel")};
    alert.cancelButton = 2;
    alert.objectName = QStringLiteral("SaveChangesQuestion");
    return alert;
}

Alert DocumentController::revertQuestion()
{
    Alert alert;
    alert.icon = QMessageBox::Warning;
    alert.title = tr("Revert to the saved version?");
    alert.informativeText = tr("Your changes will be lost.");
    alert.buttons = {tr("Revert"), tr("Cancel")};
    alert.cancelButton = 1;
    alert.objectName = QStringLiteral("RevertQuestion");
    return alert;
}

void DocumentController::askToRevert(QWidget *window, QObject *context, std::function<void()> revert)
{
    Prompts::current().ask(window, revertQuestion(), context, [revert = std::move(revert)](int answer) {
        // Index 0 is the Revert button of revertQuestion(); Cancel and Escape give 1 and end here.
        if (answer == 0)
            revert();
    });
}

void DocumentController::reportFileProblem(QWidget *parent, const QUrl &url, const QString &problem,
                                           const QString &description, const QString &reason)
{
    // An empty problem skips the log line. Both values go in with one arg() call, so a percent
    // sequence inside the URL is not taken for a place marker.
    if (!problem.isEmpty())
        SystemLog::write(QStringLiteral("%1: %2").arg(url.toDisplayString(), problem));
    Alert alert;
    alert.title = description;
    alert.informativeText = reason;
    alert.objectName = QStringLiteral("DocumentError");
    Prompts::current().tell(parent, alert);
}

void DocumentController::askToSaveChanges(const QString &displayName, QObject *context,
                                          std::function<void(int)> answered)
{
    Prompts::current().ask(m_window, saveChangesQuestion(displayName), context, std::move(answered));
}

void DocumentController::askAboutOutsideChange(bool modified, QObject *context, std::function<void(int)> answered)
{
    Prompts::current().ask(m_window, fileChangedQuestion(modified), context, std::move(answered));
}

void DocumentController::askToSaveReadableBytes(quint64 lost, const QString &displayName, QObject *context,
                                                std::function<void(int)> answered)
{
    Alert alert;
    alert.icon = QMessageBox::Warning;
    // lostBytesText() supplies the amount as text. Passing both values to one arg() call keeps a
    // "%1" in the document's name from being replaced.
    alert.title = tr("%1 of \u201c%2\u201d can no longer be read.")
                      .arg(document::ReferenceDocument::lostBytesText(lost), displayName);
    alert.informativeText = tr("Another program shortened the file. Save As writes the bytes that can still be "
                               "read and a zero byte in place of each lost one, so that the bytes after them keep "
                               "their positions.");
    alert.buttons = {tr("Save"), tr("Cancel")};
    alert.cancelButton = 1;
    alert.objectName = QStringLiteral("UnreadableBytesQuestion");
    Prompts::current().ask(m_window, alert, context, std::move(answered));
}

void DocumentController::offerSaveAs(const QUrl &url, const QString &detail, QObject *context,
                                     std::function<void(int)> answered)
{
    Alert alert;
    alert.icon = QMessageBox::Warning;
    alert.title = tr("\u201c%1\u201d could not be saved: it is read-only.").arg(QFileInfo(url.toLocalFile()).fileName());
    alert.informativeText =
        detail + QStringLiteral("\n\n") + tr("The file was left as it is. Save As can write the document to another file.");
    // Answer 0 is Save As. No chooser opens from here; the caller learns the choice through the
    // callback and has to act on it.
    alert.buttons = {tr("Save As..."), tr("Cancel")};
    alert.cancelButton = 1;
    alert.objectName = QStringLiteral("ReadOnlyFileAlert");
    Prompts::current().ask(m_window, alert, context, std::move(answered));
}

void DocumentController::chooseSaveLocation(const QUrl &current, QObject *context,
                                            std::function<void(const QUrl &)> chosen)
{
    FileDialogOptions options;
    options.title = tr("Save As");
    // For /data/a.bin the chooser starts in /data and suggests a.bin.
    const QFileInfo info(current.toLocalFile());
    options.directory = info.absolutePath();
    options.suggestedName = info.fileName();
    // The chooser does not hold the window's thread: runs, other windows
    // and their questions go on while it is up.
    Prompts::current().saveFileLater(m_window, options, context, std::move(chosen));
}

// The empty problem makes reportFileProblem() skip its log line, the one place that uses the URL,
// so the URL can be empty too.
void DocumentController::tellFileProblem(const QString &description, const QString &reason)
{
    // The document wrote the problem to the system log already.
    reportFileProblem(m_window, QUrl(), QString(), description, reason);
}

void DocumentController::showFileState()
{
    if (!m_window)
        return;
    const QUrl url = m_document->fileUrl();
    // Qt puts the modified mark where "[*]" stands while setWindowModified() is on, so each new
    // title has to carry that placeholder.
    m_window->setWindowTitle(m_document->displayName() + QStringLiteral("[*]"));
    // An empty path clears what an earlier local file left there.
    m_window->setWindowFilePath(url.isLocalFile() ? url.toLocalFile() : QString());
    m_window->setWindowModified(m_document->isModified());
}

void DocumentController::documentClosed()
{
    if (!m_window)
        return;
    // The document may be closing from inside the window's own Close event, where WindowEvents
    // calls close(), so the window is closed later and not within that call.
    nestedloops::closeWindowLater(m_window);
}

} // namespace vx::window
