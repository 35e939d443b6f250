/*
 * Fetches a resource over the network into a hidden temporary file beside its destination, then
 * has a queue worker check it and write it into place. installResource() starts a transfer, the
 * reply's signals drive begin() and onReadyRead(), and complete() passes the finished copy to the
 * worker, whose outcome returns through installed(). Two maps hold the running downloads:
 * m_downloads by the fetched URL, to turn away duplicates, and m_files by reply, to find the
 * record. end() takes a download out of both maps and deletes its record, so after fail(),
 * discard() or end() a DownloadFile reference must not be touched again.
 */
#include "catalogue/resourceinstaller.h"
#include "catalogue/openedgrammarlist.h"
#include "platform/crossthread.h"
#include "platform/desktopnotifications.h"
#include "platform/paths.h"
#include "platform/prompts.h"
#include "platform/safesave.h"
#include "platform/scriptpermissions.h"
#include "platform/serialtaskqueue.h"
#include "platform/systemlog.h"

#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimeZone>

#include "gio.h"
#include "rc.h"

#include <memory>

namespace vx {

namespace {

// Both schemes are written in lower case because QUrl gives schemes in lower case and the
// comparisons here are case-sensitive.
constexpr char kGrammarScheme[] = "grammar";
constexpr char kScriptScheme[] = "vantorixitscript";
// The body is read in pieces of this size, and the network layer keeps at
// most this much unread.
constexpr qint64 kChunkBytes = 256 * 1024;

// The downloaded bytes, from the start of the copy, into the stream of the
// atomic write.
RC copyInto(QFile &from, HGIO hGio)
{
    // The copy starts at byte 0 wherever the handle stood before.
    if (!from.seek(0))
        return RC_FILE_READ;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = from.read(chunk.data(), chunk.size());
        if (n < 0)
            return RC_FILE_READ;
        // A read of 0 bytes is the end of the file, so an empty download writes nothing and still
        // succeeds.
        if (n == 0)
            return RC_SUCCESS;
        const RC rc = GioWrite(hGio, chunk.constData(), UINT64(n));
        if (rc != RC_SUCCESS)
            return rc;
    }
}

// The limit itself is allowed, since the callers test with ">": at the default of 64 MiB a body of
// 67108864 bytes passes and one byte more fails.
QString tooLarge(qint64 maximum)
{
    return QCoreApplication::translate("VantorixIt", "The resource is larger than %1 bytes").arg(maximum);
}

// Whether the file reads as a grammar; a page of an error, a login portal or
// a truncated file must not replace a working grammar.
bool readsAsGrammar(const QString &path, QString *error)
{
    QString problem;
    // The whole grammar is read, not just its header, so damage further down is noticed too. It is
    // read in a manager of its own, which keeps the candidate out of the program's lookups.
    if (catalogue::readGrammarAlone(path, nullptr, false, {}, &problem))
        return true;
    if (error != nullptr)
        *error = QCoreApplication::translate("VantorixIt", "The downloaded file is no grammar: %1").arg(problem);
    return false;
}

// A downloaded grammar that holds scripts is remembered under every name it
// is found by (a link and its target), so that its scripts run only once the
// user allowed them; one without scripts clears what an earlier download
// left.
void rememberScripts(bool scripts, const QByteArray &hash, const QStringList &paths)
{
    for (const QString &path : paths) {
        if (scripts)
            scriptpermissions::rememberDownload(path, hash);
        else
            scriptpermissions::forgetDownload(path);
    }
}

} // namespace

// What the install queue did with a complete download.
struct ResourceInstaller::Placed {
    // installed() tests this before `saved`, which keeps its default value when the check failed
    // and no write was tried.
    QString problem;    // set: the download failed before anything was written
    SaveOutcome saved;
    bool holdsScripts = false;
    QByteArray hash;    // of a grammar holding scripts
};

