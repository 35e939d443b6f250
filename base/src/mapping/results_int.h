// The results tree as the mapping engine and the exports see it: the node
// records, the internal look-ups that replace backward scans, and the small
// containers the engine uses (allocations go through Alloc so that fault
// injection reaches them).
#pragma once

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <cstring>
#include <new>
#include <type_traits>

#include "basetypes.h"
#include "byteorder.h"
#include "mem.h"
#include "rc.h"
#include "ownership_int.h"
#include "results.h"
#include "value_int.h"

// ---- Containers --------------------------------------------------------------------

// PodVec and VxAllocator (ownership_int.h): allocations through Alloc, so
// that fault injection reaches them.
using vx::PodVec;
using vx::VxAllocator;

// ---- Node records ----------------------------------------------------------------------

// A text a string read left in the Results' own store (RESULT_VALUE_TEXT):
// the bytes as read, in the encoding of its format entry.
struct RESULT_TEXT;

// How an element or mask result holds its value: a Value, or, as a mapping
// run records most numbers and strings, the number's bits or the text in the
// Results' own store (the form in the node's `packed`).
union RESULT_VALUE_SLOT {
    HVALUE hValue;      // RESULT_VALUE_OBJECT (NULL: no value)
    UINT64 numberBits;  // the integer forms, or the double's bits
    RESULT_TEXT *pText; // RESULT_VALUE_TEXT
    // RESULT_VALUE_SHORT_TEXT: the bytes, then their count and the place of
    // their format entry in the last two bytes.
    unsigned char abShortText[8];
};
// The most bytes and the most format entries a text held in the slot
// itself can have.
constexpr int32_t RESULT_SHORT_TEXT_BYTES = 6;
constexpr uint32_t RESULT_SHORT_TEXT_FORMATS = 255;

// What few nodes need: a name of their own, a wrapper, and the byte order a
// dynamic number was read in.
struct RESULT_AUX_MORE {
    HSTRING hName;
    void *pWrapper;
    FNRESULTWRAPPERRELEASE pfRelease;
    ENDIAN_TYPE byteOrder;
    // What the node adds to its parent's length besides its own length
    // (an element) or its content (a structure start): the bits before it
    // that no result covers, or less than its length when it overlaps what
    // the parent holds.
    INT64 leadIn;
    // The start and length of an element, mask or structure end whose span
    // does not fit the node's word (RESULT_SPAN_ESCAPE).
    FILEPOS wideStart;
    FILEPOS wideLength;
};

// What only some nodes need: children (structure starts) and the rarer
// parts above.  An element or mask that gets one keeps its value here, in
// the place the record took in the node; a structure start keeps its length
// there instead (every structure start in the tree has one).  A structure's
// gap is not kept: it is the length of its structure end, its last child.
struct RESULT_AUX {
    union {
        HRESULT *pChildren;  // cAllocChildren > 0
        HRESULT pFirstChild; // RESULT_CHILDREN_RUN
    };
    int32_t cChildren;
    // The room of pChildren; 0 for no children yet; RESULT_CHILDREN_RUN when
    // the children are the cChildren records that follow one another in a
    // block from pFirstChild on (a structure's elements, as a run appends
    // them), which need no array.
    int32_t cAllocChildren;
    union {
        RESULT_VALUE_SLOT value; // element and mask results
        FILEPOS contentLength;   // structure starts: the length of their content
    };
    RESULT_AUX_MORE *pMore;
};

// One node; 32 bytes.  `packed` holds the node's object (an index into the
// objects the Results holds, 0 for none; low 23 bits), whether the node has
// a side record, the type and the flags below.  `span` holds where the node
// lies, in bits: a structure start's start (its length is in its side
// record, as it grows with every child), else the start in the high
// RESULT_SPAN_START_BITS bits and the length in the low bits, or
// RESULT_SPAN_ESCAPE in the low bits when either does not fit and both are
// in the side record's rarer part.  `up` names the parent by its place in
// the record blocks (see RESULT_UP_UNIT_BITS) while the node is in the tree,
// and the node itself for the root and for nodes outside the tree; either
// way its block leads to the owning Results.  The last word is the side
// record when the node has one (RESULT_FLAG_AUX), else an element's or
// mask's value.  The level is not kept: it is the number of parents above
// the node.  Nor is the reference count: the tree's own reference is
// implicit, and the references handed out are counted by the Results
// (results.cpp).  `up` is read from any thread that holds the node (to find
// its Results), hence atomic; it is written only by the tree's thread.
struct _Result {
    int32_t iteration;
    int32_t indexInParent;
    uint32_t packed;
    std::atomic<uint32_t> up;
    uint64_t span;
    union {
        RESULT_VALUE_SLOT value;
        RESULT_AUX *pAux;
    };
};

