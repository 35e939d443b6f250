// The binary document with real files, the real core and offscreen windows:
// undo names, a random edit run against a plain vector, the modified state
// and the title, saving and its failures, outside changes, grammar choice,
// notifications and closing.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/qtestmain.h"
#include "arraybytes.h"
#include "bytearray.h"
#include "byteview.h"
#include "coreenvironment.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "document/safesave.h"
#include "document/savedfilewatcher.h"
#include "mapping/progresspanel.h"
#include "window/writeprogress.h"
#include "grammar.h"
#include "guitest.h"
#include "grammarmanager.h"
#include "mem.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "rc.h"
#include "stringholder.h"
#include "undo/undomanager.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"

using namespace vx;
using namespace vx::document;
using vx::window::DocumentController;

namespace {

// Answers every prompt from a script and records what was asked.
class ScriptedPrompts : public Prompts {
public:
    std::vector<Alert> alerts;
    std::vector<int> answers; // consumed front to back; -1 when empty
    QUrl saveUrl;
    int alert(QWidget *, const Alert &a) override
    {
        alerts.push_back(a);
        if (answers.empty())
            return -1;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void openSheet(QWidget *, QDialog *) override {}
    QList<QUrl> openFiles(QWidget *, const FileDialogOptions &) override { return {}; }
    QUrl saveFile(QWidget *, const FileDialogOptions &) override { return saveUrl; }
    bool chooseFont(QWidget *, const QFont &, QFont *) override { return false; }
    void beep() override {}
};

// Records runs; a run waits on the mapping queue until it is cancelled.
class RecordingRunner : public MappingRunner {
public:
    int runs = 0;
    std::atomic<bool> running{false};
    void run(ReferenceDocument &document, HGRAMMAR) override
    {
        ++runs;
        document.mappingQueue().cancelAll();
        document.mappingQueue().enqueue([this](const TaskContext &context) {
            running = true;
            while (!context.isCancelled())
                QThread::msleep(1);
            running = false;
        });
    }
};

class FakeOpenedGrammars : public OpenedGrammars {
public:
    std::vector<HGRAMMAR> grammars;
    int count() const override { return int(grammars.size()); }
    HGRAMMAR grammarAt(int i) const override { return i >= 0 && i < count() ? grammars[size_t(i)] : nullptr; }
};

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto prompts = std::make_unique<ScriptedPrompts>();
        m_prompts = prompts.get();
        Prompts::install(std::move(prompts));
        ASSERT_EQ(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
        DocumentServices::setGrammarManager(m_hManager);
        DocumentServices::setMappingRunner(&m_runner);
        DocumentServices::setOpenedGrammars(&m_opened);
    }
    void TearDown() override
    {
        m_docs.clear();
        vxtest::drainDeferredDeletes();
        for (HGRAMMAR h : m_ownGrammars) {
            GrammarManagerUnregisterGrammar(m_hManager, nullptr, h);
            GrammarDestroy(h);
        }
        DocumentServices::setOpenedGrammars(nullptr);
        DocumentServices::setMappingRunner(nullptr);
        DocumentServices::setGrammarManager(nullptr);
        GrammarManagerDestroy(m_hManager);
        Prompts::install(nullptr);
        setSaveFaultHookForTesting({});
    }

    QString makeFile(const char *name, const std::vector<unsigned char> &bytes)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
        return path;
    }

    ReferenceDocument *open(const QString &path)
    {
        DocumentController *controller = DocumentController::openDocument(QUrl::fromLocalFile(path));
        if (controller == nullptr)
            return nullptr;
        m_docs.emplace_back(controller);
        return controller->document();
    }

    // The window that shows the document.
    QMainWindow *window(ReferenceDocument *doc) const
    {
        for (const auto &controller : m_docs)
            if (controller->document() == doc)
                return controller->window();
        return nullptr;
    }

    HGRAMMAR newGrammar(const char *name)
    {
        HGRAMMAR h = nullptr;
        EXPECT_EQ(GrammarCreate(&h, m_hManager), RC_SUCCESS);
        vxtest::Str hName(name);
        EXPECT_EQ(GrammarSetName(h, hName), RC_SUCCESS);
        m_ownGrammars.push_back(h);
        return h;
    }

