// A file of more than 4 GiB through the whole program, as a user goes
// through it: opened (streamed: nothing of it is read but the screen shown),
// scrolled to its end, gone to at 0x100000000 with Go To, searched from the
// find panel for its last marker (one search stopped midway), mapped with a
// grammar whose offsets point past 4 GiB, edited at both ends with one edit
// undone, saved (a temporary file beside it, renamed over it), reopened and
// compared with the expected bytes by a streaming hash; then another
// program shortens it to 1 GiB, the program asks, and Revert reads what is
// left.  Real widgets, real files, the real core, offscreen.
//
// The window's thread must answer all along: a timer on it ticks while a
// thread of the test looks at the time between ticks, and a step in which
// the window's thread did not answer for kStuckMs fails, naming the step
// (with the thread's stack when gdb can attach).  Opening and scrolling are
// checked to read only a screenful by the bytes the process read meanwhile.
//
// It needs 10 GiB of free space in its folder (VX_LARGE_DIR, else the build
// tree) and says so in one line and skips without it.
#include "documentfixture.h"
#include "programservices.h"
#include "sessionof.h"
#include "guitest.h"
#include "largefolder.h"
#include "programdocuments.h"

#include "bytearray.h"
#include "byteview.h"
#include "document/referencedocument.h"
#include "document/savedfilewatcher.h"
#include "find/searchpanel.h"
#include "hexview/hexclipboard.h"
#include "hexview/hexview.h"
#include "lifecycle/openrequests.h"
#include "mapping/mappingsession.h"
#include "mapping/progresspanel.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"
#include "ownership.h"
#include "results.h"
#include "selection/animatedsplitter.h"
#include "selection/gotopositioncontroller.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

using namespace vx;
using namespace vx::test;
using vx::document::ReferenceDocument;
using vx::window::DocumentList;
using vx::window::DocumentWindow;

namespace {

constexpr quint64 kGiB = quint64(1) << 30;
constexpr quint64 kSize = (quint64(4) << 30) + (quint64(1) << 20); // 4 GiB and 1 MiB
constexpr quint64 kMiddle = quint64(1) << 31;
constexpr quint64 kFar = quint64(1) << 32;
constexpr quint64 kTail = kSize - 16;
constexpr quint64 kShortened = kGiB;
constexpr quint64 kFreeSpaceNeeded = quint64(10) << 30;
// Opening, scrolling and going somewhere read a screenful, not the file.
constexpr quint64 kScreenReadLimit = quint64(16) << 20;
// The window's thread answering later than this is a wait, not a slow paint.
constexpr int kStuckMs = 1500;

const QByteArray kHeadMarker("LARGE@0000000000");
const QByteArray kMiddleMarker("LARGE@0080000000");
const QByteArray kFarMarker("LARGE@0100000000");
const QByteArray kTailMarker("LARGE@TAIL>>>>>>");

QByteArray littleEndian64(quint64 v)
{
    QByteArray out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}

// The file's bytes as runs over zeros: what the test wrote, and later what
// the edits made of it.
struct Layout {
    quint64 length = 0;
    std::map<quint64, QByteArray> runs; // position -> bytes, not overlapping

    void put(quint64 at, const QByteArray &bytes)
    {
        for (qsizetype i = 0; i < bytes.size(); ++i)
            putByte(at + quint64(i), bytes[i]);
    }
    void putByte(quint64 at, char byte)
    {
        auto it = runs.upper_bound(at);
        if (it != runs.begin()) {
            auto before = std::prev(it);
            if (at < before->first + quint64(before->second.size())) {
                before->second[qsizetype(at - before->first)] = byte;
                return;
            }
        }
        runs[at] = QByteArray(1, byte);
    }
    // The bytes [at, at + n) into `out`.
    void fill(quint64 at, char *out, size_t n) const
    {
        std::memset(out, 0, n);
        for (const auto &[pos, bytes] : runs) {
            const quint64 end = pos + quint64(bytes.size());
            if (end <= at || pos >= at + n)
                continue;
            const quint64 from = qMax(pos, at), to = qMin(end, at + n);
            std::memcpy(out + (from - at), bytes.constData() + (from - pos), size_t(to - from));
        }
    }
};

Layout markedFile()
{
    Layout l;
    l.length = kSize;
    l.put(0, kHeadMarker + littleEndian64(kMiddle) + littleEndian64(kFar) + littleEndian64(kTail));
    l.put(kMiddle, kMiddleMarker);
    l.put(kFar, kFarMarker);
    l.put(kTail, kTailMarker);
    return l;
}

bool writeLayout(const QString &path, const Layout &l)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const auto &[pos, bytes] : l.runs)
        if (!f.seek(qint64(pos)) || f.write(bytes) != bytes.size())
            return false;
    f.close();
    return ::truncate(QFile::encodeName(path).constData(), off_t(l.length)) == 0;
}

