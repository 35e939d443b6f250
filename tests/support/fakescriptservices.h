// A recording stand-in for the script engine and runner.  Tests of custom
// elements, script elements and the mapper install it to see what the core
// asks of scripts and to script the answers.
//
//   vxtest::FakeScriptServices fake;                 // installed until it dies
//   fake.SetReturnedValues({vxtest::FakeReturnedValue::Float(4)});
//   fake.OnCall(vxtest::ScriptOp::RunnerProcessDataType, [&](const vxtest::ScriptCall &call) {
//       /* add results to call.hResults */ return RC(0);
//   });
//   ... run the code under test ...
//   EXPECT_EQ(fake.CountOf(vxtest::ScriptOp::EngineLoad), 1u);
//
// Answers: a call first takes a code queued for its operation (QueueResult),
// else the standing code (SetResult), else 0; when that is 0 and a handler
// is set for the operation (OnCall) the handler's code is the answer.  A
// failing create makes no object.  Without scripted answers the fake keeps
// the contract of the real engine: language 0 gives 8, a runner's script
// type is checked (ProcessResults needs type 4, the data-type calls type 6,
// else 9), unknown handles give 8.
//
// Engines hand out, after each successful evaluation, the values scripted
// with QueueReturnedValues (for one evaluation) or SetReturnedValues (for
// every evaluation); none when the list is empty.
//
// Only one fake may exist at a time.  Its destructor restores the built-in
// table, frees engines and runners left alive and reports them as a test
// failure (unless AllowLeftovers was called).  Calls may come from any
// thread; handlers run without the fake's lock held.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "scriptservices.h"

namespace vxtest {

enum class ScriptOp {
    EngineCreate,
    EngineDestroy,
    EngineLoad,
    EngineEvaluate,
    EngineSetWrappedObjectVarSimple,
    EngineSetInt64Simple,
    EngineQueryReturnedValues,
    RunnerCreate,
    RunnerDestroy,
    RunnerProcessResults,
    RunnerProcessDataType,
    RunnerProcessDataTypeBack,
};

// "ScriptEngineCreate" etc.
const char *ScriptOpName(ScriptOp op);

// One recorded call: the operation's arguments (the others stay zero) and
// the code the fake answered.
struct ScriptCall {
    ScriptOp op = ScriptOp::EngineCreate;
    HSCRIPTENGINE hEngine = nullptr;  // for EngineCreate: the new engine (NULL when it failed)
    HSCRIPTRUNNER hRunner = nullptr;  // for RunnerCreate: the new runner (NULL when it failed)
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    HLOGSRC hLogSrc = nullptr;
    HSTRINGFACTORY hFactory = nullptr;
    HSCRIPT hScript = nullptr;
    std::string source;     // EngineLoad: the UTF-8 text of the source
    std::string name;       // global name of the two setters
    std::string className;  // EngineSetWrappedObjectVarSimple
    void *pObject = nullptr;
    void *pTarget = nullptr;
    INT64 value = 0;        // EngineSetInt64Simple
    HRESULTS hResults = nullptr;
    BOOL bFinal = FALSE;
    HSTRUCTUREELEMENT hElement = nullptr;
    BYTEARRAYRANGE bitRange = {0, 0};
    HBYTEVIEW hView = nullptr;
    HRESULT hResult = nullptr;
    HVALUE hValue = nullptr;
    HBYTEARRAY hArray = nullptr;
    RC rc = 0;
};

// One value a script "returns".
struct FakeReturnedValue {
    enum Kind { None, Float, Boolean, Text };
    Kind kind = None;
    double number = 0;
    bool flag = false;
    std::string text;

    static FakeReturnedValue MakeNone() { return {}; }
    static FakeReturnedValue MakeFloat(double x) { return {Float, x, false, {}}; }
    static FakeReturnedValue MakeBoolean(bool b) { return {Boolean, 0, b, {}}; }
    static FakeReturnedValue MakeText(std::string s) { return {Text, 0, false, std::move(s)}; }
};

class FakeScriptServices {
public:
    using Handler = std::function<RC(const ScriptCall &)>;

    FakeScriptServices();
    ~FakeScriptServices();
    FakeScriptServices(const FakeScriptServices &) = delete;
    FakeScriptServices &operator=(const FakeScriptServices &) = delete;

    // Every call so far, in order.
    std::vector<ScriptCall> Calls() const;
    std::vector<ScriptCall> CallsOf(ScriptOp op) const;
    size_t CountOf(ScriptOp op) const;
    // The operation names of all calls, in order ("ScriptEngineLoad", ...).
    std::vector<std::string> OpNames() const;
    void ClearCalls();

    // Every later call of op answers rc (0 goes back to the default answer).
    void SetResult(ScriptOp op, RC rc);
    // The next call of op answers rc; several queue up in order.
    void QueueResult(ScriptOp op, RC rc);
    // Runs at every call of op that the scripted codes let through; its code
    // is the answer.  An empty handler removes it.
    void OnCall(ScriptOp op, Handler handler);

    void SetReturnedValues(std::vector<FakeReturnedValue> values);
    void QueueReturnedValues(std::vector<FakeReturnedValue> values);

    int LiveEngines() const;
    int LiveRunners() const;
    // Leftover objects at destruction are then freed without a failure.
    void AllowLeftovers() { m_bAllowLeftovers = true; }

    // The fake's table, for a test that installs and removes it itself.
    static const SCRIPT_SERVICES *Table();

private:
    struct Engine;
    struct Runner;
    friend struct FakeScriptServicesAccess;

    mutable std::mutex m_mutex;
    std::vector<ScriptCall> m_calls;
    std::map<ScriptOp, std::deque<RC>> m_queued;
    std::map<ScriptOp, RC> m_standing;
    std::map<ScriptOp, Handler> m_handlers;
    std::deque<std::vector<FakeReturnedValue>> m_queuedValues;
    std::vector<FakeReturnedValue> m_standingValues;
    std::set<Engine *> m_engines;
    std::set<Runner *> m_runners;
    bool m_bAllowLeftovers = false;
};

} // namespace vxtest
