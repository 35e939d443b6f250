// The grammar catalogue inside the real program: the scan of the grammar
// folder, the installed-grammars menu of every window, the answer to the
// core's grammar lookups, and what a binary document opened from a file
// gets from it (the suggestion, the opened grammars, its message list).
#include "grammarfiles.h"
#include "guitest.h"
#include "heldqueue.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/grammarsuggester.h"
#include "catalogue/openedgrammarlist.h"
#include "window/documentlist.h"
#include "window/grammarchoicemodel.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "actions/programactions.h"
#include "actions/mainmenu.h"
#include "actions/windowactions.h"
#include "mapping/mappingsession.h"
#include "mapping/progresspanel.h"
#include "hexview/hexview.h"
#include "sessionof.h"
#include "messages/messagelist.h"
#include "platform/notificationhub.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "text/stringbridge.h"
#include "lifecycle/openrequests.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QSignalSpy>

#include <grammar.h>
#include <grammarmanager.h>
#include <log.h>

#include <sys/stat.h>

using namespace vx;
using namespace vx::catalogue;
using vx::test::grammarText;
using vx::test::menuTitles;
using vx::test::writeFile;
using vx::window::DocumentList;
using vx::document::DocumentServices;
using vx::document::ReferenceDocument;

class GrammarCatalogueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void scanListsGrammarFilesInEveryWindowsMenu();
    void lookupPrefersTypeIdentifierOverExtension();
    void coreLookupFindsAnInstalledGrammar();
    void documentFromAFileIsOfferedItsInstalledGrammar();
    void declinedOrSwitchedOffSuggestionAppliesNothing();
    void suggestionWaitsForARunningScan();
    void openedGrammarIsOfferedToOpenDocuments();
    void installedDownloadIsAnnouncedAndListed();
    void documentMessagesReachItsMessageList();
    void malformedGrammarSaysWhereAndWhy_data();
    void malformedGrammarSaysWhereAndWhy();
    void wellFormedGrammarsOpenWithoutAlert();
    void grammarWindowsFollowMenusAndSuggestions_data();
    void grammarWindowsFollowMenusAndSuggestions();
    void installedGrammarIsReadOnTheGrammarQueue_data();
    void installedGrammarIsReadOnTheGrammarQueue();
    void aFileClosedWhileItsGrammarReadsTakesNone();
    void aShortAnsweredRunLeavesTheFocusInTheHexView();
    void anAnsweredRunThatLastsShowsTheSheetWithStop_data();
    void anAnsweredRunThatLastsShowsTheSheetWithStop();

private:
    ReferenceDocument *openFile(const QString &name, const QByteArray &bytes);
    std::unique_ptr<test::FreshFolders> m_folders;
};

void GrammarCatalogueTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
}

void GrammarCatalogueTest::cleanup()
{
    for (window::GrammarWindow *w : window::GrammarWindow::windows()) {
        w->document()->withdrawCloseQuestion();
        delete w;
    }
    test::drainDeferredDeletes();
    test::closeDocuments();
    m_folders.reset();
}

ReferenceDocument *GrammarCatalogueTest::openFile(const QString &name, const QByteArray &bytes)
{
    return test::openDocument(m_folders->root(), name, bytes);
}

