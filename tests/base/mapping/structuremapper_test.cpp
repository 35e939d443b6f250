// The mapping engine: runs (start structure, progress and cancellation,
// held-back messages, results scripts), the structure walk (repeats,
// lengths, padding, alignment, variable order, offset targets, recursion),
// the element step (repetitions, checks, masks, length elements, offsets,
// floating variants), expressions, dynamic endianness, the script entry
// points, write-back and the exports.
#include "leakcheck.h"
#include "mapping_testutil.h"

#include <algorithm>
#include <map>

#include "fakescriptservices.h"
#include "grammarobject_int.h"
#include "stringholder.h"
#include "structuremapper_int.h"

using namespace maptest;

namespace {

// Example A: a PNG signature and chunks.
const char *const kPngMini = R"(<grammar name="PNG mini" start="id:1" fileextension="png">
  <structure name="PNG file" id="1" encoding="ISO-8859-1" endian="big" signed="no">
    <binary name="signature" mustmatch="yes" length="8">
      <fixedvalues><fixedvalue name="PNG" value="89504E470D0A1A0A"/></fixedvalues>
    </binary>
    <structref name="Chunk" structure="id:4" repeatmin="0" repeatmax="unlimited"/>
  </structure>
  <structure name="Chunk" id="4">
    <number name="chunkLen" type="integer" length="4"/>
    <string name="chunkType" type="fixed-length" length="4"/>
    <binary name="data" length="chunkLen"/>
    <number name="crc" type="integer" length="4" display="hex"/>
  </structure>
</grammar>)";

// Twenty-one bytes, or 168 bits: the 8-byte signature, then one chunk of 13 bytes made of a
// big-endian length of 1, the type "sRGB", a single data byte 00 and the 4-byte crc. The positions
// and lengths expected in the tests that use these bytes follow from this split.
const std::vector<BYTE> kPngBytes = Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 1, 's', 'R', 'G',
                                          'B', 0x00, 0xAE, 0xCE, 0x1C, 0xE9});

// The text export of those bytes. The number in brackets is the iteration, the one in parentheses
// the start of a structure in bytes. Each nesting level adds four blanks, and the root itself is
// not written although its level of indentation stays. Every byte of a binary value is followed by
// a blank, which gives the two blanks before "[0]".
const char *const kPngText = "    PNG file [0] (0)\n"
                             "    {\n"
                             "        signature: PNG: 89 50 4E 47 0D 0A 1A 0A  [0]\n"
                             "        Chunk [0] (8)\n"
                             "        {\n"
                             "            chunkLen: 1 [0]\n"
                             "            chunkType: \"sRGB\" [0]\n"
                             "            data: 00  [0]\n"
                             "            crc: 0xAECE1CE9 [0]\n"
                             "        }\n"
                             "    }\n";

// The XML export of the same results. A blank in a name becomes an underscore ("PNG_file"), and
// the name of a matching fixed value goes into an attribute of its own, where the text export puts
// it in front of the value.
const char *const kPngXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<structure name=\"PNG_file\" iteration=\"0\" startpos=\"0\">\n"
    "    <binary name=\"signature\" iteration=\"0\" fixedval=\"PNG\" value=\"89 50 4E 47 0D 0A 1A 0A \"/>\n"
    "    <structure name=\"Chunk\" iteration=\"0\" startpos=\"8\">\n"
    "        <number name=\"chunkLen\" iteration=\"0\" display=\"decimal\" value=\"1\"/>\n"
    "        <string name=\"chunkType\" iteration=\"0\" value=\"sRGB\"/>\n"
    "        <binary name=\"data\" iteration=\"0\" value=\"00 \"/>\n"
    "        <number name=\"crc\" iteration=\"0\" display=\"hex\" value=\"0xAECE1CE9\"/>\n"
    "    </structure>\n"
    "</structure>\n";

// Maps the sample once and compares the tree, the text and the XML in full, so a change to the
// layout of a row, an indentation or an attribute shows here first.
TEST(Mapping, ExampleAResultsAndExports)
{
    Mapping m;
    m.Load(kPngMini);
    m.SetBytes(kPngBytes);
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.bFailed, FALSE);
    // Each line is level, name, start/length in bits and the value. The chunk starts at bit 64,
    // right after the eight signature bytes, and its 104 bits are the 13 bytes 4 + 4 + 1 + 4.
    EXPECT_EQ(m.Listing(), "0  0/168\n"
                           "1 PNG file 0/168\n"
                           "2 signature 0/64 = PNG: 89 50 4E 47 0D 0A 1A 0A \n"
                           "2 Chunk 64/104\n"
                           "3 chunkLen 64/32 = 1\n"
                           "3 chunkType 96/32 = sRGB\n"
                           "3 data 128/8 = 00 \n"
                           "3 crc 136/32 = 0xAECE1CE9\n");
    // This count is not the number of rows: the listing above has eight of them, the root
    // included. A tree that holds nothing but its root counts as 1 in the tests of the runs.
    EXPECT_EQ(m.ResultCount(), 5);
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_TEXT), kPngText);
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_XML), kPngXml);
}

// Three bytes are too few for the 4-byte length of a second chunk. The repeat ends there without
// failing the run, since the chunk reference has a minimum of 0, and the bytes left over become an
// end result of the file's structure.
TEST(Mapping, ExampleAWithThreeMoreBytes)
{
    Mapping m;
    m.Load(kPngMini);
    std::vector<BYTE> bytes = kPngBytes;
    bytes.insert(bytes.end(), {0, 0, 0});
    m.SetBytes(bytes);
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.bFailed, FALSE);
    std::vector<Row> rows = m.Rows();
    ASSERT_EQ(rows.size(), 9u); // the second chunk is cut, the end result added
    EXPECT_EQ(rows[1].name, "PNG file");
    // The row spans the structure up to its end result, 168 + 24 = 192 bits, while the length of
    // the result itself, asked for below, stays at the 168 bits that were mapped.
    EXPECT_EQ(rows[1].length, 192);
    HRESULT hFile = nullptr;
    ResultQueryChildByIndex(m.Root(), 0, &hFile);
    EXPECT_EQ(ResultLengthOf(hFile), 168);
    EXPECT_EQ(rows[8].type, RESULT_STRUCTURE_END_TYPE);
    EXPECT_EQ(rows[8].start, 168);
    EXPECT_EQ(rows[8].length, 24);
    // The same texts as for the 21 bytes: the end result appears in neither export.
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_TEXT), kPngText);
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_XML), kPngXml);
}

// Example B: bits and masks.
const char *const kBits = R"(<grammar name="Bits demo" start="Flags"><structure name="Flags">
  <number name="hi" type="integer" length="3" lengthunit="bit"/>
  <number name="lo" type="integer" length="5" lengthunit="bit"/>
  <number name="flags" type="integer" length="1">
    <mask name="top" value="0xF0"/>
    <mask name="low" value="0x0F"><fixedvalue name="five" value="5"/></mask>
  </number></structure></grammar>)";

