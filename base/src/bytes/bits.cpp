// Bit access: reshaping bit ranges for reading, merging them for writing.
#include "bits.h"
#include "bits_int.h"
#include "bytearray.h"
#include "byteview.h"
#include "ownership_int.h"
#include "rc.h"
#include "trace.h"

#include <cstring>

namespace {

// Copies S source bytes into the D destination bytes shifted by k (0 to 7)
// bits: to the right (toward later bytes; the destination may be one byte
// longer) or to the left (toward earlier bytes; the source may be one byte
// longer).
void _CopyShiftedData(BYTE *pDest, UINT64 cbDest, const BYTE *pSource, UINT64 cbSource, int k, bool bRight)
{
    // The guard comes first because both directions below read pSource[0] and write pDest[0]
    // without looking at the sizes.
    if (cbSource == 0 || cbDest == 0)
        return;
    if (k == 0) {
        std::memcpy(pDest, pSource, static_cast<size_t>(cbSource < cbDest ? cbSource : cbDest));
        return;
    }
    if (bRight) {
        // Each destination byte joins the low k bits of the source byte before it with the high
        // bits of its own. With k = 3, the single byte 0x16 gives 0x02, and its low three bits go
        // to an extra byte 0xC0 when the destination has room; otherwise they are dropped.
        UINT64 cb = cbSource < cbDest ? cbSource : cbDest;
        pDest[0] = static_cast<BYTE>(pSource[0] >> k);
        for (UINT64 i = 1; i < cb; ++i)
            pDest[i] = static_cast<BYTE>((pSource[i - 1] << (8 - k)) | (pSource[i] >> k));
        if (cbSource < cbDest)
            pDest[cbSource] = static_cast<BYTE>(pSource[cbSource - 1] << (8 - k));
        return;
    }
    pDest[0] = static_cast<BYTE>(pSource[0] << k);
    // Each source byte gives its top k bits to the destination byte before it and starts its own
    // byte with the rest, so pDest[i] must have been assigned before it is ORed into.
    for (UINT64 i = 0; i + 1 < cbDest && i + 1 < cbSource; ++i) {
        pDest[i] = static_cast<BYTE>(pDest[i] | (pSource[i + 1] >> (8 - k)));
        pDest[i + 1] = static_cast<BYTE>(pSource[i + 1] << k);
    }
    // The loop stops at the last destination byte; a longer source still has k bits to give to it.
    if (cbDest < cbSource)
        pDest[cbDest - 1] = static_cast<BYTE>(pDest[cbDest - 1] | (pSource[cbDest] >> (8 - k)));
}

// The used size is set without filling the entries, so the caller has to write all cb bytes.
RC _EnsureBits(BYTEBUFFER *pBits, UINT64 cb)
{
    RC rc = ByteBufferEnsure(pBits, cb);
    if (rc != RC_SUCCESS)
        return rc;
    pBits->cUsedEntries = cb;
    return RC_SUCCESS;
}

} // namespace

// When the covering bytes already have the wanted form, *ppOut is pCovering itself and pBits stays
// untouched, so the covering buffer must outlive the use of the result. Otherwise the result lies
// in pBits.
RC BitsReshape(const BYTE *pCovering, UINT64 pos, UINT64 cBits, int alignment, BYTEBUFFER *pBits,
               const BYTE **ppOut, UINT64 *pcOut)
{
    // s is the number of bits before the range in its first byte, e the number used in its last
    // byte (0 when it ends on a byte boundary), and r the bits beyond whole bytes. For pos 6 and 5
    // bits they are 6, 3 and 5, with n = 2 and m = 1.
    const int s = static_cast<int>(pos % 8);
    const int e = static_cast<int>((pos + cBits) % 8);
    const int r = static_cast<int>(cBits % 8);
    const UINT64 n = BitsCoveringBytes(pos, cBits);
    const UINT64 m = (cBits + 7) / 8;
    *ppOut = pCovering;
    *pcOut = n;
    if (alignment == BITS_ALIGN_LEFT && (s != 0 || r != 0)) {
        RC rc = _EnsureBits(pBits, m);
        if (rc != RC_SUCCESS)
            return rc;
        _CopyShiftedData(pBits->pEntries, m, pCovering, n, s, false);
        if (r != 0)
            pBits->pEntries[m - 1] &= static_cast<BYTE>(0xFF << (8 - r));
        *ppOut = pBits->pEntries;
        *pcOut = m;
    } else if (alignment == BITS_ALIGN_RIGHT && (e != 0 || r != 0)) {
        RC rc = _EnsureBits(pBits, m);
        if (rc != RC_SUCCESS)
            return rc;
        // An end on a byte boundary means m equals n and only the mask is needed. When the result
        // is one byte shorter, moving right by 8 - e and dropping the first byte is the same as
        // moving left by e: for pos 6 and 5 bits, the one byte is (c[0] << 3) | (c[1] >> 5),
        // masked with 0x1F.
        if (e == 0)
            std::memcpy(pBits->pEntries, pCovering, static_cast<size_t>(m));
        else if (m < n)
            _CopyShiftedData(pBits->pEntries, m, pCovering, n, e, false);
        else
            _CopyShiftedData(pBits->pEntries, m, pCovering, n, 8 - e, true);
        if (r != 0)
            pBits->pEntries[0] &= static_cast<BYTE>(0xFF >> (8 - r));
        *ppOut = pBits->pEntries;
        *pcOut = m;
    } else if (alignment == BITS_ALIGN_NONE && (s != 0 || e != 0)) {
        RC rc = _EnsureBits(pBits, n);
        if (rc != RC_SUCCESS)
            return rc;
        // The bits keep their places and only the neighbours are cleared. In a single byte both
        // masks apply to it: pos 2 with 3 bits keeps 0x3F & 0xF8 = 0x38.
        std::memcpy(pBits->pEntries, pCovering, static_cast<size_t>(n));
        if (s != 0)
            pBits->pEntries[0] &= static_cast<BYTE>(0xFF >> s);
        if (e != 0)
            pBits->pEntries[n - 1] &= static_cast<BYTE>(0xFF << (8 - e));
        *ppOut = pBits->pEntries;
        *pcOut = n;
    }
    return RC_SUCCESS;
}

