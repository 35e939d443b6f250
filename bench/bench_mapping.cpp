// Mapping a file of records of 100 bytes, each of 25 number and string
// fields (one string's length comes from an earlier field by expression),
// through a grammar, against a hand-written parser that fills a flat vector
// of (position, length, value) for the same fields, timed in the same
// iteration.
//
// Counters:
//   results/s      results the mapping makes per second;
//   ratio          mapping time / hand-parser time, the parser writing into
//                  fresh memory (goal: at most 15);
//   ratio_touched  the same against the parser writing into memory it
//                  touched beforehand (no page faults of its own);
//   tree_B/result  bytes the results tree itself holds per result, the
//                  numbers and texts its nodes hold included (goal: at most
//                  96);
//   mem_B/result   growth of the process's resident memory per result
//                  (heap and page-mapped blocks, any Values made included);
//   ns/result      mapping time per result (constant across sizes when the
//                  mapping scales linearly).
// Each size is mapped over several rounds; times are medians of the rounds.
// The last case installs a progress callback that asks nothing, as the
// application installs one: it is called after every structure walk.
// BM_ProgressCost maps the same records without and with a callback shaped
// like the application's, in pairs of rounds, timed in the thread's CPU time
// (on a shared machine the wall clock counts other programs too):
//   ratio          median of the pairs' with / without (goal: at most 1.1);
//   calls/result   progress calls per result.
// BM_Export times the text and XML exports of the mapped results against
// writing the hand parser's vector in the same form (text lines or XML
// elements with the fields' names) with snprintf through a buffer of the
// export's size into the same discarding Gio (ratio), and against copying
// as many bytes as the export writes, from the file's bytes in memory,
// through the same buffer into the same Gio (ratio_copy: what moving the
// bytes alone costs on this machine):
//   MB_out/s       the export's rate (goal for XML: at least 1000);
//   MB_copy/s      the copy's rate.
//
// Both sides of a case start from a trimmed heap, the page blocks that
// results trees keep for the next one released too: memory an earlier case
// freed would otherwise spare one side (at random) the first touch of its
// pages, which on a machine with costly page faults is most of the time
// of either.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "benchrecords.h"
#include "results_int.h"
#include "structuremapper.h"
#include "structurereader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

using namespace vxbench::records;

// The hand-written parser's output.
struct Field {
    UINT64 position;
    UINT64 length;
    UINT64 value; // numbers; the first bytes of strings
};

void HandParse(const std::vector<BYTE> &data, std::vector<Field> &out)
{
    out.clear();
    size_t cRecords = data.size() / kRecordSize;
    for (size_t r = 0; r < cRecords; ++r) {
        size_t at = r * kRecordSize;
        for (int f = 0; f < kFieldsPerRecord; ++f) {
            int size = f == kFieldsPerRecord - 1 ? data[r * kRecordSize + 3] : kFieldSizes[f];
            UINT64 v = 0;
            if (f < 20) {
                for (int b = size - 1; b >= 0; --b)
                    v = (v << 8) | data[at + static_cast<size_t>(b)];
            } else {
                std::memcpy(&v, &data[at], static_cast<size_t>(size < 8 ? size : 8));
            }
            out.push_back({at, static_cast<UINT64>(size), v});
            at += static_cast<size_t>(size);
        }
    }
}

struct World : GrammarWorld {
    HGRAMMAR hGrammar = Read(NestedGrammar(), "/tmp/bench_mapping_records.grammar");
    HGRAMMAR hReferenced = Read(ReferencedGrammar(), "/tmp/bench_mapping_records2.grammar");
};

World &TheWorld()
{
    static World s_world;
    return s_world;
}

int CountResults(HRESULTS hResults)
{
    int n = 0;
    HRESULT hRoot = nullptr;
    ResultsQueryRootResult(hResults, &hRoot);
    for (HRESULT h = hRoot; h != nullptr; h = ResultNextInOrder(h))
        ++n;
    return n;
}

