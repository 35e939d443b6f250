// ByteView: direct pointers, the cache, reads, copies and bit access over
// arrays of one and of many pieces, and reading while another thread edits.
#include "arraybuilder.h"
#include "bytearray_int.h"
#include "byteview.h"
#include "gio.h"
#include "gio_int.h"
#include "held.h"
#include "rc.h"
#include "testsupport.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using vxtest::ArrayRef;
using Bytes = std::vector<BYTE>;

// A byte view on the array, owned by the test.
class ViewRef : public vxtest::Held<HBYTEVIEW> {
public:
    explicit ViewRef(HBYTEARRAY hArray) { EXPECT_EQ(ByteViewCreate(out(), hArray), RC_SUCCESS); }
};

Bytes Ramp(size_t n, int seed = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<BYTE>(i * 7 + seed);
    return b;
}

Bytes Access(HBYTEVIEW hView, UINT64 pos, UINT64 cb, RC *pRc = nullptr)
{
    BYTEARRAYRANGE range{pos, cb};
    const BYTE *p = nullptr;
    RC rc = ByteViewAccess(hView, &range, &p);
    if (pRc != nullptr)
        *pRc = rc;
    else
        EXPECT_EQ(rc, RC_SUCCESS);
    return rc == RC_SUCCESS ? Bytes(p, p + cb) : Bytes();
}

BYTEARRAYRANGE Available(HBYTEVIEW hView)
{
    BYTEARRAYRANGE range{99, 99};
    EXPECT_EQ(ByteViewQueryAvailableRange(hView, &range), RC_SUCCESS);
    return range;
}

UINT64 PieceCount(HBYTEARRAY hArray)
{
    ByteArrayLockShared(hArray);
    UINT64 c = ByteArrayQueryPieceCountLocked(hArray);
    ByteArrayUnlockShared(hArray);
    return c;
}

TEST(ByteView, CreateAndQueries)
{
    EXPECT_EQ(ByteViewCreate(nullptr, nullptr), RC_INVALID_PARAMETER);
    HBYTEVIEW hView = nullptr;
    EXPECT_EQ(ByteViewCreate(&hView, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewDestroy(nullptr), RC_INVALID_PARAMETER);

    ArrayRef array;
    const Bytes data = Ramp(100);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, data.data(), data.size()), RC_SUCCESS);
    ViewRef view(array);
    UINT64 cb = 0;
    EXPECT_EQ(ByteViewQueryLength(view, &cb), RC_SUCCESS);
    EXPECT_EQ(cb, 100u);
    BYTEARRAYRANGE range = Available(view);
    EXPECT_EQ(range.Pos, 0u);
    EXPECT_EQ(range.Length, 0u);

    // A second reference keeps the view (and its array) alive.
    HBYTEVIEW hSecond = nullptr;
    ASSERT_EQ(ByteViewCreateReference(&hSecond, view), RC_SUCCESS);
    EXPECT_EQ(hSecond, static_cast<HBYTEVIEW>(view));
    EXPECT_EQ(ByteViewDestroy(hSecond), RC_SUCCESS);
    EXPECT_EQ(Access(view, 10, 3), Bytes(data.begin() + 10, data.begin() + 13));
}

TEST(ByteView, ViewKeepsArrayAlive)
{
    HBYTEARRAY hArray = nullptr;
    ASSERT_EQ(ByteArrayCreate(&hArray), RC_SUCCESS);
    const Bytes data = Ramp(10);
    ASSERT_EQ(ByteArrayInsertBytes(hArray, 0, data.data(), data.size()), RC_SUCCESS);
    vxtest::Held<HBYTEVIEW> hView;
    ASSERT_EQ(ByteViewCreate(hView.out(), hArray), RC_SUCCESS);
    ASSERT_EQ(ByteArrayDestroy(hArray), RC_SUCCESS);
    EXPECT_EQ(Access(hView, 0, 10), data);
}