// A block of records a node can lie in: its first byte, the Results that
// owns it and its place among that Results' blocks.  `up` is the block's
// place in a table every Results of the process shares, above
// RESULT_UP_UNIT_BITS bits of the unit in the block.
struct RESULT_BLOCK_SLOT {
    char *pBase;
    HRESULTS hOwner;
    uint32_t place;
};
constexpr int RESULT_UP_UNIT_BITS = 18;
constexpr uint32_t RESULT_UP_UNIT_MASK = (uint32_t{1} << RESULT_UP_UNIT_BITS) - 1;
constexpr size_t RESULT_BLOCK_SLOTS = size_t{1} << (32 - RESULT_UP_UNIT_BITS);
extern RESULT_BLOCK_SLOT g_aResultBlockSlots[RESULT_BLOCK_SLOTS];
// A place in that table for a block (0 when every place is taken; place 0
// is never handed out) and giving it back.
uint32_t ResultsTakeBlockSlot(HRESULTS hResults, void *pBase, uint32_t place);
void ResultsGiveBlockSlot(uint32_t slot);
inline HRESULT ResultAtUp(uint32_t up)
{
    return reinterpret_cast<HRESULT>(g_aResultBlockSlots[up >> RESULT_UP_UNIT_BITS].pBase +
                                     static_cast<size_t>(up & RESULT_UP_UNIT_MASK) * sizeof(_Result));
}

constexpr uint32_t RESULT_OBJECT_MASK = 0x007FFFFFu;
constexpr uint32_t RESULT_FLAG_AUX = 1u << 23;
constexpr int RESULT_TYPE_SHIFT = 24;
constexpr uint32_t RESULT_TYPE_MASK = 0x07u << RESULT_TYPE_SHIFT;
constexpr uint32_t RESULT_FLAG_ATTACHED = 1u << 27;
constexpr uint32_t RESULT_FLAG_UP_IS_OWNER = 1u << 28;
// Structure starts only.
constexpr uint32_t RESULT_FLAG_INLINE = 1u << 29;
constexpr uint32_t RESULT_FLAG_OWN_BLOCK = 1u << 30;
// Element and mask results only: how the value is held.
constexpr int RESULT_VALUE_SHIFT = 29;
constexpr uint32_t RESULT_VALUE_MASK = 0x07u << RESULT_VALUE_SHIFT;
// The span word of a node other than a structure start: the length in the
// low bits (below 128 KiB), the start in the rest (below 2 TiB).
constexpr int RESULT_SPAN_LENGTH_BITS = 20;
constexpr uint64_t RESULT_SPAN_ESCAPE = (uint64_t{1} << RESULT_SPAN_LENGTH_BITS) - 1;
constexpr int RESULT_SPAN_START_BITS = 64 - RESULT_SPAN_LENGTH_BITS;
// The deepest a tree may nest.
constexpr int RESULT_MAX_LEVEL = 0x00FFFFFF;

enum RESULT_VALUE_FORM : uint32_t {
    RESULT_VALUE_OBJECT = 0,   // hValue
    RESULT_VALUE_UNSIGNED = 1, // numberBits; the valid bits are the node's length
    RESULT_VALUE_SIGNED = 2,
    RESULT_VALUE_FLOAT = 3,
    RESULT_VALUE_TEXT = 4, // pText
    RESULT_VALUE_SHORT_TEXT = 5, // abShortText
};

