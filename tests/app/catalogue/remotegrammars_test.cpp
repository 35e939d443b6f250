// The list of downloadable grammars, fetched from a server the test runs on
// the loopback address: the download menu of every window, the lookups, the
// failure notices, and the suggestions a binary document gets from opened,
// installed and downloadable grammars, answered through the prompts.
#include "grammarfiles.h"
#include "guitest.h"
#include "localhttpserver.h"
#include "stderrcapture.h"

#include "actions/mainmenu.h"
#include "catalogue/grammarcatalogue.h"
#include "catalogue/grammarsuggester.h"
#include "catalogue/openedgrammarlist.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "platform/desktopnotifications.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "text/stringbridge.h"
#include "window/documentlist.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>

#include <grammar.h>
#include <grammarmanager.h>
#include <ownership.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vx;
using namespace vx::catalogue;
using vx::test::grammarText;
using vx::test::menuTitles;
using vx::test::writeFile;
using vx::document::DocumentServices;
using vx::document::ReferenceDocument;
using vx::window::DocumentList;

namespace {

// One <format> of a list.
QByteArray format(const QByteArray &name, const QByteArray &type, const QByteArray &url)
{
    // The values go into the XML as they are, so a caller passes text that needs no escaping. The
    // type is a whole <type> element, or an empty string for an entry without one.
    return "<format><name long=\"" + name + "\"/>" + type + "<grammar url=\"" + url + "\"/></format>\n";
}

// Takes entries already joined by the caller, one format() result after the other, and only puts
// the XML declaration and the root element around them.
QByteArray list(const QByteArray &formats)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<formats>\n" + formats + "</formats>\n";
}

// Records the grammars whose window the suggester takes off the screen.
class RecordingOpenedGrammars : public OpenedGrammarList {
public:
    using OpenedGrammarList::OpenedGrammarList;
    // Bare handles in the order of the calls, kept for comparing only. A grammar hidden twice
    // would stand here twice, so a comparison with a one-element list also checks the number of
    // calls.
    QList<HGRAMMAR> hidden;
    // The base class is not called, so the window stays as it is and the call itself is what the
    // test sees.
    void hideWindowOf(HGRAMMAR hGrammar) override { hidden << hGrammar; }
};

} // namespace

// Each test works on a fresh set of folders, a fresh catalogue and its own local server, all made
// in init(). Most tests publish a list with fetch(), put grammars into the installed or opened
// places, then open a file with openFile() and look at the menus, the recorded prompts and the
// server's request log. The catalogue is a process-wide object, so state left by one test would
// reach the next if init() did not replace it.
class RemoteGrammarsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() and cleanup() around every test function, and for a data-driven test
    // around every single row.
    void init();
    void cleanup();
    void listFromTheServer_data();
    void listFromTheServer();
    void entriesThatAreNotDownloadedAreLeftOut();
    void listIsFetchedOncePerRunAndFollowsTheSetting();
    void listWaitsWhileTheNetworkIsDown();
    void onlyAnAddressOverHttpsIsFetched();
    void lookupAndMenuInstall();
    void mappingLookupsNeverAnswerADownload();
    void suggestions_data();
    void suggestions();
    void downloadIsAskedAndAppliedOnce();
    void secondDocumentWhileAQuestionIsUp();
    void completeGrammarWindowIsHidden_data();
    void completeGrammarWindowIsHidden();
    void grammarFolderWithUnreadableFilesAndLoops();

private:
    // Serves `body` as the list and fetches it; true when it was read.
    bool fetch(const QByteArray &body, int status = 200);
    // The contents default to a few plain bytes because the tests choose the kind of file by its
    // name: "p.png" is expected to match grammars for public.png although it holds no picture.
    ReferenceDocument *openFile(const QString &name, const QByteArray &bytes = "data");

    // Both are made anew in init() and released in cleanup(), the server before the folders.
    std::unique_ptr<test::FreshFolders> m_folders;
    std::unique_ptr<test::LocalHttpServer> m_server;
};

void RemoteGrammarsTest::init()
{
    // The folders are replaced before the catalogue, so the new catalogue starts with this test's
    // empty grammar folder and not with the last test's.
    m_folders = std::make_unique<test::FreshFolders>();
    // A catalogue of its own for each test: the list is fetched once per run.
    VantorixItApplication::uninstallGrammarCatalogue();
    VantorixItApplication::installGrammarCatalogue();
    m_server = std::make_unique<test::LocalHttpServer>();
    // The server must be running by now, because the address holds its port. This setting is where
    // the catalogue looks up the list's address.
    Settings::shared().setValue("GrammarCollectionXML", m_server->url("/formats.xml"));
    // The network is declared up, so the tests don't depend on the state of the machine's real
    // connection. listWaitsWhileTheNetworkIsDown() puts its own answer in place of this one.
    GrammarManager::shared().setReachability([] { return true; });
}