TEST(ByteView, BadRanges)
{
    vxtest::TraceCapture trace;
    ArrayRef array;
    const Bytes data = Ramp(10);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, data.data(), data.size()), RC_SUCCESS);
    ViewRef view(array);
    struct Case {
        UINT64 pos, cb;
        RC rc;
    } cases[] = {
        {0, 11, RC_OUT_OF_RANGE},
        {10, 1, RC_OUT_OF_RANGE},
        {11, 0, RC_INVALID_PARAMETER},
        {3, 0, RC_INVALID_PARAMETER},
        {~0ull, 2, RC_OUT_OF_RANGE},  // the end wraps
        {5, ~0ull, RC_OUT_OF_RANGE},
        {~0ull, 0, RC_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        RC rc = 0;
        Access(view, c.pos, c.cb, &rc);
        EXPECT_EQ(rc, c.rc) << c.pos << "+" << c.cb;
    }
    const BYTE *p = nullptr;
    EXPECT_EQ(ByteViewAccess(view, nullptr, &p), RC_INVALID_PARAMETER);
    EXPECT_TRUE(trace.Contains("Encountered error 'Out of Range' ('2')"));
}

TEST(ByteView, DirectPointerIntoOnePiece)
{
    ArrayRef array;
    const Bytes data = Ramp(64);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, data.data(), data.size()), RC_SUCCESS);
    ViewRef view(array);
    BYTEARRAYRANGE whole{0, 64}, tail{60, 4};
    const BYTE *pWhole = nullptr, *pTail = nullptr;
    ASSERT_EQ(ByteViewAccess(view, &whole, &pWhole), RC_SUCCESS);
    ASSERT_EQ(ByteViewAccess(view, &tail, &pTail), RC_SUCCESS);
    // Both point into the same storage block: nothing was gathered.
    EXPECT_EQ(pTail, pWhole + 60);
    EXPECT_EQ(Available(view).Length, 0u);
}

TEST(ByteView, RangeEndingAtPieceEndIsDirectCrossingIsGathered)
{
    ArrayRef array;
    const Bytes a = Ramp(16, 1), b = Ramp(16, 2);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, b.data(), b.size()), RC_SUCCESS);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, a.data(), a.size()), RC_SUCCESS);
    ASSERT_EQ(PieceCount(array), 2u);
    ViewRef view(array);
    EXPECT_EQ(Access(view, 10, 6), Bytes(a.begin() + 10, a.end()));
    EXPECT_EQ(Available(view).Length, 0u) << "a range ending at the piece's end is served directly";
    Bytes want(a.begin() + 10, a.end());
    want.insert(want.end(), b.begin(), b.begin() + 1);
    EXPECT_EQ(Access(view, 10, 7), want);
    BYTEARRAYRANGE cached = Available(view);
    EXPECT_EQ(cached.Pos, 10u);
    EXPECT_EQ(cached.Length, 7u);
}

// A storage read through a memory Gio whose bytes the test can change behind
// the storage's back: a second read that gathered again would show them.
TEST(ByteView, SameRangeTwiceGathersOnceAndEditsRegather)
{
    const Bytes data = Ramp(32);
    HGIO hGio = nullptr;
    ASSERT_EQ(GioCreateMem(&hGio), RC_SUCCESS);
    ASSERT_EQ(GioOpen(hGio, GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(GioWrite(hGio, data.data(), data.size()), RC_SUCCESS);
    HBYTESTORAGE hStorage = nullptr;
    ASSERT_EQ(ByteStorageCreateFromFile(&hStorage, hGio), RC_SUCCESS);
    ArrayRef array;
    ASSERT_EQ(ByteArrayAppend(array, hStorage), RC_SUCCESS);
    ASSERT_EQ(ByteStorageDestroy(hStorage), RC_SUCCESS);

    ViewRef view(array);
    EXPECT_EQ(Access(view, 4, 8), Bytes(data.begin() + 4, data.begin() + 12));
    BYTEBUFFER *pGioBytes = nullptr;
    ASSERT_EQ(GioQueryMemBufferRef(hGio, &pGioBytes), RC_SUCCESS);
    pGioBytes->pEntries[5] = 0xAA;
    EXPECT_EQ(Access(view, 4, 8), Bytes(data.begin() + 4, data.begin() + 12)) << "served from the cache";
    EXPECT_EQ(Access(view, 5, 2), Bytes(data.begin() + 5, data.begin() + 7)) << "a sub-range too";

    // An insert changes the counter: the next access gathers again.
    const BYTE x = 0x11;
    ASSERT_EQ(ByteArrayInsertBytes(array, 20, &x, 1), RC_SUCCESS);
    Bytes want(data.begin() + 4, data.begin() + 12);
    want[1] = 0xAA;
    EXPECT_EQ(Access(view, 4, 8), want);
    Bytes around = Access(view, 18, 4);
    EXPECT_EQ(around, (Bytes{data[18], data[19], 0x11, data[20]}));
    ASSERT_EQ(GioDestroy(hGio), RC_SUCCESS);
}

TEST(ByteView, ReadGrowsTheBufferAsGrowableArraysDo)
{
    ArrayRef array;
    const Bytes data = Ramp(40);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, data.data(), data.size()), RC_SUCCESS);
    ViewRef view(array);
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    BYTEARRAYRANGE first{0, 10}, second{5, 30};
    ASSERT_EQ(ByteViewRead(view, &first, &buffer), RC_SUCCESS);
    EXPECT_EQ(buffer.cUsedEntries, 10u);
    EXPECT_EQ(buffer.cAllocatedEntries, 10u);
    ASSERT_EQ(ByteViewRead(view, &second, &buffer), RC_SUCCESS);
    EXPECT_EQ(buffer.cUsedEntries, 30u);
    EXPECT_EQ(buffer.cAllocatedEntries, 30u + 256u);
    EXPECT_EQ(Bytes(buffer.pEntries, buffer.pEntries + 30), Bytes(data.begin() + 5, data.begin() + 35));
    BYTEARRAYRANGE bad{35, 10};
    EXPECT_EQ(ByteViewRead(view, &bad, &buffer), RC_OUT_OF_RANGE);
    EXPECT_EQ(ByteViewRead(view, &first, nullptr), RC_INVALID_PARAMETER);
    ByteBufferClear(&buffer);
}

