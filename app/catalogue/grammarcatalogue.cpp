#include "catalogue/grammarcatalogue.h"

#include "catalogue/grammarsuggester.h"
#include "catalogue/openedgrammarlist.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "actions/programactions.h"
#include "messages/messagedialogcontroller.h"
#include "platform/notificationhub.h"
#include "platform/paths.h"
#include "platform/prompts.h"
#include "platform/serialtaskqueue.h"
#include "platform/systemlog.h"
#include "text/stringbridge.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QVariantMap>

#include <grammar.h>
#include <grammarmanager.h>
#include <log.h>
#include <rc.h>
#include <trace.h>

namespace vx::catalogue {

namespace {

GrammarManager *g_shared = nullptr;

const QString kInstalledItem = QStringLiteral("grammarInstalledMenuItem");
const QString kDownloadItem = QStringLiteral("grammarDownloadMenuItem");

// The header of one grammar file.
bool readHeader(const QString &path, HLOG hLog, InstalledGrammar *out)
{
    return readGrammarAlone(path, hLog, true, [&](HGRAMMAR hGrammar) {
        out->path = path;
        out->name = grammarName(hGrammar);
        out->uti = grammarUTI(hGrammar);
        out->extensions = splitExtensions(grammarFileExtension(hGrammar));
    });
}

} // namespace

GrammarManager &GrammarManager::shared()
{
    if (g_shared == nullptr)
        g_shared = new GrammarManager;
    return *g_shared;
}

bool GrammarManager::exists()
{
    return g_shared != nullptr;
}

void GrammarManager::destroyShared()
{
    delete std::exchange(g_shared, nullptr);
}

GrammarManager::GrammarManager()
    : m_updateOperationsQueue(std::make_unique<SerialTaskQueue>(QStringLiteral("Grammar Scan Queue")))
{
    RC rc = LogCreate(m_log.out());
    if (rc == RC_SUCCESS) {
        // Only forced messages pass (no severity mask is set): a broken file
        // in the grammar folder must not raise the message window at start.
        if (HLOGDEST hDest = MessageDialogController::globalMessageDialogController()->logDest())
            rc = LogAttachDest(m_log.get(), hDest);
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
    } else {
        rc = GrammarManagerCreate(m_grammarManager.out());
        const QString schema = Paths::resourceDir() + QStringLiteral("/grammar.xsd");
        Ref<HSTRING> hSchema = StringBridge::stringHandle(QFileInfo(schema).absoluteFilePath());
        if (rc == RC_SUCCESS && QFileInfo::exists(schema) && hSchema)
            rc = GrammarManagerSetGrammarSchema(m_grammarManager.get(), hSchema.get());
        if (rc == RC_SUCCESS)
            rc = GrammarManagerSetQueryCallback(m_grammarManager.get(), &GrammarManager::queryGrammar, this);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    m_opened = std::make_unique<OpenedGrammarList>(m_grammarManager.get(), m_log.get());
}

GrammarManager::~GrammarManager()
{
    m_updateOperationsQueue.reset(); // cancels a running scan and waits for it
    m_opened.reset();
    delete m_resourceInstaller.data();
    if (m_grammarManager) {
        GrammarManagerSetQueryCallback(m_grammarManager.get(), nullptr, nullptr);
        // Grammars that grammar references read stay registered, holding the
        // manager as it holds them, until they are unregistered here.
        int count = 0;
        while (GrammarManagerQueryGrammarCount(m_grammarManager.get(), &count) == RC_SUCCESS && count > 0) {
            HGRAMMAR hGrammar = nullptr;
            if (GrammarManagerQueryGrammarByIndex(m_grammarManager.get(), 0, &hGrammar) != RC_SUCCESS ||
                GrammarManagerUnregisterGrammar(m_grammarManager.get(), nullptr, hGrammar) != RC_SUCCESS)
                break;
        }
    }
    // Given back in the reverse order of their making.
    m_grammarManager.reset();
    m_log.reset();
}

ResourceInstaller *GrammarManager::resourceInstaller()
{
    if (m_resourceInstaller.isNull())
        m_resourceInstaller = new ResourceInstaller(nullptr, nullptr, this);
    return m_resourceInstaller;
}

// ---- The installed list ---------------------------------------------------

void GrammarManager::fillInstalledGrammarMenu()
{
    m_updateOperationsQueue->cancelAll();
    {
        QMutexLocker locker(&m_lock);
        m_installed.clear();
    }
    const QString folder = Paths::grammarsDir();
    const HLOG hLog = m_log.get();
    m_updateOperationsQueue->enqueue([this, folder, hLog](const TaskContext &context) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext() && !context.isCancelled()) {
            const QString path = it.next();
            // The extension test is exact: "x.GRAMMAR" is no grammar file.
            // Only plain files are read (a pipe would never end).
            const QFileInfo info(path);
            if (info.suffix() != QLatin1String("grammar") || !info.isFile())
                continue;
            InstalledGrammar grammar;
            if (!readHeader(path, hLog, &grammar))
                continue; // unreadable files are left out silently
            QMutexLocker locker(&m_lock);
            if (context.isCancelled())
                break;
            m_installed.append(grammar);
        }
        context.postToMain(this, [this] {
            Q_EMIT installedGrammarsChanged();
            Q_EMIT scanFinished();
        });
    });
}

