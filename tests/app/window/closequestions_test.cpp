// The questions a document window asks when it closes, or when the program
// quits, over real files: each window asks on its own and its answer acts
// at once, whatever the other windows' questions; a quit waits for every
// answer and every save; a question goes with its document.  The test
// prompts hold the answers until the test gives them; one test answers the
// desktop's own message boxes.
#include "guitest.h"
#include "programservices.h"

#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "document/savedfilewatcher.h"
#include "documentedits.h"
#include "documentfixture.h"
#include "platform/frontwindow.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"

#include <bytearray.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

using namespace vx;
using namespace vx::document;
using vx::window::DocumentList;
using vx::window::DocumentWindow;

namespace {

using test::modify;

enum Answer { Save = 0, DontSave = 1, Cancel = 2, NotAsked = -1 };

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QMessageBox *questionOver(QWidget *window)
{
    return window->findChild<QMessageBox *>(QStringLiteral("SaveChangesQuestion"));
}

// The windows where they are, each with the question over it that shows.
QImage windowsWithQuestions(const QList<QWidget *> &windows)
{
    QRect all;
    for (QWidget *w : windows)
        all = all.united(w->geometry());
    all.adjust(-20, -20, 20, 20);
    QImage shot(all.bottomRight().x() + 1, all.bottomRight().y() + 1, QImage::Format_ARGB32);
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    for (QWidget *w : windows) {
        const QPoint at = w->geometry().topLeft();
        painter.drawImage(at, w->grab().toImage());
        QMessageBox *box = questionOver(w);
        if (box != nullptr && box->isVisible())
            painter.drawImage(at + QPoint((w->width() - box->width()) / 2, 60), box->grab().toImage());
    }
    return shot;
}

QAbstractButton *buttonOf(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == title)
            return b;
    return nullptr;
}

} // namespace

class CloseQuestionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void dontSaveClosesAtOnceWhileAnotherWindowAsks();
    void answersOnCloseAndQuit_data();
    void answersOnCloseAndQuit();
    void aQuestionGoesWithItsDocument_data();
    void aQuestionGoesWithItsDocument();
    void desktopQuestionsAreWindowModalAndOpen();
    void quitAsksOneDocumentAtATime_data();
    void quitAsksOneDocumentAtATime();
    void desktopQuitAsksOneWindowAtATime();
    void desktopQuitWaitsForTheQuestionMetBefore_data();
    void desktopQuitWaitsForTheQuestionMetBefore();

private:
    struct Opened {
        QString path;
        ReferenceDocument *doc = nullptr;
        QPointer<DocumentWindow> window;
    };
    // A file opened as File > Open opens it, edited.
    Opened openModified(const QString &name, const QByteArray &bytes);
    test::DocumentFixture m_fixture;
    std::unique_ptr<test::PromptsScope> m_prompts;
};

void CloseQuestionsTest::initTestCase()
{
    vx::test::dropGrammarSuggestions();
}

void CloseQuestionsTest::init()
{
    m_fixture.setUp();
    m_prompts = std::make_unique<test::PromptsScope>();
    (*m_prompts)->holdAnswers = true;
}

void CloseQuestionsTest::cleanup()
{
    // Whatever a test left open closes without saving.
    if (!m_prompts) // a test of the desktop's questions stopped half-way
        m_prompts = std::make_unique<test::PromptsScope>();
    (*m_prompts)->holdAnswers = false;
    (*m_prompts)->alertAnswers = QList<int>(16, DontSave);
    const auto pending = std::exchange((*m_prompts)->pending, {});
    for (const test::RecordingPrompts::Pending &p : pending)
        if (p.context)
            p.answered(DontSave);
    // Questions of the desktop's own a failed test left open go first.
    for (window::DocumentController *controller : DocumentList::shared().controllers())
        controller->document()->withdrawCloseQuestion();
    for (window::DocumentController *controller : DocumentList::shared().controllers())
        if (DocumentWindow *w = controller->window())
            w->close();
    QTRY_VERIFY(DocumentList::shared().controllers().isEmpty());
    test::drainDeferredDeletes();
    m_prompts.reset();
    m_fixture.tearDown();
}

