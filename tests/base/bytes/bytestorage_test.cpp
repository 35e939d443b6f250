// Byte storages: one conformance suite run over every backend, then what is
// particular to each backend, then failures injected at the seams.
#include "bytestorage.h"
#include "bytestorage_int.h"

#include "bytearray.h"
#include "byteview.h"

#include "gio.h"
#include "gio_int.h"
#include "held.h"
#include "mem.h"
#include "rc.h"
#include "testsupport.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Byte i is (i * 7 + 3) modulo 256: byte 0 is 3, byte 36 is 255 and byte 37 wraps to 6. As 7 is
// odd, no value repeats within 256 bytes, so in the short patterns used here a read from a wrong
// offset gives visibly different bytes.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// Copies the used part of the buffer by its count, so zero bytes survive and no terminator is
// needed. The copy stays valid after the buffer is cleared or its owner is destroyed.
std::string BufferText(const BYTEBUFFER &buffer)
{
    return std::string(reinterpret_cast<const char *>(buffer.pEntries), buffer.cUsedEntries);
}

using Buffer = vx::OwnedBuffer<BYTEBUFFER>;

// How a backend is made over given bytes; each one writes them to a file in
// the folder when it needs one.
struct Backend {
    const char *name;
    bool bDirect;        // hands out direct pointers
    // The backends differ here: the two that hold their bytes in memory check the range
    // themselves, while the file backend reports a read that found nothing.
    RC rcReadPastEnd;    // what reading one byte past the end gives
    // On success the caller owns one reference in *ph and must give it back with
    // ByteStorageDestroy. The folder has to outlive the storage when the backend keeps a file
    // there.
    std::function<RC(const std::string &bytes, const vxtest::TempDir &dir, HBYTESTORAGE *ph)> make;
};

// FALSE asks for a copy, so the storage does not depend on how long the string lives. The callers
// rely on this, as some pass a temporary.
RC MakeMemory(const std::string &bytes, const vxtest::TempDir &, HBYTESTORAGE *ph)
{
    return ByteStorageCreateFromMemory(ph, bytes.data(), bytes.size(), FALSE);
}

// The file name is fixed, so a second call with the same folder writes over the first file.
// Destroy the earlier storage first, or its file changes underneath it.
RC MakeMapped(const std::string &bytes, const vxtest::TempDir &dir, HBYTESTORAGE *ph)
{
    std::string path = dir.file("mapped.bin");
    vxtest::WriteFile(path, bytes);
    return ByteStorageCreateFromMappedFile(ph, path.c_str(), BYTESTORAGE_MODE_READ);
}

// Two references to the Gio exist after success: the one made here and the storage's own. Dropping
// the first before returning leaves the storage as sole owner, so destroying the storage also
// closes the stream.
RC MakeFile(const std::string &bytes, const vxtest::TempDir &dir, HBYTESTORAGE *ph)
{
    std::string path = dir.file("stream.bin");
    vxtest::WriteFile(path, bytes);
    HGIO hGio;
    RC rc = GioCreateFile(&hGio);
    if (rc != RC_SUCCESS)
        return rc;
    // A failed open does not return at once: it skips the storage creation and falls through to
    // GioDestroy, so the Gio is given back on both paths.
    rc = GioOpenFile(hGio, GIO_READ, path.c_str());
    if (rc == RC_SUCCESS)
        rc = ByteStorageCreateFromFile(ph, hGio);
    // The storage holds its own reference.
    GioDestroy(hGio);
    return rc;
}

// The table feeds the parameterised suite and also the loops of the allocation tests further down.
// A new row is therefore run through the conformance tests and both of those loops.
const Backend kBackends[] = {
    {"Memory", true, RC_OUT_OF_RANGE, MakeMemory},
    {"MappedFile", true, RC_OUT_OF_RANGE, MakeMapped},
    {"GioFile", false, RC_FILE_READ, MakeFile},
};

// Gives each test a fresh folder and a storage over the same 64 bytes. m_bytes is the model that
// results are compared with, and m_h is the one reference that TearDown gives back.
class StorageConformance : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        m_bytes = Pattern(64);
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown.
        ASSERT_EQ(GetParam().make(m_bytes, m_dir, &m_h), RC_SUCCESS);
    }
    void TearDown() override
    {
        // The handle is still null when SetUp could not make the storage. TearDown runs before the
        // members are destroyed, so the storage is gone before m_dir is.
        if (m_h != nullptr) {
            EXPECT_EQ(ByteStorageDestroy(m_h), RC_SUCCESS);
        }
    }
    // Brackets one read with ByteStorageAccess and ByteStorageRelease, as callers sharing a
    // storage between threads must. Bytes are appended to pBuffer, so a buffer passed twice
    // collects both reads.
    RC Read(UINT64 pos, UINT64 len, BYTEBUFFER *pBuffer)
    {
        BYTEARRAYRANGE range{pos, len};
        RC rc = ByteStorageAccess(m_h);
        if (rc != RC_SUCCESS)
            return rc;
        RC rcRead = ByteStorageReadToByteBuffer(m_h, &range, pBuffer);
        // The release comes before the read's result is looked at; returning early on a failed
        // read would keep the access and block later readers.
        rc = ByteStorageRelease(m_h);
        // A failed read wins over the result of the release, so tests see the code of the read
        // itself.
        return rcRead != RC_SUCCESS ? rcRead : rc;
    }

    vxtest::TraceCapture m_trace;
    vxtest::TempDir m_dir;
    std::string m_bytes;
    // Tests may swap this handle, but whatever it holds at the end must be a reference that
    // TearDown may destroy.
    HBYTESTORAGE m_h = nullptr;
};

