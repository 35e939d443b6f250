// The byte array's reader/writer lock: nesting on one thread, several arrays
// held at once, a listener reading the array it hears about, threads that
// end while they hold or own a slot, the fallback without membarrier, and
// readers on several threads while an editor makes the lock switch between
// its slow and fast modes.  Each case runs with the lock slow and fast (fast
// where this build and the kernel allow it).
#include "arraybuilder.h"
#include "arraylock_int.h"
#include "bytearray.h"
#include "bytearray_int.h"
#include "bytearrayruns.h"

#include "bytestorage.h"
#include "rc.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

BYTEARRAYRANGE R(UINT64 pos, UINT64 cb)
{
    return BYTEARRAYRANGE{pos, cb};
}

using Array = vxtest::ArrayRef;

std::string Content(HBYTEARRAY h)
{
    UINT64 cb = 0;
    EXPECT_EQ(ByteArrayQueryLength(h, &cb), RC_SUCCESS);
    std::string out(cb, '\0');
    BYTEARRAYRANGE all = R(0, cb);
    EXPECT_EQ(ByteArrayReadBytes(h, &all, reinterpret_cast<BYTE *>(out.data())), RC_SUCCESS);
    return out;
}

// Allows fast mode for the test's lifetime, or forbids it (as without
// membarrier), and allows it again afterwards.
class FastModeScope {
public:
    explicit FastModeScope(bool bAllow) { vx::ArrayLockAllowFastMode(bAllow); }
    ~FastModeScope() { vx::ArrayLockAllowFastMode(true); }
    FastModeScope(const FastModeScope &) = delete;
    FastModeScope &operator=(const FastModeScope &) = delete;
};

// Reads until the lock turns fast (bounded).
bool ReadUntilFast(HBYTEARRAY h)
{
    BYTE b;
    BYTEARRAYRANGE r = R(0, 1);
    for (uint32_t i = 0; i < 2 * vx::ArrayLock::kSlowReadsBeforeFast && !ByteArrayReadersAreFastInt(h); ++i)
        if (ByteArrayReadBytes(h, &r, &b) != RC_SUCCESS)
            return false;
    return ByteArrayReadersAreFastInt(h) != FALSE;
}

// Runs fn on its own thread and fails the test, loudly, when it does not
// end in time: a deadlock here would otherwise hang the test run.
void FinishesWithin(std::chrono::seconds limit, const char *what, std::function<void()> fn)
{
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool bDone = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread t([shared, fn] {
        fn();
        std::lock_guard<std::mutex> guard(shared->m);
        shared->bDone = true;
        shared->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->m);
    if (!shared->cv.wait_for(lock, limit, [&] { return shared->bDone; })) {
        std::fprintf(stderr, "deadlock: %s did not finish\n", what);
        std::abort();
    }
    lock.unlock();
    t.join();
}

enum class Mode { kSlow, kFast };

std::string ModeName(const testing::TestParamInfo<Mode> &info)
{
    return info.param == Mode::kFast ? "Fast" : "Slow";
}

// Puts h's lock in the mode of the test; false (and the test is skipped)
// when fast mode is not possible here.
bool EnterMode(HBYTEARRAY h, Mode mode)
{
    if (mode == Mode::kSlow) {
        // An edit makes the lock slow; the reads of a test stay far below the
        // count that turns it fast again.
        UINT64 cb = 0;
        BYTE b = 0;
        BYTEARRAYRANGE last = R(0, 1);
        if (ByteArrayQueryLength(h, &cb) != RC_SUCCESS || ByteArrayInsertBytes(h, cb, &b, 1) != RC_SUCCESS)
            return false;
        last.Pos = cb;
        return ByteArrayDeleteRange(h, &last) == RC_SUCCESS && !ByteArrayReadersAreFastInt(h);
    }
    return vx::ArrayLockFastModeAvailable() && ReadUntilFast(h);
}

class ArrayLockModes : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        if (GetParam() == Mode::kFast && !vx::ArrayLockFastModeAvailable())
            GTEST_SKIP() << "no fast mode in this build or on this kernel";
    }
};

