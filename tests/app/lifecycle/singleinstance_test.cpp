// One instance per user: this test process is the running instance, and
// the real program, started beside it, hands its list over and exits.
#include "guitest.h"

#include "catalogue/resourceinstaller.h"
#include "document/documentlist.h"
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

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vx;

namespace {

const QString kProgram = QStringLiteral(VX_BINARY_DIR "/bin/VantorixIt");

// Runs the program in `folder` and waits for it to end; -1 when it did not.
int runProgram(const QStringList &arguments, const QString &folder, int timeoutMs = 20000)
{
    QProcess p;
    p.setProgram(kProgram);
    p.setArguments(arguments);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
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
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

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
    const QList<document::ReferenceDocument *> docs = document::DocumentList::shared().documents();
    QCOMPARE(docs.size(), 1);
    QCOMPARE(docs[0]->fileUrl(), QUrl::fromLocalFile(m_folders->root() + "/a.bin"));
    QMainWindow *window = docs[0]->window();
    QVERIFY(window != nullptr);
    QVERIFY(window->windowTitle().startsWith("a.bin"));
    test::screenshot(window, "handed-over-document");
    // The same file again comes to the front instead of opening twice.
    QCOMPARE(runProgram({m_folders->root() + "/a.bin"}, m_folders->root()), 0);
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(document::DocumentList::shared().documents().size(), 1);
    window->close();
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

    (*m_prompts)->alertAnswers = {0}; // Install
    requests.open({"grammar://127.0.0.1:9/gamma.grammar"});
    QVERIFY(installer.isDownloading(QUrl("http://127.0.0.1:9/gamma.grammar")));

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

VX_GUI_TEST_MAIN(SingleInstanceTest)
#include "singleinstance_test.moc"