void GrammarCatalogueTest::scanListsGrammarFilesInEveryWindowsMenu()
{
    const QString folder = Paths::grammarsDir();
    writeFile(folder + "/a.grammar", grammarText("Alpha", "fileextension=\"png\""));
    writeFile(folder + "/more/b.grammar", grammarText("Beta", "uti=\"public.gif\""));
    writeFile(folder + "/C.GRAMMAR", grammarText("Upper", "fileextension=\"up\"")); // exact extension only
    writeFile(folder + "/broken.grammar", "<zelm><grammar");                           // left out silently
    QMainWindow before;
    MainMenu::install(&before);
    test::scanInstalledGrammars();
    QStringList names;
    for (const InstalledGrammar &g : GrammarManager::shared().installedGrammars())
        names << g.name;
    names.sort();
    // The cut file gives a header without a name: listed, never shown.
    QVERIFY(!names.contains("Upper"));
    names.removeAll(QString());
    QCOMPARE(names, (QStringList{"Alpha", "Beta"}));

    // Windows made before and after the scan both list them, under File.
    QMainWindow after;
    MainMenu::install(&after);
    for (QMainWindow *window : {&before, &after}) {
        auto *menu = window->findChild<QMenu *>("installedGrammarsMenu");
        QVERIFY(menu);
        QCOMPARE(menu->parent(), window->findChild<QMenu *>("fileMenu"));
        QStringList listed = menuTitles(menu);
        listed.sort();
        QCOMPARE(listed, names);
        QCOMPARE(menu->menuAction()->objectName(), QStringLiteral("grammarInstalledMenuItem"));
        QVERIFY(menu->menuAction()->isEnabled());
        auto *download = window->findChild<QMenu *>("remoteGrammarsMenu");
        QVERIFY(download);
        QCOMPARE(download->menuAction()->objectName(), QStringLiteral("grammarDownloadMenuItem"));
        QVERIFY(!download->menuAction()->isVisible()); // no list deployed
    }
    QVERIFY(test::missingAccessibleNames(&after).isEmpty());

    // Choosing one opens it among the opened grammars.
    auto *menu = after.findChild<QMenu *>("installedGrammarsMenu");
    menu->actions().at(menuTitles(menu).indexOf("Alpha"))->trigger();
    OpenedGrammarList &opened = GrammarManager::shared().openedGrammars();
    QTRY_COMPARE(opened.count(), 1); // read on the grammar queue
    QCOMPARE(grammarName(opened.grammarAt(0)), QStringLiteral("Alpha"));
    after.resize(480, 300);
    after.show();
    auto *file = after.findChild<QMenu *>("fileMenu");
    file->popup(after.mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(file->isVisible());
    test::screenshot(file, QStringLiteral("file-menu"));
    file->hide();
}

void GrammarCatalogueTest::lookupPrefersTypeIdentifierOverExtension()
{
    const QString folder = Paths::grammarsDir();
    writeFile(folder + "/1.grammar", grammarText("ByExtension", "fileextension=\"gif\""));
    writeFile(folder + "/2.grammar", grammarText("ByType", "uti=\"public.gif\" fileextension=\"giff\""));
    test::scanInstalledGrammars();
    GrammarManager &catalogue = GrammarManager::shared();
    QCOMPARE(catalogue.installedGrammarForUTI("public.gif", "gif"), folder + "/2.grammar");
    QCOMPARE(catalogue.installedGrammarForUTI(QString(), "gif"), folder + "/1.grammar");
    QCOMPARE(catalogue.installedGrammarForUTI(QString(), "GIF"), QString()); // exact
    QCOMPARE(catalogue.installedGrammarForUTI("public.none", "none"), QString());
}

void GrammarCatalogueTest::coreLookupFindsAnInstalledGrammar()
{
    // A grammar reference in a mapping asks the core manager, which asks
    // the catalogue: installed grammars answer, read from their file.
    writeFile(Paths::grammarsDir() + "/ref.grammar", grammarText("Referenced", "fileextension=\"rfx\""));
    test::scanInstalledGrammars();
    HGRAMMARMANAGER hManager = GrammarManager::shared().hGrammarManager();
    QCOMPARE(hManager, GrammarManager::shared().hGrammarManager());
    Ref<HSTRING> hExt = StringBridge::stringHandle("rfx");
    HGRAMMAR hFound = nullptr;
    QCOMPARE(GrammarManagerQueryGrammarByFileExtension(hManager, hExt.get(), &hFound), RC(0));
    QVERIFY(hFound);
    QCOMPARE(grammarName(hFound), QStringLiteral("Referenced"));
    Ref<HSTRING> hOther = StringBridge::stringHandle("zzz");
    HGRAMMAR hNone = nullptr;
    QCOMPARE(GrammarManagerQueryGrammarByFileExtension(hManager, hOther.get(), &hNone), RC(0));
    QVERIFY(!hNone);
    GrammarManagerUnregisterGrammar(hManager, nullptr, hFound);
}

void GrammarCatalogueTest::documentFromAFileIsOfferedItsInstalledGrammar()
{
    const QString grammarPath = Paths::grammarsDir() + "/png.grammar";
    writeFile(grammarPath, grammarText("Portable", "fileextension=\"png\""));
    test::scanInstalledGrammars();
    test::PromptsScope prompts;
    prompts->alertAnswers = {0}; // "Apply"
    ReferenceDocument *doc = openFile("picture.png", QByteArray(64, '\x89'));
    QVERIFY(doc);
    QTRY_COMPARE(prompts->alerts.size(), 1);
    const Alert &asked = prompts->alerts.first();
    QCOMPARE(asked.title, QStringLiteral("Apply installed grammar?"));
    QCOMPARE(asked.informativeText, QStringLiteral("A grammar for this file is installed (%1)").arg(grammarPath));
    QCOMPARE(asked.buttons, (QStringList{"Apply", "Cancel"}));
    QTRY_VERIFY(doc->hGrammar() != nullptr);
    QCOMPARE(grammarName(doc->hGrammar()), QStringLiteral("Portable"));
    QCOMPARE(GrammarManager::shared().openedGrammars().count(), 1);
    // The window's grammar pop-up offers it, chosen.
    window::GrammarChoiceModel choices(doc);
    QCOMPARE(choices.index(choices.chosenRow()).data().toString(), QStringLiteral("Portable"));
    QCOMPARE(prompts->alerts.size(), 1); // its own opening asks nobody again
}

void GrammarCatalogueTest::declinedOrSwitchedOffSuggestionAppliesNothing()
{
    writeFile(Paths::grammarsDir() + "/wav.grammar", grammarText("Wave", "fileextension=\"wav\""));
    test::scanInstalledGrammars();
    test::PromptsScope prompts;
    prompts->alertAnswers = {1}; // "Cancel"
    ReferenceDocument *asked = openFile("a.wav", "RIFF");
    QTRY_COMPARE(prompts->alerts.size(), 1);
    QVERIFY(!asked->hGrammar());
    QCOMPARE(GrammarManager::shared().openedGrammars().count(), 0);
    QTRY_VERIFY(!GrammarSuggester::shared().suggesting()); // answered: the next one may ask

    Settings::shared().setValue("SuggestGrammars", false);
    ReferenceDocument *quiet = openFile("b.wav", "RIFF");
    QTRY_VERIFY(!quiet->resultsVisible());
    QCOMPARE(prompts->alerts.size(), 1);
    QVERIFY(!quiet->hGrammar());

    // Nothing installed for the kind: no question, results hidden.
    Settings::shared().setValue("SuggestGrammars", true);
    ReferenceDocument *unknown = openFile("c.xyz", "data");
    QTRY_VERIFY(!unknown->resultsVisible());
    QCOMPARE(prompts->alerts.size(), 1);
}

void GrammarCatalogueTest::suggestionWaitsForARunningScan()
{
    // A file handed over at start opens while the grammar folder is still
    // being read: its question comes when the scan has ended.  A pipe or a
    // folder named like a grammar is passed over, never waited on.
    const QString folder = Paths::grammarsDir();
    for (int i = 0; i < 200; ++i)
        writeFile(folder + QStringLiteral("/other%1.grammar").arg(i), grammarText("Other", "fileextension=\"oth\""));
    QVERIFY(::mkfifo(QFile::encodeName(folder + "/pipe.grammar").constData(), 0600) == 0);
    QDir().mkpath(folder + "/dir.grammar");
    writeFile(folder + "/zzz/late.grammar", grammarText("Late", "fileextension=\"lat\""));
    test::PromptsScope prompts;
    prompts->alertAnswers = {1};
    QSignalSpy finished(&GrammarManager::shared(), &GrammarManager::scanFinished);
    GrammarManager::shared().fillInstalledGrammarMenu();
    ReferenceDocument *doc = openFile("data.lat", "late");
    QVERIFY(doc);
    QVERIFY(finished.wait(10000) || finished.size() == 1);
    QTRY_COMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts.first().title, QStringLiteral("Apply installed grammar?"));
    QCOMPARE(GrammarManager::shared().installedGrammars().size(), 201);
}

