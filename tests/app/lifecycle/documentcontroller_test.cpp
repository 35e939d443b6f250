// The program's document controller and the start panels, in the real
// application object: File > New and New Binary File, the count of open
// grammars, the notices, "OpenedDocumentPreviously", the start panel after
// the last document, the open dialog's hidden-files switch, the panels
// themselves, a new user's first grammar, and quitting with documents of
// every kind open.

#include "guitest.h"
#include "sessionof.h"
#include "programdocuments.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>

#include "actions/programactions.h"
#include "actions/windowactions.h"
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/structurenode.h"
#include "lifecycle/startpanels.h"
#include "lifecycle/vantorixitapplication.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "lifecycle/vantorixitdocumentcontroller.h"
#include "mapping/mappingsession.h"
#include "platform/notificationhub.h"
#include "platform/paths.h"
#include "platform/recentdocuments.h"
#include "platform/settings.h"
#include "platform/urlopener.h"
#include "text/stringbridge.h"
#include "window/documentlist.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <QDir>

#include <grammar.h>
#include <mem.h>
#include <results.h>
#include <structure.h>
#include <structureelement.h>

using namespace vx;
using vx::window::DocumentList;
using vx::window::GrammarWindow;

namespace {

using test::closeEverything;
using test::openedGrammars;

// Overwrites a file that is already there and hands back its own argument, so a call can stand
// where the path is needed, as in QUrl::fromLocalFile(writeFile(...)).
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // QFile closes when f goes out of scope, so the bytes have been written out by the time the
    // caller opens the path.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

// Object names of the start panels on the screen; a panel that exists but is hidden does not
// count. topLevelWidgets() promises no order, which does not matter to the callers here: they
// expect no name or a single one.
QStringList visiblePanels()
{
    QStringList names;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<StartPanelWindow *>(w) != nullptr)
            names << w->objectName();
    return names;
}

// The PNG signature and an IHDR chunk of the given width.
QByteArray pngBytes(quint32 width)
{
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    // The explicit size is needed because the literal begins with zero bytes, where a plain C
    // string would end. The hex escape stops before the I, which is no hex digit.
    b += QByteArray("\x00\x00\x00\x0dIHDR", 8);
    // Most significant byte first, as PNG stores its numbers: a width of 7 gives 00 00 00 07.
    for (int shift = 24; shift >= 0; shift -= 8)
        b += char((width >> shift) & 0xff);
    // These 9 bytes and the 4 of the width make the 13 (0x0d) that the chunk's length field
    // announces.
    b += QByteArray("\x00\x00\x00\x01\x08\x02\x00\x00\x00", 9);
    // The place of the chunk's checksum, filled with zeros whatever the width is. No image data
    // follows, so this is the start of a PNG and not a picture that can be shown.
    b += QByteArray(4, '\0');
    return b;
}

} // namespace

// Qt Test runs the slots in the order they are declared here, with init() and cleanup() around
// each data row and not just around each function. A test may therefore leave its documents open,
// and counts a row needs are taken relative to a value read at its start where the state belongs
// to a shared object.
class DocumentControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void fileNewMakesAGrammar();
    void newBinaryFileIsUntitled();
    void windowsOfOpenedGrammars_data();
    void windowsOfOpenedGrammars();
    void noticesOfOpenedAndClosedDocuments_data();
    void noticesOfOpenedAndClosedDocuments();
    void startPanelAfterTheLastDocument_data();
    void startPanelAfterTheLastDocument();
    void openDialogKeepsTheHiddenFilesSwitch();
    void openDialogStartsWhereTheLastDocumentWas_data();
    void openDialogStartsWhereTheLastDocumentWas();
    void panels_data();
    void panels();
    void startPanelsAreCentredOnTheScreen_data();
    void startPanelsAreCentredOnTheScreen();
    void simplePanelStaysWhenNewFileFails();
    void firstStartShowsTheGrammarFolder();
    void startPanelSelectsTheDocumentsOfTheLastQuit();
    void newUserCycle();
    // Last: the quit ends the program's observation of settings.
    void quitWithEveryKindOfDocument();

private:
    // Held by pointer so that every row gets a new set and cleanup() can end it at a chosen
    // moment. The tests put their files under its root().
    std::unique_ptr<test::FreshFolders> m_folders;
};

// The folders are replaced first, so whatever closeEverything() sets off already meets the new
// ones.
void DocumentControllerTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
    closeEverything();
}

// Runs after a failed row too. The order matters: windows and documents first, then the grammars
// that were opened without a window, then the objects waiting for deleteLater(), and the folders
// last, so that nothing is destroyed after the folders it was opened from.
void DocumentControllerTest::cleanup()
{
    closeEverything();
    openedGrammars().closeAll();
    test::drainDeferredDeletes();
    m_folders.reset();
}

