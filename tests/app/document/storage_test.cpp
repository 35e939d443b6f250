// Opening files by size and saving over them, with real files.

#include "filebytes.h"
#include "guitest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <random>
#include <string>
#include <vector>

#include "bytearray.h"
#include "bytestorage.h"
#include "byteview.h"
#include "document/filestorage.h"
#include "document/safesave.h"
#include "platform/systempaths.h"
#include "mem.h"
#include "rc.h"

using namespace vx::document;
using vx::test::folderEntries;
using vx::test::patternBytes;
using vx::test::readFile;

namespace {

// Succeeds only when the whole array was accepted. The QFile goes out of scope on return and so is
// closed, and the caller can open the path by other means straight away.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Sets the length without writing any data, so even a file of several gibibytes costs next to no
// disk space where the file system supports holes. All its bytes read as zero.
bool makeSparse(const QString &path, quint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // The result is kept until the descriptor is closed, so success and failure take the same way
    // out. A size of 0 simply leaves the empty file that O_TRUNC made.
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return sized;
}

// An array over the opened storage; released with the test.
struct OpenedArray {
    // Null when the file was refused or the array could not be built. Tests that go on to use the
    // array depend on it being set.
    HBYTEARRAY h = nullptr;
    // Holds what openFileStorage reported, even when no storage came back.
    StorageKind kind = StorageKind::None;
    // Opens the file and appends its storage to a new array. The handle from openFileStorage is
    // given up here, and the array is the one thing left to release.
    explicit OpenedArray(const QString &path)
    {
        OpenedStorage s = openFileStorage(path);
        kind = s.kind;
        if (s.hStorage == nullptr)
            return;
        // The append runs only after a successful create, so inside this branch h is either still
        // null or an array that has to be destroyed.
        if (ByteArrayCreate(&h) != RC_SUCCESS || ByteArrayAppend(h, s.hStorage) != RC_SUCCESS) {
            if (h != nullptr)
                ByteArrayDestroy(h);
            // Cleared so that the destructor does not destroy the same array a second time.
            h = nullptr;
        }
        // Reached on success and on failure alike. The array goes on reading its bytes after this,
        // so it must not depend on this handle.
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
        // A failed query gives the largest 64-bit value instead of 0, because 0 is the proper
        // length of an empty file and would hide the failure.
        return ByteArrayQueryLength(h, &n) == RC_SUCCESS ? n : ~UINT64(0);
    }
};

// Reads through a view that lives for this one call. On failure the error code is returned and
// *out is left as it was; out may be null when only the code matters.
RC readRange(HBYTEARRAY h, UINT64 pos, UINT64 len, QByteArray *out)
{
    HBYTEVIEW hView = nullptr;
    RC rc = ByteViewCreate(&hView, h);
    if (rc != RC_SUCCESS)
        return rc;
    BYTEBUFFER buffer;
    // The view fills this buffer and the Free below releases it whatever the read returned, so it
    // has to be in a defined state beforehand.
    ByteBufferInit(&buffer);
    BYTEARRAYRANGE range{pos, len};
    rc = ByteViewRead(hView, &range, &buffer);
    // This constructor makes a deep copy, which is why the buffer can be freed right after it.
    if (rc == RC_SUCCESS && out != nullptr)
        *out = QByteArray(reinterpret_cast<const char *>(buffer.pEntries), qsizetype(buffer.cUsedEntries));
    Free(buffer.pEntries);
    ByteViewDestroy(hView);
    return rc;
}

// Returns the whole array, or the text "<unreadable>" on failure, so that a comparison with the
// expected bytes fails visibly and is not mistaken for an empty array.
QByteArray contents(HBYTEARRAY h)
{
    UINT64 n = 0;
    QByteArray out;
    // An empty array skips the read and gives an empty result. Otherwise the range is 0 to n, with
    // n filled in by the query to its left.
    if (ByteArrayQueryLength(h, &n) != RC_SUCCESS || (n > 0 && readRange(h, 0, n, &out) != RC_SUCCESS))
        return QByteArray("<unreadable>");
    return out;
}

} // namespace

