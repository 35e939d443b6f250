// Which window the user sees in front, and which one has the keyboard,
// under a real window manager (X11 with openbox, which the test starts when
// the display has none), read from the manager itself: the order it stacks
// the windows in and the window it made active.  Input comes through the X
// server (xdotool), as a user's does.
//  - "Create grammar..." of the grammar pop-up, clicked or chosen with End
//    and Return: the new grammar window ends up active and on top, above
//    the file's window (the run that the choice starts over the file must
//    not bring that window back over it).
//  - The program started with a grammar and a file of its kind: the
//    question "Apply opened grammar?" ends up on top with the keyboard, and
//    Return answers it, though the grammar's window opens after it.
//  - Once that question is answered (OK or No), the keyboard is back in
//    the file's window, in front, though the manager took the grammar's
//    window on after the question had the keyboard (it would give the
//    keyboard to that window next, behind the file's) or before.
//  - A window the manager gives the keyboard to when the window that had
//    it goes comes in front.
// Offscreen the test skips; it runs under `scripts/test --xvfb`.

#include "guitest.h"
#include "heldqueue.h"
#include "openwindow.h"
#include "programdocuments.h"
#include "sessionof.h"
#include "xframes.h"
#include "xinput.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QThread>

#include <signal.h>

#include <memory>
#include <optional>

#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "mapping/progresspanel.h"
#include "platform/settings.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "window/grammarwindow.h"

using namespace vx;
using vx::mapping::MappingSession;
using vx::test::XFrames;
using vx::window::DocumentList;
using vx::window::GrammarWindow;

namespace {

using test::clickAt;
using test::closeEverything;
using test::openedGrammars;
using test::shootScreen;
using test::tagged;
using test::writeFileAt;
using test::xdotool;

// One byte of a file of kind "frt" as a number.
const char kFrontGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Front" start="id:1" fileextension="frt" complete="yes">
        <structure name="File" id="1" endian="little" signed="no">
            <number name="First" id="100" type="integer" length="1"/>
        </structure>
    </grammar>
</zelm>
)";

// The manager and the program have done what they do: nothing has changed
// on the display for a while (the user's look "a moment later").
constexpr int kQuietMs = 750;

QString describeStacking(XFrames &x, const QList<quint32> &stacking)
{
    QStringList names;
    for (quint32 w : stacking) {
        const QString title = x.title(w);
        names << QStringLiteral("0x%1 \"%2\"").arg(w, 0, 16).arg(title);
    }
    return names.join(QStringLiteral(", "));
}

// The stacking, bottom first, and the active window, for a failure.
QString describeScreen(XFrames &x)
{
    return describeStacking(x, x.stacking()) + QStringLiteral("; active 0x%1").arg(x.activeWindow(), 0, 16);
}

// The requests the program made of the X server so far go out now.
void sendProgramRequests()
{
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        xcb_flush(x11->connection());
}

} // namespace

class WindowFrontTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void createdGrammarWindowIsOnTopWithTheKeyboard_data();
    void createdGrammarWindowIsOnTopWithTheKeyboard();
    void questionOfAStartWithAGrammarAndAFileIsOnTopWithTheKeyboard();
    void keyboardGoesBackToTheWindowAQuestionWasAskedOver_data();
    void keyboardGoesBackToTheWindowAQuestionWasAskedOver();
    void windowTheManagerGivesTheKeyboardToComesInFront();

private:
    // The file opened in its window, which has the keyboard, and the
    // display quiet; nullptr when it did not come so.
    window::DocumentWindow *openInFront(const QString &file);

    test::ManagedDisplay m_display;
    XFrames *m_x = nullptr;
};

void WindowFrontTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("the window manager's stacking needs X11 (scripts/test --xvfb)");
    const QString managed = m_display.start();
    QVERIFY2(managed.isEmpty(), qPrintable(managed));
    m_x = &m_display.x();
    QVERIFY2(xdotool({QStringLiteral("getmouselocation")}), "xdotool does not run (scripts/install-deps)");
    DocumentList::installActions(openedGrammars());
}

