// A large (streamed) document whose file another program shortens or
// removes while it is open, edited at byte 0 or not: the question about
// outside changes, what the hex view shows, Save refused with the file left
// alone, Save As writing what can still be read after saying what is lost,
// and Revert reading what is left.  Real files, the real core, offscreen
// windows.

#include "documentfixture.h"

#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QLocale>
#include <QMessageBox>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "bytearray.h"
#include "document/filestorage.h"
#include "document/referencedocument.h"
#include "document/savedfilewatcher.h"
#include "gio_int.h"
#include "platform/prompts.h"
#include "hexview/hexeditor.h"
#include "hexview/hexview.h"
#include "rc.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"
#include "window/documentwindow.h"

using namespace vx;
using namespace vx::document;
using namespace vx::test;

namespace {

// Runs nothing: these documents are never mapped.
class IdleRunner : public MappingRunner {
public:
    void run(ReferenceDocument &, HGRAMMAR, ProgressSheet) override {}
};

// The bytes at the start of the file; the rest of it is a hole (zeros).
constexpr int kHead = 4096;
constexpr quint64 kSize = kStreamStorageThreshold + kHead;

QByteArray headBytes()
{
    QByteArray bytes(kHead, '\0');
    for (int i = 0; i < kHead; ++i)
        bytes[i] = char(0x10 + i % 0xE0);
    return bytes;
}

// A large file, read as a stream: the head bytes, then a hole.
bool makeLargeFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(headBytes()) != kHead)
        return false;
    f.close();
    return ::truncate(QFile::encodeName(path).constData(), off_t(kSize)) == 0;
}

QByteArray fileBytes(const QString &path, qint64 max = kHead)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(max) : QByteArray("<unreadable>");
}

qint64 fileSize(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

// The window's background activation, as the platform sends it.
void activate(QWidget *window)
{
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window, &activate);
}

// Starts a write with `start` and runs the event loop until it ended and
// the document's file queue is idle again; true when it saved.
bool written(ReferenceDocument *doc, const std::function<bool()> &start)
{
    bool ended = false, saved = false;
    const QMetaObject::Connection c = QObject::connect(doc, &ReferenceDocument::writeEnded, [&](bool ok) {
        ended = true;
        saved = ok;
    });
    start();
    const bool done = QTest::qWaitFor([&] { return ended && !doc->isWriting(); }, 20000);
    QObject::disconnect(c);
    return done && saved;
}

// The hex pairs of line 0 as the view writes them ("EE 11 ?? ...").
QString hexOfFirstLine(HexView &view)
{
    const QString line = view.lineText(0);
    const int bpl = view.layout().bytesPerLine;
    const int at = line.indexOf(u' ') + 1;
    return line.mid(at, 3 * bpl - 1);
}

// What line 0 shows for the document's bytes: `readable` of them as hex,
// then "??" for the unreadable ones.
QString expectedFirstLine(const QByteArray &bytes, int readable, int bpl)
{
    QStringList pairs;
    for (int i = 0; i < bpl; ++i)
        pairs << (i < readable ? QStringLiteral("%1").arg(uchar(bytes[i]), 2, 16, QLatin1Char('0')).toUpper()
                               : QStringLiteral("??"));
    return pairs.join(u' ');
}

// A screenshot of the question as the program shows it over `window`.
void shootQuestion(QWidget *window, const Alert &alert, const QString &state)
{
    QObject context;
    DesktopPrompts().ask(window, alert, &context, [](int) {});
    const QList<QMessageBox *> boxes = window->findChildren<QMessageBox *>(alert.objectName);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(QTest::qWaitForWindowExposed(boxes[0]));
    QVERIFY(!screenshot(boxes[0], state).isNull());
}

QString lostText(quint64 n)
{
    return n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(QLocale().toString(n));
}

} // namespace

class ShortenedFileTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void keptDocumentShowsWhatIsLeftAndSavesOnlyAsACopy_data();
    void keptDocumentShowsWhatIsLeftAndSavesOnlyAsACopy();
    void revertReadsWhatIsLeft_data();
    void revertReadsWhatIsLeft();
    void aCancelledSaveAsWritesNothing();
    void aShortReadAsksAtOnceInTheActiveWindow();
    void editsAndCopiesOverLostBytesCrashNothing();

private:
    // The large file opened, byte 0 edited to EE when `edit`, then the file
    // changed by `how` ("10", "0": shortened to that length; "deleted")
    // while the window is in the background, and the watcher's notice
    // awaited.
    ReferenceDocument *openAndShorten(const QString &path, bool edit, const QString &how);

    std::unique_ptr<PromptsScope> m_prompts;
    IdleRunner m_runner;
};

void ShortenedFileTest::init()
{
    m_prompts = std::make_unique<PromptsScope>();
    setUp(&m_runner);
}

void ShortenedFileTest::cleanup()
{
    tearDown();
    m_prompts.reset();
}

ReferenceDocument *ShortenedFileTest::openAndShorten(const QString &path, bool edit, const QString &how)
{
    if (!makeLargeFile(path))
        return nullptr;
    ReferenceDocument *doc = open(path);
    if (doc == nullptr || doc->length() != qint64(kSize))
        return nullptr;
    // In the background: offscreen, a shown window may be activated by the
    // platform at any moment.
    window(doc)->hide();
    QCoreApplication::processEvents();
    if (edit) {
        HBYTEARRAY h = doc->hByteArray();
        const BYTEARRAYRANGE first{0, 1};
        BYTEBUFFER b;
        ByteBufferInit(&b);
        if (ByteBufferEnsure(&b, 1) != RC_SUCCESS)
            return nullptr;
        b.pEntries[0] = 0xEE;
        b.cUsedEntries = 1;
        const bool ok = ByteArrayStartEditing(h, BYTEARRAY_CHANGE_REPLACE_BYTE, &first) == RC_SUCCESS &&
                        ByteArrayWriteBuffer(h, &first, &b) == RC_SUCCESS && ByteArrayEndEditing(h) == RC_SUCCESS;
        ByteBufferClear(&b);
        if (!ok || !doc->isModified())
            return nullptr;
    }
    QThread::msleep(20); // a new modification time
    const QByteArray native = QFile::encodeName(path);
    const int rc = how == QLatin1String("deleted") ? ::unlink(native.constData())
                                                    : ::truncate(native.constData(), off_t(how.toInt()));
    if (rc != 0)
        return nullptr;
    // The file system's notice of the change.
    if (!QTest::qWaitFor([&] { return doc->savedFileWatcher()->fileChanged(); }, 3000))
        return nullptr;
    return doc;
}

void ShortenedFileTest::keptDocumentShowsWhatIsLeftAndSavesOnlyAsACopy_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("left"); // bytes of the file left on disk
    for (bool edit : {true, false}) {
        const char *e = edit ? "edited at 0, " : "unedited, ";
        QTest::newRow(qPrintable(QString::fromLatin1(e) + QStringLiteral("shortened to 10"))) << edit << "10" << 10;
        QTest::newRow(qPrintable(QString::fromLatin1(e) + QStringLiteral("shortened to 0"))) << edit << "0" << 0;
        QTest::newRow(qPrintable(QString::fromLatin1(e) + QStringLiteral("deleted"))) << edit << "deleted" << -1;
    }
}