// Triggers the menu's own action, then follows one grammar through its life: the count goes from
// before to before + 1 and back, and the signal comes once for each of the two changes.
void DocumentControllerTest::fileNewMakesAGrammar()
{
    test::PromptsScope prompts;
    VantorixItDocumentController &controller = VantorixItDocumentController::shared();
    QSignalSpy counted(&controller, &VantorixItDocumentController::openedGrammarsChanged);
    // The controller is shared by all the tests, so its count is compared with this value and not
    // with zero.
    const quint64 before = controller.openedGrammars();
    QAction *newDocument = ProgramActions::shared().newDocument();
    QVERIFY(newDocument->isEnabled());
    newDocument->trigger();
    QCOMPARE(GrammarWindow::windows().size(), 1);
    // A grammar is no binary document: it shows up among the grammar windows while the list of
    // reference documents stays empty.
    QVERIFY(DocumentList::shared().documents().isEmpty());
    GrammarWindow *w = GrammarWindow::windows().first();
    QVERIFY(w->isVisible());
    QCOMPARE(w->objectName(), QStringLiteral("GrammarDocument"));
    QCOMPARE(controller.openedGrammars(), before + 1);
    QCOMPARE(counted.size(), 1);
    // The window and the list of opened grammars must hold the same core handle, not two readings
    // of one grammar.
    QCOMPARE(openedGrammars().grammarAt(0), w->hGrammar());
    QVERIFY(Settings::shared().boolValue(QStringLiteral("OpenedDocumentPreviously"), false));
    w->close();
    // The closed window is deleted later by the event loop; the counts below are read once that
    // has happened.
    test::drainDeferredDeletes();
    QCOMPARE(controller.openedGrammars(), before);
    QCOMPARE(counted.size(), 2);
    QCOMPARE(openedGrammars().count(), 0);
}

// The counterpart of fileNewMakesAGrammar(): a reference document without a URL and without bytes,
// and neither the grammar count nor the grammar windows change. It is left open for cleanup() to
// close.
void DocumentControllerTest::newBinaryFileIsUntitled()
{
    test::PromptsScope prompts;
    const quint64 grammars = VantorixItDocumentController::shared().openedGrammars();
    QAction *newFile = ProgramActions::shared().newReferenceFile();
    QCOMPARE(vx::test::shownText(newFile->text()), QStringLiteral("New Binary File"));
    QVERIFY(newFile->isEnabled());
    newFile->trigger();
    const QList<document::ReferenceDocument *> docs = DocumentList::shared().documents();
    QCOMPARE(docs.size(), 1);
    QVERIFY(docs.first()->fileUrl().isEmpty());
    QCOMPARE(docs.first()->length(), qint64(0));
    QCOMPARE(VantorixItDocumentController::shared().openedGrammars(), grammars);
    QVERIFY(GrammarWindow::windows().isEmpty());
}

void DocumentControllerTest::windowsOfOpenedGrammars_data()
{
    // What the catalogue asks of the opened grammars' windows, in order:
    // s shows, h hides; then whether the window is on the screen.
    QTest::addColumn<QString>("steps");
    // False both when the window is hidden and when none was ever made; the test tells the two
    // apart by its pointer.
    QTest::addColumn<bool>("visible");
    QTest::newRow("shown") << "s" << true;
    QTest::newRow("shown twice: one window") << "ss" << true;
    QTest::newRow("hidden without a window: none made") << "h" << false;
    QTest::newRow("shown, hidden") << "sh" << false;
    QTest::newRow("shown, hidden, shown again") << "shs" << true;
    QTest::newRow("hidden twice, shown") << "shhs" << true;
}

