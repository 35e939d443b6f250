#include "guitest.h"
#include "scriptgrammar.h"
#include "workerthread.h"

#include "actions/programactions.h"
#include "actions/mainmenu.h"
#include "actions/windowactions.h"
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "window/documentlist.h"
#include "lifecycle/startpanel.h"
#include "lifecycle/scriptlanguages.h"
#include "lifecycle/startuplog.h"
#include "lifecycle/vantorixitapplication.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "platform/notificationhub.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/urlopener.h"
#include "text/valuetransformers.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <scriptservices.h>
#include <wykstring.h>
#include <trace.h>

#include <atomic>
#include <optional>
#include <csignal>
#include <thread>
#include <ctime>

using namespace vx;

namespace {

const QStringList kPanelNames{QStringLiteral("FirstStart"), QStringLiteral("StartPanel"),
                              QStringLiteral("SimpleStartPanel")};

// Prompts whose alerts come up as a window of their own and go again, as
// the desktop's do: such an alert can be the program's only window.
class WindowedAlertPrompts : public test::RecordingPrompts {
public:
    int alert(QWidget *parent, const Alert &a) override
    {
        QWidget box;
        box.setObjectName(QStringLiteral("AlertStandIn"));
        box.setWindowTitle(a.title);
        box.show();
        QCoreApplication::processEvents();
        box.close();
        QCoreApplication::processEvents();
        return RecordingPrompts::alert(parent, a);
    }
};

// Counts how often a start panel is shown.
class PanelShows : public QObject {
public:
    PanelShows() { qApp->installEventFilter(this); }
    ~PanelShows() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow() && kPanelNames.contains(watched->objectName()))
            ++count;
        return false;
    }
};

// The object names of the visible windows, sorted.
QStringList visibleWindows()
{
    QStringList names;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isWindow() && w->isVisible())
            names << w->objectName();
    names.sort();
    return names;
}

// Closes the documents and panels a test left, and forgets its grammars.
void closeEverything()
{
    // The start panel that follows the last document would end the
    // program's loop when it closes.
    const bool panel = Settings::shared().boolValue(QStringLiteral("ShowStartupPanel"), true);
    Settings::shared().setValue(QStringLiteral("ShowStartupPanel"), false);
    for (document::ReferenceDocument *doc : window::DocumentList::shared().documents())
        doc->close();
    VantorixItApplication::instance()->delegate()->closeStartupPanel();
    catalogue::GrammarManager::shared().openedGrammars().closeAll();
    test::drainDeferredDeletes();
    test::drainDeferredDeletes();
    Settings::shared().setValue(QStringLiteral("ShowStartupPanel"), panel);
}

} // namespace

class LifecycleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startPanelChoice_data();
    void startPanelChoice();
    void startUpOrder();
    void scriptLanguagesComeUpForTheFirstScript();
    void launchShowsChosenPanelWithMenuBar();
    void panelAfterLaunchItems();
    void launchItemsDecideThePanel_data();
    void launchItemsDecideThePanel();
    void launchAsksAboutAGrammarUrlWithoutWaiting();
    void openingFromTheSimplePanelClosesIt();
    // Before the quit tests: quitting ends the observation of "TraceLevel".
    void traceLevelIsClamped_data();
    void traceLevelIsClamped();
    void quitCancelledByAWindow();
    void quitStoresOpenDocuments();
    void traceRefusesASymbolicLink();
    void fullStartAndQuitOfTheProgram();
    void programStartedWithAGrammarKeepsRunning();
    void programLoadsTheScriptLanguagesForTheFirstScript();
    void quitEndsTheProgramWhileAScriptIsStuckInACall_data();
    void quitEndsTheProgramWhileAScriptIsStuckInACall();
    void firstWindowProbe_data();
    void firstWindowProbe();
};

