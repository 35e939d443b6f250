// Opening files by size and saving over them, with real files.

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

#include "app/qtestmain.h"
#include "bytearray.h"
#include "bytestorage.h"
#include "byteview.h"
#include "coreenvironment.h"
#include "document/filestorage.h"
#include "mem.h"
#include "rc.h"
#include "document/safesave.h"

using namespace vx::document;

namespace {

std::vector<unsigned char> patternBytes(size_t n, unsigned seed)
{
    std::vector<unsigned char> bytes(n);
    std::mt19937 rng(seed);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

void writeFile(const QString &path, const std::vector<unsigned char> &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

std::vector<unsigned char> readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray all = f.readAll();
    return std::vector<unsigned char>(all.begin(), all.end());
}

void makeSparse(const QString &path, quint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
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
        EXPECT_EQ(ByteArrayCreate(&h), RC_SUCCESS);
        EXPECT_EQ(ByteArrayAppend(h, s.hStorage), RC_SUCCESS);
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
        EXPECT_EQ(ByteArrayQueryLength(h, &n), RC_SUCCESS);
        return n;
    }
};

RC readRange(HBYTEARRAY h, UINT64 pos, UINT64 len, std::vector<unsigned char> *out)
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
        out->assign(static_cast<unsigned char *>(buffer.pEntries),
                    static_cast<unsigned char *>(buffer.pEntries) + buffer.cUsedEntries);
    Free(buffer.pEntries);
    ByteViewDestroy(hView);
    return rc;
}

std::vector<unsigned char> contents(HBYTEARRAY h)
{
    UINT64 n = 0;
    EXPECT_EQ(ByteArrayQueryLength(h, &n), RC_SUCCESS);
    std::vector<unsigned char> out;
    if (n > 0)
        EXPECT_EQ(readRange(h, 0, n, &out), RC_SUCCESS);
    return out;
}

QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

TEST(FileStorage, StorageKindBySize)
{
    QTemporaryDir dir;
    const struct {
        quint64 size;
        StorageKind kind;
    } rows[] = {
        {0, StorageKind::Stream},
        {1, StorageKind::Memory},
        {52428799, StorageKind::Memory},
        {52428800, StorageKind::Stream},
    };
    for (const auto &row : rows) {
        const QString path = dir.filePath(QStringLiteral("f%1").arg(row.size));
        makeSparse(path, row.size);
        OpenedArray array(path);
        ASSERT_NE(array.h, nullptr) << row.size;
        EXPECT_EQ(array.kind, row.kind) << row.size;
        EXPECT_EQ(array.length(), row.size);
    }
}

TEST(FileStorage, FourGibibytesOpenThroughAStream)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big"));
    const quint64 size = 4ull << 30;
    makeSparse(path, size);
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "tail-of-the-file", 16, off_t(size - 16)), 16);
        ::close(fd);
    }
    OpenedArray array(path);
    ASSERT_NE(array.h, nullptr);
    EXPECT_EQ(array.kind, StorageKind::Stream);
    EXPECT_EQ(array.length(), size);
    std::vector<unsigned char> tail;
    ASSERT_EQ(readRange(array.h, size - 16, 16, &tail), RC_SUCCESS);
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "tail-of-the-file");
}

TEST(FileStorage, RefusesWhatIsNotARegularFileAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString &path : {fifo, folder, dir.filePath(QStringLiteral("missing"))}) {
        OpenedStorage s = openFileStorage(path); // a FIFO without writer must not block
        EXPECT_EQ(s.hStorage, nullptr) << path.toStdString();
        EXPECT_EQ(s.kind, StorageKind::None);
        EXPECT_FALSE(s.problem.isEmpty());
    }
    if (::geteuid() != 0) {
        const QString locked = dir.filePath(QStringLiteral("locked"));
        writeFile(locked, {1, 2, 3});
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        EXPECT_EQ(openFileStorage(locked).hStorage, nullptr);
    }
}

TEST(FileStorage, SmallFileShortenedByAnotherProgramKeepsItsBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small"));
    const auto bytes = patternBytes(4096, 7);
    writeFile(path, bytes);
    OpenedArray array(path);
    ASSERT_EQ(array.kind, StorageKind::Memory);
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 10), 0);
    EXPECT_EQ(contents(array.h), bytes);
}

