/*
 * Keeps two lists of grammars, those found by scanning a folder and those named by a fetched XML
 * list, and feeds them to menus, to lookups by type identifier or extension, and to documents. The
 * folder scan runs on a task queue and reports back to the main thread, while the list is fetched
 * asynchronously into a temporary file and then parsed. One mutex guards both lists; code that
 * acts on an entry copies what it needs under the lock and goes on after releasing it. Changes are
 * announced by signals, from which the menus are rebuilt. Setup and teardown at the end tie this
 * to the program, and teardown order matters because handles and callbacks refer to one another.
 */
#include "catalogue/grammarcatalogue.h"

#include "catalogue/grammarsuggester.h"
#include "catalogue/openedgrammarlist.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "actions/programactions.h"
#include "grammar/inspectorpanes.h"
#include "messages/messagedialogcontroller.h"
#include "platform/accessletters.h"
#include "platform/notificationhub.h"
#include "platform/paths.h"
#include "platform/prompts.h"
#include "platform/desktopnotifications.h"
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "platform/typetable.h"
#include "platform/systemlog.h"
#include "text/stringbridge.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QVariantMap>

#include <formatsreader.h>
#include <grammar.h>
#include <grammarmanager.h>
#include <log.h>
#include <rc.h>
#include <trace.h>