// Test data travels in QVariants, so a type used in addColumn and QFETCH has to be known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(StorageKind)
Q_DECLARE_METATYPE(vx::SaveStep)

class StorageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs a slot ending in _data first to build the table, then calls the slot of the
    // same name once for each row. The two names must stay in step.
    void storageKindBySize_data();
    void storageKindBySize();
    void memoryFileKeepsEveryByteAcrossReadPieces_data();
    void memoryFileKeepsEveryByteAcrossReadPieces();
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
    void refusesAFileTheUserMayNotWrite_data();
    void refusesAFileTheUserMayNotWrite();
    void aFailedWriteNamesTheSystemsReason_data();
    void aFailedWriteNamesTheSystemsReason();
    void removesTemporariesOfSavesWhoseProcessIsGone_data();
    void removesTemporariesOfSavesWhoseProcessIsGone();
    void aFileWhoseNameIsNotTextOpensAndSaves_data();
    void aFileWhoseNameIsNotTextOpensAndSaves();
    void aLinkedSparseTargetKeepsItsLinksAndHoles();
};

void StorageTest::storageKindBySize_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<StorageKind>("kind");
    // The empty file is the exception at the low end: it is streamed although it is far below the
    // limit.
    QTest::newRow("empty") << quint64(0) << StorageKind::Stream;
    QTest::newRow("one byte") << quint64(1) << StorageKind::Memory;
    // The limit is 50 * 1024 * 1024 = 52428800 bytes. 52428799 is the last size held in memory,
    // and the limit itself is already streamed.
    QTest::newRow("one below the limit") << quint64(52428799) << StorageKind::Memory;
    QTest::newRow("the limit") << quint64(52428800) << StorageKind::Stream;
}

void StorageTest::storageKindBySize()
{
    QFETCH(quint64, size);
    QFETCH(StorageKind, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    // A sparse file is enough, as the expected kind depends on the size alone and no contents are
    // compared.
    QVERIFY(makeSparse(path, size));
    OpenedArray array(path);
    QVERIFY(array.h != nullptr);
    QCOMPARE(array.kind, kind);
    QCOMPARE(array.length(), size);
}

void StorageTest::memoryFileKeepsEveryByteAcrossReadPieces_data()
{
    // A file read into memory is read a mebibyte at a time: sizes about
    // the piece and past several pieces.
    QTest::addColumn<qint64>("size");
    QTest::newRow("one below a piece") << qint64((1 << 20) - 1);
    QTest::newRow("one piece") << qint64(1 << 20);
    QTest::newRow("one past a piece") << qint64((1 << 20) + 1);
    // 3 * 1048576 + 17 = 3145745 bytes, so the last read is a short one of 17 bytes after three
    // full pieces.
    QTest::newRow("three pieces and a little") << qint64((3 << 20) + 17);
}

void StorageTest::memoryFileKeepsEveryByteAcrossReadPieces()
{
    QFETCH(qint64, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QByteArray bytes(size, Qt::Uninitialized);
    // The first term repeats every 256 bytes, so on its own it would make every mebibyte alike.
    // The second adds 7 per mebibyte: byte 0 is 0, byte 1 is 131, and byte 1048576 is 7. A piece
    // that is repeated, swapped or put in the wrong place therefore shows up.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + (i >> 20) * 7) & 0xFF);
    QVERIFY(writeFile(path, bytes));
    OpenedArray array(path);
    QVERIFY(array.h != nullptr);
    QCOMPARE(array.kind, StorageKind::Memory);
    QVERIFY(contents(array.h) == bytes);
}

void StorageTest::fourGibibytesOpenThroughAStream()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big"));
    // 4294967296 is 2^32, one more than 32 bits can hold. A length cut to 32 bits anywhere on the
    // way would come out as 0.
    const quint64 size = 4ull << 30;
    QVERIFY(makeSparse(path, size));
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        // Marks the last 16 bytes, from offset 4294967280 up to the end, so the file does not
        // grow. Finding them again proves that positions near 2^32 reach the right place.
        const ssize_t written = ::pwrite(fd, "tail-of-the-file", 16, off_t(size - 16));
        ::close(fd);
        // Checked after the close because a failing QCOMPARE returns from the test at once and
        // would leave the descriptor open.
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
    // The "missing" row matches neither branch, so nothing is created at its path.
    if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (what == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    // An ordinary blocking open of a FIFO for reading waits until a writer appears. None ever does
    // here, so the test would hang if the open were made that way.
    OpenedStorage s = openFileStorage(path);
    QCOMPARE(s.hStorage, nullptr);
    QCOMPARE(s.kind, StorageKind::None);
    QVERIFY(!s.problem.isEmpty());
}

void StorageTest::refusesAFileWithoutReadPermission()
{
    // Root is not held back by permission bits, so the open below would succeed and the check
    // would mean nothing.
    if (::geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QVERIFY(writeFile(locked, QByteArray("\x01\x02\x03")));
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    QCOMPARE(openFileStorage(locked).hStorage, nullptr);
}

// A small file is held in memory from the moment it is opened, so what happens to the file later
// must not reach the array.
void StorageTest::smallFileShortenedByAnotherProgramKeepsItsBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small"));
    const QByteArray bytes = patternBytes(4096, 7);
    QVERIFY(writeFile(path, bytes));
    OpenedArray array(path);
    QCOMPARE(array.kind, StorageKind::Memory);
    // Leaves 10 of the 4096 bytes on disk, yet the array must still give all of them.
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), 10), 0);
    QCOMPARE(contents(array.h), bytes);
}

