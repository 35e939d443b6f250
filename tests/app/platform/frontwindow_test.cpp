// Where the keyboard goes when the program's windows come and go while the
// user is not in them, read from the X server itself.
//  - Without a window manager, the X server leaves the keyboard on the
//    root window when the window that had it goes: the program gives it
//    to the window the user came from, and keys typed next reach it.
//  - Under a window manager (openbox, which the test starts), while an X
//    client of the test's own has the keyboard: a question of the program
//    answered through the accessibility interface (as a screen reader or
//    an automation tool answers it), a question the program withdraws, and
//    the Messages window that an error opens leave the keyboard in the
//    client, which stays on top.
// Offscreen the test skips; it runs under `scripts/test --xvfb`.

#include "documentedits.h"
#include "guitest.h"
#include "heldqueue.h"
#include "openwindow.h"
#include "programdocuments.h"
#include "sessionof.h"
#include "xframes.h"
#include "xinput.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

#include <optional>

#include "document/referencedocument.h"
#include "lifecycle/openrequests.h"
#include "mapping/mappingsession.h"
#include "mapping/progresspanel.h"
#include "messages/messagedialogcontroller.h"
#include "platform/prompts.h"
#include "platform/settings.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"

using namespace vx;
using vx::mapping::MappingSession;
using vx::window::DocumentList;
using vx::window::DocumentWindow;

namespace {

using test::clickAt;
using test::modify;
using test::openedGrammars;
using test::shootScreen;
using test::tagged;
using test::typeKeys;
using test::writeFileAt;
using test::xdotool;

// The manager and the program have done what they do: nothing has changed
// on the display for a while (the user's look "a moment later").
constexpr int kQuietMs = 750;

// Another application: an xmessage window, given the keyboard as a user
// gives it (through the manager, as a task bar does).
class OtherClient {
public:
    explicit OtherClient(test::XFrames &x) : m_x(x) {}
    ~OtherClient()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Empty once its window is on the screen, in front with the keyboard,
    // and the display quiet; else what went wrong.
    QString takeKeyboard()
    {
        m_process.start(QStringLiteral("xmessage"), {QStringLiteral("-name"), QStringLiteral("VxOtherClient"),
                                                     QStringLiteral("-geometry"), QStringLiteral("+420+260"),
                                                     QStringLiteral("Another application has the keyboard")});
        if (!m_process.waitForStarted(10000))
            return QStringLiteral("xmessage does not start (x11-utils, scripts/install-deps)");
        QString found;
        if (!xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--classname"), QStringLiteral("VxOtherClient")},
                     &found))
            return QStringLiteral("xmessage's window was not found");
        bool ok = false;
        m_id = found.split(QLatin1Char('\n')).first().trimmed().toUInt(&ok);
        if (!ok || m_id == 0)
            return QStringLiteral("xmessage's window was not found");
        if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_id)}))
            return QStringLiteral("xdotool did not activate xmessage's window");
        if (!QTest::qWaitFor([this] { return inFront(); }, 20000) || !m_x.quiet(kQuietMs, 20000) || !inFront())
            return QStringLiteral("xmessage's window is not in front with the keyboard: ") + describeScreen();
        return {};
    }

    // Gives its window, on the screen already, the keyboard again; empty
    // once it is in front with the keyboard, else what went wrong.
    QString takeKeyboardAgain()
    {
        if (m_id == 0)
            return QStringLiteral("xmessage is not on the screen");
        if (!xdotool({QStringLiteral("windowactivate"), QString::number(m_id)}))
            return QStringLiteral("xdotool did not activate xmessage's window");
        if (!QTest::qWaitFor([this] { return inFront(); }, 20000))
            return QStringLiteral("xmessage's window is not in front with the keyboard: ") + describeScreen();
        return {};
    }

    // Its window is on top, with the keyboard.
    bool inFront()
    {
        const QList<quint32> stacking = m_x.stacking();
        return !stacking.isEmpty() && stacking.last() == m_id && m_x.activeWindow() == m_id;
    }

    // The stacking, bottom first, and where the keyboard is, for a failure.
    QString describeScreen()
    {
        QStringList names;
        for (quint32 w : m_x.stacking())
            names << (w == m_id ? QStringLiteral("0x%1 (the other client)").arg(w, 0, 16)
                                : QStringLiteral("0x%1 \"%2\"").arg(w, 0, 16).arg(m_x.title(w)));
        return names.join(QStringLiteral(", ")) +
               QStringLiteral("; active 0x%1, focus 0x%2").arg(m_x.activeWindow(), 0, 16).arg(m_x.inputFocus(), 0, 16);
    }