// A 64-bit hash fed in pieces of any size (four lanes of multiply and
// rotate over 8-byte words, as fast hashes do): the same bytes give the
// same value however they are cut.
class StreamHash {
public:
    void add(const char *p, size_t n)
    {
        m_length += n;
        if (m_pending > 0) {
            const size_t take = std::min(n, sizeof m_block - m_pending);
            std::memcpy(m_block + m_pending, p, take);
            m_pending += take;
            p += take;
            n -= take;
            if (m_pending < sizeof m_block)
                return;
            block(m_block);
            m_pending = 0;
        }
        for (; n >= sizeof m_block; p += sizeof m_block, n -= sizeof m_block)
            block(p);
        std::memcpy(m_block, p, n);
        m_pending = n;
    }
    quint64 value() const
    {
        quint64 h = m_length * kP1;
        for (quint64 lane : m_lanes)
            h = rotl(h ^ mix(0, lane), 27) * kP1 + kP2;
        for (size_t i = 0; i < m_pending; ++i)
            h = rotl(h ^ (quint64(uchar(m_block[i])) * kP2), 11) * kP1;
        return h ^ (h >> 29);
    }

private:
    static constexpr quint64 kP1 = 0x9E3779B185EBCA87ull;
    static constexpr quint64 kP2 = 0xC2B2AE3D27D4EB4Full;
    static quint64 rotl(quint64 v, int r) { return (v << r) | (v >> (64 - r)); }
    static quint64 mix(quint64 lane, quint64 word) { return rotl(lane + word * kP2, 31) * kP1; }
    void block(const char *p)
    {
        for (int i = 0; i < 4; ++i) {
            quint64 w;
            std::memcpy(&w, p + 8 * i, 8);
            m_lanes[size_t(i)] = mix(m_lanes[size_t(i)], w);
        }
    }
    std::array<quint64, 4> m_lanes{1, 2, 3, 4};
    char m_block[32]{};
    size_t m_pending = 0;
    quint64 m_length = 0;
};

constexpr size_t kHashChunk = size_t(4) << 20;

quint64 hashOfLayout(const Layout &l)
{
    StreamHash h;
    std::vector<char> chunk(kHashChunk);
    for (quint64 at = 0; at < l.length; at += kHashChunk) {
        const size_t n = size_t(qMin<quint64>(kHashChunk, l.length - at));
        l.fill(at, chunk.data(), n);
        h.add(chunk.data(), n);
    }
    return h.value();
}

// The array's bytes as its own byte view reads them, piece by piece; false
// when a read fails.
bool hashOfArray(HBYTEARRAY hArray, quint64 *hash, quint64 *length)
{
    Ref<HBYTEVIEW> view;
    UINT64 n = 0;
    if (ByteViewCreate(view.out(), hArray) != RC_SUCCESS || ByteViewQueryLength(view.get(), &n) != RC_SUCCESS)
        return false;
    StreamHash h;
    for (quint64 at = 0; at < n; at += kHashChunk) {
        const BYTEARRAYRANGE range{at, qMin<quint64>(kHashChunk, n - at)};
        const BYTE *bytes = nullptr;
        if (ByteViewAccess(view.get(), &range, &bytes) != RC_SUCCESS)
            return false;
        h.add(reinterpret_cast<const char *>(bytes), size_t(range.Length));
    }
    *hash = h.value();
    *length = n;
    return true;
}

// Runs `work` on a thread of its own while the window's thread goes on
// with its events; true when it ended within `msecs`.
bool offTheWindowThread(const std::function<void()> &work, int msecs)
{
    std::atomic_bool done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    const bool ended = QTest::qWaitFor([&] { return done.load(); }, msecs);
    t.join(); // the test's own thread: waiting for its own helper is fine here
    return ended;
}

// The bytes this process has read through read(2) and its kin so far.
quint64 bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toULongLong();
    return 0;
}

quint64 inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

qint64 sizeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

QStringList temporaryFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
}

// The hex pairs of the line as the view writes them ("4C 41 ...").
QString hexPairsOfLine(HexView &view, qint64 line)
{
    const QString text = view.lineText(line);
    const int at = text.indexOf(u' ') + 1;
    return text.mid(at, 3 * view.layout().bytesPerLine - 1);
}

// The hex pairs the view shows for the n bytes at `position`.
QString shownPairs(HexView &view, quint64 position, int n)
{
    const int bpl = view.bytesPerLine();
    QStringList pairs;
    for (qint64 line = qint64(position) / bpl; pairs.size() < int(position % quint64(bpl)) + n; ++line) {
        const QStringList more = hexPairsOfLine(view, line).split(u' ', Qt::SkipEmptyParts);
        if (more.isEmpty())
            break;
        pairs += more;
    }
    return pairs.mid(int(position % quint64(bpl)), n).join(u' ');
}