inline RESULT_TYPE ResultTypeOf(HRESULT h)
{
    return static_cast<RESULT_TYPE>((h->packed & RESULT_TYPE_MASK) >> RESULT_TYPE_SHIFT);
}
inline HRESULT ResultParentOf(HRESULT h)
{
    return (h->packed & (RESULT_FLAG_ATTACHED | RESULT_FLAG_UP_IS_OWNER)) == RESULT_FLAG_ATTACHED
               ? ResultAtUp(h->up.load(std::memory_order_relaxed))
               : nullptr;
}
// The number of parents above the node (0 for the root and for a node
// outside the tree).
inline int ResultLevelOf(HRESULT h)
{
    int level = 0;
    for (HRESULT p = ResultParentOf(h); p != nullptr; p = ResultParentOf(p))
        ++level;
    return level;
}
inline RESULT_AUX *ResultAuxOf(HRESULT h) { return (h->packed & RESULT_FLAG_AUX) != 0 ? h->pAux : nullptr; }
inline bool ResultIsStructureStart(HRESULT h)
{
    return (h->packed & RESULT_TYPE_MASK) == static_cast<uint32_t>(RESULT_STRUCTURE_START_TYPE) << RESULT_TYPE_SHIFT;
}
// Where the node starts and how long it is (a structure start: its
// content), in bits.
inline FILEPOS ResultStartOf(HRESULT h)
{
    if (ResultIsStructureStart(h))
        return static_cast<FILEPOS>(h->span);
    if ((h->span & RESULT_SPAN_ESCAPE) != RESULT_SPAN_ESCAPE)
        return static_cast<FILEPOS>(h->span >> RESULT_SPAN_LENGTH_BITS);
    return h->pAux->pMore->wideStart;
}
inline FILEPOS ResultLengthOf(HRESULT h)
{
    if (ResultIsStructureStart(h)) {
        const RESULT_AUX *pAux = ResultAuxOf(h);
        return pAux != nullptr ? pAux->contentLength : 0;
    }
    if ((h->span & RESULT_SPAN_ESCAPE) != RESULT_SPAN_ESCAPE)
        return static_cast<FILEPOS>(h->span & RESULT_SPAN_ESCAPE);
    return h->pAux->pMore->wideLength;
}
// The bits the node adds before itself (see RESULT_AUX_MORE).
inline INT64 ResultLeadInOf(HRESULT h)
{
    const RESULT_AUX *pAux = ResultAuxOf(h);
    return pAux != nullptr && pAux->pMore != nullptr ? pAux->pMore->leadIn : 0;
}
// Where the node's value is held (see RESULT_VALUE_FORM).
inline RESULT_VALUE_SLOT &ResultValueSlotOf(HRESULT h)
{
    return (h->packed & RESULT_FLAG_AUX) != 0 ? h->pAux->value : h->value;
}
inline int ResultChildCountOf(HRESULT h)
{
    const RESULT_AUX *pAux = ResultAuxOf(h);
    return pAux != nullptr ? pAux->cChildren : 0;
}
constexpr int32_t RESULT_CHILDREN_RUN = -1;
inline HRESULT ResultChildOf(HRESULT h, int i)
{
    const RESULT_AUX *pAux = h->pAux;
    return pAux->cAllocChildren == RESULT_CHILDREN_RUN ? pAux->pFirstChild + i : pAux->pChildren[i];
}
inline INT64 ResultGapOf(HRESULT h)
{
    const RESULT_AUX *pAux = ResultAuxOf(h);
    if (pAux == nullptr || pAux->cChildren == 0 || !ResultIsStructureStart(h))
        return 0;
    HRESULT hLast = ResultChildOf(h, pAux->cChildren - 1);
    return ResultTypeOf(hLast) == RESULT_STRUCTURE_END_TYPE ? ResultLengthOf(hLast) : 0;
}
// Element and mask results hold values; the value slot of others means
// other things.
inline bool ResultHoldsValue(HRESULT h)
{
    RESULT_TYPE type = ResultTypeOf(h);
    return type == RESULT_STRUCTURE_ELEMENT_TYPE || type == RESULT_MASK_TYPE;
}
inline RESULT_VALUE_FORM ResultValueFormOf(HRESULT h)
{
    RESULT_TYPE type = ResultTypeOf(h);
    if (type != RESULT_STRUCTURE_ELEMENT_TYPE && type != RESULT_MASK_TYPE)
        return RESULT_VALUE_OBJECT;
    return static_cast<RESULT_VALUE_FORM>((h->packed & RESULT_VALUE_MASK) >> RESULT_VALUE_SHIFT);
}
// Whether the node names a structure, element or mask (ResultObjectOf).
inline bool ResultHasObject(HRESULT h) { return (h->packed & RESULT_OBJECT_MASK) != 0; }

