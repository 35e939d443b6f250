// The state machine: one step from the start state, transitions in list
// order, condition data, failing callbacks, the "no transition" message and
// the release of everything the machine owns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "statemachine.h"
#include "tracecapture.h"
#include "wykstring.h"

namespace {

vxtest::TraceCapture g_trace;

struct Message {
    std::string module;
    std::string text;
    LOG_SEVERITY severity;
    int number;
};

// The log callbacks are plain functions with no access to the fixture, so they reach its message
// list through this pointer. It is only set between SetUp and TearDown, and _Write uses it without
// a check.
std::vector<Message> *g_pMessages = nullptr;

// The recorder needs no state of its own, so the handle is null and _Write ignores its first
// argument.
RC _Create(void **ppHandle, void *)
{
    *ppHandle = nullptr;
    return 0;
}
RC _Write(void *, const LOG_POS *, const char *pszModule, const char *pszText, LOG_SEVERITY severity, int number,
          BOOL)
{
    // A null module becomes an empty string because a std::string can't be built from a null
    // pointer. The text gets no such check and must not be null.
    g_pMessages->push_back({pszModule != nullptr ? pszModule : "", pszText, severity, number});
    return 0;
}
// The entries are matched by position: _Create must stay first and _Write third.
const LOGDEST_FUNCTIONS kRecorder = {_Create, nullptr, _Write, nullptr, nullptr, nullptr, nullptr, nullptr};

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the log exists, so _Write has a list to append to from the first message on.
        g_pMessages = &messages;
        ASSERT_EQ(LogCreate(&hLog), 0u);
        HLOGDEST hDest = nullptr;
        ASSERT_EQ(LogDestCreate(&hDest, nullptr, &kRecorder, nullptr), 0u);
        ASSERT_EQ(LogAttachDest(hLog, hDest), 0u);
        // Only the local reference goes here. The log keeps the attached destination, which still
        // records messages during the tests.
        LogDestDestroy(hDest);
        ASSERT_EQ(LogSetSeverityMask(hLog, SEVERITY_MASK_ALL), 0u);
        ASSERT_EQ(LogSrcCreate(&hSrc), 0u);
        ASSERT_EQ(LogAttachSrc(hLog, hSrc), 0u);
        ASSERT_EQ(StateMachineCreate(&hMachine, hSrc), 0u);
    }
    void TearDown() override
    {
        // A test that destroys the machine itself must set hMachine to null, or it would be
        // released twice. The machine goes before the log source it was created with.
        if (hMachine != nullptr) {
            EXPECT_EQ(StateMachineDestroy(hMachine), 0u);
        }
        LogSrcDestroy(hSrc);
        LogDestroy(hLog);
        g_pMessages = nullptr;
    }
    // The caller owns the returned reference and must release it with StateDestroy. The checks are
    // EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    HSTATE NewState(const char *pszName, void *pData = nullptr, FNSTATEDATADESTROY pfDestroy = nullptr)
    {
        HSTRING hName = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&hName, nullptr, pszName), 0u);
        HSTATE h = nullptr;
        EXPECT_EQ(StateCreate(&h, pData, pfDestroy, hName), 0u);
        // The state keeps its name after this release: the "No transition" message still prints it
        // later.
        StringDestroy(hName);
        return h;
    }
    // The result is meant for StateRegisterTransition, after which the tests no longer release it.
    // The caller's own reference to hTarget stays with the caller.
    HTRANSITION NewTransition(FNTRANSITIONCONDITION pfCondition, FNTRANSITIONACTION pfAction, HSTATE hTarget)
    {
        HTRANSITION h = nullptr;
        EXPECT_EQ(TransitionCreate(&h, pfCondition, pfAction, hTarget, nullptr), 0u);
        return h;
    }

    std::vector<Message> messages;
    HLOG hLog = nullptr;
    HLOGSRC hSrc = nullptr;
    HSTATEMACHINE hMachine = nullptr;
};