CloseQuestionsTest::Opened CloseQuestionsTest::openModified(const QString &name, const QByteArray &bytes)
{
    Opened opened;
    opened.path = m_fixture.writeFile(name, bytes);
    const QList<ReferenceDocument *> docs = DocumentList::shared().open({QUrl::fromLocalFile(opened.path)});
    if (docs.size() != 1 || !modify(docs.first()))
        return opened;
    opened.doc = docs.first();
    opened.window = qobject_cast<DocumentWindow *>(opened.doc->dialogParent());
    return opened;
}

// Two windows ask; "Don't Save" in the first closes it while the second's
// question is still open, and the second is answered afterwards.
void CloseQuestionsTest::dontSaveClosesAtOnceWhileAnotherWindowAsks()
{
    Opened first = openModified(QStringLiteral("first.bin"), QByteArray("\x01\x02"));
    Opened second = openModified(QStringLiteral("second.bin"), QByteArray("\x03\x04"));
    QVERIFY(first.window && second.window);
    test::RecordingPrompts &prompts = **m_prompts;
    prompts.alertAnswers = {DontSave, Save};
    QSignalSpy firstClosed(first.doc, &ReferenceDocument::closed);

    QVERIFY(!first.window->close());
    QVERIFY(!second.window->close());
    QCOMPARE(prompts.alerts.size(), 2);
    QCOMPARE(prompts.alerts[0].title, QStringLiteral("Do you want to save the changes made to the document \u201cfirst.bin\u201d?"));
    QCOMPARE(prompts.alerts[1].title, QStringLiteral("Do you want to save the changes made to the document \u201csecond.bin\u201d?"));
    QVERIFY(first.window->isVisible() && second.window->isVisible());

    QVERIFY(prompts.answerPending());
    // Closed now, not once the other question ends.
    QCOMPARE(firstClosed.size(), 1);
    QVERIFY(first.window.isNull() || !first.window->isVisible());
    QCOMPARE(prompts.pending.size(), 1);
    QVERIFY(!prompts.pending.first().context.isNull());
    QVERIFY(second.window->isVisible());
    QVERIFY(second.doc->isClosePending());
    QCOMPARE(fileBytes(first.path), QByteArray("\x01\x02"));

    QSignalSpy secondClosed(second.doc, &ReferenceDocument::closed);
    QVERIFY(prompts.answerPending());
    QVERIFY(secondClosed.wait(3000));
    QCOMPARE(fileBytes(second.path), QByteArray("\x41\x03\x04"));
    QCOMPARE(prompts.alerts.size(), 2);
}

void CloseQuestionsTest::answersOnCloseAndQuit_data()
{
    QTest::addColumn<bool>("quit");
    // The answers of the two windows' questions in the order they were
    // asked (a quit asks both; closing a window asks the first only).
    // NotAsked: no answer comes (withdrawn, or never asked).
    QTest::addColumn<int>("firstAnswer");
    QTest::addColumn<int>("secondAnswer");
    QTest::newRow("close window, Save") << false << int(Save) << int(NotAsked);
    QTest::newRow("close window, Don't Save") << false << int(DontSave) << int(NotAsked);
    QTest::newRow("close window, Cancel") << false << int(Cancel) << int(NotAsked);
    QTest::newRow("quit, Save both") << true << int(Save) << int(Save);
    QTest::newRow("quit, Don't Save both") << true << int(DontSave) << int(DontSave);
    QTest::newRow("quit, Cancel leaves the other unasked") << true << int(Cancel) << int(NotAsked);
    QTest::newRow("quit, Don't Save then Cancel") << true << int(DontSave) << int(Cancel);
    QTest::newRow("quit, Save then Don't Save") << true << int(Save) << int(DontSave);
}

