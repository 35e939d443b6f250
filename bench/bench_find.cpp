// Find throughput and cancel latency, each reported as a ratio against a
// baseline measured in the same run:
//   Find16VsMemmem   16-byte pattern over a 1 GiB mapped file against glibc
//                    memmem on the same mapping (ratio = find throughput /
//                    memmem throughput; goal at least 0.7);
//   Find1VsMemchr    1-byte pattern against memchr (goal at least 1.0);
//   Find16Edited     the 16-byte find after 10k scattered one-byte edits
//                    against the unedited array (ratio = edited time /
//                    unedited time; goal at most 1.3);
//   Find16LowEntropy the 16-byte find against memmem over 256 MiB of
//                    low-entropy data, where a first-byte filter finds a
//                    candidate nearly everywhere: text of a few common words
//                    (kind 0; the pattern starts like them), and zeros
//                    (kind 1; the pattern is 15 zeros and a one), the one
//                    hit at the end (ratio as for Find16VsMemmem);
//   CancelLatency    a find over a 4 GiB Gio-backed (stream) file cancelled
//                    through its flag from another thread: time from the
//                    request to the find's return, against the time to
//                    search 16 MiB (the longest stretch between two looks at
//                    the flag) and one 100 MiB window of the same file.
// Each figure compares the contenders' median times of the run.  The files
// are made in /tmp and unlinked as soon as they are open, so nothing is
// left behind.
#include "bytearray.h"
#include "bytestorage.h"
#include "byteview.h"
#include "gio.h"
#include "mem.h"
#include "rc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT64 kMappedLength = 1ull << 30;
constexpr UINT64 kStreamLength = 4ull << 30;
constexpr BYTE kOneByte = 0xFF; // absent from the data but for the last byte

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::string TempPath(const char *pszTag)
{
    return "/tmp/vx_bench_find_" + std::to_string(getpid()) + "_" + pszTag + ".bin";
}

// 1 GiB of pseudo-random bytes without 0xFF, ending with the 16-byte pattern
// and then 0xFF, mapped through a storage; the file is unlinked once mapped.
struct MappedData {
    HBYTESTORAGE hStorage = nullptr;
    const BYTE *pBytes = nullptr;
    BYTE pattern[16];
    bool ok = false;

    MappedData()
    {
        std::mt19937_64 rng(12345);
        for (BYTE &b : pattern)
            b = static_cast<BYTE>(rng() % 255);
        const std::string path = TempPath("mapped");
        FILE *pFile = std::fopen(path.c_str(), "wb");
        if (pFile == nullptr)
            return;
        std::vector<BYTE> chunk(1 << 20);
        for (UINT64 written = 0; written < kMappedLength; written += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                UINT64 r = rng();
                for (int j = 0; j < 8; ++j) {
                    BYTE b = static_cast<BYTE>(r >> (8 * j));
                    chunk[i + j] = b == kOneByte ? 0 : b;
                }
            }
            if (written + chunk.size() == kMappedLength) {
                std::memcpy(chunk.data() + chunk.size() - 17, pattern, 16);
                chunk[chunk.size() - 1] = kOneByte;
            }
            std::fwrite(chunk.data(), 1, chunk.size(), pFile);
        }
        std::fclose(pFile);
        RC rc = ByteStorageCreateFromMappedFile(&hStorage, path.c_str(), BYTESTORAGE_MODE_READ);
        unlink(path.c_str());
        if (rc != RC_SUCCESS)
            return;
        BYTEARRAYRANGE all{0, kMappedLength};
        ok = ByteStorageDirectAccess(hStorage, &all, &pBytes) == RC_SUCCESS;
        // Fault every page in once, so that no contender pays for it.
        if (ok)
            benchmark::DoNotOptimize(std::memchr(pBytes, kOneByte, kMappedLength));
    }
    ~MappedData()
    {
        if (hStorage != nullptr)
            ByteStorageDestroy(hStorage);
    }
};

MappedData &Mapped()
{
    static MappedData s_data;
    return s_data;
}

RC NoProgress(void *, double, BOOL *)
{
    return RC_SUCCESS;
}

struct Finder {
    HBYTEARRAY hArray = nullptr;
    HBYTEVIEW hView = nullptr;
    FIND_PARAMS params{};

