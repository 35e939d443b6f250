// A 4-byte number inserted from the hex view into a mapped file of 1M
// records (100 MB) whose records end in 8 bytes no element claims: from Add
// in the new-element panel until the file was mapped again (automatic
// mapping) and the view has drawn the new element, while a 5 ms timer on
// the main thread measures how late it fires.
//
// Counters (each against a baseline of the same run):
//   direct_s          the same mapping called directly (StructureMapper over
//                     the document's array with the grammar holding the new
//                     element, on this thread);
//   window_s          from Add to the view's first paint with the new results;
//   ratio             window_s / direct_s (goal: at most 1.2);
//   late_p99_ms       99th percentile of the timer's lateness meanwhile
//                     (goal: at most 50 ms);
//   idle_late_p99_ms  the same timer with nothing running;
//   late_ratio        late_p99_ms / idle_late_p99_ms.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>

#include "appbenchmain.h"
#include "base.h"
#include "benchrecords.h"
#include "document/referencedocument.h"
#include "grammar/newelementpanel.h"
#include "grammar/structurenode.h"
#include "hexview/elementinserter.h"
#include "hexview/hexview.h"
#include "latenessprobe.h"
#include "mapping/mappingsession.h"
#include "platform/settings.h"
#include "selection/selectioncontroller.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "windowworld.h"

namespace {

using namespace vxbench::records;
using vx::mapping::MappingSession;
using vxbench::LatenessProbe;

// The records through a structure reference, each record 100 bytes long
// with its last field left out: its 8 bytes are the record's unused end.
std::string GapGrammar()
{
    std::string fields = kFields;
    fields.erase(fields.find(R"(<string name="tag")"));
    return std::string(R"(<zelm><grammar name="Gaps" start="File"><structure name="File")") + kDefaults +
           R"(><structref name="Record" structure="Record" repeatmax="unlimited"/></structure>)" +
           R"(<structure name="Record" length="100")" + kDefaults + ">" + fields +
           "</structure></grammar></zelm>";
}

struct World : vxbench::WindowWorld {
    QString file;
    World() { file = writeFile("records.bin", MakeFile(1000000)); }
    // A fresh grammar for each round (a round inserts into it).
    HGRAMMAR nextGrammar()
    {
        dropGrammar();
        grammars[0] = readGrammar(GapGrammar(), "gaps.grammar");
        return grammars[0];
    }
    void dropGrammar()
    {
        if (grammars[0] == nullptr)
            return;
        vx::grammar::detachGrammarWrappers(grammars[0]);
        GrammarManagerUnregisterGrammar(vx::window::DocumentList::shared().services().grammarManager, nullptr,
                                        grammars[0]);
        GrammarDestroy(grammars[0]);
        grammars[0] = nullptr;
    }
};

World &TheWorld()
{
    static World s_world;
    return s_world;
}

bool waitForRun(MappingSession &session, int before)
{
    QElapsedTimer t;
    t.start();
    vxbench::waitUntil([&] { return (session.finishedRuns() != before && !session.inProgress()) || t.elapsed() > 600000; });
    return session.lastOutcome() == MappingSession::Outcome::Mapped && session.hResults() != nullptr;
}

void BM_InsertNumberFromHexView(benchmark::State &state)
{
    World &world = TheWorld();
    vx::Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    LatenessProbe probe;
    double direct = 0, window = 0, idleP99 = 0, runP99 = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HGRAMMAR hGrammar = world.nextGrammar();
        std::unique_ptr<vx::window::DocumentController> controller =
            vxbench::openWindow(world.file, QSize(1000, 700));
        vx::document::ReferenceDocument *doc = controller ? controller->document() : nullptr;
        if (doc == nullptr || hGrammar == nullptr) {
            state.SkipWithError("document or grammar missing");
            return;
        }
        MappingSession &session = *controller->mappingSession();
        int before = session.finishedRuns();
        doc->switchToGrammar(hGrammar, true);
        if (!waitForRun(session, before)) {
            state.SkipWithError("first mapping failed");
            return;
        }
        // Six unused bytes at the end of the first record, Insert > Number.
        vx::HexView *view = controller->window()->hexView();
        vx::SelectionController *selections = view->selectionController();
        selections->mouseDownAtPosition(92, false);
        selections->mouseDraggedToPosition(97);
        vx::ElementInserter *inserter = view->elementInserter();
        inserter->takeResultStackAt(93);
        if (!inserter->addStructureElement(ELEMENT_NUMBER) || inserter->panel() == nullptr) {
            state.SkipWithError("no panel");
            return;
        }
        // The timer with nothing running, the loop sleeping between events
        // as during the insertion.
        probe.start();
        vxbench::idle(1000);
        probe.stop();
        idleP99 = probe.p99();
        state.ResumeTiming();

        // From Add to the new element drawn.
        before = session.finishedRuns();
        // The loop sleeps between events as the program's own does: a loop
        // that polled would take a core from the worker it waits for.
        QElapsedTimer t;
        qint64 paintedAt = -1;
        QMetaObject::Connection paints =
            QObject::connect(&session, &MappingSession::resultsChanged, view, [&] {
                if (session.hResults() != nullptr) {
                    view->viewport()->repaint();
                    paintedAt = t.nsecsElapsed();
                }
            });
        probe.start();
        t.start();
        const bool added = inserter->panel()->addElement();
        if (added)
            vxbench::waitUntil([&] { return paintedAt >= 0 || t.elapsed() > 600000; });
        window = double(paintedAt >= 0 ? paintedAt : t.nsecsElapsed()) / 1e9;
        probe.stop();
        QObject::disconnect(paints);
        runP99 = probe.p99();
        if (!added || !waitForRun(session, before))
            state.SkipWithError("insertion or mapping failed");

        // The same mapping called directly on this thread.
        state.PauseTiming();
        vxbench::records::TrimMemory();
        bool bFailed = false;
        direct = vxbench::mapDirectly(hGrammar, doc->hByteArray(), doc->hLogSrc(), &bFailed);
        if (bFailed)
            state.SkipWithError("direct mapping failed");
        doc->close();
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        world.dropGrammar();
        vxbench::records::TrimMemory();
        state.ResumeTiming();
    }
    vxbench::reportWindowRun(state, direct, window, idleP99, runP99);
}

BENCHMARK(BM_InsertNumberFromHexView)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