TEST(ByteView, CopyToFile)
{
    std::mt19937 rng(7);
    const Bytes data = Ramp(3000);
    ArrayRef array;
    vxtest::BuildArray(array, data, rng, 20, true);
    ViewRef view(array);
    HGIO hGio = nullptr;
    ASSERT_EQ(GioCreateMem(&hGio), RC_SUCCESS);
    ASSERT_EQ(GioOpen(hGio, GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    BYTEARRAYRANGE none{100, 0};
    EXPECT_EQ(ByteViewCopyToFile(view, &none, hGio), RC_SUCCESS);
    BYTEBUFFER *pOut = nullptr;
    ASSERT_EQ(GioQueryMemBufferRef(hGio, &pOut), RC_SUCCESS);
    EXPECT_EQ(pOut->cUsedEntries, 0u);
    BYTEARRAYRANGE range{17, 2500};
    EXPECT_EQ(ByteViewCopyToFile(view, &range, hGio), RC_SUCCESS);
    ASSERT_EQ(pOut->cUsedEntries, 2500u);
    EXPECT_EQ(Bytes(pOut->pEntries, pOut->pEntries + 2500), Bytes(data.begin() + 17, data.begin() + 2517));
    BYTEARRAYRANGE past{2999, 2};
    EXPECT_EQ(ByteViewCopyToFile(view, &past, hGio), RC_OUT_OF_RANGE);
    ASSERT_EQ(GioDestroy(hGio), RC_SUCCESS);
}

// Every access of a random range, over random piece layouts mixing memory
// and Gio-backed pieces, shows the model's bytes; edits in between too.
TEST(ByteView, RandomAccessesMatchModel)
{
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int layout = 0; layout < 30; ++layout) {
        Bytes model = Ramp(1 + rng() % 2000, static_cast<int>(rng()));
        ArrayRef array;
        vxtest::BuildArray(array, model, rng, rng() % 40, layout % 2 == 0);
        ViewRef view(array);
        for (int step = 0; step < 200; ++step) {
            if (rng() % 10 == 0) {
                // An edit between reads.
                UINT64 pos = rng() % (model.size() + 1);
                BYTE b = static_cast<BYTE>(rng());
                ASSERT_EQ(ByteArrayInsertBytes(array, pos, &b, 1), RC_SUCCESS);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), b);
                continue;
            }
            UINT64 pos = rng() % model.size();
            UINT64 cb = 1 + rng() % (model.size() - pos);
            ASSERT_EQ(Access(view, pos, cb),
                      Bytes(model.begin() + static_cast<std::ptrdiff_t>(pos),
                            model.begin() + static_cast<std::ptrdiff_t>(pos + cb)))
                << "layout " << layout << " step " << step << " at " << pos << "+" << cb;
        }
    }
}