    Finder(HBYTESTORAGE hStorage, const BYTE *pPattern, UINT64 cbPattern, UINT64 length)
    {
        ByteArrayCreate(&hArray);
        ByteArrayAppend(hArray, hStorage);
        ByteViewCreate(&hView, hArray);
        params.type = FIND_TYPE_HEX;
        params.start = 0;
        params.length = length;
        params.pfProgress = NoProgress;
        ByteBufferInit(&params.pattern);
        params.pattern.pEntries = const_cast<BYTE *>(pPattern);
        params.pattern.cUsedEntries = params.pattern.cAllocatedEntries = cbPattern;
    }
    ~Finder()
    {
        ByteViewDestroy(hView);
        ByteArrayDestroy(hArray);
    }
    UINT64 Find()
    {
        BYTEARRAYRANGE hit{};
        BOOL bFound = FALSE;
        ByteViewFind(hView, &params, &hit, &bFound);
        return bFound ? hit.Pos : ~0ull;
    }
};

// The machine is shared, so the two contenders alternate in every
// iteration and each one's median time of the run is what is compared.
struct Best {
    std::vector<double> times;
    double seconds = 0;
    void Add(double s)
    {
        times.push_back(s);
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        seconds = sorted[sorted.size() / 2];
    }
};

void ReportRatio(benchmark::State &state, const Best &find, const Best &base, const char *pszBase,
                 double bytes = static_cast<double>(kMappedLength))
{
    state.counters["find_GBps"] = bytes / find.seconds / 1e9;
    state.counters[std::string(pszBase) + "_GBps"] = bytes / base.seconds / 1e9;
    state.counters["ratio"] = base.seconds / find.seconds;
}

// The find and memmem take turns over the bytes in every iteration; both
// must find the one hit at want.
void AgainstMemmem(benchmark::State &state, Finder &finder, const BYTE *pBytes, UINT64 cb, const BYTE *pPattern,
                   UINT64 want)
{
    Best find, base;
    bool bFindFirst = false;
    for (auto _ : state) {
        bFindFirst = !bFindFirst;
        UINT64 hit = 0;
        const void *pHit = nullptr;
        auto t0 = Clock::now();
        if (bFindFirst)
            hit = finder.Find();
        else
            pHit = memmem(pBytes, cb, pPattern, 16);
        auto t1 = Clock::now();
        if (bFindFirst)
            pHit = memmem(pBytes, cb, pPattern, 16);
        else
            hit = finder.Find();
        auto t2 = Clock::now();
        const double findSeconds = bFindFirst ? Seconds(t0, t1) : Seconds(t1, t2);
        find.Add(findSeconds);
        base.Add(bFindFirst ? Seconds(t1, t2) : Seconds(t0, t1));
        if (hit != want || pHit != pBytes + want)
            state.SkipWithError("wrong hit");
        state.SetIterationTime(findSeconds);
    }
    ReportRatio(state, find, base, "memmem", static_cast<double>(cb));
}

void BM_Find16VsMemmem(benchmark::State &state)
{
    MappedData &data = Mapped();
    if (!data.ok) {
        state.SkipWithError("could not make the mapped file");
        return;
    }
    Finder finder(data.hStorage, data.pattern, 16, kMappedLength);
    AgainstMemmem(state, finder, data.pBytes, kMappedLength, data.pattern, kMappedLength - 17);
}

void BM_Find1VsMemchr(benchmark::State &state)
{
    MappedData &data = Mapped();
    if (!data.ok) {
        state.SkipWithError("could not make the mapped file");
        return;
    }
    Finder finder(data.hStorage, &kOneByte, 1, kMappedLength);
    Best find, base;
    bool bFindFirst = false;
    for (auto _ : state) {
        bFindFirst = !bFindFirst;
        UINT64 hit = 0;
        const void *pHit = nullptr;
        auto t0 = Clock::now();
        if (bFindFirst)
            hit = finder.Find();
        else
            pHit = std::memchr(data.pBytes, kOneByte, kMappedLength);
        auto t1 = Clock::now();
        if (bFindFirst)
            pHit = std::memchr(data.pBytes, kOneByte, kMappedLength);
        else
            hit = finder.Find();
        auto t2 = Clock::now();
        const double findSeconds = bFindFirst ? Seconds(t0, t1) : Seconds(t1, t2);
        find.Add(findSeconds);
        base.Add(bFindFirst ? Seconds(t1, t2) : Seconds(t0, t1));
        if (hit != kMappedLength - 1 || pHit != data.pBytes + kMappedLength - 1)
            state.SkipWithError("wrong hit");
        state.SetIterationTime(findSeconds);
    }
    ReportRatio(state, find, base, "memchr");
}

