// Evaluation: operators, the built-in functions, math checks, random
// numbers, the break poll and user functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "exprenv.h"

namespace {

using exprtest::Env;
using exprtest::SameDouble;

constexpr double PI = 3.141592653589793;

// One expression and the number its evaluation must store. NaN is a legal expected value, which is
// why the comparison goes through SameDouble: NaN == NaN is false.
struct ValueCase {
    const char *text;
    double value;
};

// Runs the cases in order on the caller's Env. A parse or code failure is reported with the
// expression text. ASSERT_EQ leaves just this helper, so statements after the call in the test
// still run.
void _ExpectValues(Env &env, const ValueCase *cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const ValueCase &c = cases[i];
        ASSERT_EQ(env.Parse(c.text), 0) << c.text;
        // No table expects this number, so an evaluation that returned 0 without storing a result
        // would still fail the value check.
        double v = -12345.0;
        EXPECT_EQ(exprEval(env.obj, &v), 0) << c.text;
        EXPECT_TRUE(SameDouble(v, c.value)) << c.text << " gave " << v << ", expected " << c.value;
    }
}

TEST(ExprEval, GroupsOperatorsByPrecedenceAndAssociativity)
{
    // Unary minus binds tighter than the power, so -2^2 is (-2)^2 = 4 and -2^-2 is (-2)^(-2) =
    // 0.25. Powers group from the left: 2^3^2 is (2^3)^2 = 64, not 2^9 = 512. Assignment groups
    // from the right, so a = b = 3 sets both. A statement list gives the value of its last
    // statement.
    const ValueCase cases[] = {
        {"-2^2", 4.0},       {"2^3^2", 64.0},        {"8-3+1", 6.0},   {"8/4*2", 4.0},     {"2^-1", 0.5},
        {"2*-3", -6.0},      {"- 2 * 3", -6.0},      {"2 - -3", 5.0},  {"--3", 3.0},       {"+-+3", -3.0},
        {"-(3)", -3.0},      {"1+2*3", 7.0},         {"(1+2)*3", 9.0}, {"2*3^2", 18.0},    {"-2^-2", 0.25},
        {"((2))", 2.0},      {"1;2;3", 3.0},         {"x = 5", 5.0},   {"x = 2; x * x", 4.0},
        {"a = b = 3; a + b", 6.0},                   {"0x1F + 1", 32.0},
        {"2^0.5", std::pow(2.0, 0.5)},               {"10 - 2 - 3", 5.0},  {"100 / 10 / 5", 2.0},
        {"1 - 2 * 3 + 4 / 2 ^ 2", -4.0},             {"M_1_SQRTPI", 0.56418958354776},
    };
    Env env;
    _ExpectValues(env, cases, std::size(cases));
}

