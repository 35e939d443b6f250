// Mapping the benchmark records (bench/benchrecords.h) and writing their XML
// export, against a compiled parser of the same records: the hand-written
// parser of bench/compiledrecords.h, in the form a parser generator's C++
// output takes (a class per type, a vector of child objects, reads from an
// in-memory stream), and its fprintf export of every field.
//
// BM_InProcess: each round maps the bytes in memory and exports the results
// into /dev/null through a Gio, then parses the same bytes with the compiled
// parser and exports its objects into /dev/null with fprintf.  The first
// round checks both exports byte for byte against the export's expected
// form made from the records themselves (not timed).
// Counters (medians of the rounds):
//   ratio          (map + export) / (parse + export) of the compiled parser
//                  (goal: at most 1.0);
//   ratio_map      map / parse;  ratio_export  our export / its export;
//   map_s, export_s, parse_s, fprintf_s   the times themselves;
//   results        the results of a run, the root included;
//   tree_B_per_result    what the results tree itself holds
//                  (ResultsQueryMemoryUsage), per result (goal: at most 32);
//   anon_B_per_result    the anonymous memory the mapping added, per result;
//   blocks_B_per_result, index_B_per_result, side_B_per_result
//                  of the tree's bytes: the blocks of node records (with the
//                  structures' side records and child arrays), the position
//                  index, and what lies beside them (texts, long child arrays).
//
// BM_Processes: `mapfile --xml` with the records grammar against the
// baseline program (bench/compiledrecords/main.cpp) over the same file, each
// a process of its own writing into /dev/null; a first untimed run of each
// writes into a pipe and the two outputs must be the same bytes.
// Counters (medians of the rounds):
//   ratio          mapfile's seconds / the baseline's (goal: at most 1.0);
//   peak_ratio     mapfile's peak resident memory / the baseline's (goal: at
//                  most 1.5);
//   mapfile_s, baseline_s, mapfile_peak_MB, baseline_peak_MB.
//
// Arg: the number of records (1,000,000: 100 MB, 26 million results).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "benchrecords.h"
#include "benchsupport.h"
#include "compiledrecords.h"
#include "recordsxml.h"
#include "results_int.h"
#include "structuremapper.h"

#ifndef VX_MAPFILE_PATH
#error "VX_MAPFILE_PATH names the mapfile program"
#endif
#ifndef VX_COMPILED_RECORDS_PATH
#error "VX_COMPILED_RECORDS_PATH names the baseline program"
#endif