// A thread that holds the shared side may read again, even while an edit
// waits for it (with a plain counter lock the inner read would wait for the
// edit and the edit for the outer hold).
TEST_P(ArrayLockModes, NestedReadWhileAnEditWaits)
{
    vxtest::TraceCapture trace;
    Array a;
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "0123456789", 10), RC_SUCCESS);
    ASSERT_TRUE(EnterMode(a, GetParam()));

    FinishesWithin(20s, "nested read", [&] {
        ByteArrayLockShared(a);
        std::atomic<bool> bEdited{false};
        std::thread editor([&] {
            EXPECT_EQ(ByteArrayInsertBytes(a, 0, "ab", 2), RC_SUCCESS);
            bEdited = true;
        });
        std::this_thread::sleep_for(30ms);
        // The edit waits for this thread's hold.
        EXPECT_FALSE(bEdited.load());
        BYTE out[4];
        BYTEARRAYRANGE r = R(3, 4);
        EXPECT_EQ(ByteArrayReadBytes(a, &r, out), RC_SUCCESS);
        EXPECT_EQ(std::memcmp(out, "3456", 4), 0);
        // Deeper still, through the byte view's way of reading.
        ByteArrayLockShared(a);
        BYTEARRAY_PIECE piece;
        EXPECT_EQ(ByteArrayQueryPieceAt(a, 9, &piece), RC_SUCCESS);
        EXPECT_EQ(ByteArrayQueryLengthLocked(a), 10u);
        ByteArrayUnlockShared(a);
        EXPECT_EQ(ByteArrayReadBytes(a, &r, out), RC_SUCCESS);
        EXPECT_FALSE(bEdited.load());
        ByteArrayUnlockShared(a);
        editor.join();
        EXPECT_TRUE(bEdited.load());
    });
    EXPECT_EQ(Content(a), "ab0123456789");
    EXPECT_FALSE(ByteArrayReadersAreFastInt(a));
}

// One thread holding several arrays at once, released in every order, more
// of them than the thread notes (the rest are held correctly but do not
// nest); afterwards every array can be edited, so nothing stayed held.
TEST_P(ArrayLockModes, SeveralArraysHeldAtOnce)
{
    vxtest::TraceCapture trace;
    constexpr int kArrays = vx::arraylock::kMaxHeld + 3;
    static_assert(kArrays % 3 != 0);
    std::vector<std::unique_ptr<Array>> arrays;
    for (int i = 0; i < kArrays; ++i) {
        arrays.push_back(std::make_unique<Array>());
        std::string text(8, static_cast<char>('a' + i));
        ASSERT_EQ(ByteArrayInsertBytes(*arrays.back(), 0, text.data(), text.size()), RC_SUCCESS);
        ASSERT_TRUE(EnterMode(*arrays.back(), GetParam()));
    }
    struct Order {
        const char *name;
        std::function<int(int)> at; // k-th release releases array at(k)
    };
    const Order orders[] = {
        {"reverse", [](int k) { return kArrays - 1 - k; }},
        {"same", [](int k) { return k; }},
        {"scattered", [](int k) { return (k * 3) % kArrays; }}, // 3 and kArrays are coprime
    };
    for (const Order &order : orders) {
        SCOPED_TRACE(order.name);
        FinishesWithin(20s, order.name, [&] {
            for (int i = 0; i < kArrays; ++i)
                ByteArrayLockShared(*arrays[i]);
            // Each held array reads, also nested, while the others are held.
            for (int i = 0; i < kArrays; ++i) {
                BYTE out[8];
                BYTEARRAYRANGE r = R(0, 8);
                EXPECT_EQ(ByteArrayReadBytes(*arrays[i], &r, out), RC_SUCCESS);
                EXPECT_EQ(out[7], 'a' + i);
            }
            for (int k = 0; k < kArrays; ++k)
                ByteArrayUnlockShared(*arrays[order.at(k)]);
            for (int i = 0; i < kArrays; ++i)
                EXPECT_EQ(ByteArrayInsertBytes(*arrays[i], 0, "+", 1), RC_SUCCESS);
        });
        for (int i = 0; i < kArrays; ++i) {
            BYTEARRAYRANGE first = R(0, 1);
            ASSERT_EQ(ByteArrayDeleteRange(*arrays[i], &first), RC_SUCCESS);
            ASSERT_TRUE(EnterMode(*arrays[i], GetParam()));
        }
    }
}