// A streamed array goes back to the file for its bytes. After the cut, a range that no longer
// exists has to end in an error code, while a range that is still there has to stay readable.
void StorageTest::largeFileShortenedByAnotherProgramFailsReadsCleanly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large"));
    // The extra 4096 bytes put the size above the limit and make the range read at the threshold
    // below a valid one until the file is cut.
    QVERIFY(makeSparse(path, kStreamStorageThreshold + 4096));
    OpenedArray array(path);
    QCOMPARE(array.kind, StorageKind::Stream);
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), 100), 0);
    QByteArray tail;
    QVERIFY(readRange(array.h, kStreamStorageThreshold, 16, &tail) != RC_SUCCESS);
    QByteArray head;
    // Bytes 0 to 15 lie within the 100 that remain, so the failed read before must not have
    // spoiled the storage for this one.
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
    // The seed comes from the size, so the two rows use different contents.
    QByteArray expected = patternBytes(qsizetype(size), unsigned(size));
    QVERIFY(writeFile(path, expected));
    OpenedArray array(path);
    QVERIFY(array.h != nullptr);
    const unsigned char ins[] = {0xAA, 0xBB, 0xCC};
    QCOMPARE(ByteArrayInsertBytes(array.h, 5, ins, 3), RC(RC_SUCCESS));
    expected.insert(5, reinterpret_cast<const char *>(ins), 3);
    // The position counts in the array as it is after the insertion, and `expected` is edited in
    // the same order. For 100000 bytes, the insertion gives 100003, and cutting 1000 at 50000
    // leaves 99003.
    BYTEARRAYRANGE cut{size / 2, 1000};
    QCOMPARE(ByteArrayDeleteRange(array.h, &cut), RC(RC_SUCCESS));
    expected.remove(qsizetype(cut.Pos), qsizetype(cut.Length));

    const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
    QVERIFY2(outcome.ok, qPrintable(outcome.problem));
    QCOMPARE(readFile(path), expected);
    // The array still reads its old storage correctly after the rename.
    QCOMPARE(contents(array.h), expected);
    // Opening the file afresh checks the saved file by itself, independently of the storage the
    // first array still holds.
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
    // Makes the array differ from the file, so that finding the original bytes later proves that
    // nothing was written to the target.
    QCOMPARE(ByteArrayInsertBytes(array.h, 0, ins, 4), RC(RC_SUCCESS));
    // Taken after the target exists and before the save, so a temporary file left behind would
    // show as an extra entry.
    const QStringList before = folderEntries(dir.path());

    // Returning true makes the save treat that step as failed; the other steps run as usual.
    setSaveFaultHookForTesting([failing](SaveStep s) { return s == failing; });
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
    // The hook stays set for later saves, so it is removed before the checks: a failing check
    // leaves the function at once and would pass the fault on to the next test.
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
    // 0640 is not what a new file gets under the common umask of 022, which is 0644. A save that
    // merely created a fresh file would be noticed.
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    QVERIFY(QFile::link(real, link));

    OpenedArray array(link);
    const unsigned char ins[] = {9};
    // Position 3 is the end of the three bytes, so this appends.
    QCOMPARE(ByteArrayInsertBytes(array.h, 3, ins, 1), RC(RC_SUCCESS));
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, link);
    QVERIFY2(outcome.ok, qPrintable(outcome.problem));
    // The outcome names the file that was really written and not the link the save was given.
    QCOMPARE(outcome.writtenPath, QFileInfo(real).absoluteFilePath());

    // A rename onto the link's own path would have put an ordinary file in its place and left the
    // real file with the old bytes.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(real), QByteArray("\x01\x02\x03\x09"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The mask removes the file type from st_mode and keeps the permission bits along with
    // set-user-ID, set-group-ID and sticky.
    QCOMPARE(st.st_mode & 07777, 0640u);
}