namespace vx::catalogue {

namespace {

GrammarManager *g_sharedManager = nullptr;

const QString kInstalledItem = QStringLiteral("grammarInstalledMenuItem");
const QString kDownloadItem = QStringLiteral("grammarDownloadMenuItem");

// The header of one grammar file.
bool readHeader(const QString &path, HLOG hLog, InstalledGrammar *out, HGRAMMARMANAGER hScanManager = nullptr)
{
    // The callback copies the header values out while the grammar handle is at hand, so the entry
    // holds strings and no handle. `out` is filled only through that callback, so callers use it
    // only after a true result.
    return readGrammarAlone(
        path, hLog, true,
        [&](HGRAMMAR hGrammar) {
            out->path = path;
            out->name = grammarName(hGrammar);
            out->uti = grammarUTI(hGrammar);
            out->extensions = TypeTable::splitExtensions(grammarFileExtension(hGrammar));
        },
        nullptr, hScanManager);
}

// The two overloads let lookUp() serve both lists: an installed grammar has one identifier, a
// downloadable one may have several.
bool hasUTI(const InstalledGrammar &g, const QString &uti)
{
    return g.uti == uti;
}

bool hasUTI(const RemoteGrammar &g, const QString &uti)
{
    return g.utis.contains(uti);
}

// The lookup rule of both lists: the type identifier goes before the
// extension across the whole list (a later entry of that identifier wins
// over an earlier one listing only the extension); both compare exactly.
template <typename Entry>
const Entry *lookUp(const QList<Entry> &list, const QString &uti, const QString &fileExtension)
{
    // An empty identifier must skip this pass, or it would match the first installed entry whose
    // own identifier is empty. Example: with A (no identifier, extension "bin") before B
    // (identifier "x.y", extension "dat"), asking for "x.y" and "bin" gives B; asking for "" and
    // "bin" gives A.
    if (!uti.isEmpty()) {
        for (const Entry &g : list)
            if (hasUTI(g, uti))
                return &g;
    }
    if (!fileExtension.isEmpty()) {
        for (const Entry &g : list)
            if (g.extensions.contains(fileExtension))
                return &g;
    }
    // The pointers returned above point into the list itself, so a caller must hold the lock until
    // it has copied what it wants.
    return nullptr;
}

// A null handle becomes an empty string, so the callers below can test for emptiness alone.
QString text(HSTRING h)
{
    return h != nullptr ? StringBridge::stringFromHandle(h) : QString();
}

// Why a downloadable grammar's address is left out of the list (empty when
// it is listed): only https, plain http only from the loopback address, and
// an address the installer takes.
QString remoteRefusal(const QUrl &url)
{
    // A relative address has no scheme and could not be fetched by itself, so it is turned away
    // before the scheme is looked at.
    if (!url.isValid() || url.isRelative())
        return QStringLiteral("not an address");
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") &&
        !(scheme == QLatin1String("http") && ResourceInstaller::isLoopbackHost(url.host())))
        return QStringLiteral("grammars are downloaded over https only");
    return ResourceInstaller::refusal(url);
}

// The entries of a list read by the core, in list order.  An entry without
// grammar, or with an address that is not downloaded, is left out (and said
// so in the system log).
QList<RemoteGrammar> remoteEntries(HFORMATS hFormats)
{
    QList<RemoteGrammar> out;
    int count = 0;
    // Without a count there is nothing to walk; the caller then gets an empty list, the same as
    // for a list without usable entries.
    if (const RC rc = FormatsQueryFormatCount(hFormats, &count); rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return out;
    }
    for (int i = 0; i < count; ++i) {
        HFORMAT hFormat = nullptr;
        // A format that can't be fetched ends the walk but keeps the entries gathered so far; a
        // type that fails further down is merely skipped.
        if (FormatsQueryFormatAtIndex(hFormats, i, &hFormat) != RC_SUCCESS)
            break;
        RemoteGrammar g;
        HFORMATNAME hName = nullptr;
        HSTRING hLong = nullptr;
        // Only the first name counts. If either query fails the name stays empty: such an entry
        // gets no menu item, yet lookUp() can still find it by identifier or extension.
        if (FormatQueryNameAtIndex(hFormat, 0, &hName) == RC_SUCCESS &&
            FormatNameQueryLongName(hName, &hLong) == RC_SUCCESS)
            g.name = text(hLong);
        // The count starts at zero and its query is not checked, so a failed query simply means no
        // types. The extension count below works the same way.
        int types = 0;
        FormatQueryTypeCount(hFormat, &types);
        for (int t = 0; t < types; ++t) {
            HFORMATTYPE hType = nullptr;
            if (FormatQueryTypeAtIndex(hFormat, t, &hType) != RC_SUCCESS)
                continue;
            HSTRING hUTI = nullptr;
            if (FormatTypeQueryUTI(hType, &hUTI) == RC_SUCCESS && hUTI != nullptr)
                g.utis << text(hUTI);
            int extensions = 0;
            FormatTypeQueryFileExtensionCount(hType, &extensions);
            // Identifiers and extensions of all types go into the same two flat lists, so a lookup
            // can't tell which extension belonged to which identifier.
            for (int e = 0; e < extensions; ++e) {
                HSTRING hExt = nullptr;
                if (FormatTypeQueryFileExtensionAtIndex(hType, e, &hExt) == RC_SUCCESS && !text(hExt).isEmpty())
                    g.extensions << text(hExt);
            }
        }
        HFORMATGRAMMAR hGrammar = nullptr;
        HSTRING hUrl = nullptr;
        // Only the first grammar of a format is considered. The order of the tests matters: the
        // address is asked of a handle that the first query has delivered.
        if (FormatQueryGrammarAtIndex(hFormat, 0, &hGrammar) != RC_SUCCESS ||
            FormatGrammarQueryUrl(hGrammar, &hUrl) != RC_SUCCESS || hUrl == nullptr) {
            SystemLog::write(QStringLiteral("No grammar element for grammar with name '%1'").arg(g.name));
            continue;
        }
        // Strict parsing leaves a malformed address invalid instead of repairing it, so
        // remoteRefusal() reports it rather than a guessed address being used.
        g.url = QUrl(text(hUrl), QUrl::StrictMode);
        if (const QString refused = remoteRefusal(g.url); !refused.isEmpty()) {
            SystemLog::write(QStringLiteral("Grammar '%1' of the downloadable list left out: '%2': %3")
                                 .arg(g.name, text(hUrl), refused));
            continue;
        }
        out << g;
    }
    return out;
}

} // namespace

// A call after destroyShared() would build a new instance, so teardown code asks exists() first.
GrammarManager &GrammarManager::shared()
{
    if (g_sharedManager == nullptr)
        g_sharedManager = new GrammarManager;
    return *g_sharedManager;
}

bool GrammarManager::exists()
{
    return g_sharedManager != nullptr;
}

