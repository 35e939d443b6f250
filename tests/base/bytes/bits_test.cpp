// Bit access: reshaping bit ranges in the three layouts and merging values
// into bit ranges, against tables of known answers and a bit-by-bit model.
#include "arraybuilder.h"
#include "bits.h"
#include "bits_int.h"
#include "byteview.h"
#include "rc.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Bit positions count from the most significant bit of byte 0, so position 9 is bit 0x40 of byte
// 1. Every expected value in these tests rests on this order.
int BitAt(const Bytes &b, UINT64 p)
{
    return (b[p / 8] >> (7 - p % 8)) & 1;
}

void SetBit(Bytes &b, UINT64 p, int v)
{
    // Position 10 gives mask 0x20 in byte 1. Clearing uses ~mask, which is promoted to int, hence
    // the cast back to BYTE.
    BYTE mask = static_cast<BYTE>(0x80 >> (p % 8));
    b[p / 8] = static_cast<BYTE>(v ? (b[p / 8] | mask) : (b[p / 8] & ~mask));
}

// The covering bytes of {pos, n} in `all`.
Bytes Covering(const Bytes &all, UINT64 pos, UINT64 n)
{
    // The copy starts at byte pos / 8, but callers go on passing the unreduced pos. For pos 12 and
    // 16 bits these are bytes 1 to 3, since the range ends inside bit 27.
    return Bytes(all.begin() + pos / 8, all.begin() + pos / 8 + BitsCoveringBytes(pos, n));
}

// Hands BitsReshape only the covering bytes, so a read outside them is not hidden by neighbouring
// data.
Bytes Reshape(const Bytes &all, UINT64 pos, UINT64 n, int alignment)
{
    Bytes covering = Covering(all, pos, n);
    BYTEBUFFER bits;
    ByteBufferInit(&bits);
    const BYTE *p = nullptr;
    UINT64 cb = 0;
    EXPECT_EQ(BitsReshape(covering.data(), pos, n, alignment, &bits, &p, &cb), RC_SUCCESS);
    // p can point straight into covering, as it does for byte-aligned ranges, so the result is
    // copied out while covering and bits are both still alive. Clearing bits has to come after
    // this.
    Bytes out(p, p + cb);
    ByteBufferClear(&bits);
    return out;
}

// What each layout should hold, bit by bit.
Bytes ModelReshape(const Bytes &all, UINT64 pos, UINT64 n, int alignment)
{
    const UINT64 m = (n + 7) / 8;
    if (alignment == BITS_ALIGN_NONE) {
        // This layout keeps the bits at their offset within the first byte, so it can need one
        // byte more than the other two: 2 bits at position 7 take two bytes here and one there.
        Bytes out(BitsCoveringBytes(pos, n), 0);
        for (UINT64 i = 0; i < n; ++i)
            SetBit(out, pos % 8 + i, BitAt(all, pos + i));
        return out;
    }
    Bytes out(m, 0);
    // Right alignment puts the padding zeros in front. For 3 bits m is 1 and first is 5, so the
    // bits 110 become 0x06, while left alignment starts at 0 and gives 0xC0.
    const UINT64 first = alignment == BITS_ALIGN_LEFT ? 0 : 8 * m - n;
    for (UINT64 i = 0; i < n; ++i)
        SetBit(out, first + i, BitAt(all, pos + i));
    return out;
}

// pos and n count bits; right, left and none are the whole expected output, padding included.
struct ReadCase {
    Bytes data;
    UINT64 pos, n;
    Bytes right, left, none;
};

TEST(Bits, ReadTable)
{
    // In the third row, bits 12 to 27 are the hex digits 4, 5, 6 and 7. Packed to either side they
    // are 45 67, and kept at offset 4 they are 04 56 70.
    const ReadCase cases[] = {
        {{0xB6}, 5, 3, {0x06}, {0xC0}, {0x06}},
        {{0xAB, 0xCD}, 4, 8, {0xBC}, {0xBC}, {0x0B, 0xC0}},
        {{0x12, 0x34, 0x56, 0x78}, 12, 16, {0x45, 0x67}, {0x45, 0x67}, {0x04, 0x56, 0x70}},
        // Byte-aligned ranges come back as they are in every layout.
        {{0x12, 0x34, 0x56}, 8, 16, {0x34, 0x56}, {0x34, 0x56}, {0x34, 0x56}},
        {{0xFF}, 0, 1, {0x01}, {0x80}, {0x80}},
        {{0xFF, 0xFF}, 7, 2, {0x03}, {0xC0}, {0x01, 0x80}},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE("pos " + std::to_string(c.pos) + " bits " + std::to_string(c.n));
        Bytes all = c.data;
        EXPECT_EQ(Reshape(all, c.pos, c.n, BITS_ALIGN_RIGHT), c.right);
        EXPECT_EQ(Reshape(all, c.pos, c.n, BITS_ALIGN_LEFT), c.left);
        EXPECT_EQ(Reshape(all, c.pos, c.n, BITS_ALIGN_NONE), c.none);
    }
}

