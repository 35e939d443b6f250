// ByteView: direct pointers, the one-range cache, bit access and find.
//
// A view never holds the array's lock while it copies or scans: under the
// reader lock it only notes the pieces of a range (storage, offset, length)
// and takes a reference to each storage.  Storages never change, so the
// bytes read afterwards are exactly those of that moment, and an edit on
// another thread waits only for the note-taking.
#include "byteview.h"
#include "bits_int.h"
#include "bytearray.h"
#include "bytearray_int.h"
#include "bytestorage.h"
#include "bytestorage_int.h"
#include "find_int.h"
#include "gio.h"
#include "rc.h"
#include "trace.h"
#include "ownership_int.h"

#include <atomic>
#include <cstring>
#include <new>

struct _ByteView {
    std::atomic<int32_t> cRef{1};
    HBYTEARRAY hArray = nullptr;
    BYTEBUFFER cache;
    BYTEARRAYRANGE cachedRange{0, 0};
    int32_t cachedCounter = 0;
    // A search records the range it would have gathered without copying the
    // bytes; they are gathered when an access needs them.
    bool bCacheFilled = false;
    BYTEBUFFER bits;
    // Keeps the storage behind the last direct pointer alive.
    HBYTESTORAGE hDirectStorage = nullptr;
    // The whole piece that pointer lay in: where it lies in the array, its
    // first byte, and the array's change counter when it was looked up.
    // Reads one after the other mostly fall into the same piece; while the
    // counter stands still the piece is where it was, so such a read needs
    // only the length check, not the look-up.  directLength 0: none.
    UINT64 directPos = 0;
    UINT64 directLength = 0;
    const BYTE *pDirectBase = nullptr;
    int32_t directCounter = 0;
    // The mapping when the piece's storage is a mapped file, whose bytes
    // another program may cut away: each pointer is probed first.
    const vx::FileMap *pDirectMap = nullptr;
    UINT64 directOffset = 0; // the piece's offset in its storage
};

namespace {

// A search reads storages without direct pointers (file streams) at most
// this much at a time, and looks at the cancel flag between reads, so that
// a cancel waits for at most one such read.
constexpr UINT64 kSearchReadChunk = 4ull << 20;
// Patterns longer than this are searched in whole windows as an access gives
// them, instead of piece by piece (each seam between pieces would need
// 2 (K - 1) bytes of carry).
constexpr UINT64 kStreamedPatternMax = 64 * 1024;
// Chunk of ByteViewCopyToFile.
constexpr UINT64 kCopyChunk = 104857600ull;

class SharedLock {
public:
    explicit SharedLock(HBYTEARRAY hArray) : m_hArray(hArray) { ByteArrayLockShared(m_hArray); }
    ~SharedLock() { ByteArrayUnlockShared(m_hArray); }
    SharedLock(const SharedLock &) = delete;
    SharedLock &operator=(const SharedLock &) = delete;

private:
    HBYTEARRAY m_hArray;
};

struct SnapPiece {
    HBYTESTORAGE hStorage; // own reference
    UINT64 offset;
    UINT64 length;
    const BYTE *pDirect; // or NULL for a storage without direct access
};

// The pieces of one range as they were under the reader lock.
class Snapshot {
public:
    Snapshot() = default;
    ~Snapshot() { Clear(); }
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;

    void Clear()
    {
        for (size_t i = 0; i < m_count; ++i) {
            RC rc = ByteStorageDestroy(m_pPieces[i].hStorage);
            if (rc != RC_SUCCESS)
                TRACE_DESTROY_ERROR("byte storage", "ByteStorageDestroy");
        }
        Free(m_pPieces);
        m_pPieces = nullptr;
        m_count = m_capacity = 0;
    }
    size_t Count() const { return m_count; }
    const SnapPiece &operator[](size_t i) const { return m_pPieces[i]; }
    int32_t counter = 0;

