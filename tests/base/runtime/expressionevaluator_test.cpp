// ExpressionEvaluator: code conversion and the "EXP" messages, variable
// resolution, cancellation, serialisation and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decimalcomma.h"
#include "expressionevaluator.h"
#include "held.h"
#include "log.h"
#include "mem.h"
#include "recordinglog.h"
#include "rc.h"
#include "stringholder.h"
#include "tracecapture.h"
#include "value.h"
#include "wykstring.h"

namespace {

// ---- A log whose destination records every message ------------------------

struct Message {
    std::string module;
    std::string text;
    int severity;
    int number;
    bool hasPos;
    // All five fields count, so an expected message also fixes severity, number and whether a
    // position was given, not just the text.
    bool operator==(const Message &o) const
    {
        return module == o.module && text == o.text && severity == o.severity && number == o.number &&
               hasPos == o.hasPos;
    }
};

// GoogleTest prints through this operator when a comparison fails; without it the failure would
// show raw bytes.
std::ostream &operator<<(std::ostream &os, const Message &m)
{
    return os << "{" << m.module << " " << m.number << " sev " << m.severity << (m.hasPos ? " pos" : "") << ": '"
              << m.text << "'}";
}

// An "EXP" error as the evaluator writes it.
Message Exp(const std::string &text)
{
    return {"EXP", text, SEVERITY_ERROR, 1, false};
}

// The shared recording log, its messages in the form these tests compare.
class RecordingLog {
public:
    HLOGSRC Src() const { return m_log.src(); }
    // Builds a fresh list at each call, so a result already taken does not change when more
    // messages arrive or Clear is called.
    std::vector<Message> Messages() const
    {
        std::vector<Message> out;
        for (const vxtest::RecordingLog::Message &m : m_log.messages)
            out.push_back({m.module, m.text, static_cast<int>(m.severity), m.number, m.hasPos});
        return out;
    }
    void Clear() { m_log.messages.clear(); }

private:
    vxtest::RecordingLog m_log;
};

// ---- Holders ---------------------------------------------------------------

struct Evaluator : vxtest::Held<HEXPRESSIONEVALUATOR> {
    explicit Evaluator(HLOGSRC hLogSrc = nullptr) : Held(vxtest::Made(ExpressionEvaluatorCreate, hLogSrc)) {}
    // The string object lives only for this call, yet later evaluation messages quote the text.
    // The tests therefore rely on an evaluator that does not need the caller's string after
    // parsing.
    RC Parse(const std::string &text) const { return ExpressionEvaluatorParse(get(), vxtest::Str(text)); }
};

using vxtest::Str;

// A new Value with the questions the tests ask it.
struct Val : vxtest::Held<HVALUE> {
    Val() : Held(vxtest::Made(ValueCreate)) {}
    VALUE_TYPE Type() const
    {
        // Stays VALUE_TYPE_NONE if the query fails, which is also what a fresh value reports; the
        // EXPECT tells the two apart.
        VALUE_TYPE type = VALUE_TYPE_NONE;
        EXPECT_EQ(ValueQueryType(get(), &type), 0u);
        return type;
    }
    double Number() const
    {
        // NaN compares unequal to everything, so a query that writes nothing cannot pass a later
        // number check by chance.
        double x = std::nan("");
        EXPECT_EQ(ValueQueryNumberFloat(get(), &x), 0u);
        return x;
    }
};

std::string Utf8(HSTRING h)
{
    const char *psz = nullptr;
    EXPECT_EQ(StringQueryUTF8String(h, &psz), 0u);
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    return psz != nullptr ? psz : "";
}

std::vector<std::string> Names(const GROWARRAY *pNames)
{
    // The texts are copied out, so the result stays valid even if the evaluator is parsed again
    // afterwards.
    std::vector<std::string> names;
    for (int32_t i = 0; i < pNames->cUsedEntries; ++i)
        names.push_back(Utf8(*static_cast<HSTRING *>(GrowArrayEntry(pNames, i))));
    return names;
}

// A resolver over a table of names; records what it was asked.
struct Resolver {
    std::map<std::string, double> values;
    // Keeps the names in the order of the calls, repeated ones included. Tests that reuse a
    // resolver clear it when they compare a single evaluation.
    std::vector<std::string> asked;
    // Looked up before the values, so a name in both tables fails.
    std::map<std::string, RC> failures;