TEST(FileStorage, LargeFileShortenedByAnotherProgramFailsReadsCleanly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large"));
    makeSparse(path, kStreamStorageThreshold + 4096);
    OpenedArray array(path);
    ASSERT_EQ(array.kind, StorageKind::Stream);
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 100), 0);
    std::vector<unsigned char> tail;
    EXPECT_NE(readRange(array.h, kStreamStorageThreshold, 16, &tail), RC_SUCCESS);
    std::vector<unsigned char> head;
    EXPECT_EQ(readRange(array.h, 0, 16, &head), RC_SUCCESS);
}

// Saving while the array still reads from the file being replaced, for
// both kinds of storage.
TEST(SafeSave, SavesOverTheFileTheArrayReadsFrom)
{
    QTemporaryDir dir;
    for (quint64 size : {quint64(100000), quint64(kStreamStorageThreshold + 123)}) {
        const QString path = dir.filePath(QStringLiteral("doc%1").arg(size));
        auto expected = patternBytes(size, unsigned(size));
        writeFile(path, expected);
        OpenedArray array(path);
        ASSERT_NE(array.h, nullptr);
        const unsigned char ins[] = {0xAA, 0xBB, 0xCC};
        ASSERT_EQ(ByteArrayInsertBytes(array.h, 5, ins, 3), RC_SUCCESS);
        expected.insert(expected.begin() + 5, ins, ins + 3);
        BYTEARRAYRANGE cut{size / 2, 1000};
        ASSERT_EQ(ByteArrayDeleteRange(array.h, &cut), RC_SUCCESS);
        expected.erase(expected.begin() + long(cut.Pos), expected.begin() + long(cut.Pos + cut.Length));

        const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
        ASSERT_TRUE(outcome.ok) << outcome.problem.toStdString();
        EXPECT_EQ(readFile(path), expected);
        // The array still reads its old storage correctly after the rename.
        EXPECT_EQ(contents(array.h), expected);
        OpenedArray reopened(path);
        EXPECT_EQ(contents(reopened.h), expected);
        EXPECT_EQ(folderEntries(dir.path()).filter(QStringLiteral(".tmp")).size(), 0);
    }
}

TEST(SafeSave, AFailureAtAnyStepLeavesTheTargetAlone)
{
    const SaveStep steps[] = {SaveStep::ResolveTarget, SaveStep::CreateTemporary, SaveStep::Write, SaveStep::Flush,
                              SaveStep::Sync,          SaveStep::Close,           SaveStep::Permissions,
                              SaveStep::Rename};
    for (SaveStep failing : steps) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("target.bin"));
        const auto original = patternBytes(5000, 3);
        writeFile(path, original);
        OpenedArray array(path);
        const unsigned char ins[] = {1, 2, 3, 4};
        ASSERT_EQ(ByteArrayInsertBytes(array.h, 0, ins, 4), RC_SUCCESS);
        const QStringList before = folderEntries(dir.path());

        setSaveFaultHookForTesting([failing](SaveStep s) { return s == failing; });
        const SaveOutcome outcome = saveByteArrayAtomically(array.h, path);
        setSaveFaultHookForTesting({});

        EXPECT_FALSE(outcome.ok) << int(failing);
        EXPECT_FALSE(outcome.problem.isEmpty());
        EXPECT_EQ(readFile(path), original) << int(failing);
        EXPECT_EQ(folderEntries(dir.path()), before) << int(failing);
    }
}

TEST(SafeSave, KeepsPermissionBitsAndSavesThroughLinks)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.bin"));
    const QString link = dir.filePath(QStringLiteral("link.bin"));
    writeFile(real, {1, 2, 3});
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(real, link));

    OpenedArray array(link);
    const unsigned char ins[] = {9};
    ASSERT_EQ(ByteArrayInsertBytes(array.h, 3, ins, 1), RC_SUCCESS);
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, link);
    ASSERT_TRUE(outcome.ok) << outcome.problem.toStdString();
    EXPECT_EQ(outcome.writtenPath, QFileInfo(real).absoluteFilePath());

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(real), (std::vector<unsigned char>{1, 2, 3, 9}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SafeSave, ANewFileGetsTheUsualMode)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    writeFile(source, {5, 6});
    OpenedArray array(source);
    const QString copy = dir.filePath(QStringLiteral("copy"));
    const mode_t old = ::umask(022);
    const SaveOutcome outcome = saveByteArrayAtomically(array.h, copy);
    ::umask(old);
    ASSERT_TRUE(outcome.ok);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(copy), (std::vector<unsigned char>{5, 6}));
}

TEST(SafeSave, RefusesAFolderAsDestination)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    writeFile(source, {5});
    OpenedArray array(source);
    const QString folder = dir.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_FALSE(saveByteArrayAtomically(array.h, folder).ok);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

} // namespace

VX_QT_TEST_MAIN()