// One shared log for conditions and actions, so a single comparison checks both which callbacks
// ran and in what order. Only FireNever adds to conditionData, one entry per call.
struct Calls {
    std::vector<std::string> log;
    std::vector<std::vector<void *>> conditionData;
};
// A test must point this at its own Calls before a run, since the callbacks use it without a
// check.
Calls *g_pCalls = nullptr;

// Never writes the fire flag, so the tests that use it rely on the machine passing it in as FALSE.
RC FireNever(void *, const GROWARRAY *pData, BOOL *)
{
    g_pCalls->log.push_back("never");
    std::vector<void *> data;
    // GrowArrayEntry gives the address of a slot, and the slot holds the data pointer, hence the
    // extra dereference.
    for (int32_t i = 0; i < pData->cUsedEntries; ++i)
        data.push_back(*static_cast<void **>(GrowArrayEntry(pData, i)));
    g_pCalls->conditionData.push_back(data);
    return 0;
}
RC FireAlways(void *, const GROWARRAY *, BOOL *pbFire)
{
    g_pCalls->log.push_back("always");
    *pbFire = TRUE;
    return 0;
}
// Fires and fails at once, unlike FailQuiet, which returns the same 21 but leaves the flag alone.
// The pair shows that the flag, not the return code, decides whether the action runs.
RC FailFiring(void *, const GROWARRAY *, BOOL *pbFire)
{
    g_pCalls->log.push_back("fail-firing");
    *pbFire = TRUE;
    return 21;
}
RC FailQuiet(void *, const GROWARRAY *, BOOL *)
{
    g_pCalls->log.push_back("fail");
    return 21;
}
// The data belongs to the state being left and is read as a C string, so a state whose transition
// runs Act needs non-null data. Leaving A with data "a" logs "act:a", or "act:a:null" when there
// is no target.
RC Act(void *pStateData, HSTATE hTarget)
{
    g_pCalls->log.push_back(std::string("act:") + static_cast<const char *>(pStateData) +
                            (hTarget == nullptr ? ":null" : ""));
    return 0;
}
// Returns 13 rather than the conditions' 21, so a test can tell whose code came back.
RC ActFails(void *, HSTATE)
{
    g_pCalls->log.push_back("act-fails");
    return 13;
}

TEST_F(StateMachineTest, StartEqualToStopRunsNothing)
{
    Calls calls;
    g_pCalls = &calls;
    HSTATE hA = NewState("A", const_cast<char *>("a"));
    // This transition would log "always" and "act:a" if it were tried, so the empty log below
    // proves that the run ended before any condition.
    StateRegisterTransition(hA, NewTransition(FireAlways, Act, hA));
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, hA), 0u);
    ASSERT_EQ(StateMachineRegisterStopState(hMachine, hA), 0u);
    EXPECT_EQ(StateMachineRun(hMachine), 0u);
    EXPECT_TRUE(calls.log.empty());
    // Both none: nothing either.
    HSTATEMACHINE hEmpty = nullptr;
    ASSERT_EQ(StateMachineCreate(&hEmpty, hSrc), 0u);
    EXPECT_EQ(StateMachineRun(hEmpty), 0u);
    EXPECT_EQ(StateMachineDestroy(hEmpty), 0u);
    // The self-loop keeps A alive through its own transition: clear it.
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, nullptr), 0u);
    ASSERT_EQ(StateMachineRegisterStopState(hMachine, nullptr), 0u);
    StateDestroy(hA); // the transition's reference to its own state
    StateDestroy(hA); // ours, which releases the transition
}

TEST_F(StateMachineTest, NoTransitionIsLogged)
{
    HSTATE hA = NewState("Idle");
    HSTATE hStop = NewState("Stop");
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, hA), 0u);
    ASSERT_EQ(StateMachineRegisterStopState(hMachine, hStop), 0u);
    StateDestroy(hA);
    StateDestroy(hStop);
    // Finding no transition is reported through the log only; the run itself still returns 0.
    EXPECT_EQ(StateMachineRun(hMachine), 0u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "No transition from state 'Idle'");
    EXPECT_EQ(messages[0].module, "STA");
    EXPECT_EQ(messages[0].number, 1000);
    EXPECT_EQ(messages[0].severity, SEVERITY_FATAL);
    // Starts as a non-null dummy, so the null check below passes only if the query really writes
    // the result.
    HSTATE hReached = reinterpret_cast<HSTATE>(0x1);
    ASSERT_EQ(StateMachineQueryReachedState(hMachine, &hReached), 0u);
    EXPECT_EQ(hReached, nullptr);
}

