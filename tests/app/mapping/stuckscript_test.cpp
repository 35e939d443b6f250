// A Python script inside one long call into C cannot be broken off by any
// means inside the process: after Stop the sheet says that the script is
// still running and ends when the program quits, and closing its document
// names it in a notice, so no thread goes on unseen.  A process of its own:
// the script holds the interpreter until the process ends.
#include "guitest.h"

#include "documentfixture.h"
#include "scriptgrammar.h"
#include "sessionof.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>

#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "mapping/progresspanel.h"

using namespace vx;
using namespace vx::test;
using vx::document::ReferenceDocument;
using vx::mapping::MappingSession;
using vx::mapping::ProgressPanel;

class StuckScriptTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }
    // First: the script of the next test keeps the interpreter.
    void aLoopThatReturnsToTheInterpreterEndsWithStop();
    void stopReportsTheScriptStillRunningAndClosingNamesIt();

private:
    // The grammar of an element script in Python.
    HGRAMMAR pythonGrammar(const QString &name, const QString &source);
    ReferenceDocument *openActive(const QString &name);
};

HGRAMMAR StuckScriptTest::pythonGrammar(const QString &name, const QString &source)
{
    return readGrammarFile(
        writeFile(name, scriptElementGrammar(QStringLiteral("Script"), QStringLiteral("Python"), source)));
}

ReferenceDocument *StuckScriptTest::openActive(const QString &name)
{
    ReferenceDocument *doc = open(writeFile(name, QByteArray(100, 'x')));
    if (doc == nullptr)
        return nullptr;
    QWidget *window = doc->dialogParent();
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window) ? doc : nullptr;
}

// A Python loop that goes on running bytecode is broken off by Stop: the run
// ends as cancelled and nothing is reported as still running.
void StuckScriptTest::aLoopThatReturnsToTheInterpreterEndsWithStop()
{
    const QString mark = m_dir->path() + "/looping.mark";
    HGRAMMAR hLoop = pythonGrammar(QStringLiteral("loop.grammar"),
                                   QStringLiteral("open(\"%1\", \"w\").close()\nwhile True:\n    pass").arg(mark));
    QVERIFY(hLoop != nullptr);
    ReferenceDocument *doc = openActive(QStringLiteral("loop.stk"));
    QVERIFY(doc != nullptr);
    MappingSession &session = *sessionOf(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hLoop, true);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 60000);
    QTRY_VERIFY(session.progressPanel() != nullptr && session.progressPanel()->sheetVisible());
    session.progressPanel()->stopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(session.finishedRuns() > before, 30000);
    QCOMPARE(session.lastOutcome(), MappingSession::Outcome::Cancelled);
    QVERIFY(!session.reportsStillRunning());
    QCOMPARE(MappingSession::runsStillRunning(), 0);
}

void StuckScriptTest::stopReportsTheScriptStillRunningAndClosingNamesIt()
{
    PromptsScope prompts;
    const QString mark = m_dir->path() + "/inside.mark";
    // The mark tells that the script has reached its long call.
    HGRAMMAR hStuck = pythonGrammar(QStringLiteral("cstuck.grammar"),
                                    QStringLiteral("open(\"%1\", \"w\").close()\nx = sum(range(10**13))").arg(mark));
    QVERIFY(hStuck != nullptr);
    ReferenceDocument *doc = openActive(QStringLiteral("stuck.stk"));
    QVERIFY(doc != nullptr);
    MappingSession &session = *sessionOf(*doc);
    doc->switchToGrammar(hStuck, true);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 60000);
    QTRY_VERIFY(session.progressPanel() != nullptr && session.progressPanel()->sheetVisible());
    ProgressPanel *panel = session.progressPanel();
    QCOMPARE(panel->buttonTitle(), QStringLiteral("Stop"));

    panel->stopButton()->click();
    QVERIFY(!panel->isVisible());
    QCOMPARE(doc->hGrammar(), nullptr);
    // The script does not come back from its call: a moment later the sheet
    // says so, with OK, as nothing is left to stop.
    QTRY_VERIFY_WITH_TIMEOUT(session.reportsStillRunning(), 30000);
    QVERIFY(session.inProgress());
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->buttonTitle(), QStringLiteral("OK"));
    QCOMPARE(panel->progressText(), QStringLiteral("A script of this mapping could not be stopped. It is still "
                                                   "running and ends when VantorixIt quits."));
    QCOMPARE(MappingSession::runsStillRunning(), 1);
    screenshot(panel, QStringLiteral("script-still-running-after-stop"));
    panel->stopButton()->click();
    QVERIFY(!panel->isVisible());
    QVERIFY(session.reportsStillRunning());

    // Closing the document: a notice names the file whose script goes on.
    prompts->alerts.clear();
    QVERIFY(doc->close());
    QCOMPARE(prompts->alerts.size(), 1);
    const Alert notice = prompts->alerts.first();
    QCOMPARE(notice.objectName, QStringLiteral("ScriptStillRunning"));
    QCOMPARE(notice.title, QStringLiteral("A script could not be stopped"));
    QCOMPARE(notice.informativeText, QStringLiteral("\u201cstuck.stk\u201d was closed, but a script of its mapping "
                                                    "is still running. It ends when VantorixIt quits."));
    screenshotAlert(nullptr, notice, QStringLiteral("closed-document-script-still-running"));
    QCOMPARE(MappingSession::runsStillRunning(), 1);
    // Told once.
    QTest::qWait(MappingSession::kStillRunningAfterMs + 500);
    QCOMPARE(prompts->alerts.size(), 1);
}

VX_GUI_TEST_MAIN(StuckScriptTest)
#include "stuckscript_test.moc"