    vx::test::FreshFolders m_folders; // settings never touch the user's own
    QTemporaryDir m_dir;
    ScriptedPrompts *m_prompts = nullptr;
    HGRAMMARMANAGER m_hManager = nullptr;
    RecordingRunner m_runner;
    FakeOpenedGrammars m_opened;
    std::vector<std::unique_ptr<DocumentController>> m_docs;
    std::vector<HGRAMMAR> m_ownGrammars;
};

// Runs the event loop until the condition holds (false after 3 s).
bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 3000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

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
    const bool done = started && waitFor([&] { return ended; });
    QObject::disconnect(c);
    return done && saved;
}

std::vector<unsigned char> fileBytes(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    return std::vector<unsigned char>(all.begin(), all.end());
}

// One bracketed edit as the hex view makes them.
void bracket(HBYTEARRAY h, BYTEARRAY_CHANGE kind, UINT64 pos, UINT64 len, const std::function<void()> &edit)
{
    BYTEARRAYRANGE r{pos, len};
    ASSERT_EQ(ByteArrayStartEditing(h, kind, &r), RC_SUCCESS);
    edit();
    ASSERT_EQ(ByteArrayEndEditing(h), RC_SUCCESS);
}

TEST_F(DocumentTest, ANonFileUrlFailsWithTheDocumentTexts)
{
    ReferenceDocument doc;
    QString description, reason;
    EXPECT_FALSE(doc.readFromUrl(QUrl(QStringLiteral("https://example.org/x.bin")), &description, &reason));
    EXPECT_EQ(description, QStringLiteral("Reference document couldn't be read"));
    EXPECT_EQ(reason, QStringLiteral("An unknown error occured."));
    EXPECT_FALSE(doc.writeToUrl(QUrl(QStringLiteral("https://example.org/x.bin")), &description, &reason));
    EXPECT_EQ(description, QStringLiteral("Reference document couldn't be written"));
    EXPECT_EQ(reason, QStringLiteral("An unknown error occured."));
}

TEST_F(DocumentTest, BadFilesAreRefusedWithAMessage)
{
    const QString folder = m_dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &path : {folder, fifo, m_dir.filePath(QStringLiteral("vanished"))}) {
        m_prompts->alerts.clear();
        EXPECT_EQ(open(path), nullptr) << path.toStdString();
        ASSERT_EQ(m_prompts->alerts.size(), 1u);
        EXPECT_EQ(m_prompts->alerts[0].title, QStringLiteral("Reference document couldn't be read"));
    }
}

TEST_F(DocumentTest, UndoAndRedoNames)
{
    ReferenceDocument *doc = open(makeFile("names.bin", std::vector<unsigned char>(64, 0x11)));
    ASSERT_NE(doc, nullptr);
    HBYTEARRAY h = doc->hByteArray();
    UndoManager *undo = doc->undoManager();
    const unsigned char three[] = {1, 2, 3};

    bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, 16, 3, [&] { ASSERT_EQ(ByteArrayInsertBytes(h, 16, three, 3), 0u); });
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("insert text at position 16"));
    ASSERT_TRUE(undo->undo());
    EXPECT_EQ(undo->redoActionName(), QStringLiteral("insert 3 bytes at position 16"));
    ASSERT_TRUE(undo->redo());

    BYTEARRAYRANGE one{5, 1};
    bracket(h, BYTEARRAY_CHANGE_DELETE, 5, 1, [&] { ASSERT_EQ(ByteArrayDeleteRange(h, &one), 0u); });
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("delete at position 5 with length 1"));
    ASSERT_TRUE(undo->undo());
    EXPECT_EQ(undo->redoActionName(), QStringLiteral("delete byte at position 5"));
    ASSERT_TRUE(undo->redo());
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("insert byte at position 5"));

    const unsigned char four[] = {9, 9, 9, 9};
    bracket(h, BYTEARRAY_CHANGE_PASTE, 16, 4, [&] { ASSERT_EQ(ByteArrayInsertBytes(h, 16, four, 4), 0u); });
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("paste at position 16 with length 4"));

    // Undo and redo mark the bytes changed and never map.
    const int runs = m_runner.runs;
    ASSERT_TRUE(undo->undo());
    EXPECT_TRUE(doc->fileChanged());
    EXPECT_EQ(m_runner.runs, runs);
}

