// Gio: one conformance suite over every backend, then what is particular to
// the file and the memory backend, fault injection through the slot seam and
// the chunked range copy.
#include "gio.h"
#include "gio_int.h"
#include "held.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

#include "faultseams.h"
#include "testsupport.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The random tests' seed: VX_SEED when set (to replay a failure), else a
// fresh one; printed either way.
unsigned _Seed()
{
    const char *psz = std::getenv("VX_SEED");
    unsigned seed = psz != nullptr ? static_cast<unsigned>(std::strtoul(psz, nullptr, 10)) : std::random_device{}();
    std::printf("[   SEED   ] %u (replay with VX_SEED=%u)\n", seed, seed);
    return seed;
}

// ---- Trace capture ----------------------------------------------------------

class TraceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        TRACE_PARAMS params{nullptr, TRACE_FATAL, vxtest::TraceLines::Record, nullptr};
        ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    }
    void TearDown() override { TraceTerminate(nullptr); }
};
[[maybe_unused]] const auto *g_traceEnvironment = ::testing::AddGlobalTestEnvironment(new TraceEnvironment);

std::string _Bytes(const std::vector<BYTE> &v)
{
    return std::string(v.begin(), v.end());
}

// The whole content of a memory Gio's buffer.
std::string _MemContent(HGIO h)
{
    BYTEBUFFER *pBuffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(h, &pBuffer), RC_SUCCESS);
    if (pBuffer == nullptr || pBuffer->pEntries == nullptr)
        return {};
    return std::string(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
}

// ---- Backends under the conformance suite -----------------------------------
// Each names its table, how a stream is opened, and the two points where the
// backends legitimately differ.  Adding a backend to the suite is one more
// entry in GioBackends.

struct FileBackend {
    static const GIO_FUNCTIONS *Table() { return pGioFileFunctions; }
    vxtest::TempDir dir;
    std::string path = dir.file("stream.bin");
    RC Open(HGIO h, int flags) { return GioOpenFile(h, flags, path.c_str()); }
    // Writes go to the position and move it.
    static constexpr bool kWriteAppends = false;
    // Reading where nothing is left is a failure for a stream.
    static constexpr RC kNothingLeftRc = RC_FILE_READ;
};

struct MemBackend {
    static const GIO_FUNCTIONS *Table() { return pGioMemFunctions; }
    RC Open(HGIO h, int flags) { return GioOpen(h, flags, nullptr); }
    static constexpr bool kWriteAppends = true;
    static constexpr RC kNothingLeftRc = RC_SUCCESS;
};

