// Opening files by size and saving over them, with real files.

#include "filebytes.h"
#include "guitest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bytearray.h"
#include "bytestorage.h"
#include "byteview.h"
#include "document/filestorage.h"
#include "document/safesave.h"
#include "mem.h"
#include "rc.h"

using namespace vx::document;
using vx::test::folderEntries;
using vx::test::patternBytes;
using vx::test::readFile;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool makeSparse(const QString &path, quint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return sized;
}

// An array over the opened storage; released with the test.
struct OpenedArray {
    HBYTEARRAY h = nullptr;
    StorageKind kind = StorageKind::None;
    explicit OpenedArray(const QString &path)
    {
        OpenedStorage s = openFileStorage(path);
        kind = s.kind;
        if (s.hStorage == nullptr)
            return;
        if (ByteArrayCreate(&h) != RC_SUCCESS || ByteArrayAppend(h, s.hStorage) != RC_SUCCESS) {
            if (h != nullptr)
                ByteArrayDestroy(h);
            h = nullptr;
        }
        ByteStorageDestroy(s.hStorage);
    }
    ~OpenedArray()
    {
        if (h != nullptr)
            ByteArrayDestroy(h);
    }
    UINT64 length() const
    {
        UINT64 n = 0;
        return ByteArrayQueryLength(h, &n) == RC_SUCCESS ? n : ~UINT64(0);
    }
};

RC readRange(HBYTEARRAY h, UINT64 pos, UINT64 len, QByteArray *out)
{
    HBYTEVIEW hView = nullptr;
    RC rc = ByteViewCreate(&hView, h);
    if (rc != RC_SUCCESS)
        return rc;
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    BYTEARRAYRANGE range{pos, len};
    rc = ByteViewRead(hView, &range, &buffer);
    if (rc == RC_SUCCESS && out != nullptr)
        *out = QByteArray(reinterpret_cast<const char *>(buffer.pEntries), qsizetype(buffer.cUsedEntries));
    Free(buffer.pEntries);
    ByteViewDestroy(hView);
    return rc;
}

QByteArray contents(HBYTEARRAY h)
{
    UINT64 n = 0;
    QByteArray out;
    if (ByteArrayQueryLength(h, &n) != RC_SUCCESS || (n > 0 && readRange(h, 0, n, &out) != RC_SUCCESS))
        return QByteArray("<unreadable>");
    return out;
}

} // namespace

Q_DECLARE_METATYPE(StorageKind)
Q_DECLARE_METATYPE(vx::SaveStep)

class StorageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storageKindBySize_data();
    void storageKindBySize();
    void fourGibibytesOpenThroughAStream();
    void refusesWhatIsNotARegularFileAtOnce_data();
    void refusesWhatIsNotARegularFileAtOnce();
    void refusesAFileWithoutReadPermission();
    void smallFileShortenedByAnotherProgramKeepsItsBytes();
    void largeFileShortenedByAnotherProgramFailsReadsCleanly();
    void savesOverTheFileTheArrayReadsFrom_data();
    void savesOverTheFileTheArrayReadsFrom();
    void aFailureAtAnyStepLeavesTheTargetAlone_data();
    void aFailureAtAnyStepLeavesTheTargetAlone();
    void keepsPermissionBitsAndSavesThroughLinks();
    void aNewFileGetsTheUsualMode();
    void refusesAFolderAsDestination();
};

void StorageTest::storageKindBySize_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<StorageKind>("kind");
    QTest::newRow("empty") << quint64(0) << StorageKind::Stream;
    QTest::newRow("one byte") << quint64(1) << StorageKind::Memory;
    QTest::newRow("one below the limit") << quint64(52428799) << StorageKind::Memory;
    QTest::newRow("the limit") << quint64(52428800) << StorageKind::Stream;
}

void StorageTest::storageKindBySize()
{
    QFETCH(quint64, size);
    QFETCH(StorageKind, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QVERIFY(makeSparse(path, size));
    OpenedArray array(path);
    QVERIFY(array.h != nullptr);
    QCOMPARE(array.kind, kind);
    QCOMPARE(array.length(), size);
}

void StorageTest::fourGibibytesOpenThroughAStream()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big"));
    const quint64 size = 4ull << 30;
    QVERIFY(makeSparse(path, size));
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        const ssize_t written = ::pwrite(fd, "tail-of-the-file", 16, off_t(size - 16));
        ::close(fd);
        QCOMPARE(written, ssize_t(16));
    }
    OpenedArray array(path);
    QVERIFY(array.h != nullptr);
    QCOMPARE(array.kind, StorageKind::Stream);
    QCOMPARE(array.length(), size);
    QByteArray tail;
    QCOMPARE(readRange(array.h, size - 16, 16, &tail), RC(RC_SUCCESS));
    QCOMPARE(tail, QByteArray("tail-of-the-file"));
}

void StorageTest::refusesWhatIsNotARegularFileAtOnce_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("FIFO without a writer") << QStringLiteral("fifo"); // must not block
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("missing") << QStringLiteral("missing");
}

void StorageTest::refusesWhatIsNotARegularFileAtOnce()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString path = dir.filePath(what);
    if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (what == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    OpenedStorage s = openFileStorage(path);
    QCOMPARE(s.hStorage, nullptr);
    QCOMPARE(s.kind, StorageKind::None);
    QVERIFY(!s.problem.isEmpty());
}

