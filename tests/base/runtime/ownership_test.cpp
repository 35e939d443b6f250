#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "grammarholder.h"
#include "ownership_int.h"
#include "sanitizers.h"
#include "tracecapture.h"

namespace {

struct Counted {
    static inline int cLive = 0;
    int value;
    explicit Counted(int v) noexcept : value(v) { ++cLive; }
    ~Counted() { --cLive; }
};

struct Plain {
    int a;
    double b;
    void *p;
};

TEST(OwnershipNew, ConstructsAndDestroysThroughTheAllocationSeam)
{
    Counted *p = vx::New<Counted>(7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value, 7);
    EXPECT_EQ(Counted::cLive, 1);
    vx::Delete(p);
    EXPECT_EQ(Counted::cLive, 0);
    vx::Delete<Counted>(nullptr);

    // A failing allocation gives NULL and constructs nothing.
    MemorySetFailAfter(0);
    Counted *pFailed = vx::New<Counted>(1);
    MemorySetFailAfter(-1);
    EXPECT_EQ(pFailed, nullptr);
    EXPECT_EQ(Counted::cLive, 0);
}

TEST(OwnershipNew, MembersWithoutAnInitialiserStartAsZero)
{
    // Dirty the allocator's recent blocks so that zeroes are not luck.
    std::vector<void *> dirty;
    for (int i = 0; i < 16; ++i) {
        void *pv = Alloc(sizeof(Plain));
        std::memset(pv, 0xA5, sizeof(Plain));
        dirty.push_back(pv);
    }
    for (void *pv : dirty)
        Free(pv);
    Plain *p = vx::New<Plain>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->a, 0);
    EXPECT_EQ(p->b, 0.0);
    EXPECT_EQ(p->p, nullptr);
    vx::Delete(p);
}

TEST(OwnershipRef, GivesBackItsReferenceOnEveryPathOut)
{
    vxtest::TraceCapture trace;
    HBYTEARRAY hArray = nullptr;
    ASSERT_EQ(ByteArrayCreate(&hArray), RC_SUCCESS);
    {
        vx::Ref<HBYTEARRAY> shared;
        ASSERT_EQ(shared.Share(hArray), RC_SUCCESS);
        EXPECT_EQ(shared.get(), hArray);
        vx::Ref<HBYTEARRAY> moved(std::move(shared));
        EXPECT_FALSE(shared);
        EXPECT_TRUE(moved);
        // Released when `moved` goes: the array then has one reference left,
        // which the destroy below gives back (a second destroy would be a
        // release of a freed array, caught by AddressSanitizer).
    }
    EXPECT_EQ(ByteArrayDestroy(hArray), RC_SUCCESS);

    // out() lends the slot to a call that makes the object.
    vx::Ref<HBYTEARRAY> made;
    ASSERT_EQ(ByteArrayCreate(made.out()), RC_SUCCESS);
    EXPECT_TRUE(made);
    HBYTEARRAY hTaken = made.release();
    EXPECT_FALSE(made);
    made.reset(hTaken);
    EXPECT_EQ(made.get(), hTaken);
    // Sharing NULL empties the holder.
    EXPECT_EQ(made.Share(nullptr), RC_SUCCESS);
    EXPECT_FALSE(made);
}

// The entries a core call put into a buffer go with the holder (the
// sanitizer run would report them as leaked otherwise).
TEST(OwnershipOwnedBuffer, StartsEmptyAndFreesWhatTheCoreFilledIn)
{
    vx::OwnedBuffer<BYTEBUFFER> bytes;
    EXPECT_EQ(bytes->cUsedEntries, 0u);
    EXPECT_EQ(bytes->pEntries, nullptr);
    ASSERT_EQ(ByteBufferEnsure(bytes.get(), 300), RC_SUCCESS);
    EXPECT_NE(bytes->pEntries, nullptr);

    vx::OwnedBuffer<UNICODEBUFFER> units;
    EXPECT_EQ(units->cUsedEntries, 0);
    ASSERT_EQ(UnicodeBufferEnsure(units.get(), 300), RC_SUCCESS);
    EXPECT_NE(units->pEntries, nullptr);
}

TEST(OwnershipScopeExit, RunsUnlessDismissed)
{
    int cRuns = 0;
    {
        vx::ScopeExit guard([&] { ++cRuns; });
    }
    EXPECT_EQ(cRuns, 1);
    {
        vx::ScopeExit guard([&] { ++cRuns; });
        guard.Dismiss();
    }
    EXPECT_EQ(cRuns, 1);
}

struct Notices {
    std::vector<std::pair<int, int>> seen; // {will, operation}
};

RC _Record(HBYTEARRAY, void *pUserData, BOOL bWill, BYTEARRAY_CHANGE, BYTEARRAY_OPERATION operation,
           const BYTEARRAYRANGE *)
{
    static_cast<Notices *>(pUserData)->seen.emplace_back(bWill ? 1 : 0, static_cast<int>(operation));
    return RC_SUCCESS;
}