TEST(ExprEval, ComputesEveryBuiltInFunction)
{
    // Less obvious results: mod keeps the dividend's sign; clamp wraps into the span, so 7 in 0..5
    // gives 2 and -1 gives 4; poly takes the highest power first, so poly(3, 1, 2, 3) is 9 + 6 + 3
    // = 18; recttopola gives angles from 0 upwards, so (1, -1) is 7/4 of pi. select takes its
    // second argument for a negative test, the third for zero, and the fourth for a positive test
    // if there is one. The 1/0 arguments show that if and select leave the branch not taken
    // unevaluated.
    const ValueCase cases[] = {
        {"abs(-3)", 3.0},
        {"abs(3)", 3.0},
        {"mod(7, 3)", 1.0},
        {"mod(-7, 3)", -1.0},
        {"ipart(-2.5)", -2.0},
        {"fpart(-2.5)", -0.5},
        {"min(3, 1, 2)", 1.0},
        {"max(3, 1, 2)", 3.0},
        {"min(4)", 4.0},
        {"pow(2, 10)", 1024.0},
        {"sqrt(16)", 4.0},
        {"sin(0)", 0.0},
        {"sinh(0)", 0.0},
        {"asin(1)", std::asin(1.0)},
        {"cos(0)", 1.0},
        {"cosh(0)", 1.0},
        {"acos(1)", 0.0},
        {"tan(0)", 0.0},
        {"tanh(0)", 0.0},
        {"atan(1)", std::atan(1.0)},
        {"atan2(1, 0)", PI / 2},
        {"atan2(0, -1)", PI},
        {"log(1000)", 3.0},
        {"pow10(2)", 100.0},
        {"ln(M_E)", std::log(2.718281828459045)},
        {"exp(0)", 1.0},
        {"logn(8, 2)", 3.0},
        {"ceil(1.2)", 2.0},
        {"floor(-1.2)", -2.0},
        {"deg(M_PI)", 180.0},
        {"rad(180)", PI},
        {"recttopolr(3, 4)", 5.0},
        {"recttopola(1, -1)", 5.497787143782138},
        {"recttopola(-1, 0)", PI},
        {"recttopola(0, 1)", PI / 2},
        {"poltorectx(2, 0)", 2.0},
        {"poltorecty(2, 0)", 0.0},
        {"if(0, 1/0, 2)", 2.0},
        {"if(3, 1, 1/0)", 1.0},
        {"select(-1, 10, 20)", 10.0},
        {"select(0, 10, 20)", 20.0},
        {"select(5, 10, 20)", 20.0},
        {"select(5, 10, 20, 30)", 30.0},
        {"select(0, 10, 20, 1/0)", 20.0},
        {"equal(1, 1)", 1.0},
        {"equal(1, 2)", 0.0},
        {"above(2, 1)", 1.0},
        {"above(1, 2)", 0.0},
        {"below(1, 2)", 1.0},
        {"below(2, 2)", 0.0},
        {"avg(1, 2, 3, 4)", 2.5},
        {"clip(5, 0, 3)", 3.0},
        {"clip(-1, 0, 3)", 0.0},
        {"clip(2, 0, 3)", 2.0},
        {"clamp(7, 0, 5)", 2.0},
        {"clamp(-1, 0, 5)", 4.0},
        {"pntchange(0, 10, 0, 100, 5)", 50.0},
        {"pntchange(3, 3, 0, 100, 5)", 3.0},
        {"poly(2, 1, 0, 0)", 4.0},
        {"poly(2, 5)", 5.0},
        {"poly(3, 1, 2, 3)", 18.0},
        {"and(1, 2)", 1.0},
        {"and(1, 0)", 0.0},
        {"or(0, 0)", 0.0},
        {"or(0, 3)", 1.0},
        {"not(0)", 1.0},
        {"not(5)", 0.0},
        {"for(i = 0, i - 3, i = i + 1, i * 10)", 20.0},
        {"for(i = 0, i - 3, i = i + 1, j = i, i * 2)", 4.0},
        {"many(1, 2, 3)", 3.0},
        {"many(x = 1, x + 1)", 2.0},
    };
    Env env;
    _ExpectValues(env, cases, std::size(cases));
}

TEST(ExprEval, TreatsNaNAsTheTestsOfEachFunctionSay)
{
    // clamp(1, 2, 2) is NaN (a zero span), which nothing checks.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is not equal to zero, so it counts as true in if, and, or, not and the for test. In
    // select it is neither negative nor zero and falls through to the last choice. Ordered
    // comparisons with NaN are false: min(1, NaN, 0) skips it and reaches 0, while min(NaN, 1)
    // starts with NaN and never replaces it.
    const ValueCase cases[] = {
        {"clamp(1, 2, 2)", nan},
        {"if(clamp(1, 2, 2), 1, 2)", 1.0},
        {"and(clamp(1, 2, 2), 1)", 1.0},
        {"or(clamp(1, 2, 2), 0)", 1.0},
        {"not(clamp(1, 2, 2))", 0.0},
        {"select(clamp(1, 2, 2), 1, 2, 3)", 3.0},
        {"select(clamp(1, 2, 2), 1, 2)", 2.0},
        {"equal(clamp(1, 2, 2), clamp(1, 2, 2))", 0.0},
        {"above(clamp(1, 2, 2), 0)", 0.0},
        {"below(clamp(1, 2, 2), 0)", 0.0},
        {"min(1, clamp(1, 2, 2), 0)", 0.0},
        {"max(1, clamp(1, 2, 2))", 1.0},
        {"min(clamp(1, 2, 2), 1)", nan},
        {"for(n = clamp(1, 2, 2), n, n = 0, 7)", 7.0},
        {"1 / clamp(1, 2, 2)", nan},
        {"logn(-1, 2)", nan},
    };
    Env env;
    _ExpectValues(env, cases, std::size(cases));
}

