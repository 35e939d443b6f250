// Counted B+-tree of pieces (see piecetree_int.h).
#include "piecetree_int.h"

#include "mem.h"
#include "ownership_int.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vx {

namespace {
// Smallest fill of a node other than the root. It is half the maximum so that both halves of a
// split reach it, and so that a child one entry short plus a sibling at the minimum fit into one
// node when they merge.
constexpr int kLeafMin = PieceTree::kLeafMax / 2;
constexpr int kInnerMin = PieceTree::kInnerMax / 2;
// Nodes a slab holds at most: about 200 KiB, whose prefault costs a few
// insertions' time once per a thousand or more insertions.
constexpr size_t kMaxSlabNodes = 256;
} // namespace

// Nodes carry no tag saying whether they are leaves or inner nodes. The height counted down from
// m_height decides the static_cast: 0 means leaf, anything above means inner.
struct PieceTree::Node {
    int n;
};

// The lengths are kept apart from the rest so that finding a position in a
// leaf reads a few consecutive cache lines and then one more for the piece.
struct PieceTree::Leaf : PieceTree::Node {
    // The leaves form a doubly linked list in piece order, which lets a cursor step across leaves
    // without going back up the tree. Splits and merges must keep both directions in step.
    Leaf *pPrev;
    Leaf *pNext;
    UINT64 aLength[kLeafMax];
    UINT64 aOffset[kLeafMax];
    HBYTESTORAGE aStorage[kLeafMax];

    Piece Get(int j) const { return Piece{aStorage[j], aOffset[j], aLength[j]}; }
    void Put(int j, const Piece &piece)
    {
        aStorage[j] = piece.hStorage;
        aOffset[j] = piece.offset;
        aLength[j] = piece.length;
    }
    // Moves c entries from index from to index to of pTarget (may be this).
    void MoveTo(Leaf *pTarget, int to, int from, int c)
    {
        // memmove, because source and target overlap when a leaf opens or closes a gap in itself.
        // The entry counts n of both leaves are left to the caller.
        std::memmove(&pTarget->aLength[to], &aLength[from], sizeof(UINT64) * c);
        std::memmove(&pTarget->aOffset[to], &aOffset[from], sizeof(UINT64) * c);
        std::memmove(&pTarget->aStorage[to], &aStorage[from], sizeof(HBYTESTORAGE) * c);
    }
};

// Entry j holds the total length and the number of pieces of the whole subtree under apChild[j].
// There are no separate keys: searches subtract these totals on the way down, so each change to a
// subtree must be carried into the entries above it.
struct PieceTree::Inner : PieceTree::Node {
    UINT64 aLength[kInnerMax];
    size_t aCount[kInnerMax];
    Node *apChild[kInnerMax];
};

// Laid over the first bytes of an unused node, so the free list needs no memory of its own.
struct PieceTree::FreeNode {
    FreeNode *pNext;
};

namespace {
constexpr size_t kCacheLine = 64;
} // namespace

// A slab's header fills the first cache line; nodes follow, each on cache
// lines of its own.
struct alignas(kCacheLine) PieceTree::Slab {
    void *pBlock; // what Free takes
    Slab *pNext;
};

namespace {
// One size for both node kinds, so that a freed leaf can come back as an inner node. The sum
// rounds up to whole cache lines: 1000 bytes would give 1063 & ~63 = 1024.
constexpr size_t kNodeBytes =
    (std::max(sizeof(PieceTree::Leaf), sizeof(PieceTree::Inner)) + kCacheLine - 1) & ~(kCacheLine - 1);
} // namespace

Piece PieceTree::Cursor::Get() const
{
    return pLeaf->Get(i);
}

// After the last piece pLeaf becomes null, which marks the end; the cursor must not be read or
// advanced from there.
void PieceTree::Cursor::Next()
{
    if (++i >= pLeaf->n) {
        pLeaf = pLeaf->pNext;
        i = 0;
    }
}

PieceTree::~PieceTree()
{
    _FreeAll();
}