void GrammarCatalogueTest::openedGrammarIsOfferedToOpenDocuments()
{
    test::PromptsScope prompts;
    prompts->alertAnswers = {0};
    ReferenceDocument *doc = openFile("song.mid", "MThd");
    QTRY_VERIFY(!doc->resultsVisible()); // nothing for it yet
    const QString path = m_folders->root() + "/midi.grammar";
    writeFile(path, grammarText("Midi", "fileextension=\"mid\""));
    HGRAMMAR h = GrammarManager::shared().openedGrammars().openGrammarFile(path);
    QVERIFY(h);
    QCOMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts.first().title, QStringLiteral("Apply opened grammar?"));
    QCOMPARE(prompts->alerts.first().informativeText,
             QStringLiteral("A grammar for %1 is opened (Midi)").arg(doc->fileUrl().toLocalFile()));
    QVERIFY(doc->hGrammar() != h); // asked; the answer comes later
    QTRY_COMPARE(doc->hGrammar(), h);
    // Opening the same file again finds the opened grammar.
    QCOMPARE(GrammarManager::shared().openedGrammars().openGrammarFile(path), h);
    QCOMPARE(GrammarManager::shared().openedGrammars().count(), 1);
    // A file that is no grammar: the reason, nothing opened.
    QString problem;
    writeFile(m_folders->root() + "/bad.grammar", "not xml");
    QVERIFY(!GrammarManager::shared().openedGrammars().openGrammarFile(m_folders->root() + "/bad.grammar", &problem));
    QVERIFY(!problem.isEmpty());
    QCOMPARE(GrammarManager::shared().openedGrammars().count(), 1);
}