// A will-delete listener copies the bytes about to go (as the document's
// undo does) and reads them: the lock is not held while listeners run.
TEST_P(ArrayLockModes, WillDeleteListenerReadsTheArray)
{
    vxtest::TraceCapture trace;
    Array a;
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "keep-DROP-keep", 14), RC_SUCCESS);
    ASSERT_TRUE(EnterMode(a, GetParam()));
    struct Seen {
        std::string read;
        std::string copied;
    } seen;
    auto listener = [](HBYTEARRAY h, void *pUser, BOOL bWill, BYTEARRAY_CHANGE, BYTEARRAY_OPERATION op,
                       const BYTEARRAYRANGE *pRange) -> RC {
        if (!bWill || op != BYTEARRAY_OPERATION_DELETE)
            return RC_SUCCESS;
        Seen *pSeen = static_cast<Seen *>(pUser);
        std::string bytes(pRange->Length, '\0');
        RC rc = ByteArrayReadBytes(h, pRange, reinterpret_cast<BYTE *>(bytes.data()));
        if (rc != RC_SUCCESS)
            return rc;
        pSeen->read = bytes;
        HBYTEARRAY hCopy;
        rc = ByteArrayCreateFromByteArrayRange(&hCopy, pRange, h);
        if (rc != RC_SUCCESS)
            return rc;
        pSeen->copied = Content(hCopy);
        return ByteArrayDestroy(hCopy);
    };
    ASSERT_EQ(ByteArrayAddChangeCallback(a, listener, &seen), RC_SUCCESS);
    BYTEARRAYRANGE r = R(5, 5);
    FinishesWithin(20s, "delete with a reading listener", [&] { EXPECT_EQ(ByteArrayDeleteRange(a, &r), RC_SUCCESS); });
    EXPECT_EQ(seen.read, "DROP-");
    EXPECT_EQ(seen.copied, "DROP-");
    EXPECT_EQ(Content(a), "keep-keep");
}