// Needs a tree with at least one piece. A position on the boundary of two pieces belongs to the
// later one: with lengths 10, 5 and 7, position 10 gives index 1 and start 10, and position 12
// gives the same piece.
PieceTree::Cursor PieceTree::Find(UINT64 pos, size_t *pIndex, UINT64 *pStart) const
{
    const Node *pNode = m_pRoot;
    size_t index = 0;
    UINT64 start = 0;
    for (int h = m_height; h > 0; --h) {
        const Inner *pInner = static_cast<const Inner *>(pNode);
        int j = 0;
        // The last child is taken without a comparison, so a position at or past the total length
        // ends up in the last piece instead of running off the node. The caller sees this from pos
        // - *pStart being at least the piece's length.
        while (j < pInner->n - 1 && pos - start >= pInner->aLength[j]) {
            start += pInner->aLength[j];
            index += pInner->aCount[j];
            ++j;
        }
        pNode = pInner->apChild[j];
    }
    const Leaf *pLeaf = static_cast<const Leaf *>(pNode);
    int j = 0;
    while (j < pLeaf->n - 1 && pos - start >= pLeaf->aLength[j]) {
        start += pLeaf->aLength[j];
        ++index;
        ++j;
    }
    if (pIndex != nullptr)
        *pIndex = index;
    if (pStart != nullptr)
        *pStart = start;
    Cursor cursor;
    cursor.pLeaf = pLeaf;
    cursor.i = j;
    return cursor;
}

// Finds a piece by index, descending by the counts instead of the lengths. The loop has no bound
// of its own, so i must be below the number of pieces.
Piece PieceTree::At(size_t i) const
{
    const Node *pNode = m_pRoot;
    for (int h = m_height; h > 0; --h) {
        const Inner *pInner = static_cast<const Inner *>(pNode);
        int j = 0;
        while (i >= pInner->aCount[j]) {
            i -= pInner->aCount[j];
            ++j;
        }
        pNode = pInner->apChild[j];
    }
    return static_cast<const Leaf *>(pNode)->Get(static_cast<int>(i));
}

PieceTree::Cursor PieceTree::Begin() const
{
    Cursor cursor;
    const Node *pNode = m_pRoot;
    // An empty tree gives the cursor as constructed, with no leaf set.
    if (pNode == nullptr)
        return cursor;
    for (int h = m_height; h > 0; --h)
        pNode = static_cast<const Inner *>(pNode)->apChild[0];
    cursor.pLeaf = static_cast<const Leaf *>(pNode);
    return cursor;
}

// Replaces piece i in place. The number of entries stays the same, so no node is taken or
// rebalanced and the call cannot fail; just the lengths along the path change. i must be below the
// number of pieces.
void PieceTree::Set(size_t i, const Piece &piece)
{
    Node *pNode = m_pRoot;
    Inner *apPath[64];
    int aiPath[64];
    int depth = 0;
    for (int h = m_height; h > 0; --h) {
        Inner *pInner = static_cast<Inner *>(pNode);
        int j = 0;
        while (i >= pInner->aCount[j]) {
            i -= pInner->aCount[j];
            ++j;
        }
        // Remembers the entry taken at each level, since the length difference is known only once
        // the leaf is reached. On leaving the loop, i is the index within the leaf.
        apPath[depth] = pInner;
        aiPath[depth] = j;
        ++depth;
        pNode = pInner->apChild[j];
    }
    Leaf *pLeaf = static_cast<Leaf *>(pNode);
    // Unsigned arithmetic wraps, so adding the new length and subtracting the
    // old one is exact whichever is larger.
    UINT64 oldLength = pLeaf->aLength[i];
    pLeaf->Put(static_cast<int>(i), piece);
    for (int d = 0; d < depth; ++d)
        apPath[d]->aLength[aiPath[d]] = apPath[d]->aLength[aiPath[d]] - oldLength + piece.length;
    m_length = m_length - oldLength + piece.length;
}