// A search over several pieces notes its window as the cached range without
// copying it; a later access inside that range gathers all of it then.
TEST(ByteView, RangeNotedBySearchIsGatheredOnAccess)
{
    const Bytes a = Ramp(16, 1), b = Ramp(16, 2);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    for (bool bShrink : {false, true}) {
        ArrayRef array;
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, b.data(), b.size()), RC_SUCCESS);
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, a.data(), a.size()), RC_SUCCESS);
        ViewRef view(array);
        FIND_PARAMS params{};
        params.type = FIND_TYPE_HEX;
        params.length = 32;
        BYTE absent = 0xFF;
        ByteBufferInit(&params.pattern);
        params.pattern.pEntries = &absent;
        params.pattern.cUsedEntries = 1;
        BYTEARRAYRANGE hit{};
        BOOL bFound = TRUE;
        ASSERT_EQ(ByteViewFind(view, &params, &hit, &bFound), RC_SUCCESS);
        ASSERT_FALSE(bFound);
        BYTEARRAYRANGE cached = Available(view);
        EXPECT_EQ(cached.Pos, 0u);
        EXPECT_EQ(cached.Length, 32u);
        if (bShrink) {
            // Dropping the last piece whole may leave the counter as it was.
            BYTEARRAYRANGE tail{16, 16};
            ASSERT_EQ(ByteArrayDeleteRange(array, &tail), RC_SUCCESS);
            EXPECT_EQ(Access(view, 5, 3), Bytes(a.begin() + 5, a.begin() + 8));
            continue;
        }
        EXPECT_EQ(Access(view, 14, 4), Bytes(all.begin() + 14, all.begin() + 18));
        cached = Available(view);
        EXPECT_EQ(cached.Length, 32u) << "the whole noted range was gathered";
    }
}

// Reads one after the other inside the piece of the last direct pointer
// skip the piece's look-up; they must still see every edit, and the end of
// the array where whole pieces at the end were dropped (which may leave the
// change counter as it was).
TEST(ByteView, ReadsInsideTheLastDirectPieceFollowEditsAndTheEnd)
{
    const Bytes a = Ramp(16, 1), b = Ramp(16, 2);
    ArrayRef array;
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, b.data(), b.size()), RC_SUCCESS);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, a.data(), a.size()), RC_SUCCESS);
    ASSERT_EQ(PieceCount(array), 2u);
    ViewRef view(array);
    EXPECT_EQ(Access(view, 18, 4), Bytes(b.begin() + 2, b.begin() + 6));
    EXPECT_EQ(Access(view, 20, 4), Bytes(b.begin() + 4, b.begin() + 8)) << "the same piece again";
    EXPECT_EQ(Access(view, 16, 16), b) << "all of it";
    EXPECT_EQ(Access(view, 3, 2), Bytes(a.begin() + 3, a.begin() + 5)) << "the other piece";
    EXPECT_EQ(Access(view, 30, 2), Bytes(b.begin() + 14, b.end()));

    // The last piece dropped whole: its bytes lie past the end now.
    BYTEARRAYRANGE tail{16, 16};
    ASSERT_EQ(ByteArrayDeleteRange(array, &tail), RC_SUCCESS);
    RC rc = RC_SUCCESS;
    EXPECT_TRUE(Access(view, 20, 4, &rc).empty());
    EXPECT_EQ(rc, RC_OUT_OF_RANGE);
    EXPECT_EQ(Access(view, 12, 4), Bytes(a.begin() + 12, a.end()));

    // An insert in front of the piece moves its bytes.
    const BYTE x = 0xEE;
    EXPECT_EQ(Access(view, 4, 4), Bytes(a.begin() + 4, a.begin() + 8));
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, &x, 1), RC_SUCCESS);
    EXPECT_EQ(Access(view, 4, 4), Bytes(a.begin() + 3, a.begin() + 7));
    EXPECT_EQ(Access(view, 0, 2), (Bytes{0xEE, a[0]}));
}

TEST(ByteView, DirectPointerSurvivesDeletionOfItsPiece)
{
    ArrayRef array;
    const Bytes data = Ramp(100);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, data.data(), data.size()), RC_SUCCESS);
    ViewRef view(array);
    BYTEARRAYRANGE range{10, 20};
    const BYTE *p = nullptr;
    ASSERT_EQ(ByteViewAccess(view, &range, &p), RC_SUCCESS);
    BYTEARRAYRANGE all{0, 100};
    ASSERT_EQ(ByteArrayDeleteRange(array, &all), RC_SUCCESS);
    // The storage is gone from the array but the view still holds it.
    EXPECT_EQ(Bytes(p, p + 20), Bytes(data.begin() + 10, data.begin() + 30));
}

