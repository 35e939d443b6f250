// The binary document with real files, the real core and offscreen windows:
// undo names, a random edit run against a plain vector, the modified state
// and the title, saving and its failures, outside changes, grammar choice,
// notifications and closing.

#include "documentfixture.h"
#include "document/documentquestions.h"
#include "window/documentlist.h"
#include "heldsaves.h"
#include "testbytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "bytearray.h"
#include "document/filewriter.h"
#include "document/referencedocument.h"
#include "document/safesave.h"
#include "document/savedfilewatcher.h"
#include "grammar.h"
#include "mapping/progresspanel.h"
#include "platform/notificationhub.h"
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "rc.h"
#include "undo/undomanager.h"
#include "window/documentwindow.h"
#include "window/writeprogress.h"
#include "wykstring.h"

using namespace vx;
using namespace vx::document;
using namespace vx::test;

namespace {

// Records runs; a run waits on the mapping queue until it is cancelled.
class RecordingRunner : public MappingRunner {
public:
    int runs = 0;
    // Shared with the runs: a cancelled run ends on its own, maybe after
    // its document and this runner have gone.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    void run(ReferenceDocument &document, HGRAMMAR, ProgressSheet) override
    {
        ++runs;
        document.mappingQueue().cancelAll();
        document.mappingQueue().enqueue([running = running](const TaskContext &context) {
            *running = true;
            while (!context.isCancelled())
                QThread::msleep(1);
            *running = false;
        });
    }
};

// Starts a write with `start` and runs the event loop until it ends; true
// when it saved.  The document writes on its file queue.
bool written(ReferenceDocument *doc, const std::function<bool()> &start)
{
    bool ended = false, saved = false;
    const QMetaObject::Connection c = QObject::connect(doc, &ReferenceDocument::writeEnded, [&](bool ok) {
        ended = true;
        saved = ok;
    });
    const bool started = start();
    const bool done = started && QTest::qWaitFor([&] { return ended; }, 3000);
    QObject::disconnect(c);
    return done && saved;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// One bracketed edit as the hex view makes them; false when a core call
// failed.
bool bracket(HBYTEARRAY h, BYTEARRAY_CHANGE kind, UINT64 pos, UINT64 len, const std::function<bool()> &edit)
{
    BYTEARRAYRANGE r{pos, len};
    if (ByteArrayStartEditing(h, kind, &r) != RC_SUCCESS)
        return false;
    const bool edited = edit();
    return ByteArrayEndEditing(h) == RC_SUCCESS && edited;
}

// One byte typed into the document at `pos`.
bool insertByte(ReferenceDocument *doc, UINT64 pos, unsigned char b)
{
    HBYTEARRAY h = doc->hByteArray();
    return bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, pos, 1,
                   [&] { return ByteArrayInsertBytes(h, pos, &b, 1) == RC_SUCCESS; });
}

// The window's background activation, as the platform sends it.
void activate(QWidget *window)
{
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window, &activate);
}

} // namespace

class ReferenceDocumentTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void aUrlThatIsNoFileIsRefusedWithTheDocumentTexts();
    void badFilesAreRefusedWithAMessage_data();
    void badFilesAreRefusedWithAMessage();
    void undoAndRedoNames();
    void randomEditsUndosAndRedosMatchAVector();
    void titleAndModifiedStateFollowTheCleanPoint();
    void aFailedSaveChangesNothingAndTellsTheUser();
    void aStoppedSaveLeavesTheOldFileIntact();
    void saveAsMovesTheDocument();
    void theSaveChooserDoesNotHoldTheWindow();
    void closingAnUntitledDocumentChoosesItsPlaceWithoutWaiting();
    void aReadOnlyFileIsRefusedWithSaveAs_data();
    void aReadOnlyFileIsRefusedWithSaveAs();
    void outsideChangesAskOnceOnActivation_data();
    void outsideChangesAskOnceOnActivation();
    void ownSavesAreNoOutsideChange();
    void closeAsksAboutUnsavedChanges();
    void theQuestionsAreTheControllers();
    void withoutAControllerTheDocumentAsksNothing();
    void aRevertThatCannotReadKeepsTheBytes();
    void closeWaitsForTheFileQueue_data();
    void closeWaitsForTheFileQueue();
    void grammarChoiceAndChangeFlags();
    void aRunClearsTheChangesItAnswers();
    void noticesReachOnlyTheDocumentsTheyAreFor();
    void eachDocumentWorksWithItsOwnServices();
    void closingDuringARunLeavesNoCallbacks();
    void aClosedDocumentTakesNoGrammar_data();
    void aClosedDocumentTakesNoGrammar();

private:
    std::unique_ptr<PromptsScope> m_prompts;
    std::unique_ptr<RecordingRunner> m_runner;
};

void ReferenceDocumentTest::init()
{
    m_prompts = std::make_unique<PromptsScope>();
    m_runner = std::make_unique<RecordingRunner>();
    setUp(m_runner.get());
}

void ReferenceDocumentTest::cleanup()
{
    tearDown();
    m_runner.reset();
    m_prompts.reset();
    setSaveFaultHookForTesting({});
}