// Makes sure that cInsertions insertions find their nodes on the free list. A failure returns
// false before the tree is touched, so a caller can reserve for a group of edits first and give up
// cleanly.
bool PieceTree::Reserve(int cInsertions)
{
    // One insertion splits at most the leaf, every inner node on its path and
    // the root.
    const size_t cWanted = static_cast<size_t>(cInsertions) * static_cast<size_t>(m_height + 3);
    // At height 2 an insertion takes at most one leaf, two inner nodes and a new root, 4 nodes,
    // while 5 are counted. The spare one covers the tree growing a level within the batch.
    if (m_cFree >= cWanted)
        return true;
    // Each slab holds as many nodes as the ones before it, so a tree
    // allocates a logarithmic number of times and at most twice what it
    // needs; a small tree (a clipboard copy, an undo step) stays small.
    const size_t cNodes = std::max(cWanted - m_cFree, std::min(m_cSlabNodes, kMaxSlabNodes));
    // The header is padded to a full cache line by its alignment, so the nodes behind it start on
    // a line boundary.
    const size_t cb = sizeof(Slab) + cNodes * kNodeBytes;
    void *pBlock = nullptr;
    BYTE *pSlabBytes = static_cast<BYTE *>(AllocAlignedBlock(cb, &pBlock));
    if (pSlabBytes == nullptr)
        return false;
    PrefaultBlock(pSlabBytes, cb);
    // pBlock is kept besides the aligned address because the two may differ, and the block has to
    // be freed by the former.
    Slab *pSlab = new (pSlabBytes) Slab{pBlock, m_pSlabs};
    m_pSlabs = pSlab;
    m_cSlabNodes += cNodes;
    // Pushed from the last, so that nodes are handed out in address order.
    for (size_t k = cNodes; k-- > 0;)
        _GiveNode(reinterpret_cast<Node *>(pSlabBytes + sizeof(Slab) + k * kNodeBytes));
    return true;
}

void *PieceTree::_TakeNode()
{
    // Reserve ran before every insertion, so the list is never empty here.
    FreeNode *pNode = m_pFree;
    // By now entries may have been moved and totals changed further up, and the callers construct
    // a node in the result without testing it, so there is no way to back out with an error.
    if (pNode == nullptr)
        std::abort();
    m_pFree = pNode->pNext;
    --m_cFree;
    return pNode;
}

PieceTree::Leaf *PieceTree::_TakeLeaf()
{
    // Default initialisation leaves the arrays with undefined contents; just the first n entries
    // of a node have meaning. That is why n and the links are set by hand.
    Leaf *pLeaf = new (_TakeNode()) Leaf;
    pLeaf->n = 0;
    pLeaf->pPrev = pLeaf->pNext = nullptr;
    return pLeaf;
}

PieceTree::Inner *PieceTree::_TakeInner()
{
    Inner *pInner = new (_TakeNode()) Inner;
    pInner->n = 0;
    return pInner;
}

void PieceTree::_GiveNode(Node *pNode)
{
    // This overwrites the start of the node, so whatever is still needed from it, such as a link
    // or a child pointer, must be read before the call.
    m_pFree = new (static_cast<void *>(pNode)) FreeNode{m_pFree};
    ++m_cFree;
}

// Frees the slabs without walking the tree, since all nodes lie inside them. Storage handles in
// the leaves are simply forgotten; no call is made on them here.
void PieceTree::_FreeAll()
{
    m_pRoot = nullptr;
    m_height = 0;
    m_length = 0;
    m_count = 0;
    m_pFree = nullptr;
    m_cFree = 0;
    while (m_pSlabs != nullptr) {
        // The header lies in the block being freed, so the link is read first.
        Slab *pNext = m_pSlabs->pNext;
        Free(m_pSlabs->pBlock);
        m_pSlabs = pNext;
    }
    m_cSlabNodes = 0;
}

namespace {

void _SumNode(const PieceTree::Node *pNode, int height, UINT64 *pLength, size_t *pCount);

} // namespace

// Inserts before piece i; i equal to the number of pieces appends. When memory runs out it returns
// false with the pieces unchanged. Nodes are reserved up front because _InsertRec cannot fail
// halfway.
bool PieceTree::InsertAt(size_t i, const Piece &piece)
{
    if (!Reserve(1))
        return false;
    if (m_pRoot == nullptr) {
        Leaf *pLeaf = _TakeLeaf();
        pLeaf->Put(0, piece);
        pLeaf->n = 1;
        m_pRoot = pLeaf;
        m_height = 0;
    } else {
        // Despite their names, these two are the totals after the insertion, as m_length and
        // m_count are updated only at the end. With 100 bytes before, a piece of 20 and a sibling
        // holding 70, the left half gets 120 - 70 = 50.
        UINT64 oldLength = m_length + piece.length;
        size_t oldCount = m_count + 1;
        Node *pSibling = _InsertRec(m_pRoot, m_height, i, piece);
        if (pSibling != nullptr) {
            // The old root has split, so a new root with the two halves as children goes on top.
            // This is the one place where an existing tree gains a level, which keeps all leaves
            // at the same depth.
            Inner *pRoot = _TakeInner();
            UINT64 siblingLength;
            size_t siblingCount;
            _SumNode(pSibling, m_height, &siblingLength, &siblingCount);
            pRoot->n = 2;
            pRoot->apChild[0] = m_pRoot;
            pRoot->aLength[0] = oldLength - siblingLength;
            pRoot->aCount[0] = oldCount - siblingCount;
            pRoot->apChild[1] = pSibling;
            pRoot->aLength[1] = siblingLength;
            pRoot->aCount[1] = siblingCount;
            m_pRoot = pRoot;
            ++m_height;
        }
    }
    m_length += piece.length;
    ++m_count;
    return true;
}