TEST(OwnershipEditingBracket, ClosesTheBracketOnAnEarlyReturn)
{
    vx::Ref<HBYTEARRAY> array;
    ASSERT_EQ(ByteArrayCreate(array.out()), RC_SUCCESS);
    Notices notices;
    ASSERT_EQ(ByteArrayAddChangeCallback(array.get(), _Record, &notices), RC_SUCCESS);
    BYTEARRAYRANGE range = {0, 0};
    auto edit = [&](bool bFailEarly) -> RC {
        vx::EditingBracket bracket(array.get());
        RC rc = bracket.Start(BYTEARRAY_CHANGE_NUMBER, &range);
        if (rc != RC_SUCCESS)
            return rc;
        if (bFailEarly)
            return RC_INVALID_PARAMETER;
        return bracket.End();
    };
    EXPECT_EQ(edit(true), RC_INVALID_PARAMETER);
    EXPECT_EQ(edit(false), RC_SUCCESS);
    const std::vector<std::pair<int, int>> expected = {
        {1, BYTEARRAY_OPERATION_EDITING}, {0, BYTEARRAY_OPERATION_EDITING},
        {1, BYTEARRAY_OPERATION_EDITING}, {0, BYTEARRAY_OPERATION_EDITING}};
    EXPECT_EQ(notices.seen, expected);
}

TEST(OwnershipChangeSuspension, ResumesOnEveryPathOut)
{
    vxtest::TraceCapture trace;
    vxtest::GrammarHolder grammar;
    ASSERT_NE(grammar.get(), nullptr);
    BOOL bEnabled = FALSE;
    {
        vx::ChangeSuspension suspension(grammar.get());
        ASSERT_EQ(GrammarQueryChangeCallbackEnabled(grammar.get(), &bEnabled), RC_SUCCESS);
        EXPECT_FALSE(bEnabled);
    }
    ASSERT_EQ(GrammarQueryChangeCallbackEnabled(grammar.get(), &bEnabled), RC_SUCCESS);
    EXPECT_TRUE(bEnabled);
    {
        vx::ChangeSuspension suspension(grammar.get());
        EXPECT_EQ(suspension.Resume(), RC_SUCCESS);
        ASSERT_EQ(GrammarQueryChangeCallbackEnabled(grammar.get(), &bEnabled), RC_SUCCESS);
        EXPECT_TRUE(bEnabled);
    }
    // Resumed once only: a second resume would trace the imbalance.
    EXPECT_FALSE(trace.Contains("more often enabled than disabled"));
}

// Prefaulting keeps every byte, wherever the block starts and ends within
// its pages.
TEST(OwnershipPrefaultBlock, ChangesNoByte)
{
    const size_t cbArea = 5 * 4096;
    void *pArea = vx::AllocPages(cbArea);
    ASSERT_NE(pArea, nullptr);
    BYTE *pBytes = static_cast<BYTE *>(pArea);
    for (size_t k = 0; k < cbArea; ++k)
        pBytes[k] = static_cast<BYTE>(k * 7 + 3);
    const struct {
        size_t offset;
        size_t cb;
    } aCases[] = {{0, cbArea}, {1, 1}, {4095, 2}, {100, 3 * 4096}, {4096, 4096}, {3, cbArea - 3}};
    for (const auto &c : aCases) {
        vx::PrefaultBlock(pBytes + c.offset, c.cb);
        for (size_t k = 0; k < cbArea; ++k)
            ASSERT_EQ(pBytes[k], static_cast<BYTE>(k * 7 + 3)) << "block at " << c.offset << " of " << c.cb;
    }
    vx::PrefaultBlock(nullptr, 10);
    vx::PrefaultBlock(pBytes, 0);
    vx::FreePages(pArea, cbArea);
}

