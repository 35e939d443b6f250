// Grammar downloads against a small HTTP server run by the test itself: it
// records each request and its headers and answers by path.
#include "guitest.h"
#include "heldqueue.h"

#include "catalogue/resourceinstaller.h"
#include "platform/desktopnotifications.h"
#include "platform/paths.h"
#include "platform/scriptpermissions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>

#include <memory>

#include <sys/stat.h>

using namespace vx;

namespace {

struct Request {
    QByteArray line;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

// Answers by path:
//   /*.grammar         200 with `body`
//   /same*.grammar     304 when the request has If-Modified-Since, else 200
//   /missing*          404 with an HTML page
//   /broken*           500
//   /portal*           200 with an HTML page (no grammar)
//   /slow*             200, the body in five parts 50 ms apart
//   /cut*              announces 1000 bytes, sends 10 and closes
//   /stall*            headers, then nothing
//   /endless*          200 without a length, then a body without end (as
//                      fast as the client takes it, 512 MiB at most)
//   /trickle*          200, 40 parts of 10 bytes 100 ms apart; a client that
//                      closes before the last part is counted
class HttpServer : public QObject {
public:
    QByteArray body = "<?xml version=\"1.0\"?><zelm version=\"1.3\"><grammar name=\"Beta\"/></zelm>\n";
    QList<Request> requests;
    int closedByClient = 0;
    qint64 endlessSent = 0;
    QHash<QByteArray, QByteArray> redirects; // path -> Location of a 302

    HttpServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &scheme, const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(path);
    }

private:
    void read(QTcpSocket *s)
    {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        r.line = lines.value(0).trimmed();
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        buffer.clear();
        requests.append(r);
        answer(s, r);
    }

    static QByteArray head(int status, const char *reason, qint64 length)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: "
               + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    }

