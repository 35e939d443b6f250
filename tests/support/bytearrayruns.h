// Random edits that keep a byte array made of whole runs of kRun equal
// bytes, so that a reader on another thread can tell a torn state from a
// whole one by looking at any run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "bytearray.h"
#include "bytestorage.h"
#include "mem.h"
#include "rc.h"

namespace vxtest {

// One edit of whole runs: an insert, a delete, an overwrite or a fill of two
// runs; inserts only while the array has fewer than cMinRuns runs.  The
// array's length must be a multiple of cbRun.
inline void EditWholeRuns(HBYTEARRAY a, std::mt19937 &rng, BYTE *pRun, UINT64 cbRun, UINT64 cMinRuns)
{
    UINT64 cb;
    ASSERT_EQ(ByteArrayQueryLength(a, &cb), RC_SUCCESS);
    const UINT64 cRuns = cb / cbRun;
    std::memset(pRun, 1 + static_cast<int>(rng() % 255), cbRun);
    const int choice = static_cast<int>(rng() % 8);
    if (choice < 3 || cRuns < cMinRuns) {
        ASSERT_EQ(ByteArrayInsertBytes(a, cbRun * (rng() % (cRuns + 1)), pRun, cbRun), RC_SUCCESS);
    } else if (choice < 6) {
        BYTEARRAYRANGE r{cbRun * (rng() % cRuns), cbRun};
        ASSERT_EQ(ByteArrayDeleteRange(a, &r), RC_SUCCESS);
    } else if (choice < 7) {
        BYTEARRAYRANGE r{cbRun * (rng() % cRuns), cbRun};
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        buffer.pEntries = pRun;
        buffer.cUsedEntries = cbRun;
        ASSERT_EQ(ByteArrayWriteBuffer(a, &r, &buffer), RC_SUCCESS);
    } else {
        BYTEARRAYRANGE r{cbRun * (rng() % (cRuns - 1)), 2 * cbRun};
        ASSERT_EQ(ByteArrayFillRange(a, &r, pRun, 1), RC_SUCCESS);
    }
}

// Copies cb bytes from pos through the pieces and their storages' direct
// access, as a byte view reads; the caller holds the shared lock.  False
// when a piece or its bytes cannot be had.
inline bool CopyThroughPieces(HBYTEARRAY a, UINT64 pos, UINT64 cb, BYTE *pDest)
{
    for (UINT64 done = 0; done < cb;) {
        BYTEARRAY_PIECE piece;
        const BYTE *p = nullptr;
        if (ByteArrayQueryPieceAt(a, pos + done, &piece) != RC_SUCCESS)
            return false;
        const UINT64 skip = pos + done - piece.position;
        const UINT64 take = std::min(piece.length - skip, cb - done);
        BYTEARRAYRANGE sr{piece.offset + skip, take};
        if (ByteStorageDirectAccess(piece.hStorage, &sr, &p) != RC_SUCCESS)
            return false;
        std::memcpy(pDest + done, p, take);
        done += take;
    }
    return true;
}

} // namespace vxtest
