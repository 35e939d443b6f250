// The find scan engine against a position-by-position reference scan.
#include "arraybuilder.h"
#include "bytearray_int.h"
#include "byteview.h"
#include "find_int.h"
#include "findreference.h"
#include "held.h"
#include "rc.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

namespace {

using vxtest::FindOutcome;
using vxtest::FindQuery;
using vxtest::ProgressRecorder;

// Windows from a plain buffer, each fed in pieces of random sizes.
class BufferSource : public FindWindowSource {
public:
    // Holds the vector by reference, so it must outlive the source. The seed fixes the sequence of
    // piece sizes, so equal arguments give equal splits.
    BufferSource(const std::vector<BYTE> &data, UINT64 windowLength, uint32_t seed)
        : m_data(data), m_windowLength(windowLength), m_rng(seed)
    {
    }
    // The last window is cut to what is left of the range: with 100 bytes to search and windows of
    // 16, the one starting at 96 is 4 long. The unnamed third argument plays no part here.
    UINT64 WindowLength(UINT64 windowStart, UINT64 end, UINT64) override
    {
        return std::min(end - windowStart, m_windowLength);
    }
    RC FeedWindow(FindScanner &scanner, UINT64 windowStart, UINT64 windowLength, FindScanStatus *pStatus) override
    {
        // A window may end exactly at the last byte but not beyond it. The check comes before
        // BeginWindow, so the scanner sees no byte of a window that overruns the data.
        if (windowStart + windowLength > m_data.size())
            return RC_OUT_OF_RANGE;
        // The scanner learns the window's place once and then takes contiguous pieces. pos has to
        // advance by exactly what was fed, or reported hits would be shifted.
        scanner.BeginWindow(windowStart, windowLength);
        UINT64 pos = windowStart;
        const UINT64 end = windowStart + windowLength;
        while (pos < end) {
            // Mostly tiny pieces, so that positions span several of them,
            // and now and then the whole rest at once.
            UINT64 r = m_rng() % 8;
            // Of the eight values of r, 0 to 3 give pieces of 1 to 5 bytes, 4 to 6 give up to 200,
            // and 7 gives the whole rest. The lower bound of 1 keeps the loop moving forward.
            std::uniform_int_distribution<UINT64> size(1, r < 4 ? 5 : 200);
            UINT64 cb = r == 7 ? end - pos : std::min(end - pos, size(m_rng));
            *pStatus = scanner.Feed(m_data.data() + pos, cb);
            // A hit or a stop ends the feeding early but is still a success of the source. The
            // caller learns which it was from *pStatus, not from the return code.
            if (*pStatus != FindScanStatus::More)
                return RC_SUCCESS;
            pos += cb;
        }
        return RC_SUCCESS;
    }

private:
    const std::vector<BYTE> &m_data;
    UINT64 m_windowLength;
    std::mt19937 m_rng;
};

// Runs the scan engine over a plain vector, without a byte array or view. The setup takes raw
// pointers into query and recorder, which works because both outlive the FindRun call.
FindOutcome EngineFind(const std::vector<BYTE> &data, const FindQuery &query, UINT64 windowLength, uint32_t seed,
                       ProgressRecorder &recorder)
{
    FindScanSetup setup;
    setup.type = query.type;
    setup.pPattern = query.pattern.data();
    setup.cbPattern = query.pattern.size();
    setup.pbPrintable = query.printable.data();
    setup.cMinimum = query.minimum;
    setup.bLonger = query.longer;
    setup.start = query.start;
    setup.length = query.length;
    setup.pfProgress = &ProgressRecorder::Callback;
    setup.pUserData = &recorder;
    BufferSource source(data, windowLength, seed);
    FindOutcome outcome;
    BOOL bFound = FALSE;
    outcome.rc = FindRun(setup, source, &bFound, &outcome.pos, &outcome.length);
    outcome.found = bFound != FALSE;
    // Normalises a miss to 0, 0, so that the tables can expect fixed values and whole outcomes can
    // be compared with the reference, whatever the variables held after FindRun.
    if (!outcome.found)
        outcome.pos = outcome.length = 0;
    outcome.progress = recorder.calls;
    return outcome;
}

std::vector<BYTE> Bytes(std::initializer_list<int> list)
{
    std::vector<BYTE> v;
    for (int b : list)
        v.push_back(static_cast<BYTE>(b));
    return v;
}

// Type 0 query: the pattern has to occur byte for byte within length bytes from start. Tests that
// want type 1 or 2 build this query and then overwrite its type.
FindQuery Exact(std::vector<BYTE> pattern, UINT64 start, UINT64 length)
{
    FindQuery q;
    q.type = 0;
    q.pattern = std::move(pattern);
    q.start = start;
    q.length = length;
    return q;
}

// Type 3 query: looks for a run of printable bytes, where only a to z count as printable, so the
// zero bytes in the test data end a run.
FindQuery Runs(UINT64 minimum, bool longer, UINT64 start, UINT64 length)
{
    FindQuery q;
    q.type = 3;
    q.minimum = minimum;
    q.longer = longer;
    q.start = start;
    q.length = length;
    for (int c = 'a'; c <= 'z'; ++c)
        q.printable[c] = TRUE;
    return q;
}

// One row of the table test. Rows that expect no hit carry 0 for pos and length, which is what
// EngineFind returns for a miss.
struct TableCase {
    const char *name;
    std::vector<BYTE> data;
    FindQuery query;
    bool found;
    UINT64 pos, length;
};

TEST(FindEngine, KnownCases)
{
    const std::vector<BYTE> xxab = Bytes({0x78, 0x78, 0x41, 0x42, 0x78, 0x78});
    // Three runs separated by zeros: length 2 at position 0, length 4 at 3 and length 6 at 8. A
    // minimum of 5 without longer finds nothing, since a run must then be exactly that long; with
    // longer it takes the 6 at position 8.
    const std::vector<BYTE> runs = {'a', 'b', 0, 'a', 'b', 'c', 'd', 0, 'a', 'b', 'c', 'd', 'e', 'f', 0};
    // A type 2 pattern byte is a mask whose bits must all be set in the data: FF & 81 is 81 and
    // matches, while 80 & 81 is only 80 and does not.
    FindQuery mask = Exact(Bytes({0x81}), 0, 2);
    mask.type = 2;
    FindQuery type1 = Exact(Bytes({0x41, 0x42}), 0, 6);
    type1.type = 1;
    const TableCase cases[] = {
        {"hex pair", xxab, Exact(Bytes({0x41, 0x42}), 0, 6), true, 2, 2},
        {"type 1 is type 0", xxab, type1, true, 2, 2},
        {"start after the pair", xxab, Exact(Bytes({0x41, 0x42}), 3, 3), false, 0, 0},
        {"range ends inside the pair", xxab, Exact(Bytes({0x41, 0x42}), 0, 3), false, 0, 0},
        {"pattern longer than range", xxab, Exact(Bytes({0x78, 0x78, 0x41}), 4, 2), false, 0, 0},
        {"empty pattern", xxab, Exact({}, 0, 6), false, 0, 0},
        {"mask 81 matches FF", Bytes({0x80, 0xFF}), mask, true, 1, 1},
        {"runs min 4", runs, Runs(4, false, 0, runs.size()), true, 3, 4},
        {"runs min 4 longer", runs, Runs(4, true, 0, runs.size()), true, 3, 4},
        {"runs min 5", runs, Runs(5, false, 0, runs.size()), false, 0, 0},
        {"runs min 5 longer", runs, Runs(5, true, 0, runs.size()), true, 8, 6},
        {"run open at the end", runs, Runs(3, false, 8, 3), true, 8, 3},
        {"zero minimum", runs, Runs(0, true, 0, runs.size()), false, 0, 0},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.name);
        ProgressRecorder recorder;
        FindOutcome got = EngineFind(c.data, c.query, FIND_WINDOW_LENGTH, 1, recorder);
        EXPECT_EQ(got.rc, RC_SUCCESS);
        EXPECT_EQ(got.found, c.found);
        EXPECT_EQ(got.pos, c.pos);
        EXPECT_EQ(got.length, c.length);
    }
    // 0x80 alone does not carry bit 0.
    ProgressRecorder recorder;
    // Cutting the range to one byte removes the FF, so only the partly matching 80 is left to
    // examine.
    FindQuery only80 = mask;
    only80.length = 1;
    FindOutcome got = EngineFind(Bytes({0x80, 0xFF}), only80, FIND_WINDOW_LENGTH, 1, recorder);
    EXPECT_FALSE(got.found);
}