TEST_P(StorageConformance, LengthIsTheNumberOfBytes)
{
    UINT64 cb = 0;
    ASSERT_EQ(ByteStorageQueryLength(m_h, &cb), RC_SUCCESS);
    EXPECT_EQ(cb, m_bytes.size());
}

// The second read has to start at cUsedEntries: 3 bytes from offset 10, then 5 from offset 40,
// make 8. The two ranges do not touch, so an overwrite or a swapped order changes the text.
TEST_P(StorageConformance, ReadsAppendInCallOrder)
{
    Buffer out;
    ASSERT_EQ(Read(10, 3, out.get()), RC_SUCCESS);
    ASSERT_EQ(Read(40, 5, out.get()), RC_SUCCESS);
    EXPECT_EQ(out->cUsedEntries, 8u);
    EXPECT_EQ(BufferText(*out.get()), m_bytes.substr(10, 3) + m_bytes.substr(40, 5));
}

// With 64 bytes, 60 + 4 = 64 is the last end allowed, and a read starting at 64 is the first with
// nothing to give.
TEST_P(StorageConformance, ReadEndingAtTheEndSucceedsOneByteFurtherFails)
{
    Buffer out;
    ASSERT_EQ(Read(60, 4, out.get()), RC_SUCCESS);
    EXPECT_EQ(BufferText(*out.get()), m_bytes.substr(60, 4));
    // A second, empty buffer is used because the first already holds 4 bytes; a count of 0 here
    // shows that the failed read appended nothing.
    Buffer past;
    EXPECT_EQ(Read(64, 1, past.get()), GetParam().rcReadPastEnd);
    EXPECT_EQ(past->cUsedEntries, 0u);
}

// Zero length counts as success on each backend, although a byte view refuses it.
TEST_P(StorageConformance, EmptyReadAppendsNothing)
{
    Buffer out;
    EXPECT_EQ(Read(5, 0, out.get()), RC_SUCCESS);
    EXPECT_EQ(out->cUsedEntries, 0u);
}

// Ranges whose end does not fit in 64 bits are refused, not wrapped round
// to a small end inside the storage.
TEST_P(StorageConformance, RangesThatWrapAreRefused)
{
    Buffer out;
    // Both sums wrap to 1: 2 + (2^64 - 1) and (2^64 - 1) + 2. A check of the wrapped end against
    // 64 would let them through. The file backend must give RC_OUT_OF_RANGE here as well, not its
    // usual RC_FILE_READ.
    EXPECT_EQ(Read(2, UINT64_MAX, out.get()), RC_OUT_OF_RANGE);
    EXPECT_EQ(Read(UINT64_MAX, 2, out.get()), RC_OUT_OF_RANGE);
    EXPECT_EQ(out->cUsedEntries, 0u);
    const BYTE *p = nullptr;
    BYTEARRAYRANGE wrap{2, UINT64_MAX};
    // A backend without direct pointers answers RC_NOT_IMPLEMENTED whatever the range, so the
    // range check can be seen only on the others.
    if (GetParam().bDirect) {
        EXPECT_EQ(ByteStorageDirectAccess(m_h, &wrap, &p), RC_OUT_OF_RANGE);
    }
}

TEST_P(StorageConformance, DirectAccessWhereTheBackendOffersIt)
{
    EXPECT_EQ(ByteStorageHasDirectAccess(m_h), GetParam().bDirect);
    BYTEARRAYRANGE tail{60, 4};
    const BYTE *p = nullptr;
    if (!GetParam().bDirect) {
        EXPECT_EQ(ByteStorageDirectAccess(m_h, &tail, &p), RC_NOT_IMPLEMENTED);
        return;
    }
    ASSERT_EQ(ByteStorageDirectAccess(m_h, &tail, &p), RC_SUCCESS);
    EXPECT_EQ(std::memcmp(p, m_bytes.data() + 60, 4), 0);
    // The range starts inside the storage but ends at 61 + 4 = 65, one past the end. A direct
    // pointer is given for the whole range or not at all; it is not shortened.
    BYTEARRAYRANGE past{61, 4};
    EXPECT_EQ(ByteStorageDirectAccess(m_h, &past, &p), RC_OUT_OF_RANGE);
}