// A thread that ends while it holds the shared side gives it back, so edits
// are not blocked for ever; so does one that ends holding a nested hold and
// several arrays.
TEST_P(ArrayLockModes, ThreadEndingWhileHoldingGivesItsHoldsBack)
{
    if (VX_ARRAYLOCK_PLAIN)
        GTEST_SKIP() << "a plain shared mutex keeps the holds of an ended thread";
    vxtest::TraceCapture trace;
    Array a;
    Array b;
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "aaaa", 4), RC_SUCCESS);
    ASSERT_EQ(ByteArrayInsertBytes(b, 0, "bbbb", 4), RC_SUCCESS);
    struct Case {
        const char *name;
        std::function<void()> hold;
    };
    const Case cases[] = {
        {"one hold", [&] { ByteArrayLockShared(a); }},
        {"nested holds",
         [&] {
             ByteArrayLockShared(a);
             ByteArrayLockShared(a);
         }},
        {"two arrays, one nested",
         [&] {
             ByteArrayLockShared(b);
             ByteArrayLockShared(a);
             ByteArrayLockShared(b);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(EnterMode(a, GetParam()));
        ASSERT_TRUE(EnterMode(b, GetParam()));
        std::thread(c.hold).join();
        FinishesWithin(20s, c.name, [&] {
            EXPECT_EQ(ByteArrayInsertBytes(a, 0, "A", 1), RC_SUCCESS);
            EXPECT_EQ(ByteArrayInsertBytes(b, 0, "B", 1), RC_SUCCESS);
        });
    }
    EXPECT_EQ(Content(a), "AAAaaaa");
    EXPECT_EQ(Content(b), "BBBbbbb");
}

INSTANTIATE_TEST_SUITE_P(Modes, ArrayLockModes, testing::Values(Mode::kSlow, Mode::kFast), ModeName);

// Threads take a slot of the table on their first read and give it back
// when they end, also when many more threads than slots come and go.
TEST(ArrayLockSlots, EndedThreadsGiveTheirSlotsBack)
{
    vxtest::TraceCapture trace;
    if (!VX_ARRAYLOCK_FAST)
        GTEST_SKIP() << "this build reads through the counter only";
    Array a;
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "slots", 5), RC_SUCCESS);
    BYTE out[5];
    BYTEARRAYRANGE r = R(0, 5);
    ASSERT_EQ(ByteArrayReadBytes(a, &r, out), RC_SUCCESS); // this thread's own slot
    const size_t cBefore = vx::ArrayLockSlotsTaken();

    // Ten at once: ten more slots while they live.
    std::mutex m;
    std::condition_variable cv;
    int cReady = 0;
    bool bGo = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&] {
            BYTE mine[5];
            EXPECT_EQ(ByteArrayReadBytes(a, &r, mine), RC_SUCCESS);
            std::unique_lock<std::mutex> lock(m);
            ++cReady;
            cv.notify_all();
            cv.wait(lock, [&] { return bGo; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return cReady == 10; });
        EXPECT_EQ(vx::ArrayLockSlotsTaken(), cBefore + 10);
        bGo = true;
        cv.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(vx::ArrayLockSlotsTaken(), cBefore);

    // More threads, one after another, than the table has slots.
    for (int i = 0; i < 600; ++i) {
        std::thread([&] {
            BYTE mine[5];
            EXPECT_EQ(ByteArrayReadBytes(a, &r, mine), RC_SUCCESS);
        }).join();
    }
    EXPECT_EQ(vx::ArrayLockSlotsTaken(), cBefore);
}

// A short read's hold: an edit waits until it is given back, also when the
// reading thread holds the shared side of another lock meanwhile (the hold
// has a place of its own, so the short read need not go the slow way then).
TEST(ArrayLockQuickRead, AnEditWaitsForAShortReadsHold)
{
    if (!vx::ArrayLockFastModeAvailable())
        GTEST_SKIP() << "no fast mode in this build or on this kernel";
    vx::ArrayLock lock;
    vx::ArrayLock other;
    for (bool bHoldingOther : {false, true}) {
        SCOPED_TRACE(bHoldingOther ? "holding another lock" : "holding nothing");
        for (uint32_t i = 0; i < 2 * vx::ArrayLock::kSlowReadsBeforeFast && !lock.IsFast(); ++i) {
            lock.lock_shared();
            lock.unlock_shared();
        }
        ASSERT_TRUE(lock.IsFast());
        std::mutex m;
        std::condition_variable cv;
        int step = 0; // 1: the reader holds; 2: it may give the hold back
        std::atomic<bool> bEdited{false};
        std::thread reader([&] {
            other.lock_shared(); // the thread's first hold gives it its slot
            if (!bHoldingOther)
                other.unlock_shared();
            std::atomic<uintptr_t> *pHold = lock.TryLockSharedQuick();
            EXPECT_NE(pHold, nullptr);
            std::unique_lock<std::mutex> guard(m);
            step = 1;
            cv.notify_all();
            cv.wait(guard, [&] { return step == 2; });
            guard.unlock();
            if (pHold != nullptr)
                vx::ArrayLock::UnlockSharedQuick(pHold);
            if (bHoldingOther)
                other.unlock_shared();
        });
        {
            std::unique_lock<std::mutex> guard(m);
            cv.wait(guard, [&] { return step == 1; });
        }
        std::thread editor([&] {
            lock.lock();
            bEdited = true;
            lock.unlock();
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(bEdited) << "the edit went on while a short read held the lock";
        {
            std::lock_guard<std::mutex> guard(m);
            step = 2;
            cv.notify_all();
        }
        FinishesWithin(std::chrono::seconds(10), "the edit after the short read", [&] {
            reader.join();
            editor.join();
        });
        EXPECT_TRUE(bEdited);
        EXPECT_FALSE(lock.IsFast());
    }
}

// Without membarrier (forced here) the lock never turns fast, however much
// is read, and reads and edits still work; allowed again, it turns fast.
TEST(ArrayLockFallback, WithoutMembarrierTheLockStaysSlow)
{
    vxtest::TraceCapture trace;
    Array a;
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "fallback", 8), RC_SUCCESS);
    {
        FastModeScope scope(false);
        EXPECT_FALSE(vx::ArrayLockFastModeAvailable());
        EXPECT_FALSE(ReadUntilFast(a));
        ASSERT_EQ(ByteArrayInsertBytes(a, 8, "!", 1), RC_SUCCESS);
        EXPECT_FALSE(ReadUntilFast(a));
        EXPECT_EQ(Content(a), "fallback!");
    }
    if (vx::ArrayLockFastModeAvailable()) {
        EXPECT_TRUE(ReadUntilFast(a));
        ASSERT_EQ(ByteArrayInsertBytes(a, 0, "<", 1), RC_SUCCESS);
        EXPECT_FALSE(ByteArrayReadersAreFastInt(a));
        EXPECT_EQ(Content(a), "<fallback!");
    }
}

