/*
 * Checks the trace writers through their three outlets: the trace file, the callback and standard
 * error. A test fills a TRACE_PARAMS, mostly with Params, passes it to TraceInit, calls some
 * writers and compares the file text, the Recorder's lists or the captured standard error. A null
 * handle selects one default trace for the whole process, so tests share that state and must
 * balance every successful init with a terminate; the fixture's TearDown checks this. Files are
 * mostly read after TraceTerminate, because a line need not have reached the file before then
 * unless flushing after each message is on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mem.h"
#include "rc.h"
#include "testsupport.h"
#include "trace.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Records what a trace hands to its callback: the raw format and the text it
// renders to.
struct Recorder {
    std::vector<std::string> formats;
    std::vector<std::string> texts;
    // RecordingCallback passes this back to the trace after it has recorded the line, so a failure
    // code here simulates a callback that fails although the text is already stored.
    RC rcToReturn = RC_SUCCESS;
    bool reenter = false; // write to the default trace from inside the callback
};

// The text is rendered into a fixed buffer and cut at 4095 characters. The argument list is used
// up by the one vsnprintf call; a second rendering would need va_copy. Recording comes before the
// nested write, so the outer text is stored whatever becomes of the inner one.
RC RecordingCallback(void *pUserData, const char *pszFormat, va_list args)
{
    auto *pRecorder = static_cast<Recorder *>(pUserData);
    char text[4096];
    std::vsnprintf(text, sizeof text, pszFormat, args);
    pRecorder->formats.emplace_back(pszFormat);
    pRecorder->texts.emplace_back(text);
    if (pRecorder->reenter)
        TraceFatal(nullptr, "inner", 1, "inner %d", 7);
    return pRecorder->rcToReturn;
}

// Keeps the pointer from c_str() without copying, so the string must outlive the parameters and
// stay unchanged while they are in use. A null path gives a trace without a file. The callback is
// set only together with a recorder, because RecordingCallback uses its user data without a null
// check.
TRACE_PARAMS Params(const std::string *path, int level, Recorder *recorder = nullptr)
{
    TRACE_PARAMS params{};
    params.pszPath = path != nullptr ? path->c_str() : nullptr;
    params.level = level;
    params.pfCallback = recorder != nullptr ? RecordingCallback : nullptr;
    params.pUserData = recorder;
    return params;
}

// Every test leaves the default trace terminated.
class TraceTest : public testing::Test {
protected:
    // The notice on standard error appears only while no init is outstanding, so one probing write
    // is enough to find a missing TraceTerminate and report it at the test that caused it.
    void TearDown() override
    {
        CaptureStderr();
        TraceFatal(nullptr, "teardown", 1, "x");
        EXPECT_EQ(GetCapturedStderr(), "Trace not initialized\n") << "the test left the default trace initialised";
    }

    // Must be declared before path, whose initialiser calls dir.file: members are initialised in
    // the order of declaration.
    vxtest::TempDir dir;
    std::string path = dir.file("test.trc");
};

// TraceMessage takes a va_list, so this variadic wrapper builds one from its own arguments. The
// result is held in rc so that va_end runs before the return.
RC CallMessage(HTRACE hTrace, const char *pszFile, int line, int type, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    RC rc = TraceMessage(hTrace, pszFile, line, type, pszFormat, args);
    va_end(args);
    return rc;
}

TEST_F(TraceTest, WritersBeforeInitPrintTheFixedNoticeOnly)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough because none of the lambdas in the table captures
        // anything.
        RC (*write)();
    };
    // The last two entries fold a second check into the result and return 1000 when it fails:
    // TraceErrno must leave the caller's code at 99, and TraceRc must hand back the code it was
    // given. RC_SUCCESS therefore means that both the writer and the side condition were right.
    const Case cases[] = {
        {"TraceFatal", [] { return TraceFatal(nullptr, "mem", 42, "x"); }},
        {"TraceHigh", [] { return TraceHigh(nullptr, "mem", 42, "x"); }},
        {"TraceInfo", [] { return TraceInfo(nullptr, "mem", 42, "x"); }},
        {"TraceMessage", [] { return CallMessage(nullptr, "mem", 42, TRACE_FATAL, "x"); }},
        {"TraceErrno", [] {
             RC rc = 99;
             errno = ENOENT;
             RC result = TraceErrno(nullptr, "mem", 42, "open", &rc);
             return rc == 99 ? result : RC(1000);
         }},
        {"TraceRc", [] { return TraceRc("mem", 42, RC_NOT_FOUND) == RC_NOT_FOUND ? RC(0) : RC(1000); }},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        RC rc = c.write();
        std::string err = GetCapturedStderr();
        EXPECT_EQ(rc, RC_SUCCESS) << c.name;
        EXPECT_EQ(err, "Trace not initialized\n") << c.name;
        // 21 characters of text and the newline.
        EXPECT_EQ(err.size(), 22u) << c.name;
    }
}

// The golden file pins the line layout byte for byte: alignment of file and
// line, every line name, a name longer than its column, an empty message, a
// message that ends with its own newline, C-locale numbers and a message cut
// at the line buffer.
TEST_F(TraceTest, LinesMatchTheGoldenFile)
{
    // The comparison below covers the whole file, so any rest of these old contents would make it
    // fail.
    vxtest::WriteFile(path, "old contents\n");
    TRACE_PARAMS params = Params(&path, TRACE_INFO);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    EXPECT_EQ(TraceFatal(nullptr, "mem", 42, "x"), RC_SUCCESS);
    EXPECT_EQ(TraceHigh(nullptr, "bytearray.cpp", 7, "%s=%d", "n", 5), RC_SUCCESS);
    EXPECT_EQ(TraceInfo(nullptr, "a", 123456, "info %.2f %lld", 1.5, -3ll), RC_SUCCESS);
    EXPECT_EQ(CallMessage(nullptr, "b", -3, TRACE_LOW, "low"), RC_SUCCESS);
    // This call and the next pass their line types straight to TraceMessage, which must accept
    // both 9 and TRACE_OFF and still return RC_SUCCESS.
    EXPECT_EQ(CallMessage(nullptr, "c", 0, 9, "odd"), RC_SUCCESS);
    EXPECT_EQ(CallMessage(nullptr, "c", 0, TRACE_OFF, "off"), RC_SUCCESS);
    EXPECT_EQ(TraceFatal(nullptr, "d", 1, "%s", ""), RC_SUCCESS);
    EXPECT_EQ(TraceFatal(nullptr, "e", 2, "ends\n"), RC_SUCCESS);
    EXPECT_EQ(TraceFatal(nullptr, "f", 3, "%s", std::string(2000, 'y').c_str()), RC_SUCCESS);
    // TraceRc returns the code it reports, not the result of writing the line.
    EXPECT_EQ(TraceRc("rc.cpp", 10, RC_INVALID_PARAMETER), RC_INVALID_PARAMETER);
    TraceDestroyError("g", 11, "Log", "LogDestroy");
    EXPECT_EQ(TraceTerminate(nullptr), RC_SUCCESS);
    EXPECT_EQ(vxtest::ReadFile(path), vxtest::ReadFile(vxtest::FixturePath("trace/golden.trc")));
}

TEST_F(TraceTest, FatalLineLayoutIsExact)
{
    TRACE_PARAMS params = Params(&path, TRACE_FATAL);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    TraceFatal(nullptr, "mem", 42, "x");
    TraceTerminate(nullptr);
    // The name is right-aligned in ten characters and the line number ends six characters later:
    // seven blanks and "mem", then four blanks and "42".
    EXPECT_EQ(vxtest::ReadFile(path), "       mem    42 FATAL x\n");
}

TEST_F(TraceTest, LongSourceFileNameIsWrittenWhole)
{
    const std::string longName(1500, 'n');
    TRACE_PARAMS params = Params(&path, TRACE_FATAL);
    Recorder recorder;
    // The callback is set by hand here because Params was called without a recorder.
    params.pfCallback = RecordingCallback;
    params.pUserData = &recorder;
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    TraceFatal(nullptr, "averylongsourcename.cpp", 5, "m");
    TraceFatal(nullptr, longName.c_str(), 6, "m");
    TraceTerminate(nullptr);
    std::string contents = vxtest::ReadFile(path);
    // The column width is a minimum: a name of 23 characters is not cut but pushes the rest of the
    // line to the right.
    EXPECT_EQ(contents.substr(0, contents.find('\n') + 1), "averylongsourcename.cpp     5 FATAL m\n");
    // A name longer than the line buffer still reaches the file as far as the
    // buffer goes, and the line is not lost.
    std::string second = contents.substr(contents.find('\n') + 1);
    // The 1500 characters of the name fill the buffer on their own, so the line number, the level
    // and the message are all cut off, while the newline is still added after 1023 characters.
    EXPECT_EQ(second, std::string(1023, 'n') + "\n");
    // Cutting a line does not count as a failure, so the callback still receives both messages.
    EXPECT_EQ(recorder.texts.size(), 2u);
}

TEST_F(TraceTest, InitDeletesAnExistingFileAtOnce)
{
    vxtest::WriteFile(path, "previous run\n");
    TRACE_PARAMS params = Params(&path, TRACE_FATAL);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    // The file is gone and not yet created again: opening waits for the first line. As no line
    // follows, the terminate below must not create it either.
    EXPECT_FALSE(std::ifstream(path).good());
    TraceTerminate(nullptr);
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(TraceTest, InitOnAMissingFileIsNoFailure)
{
    TRACE_PARAMS params = Params(&path, TRACE_FATAL);
    // Nothing has created path in this test, so the deletion during init finds no file, and that
    // must not come back as an error code.
    EXPECT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    EXPECT_EQ(TraceTerminate(nullptr), RC_SUCCESS);
}

TEST_F(TraceTest, NestedInitCountsAndIgnoresLaterParameters)
{
    TRACE_PARAMS params = Params(&path, TRACE_FATAL);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    std::string otherPath = dir.file("other.trc");
    TRACE_PARAMS other = Params(&otherPath, TRACE_INFO);
    // Succeeds without any sign that its parameters are ignored; the level query below shows that
    // the first set stays in force.
    ASSERT_EQ(TraceInit(nullptr, &other), RC_SUCCESS);
    EXPECT_EQ(TraceQueryLevel(nullptr), TRACE_FATAL);
    // Takes the count from 2 to 1, so the trace stays open with the first path and level: "still"
    // is written and the info line is filtered.
    TraceTerminate(nullptr);
    TraceFatal(nullptr, "a", 1, "still");
    TraceInfo(nullptr, "a", 2, "filtered");
    // Takes the count to 0 and really ends the trace, which is why the next write gives only the
    // notice.
    TraceTerminate(nullptr);
    CaptureStderr();
    TraceFatal(nullptr, "a", 3, "gone");
    EXPECT_EQ(GetCapturedStderr(), "Trace not initialized\n");
    EXPECT_EQ(vxtest::ReadFile(path), "         a     1 FATAL still\n");
    EXPECT_FALSE(std::ifstream(otherPath).good());
    // A terminate too many changes nothing.
    EXPECT_EQ(TraceTerminate(nullptr), RC_SUCCESS);
}

TEST_F(TraceTest, LevelsDecideWhichWritersWrite)
{
    struct Case {
        int level;
        bool fatal, high, info;
    };
    // The level is a threshold for the three writers. TRACE_LOW admits the same ones as
    // TRACE_HIGH, since none of the three writes at the low level, and 7 admits all of them just
    // as TRACE_INFO does.
    const Case cases[] = {
        {TRACE_OFF, false, false, false}, {TRACE_FATAL, true, false, false}, {TRACE_HIGH, true, true, false},
        {TRACE_LOW, true, true, false},   {TRACE_INFO, true, true, true},    {7, true, true, true},
    };
    for (const Case &c : cases) {
        Recorder recorder;
        // Without a path the lines go to the callback alone, so the recorder's texts are the
        // complete result of a case.
        TRACE_PARAMS params = Params(nullptr, c.level, &recorder);
        ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
        EXPECT_EQ(TraceFatal(nullptr, "f", 1, "fatal"), RC_SUCCESS);
        EXPECT_EQ(TraceHigh(nullptr, "f", 1, "high"), RC_SUCCESS);
        EXPECT_EQ(TraceInfo(nullptr, "f", 1, "info"), RC_SUCCESS);
        // TraceMessage ignores the level.
        EXPECT_EQ(CallMessage(nullptr, "f", 1, TRACE_LOW, "direct"), RC_SUCCESS);
        TraceTerminate(nullptr);
        std::vector<std::string> expected;
        if (c.fatal)
            expected.push_back("fatal");
        if (c.high)
            expected.push_back("high");
        if (c.info)
            expected.push_back("info");
        // Expected at every level, TRACE_OFF included, and last because the list follows the order
        // of the calls above.
        expected.push_back("direct");
        EXPECT_EQ(recorder.texts, expected) << "level " << c.level;
    }
}

TEST_F(TraceTest, SetLevelAndFlushChangeNothingWhenNotInitialised)
{
    TRACE_PARAMS params = Params(nullptr, TRACE_HIGH);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    ASSERT_EQ(TraceTerminate(nullptr), RC_SUCCESS);
    // The default trace keeps its level once terminated.
    EXPECT_EQ(TraceQueryLevel(nullptr), TRACE_HIGH);
    // Reports success although nothing changes, so a caller cannot tell from the code whether the
    // new level was taken.
    EXPECT_EQ(TraceSetLevel(nullptr, TRACE_INFO), RC_SUCCESS);
    EXPECT_EQ(TraceQueryLevel(nullptr), TRACE_HIGH);
    EXPECT_EQ(TraceSetFlushAfterMessage(nullptr, TRUE), RC_SUCCESS);

    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    // The same call takes effect now that the trace is initialised again.
    EXPECT_EQ(TraceSetLevel(nullptr, TRACE_OFF), RC_SUCCESS);
    EXPECT_EQ(TraceQueryLevel(nullptr), TRACE_OFF);
    TraceTerminate(nullptr);
}

TEST_F(TraceTest, FlushAfterMessageMakesEachLineVisibleAtOnce)
{
    TRACE_PARAMS params = Params(&path, TRACE_FATAL);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    // The file is read below while the trace is still open, which is reliable only when each line
    // is flushed as it is written.
    ASSERT_EQ(TraceSetFlushAfterMessage(nullptr, TRUE), RC_SUCCESS);
    TraceFatal(nullptr, "a", 1, "one");
    EXPECT_EQ(vxtest::ReadFile(path), "         a     1 FATAL one\n");
    TraceFatal(nullptr, "a", 2, "two");
    EXPECT_EQ(vxtest::ReadFile(path), "         a     1 FATAL one\n         a     2 FATAL two\n");
    // The default trace is shared by the whole process, so the flag is put back, and this happens
    // before the terminate because setters change nothing afterwards.
    TraceSetFlushAfterMessage(nullptr, FALSE);
    TraceTerminate(nullptr);
}

TEST_F(TraceTest, ErrnoWithACodeWritesTheSystemTexts)
{
    Recorder recorder;
    TRACE_PARAMS params = Params(&path, TRACE_FATAL, &recorder);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    RC rcOut = 0;
    // TraceErrno takes the error from errno, so it is set directly before the call, where nothing
    // in between can overwrite it.
    errno = 2;
    EXPECT_EQ(TraceErrno(nullptr, "mmap.cpp", 77, "open", &rcOut), RC_SUCCESS);
    // The return value only says that a code was found; the code itself comes back through the
    // pointer.
    EXPECT_EQ(rcOut, 83u);
    // A percent sign in the call name is written as it is.
    errno = EACCES;
    // The pointer for the code is optional. The call name must be passed on as an argument and not
    // as part of a format, or %s and %n would be taken as conversions that have no arguments.
    EXPECT_EQ(TraceErrno(nullptr, "mmap.cpp", 78, "op%sen%n", nullptr), RC_SUCCESS);
    TraceTerminate(nullptr);
    EXPECT_EQ(vxtest::ReadFile(path), "  mmap.cpp    77 FATAL open returned ENOENT (2): No such file or directory\n"
                                      "  mmap.cpp    78 FATAL op%sen%n returned EACCES (13): Permission denied\n");
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_EQ(recorder.texts[0], "open returned ENOENT (2): No such file or directory");
}

TEST_F(TraceTest, ErrnoWithoutACodeGivesNotFound)
{
    const char *notFoundText = nullptr;
    // The text is queried rather than spelled out, so the expected message follows the error table
    // when its wording changes.
    ASSERT_EQ(ErrorQueryText(RC_NOT_FOUND, &notFoundText), RC_SUCCESS);
    // Linux-only numbers have no code either.
    for (int errnum : {0, 9999, EHWPOISON}) {
        SCOPED_TRACE(errnum);
        Recorder recorder;
        TRACE_PARAMS params = Params(nullptr, TRACE_FATAL, &recorder);
        ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
        // A marker value: it must survive, because an errno without a code leaves the caller's
        // variable alone.
        RC rcOut = 55;
        errno = errnum;
        EXPECT_EQ(TraceErrno(nullptr, "f", 1, "open", &rcOut), RC_NOT_FOUND);
        EXPECT_EQ(rcOut, 55u);
        TraceTerminate(nullptr);
        // A failed lookup gives two lines: one with the number, such as "Errno '9999' is not
        // known", and one that reports RC_NOT_FOUND in the form TraceRc uses.
        ASSERT_EQ(recorder.texts.size(), 2u);
        EXPECT_EQ(recorder.texts[0], "Errno '" + std::to_string(errnum) + "' is not known");
        EXPECT_EQ(recorder.texts[1], std::string("Encountered error '") + notFoundText + "' ('4')");
    }
}

TEST_F(TraceTest, ErrnoBelowLevelZeroWritesNothing)
{
    Recorder recorder;
    TRACE_PARAMS params = Params(nullptr, TRACE_OFF, &recorder);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    RC rcOut = 55;
    // One number with a code and one without. At this level even 0 gives RC_SUCCESS, where the
    // previous test gets RC_NOT_FOUND.
    for (int errnum : {ENOENT, 0}) {
        errno = errnum;
        EXPECT_EQ(TraceErrno(nullptr, "f", 1, "open", &rcOut), RC_SUCCESS);
    }
    EXPECT_EQ(rcOut, 55u);
    TraceTerminate(nullptr);
    EXPECT_TRUE(recorder.texts.empty());
}

TEST_F(TraceTest, CallbackGetsTheRawFormatAndArguments)
{
    Recorder recorder;
    TRACE_PARAMS params = Params(nullptr, TRACE_INFO, &recorder);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    TraceInfo(nullptr, "f", 1, "%s has %d", "x", 3);
    TraceRc("f", 2, RC_OUT_OF_RANGE);
    TraceDestroyError("f", 3, "String", "StringDestroy");
    TraceTerminate(nullptr);
    const char *rangeText = nullptr;
    ErrorQueryText(RC_OUT_OF_RANGE, &rangeText);
    // The callback sees the format before rendering and without the file, line and level columns,
    // which belong to the file output only.
    EXPECT_EQ(recorder.formats, (std::vector<std::string>{"%s has %d", "Encountered error '%s' ('%d')",
                                                          "Error destroying '%s' by '%s'"}));
    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"x has 3", std::string("Encountered error '") + rangeText + "' ('2')",
                                                        "Error destroying 'String' by 'StringDestroy'"}));
}

TEST_F(TraceTest, FailingCallbackFailsTheLineButNotTheWriter)
{
    Recorder recorder;
    recorder.rcToReturn = RC_FILE_WRITE;
    TRACE_PARAMS params = Params(&path, TRACE_FATAL, &recorder);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    CaptureStderr();
    // TraceFatal hides the callback's failure from its caller, while TraceMessage, in the next
    // call, passes the code on.
    EXPECT_EQ(TraceFatal(nullptr, "a", 1, "x"), RC_SUCCESS);
    EXPECT_EQ(CallMessage(nullptr, "a", 2, TRACE_FATAL, "y"), RC_FILE_WRITE);
    // Each of the two failed lines leaves one notice. A notice quotes the format unrendered and
    // has no newline, so the two run together.
    std::string err = GetCapturedStderr();
    // The failure trace arrives while the trace is busy.
    EXPECT_EQ(err, "Error writing trace message 'Encountered error '%s' ('%d')'"
                   "Error writing trace message 'Encountered error '%s' ('%d')'");
    // The busy flag was released: the next line is written.
    recorder.rcToReturn = RC_SUCCESS;
    CaptureStderr();
    TraceFatal(nullptr, "a", 3, "z");
    EXPECT_EQ(GetCapturedStderr(), "");
    TraceTerminate(nullptr);
    // All three lines are in the file, so the file is written before the callback runs and a
    // failing callback does not take the line back.
    EXPECT_EQ(vxtest::ReadFile(path), "         a     1 FATAL x\n         a     2 FATAL y\n         a     3 FATAL z\n");
}

TEST_F(TraceTest, ReentryLosesTheInnerLineOnly)
{
    Recorder recorder;
    recorder.reenter = true;
    TRACE_PARAMS params = Params(&path, TRACE_FATAL, &recorder);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    CaptureStderr();
    EXPECT_EQ(TraceFatal(nullptr, "outer", 1, "outer %d", 1), RC_SUCCESS);
    // The notice holds "inner %d" and not "inner 7": the message is refused before it is rendered.
    EXPECT_EQ(GetCapturedStderr(), "Error writing trace message 'inner %d'");
    TraceTerminate(nullptr);
    EXPECT_EQ(vxtest::ReadFile(path), "     outer     1 FATAL outer 1\n");
    // The inner line never reaches the callback, which also keeps the callback from calling itself
    // without end.
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"outer 1"});
}

TEST_F(TraceTest, UnopenableFileLosesLinesAndReportsOnStandardError)
{
    // The folder does not exist, so the file cannot be created. Init still succeeds because the
    // file is opened only for the first line.
    std::string badPath = dir.file("missing-folder/test.trc");
    Recorder recorder;
    TRACE_PARAMS params = Params(&badPath, TRACE_FATAL, &recorder);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);

    CaptureStderr();
    EXPECT_EQ(CallMessage(nullptr, "a", 1, TRACE_FATAL, "first"), RC_FILE_OPEN);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Error writing trace message 'Encountered error '%s' ('%d')'"), std::string::npos) << err;

    CaptureStderr();
    // The second line fails differently: no new attempt to open is made, and there is no file to
    // write to.
    EXPECT_EQ(CallMessage(nullptr, "a", 2, TRACE_FATAL, "second"), RC_INVALID_CONTEXT);
    EXPECT_EQ(TraceFatal(nullptr, "a", 3, "third"), RC_SUCCESS);
    err = GetCapturedStderr();
    // Position 0 means that the open error comes first in this second capture; the search from
    // position 1 then shows that it is not repeated.
    EXPECT_EQ(err.find("Error opening trace file '" + badPath + "'"), 0u) << err;
    // Reported once: the trace then considers the file open.
    EXPECT_EQ(err.find("Error opening trace file", 1), std::string::npos) << err;
    EXPECT_NE(err.find("Error writing trace message"), std::string::npos);
    TraceTerminate(nullptr);
    // A failed file write skips the callback.
    EXPECT_TRUE(recorder.texts.empty());
}

TEST_F(TraceTest, SeparateTraceWritesItsOwnFile)
{
    // Passing the address of a handle asks TraceInit for a separate trace instead of the default
    // one.
    HTRACE hTrace = nullptr;
    std::string ownPath = dir.file("own.trc");
    TRACE_PARAMS params = Params(&ownPath, TRACE_HIGH);
    ASSERT_EQ(TraceInit(&hTrace, &params), RC_SUCCESS);
    ASSERT_NE(hTrace, nullptr);
    // Captures across all calls up to the default trace's write, so the comparison also shows that
    // the separate trace prints nothing on standard error.
    CaptureStderr();
    EXPECT_EQ(TraceHigh(hTrace, "own", 1, "high"), RC_SUCCESS);
    EXPECT_EQ(TraceInfo(hTrace, "own", 2, "info"), RC_SUCCESS);
    EXPECT_EQ(TraceSetLevel(hTrace, TRACE_INFO), RC_SUCCESS);
    EXPECT_EQ(TraceInfo(hTrace, "own", 3, "info"), RC_SUCCESS);
    // The default trace is untouched.
    TraceFatal(nullptr, "default", 4, "x");
    EXPECT_EQ(GetCapturedStderr(), "Trace not initialized\n");
    EXPECT_EQ(TraceTerminate(hTrace), RC_SUCCESS);
    EXPECT_EQ(vxtest::ReadFile(ownPath), "       own     1 HIGH high\n       own     3 INFO info\n");
}

TEST_F(TraceTest, AllocationFailuresInInitLeaveNoTrace)
{
    // Fail each allocation of the set-up in turn, for both kinds of trace:
    // every attempt either succeeds or returns a code with nothing leaked
    // and the trace not initialised.
    for (bool ownHandle : {false, true}) {
        bool succeeded = false;
        // Each round lets n allocations pass before one fails and stops at the first init that
        // succeeds. The limit of 200 only keeps the loop finite; reaching it without a success
        // fails the check after the loop.
        for (long long n = 0; n < 200 && !succeeded; ++n) {
            SCOPED_TRACE(testing::Message() << "own " << ownHandle << " fail after " << n);
            HTRACE hTrace = nullptr;
            TRACE_PARAMS params = Params(&path, TRACE_FATAL);
            CaptureStderr();
            MemorySetFailAfter(n);
            RC rc = TraceInit(ownHandle ? &hTrace : nullptr, &params);
            // Switched off at once, so the checks below do not run into the injected failure
            // themselves.
            MemorySetFailAfter(-1);
            GetCapturedStderr();
            if (rc == RC_SUCCESS) {
                succeeded = true;
                TraceFatal(hTrace, "a", 1, "ok");
                TraceTerminate(hTrace);
                // Reached after the failed rounds, this also shows that those attempts left
                // nothing behind that hinders a later init.
                EXPECT_EQ(vxtest::ReadFile(path), "         a     1 FATAL ok\n");
                continue;
            }
            EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
            EXPECT_EQ(hTrace, nullptr);
            // Only for the default trace: with a separate one the handle is still null here, and a
            // write would address the default trace instead.
            if (!ownHandle) {
                CaptureStderr();
                TraceFatal(nullptr, "a", 1, "x");
                EXPECT_EQ(GetCapturedStderr(), "Trace not initialized\n");
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

// Several threads share the default trace: lines never interleave, and a
// line that finds the trace busy is reported on standard error and lost.
TEST_F(TraceTest, ConcurrentWritersNeverInterleave)
{
    TRACE_PARAMS params = Params(&path, TRACE_INFO);
    ASSERT_EQ(TraceInit(nullptr, &params), RC_SUCCESS);
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    // Holds the threads back until all have been created, so that their writes overlap as much as
    // possible.
    std::atomic<bool> go{false};
    CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) {
                if (i % 3 == 0)
                    TraceFatal(nullptr, "thread", t, "line %d of thread %d %s", i, t, "payload-payload-payload");
                else if (i % 3 == 1)
                    TraceHigh(nullptr, "thread", t, "line %d of thread %d %s", i, t, "payload-payload-payload");
                else
                    TraceInfo(nullptr, "thread", t, "line %d of thread %d %s", i, t, "payload-payload-payload");
            }
        });
    go = true;
    for (std::thread &thread : threads)
        thread.join();
    // Read after the joins, when no thread can add another notice.
    std::string err = GetCapturedStderr();
    TraceTerminate(nullptr);

    // The thread number stands in the line column and again in the message, so a line mixed from
    // two threads shows up as a mismatch. One digit is enough because the numbers run from 0 to 7.
    const std::regex lineRegex(R"(    thread     (\d) (FATAL|HIGH|INFO) line (\d+) of thread (\d) payload-payload-payload)");
    std::istringstream in(vxtest::ReadFile(path));
    std::string line;
    int cWritten = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, lineRegex)) << "torn line: " << line;
        EXPECT_EQ(m[1], m[4]);
        ++cWritten;
    }
    // The notice quotes the raw format, so it is the same text for every thread and writer and can
    // simply be counted.
    const std::string lost = "Error writing trace message 'line %d of thread %d %s'";
    int cLost = 0;
    for (size_t pos = err.find(lost); pos != std::string::npos; pos = err.find(lost, pos + lost.size()))
        ++cLost;
    EXPECT_EQ(err.size(), static_cast<size_t>(cLost) * lost.size()) << "unexpected output on standard error";
    // Each of the 16000 lines is either in the file or reported as lost, never both and never
    // neither.
    EXPECT_EQ(cWritten + cLost, kThreads * kLines);
    // Without this the test would also pass if every line had been lost.
    EXPECT_GT(cWritten, 0);
}

} // namespace