namespace {

// Looks at a single node: an inner node already stores the totals of its children, so nothing
// below it is visited.
void _SumNode(const PieceTree::Node *pNode, int height, UINT64 *pLength, size_t *pCount)
{
    UINT64 length = 0;
    size_t count = 0;
    if (height == 0) {
        const auto *pLeaf = static_cast<const PieceTree::Leaf *>(pNode);
        for (int j = 0; j < pLeaf->n; ++j)
            length += pLeaf->aLength[j];
        count = static_cast<size_t>(pLeaf->n);
    } else {
        const auto *pInner = static_cast<const PieceTree::Inner *>(pNode);
        for (int j = 0; j < pInner->n; ++j) {
            length += pInner->aLength[j];
            count += pInner->aCount[j];
        }
    }
    *pLength = length;
    *pCount = count;
}

} // namespace

// Inserts into the subtree and returns the new right sibling when the node
// had to split (the caller links it in).
PieceTree::Node *PieceTree::_InsertRec(Node *pNode, int height, size_t i, const Piece &piece)
{
    if (height == 0) {
        Leaf *pLeaf = static_cast<Leaf *>(pNode);
        int at = static_cast<int>(i);
        // With room in the leaf, at may be anything from 0 to n; at n the move covers no entries
        // and the piece is appended.
        if (pLeaf->n < kLeafMax) {
            pLeaf->MoveTo(pLeaf, at + 1, at, pLeaf->n - at);
            pLeaf->Put(at, piece);
            ++pLeaf->n;
            return nullptr;
        }
        // A full leaf hands its upper half to a new right neighbour before the piece goes in. If
        // kLeafMax were 8, inserting at 4 would append to the left leaf (5 and 4 entries), and
        // inserting at 6 would go to index 2 of the right one (4 and 5).
        Leaf *pRight = _TakeLeaf();
        const int half = kLeafMax / 2;
        pLeaf->MoveTo(pRight, 0, half, kLeafMax - half);
        pRight->n = kLeafMax - half;
        pLeaf->n = half;
        Leaf *pTarget = pLeaf;
        if (at > half) {
            pTarget = pRight;
            at -= half;
        }
        pTarget->MoveTo(pTarget, at + 1, at, pTarget->n - at);
        pTarget->Put(at, piece);
        ++pTarget->n;
        // The new leaf takes over the old successor before pLeaf->pNext is redirected; in the
        // other order the rest of the list would be lost.
        pRight->pNext = pLeaf->pNext;
        if (pRight->pNext != nullptr)
            pRight->pNext->pPrev = pRight;
        pRight->pPrev = pLeaf;
        pLeaf->pNext = pRight;
        return pRight;
    }

    Inner *pInner = static_cast<Inner *>(pNode);
    int j = 0;
    // The comparison is > and not >= as in the lookups: an index on the boundary of two children
    // appends to the left one. With counts 3 and 4, index 3 goes to the end of child 0 and index 5
    // to index 2 of child 1.
    while (j < pInner->n - 1 && i > pInner->aCount[j]) {
        i -= pInner->aCount[j];
        ++j;
    }
    Node *pSibling = _InsertRec(pInner->apChild[j], height - 1, i, piece);
    // The new piece is counted in child j first, even if it landed in the sibling; the sibling's
    // share, including that piece, is taken off below.
    pInner->aLength[j] += piece.length;
    pInner->aCount[j] += 1;
    if (pSibling == nullptr)
        return nullptr;

    UINT64 siblingLength;
    size_t siblingCount;
    _SumNode(pSibling, height - 1, &siblingLength, &siblingCount);
    // Must happen before this node splits, because entry j may be among those copied to the right
    // half and has to carry its corrected totals along.
    pInner->aLength[j] -= siblingLength;
    pInner->aCount[j] -= siblingCount;

    int at = j + 1;
    Inner *pTarget = pInner;
    Inner *pRight = nullptr;
    // No slot is left for the sibling, so this node splits the same way a leaf does. The sibling
    // belongs directly after child j, and at is translated when that slot falls into the right
    // half.
    if (pInner->n == kInnerMax) {
        pRight = _TakeInner();
        const int half = kInnerMax / 2;
        const int cMoved = kInnerMax - half;
        std::memcpy(&pRight->aLength[0], &pInner->aLength[half], sizeof(UINT64) * cMoved);
        std::memcpy(&pRight->aCount[0], &pInner->aCount[half], sizeof(size_t) * cMoved);
        std::memcpy(&pRight->apChild[0], &pInner->apChild[half], sizeof(Node *) * cMoved);
        pRight->n = cMoved;
        pInner->n = half;
        if (at > half) {
            pTarget = pRight;
            at -= half;
        }
    }
    const int cTail = pTarget->n - at;
    std::memmove(&pTarget->aLength[at + 1], &pTarget->aLength[at], sizeof(UINT64) * cTail);
    std::memmove(&pTarget->aCount[at + 1], &pTarget->aCount[at], sizeof(size_t) * cTail);
    std::memmove(&pTarget->apChild[at + 1], &pTarget->apChild[at], sizeof(Node *) * cTail);
    pTarget->aLength[at] = siblingLength;
    pTarget->aCount[at] = siblingCount;
    pTarget->apChild[at] = pSibling;
    ++pTarget->n;
    // Null unless this node split. The entry for this node one level up still includes the right
    // half until the caller subtracts it.
    return pRight;
}

