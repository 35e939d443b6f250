// The counted B+-tree behind the byte array, driven against a plain vector.
#include "piecetree_int.h"

#include "mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using vx::Piece;
using vx::PieceTree;

// Storages are never dereferenced by the tree: any distinct non-null
// pointers will do.
HBYTESTORAGE FakeStorage(uintptr_t n)
{
    return reinterpret_cast<HBYTESTORAGE>((n + 1) * 16);
}

bool SamePiece(const Piece &a, const Piece &b)
{
    return a.hStorage == b.hStorage && a.offset == b.offset && a.length == b.length;
}

// Compares everything the tree answers with the model: totals, At, Find at
// the first and last byte of each piece, and the cursor walk.
void ExpectMatches(const PieceTree &tree, const std::vector<Piece> &model, uint32_t seed, int step)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
    ASSERT_TRUE(tree.CheckInvariants());
    ASSERT_EQ(tree.Count(), model.size());
    UINT64 start = 0;
    PieceTree::Cursor cursor = tree.Begin();
    for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_TRUE(SamePiece(tree.At(i), model[i])) << "index " << i;
        ASSERT_TRUE(cursor.Valid());
        ASSERT_TRUE(SamePiece(cursor.Get(), model[i]));
        cursor.Next();
        for (UINT64 pos : {start, start + model[i].length - 1}) {
            size_t index = 0;
            UINT64 found = 0;
            PieceTree::Cursor at = tree.Find(pos, &index, &found);
            ASSERT_EQ(index, i) << "pos " << pos;
            ASSERT_EQ(found, start);
            ASSERT_TRUE(SamePiece(at.Get(), model[i]));
        }
        start += model[i].length;
    }
    ASSERT_FALSE(cursor.Valid());
    ASSERT_EQ(tree.Length(), start);
}

TEST(PieceTree, EmptyTreeHasNothing)
{
    PieceTree tree;
    EXPECT_EQ(tree.Length(), 0u);
    EXPECT_EQ(tree.Count(), 0u);
    EXPECT_FALSE(tree.Begin().Valid());
    EXPECT_TRUE(tree.CheckInvariants());
}

// Seeded random inserts, erases and replacements mirrored on a vector; the
// runs cover growing to several levels, shrinking back to empty and the
// borrow and merge paths of both node kinds.
TEST(PieceTree, RandomEditsMatchVectorModel)
{
    for (uint32_t seed : {1u, 2u, 3u, 20240601u}) {
        std::mt19937 rng(seed);
        PieceTree tree;
        std::vector<Piece> model;
        int maxHeight = 0;
        for (int step = 0; step < 8000; ++step) {
            // Grow for the first half, shrink for the second.
            int growBias = step < 4000 ? 80 : 25;
            int choice = static_cast<int>(rng() % 100);
            if (model.empty() || choice < growBias) {
                size_t i = rng() % (model.size() + 1);
                Piece piece{FakeStorage(rng() % 7), rng() % 1000, 1 + rng() % 50};
                ASSERT_TRUE(tree.InsertAt(i, piece)) << "seed " << seed;
                model.insert(model.begin() + static_cast<long>(i), piece);
            } else if (choice < 90) {
                size_t i = rng() % model.size();
                Piece erased = tree.EraseAt(i);
                ASSERT_TRUE(SamePiece(erased, model[i])) << "seed " << seed << " step " << step;
                model.erase(model.begin() + static_cast<long>(i));
            } else {
                size_t i = rng() % model.size();
                Piece piece{FakeStorage(rng() % 7), rng() % 1000, 1 + rng() % 5000};
                tree.Set(i, piece);
                model[i] = piece;
            }
            if (step % 97 == 0 || model.size() < 40)
                ExpectMatches(tree, model, seed, step);
            else
                ASSERT_TRUE(tree.CheckInvariants()) << "seed " << seed << " step " << step;
            if (HasFatalFailure())
                return;
            maxHeight = std::max(maxHeight, tree.Height());
        }
        EXPECT_GE(maxHeight, 2) << "the run should reach two inner levels";
        while (!model.empty()) {
            size_t i = rng() % model.size();
            tree.EraseAt(i);
            model.erase(model.begin() + static_cast<long>(i));
        }
        ExpectMatches(tree, model, seed, -1);
    }
}