TEST_P(StorageConformance, WriteRangeToFileWritesAtTheGioPosition)
{
    HGIO hOut;
    ASSERT_EQ(GioCreateMem(&hOut), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(hOut, GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    // One byte written first moves the position to 1. The 20 bytes of the range must then land at
    // 1 to 20, which makes the 21 characters compared below.
    ASSERT_EQ(GioWrite(hOut, "<", 1), RC_SUCCESS);
    BYTEARRAYRANGE range{5, 20};
    EXPECT_EQ(ByteStorageWriteRangeToFile(m_h, &range, hOut), RC_SUCCESS);
    // This range ends at 65, one byte too far. The backends fail with different codes, so only the
    // failure is checked, and the comparison of the first 21 characters leaves open whether the
    // failed write added anything behind them.
    BYTEARRAYRANGE past{50, 15};
    EXPECT_NE(ByteStorageWriteRangeToFile(m_h, &past, hOut), RC_SUCCESS);
    // The pointer refers to the Gio's own buffer, so its text is copied out before the Gio is
    // destroyed.
    BYTEBUFFER *pContent = nullptr;
    ASSERT_EQ(GioQueryMemBufferRef(hOut, &pContent), RC_SUCCESS);
    std::string written = BufferText(*pContent);
    EXPECT_EQ(written.substr(0, 21), "<" + m_bytes.substr(5, 20));
    EXPECT_EQ(GioDestroy(hOut), RC_SUCCESS);
}

TEST_P(StorageConformance, ReferencesKeepTheStorageAlive)
{
    HBYTESTORAGE hSecond = nullptr;
    ASSERT_EQ(ByteStorageCreateReference(&hSecond, m_h), RC_SUCCESS);
    // A reference is the same handle with one more count, not a second object. Each successful
    // create therefore needs its own destroy, although the handle values are equal.
    EXPECT_EQ(hSecond, m_h);
    ASSERT_EQ(ByteStorageDestroy(m_h), RC_SUCCESS);
    // The value does not change, but the remaining reference is now the fixture's, and TearDown
    // drops it as the last one.
    m_h = hSecond;
    Buffer out;
    ASSERT_EQ(Read(0, 4, out.get()), RC_SUCCESS);
    EXPECT_EQ(BufferText(*out.get()), m_bytes.substr(0, 4));
}

// Threads reading different ranges at once each get their own bytes: the
// semaphore keeps a file storage's seek and read together.
TEST_P(StorageConformance, ConcurrentReadersGetTheirOwnBytes)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock. They are read after
    // the joins. A vector of bool would not do, as its neighbouring elements can share a byte.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 300; ++k) {
                // Positions run from 0 to 55, so a read of 8 ends at 63 at the latest and stays
                // inside the 64 bytes. The threads start 13 apart: thread 3 at k = 20 reads at (39
                // + 20) % 56 = 3.
                UINT64 pos = static_cast<UINT64>((t * 13 + k) % 56);
                Buffer out;
                // Wrong bytes and failed reads are counted alike, and the assertion waits for the
                // main thread.
                if (Read(pos, 8, out.get()) != RC_SUCCESS || BufferText(*out.get()) != m_bytes.substr(pos, 8))
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    // The threads use locals of this function by reference, so they must be joined before it
    // returns.
    for (std::thread &th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

// One argument at a time is null while the others are usable, so a refusal can be traced to that
// argument.
TEST_P(StorageConformance, NullArgumentsGiveInvalidParameter)
{
    UINT64 cb;
    BYTEARRAYRANGE range{0, 1};
    Buffer out;
    const BYTE *p;
    EXPECT_EQ(ByteStorageQueryLength(nullptr, &cb), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageQueryLength(m_h, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageReadToByteBuffer(m_h, nullptr, out.get()), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageReadToByteBuffer(m_h, &range, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageDirectAccess(nullptr, &range, &p), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageWriteRangeToFile(m_h, &range, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageAccess(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageRelease(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteStorageCreateReference(nullptr, m_h), RC_INVALID_PARAMETER);
    // This query returns a truth value and has no code for an error, so a null handle reads as no
    // direct access.
    EXPECT_FALSE(ByteStorageHasDirectAccess(nullptr));
}

// GoogleTest puts the returned name at the end of the test name, as in
// Backends/StorageConformance.EmptyReadAppendsNothing/Memory. The names must be unique and made of
// letters, digits or underscores, which binds the name column of kBackends.
INSTANTIATE_TEST_SUITE_P(Backends, StorageConformance, testing::ValuesIn(kBackends),
                         [](const testing::TestParamInfo<Backend> &info) { return std::string(info.param.name); });

// ---- memory ------------------------------------------------------------------

TEST(MemoryStorage, CopyLeavesTheCallersBlockAlone)
{
    vxtest::TraceCapture trace;
    char bytes[] = "abcdef";
    HBYTESTORAGE h;
    ASSERT_EQ(ByteStorageCreateFromMemory(&h, bytes, 6, FALSE), RC_SUCCESS);
    // Changing the caller's array after creation tells a copy from a shared block: a storage that
    // kept the pointer would now show Xbcdef.
    bytes[0] = 'X';
    const BYTE *p;
    BYTEARRAYRANGE range{0, 6};
    ASSERT_EQ(ByteStorageDirectAccess(h, &range, &p), RC_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 6), "abcdef");
    EXPECT_NE(static_cast<const void *>(p), static_cast<const void *>(bytes));
    EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
}

// The block is handed over, not copied, and freed with the last reference
// (LeakSanitizer would report it otherwise).
TEST(MemoryStorage, TakeOverUsesAndFreesTheCallersBlock)
{
    vxtest::TraceCapture trace;
    // The block comes from Alloc because the storage will free it; a block on the stack or from
    // new could not be handed over.
    BYTE *pBlock = static_cast<BYTE *>(Alloc(4));
    std::memcpy(pBlock, "wxyz", 4);
    HBYTESTORAGE h;
    ASSERT_EQ(ByteStorageCreateFromMemory(&h, pBlock, 4, TRUE), RC_SUCCESS);
    HBYTESTORAGE hRef;
    ASSERT_EQ(ByteStorageCreateReference(&hRef, h), RC_SUCCESS);
    // The first of two references goes; the block must stay until hRef is destroyed as well.
    EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
    const BYTE *p;
    BYTEARRAYRANGE range{1, 3};
    ASSERT_EQ(ByteStorageDirectAccess(hRef, &range, &p), RC_SUCCESS);
    // Equal addresses prove that the block itself is used. The test does not free pBlock, since it
    // belongs to the storage from the successful creation on.
    EXPECT_EQ(p, pBlock + 1);
    EXPECT_EQ(ByteStorageDestroy(hRef), RC_SUCCESS);
}

TEST(MemoryStorage, CreationRefusals)
{
    vxtest::TraceCapture trace;
    HBYTESTORAGE h = nullptr;
    // A missing block is a bad parameter whether it is copied or taken over. Copying zero bytes
    // from a valid pointer is answered with RC_OUT_OF_MEMORY instead, so callers can't tell it
    // from a failed allocation.
    struct Case {
        const char *what;
        const void *pBytes;
        UINT64 cb;
        BOOL bTakeOver;
        RC rc;
    } cases[] = {
        {"NULL bytes", nullptr, 4, FALSE, RC_INVALID_PARAMETER},
        {"NULL bytes taken over", nullptr, 4, TRUE, RC_INVALID_PARAMETER},
        {"nothing to copy", "abc", 0, FALSE, RC_OUT_OF_MEMORY},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ByteStorageCreateFromMemory(&h, c.pBytes, c.cb, c.bTakeOver), c.rc) << c.what;
        // The handle is shared by all the cases and starts as null, so a refusal that stored
        // something in it would be seen.
        EXPECT_EQ(h, nullptr) << c.what;
    }
    EXPECT_EQ(ByteStorageCreateFromMemory(nullptr, "abc", 3, FALSE), RC_INVALID_PARAMETER);
}

TEST(MemoryStorage, WritableBlockHasItsFullLengthFromTheStart)
{
    vxtest::TraceCapture trace;
    HBYTESTORAGE h;
    BYTE *pData = nullptr;
    // pData points into the storage's own block: the caller fills it but does not free it, and
    // must not use it after the storage is destroyed.
    ASSERT_EQ(ByteStorageCreateWritableMemory(&h, 128, &pData), RC_SUCCESS);
    std::memcpy(pData, "hello", 5);
    UINT64 cb;
    ASSERT_EQ(ByteStorageQueryLength(h, &cb), RC_SUCCESS);
    // The length is the 128 bytes asked for, not the 5 written; the storage does not follow how
    // much has been filled in.
    EXPECT_EQ(cb, 128u);
    const BYTE *p;
    BYTEARRAYRANGE range{0, 5};
    ASSERT_EQ(ByteStorageDirectAccess(h, &range, &p), RC_SUCCESS);
    EXPECT_EQ(std::memcmp(p, "hello", 5), 0);
    EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
    EXPECT_EQ(ByteStorageCreateWritableMemory(&h, 0, &pData), RC_INVALID_PARAMETER);
}

// ---- mapped files --------------------------------------------------------------

TEST(MappedStorage, RefusalsTable)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string empty = dir.file("empty.bin");
    std::string full = dir.file("full.bin");
    vxtest::WriteFile(empty, "");
    vxtest::WriteFile(full, "0123456789");
    // The codes show how far a creation got: an unknown mode is a bad parameter, a missing path
    // gives RC_STAT, and a file that can't be mapped as asked gives RC_MMAP.
    struct Case {
        const char *what;
        std::string path;
        int mode;
        RC rc;
    } cases[] = {
        {"empty file", empty, BYTESTORAGE_MODE_READ, RC_MMAP},
        {"write-only access cannot be mapped", full, BYTESTORAGE_MODE_WRITE, RC_MMAP},
        {"mode 4", full, 4, RC_INVALID_PARAMETER},
        {"mode 0", full, 0, RC_INVALID_PARAMETER},
        {"missing path", dir.file("missing.bin"), BYTESTORAGE_MODE_READ, RC_STAT},
    };
    for (const Case &c : cases) {
        HBYTESTORAGE h = nullptr;
        EXPECT_EQ(ByteStorageCreateFromMappedFile(&h, c.path.c_str(), c.mode), c.rc) << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
    }
    // This trace belongs to the empty file: mmap refuses a length of zero with EINVAL.
    EXPECT_TRUE(trace.Contains("mmap returned EINVAL (22): Invalid argument"));
    EXPECT_EQ(ByteStorageCreateFromMappedFile(nullptr, full.c_str(), 1), RC_INVALID_PARAMETER);
}

TEST(MappedStorage, ReadWriteAccessMapsTheFileReadOnly)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string path = dir.file("rw.bin");
    vxtest::WriteFile(path, "mapped bytes");
    HBYTESTORAGE h;
    ASSERT_EQ(ByteStorageCreateFromMappedFile(&h, path.c_str(), BYTESTORAGE_MODE_READ_WRITE), RC_SUCCESS);
    // The mapping is private: a change of the file after mapping is either
    // seen or not, but our bytes are never written back.
    const BYTE *p;
    BYTEARRAYRANGE range{0, 12};
    ASSERT_EQ(ByteStorageDirectAccess(h, &range, &p), RC_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 12), "mapped bytes");
    EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
    EXPECT_EQ(vxtest::ReadFile(path), "mapped bytes");
}

// Another program shortens, empties, regrows or replaces the file under a
// mapped storage: no read ends the process, reads into buffers give what
// pread gives of the file now (a short read near the new end, 16 past it),
// and once the storage saw its file cut it hands out no more pointers.
TEST(MappedStorage, AFileChangedUnderItReadsAsPreadReadsIt)
{
    // The cuts are placed relative to the real page size because the system treats two places
    // differently: the rest of the last page after the new end reads as zeros, while touching a
    // page wholly past the end raises SIGBUS.
    const UINT64 kPage = static_cast<UINT64>(sysconf(_SC_PAGESIZE));
    // No zero byte: a zero read back is a byte that is gone.
    std::string bytes(8 * kPage + 123, '\0');
    // A remainder of 0 to 254 plus 1 gives 1 to 255. The i / 251 term keeps the values from
    // repeating every 255 bytes: byte 0 is 1, but byte 255 is 2.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(1 + (i * 31 + i / 251) % 255);
    // The first two change the file that is mapped; kReplace puts another file under the same path
    // and leaves the mapped one whole.
    enum Change { kTruncate, kRegrow, kReplace };
    struct Case {
        const char *name;
        Change change;
        UINT64 length; // the file's length afterwards
        UINT64 offset, cb;
    };
    // In the read across the cut, the file ends at 3 pages + 17 and the read starts 10 bytes
    // before the page border, so 27 of the 200 bytes are left. In the regrown file, 1 of the 2
    // pages asked for is there.
    const Case cases[] = {
        {"cut to 10, read at 0", kTruncate, 10, 0, 640},
        {"cut to 0", kTruncate, 0, 0, 100},
        {"cut inside a page, read far past it", kTruncate, 3 * kPage + 17, 6 * kPage, 100},
        {"cut inside a page, read across it", kTruncate, 3 * kPage + 17, 3 * kPage - 10, 200},
        {"cut inside a page, read the zeros after it", kTruncate, 3 * kPage + 17, 3 * kPage + 40, 10},
        {"cut inside a page, read before it", kTruncate, 3 * kPage + 17, 0, 3 * kPage},
        {"cut at a page, read the last page", kTruncate, 2 * kPage, 8 * kPage, 123},
        {"emptied and written again shorter", kRegrow, 5 * kPage, 4 * kPage, 2 * kPage},
        {"replaced by a renamed file", kReplace, 2 * kPage, 5 * kPage, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TraceCapture trace;
        vxtest::TempDir dir;
        const std::string path = dir.file("mapped.bin");
        vxtest::WriteFile(path, bytes);
        HBYTESTORAGE h = nullptr;
        ASSERT_EQ(ByteStorageCreateFromMappedFile(&h, path.c_str(), BYTESTORAGE_MODE_READ), RC_SUCCESS);
        const BYTE *pAll = nullptr;
        BYTEARRAYRANGE all{0, bytes.size()};
        // This pointer is taken while the file is whole and kept over the change, to see what an
        // old pointer reads afterwards.
        ASSERT_EQ(ByteStorageDirectAccess(h, &all, &pAll), RC_SUCCESS);
        std::string now; // the file's bytes after the change
        if (c.change == kTruncate) {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.length)), 0);
            now = bytes.substr(0, c.length);
        } else if (c.change == kRegrow) {
            now = std::string(c.length, 'n');
            vxtest::WriteFile(path, now);
        } else {
            now = std::string(c.length, 'r');
            vxtest::WriteFile(dir.file("new.bin"), now);
            // A rename changes only what the path leads to. The mapped file loses its name but
            // lives on while it is mapped.
            ASSERT_EQ(std::rename(dir.file("new.bin").c_str(), path.c_str()), 0);
            now = bytes; // the mapping keeps the file that was opened
        }
        Buffer out;
        BYTEARRAYRANGE range{c.offset, c.cb};
        ASSERT_EQ(ByteStorageAccess(h), RC_SUCCESS);
        const RC rc = ByteStorageReadToByteBuffer(h, &range, out.get());
        ASSERT_EQ(ByteStorageRelease(h), RC_SUCCESS);
        // As with pread, a read starting at or past the end has nothing to give and is an error
        // here, while one starting before the end succeeds with fewer bytes; substr clips the
        // expected text in the same way.
        if (c.offset >= now.size()) {
            EXPECT_EQ(rc, RC_FILE_READ);
            EXPECT_EQ(out.get()->cUsedEntries, 0u);
        } else {
            EXPECT_EQ(rc, RC_SUCCESS);
            EXPECT_EQ(BufferText(*out.get()), now.substr(c.offset, c.cb));
        }
        // A pointer handed out before reads zeros where bytes are gone (the
        // process lives on); what it reads before the end is the file's.
        const BYTE last = static_cast<const volatile BYTE *>(pAll)[bytes.size() - 1];
        // The new lengths are at most 5 pages, so after a cut this byte in the ninth page is gone
        // and must read as 0, which the pattern never contains. The volatile access makes sure the
        // load really happens.
        EXPECT_EQ(last, now.size() == bytes.size() ? static_cast<BYTE>(now.back()) : 0);
        if (c.change != kReplace) {
            // Now certainly cut: no pointers, the length is what is left,
            // and every read is the file's.
            EXPECT_FALSE(ByteStorageHasDirectAccess(h));
            const BYTE *p = nullptr;
            EXPECT_EQ(ByteStorageDirectAccess(h, &range, &p), RC_NOT_IMPLEMENTED);
            UINT64 cb = 0;
            EXPECT_EQ(ByteStorageQueryLength(h, &cb), RC_SUCCESS);
            // For the regrown file this is the new, shorter length, not the length at mapping
            // time.
            EXPECT_EQ(cb, now.size());
            if (!now.empty()) {
                Buffer head;
                BYTEARRAYRANGE first{0, now.size()};
                ASSERT_EQ(ByteStorageAccess(h), RC_SUCCESS);
                EXPECT_EQ(ByteStorageReadToByteBuffer(h, &first, head.get()), RC_SUCCESS);
                ASSERT_EQ(ByteStorageRelease(h), RC_SUCCESS);
                EXPECT_EQ(BufferText(*head.get()), now);
            }
            // A range write of bytes that are gone fails as a read does.
            HGIO hOut = nullptr;
            ASSERT_EQ(GioCreateFile(&hOut), RC_SUCCESS);
            ASSERT_EQ(GioOpenFile(hOut, GIO_WRITE | GIO_TRUNCATE, dir.file("out.bin").c_str()), RC_SUCCESS);
            // The range still has the old length. A read into a buffer would succeed with the
            // bytes that are left, but a range write fails unless it can write all of them.
            EXPECT_EQ(ByteStorageWriteRangeToFile(h, &all, hOut), RC_FILE_READ);
            EXPECT_EQ(GioDestroy(hOut), RC_SUCCESS);
        } else {
            EXPECT_TRUE(ByteStorageHasDirectAccess(h));
        }
        EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
    }
}

// Hands back the view's own pointer without copying. The callers here compare the bytes before
// they access the view again.
RC ViewAt(HBYTEVIEW hView, UINT64 pos, UINT64 cb, const BYTE **pp)
{
    BYTEARRAYRANGE range{pos, cb};
    return ByteViewAccess(hView, &range, pp);
}

// What the mapping engine reads through: a view of an array over a mapped
// file.  After another program cut the file, an access past the cut fails
// with 16 (also in the zeros that follow the new end on its last page,
// which raise no fault), and one before it gives the file's bytes.
TEST(MappedStorage, AViewOfAShortenedFileFailsPastTheCut)
{
    const UINT64 kPage = static_cast<UINT64>(sysconf(_SC_PAGESIZE));
    std::string bytes(16 * kPage, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(1 + (i * 13 + i / 97) % 255);
    // The cut lies 50 bytes into the sixth page. An access at cut + 20 thus meets zeros on a page
    // that still exists, and one at page 9 meets a page that is gone; the view has to notice both.
    const UINT64 cut = 5 * kPage + 50;
    struct Access {
        const char *name;
        UINT64 pos, cb;
        // True where pos + cb is at most the cut. A range ending exactly there is served, while
        // one that reaches 4 bytes over it fails as a whole: a view gives no short result.
        bool bHeld;
    };
    const Access accesses[] = {
        {"just before the cut", cut - 8, 8, true},
        {"across the cut", cut - 4, 8, false},
        {"in the zeros after the new end", cut + 20, 4, false},
        {"pages past the cut", 9 * kPage, 4, false},
        {"the last byte", bytes.size() - 1, 1, false},
        {"at the start", 0, 16, true},
    };
    for (const Access &a : accesses) {
        SCOPED_TRACE(a.name);
        vxtest::TraceCapture trace;
        vxtest::TempDir dir;
        const std::string path = dir.file("mapped.bin");
        vxtest::WriteFile(path, bytes);
        HBYTESTORAGE h = nullptr;
        ASSERT_EQ(ByteStorageCreateFromMappedFile(&h, path.c_str(), BYTESTORAGE_MODE_READ), RC_SUCCESS);
        HBYTEARRAY hArray = nullptr;
        ASSERT_EQ(ByteArrayCreate(&hArray), RC_SUCCESS);
        ASSERT_EQ(ByteArrayAppend(hArray, h), RC_SUCCESS);
        // The array holds its own reference to the storage, so the test's can go at once.
        EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
        HBYTEVIEW hView = nullptr;
        ASSERT_EQ(ByteViewCreate(&hView, hArray), RC_SUCCESS);
        // The view reads the piece in place before the cut.
        const BYTE *p = nullptr;
        // Reading before the cut gives the view a pointer into the mapped piece. The accesses
        // after the cut therefore also test that the view does not go on trusting what it learned
        // here.
        ASSERT_EQ(ViewAt(hView, 4 * kPage, 8, &p), RC_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 8), bytes.substr(4 * kPage, 8));
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        const RC rc = ViewAt(hView, a.pos, a.cb, &p);
        if (a.bHeld) {
            ASSERT_EQ(rc, RC_SUCCESS);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), a.cb), bytes.substr(a.pos, a.cb));
        } else {
            EXPECT_EQ(rc, RC_FILE_READ);
        }
        // Before the cut the bytes stay readable, whatever came first.
        ASSERT_EQ(ViewAt(hView, cut - 100, 100, &p), RC_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 100), bytes.substr(cut - 100, 100));
        EXPECT_EQ(ViewAt(hView, cut, 1, &p), RC_FILE_READ);
        EXPECT_EQ(ByteViewDestroy(hView), RC_SUCCESS);
        EXPECT_EQ(ByteArrayDestroy(hArray), RC_SUCCESS);
    }
}

