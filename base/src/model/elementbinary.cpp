// The read of binary elements.  (The binary kind's other operations live
// with the element core in datadesc.cpp: the structure code relies on them
// for fill and alignment elements.)
#include "byteview.h"
#include "elementkinds_int.h"
#include "mappingruntime.h"
#include "rc.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"

namespace {

// The most bits a binary Value holds; the element may be longer.
constexpr INT64 kMaxValueBits = 8192;

} // namespace

RC StructureElementReadValueBinary(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                   FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop)
{
    const LENGTH_DATA *pLength = nullptr;
    INT64 bits = 0;
    bool bEnded = false;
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
    if (bits > 0) {
        HBYTEVIEW hView = nullptr;
        BYTEARRAYRANGE range = {static_cast<UINT64>(start),
                                static_cast<UINT64>(bits < kMaxValueBits ? bits : kMaxValueBits)};
        const BYTE *pBytes = nullptr;
        UINT64 cBytes = 0;
        if ((rc = MappingRuntimeDataQueryByteView(pRuntime, &hView)) != RC_SUCCESS ||
            (rc = ByteViewAccessBits(hView, &range, BYTE_ALIGNMENT_RIGHT, &pBytes, &cBytes)) != RC_SUCCESS ||
            (rc = ValueSetData(hValue, pBytes, cBytes * 8, 0)) != RC_SUCCESS) {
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
