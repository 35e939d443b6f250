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
#include "bytearray.h"
#include "bytearray_int.h"
#include "bytestorage.h"
#include "gio.h"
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

void BM_Save1GiB(benchmark::State &state)
{
    const SaveKind kind = static_cast<SaveKind>(state.range(0));
    const TempFile &file = SourceFile();
    const std::string savePath = file.path() + ".saved";
    const std::string copyPath = file.path() + ".copied";
    WarmPageCache(file.path());

    for (auto _ : state) {
        HBYTEARRAY hArray = OpenAsTheEditorDoes(file.path());
        const UINT64 cbLength = Edit(hArray, kind);
        ByteArrayLockShared(hArray);
        const UINT64 cPieces = ByteArrayQueryPieceCountLocked(hArray);
        ByteArrayUnlockShared(hArray);

        std::vector<double> cpSeconds, saveSeconds;
        for (int round = 0; round < 5; ++round) {
            // Each copy is removed before the other runs, so neither waits
            // for the write-back of the other's dirty pages.
            cpSeconds.push_back(RunCp(file.path(), copyPath));
            if (FileSize(copyPath) != kFileSize)
                std::abort();
            unlink(copyPath.c_str());
            Clock::time_point t0 = Clock::now();
            Save(hArray, savePath);
            saveSeconds.push_back(SecondsSince(t0));
            if (round == 0 && !SameBytes(hArray, cbLength, savePath)) {
                state.SkipWithError("the saved file differs from the array");
                break;
            }
            if (FileSize(savePath) != cbLength)
                std::abort();
            unlink(savePath.c_str());
        }
        ByteArrayDestroy(hArray);

        const double cp = Percentile(cpSeconds, 0.5);
        const double save = Percentile(saveSeconds, 0.5);
        state.counters["pieces"] = static_cast<double>(cPieces);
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

} // namespace

BENCHMARK_MAIN();