private:
    test::XFrames &m_x;
    QProcess m_process;
    quint32 m_id = 0;
};

// One byte, then a Lua script that logs an error.
const char kErrorGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Failing" start="id:1" fileextension="fail" complete="yes">
        <structure name="File" id="1" endian="little" signed="no">
            <number name="First" id="100" type="integer" length="1">
                <script name="Fail" type="Element">
                    <source language="Lua">currentMapper:getCurrentLogSrc():logMessageForced("FLG", 1, orvandine.SEVERITY_ERROR, "The first byte is broken")</source>
                </script>
            </number>
        </structure>
    </grammar>
</zelm>
)";

} // namespace

class FrontWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    // Without a window manager (these come first: the others start one).
    void withoutManagerTheKeyboardGoesToTheWindowTheUserCameFrom_data();
    void withoutManagerTheKeyboardGoesToTheWindowTheUserCameFrom();
    // Under openbox.
    void questionThatGoesLeavesTheKeyboardInAnotherApplication_data();
    void questionThatGoesLeavesTheKeyboardInAnotherApplication();
    void messagesOfAnErrorComeBehindAnotherApplication_data();
    void messagesOfAnErrorComeBehindAnotherApplication();
    void questionAskedWhileTheUserIsElsewhereWaitsBehind();
    void quitBringsItsQuestionForwardOverAnOpenContextMenu();
    void contextMenuClosesWhenAnotherWindowGetsTheKeyboard_data();
    void contextMenuClosesWhenAnotherWindowGetsTheKeyboard();
    void theLaterOfTwoDialogsOverAWindowHasTheKeyboard_data();
    void theLaterOfTwoDialogsOverAWindowHasTheKeyboard();

private:
    // The file opened in its window, shown; nullptr when it did not come so.
    DocumentWindow *openFile(const QString &name, const QByteArray &bytes);
    // Under the manager, a.bin and b.bin open side by side; empty once they
    // have, else what went wrong.
    QString openSideBySide(DocumentWindow **a, DocumentWindow **b);
    // A right click in the middle of `window`'s bytes, and `whileOpen` run
    // once its context menu is on the screen.  The menu runs a loop of its
    // own, which the click returns from only once the menu has closed: the
    // test goes on inside it.  A menu left open is closed after `whileOpen`
    // (and the test has failed).  False when no menu came.
    bool withContextMenu(DocumentWindow *window, const std::function<void(QWidget *menu)> &whileOpen);
    // Starts openbox for the tests that need it (once); empty or why not.
    QString manage();

    test::ManagedDisplay m_display;
    test::XFrames *m_x = nullptr;
};

void FrontWindowTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("where the keyboard goes is the X server's to tell (scripts/test --xvfb)");
    const QString connected = m_display.connect();
    QVERIFY2(connected.isEmpty(), qPrintable(connected));
    m_x = &m_display.x();
    QVERIFY2(xdotool({QStringLiteral("getmouselocation")}), "xdotool does not run (scripts/install-deps)");
    DocumentList::installActions(openedGrammars());
}

void FrontWindowTest::cleanupTestCase()
{
    m_display.stop();
}

void FrontWindowTest::init()
{
    m_display.beginTest();
}

void FrontWindowTest::cleanup()
{
    m_display.endTest();
}

QString FrontWindowTest::manage()
{
    return m_display.managed() ? QString() : m_display.start();
}

DocumentWindow *FrontWindowTest::openFile(const QString &name, const QByteArray &bytes)
{
    const QString file = writeFileAt(m_display.root() + QLatin1Char('/') + name, bytes);
    if (file.isEmpty() || DocumentList::shared().open({QUrl::fromLocalFile(file)}).size() != 1)
        return nullptr;
    for (window::DocumentController *c : DocumentList::shared().controllers())
        if (c->window() != nullptr && c->window()->windowFilePath() == file) {
            c->window()->resize(700, 450);
            return QTest::qWaitForWindowExposed(c->window()) ? c->window() : nullptr;
        }
    return nullptr;
}

QString FrontWindowTest::openSideBySide(DocumentWindow **a, DocumentWindow **b)
{
    if (const QString managed = manage(); !managed.isEmpty())
        return managed;
    *a = openFile(QStringLiteral("a.bin"), QByteArray(64, 'a'));
    *b = openFile(QStringLiteral("b.bin"), QByteArray(64, 'b'));
    if (*a == nullptr || *b == nullptr)
        return QStringLiteral("a.bin and b.bin did not open");
    m_x->moveResize(*a, QPoint(20, 40), QSize(600, 420));
    m_x->moveResize(*b, QPoint(660, 40), QSize(600, 420));
    return {};
}

