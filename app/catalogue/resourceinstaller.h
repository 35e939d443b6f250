#pragma once
// Downloads a grammar or a script given by URL into the user's resource
// folders.  An existing copy is sent as If-Modified-Since, so an unchanged
// resource is not fetched again; a changed one replaces the old copy only
// after the user agreed, and only through the program's atomic write of a
// complete download (permissions kept, links followed).
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

namespace vx {

class DesktopNotifier;
class PostBox;
class SerialTaskQueue;

class ResourceInstallationObserver {
public:
    virtual ~ResourceInstallationObserver() = default;
    virtual void resourceInstalled(const QString &path) = 0;
    virtual void fileNotModifiedOnServer(const QString & /*url*/, const QString & /*localPath*/) {}
};

class ResourceInstaller : public QObject {
    Q_OBJECT
public:
    // Without a network manager the installer makes its own; without a
    // notifier it uses the shared one.
    explicit ResourceInstaller(QNetworkAccessManager *network = nullptr, DesktopNotifier *notifier = nullptr,
                               QObject *parent = nullptr);
    ~ResourceInstaller() override;

    static QString grammarFolder();
    static QString scriptFolder();
    static QString folderForScheme(const QString &scheme, const QString &extension);
    // As folderForScheme, and creates the folder; empty when it cannot.
    static QString ensureResourceFolderExistsForScheme(const QString &scheme, const QString &extension);
    // The URL actually fetched: https (http stays http, and a grammar: or
    // script: URL of a loopback address is fetched over http), host, port
    // and path; query, fragment and user information are dropped.
    static QUrl transferUrl(const QUrl &requested);
    // Why the URL is not downloaded (empty when it is): another scheme, no
    // host, plain http from anywhere but the loopback address, no safe file
    // name, a grammar: URL whose name does not end in ".grammar", or a name
    // of neither kind.
    static QString refusal(const QUrl &requested);
    static bool isLoopbackHost(const QString &host);
    // The file name the resource is installed under, or empty when the URL
    // names none that is safe (empty, ".", "..", hidden, or holding "/").
    static QString destinationName(const QUrl &requested);

    // Starts the download (false when it was ignored or refused, see
    // refusal()).  The observer, when given, must outlive the download.
    bool installResource(const QUrl &url, ResourceInstallationObserver *observer = nullptr);
    bool isDownloading(const QUrl &transferUrl) const;

    // A transfer that receives nothing for this long fails (milliseconds).
    void setTransferTimeout(int ms) { m_transferTimeout = ms; }
    // A resource larger than this fails without being installed.
    void setMaximumSize(qint64 bytes) { m_maximumSize = bytes; }
    // Where a complete download is checked and written into place, off the
    // window's thread.
    SerialTaskQueue &installQueue() const { return *m_installQueue; }

Q_SIGNALS:
    // A download ended, in whatever way (tests wait for it).
    void downloadEnded(const QUrl &transferUrl);

private:
    struct DownloadFile;
    void onReadyRead(QNetworkReply *reply);
    void onFinished(QNetworkReply *reply);
    // A redirect is followed only to the same scheme, host and port; any
    // other fails the download, naming the new address.
    void onRedirected(QNetworkReply *reply, const QUrl &to);
    // The answer (0: Overwrite) to the overwrite question asked with
    // `question` as its context.
    void onAnswer(QNetworkReply *reply, QObject *question, int answer);
    // Decides on the response once its status is known: false when the
    // download ends here (304, failure).
    bool begin(DownloadFile &d);
    void fail(DownloadFile &d, const QString &error);
    // The user declined: the transfer is aborted and the partial copy removed.
    void discard(DownloadFile &d);
    // Hands the complete download to the install queue; installed() takes
    // the outcome back on the window's thread.
    void complete(DownloadFile &d);
    struct Placed;
    void installed(QNetworkReply *reply, const Placed &placed);
    void end(QNetworkReply *reply);
    DownloadFile *find(QNetworkReply *reply);

    QNetworkAccessManager *m_network;
    DesktopNotifier *m_notifier;
    QHash<QUrl, QNetworkReply *> m_downloads;
    QHash<QNetworkReply *, DownloadFile *> m_files;
    int m_transferTimeout = 30000;
    qint64 m_maximumSize = 64ll * 1024 * 1024;
    std::unique_ptr<SerialTaskQueue> m_installQueue;
    std::shared_ptr<PostBox> m_installNotices;
};

} // namespace vx