// A block given back serves the next request of its page-rounded size, the
// newest first, and no other size; an injected failure leaves it kept.
TEST(OwnershipRecycledPages, AKeptBlockServesItsSizeOnly)
{
    vx::ReleaseRecycledPages();
    const size_t cbBig = size_t{4} << 20, cbSmall = size_t{2} << 20;
    void *pOld = vx::AllocRecycledPages(cbBig);
    void *pNew = vx::AllocRecycledPages(cbBig);
    ASSERT_NE(pOld, nullptr);
    ASSERT_NE(pNew, nullptr);
    std::memset(pOld, 0x11, cbBig);
    std::memset(pNew, 0x22, cbBig);
    vx::RecyclePages(pOld, cbBig);
    vx::RecyclePages(pNew, cbBig);
    EXPECT_EQ(vx::QueryRecycledPages(), 2 * cbBig);

    void *pOther = vx::AllocRecycledPages(cbSmall);
    ASSERT_NE(pOther, nullptr);
    EXPECT_NE(pOther, pOld);
    EXPECT_NE(pOther, pNew);
    EXPECT_EQ(vx::QueryRecycledPages(), 2 * cbBig);

    MemorySetFailAfter(0);
    EXPECT_EQ(vx::AllocRecycledPages(cbBig), nullptr);
    MemorySetFailAfter(-1);
    EXPECT_EQ(vx::QueryRecycledPages(), 2 * cbBig);

    // A request a little short of the size takes the same pages.
    void *pAgain = vx::AllocRecycledPages(cbBig - 100);
    EXPECT_EQ(pAgain, pNew);
    EXPECT_EQ(vx::QueryRecycledPages(), cbBig);
    std::memset(pAgain, 0x33, cbBig - 100);
    EXPECT_EQ(static_cast<BYTE *>(pAgain)[cbBig - 101], 0x33);

    vx::FreePages(pAgain, cbBig - 100);
    vx::RecyclePages(pOther, cbSmall);
    EXPECT_EQ(vx::QueryRecycledPages(), cbBig + cbSmall);
    vx::ReleaseRecycledPages();
    EXPECT_EQ(vx::QueryRecycledPages(), 0u);
    vx::RecyclePages(nullptr, cbBig);
    vx::RecyclePages(pOld, 0);
    EXPECT_EQ(vx::QueryRecycledPages(), 0u);
    EXPECT_EQ(vx::AllocRecycledPages(0), nullptr);
}

// Trees go on any thread (a run's worker, the window's thread): blocks
// given back and taken at once from several threads are each handed to one
// taker only, and the store counts what it keeps.
TEST(OwnershipRecycledPages, ThreadsShareTheStore)
{
    vx::ReleaseRecycledPages();
    constexpr int kThreads = 4, kRounds = 40;
    const size_t cb = size_t{2} << 20;
    std::atomic<int> cClashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto *p = static_cast<BYTE *>(vx::AllocRecycledPages(cb));
                if (p == nullptr) {
                    ++cClashes;
                    continue;
                }
                // Marks the block as this thread's; another taker would overwrite it.
                std::memset(p, t + 1, 4096);
                std::memset(p + cb - 4096, t + 1, 4096);
                std::this_thread::yield();
                if (p[0] != t + 1 || p[cb - 1] != t + 1)
                    ++cClashes;
                vx::RecyclePages(p, cb);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(cClashes.load(), 0);
    const size_t cbKept = vx::QueryRecycledPages();
    EXPECT_GE(cbKept, cb);
    EXPECT_LE(cbKept, kThreads * cb);
    EXPECT_EQ(cbKept % cb, 0u);
    vx::ReleaseRecycledPages();
}

#if !VX_UNDER_ASAN && !VX_UNDER_TSAN
// The page faults this thread takes while it fills the block with one byte.
long FaultsWhileFilling(void *pv, size_t cb, BYTE b)
{
    rusage before;
    rusage after;
    if (getrusage(RUSAGE_THREAD, &before) != 0)
        return -1;
    std::memset(pv, b, cb);
    if (getrusage(RUSAGE_THREAD, &after) != 0)
        return -1;
    return after.ru_minflt - before.ru_minflt;
}

// After a prefault, writing the whole block takes no page fault: the writes
// that edits make later do not stop for the kernel.  (Under the sanitizers
// the first checks of a block fault their shadow pages in.)
TEST(OwnershipPrefaultBlock, LaterWritesTakeNoPageFault)
{
    const size_t cb = 64 * 4096;
    void *pBlock = vx::AllocPages(cb);
    ASSERT_NE(pBlock, nullptr);
    vx::PrefaultBlock(pBlock, cb);
    EXPECT_EQ(FaultsWhileFilling(pBlock, cb, 0x5A), 0);
    EXPECT_EQ(static_cast<BYTE *>(pBlock)[cb - 1], 0x5A);
    vx::FreePages(pBlock, cb);
}

bool OwnershipKernelPopulatesPages()
{
    void *pv = vx::AllocPages(4096);
    const bool bPopulates = madvise(pv, 4096, MADV_POPULATE_WRITE) == 0;
    vx::FreePages(pv, 4096);
    return bPopulates;
}

