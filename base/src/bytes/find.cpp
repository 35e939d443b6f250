// The find scan engine (see find_int.h).
//
// The search is defined position by position: at each position the pattern
// is compared, and at each position that does not match the progress
// percentage is computed and reported when it grew.  Since the percentage
// grows at most 99 times, the engine computes the next position where it
// grows (a threshold) and searches the whole stretch up to it with a fast
// matcher; only a stretch without a hit ends in a progress call.  The result
// is the same sequence of hits and calls, at memchr/memmem speed.
#include "find_int.h"
#include "rc.h"
#include "trace.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VX_FIND_X86 1
#endif

namespace {

std::atomic<UINT64> s_cbWindow{FIND_WINDOW_LENGTH};

#ifdef VX_FIND_X86
bool _HasAvx2()
{
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    return s_bAvx2;
}

// First position i < cPositions where the first and last pattern bytes both
// match, confirmed by comparing the bytes between; 32 positions per step.
// Gives up (returns false with *pResume set) when candidates turn out to be
// frequent, so that a pathological input falls back to a linear-time search.
__attribute__((target("avx2"))) bool _FindBytesAvx2(const BYTE *p, UINT64 cPositions, const BYTE *pPattern,
                                                     UINT64 k, UINT64 *pOffset, UINT64 *pResume)
{
    const __m256i first = _mm256_set1_epi8(static_cast<char>(pPattern[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(pPattern[k - 1]));
    const BYTE *pMiddle = pPattern + 1;
    const size_t cbMiddle = static_cast<size_t>(k - 2);
    UINT64 cMisses = 0;
    UINT64 i = 0;
    for (; i + 32 <= cPositions; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + k - 1));
        uint32_t mask = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask != 0) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (std::memcmp(p + i + bit + 1, pMiddle, cbMiddle) == 0) {
                *pOffset = i + bit;
                return true;
            }
            mask &= mask - 1;
            ++cMisses;
        }
        if (cMisses > 256 + (i >> 5)) {
            *pResume = i + 32;
            return false;
        }
    }
    for (; i < cPositions; ++i) {
        if (p[i] == pPattern[0] && p[i + k - 1] == pPattern[k - 1] && std::memcmp(p + i + 1, pMiddle, cbMiddle) == 0) {
            *pOffset = i;
            return true;
        }
    }
    *pResume = cPositions;
    return false;
}

// One byte over a long stretch.  A single sequential scan is bound by how
// many lines the core has in flight from memory, not by the compares; two
// blocks scanned side by side keep two streams of the prefetcher busy and
// read faster than memchr.  Near hits are the common case of a find-next,
// so a first stretch goes through memchr; blocks then pair up to the end,
// and what is too short to split is left to memchr as well.
constexpr UINT64 kFindByteLead = 64 * 1024;
constexpr UINT64 kFindByteBlockMax = 1ull << 20;
constexpr UINT64 kFindByteBlockMin = 64 * 1024;