QString hexPairs(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Watches the window's thread: a timer on it ticks every 20 ms, and a
// thread of the test notes the longest time without a tick in each step.
class WindowThreadWatch {
public:
    WindowThreadWatch()
    {
        QObject::connect(&m_tick, &QTimer::timeout, [this] { m_lastTick = nowMs(); });
        m_tick.start(20);
        m_lastTick = nowMs();
        m_watcher = std::thread([this] { watch(); });
    }
    ~WindowThreadWatch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_watcher.join();
    }
    // A new step: its longest gap starts at 0.
    void step(const QString &name)
    {
        m_lastTick = nowMs();
        std::lock_guard lock(m_mutex);
        m_step = name;
        m_longest = 0;
        m_stackTaken = false;
        m_paused = false;
    }
    // The test's own work on the window's thread is no wait of the program.
    void pause()
    {
        std::lock_guard lock(m_mutex);
        m_paused = true;
    }
    qint64 longestGapMs()
    {
        std::lock_guard lock(m_mutex);
        return qMax(m_longest, nowMs() - m_lastTick.load());
    }
    // What went wrong, in one line; the stack goes to standard error (a
    // test's message would cut it).
    QString report()
    {
        std::lock_guard lock(m_mutex);
        if (!m_stack.isEmpty())
            std::fprintf(stderr, "The window's thread while it hung:\n%s\n", qPrintable(m_stack));
        return QStringLiteral("step \"%1\": the window's thread did not answer for %2 ms%3")
            .arg(m_step)
            .arg(m_longest)
            .arg(m_stack.isEmpty() ? QString() : QStringLiteral(" (its stack: on standard error)"));
    }

private:
    static qint64 nowMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            m_wake.wait_for(lock, std::chrono::milliseconds(50));
            if (m_paused)
                continue;
            const qint64 gap = nowMs() - m_lastTick.load();
            m_longest = qMax(m_longest, gap);
            // Taken while the thread still hangs (gdb stops the process
            // meanwhile, so only once the step has failed anyway).
            if (gap > kStuckMs && !m_stackTaken) {
                m_stackTaken = true;
                lock.unlock();
                const QString stack = stackOfWindowThread();
                lock.lock();
                m_stack = stack;
            }
        }
    }
    QString stackOfWindowThread() const
    {
        // The window's thread is the process's first: gdb's thread 1.
        const QByteArray command =
            QStringLiteral("gdb -p %1 -batch -ex 'thread 1' -ex 'bt 40' 2>/dev/null").arg(::getpid()).toUtf8();
        QByteArray out;
        if (FILE *p = ::popen(command.constData(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, qsizetype(n));
            ::pclose(p);
        }
        return QString::fromLocal8Bit(out);
    }

    QTimer m_tick;
    std::atomic<qint64> m_lastTick{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QString m_step;
    QString m_stack;
    qint64 m_longest = 0;
    bool m_paused = false;
    bool m_stackTaken = false;
    bool m_stop = false;
    std::thread m_watcher;
};

} // namespace

class LargeFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void fourGiBEndToEnd();

private:
    // The stages, in order; each leaves the state the next one starts from.
    void openStreamed();
    void scrollToTheEnd();
    void goToFourGiB();
    void findTheLastMarker();
    void mapPastFourGiB();
    void editBothEnds();
    void saveByRename();
    void reopenAndHash();
    void shortenedByAnotherProgram();

    // Each stage starts a watch step and ends by checking it.
    void beginStep(const QString &name);
    void endStep();
    // The file opened as File > Open opens it, its window shown.
    ReferenceDocument *openDocument(const QString &path);
    // The window's grammar pop-up set to the test's grammar and the run
    // awaited.
    void mapWithTheGrammar(ReferenceDocument *doc);
    DocumentWindow *windowOf(ReferenceDocument *doc) const;
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<FreshFolders> m_folders;
    std::unique_ptr<PromptsScope> m_prompts;
    std::unique_ptr<WindowThreadWatch> m_watch;
    Layout m_expected;
    ReferenceDocument *m_doc = nullptr;
};

void LargeFileTest::initTestCase()
{
    QString why;
    const QString base = vx::test::largeTestFolder(kFreeSpaceNeeded, QStringLiteral("10 GiB"), &why);
    if (base.isEmpty())
        QSKIP(qPrintable(why));
    m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/large-XXXXXX"));
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("large.bin"));
    m_folders = std::make_unique<FreshFolders>();
    m_prompts = std::make_unique<PromptsScope>();
    // The test chooses the grammar itself.
    vx::test::dropGrammarSuggestions();
    m_watch = std::make_unique<WindowThreadWatch>();
}