TEST(ByteView, AllocationFailureWhileGathering)
{
    ArrayRef array;
    const Bytes a = Ramp(300, 1), b = Ramp(300, 2);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, b.data(), b.size()), RC_SUCCESS);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, a.data(), a.size()), RC_SUCCESS);
    ViewRef view(array);
    bool bSucceeded = false;
    for (long long n = 0; n < 50 && !bSucceeded; ++n) {
        MemorySetFailAfter(n);
        RC rc = 0;
        Bytes got = Access(view, 250, 100, &rc);
        MemorySetFailAfter(-1);
        if (rc == RC_SUCCESS) {
            bSucceeded = true;
            Bytes want(a.begin() + 250, a.end());
            want.insert(want.end(), b.begin(), b.begin() + 50);
            EXPECT_EQ(got, want);
        } else {
            EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
            EXPECT_EQ(Available(view).Length, 0u) << "a failed gather leaves no cached range";
        }
    }
    EXPECT_TRUE(bSucceeded);
}

// Records of four equal bytes are inserted and deleted whole on one thread
// while another reads whole records through its view: every read shows one
// record (a consistent snapshot) or fails with 2 when the array shrank.
TEST(ByteView, ReadsWhileAnotherThreadEdits)
{
    vxtest::TraceCapture trace; // reads past a shrunk end are traced
    ArrayRef array;
    for (int i = 0; i < 64; ++i) {
        const BYTE record[4] = {BYTE(i), BYTE(i), BYTE(i), BYTE(i)};
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, record, 4), RC_SUCCESS);
    }
    std::atomic<bool> bStop{false};
    // The editor goes on until the reader has read a while too, however
    // late a busy machine lets it start, or until the reader gave up.
    std::atomic<long long> cReads{0};
    std::atomic<bool> bReaderFailed{false};
    std::thread editor([&] {
        std::mt19937 rng(11);
        for (int step = 0; (step < 20000 || cReads.load() < 100) && !bReaderFailed.load(); ++step) {
            UINT64 cb = 0;
            ByteArrayQueryLength(array, &cb);
            const UINT64 records = cb / 4;
            if (records > 8 && rng() % 2 == 0) {
                BYTEARRAYRANGE range{4 * (rng() % records), 4};
                ByteArrayDeleteRange(array, &range);
            } else {
                const BYTE v = static_cast<BYTE>(rng());
                const BYTE record[4] = {v, v, v, v};
                ByteArrayInsertBytes(array, 4 * (rng() % (records + 1)), record, 4);
            }
        }
        bStop = true;
    });
    // The first failure is kept; the editor is stopped and joined before
    // anything is asserted.
    std::string failure;
    {
        ViewRef view(array);
        std::mt19937 rng(12);
        while (!bStop) {
            UINT64 cb = 0;
            RC rc = ByteViewQueryLength(view, &cb);
            if (rc != RC_SUCCESS) {
                failure = "ByteViewQueryLength returned " + std::to_string(rc);
                break;
            }
            if (cb < 8)
                continue;
            // Two records at once, so that most reads cross a piece border.
            BYTEARRAYRANGE range{4 * (rng() % (cb / 4 - 1)), 8};
            const BYTE *p = nullptr;
            rc = ByteViewAccess(view, &range, &p);
            if (rc == RC_OUT_OF_RANGE)
                continue;
            if (rc != RC_SUCCESS) {
                failure = "ByteViewAccess returned " + std::to_string(rc) + " at " + std::to_string(range.Pos);
                break;
            }
            if (!(p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) || !(p[4] == p[5] && p[5] == p[6] && p[6] == p[7])) {
                failure = "a record read torn at " + std::to_string(range.Pos);
                break;
            }
            ++cReads;
        }
    }
    bReaderFailed = !failure.empty();
    editor.join();
    EXPECT_EQ(failure, "");
}