TEST(FindEngine, ProgressAndCancel)
{
    // 200 bytes without a hit: the percentage grows at every second position.
    std::vector<BYTE> data(200, 0x11);
    ProgressRecorder all;
    FindOutcome got = EngineFind(data, Exact(Bytes({0x22}), 0, 200), FIND_WINDOW_LENGTH, 3, all);
    EXPECT_FALSE(got.found);
    // Percent p is reached at position 2p, so the calls come at positions 2, 4 and so on up to
    // 198. That makes 99; percent 100 would need position 200, which lies past the last byte.
    ASSERT_EQ(got.progress.size(), 99u);
    for (size_t i = 0; i < got.progress.size(); ++i)
        EXPECT_EQ(got.progress[i], static_cast<double>(i + 1));

    // A hit at a threshold position reports nothing there.
    data[2] = 0x22;
    ProgressRecorder upToHit;
    got = EngineFind(data, Exact(Bytes({0x22}), 0, 200), FIND_WINDOW_LENGTH, 3, upToHit);
    EXPECT_TRUE(got.found);
    EXPECT_EQ(got.pos, 2u);
    EXPECT_EQ(got.progress, std::vector<double>{}) << "position 2 matches, so percent 1 is not reported";

    // Cancelling at the first call: not found, success, no more calls.
    data[2] = 0x11;
    // The byte at 150 would be found by a scan that went on, so the miss expected below shows that
    // cancelling at position 2 really ended the search.
    data[150] = 0x22;
    ProgressRecorder cancel;
    cancel.cancelAtCall = 1;
    got = EngineFind(data, Exact(Bytes({0x22}), 0, 200), FIND_WINDOW_LENGTH, 3, cancel);
    EXPECT_EQ(got.rc, RC_SUCCESS);
    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.progress, std::vector<double>{1.0});

    // A failing callback ends the search with its code.
    ProgressRecorder failing;
    // Call numbers count from 1. The failing call is itself recorded, hence the two entries 1.0
    // and 2.0, and its code comes back unchanged as the result of the search.
    failing.failAtCall = 2;
    failing.failRc = 77;
    got = EngineFind(data, Exact(Bytes({0x22}), 0, 200), FIND_WINDOW_LENGTH, 3, failing);
    EXPECT_EQ(got.rc, 77u);
    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.progress, (std::vector<double>{1.0, 2.0}));
}