void LargeFileTest::cleanupTestCase()
{
    m_watch.reset();
    if (m_prompts) {
        (*m_prompts)->alertAnswers = QList<int>(8, 1); // Don't Save
        closeEverything();
        openedGrammars().closeAll();
    }
    m_prompts.reset();
    m_folders.reset();
    m_dir.reset();
}

void LargeFileTest::beginStep(const QString &name)
{
    m_watch->step(name);
}

void LargeFileTest::endStep()
{
    QCoreApplication::processEvents();
    const qint64 gap = m_watch->longestGapMs();
    QVERIFY2(gap <= kStuckMs, qPrintable(m_watch->report()));
}

DocumentWindow *LargeFileTest::windowOf(ReferenceDocument *doc) const
{
    return qobject_cast<DocumentWindow *>(doc->dialogParent());
}

void LargeFileTest::press(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(windowOf(m_doc)->hexView(), Qt::Key(key), modifiers);
}

ReferenceDocument *LargeFileTest::openDocument(const QString &path)
{
    const int before = int(DocumentList::shared().documents().size());
    VantorixItApplication::instance()->openRequests().open({path});
    const QList<ReferenceDocument *> docs = DocumentList::shared().documents();
    if (docs.size() != before + 1)
        return nullptr;
    ReferenceDocument *doc = docs.last();
    DocumentWindow *w = windowOf(doc);
    if (w == nullptr)
        return nullptr;
    w->resize(1100, 720);
    w->show();
    w->activateWindow();
    if (!QTest::qWaitForWindowExposed(w))
        return nullptr;
    QCoreApplication::processEvents();
    return doc;
}

void LargeFileTest::fourGiBEndToEnd()
{
    m_watch->step(QStringLiteral("writing the file"));
    m_watch->pause();
    m_expected = markedFile();
    QVERIFY(writeLayout(m_path, m_expected));
    QCOMPARE(sizeOf(m_path), qint64(kSize));

    const struct {
        void (LargeFileTest::*stage)();
        const char *name;
    } stages[] = {
        {&LargeFileTest::openStreamed, "open"},
        {&LargeFileTest::scrollToTheEnd, "scroll to the end"},
        {&LargeFileTest::goToFourGiB, "go to 0x100000000"},
        {&LargeFileTest::findTheLastMarker, "find the last marker"},
        {&LargeFileTest::mapPastFourGiB, "map"},
        {&LargeFileTest::editBothEnds, "edit both ends"},
        {&LargeFileTest::saveByRename, "save"},
        {&LargeFileTest::reopenAndHash, "reopen"},
        {&LargeFileTest::shortenedByAnotherProgram, "shortened by another program"},
    };
    for (const auto &s : stages) {
        QElapsedTimer clock;
        clock.start();
        beginStep(QString::fromLatin1(s.name));
        (this->*s.stage)();
        if (QTest::currentTestFailed())
            return;
        endStep();
        qInfo("%s", qPrintable(QStringLiteral("%1: %2 s, the window's thread answered within %3 ms")
                                   .arg(QString::fromLatin1(s.name))
                                   .arg(double(clock.elapsed()) / 1000, 0, 'f', 1)
                                   .arg(m_watch->longestGapMs())));
        if (QTest::currentTestFailed())
            return;
    }
}

// The file opens at once however large: the bytes read meanwhile are a
// screenful, and the first line shows the head marker.
void LargeFileTest::openStreamed()
{
    // The grammar as a document of its own, as File > Open opens it.
    const QString grammar = QStringLiteral(VX_SOURCE_DIR "/tests/app/large/markers.grammar");
    VantorixItApplication::instance()->openRequests().open({grammar});
    QTRY_COMPARE(openedGrammars().count(), 1);

    const quint64 readBefore = bytesReadByProcess();
    m_doc = openDocument(m_path);
    QVERIFY(m_doc != nullptr);
    const quint64 read = bytesReadByProcess() - readBefore;
    QVERIFY2(read < kScreenReadLimit, qPrintable(QStringLiteral("opening read %1 bytes").arg(read)));
    QCOMPARE(m_doc->length(), qint64(kSize));
    QVERIFY(!m_doc->isModified());
    HexView &view = *windowOf(m_doc)->hexView();
    QCOMPARE(shownPairs(view, 0, 16), hexPairs(kHeadMarker));
    QVERIFY(!screenshot(windowOf(m_doc), QStringLiteral("opened")).isNull());
}

