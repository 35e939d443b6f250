// Binary elements: the kind's operations, its setters and its read.  (The
// structure code uses binary elements for fill and alignment.)
#include "byteview.h"
#include "elementkinds_int.h"
#include "lengthdata_int.h"
#include "structureelement_int.h"
#include "mappingruntime.h"
#include "rc.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"

namespace {

// The most bits a binary Value holds; the element may be longer.
constexpr INT64 kMaxValueBits = 8192;

// ---- The kind's operations ---------------------------------------------------------------

RC _DataDescInitBinary(ELEMENT_KIND_DATA *, HSTRUCTUREELEMENT hElement, BOOL bNew)
{
    // Only a new element gets a default length here. For one that already exists, the call
    // succeeds and leaves its length as it is.
    if (!bNew)
        return RC_SUCCESS;
    // A length of 0 with no expression is the default because the read takes it to mean all the
    // bits still available.
    return StructureElementBinarySetLength(hElement, 0, nullptr, LENGTH_UNIT_BYTES);
}

RC _DataDescCleanBinary(ELEMENT_KIND_DATA *pData)
{
    LengthDataClean(&pData->binary.length);
    return RC_SUCCESS;
}

RC _DataDescCopyBinary(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    // The old length is cleaned before the copy starts, so an error from the copy does not bring
    // back what the destination held before.
    LengthDataClean(&pDest->binary.length);
    return CopyLengthData(&pDest->binary.length, &pSource->binary.length, nullptr);
}

int _DataDescCompareWithParentBinary(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *pB, HSTRUCTUREELEMENT hB)
{
    // An element that sets no length of its own counts as equal, whatever length b has.
    if (!pA->binary.length.setHere)
        return 0;
    const LENGTH_DATA *pLengthB = nullptr;
    // b's length is asked for through its element first. The data in pB is used only when that
    // query fails or gives no length.
    if (StructureElementQueryLengthData(hB, &pLengthB, TRUE) != RC_SUCCESS || pLengthB == nullptr)
        pLengthB = &pB->binary.length;
    return CompareLengthData(&pA->binary.length, pLengthB);
}

RC _DataDescConvertBinary(ELEMENT_KIND_DATA *pData)
{
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    // When bDone comes back set, nothing is left to convert, so the method leaves before it looks
    // at old.
    RC rc = DataDescConvertBegin(pData, ELEMENT_BINARY, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    const LENGTH_DATA *pOldLength = DataDescLengthPrefix(&old);
    if (pOldLength != nullptr && old.type != ELEMENT_BINARY) {
        pData->binary.length.length = pOldLength->length;
        pData->binary.length.setHere = pOldLength->setHere;
        pData->binary.length.unit = LENGTH_UNIT_BYTES;
    }
    pData->type = ELEMENT_BINARY;
    return RC_SUCCESS;
}

} // namespace

// The entries are matched by position, so their order must follow the fields of DataDescCallbacks.
// The last callback is not provided for this kind.
const DataDescCallbacks DataDescCallbacksBinary = {ELEMENT_BINARY,
                                                   _DataDescInitBinary,
                                                   _DataDescCleanBinary,
                                                   _DataDescCopyBinary,
                                                   _DataDescCompareWithParentBinary,
                                                   _DataDescConvertBinary,
                                                   StructureElementReadValueBinary,
                                                   nullptr};

RC StructureElementReadValueBinary(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                   FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop)
{
    const LENGTH_DATA *pLength = nullptr;
    INT64 bits = 0;
    bool bEnded = false;
    // With bEnded set, the read is already settled: pcBits and pbStop were passed on to be filled
    // there, and no Value is made.
    RC rc = ElementMeasureRead(pRuntime, hElement, start, available, "BIN", "binary", &pLength, &bits, pcBits, pbStop,
                               &bEnded);
    if (rc != RC_SUCCESS || bEnded)
        return rc;
    // A plain 0 takes the rest; an expression that gives 0 takes nothing.
    if (bits == 0 && pLength->expression == nullptr)
        bits = available;
    HVALUE hValue = nullptr;
    if ((rc = ValueCreate(&hValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // An element of no bits still yields a Value, one without data, so a caller that gets a Value
    // back need not treat that case apart.
    if (bits > 0) {
        HBYTEVIEW hView = nullptr;
        // The range counts in bits. The cap limits only what goes into the Value: an element of
        // 10000 bits gives a Value from its first 8192 bits (1024 bytes), while *pcBits still
        // reports 10000, so the position moves past the whole element.
        BYTEARRAYRANGE range = {static_cast<UINT64>(start),
                                static_cast<UINT64>(bits < kMaxValueBits ? bits : kMaxValueBits)};
        const BYTE *pBytes = nullptr;
        UINT64 cBytes = 0;
        // The Value's size comes from the bytes handed back, not from the bit count: 2 bytes make
        // a Value of 16 bits.
        if ((rc = MappingRuntimeDataQueryByteView(pRuntime, &hView)) != RC_SUCCESS ||
            (rc = ByteViewAccessBits(hView, &range, BYTE_ALIGNMENT_RIGHT, &pBytes, &cBytes)) != RC_SUCCESS ||
            (rc = ValueSetData(hValue, pBytes, cBytes * 8, 0)) != RC_SUCCESS) {
            // The Value still belongs to this function until it is stored in *phValue, so each
            // failing path has to destroy it.
            ValueDestroy(hValue);
            return TRACE_RC(rc);
        }
    } else if ((rc = ValueSetData(hValue, nullptr, 0, 0)) != RC_SUCCESS) {
        ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    *phValue = hValue;
    *pcBits = bits;
    *pbStop = FALSE;
    return RC_SUCCESS;
}

// ---- Binary element functions --------------------------------------------------------

RC StructureElementBinarySetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression, LENGTH_UNIT unit)
{
    // The length functions from here on only forward to the ones shared with other kinds and add
    // no check of their own.
    return StructureElementSetLength(hElement, length, hExpression, unit);
}

RC StructureElementBinarySetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return StructureElementSetLengthInherited(hElement, bInherited);
}

RC StructureElementBinaryQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return StructureElementQueryLengthInherited(hElement, pbInherited);
}

RC StructureElementBinaryQueryLengthExpression(HSTRUCTUREELEMENT hElement, HEXPRESSIONEVALUATOR *phEvaluator)
{
    return StructureElementQueryLengthExpression(hElement, phEvaluator);
}