void StorageTest::refusesAFileWithoutReadPermission()
{
    if (::geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QVERIFY(writeFile(locked, QByteArray("\x01\x02\x03")));
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    QCOMPARE(openFileStorage(locked).hStorage, nullptr);
}

void StorageTest::smallFileShortenedByAnotherProgramKeepsItsBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small"));
    const QByteArray bytes = patternBytes(4096, 7);
    QVERIFY(writeFile(path, bytes));
    OpenedArray array(path);
    QCOMPARE(array.kind, StorageKind::Memory);
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), 10), 0);
    QCOMPARE(contents(array.h), bytes);
}

void StorageTest::largeFileShortenedByAnotherProgramFailsReadsCleanly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large"));
    QVERIFY(makeSparse(path, kStreamStorageThreshold + 4096));
    OpenedArray array(path);
    QCOMPARE(array.kind, StorageKind::Stream);
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), 100), 0);
    QByteArray tail;
    QVERIFY(readRange(array.h, kStreamStorageThreshold, 16, &tail) != RC_SUCCESS);
    QByteArray head;
    QCOMPARE(readRange(array.h, 0, 16, &head), RC(RC_SUCCESS));
}

// Saving while the array still reads from the file being replaced, for
// both kinds of storage.
void StorageTest::savesOverTheFileTheArrayReadsFrom_data()
{
    QTest::addColumn<quint64>("size");
    QTest::newRow("in memory") << quint64(100000);
    QTest::newRow("streamed") << quint64(kStreamStorageThreshold + 123);
}

void StorageTest::savesOverTheFileTheArrayReadsFrom()
{
    QFETCH(quint64, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc"));
    QByteArray expected = patternBytes(qsizetype(size), unsigned(size));
    QVERIFY(writeFile(path, expected));
    OpenedArray array(path);
    QVERIFY(array.h != nullptr);
    const unsigned char ins[] = {0xAA, 0xBB, 0xCC};
    QCOMPARE(ByteArrayInsertBytes(array.h, 5, ins, 3), RC(RC_SUCCESS));
    expected.insert(5, reinterpret_cast<const char *>(ins), 3);
    BYTEARRAYRANGE cut{size / 2, 1000};
    QCOMPARE(ByteArrayDeleteRange(array.h, &cut), RC(RC_SUCCESS));
    expected.remove(qsizetype(cut.Pos), qsizetype(cut.Length));

    const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
    QVERIFY2(outcome.ok, qPrintable(outcome.problem));
    QCOMPARE(readFile(path), expected);
    // The array still reads its old storage correctly after the rename.
    QCOMPARE(contents(array.h), expected);
    OpenedArray reopened(path);
    QCOMPARE(contents(reopened.h), expected);
    QCOMPARE(folderEntries(dir.path()).filter(QStringLiteral(".tmp")).size(), 0);
}

void StorageTest::aFailureAtAnyStepLeavesTheTargetAlone_data()
{
    QTest::addColumn<vx::SaveStep>("failing");
    QTest::newRow("resolve target") << SaveStep::ResolveTarget;
    QTest::newRow("create temporary") << SaveStep::CreateTemporary;
    QTest::newRow("write") << SaveStep::Write;
    QTest::newRow("flush") << SaveStep::Flush;
    QTest::newRow("sync") << SaveStep::Sync;
    QTest::newRow("close") << SaveStep::Close;
    QTest::newRow("permissions") << SaveStep::Permissions;
    QTest::newRow("rename") << SaveStep::Rename;
}

void StorageTest::aFailureAtAnyStepLeavesTheTargetAlone()
{
    QFETCH(vx::SaveStep, failing);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("target.bin"));
    const QByteArray original = patternBytes(5000, 3);
    QVERIFY(writeFile(path, original));
    OpenedArray array(path);
    const unsigned char ins[] = {1, 2, 3, 4};
    QCOMPARE(ByteArrayInsertBytes(array.h, 0, ins, 4), RC(RC_SUCCESS));
    const QStringList before = folderEntries(dir.path());

    setSaveFaultHookForTesting([failing](SaveStep s) { return s == failing; });
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
    setSaveFaultHookForTesting({});

    QVERIFY(!outcome.ok);
    QVERIFY(!outcome.problem.isEmpty());
    QCOMPARE(readFile(path), original);
    QCOMPARE(folderEntries(dir.path()), before);
}

void StorageTest::keepsPermissionBitsAndSavesThroughLinks()
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.bin"));
    const QString link = dir.filePath(QStringLiteral("link.bin"));
    QVERIFY(writeFile(real, QByteArray("\x01\x02\x03")));
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    QVERIFY(QFile::link(real, link));

    OpenedArray array(link);
    const unsigned char ins[] = {9};
    QCOMPARE(ByteArrayInsertBytes(array.h, 3, ins, 1), RC(RC_SUCCESS));
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, link);
    QVERIFY2(outcome.ok, qPrintable(outcome.problem));
    QCOMPARE(outcome.writtenPath, QFileInfo(real).absoluteFilePath());

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(real), QByteArray("\x01\x02\x03\x09"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0640u);
}

void StorageTest::aNewFileGetsTheUsualMode()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    QVERIFY(writeFile(source, QByteArray("\x05\x06")));
    OpenedArray array(source);
    const QString copy = dir.filePath(QStringLiteral("copy"));
    const mode_t old = ::umask(022);
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, copy);
    ::umask(old);
    QVERIFY(outcome.ok);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0644u);
    QCOMPARE(readFile(copy), QByteArray("\x05\x06"));
}

void StorageTest::refusesAFolderAsDestination()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    QVERIFY(writeFile(source, QByteArray("\x05")));
    OpenedArray array(source);
    const QString folder = dir.filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(!saveByteArrayAtomically(array.h, folder).ok);
    QVERIFY(QFileInfo(folder).isDir());
}

VX_CORE_TEST_MAIN(StorageTest)
#include "storage_test.moc"