void RemoteGrammarsTest::cleanup()
{
    // Documents go first, while the folders with their files and the server are still there.
    test::closeDocuments();
    m_server.reset();
    m_folders.reset();
}

bool RemoteGrammarsTest::fetch(const QByteArray &body, int status)
{
    // The answer is in place before the catalogue is told to fetch, and replaces one set earlier
    // for the same path.
    m_server->answers.insert("/formats.xml", {status, body});
    // The spy is connected before the fetch starts, so the end signal can't slip by. The wait
    // below counts only signals that arrive after it begins, so the signal has to come from the
    // event loop and not from within fillGrammarDownloadMenu().
    QSignalSpy ended(&GrammarManager::shared(), &GrammarManager::remoteListEnded);
    GrammarManager::shared().fillGrammarDownloadMenu();
    if (!ended.wait(10000))
        return false;
    // The signal's first argument says whether the list could be read. A timeout above gives false
    // as well, so a caller that expects false can't tell the two apart by the result alone.
    return ended.first().first().toBool();
}

ReferenceDocument *RemoteGrammarsTest::openFile(const QString &name, const QByteArray &bytes)
{
    return test::openDocument(m_folders->root(), name, bytes);
}

void RemoteGrammarsTest::listFromTheServer_data()
{
    // Qt Test runs this function before init(), when there is no server yet. The failure texts
    // therefore keep a %1, which the test fills with the list's address once the port is known.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("menu");     // the download menu; empty: hidden
    QTest::addColumn<QString>("failure");      // the failure notice's text; empty: none
    QTest::addColumn<bool>("read");            // the list was read (maybe as empty)
    // One entry is known by extension and the other by type identifier. The menu is expected to
    // show both, in the order of the list.
    const QByteArray two = list(format("Alpha", "<type extension=\"alp\"/>", "https://grammars.example/alpha.grammar") +
                                format("Beta", "<type uti=\"public.beta\"/>", "https://grammars.example/beta.grammar"));
    QTest::newRow("200") << 200 << two << QStringList{"Alpha", "Beta"} << QString() << true;
    QTest::newRow("404") << 404 << QByteArray("<html>gone</html>") << QStringList()
                         << QString("Download of %1 failed: HTTP status 404 Not Found") << false;
    QTest::newRow("500") << 500 << QByteArray() << QStringList()
                         << QString("Download of %1 failed: HTTP status 500 Error") << false;
    // The text breaks off inside a tag. The download itself succeeded, so no notice is due, only a
    // line in the log; the empty body in the next row is treated the same way.
    QTest::newRow("malformed") << 200 << QByteArray("<formats><format><name long=\"A\"") << QStringList()
                               << QString() << false;
    QTest::newRow("empty") << 200 << QByteArray() << QStringList() << QString() << false;
    // A login page of a network's portal lists nothing.
    QTest::newRow("not a list") << 200 << QByteArray("<html><body>Please log in</body></html>") << QStringList()
                                << QString() << true;
    // 17 * 1024 * 1024 is 17825792 spaces, over the limit of 16777216 bytes. The padding is legal
    // XML and a proper entry follows it, so only the size can be the reason for refusing this
    // list.
    QTest::newRow("oversized") << 200
                               << list(QByteArray(17 * 1024 * 1024, ' ') + format("Big", "", "https://h/b.grammar"))
                               << QStringList()
                               << QString("Download of %1 failed: The resource is larger than 16777216 bytes") << false;
}

