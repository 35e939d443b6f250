// Expression library: evaluation cost against the same arithmetic written
// in C++, and parse cost per term of flat sums (it must not grow with the
// length of the sum).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <malloc.h>
#include <string>

#include "expreval.h"

namespace {

using Clock = std::chrono::steady_clock;

// The variable resolver that both sides call: a trivial lookup by name, as
// a caller's resolver would be at its cheapest.
struct Variables {
    double a = 3.0;
    double b = 4.0;
};

using Resolver = bool (*)(void *context, const char *name, double *value);

bool _Resolve(void *context, const char *name, double *value)
{
    auto *vars = static_cast<Variables *>(context);
    if (std::strcmp(name, "a") == 0) {
        *value = vars->a;
        return true;
    }
    if (std::strcmp(name, "b") == 0) {
        *value = vars->b;
        return true;
    }
    return false;
}

struct Lists {
    Lists()
    {
        exprFuncListCreate(&functions);
        exprFuncListInit(functions);
        exprValListCreate(&constants);
        exprValListInit(constants);
    }
    ~Lists()
    {
        exprValListFree(constants);
        exprFuncListFree(functions);
    }
    EXPR_FUNC_LIST *functions = nullptr;
    EXPR_VALUE_LIST *constants = nullptr;
};

// 10^6 evaluations of "a*2+b": each resolves every variable of the
// expression through the callback, then evaluates.  The baseline is a C++
// lambda that reads a and b through the same callback.
void BM_EvaluateAgainstLambda(benchmark::State &state)
{
    const int n = 1000000;
    Lists lists;
    EXPR_VALUE_LIST *variables = nullptr;
    EXPR_OBJECT *obj = nullptr;
    exprValListCreate(&variables);
    exprCreate(&obj, lists.functions, variables, lists.constants, nullptr, nullptr);
    if (exprParse(obj, "a*2+b") != 0) {
        state.SkipWithError("parse failed");
        return;
    }
    Variables vars;
    Resolver resolve = _Resolve;
    benchmark::DoNotOptimize(resolve);  // keep the call indirect on both sides
    auto lambda = [&](double *result) {
        double a = 0.0;
        double b = 0.0;
        resolve(&vars, "a", &a);
        resolve(&vars, "b", &b);
        *result = a * 2 + b;
    };

    double exprSeconds = 0.0;
    double lambdaSeconds = 0.0;
    double sum = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            const char *name = nullptr;
            double *address = nullptr;
            for (EXPR_VALUE_ENTRY *e = exprValListGetNext(variables, &name, nullptr, &address, nullptr); e != nullptr;
                 e = exprValListGetNext(variables, &name, nullptr, &address, e)) {
                if (!resolve(&vars, name, address))
                    *address = 0.0;
            }
            double result = 0.0;
            exprEval(obj, &result);
            sum += result;
        }
        auto t1 = Clock::now();
        for (int i = 0; i < n; ++i) {
            double result = 0.0;
            lambda(&result);
            benchmark::DoNotOptimize(result);
            sum += result;
        }
        auto t2 = Clock::now();
        exprSeconds += std::chrono::duration<double>(t1 - t0).count();
        lambdaSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(sum);
    double runs = static_cast<double>(state.iterations()) * n;
    state.counters["expr_ns_per_eval"] = exprSeconds / runs * 1e9;
    state.counters["lambda_ns_per_eval"] = lambdaSeconds / runs * 1e9;
    state.counters["ratio_expr_to_lambda"] = exprSeconds / lambdaSeconds;
    exprFree(obj);
    exprValListFree(variables);
}
BENCHMARK(BM_EvaluateAgainstLambda)->Unit(benchmark::kMillisecond)->Iterations(5);

std::string _FlatSum(int terms, bool variables)
{
    std::string text;
    for (int i = 0; i < terms; ++i) {
        if (i > 0)
            text += i % 2 ? '+' : '-';
        if (variables)
            text += 'v';
        text += std::to_string(i);
    }
    return text;
}

// Seconds to parse text `times` times, each with a new object and a new
// variable list.
double _ParseSeconds(const Lists &lists, const std::string &text, int times)
{
    auto t0 = Clock::now();
    for (int i = 0; i < times; ++i) {
        EXPR_VALUE_LIST *variables = nullptr;
        EXPR_OBJECT *obj = nullptr;
        exprValListCreate(&variables);
        exprCreate(&obj, lists.functions, variables, lists.constants, nullptr, nullptr);
        int code = exprParse(obj, text.c_str());
        benchmark::DoNotOptimize(code);
        exprFree(obj);
        exprValListFree(variables);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Time per term of flat sums of 1,000, 10,000 and 100,000 terms (the same
// number of terms parsed at each size); the ratios are about 1 when parsing
// is linear.  Argument: 0 numbers as terms, 1 distinct variables as terms.
void _ParseFlatSums(benchmark::State &state)
{
    bool variables = state.range(0) != 0;
    Lists lists;
    const std::string small = _FlatSum(1000, variables);
    const std::string medium = _FlatSum(10000, variables);
    const std::string large = _FlatSum(100000, variables);
    double smallSeconds = 0.0;
    double mediumSeconds = 0.0;
    double largeSeconds = 0.0;
    for (auto _ : state) {
        smallSeconds += _ParseSeconds(lists, small, 100);
        mediumSeconds += _ParseSeconds(lists, medium, 10);
        largeSeconds += _ParseSeconds(lists, large, 1);
    }
    double terms = static_cast<double>(state.iterations()) * 100000.0;
    state.counters["ns_per_term_1k"] = smallSeconds / terms * 1e9;
    state.counters["ns_per_term_10k"] = mediumSeconds / terms * 1e9;
    state.counters["ns_per_term_100k"] = largeSeconds / terms * 1e9;
    state.counters["ratio_10k_to_1k"] = mediumSeconds / smallSeconds;
    state.counters["ratio_100k_to_10k"] = largeSeconds / mediumSeconds;
}

// With the C library's default heap: a parse whose memory exceeds the
// allocator's thresholds gets fresh pages from the system each time and pays
// their page faults, which a 1,000-term parse (reusing heap memory) does not.
void BM_ParseFlatSum(benchmark::State &state)
{
    _ParseFlatSums(state);
}
BENCHMARK(BM_ParseFlatSum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// With a heap that keeps its memory (as a long-running process's heap
// does): every size reuses memory, so the figures show the parser's own cost
// per term.  Registered last: the setting stays for the rest of the process.
void BM_ParseFlatSumSteadyHeap(benchmark::State &state)
{
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    _ParseFlatSums(state);
}
BENCHMARK(BM_ParseFlatSumSteadyHeap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