void ShortenedFileTest::keptDocumentShowsWhatIsLeftAndSavesOnlyAsACopy()
{
    QFETCH(bool, edit);
    QFETCH(QString, how);
    QFETCH(int, left);
    const QString path = m_dir->filePath(QStringLiteral("large.bin"));
    ReferenceDocument *doc = openAndShorten(path, edit, how);
    QVERIFY(doc != nullptr);
    const bool deleted = left < 0;
    QByteArray shown = headBytes(); // the first bytes as the document has them
    if (edit)
        shown[0] = char(0xEE);

    // One question when the window comes to the front, as for every
    // outside change; "Keep" keeps the document's bytes.
    QVERIFY((*m_prompts)->alerts.isEmpty());
    (*m_prompts)->alertAnswers = {0}; // Keep
    window(doc)->show();
    activate(window(doc));
    activate(window(doc));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    const Alert question = (*m_prompts)->alerts[0];
    QCOMPARE(question.objectName, QStringLiteral("FileChangedPanel"));
    QCOMPARE(question.buttons, (QStringList{QStringLiteral("Keep"), QStringLiteral("Revert")}));
    QCOMPARE(question.title,
             edit ? QStringLiteral("The file has been modified by another application.\nThere are also unsaved "
                                   "changes in Vantorix It!\n\nDo you want to keep the Vantorix It! version or "
                                   "revert to the version on disk?")
                  : QStringLiteral("The file has been modified by another application.\n\nDo you want to keep the "
                                   "Vantorix It! version or revert to the version on disk?"));
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    shootQuestion(window(doc), question, QStringLiteral("question-") + tag);
    QVERIFY(doc->isModified());
    QCOMPARE(doc->length(), qint64(kSize));

    // The view shows the bytes that can still be read and marks the others.
    const quint64 lost = deleted ? 0 : kSize - quint64(qMax(left, edit ? 1 : 0));
    QCOMPARE(doc->unreadableLength(), lost);
    HexView &view = *window(doc)->hexView();
    const int bpl = view.layout().bytesPerLine;
    const int readable = deleted ? bpl : qMax(left, edit ? 1 : 0);
    QCOMPARE(hexOfFirstLine(view), expectedFirstLine(shown, readable, bpl));
    const QImage shot = screenshot(window(doc), QStringLiteral("kept-") + tag);
    QVERIFY(!shot.isNull());

    // Save refuses while bytes are lost, naming the file; the file is left
    // as another program left it.
    const QByteArray onDisk = fileBytes(path);
    (*m_prompts)->alerts.clear();
    if (deleted) {
        // Nothing is lost (the open file is read to its end): Save writes
        // the file again, whole.
        QVERIFY(written(doc, [&] { return doc->save(); }));
        QCOMPARE(fileSize(path), qint64(kSize));
        QCOMPARE(fileBytes(path), shown);
        QVERIFY(!doc->isModified());
        return;
    }
    QVERIFY(!doc->save());
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts[0].objectName, QStringLiteral("DocumentError"));
    QCOMPARE((*m_prompts)->alerts[0].title, QStringLiteral("Reference document couldn't be written"));
    QCOMPARE((*m_prompts)->alerts[0].informativeText,
             path + QStringLiteral(": ") + lostText(lost) +
                 QStringLiteral(" of the document can no longer be read: another program shortened the file. The "
                                "file was left as it is; Save As can write the bytes that can still be read."));
    shootQuestion(window(doc), (*m_prompts)->alerts[0], QStringLiteral("save-refused-") + tag);
    QVERIFY(!doc->isWriting());
    QCOMPARE(fileSize(path), qint64(left));
    QCOMPARE(fileBytes(path), onDisk);
    QVERIFY(doc->isModified());

    // Save As says how many bytes are lost, then writes what can be read
    // with zero bytes in place of the lost ones; the old file stays as it
    // was, and the document reads the new one back.
    (*m_prompts)->alerts.clear();
    const QString copy = m_dir->filePath(QStringLiteral("copy.bin"));
    (*m_prompts)->saveAnswers = {QUrl::fromLocalFile(copy)};
    (*m_prompts)->alertAnswers = {0}; // Save
    QVERIFY(written(doc, [&] { return doc->saveAs(); }));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    const Alert lossQuestion = (*m_prompts)->alerts[0];
    QCOMPARE(lossQuestion.objectName, QStringLiteral("UnreadableBytesQuestion"));
    QCOMPARE(lossQuestion.title,
             lostText(lost) + QStringLiteral(" of \u201clarge.bin\u201d can no longer be read."));
    QVERIFY(lossQuestion.informativeText.contains(QStringLiteral("a zero byte in place of each lost one")));
    QCOMPARE(lossQuestion.buttons, (QStringList{QStringLiteral("Save"), QStringLiteral("Cancel")}));
    QCOMPARE(lossQuestion.cancelButton, 1);
    shootQuestion(window(doc), lossQuestion, QStringLiteral("loss-question-") + tag);
    QCOMPARE(fileSize(copy), qint64(kSize));
    const QByteArray want = shown.left(readable) + QByteArray(kHead - readable, '\0');
    QCOMPARE(fileBytes(copy), want);
    QCOMPARE(fileSize(path), qint64(left));
    QCOMPARE(fileBytes(path), onDisk);
    QCOMPARE(doc->fileUrl(), QUrl::fromLocalFile(copy));
    QCOMPARE(doc->unreadableLength(), quint64(0));
    QVERIFY(!doc->isModified());
    QCOMPARE(hexOfFirstLine(view), expectedFirstLine(want, bpl, bpl));
}

