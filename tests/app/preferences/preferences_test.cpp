/*
 * Drives the preferences window, the window that links the launcher into a command folder, and the
 * Scripts menu, mostly through their real buttons, lists and actions. Before each test init()
 * creates fresh folders and moves HOME into them, and cleanup() restores HOME and PATH, so tests
 * may change PATH freely. Outside effects are caught by replacements: a handler for opened
 * addresses, recorded prompts, a folder chooser and small shell scripts in place of the privilege
 * program. Handlers and prompts are process-wide, so a test that replaces one puts the earlier one
 * back.
 */
#include "guitest.h"

#include "actions/programactions.h"
#include "actions/mainmenu.h"
#include "actions/windowactions.h"
#include "platform/notificationhub.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/urlopener.h"
#include "preferences/preferencescommands.h"
#include "preferences/preferencescontroller.h"
#include "actions/scriptmenu.h"
#include "preferences/shellusagewindowcontroller.h"
#include "stderrcapture.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>

#include <unistd.h>

using namespace vx;

namespace {

// Prompts whose font dialog answers with a given font.
class FontPrompts : public test::RecordingPrompts {
public:
    // Set by the test before the dialog is asked for, since chooseFont() copies it at that moment.
    QFont answer;
    int fontDialogs = 0;
    bool chooseFont(QWidget *, const QFont &, QFont *chosen) override
    {
        ++fontDialogs;
        *chosen = answer;
        // True means that the user accepted the font. The answer has to be written to chosen
        // before this.
        return true;
    }
};

// Lists a combo box as the user sees it. QComboBox marks a separator by the accessible description
// "separator" and gives it no text of its own, so it is shown here as "---" to keep its position
// comparable.
QStringList itemTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")
                         ? QStringLiteral("---")
                         : combo->itemText(i));
    return texts;
}

// Writes a script that the owner alone may run. Opening for writing truncates, so a second call
// with the same path replaces the script, which the privileged link test uses to change the exit
// status.
void makeExecutable(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    // Closed before the script can be started, so that the text is on disk and the file is no
    // longer open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class PreferencesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void pagesTakeTheirHeightsAndKeepTheTopEdge_data();
    void pagesTakeTheirHeightsAndKeepTheTopEdge();
    void helpOpensThePageAnchor();
    void hexViewFontDefaultsAndNotifiesOncePerChange();
    void aStoredHexViewFontIsUsedOnlyWhenFixedPitchAndOfAUsableSize_data();
    void aStoredHexViewFontIsUsedOnlyWhenFixedPitchAndOfAUsableSize();
    void updateSettingsAreStored();
    void controlsAreNamed();
    void pagesChangeThroughTheirButtonsAccessibleActions();
    void pathListHasUserBinThenExistingPathFolders();
    void otherChoosesAFolderOrFallsBack();
    void linkIsMadeDirectlyAndLogged();
    void deniedFolderUsesPrivilegedLinkAndWaitsForIt();
    void existingExecutableIsAskedAbout();
    void brokenLinkIsNotAskedAboutAndFails();
    void scriptMenuListsOnlyItsItems();

private:
    std::unique_ptr<test::FreshFolders> m_folders;
    // The values of PATH and HOME from before the test, saved by init() and written back by
    // cleanup().
    QByteArray m_path, m_home;
};

// Qt Test calls this before each test and before each row of a data-driven one, so no row sees the
// folders or settings of another.
void PreferencesTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
    m_path = qgetenv("PATH");
    m_home = qgetenv("HOME");
    // What is derived from the home folder, now lies below the fresh root and not in the real home
    // of whoever runs the tests.
    qputenv("HOME", QFile::encodeName(m_folders->root() + "/home"));
    QDir().mkpath(m_folders->root() + "/home");
}

// Runs after a failed test too, which is why the tests need not restore PATH or HOME themselves.
void PreferencesTest::cleanup()
{
    qputenv("PATH", m_path);
    qputenv("HOME", m_home);
    m_folders.reset();
}

