// The byte array: a piece table over immutable storages, kept in a counted
// B+-tree (piecetree_int.h) so that edits and lookups cost O(log pieces).
//
// Reads are made for many short random reads from another thread (a mapping
// run) while the main thread edits now and then:
// - Edits take the array's lock (arraylock_int.h) exclusively and reads take it
//   shared; edits never overlap a read, and nobody holds the lock while
//   listeners run.  Between edits a read takes it without any locked
//   instruction, so that the cache misses of consecutive reads overlap.
// - Once reads outnumber the pieces enough since the last edit, the first
//   reader that notices builds a read index under the shared lock: the piece
//   starts in one flat array (with a direct pointer to each piece's bytes
//   where the storage gives one) and a table from position buckets to piece
//   numbers, so that finding a piece costs one or two cache misses instead
//   of a walk down the tree.  The index describes the pieces as they were
//   when it was built; every exclusive section frees it (no reader can be
//   using it then), and the pointers in it stay valid while it exists
//   because the pieces hold their storages.
// - A processor overlaps only as many independent reads as its instruction
//   window holds, so a read inside one piece with direct access, between
//   edits, goes a short way with as few instructions as can be: the lock's
//   quick shared side, the index fields kept in the array itself, and a
//   record per bucket with the addresses of the one or two pieces that most
//   buckets hold, so that the read waits for one load from the index before
//   it asks for its bytes.  The few reads that a record does not answer go
//   on to the entries under the same quick hold: every read inside one
//   piece with direct access takes that way, also where many pieces start
//   close together: sending those the long way, with its full lock and search,
//   costs more than all the others together once one read in twenty goes
//   there (as after scattered one-byte inserts, which make two piece
//   starts each).
#include "bytearray.h"
#include "arraylock_int.h"
#include "bytearray_int.h"
#include "bytestorage_int.h"
#include "piecetree_int.h"

#include "gio.h"
#include "log.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "ownership_int.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>