void GrammarCatalogueTest::installedDownloadIsAnnouncedAndListed()
{
    // What the installer reports at the end of a download.
    test::scanInstalledGrammars(); // an empty folder
    QMainWindow window;
    MainMenu::install(&window);
    QList<QVariantMap> announced;
    NotificationHub::shared().observe("GrammarInstalledNotification", nullptr, &window,
                                      [&](const Notice &n) { announced << n.object.toMap(); });
    const QString path = Paths::grammarsDir() + "/new.grammar";
    writeFile(path, grammarText("Fresh", "uti=\"public.fresh\" fileextension=\"frs\""));
    GrammarManager::shared().resourceInstalled(path);
    QStringList listed = menuTitles(window.findChild<QMenu *>("installedGrammarsMenu"));
    QCOMPARE(listed, QStringList{"Fresh"});
    GrammarManager::shared().resourceInstalled(path); // installed again: still one entry
    QCOMPARE(menuTitles(window.findChild<QMenu *>("installedGrammarsMenu")), QStringList{"Fresh"});
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced.first().value("UTI").toString(), QStringLiteral("public.fresh"));
    QCOMPARE(announced.first().value("FileExtension").toString(), QStringLiteral("frs"));
}

void GrammarCatalogueTest::documentMessagesReachItsMessageList()
{
    test::PromptsScope prompts;
    ReferenceDocument *doc = openFile("x.bin", "abc");
    QVERIFY(doc && doc->messageList());
    MessageList *list = doc->messageList();
    const qsizetype before = list->countOfMessages();
    QCOMPARE(LogSrcMessage(doc->hLogSrc(), 0, nullptr, "TST", 7, SEVERITY_ERROR, "%s", "broken thing"), RC(0));
    QCOMPARE(list->countOfMessages(), before + 1);
    QCOMPARE(list->messageAt(before).message, QStringLiteral("broken thing"));
    // Another document's list stays apart.
    ReferenceDocument *other = openFile("y.bin", "def");
    QCOMPARE(other->messageList()->countOfMessages(), 0);
}

// The routes by which the user opens a grammar file: File > Open and the
// command line (or a later start).
namespace {
void openByEveryRoute(const QString &path, test::RecordingPrompts &prompts, const std::function<void()> &check)
{
    // A grammar file is read on its document's queue: each route's end is
    // when no grammar window reads any more.
    const auto readsEnded = [] {
        QTRY_VERIFY(std::none_of(window::GrammarWindow::windows().cbegin(), window::GrammarWindow::windows().cend(),
                                 [](window::GrammarWindow *w) { return w->document()->isBusy(); }));
        test::drainDeferredDeletes();
    };
    prompts.openAnswers = {{QUrl::fromLocalFile(path)}};
    ProgramActions::shared().openDocument()->trigger();
    readsEnded();
    check();
    OpenRequests requests;
    requests.open({path});
    readsEnded();
    check();
}
} // namespace