void PreferencesTest::pagesTakeTheirHeightsAndKeepTheTopEdge_data()
{
    // One name serves three purposes: the object name of the toolbar action, the argument of
    // helpAnchor() and the result of selectedPage().
    QTest::addColumn<QString>("page");
    // The height of the whole window with its frame, as frameGeometry() gives it, not that of the
    // page alone.
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("anchor");
    QTest::newRow("updates") << "updates" << 400 << "VantorixIt_Preferences_Updates";
    QTest::newRow("colors") << "colors" << 400 << "VantorixIt_Preferences_Colors";
    QTest::newRow("messages") << "messages" << 230 << "VantorixIt_Preferences_Messages";
    QTest::newRow("limits") << "limits" << 400 << "VantorixIt_Preferences_Limits";
    QTest::newRow("grammars") << "grammars" << 510 << "VantorixIt_Preferences_Grammars";
    QTest::newRow("hexEditor") << "hexEditor" << 310 << "VantorixIt_Preferences_HexEditor";
}

void PreferencesTest::pagesTakeTheirHeightsAndKeepTheTopEdge()
{
    QFETCH(QString, page);
    QFETCH(int, height);
    QFETCH(QString, anchor);
    PreferencesController prefs;
    prefs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&prefs));
    // Moved away from the screen's edge and given time to settle. The geometry taken next is the
    // reference for the later checks, so it must not be read earlier.
    prefs.move(100, 120);
    QTest::qWait(20);
    const QRect before = prefs.frameGeometry();
    QAction *action = prefs.findChild<QAction *>(page);
    QVERIFY(action != nullptr);
    action->trigger();
    // Animated: on its way the top edge already stays.
    QTest::qWait(40);
    QCOMPARE(prefs.frameGeometry().top(), before.top());
    // Polls until the animation has arrived. An immediate comparison would meet some height
    // between the old and the new one.
    QTRY_COMPARE(prefs.frameGeometry().height(), height);
    // Checked again at the end: a window resized about its middle or its lower edge would have
    // moved its top.
    QCOMPARE(prefs.frameGeometry().top(), before.top());
    QCOMPARE(prefs.frameGeometry().width(), before.width());
    QCOMPARE(prefs.selectedPage(), page);
    QVERIFY(action->isChecked());
    QCOMPARE(PreferencesController::helpAnchor(page), anchor);
    test::screenshot(&prefs, "page-" + page);

    // An unknown page keeps the height.
    prefs.tabSelected("unknown");
    // Compared at once, so this also fails if the unknown name starts an immediate resize.
    QCOMPARE(prefs.frameGeometry().height(), height);
    QCOMPARE(prefs.selectedPage(), page);
}

void PreferencesTest::helpOpensThePageAnchor()
{
    QList<QUrl> opened;
    // Returning true says that the address was opened, so no message about unavailable help is
    // needed.
    auto previous = UrlOpener::setHandler([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    PreferencesController prefs;
    // The page is chosen without showing the window. The help must follow the selected page, not
    // what is visible.
    prefs.tabSelected("grammars");
    prefs.showHelp();
    UrlOpener::setHandler(previous);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].fragment(), QString("VantorixIt_Preferences_Grammars"));
}