TEST(FindEngine, RangeThatWrapsGivesOutOfRange)
{
    std::vector<BYTE> data(4, 0);
    ProgressRecorder recorder;
    // 2 + UINT64_MAX wraps to 1, which lies inside the 4 bytes. Comparing only the sum with the
    // size would therefore accept this range.
    FindOutcome got = EngineFind(data, Exact(Bytes({1}), 2, UINT64_MAX), FIND_WINDOW_LENGTH, 1, recorder);
    EXPECT_EQ(got.rc, RC_OUT_OF_RANGE);
    EXPECT_FALSE(got.found);
}

TEST(FindEngine, PatternAcrossWindowSeam)
{
    // Small windows: a pattern straddling each seam is still found.
    std::vector<BYTE> data(100, 0);
    const std::vector<BYTE> pattern = Bytes({1, 2, 3, 4, 5});
    // Tries all 96 placements, 0 to 95. With 16-byte windows starting at 0, a pattern at 12 to 15
    // has bytes on both sides of position 16.
    for (UINT64 at = 0; at + pattern.size() <= data.size(); ++at) {
        std::vector<BYTE> d = data;
        std::memcpy(d.data() + at, pattern.data(), pattern.size());
        ProgressRecorder recorder;
        // The placement doubles as the seed, so the piece borders vary from one placement to the
        // next and yet repeat on every run.
        FindOutcome got = EngineFind(d, Exact(pattern, 0, d.size()), 16, at, recorder);
        ASSERT_TRUE(got.found) << "at " << at;
        EXPECT_EQ(got.pos, at);
    }
}