__attribute__((target("avx2"))) bool _FindByteAvx2(const BYTE *p, UINT64 cb, BYTE b, UINT64 *pOffset)
{
    // The lead ends on a 64-byte boundary, so that the blocks are aligned.
    UINT64 at = cb < kFindByteLead ? cb : kFindByteLead;
    at += (64 - (reinterpret_cast<uintptr_t>(p + at) & 63)) & 63;
    if (at > cb)
        at = cb;
    if (const void *pHit = std::memchr(p, b, static_cast<size_t>(at))) {
        *pOffset = static_cast<UINT64>(static_cast<const BYTE *>(pHit) - p);
        return true;
    }
    const __m256i v = _mm256_set1_epi8(static_cast<char>(b));
    while (cb - at >= 2 * kFindByteBlockMin) {
        UINT64 block = (cb - at) / 2;
        block = block > kFindByteBlockMax ? kFindByteBlockMax : block & ~UINT64{63};
        const BYTE *x = p + at;
        const BYTE *y = x + block;
        UINT64 i = 0;
        for (; i < block; i += 64) {
            const __m256i x0 = _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(x + i)), v);
            const __m256i x1 = _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(x + i + 32)), v);
            const __m256i y0 = _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(y + i)), v);
            const __m256i y1 = _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(y + i + 32)), v);
            const __m256i any = _mm256_or_si256(_mm256_or_si256(x0, x1), _mm256_or_si256(y0, y1));
            if (!_mm256_testz_si256(any, any))
                break;
        }
        if (i < block) {
            // The first block's rest comes before the second's hit.
            const void *pHit = std::memchr(x + i, b, static_cast<size_t>(block - i));
            if (pHit == nullptr)
                pHit = std::memchr(y + i, b, static_cast<size_t>(block - i));
            *pOffset = static_cast<UINT64>(static_cast<const BYTE *>(pHit) - p);
            return true;
        }
        at += 2 * block;
    }
    if (const void *pHit = std::memchr(p + at, b, static_cast<size_t>(cb - at))) {
        *pOffset = static_cast<UINT64>(static_cast<const BYTE *>(pHit) - p);
        return true;
    }
    return false;
}

// Positions where the filter byte (at distance `pivot`) has every bit of the
// pattern's mask byte there; each candidate is confirmed on all K bytes.
__attribute__((target("avx2"))) bool _FindMaskAvx2(const BYTE *p, UINT64 cPositions, const BYTE *pPattern,
                                                    UINT64 k, UINT64 pivot, UINT64 *pOffset)
{
    const BYTE bPivot = pPattern[pivot];
    const __m256i m = _mm256_set1_epi8(static_cast<char>(bPivot));
    UINT64 i = 0;
    for (; i + 32 <= cPositions; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + pivot));
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, m), m)));
        while (mask != 0) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            const BYTE *q = p + i + bit;
            UINT64 j = 0;
            while (j < k && (q[j] & pPattern[j]) == pPattern[j])
                ++j;
            if (j == k) {
                *pOffset = i + bit;
                return true;
            }
            mask &= mask - 1;
        }
    }
    for (; i < cPositions; ++i) {
        const BYTE *q = p + i;
        UINT64 j = 0;
        while (j < k && (q[j] & pPattern[j]) == pPattern[j])
            ++j;
        if (j == k) {
            *pOffset = i;
            return true;
        }
    }
    return false;
}
#endif

bool _FindBytes(const BYTE *p, UINT64 cPositions, const BYTE *pPattern, UINT64 k, UINT64 *pOffset)
{
    if (k == 1) {
#ifdef VX_FIND_X86
        if (_HasAvx2())
            return _FindByteAvx2(p, cPositions, pPattern[0], pOffset);
#endif
        const void *pHit = std::memchr(p, pPattern[0], static_cast<size_t>(cPositions));
        if (pHit == nullptr)
            return false;
        *pOffset = static_cast<UINT64>(static_cast<const BYTE *>(pHit) - p);
        return true;
    }
    UINT64 done = 0;
#ifdef VX_FIND_X86
    if (_HasAvx2()) {
        if (_FindBytesAvx2(p, cPositions, pPattern, k, pOffset, &done))
            return true;
        if (done >= cPositions)
            return false;
    }
#endif
    // glibc's memmem is linear in the worst case (two-way matching).
    const void *pHit = memmem(p + done, static_cast<size_t>(cPositions - done + k - 1), pPattern, static_cast<size_t>(k));
    if (pHit == nullptr)
        return false;
    *pOffset = static_cast<UINT64>(static_cast<const BYTE *>(pHit) - p);
    return true;
}