    void answer(QTcpSocket *s, const Request &r)
    {
        const QByteArray path = r.line.split(' ').value(1);
        auto closeAfterWrite = [s] { s->disconnectFromHost(); };
        if (redirects.contains(path)) {
            s->write("HTTP/1.1 302 Found\r\nLocation: " + redirects.value(path)
                     + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            closeAfterWrite();
        } else if (path.startsWith("/same") && r.headers.contains("if-modified-since")) {
            s->write("HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
            closeAfterWrite();
        } else if (path.startsWith("/missing")) {
            const QByteArray page = "<html>no such grammar</html>";
            s->write(head(404, "Not Found", page.size()) + page);
            closeAfterWrite();
        } else if (path.startsWith("/portal")) {
            const QByteArray page = "<html><body>Please log in</body></html>";
            s->write(head(200, "OK", page.size()) + page);
            closeAfterWrite();
        } else if (path.startsWith("/broken")) {
            s->write(head(500, "Internal Server Error", 0));
            closeAfterWrite();
        } else if (path.startsWith("/slow")) {
            s->write(head(200, "OK", body.size()));
            const int part = (body.size() + 4) / 5;
            for (int i = 0; i < 5; ++i) {
                QTimer::singleShot(50 * (i + 1), s, [this, s, i, part] {
                    s->write(body.mid(i * part, part));
                    if (i == 4)
                        s->disconnectFromHost();
                });
            }
        } else if (path.startsWith("/cut")) {
            s->write(head(200, "OK", 1000) + QByteArray(10, 'x'));
            s->flush();
            s->abort();
        } else if (path.startsWith("/trickle")) {
            constexpr int kParts = 40;
            s->write(head(200, "OK", 10 * kParts) + QByteArray(10, 'x'));
            auto sent = std::make_shared<int>(1);
            QObject::connect(s, &QTcpSocket::disconnected, this, [this, sent] {
                if (*sent < kParts)
                    ++closedByClient;
            });
            auto *timer = new QTimer(s);
            QObject::connect(timer, &QTimer::timeout, s, [s, timer, sent] {
                if (s->state() != QAbstractSocket::ConnectedState) {
                    timer->stop();
                    return;
                }
                s->write(QByteArray(10, 'x'));
                if (++*sent == kParts) {
                    timer->stop();
                    s->disconnectFromHost();
                }
            });
            timer->start(100);
        } else if (path.startsWith("/endless")) {
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            auto pump = [this, s] {
                constexpr qint64 kPiece = 64 * 1024, kLimit = 512ll * 1024 * 1024;
                while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 4 * kPiece &&
                       endlessSent < kLimit) {
                    s->write(QByteArray(kPiece, 'x'));
                    endlessSent += kPiece;
                }
            };
            QObject::connect(s, &QTcpSocket::bytesWritten, s, pump);
            pump();
        } else if (path.startsWith("/stall")) {
            s->write(head(200, "OK", 1000));
        } else {
            s->write(head(200, "OK", body.size()) + body);
            closeAfterWrite();
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct Posted {
    QString name, title, description;
};

class Observer : public ResourceInstallationObserver {
public:
    QStringList installed;
    void resourceInstalled(const QString &path) override { installed.append(path); }
};

} // namespace

class ResourceInstallerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void transferUrlKeepsHostPortPathAndSecureScheme_data();
    void transferUrlKeepsHostPortPathAndSecureScheme();
    void refusedUrls_data();
    void refusedUrls();
    void refusedNamesDownloadNothing_data();
    void refusedNamesDownloadNothing();
    void freshGrammarIsInstalledWithoutQuestion();
    void unchangedGrammarStopsAtNotModified();
    void changedGrammarAsksAndOverwrites();
    void replacedGrammarKeepsModeAndLink_data();
    void replacedGrammarKeepsModeAndLink();
    void cancelKeepsOldFileAndLeavesNoCopy();
    void endlessBodyWhileAskingStopsAtTheLimit();
    void overwriteAnsweredAfterTheTransferEnded();
    void cancelStopsTheTransfer();
    void failuresInstallNothing_data();
    void failuresInstallNothing();
    void secondRequestWhileRunningIsIgnored();
    void completeDownloadIsPlacedOffTheWindowThread();
    void downloadsWithScriptsAreMarked();
    void redirectsStayOnTheAddress_data();
    void redirectsStayOnTheAddress();

private:
    bool install(const QString &url, int timeoutMs = 10000);
    QStringList folderEntries() const;

    std::unique_ptr<test::FreshFolders> m_folders;
    std::unique_ptr<test::PromptsScope> m_prompts;
    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<ResourceInstaller> m_installer;
    QList<Posted> m_posted;
    Observer m_observer;
};

void ResourceInstallerTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
    m_prompts = std::make_unique<test::PromptsScope>();
    m_server = std::make_unique<HttpServer>();
    m_installer = std::make_unique<ResourceInstaller>();
    m_installer->setTransferTimeout(500);
    m_posted.clear();
    m_observer.installed.clear();
    connect(&DesktopNotifier::controller(), &DesktopNotifier::posted, m_installer.get(),
            [this](const QString &name, const QString &title, const QString &description) {
                m_posted.append({name, title, description});
            });
}

void ResourceInstallerTest::cleanup()
{
    m_installer.reset();
    m_server.reset();
    m_prompts.reset();
    m_folders.reset();
}

bool ResourceInstallerTest::install(const QString &url, int timeoutMs)
{
    QSignalSpy ended(m_installer.get(), &ResourceInstaller::downloadEnded);
    if (!m_installer->installResource(QUrl(url), &m_observer))
        return false;
    return ended.wait(timeoutMs);
}

QStringList ResourceInstallerTest::folderEntries() const
{
    return QDir(ResourceInstaller::grammarFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void ResourceInstallerTest::transferUrlKeepsHostPortPathAndSecureScheme_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("transfer");
    QTest::newRow("query and fragment dropped") << "grammar://h.example:81/a/b.grammar?q=1#f"
                                                << "https://h.example:81/a/b.grammar";
    QTest::newRow("default port") << "grammar://h.example/b.grammar" << "https://h.example/b.grammar";
    QTest::newRow("https kept") << "https://h.example/b.grammar" << "https://h.example/b.grammar";
    QTest::newRow("user information dropped") << "grammar://u:p@h.example/b.grammar" << "https://h.example/b.grammar";
    QTest::newRow("escapes kept") << "grammar://h.example/a%20b.grammar" << "https://h.example/a%20b.grammar";
    QTest::newRow("script") << "vantorixitscript://h.example/s.script" << "https://h.example/s.script";
    QTest::newRow("loopback address") << "grammar://127.0.0.1:81/b.grammar" << "http://127.0.0.1:81/b.grammar";
    QTest::newRow("other loopback address") << "grammar://127.3.2.1/b.grammar" << "http://127.3.2.1/b.grammar";
    QTest::newRow("loopback IPv6") << "grammar://[::1]:81/b.grammar" << "http://[::1]:81/b.grammar";
    QTest::newRow("a name is no address") << "grammar://localhost/b.grammar" << "https://localhost/b.grammar";
    QTest::newRow("https on loopback kept") << "https://127.0.0.1/b.grammar" << "https://127.0.0.1/b.grammar";
}

void ResourceInstallerTest::transferUrlKeepsHostPortPathAndSecureScheme()
{
    QFETCH(QString, requested);
    QFETCH(QString, transfer);
    QCOMPARE(ResourceInstaller::transferUrl(QUrl(requested)).toString(QUrl::FullyEncoded), transfer);
}

void ResourceInstallerTest::refusedUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason"); // empty: taken
    QTest::newRow("grammar") << "grammar://h.example/b.grammar" << "";
    QTest::newRow("https grammar") << "https://h.example/b.grammar" << "";
    QTest::newRow("script") << "vantorixitscript://h.example/s.script" << "";
    QTest::newRow("http from loopback") << "http://127.0.0.1:8/b.grammar" << "";
    QTest::newRow("plain http") << "http://h.example/b.grammar" << "https only";
    QTest::newRow("plain http to a name for loopback") << "http://localhost/b.grammar" << "https only";
    QTest::newRow("ftp") << "ftp://h.example/b.grammar" << "not downloaded over 'ftp'";
    QTest::newRow("file") << "file:///etc/b.grammar" << "not downloaded over 'file'";
    QTest::newRow("no host") << "grammar:///b.grammar" << "no host";
    QTest::newRow("grammar named otherwise") << "grammar://h.example/evil.sh" << "must end in \".grammar\"";
    QTest::newRow("grammar with a second extension") << "grammar://h.example/b.grammar.sh" << "must end in";
    QTest::newRow("grammar in capitals") << "grammar://h.example/B.GRAMMAR" << "must end in";
    QTest::newRow("grammar without name") << "grammar://h.example/" << "no file";
    QTest::newRow("neither kind") << "https://h.example/notes.txt" << "neither a grammar nor a script";
}

void ResourceInstallerTest::refusedUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    const QString got = ResourceInstaller::refusal(QUrl(url));
    if (reason.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(reason), qPrintable(got));
}