// Checks each outcome in three places: the menu, the desktop notice and the log. A failed download
// gives a notice and a log line, an unreadable list gives a log line only, and a list that was
// read gives no notice.
void RemoteGrammarsTest::listFromTheServer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, menu);
    QFETCH(QString, failure);
    QFETCH(bool, read);
    QMainWindow window;
    // The menus are there before the fetch, so this covers a menu that is filled while its window
    // is already open. lookupAndMenuInstall() covers a window made after the list has arrived.
    MainMenu::install(&window);
    // The notice spy and the log capture both start before the fetch, since the messages they wait
    // for are sent while it runs.
    QSignalSpy notices(&DesktopNotifier::controller(), &DesktopNotifier::posted);
    test::StderrCapture log;
    QCOMPARE(fetch(body, status), read);
    // Exactly one request, also in the failing rows: a failure is not followed by a second try
    // here.
    QCOMPARE(m_server->requests, QList<QByteArray>{"GET /formats.xml"});
    auto *download = window.findChild<QMenu *>("remoteGrammarsMenu");
    QVERIFY(download);
    QCOMPARE(menuTitles(download), menu);
    QCOMPARE(download->menuAction()->isVisible(), !menu.isEmpty());
    QCOMPARE(download->menuAction()->isEnabled(), !menu.isEmpty());
    const QString url = m_server->url("/formats.xml");
    if (failure.isEmpty()) {
        QCOMPARE(notices.size(), 0);
    } else {
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("DownloadFailedNotification"));
        QCOMPARE(notices.first().at(1).toString(), QStringLiteral("Download failed"));
        QCOMPARE(notices.first().at(2).toString(), failure.arg(url));
        QVERIFY2(log.text().contains(QStringLiteral("Download failed! Error - ")), qPrintable(log.text()));
    }
    // Only the "malformed" and "empty" rows get here. "not a list" is well-formed and counts as
    // read, with no entries, so nothing is logged for it.
    if (!read && failure.isEmpty())
        QVERIFY2(log.text().contains(QStringLiteral("The grammar list '%1' couldn't be read").arg(url)),
                 qPrintable(log.text()));
    // The temporary copy of the list is gone.
    QCOMPARE(QDir::temp().entryList({"VantorixIt-formats-*"}, QDir::Files), QStringList());
    // Only the "200" row has menu entries. The file menu is opened first because the download menu
    // is placed at its right edge, as it would stand in use.
    if (!menu.isEmpty()) {
        window.resize(480, 300);
        window.show();
        auto *file = window.findChild<QMenu *>("fileMenu");
        file->popup(window.mapToGlobal(QPoint(0, 0)));
        QTRY_VERIFY(file->isVisible());
        download->popup(file->mapToGlobal(QPoint(file->width(), 0)));
        QTRY_VERIFY(download->isVisible());
        test::screenshot(download, QStringLiteral("download-menu"));
        download->hide();
        file->hide();
        QVERIFY(test::missingAccessibleNames(&window).isEmpty());
    }
}

void RemoteGrammarsTest::entriesThatAreNotDownloadedAreLeftOut()
{
    // The test's own server stands for the exception to the https rule: its loopback address is
    // accepted, while the "Plain http" entry with another host is not.
    const QString loopback = m_server->url("/ok.grammar");
    // The list counts as read although most of its entries are dropped: a bad entry is skipped by
    // itself and does not spoil its neighbours. In the "Slash" entry %2F decodes to a slash, which
    // would turn the file name into the path "a/b.grammar".
    QVERIFY(fetch(list(format("Local file", "", "file:///etc/passwd") +
                       format("Slash", "", "https://grammars.example/a%2Fb.grammar") +
                       format("Dots", "", "https://grammars.example/..") +
                       format("Hidden", "", "https://grammars.example/.x.grammar") +
                       format("Plain http", "", "http://grammars.example/p.grammar") +
                       format("Other scheme", "", "ftp://grammars.example/f.grammar") +
                       format("No grammar file", "", "https://grammars.example/readme.txt") +
                       format("Relative", "", "beta.grammar") +
                       "<format><name long=\"Without grammar\"/></format>\n" +
                       format("Good", "", "https://grammars.example/good.grammar") +
                       format("Loopback", "", loopback.toUtf8()))));
    QStringList names;
    for (const RemoteGrammar &g : GrammarManager::shared().remoteGrammars())
        names << g.name;
    // The whole list is compared, so an entry wrongly let through fails the test just as a missing
    // one does.
    QCOMPARE(names, (QStringList{"Good", "Loopback"}));
}

// The list is kept for the run: hiding the menu and filling it again works on the entries already
// fetched. The menu follows the installed grammars too, so an entry goes once a grammar of that
// name is there.
void RemoteGrammarsTest::listIsFetchedOncePerRunAndFollowsTheSetting()
{
    QMainWindow window;
    MainMenu::install(&window);
    auto *download = window.findChild<QMenu *>("remoteGrammarsMenu");
    const QByteArray body = list(format("Alpha", "<type extension=\"alp\"/>", "https://grammars.example/alpha.grammar"));
    QVERIFY(fetch(body));
    QVERIFY(download->menuAction()->isVisible());
    // Switched off: hidden and disabled; on again: back, without a second fetch.
    GrammarManager::shared().hideGrammarDownloadMenu();
    QVERIFY(!download->menuAction()->isVisible());
    QVERIFY(!download->menuAction()->isEnabled());
    GrammarManager::shared().fillGrammarDownloadMenu();
    QVERIFY(download->menuAction()->isVisible());
    QVERIFY(download->menuAction()->isEnabled());
    // Gives a wrongly started second request the time to reach the server before the requests are
    // counted.
    QTest::qWait(50);
    QCOMPARE(m_server->requests.size(), 1);
    // A grammar installed under a listed name leaves the download menu.
    const QString path = Paths::grammarsDir() + "/alpha.grammar";
    // The name inside the grammar, "Alpha", is the same as the listed name. It was the only entry,
    // so the download menu becomes empty and with that hidden.
    writeFile(path, grammarText("Alpha", "fileextension=\"alp\""));
    GrammarManager::shared().resourceInstalled(path);
    QCOMPARE(menuTitles(download), QStringList());
    QVERIFY(!download->menuAction()->isVisible());
    QCOMPARE(menuTitles(window.findChild<QMenu *>("installedGrammarsMenu")), QStringList{"Alpha"});
}