bool _FindMask(const BYTE *p, UINT64 cPositions, const BYTE *pPattern, UINT64 k, UINT64 pivot, UINT64 *pOffset)
{
#ifdef VX_FIND_X86
    if (_HasAvx2())
        return _FindMaskAvx2(p, cPositions, pPattern, k, pivot, pOffset);
#endif
    for (UINT64 i = 0; i < cPositions; ++i) {
        if ((p[i + pivot] & pPattern[pivot]) != pPattern[pivot])
            continue;
        UINT64 j = 0;
        while (j < k && (p[i + j] & pPattern[j]) == pPattern[j])
            ++j;
        if (j == k) {
            *pOffset = i;
            return true;
        }
    }
    return false;
}

} // namespace

void FindSetWindowLength(UINT64 cb)
{
    s_cbWindow.store(cb == 0 ? FIND_WINDOW_LENGTH : cb, std::memory_order_relaxed);
}

UINT64 FindQueryWindowLength()
{
    return s_cbWindow.load(std::memory_order_relaxed);
}

FindScanner::~FindScanner()
{
    Free(m_pCarry);
    Free(m_pStitch);
}

RC FindScanner::Init(const FindScanSetup &setup)
{
    m_setup = setup;
    m_k = setup.type == 3 ? setup.cMinimum : setup.cbPattern;
    m_bCancel = FALSE;
    m_lastPercent = 0;
    m_rc = RC_SUCCESS;
    m_maskPivot = 0;
    if (setup.type == 2) {
        int best = -1;
        for (UINT64 j = 0; j < m_k; ++j) {
            int bits = __builtin_popcount(setup.pPattern[j]);
            if (bits > best) {
                best = bits;
                m_maskPivot = j;
            }
            if (bits == 8)
                break;
        }
    }
    _SetNextThreshold();
    return RC_SUCCESS;
}

bool FindScanner::CancelRequested() const
{
    // The flag may be set by another thread that kept the pointer from a
    // progress call.
    return std::atomic_ref<BOOL>(const_cast<BOOL &>(m_bCancel)).load(std::memory_order_relaxed) != FALSE;
}

FindScanStatus FindScanner::PollCancel()
{
    if (!CancelRequested())
        return FindScanStatus::More;
    m_rc = RC_SUCCESS;
    return FindScanStatus::Stopped;
}

void FindScanner::_SetNextThreshold()
{
    // The smallest offset whose whole percentage exceeds the last one:
    // ceil((last + 1) * length / 100).  The percentage never reaches 100.
    if (m_lastPercent >= 99 || m_setup.length == 0) {
        m_nextThreshold = UINT64_MAX;
        return;
    }
    unsigned __int128 offset =
        (static_cast<unsigned __int128>(m_lastPercent + 1) * m_setup.length + 99) / 100;
    m_nextThreshold = m_setup.start + static_cast<UINT64>(offset);
}

FindScanStatus FindScanner::_Report(UINT64 position)
{
    UINT64 percent = static_cast<UINT64>(
        static_cast<unsigned __int128>(position - m_setup.start) * 100 / m_setup.length);
    m_lastPercent = percent;
    _SetNextThreshold();
    if (m_setup.pfProgress != nullptr) {
        RC rc = m_setup.pfProgress(m_setup.pUserData, static_cast<double>(percent), &m_bCancel);
        if (rc != RC_SUCCESS) {
            m_rc = TRACE_RC(rc);
            return FindScanStatus::Stopped;
        }
    }
    return PollCancel();
}

bool FindScanner::_FirstMatch(const BYTE *pData, UINT64 cPositions, UINT64 *pOffset) const
{
    if (m_setup.type == 2)
        return _FindMask(pData, cPositions, m_setup.pPattern, m_k, m_maskPivot, pOffset);
    return _FindBytes(pData, cPositions, m_setup.pPattern, m_k, pOffset);
}