// Replaces cBits bits of pTarget, starting bitOffset (0 to 7) bits into its first byte, with the
// last cBits bits of pValue. All other bits of pTarget stay, and a failed allocation leaves it
// unchanged.
RC BitsOverlay(BYTE *pTarget, UINT64 cbTarget, const BYTE *pValue, UINT64 cbValue, int bitOffset, UINT64 cBits)
{
    BYTE *pWork = static_cast<BYTE *>(CAlloc(static_cast<size_t>(cbTarget)));
    if (pWork == nullptr)
        return RC_OUT_OF_MEMORY;
    // g is where the range ends in the last target byte, and the value's last bit has to land just
    // before it. A value one byte shorter than the target moves right by g, which is never 0 in
    // that case; one of equal size moves left by 8 - g. h is the number of bits used in the last
    // byte, 8 rather than 0 for a full one, so that tail becomes 0.
    const int g = static_cast<int>((bitOffset + cBits) % 8);
    int h;
    if (cbValue < cbTarget) {
        _CopyShiftedData(pWork, cbTarget, pValue, cbValue, g, true);
        h = g;
    } else {
        _CopyShiftedData(pWork, cbTarget, pValue, cbValue, (8 - g) % 8, false);
        h = 8 - ((8 - g) % 8);
    }
    // head and tail mark the target bits to keep. With bitOffset 6, 5 bits and the value 0x16,
    // pWork is 02 C0, head 0xFC and tail 0x1F, so the target gets 10 at the end of its first byte
    // and 110 at the start of its second. head also removes stray value bits above the range.
    const BYTE head = bitOffset == 0 ? 0 : static_cast<BYTE>(0xFF << (8 - bitOffset));
    const BYTE tail = static_cast<BYTE>(0xFF >> h);
    // In a single byte, both ends of the range share it, so the masks must be joined; two separate
    // merges would undo each other.
    if (cbTarget == 1) {
        const BYTE keep = static_cast<BYTE>(head | tail);
        pTarget[0] = static_cast<BYTE>((pTarget[0] & keep) | (pWork[0] & ~keep));
    } else {
        pTarget[0] = static_cast<BYTE>((pWork[0] & ~head) | (pTarget[0] & head));
        std::memcpy(pTarget + 1, pWork + 1, static_cast<size_t>(cbTarget - 2));
        pTarget[cbTarget - 1] = static_cast<BYTE>((pWork[cbTarget - 1] & ~tail) | (pTarget[cbTarget - 1] & tail));
    }
    Free(pWork);
    return RC_SUCCESS;
}

