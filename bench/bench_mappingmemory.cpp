// The memory a mapping run's results take in the program, against the same
// results held by the core alone: what the window adds per result (the
// outline's model and view, the hex view, the path control, the message
// list) on top of the core's tree.
//
// Each benchmark maps one file with one grammar twice in the same run:
//   core     StructureMapper over the document's array on this thread, the
//            Results held while the memory is read;
//   program  the run from the document window (on the mapping queue), then
//            what a user does next: the window painted, the outline's first
//            row (the start structure, whose children are the many results)
//            expanded and the caret moved to the middle of the file, which
//            opens the outline down to the result there.
// Memory is what the process holds before and after, once freed heap pages
// and the page blocks kept for the next tree went back to the system:
// anonymous resident pages, which also count the page-mapped arrays of big
// trees, and heap bytes in use.
//
// Counters:
//   results               the results of the run (every node but the root);
//   core_B_per_result     anonymous memory the core's run adds, per result;
//   program_B_per_result  the same for the run from the window;
//   ratio                 program / core (goal: at most 1.2);
//   outline_B_per_result  of the program's, what opening the outline and
//                         following the caret adds after the run was shown
//                         (the outline's own cost per result);
//   core_heap_B_per_result, program_heap_B_per_result
//                         the same counted in heap bytes in use only (the
//                         core keeps its nodes in page-mapped blocks, so
//                         these mostly show the program's own allocations).
// Arg 0: 60,000 records of 25 fields in one repeated nested structure
// (6 MB, 1.56 million results); 1: a 5 MB file read as 4-byte numbers
// repeated without limit directly in the start structure (1.31 million
// results in one list).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appbenchmain.h"
#include "base.h"
#include "benchrecords.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "results.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"
#include "structuremapper.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "windowworld.h"

namespace {

using namespace vxbench::records;
using vx::mapping::MappingSession;

constexpr size_t kFlatFileBytes = 5u << 20;

std::string FlatGrammar()
{
    return R"(<zelm><grammar name="Numbers" start="File"><structure name="File" endian="little" signed="no">)"
           R"(<number name="value" type="integer" length="4" repeatmax="unlimited"/>)"
           R"(</structure></grammar></zelm>)";
}

// The records grammar over 60,000 records and the flat one over 5 MB.
struct World : vxbench::WindowWorld {
    QString files[2];
    World()
    {
        grammars[0] = readGrammar(NestedGrammar(), "records.grammar");
        grammars[1] = readGrammar(FlatGrammar(), "numbers.grammar");
        files[0] = writeFile("records.bin", MakeFile(60000));
        std::vector<BYTE> numbers(kFlatFileBytes);
        uint32_t x = 4711;
        for (BYTE &b : numbers) {
            x = x * 1103515245u + 12345u;
            b = static_cast<BYTE>(x >> 16);
        }
        files[1] = writeFile("numbers.bin", numbers);
    }
};

World &TheWorld()
{
    static World s_world;
    return s_world;
}

// What the process holds: anonymous resident bytes and heap bytes in use,
// after giving freed heap pages back.
struct Memory {
    double anon = 0;
    double heap = 0;
};

Memory MemoryNow()
{
    vxbench::records::TrimMemory();
    Memory m;
    const struct mallinfo2 mi = mallinfo2();
    m.heap = double(mi.uordblks) + double(mi.hblkhd);
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned long long kb = 0;
            if (std::sscanf(line, "RssAnon: %llu kB", &kb) == 1)
                m.anon = double(kb) * 1024;
        }
        std::fclose(f);
    }
    return m;
}

// Every node below the root.
double CountResults(HRESULT hResult)
{
    int n = 0;
    ResultQueryChildCount(hResult, &n);
    double total = n;
    for (int i = 0; i < n; ++i) {
        HRESULT hChild = nullptr;
        if (ResultQueryChildByIndex(hResult, i, &hChild) == RC_SUCCESS)
            total += CountResults(hChild);
    }
    return total;
}

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_MappingMemory(benchmark::State &state)
{
    World &world = TheWorld();
    const int which = int(state.range(0));
    HGRAMMAR hGrammar = world.grammars[which];
    std::unique_ptr<vx::window::DocumentController> controller =
        vxbench::openWindow(world.files[which], QSize(1200, 800));
    vx::document::ReferenceDocument *doc = controller ? controller->document() : nullptr;
    if (doc == nullptr || hGrammar == nullptr) {
        state.SkipWithError("document or grammar missing");
        return;
    }
    vx::window::DocumentWindow *window = controller->window();
    Settle();
    window->grab();
    MappingSession &session = *controller->mappingSession();
    double cResults = 0;
    Memory core, program;
    double outlineAnon = 0;
    for (auto _ : state) {
        // The core alone: the tree of the run, held.
        {
            const Memory before = MemoryNow();
            HRESULTS hResults = nullptr;
            HSTRUCTUREMAPPER hMapper = nullptr;
            ResultsCreate(&hResults);
            ResultsSetByteArray(hResults, doc->hByteArray());
            StructureMapperCreate(&hMapper, hGrammar, doc->hByteArray(), doc->hLogSrc());
            BOOL bFailed = FALSE;
            StructureMapperProcessFile(hMapper, hResults, &bFailed);
            StructureMapperDestroy(hMapper);
            const Memory after = MemoryNow();
            HRESULT hRoot = nullptr;
            ResultsQueryRootResult(hResults, &hRoot);
            cResults = hRoot != nullptr ? CountResults(hRoot) : 0;
            core = {after.anon - before.anon, after.heap - before.heap};
            ResultsDestroy(hResults);
            if (bFailed)
                state.SkipWithError("core mapping failed");
        }

        // The program: the run from the window and what the user does next.
        const Memory before = MemoryNow();
        const int runs = session.finishedRuns();
        doc->switchToGrammar(hGrammar, true);
        while (session.finishedRuns() == runs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        Settle();
        window->grab();
        const Memory shown = MemoryNow();
        vx::results::ResultsOutlineView *outline = window->resultsView();
        outline->expand(outline->resultsModel()->index(0, 0));
        outline->selectResultsAtPos(qint64(QFileInfo(world.files[which]).size() / 2));
        Settle();
        window->grab();
        const Memory after = MemoryNow();
        program = {after.anon - before.anon, after.heap - before.heap};
        outlineAnon = after.anon - shown.anon;
        if (session.lastOutcome() != MappingSession::Outcome::Mapped)
            state.SkipWithError("mapping from the window failed");
        if (session.hResults() == nullptr || std::abs(CountResults(session.hRootResult()) - cResults) > 0.5)
            state.SkipWithError("the two runs made different trees");
    }
    const auto per = [&](double bytes) { return cResults > 0 ? bytes / cResults : 0; };
    state.counters["results"] = cResults;
    state.counters["core_B_per_result"] = per(core.anon);
    state.counters["program_B_per_result"] = per(program.anon);
    state.counters["ratio"] = core.anon > 0 ? program.anon / core.anon : 0;
    state.counters["outline_B_per_result"] = per(outlineAnon);
    state.counters["core_heap_B_per_result"] = per(core.heap);
    state.counters["program_heap_B_per_result"] = per(program.heap);
    doc->close();
    controller.reset();
}

BENCHMARK(BM_MappingMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