void StorageTest::aNewFileGetsTheUsualMode()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    QVERIFY(writeFile(source, QByteArray("\x05\x06")));
    OpenedArray array(source);
    const QString copy = dir.filePath(QStringLiteral("copy"));
    // Fixes the umask so that the result does not hang on the environment: 0666 without 022 is
    // 0644. The umask belongs to the whole process, so it is put back before any check can return.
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
    // The refusal must also leave the folder standing.
    QVERIFY(QFileInfo(folder).isDir());
}

// A file the user may not write is never replaced by the rename: the save
// is refused as read-only, naming the system's reason, and the file keeps
// its bytes, mode and inode.  (Root may write any file; one without a
// single write bit counts as read-only for root too.)
void StorageTest::refusesAFileTheUserMayNotWrite_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("throughLink");
    // Every mode lets the owner read, so the array can be opened; none has a write bit for
    // anybody.
    QTest::newRow("0444") << 0444 << false;
    QTest::newRow("0400") << 0400 << false;
    QTest::newRow("0555") << 0555 << false;
    QTest::newRow("0444 through a link") << 0444 << true;
}

void StorageTest::refusesAFileTheUserMayNotWrite()
{
    QFETCH(int, mode);
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("locked.bin"));
    const QByteArray original = patternBytes(3000, 5);
    QVERIFY(writeFile(path, original));
    const QByteArray native = QFile::encodeName(path);
    QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
    QString target = path;
    if (throughLink) {
        target = dir.filePath(QStringLiteral("link.bin"));
        QVERIFY(QFile::link(path, target));
    }
    // The inode number is what tells an untouched file from one replaced by a rename, since a
    // replacement could carry the same bytes and mode.
    struct stat before {};
    QCOMPARE(::stat(native.constData(), &before), 0);
    OpenedArray array(target);
    const unsigned char ins[] = {7};
    QCOMPARE(ByteArrayInsertBytes(array.h, 0, ins, 1), RC(RC_SUCCESS));
    const QStringList entries = folderEntries(dir.path());

    const SaveOutcome outcome = saveByteArrayAtomically(array.h, target);
    QVERIFY(!outcome.ok);
    // Sets this refusal apart from other failed saves, which aFailedWriteNamesTheSystemsReason
    // expects to leave the flag false.
    QVERIFY(outcome.readOnly);
    QCOMPARE(outcome.problem,
             QStringLiteral("The file may not be written: ") + QString::fromLocal8Bit(std::strerror(EACCES)));
    QCOMPARE(readFile(path), original);
    struct stat after {};
    QCOMPARE(::stat(native.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & 07777, mode_t(mode));
    QCOMPARE(folderEntries(dir.path()), entries);

    // A writable file beside it still saves.
    const QString open = dir.filePath(QStringLiteral("open.bin"));
    QVERIFY(writeFile(open, original));
    // Uses the same array again, so a refused save must leave it fit for saving elsewhere.
    const SaveOutcome saved = saveByteArrayAtomically(array.h, open);
    QVERIFY2(saved.ok, qPrintable(saved.problem));
    QVERIFY(!saved.readOnly);
}