TEST(Bits, AlignedRangeIsReturnedWithoutCopy)
{
    // Only three bytes exist although the range below starts at bit 16: the pointer passed is
    // already that of the first covering byte, so pos matters only through its offset within a
    // byte.
    const Bytes covering = {1, 2, 3};
    BYTEBUFFER bits;
    ByteBufferInit(&bits);
    for (int alignment : {BITS_ALIGN_NONE, BITS_ALIGN_LEFT, BITS_ALIGN_RIGHT}) {
        const BYTE *p = nullptr;
        UINT64 cb = 0;
        ASSERT_EQ(BitsReshape(covering.data(), 16, 24, alignment, &bits, &p, &cb), RC_SUCCESS);
        EXPECT_EQ(p, covering.data());
        EXPECT_EQ(cb, 3u);
    }
    // The scratch buffer was never allocated in any layout, which is also why the test has nothing
    // to clear.
    EXPECT_EQ(bits.pEntries, nullptr);
}

TEST(Bits, ReshapeMatchesModel)
{
    // The seed differs on each run. SCOPED_TRACE prints it with a failure, so that a failing
    // sequence can be repeated by putting the number in here.
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int round = 0; round < 20000; ++round) {
        Bytes all(1 + rng() % 12);
        for (BYTE &b : all)
            b = static_cast<BYTE>(rng());
        const UINT64 total = 8 * all.size();
        const UINT64 pos = rng() % total;
        // pos is below total, so the modulus is at least 1 and n runs from 1 to total - pos: the
        // range is never empty and never leaves the data.
        const UINT64 n = 1 + rng() % (total - pos);
        for (int alignment : {BITS_ALIGN_NONE, BITS_ALIGN_LEFT, BITS_ALIGN_RIGHT})
            ASSERT_EQ(Reshape(all, pos, n, alignment), ModelReshape(all, pos, n, alignment))
                << "pos " << pos << " bits " << n << " layout " << alignment;
    }
}

// offset counts bits from the start of target, and the last n bits of value go there. want is the
// whole target afterwards, so bits around the range are checked too.
struct WriteCase {
    Bytes target;
    int offset;
    UINT64 n;
    Bytes value;
    Bytes want;
};

TEST(Bits, OverlayTable)
{
    // In the second row the bits 0101 straddle a byte border: 01 ends the first byte (0x01) and 01
    // begins the second (0x40). In the third, 0x1F has a set bit above the four wanted, which must
    // not reach the target.
    const WriteCase cases[] = {
        {{0xFF}, 5, 3, {0x05}, {0xFD}},
        {{0x00, 0x00}, 6, 4, {0x05}, {0x01, 0x40}},
        {{0x00}, 2, 4, {0x1F}, {0x3C}},
        {{0xFF, 0xFF, 0xFF}, 4, 16, {0x12, 0x34}, {0xF1, 0x23, 0x4F}},
        {{0xAA}, 0, 8, {0x55}, {0x55}},
    };
    for (const WriteCase &c : cases) {
        Bytes target = c.target;
        ASSERT_EQ(BitsOverlay(target.data(), target.size(), c.value.data(), c.value.size(), c.offset, c.n),
                  RC_SUCCESS);
        EXPECT_EQ(target, c.want) << "offset " << c.offset << " bits " << c.n;
    }
}