// Owned by m_files as a raw pointer from installResource() until end() or the installer's
// destructor deletes it; used on the window's thread only.
struct ResourceInstaller::DownloadFile {
    QPointer<QNetworkReply> download;
    // The key in m_downloads; it stays the first address even when a redirect is followed.
    QUrl transferUrl;
    QString destination;
    QString originalScheme;
    ResourceInstallationObserver *observer = nullptr;
    // Taken when the request is made; it decides whether begin() asks before overwriting.
    bool existsLocally = false;
    bool notModifiedOnServer = false;
    // The body goes here; it replaces `destination` only once complete.
    std::unique_ptr<QTemporaryFile> part;
    qint64 received = 0;       // every byte of the body so far
    // Set by the first call of begin(), whatever that call decides, so that a response is judged
    // once.
    bool begun = false;
    // The overwrite question while it is open (its answer's context): the
    // body goes on into `part` meanwhile, under the same size limit.
    QPointer<QObject> question;
    bool finishedWhileAsking = false;
    // Complete and handed to the install queue.
    bool placing = false;

    ~DownloadFile()
    {
        // A download can end with its question still open, for example when the body passes the
        // size limit meanwhile; the question then goes with the record.
        if (question)
            question->deleteLater(); // withdraws the question
    }
};

// A network manager or notifier passed in stays the caller's, while one made here is a child and
// goes with the installer. The post box is shared because each queued task holds it too and may
// still post to it after the installer let go of its own reference.
ResourceInstaller::ResourceInstaller(QNetworkAccessManager *network, DesktopNotifier *notifier, QObject *parent)
    : QObject(parent),
      m_network(network != nullptr ? network : new QNetworkAccessManager(this)),
      m_notifier(notifier != nullptr ? notifier : &DesktopNotifier::controller()),
      m_installQueue(std::make_unique<SerialTaskQueue>(QStringLiteral("Resource Install Queue"))),
      m_installNotices(std::make_shared<PostBox>(this))
{
}

// The box is closed first because the notices posted to it carry this installer's pointer.
ResourceInstaller::~ResourceInstaller()
{
    m_installNotices->close();
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        // abort() makes the reply emit finished(); while still connected, that would run
        // onFinished() and change m_files in the middle of this loop.
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
        delete it.value();
    }
}

QString ResourceInstaller::grammarFolder()
{
    return Paths::grammarsDir();
}

QString ResourceInstaller::scriptFolder()
{
    return Paths::scriptsDir();
}

QString ResourceInstaller::folderForScheme(const QString &scheme, const QString &extension)
{
    // Either the scheme or the extension is enough, and the grammar test comes first: a script URL
    // naming "x.grammar" goes to the grammar folder, one naming "x.txt" to the script folder. An
    // https URL has only its extension to go by, compared case-sensitively.
    if (scheme == QLatin1String(kGrammarScheme) || extension == QLatin1String("grammar"))
        return grammarFolder();
    if (scheme == QLatin1String(kScriptScheme) || extension == QLatin1String("script"))
        return scriptFolder();
    return {};
}