// The engine, fed in random pieces and windows, against the reference scan
// on random data: same hit, same progress calls, same cancellation.
TEST(FindEngine, MatchesReferenceOnRandomInput)
{
    // Every run draws fresh input. The seed and the round go into the trace, because they are
    // needed to replay a failure.
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        // A small alphabet makes partial and full matches frequent.
        const int alphabet = 2 + static_cast<int>(rng() % 4);
        // One round in ten may reach 4999 bytes, the others stay below 400. A size of 0 is
        // possible, which is why start is guarded against a modulo by zero further down.
        std::vector<BYTE> data(rng() % (round % 10 == 0 ? 5000 : 400));
        for (BYTE &b : data)
            b = static_cast<BYTE>(rng() % alphabet == 0 ? 0x61 + rng() % 3 : rng() % alphabet);
        FindQuery q;
        q.type = static_cast<int>(rng() % 4);
        // k serves both as pattern length and as minimum run length; the type decides which of the
        // two matters. About one round in fifty makes it 0, to cover the empty pattern and the
        // zero minimum.
        UINT64 k = 1 + rng() % 6;
        if (rng() % 50 == 0)
            k = 0;
        // For masks, two random values are ANDed so that few bits remain, and 0x63 keeps to bits
        // that the letters 0x61 to 0x63 can carry. Denser masks would hardly ever match.
        for (UINT64 j = 0; j < k; ++j)
            q.pattern.push_back(static_cast<BYTE>(q.type == 2 ? (rng() & rng() & 0x63) : rng() % alphabet));
        q.minimum = k;
        q.longer = rng() % 2;
        for (int c = 0x61; c <= 0x63; ++c)
            q.printable[c] = TRUE;
        // Byte 1 is frequent in the data, so counting it as printable in about half of the rounds
        // joins letters and small values into longer runs.
        q.printable[1] = rng() % 2;
        // The start may equal the size, which leaves nothing to search. The length may end one
        // byte past the data: with 10 bytes and start 4 it is 0 to 7, so the end is at most 11.
        q.start = data.empty() ? 0 : rng() % (data.size() + 1);
        q.length = rng() % (data.size() + 2 - q.start);
        if (rng() % 20 == 0)
            q.length += 5; // past the end: 2 when a window reaches there
        const UINT64 windowLength = rng() % 3 == 0 ? FIND_WINDOW_LENGTH : 1 + rng() % 40;
        ProgressRecorder refRecorder, engineRecorder;
        // Both recorders must cancel at the same call, otherwise the two outcomes would differ for
        // reasons that have nothing to do with the scan.
        if (rng() % 4 == 0)
            refRecorder.cancelAtCall = engineRecorder.cancelAtCall = 1 + static_cast<int>(rng() % 30);
        // The cached range is given as empty because BufferSource has no cache that could
        // influence where the first window ends.
        FindOutcome want = vxtest::ReferenceFind(data, q, windowLength, {0, 0}, refRecorder);
        FindOutcome got = EngineFind(data, q, windowLength, rng(), engineRecorder);
        ASSERT_EQ(got, want) << "type " << q.type << " k " << k << " start " << q.start << " length " << q.length
                             << " window " << windowLength;
    }
}

// The flag handed to the callback may be set later from elsewhere: the scan
// notices it within 16 MiB even when no progress call falls in between.
TEST(FindEngine, CancelFlagIsPolledBetweenProgressCalls)
{
    // 64 MiB is four times the distance within which the flag has to be noticed. The zeros contain
    // neither the pattern 1, 2 nor any printable byte, so no hit can end the scan first.
    const std::vector<BYTE> zeros(64 << 20, 0);
    for (int type : {0, 3}) {
        FindScanSetup setup;
        setup.type = type;
        const BYTE pattern[2] = {1, 2};
        BOOL printable[256] = {};
        setup.pPattern = pattern;
        setup.cbPattern = 2;
        setup.pbPrintable = printable;
        setup.cMinimum = 2;
        setup.start = 0;
        setup.length = 1ull << 40; // 1 % is far beyond the bytes fed here
        FindScanner scanner;
        scanner.Init(setup);
        // The window is declared as 1 GiB, larger than both feeds together, so the scan cannot
        // stop by reaching the end of its window.
        scanner.BeginWindow(0, 1ull << 30);
        // With the flag still clear the scan asks for more, which ties the stop below to the flag
        // and not to the setup.
        ASSERT_EQ(scanner.Feed(zeros.data(), 1000), FindScanStatus::More);
        // The store comes from another thread, but join completes it before the next Feed, so the
        // outcome does not depend on timing.
        std::thread([&] { std::atomic_ref<BOOL>(*scanner.CancelFlag()).store(TRUE); }).join();
        EXPECT_EQ(scanner.Feed(zeros.data(), zeros.size()), FindScanStatus::Stopped) << "type " << type;
        // A stop through the flag counts as a cancellation, not as an error, so the code stays at
        // success.
        EXPECT_EQ(scanner.Rc(), RC_SUCCESS);
    }
}