// The next and the previous node in creation order (pre-order), or NULL.
HRESULT ResultNextInOrder(HRESULT hResult);
HRESULT ResultPrevInOrder(HRESULT hResult);

// ---- Look-ups for the mapping engine -------------------------------------------------------

// ResultsAddStructureElement at a given start: the innermost open structure
// (and its inline parents) grows to cover the result, by the bits before it
// when it starts behind the structure's content (bits a walk consumed
// without recording them), by nothing when it lies within.
RC ResultsAddStructureElementAt(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS startBits, FILEPOS lengthBits,
                                int iteration, HVALUE hValue, HRESULT *phResult);
// ResultsAddStructureStart of an inline structure whose start may lie
// behind the innermost open structure's content, with the same effect.
RC ResultsAddInlineStructureStartAt(HRESULTS hResults, HSTRUCTURE hStructure, FILEPOS startBits, int iteration,
                                    HSTRING hName, HRESULT *phResult);

// The newest element result whose element's name is exactly the UTF-8 text
// (NULL when none).  The first look-up of a name scans the tree once; from
// then on the name is followed as results are appended and cut.  1 when
// memory runs out; a name query's failure.
RC ResultsFindNewestElementResultByName(HRESULTS hResults, const char *pszName, size_t cbName, HRESULT *phResult);

// The innermost open structure result (NULL when none).
HRESULT ResultsQueryInnermostOpen(HRESULTS hResults);

// ---- Values held in the node ------------------------------------------------------------

// A string as a read leaves it: the bytes of the text in an encoding whose
// String keeps them as they are (a byte code page or UTF-8), and the factory
// that makes the String.
struct RESULT_TEXT_VIEW {
    HSTRINGFACTORY hFactory;
    ENCODING encoding;
    const char *pBytes;
    int32_t cb;
};

// ResultsAddStructureElementAt with a number or a text held in the node
// instead of a Value.  A number whose valid bits are not the length is
// recorded as a Value.  The same codes, and 1 when memory runs out.
RC ResultsAddElementNumberAt(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS startBits, FILEPOS lengthBits,
                             int iteration, const VALUE_NUMBER *pNumber, HRESULT *phResult);
RC ResultsAddElementTextAt(HRESULTS hResults, HSTRUCTUREELEMENT hElement, FILEPOS startBits, FILEPOS lengthBits,
                           int iteration, const RESULT_TEXT_VIEW *pText, HRESULT *phResult);

// The node's Value when it holds one as an object (NULL otherwise).
inline HVALUE ResultValueObjectOf(HRESULT h)
{
    return ResultHoldsValue(h) && ResultValueFormOf(h) == RESULT_VALUE_OBJECT ? ResultValueSlotOf(h).hValue
                                                                                : nullptr;
}
// Whether the node has a value at all, in any form.
inline bool ResultHasValue(HRESULT h)
{
    return ResultHoldsValue(h) &&
           (ResultValueFormOf(h) != RESULT_VALUE_OBJECT || ResultValueSlotOf(h).hValue != nullptr);
}
// The number a node holds in itself (false for any other form).
bool ResultNumberOf(HRESULT hResult, VALUE_NUMBER *pNumber);
// The text a node holds in itself (false for any other form); the bytes stay
// valid while the node keeps that form (a short text: and its side record,
// or none).
bool ResultTextOf(HRESULT hResult, RESULT_TEXT_VIEW *pText);
// The node's value as a Value (borrowed), made from the form the node holds
// and kept from then on; NULL when it has none.  1 when memory runs out.
RC ResultQueryValueObject(HRESULT hResult, HVALUE *phValue);
// What ValueCopy(hDest, <the node's Value>) does; *pbCopied is false (and
// nothing changes) when the node has no value.
RC ResultCopyValueTo(HRESULT hResult, HVALUE hDest, bool *pbCopied);
// The Value a read makes of a text: a String of the bytes (no String for no
// bytes) in a new Value the caller owns.  1 when memory runs out.
RC ResultTextMakeValue(const RESULT_TEXT_VIEW *pText, HVALUE *phValue);
// Sets *phString to the text, as the String of the text's Value holds it;
// the String is made on first use (and made again for another factory,
// *phMadeWith remembering the one it was made with).
RC ResultTextToString(const RESULT_TEXT_VIEW *pText, HSTRING *phString, HSTRINGFACTORY *phMadeWith);

