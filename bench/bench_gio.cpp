// Gio range copies.  Saving a byte array copies every file-storage block with
// GioCopyRange, so the per-call cost matters as much as the throughput.
//
// Each benchmark times the Gio operation and a baseline in the same run and
// reports the ratio baseline / Gio as the counter "x_vs_baseline" (above 1:
// the Gio is faster):
// - SmallRanges: many small ranges; baseline: the straightforward copy that
//   allocates and zeroes a 100 MiB buffer on every call.
// - LargeRange: one large range memory to memory; baseline: a single memcpy
//   of the same bytes (the floor any copy can reach).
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

// The copy as first written: one zeroed 100 MiB buffer per call.
RC _CopyRangeWithFullBuffer(HGIO hDestination, UINT64 start, UINT64 cbLength, HGIO hSource)
{
    const UINT64 chunk = GIO_COPY_CHUNK;
    void *pv = CAlloc(chunk);
    if (pv == nullptr)
        return RC_OUT_OF_MEMORY;
    RC rc = GioSeek(hSource, static_cast<INT64>(start), GIO_SEEK_SET);
    UINT64 cbRemaining = cbLength;
    while (rc == RC_SUCCESS && cbRemaining > 0) {
        UINT64 cbChunk = std::min(cbRemaining, chunk);
        UINT64 cbRead = 0;
        rc = GioRead(hSource, pv, cbChunk, &cbRead);
        if (rc == RC_SUCCESS)
            rc = GioWrite(hDestination, pv, cbRead);
        if (rc == RC_SUCCESS && cbRead < cbChunk)
            rc = RC_FILE_READ;
        cbRemaining -= cbRead;
    }
    Free(pv);
    return rc;
}

void _Report(benchmark::State &state, double gioSeconds, double baselineSeconds)
{
    state.counters["gio_ms"] = benchmark::Counter(gioSeconds * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["baseline_ms"] =
        benchmark::Counter(baselineSeconds * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["x_vs_baseline"] = gioSeconds > 0 ? baselineSeconds / gioSeconds : 0;
}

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
    double gioSeconds = 0, baselineSeconds = 0;
    for (auto _ : state) {
        GioReopen(hDestination, GIO_WRITE | GIO_TRUNCATE);
        auto t0 = Clock::now();
        for (int i = 0; i < cBlocks; ++i)
            if (GioCopyRange(hDestination, cbBlock * static_cast<UINT64>(i), cbBlock, hSource) != RC_SUCCESS)
                std::abort();
        auto t1 = Clock::now();
        GioReopen(hDestination, GIO_WRITE | GIO_TRUNCATE);
        auto t2 = Clock::now();
        for (int i = 0; i < cBlocks; ++i)
            if (_CopyRangeWithFullBuffer(hDestination, cbBlock * static_cast<UINT64>(i), cbBlock, hSource) !=
                RC_SUCCESS)
                std::abort();
        auto t3 = Clock::now();
        gioSeconds += std::chrono::duration<double>(t1 - t0).count();
        baselineSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    _Report(state, gioSeconds, baselineSeconds);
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
    double gioSeconds = 0, baselineSeconds = 0;
    for (auto _ : state) {
        GioReopen(hDestination, GIO_WRITE | GIO_TRUNCATE);
        auto t0 = Clock::now();
        if (GioCopyRange(hDestination, 0, cb, hSource) != RC_SUCCESS)
            std::abort();
        auto t1 = Clock::now();
        std::memcpy(target.data(), pSource->pEntries, cb);
        benchmark::DoNotOptimize(target.data());
        auto t2 = Clock::now();
        gioSeconds += std::chrono::duration<double>(t1 - t0).count();
        baselineSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    _Report(state, gioSeconds, baselineSeconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cb));
    GioDestroy(hDestination);
    GioDestroy(hSource);
}
BENCHMARK(BM_CopyRange_LargeRange)->Arg(64 << 20)->Arg(160 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
