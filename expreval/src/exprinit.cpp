// The built-in functions and constants that every evaluator installs.
#include "exprint.h"

// The table of built-in functions is in expreval.cpp, beside their code.

namespace {

struct Constant {
    const char *name;
    double value;
};

// M_1_SQRTPI keeps its historical short value.
const Constant s_constants[] = {
    {"M_E", 2.718281828459045},      {"M_LOG2E", 1.4426950408889634},  {"M_LOG10E", 0.4342944819032518},
    {"M_LN2", 0.6931471805599453},   {"M_LN10", 2.302585092994046},    {"M_PI", 3.141592653589793},
    {"M_PI_2", 1.5707963267948966},  {"M_PI_4", 0.7853981633974483},   {"M_1_PI", 0.3183098861837907},
    {"M_2_PI", 0.6366197723675814},  {"M_1_SQRTPI", 0.56418958354776}, {"M_2_SQRTPI", 1.1283791670955126},
    {"M_SQRT2", 1.4142135623730951}, {"M_1_SQRT2", 0.7071067811865476},
};

} // namespace

extern "C" {

int exprFuncListInit(EXPR_FUNC_LIST *list)
{
    if (list == nullptr)
        return EXPR_CODE_NULL_POINTER;
    for (int i = 0; i < EXPR_BUILTIN_COUNT; ++i) {
        const ExprBuiltin &b = g_exprBuiltins[i];
        int code = exprFuncListAddType(list, b.name, i + 1, b.min, b.max, b.refMin, b.refMax);
        if (code != EXPR_CODE_SUCCESS)
            return code;
    }
    return EXPR_CODE_SUCCESS;
}

int exprValListInit(EXPR_VALUE_LIST *list)
{
    if (list == nullptr)
        return EXPR_CODE_NULL_POINTER;
    for (const Constant &c : s_constants) {
        int code = exprValListAdd(list, c.name, c.value);
        if (code != EXPR_CODE_SUCCESS)
            return code;
    }
    return EXPR_CODE_SUCCESS;
}

} // extern "C"
