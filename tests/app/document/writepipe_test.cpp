// Bytes made on the test's thread and written by a file writer's queue
// while they are being made, with real files: what arrives, what a failed
// or stopped making leaves on disk, and what the stream refuses.

#include "filebytes.h"
#include "guitest.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "document/filewriter.h"
#include "document/safesave.h"
#include "document/writepipe.h"
#include "gio.h"
#include "rc.h"

using namespace vx::document;
using vx::test::folderEntries;
using vx::test::patternBytes;
using vx::test::readFile;

namespace {

// Writes the bytes into the stream in steps of `step` bytes.
bool make(WritePipe &pipe, const QByteArray &bytes, qsizetype step)
{
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const qsizetype n = std::min(step, bytes.size() - at);
        if (GioWrite(pipe.stream(), bytes.constData() + at, UINT64(n)) != RC_SUCCESS)
            return false;
    }
    return true;
}

// A writer's end: whether it saved, and the outcome.
struct Ending {
    bool ended = false;
    bool stopped = false;
    vx::SaveOutcome outcome;
    FileWriter::Ended callback()
    {
        return [this](const vx::SaveOutcome &o, bool s) {
            ended = true;
            stopped = s;
            outcome = o;
        };
    }
};

constexpr qsizetype kPiece = qsizetype(WritePipe::kPieceBytes);

} // namespace

class WritePipeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyByteArrivesInOrder_data();
    void everyByteArrivesInOrder();
    void theFileGrowsWhileTheBytesAreMade();
    void aFailedMakingLeavesTheTargetAlone_data();
    void aFailedMakingLeavesTheTargetAlone();
    void stopWhileTheBytesAreMade();
    void theStreamOnlyWrites();
};

void WritePipeTest::everyByteArrivesInOrder_data()
{
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<qsizetype>("step"); // bytes per write into the stream
    QTest::newRow("nothing") << qsizetype(0) << qsizetype(1);
    QTest::newRow("one byte") << qsizetype(1) << qsizetype(1);
    QTest::newRow("one piece exactly") << kPiece << kPiece;
    QTest::newRow("a byte short of a piece") << kPiece - 1 << qsizetype(7);
    QTest::newRow("pieces and a rest, small writes") << 5 * kPiece + 123 << qsizetype(1000);
    QTest::newRow("writes larger than a piece") << 9 * kPiece + 5 << 3 * kPiece + 1;
}

// The file holds the made bytes, whatever the sizes of the writes, once the
// maker finished; the temporary file is gone.
void WritePipeTest::everyByteArrivesInOrder()
{
    QFETCH(qsizetype, length);
    QFETCH(qsizetype, step);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("made.bin"));
    const QByteArray bytes = patternBytes(length, unsigned(length));
    FileWriter writer;
    Ending ending;
    {
        WritePipe pipe;
        QVERIFY(pipe.stream() != nullptr);
        QVERIFY(writer.start(target, pipe.body(), ending.callback()));
        QVERIFY(make(pipe, bytes, step));
        UINT64 position = 0;
        QCOMPARE(GioTell(pipe.stream(), &position), RC(RC_SUCCESS));
        QCOMPARE(position, UINT64(length));
        pipe.finish(RC_SUCCESS);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ending.ended, 5000);
    QVERIFY2(ending.outcome.ok, qPrintable(ending.outcome.problem));
    QCOMPARE(readFile(target), bytes);
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("made.bin")});
}

// The queue writes a piece as soon as it is handed over: the temporary
// file has it while the maker has not finished.
void WritePipeTest::theFileGrowsWhileTheBytesAreMade()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("made.bin"));
    const QByteArray bytes = patternBytes(4 * kPiece, 11);
    FileWriter writer;
    Ending ending;
    WritePipe pipe;
    QVERIFY(writer.start(target, pipe.body(), ending.callback()));
    QVERIFY(make(pipe, bytes.left(2 * kPiece), kPiece));
    auto temporarySize = [&] {
        for (const QString &name : folderEntries(dir.path()))
            if (name.endsWith(QLatin1String(".tmp")))
                return QFileInfo(dir.filePath(name)).size();
        return qint64(-1);
    };
    QTRY_COMPARE_WITH_TIMEOUT(temporarySize(), qint64(2 * kPiece), 5000);
    QVERIFY(!ending.ended);
    QVERIFY(!QFile::exists(target));
    QVERIFY(make(pipe, bytes.mid(2 * kPiece), 100));
    pipe.finish(RC_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(ending.ended, 5000);
    QVERIFY(ending.outcome.ok);
    QCOMPARE(readFile(target), bytes);
}