void GrammarManager::destroyShared()
{
    // The pointer is cleared before the destructor runs, so exists() is already false during
    // destruction, and a second call deletes null, which does nothing.
    delete std::exchange(g_sharedManager, nullptr);
}

GrammarManager::GrammarManager()
    : m_updateOperationsQueue(std::make_unique<SerialTaskQueue>(QStringLiteral("Grammar Scan Queue")))
{
    // The log comes first because the opened-grammar list made at the end takes it, and a failure
    // here skips making the core manager altogether.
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
        // A missing schema file is no error: the manager then works without one. The path is made
        // absolute so that it doesn't depend on the working directory.
        if (rc == RC_SUCCESS && QFileInfo::exists(schema) && hSchema)
            rc = GrammarManagerSetGrammarSchema(m_grammarManager.get(), hSchema.get());
        // The core gets a plain function plus `this` as user data; the destructor must take this
        // back before the object goes.
        if (rc == RC_SUCCESS)
            rc = GrammarManagerSetQueryCallback(m_grammarManager.get(), &GrammarManager::queryGrammar, this);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    // Made even when a step above failed, possibly with null handles, because openedGrammars()
    // dereferences the pointer without a test.
    m_opened = std::make_unique<OpenedGrammarList>(m_grammarManager.get(), m_log.get());
}

GrammarManager::~GrammarManager()
{
    m_updateOperationsQueue.reset(); // cancels a running scan and waits for it
    if (m_listReply) {
        // Aborting a reply emits finished(). Disconnecting first keeps onRemoteListFinished() from
        // running on an object that is being torn down.
        m_listReply->disconnect(this);
        m_listReply->abort();
    }
    // The opened grammars were built on the manager and log handles, so they go while both still
    // exist.
    m_opened.reset();
    // The installer is a child of this object, but QObject deletes children only after the members
    // here are gone. Deleting it now ends it while the catalogue is still whole; deleting null is
    // harmless if it was never made.
    delete m_resourceInstaller.data();
    if (m_grammarManager) {
        // From here on the core can no longer call queryGrammar() with a pointer to this dying
        // object.
        GrammarManagerSetQueryCallback(m_grammarManager.get(), nullptr, nullptr);
        // Grammars that grammar references read stay registered, holding the
        // manager as it holds them, until they are unregistered here.
        int count = 0;
        // Index 0 is taken each time because unregistering shortens the list. A failure breaks
        // out, since the count would otherwise stay above zero and the loop would never end.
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
    // Cancelling comes before clearing. An old scan that waits for the lock meanwhile sees the
    // cancellation once it gets the lock and does not append to the emptied list.
    m_updateOperationsQueue->cancelAll();
    {
        QMutexLocker locker(&m_lock);
        m_installed.clear();
    }
    const QString folder = Paths::grammarsDir();
    // Folder and log handle are fetched here and captured by value, so the task needs `this` only
    // for the list, the lock and the final report.
    const HLOG hLog = m_log.get();
    m_updateOperationsQueue->enqueue([this, folder, hLog](const TaskContext &context) {
        // One manager of the scan's own for every header read: none of the
        // half-read grammars is ever found by a lookup of the program's.
        Ref<HGRAMMARMANAGER> scanManager;
        // A failure is only traced: the scan goes on with a null manager, the value readHeader()
        // also takes as its default.
        if (const RC rc = GrammarManagerCreate(scanManager.out()); rc != RC_SUCCESS)
            TRACE_RC(rc);
        // Subfolders are searched too and hidden files count, but directories reached through
        // symbolic links are not entered.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext() && !context.isCancelled()) {
            // next() has to come before fileInfo(), which describes the entry last stepped to.
            const QString path = it.next();
            // The extension test is exact: "x.GRAMMAR" is no grammar file.
            // Only plain files are read (a pipe would never end).
            const QFileInfo info = it.fileInfo();
            if (info.suffix() != QLatin1String("grammar") || !info.isFile())
                continue;
            // The file is read before the lock is taken, so lookups and menus are not held up by
            // slow parsing.
            InstalledGrammar grammar;
            if (!readHeader(path, hLog, &grammar, scanManager.get()))
                continue; // unreadable files are left out silently
            QMutexLocker locker(&m_lock);
            // Tested again under the lock, because the scan may have been cancelled while the
            // header was read or while waiting here.
            if (context.isCancelled())
                break;
            m_installed.append(grammar);
        }
        context.postToMain(this, [this] {
            // The flag and both signals belong to the main thread. The flag is set first so that
            // slots already see it, and the menus are rebuilt before those waiting for the end of
            // the scan are told.
            m_installedListRead = true;
            Q_EMIT installedGrammarsChanged();
            Q_EMIT scanFinished();
        });
    });
}