    static RC Call(HEXPRESSIONEVALUATOR, HSTRING hName, HVALUE hValue, void *pContext, BOOL *pbFound)
    {
        // The callback is a static function, so the resolver itself travels through the context
        // pointer given to the evaluation.
        auto *self = static_cast<Resolver *>(pContext);
        std::string name = Utf8(hName);
        self->asked.push_back(name);
        auto itFailure = self->failures.find(name);
        if (itFailure != self->failures.end())
            return itFailure->second;
        auto it = self->values.find(name);
        *pbFound = it != self->values.end() ? TRUE : FALSE;
        // An unknown name is reported through *pbFound while the return code stays 0. A non-zero
        // code is reserved for a failing resolver and ends the evaluation.
        if (*pbFound) {
            EXPECT_EQ(ValueSetNumberFloat(hValue, it->second), 0u);
        }
        return 0;
    }
};

// Expected messages are built from the library's own error text, so most tests here need not
// repeat the wording.
std::string TextOf(RC rc)
{
    const char *psz = nullptr;
    ErrorQueryText(rc, &psz);
    return psz;
}

// ---- Conversion of the library's codes and the messages --------------------

TEST(ExpressionEvaluator, EvaluatesTheLanguageIntoAFloatValue)
{
    // The table fixes how operators bind. The minus sign goes before the power, so -2^2 is (-2)^2
    // = 4. Powers group from the left, so 2^3^2 is 8^2 = 64 and not 2^9 = 512. Assignments group
    // from the right, so a = b = 3 sets both and a + b is 6.
    struct Case {
        const char *text;
        double expected;
    };
    // Some functions have edge cases worth knowing. select with index 5 and three values gives the
    // last one, 30. if(0,1/0,2) gives 2 because the branch not taken is not evaluated. clamp wraps
    // instead of cutting: -1 in the range 0 to 5 becomes 4. The counting loop last runs its body
    // with i = 2, hence 20.
    const Case cases[] = {
        {"2*3", 6},
        {"-2^2", 4},
        {"2^3^2", 64},
        {"8-3+1", 6},
        {"8 / 4 * 2", 4},
        {"0x1F", 31},
        {"1.5", 1.5},
        {"5.", 5},
        {"((2))", 2},
        {"logn(8,2)", 3},
        {"select(5,10,20,30)", 30},
        {"if(0,1/0,2)", 2},
        {"clamp(-1,0,5)", 4},
        {"pntchange(3,3,0,100,5)", 3},
        {"poly(2,1,0,0)", 4},
        {"recttopola(1,-1)", 5.497787143782138},
        {"for(i = 0, i - 3, i = i + 1, i * 10)", 20},
        {"for(i = 0, 0, i = 1, 5)", 0}, // writes no result: the evaluation starts at 0
        {"x = 2; x * x", 4},
        {"a = b = 3; a + b", 6},
        {"avg(1,2,3,4)", 2.5},
        {"M_PI", 3.141592653589793},
        {"# comment\n7 # another", 7},
        {"rand(&s)", 0.00115966796875},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new evaluator per case, so variables such as i or x and the seed used by rand do not
        // carry over.
        Evaluator e;
        ASSERT_EQ(e.Parse(c.text), 0u);
        Val result;
        ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 0u);
        // Whole results such as 6 are floats too; there is no separate integer result.
        EXPECT_EQ(result.Type(), VALUE_TYPE_FLOAT);
        EXPECT_DOUBLE_EQ(result.Number(), c.expected);
    }
}

TEST(ExpressionEvaluator, ParseFailuresAreConvertedLoggedAndPositioned)
{
    // One name of 256 characters is refused as a whole: the error covers the positions 0 to 255,
    // both ends included.
    const std::string longName(256, 'a');
    struct Case {
        std::string text;
        RC rc;
        int start;
        int end;
    };
    // Start and end are zero-based and inclusive, so "sin(1, 2)" with its nine characters is
    // marked 0 to 8. The cases with the codes 80 and 58 have no place to point to and give -1 for
    // both.
    const Case cases[] = {
        {"1 +", 60, 2, 2},
        {"2 3", 80, -1, -1},
        {"2x", 80, -1, -1},
        {"3 sin(0)", 80, -1, -1},
        {"-", 80, -1, -1},
        {"", 58, -1, -1},
        {"   \t\n", 58, -1, -1},
        {"# only a comment", 58, -1, -1},
        {"1;;2", 60, 2, 2},
        {";1", 60, 0, 0},
        {"1)", 59, 1, 1},
        {"(1", 60, 2, 2},
        {"()", 60, 0, 1},
        {"\xC3\xA9", 54, 0, 0},
        {"1 + \xFF", 54, 4, 4},
        {longName, 62, 0, 255},
        {"M_PI = 3", 70, 0, 5},
        {"rand(&M_PI)", 71, 5, 6},
        {"sin(1, 2)", 64, 0, 8},
        {"nosuch(1)", 63, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RecordingLog log;
        Evaluator e(log.Src());
        ASSERT_EQ(e.Parse(c.text), c.rc);
        // No case expects 7, so a position that is not written shows up.
        int start = 7, end = 7;
        EXPECT_EQ(ExpressionEvaluatorQueryErrorPositions(e.get(), &start, &end), 0u);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        // One failure must write one message; a second line from a deeper layer would break this.
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0], Exp("Expression parser error: '" + TextOf(c.rc) + "': '" + c.text + "'"));
    }
}

TEST(ExpressionEvaluator, PinnedMessagesOfTheManual)
{
    RecordingLog log;
    Evaluator e(log.Src());
    ASSERT_EQ(e.Parse("1 +"), 60u);
    // Parsing 1/0 succeeds even though its operands are constant. The division is only carried
    // out, and refused, by the evaluation.
    ASSERT_EQ(e.Parse("1/0"), 0u);
    Val result;
    // A value set beforehand shows that a failed evaluation leaves the caller's result as it was.
    ASSERT_EQ(ValueSetNumberFloat(result.get(), 42), 0u);
    EXPECT_EQ(ExpressionEvaluatorEvaluate(e.get(), log.Src(), nullptr, nullptr, result.get()), 67u);
    EXPECT_EQ(result.Number(), 42); // unchanged
    ASSERT_EQ(e.Parse("2 3"), 80u);
    // Evaluator and evaluation write to the same log here, so parse and evaluation errors appear
    // in one list, in the order they happened.
    EXPECT_EQ(log.Messages(), (std::vector<Message>{
                                  Exp("Expression parser error: 'Syntax error in expression': '1 +'"),
                                  Exp("Expression parser error: 'Attempted a division by zero': '1/0'"),
                                  Exp("Expression parser error: 'Error parsing expression': '2 3'"),
                              }));
}