TEST_F(DocumentTest, RandomEditsUndosAndRedosMatchAVector)
{
    std::vector<unsigned char> initial(300);
    for (size_t i = 0; i < initial.size(); ++i)
        initial[i] = static_cast<unsigned char>(i);
    ReferenceDocument *doc = open(makeFile("random.bin", initial));
    ASSERT_NE(doc, nullptr);
    HBYTEARRAY h = doc->hByteArray();
    UndoManager *undo = doc->undoManager();

    std::vector<std::vector<unsigned char>> history{initial}; // states, undo side
    std::vector<std::vector<unsigned char>> future;           // states, redo side
    std::mt19937 rng(20261213);
    for (int step = 0; step < 400; ++step) {
        const int choice = int(rng() % 10);
        std::vector<unsigned char> model = history.back();
        if (choice < 2 && history.size() > 1) {
            ASSERT_TRUE(undo->undo());
            future.push_back(history.back());
            history.pop_back();
        } else if (choice < 3 && !future.empty()) {
            ASSERT_TRUE(undo->redo());
            history.push_back(future.back());
            future.pop_back();
        } else {
            const UINT64 n = model.size();
            if (choice < 6 || n < 4) {
                const UINT64 pos = rng() % (n + 1);
                std::vector<unsigned char> ins(1 + rng() % 5);
                for (auto &b : ins)
                    b = static_cast<unsigned char>(rng());
                bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, pos, ins.size(),
                        [&] { ASSERT_EQ(ByteArrayInsertBytes(h, pos, ins.data(), ins.size()), 0u); });
                model.insert(model.begin() + long(pos), ins.begin(), ins.end());
            } else if (choice < 8) {
                BYTEARRAYRANGE r{rng() % n, 0};
                r.Length = 1 + rng() % std::min<UINT64>(6, n - r.Pos);
                bracket(h, BYTEARRAY_CHANGE_DELETE, r.Pos, r.Length,
                        [&] { ASSERT_EQ(ByteArrayDeleteRange(h, &r), 0u); });
                model.erase(model.begin() + long(r.Pos), model.begin() + long(r.Pos + r.Length));
            } else {
                // Overwrite: a delete and an insert in one bracket.
                BYTEARRAYRANGE r{rng() % n, 1};
                const unsigned char b = static_cast<unsigned char>(rng());
                bracket(h, BYTEARRAY_CHANGE_OVERWRITE_TEXT, r.Pos, 1, [&] {
                    ASSERT_EQ(ByteArrayDeleteRange(h, &r), 0u);
                    ASSERT_EQ(ByteArrayInsertBytes(h, r.Pos, &b, 1), 0u);
                });
                model[r.Pos] = b;
            }
            history.push_back(model);
            future.clear();
        }
        ASSERT_EQ(vxtest::ArrayBytes(h), history.back()) << "step " << step;
        ASSERT_EQ(doc->length(), qint64(history.back().size()));
    }
}

TEST_F(DocumentTest, TitleAndModifiedStateFollowTheCleanPoint)
{
    const QString path = makeFile("title.bin", {1, 2, 3, 4});
    ReferenceDocument *doc = open(path);
    ASSERT_NE(doc, nullptr);
    QMainWindow *window = this->window(doc);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("ReferenceDocument"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("title.bin[*]"));
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_TRUE(vx::test::missingAccessibleNames(window).isEmpty())
        << vx::test::missingAccessibleNames(window).join(QLatin1Char(' ')).toStdString();

    HBYTEARRAY h = doc->hByteArray();
    const unsigned char b = 0x77;
    bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, 0, 1, [&] { ByteArrayInsertBytes(h, 0, &b, 1); });
    EXPECT_TRUE(window->isWindowModified());
    ASSERT_TRUE(written(doc, [&] { return doc->save(); }));
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_EQ(fileBytes(path), (std::vector<unsigned char>{0x77, 1, 2, 3, 4}));
    // Undoing past the save differs from the file again.
    ASSERT_TRUE(doc->undoManager()->undo());
    EXPECT_TRUE(window->isWindowModified());
    ASSERT_TRUE(doc->undoManager()->redo());
    EXPECT_FALSE(window->isWindowModified());
    const QString shots = QString::fromLocal8Bit(qgetenv("VX_SCREENSHOT_DIR"));
    window->resize(480, 320);
    window->show();
    if (!shots.isEmpty() && QDir().mkpath(shots))
        window->grab().save(shots + QStringLiteral("/referencedocument-saved.png"));
}

