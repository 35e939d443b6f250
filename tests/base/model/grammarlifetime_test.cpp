// Lifetimes of grammars, structures and elements: external and internal
// counts, shells, the cycle break of referencing elements, recursive
// grammars, wrappers destroyed exactly once, and a seeded random model of
// edits whose teardown must free everything (run under AddressSanitizer and
// LeakSanitizer to check the memory side).
#include "grammar_testutil.h"

#include <atomic>
#include <random>
#include <set>
#include <thread>

using namespace gtest_grammar;

namespace {

// Wrapper objects are distinct addresses from this pool.
struct WrapperPool {
    // Owned through pointers so that growing the vector never moves an object. None is freed
    // before the pool itself, so no address repeats within one pool and a count kept by address
    // belongs to one wrapper.
    std::vector<std::unique_ptr<int>> objects;
    // The pool keeps ownership of the object it returns, so a destroy callback given this pointer
    // may count it but must not free it.
    void *Make()
    {
        objects.push_back(std::make_unique<int>(0));
        return objects.back().get();
    }
    // Every object's destroy callback ran exactly once.
    void ExpectAllDestroyedOnce() const
    {
        // Objects that were made but never attached are checked too, so a test calling this has to
        // hand over each pointer it takes from Make.
        for (const auto &p : objects)
            EXPECT_EQ(WrapperCounts::Of(p.get()), 1) << p.get();
    }
};

// Adds wrapper bookkeeping to the grammar fixture. Tests attach pool objects to structures and
// elements, release the grammar, then read from the destroy counts when each one was let go.
class LifetimeTest : public GrammarFixture {
protected:
    void SetUp() override
    {
        // The counts are static and outlive a test, while the heap may hand out an earlier pool's
        // addresses again. Without clearing, an old count could be taken for a new wrapper's.
        WrapperCounts::Destroyed().clear();
        GrammarFixture::SetUp();
    }
    // Releases the grammar as its holders do: the caller, then the registry.
    void ReleaseGrammar()
    {
        // The registry's hold keeps the handle valid after the caller's reference is dropped,
        // which is why the same pointer can still be passed to the unregister call.
        GrammarDestroy(grammar);
        GrammarManagerUnregisterGrammar(manager, nullptr, grammar);
        grammar = nullptr;
    }
    void *WrapStructure(HSTRUCTURE h)
    {
        void *p = pool.Make();
        EXPECT_EQ(StructureSetWrapper(h, p, WrapperCounts::Destroy, nullptr), 0u);
        return p;
    }
    void *WrapElement(HSTRUCTUREELEMENT h)
    {
        void *p = pool.Make();
        EXPECT_EQ(StructureElementSetWrapper(h, p, WrapperCounts::Destroy, nullptr), 0u);
        return p;
    }
    // Appends an element to hIn that refers to hTarget without embedding it. This is how the tests
    // build cycles, since hTarget may be hIn itself or a structure enclosing it.
    HSTRUCTUREELEMENT AddStructureRef(HSTRUCTURE hIn, const char *pszName, HSTRUCTURE hTarget)
    {
        Str name(pszName);
        HSTRUCTUREELEMENT h = nullptr;
        EXPECT_EQ(StructureElementCreateStructureRef(&h, name), 0u);
        EXPECT_EQ(StructureElementStructureRefSetStructure(h, hTarget), 0u);
        EXPECT_EQ(StructureAppendElement(hIn, h, nullptr), 0u);
        // The append took its own reference, so the creator's is dropped here. The returned handle
        // is borrowed and stays valid only while something else, normally hIn, holds the element.
        StructureElementDestroy(h);
        return h;
    }
    // As a fixture member the pool is destroyed after TearDown, so wrappers released that late
    // still have distinct, valid addresses.
    WrapperPool pool;
};

TEST_F(LifetimeTest, GrammarLivesUntilUnregistered)
{
    void *pRoot = WrapStructure(root);
    // Only the caller's reference goes here. The untouched wrapper and the readable name below
    // show that the registry alone keeps the whole grammar alive.
    GrammarDestroy(grammar);
    EXPECT_EQ(WrapperCounts::Of(pRoot), 0);
    HSTRING hName = nullptr;
    EXPECT_EQ(StructureQueryName(root, &hName), 0u);
    EXPECT_EQ(Text(hName), "Root node");
    GrammarManagerUnregisterGrammar(manager, nullptr, grammar);
    grammar = nullptr;
    EXPECT_EQ(WrapperCounts::Of(pRoot), 1);
}

TEST_F(LifetimeTest, DeletingATopLevelStructureReleasesIt)
{
    HSTRUCTURE hS = AddTopLevel("S");
    void *pS = WrapStructure(hS);
    HSTRUCTUREELEMENT hE = AddBinary(hS, "e", 1);
    void *pE = WrapElement(hE);
    // The referencing element stands between the grammar and its top-level structure. Wrapping it
    // as well shows that deleting the node releases the link along with S and its content.
    HSTRUCTUREELEMENT hReferencing = nullptr;
    StructureQueryReferencingElement(hS, &hReferencing);
    void *pReferencing = WrapElement(hReferencing);
    ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0u);
    EXPECT_EQ(WrapperCounts::Of(pS), 1);
    EXPECT_EQ(WrapperCounts::Of(pE), 1);
    EXPECT_EQ(WrapperCounts::Of(pReferencing), 1);
    // Starts at -1 so that a query that writes nothing cannot pass for an empty grammar. The
    // expected 0 also shows that the root is not counted as a node.
    int count = -1;
    GrammarQueryNodeCount(grammar, &count);
    EXPECT_EQ(count, 0);
    ReleaseGrammar();
    pool.ExpectAllDestroyedOnce();
}