// A one-byte search over stretches of megabytes (a range so long that no
// progress threshold splits them) finds the first hit wherever it lies: in
// the first stretch, at either side of a boundary of the blocks scanned side
// by side, in the rest too short to split, at the last byte, and with hits
// in both blocks of a pair, the one of the second block nearer its start.
TEST(FindEngine, OneByteFindsTheFirstHitAcrossLongStretches)
{
    // 5 << 19 is 2621440, exactly 40 times 64 KiB. The extra 77 bytes leave a tail that is no
    // multiple of 64.
    const UINT64 n = (5ull << 19) + 77; // 2.5 MiB and a little
    // The 64 spare bytes leave room to shift the start by up to 63 and still have n bytes behind
    // it.
    std::vector<BYTE> storage(n + 64, 0x11);
    std::mt19937 rng(4242);
    for (UINT64 misalign : {0, 1, 63}) {
        BYTE *p = storage.data() + misalign;
        // Builds a new scanner for each search, so nothing carries over between cases. The
        // position written to *pHit is meaningful only when the status is Hit.
        auto find = [&](UINT64 *pHit) {
            FindScanSetup setup;
            const BYTE pattern[1] = {0xA5};
            setup.type = 0;
            setup.pPattern = pattern;
            setup.cbPattern = 1;
            setup.start = 0;
            setup.length = 1ull << 40;
            FindScanner scanner;
            scanner.Init(setup);
            scanner.BeginWindow(0, n);
            FindScanStatus status = scanner.Feed(p, n);
            *pHit = scanner.HitPosition();
            return status;
        };
        UINT64 hit = 0;
        // Confirms that the filler alone gives no hit. The answer is More because the range of
        // 2^40 bytes goes on far beyond this window.
        ASSERT_EQ(find(&hit), FindScanStatus::More) << "no hit, misalign " << misalign;
        std::vector<std::pair<UINT64, UINT64>> cases; // first hit, a later one (or none)
        // Places hits just before, on and just after each multiple of 64 KiB. For m = 0, m - 1
        // wraps to the largest value, and the test against n drops it.
        for (UINT64 m = 0; m <= n; m += 64 * 1024)
            for (UINT64 at : {m - 1, m, m + 1})
                if (at < n)
                    cases.push_back({at, at});
        cases.push_back({n - 1, n - 1});
        // Random pairs put a second hit behind the first. A scan that looks at two blocks together
        // must still report the smaller position, even if the later hit lies nearer the start of
        // its own block.
        for (int i = 0; i < 60; ++i) {
            UINT64 a = rng() % n, b = rng() % n;
            cases.push_back({std::min(a, b), std::max(a, b)});
        }
        for (const auto &[first, later] : cases) {
            p[first] = p[later] = 0xA5;
            ASSERT_EQ(find(&hit), FindScanStatus::Hit) << "misalign " << misalign << " at " << first;
            EXPECT_EQ(hit, first) << "misalign " << misalign << " later " << later;
            // Puts the filler back, since all cases share one buffer and a leftover hit would be
            // found by the cases that follow.
            p[first] = p[later] = 0x11;
        }
    }
}

// ---- Through a byte view ------------------------------------------------

class ShortWindows {
public:
    // Sets the window length for as long as the object lives. The destructor also runs when an
    // ASSERT returns early, so a short length does not stay in force for later tests.
    explicit ShortWindows(UINT64 cb) { FindSetWindowLength(cb); }
    ~ShortWindows() { FindSetWindowLength(0); }
};

