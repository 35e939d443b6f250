#pragma once
// One running program per user.  The first start listens on a socket in the
// user's private runtime folder; a later start (or the `vantorix` launcher)
// hands its absolute paths and URLs over and exits.  Connections from other
// users are refused, a socket left by a killed instance is replaced, and a
// lock file makes two simultaneous starts end with one instance.
#include <QHash>
#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace vx {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process is the instance and listens
        HandedOver, // the running instance took the list: exit now
        Alone,      // no socket could be used: run without hand-over
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    Role start(const QStringList &items);
    QString socketPath() const { return m_socketPath; }

    // Command-line arguments as the instance receives them: paths made
    // absolute against `workingFolder`, URLs kept.  A relative name with a
    // colon is a path when such a file exists.
    static QStringList absoluteItems(const QStringList &arguments, const QString &workingFolder);

Q_SIGNALS:
    // A list from another start; empty when it named nothing (raise the
    // program's window then).
    void itemsReceived(const QStringList &items);

private:
    void accept();
    void read(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    QString m_socketPath;
    QHash<QLocalSocket *, QByteArray> m_buffers;
};

} // namespace vx
