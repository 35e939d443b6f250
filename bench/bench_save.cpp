// Saving a byte array, against cp of the same file in the same run.
//
// A 1 GiB file of random bytes is opened as the editor opens a large file
// (one piece over a Gio storage) and saved as the editor saves: into a new
// temporary file in the target's folder, closed, then renamed over the
// target.  Three kinds of array:
// - unedited (Save As of an untouched file): one piece;
// - few large pieces: four inserts of a few bytes spread over the file;
// - many small pieces: 1,000 scattered edits of 1 to 8 bytes (a third each
//   inserts, deletes and overwrites; fixed seed).
// cp copies the source file to a new file.  Both read a warm page cache and
// neither syncs; they take turns over several rounds and each reports its
// median.  save_over_cp is the figure (at most 1.5 is the goal).  The first
// round's saved file is compared byte for byte with the array.
//
// BM_SaveInserts1GiB saves the file after 0, 4 and 1,000 inserts of 1 to 8
// bytes (one at a random place in each of as many equal slices of the file,
// fixed seed), over more rounds, and reports the worst round beside the
// median: save_over_cp_median is the save's median over cp's,
// save_over_cp_worst its slowest round over cp's slowest (goals: at most 1.3
// and 2).  Everything after an insert lands shifted against the source's
// page grid; the save copies such ranges through memory, and path:1 with
// copy_file_range instead, to compare the two.
#include "bytearray.h"
#include "bytearray_int.h"
#include "bytestorage.h"
#include "gio.h"
#include "gio_int.h"
#include "benchsupport.h"
#include "rc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vxbench;

constexpr UINT64 kFileSize = 1ull << 30;

const TempFile &SourceFile()
{
    static TempFile file(kFileSize, false);
    return file;
}

enum SaveKind { kUnedited, kFewLargePieces, kManySmallPieces };

HBYTEARRAY OpenAsTheEditorDoes(const std::string &path)
{
    HGIO hSource;
    if (GioCreateFile(&hSource) != RC_SUCCESS || GioOpenFile(hSource, GIO_READ, path.c_str()) != RC_SUCCESS)
        std::abort();
    HBYTESTORAGE hStorage;
    if (ByteStorageCreateFromFile(&hStorage, hSource) != RC_SUCCESS)
        std::abort();
    GioDestroy(hSource);
    HBYTEARRAY hArray;
    ByteArrayCreate(&hArray);
    ByteArrayAppend(hArray, hStorage);
    ByteStorageDestroy(hStorage);
    return hArray;
}

// Makes the edits of the kind; returns the array's new length.
UINT64 Edit(HBYTEARRAY hArray, SaveKind kind)
{
    UINT64 cbLength = kFileSize;
    BYTE bytes[8];
    std::mt19937_64 rng(1000);
    if (kind == kFewLargePieces) {
        for (int k = 0; k < 4; ++k) {
            for (BYTE &b : bytes)
                b = static_cast<BYTE>(rng());
            if (ByteArrayInsertBytes(hArray, cbLength / 5 * static_cast<UINT64>(k + 1), bytes, 4) != RC_SUCCESS)
                std::abort();
            cbLength += 4;
        }
    } else if (kind == kManySmallPieces) {
        for (int k = 0; k < 1000; ++k) {
            UINT64 cb = 1 + rng() % 8;
            for (BYTE &b : bytes)
                b = static_cast<BYTE>(rng());
            RC rc;
            switch (k % 3) {
            case 0:
                rc = ByteArrayInsertBytes(hArray, rng() % (cbLength + 1), bytes, cb);
                cbLength += cb;
                break;
            case 1: {
                BYTEARRAYRANGE r{rng() % (cbLength - cb + 1), cb};
                rc = ByteArrayDeleteRange(hArray, &r);
                cbLength -= cb;
                break;
            }
            default: {
                BYTEBUFFER buffer;
                ByteBufferInit(&buffer);
                buffer.pEntries = bytes;
                buffer.cUsedEntries = cb;
                buffer.cAllocatedEntries = cb;
                BYTEARRAYRANGE r{rng() % (cbLength - cb + 1), cb};
                rc = ByteArrayWriteBuffer(hArray, &r, &buffer);
                break;
            }
            }
            if (rc != RC_SUCCESS)
                std::abort();
        }
    }
    return cbLength;
}