void LifecycleTest::startPanelChoice_data()
{
    QTest::addColumn<bool>("openedPreviously");
    QTest::addColumn<bool>("showStartupPanel");
    QTest::addColumn<int>("recent");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("panel");
    QTest::newRow("first launch") << false << true << 0 << 10 << "FirstStart";
    QTest::newRow("first launch, recent files") << false << true << 3 << 10 << "FirstStart";
    QTest::newRow("recent files") << true << true << 3 << 10 << "StartPanel";
    QTest::newRow("no recent files") << true << true << 0 << 10 << "SimpleStartPanel";
    QTest::newRow("recent maximum 0") << true << true << 3 << 0 << "SimpleStartPanel";
    // Without any window the program would end at once: the simple panel.
    QTest::newRow("panel switched off") << true << false << 3 << 10 << "SimpleStartPanel";
}

void LifecycleTest::startPanelChoice()
{
    QFETCH(bool, openedPreviously);
    QFETCH(bool, showStartupPanel);
    QFETCH(int, recent);
    QFETCH(int, maximum);
    QFETCH(QString, panel);
    QCOMPARE(startPanelName(chooseStartPanel(openedPreviously, showStartupPanel, recent, maximum)), panel);
}

void LifecycleTest::startUpOrder()
{
    // The application object of this test process went through the first
    // half already; the launch adds the rest.
    QStringList steps = StartupLog::steps();
    QCOMPARE(steps.mid(0, 2), (QStringList{"defaults", "xml"}));
    auto *app = VantorixItApplication::instance();
    // Whether the post-launch set-up had run when the first window painted.
    struct FirstPaint : QObject {
        QElapsedTimer sinceLaunch;
        std::optional<bool> postLaunchBefore;
        qint64 paintedAfterMs = 0;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && watched->isWidgetType() && !postLaunchBefore) {
                postLaunchBefore = StartupLog::steps().contains("postlaunch");
                paintedAfterMs = sinceLaunch.elapsed();
            }
            return false;
        }
    } firstPaint;
    qApp->installEventFilter(&firstPaint);
    firstPaint.sinceLaunch.start();
    app->finishLaunching();
    steps = StartupLog::steps();
    // The script languages wait for the first script.
    QVERIFY(!steps.contains("lua"));
    QVERIFY(!steps.contains("python"));
    QVERIFY(!scriptLanguagesUp());
    QVERIFY(steps.indexOf("trace") > steps.indexOf("xml"));
    QVERIFY(steps.indexOf("strings") > steps.indexOf("trace"));
    QVERIFY(steps.indexOf("panel:FirstStart") > steps.indexOf("strings"));
    QVERIFY(!steps.contains("postlaunch")); // only once the first window has painted
    QTRY_VERIFY(StartupLog::steps().contains("postlaunch"));
    qApp->removeEventFilter(&firstPaint);
    QVERIFY(firstPaint.postLaunchBefore.has_value());
    // Unless the first paint came later than the set-up's latest time (a
    // loaded machine), the set-up waited for it.
    if (firstPaint.paintedAfterMs < 900)
        QVERIFY(!*firstPaint.postLaunchBefore);
    QCOMPARE(StartupLog::steps().count("postlaunch"), 1);
    app->delegate()->showMainApplicationWindow();
    QCOMPARE(StartupLog::steps().count("postlaunch"), 1);
    QVERIFY(valueTransformer(QStringLiteral("ZorvelTransformer")));
    QVERIFY(QFileInfo::exists(Paths::tracePath()));
    QCOMPARE(QFileInfo(Paths::tracePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// A mapping run asks for its first engine on a worker: the languages come
// up on the window's thread, which the worker waits for, and the engine
// runs its script.  Later engines need no set-up.
void LifecycleTest::scriptLanguagesComeUpForTheFirstScript()
{
    QVERIFY(!scriptLanguagesUp());
    struct Made {
        RC create = RC_NOT_IMPLEMENTED;
        RC load = RC_NOT_IMPLEMENTED;
        RC evaluate = RC_NOT_IMPLEMENTED;
    };
    const auto makeAndRun = [](SCRIPT_LANGUAGE language, const char *source) {
        Made made;
        HSCRIPTENGINE hEngine = nullptr;
        made.create = ScriptEngineCreate(&hEngine, language, nullptr, nullptr);
        if (made.create != RC_SUCCESS)
            return made;
        HSTRING hSource = nullptr;
        if (StringCreateFromUtf8String(&hSource, nullptr, source) == RC_SUCCESS) {
            made.load = ScriptEngineLoad(hEngine, hSource);
            made.evaluate = ScriptEngineEvaluate(hEngine);
            StringDestroy(hSource);
        }
        ScriptEngineDestroy(hEngine);
        return made;
    };
    Made python;
    test::WorkerThread worker([&] { python = makeAndRun(SCRIPT_LANGUAGE_PYTHON, "x = 6 * 7"); });
    // Nothing happens while the window's thread does not answer.
    QThread::msleep(200);
    QVERIFY(!worker.done());
    QVERIFY(!StartupLog::steps().contains("lua"));
    QTRY_VERIFY(worker.done());
    QVERIFY(worker.finish());
    QCOMPARE(python.create, RC(RC_SUCCESS));
    QCOMPARE(python.load, RC(RC_SUCCESS));
    QCOMPARE(python.evaluate, RC(RC_SUCCESS));
    QVERIFY(scriptLanguagesUp());
    const QStringList steps = StartupLog::steps();
    QCOMPARE(steps.count("lua"), 1);
    QCOMPARE(steps.count("python"), 1);
    QVERIFY(steps.indexOf("python") > steps.indexOf("lua"));

    // A Lua engine on the window's thread, and a second Python one on a
    // worker that does not wait for anything now.
    const Made lua = makeAndRun(SCRIPT_LANGUAGE_LUA, "x = 6 * 7");
    QCOMPARE(lua.create, RC(RC_SUCCESS));
    QCOMPARE(lua.evaluate, RC(RC_SUCCESS));
    std::thread again([&] { python = makeAndRun(SCRIPT_LANGUAGE_PYTHON, "y = 1"); });
    again.join();
    QCOMPARE(python.evaluate, RC(RC_SUCCESS));
    QCOMPARE(StartupLog::steps().count("lua"), 1);
    QCOMPARE(StartupLog::steps().count("python"), 1);
}

void LifecycleTest::launchShowsChosenPanelWithMenuBar()
{
    auto *delegate = VantorixItApplication::instance()->delegate();
    QWidget *panel = delegate->panel(StartPanelKind::FirstStart);
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->objectName(), QStringLiteral("FirstStart"));
    // Screen readers hear the panel's title; the object name is the tests'.
    QVERIFY(!panel->windowTitle().isEmpty());
    QCOMPARE(panel->accessibleName(), panel->windowTitle());
    auto *window = qobject_cast<QMainWindow *>(panel);
    QVERIFY(window && window->menuBar());
    QStringList menus;
    for (QAction *a : window->menuBar()->actions())
        menus << a->text().remove('&');
    QCOMPARE(menus, (QStringList{"File", "Edit", "Window", "Scripts", "Help"}));
    const ProgramActions &app = ProgramActions::shared();
    QAction *quit = app.terminate();
    QVERIFY(window->findChild<QMenu *>("fileMenu")->actions().contains(quit));
    QCOMPARE(quit->objectName(), QStringLiteral("terminate"));
    QCOMPARE(vx::test::shownText(quit->text()), QStringLiteral("Quit Vantorix It!"));
    QVERIFY(quit->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Q"))));
    QVERIFY(quit->isEnabled());
    QVERIFY(window->findChild<QMenu *>("helpMenu")->actions().contains(app.about()));
    QCOMPARE(app.about()->objectName(), QStringLiteral("orderFrontStandardAboutPanel"));
    QVERIFY(window->findChild<QMenu *>("editMenu")->actions().contains(app.showPreferences()));
    QCOMPARE(app.openDocument()->shortcut(), QKeySequence(QKeySequence::Open));
    QVERIFY(app.openDocument()->isEnabled());
    QVERIFY(MainMenu::of(window) != nullptr);
    QVERIFY(!MainMenu::of(window)->edit()->undo()->isEnabled());
    QVERIFY(!MainMenu::of(window)->file()->save()->isEnabled()); // no document
    QVERIFY(!app.openWebSite()->isEnabled()); // no address deployed
    {
        test::PromptsScope prompts;
        app.about()->trigger();
        QCOMPARE(prompts->alerts.size(), 1);
        QCOMPARE(prompts->alerts[0].title, QStringLiteral("Vantorix It!"));
    }
    QUrl opened;
    auto previous = UrlOpener::setHandler([&](const QUrl &u) {
        opened = u;
        return true;
    });
    app.showHelp()->trigger();
    UrlOpener::setHandler(previous);
    QVERIFY(QFileInfo::exists(opened.toLocalFile()));
    QVERIFY(test::missingAccessibleNames(window).isEmpty());
    test::screenshot(window, QStringLiteral("first-start"));
    // Opening a document closes the start panels.
    NotificationHub::shared().post(QString::fromLatin1(notice::CloseStartupPanel), nullptr);
    QTRY_VERIFY(!delegate->panel(StartPanelKind::FirstStart));
}

void LifecycleTest::panelAfterLaunchItems()
{
    QCOMPARE(chooseStartPanelAfterLaunchItems(true), StartPanelKind::None);
    QCOMPARE(chooseStartPanelAfterLaunchItems(false), StartPanelKind::SimpleStartPanel);
}

void LifecycleTest::launchItemsDecideThePanel_data()
{
    // Items: "binary", "grammar", "missing", "folder" stand for files made
    // in the test's folder.
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("windows");
    QTest::addColumn<QStringList>("alerts");
    QTest::newRow("no arguments") << QStringList() << QStringList{"FirstStart"} << QStringList();
    QTest::newRow("binary file") << QStringList{"binary"} << QStringList{"ReferenceDocument"} << QStringList();
    QTest::newRow("grammar file") << QStringList{"grammar"} << QStringList{"GrammarDocument"} << QStringList();
    QTest::newRow("missing file") << QStringList{"missing"} << QStringList{"SimpleStartPanel"}
                                  << QStringList{"DocumentError"};
    QTest::newRow("folder") << QStringList{"folder"} << QStringList{"SimpleStartPanel"}
                            << QStringList{"DocumentError"};
    QTest::newRow("grammar and binary file") << QStringList{"grammar", "binary"}
                                             << QStringList{"GrammarDocument", "ReferenceDocument"} << QStringList();
    QTest::newRow("missing and binary file") << QStringList{"missing", "binary"}
                                             << QStringList{"ReferenceDocument"} << QStringList{"DocumentError"};
}

void LifecycleTest::launchItemsDecideThePanel()
{
    QFETCH(QStringList, items);
    QFETCH(QStringList, windows);
    QFETCH(QStringList, alerts);
    test::FreshFolders folders;
    closeEverything();
    QStringList paths;
    for (const QString &item : std::as_const(items)) {
        if (item == "binary") {
            QFile f(folders.root() + "/data.bin");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("\x00\x01\x02\xff", 4);
            paths << f.fileName();
        } else if (item == "grammar") {
            paths << QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/png.grammar");
        } else if (item == "missing") {
            paths << folders.root() + "/missing.bin";
        } else if (item == "folder") {
            QVERIFY(QDir().mkpath(folders.root() + "/folder"));
            paths << folders.root() + "/folder";
        }
    }
    auto *prompts = new WindowedAlertPrompts;
    std::unique_ptr<Prompts> previous = Prompts::install(std::unique_ptr<Prompts>(prompts));
    PanelShows shows;
    auto *app = VantorixItApplication::instance();
    // In the program's own event loop, which ends the program when its last
    // window closes.
    // It waits for the windows and alerts expected (a loaded machine opens
    // slowly), then a while longer so that a panel shown too late is seen.
    QStringList shown;
    bool stillRunning = false;
    QDeadlineTimer deadline(10000);
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, app, [&] {
        const bool arrived = visibleWindows() == windows && prompts->alerts.size() == alerts.size();
        if (!arrived && !deadline.hasExpired())
            return;
        poll.stop();
        QTimer::singleShot(300, app, [&] {
            shown = visibleWindows();
            stillRunning = true;
            app->exit(0);
        });
    });
    QTimer::singleShot(0, app, [&] {
        app->openLaunchItems(paths);
        poll.start();
    });
    app->exec();
    QStringList alerted;
    for (const Alert &a : std::as_const(prompts->alerts))
        alerted << a.objectName;
    Prompts::install(std::move(previous));
    QVERIFY2(stillRunning, "the program ended");
    QCOMPARE(shown, windows);
    QCOMPARE(alerted, alerts);
    // A panel shows only when the launch leaves no other window, and then
    // after the items were handled, never before a document opens.
    const bool panelExpected = std::any_of(windows.cbegin(), windows.cend(),
                                           [](const QString &w) { return kPanelNames.contains(w); });
    QCOMPARE(shows.count, panelExpected ? 1 : 0);
    if (windows == QStringList{"SimpleStartPanel"}) {
        QWidget *panel = app->delegate()->panel(StartPanelKind::SimpleStartPanel);
        QVERIFY(panel != nullptr);
        QCOMPARE(panel->accessibleName(), panel->windowTitle());
        QVERIFY(test::missingAccessibleNames(panel).isEmpty());
        test::screenshot(panel, QStringLiteral("simple-start-panel-after-") + QTest::currentDataTag());
    }
    closeEverything();
}

// A grammar: URL at launch is asked about with no window to ask over: the
// launch goes on meanwhile, and the start panel is chosen after the answer.
void LifecycleTest::launchAsksAboutAGrammarUrlWithoutWaiting()
{
    test::FreshFolders folders;
    closeEverything();
    test::PromptsScope prompts;
    prompts->alertAnswers = {1}; // Cancel
    prompts->holdAnswers = true;
    PanelShows shows;
    auto *app = VantorixItApplication::instance();
    app->openLaunchItems({QStringLiteral("grammar://127.0.0.1:9/launched.grammar")});
    QTRY_COMPARE(prompts->pending.size(), 1);
    QCOMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts.first().objectName, QStringLiteral("InstallGrammarQuestion"));
    // The event loop turns while the question is up, and no panel shows.
    bool turned = false;
    QTimer::singleShot(0, app, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    QCOMPARE(shows.count, 0);
    QVERIFY(prompts->answerPending());
    QTRY_COMPARE(visibleWindows(), QStringList{"SimpleStartPanel"});
    QCOMPARE(shows.count, 1);
    closeEverything();
}

void LifecycleTest::openingFromTheSimplePanelClosesIt()
{
    test::FreshFolders folders;
    closeEverything();
    test::PromptsScope prompts;
    auto *delegate = VantorixItApplication::instance()->delegate();
    delegate->launchItemsOpened();
    QPointer<QWidget> panel = delegate->panel(StartPanelKind::SimpleStartPanel);
    QVERIFY(panel && panel->isVisible());
    QAction *open = ProgramActions::shared().openDocument();
    // A file that does not open leaves the panel, the only window of the
    // program.
    prompts->openAnswers = {{QUrl::fromLocalFile(folders.root() + "/missing.bin")}};
    open->trigger();
    test::drainDeferredDeletes();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(prompts->alerts.size(), 1);
    // A document closes it, and so does a grammar's window.
    QFile f(folders.root() + "/data.bin");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("bytes");
    f.close();
    prompts->openAnswers = {{QUrl::fromLocalFile(f.fileName())}};
    open->trigger();
    QTRY_VERIFY(!panel);
    QCOMPARE(visibleWindows(), QStringList{"ReferenceDocument"});
    closeEverything();
    delegate->launchItemsOpened();
    panel = delegate->panel(StartPanelKind::SimpleStartPanel);
    QVERIFY(panel && panel->isVisible());
    prompts->openAnswers = {{QUrl::fromLocalFile(QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/png.grammar"))}};
    open->trigger();
    QTRY_VERIFY(!panel);
    QCOMPARE(visibleWindows(), QStringList{"GrammarDocument"});
    closeEverything();
}

void LifecycleTest::quitStoresOpenDocuments()
{
    test::FreshFolders folders;
    auto *app = VantorixItApplication::instance();
    QMainWindow a, b, untitled;
    a.setWindowFilePath(folders.root() + "/a.bin");
    b.setWindowFilePath(folders.root() + "/b b.bin");
    for (QMainWindow *w : {&a, &b, &untitled})
        w->show();
    const QStringList expected{QUrl::fromLocalFile(folders.root() + "/a.bin").toString(QUrl::FullyEncoded),
                               QUrl::fromLocalFile(folders.root() + "/b b.bin").toString(QUrl::FullyEncoded)};
    // The document controller gives the order; the windows alone have none.
    app->setOpenDocumentsProvider([&] {
        return QList<QUrl>{QUrl::fromLocalFile(b.windowFilePath()), QUrl(), QUrl::fromLocalFile(a.windowFilePath())};
    });
    QVERIFY(app->terminate());
    QCOMPARE(Settings::shared().stringListValue("recentlyOpenedFiles"), (QStringList{expected[1], expected[0]}));
    app->setOpenDocumentsProvider({});
    for (QMainWindow *w : {&a, &b, &untitled})
        w->show();
    QVERIFY(app->terminate());
    QVERIFY(app->terminating());
    QStringList stored = Settings::shared().stringListValue("recentlyOpenedFiles");
    stored.sort();
    QCOMPARE(stored, expected);
    QVERIFY(!a.isVisible() && !b.isVisible() && !untitled.isVisible());
}

class RefusingWindow : public QMainWindow {
protected:
    void closeEvent(QCloseEvent *e) override { e->ignore(); }
};

void LifecycleTest::quitCancelledByAWindow()
{
    test::FreshFolders folders;
    auto *app = VantorixItApplication::instance();
    RefusingWindow w;
    w.show();
    QVERIFY(!app->terminate());
    QVERIFY(!app->terminating());
    QCOMPARE(Settings::shared().stringListValue("recentlyOpenedFiles"), QStringList());
    QVERIFY(Settings::shared().contains("recentlyOpenedFiles"));
}

void LifecycleTest::traceLevelIsClamped_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("level");
    QTest::newRow("7") << QVariant(7) << 3;
    QTest::newRow("-5") << QVariant(-5) << -1;
    QTest::newRow("2") << QVariant(2) << 2;
    QTest::newRow("text") << QVariant("loud") << 0;
}

void LifecycleTest::traceLevelIsClamped()
{
    QFETCH(QVariant, stored);
    QFETCH(int, level);
    Settings::shared().setValue("TraceLevel", stored);
    QCOMPARE(TraceQueryLevel(nullptr), level);
    Settings::shared().setValue("TraceLevel", 0);
}

void LifecycleTest::traceRefusesASymbolicLink()
{
    // A separate process so that this one's trace stays as it is.
    test::FreshFolders folders;
    const QString victim = folders.root() + "/victim.txt";
    QFile f(victim);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    QVERIFY(QFile::link(victim, folders.runtime() + "/VantorixIt.trc"));
    QProcess p;
    p.setProgram(QStringLiteral(VX_BINARY_DIR "/bin/VantorixIt"));
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start();
    QVERIFY(p.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("not a plain file"), 10000);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    QFile check(victim);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("keep me"));
    QVERIFY(QFileInfo(folders.runtime() + "/VantorixIt.trc").isSymLink());
}

namespace {

// Starts the program with the arguments (in the process's folders) and
// waits until its launch is under way: the trace file appears then.
bool startProgram(QProcess &p, const test::FreshFolders &folders, const QStringList &arguments = {})
{
    p.setProgram(QStringLiteral(VX_BINARY_DIR "/bin/VantorixIt"));
    p.setArguments(arguments);
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start();
    return p.waitForStarted() &&
           QTest::qWaitFor([&] { return QFileInfo::exists(folders.runtime() + "/VantorixIt.trc"); }, 10000);
}

// Settings for a started program that maps a grammar it is handed without
// asking, and offers no grammars from the net.
void storeNoGrammarQuestions(const test::FreshFolders &folders)
{
    QSettings stored(folders.config() + "/VantorixIt/VantorixIt.ini", QSettings::IniFormat);
    stored.setValue("AskBeforeApplyingGrammar", false);
    stored.setValue("ShowRemoteGrammars", false);
}

// Asks the running program to quit as a session's end does; it ends
// normally with 0.
void quitProgram(QProcess &p)
{
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

} // namespace

void LifecycleTest::fullStartAndQuitOfTheProgram()
{
    test::FreshFolders folders;
    QProcess p;
    QVERIFY(startProgram(p, folders));
    QTest::qWait(300);
    QCOMPARE(p.state(), QProcess::Running);
    quitProgram(p);
    if (QTest::currentTestFailed())
        return;
    QSettings stored(folders.config() + "/VantorixIt/VantorixIt.ini", QSettings::IniFormat);
    QVERIFY(stored.contains("recentlyOpenedFiles"));
}

void LifecycleTest::programStartedWithAGrammarKeepsRunning()
{
    // The grammar opens in its window, which keeps the program running until
    // it is asked to quit.
    test::FreshFolders folders;
    QProcess p;
    QVERIFY(startProgram(p, folders, {QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/png.grammar")}));
    QTest::qWait(1000);
    QCOMPARE(p.state(), QProcess::Running);
    quitProgram(p);
}

namespace {

// Which of the script languages' libraries the process has loaded.
QStringList scriptLibrariesLoaded(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no maps)")};
    const QByteArray text = maps.readAll();
    QStringList found;
    for (const char *name : {"libpython3", "liblua5", "vxscripting"})
        if (text.contains(name))
            found << QString::fromLatin1(name);
    return found;
}

} // namespace

void LifecycleTest::programLoadsTheScriptLanguagesForTheFirstScript()
{
    // The program starts with a file and without the interpreters; a
    // grammar handed over later maps the file with a Lua and a Python
    // element script, which each leave a mark.
    test::FreshFolders folders;
    storeNoGrammarQuestions(folders);
    const QString file = folders.root() + "/two.vxmark";
    const QString luaMark = folders.root() + "/lua.mark";
    const QString pythonMark = folders.root() + "/python.mark";
    const QString grammar = folders.root() + "/marks.grammar";
    {
        QFile data(file);
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write("\x01\x02");
        QFile g(grammar);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="1.0">
    <grammar name="Marks" start="id:1" author="tests" fileextension="vxmark">
        <structure name="File" id="1" encoding="ISO-8859-1" endian="little" signed="no">
            <number name="First" type="integer" length="1">
                <script name="Lua mark" type="Element">
                    <source language="Lua">local f = io.open("%1", "w") f:write("lua") f:close()</source>
                </script>
            </number>
            <number name="Second" type="integer" length="1">
                <script name="Python mark" type="Element">
                    <source language="Python">open("%2", "w").write("python")</source>
                </script>
            </number>
        </structure>
    </grammar>
</zelm>
)")
                    .arg(luaMark, pythonMark)
                    .toUtf8());
    }
    QProcess p;
    QVERIFY(startProgram(p, folders, {file}));
    QTest::qWait(1000);
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(scriptLibrariesLoaded(p.processId()), QStringList());

    QProcess handOver;
    handOver.setProgram(QStringLiteral(VX_BINARY_DIR "/bin/VantorixIt"));
    handOver.setArguments({grammar});
    handOver.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    handOver.start();
    QVERIFY(handOver.waitForFinished(10000));
    QCOMPARE(handOver.exitCode(), 0);
    const auto contents = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(contents(luaMark) == "lua" && contents(pythonMark) == "python", 30000);
    QCOMPARE(scriptLibrariesLoaded(p.processId()), (QStringList{"libpython3", "liblua5", "vxscripting"}));
    quitProgram(p);
}

// A script that no Stop can reach (a Python script inside one long call
// into C) does not keep the program from ending: asked to quit, it ends
// normally without waiting for the script, also after the script's
// document was stopped or closed.  The test's time limit guards the wait.
void LifecycleTest::quitEndsTheProgramWhileAScriptIsStuckInACall_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("source");
    QTest::newRow("Python inside one long call")
        << "Python" << "open(\"%1\", \"w\").close()\nx = sum(range(10**13))";
    QTest::newRow("Lua looping") << "Lua" << "io.open(\"%1\", \"w\"):close()\nwhile true do end";
}

void LifecycleTest::quitEndsTheProgramWhileAScriptIsStuckInACall()
{
    QFETCH(QString, language);
    QFETCH(QString, source);
    test::FreshFolders folders;
    storeNoGrammarQuestions(folders);
    const QString file = folders.root() + "/test.stk";
    const QString mark = folders.root() + "/inside.mark";
    const QString grammar = folders.root() + "/cstuck.grammar";
    {
        QFile data(file);
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write(QByteArray(100, 'x'));
        QFile g(grammar);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write(test::scriptElementGrammar(QStringLiteral("CStuck"), language, source.arg(mark)));
    }
    QProcess p;
    QVERIFY(startProgram(p, folders, {grammar, file}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 60000);
    QCOMPARE(p.state(), QProcess::Running);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(-1));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

void LifecycleTest::firstWindowProbe_data()
{
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("withFile");
    QTest::newRow("asked, no file") << true << false;
    QTest::newRow("asked, a file") << true << true;
    QTest::newRow("not asked") << false << false;
}

void LifecycleTest::firstWindowProbe()
{
    // The start-up benchmark's probe: asked for, the program reports its
    // first window's paint on standard output with a CLOCK_MONOTONIC time
    // taken after its start and ends at once; not asked for, it reports
    // nothing and runs on.
    QFETCH(bool, asked);
    QFETCH(bool, withFile);
    test::FreshFolders folders;
    const QString file = folders.root() + "/some.bin";
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (asked)
        env.insert(QStringLiteral("VX_FIRST_WINDOW_PROBE"), QStringLiteral("1"));
    else
        env.remove(QStringLiteral("VX_FIRST_WINDOW_PROBE"));
    QProcess p;
    p.setProgram(QStringLiteral(VX_BINARY_DIR "/bin/VantorixIt"));
    if (withFile)
        p.setArguments({file});
    p.setProcessEnvironment(env);
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    p.start();
    QVERIFY(p.waitForStarted());
    if (!asked) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folders.runtime() + "/VantorixIt.trc"), 10000);
        QTest::qWait(1000);
        QCOMPARE(p.state(), QProcess::Running);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        return;
    }
    QVERIFY(p.waitForFinished(30000));
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    QVERIFY2(out.startsWith("first window shown ") && out.endsWith('\n'), out.constData());
    bool ok = false;
    const qint64 shown = out.mid(int(qstrlen("first window shown "))).trimmed().toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(shown > qint64(before.tv_sec) * 1000000000LL + before.tv_nsec);
    QVERIFY(shown < qint64(after.tv_sec) * 1000000000LL + after.tv_nsec);
}

VX_GUI_TEST_MAIN(LifecycleTest)
#include "lifecycle_test.moc"
