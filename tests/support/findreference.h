// A position-by-position find, written straight from the definition of the
// search, for checking the fast scan: windows of a given length that overlap
// by K - 1 bytes, the pattern compared at every position, the percentage
// computed at every position that does not match (at every byte, before the
// byte is taken, for printable runs).
#pragma once

#include "basetypes.h"
#include "rc.h"

#include <array>
#include <cstring>
#include <ostream>
#include <vector>

namespace vxtest {

struct FindQuery {
    int type = 0;
    std::vector<BYTE> pattern;
    std::array<BOOL, 256> printable{};
    UINT64 minimum = 0;
    bool longer = false;
    UINT64 start = 0;
    UINT64 length = 0;
};

struct FindOutcome {
    RC rc = 0;
    bool found = false;
    UINT64 pos = 0, length = 0;
    std::vector<double> progress;
    bool operator==(const FindOutcome &o) const
    {
        return rc == o.rc && found == o.found && pos == o.pos && length == o.length && progress == o.progress;
    }
};

inline std::ostream &operator<<(std::ostream &os, const FindOutcome &o)
{
    os << "{rc " << o.rc << (o.found ? " found " : " not found ") << o.pos << "+" << o.length << " progress [";
    for (double p : o.progress)
        os << p << " ";
    return os << "]}";
}

// Records the progress calls; cancels or fails at a given call (1-based).
struct ProgressRecorder {
    std::vector<double> calls;
    int cancelAtCall = -1;
    int failAtCall = -1;
    RC failRc = 0;
    static RC Callback(void *pUserData, double percent, BOOL *pbCancel)
    {
        auto *self = static_cast<ProgressRecorder *>(pUserData);
        self->calls.push_back(percent);
        if (static_cast<int>(self->calls.size()) == self->failAtCall)
            return self->failRc;
        if (static_cast<int>(self->calls.size()) == self->cancelAtCall)
            *pbCancel = TRUE;
        return 0;
    }
};

// cached: the range the view's cache holds when the search starts (decides
// the first window's length).  pWindows (when given) receives the windows
// whose bytes were read, in order.
inline FindOutcome ReferenceFind(const std::vector<BYTE> &data, const FindQuery &q, UINT64 windowLength,
                                 std::array<UINT64, 2> cached, ProgressRecorder &recorder,
                                 std::vector<std::array<UINT64, 2>> *pWindows = nullptr)
{
    FindOutcome out;
    const UINT64 k = q.type == 3 ? q.minimum : q.pattern.size();
    auto finish = [&](RC rc) {
        out.rc = rc;
        out.progress = recorder.calls;
        return out;
    };
    if (k == 0)
        return finish(0);
    if (q.length > ~0ull - q.start)
        return finish(RC_OUT_OF_RANGE);
    const UINT64 end = q.start + q.length;
    UINT64 last = 0;
    BOOL cancel = FALSE;
    // 0: go on; 1: stop with rc in out
    auto progress = [&](UINT64 pos) -> int {
        UINT64 percent = static_cast<UINT64>(static_cast<unsigned __int128>(pos - q.start) * 100 / q.length);
        if (percent <= last)
            return 0;
        last = percent;
        RC rc = ProgressRecorder::Callback(&recorder, static_cast<double>(percent), &cancel);
        if (rc != 0) {
            out.rc = rc;
            return 1;
        }
        return cancel ? 1 : 0;
    };
    UINT64 ws = q.start;
    while (ws < end) {
        UINT64 w;
        if (cached[0] <= ws && ws < cached[0] + cached[1] && cached[0] + cached[1] - ws >= k)
            w = std::min(cached[0] + cached[1], end) - ws;
        else
            w = std::min(end - ws, windowLength);
        if (w < k)
            break;
        if (ws + w > data.size())
            return finish(RC_OUT_OF_RANGE);
        if (pWindows != nullptr)
            pWindows->push_back({ws, w});
        const BYTE *p = data.data() + ws;
        if (q.type != 3) {
            for (UINT64 i = 0; i + k <= w; ++i) {
                bool match = true;
                for (UINT64 j = 0; j < k && match; ++j)
                    match = q.type == 2 ? (p[i + j] & q.pattern[j]) == q.pattern[j] : p[i + j] == q.pattern[j];
                if (match) {
                    out.found = true;
                    out.pos = ws + i;
                    out.length = k;
                    return finish(0);
                }
                if (progress(ws + i))
                    return finish(out.rc);
            }
        } else {
            bool inRun = false;
            UINT64 runStart = 0, runLength = 0;
            auto judge = [&]() {
                inRun = false;
                if (runLength == q.minimum || (runLength > q.minimum && q.longer)) {
                    out.found = true;
                    out.pos = runStart;
                    out.length = runLength;
                    return true;
                }
                return false;
            };
            for (UINT64 i = 0; i < w; ++i) {
                if (progress(ws + i))
                    return finish(out.rc);
                if (q.printable[p[i]]) {
                    if (!inRun) {
                        inRun = true;
                        runStart = ws + i;
                        runLength = 1;
                    } else {
                        ++runLength;
                    }
                } else if (inRun && judge()) {
                    return finish(0);
                }
            }
            if (inRun && judge())
                return finish(0);
        }
        ws += w - k + 1;
    }
    return finish(0);
}

} // namespace vxtest
