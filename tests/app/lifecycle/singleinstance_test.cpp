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
#include <QLocale>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <thread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char **environ;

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
    void silentConnectionsDoNotLockStartsOut_data();
    void silentConnectionsDoNotLockStartsOut();
    void theStartsAnswerIsTrue_data();
    void aMissingFileFromTheLauncherIsShown_data();
    void manyFilesAreAskedAboutAndOpenOneAfterAnother_data();
    void namesThatAreNotTextArriveAsTheirBytes_data();
    void namesThatAreNotTextArriveAsTheirBytes();
    void manyFilesAreAskedAboutAndOpenOneAfterAnother();
    void questionsAboutItemsDoNotWait_data();
    void questionsAboutItemsDoNotWait();
    void aMissingFileFromTheLauncherIsShown();
    void theStartsAnswerIsTrue();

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

// A local process holding as many connections as may wait, sending
// nothing: a real start still hands over (the oldest silent connection
// makes room), and the silent ones are closed after a short time, long
// before connections that sent something would be.
void SingleInstanceTest::silentConnectionsDoNotLockStartsOut_data()
{
    QTest::addColumn<bool>("startAtOnce");
    QTest::newRow("a start while they wait") << true;
    QTest::newRow("they are closed soon") << false;
}

void SingleInstanceTest::silentConnectionsDoNotLockStartsOut()
{
    QFETCH(bool, startAtOnce);
    SingleInstance instance;
    instance.setIdleTimeout(60000);
    instance.setFirstBytesTimeout(startAtOnce ? 60000 : 300);
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    test::StderrCapture capture;
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < SingleInstance::kMaxWaitingConnections; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(instance.socketPath());
        QVERIFY(socket->waitForConnected(2000));
        silent.push_back(std::move(socket));
    }
    QTest::qWait(100);
    for (const auto &socket : silent)
        QCOMPARE(socket->state(), QLocalSocket::ConnectedState);
    if (startAtOnce) {
        QCOMPARE(startElsewhere({"/a"}), SingleInstance::Role::HandedOver);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toStringList(), QStringList{"/a"});
        QTRY_COMPARE_WITH_TIMEOUT(silent.front()->state(), QLocalSocket::UnconnectedState, 5000);
        QVERIFY2(capture.text().contains("to make room"), qPrintable(capture.text()));
        for (size_t i = 1; i < silent.size(); ++i)
            QCOMPARE(silent[i]->state(), QLocalSocket::ConnectedState);
    } else {
        for (const auto &socket : silent)
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QLocalSocket::UnconnectedState, 10000);
        QVERIFY2(capture.text().contains("Closed a silent connection"), qPrintable(capture.text()));
        QCOMPARE(startElsewhere({"/b"}), SingleInstance::Role::HandedOver);
        QTRY_COMPARE(received.size(), 1);
    }
}

// A start's answer is true: a list handed over in time opens (the start
// says it was taken), and a list the instance reads only after the start
// gave up (this process busy, as a slow or stopped program is) never opens.
void SingleInstanceTest::theStartsAnswerIsTrue_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("answered in time") << false;
    QTest::newRow("read after the start gave up") << true;
}

void SingleInstanceTest::theStartsAnswerIsTrue()
{
    QFETCH(bool, busy);
    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    test::StderrCapture capture;
    std::atomic<bool> done{false};
    SingleInstance::Role role = SingleInstance::Role::Alone;
    std::thread thread([&] {
        SingleInstance second;
        second.setHandOverTimeout(busy ? 300 : 10000);
        role = second.start({"/late"});
        done = true;
    });
    // Busy: this thread answers nothing until the start has given up.
    while (!done) {
        if (busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            QTest::qWait(10);
    }
    thread.join();
    QTest::qWait(500); // whatever the instance still has to read, it reads now
    if (busy) {
        QCOMPARE(role, SingleInstance::Role::NoAnswer);
        QVERIFY(received.isEmpty());
    } else {
        QCOMPARE(role, SingleInstance::Role::HandedOver);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toStringList(), QStringList{"/late"});
    }
    // Either way the instance takes the next start's list.
    QCOMPARE(startElsewhere({"/next"}), SingleInstance::Role::HandedOver);
    QTRY_COMPARE(received.size(), busy ? 1 : 2);
    QCOMPARE(received.last()[0].toStringList(), QStringList{"/next"});
}

// `vantorix` with a file that is not there while the program runs: the
// program shows the alert it shows when started with that file (a user who
// started the launcher from a file manager sees no standard error), and the
// launcher still says why on standard error and exits with 0.
void SingleInstanceTest::aMissingFileFromTheLauncherIsShown_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("opened"); // files of the folder that open
    QTest::addColumn<QString>("missing");
    QTest::newRow("alone") << QStringList{"missing.bin"} << QStringList{} << QStringList{"missing.bin"}.first();
    QTest::newRow("after a file, before another")
        << QStringList{"a.bin", "missing.bin", "b.bin"} << QStringList{"a.bin"} << QStringLiteral("missing.bin");
}