void CloseQuestionsTest::answersOnCloseAndQuit()
{
    QFETCH(bool, quit);
    QFETCH(int, firstAnswer);
    QFETCH(int, secondAnswer);
    auto *app = VantorixItApplication::instance();
    Opened a = openModified(QStringLiteral("a.bin"), QByteArray("\x0A"));
    Opened b = openModified(QStringLiteral("b.bin"), QByteArray("\x0B"));
    QVERIFY(a.window && b.window);
    test::RecordingPrompts &prompts = **m_prompts;
    prompts.alertAnswers = {firstAnswer, secondAnswer};
    QSignalSpy terminated(app, &VantorixItApplication::willTerminate);

    if (quit) {
        QVERIFY(!app->terminate()); // it waits for the answers
        QVERIFY(app->terminating());
        QCOMPARE(prompts.alerts.size(), 1); // one document at a time
    } else {
        QVERIFY(!a.window->close());
        QCOMPARE(prompts.alerts.size(), 1);
    }
    // Which document was asked first (a quit asks the windows in any order).
    const bool aFirst = prompts.alerts[0].title.contains(QStringLiteral("a.bin"));
    const Opened &first = aFirst ? a : b;
    const Opened &second = aFirst ? b : a;
    QSignalSpy firstClosed(first.doc, &ReferenceDocument::closed);
    QSignalSpy secondClosed(second.doc, &ReferenceDocument::closed);
    const QByteArray firstBytes = fileBytes(first.path), secondBytes = fileBytes(second.path);

    QVERIFY(prompts.answerPending());
    if (firstAnswer == Save)
        QVERIFY(firstClosed.wait(3000));
    // The second document is asked once the first has closed.
    if (quit && secondAnswer != NotAsked)
        QTRY_COMPARE(prompts.alerts.size(), 2);
    if (quit)
        QCOMPARE(prompts.answerPending(), secondAnswer != NotAsked);
    if (secondAnswer == Save)
        QVERIFY(secondClosed.wait(3000));
    QTest::qWait(50); // the quit looks again once the last window has gone

    const auto check = [&](const Opened &o, const QSignalSpy &closed, const QByteArray &before, int answer) {
        QCOMPARE(closed.size(), answer == Save || answer == DontSave ? 1 : 0);
        QCOMPARE(fileBytes(o.path), answer == Save ? QByteArray(1, '\x41') + before : before);
        if (answer != Save && answer != DontSave) {
            QVERIFY(o.window && o.window->isVisible());
            QVERIFY(o.doc->isModified());
            QVERIFY(!o.doc->isClosePending());
        }
    };
    check(first, firstClosed, firstBytes, firstAnswer);
    if (QTest::currentTestFailed())
        return;
    check(second, secondClosed, secondBytes, quit ? secondAnswer : NotAsked);
    if (QTest::currentTestFailed())
        return;
    const bool quits = quit && firstAnswer != Cancel && secondAnswer != Cancel && secondAnswer != NotAsked;
    QCOMPARE(terminated.size(), quits ? 1 : 0);
    if (quit)
        QCOMPARE(app->terminating(), quits);
    QCOMPARE(prompts.alerts.size(), quit && secondAnswer != NotAsked ? 2 : 1); // nobody was asked twice
}

void CloseQuestionsTest::aQuestionGoesWithItsDocument_data()
{
    QTest::addColumn<bool>("outsideChange");
    QTest::newRow("save question") << false;
    QTest::newRow("file changed by another program") << true;
}

