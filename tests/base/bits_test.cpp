// Bit access: reshaping bit ranges in the three layouts and merging values
// into bit ranges, against tables of known answers and a bit-by-bit model.
#include "bits_int.h"
#include "rc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Bits count from the most significant end: position 0 is the 0x80 bit of byte 0, and position 10
// is byte 1 shifted right by 5.
int BitAt(const Bytes &b, UINT64 p)
{
    return (b[p / 8] >> (7 - p % 8)) & 1;
}

// Clears as well as sets, so the overlay model can write zeros over bits that were one.
void SetBit(Bytes &b, UINT64 p, int v)
{
    BYTE mask = static_cast<BYTE>(0x80 >> (p % 8));
    b[p / 8] = static_cast<BYTE>(v ? (b[p / 8] | mask) : (b[p / 8] & ~mask));
}

// The covering bytes of {pos, n} in `all`.
Bytes Covering(const Bytes &all, UINT64 pos, UINT64 n)
{
    // Starts at a whole byte, so up to seven bits ahead of the range come along. For pos 12 and n
    // 16 these are bytes 1 to 3.
    return Bytes(all.begin() + pos / 8, all.begin() + pos / 8 + BitsCoveringBytes(pos, n));
}

Bytes Reshape(const Bytes &all, UINT64 pos, UINT64 n, int alignment)
{
    Bytes covering = Covering(all, pos, n);
    BYTEBUFFER bits;
    ByteBufferInit(&bits);
    const BYTE *p = nullptr;
    UINT64 cb = 0;
    // `pos` stays the position in the whole data although the pointer is already at byte pos / 8;
    // only pos % 8 can locate the range in these bytes.
    EXPECT_EQ(BitsReshape(covering.data(), pos, n, alignment, &bits, &p, &cb), RC_SUCCESS);
    // Copied before the buffer is cleared, since `p` may point into `bits`.
    Bytes out(p, p + cb);
    ByteBufferClear(&bits);
    return out;
}

// What each layout should hold, bit by bit.
Bytes ModelReshape(const Bytes &all, UINT64 pos, UINT64 n, int alignment)
{
    const UINT64 m = (n + 7) / 8;
    if (alignment == BITS_ALIGN_NONE) {
        // This layout keeps the range at its offset in the first byte and zeroes the bits around
        // it: AB CD at pos 4 for 8 bits gives 0B C0.
        Bytes out(BitsCoveringBytes(pos, n), 0);
        for (UINT64 i = 0; i < n; ++i)
            SetBit(out, pos % 8 + i, BitAt(all, pos + i));
        return out;
    }
    Bytes out(m, 0);
    // Right alignment puts the padding in front: 3 bits fill one byte from bit 5, so 110 becomes
    // 06, while left alignment makes it C0.
    const UINT64 first = alignment == BITS_ALIGN_LEFT ? 0 : 8 * m - n;
    for (UINT64 i = 0; i < n; ++i)
        SetBit(out, first + i, BitAt(all, pos + i));
    return out;
}

struct ReadCase {
    Bytes data;
    UINT64 pos, n;
    Bytes right, left, none;
};

TEST(Bits, ReadTable)
{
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

// With whole bytes there is nothing to shift, so the result must be the caller's own pointer,
// which is valid only as long as the caller's bytes.
TEST(Bits, AlignedRangeIsReturnedWithoutCopy)
{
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
    // Still unallocated after all three layouts, so there is nothing to clear.
    EXPECT_EQ(bits.pEntries, nullptr);
}

TEST(Bits, ReshapeMatchesModel)
{
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    // The seed differs on each run; a failure prints it so that the same sequence can be replayed.
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int round = 0; round < 20000; ++round) {
        Bytes all(1 + rng() % 12);
        for (BYTE &b : all)
            b = static_cast<BYTE>(rng());
        const UINT64 total = 8 * all.size();
        const UINT64 pos = rng() % total;
        // `pos` is below `total`, so the modulus is at least 1 and the range ends within the data.
        const UINT64 n = 1 + rng() % (total - pos);
        for (int alignment : {BITS_ALIGN_NONE, BITS_ALIGN_LEFT, BITS_ALIGN_RIGHT})
            ASSERT_EQ(Reshape(all, pos, n, alignment), ModelReshape(all, pos, n, alignment))
                << "pos " << pos << " bits " << n << " layout " << alignment;
    }
}

// `value` is right-aligned: its last `n` bits go into `target` from bit `offset`, and the target's
// other bits keep their values.
struct WriteCase {
    Bytes target;
    int offset;
    UINT64 n;
    Bytes value;
    Bytes want;
};

TEST(Bits, OverlayTable)
{
    // The third row has a value wider than `n`: of 1F only the low four bits land, at bits 2 to 5,
    // giving 3C.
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
        // Up to 70 bits at offset 7 span ten bytes, so ranges wider than 64 bits are covered too.
        const UINT64 n = 1 + rng() % 70;
        Bytes target(BitsCoveringBytes(offset, n));
        for (BYTE &b : target)
            b = static_cast<BYTE>(rng());
        Bytes value((n + 7) / 8);
        for (BYTE &b : value)
            b = static_cast<BYTE>(rng());
        Bytes want = target;
        // Skips the value's surplus high bits, which are random here and must not reach the
        // target: for 4 bits in one byte, reading starts at bit 4.
        for (UINT64 i = 0; i < n; ++i)
            SetBit(want, offset + i, BitAt(value, 8 * value.size() - n + i));
        Bytes got = target;
        ASSERT_EQ(BitsOverlay(got.data(), got.size(), value.data(), value.size(), offset, n), RC_SUCCESS);
        ASSERT_EQ(got, want) << "offset " << offset << " bits " << n;
    }
}

TEST(Bits, OverlayAllocationFailure)
{
    Bytes target = {0x00, 0x00};
    const Bytes value = {0x05};
    // The arguments match the second row of OverlayTable, which succeeds, so the error stems from
    // the refused allocation.
    MemorySetFailAfter(0);
    EXPECT_EQ(BitsOverlay(target.data(), 2, value.data(), 1, 6, 4), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    // A failed overlay leaves the target untouched, so memory has to be obtained before the first
    // byte is written.
    EXPECT_EQ(target, (Bytes{0x00, 0x00}));
}

} // namespace