void ResourceInstallerTest::refusedNamesDownloadNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("no name") << "/";
    QTest::newRow("dot") << "/a/.";
    QTest::newRow("dot dot") << "/a/..";
    QTest::newRow("encoded parent") << "/..%2F..%2Fevil.grammar";
    QTest::newRow("encoded slash") << "/a%2Fb.grammar";
    QTest::newRow("hidden") << "/.bashrc.grammar";
    QTest::newRow("neither kind") << "/notes.txt";
    QTest::newRow("grammar named otherwise") << "/install.sh";
    QTest::newRow("grammar with a second extension") << "/beta.grammar.sh";
}

void ResourceInstallerTest::refusedNamesDownloadNothing()
{
    QFETCH(QString, path);
    // An http URL decides its kind by extension, so "neither kind" applies.
    const QString scheme = path.endsWith(QLatin1String(".txt")) ? QStringLiteral("http") : QStringLiteral("grammar");
    QVERIFY(!m_installer->installResource(QUrl(m_server->url(scheme, path)), &m_observer));
    QTest::qWait(50);
    QVERIFY(m_server->requests.isEmpty());
    QVERIFY(m_posted.isEmpty());
    QVERIFY(QDir(Paths::dataDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void ResourceInstallerTest::freshGrammarIsInstalledWithoutQuestion()
{
    QVERIFY(install(m_server->url("grammar", "/beta.grammar?q=1")));
    QCOMPARE(m_server->requests.size(), 1);
    QCOMPARE(m_server->requests[0].line, QByteArray("GET /beta.grammar HTTP/1.1"));
    QVERIFY(!m_server->requests[0].headers.contains("if-modified-since"));
    const QString path = ResourceInstaller::grammarFolder() + "/beta.grammar";
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_server->body);
    QCOMPARE(folderEntries(), QStringList{"beta.grammar"});
    QVERIFY((*m_prompts)->alerts.isEmpty());
    QCOMPARE(m_posted.size(), 1);
    QCOMPARE(m_posted[0].name, QString("DownloadCompleteNotification"));
    QCOMPARE(m_posted[0].title, QString("Download complete"));
    QCOMPARE(m_posted[0].description,
             QString("Download of %1 to %2 completed").arg(m_server->url("http", "/beta.grammar"), path));
    QCOMPARE(m_observer.installed, QStringList{path});
}

void ResourceInstallerTest::unchangedGrammarStopsAtNotModified()
{
    const QString path = ResourceInstaller::grammarFolder() + "/same.grammar";
    QVERIFY(QDir().mkpath(ResourceInstaller::grammarFolder()));
    writeText(path, "old");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.setFileTime(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9), Qt::UTC),
                                 QFileDevice::FileModificationTime));
    }

    for (int round = 1; round <= 2; ++round) {
        QVERIFY(install(m_server->url("grammar", "/same.grammar")));
        QCOMPARE(m_server->requests.size(), round);
        QCOMPARE(m_server->requests.last().headers.value("if-modified-since"),
                 QByteArray("Thu, 05 Mar 2026 07:08:09 GMT"));
    }
    QCOMPARE(readBytes(path), QByteArray("old"));
    QCOMPARE(folderEntries(), QStringList{"same.grammar"});
    QVERIFY((*m_prompts)->alerts.isEmpty());
    QCOMPARE(m_posted.size(), 2);
    QCOMPARE(m_posted[0].name, QString("GrammarAlreadyInstalled"));
    QCOMPARE(m_posted[0].title, QString("Download stopped"));
    QCOMPARE(m_posted[0].description,
             QString("Grammar %1 already installed in %2").arg(m_server->url("http", "/same.grammar"), path));
    QVERIFY(m_observer.installed.isEmpty());
}

