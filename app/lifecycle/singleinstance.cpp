#include "lifecycle/singleinstance.h"
#include "platform/systemlog.h"
#include "platform/systempaths.h"

#include "handover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vx {

namespace {

// Holds the start lock: the check for a running instance and the start of
// listening happen under it, so that of two starts at once one listens and
// the other finds it.
class StartLock {
public:
    explicit StartLock(const std::string &path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StartLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool looksLikeUrl(const QString &argument)
{
    const QUrl url(argument);
    return url.isValid() && url.scheme().size() > 1;
}

} // namespace

// One hand-over connection: the message decoded as it arrives, and the
// timer that closes the connection when it goes quiet.
struct SingleInstance::Connection {
    vx::handover::Decoder decoder;
    QTimer *idle = nullptr; // a child of the socket
    quint64 order = 0;      // accepted as the n-th
    bool heard = false;     // sent at least one byte
    bool answered = false;  // the list is complete and acknowledged
    std::vector<std::string> items;
};

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    if (m_server != nullptr)
        m_server->close(); // removes the socket file
}

QStringList SingleInstance::absoluteItems(const QStringList &arguments, const QString &workingFolder)
{
    const QDir folder(workingFolder);
    QStringList items;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (argument.startsWith(QLatin1Char('/')))
            items.append(QDir::cleanPath(argument));
        else if (looksLikeUrl(argument) && !QFileInfo::exists(folder.absoluteFilePath(argument)))
            items.append(argument);
        else
            items.append(QDir::cleanPath(folder.absoluteFilePath(argument)));
    }
    return items;
}

QList<QByteArray> SingleInstance::absoluteNativeItems(const QList<QByteArray> &arguments, const QByteArray &workingFolder)
{
    QList<QByteArray> items;
    for (const QByteArray &argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (survivesAsText(argument) && survivesAsText(workingFolder)) {
            for (const QString &item :
                 absoluteItems(QStringList{QFile::decodeName(argument)}, QFile::decodeName(workingFolder)))
                items.append(QFile::encodeName(item));
        } else if (argument.startsWith('/')) {
            items.append(argument);
        } else {
            items.append(workingFolder + '/' + argument);
        }
    }
    return items;
}

SingleInstance::Role SingleInstance::start(const QStringList &items)
{
    QList<QByteArray> native;
    for (const QString &item : items)
        native.append(QFile::encodeName(item));
    return startNative(native);
}