// Removes piece i and returns it, so that the caller can still use its storage and length. The
// tree must hold a piece i. Emptied nodes go to the free list for later insertions; their slabs
// stay allocated.
Piece PieceTree::EraseAt(size_t i)
{
    Piece erased{};
    _EraseRec(m_pRoot, m_height, i, &erased);
    m_length -= erased.length;
    --m_count;
    // The root is exempt from the minimum fill, but an inner root left with one child after a
    // merge is pointless: the child becomes the root and the tree loses a level. An empty root
    // leaf goes too, since an empty tree is a null root.
    if (m_height > 0 && m_pRoot->n == 1) {
        Inner *pOld = static_cast<Inner *>(m_pRoot);
        m_pRoot = pOld->apChild[0];
        --m_height;
        _GiveNode(pOld);
    } else if (m_height == 0 && m_pRoot->n == 0) {
        _GiveNode(m_pRoot);
        m_pRoot = nullptr;
    }
    return erased;
}

void PieceTree::_EraseRec(Node *pNode, int height, size_t i, Piece *pErased)
{
    if (height == 0) {
        Leaf *pLeaf = static_cast<Leaf *>(pNode);
        int at = static_cast<int>(i);
        *pErased = pLeaf->Get(at);
        // The leaf may now be one below its minimum. The caller one level up deals with that,
        // because borrowing and merging need the parent.
        pLeaf->MoveTo(pLeaf, at, at + 1, pLeaf->n - at - 1);
        --pLeaf->n;
        return;
    }
    Inner *pInner = static_cast<Inner *>(pNode);
    int j = 0;
    // Here >= is required: an index on the boundary names the first piece of the next child, which
    // is the piece to remove.
    while (i >= pInner->aCount[j]) {
        i -= pInner->aCount[j];
        ++j;
    }
    _EraseRec(pInner->apChild[j], height - 1, i, pErased);
    // The totals are corrected before the fill is looked at, since _FixUnderflow moves or adds up
    // the stored totals as they stand.
    pInner->aLength[j] -= pErased->length;
    pInner->aCount[j] -= 1;
    const int minimum = height - 1 == 0 ? kLeafMin : kInnerMin;
    if (pInner->apChild[j]->n < minimum)
        _FixUnderflow(pInner, height - 1, j);
}