// Ctrl+End: the last line shows the tail marker, again reading a screenful.
void LargeFileTest::scrollToTheEnd()
{
    HexView &view = *windowOf(m_doc)->hexView();
    view.setFocus();
    const quint64 readBefore = bytesReadByProcess();
    press(Qt::Key_End, Qt::ControlModifier);
    view.viewport()->repaint();
    const quint64 read = bytesReadByProcess() - readBefore;
    QVERIFY2(read < kScreenReadLimit, qPrintable(QStringLiteral("scrolling read %1 bytes").arg(read)));
    QCOMPARE(m_doc->selectionController()->cursorPos(), qint64(kSize - 1)); // on the last byte
    const qint64 lastLine = qint64(kSize - 1) / view.bytesPerLine();
    QVERIFY2(view.topLine() <= lastLine && lastLine < view.topLine() + view.visibleHeight() / 8,
             qPrintable(QStringLiteral("top line %1, last line %2").arg(view.topLine()).arg(lastLine)));
    QCOMPARE(shownPairs(view, kTail, 16), hexPairs(kTailMarker));
    QVERIFY(!screenshot(windowOf(m_doc), QStringLiteral("scrolled-to-the-end")).isNull());
}

// Go To with the hex field: the caret at 0x100000000, its line in view with
// the marker written there.
void LargeFileTest::goToFourGiB()
{
    DocumentWindow *w = windowOf(m_doc);
    QAction *goTo = w->navigationActions()->gotoPosition();
    QVERIFY(goTo->isEnabled());
    goTo->trigger();
    GotoPositionController *sheet = w->gotoPositionController();
    QVERIFY(sheet != nullptr);
    QTRY_VERIFY(sheet->isVisible());
    QVERIFY(sheet->lengthText().contains(QString::number(kSize, 16).toUpper()));
    sheet->hexTextField()->selectAll();
    QTest::keyClicks(sheet->hexTextField(), QStringLiteral("100000000"));
    QCOMPARE(sheet->decimalTextField()->text().remove(QLocale().groupSeparator()), QString::number(kFar));
    QVERIFY(!screenshot(sheet, QStringLiteral("go-to-sheet")).isNull());
    QTest::mouseClick(sheet->gotoButton(), Qt::LeftButton);
    QTRY_VERIFY(!sheet->isVisible());
    QCOMPARE(m_doc->selectionController()->cursorPos(), qint64(kFar));
    HexView &view = *w->hexView();
    view.viewport()->repaint();
    const qint64 line = qint64(kFar) / view.bytesPerLine();
    QVERIFY2(view.topLine() <= line && line < view.topLine() + view.visibleHeight() / 8,
             qPrintable(QStringLiteral("top line %1, line of 4 GiB %2").arg(view.topLine()).arg(line)));
    QCOMPARE(shownPairs(view, kFar, 16), hexPairs(kFarMarker));
    QVERIFY(!screenshot(w, QStringLiteral("at-0x100000000")).isNull());
}

// The find panel searches on its worker with progress; Stop ends one search
// midway with the position it reached, and Find then finds the marker.
void LargeFileTest::findTheLastMarker()
{
    DocumentWindow *w = windowOf(m_doc);
    w->navigationActions()->find()->trigger();
    find::SearchPanel *panel = w->searchPanel();
    QVERIFY(panel != nullptr);
    QTRY_VERIFY(panel->isVisible());
    QList<int> progress;
    connect(panel->progressBar(), &QProgressBar::valueChanged, panel, [&progress](int v) { progress << v; });

    QTest::keyClicks(panel->hexField(), QString::fromLatin1(kTailMarker.toHex().toUpper()));
    QVERIFY(panel->search()->searching());
    const int full = panel->progressBar()->maximum();
    QVERIFY(QTest::qWaitFor(
        [&] { return panel->progressBar()->value() >= full / 20 || !panel->search()->searching(); }, 120000));
    QVERIFY2(panel->search()->searching(), "the search ended before it could be stopped");
    QVERIFY(panel->stopButton()->isEnabled());
    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->search()->searching(), 10000);
    QCOMPARE(panel->search()->lastEnd(), find::FindEnd::Stopped);
    QVERIFY(panel->search()->hits().empty());
    const quint64 stoppedAt = panel->search()->endPosition();
    QVERIFY2(stoppedAt > 0 && stoppedAt < kTail, qPrintable(QString::number(stoppedAt)));
    QVERIFY2(panel->statusText().startsWith(QStringLiteral("Stopped at offset ")), qPrintable(panel->statusText()));
    QVERIFY(!screenshot(panel, QStringLiteral("find-stopped")).isNull());

    progress.clear();
    QVERIFY(panel->findButton()->isEnabled());
    QTest::mouseClick(panel->findButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !panel->search()->searching(); }, 600000));
    QCOMPARE(panel->search()->lastEnd(), find::FindEnd::Completed);
    QCOMPARE(panel->search()->hits().size(), size_t(1));
    QCOMPARE(panel->search()->hits()[0].position, kTail);
    // The bar moved on in between, not only at the start and the end.
    const bool between =
        std::any_of(progress.begin(), progress.end(), [full](int v) { return v > 0 && v < full; });
    QVERIFY2(between, qPrintable(QStringLiteral("%1 progress values").arg(progress.size())));
    QVERIFY(!screenshot(panel, QStringLiteral("find-completed")).isNull());

    // Find Next selects it in the hex view.
    QAction *next = w->navigationActions()->findNext();
    QVERIFY(next->isEnabled());
    next->trigger();
    const QList<ByteRange> selected = m_doc->selectionController()->ranges();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().first, qint64(kTail));
    QCOMPARE(selected.first().last, qint64(kTail + 15));
    panel->close();
}

