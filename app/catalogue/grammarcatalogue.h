#pragma once
// The grammar catalogue: the process's one core grammar manager, the list
// of grammars installed in the user's grammar folder, the two grammar menus
// of every main window, and the installer of grammar downloads.  The core
// manager asks it for a grammar by type identifier or extension when a
// grammar reference needs one; it answers with installed grammars only
// (never a download: a mapping must not reach out to the network).
#include "catalogue/resourceinstaller.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

#include <basetypes.h>
#include <ownership.h>

class QMenu;
class QMenu;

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
    // No list of downloadable grammars is deployed: the download menu stays
    // hidden (and is hidden again when remote grammars are switched off).
    void fillGrammarDownloadMenu();
    void hideGrammarDownloadMenu();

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
    void scanFinished();

private:
    GrammarManager();
    ~GrammarManager() override;
    static RC queryGrammar(void *pUserData, HSTRING hUTI, HSTRING hFileExtension, HSTRING *phFile);
    void updateMenus(QMenu *installed, QMenu *download);

    Ref<HGRAMMARMANAGER> m_grammarManager;
    Ref<HLOG> m_log;
    mutable QMutex m_lock; // the installed list
    QList<InstalledGrammar> m_installed;
    bool m_downloadMenuShown = false;
    std::unique_ptr<OpenedGrammarList> m_opened;
    std::unique_ptr<SerialTaskQueue> m_updateOperationsQueue;
    QPointer<ResourceInstaller> m_resourceInstaller;
};

// Installs the catalogue, the opened grammars and the grammar suggester
// into the binary documents' services.  The application calls it once at
// start; uninstallDocumentServices() undoes it before the catalogue goes.
void installDocumentServices();
void uninstallDocumentServices();

} // namespace vx::catalogue