void PreferencesTest::hexViewFontDefaultsAndNotifiesOncePerChange()
{
    auto prompts = std::make_unique<FontPrompts>();
    // install() takes the prompts over, so this plain pointer is the only way to set the answer
    // and read the count. It is good until the earlier prompts are put back at the end.
    FontPrompts *answers = prompts.get();
    auto previous = Prompts::install(std::move(prompts));
    PreferencesController prefs;
    const QFont initial = prefs.hexViewFont();
    QCOMPARE(initial.pointSize(), 10);
    // The second condition covers systems whose own fixed font does not report a fixed pitch.
    QVERIFY(QFontInfo(initial).fixedPitch() || initial == QFontDatabase::systemFont(QFontDatabase::FixedFont));

    int notices = 0;
    // The window is both the sender listened to and the observer, so notices from other senders
    // are not counted.
    NotificationHub::shared().observe(notice::HexViewFontChanged, &prefs, &prefs, [&notices](const Notice &) { ++notices; });
    QSignalSpy nameChanged(&prefs, &PreferencesController::hexViewFontNameChanged);
    // Only the size differs from the initial font, 14 instead of 10, so a change of size alone
    // must count as a change.
    QFont chosen = initial;
    chosen.setPointSize(14);
    answers->answer = chosen;
    prefs.tabSelected("hexEditor");
    prefs.findChild<QPushButton *>("changeHexViewFont")->click();
    QCOMPARE(answers->fontDialogs, 1);
    QCOMPARE(notices, 1);
    QCOMPARE(nameChanged.size(), 1);
    // The font is stored as the text of QFont::toString(), the form that the rows of the next test
    // also start from.
    QCOMPARE(Settings::shared().stringValue("HexViewFont"), chosen.toString());
    QCOMPARE(prefs.hexViewFont().pointSize(), 14);
    // The same font again is no change.
    prefs.setHexViewFont(chosen);
    QCOMPARE(notices, 1);
    test::screenshot(&prefs, "hex-editor-font");
    // A stored value that is no font falls back to the default.
    Settings::shared().setValue("HexViewFont", "<<garbage>>");
    // The size goes from 14 back to 10 with no call to the window, so hexViewFont() reads the
    // setting each time and keeps no copy.
    QCOMPARE(prefs.hexViewFont().pointSize(), 10);
    Prompts::install(std::move(previous));
}

void PreferencesTest::aStoredHexViewFontIsUsedOnlyWhenFixedPitchAndOfAUsableSize_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("family"); // empty: the default font
    QTest::addColumn<qreal>("points");
    QTest::newRow("fixed, 12 points") << "DejaVu Sans Mono,12" << "DejaVu Sans Mono" << 12.0;
    // The rows at 4 and 72 points are accepted and the one at 3 is refused, so the lower limit
    // lies right between 3 and 4. The upper one is at 72 or above, but below 100000.
    QTest::newRow("fixed, 4 points") << "DejaVu Sans Mono,4" << "DejaVu Sans Mono" << 4.0;
    QTest::newRow("fixed, 72 points") << "DejaVu Sans Mono,72" << "DejaVu Sans Mono" << 72.0;
    QTest::newRow("fixed, 100000 points") << "DejaVu Sans Mono,100000" << QString() << 10.0;
    // A refused size replaces the whole font by the default and is not clamped: 3 points give 10,
    // not 4.
    QTest::newRow("fixed, 3 points") << "DejaVu Sans Mono,3" << QString() << 10.0;
    QTest::newRow("fixed, 0 points") << "DejaVu Sans Mono,0" << QString() << 10.0;
    // The size is fine here, so the row fails on the proportional pitch alone.
    QTest::newRow("proportional") << "DejaVu Sans,12" << QString() << 10.0;
    QTest::newRow("no size") << "DejaVu Sans Mono" << QString() << 10.0;
    QTest::newRow("garbage") << "<<garbage>>" << QString() << 10.0;
}