bool FrontWindowTest::withContextMenu(DocumentWindow *window, const std::function<void(QWidget *menu)> &whileOpen)
{
    bool ran = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *menu = QApplication::activePopupWidget();
        if (menu == nullptr || menu->windowHandle() == nullptr || !menu->windowHandle()->isExposed())
            return;
        poll.stop();
        ran = true;
        if (m_x->quiet(kQuietMs, 20000))
            whileOpen(menu);
        else
            QTest::qFail("the display did not settle with the menu open", __FILE__, __LINE__);
        if (QWidget *left = QApplication::activePopupWidget())
            left->close();
    });
    poll.start();
    const QPoint at = window->mapToGlobal(window->rect().center());
    if (!xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                  QStringLiteral("3")}))
        return false;
    return QTest::qWaitFor([&ran] { return ran; }, 20000) && QApplication::activePopupWidget() == nullptr;
}

void FrontWindowTest::withoutManagerTheKeyboardGoesToTheWindowTheUserCameFrom_data()
{
    QTest::addColumn<bool>("aHadKeyboard"); // the user was in a.bin before b.bin
    QTest::addColumn<bool>("edited");       // a byte typed in b.bin, so its close asks
    QTest::addColumn<QString>("answer");    // the button clicked in the question
    QTest::addColumn<bool>("backToA");      // else b.bin stays, with the keyboard
    QTest::newRow("closed") << true << false << QString() << true;
    QTest::newRow("Don't Save") << true << true << QStringLiteral("Don't Save") << true;
    QTest::newRow("Don't Save, only b.bin had the keyboard") << false << true << QStringLiteral("Don't Save") << true;
    QTest::newRow("Cancel") << true << true << QStringLiteral("Cancel") << false;
}

