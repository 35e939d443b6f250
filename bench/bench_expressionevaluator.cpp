// Expression evaluator object: what an evaluation with a resolver costs on
// top of the bare library, which is what a mapping run pays once per
// element with a variable length.  The evaluator keeps its scratch String
// and Value between evaluations, so the overhead is the semaphore, one
// String set and one resolver call per variable, not allocations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "expressionevaluator.h"
#include "expreval.h"
#include "value.h"
#include "wykstring.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Variables {
    double a = 3.0;
    double b = 4.0;
};

RC _Resolve(HEXPRESSIONEVALUATOR, HSTRING hName, HVALUE hValue, void *pContext, BOOL *pbFound)
{
    auto *vars = static_cast<Variables *>(pContext);
    const char *psz = StringGetUtf8String(hName);
    *pbFound = TRUE;
    if (std::strcmp(psz, "a") == 0)
        return ValueSetNumberFloat(hValue, vars->a);
    if (std::strcmp(psz, "b") == 0)
        return ValueSetNumberFloat(hValue, vars->b);
    *pbFound = FALSE;
    return 0;
}

// 10^6 evaluations of "a*2+b" with a trivial resolver, against the library
// evaluating the same tree with the two variables set directly (the
// baseline, measured in the same run).  Figure: evaluator_per_library.
void BM_EvaluatorAgainstLibrary(benchmark::State &state)
{
    const int n = 1000000;
    Variables vars;

    EXPR_FUNC_LIST *functions = nullptr;
    EXPR_VALUE_LIST *constants = nullptr;
    EXPR_VALUE_LIST *variables = nullptr;
    EXPR_OBJECT *obj = nullptr;
    exprFuncListCreate(&functions);
    exprFuncListInit(functions);
    exprValListCreate(&constants);
    exprValListInit(constants);
    exprValListCreate(&variables);
    exprCreate(&obj, functions, variables, constants, nullptr, nullptr);
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    HSTRING hText = nullptr;
    HVALUE hResult = nullptr;
    ExpressionEvaluatorCreate(&hEvaluator, nullptr);
    StringCreateFromUtf8String(&hText, nullptr, "a*2+b");
    ValueCreate(&hResult);
    if (exprParse(obj, "a*2+b") != 0 || ExpressionEvaluatorParse(hEvaluator, hText) != 0) {
        state.SkipWithError("parse failed");
        return;
    }
    double *pA = nullptr, *pB = nullptr;
    exprValListGetAddress(variables, "a", &pA);
    exprValListGetAddress(variables, "b", &pB);

    double library = 0, evaluator = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            *pA = vars.a;
            *pB = vars.b;
            double result = 0;
            exprEval(obj, &result);
            sum += result;
        }
        benchmark::DoNotOptimize(sum);
        auto t1 = Clock::now();
        for (int i = 0; i < n; ++i)
            ExpressionEvaluatorEvaluate(hEvaluator, nullptr, _Resolve, &vars, hResult);
        auto t2 = Clock::now();
        library += std::chrono::duration<double>(t1 - t0).count();
        evaluator += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["evaluator_per_library"] = evaluator / library;
    state.counters["evaluator_ns_per_eval"] = evaluator * 1e9 / (static_cast<double>(n) * state.iterations());

    ValueDestroy(hResult);
    StringDestroy(hText);
    ExpressionEvaluatorDestroy(hEvaluator);
    exprFree(obj);
    exprValListFree(variables);
    exprValListFree(constants);
    exprFuncListFree(functions);
}
BENCHMARK(BM_EvaluatorAgainstLibrary)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
