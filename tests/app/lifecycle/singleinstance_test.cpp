// One instance per user: this test process is the running instance, and
// the real program, started beside it, hands its list over and exits.
#include "guitest.h"

#include "catalogue/resourceinstaller.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "document/referencedocument.h"
#include "lifecycle/openrequests.h"
#include "lifecycle/singleinstance.h"
#include "stderrcapture.h"

#include "handover.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QWidget>

#include <atomic>
#include <thread>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vx;

namespace {

const QString kProgram = QStringLiteral(VX_BINARY_DIR "/bin/VantorixIt");

// Runs the program in `folder` and waits for it to end; -1 when it did not.
// With `err`, what it wrote to stderr goes there instead of to the test's.
int runProgram(const QStringList &arguments, const QString &folder, int timeoutMs = 20000, QString *err = nullptr)
{
    QProcess p;
    p.setProgram(kProgram);
    p.setArguments(arguments);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(err != nullptr ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
    p.start();
    // The instance answers from this process's event loop.
    QElapsedTimer clock;
    clock.start();
    while (p.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (err != nullptr)
        *err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The inode of a file, 0 when it is missing.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A listening socket at `path` that never accepts; with `fillQueue` its
// queue is full as well, so that a connect is refused for now.
struct SilentListener {
    SilentListener(const QString &path, bool fillQueue)
    {
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(addr.sun_path, native.constData(), size_t(native.size()) + 1);
        addr.sun_family = AF_UNIX;
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, fillQueue ? 0 : 4) == 0;
        for (int i = 0; fillQueue && i < 64; ++i) {
            const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                ::close(c);
                break;
            }
            clients.append(c);
        }
    }
    ~SilentListener()
    {
        for (int c : clients)
            ::close(c);
        ::close(fd);
    }
    sockaddr_un addr{};
    int fd = -1;
    bool ok = false;
    QList<int> clients;
};

// A second start of the program's own code, on another thread so that this
// thread's event loop can answer it.
SingleInstance::Role startElsewhere(const QStringList &items)
{
    std::atomic<bool> done{false};
    SingleInstance::Role role = SingleInstance::Role::Alone;
    std::thread thread([&] {
        SingleInstance s;
        role = s.start(items);
        done = true;
    });
    while (!done)
        QTest::qWait(10);
    thread.join();
    return role;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void argumentsBecomeAbsoluteItems();
    void secondStartHandsOverAndExits();
    void secondStartWithoutArgumentsRaisesTheWindow();
    void staleSocketIsReplaced();
    void unusableSocketPathRunsAlone();
    void foreignMessagesAreRefused();
    void schemesOfItems();
    void twoStartsAtOnceEndWithOneInstance();
    void liveInstanceWithoutAnswerKeepsItsSocket_data();
    void liveInstanceWithoutAnswerKeepsItsSocket();
    void stoppedProgramKeepsItsSocketAndNoSecondStarts();
    void quietConnectionsAreClosed();
    void connectionsBeyondTheCapAreClosed();

private:
    std::unique_ptr<test::FreshFolders> m_folders;
    std::unique_ptr<test::PromptsScope> m_prompts;
};

void SingleInstanceTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
    m_prompts = std::make_unique<test::PromptsScope>();
}

void SingleInstanceTest::cleanup()
{
    m_prompts.reset();
    m_folders.reset();
}

void SingleInstanceTest::argumentsBecomeAbsoluteItems()
{
    QDir work(m_folders->root());
    QFile(work.filePath("odd:name.bin")).open(QIODevice::WriteOnly);
    const QStringList items = SingleInstance::absoluteItems(
        {"a.bin", "./sub/../b.bin", "/abs/c.bin", "grammar://h/x.grammar", "odd:name.bin", "http://h/y", ""},
        work.path());
    QCOMPARE(items, (QStringList{work.filePath("a.bin"), work.filePath("b.bin"), "/abs/c.bin",
                                 "grammar://h/x.grammar", work.filePath("odd:name.bin"), "http://h/y"}));
}

void SingleInstanceTest::secondStartHandsOverAndExits()
{
    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QVERIFY(instance.socketPath().startsWith(m_folders->runtime() + "/VantorixIt/"));
    QCOMPARE(QFileInfo(instance.socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
             QFile::Permissions());

    OpenRequests requests;
    connect(&instance, &SingleInstance::itemsReceived, &requests, &OpenRequests::open);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    {
        QFile file(m_folders->root() + "/a.bin");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x01\x02\x03");
    }
    QCOMPARE(runProgram({"a.bin"}, m_folders->root()), 0);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toStringList(), QStringList{m_folders->root() + "/a.bin"});
    const QList<document::ReferenceDocument *> docs = window::DocumentList::shared().documents();
    QCOMPARE(docs.size(), 1);
    QCOMPARE(docs[0]->fileUrl(), QUrl::fromLocalFile(m_folders->root() + "/a.bin"));
    QMainWindow *shown = window::DocumentList::shared().controllers().value(0)->window();
    QVERIFY(shown != nullptr);
    QVERIFY(shown->windowTitle().startsWith("a.bin"));
    test::screenshot(shown, "handed-over-document");
    // The same file again comes to the front instead of opening twice.
    QCOMPARE(runProgram({m_folders->root() + "/a.bin"}, m_folders->root()), 0);
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(window::DocumentList::shared().documents().size(), 1);
    shown->close();
}

void SingleInstanceTest::secondStartWithoutArgumentsRaisesTheWindow()
{
    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    // A second start in-process: the same path as a second program.
    QCOMPARE(startElsewhere({}), SingleInstance::Role::HandedOver);
    QTRY_COMPARE(received.size(), 1);
    QVERIFY(received[0][0].toStringList().isEmpty());
}

void SingleInstanceTest::staleSocketIsReplaced()
{
    const QString folder = m_folders->runtime() + "/VantorixIt";
    QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A socket file whose process is gone: bound, then closed.
    const QByteArray path = QFile::encodeName(folder + "/instance");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);

    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QCOMPARE(startElsewhere({"/x"}), SingleInstance::Role::HandedOver);
}