    // Notes the pieces of {pos, cb} with the lock held by the caller.
    RC Collect(HBYTEARRAY hArray, UINT64 pos, UINT64 cb)
    {
        counter = ByteArrayQueryChangeCounterInt(hArray);
        while (cb > 0) {
            BYTEARRAY_PIECE piece;
            RC rc = ByteArrayQueryPieceAt(hArray, pos, &piece);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            UINT64 skip = pos - piece.position;
            UINT64 take = piece.length - skip < cb ? piece.length - skip : cb;
            rc = _Append(piece.hStorage, piece.offset + skip, take);
            if (rc != RC_SUCCESS)
                return rc;
            pos += take;
            cb -= take;
        }
        return RC_SUCCESS;
    }

private:
    RC _Append(HBYTESTORAGE hStorage, UINT64 offset, UINT64 cb)
    {
        if (m_count == m_capacity) {
            size_t capacity = m_capacity == 0 ? 8 : 2 * m_capacity;
            void *p = Realloc(m_pPieces, capacity * sizeof(SnapPiece));
            if (p == nullptr)
                return TRACE_RC(RC_OUT_OF_MEMORY);
            m_pPieces = static_cast<SnapPiece *>(p);
            m_capacity = capacity;
        }
        const BYTE *pDirect = nullptr;
        if (ByteStorageHasDirectAccess(hStorage)) {
            BYTEARRAYRANGE range{offset, cb};
            RC rc = ByteStorageDirectAccess(hStorage, &range, &pDirect);
            // 5: a mapped file shortened since, read as a file.
            if (rc != RC_SUCCESS && rc != RC_NOT_IMPLEMENTED)
                return TRACE_RC(rc);
        }
        HBYTESTORAGE hRef = nullptr;
        RC rc = ByteStorageCreateReference(&hRef, hStorage);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        m_pPieces[m_count++] = SnapPiece{hRef, offset, cb, pDirect};
        return RC_SUCCESS;
    }