// The windows of grammars opened without one (the catalogue's menus and
// suggestions): at most one per grammar, hidden and shown again as the same
// window; closing it closes the grammar.
void DocumentControllerTest::windowsOfOpenedGrammars()
{
    // Plays the row's steps one letter at a time and checks the windows after each. For "shs" the
    // first s makes the window, h must keep it, and the last s must bring the same object back.
    QFETCH(QString, steps);
    QFETCH(bool, visible);
    test::PromptsScope prompts;
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("shown.grammar")),
                                   QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"0.1.0\">\n"
                                              "<grammar name=\"Shown\" start=\"id:1\">\n<structure name=\"File\" "
                                              "id=\"1\">\n<binary name=\"Head\" id=\"2\" length=\"2\"/>\n"
                                              "</structure>\n</grammar>\n</zelm>\n"));
    // Opens the grammar in the list alone: there is a handle to ask with, but no window until a
    // step shows one.
    HGRAMMAR hGrammar = openedGrammars().openGrammarFile(path);
    QVERIFY(hGrammar != nullptr);
    QVERIFY(GrammarWindow::windows().isEmpty());
    // Null until a step makes a window, and null again once that window is deleted, which the end
    // of the test relies on.
    QPointer<GrammarWindow> window;
    for (const QChar step : steps) {
        if (step == QLatin1Char('s'))
            openedGrammars().showWindowOf(hGrammar);
        else
            openedGrammars().hideWindowOf(hGrammar);
        QVERIFY(GrammarWindow::windows().size() <= 1);
        if (!GrammarWindow::windows().isEmpty()) {
            // The first window seen is only remembered; from then on any other object in its place
            // fails the row.
            if (window)
                QCOMPARE(GrammarWindow::windows().first(), window.data());
            window = GrammarWindow::windows().first();
        }
    }
    // The null test comes first because the row "h" never gets a window. That row ends at the
    // return below, before anything uses the pointer.
    QCOMPARE(window && window->isVisible(), visible);
    if (!window)
        return;
    QCOMPARE(window->hGrammar(), hGrammar);
    QCOMPARE(window->document()->fileUrl(), QUrl::fromLocalFile(path));
    if (visible)
        test::screenshot(window, QStringLiteral("opened-grammar-window"));
    // Closing the window closes the grammar.
    window->close();
    test::drainDeferredDeletes();
    // The pointer clears itself only when the object is destroyed, so this tells a deleted window
    // from one that is merely hidden.
    QVERIFY(!window);
    QCOMPARE(openedGrammars().count(), 0);
}

void DocumentControllerTest::noticesOfOpenedAndClosedDocuments_data()
{
    // Attributes put into the grammar element of the test's file as they stand.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QVariantMap>("opened"); // empty: no notice
    QTest::newRow("type and extension")
        << QByteArray("uti=\"public.png\" fileextension=\"png\"")
        << QVariantMap{{QString::fromLatin1(notice::GrammarOpenedKeyUTI), QStringLiteral("public.png")},
                       {QString::fromLatin1(notice::GrammarOpenedKeyFileExtension), QStringLiteral("png")}};
    QTest::newRow("extension only")
        << QByteArray("fileextension=\"abc\"")
        << QVariantMap{{QString::fromLatin1(notice::GrammarOpenedKeyFileExtension), QStringLiteral("abc")}};
    // A grammar that names neither a type nor an extension opens like the others but sends no
    // notice of it.
    QTest::newRow("neither") << QByteArray() << QVariantMap();
}

void DocumentControllerTest::noticesOfOpenedAndClosedDocuments()
{
    QFETCH(QByteArray, header);
    QFETCH(QVariantMap, opened);
    test::PromptsScope prompts;
    // The callbacks below write to these locals by reference. The observer is declared after them
    // and so is destroyed before them.
    QList<QVariant> openedNotices;
    int closedNotices = 0;
    QObject observer;
    NotificationHub &hub = NotificationHub::shared();
    hub.observe(QString::fromLatin1(notice::GrammarOpened), nullptr, &observer,
                [&](const Notice &n) { openedNotices << n.object; });
    hub.observe(QString::fromLatin1(notice::GrammarClosed), nullptr, &observer, [&](const Notice &) { ++closedNotices; });
    // The text before the header ends in a space, so the start tag is well formed with attributes
    // and also with an empty header.
    const QString path = writeFile(m_folders->root() + "/n.grammar",
                                   "<?xml version=\"1.0\"?>\n<zelm version=\"0.1.0\"><grammar name=\"N\" start=\"id:1\" " +
                                       header + "><structure name=\"S\" id=\"1\"/></grammar></zelm>\n");
    DocumentList::shared().open({QUrl::fromLocalFile(path)});
    // The grammar need not be in the list when open() returns, so the test waits for it before it
    // looks at the notices.
    QTRY_COMPARE(openedGrammars().count(), 1);
    if (opened.isEmpty()) {
        QVERIFY(openedNotices.isEmpty());
    } else {
        QCOMPARE(openedNotices.size(), 1);
        // The whole map is compared, so a key too many fails as well as a missing one: the row
        // with only an extension must not carry a type.
        QCOMPARE(openedNotices.first().toMap(), opened);
    }
    // Closing any document, grammar or binary, tells.
    GrammarWindow::windows().first()->close();
    test::drainDeferredDeletes();
    QCOMPARE(closedNotices, 1);
    const QString bin = writeFile(m_folders->root() + "/b.bin", "bytes");
    // The same counter goes on from 1 to 2, now for a document that has no grammar.
    DocumentList::shared().open({QUrl::fromLocalFile(bin)});
    QVERIFY(DocumentList::shared().documents().first()->close());
    test::drainDeferredDeletes();
    QCOMPARE(closedNotices, 2);
}