// A write that fails says why in the system's words: a full disk gives "No
// space left on device", a file-size limit "File too large".
void StorageTest::aFailedWriteNamesTheSystemsReason_data()
{
    QTest::addColumn<int>("failingStep"); // a SaveStep made to fail, or -1: a real file-size limit
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("what");
    QTest::newRow("disk full while writing") << int(SaveStep::Write) << ENOSPC << QStringLiteral("The bytes could not be written");
    QTest::newRow("disk full while flushing") << int(SaveStep::Flush) << ENOSPC << QStringLiteral("The bytes could not be written");
    QTest::newRow("disk full while syncing") << int(SaveStep::Sync) << ENOSPC << QStringLiteral("The file could not be flushed to disk");
    QTest::newRow("quota while closing") << int(SaveStep::Close) << EDQUOT << QStringLiteral("The file could not be closed");
    // -1 is no step; it picks the branch that lowers the real limit instead of setting the hook.
    QTest::newRow("file-size limit") << -1 << EFBIG << QStringLiteral("The bytes could not be written");
}

void StorageTest::aFailedWriteNamesTheSystemsReason()
{
    QFETCH(int, failingStep);
    QFETCH(int, err);
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.bin"));
    const QByteArray original = patternBytes(1000, 9);
    QVERIFY(writeFile(path, original));
    OpenedArray array(path);
    // 262144 bytes in front of the original 1000 make 263144, well above the 65536 allowed in the
    // file-size row.
    const QByteArray big = patternBytes(256 * 1024, 4);
    QCOMPARE(ByteArrayInsertBytes(array.h, 0, reinterpret_cast<const unsigned char *>(big.constData()), UINT64(big.size())),
             RC(RC_SUCCESS));
    const QStringList entries = folderEntries(dir.path());

    SaveOutcome outcome;
    if (failingStep >= 0) {
        // The step fails as the system would fail it, with errno set.
        setSaveFaultHookForTesting([failingStep, err](SaveStep s) {
            if (int(s) != failingStep)
                return false;
            // Set as the last thing before returning, so that no other call can change errno
            // before the save reads it.
            errno = err;
            return true;
        });
        outcome = saveByteArrayAtomically(array.h, path);
        setSaveFaultHookForTesting({});
    } else {
        // A real failure of write(2): a file-size limit below the bytes.
        struct rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, write(2) fails with EFBIG instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit low = old;
        // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
        // restored without privileges.
        low.rlim_cur = 64 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &low), 0);
        outcome = saveByteArrayAtomically(array.h, path);
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Restored after the limit, so at no time is the low limit in force while the signal could
        // end the test program.
        std::signal(SIGXFSZ, oldHandler);
    }
    QVERIFY(!outcome.ok);
    // Running out of space or hitting a limit is not a refusal, so the file must not be reported
    // as read-only.
    QVERIFY(!outcome.readOnly);
    QCOMPARE(outcome.problem, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)));
    QCOMPARE(readFile(path), original);
    QCOMPARE(folderEntries(dir.path()), entries);
}