TEST(ExprEval, FailsOnDivisionByZeroAndOnMathErrors)
{
    // Code 18 is a zero divisor in the / operator, 23 a math error from a function or a power.
    struct FailureCase {
        const char *text;
        int code;
    };
    // 0*-1 is negative zero, which still compares equal to zero and gives 18. The and, or, min and
    // many cases show that these functions evaluate later arguments even when the first could
    // settle the answer. Underflow counts as a math error as well, hence 23 for exp(-1000).
    // 0^1^1^-1 groups as ((0^1)^1)^-1 and so ends in 0^-1.
    const FailureCase cases[] = {
        {"1/0", 18},          {"1/(0*-1)", 18},      {"and(0, 1/0)", 18}, {"or(1, 1/0)", 18},
        {"1 + 1/0", 18},      {"x = 1/0", 18},       {"many(1, 1/0)", 18}, {"min(1, 1/0)", 18},
        {"if(1/0, 1, 2)", 18}, {"select(1/0, 1, 2)", 18}, {"for(i = 0, 1/0, 0, 0)", 18},
        {"8/4/0", 18},        {"logn(8, 1)", 23},    {"sqrt(-1)", 23},    {"asin(2)", 23},
        {"acos(2)", 23},      {"mod(1, 0)", 23},     {"0^-1", 23},        {"pow(0, -1)", 23},
        {"(-8)^(1/3)", 23},   {"ln(0)", 23},         {"log(0)", 23},      {"exp(1000)", 23},
        {"exp(-1000)", 23},   {"pow10(400)", 23},    {"sinh(1000)", 23},  {"cosh(1000)", 23},
        {"1 + sqrt(-1)", 23}, {"0^1^1^-1", 23},
    };
    Env env;
    for (const FailureCase &c : cases) {
        ASSERT_EQ(env.Parse(c.text), 0) << c.text;
        // The null result pointer is accepted, and the code is still returned.
        EXPECT_EQ(exprEval(env.obj, nullptr), c.code) << c.text;
    }
    // errno left over from before does not fail a clean evaluation.
    ASSERT_EQ(env.Parse("sqrt(4) + 2^2"), 0);
    // Set after the parse and directly before the evaluation, so that the stale value is what the
    // evaluation starts with.
    errno = EDOM;
    double v = 0.0;
    EXPECT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 6.0);
}

// The math library does not set errno for every case, and the compiler may
// carry a cleared errno across a call it knows as a builtin: these codes must
// not depend on either (nor on the optimisation level).  An infinity out of
// finite arguments or a NaN out of arguments without one is a math error.
TEST(ExprEval, GivesTheSameMathCodesWhateverErrnoSays)
{
    struct MathCase {
        const char *text;
        int code;
    };
    // Here i is infinity, h is 1e300 and n is NaN. h^2 overflows from finite arguments and gives
    // 23, while i^2 is infinite because its argument already was, and gives 0. sin(i) makes a NaN
    // from an argument that is not one, whereas sin(n) just passes one on. h * h also overflows
    // but gives 0, since plain multiplication is not checked. sin(i)^0 fails in the inner call,
    // before the power could turn NaN into 1.
    const MathCase cases[] = {
        {"sin(i)", 23},          {"cos(i)", 23},        {"tan(i)", 23},          {"sin(-i)", 23},
        {"h^2", 23},             {"h^h", 23},           {"pow(h, 2)", 23},       {"(-h)^3", 23},
        {"recttopolr(h, h)", 23}, {"1 + sin(i) * 0", 23}, {"sin(i)^0", 23},
        {"i^2", 0},              {"pow(i, 2)", 0},      {"1^i", 0},              {"2^-i", 0},
        {"sin(n)", 0},           {"n^2", 0},            {"exp(i)", 0},           {"ln(i)", 0},
        {"atan(i)", 0},          {"tanh(i)", 0},        {"sqrt(i)", 0},          {"h * h", 0},
        {"sin(--a ^ (+abs(a^10-0.5) ^ select(a^rand(&a) * select(b, 1, 2) - 2, 1, 2, 3))*x*b) + 10--M_PI; "
         "+x + rand(&a)-a",
         23},
    };
    Env env;
    for (const MathCase &c : cases) {
        ASSERT_EQ(env.Parse(c.text), 0) << c.text;
        // The values are set after the parse, because each Env::Parse starts with fresh variables.
        // The first element names std::pair, since nested braces alone give the list no type to
        // deduce.
        for (auto [name, value] : {std::pair{"i", HUGE_VAL}, {"h", 1e300}, {"n", std::nan("")}, {"a", 2.0},
                                   {"b", -3.0}, {"x", 0.5}})
            exprValListSet(env.variables, name, value);
        EXPECT_EQ(exprEval(env.obj, nullptr), c.code) << c.text;
    }
}

