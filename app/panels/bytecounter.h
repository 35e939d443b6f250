#pragma once
// How often each byte value occurs in a range of a byte array, counted
// through one ByteView in large pieces.  It runs on any thread (the view
// must belong to it) and knows nothing of windows.
#include <QtGlobal>

#include <array>
#include <functional>

#include "basetypes.h"
#include "bytearray.h"
#include "rc.h"

namespace vx::panels {

// The piece read at once: large enough that a count of many GiB costs few
// accesses; the counts are the same for every piece size.
constexpr quint64 kCountPiece = quint64(1) << 20;

struct ByteCounts {
    std::array<quint64, 256> counts{};
    quint64 counted = 0;   // bytes counted, from the range's start
    RC rc = RC_SUCCESS;    // the failed read that ended the count early
    bool stopped = false;  // `keepGoing` said no
    bool complete() const { return rc == RC_SUCCESS && !stopped; }
};

// Counts the bytes of `range` in pieces of at most `piece` bytes.  After each
// piece `keepGoing` (when given) hears the bytes counted so far and may stop
// the count.  A failed read (another program shortened the file) ends the
// count with what was counted before it.
ByteCounts countBytes(HBYTEVIEW hView, const BYTEARRAYRANGE &range, quint64 piece = kCountPiece,
                      const std::function<bool(quint64 counted)> &keepGoing = {});

} // namespace vx::panels
