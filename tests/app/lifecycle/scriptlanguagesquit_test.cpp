// A worker that asks for its first script engine while the program ends:
// the window's thread no longer answers, so the worker must not wait for
// it (the program's end would wait for the worker in turn).  A process of
// its own: the languages are set up or closed once per process.

#include "guitest.h"
#include "workerthread.h"

#include "lifecycle/scriptlanguages.h"
#include "lifecycle/startuplog.h"

#include <QDeadlineTimer>
#include <QThread>

#include <rc.h>
#include <scriptservices.h>
#include <wykstring.h>

using namespace vx;

class ScriptLanguagesQuitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aWorkerWaitingAtTheEndIsAnswered();
};

void ScriptLanguagesQuitTest::aWorkerWaitingAtTheEndIsAnswered()
{
    installScriptLanguagesOnDemand();
    QVERIFY(!scriptLanguagesUp());
    RC create = RC_NOT_IMPLEMENTED;
    RC load = RC_SUCCESS;
    test::WorkerThread worker([&] {
        HSCRIPTENGINE hEngine = nullptr;
        create = ScriptEngineCreate(&hEngine, SCRIPT_LANGUAGE_PYTHON, nullptr, nullptr);
        if (create == RC_SUCCESS) {
            HSTRING hSource = nullptr;
            if (StringCreateFromUtf8String(&hSource, nullptr, "x = 1") == RC_SUCCESS) {
                load = ScriptEngineLoad(hEngine, hSource);
                StringDestroy(hSource);
            }
            ScriptEngineDestroy(hEngine);
        }
    });
    QThread::msleep(200);
    QVERIFY(!worker.done());
    // The program ends without its loop answering the request: no event is
    // processed until the worker is done.
    tearDownScriptLanguages();
    const QDeadlineTimer deadline(10000);
    while (!worker.done() && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(worker.done());
    QVERIFY(worker.finish());
    // The built-in services: an engine that runs nothing.
    QCOMPARE(create, RC(RC_SUCCESS));
    QCOMPARE(load, RC(RC_NOT_IMPLEMENTED));
    QVERIFY(!scriptLanguagesUp());
    QVERIFY(!StartupLog::steps().contains("lua"));
}

VX_GUI_TEST_MAIN(ScriptLanguagesQuitTest)
#include "scriptlanguagesquit_test.moc"