TEST(Bits, OverlayMatchesModel)
{
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int round = 0; round < 20000; ++round) {
        const int offset = static_cast<int>(rng() % 8);
        // Up to 70 bits at an offset of up to 7 span as many as ten bytes, so ranges wider than a
        // 64-bit word are covered.
        const UINT64 n = 1 + rng() % 70;
        Bytes target(BitsCoveringBytes(offset, n));
        for (BYTE &b : target)
            b = static_cast<BYTE>(rng());
        Bytes value((n + 7) / 8);
        // The unused leading bits of value are random as well, so an overlay that let them through
        // would differ from the model.
        for (BYTE &b : value)
            b = static_cast<BYTE>(rng());
        Bytes want = target;
        // The source starts n bits before the end of value: for 10 bits in two bytes that is bit
        // 6.
        for (UINT64 i = 0; i < n; ++i)
            SetBit(want, offset + i, BitAt(value, 8 * value.size() - n + i));
        Bytes got = target;
        ASSERT_EQ(BitsOverlay(got.data(), got.size(), value.data(), value.size(), offset, n), RC_SUCCESS);
        ASSERT_EQ(got, want) << "offset " << offset << " bits " << n;
    }
}

// A failed overlay must leave the target as it was, not half written. The range is unaligned, with
// 4 bits at offset 6.
TEST(Bits, OverlayAllocationFailure)
{
    Bytes target = {0x00, 0x00};
    const Bytes value = {0x05};
    MemorySetFailAfter(0);
    EXPECT_EQ(BitsOverlay(target.data(), 2, value.data(), 1, 6, 4), RC_OUT_OF_MEMORY);
    // Turned off right after the one call under test, so the failure does not carry over into
    // later allocations.
    MemorySetFailAfter(-1);
    EXPECT_EQ(target, (Bytes{0x00, 0x00}));
}

// ---- Through a view and into an array -------------------------------------

Bytes ReadAll(HBYTEARRAY hArray)
{
    UINT64 cb = 0;
    EXPECT_EQ(ByteArrayQueryLength(hArray, &cb), RC_SUCCESS);
    // An empty array has no range to access, so the view is skipped.
    if (cb == 0)
        return {};
    auto view = vxtest::Made(ByteViewCreate, hArray);
    BYTEARRAYRANGE range{0, cb};
    const BYTE *p = nullptr;
    EXPECT_EQ(ByteViewAccess(view, &range, &p), RC_SUCCESS);
    // Copied here because p is borrowed from the view, which is local to this function.
    return Bytes(p, p + cb);
}

// With pRc null any failure fails the test; otherwise the code goes to the caller to compare.
// alignment is an int so that a test can pass values outside the enum. On failure p and cb are not
// read and the result is empty.
Bytes AccessBits(HBYTEVIEW hView, UINT64 pos, UINT64 n, int alignment, RC *pRc = nullptr)
{
    BYTEARRAYRANGE bits{pos, n};
    const BYTE *p = nullptr;
    UINT64 cb = 0;
    RC rc = ByteViewAccessBits(hView, &bits, static_cast<BYTE_ALIGNMENT>(alignment), &p, &cb);
    if (pRc != nullptr)
        *pRc = rc;
    else
        EXPECT_EQ(rc, RC_SUCCESS);
    return rc == RC_SUCCESS ? Bytes(p, p + cb) : Bytes();
}

TEST(BitsInArray, ReadTableThroughView)
{
    // A fixed seed, so the array is built the same way on every run.
    std::mt19937 rng(3);
    const ReadCase cases[] = {
        {{0xB6}, 5, 3, {0x06}, {0xC0}, {0x06}},
        {{0xAB, 0xCD}, 4, 8, {0xBC}, {0xBC}, {0x0B, 0xC0}},
        {{0x12, 0x34, 0x56, 0x78}, 12, 16, {0x45, 0x67}, {0x45, 0x67}, {0x04, 0x56, 0x70}},
    };
    for (const ReadCase &c : cases) {
        vxtest::ArrayRef array;
        vxtest::BuildArray(array, c.data, rng, 3, true);
        auto view = vxtest::Made(ByteViewCreate, array);
        EXPECT_EQ(AccessBits(view, c.pos, c.n, BYTE_ALIGNMENT_RIGHT), c.right);
        EXPECT_EQ(AccessBits(view, c.pos, c.n, BYTE_ALIGNMENT_LEFT), c.left);
        EXPECT_EQ(AccessBits(view, c.pos, c.n, BYTE_ALIGNMENT_NONE), c.none);
    }
}