void PreferencesTest::aStoredHexViewFontIsUsedOnlyWhenFixedPitchAndOfAUsableSize()
{
    QFETCH(QString, stored);
    QFETCH(QString, family);
    QFETCH(qreal, points);
    // Stored before the window is made, as it would be by an earlier run of the program.
    Settings::shared().setValue("HexViewFont", stored);
    PreferencesController prefs;
    const QFont font = prefs.hexViewFont();
    QCOMPARE(font.pointSizeF(), points);
    // The default family depends on the system, so it is asked for here instead of being written
    // into the rows.
    if (family.isEmpty())
        QCOMPARE(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    else
        QCOMPARE(font.family(), family);
}

void PreferencesTest::updateSettingsAreStored()
{
    {
        PreferencesController prefs;
        // The default interval with nothing stored. The value set below, 604800, is seven times as
        // long, so a second window that fell back to the default would be noticed.
        QCOMPARE(prefs.updateCheckInterval(), 86400.0);
        prefs.setAutomaticallyChecksForUpdates(true);
        prefs.setSendsSystemProfile(true);
        prefs.setUpdateCheckInterval(604800.0);
        // Switching on the automatic checks must not switch on automatic downloads as well.
        QVERIFY(!prefs.automaticallyDownloadsUpdates());
    }
    // The first window is already destroyed at this point, so the second can know the values only
    // from the settings.
    Settings::shared().sync();
    PreferencesController again;
    QVERIFY(again.automaticallyChecksForUpdates());
    QVERIFY(again.sendsSystemProfile());
    QCOMPARE(again.updateCheckInterval(), 604800.0);
    // The getter alone would not show that the list was set up from the stored value: it needs an
    // item whose data is 604800, and that item must be the current one.
    auto *interval = again.findChild<QComboBox *>("UpdateCheckInterval");
    QCOMPARE(interval->currentData().toDouble(), 604800.0);
}

void PreferencesTest::controlsAreNamed()
{
    PreferencesController prefs;
    prefs.show();
    QCOMPARE(prefs.objectName(), QString("Preferences"));
    // The helper returns the controls without a name, so an empty list is the passing result.
    QCOMPARE(test::missingAccessibleNames(&prefs), QStringList());
    ShellUsageWindowController link;
    link.show();
    QCOMPARE(link.objectName(), QString("ShellUsage"));
    QCOMPARE(test::missingAccessibleNames(&link), QStringList());
}

// A screen reader acts on a page's button with its accessible action
// (Toggle): the page shows.
void PreferencesTest::pagesChangeThroughTheirButtonsAccessibleActions()
{
    PreferencesController prefs;
    prefs.show();
    auto *toolbar = prefs.findChild<QToolBar *>(QStringLiteral("toolbar"));
    QVERIFY(toolbar != nullptr);
    const QList<QAction *> pages = toolbar->actions();
    // With a single page no change could be seen, so the loop needs several.
    QVERIFY(pages.size() > 2);
    // Runs from the last page to the first, so that the first is reached from another page and its
    // selection is a real change, not the state at the start.
    for (int i = pages.size() - 1; i >= 0; --i) {
        // The accessible action belongs to the tool button that the toolbar made for the action,
        // not to the QAction itself.
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(toolbar->widgetForAction(pages.at(i)));
        QVERIFY(button != nullptr && button->actionInterface() != nullptr);
        // Qt offers Toggle alone for a checkable button.
        QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        button->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        // The accessible action may take effect only later, so the page is awaited. The action's
        // object name is the name of its page.
        QTRY_COMPARE(prefs.selectedPage(), pages.at(i)->objectName());
        QVERIFY(pages.at(i)->isChecked());
    }
    test::screenshot(&prefs, QStringLiteral("first-page-by-accessible-action"));
}

void PreferencesTest::pathListHasUserBinThenExistingPathFolders()
{
    const QString d1 = m_folders->root() + "/d1", d2 = m_folders->root() + "/d2";
    QDir().mkpath(d1);
    QDir().mkpath(d2);
    const QString userBin = ShellUsageWindowController::userBinFolder();
    // The first case drops a folder that does not exist. The second has an empty PATH and still
    // offers the user's folder. In the third a relative entry is dropped, d1 is listed once though
    // named twice, and the user's folder is not repeated because it already stands first.
    struct Case {
        QString path;
        QStringList items;
        // Whether the note is shown: it appears when the user's folder is not in PATH, so the
        // third case, which names it, expects none.
        bool note;
    } cases[] = {
        {d1 + ":/missing:" + d2, {userBin, d1, d2, "---", "Other..."}, true},
        {"", {userBin, "---", "Other..."}, true},
        {"relative:" + d1 + ":" + d1 + ":" + userBin, {userBin, d1, "---", "Other..."}, false},
    };
    for (const Case &c : cases) {
        // Set before the window is made, so that the list is built from this case's PATH.
        qputenv("PATH", c.path.toUtf8());
        ShellUsageWindowController link;
        QCOMPARE(itemTexts(link.pathPopUpButton()), c.items);
        QCOMPARE(link.selectedPathIndex(), 0);
        QCOMPARE(link.pathNoteShown(), c.note);
        QVERIFY(link.createLinkButton()->isDefault());
    }
    QVERIFY(!QFileInfo::exists(userBin)); // made only for a link
}

void PreferencesTest::otherChoosesAFolderOrFallsBack()
{
    // With an empty PATH the list is the user's folder, a separator and "Other...", so the last
    // index is "Other...".
    qputenv("PATH", "");
    ShellUsageWindowController link;
    QString answer;
    int asked = 0;
    // Takes the place of the folder dialog. The answer is captured by reference, so assigning to
    // it later changes what the next question returns. An empty answer means that no folder was
    // chosen.
    link.setFolderChooser([&](QWidget *) {
        ++asked;
        return answer;
    });
    QComboBox *combo = link.pathPopUpButton();
    combo->setCurrentIndex(combo->count() - 1);
    QCOMPARE(asked, 1);
    // Without a choice the list may not stay on "Other...", which is no folder. It goes back to
    // the first entry.
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(combo->currentText(), ShellUsageWindowController::userBinFolder());
    answer = m_folders->root() + "/chosen";
    combo->setCurrentIndex(combo->count() - 1);
    QCOMPARE(asked, 2);
    // The chosen folder becomes the first entry and is selected, although this test never creates
    // it on disk.
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(combo->currentText(), answer);
}

void PreferencesTest::linkIsMadeDirectlyAndLogged()
{
    const QString d1 = m_folders->root() + "/d1";
    QDir().mkpath(d1);
    qputenv("PATH", d1.toUtf8());
    // The user's folder does not exist yet and has to be made for the link, while d1 is already
    // there.
    for (const QString &folder : {ShellUsageWindowController::userBinFolder(), d1}) {
        ShellUsageWindowController link;
        link.setLauncherPath("/opt/vx/bin/vantorix");
        // Names a program that does not exist, so a link that appears can only have been made
        // directly.
        link.setPrivilegeProgram(m_folders->root() + "/no-such-pkexec");
        link.show();
        link.pathPopUpButton()->setCurrentIndex(link.pathPopUpButton()->findText(folder));
        test::screenshot(&link, "link-window");
        // The spy and the capture are set up before the key press, because the attempt can end
        // within it.
        QSignalSpy ended(&link, &ShellUsageWindowController::linkAttemptEnded);
        test::StderrCapture capture;
        // Return has to act through the default button, which covers the keyboard path as well as
        // the link itself.
        QTest::keyClick(&link, Qt::Key_Return);
        // No event loop runs in between, so a direct link must report its end before the key press
        // returns.
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].toBool(), true);
        // symLinkTarget() reads the link itself, so the launcher need not exist at that path.
        QCOMPARE(QFileInfo(folder + "/vantorix").symLinkTarget(), QString("/opt/vx/bin/vantorix"));
        QVERIFY(capture.text().contains("Link created: '" + folder + "/vantorix'"));
        QVERIFY(!link.isVisible());
    }
}