TEST_F(LifetimeTest, NestedGrammarTearsDownOnce)
{
    // Three top-level structures, each three levels deep, elements at every
    // level, one derived structure and a start structure.
    std::vector<HSTRUCTURE> tops;
    // Each top-level structure gets 11 wrappers: its own, three per level (binary, nested
    // structure, embedding element) and the leaf's. Three of them plus the derived structure make
    // 34 objects that must each be destroyed once.
    for (const char *pszName : {"A", "B", "C"}) {
        HSTRUCTURE hTop = AddTopLevel(pszName);
        WrapStructure(hTop);
        tops.push_back(hTop);
        HSTRUCTURE hLevel = hTop;
        for (int depth = 0; depth < 3; ++depth) {
            WrapElement(AddBinary(hLevel, "x", 1));
            HSTRUCTURE hNext = AddNested(hLevel, "n");
            WrapStructure(hNext);
            // AddNested returns the new structure, not the element that embeds it in hLevel, so
            // that element has to be queried before it can be wrapped.
            HSTRUCTUREELEMENT hEmbedding = nullptr;
            StructureQueryReferencingElement(hNext, &hEmbedding);
            WrapElement(hEmbedding);
            hLevel = hNext;
        }
        WrapElement(AddBinary(hLevel, "leaf", 2));
    }
    HSTRUCTURE hDerived = AddTopLevel("D");
    WrapStructure(hDerived);
    // The parent link and the start node point across top-level structures, so teardown meets
    // references that do not follow the nesting.
    ASSERT_EQ(StructureSetParent(hDerived, tops[0], TRUE), 0u);
    ASSERT_EQ(GrammarSetStartNode(grammar, tops[1]), 0u);
    ReleaseGrammar();
    pool.ExpectAllDestroyedOnce();
}