// ---- Gio streams -----------------------------------------------------------------

TEST(FileStorage, LengthFollowsTheFileOnDisk)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string path = dir.file("growing.bin");
    vxtest::WriteFile(path, "1234");
    HGIO hGio;
    ASSERT_EQ(GioCreateFile(&hGio), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(hGio, GIO_READ, path.c_str()), RC_SUCCESS);
    HBYTESTORAGE h;
    ASSERT_EQ(ByteStorageCreateFromFile(&h, hGio), RC_SUCCESS);
    UINT64 cb = 0;
    ASSERT_EQ(ByteStorageQueryLength(h, &cb), RC_SUCCESS);
    EXPECT_EQ(cb, 4u);
    // The file grows through a second, independent stream while the Gio stays open.
    FILE *pFile = std::fopen(path.c_str(), "ab");
    ASSERT_NE(pFile, nullptr);
    std::fputs("5678", pFile);
    // Closing flushes the four characters to the file; until then they might sit in the stream's
    // buffer and the length query could still see 4.
    std::fclose(pFile);
    ASSERT_EQ(ByteStorageQueryLength(h, &cb), RC_SUCCESS);
    // 4 + 4 bytes: the length is asked for anew on each query, not remembered from the creation.
    EXPECT_EQ(cb, 8u);
    EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
    EXPECT_EQ(GioDestroy(hGio), RC_SUCCESS);
}

