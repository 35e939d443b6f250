// Tokenizer and parser: codes, error positions, variables, nesting limits
// and hostile input.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "decimalcomma.h"
#include "exprenv.h"
#include "exprheld.h"
#include "testsupport.h"

namespace {

using exprtest::Env;

// Checks the parser through whole texts: the code it returns, the zero-based inclusive start and
// end of an error, and the value of what it accepts. A position of -1, -1 means that none is
// given. Most tests feed table rows to one Env, whose Parse can be called again and again, while
// direct calls to exprParse need an exprClear in between. Evaluation follows only a parse that
// returned 0. Later tests push nesting, length, random bytes and the locale to their limits.
struct ParseCase {
    // A std::string rather than a C string, so that a row can hold a zero byte: the four bytes of
    // 1\0+2 must fail at offset 1 and not be read as a plain 1.
    std::string text;
    int code;
    int start;
    int end;
};

std::string Repeat(const std::string &s, size_t n)
{
    std::string out;
    // Reserving the full size first avoids repeated regrowth when a text is repeated hundreds of
    // thousands of times.
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(ExprParse, GivesTheCodeAndPositionOfEachKindOfText)
{
    // These two sit on either side of the longest accepted token, 255 characters. A prefix counts
    // towards it: 0x with 253 digits passes, with 254 it is refused as 0 to 255.
    const std::string id255(255, 'a');
    const std::string id256(256, 'a');
    // Something missing at the end is reported at the text's length, so "(1" gives 2, 2. A wrong
    // argument count marks the whole call, 0 to 8 for "sin(1, 2)", but an unknown function just
    // its name, 0 to 5 for "nosuch(1)".
    const ParseCase cases[] = {
        // No token at all.
        {"", 9, -1, -1},
        {" \t\n\v\f\r", 9, -1, -1},
        {"# only a comment", 9, -1, -1},
        {"# c\n# d\r# e", 9, -1, -1},
        // Statements.
        {"1", 0, -1, -1},
        {"1;", 0, -1, -1},
        {"1;2;3", 0, -1, -1},
        {"1;;2", 11, 2, 2},
        {";1", 11, 0, 0},
        {"1;(2;3)", 11, 4, 4},
        // Parentheses.
        {"1)", 10, 1, 1},
        {")(", 10, 0, 0},
        {"1 + 2)", 10, 5, 5},
        {"(1", 11, 2, 2},
        {"1 + (2", 11, 6, 6},
        {"()", 11, 0, 1},
        {"1 + ( )", 11, 4, 6},
        {"((2))", 0, -1, -1},
        {"(1) 2", 11, -1, -1},
        {"(1)(2)", 11, -1, -1},
        {"sin(0) 3", 11, -1, -1},
        // Operands.
        {"2 3", -1, -1, -1},
        {"2x", -1, -1, -1},
        {"0X1F", -1, -1, -1},
        {"1.2.3", -1, -1, -1},
        {"1e3", -1, -1, -1},
        {"-", -1, -1, -1},
        {"+", -1, -1, -1},
        {"&", -1, 0, 0},
        {" ,", -1, 1, 1},
        {"1,2", -1, -1, -1},
        {"1,-2", -1, -1, -1},
        {"3 sin(0)", -1, -1, -1},
        {"x 2(3)", -1, -1, -1},
        {"2(3)", 11, 0, 1},
        {"abs", 0, -1, -1},
        // Operators without operands; the outermost split is checked first.
        {"2 +", 11, 2, 2},
        {"* 3", 11, 0, 0},
        {"1 +* 2", 11, 3, 3},
        {"* 3 + 2 +", 11, 8, 8},
        {"2 * * 3", 11, 2, 2},
        {"2 ^^ 3", 11, 2, 2},
        {"2 ^", 11, 2, 2},
        {"/ 2", 11, 0, 0},
        {"(1 2) + ()", -1, -1, -1},
        {"() + (1 2)", 11, 0, 1},
        // Assignments.
        {"a = b = 3", 0, -1, -1},
        {"a =", 11, 2, 2},
        {"= 1", 11, 0, 0},
        {"1 = 2", 11, 0, 2},
        {"a + b = 3", 11, 6, 6},
        {"(a) = 3", 11, 4, 4},
        {"M_PI = 3", 21, 0, 5},
        {"x = M_E = 1", 21, 4, 8},
        // Calls.
        {"nosuch(1)", 14, 0, 5},
        {"sin(1, 2)", 15, 0, 8},
        {"sin()", 15, 0, 4},
        {"if(1,2)", 15, 0, 6},
        {"select(1,2,3,4,5)", 15, 0, 16},
        {"rand(&s, &t)", 15, 0, 11},
        {"rand(1)", 15, 0, 6},
        {"random(1, 6, &seed)", 0, -1, -1},
        {"rand(&M_PI)", 22, 5, 6},
        {"rand(&x y)", 11, 5, 9},
        {"rand(&1)", 11, 5, 6},
        {"rand(&)", 11, 5, 6},
        {"rand(1 &x)", 11, -1, -1},
        {"min(1,,2)", -1, -1, -1},
        {"min(,)", -1, -1, -1},
        {"min((1,2))", -1, -1, -1},
        {"min((&x))", -1, -1, -1},
        {"min(&x)", 15, 0, 6},
        {"prev.size(1)", 14, 0, 8},
        {"min(())", 11, 4, 5},
        // Characters.
        {"\xC3\xA9", 5, 0, 0},
        {"1 + \xC3\xA9", 5, 4, 4},
        {"# \xC3\xA9\n1", 0, -1, -1},
        {"1 # \xC3\xA9 ! $", 0, -1, -1},
        {"1 ! 2", 5, 2, 2},
        {"\x80", 5, 0, 0},
        {"a$", 5, 1, 1},
        {std::string("1\0+2", 4), 5, 1, 1},
        // Token lengths.
        {id255, 0, -1, -1},
        {id256, 13, 0, 255},
        {"1+" + id256, 13, 2, 257},
        {std::string(256, '1'), 13, 0, 255},
        {"0x" + std::string(254, 'F'), 13, 0, 255},
        {"0x" + std::string(253, 'F'), 0, -1, -1},
        // An invalid character anywhere wins over a long token before it.
        {id256 + " \xC3", 5, 257, 257},
    };
    Env env;
    for (const ParseCase &c : cases) {
        EXPECT_EQ(env.Parse(c.text), c.code) << "text: " << c.text;
        // Checked for accepted texts too, so a position left over from the failing row before
        // would show up.
        EXPECT_EQ(env.Position(), std::make_pair(c.start, c.end)) << "text: " << c.text;
    }
}

TEST(ExprParse, ReadsNumbersAsTheCLibraryDoesInTheCLocale)
{
    struct NumberCase {
        const char *text;
        double value;
    };
    // A lone "0x" or "." reads as zero. The last row is 2^64 + 1, which a double cannot hold:
    // neighbours there are 4096 apart, so it rounds to 2^64.
    const NumberCase cases[] = {
        {"0x1F", 31.0}, {"0xff", 255.0}, {"0x", 0.0},    {"1.5", 1.5},    {"5.", 5.0},
        {".5", 0.5},    {".", 0.0},      {"007", 7.0},   {"0.1", 0.1},    {"123456789012345678901234567890", std::strtod("123456789012345678901234567890", nullptr)},
        {"0x10000000000000001", 18446744073709551616.0},
    };
    Env env;
    for (const NumberCase &c : cases) {
        ASSERT_EQ(env.Parse(c.text), 0) << c.text;
        // Starts at -1 so that the rows expecting 0.0 cannot pass on a variable that was never
        // written.
        double v = -1.0;
        ASSERT_EQ(exprEval(env.obj, &v), 0) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(ExprParse, ParsesAnObjectOnceUntilCleared)
{
    Env env;
    ASSERT_EQ(exprParse(env.obj, "1 + 2"), 0);
    // A second parse is refused with 8 after a success and, further down, with 7 after a failure.
    // The first tree survives, so evaluation still gives 3.
    EXPECT_EQ(exprParse(env.obj, "3"), 8);
    double v = 0.0;
    EXPECT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 3.0);

    exprClear(env.obj);
    // Code 16 is the answer when there is no successfully parsed text to evaluate, after a clear
    // as well as after a failed parse.
    EXPECT_EQ(exprEval(env.obj, &v), 16);
    ASSERT_EQ(exprParse(env.obj, "1 +"), 11);
    EXPECT_EQ(env.Position(), std::make_pair(2, 2));
    // A refused second parse resets the positions and leaves the tree.
    EXPECT_EQ(exprParse(env.obj, "4"), 7);
    EXPECT_EQ(env.Position(), std::make_pair(-1, -1));
    EXPECT_EQ(exprEval(env.obj, &v), 16);

    exprClear(env.obj);
    ASSERT_EQ(exprParse(env.obj, "4"), 0);
    EXPECT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 4.0);
}

TEST(ExprParse, RefusesNullArguments)
{
    Env env;
    EXPECT_EQ(exprParse(nullptr, "1"), 2);
    EXPECT_EQ(exprParse(env.obj, nullptr), 2);
    EXPECT_EQ(exprParseBuffer(env.obj, nullptr, 3), 2);
    // A NULL text changes nothing: the object can still parse.
    EXPECT_EQ(exprParse(env.obj, "1"), 0);
    EXPECT_EQ(exprCreate(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 2);
    // Any value but -1 will do here: it shows that the call writes both outputs even for a null
    // object.
    int start = 7;
    int end = 7;
    exprGetErrorPosition(nullptr, &start, &end);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
    exprGetErrorPosition(env.obj, nullptr, nullptr);
    EXPECT_EQ(exprFree(nullptr), 0);
    EXPECT_EQ(exprClear(nullptr), 0);
}

TEST(ExprParse, NeedsTheListsThatTheTextUses)
{
    vxtest::Held<EXPR_FUNC_LIST *> functions;
    vxtest::Held<EXPR_VALUE_LIST *> constants;
    ASSERT_EQ(exprFuncListCreate(functions.out()), 0);
    ASSERT_EQ(exprFuncListInit(functions), 0);
    ASSERT_EQ(exprValListCreate(constants.out()), 0);
    ASSERT_EQ(exprValListInit(constants), 0);
    struct ListCase {
        bool withFunctions, withVariables, withConstants;
        const char *text;
        int code;
    };
    // What a missing list means depends on its kind. Without variables any variable name fails
    // with 19. Without constants M_PI is an ordinary name that can be assigned or referenced.
    // Without functions "sin(1)" is unknown, but a bare sin is still a variable.
    const ListCase cases[] = {
        {true, false, true, "x", 19},        {true, false, true, "x = 1", 19},
        {true, false, true, "rand(&s)", 19}, {true, false, true, "M_PI * 2", 0},
        {true, true, false, "M_PI = 3", 0},  {true, true, false, "rand(&M_PI)", 0},
        {false, true, true, "sin(1)", 14},   {false, true, true, "sin + 1", 0},
    };
    for (const ListCase &c : cases) {
        // Declared before the object, so it is destroyed after it and the object never outlives
        // the list it refers to. If the row wants no variables it stays empty and the object gets
        // null.
        vxtest::Held<EXPR_VALUE_LIST *> variables;
        if (c.withVariables) {
            ASSERT_EQ(exprValListCreate(variables.out()), 0);
        }
        vxtest::Held<EXPR_OBJECT *> obj;
        ASSERT_EQ(exprCreate(obj.out(), c.withFunctions ? functions.get() : nullptr, variables,
                             c.withConstants ? constants.get() : nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(exprParse(obj, c.text), c.code) << c.text;
        // The getters must return the very pointers given to exprCreate, also when the parse has
        // failed.
        EXPECT_EQ(exprGetFuncList(obj), c.withFunctions ? functions.get() : nullptr);
        EXPECT_EQ(exprGetVarList(obj), variables.get());
        EXPECT_EQ(exprGetConstList(obj), c.withConstants ? constants.get() : nullptr);
    }
}

TEST(ExprParse, ListsVariablesInReverseOfTheirFirstAppearance)
{
    struct VariablesCase {
        const char *text;
        std::vector<std::string> names;
    };
    // Names are added left to right and read back newest first: "b = a; c; a + b" adds b, a, c and
    // lists c, a, b. Repeats add nothing, constants are left out, and a name after & counts as a
    // variable.
    const VariablesCase cases[] = {
        {"this.count * 2 + prev.size", {"prev.size", "this.count"}},
        {"a + b", {"b", "a"}},
        {"b = a; c; a + b", {"c", "a", "b"}},
        {"x + M_PI * M_E", {"x"}},
        {"abs + 1", {"abs"}},
        {"random(lo, hi, &seed) + t", {"t", "seed", "hi", "lo"}},
        {"-(-(q)) ^ r / s", {"s", "r", "q"}},
        {"2 * 3", {}},
        // A failing parse keeps what it added before the failure.
        {"a + b + (1 2) + c", {"b", "a"}},
    };
    Env env;
    for (const VariablesCase &c : cases) {
        // The code is ignored on purpose, because the last row is meant to fail.
        env.Parse(c.text);
        EXPECT_EQ(env.Variables(), c.names) << c.text;
    }
}

TEST(ExprParse, RefusesNestingDeeperThanTheLimit)
{
    Env env;
    const int limit = EXPR_MAX_NESTING;
    std::string ok = Repeat("(", limit) + "7" + Repeat(")", limit);
    ASSERT_EQ(env.Parse(ok), 0);
    double v = 0.0;
    EXPECT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 7.0);

    std::string deep = Repeat("(", limit + 1) + "7" + Repeat(")", limit + 1);
    EXPECT_EQ(env.Parse(deep), -1);
    // The limit + 1 opening parentheses fill offsets 0 to limit, so the position is that of the 7,
    // the first character inside the one that is too deep.
    EXPECT_EQ(env.Position(), std::make_pair(limit + 1, limit + 1));

    // The deepest texts that are accepted evaluate on a thread with a 4 MiB
    // stack (they need about 160 KiB, and ten times that under the
    // sanitizers).
    struct AtLimit {
        std::string text;
        double value;
    };
    // A sign and a parenthesis each use up a level, hence limit / 2 in the mixed rows. Minus signs
    // cancel in pairs, so those rows give 1.0 only while limit and limit / 2 are both even.
    const AtLimit atLimit[] = {
        {Repeat("abs(", limit) + "1" + Repeat(")", limit), 1.0},
        {Repeat("many(0,", limit) + "5" + Repeat(")", limit), 5.0},
        {Repeat("-", limit) + "1", 1.0},
        {Repeat("-(", limit / 2) + "1" + Repeat(")", limit / 2), 1.0},
        {Repeat("x=", limit) + "2", 2.0},
        {Repeat("if(1,", limit) + "3" + Repeat(",0)", limit), 3.0},
        {Repeat("1+(", limit / 2) + "1" + Repeat(")", limit / 2), limit / 2 + 1.0},
    };
    for (const AtLimit &c : atLimit) {
        ASSERT_EQ(env.Parse(c.text), 0) << c.text.substr(0, 20);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 4 << 20);
        struct Run {
            EXPR_OBJECT *obj;
            double value;
            int code;
        } run{env.obj, 0.0, -99};
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attr,
                      [](void *p) -> void * {
                          auto *r = static_cast<Run *>(p);
                          r->code = exprEval(r->obj, &r->value);
                          return nullptr;
                      },
                      &run),
                  0);
        // The join has to precede the checks below, since the thread writes the code and value
        // they read.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(run.code, 0) << c.text.substr(0, 20);
        EXPECT_EQ(run.value, c.value) << c.text.substr(0, 20);
    }

    struct DeepCase {
        std::string text;
    };
    // Far beyond the limit, so that recursion without a depth check would risk running out of
    // stack. The refusal has to come from the parser, as code -1.
    const size_t n = 100000;
    const DeepCase cases[] = {
        {Repeat("(", n) + "1" + Repeat(")", n)},
        {Repeat("-", n) + "1"},
        {Repeat("a=", n) + "1"},
        {Repeat("sin(", n) + "0" + Repeat(")", n)},
        {Repeat("1+(", n) + "1" + Repeat(")", n)},
        {Repeat("2^(", n) + "1" + Repeat(")", n)},
        {Repeat("min(1,", n) + "1" + Repeat(")", n)},
        {Repeat("-(", n) + "1" + Repeat(")", n)},
    };
    for (const DeepCase &c : cases) {
        EXPECT_EQ(env.Parse(c.text), -1) << c.text.substr(0, 20);
        auto [start, end] = env.Position();
        // The exact offset depends on the construct, so it is only required to lie inside the
        // text.
        EXPECT_GE(start, 0) << c.text.substr(0, 20);
        EXPECT_GE(end, start) << c.text.substr(0, 20);
        EXPECT_LT(end, static_cast<int>(c.text.size())) << c.text.substr(0, 20);
    }
}

TEST(ExprParse, ParsesAndEvaluatesLongFlatTexts)
{
    struct FlatCase {
        std::string text;
        double value;
    };
    // Length must not count as depth: 200000 operators, statements or arguments at one level are
    // accepted. In the row with x, 500 assignments set it to 2, then n products of 4 and a final 2
    // give 4n + 2, or 800002.
    const size_t n = 200000;
    const FlatCase cases[] = {
        {"1" + Repeat("+1", n), n + 1.0},
        {"1" + Repeat("-1+1", n), 1.0},
        {"3" + Repeat("*1", n), 3.0},
        {"8" + Repeat("/2*2", n), 8.0},
        {"2" + Repeat("^1", n), 2.0},
        {Repeat("+", n) + "5", 5.0},
        {Repeat("x=", 500) + "2;" + Repeat("x*x+", n) + "x", 4.0 * n + 2.0},
        {Repeat("1;", n), 1.0},
        {"many(" + Repeat("1,", n) + "9)", 9.0},
        {"1" + Repeat(" # comment\n+ 1", n), n + 1.0},
    };
    Env env;
    for (const FlatCase &c : cases) {
        ASSERT_EQ(env.Parse(c.text), 0) << c.text.substr(0, 20);
        double v = 0.0;
        EXPECT_EQ(exprEval(env.obj, &v), 0) << c.text.substr(0, 20);
        EXPECT_EQ(v, c.value) << c.text.substr(0, 20);
    }
    // Many distinct variables.
    std::string sum = "v0";
    for (int i = 1; i < 50000; ++i)
        sum += "+v" + std::to_string(i);
    ASSERT_EQ(env.Parse(sum), 0);
    EXPECT_EQ(env.Variables().size(), 50000u);
    // This has to follow the parse, which is what adds the variables. The others are still zero,
    // so the sum of 50000 terms equals 2.5 and proves that the last one was reached.
    EXPECT_EQ(exprValListSet(env.variables, "v49999", 2.5), 0);
    double v = 0.0;
    EXPECT_EQ(exprEval(env.obj, &v), 0);
    EXPECT_EQ(v, 2.5);
}

TEST(ExprParse, AnswersMegabyteInputsWithACode)
{
    const size_t mb = 1 << 20;
    struct BigCase {
        std::string text;
        int code;
        int start;
        int end;
    };
    // The same rules as for short texts, at 1048576 characters: unclosed parentheses are reported
    // at the text's length, and a run of * at its last character.
    const BigCase cases[] = {
        {std::string(mb, '('), 11, static_cast<int>(mb), static_cast<int>(mb)},
        {std::string(mb, ')'), 10, 0, 0},
        {std::string(mb, 'a'), 13, 0, static_cast<int>(mb) - 1},
        {std::string(mb, ' '), 9, -1, -1},
        {std::string(mb, ';'), 11, 0, 0},
        // The 1001st sign is too deep: the rest of the text is reported.
        {std::string(mb, '-'), -1, EXPR_MAX_NESTING + 1, static_cast<int>(mb) - 1},
        {Repeat("1 ", mb / 2), -1, -1, -1},
        {Repeat("*", mb), 11, static_cast<int>(mb) - 1, static_cast<int>(mb) - 1},
        {std::string(mb, '\0'), 5, 0, 0},
        {"#" + std::string(mb, '\xFF'), 9, -1, -1},
    };
    Env env;
    for (const BigCase &c : cases) {
        // Prints the first character as a number, since the texts are too long for a message and
        // one of them starts with a zero byte.
        EXPECT_EQ(env.Parse(c.text), c.code) << static_cast<int>(c.text[0]);
        EXPECT_EQ(env.Position(), std::make_pair(c.start, c.end)) << static_cast<int>(c.text[0]);
    }
}

// Stops any evaluation after a bounded number of questions, so that random
// texts that loop ("for") end.
int _StopAfterMany(EXPR_OBJECT *obj)
{
    // The user data must point to an int that outlives the evaluation. The 2001st question is the
    // first to get a nonzero answer, which stops it.
    auto *asked = static_cast<int *>(exprGetUserData(obj));
    return ++*asked > 2000;
}

TEST(ExprParse, GivesACodeForRandomGarbage)
{
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int asked = 0;
    Env env(_StopAfterMany, &asked);
    // Three characters in four come from here, so that many texts get past the tokenizer; the rest
    // are arbitrary bytes.
    const std::string alphabet = "0123456789.x()+-*/^=&,;# \n\tabsinmfor_M_PI,rand\xC3\xA9";
    for (int round = 0; round < 20000; ++round) {
        // One round in a hundred may reach 4999 characters, the others stay below 40. Zero is
        // possible, which gives the empty text.
        size_t length = rng() % (round % 100 == 0 ? 5000 : 40);
        std::string text(length, ' ');
        for (char &ch : text)
            ch = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        int code = env.Parse(text);
        auto [start, end] = env.Position();
        ASSERT_TRUE(code == 0 || code == -1 || (code >= 5 && code <= 22)) << code;
        if (code == 0 || code == 9) {
            ASSERT_EQ(std::make_pair(start, end), std::make_pair(-1, -1));
        }
        ASSERT_GE(start, -1);
        ASSERT_GE(end, start);
        // Equality is allowed because something missing at the end is reported one past the last
        // character.
        ASSERT_LE(end, static_cast<int>(text.size()));
        if (code == 0) {
            exprSetBreakCount(env.obj, 1000);
            // Reset for each evaluation; otherwise the count would stay above 2000 and later
            // rounds would be stopped at their first question.
            asked = 0;
            double v = 0.0;
            int evalCode = exprEval(env.obj, &v);
            ASSERT_TRUE(evalCode == 0 || evalCode == 18 || evalCode == 20 || evalCode == 23) << evalCode;
        }
    }
    std::string big(1 << 20, ' ');
    for (char &ch : big)
        ch = static_cast<char>(rng() % 256);
    int code = env.Parse(big);
    // A megabyte of uniformly random bytes is practically certain to contain an invalid character
    // outside a comment.
    EXPECT_NE(code, 0);
}

// The tokenizer reads numbers in the C locale: run with a locale whose
// decimal separator is a comma.
using vxtest::DecimalCommaLocale;

void _ExpectCLocaleNumbers()
{
    // Created here rather than by the caller, so that setting up the lists also runs under the
    // locale being tested.
    Env env;
    ASSERT_EQ(env.Parse("1.5 + 0x1F + .25"), 0);
    double v = 0.0;
    ASSERT_EQ(exprEval(env.obj, &v), 0);
    // 1.5 + 31 + 0.25. A reader that followed the locale would stop at the dots and lose the
    // fractions.
    EXPECT_EQ(v, 32.75);
    // The comma still separates arguments and must not turn this into one and a half.
    EXPECT_EQ(env.Parse("1,5"), -1);
}

TEST(ExprParse, ReadsNumbersTheSameWayInADecimalCommaLocale)
{
    DecimalCommaLocale comma;
    if (comma.Get() == nullptr)
        GTEST_SKIP() << "no decimal-comma locale can be had here";
    {
        // The whole process, as an application that honours the user's locale.
        vxtest::ProcessLocale process(comma.Name());
        ASSERT_TRUE(process.Set());
        // In a decimal-comma locale atof stops at the dot and returns 1.0. Without this proof the
        // checks that follow could pass under the C locale and show nothing.
        EXPECT_EQ(std::atof("1.5"), 1.0) << "the locale is not in effect";
        _ExpectCLocaleNumbers();
    }

    // One thread only.
    std::thread worker([&] {
        // uselocale changes the calling thread alone and returns what it had before, which is put
        // back before the thread ends.
        locale_t previous = uselocale(comma.Get());
        EXPECT_EQ(std::atof("1.5"), 1.0);
        _ExpectCLocaleNumbers();
        uselocale(previous);
    });
    // The lambda uses comma by reference, so the thread has to finish before comma goes out of
    // scope.
    worker.join();
}

} // namespace