void ResourceInstallerTest::changedGrammarAsksAndOverwrites()
{
    const QString path = ResourceInstaller::grammarFolder() + "/beta.grammar";
    QVERIFY(QDir().mkpath(ResourceInstaller::grammarFolder()));
    writeText(path, "old");
    (*m_prompts)->alertAnswers = {0};
    QVERIFY(install(m_server->url("grammar", "/beta.grammar")));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    const Alert &question = (*m_prompts)->alerts[0];
    QCOMPARE(question.title, QString("Overwrite older grammar?"));
    QCOMPARE(question.informativeText,
             QString("An older version of %1 exists locally: %2").arg(m_server->url("http", "/beta.grammar"), path));
    QCOMPARE(question.buttons, (QStringList{"Overwrite", "Cancel"}));
    QCOMPARE(readBytes(path), m_server->body);
    QCOMPARE(folderEntries(), QStringList{"beta.grammar"});
    QCOMPARE(m_posted.size(), 1);
    QCOMPARE(m_posted[0].title, QString("Download complete"));
    QCOMPARE(m_observer.installed, QStringList{path});
}

void ResourceInstallerTest::replacedGrammarKeepsModeAndLink_data()
{
    QTest::addColumn<bool>("link");
    QTest::addColumn<int>("mode");
    QTest::newRow("0600 file") << false << 0600;
    QTest::newRow("0640 file") << false << 0640;
    QTest::newRow("link to a 0600 file elsewhere") << true << 0600;
    QTest::newRow("link to a 0664 file elsewhere") << true << 0664;
}

void ResourceInstallerTest::replacedGrammarKeepsModeAndLink()
{
    QFETCH(bool, link);
    QFETCH(int, mode);
    const QString path = ResourceInstaller::grammarFolder() + "/beta.grammar";
    const QString elsewhere = m_folders->root() + "/elsewhere";
    const QString target = link ? elsewhere + "/beta.grammar" : path;
    QVERIFY(QDir().mkpath(ResourceInstaller::grammarFolder()));
    QVERIFY(QDir().mkpath(elsewhere));
    writeText(target, "old");
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
    if (link)
        QVERIFY(QFile::link(target, path));

    (*m_prompts)->alertAnswers = {0};
    QVERIFY(install(m_server->url("grammar", "/beta.grammar")));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE(QFileInfo(path).isSymLink(), link);
    QCOMPARE(readBytes(target), m_server->body);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
    QCOMPARE(folderEntries(), QStringList{"beta.grammar"});
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden | QDir::System),
             link ? QStringList{"beta.grammar"} : QStringList{});
    QCOMPARE(m_observer.installed, QStringList{path});
}