void RemoteGrammarsTest::listWaitsWhileTheNetworkIsDown()
{
    // Captured by reference, so setting it to true further down changes what the catalogue is told
    // without handing over a new function.
    bool connected = false;
    GrammarManager::shared().setReachability([&] { return connected; });
    // fetch() can't be used here: it would wait for an end signal that must not come while the
    // network is down.
    m_server->answers.insert("/formats.xml", {200, list(format("Alpha", "", "https://grammars.example/a.grammar"))});
    QSignalSpy ended(&GrammarManager::shared(), &GrammarManager::remoteListEnded);
    GrammarManager::shared().fillGrammarDownloadMenu();
    QTest::qWait(100);
    QVERIFY(m_server->requests.isEmpty());
    // The held-back attempt does not count as the run's one fetch. If it did, the list would never
    // be asked for once the network is back.
    QVERIFY(!GrammarManager::shared().downloadStarted());
    GrammarManager::shared().networkReachabilityChanged(); // still down
    QTest::qWait(50);
    QVERIFY(m_server->requests.isEmpty());
    connected = true;
    // Changing the variable alone starts nothing. The catalogue asks again when it is notified,
    // and remembers by itself that a list is still wanted.
    GrammarManager::shared().networkReachabilityChanged();
    QVERIFY(ended.wait(10000));
    QCOMPARE(m_server->requests.size(), 1);
    QCOMPARE(GrammarManager::shared().remoteGrammars().size(), 1);
}

void RemoteGrammarsTest::onlyAnAddressOverHttpsIsFetched()
{
    // The second value says whether the address may be fetched. "formats.xml" has no scheme at
    // all, and the last row is the loopback exception.
    const QList<QPair<QString, bool>> rows = {
        {QString(), false},
        {"file:///tmp/formats.xml", false},
        {"http://grammars.example/formats.xml", false},
        {"ftp://grammars.example/formats.xml", false},
        {"formats.xml", false},
        {"https://grammars.example/formats.xml", true},
        {m_server->url("/formats.xml"), true},
    };
    for (const auto &[address, fetched] : rows) {
        Settings::shared().setValue("GrammarCollectionXML", address);
        QString refusal;
        // The address and the refusal text exclude each other: a refused address gives an empty
        // URL and a reason, an accepted one gives the URL and no reason.
        QCOMPARE(GrammarManager::grammarCollectionUrl(&refusal).isEmpty(), !fetched);
        QCOMPARE(refusal.isEmpty(), fetched);
    }
    // A refused address is never asked for.
    Settings::shared().setValue("GrammarCollectionXML", QStringLiteral("file://%1/formats.xml").arg(m_folders->root()));
    // A good list really lies at the refused address, so an empty result below shows that the file
    // was not read and not merely that it was missing.
    writeFile(m_folders->root() + "/formats.xml", list(format("Alpha", "", "https://grammars.example/a.grammar")));
    GrammarManager::shared().fillGrammarDownloadMenu();
    QTest::qWait(50);
    QVERIFY(!GrammarManager::shared().downloadStarted());
    QVERIFY(GrammarManager::shared().remoteGrammars().isEmpty());
}

void RemoteGrammarsTest::lookupAndMenuInstall()
{
    // The first entry names two extensions in one attribute, separated by a space. The second also
    // has an extension, one that no lookup here uses, so it can only be found by its type.
    QVERIFY(fetch(list(format("ByExtension", "<type extension=\"gif giff\"/>", "https://g.example/ext.grammar") +
                       format("ByType", "<type uti=\"public.gif\" extension=\"other\"/>",
                              "https://g.example/uti.grammar") +
                       format("Served", "<type extension=\"srv\"/>", m_server->url("/dl/served.grammar").toUtf8()))));
    GrammarManager &catalogue = GrammarManager::shared();
    // Both of the first two entries fit this call, one by extension and one by type. The type
    // wins, although the extension match comes first in the list.
    QCOMPARE(catalogue.remoteGrammarForUTI("public.gif", "gif"), QUrl("https://g.example/uti.grammar"));
    // Without a type the extension decides, and "giff" is found as the second word of "gif giff".
    QCOMPARE(catalogue.remoteGrammarForUTI(QString(), "giff"), QUrl("https://g.example/ext.grammar"));
    QCOMPARE(catalogue.remoteGrammarForUTI(QString(), "GIF"), QUrl()); // exact
    QCOMPARE(catalogue.remoteGrammarForUTI("public.none", "none"), QUrl());

    // Choosing a menu item installs it into the grammar folder.
    m_server->answers.insert("/dl/served.grammar", {200, grammarText("Served", "fileextension=\"srv\"")});
    QMainWindow window;
    MainMenu::install(&window);
    auto *download = window.findChild<QMenu *>("remoteGrammarsMenu");
    QSignalSpy installed(&catalogue, &GrammarManager::installedGrammarsChanged);
    // The position in the titles is used as the position in the actions, so both must list the
    // same items in the same order.
    download->actions().at(menuTitles(download).indexOf("Served"))->trigger();
    QVERIFY(installed.wait(10000));
    // The file takes its name from the last part of the address: "/dl/served.grammar" becomes
    // "served.grammar" in the grammar folder.
    QVERIFY(QFile::exists(Paths::grammarsDir() + "/served.grammar"));
    QCOMPARE(catalogue.installedGrammarForUTI(QString(), "srv"), Paths::grammarsDir() + "/served.grammar");
    QVERIFY(!menuTitles(download).contains("Served"));
}