// Edits that keep coming keep the lock slow (only reads without edits turn
// it fast), and a few reads between edits do not turn it fast either.
TEST(ArrayLockModeSwitch, EditsKeepTheLockSlowAndQuietReadsTurnItFast)
{
    vxtest::TraceCapture trace;
    Array a;
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "0123456789abcdef", 16), RC_SUCCESS);
    BYTE out[4];
    BYTEARRAYRANGE r = R(2, 4);
    for (int k = 0; k < 2000; ++k) {
        ASSERT_EQ(ByteArrayInsertBytes(a, 16, "x", 1), RC_SUCCESS);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(ByteArrayReadBytes(a, &r, out), RC_SUCCESS);
        BYTEARRAYRANGE added = R(16, 1);
        ASSERT_EQ(ByteArrayDeleteRange(a, &added), RC_SUCCESS);
        ASSERT_FALSE(ByteArrayReadersAreFastInt(a)) << "after edit " << k;
    }
    if (!vx::ArrayLockFastModeAvailable())
        return;
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(ReadUntilFast(a));
        ASSERT_EQ(ByteArrayInsertBytes(a, 0, "y", 1), RC_SUCCESS);
        EXPECT_FALSE(ByteArrayReadersAreFastInt(a));
    }
    EXPECT_EQ(Content(a), "yyyyy0123456789abcdef");
}

// Readers on four threads, an editor, and the lock switching between slow
// and fast as the editor pauses and resumes.  The array always holds runs of
// 16 equal bytes starting at multiples of 16, and every edit adds, removes
// or replaces whole runs, so a read that mixes two states (pieces or an
// index of an older layout, bytes of a storage already let go) shows a run
// of unequal bytes.  Readers read alone, nested inside a hold (as a view and
// a read on one thread do), and two arrays at once.  Runs once with fast
// mode allowed and once without membarrier.
class ArrayLockStress : public testing::TestWithParam<bool> {};