bool GrammarManager::scanRunning() const
{
    // Counts the queue's pending tasks, so it answers for any scan not yet finished, not just the
    // latest one.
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
    const InstalledGrammar *found = lookUp(m_installed, uti, fileExtension);
    // The path is copied into the result before the locker releases the mutex, which is what makes
    // the pointer from lookUp() usable here.
    return found != nullptr ? found->path : QString();
}

bool GrammarManager::addInstalledGrammar(const QString &path, bool notify)
{
    InstalledGrammar grammar;
    // On failure nothing has been touched: an older entry for the same path stays, and no signal
    // is sent.
    if (!readHeader(path, m_log.get(), &grammar))
        return false;
    {
        // Paths are compared as exact strings. The walk runs backwards so that removing an entry
        // does not shift those still to be looked at.
        QMutexLocker locker(&m_lock);
        // A grammar installed again replaces its old entry.
        for (qsizetype i = m_installed.size() - 1; i >= 0; --i)
            if (m_installed.at(i).path == grammar.path)
                m_installed.removeAt(i);
        m_installed.append(grammar);
    }
    // Sent after the lock is released: updateMenus() runs from this signal and takes the same
    // mutex, which is not recursive, so emitting under the lock would deadlock.
    Q_EMIT installedGrammarsChanged();
    if (notify) {
        // Empty values are left out, so a receiver must expect either key to be missing.
        // Extensions travel as one string: "bin" and "dat" become "bin dat".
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
    // No answer is not an error: whenever nothing can be offered the result is still RC_SUCCESS,
    // and `phFile` is left as the caller set it.
    auto *self = static_cast<GrammarManager *>(pUserData);
    if (self == nullptr || phFile == nullptr)
        return RC_SUCCESS;
    const QString path =
        self->installedGrammarForUTI(StringBridge::stringFromHandle(hUTI), StringBridge::stringFromHandle(hFileExtension));
    if (path.isEmpty())
        return RC_SUCCESS;
    // The thread-local reference owns the string whose bare handle is handed out. Since each
    // thread has its own, two mappings asking at once can't replace each other's answer.
    answer = StringBridge::stringHandle(path);
    *phFile = answer.get();
    return RC_SUCCESS;
}

// ---- Downloads ------------------------------------------------------------

QUrl GrammarManager::grammarCollectionUrl(QString *refusal)
{
    // Trimming makes a setting of blanks alone count as no address.
    const QString address = Settings::shared().stringValue(QStringLiteral("GrammarCollectionXML")).trimmed();
    auto refuse = [&](const QString &why) {
        if (refusal != nullptr)
            *refusal = why;
        return QUrl();
    };
    if (address.isEmpty())
        return refuse(QStringLiteral("No address of the grammar list is set"));
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // The host test also turns away text that parses as a URL but names no server, such as
    // "list.xml".
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("The address of the grammar list is no web address: '%1'").arg(address));
    // The list names the grammars that are offered: what arrives must be
    // what the server sent.
    if (scheme != QLatin1String("https") &&
        !(scheme == QLatin1String("http") && ResourceInstaller::isLoopbackHost(url.host())))
        return refuse(QStringLiteral("The grammar list is fetched over https only: '%1'").arg(address));
    return url;
}

void GrammarManager::setReachability(std::function<bool()> reachable)
{
    // An answer set before the first fetch also keeps downloadFormatsXMLWhenAvailable() from
    // loading the network backend and connecting to it.
    m_reachable = std::move(reachable);
}