TEST(ExpressionEvaluator, EvaluationFailuresGoToTheLogOfTheCall)
{
    struct Case {
        const char *text;
        RC rc;
    };
    // A product such as 0*-1 is a floating-point minus zero and still counts as a division by
    // zero. and(0,1/0) fails as well, so its second argument is evaluated although the first is 0,
    // unlike the unused branch of if. exp(1000) is too large for a double and shares code 72 with
    // sqrt(-1).
    const Case cases[] = {
        {"1/0", 67},
        {"1/(0*-1)", 67},
        {"and(0,1/0)", 67},
        {"logn(8,1)", 72},
        {"sqrt(-1)", 72},
        {"exp(1000)", 72},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // One log belongs to the evaluator and one to the call. The checks need both, to show that
        // an evaluation error reaches the second and never the first.
        RecordingLog own, call;
        Evaluator e(own.Src());
        ASSERT_EQ(e.Parse(c.text), 0u);
        Val result;
        EXPECT_EQ(ExpressionEvaluatorEvaluate(e.get(), call.Src(), nullptr, nullptr, result.get()), c.rc);
        EXPECT_EQ(result.Type(), VALUE_TYPE_NONE);
        EXPECT_TRUE(own.Messages().empty());
        EXPECT_EQ(call.Messages(),
                  std::vector<Message>{Exp("Expression parser error: '" + TextOf(c.rc) + "': '" + c.text + "'")});
        // Without a log of the call nothing is written anywhere.
        EXPECT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), c.rc);
        EXPECT_TRUE(own.Messages().empty());
    }
}

TEST(ExpressionEvaluator, NotParsedGivesNineAndATraceLine)
{
    vxtest::TraceCapture trace;
    Evaluator e;
    Val result;
    const GROWARRAY *pNames = nullptr;
    EXPECT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 9u);
    EXPECT_EQ(ExpressionEvaluatorQueryVariables(e.get(), &pNames), 9u);
    EXPECT_TRUE(trace.Contains("Expression is not parsed"));
    ASSERT_EQ(e.Parse("2"), 0u);
    // A failed parse also discards the expression parsed before it: the evaluation that follows
    // gives 9 and not the earlier 2.
    ASSERT_EQ(e.Parse("2 +"), 60u);
    // The same line was already traced above, so it must be cleared for the next check to mean
    // anything.
    trace.Clear();
    EXPECT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 9u);
    EXPECT_TRUE(trace.Contains("Expression is not parsed"));
    EXPECT_EQ(result.Type(), VALUE_TYPE_NONE);
}

// The evaluator is never parsed here. QueryVariables still gives 8 for a null output and not 9,
// and SetVar with a null value gives 8 and not 51, so arguments are checked before the state.
TEST(ExpressionEvaluator, NullArgumentsGiveEight)
{
    HEXPRESSIONEVALUATOR hNull = nullptr;
    Evaluator e;
    BOOL b = FALSE;
    int start = 0;
    Val v;
    const GROWARRAY *pNames = nullptr;
    EXPECT_EQ(ExpressionEvaluatorCreate(nullptr, nullptr), 8u);
    EXPECT_EQ(ExpressionEvaluatorDestroy(hNull), 8u);
    EXPECT_EQ(ExpressionEvaluatorParse(hNull, nullptr), 8u);
    EXPECT_EQ(ExpressionEvaluatorParse(e.get(), nullptr), 8u);
    EXPECT_EQ(ExpressionEvaluatorEvaluate(hNull, nullptr, nullptr, nullptr, nullptr), 8u);
    EXPECT_EQ(ExpressionEvaluatorQueryVariables(hNull, &pNames), 8u);
    EXPECT_EQ(ExpressionEvaluatorQueryVariables(e.get(), nullptr), 8u);
    EXPECT_EQ(ExpressionEvaluatorQueryContainsVars(hNull, &b), 8u);
    EXPECT_EQ(ExpressionEvaluatorQueryContainsVars(e.get(), nullptr), 8u);
    EXPECT_EQ(ExpressionEvaluatorQueryErrorPositions(hNull, &start, &start), 8u);
    EXPECT_EQ(ExpressionEvaluatorSetVar(hNull, "x", v.get()), 8u);
    EXPECT_EQ(ExpressionEvaluatorSetVar(e.get(), nullptr, v.get()), 8u);
    EXPECT_EQ(ExpressionEvaluatorSetVar(e.get(), "x", nullptr), 8u);
}

TEST(ExpressionEvaluator, ErrorPositionsStartAtZeroAndSurviveASuccessfulParse)
{
    Evaluator e;
    int start = 5, end = 5;
    EXPECT_EQ(ExpressionEvaluatorQueryErrorPositions(e.get(), &start, &end), 0u);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // The closing bracket at index 4 is the error. The successful parse that follows does not
    // reset the positions, so they say something only after a parse that failed.
    ASSERT_EQ(e.Parse("1 + )"), 59u);
    ASSERT_EQ(e.Parse("1"), 0u);
    // Either output may be null when just one end is wanted.
    EXPECT_EQ(ExpressionEvaluatorQueryErrorPositions(e.get(), &start, nullptr), 0u);
    EXPECT_EQ(ExpressionEvaluatorQueryErrorPositions(e.get(), nullptr, &end), 0u);
    EXPECT_EQ(start, 4);
    EXPECT_EQ(end, 4);
}