void DocumentControllerTest::startPanelAfterTheLastDocument_data()
{
    // The setting decides whether there is a panel at all, the recent documents decide which one.
    // The last row has recent documents and still expects nothing, because the setting is off.
    QTest::addColumn<bool>("showStartupPanel");
    QTest::addColumn<bool>("withRecent");
    QTest::addColumn<QStringList>("panels");
    QTest::newRow("recent documents") << true << true << QStringList{"StartPanel"};
    QTest::newRow("no recent documents") << true << false << QStringList{"SimpleStartPanel"};
    QTest::newRow("panel off") << false << true << QStringList();
}

// Opens two binary files and a grammar and closes them one after the other; the panel may come
// only with the third close, whatever kind of document goes last.
void DocumentControllerTest::startPanelAfterTheLastDocument()
{
    QFETCH(bool, showStartupPanel);
    QFETCH(bool, withRecent);
    test::PromptsScope prompts;
    Settings::shared().setValue(QStringLiteral("ShowStartupPanel"), showStartupPanel);
    const QString one = writeFile(m_folders->root() + "/one.bin", "1");
    const QString two = writeFile(m_folders->root() + "/two.bin", "2");
    DocumentList::shared().open({QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)});
    ProgramActions::shared().newDocument()->trigger();
    // Done after the files are open, since opening them is what fills the list; the row with
    // recent documents adds none itself.
    if (!withRecent)
        RecentDocuments::shared().clear();
    // Not while documents are left.
    QList<document::ReferenceDocument *> docs = DocumentList::shared().documents();
    // A copy of the list, so docs.at(1) still means the second document after the first has
    // closed.
    QCOMPARE(docs.size(), 2);
    QVERIFY(docs.at(0)->close());
    GrammarWindow::windows().first()->close();
    test::drainDeferredDeletes();
    // One binary document is still open here, so even the rows that expect a panel must not have
    // one yet.
    QCOMPARE(visiblePanels(), QStringList());
    QVERIFY(docs.at(1)->close());
    test::drainDeferredDeletes();
    // QTEST compares with the "panels" column of the current row.
    QTEST(visiblePanels(), "panels");
    // A new document closes it again.
    ProgramActions::shared().newReferenceFile()->trigger();
    test::drainDeferredDeletes();
    QCOMPARE(visiblePanels(), QStringList());
    Settings::shared().setValue(QStringLiteral("ShowStartupPanel"), true);
}

// The prompts object records each question instead of showing a dialog, so the test can read what
// the dialog was asked to show and act as its user.
void DocumentControllerTest::openDialogKeepsTheHiddenFilesSwitch()
{
    test::PromptsScope prompts;
    const QString key = QString::fromLatin1(VantorixItDocumentController::kShowHiddenFiles);
    Settings::shared().setValue(key, false);
    ProgramActions::shared().openDocument()->trigger();
    // No answer was given for this dialog and it opens nothing: the document count after the
    // second dialog is 1, not 2.
    QCOMPARE(prompts->openQuestions.size(), 1);
    QVERIFY(!prompts->openQuestions.first().showHidden);
    QVERIFY(prompts->openQuestions.first().multiple);
    // The user turns the switch on: the next dialog starts with it on.
    QVERIFY(bool(prompts->openQuestions.first().showHiddenChanged));
    // Called as the dialog would on a click. The setting must change at once, without the dialog
    // being accepted.
    prompts->openQuestions.first().showHiddenChanged(true);
    QVERIFY(Settings::shared().boolValue(key, false));
    const QString hidden = writeFile(m_folders->root() + "/.hidden.bin", "h");
    // A list of answers, each a list of URLs: one dialog is answered, with one file.
    prompts->openAnswers = {{QUrl::fromLocalFile(hidden)}};
    ProgramActions::shared().openDocument()->trigger();
    QCOMPARE(prompts->openQuestions.size(), 2);
    QVERIFY(prompts->openQuestions.at(1).showHidden);
    QCOMPARE(DocumentList::shared().documents().size(), 1);
    Settings::shared().setValue(key, false);
}

void DocumentControllerTest::openDialogStartsWhereTheLastDocumentWas_data()
{
    // How documents were opened, in order: "dialog:<folder>" through the
    // open dialog, "list:<folder>" as from the command line or a drop,
    // "gone:<folder>" opened and the folder removed since; then the folder
    // the next dialog starts in ("~" the home folder).
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QString>("startsIn");
    QTest::newRow("nothing opened: home") << QStringList{} << "~";
    QTest::newRow("opened by the dialog") << QStringList{"dialog:a"} << "a";
    QTest::newRow("opened from elsewhere") << QStringList{"dialog:a", "list:b"} << "b";
    QTest::newRow("a grammar opened last") << QStringList{"list:b", "list:c/grammar"} << "c";
    QTest::newRow("its folder gone: home") << QStringList{"list:a", "gone:b"} << "~";
}