QString ResourceInstaller::ensureResourceFolderExistsForScheme(const QString &scheme, const QString &extension)
{
    const QString folder = folderForScheme(scheme, extension);
    if (folder.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return {};
    return folder;
}

// Only a literal address counts, as no name is looked up: "::1" is loopback, "localhost" is not.
bool ResourceInstaller::isLoopbackHost(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QUrl ResourceInstaller::transferUrl(const QUrl &requested)
{
    const QString scheme = requested.scheme();
    // With a grammar: URL, a loopback address on port 8080 becomes http on port 8080, and any
    // other host becomes https. An explicit https is kept even for loopback.
    const bool plain = scheme == QLatin1String("http")
                       || (scheme != QLatin1String("https") && isLoopbackHost(requested.host()));
    QUrl url;
    url.setScheme(plain ? QStringLiteral("http") : QStringLiteral("https"));
    url.setHost(requested.host());
    url.setPort(requested.port());
    url.setPath(requested.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    return url;
}

QString ResourceInstaller::refusal(const QUrl &requested)
{
    const QString scheme = requested.scheme();
    if (scheme != QLatin1String(kGrammarScheme) && scheme != QLatin1String(kScriptScheme)
        && scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return QStringLiteral("Resources are not downloaded over '%1'").arg(scheme);
    // The host and http rules judge the address really fetched: a grammar: URL of a remote host
    // has become https here and passes, while an http: URL of the same host stays http and is
    // refused.
    const QUrl transfer = transferUrl(requested);
    if (transfer.host().isEmpty())
        return QStringLiteral("The URL names no host");
    // Grammars hold scripts that run when they map a file: what arrives must
    // be what the server sent.
    if (transfer.scheme() == QLatin1String("http") && !isLoopbackHost(transfer.host()))
        return QStringLiteral("Resources are downloaded over https only");
    const QString name = destinationName(requested);
    if (name.isEmpty())
        return QStringLiteral("The URL names no file that can be installed");
    if (scheme == QLatin1String(kGrammarScheme) && !name.endsWith(QLatin1String(".grammar")))
        return QStringLiteral("The name of a grammar must end in \".grammar\": '%1'").arg(name);
    if (folderForScheme(scheme, QFileInfo(name).suffix()).isEmpty())
        return QStringLiteral("'%1' is neither a grammar nor a script").arg(name);
    return {};
}

QString ResourceInstaller::destinationName(const QUrl &requested)
{
    // The last segment as sent, then decoded: "%2F" must not hide a "/".
    const QString encoded = requested.path(QUrl::FullyEncoded);
    // "/dir/a%2Fb.grammar" gives the segment "a%2Fb.grammar", which decodes to "a/b.grammar" and
    // is rejected for its slash. Cutting after decoding would have let "b.grammar" through. A path
    // ending in "/" leaves an empty name, and the test for a leading dot covers "." and ".." as
    // well.
    const QString name = QUrl::fromPercentEncoding(encoded.mid(encoded.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0)))
        return {};
    return name;
}

// Expects the result of transferUrl(), not the URL the user gave: a grammar: URL is never a key,
// even while its https form is being fetched.
bool ResourceInstaller::isDownloading(const QUrl &transferUrl) const
{
    return m_downloads.contains(transferUrl);
}

bool ResourceInstaller::installResource(const QUrl &url, ResourceInstallationObserver *observer)
{
    const QUrl transfer = transferUrl(url);
    // URLs differing only in query, fragment or user information share one transfer URL and count
    // as the same download. The entry stays until end(), so a repeat is also ignored while the
    // question is open or the worker is writing.
    if (m_downloads.contains(transfer))
        return false;

    const QString problem = refusal(url);
    if (!problem.isEmpty()) {
        SystemLog::write(QStringLiteral("Refused to download '%1': %2").arg(url.toString(), problem));
        return false;
    }
    const QString name = destinationName(url);
    const QString folder = ensureResourceFolderExistsForScheme(url.scheme(), QFileInfo(name).suffix());
    if (folder.isEmpty()) {
        SystemLog::write(QStringLiteral("Error getting resource path for URL '%1'").arg(url.toString()));
        return false;
    }

    auto d = std::make_unique<DownloadFile>();
    d->transferUrl = transfer;
    d->destination = folder + QLatin1Char('/') + name;
    d->originalScheme = url.scheme();
    d->observer = observer;

    QNetworkRequest request(transfer);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(m_transferTimeout);
    // Every redirect is checked: the bytes must come from the address the
    // user agreed to.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QFileInfo existing(d->destination);
    // exists() follows links and is false for a link whose target is gone; isSymLink() catches
    // that one, so the user is still asked before its name is used.
    if (existing.exists() || existing.isSymLink()) {
        d->existsLocally = true;
        const QDateTime modified = existing.lastModified();
        if (!modified.isValid()) {
            SystemLog::write(QStringLiteral("Error reading file attributes for: %1 - %2")
                                 .arg(d->destination, QStringLiteral("no modification date")));
        } else {
            // HTTP dates need English day and month names whatever the user's locale. "GMT" is
            // literal text in the format, so the time must be converted first: a file changed at
            // 10:30 in UTC+2 is sent as 08:30 GMT.
            request.setRawHeader("If-Modified-Since",
                                 QLocale(QLocale::English, QLocale::UnitedStates)
                                     .toString(modified.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                     .toLatin1());
        }
    }

    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(kChunkBytes);
    d->download = reply;
    // Both maps are filled before the signals are connected, so a handler finds the record. The
    // handlers capture the reply rather than the record, which may be gone when they run.
    m_downloads.insert(transfer, reply);
    m_files.insert(reply, d.release());
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &to) { onRedirected(reply, to); });
    return true;
}

// Returns nullptr once the download has ended; late signals, answers and worker outcomes are
// recognised and dropped this way.
ResourceInstaller::DownloadFile *ResourceInstaller::find(QNetworkReply *reply)
{
    return m_files.value(reply, nullptr);
}

// Called from both onReadyRead() and onFinished(), because a response without a body may finish
// without ever announcing data. After false, `d` is deleted. True does not promise that `part`
// exists: with a network error pending nothing is opened, and onReadyRead() checks for that.
bool ResourceInstaller::begin(DownloadFile &d)
{
    if (d.begun)
        return true;
    d.begun = true;
    QNetworkReply *reply = d.download;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The server holds nothing newer than the local copy, so the download ends before a temporary
    // file is made or a question asked.
    if (status == 304) {
        d.notModifiedOnServer = true;
        m_notifier->notifyFileNotModified(d.transferUrl.toString(), d.destination);
        end(reply);
        return false;
    }
    if (reply->error() != QNetworkReply::NoError)
        return true; // reported when it finishes
    if (status < 200 || status > 299) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        fail(d, tr("HTTP status %1 %2").arg(status).arg(reason).trimmed());
        return false;
    }

    // This spares the transfer of a body that is announced as too large. The length may be absent
    // or too small, so onReadyRead() counts the real bytes as well.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > m_maximumSize) {
        fail(d, tooLarge(m_maximumSize));
        return false;
    }

    const QString folder = QFileInfo(d.destination).absolutePath();
    // The leading dot keeps the copy apart from installed resources, since destinationName()
    // rejects names that begin with one.
    d.part = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/.download-XXXXXX"));
    if (!d.part->open()) {
        fail(d, d.part->errorString());
        return false;
    }
    if (d.existsLocally) {
        Alert question;
        question.icon = QMessageBox::Warning;
        question.objectName = QStringLiteral("OverwriteResource");
        if (d.originalScheme == QLatin1String(kGrammarScheme))
            question.title = tr("Overwrite older grammar?");
        else if (d.originalScheme == QLatin1String(kScriptScheme))
            question.title = tr("Overwrite older script?");
        else
            question.title = tr("Overwrite older version?");
        question.informativeText =
            tr("An older version of %1 exists locally: %2").arg(d.transferUrl.toString(), d.destination);
        question.buttons = {tr("Overwrite"), tr("Cancel")};
        // The transfer goes on while the question is open.
        QObject *context = new QObject(this);
        // The context identifies this question: onAnswer() compares it with the one in the record
        // and ignores an answer that no longer belongs to it.
        d.question = context;
        Prompts::current().ask(nullptr, question, context,
                               [this, reply, context](int answer) { onAnswer(reply, context, answer); });
    }
    return true;
}