TEST_F(DocumentTest, AFailedSaveChangesNothingAndTellsTheUser)
{
    const QString path = makeFile("fail.bin", {1, 2, 3});
    ReferenceDocument *doc = open(path);
    ASSERT_NE(doc, nullptr);
    HBYTEARRAY h = doc->hByteArray();
    const unsigned char b = 0x55;
    bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, 3, 1, [&] { ByteArrayInsertBytes(h, 3, &b, 1); });
    setSaveFaultHookForTesting([](SaveStep s) { return s == SaveStep::Rename; });
    m_prompts->alerts.clear();
    EXPECT_FALSE(written(doc, [&] { return doc->save(); }));
    ASSERT_EQ(m_prompts->alerts.size(), 1u);
    EXPECT_EQ(m_prompts->alerts[0].title, QStringLiteral("Reference document couldn't be written"));
    EXPECT_EQ(m_prompts->alerts[0].informativeText, QStringLiteral("An unknown error occured."));
    EXPECT_EQ(fileBytes(path), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_TRUE(doc->isModified());
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Stop on the save's progress sheet, pressed once the bytes are in the
// temporary file (the test holds the write there): the old file stays as
// it was, no temporary file is left, nothing is reported as failed, and the
// document is still modified.  Meanwhile the document took no edits.
TEST_F(DocumentTest, AStoppedSaveLeavesTheOldFileIntact)
{
    const QString path = makeFile("stopped.bin", {1, 2, 3});
    ReferenceDocument *doc = open(path);
    ASSERT_NE(doc, nullptr);
    HBYTEARRAY h = doc->hByteArray();
    const unsigned char b = 0x44;
    bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, 0, 1, [&] { ByteArrayInsertBytes(h, 0, &b, 1); });
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    setSaveFaultHookForTesting([reached, release](SaveStep step) {
        if (step == SaveStep::Sync) {
            reached->store(true);
            for (int i = 0; i < 20000 && !release->load(); ++i)
                QThread::msleep(1);
        }
        return false;
    });
    std::vector<bool> writing;
    QObject::connect(doc, &ReferenceDocument::writingChanged, [&](bool w) { writing.push_back(w); });
    bool ended = false, saved = true;
    QObject::connect(doc, &ReferenceDocument::writeEnded, [&](bool ok) {
        ended = true;
        saved = ok;
    });
    m_prompts->alerts.clear();
    ASSERT_TRUE(doc->save());
    EXPECT_TRUE(doc->isWriting());
    ASSERT_TRUE(waitFor([&] { return reached->load(); }));

    // No edits while the file is written.
    const unsigned char c = 0x45;
    EXPECT_NE(ByteArrayInsertBytes(h, 0, &c, 1), RC_SUCCESS);
    EXPECT_EQ(doc->length(), 4);

    auto *progress = window(doc)->findChild<vx::window::WriteProgress *>();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(waitFor([&] { return progress->panel() != nullptr && progress->panel()->sheetVisible(); }));
    EXPECT_EQ(progress->panel()->windowTitle(), QStringLiteral("Save progress"));
    EXPECT_EQ(progress->panel()->buttonTitle(), QStringLiteral("Stop"));
    progress->panel()->stopButton()->click();
    release->store(true);
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_FALSE(saved);
    EXPECT_FALSE(progress->panel()->sheetVisible());
    EXPECT_EQ(writing, (std::vector<bool>{true, false}));
    EXPECT_TRUE(m_prompts->alerts.empty());
    EXPECT_EQ(fileBytes(path), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_TRUE(doc->isModified());
    EXPECT_FALSE(doc->isWriting());
    // Edits are taken again, and a save after the stop goes through.
    EXPECT_EQ(ByteArrayInsertBytes(h, 0, &c, 1), RC_SUCCESS);
    setSaveFaultHookForTesting({});
    ASSERT_TRUE(written(doc, [&] { return doc->save(); }));
    EXPECT_EQ(fileBytes(path), (std::vector<unsigned char>{0x45, 0x44, 1, 2, 3}));
}

TEST_F(DocumentTest, SaveAsMovesTheDocument)
{
    const QString path = makeFile("orig.bin", {1, 2});
    ReferenceDocument *doc = open(path);
    ASSERT_NE(doc, nullptr);
    const QString other = m_dir.filePath(QStringLiteral("other.bin"));
    m_prompts->saveUrl = QUrl::fromLocalFile(other);
    ASSERT_TRUE(written(doc, [&] { return doc->saveAs(); }));
    EXPECT_EQ(doc->fileUrl(), QUrl::fromLocalFile(other));
    EXPECT_EQ(window(doc)->windowTitle(), QStringLiteral("other.bin[*]"));
    EXPECT_EQ(fileBytes(other), (std::vector<unsigned char>{1, 2}));
}

// Another program rewrites the file, in place or by rename, while the
// window is in the background: one question when it is activated.
TEST_F(DocumentTest, OutsideChangesAskOnceOnActivation)
{
    for (bool byRename : {false, true}) {
        const QString path = makeFile(byRename ? "renamed.bin" : "inplace.bin", {1, 2, 3});
        ReferenceDocument *doc = open(path);
        ASSERT_NE(doc, nullptr);
        // In the background: offscreen, a shown window may be activated by
        // the platform at any moment, so this one stays hidden meanwhile.
        window(doc)->hide();
        QCoreApplication::processEvents();
        m_prompts->alerts.clear();
        for (int round = 0; round < 2; ++round) {
            QThread::msleep(20); // a new modification time
            if (byRename) {
                const QString temp = path + QStringLiteral(".new");
                QFile f(temp);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(round == 0 ? "\x09\x08" : "\x07\x06\x05", round == 0 ? 2 : 3);
                f.close();
                ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
            } else {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(round == 0 ? "\x09\x08" : "\x07\x06\x05", round == 0 ? 2 : 3);
            }
            ASSERT_TRUE(waitFor([&] { return doc->savedFileWatcher()->fileChanged(); }));
        }
        EXPECT_TRUE(m_prompts->alerts.empty());
        m_prompts->answers = {1}; // Revert
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(window(doc), &activate);
        QCoreApplication::sendEvent(window(doc), &activate);
        ASSERT_EQ(m_prompts->alerts.size(), 1u) << byRename;
        EXPECT_EQ(m_prompts->alerts[0].objectName, QStringLiteral("FileChangedPanel"));
        EXPECT_TRUE(m_prompts->alerts[0].title.startsWith(
            QStringLiteral("The file has been modified by another application.\n\nDo you want")));
        EXPECT_EQ(vxtest::ArrayBytes(doc->hByteArray()), (std::vector<unsigned char>{7, 6, 5}));
        EXPECT_FALSE(doc->isModified());

        // Another change, this time kept: the document counts as edited.
        QThread::msleep(20);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("\x01", 1);
        }
        ASSERT_TRUE(waitFor([&] { return doc->savedFileWatcher()->fileChanged(); }));
        m_prompts->answers = {0}; // Keep
        QCoreApplication::sendEvent(window(doc), &activate);
        EXPECT_TRUE(doc->isModified());
        EXPECT_TRUE(window(doc)->isWindowModified());
        EXPECT_EQ(vxtest::ArrayBytes(doc->hByteArray()), (std::vector<unsigned char>{7, 6, 5}));
    }
}