// The open dialog starts in the folder of the last document opened in this
// run, not in the program's working folder.
void DocumentControllerTest::openDialogStartsWhereTheLastDocumentWas()
{
    QFETCH(QStringList, opened);
    QFETCH(QString, startsIn);
    test::PromptsScope prompts;
    VantorixItDocumentController &controller = VantorixItDocumentController::shared();
    // The controller outlives the rows, so without this the row that opens nothing would still see
    // the folder of the row before it.
    controller.resetOpenFolder();
    const QString root = m_folders->root();
    for (const QString &step : opened) {
        // "list:c/grammar" splits into how "list" and where "c/grammar"; the part after the slash
        // only picks the kind of file, and the folder becomes c under the root.
        const QString how = step.section(u':', 0, 0);
        const QString where = step.section(u':', 1);
        const bool grammar = where.endsWith(QLatin1String("/grammar"));
        const QString folder = root + u'/' + (grammar ? where.section(u'/', 0, 0) : where);
        QVERIFY(QDir().mkpath(folder));
        const QString path = grammar ? writeFile(folder + QStringLiteral("/format.grammar"),
                                                 "<?xml version=\"1.0\"?>\n<zelm version=\"0.1.0\"><grammar name=\"G\" "
                                                 "start=\"id:1\"><structure name=\"S\" id=\"1\"/></grammar></zelm>\n")
                                     : writeFile(folder + QStringLiteral("/data.bin"), "bytes");
        // Documents of earlier steps stay open, so each step is checked as one more than before.
        // The count takes in grammars too, unlike documents().
        const int before = DocumentList::shared().documentCount();
        if (how == QLatin1String("dialog")) {
            prompts->openAnswers = {{QUrl::fromLocalFile(path)}};
            ProgramActions::shared().openDocument()->trigger();
        } else {
            // "gone" opens its file just as "list" does and differs only in what happens
            // afterwards.
            DocumentList::shared().open({QUrl::fromLocalFile(path)});
        }
        QTRY_COMPARE(DocumentList::shared().documentCount(), before + 1);
        // Removed only once the document is open, so the folder has been noted and has to be found
        // missing when the next dialog asks for it.
        if (how == QLatin1String("gone"))
            QVERIFY(QDir(folder).removeRecursively());
    }
    // The "dialog" steps have left questions of their own, so the last dialog is the one after
    // these.
    const int asked = prompts->openQuestions.size();
    ProgramActions::shared().openDocument()->trigger();
    QCOMPARE(prompts->openQuestions.size(), asked + 1);
    const QString expected = startsIn == QLatin1String("~") ? QDir::homePath() : root + u'/' + startsIn;
    QCOMPARE(prompts->openQuestions.last().directory, expected);
    // The controller must name the folder the dialog was given, so the fallback to the home folder
    // shows in openFolder() too.
    QCOMPARE(controller.openFolder(), expected);
}

void DocumentControllerTest::panels_data()
{
    // The enum travels as an int and is turned back into a StartPanelKind where the row is used.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("first start") << int(StartPanelKind::FirstStart) << "FirstStart"
                                 << QStringList{"newGrammar", "openDocument", "cancel"};
    QTest::newRow("start panel") << int(StartPanelKind::StartPanel) << "StartPanel"
                                 << QStringList{"newGrammar", "openDocument", "cancel", "okButton"};
    QTest::newRow("simple") << int(StartPanelKind::SimpleStartPanel) << "SimpleStartPanel"
                            << QStringList{"newGrammar", "newFile", "openDocument", "cancel"};
}

// Shows each kind of panel directly through the delegate, checks its name, accessibility and
// buttons, then leaves it by its newGrammar button, which all three kinds have.
void DocumentControllerTest::panels()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QStringList, buttons);
    test::PromptsScope prompts;
    auto *delegate = VantorixItApplication::instance()->delegate();
    // A guarded pointer, because the click at the end deletes the panel and the test has to see
    // that.
    QPointer<QWidget> panel = delegate->showPanel(StartPanelKind(kind));
    QVERIFY(panel);
    QCOMPARE(panel->objectName(), name);
    QVERIFY(qobject_cast<StartPanelWindow *>(panel.data()) != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QCOMPARE(panel->accessibleName(), panel->windowTitle());
    QCOMPARE(test::missingAccessibleNames(panel), QStringList());
    QStringList present;
    for (QPushButton *b : panel->findChildren<QPushButton *>())
        present << b->objectName();
    // Compares the full list in the order findChildren() gives, so an extra, a missing or a moved
    // button fails the row.
    QCOMPARE(present, buttons);
    if (StartPanelKind(kind) == StartPanelKind::FirstStart) {
        auto *text = panel->findChild<QTextBrowser *>(QStringLiteral("textView"));
        QVERIFY(text != nullptr);
        QVERIFY(text->toPlainText().contains(QStringLiteral("grammar")));
    }
    test::screenshot(panel, QStringLiteral("start-panel-") + name);
    // Making a grammar there closes it (and every other panel).
    panel->findChild<QPushButton *>(QStringLiteral("newGrammar"))->click();
    // The click closes the panel, but its deletion waits for the event loop; without this the
    // pointer would still be set.
    test::drainDeferredDeletes();
    QVERIFY(panel.isNull());
    QCOMPARE(GrammarWindow::windows().size(), 1);
}