void ResourceInstaller::onAnswer(QNetworkReply *reply, QObject *question, int answer)
{
    DownloadFile *d = find(reply);
    if (d == nullptr || d->question != question)
        return;
    question->deleteLater();
    // deleteLater() acts only later, so the pointer is cleared by hand. Otherwise onFinished()
    // could still see an open question and wait for an answer that has already been given.
    d->question = nullptr;
    if (answer != 0) {
        // Cancel: the transfer stops here, the old file stays.
        discard(*d);
        return;
    }
    // If the body is still arriving, nothing happens here and onFinished() completes the download,
    // as no question is open any more.
    if (d->finishedWhileAsking)
        complete(*d);
}

void ResourceInstaller::onRedirected(QNetworkReply *reply, const QUrl &to)
{
    DownloadFile *d = find(reply);
    if (d == nullptr)
        return;
    const QUrl &from = d->transferUrl;
    // A missing port counts as the scheme's default, so https with no port and https with port 443
    // are the same address. The comparison is always with the first URL, so a chain of redirects
    // cannot drift away step by step.
    const auto port = [](const QUrl &u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
    if (to.scheme() == from.scheme() && to.host().compare(from.host(), Qt::CaseInsensitive) == 0
        && port(to) == port(from)) {
        // Under the user-verified policy the reply follows a redirect only after this signal.
        Q_EMIT reply->redirectAllowed();
        return;
    }
    fail(*d, tr("Redirected to another address: %1").arg(to.toString()));
}

void ResourceInstaller::onReadyRead(QNetworkReply *reply)
{
    DownloadFile *d = find(reply);
    if (d == nullptr || !begin(*d) || d->part == nullptr)
        return;
    // Every byte is taken as it comes and counted against the limit, also
    // while the overwrite question is open.
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kChunkBytes);
        d->received += chunk.size();
        // Counted before writing, so the temporary file never grows past the limit. fail() deletes
        // the record, hence the immediate return.
        if (d->received > m_maximumSize) {
            fail(*d, tooLarge(m_maximumSize));
            return;
        }
        if (d->part->write(chunk) != chunk.size()) {
            fail(*d, d->part->errorString());
            return;
        }
    }
}

