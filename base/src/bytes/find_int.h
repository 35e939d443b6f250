// The find scan engine: examines the bytes of one search window after the
// other, fed in pieces of any size, and produces the hits and progress calls
// of a position-by-position scan.  The byte view drives it (byteview.cpp);
// tests drive it over plain buffers.
#pragma once

#include "basetypes.h"
#include "mem.h"

// A search window covers at most this many bytes (100 MiB) unless the view's
// cache already holds more from the window start on.
#define FIND_WINDOW_LENGTH 104857600ull
// The cancel flag is looked at at least this often (16 MiB of scanned
// bytes), whether or not a progress call fell in between.
#define FIND_CANCEL_POLL_BYTES (16ull << 20)

// The window length of searches through a view: FIND_WINDOW_LENGTH unless a
// test asked for short windows (0 restores the default).
void FindSetWindowLength(UINT64 cb);
UINT64 FindQueryWindowLength();

typedef RC (*FNFINDSCANPROGRESS)(void *pUserData, double percent, BOOL *pbCancel);

struct FindScanSetup {
    int type = 0; // 0 and 1 exact bytes, 2 bit mask, 3 printable run
    const BYTE *pPattern = nullptr;
    UINT64 cbPattern = 0;
    const BOOL *pbPrintable = nullptr; // 256 entries, type 3
    UINT64 cMinimum = 0;
    BOOL bLonger = FALSE;
    UINT64 start = 0;  // first position of the search range
    UINT64 length = 0; // its length (start + length must not wrap)
    FNFINDSCANPROGRESS pfProgress = nullptr;
    void *pUserData = nullptr;
};

enum class FindScanStatus {
    More,   // go on feeding
    Hit,    // HitPosition()/HitLength() hold the hit
    Stopped // cancelled (Rc() is 0) or the callback failed (Rc() is its code)
};

class FindScanner {
public:
    FindScanner() = default;
    ~FindScanner();
    FindScanner(const FindScanner &) = delete;
    FindScanner &operator=(const FindScanner &) = delete;

    // Takes the parameters (the pattern and the table are borrowed for the
    // scanner's life).  Always 0.
    RC Init(const FindScanSetup &setup);
    // K: the minimum for type 3, the pattern length otherwise.
    UINT64 PatternLength() const { return m_k; }

    // Starts a window [start, start + length) with a fresh state: positions
    // whose K bytes do not all lie in the window are not examined, and a
    // type 3 run starts empty.  The window must lie in the search range.
    void BeginWindow(UINT64 windowStart, UINT64 windowLength);
    // The next cb bytes of the window, in order.  1 (Rc()) when the carry
    // buffer for positions spanning two pieces cannot be allocated.
    FindScanStatus Feed(const BYTE *pData, UINT64 cb);
    // All bytes of the window were fed: judges a type 3 run still open.
    FindScanStatus EndWindow();

    // The flag handed to the progress callback.  It stays valid while the
    // scanner lives and may be set from any thread.
    BOOL *CancelFlag() { return &m_bCancel; }
    bool CancelRequested() const;
    // Ends the scan as cancelled when the flag is set.
    FindScanStatus PollCancel();

    UINT64 HitPosition() const { return m_hitPos; }
    UINT64 HitLength() const { return m_hitLength; }
    RC Rc() const { return m_rc; }

private:
    FindScanStatus _ScanPositions(const BYTE *pBase, UINT64 basePos, UINT64 first, UINT64 last);
    FindScanStatus _FeedRun(const BYTE *pData, UINT64 cb);
    FindScanStatus _Report(UINT64 position);
    bool _FirstMatch(const BYTE *pData, UINT64 cPositions, UINT64 *pOffset) const;
    bool _JudgeRun();
    void _SetNextThreshold();
    RC _EnsureCarry();

    FindScanSetup m_setup;
    UINT64 m_k = 0;
    // Bit mask search: the pattern byte with the most bits set filters.
    UINT64 m_maskPivot = 0;
    BOOL m_bCancel = FALSE;
    UINT64 m_lastPercent = 0;
    UINT64 m_nextThreshold = 0; // first position whose percent exceeds the last one

    UINT64 m_windowEnd = 0;
    UINT64 m_streamPos = 0; // position of the next byte fed
    UINT64 m_nextPos = 0;   // first position not yet examined (types 0 to 2)
    // Bytes from m_nextPos to m_streamPos (fewer than K) and room to stitch
    // them to the next piece.
    BYTE *m_pCarry = nullptr;
    UINT64 m_cbCarry = 0;
    BYTE *m_pStitch = nullptr;

    bool m_bInRun = false;
    UINT64 m_runStart = 0;
    UINT64 m_runLength = 0;

    UINT64 m_hitPos = 0;
    UINT64 m_hitLength = 0;
    RC m_rc = 0;
};

// Where the windows of a search come from.
class FindWindowSource {
public:
    virtual ~FindWindowSource() = default;
    // The length of the window that starts at windowStart (below end); K is
    // the pattern length.  A result below K ends the search.
    virtual UINT64 WindowLength(UINT64 windowStart, UINT64 end, UINT64 k) = 0;
    // Calls scanner.BeginWindow and feeds the window's bytes in order until
    // they are all fed or Feed returns something other than More (stored in
    // *pStatus).  A failure to get the bytes is traced and returned.
    virtual RC FeedWindow(FindScanner &scanner, UINT64 windowStart, UINT64 windowLength, FindScanStatus *pStatus) = 0;
};

// The whole search: K = 0 finds nothing (0); a range whose end wraps gives
// 2; otherwise windows overlap by K - 1 bytes until a hit, the end of the
// range, a cancellation (0, not found) or a failure.
RC FindRun(const FindScanSetup &setup, FindWindowSource &source, BOOL *pbFound, UINT64 *pHitPos, UINT64 *pHitLength);