void DocumentControllerTest::startPanelsAreCentredOnTheScreen_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("first start") << int(StartPanelKind::FirstStart);
    QTest::newRow("start panel") << int(StartPanelKind::StartPanel);
    QTest::newRow("simple") << int(StartPanelKind::SimpleStartPanel);
}

// Without a window manager nothing else places them: they are centred,
// not left at the screen's top-left corner.
void DocumentControllerTest::startPanelsAreCentredOnTheScreen()
{
    QFETCH(int, kind);
    test::PromptsScope prompts;
    QPointer<QWidget> panel = VantorixItApplication::instance()->delegate()->showPanel(StartPanelKind(kind));
    QVERIFY(panel);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const QRect screen = panel->screen()->availableGeometry();
    // The frame is measured, not the client area, so a title bar counts. QRect::center() gives
    // whole pixels (0 to 1919 has its centre at 959), so a panel can be slightly off by rounding
    // alone; up to 2 pixels pass.
    const QPoint offset = panel->frameGeometry().center() - screen.center();
    QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2,
             qPrintable(QStringLiteral("%1,%2 off the centre").arg(offset.x()).arg(offset.y())));
    // Not implied by the centring: a panel larger than the screen could be centred and still stick
    // out.
    QVERIFY(screen.contains(panel->frameGeometry()));
    panel->close();
    test::drainDeferredDeletes();
}

// New File that cannot make its document tells why and leaves the simple
// start panel, the program's only window, to try again.
void DocumentControllerTest::simplePanelStaysWhenNewFileFails()
{
    // Clicks the same button twice, first with the core out of memory and then with memory back,
    // and expects the panel to outlive the first click and to go with the second.
    test::PromptsScope prompts;
    QPointer<QWidget> panel =
        VantorixItApplication::instance()->delegate()->showPanel(StartPanelKind::SimpleStartPanel);
    QVERIFY(panel);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    auto *newFile = panel->findChild<QPushButton *>(QStringLiteral("newFile"));
    QVERIFY(newFile != nullptr);
    // Every allocation of the core fails: the document has no log and no bytes.
    MemorySetFailAfter(0);
    newFile->click();
    // Switched back right after the click, before any check can leave the function, so the
    // failures do not reach cleanup() or the next test.
    MemorySetFailAfter(-1);
    test::drainDeferredDeletes();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(DocumentList::shared().documentCount(), 0);
    // Waited for, since the alert need not have been asked by the time the click returns.
    QTRY_COMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts.first().title, QStringLiteral("The document could not be created."));
    test::screenshot(panel, QStringLiteral("simple panel after a failed New File"));
    // It works once there is memory again, and the panel closes.
    newFile->click();
    test::drainDeferredDeletes();
    QVERIFY(panel.isNull());
    QCOMPARE(DocumentList::shared().documentCount(), 1);
}