void ResourceInstaller::onFinished(QNetworkReply *reply)
{
    DownloadFile *d = find(reply);
    if (d == nullptr)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 304 that arrives together with a reply error is still "not modified", not a failure.
        // begin() must not have run before, since a second call would return at once and leave the
        // download unended.
        if (status == 304 && !d->begun) {
            begin(*d);
            return;
        }
        fail(*d, reply->errorString());
        return;
    }
    if (!begin(*d))
        return;
    // Takes what is still buffered in the reply. This may fail the download and delete `d`, so the
    // record is looked up again and only the pointers are compared.
    onReadyRead(reply);
    if (find(reply) != d)
        return;
    if (d->question) {
        d->finishedWhileAsking = true; // the answer completes it
        return;
    }
    complete(*d);
}

void ResourceInstaller::fail(DownloadFile &d, const QString &error)
{
    SystemLog::write(QStringLiteral("Download failed! Error - %1 %2").arg(error, d.transferUrl.toString()));
    m_notifier->notifyDownloadFailed(d.transferUrl.toString(), d.destination, error);
    // Comes last because it deletes `d`, whose URL and destination the messages above still need.
    end(d.download);
}

void ResourceInstaller::discard(DownloadFile &d)
{
    if (d.part != nullptr) {
        QTemporaryFile &part = *d.part;
        const QString copy = part.fileName();
        part.close();
        // Removed explicitly so that a failure can be reported; the temporary file's destructor
        // would try the removal without telling anyone.
        if (!part.remove()) {
            SystemLog::write(QStringLiteral("Error removing downloaded file '%1': '%2'").arg(copy, part.errorString()));
            m_notifier->notifyDeleteFileFailed(copy, part.errorString());
        }
    }
    end(d.download);
}