void SingleInstanceTest::unusableSocketPathRunsAlone()
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const QString deep = m_folders->root() + "/" + QString(120, 'r');
    QVERIFY(QDir().mkpath(deep));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
    test::StderrCapture capture;
    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Alone);
    QVERIFY2(capture.text().contains("Socket path too long"), qPrintable(capture.text()));

    // A runtime folder that is a link to somebody else's folder is not used.
    const QString elsewhere = m_folders->root() + "/elsewhere";
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(m_folders->root() + "/linked"));
    QVERIFY(QFile::link(elsewhere, m_folders->root() + "/linked/VantorixIt"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folders->root() + "/linked"));
    SingleInstance linked;
    QCOMPARE(linked.start({}), SingleInstance::Role::Alone);
    QVERIFY(QDir(elsewhere).isEmpty());
    qputenv("XDG_RUNTIME_DIR", saved);
}

void SingleInstanceTest::foreignMessagesAreRefused()
{
    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    test::StderrCapture capture;
    QLocalSocket socket;
    socket.connectToServer(instance.socketPath());
    QVERIFY(socket.waitForConnected(2000));
    socket.write("GET / HTTP/1.0\r\n\r\n");
    socket.flush();
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QVERIFY(received.isEmpty());
    QVERIFY(capture.text().contains("Refused a malformed request"));

    // A large list in one message still arrives whole.
    QStringList many;
    for (int i = 0; i < 20000; ++i)
        many.append(QStringLiteral("/folder/file number %1.bin").arg(i));
    QCOMPARE(startElsewhere(many), SingleInstance::Role::HandedOver);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toStringList(), many);
}

void SingleInstanceTest::schemesOfItems()
{
    OpenRequests requests;
    ResourceInstaller installer;
    requests.setInstaller(&installer);
    QStringList opened;
    requests.setDocumentOpener([&opened](const QString &path) { opened.append(path); });

    (*m_prompts)->alertAnswers = {1}; // Cancel the installation
    requests.open({"/d/a.bin", "file:///d/b%20c.bin", "grammar://example.org:8080/beta.grammar?x=1",
                   "http://example.org/y"});
    QCOMPARE(opened, (QStringList{"/d/a.bin", "/d/b c.bin"}));
    QCOMPARE((*m_prompts)->alerts.size(), 2);
    const Alert &ask = (*m_prompts)->alerts[0];
    QCOMPARE(ask.title, QString("Install grammar from 'example.org:8080'?"));
    QVERIFY(ask.informativeText.contains("https://example.org:8080/beta.grammar"));
    QVERIFY(!installer.isDownloading(QUrl("https://example.org:8080/beta.grammar")));
    QCOMPARE((*m_prompts)->alerts[1].title, QString("URL scheme 'http' can't be handled by Vantorix It!"));
    QTest::qWait(20); // the answer comes from the event loop
    QVERIFY(!installer.isDownloading(QUrl("https://example.org:8080/beta.grammar")));

    (*m_prompts)->alertAnswers = {0}; // Install
    requests.open({"grammar://127.0.0.1:9/gamma.grammar"});
    QTRY_VERIFY(installer.isDownloading(QUrl("http://127.0.0.1:9/gamma.grammar")));

    // A grammar: URL that would be refused is not even asked about.
    const qsizetype asked = (*m_prompts)->alerts.size();
    test::StderrCapture capture;
    requests.open({"grammar://127.0.0.1:9/install.sh"});
    QCOMPARE((*m_prompts)->alerts.size(), asked);
    QVERIFY(!installer.isDownloading(QUrl("http://127.0.0.1:9/install.sh")));
    QVERIFY2(capture.text().contains("must end in \".grammar\""), qPrintable(capture.text()));
}