void RemoteGrammarsTest::mappingLookupsNeverAnswerADownload()
{
    // A grammar reference asks the core manager, which asks the catalogue:
    // a downloadable grammar is no answer, an installed one is.
    QVERIFY(fetch(list(format("Remote", "<type uti=\"public.rmt\" extension=\"rmt\"/>",
                              m_server->url("/r.grammar").toUtf8()))));
    // Shows first that the catalogue does know a downloadable grammar for "rmt", so the empty
    // answer of the manager below is a decision and not a missing entry.
    QVERIFY(GrammarManager::shared().remoteGrammarForUTI("public.rmt", "rmt").isValid());
    HGRAMMARMANAGER hManager = GrammarManager::shared().hGrammarManager();
    for (const char *ext : {"rmt"}) {
        Ref<HSTRING> hExt = StringBridge::stringHandle(QString::fromLatin1(ext));
        HGRAMMAR hFound = nullptr;
        // Finding nothing is not an error: the call returns 0 and leaves the handle null, so the
        // result code and the handle have to be checked separately.
        QCOMPARE(GrammarManagerQueryGrammarByFileExtension(hManager, hExt.get(), &hFound), RC(0));
        QVERIFY(!hFound);
    }
    QVERIFY(m_server->requests.size() == 1); // the list only, never the grammar
    writeFile(Paths::grammarsDir() + "/local.grammar", grammarText("Local", "fileextension=\"rmt\""));
    test::scanInstalledGrammars();
    Ref<HSTRING> hExt = StringBridge::stringHandle(QStringLiteral("rmt"));
    HGRAMMAR hFound = nullptr;
    QCOMPARE(GrammarManagerQueryGrammarByFileExtension(hManager, hExt.get(), &hFound), RC(0));
    QVERIFY(hFound);
    QCOMPARE(grammarName(hFound), QStringLiteral("Local"));
    // The grammar found is taken out of the manager again before the next case, which is about a
    // grammar the user opened.
    GrammarManagerUnregisterGrammar(hManager, nullptr, hFound);
    // An opened grammar answers from the manager itself.
    writeFile(m_folders->root() + "/opened.grammar", grammarText("Opened", "fileextension=\"opn\""));
    HGRAMMAR hOpened = GrammarManager::shared().openedGrammars().openGrammarFile(m_folders->root() + "/opened.grammar");
    QVERIFY(hOpened);
    Ref<HSTRING> hOpn = StringBridge::stringHandle(QStringLiteral("opn"));
    HGRAMMAR hByOpened = nullptr;
    QCOMPARE(GrammarManagerQueryGrammarByFileExtension(hManager, hOpn.get(), &hByOpened), RC(0));
    // The very same handle comes back, not a second copy loaded from the file.
    QCOMPARE(hByOpened, hOpened);
    QCOMPARE(m_server->requests.size(), 1);
}

