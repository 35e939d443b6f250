/*
 * Checks the translation between result codes, their texts and errno numbers. Codes 82 to 185
 * stand for errno names, and their text is the name, a colon and a description, which two further
 * queries return separately. The way back from a number to a code goes by name and is not a full
 * inverse, because two names can share one number.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "rc.h"

namespace {

struct TextCase {
    RC rc;
    const char *text;
};

TEST(ErrorQueryText, GivesTheFixedTextOfEveryRange)
{
    // The cases sit at the edges of the ranges: 81 is the last code before the errno texts, 185 is
    // the last of those, and 186 and the largest value give the unknown text.
    const TextCase cases[] = {
        {0, "SUCCESS"},
        {1, "Out of Memory"},
        {8, "Invalid Parameter"},
        {49, "Unknown error"},
        {50, "Memory allocation failed"},
        {60, "Syntax error in expression"},
        {62, "Identifier was to big or not formed right"},
        {67, "Attempted a division by zero"},
        {72, "A bad value was passed to a function"},
        {73, "Error creating function list"},
        {80, "Error parsing expression"},
        {81, "Error evaluating expression"},
        {82, "EPERM: Operation not permitted"},
        {83, "ENOENT: No such file or directory"},
        {117, "EWOULDBLOCK: Operation would block"},
        {171, "EBADMACHO: Malformed Macho file"},
        {185, "ENOPOLICY: No such policy registered"},
        {186, "<unknown>"},
        {0xFFFFFFFFu, "<unknown>"},
    };
    for (const TextCase &c : cases) {
        const char *text = nullptr;
        EXPECT_EQ(ErrorQueryText(c.rc, &text), RC_SUCCESS) << c.rc;
        EXPECT_STREQ(text, c.text) << c.rc;
    }
}

TEST(ErrorQueryText, NullOutParameterIsRefused)
{
    EXPECT_EQ(ErrorQueryText(0, nullptr), RC_INVALID_PARAMETER);
}

TEST(ErrorQueryCodeForErrno, MapsByNameOnThisPlatform)
{
    // Adding a constant to the number would not do: on Linux EPERM is 1 and gives 82, but EAGAIN
    // is 11 and gives 116, not 92.
    const struct {
        int errnum;
        RC rc;
    } cases[] = {
        {EPERM, 82}, {ENOENT, 83}, {EINTR, 85}, {EACCES, 94}, {EEXIST, 98}, {EINVAL, 103}, {ENOSPC, 109},
        {EAGAIN, 116}, // shares its number with EWOULDBLOCK: the lower code wins
        {ENOTSUP, 127}, // ENOTSUP and EOPNOTSUPP are one number here
        {ETIMEDOUT, 143}, {ENOSYS, 161}, {EOVERFLOW, 167}, {ECANCELED, 172}, {EILSEQ, 175}, {EPROTO, 183},
    };
    for (const auto &c : cases) {
        RC rc = 0;
        EXPECT_TRUE(ErrorQueryCodeForErrno(c.errnum, &rc)) << c.errnum;
        EXPECT_EQ(rc, c.rc) << c.errnum;
    }
}

TEST(ErrorQueryCodeForErrno, ZeroAndUnnamedNumbersGiveNoCode)
{
    // The preset value must survive all three calls: when there is no code, the output is left
    // alone.
    RC rc = 1234;
    EXPECT_FALSE(ErrorQueryCodeForErrno(0, &rc));
    EXPECT_FALSE(ErrorQueryCodeForErrno(EKEYREJECTED, &rc)); // Linux only
    EXPECT_FALSE(ErrorQueryCodeForErrno(100000, &rc));
    EXPECT_EQ(rc, 1234u);
}

TEST(ErrorQueryCodeForErrno, NoNumberMapsOntoEwouldblock)
{
    for (int errnum = 1; errnum < 200; ++errnum) {
        RC rc = 0;
        if (ErrorQueryCodeForErrno(errnum, &rc)) {
            EXPECT_NE(rc, 117u) << errnum;
        }
    }
}

TEST(ErrorQueryErrno, NameAndDescriptionSplitTheText)
{
    EXPECT_STREQ(ErrorQueryErrnoName(83), "ENOENT");
    EXPECT_STREQ(ErrorQueryErrnoDescription(83), "No such file or directory");
    EXPECT_STREQ(ErrorQueryErrnoName(100), "ENODEV");
    // 81 and 186 lie just outside the errno codes, so there is no name or description to return.
    EXPECT_EQ(ErrorQueryErrnoName(81), nullptr);
    EXPECT_EQ(ErrorQueryErrnoDescription(186), nullptr);
}

} // namespace