bool GrammarManager::scanRunning() const
{
    return m_updateOperationsQueue->pendingCount() > 0;
}

QList<InstalledGrammar> GrammarManager::installedGrammars() const
{
    QMutexLocker locker(&m_lock);
    return m_installed;
}

QString GrammarManager::installedGrammarForUTI(const QString &uti, const QString &fileExtension) const
{
    QMutexLocker locker(&m_lock);
    // The type identifier goes before the extension across the whole list.
    if (!uti.isEmpty()) {
        for (const InstalledGrammar &g : m_installed)
            if (g.uti == uti)
                return g.path;
    }
    if (!fileExtension.isEmpty()) {
        for (const InstalledGrammar &g : m_installed)
            if (g.extensions.contains(fileExtension))
                return g.path;
    }
    return QString();
}

bool GrammarManager::addInstalledGrammar(const QString &path, bool notify)
{
    InstalledGrammar grammar;
    if (!readHeader(path, m_log.get(), &grammar))
        return false;
    {
        QMutexLocker locker(&m_lock);
        // A grammar installed again replaces its old entry.
        for (qsizetype i = m_installed.size() - 1; i >= 0; --i)
            if (m_installed.at(i).path == grammar.path)
                m_installed.removeAt(i);
        m_installed.append(grammar);
    }
    Q_EMIT installedGrammarsChanged();
    if (notify) {
        QVariantMap keys;
        if (!grammar.uti.isEmpty())
            keys.insert(QStringLiteral("UTI"), grammar.uti);
        if (!grammar.extensions.isEmpty())
            keys.insert(QStringLiteral("FileExtension"), grammar.extensions.join(QLatin1Char(' ')));
        NotificationHub::shared().post(QString::fromLatin1(notice::GrammarInstalled), this, keys);
    }
    return true;
}

RC GrammarManager::queryGrammar(void *pUserData, HSTRING hUTI, HSTRING hFileExtension, HSTRING *phFile)
{
    // Runs on the mapping thread that needs the grammar.  The answer stays
    // valid until this thread asks again.
    thread_local Ref<HSTRING> answer;
    auto *self = static_cast<GrammarManager *>(pUserData);
    if (self == nullptr || phFile == nullptr)
        return RC_SUCCESS;
    const QString path =
        self->installedGrammarForUTI(StringBridge::stringFromHandle(hUTI), StringBridge::stringFromHandle(hFileExtension));
    if (path.isEmpty())
        return RC_SUCCESS;
    answer = StringBridge::stringHandle(path);
    *phFile = answer.get();
    return RC_SUCCESS;
}

// ---- Downloads ------------------------------------------------------------

void GrammarManager::fillGrammarDownloadMenu()
{
    // The address of the list of downloadable grammars is a deployment
    // value, and none is deployed: there is nothing to fetch.
}

void GrammarManager::hideGrammarDownloadMenu()
{
    m_downloadMenuShown = false;
    Q_EMIT installedGrammarsChanged();
}

void GrammarManager::installGrammar(const QUrl &url)
{
    resourceInstaller()->installResource(url, this);
}

void GrammarManager::resourceInstalled(const QString &path)
{
    addInstalledGrammar(path, true);
}

void GrammarManager::fileNotModifiedOnServer(const QString &, const QString &)
{
    // The installer has told the user already.
}

// ---- Menus ----------------------------------------------------------------

void GrammarManager::openGrammar(int index)
{
    QString path, name;
    {
        QMutexLocker locker(&m_lock);
        if (index < 0 || index >= m_installed.size())
            return;
        path = m_installed.at(index).path;
        name = m_installed.at(index).name;
    }
    if (path.isEmpty()) {
        SystemLog::write(QStringLiteral("No path set for grammar"));
        return;
    }
    openGrammarReportingFailure(path, QApplication::activeWindow());
}