void BM_Find16Edited(benchmark::State &state)
{
    MappedData &data = Mapped();
    if (!data.ok) {
        state.SkipWithError("could not make the mapped file");
        return;
    }
    Finder plain(data.hStorage, data.pattern, 16, kMappedLength);
    Finder edited(data.hStorage, data.pattern, 16, kMappedLength);
    // 10k one-byte overwrites at random places before the pattern; each
    // replaces a byte by its own value, so the content stays the same.
    std::mt19937_64 rng(99);
    for (int i = 0; i < 10000; ++i) {
        UINT64 pos = rng() % (kMappedLength - 64);
        BYTE b = data.pBytes[pos];
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        buffer.pEntries = &b;
        buffer.cUsedEntries = buffer.cAllocatedEntries = 1;
        BYTEARRAYRANGE range{pos, 1};
        ByteArrayWriteBuffer(edited.hArray, &range, &buffer);
    }
    Best plainBest, editedBest;
    bool bEditedFirst = false;
    for (auto _ : state) {
        bEditedFirst = !bEditedFirst;
        Finder &first = bEditedFirst ? edited : plain;
        Finder &second = bEditedFirst ? plain : edited;
        auto t0 = Clock::now();
        UINT64 hitFirst = first.Find();
        auto t1 = Clock::now();
        UINT64 hitSecond = second.Find();
        auto t2 = Clock::now();
        const double editedSeconds = bEditedFirst ? Seconds(t0, t1) : Seconds(t1, t2);
        editedBest.Add(editedSeconds);
        plainBest.Add(bEditedFirst ? Seconds(t1, t2) : Seconds(t0, t1));
        if (hitFirst != kMappedLength - 17 || hitSecond != hitFirst)
            state.SkipWithError("wrong hit");
        state.SetIterationTime(editedSeconds);
    }
    const double bytes = static_cast<double>(kMappedLength);
    state.counters["edited_GBps"] = bytes / editedBest.seconds / 1e9;
    state.counters["unedited_GBps"] = bytes / plainBest.seconds / 1e9;
    state.counters["time_ratio"] = editedBest.seconds / plainBest.seconds;
}

constexpr UINT64 kLowEntropyLength = 256ull << 20;

// 256 MiB in memory: text made of a few words, or zeros; the pattern once,
// at the end.
struct LowEntropyData {
    HBYTESTORAGE hStorage = nullptr;
    const BYTE *pBytes = nullptr;
    BYTE pattern[16];

    explicit LowEntropyData(bool bText)
    {
        BYTE *pData = static_cast<BYTE *>(Alloc(kLowEntropyLength));
        if (pData == nullptr)
            return;
        if (bText) {
            // No comma in the words, one in the pattern: it matches only at
            // the end, though its first nine bytes match often.
            static const char *const s_apszWords[] = {"the ", "byte ", "and ", "of ", "data ", "file ", "to "};
            std::mt19937_64 rng(7);
            UINT64 at = 0;
            while (at < kLowEntropyLength) {
                const char *pszWord = s_apszWords[rng() % 7];
                for (; *pszWord != '\0' && at < kLowEntropyLength; ++pszWord)
                    pData[at++] = static_cast<BYTE>(*pszWord);
            }
            std::memcpy(pattern, "the byte and, of", 16);
        } else {
            std::memset(pData, 0, kLowEntropyLength);
            std::memset(pattern, 0, 15);
            pattern[15] = 1;
        }
        std::memcpy(pData + kLowEntropyLength - 16, pattern, 16);
        if (ByteStorageCreateFromMemory(&hStorage, pData, kLowEntropyLength, TRUE) != RC_SUCCESS) {
            Free(pData);
            return;
        }
        pBytes = pData;
    }
    ~LowEntropyData()
    {
        if (hStorage != nullptr)
            ByteStorageDestroy(hStorage);
    }
};