TEST(BitsInArray, BadReads)
{
    vxtest::TraceCapture trace;
    vxtest::ArrayRef array;
    const Bytes data = {1, 2, 3};
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, data.data(), data.size()), RC_SUCCESS);
    auto view = vxtest::Made(ByteViewCreate, array);
    // The array has 24 bits, so 17+8 ends one bit too far. ~0ull - 3 plus 8 wraps round to 4,
    // which a plain check of pos + n against 24 would accept; ~0ull - 30 plus 16 does not wrap and
    // is simply far past the end.
    struct Row {
        UINT64 pos, n;
        int alignment;
        RC rc;
    } rows[] = {
        {0, 0, BYTE_ALIGNMENT_RIGHT, RC_INVALID_PARAMETER}, {0, 8, 3, RC_INVALID_PARAMETER},
        {0, 8, -1, RC_INVALID_PARAMETER},                    {17, 8, BYTE_ALIGNMENT_RIGHT, RC_OUT_OF_RANGE},
        {24, 1, BYTE_ALIGNMENT_LEFT, RC_OUT_OF_RANGE},       {~0ull - 3, 8, BYTE_ALIGNMENT_NONE, RC_OUT_OF_RANGE},
        {~0ull - 30, 16, BYTE_ALIGNMENT_NONE, RC_OUT_OF_RANGE},
    };
    for (const auto &row : rows) {
        RC rc = 0;
        AccessBits(view, row.pos, row.n, row.alignment, &rc);
        EXPECT_EQ(rc, row.rc) << row.pos << "+" << row.n << " layout " << row.alignment;
    }
    // The same view still reads correctly after the rejected calls.
    EXPECT_EQ(AccessBits(view, 16, 8, BYTE_ALIGNMENT_RIGHT), Bytes{3});
}

struct Notice {
    BOOL bWill;
    BYTEARRAY_CHANGE kind;
    BYTEARRAY_OPERATION operation;
    UINT64 pos, length;
    bool operator==(const Notice &o) const
    {
        return bWill == o.bWill && kind == o.kind && operation == o.operation && pos == o.pos && length == o.length;
    }
};

// Records each notice before deciding on the result, so a refused operation is in the list too.
// The array hands the object back through pUserData, as Callback is static.
struct Listener {
    std::vector<Notice> notices;
    BYTEARRAY_OPERATION failOn = static_cast<BYTEARRAY_OPERATION>(0);
    static RC Callback(HBYTEARRAY, void *pUserData, BOOL bWill, BYTEARRAY_CHANGE kind, BYTEARRAY_OPERATION operation,
                       const BYTEARRAYRANGE *pRange)
    {
        auto *self = static_cast<Listener *>(pUserData);
        self->notices.push_back({bWill, kind, operation, pRange->Pos, pRange->Length});
        // Only the notice ahead of an operation can refuse it. 55 is just a number the test can
        // recognise when it comes back from the write.
        return bWill && operation == self->failOn ? 55 : 0;
    }
};

// The vector keeps ownership of the bytes: it must outlive the returned buffer and not be resized
// meanwhile, and the buffer must not go to ByteBufferClear.
BYTEBUFFER BufferOf(Bytes &bytes)
{
    BYTEBUFFER b;
    ByteBufferInit(&b);
    b.pEntries = bytes.data();
    b.cUsedEntries = b.cAllocatedEntries = bytes.size();
    return b;
}

TEST(BitsInArray, WriteTable)
{
    std::mt19937 rng(4);
    const WriteCase cases[] = {
        {{0xFF}, 5, 3, {0x05}, {0xFD}},
        {{0x00, 0x00}, 6, 4, {0x05}, {0x01, 0x40}},
        {{0x00}, 2, 4, {0x1F}, {0x3C}},
        // Only the last bits of a longer value are written.
        {{0x00, 0x00}, 4, 8, {0x77, 0xAB}, {0x0A, 0xB0}},
        {{0x00, 0x00, 0x00}, 8, 16, {0x99, 0x12, 0x34}, {0x00, 0x12, 0x34}},
    };
    for (const WriteCase &c : cases) {
        vxtest::ArrayRef array;
        // A byte ahead of the target shifts every range by 8 bits, so the byte part of the
        // position counts, and a write that spills to the left shows up.
        Bytes prefix = {0xEE};
        Bytes data = prefix;
        data.insert(data.end(), c.target.begin(), c.target.end());
        vxtest::BuildArray(array, data, rng, 2, false);
        Bytes value = c.value;
        BYTEBUFFER buffer = BufferOf(value);
        BYTEARRAYRANGE bits{8 + static_cast<UINT64>(c.offset), c.n};
        ASSERT_EQ(ByteArrayWriteBufferBits(array, &bits, &buffer), RC_SUCCESS);
        Bytes want = prefix;
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(ReadAll(array), want) << "offset " << c.offset << " bits " << c.n;
    }
}