// The rows fix the order of preference: an opened grammar before an installed one, and that before
// a download. They also fix what the two settings change: without asking, a local grammar is
// applied at once, but a download still needs a yes.
void RemoteGrammarsTest::suggestions_data()
{
    // Where grammars for the file are: opened, installed, downloadable.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("opened");    // grammar attributes, empty: none
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("remoteType"); // the list's <type>, empty: none
    QTest::addColumn<bool>("showRemote");
    QTest::addColumn<bool>("ask");
    QTest::addColumn<QString>("title");     // the question, empty: none
    QTest::addColumn<QString>("applied");   // the grammar applied at once, empty: none
    // All three sources match the same extension, so in rows that fill more than one the order
    // alone decides which is suggested.
    const QString ext = "fileextension=\"ext\"";
    const QString remoteExt = "<type extension=\"ext\"/>";
    QTest::newRow("opened first") << "a.ext" << ext << ext << remoteExt << true << true << "Apply opened grammar?"
                                  << QString();
    QTest::newRow("then installed") << "a.ext" << QString() << ext << remoteExt << true << true
                                    << "Apply installed grammar?" << QString();
    QTest::newRow("then downloadable") << "a.ext" << QString() << QString() << remoteExt << true << true
                                       << "Download grammar?" << QString();
    QTest::newRow("download asked even when not asking") << "a.ext" << QString() << QString() << remoteExt << true
                                                         << false << "Download grammar?" << QString();
    QTest::newRow("installed applied at once") << "a.ext" << QString() << ext << remoteExt << true << false
                                               << QString() << "Installed";
    QTest::newRow("opened applied at once") << "a.ext" << ext << QString() << QString() << true << false << QString()
                                            << "Opened";
    QTest::newRow("downloads switched off") << "a.ext" << QString() << QString() << remoteExt << false << true
                                            << QString() << QString();
    QTest::newRow("nothing matches") << "a.zzz" << ext << ext << remoteExt << true << true << QString() << QString();
    // Installed and downloadable grammars compare the extension exactly, so "EXT" finds neither.
    // The next row shows that opened grammars do find it.
    QTest::newRow("extension of another case") << "a.EXT" << QString() << ext << remoteExt << true << true
                                               << QString() << QString();
    QTest::newRow("opened extension ignores case") << "a.EXT" << ext << QString() << QString() << true << true
                                                   << "Apply opened grammar?" << QString();
    // A grammar made for PNG files carries only their type identifier.
    QTest::newRow("opened by type") << "p.png" << "uti=\"public.png\"" << QString() << QString() << true << true
                                    << "Apply opened grammar?" << QString();
    QTest::newRow("installed by type") << "p.png" << QString() << "uti=\"public.png\"" << QString() << true << true
                                       << "Apply installed grammar?" << QString();
    QTest::newRow("downloadable by type") << "p.png" << QString() << QString() << "<type uti=\"public.png\"/>" << true
                                          << true << "Download grammar?" << QString();
    // public.data fits any file, so a match on it would offer this grammar for everything. All
    // three sources have to ignore it.
    QTest::newRow("every file's type matches nothing") << "d.bin" << "uti=\"public.data\"" << "uti=\"public.data\""
                                                       << "<type uti=\"public.data\"/>" << true << true << QString()
                                                       << QString();
    QTest::newRow("type differing in case") << "p.png" << "uti=\"Public.PNG\"" << QString() << QString() << true
                                            << true << QString() << QString();
}

void RemoteGrammarsTest::suggestions()
{
    QFETCH(QString, file);
    QFETCH(QString, opened);
    QFETCH(QString, installed);
    QFETCH(QString, remoteType);
    QFETCH(bool, showRemote);
    QFETCH(bool, ask);
    QFETCH(QString, title);
    QFETCH(QString, applied);
    // Settings and grammars are all in place before the file is opened, since opening it is what
    // starts the search.
    Settings::shared().setValue("ShowRemoteGrammars", showRemote);
    Settings::shared().setValue("AskBeforeApplyingGrammar", ask);
    if (!installed.isEmpty())
        writeFile(Paths::grammarsDir() + "/installed.grammar", grammarText("Installed", installed.toUtf8()));
    // The scan is run even when the row installs nothing. A suggestion can wait for the first scan
    // to end, so this keeps that wait out of the test.
    test::scanInstalledGrammars();
    if (!remoteType.isEmpty())
        QVERIFY(fetch(list(format("Remote", remoteType.toUtf8(), "https://grammars.example/remote.grammar"))));
    if (!opened.isEmpty()) {
        writeFile(m_folders->root() + "/opened.grammar", grammarText("Opened", opened.toUtf8()));
        QVERIFY(GrammarManager::shared().openedGrammars().openGrammarFile(m_folders->root() + "/opened.grammar"));
    }
    test::PromptsScope prompts;
    // Answers count from 0, so this is the button that declines. The rows with a question can then
    // check that no grammar was applied.
    prompts->alertAnswers = {1}; // the second button: nothing applied
    ReferenceDocument *doc = openFile(file);
    QVERIFY(doc);
    if (!title.isEmpty()) {
        QTRY_COMPARE(prompts->alerts.size(), 1);
        QCOMPARE(prompts->alerts.first().title, title);
        QCOMPARE(prompts->alerts.first().objectName, QStringLiteral("SuggestGrammarPanel"));
        // The question is recorded before its answer has been worked through, so the test waits
        // for the suggester to finish before it looks at the document.
        QTRY_VERIFY(!GrammarSuggester::shared().suggesting());
        QVERIFY(!doc->hGrammar());
    } else if (!applied.isEmpty()) {
        QTRY_VERIFY(doc->hGrammar());
        QCOMPARE(grammarName(doc->hGrammar()), applied);
    } else {
        QTRY_VERIFY(!doc->resultsVisible());
    }
    // A late or second question would turn up in this time; the count after it must still be one
    // for rows with a title and none for the rest.
    QTest::qWait(20);
    QCOMPARE(prompts->alerts.size(), title.isEmpty() ? 0 : 1);
    if (!applied.isEmpty() || title.isEmpty())
        QVERIFY(!GrammarSuggester::shared().suggesting());
    // A download is only ever asked for: nothing was fetched but the list.
    for (const QByteArray &request : m_server->requests)
        QCOMPARE(request, QByteArray("GET /formats.xml"));
}