void SingleInstanceTest::twoStartsAtOnceEndWithOneInstance()
{
    QProcess first, second;
    for (QProcess *p : {&first, &second}) {
        p->setProgram(kProgram);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
    }
    first.start();
    second.start();
    QVERIFY(first.waitForStarted() && second.waitForStarted());
    // One hands over to the other and ends with 0; the other keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning, 20000);
    QTest::qWait(500);
    QProcess &ended = first.state() == QProcess::NotRunning ? first : second;
    QProcess &running = &ended == &first ? second : first;
    QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended.exitCode(), 0);
    QCOMPARE(running.state(), QProcess::Running);
    // A third start finds the running one too.
    QCOMPARE(runProgram({}, m_folders->root()), 0);
    running.terminate();
    QVERIFY(running.waitForFinished(10000));
}

void SingleInstanceTest::liveInstanceWithoutAnswerKeepsItsSocket_data()
{
    QTest::addColumn<bool>("fillQueue");
    QTest::newRow("never accepts") << false;
    QTest::newRow("queue full") << true;
}

void SingleInstanceTest::liveInstanceWithoutAnswerKeepsItsSocket()
{
    QFETCH(bool, fillQueue);
    const QString folder = m_folders->runtime() + "/VantorixIt";
    QVERIFY(QDir().mkpath(folder));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SilentListener listener(folder + "/instance", fillQueue);
    QVERIFY(listener.ok);
    const ino_t before = inodeOf(folder + "/instance");

    test::StderrCapture capture;
    SingleInstance second;
    second.setHandOverTimeout(300);
    QCOMPARE(second.start({"/x"}), SingleInstance::Role::NoAnswer);
    QVERIFY2(capture.text().contains("did not take the list"), qPrintable(capture.text()));
    QCOMPARE(inodeOf(folder + "/instance"), before);
    // The listener still holds its socket: a connection it accepts now is one
    // of those that waited.
    const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK);
    QVERIFY(accepted >= 0);
    ::close(accepted);
}

void SingleInstanceTest::stoppedProgramKeepsItsSocketAndNoSecondStarts()
{
    QProcess first;
    first.setProgram(kProgram);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start();
    QVERIFY(first.waitForStarted());
    const QString socket = m_folders->runtime() + "/VantorixIt/instance";
    // Running once a start hands over to it.
    QTRY_VERIFY_WITH_TIMEOUT(inodeOf(socket) != 0, 20000);
    QCOMPARE(runProgram({}, m_folders->root()), 0);
    const ino_t before = inodeOf(socket);

    ::kill(pid_t(first.processId()), SIGSTOP);
    QString err;
    const int exitCode = runProgram({}, m_folders->root(), 30000, &err);
    ::kill(pid_t(first.processId()), SIGCONT);
    QCOMPARE(exitCode, 1);
    QVERIFY2(err.contains("No answer from the program"), qPrintable(err));
    QVERIFY2(err.contains("did not take the list"), qPrintable(err));
    QCOMPARE(inodeOf(socket), before);
    // Running again, the first instance is still the one that answers.
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(runProgram({}, m_folders->root()), 0);
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
}

void SingleInstanceTest::quietConnectionsAreClosed()
{
    SingleInstance instance;
    instance.setIdleTimeout(200);
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    test::StderrCapture capture;
    QLocalSocket quiet;
    quiet.connectToServer(instance.socketPath());
    QVERIFY(quiet.waitForConnected(2000));
    quiet.write(QByteArray(vx::handover::kMagic.data(), 5));
    quiet.flush();
    QTRY_COMPARE_WITH_TIMEOUT(quiet.state(), QLocalSocket::UnconnectedState, 10000);
    QVERIFY2(capture.text().contains("Closed a silent connection"), qPrintable(capture.text()));
    QVERIFY(received.isEmpty());
    // A list that arrives in time still goes through.
    QCOMPARE(startElsewhere({"/y"}), SingleInstance::Role::HandedOver);
    QTRY_COMPARE(received.size(), 1);
}

void SingleInstanceTest::connectionsBeyondTheCapAreClosed()
{
    SingleInstance instance;
    instance.setIdleTimeout(60000);
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    test::StderrCapture capture;
    std::vector<std::unique_ptr<QLocalSocket>> waiting;
    for (int i = 0; i < SingleInstance::kMaxWaitingConnections; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(instance.socketPath());
        QVERIFY(socket->waitForConnected(2000));
        socket->write(QByteArray(vx::handover::kMagic.data(), 3));
        socket->flush();
        waiting.push_back(std::move(socket));
    }
    QLocalSocket surplus;
    surplus.connectToServer(instance.socketPath());
    QVERIFY(surplus.waitForConnected(2000));
    QTRY_COMPARE_WITH_TIMEOUT(surplus.state(), QLocalSocket::UnconnectedState, 10000);
    QVERIFY2(capture.text().contains("are waiting already"), qPrintable(capture.text()));
    QTest::qWait(100);
    for (const auto &socket : waiting)
        QCOMPARE(socket->state(), QLocalSocket::ConnectedState);

    // Once they have gone, a start hands over as usual.
    for (const auto &socket : waiting)
        socket->abort();
    waiting.clear();
    QTest::qWait(100);
    QCOMPARE(startElsewhere({"/z"}), SingleInstance::Role::HandedOver);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toStringList(), QStringList{"/z"});
}

VX_GUI_TEST_MAIN(SingleInstanceTest)
#include "singleinstance_test.moc"