// Saves as the editor does: a new temporary file beside the target,
// written, closed, renamed to the target.  The temporary file must not exist
// before: ext4 writes back at close a file that was truncated to 0 (as it
// does one renamed over an existing file), which cp to a new file does not
// pay either.
void Save(HBYTEARRAY hArray, const std::string &target)
{
    static int s_cSaves = 0;
    const std::string temporary = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++s_cSaves);
    HGIO hDest;
    if (GioCreateFile(&hDest) != RC_SUCCESS ||
        GioOpenFile(hDest, GIO_WRITE | GIO_TRUNCATE, temporary.c_str()) != RC_SUCCESS)
        std::abort();
    if (ByteArrayWriteToFile(hArray, hDest) != RC_SUCCESS)
        std::abort();
    // Closing flushes the stream's buffer: part of the save.
    if (GioDestroy(hDest) != RC_SUCCESS)
        std::abort();
    if (rename(temporary.c_str(), target.c_str()) != 0)
        std::abort();
}

// Whether the file holds exactly the array's bytes.
bool SameBytes(HBYTEARRAY hArray, UINT64 cbLength, const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const UINT64 cbChunk = 16 << 20;
    std::vector<BYTE> fromArray(cbChunk), fromFile(cbChunk);
    bool bSame = FileSize(path) == cbLength;
    for (UINT64 pos = 0; bSame && pos < cbLength; pos += cbChunk) {
        const UINT64 cb = std::min(cbChunk, cbLength - pos);
        BYTEARRAYRANGE r{pos, cb};
        bSame = ByteArrayReadBytes(hArray, &r, fromArray.data()) == RC_SUCCESS &&
                pread(fd, fromFile.data(), cb, static_cast<off_t>(pos)) == static_cast<ssize_t>(cb) &&
                std::memcmp(fromArray.data(), fromFile.data(), cb) == 0;
    }
    close(fd);
    return bSame;
}

// cp of the source file and a save of the array take turns for the rounds
// given; their times are added to the vectors.  False when the first
// round's saved file differs from the array.
bool TakeTurns(HBYTEARRAY hArray, UINT64 cbLength, int cRounds, std::vector<double> *pCpSeconds,
               std::vector<double> *pSaveSeconds)
{
    const std::string &source = SourceFile().path();
    const std::string savePath = source + ".saved";
    const std::string copyPath = source + ".copied";
    for (int round = 0; round < cRounds; ++round) {
        pCpSeconds->push_back(RunCp(source, copyPath));
        if (FileSize(copyPath) != kFileSize)
            std::abort();
        unlink(copyPath.c_str());
        Clock::time_point t0 = Clock::now();
        Save(hArray, savePath);
        pSaveSeconds->push_back(SecondsSince(t0));
        const bool bSame = round != 0 || SameBytes(hArray, cbLength, savePath);
        if (FileSize(savePath) != cbLength)
            std::abort();
        unlink(savePath.c_str());
        if (!bSame)
            return false;
    }
    return true;
}

// The times of one case: cp's and the save's, round by round.
struct Turns {
    UINT64 cPieces = 0;
    std::vector<double> cpSeconds;
    std::vector<double> saveSeconds;
    bool bSame = true; // the first round's saved file holds the array's bytes
};

// The source file opened as the editor opens it and changed by `edit`
// (which returns the new length); then cp of the source file and a save of
// the array take turns for the rounds given.  Each output is removed before
// the other runs, so neither waits for the write-back of the other's dirty
// pages.
template <typename EditFn>
Turns TakeTurns(EditFn edit, int cRounds)
{
    Turns turns;
    const std::string &source = SourceFile().path();
    HBYTEARRAY hArray = OpenAsTheEditorDoes(source);
    const UINT64 cbLength = edit(hArray);
    ByteArrayLockShared(hArray);
    turns.cPieces = ByteArrayQueryPieceCountLocked(hArray);
    ByteArrayUnlockShared(hArray);
    turns.bSame = TakeTurns(hArray, cbLength, cRounds, &turns.cpSeconds, &turns.saveSeconds);
    ByteArrayDestroy(hArray);
    return turns;
}

