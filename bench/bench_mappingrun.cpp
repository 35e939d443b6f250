// A mapping run started from a document window, offscreen: a file of 1M
// records (100 MB, the records of the mapping benchmark) mapped on the
// document's queue while a 5 ms timer on the main thread measures how late
// it fires.
//
// Counters (each against a baseline of the same run):
//   late_p99_ms        99th percentile of the timer's lateness while the
//                      run maps (goal: at most 50 ms);
//   idle_late_p99_ms   the same timer with no run (the baseline);
//   late_ratio         late_p99_ms / idle_late_p99_ms;
//   direct_s           the same mapping called directly (StructureMapper
//                      over the document's array on this thread);
//   window_s           from the start of the run to its end notice on the
//                      main thread;
//   ratio              window_s / direct_s (goal: at most 1.2).
// Arg 0: the records in one repeated nested structure; 1: one structure
// reference per record (a progress report per record).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "appbenchmain.h"
#include "base.h"
#include "benchrecords.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "latenessprobe.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "structuremapper.h"
#include "windowworld.h"

namespace {

using namespace vxbench::records;
using vx::mapping::MappingSession;
using vxbench::LatenessProbe;

// The two record grammars and a file of 1M records.
struct World : vxbench::WindowWorld {
    QString file;
    World()
    {
        grammars[0] = readGrammar(NestedGrammar(), "nested.grammar");
        grammars[1] = readGrammar(ReferencedGrammar(), "referenced.grammar");
        file = writeFile("records.bin", MakeFile(1000000));
    }
};

World &TheWorld()
{
    static World s_world;
    return s_world;
}

void BM_MappingRunFromWindow(benchmark::State &state)
{
    World &world = TheWorld();
    HGRAMMAR hGrammar = world.grammars[state.range(0)];
    std::unique_ptr<vx::window::DocumentController> controller = vxbench::openWindow(world.file);
    vx::document::ReferenceDocument *doc = controller ? controller->document() : nullptr;
    if (doc == nullptr || hGrammar == nullptr) {
        state.SkipWithError("document or grammar missing");
        return;
    }
    MappingSession &session = *controller->mappingSession();
    LatenessProbe probe;
    double direct = 0, window = 0, idleP99 = 0, runP99 = 0;
    for (auto _ : state) {
        // The timer alone, as long as the run will take (bounded).
        probe.start();
        vxbench::idle(2000);
        probe.stop();
        idleP99 = probe.p99();

        // The same mapping called directly on this thread.
        vxbench::records::TrimMemory();
        bool bFailed = false;
        direct = vxbench::mapDirectly(hGrammar, doc->hByteArray(), doc->hLogSrc(), &bFailed);
        vxbench::records::TrimMemory();

        // From the window: start, map on the queue, end notice.
        const int before = session.finishedRuns();
        probe.start();
        QElapsedTimer t;
        t.start();
        doc->switchToGrammar(hGrammar, true);
        // The loop sleeps between events as the program's own does.
        vxbench::waitUntil([&] { return session.finishedRuns() != before; });
        window = double(t.nsecsElapsed()) / 1e9;
        probe.stop();
        runP99 = probe.p99();
        if (session.lastOutcome() != MappingSession::Outcome::Mapped || bFailed)
            state.SkipWithError("mapping failed");
    }
    vxbench::reportWindowRun(state, direct, window, idleP99, runP99);
    doc->close();
    controller.reset();
}

BENCHMARK(BM_MappingRunFromWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