// Counterpart of EngineFind that goes through the public view call, so that one query can be run
// on either path and compared with the same expectations.
FindOutcome ViewFind(HBYTEVIEW hView, const FindQuery &q, ProgressRecorder &recorder)
{
    FIND_PARAMS params{};
    params.type = static_cast<FIND_TYPE>(q.type);
    params.start = q.start;
    params.length = q.length;
    params.pfProgress = &ProgressRecorder::Callback;
    params.pUserData = &recorder;
    ByteBufferInit(&params.pattern);
    // Lends the query's own bytes to the buffer instead of copying them. They belong to the
    // vector, so the buffer must not be freed or grown through params.
    params.pattern.pEntries = const_cast<BYTE *>(q.pattern.data());
    params.pattern.cUsedEntries = params.pattern.cAllocatedEntries = q.pattern.size();
    std::memcpy(params.abPrintable, q.printable.data(), sizeof params.abPrintable);
    params.cMinimum = q.minimum;
    params.bLonger = q.longer;
    FindOutcome out;
    // The results start with values that no test expects, and bFound starts as TRUE. A find that
    // returned success without writing them would show up as a false hit.
    BYTEARRAYRANGE hit{12345, 678};
    BOOL bFound = TRUE;
    out.rc = ByteViewFind(hView, &params, &hit, &bFound);
    out.found = bFound != FALSE;
    if (out.found) {
        out.pos = hit.Pos;
        out.length = hit.Length;
    }
    out.progress = recorder.calls;
    return out;
}

// A byte view on the array, owned by the test.
class ViewOn : public vxtest::Held<HBYTEVIEW> {
public:
    // Uses EXPECT because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit ViewOn(HBYTEARRAY hArray) { EXPECT_EQ(ByteViewCreate(out(), hArray), RC_SUCCESS); }
};

TEST(ByteViewFind, KnownCasesOnOneAndManyPieces)
{
    const std::vector<BYTE> xxab = Bytes({0x78, 0x78, 0x41, 0x42, 0x78, 0x78});
    const std::vector<BYTE> runs = {'a', 'b', 0, 'a', 'b', 'c', 'd', 0, 'a', 'b', 'c', 'd', 'e', 'f', 0};
    struct Case {
        std::vector<BYTE> data;
        FindQuery query;
        bool found;
        UINT64 pos, length;
    };
    FindQuery mask = Exact(Bytes({0x81}), 0, 2);
    mask.type = 2;
    const Case cases[] = {
        {xxab, Exact(Bytes({0x41, 0x42}), 0, 6), true, 2, 2},
        {xxab, Exact(Bytes({0x41, 0x42}), 3, 3), false, 0, 0},
        {Bytes({0x80, 0xFF}), mask, true, 1, 1},
        {runs, Runs(4, false, 0, runs.size()), true, 3, 4},
        {runs, Runs(4, true, 0, runs.size()), true, 3, 4},
        {runs, Runs(5, false, 0, runs.size()), false, 0, 0},
        {runs, Runs(5, true, 0, runs.size()), true, 8, 6},
    };
    std::mt19937 rng(5);
    // Each case must give the same answer on both layouts. The generator has a fixed seed, so the
    // layouts are the same on every run.
    for (bool bManyPieces : {false, true}) {
        for (const Case &c : cases) {
            vxtest::ArrayRef array;
            vxtest::BuildArray(array, c.data, rng, bManyPieces ? 6 : 0, bManyPieces);
            ViewOn view(array);
            ProgressRecorder recorder;
            FindOutcome got = ViewFind(view, c.query, recorder);
            EXPECT_EQ(got.rc, RC_SUCCESS);
            EXPECT_EQ(got.found, c.found);
            EXPECT_EQ(got.pos, c.pos);
            EXPECT_EQ(got.length, c.length);
        }
    }
}

