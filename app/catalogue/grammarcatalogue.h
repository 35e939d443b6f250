#pragma once
// The grammar catalogue: the process's one core grammar manager, the list
// of grammars installed in the user's grammar folder, the list of grammars
// offered for download (fetched once per run from the address in the setting
// "GrammarCollectionXML"), the two grammar menus of every main window, and
// the installer of grammar downloads.  The core manager asks it for a grammar
// by type identifier or extension when a grammar reference needs one; it
// answers with installed grammars only (never a download: a mapping must not
// reach out to the network).
#include "catalogue/resourceinstaller.h"
#include "document/documentservices.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

#include <basetypes.h>
#include <ownership.h>

class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

namespace vx {
class SerialTaskQueue;
}

namespace vx::catalogue {

class OpenedGrammarList;

// One installed grammar file, as its header names it.
struct InstalledGrammar {
    QString name;
    QString uti;
    QStringList extensions;
    QString path;
};

// One grammar of the downloadable list: its first name's long name, the
// type identifiers and extensions of its types, and the address of its
// first grammar entry.
struct RemoteGrammar {
    QString name;
    QStringList utis;
    QStringList extensions;
    QUrl url;
};

class GrammarManager : public QObject, public ResourceInstallationObserver {
    Q_OBJECT
public:
    // Made on first use; destroyShared() ends it at quit, before the
    // process-wide services of the core go.
    static GrammarManager &shared();
    static bool exists();
    static void destroyShared();

    HGRAMMARMANAGER hGrammarManager() const { return m_grammarManager.get(); }
    HLOG hLog() const { return m_log.get(); }
    ResourceInstaller *resourceInstaller();
    OpenedGrammarList &openedGrammars() { return *m_opened; }

    // Starts a new scan of the grammar folder (on the catalogue's own
    // thread); the menus follow when it ends.
    void fillInstalledGrammarMenu();
    bool scanRunning() const;
    // Whether a scan of the grammar folder has ended in this run: before
    // that the installed list is empty, whatever the folder holds.
    bool installedListRead() const { return m_installedListRead; }
    // Fetches the list of downloadable grammars once per run, as soon as
    // the network is not known to be disconnected; the download menu shows
    // it.  Without an address in "GrammarCollectionXML" nothing is fetched
    // and the menu stays hidden.
    void fillGrammarDownloadMenu();
    void hideGrammarDownloadMenu();
    // The list's address, or an empty URL with the reason in `refusal` when
    // none is set or it is not fetched (a scheme other than https, plain
    // http from anywhere but the loopback address).
    static QUrl grammarCollectionUrl(QString *refusal = nullptr);
    // Whether the list was asked for in this run (it is fetched once).
    bool downloadStarted() const { return m_downloadStarted; }
    // Whether the network is not known to be down; the fetch waits until
    // it is.  Tests replace the answer; networkReachabilityChanged() tells
    // the catalogue that it may have changed.
    void setReachability(std::function<bool()> reachable);
    void networkReachabilityChanged();
    QList<RemoteGrammar> remoteGrammars() const;
    // The address of the first downloadable grammar with the type
    // identifier, else of the first listing the extension; empty when none
    // (or when the list was not fetched).
    QUrl remoteGrammarForUTI(const QString &uti, const QString &fileExtension) const;
    // Menu action: installs the downloadable grammar at `index`.
    void installFormat(int index);

    QList<InstalledGrammar> installedGrammars() const;
    // The path of the first installed grammar with the type identifier,
    // else of the first listing the extension; empty when none.
    QString installedGrammarForUTI(const QString &uti, const QString &fileExtension) const;
    // Reads the header of one grammar file into the installed list; with
    // `notify` "GrammarInstalledNotification" follows.  False when the file
    // does not read as a grammar.
    bool addInstalledGrammar(const QString &path, bool notify);

    // Downloads and installs a grammar URL (the catalogue hears the end).
    void installGrammar(const QUrl &url);
    // Menu action: opens the installed grammar at `index` among the opened
    // grammars.
    void openGrammar(int index);

    void resourceInstalled(const QString &path) override;
    void fileNotModifiedOnServer(const QString &url, const QString &localPath) override;

    // Puts the installed and downloadable grammar menus into a File menu
    // made by MainMenu, after Open (done for every such menu).
    void decorateFileMenu(QMenu *fileMenu);

Q_SIGNALS:
    void installedGrammarsChanged();
    void remoteGrammarsChanged();
    void scanFinished();
    // The fetch of the list ended, read (true) or failed (false).
    void remoteListEnded(bool read);

private:
    GrammarManager();
    ~GrammarManager() override;
    static RC queryGrammar(void *pUserData, HSTRING hUTI, HSTRING hFileExtension, HSTRING *phFile);
    void updateMenus(QMenu *installed, QMenu *download);
    void downloadFormatsXMLWhenAvailable();
    void downloadFormatsXML();
    void onRemoteListData();
    void onRemoteListFinished();
    void remoteListFailed(const QString &error);
    void readRemoteList(const QString &path);

    Ref<HGRAMMARMANAGER> m_grammarManager;
    Ref<HLOG> m_log;
    mutable QMutex m_lock; // the installed list
    QList<InstalledGrammar> m_installed;
    bool m_installedListRead = false; // a scan has ended (main thread)
    bool m_downloadMenuShown = false;
    QList<RemoteGrammar> m_remote; // under m_lock
    bool m_downloadStarted = false;
    bool m_waitingForNetwork = false;
    std::function<bool()> m_reachable;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_listReply;
    std::unique_ptr<QTemporaryFile> m_formatsXML;
    qint64 m_remoteListMaximumSize = 16ll * 1024 * 1024; // a larger list is not read (bytes)
    std::unique_ptr<OpenedGrammarList> m_opened;
    std::unique_ptr<SerialTaskQueue> m_updateOperationsQueue;
    QPointer<ResourceInstaller> m_resourceInstaller;
};

// What the catalogue gives binary documents: its grammar manager, its
// opened grammars and the grammar suggester's questions (the program hands
// them on to every document through its controller).
document::DocumentServices documentServices();
// Sets the catalogue up in the program (the File menus' grammar submenus,
// the grammar folder of the grammar-reference pane), once at start;
// uninstallCatalogue() takes it down before the program ends.
void installCatalogue();
void uninstallCatalogue();

} // namespace vx::catalogue