void ShortenedFileTest::revertReadsWhatIsLeft_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("left");
    QTest::newRow("shortened to 10") << "10" << 10;
    QTest::newRow("shortened to 0") << "0" << 0;
    QTest::newRow("deleted") << "deleted" << -1;
}

void ShortenedFileTest::revertReadsWhatIsLeft()
{
    QFETCH(QString, how);
    QFETCH(int, left);
    const QString path = m_dir->filePath(QStringLiteral("large.bin"));
    ReferenceDocument *doc = openAndShorten(path, true, how);
    QVERIFY(doc != nullptr);
    (*m_prompts)->alertAnswers = {1}; // Revert
    window(doc)->show();
    activate(window(doc));
    // The answer comes from the event loop; the read it starts runs on the
    // document's file queue.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !doc->isWriting() &&
                   (left < 0 ? (*m_prompts)->alerts.size() == 2 : doc->length() == qint64(left));
        },
        3000));
    QCOMPARE((*m_prompts)->alerts[0].objectName, QStringLiteral("FileChangedPanel"));
    if (left < 0) {
        // Nothing to read: the document keeps its bytes and says why.
        QCOMPARE((*m_prompts)->alerts.size(), 2);
        QCOMPARE((*m_prompts)->alerts[1].title, QStringLiteral("Reference document couldn't be read"));
        QCOMPARE((*m_prompts)->alerts[1].informativeText, path + QStringLiteral(": No such file or directory"));
        QCOMPARE(doc->length(), qint64(kSize));
        QVERIFY(doc->isModified());
        return;
    }
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE(doc->length(), qint64(left));
    QCOMPARE(doc->unreadableLength(), quint64(0));
    QVERIFY(!doc->isModified());
    HexView &view = *window(doc)->hexView();
    if (left > 0)
        QCOMPARE(hexOfFirstLine(view).left(3 * left - 1),
                 expectedFirstLine(headBytes(), left, view.layout().bytesPerLine).left(3 * left - 1));
}

void ShortenedFileTest::aCancelledSaveAsWritesNothing()
{
    const QString path = m_dir->filePath(QStringLiteral("large.bin"));
    ReferenceDocument *doc = openAndShorten(path, true, QStringLiteral("10"));
    QVERIFY(doc != nullptr);
    (*m_prompts)->alertAnswers = {0, 1}; // Keep, then Cancel
    activate(window(doc));
    const QString copy = m_dir->filePath(QStringLiteral("copy.bin"));
    (*m_prompts)->saveAnswers = {QUrl::fromLocalFile(copy)};
    QVERIFY(!doc->saveAs());
    QTest::qWait(50);
    QCOMPARE((*m_prompts)->alerts.size(), 2);
    QCOMPARE((*m_prompts)->alerts[1].objectName, QStringLiteral("UnreadableBytesQuestion"));
    QVERIFY((*m_prompts)->saveQuestions.isEmpty());
    QVERIFY(!doc->isWriting());
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(fileSize(path), qint64(10));
    QVERIFY(doc->isModified());
}