void ResourceInstallerTest::endlessBodyWhileAskingStopsAtTheLimit()
{
    const QString path = ResourceInstaller::grammarFolder() + "/endless.grammar";
    QVERIFY(QDir().mkpath(ResourceInstaller::grammarFolder()));
    writeText(path, "old");
    constexpr qint64 kLimit = 4 * 1024 * 1024;
    m_installer->setMaximumSize(kLimit);
    (*m_prompts)->holdAnswers = true;
    // The question stays open: the body keeps going to the copy and the
    // download fails at the limit without waiting for the answer.
    QVERIFY(install(m_server->url("grammar", "/endless.grammar"), 30000));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts[0].title, QString("Overwrite older grammar?"));
    QCOMPARE((*m_prompts)->pending.size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(!(*m_prompts)->answerPending(), "the question of a failed download is withdrawn");
    // Nothing much beyond the limit was taken from the server.
    QVERIFY2(m_server->endlessSent < 8 * kLimit, qPrintable(QString::number(m_server->endlessSent)));
    QCOMPARE(readBytes(path), QByteArray("old"));
    QCOMPARE(folderEntries(), QStringList{"endless.grammar"});
    QCOMPARE(m_posted.size(), 1);
    QCOMPARE(m_posted[0].name, QString("DownloadFailedNotification"));
    QVERIFY2(m_posted[0].description.endsWith(QStringLiteral("The resource is larger than %1 bytes").arg(kLimit)),
             qPrintable(m_posted[0].description));
    QVERIFY(m_observer.installed.isEmpty());
}

void ResourceInstallerTest::overwriteAnsweredAfterTheTransferEnded()
{
    const QString path = ResourceInstaller::grammarFolder() + "/beta.grammar";
    QVERIFY(QDir().mkpath(ResourceInstaller::grammarFolder()));
    writeText(path, "old");
    (*m_prompts)->holdAnswers = true;
    QSignalSpy ended(m_installer.get(), &ResourceInstaller::downloadEnded);
    QVERIFY(m_installer->installResource(QUrl(m_server->url("grammar", "/beta.grammar")), &m_observer));
    QTRY_COMPARE((*m_prompts)->pending.size(), 1);
    // The whole body arrives while the question is open; nothing is
    // installed before the answer.
    QTest::qWait(300);
    QVERIFY(ended.isEmpty());
    QCOMPARE(readBytes(path), QByteArray("old"));
    QVERIFY((*m_prompts)->answerPending());
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(readBytes(path), m_server->body);
    QCOMPARE(folderEntries(), QStringList{"beta.grammar"});
    QCOMPARE(m_observer.installed, QStringList{path});
}

void ResourceInstallerTest::cancelKeepsOldFileAndLeavesNoCopy()
{
    const QString path = ResourceInstaller::grammarFolder() + "/slow.grammar";
    QVERIFY(QDir().mkpath(ResourceInstaller::grammarFolder()));
    writeText(path, "old");
    (*m_prompts)->alertAnswers = {1};
    QVERIFY(install(m_server->url("grammar", "/slow.grammar")));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE(readBytes(path), QByteArray("old"));
    QCOMPARE(folderEntries(), QStringList{"slow.grammar"});
    QVERIFY(m_posted.isEmpty());
    QVERIFY(m_observer.installed.isEmpty());
}

void ResourceInstallerTest::cancelStopsTheTransfer()
{
    const QString path = ResourceInstaller::grammarFolder() + "/trickle.grammar";
    QVERIFY(QDir().mkpath(ResourceInstaller::grammarFolder()));
    writeText(path, "old");
    (*m_prompts)->alertAnswers = {1};
    QVERIFY(install(m_server->url("grammar", "/trickle.grammar")));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    // The download ended at the answer: the connection went while the
    // server still had most of the body to send.
    QTRY_COMPARE(m_server->closedByClient, 1);
    QCOMPARE(readBytes(path), QByteArray("old"));
    QCOMPARE(folderEntries(), QStringList{"trickle.grammar"});
    QVERIFY(m_posted.isEmpty());
    QVERIFY(m_observer.installed.isEmpty());
}