void GrammarCatalogueTest::malformedGrammarSaysWhereAndWhy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Where the parser puts the fault; 0: it names no place.
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unclosed tag") << QByteArray("<?xml version=\"1.0\"?>\n<zelm version=\"0.1.0\">\n"
                                                "<grammar name=\"X\" start=\"id:1\">\n<structure name=\"S\" id=\"1\">\n"
                                                "</grammar>\n</zelm>\n")
                                  << 5 << 11 << QString("Opening and ending tag mismatch: structure line 4 and grammar");
    QTest::newRow("not XML at all") << QByteArray("MZ\x90\x00 this is no grammar\n") << 1 << 1
                                    << QString("Extra content at the end of the document");
    QTest::newRow("wrong root element") << QByteArray("<?xml version=\"1.0\"?>\n<grammars>\n<grammar name=\"X\"/>\n"
                                                      "</grammars>\n")
                                        << 2 << 10 << QString("Wrong root element: 'grammars'");
    QTest::newRow("empty file") << QByteArray() << 0 << 0 << QString("The file is empty.");
}

void GrammarCatalogueTest::malformedGrammarSaysWhereAndWhy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, reason);
    test::PromptsScope prompts;
    const QString path = m_folders->root() + "/broken grammar.grammar";
    writeFile(path, bytes);
    // "<path>: line L, column C: <reason>", as for a document that does not read.
    const QString expected = line > 0 ? QStringLiteral("%1: line %2, column %3: %4").arg(path).arg(line).arg(column).arg(reason)
                                      : QStringLiteral("%1: %2").arg(path, reason);
    Alert alert;
    openByEveryRoute(path, *prompts, [&] {
        QCOMPARE(prompts->alerts.size(), 1);
        alert = prompts->alerts.takeFirst();
        QCOMPARE(alert.objectName, QStringLiteral("GrammarError"));
        QCOMPARE(alert.title, QStringLiteral("Grammar couldn't be read"));
        QCOMPARE(alert.informativeText.section(QLatin1Char('\n'), 0, 0), expected);
    });
    QCOMPARE(GrammarManager::shared().openedGrammars().count(), 0);
    QVERIFY(DocumentList::shared().documents().isEmpty());

    // The alert as the desktop shows it.
    QString screenshotTaken;
    QTimer::singleShot(50, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // As shown: the zero-width spaces that let a path break after
            // its "/" are not part of it.
            screenshotTaken = box->informativeText().remove(QChar(0x200B));
            test::screenshot(box, QStringLiteral("grammar-read-alert-") + QTest::currentDataTag());
            box->buttons().constFirst()->click();
        }
    });
    DesktopPrompts().alert(nullptr, alert);
    QCOMPARE(screenshotTaken, alert.informativeText);
}

void GrammarCatalogueTest::wellFormedGrammarsOpenWithoutAlert()
{
    test::PromptsScope prompts;
    const QString written = m_folders->root() + "/midi.grammar";
    writeFile(written, grammarText("Midi", "fileextension=\"mid\""));
    const QString fixture = QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/png.grammar");
    for (const QString &path : {written, fixture}) {
        openByEveryRoute(path, *prompts, [&] { QVERIFY(prompts->alerts.isEmpty()); });
    }
    QCOMPARE(GrammarManager::shared().openedGrammars().count(), 2);
    // Each grammar says what it says later into its own document's message
    // pane.
    QCOMPARE(window::GrammarWindow::windows().size(), 2);
    for (window::GrammarWindow *w : window::GrammarWindow::windows()) {
        HLOG hLog = nullptr;
        QCOMPARE(GrammarQueryLog(w->hGrammar(), &hLog), RC(RC_SUCCESS));
        QVERIFY(hLog != nullptr);
        QCOMPARE(hLog, w->document()->hLog());
    }
}