TEST_F(LifetimeTest, WrapperReplacementDestroysTheOldOne)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT hE = AddBinary(hS, "e", 1);
    void *p1 = pool.Make();
    void *p2 = pool.Make();
    ASSERT_EQ(StructureElementSetWrapper(hE, p1, WrapperCounts::Destroy, nullptr), 0u);
    ASSERT_EQ(StructureElementSetWrapper(hE, p2, WrapperCounts::Destroy, nullptr), 0u);
    EXPECT_EQ(WrapperCounts::Of(p1), 1);
    EXPECT_EQ(WrapperCounts::Of(p2), 0);
    // A null wrapper with a null callback empties the slot, and the outgoing object is destroyed
    // at once, not at teardown.
    ASSERT_EQ(StructureElementSetWrapper(hE, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(WrapperCounts::Of(p2), 1);
    void *p3 = pool.Make();
    ASSERT_EQ(StructureSetWrapper(hS, p3, WrapperCounts::Destroy, nullptr), 0u);
    // Setting the same pointer again still destroys the outgoing wrapper, so p3 has count 1 while
    // it is installed. Teardown brings it to 2, which is why this test does not use
    // ExpectAllDestroyedOnce.
    ASSERT_EQ(StructureSetWrapper(hS, p3, WrapperCounts::Destroy, nullptr), 0u);
    EXPECT_EQ(WrapperCounts::Of(p3), 1); // also when it is the same object
    void *pQueried = nullptr;
    StructureQueryWrapper(hS, &pQueried);
    EXPECT_EQ(pQueried, p3);
    ReleaseGrammar();
    EXPECT_EQ(WrapperCounts::Of(p3), 2);
}

TEST_F(LifetimeTest, OverReleasedElementIsTraced)
{
    Str name("e");
    HSTRUCTUREELEMENT hE = nullptr;
    ASSERT_EQ(StructureElementCreate(&hE, ELEMENT_BINARY, name, TRUE), 0u);
    HSTRUCTUREELEMENT hKeep = nullptr;
    // Without this internal reference the first destroy below would free the element, and the
    // later calls on hE would touch freed memory.
    StructureElementCreateReferenceInternal(&hKeep, hE); // keeps the memory
    void *pE = WrapElement(hE);
    // This drops the last external reference. The content and its wrapper go now, although the
    // internal reference keeps the record itself.
    EXPECT_EQ(StructureElementDestroy(hE), 0u);
    EXPECT_EQ(WrapperCounts::Of(pE), 1);
    // Cleared just before the second destroy so that the message found can only come from that
    // call. The call still returns 0, so the trace is the only sign of the extra release.
    TraceCapture::Clear();
    EXPECT_EQ(StructureElementDestroy(hE), 0u);
    EXPECT_TRUE(TraceCapture::Contains("Structure element ref count < 0"));
    // A shell answers no name and takes no wrapper.
    HSTRING hName = reinterpret_cast<HSTRING>(1);
    StructureElementQueryName(hE, &hName);
    EXPECT_EQ(hName, nullptr);
    // The call reports success although the shell keeps nothing. The wrapper is destroyed straight
    // away, so a caller has given it up in this case too.
    void *pLate = pool.Make();
    EXPECT_EQ(StructureElementSetWrapper(hE, pLate, WrapperCounts::Destroy, nullptr), 0u);
    EXPECT_EQ(WrapperCounts::Of(pLate), 1);
    StructureElementDestroyInternal(hKeep);
}

TEST_F(LifetimeTest, ShellAnswersNothingUntilInternalHoldersLetGo)
{
    HSTRUCTURE hBase = AddTopLevel("Base");
    AddBinary(hBase, "a", 1);
    HSTRUCTURE hDerived = AddTopLevel("Derived");
    ASSERT_EQ(StructureSetParent(hDerived, hBase, FALSE), 0u);
    void *pBase = WrapStructure(hBase);
    // Index 0 is Base, the first structure added. Deleting it drops the external hold, and only
    // the derived structure's internal one remains.
    ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0u);
    EXPECT_EQ(WrapperCounts::Of(pBase), 1);
    // Still in memory as the derived structure's base, but empty.
    HSTRUCTURE hStillBase = nullptr;
    StructureQueryParent(hDerived, &hStillBase);
    ASSERT_EQ(hStillBase, hBase);
    HSTRING hName = nullptr;
    StructureQueryName(hBase, &hName);
    EXPECT_EQ(hName, nullptr);
    int count = -1;
    StructureQueryElementCount(hBase, &count);
    EXPECT_EQ(count, 0);
    // Preset to a non-null value so that the null seen afterwards must have been written by the
    // query.
    HGRAMMAR hGrammar = reinterpret_cast<HGRAMMAR>(1);
    StructureQueryGrammar(hBase, &hGrammar);
    EXPECT_EQ(hGrammar, nullptr);
    HSTRUCTUREELEMENT hReferencing = nullptr;
    EXPECT_EQ(StructureQueryReferencingElement(hBase, &hReferencing), 9u);
    // A new external reference only counts: the shell stays a shell.
    HSTRUCTURE hRef = nullptr;
    // The external count goes from zero to one and back. If that ran the release a second time,
    // the final check would find the base's wrapper destroyed twice.
    StructureCreateReference(&hRef, hBase);
    StructureDestroy(hRef);
    // Detaching gives up the derived structure's hold on the shell, so hBase must not be used from
    // here on.
    ASSERT_EQ(StructureSetParent(hDerived, nullptr, FALSE), 0u);
    ReleaseGrammar();
    pool.ExpectAllDestroyedOnce();
}