TEST(FileStorage, DestroyReleasesOnlyItsOwnGioReference)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string path = dir.file("shared.bin");
    vxtest::WriteFile(path, "abcdefgh");
    HGIO hGio;
    ASSERT_EQ(GioCreateFile(&hGio), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(hGio, GIO_READ, path.c_str()), RC_SUCCESS);
    HBYTESTORAGE h;
    ASSERT_EQ(ByteStorageCreateFromFile(&h, hGio), RC_SUCCESS);
    // The storage was given a Gio that the test still owns, so its destroy may drop one reference
    // but must not close the stream.
    EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
    // The opener's reference still reads the open stream.
    ASSERT_EQ(GioSeek(hGio, 2, GIO_SEEK_SET), RC_SUCCESS);
    char text[3] = {};
    UINT64 cbRead = 0;
    EXPECT_EQ(GioRead(hGio, text, 3, &cbRead), RC_SUCCESS);
    EXPECT_EQ(std::string(text, 3), "cde");
    EXPECT_EQ(GioDestroy(hGio), RC_SUCCESS);
}

TEST(FileStorage, ShortReadNearTheEndAppendsWhatIsThere)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    HBYTESTORAGE h;
    ASSERT_EQ(MakeFile("abcdef", dir, &h), RC_SUCCESS);
    Buffer out;
    // The range asks for bytes 4 to 13 of a 6-byte file, so only 2 arrive and the read still
    // succeeds. Callers must look at the buffer's count, as the code does not tell a short read
    // from a full one.
    BYTEARRAYRANGE range{4, 10};
    ASSERT_EQ(ByteStorageAccess(h), RC_SUCCESS);
    EXPECT_EQ(ByteStorageReadToByteBuffer(h, &range, out.get()), RC_SUCCESS);
    ASSERT_EQ(ByteStorageRelease(h), RC_SUCCESS);
    EXPECT_EQ(BufferText(*out.get()), "ef");
    EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
}