// The first-start panel does not repeat its title, and says where the
// installed grammars are: the folder's path, a link that opens it.
void DocumentControllerTest::firstStartShowsTheGrammarFolder()
{
    test::PromptsScope prompts;
    auto *panel = qobject_cast<StartPanelWindow *>(
        VantorixItApplication::instance()->delegate()->showPanel(StartPanelKind::FirstStart));
    QVERIFY(panel != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    // A label may hold the title's text as long as it is hidden.
    for (QLabel *label : panel->findChildren<QLabel *>())
        QVERIFY2(!label->isVisible() || label->text() != panel->windowTitle(), qPrintable(label->text()));
    const QString folder = Paths::grammarsDir();
    QTextBrowser *text = panel->textView();
    QVERIFY(text->toPlainText().contains(folder));
    // The general wording must have given way to the real path, not stand beside it.
    QVERIFY(!text->toPlainText().contains(QStringLiteral("grammar folder of your data folder")));
    // The fully encoded form is what the link has to hold: a space in the path appears as %20, so
    // the plain path would not match.
    const QString url = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
    QVERIFY2(text->toHtml().contains(QStringLiteral("href=\"%1\"").arg(url)), qPrintable(text->toHtml()));
    test::screenshot(panel, QStringLiteral("first start with the grammar folder"));
    // The link opens the folder, made if it is not there yet.
    QList<QUrl> opened;
    // Takes the place of the real opener, so the link opens no file manager. It writes to the
    // local list by reference and must not stay installed after this function.
    const UrlOpener::Handler previous = UrlOpener::setHandler([&opened](const QUrl &u) {
        opened << u;
        return true;
    });
    // Removed so that the check below proves that the click made the folder.
    QDir(folder).removeRecursively();
    Q_EMIT text->anchorClicked(QUrl(url));
    // Put back before the checks: a failing QCOMPARE returns at once and would leave a handler
    // that refers to a list already gone.
    UrlOpener::setHandler(previous);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QVERIFY(QFileInfo(folder).isDir());
    // Still the panel: the link does not replace its text.
    QVERIFY(text->toPlainText().contains(folder));
    panel->close();
    test::drainDeferredDeletes();
}

// Four recent documents, three of them open at the last quit: the panel must list all four and
// select just those three.
void DocumentControllerTest::startPanelSelectsTheDocumentsOfTheLastQuit()
{
    test::PromptsScope prompts;
    RecentDocuments::shared().clear();
    QStringList lastQuit;
    for (const char *name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
        const QUrl url = QUrl::fromLocalFile(writeFile(m_folders->root() + "/" + name, name));
        // Noted in the order a to d and listed newest first, which is why row 0 is d.bin below.
        RecentDocuments::shared().note(url);
        if (qstrcmp(name, "d.bin") != 0)
            lastQuit << url.toString(QUrl::FullyEncoded);
    }
    // The same setting, in the same encoded form, that quitWithEveryKindOfDocument() expects the
    // quit to write.
    Settings::shared().setValue(QStringLiteral("recentlyOpenedFiles"), lastQuit);
    auto *panel = qobject_cast<StartPanelWindow *>(
        VantorixItApplication::instance()->delegate()->showPanel(StartPanelKind::StartPanel));
    QVERIFY(panel != nullptr);
    QCOMPARE(panel->recentDocuments().size(), 4);
    QCOMPARE(panel->recentDocumentsView()->model()->index(0, 0).data().toString(), QStringLiteral("d.bin"));
    QCOMPARE(panel->selectedDocuments().size(), 3);
    QVERIFY(!panel->selectedDocuments().contains(QUrl::fromLocalFile(m_folders->root() + "/d.bin")));
    test::screenshot(panel, QStringLiteral("start-panel-recent"));
    // No rows: the panel stays.
    QPointer<StartPanelWindow> alive = panel;
    panel->openFiles({});
    test::drainDeferredDeletes();
    QVERIFY(alive && alive->isVisible());
    // The OK button opens the selected three and closes the panel.
    panel->okButton()->click();
    test::drainDeferredDeletes();
    QVERIFY(alive.isNull());
    QCOMPARE(DocumentList::shared().documents().size(), 3);
}

// The whole path of a first grammar: made from a PNG, edited, saved, closed, read again, used for
// mapping, changed during use and closed under the document. The binary document stays open
// throughout, while the grammar and its window are replaced halfway.
void DocumentControllerTest::newUserCycle()
{
    test::PromptsScope prompts;
    // On, because the later edit of a length is expected to bring a new run that the test does not
    // start itself.
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    const QString image = writeFile(m_folders->root() + "/picture.png", pngBytes(7));
    // Open a PNG and let the program make a grammar for it.
    DocumentList::shared().open({QUrl::fromLocalFile(image)});
    // value(0) gives null for an empty list, where first() must not be called; the next check
    // catches it.
    document::ReferenceDocument *doc = DocumentList::shared().documents().value(0);
    QVERIFY(doc != nullptr);
    QVERIFY(window::DocumentList::shared().services().grammars().canCreateGrammarDocuments());
    doc->createGrammar();
    QCOMPARE(GrammarWindow::windows().size(), 1);
    GrammarWindow *w = GrammarWindow::windows().first();
    HGRAMMAR h = w->hGrammar();
    QCOMPARE(doc->hGrammar(), h);
    // A structure and an element in it: the start structure gets a number.
    w->structureActions()->addStructure()->trigger();
    QCOMPARE(w->outlineModel()->rowCount(), 2);
    HSTRUCTURE start = nullptr;
    QCOMPARE(GrammarQueryStartNode(h, &start), RC(RC_SUCCESS));
    int index = -1;
    // This and the calls after it edit the core's structure directly, past the window, so the
    // check for isModified() shows that the document notices such changes too.
    QCOMPARE(StructureAppendElementOfType(start, ELEMENT_NUMBER, "signature", &index), RC(RC_SUCCESS));
    HSTRUCTUREELEMENT element = nullptr;
    QCOMPARE(StructureQueryElementByIndex(start, index, &element), RC(RC_SUCCESS));
    QCOMPARE(StructureElementSetLength(element, 8, nullptr, LENGTH_UNIT_BYTES), RC(RC_SUCCESS));
    QVERIFY(w->document()->isModified());
    // Save it, close it, open it again.
    const QString grammarPath = m_folders->root() + "/picture.grammar";
    prompts->saveAnswers << QUrl::fromLocalFile(grammarPath);
    // Set up before the save so that it cannot miss the signal. wait() wants a signal that comes
    // after it is called: the write ends after trigger() has returned.
    QSignalSpy written(w->document(), &window::GrammarDocument::writeEnded);
    w->fileActions()->save()->trigger();
    QVERIFY(written.wait(5000));
    // The signal's first argument, true when the write succeeded.
    QVERIFY(written.first().first().toBool());
    test::screenshot(w, QStringLiteral("new-user-grammar"));
    w->close();
    test::drainDeferredDeletes();
    QVERIFY(GrammarWindow::windows().isEmpty());
    DocumentList::shared().open({QUrl::fromLocalFile(grammarPath)});
    QTRY_COMPARE(openedGrammars().count(), 1);
    // The earlier window and its grammar handle went with the close, so both variables are set
    // anew from the grammar that was read back.
    w = GrammarWindow::windows().first();
    QTRY_VERIFY(w->isVisible());
    h = w->hGrammar();
    // Map the PNG with it: the results show the element.
    mapping::MappingSession *session = vx::test::sessionOf(*doc);
    // Index 0 is the only opened grammar, as the wait above made sure.
    doc->useGrammar(0);
    QTRY_VERIFY_WITH_TIMEOUT(!session->inProgress() && session->hResults() != nullptr, 10000);
    // Created after the first run has ended, so any run it counts was brought about by the edit
    // below.
    QSignalSpy runs(session, &mapping::MappingSession::runEnded);
    // Editing a length maps again.
    HSTRUCTURE reread = nullptr;
    QCOMPARE(GrammarQueryStartNode(h, &reread), RC(RC_SUCCESS));
    HSTRUCTUREELEMENT signature = nullptr;
    QCOMPARE(StructureQueryElementByIndex(reread, 0, &signature), RC(RC_SUCCESS));
    // Down from 8 bytes to 4. The saved file held the 8, so this also leaves the reopened document
    // modified and makes its close ask a question.
    QCOMPARE(StructureElementSetLength(signature, 4, nullptr, LENGTH_UNIT_BYTES), RC(RC_SUCCESS));
    // All three are needed: a run has ended since the edit, none is under way, and there are
    // results to show.
    QTRY_VERIFY_WITH_TIMEOUT(runs.size() >= 1 && !session->inProgress() && session->hResults() != nullptr, 10000);
    QVERIFY(w->document()->isModified());
    test::screenshot(DocumentList::shared().controllers().first()->window(), QStringLiteral("new-user-remapped"));
    // Closing the grammar while the binary document maps with it: no
    // question for the binary document, the grammar leaves its pop-up.
    prompts->alertAnswers << 1; // Don't Save
    w->close();
    QTRY_COMPARE(openedGrammars().count(), 0);
    // Losing its grammar must not leave the session running; the binary document itself is closed
    // by cleanup().
    QTRY_VERIFY(!session->inProgress());
}

// Opens a binary file, a grammar and an untitled file, quits through the application object and
// then checks the stored list and that no window is left.
void DocumentControllerTest::quitWithEveryKindOfDocument()
{
    test::PromptsScope prompts;
    const QString grammar = QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/png.grammar");
    const QString bin = writeFile(m_folders->root() + "/q.bin", "quit");
    DocumentList::shared().open({QUrl::fromLocalFile(bin), QUrl::fromLocalFile(grammar)});
    ProgramActions::shared().newReferenceFile()->trigger();
    // The grammar's window is shown once it has been read; quitting earlier would meet a document
    // still being opened.
    QTRY_VERIFY(!GrammarWindow::windows().isEmpty() && GrammarWindow::windows().first()->isVisible());
    auto *app = VantorixItApplication::instance();
    QVERIFY(app->terminate());
    QVERIFY(app->terminating());
    const QStringList stored = Settings::shared().stringListValue(QStringLiteral("recentlyOpenedFiles"));
    // Two entries for three documents, in the order they were opened: the untitled file has no URL
    // to store. The extra parentheses keep the commas of the braced list from splitting the
    // macro's arguments.
    QCOMPARE(stored, (QStringList{QUrl::fromLocalFile(bin).toString(QUrl::FullyEncoded),
                                  QUrl::fromLocalFile(grammar).toString(QUrl::FullyEncoded)}));
    test::drainDeferredDeletes();
    // Every window went, and no start panel came while quitting.
    QCOMPARE(visiblePanels(), QStringList());
    QVERIFY(DocumentList::shared().documents().isEmpty());
    QVERIFY(GrammarWindow::windows().isEmpty());
}

VX_GUI_TEST_MAIN(DocumentControllerTest)
#include "documentcontroller_test.moc"