TEST(ExprEval, WritesTheResultOnlyAsFarAsTheEvaluationGot)
{
    struct WriteCase {
        const char *text;
        int code;
        double result;  // starts at 99
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A result is stored as each statement or many() argument finishes, so 7; 1/0 leaves 7
    // although the whole evaluation fails. When the failure lies inside a larger operation, as in
    // 1 + 0^-1, the outer operation never gets to store and 99 stays. A for whose test is false at
    // once has no body value to store.
    const WriteCase cases[] = {
        {"1/0", 18, 99.0},
        {"x = 1/0", 18, 99.0},
        {"0^-1", 23, inf},            // the failed power is the result
        {"0^1^-1", 23, inf},          // (0^1)^-1: the outermost power fails
        {"0^-1^2", 23, 99.0},         // (0^-1)^2: an inner power fails
        {"1 + 0^-1", 23, 99.0},
        {"sqrt(-1) ", 23, std::nan("")},
        {"logn(8, 1)", 23, 99.0},
        {"for(i = 0, 0, i = 1, 5)", 0, 99.0},
        {"randomize(&s)", 0, 99.0},
        {"7; 1/0", 18, 7.0},
        {"many(5, 1/0)", 18, 5.0},
    };
    Env env;
    for (const WriteCase &c : cases) {
        ASSERT_EQ(env.Parse(c.text), 0) << c.text;
        double v = 99.0;
        EXPECT_EQ(exprEval(env.obj, &v), c.code) << c.text;
        // The NaN from sqrt(-1) need not have the same sign or bits as std::nan(""), so where NaN
        // is expected any NaN passes.
        EXPECT_TRUE(SameDouble(v, c.result) || (std::isnan(c.result) && std::isnan(v))) << c.text << " left " << v;
    }
    // There is no rollback: x keeps the 5 of the statement that finished. y stays 0 because an
    // assignment stores only after its right side has succeeded.
    ASSERT_EQ(env.Parse("x = 5; y = 1/0"), 0);
    EXPECT_EQ(exprEval(env.obj, nullptr), 18);
    EXPECT_EQ(env.Var("x"), 5.0);
    EXPECT_EQ(env.Var("y"), 0.0);
    // The test comes before the first round, so the step i = 1 is not run and i keeps its initial
    // 0.
    ASSERT_EQ(env.Parse("for(i = 0, 0, i = 1, 5)"), 0);
    EXPECT_EQ(exprEval(env.obj, nullptr), 0);
    EXPECT_EQ(env.Var("i"), 0.0);
    // The step runs after each of the rounds for 0, 1 and 2. The loop ends when i - 3 becomes 0,
    // which leaves i at 3.
    ASSERT_EQ(env.Parse("for(i = 0, i - 3, i = i + 1, 0)"), 0);
    EXPECT_EQ(exprEval(env.obj, nullptr), 0);
    EXPECT_EQ(env.Var("i"), 3.0);
}

TEST(ExprEval, KeepsVariablesBetweenEvaluationsAndReadsThemNow)
{
    Env env;
    // s is not set beforehand and reads as 0, so three evaluations of the same parsed tree give 1,
    // 2 and 3.
    ASSERT_EQ(env.Parse("s = s + 1"), 0);
    double v = 0.0;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(exprEval(env.obj, &v), 0);
        EXPECT_EQ(v, i);
    }
    EXPECT_EQ(env.Var("s"), 3.0);
    // The parsed tree sees a value set from outside without a new parse: 10 + 1 gives 11.
    ASSERT_EQ(exprValListSet(env.variables, "s", 10.0), 0);
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 11.0);

    // A variable that lives outside the list.
    double outside = 4.0;
    // The address has to be in the list that the parse uses. Env::Parse would start with fresh
    // variables, so the test resets first, adds the address and then calls exprParse itself. The
    // evaluation reads and writes through this pointer, so outside must live as long as it is
    // used.
    env.Reset();
    ASSERT_EQ(exprValListAddAddress(env.variables, "ext", &outside), 0);
    ASSERT_EQ(exprParse(env.obj, "y = ext * 2; ext = y + 1"), 0);
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 9.0);
    EXPECT_EQ(outside, 9.0);
    EXPECT_EQ(env.Var("y"), 8.0);
    EXPECT_EQ(env.Variables(), (std::vector<std::string>{"y", "ext"}));
}