void WindowFrontTest::cleanupTestCase()
{
    m_display.stop();
}

void WindowFrontTest::init()
{
    m_display.beginTest();
}

void WindowFrontTest::cleanup()
{
    m_display.endTest();
}

window::DocumentWindow *WindowFrontTest::openInFront(const QString &file)
{
    if (DocumentList::shared().open({QUrl::fromLocalFile(file)}).size() != 1)
        return nullptr;
    window::DocumentWindow *fileWindow = DocumentList::shared().controllers().first()->window();
    const quint32 fileId = quint32(fileWindow->winId());
    fileWindow->activateWindow();
    if (!QTest::qWaitFor([&] { return m_x->activeWindow() == fileId; }, 20000) || !m_x->quiet(kQuietMs, 20000))
        return nullptr;
    return fileWindow;
}

void WindowFrontTest::createdGrammarWindowIsOnTopWithTheKeyboard_data()
{
    QTest::addColumn<bool>("clicked"); // else End and Return in the open list
    // The run over the file outlasts the moment after which its sheet
    // shows, and the manager answers late (a loaded machine): the sheet
    // shows while the program still takes the file's window for the active
    // one.
    QTest::addColumn<bool>("lasting");
    QTest::newRow("clicked") << true << false;
    QTest::newRow("End and Return") << false << false;
    QTest::newRow("clicked, the run lasting while the manager is late") << true << true;
}

void WindowFrontTest::createdGrammarWindowIsOnTopWithTheKeyboard()
{
    QFETCH(bool, clicked);
    QFETCH(bool, lasting);
    const QString file = writeFileAt(m_display.root() + QStringLiteral("/picture.png"), QByteArray(4096, 'P'));
    window::DocumentWindow *fileWindow = openInFront(file);
    QVERIFY(fileWindow != nullptr);
    QCOMPARE(DocumentList::shared().documents().size(), 1);
    const QList<document::ReferenceDocument *> docs = DocumentList::shared().documents();
    MappingSession *session = test::sessionOf(*docs.first());
    QVERIFY(session != nullptr);
    const quint32 fileId = quint32(fileWindow->winId());
    QTRY_VERIFY_WITH_TIMEOUT(fileWindow->isActiveWindow(), 20000);

    // The pop-up opens at a click, as the user opens it.
    auto *popUp = fileWindow->findChild<QComboBox *>(QStringLiteral("grammarPopUpButton"));
    QVERIFY(popUp != nullptr);
    QVERIFY(clickAt(popUp->mapToGlobal(popUp->rect().center())));
    QAbstractItemView *list = popUp->view();
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->window()->windowHandle() != nullptr &&
                                 list->window()->windowHandle()->isExposed(),
                             20000);
    const int createRow = popUp->count() - 1;
    QCOMPARE(popUp->itemText(createRow), QStringLiteral("Create grammar..."));
    const int runsBefore = session->finishedRuns();
    // The run the choice starts over the file begins once the new window
    // is in front, as on a loaded machine; or at once, and it lasts.
    std::optional<test::HeldQueue> held;
    std::optional<test::HeldRuns> heldRuns;
    if (lasting) {
        heldRuns.emplace();
    } else {
        held.emplace(docs.first()->mappingQueue());
        QTRY_VERIFY_WITH_TIMEOUT(held->holding(), 20000);
    }
    bool managerPaused = false;
    auto cleanUp = qScopeGuard([&] {
        if (managerPaused)
            m_display.manager().resume();
    });
    if (clicked) {
        const QRect item = list->visualRect(list->model()->index(createRow, 0));
        QVERIFY(!item.isEmpty());
        // Only a manager of the test's own can be held.
        if (lasting && !(managerPaused = m_display.manager().pause()))
            QSKIP("the display's window manager is not the test's own: it cannot be held");
        QVERIFY(clickAt(list->viewport()->mapToGlobal(item.center())));
    } else {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("End")}));
        QTRY_COMPARE_WITH_TIMEOUT(list->currentIndex().row(), createRow, 20000);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    }

    // The new grammar's window, and the run it started over the file done.
    QTRY_COMPARE_WITH_TIMEOUT(GrammarWindow::windows().size(), qsizetype(1), 20000);
    GrammarWindow *created = GrammarWindow::windows().first();
    const quint32 createdId = quint32(created->winId());
    if (lasting) {
        // The sheet shows while the manager has not even framed the new
        // window yet; then the manager goes on.
        QTRY_VERIFY_WITH_TIMEOUT(session->progressPanel() != nullptr && session->progressPanel()->isVisible(), 20000);
        QVERIFY(session->inProgress());
        QVERIFY(m_display.manager().resume());
        managerPaused = false;
    }
    // The new window in front with the keyboard, and still so a moment
    // later, once the manager and the program have done what they do.
    const auto createdInFront = [&] {
        const QList<quint32> stacking = m_x->stacking();
        return !stacking.isEmpty() && stacking.last() == createdId && m_x->activeWindow() == createdId;
    };
    const auto expectCreatedInFront = [&](const QString &shot) {
        QVERIFY2(QTest::qWaitFor(createdInFront, 20000), qPrintable(describeStacking(*m_x, m_x->stacking()) + QStringLiteral(" active 0x%1").arg(m_x->activeWindow(), 0, 16)));
        QVERIFY(m_x->quiet(kQuietMs, 20000));
        const QList<quint32> stacking = m_x->stacking();
        shootScreen(created, shot);
        QVERIFY2(stacking.contains(fileId), qPrintable(describeStacking(*m_x, stacking)));
        QVERIFY2(createdInFront(), qPrintable(describeStacking(*m_x, stacking)));
        QTRY_VERIFY_WITH_TIMEOUT(created->isActiveWindow(), 20000);
    };
    expectCreatedInFront(tagged(lasting ? "created-grammar-window-with-sheet" : "created-grammar-window-before-run"));
    if (QTest::currentTestFailed())
        return;
    if (lasting)
        QVERIFY(session->progressPanel() != nullptr && session->progressPanel()->isVisible());
    if (heldRuns)
        heldRuns->release();
    if (held)
        held->release();
    QTRY_VERIFY_WITH_TIMEOUT(session->finishedRuns() > runsBefore && !session->inProgress(), 60000);
    expectCreatedInFront(tagged("created-grammar-window"));
}

