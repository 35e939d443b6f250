#pragma once
// The application object: brings the process up in order, titles the menus,
// stores the open documents when quitting and carries the flag that tells
// the document controller a quit is running.
#include <QApplication>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

namespace vx {

class OpenRequests;
class VantorixItApplicationDelegate;

class VantorixItApplication : public QApplication {
    Q_OBJECT
    Q_PROPERTY(bool terminating READ terminating)
public:
    VantorixItApplication(int &argc, char **argv);
    ~VantorixItApplication() override;

    static VantorixItApplication *instance();
    static QString appName();            // "Vantorix It!"
    static QString appVersion();
    QString welcomeDialogTitle() const;  // "Welcome to %@" with appName()
    void openDownloadPage();
    // The download page, a deployment value (empty: not set).
    static QString downloadPageAddress();
    // The grammar catalogue in the program: its menus, the services every
    // document gets (window::DocumentList::services()), the maker of
    // grammar documents and the windows of grammars it opens.  Done once at
    // start and undone before the program ends.
    static void installGrammarCatalogue();
    static void uninstallGrammarCatalogue();

    VantorixItApplicationDelegate *delegate() const { return m_delegate.get(); }

    // The launch sequence, then the event loop; returns the exit code.
    int run();
    void finishLaunching();
    // The paths and URLs of the command line, opened by finishLaunching().
    void setLaunchItems(const QStringList &items) { m_launchItems = items; }
    // Without items the start panel is chosen at once.  Items open from the
    // event loop, and only once they were handled does the program decide
    // on a panel: the simple start panel when none of them left a window
    // showing.
    void openLaunchItems(const QStringList &items);
    // Where the launch items and those of later starts are opened.
    OpenRequests &openRequests() const { return *m_openRequests; }

    // Stores "recentlyOpenedFiles", then asks every window to close, each
    // on its own: documents with unsaved changes ask their questions one
    // after another, the next once the document before it has closed.  True
    // when every window closed at once and the program quits.  False when a
    // window refused (the quit is cancelled), or while a question is open:
    // then terminating() stays true, the program quits once every document
    // was answered and every save completed, and Cancel in any of them (or a
    // save that did not complete) cancels the quit, leaving the documents
    // not asked yet open and unasked.
    bool terminate();
    bool terminating() const { return m_terminating; }

    // The file URLs of the open documents in the document controller's
    // order; until documents exist, the windows' file paths stand in.
    using OpenDocumentsProvider = std::function<QList<QUrl>()>;
    void setOpenDocumentsProvider(OpenDocumentsProvider provider);
    QList<QUrl> openDocumentURLs() const;

Q_SIGNALS:
    // The quit goes ahead: every window has closed.
    void willTerminate();

private:
    void installApplicationCommands();
    // Help > About, over the active window.
    void showAboutPanel();
    // SIGTERM and SIGINT (logout, `kill`) quit like File > Quit.
    void watchTerminationSignals();
    // The quit after storing the list: closes every window, then quits,
    // waits for the documents that ask, or cancels.
    bool closeWindowsAndQuit();
    void cancelQuit();

    std::unique_ptr<VantorixItApplicationDelegate> m_delegate;
    OpenDocumentsProvider m_openDocuments;
    OpenRequests *m_openRequests = nullptr;
    QStringList m_launchItems;
    bool m_terminating = false;
    // While a quit waits for answers: what it waits for.
    class QuitWait;
    std::unique_ptr<QuitWait> m_quitWait;
    bool m_launched = false;
};

} // namespace vx