TEST(ExprEval, StepsTheSeedOfRandAndRandom)
{
    Env env;
    // One step is seed * 214013 + 2531011, and the draw is bits 16 to 30 of the new seed. From
    // seed 0 the seed becomes 2531011, and 2531011 / 65536 is 38 and a fraction, so rand gives 38
    // / 32768. The next seed is 541671788154, whose draw is 7719.
    ASSERT_EQ(env.Parse("rand(&s)"), 0);
    double v = 0.0;
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 0.00115966796875);
    EXPECT_EQ(env.Var("s"), 2531011.0);
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 7719.0 / 32768.0);
    EXPECT_EQ(env.Var("s"), 541671788154.0);

    // As a double the literal already rounds to -2^63, and subtracting 1 rounds back to the same
    // value, the lowest int64_t.
    const double lowest = -9223372036854775807.0 - 1.0;
    // rand divides by 32768 and stays below 1; random divides by 32767, so both ends can be
    // reached, and swapped bounds simply give a negative span. The seed -2.5 is cut to -2: -2 *
    // 214013 + 2531011 = 2102985, whose draw is 32. Rounding down to -3 would give 28.
    const ValueCase cases[] = {
        {"random(1, 6, &s)", 1.0 + 38.0 / 32767.0 * 5.0},
        {"random(6, 1, &s)", 6.0 + 38.0 / 32767.0 * -5.0},
        {"s = -2.5; rand(&s)", 32.0 / 32768.0},
        // A seed outside the 64-bit range, or NaN, counts as the lowest one.
        {"s = clamp(1, 2, 2); rand(&s)", 38.0 / 32768.0},
        {"s = 10^300; rand(&s)", 38.0 / 32768.0},
        {"s = -(10^300); rand(&s) + 0 * s", 38.0 / 32768.0},
    };
    _ExpectValues(env, cases, std::size(cases));
    // Checks the seed left by the last case. The sum is made in int64_t and rounded to double
    // once, because doubles of this size are too coarse to hold it exactly.
    EXPECT_EQ(env.Var("s"), static_cast<double>(static_cast<int64_t>(lowest) + 2531011));

    // randomize sets the seed from the clock and writes no result.
    ASSERT_EQ(env.Parse("randomize(&s); a = s; randomize(&s); b = s"), 0);
    v = 99.0;
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    double a = env.Var("a");
    double b = env.Var("b");
    EXPECT_NE(a, 0.0);
    EXPECT_EQ(a, std::floor(a));
    EXPECT_NE(a, b);
    EXPECT_EQ(v, b);
}

// State for the break callback, reached through the object's user data. Questions count from 1,
// because asked is raised before it is compared.
struct PollCount {
    int asked = 0;
    int stopAt = -1;  // answer "stop" at this question (-1: never)
};