namespace {

using vx::ArrayLock;
using vx::Piece;
using vx::PieceTree;

// Small inserts (typing, pasting a few bytes, script byte edits) are copied
// into an append-only block shared by consecutive inserts: one storage for
// many keystrokes, and the piece of the previous keystroke simply grows.
constexpr UINT64 kChunkSize = 64 * 1024;
constexpr UINT64 kSmallInsert = 4 * 1024;

struct LISTENER {
    FNBYTEARRAYCHANGE pfCallback;
    void *pUserData;
};

// ---- read index (see the top of the file) ----------------------------------

// Arrays with fewer pieces are read through the tree: it is shallow then.
constexpr size_t kIndexMinPieces = 64;
// The index is built once the reads since the last edit reach the piece
// count divided by this, so building it costs a fraction of those reads.
constexpr UINT64 kPiecesPerIndexRead = 16;

struct IndexEntry {
    UINT64 start;   // where the piece starts in the array
    uintptr_t base; // with direct access, where byte `start` lies minus start; else 0
};

// The bytes of a piece with direct access, as an entry; a base of 0 without.
IndexEntry _MakeEntry(UINT64 start, const BYTE *pBytes)
{
    // A base of 0 stands for no direct access; the one piece whose base
    // would be 0 by chance is read the long way.
    return IndexEntry{start, pBytes == nullptr ? 0 : reinterpret_cast<uintptr_t>(pBytes) - static_cast<uintptr_t>(start)};
}

// The first byte of the piece of an entry, NULL without direct access.
inline const BYTE *_EntryBytes(const IndexEntry &entry)
{
    return entry.base == 0 ? nullptr : reinterpret_cast<const BYTE *>(entry.base + static_cast<uintptr_t>(entry.start));
}

struct IndexSource {
    HBYTESTORAGE hStorage; // borrowed from the piece
    UINT64 offset;
};

struct ReadIndex {
    void *pBlock; // the allocation that holds the index
    UINT64 cbLength;
    size_t cPieces;
    size_t cBuckets;
    unsigned shift;        // bucket of a position = position >> shift
    uint64_t *aRecord;     // 2 * cBuckets, see below; NULL past kMaxRecordShift
    IndexEntry *aEntry;    // cPieces + 3: the three after the last start at the length
    uint32_t *aFirst;      // cBuckets + 1: the piece holding each bucket's first byte, | kCrowded
    IndexSource *aSource;  // cPieces
};

// Set in aFirst for a bucket where more than three pieces start.
constexpr uint32_t kCrowded = 0x80000000u;

// aRecord, for short reads, holds two words for each bucket, so that most
// reads find their bytes with one load from the index instead of a bucket
// and then the entries it leads to, which would make them wait for two
// cache misses in a row before the bytes can be asked for:
// - the first describes the piece that holds the bucket's first byte: the
//   address of that byte in the piece's storage in the top 48 bits, and in
//   the low 16 how far from the bucket's start the piece ends (at most
//   0xFFFF; 0 without direct access);
// - the second the piece that holds the bucket's last byte, where that is
//   another one and runs on for at least kQuickMaxBytes past the bucket:
//   the address its bytes would have at the bucket's start (so that a read
//   adds its offset in the bucket to either address alike), and where the
//   piece starts in the bucket (0xFFFF, which no offset reaches, where
//   there is no such piece or it has no direct access).
// A short read chooses one of the two without a branch: no short read from
// the second piece runs past its end.  Most buckets hold no piece start at
// all and nearly all others the two of an inserted run of bytes, which
// leaves only reads inside that run or across a piece's end for the
// entries, where they are sought as before.  User addresses fit in 48
// bits; a piece whose addresses would not is read through the entries.
constexpr unsigned kMaxRecordShift = 15;
// Reads the records serve: bytes and numbers.
constexpr UINT64 kQuickMaxBytes = 16;
constexpr uint64_t kRecordField = 0xFFFF;
constexpr unsigned kRecordAddressShift = 16;
constexpr size_t kMaxIndexPieces = size_t{1} << 30;

// A record word: an address and a 16-bit field; false when the address
// does not fit.
inline bool _MakeRecordWord(uintptr_t address, uint64_t field, uint64_t *pWord)
{
    if ((static_cast<uint64_t>(address) >> (64 - kRecordAddressShift)) != 0)
        return false;
    *pWord = (static_cast<uint64_t>(address) << kRecordAddressShift) | field;
    return true;
}

// The index of the piece holding pos (pos < the length).
inline size_t _IndexFind(const ReadIndex *pIndex, UINT64 pos)
{
    const size_t bucket = static_cast<size_t>(pos >> pIndex->shift);
    size_t lo = pIndex->aFirst[bucket] & ~kCrowded;
    size_t hi = pIndex->aFirst[bucket + 1] & ~kCrowded;
    const IndexEntry *aEntry = pIndex->aEntry;
    // A bucket holds one or two pieces.  Without branches, which the
    // processor would guess wrong half of the time, after which it throws
    // away the reads it had started past this one.  (Starts ascend strictly,
    // and three entries past the last piece start at the length.)
    if (hi - lo <= 3)
        return lo + (aEntry[lo + 1].start <= pos) + (aEntry[lo + 2].start <= pos) + (aEntry[lo + 3].start <= pos);
    // Crowded buckets are searched by halves.
    while (hi - lo > 8) {
        size_t mid = lo + (hi - lo + 1) / 2;
        if (aEntry[mid].start <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    while (aEntry[lo + 1].start <= pos)
        ++lo;
    return lo;
}

// Fills the bucket records from the entries and aFirst (without kCrowded).
void _FillRecords(ReadIndex *pIndex)
{
    const UINT64 cbBucket = UINT64{1} << pIndex->shift;
    const IndexEntry *aEntry = pIndex->aEntry;
    for (size_t b = 0; b < pIndex->cBuckets; ++b) {
        const UINT64 bucketStart = static_cast<UINT64>(b) << pIndex->shift;
        const UINT64 bucketEnd = bucketStart + cbBucket;
        const size_t first = pIndex->aFirst[b];
        uint64_t wordFirst = 0;
        if (const BYTE *pBytes = _EntryBytes(aEntry[first])) {
            const UINT64 cbAhead = std::min<UINT64>(aEntry[first + 1].start - bucketStart, kRecordField);
            if (!_MakeRecordWord(reinterpret_cast<uintptr_t>(pBytes + (bucketStart - aEntry[first].start)), cbAhead,
                                 &wordFirst))
                wordFirst = 0;
        }
        uint64_t wordLast = kRecordField;
        if (bucketEnd <= pIndex->cbLength) {
            // The piece holding the bucket's last byte.
            size_t last = first;
            while (aEntry[last + 1].start < bucketEnd)
                ++last;
            if (last != first && aEntry[last + 1].start - bucketEnd >= kQuickMaxBytes) {
                if (const BYTE *pBytes = _EntryBytes(aEntry[last])) {
                    const UINT64 cbBefore = aEntry[last].start - bucketStart;
                    if (!_MakeRecordWord(reinterpret_cast<uintptr_t>(pBytes) - static_cast<uintptr_t>(cbBefore),
                                         cbBefore, &wordLast))
                        wordLast = kRecordField;
                }
            }
        }
        pIndex->aRecord[2 * b] = wordFirst;
        pIndex->aRecord[2 * b + 1] = wordLast;
    }
}

ReadIndex *_BuildIndex(const PieceTree &tree)
{
    const size_t cPieces = tree.Count();
    const UINT64 cbLength = tree.Length();
    if (cPieces == 0 || cPieces > kMaxIndexPieces || cPieces > SIZE_MAX / 64)
        return nullptr;
    // About two buckets per piece.
    unsigned shift = 0;
    while (((cbLength - 1) >> shift) >= 2 * cPieces)
        ++shift;
    const size_t cBuckets = static_cast<size_t>((cbLength - 1) >> shift) + 1;
    // What short reads look at comes first, each part on its own cache lines.
    const size_t cbHead = (sizeof(ReadIndex) + 63) & ~size_t{63};
    const bool bRecords = shift <= kMaxRecordShift;
    const size_t cbRecords = bRecords ? (2 * sizeof(uint64_t) * cBuckets + 63) & ~size_t{63} : 0;
    const size_t cbEntries = sizeof(IndexEntry) * (cPieces + 3);
    const size_t cbFirst = (sizeof(uint32_t) * (cBuckets + 1) + 15) & ~size_t{15};
    const size_t cbSources = sizeof(IndexSource) * cPieces;
    void *pBlock = nullptr;
    BYTE *pAligned =
        static_cast<BYTE *>(vx::AllocAlignedBlock(cbHead + cbRecords + cbEntries + cbFirst + cbSources, &pBlock));
    if (pAligned == nullptr)
        return nullptr;
    ReadIndex *pIndex = new (pAligned) ReadIndex;
    pIndex->pBlock = pBlock;
    pIndex->cbLength = cbLength;
    pIndex->cPieces = cPieces;
    pIndex->cBuckets = cBuckets;
    pIndex->shift = shift;
    BYTE *pNext = pAligned + cbHead;
    pIndex->aRecord = bRecords ? reinterpret_cast<uint64_t *>(pNext) : nullptr;
    pNext += cbRecords;
    pIndex->aEntry = reinterpret_cast<IndexEntry *>(pNext);
    pNext += cbEntries;
    pIndex->aFirst = reinterpret_cast<uint32_t *>(pNext);
    pNext += cbFirst;
    pIndex->aSource = reinterpret_cast<IndexSource *>(pNext);
    size_t i = 0;
    UINT64 pos = 0;
    for (PieceTree::Cursor c = tree.Begin(); c.Valid(); c.Next(), ++i) {
        const Piece piece = c.Get();
        const BYTE *pBytes = nullptr;
        if (ByteStorageHasDirectAccess(piece.hStorage)) {
            BYTEARRAYRANGE range{piece.offset, piece.length};
            if (ByteStorageDirectAccess(piece.hStorage, &range, &pBytes) != RC_SUCCESS)
                pBytes = nullptr;
        }
        pIndex->aEntry[i] = _MakeEntry(pos, pBytes);
        pIndex->aSource[i] = IndexSource{piece.hStorage, piece.offset};
        pos += piece.length;
    }
    for (size_t k = cPieces; k < cPieces + 3; ++k)
        pIndex->aEntry[k] = IndexEntry{cbLength, 0};
    size_t k = 0;
    for (size_t b = 0; b < cBuckets; ++b) {
        const UINT64 bucketStart = static_cast<UINT64>(b) << shift;
        while (pIndex->aEntry[k + 1].start <= bucketStart)
            ++k;
        pIndex->aFirst[b] = static_cast<uint32_t>(k);
    }
    pIndex->aFirst[cBuckets] = static_cast<uint32_t>(cPieces - 1);
    if (bRecords)
        _FillRecords(pIndex);
    for (size_t b = 0; b < cBuckets; ++b)
        if (pIndex->aFirst[b + 1] - pIndex->aFirst[b] > 3)
            pIndex->aFirst[b] |= kCrowded;
    return pIndex;
}

} // namespace

struct _ByteArray {
    // Guards the pieces, the read index and the append block.  First, so
    // that the lock's address, which a short read announces, is the
    // array's own.
    ArrayLock lock;
    std::atomic<int32_t> cRef{1};
    std::atomic<int32_t> changeCounter{0};
    PieceTree tree;
    // Built by readers under the shared lock, freed under the exclusive one.
    std::atomic<ReadIndex *> pIndex{nullptr};
    // What short reads need of the index, where they find it without
    // following pIndex: published by quickLength (0 without an index or
    // without bucket records), and written before it.
    std::atomic<UINT64> quickLength{0};
    unsigned quickShift = 0;
    UINT64 quickMask = 0; // a position's offset in its bucket
    const uint64_t *pQuick = nullptr;
    std::atomic<bool> bIndexBuilding{false};
    // Reads without an index since the last edit; an estimate (readers on
    // several threads may lose counts), written without read-modify-write.
    std::atomic<UINT64> cReadsWithoutIndex{0};
    HBYTESTORAGE hChunk = nullptr;
    BYTE *pChunk = nullptr;
    UINT64 cbChunkUsed = 0;

    // Guards the listeners, the bracket, the pending operation and the log.
    std::mutex notifyLock;
    GROWARRAY listeners{};
    bool bListenersEnabled = true;
    BYTEARRAY_CHANGE bracketKind = BYTEARRAY_CHANGE_NONE;
    BYTEARRAYRANGE bracketRange{0, 0};
    int pendingOperation = 0;
    BYTEARRAYRANGE pendingRange{0, 0};
    HLOG hLog = nullptr;
};

namespace {

using SharedLock = std::shared_lock<ArrayLock>;

void _DropIndexLocked(HBYTEARRAY hArray)
{
    ReadIndex *pIndex = hArray->pIndex.load(std::memory_order_relaxed);
    if (pIndex != nullptr) {
        hArray->quickLength.store(0, std::memory_order_relaxed);
        hArray->pIndex.store(nullptr, std::memory_order_relaxed);
        Free(pIndex->pBlock);
    }
    hArray->cReadsWithoutIndex.store(0, std::memory_order_relaxed);
}

// The lock held exclusively; the read index goes, since whatever is done
// under it may change the pieces.
class ExclusiveLock {
public:
    explicit ExclusiveLock(HBYTEARRAY hArray) : m_hArray(hArray)
    {
        m_hArray->lock.lock();
        _DropIndexLocked(m_hArray);
    }
    ~ExclusiveLock() { m_hArray->lock.unlock(); }
    ExclusiveLock(const ExclusiveLock &) = delete;
    ExclusiveLock &operator=(const ExclusiveLock &) = delete;

private:
    HBYTEARRAY m_hArray;
};

// Under the shared lock: the read index, built here when reads since the
// last edit have made it worth its cost; NULL while reads go through the
// tree.
const ReadIndex *_IndexForReadSlow(HBYTEARRAY hArray);

inline const ReadIndex *_IndexForRead(HBYTEARRAY hArray)
{
    const ReadIndex *pIndex = hArray->pIndex.load(std::memory_order_acquire);
    return pIndex != nullptr ? pIndex : _IndexForReadSlow(hArray);
}

const ReadIndex *_IndexForReadSlow(HBYTEARRAY hArray)
{
    const ReadIndex *pIndex;
    const size_t cPieces = hArray->tree.Count();
    if (cPieces < kIndexMinPieces)
        return nullptr;
    const UINT64 cReads = hArray->cReadsWithoutIndex.load(std::memory_order_relaxed) + 1;
    hArray->cReadsWithoutIndex.store(cReads, std::memory_order_relaxed);
    if (cReads < cPieces / kPiecesPerIndexRead)
        return nullptr;
    // One builder at a time; the others read through the tree meanwhile.
    if (hArray->bIndexBuilding.exchange(true, std::memory_order_acquire))
        return nullptr;
    pIndex = hArray->pIndex.load(std::memory_order_acquire);
    if (pIndex == nullptr) {
        ReadIndex *pNew = _BuildIndex(hArray->tree);
        if (pNew != nullptr) {
            if (pNew->aRecord != nullptr) {
                hArray->quickShift = pNew->shift;
                hArray->quickMask = (UINT64{1} << pNew->shift) - 1;
                hArray->pQuick = pNew->aRecord;
                hArray->quickLength.store(pNew->cbLength, std::memory_order_release);
            }
            hArray->pIndex.store(pNew, std::memory_order_release);
        } else {
            hArray->cReadsWithoutIndex.store(0, std::memory_order_relaxed); // out of memory: try later
        }
        pIndex = pNew;
    }
    hArray->bIndexBuilding.store(false, std::memory_order_release);
    return pIndex;
}

bool _RangeInside(const BYTEARRAYRANGE &range, UINT64 total)
{
    return range.Length <= total && range.Pos <= total - range.Length;
}

bool _Contiguous(const Piece &first, const Piece &second)
{
    return first.hStorage == second.hStorage && first.offset + first.length == second.offset;
}

void _AddRef(HBYTESTORAGE hStorage)
{
    HBYTESTORAGE hIgnored;
    ByteStorageCreateReference(&hIgnored, hStorage);
}

RC _Release(HBYTESTORAGE hStorage)
{
    RC rc = ByteStorageDestroy(hStorage);
    if (rc != RC_SUCCESS)
        TRACE_FATAL("Error destroying byte storage handle: '%d'", static_cast<int>(rc));
    return rc;
}

// ---- notifications -------------------------------------------------------

RC _CallListeners(HBYTEARRAY hArray, BOOL bWill, BYTEARRAY_CHANGE kind, BYTEARRAY_OPERATION operation,
                  const BYTEARRAYRANGE &range)
{
    // The lock is taken per listener and never held during a call, so that a
    // listener may add or remove listeners and edit the array.
    for (int32_t i = 0;; ++i) {
        LISTENER listener;
        {
            std::lock_guard<std::mutex> guard(hArray->notifyLock);
            if (!hArray->bListenersEnabled || i >= hArray->listeners.cUsedEntries)
                return RC_SUCCESS;
            listener = *static_cast<LISTENER *>(GrowArrayEntry(&hArray->listeners, i));
        }
        BYTEARRAYRANGE copy = range;
        RC rc = listener.pfCallback(hArray, listener.pUserData, bWill, kind, operation, &copy);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
}

RC _WillChange(HBYTEARRAY hArray, BYTEARRAY_OPERATION operation, UINT64 pos, UINT64 cb)
{
    BYTEARRAY_CHANGE kind;
    {
        std::lock_guard<std::mutex> guard(hArray->notifyLock);
        hArray->pendingOperation = operation;
        hArray->pendingRange = {pos, cb};
        kind = hArray->bracketKind;
    }
    return _CallListeners(hArray, TRUE, kind, operation, {pos, cb});
}

// The caller passes what it announced, so that an edit made by a listener in
// between cannot change what this did-notification reports.
RC _DidChange(HBYTEARRAY hArray, BYTEARRAY_OPERATION operation, UINT64 pos, UINT64 cb)
{
    BYTEARRAY_CHANGE kind;
    {
        std::lock_guard<std::mutex> guard(hArray->notifyLock);
        kind = hArray->bracketKind;
    }
    RC rc = _CallListeners(hArray, FALSE, kind, operation, {pos, cb});
    if (rc == RC_SUCCESS) {
        std::lock_guard<std::mutex> guard(hArray->notifyLock);
        hArray->pendingOperation = 0;
        hArray->pendingRange = {0, 0};
    }
    return rc;
}

// ---- changes of the pieces (caller holds the lock exclusively) ------------

// Front-loads the allocations of the next edits (cInsertions tree
// insertions, and room for cbBytes in the append block when cbBytes > 0), so
// that running out of memory is reported before any notification.
RC _PrepareLocked(HBYTEARRAY hArray, int cInsertions, UINT64 cbBytes)
{
    if (!hArray->tree.Reserve(cInsertions))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (cbBytes > 0 && (hArray->hChunk == nullptr || kChunkSize - hArray->cbChunkUsed < cbBytes)) {
        HBYTESTORAGE hChunk;
        BYTE *pChunk;
        RC rc = ByteStorageCreateWritableMemory(&hChunk, kChunkSize, &pChunk);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // Pieces that refer to the old block keep it alive.
        if (hArray->hChunk != nullptr)
            _Release(hArray->hChunk);
        hArray->hChunk = hChunk;
        hArray->pChunk = pChunk;
        hArray->cbChunkUsed = 0;
    }
    return RC_SUCCESS;
}

// Inserts the pieces, in order, at pos.  A piece that continues the piece
// before it in the same storage extends it instead of being added, and the
// last one is joined with the piece after it when that continues it.  Either
// everything is inserted or, on failure, the pieces are as they were.
RC _InsertPiecesLocked(HBYTEARRAY hArray, UINT64 pos, const Piece *pPieces, size_t cPieces)
{
    PieceTree &tree = hArray->tree;
    if (pos > tree.Length())
        return TRACE_RC(RC_OUT_OF_RANGE);
    // The length must stay representable, however often an array is
    // inserted into itself.
    UINT64 cbTotal = 0;
    for (size_t k = 0; k < cPieces; ++k) {
        if (pPieces[k].length > UINT64_MAX - tree.Length() - cbTotal)
            return TRACE_RC(RC_OUT_OF_RANGE);
        cbTotal += pPieces[k].length;
    }
    if (cbTotal == 0)
        return RC_SUCCESS;
    if (!tree.Reserve(2))
        return TRACE_RC(RC_OUT_OF_MEMORY);

    // Where the new pieces go; a piece that holds pos is split first.
    size_t i = tree.Count();
    bool bSplit = false;
    Piece split{};
    if (pos < tree.Length()) {
        UINT64 start;
        tree.Find(pos, &i, &start);
        if (start < pos) {
            split = tree.At(i);
            UINT64 cbHead = pos - start;
            tree.Set(i, Piece{split.hStorage, split.offset, cbHead});
            tree.InsertAt(i + 1, Piece{split.hStorage, split.offset + cbHead, split.length - cbHead});
            _AddRef(split.hStorage);
            bSplit = true;
            ++i;
        }
    }

    const size_t iFirstNew = i;
    size_t cNew = 0;
    UINT64 cbLeftGrowth = 0;
    for (size_t k = 0; k < cPieces; ++k) {
        const Piece &piece = pPieces[k];
        if (piece.length == 0)
            continue;
        if (i > 0) {
            Piece before = tree.At(i - 1);
            if (_Contiguous(before, piece)) {
                before.length += piece.length;
                tree.Set(i - 1, before);
                if (cNew == 0)
                    cbLeftGrowth += piece.length;
                continue;
            }
        }
        if (!tree.InsertAt(i, piece)) {
            // Undo in reverse: the new pieces, the growth of the piece before
            // them, the split.  None of this allocates.
            for (size_t c = 0; c < cNew; ++c)
                _Release(tree.EraseAt(iFirstNew).hStorage);
            if (cbLeftGrowth > 0) {
                Piece left = tree.At(iFirstNew - 1);
                left.length -= cbLeftGrowth;
                tree.Set(iFirstNew - 1, left);
            }
            if (bSplit) {
                _Release(tree.EraseAt(iFirstNew).hStorage);
                tree.Set(iFirstNew - 1, split);
            }
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        _AddRef(piece.hStorage);
        ++i;
        ++cNew;
    }

    if (i > 0 && i < tree.Count()) {
        Piece before = tree.At(i - 1);
        Piece after = tree.At(i);
        if (_Contiguous(before, after)) {
            before.length += after.length;
            tree.Set(i - 1, before);
            _Release(tree.EraseAt(i).hStorage);
        }
    }
    hArray->changeCounter.fetch_add(1, std::memory_order_release);
    return RC_SUCCESS;
}

RC _DeleteLocked(HBYTEARRAY hArray, UINT64 pos, UINT64 cb)
{
    PieceTree &tree = hArray->tree;
    if (!_RangeInside({pos, cb}, tree.Length()))
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (cb == 0)
        return RC_SUCCESS;

    size_t i;
    UINT64 start;
    tree.Find(pos, &i, &start);
    UINT64 cbRemaining = cb;
    bool bHasLeft;
    size_t iLeft = 0;
    size_t iNext;
    bool bCutHead = false;
    if (start < pos) {
        Piece piece = tree.At(i);
        UINT64 cbHead = pos - start;
        if (cb < piece.length - cbHead) {
            // The deletion lies inside one piece: keep its head and its tail.
            if (!tree.Reserve(1))
                return TRACE_RC(RC_OUT_OF_MEMORY);
            tree.Set(i, Piece{piece.hStorage, piece.offset, cbHead});
            tree.InsertAt(i + 1, Piece{piece.hStorage, piece.offset + cbHead + cb, piece.length - cbHead - cb});
            _AddRef(piece.hStorage);
            hArray->changeCounter.fetch_add(1, std::memory_order_release);
            return RC_SUCCESS;
        }
        cbRemaining -= piece.length - cbHead;
        tree.Set(i, Piece{piece.hStorage, piece.offset, cbHead});
        bHasLeft = true;
        iLeft = i;
        iNext = i + 1;
        bCutHead = true;
    } else {
        bHasLeft = i > 0;
        iLeft = i - 1;
        iNext = i;
    }

    while (cbRemaining > 0) {
        Piece next = tree.At(iNext);
        if (next.length <= cbRemaining) {
            cbRemaining -= next.length;
            tree.EraseAt(iNext);
            _Release(next.hStorage);
        } else {
            tree.Set(iNext, Piece{next.hStorage, next.offset + cbRemaining, next.length - cbRemaining});
            cbRemaining = 0;
        }
    }

    // Deleting what an insert added brings the pieces on both sides together
    // again; join them when they continue one another.
    if (bHasLeft && iNext < tree.Count()) {
        Piece left = tree.At(iLeft);
        Piece next = tree.At(iNext);
        if (_Contiguous(left, next)) {
            left.length += next.length;
            tree.Set(iLeft, left);
            tree.EraseAt(iNext);
            _Release(next.hStorage);
        }
    }
    // Removing whole pieces up to the end changes no byte that remains.
    if (bCutHead || iNext < tree.Count())
        hArray->changeCounter.fetch_add(1, std::memory_order_release);
    return RC_SUCCESS;
}

// ---- snapshots of another array's pieces ---------------------------------

// Pieces with their own storage references, so that they outlive the source
// array's lock.
struct PieceList {
    Piece *pPieces = nullptr;
    size_t cPieces = 0;
    PieceList() = default;
    PieceList(const PieceList &) = delete;
    PieceList &operator=(const PieceList &) = delete;
    ~PieceList()
    {
        for (size_t k = 0; k < cPieces; ++k)
            _Release(pPieces[k].hStorage);
        Free(pPieces);
    }
};

// The pieces of hSource covering range (or the whole source when pRange is
// NULL), cut at both ends.
RC _Snapshot(HBYTEARRAY hSource, const BYTEARRAYRANGE *pRange, PieceList *pList, UINT64 *pcbTotal)
{
    SharedLock guard(hSource->lock);
    const PieceTree &tree = hSource->tree;
    BYTEARRAYRANGE range = pRange != nullptr ? *pRange : BYTEARRAYRANGE{0, tree.Length()};
    if (!_RangeInside(range, tree.Length()))
        return TRACE_RC(RC_OUT_OF_RANGE);
    *pcbTotal = range.Length;
    if (range.Length == 0)
        return RC_SUCCESS;
    size_t iFirst;
    size_t iLast;
    UINT64 start;
    UINT64 lastStart;
    PieceTree::Cursor cursor = tree.Find(range.Pos, &iFirst, &start);
    tree.Find(range.Pos + range.Length - 1, &iLast, &lastStart);
    size_t cPieces = iLast - iFirst + 1;
    pList->pPieces = static_cast<Piece *>(Alloc(sizeof(Piece) * cPieces));
    if (pList->pPieces == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    UINT64 cbWanted = range.Length;
    UINT64 cbSkip = range.Pos - start;
    for (size_t k = 0; k < cPieces; ++k, cursor.Next()) {
        Piece piece = cursor.Get();
        piece.offset += cbSkip;
        piece.length -= cbSkip;
        cbSkip = 0;
        if (piece.length > cbWanted)
            piece.length = cbWanted;
        cbWanted -= piece.length;
        _AddRef(piece.hStorage);
        pList->pPieces[pList->cPieces++] = piece;
    }
    return RC_SUCCESS;
}

// One will/did pair around inserting one piece at pos.
RC _InsertPieceNotified(HBYTEARRAY hArray, UINT64 pos, const Piece &piece)
{
    {
        ExclusiveLock guard(hArray);
        RC rc = _PrepareLocked(hArray, 2, 0);
        if (rc != RC_SUCCESS)
            return rc;
    }
    RC rc = _WillChange(hArray, BYTEARRAY_OPERATION_INSERT, pos, piece.length);
    if (rc != RC_SUCCESS)
        return rc;
    {
        ExclusiveLock guard(hArray);
        rc = _InsertPiecesLocked(hArray, pos, &piece, 1);
    }
    if (rc != RC_SUCCESS)
        return rc;
    return _DidChange(hArray, BYTEARRAY_OPERATION_INSERT, pos, piece.length);
}

UINT64 _Length(HBYTEARRAY hArray)
{
    SharedLock guard(hArray->lock);
    return hArray->tree.Length();
}

RC _FillPattern(BYTE *pBlock, UINT64 cb, const BYTE *pPattern, UINT64 cbPattern)
{
    UINT64 cbDone = cbPattern < cb ? cbPattern : cb;
    std::memcpy(pBlock, pPattern, cbDone);
    // Doubling copies: O(log(cb / cbPattern)) calls for any pattern length.
    while (cbDone < cb) {
        UINT64 cbCopy = cbDone < cb - cbDone ? cbDone : cb - cbDone;
        std::memcpy(pBlock + cbDone, pBlock, cbCopy);
        cbDone += cbCopy;
    }
    return RC_SUCCESS;
}

// Inserts a copy of small byte runs through the append block.
RC _InsertSmallBytes(HBYTEARRAY hArray, UINT64 pos, const BYTE *pBytes, UINT64 cb)
{
    {
        ExclusiveLock guard(hArray);
        RC rc = _PrepareLocked(hArray, 2, cb);
        if (rc != RC_SUCCESS)
            return rc;
    }
    RC rc = _WillChange(hArray, BYTEARRAY_OPERATION_INSERT, pos, cb);
    if (rc != RC_SUCCESS)
        return rc;
    {
        ExclusiveLock guard(hArray);
        // A listener may have used up the block in between.
        rc = _PrepareLocked(hArray, 2, cb);
        if (rc == RC_SUCCESS) {
            // Bytes past the used part are referred to by no piece, so
            // writing them changes nothing that anyone reads.
            std::memcpy(hArray->pChunk + hArray->cbChunkUsed, pBytes, cb);
            Piece piece{hArray->hChunk, hArray->cbChunkUsed, cb};
            rc = _InsertPiecesLocked(hArray, pos, &piece, 1);
            if (rc == RC_SUCCESS)
                hArray->cbChunkUsed += cb;
        }
    }
    if (rc != RC_SUCCESS)
        return rc;
    return _DidChange(hArray, BYTEARRAY_OPERATION_INSERT, pos, cb);
}

// Copies cb bytes of a storage from offset on to pDest: from its direct
// pointer, or read under its semaphore straight into the caller's memory.
RC _CopyFromStorage(HBYTESTORAGE hStorage, UINT64 offset, UINT64 cb, BYTE *pDest)
{
    BYTEARRAYRANGE storageRange{offset, cb};
    const BYTE *pBytes;
    RC rc = ByteStorageDirectAccess(hStorage, &storageRange, &pBytes);
    if (rc == RC_SUCCESS) {
        std::memcpy(pDest, pBytes, cb);
        return RC_SUCCESS;
    }
    if (rc != RC_NOT_IMPLEMENTED)
        return TRACE_RC(rc);
    // A buffer that already has room for the bytes is not reallocated.
    BYTEBUFFER target;
    ByteBufferInit(&target);
    target.pEntries = pDest;
    target.cAllocatedEntries = cb;
    rc = ByteStorageAccess(hStorage);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = ByteStorageReadToByteBuffer(hStorage, &storageRange, &target);
    RC rcRelease = ByteStorageRelease(hStorage);
    if (rc == RC_SUCCESS && target.cUsedEntries != cb)
        rc = RC_FILE_READ;
    if (rc == RC_SUCCESS)
        rc = rcRelease;
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

inline bool _RecordSource(HBYTEARRAY hArray, UINT64 pos, UINT64 cb, const BYTE **ppSource)
{
    // Without records the length is 0.
    if (pos >= hArray->quickLength.load(std::memory_order_acquire))
        return false;
    const uint64_t *pRecord = hArray->pQuick + 2 * static_cast<size_t>(pos >> hArray->quickShift);
    const UINT64 rel = pos & hArray->quickMask;
    const UINT64 end = rel + cb;
    // Which of the two pieces holds a random read is a coin toss in a bucket
    // where a piece starts: the word is chosen by its index, not branched
    // on (which is what compilers make of a plain choice), since a branch
    // guessed wrong only once the record arrives would throw away the reads
    // started after this one.  A read before the second piece is the first
    // piece's, and lies inside it or in no piece the record knows; a read
    // from the second piece ends before the piece does (see aRecord), so its
    // limit is one that no short read reaches.
    const size_t second = static_cast<size_t>(rel >= (pRecord[1] & kRecordField));
    const uint64_t word = pRecord[second];
    const UINT64 limit = (pRecord[0] | (0 - static_cast<uint64_t>(second))) & kRecordField;
    // Added as a number: a record without an address (0) gives a source
    // that is never used, and no pointer is made from nothing.
    *ppSource = reinterpret_cast<const BYTE *>((word >> kRecordAddressShift) + rel);
    return end <= limit;
}

// Under the shared lock: the same through the entries, for any read and
// wherever pieces start.
inline bool _EntrySource(HBYTEARRAY hArray, UINT64 pos, UINT64 cb, const BYTE **ppSource)
{
    const ReadIndex *pIndex = hArray->pIndex.load(std::memory_order_acquire);
    if (pIndex == nullptr || pos >= pIndex->cbLength)
        return false;
    const IndexEntry *pEntry = &pIndex->aEntry[_IndexFind(pIndex, pos)];
    // pos lies in the piece, so its end minus pos does not wrap.
    if (pEntry->base == 0 || cb > pEntry[1].start - pos)
        return false;
    *ppSource = reinterpret_cast<const BYTE *>(pEntry->base + static_cast<uintptr_t>(pos));
    return true;
}

inline bool _QuickSource(HBYTEARRAY hArray, UINT64 pos, UINT64 cb, const BYTE **ppSource)
{
    if (cb - 1 < kQuickMaxBytes && _RecordSource(hArray, pos, cb, ppSource))
        return true;
    return _EntrySource(hArray, pos, cb, ppSource);
}

// Copies cb bytes, sizeof(T) <= cb <= 2 * sizeof(T), as two moves of T
// that overlap in the middle.
template <typename T>
inline void _MoveOverlapping(BYTE *pDest, const BYTE *pSource, UINT64 cb)
{
    T head, tail;
    std::memcpy(&head, pSource, sizeof(T));
    std::memcpy(&tail, pSource + cb - sizeof(T), sizeof(T));
    std::memcpy(pDest, &head, sizeof(T));
    std::memcpy(pDest + cb - sizeof(T), &tail, sizeof(T));
}

// ByteArrayReadBytes for every read but the short ones inside one piece with
// direct access between edits.
__attribute__((noinline)) RC _ReadBytes(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, BYTE *pDest)
{
    if (hArray == nullptr || pRange == nullptr || (pDest == nullptr && pRange->Length > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    SharedLock guard(hArray->lock);
    if (!_RangeInside(*pRange, hArray->tree.Length()))
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (pRange->Length == 0)
        return RC_SUCCESS;
    const ReadIndex *pIndex = _IndexForRead(hArray);
    if (pIndex != nullptr) {
        size_t i = _IndexFind(pIndex, pRange->Pos);
        const IndexEntry *pEntry = &pIndex->aEntry[i];
        // Most reads lie inside one piece with direct access.
        if (pEntry->base != 0 && pRange->Pos + pRange->Length <= pEntry[1].start) {
            std::memcpy(pDest, reinterpret_cast<const BYTE *>(pEntry->base + static_cast<uintptr_t>(pRange->Pos)),
                        pRange->Length);
            return RC_SUCCESS;
        }
        UINT64 cbSkip = pRange->Pos - pEntry->start;
        UINT64 cbDone = 0;
        for (; cbDone < pRange->Length; ++i, cbSkip = 0) {
            pEntry = &pIndex->aEntry[i];
            UINT64 cb = pEntry[1].start - pEntry->start - cbSkip;
            if (cb > pRange->Length - cbDone)
                cb = pRange->Length - cbDone;
            if (const BYTE *pBytes = _EntryBytes(*pEntry)) {
                std::memcpy(pDest + cbDone, pBytes + cbSkip, cb);
            } else {
                const IndexSource &source = pIndex->aSource[i];
                RC rc = _CopyFromStorage(source.hStorage, source.offset + cbSkip, cb, pDest + cbDone);
                if (rc != RC_SUCCESS)
                    return rc;
            }
            cbDone += cb;
        }
        return RC_SUCCESS;
    }
    UINT64 start;
    PieceTree::Cursor c = hArray->tree.Find(pRange->Pos, nullptr, &start);
    UINT64 cbSkip = pRange->Pos - start;
    UINT64 cbDone = 0;
    while (cbDone < pRange->Length) {
        const Piece &piece = c.Get();
        UINT64 cb = piece.length - cbSkip;
        if (cb > pRange->Length - cbDone)
            cb = pRange->Length - cbDone;
        RC rc = _CopyFromStorage(piece.hStorage, piece.offset + cbSkip, cb, pDest + cbDone);
        if (rc != RC_SUCCESS)
            return rc;
        cbDone += cb;
        cbSkip = 0;
        c.Next();
    }
    return RC_SUCCESS;
}

// ByteArrayReadBytes, under the quick shared lock, for a read that the
// bucket records do not answer: through the entries, or the long way; gives
// the lock back.  Apart, so that the quick way calls no function and keeps
// nothing across a call.
__attribute__((noinline)) RC _ReadQuickRest(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, BYTE *pDest,
                                            std::atomic<uintptr_t> *pHold)
{
    const BYTE *pSource;
    if (_EntrySource(hArray, pRange->Pos, pRange->Length, &pSource)) {
        std::memcpy(pDest, pSource, pRange->Length);
        ArrayLock::UnlockSharedQuick(pHold);
        return RC_SUCCESS;
    }
    ArrayLock::UnlockSharedQuick(pHold);
    return _ReadBytes(hArray, pRange, pDest);
}

} // namespace

extern "C" {

RC ByteArrayCreate(HBYTEARRAY *phArray)
{
    if (phArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phArray = nullptr;
    _ByteArray *pArray = vx::New<_ByteArray>();
    if (pArray == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    GrowArrayInit(&pArray->listeners, sizeof(LISTENER), 256, nullptr);
    *phArray = pArray;
    return RC_SUCCESS;
}

RC ByteArrayCreateReference(HBYTEARRAY *phNew, HBYTEARRAY hArray)
{
    if (phNew == nullptr || hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hArray->cRef.fetch_add(1, std::memory_order_relaxed);
    *phNew = hArray;
    return RC_SUCCESS;
}

RC ByteArrayDestroy(HBYTEARRAY hArray)
{
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hArray->cRef.fetch_sub(1, std::memory_order_acq_rel) > 1)
        return RC_SUCCESS;
    RC rcFirst = RC_SUCCESS;
    hArray->tree.Clear([&](const Piece &piece) {
        RC rc = _Release(piece.hStorage);
        if (rcFirst == RC_SUCCESS)
            rcFirst = rc;
    });
    if (hArray->hChunk != nullptr) {
        RC rc = _Release(hArray->hChunk);
        if (rcFirst == RC_SUCCESS)
            rcFirst = rc;
    }
    _DropIndexLocked(hArray);
    GrowArrayClear(&hArray->listeners, FALSE);
    if (hArray->hLog != nullptr && LogDestroy(hArray->hLog) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "ByteArrayDestroy");
    vx::Delete(hArray);
    return rcFirst == RC_SUCCESS ? rcFirst : TRACE_RC(rcFirst);
}

RC ByteArrayQueryLength(HBYTEARRAY hArray, UINT64 *pcbLength)
{
    if (hArray == nullptr || pcbLength == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcbLength = _Length(hArray);
    return RC_SUCCESS;
}

RC ByteArraySetLog(HBYTEARRAY hArray, HLOG hLog)
{
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HLOG hNew = nullptr;
    if (hLog != nullptr) {
        RC rc = LogCreateReference(&hNew, hLog);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    HLOG hOld;
    {
        std::lock_guard<std::mutex> guard(hArray->notifyLock);
        hOld = hArray->hLog;
        hArray->hLog = hNew;
    }
    if (hOld != nullptr && LogDestroy(hOld) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "ByteArraySetLog");
    return RC_SUCCESS;
}

RC ByteArrayQueryLog(HBYTEARRAY hArray, HLOG *phLog)
{
    if (hArray == nullptr || phLog == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(hArray->notifyLock);
    *phLog = hArray->hLog;
    return RC_SUCCESS;
}

RC ByteArrayAddChangeCallback(HBYTEARRAY hArray, FNBYTEARRAYCHANGE pfCallback, void *pUserData)
{
    if (hArray == nullptr || pfCallback == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(hArray->notifyLock);
    GROWARRAY &listeners = hArray->listeners;
    if (GrowArrayEnsure(&listeners, listeners.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    LISTENER *pEntry = static_cast<LISTENER *>(GrowArrayEntry(&listeners, listeners.cUsedEntries));
    pEntry->pfCallback = pfCallback;
    pEntry->pUserData = pUserData;
    ++listeners.cUsedEntries;
    return RC_SUCCESS;
}

RC ByteArrayRemoveChangeCallback(HBYTEARRAY hArray, FNBYTEARRAYCHANGE pfCallback, void *pUserData)
{
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(hArray->notifyLock);
    GROWARRAY &listeners = hArray->listeners;
    LISTENER *pEntries = static_cast<LISTENER *>(listeners.pEntries);
    for (int32_t i = 0; i < listeners.cUsedEntries; ++i) {
        if (pEntries[i].pfCallback == pfCallback && pEntries[i].pUserData == pUserData) {
            std::memmove(&pEntries[i], &pEntries[i + 1], sizeof(LISTENER) * (listeners.cUsedEntries - i - 1));
            --listeners.cUsedEntries;
            break;
        }
    }
    return RC_SUCCESS;
}

RC ByteArrayEnableChangeCallbacks(HBYTEARRAY hArray, BOOL bEnable)
{
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(hArray->notifyLock);
    hArray->bListenersEnabled = bEnable != FALSE;
    return RC_SUCCESS;
}

RC ByteArrayStartEditing(HBYTEARRAY hArray, BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE *pRange)
{
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTEARRAYRANGE range = pRange != nullptr ? *pRange : BYTEARRAYRANGE{0, 0};
    BYTEARRAY_CHANGE oldKind;
    BYTEARRAYRANGE oldRange;
    {
        std::lock_guard<std::mutex> guard(hArray->notifyLock);
        oldKind = hArray->bracketKind;
        oldRange = hArray->bracketRange;
        hArray->bracketKind = kind;
        hArray->bracketRange = range;
    }
    RC rc = _CallListeners(hArray, TRUE, kind, BYTEARRAY_OPERATION_EDITING, range);
    if (rc != RC_SUCCESS) {
        // The bracket did not open: no listener expects its end.
        std::lock_guard<std::mutex> guard(hArray->notifyLock);
        hArray->bracketKind = oldKind;
        hArray->bracketRange = oldRange;
    }
    return rc;
}

RC ByteArrayEndEditing(HBYTEARRAY hArray)
{
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTEARRAY_CHANGE kind;
    BYTEARRAYRANGE range;
    {
        std::lock_guard<std::mutex> guard(hArray->notifyLock);
        kind = hArray->bracketKind;
        range = hArray->bracketRange;
    }
    RC rc = _CallListeners(hArray, FALSE, kind, BYTEARRAY_OPERATION_EDITING, range);
    if (rc == RC_SUCCESS) {
        std::lock_guard<std::mutex> guard(hArray->notifyLock);
        hArray->bracketKind = BYTEARRAY_CHANGE_NONE;
        hArray->bracketRange = {0, 0};
    }
    return rc;
}

RC ByteArrayAppend(HBYTEARRAY hArray, HBYTESTORAGE hStorage)
{
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return ByteArrayInsert(hArray, _Length(hArray), hStorage);
}

RC ByteArrayInsert(HBYTEARRAY hArray, UINT64 pos, HBYTESTORAGE hStorage)
{
    if (hArray == nullptr || hStorage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    UINT64 cb;
    RC rc = ByteStorageQueryLength(hStorage, &cb);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return _InsertPieceNotified(hArray, pos, Piece{hStorage, 0, cb});
}

RC ByteArrayInsertRange(HBYTEARRAY hArray, UINT64 pos, const BYTEARRAYRANGE *pStorageRange, HBYTESTORAGE hStorage)
{
    if (hArray == nullptr || pStorageRange == nullptr || hStorage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A piece outside its storage would fail every later read of it.
    UINT64 cbStorage;
    RC rc = ByteStorageQueryLength(hStorage, &cbStorage);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!_RangeInside(*pStorageRange, cbStorage))
        return TRACE_RC(RC_OUT_OF_RANGE);
    return _InsertPieceNotified(hArray, pos, Piece{hStorage, pStorageRange->Pos, pStorageRange->Length});
}

RC ByteArrayInsertBytes(HBYTEARRAY hArray, UINT64 pos, const void *pBytes, UINT64 cbLength)
{
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (cbLength == 0)
        return RC_SUCCESS;
    if (pBytes == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (cbLength <= kSmallInsert)
        return _InsertSmallBytes(hArray, pos, static_cast<const BYTE *>(pBytes), cbLength);
    HBYTESTORAGE hStorage;
    RC rc = ByteStorageCreateFromMemory(&hStorage, pBytes, cbLength, FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = ByteArrayInsert(hArray, pos, hStorage);
    _Release(hStorage);
    return rc;
}

RC ByteArrayInsertByteArray(HBYTEARRAY hArray, UINT64 pos, HBYTEARRAY hSource)
{
    if (hArray == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    PieceList pieces;
    UINT64 cbTotal;
    RC rc = _Snapshot(hSource, nullptr, &pieces, &cbTotal);
    if (rc != RC_SUCCESS)
        return rc;
    if (cbTotal == 0)
        return RC_SUCCESS;
    {
        ExclusiveLock guard(hArray);
        rc = _PrepareLocked(hArray, pieces.cPieces < 8 ? static_cast<int>(pieces.cPieces) + 1 : 9, 0);
        if (rc != RC_SUCCESS)
            return rc;
    }
    rc = _WillChange(hArray, BYTEARRAY_OPERATION_INSERT, pos, cbTotal);
    if (rc != RC_SUCCESS)
        return rc;
    {
        ExclusiveLock guard(hArray);
        rc = _InsertPiecesLocked(hArray, pos, pieces.pPieces, pieces.cPieces);
    }
    if (rc != RC_SUCCESS)
        return rc;
    return _DidChange(hArray, BYTEARRAY_OPERATION_INSERT, pos, cbTotal);
}

RC ByteArrayAppendArrayRange(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, HBYTEARRAY hSource)
{
    if (hArray == nullptr || pRange == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    PieceList pieces;
    UINT64 cbTotal;
    RC rc = _Snapshot(hSource, pRange, &pieces, &cbTotal);
    if (rc != RC_SUCCESS)
        return rc;
    for (size_t k = 0; k < pieces.cPieces; ++k) {
        rc = _InsertPieceNotified(hArray, _Length(hArray), pieces.pPieces[k]);
        if (rc != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

RC ByteArrayCreateFromByteArrayRange(HBYTEARRAY *phArray, const BYTEARRAYRANGE *pRange, HBYTEARRAY hSource)
{
    if (phArray == nullptr || pRange == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phArray = nullptr;
    HBYTEARRAY hArray;
    RC rc = ByteArrayCreate(&hArray);
    if (rc != RC_SUCCESS)
        return rc;
    rc = ByteArrayAppendArrayRange(hArray, pRange, hSource);
    if (rc != RC_SUCCESS) {
        ByteArrayDestroy(hArray);
        return rc;
    }
    *phArray = hArray;
    return RC_SUCCESS;
}

RC ByteArrayDeleteRange(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange)
{
    if (hArray == nullptr || pRange == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTEARRAYRANGE range = *pRange;
    {
        ExclusiveLock guard(hArray);
        RC rc = _PrepareLocked(hArray, 1, 0);
        if (rc != RC_SUCCESS)
            return rc;
    }
    RC rc = _WillChange(hArray, BYTEARRAY_OPERATION_DELETE, range.Pos, range.Length);
    if (rc != RC_SUCCESS)
        return rc;
    {
        ExclusiveLock guard(hArray);
        rc = _DeleteLocked(hArray, range.Pos, range.Length);
    }
    if (rc != RC_SUCCESS)
        return rc;
    return _DidChange(hArray, BYTEARRAY_OPERATION_DELETE, range.Pos, range.Length);
}

RC ByteArrayWriteBuffer(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, const BYTEBUFFER *pBytes)
{
    if (hArray == nullptr || pRange == nullptr || pBytes == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTEARRAYRANGE range = *pRange;
    UINT64 cbHeld = pBytes->cUsedEntries > pBytes->cAllocatedEntries ? pBytes->cUsedEntries
                                                                       : pBytes->cAllocatedEntries;
    if (range.Length > 0 && (pBytes->pEntries == nullptr || cbHeld < range.Length))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Everything the edit allocates is allocated before anyone hears of it,
    // so that running out of memory leaves the array and the listeners as
    // they were.
    HBYTESTORAGE hLarge = nullptr;
    RC rc;
    if (range.Length > kSmallInsert) {
        rc = ByteStorageCreateFromMemory(&hLarge, pBytes->pEntries, range.Length, FALSE);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    {
        ExclusiveLock guard(hArray);
        rc = _PrepareLocked(hArray, 3, hLarge == nullptr ? range.Length : 0);
    }
    if (rc == RC_SUCCESS) {
        // The bracket is closed on every path: listeners group the edits
        // between start and end, and a group left open would swallow later
        // edits.
        vx::EditingBracket bracket(hArray);
        rc = bracket.Start(BYTEARRAY_CHANGE_NUMBER, &range);
        if (rc == RC_SUCCESS) {
            rc = ByteArrayDeleteRange(hArray, &range);
            if (rc == RC_SUCCESS)
                rc = hLarge != nullptr ? ByteArrayInsert(hArray, range.Pos, hLarge)
                                       : ByteArrayInsertBytes(hArray, range.Pos, pBytes->pEntries, range.Length);
            RC rcEnd = bracket.End();
            if (rc == RC_SUCCESS)
                rc = rcEnd;
        }
    }
    if (hLarge != nullptr)
        _Release(hLarge);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC ByteArrayFillRange(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, const BYTE *pPattern, UINT64 cbPattern)
{
    if (hArray == nullptr || pRange == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pPattern == nullptr || cbPattern == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BYTEARRAYRANGE range = *pRange;
    if (range.Length == 0)
        return RC_OUT_OF_MEMORY; // nothing to allocate, as with an empty memory storage
    BYTE *pBlock = range.Length <= SIZE_MAX ? static_cast<BYTE *>(Alloc(static_cast<size_t>(range.Length))) : nullptr;
    if (pBlock == nullptr)
        return RC_OUT_OF_MEMORY;
    _FillPattern(pBlock, range.Length, pPattern, cbPattern);
    HBYTESTORAGE hStorage;
    RC rc = ByteStorageCreateFromMemory(&hStorage, pBlock, range.Length, TRUE);
    if (rc != RC_SUCCESS) {
        Free(pBlock);
        return TRACE_RC(rc);
    }
    UINT64 cbArray;
    {
        ExclusiveLock guard(hArray);
        rc = _PrepareLocked(hArray, 3, 0);
        cbArray = hArray->tree.Length();
    }
    if (rc == RC_SUCCESS && range.Pos < cbArray)
        rc = ByteArrayDeleteRange(hArray, &range);
    if (rc == RC_SUCCESS)
        rc = ByteArrayInsert(hArray, range.Pos, hStorage);
    _Release(hStorage);
    return rc;
}

RC ByteArrayWriteToFile(HBYTEARRAY hArray, HGIO hGio)
{
    if (hArray == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    SharedLock guard(hArray->lock);
    for (PieceTree::Cursor c = hArray->tree.Begin(); c.Valid(); c.Next()) {
        const Piece &piece = c.Get();
        BYTEARRAYRANGE range{piece.offset, piece.length};
        RC rc = ByteStorageWriteRangeToFile(piece.hStorage, &range, hGio);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

RC ByteArrayCheckConsistency(HBYTEARRAY hArray, BOOL *pbConsistent)
{
    if (hArray == nullptr || pbConsistent == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbConsistent = FALSE;
    SharedLock guard(hArray->lock);
    const PieceTree &tree = hArray->tree;
    if (!tree.CheckInvariants())
        return RC_SUCCESS;
    UINT64 pos = 0;
    size_t index = 0;
    for (PieceTree::Cursor c = tree.Begin(); c.Valid(); c.Next(), ++index) {
        const Piece &piece = c.Get();
        UINT64 cbStorage;
        RC rc = ByteStorageQueryLength(piece.hStorage, &cbStorage);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (!_RangeInside({piece.offset, piece.length}, cbStorage))
            return RC_SUCCESS;
        // Each piece starts where the ones before it end.
        size_t foundIndex;
        UINT64 foundStart;
        tree.Find(pos, &foundIndex, &foundStart);
        if (foundIndex != index || foundStart != pos)
            return RC_SUCCESS;
        pos += piece.length;
    }
    *pbConsistent = pos == tree.Length() && index == tree.Count();
    return RC_SUCCESS;
}

int CompareByteArrayPos(const void *pFirst, const void *pSecond)
{
    UINT64 first = *static_cast<const UINT64 *>(pFirst);
    UINT64 second = *static_cast<const UINT64 *>(pSecond);
    return first < second ? -1 : (first > second ? 1 : 0);
}

// ---- internal reader access ------------------------------------------------

void ByteArrayLockShared(HBYTEARRAY hArray)
{
    hArray->lock.lock_shared();
}

void ByteArrayUnlockShared(HBYTEARRAY hArray)
{
    hArray->lock.unlock_shared();
}

int32_t ByteArrayQueryChangeCounterInt(HBYTEARRAY hArray)
{
    return hArray->changeCounter.load(std::memory_order_acquire);
}

BOOL ByteArrayReadersAreFastInt(HBYTEARRAY hArray)
{
    return hArray->lock.IsFast() ? TRUE : FALSE;
}

BOOL ByteArrayHasReadIndexInt(HBYTEARRAY hArray)
{
    return hArray->pIndex.load(std::memory_order_acquire) != nullptr ? TRUE : FALSE;
}

BOOL ByteArrayReadsStraightInt(HBYTEARRAY hArray, UINT64 pos, UINT64 cb)
{
    const BYTE *pSource;
    return _QuickSource(hArray, pos, cb, &pSource) ? TRUE : FALSE;
}

UINT64 ByteArrayQueryLengthLocked(HBYTEARRAY hArray)
{
    return hArray->tree.Length();
}

UINT64 ByteArrayQueryPieceCountLocked(HBYTEARRAY hArray)
{
    return hArray->tree.Count();
}

RC ByteArrayQueryPieceAt(HBYTEARRAY hArray, UINT64 pos, BYTEARRAY_PIECE *pPiece)
{
    if (hArray == nullptr || pPiece == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pos >= hArray->tree.Length())
        return RC_OUT_OF_RANGE;
    const ReadIndex *pIndex = _IndexForRead(hArray);
    if (pIndex != nullptr) {
        const size_t i = _IndexFind(pIndex, pos);
        pPiece->position = pIndex->aEntry[i].start;
        pPiece->offset = pIndex->aSource[i].offset;
        pPiece->length = pIndex->aEntry[i + 1].start - pIndex->aEntry[i].start;
        pPiece->hStorage = pIndex->aSource[i].hStorage;
        return RC_SUCCESS;
    }
    UINT64 start;
    const Piece &piece = hArray->tree.Find(pos, nullptr, &start).Get();
    pPiece->position = start;
    pPiece->offset = piece.offset;
    pPiece->length = piece.length;
    pPiece->hStorage = piece.hStorage;
    return RC_SUCCESS;
}

RC ByteArrayReadBytes(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, BYTE *pDest)
{
    // Short reads inside one piece with direct access, between edits, are
    // most reads.  A processor works on as many of them at once as its
    // instruction window holds, so they take as few instructions as can be.
    if (hArray == nullptr) [[unlikely]]
        return _ReadBytes(hArray, pRange, pDest);
    if (pRange == nullptr) [[unlikely]]
        return _ReadBytes(hArray, pRange, pDest);
    if (pDest == nullptr) [[unlikely]]
        return _ReadBytes(hArray, pRange, pDest);
    std::atomic<uintptr_t> *pHold = hArray->lock.TryLockSharedQuick();
    if (pHold == nullptr) [[unlikely]]
        return _ReadBytes(hArray, pRange, pDest);
    const UINT64 cb = pRange->Length;
    const BYTE *pSource;
    if (!_RecordSource(hArray, pRange->Pos, cb, &pSource)) [[unlikely]]
        return _ReadQuickRest(hArray, pRange, pDest, pHold);
    // Up to 16 bytes, the sizes of bytes and numbers: 16 bytes as one move,
    // others as two overlapping moves of the largest power of two that
    // fits, where memcpy would first be called and then look at the length
    // itself.  The branches go the same way for every read of one caller.
    // Other sizes are not checked here (a length so large that the record's
    // sum wraps would pass), so they go the other way as they are.
    if (cb == 16) {
        // One load and one store instead of two of each (a copy of a fixed
        // 16 bytes is inlined as such): every instruction here keeps a later
        // read's cache miss out of the processor's window.
        std::memcpy(pDest, pSource, 16);
    } else if (cb - 8 <= 7) {
        _MoveOverlapping<uint64_t>(pDest, pSource, cb);
    } else if (cb - 4 <= 3) {
        _MoveOverlapping<uint32_t>(pDest, pSource, cb);
    } else if (cb - 2 <= 1) {
        _MoveOverlapping<uint16_t>(pDest, pSource, cb);
    } else if (cb == 1) {
        *pDest = *pSource;
    } else [[unlikely]] {
        return _ReadQuickRest(hArray, pRange, pDest, pHold);
    }
    ArrayLock::UnlockSharedQuick(pHold);
    return RC_SUCCESS;
}

} // extern "C"
