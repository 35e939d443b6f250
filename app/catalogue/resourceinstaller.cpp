#include "catalogue/resourceinstaller.h"
#include "catalogue/openedgrammarlist.h"
#include "platform/desktopnotifications.h"
#include "platform/paths.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"

#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimeZone>

#include "rc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace vx {

namespace {

constexpr char kGrammarScheme[] = "grammar";
constexpr char kScriptScheme[] = "vantorixitscript";

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The mode a newly created file gets under the process's umask.
QFile::Permissions plainFilePermissions()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0644 & ~mask;
    QFile::Permissions p;
    if (mode & S_IRUSR) p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & S_IWUSR) p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & S_IRGRP) p |= QFile::ReadGroup;
    if (mode & S_IROTH) p |= QFile::ReadOther;
    return p;
}

// Whether the file reads as a grammar; a page of an error, a login portal or
// a truncated file must not replace a working grammar.
bool readsAsGrammar(const QString &path, QString *error)
{
    QString problem;
    if (catalogue::readGrammarAlone(path, nullptr, false, {}, &problem))
        return true;
    if (error != nullptr)
        *error = QCoreApplication::translate("VantorixIt", "The downloaded file is no grammar: %1").arg(problem);
    return false;
}

} // namespace

struct ResourceInstaller::DownloadFile {
    QPointer<QNetworkReply> download;
    QUrl transferUrl;
    QString destination;
    QString originalScheme;
    ResourceInstallationObserver *observer = nullptr;
    bool existsLocally = false;
    bool notModifiedOnServer = false;
    // The body goes here; it replaces `destination` only once complete.
    std::unique_ptr<QTemporaryFile> part;
    bool begun = false;
    bool asking = false;       // the overwrite question is open
    bool finishedWhileAsking = false;
    bool ended = false;
};

ResourceInstaller::ResourceInstaller(QNetworkAccessManager *network, DesktopNotifier *notifier, QObject *parent)
    : QObject(parent),
      m_network(network != nullptr ? network : new QNetworkAccessManager(this)),
      m_notifier(notifier != nullptr ? notifier : &DesktopNotifier::controller())
{
}