TEST_F(DocumentTest, OwnSavesAreNoOutsideChange)
{
    const QString path = makeFile("own.bin", {1});
    ReferenceDocument *doc = open(path);
    ASSERT_NE(doc, nullptr);
    HBYTEARRAY h = doc->hByteArray();
    const unsigned char b = 2;
    bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, 1, 1, [&] { ByteArrayInsertBytes(h, 1, &b, 1); });
    ASSERT_TRUE(written(doc, [&] { return doc->save(); }));
    QTest::qWait(200);
    EXPECT_FALSE(doc->savedFileWatcher()->fileChanged());
}

TEST_F(DocumentTest, CloseAsksAboutUnsavedChanges)
{
    const QString path = makeFile("close.bin", {1, 2});
    ReferenceDocument *doc = open(path);
    ASSERT_NE(doc, nullptr);
    HBYTEARRAY h = doc->hByteArray();
    const unsigned char b = 3;
    bracket(h, BYTEARRAY_CHANGE_INSERT_TEXT, 2, 1, [&] { ByteArrayInsertBytes(h, 2, &b, 1); });

    m_prompts->answers = {2}; // Cancel
    EXPECT_FALSE(doc->close());
    ASSERT_EQ(m_prompts->alerts.size(), 1u);
    EXPECT_EQ(m_prompts->alerts[0].buttons, (QStringList{"Save", "Don't Save", "Cancel"}));
    // Save: the window closes once the write on the file queue has saved.
    m_prompts->answers = {0}; // Save
    bool closed = false;
    QObject::connect(doc, &ReferenceDocument::closed, [&] { closed = true; });
    doc->close();
    EXPECT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(fileBytes(path), (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(DocumentTest, GrammarChoiceAndChangeFlags)
{
    ReferenceDocument *doc = open(makeFile("g.png", {1, 2, 3}));
    ASSERT_NE(doc, nullptr);
    HGRAMMAR g = newGrammar("PNG grammar");
    m_opened.grammars = {g};
    doc->updateOpenedGrammarsMenu();
    EXPECT_EQ(doc->grammarMenuTitles(), (QStringList{"<none>", "PNG grammar", QString(), "Create grammar..."}));
    EXPECT_EQ(doc->countOfOpenedGrammars(), 2);
    EXPECT_EQ(doc->objectInOpenedGrammarsAtIndex(1), QStringLiteral("PNG grammar"));

    doc->useGrammar(0);
    EXPECT_EQ(doc->hGrammar(), g);
    EXPECT_EQ(doc->selectedGrammarMenuIndex(), 1);
    EXPECT_EQ(m_runner.runs, 1);
    doc->switchToGrammar(g, true); // the same grammar: nothing happens
    EXPECT_EQ(m_runner.runs, 1);

    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), false);
    ASSERT_EQ(GrammarWillChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC_SUCCESS);
    ASSERT_EQ(GrammarDidChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC_SUCCESS);
    EXPECT_TRUE(doc->grammarChanged());
    EXPECT_EQ(m_runner.runs, 1);
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    ASSERT_EQ(GrammarDidChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC_SUCCESS);
    EXPECT_EQ(m_runner.runs, 2);

    // The grammar document closes: the menu no longer lists it, the
    // document lets go of it.
    m_opened.grammars.clear();
    Q_EMIT m_opened.changed();
    EXPECT_EQ(doc->hGrammar(), nullptr);
    EXPECT_FALSE(doc->resultsVisible());
}

TEST_F(DocumentTest, NoticesReachOnlyTheDocumentsTheyAreFor)
{
    ReferenceDocument *png = open(makeFile("a.png", {1}));
    ReferenceDocument *zip = open(makeFile("b.zip", {2}));
    ASSERT_TRUE(png && zip);
    std::vector<ReferenceDocument *> asked;
    DocumentServices::suggestOpenedGrammar() = [&](ReferenceDocument &d, const QString &) { asked.push_back(&d); };
    QVariantMap object;
    object.insert(QString::fromLatin1(notice::GrammarOpenedKeyFileExtension), QStringLiteral("png"));
    object.insert(QString::fromLatin1(notice::GrammarOpenedKeyUTI), QStringLiteral("public.data"));
    NotificationHub::shared().post(QString::fromLatin1(notice::GrammarOpened), nullptr, object);
    DocumentServices::suggestOpenedGrammar() = {};
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], png);
}