void PreferencesTest::deniedFolderUsesPrivilegedLinkAndWaitsForIt()
{
    // A folder without write permission; root is refused only by /sys.
    const bool root = ::geteuid() == 0;
    const QString locked = root ? QStringLiteral("/sys") : m_folders->root() + "/locked";
    if (!root) {
        QDir().mkpath(locked);
        // Leaves reading and entering but takes writing away, so the folder is listed as usual and
        // only making the link in it is refused.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    }
    qputenv("PATH", locked.toUtf8());
    const QString record = m_folders->root() + "/pkexec-args";
    for (bool succeeds : {true, false}) {
        // The stand-in records its arguments and succeeds or fails.
        const QString fake = m_folders->root() + "/fake-pkexec";
        // Writes one argument per line and exits with 0 or 1. The pause of 0.3 seconds keeps the
        // program running after createLink() has returned, or the check for no early signal would
        // prove little. arg() fills %1 and %2 and leaves the %s for the shell.
        makeExecutable(fake, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nsleep 0.3\nexit %2\n")
                                 .arg(record)
                                 .arg(succeeds ? 0 : 1)
                                 .toUtf8());
        ShellUsageWindowController link;
        link.setLauncherPath("/opt/vx/bin/vantorix");
        link.setPrivilegeProgram(fake);
        // Index 0 is the user's folder, so the locked folder from PATH is at 1.
        link.pathPopUpButton()->setCurrentIndex(1);
        QSignalSpy ended(&link, &ShellUsageWindowController::linkAttemptEnded);
        test::StderrCapture capture;
        link.createLink();
        QVERIFY(ended.isEmpty()); // awaited, not assumed
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended[0][0].toBool(), succeeds);
        QFile args(record);
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The two dashes end the options of ln, so a path that starts with a dash would not be
        // read as one.
        QCOMPARE(QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"/bin/ln", "-s", "--", "/opt/vx/bin/vantorix", locked + "/vantorix"}));
        const QString log = capture.text();
        QCOMPARE(log.contains("Link created: '" + locked + "/vantorix'"), succeeds);
        QCOMPARE(log.contains("Link failed! Error - "), !succeeds);
    }
    // Gives the owner write permission back before cleanup() releases the folders.
    if (!root)
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void PreferencesTest::existingExecutableIsAskedAbout()
{
    const QString d1 = m_folders->root() + "/d1";
    QDir().mkpath(d1);
    qputenv("PATH", d1.toUtf8());
    makeExecutable(d1 + "/vantorix", "#!/bin/sh\n");
    test::PromptsScope prompts;
    // The answers are button positions: 1 is Cancel and 0 is Overwrite. Cancel has to come first,
    // because overwriting replaces the file and the second question needs it to be still there.
    for (int answer : {1, 0}) {
        prompts->alertAnswers = {answer};
        ShellUsageWindowController link;
        link.setLauncherPath("/opt/vx/bin/vantorix");
        link.pathPopUpButton()->setCurrentIndex(1);
        link.createLink();
        // createLink() has already recorded the question when it returns. The answer follows
        // later, so the file is looked at only after the wait below.
        const Alert &question = prompts->alerts.last();
        QCOMPARE(question.title, QString("'%1/vantorix' already exists!").arg(d1));
        QCOMPARE(question.informativeText, QString("Overwrite '%1/vantorix'?").arg(d1));
        QCOMPARE(question.buttons, (QStringList{"Overwrite", "Cancel"}));
        QTest::qWait(20); // the answer comes from the event loop
        // After Cancel the ordinary file must still be there. After Overwrite a link has taken its
        // place.
        QCOMPARE(QFileInfo(d1 + "/vantorix").isSymLink(), answer == 0);
    }
    QCOMPARE(QFileInfo(d1 + "/vantorix").symLinkTarget(), QString("/opt/vx/bin/vantorix"));
}