// Appending in order and removing from the front are the shapes of opening,
// copying and deleting a selection; they split and drain whole leaves.
TEST(PieceTree, SequentialAppendThenDrainFromFront)
{
    PieceTree tree;
    std::vector<Piece> model;
    for (int i = 0; i < 5000; ++i) {
        Piece piece{FakeStorage(static_cast<uintptr_t>(i)), 0, static_cast<UINT64>(i % 9 + 1)};
        ASSERT_TRUE(tree.InsertAt(tree.Count(), piece));
        model.push_back(piece);
    }
    ExpectMatches(tree, model, 0, 0);
    while (tree.Count() > 0) {
        Piece erased = tree.EraseAt(0);
        ASSERT_TRUE(SamePiece(erased, model.front()));
        model.erase(model.begin());
        ASSERT_TRUE(tree.CheckInvariants());
    }
    EXPECT_EQ(tree.Length(), 0u);
}

TEST(PieceTree, ClearHandsOutEveryPieceInOrder)
{
    PieceTree tree;
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(tree.InsertAt(static_cast<size_t>(i), Piece{FakeStorage(static_cast<uintptr_t>(i)), 0, 1}));
    std::vector<HBYTESTORAGE> seen;
    tree.Clear([&](const Piece &piece) { seen.push_back(piece.hStorage); });
    ASSERT_EQ(seen.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], FakeStorage(static_cast<uintptr_t>(i)));
    EXPECT_EQ(tree.Count(), 0u);
    EXPECT_TRUE(tree.CheckInvariants());
    // The tree is usable again after Clear.
    EXPECT_TRUE(tree.InsertAt(0, Piece{FakeStorage(1), 0, 4}));
    EXPECT_EQ(tree.Length(), 4u);
}

// Every allocation of an insertion is made before anything changes: a
// failing one leaves the tree as it was.
TEST(PieceTree, FailedAllocationLeavesTreeUnchanged)
{
    std::mt19937 rng(7);
    PieceTree tree;
    std::vector<Piece> model;
    int cFailures = 0;
    for (int step = 0; step < 3000; ++step) {
        size_t i = rng() % (model.size() + 1);
        Piece piece{FakeStorage(rng() % 3), 0, 1 + rng() % 9};
        MemorySetFailAfter(static_cast<long long>(rng() % 3));
        bool bInserted = tree.InsertAt(i, piece);
        MemorySetFailAfter(-1);
        if (bInserted) {
            model.insert(model.begin() + static_cast<long>(i), piece);
        } else {
            ++cFailures;
        }
        if (step % 50 == 0 || !bInserted)
            ExpectMatches(tree, model, 7, step);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(cFailures, 0);
}

TEST(PieceTree, ReserveFrontLoadsAllocations)
{
    PieceTree tree;
    ASSERT_TRUE(tree.Reserve(3));
    MemorySetFailAfter(0);
    // With three insertions reserved, none of them allocates.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tree.InsertAt(0, Piece{FakeStorage(1), 0, 1}));
    EXPECT_EQ(MemoryQueryInjectedFailures(), 0);
    MemorySetFailAfter(-1);
    EXPECT_EQ(tree.Count(), 3u);
}

// Nodes given back by erases serve later insertions: once a tree has been
// large, growing it again up to a good part of that size allocates nothing,
// so edits after undoing many edits do not wait for memory.
TEST(PieceTree, ErasedNodesServeLaterInsertions)
{
    std::mt19937 rng(11);
    PieceTree tree;
    const size_t cPieces = 20000;
    for (size_t k = 0; k < cPieces; ++k)
        ASSERT_TRUE(tree.InsertAt(rng() % (tree.Count() + 1), Piece{FakeStorage(k % 5), k, 1 + k % 7}));
    while (tree.Count() > 0)
        tree.EraseAt(rng() % tree.Count());
    ASSERT_TRUE(tree.CheckInvariants());

    std::vector<Piece> model;
    const long long cInjectedBefore = MemoryQueryInjectedFailures();
    MemorySetFailAfter(0);
    size_t cInserted = 0;
    for (; cInserted < cPieces / 4; ++cInserted) {
        const size_t i = rng() % (model.size() + 1);
        const Piece piece{FakeStorage(cInserted % 3), cInserted, 1 + cInserted % 5};
        if (!tree.InsertAt(i, piece))
            break;
        model.insert(model.begin() + static_cast<long>(i), piece);
    }
    MemorySetFailAfter(-1);
    EXPECT_EQ(cInserted, cPieces / 4);
    EXPECT_EQ(MemoryQueryInjectedFailures(), cInjectedBefore);
    ExpectMatches(tree, model, 11, 0);
}

} // namespace