// As a user starts it: `VantorixIt front.grammar data.frt`.  The file's
// window asks "Apply opened grammar?" while the grammar's window opens.
void WindowFrontTest::questionOfAStartWithAGrammarAndAFileIsOnTopWithTheKeyboard()
{
    const QString grammar = writeFileAt(m_display.root() + QStringLiteral("/front.grammar"), kFrontGrammar);
    const QString file = writeFileAt(m_display.root() + QStringLiteral("/data.frt"), QByteArray(100, 'd'));
    QVERIFY(!grammar.isEmpty() && !file.isEmpty());
    {
        // No grammars from the net: the question is about the opened one.
        QSettings stored(m_display.config() + QStringLiteral("/VantorixIt/VantorixIt.ini"), QSettings::IniFormat);
        stored.setValue(QStringLiteral("ShowRemoteGrammars"), false);
    }
    QProcess program;
    program.setProgram(QStringLiteral(VX_BINARY_DIR "/bin/VantorixIt"));
    program.setArguments({grammar, file});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start();
    QVERIFY(program.waitForStarted());
    auto quit = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            ::kill(pid_t(program.processId()), SIGTERM);
            if (!program.waitForFinished(10000))
                program.kill();
        }
    });

    // The file's window, the question that belongs to it and the grammar's
    // window, all three managed.
    quint32 fileId = 0;
    quint32 question = 0;
    quint32 grammarId = 0;
    const auto find = [&] {
        fileId = question = grammarId = 0;
        const QList<quint32> stacking = m_x->stacking();
        for (quint32 w : stacking) {
            const QString title = m_x->title(w);
            if (title.startsWith(QStringLiteral("data.frt")))
                fileId = w;
            else if (title.startsWith(QStringLiteral("front.grammar")))
                grammarId = w;
        }
        for (quint32 w : stacking)
            if (fileId != 0 && m_x->transientFor(w) == fileId)
                question = w;
        return fileId != 0 && question != 0 && grammarId != 0;
    };
    // The question on top with the keyboard, and still so a moment later,
    // once the manager and the program have done what they do.
    const auto questionInFront = [&] {
        if (!find())
            return false;
        const QList<quint32> stacking = m_x->stacking();
        return !stacking.isEmpty() && stacking.last() == question && m_x->activeWindow() == question;
    };
    QVERIFY2(QTest::qWaitFor(questionInFront, 60000), qPrintable(describeStacking(*m_x, m_x->stacking())));
    QVERIFY(m_x->quiet(kQuietMs, 30000));
    shootScreen(nullptr, QStringLiteral("question-of-the-start-on-top"));
    QVERIFY2(questionInFront(), qPrintable(describeStacking(*m_x, m_x->stacking())));

    // Return answers it: the question goes, the program runs on.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_x->stacking().contains(question), 20000);
    QCOMPARE(program.state(), QProcess::Running);
}

