// The controller of one document window: it owns the document and its
// window, shows the document's state in the window (title, modified mark),
// routes the window's close and activation to the document, and wires the
// hex view to the document and its mapping session.  The document itself
// knows no window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QWidget;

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

class DocumentController : public QObject {
    Q_OBJECT

public:
    // Shows the document in a new window (not yet visible).
    explicit DocumentController(std::unique_ptr<document::ReferenceDocument> document, QObject *parent = nullptr);
    // The window goes first, then the document.
    ~DocumentController() override;

    // Reads the file at the URL into a new document with its window, shown;
    // on failure the user is told and nullptr comes back.  The caller owns
    // the controller.
    static DocumentController *openDocument(const QUrl &url, QWidget *parentForAlerts = nullptr);

    document::ReferenceDocument *document() const { return m_document.get(); }
    // Null once the document closed (the window is then on its way out).
    DocumentWindow *window() const;

    // The hex view paints the session's results and the progress of its
    // runs from now on.
    static void showMappingIn(mapping::MappingSession &session, HexView &view);

private:
    void showFileState();
    void documentClosed();

    std::unique_ptr<document::ReferenceDocument> m_document;
    QPointer<DocumentWindow> m_window;
};

} // namespace vx::window
