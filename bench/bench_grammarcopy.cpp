// The copy of its grammar that every mapping run of the program makes
// (app/mapping/rungrammar.h): the window's thread writes the grammar's file
// form into memory when the run is queued, the run's worker reads it into a
// grammar of its own.  Both are timed for a grammar of 50,000 elements (500
// structures of 100 number, string and binary elements) and for the small
// records grammar of the mapping benchmarks, against the baseline measured
// in the same run: mapping a small file (1,000 records of 100 bytes, 25,000
// element results) with the small grammar, the whole of a typical run.
//
// Counters (medians of the rounds):
//   write_ratio_50k  window-thread share for 50,000 elements / small mapping
//   read_ratio_50k   worker share for 50,000 elements / small mapping
//   write_ratio_small, read_ratio_small  the same for the records grammar
//                    (what a run of a usual grammar adds to the run)
//   write_ms_50k     the window-thread share in milliseconds, for reading
//                    the ratios on this machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base.h"
#include "benchrecords.h"
#include "structuremapper.h"
#include "structurereader.h"
#include "structurewriter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vxbench::records;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 500 structures of 100 elements each, every fifth structure extending the
// first one.
std::string LargeGrammar()
{
    std::string text = "<zelm version=\"1\"><grammar name=\"Large\" start=\"S0\">";
    for (int s = 0; s < 500; ++s) {
        text += "<structure name=\"S" + std::to_string(s) + "\"";
        text += s > 0 && s % 5 == 0 ? " extends=\"S0\">" : " endian=\"little\" signed=\"no\" encoding=\"UTF-8\">";
        for (int e = 0; e < 100; ++e) {
            const std::string name = "e" + std::to_string(e);
            switch (e % 3) {
            case 0:
                text += "<number name=\"" + name + "\" type=\"integer\" length=\"2\" display=\"hex\"/>";
                break;
            case 1:
                text += "<string name=\"" + name + "\" type=\"fixed-length\" length=\"8\"/>";
                break;
            default:
                text += "<binary name=\"" + name + "\" length=\"e0 * 2\"/>";
                break;
            }
        }
        text += "</structure>";
    }
    return text + "</grammar></zelm>";
}

struct World : GrammarWorld {
    HGRAMMAR hLarge = Read(LargeGrammar(), "/tmp/bench_grammarcopy_large.grammar");
    HGRAMMAR hSmall = Read(NestedGrammar(), "/tmp/bench_grammarcopy_small.grammar");
};

// The copy as a run makes it: the file form written (window thread), then
// read into an unregistered grammar (worker).  Adds both times.
bool Copy(World &w, HGRAMMAR hSource, double *pWrite, double *pRead)
{
    HGIO hGio = nullptr;
    GioCreateMem(&hGio);
    GioOpen(hGio, GIO_WRITE, nullptr);
    auto t0 = Clock::now();
    RC rc = GrammarWrite(hSource, nullptr, hGio, TRUE);
    auto t1 = Clock::now();
    HGRAMMAR hCopy = nullptr;
    if (rc == RC_SUCCESS)
        rc = GrammarCreate(&hCopy, w.hManager);
    if (rc == RC_SUCCESS)
        rc = GrammarManagerUnregisterGrammar(w.hManager, nullptr, hCopy);
    if (rc == RC_SUCCESS)
        rc = GioReopen(hGio, GIO_READ);
    if (rc == RC_SUCCESS)
        rc = GrammarRead(hCopy, nullptr, hGio, nullptr, nullptr);
    auto t2 = Clock::now();
    if (hCopy != nullptr)
        GrammarDestroy(hCopy);
    GioDestroy(hGio);
    *pWrite = Seconds(t0, t1);
    *pRead = Seconds(t1, t2);
    return rc == RC_SUCCESS;
}

void BM_GrammarCopyAgainstSmallMapping(benchmark::State &state)
{
    static World w;
    const std::vector<BYTE> data = MakeFile(1000);
    HBYTEARRAY hArray = MakeArray(data);
    std::vector<double> map, writeLarge, readLarge, writeSmall, readSmall;
    for (auto _ : state) {
        for (int round = 0; round < 7; ++round) {
            HRESULTS hResults = nullptr;
            ResultsCreate(&hResults);
            HSTRUCTUREMAPPER hMapper = nullptr;
            StructureMapperCreate(&hMapper, w.hSmall, hArray, w.hSrc);
            BOOL bFailed = TRUE;
            auto t0 = Clock::now();
            RC rc = StructureMapperProcessFile(hMapper, hResults, &bFailed);
            auto t1 = Clock::now();
            StructureMapperDestroy(hMapper);
            ResultsDestroy(hResults);
            if (rc != RC_SUCCESS || bFailed) {
                state.SkipWithError("mapping failed");
                break;
            }
            map.push_back(Seconds(t0, t1));
            double write = 0, read = 0;
            if (!Copy(w, w.hLarge, &write, &read)) {
                state.SkipWithError("copy of the large grammar failed");
                break;
            }
            writeLarge.push_back(write);
            readLarge.push_back(read);
            if (!Copy(w, w.hSmall, &write, &read)) {
                state.SkipWithError("copy of the small grammar failed");
                break;
            }
            writeSmall.push_back(write);
            readSmall.push_back(read);
        }
    }
    ByteArrayDestroy(hArray);
    if (map.empty() || writeLarge.empty() || writeSmall.empty())
        return;
    const double mapping = Median(map);
    state.counters["write_ratio_50k"] = Median(writeLarge) / mapping;
    state.counters["read_ratio_50k"] = Median(readLarge) / mapping;
    state.counters["write_ratio_small"] = Median(writeSmall) / mapping;
    state.counters["read_ratio_small"] = Median(readSmall) / mapping;
    state.counters["write_ms_50k"] = Median(writeLarge) * 1000;
}

} // namespace

BENCHMARK(BM_GrammarCopyAgainstSmallMapping)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