// Follows a download from the question to the mapped file: the yes starts the download, the
// grammar lands in the grammar folder and is then applied to the document that asked.
void RemoteGrammarsTest::downloadIsAskedAndAppliedOnce()
{
    Settings::shared().setValue("AskBeforeApplyingGrammar", true);
    const QString grammarUrl = m_server->url("/dl/beta.grammar");
    m_server->answers.insert("/dl/beta.grammar", {200, grammarText("Beta", "fileextension=\"bet\"")});
    QVERIFY(fetch(list(format("Beta", "<type extension=\"bet\"/>", grammarUrl.toUtf8()))));
    test::scanInstalledGrammars();
    test::PromptsScope prompts;
    prompts->alertAnswers = {0}; // "OK"
    ReferenceDocument *doc = openFile("b.bet");
    QTRY_COMPARE(prompts->alerts.size(), 1);
    // A copy, because the list of alerts grows when the second document is opened.
    const Alert asked = prompts->alerts.first();
    QCOMPARE(asked.title, QStringLiteral("Download grammar?"));
    // The question names where the grammar comes from.
    QCOMPARE(asked.informativeText, QStringLiteral("A grammar for this file is available online (%1)").arg(grammarUrl));
    QVERIFY(asked.informativeText.contains(QStringLiteral("127.0.0.1:%1").arg(m_server->port())));
    QCOMPARE(asked.buttons, (QStringList{"OK", "No"}));
    // This one wait covers the download, the installation and the applying, hence the longer
    // limit.
    QTRY_VERIFY_WITH_TIMEOUT(doc->hGrammar() != nullptr, 10000);
    QCOMPARE(grammarName(doc->hGrammar()), QStringLiteral("Beta"));
    QVERIFY(QFile::exists(Paths::grammarsDir() + "/beta.grammar"));
    QCOMPARE(m_server->requests.last(), QByteArray("GET /dl/beta.grammar"));
    // The user agreed once: no second question for applying it.
    QTest::qWait(20);
    QCOMPARE(prompts->alerts.size(), 1);

    // Another document of that kind now hears of the installed grammar.
    prompts->alertAnswers = {1};
    ReferenceDocument *other = openFile("c.bet");
    QTRY_COMPARE(prompts->alerts.size(), 2);
    // The grammar now lies in the grammar folder and is also open, since it was applied to the
    // first document. Opened grammars come first, so the question speaks of an opened one.
    QCOMPARE(prompts->alerts.last().title, QStringLiteral("Apply opened grammar?"));
    QVERIFY(!other->hGrammar());
}

void RemoteGrammarsTest::secondDocumentWhileAQuestionIsUp()
{
    writeFile(Paths::grammarsDir() + "/w.grammar", grammarText("Wave", "fileextension=\"wav\""));
    test::scanInstalledGrammars();
    test::PromptsScope prompts;
    // Questions are now recorded but left open until answerPending() is called, which keeps the
    // first one up while the second document arrives.
    prompts->holdAnswers = true;
    prompts->alertAnswers = {1};
    ReferenceDocument *first = openFile("a.wav");
    QTRY_COMPARE(prompts->alerts.size(), 1);
    // This state is what keeps the second document from being asked: one question at a time for
    // the whole program, not one for each document.
    QVERIFY(GrammarSuggester::shared().suggesting());
    ReferenceDocument *second = openFile("b.wav");
    QVERIFY(second);
    QTest::qWait(50);
    // No second question.
    QCOMPARE(prompts->alerts.size(), 1);
    QVERIFY(prompts->answerPending()); // "Cancel"
    QTRY_VERIFY(!GrammarSuggester::shared().suggesting());
    QVERIFY(!first->hGrammar());
    // Answered: the next document is asked again.
    prompts->alertAnswers = {1};
    ReferenceDocument *third = openFile("c.wav");
    QVERIFY(third);
    QTRY_COMPARE(prompts->alerts.size(), 2);
    // The last question is answered too, so that none is left open when cleanup() closes the
    // documents.
    QVERIFY(prompts->answerPending());
}

void RemoteGrammarsTest::completeGrammarWindowIsHidden_data()
{
    // The window is hidden only if the setting is on and the grammar calls itself complete; each
    // of the last two rows takes away one of these conditions.
    QTest::addColumn<bool>("hide");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("complete, hiding on") << true << true << true;
    QTest::newRow("incomplete, hiding on") << true << false << false;
    QTest::newRow("complete, hiding off") << false << true << false;
}