void ReferenceDocumentTest::aUrlThatIsNoFileIsRefusedWithTheDocumentTexts()
{
    ReferenceDocument doc;
    QString description, reason;
    QVERIFY(!doc.readFromUrl(QUrl(QStringLiteral("https://example.org/x.bin")), &description, &reason));
    QCOMPARE(description, QStringLiteral("Reference document couldn't be read"));
    QCOMPARE(reason, QStringLiteral("https://example.org/x.bin: Not a local file"));
    QCOMPARE(doc.length(), 0);
    QVERIFY(!doc.writeToUrl(QUrl(QStringLiteral("https://example.org/x.bin")), &description, &reason));
    QCOMPARE(description, QStringLiteral("Reference document couldn't be written"));
    QCOMPARE(reason, QStringLiteral("https://example.org/x.bin: Not a local file"));
}

void ReferenceDocumentTest::badFilesAreRefusedWithAMessage_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason"); // after "<path>: "
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("The path names a folder");
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("The path does not name a regular file");
    QTest::newRow("vanished") << QStringLiteral("vanished") << QStringLiteral("No such file or directory");
}

void ReferenceDocumentTest::badFilesAreRefusedWithAMessage()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    const QString path = m_dir->filePath(what);
    if (what == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QCOMPARE(open(path), nullptr);
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts[0].title, QStringLiteral("Reference document couldn't be read"));
    // Which file, and why.
    QCOMPARE((*m_prompts)->alerts[0].informativeText, path + QStringLiteral(": ") + reason);
    QVERIFY(m_docs.empty());
}

void ReferenceDocumentTest::undoAndRedoNames()
{
    ReferenceDocument *doc = open(writeFile(QStringLiteral("names.bin"), QByteArray(64, 0x11)));
    QVERIFY(doc != nullptr);
    HBYTEARRAY h = doc->hByteArray();
    UndoManager *undo = doc->undoManager();
    const unsigned char three[] = {1, 2, 3};

    QVERIFY(bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, 16, 3,
                    [&] { return ByteArrayInsertBytes(h, 16, three, 3) == RC_SUCCESS; }));
    QCOMPARE(undo->undoActionName(), QStringLiteral("insert text at position 16"));
    QVERIFY(undo->undo());
    QCOMPARE(undo->redoActionName(), QStringLiteral("insert 3 bytes at position 16"));
    QVERIFY(undo->redo());

    BYTEARRAYRANGE one{5, 1};
    QVERIFY(bracket(h, BYTEARRAY_CHANGE_DELETE, 5, 1, [&] { return ByteArrayDeleteRange(h, &one) == RC_SUCCESS; }));
    QCOMPARE(undo->undoActionName(), QStringLiteral("delete at position 5 with length 1"));
    QVERIFY(undo->undo());
    QCOMPARE(undo->redoActionName(), QStringLiteral("delete byte at position 5"));
    QVERIFY(undo->redo());
    QCOMPARE(undo->undoActionName(), QStringLiteral("insert byte at position 5"));

    const unsigned char four[] = {9, 9, 9, 9};
    QVERIFY(bracket(h, BYTEARRAY_CHANGE_PASTE, 16, 4, [&] { return ByteArrayInsertBytes(h, 16, four, 4) == RC_SUCCESS; }));
    QCOMPARE(undo->undoActionName(), QStringLiteral("paste at position 16 with length 4"));

    // Undo and redo mark the bytes changed and never map.
    const int runs = m_runner->runs;
    QVERIFY(undo->undo());
    QVERIFY(doc->fileChanged());
    QCOMPARE(m_runner->runs, runs);
}

void ReferenceDocumentTest::randomEditsUndosAndRedosMatchAVector()
{
    const Bytes initial = counting(300);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("random.bin"),
                                            QByteArray(reinterpret_cast<const char *>(initial.data()), 300)));
    QVERIFY(doc != nullptr);
    HBYTEARRAY h = doc->hByteArray();
    UndoManager *undo = doc->undoManager();

    std::vector<Bytes> history{initial}; // states, undo side
    std::vector<Bytes> future;           // states, redo side
    std::mt19937 rng(20261213);
    for (int step = 0; step < 400; ++step) {
        const int choice = int(rng() % 10);
        Bytes model = history.back();
        if (choice < 2 && history.size() > 1) {
            QVERIFY(undo->undo());
            future.push_back(history.back());
            history.pop_back();
        } else if (choice < 3 && !future.empty()) {
            QVERIFY(undo->redo());
            history.push_back(future.back());
            future.pop_back();
        } else {
            const UINT64 n = model.size();
            if (choice < 6 || n < 4) {
                const UINT64 pos = rng() % (n + 1);
                Bytes ins(1 + rng() % 5);
                for (auto &b : ins)
                    b = static_cast<unsigned char>(rng());
                QVERIFY(bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, pos, ins.size(), [&] {
                    return ByteArrayInsertBytes(h, pos, ins.data(), ins.size()) == RC_SUCCESS;
                }));
                model.insert(model.begin() + long(pos), ins.begin(), ins.end());
            } else if (choice < 8) {
                BYTEARRAYRANGE r{rng() % n, 0};
                r.Length = 1 + rng() % std::min<UINT64>(6, n - r.Pos);
                QVERIFY(bracket(h, BYTEARRAY_CHANGE_DELETE, r.Pos, r.Length,
                                [&] { return ByteArrayDeleteRange(h, &r) == RC_SUCCESS; }));
                model.erase(model.begin() + long(r.Pos), model.begin() + long(r.Pos + r.Length));
            } else {
                // Overwrite: a delete and an insert in one bracket.
                BYTEARRAYRANGE r{rng() % n, 1};
                const unsigned char b = static_cast<unsigned char>(rng());
                QVERIFY(bracket(h, BYTEARRAY_CHANGE_OVERWRITE_TEXT, r.Pos, 1, [&] {
                    return ByteArrayDeleteRange(h, &r) == RC_SUCCESS &&
                           ByteArrayInsertBytes(h, r.Pos, &b, 1) == RC_SUCCESS;
                }));
                model[r.Pos] = b;
            }
            history.push_back(model);
            future.clear();
        }
        QVERIFY2(arrayBytes(h) == history.back(), qPrintable(QStringLiteral("step %1").arg(step)));
        QCOMPARE(doc->length(), qint64(history.back().size()));
    }
}