// The document goes while its question is open: the question is withdrawn
// and its answer reaches nothing.
void CloseQuestionsTest::aQuestionGoesWithItsDocument()
{
    QFETCH(bool, outsideChange);
    const QString path = m_fixture.writeFile(QStringLiteral("goes.bin"), QByteArray("\x01\x02"));
    ReferenceDocument *doc = m_fixture.open(path);
    QVERIFY(doc != nullptr && modify(doc));
    test::RecordingPrompts &prompts = **m_prompts;
    if (outsideChange) {
        QThread::msleep(20);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("\x09") == 1);
        f.close();
        QVERIFY(QTest::qWaitFor([&] { return doc->savedFileWatcher()->fileChanged(); }, 3000));
        doc->askUserIfChanged();
        QCOMPARE(prompts.alerts.size(), 1);
        QCOMPARE(prompts.alerts[0].objectName, QStringLiteral("FileChangedPanel"));
        doc->askUserIfChanged(); // one question however often it is asked
    } else {
        QVERIFY(!m_fixture.window(doc)->close());
        QVERIFY(!doc->close());
        QCOMPARE(prompts.alerts.size(), 1);
        QCOMPARE(prompts.alerts[0].objectName, QStringLiteral("SaveChangesQuestion"));
    }
    QCOMPARE(prompts.pending.size(), 1);
    QVERIFY(!prompts.pending.first().context.isNull());

    m_fixture.m_docs.clear(); // the window, then the document
    test::drainDeferredDeletes();
    QVERIFY(prompts.pending.first().context.isNull());
    QVERIFY(!prompts.answerPending());
    QCOMPARE(prompts.alerts.size(), 1);
}

// The desktop's own questions: window-modal message boxes opened without a
// loop of their own, so the test goes on while both show; each is answered
// by clicking its button.
void CloseQuestionsTest::desktopQuestionsAreWindowModalAndOpen()
{
    Opened first = openModified(QStringLiteral("left.bin"), QByteArray("\x01\x02"));
    Opened second = openModified(QStringLiteral("right.bin"), QByteArray("\x03\x04"));
    QVERIFY(first.window && second.window);
    m_prompts.reset(); // the desktop prompts from here on
    first.window->setGeometry(20, 40, 640, 420);
    second.window->setGeometry(680, 40, 640, 420);

    QVERIFY(!first.window->close()); // returns while the question shows
    QVERIFY(!second.window->close());
    QMessageBox *firstBox = questionOver(first.window);
    QMessageBox *secondBox = questionOver(second.window);
    QVERIFY(firstBox && secondBox);
    for (QMessageBox *box : {firstBox, secondBox}) {
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->parentWidget(), box == firstBox ? first.window.data() : second.window.data());
        QStringList titles;
        for (QAbstractButton *b : box->buttons())
            titles << b->text();
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Don't Save"), QStringLiteral("Save")}));
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Save"));
        QCOMPARE(box->escapeButton()->text(), QStringLiteral("Cancel"));
    }
    QCOMPARE(firstBox->text(), QStringLiteral("Do you want to save the changes made to the document \u201cleft.bin\u201d?"));

    // Both windows with their questions, each box drawn over its window.
    QTest::qWait(50);
    const QRect both = first.window->geometry().united(second.window->geometry()).adjusted(-20, -20, 20, 20);
    QImage shot(both.bottomRight().x() + 1, both.bottomRight().y() + 1, QImage::Format_ARGB32);
    shot.fill(Qt::darkGray);
    {
        QPainter painter(&shot);
        for (const Opened *o : {&first, &second}) {
            const QPoint at = o->window->geometry().topLeft();
            painter.drawImage(at, o->window->grab().toImage());
            QMessageBox *box = questionOver(o->window);
            const QPoint boxAt = at + QPoint((o->window->width() - box->width()) / 2, 60);
            painter.drawImage(boxAt, box->grab().toImage());
        }
    }
    test::saveScreenshot(shot, QStringLiteral("two-windows-asking"));

    QPointer<QMessageBox> secondGuard(secondBox);
    auto button = [](QMessageBox *box, const QString &title) -> QAbstractButton * {
        for (QAbstractButton *b : box->buttons())
            if (b->text() == title)
                return b;
        return nullptr;
    };
    QSignalSpy firstClosed(first.doc, &ReferenceDocument::closed);
    QTest::mouseClick(button(firstBox, QStringLiteral("Don't Save")), Qt::LeftButton);
    QCOMPARE(firstClosed.size(), 1);
    QTRY_VERIFY(first.window.isNull());
    QVERIFY(secondGuard && secondGuard->isVisible());
    QVERIFY(second.doc->isClosePending());

    QSignalSpy cancelled(second.doc, &ReferenceDocument::closeCancelled);
    QTest::mouseClick(button(secondBox, QStringLiteral("Cancel")), Qt::LeftButton);
    QCOMPARE(cancelled.size(), 1);
    QTRY_VERIFY(secondGuard.isNull());
    QVERIFY(second.window->isVisible());
    QVERIFY(second.doc->isModified() && !second.doc->isClosePending());
    QCOMPARE(fileBytes(first.path), QByteArray("\x01\x02"));
    QCOMPARE(fileBytes(second.path), QByteArray("\x03\x04"));
    m_prompts = std::make_unique<test::PromptsScope>();
}