// A save killed midway leaves its temporary file; the next save into that
// folder removes the program's own temporary files whose process is gone,
// and nothing else.
void StorageTest::removesTemporariesOfSavesWhoseProcessIsGone_data()
{
    QTest::addColumn<QString>("name"); // %1: the writer's process id
    QTest::addColumn<QString>("writer"); // "gone", "running" (another process) or "" (no number in the name)
    QTest::addColumn<bool>("removed");
    // "{save}" is replaced by the name a save really gives its temporary file for target.bin, and
    // "{save:other.dat}" by the same form for other.dat. The rows that are kept each differ from
    // that form or name a live process.
    QTest::newRow("this file's, process gone") << QStringLiteral("{save}") << QStringLiteral("gone") << true;
    QTest::newRow("another file's, process gone") << QStringLiteral("{save:other.dat}") << QStringLiteral("gone") << true;
    QTest::newRow("process running") << QStringLiteral("{save}") << QStringLiteral("running") << false;
    QTest::newRow("an older name without process") << QStringLiteral(".target.bin.0123456789abcdef.tmp") << QString() << false;
    QTest::newRow("not hidden") << QStringLiteral("target.bin.vx%1-0123456789abcdef.tmp") << QStringLiteral("gone") << false;
    QTest::newRow("upper-case digits") << QStringLiteral(".target.bin.vx%1-0123456789ABCDEF.tmp") << QStringLiteral("gone") << false;
    QTest::newRow("another suffix") << QStringLiteral(".target.bin.vx%1-0123456789abcdef.tmp~") << QStringLiteral("gone") << false;
    QTest::newRow("a user's file") << QStringLiteral("notes.tmp") << QString() << false;
}