FindScanStatus FindScanner::_ScanPositions(const BYTE *pBase, UINT64 basePos, UINT64 first, UINT64 last)
{
    UINT64 cur = first;
    while (cur <= last) {
        UINT64 stop = last;
        if (stop - cur >= FIND_CANCEL_POLL_BYTES)
            stop = cur + FIND_CANCEL_POLL_BYTES - 1;
        if (m_nextThreshold >= cur && m_nextThreshold < stop)
            stop = m_nextThreshold;
        UINT64 offset = 0;
        if (_FirstMatch(pBase + (cur - basePos), stop - cur + 1, &offset)) {
            m_hitPos = cur + offset;
            m_hitLength = m_k;
            m_nextPos = m_hitPos + 1;
            return FindScanStatus::Hit;
        }
        m_nextPos = stop + 1;
        FindScanStatus status = stop == m_nextThreshold ? _Report(stop) : PollCancel();
        if (status != FindScanStatus::More)
            return status;
        cur = stop + 1;
    }
    return FindScanStatus::More;
}

void FindScanner::BeginWindow(UINT64 windowStart, UINT64 windowLength)
{
    m_windowEnd = windowStart + windowLength;
    m_streamPos = windowStart;
    m_nextPos = windowStart;
    m_cbCarry = 0;
    m_bInRun = false;
    m_runStart = 0;
    m_runLength = 0;
}

RC FindScanner::_EnsureCarry()
{
    if (m_pCarry != nullptr)
        return RC_SUCCESS;
    // Carry: at most K - 1 bytes; stitch: the carry and K - 1 more.
    m_pCarry = static_cast<BYTE *>(Alloc(static_cast<size_t>(m_k)));
    m_pStitch = static_cast<BYTE *>(Alloc(static_cast<size_t>(2 * m_k)));
    if (m_pCarry == nullptr || m_pStitch == nullptr) {
        Free(m_pCarry);
        Free(m_pStitch);
        m_pCarry = m_pStitch = nullptr;
        return RC_OUT_OF_MEMORY;
    }
    return RC_SUCCESS;
}

FindScanStatus FindScanner::Feed(const BYTE *pData, UINT64 cb)
{
    if (cb == 0)
        return FindScanStatus::More;
    if (m_setup.type == 3)
        return _FeedRun(pData, cb);

    const UINT64 k = m_k;
    const UINT64 chunkStart = m_streamPos;
    const UINT64 chunkEnd = chunkStart + cb;
    m_streamPos = chunkEnd;

    // Positions that start in the bytes kept from earlier pieces.
    if (m_cbCarry > 0) {
        UINT64 take = cb < k - 1 ? cb : k - 1;
        std::memcpy(m_pStitch, m_pCarry, static_cast<size_t>(m_cbCarry));
        std::memcpy(m_pStitch + m_cbCarry, pData, static_cast<size_t>(take));
        UINT64 cbStitch = m_cbCarry + take;
        if (cbStitch >= k) {
            FindScanStatus status = _ScanPositions(m_pStitch, m_nextPos, m_nextPos, m_nextPos + cbStitch - k);
            if (status != FindScanStatus::More)
                return status;
        }
    }
    // Positions that start in this piece and end in it.
    if (m_nextPos >= chunkStart && chunkEnd - m_nextPos >= k) {
        FindScanStatus status = _ScanPositions(pData, chunkStart, m_nextPos, chunkEnd - k);
        if (status != FindScanStatus::More)
            return status;
    }
    // Keep the bytes of the positions still open (fewer than K).
    UINT64 cbKeep = chunkEnd - m_nextPos;
    if (cbKeep == 0 || chunkEnd >= m_windowEnd) {
        m_cbCarry = 0;
        return FindScanStatus::More;
    }
    RC rc = _EnsureCarry();
    if (rc != RC_SUCCESS) {
        m_rc = TRACE_RC(rc);
        return FindScanStatus::Stopped;
    }
    if (m_nextPos >= chunkStart) {
        std::memcpy(m_pCarry, pData + (m_nextPos - chunkStart), static_cast<size_t>(cbKeep));
    } else {
        // The open positions start in the old carry: drop what is examined,
        // then append the whole (short) piece.
        UINT64 carryStart = chunkStart - m_cbCarry;
        UINT64 drop = m_nextPos - carryStart;
        std::memmove(m_pCarry, m_pCarry + drop, static_cast<size_t>(m_cbCarry - drop));
        std::memcpy(m_pCarry + (m_cbCarry - drop), pData, static_cast<size_t>(cb));
    }
    m_cbCarry = cbKeep;
    return FindScanStatus::More;
}