// A file storage over a file opened for reading reads at a position (one
// pread) without moving its Gio: whoever else reads the Gio's stream finds
// it where it left it.  A file opened to write too reads the same bytes (a
// seek and a read).
TEST(FileStorage, ReadsLeaveTheGiosPositionWhereItWas)
{
    vxtest::TempDir dir;
    const std::string bytes = Pattern(64);
    const std::string path = dir.file("positions.bin");
    vxtest::WriteFile(path, bytes);
    for (const int flags : {GIO_READ, GIO_READ | GIO_WRITE}) {
        SCOPED_TRACE(flags);
        HGIO hGio = nullptr;
        ASSERT_EQ(GioCreateFile(&hGio), RC_SUCCESS);
        ASSERT_EQ(GioOpenFile(hGio, flags, path.c_str()), RC_SUCCESS);
        char head[3] = {};
        UINT64 cbRead = 0;
        // Moves the stream to position 3, a place that neither the start of the file nor the
        // storage's read at 40 would leave it at.
        ASSERT_EQ(GioRead(hGio, head, 3, &cbRead), RC_SUCCESS);
        HBYTESTORAGE h = nullptr;
        ASSERT_EQ(ByteStorageCreateFromFile(&h, hGio), RC_SUCCESS);
        Buffer out;
        // 40 + 30 = 70 runs past the 64 bytes, so 24 bytes are expected in both modes.
        const BYTEARRAYRANGE range{40, 30};
        ASSERT_EQ(ByteStorageAccess(h), RC_SUCCESS);
        EXPECT_EQ(ByteStorageReadToByteBuffer(h, &range, out.get()), RC_SUCCESS);
        ASSERT_EQ(ByteStorageRelease(h), RC_SUCCESS);
        EXPECT_EQ(BufferText(*out.get()), bytes.substr(40));
        UINT64 position = 0;
        // The position is checked only for the read-only Gio; in the other mode the storage's read
        // seeks, so nothing may be assumed about where the stream stands.
        if (flags == GIO_READ) {
            EXPECT_EQ(GioTell(hGio, &position), RC_SUCCESS);
            EXPECT_EQ(position, 3u);
            char next[2] = {};
            ASSERT_EQ(GioRead(hGio, next, 2, &cbRead), RC_SUCCESS);
            EXPECT_EQ(std::string(next, 2), bytes.substr(3, 2));
        }
        EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
        EXPECT_EQ(GioDestroy(hGio), RC_SUCCESS);
    }
}