namespace {

using namespace vxbench;
using namespace vxbench::records;

struct World : GrammarWorld {
    HGRAMMAR hGrammar = Read(NestedGrammar(), "/tmp/bench_mappingcompiled_records.grammar");
};

World &TheWorld()
{
    static World s_world;
    return s_world;
}

// What the export writes goes into a file (the Gio's writes as they come).
struct FileSink : GioSink {
    FILE *pf = nullptr;
    void Take(const char *p, UINT64 cb) override { std::fwrite(p, 1, cb, pf); }
};

// A FILE whose writes go to the expected export's check.
FILE *OpenCheckingFile(ExpectedXml &expected)
{
    cookie_io_functions_t functions = {};
    functions.write = [](void *cookie, const char *p, size_t cb) -> ssize_t {
        static_cast<ExpectedXml *>(cookie)->Take(p, cb);
        return static_cast<ssize_t>(cb);
    };
    return fopencookie(&expected, "w", functions);
}

// Anonymous resident bytes of this process.
double AnonymousBytes() { return ProcStatusBytes("/proc/self/status", "RssAnon: %llu kB"); }

// One round of the compiled parser: parse and export times; false when the
// records did not parse or the export was not written.
bool RunCompiled(const std::vector<BYTE> &data, FILE *pfOut, double *pParse, double *pExport)
{
    try {
        const Clock::time_point t0 = Clock::now();
        compiled::memory_buf buffer(reinterpret_cast<const char *>(data.data()), data.size());
        std::istream is(&buffer);
        compiled::kstream ks(&is);
        compiled::records_t records(&ks);
        *pParse = SecondsSince(t0);
        const Clock::time_point t1 = Clock::now();
        const bool ok = compiled::export_xml(records, pfOut) && std::fflush(pfOut) == 0;
        *pExport = SecondsSince(t1);
        return ok;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_mappingcompiled: the compiled parser failed: %s\n", e.what());
        return false;
    }
}

void BM_InProcess(benchmark::State &state)
{
    World &world = TheWorld();
    const size_t cRecords = static_cast<size_t>(state.range(0));
    const std::vector<BYTE> data = MakeFile(cRecords);
    HBYTEARRAY hArray = MakeArray(data);
    FILE *pfNull = std::fopen("/dev/null", "w");
    std::vector<double> map, exported, parse, printed, ratio, ratioMap, ratioExport;
    double cResults = 0, treeBytes = 0, anonBytes = 0, blockBytes = 0, indexBytes = 0, sideBytes = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // Ours.
            TrimMemory();
            const double anonBefore = AnonymousBytes();
            HRESULTS hResults = nullptr;
            ResultsCreate(&hResults);
            HSTRUCTUREMAPPER hMapper = nullptr;
            StructureMapperCreate(&hMapper, world.hGrammar, hArray, world.hSrc);
            BOOL bFailed = TRUE;
            const Clock::time_point t0 = Clock::now();
            RC rc = StructureMapperProcessFile(hMapper, hResults, &bFailed);
            const double tMap = SecondsSince(t0);
            FileSink sink;
            sink.pf = pfNull;
            HGIO hGio = OpenSinkGio(sink);
            const Clock::time_point t1 = Clock::now();
            if (rc == RC_SUCCESS && !bFailed)
                rc = ResultsExportToFile(hResults, hGio, RESULTS_EXPORT_FORMAT_XML);
            GioFlush(hGio);
            std::fflush(pfNull);
            const double tExport = SecondsSince(t1);
            GioDestroy(hGio);
            if (rc != RC_SUCCESS || bFailed) {
                state.SkipWithError("mapping or export failed");
                break;
            }
            if (round == 0) {
                anonBytes = AnonymousBytes() - anonBefore;
                const std::string difference = ExportDifference(hResults, data);
                if (!difference.empty()) {
                    std::fprintf(stderr, "bench_mappingcompiled: ours: %s\n", difference.c_str());
                    state.SkipWithError("our export is not as expected");
                    break;
                }
                cResults = CountResults(hResults);
                treeBytes = static_cast<double>(ResultsQueryMemoryUsage(hResults));
                blockBytes = static_cast<double>(hResults->cbBlocks);
                indexBytes = static_cast<double>(hResults->index.capacity() * sizeof(RESULT_INDEX_ENTRY));
                sideBytes = static_cast<double>(hResults->cbSide);
            }
            StructureMapperDestroy(hMapper);
            ResultsDestroy(hResults);

            // The compiled parser.
            TrimMemory();
            double tParse = 0, tPrint = 0;
            if (!RunCompiled(data, pfNull, &tParse, &tPrint)) {
                state.SkipWithError("the compiled parser failed");
                break;
            }
            if (round == 0) {
                ExpectedXml expected(data);
                FILE *pf = OpenCheckingFile(expected);
                double unused1 = 0, unused2 = 0;
                const bool ok = pf != nullptr && RunCompiled(data, pf, &unused1, &unused2);
                if (pf != nullptr)
                    std::fclose(pf);
                const std::string difference = expected.Difference();
                if (!ok || !difference.empty()) {
                    std::fprintf(stderr, "bench_mappingcompiled: compiled: %s\n", difference.c_str());
                    state.SkipWithError("the compiled parser's export is not as expected");
                    break;
                }
            }
            map.push_back(tMap);
            exported.push_back(tExport);
            parse.push_back(tParse);
            printed.push_back(tPrint);
            ratio.push_back((tMap + tExport) / (tParse + tPrint));
            ratioMap.push_back(tMap / tParse);
            ratioExport.push_back(tExport / tPrint);
        }
    }
    std::fclose(pfNull);
    ByteArrayDestroy(hArray);
    if (ratio.empty())
        return;
    state.counters["ratio"] = Percentile(ratio, 0.5);
    state.counters["ratio_map"] = Percentile(ratioMap, 0.5);
    state.counters["ratio_export"] = Percentile(ratioExport, 0.5);
    state.counters["map_s"] = Percentile(map, 0.5);
    state.counters["export_s"] = Percentile(exported, 0.5);
    state.counters["parse_s"] = Percentile(parse, 0.5);
    state.counters["fprintf_s"] = Percentile(printed, 0.5);
    state.counters["results"] = cResults;
    state.counters["tree_B_per_result"] = treeBytes / cResults;
    state.counters["anon_B_per_result"] = anonBytes / cResults;
    state.counters["blocks_B_per_result"] = blockBytes / cResults;
    state.counters["index_B_per_result"] = indexBytes / cResults;
    state.counters["side_B_per_result"] = sideBytes / cResults;
}

// What one run of a program took.
struct ProcessRun {
    bool ok = false;
    double seconds = 0;
    double peakBytes = 0;
    UINT64 cbOut = 0;
    UINT64 hash = 0;
};