template <typename Backend>
class GioConformance : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GioCreate(gio.out(), Backend::Table()), RC_SUCCESS); }

    // Opens for writing from scratch, writes the text, reopens for reading.
    void Fill(const std::string &text)
    {
        ASSERT_EQ(backend.Open(gio.get(), GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
        ASSERT_EQ(GioWrite(gio.get(), text.data(), text.size()), RC_SUCCESS);
        ASSERT_EQ(GioReopen(gio.get(), GIO_READ), RC_SUCCESS);
    }

    std::string ReadAll()
    {
        UINT64 size = 0;
        EXPECT_EQ(GioQuerySize(gio.get(), &size), RC_SUCCESS);
        std::string text(size, '\0');
        UINT64 cRead = 0;
        if (size > 0) {
            EXPECT_EQ(GioRead(gio.get(), text.data(), size, &cRead), RC_SUCCESS);
        }
        text.resize(cRead);
        return text;
    }

    vxtest::FaultSeamsOff faultSeamsOff;
    Backend backend;
    vxtest::Held<HGIO> gio;
};

using GioBackends = ::testing::Types<FileBackend, MemBackend>;
TYPED_TEST_SUITE(GioConformance, GioBackends);

TYPED_TEST(GioConformance, WritesAreReadBackAfterReopening)
{
    this->Fill("hello");
    EXPECT_EQ(this->ReadAll(), "hello");
    ASSERT_EQ(GioClose(this->gio.get()), RC_SUCCESS);
    ASSERT_EQ(this->backend.Open(this->gio.get(), GIO_READ), RC_SUCCESS);
    EXPECT_EQ(this->ReadAll(), "hello");
}

TYPED_TEST(GioConformance, ShortReadNearTheEndReturnsWhatIsThere)
{
    this->Fill("abcdef");
    ASSERT_EQ(GioSeek(this->gio.get(), 4, GIO_SEEK_SET), RC_SUCCESS);
    char sz[16] = {};
    UINT64 cRead = 99;
    ASSERT_EQ(GioRead(this->gio.get(), sz, sizeof sz, &cRead), RC_SUCCESS);
    EXPECT_EQ(cRead, 2u);
    EXPECT_EQ(std::string(sz, 2), "ef");
    // Now nothing is left.
    cRead = 99;
    EXPECT_EQ(GioRead(this->gio.get(), sz, sizeof sz, &cRead), TypeParam::kNothingLeftRc);
    if (TypeParam::kNothingLeftRc == RC_SUCCESS) {
        EXPECT_EQ(cRead, 0u);
    }
    // The count is optional.
    ASSERT_EQ(GioSeek(this->gio.get(), 0, GIO_SEEK_SET), RC_SUCCESS);
    EXPECT_EQ(GioRead(this->gio.get(), sz, 3, nullptr), RC_SUCCESS);
    EXPECT_EQ(std::string(sz, 3), "abc");
}

TYPED_TEST(GioConformance, SeekAndTellFromEachOrigin)
{
    this->Fill("0123456789");
    struct Case {
        INT64 offset;
        int whence;
        UINT64 expected;
    };
    const Case cases[] = {
        {3, GIO_SEEK_SET, 3}, {2, GIO_SEEK_CUR, 5}, {-4, GIO_SEEK_CUR, 1},
        {0, GIO_SEEK_END, 10}, {-3, GIO_SEEK_END, 7}, {0, GIO_SEEK_SET, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(GioSeek(this->gio.get(), c.offset, c.whence), RC_SUCCESS);
        UINT64 position = 99;
        ASSERT_EQ(GioTell(this->gio.get(), &position), RC_SUCCESS);
        EXPECT_EQ(position, c.expected) << c.offset << " from " << c.whence;
    }
    char ch = 0;
    ASSERT_EQ(GioSeek(this->gio.get(), 7, GIO_SEEK_SET), RC_SUCCESS);
    ASSERT_EQ(GioRead(this->gio.get(), &ch, 1, nullptr), RC_SUCCESS);
    EXPECT_EQ(ch, '7');
}

TYPED_TEST(GioConformance, QuerySizeKeepsThePosition)
{
    this->Fill("0123456789abc");
    ASSERT_EQ(GioSeek(this->gio.get(), 5, GIO_SEEK_SET), RC_SUCCESS);
    UINT64 size = 0;
    ASSERT_EQ(GioQuerySize(this->gio.get(), &size), RC_SUCCESS);
    EXPECT_EQ(size, 13u);
    UINT64 position = 0;
    ASSERT_EQ(GioTell(this->gio.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, 5u);
    EXPECT_EQ(GioQuerySize(this->gio.get(), nullptr), RC_INVALID_PARAMETER);
}

TYPED_TEST(GioConformance, ZeroLengthWriteCallsNoSlot)
{
    // A write slot that would fail on its next call proves none is made.
    GioFaultSetFailAfter(GIO_SLOT_WRITE, 0, 0);
    long long cInjected = GioFaultQueryInjected();
    EXPECT_EQ(GioWrite(this->gio.get(), "x", 0), RC_SUCCESS);  // not even open
    EXPECT_EQ(GioWrite(nullptr, nullptr, 0), RC_SUCCESS);
    ASSERT_EQ(this->backend.Open(this->gio.get(), GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
    EXPECT_EQ(GioWrite(this->gio.get(), "x", 0), RC_SUCCESS);
    EXPECT_EQ(GioWriteString(this->gio.get(), ""), RC_SUCCESS);
    EXPECT_EQ(GioFaultQueryInjected(), cInjected);
    EXPECT_EQ(GioWrite(this->gio.get(), "x", 1), RC_FILE_WRITE);
    EXPECT_EQ(GioFaultQueryInjected(), cInjected + 1);
}

TYPED_TEST(GioConformance, WriteStringWritesTheTextWithoutItsTerminator)
{
    ASSERT_EQ(this->backend.Open(this->gio.get(), GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(this->gio.get(), "ab"), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(this->gio.get(), "c"), RC_SUCCESS);
    EXPECT_EQ(GioWriteString(this->gio.get(), nullptr), RC_INVALID_PARAMETER);
    ASSERT_EQ(GioReopen(this->gio.get(), GIO_READ), RC_SUCCESS);
    EXPECT_EQ(this->ReadAll(), "abc");
}

TYPED_TEST(GioConformance, ReferencesKeepTheStreamUntilTheLastDestroy)
{
    this->Fill("shared");
    HGIO hSecond = nullptr;
    ASSERT_EQ(GioCreateReference(&hSecond, this->gio.get()), RC_SUCCESS);
    EXPECT_EQ(hSecond, this->gio.get());
    ASSERT_EQ(GioDestroy(hSecond), RC_SUCCESS);
    // Still open and usable through the first reference.
    EXPECT_EQ(this->ReadAll(), "shared");
    EXPECT_EQ(GioCreateReference(nullptr, this->gio.get()), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioCreateReference(&hSecond, nullptr), RC_INVALID_PARAMETER);
}

TYPED_TEST(GioConformance, DestroyClosesAnOpenedStream)
{
    // The last reference going away with the stream open must release
    // everything (checked under the leak sanitizer).
    vxtest::Held<HGIO> h;
    ASSERT_EQ(GioCreate(h.out(), TypeParam::Table()), RC_SUCCESS);
    ASSERT_EQ(this->backend.Open(h, GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(h, "pending"), RC_SUCCESS);
}

TYPED_TEST(GioConformance, ReopenNeedsAnOpenedGio)
{
    vxtest::TraceLines::Clear();
    EXPECT_EQ(GioReopen(this->gio.get(), GIO_READ), RC_INVALID_CONTEXT);
    EXPECT_FALSE(vxtest::TraceLines::Empty());
    this->Fill("x");
    ASSERT_EQ(GioClose(this->gio.get()), RC_SUCCESS);
    EXPECT_EQ(GioReopen(this->gio.get(), GIO_READ), RC_INVALID_CONTEXT);
}

TYPED_TEST(GioConformance, ReadToByteArrayAppendsToTheBuffer)
{
    this->Fill("0123456789");
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    UINT64 cRead = 0;
    ASSERT_EQ(GioReadToByteArray(this->gio.get(), &buffer, 4, &cRead), RC_SUCCESS);
    EXPECT_EQ(cRead, 4u);
    // The first growth allocates exactly what is needed.
    EXPECT_EQ(buffer.cAllocatedEntries, 4u);
    ASSERT_EQ(GioReadToByteArray(this->gio.get(), &buffer, 100, &cRead), RC_SUCCESS);
    EXPECT_EQ(cRead, 6u);
    EXPECT_EQ(buffer.cAllocatedEntries, 104u + 256u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.pEntries), buffer.cUsedEntries), "0123456789");
    // A failing read leaves the count as it was.
    GioFaultSetFailAfter(GIO_SLOT_READ, 0, 0);
    EXPECT_EQ(GioReadToByteArray(this->gio.get(), &buffer, 1, &cRead), RC_FILE_READ);
    EXPECT_EQ(buffer.cUsedEntries, 10u);
    // Growth failure is reported, the buffer untouched.
    MemorySetFailAfter(0);
    ASSERT_EQ(GioSeek(this->gio.get(), 0, GIO_SEEK_SET), RC_SUCCESS);
    EXPECT_EQ(GioReadToByteArray(this->gio.get(), &buffer, 1000, &cRead), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    EXPECT_EQ(buffer.cUsedEntries, 10u);
    ByteBufferClear(&buffer);
}

TYPED_TEST(GioConformance, CopyRangeCopiesIntoAMemoryStream)
{
    this->Fill("0123456789");
    vxtest::Held<HGIO> destination;
    ASSERT_EQ(GioCreateMem(destination.out()), RC_SUCCESS);
    ASSERT_EQ(GioOpen(destination.get(), GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(destination.get(), ">"), RC_SUCCESS);
    EXPECT_EQ(GioCopyRange(destination.get(), 2, 5, this->gio.get()), RC_SUCCESS);
    EXPECT_EQ(_MemContent(destination.get()), ">23456");
    // Zero bytes only move the source.
    EXPECT_EQ(GioCopyRange(destination.get(), 8, 0, this->gio.get()), RC_SUCCESS);
    UINT64 position = 0;
    ASSERT_EQ(GioTell(this->gio.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, 8u);
    // A source shorter than start + length: what exists is copied, then 16.
    EXPECT_EQ(GioCopyRange(destination.get(), 7, 10, this->gio.get()), RC_FILE_READ);
    EXPECT_EQ(_MemContent(destination.get()), ">23456789");
}

TYPED_TEST(GioConformance, CopyRangeWritesIntoThisBackend)
{
    vxtest::Held<HGIO> source;
    ASSERT_EQ(GioCreateMem(source.out()), RC_SUCCESS);
    ASSERT_EQ(GioOpen(source.get(), GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(source.get(), "abcdefgh"), RC_SUCCESS);
    ASSERT_EQ(this->backend.Open(this->gio.get(), GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
    ASSERT_EQ(GioCopyRange(this->gio.get(), 1, 3, source.get()), RC_SUCCESS);
    ASSERT_EQ(GioCopyRange(this->gio.get(), 6, 2, source.get()), RC_SUCCESS);
    ASSERT_EQ(GioReopen(this->gio.get(), GIO_READ), RC_SUCCESS);
    EXPECT_EQ(this->ReadAll(), "bcdgh");
}

// A file source: the kernel copies between two files, a buffer serves the
// rest; the bytes land in order between buffered writes either way.
TYPED_TEST(GioConformance, CopyRangeFromAFileStream)
{
    vxtest::TempDir dir;
    const std::string sourcePath = dir.file("source.bin");
    vxtest::WriteFile(sourcePath, "0123456789");
    vxtest::Held<HGIO> source;
    ASSERT_EQ(GioCreateFile(source.out()), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(source.get(), GIO_READ, sourcePath.c_str()), RC_SUCCESS);
    ASSERT_EQ(this->backend.Open(this->gio.get(), GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(this->gio.get(), "<"), RC_SUCCESS);
    ASSERT_EQ(GioCopyRange(this->gio.get(), 2, 5, source.get()), RC_SUCCESS);
    UINT64 position = 0;
    ASSERT_EQ(GioTell(source.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, 7u);
    char c = 0;
    ASSERT_EQ(GioRead(source.get(), &c, 1, nullptr), RC_SUCCESS);
    EXPECT_EQ(c, '7');
    ASSERT_EQ(GioWriteString(this->gio.get(), "|"), RC_SUCCESS);
    ASSERT_EQ(GioCopyRange(this->gio.get(), 0, 2, source.get()), RC_SUCCESS);
    // The source runs out: what exists is copied, then 16.
    EXPECT_EQ(GioCopyRange(this->gio.get(), 8, 5, source.get()), RC_FILE_READ);
    ASSERT_EQ(GioWriteString(this->gio.get(), ">"), RC_SUCCESS);
    ASSERT_EQ(GioReopen(this->gio.get(), GIO_READ), RC_SUCCESS);
    EXPECT_EQ(this->ReadAll(), "<23456|0189>");
}

TYPED_TEST(GioConformance, CopyToFileWritesFromThePositionToTheEnd)
{
    vxtest::TempDir dir;
    this->Fill("0123456789");
    std::string target = dir.file("copy.bin");
    ASSERT_EQ(GioCopyToFile(this->gio.get(), target.c_str()), RC_SUCCESS);
    EXPECT_EQ(vxtest::ReadFile(target), "0123456789");
    ASSERT_EQ(GioSeek(this->gio.get(), 6, GIO_SEEK_SET), RC_SUCCESS);
    ASSERT_EQ(GioCopyToFile(this->gio.get(), target.c_str()), RC_SUCCESS);
    EXPECT_EQ(vxtest::ReadFile(target), "6789");
    // At the end (and so for an empty source) the file is made empty.
    ASSERT_EQ(GioSeek(this->gio.get(), 0, GIO_SEEK_END), RC_SUCCESS);
    ASSERT_EQ(GioCopyToFile(this->gio.get(), target.c_str()), RC_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(GioCopyToFile(this->gio.get(), dir.file("no/such/folder").c_str()), RC_FILE_OPEN);
    EXPECT_EQ(GioCopyToFile(this->gio.get(), nullptr), RC_INVALID_PARAMETER);
}

TYPED_TEST(GioConformance, EverySlotFailureIsReturnedAndTraced)
{
    this->Fill("0123456789");
    vxtest::Held<HGIO> destination;
    ASSERT_EQ(GioCreateMem(destination.out()), RC_SUCCESS);
    ASSERT_EQ(GioOpen(destination.get(), GIO_WRITE, nullptr), RC_SUCCESS);
    char sz[4];
    UINT64 value = 0;
    struct Case {
        const char *name;
        unsigned slot;
        long long after;
        RC expected;
    };
    const Case cases[] = {
        {"read", GIO_SLOT_READ, 0, RC_FILE_READ},
        {"seek", GIO_SLOT_SEEK, 0, RC_FILE_SEEK},
        {"tell", GIO_SLOT_TELL, 0, RC_FILE_TELL},
        {"flush", GIO_SLOT_FLUSH, 0, RC_FILE_FLUSH},
        {"reopen", GIO_SLOT_REOPEN, 0, RC_FILE_OPEN},
        {"size: first tell", GIO_SLOT_TELL, 0, RC_FILE_TELL},
        {"size: seek to end", GIO_SLOT_SEEK, 0, RC_FILE_SEEK},
        {"size: second tell", GIO_SLOT_TELL, 1, RC_FILE_TELL},
        {"size: seek back", GIO_SLOT_SEEK, 1, RC_FILE_SEEK},
        {"copy: seek", GIO_SLOT_SEEK, 0, RC_FILE_SEEK},
        {"copy: read", GIO_SLOT_READ, 0, RC_FILE_READ},
        {"copy: write", GIO_SLOT_WRITE, 0, RC_FILE_WRITE},
    };
    for (const Case &c : cases) {
        std::string name = c.name;
        GioFaultSetFailAfter(c.slot, c.after, 0);
        vxtest::TraceLines::Clear();
        RC rc;
        if (name == "read")
            rc = GioRead(this->gio.get(), sz, 1, nullptr);
        else if (name == "seek")
            rc = GioSeek(this->gio.get(), 0, GIO_SEEK_SET);
        else if (name == "tell")
            rc = GioTell(this->gio.get(), &value);
        else if (name == "flush")
            rc = GioFlush(this->gio.get());
        else if (name == "reopen")
            rc = GioReopen(this->gio.get(), GIO_READ);
        else if (name.rfind("size", 0) == 0)
            rc = GioQuerySize(this->gio.get(), &value);
        else
            rc = GioCopyRange(destination.get(), 0, 4, this->gio.get());
        GioFaultSetFailAfter(0, -1, 0);
        // A backend without a flush slot has nothing that could fail.
        if (name == "flush" && TypeParam::Table()->pfFlush == nullptr) {
            EXPECT_EQ(rc, RC_SUCCESS);
            continue;
        }
        EXPECT_EQ(rc, c.expected) << name;
        EXPECT_FALSE(vxtest::TraceLines::Empty()) << name;
        if (name == "reopen") { // a failed reopen may have lost the stream
            ASSERT_EQ(GioReopen(this->gio.get(), GIO_READ), RC_SUCCESS);
        }
    }
    // An injected code can be chosen by the test.
    GioFaultSetFailAfter(GIO_SLOT_READ, 0, RC_OUT_OF_RANGE);
    EXPECT_EQ(GioRead(this->gio.get(), sz, 1, nullptr), RC_OUT_OF_RANGE);
}

TYPED_TEST(GioConformance, CreateFailuresLeakNothing)
{
    HGIO h = reinterpret_cast<HGIO>(0x1);
    GioFaultSetFailAfter(GIO_SLOT_CREATE, 0, 0);
    EXPECT_EQ(GioCreate(&h, TypeParam::Table()), RC_OUT_OF_MEMORY);
    EXPECT_EQ(h, reinterpret_cast<HGIO>(0x1));
    GioFaultSetFailAfter(0, -1, 0);
    // Each allocation of the Gio and its backend record in turn.
    for (long long n = 0;; ++n) {
        MemorySetFailAfter(n);
        RC rc = GioCreate(&h, TypeParam::Table());
        MemorySetFailAfter(-1);
        if (rc == RC_SUCCESS) {
            EXPECT_EQ(GioDestroy(h), RC_SUCCESS);
            EXPECT_GE(n, 2) << "the Gio and its backend record are two allocations";
            break;
        }
        EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
        ASSERT_LT(n, 10);
    }
    EXPECT_EQ(GioCreate(nullptr, TypeParam::Table()), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioCreate(&h, nullptr), RC_INVALID_PARAMETER);
}

TYPED_TEST(GioConformance, FailingCloseOrDestroyKeepsTheGioForARetry)
{
    for (unsigned slot : {unsigned(GIO_SLOT_CLOSE), unsigned(GIO_SLOT_DESTROY)}) {
        vxtest::Held<HGIO> h;
        ASSERT_EQ(GioCreate(h.out(), TypeParam::Table()), RC_SUCCESS);
        ASSERT_EQ(this->backend.Open(h, GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
        GioFaultSetFailAfter(slot, 0, 0);
        EXPECT_EQ(GioDestroy(h), slot == GIO_SLOT_CLOSE ? RC_FILE_CLOSE : RC_OUT_OF_MEMORY);
        GioFaultSetFailAfter(0, -1, 0);
        // Still allocated with its count at 0: destroying again finishes.
    }
    // A failing close leaves the Gio opened.
    ASSERT_EQ(this->backend.Open(this->gio.get(), GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
    GioFaultSetFailAfter(GIO_SLOT_CLOSE, 0, 0);
    EXPECT_EQ(GioClose(this->gio.get()), RC_FILE_CLOSE);
    GioFaultSetFailAfter(0, -1, 0);
    EXPECT_EQ(GioReopen(this->gio.get(), GIO_READ), RC_SUCCESS);
}

TYPED_TEST(GioConformance, CopyToFileSurvivesAFailureAtEveryStep)
{
    vxtest::TempDir dir;
    this->Fill("0123456789");
    std::string target = dir.file("copy.bin");
    // Every slot call in turn fails, the source's and the target file's.  A
    // failing destroy slot is left out: by contract it leaves its Gio behind.
    bool bSucceeded = false;
    for (long long n = 0; n < 64 && !bSucceeded; ++n) {
        long long cBefore = GioFaultQueryInjected();
        GioFaultSetFailAfter(GIO_SLOT_ALL & ~GIO_SLOT_DESTROY, n, 0);
        RC rc = GioCopyToFile(this->gio.get(), target.c_str());
        bool bInjected = GioFaultQueryInjected() > cBefore;
        GioFaultSetFailAfter(0, -1, 0);
        EXPECT_EQ(rc != RC_SUCCESS, bInjected) << n;
        if (rc == RC_SUCCESS) {
            EXPECT_EQ(vxtest::ReadFile(target), "0123456789");
            bSucceeded = true;
        }
        // The source is still usable whatever failed.
        ASSERT_EQ(GioSeek(this->gio.get(), 0, GIO_SEEK_SET), RC_SUCCESS);
    }
    EXPECT_TRUE(bSucceeded);
    // And every allocation in turn.
    bSucceeded = false;
    for (long long n = 0; n < 256 && !bSucceeded; ++n) {
        MemorySetFailAfter(n);
        RC rc = GioCopyToFile(this->gio.get(), target.c_str());
        bool bInjected = MemoryQueryInjectedFailures() > 0;
        MemorySetFailAfter(-1);
        ASSERT_EQ(GioSeek(this->gio.get(), 0, GIO_SEEK_SET), RC_SUCCESS);
        EXPECT_EQ(rc != RC_SUCCESS, bInjected) << n;
        bSucceeded = rc == RC_SUCCESS;
    }
    EXPECT_TRUE(bSucceeded);
    EXPECT_EQ(vxtest::ReadFile(target), "0123456789");
}

// Model-based: random seeks, reads and writes mirrored on a byte vector.
TYPED_TEST(GioConformance, RandomOperationsMatchTheModel)
{
    unsigned seed = _Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ASSERT_EQ(this->backend.Open(this->gio.get(), GIO_READ | GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
    std::vector<BYTE> model;
    UINT64 position = 0;
    auto pick = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); };
    for (int step = 0; step < 400; ++step) {
        // Every operation starts with a seek, as a stream that switches
        // between reading and writing needs.
        int whence = static_cast<int>(pick(3));
        UINT64 target = pick(static_cast<unsigned>(model.size()) + 20);
        INT64 offset = whence == GIO_SEEK_SET ? static_cast<INT64>(target)
                       : whence == GIO_SEEK_CUR ? static_cast<INT64>(target) - static_cast<INT64>(position)
                                                : static_cast<INT64>(target) - static_cast<INT64>(model.size());
        ASSERT_EQ(GioSeek(this->gio.get(), offset, whence), RC_SUCCESS) << step;
        position = target;
        if (pick(2) == 0) {
            std::vector<BYTE> data(pick(300) + 1);
            for (BYTE &b : data)
                b = static_cast<BYTE>(pick(256));
            ASSERT_EQ(GioWrite(this->gio.get(), data.data(), data.size()), RC_SUCCESS) << step;
            UINT64 at = TypeParam::kWriteAppends ? model.size() : position;
            if (model.size() < at + data.size())
                model.resize(at + data.size(), 0);
            std::copy(data.begin(), data.end(), model.begin() + static_cast<ptrdiff_t>(at));
            if (!TypeParam::kWriteAppends)
                position += data.size();
        } else {
            std::vector<BYTE> data(pick(300) + 1, 0xEE);
            UINT64 cRead = 12345;
            RC rc = GioRead(this->gio.get(), data.data(), data.size(), &cRead);
            UINT64 cExpected = position < model.size() ? std::min<UINT64>(data.size(), model.size() - position) : 0;
            if (cExpected == 0) {
                ASSERT_EQ(rc, TypeParam::kNothingLeftRc) << step;
                continue;
            }
            ASSERT_EQ(rc, RC_SUCCESS) << step;
            ASSERT_EQ(cRead, cExpected) << step;
            ASSERT_TRUE(std::equal(data.begin(), data.begin() + static_cast<ptrdiff_t>(cRead),
                                   model.begin() + static_cast<ptrdiff_t>(position)))
                << step;
            position += cRead;
        }
        UINT64 tell = 0;
        ASSERT_EQ(GioTell(this->gio.get(), &tell), RC_SUCCESS);
        ASSERT_EQ(tell, position) << step;
        UINT64 size = 0;
        ASSERT_EQ(GioQuerySize(this->gio.get(), &size), RC_SUCCESS);
        ASSERT_EQ(size, model.size()) << step;
    }
    ASSERT_EQ(GioSeek(this->gio.get(), 0, GIO_SEEK_SET), RC_SUCCESS);
    EXPECT_EQ(this->ReadAll(), _Bytes(model));
}

TEST(Gio, NullHandlesAreRefused)
{
    char sz[1];
    UINT64 value;
    EXPECT_EQ(GioDestroy(nullptr), RC_SUCCESS);
    EXPECT_EQ(GioOpen(nullptr, GIO_READ, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioOpenFile(nullptr, GIO_READ, "x"), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioReopen(nullptr, GIO_READ), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioClose(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioRead(nullptr, sz, 1, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioWrite(nullptr, sz, 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioFlush(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioSeek(nullptr, 0, 0), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioTell(nullptr, &value), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioQuerySize(nullptr, &value), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioCopyRange(nullptr, 0, 1, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioCopyToFile(nullptr, "x"), RC_INVALID_PARAMETER);
    BYTEBUFFER *pBuffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(nullptr, &pBuffer), RC_INVALID_PARAMETER);
}

// ---- File backend ------------------------------------------------------------

class GioFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GioCreateFile(gio.out()), RC_SUCCESS); }
    vxtest::FaultSeamsOff faultSeamsOff;
    vxtest::TempDir dir;
    std::string path = dir.file("data.bin");
    vxtest::Held<HGIO> gio;
};

// What each flag combination opens an existing "abcdef" as: whether its
// first byte can be read, and the file after writing "XY" right after open.
TEST_F(GioFile, OpenFlagsChooseTheStreamMode)
{
    struct Case {
        int flags;
        RC readRc;
        RC writeRc;
        const char *after;
    };
    const Case cases[] = {
        {0, RC_SUCCESS, RC_FILE_WRITE, "abcdef"},                          // "r"
        {GIO_READ, RC_SUCCESS, RC_FILE_WRITE, "abcdef"},                   // "r"
        {GIO_WRITE, RC_SUCCESS, RC_SUCCESS, "XYcdef"},                     // "r+"
        {GIO_READ | GIO_WRITE, RC_SUCCESS, RC_SUCCESS, "XYcdef"},          // "r+"
        {GIO_TRUNCATE, RC_FILE_READ, RC_SUCCESS, "XY"},                    // "w"
        {GIO_WRITE | GIO_TRUNCATE, RC_FILE_READ, RC_SUCCESS, "XY"},        // "w"
        {GIO_READ | GIO_TRUNCATE, RC_FILE_READ, RC_SUCCESS, "XY"},         // "w+"
        {GIO_APPEND, RC_FILE_READ, RC_SUCCESS, "abcdefXY"},                // "a"
        {GIO_WRITE | GIO_APPEND, RC_FILE_READ, RC_SUCCESS, "abcdefXY"},    // "a"
        {GIO_TRUNCATE | GIO_APPEND, RC_FILE_READ, RC_SUCCESS, "abcdefXY"}, // "a"
        {GIO_READ | GIO_APPEND, RC_SUCCESS, RC_SUCCESS, "abcdefXY"},       // "a+"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        vxtest::WriteFile(path, "abcdef");
        ASSERT_EQ(GioOpenFile(gio.get(), c.flags, path.c_str()), RC_SUCCESS);
        char ch = 0;
        EXPECT_EQ(GioRead(gio.get(), &ch, 1, nullptr), c.readRc);
        if (c.readRc == RC_SUCCESS) {
            EXPECT_EQ(ch, 'a');
        }
        ASSERT_EQ(GioClose(gio.get()), RC_SUCCESS);
        vxtest::WriteFile(path, "abcdef");
        ASSERT_EQ(GioOpenFile(gio.get(), c.flags, path.c_str()), RC_SUCCESS);
        RC rc = GioWrite(gio.get(), "XY", 2);
        // A read-only stream may take the bytes into its buffer and fail
        // only when flushing them.
        RC rcClose = GioClose(gio.get());
        if (c.writeRc == RC_SUCCESS) {
            EXPECT_EQ(rc, RC_SUCCESS);
            EXPECT_EQ(rcClose, RC_SUCCESS);
        } else {
            EXPECT_TRUE(rc == c.writeRc || rcClose == RC_FILE_CLOSE);
        }
        EXPECT_EQ(vxtest::ReadFile(path), c.after);
    }
}

// copy_file_range refuses a destination opened for appending; the copy then
// goes through memory with the same result.
TEST_F(GioFile, CopyRangeIntoAnAppendingStream)
{
    const std::string sourcePath = dir.file("source.bin");
    vxtest::WriteFile(sourcePath, "abcdefgh");
    vxtest::WriteFile(path, "kept:");
    vxtest::Held<HGIO> source;
    ASSERT_EQ(GioCreateFile(source.out()), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(source.get(), GIO_READ, sourcePath.c_str()), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_APPEND, path.c_str()), RC_SUCCESS);
    ASSERT_EQ(GioCopyRange(gio.get(), 3, 4, source.get()), RC_SUCCESS);
    ASSERT_EQ(GioClose(gio.get()), RC_SUCCESS);
    EXPECT_EQ(vxtest::ReadFile(path), "kept:defg");
}

// Injected read and write failures reach the kernel copy too.
TEST_F(GioFile, CopyRangeBetweenFilesReportsInjectedFailures)
{
    const std::string sourcePath = dir.file("source.bin");
    vxtest::WriteFile(sourcePath, "abcdefgh");
    vxtest::Held<HGIO> source;
    ASSERT_EQ(GioCreateFile(source.out()), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(source.get(), GIO_READ, sourcePath.c_str()), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_WRITE | GIO_TRUNCATE, path.c_str()), RC_SUCCESS);
    for (unsigned slot : {GIO_SLOT_READ, GIO_SLOT_WRITE}) {
        GioFaultSetFailAfter(slot, 0, 0);
        EXPECT_EQ(GioCopyRange(gio.get(), 0, 8, source.get()), slot == GIO_SLOT_READ ? RC_FILE_READ : RC_FILE_WRITE);
        GioFaultSetFailAfter(0, -1, 0);
    }
    ASSERT_EQ(GioCopyRange(gio.get(), 0, 8, source.get()), RC_SUCCESS);
    ASSERT_EQ(GioClose(gio.get()), RC_SUCCESS);
    EXPECT_EQ(vxtest::ReadFile(path), "abcdefgh");
}

// Puts back the default copy of shifted ranges, whatever the test did.
struct ShiftedCopyByKernel {
    explicit ShiftedCopyByKernel(BOOL bByKernel) { GioSetShiftedCopyByKernel(bByKernel); }
    ~ShiftedCopyByKernel() { GioSetShiftedCopyByKernel(FALSE); }
    ShiftedCopyByKernel(const ShiftedCopyByKernel &) = delete;
    ShiftedCopyByKernel &operator=(const ShiftedCopyByKernel &) = delete;
};

// A copy between files gives the same bytes whether the kernel copies them
// (source and destination on the same page grid) or they go through memory
// (shifted against it), ranges longer than the copy buffer included, and
// leaves both streams where reads and writes go on.  The same holds when
// the kernel is made to copy the shifted ranges too.
TEST_F(GioFile, CopyRangeBetweenFilesOnAndOffThePageGrid)
{
    std::string content((3 << 19) + 123, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string sourcePath = dir.file("source.bin");
    vxtest::WriteFile(sourcePath, content);
    struct Case {
        size_t cbBefore; // bytes written to the destination first
        UINT64 start;
        UINT64 length;
    };
    const Case cases[] = {
        {0, 0, content.size()}, {0, 4096, 8192},  {4096, 4096, 5000}, // on the grid
        {5, 0, content.size()}, {4095, 1, 9000}, {3, 4099, 8000},    // shifted
        {7, 4099, content.size() - 4099 - 10}, {1, 0, 1},
    };
    for (const BOOL bByKernel : {FALSE, TRUE}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.cbBefore) + " bytes, then " + std::to_string(c.length) + " from " +
                         std::to_string(c.start) + (bByKernel ? ", shifted ranges by the kernel" : ""));
            const ShiftedCopyByKernel copyPath(bByKernel);
            vxtest::Held<HGIO> source, destination;
            ASSERT_EQ(GioCreateFile(source.out()), RC_SUCCESS);
            ASSERT_EQ(GioOpenFile(source.get(), GIO_READ, sourcePath.c_str()), RC_SUCCESS);
            ASSERT_EQ(GioCreateFile(destination.out()), RC_SUCCESS);
            ASSERT_EQ(GioOpenFile(destination.get(), GIO_WRITE | GIO_TRUNCATE, path.c_str()), RC_SUCCESS);
            const std::string before(c.cbBefore, 'p');
            ASSERT_EQ(GioWrite(destination.get(), before.data(), before.size()), RC_SUCCESS);
            ASSERT_EQ(GioCopyRange(destination.get(), c.start, c.length, source.get()), RC_SUCCESS);
            ASSERT_EQ(GioWrite(destination.get(), "!", 1), RC_SUCCESS);
            ASSERT_EQ(GioClose(destination.get()), RC_SUCCESS);
            // Compared as lengths and the first byte that differs: the
            // whole text of a failure would run to MiBs.
            const std::string written = vxtest::ReadFile(path);
            const std::string expected = before + content.substr(c.start, c.length) + "!";
            ASSERT_EQ(written.size(), expected.size());
            EXPECT_EQ(std::mismatch(written.begin(), written.end(), expected.begin()).first - written.begin(),
                      static_cast<std::ptrdiff_t>(written.size()));
            char next = 0;
            UINT64 cbRead = 0;
            if (c.start + c.length < content.size()) {
                ASSERT_EQ(GioRead(source.get(), &next, 1, &cbRead), RC_SUCCESS);
                EXPECT_EQ(next, content[c.start + c.length]);
            }
        }
    }
}

TEST_F(GioFile, MissingFiles)
{
    // Update and read modes need the file; truncating modes create it.
    EXPECT_EQ(GioOpenFile(gio.get(), GIO_WRITE, path.c_str()), RC_FILE_OPEN);
    EXPECT_EQ(GioOpenFile(gio.get(), GIO_READ, path.c_str()), RC_FILE_OPEN);
    EXPECT_EQ(GioOpenFile(gio.get(), GIO_READ | GIO_WRITE, path.c_str()), RC_FILE_OPEN);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    // Not opened: reopening is refused.
    EXPECT_EQ(GioReopen(gio.get(), GIO_READ), RC_INVALID_CONTEXT);
    EXPECT_EQ(GioOpenFile(gio.get(), GIO_TRUNCATE, path.c_str()), RC_SUCCESS);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(GioOpenFile(gio.get(), GIO_READ, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(GioOpen(gio.get(), GIO_READ, nullptr), RC_INVALID_PARAMETER);
}

TEST_F(GioFile, ReadingAtTheEndFails)
{
    vxtest::WriteFile(path, "abc");
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_READ, path.c_str()), RC_SUCCESS);
    char sz[8];
    UINT64 cRead = 0;
    ASSERT_EQ(GioRead(gio.get(), sz, sizeof sz, &cRead), RC_SUCCESS);
    EXPECT_EQ(cRead, 3u);
    vxtest::TraceLines::Clear();
    EXPECT_EQ(GioRead(gio.get(), sz, sizeof sz, &cRead), RC_FILE_READ);
    EXPECT_FALSE(vxtest::TraceLines::Empty());
}

TEST_F(GioFile, OpeningAgainWithoutClosingReleasesTheOldStream)
{
    vxtest::WriteFile(path, "first");
    std::string other = dir.file("other.bin");
    vxtest::WriteFile(other, "second");
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_READ, path.c_str()), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_READ, other.c_str()), RC_SUCCESS);
    char sz[6];
    ASSERT_EQ(GioRead(gio.get(), sz, 6, nullptr), RC_SUCCESS);
    EXPECT_EQ(std::string(sz, 6), "second");
    // Reopening uses the latest path.
    ASSERT_EQ(GioReopen(gio.get(), GIO_READ), RC_SUCCESS);
    ASSERT_EQ(GioRead(gio.get(), sz, 6, nullptr), RC_SUCCESS);
    EXPECT_EQ(std::string(sz, 6), "second");
}

TEST_F(GioFile, FailedReopenKeepsTheOldStream)
{
    vxtest::WriteFile(path, "abc");
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_READ, path.c_str()), RC_SUCCESS);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(GioReopen(gio.get(), GIO_READ), RC_FILE_OPEN);
    // The stream opened before still reads the file it had.
    char ch = 0;
    EXPECT_EQ(GioRead(gio.get(), &ch, 1, nullptr), RC_SUCCESS);
    EXPECT_EQ(ch, 'a');
    EXPECT_EQ(GioClose(gio.get()), RC_SUCCESS);
}

TEST_F(GioFile, ReopenSeesWhatWasWritten)
{
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_WRITE | GIO_TRUNCATE, path.c_str()), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(gio.get(), "buffered"), RC_SUCCESS);
    ASSERT_EQ(GioReopen(gio.get(), GIO_READ | GIO_APPEND), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(gio.get(), "+more"), RC_SUCCESS);
    ASSERT_EQ(GioReopen(gio.get(), GIO_READ), RC_SUCCESS);
    char sz[13];
    ASSERT_EQ(GioRead(gio.get(), sz, sizeof sz, nullptr), RC_SUCCESS);
    EXPECT_EQ(std::string(sz, sizeof sz), "buffered+more");
}

TEST_F(GioFile, FailedFinalFlushIsReportedOnceAndLeavesTheGioUsable)
{
    // /dev/full takes bytes into the stream's buffer and refuses them when
    // they are flushed.
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_WRITE, "/dev/full"), RC_SUCCESS);
    ASSERT_EQ(GioWrite(gio.get(), "0123456789", 10), RC_SUCCESS);
    EXPECT_EQ(GioFlush(gio.get()), RC_FILE_FLUSH);
    ASSERT_EQ(GioWrite(gio.get(), "0123456789", 10), RC_SUCCESS);
    EXPECT_EQ(GioClose(gio.get()), RC_FILE_CLOSE);
    // The platform has released the stream whatever it reported; a further
    // close has nothing left to do and must not touch it again.
    EXPECT_EQ(GioClose(gio.get()), RC_SUCCESS);
    EXPECT_EQ(GioOpenFile(gio.get(), GIO_WRITE, "/dev/full"), RC_SUCCESS);
    ASSERT_EQ(GioWrite(gio.get(), "0123456789", 10), RC_SUCCESS);
    // Destroying with the flush failing: the close fails, the Gio stays for a
    // retry, which then completes.
    HGIO h = gio.release();
    EXPECT_EQ(GioDestroy(h), RC_FILE_CLOSE);
    EXPECT_EQ(GioDestroy(h), RC_SUCCESS);
}

TEST_F(GioFile, SixtyFourBitPositions)
{
    ASSERT_EQ(GioOpenFile(gio.get(), GIO_READ | GIO_TRUNCATE, path.c_str()), RC_SUCCESS);
    const INT64 far = 5LL << 30;
    ASSERT_EQ(GioSeek(gio.get(), far, GIO_SEEK_SET), RC_SUCCESS);
    UINT64 position = 0;
    ASSERT_EQ(GioTell(gio.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, static_cast<UINT64>(far));
    // Every unknown origin counts from the start.
    ASSERT_EQ(GioSeek(gio.get(), 3, 42), RC_SUCCESS);
    ASSERT_EQ(GioTell(gio.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(GioSeek(gio.get(), -1, GIO_SEEK_SET), RC_FILE_SEEK);
}

TEST_F(GioFile, StreamOperationsWithoutAStreamFail)
{
    char ch;
    UINT64 position;
    EXPECT_EQ(GioRead(gio.get(), &ch, 1, nullptr), RC_FILE_READ);
    EXPECT_EQ(GioWrite(gio.get(), "x", 1), RC_FILE_WRITE);
    EXPECT_EQ(GioSeek(gio.get(), 0, GIO_SEEK_SET), RC_FILE_SEEK);
    EXPECT_EQ(GioTell(gio.get(), &position), RC_FILE_TELL);
    EXPECT_EQ(GioFlush(gio.get()), RC_FILE_FLUSH);
    EXPECT_EQ(GioClose(gio.get()), RC_SUCCESS);  // never opened: nothing to close
    BYTEBUFFER *pBuffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(gio.get(), &pBuffer), RC_INVALID_PARAMETER);
}

// ---- Memory backend ------------------------------------------------------------

class GioMem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GioCreateMem(gio.out()), RC_SUCCESS); }
    vxtest::FaultSeamsOff faultSeamsOff;
    vxtest::Held<HGIO> gio;
};

TEST_F(GioMem, WritesAppendAndDoNotMoveThePosition)
{
    ASSERT_EQ(GioOpen(gio.get(), GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(gio.get(), "abc"), RC_SUCCESS);
    ASSERT_EQ(GioSeek(gio.get(), 1, GIO_SEEK_SET), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(gio.get(), "de"), RC_SUCCESS);
    UINT64 position = 0;
    ASSERT_EQ(GioTell(gio.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(_MemContent(gio.get()), "abcde");
    ASSERT_EQ(GioSeek(gio.get(), 0, GIO_SEEK_SET), RC_SUCCESS);
    char sz[8];
    UINT64 cRead = 0;
    ASSERT_EQ(GioRead(gio.get(), sz, sizeof sz, &cRead), RC_SUCCESS);
    EXPECT_EQ(std::string(sz, cRead), "abcde");
    // At the end: count 0, result 0.
    ASSERT_EQ(GioSeek(gio.get(), 0, GIO_SEEK_END), RC_SUCCESS);
    cRead = 99;
    EXPECT_EQ(GioRead(gio.get(), sz, sizeof sz, &cRead), RC_SUCCESS);
    EXPECT_EQ(cRead, 0u);
}

TEST_F(GioMem, DirectionNotOpenedIsRefused)
{
    char ch;
    ASSERT_EQ(GioOpen(gio.get(), GIO_WRITE, nullptr), RC_SUCCESS);
    vxtest::TraceLines::Clear();
    EXPECT_EQ(GioRead(gio.get(), &ch, 1, nullptr), RC_INVALID_CONTEXT);
    EXPECT_FALSE(vxtest::TraceLines::Empty());
    ASSERT_EQ(GioReopen(gio.get(), GIO_READ), RC_SUCCESS);
    EXPECT_EQ(GioWrite(gio.get(), "x", 1), RC_INVALID_CONTEXT);
    // Created but never opened: neither direction.
    vxtest::Held<HGIO> fresh;
    ASSERT_EQ(GioCreateMem(fresh.out()), RC_SUCCESS);
    EXPECT_EQ(GioRead(fresh.get(), &ch, 1, nullptr), RC_INVALID_CONTEXT);
    EXPECT_EQ(GioWrite(fresh.get(), "x", 1), RC_INVALID_CONTEXT);
}

TEST_F(GioMem, ReopenAppendKeepsTruncateEmpties)
{
    ASSERT_EQ(GioOpen(gio.get(), GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(gio.get(), "hello"), RC_SUCCESS);
    BYTEBUFFER *pBuffer = nullptr;
    ASSERT_EQ(GioQueryMemBufferRef(gio.get(), &pBuffer), RC_SUCCESS);
    BYTE *pData = pBuffer->pEntries;
    UINT64 cAllocated = pBuffer->cAllocatedEntries;

    ASSERT_EQ(GioReopen(gio.get(), GIO_READ | GIO_APPEND), RC_SUCCESS);
    UINT64 position = 0;
    ASSERT_EQ(GioTell(gio.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, 5u);
    EXPECT_EQ(_MemContent(gio.get()), "hello");

    // Without truncation the content survives close and open; reading starts
    // at 0.
    ASSERT_EQ(GioClose(gio.get()), RC_SUCCESS);
    ASSERT_EQ(GioOpen(gio.get(), GIO_READ, nullptr), RC_SUCCESS);
    char sz[5];
    ASSERT_EQ(GioRead(gio.get(), sz, 5, nullptr), RC_SUCCESS);
    EXPECT_EQ(std::string(sz, 5), "hello");

    ASSERT_EQ(GioReopen(gio.get(), GIO_WRITE | GIO_TRUNCATE), RC_SUCCESS);
    EXPECT_EQ(pBuffer->cUsedEntries, 0u);
    EXPECT_EQ(pBuffer->pEntries, pData);
    EXPECT_EQ(pBuffer->cAllocatedEntries, cAllocated);
    ASSERT_EQ(GioTell(gio.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, 0u);
}

TEST_F(GioMem, BufferGrowsByTheGrowableArrayRule)
{
    ASSERT_EQ(GioOpen(gio.get(), GIO_WRITE, nullptr), RC_SUCCESS);
    BYTEBUFFER *pBuffer = nullptr;
    ASSERT_EQ(GioQueryMemBufferRef(gio.get(), &pBuffer), RC_SUCCESS);
    EXPECT_EQ(pBuffer->pEntries, nullptr);
    EXPECT_EQ(pBuffer->ctEntrySize, 1u);
    EXPECT_EQ(pBuffer->ctIncrement, 256u);
    ASSERT_EQ(GioWrite(gio.get(), "0123456789", 10), RC_SUCCESS);
    EXPECT_EQ(pBuffer->cAllocatedEntries, 10u);
    ASSERT_EQ(GioWrite(gio.get(), "ab", 2), RC_SUCCESS);
    EXPECT_EQ(pBuffer->cAllocatedEntries, 12u + 256u);
    ASSERT_EQ(GioWrite(gio.get(), "c", 1), RC_SUCCESS);
    EXPECT_EQ(pBuffer->cAllocatedEntries, 12u + 256u);
    // Growth failure: 1, content unchanged.
    std::vector<char> big(1000, 'z');
    MemorySetFailAfter(0);
    EXPECT_EQ(GioWrite(gio.get(), big.data(), big.size()), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    EXPECT_EQ(_MemContent(gio.get()), "0123456789abc");
}

TEST_F(GioMem, PositionsPastTheEndReadAsTheEnd)
{
    ASSERT_EQ(GioOpen(gio.get(), GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(gio.get(), "abc"), RC_SUCCESS);
    struct Case {
        INT64 offset;
        int whence;
    };
    // Seeking is unchecked; before the start wraps to far past the end.
    const Case cases[] = {{10, GIO_SEEK_SET}, {100, GIO_SEEK_END}, {-1, GIO_SEEK_SET},
                          {-5, GIO_SEEK_END}, {INT64(1) << 62, GIO_SEEK_CUR}};
    for (const Case &c : cases) {
        ASSERT_EQ(GioSeek(gio.get(), c.offset, c.whence), RC_SUCCESS);
        char sz[4] = {};
        UINT64 cRead = 99;
        EXPECT_EQ(GioRead(gio.get(), sz, sizeof sz, &cRead), RC_SUCCESS);
        EXPECT_EQ(cRead, 0u);
        ASSERT_EQ(GioSeek(gio.get(), 0, GIO_SEEK_SET), RC_SUCCESS);
    }
    // An unknown origin leaves the position alone.
    ASSERT_EQ(GioSeek(gio.get(), 2, GIO_SEEK_SET), RC_SUCCESS);
    ASSERT_EQ(GioSeek(gio.get(), 1, 9), RC_SUCCESS);
    UINT64 position = 0;
    ASSERT_EQ(GioTell(gio.get(), &position), RC_SUCCESS);
    EXPECT_EQ(position, 2u);
}

TEST_F(GioMem, NoFlushSlotAndCloseKeepsTheContent)
{
    EXPECT_EQ(GioFlush(gio.get()), RC_SUCCESS);
    ASSERT_EQ(GioOpen(gio.get(), GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(gio.get(), "kept"), RC_SUCCESS);
    EXPECT_EQ(GioFlush(gio.get()), RC_SUCCESS);
    ASSERT_EQ(GioClose(gio.get()), RC_SUCCESS);
    EXPECT_EQ(_MemContent(gio.get()), "kept");
}

// ---- A backend of the test's own ----------------------------------------------
// Produces a position-derived pattern without storing it, and checks what is
// written against the same pattern, so copies of hundreds of MiB need no more
// memory than the copy buffer.

struct Synthetic {
    UINT64 size = 0;
    UINT64 position = 0;
    UINT64 cbVerified = 0;   // destination: bytes checked so far
    UINT64 patternStart = 0; // destination: pattern offset of its first byte
    bool bMismatch = false;
    std::vector<UINT64> reads;
    std::vector<UINT64> writes;
};
Synthetic *g_pSynthetic[2];
int g_cSynthetic = 0;

BYTE _Pattern(UINT64 at)
{
    return static_cast<BYTE>((at * 131u + (at >> 11)) & 0xFF);
}

RC _SynCreate(HGIOBACKEND *ph)
{
    *ph = g_pSynthetic[g_cSynthetic++];
    return RC_SUCCESS;
}
RC _SynDestroy(HGIOBACKEND) { return RC_SUCCESS; }
RC _SynOpen(HGIOBACKEND, int, HSTRING) { return RC_SUCCESS; }
RC _SynClose(HGIOBACKEND) { return RC_SUCCESS; }
RC _SynRead(HGIOBACKEND h, void *pv, UINT64 cb, UINT64 *pcbRead)
{
    auto *p = static_cast<Synthetic *>(h);
    p->reads.push_back(cb);
    UINT64 c = p->position < p->size ? std::min(cb, p->size - p->position) : 0;
    BYTE *pb = static_cast<BYTE *>(pv);
    for (UINT64 i = 0; i < c; ++i)
        pb[i] = _Pattern(p->position + i);
    p->position += c;
    if (pcbRead != nullptr)
        *pcbRead = c;
    return RC_SUCCESS;
}
RC _SynWrite(HGIOBACKEND h, const void *pv, UINT64 cb)
{
    auto *p = static_cast<Synthetic *>(h);
    p->writes.push_back(cb);
    const BYTE *pb = static_cast<const BYTE *>(pv);
    for (UINT64 i = 0; i < cb; ++i)
        if (pb[i] != _Pattern(p->patternStart + p->cbVerified + i))
            p->bMismatch = true;
    p->cbVerified += cb;
    return RC_SUCCESS;
}
RC _SynSeek(HGIOBACKEND h, INT64 offset, int)
{
    static_cast<Synthetic *>(h)->position = static_cast<UINT64>(offset);
    return RC_SUCCESS;
}
RC _SynTell(HGIOBACKEND h, UINT64 *p)
{
    *p = static_cast<Synthetic *>(h)->position;
    return RC_SUCCESS;
}

// No reopen and no flush slot.
const GIO_FUNCTIONS s_synthetic = {_SynCreate, _SynDestroy, _SynOpen, nullptr, _SynClose,
                                   _SynRead,   _SynWrite,   nullptr,  _SynSeek, _SynTell};

TEST(GioCustomBackend, MissingSlotsGiveTheirDefaults)
{
    Synthetic state;
    g_cSynthetic = 0;
    g_pSynthetic[0] = &state;
    vxtest::Held<HGIO> gio;
    ASSERT_EQ(GioCreate(gio.out(), &s_synthetic), RC_SUCCESS);
    ASSERT_EQ(GioOpen(gio.get(), GIO_READ, nullptr), RC_SUCCESS);
    vxtest::TraceLines::Clear();
    EXPECT_EQ(GioReopen(gio.get(), GIO_READ), RC_NOT_IMPLEMENTED);
    EXPECT_FALSE(vxtest::TraceLines::Empty());
    EXPECT_EQ(GioFlush(gio.get()), RC_SUCCESS);
    BYTEBUFFER *pBuffer = nullptr;
    EXPECT_EQ(GioQueryMemBufferRef(gio.get(), &pBuffer), RC_INVALID_PARAMETER);
}

TEST(GioCopyRange, LargeRangesMoveInBoundedChunks)
{
    const UINT64 chunk = 104857600;
    struct Case {
        UINT64 size;
        UINT64 start;
        UINT64 length;
        RC expected;
        UINT64 cbWritten;
    };
    const Case cases[] = {
        // More than two 100 MiB chunks.
        {2 * chunk + 1000, 7, 2 * chunk + 993, RC_SUCCESS, 2 * chunk + 993},
        // Exactly one chunk.
        {chunk, 0, chunk, RC_SUCCESS, chunk},
        // The source runs out inside the second chunk: what exists is copied.
        {chunk + 50, 10, chunk + 100, RC_FILE_READ, chunk + 40},
        // Small ranges use one read and one write.
        {100, 3, 5, RC_SUCCESS, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        Synthetic source, destination;
        source.size = c.size;
        destination.patternStart = c.start;
        g_cSynthetic = 0;
        g_pSynthetic[0] = &source;
        g_pSynthetic[1] = &destination;
        vxtest::Held<HGIO> hSource, hDestination;
        ASSERT_EQ(GioCreate(hSource.out(), &s_synthetic), RC_SUCCESS);
        ASSERT_EQ(GioCreate(hDestination.out(), &s_synthetic), RC_SUCCESS);
        EXPECT_EQ(GioCopyRange(hDestination.get(), c.start, c.length, hSource.get()), c.expected);
        UINT64 cbWritten = 0;
        for (UINT64 cb : destination.writes) {
            EXPECT_LE(cb, chunk);
            cbWritten += cb;
        }
        EXPECT_EQ(cbWritten, c.cbWritten);
        if (c.length < 4096) {
            EXPECT_EQ(source.reads.size(), 1u);
            EXPECT_EQ(destination.writes.size(), 1u);
        }
        for (UINT64 cb : source.reads)
            EXPECT_LE(cb, std::min(chunk, c.length));
        EXPECT_EQ(source.position, std::min(c.size, c.start + c.length));
        EXPECT_FALSE(destination.bMismatch);
    }
}

TEST(GioCopyRange, BufferAllocationFailureIsReported)
{
    vxtest::FaultSeamsOff faultSeamsOff;
    vxtest::Held<HGIO> source, destination;
    ASSERT_EQ(GioCreateMem(source.out()), RC_SUCCESS);
    ASSERT_EQ(GioCreateMem(destination.out()), RC_SUCCESS);
    ASSERT_EQ(GioOpen(source.get(), GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioOpen(destination.get(), GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioWriteString(source.get(), "abcdef"), RC_SUCCESS);
    MemorySetFailAfter(0);
    EXPECT_EQ(GioCopyRange(destination.get(), 0, 6, source.get()), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    EXPECT_EQ(_MemContent(destination.get()), "");
    EXPECT_EQ(GioCopyRange(destination.get(), 0, 6, source.get()), RC_SUCCESS);
    EXPECT_EQ(_MemContent(destination.get()), "abcdef");
}

} // namespace