void GrammarManager::fillGrammarDownloadMenu()
{
    downloadFormatsXMLWhenAvailable();
    // A list fetched earlier in this run comes back when remote grammars
    // are switched on again.
    bool listed = false;
    {
        QMutexLocker locker(&m_lock);
        listed = !m_remote.isEmpty();
    }
    // Signals only on the change from hidden to shown, so repeated calls don't rebuild the menus
    // for nothing.
    if (listed && !m_downloadMenuShown) {
        m_downloadMenuShown = true;
        Q_EMIT remoteGrammarsChanged();
    }
}

void GrammarManager::hideGrammarDownloadMenu()
{
    // Only the display is switched off: the list stays in memory, so remoteGrammarForUTI() still
    // answers from it and the menu can return without another fetch.
    m_downloadMenuShown = false;
    Q_EMIT remoteGrammarsChanged();
}

void GrammarManager::downloadFormatsXMLWhenAvailable()
{
    if (m_downloadStarted)
        return;
    QString refused;
    // Checked before the network is looked at, so that without a usable address neither a backend
    // is loaded nor a wait begun.
    if (grammarCollectionUrl(&refused).isEmpty()) {
        // No address is the deployment's choice; a wrong one is a fault.
        if (!Settings::shared().stringValue(QStringLiteral("GrammarCollectionXML")).trimmed().isEmpty())
            SystemLog::write(refused);
        return;
    }
    if (!m_reachable) {
        // Without a backend, or while it does not know, the network counts
        // as reachable: the fetch then fails like any other.
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            if (QNetworkInformation *info = QNetworkInformation::instance())
                connect(info, &QNetworkInformation::reachabilityChanged, this,
                        &GrammarManager::networkReachabilityChanged, Qt::UniqueConnection);
        }
        m_reachable = [] {
            QNetworkInformation *info = QNetworkInformation::instance();
            return info == nullptr || info->reachability() != QNetworkInformation::Reachability::Disconnected;
        };
    }
    // While waiting, the download does not count as started, so networkReachabilityChanged() can
    // come back through this method and pass the test at its top.
    if (!m_reachable()) {
        m_waitingForNetwork = true;
        return;
    }
    m_waitingForNetwork = false;
    downloadFormatsXML();
}

void GrammarManager::networkReachabilityChanged()
{
    // The waiting flag makes this a no-op for changes that no fetch is waiting on, and keeps an
    // early call from using an unset function.
    if (m_waitingForNetwork && m_reachable && m_reachable())
        downloadFormatsXMLWhenAvailable();
}

void GrammarManager::downloadFormatsXML()
{
    if (m_downloadStarted)
        return;
    const QUrl url = grammarCollectionUrl();
    if (url.isEmpty())
        return;
    // Set before anything can fail and never reset, so a failed attempt also uses up the one fetch
    // of this run.
    m_downloadStarted = true;
    // Qt replaces the XXXXXX with a unique part, and the file is removed when the object is
    // destroyed, which is how each ending below cleans up.
    m_formatsXML = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/VantorixIt-formats-XXXXXX.xml"));
    if (!m_formatsXML->open()) {
        remoteListFailed(m_formatsXML->errorString());
        return;
    }
    if (m_network == nullptr)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // Redirects are followed only within the same scheme, host and port; otherwise a server could
    // lead the fetch away from the address that grammarCollectionUrl() accepted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // In milliseconds: the request is aborted when no data moves for 30 seconds, so a stalled
    // server still leads to finished().
    request.setTransferTimeout(30000);
    m_listReply = m_network->get(request);
    connect(m_listReply, &QNetworkReply::readyRead, this, &GrammarManager::onRemoteListData);
    connect(m_listReply, &QNetworkReply::finished, this, &GrammarManager::onRemoteListFinished);
}