bool FindScanner::_JudgeRun()
{
    m_bInRun = false;
    if (m_runLength == m_setup.cMinimum || (m_runLength > m_setup.cMinimum && m_setup.bLonger)) {
        m_hitPos = m_runStart;
        m_hitLength = m_runLength;
        return true;
    }
    return false;
}

// Printable runs: every byte is examined, and the percentage is computed
// before each byte is taken into the run.
FindScanStatus FindScanner::_FeedRun(const BYTE *pData, UINT64 cb)
{
    const BOOL *pbPrintable = m_setup.pbPrintable;
    const UINT64 chunkStart = m_streamPos;
    m_streamPos = chunkStart + cb;
    UINT64 i = 0;
    while (i < cb) {
        if (chunkStart + i == m_nextThreshold) {
            FindScanStatus status = _Report(chunkStart + i);
            if (status != FindScanStatus::More)
                return status;
        }
        UINT64 end = cb - i > FIND_CANCEL_POLL_BYTES ? i + FIND_CANCEL_POLL_BYTES : cb;
        if (m_nextThreshold > chunkStart + i && m_nextThreshold - chunkStart < end)
            end = m_nextThreshold - chunkStart;
        while (i < end) {
            if (!m_bInRun) {
                while (i < end && !pbPrintable[pData[i]])
                    ++i;
                if (i == end)
                    break;
                m_bInRun = true;
                m_runStart = chunkStart + i;
                m_runLength = 1;
                ++i;
            } else {
                UINT64 j = i;
                while (j < end && pbPrintable[pData[j]])
                    ++j;
                m_runLength += j - i;
                i = j;
                if (i == end)
                    break;
                if (_JudgeRun())
                    return FindScanStatus::Hit;
                ++i;
            }
        }
        FindScanStatus status = PollCancel();
        if (status != FindScanStatus::More)
            return status;
    }
    return FindScanStatus::More;
}

FindScanStatus FindScanner::EndWindow()
{
    if (m_setup.type == 3 && m_bInRun && _JudgeRun())
        return FindScanStatus::Hit;
    m_bInRun = false;
    m_cbCarry = 0;
    return FindScanStatus::More;
}

RC FindRun(const FindScanSetup &setup, FindWindowSource &source, BOOL *pbFound, UINT64 *pHitPos, UINT64 *pHitLength)
{
    *pbFound = FALSE;
    FindScanner scanner;
    scanner.Init(setup);
    const UINT64 k = scanner.PatternLength();
    if (k == 0)
        return RC_SUCCESS;
    if (setup.length > UINT64_MAX - setup.start)
        return TRACE_RC(RC_OUT_OF_RANGE);
    const UINT64 end = setup.start + setup.length;
    UINT64 windowStart = setup.start;
    while (windowStart < end) {
        UINT64 windowLength = source.WindowLength(windowStart, end, k);
        if (windowLength < k)
            break;
        FindScanStatus status = FindScanStatus::More;
        RC rc = source.FeedWindow(scanner, windowStart, windowLength, &status);
        if (rc != RC_SUCCESS)
            return rc;
        if (status == FindScanStatus::More)
            status = scanner.EndWindow();
        if (status == FindScanStatus::Hit) {
            *pbFound = TRUE;
            *pHitPos = scanner.HitPosition();
            *pHitLength = scanner.HitLength();
            return RC_SUCCESS;
        }
        if (status == FindScanStatus::Stopped)
            return scanner.Rc();
        // Consecutive windows overlap by K - 1 bytes, so that no occurrence
        // is lost at a seam.
        windowStart += windowLength - k + 1;
    }
    return RC_SUCCESS;
}