namespace {

// Closes the bracket on every path; the first failure wins.
RC _WriteMerged(HBYTEARRAY hArray, const BYTEARRAYRANGE &bytes, const BYTE *pMerged)
{
    vx::EditingBracket bracket(hArray);
    RC rc = bracket.Start(BYTEARRAY_CHANGE_NUMBER, &bytes);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // As many bytes go in as come out, at the same position, so what follows the range ends up
    // where it was.
    rc = ByteArrayDeleteRange(hArray, &bytes);
    if (rc == RC_SUCCESS)
        rc = ByteArrayInsertBytes(hArray, bytes.Pos, pMerged, bytes.Length);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    RC rcEnd = bracket.End();
    if (rcEnd != RC_SUCCESS)
        TRACE_RC(rcEnd);
    return rc != RC_SUCCESS ? rc : rcEnd;
}

RC _WriteEncoded(HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, BYTE *pEncoded, size_t cb)
{
    // The buffer only borrows the caller's bytes, which may lie on the stack, so it must not be
    // cleared here.
    BYTEBUFFER value;
    ByteBufferInit(&value);
    value.pEntries = pEncoded;
    value.cUsedEntries = value.cAllocatedEntries = cb;
    return ByteArrayWriteBufferBits(hArray, pBitRange, &value);
}


// Writes an integer of up to 64 bits that encode gives in the range's whole
// bytes.
template <typename Encode>
RC _WriteInt(HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, Encode encode)
{
    if (hArray == nullptr || pBitRange == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The limit keeps cb within the 8 bytes of encoded. A range of 12 bits is encoded in 2 bytes,
    // of which the last 12 bits are written.
    if (pBitRange->Length > 64)
        return TRACE_RC(RC_OUT_OF_RANGE);
    BYTE encoded[8];
    const size_t cb = static_cast<size_t>((pBitRange->Length + 7) / 8);
    RC rc = encode(encoded, cb);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = _WriteEncoded(hArray, pBitRange, encoded, cb);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

} // namespace

extern "C" {

// A range of whole bytes is written directly. Any other is read with its neighbouring bits, merged
// in memory and written back as whole bytes.
RC ByteArrayWriteBufferBits(HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, const BYTEBUFFER *pValue)
{
    if (hArray == nullptr || pBitRange == nullptr || pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const UINT64 pos = pBitRange->Pos;
    const UINT64 cBits = pBitRange->Length;
    if (cBits == 0)
        return RC_SUCCESS;
    if (cBits > UINT64_MAX - pos)
        return TRACE_RC(RC_OUT_OF_RANGE);
    // The value must hold the bits it is to give; its last ceil(N / 8)
    // bytes are the ones written.
    const UINT64 m = (cBits + 7) / 8;
    if (pValue->cUsedEntries < m || pValue->pEntries == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Extra leading bytes of the value are ignored: with 5 bytes and a range of 12 bits, m is 2
    // and the bits come from the low half of byte 3 and all of byte 4.
    const BYTE *pBits = pValue->pEntries + (pValue->cUsedEntries - m);
    const BYTEARRAYRANGE bytes{pos / 8, BitsCoveringBytes(pos, cBits)};
    if (pos % 8 == 0 && cBits % 8 == 0) {
        // Only the descriptor is copied. Its pEntries may point into the middle of the caller's
        // memory, so it must never be freed through this copy.
        BYTEBUFFER last = *pValue;
        last.pEntries = const_cast<BYTE *>(pBits);
        last.cUsedEntries = m;
        RC rc = ByteArrayWriteBuffer(hArray, &bytes, &last);
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    HBYTEVIEW hView = nullptr;
    RC rc = ByteViewCreate(&hView, hArray);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    BYTEBUFFER covering;
    ByteBufferInit(&covering);
    rc = ByteViewRead(hView, &bytes, &covering);
    // The view goes whether or not the read worked, and before the edit starts. A failure here is
    // only traced and does not stop the write.
    RC rcDestroy = ByteViewDestroy(hView);
    if (rcDestroy != RC_SUCCESS)
        TRACE_DESTROY_ERROR("byte view", "ByteViewDestroy");
    // Each step runs only if those before it succeeded, while the covering buffer is cleared on
    // all of these paths.
    if (rc == RC_SUCCESS)
        rc = BitsOverlay(covering.pEntries, bytes.Length, pBits, m, static_cast<int>(pos % 8), cBits);
    if (rc == RC_SUCCESS)
        rc = _WriteMerged(hArray, bytes, covering.pEntries);
    ByteBufferClear(&covering);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ByteArrayWriteUnsignedInt(HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, UINT64 value, ENDIAN_TYPE order)
{
    // The lambda may capture by reference because _WriteInt calls it before returning and does not
    // keep it.
    return _WriteInt(hArray, pBitRange,
                     [&](BYTE *pEncoded, size_t cb) { return QueryDataFromUnsignedInt(pEncoded, cb, value, order); });
}

RC ByteArrayWriteSignedInt(HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, INT64 value, ENDIAN_TYPE order)
{
    return _WriteInt(hArray, pBitRange,
                     [&](BYTE *pEncoded, size_t cb) { return QueryDataFromSignedInt(pEncoded, cb, value, order); });
}

} // extern "C"