void ResourceInstallerTest::failuresInstallNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("existing");
    for (bool existing : {false, true}) {
        const char *suffix = existing ? " over an old file" : "";
        QTest::newRow(qPrintable(QStringLiteral("404%1").arg(suffix))) << "/missing.grammar" << existing;
        QTest::newRow(qPrintable(QStringLiteral("500%1").arg(suffix))) << "/broken.grammar" << existing;
        QTest::newRow(qPrintable(QStringLiteral("no grammar%1").arg(suffix))) << "/portal.grammar" << existing;
        QTest::newRow(qPrintable(QStringLiteral("cut off%1").arg(suffix))) << "/cut.grammar" << existing;
        QTest::newRow(qPrintable(QStringLiteral("stalled%1").arg(suffix))) << "/stall.grammar" << existing;
        QTest::newRow(qPrintable(QStringLiteral("server down%1").arg(suffix))) << "down" << existing;
    }
}

void ResourceInstallerTest::failuresInstallNothing()
{
    QFETCH(QString, path);
    QFETCH(bool, existing);
    QString url = m_server->url("grammar", path == "down" ? "/down.grammar" : path);
    if (path == "down") {
        // A port that nobody listens on any more.
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        url = QStringLiteral("grammar://127.0.0.1:%1/down.grammar").arg(gone.serverPort());
    }
    const QString name = QUrl(url).fileName();
    const QString file = ResourceInstaller::grammarFolder() + "/" + name;
    if (existing) {
        QVERIFY(QDir().mkpath(ResourceInstaller::grammarFolder()));
        writeText(file, "old");
    }
    QVERIFY(install(url));
    if (existing)
        QCOMPARE(readBytes(file), QByteArray("old"));
    QCOMPARE(folderEntries(), existing ? QStringList{name} : QStringList{});
    QCOMPARE(m_posted.size(), 1);
    QCOMPARE(m_posted[0].name, QString("DownloadFailedNotification"));
    QCOMPARE(m_posted[0].title, QString("Download failed"));
    const QString start = QStringLiteral("Download of %1 to %2 failed: ").arg(ResourceInstaller::transferUrl(QUrl(url)).toString(), file);
    QVERIFY2(m_posted[0].description.startsWith(start), qPrintable(m_posted[0].description));
    QVERIFY(m_posted[0].description.size() > start.size());
    QVERIFY(m_observer.installed.isEmpty());
}

void ResourceInstallerTest::secondRequestWhileRunningIsIgnored()
{
    QSignalSpy ended(m_installer.get(), &ResourceInstaller::downloadEnded);
    const QUrl url(m_server->url("grammar", "/slow.grammar"));
    QVERIFY(m_installer->installResource(url, &m_observer));
    QVERIFY(m_installer->isDownloading(ResourceInstaller::transferUrl(url)));
    QVERIFY(!m_installer->installResource(url, &m_observer));
    QVERIFY(ended.wait(10000));
    QTest::qWait(100);
    QCOMPARE(m_server->requests.size(), 1);
    QCOMPARE(m_observer.installed.size(), 1);
    // Once ended, the same URL may be installed again.
    QVERIFY(!m_installer->isDownloading(ResourceInstaller::transferUrl(url)));
}

// The finished transfer is checked and written on the install queue: while
// that queue is busy the window's thread goes on, and nothing is in place
// until the queue had its turn.
void ResourceInstallerTest::completeDownloadIsPlacedOffTheWindowThread()
{
    test::HeldQueue held(m_installer->installQueue());
    QSignalSpy ended(m_installer.get(), &ResourceInstaller::downloadEnded);
    const QUrl url(m_server->url("grammar", "/beta.grammar"));
    QVERIFY(m_installer->installResource(url, &m_observer));
    // The body arrived and its placing waits behind the busy task.
    QTRY_COMPARE(m_installer->installQueue().pendingCount(), 2);
    const QString path = ResourceInstaller::grammarFolder() + "/beta.grammar";
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(ended.isEmpty());
    QVERIFY(m_installer->isDownloading(ResourceInstaller::transferUrl(url)));
    QVERIFY(m_observer.installed.isEmpty());
    QVERIFY(m_posted.isEmpty());

    held.release();
    QVERIFY(ended.wait(10000));
    QCOMPARE(readBytes(path), m_server->body);
    QCOMPARE(m_observer.installed, QStringList{path});
    QCOMPARE(folderEntries(), QStringList{"beta.grammar"});
    QCOMPARE(m_posted.size(), 1);
    QCOMPARE(m_posted[0].name, QString("DownloadCompleteNotification"));
}

