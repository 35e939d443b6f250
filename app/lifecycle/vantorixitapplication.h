#pragma once
// The application object: brings the process up in order, titles the menus,
// stores the open documents when quitting and carries the flag that tells
// the document controller a quit is running.
#include <QApplication>
#include <QUrl>
#include <functional>
#include <memory>

namespace vx {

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
    bool m_terminating = false;
    bool m_launched = false;
};

} // namespace vx
