/*
 * Tells the user how downloads and file operations ended. Each notify method builds a translated
 * title and text and hands them to post(), which first emits the signal and then calls the
 * notification server without waiting. If the bus is not connected, or the call comes back as an
 * error, the same text goes to the system log.
 */
#include "platform/desktopnotifications.h"
#include "platform/systemlog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace vx {

namespace {

// The log line of a notice that no server shows.
void logNotice(const QString &title, const QString &description)
{
    SystemLog::write(title + QStringLiteral(": ") + description);
}

} // namespace

DesktopNotifier &DesktopNotifier::controller()
{
    // Built on the first call, with the application object of that moment as its parent.
    static DesktopNotifier *instance = new DesktopNotifier(QCoreApplication::instance());
    return *instance;
}

void DesktopNotifier::notifyDownloadComplete(const QString &url, const QString &destination)
{
    // Both values go into one arg() call, which fills the placeholders in a single pass. With
    // chained calls, a URL containing "%1F" would have its own "%1" taken for a placeholder.
    post(QString::fromLatin1(desktopnotice::DownloadComplete), tr("Download complete"),
         tr("Download of %1 to %2 completed").arg(url, destination));
}

void DesktopNotifier::notifyDownloadFailed(const QString &url, const QString &destination, const QString &error)
{
    // Without a destination the error is the second value, not the third, so each sentence has its
    // own argument list.
    const QString text = destination.isEmpty() ? tr("Download of %1 failed: %2").arg(url, error)
                                               : tr("Download of %1 to %2 failed: %3").arg(url, destination, error);
    post(QString::fromLatin1(desktopnotice::DownloadFailed), tr("Download failed"), text);
}

void DesktopNotifier::notifyFileNotModified(const QString &url, const QString &destination)
{
    post(QString::fromLatin1(desktopnotice::GrammarAlreadyInstalled), tr("Download stopped"),
         tr("Grammar %1 already installed in %2").arg(url, destination));
}

void DesktopNotifier::notifyDeleteFileFailed(const QString &path, const QString &error)
{
    post(QString::fromLatin1(desktopnotice::DeleteFileFailed), tr("Delete file operation failed"),
         tr("Error deleting file %1 (%2)").arg(path, error));
}

void DesktopNotifier::notifyMoveFileFailed(const QString &from, const QString &to, const QString &error)
{
    post(QString::fromLatin1(desktopnotice::FileMoveFailed), tr("File move operation failed"),
         tr("Error moving file %1 to %2 (%3)").arg(from, to, error));
}

void DesktopNotifier::post(const QString &name, const QString &title, const QString &description)
{
    // Emitted before the bus is looked at, so directly connected slots run even when the method
    // returns early below.
    Q_EMIT posted(name, title, description);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logNotice(title, description);
        return;
    }
    // Notify expects its arguments in a fixed order and with exact D-Bus types: uint(0) replaces
    // no earlier notice, and int(-1) leaves the display time to the server.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // The urgency hint must travel as a byte, hence uchar; 1 is normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("VantorixIt"));
    hints.insert(QStringLiteral("x-vantorixit-name"), name);
    // Servers may read the body as markup: file names and URLs are text.
    call << QStringLiteral("Vantorix It") << uint(0) << QString() << title << description.toHtmlEscaped()
         << QStringList() << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // Title and description are captured by value, as the reply arrives after post() has returned.
    // The log gets the description unescaped.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [title, description](QDBusPendingCallWatcher *w) {
        if (w->isError())
            logNotice(title, description);
        // The watcher is still emitting its signal here, so its deletion waits for the event loop.
        w->deleteLater();
    });
}

} // namespace vx