void GrammarManager::onRemoteListData()
{
    if (!m_listReply || !m_formatsXML)
        return;
    const QByteArray bytes = m_listReply->readAll();
    QString problem;
    // Checked before writing, so the file never grows past the limit. With 16777216 bytes allowed
    // and 16777000 stored, a chunk of 216 still fits and one of 217 ends the download.
    if (m_formatsXML->size() + bytes.size() > m_remoteListMaximumSize)
        problem = QCoreApplication::translate("VantorixIt", "The resource is larger than %1 bytes")
                      .arg(m_remoteListMaximumSize);
    else if (m_formatsXML->write(bytes) != bytes.size())
        problem = m_formatsXML->errorString();
    if (problem.isEmpty())
        return;
    // The member is emptied and the signals are cut before abort(), which would otherwise call
    // onRemoteListFinished() and report the same failure twice. The null member also tells that
    // method, when it is the caller, that all is over.
    QNetworkReply *reply = std::exchange(m_listReply, nullptr);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    remoteListFailed(problem);
}

void GrammarManager::onRemoteListFinished()
{
    QNetworkReply *reply = m_listReply;
    if (reply == nullptr)
        return;
    // Takes whatever arrived since the last readyRead; without it the end of the list could be
    // lost.
    onRemoteListData();
    if (m_listReply == nullptr)
        return; // failed while reading the rest
    m_listReply = nullptr;
    // Deletion is deferred because this runs inside a signal of the reply itself; that also keeps
    // the reply usable for the tests below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status outside 200 to 299 is reported with the server's own phrase, for example "HTTP
    // status 404 Not Found". Status 0 means no HTTP answer came, so the network error text is
    // used.
    if (reply->error() != QNetworkReply::NoError && (status < 200 || status > 299)) {
        if (status != 0)
            remoteListFailed(tr("HTTP status %1 %2")
                                 .arg(status)
                                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                                 .trimmed());
        else
            remoteListFailed(reply->errorString());
        return;
    }
    // Reached when the answer began well but the transfer broke off, say status 200 and then a
    // lost connection; the partial file must not be parsed.
    if (reply->error() != QNetworkReply::NoError) {
        remoteListFailed(reply->errorString());
        return;
    }
    // The parser opens the file by name, so bytes still in this object's buffer have to reach the
    // disk first.
    if (!m_formatsXML->flush()) {
        remoteListFailed(m_formatsXML->errorString());
        return;
    }
    readRemoteList(m_formatsXML->fileName());
    m_formatsXML.reset(); // the temporary copy goes
}

void GrammarManager::readRemoteList(const QString &path)
{
    Ref<HFORMATS> formats;
    const RC rc = FormatsRead(formats.out(), QFile::encodeName(path).constData(), 0, "en", m_log.get());
    // A list with stray text is still read as far as it goes.
    if ((rc != RC_SUCCESS && rc != 10) || !formats) {
        TRACE_RC(rc);
        SystemLog::write(QStringLiteral("The grammar list '%1' couldn't be read: %2")
                             .arg(grammarCollectionUrl().toString(), SystemLog::problemText(rc)));
        Q_EMIT remoteListEnded(false);
        return;
    }
    // Built outside the lock, since it walks the whole list and writes to the log; only the swap
    // below needs protection.
    QList<RemoteGrammar> entries = remoteEntries(formats.get());
    {
        QMutexLocker locker(&m_lock);
        m_remote = std::move(entries);
    }
    // Set before the signal, because updateMenus() reads it to decide whether the download menu is
    // visible.
    m_downloadMenuShown = true;
    Q_EMIT remoteGrammarsChanged();
    Q_EMIT remoteListEnded(true);
}

void GrammarManager::remoteListFailed(const QString &error)
{
    const QString url = grammarCollectionUrl().toString();
    // Dropping the temporary file here covers failures at each stage of the fetch. The remote list
    // is left as it was.
    m_formatsXML.reset();
    SystemLog::write(QStringLiteral("Download failed! Error - %1 %2").arg(error, url));
    DesktopNotifier::controller().notifyDownloadFailed(url, QString(), error);
    Q_EMIT remoteListEnded(false);
}

QList<RemoteGrammar> GrammarManager::remoteGrammars() const
{
    QMutexLocker locker(&m_lock);
    return m_remote;
}

