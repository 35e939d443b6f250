/*
 * Exercises a collection of key/value pointer pairs that is kept in order by a caller-supplied
 * compare callback and releases its contents through optional destroy callbacks. The callbacks
 * write what they see to namespace-level recorders, and the tests compare those with exact
 * expected sequences, so probe order, destroy order and the point where a failure stops the work
 * are all part of the contract. The fixture resets the probe and destroy recorders before each
 * test, builds collections from small integers posing as pointers, and reads keys back by index.
 * Further tests use real objects, simulated allocation failures, null arguments and a random run
 * mirrored on a std::map.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "held.h"
#include "mem.h"
#include "rc.h"
#include "sortcol.h"
#include "tracecapture.h"

namespace {

// Keys are small integers carried in the pointer itself; every comparison
// records the entry key it was made against, so the probe order can be checked.
std::vector<intptr_t> g_probes;

void *K(intptr_t k)
{
    return reinterpret_cast<void *>(k);
}

// The argument order matters: the searched key comes first and the stored entry second. With the
// two swapped, g_probes would fill with the searched key instead of the entries that were visited.
int CompareIntKeys(const void *pSearched, const void *pEntry)
{
    intptr_t a = reinterpret_cast<intptr_t>(pSearched);
    intptr_t b = reinterpret_cast<intptr_t>(pEntry);
    g_probes.push_back(b);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Records every pointer handed to a destroy callback; a pointer listed in
// g_failDestroy makes the callback fail with 4.
std::vector<void *> g_destroyed;
// Matching is by pointer value, whether the pointer is a key or a value. As Make offsets values by
// 1000, a test can fail one half of a pair: K(20) hits the key of entry 20, K(1020) its value.
std::set<void *> g_failDestroy;

RC RecordDestroy(void *pv)
{
    // A failing call returns before it records, so g_destroyed lists only the pointers whose
    // destroy succeeded.
    if (g_failDestroy.count(pv) != 0)
        return RC_NOT_FOUND;
    g_destroyed.push_back(pv);
    return RC_SUCCESS;
}

class SortColTest : public ::testing::Test {
protected:
    // The compare and destroy callbacks take no context argument, which forces their records into
    // globals. Without this reset, entries from one test would show up in the exact sequences
    // expected by the next.
    void SetUp() override
    {
        g_probes.clear();
        g_destroyed.clear();
        g_failDestroy.clear();
    }
    // Turns simulated allocation failures off again even when an ASSERT leaves a test early, so
    // that the setting can't spill over into later tests.
    void TearDown() override { MemorySetFailAfter(-1); }

    // Appends pairs in the order given, with value = key + 1000, so key 10 carries K(1010). The
    // caller passes ascending keys and has to destroy the returned handle. The checks are EXPECT
    // because the ASSERT macros need a function that returns void.
    HSORTCOL Make(std::initializer_list<intptr_t> keys, FNSORTCOLDESTROY pfKey = nullptr,
                  FNSORTCOLDESTROY pfValue = nullptr)
    {
        HSORTCOL h = nullptr;
        EXPECT_EQ(SortColCreate(&h, CompareIntKeys, pfKey, pfValue), RC_SUCCESS);
        for (intptr_t k : keys)
            EXPECT_EQ(SortColAppendElement(h, K(k), K(k + 1000)), RC_SUCCESS);
        // Probes seen by the test should come from its own calls and not from the setup.
        g_probes.clear();
        return h;
    }

    // Reads the keys back in stored order through index queries. No key comparison is involved, so
    // it can be called between an operation and a check of g_probes, as the delete-by-value test
    // does.
    static std::vector<intptr_t> Keys(HSORTCOL h)
    {
        int n = 0;
        SortColQueryElementCount(h, &n);
        std::vector<intptr_t> keys;
        for (int i = 0; i < n; ++i) {
            void *pKey = nullptr;
            EXPECT_EQ(SortColQueryKeyByIndex(h, i, &pKey), RC_SUCCESS);
            keys.push_back(reinterpret_cast<intptr_t>(pKey));
        }
        return keys;
    }

    vxtest::TraceCapture trace;
};

TEST_F(SortColTest, EmptyCollection)
{
    HSORTCOL h = Make({});
    // The outputs start at the opposite of what is expected (non-null, -1, TRUE), which proves
    // that a miss really writes all three of them.
    void *pValue = K(1);
    int index = -1;
    BOOL bFound = TRUE;
    EXPECT_EQ(SortColQueryElementByKey(h, K(5), &pValue, &index, &bFound), RC_SUCCESS);
    EXPECT_FALSE(bFound);
    // On a miss the index is the position where the key would be inserted, which is 0 in an empty
    // collection.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(pValue, nullptr);
    EXPECT_TRUE(g_probes.empty());
    // Clearing right before the call ties the trace check to that call alone.
    trace.Clear();
    EXPECT_EQ(SortColQueryElementByIndex(h, 0, &pValue), RC_OUT_OF_RANGE);
    EXPECT_TRUE(trace.Lines().empty()) << "an index probe is not a traced failure";
    int n = -1;
    EXPECT_EQ(SortColQueryElementCount(h, &n), RC_SUCCESS);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

// The search tests the last entry, then probes (lo + hi) / 2 with hi = mid on
// a smaller key, until the probe repeats: the exact probe sequences.
TEST_F(SortColTest, SearchProbeOrder)
{
    // For a miss, index is the insertion position. Take key 45 in 10..80: the last entry 80 is
    // larger, then lo=0, hi=7 probes index 3 (40), lo becomes 4, index 5 (60) sets hi=5, index 4
    // (50) sets hi=4. The next probe would be index 4 again, so the search ends there with index
    // 4.
    struct Case {
        std::vector<intptr_t> keys;
        intptr_t key;
        bool bFound;
        int index;
        std::vector<intptr_t> probes;
    } cases[] = {
        {{10, 20, 30}, 40, false, 3, {30}},
        {{10, 20, 30}, 30, true, 2, {30}},
        {{10, 20, 30}, 15, false, 1, {30, 20, 10, 20}},
        {{10, 20, 30}, 5, false, 0, {30, 20, 10}},
        {{10, 20, 30}, 10, true, 0, {30, 20, 10}},
        {{10, 20, 30}, 20, true, 1, {30, 20}},
        {{10, 20, 30}, 25, false, 2, {30, 20, 30}},
        {{10}, 5, false, 0, {10, 10}},
        {{10}, 10, true, 0, {10}},
        {{10}, 11, false, 1, {10}},
        {{10, 20, 30, 40, 50, 60, 70, 80}, 45, false, 4, {80, 40, 60, 50}},
        {{10, 20, 30, 40, 50, 60, 70, 80}, 75, false, 7, {80, 40, 60, 70, 80}},
        {{10, 20, 30, 40, 50, 60, 70, 80}, 0, false, 0, {80, 40, 20, 10}},
        {{10, 20, 30, 40, 50, 60, 70, 80}, 70, true, 6, {80, 40, 60, 70}},
        // Equal keys (inserted by index): the first equal entry met wins.
        {{10, 20, 20, 20, 30}, 20, true, 2, {30, 20}},
        {{10, 30, 30}, 30, true, 2, {30}},
        {{20, 20}, 20, true, 1, {20}},
    };
    for (const Case &c : cases) {
        vxtest::Held<HSORTCOL> h;
        ASSERT_EQ(SortColCreate(h.out(), CompareIntKeys, nullptr, nullptr), RC_SUCCESS);
        // Inserting at the current size appends without searching. A keyed insert would replace
        // equal keys, and the cases with duplicates could not be built.
        for (intptr_t k : c.keys)
            ASSERT_EQ(SortColInsertElementAtIndex(h, static_cast<int>(Keys(h).size()), K(k), K(k)), RC_SUCCESS);
        g_probes.clear();
        int index = -1;
        // Starts as the opposite of the expected result, so an output left unwritten fails the
        // check.
        BOOL bFound = !c.bFound;
        EXPECT_EQ(SortColQueryElementByKey(h, K(c.key), nullptr, &index, &bFound), RC_SUCCESS);
        std::string where = "key " + std::to_string(c.key) + " in " + std::to_string(c.keys.size()) + " keys";
        EXPECT_EQ(bFound != FALSE, c.bFound) << where;
        EXPECT_EQ(index, c.index) << where;
        EXPECT_EQ(g_probes, c.probes) << where;
    }
}

// Each new key is larger than the last entry, which the search tests first, so one comparison
// settles the position: inserting 999 is compared with 998 only. The very first insert has nothing
// to compare with and costs none.
TEST_F(SortColTest, AscendingInsertsCostOneComparisonEach)
{
    HSORTCOL h = Make({});
    for (int k = 0; k < 1000; ++k) {
        g_probes.clear();
        int index = -1;
        ASSERT_EQ(SortColInsertElement(h, K(k), K(k), &index), RC_SUCCESS);
        EXPECT_EQ(index, k);
        EXPECT_EQ(g_probes.size(), k == 0 ? 0u : 1u) << k;
    }
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

TEST_F(SortColTest, InsertingAnEqualKeyReplacesTheEntry)
{
    HSORTCOL h = Make({10, 20, 30}, RecordDestroy, RecordDestroy);
    int index = -1;
    ASSERT_EQ(SortColInsertElement(h, K(20), K(5000), &index), RC_SUCCESS);
    EXPECT_EQ(index, 1);
    // Keys are compared by value, so the "old" key pointer equals the new one:
    // only the value differs and only it is destroyed.
    EXPECT_EQ(g_destroyed, std::vector<void *>{K(1020)});
    void *pValue = nullptr;
    EXPECT_EQ(SortColQueryElementByIndex(h, 1, &pValue), RC_SUCCESS);
    EXPECT_EQ(pValue, K(5000));
    EXPECT_EQ(Keys(h), (std::vector<intptr_t>{10, 20, 30}));
    // The very same pair again: nothing is destroyed.
    g_destroyed.clear();
    // The pointers passed in are the ones already stored. Destroying the "old" pair here would
    // leave the entry holding destroyed objects.
    ASSERT_EQ(SortColInsertElement(h, K(20), K(5000), &index), RC_SUCCESS);
    EXPECT_TRUE(g_destroyed.empty());
    g_destroyed.clear();
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
    // Destruction runs from the front, with the key before the value in each entry.
    EXPECT_EQ(g_destroyed, (std::vector<void *>{K(10), K(1010), K(20), K(5000), K(30), K(1030)}));
}

// Keys that are objects: an equal key held in another object replaces both.
struct Boxed {
    int key;
};

// Compares the contents and not the addresses, so two distinct objects with the same key count as
// equal. That is what lets the test tell the old key object from the new one.
int CompareBoxed(const void *pSearched, const void *pEntry)
{
    int a = static_cast<const Boxed *>(pSearched)->key;
    int b = static_cast<const Boxed *>(pEntry)->key;
    return a < b ? -1 : (a > b ? 1 : 0);
}

TEST_F(SortColTest, ReplacingDestroysTheOldKeyAndValueObjects)
{
    vxtest::Held<HSORTCOL> h;
    ASSERT_EQ(SortColCreate(h.out(), CompareBoxed, RecordDestroy, RecordDestroy), RC_SUCCESS);
    // Stack objects can serve as owned keys and values here because RecordDestroy only notes the
    // pointer and never frees or reads it.
    Boxed a{1}, b{2}, b2{2};
    int va = 0, vb = 0, vb2 = 0;
    ASSERT_EQ(SortColInsertElement(h, &a, &va, nullptr), RC_SUCCESS);
    ASSERT_EQ(SortColInsertElement(h, &b, &vb, nullptr), RC_SUCCESS);
    int index = -1;
    ASSERT_EQ(SortColInsertElement(h, &b2, &vb2, &index), RC_SUCCESS);
    EXPECT_EQ(index, 1);
    // Both halves of the old pair are released, key first, and the entry now refers to b2 and vb2.
    // Keeping the old key pointer would leave the entry with a key that was already destroyed.
    EXPECT_EQ(g_destroyed, (std::vector<void *>{&b, &vb}));
    int n = 0;
    SortColQueryElementCount(h, &n);
    EXPECT_EQ(n, 2);
    void *pKey = nullptr;
    SortColQueryKeyByIndex(h, 1, &pKey);
    EXPECT_EQ(pKey, &b2);
    // A failing old-value destroy is returned; the new pair is stored anyway.
    Boxed b3{2};
    int vb3 = 0;
    g_failDestroy.insert(&vb2);
    trace.Clear();
    EXPECT_EQ(SortColInsertElement(h, &b3, &vb3, nullptr), RC_NOT_FOUND);
    EXPECT_FALSE(trace.Lines().empty());
    SortColQueryKeyByIndex(h, 1, &pKey);
    EXPECT_EQ(pKey, &b3);
    g_failDestroy.clear();
}

TEST_F(SortColTest, DeleteByValueRemovesOnlyTheFirstIdenticalValue)
{
    HSORTCOL h = Make({}, RecordDestroy, RecordDestroy);
    // Two entries share this address as their value. The search for a value goes by pointer
    // identity from the front, so the entry with key 2 is removed and the one with key 3 stays.
    int shared = 0;
    ASSERT_EQ(SortColAppendElement(h, K(1), K(100)), RC_SUCCESS);
    ASSERT_EQ(SortColAppendElement(h, K(2), &shared), RC_SUCCESS);
    ASSERT_EQ(SortColAppendElement(h, K(3), &shared), RC_SUCCESS);
    int index = -1;
    BOOL bFound = FALSE;
    EXPECT_EQ(SortColDeleteElementByValue(h, &shared, &index, &bFound), RC_SUCCESS);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Keys(h), (std::vector<intptr_t>{1, 3}));
    EXPECT_EQ(g_destroyed, (std::vector<void *>{K(2), &shared}));
    EXPECT_TRUE(g_probes.empty()) << "deletion by value never compares keys";
    // Not held: nothing changes, the index is left alone.
    index = 77;
    int other = 0;
    EXPECT_EQ(SortColDeleteElementByValue(h, &other, &index, &bFound), RC_SUCCESS);
    EXPECT_FALSE(bFound);
    EXPECT_EQ(index, 77);
    EXPECT_EQ(Keys(h), (std::vector<intptr_t>{1, 3}));
    // Found but the delete fails: the failure is returned with index and found set.
    g_failDestroy.insert(K(3));
    // Key 3 now sits at index 1. Its key destroy fails before the value is touched, so the entry
    // stays whole, and the final SortColDestroy below still hands over both K(3) and &shared.
    EXPECT_EQ(SortColDeleteElementByValue(h, &shared, &index, &bFound), RC_NOT_FOUND);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(index, 1);
    g_failDestroy.clear();
    g_destroyed.clear();
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
    EXPECT_EQ(g_destroyed, (std::vector<void *>{K(1), K(100), K(3), &shared}));
}

TEST_F(SortColTest, DeleteByKeySetsTheIndexOnlyWhenFound)
{
    HSORTCOL h = Make({10, 20, 30});
    int index = -1;
    BOOL bFound = FALSE;
    EXPECT_EQ(SortColDeleteElementByKey(h, K(20), &index, &bFound), RC_SUCCESS);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(index, 1);
    // 77 is an arbitrary marker that shows whether a miss writes to the index. This differs from a
    // lookup by key, where a miss does set the index to the insertion position.
    index = 77;
    EXPECT_EQ(SortColDeleteElementByKey(h, K(20), &index, &bFound), RC_SUCCESS);
    EXPECT_FALSE(bFound);
    EXPECT_EQ(index, 77);
    // Both outputs are optional, so a caller that only wants the key gone can pass null for them.
    EXPECT_EQ(SortColDeleteElementByKey(h, K(10), nullptr, nullptr), RC_SUCCESS);
    EXPECT_EQ(Keys(h), std::vector<intptr_t>{30});
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

TEST_F(SortColTest, DeleteByIndexRangeAndFailures)
{
    HSORTCOL h = Make({10, 20, 30}, RecordDestroy, RecordDestroy);
    // With three entries the valid indexes are 0 to 2, so 3 is the first one past the end. Unlike
    // an index query, a delete with a bad index is traced.
    for (int bad : {-1, 3, 1000}) {
        trace.Clear();
        EXPECT_EQ(SortColDeleteElementByIndex(h, bad), RC_OUT_OF_RANGE) << bad;
        EXPECT_TRUE(trace.Contains("Encountered error 'Out of Range' ('2')")) << bad;
    }
    // The key cannot be destroyed: the entry stays whole.
    g_failDestroy.insert(K(20));
    EXPECT_EQ(SortColDeleteElementByIndex(h, 1), RC_NOT_FOUND);
    EXPECT_EQ(Keys(h), (std::vector<intptr_t>{10, 20, 30}));
    EXPECT_TRUE(g_destroyed.empty());
    g_failDestroy.clear();
    // The value cannot be destroyed after its key was: the entry goes, so
    // that no dangling key is left behind.
    g_failDestroy.insert(K(1020));
    EXPECT_EQ(SortColDeleteElementByIndex(h, 1), RC_NOT_FOUND);
    EXPECT_EQ(Keys(h), (std::vector<intptr_t>{10, 30}));
    // Only the key was released. The value whose destroy failed is no longer held by the
    // collection and won't be offered to the callback again.
    EXPECT_EQ(g_destroyed, std::vector<void *>{K(20)});
    g_failDestroy.clear();
    // Removing entry 20 moved 30 down from index 2 to index 1.
    EXPECT_EQ(SortColDeleteElementByIndex(h, 1), RC_SUCCESS);
    EXPECT_EQ(Keys(h), std::vector<intptr_t>{10});
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

TEST_F(SortColTest, InsertAtIndexBounds)
{
    // An insert accepts 0 up to and including the count, where the count itself means append. With
    // one entry, 2 is already too far; after 10 has gone in at the front, the same index 2 is the
    // end and is accepted.
    HSORTCOL h = Make({20});
    EXPECT_EQ(SortColInsertElementAtIndex(h, -1, K(1), K(1)), RC_OUT_OF_RANGE);
    EXPECT_EQ(SortColInsertElementAtIndex(h, 2, K(1), K(1)), RC_OUT_OF_RANGE);
    EXPECT_EQ(SortColInsertElementAtIndex(h, 0, K(10), K(10)), RC_SUCCESS);
    EXPECT_EQ(SortColInsertElementAtIndex(h, 2, K(30), K(30)), RC_SUCCESS);
    EXPECT_EQ(SortColInsertElementAtIndex(h, 1, K(15), K(15)), RC_SUCCESS);
    // No order check: the owner keeps the order.
    EXPECT_EQ(SortColInsertElementAtIndex(h, 0, K(99), K(99)), RC_SUCCESS);
    EXPECT_EQ(Keys(h), (std::vector<intptr_t>{99, 10, 15, 20, 30}));
    void *pValue = nullptr;
    EXPECT_EQ(SortColQueryElementByIndex(h, 2, &pValue), RC_SUCCESS);
    EXPECT_EQ(pValue, K(15));
    // The count is now 5. Index 5 would be valid for an insert but is out of range for a query.
    EXPECT_EQ(SortColQueryElementByIndex(h, 5, &pValue), RC_OUT_OF_RANGE);
    EXPECT_EQ(SortColQueryElementByIndex(h, -1, &pValue), RC_OUT_OF_RANGE);
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

TEST_F(SortColTest, DestroyOnlyDropsAReferenceWhileOthersRemain)
{
    HSORTCOL h = Make({10, 20}, RecordDestroy, RecordDestroy);
    // A second reference means two destroy calls are needed: the first leaves the entries alone
    // and runs no callback, the second releases them.
    ASSERT_EQ(SortColCreateReference(h), RC_SUCCESS);
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
    EXPECT_TRUE(g_destroyed.empty());
    EXPECT_EQ(Keys(h), (std::vector<intptr_t>{10, 20}));
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
    EXPECT_EQ(g_destroyed, (std::vector<void *>{K(10), K(1010), K(20), K(1020)}));
}

TEST_F(SortColTest, EmptyStopsAtTheFirstDestroyFailure)
{
    HSORTCOL h = Make({10, 20, 30}, RecordDestroy, RecordDestroy);
    g_failDestroy.insert(K(1020));
    trace.Clear();
    EXPECT_EQ(SortColEmpty(h), RC_NOT_FOUND);
    EXPECT_TRUE(trace.Contains("Encountered error 'Not found' ('4')"));
    // The failure on K(1020) ends the callbacks, so K(30) and K(1030) are never handed over. The
    // collection is emptied all the same, which keeps half-destroyed entries out of reach.
    EXPECT_EQ(g_destroyed, (std::vector<void *>{K(10), K(1010), K(20)}));
    EXPECT_TRUE(Keys(h).empty());
    g_failDestroy.clear();
    // Still a working collection.
    ASSERT_EQ(SortColInsertElement(h, K(5), K(6), nullptr), RC_SUCCESS);
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

TEST_F(SortColTest, FailedDestroyKeepsTheCollectionForAnotherAttempt)
{
    // The null value callback means that only the keys are handed over for destruction.
    HSORTCOL h = Make({10}, RecordDestroy, nullptr);
    g_failDestroy.insert(K(10));
    EXPECT_EQ(SortColDestroy(h), RC_NOT_FOUND);
    g_failDestroy.clear();
    // The entries are gone; the collection is still there and can be freed
    // (LeakSanitizer checks that it is).
    EXPECT_TRUE(Keys(h).empty());
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

int g_dumpCalls;
// Stores the value before deciding on the result, so the value that caused the failure also
// appears in the list. The counter is global and must be set to 0 before a dump. pUserData has to
// point to a vector of void pointers, as the cast is unchecked.
RC DumpFailingOnSecond(void *pValue, void *pUserData)
{
    ++g_dumpCalls;
    static_cast<std::vector<void *> *>(pUserData)->push_back(pValue);
    return g_dumpCalls == 2 ? RC_FILE_WRITE : RC_SUCCESS;
}

RC DumpAll(void *pValue, void *pUserData)
{
    static_cast<std::vector<void *> *>(pUserData)->push_back(pValue);
    return RC_SUCCESS;
}

TEST_F(SortColTest, DumpVisitsValuesInOrderAndStopsAtTheFirstFailure)
{
    HSORTCOL h = Make({10, 20, 30});
    std::vector<void *> seen;
    EXPECT_EQ(SortColDump(h, DumpAll, &seen), RC_SUCCESS);
    EXPECT_EQ(seen, (std::vector<void *>{K(1010), K(1020), K(1030)}));
    seen.clear();
    g_dumpCalls = 0;
    trace.Clear();
    EXPECT_EQ(SortColDump(h, DumpFailingOnSecond, &seen), RC_FILE_WRITE);
    // The count shows that the third value is not visited once the second call has failed.
    EXPECT_EQ(g_dumpCalls, 2);
    EXPECT_EQ(seen, (std::vector<void *>{K(1010), K(1020)}));
    EXPECT_TRUE(trace.Contains("Encountered error 'File write' ('17')"));
    EXPECT_EQ(SortColDump(h, nullptr, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

TEST_F(SortColTest, AllocationFailures)
{
    // A non-null start value, never used as a handle, so the check below proves that a failed
    // create sets the output to null.
    HSORTCOL h = reinterpret_cast<HSORTCOL>(&trace);
    // With 0 the next allocation already fails; -1 lets allocations succeed again.
    MemorySetFailAfter(0);
    EXPECT_EQ(SortColCreate(&h, CompareIntKeys, nullptr, nullptr), RC_OUT_OF_MEMORY);
    EXPECT_EQ(h, nullptr);
    MemorySetFailAfter(-1);

    h = Make({10});
    MemorySetFailAfter(0);
    trace.Clear();
    // The single slot allocated for key 10 is taken, so this insert has to grow the storage and
    // meets the simulated failure.
    EXPECT_EQ(SortColInsertElementAtIndex(h, 1, K(20), K(20)), RC_OUT_OF_MEMORY);
    EXPECT_TRUE(trace.Lines().empty()) << "the caller traces a growth failure";
    EXPECT_EQ(SortColInsertElement(h, K(20), K(20), nullptr), RC_OUT_OF_MEMORY);
    EXPECT_EQ(SortColAppendElement(h, K(20), K(20)), RC_OUT_OF_MEMORY);
    EXPECT_TRUE(trace.Contains("Encountered error 'Out of Memory' ('1')"));
    MemorySetFailAfter(-1);
    // Three failed inserts have left the contents as they were.
    EXPECT_EQ(Keys(h), std::vector<intptr_t>{10});
    // The first allocation is exact (1), the next adds the step of 256:
    // room for 258 entries, and the 259th needs another growth.
    for (int k = 11; k < 11 + 257; ++k)
        ASSERT_EQ(SortColAppendElement(h, K(k), K(k)), RC_SUCCESS);
    // The loop adds 257 entries to the one already there, which makes 258. Growth for the second
    // entry made room for 2 + 256 = 258, so the appends fill the storage exactly and the next one
    // must allocate.
    MemorySetFailAfter(0);
    EXPECT_EQ(SortColAppendElement(h, K(1000), K(1000)), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    EXPECT_EQ(Keys(h).size(), 258u);
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

TEST_F(SortColTest, NullArgumentsGiveInvalidParameter)
{
    HSORTCOL h = Make({10});
    void *pv = nullptr;
    int n = 0;
    // The calls run while the array is being initialised, in the order written, and the loop
    // afterwards only compares the stored results. The name identifies the failing call in the
    // message.
    struct Case {
        const char *name;
        RC rc;
    } cases[] = {
        {"Create out", SortColCreate(nullptr, CompareIntKeys, nullptr, nullptr)},
        {"Create compare", SortColCreate(&h, nullptr, nullptr, nullptr)},
        {"CreateReference", SortColCreateReference(nullptr)},
        {"Destroy", SortColDestroy(nullptr)},
        {"Empty", SortColEmpty(nullptr)},
        {"Count", SortColQueryElementCount(nullptr, &n)},
        {"Count out", SortColQueryElementCount(h, nullptr)},
        {"ByIndex", SortColQueryElementByIndex(nullptr, 0, &pv)},
        {"ByIndex out", SortColQueryElementByIndex(h, 0, nullptr)},
        {"KeyByIndex", SortColQueryKeyByIndex(nullptr, 0, &pv)},
        {"ByKey", SortColQueryElementByKey(nullptr, K(1), &pv, &n, nullptr)},
        {"Insert", SortColInsertElement(nullptr, K(1), K(1), nullptr)},
        {"InsertAt", SortColInsertElementAtIndex(nullptr, 0, K(1), K(1))},
        {"Append", SortColAppendElement(nullptr, K(1), K(1))},
        {"DeleteByIndex", SortColDeleteElementByIndex(nullptr, 0)},
        {"DeleteByValue", SortColDeleteElementByValue(nullptr, K(1), nullptr, nullptr)},
        {"DeleteByKey", SortColDeleteElementByKey(nullptr, K(1), nullptr, nullptr)},
        {"Dump", SortColDump(nullptr, DumpAll, nullptr)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, RC_INVALID_PARAMETER) << c.name;
    // "Create compare" was given the address of this live handle. Finding key 10 still there shows
    // that a rejected create leaves the output alone, whereas one that runs out of memory sets it
    // to null.
    EXPECT_EQ(Keys(h), std::vector<intptr_t>{10});
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
}

// Owned keys and values on the heap: every destroy frees, so LeakSanitizer
// and the live counter catch a lost or doubly destroyed object.
int g_live;

// Pairs with NewOwned, which allocates a single int and raises the same counter. A pointer from
// elsewhere must not reach this callback.
RC FreeOwned(void *pv)
{
    --g_live;
    delete static_cast<int *>(pv);
    return RC_SUCCESS;
}

// Reads through the pointers, so a lookup or delete can pass the address of a local int. That key
// is only borrowed: the objects freed are the ones the collection stores.
int CompareOwned(const void *pSearched, const void *pEntry)
{
    int a = *static_cast<const int *>(pSearched);
    int b = *static_cast<const int *>(pEntry);
    return a < b ? -1 : (a > b ? 1 : 0);
}

int *NewOwned(int v)
{
    ++g_live;
    return new int(v);
}

// Random inserts, deletes and lookups mirrored on a std::map.
TEST_F(SortColTest, MatchesAMapModel)
{
    // VX_SEED=<n> repeats a failed run.
    const char *pszSeed = std::getenv("VX_SEED");
    // Without VX_SEED the seed is drawn at random, so each run covers other sequences. It's
    // printed and also attached to failure messages to make a failure repeatable.
    unsigned seed = pszSeed != nullptr ? static_cast<unsigned>(std::strtoul(pszSeed, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("SortColTest.MatchesAMapModel seed %u\n", seed);
    std::mt19937 rng(seed);
    g_live = 0;
    HSORTCOL h = nullptr;
    ASSERT_EQ(SortColCreate(&h, CompareOwned, FreeOwned, FreeOwned), RC_SUCCESS);
    std::map<int, int> model; // key -> value
    int serial = 0;
    for (int step = 0; step < 20000; ++step) {
        // Out of ten, 0 to 3 insert, 4 and 5 delete by key, 6 deletes by index and 7 to 9 look up.
        // A 6 while the model is empty falls through to the lookup, which also avoids a modulo by
        // zero.
        int op = static_cast<int>(rng() % 10);
        // Keys run from -50 to 249. The cast comes before the subtraction because the generator's
        // type is unsigned and would wrap below zero. With only 300 keys over 20000 steps,
        // replacements and successful deletes are frequent.
        int key = static_cast<int>(rng() % 300) - 50;
        if (op < 4) {
            // A serial number makes every inserted value unique, so a stale value left behind by a
            // replacement can't pass for the new one.
            int value = ++serial;
            int index = -1;
            // Both objects pass to the collection. If the key is already present, the old pair is
            // freed, so the live count is unchanged.
            ASSERT_EQ(SortColInsertElement(h, NewOwned(key), NewOwned(value), &index), RC_SUCCESS) << step;
            model[key] = value;
            // The map is ordered by key as well, so the distance from its start is the index the
            // entry must have.
            ASSERT_EQ(index, std::distance(model.begin(), model.find(key))) << step;
        } else if (op < 6) {
            int index = -1;
            BOOL bFound = FALSE;
            ASSERT_EQ(SortColDeleteElementByKey(h, &key, &index, &bFound), RC_SUCCESS) << step;
            auto it = model.find(key);
            ASSERT_EQ(bFound != FALSE, it != model.end()) << step;
            if (it != model.end()) {
                ASSERT_EQ(index, std::distance(model.begin(), it)) << step;
                model.erase(it);
            }
        } else if (op < 7 && !model.empty()) {
            int index = static_cast<int>(rng() % model.size());
            ASSERT_EQ(SortColDeleteElementByIndex(h, index), RC_SUCCESS) << step;
            model.erase(std::next(model.begin(), index));
        } else {
            void *pValue = nullptr;
            int index = -1;
            BOOL bFound = FALSE;
            ASSERT_EQ(SortColQueryElementByKey(h, &key, &pValue, &index, &bFound), RC_SUCCESS) << step;
            // lower_bound gives the first key not less than the searched one, which matches the
            // index contract for hits and misses alike: with 10, 20, 30 and key 15 both give 1,
            // and a key above all others gives the count.
            auto it = model.lower_bound(key);
            bool bExpected = it != model.end() && it->first == key;
            ASSERT_EQ(bFound != FALSE, bExpected) << step;
            ASSERT_EQ(index, std::distance(model.begin(), it)) << step;
            if (bExpected) {
                ASSERT_EQ(*static_cast<int *>(pValue), it->second) << step;
            }
        }
        // Each entry owns two objects, one key and one value. Checking at every step pins a lost
        // or extra destroy to the operation that caused it.
        ASSERT_EQ(g_live, 2 * static_cast<int>(model.size())) << step;
        // Comparing the full contents is slow next to the checks above, so it runs only at steps
        // 0, 997, 1994 and so on, 21 times in all.
        if (step % 997 == 0) {
            int n = -1;
            SortColQueryElementCount(h, &n);
            ASSERT_EQ(n, static_cast<int>(model.size()));
            int i = 0;
            for (const auto &[k, v] : model) {
                void *pKey = nullptr;
                void *pValue = nullptr;
                ASSERT_EQ(SortColQueryKeyByIndex(h, i, &pKey), RC_SUCCESS);
                ASSERT_EQ(SortColQueryElementByIndex(h, i, &pValue), RC_SUCCESS);
                ASSERT_EQ(*static_cast<int *>(pKey), k);
                ASSERT_EQ(*static_cast<int *>(pValue), v);
                ++i;
            }
        }
    }
    EXPECT_EQ(SortColDestroy(h), RC_SUCCESS);
    EXPECT_EQ(g_live, 0);
}

} // namespace