void LargeFileTest::mapWithTheGrammar(ReferenceDocument *doc)
{
    DocumentWindow *w = windowOf(doc);
    QComboBox *popUp = w->grammarPopUpButton();
    const int index = popUp->findText(QStringLiteral("Far markers"));
    QVERIFY(index >= 0);
    mapping::MappingSession *session = vx::test::sessionOf(*doc);
    const int runs = session->finishedRuns();
    popUp->setCurrentIndex(index);
    Q_EMIT popUp->activated(index);
    QVERIFY(QTest::qWaitFor([&] { return session->finishedRuns() > runs && !session->inProgress(); }, 120000));
    QCOMPARE(session->lastOutcome(), mapping::MappingSession::Outcome::Mapped);
    // The outline opens beside the bytes (and the lines wrap anew).
    QTRY_VERIFY(w->mainSplitView()->sizes().value(1) > 100 && !w->mainSplitView()->isAnimating());
}

// The grammar's offsets lead past 4 GiB: the referenced structures start
// there, hold the markers, and the view draws them where they are.
void LargeFileTest::mapPastFourGiB()
{
    mapWithTheGrammar(m_doc);
    if (QTest::currentTestFailed())
        return;
    HRESULTS hResults = vx::test::sessionOf(*m_doc)->hResults();
    QVERIFY(hResults != nullptr);
    // Every element's name with its start and value text.
    std::map<QString, std::pair<quint64, QString>> found;
    int count = 0;
    QCOMPARE(ResultsQueryResultCount(hResults, &count), RC_SUCCESS);
    for (int i = 0; i < count; ++i) {
        HRESULT h = nullptr;
        int type = 0;
        FILEPOS start = 0;
        HVALUE hValue = nullptr;
        QCOMPARE(ResultsQueryResultByIndex(hResults, i, &h), RC_SUCCESS);
        QCOMPARE(ResultQueryType(h, &type), RC_SUCCESS);
        if (type != RESULT_STRUCTURE_ELEMENT_TYPE)
            continue;
        QCOMPARE(ResultQueryStart(h, &start), RC_SUCCESS);
        QCOMPARE(ResultQueryValue(h, &hValue), RC_SUCCESS);
        HSTRING hText = nullptr;
        const char *text = nullptr;
        if (hValue != nullptr && ValueQueryString(hValue, &hText) == RC_SUCCESS && hText != nullptr)
            StringQueryUTF8String(hText, &text);
        found[resultName(h)] = {quint64(start), QString::fromUtf8(text)};
    }
    const std::pair<const char *, std::pair<quint64, QByteArray>> expected[] = {
        {"HeadMarker", {0, kHeadMarker}},
        {"MiddleMarker", {kMiddle, kMiddleMarker}},
        {"FarMarker", {kFar, kFarMarker}},
        {"TailMarker", {kTail, kTailMarker}},
    };
    for (const auto &[name, where] : expected) {
        const auto it = found.find(QString::fromLatin1(name));
        QVERIFY2(it != found.end(), name);
        QCOMPARE(it->second.first, where.first);
        QCOMPARE(it->second.second, QString::fromLatin1(where.second));
    }
    DocumentWindow *w = windowOf(m_doc);
    const QAbstractItemModel &outline = *w->resultsView()->model();
    const QModelIndex far = findResultRow(outline, QStringLiteral("FarOffset"));
    QVERIFY(far.isValid());
    QCOMPARE(far.siblingAtColumn(results::ResultsModel::ValueColumn).data().toString(), QStringLiteral("0x100000000"));
    w->resultsView()->expandAll();
    m_doc->selectionController()->gotoPosition(qint64(kFar) + 4);
    w->hexView()->scrollToBytePos(qint64(kFar) - 4 * w->hexView()->bytesPerLine());
    QVERIFY(!screenshot(w, QStringLiteral("mapped-at-4-GiB")).isNull());
}