// Runs argv with its standard output into /dev/null, or into a pipe that is
// read to its end and hashed (bCheck).
ProcessRun RunProgram(const std::vector<std::string> &argv, bool bCheck)
{
    ProcessRun run;
    int out[2] = {-1, -1};
    if (bCheck) {
        if (pipe2(out, O_CLOEXEC) != 0)
            return run;
    } else {
        out[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out[1] < 0)
            return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const Clock::time_point t0 = Clock::now();
    const int rcSpawn = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rcSpawn != 0) {
        if (out[0] >= 0)
            close(out[0]);
        std::fprintf(stderr, "bench_mappingcompiled: cannot start %s: %s\n", args[0], std::strerror(rcSpawn));
        return run;
    }
    if (bCheck) {
        // FNV-1a over the output.
        UINT64 hash = 1469598103934665603ull;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = read(out[0], buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                hash = (hash ^ static_cast<unsigned char>(buffer[size_t(i)])) * 1099511628211ull;
            run.cbOut += static_cast<UINT64>(n);
        }
        close(out[0]);
        run.hash = hash;
    }
    // The peak is the high-water mark of the program's own memory, read
    // while it runs (every 5 ms; it holds its peak for seconds, while it
    // writes).  The resource usage that wait4 reports would not do: a child
    // started with vfork (posix_spawn) counts this process's memory as its
    // own until it runs the program.
    int status = 0;
    const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        run.peakBytes = std::max(run.peakBytes, ProcStatusBytes(statusPath.c_str(), "VmHWM: %llu kB"));
        usleep(5000);
    }
    run.seconds = SecondsSince(t0);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        std::fprintf(stderr, "bench_mappingcompiled: %s failed (status %d)\n", args[0], status);
    return run;
}

void BM_Processes(benchmark::State &state)
{
    const size_t cRecords = static_cast<size_t>(state.range(0));
    TempFile file(0, true);
    TempFile grammar(0, true);
    {
        const std::vector<BYTE> data = MakeFile(cRecords);
        FILE *pf = std::fopen(file.path().c_str(), "wb");
        if (pf == nullptr || std::fwrite(data.data(), 1, data.size(), pf) != data.size() || std::fclose(pf) != 0) {
            state.SkipWithError("the records' file was not written");
            return;
        }
        const std::string text = NestedGrammar();
        pf = std::fopen(grammar.path().c_str(), "w");
        if (pf == nullptr || std::fputs(text.c_str(), pf) < 0 || std::fclose(pf) != 0) {
            state.SkipWithError("the grammar's file was not written");
            return;
        }
    }
    const std::vector<std::string> mapfile = {VX_MAPFILE_PATH, "--xml", grammar.path(), file.path()};
    const std::vector<std::string> baseline = {VX_COMPILED_RECORDS_PATH, file.path()};
    std::vector<double> ours, theirs, ourPeak, theirPeak, ratio, peakRatio;
    for (auto _ : state) {
        const ProcessRun checkOurs = RunProgram(mapfile, true);
        const ProcessRun checkTheirs = RunProgram(baseline, true);
        if (!checkOurs.ok || !checkTheirs.ok) {
            state.SkipWithError("a program failed");
            break;
        }
        if (checkOurs.cbOut != checkTheirs.cbOut || checkOurs.hash != checkTheirs.hash) {
            std::fprintf(stderr, "bench_mappingcompiled: mapfile wrote %llu bytes, the baseline %llu, not the same\n",
                         static_cast<unsigned long long>(checkOurs.cbOut),
                         static_cast<unsigned long long>(checkTheirs.cbOut));
            state.SkipWithError("the two programs' outputs differ");
            break;
        }
        for (int round = 0; round < 3; ++round) {
            const ProcessRun a = RunProgram(mapfile, false);
            const ProcessRun b = RunProgram(baseline, false);
            if (!a.ok || !b.ok) {
                state.SkipWithError("a program failed");
                break;
            }
            ours.push_back(a.seconds);
            theirs.push_back(b.seconds);
            ourPeak.push_back(a.peakBytes);
            theirPeak.push_back(b.peakBytes);
            ratio.push_back(a.seconds / b.seconds);
            peakRatio.push_back(a.peakBytes / b.peakBytes);
        }
    }
    if (ratio.empty())
        return;
    state.counters["ratio"] = Percentile(ratio, 0.5);
    state.counters["peak_ratio"] = Percentile(peakRatio, 0.5);
    state.counters["mapfile_s"] = Percentile(ours, 0.5);
    state.counters["baseline_s"] = Percentile(theirs, 0.5);
    state.counters["mapfile_peak_MB"] = Percentile(ourPeak, 0.5) / 1e6;
    state.counters["baseline_peak_MB"] = Percentile(theirPeak, 0.5) / 1e6;
}

BENCHMARK(BM_InProcess)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Processes)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