void CloseQuestionsTest::quitAsksOneDocumentAtATime_data()
{
    // The answers in the order the questions come.
    QTest::addColumn<QList<int>>("answers");
    QTest::newRow("Don't Save, Save, Don't Save: quits") << QList<int>{DontSave, Save, DontSave};
    QTest::newRow("Save, Cancel: the third is never asked") << QList<int>{Save, Cancel};
    QTest::newRow("Cancel: no other is asked") << QList<int>{Cancel};
    QTest::newRow("Don't Save twice, then Cancel") << QList<int>{DontSave, DontSave, Cancel};
}

// A quit over three documents with unsaved changes asks about one at a
// time: the next question only once the document before it has closed
// (after its save), and none after a Cancel, which leaves the rest open.
void CloseQuestionsTest::quitAsksOneDocumentAtATime()
{
    QFETCH(QList<int>, answers);
    auto *app = VantorixItApplication::instance();
    QList<Opened> opened;
    for (const char *name : {"one.bin", "two.bin", "three.bin"}) {
        opened << openModified(QString::fromLatin1(name), QByteArray("\x07\x08"));
        QVERIFY(opened.last().window);
    }
    test::RecordingPrompts &prompts = **m_prompts;
    prompts.alertAnswers = answers;
    QSignalSpy terminated(app, &VantorixItApplication::willTerminate);

    QVERIFY(!app->terminate());
    QList<int> asked; // the documents in the order of their questions
    for (int i = 0; i < answers.size(); ++i) {
        QTRY_COMPARE(prompts.alerts.size(), i + 1);
        // Still only this one while it waits for its answer.
        QTest::qWait(50);
        QCOMPARE(prompts.alerts.size(), i + 1);
        QCOMPARE(prompts.pending.size(), 1);
        int index = -1;
        for (int d = 0; d < opened.size(); ++d)
            if (prompts.alerts.last().title.contains(
                    QStringLiteral("\u201c%1\u201d").arg(QFileInfo(opened[d].path).fileName())))
                index = d;
        QVERIFY2(index >= 0 && !asked.contains(index), qPrintable(prompts.alerts.last().title));
        asked << index;
        QSignalSpy closed(opened[index].doc, &ReferenceDocument::closed);
        QVERIFY(prompts.answerPending());
        if (answers[i] == Save)
            QVERIFY(closed.wait(3000));
    }
    QTest::qWait(50); // the quit looks again once the last window has gone
    QCOMPARE(prompts.alerts.size(), answers.size());
    QVERIFY(prompts.pending.isEmpty());
    const bool quits = !answers.contains(Cancel);
    QCOMPARE(terminated.size(), quits ? 1 : 0);
    QCOMPARE(app->terminating(), quits);
    for (int d = 0; d < opened.size(); ++d) {
        const int at = int(asked.indexOf(d));
        const int answer = at >= 0 ? answers[at] : int(NotAsked);
        const Opened &o = opened[d];
        QCOMPARE(fileBytes(o.path), answer == Save ? QByteArray("\x41\x07\x08") : QByteArray("\x07\x08"));
        if (answer == Save || answer == DontSave) {
            QVERIFY(o.window.isNull() || !o.window->isVisible());
        } else {
            QVERIFY(o.window && o.window->isVisible());
            QVERIFY(o.doc->isModified());
            QVERIFY(!o.doc->isClosePending());
        }
    }
}