// Records the byte order a number was read in (for write-back) and
// queries it (0 when none was recorded).
RC ResultSetByteOrder(HRESULT hResult, ENDIAN_TYPE order);
ENDIAN_TYPE ResultQueryByteOrder(HRESULT hResult);

// Writes every result, the root included (as "Root"), as indented text
// into the Gio, masks with their bits (StructureMapperDumpFile).
RC ResultsDumpToGio(HRESULTS hResults, HGIO hGio);

// Bytes the tree itself holds (node blocks, side records, child arrays, the
// position index, the look-up tables and the texts held in nodes; not the
// Values), for benchmarks.
UINT64 ResultsQueryMemoryUsage(HRESULTS hResults);
// Records kept for reuse and node blocks allocated, for tests.
void ResultsQueryRecordPool(HRESULTS hResults, int *pcFree, int *pcBlocks);
// The block kept ready for the record pool's next block (NULL and 0 for
// none), for tests.
void ResultsQuerySpareBlock(HRESULTS hResults, void **ppv, size_t *pcb);

// ---- The tree's own parts ------------------------------------------------------------------
//
// For the files of the results tree only: results.cpp (the tree: appends,
// cuts, queries), resultpool.cpp (node records), resulttexts.cpp (the texts
// string results hold), resultindex.cpp (the position index) and
// resultlookups.cpp (newest result by element and by element name).

// A malloc'ed block costs its header as well; counted in the memory figure.
constexpr UINT64 RESULTS_ALLOC_OVERHEAD = 16;
constexpr int RESULTS_RECORDS_PER_BLOCK = 1024;
// The largest block of records a big tree gets.
constexpr size_t RESULTS_MAX_BLOCK_BYTES = size_t{8} << 20;
// The record blocks also hold side records and child arrays: runs of up to
// this many record-sized units (a child array of up to 128 children).
constexpr int RESULTS_MAX_RUN_UNITS = 16;
// A side record and its rarer part take this many record-sized units.
constexpr int RESULTS_AUX_UNITS = static_cast<int>((sizeof(RESULT_AUX) + sizeof(_Result) - 1) / sizeof(_Result));
constexpr int RESULTS_AUX_MORE_UNITS =
    static_cast<int>((sizeof(RESULT_AUX_MORE) + sizeof(_Result) - 1) / sizeof(_Result));
constexpr int32_t RESULTS_CHILDREN_PER_UNIT = static_cast<int32_t>(sizeof(_Result) / sizeof(HRESULT));
constexpr int32_t RESULTS_MAX_POOLED_CHILDREN = RESULTS_MAX_RUN_UNITS * RESULTS_CHILDREN_PER_UNIT;

// Arrays that may grow to many megabytes (the position index, the child
// array of a long repeat): from the heap while small, page-mapped from
// RESULTS_PAGED_ARRAY_BYTES on, so that growing them moves pages instead of
// copying bytes, and recycled for the next tree when freed (as the big
// record blocks and the index's chunks are).  NULL when memory runs out;
// the caller keeps the sizes.
constexpr size_t RESULTS_PAGED_ARRAY_BYTES = size_t{1} << 20;
void *ResultsGrowArray(void *pv, size_t cbOld, size_t cbNew);
void ResultsFreeArray(void *pv, size_t cb);

// The position index's entries: one array while small (heap, doubling),
// then chunks of RESULTS_INDEX_CHUNK entries in huge pages.  A big tree's
// index only ever gets new chunks: it is never moved or copied, and holds
// less than one chunk of unused room.  Inserting or erasing before the end
// shifts the entries after it, chunk by chunk.  Once its chunks are whole
// ones, the index holds the next chunk ready, its pages being faulted in by
// the prefault thread (vx::PrefaultBlockAhead).
constexpr int RESULTS_INDEX_CHUNK_SHIFT = 19; // 2 MiB of entries
constexpr size_t RESULTS_INDEX_CHUNK = size_t{1} << RESULTS_INDEX_CHUNK_SHIFT;

// An entry names a result by its place in the record blocks (see
// resultindex.cpp), not by its address: half the bytes.
using RESULT_INDEX_ENTRY = uint32_t;

