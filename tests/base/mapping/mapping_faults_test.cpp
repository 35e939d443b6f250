// A mapping run, a write-back and an export with every allocation (and every
// Gio call) failing in turn: each failure gives its code, the byte array is
// untouched (or, for a write-back, fully written), a run that says it
// succeeded has every result, and once the failures stop the outcome is the
// undisturbed one.  Leaks show under -DVX_SANITIZE=ON.
#include "mapping_testutil.h"

#include <libxml/xmlerror.h>

#include "gio_int.h"

using namespace maptest;

namespace {

std::vector<BYTE> Sample(const std::string &name)
{
    // Read through a std::string and copied byte by byte, so zero bytes in a sample are kept and
    // the length is that of the file.
    const std::string s = vxtest::ReadFile(vxtest::FixturePath("samples/" + name));
    return std::vector<BYTE>(s.begin(), s.end());
}

// A listing of any Results (Mapping::Listing lists the fixture's own).
std::string ListingOf(Mapping &m, HRESULTS hResults)
{
    // Listing works on m.hResults, so the given handle takes its place for the one call. The
    // second swap puts the fixture's own handle back; without it m would go on using a handle that
    // the caller destroys.
    std::swap(m.hResults, hResults);
    std::string listing = m.Listing();
    std::swap(m.hResults, hResults);
    return listing;
}

// File names only: the grammar is looked up under grammars/ and the sample under samples/ of the
// fixtures.
struct Case {
    const char *grammar;
    const char *sample;
};

const Case kCases[] = {
    {"png.grammar", "png.png"},
    {"zip.grammar", "zip-descriptor.zip"},
    {"elf64.grammar", "elf64.elf"},
    {"wav.grammar", "wav-list.wav"},
};

TEST(MappingFaults, EveryAllocationOfARunFailsInTurn)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.grammar);
        Mapping m(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR);
        m.LoadPath(vxtest::FixturePath(std::string("grammars/") + c.grammar));
        ASSERT_NE(m.hGrammar, nullptr);
        const std::vector<BYTE> bytes = Sample(c.sample);
        m.SetBytes(bytes);
        ASSERT_EQ(m.Run(), RC_SUCCESS) << m.log.All();
        ASSERT_EQ(m.bFailed, FALSE) << m.log.All();
        // The undisturbed run is the yardstick: a later run that reports success must give this
        // very listing.
        const std::string reference = m.Listing();
        ASSERT_GT(m.ResultCount(), 5);

        bool bDone = false;
        int cFailed = 0;
        // Each round lets the failures begin one allocation later than the round before. The loop
        // ends at the first n that the run no longer reaches; the limit only stops a run that
        // never gets there, and bDone then stays false and fails the test.
        for (long long n = 0; n < 200000 && !bDone; ++n) {
            HRESULTS hResults = nullptr;
            HSTRUCTUREMAPPER hMapper = nullptr;
            // Neither TRUE nor FALSE, so a run that returns RC_SUCCESS without setting the flag
            // fails the comparison with FALSE below.
            BOOL bFailed = 2;
            MemorySetFailAfter(n);
            RC rc = ResultsCreate(&hResults);
            // Each step runs only if the one before it succeeded. A failure in ResultsCreate
            // therefore leaves hMapper null, which is why both handles are tested before they are
            // destroyed.
            if (rc == RC_SUCCESS)
                rc = StructureMapperCreate(&hMapper, m.hGrammar, m.hArray, m.log.src());
            if (rc == RC_SUCCESS)
                RunWithLargeStack([&] { rc = StructureMapperProcessFile(hMapper, hResults, &bFailed); });
            // The count is taken before the injection is switched off. The listing and the destroy
            // calls come after that, so they run with working allocations and cannot spoil the
            // result of the round.
            const long long cInjected = MemoryQueryInjectedFailures();
            MemorySetFailAfter(-1);

            const std::string listing = hResults != nullptr ? ListingOf(m, hResults) : "";
            if (hMapper != nullptr) {
                EXPECT_EQ(StructureMapperDestroy(hMapper), RC_SUCCESS);
            }
            if (hResults != nullptr) {
                EXPECT_EQ(ResultsDestroy(hResults), RC_SUCCESS);
            }
            // Checked whatever rc is, since mapping only reads the array.
            ASSERT_EQ(m.BytesNow(), bytes) << "failing after " << n;
            if (rc == RC_SUCCESS) {
                // A run that gets through (a lost message does not stop
                // it) has mapped everything.
                EXPECT_EQ(bFailed, FALSE) << "failing after " << n;
                EXPECT_EQ(listing, reference) << "failing after " << n;
            } else {
                EXPECT_EQ(rc, RC_OUT_OF_MEMORY) << "failing after " << n;
                ++cFailed;
            }
            // With nothing injected, n lies beyond the last allocation of the run, so this round
            // is an ordinary one and has to succeed.
            if (cInjected == 0) {
                EXPECT_EQ(rc, RC_SUCCESS);
                bDone = true;
            }
            // Stops at the first bad n; otherwise the same fault could be reported for thousands
            // of rounds.
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_TRUE(bDone);
        // Guards against an empty proof: if the injection did not reach the mapper, the first
        // round would succeed and the loop would end with nothing tested.
        EXPECT_GT(cFailed, 20);
        // The grammar is as good as before: a plain run still gives the
        // same results.
        ResultsDestroy(m.hResults);
        // Fresh results, so that the listing holds this run alone and not the reference run's
        // entries as well.
        ASSERT_EQ(ResultsCreate(&m.hResults), RC_SUCCESS);
        ASSERT_EQ(m.Run(), RC_SUCCESS);
        EXPECT_EQ(m.Listing(), reference);
    }
}