// The same with the desktop's own message boxes: only one shows at a time,
// the next over its own window once the first was answered.
void CloseQuestionsTest::desktopQuitAsksOneWindowAtATime()
{
    auto *app = VantorixItApplication::instance();
    QList<Opened> opened;
    int x = 20;
    for (const char *name : {"red.bin", "green.bin", "blue.bin"}) {
        opened << openModified(QString::fromLatin1(name), QByteArray("\x05"));
        QVERIFY(opened.last().window);
        opened.last().window->setGeometry(x, 40, 520, 380);
        x += 540;
    }
    m_prompts.reset(); // the desktop prompts from here on
    const auto windows = [&] {
        QList<QWidget *> shown;
        for (const Opened &o : opened)
            if (o.window && o.window->isVisible())
                shown << o.window.data();
        return shown;
    };
    const auto openQuestions = [&] {
        QList<QMessageBox *> boxes;
        for (QWidget *w : windows())
            if (QMessageBox *box = questionOver(w); box != nullptr && box->isVisible())
                boxes << box;
        return boxes;
    };

    QVERIFY(!app->terminate());
    QTest::qWait(50);
    QCOMPARE(openQuestions().size(), 1);
    QPointer<QMessageBox> first = openQuestions().first();
    QCOMPARE(first->windowModality(), Qt::WindowModal);
    QCOMPARE(first->escapeButton()->text(), QStringLiteral("Cancel"));
    test::saveScreenshot(windowsWithQuestions(windows()), QStringLiteral("quit-first-question"));

    QTest::mouseClick(buttonOf(first, QStringLiteral("Don't Save")), Qt::LeftButton);
    QTRY_VERIFY(first.isNull() || !first->isVisible());
    QTRY_COMPARE(openQuestions().size(), 1);
    QCOMPARE(windows().size(), 2);
    QPointer<QMessageBox> second = openQuestions().first();
    QVERIFY(second != first);
    QTest::qWait(50);
    QCOMPARE(openQuestions().size(), 1);
    test::saveScreenshot(windowsWithQuestions(windows()), QStringLiteral("quit-second-question"));

    QTest::keyClick(second, Qt::Key_Escape); // Cancel: the quit stops
    QTRY_VERIFY(second.isNull() || !second->isVisible());
    QTest::qWait(50);
    QVERIFY(!app->terminating());
    QVERIFY(openQuestions().isEmpty());
    QCOMPARE(windows().size(), 2);
    for (QWidget *w : windows())
        QVERIFY(qobject_cast<DocumentWindow *>(w)->document()->isModified());
    m_prompts = std::make_unique<test::PromptsScope>();
}

void CloseQuestionsTest::desktopQuitWaitsForTheQuestionMetBefore_data()
{
    // The quit comes to the windows front to back, the one the user is in
    // first: the user leaves the question for a window of no document (the
    // question's window still comes before the other document's) or for the
    // other document's window (the question's comes last).
    QTest::addColumn<bool>("onFirst");
    QTest::addColumn<int>("answer"); // to the question met before the quit
    QTest::addColumn<bool>("untitled"); // Save, then the chooser of a place
    QTest::addColumn<bool>("quitAgain"); // over another question of its window
    for (bool onFirst : {true, false}) {
        const char *which = onFirst ? "over the window the quit comes to first" : "over the window it comes to last";
        QTest::addRow("Don't Save, %s", which) << onFirst << int(DontSave) << false << false;
        QTest::addRow("Cancel, %s", which) << onFirst << int(Cancel) << false << false;
        QTest::addRow("the chooser of Save, %s", which) << onFirst << int(Cancel) << true << false;
        QTest::addRow("quit again, another question over it too, %s", which)
            << onFirst << int(DontSave) << false << true;
    }
}