// No notice of the file system needed: the view meets the unreadable bytes
// while the window is in front, and the question comes at once.
void ShortenedFileTest::aShortReadAsksAtOnceInTheActiveWindow()
{
    const QString path = m_dir->filePath(QStringLiteral("large.bin"));
    QVERIFY(makeLargeFile(path));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    window::DocumentWindow *w = window(doc);
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The watcher is stopped, so only the view can tell.
    doc->savedFileWatcher()->stopWatching();
    (*m_prompts)->alerts.clear();
    (*m_prompts)->alertAnswers = {0}; // Keep
    // The screens come from the file's mapping, without a read call: the
    // shortened file below is met through the mapping.
    const long long cReads = GioQueryPositionalReads();
    w->hexView()->viewport()->repaint();
    QCOMPARE(GioQueryPositionalReads(), cReads);
    QVERIFY((*m_prompts)->alerts.isEmpty());
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), 10), 0);
    w->hexView()->viewport()->repaint();
    QVERIFY(QTest::qWaitFor([&] { return !(*m_prompts)->alerts.isEmpty(); }, 3000));
    QCOMPARE((*m_prompts)->alerts[0].objectName, QStringLiteral("FileChangedPanel"));
    // Kept: more paints of the same bytes ask nothing more.
    w->hexView()->viewport()->repaint();
    QTest::qWait(50);
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QVERIFY(doc->isModified());
}

// Copy, cut and undo over bytes that are gone: the copy gives what it can
// read, the cut and its undo keep the document whole, and once the lost
// bytes are cut Save writes again.
void ShortenedFileTest::editsAndCopiesOverLostBytesCrashNothing()
{
    const QString path = m_dir->filePath(QStringLiteral("large.bin"));
    ReferenceDocument *doc = openAndShorten(path, true, QStringLiteral("10"));
    QVERIFY(doc != nullptr);
    (*m_prompts)->alertAnswers = {0}; // Keep
    activate(window(doc));
    HexView &view = *window(doc)->hexView();
    SelectionController &selections = *doc->selectionController();
    selections.mouseDownAtPosition(0, false);
    selections.mouseDownAtPosition(63, true); // as a Shift-click does
    view.editor()->copy();
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied != nullptr);
    QVERIFY(copied->text().size() <= 64 * 3);
    // Cutting everything after the bytes still there leaves no lost byte.
    selections.mouseDownAtPosition(10, false);
    selections.mouseDownAtPosition(qint64(kSize) - 1, true);
    QCOMPARE(selections.ranges(), (QList<ByteRange>{ByteRange{10, qint64(kSize) - 1}}));
    view.editor()->cut();
    QCOMPARE(doc->length(), qint64(10));
    QCOMPARE(doc->unreadableLength(), quint64(0));
    QVERIFY(doc->undoManager()->undo());
    QCOMPARE(doc->length(), qint64(kSize));
    QCOMPARE(doc->unreadableLength(), kSize - 10);
    QVERIFY(doc->undoManager()->redo());
    QCOMPARE(doc->length(), qint64(10));
    (*m_prompts)->alerts.clear();
    QVERIFY(written(doc, [&] { return doc->save(); }));
    QVERIFY((*m_prompts)->alerts.isEmpty());
    QCOMPARE(fileBytes(path), QByteArray("\xEE") + headBytes().mid(1, 9));
}

VX_CORE_TEST_MAIN(ShortenedFileTest)
#include "shortenedfile_test.moc"