void ResourceInstaller::complete(DownloadFile &d)
{
    if (d.placing)
        return;
    QTemporaryFile &part = *d.part;
    // The worker opens the file by name through another handle and would miss bytes still buffered
    // in this one.
    if (!part.flush()) {
        fail(d, part.errorString());
        return;
    }
    d.placing = true;
    // The copy stays until the download ends here; the queue reads it by name.
    const QString copy = part.fileName();
    const QString destination = d.destination;
    QNetworkReply *reply = d.download;
    std::shared_ptr<PostBox> box = m_installNotices;
    // The task gets copies of the paths and never touches the record or the maps, which belong to
    // the window's thread. `this` and `reply` are only passed on to the notice. The record stays
    // alive meanwhile, and with it the temporary file being read.
    m_installQueue->enqueue([this, box, reply, copy, destination](const TaskContext &) {
        Placed placed;
        const bool grammar = destination.endsWith(QLatin1String(".grammar"));
        QFile downloaded(copy);
        if (!downloaded.open(QIODevice::ReadOnly)) {
            // Only grammars are checked for content; a script goes straight to the write.
            placed.problem = downloaded.errorString();
        } else if (!grammar || readsAsGrammar(copy, &placed.problem)) {
            // The program's one atomic write: a failure leaves the old file
            // as it was, a replaced file keeps its permissions and a link
            // stays a link to the file that takes the new bytes.
            placed.saved = saveAtomically(destination, [&downloaded](HGIO hGio) { return copyInto(downloaded, hGio); });
            if (placed.saved.ok && grammar) {
                // Scripts are looked for in the downloaded copy, which holds the bytes just
                // written, and the hash is computed only when there are some.
                placed.holdsScripts = scriptpermissions::grammarHoldsScripts(downloaded);
                if (placed.holdsScripts)
                    placed.hash = scriptpermissions::contentHash(downloaded);
            }
        }
        box->post([this, reply, placed] { installed(reply, placed); });
    });
}

void ResourceInstaller::installed(QNetworkReply *reply, const Placed &placed)
{
    DownloadFile *found = find(reply);
    if (found == nullptr)
        return;
    DownloadFile &d = *found;
    if (!placed.problem.isEmpty()) {
        fail(d, placed.problem);
        return;
    }
    // The content was fine but could not be put in place, so this is reported as a failed move,
    // naming both paths, and not through fail().
    if (!placed.saved.ok) {
        const QString copy = d.part->fileName();
        SystemLog::write(QStringLiteral("Error moving downloaded file '%1' to '%2': '%3'")
                             .arg(copy, d.destination, placed.saved.problem));
        m_notifier->notifyMoveFileFailed(copy, d.destination, placed.saved.problem);
        end(d.download);
        return;
    }

    // Recorded before the notifier and the observer hear of the file, so that an observer opening
    // the grammar at once meets the new script record. For a link, `writtenPath` is the target
    // that took the bytes.
    if (d.destination.endsWith(QLatin1String(".grammar")))
        rememberScripts(placed.holdsScripts, placed.hash, {d.destination, placed.saved.writtenPath});

    m_notifier->notifyDownloadComplete(d.transferUrl.toString(), d.destination);
    // Copied out because end() deletes the record. The observer is called after end(), when the
    // URL is free again, so it may start the same download anew.
    ResourceInstallationObserver *observer = d.observer;
    const QString destination = d.destination;
    end(d.download); // removes the downloaded copy
    if (observer != nullptr)
        observer->resourceInstalled(destination);
}

void ResourceInstaller::end(QNetworkReply *reply)
{
    // Taking the record out first makes a repeated call for the same reply do nothing.
    DownloadFile *d = m_files.take(reply);
    if (d == nullptr)
        return;
    const QUrl transfer = d->transferUrl;
    m_downloads.remove(transfer);
    // Disconnected before abort(), whose finished() signal would otherwise lead back into
    // onFinished().
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    // Deletion is deferred because this often runs inside one of the reply's own signals.
    reply->deleteLater();
    delete d; // removes an unfinished copy
    // Emitted last, from a copy of the URL, when both maps have already forgotten the download.
    Q_EMIT downloadEnded(transfer);
}

} // namespace vx