void RemoteGrammarsTest::completeGrammarWindowIsHidden()
{
    QFETCH(bool, hide);
    QFETCH(bool, complete);
    QFETCH(bool, hidden);
    Settings::shared().setValue("HideCompleteGrammars", hide);
    // Without a question the grammar is applied as soon as the file is open, so no prompts have to
    // be answered here.
    Settings::shared().setValue("AskBeforeApplyingGrammar", false);
    writeFile(Paths::grammarsDir() + "/h.grammar",
              grammarText("Hid", complete ? "fileextension=\"hid\" complete=\"yes\"" : "fileextension=\"hid\""));
    test::scanInstalledGrammars();
    // The recording list works on the catalogue's own grammar manager and log, so it sees the same
    // grammars as the list it replaces.
    RecordingOpenedGrammars opened(GrammarManager::shared().hGrammarManager(), GrammarManager::shared().hLog());
    DocumentServices services = DocumentList::shared().services();
    // Only this one service is exchanged, and before the file is opened, so that the new document
    // works with the recording list.
    services.openedGrammars = &opened;
    DocumentList::shared().setServices(services);
    ReferenceDocument *doc = openFile("a.hid");
    QTRY_VERIFY(doc->hGrammar());
    BOOL isComplete = FALSE;
    // Asks the loaded grammar itself, to make sure that the attribute written above has reached it
    // before the hiding is judged.
    QCOMPARE(GrammarQueryComplete(doc->hGrammar(), &isComplete), RC(0));
    QCOMPARE(bool(isComplete), complete);
    // Compares handles and count together: the applied grammar was hidden exactly once, or nothing
    // was hidden at all.
    QCOMPARE(opened.hidden, hidden ? QList<HGRAMMAR>{doc->hGrammar()} : QList<HGRAMMAR>());
    // The recording list lives on this function's stack. The document has to be closed and gone
    // before the list is, and the changed mark is cleared so that unsaved changes can't hold up
    // the closing.
    doc->setChanged(false);
    doc->close();
    QTRY_VERIFY(DocumentList::shared().documents().isEmpty());
    opened.closeAll();
    // The catalogue's own list is put back before the function ends; otherwise the services would
    // keep pointing at a destroyed object.
    services.openedGrammars = &GrammarManager::shared().openedGrammars();
    DocumentList::shared().setServices(services);
}

void RemoteGrammarsTest::grammarFolderWithUnreadableFilesAndLoops()
{
    const QString folder = Paths::grammarsDir();
    writeFile(folder + "/good.grammar", grammarText("Good", "fileextension=\"gd\""));
    writeFile(folder + "/deep/er/nested.grammar", grammarText("Nested", "fileextension=\"ns\""));
    writeFile(folder + "/locked.grammar", grammarText("Locked", "fileextension=\"lk\""));
    // No permissions at all, so even the owner can't read the file.
    QVERIFY(QFile::setPermissions(folder + "/locked.grammar", QFileDevice::Permissions()));
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end.
    writeFile(folder + "/garbage.grammar", QByteArray("\x00\xff\x10 no xml", 11));
    // Sixty bytes are a valid beginning without the closing tags, unlike the file above, which is
    // no XML from the start.
    writeFile(folder + "/truncated.grammar", grammarText("Cut", "").left(60));
    // Loops: a folder linking to its parent, files linking to each other,
    // a link to nowhere, a link to a grammar elsewhere.
    QVERIFY(QFile::link(folder, folder + "/deep/up"));
    QVERIFY(QFile::link(folder + "/b.grammar", folder + "/a.grammar"));
    QVERIFY(QFile::link(folder + "/a.grammar", folder + "/b.grammar"));
    QVERIFY(QFile::link(folder + "/missing.grammar", folder + "/dangling.grammar"));
    writeFile(m_folders->root() + "/outside/linked.grammar", grammarText("Linked", "fileextension=\"ln\""));
    // The same grammar can be reached through a folder link and a file link. If folder links were
    // followed, "Linked" would appear twice in the result.
    QVERIFY(QFile::link(m_folders->root() + "/outside", folder + "/outsidefolder"));
    QVERIFY(QFile::link(m_folders->root() + "/outside/linked.grammar", folder + "/linkedfile.grammar"));
    test::scanInstalledGrammars();
    QStringList names;
    for (const InstalledGrammar &g : GrammarManager::shared().installedGrammars())
        names << g.name;
    // Entries without a name are left out of the comparison, so the test does not say whether a
    // file that can't be read gets an entry of its own.
    names.removeAll(QString());
    // Sorted because the order in which the scan finds the files is not part of what is checked.
    names.sort();
    // A file link is a file; folder links are not followed (each grammar once).
    QStringList expected{"Good", "Linked", "Nested"};
    if (::geteuid() != 0) // the superuser reads any file
        QVERIFY(!names.contains("Locked"));
    // Removed for the superuser's sake, who does get this grammar, so that one expected list
    // serves both cases.
    names.removeAll("Locked");
    QCOMPARE(names, expected);
    QFile::setPermissions(folder + "/locked.grammar", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
VX_GUI_TEST_MAIN(RemoteGrammarsTest)
#include "remotegrammars_test.moc"