void GrammarCatalogueTest::grammarWindowsFollowMenusAndSuggestions_data()
{
    QTest::addColumn<bool>("openedFromTheMenuFirst");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("hideComplete");
    QTest::addColumn<bool>("shownAfterTheSuggestion");
    QTest::newRow("suggested") << false << false << false << true;
    QTest::newRow("suggested, complete, hiding off") << false << true << false << true;
    QTest::newRow("suggested, complete, hiding on") << false << true << true << false;
    QTest::newRow("suggested, incomplete, hiding on") << false << false << true << true;
    // An opened grammar is suggested as such: applied, its window left as it is.
    QTest::newRow("from the menu, then suggested as opened, complete, hiding on") << true << true << true << true;
    QTest::newRow("from the menu, then suggested as opened") << true << false << false << true;
}

// An installed grammar opened from the menu or applied by a suggestion gets
// its window; a complete one stays (or goes) off the screen with
// "HideCompleteGrammars", and the menu brings it back.
void GrammarCatalogueTest::grammarWindowsFollowMenusAndSuggestions()
{
    QFETCH(bool, openedFromTheMenuFirst);
    QFETCH(bool, complete);
    QFETCH(bool, hideComplete);
    QFETCH(bool, shownAfterTheSuggestion);
    test::PromptsScope prompts;
    Settings::shared().setValue("HideCompleteGrammars", hideComplete);
    Settings::shared().setValue("AskBeforeApplyingGrammar", false);
    writeFile(Paths::grammarsDir() + "/w.grammar",
              grammarText("Windowed", complete ? "fileextension=\"wnd\" complete=\"yes\"" : "fileextension=\"wnd\""));
    test::scanInstalledGrammars();
    QMainWindow menus;
    MainMenu::install(&menus);
    auto *installed = menus.findChild<QMenu *>("installedGrammarsMenu");
    QVERIFY(installed);
    const auto openFromTheMenu = [&] { installed->actions().at(menuTitles(installed).indexOf("Windowed"))->trigger(); };
    const auto windowOf = [](HGRAMMAR hGrammar) -> window::GrammarWindow * {
        for (window::GrammarWindow *w : window::GrammarWindow::windows())
            if (hGrammar != nullptr && w->hGrammar() == hGrammar)
                return w;
        return nullptr;
    };
    OpenedGrammarList &opened = GrammarManager::shared().openedGrammars();

    QPointer<window::GrammarWindow> first;
    if (openedFromTheMenuFirst) {
        openFromTheMenu();
        QTRY_COMPARE(opened.count(), 1);
        first = windowOf(opened.grammarAt(0));
        QVERIFY(first && first->isVisible());
    }
    ReferenceDocument *doc = openFile("a.wnd", "data");
    QVERIFY(doc);
    QTRY_VERIFY(doc->hGrammar());
    QCOMPARE(opened.count(), 1);
    QCOMPARE(doc->hGrammar(), opened.grammarAt(0));
    window::GrammarWindow *shown = windowOf(doc->hGrammar());
    QCOMPARE(shown != nullptr && shown->isVisible(), shownAfterTheSuggestion);
    if (first)
        QCOMPARE(shown, first.data()); // the window the menu showed, hidden or not
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "-");
    if (shown != nullptr && shown->isVisible())
        test::screenshot(shown, "suggested-window-" + row);

    // From the menu again: the grammar's window shows (the same one).
    openFromTheMenu();
    QCOMPARE(opened.count(), 1);
    window::GrammarWindow *again = windowOf(doc->hGrammar());
    QVERIFY(again && again->isVisible());
    if (shown != nullptr)
        QCOMPARE(again, shown);
    QCOMPARE(window::GrammarWindow::windows().size(), 1);
    QCOMPARE(again->objectName(), QStringLiteral("GrammarDocument"));
    QVERIFY(!again->accessibleName().isEmpty() || !again->windowTitle().isEmpty());
    QVERIFY(test::missingAccessibleNames(again).isEmpty());
    test::screenshot(again, "menu-window-" + row);
}

void GrammarCatalogueTest::installedGrammarIsReadOnTheGrammarQueue_data()
{
    QTest::addColumn<bool>("fromTheMenu"); // else applied by a suggestion
    QTest::newRow("installed-grammars menu") << true;
    QTest::newRow("suggestion") << false;
}

