// Saves through the document that change no more of a file than the user
// asked: Save with nothing changed writes nothing, a file with two names
// keeps both (written in place, also when the document streams its bytes
// from that file), and a sparse file keeps its holes.  Real files in a
// temporary folder, the real document and its file queue.

#include "documentfixture.h"
#include "filebytes.h"
#include "testbytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "bytearray.h"
#include "document/filestorage.h"
#include "document/referencedocument.h"
#include "document/safesave.h"
#include "document/savedfilewatcher.h"
#include "rc.h"
#include "undo/undomanager.h"
#include "window/documentwindow.h"

using namespace vx;
using namespace vx::document;
using namespace vx::test;

namespace {

// Starts a write with `start` and runs the event loop until it ends and
// the document has read back what it reads after it; true when it saved.
bool written(ReferenceDocument *doc, const std::function<bool()> &start)
{
    bool ended = false, saved = false;
    const QMetaObject::Connection c = QObject::connect(doc, &ReferenceDocument::writeEnded, [&](bool ok) {
        ended = true;
        saved = ok;
    });
    const bool started = start();
    const bool done = started && QTest::qWaitFor([&] { return ended; }, 20000) &&
                      QTest::qWaitFor([&] { return !doc->isWriting(); }, 20000);
    QObject::disconnect(c);
    return done && saved;
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

bool sameTime(const struct stat &a, const struct stat &b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Puts the file's time in the past, so that any write shows in it.
bool ageFile(const QString &path)
{
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool bracket(HBYTEARRAY h, BYTEARRAY_CHANGE kind, UINT64 pos, UINT64 len, const std::function<bool()> &edit)
{
    BYTEARRAYRANGE r{pos, len};
    if (ByteArrayStartEditing(h, kind, &r) != RC_SUCCESS)
        return false;
    const bool edited = edit();
    return ByteArrayEndEditing(h) == RC_SUCCESS && edited;
}

bool insertBytes(ReferenceDocument *doc, UINT64 pos, const QByteArray &bytes)
{
    HBYTEARRAY h = doc->hByteArray();
    return bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, pos, UINT64(bytes.size()), [&] {
        return ByteArrayInsertBytes(h, pos, bytes.constData(), UINT64(bytes.size())) == RC_SUCCESS;
    });
}

bool fillBytes(ReferenceDocument *doc, UINT64 pos, UINT64 len, unsigned char value)
{
    HBYTEARRAY h = doc->hByteArray();
    const BYTEARRAYRANGE r{pos, len};
    return bracket(h, BYTEARRAY_CHANGE_FILL_RANGE, pos, len,
                   [&] { return ByteArrayFillRange(h, &r, &value, 1) == RC_SUCCESS; });
}

QByteArray documentBytes(ReferenceDocument *doc)
{
    const Bytes bytes = arrayBytes(doc->hByteArray());
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// A sparse file of `size` bytes: data (a pattern) in the pieces given,
// holes everywhere else, the end a hole.
struct SparseFile {
    QByteArray expected;
    bool made = false;
    SparseFile(const QString &path, qsizetype size, const QList<QPair<qsizetype, qsizetype>> &data)
    {
        expected = QByteArray(size, '\0');
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return;
        made = ::ftruncate(fd, off_t(size)) == 0;
        unsigned seed = 1;
        for (const auto &[at, length] : data) {
            const QByteArray piece = patternBytes(length, seed++);
            expected.replace(at, length, piece);
            made = made && ::pwrite(fd, piece.constData(), size_t(length), off_t(at)) == length;
        }
        made = ::close(fd) == 0 && made;
    }
};

quint64 diskBytes(const QString &path)
{
    return quint64(statOf(path).st_blocks) * 512;
}

constexpr qsizetype kMiB = 1 << 20;
constexpr qsizetype kStreamedSize = qsizetype(kStreamStorageThreshold) + 6 * kMiB;

} // namespace

class SaveKeepsTheFileTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void saveWritesOnlyWhenThereIsSomethingToWrite_data();
    void saveWritesOnlyWhenThereIsSomethingToWrite();
    void aFileWithTwoNamesKeepsBoth_data();
    void aFileWithTwoNamesKeepsBoth();
    void aFailedWriteInPlaceKeepsTheNewContentsBesideIt_data();
    void aFailedWriteInPlaceKeepsTheNewContentsBesideIt();
    void aSparseFileKeepsItsHoles_data();
    void aSparseFileKeepsItsHoles();

private:
    std::unique_ptr<PromptsScope> m_prompts;
    NoMappingRunner m_runner;
};

void SaveKeepsTheFileTest::init()
{
    m_prompts = std::make_unique<PromptsScope>();
    setUp(&m_runner);
}

void SaveKeepsTheFileTest::cleanup()
{
    tearDown();
    m_prompts.reset();
    setSaveFaultHookForTesting({});
}

// Save with no edit since the file was read or last written, or with the
// edits undone back to that point, leaves the file alone: same inode, same
// time, no message, the document clean.  Save does write when there is
// something to write: edits, a file another program deleted or replaced
// (the user saves to put their version back on the disk), and Save As to
// another place.
void SaveKeepsTheFileTest::saveWritesOnlyWhenThereIsSomethingToWrite_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("writes");
    QTest::newRow("just opened") << QStringLiteral("nothing") << false;
    QTest::newRow("saved before") << QStringLiteral("edit and save") << false;
    QTest::newRow("edit undone") << QStringLiteral("edit and undo") << false;
    QTest::newRow("edited") << QStringLiteral("edit") << true;
    QTest::newRow("deleted by another program") << QStringLiteral("delete") << true;
    QTest::newRow("replaced by another program") << QStringLiteral("replace") << true;
    QTest::newRow("Save As to another place") << QStringLiteral("save as") << true;
}

void SaveKeepsTheFileTest::saveWritesOnlyWhenThereIsSomethingToWrite()
{
    QFETCH(QString, before);
    QFETCH(bool, writes);
    const QString path = writeFile(QStringLiteral("doc.bin"), QByteArray("\x01\x02\x03\x04"));
    QVERIFY(ageFile(path));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    QByteArray expected("\x01\x02\x03\x04");
    if (before == QLatin1String("edit and save") || before == QLatin1String("edit")) {
        QVERIFY(insertBytes(doc, 0, QByteArray("\x77")));
        expected.prepend('\x77');
    }
    if (before == QLatin1String("edit and save"))
        QVERIFY(written(doc, [&] { return doc->save(); }));
    if (before == QLatin1String("edit and undo")) {
        QVERIFY(insertBytes(doc, 2, QByteArray("\x66")));
        QVERIFY(doc->isModified());
        QVERIFY(doc->undoManager()->undo());
        QVERIFY(!doc->isModified());
    }
    if (before == QLatin1String("delete"))
        QVERIFY(QFile::remove(path));
    if (before == QLatin1String("replace")) {
        const QString other = m_dir->filePath(QStringLiteral("other.bin"));
        QVERIFY(writeFile(QStringLiteral("other.bin"), QByteArray("\x09\x09")) == other);
        QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    }
    const struct stat old = statOf(path);

    QString target = path;
    if (before == QLatin1String("save as")) {
        target = m_dir->filePath(QStringLiteral("copy.bin"));
        (*m_prompts)->saveAnswers = {QUrl::fromLocalFile(target)};
        QVERIFY(written(doc, [&] { return doc->saveAs(); }));
    } else if (writes) {
        QVERIFY(written(doc, [&] { return doc->save(); }));
    } else {
        QSignalSpy writing(doc, &ReferenceDocument::writingChanged);
        QVERIFY(doc->save()); // nothing to write is no failure
        QTest::qWait(100);
        QCOMPARE(writing.size(), 0);
    }
    QVERIFY((*m_prompts)->alerts.isEmpty());
    QVERIFY(!doc->isModified());
    QCOMPARE(readFile(target), expected);
    const struct stat now = statOf(path);
    if (!writes) {
        QCOMPARE(now.st_ino, old.st_ino);
        QVERIFY(sameTime(now, old));
    } else if (target == path) {
        QVERIFY(now.st_ino != old.st_ino || !sameTime(now, old));
    }
    // No temporary file is left, and a save later still writes what changed.
    QCOMPARE(folderEntries(m_dir->path()).filter(QStringLiteral(".tmp")).size(), 0);
    QVERIFY(insertBytes(doc, 0, QByteArray("\x55")));
    QVERIFY(written(doc, [&] { return doc->save(); }));
    QCOMPARE(readFile(target), QByteArray("\x55") + expected);
}

// A file with a second name (`ln a b`) is written in place: both names see
// the new bytes, the inode and its two links stay, as do the permissions.
// Where the document streams its bytes from that very file (50 MiB and
// more), it reads them again from the file as written (a new history:
// the old one pointed into the old bytes), and shows the same bytes.
void SaveKeepsTheFileTest::aFileWithTwoNamesKeepsBoth_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("in memory") << qsizetype(100000);
    QTest::newRow("streamed") << kStreamedSize;
}