class ResultsIndexArray {
public:
    ResultsIndexArray() = default;
    ResultsIndexArray(const ResultsIndexArray &) = delete;
    ResultsIndexArray &operator=(const ResultsIndexArray &) = delete;
    ~ResultsIndexArray() { release(); }

    size_t size() const { return m_n; }
    // Entries the chunks have room for.
    size_t capacity() const
    {
        return m_chunks.empty() ? 0 : m_chunks.size() == 1 ? m_cFirst : m_chunks.size() * RESULTS_INDEX_CHUNK;
    }
    RESULT_INDEX_ENTRY &operator[](size_t i)
    {
        return m_chunks[i >> RESULTS_INDEX_CHUNK_SHIFT][i & (RESULTS_INDEX_CHUNK - 1)];
    }
    RESULT_INDEX_ENTRY operator[](size_t i) const
    {
        return m_chunks[i >> RESULTS_INDEX_CHUNK_SHIFT][i & (RESULTS_INDEX_CHUNK - 1)];
    }
    // 1 when memory runs out (nothing changes then).
    RC insert(size_t i, RESULT_INDEX_ENTRY v);
    void erase(size_t i);
    // Keeps the first n entries (n <= size()) and all the room.
    void truncate(size_t n) { m_n = n; }
    void release();
    // The chunk the index will take next (NULL for none), for tests.
    const RESULT_INDEX_ENTRY *spare() const { return m_pSpare; }

private:
    RC _Grow();
    void _PrepareSpare();

    PodVec<RESULT_INDEX_ENTRY *> m_chunks;
    RESULT_INDEX_ENTRY *m_pSpare = nullptr;
    size_t m_cFirst = 0; // entries the first chunk has room for
    size_t m_n = 0;
};

// A block of records, its size and its place in the shared block table.
struct RESULT_BLOCK {
    void *pv;
    size_t cb;
    uint32_t slot;
};

// The position index names a node by its block (the place in `blocks` plus
// 1; 0 for the one node outside the blocks, the root) and its unit in the
// block, in RESULTS_INDEX_ID_BITS bits: a tree has at most
// RESULTS_MAX_BLOCKS blocks, each of fewer than 2^RESULTS_UNIT_BITS units.
constexpr int RESULTS_UNIT_BITS = 18;
constexpr int RESULTS_INDEX_ID_BITS = 30;
constexpr size_t RESULTS_MAX_BLOCKS = (size_t{1} << (RESULTS_INDEX_ID_BITS - RESULTS_UNIT_BITS)) - 1;
static_assert(RESULTS_MAX_BLOCK_BYTES / sizeof(_Result) <= (size_t{1} << RESULTS_UNIT_BITS) &&
                  RESULTS_MAX_BLOCK_BYTES / sizeof(_Result) <= (size_t{1} << RESULT_UP_UNIT_BITS),
              "a block's units fit the index's unit bits");

// The objects the nodes name, one reference each (resultobjects.cpp): the
// objects in the order they were first named (a node holds its object's
// place there plus 1), their addresses tagged with their kind in the low
// bits, and an open-addressing table of those places (plus 1, 0 for an
// empty slot) by tagged address; the key found last and its place.  By
// each place, the place named after it the last time (0: none yet): a
// structure's elements are named in the same order in every iteration.
struct RESULT_HELD {
    uintptr_t *pKeys;
    uint32_t *pFollowing;
    uint32_t *pSlots;
    size_t cSlots;
    size_t cUsed;
    size_t cAllocKeys;
    uintptr_t lastKey;
    uint32_t lastPlace;
};

struct RESULT_FREE_RECORD;
struct RESULT_TEXT_CHUNK;
struct RESULT_TRACKING;

// An encoding of texts as a read named it, and the factory's own name for it.
struct RESULT_TEXT_FORMAT {
    HSTRINGFACTORY hFactory; // one reference (unless NULL)
    ENCODING given;
    char *pszGiven; // a copy: the pointer alone could name another encoding later
    ENCODING canonical;
};

