// Mapping runs that nothing waits for: a Python script element sleeps
// inside one long call (time.sleep) while its window closes or its document
// switches grammar; both return while the script still sleeps, and once the
// call ends no thread is left behind.  A script that inserts into and
// deletes from the document's own array on the run's worker: the edits
// reach undo, the selections and the signals on the document's thread (the
// test runs under ThreadSanitizer, label "threaded").
#include "documentfixture.h"
#include "sessionof.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"

#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "platform/serialtaskqueue.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"


#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace vx;
using namespace vx::test;
using vx::document::ReferenceDocument;
using vx::mapping::MappingSession;
using vx::window::DocumentController;
using Outcome = MappingSession::Outcome;

namespace {

// The threads of this process with the name (a queue names its worker).
int threadsNamed(const QByteArray &name)
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++n;
    }
    return n;
}

int mappingWorkers()
{
    return threadsNamed("Mapping Queue");
}

// The thread id of the queue's worker.
pid_t workerOf(SerialTaskQueue &queue)
{
    auto tid = std::make_shared<std::atomic<pid_t>>(0);
    queue.enqueue([tid](const TaskContext &) { tid->store(pid_t(syscall(SYS_gettid))); });
    QTest::qWaitFor([&] { return tid->load() != 0; }, 30000);
    return tid->load();
}

bool threadAlive(pid_t tid)
{
    return QFile::exists(QStringLiteral("/proc/self/task/%1").arg(tid));
}

// A grammar document of one structure: the script element runs the Python
// source, then two bytes are read.
QByteArray grammarWithScript(const QByteArray &name, const QByteArray &python)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n<grammar name=\"" + name +
           "\" start=\"id:1\">\n<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
           "<scriptelement name=\"Script\"><script name=\"Script script\" type=\"Element\"><source language=\"Python\">" +
           python +
           "</source></script></scriptelement>\n"
           "<number name=\"A\" type=\"integer\" length=\"2\"/>\n"
           "<binary name=\"Rest\"/>\n"
           "</structure>\n</grammar>\n</zelm>\n";
}

} // namespace

class MappingSessionTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }
    void closingTheWindowDoesNotWaitForASleepingScript();
    void switchingGrammarDoesNotWaitForASleepingScript();
    void scriptEditsReachTheDocumentOnItsThread();
    void eachWindowMapsThroughItsOwnSession();

private:
    HGRAMMAR readGrammar(const QByteArray &name, const QByteArray &python)
    {
        return readGrammarFile(writeFile(QString::fromLatin1(name) + QStringLiteral(".grammar"),
                                         grammarWithScript(name, python)));
    }
    // A script that notes its start, sleeps in one call, and notes its end.
    QByteArray sleepingScript(int seconds) const;
};

QByteArray MappingSessionTest::sleepingScript(int seconds) const
{
    const QByteArray dir = QFile::encodeName(m_dir->path());
    return "import time\nopen(r'" + dir + "/started', 'w').close()\ntime.sleep(" + QByteArray::number(seconds) +
           ")\nopen(r'" + dir + "/finished', 'w').close()\n";
}

// The window closes (and its document goes) while the script sleeps; the
// worker ends once the sleep returns and leaves no thread behind.
void MappingSessionTest::closingTheWindowDoesNotWaitForASleepingScript()
{
    HGRAMMAR hSleeping = readGrammar("Sleeping", sleepingScript(4));
    QVERIFY(hSleeping != nullptr);
    const int workersBefore = SerialTaskQueue::liveWorkers();
    ReferenceDocument *doc = open(writeFile(QStringLiteral("close.bin"), QByteArray(64, '\x01')));
    QVERIFY(doc != nullptr);
    QVERIFY(SerialTaskQueue::liveWorkers() > workersBefore);
    const pid_t worker = workerOf(doc->mappingQueue());
    QVERIFY(worker != 0);
    doc->switchToGrammar(hSleeping, true);
    const QString started = m_dir->filePath(QStringLiteral("started"));
    const QString finished = m_dir->filePath(QStringLiteral("finished"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 60000);

    QPointer<QMainWindow> window = m_docs.back()->window();
    QVERIFY(window);
    QVERIFY(window->close());
    // Back while the script still sleeps: nothing waited for it.
    QVERIFY(!QFile::exists(finished));
    QPointer<MappingSession> session = vx::test::sessionOf(*doc);
    m_docs.clear(); // the window, the document, its queue and its session go
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(session.isNull());
    QVERIFY(!QFile::exists(finished));

    // The call ends, the cancelled run ends on its own, and its worker with it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(finished), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(SerialTaskQueue::liveWorkers(), workersBefore, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!threadAlive(worker), 60000);
    QCoreApplication::processEvents(); // a late notice would land here
}

// Another grammar is chosen while the script sleeps: the switch returns at
// once, the new run maps once the call ends, and the sleeping run's notices
// are dropped.
void MappingSessionTest::switchingGrammarDoesNotWaitForASleepingScript()
{
    HGRAMMAR hSleeping = readGrammar("Sleeping", sleepingScript(4));
    HGRAMMAR hQuick = readGrammar("Quick", "pass\n");
    QVERIFY(hSleeping != nullptr && hQuick != nullptr);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("switch.bin"), QByteArray(64, '\x02')));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    const pid_t worker = workerOf(doc->mappingQueue());
    QVERIFY(worker != 0);
    const int endsBefore = session.finishedRuns();
    doc->switchToGrammar(hSleeping, true);
    const quint64 sleepingRun = session.currentRunId();
    const QString finished = m_dir->filePath(QStringLiteral("finished"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir->filePath(QStringLiteral("started"))), 60000);
    // Threads named after the queue: its worker, and what the script's
    // language started from it for the whole process.
    const int threadsWhileSleeping = mappingWorkers();

    doc->switchToGrammar(hQuick, true);
    QVERIFY(!QFile::exists(finished));
    QCOMPARE(doc->hGrammar(), hQuick);
    QVERIFY(session.currentRunId() != sleepingRun);
    QVERIFY(session.inProgress());

    QTRY_VERIFY_WITH_TIMEOUT(session.finishedRuns() > endsBefore, 60000);
    QVERIFY(QFile::exists(finished));
    QCOMPARE(session.finishedRuns(), endsBefore + 1); // the sleeping run's end was dropped
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QCOMPARE(doc->hGrammar(), hQuick);
    QVERIFY(session.hResults() != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 60000);
    // The document's own worker mapped both runs; no thread was added.
    QVERIFY(threadAlive(worker));
    QCOMPARE(mappingWorkers(), threadsWhileSleeping);
}

