// Every allocation of the library may fail: each failure must come back as
// code 1, leave the objects usable and freeable, and leak nothing (checked
// under AddressSanitizer).
#include <gtest/gtest.h>

#include <string>

#include "expreval.h"
#include "exprheld.h"
#include "exprint.h"

namespace {

// Runs a whole session (lists, object, parse, evaluate, free) and returns
// the first failing code, or 0.
int _Session(const std::string &text)
{
    vxtest::Held<EXPR_FUNC_LIST *> functions;
    vxtest::Held<EXPR_VALUE_LIST *> constants;
    vxtest::Held<EXPR_VALUE_LIST *> variables;
    vxtest::Held<EXPR_OBJECT *> obj;
    int code = exprFuncListCreate(functions.out());
    if (code == 0)
        code = exprFuncListInit(functions);
    if (code == 0)
        code = exprValListCreate(constants.out());
    if (code == 0)
        code = exprValListInit(constants);
    if (code == 0)
        code = exprValListCreate(variables.out());
    if (code == 0)
        code = exprCreate(obj.out(), functions, variables, constants, nullptr, nullptr);
    if (code == 0)
        code = exprParse(obj, text.c_str());
    if (code == 0)
        code = exprEval(obj, nullptr);
    return code;
}

class AllocationFailure : public ::testing::TestWithParam<const char *> {
};

TEST_P(AllocationFailure, GivesCodeOneAtEveryAllocation)
{
    const std::string text = GetParam();
    ASSERT_EQ(_Session(text), 0);
    for (long long n = 0;; ++n) {
        long long before = exprMemQueryFailures();
        exprMemSetFailAfter(n);
        int code = _Session(text);
        exprMemSetFailAfter(-1);
        if (exprMemQueryFailures() == before) {
            EXPECT_EQ(code, 0);
            EXPECT_GT(n, 60);  // the lists alone take more than that
            break;
        }
        EXPECT_EQ(code, 1) << "allocation " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AllocationFailure,
    ::testing::Values("1", "a * 2 + b", "x = y = -(3 + 4) ^ 2; x / 2",
                      "random(1, 6, &seed) + min(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s)",
                      "1+2+3+4+5+6+7+8+9+10+11+12+13+14+15+16+17+18+19+20-x*y*z",
                      "for(i = 0, i - 3, i = i + 1, many(v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11))"));

} // namespace