// Typing at the start (overwrite), typing at the end (insert) and a paste
// at the end that Undo takes back.
void LargeFileTest::editBothEnds()
{
    DocumentWindow *w = windowOf(m_doc);
    HexView &view = *w->hexView();
    view.setFocus();
    EditActions &edit = *w->editActions();
    QVERIFY(!view.selectionController()->insertMode());
    press(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(m_doc->selectionController()->cursorPos(), qint64(0));
    QTest::keyClicks(&view, QStringLiteral("AB"));
    m_expected.putByte(0, char(0xAB));
    QVERIFY(m_doc->isModified());

    // In insert mode the caret goes after the last byte.
    QVERIFY(edit.toggleInsertMode()->isEnabled());
    edit.toggleInsertMode()->trigger();
    QVERIFY(view.selectionController()->insertMode());
    press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(m_doc->selectionController()->cursorPos(), qint64(kSize));
    QTest::keyClicks(&view, QStringLiteral("EE"));
    m_expected.putByte(kSize, char(0xEE));
    m_expected.length = kSize + 1;
    QCOMPARE(m_doc->length(), qint64(kSize + 1));

    // Four bytes from the clipboard, then taken back.
    auto *mime = new QMimeData;
    mime->setData(ByteArrayMimeData::fileContentsType(), QByteArray::fromHex("DEADBEEF"));
    QGuiApplication::clipboard()->setMimeData(mime);
    QTRY_VERIFY(edit.paste()->isEnabled());
    edit.paste()->trigger();
    QCOMPARE(m_doc->length(), qint64(kSize + 5));
    QVERIFY(edit.undo()->isEnabled());
    edit.undo()->trigger();
    QCOMPARE(m_doc->length(), qint64(kSize + 1));
    QVERIFY(edit.redo()->isEnabled());

    view.viewport()->repaint();
    QCOMPARE(shownPairs(view, kTail, 17), hexPairs(kTailMarker + '\xEE'));
    QVERIFY(!screenshot(w, QStringLiteral("edited-at-the-end")).isNull());
    QCOMPARE(shownPairs(view, 0, 2), QStringLiteral("AB 41"));
}

// Save writes a new file beside the old one on the document's queue, with
// its progress sheet, and renames it over the old one.
void LargeFileTest::saveByRename()
{
    DocumentWindow *w = windowOf(m_doc);
    const quint64 inodeBefore = inodeOf(m_path);
    QSignalSpy ended(m_doc, &ReferenceDocument::writeEnded);
    QAction *save = w->fileActions()->save();
    QVERIFY(save->isEnabled());
    save->trigger();
    QVERIFY(m_doc->isWriting());
    // While it writes: a temporary file in the folder, the old file as it
    // was, Save disabled.
    bool temporarySeen = false, shot = false, oldFileKept = true, saveDisabled = true;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!temporaryFilesIn(m_dir->path()).isEmpty())
                temporarySeen = true;
            mapping::ProgressPanel *panel = nullptr;
            for (mapping::ProgressPanel *p : w->findChildren<mapping::ProgressPanel *>())
                if (p->isVisible() && p->progressText().startsWith(QStringLiteral("Saving")))
                    panel = p;
            if (!shot && panel != nullptr && panel->progressPercent() > 0) {
                shot = !screenshot(panel, QStringLiteral("saving")).isNull();
                oldFileKept = sizeOf(m_path) == qint64(kSize) && inodeOf(m_path) == inodeBefore;
                saveDisabled = !save->isEnabled();
            }
            return !ended.isEmpty();
        },
        900000));
    QCOMPARE(ended.first().first().toBool(), true);
    QVERIFY(temporarySeen);
    QVERIFY(shot);
    QVERIFY(oldFileKept);
    QVERIFY(saveDisabled);
    QVERIFY(!m_doc->isWriting());
    QVERIFY(!m_doc->isModified());
    QVERIFY(inodeOf(m_path) != inodeBefore);
    QCOMPARE(sizeOf(m_path), qint64(kSize + 1));
    QCOMPARE(temporaryFilesIn(m_dir->path()), QStringList());
}

// Closed and opened again: the bytes the document reads hash as the
// expected ones.
void LargeFileTest::reopenAndHash()
{
    DocumentWindow *w = windowOf(m_doc);
    QPointer<ReferenceDocument> old = m_doc;
    w->fileActions()->close()->trigger();
    QTRY_VERIFY(old.isNull() || DocumentList::shared().documents().isEmpty());
    QTRY_VERIFY(DocumentList::shared().documents().isEmpty());
    m_doc = nullptr;

    const quint64 readBefore = bytesReadByProcess();
    m_doc = openDocument(m_path);
    QVERIFY(m_doc != nullptr);
    const quint64 read = bytesReadByProcess() - readBefore;
    QVERIFY2(read < kScreenReadLimit, qPrintable(QStringLiteral("opening read %1 bytes").arg(read)));
    QCOMPARE(m_doc->length(), qint64(kSize + 1));
    QVERIFY(!m_doc->isModified());

    quint64 want = 0, got = 0, length = 0;
    bool readAll = false;
    Ref<HBYTEARRAY> array = sharedByteArray(m_doc->hByteArray());
    QVERIFY(array);
    QVERIFY(offTheWindowThread(
        [&] {
            std::thread expected([&] { want = hashOfLayout(m_expected); });
            readAll = hashOfArray(array.get(), &got, &length);
            expected.join();
        },
        600000));
    QVERIFY(readAll);
    QCOMPARE(length, kSize + 1);
    QCOMPARE(got, want);
    QVERIFY(!screenshot(windowOf(m_doc), QStringLiteral("reopened")).isNull());
}