struct _Results {
    std::atomic<int32_t> cRef{1};
    // References to nodes handed out besides the tree's own (ResultCreateReference),
    // by node, and how many there are in all; any thread that holds a node
    // may take or drop one.
    std::mutex refsLock;
    std::unordered_map<HRESULT, int32_t> refs;
    std::atomic<int64_t> cHandedOut{0};
    // The node `up` was asked for last, and its answer.
    HRESULT hLastUp = nullptr;
    uint32_t lastUp = 0;
    int32_t cLive = 0;
    // Nodes in the tree, the root included (cLive less those outside it).
    int32_t cAttached = 0;
    // Nodes, in the tree or not, whose wrapper has a release to call.
    int64_t cWrappers = 0;
    int32_t cBlockLive = 0;
    int32_t cFree = 0;
    bool bDying = false;
    HBYTEARRAY hArray = nullptr;
    HRESULT root = nullptr;
    HRESULT newest = nullptr;
    HRESULT cursor = nullptr;
    ResultsIndexArray index;
    // The start of the index's last entry, when known: appends at rising
    // positions go to the end without reading the last entry's node.
    UINT64 indexLastKey = 0;
    bool bIndexLastKeyKnown = false;
    // The index's buckets (an entry names one by its place here) and the
    // places free for the next.
    PodVec<struct RESULT_INDEX_BUCKET *> indexBuckets;
    PodVec<uint32_t> freeBucketPlaces;
    // The node outside the blocks that the index holds (the root).
    HRESULT hIndexedOwn = nullptr;
    PodVec<HRESULT> open;
    PodVec<RESULT_BLOCK> blocks;
    // The places of the blocks in `blocks`, by address (for the index).
    PodVec<uint32_t> blocksByAddress;
    size_t cbBlocks = 0; // the record blocks' bytes together
    // The paged block the next new block will be, its pages being faulted
    // in ahead of the walk (none while the blocks are small ones).
    RESULT_BLOCK spareBlock = {nullptr, 0, 0};
    // Free runs of units by their length (1: single records).
    RESULT_FREE_RECORD *apFreeRuns[RESULTS_MAX_RUN_UNITS + 1] = {};
    // The untouched rest of the newest block, carved from the front (its
    // records count as free too).
    _Result *pFresh = nullptr;
    _Result *pFreshEnd = nullptr;
    // Children the structure closed last had: the first child array of the
    // next one is made that large (iterations of one structure are alike).
    int32_t cChildrenHint = 0;
    RESULT_TRACKING *pTracking = nullptr;
    RESULT_HELD held = {};
    UINT64 cbSide = 0;
    // The texts of string results.
    PodVec<RESULT_TEXT_FORMAT> textFormats;
    uint32_t iLastFormat = 0;
    RESULT_TEXT_CHUNK *pTextTop = nullptr;
    RESULT_TEXT_CHUNK *pTextSpare = nullptr;
    size_t cbTextChunks = 0; // the chunks' room together
    INT64 cTexts = 0;
    // What the queries hand out for a structure, element or mask.
    FNRESULTOBJECTLOOKUP pfLookup = nullptr;
    void *pLookupData = nullptr;
    FNRESULTLOOKUPRELEASE pfLookupRelease = nullptr;
};

// The Results a node belongs to.
inline HRESULTS ResultOwnerOf(HRESULT h)
{
    return g_aResultBlockSlots[h->up.load(std::memory_order_relaxed) >> RESULT_UP_UNIT_BITS].hOwner;
}
// The structure, element or mask the node names (NULL for none), as the
// mapping recorded it; hResults is the node's owner.
inline void *ResultObjectIn(HRESULTS hResults, HRESULT h)
{
    const uint32_t place = h->packed & RESULT_OBJECT_MASK;
    return place == 0 ? nullptr : reinterpret_cast<void *>(hResults->held.pKeys[place - 1] & ~uintptr_t{7});
}
inline void *ResultObjectOf(HRESULT h)
{
    return ResultHasObject(h) ? ResultObjectIn(ResultOwnerOf(h), h) : nullptr;
}

// Frees the Results record and what it still holds (results.cpp); called
// when its last node goes after ResultsDestroy.
void ResultsFree(HRESULTS hResults);

// What `up` holds to name the node (its block's place in the shared table
// and its unit there).
uint32_t ResultsUpOf(HRESULTS hResults, HRESULT h);

