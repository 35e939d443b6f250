#pragma once
// A small HTTP server on the loopback address for the tests of downloads:
// it records each request line and answers by path from a table of fixed
// answers (status, body, extra header lines); unknown paths get a 404.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace vx::test {

class LocalHttpServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    QHash<QByteArray, Answer> answers; // by request path
    QList<QByteArray> requests;        // "GET /path", in order

    LocalHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }

private:
    void read(QTcpSocket *s)
    {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> words = buffer.left(buffer.indexOf("\r\n")).split(' ');
        m_buffers.remove(s);
        const QByteArray path = words.value(1);
        requests << words.value(0) + ' ' + path;
        const Answer answer = answers.value(path, Answer{404, "<html>not here</html>"});
        s->write("HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : answer.status == 404 ? " Not Found" : " Error") +
                 "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n");
        s->write(answer.body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace vx::test
