// Mapping 100 MB of records (bench/benchrecords.h) and writing their XML
// export, against Kaitai Struct's parser of the same records: its JavaScript
// parser made from bench/kaitai/records.ksy, run by node with and without
// debug information (every field's start and end, what a viewer of the
// structure needs, as our results hold them).
//
// Each round maps the file and exports the results into a discarding Gio,
// then runs the Kaitai parser once with debug information and once without,
// each in a process of its own (bench/kaitai/parse.js) that reports the time
// of its parse of the whole file from memory, after its JIT's warm-up.  The
// first round's export is checked byte for byte against the export's
// expected form made from the records themselves (not timed).
//
// The rounds map in one process, as the program maps again after an edit:
// from the second round on the results tree takes the page blocks the tree
// before it left (recycled, their pages still in place), where the first
// round's tree faults in fresh pages.
//
// Counters (medians of the rounds):
//   ratio_debug    (mapping + export) / Kaitai's parse with debug
//                  information (goal: at most 0.5);
//   ratio_plain    (mapping + export) / Kaitai's parse without it;
//   map_s, export_s, kaitai_debug_s, kaitai_plain_s   the times themselves;
//   ratio_debug_fresh, map_fresh_s   the first round's (fresh pages).
//
// Kaitai Struct is no part of the build: bench/kaitai/setup installs it
// (with npm) for this benchmark alone, which skips its row with a one-line
// message where node or that installation is missing.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base.h"
#include "benchrecords.h"
#include "benchsupport.h"
#include "recordsxml.h"
#include "results_int.h"
#include "structuremapper.h"

#ifndef VX_BENCH_KAITAI_DIR
#error "VX_BENCH_KAITAI_DIR names the folder of the Kaitai Struct parser script"
#endif