QUrl GrammarManager::remoteGrammarForUTI(const QString &uti, const QString &fileExtension) const
{
    QMutexLocker locker(&m_lock);
    const RemoteGrammar *found = lookUp(m_remote, uti, fileExtension);
    return found != nullptr ? found->url : QUrl();
}

void GrammarManager::installFormat(int index)
{
    QUrl url;
    QString name;
    {
        // The index comes from a menu item built earlier, so it is checked against the list as it
        // is now.
        QMutexLocker locker(&m_lock);
        if (index < 0 || index >= m_remote.size())
            return;
        url = m_remote.at(index).url;
        name = m_remote.at(index).name;
    }
    if (url.isEmpty()) {
        SystemLog::write(QStringLiteral("No grammar element for grammar with name '%1'").arg(name));
        return;
    }
    installGrammar(url);
}

void GrammarManager::installGrammar(const QUrl &url)
{
    // The catalogue passes itself as observer: a finished install comes back through
    // resourceInstalled(), which adds the file to the installed list and posts the notification.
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
    // Called without the lock held, as opening may read other grammars and so come back through
    // queryGrammar(), which takes it. The callback can receive a null handle, and then no window
    // is shown.
    openGrammarReportingFailure(openedGrammars(), path, QApplication::activeWindow(), this,
                                [this](HGRAMMAR hGrammar) {
                                    if (hGrammar != nullptr)
                                        openedGrammars().showWindowOf(hGrammar);
                                });
}

void GrammarManager::updateMenus(QMenu *installed, QMenu *download)
{
    // Clearing also deletes the old items, which the menu owns, and their connections with them.
    installed->clear();
    const QList<InstalledGrammar> grammars = installedGrammars();
    QStringList installedNames;
    for (int i = 0; i < grammars.size(); ++i) {
        // Unnamed entries are skipped but `i` keeps counting, so items carry positions in the full
        // list: names "A", "" and "C" give items 0 and 2, the indexes that openGrammar() expects.
        if (grammars.at(i).name.isEmpty())
            continue;
        installedNames << grammars.at(i).name;
        QAction *item = installed->addAction(AccessLetters::escaped(grammars.at(i).name));
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] { openGrammar(i); });
    }
    AccessLetters::give(installed);
    installed->menuAction()->setEnabled(!installed->isEmpty());

    // A grammar already installed under its name is not offered again.
    download->clear();
    const QList<RemoteGrammar> remote = remoteGrammars();
    for (int i = 0; i < remote.size(); ++i) {
        // Names are compared exactly, and only with installed grammars that have a name. As above,
        // `i` stays the index into the full remote list for installFormat().
        if (remote.at(i).name.isEmpty() || installedNames.contains(remote.at(i).name))
            continue;
        QAction *item = download->addAction(AccessLetters::escaped(remote.at(i).name));
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] { installFormat(i); });
    }
    AccessLetters::give(download);
    // With everything on offer already installed the menu is empty, and it is then hidden just as
    // if it were switched off.
    const bool shown = m_downloadMenuShown && !download->isEmpty();
    download->menuAction()->setVisible(shown);
    download->menuAction()->setEnabled(shown);
}

void GrammarManager::decorateFileMenu(QMenu *file)
{
    // The submenu's object name marks a menu already handled, so a File menu reaching this twice,
    // by signal and by the loop in installCatalogue(), gets one set of submenus and connections.
    if (file == nullptr ||
        file->findChild<QMenu *>(QStringLiteral("installedGrammarsMenu"), Qt::FindDirectChildrenOnly) != nullptr)
        return;
    QAction *open = ProgramActions::shared().openDocument();
    const QList<QAction *> actions = file->actions();
    const qsizetype at = actions.indexOf(open);
    // Both submenus go in front of the same action, so they keep their order: New, Open, Recent
    // becomes New, Open, Installed, Download, Recent. If Open is last or absent, `before` is null
    // and they are appended.
    QAction *before = at >= 0 && at + 1 < actions.size() ? actions.at(at + 1) : nullptr;
    auto submenu = [&](const QString &title, const QString &objectName, const QString &itemName) {
        auto *menu = new QMenu(title, file);
        menu->setObjectName(objectName);
        menu->setAccessibleName(AccessLetters::shown(menu->title()));
        menu->menuAction()->setObjectName(itemName);
        file->insertMenu(before, menu);
        return menu;
    };
    QMenu *installed = submenu(tr("Open &Installed Grammar"),
                               QStringLiteral("installedGrammarsMenu"), kInstalledItem);
    QMenu *download =
        submenu(tr("&Download Grammar"), QStringLiteral("remoteGrammarsMenu"), kDownloadItem);
    // Filled once by hand, since the lists may have been read before this menu existed and no
    // further signal need follow.
    updateMenus(installed, download);
    // The submenu is the context object, so the connection ends with it. Both submenus are
    // children of the File menu and go when it goes.
    connect(this, &GrammarManager::installedGrammarsChanged, installed,
            [this, installed, download] { updateMenus(installed, download); });
    connect(this, &GrammarManager::remoteGrammarsChanged, installed,
            [this, installed, download] { updateMenus(installed, download); });
}