// The first element result of the name (in creation order).
HRESULT ElementResult(const Mapping &m, const std::string &name)
{
    for (HRESULT h = m.Root(); h != nullptr; h = ResultNextInOrder(h)) {
        HSTRING hName = nullptr;
        if (ResultTypeOf(h) == RESULT_STRUCTURE_ELEMENT_TYPE && ResultQueryName(h, &hName) == RC_SUCCESS &&
            Text(hName) == name)
            return h;
    }
    return nullptr;
}

// A value of the result's type that differs from its own.
HVALUE ChangedValue(HRESULT h)
{
    HVALUE hOld = nullptr;
    EXPECT_EQ(ResultQueryValue(h, &hOld), RC_SUCCESS);
    HVALUE hNew = nullptr;
    // The change is made on a copy, so the result keeps its own value until ResultUpdateFile is
    // called. The caller destroys the copy.
    EXPECT_EQ(ValueCreateCopy(&hNew, hOld), RC_SUCCESS);
    VALUE_TYPE type = VALUE_TYPE_NONE;
    ValueQueryType(hNew, &type);
    if (type == VALUE_TYPE_UNSIGNED) {
        UINT64 v = 0;
        ValueQueryNumberUnsigned(hNew, &v);
        // Flipping bits 0 and 2 always gives another number and moves it by 5 at most: 32 becomes
        // 37, and 5 becomes 0.
        ValueSetNumberUnsigned(hNew, v ^ 0x5);
    } else if (type == VALUE_TYPE_BINARY) {
        const BYTE *p = nullptr;
        UINT64 cb = 0;
        ValueQueryData(hNew, &p, &cb);
        std::vector<BYTE> data(p, p + cb);
        for (BYTE &b : data)
            b = static_cast<BYTE>(~b);
        // The length is passed in bits: 8 bytes give 64. Inverting the bytes keeps the length and
        // changes every one of them.
        ValueSetData(hNew, data.data(), cb * 8, 0);
    } else if (type == VALUE_TYPE_STRING) {
        HSTRING hText = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&hText, nullptr, "zz.txt"), RC_SUCCESS);
        ValueSetString(hNew, hText);
        StringDestroy(hText);
    } else {
        // Any other type fails the test, but the unchanged copy is still returned, so the caller
        // has a value to destroy.
        ADD_FAILURE() << "a value of type " << type;
    }
    return hNew;
}

bool SameValue(HRESULT h, HVALUE hValue)
{
    HVALUE hNow = nullptr;
    ResultQueryValue(h, &hNow);
    return ValueCompare(hNow, hValue) == 0;
}

