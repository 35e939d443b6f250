// Gio range copies.  Saving a byte array copies every file-storage block with
// GioCopyRange, so the per-call cost matters as much as the throughput.
//
// Each benchmark times the Gio operation and a baseline in the same run,
// taking turns, and reports the median over the iterations of the ratio
// baseline / Gio as the counter "x_vs_baseline" (above 1: the Gio is
// faster), since other work on the machine comes and goes.  The baselines
// are memcpy of the same bytes into memory that is already there (the floor
// any copy can reach), allocating nothing per call:
// - SmallRanges: 32 ranges of one size, memory to memory, one call each;
// - LargeRange: one large range memory to memory.
#include "benchsupport.h"
#include "gio.h"
#include "mem.h"
#include "rc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

HGIO _MemGio(int flags)
{
    HGIO h = nullptr;
    if (GioCreateMem(&h) != RC_SUCCESS || GioOpen(h, flags, nullptr) != RC_SUCCESS)
        std::abort();
    return h;
}

HGIO _FilledSource(UINT64 cb)
{
    HGIO h = _MemGio(GIO_READ | GIO_WRITE);
    std::vector<BYTE> data(cb);
    for (UINT64 i = 0; i < cb; ++i)
        data[i] = static_cast<BYTE>(i * 131);
    if (GioWrite(h, data.data(), cb) != RC_SUCCESS)
        std::abort();
    return h;
}

// Per iteration: the seconds of the Gio and of the baseline.
struct Rounds {
    std::vector<double> gio, baseline, ratio;
    void Add(double gioSeconds, double baselineSeconds)
    {
        gio.push_back(gioSeconds);
        baseline.push_back(baselineSeconds);
        ratio.push_back(gioSeconds > 0 ? baselineSeconds / gioSeconds : 0);
    }
    void Report(benchmark::State &state) const
    {
        state.counters["gio_ms"] = vxbench::Percentile(gio, 0.5) * 1000.0;
        state.counters["baseline_ms"] = vxbench::Percentile(baseline, 0.5) * 1000.0;
        state.counters["x_vs_baseline"] = vxbench::Percentile(ratio, 0.5);
        state.counters["x_vs_baseline_p10"] = vxbench::Percentile(ratio, 0.1);
        state.counters["x_vs_baseline_p90"] = vxbench::Percentile(ratio, 0.9);
    }
};

void BM_CopyRange_SmallRanges(benchmark::State &state)
{
    const UINT64 cbBlock = static_cast<UINT64>(state.range(0));
    const int cBlocks = 32;
    HGIO hSource = _FilledSource(cbBlock * cBlocks);
    HGIO hDestination = _MemGio(GIO_WRITE);
    // Grow the destination once, untimed: both sides then write into warm
    // memory and only the copies themselves are compared.
    if (GioCopyRange(hDestination, 0, cbBlock * cBlocks, hSource) != RC_SUCCESS)
        std::abort();
    BYTEBUFFER *pSource = nullptr;
    GioQueryMemBufferRef(hSource, &pSource);
    std::vector<BYTE> target(cbBlock * cBlocks);
    Rounds rounds;
    for (auto _ : state) {
        GioReopen(hDestination, GIO_WRITE | GIO_TRUNCATE);
        auto t0 = Clock::now();
        for (int i = 0; i < cBlocks; ++i)
            if (GioCopyRange(hDestination, cbBlock * static_cast<UINT64>(i), cbBlock, hSource) != RC_SUCCESS)
                std::abort();
        auto t1 = Clock::now();
        for (int i = 0; i < cBlocks; ++i) {
            const UINT64 at = cbBlock * static_cast<UINT64>(i);
            std::memcpy(target.data() + at, pSource->pEntries + at, cbBlock);
            benchmark::DoNotOptimize(target.data());
        }
        auto t2 = Clock::now();
        rounds.Add(std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
    }
    rounds.Report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cbBlock) * cBlocks);
    GioDestroy(hDestination);
    GioDestroy(hSource);
}
BENCHMARK(BM_CopyRange_SmallRanges)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_CopyRange_LargeRange(benchmark::State &state)
{
    const UINT64 cb = static_cast<UINT64>(state.range(0));
    HGIO hSource = _FilledSource(cb);
    HGIO hDestination = _MemGio(GIO_WRITE);
    // Room kept across iterations, so both sides copy into warm memory.
    if (GioCopyRange(hDestination, 0, cb, hSource) != RC_SUCCESS)
        std::abort();
    BYTEBUFFER *pSource = nullptr;
    GioQueryMemBufferRef(hSource, &pSource);
    std::vector<BYTE> target(cb);
    Rounds rounds;
    for (auto _ : state) {
        GioReopen(hDestination, GIO_WRITE | GIO_TRUNCATE);
        auto t0 = Clock::now();
        if (GioCopyRange(hDestination, 0, cb, hSource) != RC_SUCCESS)
            std::abort();
        auto t1 = Clock::now();
        std::memcpy(target.data(), pSource->pEntries, cb);
        benchmark::DoNotOptimize(target.data());
        auto t2 = Clock::now();
        rounds.Add(std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
    }
    rounds.Report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cb));
    GioDestroy(hDestination);
    GioDestroy(hSource);
}
BENCHMARK(BM_CopyRange_LargeRange)->Arg(64 << 20)->Arg(160 << 20)->MinTime(2.0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