namespace {

using namespace vxbench;
using namespace vxbench::records;

// Why the Kaitai parser cannot run here; empty when it can.
std::string KaitaiMissing()
{
    const std::string dir = VX_BENCH_KAITAI_DIR;
    if (access((dir + "/node_modules/kaitai-struct-compiler/kaitai-struct-compiler.js").c_str(), R_OK) != 0 ||
        access((dir + "/node_modules/kaitai-struct/KaitaiStream.js").c_str(), R_OK) != 0 ||
        access((dir + "/node_modules/js-yaml").c_str(), R_OK) != 0)
        return "Kaitai Struct is not installed (bench/kaitai/setup installs it with npm); row skipped";
    if (std::system("node --version >/dev/null 2>&1") != 0)
        return "node is not installed (Kaitai Struct's parser runs in it); row skipped";
    return {};
}

// Runs the Kaitai parser over the file; the seconds its parse took, or a
// negative number when it failed.
double RunKaitai(const std::string &path, bool bDebug, size_t cRecords)
{
    // Its debug information takes a few GiB for 100 MB of records.
    const std::string command = "node --max-old-space-size=16384 '" VX_BENCH_KAITAI_DIR "/parse.js' '" + path +
                                "' " + (bDebug ? "debug" : "plain");
    FILE *pf = popen(command.c_str(), "r");
    if (pf == nullptr)
        return -1;
    double seconds = -1;
    size_t cParsed = 0;
    if (std::fscanf(pf, "seconds %lf records %zu", &seconds, &cParsed) != 2)
        seconds = -1;
    while (std::fgetc(pf) != EOF) {
    }
    if (pclose(pf) != 0 || cParsed != cRecords)
        return -1;
    return seconds;
}

struct World : GrammarWorld {
    HGRAMMAR hGrammar = Read(NestedGrammar(), "/tmp/bench_mappingkaitai_records.grammar");
};

void BM_MapAndExportAgainstKaitai(benchmark::State &state)
{
    const std::string missing = KaitaiMissing();
    if (!missing.empty()) {
        std::fprintf(stderr, "bench_mappingkaitai: %s\n", missing.c_str());
        for (auto _ : state) {
        }
        state.SkipWithError(missing.c_str());
        return;
    }
    static World s_world;
    const size_t cRecords = static_cast<size_t>(state.range(0));
    const std::vector<BYTE> data = MakeFile(cRecords);
    TempFile file(0, true);
    {
        FILE *pf = std::fopen(file.path().c_str(), "wb");
        if (pf == nullptr || std::fwrite(data.data(), 1, data.size(), pf) != data.size() || std::fclose(pf) != 0) {
            state.SkipWithError("the records' file was not written");
            return;
        }
    }
    HBYTEARRAY hArray = MakeArray(data);
    std::vector<double> map, exported, ours, debug, plain, ratioDebug, ratioPlain;
    double cbExport = 0, mapFresh = 0, ratioDebugFresh = 0;
    int cResults = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            malloc_trim(0);
            HRESULTS hResults = nullptr;
            ResultsCreate(&hResults);
            HSTRUCTUREMAPPER hMapper = nullptr;
            StructureMapperCreate(&hMapper, s_world.hGrammar, hArray, s_world.hSrc);
            BOOL bFailed = TRUE;
            const Clock::time_point t0 = Clock::now();
            RC rc = StructureMapperProcessFile(hMapper, hResults, &bFailed);
            const double tMap = SecondsSince(t0);
            GioSink sink;
            HGIO hGio = OpenSinkGio(sink);
            const Clock::time_point t1 = Clock::now();
            if (rc == RC_SUCCESS && !bFailed)
                rc = ResultsExportToFile(hResults, hGio, RESULTS_EXPORT_FORMAT_XML);
            const double tExport = SecondsSince(t1);
            GioDestroy(hGio);
            cbExport = static_cast<double>(sink.cbWritten);
            if (rc != RC_SUCCESS || bFailed) {
                char szError[96];
                std::snprintf(szError, sizeof szError, "mapping or export failed (rc 0x%x%s)", static_cast<unsigned>(rc),
                              bFailed ? ", the mapping reported a failure" : "");
                state.SkipWithError(szError);
                break;
            }
            if (round == 0) {
                const std::string difference = ExportDifference(hResults, data);
                if (!difference.empty()) {
                    std::fprintf(stderr, "bench_mappingkaitai: %s\n", difference.c_str());
                    state.SkipWithError("the export is not as expected");
                    break;
                }
                cResults = CountResults(hResults);
            }
            StructureMapperDestroy(hMapper);
            ResultsDestroy(hResults);
            malloc_trim(0);
            const double tDebug = RunKaitai(file.path(), true, cRecords);
            const double tPlain = RunKaitai(file.path(), false, cRecords);
            if (tDebug < 0 || tPlain < 0) {
                state.SkipWithError("the Kaitai Struct parser failed");
                break;
            }
            map.push_back(tMap);
            exported.push_back(tExport);
            ours.push_back(tMap + tExport);
            debug.push_back(tDebug);
            plain.push_back(tPlain);
            ratioDebug.push_back((tMap + tExport) / tDebug);
            ratioPlain.push_back((tMap + tExport) / tPlain);
            if (round == 0) {
                mapFresh = tMap;
                ratioDebugFresh = (tMap + tExport) / tDebug;
            }
        }
    }
    ByteArrayDestroy(hArray);
    if (ours.empty())
        return;
    state.counters["ratio_debug"] = Percentile(ratioDebug, 0.5);
    state.counters["ratio_plain"] = Percentile(ratioPlain, 0.5);
    state.counters["map_s"] = Percentile(map, 0.5);
    state.counters["export_s"] = Percentile(exported, 0.5);
    state.counters["kaitai_debug_s"] = Percentile(debug, 0.5);
    state.counters["kaitai_plain_s"] = Percentile(plain, 0.5);
    state.counters["map_fresh_s"] = mapFresh;
    state.counters["ratio_debug_fresh"] = ratioDebugFresh;
    state.counters["results"] = cResults;
    state.counters["export_MB"] = cbExport / 1e6;
}
// 100 MB: a million records of 25 fields.
BENCHMARK(BM_MapAndExportAgainstKaitai)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