void PreferencesTest::brokenLinkIsNotAskedAboutAndFails()
{
    const QString d1 = m_folders->root() + "/d1";
    QDir().mkpath(d1);
    qputenv("PATH", d1.toUtf8());
    // A check for existence follows the link and finds nothing, so no question is asked. Making a
    // new link still fails, because the name itself is taken.
    QVERIFY(QFile::link("/nonexistent/target", d1 + "/vantorix"));
    test::PromptsScope prompts;
    ShellUsageWindowController link;
    const QString record = m_folders->root() + "/pkexec-called";
    const QString fake = m_folders->root() + "/fake-pkexec";
    makeExecutable(fake, QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(record).toUtf8());
    link.setPrivilegeProgram(fake);
    link.pathPopUpButton()->setCurrentIndex(1);
    QSignalSpy ended(&link, &ShellUsageWindowController::linkAttemptEnded);
    test::StderrCapture capture;
    link.createLink();
    // The failure is reported before createLink() returns, unlike the awaited privileged attempt.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].toBool(), false);
    QVERIFY(prompts->alerts.isEmpty());
    QVERIFY(capture.text().contains("Link failed! Error - File exists " + d1 + "/vantorix"));
    // Gives a wrongly started program time to leave its mark. Without the wait its absence would
    // show nothing.
    QTest::qWait(100);
    QVERIFY(!QFileInfo::exists(record)); // no useless request for rights
    // The failed attempt must leave the existing link with its old target.
    QCOMPARE(QFileInfo(d1 + "/vantorix").symLinkTarget(), QString("/nonexistent/target"));
}

