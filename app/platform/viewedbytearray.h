#pragma once
// A document's byte array held by a reader (a table of hits, a panel of
// values), with a view for reading its bytes: both or neither.
#include "bytearray.h"
#include "byteview.h"
#include "ownership.h"
#include "trace.h"

namespace vx {

struct ViewedByteArray {
    Ref<HBYTEARRAY> array; // the reader's own reference
    Ref<HBYTEVIEW> view;

    // Holds `hArray` (nullptr: nothing) with a new view over it; when either
    // cannot be had, nothing is held and the core's code is returned.
    RC hold(HBYTEARRAY hArray)
    {
        view.reset();
        array.reset();
        if (hArray == nullptr)
            return RC_SUCCESS;
        RC rc = array.Share(hArray);
        if (rc == RC_SUCCESS)
            rc = ByteViewCreate(view.out(), hArray);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            view.reset();
            array.reset();
        }
        return rc;
    }
};

} // namespace vx