TEST_F(StateMachineTest, FirstFiringTransitionInListOrderIsTaken)
{
    Calls calls;
    g_pCalls = &calls;
    HSTATE hA = NewState("A", const_cast<char *>("a"));
    HSTATE hB = NewState("B");
    HSTATE hC = NewState("C");
    StateRegisterTransition(hA, NewTransition(FireNever, Act, hC));
    StateRegisterTransition(hA, NewTransition(FireAlways, Act, hB));
    // Would fire too, but must not be reached: a second "always" in the log would show that the
    // search went on after the first match.
    StateRegisterTransition(hA, NewTransition(FireAlways, Act, hC));
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, hA), 0u);
    EXPECT_EQ(StateMachineRun(hMachine), 0u);
    std::vector<std::string> expected = {"never", "always", "act:a"};
    EXPECT_EQ(calls.log, expected);
    HSTATE hReached = nullptr;
    StateMachineQueryReachedState(hMachine, &hReached);
    EXPECT_EQ(hReached, hB);
    // The start state does not move: a second run does the same.
    calls.log.clear();
    // Had the start moved to B, which has no transitions, this run would log no calls.
    EXPECT_EQ(StateMachineRun(hMachine), 0u);
    EXPECT_EQ(calls.log, expected);
    StateDestroy(hA);
    StateDestroy(hB);
    StateDestroy(hC);
}

TEST_F(StateMachineTest, ConditionDataComeInRegistrationOrder)
{
    Calls calls;
    g_pCalls = &calls;
    HSTATE hA = NewState("A");
    HSTATE hB = NewState("B");
    // FireNever is used because it is the condition that records its data.
    HTRANSITION hT = NewTransition(FireNever, Act, hB);
    int d1 = 0, d2 = 0, d3 = 0;
    // Only the addresses matter. The null destroy callback keeps the machine from trying to free
    // these locals.
    for (int *p : {&d1, &d2, &d3}) {
        HCONDITION hC = nullptr;
        ASSERT_EQ(ConditionCreate(&hC, p, nullptr, nullptr), 0u);
        ASSERT_EQ(TransitionRegisterCondition(hT, hC), 0u);
    }
    StateRegisterTransition(hA, hT);
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, hA), 0u);
    StateMachineRun(hMachine);
    // One call for three conditions: the callback runs once per transition and gets all the data
    // together.
    ASSERT_EQ(calls.conditionData.size(), 1u);
    std::vector<void *> expected = {&d1, &d2, &d3};
    EXPECT_EQ(calls.conditionData[0], expected);
    StateDestroy(hA);
    StateDestroy(hB);
}