void ReferenceDocumentTest::titleAndModifiedStateFollowTheCleanPoint()
{
    const QString path = writeFile(QStringLiteral("title.bin"), QByteArray("\x01\x02\x03\x04"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    QMainWindow *window = this->window(doc);
    QVERIFY(window != nullptr);
    QCOMPARE(window->objectName(), QStringLiteral("ReferenceDocument"));
    QCOMPARE(window->windowTitle(), QStringLiteral("title.bin[*]"));
    QVERIFY(!window->isWindowModified());
    QVERIFY2(missingAccessibleNames(window).isEmpty(), qPrintable(missingAccessibleNames(window).join(QLatin1Char(' '))));

    QVERIFY(insertByte(doc, 0, 0x77));
    QVERIFY(window->isWindowModified());
    QVERIFY(written(doc, [&] { return doc->save(); }));
    QVERIFY(!window->isWindowModified());
    QCOMPARE(fileBytes(path), QByteArray("\x77\x01\x02\x03\x04"));
    // Undoing past the save differs from the file again.
    QVERIFY(doc->undoManager()->undo());
    QVERIFY(window->isWindowModified());
    QVERIFY(doc->undoManager()->redo());
    QVERIFY(!window->isWindowModified());
    window->resize(480, 320);
    window->show();
    screenshot(window, QStringLiteral("referencedocument-saved"));
}

void ReferenceDocumentTest::aFailedSaveChangesNothingAndTellsTheUser()
{
    const QString path = writeFile(QStringLiteral("fail.bin"), QByteArray("\x01\x02\x03"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    QVERIFY(insertByte(doc, 3, 0x55));
    setSaveFaultHookForTesting([](SaveStep s) { return s == SaveStep::Rename; });
    QVERIFY(!written(doc, [&] { return doc->save(); }));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts[0].title, QStringLiteral("Reference document couldn't be written"));
    QCOMPARE((*m_prompts)->alerts[0].informativeText, path + QStringLiteral(": ") + doc->lastProblem());
    QVERIFY(!doc->lastProblem().isEmpty());
    QCOMPARE(fileBytes(path), QByteArray("\x01\x02\x03"));
    QVERIFY(doc->isModified());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Stop on the save's progress sheet, pressed once the bytes are in the
// temporary file (the test holds the write there): the old file stays as
// it was, no temporary file is left, nothing is reported as failed, and the
// document is still modified.  Meanwhile the document took no edits.
void ReferenceDocumentTest::aStoppedSaveLeavesTheOldFileIntact()
{
    const QString path = writeFile(QStringLiteral("stopped.bin"), QByteArray("\x01\x02\x03"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    HBYTEARRAY h = doc->hByteArray();
    QVERIFY(insertByte(doc, 0, 0x44));
    HeldSaves held;
    std::vector<bool> writing;
    connect(doc, &ReferenceDocument::writingChanged, this, [&](bool w) { writing.push_back(w); });
    bool ended = false, saved = true;
    connect(doc, &ReferenceDocument::writeEnded, this, [&](bool ok) {
        ended = true;
        saved = ok;
    });
    QVERIFY(doc->save());
    QVERIFY(doc->isWriting());
    QVERIFY(QTest::qWaitFor([&] { return held.reached->load(); }, 3000));

    // No edits while the file is written.
    const unsigned char c = 0x45;
    QVERIFY(ByteArrayInsertBytes(h, 0, &c, 1) != RC_SUCCESS);
    QCOMPARE(doc->length(), 4);

    auto *progress = window(doc)->findChild<vx::window::WriteProgress *>();
    QVERIFY(progress != nullptr);
    QVERIFY(QTest::qWaitFor([&] { return progress->panel() != nullptr && progress->panel()->sheetVisible(); }, 3000));
    QCOMPARE(progress->panel()->windowTitle(), QStringLiteral("Save progress"));
    QCOMPARE(progress->panel()->buttonTitle(), QStringLiteral("Stop"));
    progress->panel()->stopButton()->click();
    held.release->store(true);
    QVERIFY(QTest::qWaitFor([&] { return ended; }, 3000));
    QVERIFY(!saved);
    QVERIFY(!progress->panel()->sheetVisible());
    QCOMPARE(writing, (std::vector<bool>{true, false}));
    QVERIFY((*m_prompts)->alerts.isEmpty());
    QCOMPARE(fileBytes(path), QByteArray("\x01\x02\x03"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    QVERIFY(doc->isModified());
    QVERIFY(!doc->isWriting());
    // Edits are taken again, and a save after the stop goes through.
    QCOMPARE(ByteArrayInsertBytes(h, 0, &c, 1), RC(RC_SUCCESS));
    setSaveFaultHookForTesting({});
    QVERIFY(written(doc, [&] { return doc->save(); }));
    QCOMPARE(fileBytes(path), QByteArray("\x45\x44\x01\x02\x03"));
}

void ReferenceDocumentTest::saveAsMovesTheDocument()
{
    const QString path = writeFile(QStringLiteral("orig.bin"), QByteArray("\x01\x02"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    const QString other = m_dir->filePath(QStringLiteral("other.bin"));
    (*m_prompts)->saveAnswers = {QUrl::fromLocalFile(other)};
    QVERIFY(written(doc, [&] { return doc->saveAs(); }));
    QCOMPARE(doc->fileUrl(), QUrl::fromLocalFile(other));
    QCOMPARE(window(doc)->windowTitle(), QStringLiteral("other.bin[*]"));
    QCOMPARE(fileBytes(other), QByteArray("\x01\x02"));
}

// Save As opens its chooser without waiting: the window's thread goes on
// (timers, edits) while the chooser is up, and the write starts with the
// answer.
void ReferenceDocumentTest::theSaveChooserDoesNotHoldTheWindow()
{
    const QString path = writeFile(QStringLiteral("chooser.bin"), QByteArray("\x01\x02"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    const QString other = m_dir->filePath(QStringLiteral("chosen.bin"));
    (*m_prompts)->holdAnswers = true;
    (*m_prompts)->saveAnswers = {QUrl::fromLocalFile(other)};
    QSignalSpy ends(doc, &ReferenceDocument::writeEnded);
    window(doc)->fileActions()->saveAs()->trigger();
    QCOMPARE((*m_prompts)->saveQuestions.size(), 1);
    QCOMPARE((*m_prompts)->pending.size(), 1);
    bool fired = false;
    QTimer::singleShot(0, this, [&] { fired = true; });
    QTRY_VERIFY(fired);
    QVERIFY(insertByte(doc, 2, 0x03));
    QVERIFY(!QFile::exists(other));
    QCOMPARE(doc->fileUrl(), QUrl::fromLocalFile(path));
    QVERIFY(ends.isEmpty());
    // The answer comes: the bytes as they are then go to the chosen place.
    QVERIFY((*m_prompts)->answerPending());
    QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 3000);
    QCOMPARE(ends.at(0).at(0).toBool(), true);
    QCOMPARE(fileBytes(other), QByteArray("\x01\x02\x03"));
    QCOMPARE(doc->fileUrl(), QUrl::fromLocalFile(other));
    QCOMPARE(fileBytes(path), QByteArray("\x01\x02"));
}

// Save in the close question of a document without a file asks for the
// place without waiting; the close waits for the chooser as for the
// question.  No place chosen counts as Cancel; a place saves there and
// closes.
void ReferenceDocumentTest::closingAnUntitledDocumentChoosesItsPlaceWithoutWaiting()
{
    m_docs.push_back(std::make_unique<window::DocumentController>(
        std::make_unique<ReferenceDocument>(window::DocumentList::shared().services())));
    ReferenceDocument *doc = m_docs.back()->document();
    QVERIFY(doc->isValid());
    QVERIFY(insertByte(doc, 0, 0x41));
    QVERIFY(doc->isModified());
    const QString chosen = m_dir->filePath(QStringLiteral("untitled.bin"));
    (*m_prompts)->holdAnswers = true;
    (*m_prompts)->alertAnswers = {0, 0}; // Save, both times
    (*m_prompts)->saveAnswers = {QUrl(), QUrl::fromLocalFile(chosen)}; // no place, then one
    QSignalSpy cancelled(doc, &ReferenceDocument::closeCancelled);
    bool closed = false;
    connect(doc, &ReferenceDocument::closed, this, [&] { closed = true; });

    QVERIFY(!doc->close());
    QVERIFY((*m_prompts)->answerPending()); // Save
    QCOMPARE((*m_prompts)->saveQuestions.size(), 1);
    QCOMPARE((*m_prompts)->pending.size(), 1); // the chooser is up
    QVERIFY(doc->isClosePending());
    QVERIFY(cancelled.isEmpty());
    QVERIFY(!doc->close()); // asked again meanwhile: the waiting close decides
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QVERIFY((*m_prompts)->answerPending()); // no place
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(!doc->isClosePending());
    QVERIFY(!closed);
    QVERIFY(doc->isModified());

    QVERIFY(!doc->close());
    QVERIFY((*m_prompts)->answerPending()); // Save
    QVERIFY((*m_prompts)->answerPending()); // the place
    QTRY_VERIFY_WITH_TIMEOUT(closed, 3000);
    QCOMPARE(fileBytes(chosen), QByteArray("A"));
    QCOMPARE(cancelled.size(), 1);
}

// A file without write permission in a writable folder: Save (or Save As
// onto it) is refused with an alert that names the file and the reason and
// offers Save As; the file keeps its bytes, mode and inode.
void ReferenceDocumentTest::aReadOnlyFileIsRefusedWithSaveAs_data()
{
    QTest::addColumn<bool>("viaSaveAs");
    QTest::addColumn<int>("answer"); // 0 Save As..., 1 Cancel
    QTest::newRow("Save, then Save As elsewhere") << false << 0;
    QTest::newRow("Save, then Cancel") << false << 1;
    QTest::newRow("Save As onto it, then elsewhere") << true << 0;
}

void ReferenceDocumentTest::aReadOnlyFileIsRefusedWithSaveAs()
{
    QFETCH(bool, viaSaveAs);
    QFETCH(int, answer);
    const QString path = writeFile(QStringLiteral("locked.bin"), QByteArray("\x01\x02\x03"));
    const QByteArray native = QFile::encodeName(path);
    QCOMPARE(::chmod(native.constData(), 0444), 0);
    struct stat before {};
    QCOMPARE(::stat(native.constData(), &before), 0);
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    QVERIFY(insertByte(doc, 3, 0x55));
    const QString other = m_dir->filePath(QStringLiteral("copy.bin"));
    (*m_prompts)->saveAnswers = viaSaveAs ? QList<QUrl>{QUrl::fromLocalFile(path), QUrl::fromLocalFile(other)}
                                          : QList<QUrl>{QUrl::fromLocalFile(other)};
    (*m_prompts)->alertAnswers = {answer};
    QSignalSpy ends(doc, &ReferenceDocument::writeEnded);
    QVERIFY(viaSaveAs ? doc->saveAs() : doc->save());
    const int expectedEnds = answer == 0 ? 2 : 1;
    QVERIFY(QTest::qWaitFor([&] { return ends.size() >= expectedEnds; }, 5000));
    QTest::qWait(50);
    QCOMPARE(ends.size(), expectedEnds);
    QCOMPARE(ends[0][0].toBool(), false);

    QCOMPARE((*m_prompts)->alerts.size(), 1);
    const Alert &alert = (*m_prompts)->alerts[0];
    QCOMPARE(alert.objectName, QStringLiteral("ReadOnlyFileAlert"));
    QVERIFY2(alert.title.contains(QStringLiteral("\u201clocked.bin\u201d")), qPrintable(alert.title));
    QVERIFY2(alert.informativeText.contains(path), qPrintable(alert.informativeText));
    QVERIFY2(alert.informativeText.contains(QString::fromLocal8Bit(std::strerror(EACCES))),
             qPrintable(alert.informativeText));
    QCOMPARE(alert.buttons, (QStringList{QStringLiteral("Save As..."), QStringLiteral("Cancel")}));
    QCOMPARE(alert.cancelButton, 1);
    if (!viaSaveAs && answer == 0)
        QVERIFY(!test::screenshotAlert(window(doc), alert, QStringLiteral("read-only-file-alert")).isNull());

    // The read-only file is as it was.
    QCOMPARE(fileBytes(path), QByteArray("\x01\x02\x03"));
    struct stat after {};
    QCOMPARE(::stat(native.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & 07777, 0444u);
    if (answer == 0) {
        QCOMPARE(ends[1][0].toBool(), true);
        QCOMPARE(fileBytes(other), QByteArray("\x01\x02\x03\x55"));
        QCOMPARE(doc->fileUrl(), QUrl::fromLocalFile(other));
        QVERIFY(!doc->isModified());
    } else {
        QCOMPARE((*m_prompts)->saveQuestions.size(), 0);
        QCOMPARE(doc->fileUrl(), QUrl::fromLocalFile(path));
        QVERIFY(doc->isModified());
        QVERIFY(!QFileInfo::exists(other));
    }
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden).size(), 0);
}

// Another program rewrites the file, in place or by rename, while the
// window is in the background: one question when it is activated.
void ReferenceDocumentTest::outsideChangesAskOnceOnActivation_data()
{
    QTest::addColumn<bool>("byRename");
    QTest::newRow("in place") << false;
    QTest::newRow("by rename") << true;
}

void ReferenceDocumentTest::outsideChangesAskOnceOnActivation()
{
    QFETCH(bool, byRename);
    const QString path = writeFile(QStringLiteral("changed.bin"), QByteArray("\x01\x02\x03"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    // In the background: offscreen, a shown window may be activated by the
    // platform at any moment, so this one stays hidden meanwhile.
    window(doc)->hide();
    QCoreApplication::processEvents();
    const auto rewrite = [&](const QByteArray &bytes) {
        QThread::msleep(20); // a new modification time
        if (byRename) {
            const QString temp = path + QStringLiteral(".new");
            QFile f(temp);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
            f.close();
            QCOMPARE(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
        }
        QVERIFY(QTest::qWaitFor([&] { return doc->savedFileWatcher()->fileChanged(); }, 3000));
    };
    rewrite(QByteArray("\x09\x08"));
    rewrite(QByteArray("\x07\x06\x05"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY((*m_prompts)->alerts.isEmpty());
    (*m_prompts)->alertAnswers = {1}; // Revert
    activate(window(doc));
    activate(window(doc));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts[0].objectName, QStringLiteral("FileChangedPanel"));
    QVERIFY((*m_prompts)->alerts[0].title.startsWith(
        QStringLiteral("The file has been modified by another application.\n\nDo you want")));
    // Escape answers "Keep", which throws nothing away.
    QCOMPARE((*m_prompts)->alerts[0].cancelButton, 0);
    // The answer comes later; then the file is read back on the document's
    // file queue.
    QVERIFY(QTest::qWaitFor([&] { return !doc->isWriting() && arrayBytes(doc->hByteArray()) == Bytes{7, 6, 5}; }, 3000));
    QCOMPARE(arrayBytes(doc->hByteArray()), (Bytes{7, 6, 5}));
    QVERIFY(!doc->isModified());

    // Another change, this time kept: the document counts as edited.
    rewrite(QByteArray("\x01"));
    if (QTest::currentTestFailed())
        return;
    (*m_prompts)->alertAnswers = {0}; // Keep
    activate(window(doc));
    QVERIFY(!doc->isModified()); // asked, not yet answered
    QTRY_VERIFY(doc->isModified());
    QVERIFY(window(doc)->isWindowModified());
    QCOMPARE(arrayBytes(doc->hByteArray()), (Bytes{7, 6, 5}));
}

void ReferenceDocumentTest::ownSavesAreNoOutsideChange()
{
    ReferenceDocument *doc = open(writeFile(QStringLiteral("own.bin"), QByteArray("\x01")));
    QVERIFY(doc != nullptr);
    QVERIFY(insertByte(doc, 1, 0x02));
    QVERIFY(written(doc, [&] { return doc->save(); }));
    QTest::qWait(200);
    QVERIFY(!doc->savedFileWatcher()->fileChanged());
}

void ReferenceDocumentTest::closeAsksAboutUnsavedChanges()
{
    const QString path = writeFile(QStringLiteral("close.bin"), QByteArray("\x01\x02"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    QVERIFY(insertByte(doc, 2, 0x03));

    (*m_prompts)->alertAnswers = {2}; // Cancel
    QSignalSpy cancelled(doc, &ReferenceDocument::closeCancelled);
    QVERIFY(!doc->close());
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts[0].buttons,
             (QStringList{QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")}));
    QCOMPARE((*m_prompts)->alerts[0].cancelButton, 2);
    QVERIFY(cancelled.wait(3000));
    QVERIFY(!doc->isClosePending());
    QCOMPARE(fileBytes(path), QByteArray("\x01\x02"));
    // Save: the window closes once the write on the file queue has saved.
    (*m_prompts)->alertAnswers = {0}; // Save
    bool closed = false;
    connect(doc, &ReferenceDocument::closed, this, [&] { closed = true; });
    doc->close();
    QVERIFY(QTest::qWaitFor([&] { return closed; }, 3000));
    QCOMPARE(fileBytes(path), QByteArray("\x01\x02\x03"));
}

// The document's questions and its file chooser are put by its controller,
// over its window: the controller is the document's questions, and each
// question the document has reaches the user through it.
void ReferenceDocumentTest::theQuestionsAreTheControllers()
{
    const QString path = writeFile(QStringLiteral("asked.bin"), QByteArray("\x01\x02"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    QCOMPARE(doc->questions(), static_cast<DocumentQuestions *>(m_docs.back().get()));
    QVERIFY(insertByte(doc, 2, 0x03));
    // Save As: the controller's chooser, opened where the file is.
    (*m_prompts)->saveAnswers = {};
    QVERIFY(!doc->saveAs());
    QCOMPARE((*m_prompts)->saveQuestions.size(), 1);
    QCOMPARE((*m_prompts)->saveQuestions[0].title, QStringLiteral("Save As"));
    QCOMPARE((*m_prompts)->saveQuestions[0].suggestedName, QStringLiteral("asked.bin"));
    QCOMPARE(QFileInfo((*m_prompts)->saveQuestions[0].directory).canonicalFilePath(),
             QFileInfo(m_dir->path()).canonicalFilePath());
    // Close with unsaved changes: the controller's question.
    (*m_prompts)->alertAnswers = {2}; // Cancel
    QVERIFY(!doc->close());
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts[0].objectName, QStringLiteral("SaveChangesQuestion"));
    QCOMPARE((*m_prompts)->alerts[0].title,
             QStringLiteral("Do you want to save the changes made to the document \u201casked.bin\u201d?"));
    QTRY_VERIFY(!doc->isClosePending());
    QVERIFY(!doc->isClosed());
}

// A document that no controller shows has no one to ask: Save As chooses no
// place, a close with unsaved changes is called off, a failed revert goes
// to the system log only, and no dialog opens for any of them.
void ReferenceDocumentTest::withoutAControllerTheDocumentAsksNothing()
{
    const QString path = writeFile(QStringLiteral("alone.bin"), QByteArray("\x01\x02"));
    auto doc = std::make_unique<ReferenceDocument>(window::DocumentList::shared().services());
    QVERIFY(doc->readFromUrl(QUrl::fromLocalFile(path)));
    doc->setFileUrl(QUrl::fromLocalFile(path));
    QCOMPARE(doc->questions(), nullptr);
    QVERIFY(insertByte(doc.get(), 2, 0x03));

    QVERIFY(!doc->saveAs());
    QSignalSpy cancelled(doc.get(), &ReferenceDocument::closeCancelled);
    QVERIFY(!doc->close());
    QCOMPARE(cancelled.count(), 1);
    QVERIFY(!doc->isClosed() && !doc->isClosePending());
    QVERIFY(QFile::remove(path));
    QVERIFY(doc->revert());
    QVERIFY(QTest::qWaitFor([&] { return !doc->isWriting(); }, 3000));
    QVERIFY(doc->isModified());

    QVERIFY((*m_prompts)->saveQuestions.isEmpty());
    QVERIFY((*m_prompts)->alerts.isEmpty());
    QCOMPARE(doc->length(), 3);
    doc->windowWillClose();
}

// The file went away before Revert: the read on the file queue fails, the
// user is told with the document's texts, and the edited bytes stay.
void ReferenceDocumentTest::aRevertThatCannotReadKeepsTheBytes()
{
    const QString path = writeFile(QStringLiteral("gone.bin"), QByteArray("\x01\x02"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    QVERIFY(insertByte(doc, 0, 0x09));
    QVERIFY(QFile::remove(path));
    QVERIFY(doc->revert());
    QVERIFY(QTest::qWaitFor([&] { return !doc->isWriting(); }, 3000));
    QCOMPARE((*m_prompts)->alerts.size(), 1);
    QCOMPARE((*m_prompts)->alerts[0].objectName, QStringLiteral("DocumentError"));
    QCOMPARE((*m_prompts)->alerts[0].title, QStringLiteral("Reference document couldn't be read"));
    QCOMPARE((*m_prompts)->alerts[0].informativeText, path + QStringLiteral(": No such file or directory"));
    QCOMPARE(arrayBytes(doc->hByteArray()), (Bytes{9, 1, 2}));
    QVERIFY(doc->isModified());
    // Edits are taken again.
    QVERIFY(insertByte(doc, 0, 0x08));
}

void ReferenceDocumentTest::closeWaitsForTheFileQueue_data()
{
    QTest::addColumn<bool>("revert");
    QTest::newRow("a write of another file") << false;
    QTest::newRow("the read of Revert") << true;
}

// A close asked while the document's file queue writes another file or
// reads the file back (Revert) waits for the end, then closes without a
// question: the write changed nothing of the document, the read left it
// as saved.
void ReferenceDocumentTest::closeWaitsForTheFileQueue()
{
    QFETCH(bool, revert);
    const QString path = writeFile(QStringLiteral("queue.bin"), QByteArray("\x01\x02"));
    ReferenceDocument *doc = open(path);
    QVERIFY(doc != nullptr);
    HeldSaves held;
    if (revert) {
        QVERIFY(insertByte(doc, 2, 0x03));
        QVERIFY(doc->revert());
    } else {
        QVERIFY(doc->fileWriter()->start(m_dir->filePath(QStringLiteral("other.bin")),
                                         FileWriter::byteArrayBody(doc->hByteArray())));
    }
    QVERIFY(doc->isWriting());
    bool closed = false;
    connect(doc, &ReferenceDocument::closed, this, [&] { closed = true; });
    QVERIFY(!doc->close());
    QVERIFY(!closed);
    held.release->store(true);
    QVERIFY(QTest::qWaitFor([&] { return closed; }, 3000));
    QVERIFY((*m_prompts)->alerts.isEmpty());
    QCOMPARE(fileBytes(path), QByteArray("\x01\x02"));
    if (!revert)
        QCOMPARE(fileBytes(m_dir->filePath(QStringLiteral("other.bin"))), QByteArray("\x01\x02"));
}

void ReferenceDocumentTest::grammarChoiceAndChangeFlags()
{
    ReferenceDocument *doc = open(writeFile(QStringLiteral("g.png"), QByteArray("\x01\x02\x03")));
    QVERIFY(doc != nullptr);
    HGRAMMAR g = newGrammar("PNG grammar");
    QVERIFY(g != nullptr);
    m_opened.grammars = {g};
    doc->useGrammar(0);
    QCOMPARE(doc->hGrammar(), g);
    QCOMPARE(m_runner->runs, 1);
    doc->switchToGrammar(g, true); // the same grammar: nothing happens
    QCOMPARE(m_runner->runs, 1);

    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), false);
    QCOMPARE(GrammarWillChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
    QCOMPARE(GrammarDidChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
    QVERIFY(doc->grammarChanged());
    QCOMPARE(m_runner->runs, 1);
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    QCOMPARE(GrammarDidChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
    QCOMPARE(m_runner->runs, 2);

    // The grammar document closes: the document lets go of it.
    m_opened.grammars.clear();
    Q_EMIT m_opened.changed();
    QCOMPARE(doc->hGrammar(), nullptr);
    QVERIFY(!doc->resultsVisible());
}

// A run answers what made a new one worth starting: the document clears
// the grammar's and the bytes' changes when it starts one, whichever
// runner maps it.
void ReferenceDocumentTest::aRunClearsTheChangesItAnswers()
{
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), false);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("flags.png"), QByteArray("\x01\x02")));
    QVERIFY(doc != nullptr);
    HGRAMMAR g = newGrammar("Flags grammar");
    QVERIFY(g != nullptr);
    m_opened.grammars = {g};
    doc->useGrammar(0);
    QCOMPARE(m_runner->runs, 1);
    QCOMPARE(GrammarWillChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
    QCOMPARE(GrammarDidChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
    doc->setChanged(true);
    QVERIFY(doc->grammarChanged());
    QVERIFY(doc->fileChanged());
    QSignalSpy inputs(doc, &ReferenceDocument::mappingInputsChanged);
    doc->parse();
    QCOMPARE(m_runner->runs, 2);
    QVERIFY(!doc->grammarChanged());
    QVERIFY(!doc->fileChanged());
    QVERIFY(!inputs.isEmpty());
}

void ReferenceDocumentTest::noticesReachOnlyTheDocumentsTheyAreFor()
{
    std::vector<ReferenceDocument *> asked;
    DocumentServices services = window::DocumentList::shared().services();
    services.suggestOpenedGrammar = [&](ReferenceDocument &d, const QString &) { asked.push_back(&d); };
    window::DocumentList::shared().setServices(services);
    ReferenceDocument *png = open(writeFile(QStringLiteral("a.png"), QByteArray("\x01")));
    ReferenceDocument *zip = open(writeFile(QStringLiteral("b.zip"), QByteArray("\x02")));
    QVERIFY(png && zip);
    QVariantMap object;
    object.insert(QString::fromLatin1(notice::GrammarOpenedKeyFileExtension), QStringLiteral("png"));
    object.insert(QString::fromLatin1(notice::GrammarOpenedKeyUTI), QStringLiteral("public.data"));
    NotificationHub::shared().post(QString::fromLatin1(notice::GrammarOpened), nullptr, object);
    for (ReferenceDocument *doc : {png, zip}) {
        DocumentServices own = doc->services();
        own.suggestOpenedGrammar = {};
        doc->setServices(own);
    }
    QCOMPARE(asked.size(), size_t(1));
    QCOMPARE(asked[0], png);
}

// Two documents, each with the opened grammars and the runner it was
// given: a choice by index takes from its own list and starts its own
// runner, and a grammar leaving one list leaves only that document.
void ReferenceDocumentTest::eachDocumentWorksWithItsOwnServices()
{
    HGRAMMAR g = newGrammar("PNG grammar");
    HGRAMMAR h = newGrammar("ZIP grammar");
    QVERIFY(g != nullptr && h != nullptr);
    m_opened.grammars = {g};
    ListedGrammars other;
    other.grammars = {h};
    RecordingRunner otherRunner;
    ReferenceDocument *png = open(writeFile(QStringLiteral("a.png"), QByteArray("\x01")));
    QVERIFY(png != nullptr);
    DocumentServices services = png->services();
    services.openedGrammars = &other;
    services.mappingRunner = &otherRunner;
    auto zip = std::make_unique<ReferenceDocument>(services);
    QVERIFY(zip->readFromUrl(QUrl::fromLocalFile(writeFile(QStringLiteral("b.zip"), QByteArray("\x02")))));
    zip->startFollowingGrammars(); // as its window does once shown

    png->useGrammar(0);
    zip->useGrammar(0);
    QCOMPARE(png->hGrammar(), g);
    QCOMPARE(zip->hGrammar(), h);
    QCOMPARE(m_runner->runs, 1);
    QCOMPARE(otherRunner.runs, 1);

    other.grammars.clear();
    Q_EMIT other.changed();
    QCOMPARE(zip->hGrammar(), nullptr);
    QCOMPARE(png->hGrammar(), g);
    zip.reset();
}

// Under the sanitizer a callback left on the grammar or the array would be
// a use after free when they change after the document is gone.
void ReferenceDocumentTest::closingDuringARunLeavesNoCallbacks()
{
    ReferenceDocument *doc = open(writeFile(QStringLiteral("run.bin"), QByteArray("\x01\x02\x03\x04")));
    QVERIFY(doc != nullptr);
    HGRAMMAR g = newGrammar("G");
    QVERIFY(g != nullptr);
    m_opened.grammars = {g};
    doc->useGrammar(0);
    QVERIFY(QTest::qWaitFor([&] { return m_runner->running->load(); }, 3000));
    HBYTEARRAY hKept = nullptr;
    QCOMPARE(ByteArrayCreateReference(&hKept, doc->hByteArray()), RC(RC_SUCCESS));

    // Closing cancels the run without waiting for it; it ends on its own.
    QVERIFY(doc->close());
    QVERIFY(QTest::qWaitFor(
        [&] { return !m_runner->running->load() && doc->mappingQueue().pendingCount() == 0; }, 3000));
    m_docs.clear();
    drainDeferredDeletes();

    HSTRING hName = nullptr;
    QCOMPARE(StringCreateFromUtf8String(&hName, nullptr, "Renamed"), RC(RC_SUCCESS));
    const RC renamed = GrammarSetName(g, hName);
    StringDestroy(hName);
    QCOMPARE(renamed, RC(RC_SUCCESS));
    QCOMPARE(GrammarDidChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
    const unsigned char b = 1;
    const RC inserted = ByteArrayInsertBytes(hKept, 0, &b, 1);
    ByteArrayDestroy(hKept);
    QCOMPARE(inserted, RC(RC_SUCCESS));
}

// Between its close and its deletion a document may still be offered a
// grammar: one that read on the grammar queue for it, or an answer to a
// question about it.  It takes none: the callback it would put on the
// grammar outlives it (a use after free under the sanitizer once the grammar
// changes).
void ReferenceDocumentTest::aClosedDocumentTakesNoGrammar_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("switchToGrammar") << QStringLiteral("switch");
    QTest::newRow("useGrammar") << QStringLiteral("use");
    QTest::newRow("setGrammarIndex") << QStringLiteral("index");
}

void ReferenceDocumentTest::aClosedDocumentTakesNoGrammar()
{
    QFETCH(QString, how);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("closed.png"), QByteArray("\x01\x02")));
    QVERIFY(doc != nullptr);
    HGRAMMAR g = newGrammar("PNG grammar");
    QVERIFY(g != nullptr);
    m_opened.grammars = {g};
    QVERIFY(doc->close());
    QVERIFY(doc->isClosed());

    if (how == QLatin1String("switch"))
        doc->switchToGrammar(g, true);
    else if (how == QLatin1String("use"))
        doc->useGrammar(0);
    else
        doc->setGrammarIndex(1);
    QCOMPARE(doc->hGrammar(), nullptr);
    QCOMPARE(m_runner->runs, 0);

    m_docs.clear();
    drainDeferredDeletes();
    QCOMPARE(GrammarWillChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
    QCOMPARE(GrammarDidChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
}

VX_CORE_TEST_MAIN(ReferenceDocumentTest)
#include "referencedocument_test.moc"