// Runs one save to learn the form of the temporary name, plants a file by the row's name, then
// saves again and compares the whole folder with what should be left.
void StorageTest::removesTemporariesOfSavesWhoseProcessIsGone()
{
    QFETCH(QString, name);
    QFETCH(QString, writer);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("target.bin"));
    QVERIFY(writeFile(path, QByteArray("\x01\x02")));
    OpenedArray array(path);

    // The name a save gives its temporary file, seen while it is there.
    QString seen;
    // Used here only to look: it returns false for every step, so nothing fails. At the rename
    // step the temporary file still has its own name. QDir::Hidden is needed because that name
    // starts with a dot.
    setSaveFaultHookForTesting([&](SaveStep s) {
        if (s == SaveStep::Rename)
            for (const QString &entry : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
                if (entry.endsWith(QLatin1String(".tmp")))
                    seen = entry;
        return false;
    });
    QVERIFY(saveByteArrayAtomically(array.h, path).ok);
    setSaveFaultHookForTesting({});
    // The expected form is the target's name after a dot, this process's id, and 16 lower-case
    // hexadecimal digits. `arg` puts the id in place of %1.
    const QRegularExpression form(QStringLiteral("^\\.target\\.bin\\.vx%1-[0-9a-f]{16}\\.tmp$").arg(qint64(::getpid())));
    QVERIFY2(form.match(seen).hasMatch(), qPrintable(seen));
    // Turns the seen name into a template. With process id 4321,
    // ".target.bin.vx4321-0123456789abcdef.tmp" becomes ".target.bin.vx%1-0123456789abcdef.tmp".
    const QString savePattern = QString(seen).replace(QString::number(qint64(::getpid())), QStringLiteral("%1"));

    // The writer: a process that ended (its number free) or one that runs.
    QProcess process;
    qint64 pid = 0;
    if (!writer.isEmpty()) {
        process.start(QStringLiteral("sleep"), {writer == QLatin1String("gone") ? QStringLiteral("0") : QStringLiteral("60")});
        QVERIFY(process.waitForStarted());
        // Read before the wait below, because QProcess reports 0 once it knows that the process
        // has ended. The wait matters too: until a finished child is collected, its number is
        // still taken.
        pid = process.processId();
        if (writer == QLatin1String("gone"))
            QVERIFY(process.waitForFinished());
    }
    QString leftName = name;
    if (leftName == QLatin1String("{save}"))
        leftName = savePattern;
    else if (leftName.startsWith(QLatin1String("{save:")))
        leftName = QString(savePattern).replace(QLatin1String("target.bin"), leftName.mid(6).chopped(1));
    // Names without the marker are used as they stand. The rows with no writer have none, so the 0
    // in pid never gets into a name.
    if (leftName.contains(QLatin1String("%1")))
        leftName = leftName.arg(pid);
    const QString left = dir.filePath(leftName);
    QVERIFY(writeFile(left, patternBytes(4096, 1)));

    const unsigned char ins[] = {3};
    QCOMPARE(ByteArrayInsertBytes(array.h, 0, ins, 1), RC(RC_SUCCESS));
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
    QVERIFY2(outcome.ok, qPrintable(outcome.problem));
    QCOMPARE(QFileInfo::exists(left), !removed);
    QCOMPARE(readFile(path), QByteArray("\x03\x01\x02"));
    // The full listing is compared, so this also shows that the second save removed its own
    // temporary file.
    QStringList expected{QStringLiteral("target.bin")};
    if (!removed)
        expected << leftName;
    // Both lists are sorted the same way, as QDir's order need not match that of
    // QStringList::sort.
    expected.sort();
    QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    entries.sort();
    QCOMPARE(entries, expected);
    // Only "sleep 60" can still be running here; it is ended so that the test does not leave it
    // behind.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

// A file whose name (or folder's name) is not valid UTF-8 has no QString
// of its own: it opens through the alias the program makes for its bytes,
// and a save through the alias replaces that very file (no file of a
// look-alike name appears beside it).
void StorageTest::aFileWhoseNameIsNotTextOpensAndSaves_data()
{
    QTest::addColumn<QByteArray>("folder"); // under the test's folder; empty: none
    QTest::addColumn<QByteArray>("name");
    // The bytes 0xFF and 0xFE never occur in valid UTF-8.
    QTest::newRow("invalid bytes") << QByteArray() << QByteArray("\xff\xfe-name.bin");
    // 0xE9 is an accented e in Latin-1, but in UTF-8 it opens a three-byte sequence, which the dot
    // after it breaks.
    QTest::newRow("a Latin-1 name") << QByteArray() << QByteArray("caf\xe9.bin");
    // 0xA0 can only continue a UTF-8 sequence, and nothing comes before it that would start one.
    QTest::newRow("in a folder whose name is not text") << QByteArray("dir\xa0") << QByteArray("data.bin");
    QTest::newRow("valid UTF-8 stays itself") << QByteArray() << QByteArray("caf\xc3\xa9.bin");
}

void StorageTest::aFileWhoseNameIsNotTextOpensAndSaves()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, name);
    QTemporaryDir dir;
    // Declared after `dir`, so it runs before the QTemporaryDir is destroyed, and also when a
    // failing check returns early.
    const auto cleanup = qScopeGuard([&] { vx::test::removeTree(dir.path()); });
    QByteArray where = QFile::encodeName(dir.path());
    if (!folder.isEmpty()) {
        where += '/' + folder;
        QCOMPARE(::mkdir(where.constData(), 0700), 0);
    }
    const QByteArray native = where + '/' + name;
    const QByteArray original = patternBytes(777, 2);
    // Made with the system call so that the name on disk is exactly these bytes, with no
    // conversion from a QString in between. O_EXCL ensures that the file is new.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, original.constData(), size_t(original.size())), ssize_t(original.size()));
    ::close(fd);

    const QString path = vx::pathFromSystemBytes(native);
    QVERIFY(!path.isEmpty());
    // The path equals the plain decoded name exactly when the bytes survive as text, so valid
    // names get no alias and the others must get one.
    QCOMPARE(path == QFile::decodeName(native), vx::survivesAsText(native));
    OpenedArray array(path);
    QVERIFY2(array.h != nullptr, qPrintable(path));
    QCOMPARE(contents(array.h), original);
    // The same bytes give the same alias.
    QCOMPARE(vx::pathFromSystemBytes(native), path);

    const unsigned char ins[] = {0xAB, 0xCD};
    QCOMPARE(ByteArrayInsertBytes(array.h, 5, ins, 2), RC(RC_SUCCESS));
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
    QVERIFY2(outcome.ok, qPrintable(outcome.problem));
    QFile saved;
    const int rfd = ::open(native.constData(), O_RDONLY);
    QVERIFY(rfd >= 0);
    // The file is read through a descriptor opened by its raw name, which checks the real file and
    // not the alias. AutoCloseHandle hands the descriptor to the QFile.
    QVERIFY(saved.open(rfd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(saved.readAll(), original.left(5) + QByteArray("\xAB\xCD") + original.mid(5));
    // Only the file itself is in its folder: nothing of a look-alike name,
    // no temporary file.
    QStringList entries;
    // Lists the raw names in hexadecimal, so that names that are not text can be compared and
    // printed without loss. If the folder cannot be opened, the list stays empty and the
    // comparison fails.
    if (DIR *d = ::opendir(where.constData())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                entries << QString::fromLatin1(QByteArray(e->d_name).toHex());
        ::closedir(d);
    }
    QCOMPARE(entries, QStringList{QString::fromLatin1(name.toHex())});
}

// The array written as a whole (its storages copy their ranges into the
// stream) over a sparse file with a second name: the inode and both names
// stay, the new bytes are in both, and the holes that are still zeros stay
// holes; the bytes written into a hole are there.
void StorageTest::aLinkedSparseTargetKeepsItsLinksAndHoles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sparse"));
    const QString other = dir.filePath(QStringLiteral("other"));
    const quint64 size = 32ull << 20;
    QVERIFY(makeSparse(path, size));
    const QByteArray head = patternBytes(10000, 9);
    {
        QFile f(path);
        // ReadWrite keeps the 32 MiB length; WriteOnly alone would truncate the file to nothing.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.write(head), qint64(head.size()));
    }
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    // st_blocks counts units of 512 bytes. If half of the 32 MiB or more is already allocated,
    // there are no holes to keep and the test has nothing to show.
    if (quint64(before.st_blocks) * 512 >= size / 2)
        QSKIP("The file system of the temporary folder makes no holes");

    OpenedArray array(path);
    QVERIFY(array.h != nullptr);
    const qsizetype filled = 5000;
    // Starts at 16 MiB, far past the 10000 bytes at the front, so these bytes land in a hole.
    const BYTEARRAYRANGE r{size / 2, UINT64(filled)};
    const BYTE value = 0x7E;
    QCOMPARE(ByteArrayFillRange(array.h, &r, &value, 1), RC(RC_SUCCESS));
    QByteArray expected(qsizetype(size), '\0');
    expected.replace(0, head.size(), head);
    expected.replace(qsizetype(size / 2), filled, QByteArray(filled, '\x7E'));
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
    QVERIFY2(outcome.ok, qPrintable(outcome.problem));
    // A rename would give the path a new inode and leave the second name with the old bytes, so
    // the file has to be rewritten where it is.
    QVERIFY(outcome.inPlace);

    struct stat after {};
    // Looks through the second name, so the same inode and a link count of 2 show that both names
    // still lead to one file.
    QCOMPARE(::stat(QFile::encodeName(other).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_nlink, nlink_t(2));
    QCOMPARE(quint64(after.st_size), size);
    // Allows growth by the 5000 filled bytes and two blocks for partly used ends. With 4096-byte
    // blocks the fill touches two of them, 8192 bytes, within the 13192 allowed; zeros written out
    // over the holes would go far beyond it.
    QVERIFY(quint64(after.st_blocks) * 512 <= quint64(before.st_blocks) * 512 + quint64(filled) + 2 * quint64(after.st_blksize));
    QVERIFY(readFile(other) == expected);
    QVERIFY(readFile(path) == expected);
    QCOMPARE(folderEntries(dir.path()), (QStringList{QStringLiteral("other"), QStringLiteral("sparse")}));
}

// The test class is declared in a source file and not in a header, so its moc output has to be
// included here, after the class.
VX_CORE_TEST_MAIN(StorageTest)
#include "storage_test.moc"