// The installed-grammars menu and a suggestion read the grammar file on the
// grammar queue, as grammar documents do: while that queue is busy the
// window's thread goes on and nothing is opened yet; the grammar arrives
// once the queue had its turn.
void GrammarCatalogueTest::installedGrammarIsReadOnTheGrammarQueue()
{
    QFETCH(bool, fromTheMenu);
    test::PromptsScope prompts;
    Settings::shared().setValue("AskBeforeApplyingGrammar", false);
    writeFile(Paths::grammarsDir() + "/q.grammar", grammarText("Queued", "fileextension=\"que\""));
    test::scanInstalledGrammars();
    QMainWindow menus;
    MainMenu::install(&menus);
    auto *installed = menus.findChild<QMenu *>("installedGrammarsMenu");
    QVERIFY(installed);
    QVERIFY(menuTitles(installed).contains("Queued"));
    OpenedGrammarList &opened = GrammarManager::shared().openedGrammars();

    test::HeldQueue held(grammarReadQueue());
    ReferenceDocument *doc = nullptr;
    if (fromTheMenu)
        installed->actions().at(menuTitles(installed).indexOf("Queued"))->trigger();
    else
        doc = openFile("a.que", "data");
    QTRY_COMPARE(grammarReadQueue().pendingCount(), 2);
    QCOMPARE(opened.count(), 0);
    QVERIFY(window::GrammarWindow::windows().isEmpty());
    if (doc != nullptr)
        QCOMPARE(doc->hGrammar(), nullptr);

    held.release();
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(window::GrammarWindow::windows().size(), 1);
    QCOMPARE(window::GrammarWindow::windows().first()->hGrammar(), opened.grammarAt(0));
    if (doc != nullptr)
        QTRY_COMPARE(doc->hGrammar(), opened.grammarAt(0));
    QVERIFY(prompts->alerts.isEmpty());
}

// The grammar a suggestion reads for a file may arrive after the file's
// window closed and before the document is deleted.  It is listed (it read
// well), but the closed document takes none and no grammar window shows for
// it; the grammar then changes with no callback left to the document (under
// the sanitizer that was a use after free).
void GrammarCatalogueTest::aFileClosedWhileItsGrammarReadsTakesNone()
{
    test::PromptsScope prompts;
    Settings::shared().setValue("AskBeforeApplyingGrammar", false);
    writeFile(Paths::grammarsDir() + "/late.grammar", grammarText("Late", "fileextension=\"lat\""));
    test::scanInstalledGrammars();
    OpenedGrammarList &opened = GrammarManager::shared().openedGrammars();

    test::HeldQueue held(grammarReadQueue());
    QPointer<ReferenceDocument> doc = openFile("a.lat", "data");
    QVERIFY(doc);
    QTRY_COMPARE(grammarReadQueue().pendingCount(), 2);
    // Closed as its window closes it, and still there: the list deletes
    // its controller once told.
    doc->windowWillClose();
    held.release();
    QTRY_COMPARE(opened.count(), 1);
    QVERIFY(doc);
    QCOMPARE(doc->hGrammar(), nullptr);
    QVERIFY(window::GrammarWindow::windows().isEmpty());

    Q_EMIT doc->closed();
    test::drainDeferredDeletes();
    QVERIFY(doc.isNull());
    HGRAMMAR hGrammar = opened.grammarAt(0);
    QCOMPARE(GrammarWillChange(hGrammar, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
    QCOMPARE(GrammarDidChange(hGrammar, GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP), RC(RC_SUCCESS));
}

// A progress sheet's showing, wherever it happens.
class ProgressSheetsShown : public QObject {
public:
    ProgressSheetsShown() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<mapping::ProgressPanel *>(watched) != nullptr)
            ++count;
        return false;
    }
};