// A block handed to the prefault thread is written without a page fault
// once the thread is done with it; the thread changes no byte, also of a
// block its owner writes into while it works.
TEST(OwnershipPrefaultBlockAhead, TheOwnerWritesWithoutPageFaults)
{
    if (!OwnershipKernelPopulatesPages())
        GTEST_SKIP() << "the kernel cannot populate pages";
    const size_t cb = size_t{8} << 20;
    void *pBlock = vx::AllocPages(cb);
    ASSERT_NE(pBlock, nullptr);
    size_t cHanded = 0, cDone = 0;
    (void)vx::QueryPrefaultWorker(&cHanded, &cDone);
    ASSERT_TRUE(vx::PrefaultBlockAhead(pBlock, cb));
    // Written at once, while the thread may still be at it.
    std::memset(pBlock, 0x3C, cb / 2);
    vx::PrefaultWaitFor(pBlock);
    size_t cHandedAfter = 0, cDoneAfter = 0;
    EXPECT_TRUE(vx::QueryPrefaultWorker(&cHandedAfter, &cDoneAfter));
    EXPECT_EQ(cHandedAfter, cHanded + 1);
    EXPECT_EQ(cDoneAfter, cDone + 1);
    const auto *pBytes = static_cast<const BYTE *>(pBlock);
    EXPECT_EQ(pBytes[0], 0x3C);
    EXPECT_EQ(pBytes[cb / 2 - 1], 0x3C);
    EXPECT_EQ(pBytes[cb / 2], 0);
    if (!VX_UNDER_ASAN && !VX_UNDER_TSAN)
        EXPECT_EQ(FaultsWhileFilling(static_cast<BYTE *>(pBlock) + cb / 2, cb / 2, 0x5A), 0);
    vx::PrefaultSettle(pBlock);
    vx::FreePages(pBlock, cb);
}

// Blocks may be freed straight after they were handed over, queued or
// being populated: the settle before the free drops or waits for each.
TEST(OwnershipPrefaultBlockAhead, BlocksSettledRightAwayMayBeFreed)
{
    const size_t cb = size_t{4} << 20;
    for (int round = 0; round < 16; ++round) {
        void *apBlocks[4] = {};
        for (void *&pv : apBlocks) {
            pv = vx::AllocPages(cb);
            ASSERT_NE(pv, nullptr);
            (void)vx::PrefaultBlockAhead(pv, cb);
        }
        for (void *pv : apBlocks) {
            vx::PrefaultSettle(pv);
            vx::FreePages(pv, cb);
        }
    }
    // The thread goes on with blocks handed over later.
    void *pv = vx::AllocPages(cb);
    ASSERT_NE(pv, nullptr);
    if (vx::PrefaultBlockAhead(pv, cb))
        vx::PrefaultWaitFor(pv);
    vx::PrefaultSettle(pv);
    vx::FreePages(pv, cb);
}

#if !VX_UNDER_TSAN
// A child of fork has no prefault thread of its parent's: it starts its own
// for the blocks it hands over, and waiting for one of them returns.
TEST(OwnershipPrefaultBlockAhead, AForkedChildStartsItsOwnThread)
{
    if (!OwnershipKernelPopulatesPages())
        GTEST_SKIP() << "the kernel cannot populate pages";
    const size_t cb = size_t{4} << 20;
    void *pParents = vx::AllocPages(cb);
    ASSERT_NE(pParents, nullptr);
    ASSERT_TRUE(vx::PrefaultBlockAhead(pParents, cb));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        void *pv = vx::AllocPages(cb);
        size_t cDone = 0, cDoneAfter = 0;
        (void)vx::QueryPrefaultWorker(nullptr, &cDone);
        const bool bHanded = pv != nullptr && vx::PrefaultBlockAhead(pv, cb);
        vx::PrefaultWaitFor(pv);
        (void)vx::QueryPrefaultWorker(nullptr, &cDoneAfter);
        vx::PrefaultSettle(pParents);
        _exit(bHanded && cDoneAfter == cDone + 1 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    vx::PrefaultSettle(pParents);
    vx::FreePages(pParents, cb);
}
#endif

// A recycled block still has its pages: writing it all again takes no page
// fault, where a fresh block faults its pages in one by one.
TEST(OwnershipRecycledPages, WritingARecycledBlockTakesNoPageFault)
{
    vx::ReleaseRecycledPages();
    const size_t cb = size_t{8} << 20;
    void *pBlock = vx::AllocRecycledPages(cb);
    ASSERT_NE(pBlock, nullptr);
    std::memset(pBlock, 0x5A, cb);
    vx::RecyclePages(pBlock, cb);
    void *pAgain = vx::AllocRecycledPages(cb);
    ASSERT_EQ(pAgain, pBlock);
    const long recycled = FaultsWhileFilling(pAgain, cb, 0xA5);
    // The kernel may take back a few of the freed pages when memory runs
    // short; a fresh block faults in every one.
    void *pFresh = vx::AllocPages(cb);
    ASSERT_NE(pFresh, nullptr);
    const long fresh = FaultsWhileFilling(pFresh, cb, 0xA5);
    EXPECT_GE(recycled, 0);
    EXPECT_LE(recycled, fresh / 10);
    vx::FreePages(pFresh, cb);
    vx::FreePages(pAgain, cb);
}
#endif

} // namespace