TEST(ByteViewFind, CancelAtFirstCallAndFailures)
{
    // Must exist before the failing find below, so that it catches the message checked afterwards.
    vxtest::TraceCapture trace;
    std::vector<BYTE> data(1000, 0x11);
    // The hit lies at 900, while one percent is only 10 positions, so the first and third progress
    // calls both come long before it.
    data[900] = 0x22;
    vxtest::ArrayRef array;
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, data.data(), data.size()), RC_SUCCESS);
    ViewOn view(array);
    ProgressRecorder cancel;
    cancel.cancelAtCall = 1;
    FindOutcome got = ViewFind(view, Exact(Bytes({0x22}), 0, 1000), cancel);
    EXPECT_EQ(got.rc, RC_SUCCESS);
    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.progress, std::vector<double>{1.0});

    ProgressRecorder failing;
    failing.failAtCall = 3;
    failing.failRc = 42;
    got = ViewFind(view, Exact(Bytes({0x22}), 0, 1000), failing);
    EXPECT_EQ(got.rc, 42u);
    EXPECT_FALSE(got.found);
    EXPECT_TRUE(trace.Contains("Encountered error 'Create Python object' ('42')"));

    // A window that reaches past the end: 2.  One that ends first: the hit.
    ProgressRecorder past;
    // 500 + 501 is 1001, one more than the array holds. The error wins although the byte at 900
    // lies inside the range.
    got = ViewFind(view, Exact(Bytes({0x22}), 500, 501), past);
    EXPECT_EQ(got.rc, RC_OUT_OF_RANGE);
    ProgressRecorder wrap;
    // 5 + ~0 wraps to 4, an end below the start.
    got = ViewFind(view, Exact(Bytes({0x22}), 5, ~0ull), wrap);
    EXPECT_EQ(got.rc, RC_OUT_OF_RANGE);

    FIND_PARAMS params{};
    ByteBufferInit(&params.pattern);
    BYTEARRAYRANGE hit{};
    // Starts as TRUE so that the check after the first call proves that the find clears it even
    // when it rejects its parameters.
    BOOL bFound = TRUE;
    const int32_t badType = 4; // as a C caller may pass it
    // Copies the raw bytes because converting an integer outside an enum's range to that enum can
    // be undefined in C++.
    std::memcpy(&params.type, &badType, sizeof badType);
    EXPECT_EQ(ByteViewFind(view, &params, &hit, &bFound), RC_INVALID_PARAMETER);
    EXPECT_FALSE(bFound);
    params.type = FIND_TYPE_HEX;
    params.pattern.cUsedEntries = 3; // bytes claimed, none there
    EXPECT_EQ(ByteViewFind(view, &params, &hit, &bFound), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewFind(view, nullptr, &hit, &bFound), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewFind(view, &params, nullptr, &bFound), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteViewFind(nullptr, &params, &hit, &bFound), RC_INVALID_PARAMETER);
}

TEST(ByteViewFind, MatchesAcrossPieceBorders)
{
    // Every placement of a pattern over an array of many small pieces.
    std::mt19937 rng(9);
    // The filler used below equals the first pattern byte, so every position before the pattern
    // looks like a start and fails only at the second byte, where DE stands in place of AD.
    const std::vector<BYTE> pattern = Bytes({0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03});
    for (UINT64 at = 0; at + pattern.size() <= 120; ++at) {
        std::vector<BYTE> data(120, 0xDE);
        std::memcpy(data.data() + at, pattern.data(), pattern.size());
        vxtest::ArrayRef array;
        vxtest::BuildArray(array, data, rng, 40, at % 2 == 0);
        ViewOn view(array);
        ProgressRecorder recorder;
        FindOutcome got = ViewFind(view, Exact(pattern, 0, data.size()), recorder);
        ASSERT_TRUE(got.found) << "at " << at;
        EXPECT_EQ(got.pos, at);
    }
}

// Whether one piece that hands out direct pointers holds the range (then an
// access copies nothing and leaves the cache alone).
bool OneDirectPiece(HBYTEARRAY hArray, UINT64 pos, UINT64 cb)
{
    // The shared lock is held until the piece and its storage have been examined, so the layout
    // cannot change between the query and the use of its result.
    ByteArrayLockShared(hArray);
    BYTEARRAY_PIECE piece{};
    // The piece is read only if the query succeeded. A piece at 100 of length 50 holds 30 bytes
    // from 120, since both end at 150, but not 31.
    bool bOne = ByteArrayQueryPieceAt(hArray, pos, &piece) == RC_SUCCESS && pos + cb <= piece.position + piece.length &&
                ByteStorageHasDirectAccess(piece.hStorage);
    ByteArrayUnlockShared(hArray);
    return bOne;
}

