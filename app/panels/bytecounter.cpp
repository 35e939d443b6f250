/*
 * Walks the range piece by piece through the view, tallies each piece into four parallel tables
 * and adds the tables up at the end. The sums are filled in for a count that ends early too, so
 * `counts` and `counted` agree with each other.
 */
#include "panels/bytecounter.h"

#include "byteview.h"
#include "trace.h"

namespace vx::panels {

namespace {

// Four tables, so that runs of one byte value do not wait on one counter.
void addPiece(const BYTE *p, quint64 n, std::array<std::array<quint64, 256>, 4> &tables)
{
    quint64 i = 0;
    for (; i + 4 <= n; i += 4) {
        ++tables[0][p[i]];
        ++tables[1][p[i + 1]];
        ++tables[2][p[i + 2]];
        ++tables[3][p[i + 3]];
    }
    // The last 0 to 3 bytes of a piece: with n = 10 the loop above takes 8 and this one takes 2.
    for (; i < n; ++i)
        ++tables[0][p[i]];
}

} // namespace

ByteCounts countBytes(HBYTEVIEW hView, const BYTEARRAYRANGE &range, quint64 piece,
                      const std::function<bool(quint64 counted)> &keepGoing)
{
    ByteCounts result;
    // A piece of 0 would leave `done` where it is and the loop below would not end.
    if (hView == nullptr || piece == 0) {
        result.rc = RC_INVALID_PARAMETER;
        return result;
    }
    std::array<std::array<quint64, 256>, 4> tables{};
    quint64 done = 0;
    while (done < range.Length) {
        const BYTEARRAYRANGE part{range.Pos + done, qMin(piece, range.Length - done)};
        const BYTE *bytes = nullptr;
        const RC rc = ByteViewAccess(hView, &part, &bytes);
        if (rc != RC_SUCCESS) {
            TRACE_HIGH("Counting bytes stopped at %llu: %d", static_cast<unsigned long long>(part.Pos),
                       static_cast<int>(rc));
            result.rc = rc;
            break;
        }
        addPiece(bytes, part.Length, tables);
        done += part.Length;
        // Not asked after the last piece, so a finished count is not marked as stopped.
        if (keepGoing && done < range.Length && !keepGoing(done)) {
            result.stopped = true;
            break;
        }
    }
    for (int b = 0; b < 256; ++b)
        result.counts[size_t(b)] = tables[0][size_t(b)] + tables[1][size_t(b)] + tables[2][size_t(b)] + tables[3][size_t(b)];
    result.counted = done;
    return result;
}

} // namespace vx::panels