void BM_Save1GiB(benchmark::State &state)
{
    const SaveKind kind = static_cast<SaveKind>(state.range(0));
    const TempFile &file = SourceFile();
    WarmPageCache(file.path());

    for (auto _ : state) {
        const Turns turns = TakeTurns([kind](HBYTEARRAY hArray) { return Edit(hArray, kind); }, 5);
        if (!turns.bSame) {
            state.SkipWithError("the saved file differs from the array");
            break;
        }

        const double cp = Percentile(turns.cpSeconds, 0.5);
        const double save = Percentile(turns.saveSeconds, 0.5);
        state.counters["pieces"] = static_cast<double>(turns.cPieces);
        state.counters["save_s"] = save;
        state.counters["cp_s"] = cp;
        state.counters["save_over_cp"] = save / cp;
    }
}
BENCHMARK(BM_Save1GiB)
    ->ArgName("kind")
    ->Arg(kUnedited)
    ->Arg(kFewLargePieces)
    ->Arg(kManySmallPieces)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Inserts cInserts runs of 1 to 8 bytes, one at a random place in each of
// as many equal slices of the file; returns the array's new length.
UINT64 Insert(HBYTEARRAY hArray, int cInserts)
{
    UINT64 cbLength = kFileSize;
    std::mt19937_64 rng(4242);
    BYTE bytes[8];
    for (int k = 0; k < cInserts; ++k) {
        const UINT64 cbSlice = kFileSize / static_cast<UINT64>(cInserts);
        // Earlier inserts (all in earlier slices) moved this slice by what
        // they added.
        const UINT64 pos = cbLength - kFileSize + cbSlice * static_cast<UINT64>(k) + rng() % cbSlice;
        const UINT64 cb = 1 + rng() % 8;
        for (BYTE &b : bytes)
            b = static_cast<BYTE>(rng());
        if (ByteArrayInsertBytes(hArray, pos, bytes, cb) != RC_SUCCESS)
            std::abort();
        cbLength += cb;
    }
    return cbLength;
}

// Restores the save's own copy of shifted ranges when a case ends.
struct ShiftedCopyPath {
    explicit ShiftedCopyPath(bool bByKernel) { GioSetShiftedCopyByKernel(bByKernel ? TRUE : FALSE); }
    ~ShiftedCopyPath() { GioSetShiftedCopyByKernel(FALSE); }
    ShiftedCopyPath(const ShiftedCopyPath &) = delete;
    ShiftedCopyPath &operator=(const ShiftedCopyPath &) = delete;
};

// Odd, so that the median is one round's own time.
constexpr int kInsertRounds = 11;

void BM_SaveInserts1GiB(benchmark::State &state)
{
    const int cInserts = static_cast<int>(state.range(0));
    const ShiftedCopyPath path(state.range(1) != 0);
    const TempFile &file = SourceFile();
    WarmPageCache(file.path());

    for (auto _ : state) {
        const Turns turns =
            TakeTurns([cInserts](HBYTEARRAY hArray) { return Insert(hArray, cInserts); }, kInsertRounds);
        if (!turns.bSame) {
            state.SkipWithError("the saved file differs from the array");
            break;
        }

        const double cpMedian = Percentile(turns.cpSeconds, 0.5);
        const double cpWorst = Percentile(turns.cpSeconds, 1.0);
        const double saveMedian = Percentile(turns.saveSeconds, 0.5);
        const double saveWorst = Percentile(turns.saveSeconds, 1.0);
        state.counters["pieces"] = static_cast<double>(turns.cPieces);
        state.counters["cp_median_s"] = cpMedian;
        state.counters["cp_worst_s"] = cpWorst;
        state.counters["save_median_s"] = saveMedian;
        state.counters["save_worst_s"] = saveWorst;
        state.counters["save_over_cp_median"] = saveMedian / cpMedian;
        state.counters["save_over_cp_worst"] = saveWorst / cpWorst;
    }
}
// path:0 is the save as it is (shifted ranges through memory), path:1 has
// the kernel copy them.  Unedited, the one range is on the grid and the two
// are the same.
BENCHMARK(BM_SaveInserts1GiB)
    ->ArgNames({"inserts", "path"})
    ->Args({0, 0})
    ->Args({4, 0})
    ->Args({1000, 0})
    ->Args({4, 1})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