void WindowFrontTest::keyboardGoesBackToTheWindowAQuestionWasAskedOver_data()
{
    // When the manager takes the grammar's window on: after it gave the
    // question the keyboard (as when the program is slow to show the
    // window), or before.
    QTest::addColumn<bool>("takenOnAfter");
    QTest::addColumn<QString>("key"); // Return: OK; Escape: No
    QTest::newRow("taken on after the question, OK") << true << QStringLiteral("Return");
    QTest::newRow("taken on after the question, No") << true << QStringLiteral("Escape");
    QTest::newRow("taken on before the question, OK") << false << QStringLiteral("Return");
    QTest::newRow("taken on before the question, No") << false << QStringLiteral("Escape");
}

namespace {
// Sets the manager's moments around the question and the grammar's window
// as the program shows them (a window's Show event comes before the
// program asks the X server to map it).
class ShowMoments : public QObject {
public:
    ShowMoments(test::ManagedDisplay &display, bool takenOnAfter) : m_display(display), m_takenOnAfter(takenOnAfter)
    {
        qApp->installEventFilter(this);
    }
    ~ShowMoments() override
    {
        qApp->removeEventFilter(this);
        if (m_paused)
            m_display.manager().resume();
    }

    QPointer<QMessageBox> question;
    QPointer<GrammarWindow> grammarWindow;
    bool paused() const { return m_paused; }
    bool cannotPause() const { return m_cannotPause; }
    // Whether the question had the keyboard before the grammar's window
    // went to the manager (takenOnAfter).
    bool questionHadKeyboard() const { return m_questionHadKeyboard; }

    bool resume()
    {
        sendProgramRequests();
        return !std::exchange(m_paused, false) || m_display.manager().resume();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto *box = qobject_cast<QMessageBox *>(watched);
            box != nullptr && box->objectName() == QLatin1String("SuggestGrammarPanel") && !question) {
            question = box;
            // The manager holds still until both windows are on their way.
            if (!m_takenOnAfter) {
                m_paused = m_display.manager().pause();
                m_cannotPause = !m_paused;
            }
        } else if (auto *window = qobject_cast<GrammarWindow *>(watched); window != nullptr && !grammarWindow) {
            grammarWindow = window;
            if (m_takenOnAfter && question) {
                // The program is slow to show the window: the question is
                // on the screen with the keyboard first.  No events of the
                // program's own meanwhile, as on a loaded machine.
                sendProgramRequests();
                const quint32 questionId = quint32(question->winId());
                QDeadlineTimer deadline(20000);
                while (m_display.x().activeWindow() != questionId && !deadline.hasExpired())
                    QThread::msleep(2);
                m_questionHadKeyboard = m_display.x().activeWindow() == questionId;
            }
        }
        return false;
    }

private:
    test::ManagedDisplay &m_display;
    bool m_takenOnAfter;
    bool m_paused = false;
    bool m_cannotPause = false;
    bool m_questionHadKeyboard = false;
};
} // namespace