int _CountingBreaker(EXPR_OBJECT *obj)
{
    auto *count = static_cast<PollCount *>(exprGetUserData(obj));
    ++count->asked;
    // Nonzero means stop. With >= the answer stays "stop" for later questions too, until the test
    // resets the count.
    return count->stopAt >= 0 && count->asked >= count->stopAt;
}

TEST(ExprEval, PollsTheBreakCallbackOncePerNode)
{
    // Node evaluations of each text, counting binary operations one node
    // each and the statement list one node.
    struct NodeCase {
        const char *text;
        int nodes;
    };
    // 1+2 counts the list, the sum and two values: 4. Parentheses, unary plus and references such
    // as &s add no node, but unary minus does. The for case adds up to 23: list and for 2, init 2,
    // three tests of 3 nodes each 9, two bodies 2, two steps of 4 nodes each 8.
    const NodeCase cases[] = {
        {"1", 2},
        {"1+2", 4},
        {"1+2+3+4", 8},
        {"1*2+3*4", 8},
        {"2^3^2", 6},
        {"-2^2", 5},
        {"+5", 2},
        {"(((1)))", 2},
        {"x = 1 + 2", 5},
        {"1;2", 3},
        {"sin(0)", 3},
        {"if(1, 2, 1/0)", 4},
        {"rand(&s)", 2},
        {"for(i = 0, i - 2, i = i + 1, i)", 23},
    };
    // Declared before the Env that holds its address, so it is destroyed after it.
    PollCount count;
    Env env(_CountingBreaker, &count);
    for (const NodeCase &c : cases) {
        ASSERT_EQ(env.Parse(c.text), 0) << c.text;
        // Zero asks at each node. It has to follow the parse, which gives a new object with the
        // default interval.
        exprSetBreakCount(env.obj, 0);
        count.asked = 0;
        ASSERT_EQ(exprEval(env.obj, nullptr), 0) << c.text;
        EXPECT_EQ(count.asked, c.nodes) << c.text;
    }
}

TEST(ExprEval, AsksTheBreakCallbackAtTheFirstNodeAndThenEveryIntervalPlusOne)
{
    PollCount count;
    Env env(_CountingBreaker, &count);
    ASSERT_EQ(env.Parse("1+2+3+4"), 0);  // 8 node evaluations
    EXPECT_EQ(exprGetBreakFunc(env.obj), &_CountingBreaker);
    // The sign is dropped, so this is an interval of 3. The countdown carries over between
    // evaluations: the first covers nodes 1 to 8 and asks at 1 and 5, the second covers 9 to 16
    // and asks at 9 and 13.
    exprSetBreakCount(env.obj, -3);       // asks at node 1, 5, 9, 13, ...
    ASSERT_EQ(exprEval(env.obj, nullptr), 0);
    EXPECT_EQ(count.asked, 2);
    ASSERT_EQ(exprEval(env.obj, nullptr), 0);
    EXPECT_EQ(count.asked, 4);

    // The default interval; a smaller one lowers the pending countdown.
    count.asked = 0;
    ASSERT_EQ(env.Parse("1"), 0);
    ASSERT_EQ(exprEval(env.obj, nullptr), 0);
    EXPECT_EQ(count.asked, 1);
    // Each evaluation of "1" visits two nodes, the list and the value, so 50,000 evaluations make
    // 100,000 nodes. With the first question at node 1 and a default interval of 100,000, the next
    // falls on node 100,002.
    for (int i = 0; i < 49999; ++i)
        ASSERT_EQ(exprEval(env.obj, nullptr), 0);
    EXPECT_EQ(count.asked, 1);  // 100,000 node evaluations so far
    ASSERT_EQ(exprEval(env.obj, nullptr), 0);
    EXPECT_EQ(count.asked, 2);  // the 100,002nd asked
    count.asked = 0;
    ASSERT_EQ(env.Parse("1+2+3"), 0);
    exprSetBreakCount(env.obj, 100000);
    ASSERT_EQ(exprEval(env.obj, nullptr), 0);  // a new object asks at once
    EXPECT_EQ(count.asked, 1);
    // Without lowering the pending countdown, the next question would still be almost 100,000
    // nodes away and the six nodes of this evaluation would pass unasked.
    exprSetBreakCount(env.obj, 2);
    ASSERT_EQ(exprEval(env.obj, nullptr), 0);  // countdown 2: asks at the 3rd and 6th
    EXPECT_EQ(count.asked, 3);
}