// Under the sanitizer a callback left on the grammar or the array would be
// a use after free when they change after the document is gone.
TEST_F(DocumentTest, ClosingDuringARunLeavesNoCallbacks)
{
    ReferenceDocument *doc = open(makeFile("run.bin", {1, 2, 3, 4}));
    ASSERT_NE(doc, nullptr);
    HGRAMMAR g = newGrammar("G");
    m_opened.grammars = {g};
    doc->useGrammar(0);
    ASSERT_TRUE(waitFor([&] { return m_runner.running.load(); }));
    HBYTEARRAY hKept = nullptr;
    ASSERT_EQ(ByteArrayCreateReference(&hKept, doc->hByteArray()), RC_SUCCESS);

    // Closing cancels the run without waiting for it; it ends on its own.
    ASSERT_TRUE(doc->close());
    EXPECT_TRUE(waitFor([&] { return !m_runner.running.load() && doc->mappingQueue().pendingCount() == 0; }));
    m_docs.clear();
    vxtest::drainDeferredDeletes();

    vxtest::Str name("Renamed");
    EXPECT_EQ(GrammarSetName(g, name), RC_SUCCESS);
    EXPECT_EQ(GrammarDidChange(g, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC_SUCCESS);
    const unsigned char b = 1;
    EXPECT_EQ(ByteArrayInsertBytes(hKept, 0, &b, 1), RC_SUCCESS);
    ByteArrayDestroy(hKept);
}

} // namespace

VX_QT_TEST_MAIN()