// As a user does without a window manager: a.bin and b.bin open, a byte
// typed in b.bin, Ctrl+W, then an answer clicked.
void FrontWindowTest::withoutManagerTheKeyboardGoesToTheWindowTheUserCameFrom()
{
    QFETCH(bool, aHadKeyboard);
    QFETCH(bool, edited);
    QFETCH(QString, answer);
    QFETCH(bool, backToA);
    if (m_display.managed() || m_x->managerAnnounced())
        QSKIP("a window manager runs on this display: it hands the keyboard on");
    DocumentWindow *a = openFile(QStringLiteral("a.bin"), QByteArray(64, 'a'));
    QVERIFY(a != nullptr);
    if (aHadKeyboard)
        QVERIFY(test::giveKeyboard(a));
    DocumentWindow *b = openFile(QStringLiteral("b.bin"), QByteArray(64, 'b'));
    QVERIFY(b != nullptr);
    a->move(40, 40);
    b->move(500, 300);
    QVERIFY(test::giveKeyboard(b));
    const quint32 aId = quint32(a->winId());
    const quint32 bId = quint32(b->winId());
    QTRY_COMPARE_WITH_TIMEOUT(m_x->inputFocus(), bId, 20000);
    QPointer<document::ReferenceDocument> aDoc = a->document();
    QPointer<document::ReferenceDocument> bDoc = b->document();
    QVERIFY(!aDoc->isModified());

    if (edited) {
        QVERIFY(typeKeys({QStringLiteral("4"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(bDoc->isModified(), 20000);
    }
    QVERIFY(typeKeys({QStringLiteral("ctrl+w")}));
    if (edited) {
        QPointer<QMessageBox> question;
        QTRY_VERIFY_WITH_TIMEOUT((question = b->findChild<QMessageBox *>(QStringLiteral("SaveChangesQuestion"))) &&
                                     question->isVisible() && question->windowHandle() != nullptr &&
                                     question->windowHandle()->isExposed(),
                                 20000);
        QAbstractButton *button = nullptr;
        for (QAbstractButton *candidate : question->buttons())
            if (candidate->text() == answer)
                button = candidate;
        QVERIFY(button != nullptr);
        QVERIFY(clickAt(button->mapToGlobal(button->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(!question || !question->isVisible(), 20000);
    }

    const quint32 expected = backToA ? aId : bId;
    if (backToA)
        QTRY_VERIFY_WITH_TIMEOUT(bDoc.isNull() || !b->isVisible(), 20000);
    QVERIFY2(QTest::qWaitFor([&] { return m_x->inputFocus() == expected; }, 20000),
             qPrintable(QStringLiteral("the keyboard is in 0x%1, not in 0x%2 (root 0x%3)")
                            .arg(m_x->inputFocus(), 0, 16)
                            .arg(expected, 0, 16)
                            .arg(m_x->root(), 0, 16)));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    QCOMPARE(m_x->inputFocus(), expected);
    DocumentWindow *keyboardWindow = backToA ? a : b;
    QTRY_VERIFY_WITH_TIMEOUT(keyboardWindow->isActiveWindow(), 20000);
    shootScreen(keyboardWindow, tagged("keyboard-without-manager"));
    // The next key reaches that window's document.
    document::ReferenceDocument *typedInto = backToA ? aDoc.data() : bDoc.data();
    QVERIFY(typedInto != nullptr);
    QSignalSpy edits(typedInto, &document::ReferenceDocument::modifiedChanged);
    QVERIFY(typeKeys({QStringLiteral("4"), QStringLiteral("2")}));
    QTRY_VERIFY_WITH_TIMEOUT(!edits.isEmpty() && typedInto->isModified(), 20000);
}

void FrontWindowTest::questionThatGoesLeavesTheKeyboardInAnotherApplication_data()
{
    QTest::addColumn<bool>("answered"); // else withdrawn by the program
    QTest::newRow("answered through the accessibility interface") << true;
    QTest::newRow("withdrawn") << false;
}

// The save question of a window closed with unsaved changes, asked while
// the user was in the program; then the user went to another application.
void FrontWindowTest::questionThatGoesLeavesTheKeyboardInAnotherApplication()
{
    QFETCH(bool, answered);
    const QString managed = manage();
    QVERIFY2(managed.isEmpty(), qPrintable(managed));
    DocumentWindow *w = openFile(QStringLiteral("a.bin"), QByteArray(64, 'a'));
    QVERIFY(w != nullptr);
    QVERIFY(test::giveKeyboard(w));
    QPointer<document::ReferenceDocument> doc = w->document();
    QVERIFY(modify(doc));
    w->close();
    QPointer<QMessageBox> question;
    QTRY_VERIFY_WITH_TIMEOUT((question = w->findChild<QMessageBox *>(QStringLiteral("SaveChangesQuestion"))) &&
                                 question->isVisible(),
                             20000);
    const quint32 questionId = quint32(question->winId());
    QTRY_COMPARE_WITH_TIMEOUT(m_x->activeWindow(), questionId, 20000);

    OtherClient other(*m_x);
    const QString tookKeyboard = other.takeKeyboard();
    QVERIFY2(tookKeyboard.isEmpty(), qPrintable(tookKeyboard));

    if (answered) {
        // As the accessibility bus presses it.
        QAbstractButton *cancel = nullptr;
        for (QAbstractButton *b : question->buttons())
            if (b->text() == QLatin1String("Cancel"))
                cancel = b;
        QVERIFY(cancel != nullptr);
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(cancel);
        QVERIFY(button != nullptr && button->actionInterface() != nullptr);
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        doc->withdrawCloseQuestion();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_x->stacking().contains(questionId), 20000);
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(w, tagged("other-client-keeps-the-keyboard"));
    QVERIFY2(other.inFront(), qPrintable(other.describeScreen()));
    QVERIFY(doc && w->isVisible());
    QVERIFY(!w->isActiveWindow());
}

// "Show messages in" the window: an error of a run that ends while the
// user is in another application opens it behind that application, as
// the run's sheet came behind it.
void FrontWindowTest::messagesOfAnErrorComeBehindAnotherApplication_data()
{
    QTest::addColumn<QStringList>("handedOver"); // by a second start, while the run lasts
    QTest::newRow("nothing handed over") << QStringList();
    // Refused and only logged: the request opens nothing, and what the
    // program shows later is its own.
    QTest::newRow("a grammar URL refused") << QStringList{QStringLiteral("grammar:http://example.invalid/x.grammar")};
}

void FrontWindowTest::messagesOfAnErrorComeBehindAnotherApplication()
{
    QFETCH(QStringList, handedOver);
    const QString managed = manage();
    QVERIFY2(managed.isEmpty(), qPrintable(managed));
    Settings::shared().setValue(QStringLiteral("MessageDisplayOption"), 2);
    Settings::shared().setValue(QStringLiteral("AskBeforeApplyingGrammar"), false);
    const QString grammar = writeFileAt(m_display.root() + QStringLiteral("/failing.grammar"), kErrorGrammar);
    QVERIFY(!grammar.isEmpty());
    const QString file = writeFileAt(m_display.root() + QStringLiteral("/data.fail"), QByteArray(8, 'f'));
    const test::GrammarAndDocument opened = test::openGrammarAndDocument(grammar, file);
    QVERIFY(opened.window != nullptr);
    DocumentWindow *w = opened.window;
    MappingSession *session = test::sessionOf(*opened.doc);
    QVERIFY(session != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!session->inProgress(), 20000);
    QVERIFY(test::giveKeyboard(w));
    MessageDialogController *messages = w->messageDialogController();
    QVERIFY(messages != nullptr);
    QVERIFY(!messages->openedWindow());
    // The user applies the grammar, then goes to another application
    // before its run starts.  The run lasts: its sheet shows meanwhile.
    test::HeldRuns lasting;
    std::optional<test::HeldQueue> queued;
    queued.emplace(opened.doc->mappingQueue());
    QTRY_VERIFY_WITH_TIMEOUT(queued->holding(), 20000);
    const int runsBefore = session->finishedRuns();
    opened.doc->useGrammar(0);
    OtherClient other(*m_x);
    const QString tookKeyboard = other.takeKeyboard();
    QVERIFY2(tookKeyboard.isEmpty(), qPrintable(tookKeyboard));
    queued.reset();
    QTRY_VERIFY_WITH_TIMEOUT(session->inProgress() && session->progressPanel() != nullptr &&
                                 session->progressPanel()->isVisible(),
                             20000);
    // Shown without asking for the keyboard: a manager may grant what a
    // window asks for as it comes up.
    QVERIFY(session->progressPanel()->testAttribute(Qt::WA_ShowWithoutActivating));
    const quint32 sheetId = quint32(session->progressPanel()->winId());
    QVERIFY2(QTest::qWaitFor([&] { return m_x->stacking().contains(sheetId); }, 20000),
             qPrintable(other.describeScreen()));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(w, QStringLiteral("sheet-behind-the-other-client"));
    QVERIFY2(other.inFront(), qPrintable(other.describeScreen()));
    if (!handedOver.isEmpty()) {
        OpenRequests requests;
        requests.open(handedOver);
        QVERIFY(m_x->quiet(kQuietMs, 20000));
        QVERIFY2(other.inFront(), qPrintable(other.describeScreen()));
    }

    // The run ends with its error.
    lasting.release();
    QTRY_VERIFY_WITH_TIMEOUT(session->finishedRuns() > runsBefore && !session->inProgress(), 60000);
    QVERIFY(test::hasMessage(opened.doc->messageList(), QStringLiteral("The first byte is broken")));
    // The Messages window is on the screen, managed, and nothing else moved.
    QTRY_VERIFY_WITH_TIMEOUT(messages->openedWindow() && messages->window()->isVisible(), 20000);
    const quint32 messagesId = quint32(messages->window()->winId());
    QVERIFY2(QTest::qWaitFor([&] { return m_x->stacking().contains(messagesId); }, 20000),
             qPrintable(other.describeScreen()));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(w, tagged("messages-behind-the-other-client"));
    QVERIFY2(other.inFront(), qPrintable(other.describeScreen()));
    QVERIFY(!messages->window()->isActiveWindow());
}

// A question the program asks on its own (a download's, say) while the
// user works in another application comes up behind it; once the user is
// back in its window, it has the keyboard, in front, and blocks the window.
void FrontWindowTest::questionAskedWhileTheUserIsElsewhereWaitsBehind()
{
    const QString managed = manage();
    QVERIFY2(managed.isEmpty(), qPrintable(managed));
    DocumentWindow *w = openFile(QStringLiteral("a.bin"), QByteArray(64, 'a'));
    QVERIFY(w != nullptr);
    QVERIFY(test::giveKeyboard(w));
    const quint32 windowId = quint32(w->winId());
    OtherClient other(*m_x);
    const QString tookKeyboard = other.takeKeyboard();
    QVERIFY2(tookKeyboard.isEmpty(), qPrintable(tookKeyboard));

    QObject context;
    Alert alert;
    alert.title = QStringLiteral("Replace the grammar downloaded before?");
    alert.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};
    alert.objectName = QStringLiteral("DownloadedQuestion");
    int answer = -2;
    Prompts::current().ask(w, alert, &context, [&answer](int button) { answer = button; });
    QPointer<QMessageBox> question = w->findChild<QMessageBox *>(QStringLiteral("DownloadedQuestion"));
    QVERIFY(question && question->isVisible());
    const quint32 questionId = quint32(question->winId());
    QVERIFY2(QTest::qWaitFor([&] { return m_x->stacking().contains(questionId); }, 20000),
             qPrintable(other.describeScreen()));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(w, QStringLiteral("question-behind-the-other-client"));
    QVERIFY2(other.inFront(), qPrintable(other.describeScreen()));

    // The user comes back to the window, as through a task bar (which the
    // question then takes the keyboard from).
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(windowId)}));
    const auto questionInFront = [&] {
        const QList<quint32> stacking = m_x->stacking();
        return !stacking.isEmpty() && stacking.last() == questionId && m_x->activeWindow() == questionId;
    };
    QVERIFY2(QTest::qWaitFor(questionInFront, 20000), qPrintable(other.describeScreen()));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(w, QStringLiteral("question-in-front-when-back"));
    QVERIFY2(questionInFront(), qPrintable(other.describeScreen()));
    QTRY_VERIFY_WITH_TIMEOUT(question->isActiveWindow(), 20000);
    QCOMPARE(question->windowModality(), Qt::WindowModal);
    QCOMPARE(QApplication::activeModalWidget(), question.data());

    // Escape answers it, and the keyboard is back in the window.
    QVERIFY(typeKeys({QStringLiteral("Escape")}));
    QTRY_COMPARE_WITH_TIMEOUT(answer, 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_x->activeWindow() == windowId && m_x->stacking().last() == windowId, 20000);
}

// a.bin asks whether to save its changes (Ctrl+W), the user goes to b.bin
// and opens its context menu, then quits with Ctrl+Q.  The quit brings
// a.bin's question forward with the keyboard: b.bin's menu closes, and the
// next key (Escape, Cancel) reaches the question.
void FrontWindowTest::quitBringsItsQuestionForwardOverAnOpenContextMenu()
{
    DocumentWindow *a = nullptr;
    DocumentWindow *b = nullptr;
    const QString opened = openSideBySide(&a, &b);
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    QPointer<document::ReferenceDocument> aDoc = a->document();
    QVERIFY(test::giveKeyboard(a));
    QVERIFY(typeKeys({QStringLiteral("4"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(aDoc->isModified(), 20000);
    QVERIFY(typeKeys({QStringLiteral("ctrl+w")}));
    QPointer<QMessageBox> question;
    QTRY_VERIFY_WITH_TIMEOUT((question = a->findChild<QMessageBox *>(QStringLiteral("SaveChangesQuestion"))) &&
                                 question->isVisible() && question->windowHandle() != nullptr &&
                                 question->windowHandle()->isExposed(),
                             20000);
    const quint32 questionId = quint32(question->winId());
    QTRY_VERIFY_WITH_TIMEOUT(m_x->activeWindow() == questionId, 20000);

    // The user goes to b.bin, as through a task bar, and opens its menu.
    const quint32 bId = quint32(b->winId());
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(bId)}));
    QTRY_VERIFY_WITH_TIMEOUT(m_x->activeWindow() == bId && b->isActiveWindow(), 20000);
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    auto *app = VantorixItApplication::instance();
    const auto questionInFront = [&] {
        const QList<quint32> stacking = m_x->stacking();
        return !stacking.isEmpty() && stacking.last() == questionId && m_x->activeWindow() == questionId;
    };
    QVERIFY2(withContextMenu(b,
                             [&](QWidget *menu) {
                                 QVERIFY(typeKeys({QStringLiteral("ctrl+q")}));
                                 QVERIFY2(QTest::qWaitFor(
                                              [&] {
                                                  return questionInFront() &&
                                                         QApplication::activePopupWidget() == nullptr;
                                              },
                                              20000),
                                          qPrintable(QStringLiteral("the menu is %1; the question 0x%2, active 0x%3")
                                                         .arg(QApplication::activePopupWidget() != nullptr
                                                                  ? QStringLiteral("open")
                                                                  : QStringLiteral("closed"))
                                                         .arg(questionId, 0, 16)
                                                         .arg(m_x->activeWindow(), 0, 16)));
                                 QVERIFY(!menu->isVisible());
                             }),
             "b.bin's context menu did not open, or stayed open");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(a, QStringLiteral("quit-question-over-a-closed-menu"));
    QVERIFY(questionInFront());
    QTRY_VERIFY_WITH_TIMEOUT(question->isActiveWindow(), 20000);

    // Escape reaches the question: Cancel, and the quit stops.
    QVERIFY(typeKeys({QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(question.isNull() || !question->isVisible(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!app->terminating(), 20000);
    QVERIFY(a->isVisible() && aDoc && aDoc->isModified());
    QVERIFY(b->isVisible());
}

void FrontWindowTest::contextMenuClosesWhenAnotherWindowGetsTheKeyboard_data()
{
    QTest::addColumn<bool>("anotherApplication"); // else another window of the program
    QTest::newRow("another window of the program") << false;
    QTest::newRow("another application") << true;
}

// a.bin's context menu is open when the manager gives the keyboard to
// another window (b.bin, or another application's): the menu closes, and
// the keys typed next reach that window.
void FrontWindowTest::contextMenuClosesWhenAnotherWindowGetsTheKeyboard()
{
    QFETCH(bool, anotherApplication);
    DocumentWindow *a = nullptr;
    DocumentWindow *b = nullptr;
    const QString opened = openSideBySide(&a, &b);
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    QPointer<document::ReferenceDocument> aDoc = a->document();
    QPointer<document::ReferenceDocument> bDoc = b->document();
    OtherClient other(*m_x);
    if (anotherApplication) {
        const QString tookKeyboard = other.takeKeyboard();
        QVERIFY2(tookKeyboard.isEmpty(), qPrintable(tookKeyboard));
    }
    QVERIFY(test::giveKeyboard(a));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    QVERIFY2(withContextMenu(a,
                             [&](QWidget *menu) {
                                 if (anotherApplication) {
                                     const QString tookKeyboard = other.takeKeyboardAgain();
                                     QVERIFY2(tookKeyboard.isEmpty(), qPrintable(tookKeyboard));
                                 } else {
                                     const quint32 bId = quint32(b->winId());
                                     QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(bId)}));
                                     QTRY_VERIFY_WITH_TIMEOUT(
                                         m_x->activeWindow() == bId && m_x->stacking().last() == bId, 20000);
                                 }
                                 QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr, 20000);
                                 QVERIFY(!menu->isVisible());
                             }),
             "a.bin's context menu did not open, or stayed open");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(a, tagged("menu-closed-for-another-window"));
    if (anotherApplication) {
        QVERIFY2(other.inFront(), qPrintable(other.describeScreen()));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(b->isActiveWindow(), 20000);
    QVERIFY(typeKeys({QStringLiteral("4"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(bDoc->isModified(), 20000);
    QVERIFY(!aDoc->isModified());
}

namespace {

// A dialog of a.bin's own, opened as the program opens it.
enum class Dialog { CloseQuestion, About, SaveAs };

QString dialogName(Dialog dialog)
{
    switch (dialog) {
    case Dialog::CloseQuestion:
        return QStringLiteral("SaveChangesQuestion");
    case Dialog::About:
        return QStringLiteral("AboutPanel");
    case Dialog::SaveAs:
        return QStringLiteral("SavePanel");
    }
    return {};
}

void openDialog(Dialog dialog, DocumentWindow *w, QObject *context)
{
    switch (dialog) {
    case Dialog::CloseQuestion:
        w->close(); // as a quit asks each window
        break;
    case Dialog::About: {
        Alert about;
        about.icon = QMessageBox::Information;
        about.title = QStringLiteral("Vantorix It!");
        about.objectName = dialogName(dialog);
        Prompts::current().tell(w, about);
        break;
    }
    case Dialog::SaveAs:
        Prompts::current().saveFileLater(w, FileDialogOptions{}, context, [](const QUrl &) {});
        break;
    }
}

// The dialog on the screen, nullptr while it is not.
QWidget *shownDialog(DocumentWindow *w, Dialog dialog)
{
    auto *found = w->findChild<QWidget *>(dialogName(dialog));
    return found != nullptr && found->isVisible() && found->windowHandle() != nullptr &&
                   found->windowHandle()->isExposed()
               ? found
               : nullptr;
}

} // namespace

void FrontWindowTest::theLaterOfTwoDialogsOverAWindowHasTheKeyboard_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("later");
    // How the earlier one gets the keyboard then: "" not at all, "activate"
    // through the manager, "focus" from the X server alone (the toolkit
    // asks for its window's activation then, which the manager may refuse).
    QTest::addColumn<QString>("earlierGetsKeyboard");
    QTest::newRow("Save As over the close question") << int(Dialog::CloseQuestion) << int(Dialog::SaveAs) << QString();
    QTest::newRow("close question over the About box, which the manager activates")
        << int(Dialog::About) << int(Dialog::CloseQuestion) << QStringLiteral("activate");
    QTest::newRow("close question over the About box, which gets the focus")
        << int(Dialog::About) << int(Dialog::CloseQuestion) << QStringLiteral("focus");
    QTest::newRow("close question over Save As, which the manager activates")
        << int(Dialog::SaveAs) << int(Dialog::CloseQuestion) << QStringLiteral("activate");
}

// a.bin has a dialog of its own open when a second one opens over it (a
// quit's close question over its About box or its Save As dialog, a Save
// As chosen while its close question is open).  The later one has the
// keys, as the toolkit gives them, so it has the keyboard, in front, also
// after the manager gave the earlier one the keyboard; once it is
// answered, the earlier one has it; once that is answered, a.bin.
void FrontWindowTest::theLaterOfTwoDialogsOverAWindowHasTheKeyboard()
{
    QFETCH(int, first);
    QFETCH(int, later);
    QFETCH(QString, earlierGetsKeyboard);
    DocumentWindow *a = nullptr;
    DocumentWindow *b = nullptr;
    const QString opened = openSideBySide(&a, &b);
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    QPointer<document::ReferenceDocument> aDoc = a->document();
    QVERIFY(modify(aDoc));
    QVERIFY(test::giveKeyboard(a));
    const auto hasKeyboard = [this](QWidget *w) {
        const quint32 id = quint32(w->winId());
        const QList<quint32> stacking = m_x->stacking();
        return !stacking.isEmpty() && stacking.last() == id && m_x->activeWindow() == id &&
               m_x->inputFocus() == id && w->isActiveWindow();
    };
    const auto where = [this] {
        QStringList names;
        for (quint32 w : m_x->stacking())
            names << QStringLiteral("0x%1 \"%2\"").arg(w, 0, 16).arg(m_x->title(w));
        QWidget *active = QApplication::activeWindow();
        return names.join(QStringLiteral(", ")) +
               QStringLiteral("; active 0x%1, focus 0x%2; the program's active window %3")
                   .arg(m_x->activeWindow(), 0, 16)
                   .arg(m_x->inputFocus(), 0, 16)
                   .arg(active != nullptr ? active->objectName() : QStringLiteral("none"));
    };

    QObject context;
    openDialog(Dialog(first), a, &context);
    QWidget *earlier = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((earlier = shownDialog(a, Dialog(first))) != nullptr, 20000);
    QVERIFY2(QTest::qWaitFor([&] { return hasKeyboard(earlier); }, 20000), qPrintable(where()));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    openDialog(Dialog(later), a, &context);
    QWidget *latest = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((latest = shownDialog(a, Dialog(later))) != nullptr, 20000);
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    if (!earlierGetsKeyboard.isEmpty()) {
        // As a manager does when a window goes (another window's, a
        // question answered), or a user through a task bar.
        QVERIFY(xdotool({earlierGetsKeyboard == QLatin1String("focus") ? QStringLiteral("windowfocus")
                                                                       : QStringLiteral("windowactivate"),
                         QString::number(quint32(earlier->winId()))}));
        QVERIFY(m_x->quiet(kQuietMs, 20000));
    }
    QVERIFY2(QTest::qWaitFor([&] { return hasKeyboard(latest); }, 20000), qPrintable(where()));
    QVERIFY(m_x->quiet(kQuietMs, 20000));
    shootScreen(a, tagged("later-dialog-has-the-keyboard"));
    QVERIFY2(hasKeyboard(latest), qPrintable(where()));

    // Escape reaches it, then the earlier one, then a.bin.
    QPointer<QWidget> latestAlive = latest;
    QVERIFY(typeKeys({QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(latestAlive.isNull() || !latestAlive->isVisible(), 20000);
    QVERIFY2(QTest::qWaitFor([&] { return hasKeyboard(earlier); }, 20000), qPrintable(where()));
    QPointer<QWidget> earlierAlive = earlier;
    QVERIFY(typeKeys({QStringLiteral("Escape")}));
    QTRY_VERIFY_WITH_TIMEOUT(earlierAlive.isNull() || !earlierAlive->isVisible(), 20000);
    QVERIFY2(QTest::qWaitFor([&] { return hasKeyboard(a); }, 20000), qPrintable(where()));
    QVERIFY(a->isVisible() && aDoc && aDoc->isModified());
}

VX_GUI_TEST_MAIN(FrontWindowTest)
#include "frontwindow_test.moc"
