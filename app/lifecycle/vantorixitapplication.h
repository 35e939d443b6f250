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

    // Stores "recentlyOpenedFiles", then closes every window.  False when a
    // window refused to close (the quit is cancelled).
    bool terminate();
    bool terminating() const { return m_terminating; }

    // The file URLs of the open documents in the document controller's
    // order; until documents exist, the windows' file paths stand in.
    using OpenDocumentsProvider = std::function<QList<QUrl>()>;
    void setOpenDocumentsProvider(OpenDocumentsProvider provider);
    QList<QUrl> openDocumentURLs() const;

private:
    void installApplicationCommands();
    // Help > About, over the active window.
    void showAboutPanel();
    // SIGTERM and SIGINT (logout, `kill`) quit like File > Quit.
    void watchTerminationSignals();

    std::unique_ptr<VantorixItApplicationDelegate> m_delegate;
    OpenDocumentsProvider m_openDocuments;
    OpenRequests *m_openRequests = nullptr;
    QStringList m_launchItems;
    bool m_terminating = false;
    bool m_launched = false;
};

} // namespace vx