// ---- Variables --------------------------------------------------------------

TEST(ExpressionEvaluator, VariablesAreListedAndResolvedInListOrder)
{
    Evaluator e;
    ASSERT_EQ(e.Parse("this.count * 2 + prev.size"), 0u);
    BOOL bVars = FALSE;
    EXPECT_EQ(ExpressionEvaluatorQueryContainsVars(e.get(), &bVars), 0u);
    EXPECT_TRUE(bVars);
    const GROWARRAY *pNames = nullptr;
    ASSERT_EQ(ExpressionEvaluatorQueryVariables(e.get(), &pNames), 0u);
    // The name that appears last comes first, and "this." is missing from the list although the
    // resolver is asked for "this.count" below. Code matching the two must allow for that.
    EXPECT_EQ(Names(pNames), (std::vector<std::string>{"prev.size", "count"}));
    const GROWARRAY *pAgain = nullptr;
    ASSERT_EQ(ExpressionEvaluatorQueryVariables(e.get(), &pAgain), 0u);
    // Asking twice without a parse in between gives the same array, not a second one.
    EXPECT_EQ(pAgain, pNames);

    Resolver resolver;
    resolver.values = {{"this.count", 5}, {"prev.size", 7}};
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, Resolver::Call, &resolver, result.get()), 0u);
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"prev.size", "this.count"}));
    // 5 * 2 + 7 = 17. After prev.size changes to 1, the same parsed expression gives 5 * 2 + 1 =
    // 11.
    EXPECT_EQ(result.Number(), 17);

    // Each evaluation asks again.
    resolver.values["prev.size"] = 1;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, Resolver::Call, &resolver, result.get()), 0u);
    EXPECT_EQ(result.Number(), 11);
}

TEST(ExpressionEvaluator, ContainsVarsFollowsTheParse)
{
    Evaluator e;
    BOOL b = TRUE;
    // Before any parse this query succeeds and answers FALSE, while evaluating or listing the
    // variables gives 9.
    EXPECT_EQ(ExpressionEvaluatorQueryContainsVars(e.get(), &b), 0u);
    EXPECT_FALSE(b);
    struct Case {
        const char *text;
        bool vars;
    };
    // Named constants do not count as variables. A function name without brackets does, as "abs"
    // shows, and so does "unlimited", although no resolver is asked for it.
    for (const Case &c : {Case{"2*3", false}, Case{"M_PI + M_E", false}, Case{"abs", true}, Case{"sin(x)", true},
                          Case{"unlimited", true}}) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(e.Parse(c.text), 0u);
        EXPECT_EQ(ExpressionEvaluatorQueryContainsVars(e.get(), &b), 0u);
        EXPECT_EQ(b != FALSE, c.vars);
    }
}

TEST(ExpressionEvaluator, UnlimitedIsMinusOneWithAResolverAndZeroWithout)
{
    Evaluator e;
    ASSERT_EQ(e.Parse("unlimited"), 0u);
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 0u);
    EXPECT_EQ(result.Number(), 0);
    Resolver resolver;
    // The 99 is a trap: the evaluator sets -1 itself and must not ask for this name, so the value
    // is never used.
    resolver.values = {{"unlimited", 99}};
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, Resolver::Call, &resolver, result.get()), 0u);
    EXPECT_EQ(result.Number(), -1);
    EXPECT_TRUE(resolver.asked.empty());
}

TEST(ExpressionEvaluator, UnknownVariableIsLoggedAndCountsAsZero)
{
    RecordingLog log;
    Evaluator e;
    ASSERT_EQ(e.Parse("x + 1"), 0u);
    Resolver resolver;
    resolver.values = {{"x", 5}};
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), log.Src(), Resolver::Call, &resolver, result.get()), 0u);
    EXPECT_EQ(result.Number(), 6);
    // The value of the previous evaluation does not linger.
    resolver.values.clear();
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), log.Src(), Resolver::Call, &resolver, result.get()), 0u);
    EXPECT_EQ(result.Number(), 1);
    // Just one message for two evaluations, as x was found in the first. In the second it counts
    // as 0, giving 0 + 1 = 1, and the call still returns 0.
    EXPECT_EQ(log.Messages(), std::vector<Message>{Exp("Variable 'x' not found")});
}

TEST(ExpressionEvaluator, WithoutAResolverVariablesKeepTheirValues)
{
    Evaluator e;
    ASSERT_EQ(e.Parse("n = n + 1"), 0u);
    Val result;
    // n starts at 0 and the assignment stays in the evaluator, so each evaluation adds 1 to the
    // result of the one before.
    for (double expected : {1, 2, 3}) {
        ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 0u);
        EXPECT_EQ(result.Number(), expected);
    }
    // A new parse starts from 0.
    ASSERT_EQ(e.Parse("n = n + 1"), 0u);
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 0u);
    EXPECT_EQ(result.Number(), 1);
}