// ---- In the program ----------------------------------------------------------

document::DocumentServices documentServices()
{
    using document::ReferenceDocument;
    GrammarManager &catalogue = GrammarManager::shared();
    document::DocumentServices services;
    services.grammarManager = catalogue.hGrammarManager();
    // This and the handle above are not owned by the services: they are valid only until
    // uninstallCatalogue() runs.
    services.openedGrammars = &catalogue.openedGrammars();
    // The suggestion waits until the new window is on screen and, for a
    // file handed over at start, until the scan of the installed grammars
    // has ended; it is dropped when the document went meanwhile.
    services.suggestGrammar = [](ReferenceDocument &doc, const QString &) {
        // The document is the timer's context, so the captured pointer is used only while the
        // document lives; the connection below is tied to it in the same way.
        QTimer::singleShot(0, &doc, [doc = &doc] {
            GrammarManager &grammars = GrammarManager::shared();
            if (!grammars.scanRunning()) {
                GrammarSuggester::shared().suggestGrammarForDocument(*doc);
                return;
            }
            // The slot has to cut its own connection, which is known only once connect() has
            // returned, so both share it through this holder.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(&grammars, &GrammarManager::scanFinished, doc, [doc, once] {
                // Without this each later scan would suggest a grammar for the same document
                // again.
                QObject::disconnect(*once);
                GrammarSuggester::shared().suggestGrammarForDocument(*doc);
            });
        });
    };
    services.suggestInstalledGrammar = [](ReferenceDocument &doc, const QString &extension) {
        GrammarSuggester::shared().suggestInstalledGrammarForDocument(doc, extension);
    };
    services.suggestOpenedGrammar = [](ReferenceDocument &doc, const QString &extension) {
        GrammarSuggester::shared().suggestOpenedGrammarForDocument(doc, extension);
    };
    return services;
}

void installCatalogue()
{
    GrammarManager &catalogue = GrammarManager::shared();
    // The grammar-reference pane's file dialog opens in the grammar folder.
    grammar::GrammarRefPane::setGrammarFolder([] { return ResourceInstaller::grammarFolder(); });
    // Every File menu gets the submenus, also those made before the
    // catalogue (a start panel's).
    QObject::connect(&ProgramActions::shared(), &ProgramActions::fileMenuAdded, &catalogue,
                     &GrammarManager::decorateFileMenu);
    // The connection above covers File menus made from now on; this loop covers those that exist
    // already.
    for (QMenu *file : ProgramActions::shared().fileMenus())
        catalogue.decorateFileMenu(file);
}

void uninstallCatalogue()
{
    // Without this test shared() would build a whole catalogue only for it to be destroyed again.
    if (!GrammarManager::exists())
        return;
    // An empty function takes the place of the folder lookup, so the pane keeps nothing from the
    // catalogue.
    grammar::GrammarRefPane::setGrammarFolder({});
    // The suggester goes while the catalogue, which documentServices() pairs it with, still
    // exists.
    GrammarSuggester::destroyShared();
    // Documents still open let go of the opened grammars before they go.
    GrammarManager::shared().openedGrammars().closeAll();
    GrammarManager::destroyShared();
}

} // namespace vx::catalogue
