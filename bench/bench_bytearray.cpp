// Byte array speed, each figure against a baseline measured in the same run.
//
// Edits: 100k random inserts of 1 to 16 bytes, then 100k random deletes, on
// a 4 GiB sparse file opened as one piece.  Every edit is timed on its own;
// the counters give the median and 99th percentile in microseconds, for the
// array and for a flat position-sorted list of pieces that shifts and
// renumbers every later piece per edit (what a naive piece table does), and
// the ratio of the medians.
//
// The edits' tail has a baseline of its own: between every two edits the
// loop times a window of fixed register-only work, made as long as the
// median edit of the last few thousand, with the same clock and in the same
// way.  When the machine stops the process for a while (a virtual machine's
// host does so for 10-20 us when other processes start and end), any timed
// window can take the hit, an edit or that window alike; the window's own
// tail shows how often and how much.  Counters: the window's median and p99
// (baseline_median_us, baseline_p99_us), the shares of inserts and of
// windows over 5 us, insert p99 over window p99, and insert p99 with the
// pauses taken out (insert_p99_without_pauses_us, see PausesTakenOut); the
// same for deletes against the windows timed among them.
//
// Reads: random 16-byte reads through an array of about 200k pieces over a
// mapped 256 MiB file of random bytes, against 16-byte copies straight from
// random places of the same mapping; once with independent positions, once
// with each position depending on the bytes read before.  Independent reads
// of 1, 2, 4 and 8 bytes likewise, each against the mapping
// (array_over_direct_<size>).  The first reads
// after an edit go through the tree and then build the array's read index
// (and turn the array's lock fast); that first pass is reported on its own
// (array_first_pass_ns), the other figures are taken after it, as a mapping
// run reads between edits.  The array and the baseline take turns over
// seven rounds and each figure is the median of the rounds (p10 and p90 of
// the ratio show the spread), since other work on the machine comes and
// goes.  Last, what an edit pays when it finds the lock fast (it switches
// the lock back, with a membarrier call) against an edit that finds it slow.
//
// Sequential reads: a 256 MiB file of random bytes read from start to end in
// 64 KiB chunks through an array over a mapped storage and through an array
// over a Gio (stream) storage, against pread of the same file in the same
// chunks; the page cache is warm for all three.  The mapped array's first
// pass also pays the mapping's page faults, so it is reported apart from the
// later passes.  Counters give the median MiB/s of several passes and each
// array's share of pread's rate.
//
// Opening: a 100 GiB sparse file opened as the editor opens a large file,
// against open, fstat and mmap of it (open_over_baseline, medians).
//
// Saving is measured in bench_save.
#include "bytearray.h"
#include "bytearray_int.h"
#include "bytestorage.h"
#include "gio.h"
#include "benchsupport.h"
#include "rc.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vxbench;

// The baseline: pieces in one vector sorted by position.  An edit finds its
// piece by binary search, then inserts or erases in the vector (a memmove of
// every later piece) and renumbers every later piece.
class FlatPieceList {
public:
    struct Block {
        UINT64 pos;
        const void *pStorage;
        UINT64 offset;
        UINT64 length;
    };

    explicit FlatPieceList(UINT64 cb) { m_blocks.push_back({0, this, 0, cb}); m_length = cb; }

    void Insert(UINT64 pos, const void *pStorage, UINT64 offset, UINT64 cb)
    {
        size_t i = _Find(pos);
        if (i < m_blocks.size() && m_blocks[i].pos < pos) {
            Block head = m_blocks[i];
            UINT64 cbHead = pos - head.pos;
            Block tail{pos, head.pStorage, head.offset + cbHead, head.length - cbHead};
            m_blocks[i].length = cbHead;
            m_blocks.insert(m_blocks.begin() + static_cast<long>(i) + 1, tail);
            ++i;
        }
        m_blocks.insert(m_blocks.begin() + static_cast<long>(i), Block{pos, pStorage, offset, cb});
        for (size_t k = i + 1; k < m_blocks.size(); ++k)
            m_blocks[k].pos += cb;
        m_length += cb;
    }