void SingleInstanceTest::aMissingFileFromTheLauncherIsShown()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, opened);
    QFETCH(QString, missing);
    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    OpenRequests requests;
    QStringList documents;
    requests.setDocumentOpener([&documents](const QString &path) {
        documents.append(path);
        window::DocumentList::shared().open({QUrl::fromLocalFile(path)}, nullptr);
    });
    connect(&instance, &SingleInstance::itemsReceived, &requests, &OpenRequests::open);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    const QDir folder(m_folders->root());
    for (const QString &name : {QStringLiteral("a.bin"), QStringLiteral("b.bin")}) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x01\x02");
    }
    QProcess launcher;
    launcher.setProgram(QStringLiteral(VX_BINARY_DIR "/bin/vantorix"));
    launcher.setArguments(arguments);
    launcher.setWorkingDirectory(folder.path());
    launcher.start();
    QVERIFY(launcher.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(launcher.state() == QProcess::NotRunning, 20000);
    QCOMPARE(launcher.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(launcher.readAllStandardError());
    QCOMPARE(err, QStringLiteral("vantorix: %1: No such file or directory\n").arg(missing));
    QTRY_COMPARE(received.size(), 1);
    QStringList expected;
    for (const QString &name : opened)
        expected << folder.filePath(name);
    expected << folder.filePath(missing);
    QCOMPARE(received[0][0].toStringList(), expected);
    QCOMPARE(documents, expected);
    QTRY_COMPARE((*m_prompts)->alerts.size(), 1);
    const Alert &alert = (*m_prompts)->alerts[0];
    QCOMPARE(alert.objectName, QStringLiteral("DocumentError"));
    QVERIFY2(alert.informativeText.contains(folder.filePath(missing)), qPrintable(alert.informativeText));
    QVERIFY2(alert.informativeText.contains(QStringLiteral("No such file or directory")), qPrintable(alert.informativeText));
    for (document::ReferenceDocument *doc : window::DocumentList::shared().documents())
        doc->close();
    test::drainDeferredDeletes();
}

// More than 50 files at once (20,000 handed over froze the program): the
// program asks first, then opens them one per turn of the event loop, in
// order, so that the window's thread goes on between them; up to 50 open
// at once without a question.
void SingleInstanceTest::manyFilesAreAskedAboutAndOpenOneAfterAnother_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("answer"); // 0 Open, 1 Cancel
    QTest::addColumn<bool>("asked");
    QTest::newRow("50: no question") << 50 << 0 << false;
    QTest::newRow("51, Open") << 51 << 0 << true;
    QTest::newRow("51, Cancel") << 51 << 1 << true;
    QTest::newRow("20,000, Open") << 20000 << 0 << true;
}

void SingleInstanceTest::manyFilesAreAskedAboutAndOpenOneAfterAnother()
{
    QFETCH(int, count);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    OpenRequests requests;
    QStringList opened;
    int turns = 0; // turns of the event loop seen while the files open
    QList<int> turnsAtOpening;
    requests.setDocumentOpener([&](const QString &path) {
        opened.append(path);
        turnsAtOpening.append(turns);
    });
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&turns] { ++turns; });
    ticker.start();
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QStringLiteral("/d/file-%1.bin").arg(i);
    (*m_prompts)->alertAnswers = {answer};
    requests.open(items);
    if (!asked) {
        QCOMPARE(opened, items);
        QVERIFY((*m_prompts)->alerts.isEmpty());
        return;
    }
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    const Alert &question = (*m_prompts)->alerts[0];
    QCOMPARE(question.objectName, QStringLiteral("OpenManyFilesQuestion"));
    QCOMPARE(question.title, QStringLiteral("Open %1 files?").arg(QLocale().toString(count)));
    QCOMPARE(question.buttons, (QStringList{QStringLiteral("Open"), QStringLiteral("Cancel")}));
    // Nothing opened while the question was asked and answered.
    QVERIFY(opened.isEmpty());
    if (answer != 0) {
        QTest::qWait(100);
        QVERIFY(opened.isEmpty());
        QCOMPARE(requests.waiting(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), count, 60000);
    QCOMPARE(opened, items);
    // The event loop turned between the first file and the last.
    QVERIFY2(turnsAtOpening.last() > turnsAtOpening.first(),
             qPrintable(QStringLiteral("%1 %2").arg(turnsAtOpening.first()).arg(turnsAtOpening.last())));
    QCOMPARE(requests.waiting(), 0);
    if (count == 51)
        QVERIFY(!test::screenshotAlert(nullptr, (*m_prompts)->alerts[0], QStringLiteral("open-many-files-question")).isNull());
}

void SingleInstanceTest::questionsAboutItemsDoNotWait_data()
{
    QTest::addColumn<bool>("manyFiles"); // else a grammar: URL
    QTest::addColumn<int>("answer");     // 0 Open or Install, 1 Cancel
    QTest::newRow("51 files, Open") << true << 0;
    QTest::newRow("51 files, Cancel") << true << 1;
    QTest::newRow("grammar URL, Install") << false << 0;
    QTest::newRow("grammar URL, Cancel") << false << 1;
}