TEST(FileStorage, GioFailuresAreReturned)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    HBYTESTORAGE h;
    ASSERT_EQ(MakeFile(Pattern(32), dir, &h), RC_SUCCESS);
    struct Case {
        const char *what;
        unsigned slots;
        RC rc;
    } cases[] = {
        {"seek", GIO_SLOT_SEEK, RC_FILE_SEEK},
        {"read", GIO_SLOT_READ, RC_FILE_READ},
    };
    for (const Case &c : cases) {
        Buffer out;
        BYTEARRAYRANGE range{3, 5};
        // A count of 0 lets no call through: the next call of the chosen kind fails. The setting
        // names no Gio, so it has to be switched off with -1 before the test makes calls that
        // should work.
        GioFaultSetFailAfter(c.slots, 0, 0);
        EXPECT_EQ(ByteStorageReadToByteBuffer(h, &range, out.get()), c.rc) << c.what;
        GioFaultSetFailAfter(GIO_SLOT_ALL, -1, 0);
        EXPECT_EQ(out->cUsedEntries, 0u) << c.what;
    }
    HGIO hOut;
    ASSERT_EQ(GioCreateMem(&hOut), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(hOut, GIO_WRITE, nullptr), RC_SUCCESS);
    BYTEARRAYRANGE range{0, 8};
    // Only writes fail here, so the source is still read normally and the error must be reported
    // as the output's, not as a read error.
    GioFaultSetFailAfter(GIO_SLOT_WRITE, 0, 0);
    EXPECT_EQ(ByteStorageWriteRangeToFile(h, &range, hOut), RC_FILE_WRITE);
    GioFaultSetFailAfter(GIO_SLOT_ALL, -1, 0);
    EXPECT_EQ(GioDestroy(hOut), RC_SUCCESS);
    EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
}