// The view's find against the reference scan: random data, random piece
// layouts (memory and Gio-backed pieces), short random windows, and
// repeated finds on one view that start after the previous hit, as the find
// panel does, so that the cached range decides first windows.
TEST(ByteViewFind, MatchesReferenceOnRandomLayouts)
{
    vxtest::TraceCapture trace;
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const int alphabet = 2 + static_cast<int>(rng() % 3);
        // At least one byte, because the start is drawn modulo the size.
        std::vector<BYTE> data(1 + rng() % 1500);
        for (BYTE &b : data)
            b = static_cast<BYTE>(rng() % 3 == 0 ? 0x61 + rng() % 2 : rng() % alphabet);
        vxtest::ArrayRef array;
        vxtest::BuildArray(array, data, rng, rng() % 60, rng() % 2 == 0);
        const UINT64 window = 4 + rng() % 200;
        // Has to live through all finds of the round, since the reference is told the same window
        // length.
        ShortWindows shortWindows(window);
        ViewOn view(array);
        FindQuery q;
        q.type = static_cast<int>(rng() % 4);
        const UINT64 k = 1 + rng() % 5;
        for (UINT64 j = 0; j < k; ++j)
            q.pattern.push_back(static_cast<BYTE>(q.type == 2 ? (rng() & 0x63) : rng() % alphabet));
        q.minimum = k;
        q.longer = rng() % 2;
        q.printable[0x61] = q.printable[0x62] = TRUE;
        q.printable[1] = rng() % 2;
        UINT64 start = rng() % data.size();
        // Up to 20 finds share one view, so each begins with the cache that the previous one left
        // behind.
        for (int find = 0; find < 20 && start < data.size(); ++find) {
            q.start = start;
            q.length = data.size() - start;
            // Now and then the range ends early, possibly with length 0. It never passes the end
            // of the data, so this test does not produce out-of-range results.
            if (rng() % 8 == 0)
                q.length = rng() % q.length;
            // Read right before the find, because the reference needs the cached range as it
            // stands at that moment to predict the same windows.
            BYTEARRAYRANGE cached{};
            ASSERT_EQ(ByteViewQueryAvailableRange(view, &cached), RC_SUCCESS);
            ProgressRecorder refRecorder, viewRecorder;
            if (rng() % 6 == 0)
                refRecorder.cancelAtCall = viewRecorder.cancelAtCall = 1 + static_cast<int>(rng() % 20);
            // Receives the start and length of each window the reference reads, in order; the loop
            // below replays them to predict the cache.
            std::vector<std::array<UINT64, 2>> windows;
            FindOutcome want =
                vxtest::ReferenceFind(data, q, window, {cached.Pos, cached.Length}, refRecorder, &windows);
            FindOutcome got = ViewFind(view, q, viewRecorder);
            ASSERT_EQ(got, want) << "find " << find << " type " << q.type << " k " << k << " start " << q.start
                                 << " length " << q.length << " window " << window << " cached " << cached.Pos
                                 << "+" << cached.Length;
            // Each window read is gathered into the cache unless one direct
            // piece or the cache itself holds it.
            for (const auto &w : windows) {
                // With a cached range 100+50, the window 120+30 is held but 120+31 is not and
                // would replace it. The length test keeps an empty cache from seeming to hold an
                // empty window at the same position.
                const bool bCacheHolds = cached.Length > 0 && w[0] >= cached.Pos &&
                                         w[0] + w[1] <= cached.Pos + cached.Length;
                // The order of the windows matters: each gathered window replaces the range that
                // the next one is compared with.
                if (!OneDirectPiece(array, w[0], w[1]) && !bCacheHolds)
                    cached = BYTEARRAYRANGE{w[0], w[1]};
            }
            // Checks the prediction against the real cache, which catches a find that reads other
            // windows than the reference even when the hit is the same.
            BYTEARRAYRANGE after{};
            ASSERT_EQ(ByteViewQueryAvailableRange(view, &after), RC_SUCCESS);
            ASSERT_EQ(after.Pos, cached.Pos);
            ASSERT_EQ(after.Length, cached.Length);
            if (!got.found)
                break;
            // Goes on one byte after the start of the hit, not after its end, so overlapping hits
            // are visited too: after a hit at 7 of length 3 the next search starts at 8.
            start = got.pos + 1;
        }
    }
}

} // namespace