TEST_F(LifetimeTest, ReferencingElementNeverInsertedDoesNotLeak)
{
    // Created directly instead of through AddTopLevel, so the grammar never holds it and the
    // single destroy below must release both the structure and its referencing element.
    HSTRUCTURE hS = nullptr;
    ASSERT_EQ(StructureCreate(&hS, grammar), 0u);
    void *pS = WrapStructure(hS);
    HSTRUCTUREELEMENT hReferencing = nullptr;
    ASSERT_EQ(StructureQueryReferencingElement(hS, &hReferencing), 0u);
    void *pReferencing = WrapElement(hReferencing);
    StructureDestroy(hS);
    EXPECT_EQ(WrapperCounts::Of(pS), 1);
    EXPECT_EQ(WrapperCounts::Of(pReferencing), 1);
    // Removed from its structure but held: the structure lives on.
    HSTRUCTURE hT = AddTopLevel("T");
    void *pT = WrapStructure(hT);
    // With this extra external reference, deleting the node does not bring the count to zero, so T
    // keeps its name and wrapper.
    HSTRUCTURE hHold = nullptr;
    StructureCreateReference(&hHold, hT);
    ASSERT_EQ(GrammarDeleteNodeAtIndex(grammar, 0), 0u);
    EXPECT_EQ(WrapperCounts::Of(pT), 0);
    EXPECT_EQ(StructureName(hT), "T");
    // Put back (undo): a fresh referencing element stands in for the
    // released one.
    ASSERT_EQ(GrammarAddNode(grammar, hT), 0u);
    HSTRUCTURE hFound = nullptr;
    GrammarQueryNodeByIndex(grammar, 0, &hFound);
    EXPECT_EQ(hFound, hT);
    // The grammar holds T again after the re-add, so giving up the extra reference must not
    // release it. A wrapper count of 1 here would mean the re-add took no hold.
    StructureDestroy(hHold);
    EXPECT_EQ(WrapperCounts::Of(pT), 0);
    ReleaseGrammar();
    pool.ExpectAllDestroyedOnce();
}

TEST_F(LifetimeTest, RecursiveGrammarsAreReleased)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTURE hT = AddTopLevel("T");
    HSTRUCTURE hU = AddTopLevel("U");
    WrapStructure(hS);
    WrapStructure(hT);
    WrapStructure(hU);
    // Three kinds of cycle: S refers to itself, T and U refer to each other, and a structure
    // nested in U refers back up to U. If such references counted like embedding, none of these
    // counts could reach zero.
    WrapElement(AddStructureRef(hS, "self", hS));
    WrapElement(AddStructureRef(hT, "toU", hU));
    WrapElement(AddStructureRef(hU, "toT", hT));
    HSTRUCTURE hNested = AddNested(hU, "inner");
    WrapStructure(hNested);
    WrapElement(AddStructureRef(hNested, "up", hU));
    HSTRUCTUREELEMENT hCount = AddBinary(hU, "count", 1);
    ASSERT_EQ(StructureSetRepeatCountElement(hNested, hCount), 0u);
    // The repeat count of the nested structure points at an element of the enclosing U. A strong
    // count of 1 shows that this link is not an owning one, so it adds no further cycle.
    int strong = 0;
    StructureElementQueryStrongRefCount(hCount, &strong);
    EXPECT_EQ(strong, 1);
    ReleaseGrammar();
    pool.ExpectAllDestroyedOnce();
}

TEST_F(LifetimeTest, ElementHeldAfterItsGrammarIsGone)
{
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT hE = AddBinary(hS, "e", 3);
    HSTRUCTUREELEMENT hHold = nullptr;
    StructureElementCreateReference(&hHold, hE);
    ReleaseGrammar();
    EXPECT_EQ(ElementName(hE), "e");
    // The element outlives its structure, so its back pointer has to be cleared. Left as it was,
    // it would lead to released content.
    HSTRUCTURE hEnclosing = reinterpret_cast<HSTRUCTURE>(1);
    StructureElementQueryEnclosingStructure(hE, &hEnclosing);
    EXPECT_EQ(hEnclosing, nullptr);
    INT64 length = 0;
    StructureElementQueryLength(hE, &length, nullptr, nullptr);
    EXPECT_EQ(length, 3);
    StructureElementDestroy(hHold);
}