TEST(MappingFaults, AWriteBackIsWhollyDoneOrNotAtAll)
{
    struct WriteCase {
        Case mapping;
        const char *element; // a number, a binary, a string
    };
    const WriteCase cases[] = {
        {{"png.grammar", "png.png"}, "Width"},
        {{"png.grammar", "png.png"}, "Signature"},
        {{"zip.grammar", "zip.zip"}, "FileName"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(std::string(c.mapping.grammar) + " " + c.element);
        Mapping m(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR);
        m.LoadPath(vxtest::FixturePath(std::string("grammars/") + c.mapping.grammar));
        const std::vector<BYTE> before = Sample(c.mapping.sample);
        m.SetBytes(before);
        ASSERT_EQ(m.Run(), RC_SUCCESS);
        HRESULT h = ElementResult(m, c.element);
        ASSERT_NE(h, nullptr) << m.Listing();
        HVALUE hCurrent = nullptr;
        ASSERT_EQ(ResultQueryValue(h, &hCurrent), RC_SUCCESS);
        HVALUE hOld = nullptr;
        // The write-back changes the value held by the result, so the old one has to be copied
        // first to be able to restore it.
        ASSERT_EQ(ValueCreateCopy(&hOld, hCurrent), RC_SUCCESS);
        HVALUE hNew = ChangedValue(h);

        // What a write-back without failures gives, and the way back.
        ASSERT_EQ(ResultUpdateFile(h, hNew), RC_SUCCESS);
        const std::vector<BYTE> after = m.BytesNow();
        // If both states were equal, the checks below could not tell a finished write from one
        // that never happened.
        ASSERT_NE(after, before);
        ASSERT_EQ(ResultUpdateFile(h, hOld), RC_SUCCESS);
        ASSERT_EQ(m.BytesNow(), before);

        bool bDone = false;
        int cFailed = 0;
        for (long long n = 0; n < 10000 && !bDone; ++n) {
            MemorySetFailAfter(n);
            const RC rc = ResultUpdateFile(h, hNew);
            const long long cInjected = MemoryQueryInjectedFailures();
            MemorySetFailAfter(-1);
            if (rc == RC_SUCCESS) {
                ASSERT_EQ(m.BytesNow(), after) << "failing after " << n;
                EXPECT_TRUE(SameValue(h, hNew)) << "failing after " << n;
                // Puts the old bytes and value back, with the injection already off, so that every
                // round starts from the same state.
                ASSERT_EQ(ResultUpdateFile(h, hOld), RC_SUCCESS);
            } else {
                ++cFailed;
                EXPECT_EQ(rc, RC_OUT_OF_MEMORY) << "failing after " << n;
                ASSERT_EQ(m.BytesNow(), before) << "failing after " << n << " with " << rc;
                // The value in the result has to agree with the bytes: a failed write leaves both
                // old, a successful one makes both new.
                EXPECT_TRUE(SameValue(h, hOld)) << "failing after " << n;
            }
            bDone = cInjected == 0;
        }
        EXPECT_TRUE(bDone);
        EXPECT_GT(cFailed, 0);
        ValueDestroy(hNew);
        ValueDestroy(hOld);
    }
}

// An export into a memory Gio, with allocations or the Gio's calls failing.
// The XML library's own complaints about the failing writes are expected.
void Quiet(void *, const char *, ...) {}

TEST(MappingFaults, AnExportGivesTheFailureOfAnyStep)
{
    // The handler is global to libxml2, so it is set back to the default at the end of the test.
    xmlSetGenericErrorFunc(nullptr, &Quiet);
    Mapping m(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR);
    m.LoadPath(vxtest::FixturePath("grammars/zip.grammar"));
    m.SetBytes(Sample("zip.zip"));
    ASSERT_EQ(m.Run(), RC_SUCCESS);
    for (RESULTS_EXPORT_FORMAT format : {RESULTS_EXPORT_FORMAT_TEXT, RESULTS_EXPORT_FORMAT_XML}) {
        const std::string reference = m.Export(format);
        for (bool bGio : {false, true}) {
            SCOPED_TRACE(std::string(format == RESULTS_EXPORT_FORMAT_TEXT ? "text" : "XML") +
                         (bGio ? ", Gio calls failing" : ", allocations failing"));
            bool bDone = false;
            int cFailed = 0;
            for (long long n = 0; n < 100000 && !bDone; ++n) {
                HGIO hGio = nullptr;
                ASSERT_EQ(GioCreateMem(&hGio), RC_SUCCESS);
                // The Gio is created and opened before the failures are armed, so that n counts
                // steps of the export only.
                ASSERT_EQ(GioOpen(hGio, GIO_WRITE | GIO_TRUNCATE, nullptr), RC_SUCCESS);
                // This counter is not taken as starting at zero for each round, so the export's
                // share is the difference: 3 before and 4 after mean one failure.
                const long long cGioBefore = GioFaultQueryInjected();
                if (bGio)
                    GioFaultSetFailAfter(GIO_SLOT_ALL, n, 0);
                else
                    MemorySetFailAfter(n);
                const RC rc = ResultsExportToFile(m.hResults, hGio, format);
                const long long cInjected =
                    bGio ? GioFaultQueryInjected() - cGioBefore : MemoryQueryInjectedFailures();
                GioFaultSetFailAfter(GIO_SLOT_ALL, -1, 0);
                MemorySetFailAfter(-1);
                BYTEBUFFER *pBuffer = nullptr;
                ASSERT_EQ(GioQueryMemBufferRef(hGio, &pBuffer), RC_SUCCESS);
                // The buffer belongs to the Gio, so its bytes are copied out before GioDestroy.
                const std::string out(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
                EXPECT_EQ(GioDestroy(hGio), RC_SUCCESS);
                if (cInjected == 0) {
                    EXPECT_EQ(rc, RC_SUCCESS);
                    EXPECT_EQ(out, reference);
                    bDone = true;
                } else if (rc == RC_SUCCESS) {
                    // Only a failure that the export does not depend on
                    // (a trace line's) may pass; then the output is whole.
                    EXPECT_EQ(out, reference) << "failing after " << n;
                } else {
                    ++cFailed;
                    if (bGio) {
                        // The code depends on the step that was hit. Running out of memory is not
                        // accepted here, as no allocation was made to fail.
                        EXPECT_TRUE(rc == RC_FILE_WRITE || rc == RC_FILE_FLUSH || rc == RC_XML_WRITE)
                            << "failing after " << n << ": " << rc;
                    } else {
                        EXPECT_TRUE(rc == RC_OUT_OF_MEMORY || rc == RC_XML_WRITE) << "failing after " << n << ": " << rc;
                    }
                }
                // Leaves only the loop over n, so the remaining combinations still run and the XML
                // error handler is restored below.
                if (::testing::Test::HasFailure())
                    break;
            }
            EXPECT_TRUE(bDone);
            EXPECT_GT(cFailed, 0);
        }
    }
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

} // namespace