TEST_F(StateMachineTest, FailingCallbacks)
{
    Calls calls;
    g_pCalls = &calls;
    HSTATE hA = NewState("A", const_cast<char *>("a"));
    HSTATE hB = NewState("B");
    // A failing condition that fired: its action gets no target.
    StateRegisterTransition(hA, NewTransition(FailFiring, Act, hB));
    StateRegisterTransition(hA, NewTransition(FireAlways, Act, hB));
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, hA), 0u);
    EXPECT_EQ(StateMachineRun(hMachine), 0u);
    std::vector<std::string> expected = {"fail-firing", "act:a:null"};
    EXPECT_EQ(calls.log, expected);
    // Preset to hB, the target of the failed transition, so a query that wrote nothing would be
    // caught.
    HSTATE hReached = hB;
    StateMachineQueryReachedState(hMachine, &hReached);
    EXPECT_EQ(hReached, nullptr);

    // A failing condition that did not fire ends the search: nothing fires.
    HSTATE hC = NewState("C", const_cast<char *>("c"));
    StateRegisterTransition(hC, NewTransition(FailQuiet, Act, hB));
    StateRegisterTransition(hC, NewTransition(FireAlways, Act, hB));
    // Replaces A as the start state. A stays valid through the test's own reference until the end.
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, hC), 0u);
    calls.log.clear();
    EXPECT_EQ(StateMachineRun(hMachine), 0u);
    EXPECT_EQ(calls.log, std::vector<std::string>{"fail"});
    ASSERT_FALSE(messages.empty());
    // Checks the last message, so anything logged by the earlier run doesn't matter.
    EXPECT_EQ(messages.back().text, "No transition from state 'C'");

    // A failing action is returned.
    HSTATE hD = NewState("D");
    StateRegisterTransition(hD, NewTransition(FireAlways, ActFails, hB));
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, hD), 0u);
    EXPECT_EQ(StateMachineRun(hMachine), 13u);
    StateDestroy(hA);
    StateDestroy(hB);
    StateDestroy(hC);
    StateDestroy(hD);
}

int g_cDestroyed = 0;
RC CountDestroy(void *)
{
    ++g_cDestroyed;
    return 0;
}
int g_cFailDestroy = 0;
// The first call sees 0 and returns 17; the next sees 1 and returns 0.
RC FailDestroy(void *) { return g_cFailDestroy++ == 0 ? 17 : 0; }

TEST_F(StateMachineTest, ReleasingTheMachineReleasesItsGraph)
{
    // The counter is global, so it is reset before the states that use it are created.
    g_cDestroyed = 0;
    HSTATE hA = NewState("A", nullptr, CountDestroy);
    HSTATE hB = NewState("B", nullptr, CountDestroy);
    HTRANSITION hT = NewTransition(FireAlways, Act, hB);
    HCONDITION hC = nullptr;
    ASSERT_EQ(ConditionCreate(&hC, nullptr, CountDestroy, nullptr), 0u);
    ASSERT_EQ(TransitionRegisterCondition(hT, hC), 0u);
    StateRegisterTransition(hA, hT);
    ASSERT_EQ(StateMachineRegisterStartState(hMachine, hA), 0u);
    ASSERT_EQ(StateMachineRegisterStopState(hMachine, hB), 0u);
    StateDestroy(hA);
    StateDestroy(hB);
    // Nothing is destroyed yet, because the machine still holds A as start and B as stop.
    EXPECT_EQ(g_cDestroyed, 0);
    ASSERT_EQ(StateMachineDestroy(hMachine), 0u);
    // Tells TearDown that the machine is already gone.
    hMachine = nullptr;
    EXPECT_EQ(g_cDestroyed, 3); // A, its condition, and B (released by the machine and the transition)
    // A data callback that fails keeps its object and is returned.
    HCONDITION hBad = nullptr;
    ASSERT_EQ(ConditionCreate(&hBad, nullptr, FailDestroy, nullptr), 0u);
    EXPECT_EQ(ConditionDestroy(hBad), 17u);
    EXPECT_EQ(ConditionDestroy(hBad), 0u); // kept whole: the second try frees it
}

TEST_F(StateMachineTest, NullHandles)
{
    EXPECT_EQ(StateMachineRun(nullptr), 8u);
    EXPECT_EQ(StateMachineDestroy(nullptr), 8u);
    EXPECT_EQ(StateDestroy(nullptr), 8u);
    EXPECT_EQ(TransitionRegisterCondition(nullptr, nullptr), 8u);
    EXPECT_EQ(StateMachineCreate(nullptr, hSrc), 8u);
    // A stop state needs a start state.
    HSTATE hB = NewState("B");
    ASSERT_EQ(StateMachineRegisterStopState(hMachine, hB), 0u);
    // Differs from a machine with neither state, whose run returns 0.
    EXPECT_EQ(StateMachineRun(hMachine), 9u);
    StateDestroy(hB);
}

} // namespace