TEST(BitsInArray, UnalignedWriteIsOneBracketAroundDeleteAndInsert)
{
    vxtest::ArrayRef array;
    const Bytes data = {0x00, 0x00, 0x00};
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, data.data(), data.size()), RC_SUCCESS);
    Listener listener;
    // Registered after the array is filled, so the list holds only notices of the write.
    ASSERT_EQ(ByteArrayAddChangeCallback(array, &Listener::Callback, &listener), RC_SUCCESS);
    Bytes value = {0x05};
    BYTEBUFFER buffer = BufferOf(value);
    // Bits 14 to 17 lie in bytes 1 and 2, which is why the notices below carry the byte range 1, 2
    // rather than the bit range.
    BYTEARRAYRANGE bits{14, 4};
    ASSERT_EQ(ByteArrayWriteBufferBits(array, &bits, &buffer), RC_SUCCESS);
    const BYTEARRAY_CHANGE k = BYTEARRAY_CHANGE_NUMBER;
    const std::vector<Notice> want = {
        {TRUE, k, BYTEARRAY_OPERATION_EDITING, 1, 2}, {TRUE, k, BYTEARRAY_OPERATION_DELETE, 1, 2},
        {FALSE, k, BYTEARRAY_OPERATION_DELETE, 1, 2}, {TRUE, k, BYTEARRAY_OPERATION_INSERT, 1, 2},
        {FALSE, k, BYTEARRAY_OPERATION_INSERT, 1, 2}, {FALSE, k, BYTEARRAY_OPERATION_EDITING, 1, 2},
    };
    EXPECT_EQ(listener.notices, want);
    EXPECT_EQ(ReadAll(array), (Bytes{0x00, 0x01, 0x40}));

    // A failing insert: the bracket is still closed and the code returned.
    vxtest::TraceCapture trace;
    listener.notices.clear();
    listener.failOn = BYTEARRAY_OPERATION_INSERT;
    EXPECT_EQ(ByteArrayWriteBufferBits(array, &bits, &buffer), 55u);
    // back() on an empty vector is undefined, so the test stops here if nothing was recorded.
    ASSERT_FALSE(listener.notices.empty());
    EXPECT_EQ(listener.notices.back(), (Notice{FALSE, k, BYTEARRAY_OPERATION_EDITING, 1, 2}));
}

TEST(BitsInArray, IntegerWrites)
{
    // Rows with a nonzero rc leave want empty, because the array must then still be all zeros. The
    // array has 32 bits; ~0ull - 4 plus 16 wraps to 11, so an unguarded sum would look in range.
    struct Row {
        UINT64 pos, n;
        UINT64 value;
        ENDIAN_TYPE order;
        RC rc;
        Bytes want;
    } rows[] = {
        {8, 16, 0x1234, ENDIAN_BIG, 0, {0x00, 0x12, 0x34, 0x00}},
        {8, 16, 0x1234, ENDIAN_LITTLE, 0, {0x00, 0x34, 0x12, 0x00}},
        {4, 12, 0xABC, ENDIAN_BIG, 0, {0x0A, 0xBC, 0x00, 0x00}},
        // Little-endian into an unaligned range: the encoded bytes are one
        // bit string whose last 12 bits are written.
        {4, 12, 0xABC, ENDIAN_LITTLE, 0, {0x0C, 0x0A, 0x00, 0x00}}, // BC 0A, last 12 bits
        {0, 65, 1, ENDIAN_BIG, RC_OUT_OF_RANGE, {}},
        {0, 0, 1, ENDIAN_BIG, RC_BUFFER_TOO_SMALL, {}},
        {0, 8, 1, 7, RC_INVALID_PARAMETER, {}},
        {~0ull - 4, 16, 1, ENDIAN_BIG, RC_OUT_OF_RANGE, {}},
        {30, 8, 1, ENDIAN_BIG, RC_OUT_OF_RANGE, {}},
    };
    vxtest::TraceCapture trace;
    for (const auto &row : rows) {
        vxtest::ArrayRef array;
        const Bytes zeros(4, 0);
        ASSERT_EQ(ByteArrayInsertBytes(array, 0, zeros.data(), zeros.size()), RC_SUCCESS);
        BYTEARRAYRANGE bits{row.pos, row.n};
        EXPECT_EQ(ByteArrayWriteUnsignedInt(array, &bits, row.value, row.order), row.rc) << row.pos << "+" << row.n;
        if (row.rc == 0) {
            EXPECT_EQ(ReadAll(array), row.want);
        } else {
            EXPECT_EQ(ReadAll(array), zeros);
        }
    }
    vxtest::ArrayRef array;
    const Bytes zeros(2, 0);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, zeros.data(), zeros.size()), RC_SUCCESS);
    // -2 in ten bits is 1111111110. From bit 3 on, five ones fill the first byte (0x1F) and 11110
    // begins the second (0xF0).
    BYTEARRAYRANGE bits{3, 10};
    ASSERT_EQ(ByteArrayWriteSignedInt(array, &bits, -2, ENDIAN_BIG), RC_SUCCESS);
    EXPECT_EQ(ReadAll(array), (Bytes{0x1F, 0xF0}));
}