// The question about a file is answered while it is up over the file's
// window; the grammar is read on the grammar queue and its run starts once
// the file's window is the active one again.  A short run brings up no
// progress sheet: the focus stays in the hex view.
void GrammarCatalogueTest::aShortAnsweredRunLeavesTheFocusInTheHexView()
{
    writeFile(Paths::grammarsDir() + "/s.grammar", grammarText("Sheetless", "fileextension=\"shl\""));
    test::scanInstalledGrammars();
    test::PromptsScope prompts;
    prompts->holdAnswers = true;
    prompts->alertAnswers = {0}; // "Apply"
    ReferenceDocument *doc = openFile("a.shl", QByteArray(4096, 'x'));
    QVERIFY(doc);
    QTRY_COMPARE(prompts->pending.size(), 1);
    QWidget *window = doc->dialogParent();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // The question has the focus while it is answered.
    QWidget question;
    question.setObjectName("question");
    question.show();
    question.activateWindow();
    QTRY_VERIFY(question.isActiveWindow());
    test::HeldQueue held(grammarReadQueue());
    QVERIFY(prompts->answerPending());
    QTRY_VERIFY(grammarReadQueue().pendingCount() > 0);
    question.close();
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());

    ProgressSheetsShown shown;
    held.release();
    QTRY_VERIFY(doc->hGrammar() != nullptr);
    QCOMPARE(grammarName(doc->hGrammar()), QStringLiteral("Sheetless"));
    QTRY_VERIFY(doc->resultsVisible());
    QCOMPARE(shown.count, 0);
    QVERIFY(window->isActiveWindow());
    QVERIFY(qobject_cast<HexView *>(QApplication::focusWidget()) != nullptr);
}

// A run started by answering the question about a file ("Apply installed
// grammar?" or "Apply opened grammar?") whose script loops shows the
// progress sheet with Stop once it lasts, and Stop ends it.
void GrammarCatalogueTest::anAnsweredRunThatLastsShowsTheSheetWithStop_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("Apply installed grammar?") << true;
    QTest::newRow("Apply opened grammar?") << false;
}

void GrammarCatalogueTest::anAnsweredRunThatLastsShowsTheSheetWithStop()
{
    QFETCH(bool, installed);
    const QByteArray looping = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
<grammar name="Looping" start="id:1" author="tests" fileextension="lop" complete="yes">
<structure name="F" id="1" endian="little" signed="no">
<number name="A" id="100" type="integer" length="1"/>
<scriptelement name="S" id="101">
<script name="s" type="Element"><source language="Lua">while true do end</source></script>
</scriptelement>
</structure>
</grammar>
</zelm>
)";
    const QString grammarPath =
        installed ? Paths::grammarsDir() + "/looping.grammar" : m_folders->root() + "/looping.grammar";
    writeFile(grammarPath, looping);
    test::scanInstalledGrammars();
    test::PromptsScope prompts;
    prompts->holdAnswers = true;
    prompts->alertAnswers = {0}; // "Apply" / "OK"
    ReferenceDocument *doc = openFile("a.lop", QByteArray(100, 'x'));
    QVERIFY(doc);
    QWidget *window = doc->dialogParent();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (!installed)
        QVERIFY(GrammarManager::shared().openedGrammars().openGrammarFile(grammarPath) != nullptr);
    QTRY_COMPARE(prompts->pending.size(), 1);
    QCOMPARE(prompts->alerts.last().title,
             installed ? QStringLiteral("Apply installed grammar?") : QStringLiteral("Apply opened grammar?"));

    // Answered while the question has the focus, as a user does.
    QWidget question;
    question.setObjectName("question");
    question.show();
    question.activateWindow();
    QTRY_VERIFY(question.isActiveWindow());
    QVERIFY(prompts->answerPending());
    QTRY_VERIFY(doc->hGrammar() != nullptr);
    question.close();
    window->activateWindow();

    mapping::MappingSession *session = test::sessionOf(*doc);
    QVERIFY(session);
    QTRY_VERIFY(session->progressPanel() != nullptr && session->progressPanel()->sheetVisible());
    mapping::ProgressPanel *panel = session->progressPanel();
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->buttonTitle(), QStringLiteral("Stop"));
    QVERIFY(session->inProgress());
    test::screenshot(panel, installed ? QStringLiteral("installed-grammar-sheet-with-stop")
                                       : QStringLiteral("opened-grammar-sheet-with-stop"));
    const int before = session->finishedRuns();
    panel->stopButton()->click();
    QTRY_COMPARE(session->finishedRuns(), before + 1);
    QCOMPARE(session->lastOutcome(), mapping::MappingSession::Outcome::Cancelled);
    QVERIFY(!session->inProgress());
    QCOMPARE(doc->hGrammar(), nullptr);
    QVERIFY(!panel->isVisible());
    QVERIFY(!session->reportsStillRunning());
}

VX_GUI_TEST_MAIN(GrammarCatalogueTest)
#include "grammarcatalogue_test.moc"