// "Apply opened grammar?" over the file's window, the grammar's window
// shown behind it: answered, the keyboard goes back to the file's window,
// which is in front, whichever window the manager would choose.
void WindowFrontTest::keyboardGoesBackToTheWindowAQuestionWasAskedOver()
{
    QFETCH(bool, takenOnAfter);
    QFETCH(QString, key);
    const bool applied = key == QLatin1String("Return");
    const QString grammar = writeFileAt(m_display.root() + QStringLiteral("/front.grammar"), kFrontGrammar);
    const QString file = writeFileAt(m_display.root() + QStringLiteral("/data.frt"), QByteArray(100, 'd'));
    QVERIFY(!grammar.isEmpty() && !file.isEmpty());
    Settings::shared().setValue(QStringLiteral("AskBeforeApplyingGrammar"), true);
    window::DocumentWindow *fileWindow = openInFront(file);
    QVERIFY(fileWindow != nullptr);
    QCOMPARE(DocumentList::shared().documents().size(), 1);
    QPointer<document::ReferenceDocument> doc = fileWindow->document();
    MappingSession *session = test::sessionOf(*doc);
    QVERIFY(session != nullptr);
    const quint32 fileId = quint32(fileWindow->winId());

    // The grammar opens as a second start hands it over: the question
    // about the file comes up, then the grammar's window behind it.
    ShowMoments moments(m_display, takenOnAfter);
    QVERIFY(GrammarWindow::open(grammar, nullptr) != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(moments.question && moments.grammarWindow && moments.grammarWindow->isVisible(), 20000);
    if (moments.cannotPause())
        QSKIP("the display's window manager is not the test's own: it cannot be held");
    if (takenOnAfter)
        QVERIFY2(moments.questionHadKeyboard(), qPrintable(describeScreen(*m_x)));
    QVERIFY(moments.resume());
    const quint32 questionId = quint32(moments.question->winId());
    const quint32 grammarId = quint32(moments.grammarWindow->winId());
    // Both on the screen, the question with the keyboard.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QList<quint32> stacking = m_x->stacking();
                     return stacking.contains(grammarId) && stacking.contains(questionId) &&
                            m_x->activeWindow() == questionId;
                 },
                 20000),
             qPrintable(describeScreen(*m_x)));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(fileWindow, tagged("question-over-the-file"));

    const int runsBefore = session->finishedRuns();
    QVERIFY(xdotool({QStringLiteral("key"), key}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_x->stacking().contains(questionId), 20000);
    if (applied)
        QTRY_VERIFY_WITH_TIMEOUT(session->finishedRuns() > runsBefore && !session->inProgress(), 60000);
    // The file's window has the keyboard and is in front, also a moment
    // later, once the manager and the program have done what they do.
    const auto fileInFront = [&] {
        const QList<quint32> stacking = m_x->stacking();
        return !stacking.isEmpty() && stacking.last() == fileId && m_x->activeWindow() == fileId;
    };
    QVERIFY2(QTest::qWaitFor(fileInFront, 20000), qPrintable(describeScreen(*m_x)));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(fileWindow, tagged("keyboard-back-in-the-file"));
    QVERIFY2(fileInFront(), qPrintable(describeScreen(*m_x)));
    QVERIFY(m_x->stacking().contains(grammarId));
    QTRY_VERIFY_WITH_TIMEOUT(fileWindow->isActiveWindow(), 20000);
    QVERIFY(doc);
    QCOMPARE(doc->hGrammar() != nullptr, applied);
}