TEST_F(LifetimeTest, StructureHeldAfterItsGrammarIsGone)
{
    HSTRUCTURE hS = AddTopLevel("S");
    AddBinary(hS, "e", 3);
    HSTRUCTURE hHold = nullptr;
    StructureCreateReference(&hHold, hS);
    ReleaseGrammar();
    EXPECT_EQ(StructureName(hS), "S");
    // Its grammar is gone: edits reach no listener and issue no IDs.
    HSTRUCTUREELEMENT hE = AddBinary(hS, "f", 1);
    UNIQUE_ID id = -1;
    StructureElementQueryUniqueID(hE, &id);
    EXPECT_EQ(id, 0);
    StructureDestroy(hHold);
}

TEST_F(LifetimeTest, ConcurrentReferencesFromAnotherThread)
{
    // Checks that reference counting holds up when two threads use the same element and structure,
    // and that the final release may happen on a thread other than the one that built them.
    HSTRUCTURE hS = AddTopLevel("S");
    HSTRUCTUREELEMENT hE = AddBinary(hS, "e", 1);
    void *pE = WrapElement(hE);
    void *pS = WrapStructure(hS);
    // A start gate: both workers spin until it opens, so their loops overlap instead of running
    // one after the other.
    std::atomic<bool> bGo{false};
    auto churn = [&] {
        while (!bGo.load()) {
        }
        // Each pass takes and drops one reference to each object, so the net change is zero. A
        // lost update among the 40000 pairs on each counter would release the objects too early or
        // never.
        for (int i = 0; i < 20000; ++i) {
            HSTRUCTUREELEMENT hRef = nullptr;
            StructureElementCreateReference(&hRef, hE);
            HSTRUCTURE hStructureRef = nullptr;
            StructureCreateReference(&hStructureRef, hS);
            StructureDestroy(hStructureRef);
            StructureElementDestroy(hRef);
        }
    };
    // One more reference each that the worker drops last, as a results tree
    // does after the document let go.
    HSTRUCTUREELEMENT hLast = nullptr;
    StructureElementCreateReference(&hLast, hE);
    HSTRUCTURE hLastStructure = nullptr;
    StructureCreateReference(&hLastStructure, hS);
    std::thread worker1(churn);
    std::thread worker2(churn);
    bGo.store(true);
    worker1.join();
    worker2.join();
    ReleaseGrammar();
    // The structure is still held: nothing of it is released yet.
    EXPECT_EQ(WrapperCounts::Of(pE), 0);
    EXPECT_EQ(WrapperCounts::Of(pS), 0);
    EXPECT_EQ(ElementName(hE), "e");
    // The element's extra reference goes first, while the structure still holds the element.
    // Dropping the structure's last reference then releases both. The counts are read after the
    // join, so they need no lock.
    std::thread finisher([&] {
        StructureElementDestroy(hLast);
        StructureDestroy(hLastStructure);
    });
    finisher.join();
    EXPECT_EQ(WrapperCounts::Of(pE), 1);
    EXPECT_EQ(WrapperCounts::Of(pS), 1);
}