// A question the user met before the quit (a window being closed) and left
// for another window: the quit waits for it and asks about no other
// document meanwhile, whichever order the windows come in, and brings it
// to the front with the keyboard, else the quit would seem to do nothing.
// Don't Save goes on to the next document, one question at a time; Cancel
// stops the quit.  The chooser that Save on an untitled document opens is
// such a question too.
void CloseQuestionsTest::desktopQuitWaitsForTheQuestionMetBefore()
{
    QFETCH(bool, onFirst);
    QFETCH(int, answer);
    QFETCH(bool, untitled);
    QFETCH(bool, quitAgain);
    // Which window is active is the manager's to say on X11; a display
    // without one (the X11 step) grants no activation.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QSKIP("activation on X11 needs a window manager: offscreen shows it");
    auto *app = VantorixItApplication::instance();
    // Untitled documents ask where to save on Save.
    const auto openOne = [&](const QString &name, const QByteArray &bytes) {
        if (!untitled)
            return openModified(name, bytes);
        Opened o;
        o.doc = DocumentList::shared().openUntitled();
        if (o.doc != nullptr && modify(o.doc))
            o.window = qobject_cast<DocumentWindow *>(o.doc->dialogParent());
        return o;
    };
    Opened red = openOne(QStringLiteral("red.bin"), QByteArray("\x05"));
    Opened green = openOne(QStringLiteral("green.bin"), QByteArray("\x06"));
    QVERIFY(red.window && green.window);
    red.window->setGeometry(20, 40, 520, 380);
    green.window->setGeometry(560, 40, 520, 380);
    // The question goes over `asked`; `other` is the other document, in
    // front of it until the question comes.
    Opened &asked = red;
    Opened &other = green;
    other.window->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), other.window.data());
    m_prompts.reset(); // the desktop prompts from here on

    // Another question over the window, met before the close's.
    QPointer<QMessageBox> earlier;
    if (quitAgain) {
        Alert notice;
        notice.title = QStringLiteral("Another question over the same window");
        notice.buttons = {QStringLiteral("OK"), QStringLiteral("No")};
        notice.objectName = QStringLiteral("EarlierQuestion");
        Prompts::current().ask(asked.window, notice, asked.window, [](int) {});
        earlier = asked.window->findChild<QMessageBox *>(QStringLiteral("EarlierQuestion"));
        QVERIFY(earlier != nullptr);
        QTRY_VERIFY(earlier->isVisible());
    }
    QVERIFY(!asked.window->close());
    QPointer<QMessageBox> question = questionOver(asked.window);
    QVERIFY(question != nullptr);
    QTRY_VERIFY(question->isVisible());
    QPointer<QWidget> waitedFor = question.data();
    if (untitled) {
        // Save: the document has no file, so the chooser of a place opens.
        QTest::mouseClick(buttonOf(question, QStringLiteral("Save")), Qt::LeftButton);
        QTRY_VERIFY(question.isNull() || !question->isVisible());
        auto *chooser = asked.window->findChild<QDialog *>(QStringLiteral("SavePanel"));
        QVERIFY(chooser != nullptr);
        QTRY_VERIFY(chooser->isVisible());
        QVERIFY(asked.doc->isClosePending());
        waitedFor = chooser;
    }
    // Either way the keyboard is elsewhere when the quit comes, so that the
    // quit has to bring the question forward.
    QWidget elsewhere;
    elsewhere.setObjectName(QStringLiteral("OtherWindow"));
    elsewhere.setAccessibleName(QStringLiteral("Other window"));
    elsewhere.setWindowTitle(QStringLiteral("Other window"));
    if (onFirst) {
        QTRY_COMPARE(QApplication::activeWindow(), waitedFor.data());
        elsewhere.setGeometry(1100, 40, 300, 200);
        elsewhere.show();
        QVERIFY(test::giveKeyboard(&elsewhere));
    } else {
        other.window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), other.window.data());
    }
    QVERIFY(QApplication::activeWindow() != waitedFor.data());
    const QList<QWidget *> frontToBack = FrontWindow::frontToBack({other.window.data(), asked.window.data()});
    QCOMPARE(frontToBack.size(), 2);
    QCOMPARE(frontToBack.first(), onFirst ? asked.window.data() : other.window.data());

    QSignalSpy terminated(app, &VantorixItApplication::willTerminate);
    QVERIFY(!app->terminate());
    QTRY_COMPARE(QApplication::activeWindow(), waitedFor.data());
    const auto otherAsked = [&] {
        QMessageBox *box = other.window ? questionOver(other.window) : nullptr;
        return other.doc->isClosePending() || (box != nullptr && box->isVisible());
    };
    QTest::qWait(100); // the quit has done what it does at once
    QVERIFY2(!otherAsked(), "the quit asked about another document while a question was open");
    QCOMPARE(QApplication::activeWindow(), waitedFor.data());
    QList<QWidget *> shown{red.window, green.window};
    if (elsewhere.isVisible())
        shown << &elsewhere;
    test::saveScreenshot(windowsWithQuestions(shown),
                         QStringLiteral("quit-waits-for-the-question-met-before-") +
                             QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));

    if (quitAgain) {
        // The keyboard goes elsewhere; the quit asked again brings the
        // question it waits for forward, not the other over its window.
        other.window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), other.window.data());
        QVERIFY(!app->terminate());
        QTRY_COMPARE(QApplication::activeWindow(), waitedFor.data());
        QVERIFY(earlier && earlier->isVisible());
        QVERIFY(!otherAsked());
    }

    if (answer == Cancel) {
        // Cancel (Escape) in the question or the chooser: the quit stops,
        // and nobody else is asked.
        QTest::keyClick(waitedFor, Qt::Key_Escape);
        QTRY_VERIFY(waitedFor.isNull() || !waitedFor->isVisible());
        QTRY_VERIFY(!app->terminating());
        QTest::qWait(100);
        QVERIFY(!otherAsked());
        QVERIFY(asked.window && asked.window->isVisible() && other.window && other.window->isVisible());
        QVERIFY(asked.doc->isModified() && !asked.doc->isClosePending());
        QCOMPARE(terminated.size(), 0);
    } else {
        // Don't Save: that document closes, then the other one is asked,
        // alone; Don't Save there too, and the program quits.
        QTest::mouseClick(buttonOf(question, QStringLiteral("Don't Save")), Qt::LeftButton);
        QTRY_VERIFY(asked.window.isNull() || !asked.window->isVisible());
        QTRY_VERIFY(other.window && questionOver(other.window) != nullptr && questionOver(other.window)->isVisible());
        QPointer<QMessageBox> next = questionOver(other.window);
        QCOMPARE(terminated.size(), 0);
        QTest::mouseClick(buttonOf(next, QStringLiteral("Don't Save")), Qt::LeftButton);
        QTRY_COMPARE(terminated.size(), 1);
        QVERIFY(app->terminating());
        QCOMPARE(fileBytes(red.path), QByteArray("\x05"));
        QCOMPARE(fileBytes(green.path), QByteArray("\x06"));
    }
    m_prompts = std::make_unique<test::PromptsScope>();
}

VX_GUI_TEST_MAIN(CloseQuestionsTest)
#include "closequestions_test.moc"