// The manager chooses where the keyboard goes when the window that had it
// goes.  openbox chooses the window mapped without the keyboard while the
// other had it, which sits behind the file's window: it comes in front.
void WindowFrontTest::windowTheManagerGivesTheKeyboardToComesInFront()
{
    const QString grammar = writeFileAt(m_display.root() + QStringLiteral("/front.grammar"), kFrontGrammar);
    // Of another kind than the grammar's: no question about it.
    const QString file = writeFileAt(m_display.root() + QStringLiteral("/data.bin"), QByteArray(100, 'd'));
    QVERIFY(!grammar.isEmpty() && !file.isEmpty());
    const QList<document::ReferenceDocument *> docs = DocumentList::shared().open({QUrl::fromLocalFile(file)});
    QCOMPARE(docs.size(), 1);
    window::DocumentWindow *fileWindow = DocumentList::shared().controllers().first()->window();
    const quint32 fileId = quint32(fileWindow->winId());
    // The grammar, read by a window of its own that is gone again.
    GrammarWindow *reader = GrammarWindow::open(grammar, nullptr);
    QVERIFY(reader != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(reader->isVisible(), 20000);
    Ref<HGRAMMAR> held;
    QCOMPARE(held.Share(reader->hGrammar()), RC_SUCCESS);
    reader->document()->withdrawCloseQuestion();
    delete reader;
    fileWindow->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_x->activeWindow(), fileId, 20000);

    // Another window of the program has the keyboard; the grammar's window
    // comes without it (as when a grammar is applied from elsewhere), under
    // the file's.
    QWidget other;
    other.setObjectName(QStringLiteral("OtherWindow"));
    other.setAccessibleName(QStringLiteral("Other window"));
    other.setWindowTitle(QStringLiteral("Other window"));
    other.resize(300, 200);
    other.show();
    const quint32 otherId = quint32(other.winId());
    // (On a loaded machine the manager may map it without the keyboard.)
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_x->activeWindow(), otherId, 20000);
    GrammarWindow *grammarWindow = GrammarWindow::showFor(held.get(), grammar, false);
    QVERIFY(grammarWindow != nullptr);
    const quint32 grammarId = quint32(grammarWindow->winId());
    QTRY_VERIFY_WITH_TIMEOUT(m_x->stacking().contains(grammarId), 20000);
    // The file's window over it, as where the user moved it up.
    fileWindow->raise();
    QTRY_VERIFY_WITH_TIMEOUT(m_x->stacking().indexOf(fileId) > m_x->stacking().indexOf(grammarId), 20000);
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    // The keyboard in the other window when it goes, also where a late
    // moment of the manager's moved it since.
    if (m_x->activeWindow() != otherId) {
        qWarning("the keyboard moved from the other window: %s", qPrintable(describeScreen(*m_x)));
        other.activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(m_x->activeWindow(), otherId, 20000);
        QVERIFY(m_x->quiet(kQuietMs, 20000));
    }
    QVERIFY2(m_x->stacking().indexOf(fileId) > m_x->stacking().indexOf(grammarId), qPrintable(describeScreen(*m_x)));

    // The other window goes: whichever window the manager gives the
    // keyboard to is in front.
    other.hide();
    const auto activeInFront = [&] {
        const QList<quint32> stacking = m_x->stacking();
        const quint32 active = m_x->activeWindow();
        return !stacking.isEmpty() && (active == fileId || active == grammarId) && stacking.last() == active;
    };
    QVERIFY2(QTest::qWaitFor(activeInFront, 20000), qPrintable(describeScreen(*m_x)));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(fileWindow, QStringLiteral("keyboard-window-in-front"));
    QVERIFY2(activeInFront(), qPrintable(describeScreen(*m_x)));
    // The program moves no keyboard here: the window that has it is the
    // manager's choice.  Only the window behind shows that it was raised.
    if (m_x->activeWindow() == fileId)
        QSKIP("the manager gave the keyboard to the window already in front: nothing was raised");
    QCOMPARE(m_x->activeWindow(), grammarId);
}

VX_GUI_TEST_MAIN(WindowFrontTest)
#include "windowfront_test.moc"