void PreferencesTest::scriptMenuListsOnlyItsItems()
{
    // The menu bar of every main window carries the Scripts menu right
    // before Help, with its fixed items only, also after it refreshed.
    registerPreferencesCommands();
    QMainWindow window;
    MainMenu::install(&window);
    QStringList titles;
    // The titles keep the order of the menu bar's actions, so a position in one list is valid in
    // the other. The & that marks a keyboard shortcut is removed before comparing.
    for (QAction *a : window.menuBar()->actions())
        titles << a->text().remove('&');
    QCOMPARE(titles.mid(titles.size() - 2), (QStringList{"Scripts", "Help"}));
    auto *menu = window.findChild<ScriptMenu *>();
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QString("ScriptMenu"));
    QCOMPARE(window.menuBar()->actions().at(titles.size() - 2)->menu(), menu);
    auto texts = [menu] {
        QStringList t;
        for (QAction *a : menu->actions())
            t << vx::test::shownText(a->text());
        return t;
    };
    const QStringList fixed{"Open Scripts Folder", "Scripts on the Web"};
    QCOMPARE(texts(), fixed);
    // Sent by hand so that the menu refreshes as it does before opening, without being shown. A
    // refresh that appended its items again would give four texts instead of two.
    Q_EMIT menu->aboutToShow();
    QCOMPARE(texts(), fixed);
    QVERIFY(test::missingAccessibleNames(&window).isEmpty());

    // "Open Scripts Folder" makes the folder and shows it; the web page
    // stays disabled while no address is deployed.
    QVERIFY(!ProgramActions::shared().openScriptPageURL()->isEnabled());
    QAction *open = ProgramActions::shared().openScriptsFolder();
    QVERIFY(menu->actions().contains(open));
    QVERIFY(open->isEnabled());
    QUrl opened;
    // Keeps the file manager closed and records the address. It is replaced again right after the
    // trigger because it refers to the local variable.
    auto previous = UrlOpener::setHandler([&](const QUrl &u) {
        opened = u;
        return true;
    });
    // Confirms that the folder is missing at first, so that its presence afterwards is due to the
    // action.
    QVERIFY(!QFileInfo::exists(Paths::scriptsDir()));
    open->trigger();
    UrlOpener::setHandler(previous);
    QCOMPARE(opened, QUrl::fromLocalFile(Paths::scriptsDir()));
    QVERIFY(QFileInfo(Paths::scriptsDir()).isDir());

    window.resize(480, 200);
    window.show();
    // popup() returns at once, whereas exec() would block the test until the menu closed.
    menu->popup(window.mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(menu->isVisible());
    test::screenshot(menu, QStringLiteral("scripts-menu"));
    menu->hide();
}

VX_GUI_TEST_MAIN(PreferencesTest)
#include "preferences_test.moc"
