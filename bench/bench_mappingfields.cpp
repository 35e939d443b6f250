// Mapping records of N number fields in one repeated nested structure, for
// N of 16, 25, 64, 120 and 300: the cost of a field must not depend on how
// many elements the grammar has (the mapper asks each element's properties
// once per run, however many there are and wherever they lie in memory).
//
// Each case maps a file of the same number of fields (480,000: the records
// of its grammar) and, in turn with it, the same number of fields through
// the 16-field grammar, in pairs of rounds timed in the thread's CPU time
// (on a shared machine the wall clock counts other programs too), which of
// the two goes first alternating from pair to pair.  The results trees
// take the pages the trees before them left (as the program maps again
// after an edit), so that page faults do not drown the mapping itself.
//
// Counters:
//   ratio          the case's time per field / the 16-field grammar's,
//                  median of the pairs (goal: at most 1.1);
//   ns/field       the case's time per field (median of its rounds);
//   ns/field_16    the 16-field grammar's in the same run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base.h"
#include "benchrecords.h"
#include "structuremapper.h"

namespace {

using namespace vxbench::records;

constexpr int kBaselineFields = 16;
constexpr size_t kFieldsPerFile = 480000; // a multiple of every case's N

// Field i is an unsigned integer of 1, 2, 4 or 8 bytes in turn.
int FieldSize(int i)
{
    return 1 << (i % 4);
}

size_t RecordSize(int cFields)
{
    size_t cb = 0;
    for (int i = 0; i < cFields; ++i)
        cb += static_cast<size_t>(FieldSize(i));
    return cb;
}

std::string FieldsGrammar(int cFields)
{
    std::string text = R"(<zelm><grammar name="Fields)" + std::to_string(cFields) +
                       R"(" start="File"><structure name="File" endian="little" signed="no">)"
                       R"(<structure name="Record" repeatmax="unlimited">)";
    for (int i = 0; i < cFields; ++i)
        text += R"(<number name="f)" + std::to_string(i) + R"(" type="integer" length=")" +
                std::to_string(FieldSize(i)) + R"("/>)";
    return text + "</structure></structure></grammar></zelm>";
}

// kFieldsPerFile fields in records of cFields.
std::vector<BYTE> FieldsFile(int cFields)
{
    std::vector<BYTE> data(kFieldsPerFile / static_cast<size_t>(cFields) * RecordSize(cFields));
    uint32_t x = 12345;
    for (BYTE &b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 16);
    }
    return data;
}

struct Case {
    HGRAMMAR hGrammar = nullptr;
    std::vector<BYTE> data;
    HBYTEARRAY hArray = nullptr;
};

// The grammars and files, each made once.
struct World : GrammarWorld {
    std::map<int, Case> cases;
    ~World()
    {
        for (auto &entry : cases)
            ByteArrayDestroy(entry.second.hArray);
    }
    const Case &Get(int cFields)
    {
        auto it = cases.find(cFields);
        if (it != cases.end())
            return it->second;
        Case &c = cases[cFields];
        c.hGrammar = Read(FieldsGrammar(cFields), "/tmp/bench_mappingfields.grammar");
        c.data = FieldsFile(cFields);
        c.hArray = MakeArray(c.data);
        return c;
    }
};

World &TheWorld()
{
    static World s_world;
    return s_world;
}

double ThreadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The CPU seconds of one mapping of the case's file (negative: it failed).
double MapOnce(World &w, const Case &c)
{
    HRESULTS hResults = nullptr;
    ResultsCreate(&hResults);
    HSTRUCTUREMAPPER hMapper = nullptr;
    StructureMapperCreate(&hMapper, c.hGrammar, c.hArray, w.hSrc);
    BOOL bFailed = TRUE;
    const double t0 = ThreadSeconds();
    RC rc = StructureMapperProcessFile(hMapper, hResults, &bFailed);
    const double t1 = ThreadSeconds();
    StructureMapperDestroy(hMapper);
    ResultsDestroy(hResults);
    return rc != 0 || bFailed ? -1 : t1 - t0;
}

void BM_CostPerField(benchmark::State &state)
{
    World &w = TheWorld();
    const int cFields = static_cast<int>(state.range(0));
    const Case &baseline = w.Get(kBaselineFields);
    const Case &tested = w.Get(cFields);
    std::vector<double> base, times, ratios;
    for (auto _ : state) {
        // Once each first: the results trees' pages are the ones an earlier
        // tree left from then on, for both sides alike.
        MapOnce(w, baseline);
        MapOnce(w, tested);
        for (int round = 0; round < 21; ++round) {
            const bool bBaseFirst = round % 2 == 0;
            const double tFirst = MapOnce(w, bBaseFirst ? baseline : tested);
            const double tSecond = MapOnce(w, bBaseFirst ? tested : baseline);
            const double tBase = bBaseFirst ? tFirst : tSecond;
            const double t = bBaseFirst ? tSecond : tFirst;
            if (tBase <= 0 || t <= 0) {
                state.SkipWithError("mapping failed");
                break;
            }
            base.push_back(tBase);
            times.push_back(t);
            ratios.push_back(t / tBase);
        }
    }
    if (!ratios.empty()) {
        state.counters["ratio"] = Median(ratios);
        state.counters["ns/field"] = Median(times) * 1e9 / kFieldsPerFile;
        state.counters["ns/field_16"] = Median(base) * 1e9 / kFieldsPerFile;
    }
}
BENCHMARK(BM_CostPerField)
    ->Arg(16)
    ->Arg(25)
    ->Arg(64)
    ->Arg(120)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
