#pragma once
// Desktop notifications of downloads and installations, sent to the
// session's notification server (org.freedesktop.Notifications) over D-Bus.
// Without a server on the session bus the notice becomes one system-log line.
#include <QObject>
#include <QString>

namespace vx {

namespace desktopnotice {
inline constexpr char DownloadComplete[] = "DownloadCompleteNotification";
inline constexpr char DownloadFailed[] = "DownloadFailedNotification";
inline constexpr char GrammarAlreadyInstalled[] = "GrammarAlreadyInstalled";
inline constexpr char DeleteFileFailed[] = "DeleteFileFailed";
inline constexpr char FileMoveFailed[] = "FileMoveFailed";
} // namespace desktopnotice

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // The process-wide notifier.
    static DesktopNotifier &controller();

    void notifyDownloadComplete(const QString &url, const QString &destination);
    // `destination` may be empty when the download had none yet.
    void notifyDownloadFailed(const QString &url, const QString &destination, const QString &error);
    void notifyFileNotModified(const QString &url, const QString &destination);
    void notifyDeleteFileFailed(const QString &path, const QString &error);
    void notifyMoveFileFailed(const QString &from, const QString &to, const QString &error);

    // Sends one notice; the five operations above come here.
    void post(const QString &name, const QString &title, const QString &description);

Q_SIGNALS:
    // Every notice, whether a server shows it or not.
    void posted(const QString &name, const QString &title, const QString &description);

private:
    using QObject::QObject;
};

} // namespace vx