TEST(BitsInArray, BadWrites)
{
    vxtest::TraceCapture trace;
    vxtest::ArrayRef array;
    const Bytes zeros(4, 0);
    ASSERT_EQ(ByteArrayInsertBytes(array, 0, zeros.data(), zeros.size()), RC_SUCCESS);
    Bytes value = {1};
    BYTEBUFFER buffer = BufferOf(value);
    // Writing zero bits from a buffer succeeds and changes nothing, unlike the zero-bit integer
    // write above. The null arguments are still rejected with that empty range, so they are
    // checked regardless of its length.
    BYTEARRAYRANGE none{5, 0}, wide{3, 9}, past{28, 8};
    EXPECT_EQ(ByteArrayWriteBufferBits(array, &none, &buffer), RC_SUCCESS);
    EXPECT_EQ(ByteArrayWriteBufferBits(array, &wide, &buffer), RC_INVALID_PARAMETER) << "9 bits from one byte";
    EXPECT_EQ(ByteArrayWriteBufferBits(array, &past, &buffer), RC_OUT_OF_RANGE);
    EXPECT_EQ(ByteArrayWriteBufferBits(array, &none, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(ByteArrayWriteBufferBits(nullptr, &none, &buffer), RC_INVALID_PARAMETER);
    EXPECT_EQ(ReadAll(array), zeros);
}

// Random reads in all layouts and random writes over arrays of many pieces,
// checked bit by bit against a model.
TEST(BitsInArray, RandomReadsAndWritesMatchModel)
{
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int layout = 0; layout < 20; ++layout) {
        Bytes model(1 + rng() % 64);
        for (BYTE &b : model)
            b = static_cast<BYTE>(rng());
        vxtest::ArrayRef array;
        vxtest::BuildArray(array, model, rng, rng() % 20, layout % 2 == 0);
        // One view stays open through all the writes, so the reads also check that it follows
        // edits and does not return older bytes.
        auto view = vxtest::Made(ByteViewCreate, array);
        for (int step = 0; step < 300; ++step) {
            const UINT64 total = 8 * model.size();
            const UINT64 pos = rng() % total;
            // The cap of 80 bits keeps steps short while still passing the width of a 64-bit word.
            const UINT64 n = 1 + rng() % std::min<UINT64>(total - pos, 80);
            if (rng() % 3 == 0) {
                // Sometimes one byte longer than needed, so the write must count from the end of
                // the value.
                Bytes value((n + 7) / 8 + rng() % 2);
                for (BYTE &b : value)
                    b = static_cast<BYTE>(rng());
                BYTEBUFFER buffer = BufferOf(value);
                BYTEARRAYRANGE bits{pos, n};
                ASSERT_EQ(ByteArrayWriteBufferBits(array, &bits, &buffer), RC_SUCCESS);
                for (UINT64 i = 0; i < n; ++i)
                    SetBit(model, pos + i, BitAt(value, 8 * value.size() - n + i));
                // The whole array is compared, so a change outside the written range is caught at
                // the step that made it.
                ASSERT_EQ(ReadAll(array), model) << "after writing " << pos << "+" << n;
            } else {
                // The same number goes to AccessBits as a BYTE_ALIGNMENT and to ModelReshape as a
                // BITS_ALIGN value, so the two sets of constants have to agree.
                const int alignment = static_cast<int>(rng() % 3);
                ASSERT_EQ(AccessBits(view, pos, n, alignment), ModelReshape(model, pos, n, alignment))
                    << pos << "+" << n << " layout " << alignment;
            }
        }
    }
}

} // namespace
