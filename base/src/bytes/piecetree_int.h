// PieceTree: the ordered list of pieces behind a byte array, kept as a
// counted B+-tree.
//
// Every piece names a range of a storage.  Positions are not stored: a
// piece's position is the sum of the lengths before it, and every inner node
// caches the byte length and piece count of each child.  So finding the piece
// at a byte position, or the piece at an index, costs O(log pieces), and an
// insertion or removal touches one leaf and its ancestors: no pass over the
// later pieces, whatever their number.
//
// Pieces are values: the tree never looks inside a storage and takes no
// references; its owner does.  Zero-length pieces are not allowed.
//
// Allocation goes through Alloc (mem.h), so fault injection reaches it.  An
// operation that may allocate (InsertAt, Reserve) either succeeds or leaves
// the tree exactly as it was; Set, EraseAt and the queries never allocate.
// The owner serialises access.
//
// Nodes come from slabs that the tree allocates and prefaults whole, each
// as large as all the slabs before it together up to a cap: a node from the
// heap one at a time would make every few insertions stop for the page fault
// of a fresh page, many times the cost of the insertion itself.  Freed
// nodes go back to the tree's free list; the slabs are freed with the tree,
// so it keeps the memory of its largest size until then.
#pragma once

#include "basetypes.h"

#include <cstddef>

namespace vx {

struct Piece {
    HBYTESTORAGE hStorage;
    UINT64 offset; // where the bytes start in the storage
    UINT64 length; // > 0
};

class PieceTree {
public:
    static constexpr int kLeafMax = 32;
    static constexpr int kInnerMax = 32;

    struct Leaf;

    // A position in the sequence of pieces; valid until the next change.
    struct Cursor {
        const Leaf *pLeaf = nullptr;
        int i = 0;
        bool Valid() const { return pLeaf != nullptr; }
        Piece Get() const;
        void Next();
    };

    PieceTree() = default;
    ~PieceTree();
    PieceTree(const PieceTree &) = delete;
    PieceTree &operator=(const PieceTree &) = delete;

    UINT64 Length() const { return m_length; }
    size_t Count() const { return m_count; }
    // Inner levels above the leaves (0 while one leaf holds everything).
    int Height() const { return m_height; }

    // The piece holding byte `pos` (pos < Length()): its index and the byte
    // position where it starts.  O(log pieces).
    Cursor Find(UINT64 pos, size_t *pIndex, UINT64 *pStart) const;
    // The piece at index i (i < Count()).
    Piece At(size_t i) const;
    // Cursor at the first piece (invalid when empty).
    Cursor Begin() const;

    // Replaces the piece at index i (i < Count()).  Never allocates.
    void Set(size_t i, const Piece &piece);
    // Inserts a piece before index i (i <= Count()).  False when a node could
    // not be allocated; the tree is then unchanged.
    bool InsertAt(size_t i, const Piece &piece);
    // Removes the piece at index i and returns it.  Never allocates.
    Piece EraseAt(size_t i);

    // Makes sure that the next cInsertions calls of InsertAt cannot fail for
    // want of memory.  False when that memory could not be allocated.
    bool Reserve(int cInsertions);

    // Hands every piece to fn in order, then frees every node.
    template <typename Fn>
    void Clear(Fn fn)
    {
        for (Cursor c = Begin(); c.Valid(); c.Next())
            fn(c.Get());
        _FreeAll();
    }

    // Checks the cached lengths and counts, the fill of the nodes, the depth
    // of the leaves, the leaf chain and that no piece is empty.
    bool CheckInvariants() const;

    struct Node;
    struct Inner;

private:
    struct FreeNode;
    struct Slab;

    Node *m_pRoot = nullptr;
    int m_height = 0; // inner levels above the leaves
    UINT64 m_length = 0;
    size_t m_count = 0;
    // Spare nodes for the next insertions, so that callers can allocate
    // before they change anything.
    FreeNode *m_pFree = nullptr;
    size_t m_cFree = 0;
    Slab *m_pSlabs = nullptr;
    size_t m_cSlabNodes = 0; // nodes in all slabs

    void *_TakeNode();
    Leaf *_TakeLeaf();
    Inner *_TakeInner();
    void _GiveNode(Node *pNode);
    void _FreeAll();
    Node *_InsertRec(Node *pNode, int height, size_t i, const Piece &piece);
    void _EraseRec(Node *pNode, int height, size_t i, Piece *pErased);
    void _FixUnderflow(Inner *pParent, int childHeight, int j);
    bool _CheckRec(const Node *pNode, int height, bool bRoot, UINT64 *pLength, size_t *pCount,
                   const Leaf **ppPrevLeaf) const;
};

} // namespace vx