// 0xA5 is 1010 0101 in binary, so the first three bits give 5 and the other five give 5 again. The
// mask "top" keeps its bits in place (0xA5 and 0xF0 give 0xA0, not 0xA), and "low" gives 0x5,
// which matches its fixed value. Mask rows have no place of their own and show as 0/0.
TEST(Mapping, ExampleBBitsAndMasks)
{
    Mapping m;
    m.Load(kBits);
    m.SetBytes(Bytes({0xA5, 0xA5}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Listing(), "0  0/16\n"
                           "1 Flags 0/16\n"
                           "2 hi 0/3 = 5\n"
                           "2 lo 3/5 = 5\n"
                           "2 flags 8/8 = 165\n"
                           "3 top 0/0 = 0xA0\n"
                           "3 low 0/0 = 0x5: five\n");
    // The root, "Flags" and "hi" all begin at bit 0. The look-up answers the innermost of them,
    // the number.
    HRESULT hFound = nullptr;
    ResultsQueryResultByPosition(m.hResults, 0, &hFound, nullptr, nullptr);
    EXPECT_EQ(m.Rows()[2].start, ResultStartOf(hFound));
    HSTRING hName = nullptr;
    ResultQueryName(hFound, &hName);
    EXPECT_EQ(Text(hName), "hi");
    GROWARRAY stack, indexes;
    GrowArrayInit(&stack, sizeof(HRESULT), 0, nullptr);
    GrowArrayInit(&indexes, sizeof(int), 0, nullptr);
    // Positions are in bits here: bit 9 lies in "flags", which covers 8 to 15. The stack runs from
    // the outside to the inside and leaves out the root. The second array holds the index of each
    // entry in its parent, so "flags" as the third child gives 2.
    ASSERT_EQ(ResultsQueryResultStack(m.hResults, 9, &stack, &indexes), 0u);
    ASSERT_EQ(stack.cUsedEntries, 2);
    ResultQueryName(*static_cast<HRESULT *>(GrowArrayEntry(&stack, 0)), &hName);
    EXPECT_EQ(Text(hName), "Flags");
    ResultQueryName(*static_cast<HRESULT *>(GrowArrayEntry(&stack, 1)), &hName);
    EXPECT_EQ(Text(hName), "flags");
    EXPECT_EQ(*static_cast<int *>(GrowArrayEntry(&indexes, 0)), 0);
    EXPECT_EQ(*static_cast<int *>(GrowArrayEntry(&indexes, 1)), 2);
    GrowArrayClear(&stack, FALSE);
    GrowArrayClear(&indexes, FALSE);
    std::string text = m.Export(RESULTS_EXPORT_FORMAT_TEXT);
    for (const char *line : {"        flags: 165 [0]\n        {\n", "            top: 0xA0\n", "            low: 0x5: five\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    std::string xml = m.Export(RESULTS_EXPORT_FORMAT_XML);
    EXPECT_NE(xml.find("<mask name=\"low\" value=\"0x5\" fixedval=\"five\"/>"), std::string::npos) << xml;
}

// ---- Runs -----------------------------------------------------------------------------------

TEST(MappingRun, GrammarWithoutStartStructure)
{
    // Without a start structure the run is refused with a code of its own, unlike data that does
    // not fit, which gives a successful code and a set failure flag.
    Mapping m;
    m.Load(R"(<grammar name="No start"><structure name="A"><number name="n" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({1}));
    EXPECT_EQ(m.Run(), 8u);
    // The flag of the helper stands at 2, which is neither TRUE nor FALSE, until a run writes it.
    // Finding 2 afterwards shows that the run ended before it reached its verdict.
    EXPECT_EQ(m.bFailed, 2);
    // Nothing is held back afterwards: a message is written at once.
    size_t before = m.log.messages.size();
    LogSrcMessage(m.log.src(), 0, nullptr, "TST", 1, SEVERITY_ERROR, "after");
    EXPECT_EQ(m.log.messages.size(), before + 1);
    EXPECT_EQ(m.ResultCount(), 1);
}

// A progress callback that records what it is told and can break a run in two ways: by setting the
// cancel flag at a chosen call, or by returning an error code from each call. With the defaults it
// does neither, as no call has the number -1.
struct Progress {
    int calls = 0;
    int cancelAt = -1;
    RC failWith = 0;
    std::vector<double> percents;
    static RC Callback(void *p, HSTRUCTUREMAPPER, const char *pszMessage, double percent, BOOL *pbCancel)
    {
        auto *self = static_cast<Progress *>(p);
        EXPECT_STREQ(pszMessage, "Mapping structures ...");
        self->percents.push_back(percent);
        // The comparison uses the count before it is raised, so calls are numbered from 0:
        // cancelAt = 0 cancels at the report that opens the run, 1 at the next one.
        if (self->calls++ == self->cancelAt)
            *pbCancel = TRUE;
        return self->failWith;
    }
};

// A cancel at the opening report ends the run before anything is mapped or the start message is
// kept. The call still succeeds, but the failure flag stays unwritten, which sets this case apart
// from a cancel during the mapping, where it becomes FALSE.
TEST(MappingRun, CancelAtTheFirstProgressCall)
{
    Mapping m;
    m.Load(kPngMini);
    m.SetBytes(kPngBytes);
    Progress progress;
    progress.cancelAt = 0;
    StructureMapperSetProgressCallback(m.Mapper(), Progress::Callback, &progress);
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.bFailed, 2); // not written
    EXPECT_EQ(m.ResultCount(), 1);
    EXPECT_EQ(m.log.Find("Started Structure Mapping"), nullptr);
    EXPECT_EQ(m.log.Find("Ended Structure Mapping"), nullptr);
    EXPECT_EQ(progress.calls, 1);
}

// An error of the callback is passed on unchanged as the result of the run, and the failure flag
// is left alone. A cancel, in contrast, is no error.
TEST(MappingRun, FailingProgressCallbackEndsTheRun)
{
    Mapping m;
    m.Load(kPngMini);
    m.SetBytes(kPngBytes);
    Progress progress;
    progress.failWith = 17;
    StructureMapperSetProgressCallback(m.Mapper(), Progress::Callback, &progress);
    EXPECT_EQ(m.Run(), 17u);
    EXPECT_EQ(m.bFailed, 2);
}

// A cancel in the middle throws away what was mapped so far, so a caller finds either the results
// of a complete run or the bare root. The run counts as neither an error nor a failure: the code
// is 0 and the flag is written as FALSE.
TEST(MappingRun, CancelWhileMappingLeavesOnlyTheRoot)
{
    // A document's Log lets every held message through.
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(kPngMini);
    m.SetBytes(kPngBytes);
    Progress progress;
    progress.cancelAt = 1; // the end of the first walk (the chunk)
    StructureMapperSetProgressCallback(m.Mapper(), Progress::Callback, &progress);
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.bFailed, FALSE);
    EXPECT_NE(m.log.Find("Structure mapping canceled"), nullptr) << m.log.All();
    EXPECT_EQ(m.ResultCount(), 1);
    EXPECT_EQ(m.Rows().size(), 1u);
}

// The percentage is the place reached in the file. The opening report gives 0, and the first chunk
// ends at byte 21 of 21, so the second report is already at 100.
TEST(MappingRun, ProgressReportsThePartMapped)
{
    Mapping m;
    m.Load(kPngMini);
    m.SetBytes(kPngBytes);
    Progress progress;
    StructureMapperSetProgressCallback(m.Mapper(), Progress::Callback, &progress);
    ASSERT_EQ(m.Run(), 0u);
    ASSERT_GE(progress.percents.size(), 3u);
    EXPECT_EQ(progress.percents.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress.percents[1], 100.0); // the chunk ends at the end of the file
    EXPECT_DOUBLE_EQ(progress.percents.back(), 100.0);
}

TEST(MappingRun, ALongRepeatOfOneStructureHearsStopWhileItMaps)
{
    // One walk of 20000 passes: it tells how far it got on its way, and a
    // Stop given then ends the run there instead of after the last pass.
    auto run = [](Progress *progress, Mapping *m) {
        m->Load(R"(<grammar name="Many" start="id:1"><structure name="File" id="1">
          <structure name="R" repeatmax="unlimited"><number name="n" type="integer" length="1"/></structure>
          </structure></grammar>)");
        // One byte for each pass, so that the percentage is the number of passes done divided by
        // 200. A report every 4096 passes therefore comes at roughly 20, 41, 61 and 82 percent,
        // between the opening 0 and the closing 100.
        m->SetBytes(std::vector<BYTE>(20000, 7));
        StructureMapperSetProgressCallback(m->Mapper(), Progress::Callback, progress);
        return m->Run();
    };
    Mapping stopped;
    Progress progress;
    progress.cancelAt = 1;
    ASSERT_EQ(run(&progress, &stopped), 0u);
    ASSERT_GE(progress.percents.size(), 2u);
    EXPECT_GT(progress.percents[1], 0.0);
    // A first report at about 20 percent stays well below this limit. If the walk reported at its
    // end and not on the way, the value would be 100 and the Stop would come too late to save any
    // work.
    EXPECT_LT(progress.percents[1], 50.0);
    EXPECT_EQ(stopped.bFailed, FALSE);
    EXPECT_EQ(stopped.ResultCount(), 1);

    // Without a Stop every report moves forward and the last is the end.
    Mapping all;
    Progress every;
    ASSERT_EQ(run(&every, &all), 0u);
    // The opening report, four from inside the walk and the end make at least five. They have to
    // be in order, because a percentage that falls back would make a progress display jump.
    ASSERT_GE(every.percents.size(), 5u);
    EXPECT_TRUE(std::is_sorted(every.percents.begin(), every.percents.end()));
    EXPECT_DOUBLE_EQ(every.percents.back(), 100.0);
}

TEST(MappingRun, MustMatchFailureFailsTheRun)
{
    // Only errors pass the Log: the failed run writes every held message,
    // the successful one only the important ones.
    vxtest::FakeScriptServices fake;
    Mapping m(SEVERITY_MASK_ALL);
    m.Load(kPngMini);
    std::vector<BYTE> bytes = kPngBytes;
    // The second byte of the signature no longer matches. The element is marked as mustmatch and
    // stands in the start structure, so there is no optional repeat around it that could absorb
    // the failure, and the whole run fails.
    bytes[1] = 'X';
    m.SetBytes(bytes);
    int calls = 0;
    fake.OnCall(vxtest::ScriptOp::RunnerProcessResults, [&](const vxtest::ScriptCall &) {
        ++calls;
        return RC(0);
    });
    HSCRIPT hScript = nullptr;
    ScriptCreate(&hScript);
    ScriptSetType(hScript, SCRIPT_TYPE_PROCESS_RESULTS);
    ASSERT_EQ(StructureMapperSetProcessResultScript(m.Mapper(), hScript), 0u);
    ASSERT_EQ(m.Run(), 0u);
    // Data that does not match is reported through this flag, while the return code stays 0. A
    // caller has to look at both: the code tells whether the run could be done, the flag whether
    // the grammar fitted.
    EXPECT_EQ(m.bFailed, TRUE);
    EXPECT_NE(m.log.Find("Failed to map structures"), nullptr);
    EXPECT_NE(m.log.Find("Started Structure Mapping"), nullptr); // info, written because the run failed
    EXPECT_EQ(m.ResultCount(), 1);
    EXPECT_EQ(m.Rows().size(), 1u);
    // The mapper lives on in the helper after this test's script is destroyed, so the script is
    // taken away from it first.
    StructureMapperSetProcessResultScript(m.Mapper(), nullptr);
    ScriptDestroy(hScript);
}

// The counterpart of the failed run above, with the same severity mask and the same grammar. There
// the start message reaches the Log, here it is dropped with the other held messages because the
// run succeeded.
TEST(MappingRun, SuccessfulRunDropsUnimportantMessages)
{
    Mapping m(SEVERITY_MASK_ALL);
    m.Load(kPngMini);
    m.SetBytes(kPngBytes);
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.bFailed, FALSE);
    EXPECT_EQ(m.log.Find("Started Structure Mapping"), nullptr) << m.log.All();
    EXPECT_EQ(m.log.Find("Ended Structure Mapping"), nullptr);
}

// A results script sees nothing before the final pass, then the root, every
// result in creation order and the closing call.
TEST(MappingRun, ResultsScriptGetsEverythingInTheFinalPass)
{
    vxtest::FakeScriptServices fake;
    Mapping m;
    m.Load(R"(<grammar name="Many" start="Top"><structure name="Top">
      <number name="n" type="integer" length="1" repeatmax="unlimited"/></structure></grammar>)");
    // Five hundred one-byte numbers under one structure, enough results to make a wrong order or a
    // result handed over twice show in the list collected below.
    m.SetBytes(std::vector<BYTE>(500, 7));
    std::vector<HRESULT> seen;
    std::vector<BOOL> finals;
    fake.OnCall(vxtest::ScriptOp::RunnerProcessResults, [&](const vxtest::ScriptCall &call) {
        finals.push_back(call.bFinal);
        // The fake runner does what a real script run would do and walks the results with
        // ResultsProcess, passing on whether this is the final pass. The inner lambda captures
        // nothing, since it has to turn into a plain function pointer; the list reaches it through
        // the user pointer.
        return ResultsProcess(
            call.hResults,
            [](HRESULT h, void *p) -> RC {
                static_cast<std::vector<HRESULT> *>(p)->push_back(h);
                return 0;
            },
            &seen, call.bFinal);
    });
    HSCRIPT hScript = nullptr;
    ScriptCreate(&hScript);
    ScriptSetType(hScript, SCRIPT_TYPE_PROCESS_RESULTS);
    ASSERT_EQ(StructureMapperSetProcessResultScript(m.Mapper(), hScript), 0u);
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    ASSERT_FALSE(finals.empty());
    EXPECT_EQ(finals.back(), TRUE);
    ASSERT_EQ(seen.size(), 503u); // root, Top, 500 numbers, the closing call
    EXPECT_EQ(seen.front(), m.Root());
    EXPECT_EQ(seen.back(), nullptr);
    // Entries 0 and 1 are the root and "Top", so number i of the repeats stands at i + 2: seen[2]
    // has iteration 0 and seen[501] has 499. The closing null at index 502 must stay out of this
    // loop, as it is dereferenced.
    for (size_t i = 2; i < 502; ++i)
        EXPECT_EQ(seen[i]->iteration, static_cast<int>(i - 2));
    StructureMapperSetProcessResultScript(m.Mapper(), nullptr);
    ScriptDestroy(hScript);
}

// The offset has to point at a byte of the file. With 21 bytes, 20 is the last one accepted; 21
// leaves the old offset in place and writes a message, yet the call still returns 0, so a caller
// learns of the refusal from the Log or by asking for the offset.
TEST(MappingRun, SetCurrentOffsetChecksTheLength)
{
    Mapping m;
    m.Load(kPngMini);
    m.SetBytes(kPngBytes);
    HSTRUCTUREMAPPER h = m.Mapper();
    ASSERT_EQ(StructureMapperSetCurrentOffset(h, 20), 0u);
    INT64 offset = 0;
    StructureMapperQueryCurrentOffset(h, &offset);
    EXPECT_EQ(offset, 20);
    ASSERT_EQ(StructureMapperSetCurrentOffset(h, 21), 0u);
    StructureMapperQueryCurrentOffset(h, &offset);
    EXPECT_EQ(offset, 20);
    EXPECT_NE(m.log.Find("Can't set current offset '21' - length is only '21'"), nullptr) << m.log.All();
}

// An element marked as dynamic takes the byte order set at the mapper and not the one of its
// structure, which is little here. The bytes 01 02 give 0x0102 = 258 while the mapper is set to
// big, and 0x0201 = 513 after it is set to little.
TEST(MappingRun, DynamicEndianness)
{
    Mapping m;
    m.Load(R"(<grammar name="Dyn" start="S"><structure name="S" endian="little">
      <number name="n" type="integer" length="2" endian="dynamic"/></structure></grammar>)");
    m.SetBytes(Bytes({0x01, 0x02}));
    HSTRUCTUREMAPPER h = m.Mapper();
    // Starts at a value that the query does not answer, so the 0 expected below must have been
    // written by the call.
    ENDIAN_TYPE e = -1;
    ASSERT_EQ(StructureMapperQueryDynamicEndianness(h, &e), 0u);
    EXPECT_EQ(e, 0);
    ASSERT_EQ(StructureMapperSetDynamicEndianness(h, ENDIAN_TYPE_BIG), 0u);
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.Rows()[2].value, "258");
    // A run adds to the results it is given. They are cut back to the root before the next run, or
    // row 2 would still be the number of the first one.
    ASSERT_EQ(ResultsCut(m.hResults, nullptr), 0u);
    ASSERT_EQ(StructureMapperSetDynamicEndianness(h, ENDIAN_TYPE_LITTLE), 0u);
    StructureMapperQueryDynamicEndianness(h, &e);
    EXPECT_EQ(e, 3);
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.Rows()[2].value, "513");
    // Write-back keeps the byte order the value was read in.
    HRESULT hN = nullptr;
    ResultsQueryResultByPosition(m.hResults, 0, &hN, nullptr, nullptr);
    // The mapper is switched to big after the value was read as little. 0x0304 must still be
    // written as 04 03: the order is a property of the stored result, and a write that asked the
    // mapper again would swap the bytes.
    ASSERT_EQ(StructureMapperSetDynamicEndianness(h, ENDIAN_TYPE_BIG), 0u);
    HVALUE hNew = nullptr;
    ValueCreate(&hNew);
    ValueSetNumberUnsigned(hNew, 0x0304);
    ASSERT_EQ(ResultUpdateFile(hN, hNew), 0u);
    ValueDestroy(hNew);
    EXPECT_EQ(m.BytesNow(), Bytes({0x04, 0x03}));
}

// ---- The structure walk -------------------------------------------------------------------------

// Lines of the listing that start with the prefix.
std::vector<std::string> Lines(const std::string &listing, const std::string &prefix)
{
    // The prefix is compared as plain text, so "2 T" would also pick up rows of "Top". Where one
    // name begins another, callers add the blank that follows the name in a row.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        std::string line = listing.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
        // A last line without a line break ends the loop too: find answers npos, the substring
        // runs to the end of the text, and the position moves to its size.
        at = end == std::string::npos ? listing.size() : end + 1;
    }
    return out;
}

// The structure refers to itself and reads one byte at each level. There are 300 bytes, more than
// the 256 levels can use, so it is the level limit and not the end of the data that stops it. The
// inner reference has a minimum of 0, which lets the run succeed although the next level is
// refused.
TEST(MappingWalk, Level256IsMappedLevel257IsNot)
{
    Mapping m;
    m.Load(R"(<grammar name="Deep" start="Top">
      <structure name="Top"><structref name="S" structure="S"/></structure>
      <structure name="S"><number name="n" type="integer" length="1"/>
        <structref name="next" structure="S" repeatmin="0"/></structure></grammar>)");
    m.SetBytes(std::vector<BYTE>(300, 1));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.bFailed, FALSE);
    int cNumbers = 0, deepest = 0;
    for (const Row &r : m.Rows()) {
        if (r.name == "n") {
            ++cNumbers;
            deepest = std::max(deepest, r.level);
        }
    }
    EXPECT_EQ(cNumbers, 256); // structure levels 1 to 256
    EXPECT_NE(m.log.Find("Structure recursion level reached '257' - stop here"), nullptr);
    EXPECT_EQ(m.log.Find("Structure recursion level reached '256' - stop here"), nullptr);
}

// The fourth pass meets a 2. The number does not match but is optional, so the pass succeeds
// without mapping anything or moving forward. An unlimited repeat would then go round for good at
// the same place, hence the rule that a pass without a mapped element ends it and leaves no
// result.
TEST(MappingWalk, UnlimitedRepeatsEndWhenNothingIsMapped)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(R"(<grammar name="R" start="Top"><structure name="Top">
      <structure name="R" repeatmax="unlimited">
        <number name="one" type="integer" length="1" repeatmin="0" mustmatch="yes">
          <fixedvalues><fixedvalue name="one" value="1"/></fixedvalues></number>
      </structure></structure></grammar>)");
    m.SetBytes(Bytes({1, 1, 1, 2}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.bFailed, FALSE);
    EXPECT_EQ(Lines(m.Listing(), "2 R").size(), 3u) << m.Listing();
    EXPECT_NE(m.log.Find("Stop mapping 'R' - no more elements mapped in last iteration"), nullptr) << m.log.All();
}