// Every allocation of building a small grammar fails in turn: each failure
// is returned, and tearing down what was made frees everything (checked by
// the sanitizers) and destroys every wrapper once.
TEST(LifetimeFaults, AllocationFailuresWhileBuilding)
{
    bool bCompleted = false;
    long long n = 0;
    // Each pass moves the failing allocation one further, until a pass meets no failure. The limit
    // of 5000 only stops a run that never completes.
    for (; n < 5000 && !bCompleted; ++n) {
        // Each pass has its own pool, and the heap may reuse the previous pool's addresses, so old
        // counts have to go first.
        WrapperCounts::Destroyed().clear();
        WrapperPool pool;
        MemorySetFailAfter(n);
        HGRAMMARMANAGER hManager = nullptr;
        HGRAMMAR hGrammar = nullptr;
        RC rc = GrammarManagerCreate(&hManager);
        if (rc == 0)
            rc = GrammarCreate(&hGrammar, hManager);
        if (rc == 0) {
            HSTRUCTURE hS = nullptr;
            rc = StructureCreate(&hS, hGrammar);
            if (rc == 0) {
                void *p = pool.Make();
                StructureSetWrapper(hS, p, WrapperCounts::Destroy, nullptr);
                HSTRING hName = nullptr;
                rc = StringCreateFromUtf8String(&hName, nullptr, "S");
                if (rc == 0) {
                    rc = StructureSetName(hS, hName);
                    StringDestroy(hName);
                }
                if (rc == 0)
                    rc = GrammarAddNode(hGrammar, hS);
                // Appends binary, structure, binary. Deleting index 0 afterwards leaves the
                // structure and the last binary, so the copies below also cover an embedded
                // structure.
                for (int i = 0; rc == 0 && i < 3; ++i)
                    rc = StructureAppendElementOfType(hS, i == 1 ? ELEMENT_STRUCTURE : ELEMENT_BINARY, "e", nullptr);
                if (rc == 0)
                    rc = StructureDeleteElementAtIndex(hS, 0);
                HSTRUCTURE hD = nullptr;
                if (rc == 0 && (rc = StructureCreate(&hD, hGrammar)) == 0) {
                    rc = GrammarAddNode(hGrammar, hD);
                    if (rc == 0)
                        rc = StructureSetParent(hD, hS, TRUE);
                    StructureDestroy(hD);
                }
                HSTRUCTURE hCopy = nullptr;
                if (rc == 0)
                    rc = StructureCreateCopy(&hCopy, hS);
                // Tested by handle and not by rc, so that anything handed back is released
                // whatever the result was.
                if (hCopy != nullptr)
                    StructureDestroy(hCopy);
                HGRAMMAR hGrammarCopy = nullptr;
                if (rc == 0)
                    rc = GrammarCreateCopy(&hGrammarCopy, hGrammar);
                if (hGrammarCopy != nullptr) {
                    GrammarDestroy(hGrammarCopy);
                    GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammarCopy);
                }
                StructureDestroy(hS);
            }
        }
        // Read before injection is switched off, and switched off before teardown, so the releases
        // below run with normal allocation.
        bool bInjected = MemoryQueryInjectedFailures() != 0;
        MemorySetFailAfter(-1);
        if (!bInjected) {
            EXPECT_EQ(rc, 0u);
            bCompleted = true;
        } else {
            EXPECT_NE(rc, 0u) << "allocation " << n << " failed unnoticed";
        }
        // Either handle may be null when an early creation failed. The grammar goes before the
        // manager because unregistering needs the manager.
        if (hGrammar != nullptr) {
            GrammarDestroy(hGrammar);
            GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        }
        if (hManager != nullptr)
            GrammarManagerDestroy(hManager);
        pool.ExpectAllDestroyedOnce();
    }
    EXPECT_TRUE(bCompleted);
    // The final increment runs after the clean pass as well: if pass 40 is the first without a
    // failure, n ends at 41.
    std::printf("allocation failure points tried: %lld\n", n);
    EXPECT_GT(n, 30); // building allocates far more often than that
}