void SaveKeepsTheFileTest::aFileWithTwoNamesKeepsBoth()
{
    QFETCH(qsizetype, size);
    const QString a = m_dir->filePath(QStringLiteral("a.bin"));
    const QString b = m_dir->filePath(QStringLiteral("b.bin"));
    SparseFile file(a, size, {{0, 70000}, {size / 2, 20000}, {size - 9000, 9000}});
    QVERIFY(file.made);
    QCOMPARE(::chmod(QFile::encodeName(a).constData(), 0640), 0);
    QCOMPARE(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    const struct stat old = statOf(a);
    QCOMPARE(old.st_nlink, nlink_t(2));

    ReferenceDocument *doc = open(a);
    QVERIFY(doc != nullptr);
    QByteArray expected = file.expected;
    // Bytes move: an insert near the start, a change near the middle.
    QVERIFY(insertBytes(doc, 5, QByteArray("\xAA\xBB\xCC")));
    expected.insert(5, "\xAA\xBB\xCC");
    QVERIFY(fillBytes(doc, UINT64(size / 2 + 100), 50, 0x5E));
    expected.replace(size / 2 + 100, 50, QByteArray(50, '\x5E'));
    QVERIFY(written(doc, [&] { return doc->save(); }));

    QVERIFY((*m_prompts)->alerts.isEmpty());
    const struct stat now = statOf(a);
    QCOMPARE(now.st_ino, old.st_ino);
    QCOMPARE(statOf(b).st_ino, old.st_ino);
    QCOMPARE(now.st_nlink, nlink_t(2));
    QCOMPARE(now.st_mode & 07777, mode_t(0640));
    QVERIFY(readFile(a) == expected);
    QVERIFY(readFile(b) == expected);
    QCOMPARE(folderEntries(m_dir->path()), (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
    QVERIFY(!doc->isModified());
    QCOMPARE(doc->length(), qint64(expected.size()));
    QVERIFY(documentBytes(doc) == expected);
    // The document's own write is no change by another program.
    QTest::qWait(200);
    QVERIFY(doc->savedFileWatcher() != nullptr);
    QVERIFY(!doc->savedFileWatcher()->fileChanged());

    // The next edit and save go on from there.
    QVERIFY(insertBytes(doc, 0, QByteArray("\x11")));
    expected.prepend('\x11');
    QVERIFY(written(doc, [&] { return doc->save(); }));
    QVERIFY(readFile(b) == expected);
    QCOMPARE(statOf(b).st_ino, old.st_ino);
    QVERIFY(documentBytes(doc) == expected);
}

// When the write into the file fails halfway, the file may hold part of
// the new bytes: the message says so and names the file beside it that
// holds the complete new contents, which no later save removes.  The
// document stays modified and shows the bytes it had, read from that file
// where its own file was the one it streamed from.
void SaveKeepsTheFileTest::aFailedWriteInPlaceKeepsTheNewContentsBesideIt_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("in memory") << qsizetype(100000);
    QTest::newRow("streamed") << kStreamedSize;
}

void SaveKeepsTheFileTest::aFailedWriteInPlaceKeepsTheNewContentsBesideIt()
{
    QFETCH(qsizetype, size);
    const QString a = m_dir->filePath(QStringLiteral("a.bin"));
    const QString b = m_dir->filePath(QStringLiteral("b.bin"));
    SparseFile file(a, size, {{0, 70000}, {size - 9000, 9000}});
    QVERIFY(file.made);
    QCOMPARE(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    ReferenceDocument *doc = open(a);
    QVERIFY(doc != nullptr);
    QByteArray expected = file.expected;
    QVERIFY(insertBytes(doc, 1, QByteArray("\xAA\xBB")));
    expected.insert(1, "\xAA\xBB");

    setSaveFaultHookForTesting([](SaveStep s) { return s == SaveStep::WriteInPlace; });
    QVERIFY(!written(doc, [&] { return doc->save(); }));
    QVERIFY(QTest::qWaitFor([&] { return !doc->isWriting(); }, 20000));
    setSaveFaultHookForTesting({});

    const QString kept = m_dir->filePath(QStringLiteral("a.bin.new"));
    QVERIFY(readFile(kept) == expected);
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    const QString text = (*m_prompts)->alerts[0].informativeText;
    QVERIFY2(text.contains(QStringLiteral("It may now hold part of the new contents")), qPrintable(text));
    QVERIFY2(text.contains(kept), qPrintable(text));
    QVERIFY(doc->isModified());
    QVERIFY(documentBytes(doc) == expected);
    QCOMPARE(statOf(a).st_nlink, nlink_t(2));
    screenshotAlert(window(doc), (*m_prompts)->alerts[0], QStringLiteral("inplace-failed"));

    // The kept file is no left-over of a killed save: a later save keeps it,
    // and writes the document's bytes into both names.
    QVERIFY(written(doc, [&] { return doc->save(); }));
    QVERIFY(readFile(b) == expected);
    QVERIFY(QFileInfo::exists(kept));
}

// Blocks that were holes and are still zeros are not written: the file
// takes about the disk it took before, plus what the edit put into the
// holes; bytes the edit wrote into a hole, and bytes moved into one, are
// in the file.
void SaveKeepsTheFileTest::aSparseFileKeepsItsHoles_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("twoNames");
    QTest::addColumn<qsizetype>("allowance"); // disk the edit may add, beyond a block
    QTest::newRow("one byte, in memory") << 8 * kMiB << QStringLiteral("byte") << false << qsizetype(0);
    QTest::newRow("one byte, streamed") << kStreamedSize << QStringLiteral("byte") << false << qsizetype(0);
    QTest::newRow("data into a hole") << kStreamedSize << QStringLiteral("data") << false << qsizetype(300000);
    QTest::newRow("bytes inserted before the holes") << 8 * kMiB << QStringLiteral("insert") << false << qsizetype(5 * 4096);
    QTest::newRow("one byte, two names") << kStreamedSize << QStringLiteral("byte") << true << qsizetype(0);
}

void SaveKeepsTheFileTest::aSparseFileKeepsItsHoles()
{
    QFETCH(qsizetype, size);
    QFETCH(QString, edit);
    QFETCH(bool, twoNames);
    QFETCH(qsizetype, allowance);
    const QString path = m_dir->filePath(QStringLiteral("sparse.bin"));
    SparseFile file(path, size, {{0, 8192}, {size / 2, 40000}});
    QVERIFY(file.made);
    const quint64 before = diskBytes(path);
    if (before >= quint64(size) / 2)
        QSKIP("The file system of the temporary folder makes no holes");
    if (twoNames)
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".2")).constData()), 0);

    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    QByteArray expected = file.expected;
    if (edit == QLatin1String("byte")) {
        QVERIFY(fillBytes(doc, UINT64(size / 4), 1, 0x5A));
        expected[size / 4] = '\x5A';
    } else if (edit == QLatin1String("data")) {
        QVERIFY(fillBytes(doc, UINT64(size / 4 + 100), 250000, 0xAB));
        expected.replace(size / 4 + 100, 250000, QByteArray(250000, '\xAB'));
    } else {
        QVERIFY(insertBytes(doc, 10, QByteArray("\x01\x02\x03")));
        expected.insert(10, "\x01\x02\x03");
    }
    QVERIFY(written(doc, [&] { return doc->save(); }));

    QVERIFY((*m_prompts)->alerts.isEmpty());
    QCOMPARE(QFileInfo(path).size(), qint64(expected.size()));
    QVERIFY(readFile(path) == expected);
    QVERIFY(documentBytes(doc) == expected);
    const quint64 after = diskBytes(path);
    const quint64 block = quint64(statOf(path).st_blksize);
    QVERIFY2(after <= before + 2 * block + quint64(allowance),
             qPrintable(QStringLiteral("%1 bytes on disk before, %2 after").arg(before).arg(after)));
    QCOMPARE(folderEntries(m_dir->path()).filter(QStringLiteral(".tmp")).size(), 0);
}

VX_CORE_TEST_MAIN(SaveKeepsTheFileTest)
#include "savekeepsthefile_test.moc"
