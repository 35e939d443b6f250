// Fuzz target "expreval": any bytes as an expression of the expression
// library, parsed and, when it parses, evaluated twice.
//
// Input: one byte of options, then the text.  Checked: parse codes and error
// positions stay in their documented sets and bounds; an invalid character
// is reported where one stands; a second parse is refused; a NUL-terminated
// parse agrees with a length parse; clearing and parsing again gives the same
// code; evaluation codes stay documented and two evaluations from the same
// variables agree.  The break callback is asked at every node and stops an
// evaluation after a fixed number of nodes, so no input can loop for long.
#pragma once

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "expreval.h"
#include "fuzz_check.h"

namespace vxfuzz {
namespace expreval_detail {

// Code of the user function "ufail": it must come back from exprEval as is.
constexpr int kUserFailure = 1234;
// Nodes one evaluation may visit before the break callback stops it.
constexpr long long kNodeLimit = 200000;

struct Budget {
    long long cNodes = 0;
};

inline int Breaker(EXPR_OBJECT *obj)
{
    auto *pBudget = static_cast<Budget *>(exprGetUserData(obj));
    return ++pBudget->cNodes > kNodeLimit ? 1 : 0;
}

// "usum(...)": the sum of its value arguments; adds 1 to every variable passed
// by reference.
inline int UserSum(EXPR_OBJECT *obj, EXPR_NODE *nodes, int cNodes, double **refs, int cRefs, double *result)
{
    double sum = 0;
    for (int i = 0; i < cNodes; ++i) {
        double v = 0;
        int code = exprEvalNode(obj, nodes, i, &v);
        if (code != 0)
            return code;
        sum += v;
    }
    for (int i = 0; i < cRefs; ++i)
        *refs[i] += 1;
    *result = sum;
    return 0;
}

// "ufail(x)": evaluates x, then fails with its own code.
inline int UserFail(EXPR_OBJECT *obj, EXPR_NODE *nodes, int cNodes, double **, int, double *)
{
    double v = 0;
    if (cNodes > 0) {
        int code = exprEvalNode(obj, nodes, 0, &v);
        if (code != 0)
            return code;
    }
    return kUserFailure;
}

inline bool SameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Bytes the tokenizer accepts outside a comment.
inline bool IsTokenByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("()+-*/^&;,=._# \t\n\v\f\r", c) != nullptr);
}

// The lists and one object over them; everything released on scope exit.
struct Env {
    EXPR_FUNC_LIST *functions = nullptr;
    EXPR_VALUE_LIST *constants = nullptr;
    EXPR_VALUE_LIST *variables = nullptr;
    EXPR_OBJECT *obj = nullptr;
    double outside = 0; // a variable living outside the list, as the core's resolver uses none
    Budget budget;

    int Make()
    {
        int code = exprFuncListCreate(&functions);
        if (code == 0)
            code = exprFuncListInit(functions);
        if (code == 0)
            code = exprFuncListAdd(functions, "usum", &UserSum, 0, -1, 0, -1);
        if (code == 0)
            code = exprFuncListAdd(functions, "ufail", &UserFail, 0, 1, 0, 0);
        if (code == 0)
            code = exprValListCreate(&constants);
        if (code == 0)
            code = exprValListInit(constants);
        if (code == 0)
            code = exprValListCreate(&variables);
        if (code == 0)
            code = exprValListAddAddress(variables, "outside", &outside);
        if (code == 0)
            code = exprCreate(&obj, functions, variables, constants, &Breaker, &budget);
        return code;
    }
    ~Env()
    {
        exprFree(obj);
        exprValListFree(variables);
        exprValListFree(constants);
        exprFuncListFree(functions);
    }
};