// Each pass takes 16 bytes although its element needs 10. The 48 bits left become an end result
// one level deeper, under the name of the structure, and the second pass starts at bit 128 and not
// at bit 80.
TEST(MappingWalk, FixedLengthPadsEachIteration)
{
    Mapping m;
    m.Load(R"(<grammar name="F" start="Top"><structure name="Top">
      <structure name="F" length="16" repeatmax="unlimited"><binary name="b" length="10"/></structure>
      </structure></grammar>)");
    m.SetBytes(std::vector<BYTE>(32, 0xEE));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Listing(), "0  0/256\n"
                           "1 Top 0/256\n"
                           "2 F 0/128\n"
                           "3 b 0/80 = EE EE EE EE EE EE EE EE EE EE \n"
                           "3 F 80/48\n"
                           "2 F 128/128\n"
                           "3 b 128/80 = EE EE EE EE EE EE EE EE EE EE \n"
                           "3 F 208/48\n");
}

// The number ends at byte 1 and the structure has to start at a multiple of 4, so bytes 1 to 3 are
// skipped and recorded as a row "Alignment" of 24 bits. The structure then begins at bit 32.
TEST(MappingWalk, AlignmentRecordsThePadding)
{
    Mapping m;
    m.Load(R"(<grammar name="Al" start="Top"><structure name="Top">
      <number name="a" type="integer" length="1"/>
      <structure name="A" alignment="4"><number name="x" type="integer" length="1"/></structure>
      </structure></grammar>)");
    m.SetBytes(Bytes({1, 0, 0, 0, 9, 0, 0, 0}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    std::string listing = m.Listing();
    EXPECT_NE(listing.find("2 Alignment 8/24\n2 A 32/8\n3 x 32/8 = 9\n"), std::string::npos) << listing;
}

// The length expression reads a result that lies in front of the structure, so it can be worked
// out before the structure's own elements are mapped. The 19 bytes that remain after "size" leave
// room for the 13 it gives.
TEST(MappingWalk, LengthFromAnEarlierResult)
{
    Mapping m;
    m.Load(R"(<grammar name="P" start="Top"><structure name="Top">
      <number name="size" type="integer" length="1"/>
      <structure name="P" length="prev.size + 2" lengthoffset="1"><binary name="b" length="1"/></structure>
      </structure></grammar>)");
    std::vector<BYTE> bytes(20, 0);
    bytes[0] = 10;
    m.SetBytes(bytes);
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    std::vector<Row> rows = m.Rows();
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[3].name, "P");
    EXPECT_EQ(rows[3].length, 13 * 8); // 10 + 2, plus the length offset
}

// The length comes from an element inside the structure and so is unknown when the pass begins; it
// takes effect once "len" is read. It counts from the start of the structure, its own byte
// included: 4 covers the bytes 04 AA BB CC (32 bits) and 3 covers 03 DD EE (24 bits). The three
// spellings, a bare name, one through "this" and an expression, must give the same.
TEST(MappingWalk, LengthFromOwnNumberElement)
{
    for (const char *text : {"len", "this.len", "len + 0"}) {
        Mapping m;
        m.Load(std::string(R"(<grammar name="L" start="Top"><structure name="Top">
          <structure name="L" length=")") + text + R"(" repeatmax="unlimited">
            <number name="len" type="integer" length="1"/><binary name="b" length="1"/></structure>
          </structure></grammar>)");
        m.SetBytes(Bytes({4, 0xAA, 0xBB, 0xCC, 3, 0xDD, 0xEE}));
        ASSERT_EQ(m.Run(), 0u) << m.log.All();
        std::string listing = m.Listing();
        EXPECT_EQ(Lines(listing, "2 L"), (std::vector<std::string>{"2 L 0/32", "2 L 32/24"})) << text << "\n"
                                                                                                << listing;
    }
}

// With a variable order the elements may come in any sequence and more than once. The data 11, 10,
// 11 matches B, A and B in turn, and they all land in a single result of 24 bits, where a fixed
// order with repeats would give several.
TEST(MappingWalk, VariableOrderFillsOneResult)
{
    Mapping m;
    m.Load(R"(<grammar name="V" start="Top"><structure name="Top">
      <structure name="V" order="variable" repeatmax="unlimited">
        <number name="A" type="integer" length="1" repeatmin="0" mustmatch="yes"><fixedvalues><fixedvalue name="a" value="10"/></fixedvalues></number>
        <number name="B" type="integer" length="1" repeatmin="0" mustmatch="yes"><fixedvalues><fixedvalue name="b" value="11"/></fixedvalues></number>
      </structure></structure></grammar>)");
    m.SetBytes(Bytes({11, 10, 11}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Listing(), "0  0/24\n"
                           "1 Top 0/24\n"
                           "2 V 0/24\n"
                           "3 B 0/8 = b: 11\n"
                           "3 A 8/8 = a: 10\n"
                           "3 B 16/8 = b: 11\n");
}

// The offset 2 lies inside the three bytes, but the size referred to, 16, reaches past the end.
// The target is skipped with a warning and the run goes on, whereas an offset that itself points
// behind the file fails its element.
TEST(MappingWalk, OffsetTargetBehindTheEndIsSkipped)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(R"(<grammar name="O" start="Top">
      <structure name="Top"><number name="sz" id="5" type="integer" length="1"/>
        <offset name="o" length="1" references="T" referenced-size="id:5"/></structure>
      <structure name="T"><number name="t" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({16, 2, 0xFF}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.bFailed, FALSE);
    const RecordingLog::Message *p = m.log.Find("Offset '2' + Length '16' exceed file size '3'");
    ASSERT_NE(p, nullptr) << m.log.All();
    EXPECT_EQ(p->severity, SEVERITY_WARNING);
    // The blank after the name matters: the listing has rows of "Top" at the same level, which the
    // shorter prefix would catch.
    EXPECT_TRUE(Lines(m.Listing(), "2 T ").empty());
}

// The target is mapped when the structure's own elements are done, so "after" comes before "T" in
// the tree although the offset was read first. Following the offset does not move the walk: it
// stands at bit 16 after "after", and the end result counts from there over the last two bytes,
// including the one that the target covers.
TEST(MappingWalk, OffsetTargetIsMappedAfterTheIteration)
{
    Mapping m;
    m.Load(R"(<grammar name="O" start="Top">
      <structure name="Top"><offset name="o" length="1" references="T"/><number name="after" type="integer" length="1"/></structure>
      <structure name="T"><number name="t" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({3, 7, 0xFF, 0x42}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Listing(), "0  0/32\n"
                           "1 Top 0/32\n"
                           "2 o 0/8 = 0x3\n"
                           "2 after 8/8 = 7\n"
                           "2 T 24/8\n"
                           "3 t 24/8 = 66\n"
                           "2 Top 16/16\n");
}

// The start structure takes the whole range even if its elements need less. One byte is mapped,
// and the other 24 bits become its end result.
TEST(MappingWalk, StartStructureSpansTheRange)
{
    Mapping m;
    m.Load(R"(<grammar name="S" start="Top"><structure name="Top"><number name="n" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({1, 2, 3, 4}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.Listing(), "0  0/32\n1 Top 0/32\n2 n 0/8 = 1\n2 Top 8/24\n");
}

// A fixed length of 20 bytes does not fit into 16. The structure leaves no result, not even a
// partial one, and the run is not failed by it.
TEST(MappingWalk, LengthBeyondTheRoomConsumesNothing)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(R"(<grammar name="L" start="Top"><structure name="Top">
      <structure name="L" length="20"><binary name="b" length="1"/></structure></structure></grammar>)");
    m.SetBytes(std::vector<BYTE>(16, 0));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.bFailed, FALSE);
    EXPECT_NE(m.log.Find("Length field of size '20' exceeds remaining size '16'"), nullptr) << m.log.All();
    EXPECT_TRUE(Lines(m.Listing(), "2 L").empty());
}

TEST(MappingWalk, CountElementGivesTheIterations)
{
    Mapping m;
    m.Load(R"(<grammar name="C" start="Top"><structure name="Top">
      <number name="cnt" id="9" type="integer" length="1"/>
      <structure name="E" repeat="id:9"><number name="v" type="integer" length="1"/></structure>
      </structure></grammar>)");
    m.SetBytes(Bytes({3, 10, 11, 12, 13}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    std::vector<int> iterations;
    // End results carry the name of their structure as well, so the type is checked to count each
    // pass once.
    for (const Row &r : m.Rows())
        if (r.name == "E" && r.type == RESULT_STRUCTURE_START_TYPE)
            iterations.push_back(r.iteration);
    EXPECT_EQ(iterations, (std::vector<int>{0, 1, 2}));
    // A count of zero maps none and does not fail.
    ASSERT_EQ(ResultsCut(m.hResults, nullptr), 0u);
    m.SetBytes(Bytes({0, 10}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.bFailed, FALSE);
    EXPECT_TRUE(Lines(m.Listing(), "2 E").empty());
}

// The count element stands behind the structure that needs it, so there is no result to read when
// the repeat is set up. The run is ended as if it had been cancelled, with code 0 and the failure
// flag FALSE. This is not the same as a count that was read and is 0, which maps nothing and lets
// the run go on.
TEST(MappingWalk, MissingCountResultCancelsTheRun)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(R"(<grammar name="C" start="Top"><structure name="Top">
      <structure name="E" repeat="id:9"><number name="v" type="integer" length="1"/></structure>
      <number name="cnt" id="9" type="integer" length="1"/>
      </structure></grammar>)");
    m.SetBytes(Bytes({3, 10}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.bFailed, FALSE);
    EXPECT_NE(m.log.Find("Repeat count element 'cnt' of structure 'E' not found"), nullptr) << m.log.All();
    EXPECT_NE(m.log.Find("Structure mapping canceled"), nullptr);
}

// ---- The element step --------------------------------------------------------------------------

TEST(MappingStep, RepeatsUntilTheReadFails)
{
    // The byte 9 exceeds the maximum and fails the fourth read. Three are mapped by then, which
    // satisfies the default minimum, so the failure just ends the repeat. The rejected byte is not
    // consumed and turns up in the end result at bit 24.
    Mapping m;
    m.Load(R"(<grammar name="R" start="Top"><structure name="Top">
      <number name="n" type="integer" length="1" repeatmax="unlimited" mustmatch="yes" maxval="5"/>
      </structure></grammar>)");
    m.SetBytes(Bytes({1, 2, 3, 9}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.Listing(), "0  0/32\n1 Top 0/32\n2 n 0/8 = 1\n2 n 8/8 = 2\n2 n 16/8 = 3\n2 Top 24/8\n");
    EXPECT_EQ(m.Rows()[4].iteration, 2);
}

// The limit is checked and the message written in both cases. What differs is the effect: with
// mustmatch the element fails and takes the run with it, leaving the root alone, while without it
// the value 5 is kept although it is below 10.
TEST(MappingStep, MinimumValueFailsOnlyWithMustMatch)
{
    for (bool bMustMatch : {true, false}) {
        Mapping m(SEVERITY_MASK_DOCUMENT);
        m.Load(std::string(R"(<grammar name="M" start="Top"><structure name="Top">
          <number name="n" type="integer" length="1" minval="10" mustmatch=")") +
               (bMustMatch ? "yes" : "no") + R"("/></structure></grammar>)");
        m.SetBytes(Bytes({5}));
        ASSERT_EQ(m.Run(), 0u);
        EXPECT_NE(m.log.Find("Min value failed for element 'n'"), nullptr) << m.log.All();
        if (bMustMatch) {
            EXPECT_EQ(m.bFailed, TRUE);
            EXPECT_EQ(m.Rows().size(), 1u);
        } else {
            EXPECT_EQ(m.bFailed, FALSE);
            EXPECT_EQ(m.Listing(), "0  0/8\n1 Top 0/8\n2 n 0/8 = 5\n");
        }
    }
}

// An offset of 0 that is not to be followed leaves no target and no row of its own either. Its
// byte still counts as read, so "after" starts at bit 8 and not at 0.
TEST(MappingStep, NullOffsetIsNotFollowed)
{
    Mapping m;
    m.Load(R"(<grammar name="O" start="Top">
      <structure name="Top"><offset name="o" length="1" references="T" follownullreference="no"/>
        <number name="after" type="integer" length="1"/></structure>
      <structure name="T"><number name="t" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({0, 7}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Listing(), "0  0/16\n1 Top 0/16\n2 after 8/8 = 7\n");
}

// The valid offsets of a file of three bytes are 0 to 2, so 3 is the first value refused. The
// element fails, and as it is required the run fails too.
TEST(MappingStep, OffsetAtTheFileLengthIsRefused)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(R"(<grammar name="O" start="Top">
      <structure name="Top"><offset name="o" length="1" references="T"/></structure>
      <structure name="T"><number name="t" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({3, 1, 2}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_NE(m.log.Find("Offset with value '3'/3' points behind file size '3'"), nullptr) << m.log.All();
    EXPECT_EQ(m.bFailed, TRUE);
}

// The length includes the length element itself, so a structure that has just read one byte cannot
// be 0 bytes long. The element fails instead of giving a structure that ends before its own
// content.
TEST(MappingStep, LengthElementOfZeroFails)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(R"(<grammar name="L" start="Top"><structure name="Top">
      <structure name="L" length="len"><number name="len" type="integer" length="1"/><binary name="b" length="1"/></structure>
      </structure></grammar>)");
    m.SetBytes(Bytes({0, 1, 2}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_TRUE(m.log.Mentions("Length field with value '0' contains size")) << m.log.All();
    EXPECT_EQ(m.bFailed, TRUE);
}

// "Top" consists of structures derived from "Base". At each position the floating ones, A and B,
// are tried before the ordinary element gets its turn. The values are hexadecimal, 41, 42 and 52
// for the letters A, B and R, so the data A B A R takes a floating structure three times and
// reaches the reference last.
TEST(MappingStep, FloatingVariantsComeFirst)
{
    Mapping m;
    m.Load(R"(<grammar name="F" start="Top">
      <structure name="Base"><binary name="tag" length="1"/></structure>
      <structure name="A" extends="Base" floating="yes">
        <binary name="tag" length="1" mustmatch="yes"><fixedvalues><fixedvalue name="a" value="41"/></fixedvalues></binary></structure>
      <structure name="B" extends="Base" floating="yes">
        <binary name="tag" length="1" mustmatch="yes"><fixedvalues><fixedvalue name="b" value="42"/></fixedvalues></binary></structure>
      <structure name="R"><binary name="tag" length="1" mustmatch="yes"><fixedvalues><fixedvalue name="r" value="52"/></fixedvalues></binary></structure>
      <structure name="Top" consists-of="Base"><structref name="ref" structure="R"/></structure>
      </grammar>)");
    m.SetBytes(Bytes({'A', 'B', 'A', 'R'}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(Lines(m.Listing(), "3 tag"), (std::vector<std::string>{"3 tag 0/8 = a: 41 ", "3 tag 8/8 = b: 42 ",
                                                                     "3 tag 16/8 = a: 41 ", "3 tag 24/8 = r: 52 "}))
        << m.Listing();
    // The referenced structure's result carries the element's name.
    EXPECT_EQ(Lines(m.Listing(), "2 ref").size(), 1u) << m.Listing();
}

// With z = 0 each repetition of "empty" matches and takes no bits, so an unlimited repeat would
// not come to an end. The first one is kept as a row of length 0 at bit 8, the loop stops, and
// "after" is read from the same place.
TEST(MappingStep, ZeroBitRepetitionsEndTheLoop)
{
    Mapping m;
    m.Load(R"(<grammar name="Z" start="Top"><structure name="Top">
      <number name="z" type="integer" length="1"/>
      <binary name="empty" length="z" repeatmax="unlimited"/>
      <number name="after" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({0, 5}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Listing(), "0  0/16\n1 Top 0/16\n2 z 0/8 = 0\n2 empty 8/0\n2 after 8/8 = 5\n");
}

// Two earlier results are named "count", with the values 5 and 2. The newer one counts, so the
// data is 2 * 2 = 4 bytes long (32 bits). There are ten bytes left on purpose: the older value
// would ask for exactly ten and fit as well, so the length alone tells which one was taken.
TEST(MappingStep, ExpressionsUseTheNewestResult)
{
    Mapping m;
    m.Load(R"(<grammar name="E" start="Top"><structure name="Top">
      <structure name="A"><number name="count" type="integer" length="1"/></structure>
      <structure name="B"><number name="count" type="integer" length="1"/></structure>
      <binary name="data" length="count * 2"/></structure></grammar>)");
    m.SetBytes(Bytes({5, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    std::string listing = m.Listing();
    EXPECT_NE(listing.find("2 data 16/32"), std::string::npos) << listing;
}

// ---- Grammar references ---------------------------------------------------------------------------

TEST(MappingNested, GrammarReferenceMapsIntoTheSameResults)
{
    Mapping m;
    std::string inner = m.Path("inner.grammar");
    // A grammar read from a file needs the outer zelm element, so it is written out here. The
    // reference in the outer grammar names this file by its full path.
    vxtest::WriteFile(inner, R"(<zelm><grammar name="Inner" start="In"><structure name="In">
      <number name="x" type="integer" length="1"/></structure></grammar></zelm>)");
    m.Load(std::string(R"(<grammar name="Outer" start="Out"><structure name="Out">
      <number name="a" type="integer" length="1"/>
      <grammarref name="ref" filename=")") + inner + R"("/>
      <number name="b" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({1, 2, 3}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.bFailed, FALSE);
    // The nested run maps the rest of the structure's room and consumes no
    // bits of it.
    std::string listing = m.Listing();
    EXPECT_NE(listing.find("2 In 8/16\n3 x 8/8 = 2\n3 In 16/8\n2 b 8/8 = 2\n"), std::string::npos) << listing;
}

// The grammar refers to itself through its own file. The outermost run and 32 nested ones each
// read one byte, which gives 33 numbers. The next nesting is refused with a message, and because
// the reference is optional the refusal does not fail the runs around it.
TEST(MappingNested, SelfReferenceStopsAt32Levels)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    std::string path = m.Path("self.grammar");
    std::string text = std::string(R"(<zelm><grammar name="Self" start="S"><structure name="S">
      <number name="x" type="integer" length="1"/><grammarref name="again" repeatmin="0" filename=")") + path +
                       R"("/></structure></grammar></zelm>)";
    // Loaded under the same file name that the reference inside the text gives, so the reference
    // leads back to this very grammar.
    m.Load(text, "self.grammar");
    m.SetBytes(std::vector<BYTE>(100, 1));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_TRUE(m.log.Mentions("grammars nested more than 32 deep")) << m.log.All();
    int cX = 0;
    for (const Row &r : m.Rows())
        cX += r.name == "x";
    EXPECT_EQ(cX, 33) << m.log.All();
}

// A run's own look-up of grammar references: what it was asked and what it
// answers.
struct FindLog {
    std::vector<std::string> asked; // "file|uti|extension"
    // The answer to each question, whatever was asked for. Null stands for "not found".
    HGRAMMAR hAnswer = nullptr;
    HSTRING hAnswerFile = nullptr;
    RC rc = 0;
    std::vector<std::string> gated; // the file names the script gate saw
    static RC FileName(void *p, HGRAMMAR hGrammar, HSTRING *phFileName)
    {
        auto *self = static_cast<FindLog *>(p);
        EXPECT_EQ(*phFileName, nullptr);
        // A name is given for the answered grammar alone. For the run's own grammar the name stays
        // null, and the gate is then expected to get the one the manager knows.
        if (hGrammar == self->hAnswer)
            *phFileName = self->hAnswerFile;
        return 0;
    }
    static RC Gate(void *p, HGRAMMAR, HSTRING hFileName, BOOL *)
    {
        static_cast<FindLog *>(p)->gated.push_back(hFileName != nullptr ? Text(hFileName) : std::string("-"));
        return 0;
    }
    static RC Find(void *p, HSTRING hFile, HSTRING hUTI, HSTRING hExtension, HGRAMMAR *phGrammar)
    {
        auto *self = static_cast<FindLog *>(p);
        auto text = [](HSTRING h) { return h != nullptr ? Text(h) : std::string("-"); };
        // Parts that were not given are written as "-", which keeps them apart from an empty
        // string.
        self->asked.push_back(text(hFile) + "|" + text(hUTI) + "|" + text(hExtension));
        EXPECT_EQ(*phGrammar, nullptr);
        *phGrammar = self->hAnswer;
        // Returned even when a grammar was answered, so the failing case can show that the code
        // outweighs the answer.
        return self->rc;
    }
};

TEST(MappingNested, TheRunsLookUpFindsReferencedGrammarsInPlaceOfTheManager)
{
    // The registry holds a grammar with the referenced type; the look-up
    // answers another one (registered nowhere), which the run maps with, at
    // every nesting level, asked through the outermost mapper.
    Mapping m;
    m.Load(R"(<grammar name="Outer" start="Out"><structure name="Out">
      <number name="a" type="integer" length="1"/>
      <grammarref name="ref" uti="public.inner" fileextension="inr"/></structure></grammar>)");
    m.Load(R"(<grammar name="Registered" start="R" uti="public.inner"><structure name="R">
      <number name="registered" type="integer" length="1"/></structure></grammar>)", "registered.grammar");
    HGRAMMAR hOwn = nullptr;
    ASSERT_EQ(GrammarCreate(&hOwn, m.hManager), 0u);
    // Taken out of the manager at once, so the manager cannot be the one that finds it. If the run
    // maps with this grammar, it must have come through the look-up.
    ASSERT_EQ(GrammarManagerUnregisterGrammar(m.hManager, nullptr, hOwn), 0u);
    std::string own = m.Path("own.grammar");
    // The inner reference names a file that does not exist and is optional. It is there to make
    // the nested run ask a question of its own, which shows that the look-up set at the outermost
    // mapper also serves the nested ones.
    vxtest::WriteFile(own, R"(<zelm><grammar name="Own" start="In"><structure name="In">
      <number name="x" type="integer" length="1"/>
      <grammarref name="deeper" repeatmin="0" filename="/no/such.grammar"/></structure></grammar></zelm>)");
    HSTRING hPath = nullptr;
    ASSERT_EQ(StringCreateFromUtf8String(&hPath, nullptr, own.c_str()), 0u);
    ASSERT_EQ(GrammarReadFromFile(hOwn, nullptr, hPath, nullptr, nullptr, FALSE), 0u);
    StringDestroy(hPath);

    struct Case {
        const char *name;
        bool answer;
        RC rc;
        const char *rows;   // the rows under "Out" after "a"
        const char *logged; // in the log, or ""
        RC runRc;
    };
    // In the first case the grammar answered wins over the registered one of the same type. In the
    // second the answer "none" is final: the manager is not asked instead, although it holds a
    // match. In the third the error of the look-up becomes the result of the run.
    const Case cases[] = {
        {"found", true, 0, "2 In 8/16\n3 x 8/8 = 2\n", "", 0},
        {"none", false, 0, "", "No grammar found with file name '' / for UTI 'public.inner' / for file extension 'inr'",
         0},
        {"failing", true, 16, "", "", 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one tree, so what the previous case mapped has to go first.
        ResultsCut(m.hResults, nullptr);
        FindLog find;
        find.hAnswer = c.answer ? hOwn : nullptr;
        // The log holds only the handle of this string, so the string has to live until the run of
        // this case is over.
        vxtest::Str ownFile(own.c_str());
        find.hAnswerFile = ownFile;
        find.rc = c.rc;
        m.SetBytes(Bytes({1, 2, 3}));
        ASSERT_EQ(StructureMapperSetGrammarLookup(m.Mapper(), &FindLog::Find, &FindLog::FileName, &find), 0u);
        ASSERT_EQ(StructureMapperSetScriptGate(m.Mapper(), &FindLog::Gate, &find), 0u);
        EXPECT_EQ(m.Run(), c.runRc) << m.log.All();
        if (c.runRc != 0)
            continue;
        const std::string listing = m.Listing();
        EXPECT_NE(listing.find(std::string("2 a 0/8 = 1\n") + c.rows), std::string::npos) << listing;
        // The number "registered" exists only in the manager's grammar. Its absence shows that the
        // manager's match was not used.
        EXPECT_EQ(listing.find("registered"), std::string::npos) << listing;
        if (*c.logged != '\0')
            EXPECT_TRUE(m.log.Mentions(c.logged)) << m.log.All();
        // The outer reference, then (when found) the one inside the found
        // grammar, also through the look-up.
        ASSERT_FALSE(find.asked.empty());
        EXPECT_EQ(find.asked[0], "-|public.inner|inr");
        if (c.answer) {
            ASSERT_GE(find.asked.size(), 2u);
            EXPECT_EQ(find.asked[1], "/no/such.grammar|-|-");
        } else {
            EXPECT_EQ(find.asked.size(), 1u);
        }
        // The gate hears of the found grammar by the file the look-up
        // names (the manager knows it by none), of the run's own by the
        // manager's name.
        std::vector<std::string> gated = {m.Path("g.grammar")};
        if (c.answer)
            gated.push_back(own);
        EXPECT_EQ(find.gated, gated);
    }
    // Without a look-up the manager finds the registered one again.
    ResultsCut(m.hResults, nullptr);
    m.SetBytes(Bytes({1, 2, 3}));
    // The mapper still points at the log of the last case, which went out of scope with the loop.
    // Gate and look-up are both cleared before the mapper runs again.
    ASSERT_EQ(StructureMapperSetScriptGate(m.Mapper(), nullptr, nullptr), 0u);
    ASSERT_EQ(StructureMapperSetGrammarLookup(m.Mapper(), nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_NE(m.Listing().find("registered"), std::string::npos) << m.Listing();
    EXPECT_EQ(StructureMapperSetGrammarLookup(nullptr, &FindLog::Find, nullptr, nullptr), 8u);
    GrammarDestroy(hOwn);
}

// ---- Grammars that would not end -------------------------------------------------------------------

TEST(MappingHostile, ExponentialStructureReferencesStop)
{
    // The structure refers to itself twice and reads no byte, so neither the data nor a failing
    // element ends the walk. With two branches at each level the number of walks doubles from
    // level to level, and the limit of 256 levels alone would not help. The total number of walks
    // is limited for this reason.
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(R"(<grammar name="Exp" start="Top">
      <structure name="Top"><structref name="s" structure="S" repeatmin="0"/></structure>
      <structure name="S"><structref name="x" structure="S" repeatmin="0"/>
        <structref name="y" structure="S" repeatmin="0"/></structure></grammar>)");
    m.SetBytes(Bytes({1, 2, 3, 4}));
    MapperSetWalkAllowance(20000);
    RC rc = m.Run();
    // The allowance is not tied to a mapper, so it holds for later tests too. It is put back
    // before the first assertion, since a failed ASSERT leaves the function at once.
    MapperSetWalkAllowance(1000000);
    ASSERT_EQ(rc, 0u);
    EXPECT_TRUE(m.log.Mentions("Mapping stopped after '20256' structure walks - the grammar repeats without end"))
        << m.log.All();
    EXPECT_NE(m.log.Find("Structure mapping canceled"), nullptr);
}

// The condition of the loop is the constant 1, so evaluating the length would not end by itself.
// The evaluation is broken off, and unlike the limits on walks and repetitions this comes back as
// an error code of the run.
TEST(MappingHostile, EndlessExpressionIsBrokenOff)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    // The literal needs its own delimiter: the expression ends in a closing parenthesis followed
    // by a quotation mark, which would end a plain raw string in the middle of the grammar.
    m.Load(R"X(<grammar name="Loop" start="Top"><structure name="Top">
      <number name="n" type="integer" length="1"/>
      <binary name="b" length="for(i = 0, 1, i = i + 1, n)"/></structure></grammar>)X");
    m.SetBytes(Bytes({1, 2, 3}));
    RC rc = m.Run();
    EXPECT_NE(rc, 0u);
    EXPECT_TRUE(m.log.Mentions("broken")) << m.log.All();
}

// The rule that a repetition without bits ends the loop applies once the minimum is reached, and
// here the minimum is two thousand million. A second limit therefore stops the element after
// 100000 repetitions that consumed nothing.
TEST(MappingHostile, ZeroLengthRepetitionsWithAHugeMinimumStop)
{
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(R"(<grammar name="Z" start="Top"><structure name="Top">
      <number name="z" type="integer" length="1"/>
      <binary name="empty" length="z" repeatmin="2000000000" repeatmax="unlimited"/></structure></grammar>)");
    m.SetBytes(Bytes({0, 5}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_TRUE(m.log.Mentions("Element 'empty' repeated '100000' times without consuming bits - stop here"))
        << m.log.All();
}

// ---- Write-back -------------------------------------------------------------------------------------

struct EditLog {
    std::vector<std::string> events;
    // The code returned from the call before a change, which can refuse it. The call after the
    // change returns 0 in any case, as the bytes are written by then.
    RC failWill = 0;
    static RC Callback(HBYTEARRAY, void *p, BOOL bWill, BYTEARRAY_CHANGE kind, BYTEARRAY_OPERATION op,
                       const BYTEARRAYRANGE *pRange)
    {
        auto *self = static_cast<EditLog *>(p);
        // An event reads for example "will 1 kind 2 0+4": before or after the change, the
        // operation, the kind of change, and the position and length in bytes.
        self->events.push_back(std::string(bWill ? "will " : "did ") + std::to_string(op) + " kind " +
                               std::to_string(kind) + " " + std::to_string(pRange->Pos) + "+" +
                               std::to_string(pRange->Length));
        return bWill ? self->failWill : 0;
    }
};

// Goes through the tree in document order and returns the first result of that name, or null. The
// root is passed over. Where a name occurs more than once, as with repeated structures, the later
// ones cannot be reached this way.
HRESULT FindRow(const Mapping &m, const std::string &name)
{
    HRESULT hRoot = m.Root();
    for (HRESULT h = hRoot; h != nullptr; h = ResultNextInOrder(h)) {
        HSTRING hName = nullptr;
        if (h != hRoot && ResultQueryName(h, &hName) == RC_SUCCESS && Text(hName) == name)
            return h;
    }
    return nullptr;
}

TEST(WriteBack, ZeroTerminatedString)
{
    Mapping m;
    m.Load(R"(<grammar name="S" start="Top"><structure name="Top">
      <string name="s" type="zero-terminated"/><number name="n" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({'w', 'x', 'y', 0, 9}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    HRESULT hS = FindRow(m, "s");
    ASSERT_NE(hS, nullptr);
    EditLog edits;
    ByteArrayAddChangeCallback(m.hArray, EditLog::Callback, &edits);
    HVALUE hSame = nullptr;
    ResultQueryValue(hS, &hSame);
    // Writing back the value already stored is not a change, so the byte array must not be touched
    // at all: no listener hears of it.
    ASSERT_EQ(ResultUpdateFile(hS, hSame), 0u);
    EXPECT_TRUE(edits.events.empty());
    HVALUE hNew = nullptr;
    HSTRING hText = nullptr;
    ValueCreate(&hNew);
    StringCreateFromUtf8String(&hText, nullptr, "ab");
    ValueSetString(hNew, hText);
    ASSERT_EQ(ResultUpdateFile(hS, hNew), 0u);
    // The field keeps its size of four bytes, terminator included. The shorter text is filled up
    // with zeros, so the old "y" does not survive behind it and the number at byte 4 stays in
    // place.
    EXPECT_EQ(m.BytesNow(), Bytes({'a', 'b', 0, 0, 9}));
    ASSERT_FALSE(edits.events.empty());
    // The first and the last event have the same range, 0+4: the write is announced for the whole
    // field and not for the two bytes of the new text.
    EXPECT_EQ(edits.events.front(), "will 1 kind 2 0+4");
    EXPECT_EQ(edits.events.back(), "did 1 kind 2 0+4");
    HVALUE hStored = nullptr;
    ResultQueryValue(hS, &hStored);
    // The very same handle comes back, so the result holds the value object it was given and not a
    // copy of its content.
    EXPECT_EQ(hStored, hNew);
    // The log is destroyed before the helper that owns the byte array, so it is taken off the
    // array while both still exist.
    ByteArrayRemoveChangeCallback(m.hArray, EditLog::Callback, &edits);
    StringDestroy(hText);
    ValueDestroy(hNew);
}

// The bytes are written first and the value of the result is replaced after that. When a listener
// refuses the change, its code comes back, and both the file and the result keep what they had, so
// the two cannot drift apart. The same value goes through once the listener agrees.
TEST(WriteBack, FailedWriteIsReturnedAndNotStored)
{
    Mapping m;
    m.Load(R"(<grammar name="B" start="Top"><structure name="Top"><binary name="b" length="2"/></structure></grammar>)");
    m.SetBytes(Bytes({1, 2}));
    ASSERT_EQ(m.Run(), 0u);
    HRESULT hB = FindRow(m, "b");
    ASSERT_NE(hB, nullptr);
    HVALUE hOld = nullptr;
    ResultQueryValue(hB, &hOld);
    EditLog edits;
    edits.failWill = 23;
    ByteArrayAddChangeCallback(m.hArray, EditLog::Callback, &edits);
    HVALUE hNew = nullptr;
    ValueCreate(&hNew);
    BYTE data[2] = {7, 8};
    // The length is given in bits: 16 for the two bytes.
    ValueSetData(hNew, data, 16, 0);
    EXPECT_EQ(ResultUpdateFile(hB, hNew), 23u);
    HVALUE hStored = nullptr;
    ResultQueryValue(hB, &hStored);
    EXPECT_EQ(hStored, hOld);
    EXPECT_EQ(m.BytesNow(), Bytes({1, 2}));
    edits.failWill = 0;
    ASSERT_EQ(ResultUpdateFile(hB, hNew), 0u);
    EXPECT_EQ(m.BytesNow(), Bytes({7, 8}));
    ByteArrayRemoveChangeCallback(m.hArray, EditLog::Callback, &edits);
    ValueDestroy(hNew);
}

// The same value is written through both results. "le" takes the order of its structure and
// becomes 0B 0A, while "be" has its own and becomes 0A 0B. The order thus comes from each result
// and not from the value.
TEST(WriteBack, NumbersInTheirByteOrder)
{
    Mapping m;
    m.Load(R"(<grammar name="N" start="Top"><structure name="Top" endian="little">
      <number name="le" type="integer" length="2"/><number name="be" type="integer" length="2" endian="big"/>
      </structure></grammar>)");
    m.SetBytes(Bytes({1, 0, 0, 1}));
    ASSERT_EQ(m.Run(), 0u);
    HVALUE hNew = nullptr;
    ValueCreate(&hNew);
    ValueSetNumberUnsigned(hNew, 0x0A0B);
    ASSERT_EQ(ResultUpdateFile(FindRow(m, "le"), hNew), 0u);
    ASSERT_EQ(ResultUpdateFile(FindRow(m, "be"), hNew), 0u);
    EXPECT_EQ(m.BytesNow(), Bytes({0x0B, 0x0A, 0x0A, 0x0B}));
    ValueDestroy(hNew);
}

// ---- Texts and exports --------------------------------------------------------------------------------

TEST(Texts, BinaryAndNamedValues)
{
    Mapping m;
    m.Load(R"(<grammar name="T" start="Top"><structure name="Top">
      <binary name="three" length="3"/><binary name="twenty" length="20"/><binary name="twelve" length="12"/>
      <number name="n" type="integer" length="1"><fixedvalues><fixedvalue name="seven" value="7"/></fixedvalues></number>
      </structure></grammar>)");
    std::vector<BYTE> bytes = {1, 2, 3};
    // Thirty-two counting bytes, 0x10 to 0x2F, shared by the two longer fields: "twenty" takes
    // 0x10 to 0x23 and "twelve" 0x24 to 0x2F. Each expected text can be read off from the start of
    // its field.
    for (int i = 0; i < 32; ++i)
        bytes.push_back(static_cast<BYTE>(0x10 + i));
    bytes.push_back(7);
    m.SetBytes(bytes);
    ASSERT_EQ(m.Run(), 0u);
    // With a null second argument the name of the fixed value is put in front of the text. With a
    // place to store it, the name is handed over there and the text holds the bare value.
    auto text = [&](const char *name, HSTRING *phFixed) {
        HSTRING h = nullptr;
        StringCreate(&h, nullptr);
        EXPECT_EQ(ResultQueryStringRepresentation(FindRow(m, name), h, TRUE, phFixed), 0u);
        std::string s = Text(h);
        StringDestroy(h);
        return s;
    };
    EXPECT_EQ(text("three", nullptr), "01 02 03 ");
    // At most twelve bytes are shown. The dots appear from a length of twelve on, so the field of
    // exactly twelve bytes below has them too, while the one of three bytes does not.
    EXPECT_EQ(text("twenty", nullptr), "10 11 12 13 14 15 16 17 18 19 1A 1B ...");
    EXPECT_EQ(text("twelve", nullptr), "24 25 26 27 28 29 2A 2B 2C 2D 2E 2F ...");
    EXPECT_EQ(text("n", nullptr), "seven: 7");
    HSTRING hFixed = nullptr;
    EXPECT_EQ(text("n", &hFixed), "7");
    EXPECT_EQ(Text(hFixed), "seven");
}

// The structure begins at bit 12, which is byte 1 and bit 4 and is written as "1:4" in both
// exports. A structure on a byte boundary shows the byte number alone, as in the first example.
TEST(Texts, StructureOffTheByteBoundary)
{
    Mapping m;
    m.Load(R"(<grammar name="B" start="Top"><structure name="Top">
      <number name="a" type="integer" length="12" lengthunit="bit"/>
      <structure name="S"><number name="b" type="integer" length="4" lengthunit="bit"/></structure>
      </structure></grammar>)");
    m.SetBytes(Bytes({0xFF, 0xF5}));
    ASSERT_EQ(m.Run(), 0u);
    std::string text = m.Export(RESULTS_EXPORT_FORMAT_TEXT);
    EXPECT_NE(text.find("        S [0] (1:4)\n"), std::string::npos) << text;
    std::string xml = m.Export(RESULTS_EXPORT_FORMAT_XML);
    EXPECT_NE(xml.find("<structure name=\"S\" iteration=\"0\" startpos=\"1:4\">"), std::string::npos) << xml;
}

// A tree without mapped results gives an empty text, and an XML export that consists of its first
// line. An unknown format is not an error for the caller: the call returns 0 and leaves a trace.
TEST(Texts, ExportOfARootOnlyTreeAndUnknownFormats)
{
    Mapping m;
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_TEXT), "");
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_XML), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    HGIO hGio = nullptr;
    GioCreateMem(&hGio);
    GioOpen(hGio, GIO_WRITE, nullptr);
    // Emptied first, so that the trace found afterwards must stem from this export.
    Traces::Clear();
    EXPECT_EQ(ResultsExportToFile(m.hResults, hGio, static_cast<RESULTS_EXPORT_FORMAT>(7)), 0u);
    EXPECT_TRUE(Traces::Contains("Invalid export format: '7'"));
    GioDestroy(hGio);
}

// Two lines for the elements, two for the braces and one for the name. The root adds none.
TEST(Texts, TwoElementStructureGivesFiveLines)
{
    Mapping m;
    m.Load(R"(<grammar name="T" start="Top"><structure name="Top">
      <number name="a" type="integer" length="1"/><number name="b" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({1, 2}));
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_TEXT), "    Top [0] (0)\n    {\n        a: 1 [0]\n        b: 2 [0]\n    }\n");
}

// The dump differs from the text export in two ways: the root is written as a block of its own,
// and a mask shows its value in parentheses between the name and the result.
TEST(Texts, DumpWritesTheRootAndMaskBits)
{
    Mapping m;
    m.Load(kBits);
    m.SetBytes(Bytes({0xA5, 0xA5}));
    HGIO hGio = nullptr;
    GioCreateMem(&hGio);
    GioOpen(hGio, GIO_WRITE, nullptr);
    ASSERT_EQ(StructureMapperDumpFile(m.Mapper(), hGio), 0u);
    BYTEBUFFER *pBuffer = nullptr;
    GioQueryMemBufferRef(hGio, &pBuffer);
    // Built from the pointer and the number of used entries, as the buffer is not a terminated
    // string, and copied before the stream that owns it is destroyed.
    std::string text(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
    GioDestroy(hGio);
    EXPECT_EQ(text.compare(0, 18, "Root [0] (0)\n{\n   "), 0) << text;
    EXPECT_NE(text.find("low (0xF): 0x5: five\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "}\n") << text;
}

// ---- Scripts ----------------------------------------------------------------------------------------

// The mapper a fake engine was told of as currentMapper.
HSTRUCTUREMAPPER CurrentMapper(const vxtest::FakeScriptServices &fake)
{
    for (const vxtest::ScriptCall &c : fake.CallsOf(vxtest::ScriptOp::EngineSetWrappedObjectVarSimple))
        if (c.name == "currentMapper")
            return static_cast<HSTRUCTUREMAPPER>(c.pObject);
    return nullptr;
}

// "Six" and "Holder" are not reachable from "Top". If they appear in the results, a script has
// mapped them. The script text is of no importance, since the fake engine does not run it.
const char *const kScriptGrammar = R"(<grammar name="Sc" start="Top">
  <structure name="Top">
    <number name="a" type="integer" length="1"/>
    <scriptelement name="s"><script name="x" type="Element"><source language="Lua">map it</source></script></scriptelement>
    <number name="b" type="integer" length="1"/>
  </structure>
  <structure name="Six"><binary name="six" length="6"/></structure>
  <structure name="Holder"><number name="w" type="integer" length="2"/></structure>
</grammar>)";

// The script element stands between two numbers, and its script maps a structure at the current
// place. The structure becomes a child of "Top" like any other element and moves the offset on, so
// that "b" is read from byte 7 behind the six bytes.
TEST(MappingScripts, ScriptElementMapsAStructureThroughTheMapper)
{
    vxtest::FakeScriptServices fake;
    Mapping m;
    m.Load(kScriptGrammar);
    m.SetBytes(Bytes({1, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 2}));
    HSTRUCTURE hSix = m.Structure("Six");
    ASSERT_NE(hSix, nullptr);
    INT64 offsetSeen = -1, remainingSeen = -1, consumed = -1;
    fake.OnCall(vxtest::ScriptOp::EngineEvaluate, [&](const vxtest::ScriptCall &) {
        HSTRUCTUREMAPPER h = CurrentMapper(fake);
        StructureMapperQueryCurrentOffset(h, &offsetSeen);
        StructureMapperQueryCurrentRemainingSize(h, &remainingSeen);
        // Set to TRUE to be a known value before the call, which expects a place to write to.
        BOOL bFlag = TRUE;
        return StructureMapperProcessStructure(h, hSix, &consumed, &bFlag);
    });
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.bFailed, FALSE);
    // Offset, remaining size and consumed size are in bytes in these calls, while the listing and
    // two of the globals below are in bits: 1 byte read is 8 bits, and the 7 bytes left are 56.
    EXPECT_EQ(offsetSeen, 1);
    EXPECT_EQ(remainingSeen, 7);
    EXPECT_EQ(consumed, 6);
    EXPECT_EQ(m.Listing(), "0  0/64\n"
                           "1 Top 0/64\n"
                           "2 a 0/8 = 1\n"
                           "2 Six 8/48\n"
                           "3 six 8/48 = 0A 0B 0C 0D 0E 0F \n"
                           "2 b 56/8 = 2\n");
    // The globals the script saw.
    std::map<std::string, INT64> ints;
    for (const vxtest::ScriptCall &c : fake.CallsOf(vxtest::ScriptOp::EngineSetInt64Simple))
        ints[c.name] = c.value;
    EXPECT_EQ(ints["currentOffset"], 1);
    EXPECT_EQ(ints["currentOffsetBits"], 8);
    EXPECT_EQ(ints["remainingSizeBits"], 56);
}

// The same element is mapped twice from one script, each time with an explicit size of two bytes.
// Every call moves the offset, so the second one reads the next two bytes (00 06), and "b" follows
// at byte 5.
TEST(MappingScripts, ScriptElementMapsElementsWithSize)
{
    vxtest::FakeScriptServices fake;
    Mapping m;
    m.Load(kScriptGrammar);
    m.SetBytes(Bytes({1, 0, 5, 0, 6, 2}));
    HSTRUCTUREELEMENT hW = nullptr;
    {
        HSTRUCTURE hHolder = m.Structure("Holder");
        StructureQueryElementByIndex(hHolder, 0, &hW);
    }
    ASSERT_NE(hW, nullptr);
    std::vector<INT64> consumed;
    fake.OnCall(vxtest::ScriptOp::EngineEvaluate, [&](const vxtest::ScriptCall &) {
        HSTRUCTUREMAPPER h = CurrentMapper(fake);
        for (int i = 0; i < 2; ++i) {
            INT64 cb = 0;
            // Starts as TRUE, so the check after the call also shows that the mapper has written
            // it.
            BOOL bFailed = TRUE;
            RC rc = StructureMapperProcessElementWithSize(h, hW, 2, &cb, &bFailed);
            if (rc != RC_SUCCESS)
                return rc;
            EXPECT_FALSE(bFailed);
            consumed.push_back(cb);
        }
        return RC(0);
    });
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(consumed, (std::vector<INT64>{2, 2}));
    EXPECT_EQ(m.Listing(), "0  0/48\n"
                           "1 Top 0/48\n"
                           "2 a 0/8 = 1\n"
                           "2 w 8/16 = 5\n"
                           "2 w 24/16 = 6\n"
                           "2 b 40/8 = 2\n");
    // Outside a walk there is nothing to map into.
    INT64 cb = 0;
    BOOL bFailed = FALSE;
    // Once the run is over, no structure is being walked and an element has no parent to go under.
    // The call is refused with a code of its own, even though the mapper and the element still
    // exist.
    EXPECT_EQ(StructureMapperProcessElementWithSize(m.Mapper(), hW, 2, &cb, &bFailed), 9u);
}

TEST(MappingScripts, ScriptElementReturnsItsLength)
{
    vxtest::FakeScriptServices fake;
    Mapping m(SEVERITY_MASK_DOCUMENT);
    m.Load(kScriptGrammar);
    m.SetBytes(Bytes({1, 0, 0, 0, 0, 2, 3}));
    // The number a script returns is a length in bytes. Here it moves the walk from byte 1 to byte
    // 5 (bit 40) without adding a result.
    fake.SetReturnedValues({vxtest::FakeReturnedValue::MakeFloat(4)});
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    // Four bytes that no result covers, then b where the walk stands.
    EXPECT_EQ(m.Listing(), "0  0/56\n1 Top 0/56\n2 a 0/8 = 1\n2 b 40/8 = 2\n2 Top 48/8\n");
}

// The script of an element runs once for each repetition, after the value is read, and is loaded
// anew each time: two numbers give two loads and two values. The handles are merely counted here
// and not used after the run.
TEST(MappingScripts, ElementScriptSeesTheValue)
{
    vxtest::FakeScriptServices fake;
    Mapping m;
    m.Load(R"(<grammar name="E" start="Top"><structure name="Top">
      <number name="n" type="integer" length="1" repeatmax="2">
        <script name="check" type="Element"><source language="Lua">print(currentValue)</source></script></number>
      </structure></grammar>)");
    m.SetBytes(Bytes({7, 8}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    std::vector<HVALUE> values;
    for (const vxtest::ScriptCall &c : fake.CallsOf(vxtest::ScriptOp::EngineSetWrappedObjectVarSimple))
        if (c.name == "currentValue")
            values.push_back(static_cast<HVALUE>(c.pObject));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(fake.CountOf(vxtest::ScriptOp::EngineLoad), 2u);
    EXPECT_EQ(fake.CallsOf(vxtest::ScriptOp::EngineLoad)[0].source, "print(currentValue)");
    // A failing element script fails the run with its code.
    fake.SetResult(vxtest::ScriptOp::EngineEvaluate, RC_EXECUTE_LUA);
    ASSERT_EQ(ResultsCut(m.hResults, nullptr), 0u);
    // An error in a script is not a mismatch of the data: it ends the run and comes back as its
    // code, where a failed element would give 0 and set the flag.
    EXPECT_EQ(m.Run(), RC_EXECUTE_LUA);
}

// For a custom element the mapper just works out the range, here bits 8 to 23, and leaves it to
// the script of the data type to add results. The walk then goes on behind the range, so "b" is at
// bit 24.
TEST(MappingScripts, CustomElementAddsItsOwnResults)
{
    vxtest::FakeScriptServices fake;
    Mapping m;
    m.Load(R"(<grammar name="C" start="Top">
      <scripts><script name="dt" type="DataType" id="1"><source language="Lua">function parseByteRange() end</source></script></scripts>
      <structure name="Top"><number name="a" type="integer" length="1"/>
        <custom name="c" script="id:1" length="2"/><number name="b" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({1, 0xC1, 0xC2, 2}));
    BYTEARRAYRANGE seen = {0, 0};
    fake.OnCall(vxtest::ScriptOp::RunnerProcessDataType, [&](const vxtest::ScriptCall &call) {
        seen = call.bitRange;
        // The length is in bits and equals the range the element was given. Without this call the
        // tree would have no row for the custom element.
        return ResultsAddStructureElement(call.hResults, call.hElement, 16, 0, nullptr, nullptr);
    });
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(seen.Pos, 8u);
    EXPECT_EQ(seen.Length, 16u);
    EXPECT_EQ(m.Listing(), "0  0/32\n1 Top 0/32\n2 a 0/8 = 1\n2 c 8/16\n2 b 24/8 = 2\n");
}

// Mapping at a given place adds the structure to the tree but leaves the walk where it was. "b" is
// therefore read from byte 1, directly behind "a", although the structure comes before it in the
// listing. The end result starts at bit 16, where the walk stands at the end, and so covers the
// same bits as the structure.
TEST(MappingScripts, MapStructureAtPositionLeavesTheOffset)
{
    vxtest::FakeScriptServices fake;
    Mapping m;
    m.Load(kScriptGrammar);
    m.SetBytes(Bytes({1, 2, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}));
    HSTRUCTURE hSix = m.Structure("Six");
    RC rcBeyond = 0;
    fake.OnCall(vxtest::ScriptOp::EngineEvaluate, [&](const vxtest::ScriptCall &) {
        HSTRUCTUREMAPPER h = CurrentMapper(fake);
        INT64 cb = 0;
        BOOL bFlag = TRUE;
        // The range is in bytes. Position 3 and length 6 end at byte 9 of 8 and are refused;
        // position 2 and length 6 end exactly at the end of the file and are accepted.
        BYTEARRAYRANGE beyond = {3, 6};
        rcBeyond = StructureMapperProcessStructureAtPosition(h, hSix, &beyond, &cb, &bFlag);
        BYTEARRAYRANGE range = {2, 6};
        return StructureMapperProcessStructureAtPosition(h, hSix, &range, &cb, &bFlag);
    });
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(rcBeyond, 2u);
    // Not inline: the structure lies where it was put and b follows a.
    EXPECT_EQ(m.Listing(), "0  0/64\n"
                           "1 Top 0/64\n"
                           "2 a 0/8 = 1\n"
                           "2 Six 16/48\n"
                           "3 six 16/48 = 0A 0B 0C 0D 0E 0F \n"
                           "2 b 8/8 = 2\n"
                           "2 Top 16/48\n");
}

#if !VX_HAS_LSAN && !defined(__OPTIMIZE__)
// Set for builds without optimization, whose stack frames are larger and say nothing about the
// real need.
#define VX_FRAMES_UNKNOWN 1
#endif

// 256 nested structures fit on a thread with the 8 MiB stack the mapping
// worker has (the sanitizers' larger frames need more).
TEST(MappingWalk, DeepestNestingFitsIn8MiB)
{
#if VX_HAS_LSAN || defined(VX_FRAMES_UNKNOWN)
    GTEST_SKIP() << "frame sizes of this build differ";
#endif
    Mapping m;
    m.Load(R"(<grammar name="Deep" start="Top">
      <structure name="Top"><structref name="S" structure="S"/></structure>
      <structure name="S"><number name="n" type="integer" length="1"/>
        <structref name="next" structure="S" repeatmin="0"/></structure></grammar>)");
    m.SetBytes(std::vector<BYTE>(300, 1));
    HSTRUCTUREMAPPER h = m.Mapper();
    // Starts as an error, so the 0 expected below can only come from a run that finished on the
    // other thread.
    RC rc = 1;
    BOOL bFailed = TRUE;
    // The stack size is in bytes: 8 shifted left by 20 is 8388608. The message about level 257
    // then confirms that the deepest nesting allowed was reached within it. A larger frame in the
    // recursive walk would show here as a crash.
    RunWithLargeStack([&] { rc = StructureMapperProcessFile(h, m.hResults, &bFailed); }, 8u << 20);
    EXPECT_EQ(rc, 0u);
    EXPECT_NE(m.log.Find("Structure recursion level reached '257' - stop here"), nullptr);
}

// The maximum comes from an earlier result. With 0 the optional element must not be read even
// once, so the 5 goes to "after". With 1 it takes the 5, and "after" gets the 6.
TEST(MappingStep, RepeatMaximumOfNoneReadsNothing)
{
    Mapping m;
    m.Load(R"(<grammar name="M" start="Top"><structure name="Top">
      <number name="flag" type="integer" length="1"/>
      <number name="opt" type="integer" length="1" repeatmin="0" repeatmax="flag"/>
      <number name="after" type="integer" length="1"/></structure></grammar>)");
    m.SetBytes(Bytes({0, 5, 6}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Listing(), "0  0/24\n1 Top 0/24\n2 flag 0/8 = 0\n2 after 8/8 = 5\n2 Top 16/8\n");
    m.SetBytes(Bytes({1, 5, 6}));
    ASSERT_EQ(ResultsCut(m.hResults, nullptr), 0u);
    ASSERT_EQ(m.Run(), 0u);
    EXPECT_EQ(m.Listing(), "0  0/24\n1 Top 0/24\n2 flag 0/8 = 1\n2 opt 8/8 = 5\n2 after 16/8 = 6\n");
}

// The step keeps what it asked of an element for the rest of a run; what
// may change the grammar in between (the application's callbacks, scripts,
// the time between two runs) must be seen by the records after it.
const char *const kWords = R"(<grammar name="Words" start="File"><structure name="File">
  <structref name="Word" structure="Word" repeatmax="unlimited"/></structure>
  <structure name="Word" endian="little"><number name="v" type="integer" length="2"/></structure></grammar>)";

HSTRUCTUREELEMENT WordElement(const Mapping &m)
{
    HSTRUCTUREELEMENT h = nullptr;
    EXPECT_EQ(StructureQueryElementByIndex(m.Structure("Word"), 0, &h), 0u);
    return h;
}

struct EndianSwitch {
    HSTRUCTUREELEMENT hElement = nullptr;
    int calls = 0;
    static RC Callback(void *p, HSTRUCTUREMAPPER, const char *, double, BOOL *)
    {
        // Call 0 starts the run; call 1 ends the first record's walk.
        auto *self = static_cast<EndianSwitch *>(p);
        // Returns the code of the change itself, so a change that fails ends the run, and the test
        // notices it there.
        if (self->calls++ == 1)
            return StructureElementNumberSetEndianess(self->hElement, ENDIAN_TYPE_BIG);
        return RC_SUCCESS;
    }
};

// Three records of the bytes 01 00. The first is mapped as little-endian and gives 1. Then the
// callback turns the element around, and the same bytes give 0x0100 = 256. A profile kept from the
// first record would give 1 three times.
TEST(MappingStep, ElementChangedByTheProgressCallbackIsReadAsChanged)
{
    Mapping m;
    m.Load(kWords);
    m.SetBytes(Bytes({1, 0, 1, 0, 1, 0}));
    EndianSwitch change;
    change.hElement = WordElement(m);
    StructureMapperSetProgressCallback(m.Mapper(), EndianSwitch::Callback, &change);
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    std::vector<std::string> values;
    for (const Row &r : m.Rows())
        if (r.name == "v")
            values.push_back(r.value);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "256", "256"}));
}

// The same mapper runs twice with a change in between. What it learned of the element in the first
// run must not be used in the second.
TEST(MappingStep, ElementChangedBetweenRunsIsReadAsChanged)
{
    Mapping m;
    m.Load(kWords);
    m.SetBytes(Bytes({1, 0}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Rows().back().value, "1");
    ASSERT_EQ(StructureElementNumberSetEndianess(WordElement(m), ENDIAN_TYPE_BIG), 0u);
    ASSERT_EQ(ResultsCut(m.hResults, nullptr), 0u);
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(m.Rows().back().value, "256");
}

// Every kind of change made from inside a progress callback, the silent
// ones too (a first own value stored without a notice, an Inherited flag
// that flips without one), is seen by the records after it: what the run
// maps after the first record equals a fresh run of the changed grammar
// over the same bytes.
const char *const kChangeable = R"(<grammar name="Changeable" start="File">
  <structure name="File"><structref name="Rec" structure="Rec" repeatmax="unlimited"/></structure>
  <structure name="Base" endian="little" signed="no" encoding="ISO-8859-1">
    <number name="n" type="integer" length="2"/>
    <number name="w" type="integer" length="2" endian="little"/>
    <number name="k" type="integer" length="1">
      <fixedvalues><fixedvalue name="one" value="1"/></fixedvalues></number>
    <number name="g" type="integer" length="1" mustmatch="yes"/>
    <number name="r" type="integer" length="1" repeatmin="0" repeatmax="2"/>
    <string name="s" type="fixed-length" length="3"/>
  </structure>
  <structure name="Rec" extends="Base" length="12">
    <number name="w" endian="little"/>
    <number name="r" repeatmax="1"/>
    <string name="s" type="zero-terminated"/>
  </structure></grammar>)";

// Four records of 12 bytes: n, w, k, g, r, s ("a" and its end, or three
// bytes) and the padding up to the record's length.  k and g differ in the
// last record, so that a check made to fail fails there and not before.
std::vector<BYTE> ChangeableBytes()
{
    std::vector<BYTE> bytes;
    for (int i = 0; i < 4; ++i) {
        // A must-match on "k", whose only fixed value is 1, and a minimum of 6 on "g" then fail in
        // the last record (5 and 3), while the two records before it still pass. The change shows,
        // and the run ends its repeat without failing.
        const BYTE k = i == 0 || i == 3 ? 5 : 1;
        const BYTE g = i == 3 ? 3 : 9;
        // The bytes are chosen so that each change gives other rows. "n" is 0x8001 read as
        // little-endian: 32769 unsigned, -32767 signed and 0x0180 = 384 when turned around. The
        // three bytes behind the string's end are padding until a change makes the string fixed in
        // length, "r" repeat twice or the record lose its length.
        const std::vector<BYTE> record = {0x01, 0x80, 0x02, 0x00, k, g, 0x07, 'a', 0x00, 'b', 0x07, 0x0A};
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

// Asks "Rec" and not "Base", so a change made through the handle concerns the derived structure's
// view of the element. "n", "k" and "g" are declared in "Base" alone, and a value set on them here
// is the first one of their own.
HSTRUCTUREELEMENT RecElement(const Mapping &m, const char *pszName)
{
    vxtest::Str name(pszName);
    HSTRUCTUREELEMENT h = nullptr;
    BOOL bFound = FALSE;
    EXPECT_EQ(StructureQueryElementByName(m.Structure("Rec"), name.get(), &h, &bFound), 0u);
    EXPECT_TRUE(bFound) << pszName;
    return h;
}

// Deleting an element works by index, so the position is looked up by comparing handles. The
// result is -1 if the element is not among those of "Rec".
int RecIndex(const Mapping &m, const char *pszName)
{
    HSTRUCTUREELEMENT hWanted = RecElement(m, pszName);
    int c = 0;
    StructureQueryElementCount(m.Structure("Rec"), &c);
    for (int i = 0; i < c; ++i) {
        HSTRUCTUREELEMENT h = nullptr;
        StructureQueryElementByIndex(m.Structure("Rec"), i, &h);
        if (h == hWanted)
            return i;
    }
    return -1;
}

// The name is optional: a fixed value has one to show in the results, a minimum does not.
HVALUE NamedNumber(const char *pszName, UINT64 value)
{
    HVALUE h = nullptr;
    EXPECT_EQ(ValueCreate(&h), 0u);
    EXPECT_EQ(ValueSetNumberUnsigned(h, value), 0u);
    if (pszName != nullptr) {
        vxtest::Str name(pszName);
        EXPECT_EQ(ValueSetName(h, name.get()), 0u);
    }
    return h;
}

// One way to change a grammar. It takes the mapping to work on and looks its elements up by name
// there, so the same change can be made to the grammar of a running mapping and to that of a fresh
// one used for comparison.
struct GrammarChange {
    const char *pszKind;
    std::function<RC(const Mapping &)> apply;
};

const std::vector<GrammarChange> &GrammarChanges()
{
    // Built at the first call and kept. No entry holds a handle, so the list can serve any number
    // of mappings one after the other.
    static const std::vector<GrammarChange> s_changes = {
        {"byte order", [](const Mapping &m) { return StructureElementNumberSetEndianess(RecElement(m, "w"), ENDIAN_TYPE_BIG); }},
        {"first own byte order (silent)",
         [](const Mapping &m) { return StructureElementNumberSetEndianess(RecElement(m, "n"), ENDIAN_TYPE_BIG); }},
        {"first own signedness (silent)",
         [](const Mapping &m) { return StructureElementNumberSetSigned(RecElement(m, "n"), SIGNED_TYPE_SIGNED); }},
        {"number type", [](const Mapping &m) { return StructureElementNumberSetType(RecElement(m, "n"), NUMBER_FLOAT); }},
        {"number length",
         [](const Mapping &m) { return StructureElementNumberSetLength(RecElement(m, "k"), 2, nullptr, LENGTH_UNIT_BYTES); }},
        {"name",
         [](const Mapping &m) {
             vxtest::Str name("kk");
             return StructureElementSetName(RecElement(m, "k"), name.get());
         }},
        {"must match", [](const Mapping &m) { return StructureElementSetMustMatch(RecElement(m, "k"), TRUE); }},
        {"fixed value", [](const Mapping &m) { return StructureElementAddFixedValue(RecElement(m, "k"), NamedNumber("five", 5)); }},
        {"minimum value", [](const Mapping &m) { return StructureElementSetMinValue(RecElement(m, "g"), NamedNumber(nullptr, 6)); }},
        {"mask",
         [](const Mapping &m) {
             HMASK hMask = nullptr;
             RC rc = MaskCreate(&hMask);
             vxtest::Str name("low");
             // Each step is done only if the one before succeeded, and the first error code is the
             // one returned. The local handle is given back below in either case.
             if (rc == RC_SUCCESS && (rc = MaskSetName(hMask, name.get())) == RC_SUCCESS &&
                 (rc = MaskSetValue(hMask, 0x0F)) == RC_SUCCESS)
                 rc = StructureElementNumberAddMask(RecElement(m, "k"), hMask);
             MaskDestroy(hMask);
             return rc;
         }},
        {"element type", [](const Mapping &m) { return StructureElementSetType(RecElement(m, "k"), ELEMENT_BINARY); }},
        {"repeat maximum", [](const Mapping &m) { return StructureElementSetRepeatMax(RecElement(m, "r"), 2, nullptr); }},
        {"repeat maximum inherited (silent)",
         [](const Mapping &m) { return StructureElementSetRepeatMaxInherited(RecElement(m, "r"), TRUE); }},
        {"string type inherited (silent)",
         [](const Mapping &m) { return StructureElementStringSetTypeInherited(RecElement(m, "s"), TRUE); }},
        {"structure byte order",
         [](const Mapping &m) { return StructureSetDefaultEndianness(m.Structure("Base"), ENDIAN_TYPE_BIG); }},
        {"structure length inherited (silent)",
         [](const Mapping &m) { return StructureSetLengthInherited(m.Structure("Rec"), TRUE); }},
        {"element removed",
         [](const Mapping &m) { return StructureDeleteElementAtIndex(m.Structure("Rec"), RecIndex(m, "k")); }},
    };
    return s_changes;
}

struct ChangeOnce {
    const Mapping *pMapping = nullptr;
    const GrammarChange *pChange = nullptr;
    int calls = 0;
    RC rcChange = RC_SUCCESS;
    static RC Callback(void *p, HSTRUCTUREMAPPER, const char *, double, BOOL *)
    {
        // Call 0 starts the run; call 1 ends the first record's walk.
        auto *self = static_cast<ChangeOnce *>(p);
        if (self->calls++ == 1)
            self->rcChange = self->pChange->apply(*self->pMapping);
        return RC_SUCCESS;
    }
};

// The rows below the file's structure after the first cRecords records,
// their positions taken from where those records end (masks have none).
std::vector<Row> RowsAfter(const std::vector<Row> &rows, int cRecords, FILEPOS *pRest = nullptr)
{
    size_t i = 0;
    int cSeen = 0;
    FILEPOS rest = 0;
    // The records are the rows at level 2. The loop ends just behind the last record's own row,
    // with its end position in "rest"; the fields of that record still follow and are skipped by
    // the next loop. With cRecords = 0 neither loop moves, and the positions stay as they are.
    for (; i < rows.size() && cSeen < cRecords; ++i) {
        if (rows[i].level == 2) {
            ++cSeen;
            rest = rows[i].start + rows[i].length;
        }
    }
    while (i < rows.size() && rows[i].level > 2)
        ++i;
    std::vector<Row> out;
    for (; i < rows.size(); ++i) {
        // The root and the file's structure are left out, since their lengths differ between a run
        // over the whole data and one over its rest.
        if (rows[i].level < 2)
            continue;
        Row shifted = rows[i];
        // A mask row has the position 0 whatever its record, so moving it would give a negative
        // start. The others move: after one record of 96 bits, a record at bit 96 shows as
        // starting at 0, as in a run that begins there.
        if (shifted.type != RESULT_MASK_TYPE)
            shifted.start -= rest;
        out.push_back(shifted);
    }
    if (pRest != nullptr)
        *pRest = rest;
    return out;
}

// Writes each row as one line with its type and iteration, so two lists can be compared as text
// and a failing test shows the rows that differ.
std::string Show(const std::vector<Row> &rows)
{
    std::string s;
    for (const Row &r : rows)
        s += std::to_string(r.level) + " " + std::to_string(r.type) + " " + r.name + " " + std::to_string(r.start) +
             "/" + std::to_string(r.length) + " = " + r.value + " [" + std::to_string(r.iteration) + "]\n";
    return s;
}

// The rows as Show writes them, the iterations of the records counted from
// the first one shown.
std::string ShowFromRecord(std::vector<Row> rows, int firstIteration)
{
    // Works on its own copy of the rows. The iterations of the fields are left alone because they
    // begin anew in each record; the records themselves count on.
    for (Row &r : rows)
        if (r.level == 2)
            r.iteration -= firstIteration;
    return Show(rows);
}

// The rows a run mapped after a change, over restBytes, are those a fresh
// run of the changed grammar maps there (the records' iterations counted
// from firstIteration); without the change those bytes map otherwise.
void ExpectAsAFreshRunOfTheChange(const char *pszGrammar, const GrammarChange &change,
                                  const std::vector<BYTE> &restBytes, const std::vector<Row> &rows, int firstIteration)
{
    Mapping fresh;
    fresh.Load(pszGrammar);
    // Applied before the run, so this mapper has not seen the grammar in its old form and cannot
    // have kept anything of it.
    ASSERT_EQ(change.apply(fresh), 0u);
    fresh.SetBytes(restBytes);
    ASSERT_EQ(fresh.Run(), 0u) << fresh.log.All();
    EXPECT_EQ(ShowFromRecord(rows, firstIteration), Show(RowsAfter(fresh.Rows(), 0)));

    Mapping unchanged;
    unchanged.Load(pszGrammar);
    unchanged.SetBytes(restBytes);
    ASSERT_EQ(unchanged.Run(), 0u) << unchanged.log.All();
    // Guards the test itself: if a change made no difference to these bytes, the comparison above
    // would also hold for a run that had missed it.
    EXPECT_NE(Show(RowsAfter(unchanged.Rows(), 0)), Show(RowsAfter(fresh.Rows(), 0)));
}

// For each change, the run is made over four records with the change after the first. The other
// three are cut out, their rows moved to the front and compared with a fresh run of the changed
// grammar over the 36 bytes that remain.
TEST(MappingStep, EveryChangeMadeByTheProgressCallbackIsSeenByTheRestOfTheRun)
{
    for (const GrammarChange &change : GrammarChanges()) {
        SCOPED_TRACE(change.pszKind);
        const std::vector<BYTE> bytes = ChangeableBytes();
        Mapping during;
        during.Load(kChangeable);
        during.SetBytes(bytes);
        ChangeOnce once{&during, &change};
        StructureMapperSetProgressCallback(during.Mapper(), ChangeOnce::Callback, &once);
        ASSERT_EQ(during.Run(), 0u) << during.log.All();
        // More than one call means that the change was really made; with a single call its code
        // would still be the initial success.
        ASSERT_GT(once.calls, 1);
        ASSERT_EQ(once.rcChange, 0u);
        // What follows the first record, mapped before the change.
        FILEPOS rest = 0;
        const std::vector<Row> rows = RowsAfter(during.Rows(), 1, &rest);
        // The first record fills its full length of 12 bytes, which is 96 bits. The change came
        // after it, so its length must not depend on it.
        ASSERT_EQ(rest, 96);
        const std::vector<BYTE> restBytes(bytes.begin() + rest / 8, bytes.end());
        // The change shows in what is mapped: without it the rest maps
        // otherwise.
        ExpectAsAFreshRunOfTheChange(kChangeable, change, restBytes, rows, 0);
    }
}

// A structure repeated within one walk keeps its elements and their
// profiles from pass to pass.  A change made from inside the walk (by the
// progress report a long walk makes every 4096 passes) must be seen by the
// passes after it, as a fresh run of the changed grammar maps them.
const char *const kInlineRecords = R"(<grammar name="Inline" start="File"><structure name="File">
  <structure name="Rec" repeatmax="unlimited" endian="little">
    <number name="a" type="integer" length="1"/>
    <number name="b" type="integer" length="2"/></structure></structure></grammar>)";

// The report comes before the 4096th record is read, so that record is the first to be mapped with
// the change.
constexpr int kInlineRecordsBefore = 4095; // the records mapped before the report

std::vector<BYTE> InlineRecordBytes()
{
    std::vector<BYTE> bytes;
    // Forty records more than are mapped before the report. They are what the change can act on,
    // and they keep the report short of the end: it comes at 12285 of 12405 bytes, about 99
    // percent, and is so told from the closing one at 100.
    for (int i = 0; i < kInlineRecordsBefore + 40; ++i) {
        bytes.push_back(static_cast<BYTE>(i % 251));
        // The low and the high byte of "b" come from different remainders, so that the byte order
        // shows. The record with i = 4095 is 79, 76, 0: "b" is 76 as little-endian and 76 * 256 =
        // 19456 the other way round.
        bytes.push_back(static_cast<BYTE>(i * 7 % 253));
        bytes.push_back(static_cast<BYTE>(i % 3));
    }
    return bytes;
}

// Makes one change from inside a walk and then leaves the grammar alone. The flag also tells the
// test whether such a report came at all.
struct ChangeInWalk {
    const Mapping *pMapping = nullptr;
    const GrammarChange *pChange = nullptr;
    bool bDone = false;
    RC rcChange = RC_SUCCESS;
    static RC Callback(void *p, HSTRUCTUREMAPPER, const char *, double percent, BOOL *)
    {
        // The first report between the start and the end is the walk's own.
        auto *self = static_cast<ChangeInWalk *>(p);
        if (!self->bDone && percent > 0 && percent < 100) {
            self->bDone = true;
            self->rcChange = self->pChange->apply(*self->pMapping);
        }
        return RC_SUCCESS;
    }
};

// The records' structure, which lies inside the file's.
HSTRUCTURE InlineRec(const Mapping &m)
{
    // The structure is declared in place, as the content of the first element of "File", and is
    // reached through that element.
    HSTRUCTUREELEMENT hElement = nullptr;
    HSTRUCTURE hRec = nullptr;
    EXPECT_EQ(StructureQueryElementByIndex(m.Structure("File"), 0, &hElement), 0u);
    EXPECT_EQ(StructureElementStructureQueryStructure(hElement, &hRec), 0u);
    return hRec;
}

// Unlike the changes between walks, these happen while the walk holds the elements of its
// structure. An element may even be deleted under it, so the walk has to fetch its elements again
// after the report and not use what it kept from the pass before.
TEST(MappingStep, EveryChangeMadeWithinALongWalkIsSeenByItsLaterPasses)
{
    const auto rec = [](const Mapping &m, const char *pszName) {
        vxtest::Str name(pszName);
        HSTRUCTUREELEMENT h = nullptr;
        BOOL bFound = FALSE;
        EXPECT_EQ(StructureQueryElementByName(InlineRec(m), name.get(), &h, &bFound), 0u);
        EXPECT_TRUE(bFound) << pszName;
        return h;
    };
    const std::vector<GrammarChange> changes = {
        // (The walk reads the number of elements once, so the changes
        // keep it.)
        {"element replaced",
         [](const Mapping &m) {
             // The new element goes to the index of the deleted one, which keeps both the number
             // of elements and their order.
             RC rc = StructureDeleteElementAtIndex(InlineRec(m), 0);
             return rc != RC_SUCCESS ? rc : StructureInsertElementOfType(InlineRec(m), ELEMENT_NUMBER, "c", 0);
         }},
        {"element replaced by a string",
         [](const Mapping &m) {
             RC rc = StructureDeleteElementAtIndex(InlineRec(m), 1);
             return rc != RC_SUCCESS ? rc : StructureInsertElementOfType(InlineRec(m), ELEMENT_STRING, "t", 1);
         }},
        {"byte order", [&](const Mapping &m) { return StructureElementNumberSetEndianess(rec(m, "b"), ENDIAN_TYPE_BIG); }},
        {"number length",
         [&](const Mapping &m) { return StructureElementNumberSetLength(rec(m, "a"), 2, nullptr, LENGTH_UNIT_BYTES); }},
    };
    for (const GrammarChange &change : changes) {
        SCOPED_TRACE(change.pszKind);
        const std::vector<BYTE> bytes = InlineRecordBytes();
        Mapping during;
        during.Load(kInlineRecords);
        during.SetBytes(bytes);
        ChangeInWalk inWalk{&during, &change};
        StructureMapperSetProgressCallback(during.Mapper(), ChangeInWalk::Callback, &inWalk);
        ASSERT_EQ(during.Run(), 0u) << during.log.All();
        ASSERT_TRUE(inWalk.bDone);
        ASSERT_EQ(inWalk.rcChange, 0u);
        FILEPOS rest = 0;
        const std::vector<Row> rows = RowsAfter(during.Rows(), kInlineRecordsBefore, &rest);
        // 4095 records of 3 bytes, 98280 bits. If this differs, the report came at another pass
        // and the rows compared below would not start where the change took effect.
        ASSERT_EQ(rest, kInlineRecordsBefore * 3 * 8);
        const std::vector<BYTE> restBytes(bytes.begin() + rest / 8, bytes.end());
        // The records of this walk are passes of one structure and go on counting, so the first
        // one shown has iteration 4095 and that much is taken off. In the test with references the
        // rows need no such shift, and 0 is passed.
        ExpectAsAFreshRunOfTheChange(kInlineRecords, change, restBytes, rows, kInlineRecordsBefore);
    }
}

// A run itself changes nothing in the grammar model, so profiles asked at
// its start serve to its end however often the callbacks are called.
TEST(MappingStep, ARunLeavesTheModelsChangeCountAsItWas)
{
    Mapping m;
    m.Load(kChangeable);
    m.SetBytes(ChangeableBytes());
    int calls = 0;
    StructureMapperSetProgressCallback(
        m.Mapper(),
        [](void *p, HSTRUCTUREMAPPER, const char *, double, BOOL *) {
            ++*static_cast<int *>(p);
            return RC(RC_SUCCESS);
        },
        &calls);
    // Taken after the grammar is loaded, as loading is itself a change to the model.
    const UINT64 before = GrammarModelChangeCount();
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    EXPECT_EQ(GrammarModelChangeCount(), before);
    // Four records and the opening of the run give more than four calls. The check makes sure that
    // the callback had its many chances, without which the equal counts would say little.
    EXPECT_GT(calls, 4);
}

// A run asks each element for its profile once, however many elements the
// grammar has: many records of many fields ask no more than one record.
TEST(MappingStep, EachElementsProfileIsAskedOncePerRun)
{
    // The numbers of fields are far apart, so a store of fixed size that is too small for 1000
    // elements would show as repeated questions. With 16 fields and 20 records the answer must be
    // 17 and not a multiple of the records.
    for (int cFields : {16, 200, 1000}) {
        SCOPED_TRACE(cFields);
        std::string xml = R"(<grammar name="Many" start="File"><structure name="File">
          <structure name="Rec" repeatmax="unlimited">)";
        for (int i = 0; i < cFields; ++i)
            xml += R"(<number name="f)" + std::to_string(i) + R"(" type="integer" length="1"/>)";
        xml += "</structure></structure></grammar>";
        constexpr int kRecords = 20;
        Mapping m;
        m.Load(xml);
        // One byte for each field of each record, so the unlimited repeat ends after exactly 20
        // records with nothing left over.
        m.SetBytes(std::vector<BYTE>(static_cast<size_t>(cFields) * kRecords, 7));
        ASSERT_EQ(m.Run(), 0u) << m.log.All();
        EXPECT_EQ(m.bFailed, FALSE);
        EXPECT_EQ(Lines(m.Listing(), "2 Rec").size(), static_cast<size_t>(kRecords));
        // The fields and the records' structure.
        EXPECT_EQ(MapperCountProfilesAsked(m.Mapper()), static_cast<UINT64>(cFields + 1));
    }
}

// The script belongs to "a", which stands in front of "b" in the same record. The change made
// while the second record is being mapped must therefore hold for the "b" of that very record: the
// bytes 01 00 give 1 in the first and 256 in the second.
TEST(MappingScripts, ElementChangedByAnElementScriptIsReadAsChanged)
{
    vxtest::FakeScriptServices fake;
    Mapping m;
    m.Load(R"(<grammar name="S" start="File"><structure name="File">
      <structref name="Rec" structure="Rec" repeatmax="unlimited"/></structure>
      <structure name="Rec" endian="little">
        <number name="a" type="integer" length="1">
          <script name="change" type="Element"><source language="Lua">change()</source></script></number>
        <number name="b" type="integer" length="2"/></structure></grammar>)");
    HSTRUCTUREELEMENT hB = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(m.Structure("Rec"), 1, &hB), 0u);
    int calls = 0;
    // The second record's script turns b around after the first record read it.
    fake.OnCall(vxtest::ScriptOp::EngineEvaluate, [&](const vxtest::ScriptCall &) {
        return ++calls == 2 ? StructureElementNumberSetEndianess(hB, ENDIAN_TYPE_BIG) : RC_SUCCESS;
    });
    m.SetBytes(Bytes({0, 1, 0, 0, 1, 0}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    std::vector<std::string> values;
    for (const Row &r : m.Rows())
        if (r.name == "b")
            values.push_back(r.value);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "256"}));
}

TEST(MappingStep, StringsOfTwoEncodingsInTurn)
{
    // Each read's encoding decides the width of its characters, however
    // often the encodings alternate.
    Mapping m;
    m.Load(R"(<grammar name="Two" start="File"><structure name="File"><structure name="Pair" repeatmax="unlimited">
      <string name="narrow" type="zero-terminated" encoding="ISO-8859-1"/>
      <string name="wide" type="zero-terminated" encoding="UTF-16LE"/></structure></structure></grammar>)");
    // In bytes: "ab" and its zero from 0 to 2, "cd" in two-byte characters with a two-byte end
    // from 3 to 8, "x" and its zero at 9 and 10, then "ef" from 11 to 16. If the width of the
    // narrow string were kept for the wide one, it would end at the zero byte right after "c" and
    // shift what follows.
    m.SetBytes(Bytes({'a', 'b', 0, 'c', 0, 'd', 0, 0, 0, 'x', 0, 'e', 0, 'f', 0, 0, 0}));
    ASSERT_EQ(m.Run(), 0u) << m.log.All();
    std::string values;
    for (const Row &r : m.Rows())
        if (r.name == "narrow" || r.name == "wide")
            values += r.name + "=" + r.value + "@" + std::to_string(r.start / 8) + " ";
    EXPECT_EQ(values, "narrow=ab@0 wide=cd@3 narrow=x@9 wide=ef@11 ") << m.Listing();
}

} // namespace