void BM_Find16LowEntropy(benchmark::State &state)
{
    LowEntropyData data(state.range(0) == 0);
    if (data.pBytes == nullptr) {
        state.SkipWithError("could not make the data");
        return;
    }
    Finder finder(data.hStorage, data.pattern, 16, kLowEntropyLength);
    AgainstMemmem(state, finder, data.pBytes, kLowEntropyLength, data.pattern, kLowEntropyLength - 16);
}

// A 4 GiB sparse file read through a Gio (a stream storage, no mapping).
struct StreamFile {
    HBYTESTORAGE hStorage = nullptr;
    bool ok = false;
    StreamFile()
    {
        const std::string path = TempPath("stream");
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd < 0)
            return;
        bool bSized = ftruncate(fd, static_cast<off_t>(kStreamLength)) == 0;
        close(fd);
        HGIO hGio = nullptr;
        if (bSized && GioCreateFile(&hGio) == RC_SUCCESS && GioOpenFile(hGio, GIO_READ, path.c_str()) == RC_SUCCESS)
            ok = ByteStorageCreateFromFile(&hStorage, hGio) == RC_SUCCESS;
        if (hGio != nullptr)
            GioDestroy(hGio);
        unlink(path.c_str());
    }
    ~StreamFile()
    {
        if (hStorage != nullptr)
            ByteStorageDestroy(hStorage);
    }
};

struct CancelState {
    std::atomic<BOOL *> pbCancel{nullptr};
};

RC KeepCancelFlag(void *pUserData, double, BOOL *pbCancel)
{
    static_cast<CancelState *>(pUserData)->pbCancel.store(pbCancel);
    return RC_SUCCESS;
}

void BM_CancelLatency(benchmark::State &state)
{
    static StreamFile s_file;
    if (!s_file.ok) {
        state.SkipWithError("could not make the stream file");
        return;
    }
    const BYTE pattern[2] = {0x01, 0x02}; // never in a file of zeros
    // Baselines: searching 16 MiB and one window (100 MiB).
    Finder chunk(s_file.hStorage, pattern, 2, 16ull << 20);
    Finder window(s_file.hStorage, pattern, 2, 100ull << 20);
    double chunkSeconds = 0, windowSeconds = 0, latencySeconds = 0, latencyMax = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        chunk.Find();
        auto t1 = Clock::now();
        window.Find();
        auto t2 = Clock::now();
        chunkSeconds += Seconds(t0, t1);
        windowSeconds += Seconds(t1, t2);

        Finder whole(s_file.hStorage, pattern, 2, kStreamLength);
        CancelState cancel;
        whole.params.pfProgress = KeepCancelFlag;
        whole.params.pUserData = &cancel;
        std::atomic<bool> bDone{false};
        Clock::time_point tReturned;
        std::thread finder([&] {
            whole.Find();
            tReturned = Clock::now();
            bDone = true;
        });
        while (cancel.pbCancel.load() == nullptr && !bDone)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Cancel somewhere in the middle of a window.
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
        auto tRequest = Clock::now();
        if (BOOL *pb = cancel.pbCancel.load())
            std::atomic_ref<BOOL>(*pb).store(TRUE);
        finder.join();
        const double latency = Seconds(tRequest, tReturned);
        latencySeconds += latency;
        latencyMax = latency > latencyMax ? latency : latencyMax;
        state.SetIterationTime(latency);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["latency_ms"] = latencySeconds / n * 1e3;
    state.counters["latency_max_ms"] = latencyMax * 1e3;
    state.counters["chunk16M_ms"] = chunkSeconds / n * 1e3;
    state.counters["window100M_ms"] = windowSeconds / n * 1e3;
    state.counters["latency_vs_chunk"] = latencySeconds / chunkSeconds;
    state.counters["latency_vs_window"] = latencySeconds / windowSeconds;
}

} // namespace

BENCHMARK(BM_Find16VsMemmem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_Find1VsMemchr)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_Find16Edited)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_Find16LowEntropy)->ArgName("kind")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_CancelLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