// ---- allocation failures -----------------------------------------------------------

// Every constructor fails cleanly at each of its allocations: the right code,
// no storage handed out, and (under LeakSanitizer) nothing left behind.
TEST(StorageFaults, ConstructorsFailCleanlyAtEveryAllocation)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string bytes = Pattern(16);
    for (const Backend &backend : kBackends) {
        bool bSucceeded = false;
        // n is the number of allocations let through before one fails. Raising it by one each turn
        // moves the failure to the next allocation until the creation succeeds; the limit of 50
        // ends the loop if it never does.
        for (long long n = 0; n < 50 && !bSucceeded; ++n) {
            HBYTESTORAGE h = nullptr;
            MemorySetFailAfter(n);
            RC rc = backend.make(bytes, dir, &h);
            // Switched off before the result is examined, so that the destroy and the next turn
            // start with working allocation.
            MemorySetFailAfter(-1);
            if (rc == RC_SUCCESS) {
                bSucceeded = true;
                EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
            } else {
                EXPECT_EQ(rc, RC_OUT_OF_MEMORY) << backend.name << " failing after " << n;
                // A handle left behind after a failure would invite the caller to destroy a
                // storage that was never finished.
                EXPECT_EQ(h, nullptr);
            }
        }
        EXPECT_TRUE(bSucceeded) << backend.name;
    }
}

TEST(StorageFaults, TakeOverFailureLeavesTheBlockWithTheCaller)
{
    vxtest::TraceCapture trace;
    for (long long n = 0; n < 10; ++n) {
        // A new block for each turn, because either outcome uses it up: the storage frees it after
        // success, and the test frees it after a failure.
        BYTE *pBlock = static_cast<BYTE *>(Alloc(8));
        ASSERT_NE(pBlock, nullptr);
        HBYTESTORAGE h = nullptr;
        MemorySetFailAfter(n);
        RC rc = ByteStorageCreateFromMemory(&h, pBlock, 8, TRUE);
        MemorySetFailAfter(-1);
        if (rc == RC_SUCCESS) {
            EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
            break;
        }
        EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
        // The refused block still belongs to the caller. Had the failed creation freed it as well,
        // this would be a second free.
        Free(pBlock);
    }
}

// Growing the caller's buffer is the one allocation of a read.
TEST(StorageFaults, ReadThatCannotGrowTheBufferChangesNothing)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    for (const Backend &backend : kBackends) {
        HBYTESTORAGE h;
        ASSERT_EQ(backend.make(Pattern(16), dir, &h), RC_SUCCESS);
        Buffer out;
        BYTEARRAYRANGE range{0, 8};
        // Set after the storage is made, so the first allocation of the read itself is the one
        // that fails. The buffer starts empty and must grow to take the 8 bytes.
        MemorySetFailAfter(0);
        RC rc = ByteStorageReadToByteBuffer(h, &range, out.get());
        MemorySetFailAfter(-1);
        EXPECT_EQ(rc, RC_OUT_OF_MEMORY) << backend.name;
        EXPECT_EQ(out->cUsedEntries, 0u) << backend.name;
        EXPECT_EQ(ByteStorageDestroy(h), RC_SUCCESS);
    }
}

} // namespace