ResourceInstaller::~ResourceInstaller()
{
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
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

QUrl ResourceInstaller::transferUrl(const QUrl &requested)
{
    QUrl url;
    url.setScheme(requested.scheme() == QLatin1String("https") ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(requested.host());
    url.setPort(requested.port());
    url.setPath(requested.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    return url;
}

QString ResourceInstaller::destinationName(const QUrl &requested)
{
    // The last segment as sent, then decoded: "%2F" must not hide a "/".
    const QString encoded = requested.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(encoded.mid(encoded.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0)))
        return {};
    return name;
}

bool ResourceInstaller::isDownloading(const QUrl &transferUrl) const
{
    return m_downloads.contains(transferUrl);
}

bool ResourceInstaller::installResource(const QUrl &url, ResourceInstallationObserver *observer)
{
    const QUrl transfer = transferUrl(url);
    if (m_downloads.contains(transfer))
        return false;

    const QString name = destinationName(url);
    const QString folder =
        name.isEmpty() || transfer.host().isEmpty()
            ? QString()
            : ensureResourceFolderExistsForScheme(url.scheme(), QFileInfo(name).suffix());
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
    QFileInfo existing(d->destination);
    if (existing.exists() || existing.isSymLink()) {
        d->existsLocally = true;
        const QDateTime modified = existing.lastModified();
        if (!modified.isValid()) {
            SystemLog::write(QStringLiteral("Error reading file attributes for: %1 - %2")
                                 .arg(d->destination, QStringLiteral("no modification date")));
        } else {
            request.setRawHeader("If-Modified-Since",
                                 QLocale(QLocale::English, QLocale::UnitedStates)
                                     .toString(modified.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                     .toLatin1());
        }
    }

    QNetworkReply *reply = m_network->get(request);
    d->download = reply;
    m_downloads.insert(transfer, reply);
    m_files.insert(reply, d.release());
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    return true;
}

ResourceInstaller::DownloadFile *ResourceInstaller::find(QNetworkReply *reply)
{
    return m_files.value(reply, nullptr);
}

bool ResourceInstaller::begin(DownloadFile &d)
{
    if (d.begun)
        return true;
    d.begun = true;
    QNetworkReply *reply = d.download;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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

    const QString folder = QFileInfo(d.destination).absolutePath();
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
        // The question may run an event loop; the transfer goes on meanwhile.
        QPointer<QNetworkReply> guard(reply);
        d.asking = true;
        const int answer = Prompts::current().alert(nullptr, question);
        if (guard.isNull() || find(reply) != &d)
            return false;
        d.asking = false;
        if (answer != 0) {
            // Cancel: the transfer stops here, the old file stays.
            discard(d);
            return false;
        }
        if (d.finishedWhileAsking) {
            onFinished(reply);
            return false;
        }
    }
    return true;
}

void ResourceInstaller::onReadyRead(QNetworkReply *reply)
{
    DownloadFile *d = find(reply);
    if (d == nullptr || d->asking || !begin(*d))
        return;
    if (d->part == nullptr)
        return;
    const QByteArray chunk = reply->readAll();
    if (d->part->size() + chunk.size() > m_maximumSize) {
        fail(*d, tr("The resource is larger than %1 bytes").arg(m_maximumSize));
        return;
    }
    if (d->part->write(chunk) != chunk.size())
        fail(*d, d->part->errorString());
}

void ResourceInstaller::onFinished(QNetworkReply *reply)
{
    DownloadFile *d = find(reply);
    if (d == nullptr)
        return;
    if (d->asking) {
        d->finishedWhileAsking = true;
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 304 && !d->begun) {
            begin(*d);
            return;
        }
        fail(*d, reply->errorString());
        return;
    }
    if (!begin(*d))
        return;
    onReadyRead(reply);
    if (find(reply) == d)
        complete(*d);
}

void ResourceInstaller::fail(DownloadFile &d, const QString &error)
{
    SystemLog::write(QStringLiteral("Download failed! Error - %1 %2").arg(error, d.transferUrl.toString()));
    m_notifier->notifyDownloadFailed(d.transferUrl.toString(), d.destination, error);
    end(d.download);
}

void ResourceInstaller::discard(DownloadFile &d)
{
    if (d.part != nullptr) {
        QTemporaryFile &part = *d.part;
        const QString copy = part.fileName();
        part.close();
        if (!part.remove()) {
            SystemLog::write(QStringLiteral("Error removing downloaded file '%1': '%2'").arg(copy, part.errorString()));
            m_notifier->notifyDeleteFileFailed(copy, part.errorString());
        }
    }
    end(d.download);
}

void ResourceInstaller::complete(DownloadFile &d)
{
    QTemporaryFile &part = *d.part;
    // The complete copy replaces the old file in one step: a failure leaves
    // the old file as it was.
    bool flushed = part.flush() && ::fsync(part.handle()) == 0;
    const QString copy = part.fileName();
    part.setPermissions(plainFilePermissions());
    QString unreadable;
    if (flushed && d.destination.endsWith(QLatin1String(".grammar")) && !readsAsGrammar(copy, &unreadable)) {
        fail(d, unreadable);
        return;
    }
    const QByteArray from = QFile::encodeName(copy), to = QFile::encodeName(d.destination);
    int err = flushed ? 0 : errno;
    if (flushed && std::rename(from.constData(), to.constData()) != 0)
        err = errno;
    if (err != 0) {
        SystemLog::write(QStringLiteral("Error moving downloaded file '%1' to '%2': '%3'")
                             .arg(copy, d.destination, errnoText(err)));
        m_notifier->notifyMoveFileFailed(copy, d.destination, errnoText(err));
        end(d.download);
        return;
    }
    part.setAutoRemove(false);
    part.close();

    m_notifier->notifyDownloadComplete(d.transferUrl.toString(), d.destination);
    ResourceInstallationObserver *observer = d.observer;
    const QString destination = d.destination;
    end(d.download);
    if (observer != nullptr)
        observer->resourceInstalled(destination);
}

void ResourceInstaller::end(QNetworkReply *reply)
{
    DownloadFile *d = m_files.take(reply);
    if (d == nullptr)
        return;
    const QUrl transfer = d->transferUrl;
    m_downloads.remove(transfer);
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    delete d; // removes an unfinished copy
    Q_EMIT downloadEnded(transfer);
}

} // namespace vx