// The script inserts ten bytes at the start and deletes four on the run's
// worker.  Undo, the selections' length and the size signal see them on the
// document's thread; undoing every step gives the file's bytes back.
void MappingSessionTest::scriptEditsReachTheDocumentOnItsThread()
{
    HGRAMMAR hEditing = readGrammar("Editing", "a = currentMapper.getCurrentByteArray()\n"
                                               "for i in range(10): a.insertByte(0, i)\n"
                                               "a.deleteRange(2, 4)\n");
    QVERIFY(hEditing != nullptr);
    const QString path = writeFile(QStringLiteral("edit.bin"), QByteArray(32, '\x05'));
    auto doc = std::make_unique<ReferenceDocument>(window::DocumentList::shared().services());
    QVERIFY(doc->readFromUrl(QUrl::fromLocalFile(path)));
    // A document without a window maps through a session it is given.
    MappingSession session(*doc);
    document::DocumentServices services = doc->services();
    services.mappingRunner = &session;
    doc->setServices(services);
    QThread *home = doc->thread();
    int sizeSignals = 0;
    bool signalledElsewhere = false;
    connect(doc.get(), &ReferenceDocument::byteArraySizeChanged, doc.get(), [&](qint64) {
        ++sizeSignals;
        if (QThread::currentThread() != home)
            signalledElsewhere = true;
    }, Qt::DirectConnection);
    bool undoElsewhere = false;
    connect(doc->undoManager(), &UndoManager::changed, doc.get(), [&] {
        if (QThread::currentThread() != home)
            undoElsewhere = true;
    }, Qt::DirectConnection);

    const int endsBefore = session.finishedRuns();
    doc->switchToGrammar(hEditing, true);
    QTRY_VERIFY_WITH_TIMEOUT(session.finishedRuns() > endsBefore, 60000);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QCOMPARE(doc->length(), 38);
    // The worker's notices arrive after the run's own end notice at the
    // latest: both are queued in the order they happened.
    QTRY_COMPARE_WITH_TIMEOUT(doc->selectionController()->fileLength(), 38, 10000);
    QVERIFY(sizeSignals >= 11);
    QVERIFY(!signalledElsewhere);
    QVERIFY(!undoElsewhere);
    QVERIFY(doc->isModified());
    QVERIFY(doc->undoManager()->canUndo());
    int steps = 0;
    while (doc->undoManager()->canUndo() && steps < 100) {
        QVERIFY(doc->undoManager()->undo());
        ++steps;
    }
    QCOMPARE(doc->length(), 32);
    QCOMPARE(doc->selectionController()->fileLength(), 32);
    QVERIFY(!doc->isModified());
    doc.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Two documents in their windows: each maps through the session its
// controller made, which is none of the document's children, and a run of
// one leaves the other's session untouched.
void MappingSessionTest::eachWindowMapsThroughItsOwnSession()
{
    HGRAMMAR hQuick = readGrammar("Quick", "pass\n");
    QVERIFY(hQuick != nullptr);
    ReferenceDocument *one = open(writeFile(QStringLiteral("one.bin"), QByteArray(16, '\x01')));
    ReferenceDocument *two = open(writeFile(QStringLiteral("two.bin"), QByteArray(16, '\x02')));
    QVERIFY(one != nullptr && two != nullptr);
    MappingSession *first = m_docs.at(m_docs.size() - 2)->mappingSession();
    MappingSession *second = m_docs.back()->mappingSession();
    QVERIFY(first != nullptr && second != nullptr && first != second);
    QCOMPARE(vx::test::sessionOf(*one), first);
    QCOMPARE(vx::test::sessionOf(*two), second);
    QCOMPARE(one->services().mappingRunner, static_cast<document::MappingRunner *>(first));
    QCOMPARE(two->services().mappingRunner, static_cast<document::MappingRunner *>(second));
    QVERIFY(one->findChildren<MappingSession *>().isEmpty());
    QVERIFY(two->findChildren<MappingSession *>().isEmpty());

    const int firstRuns = first->finishedRuns();
    const int secondRuns = second->finishedRuns();
    one->switchToGrammar(hQuick, true);
    QTRY_VERIFY_WITH_TIMEOUT(first->finishedRuns() > firstRuns, 60000);
    QCOMPARE(first->lastOutcome(), Outcome::Mapped);
    QVERIFY(first->hResults() != nullptr);
    QCOMPARE(second->finishedRuns(), secondRuns);
    QCOMPARE(second->hResults(), nullptr);
}

VX_GUI_TEST_MAIN(MappingSessionTest)
#include "mappingsession_test.moc"