TEST(ExprEval, StopsWhenTheBreakCallbackAnswersStop)
{
    PollCount count;
    Env env(_CountingBreaker, &count);
    // An endless loop ends once the owner answers stop.
    ASSERT_EQ(env.Parse("for(i = 0, 1, i = i + 1, i)"), 0);
    // Questions fall on nodes 1, 102, 203, 304 and 405. A round takes 6 nodes (test 1, body 1,
    // step 4), so i is in the sixties when the fifth question stops the loop.
    exprSetBreakCount(env.obj, 100);
    count.stopAt = 5;
    double v = -1.0;
    EXPECT_EQ(exprEval(env.obj, &v), 20);
    EXPECT_EQ(count.asked, 5);
    EXPECT_GT(env.Var("i"), 50.0);

    // At the very first node nothing is evaluated.
    count = PollCount{0, 1};
    ASSERT_EQ(env.Parse("x = 1"), 0);
    v = 99.0;
    EXPECT_EQ(exprEval(env.obj, &v), 20);
    EXPECT_EQ(v, 99.0);
    EXPECT_EQ(env.Var("x"), 0.0);

    // Inside a chain: the polls of the inner operations come before any
    // operand, so nothing is written.
    // (list, assignment, outer sum, inner sum: the 4th question).
    count = PollCount{0, 4};
    ASSERT_EQ(env.Parse("x = 1 + 2 + 3"), 0);
    exprSetBreakCount(env.obj, 0);
    v = 99.0;
    EXPECT_EQ(exprEval(env.obj, &v), 20);
    EXPECT_EQ(v, 99.0);
    EXPECT_EQ(count.asked, 4);
    EXPECT_EQ(env.Var("x"), 0.0);

    // The owner can swap the state the callback reads.
    PollCount other{0, 1};
    // exprGetBreakResult puts the question to the callback directly, without an evaluation. The
    // answer 1 shows that it now reads other, whose first question means stop. A null object or
    // one without a callback answers 0.
    exprSetUserData(env.obj, &other);
    EXPECT_EQ(exprGetUserData(env.obj), &other);
    EXPECT_EQ(exprGetBreakResult(env.obj), 1);
    EXPECT_EQ(exprGetBreakResult(nullptr), 0);
    Env quiet;
    EXPECT_EQ(exprGetBreakResult(quiet.obj), 0);
}

// A user function: returns the sum of its value arguments and stores 10,
// 20, ... through its references.
int _SumAndStore(EXPR_OBJECT *obj, EXPR_NODE *nodes, int nodeCount, double **refs, int refCount, double *result)
{
    double sum = 0.0;
    for (int i = 0; i < nodeCount; ++i) {
        double v = 0.0;
        // Arguments arrive as unevaluated nodes, and the function evaluates each one itself. An
        // error must be handed back unchanged, so that the 18 of sumstore(1, 1/0) reaches the
        // caller of exprEval.
        int code = exprEvalNode(obj, nodes, i, &v);
        if (code != 0)
            return code;
        sum += v;
    }
    // The references are written after the last value has succeeded, so a failing argument leaves
    // them untouched.
    for (int i = 0; i < refCount; ++i)
        *refs[i] = 10.0 * (i + 1);
    *result = sum;
    return 0;
}

// Returns a code of its own, to show that exprEval passes a user function's code through
// unchanged, even from inside a sum.
int _Refuses(EXPR_OBJECT *, EXPR_NODE *, int, double **, int, double *)
{
    return 42;
}