    SnapPiece *m_pPieces = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

// Appends cb bytes of a storage without direct access to the buffer, under
// the storage's semaphore.  A short read (the file shrank) is a read failure.
RC _ReadStorage(HBYTESTORAGE hStorage, UINT64 offset, UINT64 cb, BYTEBUFFER *pBuffer)
{
    RC rc = ByteStorageAccess(hStorage);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    const UINT64 cBefore = pBuffer->cUsedEntries;
    BYTEARRAYRANGE range{offset, cb};
    rc = ByteStorageReadToByteBuffer(hStorage, &range, pBuffer);
    if (rc == RC_SUCCESS && pBuffer->cUsedEntries - cBefore != cb)
        rc = RC_FILE_READ;
    RC rcRelease = ByteStorageRelease(hStorage);
    if (rc != RC_SUCCESS) {
        if (rcRelease != RC_SUCCESS)
            TRACE_FATAL("Error releasing byte storage");
        return rc == RC_OUT_OF_MEMORY ? rc : TRACE_RC(rc);
    }
    if (rcRelease != RC_SUCCESS)
        return TRACE_RC(rcRelease);
    return RC_SUCCESS;
}

void _ReleaseDirect(_ByteView *pView)
{
    pView->directLength = 0;
    pView->pDirectBase = nullptr;
    if (pView->hDirectStorage == nullptr)
        return;
    if (ByteStorageDestroy(pView->hDirectStorage) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("byte storage", "ByteStorageDestroy");
    pView->hDirectStorage = nullptr;
}

void _ForgetCache(_ByteView *pView)
{
    pView->cache.cUsedEntries = 0;
    pView->cachedRange = BYTEARRAYRANGE{0, 0};
    pView->bCacheFilled = false;
}

// Copies the snapshot's bytes into the cache, which then holds {pos, cb}.
RC _Gather(_ByteView *pView, const Snapshot &snap, UINT64 pos, UINT64 cb)
{
    _ForgetCache(pView);
    RC rc = ByteBufferEnsure(&pView->cache, cb);
    if (rc != RC_SUCCESS)
        return rc;
    for (size_t i = 0; i < snap.Count(); ++i) {
        const SnapPiece &piece = snap[i];
        if (piece.pDirect != nullptr) {
            std::memcpy(pView->cache.pEntries + pView->cache.cUsedEntries, piece.pDirect,
                        static_cast<size_t>(piece.length));
            // A mapped file shortened meanwhile gave zeros for its lost
            // bytes, and the zeros past the end of its last page give no
            // sign: such a piece is read from the file instead.
            const vx::FileMap *pMap = ByteStorageQueryFileMap(piece.hStorage);
            if (pMap == nullptr || vx::FileMapProbe(*pMap, piece.offset, piece.length)) {
                pView->cache.cUsedEntries += piece.length;
                continue;
            }
        }
        {
            rc = _ReadStorage(piece.hStorage, piece.offset, piece.length, &pView->cache);
            if (rc != RC_SUCCESS) {
                _ForgetCache(pView);
                return rc;
            }
        }
    }
    pView->cachedRange = BYTEARRAYRANGE{pos, cb};
    pView->cachedCounter = snap.counter;
    pView->bCacheFilled = true;
    return RC_SUCCESS;
}

bool _RangeWraps(const BYTEARRAYRANGE *pRange)
{
    return pRange->Length > UINT64_MAX - pRange->Pos;
}

// How many of a piece's bytes its storage still holds: all of them for a
// storage with direct access, for a file storage those before the file's
// present end (another program may have shortened it).
RC _HeldLength(const SnapPiece &piece, UINT64 *pcbHeld)
{
    if (piece.pDirect != nullptr) {
        *pcbHeld = piece.length;
        return RC_SUCCESS;
    }
    UINT64 cbStorage = 0;
    RC rc = ByteStorageQueryLength(piece.hStorage, &cbStorage);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    const UINT64 cbAfter = piece.offset < cbStorage ? cbStorage - piece.offset : 0;
    *pcbHeld = piece.length < cbAfter ? piece.length : cbAfter;
    return RC_SUCCESS;
}

// Appends the bytes of a file-storage piece that can still be read, at most
// cbHeld of them; the file may have shrunk under the piece, so the end of
// the file is no failure here.  *pcbGot is what was appended.
RC _ReadHeld(const SnapPiece &piece, UINT64 cbHeld, BYTEBUFFER *pBuffer, UINT64 *pcbGot)
{
    *pcbGot = 0;
    if (cbHeld == 0)
        return RC_SUCCESS;
    RC rc = ByteStorageAccess(piece.hStorage);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    const UINT64 cBefore = pBuffer->cUsedEntries;
    BYTEARRAYRANGE range{piece.offset, cbHeld};
    rc = ByteStorageReadToByteBuffer(piece.hStorage, &range, pBuffer);
    if (rc == RC_FILE_READ)
        rc = RC_SUCCESS;
    const UINT64 cbGot = pBuffer->cUsedEntries - cBefore;
    *pcbGot = cbGot < cbHeld ? cbGot : cbHeld;
    pBuffer->cUsedEntries = cBefore + *pcbGot;
    RC rcRelease = ByteStorageRelease(piece.hStorage);
    if (rc != RC_SUCCESS) {
        if (rcRelease != RC_SUCCESS)
            TRACE_FATAL("Error releasing byte storage");
        return rc == RC_OUT_OF_MEMORY ? rc : TRACE_RC(rc);
    }
    return rcRelease == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rcRelease);
}

RC _CollectRange(_ByteView *pView, const BYTEARRAYRANGE *pRange, Snapshot *pSnap)
{
    SharedLock lock(pView->hArray);
    if (pRange->Pos + pRange->Length > ByteArrayQueryLengthLocked(pView->hArray))
        return TRACE_RC(RC_OUT_OF_RANGE);
    return pSnap->Collect(pView->hArray, pRange->Pos, pRange->Length);
}

bool _CacheHolds(const _ByteView *pView, UINT64 pos, UINT64 cb)
{
    const BYTEARRAYRANGE &c = pView->cachedRange;
    return c.Length > 0 && pos >= c.Pos && pos + cb <= c.Pos + c.Length;
}

// Whether {pos, cb} lies inside the piece of the last direct pointer.
bool _InDirectPiece(const _ByteView *pView, UINT64 pos, UINT64 cb)
{
    return pView->directLength != 0 && pos >= pView->directPos && cb <= pView->directLength &&
           pos - pView->directPos <= pView->directLength - cb;
}

RC _AccessLookingUp(_ByteView *pView, UINT64 pos, UINT64 cb, const BYTE **ppBytes);

// Most reads of a run fall into the piece of the last direct pointer: they
// take the lock, see that the piece has not moved and the array still
// reaches that far, and are done; everything else looks the range up.
RC _Access(_ByteView *pView, UINT64 pos, UINT64 cb, const BYTE **ppBytes)
{
    if (_InDirectPiece(pView, pos, cb)) {
        SharedLock lock(pView->hArray);
        if (pView->directCounter == ByteArrayQueryChangeCounterInt(pView->hArray) &&
            pos + cb <= ByteArrayQueryLengthLocked(pView->hArray) &&
            (pView->pDirectMap == nullptr ||
             vx::FileMapProbe(*pView->pDirectMap, pView->directOffset + (pos - pView->directPos), cb))) {
            *ppBytes = pView->pDirectBase + (pos - pView->directPos);
            return RC_SUCCESS;
        }
    }
    return _AccessLookingUp(pView, pos, cb, ppBytes);
}

__attribute__((noinline)) RC _AccessLookingUp(_ByteView *pView, UINT64 pos, UINT64 cb, const BYTE **ppBytes)
{
    Snapshot snap;
    UINT64 gatherPos = pos;
    UINT64 gatherLength = cb;
    {
        SharedLock lock(pView->hArray);
        if (pos + cb > ByteArrayQueryLengthLocked(pView->hArray))
            return TRACE_RC(RC_OUT_OF_RANGE);
        const int32_t counterNow = ByteArrayQueryChangeCounterInt(pView->hArray);
        // Inside the piece of the last direct pointer, which has not moved.
        if (pView->directCounter == counterNow && _InDirectPiece(pView, pos, cb) &&
            (pView->pDirectMap == nullptr ||
             vx::FileMapProbe(*pView->pDirectMap, pView->directOffset + (pos - pView->directPos), cb))) {
            *ppBytes = pView->pDirectBase + (pos - pView->directPos);
            return RC_SUCCESS;
        }
        BYTEARRAY_PIECE piece;
        RC rc = ByteArrayQueryPieceAt(pView->hArray, pos, &piece);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // One piece that hands out pointers: no copy, the cache stays.
        const BYTE *p = nullptr;
        if (pos + cb <= piece.position + piece.length && ByteStorageHasDirectAccess(piece.hStorage)) {
            BYTEARRAYRANGE range{piece.offset + (pos - piece.position), cb};
            rc = ByteStorageDirectAccess(piece.hStorage, &range, &p);
            // 5: a mapped file shortened since, read as a file below.
            if (rc != RC_SUCCESS && rc != RC_NOT_IMPLEMENTED)
                return TRACE_RC(rc);
            // Bytes of a mapped file's last page, or ones another program
            // cut away: gathered below, read from the file.
            const vx::FileMap *pMap = ByteStorageQueryFileMap(piece.hStorage);
            if (p != nullptr && pMap != nullptr && !vx::FileMapProbe(*pMap, range.Pos, cb))
                p = nullptr;
        }
        if (p != nullptr) {
            if (pView->hDirectStorage != piece.hStorage) {
                HBYTESTORAGE hRef = nullptr;
                rc = ByteStorageCreateReference(&hRef, piece.hStorage);
                if (rc != RC_SUCCESS)
                    return TRACE_RC(rc);
                _ReleaseDirect(pView);
                pView->hDirectStorage = hRef;
            }
            // The next reads of this piece go the short way.
            BYTEARRAYRANGE whole{piece.offset, piece.length};
            const BYTE *pBase = nullptr;
            if (ByteStorageDirectAccess(piece.hStorage, &whole, &pBase) == RC_SUCCESS) {
                pView->directPos = piece.position;
                pView->directLength = piece.length;
                pView->pDirectBase = pBase;
                pView->directCounter = counterNow;
                pView->pDirectMap = ByteStorageQueryFileMap(piece.hStorage);
                pView->directOffset = piece.offset;
            } else {
                pView->directLength = 0;
            }
            *ppBytes = p;
            return RC_SUCCESS;
        }
        // The last direct pointer is no longer needed: let its storage go.
        _ReleaseDirect(pView);
        const int32_t counter = counterNow;
        if (_CacheHolds(pView, pos, cb) && pView->cachedCounter == counter) {
            if (pView->bCacheFilled) {
                *ppBytes = pView->cache.pEntries + (pos - pView->cachedRange.Pos);
                return RC_SUCCESS;
            }
            // A range a search noted without its bytes: gather all of it,
            // so the cache holds what it claims to (unless the array lost
            // its end meanwhile, which leaves the counter as it was).
            const BYTEARRAYRANGE &c = pView->cachedRange;
            if (c.Pos + c.Length <= ByteArrayQueryLengthLocked(pView->hArray)) {
                gatherPos = c.Pos;
                gatherLength = c.Length;
            }
        }
        rc = snap.Collect(pView->hArray, gatherPos, gatherLength);
        if (rc != RC_SUCCESS)
            return rc;
    }
    RC rc = _Gather(pView, snap, gatherPos, gatherLength);
    if (rc != RC_SUCCESS)
        return rc;
    *ppBytes = pView->cache.pEntries + (pos - gatherPos);
    return RC_SUCCESS;
}

// Feeds the find scanner window by window from the pieces of the array.
class ViewWindowSource : public FindWindowSource {
public:
    explicit ViewWindowSource(_ByteView *pView) : m_pView(pView) { ByteBufferInit(&m_scratch); }
    ~ViewWindowSource() override { ByteBufferClear(&m_scratch); }