// Child j of pParent has one entry too few: borrow one from a sibling that
// can spare it, or merge it with a sibling.
void PieceTree::_FixUnderflow(Inner *pParent, int childHeight, int j)
{
    const int minimum = childHeight == 0 ? kLeafMin : kInnerMin;
    int left;
    int right;
    // A lender must be above the minimum so that it does not fall short itself. The left sibling
    // is tried first, then the right one.
    if (j > 0 && pParent->apChild[j - 1]->n > minimum) {
        left = j - 1;
        right = j;
    } else if (j + 1 < pParent->n && pParent->apChild[j + 1]->n > minimum) {
        left = j;
        right = j + 1;
    } else {
        // Neither sibling can spare an entry, so two nodes become one. The first child has no left
        // sibling and merges with the one on its right. The parent loses an entry and may now be
        // short itself, which is judged one level up, or in EraseAt for the root.
        left = j > 0 ? j - 1 : j;
        right = left + 1;
        // Merge right into left and drop right from the parent.
        if (childHeight == 0) {
            Leaf *pLeft = static_cast<Leaf *>(pParent->apChild[left]);
            Leaf *pRight = static_cast<Leaf *>(pParent->apChild[right]);
            pRight->MoveTo(pLeft, pLeft->n, 0, pRight->n);
            pLeft->n += pRight->n;
            // The right leaf is taken out of the list before its memory goes back, as _GiveNode
            // overwrites it.
            pLeft->pNext = pRight->pNext;
            if (pLeft->pNext != nullptr)
                pLeft->pNext->pPrev = pLeft;
            _GiveNode(pRight);
        } else {
            Inner *pLeft = static_cast<Inner *>(pParent->apChild[left]);
            Inner *pRight = static_cast<Inner *>(pParent->apChild[right]);
            const int c = pRight->n;
            std::memcpy(&pLeft->aLength[pLeft->n], &pRight->aLength[0], sizeof(UINT64) * c);
            std::memcpy(&pLeft->aCount[pLeft->n], &pRight->aCount[0], sizeof(size_t) * c);
            std::memcpy(&pLeft->apChild[pLeft->n], &pRight->apChild[0], sizeof(Node *) * c);
            pLeft->n += c;
            _GiveNode(pRight);
        }
        // The left entry now stands for both subtrees, so it takes the sum before the right entry
        // is closed over.
        pParent->aLength[left] += pParent->aLength[right];
        pParent->aCount[left] += pParent->aCount[right];
        const int cTail = pParent->n - right - 1;
        std::memmove(&pParent->aLength[right], &pParent->aLength[right + 1], sizeof(UINT64) * cTail);
        std::memmove(&pParent->aCount[right], &pParent->aCount[right + 1], sizeof(size_t) * cTail);
        std::memmove(&pParent->apChild[right], &pParent->apChild[right + 1], sizeof(Node *) * cTail);
        --pParent->n;
        return;
    }

    // Move one entry across the boundary between left and right.
    const bool bToRight = right == j;
    UINT64 movedLength;
    size_t movedCount;
    if (childHeight == 0) {
        Leaf *pLeft = static_cast<Leaf *>(pParent->apChild[left]);
        Leaf *pRight = static_cast<Leaf *>(pParent->apChild[right]);
        if (bToRight) {
            // The last piece of the left leaf becomes the first of the right one, which keeps the
            // order of pieces; the leaf links stay as they are.
            Piece moved = pLeft->Get(--pLeft->n);
            pRight->MoveTo(pRight, 1, 0, pRight->n);
            pRight->Put(0, moved);
            ++pRight->n;
            movedLength = moved.length;
        } else {
            Piece moved = pRight->Get(0);
            pRight->MoveTo(pRight, 0, 1, pRight->n - 1);
            --pRight->n;
            pLeft->Put(pLeft->n++, moved);
            movedLength = moved.length;
        }
        movedCount = 1;
    } else {
        // Between inner nodes a whole child changes sides, so the moved length and count are those
        // of its subtree. The leaves below keep their order and their links.
        Inner *pLeft = static_cast<Inner *>(pParent->apChild[left]);
        Inner *pRight = static_cast<Inner *>(pParent->apChild[right]);
        if (bToRight) {
            const int k = --pLeft->n;
            movedLength = pLeft->aLength[k];
            movedCount = pLeft->aCount[k];
            Node *pChild = pLeft->apChild[k];
            const int c = pRight->n;
            std::memmove(&pRight->aLength[1], &pRight->aLength[0], sizeof(UINT64) * c);
            std::memmove(&pRight->aCount[1], &pRight->aCount[0], sizeof(size_t) * c);
            std::memmove(&pRight->apChild[1], &pRight->apChild[0], sizeof(Node *) * c);
            pRight->aLength[0] = movedLength;
            pRight->aCount[0] = movedCount;
            pRight->apChild[0] = pChild;
            ++pRight->n;
        } else {
            movedLength = pRight->aLength[0];
            movedCount = pRight->aCount[0];
            Node *pChild = pRight->apChild[0];
            const int c = pRight->n - 1;
            std::memmove(&pRight->aLength[0], &pRight->aLength[1], sizeof(UINT64) * c);
            std::memmove(&pRight->aCount[0], &pRight->aCount[1], sizeof(size_t) * c);
            std::memmove(&pRight->apChild[0], &pRight->apChild[1], sizeof(Node *) * c);
            --pRight->n;
            const int k = pLeft->n++;
            pLeft->aLength[k] = movedLength;
            pLeft->aCount[k] = movedCount;
            pLeft->apChild[k] = pChild;
        }
    }
    // What one entry loses the other gains, so the parent's own totals stay the same and nothing
    // above it needs a change.
    if (bToRight) {
        pParent->aLength[left] -= movedLength;
        pParent->aCount[left] -= movedCount;
        pParent->aLength[right] += movedLength;
        pParent->aCount[right] += movedCount;
    } else {
        pParent->aLength[right] -= movedLength;
        pParent->aCount[right] -= movedCount;
        pParent->aLength[left] += movedLength;
        pParent->aCount[left] += movedCount;
    }
}