// The process's resident memory in bytes.
double ResidentBytes()
{
    long cPages = 0, cResident = 0;
    FILE *pf = std::fopen("/proc/self/statm", "r");
    if (pf == nullptr)
        return 0;
    if (std::fscanf(pf, "%ld %ld", &cPages, &cResident) != 2)
        cResident = 0;
    std::fclose(pf);
    return static_cast<double>(cResident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

RC NoProgress(void *, HSTRUCTUREMAPPER, const char *, double, BOOL *pbCancel)
{
    *pbCancel = FALSE;
    return RC_SUCCESS;
}

void BM_MapRecords(benchmark::State &state)
{
    World &w = TheWorld();
    size_t cRecords = static_cast<size_t>(state.range(0));
    HGRAMMAR hGrammar = state.range(1) != 0 ? w.hReferenced : w.hGrammar;
    const bool bProgress = state.range(2) != 0;
    std::vector<BYTE> data = MakeFile(cRecords);
    HBYTEARRAY hArray = MakeArray(data);
    std::vector<Field> fields;
    // Each size over several rounds; every figure is the median of its
    // rounds.  Smaller sizes take more rounds, each round being short.
    const int cRounds = cRecords >= 1000000 ? 3 : cRecords >= 100000 ? 5 : 9;
    std::vector<double> map, handFresh, handTouched;
    double treeBytes = 0, memBytes = 0;
    int cResults = 0;
    for (auto _ : state) {
        for (int round = 0; round < cRounds; ++round) {
            // The hand parser into fresh memory (its pages first touched
            // while it writes, as the mapping's are) ...
            fields = std::vector<Field>();
            vxbench::records::TrimMemory();
            fields.reserve(cRecords * kFieldsPerRecord);
            auto t0 = Clock::now();
            HandParse(data, fields);
            auto t1 = Clock::now();
            benchmark::DoNotOptimize(fields.data());
            // ... and again into the same, now touched, memory.
            auto t2 = Clock::now();
            HandParse(data, fields);
            auto t3 = Clock::now();
            benchmark::DoNotOptimize(fields.data());
            handFresh.push_back(Seconds(t0, t1));
            handTouched.push_back(Seconds(t2, t3));
            fields = std::vector<Field>();
            vxbench::records::TrimMemory();
            const double residentBefore = ResidentBytes();
            HRESULTS hResults = nullptr;
            ResultsCreate(&hResults);
            HSTRUCTUREMAPPER hMapper = nullptr;
            StructureMapperCreate(&hMapper, hGrammar, hArray, w.hSrc);
            if (bProgress)
                StructureMapperSetProgressCallback(hMapper, NoProgress, nullptr);
            BOOL bFailed = TRUE;
            auto t4 = Clock::now();
            RC rc = StructureMapperProcessFile(hMapper, hResults, &bFailed);
            auto t5 = Clock::now();
            const double residentAfter = ResidentBytes();
            if (rc != 0 || bFailed)
                state.SkipWithError("mapping failed");
            cResults = CountResults(hResults);
            treeBytes = static_cast<double>(ResultsQueryMemoryUsage(hResults));
            memBytes = residentAfter - residentBefore;
            StructureMapperDestroy(hMapper);
            ResultsDestroy(hResults);
            map.push_back(Seconds(t4, t5));
        }
    }
    const double tMap = Median(map);
    state.counters["results"] = cResults;
    state.counters["results/s"] = cResults / tMap;
    state.counters["ratio"] = tMap / Median(handFresh);
    state.counters["ratio_touched"] = tMap / Median(handTouched);
    state.counters["ns/result"] = tMap * 1e9 / cResults;
    state.counters["tree_B/result"] = treeBytes / cResults;
    state.counters["mem_B/result"] = memBytes / cResults;
    state.counters["MB"] = static_cast<double>(data.size()) / 1e6;
    ByteArrayDestroy(hArray);
}
// 1, 10 and 100 MB with the records in one repeated nested structure; 10 MB
// with a structure reference per record (a walk each), without and with a
// progress callback.
BENCHMARK(BM_MapRecords)
    ->Args({10000, 0, 0})
    ->Args({100000, 0, 0})
    ->Args({1000000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({100000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A callback shaped like the application's: it notes each new whole percent
// (the application posts it to the window) and asks whether the run was
// stopped.
struct ProgramLikeProgress {
    double lastPercent = -1;
    std::atomic<bool> bStop{false};
    long cCalls = 0;
    long cPosted = 0;
    static RC Callback(void *p, HSTRUCTUREMAPPER, const char *, double percent, BOOL *pbCancel)
    {
        auto *self = static_cast<ProgramLikeProgress *>(p);
        ++self->cCalls;
        if (std::trunc(percent) != std::trunc(self->lastPercent)) {
            self->lastPercent = percent;
            ++self->cPosted;
        }
        *pbCancel = self->bStop.load(std::memory_order_relaxed) ? TRUE : FALSE;
        return RC_SUCCESS;
    }
};

double ThreadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The same mapping without and with the callback, in pairs of rounds so
// that both sides of a pair see the machine alike.
void BM_ProgressCost(benchmark::State &state)
{
    World &w = TheWorld();
    const size_t cRecords = static_cast<size_t>(state.range(0));
    HGRAMMAR hGrammar = state.range(1) != 0 ? w.hReferenced : w.hGrammar;
    std::vector<BYTE> data = MakeFile(cRecords);
    HBYTEARRAY hArray = MakeArray(data);
    std::vector<double> without, with, ratios;
    long cCalls = 0;
    int cResults = 0;
    for (auto _ : state) {
        for (int round = 0; round < 22; ++round) {
            const bool bProgress = round % 2 != 0;
            vxbench::records::TrimMemory();
            HRESULTS hResults = nullptr;
            ResultsCreate(&hResults);
            HSTRUCTUREMAPPER hMapper = nullptr;
            StructureMapperCreate(&hMapper, hGrammar, hArray, w.hSrc);
            ProgramLikeProgress progress;
            if (bProgress)
                StructureMapperSetProgressCallback(hMapper, ProgramLikeProgress::Callback, &progress);
            BOOL bFailed = TRUE;
            const double t0 = ThreadSeconds();
            RC rc = StructureMapperProcessFile(hMapper, hResults, &bFailed);
            const double t1 = ThreadSeconds();
            if (rc != 0 || bFailed)
                state.SkipWithError("mapping failed");
            cResults = CountResults(hResults);
            if (bProgress)
                cCalls = progress.cCalls;
            StructureMapperDestroy(hMapper);
            ResultsDestroy(hResults);
            (bProgress ? with : without).push_back(t1 - t0);
            if (bProgress)
                ratios.push_back(with.back() / without.back());
        }
    }
    state.counters["ratio"] = Median(ratios);
    state.counters["ns/result"] = Median(with) * 1e9 / cResults;
    state.counters["ns/result_without"] = Median(without) * 1e9 / cResults;
    state.counters["calls/result"] = static_cast<double>(cCalls) / cResults;
    ByteArrayDestroy(hArray);
}
// 10 MB of records in one repeated nested structure and with a structure
// reference per record (a walk, so a progress call, per record).
BENCHMARK(BM_ProgressCost)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

const char *const kFieldNames[kFieldsPerRecord] = {"b0", "b1", "b2", "taglen", "w0", "w1", "w2", "w3", "d0",
                                                   "d1", "d2", "d3", "d4", "d5", "d6", "d7", "q0", "q1",
                                                   "q2", "q3", "s0", "s1", "s2", "s3", "tag"};

// The baseline of an export: the hand parser's fields, one line or element
// each with its name and value, formatted with snprintf into a buffer that
// goes to the Gio in chunks of 64 KiB, as the exports' does.
void WriteFields(const std::vector<Field> &fields, bool bXml, HGIO hGio)
{
    std::string buffer;
    buffer.reserve(1 << 17);
    char sz[160];
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field &f = fields[i];
        const char *pszName = kFieldNames[i % kFieldsPerRecord];
        int cb = bXml ? std::snprintf(sz, sizeof sz, "        <number name=\"%s\" iteration=\"0\" value=\"%llu\"/>\n",
                                      pszName, f.value)
                      : std::snprintf(sz, sizeof sz, "        %s: %llu [0]\n", pszName, f.value);
        buffer.append(sz, static_cast<size_t>(cb));
        if (buffer.size() >= (1u << 16)) {
            GioWrite(hGio, buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    GioWrite(hGio, buffer.data(), buffer.size());
}

// Copies cb bytes, the file's bytes over and over, through a buffer that
// goes to the Gio in chunks of 64 KiB, as the exports' does.
void CopyBytes(const std::vector<BYTE> &data, double cb, HGIO hGio)
{
    std::string buffer;
    buffer.reserve(1 << 17);
    size_t cbLeft = static_cast<size_t>(cb), at = 0;
    while (cbLeft > 0) {
        size_t n = std::min({cbLeft, data.size() - at, size_t(1) << 16});
        buffer.append(reinterpret_cast<const char *>(data.data()) + at, n);
        at = at + n == data.size() ? 0 : at + n;
        cbLeft -= n;
        if (buffer.size() >= (1u << 16)) {
            GioWrite(hGio, buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    GioWrite(hGio, buffer.data(), buffer.size());
}

// The exports of the mapped records against writing the hand parser's
// fields in the same form into the same kind of sink (WriteFields).
void BM_Export(benchmark::State &state)
{
    World &w = TheWorld();
    size_t cRecords = static_cast<size_t>(state.range(0));
    bool bXml = state.range(1) != 0;
    std::vector<BYTE> data = MakeFile(cRecords);
    HBYTEARRAY hArray = MakeArray(data);
    HRESULTS hResults = nullptr;
    ResultsCreate(&hResults);
    HSTRUCTUREMAPPER hMapper = nullptr;
    StructureMapperCreate(&hMapper, w.hGrammar, hArray, w.hSrc);
    BOOL bFailed = TRUE;
    if (StructureMapperProcessFile(hMapper, hResults, &bFailed) != 0 || bFailed)
        state.SkipWithError("mapping failed");
    std::vector<Field> fields;
    HandParse(data, fields);
    std::vector<double> exportTimes, baselineTimes, copyTimes;
    double cbOut = 0, cbBaseline = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            GioSink baselineSink;
            HGIO hGio = OpenSinkGio(baselineSink);
            auto t0 = Clock::now();
            WriteFields(fields, bXml, hGio);
            auto t1 = Clock::now();
            cbBaseline = static_cast<double>(baselineSink.cbWritten);
            GioDestroy(hGio);
            GioSink exportSink, copySink;
            hGio = OpenSinkGio(exportSink);
            auto t2 = Clock::now();
            RC rc = ResultsExportToFile(hResults, hGio, bXml ? RESULTS_EXPORT_FORMAT_XML : RESULTS_EXPORT_FORMAT_TEXT);
            auto t3 = Clock::now();
            if (rc != 0)
                state.SkipWithError("export failed");
            cbOut = static_cast<double>(exportSink.cbWritten);
            GioDestroy(hGio);
            hGio = OpenSinkGio(copySink);
            auto t4 = Clock::now();
            CopyBytes(data, cbOut, hGio);
            auto t5 = Clock::now();
            GioDestroy(hGio);
            baselineTimes.push_back(Seconds(t0, t1));
            exportTimes.push_back(Seconds(t2, t3));
            copyTimes.push_back(Seconds(t4, t5));
        }
    }
    const double tExport = Median(exportTimes), tBaseline = Median(baselineTimes), tCopy = Median(copyTimes);
    state.counters["MB_out"] = cbOut / 1e6;
    state.counters["MB_baseline"] = cbBaseline / 1e6;
    state.counters["MB_out/s"] = cbOut / tExport / 1e6;
    state.counters["ns/result"] = tExport * 1e9 / static_cast<double>(fields.size());
    state.counters["ratio"] = tExport / tBaseline;
    state.counters["MB_copy/s"] = cbOut / tCopy / 1e6;
    state.counters["ratio_copy"] = tExport / tCopy;
    StructureMapperDestroy(hMapper);
    ResultsDestroy(hResults);
    ByteArrayDestroy(hArray);
}
BENCHMARK(BM_Export)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
