#pragma once
// One running program per user.  The first start listens on a socket in the
// user's private runtime folder; a later start (or the `vantorix` launcher)
// hands its absolute paths and URLs over and exits.  Connections from other
// users are refused, a socket left by a killed instance is replaced (never
// the socket of a live one, even when it does not answer), and a lock file
// makes two simultaneous starts end with one instance.  Hand-over
// connections that go quiet are closed, and only a few may wait at once;
// a list is opened only once its sender confirmed it had the answer in
// time (handover.h), so a start that gave up never has its files opened.
#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace vx {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process is the instance and listens
        HandedOver, // the running instance took the list: exit now
        NoAnswer,   // an instance runs but did not take the list: exit with
                    // an error, never as a second instance
        Alone,      // no socket could be used: run without hand-over
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Hands `items` (the system's bytes: a path need not be valid UTF-8)
    // to a running instance, or becomes the instance.
    Role startNative(const QList<QByteArray> &items);
    Role start(const QStringList &items);
    QString socketPath() const { return m_socketPath; }

    // How long start() waits for a running instance to take the list, in
    // all (milliseconds).
    void setHandOverTimeout(int ms) { m_handOverTimeoutMs = ms; }
    // A hand-over connection that goes quiet for this long is closed.
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }
    // A connection that has sent nothing at all is closed sooner: a start
    // sends its list as soon as it is connected.
    void setFirstBytesTimeout(int ms) { m_firstBytesTimeoutMs = ms; }
    // At most this many connections wait at once: one more takes the place
    // of the oldest that has sent nothing, else it is closed at once.
    static constexpr int kMaxWaitingConnections = 8;

    // Command-line arguments as the instance receives them: paths made
    // absolute against `workingFolder`, URLs kept.  A relative name with a
    // colon is a path when such a file exists.
    static QStringList absoluteItems(const QStringList &arguments, const QString &workingFolder);
    // The same for arguments as the system's bytes: an argument that is not
    // valid text is a path, made absolute against the folder's bytes.
    static QList<QByteArray> absoluteNativeItems(const QList<QByteArray> &arguments, const QByteArray &workingFolder);

Q_SIGNALS:
    // A list from another start; empty when it named nothing (raise the
    // program's window then).  A path that is not valid text comes as an
    // alias of it (systempaths.h).
    void itemsReceived(const QStringList &items);

private:
    struct Connection;
    void accept();
    void read(QLocalSocket *socket);
    // Forgets the connection of `socket` (its timer stopped, its signals
    // cut); null when it was not waiting.
    std::shared_ptr<Connection> release(QLocalSocket *socket);
    void drop(QLocalSocket *socket);
    void take(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    QString m_socketPath;
    int m_handOverTimeoutMs = 5000;
    int m_idleTimeoutMs = 5000;
    int m_firstBytesTimeoutMs = 1000;
    quint64 m_accepted = 0;
    QHash<QLocalSocket *, std::shared_ptr<Connection>> m_connections;
};

} // namespace vx