SingleInstance::Role SingleInstance::startNative(const QList<QByteArray> &items)
{
    namespace ho = vx::handover;
    const std::string folder = ho::privateFolder();
    std::string error;
    if (!ho::ensurePrivateFolder(folder, &error)) {
        SystemLog::write(QString::fromStdString(error) + QStringLiteral("; running without hand-over"));
        return Role::Alone;
    }
    const std::string socket = ho::socketPath(folder);
    m_socketPath = QString::fromStdString(socket);
    if (!ho::fitsSocketAddress(socket)) {
        SystemLog::write(QStringLiteral("Socket path too long: '%1'; running without hand-over").arg(m_socketPath));
        return Role::Alone;
    }

    StartLock lock(folder + "/" + ho::kLockName);
    if (!lock.held())
        SystemLog::write(QStringLiteral("Cannot lock '%1'").arg(QString::fromStdString(folder)));

    std::vector<std::string> list;
    for (const QByteArray &item : items)
        list.push_back(item.toStdString());
    switch (ho::send(socket, list, m_handOverTimeoutMs, &error)) {
    case ho::Send::Delivered:
        return Role::HandedOver;
    case ho::Send::Unanswered:
        // A live instance keeps its socket, however long it takes.
        SystemLog::write(QString::fromStdString(error) +
                         QStringLiteral("; the running program did not take the list, so no second one starts"));
        return Role::NoAnswer;
    case ho::Send::Failed:
        // Whether somebody listens is unknown: the socket stays.
        SystemLog::write(QString::fromStdString(error) + QStringLiteral("; running without hand-over"));
        return Role::Alone;
    case ho::Send::NoInstance:
        break;
    }

    // Only a socket nobody listens on any more is replaced.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        SystemLog::write(QStringLiteral("Cannot listen on '%1': %2").arg(m_socketPath, m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return Role::Alone;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Role::Primary;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!vx::handover::peerIsUser(int(socket->socketDescriptor()), ::geteuid())) {
            SystemLog::write(QStringLiteral("Refused a connection from another user on '%1'").arg(m_socketPath));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_connections.size() >= kMaxWaitingConnections) {
            // Connections that send nothing must not lock real starts out:
            // the oldest of them makes room.  Bytes already on their way
            // count as sent.
            for (QLocalSocket *waiting : m_connections.keys()) {
                const auto found = m_connections.constFind(waiting);
                if (found != m_connections.cend() && !found.value()->heard)
                    waiting->waitForReadyRead(0);
            }
            QLocalSocket *oldest = nullptr;
            quint64 oldestOrder = 0;
            for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
                if (!it.value()->heard && (oldest == nullptr || it.value()->order < oldestOrder)) {
                    oldest = it.key();
                    oldestOrder = it.value()->order;
                }
            }
            if (oldest == nullptr) {
                SystemLog::write(QStringLiteral("Refused a connection on '%1': %2 are waiting already")
                                     .arg(m_socketPath)
                                     .arg(kMaxWaitingConnections));
                socket->abort();
                socket->deleteLater();
                continue;
            }
            SystemLog::write(QStringLiteral("Closed a connection that sent nothing on '%1' to make room").arg(m_socketPath));
            drop(oldest);
        }
        auto connection = std::make_shared<Connection>();
        connection->order = ++m_accepted;
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        connection->idle->setInterval(m_firstBytesTimeoutMs);
        connect(connection->idle, &QTimer::timeout, this, [this, socket] {
            SystemLog::write(QStringLiteral("Closed a silent connection on '%1'").arg(m_socketPath));
            drop(socket);
        });
        m_connections.insert(socket, connection);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // A confirmation may arrive together with the end.
            read(socket);
            drop(socket);
        });
        connection->idle->start();
        // What the start sent already is read now (readyRead may not come
        // before the next connection is accepted).
        if (!socket->waitForReadyRead(0))
            read(socket);
    }
}

std::shared_ptr<SingleInstance::Connection> SingleInstance::release(QLocalSocket *socket)
{
    std::shared_ptr<Connection> connection = m_connections.take(socket);
    if (connection) {
        connection->idle->stop();
        socket->disconnect(this);
    }
    return connection;
}

void SingleInstance::drop(QLocalSocket *socket)
{
    if (!release(socket))
        return;
    socket->abort();
    socket->deleteLater();
}

void SingleInstance::read(QLocalSocket *socket)
{
    namespace ho = vx::handover;
    const std::shared_ptr<Connection> connection = m_connections.value(socket);
    if (!connection)
        return;
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    if (!connection->heard) {
        connection->heard = true;
        connection->idle->setInterval(m_idleTimeoutMs);
    }
    connection->idle->start();
    if (connection->answered) {
        // The sender had the answer in time: now the list is taken.
        if (chunk.size() == 1 && chunk[0] == ho::kConfirm) {
            take(socket);
            return;
        }
        SystemLog::write(QStringLiteral("Refused a malformed request on '%1'").arg(m_socketPath));
        drop(socket);
        return;
    }
    switch (connection->decoder.feed(std::string_view(chunk.constData(), size_t(chunk.size())))) {
    case ho::Decode::NeedMore:
        return;
    case ho::Decode::Malformed:
        SystemLog::write(QStringLiteral("Refused a malformed request on '%1'").arg(m_socketPath));
        drop(socket);
        return;
    case ho::Decode::Complete:
        break;
    }
    // Nothing opens yet: a sender that gave up waiting (this program was
    // slow or stopped) has told its user the list was not taken, and never
    // confirms.
    connection->items = connection->decoder.takeItems();
    connection->answered = true;
    socket->write(&ho::kAck, 1);
    socket->flush();
}

void SingleInstance::take(QLocalSocket *socket)
{
    const std::shared_ptr<Connection> connection = release(socket);
    if (!connection)
        return;
    if (socket->state() == QLocalSocket::UnconnectedState) {
        socket->deleteLater();
    } else {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
    }
    QStringList items;
    for (const std::string &item : connection->items)
        items.append(pathFromSystemBytes(QByteArray::fromStdString(item)));
    Q_EMIT itemsReceived(items);
}

} // namespace vx