TEST(ExprEval, CallsUserFunctionsWithTheirArgumentsAndReferences)
{
    Env env;
    // The four numbers are the least and most values, then the least and most references; -1 as
    // the most means no limit. Functions must be in the list before a text that calls them is
    // parsed.
    ASSERT_EQ(exprFuncListAdd(env.functions, "sumstore", _SumAndStore, 0, -1, 0, -1), 0);
    ASSERT_EQ(exprFuncListAdd(env.functions, "two", _SumAndStore, 2, 2, 0, 0), 0);
    ASSERT_EQ(exprFuncListAdd(env.functions, "refuse", _Refuses, 0, 0, 0, 0), 0);

    // Values and references may be mixed but are counted separately: the function sees the values
    // 1 and 5 and the references a and b.
    ASSERT_EQ(env.Parse("sumstore(1, &a, 2 + 3, &b)"), 0);
    double v = 0.0;
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 6.0);
    EXPECT_EQ(env.Var("a"), 10.0);
    EXPECT_EQ(env.Var("b"), 20.0);
    ASSERT_EQ(env.Parse("sumstore()"), 0);
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 0.0);
    ASSERT_EQ(env.Parse("sumstore(1, 1/0)"), 0);
    EXPECT_EQ(exprEval(env.obj, &v), 18);

    // A wrong argument count is already refused by the parse, so the function is not called.
    EXPECT_EQ(env.Parse("two(1)"), 15);
    ASSERT_EQ(env.Parse("1 + refuse()"), 0);
    EXPECT_EQ(exprEval(env.obj, &v), 42);

    EXPECT_EQ(exprEvalNode(nullptr, nullptr, 0, &v), 2);
    EXPECT_EQ(exprEvalNode(env.obj, nullptr, 0, &v), 2);
}

TEST(ExprEval, RefusesObjectsThatAreNotParsedWell)
{
    Env env;
    double v = 0.0;
    EXPECT_EQ(exprEval(nullptr, &v), 2);
    EXPECT_EQ(exprEval(env.obj, &v), 16);
    // A failed parse leaves the object as unusable as one never parsed, hence 16 again. A later
    // good parse makes evaluation work.
    ASSERT_EQ(env.Parse("1 +"), 11);
    EXPECT_EQ(exprEval(env.obj, &v), 16);
    ASSERT_EQ(env.Parse("2"), 0);
    EXPECT_EQ(exprEval(env.obj, nullptr), 0);
}

TEST(ExprEval, KeepsParsedTreesWorkingWhenTheFunctionListIsCleared)
{
    Env env;
    ASSERT_EQ(exprFuncListAdd(env.functions, "sumstore", _SumAndStore, 0, -1, 0, -1), 0);
    ASSERT_EQ(env.Parse("sumstore(2, 3) + sin(0) + min(4, 1)"), 0);
    // The tree must keep what it needs from the function entries, for user functions and built-ins
    // alike: 5 + 0 + 1 = 6 after the list is emptied.
    ASSERT_EQ(exprFuncListClear(env.functions), 0);
    double v = 0.0;
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 6.0);
}

TEST(ExprEval, GuardsBuiltInIdsGivenOtherBounds)
{
    Env env;
    // An entry that reuses a built-in id with looser bounds must not make
    // the built-in read arguments that are not there.
    ASSERT_EQ(exprFuncListAddType(env.functions, "loose_abs", 1, 0, 3, 0, 2), 0);
    // An unknown id passes the parse and fails with -1 when evaluated, whereas id 0 without a
    // function is already refused by the parse with 14.
    ASSERT_EQ(exprFuncListAddType(env.functions, "no_such_id", 77, 0, -1, 0, -1), 0);
    ASSERT_EQ(exprFuncListAddType(env.functions, "no_id", 0, 0, -1, 0, -1), 0);
    ASSERT_EQ(env.Parse("loose_abs()"), 0);
    EXPECT_EQ(exprEval(env.obj, nullptr), 15);
    ASSERT_EQ(env.Parse("loose_abs(-2, 5)"), 0);
    EXPECT_EQ(exprEval(env.obj, nullptr), 15);
    ASSERT_EQ(env.Parse("loose_abs(-2)"), 0);
    double v = 0.0;
    EXPECT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 2.0);
    ASSERT_EQ(env.Parse("no_such_id(1)"), 0);
    EXPECT_EQ(exprEval(env.obj, nullptr), -1);
    EXPECT_EQ(env.Parse("no_id(1)"), 14);
}

} // namespace