TEST(ExpressionEvaluator, FailingResolverStopsResolvingAndItsCodeIsReturned)
{
    vxtest::TraceCapture trace;
    Evaluator e;
    ASSERT_EQ(e.Parse("a + b + c"), 0u); // asked in the order c, b, a
    Resolver resolver;
    resolver.values = {{"a", 1}, {"b", 2}, {"c", 4}};
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, Resolver::Call, &resolver, result.get()), 0u);
    EXPECT_EQ(result.Number(), 7);

    // Drops the three names of the successful run, so the list below shows where the failing run
    // stopped.
    resolver.asked.clear();
    resolver.failures = {{"b", RC_NOT_FOUND}};
    // A new value, because the old one already holds 7 and would hide whether the failed call
    // wrote something.
    Val untouched;
    EXPECT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, Resolver::Call, &resolver, untouched.get()), RC_NOT_FOUND);
    // c is resolved, b fails and a is no longer asked for. The expression is not evaluated with
    // half of its variables.
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(untouched.Type(), VALUE_TYPE_NONE);
    EXPECT_TRUE(trace.Contains("Encountered error 'Not found' ('4')"));
}

TEST(ExpressionEvaluator, SecondParseReplacesTheFirst)
{
    Evaluator e;
    ASSERT_EQ(e.Parse("a * b"), 0u);
    // The list is queried again after each parse instead of using the earlier result, since it
    // belongs to the expression parsed at that time.
    const GROWARRAY *pNames = nullptr;
    ASSERT_EQ(ExpressionEvaluatorQueryVariables(e.get(), &pNames), 0u);
    EXPECT_EQ(Names(pNames), (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(e.Parse("this.z - 1"), 0u);
    ASSERT_EQ(ExpressionEvaluatorQueryVariables(e.get(), &pNames), 0u);
    EXPECT_EQ(Names(pNames), (std::vector<std::string>{"z"}));
    ASSERT_EQ(e.Parse("4"), 0u);
    ASSERT_EQ(ExpressionEvaluatorQueryVariables(e.get(), &pNames), 0u);
    EXPECT_TRUE(Names(pNames).empty());
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 0u);
    EXPECT_EQ(result.Number(), 4);
}

// The resolver is handed the names of the expression parsed last, at every
// evaluation, however often one evaluator is parsed and evaluated in turn.
TEST(ExpressionEvaluator, EachEvaluationAsksForTheNamesOfTheLastParse)
{
    struct Step {
        const char *text;
        std::vector<std::string> asked;
        double result;
    };
    // "a + b" comes back after "c * d", so names left from an earlier parse would be noticed.
    // "unlimited" supplies -1 without being asked for: -1 + 5 = 4, and 6 + 1 + 7 = 14.
    const std::vector<Step> steps = {
        {"a + b", {"b", "a"}, 3},      {"c * d", {"d", "c"}, 12},         {"a + b", {"b", "a"}, 3},
        {"unlimited + e", {"e"}, 4},   {"f - unlimited + g", {"g", "f"}, 14}, {"this.h", {"this.h"}, 8},
    };
    Resolver resolver;
    resolver.values = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"g", 7}, {"this.h", 8}};
    Evaluator e;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.text);
        ASSERT_EQ(e.Parse(step.text), 0u);
        // The second pass has no parse before it and must ask for the same names again.
        for (int i = 0; i < 2; ++i) {
            resolver.asked.clear();
            Val result;
            ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, Resolver::Call, &resolver, result.get()), 0u);
            EXPECT_EQ(resolver.asked, step.asked);
            EXPECT_EQ(result.Number(), step.result);
        }
    }
}

TEST(ExpressionEvaluator, SetVarSetsTheValueUntilTheNextResolution)
{
    RecordingLog log;
    Evaluator e(log.Src());
    Val four;
    ASSERT_EQ(ValueSetNumberFloat(four.get(), 4), 0u);
    // Nothing is parsed yet, so there is no variable to set and the code is 51. A name that the
    // parsed expression lacks gives 52 instead.
    EXPECT_EQ(ExpressionEvaluatorSetVar(e.get(), "x", four.get()), 51u);
    ASSERT_EQ(e.Parse("x * 2"), 0u);
    ASSERT_EQ(ExpressionEvaluatorSetVar(e.get(), "x", four.get()), 0u);
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 0u);
    EXPECT_EQ(result.Number(), 8);
    EXPECT_EQ(ExpressionEvaluatorSetVar(e.get(), "y", four.get()), 52u);
    Resolver resolver;
    resolver.values = {{"x", 1}};
    // The resolver is asked for x again and its 1 replaces the 4 set by hand: 1 * 2 = 2. A value
    // from SetVar lasts only while evaluations run without a resolver that knows the name.
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, Resolver::Call, &resolver, result.get()), 0u);
    EXPECT_EQ(result.Number(), 2);
    // SetVar takes no log of its own, so its errors go to the log the evaluator was created with.
    EXPECT_EQ(log.Messages(), (std::vector<Message>{Exp("Expression parser error: 'Null pointer passed to function'"),
                                                    Exp("Expression parser error: 'Item not found in a list'")}));
}

// ---- Cancellation -------------------------------------------------------------