    void Delete(UINT64 pos, UINT64 cb)
    {
        const UINT64 cbTotal = cb;
        size_t i = _Find(pos);
        if (m_blocks[i].pos < pos) {
            Block &b = m_blocks[i];
            UINT64 cbHead = pos - b.pos;
            if (cb < b.length - cbHead) {
                Block tail{pos + cb, b.pStorage, b.offset + cbHead + cb, b.length - cbHead - cb};
                b.length = cbHead;
                m_blocks.insert(m_blocks.begin() + static_cast<long>(i) + 1, tail);
                for (size_t k = i + 1; k < m_blocks.size(); ++k)
                    m_blocks[k].pos -= cbTotal;
                m_length -= cbTotal;
                return;
            }
            cb -= b.length - cbHead;
            b.length = cbHead;
            ++i;
        }
        size_t first = i;
        while (cb > 0 && m_blocks[i].length <= cb) {
            cb -= m_blocks[i].length;
            ++i;
        }
        m_blocks.erase(m_blocks.begin() + static_cast<long>(first), m_blocks.begin() + static_cast<long>(i));
        if (cb > 0) {
            Block &b = m_blocks[first];
            b.pos += cb;
            b.offset += cb;
            b.length -= cb;
        }
        for (size_t k = first; k < m_blocks.size(); ++k)
            m_blocks[k].pos -= cbTotal;
        m_length -= cbTotal;
    }

    UINT64 Length() const { return m_length; }
    size_t Count() const { return m_blocks.size(); }

private:
    // Index of the block holding pos, or the count when pos is the end.
    size_t _Find(UINT64 pos) const
    {
        auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), pos,
                                   [](UINT64 p, const Block &b) { return p < b.pos; });
        if (it == m_blocks.begin())
            return 0;
        size_t i = static_cast<size_t>(it - m_blocks.begin()) - 1;
        return pos < m_blocks[i].pos + m_blocks[i].length ? i : m_blocks.size();
    }

    std::vector<Block> m_blocks;
    UINT64 m_length = 0;
};

struct Edit {
    bool bInsert;
    UINT64 fraction; // position as a fraction of the length, in 2^-32
    UINT64 cb;
};

std::vector<Edit> MakeEdits(uint32_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<Edit> edits;
    for (int k = 0; k < 200000; ++k)
        edits.push_back({k < 100000, rng() & 0xFFFFFFFFu, 1 + rng() % 16});
    return edits;
}

UINT64 PositionFor(const Edit &e, UINT64 cbLength, UINT64 cbEdit)
{
    UINT64 room = e.bInsert ? cbLength + 1 : cbLength - cbEdit + 1;
    return static_cast<UINT64>((static_cast<unsigned __int128>(room) * e.fraction) >> 32);
}

// A fixed amount of work on registers only: no memory, no calls.  The empty
// asm makes the compiler keep every step (it cannot fold the loop into a
// formula), and noinline gives the window a call as an edit has.
__attribute__((noinline)) void SpinWork(UINT64 cSteps)
{
    UINT64 x = 0;
    for (UINT64 i = 0; i < cSteps; ++i) {
        x += i;
        asm volatile("" : "+r"(x));
    }
}