// A seeded random sequence of edits on a model of the grammar; at the end
// the grammar is released and every wrapper must have been destroyed
// exactly once (and, under the sanitizers, every record freed once).
TEST_F(LifetimeTest, RandomEditsThenTeardown)
{
    // A new seed on each run widens the coverage. To repeat a failure, put the printed number
    // here.
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("RandomEditsThenTeardown seed %u\n", seed);
    std::mt19937 rng(seed);
    // n must not be zero because of the modulo. Callers therefore check for empty lists first, and
    // structures always holds at least the root.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // Internal references keep every structure's memory for the model; a
    // structure whose contents are gone (no grammar) is skipped.
    std::vector<HSTRUCTURE> structures;
    auto remember = [&](HSTRUCTURE h) {
        HSTRUCTURE hRef = nullptr;
        StructureCreateReferenceInternal(&hRef, h);
        structures.push_back(hRef);
    };
    auto live = [](HSTRUCTURE h) {
        HGRAMMAR hGrammar = nullptr;
        StructureQueryGrammar(h, &hGrammar);
        return hGrammar != nullptr;
    };
    remember(root);
    std::vector<HSTRUCTURE> held; // extra external references
    std::vector<HSTRUCTUREELEMENT> heldElements;
    int names = 0;
    for (int step = 0; step < 400; ++step) {
        HSTRUCTURE hTarget = structures[pick(structures.size())];
        // A skipped shell still uses up a step, so 400 is an upper limit on the number of edits.
        if (!live(hTarget))
            continue;
        int count = 0;
        StructureQueryElementCount(hTarget, &count);
        // Only the names n0 to n6 occur, so duplicate names within a structure are common.
        std::string name = "n" + std::to_string(names++ % 7);
        switch (pick(9)) {
        case 0:
        case 1: {
            HSTRUCTUREELEMENT h = AddBinary(hTarget, name.c_str(), static_cast<INT64>(pick(5)),
                                            LENGTH_UNIT_BYTES, pick(2) == 0);
            if (pick(3) == 0)
                WrapElement(h);
            break;
        }
        case 2: {
            HSTRUCTURE hNew = AddNested(hTarget, name.c_str());
            if (pick(2) == 0)
                WrapStructure(hNew);
            remember(hNew);
            break;
        }
        case 3:
            if (count > 0) {
                // This may delete an embedding element and so turn a nested structure into a
                // shell. Its handle stays in the list, and the live check passes over it later.
                EXPECT_EQ(StructureDeleteElementAtIndex(hTarget, static_cast<int>(pick(count))), 0u);
            }
            break;
        case 4:
            if (count > 0) {
                // Move an element to another structure; refused when it
                // would embed a structure in itself or the target is gone.
                HSTRUCTUREELEMENT h = nullptr;
                int index = static_cast<int>(pick(count));
                StructureQueryElementByIndex(hTarget, index, &h);
                EXPECT_EQ(StructureRemoveElementAtIndex(hTarget, index), 0u);
                // Not checked for being live, so refusals do occur. It may also be hTarget itself,
                // which moves the element to the end.
                HSTRUCTURE hOther = structures[pick(structures.size())];
                RC rc = StructureAppendElement(hOther, h, nullptr);
                EXPECT_TRUE(rc == 0u || rc == 8u || rc == 9u) << rc;
                StructureElementDestroy(h); // the reference the removal handed over
            }
            break;
        case 5:
            if (count > 0) {
                HSTRUCTUREELEMENT h = nullptr;
                StructureQueryElementByIndex(hTarget, static_cast<int>(pick(count)), &h);
                HSTRUCTUREELEMENT hRef = nullptr;
                StructureElementCreateReference(&hRef, h);
                // Unlike the structures in held, these references are kept until after the grammar
                // is gone, so elements regularly outlive their structures.
                heldElements.push_back(hRef);
            }
            break;
        case 6: {
            HSTRUCTURE hRef = nullptr;
            StructureCreateReference(&hRef, hTarget);
            held.push_back(hRef);
            break;
        }
        case 7:
            if (!held.empty()) {
                size_t i = pick(held.size());
                // This may be the last external reference to a structure already removed from the
                // grammar, so content can also be released in the middle of the run.
                StructureDestroy(held[i]);
                held.erase(held.begin() + static_cast<long>(i));
            }
            break;
        case 8: {
            HSTRUCTURE hOther = structures[pick(structures.size())];
            // Both structures are live at this point, so 9 is not accepted as it is for the move
            // above. One pick in three clears the parent instead of setting it.
            if (hOther != root && hTarget != root && live(hOther)) {
                RC rc = StructureSetParent(hTarget, pick(3) == 0 ? nullptr : hOther, pick(2) == 0);
                EXPECT_TRUE(rc == 0u || rc == 8u) << rc;
            }
            break;
        }
        }
    }
    // Grammar first, then the external references, and the internal ones last: they keep the
    // memory behind the handles in held valid until each has been released.
    ReleaseGrammar();
    for (HSTRUCTURE h : held)
        StructureDestroy(h);
    for (HSTRUCTUREELEMENT h : heldElements)
        StructureElementDestroy(h);
    for (HSTRUCTURE h : structures)
        StructureDestroyInternal(h);
    pool.ExpectAllDestroyedOnce();
}

} // namespace