void WritePipeTest::aFailedMakingLeavesTheTargetAlone_data()
{
    QTest::addColumn<qsizetype>("made");  // bytes made before the end
    QTest::addColumn<int>("end");         // 0 finish with `code`, 1 pipe gone unfinished
    QTest::addColumn<RC>("code");         // the code the maker ends with
    QTest::addColumn<RC>("expected");     // the outcome's code
    QTest::addColumn<int>("failingStep"); // a save step made to fail, -1 none
    QTest::newRow("failed at once") << qsizetype(0) << 0 << RC(RC_XML_WRITE) << RC(RC_XML_WRITE) << -1;
    QTest::newRow("failed after pieces") << 3 * kPiece + 9 << 0 << RC(RC_OUT_OF_MEMORY) << RC(RC_OUT_OF_MEMORY)
                                         << -1;
    QTest::newRow("pipe gone unfinished") << 2 * kPiece << 1 << RC(RC_SUCCESS) << RC(RC_FILE_WRITE) << -1;
    // The write fails on its own side: the maker goes on and finishes.
    QTest::newRow("no temporary file") << 3 * kPiece << 0 << RC(RC_SUCCESS) << RC(0)
                                       << int(vx::SaveStep::CreateTemporary);
    QTest::newRow("flush fails") << 3 * kPiece << 0 << RC(RC_SUCCESS) << RC(RC_FILE_WRITE)
                                 << int(vx::SaveStep::Flush);
    QTest::newRow("rename fails") << 3 * kPiece << 0 << RC(RC_SUCCESS) << RC(0) << int(vx::SaveStep::Rename);
}

void WritePipeTest::aFailedMakingLeavesTheTargetAlone()
{
    QFETCH(qsizetype, made);
    QFETCH(int, end);
    QFETCH(RC, code);
    QFETCH(RC, expected);
    QFETCH(int, failingStep);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("kept.bin"));
    const QByteArray original = patternBytes(1000, 5);
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(original), qint64(original.size()));
    }
    const QStringList before = folderEntries(dir.path());
    if (failingStep >= 0)
        setSaveFaultHookForTesting([failingStep](vx::SaveStep s) { return int(s) == failingStep; });
    FileWriter writer;
    Ending ending;
    {
        WritePipe pipe;
        QVERIFY(writer.start(target, pipe.body(), ending.callback()));
        QVERIFY(make(pipe, patternBytes(made, 6), 4096));
        if (end == 0)
            pipe.finish(code);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ending.ended, 5000);
    setSaveFaultHookForTesting({});
    QVERIFY(!ending.outcome.ok);
    QVERIFY(!ending.stopped);
    QVERIFY(!ending.outcome.problem.isEmpty());
    QCOMPARE(ending.outcome.rc, expected);
    QCOMPARE(readFile(target), original);
    QCOMPARE(folderEntries(dir.path()), before);
}

// Stop ends a write that waits for bytes; what the maker makes afterwards
// is dropped, and the target stays as it was.
void WritePipeTest::stopWhileTheBytesAreMade()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("kept.bin"));
    QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    FileWriter writer;
    Ending ending;
    WritePipe pipe;
    QVERIFY(writer.start(target, pipe.body(), ending.callback()));
    QVERIFY(make(pipe, patternBytes(2 * kPiece, 7), kPiece));
    writer.stop();
    QTRY_VERIFY_WITH_TIMEOUT(ending.ended, 5000);
    QVERIFY(ending.stopped);
    QVERIFY(!ending.outcome.ok);
    QVERIFY(make(pipe, patternBytes(3 * kPiece, 8), kPiece));
    pipe.finish(RC_SUCCESS);
    QCOMPARE(readFile(target), QByteArray());
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("kept.bin")});
}

// What the maker cannot do with the stream: read, seek, or write once
// closed.
void WritePipeTest::theStreamOnlyWrites()
{
    WritePipe pipe;
    QCOMPARE(GioWrite(pipe.stream(), "abc", 3), RC(RC_SUCCESS));
    char buffer[4] = {};
    UINT64 read = 99;
    QCOMPARE(GioRead(pipe.stream(), buffer, sizeof buffer, &read), RC(RC_FILE_READ));
    QCOMPARE(read, UINT64(0));
    QCOMPARE(GioSeek(pipe.stream(), 0, GIO_SEEK_SET), RC(RC_FILE_SEEK));
    UINT64 position = 0;
    QCOMPARE(GioTell(pipe.stream(), &position), RC(RC_SUCCESS));
    QCOMPARE(position, UINT64(3));
    QCOMPARE(GioReopen(pipe.stream(), GIO_WRITE), RC(RC_NOT_IMPLEMENTED));
    QCOMPARE(GioClose(pipe.stream()), RC(RC_SUCCESS));
    QCOMPARE(GioWrite(pipe.stream(), "d", 1), RC(RC_INVALID_CONTEXT));
    QCOMPARE(GioOpen(pipe.stream(), GIO_READ, nullptr), RC(RC_FILE_OPEN));
}

VX_CORE_TEST_MAIN(WritePipeTest)
#include "writepipe_test.moc"
