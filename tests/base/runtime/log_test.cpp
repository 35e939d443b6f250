/*
 * Drives the C logging interface of logs, sources and destinations and compares what reaches a
 * destination with the expected calls, texts or file contents. A typical test builds a Fixture: a
 * source and a recording destination hang on one log, so a message passes the severity filter and
 * then goes to a write slot or into the log's held list until a release. The Recorder is shared
 * between the backend slots and the test, which presets result codes in it and reads the recorded
 * calls afterwards, so it must outlive the destination. Further parts compare random operations
 * with a small model, run common expectations over a file and a recording backend, call the file
 * slots directly, and make allocations fail one after another.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <locale.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decimalcomma.h"
#include "held.h"
#include "leakcheck.h"
#include "log.h"
#include "mem.h"
#include "rc.h"
#include "stringfactory.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "trace.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// ---- A destination whose slots record every call ------------------------------

struct Call {
    // Not explicit, so that a slot can append {"create"} and leave the other fields at their
    // defaults. Severity and number start at -1, which tells a field the slot did not receive from
    // a real 0, such as the severity that comes with a line from LogSrcFormat.
    Call(const char *pszSlot = "") : slot(pszSlot) {}
    std::string slot;
    bool hasPos = false;
    LOG_POS pos{};
    std::string module;
    std::string text;
    int severity = -1;
    int number = -1;
    bool highlight = false;
};

// State behind a recording destination; the handle passed to the slots is this object. A test sets
// an rc field before it triggers the slot in question, and the slot returns that code after it has
// recorded the call.
struct Recorder {
    std::vector<Call> calls;
    // What the mask slot reports. It is read anew at each query, so a test can change it after the
    // destination has been attached.
    WYKFLAGS mask = SEVERITY_MASK_ALL;
    RC rcCreate = RC_SUCCESS, rcOpen = RC_SUCCESS, rcWrite = RC_SUCCESS, rcFlush = RC_SUCCESS, rcClose = RC_SUCCESS,
       rcDestroy = RC_SUCCESS, rcMask = RC_SUCCESS;
    // Fail the write slot from this write on (counting from 0); -1 never.
    int failWriteAt = -1;
    // Counts the attempts of both write slots together, failed ones included. Clearing calls does
    // not reset it, so failWriteAt refers to the writes since the recorder was made and not since
    // the last clear.
    int cWrites = 0;

    // Leaves out mask, open, flush and similar calls, so that tests can count and index messages
    // whatever else happened in between. A write that returned a failure is included, because the
    // slots record before they return.
    std::vector<Call> Writes() const
    {
        std::vector<Call> writes;
        for (const Call &call : calls)
            if (call.slot == "write" || call.slot == "writeString")
                writes.push_back(call);
        return writes;
    }
    // Gives just the slot names in call order, for tests that check the life cycle, such as close
    // coming before destroy.
    std::vector<std::string> Slots() const
    {
        std::vector<std::string> slots;
        for (const Call &call : calls)
            slots.push_back(call.slot);
        return slots;
    }
};

// Works for the create argument as well as for the handle, since RecCreate hands its argument back
// as the handle.
Recorder *R(void *pHandle)
{
    return static_cast<Recorder *>(pHandle);
}

// The call is recorded before the result is looked at. On failure the handle stays unset, and a
// test can still see that create ran and that no destroy followed.
RC RecCreate(void **ppHandle, void *pArg)
{
    Recorder *pRecorder = R(pArg);
    pRecorder->calls.push_back({"create"});
    if (pRecorder->rcCreate != RC_SUCCESS)
        return pRecorder->rcCreate;
    *ppHandle = pArg;
    return RC_SUCCESS;
}

// A null name is stored as "(null)", because a std::string must not be built from a null pointer.
RC RecOpen(void *pHandle, const char *pszName)
{
    Call call{"open"};
    call.text = pszName != nullptr ? pszName : "(null)";
    R(pHandle)->calls.push_back(call);
    return R(pHandle)->rcOpen;
}

// Shared by both write slots, which call it after recording. The count rises for failing writes
// too: with failWriteAt at 1, write 0 returns rcWrite, and the writes from 1 on return
// RC_FILE_WRITE until the field goes back to -1.
RC WriteResult(Recorder *pRecorder)
{
    int index = pRecorder->cWrites++;
    if (pRecorder->failWriteAt >= 0 && index >= pRecorder->failWriteAt)
        return RC_FILE_WRITE;
    return pRecorder->rcWrite;
}

// Copies the texts and the position, because the tests look at them after the call has ended.
// hasPos keeps a missing position apart from a position full of zeros, a difference that the
// retention tests check.
RC RecWrite(void *pHandle, const LOG_POS *pPos, const char *pszModule, const char *pszText, LOG_SEVERITY severity,
            int number, BOOL bHighlight)
{
    Call call{"write"};
    call.hasPos = pPos != nullptr;
    if (pPos != nullptr)
        call.pos = *pPos;
    call.module = pszModule != nullptr ? pszModule : "(null)";
    call.text = pszText;
    call.severity = severity;
    call.number = number;
    call.highlight = bHighlight != FALSE;
    R(pHandle)->calls.push_back(call);
    return WriteResult(R(pHandle));
}

RC RecWriteString(void *pHandle, const LOG_POS *pPos, const char *pszText, size_t cbText)
{
    Call call{"writeString"};
    call.hasPos = pPos != nullptr;
    if (pPos != nullptr)
        call.pos = *pPos;
    call.text.assign(pszText, cbText);
    // The length comes as a separate argument, yet the log also promises a terminator right behind
    // the text, so a backend may treat it as a C string. Checked here, the promise is tested with
    // each string the log writes.
    EXPECT_EQ(pszText[cbText], '\0') << "text not terminated at its length";
    R(pHandle)->calls.push_back(call);
    return WriteResult(R(pHandle));
}

RC RecFlush(void *pHandle)
{
    R(pHandle)->calls.push_back({"flush"});
    return R(pHandle)->rcFlush;
}

RC RecClose(void *pHandle)
{
    R(pHandle)->calls.push_back({"close"});
    return R(pHandle)->rcClose;
}

RC RecDestroy(void *pHandle)
{
    R(pHandle)->calls.push_back({"destroy"});
    return R(pHandle)->rcDestroy;
}

// The slot receives a mask that already has a value, and the text field notes whether that value
// was SEVERITY_MASK_ALL. The recorder's mask is stored even when rcMask is a failure, so the
// caller has to go by the return code.
RC RecMask(void *pHandle, WYKFLAGS *pMask)
{
    Call call{"mask"};
    call.text = *pMask == SEVERITY_MASK_ALL ? "preset" : "not preset";
    R(pHandle)->calls.push_back(call);
    *pMask = R(pHandle)->mask;
    return R(pHandle)->rcMask;
}

// Slot sets of the recording destination.
enum SlotSet : unsigned {
    // Each value is a single bit, so a slot set is an OR of them. All five together give 31, the
    // last index of the array in Table.
    kWrite = 1,
    kWriteString = 2,
    kMask = 4,
    kOpenClose = 8,
    kFlush = 16,
};

// Fills in the function table for a slot set. The storage is static so that the pointer stays
// valid however long a destination keeps it, and each set has its own entry: kWrite | kMask uses
// entry 5. Asking for the same set again writes the same values, so tables in use do not change.
// Create and destroy are present in each set.
const LOGDEST_FUNCTIONS *Table(unsigned slots)
{
    static LOGDEST_FUNCTIONS tables[32];
    LOGDEST_FUNCTIONS &table = tables[slots & 31];
    table.pfCreate = RecCreate;
    table.pfOpen = (slots & kOpenClose) ? RecOpen : nullptr;
    table.pfWrite = (slots & kWrite) ? RecWrite : nullptr;
    table.pfWriteString = (slots & kWriteString) ? RecWriteString : nullptr;
    table.pfFlush = (slots & kFlush) ? RecFlush : nullptr;
    table.pfClose = (slots & kOpenClose) ? RecClose : nullptr;
    table.pfDestroy = RecDestroy;
    table.pfQuerySeverityMask = (slots & kMask) ? RecMask : nullptr;
    return &table;
}

// With both write slots in the table the log uses write; writeString comes into play when write is
// null.
constexpr unsigned kAllSlots = kWrite | kWriteString | kMask | kOpenClose | kFlush;

using vxtest::TraceCapture;

// Builds the wording that tests look for in the trace, with the error text and its number in
// single quotes. It has to match what the library traces, or Mentions would find nothing.
std::string EncounteredError(RC rc)
{
    const char *pszText = nullptr;
    ErrorQueryText(rc, &pszText);
    return std::string("Encountered error '") + pszText + "' ('" + std::to_string(rc) + "')";
}

// A Log with one source and (optionally) a recording destination.
struct Fixture {
    // Members are destroyed in reverse order, so the source goes first and the recorder last. The
    // recorder has to stay at the top, because the close and destroy slots still append to it
    // while the handles are let go.
    Recorder recorder;
    vxtest::Held<HLOG> hLog;
    vxtest::Held<HLOGDEST> hDest;
    vxtest::Held<HLOGSRC> hSrc;

    // With std::nullopt there is no destination at all, which differs from a set without write
    // slots, such as kMask: that gives a destination which takes messages and writes nothing. The
    // checks use EXPECT because ASSERT returns from the function and cannot be used in a
    // constructor.
    explicit Fixture(std::optional<unsigned> slots = kAllSlots, WYKFLAGS mask = SEVERITY_MASK_ALL)
    {
        EXPECT_EQ(LogCreate(hLog.out()), RC_SUCCESS);
        EXPECT_EQ(LogSrcCreate(hSrc.out()), RC_SUCCESS);
        EXPECT_EQ(LogAttachSrc(hLog, hSrc), RC_SUCCESS);
        if (slots) {
            EXPECT_EQ(LogDestCreate(hDest.out(), nullptr, Table(*slots), &recorder), RC_SUCCESS);
            EXPECT_EQ(LogAttachDest(hLog, hDest), RC_SUCCESS);
        }
        EXPECT_EQ(LogSetSeverityMask(hLog, mask), RC_SUCCESS);
        // Drops what the setup recorded, the create call at least, so that tests see the calls
        // caused by their own steps.
        recorder.calls.clear();
    }

    // Passes the text as an argument of "%s", so a percent sign in it stays literal: "a%b" arrives
    // as "a%b". Tests that need real formatting call LogSrcMessage themselves.
    RC Message(LOG_SEVERITY severity, const char *pszText, int flags = 0, const LOG_POS *pPos = nullptr,
               const char *pszModule = "TST", int number = 1)
    {
        return LogSrcMessage(hSrc, flags, pPos, pszModule, number, severity, "%s", pszText);
    }
    std::vector<std::string> WrittenTexts() const
    {
        std::vector<std::string> texts;
        for (const Call &call : recorder.Writes())
            texts.push_back(call.text);
        return texts;
    }
};

// ---- Creation, references and NULL handles ------------------------------------

TEST(LogObjects, NullHandlesAndOutPointersGiveInvalidParameter)
{
    // Supplies valid handles for the other parameters, so that a refusal can be put down to the
    // null under test.
    Fixture f;
    HLOG hLog = nullptr;
    HLOGSRC hSrc = nullptr;
    HLOGDEST hDest = nullptr;
    WYKFLAGS mask = 0;
    HSTRINGFACTORY hFactory = nullptr;
    // The calls are stored as functions with a name, so that one loop checks both the return code
    // and the trace, and a failure says which entry it belongs to.
    const std::vector<std::pair<const char *, std::function<RC()>>> cases = {
        {"LogCreate", [] { return LogCreate(nullptr); }},
        {"LogCreateReference null log", [&] { return LogCreateReference(&hLog, nullptr); }},
        {"LogCreateReference null out", [&] { return LogCreateReference(nullptr, f.hLog); }},
        {"LogDestroy", [] { return LogDestroy(nullptr); }},
        {"LogSrcCreate", [] { return LogSrcCreate(nullptr); }},
        {"LogSrcCreateReference", [&] { return LogSrcCreateReference(&hSrc, nullptr); }},
        {"LogSrcDestroy", [] { return LogSrcDestroy(nullptr); }},
        {"LogDestCreate out", [&] { return LogDestCreate(nullptr, nullptr, Table(kWrite), &f.recorder); }},
        {"LogDestCreate table", [&] { return LogDestCreate(&hDest, nullptr, nullptr, &f.recorder); }},
        {"LogDestCreateReference", [&] { return LogDestCreateReference(&hDest, nullptr); }},
        {"LogDestDestroy", [] { return LogDestDestroy(nullptr); }},
        {"LogAttachSrc", [&] { return LogAttachSrc(nullptr, f.hSrc); }},
        {"LogDetachSrc", [&] { return LogDetachSrc(f.hLog, nullptr); }},
        {"LogAttachDest", [&] { return LogAttachDest(f.hLog, nullptr); }},
        {"LogSetSeverityMask", [] { return LogSetSeverityMask(nullptr, 1); }},
        {"LogQuerySeverityMask", [&] { return LogQuerySeverityMask(nullptr, &mask); }},
        {"LogQuerySeverityMask out", [&] { return LogQuerySeverityMask(f.hLog, nullptr); }},
        {"LogSrcQuerySeverityMask", [&] { return LogSrcQuerySeverityMask(nullptr, &mask); }},
        {"LogDestQuerySeverityMask", [&] { return LogDestQuerySeverityMask(nullptr, &mask); }},
        {"LogQueryStringFactory", [&] { return LogQueryStringFactory(nullptr, &hFactory); }},
        {"LogSrcQueryLog", [&] { return LogSrcQueryLog(nullptr, &hLog); }},
        {"LogResetSelection", [] { return LogResetSelection(nullptr); }},
        {"LogSrcSetSelectionToNextMessage", [] { return LogSrcSetSelectionToNextMessage(nullptr); }},
        {"LogDestOpen", [] { return LogDestOpen(nullptr, "x"); }},
        {"LogDestFlush", [] { return LogDestFlush(nullptr); }},
        {"LogSrcMessage", [] { return LogSrcMessage(nullptr, 0, nullptr, "TST", 1, SEVERITY_ERROR, "x"); }},
        {"LogSrcRetainMessages", [] { return LogSrcRetainMessages(nullptr, TRUE); }},
        {"LogSrcReleaseMessages", [] { return LogSrcReleaseMessages(nullptr, TRUE); }},
    };
    TraceCapture trace;
    for (const auto &[name, call] : cases) {
        // Without this, the trace of an earlier case would satisfy Mentions for a case that traced
        // nothing.
        trace.Clear();
        EXPECT_EQ(call(), RC_INVALID_PARAMETER) << name;
        EXPECT_TRUE(trace.Mentions(EncounteredError(RC_INVALID_PARAMETER))) << name << ": not traced";
    }
    // A refused call must not reach the backend. For LogDestCreate with a null out pointer this
    // means that the parameters are checked before the create slot runs.
    EXPECT_TRUE(f.recorder.calls.empty());
}

// A source without a log refuses what needs one, even for a forced message. Operations that simply
// have nothing to do succeed instead: releasing, asking for the log and detaching.
TEST(LogObjects, SourceWithoutLogIsRefused)
{
    vxtest::Held<HLOGSRC> hSrc;
    ASSERT_EQ(LogSrcCreate(hSrc.out()), RC_SUCCESS);
    WYKFLAGS mask = 0;
    // Starts with a value other than null, so that the null found after LogSrcQueryLog must have
    // been written by the query.
    HLOG hLog = reinterpret_cast<HLOG>(1);
    // Keeps whatever the refused calls print out of the test output. The captured text is dropped
    // below, as the return codes are what counts here.
    CaptureStderr();
    EXPECT_EQ(LogSrcMessage(hSrc, LOG_MESSAGE_FORCED, nullptr, "TST", 1, SEVERITY_ERROR, "x"), RC_INVALID_PARAMETER);
    EXPECT_EQ(LogSrcRetainMessages(hSrc, TRUE), RC_INVALID_PARAMETER);
    EXPECT_EQ(LogSrcSetSelectionToNextMessage(hSrc), RC_INVALID_PARAMETER);
    EXPECT_EQ(LogSrcQuerySeverityMask(hSrc, &mask), RC_INVALID_PARAMETER);
    GetCapturedStderr();
    // A source that does not retain has nothing to release.
    EXPECT_EQ(LogSrcReleaseMessages(hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(LogSrcQueryLog(hSrc, &hLog), RC_SUCCESS);
    EXPECT_EQ(hLog, nullptr);
    // A null log is accepted for a source that is not attached, whereas a null source is refused,
    // as the case list above has it.
    EXPECT_EQ(LogDetachSrc(nullptr, hSrc), RC_SUCCESS);
}

// Uses raw handles in place of a Fixture, because the test decides when each reference ends and
// looks at the recorder after it.
TEST(LogObjects, ReferencesKeepObjectsAlive)
{
    Recorder recorder;
    HLOG hLog = nullptr;
    HLOGSRC hSrc = nullptr;
    HLOGDEST hDest = nullptr;
    ASSERT_EQ(LogCreate(&hLog), RC_SUCCESS);
    ASSERT_EQ(LogSrcCreate(&hSrc), RC_SUCCESS);
    ASSERT_EQ(LogDestCreate(&hDest, nullptr, Table(kWrite | kOpenClose), &recorder), RC_SUCCESS);
    ASSERT_EQ(LogAttachSrc(hLog, hSrc), RC_SUCCESS);
    ASSERT_EQ(LogAttachDest(hLog, hDest), RC_SUCCESS);
    ASSERT_EQ(LogSetSeverityMask(hLog, SEVERITY_MASK_ALL), RC_SUCCESS);
    ASSERT_EQ(LogDestOpen(hDest, "name"), RC_SUCCESS);

    HLOGSRC hSrc2 = nullptr;
    // The reference is the same handle counted once more, so LogSrcDestroy is needed twice before
    // the source really goes.
    ASSERT_EQ(LogSrcCreateReference(&hSrc2, hSrc), RC_SUCCESS);
    EXPECT_EQ(hSrc2, hSrc);
    HLOG hQueried = nullptr;
    // The queries add no reference. hQueried is not destroyed anywhere, and still the log and its
    // destination go away with the last source reference below.
    ASSERT_EQ(LogSrcQueryLog(hSrc, &hQueried), RC_SUCCESS);
    EXPECT_EQ(hQueried, hLog);
    HSTRINGFACTORY hFactory = nullptr;
    ASSERT_EQ(LogQueryStringFactory(hLog, &hFactory), RC_SUCCESS);
    EXPECT_NE(hFactory, nullptr);

    // The creator lets go of the Log and the destination: the source's
    // reference keeps both working.
    EXPECT_EQ(LogDestDestroy(hDest), RC_SUCCESS);
    EXPECT_EQ(LogDestroy(hLog), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(hSrc, 0, nullptr, "TST", 1, SEVERITY_INFO, "still %d", 1), RC_SUCCESS);
    // The first of two source references goes. The source stays and so does its log, which is why
    // neither close nor destroy is recorded yet.
    EXPECT_EQ(LogSrcDestroy(hSrc), RC_SUCCESS);
    EXPECT_EQ(recorder.Slots(), (std::vector<std::string>{"create", "open", "write"}));
    // The last source reference goes: the Log, then its destination.
    EXPECT_EQ(LogSrcDestroy(hSrc2), RC_SUCCESS);
    EXPECT_EQ(recorder.Slots(), (std::vector<std::string>{"create", "open", "write", "close", "destroy"}));
}

// A source that belongs to a log cannot be attached to a second one. After the detach it can move,
// and its messages then go to the destination of the new log while the recorder of the old one
// stays empty.
TEST(LogObjects, AttachingTwiceIsRefused)
{
    // Declared first, so that f's source (which ends up holding other's Log)
    // goes before other's recorder does.
    Fixture other;
    Fixture f;
    TraceCapture trace;
    EXPECT_EQ(LogAttachSrc(other.hLog, f.hSrc), RC_INVALID_CONTEXT);
    EXPECT_EQ(LogAttachDest(f.hLog, other.hDest), RC_INVALID_CONTEXT);
    // Detached, the source can be attached elsewhere.
    EXPECT_EQ(LogDetachSrc(f.hLog, f.hSrc), RC_SUCCESS);
    EXPECT_EQ(LogAttachSrc(other.hLog, f.hSrc), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_INFO, "moved"), RC_SUCCESS);
    EXPECT_TRUE(f.recorder.calls.empty());
    EXPECT_EQ(other.WrittenTexts(), std::vector<std::string>{"moved"});
}

TEST(LogObjects, DestinationCreateFailureLeavesNothing)
{
    Recorder recorder;
    recorder.rcCreate = RC_FILE_OPEN;
    HLOGDEST hDest = nullptr;
    TraceCapture trace;
    EXPECT_EQ(LogDestCreate(&hDest, nullptr, Table(kAllSlots), &recorder), RC_FILE_OPEN);
    // Since the backend never came to exist, the out handle stays null and destroy must not be
    // called; the slot list below holds just the create call.
    EXPECT_EQ(hDest, nullptr);
    EXPECT_EQ(recorder.Slots(), std::vector<std::string>{"create"});
    EXPECT_TRUE(trace.Mentions(EncounteredError(RC_FILE_OPEN)));

    // Takes a copy because Table returns a pointer to shared static storage. Clearing pfCreate
    // there would change the table for whoever uses the full slot set.
    LOGDEST_FUNCTIONS noCreate = *Table(kAllSlots);
    noCreate.pfCreate = nullptr;
    EXPECT_EQ(LogDestCreate(&hDest, nullptr, &noCreate, &recorder), RC_INVALID_PARAMETER);
}

TEST(LogObjects, DestinationTeardownClosesOnlyWhenOpen)
{
    struct Case {
        const char *name;
        unsigned slots;
        // Tells whether the test calls LogDestOpen. That succeeds in the "no open slot" case too,
        // although a table built from kWrite alone has neither an open nor a close slot.
        bool open;
        RC rcClose, rcDestroy, expected;
        std::vector<std::string> slotsCalled;
    };
    const std::vector<Case> cases = {
        {"never opened", kAllSlots, false, 0, 0, 0, {"create", "destroy"}},
        {"opened", kAllSlots, true, 0, 0, 0, {"create", "open", "close", "destroy"}},
        {"no open slot", kWrite, true, 0, 0, 0, {"create", "destroy"}},
        // Nobody holds the destination any more, so a failing close cannot
        // keep it: the backend is still destroyed and the failure returned.
        {"close fails", kAllSlots, true, RC_FILE_CLOSE, 0, RC_FILE_CLOSE, {"create", "open", "close", "destroy"}},
        {"destroy fails", kAllSlots, true, 0, RC_NOT_FOUND, RC_NOT_FOUND, {"create", "open", "close", "destroy"}},
        {"both fail", kAllSlots, true, RC_FILE_CLOSE, RC_NOT_FOUND, RC_FILE_CLOSE, {"create", "open", "close", "destroy"}},
    };
    TraceCapture trace;
    for (const Case &c : cases) {
        Recorder recorder;
        recorder.rcClose = c.rcClose;
        recorder.rcDestroy = c.rcDestroy;
        HLOGDEST hDest = nullptr;
        ASSERT_EQ(LogDestCreate(&hDest, nullptr, Table(c.slots), &recorder), RC_SUCCESS);
        HLOGDEST hRef = nullptr;
        ASSERT_EQ(LogDestCreateReference(&hRef, hDest), RC_SUCCESS);
        if (c.open) {
            ASSERT_EQ(LogDestOpen(hDest, "n"), RC_SUCCESS);
        }
        // The first of two references must go with success even where close or destroy is set to
        // fail, because the teardown belongs to the last one. The last call returns the first
        // failure it met: in "both fail" that is RC_FILE_CLOSE, although destroy fails as well.
        EXPECT_EQ(LogDestDestroy(hRef), RC_SUCCESS) << c.name;
        EXPECT_EQ(LogDestDestroy(hDest), c.expected) << c.name;
        EXPECT_EQ(recorder.Slots(), c.slotsCalled) << c.name;
    }
}

// ---- Severity masks ------------------------------------------------------------

TEST(LogMask, WithoutDestinationEverythingIsDroppedAndTheMaskIsZero)
{
    Fixture f(std::nullopt, SEVERITY_MASK_ALL);
    EXPECT_EQ(f.Message(SEVERITY_WARNING, "dropped"), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_WARNING, "forced", LOG_MESSAGE_FORCED), RC_SUCCESS);
    // Starts at 99 so that the 0 expected below must come from the query; a variable left at 0
    // would hide a query that writes nothing.
    WYKFLAGS mask = 99;
    EXPECT_EQ(LogQuerySeverityMask(f.hLog, &mask), RC_SUCCESS);
    EXPECT_EQ(mask, 0u);
    mask = 99;
    EXPECT_EQ(LogSrcQuerySeverityMask(f.hSrc, &mask), RC_SUCCESS);
    EXPECT_EQ(mask, 0u);
}

// The effective mask is the AND of both masks: 0x0F and 0x3C give 0x0C. A destination without a
// mask slot counts as 0x3F, so the document mask of the first case comes out as 0x3F, whereas a
// destination with all bits set leaves it whole.
TEST(LogMask, EffectiveMaskIsLogMaskAndDestinationMask)
{
    struct Case {
        WYKFLAGS logMask;
        std::optional<WYKFLAGS> destMask; // none: no mask slot
        WYKFLAGS expected;
    };
    const Case cases[] = {
        {SEVERITY_MASK_DOCUMENT, std::nullopt, 0x3F},
        {SEVERITY_MASK_DOCUMENT, ~0ull, SEVERITY_MASK_DOCUMENT},
        {0x0F, 0x3C, 0x0C},
        {~0ull, 0, 0},
        {0, ~0ull, 0},
    };
    for (const Case &c : cases) {
        // The table has a mask slot just for the cases that name a destination mask. The value is
        // put into the recorder after the setup, which works because the log asks the slot at
        // query time and keeps no copy from the attach.
        Fixture f(kWrite | (c.destMask ? unsigned(kMask) : 0u), c.logMask);
        if (c.destMask)
            f.recorder.mask = *c.destMask;
        WYKFLAGS mask = 0;
        EXPECT_EQ(LogQuerySeverityMask(f.hLog, &mask), RC_SUCCESS);
        EXPECT_EQ(mask, c.expected);
        EXPECT_EQ(LogSrcQuerySeverityMask(f.hSrc, &mask), RC_SUCCESS);
        EXPECT_EQ(mask, c.expected);
        EXPECT_EQ(LogDestQuerySeverityMask(f.hDest, &mask), RC_SUCCESS);
        EXPECT_EQ(mask, c.destMask.value_or(0x3F));
        if (c.destMask) {
            // The first call after the setup is the mask query, and the slot must find
            // SEVERITY_MASK_ALL in the variable it is given.
            EXPECT_EQ(f.recorder.calls.front().text, "preset");
        }
    }
}

// Without a mask the filter cannot decide, so the code of the mask slot becomes the result of the
// message and the message is not written. The text list at the end holds the forced one alone.
TEST(LogMask, FailingMaskQueryIsReturned)
{
    Fixture f(kWrite | kMask);
    f.recorder.rcMask = RC_NOT_IMPLEMENTED;
    TraceCapture trace;
    WYKFLAGS mask = 0;
    EXPECT_EQ(LogQuerySeverityMask(f.hLog, &mask), RC_NOT_IMPLEMENTED);
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "x"), RC_NOT_IMPLEMENTED);
    EXPECT_TRUE(trace.Mentions(EncounteredError(RC_NOT_IMPLEMENTED)));
    // A forced message does not ask for the mask.
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "forced", LOG_MESSAGE_FORCED), RC_SUCCESS);
    EXPECT_EQ(f.WrittenTexts(), std::vector<std::string>{"forced"});
}

// Whether a message passes and whether it is important: passing is seen by
// an immediate write, importance by a release of only the important ones.
TEST(LogMask, FilterPassesAndMarksImportance)
{
    // Severity is a plain int so that values outside the range 1 to 6, such as -1 and 99, can be
    // tried. An empty destMask stands for a destination without a mask slot.
    struct Case {
        WYKFLAGS logMask;
        std::optional<WYKFLAGS> destMask;
        int severity;
        int flags;
        bool passes;
        bool important;
    };
    const WYKFLAGS all = ~0ull;
    // For severities 3 to 6 the bit is the severity minus one. Mask 0x05 has bits 0 and 2, so
    // severity 3 passes through bit 2, severity 4 needs bit 3 and is dropped, and severities 1 and
    // 2 share the low two bits and pass through bit 0.
    const Case cases[] = {
        {0x3F, std::nullopt, 0, 0, false, false},
        {0x3F, std::nullopt, 1, 0, true, true},
        {0x3F, std::nullopt, 2, 0, true, true},
        {0x3F, std::nullopt, 3, 0, true, false},
        {0x3F, std::nullopt, 4, 0, true, false},
        {0x3F, std::nullopt, 5, 0, true, false},
        {0x3F, std::nullopt, 6, 0, true, false},
        {0x3F, std::nullopt, 7, 0, false, false},
        {0x3F, std::nullopt, -1, 0, false, false},
        // Severities 3 to 6 have a bit each; fatal and error pass together
        // when either of bits 0 and 1 is set.
        {0x05, std::nullopt, 1, 0, true, true},
        {0x05, std::nullopt, 2, 0, true, true},
        {0x05, std::nullopt, 3, 0, true, false},
        {0x05, std::nullopt, 4, 0, false, false},
        {0x01, std::nullopt, 1, 0, true, true},
        {0x01, std::nullopt, 2, 0, true, true},
        {0x02, std::nullopt, 1, 0, true, true},
        {0x02, std::nullopt, 2, 0, true, true},
        {0x3C, std::nullopt, 1, 0, false, false},
        {0x3C, std::nullopt, 2, 0, false, false},
        {0x04, std::nullopt, 1, 0, false, false},
        {0x20, std::nullopt, 6, 0, true, false},
        {0x20, std::nullopt, 5, 0, false, false},
        // The document mask meets a destination without a mask slot: 0x3F.
        {SEVERITY_MASK_DOCUMENT, std::nullopt, 6, 0, true, false},
        {SEVERITY_MASK_DOCUMENT, std::nullopt, 0, 0, false, false},
        // ...and one that keeps the top bits: everything passes, important.
        {SEVERITY_MASK_DOCUMENT, all, 0, 0, true, true},
        {SEVERITY_MASK_DOCUMENT, all, 4, 0, true, true},
        {SEVERITY_MASK_DOCUMENT, all, 99, 0, true, true},
        {SEVERITY_MASK_PASS_ALL, all, 3, 0, true, true},
        // Bit 31 missing: not the pass-all mask.
        {0xFFFFFFFF0000003Full, all, 0, 0, false, false},
        {0xFFFFFFFF0000003Full, all, 4, 0, true, false},
        // Bit 63 missing.
        {0x7FFFFFFF8000003Full, all, 4, 0, true, false},
        // The destination's own mask narrows the Log's.
        {0x3F, 0x02, 1, 0, true, true},
        {0x3F, 0x02, 2, 0, true, true},
        {0x3F, 0x08, 2, 0, false, false},
        {0x3F, 0x08, 4, 0, true, false},
        {0x01, 0x02, 1, 0, false, false},
        // Forced bypasses the filter and is important.
        {0, std::nullopt, 4, LOG_MESSAGE_FORCED, true, true},
        {0, std::nullopt, 0, LOG_MESSAGE_FORCED, true, true},
        {0, 0, 99, LOG_MESSAGE_FORCED | LOG_MESSAGE_HIGHLIGHT, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mask " << c.logMask << " dest "
                                        << (c.destMask ? *c.destMask : 0x3Full) << std::dec << " severity "
                                        << c.severity << " flags " << c.flags);
        Fixture f(kWrite | (c.destMask ? unsigned(kMask) : 0u), c.logMask);
        if (c.destMask)
            f.recorder.mask = *c.destMask;
        EXPECT_EQ(f.Message(static_cast<LOG_SEVERITY>(c.severity), "now", c.flags), RC_SUCCESS);
        EXPECT_EQ(f.WrittenTexts().size(), c.passes ? 1u : 0u);

        // The second half sends the message again while the source retains. A release with FALSE
        // writes important messages and discards the others, and a message that the filter drops
        // is not held at all, so both kinds give no write here.
        f.recorder.calls.clear();
        ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
        EXPECT_EQ(f.Message(static_cast<LOG_SEVERITY>(c.severity), "held", c.flags), RC_SUCCESS);
        EXPECT_TRUE(f.recorder.Writes().empty());
        ASSERT_EQ(LogSrcReleaseMessages(f.hSrc, FALSE), RC_SUCCESS);
        EXPECT_EQ(f.WrittenTexts().size(), c.important ? 1u : 0u);
    }
}

// ---- Writing --------------------------------------------------------------------

TEST(LogWrite, WriteSlotGetsEveryField)
{
    Fixture f;
    // The position fields, the number and the severity get different values, so that two swapped
    // arguments would show.
    LOG_POS pos{1234, LENGTH_UNIT_BITS, 5, 6};
    EXPECT_EQ(LogSrcMessage(f.hSrc, 0, &pos, "GRM", 42, SEVERITY_WARNING, "%s %d", "n", 7), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(f.hSrc, 0, nullptr, "LUAX", 3, SEVERITY_INFO, "no position"), RC_SUCCESS);
    std::vector<Call> writes = f.recorder.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].slot, "write");
    EXPECT_TRUE(writes[0].hasPos);
    EXPECT_EQ(writes[0].pos.filePos, 1234);
    EXPECT_EQ(writes[0].pos.unit, LENGTH_UNIT_BITS);
    EXPECT_EQ(writes[0].pos.line, 5);
    EXPECT_EQ(writes[0].pos.column, 6);
    EXPECT_EQ(writes[0].module, "GRM");
    EXPECT_EQ(writes[0].text, "n 7");
    EXPECT_EQ(writes[0].severity, SEVERITY_WARNING);
    EXPECT_EQ(writes[0].number, 42);
    EXPECT_FALSE(writes[0].highlight);
    EXPECT_FALSE(writes[1].hasPos);
    // A message written at once passes its module name on in full, here four letters. A held
    // message keeps three at most, as ReleasedRecordsKeepTheirFields shows.
    EXPECT_EQ(writes[1].module, "LUAX");
}

TEST(LogWrite, WriteStringIsUsedWithoutWriteSlot)
{
    Fixture f(kWriteString);
    LOG_POS pos{9, LENGTH_UNIT_BYTES, 0, 0};
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "plain\n", 0, &pos), RC_SUCCESS);
    std::vector<Call> writes = f.recorder.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].slot, "writeString");
    // One trailing newline is taken off before the slot is called, just as for the write slot. The
    // destination adds the line end itself.
    EXPECT_EQ(writes[0].text, "plain");
    EXPECT_TRUE(writes[0].hasPos);
    EXPECT_EQ(writes[0].pos.filePos, 9);
}

// Having no write slot is not an error: messages succeed and vanish, whether they are written at
// once or held and released.
TEST(LogWrite, DestinationWithoutWriteSlotsSwallowsMessages)
{
    Fixture f(kMask);
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "x"), RC_SUCCESS);
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "y"), RC_SUCCESS);
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_TRUE(f.recorder.Writes().empty());
}

TEST(LogWrite, TextsAreShapedAsTheyAreWrittenOrHeld)
{
    // Messages written at once and held messages are shaped differently. The first kind loses one
    // trailing newline and is skipped if nothing is left; the second keeps its newline, and even
    // an empty text reaches the slot on release. Both are cut to 1023 bytes, the limit these cases
    // circle around.
    struct Case {
        std::string text;
        std::vector<std::string> written; // written at once
        std::vector<std::string> released; // held back, then released
    };
    const std::string long1023(1023, 'a');
    // With 1022 letters a newline fits as byte 1023 and survives when held; with 1023 letters the
    // cut takes it. The two-byte character fits after 1021 letters, but after 1022 it would need
    // byte 1024 and is dropped whole, leaving 1022. The four-byte one fits after 1019 letters and
    // not after 1020.
    const std::vector<Case> cases = {
        {"abc\n", {"abc"}, {"abc\n"}},
        {"abc\n\n", {"abc\n"}, {"abc\n\n"}},
        {"", {}, {""}},
        {"\n", {}, {"\n"}},
        {"a%b", {"a%b"}, {"a%b"}},
        {std::string(5000, 'a'), {long1023}, {long1023}},
        {std::string(1023, 'a') + "\n", {long1023}, {long1023}},
        {std::string(1022, 'a') + "\n", {std::string(1022, 'a')}, {std::string(1022, 'a') + "\n"}},
        // A cut never splits a UTF-8 character.
        {std::string(1021, 'a') + "\xC3\xA9", {std::string(1021, 'a') + "\xC3\xA9"},
         {std::string(1021, 'a') + "\xC3\xA9"}},
        {std::string(1022, 'a') + "\xC3\xA9", {std::string(1022, 'a')}, {std::string(1022, 'a')}},
        {std::string(1020, 'a') + "\xF0\x9F\x98\x80", {std::string(1020, 'a')}, {std::string(1020, 'a')}},
        {std::string(1019, 'a') + "\xF0\x9F\x98\x80", {std::string(1019, 'a') + "\xF0\x9F\x98\x80"},
         {std::string(1019, 'a') + "\xF0\x9F\x98\x80"}},
    };
    // Both write slots must get the same texts, so the shaping has to happen before the log
    // chooses a slot.
    for (unsigned slots : {unsigned(kWrite), unsigned(kWriteString)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "slots " << slots << " text of " << c.text.size());
            // A new fixture for each case keeps retention and earlier writes from carrying over.
            Fixture f(slots);
            EXPECT_EQ(f.Message(SEVERITY_ERROR, c.text.c_str()), RC_SUCCESS);
            EXPECT_EQ(f.WrittenTexts(), c.written);
            f.recorder.calls.clear();
            ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
            EXPECT_EQ(f.Message(SEVERITY_ERROR, c.text.c_str()), RC_SUCCESS);
            ASSERT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
            EXPECT_EQ(f.WrittenTexts(), c.released);
        }
    }
}

// A message written at once returns the code of the slot to its sender. This differs from a
// release, which returns success after a failed write and leaves the failure to the trace.
TEST(LogWrite, SlotFailureIsTracedAndReturned)
{
    for (unsigned slots : {unsigned(kWrite), unsigned(kWriteString)}) {
        Fixture f(slots);
        f.recorder.rcWrite = RC_FILE_WRITE;
        TraceCapture trace;
        EXPECT_EQ(f.Message(SEVERITY_ERROR, "x"), RC_FILE_WRITE);
        EXPECT_TRUE(trace.Mentions(EncounteredError(RC_FILE_WRITE)));
    }
}

// Numbers are formatted in the C locale even when the process runs in a
// locale with a decimal comma.
TEST(LogWrite, NumbersUseTheCLocale)
{
    vxtest::DecimalCommaLocale comma;
    if (comma.Get() == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma can be had here";
    // uselocale changes the locale of the calling thread alone. The previous one is kept so that
    // it can be put back before the results are compared.
    locale_t previous = uselocale(comma.Get());
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Shows that the locale is really active. Without the comma here, the points found in the log
    // texts would prove nothing.
    EXPECT_STREQ(probe, "1,5") << "the probe locale should use a decimal comma";

    Fixture f;
    EXPECT_EQ(LogSrcMessage(f.hSrc, 0, nullptr, "TST", 1, SEVERITY_INFO, "%.2f %g", 1.5, 0.25), RC_SUCCESS);
    // The held message is sent and released while the comma locale is still active, so it must
    // come out with a point whether its text is formatted at the call or at the release.
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(f.hSrc, 0, nullptr, "TST", 1, SEVERITY_INFO, "%.1f", 2.5), RC_SUCCESS);
    ASSERT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);

    uselocale(previous);
    EXPECT_EQ(f.WrittenTexts(), (std::vector<std::string>{"1.50 0.25", "2.5"}));
}

// ---- Held-back messages --------------------------------------------------------

TEST(LogRetain, ReleaseOfImportantOnlyWritesErrorsAndDiscardsTheRest)
{
    Fixture f;
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_INFO, "info 1"), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "error"), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_INFO, "info 2"), RC_SUCCESS);
    EXPECT_TRUE(f.recorder.Writes().empty());
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, FALSE), RC_SUCCESS);
    std::vector<Call> writes = f.recorder.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].severity, SEVERITY_ERROR);
    EXPECT_EQ(writes[0].text, "error");
    // A second release finds nothing, not even with TRUE: the info messages passed over by the
    // first one were discarded and not kept for later.
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, FALSE), RC_SUCCESS);
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.recorder.Writes().size(), 1u);
    // Still retaining after a release.
    EXPECT_EQ(f.Message(SEVERITY_INFO, "later"), RC_SUCCESS);
    EXPECT_EQ(f.recorder.Writes().size(), 1u);
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.WrittenTexts(), (std::vector<std::string>{"error", "later"}));
}

// A held message lives on as a stored record, so its fields have to survive until the release. The
// position and module differ slightly from those of a message written at once, as the checks below
// show.
TEST(LogRetain, ReleasedRecordsKeepTheirFields)
{
    Fixture f;
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    LOG_POS pos{77, LENGTH_UNIT_BITS, 8, 9};
    EXPECT_EQ(LogSrcMessage(f.hSrc, LOG_MESSAGE_HIGHLIGHT, &pos, "STRUCT", 12, SEVERITY_WARNING, "w"), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(f.hSrc, 0, nullptr, nullptr, 13, SEVERITY_DEBUG, "d"), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(f.hSrc, 0, nullptr, "AB", 14, SEVERITY_VERBOSE, "v"), RC_SUCCESS);
    ASSERT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    std::vector<Call> writes = f.recorder.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_TRUE(writes[0].hasPos);
    EXPECT_EQ(writes[0].pos.filePos, 77);
    EXPECT_EQ(writes[0].pos.unit, LENGTH_UNIT_BITS);
    EXPECT_EQ(writes[0].pos.line, 8);
    EXPECT_EQ(writes[0].pos.column, 9);
    // The record keeps the first three letters of the module, so STRUCT becomes STR, while the
    // shorter AB comes back unchanged.
    EXPECT_EQ(writes[0].module, "STR");
    EXPECT_EQ(writes[0].number, 12);
    EXPECT_EQ(writes[0].severity, SEVERITY_WARNING);
    EXPECT_TRUE(writes[0].highlight);
    // A held message without a position is released with a zero position.
    EXPECT_TRUE(writes[1].hasPos);
    EXPECT_EQ(writes[1].pos.filePos, 0);
    EXPECT_EQ(writes[1].pos.line, 0);
    // A null module is accepted for a held message and released as an empty string. Had the slot
    // received null, the recorder would hold "(null)".
    EXPECT_EQ(writes[1].module, "");
    EXPECT_FALSE(writes[1].highlight);
    EXPECT_EQ(writes[2].module, "AB");
}

// A thousand messages take the held list far beyond its first allocation. Texts and order must
// survive the growth, and the number in each text would reveal a lost or swapped entry.
TEST(LogRetain, ManyHeldMessagesComeOutInOrder)
{
    Fixture f(kWriteString);
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(LogSrcMessage(f.hSrc, 0, nullptr, "TST", i, SEVERITY_INFO, "message %d", i), RC_SUCCESS);
        expected.push_back("message " + std::to_string(i));
    }
    ASSERT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.WrittenTexts(), expected);
}

TEST(LogRetain, WriteFailureEndsTheReleaseButDiscardsEverything)
{
    Fixture f;
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    for (const char *text : {"one", "two", "three"})
        EXPECT_EQ(f.Message(SEVERITY_ERROR, text), RC_SUCCESS);
    // No write has happened yet, so the count is 0 and write 1 is the message "two". "one" is
    // written, "two" is recorded and fails, and "three" is not attempted. The release still
    // returns success; the failure shows in the trace.
    f.recorder.failWriteAt = 1;
    TraceCapture trace;
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.WrittenTexts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(trace.Mentions(EncounteredError(RC_FILE_WRITE)));
    // Writes succeed again from here, so if "three" were still in the held list this release would
    // write it and raise the count above 2.
    f.recorder.failWriteAt = -1;
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.recorder.Writes().size(), 2u);
}

// No recorder is attached here, so the return codes are all there is to check: neither a forced
// message nor the release fails for want of a destination.
TEST(LogRetain, ReleaseWithoutDestinationDiscards)
{
    Fixture f(std::nullopt);
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "forced", LOG_MESSAGE_FORCED), RC_SUCCESS);
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
}

// The held list belongs to the log and is shared by its sources, and the log retains as long as at
// least one source does. Turning one source off empties the list for both, yet new messages are
// still held because the other source goes on retaining.
TEST(LogRetain, TurningOneSourceOffDiscardsForAll)
{
    Fixture f;
    vxtest::Held<HLOGSRC> hOther;
    ASSERT_EQ(LogSrcCreate(hOther.out()), RC_SUCCESS);
    ASSERT_EQ(LogAttachSrc(f.hLog, hOther), RC_SUCCESS);
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    ASSERT_EQ(LogSrcRetainMessages(hOther, TRUE), RC_SUCCESS);
    // Turning on twice counts once.
    ASSERT_EQ(LogSrcRetainMessages(hOther, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "from first"), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(hOther, 0, nullptr, "TST", 1, SEVERITY_ERROR, "from other"), RC_SUCCESS);
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, FALSE), RC_SUCCESS);
    // Turning off a source that does not retain changes nothing.
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, FALSE), RC_SUCCESS);
    EXPECT_TRUE(f.recorder.Writes().empty());
    // The other source still retains; the first one's release does nothing.
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "after"), RC_SUCCESS);
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_TRUE(f.recorder.Writes().empty());
    EXPECT_EQ(LogSrcReleaseMessages(hOther, TRUE), RC_SUCCESS);
    EXPECT_EQ(f.WrittenTexts(), std::vector<std::string>{"after"});
    ASSERT_EQ(LogSrcRetainMessages(hOther, FALSE), RC_SUCCESS);
    EXPECT_EQ(f.Message(SEVERITY_ERROR, "direct"), RC_SUCCESS);
    EXPECT_EQ(f.WrittenTexts(), (std::vector<std::string>{"after", "direct"}));
}

// A source that goes away while retaining no longer holds its Log back.
TEST(LogRetain, DestroyedOrDetachedRetainingSourceStopsRetaining)
{
    // Runs once with destroy and once with detach, since either way of leaving must take the
    // source out of the log's count of retaining sources.
    for (bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "detach" : "destroy");
        Fixture f;
        HLOGSRC hGone = nullptr;
        HLOGSRC hStays = nullptr;
        for (HLOGSRC *ph : {&hGone, &hStays}) {
            ASSERT_EQ(LogSrcCreate(ph), RC_SUCCESS);
            ASSERT_EQ(LogAttachSrc(f.hLog, *ph), RC_SUCCESS);
            ASSERT_EQ(LogSrcRetainMessages(*ph, TRUE), RC_SUCCESS);
        }
        // The sender does not retain itself. Its message is held because two other sources of the
        // log do.
        EXPECT_EQ(f.Message(SEVERITY_ERROR, "held"), RC_SUCCESS);
        // Leaving is gentler than LogSrcRetainMessages with FALSE, which empties the list for all
        // sources: here the held message survives as long as another source retains.
        if (detach)
            ASSERT_EQ(LogDetachSrc(f.hLog, hGone), RC_SUCCESS);
        else
            ASSERT_EQ(LogSrcDestroy(hGone), RC_SUCCESS);
        // Another source still retains: the held message stays for it.
        EXPECT_EQ(LogSrcReleaseMessages(hStays, TRUE), RC_SUCCESS);
        EXPECT_EQ(f.WrittenTexts(), std::vector<std::string>{"held"});
        EXPECT_EQ(f.Message(SEVERITY_ERROR, "held again"), RC_SUCCESS);
        if (detach)
            ASSERT_EQ(LogDetachSrc(f.hLog, hStays), RC_SUCCESS);
        else
            ASSERT_EQ(LogSrcDestroy(hStays), RC_SUCCESS);
        // Nobody retains any more: what was held is gone, new messages flow.
        EXPECT_EQ(f.Message(SEVERITY_ERROR, "flows"), RC_SUCCESS);
        EXPECT_EQ(f.WrittenTexts(), (std::vector<std::string>{"held", "flows"}));
        // A detached source still exists and belongs to the test. In the other round both have
        // already been destroyed above.
        if (detach) {
            LogSrcDestroy(hGone);
            LogSrcDestroy(hStays);
        }
    }
}

// A destination that logs while a batch is released.
struct ReentrantDest {
    Recorder recorder;
    HLOGSRC hSrc = nullptr;
};

// Records the message first, then logs one of its own through the same log when the text is
// "trigger". This happens inside LogSrcReleaseMessages, so the log must cope with its held list
// being added to while it writes a batch out.
RC ReentrantWrite(void *pHandle, const LOG_POS *pPos, const char *pszModule, const char *pszText,
                  LOG_SEVERITY severity, int number, BOOL bHighlight)
{
    auto *pDest = static_cast<ReentrantDest *>(pHandle);
    RecWrite(&pDest->recorder, pPos, pszModule, pszText, severity, number, bHighlight);
    if (std::string(pszText) == "trigger")
        LogSrcMessage(pDest->hSrc, 0, nullptr, "TST", 1, SEVERITY_ERROR, "logged while writing");
    return RC_SUCCESS;
}

RC ReentrantCreate(void **ppHandle, void *pArg)
{
    *ppHandle = pArg;
    return RC_SUCCESS;
}

TEST(LogRetain, DestinationMayLogWhileABatchIsReleased)
{
    // Just create and write are set. The other slots are null, so there is no mask to ask for and
    // nothing to call at teardown.
    static const LOGDEST_FUNCTIONS table = {ReentrantCreate, nullptr, ReentrantWrite, nullptr,
                                            nullptr,         nullptr, nullptr,        nullptr};
    // Declared before the fixture so that it outlives the log, whose destination uses it as its
    // handle.
    ReentrantDest dest;
    Fixture f(std::nullopt);
    HLOGDEST hDest = nullptr;
    ASSERT_EQ(LogDestCreate(&hDest, nullptr, &table, &dest), RC_SUCCESS);
    ASSERT_EQ(LogAttachDest(f.hLog, hDest), RC_SUCCESS);
    // The log holds its own reference by now, so the creator's can go at once and the destination
    // lives as long as the log.
    LogDestDestroy(hDest);
    dest.hSrc = f.hSrc;
    ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
    // The trigger comes first, so its extra message arrives while 299 others still wait. It must
    // neither disturb them nor slip into the running batch: the first release gives 300 writes and
    // the next one brings the extra message as number 301.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(f.Message(SEVERITY_ERROR, i == 0 ? "trigger" : "filler"), RC_SUCCESS);
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(dest.recorder.Writes().size(), 300u);
    // The message logged during the release was held for the next one.
    EXPECT_EQ(LogSrcReleaseMessages(f.hSrc, TRUE), RC_SUCCESS);
    ASSERT_EQ(dest.recorder.Writes().size(), 301u);
    EXPECT_EQ(dest.recorder.Writes().back().text, "logged while writing");
}

// ---- Selection ------------------------------------------------------------------

TEST(LogSelection, OnlyTheFirstRequestedMessageIsHighlighted)
{
    // One action of a case. For a message, written says whether the filter lets it through and
    // highlighted what the write slot should see; the other two kinds use nothing but kind. In the
    // cases severity 0 is dropped by the filter unless forced, and severity 2 passes.
    struct Step {
        enum Kind { kMessage, kNext, kReset } kind;
        int severity = SEVERITY_ERROR;
        int flags = 0;
        bool written = true;
        bool highlighted = false;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // The log remembers two things: that the next message is to be selected, and that a selection
    // has been made. Once it is made, later requests are ignored until a reset. A message that the
    // filter drops uses the selection up as well, so a highlighted message after it stays plain.
    const std::vector<Case> cases = {
        {"highlight flag once",
         {{Step::kMessage, 2, LOG_MESSAGE_HIGHLIGHT, true, true}, {Step::kMessage, 2, LOG_MESSAGE_HIGHLIGHT, true, false}}},
        {"next message without flag", {{Step::kNext}, {Step::kMessage, 2, 0, true, true}, {Step::kMessage, 2, 0, true, false}}},
        {"filtered message uses up the pending selection",
         {{Step::kNext}, {Step::kMessage, 0, 0, false, false}, {Step::kMessage, 2, 0, true, false}}},
        {"filtered message uses up the highlight",
         {{Step::kMessage, 0, LOG_MESSAGE_HIGHLIGHT, false}, {Step::kMessage, 2, LOG_MESSAGE_HIGHLIGHT, true, false}}},
        {"next after a selection does nothing", {{Step::kMessage, 2, LOG_MESSAGE_HIGHLIGHT, true, true}, {Step::kNext},
                                                 {Step::kMessage, 2, 0, true, false}}},
        {"reset allows a new selection",
         {{Step::kMessage, 2, LOG_MESSAGE_HIGHLIGHT, true, true}, {Step::kReset},
          {Step::kMessage, 2, LOG_MESSAGE_HIGHLIGHT, true, true}}},
        {"reset clears a pending selection", {{Step::kNext}, {Step::kReset}, {Step::kMessage, 2, 0, true, false}}},
        {"forced message takes the pending selection",
         {{Step::kNext}, {Step::kMessage, 0, LOG_MESSAGE_FORCED, true, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Counts the writes expected so far, so that a dropped message can be checked by the
        // number staying as it was.
        size_t cExpected = 0;
        for (const Step &step : c.steps) {
            if (step.kind == Step::kNext) {
                ASSERT_EQ(LogSrcSetSelectionToNextMessage(f.hSrc), RC_SUCCESS);
            } else if (step.kind == Step::kReset) {
                ASSERT_EQ(LogResetSelection(f.hLog), RC_SUCCESS);
            } else {
                ASSERT_EQ(f.Message(static_cast<LOG_SEVERITY>(step.severity), "m", step.flags), RC_SUCCESS);
                if (step.written) {
                    ++cExpected;
                    // Has to hold before back() is called, which is undefined for an empty vector;
                    // that is why this check ends the test and the next one does not.
                    ASSERT_EQ(f.recorder.Writes().size(), cExpected);
                    EXPECT_EQ(f.recorder.Writes().back().highlight, step.highlighted);
                } else {
                    EXPECT_EQ(f.recorder.Writes().size(), cExpected);
                }
            }
        }
    }
}

// A highlighted message uses up the selection even while it is held. When the held messages are
// released or discarded the log forgets the selection, so a later message can be highlighted
// again, also if the release with FALSE threw messages away.
TEST(LogSelection, RetentionEndAndReleaseClearTheSelection)
{
    for (bool viaRelease : {false, true}) {
        Fixture f;
        ASSERT_EQ(LogSrcRetainMessages(f.hSrc, TRUE), RC_SUCCESS);
        EXPECT_EQ(f.Message(SEVERITY_ERROR, "held", LOG_MESSAGE_HIGHLIGHT), RC_SUCCESS);
        if (viaRelease)
            ASSERT_EQ(LogSrcReleaseMessages(f.hSrc, FALSE), RC_SUCCESS);
        else
            ASSERT_EQ(LogSrcRetainMessages(f.hSrc, FALSE), RC_SUCCESS);
        f.recorder.calls.clear();
        // After the release round the source still retains, and "again" would be held and not
        // written. In the other round retention is already off and the call changes nothing.
        ASSERT_EQ(LogSrcRetainMessages(f.hSrc, FALSE), RC_SUCCESS);
        EXPECT_EQ(f.Message(SEVERITY_ERROR, "again", LOG_MESSAGE_HIGHLIGHT), RC_SUCCESS);
        ASSERT_EQ(f.recorder.Writes().size(), 1u);
        EXPECT_TRUE(f.recorder.Writes()[0].highlight);
    }
}

// ---- Model-based random test of filter, retention and selection -----------------

struct ModelMessage {
    // Kept with its newline, since a release writes a held text as it came in; the newline is
    // removed just for messages written at once.
    std::string text;
    int severity;
    bool highlight;
    bool important;
};

// A plain second version of the log's rules to compare with. Retention is counted per source,
// while the held list and the selection exist once for both sources, and written is what the
// recorder should show.
struct Model {
    WYKFLAGS logMask = SEVERITY_MASK_ALL;
    WYKFLAGS destMask = SEVERITY_MASK_ALL;
    int cRetain = 0;
    bool retaining[2] = {false, false};
    // pending means that the next message takes the selection; made means that a message has taken
    // it. While made is set, requests for a selection have no effect.
    bool pending = false, made = false;
    std::vector<ModelMessage> held;
    std::vector<std::pair<std::string, bool>> written; // text, highlight
};

TEST(LogModel, RandomOperationsMatchTheModel)
{
    // Each run draws a new seed and prints it, so that a failing sequence can be repeated by
    // putting the number in here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::printf("LogModel seed %u\n", seed);
    std::mt19937 rng(seed);
    // Gives a value from 0 to n - 1, so n must be positive. The modulo is done on unsigned values
    // and the result cannot be negative.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    for (int round = 0; round < 20; ++round) {
        Fixture f(kWrite | kMask);
        // The first source belongs to the fixture and the second to this round, which is why the
        // second alone is destroyed at the end.
        HLOGSRC hSrcs[2] = {f.hSrc, nullptr};
        ASSERT_EQ(LogSrcCreate(&hSrcs[1]), RC_SUCCESS);
        ASSERT_EQ(LogAttachSrc(f.hLog, hSrcs[1]), RC_SUCCESS);
        Model m;
        f.recorder.mask = m.destMask;
        // The two pick(7) calls below index this array, so the number has to follow when a mask is
        // added or removed.
        const WYKFLAGS masks[] = {SEVERITY_MASK_ALL, 0, 0x05, 0x3A, SEVERITY_MASK_DOCUMENT, ~0ull, 0xFFFFFFFF0000003Full};
        for (int step = 0; step < 400; ++step) {
            // Of 20 values, 10 send a message, 2 switch retention, 3 release, 2 ask for a
            // selection, 1 resets it, 1 changes the log's mask and 1 the destination's.
            int op = pick(20);
            int s = pick(2);
            if (op < 10) {
                // Ranges from -1 to 7, one step beyond the valid severities below 1 and two values
                // in all on the low side, so the filter also meets values without a bit of their
                // own.
                int severity = pick(9) - 1;
                int flags = pick(4) == 0 ? LOG_MESSAGE_FORCED : 0;
                if (pick(4) == 0)
                    flags |= LOG_MESSAGE_HIGHLIGHT;
                std::string text = "m" + std::to_string(step) + (pick(5) == 0 ? "\n" : "");
                ASSERT_EQ(LogSrcMessage(hSrcs[s], flags, nullptr, "TST", step, static_cast<LOG_SEVERITY>(severity),
                                        "%s", text.c_str()),
                          RC_SUCCESS);
                // The selection is settled before the filter is looked at. Moving this behind the
                // filter would break the rule that a dropped message uses the selection up.
                bool highlight = false;
                if (((flags & LOG_MESSAGE_HIGHLIGHT) && !m.made) || m.pending) {
                    highlight = true;
                    m.made = true;
                    m.pending = false;
                }
                bool important = (flags & LOG_MESSAGE_FORCED) != 0;
                bool passes = important;
                if (!passes) {
                    WYKFLAGS eff = m.logMask & m.destMask;
                    // When the mask has each bit of SEVERITY_MASK_PASS_ALL, any severity passes,
                    // -1 included, and counts as important, so a release with FALSE writes it too.
                    if ((eff & SEVERITY_MASK_PASS_ALL) == SEVERITY_MASK_PASS_ALL) {
                        passes = important = true;
                    } else if (severity >= 1 && severity <= 6) {
                        // Severities 1 and 2 pass if bit 0 or bit 1 is set, the others need the
                        // bit below their own number. With 0x3A, which has bits 1, 3, 4 and 5,
                        // severity 1 passes through bit 1, severity 3 needs bit 2 and is dropped,
                        // and severity 4 passes.
                        passes = severity <= 2 ? (eff & 0x03) != 0 : ((eff >> (severity - 1)) & 1) != 0;
                        important = severity <= 2;
                    }
                }
                if (!passes)
                    continue;
                // What counts is whether some source retains, not whether the sender does, so a
                // message from either source can end up in the held list.
                if (m.cRetain > 0) {
                    m.held.push_back({text, severity, highlight, important});
                } else {
                    std::string shown = text;
                    if (!shown.empty() && shown.back() == '\n')
                        shown.pop_back();
                    if (!shown.empty())
                        m.written.emplace_back(shown, highlight);
                }
            } else if (op < 12) {
                bool on = pick(2) == 0;
                ASSERT_EQ(LogSrcRetainMessages(hSrcs[s], on ? TRUE : FALSE), RC_SUCCESS);
                if (on && !m.retaining[s]) {
                    m.retaining[s] = true;
                    ++m.cRetain;
                } else if (!on && m.retaining[s]) {
                    // Really turning a source off discards the shared list and the selection, even
                    // if the other source goes on retaining. Switching to the state a source
                    // already has changes nothing, which keeps cRetain equal to the number of set
                    // flags.
                    m.held.clear();
                    m.pending = m.made = false;
                    --m.cRetain;
                    m.retaining[s] = false;
                }
            } else if (op < 15) {
                bool all = pick(2) == 0;
                ASSERT_EQ(LogSrcReleaseMessages(hSrcs[s], all ? TRUE : FALSE), RC_SUCCESS);
                // A release from a source that does not retain leaves list and selection alone.
                // Otherwise the list is emptied whether or not its messages were written.
                if (m.retaining[s]) {
                    for (const ModelMessage &message : m.held)
                        if (all || message.important)
                            m.written.emplace_back(message.text, message.highlight);
                    m.held.clear();
                    m.pending = m.made = false;
                }
            } else if (op < 17) {
                ASSERT_EQ(LogSrcSetSelectionToNextMessage(hSrcs[s]), RC_SUCCESS);
                if (!m.made)
                    m.pending = true;
            } else if (op < 18) {
                ASSERT_EQ(LogResetSelection(f.hLog), RC_SUCCESS);
                m.pending = m.made = false;
            } else if (op < 19) {
                m.logMask = masks[pick(7)];
                ASSERT_EQ(LogSetSeverityMask(f.hLog, m.logMask), RC_SUCCESS);
            } else {
                m.destMask = masks[pick(7)];
                f.recorder.mask = m.destMask;
            }
            // Compares the whole history and not just the newest entry, so a lost, doubled or
            // reordered write is noticed as well. The sizes must agree first, as the loop indexes
            // both lists.
            std::vector<Call> writes = f.recorder.Writes();
            ASSERT_EQ(writes.size(), m.written.size()) << "round " << round << " step " << step;
            for (size_t i = 0; i < writes.size(); ++i) {
                ASSERT_EQ(writes[i].text, m.written[i].first) << "round " << round << " step " << step;
                ASSERT_EQ(writes[i].highlight, m.written[i].second) << "round " << round << " step " << step;
            }
        }
        for (int s = 0; s < 2; ++s)
            LogSrcRetainMessages(hSrcs[s], FALSE);
        LogSrcDestroy(hSrcs[1]);
    }
}

// ---- Destination operations and the trace's line writer -------------------------

TEST(LogDestOps, OpenFailureIsReportedOnceThenPrintedOnStandardError)
{
    Recorder recorder;
    recorder.rcOpen = RC_FILE_OPEN;
    HLOGDEST hDest = nullptr;
    ASSERT_EQ(LogDestCreate(&hDest, nullptr, Table(kAllSlots), &recorder), RC_SUCCESS);
    {
        // The trace is watched for the failing open alone; the second attempt is checked on
        // standard error.
        TraceCapture trace;
        EXPECT_EQ(LogDestOpen(hDest, "first"), RC_FILE_OPEN);
        EXPECT_TRUE(trace.Mentions(EncounteredError(RC_FILE_OPEN)));
    }
    // The slot would succeed from now on, so the single "open" in the recorded list shows that the
    // log does not try again. After one failure LogDestOpen prints a line with the given name and
    // returns success without calling the slot.
    recorder.rcOpen = RC_SUCCESS;
    CaptureStderr();
    EXPECT_EQ(LogDestOpen(hDest, "second"), RC_SUCCESS);
    EXPECT_EQ(GetCapturedStderr(), "Error opening trace file 'second'");
    EXPECT_EQ(recorder.Slots(), (std::vector<std::string>{"create", "open"}));
    // Never opened: no close at destruction.
    EXPECT_EQ(LogDestDestroy(hDest), RC_SUCCESS);
    EXPECT_EQ(recorder.Slots(), (std::vector<std::string>{"create", "open", "destroy"}));
}

// Without a flush slot there is nothing to do and the call succeeds. With one, its code is passed
// on, and both calls are recorded, the failing one too.
TEST(LogDestOps, FlushUsesTheSlotWhenThere)
{
    Fixture withFlush;
    Fixture without(kWrite);
    EXPECT_EQ(LogDestFlush(without.hDest), RC_SUCCESS);
    EXPECT_EQ(LogDestFlush(withFlush.hDest), RC_SUCCESS);
    withFlush.recorder.rcFlush = RC_FILE_FLUSH;
    TraceCapture trace;
    EXPECT_EQ(LogDestFlush(withFlush.hDest), RC_FILE_FLUSH);
    EXPECT_EQ(withFlush.recorder.Slots(), (std::vector<std::string>{"flush", "flush"}));
}

// LogSrcFormat takes a va_list, so this turns an ordinary argument list into one. The result is
// kept in a variable because va_end has to run before the return.
RC CallFormat(HLOGSRC hSrc, const LOG_POS *pPos, const char *pszPrefix, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    RC rc = LogSrcFormat(hSrc, 0, pPos, pszPrefix, pszFormat, args);
    va_end(args);
    return rc;
}

// Unlike LogSrcMessage, which works on a destination that was not opened, LogSrcFormat asks for an
// open one. In the first case LogDestOpen succeeds, but without an open slot the destination still
// does not count as open.
TEST(LogDestOps, FormatNeedsAnOpenDestination)
{
    TraceCapture trace;
    Fixture noOpenSlot(kWrite);
    EXPECT_EQ(LogDestOpen(noOpenSlot.hDest, "x"), RC_SUCCESS);
    EXPECT_EQ(CallFormat(noOpenSlot.hSrc, nullptr, "p", "t"), RC_INVALID_CONTEXT);
    Fixture notOpened;
    EXPECT_EQ(CallFormat(notOpened.hSrc, nullptr, "p", "t"), RC_INVALID_CONTEXT);
    Fixture noDest(std::nullopt);
    EXPECT_EQ(CallFormat(noDest.hSrc, nullptr, "p", "t"), RC_INVALID_CONTEXT);
    EXPECT_TRUE(trace.Mentions(EncounteredError(RC_INVALID_CONTEXT)));
    EXPECT_TRUE(noOpenSlot.recorder.Writes().empty());
    EXPECT_TRUE(notOpened.recorder.Writes().empty());
}

TEST(LogDestOps, FormatComposesPrefixTextAndNewlineUnfiltered)
{
    // A composed line is the prefix, a space, the text and a newline, cut to 1023 bytes. A newline
    // already in the text is kept and another one follows it, so "t\n" gives two.
    struct Case {
        std::string prefix;
        std::string text;
        std::string composed;
    };
    // Prefix "p", the space and 1020 letters make 1022 bytes, so the newline fits; with 1021
    // letters it is lost. A three-byte character after 1019 letters would end at byte 1024, so it
    // is dropped whole, and no newline follows although there would be room. A prefix of 1022
    // bytes leaves space for the blank and nothing else.
    const std::vector<Case> cases = {
        {"  mem    42 FATAL", "x", "  mem    42 FATAL x\n"},
        {"", "", " \n"},
        {"p", "t\n", "p t\n\n"},
        {"p", std::string(1021, 'y'), "p " + std::string(1021, 'y')},
        {"p", std::string(1020, 'y'), "p " + std::string(1020, 'y') + "\n"},
        {std::string(2000, 'p'), "t", std::string(1023, 'p')},
        {std::string(1022, 'p'), "t", std::string(1022, 'p') + " "},
        {"p", std::string(1019, 'y') + "\xE2\x82\xAC", "p " + std::string(1019, 'y')},
        {"p", std::string(1018, 'y') + "\xE2\x82\xAC", "p " + std::string(1018, 'y') + "\xE2\x82\xAC"},
        {std::string(1021, 'p') + "\xE2\x82\xAC", "t", std::string(1021, 'p')},
    };
    for (unsigned slots : {unsigned(kWrite | kOpenClose), unsigned(kWriteString | kOpenClose)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "slots " << slots << " prefix " << c.prefix.size() << " text "
                                            << c.text.size());
            // Mask 0: the trace's private Log filters nothing through here.
            Fixture f(slots, 0);
            ASSERT_EQ(LogDestOpen(f.hDest, "name"), RC_SUCCESS);
            // Removes the open call, leaving the calls caused by the format call.
            f.recorder.calls.clear();
            LOG_POS pos{0, LENGTH_UNIT_BYTES, 42, 0};
            EXPECT_EQ(CallFormat(f.hSrc, &pos, c.prefix.c_str(), "%s", c.text.c_str()), RC_SUCCESS);
            std::vector<Call> writes = f.recorder.Writes();
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].text, c.composed);
            EXPECT_TRUE(writes[0].hasPos);
            EXPECT_EQ(writes[0].pos.line, 42);
            // The write slot expects fields that a composed line does not have, so the log passes
            // fixed values for them. The writeString slot has no such parameters and its record
            // keeps the defaults.
            if (slots & kWrite) {
                EXPECT_EQ(writes[0].module, "XXX");
                EXPECT_EQ(writes[0].severity, 0);
                EXPECT_EQ(writes[0].number, 1);
                EXPECT_FALSE(writes[0].highlight);
            }
        }
    }
}

// ---- Conformance of destinations ---------------------------------------------------

// Each destination under test is driven through the Log and read back.
class DestinationUnderTest {
public:
    // Virtual because the backends are deleted through a unique_ptr to this base class.
    virtual ~DestinationUnderTest() = default;
    virtual const LOGDEST_FUNCTIONS *Functions() = 0;
    virtual void *CreateArg() = 0;
    virtual std::string OpenName() = 0;
    // Everything the backend has received so far, as one text.
    virtual std::string Contents() = 0;
};

// The directory is a member, so each test gets its own file, and the file can still be read after
// the log has closed it.
class FileDestination : public DestinationUnderTest {
public:
    const LOGDEST_FUNCTIONS *Functions() override { return pLogDestFileFunctions; }
    void *CreateArg() override { return nullptr; }
    std::string OpenName() override { return m_dir.file("log.txt"); }
    std::string Contents() override { return vxtest::ReadFile(m_dir.file("log.txt")); }

private:
    vxtest::TempDir m_dir;
};

// Recording backend whose writeString appends like a file would.
class RecordingDestination : public DestinationUnderTest {
public:
    // Leaves out the write slot, as the file destination's table does, so that both backends
    // receive their text through writeString and can share their expectations.
    const LOGDEST_FUNCTIONS *Functions() override { return Table(kWriteString | kOpenClose | kFlush); }
    void *CreateArg() override { return &m_recorder; }
    std::string OpenName() override { return "recorder"; }
    // Applies the line rule of the file destination to the recorded texts: "first 1" gets a
    // newline, "held\n" keeps the one it has, and an empty text adds nothing.
    std::string Contents() override
    {
        std::string all;
        for (const Call &call : m_recorder.Writes()) {
            all += call.text;
            if (!call.text.empty() && call.text.back() != '\n')
                all += "\n";
        }
        return all;
    }

private:
    Recorder m_recorder;
};

using DestinationFactory = std::function<std::unique_ptr<DestinationUnderTest>()>;

class DestinationConformance : public testing::TestWithParam<std::pair<const char *, DestinationFactory>> {
protected:
    void SetUp() override
    {
        // The parameter holds a factory and not an object, so each test starts with a backend that
        // nothing has been written to.
        backend = GetParam().second();
        ASSERT_EQ(LogCreate(&hLog), RC_SUCCESS);
        ASSERT_EQ(LogSrcCreate(&hSrc), RC_SUCCESS);
        ASSERT_EQ(LogDestCreate(&hDest, nullptr, backend->Functions(), backend->CreateArg()), RC_SUCCESS);
        ASSERT_EQ(LogAttachSrc(hLog, hSrc), RC_SUCCESS);
        ASSERT_EQ(LogAttachDest(hLog, hDest), RC_SUCCESS);
        ASSERT_EQ(LogSetSeverityMask(hLog, SEVERITY_MASK_ALL), RC_SUCCESS);
    }
    // The null checks cover a SetUp that stopped at a failed ASSERT and a test that has already
    // called CloseAll. The log holds its own reference to an attached destination, so the backend
    // is closed when the log goes, at the last call here.
    void TearDown() override
    {
        if (hSrc != nullptr) {
            EXPECT_EQ(LogSrcDestroy(hSrc), RC_SUCCESS);
        }
        if (hDest != nullptr) {
            EXPECT_EQ(LogDestDestroy(hDest), RC_SUCCESS);
        }
        if (hLog != nullptr) {
            EXPECT_EQ(LogDestroy(hLog), RC_SUCCESS);
        }
    }
    // Releases every object so that the backend is closed.
    void CloseAll()
    {
        // The handles are set to null afterwards because the test framework calls TearDown once
        // more at the end, and it must not release them twice.
        TearDown();
        hSrc = nullptr;
        hDest = nullptr;
        hLog = nullptr;
    }

    // Being a member, it is destroyed after TearDown has run. The recording backend needs this, as
    // the close and destroy slots still write into its recorder.
    std::unique_ptr<DestinationUnderTest> backend;
    HLOG hLog = nullptr;
    HLOGSRC hSrc = nullptr;
    HLOGDEST hDest = nullptr;
};

TEST_P(DestinationConformance, MessagesBecomeLines)
{
    ASSERT_EQ(LogDestOpen(hDest, backend->OpenName().c_str()), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(hSrc, 0, nullptr, "TST", 1, SEVERITY_ERROR, "first %d", 1), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(hSrc, 0, nullptr, "TST", 2, SEVERITY_INFO, "second\n"), RC_SUCCESS);
    // An empty text leaves no line on either path: here the log skips it before the destination is
    // called, and further down the held one reaches writeString, which adds nothing for it.
    EXPECT_EQ(LogSrcMessage(hSrc, 0, nullptr, "TST", 3, SEVERITY_INFO, "%s", ""), RC_SUCCESS);
    ASSERT_EQ(LogSrcRetainMessages(hSrc, TRUE), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(hSrc, 0, nullptr, "TST", 4, SEVERITY_INFO, "held\n"), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(hSrc, 0, nullptr, "TST", 5, SEVERITY_INFO, "%s", ""), RC_SUCCESS);
    EXPECT_EQ(LogSrcReleaseMessages(hSrc, TRUE), RC_SUCCESS);
    LOG_POS pos{0, LENGTH_UNIT_BYTES, 7, 0};
    // The source still retains at this point, yet the line is in the contents right away:
    // LogSrcFormat does not go through the held list.
    EXPECT_EQ(CallFormat(hSrc, &pos, "prefix", "line %s", "text"), RC_SUCCESS);
    // The file stream may buffer, so the contents can be relied on before the close only after a
    // flush. The second comparison shows that closing neither adds nor loses text.
    EXPECT_EQ(LogDestFlush(hDest), RC_SUCCESS);
    EXPECT_EQ(backend->Contents(), "first 1\nsecond\nheld\nprefix line text\n");
    CloseAll();
    EXPECT_EQ(backend->Contents(), "first 1\nsecond\nheld\nprefix line text\n");
}

// The cut to 1023 bytes takes the newline of a composed line: "p " and 1021 letters fill it. The
// destination then adds one, so that the next message still starts on a line of its own.
TEST_P(DestinationConformance, CutLinesStillEndWithANewline)
{
    ASSERT_EQ(LogDestOpen(hDest, backend->OpenName().c_str()), RC_SUCCESS);
    EXPECT_EQ(CallFormat(hSrc, nullptr, "p", "%s", std::string(3000, 'z').c_str()), RC_SUCCESS);
    EXPECT_EQ(LogSrcMessage(hSrc, 0, nullptr, "TST", 1, SEVERITY_ERROR, "%s", std::string(3000, 'w').c_str()),
              RC_SUCCESS);
    CloseAll();
    EXPECT_EQ(backend->Contents(), "p " + std::string(1021, 'z') + "\n" + std::string(1023, 'w') + "\n");
}

// The first half of each pair becomes the end of the test name, so it must be unique and consist
// of letters, digits or underscores. The lambdas are wrapped because make_pair has to yield the
// parameter type of the suite.
INSTANTIATE_TEST_SUITE_P(
    Destinations, DestinationConformance,
    testing::Values(std::make_pair("file", DestinationFactory([] { return std::make_unique<FileDestination>(); })),
                    std::make_pair("recording",
                                   DestinationFactory([] { return std::make_unique<RecordingDestination>(); }))),
    [](const testing::TestParamInfo<DestinationConformance::ParamType> &info) { return std::string(info.param.first); });

// ---- The file destination's own slots ----------------------------------------------

class FileSlots : public testing::Test {
protected:
    // These tests call the slots of the table with no log in between, so no filter, no removal of
    // a newline and no cut to 1023 bytes comes before the slot.
    void SetUp() override { ASSERT_EQ(_LogDestFileFunctions.pfCreate(&pHandle, nullptr), RC_SUCCESS); }
    void TearDown() override
    {
        // Some of the tests open no file or fail to open one, so close has to succeed on a handle
        // without a stream as well.
        EXPECT_EQ(_LogDestFileFunctions.pfClose(pHandle), RC_SUCCESS);
        EXPECT_EQ(_LogDestFileFunctions.pfDestroy(pHandle), RC_SUCCESS);
    }
    // Passes the size of the string along, so a zero byte inside the text is part of it.
    RC Write(const std::string &text)
    {
        return _LogDestFileFunctions.pfWriteString(pHandle, nullptr, text.c_str(), text.size());
    }
    vxtest::TempDir dir;
    // Initialised from dir, which therefore has to be declared before it.
    std::string path = dir.file("f.txt");
    void *pHandle = nullptr;
};

TEST_F(FileSlots, TableHasTheFileSlotsOnly)
{
    EXPECT_EQ(pLogDestFileFunctions, &_LogDestFileFunctions);
    EXPECT_NE(_LogDestFileFunctions.pfCreate, nullptr);
    EXPECT_NE(_LogDestFileFunctions.pfOpen, nullptr);
    // With no write slot, the log sends its text through pfWriteString. The missing mask slot
    // checked at the end means that the destination's mask counts as 0x3F.
    EXPECT_EQ(_LogDestFileFunctions.pfWrite, nullptr);
    EXPECT_NE(_LogDestFileFunctions.pfWriteString, nullptr);
    EXPECT_NE(_LogDestFileFunctions.pfFlush, nullptr);
    EXPECT_NE(_LogDestFileFunctions.pfClose, nullptr);
    EXPECT_NE(_LogDestFileFunctions.pfDestroy, nullptr);
    EXPECT_EQ(_LogDestFileFunctions.pfQuerySeverityMask, nullptr);
}

TEST_F(FileSlots, WritesAddANewlineOnlyWhenMissing)
{
    // The file exists with other contents beforehand, so the comparison at the end also shows that
    // opening empties it and does not append.
    vxtest::WriteFile(path, "old contents that must go\n");
    ASSERT_EQ(_LogDestFileFunctions.pfOpen(pHandle, path.c_str()), RC_SUCCESS);
    struct Case {
        std::string text;
        std::string expected;
    };
    // The last text has a zero byte in the middle: its 3 bytes become 4 with the newline, so the
    // slot must go by the length and not by the terminator. The strings are built with explicit
    // lengths for the same reason.
    const std::vector<Case> cases = {
        {"abc", "abc\n"}, {"abc\n", "abc\n"}, {"", ""}, {"\n", "\n"}, {std::string("a\0b", 3), std::string("a\0b\n", 4)},
    };
    std::string expected;
    for (const Case &c : cases) {
        EXPECT_EQ(Write(c.text), RC_SUCCESS);
        expected += c.expected;
    }
    EXPECT_EQ(_LogDestFileFunctions.pfFlush(pHandle), RC_SUCCESS);
    EXPECT_EQ(vxtest::ReadFile(path), expected);
}

TEST_F(FileSlots, OpenFailureGivesFileOpen)
{
    // The parent directories do not exist, so the file cannot be created. The flush after it has
    // no stream to push and must still succeed.
    EXPECT_EQ(_LogDestFileFunctions.pfOpen(pHandle, dir.file("no/such/folder").c_str()), RC_FILE_OPEN);
    EXPECT_EQ(_LogDestFileFunctions.pfFlush(pHandle), RC_SUCCESS);
}

TEST_F(FileSlots, ReopeningKeepsNoStaleStream)
{
    std::string other = dir.file("g.txt");
    ASSERT_EQ(_LogDestFileFunctions.pfOpen(pHandle, path.c_str()), RC_SUCCESS);
    EXPECT_EQ(Write("to f"), RC_SUCCESS);
    // Opens a second file without a close in between. From here on the slots must use the new
    // stream, or "to g" would land in the first file.
    ASSERT_EQ(_LogDestFileFunctions.pfOpen(pHandle, other.c_str()), RC_SUCCESS);
    EXPECT_EQ(Write("to g"), RC_SUCCESS);
    EXPECT_EQ(_LogDestFileFunctions.pfFlush(pHandle), RC_SUCCESS);
    // The flush above applies to the current stream, so the text of the first file must have been
    // written out when the handle was opened again.
    EXPECT_EQ(vxtest::ReadFile(path), "to f\n");
    EXPECT_EQ(vxtest::ReadFile(other), "to g\n");
}

TEST(FileDestination, WriteFailureGivesFileWrite)
{
    // On Linux a write to this device fails as if the disk were full. Where the device is missing
    // the test is skipped.
    std::ifstream full("/dev/full");
    if (!full.good())
        GTEST_SKIP() << "/dev/full is missing";
    void *pHandle = nullptr;
    ASSERT_EQ(_LogDestFileFunctions.pfCreate(&pHandle, nullptr), RC_SUCCESS);
    ASSERT_EQ(_LogDestFileFunctions.pfOpen(pHandle, "/dev/full"), RC_SUCCESS);
    // stdio buffers: the failure shows at the latest when the data is pushed.
    std::string big(1 << 16, 'x');
    RC rcWrite = _LogDestFileFunctions.pfWriteString(pHandle, nullptr, big.c_str(), big.size());
    RC rcFlush = _LogDestFileFunctions.pfFlush(pHandle);
    // Whether the write or the flush reports the failure depends on how much stdio hands on at
    // once, so either code is accepted, but one of them must come.
    EXPECT_TRUE(rcWrite == RC_FILE_WRITE || rcFlush == RC_FILE_FLUSH) << rcWrite << " " << rcFlush;
    RC rcClose = _LogDestFileFunctions.pfClose(pHandle);
    // Data left in the buffer can fail once more when the stream is closed, hence the two accepted
    // codes. Destroy has to succeed in either case.
    EXPECT_TRUE(rcClose == RC_SUCCESS || rcClose == RC_FILE_CLOSE);
    EXPECT_EQ(_LogDestFileFunctions.pfDestroy(pHandle), RC_SUCCESS);
}

// ---- Allocation failures ------------------------------------------------------------

TEST(LogAllocation, EveryFailingAllocationGivesACodeAndLeaksNothing)
{
    // Three held messages reach both growths of the held list (the first
    // allocation and the step after it).
    constexpr int kHeld = 3;
    bool succeeded = false;
    // Each round lets one more allocation succeed than the round before, so every allocation of
    // the sequence gets its turn to fail. The loop ends with the first round that gets through;
    // the bound of 2000 stops it if none does, and the check after the loop reports that.
    for (long long n = 0; n < 2000 && !succeeded; ++n) {
        SCOPED_TRACE(testing::Message() << "fail after " << n);
        Recorder recorder;
        HLOG hLog = nullptr;
        HLOGSRC hSrc = nullptr;
        HLOGDEST hDest = nullptr;
        CaptureStderr();
        MemorySetFailAfter(n);
        // Each step runs only if the ones before it succeeded, so rc holds the first failure and
        // the handles of later steps stay null.
        RC rc = LogCreate(&hLog);
        if (rc == RC_SUCCESS)
            rc = LogSrcCreate(&hSrc);
        if (rc == RC_SUCCESS)
            rc = LogDestCreate(&hDest, nullptr, Table(kWrite), &recorder);
        if (rc == RC_SUCCESS)
            rc = LogAttachSrc(hLog, hSrc);
        if (rc == RC_SUCCESS)
            rc = LogAttachDest(hLog, hDest);
        if (rc == RC_SUCCESS)
            rc = LogSetSeverityMask(hLog, SEVERITY_MASK_ALL);
        if (rc == RC_SUCCESS)
            rc = LogSrcRetainMessages(hSrc, TRUE);
        for (int i = 0; i < kHeld && rc == RC_SUCCESS; ++i)
            rc = LogSrcMessage(hSrc, 0, nullptr, "TST", i, SEVERITY_ERROR, "held %d", i);
        // Failing is switched off before the release and the cleanup, so that these run with
        // normal allocation in each round.
        MemorySetFailAfter(-1);
        GetCapturedStderr();
        if (rc == RC_SUCCESS) {
            succeeded = true;
            EXPECT_EQ(LogSrcReleaseMessages(hSrc, TRUE), RC_SUCCESS);
            EXPECT_EQ(recorder.Writes().size(), static_cast<size_t>(kHeld));
        } else {
            EXPECT_NE(rc, RC_SUCCESS);
        }
        // Runs after failed rounds too, where the sequence stopped halfway. The null checks rely
        // on a failed create leaving its out handle null, and whatever was created before has to
        // be given back here.
        if (hSrc != nullptr)
            LogSrcDestroy(hSrc);
        if (hDest != nullptr)
            LogDestDestroy(hDest);
        if (hLog != nullptr)
            LogDestroy(hLog);
    }
    EXPECT_TRUE(succeeded);
}

} // namespace
