// Notifications over a private session bus that the test starts, with a
// stand-in notification server on its own connection; then the fall-back
// when the bus has no server.
#include "guitest.h"

#include "platform/desktopnotifications.h"
#include "stderrcapture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace vx;

namespace {

// Checks what DesktopNotifier sends over D-Bus and what it does when nobody listens. main starts a
// private dbus-daemon, puts its address in the environment and runs the test class. A first notice
// is posted while the notification name has no owner and must show up on stderr; then a recording
// server is registered and the call it receives is compared row by row. The order of the slots
// matters: once registered, the server keeps the name through a static connection, so the case
// without a server has to run first.
struct Shown {
    QString app, icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Shown> shown;
public Q_SLOTS:
    // Qt derives the D-Bus signature from these parameter types (susssasa{sv}i), so changing one
    // makes the incoming call miss this slot. The id returned is the count after the append, hence
    // 1 or more.
    uint Notify(const QString &app, uint /*replaces*/, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        shown.append({app, icon, summary, body, actions, hints, timeout});
        return uint(shown.size());
    }
};

} // namespace

class DesktopNotificationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutServerOnlyTheLogLine();
    void fiveNoticesReachTheServer_data();
    void fiveNoticesReachTheServer();

private:
    FakeNotificationServer m_server;
};

void DesktopNotificationsTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "dbus-daemon (scripts/install-deps) is needed");
}

void DesktopNotificationsTest::withoutServerOnlyTheLogLine()
{
    test::StderrCapture capture;
    DesktopNotifier::controller().notifyDownloadFailed("http://h/a.grammar", QString(), "Host <unknown>");
    // With an empty path the "to ..." part drops out of the sentence, and the log text keeps its
    // angle brackets unescaped, unlike the bodies a server gets.
    QTRY_VERIFY(capture.text().contains("Download failed: Download of http://h/a.grammar failed: Host <unknown>"));
}

void DesktopNotificationsTest::fiveNoticesReachTheServer_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    // Bodies are markup, so special characters of the inputs must arrive as entities: the error "e
    // & f" is expected as "e &amp; f".
    QTest::newRow("complete") << 0 << "DownloadCompleteNotification" << "Download complete"
                              << "Download of http://h/&lt;b&gt;.grammar to /g/&lt;b&gt;.grammar completed";
    QTest::newRow("failed") << 1 << "DownloadFailedNotification" << "Download failed"
                            << "Download of http://h/&lt;b&gt;.grammar to /g/&lt;b&gt;.grammar failed: e &amp; f";
    QTest::newRow("not modified") << 2 << "GrammarAlreadyInstalled" << "Download stopped"
                                  << "Grammar http://h/&lt;b&gt;.grammar already installed in /g/&lt;b&gt;.grammar";
    QTest::newRow("delete") << 3 << "DeleteFileFailed" << "Delete file operation failed"
                            << "Error deleting file /g/&lt;b&gt;.grammar (e &amp; f)";
    QTest::newRow("move") << 4 << "FileMoveFailed" << "File move operation failed"
                          << "Error moving file http://h/&lt;b&gt;.grammar to /g/&lt;b&gt;.grammar (e &amp; f)";
}

void DesktopNotificationsTest::fiveNoticesReachTheServer()
{
    QFETCH(int, which);
    QFETCH(QString, name);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    // Static, so the rows share one connection with its registrations; the first row to run
    // registers, later ones find the path taken.
    static QDBusConnection serverConnection = [] {
        QDBusConnection c = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                          QStringLiteral("fake-notification-server"));
        return c;
    }();
    if (!serverConnection.objectRegisteredAt(QStringLiteral("/org/freedesktop/Notifications"))) {
        QVERIFY(serverConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_server,
                                                QDBusConnection::ExportAllSlots));
        // The name is claimed after the object is exported, so a caller that sees the name also
        // finds the object.
        QVERIFY(serverConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    m_server.shown.clear();

    const QString url = "http://h/<b>.grammar", path = "/g/<b>.grammar", error = "e & f";
    DesktopNotifier &n = DesktopNotifier::controller();
    QSignalSpy posted(&n, &DesktopNotifier::posted);
    switch (which) {
    case 0: n.notifyDownloadComplete(url, path); break;
    case 1: n.notifyDownloadFailed(url, path, error); break;
    case 2: n.notifyFileNotModified(url, path); break;
    case 3: n.notifyDeleteFileFailed(path, error); break;
    case 4: n.notifyMoveFileFailed(url, path, error); break;
    }
    // The signal has fired by the time the notify call returns, but Notify is delivered through
    // the event loop, so only the recorded call is waited for.
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted[0][0].toString(), name);
    QTRY_COMPARE(m_server.shown.size(), 1);
    const Shown &s = m_server.shown[0];
    QCOMPARE(s.summary, summary);
    QCOMPARE(s.body, body);
    QCOMPARE(s.app, QString("Vantorix It"));
    QCOMPARE(s.icon, QString());
    QVERIFY(s.actions.isEmpty());
    QCOMPARE(s.timeout, -1);
    QCOMPARE(s.hints.value("desktop-entry").toString(), QString("VantorixIt"));
}

// The private bus must exist before the application, which may already
// reach for the session bus while it starts.
int main(int argc, char **argv)
{
    vx::test::prepareProcess();
    // With --fork the started process exits once the daemon is in the background, so pclose does
    // not block; the address is read first, then the pid needed to stop it.
    FILE *out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char address[1024] = {0}, pid[64] = {0};
    if (out == nullptr || std::fgets(address, sizeof address, out) == nullptr
        || std::fgets(pid, sizeof pid, out) == nullptr) {
        std::fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    ::pclose(out);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed().constData(), 1);
    // Declared outside the block so that the application and the test object are destroyed while
    // the bus still runs.
    int rc = 0;
    {
        vx::VantorixItApplication app(argc, argv);
        DesktopNotificationsTest tc;
        rc = QTest::qExec(&tc, argc, argv);
    }
    ::kill(static_cast<pid_t>(std::atoi(pid)), SIGTERM);
    return rc;
}
#include "desktopnotifications_test.moc"