// The questions about items stand alone when no window is active, and the
// window's thread goes on while they are up; what follows the answer (the
// files, the download, the caller's next step) waits for it.
void SingleInstanceTest::questionsAboutItemsDoNotWait()
{
    QFETCH(bool, manyFiles);
    QFETCH(int, answer);
    OpenRequests requests;
    ResourceInstaller installer;
    requests.setInstaller(&installer);
    QStringList opened;
    requests.setDocumentOpener([&opened](const QString &path) { opened.append(path); });
    QStringList items;
    if (manyFiles) {
        for (int i = 0; i <= OpenRequests::kAskAbove; ++i)
            items << QStringLiteral("/d/file-%1.bin").arg(i);
    } else {
        items << QStringLiteral("grammar://127.0.0.1:9/delta.grammar");
    }
    const QUrl download(QStringLiteral("http://127.0.0.1:9/delta.grammar"));
    (*m_prompts)->alertAnswers = {answer};
    (*m_prompts)->holdAnswers = true;
    int settled = 0;
    requests.openThen(items, [&settled] { ++settled; });
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts.first().objectName,
             manyFiles ? QStringLiteral("OpenManyFilesQuestion") : QStringLiteral("InstallGrammarQuestion"));
    QCOMPARE((*m_prompts)->pending.size(), 1);
    bool turned = false;
    QTimer::singleShot(0, &requests, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    QCOMPARE(settled, 0);
    QVERIFY(opened.isEmpty());
    QVERIFY(!installer.isDownloading(download));
    QVERIFY((*m_prompts)->answerPending());
    QCOMPARE(settled, 1);
    if (manyFiles && answer == 0)
        QTRY_COMPARE(opened, items);
    if (!manyFiles && answer == 0)
        QTRY_VERIFY(installer.isDownloading(download));
    if (answer != 0) {
        QTest::qWait(50);
        QVERIFY(opened.isEmpty());
        QVERIFY(!installer.isDownloading(download));
    }
    // Items that ask nothing are settled before the call returns.
    requests.openThen({QStringLiteral("/d/one.bin")}, [&settled] { ++settled; });
    QCOMPARE(settled, 2);
}

namespace {

// Runs a program with arguments given as the system's bytes (QProcess
// would take them as text) in `folder`, this thread's event loop turning
// meanwhile; its exit code, -1 when it did not end.
int runWithBytes(const QList<QByteArray> &arguments, const QByteArray &folder)
{
    std::vector<QByteArray> all(arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (QByteArray &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char *cwd = ::getcwd(nullptr, 0);
    if (::chdir(folder.constData()) != 0) {
        std::free(cwd);
        return -1;
    }
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (cwd != nullptr) {
        (void)!::chdir(cwd);
        std::free(cwd);
    }
    if (rc != 0)
        return -1;
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (clock.elapsed() > 20000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        QTest::qWait(20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// A file whose name is not valid UTF-8, handed over by the launcher or by
// a second start of the program, arrives as its bytes: the path the
// instance gets opens that very file.
void SingleInstanceTest::namesThatAreNotTextArriveAsTheirBytes_data()
{
    QTest::addColumn<bool>("byLauncher");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("launcher, invalid bytes") << true << QByteArray("\xff\xfe-name.bin");
    QTest::newRow("launcher, Latin-1") << true << QByteArray("caf\xe9.bin");
    QTest::newRow("program, invalid bytes") << false << QByteArray("\xff\xfe-name.bin");
    QTest::newRow("program, Latin-1") << false << QByteArray("caf\xe9.bin");
}

void SingleInstanceTest::namesThatAreNotTextArriveAsTheirBytes()
{
    QFETCH(bool, byLauncher);
    QFETCH(QByteArray, name);
    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
    QSignalSpy received(&instance, &SingleInstance::itemsReceived);
    const QByteArray folder = QFile::encodeName(m_folders->root());
    const QByteArray native = folder + '/' + name;
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "\x01\x02\x03", 3), ssize_t(3));
    ::close(fd);
    const QByteArray program = byLauncher ? QByteArray(VX_BINARY_DIR "/bin/vantorix") : QFile::encodeName(kProgram);
    QCOMPARE(runWithBytes({program, name}, folder), 0);
    QTRY_COMPARE(received.size(), 1);
    const QStringList items = received[0][0].toStringList();
    QCOMPARE(items.size(), 1);
    QFile file(items.first());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(items.first()));
    QCOMPARE(file.readAll(), QByteArray("\x01\x02\x03"));
    struct stat viaItem {}, real {};
    QCOMPARE(::stat(QFile::encodeName(items.first()).constData(), &viaItem), 0);
    QCOMPARE(::stat(native.constData(), &real), 0);
    QCOMPARE(viaItem.st_ino, real.st_ino);
    // Its window is named after the file, the bytes that are no text shown
    // as replacement characters.
    QVERIFY(items.first().endsWith(QFile::decodeName(name)));
}

VX_GUI_TEST_MAIN(SingleInstanceTest)
#include "singleinstance_test.moc"