inline bool CheckPositions(EXPR_OBJECT *obj, int code, std::string_view text)
{
    int start = -2;
    int end = -2;
    exprGetErrorPosition(obj, &start, &end);
    if (code == 0) {
        VX_FUZZ_CHECK(start == -1 && end == -1, "success leaves positions " << start << "," << end);
        return true;
    }
    VX_FUZZ_CHECK((start == -1) == (end == -1), "code " << code << " positions " << start << "," << end);
    if (start == -1)
        return true;
    // The end may name the ";" appended after the last character.
    VX_FUZZ_CHECK(start >= 0 && start <= end && static_cast<size_t>(end) <= text.size(),
                  "code " << code << " positions " << start << "," << end << " length " << text.size());
    if (code == EXPR_CODE_INVALID_CHARACTER) {
        VX_FUZZ_CHECK(start == end && static_cast<size_t>(start) < text.size() &&
                          !IsTokenByte(static_cast<unsigned char>(text[start])),
                      "invalid character reported at " << start << " of '" << Escaped(text) << "'");
    }
    return true;
}

} // namespace expreval_detail

inline bool CheckExpreval(const uint8_t *pData, size_t cb)
{
    using namespace expreval_detail;
    Input in(pData, cb);
    const uint8_t options = in.Byte();
    const std::string text(in.Rest());

    Env env;
    VX_FUZZ_CHECK(env.Make() == 0, "set-up failed");
    const int code = exprParseBuffer(env.obj, text.data(), text.size());
    static const std::set<int> kParseCodes = {0, -1, 5, 9, 10, 11, 13, 14, 15, 21, 22};
    VX_FUZZ_CHECK(kParseCodes.count(code) == 1, "parse code " << code << " for '" << Escaped(text) << "'");
    if (!CheckPositions(env.obj, code, text))
        return false;
    int start = 0;
    int end = 0;
    exprGetErrorPosition(env.obj, &start, &end);
    const int again = exprParseBuffer(env.obj, text.data(), text.size());
    VX_FUZZ_CHECK(again == (code == 0 ? EXPR_CODE_PARSED_GOOD : EXPR_CODE_PARSED_BAD), "second parse gave " << again);

    // The NUL-terminated entry agrees where the text has no NUL.
    if (text.find('\0') == std::string::npos) {
        Env other;
        VX_FUZZ_CHECK(other.Make() == 0, "set-up failed");
        const int codeZ = exprParse(other.obj, text.c_str());
        VX_FUZZ_CHECK(codeZ == code, "exprParse " << codeZ << " but exprParseBuffer " << code);
        int startZ = 0;
        int endZ = 0;
        exprGetErrorPosition(other.obj, &startZ, &endZ);
        VX_FUZZ_CHECK(start == startZ && end == endZ, "positions differ between the two parse entries");
    }

    // Cleared, the object parses the same text to the same code.
    if (options & 1) {
        exprClear(env.obj);
        const int code2 = exprParseBuffer(env.obj, text.data(), text.size());
        VX_FUZZ_CHECK(code2 == code, "after exprClear " << code2 << " instead of " << code);
    }
    if (code != 0) {
        double r = 0;
        VX_FUZZ_CHECK(exprEval(env.obj, &r) == EXPR_CODE_NOT_PARSED, "a failed parse evaluated");
        return true;
    }

    // Ask the break callback at every node, so the budget counts nodes.
    exprSetBreakCount(env.obj, 0);
    const bool bDeterministic = text.find("randomize") == std::string::npos;
    double results[2] = {0, 0};
    int codes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        exprValListClear(env.variables);
        env.budget.cNodes = 0;
        codes[i] = exprEval(env.obj, (options & 2) ? nullptr : &results[i]);
        static const std::set<int> kEvalCodes = {0, 18, 20, 23, kUserFailure};
        VX_FUZZ_CHECK(kEvalCodes.count(codes[i]) == 1, "evaluation code " << codes[i] << " for '" << Escaped(text) << "'");
    }
    if (bDeterministic) {
        VX_FUZZ_CHECK(codes[0] == codes[1], "evaluations gave " << codes[0] << " then " << codes[1]);
        if (codes[0] == 0 && !(options & 2)) {
            VX_FUZZ_CHECK(SameDouble(results[0], results[1]),
                          "evaluations gave " << results[0] << " then " << results[1]);
        }
    }
    return true;
}

} // namespace vxfuzz