TEST(ExpressionEvaluator, CancellingFromAnotherThreadEndsAnEndlessLoopWithSixtyNine)
{
    RecordingLog log;
    Evaluator e;
    // The condition is the constant 1 and the step changes nothing, so without the cancel question
    // this loop would never end.
    const char *pszLoop = "for(i=0,1,i=i,0)";
    ASSERT_EQ(e.Parse(pszLoop), 0u);

    // The flag and the counter are used by two threads at once and are atomic. The deadline is
    // not, as it is set before the worker starts and only read after that.
    struct Cancel {
        std::atomic<bool> cancelled{false};
        std::atomic<int> polls{0};
        std::chrono::steady_clock::time_point deadline;
    } cancel;
    // The deadline keeps a broken cancellation from hanging the test run.
    cancel.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto pfCancel = [](void *pContext) -> BOOL {
        auto *c = static_cast<Cancel *>(pContext);
        c->polls.fetch_add(1);
        return c->cancelled.load() || std::chrono::steady_clock::now() > c->deadline;
    };

    RC rc = 0;
    std::thread worker([&] {
        Val result;
        rc = ExpressionEvaluatorEvaluateCancellable(e.get(), log.Src(), nullptr, nullptr, result.get(), pfCancel, &cancel);
    });
    // Waits for three questions, so that the cancel arrives while the loop is running and not
    // before its start.
    while (cancel.polls.load() < 3)
        std::this_thread::yield();
    auto cancelledAt = std::chrono::steady_clock::now();
    cancel.cancelled.store(true);
    worker.join();
    // The limit of 30 seconds lies well below the 60 of the deadline, so a loop that was ended by
    // the deadline and not by the flag would normally fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(30));
    // rc is a plain variable written by the worker; reading it is allowed because join comes
    // first.
    EXPECT_EQ(rc, 69u);
    EXPECT_EQ(log.Messages(), std::vector<Message>{Exp(
                                  "Expression parser error: 'Expression was broken by break function': '" +
                                  std::string(pszLoop) + "'")});

    // The evaluator stays usable; the next evaluation without a cancel
    // question of its own is not stopped by the old one.
    ASSERT_EQ(e.Parse("for(i = 0, i - 3, i = i + 1, i * 10)"), 0u);
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 0u);
    EXPECT_EQ(result.Number(), 20);
}

TEST(ExpressionEvaluator, CancelAnsweredBeforeTheStartStopsAtTheFirstStep)
{
    Evaluator e;
    ASSERT_EQ(e.Parse("1 + 2"), 0u);
    Val result;
    // Even an expression without a loop asks the cancel question, so 1 + 2 is stopped too and the
    // result is not written.
    EXPECT_EQ(ExpressionEvaluatorEvaluateCancellable(e.get(), nullptr, nullptr, nullptr, result.get(),
                                                     [](void *) -> BOOL { return TRUE; }, nullptr),
              69u);
    EXPECT_EQ(result.Type(), VALUE_TYPE_NONE);
}

// ---- Threads -------------------------------------------------------------------

// One thread reparses while others evaluate: every evaluation sees one whole
// parse (2 from "a + 1" or 6 from "b * 2"), or finds the evaluator between
// parses (9).
TEST(ExpressionEvaluator, ParseAndEvaluateOfOneEvaluatorAreSerialised)
{
    Evaluator e;
    ASSERT_EQ(e.Parse("a + 1"), 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread parser([&] {
        // Failures are counted and not asserted, so the loop reaches the line that sets stop,
        // without which the two evaluating threads would not end.
        for (int i = 0; i < 2000; ++i)
            if (e.Parse(i % 2 == 0 ? "b * 2" : "a + 1") != 0)
                bad.fetch_add(1);
        stop.store(true);
    });
    auto evaluate = [&] {
        // Each thread has its own resolver and result. The resolver records names in a plain
        // vector, which two threads must not share.
        Resolver resolver;
        resolver.values = {{"a", 1}, {"b", 3}};
        Val result;
        while (!stop.load()) {
            RC rc = ExpressionEvaluatorEvaluate(e.get(), nullptr, Resolver::Call, &resolver, result.get());
            if (rc == 9)
                continue;
            // With a = 1 and b = 3 the two expressions give 2 and 6. A variable left unresolved
            // would give 1 or 0, so any mix of two parses counts as bad.
            if (rc != 0 || (result.Number() != 2 && result.Number() != 6))
                bad.fetch_add(1);
            const GROWARRAY *pNames = nullptr;
            // Only the code is checked. The names are not read, because the parser thread may
            // replace the expression right after the call returns.
            rc = ExpressionEvaluatorQueryVariables(e.get(), &pNames);
            if (rc != 0 && rc != 9)
                bad.fetch_add(1);
        }
    };
    std::thread first(evaluate), second(evaluate);
    parser.join();
    first.join();
    second.join();
    EXPECT_EQ(bad.load(), 0);
}

// ---- Bad input ------------------------------------------------------------------

TEST(ExpressionEvaluator, HugeAndDeepTextsGiveACode)
{
    Evaluator e;
    // A flat sum of a megabyte parses and evaluates.
    std::string sum;
    sum.reserve(1 << 20);
    while (sum.size() < (1u << 20) - 2)
        sum += "1+";
    sum += "1";
    ASSERT_EQ(e.Parse(sum), 0u);
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get()), 0u);
    // The text has 1048575 characters: 524287 times "1+" and a last "1". Half the size, rounded
    // down, plus 1 gives the 524288 ones that were added.
    EXPECT_EQ(result.Number(), static_cast<double>(sum.size() / 2 + 1));

    // Nesting beyond the parser's limit is refused, not a stack overflow.
    const size_t depth = 100000;
    std::string deep = std::string(depth, '(') + "1" + std::string(depth, ')');
    // Brackets, minus signs and calls nest in different ways, so each gets a text of its own. All
    // three must end with code 80; the calls go 10000 deep, the other two 100000.
    EXPECT_EQ(e.Parse(deep), 80u);
    std::string negations = std::string(depth, '-') + "1";
    EXPECT_EQ(e.Parse(negations), 80u);
    std::string calls;
    for (size_t i = 0; i < depth / 10; ++i)
        calls += "abs(";
    calls += "1" + std::string(depth / 10, ')');
    EXPECT_EQ(e.Parse(calls), 80u);

    // A megabyte of one identifier-like run: too long a token.
    EXPECT_EQ(e.Parse(std::string(1 << 20, 'x')), 62u);
}

