// Without a session bus a notice is one system-log line.
#include "guitest.h"

#include "platform/desktopnotifications.h"
#include "stderrcapture.h"

#include <QSignalSpy>

#include <cstdlib>

using namespace vx;

// Points the session bus address at a socket path where nothing listens, then checks that a notice
// ends up as exactly one line on stderr and that the posted signal still fires once.
class DesktopNotificationsNoBusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noticeBecomesLogLine();
};

void DesktopNotificationsNoBusTest::noticeBecomesLogLine()
{
    test::StderrCapture capture;
    QSignalSpy posted(&DesktopNotifier::controller(), &DesktopNotifier::posted);
    DesktopNotifier::controller().notifyFileNotModified("http://h/a.grammar", "/g/a.grammar");
    // Compares all captured output without waiting, so the line must be written before the call
    // returns, and stray output fails the test.
    QCOMPARE(capture.text().trimmed(),
             QString("VantorixIt: Download stopped: Grammar http://h/a.grammar already installed in /g/a.grammar"));
    QCOMPARE(posted.size(), 1);
}

int main(int argc, char **argv)
{
    vx::test::prepareProcess();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantorix-test-bus", 1);
    vx::VantorixItApplication app(argc, argv);
    DesktopNotificationsNoBusTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "desktopnotificationsnobus_test.moc"
