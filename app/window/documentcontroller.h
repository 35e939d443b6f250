// The controller of one document window: it owns the document, the mapping
// session of its runs and its window, hands the document its services (the
// session as its mapping runner), shows the document's state in the window
// (title, modified mark), routes the window's close and activation to the
// document, puts the document's questions over the window and wires the hex
// view to the document and its session.  The document itself knows no
// window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

#include "document/documentquestions.h"
#include "document/documentservices.h"

class QWidget;

namespace vx {
struct Alert;
}

namespace vx {
class HexView;
}

namespace vx::document {
class ReferenceDocument;
}

namespace vx::mapping {
class MappingSession;
}

namespace vx::window {

class DocumentWindow;

class DocumentController : public QObject, public document::DocumentQuestions {
    Q_OBJECT

public:
    // Shows the document in a new window (not yet visible).  The document
    // keeps the services it has; runs go through the controller's session
    // unless they name a runner of their own.
    explicit DocumentController(std::unique_ptr<document::ReferenceDocument> document, QObject *parent = nullptr);
    // The window goes first, then the session, then the document.
    ~DocumentController() override;

    // Reads the file at the URL into a new document with the services and
    // its window, shown; on failure the user is told and nullptr comes back.
    // The caller owns the controller.
    static DocumentController *openDocument(const QUrl &url, const document::DocumentServices &services,
                                            QWidget *parentForAlerts = nullptr);
    // With the program's services (DocumentList::services()).
    static DocumentController *openDocument(const QUrl &url, QWidget *parentForAlerts = nullptr);

    document::ReferenceDocument *document() const { return m_document.get(); }
    // The session of the document's mapping runs (as long as the document).
    mapping::MappingSession *mappingSession() const { return m_session.get(); }
    // Null once the document closed (the window is then on its way out).
    DocumentWindow *window() const;

    // The hex view paints the session's results and the progress of its
    // runs from now on.
    static void showMappingIn(mapping::MappingSession &session, HexView &view);

    // The questions of a document's file, shared by both kinds of document:
    // the file changed outside ("Keep"/"Revert"), and unsaved changes on
    // close ("Save"/"Don't Save"/"Cancel").
    static Alert fileChangedQuestion(bool modified);
    static Alert saveChangesQuestion(const QString &displayName);
    // Revert to Saved throws the unsaved changes away and cannot be undone:
    // it asks first ("Revert"/"Cancel"), over `window`, and calls `revert`
    // only on "Revert".  Cancel (or Escape) changes nothing; when `context`
    // goes while the question is up, the question goes with it.
    static Alert revertQuestion();
    static void askToRevert(QWidget *window, QObject *context, std::function<void()> revert);
    // Tells of a file that could not be read or written: "URL: problem" goes
    // to the system log (when there is a problem to tell) and the alert
    // "DocumentError" shows the description and the reason over `parent`.
    static void reportFileProblem(QWidget *parent, const QUrl &url, const QString &problem,
                                  const QString &description, const QString &reason);

    // ---- The document's questions, over its window --------------------------
    void askToSaveChanges(const QString &displayName, QObject *context, std::function<void(int)> answered) override;
    void askAboutOutsideChange(bool modified, QObject *context, std::function<void(int)> answered) override;
    void askToSaveReadableBytes(quint64 lost, const QString &displayName, QObject *context,
                                std::function<void(int)> answered) override;
    void offerSaveAs(const QUrl &url, const QString &detail, QObject *context,
                     std::function<void(int)> answered) override;
    void chooseSaveLocation(const QUrl &current, QObject *context,
                            std::function<void(const QUrl &)> chosen) override;
    void tellFileProblem(const QString &description, const QString &reason) override;

private:
    void showFileState();
    void documentClosed();

    std::unique_ptr<document::ReferenceDocument> m_document;
    std::unique_ptr<mapping::MappingSession> m_session;
    QPointer<DocumentWindow> m_window;
};

} // namespace vx::window