// Record pool.  A new record (reference count 1, outside the tree, owned by
// hResults); bOwnBlock gives it an allocation of its own (the root, which
// outlives every block).  1 when memory runs out.
RC ResultsNewRecord(HRESULTS hResults, RESULT_TYPE type, bool bOwnBlock, HRESULT *phResult);
// Gives the record back; frees a dying Results with its last record.
void ResultsReturnRecord(HRESULTS hResults, HRESULT h);
// A run of 1 to RESULTS_MAX_RUN_UNITS record-sized units from the blocks
// (NULL when memory runs out), and giving it back; the blocks go once
// nothing of them is in use.
void *ResultsTakeUnits(HRESULTS hResults, int cUnits);
void ResultsGiveUnits(HRESULTS hResults, void *pv, int cUnits);
// Frees every block at once, whatever of them is still in use: the Results
// goes, or every node the blocks hold was dropped with them (the records
// and units of the blocks are no longer named anywhere).
void ResultsFreeBlocks(HRESULTS hResults);
// The block (its place in `blocks`) and the unit in it that hold pv; false
// when no block does.
bool ResultsFindUnit(HRESULTS hResults, const void *pv, uint32_t *pBlock, uint32_t *pUnit);
// Whether the node has an allocation of its own (the root) instead of a
// record of the blocks: its side record and children stay off the blocks.
inline bool ResultOwnsBlock(HRESULT h)
{
    return ResultTypeOf(h) == RESULT_STRUCTURE_START_TYPE && (h->packed & RESULT_FLAG_OWN_BLOCK) != 0;
}

// Text store.  A copy of the text's bytes (8 for a malformed view, 1 when
// memory runs out); its view; its release; all texts and formats freed.
RC ResultsTextAlloc(HRESULTS hResults, const RESULT_TEXT_VIEW &view, RESULT_TEXT **ppText);
RESULT_TEXT_VIEW ResultsTextView(HRESULTS hResults, const RESULT_TEXT *p);
// A text of up to RESULT_SHORT_TEXT_BYTES bytes whose format entry is among
// the first RESULT_SHORT_TEXT_FORMATS, held in a value slot instead of the
// store: *pbShort is false (and the slot unchanged) for any other text.  The
// codes of ResultsTextAlloc.  Its view; the bytes stay valid while the slot
// keeps that form and stays where it is (a side record moves it).
RC ResultsTextMakeShort(HRESULTS hResults, const RESULT_TEXT_VIEW &view, RESULT_VALUE_SLOT *pSlot, bool *pbShort);
RESULT_TEXT_VIEW ResultsShortTextView(HRESULTS hResults, const RESULT_VALUE_SLOT &slot);
void ResultsTextFree(HRESULTS hResults, RESULT_TEXT *p);
void ResultsFreeTexts(HRESULTS hResults);
// Every text freed at once (the nodes that held them are gone); the
// formats stay, and one chunk is kept for the next run.
void ResultsDropTexts(HRESULTS hResults);

// Position index (masks are not in it).  1 when memory runs out.
RC ResultsIndexInsert(HRESULTS hResults, HRESULT h);
void ResultsIndexRemove(HRESULTS hResults, HRESULT h);
void ResultsFreeIndex(HRESULTS hResults);
// The index holds the root alone again (every other node was dropped at
// once), or nothing for no root; its room is kept for the next run.
void ResultsIndexKeepRootOnly(HRESULTS hResults, HRESULT hRoot);

// Objects the nodes name (a node borrows its object): the tree takes one
// reference on an object the first time a node names it and gives them all
// back when it goes.  ResultsNameObject makes the node name the object (1
// when memory runs out, 2 when the tree holds too many objects, or the
// reference's failure; the node is unchanged then).
RC ResultsNameObject(HRESULTS hResults, HRESULT h, void *pObject);
void ResultsReleaseObjects(HRESULTS hResults);
UINT64 ResultsObjectsMemoryUsage(HRESULTS hResults);

// Look-ups: follow a node appended to or taken out of the tree (when any
// look-up exists); drop them all (they are made again on the next query);
// the bytes they hold.
RC ResultsTrackAppend(HRESULTS hResults, HRESULT h);
void ResultsTrackRemove(HRESULTS hResults, HRESULT h);
void ResultsFreeTracking(HRESULTS hResults);
UINT64 ResultsLookupsMemoryUsage(HRESULTS hResults);
