/*
 * Tests the encoding detector by giving it bytes and then asking for the confidence of a named
 * encoding and for the probable language. A detector handle keeps the candidates of its latest
 * data, so queries depend on the last set call and new data replaces the old results. Most tests
 * go through a small owning wrapper that checks each query's return code, while the argument and
 * allocation tests also call the C functions directly. The allocation test changes a failure
 * setting outside the handle and has to switch it off again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encodingdetector.h"
#include "held.h"
#include "mem.h"
#include "rc.h"
#include "stringfactory.h"
#include "tracecapture.h"
#include "wykstring_testutil.h"

namespace {

// The literals are split after some escapes because a hex escape takes in every hex digit that
// follows. Unsplit, "\xE7" and "ais" would read as \xE7a, which does not fit in a char.
const char kFrenchLatin1[] =
    "Le fran\xE7" "ais est une langue tr\xE8s belle. Les \xE9l\xE8ves de l'\xE9" "cole apprennent \xE0 \xE9"
    "crire et \xE0 lire des textes fran\xE7" "ais avec beaucoup de plaisir, car c'est la langue de leurs p\xE8res "
    "et de leurs m\xE8res.";
const char kGermanUtf8[] = "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
                           "e und viele W\xC3\xBCnsche f\xC3\xBCr das neue Jahr.";

// A new detector with the questions the tests ask it.
struct Detector : vxtest::Held<HENCODINGDETECTOR> {
    Detector() : Held(vxtest::Made(EncodingDetectorCreate)) {}
    RC Set(const char *psz)
    {
        // The length comes from strlen, so an empty string arrives as a valid pointer with length
        // 0.
        return EncodingDetectorSetData(get(), reinterpret_cast<const BYTE *>(psz), static_cast<int>(std::strlen(psz)));
    }
    float Confidence(const char *pszEncoding)
    {
        // No test expects -1, so a query that reports success without writing a value shows up in
        // the comparisons.
        float f = -1;
        EXPECT_EQ(EncodingDetectorQueryConfidenceForEncoding(get(), pszEncoding, &f), RC_SUCCESS);
        return f;
    }
    const char *Language()
    {
        // Three answers must stay distinct: null when there are no candidates, "" when the best
        // match has no language, and this marker when nothing was written.
        const char *psz = "<unset>";
        EXPECT_EQ(EncodingDetectorQueryProbableLanguage(get(), &psz), RC_SUCCESS);
        return psz;
    }
};

TEST(EncodingDetector, NoBytesGiveNoCandidates)
{
    Detector d;
    EXPECT_EQ(d.Language(), nullptr);
    ASSERT_EQ(EncodingDetectorSetData(d.get(), nullptr, 0), RC_SUCCESS);
    EXPECT_EQ(d.Language(), nullptr);
    EXPECT_EQ(d.Confidence("UTF-8"), 0.0f); // ICU alone would answer UTF-8
    // Data, then none: the earlier candidates go.
    ASSERT_EQ(d.Set(kGermanUtf8), RC_SUCCESS);
    EXPECT_GT(d.Confidence("UTF-8"), 0.0f);
    // Unlike the null pointer above, this is a non-null pointer with length 0; both forms have to
    // leave the detector empty.
    ASSERT_EQ(d.Set(""), RC_SUCCESS);
    EXPECT_EQ(d.Language(), nullptr);
    EXPECT_EQ(d.Confidence("UTF-8"), 0.0f);
}

TEST(EncodingDetector, Latin1FrenchIsRecordedUnderTheCanonicalName)
{
    Detector d;
    ASSERT_EQ(d.Set(kFrenchLatin1), RC_SUCCESS);
    EXPECT_STREQ(d.Language(), "fr");
    // The canonical name (the preferred MIME name) is what counts, byte
    // for byte: not another alias, not another letter case.
    EXPECT_GE(d.Confidence("ISO-8859-1"), 90.0f);
    EXPECT_EQ(d.Confidence("ISO_8859-1:1987"), 0.0f);
    EXPECT_EQ(d.Confidence("iso-8859-1"), 0.0f);
    EXPECT_GT(d.Confidence("ISO-8859-2"), 0.0f);
    EXPECT_LT(d.Confidence("ISO-8859-2"), d.Confidence("ISO-8859-1"));
    // The recorded name is the default factory's canonical pointer.
    ENCODING e = nullptr;
    ASSERT_EQ(StringFactoryQueryUniversalEncodingString(nullptr, &e, "latin1"), RC_SUCCESS);
    EXPECT_STREQ(e, "ISO-8859-1");
}

TEST(EncodingDetector, NewDataReplacesTheCandidatesAndTheLanguage)
{
    Detector d;
    ASSERT_EQ(d.Set(kFrenchLatin1), RC_SUCCESS);
    const char *pszFrench = d.Language();
    // Shows that a language was set beforehand, so the empty one below proves a replacement.
    ASSERT_NE(pszFrench, nullptr);
    ASSERT_EQ(d.Set(kGermanUtf8), RC_SUCCESS);
    // UTF-8 is the best match and reports no language.
    EXPECT_EQ(d.Confidence("UTF-8"), 100.0f);
    EXPECT_STREQ(d.Language(), "");
    // The second UTF-8 byte of ß is 0x9F. ICU reports its Latin-1 match as windows-1252 when bytes
    // from 0x80 to 0x9F occur, so a zero for ISO-8859-1 shows that the French candidates are gone.
    EXPECT_GT(d.Confidence("windows-1252"), 0.0f);
    EXPECT_EQ(d.Confidence("ISO-8859-1"), 0.0f);
}

TEST(EncodingDetector, BadArgumentsAreRefused)
{
    vxtest::TraceCapture trace;
    Detector d;
    float f = 0;
    const char *psz = nullptr;
    EXPECT_EQ(EncodingDetectorCreate(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(EncodingDetectorDestroy(nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(EncodingDetectorSetData(nullptr, reinterpret_cast<const BYTE *>("x"), 1), RC_INVALID_PARAMETER);
    // Null is refused here because the length is 1; null with length 0 is accepted as no data.
    EXPECT_EQ(EncodingDetectorSetData(d.get(), nullptr, 1), RC_INVALID_PARAMETER);
    EXPECT_EQ(EncodingDetectorSetData(d.get(), reinterpret_cast<const BYTE *>("x"), -1), RC_INVALID_PARAMETER);
    EXPECT_EQ(EncodingDetectorQueryProbableLanguage(nullptr, &psz), RC_INVALID_PARAMETER);
    EXPECT_EQ(EncodingDetectorQueryProbableLanguage(d.get(), nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(EncodingDetectorQueryConfidenceForEncoding(d.get(), nullptr, &f), RC_INVALID_PARAMETER);
    EXPECT_EQ(EncodingDetectorQueryConfidenceForEncoding(nullptr, "UTF-8", &f), RC_INVALID_PARAMETER);
    EXPECT_FALSE(trace.Lines().empty());
}

// Allocation failures part-way keep the candidates found so far, report 1
// and leak nothing.
TEST(EncodingDetector, AllocationFailuresKeepWhatWasFound)
{
    // Canonical names are made before allocations fail.
    {
        Detector warm;
        ASSERT_EQ(warm.Set(kFrenchLatin1), RC_SUCCESS);
        ASSERT_EQ(warm.Set(kGermanUtf8), RC_SUCCESS);
    }
    bool bDone = false;
    // Each round raises the failure point by one on a fresh handle, moving the failure from
    // creation into the data call, until both succeed. The limit of 100 ends the loop if that
    // never happens.
    for (long long n = 0; n < 100 && !bDone; ++n) {
        vxtest::Held<HENCODINGDETECTOR> d;
        MemorySetFailAfter(n);
        RC rc = EncodingDetectorCreate(d.out());
        if (rc != RC_SUCCESS) {
            // Switched off before the checks and the next round, so that only the detector calls
            // run under forced failure.
            MemorySetFailAfter(-1);
            EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
            continue;
        }
        rc = EncodingDetectorSetData(d, reinterpret_cast<const BYTE *>(kGermanUtf8),
                                     static_cast<int>(std::strlen(kGermanUtf8)));
        MemorySetFailAfter(-1);
        float f = -1;
        // The query has to succeed even after a failed data call. The confidence itself is checked
        // only on full success, since the failure may come before UTF-8 is recorded.
        ASSERT_EQ(EncodingDetectorQueryConfidenceForEncoding(d, "UTF-8", &f), RC_SUCCESS);
        if (rc == RC_SUCCESS) {
            bDone = true;
            EXPECT_EQ(f, 100.0f);
        } else {
            EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
        }
    }
    // Without this, a loop in which every round failed would still pass.
    EXPECT_TRUE(bDone);
}

} // namespace
