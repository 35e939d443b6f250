// The whole content of a byte array as a plain vector, for comparing an
// array with what a test expects it to hold.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "bytearray.h"
#include "byteview.h"
#include "mem.h"
#include "rc.h"

namespace vxtest {

inline std::vector<BYTE> ArrayBytes(HBYTEARRAY h)
{
    UINT64 n = 0;
    EXPECT_EQ(ByteArrayQueryLength(h, &n), RC_SUCCESS);
    std::vector<BYTE> out;
    if (n == 0)
        return out;
    HBYTEVIEW hView = nullptr;
    EXPECT_EQ(ByteViewCreate(&hView, h), RC_SUCCESS);
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    BYTEARRAYRANGE all{0, n};
    EXPECT_EQ(ByteViewRead(hView, &all, &buffer), RC_SUCCESS);
    out.assign(buffer.pEntries, buffer.pEntries + buffer.cUsedEntries);
    Free(buffer.pEntries);
    ByteViewDestroy(hView);
    return out;
}

} // namespace vxtest