// An array over a real file, opened as the program opens large files (a
// stream), edited and then shortened or removed by "another program".  The
// array holds [EE] + file[1, 50) + [58 59] + file[50, 100).
class EditedFile {
public:
    EditedFile()
    {
        path = dir.file("data.bin");
        const Bytes file = Ramp(100, 3);
        vxtest::WriteFile(path, std::string(file.begin(), file.end()));
        HGIO hGio = nullptr;
        EXPECT_EQ(GioCreateFile(&hGio), RC_SUCCESS);
        EXPECT_EQ(GioOpenFile(hGio, GIO_READ, path.c_str()), RC_SUCCESS);
        HBYTESTORAGE hStorage = nullptr;
        EXPECT_EQ(ByteStorageCreateFromFile(&hStorage, hGio), RC_SUCCESS);
        EXPECT_EQ(GioDestroy(hGio), RC_SUCCESS);
        EXPECT_EQ(ByteArrayAppend(array, hStorage), RC_SUCCESS);
        EXPECT_EQ(ByteStorageDestroy(hStorage), RC_SUCCESS);
        BYTEBUFFER edit;
        ByteBufferInit(&edit);
        EXPECT_EQ(ByteBufferEnsure(&edit, 1), RC_SUCCESS);
        edit.pEntries[0] = 0xEE;
        edit.cUsedEntries = 1;
        const BYTEARRAYRANGE first{0, 1};
        EXPECT_EQ(ByteArrayWriteBuffer(array, &first, &edit), RC_SUCCESS);
        ByteBufferClear(&edit);
        const BYTE xy[2] = {0x58, 0x59};
        EXPECT_EQ(ByteArrayInsertBytes(array, 50, xy, 2), RC_SUCCESS);
        shown = file;
        shown[0] = 0xEE;
        shown.insert(shown.begin() + 50, xy, xy + 2);
    }

    vxtest::TempDir dir;
    std::string path;
    Bytes shown; // what the array holds while the file is whole
    ArrayRef array;
};

struct ReadAvailableResult {
    RC rc = RC_SUCCESS;
    Bytes bytes;
    Bytes unreadable;
    UINT64 count = 99;
};

ReadAvailableResult ReadAvailable(HBYTEVIEW hView, UINT64 pos, UINT64 cb)
{
    ReadAvailableResult out;
    BYTEBUFFER buffer, mask;
    ByteBufferInit(&buffer);
    ByteBufferInit(&mask);
    const BYTEARRAYRANGE range{pos, cb};
    out.rc = ByteViewReadAvailable(hView, &range, &buffer, &mask, &out.count);
    if (out.rc == RC_SUCCESS) {
        out.bytes.assign(buffer.pEntries, buffer.pEntries + buffer.cUsedEntries);
        out.unreadable.assign(mask.pEntries, mask.pEntries + mask.cUsedEntries);
    }
    ByteBufferClear(&buffer);
    ByteBufferClear(&mask);
    return out;
}

UINT64 UnreadableLength(HBYTEVIEW hView, UINT64 pos, UINT64 cb)
{
    const BYTEARRAYRANGE range{pos, cb};
    UINT64 n = 99;
    EXPECT_EQ(ByteViewQueryUnreadableLength(hView, &range, &n), RC_SUCCESS);
    return n;
}

TEST(ByteViewReadAvailable, AWholeFileReadsAsAnAccessDoes)
{
    EditedFile f;
    const Bytes &shown = f.shown;
    ViewRef view(f.array);
    const ReadAvailableResult all = ReadAvailable(view, 0, 102);
    ASSERT_EQ(all.rc, RC_SUCCESS);
    EXPECT_EQ(all.bytes, shown);
    EXPECT_EQ(all.unreadable, Bytes(102, 0));
    EXPECT_EQ(all.count, 0u);
    EXPECT_EQ(UnreadableLength(view, 0, 102), 0u);
    EXPECT_EQ(Access(view, 0, 102), shown);
}

