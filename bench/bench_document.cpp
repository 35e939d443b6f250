// Opening and saving binary documents.
//
// Each benchmark times the document's operation and a baseline in the same
// run and reports "ratio" = document time / baseline time (below 1: faster
// than the baseline):
// - Open: opening a 4 GiB sparse file and reading its last 16 bytes, against
//   the same for a 100 MB file (goal: at most 1.2, i.e. opening does not
//   grow with the size); "vs_pread" compares the 4 GiB case with a bare
//   open plus pread of the same 16 bytes.
// - Save: saving a file of VX_BENCH_SAVE_MB megabytes (default 1024) after
//   1,000 scattered edits, over the file it reads from, against copying it
//   with read, write (1 MiB) and fsync (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

#include "bytearray.h"
#include "bytestorage.h"
#include "byteview.h"
#include "document/filestorage.h"
#include "mem.h"
#include "rc.h"
#include "document/safesave.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

QString benchFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    QString dir = QString::fromLocal8Bit(tmp != nullptr ? tmp : "/tmp") + QStringLiteral("/vx-bench-document");
    QDir().mkpath(dir);
    return dir;
}

void makeSparse(const QString &path, quint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::pwrite(fd, "0123456789abcdef", 16, static_cast<off_t>(size - 16)) != 16)
        std::abort();
    ::close(fd);
}

HBYTEARRAY openArray(const QString &path)
{
    vx::document::OpenedStorage s = vx::document::openFileStorage(path);
    HBYTEARRAY h = nullptr;
    if (s.hStorage == nullptr || ByteArrayCreate(&h) != RC_SUCCESS || ByteArrayAppend(h, s.hStorage) != RC_SUCCESS)
        std::abort();
    ByteStorageDestroy(s.hStorage);
    return h;
}

// Opens the file as a document does and reads its last 16 bytes.
void openAndReadTail(const QString &path, quint64 size)
{
    HBYTEARRAY h = openArray(path);
    HBYTEVIEW hView = nullptr;
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    BYTEARRAYRANGE range{size - 16, 16};
    if (ByteViewCreate(&hView, h) != RC_SUCCESS || ByteViewRead(hView, &range, &buffer) != RC_SUCCESS ||
        buffer.cUsedEntries != 16)
        std::abort();
    benchmark::DoNotOptimize(buffer.pEntries[0]);
    Free(buffer.pEntries);
    ByteViewDestroy(hView);
    ByteArrayDestroy(h);
}

void openAndPread(const QString &path, quint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    char tail[16];
    if (fd < 0 || ::pread(fd, tail, 16, static_cast<off_t>(size - 16)) != 16)
        std::abort();
    benchmark::DoNotOptimize(tail[0]);
    ::close(fd);
}

void BM_Document_OpenHugeFile(benchmark::State &state)
{
    const quint64 huge = 4ull << 30;
    const quint64 small = 100ull * 1000 * 1000;
    const QString hugePath = benchFolder() + QStringLiteral("/huge.bin");
    const QString smallPath = benchFolder() + QStringLiteral("/small.bin");
    makeSparse(hugePath, huge);
    makeSparse(smallPath, small);
    double tHuge = 0, tSmall = 0, tPread = 0;
    // Warm both paths once, then alternate which file goes first so that
    // neither pays for the other's cold caches.
    openAndReadTail(hugePath, huge);
    openAndReadTail(smallPath, small);
    bool hugeFirst = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        openAndReadTail(hugeFirst ? hugePath : smallPath, hugeFirst ? huge : small);
        auto t1 = Clock::now();
        openAndReadTail(hugeFirst ? smallPath : hugePath, hugeFirst ? small : huge);
        auto t2 = Clock::now();
        openAndPread(hugePath, huge);
        auto t3 = Clock::now();
        tHuge += hugeFirst ? seconds(t0, t1) : seconds(t1, t2);
        tSmall += hugeFirst ? seconds(t1, t2) : seconds(t0, t1);
        tPread += seconds(t2, t3);
        hugeFirst = !hugeFirst;
    }
    state.counters["huge_us"] = benchmark::Counter(tHuge * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["baseline_100MB_us"] = benchmark::Counter(tSmall * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["pread_us"] = benchmark::Counter(tPread * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = tSmall > 0 ? tHuge / tSmall : 0;
    state.counters["vs_pread"] = tPread > 0 ? tHuge / tPread : 0;
    QFile::remove(hugePath);
    QFile::remove(smallPath);
}
BENCHMARK(BM_Document_OpenHugeFile)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void writeRandomFile(const QString &path, quint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    std::vector<char> chunk(1 << 20);
    std::mt19937 rng(1);
    for (auto &c : chunk)
        c = static_cast<char>(rng());
    for (quint64 done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<quint64>(chunk.size(), size - done));
        if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n))
            std::abort();
        chunk[done % chunk.size()] ^= 0x5A; // not the same MiB over and over
        done += n;
    }
    ::close(fd);
}

void copyWithReadWrite(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        std::abort();
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0)
            std::abort();
        if (n == 0)
            break;
        if (::write(out, buffer.data(), static_cast<size_t>(n)) != n)
            std::abort();
    }
    ::fsync(out);
    ::close(in);
    ::close(out);
}

void BM_Document_SaveAfterScatteredEdits(benchmark::State &state)
{
    const char *mb = std::getenv("VX_BENCH_SAVE_MB");
    const quint64 size = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 1024ull) * 1000 * 1000;
    const QString path = benchFolder() + QStringLiteral("/save.bin");
    const QString copy = benchFolder() + QStringLiteral("/copy.bin");
    writeRandomFile(path, size);
    HBYTEARRAY h = openArray(path);
    std::mt19937_64 rng(42);
    for (int i = 0; i < 1000; ++i) {
        UINT64 length = 0;
        ByteArrayQueryLength(h, &length);
        const unsigned char b = static_cast<unsigned char>(i);
        const UINT64 pos = rng() % length;
        if (i % 2 == 0) {
            if (ByteArrayInsertBytes(h, pos, &b, 1) != RC_SUCCESS)
                std::abort();
        } else {
            BYTEARRAYRANGE r{pos, 1};
            if (ByteArrayDeleteRange(h, &r) != RC_SUCCESS)
                std::abort();
        }
    }
    double tSave = 0, tCopy = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!vx::document::saveByteArrayAtomically(h, path).ok)
            std::abort();
        auto t1 = Clock::now();
        copyWithReadWrite(path, copy);
        auto t2 = Clock::now();
        tSave += seconds(t0, t1);
        tCopy += seconds(t1, t2);
    }
    ByteArrayDestroy(h);
    state.counters["save_ms"] = benchmark::Counter(tSave * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["baseline_copy_ms"] = benchmark::Counter(tCopy * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = tCopy > 0 ? tSave / tCopy : 0;
    QFile::remove(path);
    QFile::remove(copy);
}
BENCHMARK(BM_Document_SaveAfterScatteredEdits)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
