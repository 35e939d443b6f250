/*
 * Exercises the semaphore and mutex calls and TraceMPError through their return codes and the
 * trace lines they write. Where a refusal's wording matters, a TraceCapture is set up first and
 * the text is compared, so a changed message fails just as a changed code does. Blocking is shown
 * with real threads: one side sleeps or spins until the other should have reached a known state,
 * and an atomic flag tells whether it got through. Threads are joined before the destroy that is
 * expected to succeed, since a destroy during use is expected to be refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "held.h"
#include "locks.h"
#include "mem.h"
#include "rc.h"
#include "tracecapture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shared by the no-wait and the timed cases: both must end with the same host timeout code,
// -29296.
const char kWaitTimedOut[] =
    "Error calling 'WaitOnSemaphore': 'The designated timeout interval passed before the function could take "
    "action' (Rc = '-29296')";

// With initial and maximum both 1 the count runs 1, 0, refused wait, 1, refused signal, 0, refused
// wait.
TEST(Semaphore, BinarySemaphoreRefusesASecondTakeAndASecondGive)
{
    vxtest::TraceCapture trace;
    vxtest::Held<HSEMAPHORE> s;
    ASSERT_EQ(SemaphoreCreate(s.out(), 1, 1), RC_SUCCESS);
    EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_FOREVER, 0), RC_SUCCESS);
    // Cleared so that the text matched below can only come from the refused wait.
    trace.Clear();
    EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_WAIT_SEMAPHORE);
    EXPECT_TRUE(trace.Contains(kWaitTimedOut));
    // One refusal leaves two messages: the host call's own error and the RC that the caller
    // receives.
    EXPECT_TRUE(trace.Contains("Encountered error 'Wait for Semaphore' ('21')"));
    EXPECT_EQ(SemaphoreSignal(s), RC_SUCCESS);
    trace.Clear();
    EXPECT_EQ(SemaphoreSignal(s), RC_SIGNAL_SEMAPHORE);
    EXPECT_TRUE(trace.Contains("Error calling 'SignalSemaphore': 'Could not complete task due to unavailable "
                               "Multiprocessing Services resources' (Rc = '-29298')"));
    // The refused signal did not raise the count beyond the maximum.
    EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_SUCCESS);
    EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_WAIT_SEMAPHORE);
}

// A count pair is accepted when the maximum is at least 1 and the initial count lies between 0 and
// the maximum. The table has a case on each side of these limits, such as 1/1 accepted and 2/1
// refused.
TEST(Semaphore, ImpossibleCountsAreRefused)
{
    vxtest::TraceCapture trace;
    struct Case {
        int cInitial, cMaximum;
        RC rc;
    } cases[] = {
        {0, 1, RC_SUCCESS}, {1, 1, RC_SUCCESS}, {3, 5, RC_SUCCESS}, {0, 1000000, RC_SUCCESS},
        {-1, 1, RC_CREATE_SEMAPHORE}, {2, 1, RC_CREATE_SEMAPHORE}, {0, 0, RC_CREATE_SEMAPHORE},
        {0, -1, RC_CREATE_SEMAPHORE},
    };
    for (const Case &c : cases) {
        // Starting from a non-null value gives the nullptr check in the refused branch its
        // meaning: a handle that began as nullptr would pass even if create never wrote to it.
        HSEMAPHORE s = reinterpret_cast<HSEMAPHORE>(&trace); // must be overwritten
        EXPECT_EQ(SemaphoreCreate(&s, c.cInitial, c.cMaximum), c.rc) << c.cInitial << "/" << c.cMaximum;
        if (c.rc == RC_SUCCESS) {
            ASSERT_NE(s, nullptr);
            // Exactly cInitial counts can be taken.
            for (int i = 0; i < c.cInitial; ++i)
                EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_SUCCESS);
            // For 3/5 the fourth take is refused although the maximum is 5, which shows that the
            // initial count and not the maximum decides how many takes succeed.
            EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_WAIT_SEMAPHORE);
            EXPECT_EQ(SemaphoreDestroy(s), RC_SUCCESS);
        } else {
            EXPECT_EQ(s, nullptr);
        }
    }
    // The trace is not cleared between cases, so this one check after the loop covers the refused
    // creations together.
    EXPECT_TRUE(trace.Contains("Error calling 'CreateSemaphore': 'Invalid value passed in a parameter' (Rc = '-50')"));
}

// Three signals fill the count from 0 to 3 and the fourth is refused. Three takes then succeed and
// a fourth does not, so the refused signal left nothing behind.
TEST(Semaphore, CountingUpToTheMaximum)
{
    vxtest::TraceCapture trace;
    vxtest::Held<HSEMAPHORE> s;
    ASSERT_EQ(SemaphoreCreate(s.out(), 0, 3), RC_SUCCESS);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SemaphoreSignal(s), RC_SUCCESS) << i;
    EXPECT_EQ(SemaphoreSignal(s), RC_SIGNAL_SEMAPHORE);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_SUCCESS) << i;
    EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_WAIT_SEMAPHORE);
}

TEST(Semaphore, TimedWaitsWaitAtLeastTheirDuration)
{
    vxtest::TraceCapture trace;
    HSEMAPHORE s = nullptr;
    ASSERT_EQ(SemaphoreCreate(&s, 0, 1), RC_SUCCESS);
    // The sign of timeout selects the unit: 30 and -30000 both mean 30 ms. Only a lower bound is
    // kept for each case, because a busy machine may wake the thread later than asked.
    struct Case {
        int mode;
        int32_t timeout;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {2, 30, 30ms},      // positive: milliseconds
        {2, -30000, 30ms},  // negative: microseconds
        {7, 0, 0ms},        // any other mode with no time does not wait
        {-1, 5, 5ms},
    };
    for (const Case &c : cases) {
        trace.Clear();
        // A steady clock is used so that an adjustment of the system time cannot distort the
        // measured wait.
        auto start = Clock::now();
        EXPECT_EQ(SemaphoreWait(s, c.mode, c.timeout), RC_WAIT_SEMAPHORE) << c.mode << " " << c.timeout;
        EXPECT_GE(Clock::now() - start, c.atLeast) << c.timeout;
        EXPECT_TRUE(trace.Contains(kWaitTimedOut));
    }
    EXPECT_EQ(SemaphoreDestroy(s), RC_SUCCESS);
}

TEST(Semaphore, TimedWaitObtainsACountSignalledByAnotherThread)
{
    HSEMAPHORE s = nullptr;
    ASSERT_EQ(SemaphoreCreate(&s, 0, 1), RC_SUCCESS);
    std::thread signaller([s] {
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(SemaphoreSignal(s), RC_SUCCESS);
    });
    // The limit of 60000 ms is far above the 30 ms delay, so success means that the signal ended
    // the wait. If the signal comes first, the count stays at 1 and the wait takes it at once.
    EXPECT_EQ(SemaphoreWait(s, 2, 60000), RC_SUCCESS);
    signaller.join();
    // The count was consumed by the wait.
    vxtest::TraceCapture trace;
    EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_WAIT_SEMAPHORE);
    EXPECT_EQ(SemaphoreDestroy(s), RC_SUCCESS);
}

TEST(Semaphore, WaitForeverBlocksUntilSignalled)
{
    HSEMAPHORE s = nullptr;
    ASSERT_EQ(SemaphoreCreate(&s, 0, 1), RC_SUCCESS);
    std::atomic<bool> bTaken{false};
    std::thread waiter([&] {
        EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_FOREVER, 0), RC_SUCCESS);
        bTaken = true;
    });
    // Gives the waiter time to reach its wait. The flag can be true here only if the wait returned
    // without a signal.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bTaken.load());
    EXPECT_EQ(SemaphoreSignal(s), RC_SUCCESS);
    waiter.join();
    EXPECT_TRUE(bTaken.load());
    EXPECT_EQ(SemaphoreDestroy(s), RC_SUCCESS);
}

// Producers signal (retrying while the count is at its maximum), consumers
// take with waits forever: every signal is consumed exactly once.
TEST(Semaphore, ProducersAndConsumersAcrossThreads)
{
    // Four producers and four consumers move 2000 counts each, 8000 in total, through a semaphore
    // that holds at most 3, so producers can run into a full count and have to retry.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    constexpr int kMaximum = 3;
    HSEMAPHORE s = nullptr;
    ASSERT_EQ(SemaphoreCreate(&s, 0, kMaximum), RC_SUCCESS);
    // The refused signals are traced; keep those lines off standard error.
    TRACE_PARAMS quiet{nullptr, TRACE_OFF, nullptr, nullptr};
    TraceInit(nullptr, &quiet);
    // Counts announced but not yet consumed. It returns to 0 only if additions and takes balance.
    std::atomic<int> cInFlight{0};
    std::atomic<int> cConsumed{0};
    std::atomic<int> cFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                // Count before signalling: a consumer may take it at once.
                cInFlight.fetch_add(1);
                RC rc;
                // Here RC_SIGNAL_SEMAPHORE means the count is full, so the signal is tried again.
                // Giving up instead would leave some consumer waiting forever. Any other code ends
                // the loop and is counted as a failure if it is not success.
                while ((rc = SemaphoreSignal(s)) == RC_SIGNAL_SEMAPHORE)
                    std::this_thread::yield();
                if (rc != RC_SUCCESS)
                    cFailures++;
            }
        });
        // Each consumer takes exactly as many counts as one producer gives, which is what lets the
        // waits without a time limit all finish.
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                if (SemaphoreWait(s, SEMAPHORE_WAIT_FOREVER, 0) != RC_SUCCESS)
                    cFailures++;
                cInFlight.fetch_sub(1);
                cConsumed++;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // Ended after the joins, when no worker can still be tracing, and before the capture below is
    // set up.
    TraceTerminate(nullptr);
    EXPECT_EQ(cFailures.load(), 0);
    EXPECT_EQ(cConsumed.load(), kThreads * kPerThread);
    EXPECT_EQ(cInFlight.load(), 0);
    vxtest::TraceCapture trace;
    // The count must be back at 0: a leftover would mean that a signal was added twice or not
    // consumed.
    EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_NONE, 0), RC_WAIT_SEMAPHORE);
    EXPECT_EQ(SemaphoreDestroy(s), RC_SUCCESS);
}

TEST(Semaphore, DestroyUnderAWaiterIsRefusedAndTheSemaphoreStaysUsable)
{
    vxtest::TraceCapture trace;
    HSEMAPHORE s = nullptr;
    ASSERT_EQ(SemaphoreCreate(&s, 0, 1), RC_SUCCESS);
    std::atomic<bool> bStarted{false};
    std::thread waiter([&] {
        bStarted = true;
        EXPECT_EQ(SemaphoreWait(s, SEMAPHORE_WAIT_FOREVER, 0), RC_SUCCESS);
    });
    while (!bStarted)
        std::this_thread::yield();
    // bStarted is set before the wait begins, so it only shows that the thread runs. The sleep
    // lets it get from there into the wait.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(SemaphoreDestroy(s), RC_DESTROY_SEMAPHORE);
    // The signal must still reach the waiter after the refused destroy; otherwise the join below
    // would never return.
    EXPECT_EQ(SemaphoreSignal(s), RC_SUCCESS);
    waiter.join();
    EXPECT_EQ(SemaphoreDestroy(s), RC_SUCCESS);
}

TEST(Mutex, RecursiveEntryBlocksOtherThreadsUntilTheLastExit)
{
    HMUTEX m = nullptr;
    ASSERT_EQ(MutexCreate(&m), RC_SUCCESS);
    ASSERT_EQ(MutexEnter(m), RC_SUCCESS);
    ASSERT_EQ(MutexEnter(m), RC_SUCCESS);
    // Two enters and one exit leave the mutex held once, so the other thread must still block.
    ASSERT_EQ(MutexExit(m), RC_SUCCESS);
    std::atomic<bool> bEntered{false};
    std::thread other([&] {
        EXPECT_EQ(MutexEnter(m), RC_SUCCESS);
        bEntered = true;
        EXPECT_EQ(MutexExit(m), RC_SUCCESS);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(bEntered.load()) << "entered while the first thread still held the mutex once";
    ASSERT_EQ(MutexExit(m), RC_SUCCESS);
    other.join();
    EXPECT_TRUE(bEntered.load());
    EXPECT_EQ(MutexDestroy(m), RC_SUCCESS);
}

TEST(Mutex, ExitWithoutHoldingIsRefused)
{
    vxtest::TraceCapture trace;
    HMUTEX m = nullptr;
    ASSERT_EQ(MutexCreate(&m), RC_SUCCESS);
    // Free mutex.
    EXPECT_EQ(MutexExit(m), RC_SIGNAL_SEMAPHORE);
    EXPECT_TRUE(trace.Contains("Encountered error 'Signal Semaphore' ('22')"));
    // Held by this thread: another thread may not release it.
    ASSERT_EQ(MutexEnter(m), RC_SUCCESS);
    // Ownership belongs to the thread: an exit from elsewhere is refused even though the mutex is
    // held.
    std::thread other([m] { EXPECT_EQ(MutexExit(m), RC_SIGNAL_SEMAPHORE); });
    other.join();
    // Still held here, exactly once.
    std::atomic<bool> bEntered{false};
    // Checks that the refused exit changed nothing. Had it released the mutex, this thread would
    // enter during the sleep; a hold count above one would keep it blocked after the single exit
    // below.
    std::thread taker([&] {
        EXPECT_EQ(MutexEnter(m), RC_SUCCESS);
        bEntered = true;
        EXPECT_EQ(MutexExit(m), RC_SUCCESS);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bEntered.load());
    EXPECT_EQ(MutexExit(m), RC_SUCCESS);
    taker.join();
    EXPECT_EQ(MutexExit(m), RC_SIGNAL_SEMAPHORE);
    EXPECT_EQ(MutexDestroy(m), RC_SUCCESS);
}

TEST(Mutex, DestroyWhileHeldIsRefusedAndTheMutexKept)
{
    vxtest::TraceCapture trace;
    HMUTEX m = nullptr;
    ASSERT_EQ(MutexCreate(&m), RC_SUCCESS);
    ASSERT_EQ(MutexEnter(m), RC_SUCCESS);
    // Even the thread that holds the mutex may not destroy it.
    EXPECT_EQ(MutexDestroy(m), RC_DESTROY_SEMAPHORE);
    // Held by another thread.
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bHeld{false};
    ASSERT_EQ(MutexExit(m), RC_SUCCESS);
    std::thread holder([&] {
        EXPECT_EQ(MutexEnter(m), RC_SUCCESS);
        bHeld = true;
        while (!bRelease)
            std::this_thread::yield();
        EXPECT_EQ(MutexExit(m), RC_SUCCESS);
    });
    // Waits until the holder really owns the mutex, so the destroy below is certain to meet a held
    // one.
    while (!bHeld)
        std::this_thread::yield();
    EXPECT_EQ(MutexDestroy(m), RC_DESTROY_SEMAPHORE);
    bRelease = true;
    holder.join();
    EXPECT_EQ(MutexDestroy(m), RC_SUCCESS);
}

TEST(Mutex, NestedRegionsExcludeEachOther)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    vxtest::Held<HMUTEX> m;
    ASSERT_EQ(MutexCreate(m.out()), RC_SUCCESS);
    // Deliberately not atomic: its final value is right only if the mutex keeps the threads apart.
    long long counter = 0; // guarded by m only
    std::atomic<int> cFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (MutexEnter(m) != RC_SUCCESS || MutexEnter(m) != RC_SUCCESS)
                    cFailures++;
                long long before = counter;
                // Yielding between the read and the write invites other threads in. Without
                // exclusion two could read the same value, and one increment would be lost from
                // the expected 4 * 5000 = 20000.
                std::this_thread::yield();
                counter = before + 1;
                if (MutexExit(m) != RC_SUCCESS || MutexExit(m) != RC_SUCCESS)
                    cFailures++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(cFailures.load(), 0);
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(Locks, NullHandlesGiveInvalidParameter)
{
    vxtest::TraceCapture trace;
    // The lambdas capture nothing, so they convert to plain function pointers and calls with
    // different signatures fit one table.
    struct Case {
        const char *name;
        RC (*call)();
    } cases[] = {
        {"SemaphoreCreate", [] { return SemaphoreCreate(nullptr, 0, 1); }},
        {"SemaphoreWait", [] { return SemaphoreWait(nullptr, SEMAPHORE_WAIT_FOREVER, 0); }},
        {"SemaphoreSignal", [] { return SemaphoreSignal(nullptr); }},
        {"SemaphoreDestroy", [] { return SemaphoreDestroy(nullptr); }},
        {"MutexCreate", [] { return MutexCreate(nullptr); }},
        {"MutexEnter", [] { return MutexEnter(nullptr); }},
        {"MutexExit", [] { return MutexExit(nullptr); }},
        {"MutexDestroy", [] { return MutexDestroy(nullptr); }},
    };
    for (const Case &c : cases) {
        trace.Clear();
        EXPECT_EQ(c.call(), RC_INVALID_PARAMETER) << c.name;
        // Comparing the whole list demands exactly one line, so a null handle must not also
        // produce a host call error.
        EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Encountered error 'Invalid Parameter' ('8')"}) << c.name;
    }
}

TEST(Locks, AllocationFailureGivesOutOfMemoryAndNoHandle)
{
    vxtest::TraceCapture trace;
    // Both handles start non-null, so the checks at the end prove that the failed creates cleared
    // them.
    HSEMAPHORE s = reinterpret_cast<HSEMAPHORE>(&trace);
    HMUTEX m = reinterpret_cast<HMUTEX>(&trace);
    MemorySetFailAfter(0);
    EXPECT_EQ(SemaphoreCreate(&s, 1, 1), RC_OUT_OF_MEMORY);
    EXPECT_EQ(MutexCreate(&m), RC_OUT_OF_MEMORY);
    // Set back straight after the two creates, so that the failure covers only them.
    MemorySetFailAfter(-1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(m, nullptr);
}

TEST(TraceMPError, WritesTheHostTextAndReturnsZero)
{
    vxtest::TraceCapture trace;
    // Unlisted codes must fall back to the unknown text even when they lie between listed ones:
    // -29297 sits between -29298 and -29296.
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {-29299, "Invalid ID value. For example, an invalid message queue ID was passed to MPNotifyQueue"},
        {-29298, "Could not complete task due to unavailable Multiprocessing Services resources"},
        {-29296, "The designated timeout interval passed before the function could take action"},
        {-29295, "The desired notification the function was waiting upon was deleted"},
        {-29292, "The desired task is stopped"},
        {-29291, "The desired task is blocked"},
        {-29290, "kMPTaskCreatedErr"},
        {-29289, "kMPProcessTerminatedErr"},
        {-29288, "kMPProcessCreatedErr"},
        {-29276, "kMPPrivilegedErr"},
        {-29275, "kMPIterationEndErr"},
        {-108, "memFullErr - Not enough room in heap zone"},
        {-50, "Invalid value passed in a parameter"},
        {-29297, "Unknown error"},
        {0, "Unknown error"},
        {1, "Unknown error"}, // an errno value (EPERM) is not a host code
    };
    for (const Case &c : cases) {
        trace.Clear();
        // The result is success for every code, known or not: the call reports an error but does
        // not pass it on.
        EXPECT_EQ(TraceMPError("Op", c.code), RC_SUCCESS);
        // For -50 this gives: Error calling 'Op': 'Invalid value passed in a parameter' (Rc =
        // '-50').
        std::string expected = "Error calling 'Op': '" + std::string(c.text) + "' (Rc = '" + std::to_string(c.code) + "')";
        EXPECT_EQ(trace.Lines(), std::vector<std::string>{expected}) << c.code;
    }
}

} // namespace