// Shortened to 10 bytes, to none, or removed (its bytes stay readable
// through the open stream): what can still be read is read, the rest is 0
// and marked.
TEST(ByteViewReadAvailable, ReadsWhatIsLeftAndMarksTheRest)
{
    struct Case {
        const char *name;
        long length; // -1: the file is removed
        UINT64 lostBefore50, lostAfter;
    };
    for (const Case &c : {Case{"to 10 bytes", 10, 40, 50}, Case{"to 0 bytes", 0, 49, 50}, Case{"removed", -1, 0, 0}}) {
        SCOPED_TRACE(c.name);
        EditedFile f;
        const Bytes &shown = f.shown;
        if (c.length < 0)
            ASSERT_EQ(::unlink(f.path.c_str()), 0);
        else
            ASSERT_EQ(::truncate(f.path.c_str(), c.length), 0);
        ViewRef view(f.array);
        const ReadAvailableResult all = ReadAvailable(view, 0, 102);
        ASSERT_EQ(all.rc, RC_SUCCESS);
        Bytes want = shown;
        Bytes marks(102, 0);
        const UINT64 kept = 50 - c.lostBefore50; // the edited byte and the file's bytes before it
        for (UINT64 i = kept; i < 50; ++i)
            want[i] = 0, marks[i] = 1;
        for (UINT64 i = 102 - c.lostAfter; i < 102; ++i)
            want[i] = 0, marks[i] = 1;
        EXPECT_EQ(all.bytes, want);
        EXPECT_EQ(all.unreadable, marks);
        EXPECT_EQ(all.count, c.lostBefore50 + c.lostAfter);
        EXPECT_EQ(all.bytes[0], 0xEE) << "the edit lives in memory";
        EXPECT_EQ(all.bytes[50], 0x58);
        EXPECT_EQ(UnreadableLength(view, 0, 102), c.lostBefore50 + c.lostAfter);
        EXPECT_EQ(UnreadableLength(view, 40, 14), c.lostBefore50 == 0 ? 0u : 10u + (c.lostAfter > 0 ? 2u : 0u));
        // A part of the range: the marks line up with it.
        const ReadAvailableResult part = ReadAvailable(view, 48, 6);
        ASSERT_EQ(part.rc, RC_SUCCESS);
        EXPECT_EQ(part.unreadable, Bytes(marks.begin() + 48, marks.begin() + 54));
        EXPECT_EQ(part.bytes, Bytes(want.begin() + 48, want.begin() + 54));
    }
}

// A read of what a screen shows makes one positional read a file piece and
// asks no file for its length: with every tell failing it still reads, the
// whole file and a shortened one alike.
TEST(ByteViewReadAvailable, ReadsWithoutAskingTheFileForItsLength)
{
    for (const long length : {-2L, 10L}) {
        SCOPED_TRACE(length);
        EditedFile f;
        if (length >= 0)
            ASSERT_EQ(::truncate(f.path.c_str(), length), 0);
        ViewRef view(f.array);
        vxtest::TraceCapture trace;
        const long long cInjected = GioFaultQueryInjected();
        GioFaultSetFailAfter(GIO_SLOT_TELL, 0, 0);
        const ReadAvailableResult all = ReadAvailable(view, 0, 102);
        GioFaultSetFailAfter(GIO_SLOT_ALL, -1, 0);
        ASSERT_EQ(all.rc, RC_SUCCESS);
        EXPECT_EQ(GioFaultQueryInjected(), cInjected);
        EXPECT_EQ(all.count, length < 0 ? 0u : 40u + 50u);
        EXPECT_EQ(all.bytes[0], 0xEE);
        if (length < 0)
            EXPECT_EQ(all.bytes, f.shown);
    }
}

TEST(ByteViewReadAvailable, BadArgumentsAreRefused)
{
    EditedFile f;
    ViewRef view(f.array);
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    UINT64 n = 0;
    const BYTEARRAYRANGE past{100, 3};
    const BYTEARRAYRANGE wraps{5, UINT64_MAX};
    const BYTEARRAYRANGE none{7, 0};
    EXPECT_EQ(ByteViewReadAvailable(nullptr, &none, &buffer, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewReadAvailable(view, nullptr, &buffer, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewReadAvailable(view, &none, nullptr, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewReadAvailable(view, &past, &buffer, nullptr, nullptr), RC_OUT_OF_RANGE);
    EXPECT_EQ(ByteViewReadAvailable(view, &wraps, &buffer, nullptr, nullptr), RC_OUT_OF_RANGE);
    BYTEBUFFER wide;
    ByteBufferInit(&wide);
    wide.ctEntrySize = 2;
    EXPECT_EQ(ByteViewReadAvailable(view, &none, &buffer, &wide, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewReadAvailable(view, &none, &buffer, nullptr, &n), RC_SUCCESS);
    EXPECT_EQ(buffer.cUsedEntries, 0u);
    EXPECT_EQ(ByteViewQueryUnreadableLength(view, &past, &n), RC_OUT_OF_RANGE);
    EXPECT_EQ(ByteViewQueryUnreadableLength(view, &wraps, &n), RC_OUT_OF_RANGE);
    EXPECT_EQ(ByteViewQueryUnreadableLength(view, &none, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewQueryUnreadableLength(nullptr, &none, &n), RC_INVALID_PARAMETER);
    ByteBufferClear(&buffer);
}

} // namespace
