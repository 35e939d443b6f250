// How a result node finds its parent and its Results, and how references
// to nodes are counted: the 32-byte node, parents and owners across many
// blocks of several trees at once, the block table's places coming back,
// and references taken and dropped on another thread while the tree is cut
// and destroyed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <thread>
#include <vector>

#include "results.h"
#include "results_int.h"
#include "structure.h"
#include "tracecapture.h"

namespace {

vxtest::TraceCapture g_resultRefsTrace;

TEST(ResultRefs, ANodeAndItsSideRecordTakeThirtyTwoBytes)
{
    EXPECT_EQ(sizeof(_Result), 32u);
    EXPECT_LE(sizeof(RESULT_AUX), sizeof(_Result));
}

// Three trees grow side by side past their small blocks into page-mapped
// ones; every node names its own parent and its own Results.
TEST(ResultRefs, ParentsAndOwnersHoldAcrossTreesAndBlocks)
{
    constexpr int kTrees = 3;
    constexpr int kRecords = 12000;
    HRESULTS ah[kTrees] = {};
    for (HRESULTS &h : ah)
        ASSERT_EQ(ResultsCreate(&h), 0u);
    for (int i = 0; i < kRecords; ++i) {
        for (int t = 0; t < kTrees; ++t) {
            ASSERT_EQ(ResultsAddStructureStart(ah[t], nullptr, FILEPOS{i} * 80, i, nullptr, FALSE, nullptr), 0u);
            for (int k = 0; k < 1 + (i + t) % 9; ++k)
                ASSERT_EQ(ResultsAddStructureElement(ah[t], nullptr, 8, k, nullptr, nullptr), 0u);
            ASSERT_EQ(ResultsAddStructureEnd(ah[t], FILEPOS{i} * 80 + 80, nullptr), 0u);
        }
    }
    for (int t = 0; t < kTrees; ++t) {
        int cBlocks = 0;
        ResultsQueryRecordPool(ah[t], nullptr, &cBlocks);
        EXPECT_GT(cBlocks, 32) << "the tree reaches the page-mapped blocks";
        HRESULT hRoot = nullptr;
        ASSERT_EQ(ResultsQueryRootResult(ah[t], &hRoot), 0u);
        ASSERT_EQ(ResultChildCountOf(hRoot), kRecords);
        for (int i = 0; i < kRecords; i += 7) {
            HRESULT hRecord = ResultChildOf(hRoot, i);
            const int c = ResultChildCountOf(hRecord);
            ASSERT_EQ(c, 2 + (i + t) % 9);
            for (int k = 0; k < c; ++k) {
                HRESULT hChild = ResultChildOf(hRecord, k);
                HRESULT hParent = nullptr;
                int index = -1;
                ASSERT_EQ(ResultQueryParent(hChild, &hParent, &index), 0u);
                EXPECT_EQ(hParent, hRecord);
                EXPECT_EQ(index, k);
                HRESULTS hOwner = nullptr;
                ASSERT_EQ(ResultQueryResults(hChild, &hOwner), 0u);
                EXPECT_EQ(hOwner, ah[t]);
            }
            EXPECT_EQ(ResultGapOf(hRecord), 80 - 8 * (1 + (i + t) % 9));
            EXPECT_EQ(ResultParentOf(hRecord), hRoot);
            EXPECT_EQ(ResultOwnerOf(hRecord), ah[t]);
        }
        EXPECT_EQ(ResultOwnerOf(hRoot), ah[t]);
        EXPECT_EQ(ResultParentOf(hRoot), nullptr);
    }
    for (HRESULTS h : ah)
        ASSERT_EQ(ResultsDestroy(h), 0u);
}

// Every tree and every block takes a place in a table of fixed size; many
// more trees than it has places come and go one after another.
TEST(ResultRefs, TreesGiveTheirBlockPlacesBack)
{
    for (size_t i = 0; i < RESULT_BLOCK_SLOTS + 1000; ++i) {
        HRESULTS hResults = nullptr;
        ASSERT_EQ(ResultsCreate(&hResults), 0u) << "tree " << i;
        HRESULT hHeld = nullptr;
        ASSERT_EQ(ResultsAddStructureElement(hResults, nullptr, 8, 0, nullptr, &hHeld), 0u) << "tree " << i;
        ASSERT_EQ(ResultCreateReference(&hHeld, hHeld), 0u);
        ASSERT_EQ(ResultsDestroy(hResults), 0u);
        HRESULTS hOwner = nullptr;
        ASSERT_EQ(ResultQueryResults(hHeld, &hOwner), 0u);
        ASSERT_EQ(hOwner, hResults);
        ASSERT_EQ(ResultDestroy(hHeld), 0u);
    }
}

// A record taken from a block holds what the memory held before (a freed
// child array, a side record): nothing of it may be read as the node's own.
// The heap fills what it hands out with 0x51 here: a record whose flags
// were read before they were written would look like a structure start
// with an allocation of its own, and take its garbage for its place.
TEST(ResultRefs, AFreshRecordNamesItsResultsWhateverItsMemoryHeld)
{
    // A sanitizer's heap takes no such setting; the checks hold all the same.
    (void)mallopt(M_PERTURB, 0x51 ^ 0xFF);
    HRESULTS hResults = nullptr;
    ASSERT_EQ(ResultsCreate(&hResults), 0u);
    std::vector<HRESULT> made;
    for (RESULT_TYPE type : {RESULT_STRUCTURE_START_TYPE, RESULT_STRUCTURE_ELEMENT_TYPE, RESULT_MASK_TYPE}) {
        HRESULT h = nullptr;
        ASSERT_EQ(ResultCreate(&h, hResults, type), 0u);
        made.push_back(h);
    }
    HRESULT hAppended = nullptr;
    ASSERT_EQ(ResultsAddStructureElement(hResults, nullptr, 8, 0, nullptr, &hAppended), 0u);
    ASSERT_EQ(ResultCreateReference(&hAppended, hAppended), 0u);
    made.push_back(hAppended);
    mallopt(M_PERTURB, 0);
    for (HRESULT h : made) {
        HRESULTS hOwner = nullptr;
        EXPECT_EQ(ResultQueryResults(h, &hOwner), 0u);
        EXPECT_EQ(hOwner, hResults);
        EXPECT_EQ(ResultOwnerOf(h), hResults);
    }
    for (HRESULT h : made)
        EXPECT_EQ(ResultDestroy(h), 0u);
    EXPECT_EQ(ResultsDestroy(hResults), 0u);
}

std::atomic<int> g_cWrappersReleased{0};
RC CountWrapperRelease(void *)
{
    g_cWrappersReleased.fetch_add(1);
    return 0;
}

// A thread that holds results takes and drops references to them while the
// tree's thread cuts them out, appends more (reusing their neighbours'
// records) and destroys the Results; the holder's last references free the
// nodes and then the Results, each node's wrapper released once (the
// sanitizer builds see a race, a leak or a node freed twice).
TEST(ResultRefs, ResultsHeldOnAnotherThreadOutliveCutsAndTheResults)
{
    constexpr int kRecords = 2000;
    constexpr int kFields = 10;
    HRESULTS hResults = nullptr;
    ASSERT_EQ(ResultsCreate(&hResults), 0u);
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_EQ(ResultsAddStructureStart(hResults, nullptr, FILEPOS{i} * 80, i, nullptr, FALSE, nullptr), 0u);
        for (int k = 0; k < kFields; ++k)
            ASSERT_EQ(ResultsAddStructureElement(hResults, nullptr, 8, k, nullptr, nullptr), 0u);
        ASSERT_EQ(ResultsAddStructureEnd(hResults, 0, nullptr), 0u);
    }
    HRESULT hRoot = nullptr;
    ASSERT_EQ(ResultsQueryRootResult(hResults, &hRoot), 0u);
    g_cWrappersReleased = 0;
    std::vector<HRESULT> held;
    for (int i = 0; i < kRecords; i += 10) {
        HRESULT hField = ResultChildOf(ResultChildOf(hRoot, i), 3);
        ASSERT_EQ(ResultSetWrapper(hField, &held, CountWrapperRelease), 0u);
        HRESULT hRef = nullptr;
        ASSERT_EQ(ResultCreateReference(&hRef, hField), 0u);
        held.push_back(hRef);
    }
    std::atomic<bool> bTreeGone{false};
    std::atomic<int> cFailures{0};
    std::thread holder([&] {
        std::vector<HRESULT> extra(held.size());
        while (!bTreeGone.load()) {
            for (size_t i = 0; i < held.size(); ++i)
                if (ResultCreateReference(&extra[i], held[i]) != 0)
                    cFailures.fetch_add(1);
            for (size_t i = 0; i < held.size(); ++i)
                if (ResultDestroy(extra[i]) != 0)
                    cFailures.fetch_add(1);
        }
        for (HRESULT h : held)
            if (ResultDestroy(h) != 0)
                cFailures.fetch_add(1);
    });
    for (int round = 0; round < 20; ++round) {
        const int keep = kRecords - 100 * (round + 1);
        ASSERT_EQ(ResultsCut(hResults, ResultChildOf(hRoot, keep)), 0u);
        for (int i = keep; i < keep + 50; ++i) {
            ASSERT_EQ(ResultsAddStructureStart(hResults, nullptr, FILEPOS{i} * 80, i, nullptr, FALSE, nullptr), 0u);
            for (int k = 0; k < kFields; ++k)
                ASSERT_EQ(ResultsAddStructureElement(hResults, nullptr, 8, k, nullptr, nullptr), 0u);
            ASSERT_EQ(ResultsAddStructureEnd(hResults, 0, nullptr), 0u);
        }
    }
    EXPECT_EQ(g_cWrappersReleased.load(), 0);
    ASSERT_EQ(ResultsDestroy(hResults), 0u);
    EXPECT_EQ(g_cWrappersReleased.load(), 0);
    bTreeGone = true;
    holder.join();
    EXPECT_EQ(cFailures.load(), 0);
    EXPECT_EQ(g_cWrappersReleased.load(), static_cast<int>(held.size()));
}

} // namespace