TEST(ExpressionEvaluator, InvalidUtf8AndNulCharactersAreInvalidCharacters)
{
    RecordingLog log;
    Evaluator e(log.Src());
    struct Case {
        std::string bytes;
        RC rc;
        int position;
    };
    // Texts with a NUL are given with their length, since the literal alone would end there:
    // "1\0+2" has 4 characters. A NUL inside a comment is an error, but the last case shows that
    // other invalid bytes in a comment are skipped.
    const Case cases[] = {
        {"\xFF\xFE", 54, 0},
        {"1 + \xC3", 54, 4},
        {"\xED\xA0\x80", 54, 0}, // an encoded surrogate
        {std::string("1\0+2", 4), 54, 1},
        {std::string("\0", 1), 54, 0},
        // Not even a comment may hide one.
        {std::string("2 # \0 comment", 13), 54, 4},
        {std::string("(1 # \0\n)", 8), 54, 5},
        {"# \xFF\xFE in a comment\n1", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // One evaluator and one log serve all cases, so the log is emptied for the count of one
        // message to hold.
        log.Clear();
        ASSERT_EQ(e.Parse(c.bytes), c.rc);
        // The positions are not checked after success, as they would still be those of the case
        // before.
        if (c.rc != 0) {
            int start = 0, end = 0;
            EXPECT_EQ(ExpressionEvaluatorQueryErrorPositions(e.get(), &start, &end), 0u);
            EXPECT_EQ(start, c.position);
            EXPECT_EQ(end, c.position);
            EXPECT_EQ(log.Messages().size(), 1u);
        }
    }

    // The same from a String whose primary form is UTF-16.
    const uint16_t units[] = {'7', 0, '+', '1'};
    vxtest::Held<HSTRING> hText;
    ASSERT_EQ(StringCreateFromUtf16String(hText.out(), nullptr, units, 4), 0u);
    EXPECT_EQ(ExpressionEvaluatorParse(e.get(), hText), 54u);
    int start = 0, end = 0;
    EXPECT_EQ(ExpressionEvaluatorQueryErrorPositions(e.get(), &start, &end), 0u);
    EXPECT_EQ(start, 1);
}

// Random texts over the language's tokens and some bytes outside it: every
// parse and evaluation gives a code of the table and nothing crashes; a
// cancel question with a budget keeps endless loops finite.
TEST(ExpressionEvaluator, RandomTextsGiveCodesOfTheTable)
{
    // Each run uses new texts. The seed is printed and traced so that a failing run can be
    // repeated by putting it in here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const std::vector<std::string> tokens = {
        "(", ")", "+", "-", "*", "/", "^", "=", "&", ",", ";", " ", "0", "1", "2.5", "0x1F", ".", "x", "y",
        "this.a", "prev.b", "unlimited", "M_PI", "sin", "for", "if", "select", "rand", "many", "min", "#", "\n",
        "\xFF", std::string(1, '\0'), "é", "1e3", "0x", "i", "abs("};
    int budget = 0;
    // With a budget of 3 the first three questions leave 2, 1 and 0 and go on; the fourth reaches
    // -1 and cancels.
    auto pfCancel = [](void *pContext) -> BOOL { return --*static_cast<int *>(pContext) < 0; };
    Resolver resolver;
    // y, prev.b and i are missing on purpose of the table's size, so random texts also run through
    // the case of a name not found.
    resolver.values = {{"x", 2}, {"this.a", 3}};
    Evaluator e;
    Val result;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Between 0 and 23 tokens; 0 gives the empty text, which must yield a code as well.
        size_t n = rng() % 24;
        for (size_t i = 0; i < n; ++i)
            text += tokens[rng() % tokens.size()];
        RC rc = e.Parse(text);
        ASSERT_TRUE(rc == 0 || (rc >= 50 && rc <= 81)) << testing::PrintToString(text) << " gave " << rc;
        if (rc != 0)
            continue;
        budget = 3;
        rc = ExpressionEvaluatorEvaluateCancellable(e.get(), nullptr, Resolver::Call, &resolver, result.get(), pfCancel,
                                                    &budget);
        ASSERT_TRUE(rc == 0 || (rc >= 50 && rc <= 81)) << testing::PrintToString(text) << " gave " << rc;
        const GROWARRAY *pNames = nullptr;
        // The variables must be available even if the evaluation failed or was cancelled, as they
        // depend on the parse alone.
        ASSERT_EQ(ExpressionEvaluatorQueryVariables(e.get(), &pNames), 0u);
    }
}

