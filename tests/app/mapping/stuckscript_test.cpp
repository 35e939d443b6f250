// A Python script inside one long call into C cannot be broken off by any
// means inside the process: after Stop the sheet says that the script is
// still running and ends when the program quits, and closing its document
// names it in a notice, so no thread goes on unseen.  A process of its own:
// the script holds the interpreter until the process ends.
#include "guitest.h"

#include "documentfixture.h"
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
    void stopReportsTheScriptStillRunningAndClosingNamesIt();
};

void StuckScriptTest::stopReportsTheScriptStillRunningAndClosingNamesIt()
{
    PromptsScope prompts;
    const QString mark = m_dir->path() + "/inside.mark";
    // The mark tells that the script has reached its long call.
    const QByteArray grammar = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
<grammar name="CStuck" start="id:1" author="tests" fileextension="stk" complete="yes">
<structure name="F" id="1" endian="little" signed="no">
<number name="A" id="100" type="integer" length="1"/>
<scriptelement name="S" id="101">
<script name="s" type="Element"><source language="Python">open("%1", "w").close()
x = sum(range(10**13))</source></script>
</scriptelement>
</structure>
</grammar>
</zelm>
)")
                                   .arg(mark)
                                   .toUtf8();
    HGRAMMAR hStuck = readGrammarFile(writeFile(QStringLiteral("cstuck.grammar"), grammar));
    QVERIFY(hStuck != nullptr);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("stuck.stk"), QByteArray(100, 'x')));
    QVERIFY(doc != nullptr);
    QWidget *window = doc->dialogParent();
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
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
