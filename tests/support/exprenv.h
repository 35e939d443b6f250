// Shared by the expression library's tests: an object over the built-in
// function and constant lists and a fresh variable list.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "expreval.h"
#include "exprheld.h"

namespace exprtest {

class Env {
public:
    explicit Env(EXPR_BREAK_CALLBACK breaker = nullptr, void *userData = nullptr)
        : m_breaker(breaker), m_userData(userData)
    {
        EXPECT_EQ(exprFuncListCreate(functions.out()), 0);
        EXPECT_EQ(exprFuncListInit(functions), 0);
        EXPECT_EQ(exprValListCreate(constants.out()), 0);
        EXPECT_EQ(exprValListInit(constants), 0);
        Reset();
    }
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;

    // A new object over a new, empty variable list.
    void Reset()
    {
        obj.reset(); // before the variables it refers to
        EXPECT_EQ(exprValListCreate(variables.out()), 0);
        EXPECT_EQ(exprCreate(obj.out(), functions, variables, constants, m_breaker, m_userData), 0);
    }

    // Parses text (NUL bytes included) with a fresh object and variables.
    int Parse(const std::string &text)
    {
        Reset();
        return exprParseBuffer(obj, text.data(), text.size());
    }

    std::pair<int, int> Position() const
    {
        int start = 0;
        int end = 0;
        exprGetErrorPosition(obj, &start, &end);
        return {start, end};
    }

    // Names of the variable list, in its order.
    std::vector<std::string> Variables() const
    {
        std::vector<std::string> names;
        const char *name = nullptr;
        for (EXPR_VALUE_ENTRY *e = exprValListGetNext(variables, &name, nullptr, nullptr, nullptr); e != nullptr;
             e = exprValListGetNext(variables, &name, nullptr, nullptr, e))
            names.emplace_back(name);
        return names;
    }

    double Var(const char *name) const
    {
        double v = -12345.0;
        EXPECT_EQ(exprValListGet(variables, name, &v), 0) << name;
        return v;
    }

    // Freed in the reverse order: the object, then the lists it uses.
    vxtest::Held<EXPR_FUNC_LIST *> functions;
    vxtest::Held<EXPR_VALUE_LIST *> constants;
    vxtest::Held<EXPR_VALUE_LIST *> variables;
    vxtest::Held<EXPR_OBJECT *> obj;

private:
    EXPR_BREAK_CALLBACK m_breaker;
    void *m_userData;
};

// Equal as doubles, or both NaN.
inline bool SameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

} // namespace exprtest