// Walks the whole tree and compares it with the stored totals, fill limits and leaf links. After
// the walk pPrevLeaf is the last leaf, which must have no successor.
bool PieceTree::CheckInvariants() const
{
    if (m_pRoot == nullptr)
        return m_length == 0 && m_count == 0 && m_height == 0;
    UINT64 length = 0;
    size_t count = 0;
    const Leaf *pPrevLeaf = nullptr;
    if (!_CheckRec(m_pRoot, m_height, true, &length, &count, &pPrevLeaf))
        return false;
    return length == m_length && count == m_count && pPrevLeaf != nullptr && pPrevLeaf->pNext == nullptr;
}

bool PieceTree::_CheckRec(const Node *pNode, int height, bool bRoot, UINT64 *pLength, size_t *pCount,
                          const Leaf **ppPrevLeaf) const
{
    if (height == 0) {
        const Leaf *pLeaf = static_cast<const Leaf *>(pNode);
        // A root leaf may hold a single piece, but not none: the last erase removes the leaf
        // itself.
        if (pLeaf->n < (bRoot ? 1 : kLeafMin) || pLeaf->n > kLeafMax)
            return false;
        // *ppPrevLeaf is the leaf visited before this one, null for the first, so the first leaf
        // must have no predecessor and each later pair must point at each other.
        if (pLeaf->pPrev != *ppPrevLeaf || (*ppPrevLeaf != nullptr && (*ppPrevLeaf)->pNext != pLeaf))
            return false;
        *ppPrevLeaf = pLeaf;
        UINT64 length = 0;
        for (int j = 0; j < pLeaf->n; ++j) {
            const Piece piece = pLeaf->Get(j);
            // Pieces of length 0 are not allowed: Find steps over them, so a position would not
            // lead to them unless they came last. The sum is tested for wrapping by becoming
            // smaller than before. InsertAt and Set store what they get, so callers have to keep
            // to this.
            if (piece.length == 0 || piece.hStorage == nullptr || length + piece.length < length)
                return false;
            length += piece.length;
        }
        *pLength = length;
        *pCount = static_cast<size_t>(pLeaf->n);
        return true;
    }
    const Inner *pInner = static_cast<const Inner *>(pNode);
    // An inner root needs two children, as EraseAt replaces one that has a single child.
    if (pInner->n < (bRoot ? 2 : kInnerMin) || pInner->n > kInnerMax)
        return false;
    UINT64 length = 0;
    size_t count = 0;
    for (int j = 0; j < pInner->n; ++j) {
        UINT64 childLength;
        size_t childCount;
        if (!_CheckRec(pInner->apChild[j], height - 1, false, &childLength, &childCount, ppPrevLeaf))
            return false;
        // The totals counted from the leaves up must match what this node has stored for the
        // child; a missed update along an insert, erase or Set path shows up here.
        if (childLength != pInner->aLength[j] || childCount != pInner->aCount[j])
            return false;
        length += childLength;
        count += childCount;
    }
    *pLength = length;
    *pCount = count;
    return true;
}

} // namespace vx