// Another program cuts the file to 1 GiB while the mapped document shows
// its end: the program asks, nothing crashes, Revert reads the 1 GiB.
void LargeFileTest::shortenedByAnotherProgram()
{
    mapWithTheGrammar(m_doc);
    if (QTest::currentTestFailed())
        return;
    DocumentWindow *w = windowOf(m_doc);
    HexView &view = *w->hexView();
    view.setFocus();
    press(Qt::Key_End, Qt::ControlModifier);
    view.viewport()->repaint();

    RecordingPrompts &prompts = **m_prompts;
    prompts.alerts.clear();
    // The answer waits until the test has seen the window with the question
    // open.
    prompts.holdAnswers = true;
    prompts.alertAnswers = {1}; // Revert
    // The other program: a thread of the test, since giving back 3 GiB of
    // blocks takes the file system a while.
    int truncated = -1;
    QVERIFY(offTheWindowThread(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a new modification time
            truncated = ::truncate(QFile::encodeName(m_path).constData(), off_t(kShortened));
        },
        60000));
    QCOMPARE(truncated, 0);
    // The view meets the lost bytes as it paints, the watcher hears of the
    // change; either way one question comes while the window is in front.
    view.viewport()->repaint();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(w, &activate);
    QVERIFY(QTest::qWaitFor([&] { return !prompts.alerts.isEmpty(); }, 10000));
    const Alert question = prompts.alerts.first();
    QCOMPARE(question.objectName, QStringLiteral("FileChangedPanel"));
    QCOMPARE(question.buttons, (QStringList{QStringLiteral("Keep"), QStringLiteral("Revert")}));
    {
        QObject context;
        DesktopPrompts().ask(w, question, &context, [](int) {});
        const QList<QMessageBox *> boxes = w->findChildren<QMessageBox *>(question.objectName);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(boxes[0]));
        QVERIFY(!screenshot(boxes[0], QStringLiteral("shortened-question")).isNull());
    }
    // Meanwhile the document keeps its bytes and shows the lost ones as
    // such: what another reader of the file would meet as a read error.
    QCOMPARE(m_doc->length(), qint64(kSize + 1));
    QCOMPARE(m_doc->unreadableLength(), kSize + 1 - kShortened);
    QCOMPARE(shownPairs(view, kTail, 2), QStringLiteral("?? ??"));
    view.viewport()->repaint();
    QVERIFY(!screenshot(w, QStringLiteral("shortened-asking")).isNull());
    QCOMPARE(prompts.pending.size(), 1);
    prompts.holdAnswers = false;
    QVERIFY(prompts.answerPending());
    QVERIFY(QTest::qWaitFor([&] { return m_doc->length() == qint64(kShortened) && !m_doc->isWriting(); }, 30000));
    QCOMPARE(prompts.alerts.size(), 1);
    QVERIFY(!m_doc->isModified());
    QCOMPARE(m_doc->unreadableLength(), quint64(0));
    // The view goes on drawing the bytes that are there.
    QVERIFY(m_doc->selectionController()->cursorPos() < qint64(kShortened));
    press(Qt::Key_End, Qt::ControlModifier);
    view.viewport()->repaint();
    QCOMPARE(m_doc->selectionController()->cursorPos(), qint64(kShortened - 1));
    press(Qt::Key_Home, Qt::ControlModifier);
    view.viewport()->repaint();
    QCOMPARE(shownPairs(view, 0, 2), QStringLiteral("AB 41"));
    // The outline still lists the last run's results, those past the new
    // end among them: choosing one selects nothing beyond the end.
    const QModelIndex tail = findResultRow(*w->resultsView()->model(), QStringLiteral("TailMarker"));
    if (tail.isValid()) {
        w->resultsView()->setCurrentIndex(tail);
        QTest::mouseDClick(w->resultsView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                           w->resultsView()->visualRect(tail).center());
        view.viewport()->repaint();
        for (const ByteRange &r : m_doc->selectionController()->ranges())
            QVERIFY2(r.last < qint64(kShortened), qPrintable(QString::number(r.last)));
        QVERIFY(m_doc->selectionController()->cursorPos() <= qint64(kShortened));
    }
    QTest::qWait(200);
    QCOMPARE(prompts.alerts.size(), 1);
    QVERIFY(!screenshot(w, QStringLiteral("reverted-to-1-GiB")).isNull());
}

VX_GUI_TEST_MAIN(LargeFileTest)
#include "largefile_test.moc"