    UINT64 WindowLength(UINT64 windowStart, UINT64 end, UINT64 k) override
    {
        // A window reaches to the end of what the cache holds from its start
        // on, when that is at least K bytes.
        const BYTEARRAYRANGE &c = m_pView->cachedRange;
        if (c.Length > 0 && windowStart >= c.Pos && windowStart < c.Pos + c.Length &&
            c.Pos + c.Length - windowStart >= k) {
            UINT64 cachedEnd = c.Pos + c.Length;
            return (cachedEnd < end ? cachedEnd : end) - windowStart;
        }
        const UINT64 cbWindow = FindQueryWindowLength();
        return end - windowStart < cbWindow ? end - windowStart : cbWindow;
    }

    RC FeedWindow(FindScanner &scanner, UINT64 windowStart, UINT64 windowLength, FindScanStatus *pStatus) override
    {
        _ByteView *pView = m_pView;
        if (scanner.PatternLength() > kStreamedPatternMax) {
            // Whole windows for long patterns, exactly as an access gives them.
            const BYTE *p = nullptr;
            RC rc = _Access(pView, windowStart, windowLength, &p);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            scanner.BeginWindow(windowStart, windowLength);
            *pStatus = scanner.Feed(p, windowLength);
            return RC_SUCCESS;
        }
        Snapshot snap;
        bool bCacheHit = false;
        {
            SharedLock lock(pView->hArray);
            if (windowStart + windowLength > ByteArrayQueryLengthLocked(pView->hArray))
                return TRACE_RC(RC_OUT_OF_RANGE);
            const int32_t counter = ByteArrayQueryChangeCounterInt(pView->hArray);
            bCacheHit = _CacheHolds(pView, windowStart, windowLength) && pView->cachedCounter == counter;
            if (!bCacheHit || !pView->bCacheFilled) {
                RC rc = snap.Collect(pView->hArray, windowStart, windowLength);
                if (rc != RC_SUCCESS)
                    return rc;
            }
        }
        const bool bDirect = snap.Count() == 1 && snap[0].pDirect != nullptr;
        scanner.BeginWindow(windowStart, windowLength);
        if (bCacheHit && pView->bCacheFilled) {
            *pStatus = scanner.Feed(pView->cache.pEntries + (windowStart - pView->cachedRange.Pos), windowLength);
            return RC_SUCCESS;
        }
        // An access of this window would have gathered it into the cache
        // (unless one direct piece holds it or the cache already did): note
        // the range the cache stands for, without copying.
        if (!bDirect && !bCacheHit) {
            pView->cachedRange = BYTEARRAYRANGE{windowStart, windowLength};
            pView->cachedCounter = snap.counter;
            pView->bCacheFilled = false;
        }
        for (size_t i = 0; i < snap.Count(); ++i) {
            const SnapPiece &piece = snap[i];
            if (piece.pDirect != nullptr) {
                *pStatus = scanner.Feed(piece.pDirect, piece.length);
                if (*pStatus != FindScanStatus::More)
                    return RC_SUCCESS;
                continue;
            }
            for (UINT64 done = 0; done < piece.length;) {
                UINT64 cb = piece.length - done < kSearchReadChunk ? piece.length - done : kSearchReadChunk;
                m_scratch.cUsedEntries = 0;
                RC rc = ByteBufferEnsure(&m_scratch, cb);
                if (rc != RC_SUCCESS)
                    return TRACE_RC(rc);
                rc = _ReadStorage(piece.hStorage, piece.offset + done, cb, &m_scratch);
                if (rc != RC_SUCCESS)
                    return rc;
                *pStatus = scanner.Feed(m_scratch.pEntries, cb);
                if (*pStatus == FindScanStatus::More)
                    *pStatus = scanner.PollCancel();
                if (*pStatus != FindScanStatus::More)
                    return RC_SUCCESS;
                done += cb;
            }
        }
        return RC_SUCCESS;
    }

private:
    _ByteView *m_pView;
    BYTEBUFFER m_scratch;
};

} // namespace

extern "C" {

RC ByteViewCreate(HBYTEVIEW *phView, HBYTEARRAY hArray)
{
    if (phView == nullptr || hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _ByteView *pView = vx::New<_ByteView>();
    if (pView == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    ByteBufferInit(&pView->cache);
    ByteBufferInit(&pView->bits);
    RC rc = ByteArrayCreateReference(&pView->hArray, hArray);
    if (rc != RC_SUCCESS) {
        vx::Delete(pView);
        return TRACE_RC(rc);
    }
    *phView = pView;
    return RC_SUCCESS;
}

RC ByteViewCreateReference(HBYTEVIEW *phNew, HBYTEVIEW hView)
{
    if (phNew == nullptr || hView == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hView->cRef.fetch_add(1, std::memory_order_relaxed);
    *phNew = hView;
    return RC_SUCCESS;
}

RC ByteViewDestroy(HBYTEVIEW hView)
{
    if (hView == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hView->cRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    // The array lets go of its reference even when releasing a storage
    // fails, so the view is freed too and the failure passed on.
    RC rc = RC_SUCCESS;
    if (hView->hArray != nullptr) {
        rc = ByteArrayDestroy(hView->hArray);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        hView->hArray = nullptr;
    }
    _ReleaseDirect(hView);
    ByteBufferClear(&hView->cache);
    ByteBufferClear(&hView->bits);
    vx::Delete(hView);
    return rc;
}

RC ByteViewQueryLength(HBYTEVIEW hView, UINT64 *pcbLength)
{
    if (hView == nullptr || pcbLength == nullptr || hView->hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return ByteArrayQueryLength(hView->hArray, pcbLength);
}

RC ByteViewQueryAvailableRange(HBYTEVIEW hView, BYTEARRAYRANGE *pRange)
{
    if (hView == nullptr || pRange == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pRange = hView->cachedRange;
    return RC_SUCCESS;
}

RC ByteViewAccess(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, const BYTE **ppBytes)
{
    if (hView == nullptr || pRange == nullptr || ppBytes == nullptr || hView->hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (_RangeWraps(pRange))
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (pRange->Length == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Access(hView, pRange->Pos, pRange->Length, ppBytes);
}

RC ByteViewRead(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pBuffer)
{
    if (pBuffer == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const BYTE *p = nullptr;
    RC rc = ByteViewAccess(hView, pRange, &p);
    if (rc != RC_SUCCESS)
        return rc;
    rc = ByteBufferEnsure(pBuffer, pRange->Length);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    std::memcpy(pBuffer->pEntries, p, static_cast<size_t>(pRange->Length));
    pBuffer->cUsedEntries = pRange->Length;
    return RC_SUCCESS;
}

RC ByteViewReadAvailable(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pBuffer, BYTEBUFFER *pUnreadable,
                          UINT64 *pcbUnreadable)
{
    if (hView == nullptr || pRange == nullptr || pBuffer == nullptr || hView->hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if ((pUnreadable != nullptr && pUnreadable->ctEntrySize != 1) || pBuffer->ctEntrySize != 1)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (_RangeWraps(pRange))
        return TRACE_RC(RC_OUT_OF_RANGE);
    const UINT64 cb = pRange->Length;
    Snapshot snap;
    RC rc = _CollectRange(hView, pRange, &snap);
    if (rc != RC_SUCCESS)
        return rc;
    pBuffer->cUsedEntries = 0;
    if (pUnreadable != nullptr)
        pUnreadable->cUsedEntries = 0;
    if (pcbUnreadable != nullptr)
        *pcbUnreadable = 0;
    if (cb == 0)
        return RC_SUCCESS;
    rc = ByteBufferEnsure(pBuffer, cb);
    if (rc != RC_SUCCESS)
        return rc;
    if (pUnreadable != nullptr) {
        rc = ByteBufferEnsure(pUnreadable, cb);
        if (rc != RC_SUCCESS)
            return rc;
        std::memset(pUnreadable->pEntries, 0, static_cast<size_t>(cb));
        pUnreadable->cUsedEntries = cb;
    }
    UINT64 cbMissing = 0;
    for (size_t i = 0; i < snap.Count(); ++i) {
        const SnapPiece &piece = snap[i];
        const UINT64 at = pBuffer->cUsedEntries;
        if (piece.pDirect != nullptr) {
            std::memcpy(pBuffer->pEntries + at, piece.pDirect, static_cast<size_t>(piece.length));
            pBuffer->cUsedEntries = at + piece.length;
            continue;
        }
        // One read of the whole piece, no length query: the file's end
        // cuts the read short, and what it did not deliver is lost.
        UINT64 cbGot = 0;
        rc = _ReadHeld(piece, piece.length, pBuffer, &cbGot);
        if (rc != RC_SUCCESS) {
            pBuffer->cUsedEntries = 0;
            if (pUnreadable != nullptr)
                pUnreadable->cUsedEntries = 0;
            return rc;
        }
        const UINT64 cbLost = piece.length - cbGot;
        std::memset(pBuffer->pEntries + at + cbGot, 0, static_cast<size_t>(cbLost));
        pBuffer->cUsedEntries = at + piece.length;
        if (pUnreadable != nullptr && cbLost > 0)
            std::memset(pUnreadable->pEntries + at + cbGot, 1, static_cast<size_t>(cbLost));
        cbMissing += cbLost;
    }
    if (pcbUnreadable != nullptr)
        *pcbUnreadable = cbMissing;
    return RC_SUCCESS;
}

RC ByteViewQueryUnreadableLength(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, UINT64 *pcbUnreadable)
{
    if (hView == nullptr || pRange == nullptr || pcbUnreadable == nullptr || hView->hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (_RangeWraps(pRange))
        return TRACE_RC(RC_OUT_OF_RANGE);
    Snapshot snap;
    RC rc = _CollectRange(hView, pRange, &snap);
    if (rc != RC_SUCCESS)
        return rc;
    UINT64 cbMissing = 0;
    for (size_t i = 0; i < snap.Count(); ++i) {
        UINT64 cbHeld = 0;
        rc = _HeldLength(snap[i], &cbHeld);
        if (rc != RC_SUCCESS)
            return rc;
        cbMissing += snap[i].length - cbHeld;
    }
    *pcbUnreadable = cbMissing;
    return RC_SUCCESS;
}

RC ByteViewCopyToFile(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, HGIO hGio)
{
    if (hView == nullptr || pRange == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (_RangeWraps(pRange))
        return TRACE_RC(RC_OUT_OF_RANGE);
    UINT64 pos = pRange->Pos;
    UINT64 remaining = pRange->Length;
    while (remaining > 0) {
        BYTEARRAYRANGE chunk{pos, remaining < kCopyChunk ? remaining : kCopyChunk};
        const BYTE *p = nullptr;
        RC rc = ByteViewAccess(hView, &chunk, &p);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        rc = GioWrite(hGio, p, chunk.Length);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        pos += chunk.Length;
        remaining -= chunk.Length;
    }
    return RC_SUCCESS;
}

RC ByteViewAccessBits(HBYTEVIEW hView, const BYTEARRAYRANGE *pBitRange, BYTE_ALIGNMENT alignment,
                      const BYTE **ppBytes, UINT64 *pcBytes)
{
    if (hView == nullptr || pBitRange == nullptr || ppBytes == nullptr || hView->hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pBitRange->Length == 0 || alignment < BYTE_ALIGNMENT_NONE || alignment > BYTE_ALIGNMENT_RIGHT)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (_RangeWraps(pBitRange))
        return TRACE_RC(RC_OUT_OF_RANGE);
    const UINT64 pos = pBitRange->Pos;
    const UINT64 cBits = pBitRange->Length;
    // A last covering byte at or past the end gives 2 from the access.
    const BYTE *pCovering = nullptr;
    RC rc = _Access(hView, pos / 8, BitsCoveringBytes(pos, cBits), &pCovering);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    const BYTE *pOut = nullptr;
    UINT64 cbOut = 0;
    rc = BitsReshape(pCovering, pos, cBits, alignment, &hView->bits, &pOut, &cbOut);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *ppBytes = pOut;
    if (pcBytes != nullptr)
        *pcBytes = cbOut;
    return RC_SUCCESS;
}

RC ByteViewFind(HBYTEVIEW hView, const FIND_PARAMS *pParams, BYTEARRAYRANGE *pHit, BOOL *pbFound)
{
    if (hView == nullptr || pParams == nullptr || pHit == nullptr || pbFound == nullptr || hView->hArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbFound = FALSE;
    // The type comes from C callers as any int: read it as one.
    int32_t type = 0;
    static_assert(sizeof(FIND_TYPE) == sizeof(int32_t));
    std::memcpy(&type, &pParams->type, sizeof type);
    if (type < FIND_TYPE_HEX || type > FIND_TYPE_STRINGS)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (type != FIND_TYPE_STRINGS && pParams->pattern.cUsedEntries > 0 && pParams->pattern.pEntries == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    FindScanSetup setup;
    setup.type = type;
    setup.pPattern = pParams->pattern.pEntries;
    setup.cbPattern = type == FIND_TYPE_STRINGS ? 0 : pParams->pattern.cUsedEntries;
    setup.pbPrintable = pParams->abPrintable;
    setup.cMinimum = pParams->cMinimum;
    setup.bLonger = pParams->bLonger;
    setup.start = pParams->start;
    setup.length = pParams->length;
    setup.pfProgress = pParams->pfProgress;
    setup.pUserData = pParams->pUserData;
    ViewWindowSource source(hView);
    UINT64 hitPos = 0;
    UINT64 hitLength = 0;
    RC rc = FindRun(setup, source, pbFound, &hitPos, &hitLength);
    if (*pbFound) {
        pHit->Pos = hitPos;
        pHit->Length = hitLength;
    }
    return rc;
}

} // extern "C"