// One window of cSteps steps, timed as an edit is timed.
double TimeSpinWork(UINT64 cSteps)
{
    Clock::time_point t0 = Clock::now();
    SpinWork(cSteps);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double ShareOver(const std::vector<double> &us, double limit)
{
    auto c = std::count_if(us.begin(), us.end(), [limit](double d) { return d > limit; });
    return us.empty() ? 0.0 : static_cast<double>(c) / static_cast<double>(us.size());
}

// The 99th percentile of edit times with the machine's pauses taken out.
// A pause lands in a timed window whatever runs in it, so the share f of
// baseline windows (as long as an edit, timed between the edits) over 5 us
// estimates the share of edits that a pause hit.  A pause adds 10 us or
// more, which puts a hit edit above every edit that was not hit; so the
// edits that were not hit are the fastest (1 - f) of them, and their 99th
// percentile is the 0.99 * (1 - f) quantile of all.  If f is 0 this is the
// plain p99.  It is an estimate: it counts on edits being hit as often as
// windows of their median length (the hit rate grows with a window's
// length), and an edit slow by its own doing and also hit is taken out once.
double PausesTakenOut(const std::vector<double> &editUs, const std::vector<double> &baselineUs)
{
    double f = ShareOver(baselineUs, 5.0);
    return Percentile(editUs, 0.99 * (1.0 - f));
}

void BM_RandomEditsOn4GiBFile(benchmark::State &state)
{
    const UINT64 cbFile = 4ull << 30;
    TempFile file(cbFile, true);
    const std::vector<Edit> edits = MakeEdits(42);
    const BYTE bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    for (auto _ : state) {
        std::vector<double> insertUs, deleteUs, flatInsertUs, flatDeleteUs;
        insertUs.reserve(100000);
        deleteUs.reserve(100000);
        flatInsertUs.reserve(100000);
        flatDeleteUs.reserve(100000);
        size_t cPiecesAfterInserts = 0;
        size_t cFlatAfterInserts = 0;

        // The baseline window starts at about 0.5 us.  After every cBlock
        // edits its work is scaled so that its median over that block matches
        // the block's edits' median: an edit gets slower as the tree grows,
        // and a delete is shorter than an insert.  The windows of the first
        // block, before any match, are not counted.
        const size_t cBlock = 5000;
        std::vector<double> baselineInsertUs, baselineDeleteUs, blockEditUs, blockBaselineUs;
        baselineInsertUs.reserve(100000);
        baselineDeleteUs.reserve(100000);
        blockEditUs.reserve(cBlock);
        blockBaselineUs.reserve(cBlock);
        UINT64 cSpinSteps;
        {
            std::vector<double> probe;
            for (int k = 0; k < 21; ++k)
                probe.push_back(TimeSpinWork(100000));
            double stepsPerUs = 100000.0 / Percentile(probe, 0.5);
            cSpinSteps = static_cast<UINT64>(0.5 * stepsPerUs);
        }
        size_t cEdits = 0;

        // Opening: O(1) whatever the size.
        Clock::time_point tOpen = Clock::now();
        HBYTESTORAGE hStorage;
        if (ByteStorageCreateFromMappedFile(&hStorage, file.path().c_str(), BYTESTORAGE_MODE_READ) != RC_SUCCESS)
            std::abort();
        HBYTEARRAY hArray;
        ByteArrayCreate(&hArray);
        ByteArrayAppend(hArray, hStorage);
        ByteStorageDestroy(hStorage);
        double openUs = std::chrono::duration<double, std::micro>(Clock::now() - tOpen).count();

        UINT64 cbLength = cbFile;
        for (const Edit &e : edits) {
            UINT64 pos = PositionFor(e, cbLength, e.cb);
            Clock::time_point t0 = Clock::now();
            RC rc;
            if (e.bInsert) {
                rc = ByteArrayInsertBytes(hArray, pos, bytes, e.cb);
            } else {
                BYTEARRAYRANGE r{pos, e.cb};
                rc = ByteArrayDeleteRange(hArray, &r);
            }
            double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            if (rc != RC_SUCCESS)
                std::abort();
            if (e.bInsert) {
                insertUs.push_back(us);
                cbLength += e.cb;
                if (insertUs.size() == 100000) {
                    ByteArrayLockShared(hArray);
                    cPiecesAfterInserts = ByteArrayQueryPieceCountLocked(hArray);
                    ByteArrayUnlockShared(hArray);
                }
            } else {
                deleteUs.push_back(us);
                cbLength -= e.cb;
            }

            // The baseline window, between this edit and the next.
            double baselineUs = TimeSpinWork(cSpinSteps);
            if (cEdits >= cBlock)
                (e.bInsert ? baselineInsertUs : baselineDeleteUs).push_back(baselineUs);
            blockEditUs.push_back(us);
            blockBaselineUs.push_back(baselineUs);
            if (++cEdits % cBlock == 0) {
                double scale = Percentile(blockEditUs, 0.5) / Percentile(blockBaselineUs, 0.5);
                cSpinSteps = std::max<UINT64>(1, static_cast<UINT64>(static_cast<double>(cSpinSteps) * scale));
                blockEditUs.clear();
                blockBaselineUs.clear();
            }
        }
        ByteArrayDestroy(hArray);

        // The same edits on the flat list.
        FlatPieceList flat(cbFile);
        UINT64 cbAdded = 0;
        for (const Edit &e : edits) {
            UINT64 pos = PositionFor(e, flat.Length(), e.cb);
            Clock::time_point t0 = Clock::now();
            if (e.bInsert) {
                flat.Insert(pos, &flat, cbAdded, e.cb);
                cbAdded += e.cb;
            } else {
                flat.Delete(pos, e.cb);
            }
            double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            (e.bInsert ? flatInsertUs : flatDeleteUs).push_back(us);
            if (flatInsertUs.size() == 100000 && e.bInsert)
                cFlatAfterInserts = flat.Count();
        }

        std::vector<double> allUs(insertUs);
        allUs.insert(allUs.end(), deleteUs.begin(), deleteUs.end());
        std::vector<double> flatAllUs(flatInsertUs);
        flatAllUs.insert(flatAllUs.end(), flatDeleteUs.begin(), flatDeleteUs.end());
        double median = Percentile(allUs, 0.5);
        double flatMedian = Percentile(flatAllUs, 0.5);
        state.counters["open_us"] = openUs;
        state.counters["pieces_after_inserts"] = static_cast<double>(cPiecesAfterInserts);
        state.counters["flat_blocks_after_inserts"] = static_cast<double>(cFlatAfterInserts);
        state.counters["insert_median_us"] = Percentile(insertUs, 0.5);
        state.counters["insert_p99_us"] = Percentile(insertUs, 0.99);
        state.counters["delete_median_us"] = Percentile(deleteUs, 0.5);
        state.counters["delete_p99_us"] = Percentile(deleteUs, 0.99);
        state.counters["edit_median_us"] = median;
        state.counters["edit_p99_us"] = Percentile(allUs, 0.99);
        state.counters["flat_edit_median_us"] = flatMedian;
        state.counters["flat_edit_p99_us"] = Percentile(flatAllUs, 0.99);
        state.counters["flat_over_tree_median"] = flatMedian / median;

        // The machine's pauses: the baseline windows timed among the inserts
        // (but the first block's) and among the deletes.
        double insertP99 = Percentile(insertUs, 0.99);
        double baselineP99 = Percentile(baselineInsertUs, 0.99);
        state.counters["baseline_median_us"] = Percentile(baselineInsertUs, 0.5);
        state.counters["baseline_p99_us"] = baselineP99;
        state.counters["insert_over_5us_pct"] = 100.0 * ShareOver(insertUs, 5.0);
        state.counters["baseline_over_5us_pct"] = 100.0 * ShareOver(baselineInsertUs, 5.0);
        state.counters["insert_p99_without_pauses_us"] = PausesTakenOut(insertUs, baselineInsertUs);
        state.counters["insert_p99_over_baseline_p99"] = insertP99 / baselineP99;
        state.counters["baseline_delete_median_us"] = Percentile(baselineDeleteUs, 0.5);
        state.counters["baseline_delete_p99_us"] = Percentile(baselineDeleteUs, 0.99);
        state.counters["delete_over_5us_pct"] = 100.0 * ShareOver(deleteUs, 5.0);
        state.counters["baseline_delete_over_5us_pct"] = 100.0 * ShareOver(baselineDeleteUs, 5.0);
        state.counters["delete_p99_without_pauses_us"] = PausesTakenOut(deleteUs, baselineDeleteUs);
    }
}
BENCHMARK(BM_RandomEditsOn4GiBFile)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RandomReadsThrough200kPieces(benchmark::State &state)
{
    const UINT64 cbFile = 256ull << 20;
    TempFile file(cbFile, false);
    HBYTESTORAGE hStorage;
    if (ByteStorageCreateFromMappedFile(&hStorage, file.path().c_str(), BYTESTORAGE_MODE_READ) != RC_SUCCESS)
        std::abort();
    // The baseline reads the same mapping directly.
    const BYTE *pMapping;
    BYTEARRAYRANGE whole{0, cbFile};
    ByteStorageDirectAccess(hStorage, &whole, &pMapping);
    HBYTEARRAY hArray;
    ByteArrayCreate(&hArray);
    ByteArrayAppend(hArray, hStorage);
    ByteStorageDestroy(hStorage);

    std::mt19937_64 rng(7);
    UINT64 cbLength = cbFile;
    size_t cPieces = 1;
    while (cPieces < 200000) {
        BYTE b = static_cast<BYTE>(rng());
        ByteArrayInsertBytes(hArray, rng() % (cbLength + 1), &b, 1);
        ++cbLength;
        ByteArrayLockShared(hArray);
        cPieces = ByteArrayQueryPieceCountLocked(hArray);
        ByteArrayUnlockShared(hArray);
    }
    // Touch every page once so that neither side pays for page faults.
    volatile BYTE sink = 0;
    for (UINT64 p = 0; p < cbFile; p += 4096)
        sink = sink + pMapping[p];

    const size_t cReads = 2000000;
    std::vector<UINT64> arrayPos(cReads), mapPos(cReads);
    for (size_t k = 0; k < cReads; ++k) {
        arrayPos[k] = rng() % (cbLength - 16);
        mapPos[k] = rng() % (cbFile - 16);
    }
    BYTE out[16];
    // Each pass reads cb bytes at each of the positions [first, last) and
    // returns ns per read.  The length is a variable for the array, as a
    // caller's is; the baseline's copies have their length built in, as the
    // compiler would make them.
    auto arrayPass = [&](size_t first, size_t last, UINT64 cb = 16) {
        Clock::time_point t0 = Clock::now();
        for (size_t k = first; k < last; ++k) {
            BYTEARRAYRANGE r{arrayPos[k], cb};
            if (ByteArrayReadBytes(hArray, &r, out) != RC_SUCCESS)
                std::abort();
            benchmark::DoNotOptimize(out);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(last - first);
    };
    auto directPassOf = [&]<size_t cb>(size_t first, size_t last) {
        Clock::time_point t0 = Clock::now();
        for (size_t k = first; k < last; ++k) {
            std::memcpy(out, pMapping + mapPos[k], cb);
            benchmark::DoNotOptimize(out);
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(last - first);
    };
    auto directPass = [&](size_t first, size_t last, UINT64 cb = 16) {
        switch (cb) {
        case 1: return directPassOf.template operator()<1>(first, last);
        case 2: return directPassOf.template operator()<2>(first, last);
        case 4: return directPassOf.template operator()<4>(first, last);
        case 8: return directPassOf.template operator()<8>(first, last);
        default: return directPassOf.template operator()<16>(first, last);
        }
    };
    // Dependent reads, as a parser reads: where the next read goes depends
    // on the bytes just read, so every read waits for its data.
    UINT64 carry = 0;
    auto directDependentPass = [&](size_t first, size_t last) {
        Clock::time_point t0 = Clock::now();
        for (size_t k = first; k < last; ++k) {
            std::memcpy(out, pMapping + (mapPos[k] + carry) % (cbFile - 16), 16);
            carry = out[3];
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(last - first);
    };
    auto arrayDependentPass = [&](size_t first, size_t last) {
        Clock::time_point t0 = Clock::now();
        for (size_t k = first; k < last; ++k) {
            BYTEARRAYRANGE r{(arrayPos[k] + carry) % (cbLength - 16), 16};
            if (ByteArrayReadBytes(hArray, &r, out) != RC_SUCCESS)
                std::abort();
            carry = out[3];
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(last - first);
    };
    for (auto _ : state) {
        // The first pass after the last edit, index build included.
        const double firstDirectNs = directPass(0, cReads);
        const double firstNs = arrayPass(0, cReads);

        // Other work on the machine comes and goes, so the array and the
        // baseline take turns over several rounds, and each figure is the
        // median of the rounds.  Independent reads let the processor overlap
        // the cache misses of consecutive reads; dependent ones do not.
        std::vector<double> directNs, arrayNs, ratio, directDepNs, arrayDepNs, ratioDep;
        // Reads of 1, 2, 4 and 8 bytes (bytes and numbers), each against
        // reads of the same size from the mapping.
        const UINT64 aShortSizes[] = {1, 2, 4, 8};
        std::vector<double> shortRatio[4], shortArrayNs[4];
        for (int round = 0; round < 7; ++round) {
            for (int i = 0; i < 4; ++i) {
                const double direct = directPass(0, cReads, aShortSizes[i]);
                shortArrayNs[i].push_back(arrayPass(0, cReads, aShortSizes[i]));
                shortRatio[i].push_back(shortArrayNs[i].back() / direct);
            }
            directNs.push_back(directPass(0, cReads));
            arrayNs.push_back(arrayPass(0, cReads));
            ratio.push_back(arrayNs.back() / directNs.back());
            if (round % 2 == 0) {
                directDepNs.push_back(directDependentPass(0, cReads / 4));
                arrayDepNs.push_back(arrayDependentPass(0, cReads / 4));
                ratioDep.push_back(arrayDepNs.back() / directDepNs.back());
            }
        }
        benchmark::DoNotOptimize(carry);

        state.counters["pieces"] = static_cast<double>(cPieces);
        state.counters["array_read_ns"] = Percentile(arrayNs, 0.5);
        state.counters["direct_read_ns"] = Percentile(directNs, 0.5);
        state.counters["array_over_direct"] = Percentile(ratio, 0.5);
        state.counters["array_over_direct_p10"] = Percentile(ratio, 0.1);
        state.counters["array_over_direct_p90"] = Percentile(ratio, 0.9);
        for (int i = 0; i < 4; ++i) {
            const std::string size = std::to_string(aShortSizes[i]);
            state.counters["array_read_ns_" + size] = Percentile(shortArrayNs[i], 0.5);
            state.counters["array_over_direct_" + size] = Percentile(shortRatio[i], 0.5);
        }
        state.counters["array_first_pass_ns"] = firstNs;
        state.counters["array_first_pass_over_direct"] = firstNs / firstDirectNs;
        state.counters["array_dependent_read_ns"] = Percentile(arrayDepNs, 0.5);
        state.counters["direct_dependent_read_ns"] = Percentile(directDepNs, 0.5);
        state.counters["array_over_direct_dependent"] = Percentile(ratioDep, 0.5);
        state.counters["lock_fast_after_reads"] = ByteArrayReadersAreFastInt(hArray) ? 1 : 0;
    }

    // What an edit pays for finding the lock fast (it makes the lock slow and
    // waits for the readers on other processors), against the next edit,
    // which finds it slow: medians of a few rounds, each after enough reads
    // to make the lock fast again.
    std::vector<double> switchUs, slowUs;
    for (int round = 0; round < 21; ++round) {
        BYTEARRAYRANGE r{0, 16};
        for (uint32_t k = 0; k < 2 * 4096 && !ByteArrayReadersAreFastInt(hArray); ++k)
            if (ByteArrayReadBytes(hArray, &r, out) != RC_SUCCESS)
                std::abort();
        const bool bFast = ByteArrayReadersAreFastInt(hArray) != FALSE;
        const BYTE b = 0;
        Clock::time_point t0 = Clock::now();
        if (ByteArrayInsertBytes(hArray, arrayPos[round], &b, 1) != RC_SUCCESS)
            std::abort();
        const double firstUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        BYTEARRAYRANGE added{arrayPos[round], 1};
        t0 = Clock::now();
        if (ByteArrayDeleteRange(hArray, &added) != RC_SUCCESS)
            std::abort();
        const double nextUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (bFast) {
            switchUs.push_back(firstUs);
            slowUs.push_back(nextUs);
        }
    }
    if (!switchUs.empty()) {
        state.counters["edit_finding_lock_fast_us"] = Percentile(switchUs, 0.5);
        state.counters["edit_finding_lock_slow_us"] = Percentile(slowUs, 0.5);
    }
    ByteArrayDestroy(hArray);
}
BENCHMARK(BM_RandomReadsThrough200kPieces)->Iterations(1)->Unit(benchmark::kSecond);

// Opening a 100 GiB sparse file as the editor opens a large file (a file
// Gio, a storage over it, an array holding it), against open, fstat and
// mmap of the same file: medians of alternating rounds; closing is not
// timed on either side.
void BM_Open100GiBSparse(benchmark::State &state)
{
    TempFile file(100ull << 30, true);
    for (auto _ : state) {
        std::vector<double> openUs, baselineUs, ratio;
        for (int round = 0; round < 51; ++round) {
            Clock::time_point t0 = Clock::now();
            HGIO hGio = nullptr;
            HBYTESTORAGE hStorage = nullptr;
            HBYTEARRAY hArray = nullptr;
            if (GioCreateFile(&hGio) != RC_SUCCESS || GioOpenFile(hGio, GIO_READ, file.path().c_str()) != RC_SUCCESS ||
                ByteStorageCreateFromFile(&hStorage, hGio) != RC_SUCCESS || ByteArrayCreate(&hArray) != RC_SUCCESS ||
                ByteArrayAppend(hArray, hStorage) != RC_SUCCESS)
                std::abort();
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            ByteStorageDestroy(hStorage);
            GioDestroy(hGio);
            UINT64 cbLength = 0;
            ByteArrayQueryLength(hArray, &cbLength);
            ByteArrayDestroy(hArray);
            if (cbLength != 100ull << 30)
                std::abort();

            t0 = Clock::now();
            const int fd = open(file.path().c_str(), O_RDONLY);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0)
                std::abort();
            void *pv = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            const double baseline = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            if (pv == MAP_FAILED)
                std::abort();
            munmap(pv, static_cast<size_t>(st.st_size));
            close(fd);
            openUs.push_back(us);
            baselineUs.push_back(baseline);
            ratio.push_back(us / baseline);
        }
        state.counters["open_us"] = Percentile(openUs, 0.5);
        state.counters["open_fstat_mmap_us"] = Percentile(baselineUs, 0.5);
        state.counters["open_over_baseline"] = Percentile(ratio, 0.5);
    }
}
BENCHMARK(BM_Open100GiBSparse)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr UINT64 cbChunk = 64 << 10;

// Reads the array from start to end in 64 KiB chunks; returns MiB/s.
double ReadArraySequentially(HBYTEARRAY hArray, UINT64 cbLength, std::vector<BYTE> &buffer)
{
    Clock::time_point t0 = Clock::now();
    for (UINT64 pos = 0; pos < cbLength; pos += cbChunk) {
        BYTEARRAYRANGE r{pos, std::min(cbChunk, cbLength - pos)};
        if (ByteArrayReadBytes(hArray, &r, buffer.data()) != RC_SUCCESS)
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    return static_cast<double>(cbLength) / (1 << 20) / SecondsSince(t0);
}

// Reads the file from start to end in 64 KiB chunks with pread; returns
// MiB/s.
double PreadSequentially(const std::string &path, UINT64 cbFile, std::vector<BYTE> &buffer)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();
    Clock::time_point t0 = Clock::now();
    for (UINT64 pos = 0; pos < cbFile; pos += cbChunk) {
        size_t cb = static_cast<size_t>(std::min(cbChunk, cbFile - pos));
        if (pread(fd, buffer.data(), cb, static_cast<off_t>(pos)) != static_cast<ssize_t>(cb))
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    double mibs = static_cast<double>(cbFile) / (1 << 20) / SecondsSince(t0);
    close(fd);
    return mibs;
}

void BM_SequentialReads256MiB(benchmark::State &state)
{
    const UINT64 cbFile = 256ull << 20;
    TempFile file(cbFile, false);
    WarmPageCache(file.path());
    std::vector<BYTE> buffer(cbChunk);
    // One pass of 256 MiB takes tens of milliseconds, so a busy machine can
    // spoil any single one: the three readers take turns over several passes
    // and each reports its median.
    const int cPasses = 7;

    for (auto _ : state) {
        HBYTESTORAGE hStorage;
        if (ByteStorageCreateFromMappedFile(&hStorage, file.path().c_str(), BYTESTORAGE_MODE_READ) != RC_SUCCESS)
            std::abort();
        HBYTEARRAY hMapped;
        ByteArrayCreate(&hMapped);
        ByteArrayAppend(hMapped, hStorage);
        ByteStorageDestroy(hStorage);

        HGIO hGio;
        if (GioCreateFile(&hGio) != RC_SUCCESS || GioOpenFile(hGio, GIO_READ, file.path().c_str()) != RC_SUCCESS)
            std::abort();
        if (ByteStorageCreateFromFile(&hStorage, hGio) != RC_SUCCESS)
            std::abort();
        GioDestroy(hGio);
        HBYTEARRAY hStream;
        ByteArrayCreate(&hStream);
        ByteArrayAppend(hStream, hStorage);
        ByteStorageDestroy(hStorage);

        // A fresh mapping's first pass also takes a page fault per few pages.
        double firstPreadMibs = PreadSequentially(file.path(), cbFile, buffer);
        double mappedFirstMibs = ReadArraySequentially(hMapped, cbFile, buffer);

        std::vector<double> preadMibs{firstPreadMibs}, mappedMibs, streamMibs;
        for (int k = 0; k < cPasses; ++k) {
            if (k > 0)
                preadMibs.push_back(PreadSequentially(file.path(), cbFile, buffer));
            mappedMibs.push_back(ReadArraySequentially(hMapped, cbFile, buffer));
            streamMibs.push_back(ReadArraySequentially(hStream, cbFile, buffer));
        }
        ByteArrayDestroy(hMapped);
        ByteArrayDestroy(hStream);

        double pread = Percentile(preadMibs, 0.5);
        double mapped = Percentile(mappedMibs, 0.5);
        double stream = Percentile(streamMibs, 0.5);
        state.counters["pread_mibs"] = pread;
        state.counters["mapped_first_pass_mibs"] = mappedFirstMibs;
        state.counters["mapped_mibs"] = mapped;
        state.counters["stream_mibs"] = stream;
        state.counters["mapped_first_pass_over_pread"] = mappedFirstMibs / pread;
        state.counters["mapped_over_pread"] = mapped / pread;
        state.counters["stream_over_pread"] = stream / pread;
    }
}
BENCHMARK(BM_SequentialReads256MiB)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