void ResourceInstallerTest::downloadsWithScriptsAreMarked()
{
    const QByteArray plain = m_server->body;
    QByteArray scripted;
    {
        QFile f(QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/scripted/records-lua.grammar"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        scripted = f.readAll();
    }
    const QString path = ResourceInstaller::grammarFolder() + "/beta.grammar";
    const QString elsewhere = m_folders->root() + "/elsewhere/beta.grammar";
    QVERIFY(QDir().mkpath(m_folders->root() + "/elsewhere"));
    const QString url = m_server->url("grammar", "/beta.grammar");
    struct Step {
        const char *what;
        QByteArray body;
        bool marked;
    } steps[] = {
        {"without scripts", plain, false},
        {"with scripts", scripted, true},
        {"other content with scripts", scripted + "<!-- changed -->\n", true},
        {"without scripts again", plain, false},
    };
    for (const Step &step : steps) {
        m_server->body = step.body;
        (*m_prompts)->alertAnswers = {0};
        QVERIFY2(install(url), step.what);
        QCOMPARE(readBytes(path), step.body);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(step.body);
        const QByteArray expected = step.marked ? hash.result().toHex() : QByteArray();
        QVERIFY2(scriptpermissions::downloadedWithScripts(path) == expected, step.what);
        // Nothing the user allowed comes with the download.
        QVERIFY2(!scriptpermissions::allowed(hash.result().toHex()), step.what);
    }

    // Installed through a link, the grammar is known under both names.
    QVERIFY(QFile::remove(path));
    writeText(elsewhere, "old");
    QVERIFY(QFile::link(elsewhere, path));
    m_server->body = scripted;
    (*m_prompts)->alertAnswers = {0};
    QVERIFY(install(url));
    QCOMPARE(readBytes(elsewhere), scripted);
    QVERIFY(!scriptpermissions::downloadedWithScripts(path).isEmpty());
    QCOMPARE(scriptpermissions::downloadedWithScripts(elsewhere), scriptpermissions::downloadedWithScripts(path));
}

void ResourceInstallerTest::redirectsStayOnTheAddress_data()
{
    QTest::addColumn<QString>("location"); // %1: this server's port, %2: another server's
    QTest::addColumn<bool>("followed");
    QTest::newRow("same address, other path") << "/beta.grammar" << true;
    QTest::newRow("same address, written out") << "http://127.0.0.1:%1/beta.grammar" << true;
    QTest::newRow("another port") << "http://127.0.0.1:%2/beta.grammar" << false;
    QTest::newRow("another host") << "http://127.0.0.2:%1/beta.grammar" << false;
    QTest::newRow("another scheme") << "https://127.0.0.1:%1/beta.grammar" << false;
}

void ResourceInstallerTest::redirectsStayOnTheAddress()
{
    QFETCH(QString, location);
    QFETCH(bool, followed);
    HttpServer other;
    const QString to = QString(location)
                           .replace(QLatin1String("%1"), QString::number(m_server->port()))
                           .replace(QLatin1String("%2"), QString::number(other.port()));
    m_server->redirects.insert("/moved.grammar", to.toUtf8());
    const QString url = m_server->url("grammar", "/moved.grammar");
    const QString path = ResourceInstaller::grammarFolder() + "/moved.grammar";
    QVERIFY(install(url));
    QVERIFY(other.requests.isEmpty());
    QCOMPARE(m_posted.size(), 1);
    if (followed) {
        QCOMPARE(m_server->requests.size(), 2);
        QCOMPARE(readBytes(path), m_server->body);
        QCOMPARE(m_observer.installed, QStringList{path});
        return;
    }
    QCOMPARE(m_server->requests.size(), 1);
    QCOMPARE(m_posted[0].name, QString("DownloadFailedNotification"));
    // The failure names the address the server sent the download to.
    const QString absolute = QUrl(m_server->url("http", "/moved.grammar")).resolved(QUrl(to)).toString();
    QVERIFY2(m_posted[0].description.endsWith("Redirected to another address: " + absolute),
             qPrintable(m_posted[0].description));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(folderEntries(), QStringList{});
    QVERIFY(m_observer.installed.isEmpty());
}

VX_GUI_TEST_MAIN(ResourceInstallerTest)
#include "resourceinstaller_test.moc"
