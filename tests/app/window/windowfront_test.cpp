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
// Offscreen the test skips; it runs under `scripts/test --xvfb`.

#include "guitest.h"
#include "heldqueue.h"
#include "openwindow.h"
#include "programdocuments.h"
#include "sessionof.h"
#include "xframes.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QThread>

#include <signal.h>

#include <atomic>
#include <memory>
#include <optional>

#include "mapping/mappingsession.h"
#include "mapping/progresspanel.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"

using namespace vx;
using vx::mapping::MappingSession;
using vx::test::XFrames;
using vx::window::DocumentList;
using vx::window::GrammarWindow;

namespace {

using test::closeEverything;
using test::openedGrammars;
using test::shootScreen;
using test::tagged;
using test::writeFileAt;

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

// Real input through the X server; true when xdotool did it.
bool xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForStarted(10000))
        return false;
    // The program under test goes on painting and answering while it runs.
    QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 30000);
    return p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool clickAt(const QPoint &global)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

QString describeStacking(XFrames &x, const QList<quint32> &stacking)
{
    QStringList names;
    for (quint32 w : stacking) {
        const QString title = x.title(w);
        names << QStringLiteral("0x%1 \"%2\"").arg(w, 0, 16).arg(title);
    }
    return names.join(QStringLiteral(", "));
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

private:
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

namespace {
// Runs are held on their worker once started while this is set (at most a
// minute, so that a failing test never hangs).
std::atomic_bool s_holdRuns{false};
void holdRun()
{
    QDeadlineTimer deadline(60000);
    while (s_holdRuns.load() && !deadline.hasExpired())
        QThread::msleep(1);
}
} // namespace

void WindowFrontTest::createdGrammarWindowIsOnTopWithTheKeyboard()
{
    QFETCH(bool, clicked);
    QFETCH(bool, lasting);
    const QString file = writeFileAt(m_display.root() + QStringLiteral("/picture.png"), QByteArray(4096, 'P'));
    const QList<document::ReferenceDocument *> docs = DocumentList::shared().open({QUrl::fromLocalFile(file)});
    QCOMPARE(docs.size(), 1);
    MappingSession *session = test::sessionOf(*docs.first());
    QVERIFY(session != nullptr);
    window::DocumentWindow *fileWindow = DocumentList::shared().controllers().first()->window();
    const quint32 fileId = quint32(fileWindow->winId());
    fileWindow->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_x->activeWindow(), fileId, 20000);
    QVERIFY(m_x->quiet(kQuietMs, 20000));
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
    if (!lasting)
        held.emplace(docs.first()->mappingQueue());
    s_holdRuns = lasting;
    MappingSession::setRunStartedHookForTesting(lasting ? &holdRun : nullptr);
    bool managerPaused = false;
    auto cleanUp = qScopeGuard([&] {
        s_holdRuns = false;
        MappingSession::setRunStartedHookForTesting(nullptr);
        if (managerPaused)
            m_display.manager().resume();
    });
    if (clicked) {
        const QRect item = list->visualRect(list->model()->index(createRow, 0));
        QVERIFY(!item.isEmpty());
        if (lasting)
            QVERIFY(managerPaused = m_display.manager().pause());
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
    s_holdRuns = false;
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

VX_GUI_TEST_MAIN(WindowFrontTest)
#include "windowfront_test.moc"