void GrammarManager::updateMenus(QMenu *installed, QMenu *download)
{
    installed->clear();
    const QList<InstalledGrammar> grammars = installedGrammars();
    for (int i = 0; i < grammars.size(); ++i) {
        if (grammars.at(i).name.isEmpty())
            continue;
        QAction *item = installed->addAction(grammars.at(i).name);
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] { openGrammar(i); });
    }
    installed->menuAction()->setEnabled(!installed->isEmpty());
    download->menuAction()->setVisible(m_downloadMenuShown);
    download->menuAction()->setEnabled(m_downloadMenuShown && !download->isEmpty());
}

void GrammarManager::decorateFileMenu(QMenu *file)
{
    if (file == nullptr ||
        file->findChild<QMenu *>(QStringLiteral("installedGrammarsMenu"), Qt::FindDirectChildrenOnly) != nullptr)
        return;
    QAction *open = ProgramActions::shared().openDocument();
    const QList<QAction *> actions = file->actions();
    const qsizetype at = actions.indexOf(open);
    QAction *before = at >= 0 && at + 1 < actions.size() ? actions.at(at + 1) : nullptr;
    auto submenu = [&](const QString &title, const QString &objectName, const QString &itemName) {
        auto *menu = new QMenu(title, file);
        menu->setObjectName(objectName);
        menu->setAccessibleName(menu->title());
        menu->menuAction()->setObjectName(itemName);
        file->insertMenu(before, menu);
        return menu;
    };
    QMenu *installed = submenu(tr("Open Installed Grammar"),
                               QStringLiteral("installedGrammarsMenu"), kInstalledItem);
    QMenu *download =
        submenu(tr("Download Grammar"), QStringLiteral("remoteGrammarsMenu"), kDownloadItem);
    updateMenus(installed, download);
    connect(this, &GrammarManager::installedGrammarsChanged, installed,
            [this, installed, download] { updateMenus(installed, download); });
}

// ---- In the program ----------------------------------------------------------

void installDocumentServices()
{
    using document::DocumentServices;
    using document::ReferenceDocument;
    GrammarManager &catalogue = GrammarManager::shared();
    DocumentServices::setGrammarManager(catalogue.hGrammarManager());
    DocumentServices::setOpenedGrammars(&catalogue.openedGrammars());
    // The suggestion waits until the new window is on screen and, for a
    // file handed over at start, until the scan of the installed grammars
    // has ended; it is dropped when the document went meanwhile.
    DocumentServices::suggestGrammar() = [](ReferenceDocument &doc, const QString &) {
        QTimer::singleShot(0, &doc, [doc = &doc] {
            GrammarManager &grammars = GrammarManager::shared();
            if (!grammars.scanRunning()) {
                GrammarSuggester::shared().suggestGrammarForDocument(*doc);
                return;
            }
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(&grammars, &GrammarManager::scanFinished, doc, [doc, once] {
                QObject::disconnect(*once);
                GrammarSuggester::shared().suggestGrammarForDocument(*doc);
            });
        });
    };
    DocumentServices::suggestInstalledGrammar() = [](ReferenceDocument &doc, const QString &extension) {
        GrammarSuggester::shared().suggestInstalledGrammarForDocument(doc, extension);
    };
    DocumentServices::suggestOpenedGrammar() = [](ReferenceDocument &doc, const QString &extension) {
        GrammarSuggester::shared().suggestOpenedGrammarForDocument(doc, extension);
    };
    // Every File menu gets the submenus, also those made before the
    // catalogue (a start panel's).
    QObject::connect(&ProgramActions::shared(), &ProgramActions::fileMenuAdded, &catalogue,
                     &GrammarManager::decorateFileMenu);
    for (QMenu *file : ProgramActions::shared().fileMenus())
        catalogue.decorateFileMenu(file);
}

void uninstallDocumentServices()
{
    using document::DocumentServices;
    if (!GrammarManager::exists())
        return;
    DocumentServices::suggestGrammar() = {};
    DocumentServices::suggestInstalledGrammar() = {};
    DocumentServices::suggestOpenedGrammar() = {};
    GrammarSuggester::destroyShared();
    // Documents still open let go of the opened grammars before they go.
    GrammarManager::shared().openedGrammars().closeAll();
    DocumentServices::setOpenedGrammars(nullptr);
    DocumentServices::setGrammarManager(nullptr);
    GrammarManager::destroyShared();
}

} // namespace vx::catalogue