// ---- Allocation failures ------------------------------------------------------------

TEST(ExpressionEvaluator, AllocationFailuresGiveACodeAndLeakNothing)
{
    bool bReachedSuccess = false;
    // Each round lets the failure come later, so it hits one allocation after the other. The loop
    // ends with the first round in which no failure was injected.
    for (long long failAfter = 0; failAfter < 200 && !bReachedSuccess; ++failAfter) {
        SCOPED_TRACE(failAfter);
        Str text("this.a + b * 2");
        Val result;
        Resolver resolver;
        resolver.values = {{"this.a", 1}, {"b", 2}};
        // Set after text, result and resolver are made, so the failures hit the evaluator's work
        // and not the test's own preparation.
        MemorySetFailAfter(failAfter);
        HEXPRESSIONEVALUATOR h = nullptr;
        RC rc = ExpressionEvaluatorCreate(&h, nullptr);
        const GROWARRAY *pNames = nullptr;
        if (rc == 0) {
            rc = ExpressionEvaluatorParse(h, text.get());
            if (rc == 0)
                rc = ExpressionEvaluatorEvaluate(h, nullptr, Resolver::Call, &resolver, result.get());
            if (rc == 0)
                rc = ExpressionEvaluatorQueryVariables(h, &pNames);
        }
        // The count is taken before the injection is switched off. Switching off has to precede
        // reading the names and destroying the evaluator, which should run undisturbed.
        long long injected = MemoryQueryInjectedFailures();
        MemorySetFailAfter(-1);
        // The names are read only after full success; otherwise pNames may still be null.
        std::vector<std::string> names = rc == 0 ? Names(pNames) : std::vector<std::string>{};
        // A created evaluator must be destroyed even when a later step failed, or the test itself
        // would leak.
        if (h != nullptr) {
            EXPECT_EQ(ExpressionEvaluatorDestroy(h), 0u);
        }
        if (injected == 0) {
            EXPECT_EQ(rc, 0u);
            // 1 + 2 * 2 = 5, so the round without a failure must also give a correct result.
            EXPECT_EQ(result.Number(), 5);
            EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
            bReachedSuccess = true;
            continue;
        }
        // A failed allocation may not be swallowed: whenever one was injected, some call has to
        // return a code.
        EXPECT_NE(rc, 0u);
    }
    // Without this check the test would pass even if 200 rounds were too few to reach a run
    // without a failure.
    EXPECT_TRUE(bReachedSuccess);
}

// ---- Locale ---------------------------------------------------------------------------

TEST(ExpressionEvaluator, NumbersAreReadInTheCLocale)
{
    vxtest::DecimalCommaLocale comma;
    if (comma.Get() == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma can be had here";
    RC rc = 0;
    double x = 0;
    {
        // The comma locale is in force only inside this block. Code and number are carried out of
        // it and checked afterwards.
        vxtest::ProcessLocale process(comma.Name());
        ASSERT_TRUE(process.Set());
        Evaluator e;
        rc = e.Parse("1.5 + 0.25");
        Val result;
        if (rc == 0)
            rc = ExpressionEvaluatorEvaluate(e.get(), nullptr, nullptr, nullptr, result.get());
        x = rc == 0 ? result.Number() : 0;
    }
    EXPECT_EQ(rc, 0u);
    // A reader that follows the locale would not accept the point in 1.5 as the decimal sign, and
    // the sum would not come to 1.75.
    EXPECT_EQ(x, 1.75);
}

// ---- Lifetime --------------------------------------------------------------------------

TEST(ExpressionEvaluator, KeepsItsOwnReferenceToTheLogSource)
{
    RecordingLog log;
    HLOGSRC hExtra = nullptr;
    ASSERT_EQ(LogSrcCreateReference(&hExtra, log.Src()), 0u);
    Evaluator e(hExtra);
    // The caller's extra reference is gone before the evaluator first writes. The message of the
    // failed parse must still arrive through the evaluator's own reference.
    ASSERT_EQ(LogSrcDestroy(hExtra), 0u);
    ASSERT_EQ(e.Parse("1 +"), 60u);
    EXPECT_EQ(log.Messages().size(), 1u);
}

TEST(ExpressionEvaluator, DestroyOfAParsedAndListedEvaluatorReleasesEverything)
{
    // LeakSanitizer checks the release of lists, tree, text, names and
    // scratch objects.
    RecordingLog log;
    vxtest::Held<HEXPRESSIONEVALUATOR> h;
    ASSERT_EQ(ExpressionEvaluatorCreate(h.out(), log.Src()), 0u);
    Str text("x + this.y");
    ASSERT_EQ(ExpressionEvaluatorParse(h, text.get()), 0u);
    const GROWARRAY *pNames = nullptr;
    ASSERT_EQ(ExpressionEvaluatorQueryVariables(h, &pNames), 0u);
    // The resolver knows no names, so both variables are looked up in vain and count as 0. The
    // evaluation still succeeds, and it takes the evaluator through listing and resolving before
    // its release.
    Resolver resolver;
    Val result;
    ASSERT_EQ(ExpressionEvaluatorEvaluate(h, nullptr, Resolver::Call, &resolver, result.get()), 0u);
}

} // namespace