TEST_P(ArrayLockStress, ReadersSeeWholeStatesWhileTheModeSwitches)
{
    vxtest::TraceCapture trace;
    const bool bFastAllowed = GetParam();
    FastModeScope scope(bFastAllowed);
    const bool bCanBeFast = vx::ArrayLockFastModeAvailable();
    constexpr UINT64 kRun = 16;
    Array a;
    Array other;
    std::string initial;
    for (int k = 0; k < 1024; ++k)
        initial.append(kRun, static_cast<char>(1 + k % 255));
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, initial.data(), initial.size()), RC_SUCCESS);
    ASSERT_EQ(ByteArrayInsertBytes(other, 0, initial.data(), initial.size()), RC_SUCCESS);

    std::atomic<bool> bStop{false};
    std::atomic<long> cBad{0};
    std::atomic<long> cReads{0};
    auto wholeRuns = [&](const BYTE *p, UINT64 cb) {
        for (UINT64 run = 0; run < cb; run += kRun)
            for (UINT64 i = 1; i < kRun; ++i)
                if (p[run + i] != p[run] || p[run] == 0)
                    return false;
        return true;
    };
    // Reads 1 to 4 whole runs at a random run of h.
    auto readRuns = [&](HBYTEARRAY h, std::mt19937 &rng, std::vector<BYTE> &buffer) {
        UINT64 cb = 0;
        if (ByteArrayQueryLength(h, &cb) != RC_SUCCESS || cb % kRun != 0 || cb < 4 * kRun) {
            ++cBad;
            return;
        }
        UINT64 cRuns = 1 + rng() % 4;
        BYTEARRAYRANGE r = R(kRun * (rng() % (cb / kRun - cRuns + 1)), kRun * cRuns);
        RC rc = ByteArrayReadBytes(h, &r, buffer.data());
        // An edit between the length query and the read may shorten it.
        if (rc == RC_SUCCESS ? !wholeRuns(buffer.data(), r.Length) : rc != RC_OUT_OF_RANGE)
            ++cBad;
    };
    auto reader = [&](uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<BYTE> buffer(4 * kRun);
        while (!bStop.load(std::memory_order_relaxed)) {
            switch (rng() % 4) {
            case 0:
            case 1:
                readRuns(a, rng, buffer);
                break;
            case 2: {
                // A hold, a run through the pieces as the view reads, and a
                // nested read.
                ByteArrayLockShared(a);
                UINT64 cbLocked = ByteArrayQueryLengthLocked(a);
                UINT64 pos = kRun * (rng() % (cbLocked / kRun));
                BYTE run[kRun];
                if (!vxtest::CopyThroughPieces(a, pos, kRun, run) || !wholeRuns(run, kRun))
                    ++cBad;
                BYTEARRAYRANGE r = R(pos, kRun);
                if (ByteArrayReadBytes(a, &r, buffer.data()) != RC_SUCCESS ||
                    std::memcmp(buffer.data(), run, kRun) != 0)
                    ++cBad; // the hold keeps the content as it was
                ByteArrayUnlockShared(a);
                break;
            }
            default:
                // Two arrays at once, the second taken while the first is held.
                ByteArrayLockShared(other);
                readRuns(a, rng, buffer);
                readRuns(other, rng, buffer);
                ByteArrayUnlockShared(other);
                break;
            }
            cReads.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> readers;
    for (uint32_t seed = 31; seed < 35; ++seed)
        readers.emplace_back(reader, seed);

    std::mt19937 rng(30);
    BYTE run[kRun];
    int cFastSeen = 0;
    for (int burst = 0; burst < 80; ++burst) {
        if (ByteArrayReadersAreFastInt(a))
            ++cFastSeen;
        // Bursts of 1 to 40 edits: the first edit of each finds the lock
        // fast when the readers have turned it.
        const int cEdits = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < cEdits; ++k) {
            vxtest::EditWholeRuns(a, rng, run, kRun, 512);
            if (HasFatalFailure())
                break;
        }
        // A pause long enough for the readers to turn the lock fast (bounded
        // in time; slow machines and sanitizers read less).
        const long cTarget = cReads.load() + 2 * vx::ArrayLock::kSlowReadsBeforeFast;
        for (int wait = 0; wait < 1000 && cReads.load() < cTarget && !(bCanBeFast && ByteArrayReadersAreFastInt(a));
             ++wait)
            std::this_thread::sleep_for(1ms);
    }
    bStop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(cBad.load(), 0);
    if (!bCanBeFast)
        EXPECT_EQ(cFastSeen, 0);
    else
        EXPECT_GE(cFastSeen, 3) << "the lock hardly ever turned fast";
    BOOL bConsistent = FALSE;
    EXPECT_EQ(ByteArrayCheckConsistency(a, &bConsistent), RC_SUCCESS);
    EXPECT_TRUE(bConsistent);
}

INSTANTIATE_TEST_SUITE_P(Membarrier, ArrayLockStress, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Allowed") : std::string("Unavailable");
                         });

} // namespace
