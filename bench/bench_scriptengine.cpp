// Script engines: the cost of a Python engine (a sub-interpreter, made for
// every mapping run and every Python custom-element read) against a Lua
// engine, and the cost of running a small loaded script in each.
#include <benchmark/benchmark.h>

#include <chrono>

#include "script.h"

namespace {

using Clock = std::chrono::steady_clock;

double _CreateDestroy(SCRIPT_LANGUAGE language, int n)
{
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
        HSCRIPTENGINE hEngine = nullptr;
        if (ScriptEngineCreate(&hEngine, language, nullptr, nullptr) != RC_SUCCESS)
            std::abort();
        ScriptEngineDestroy(hEngine);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// n runs (load, then evaluate) of a one-line script in one engine.
double _Runs(SCRIPT_LANGUAGE language, int n)
{
    HSCRIPTENGINE hEngine = nullptr;
    HSTRING hSource = nullptr;
    if (ScriptEngineCreate(&hEngine, language, nullptr, nullptr) != RC_SUCCESS ||
        StringCreateFromUtf8String(&hSource, nullptr, "x = 40 + 2") != RC_SUCCESS)
        std::abort();
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++)
        if (ScriptEngineLoad(hEngine, hSource) != RC_SUCCESS || ScriptEngineEvaluate(hEngine) != RC_SUCCESS)
            std::abort();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    StringDestroy(hSource);
    ScriptEngineDestroy(hEngine);
    return seconds;
}

void BM_PythonEngineAgainstLuaEngine(benchmark::State &state)
{
    const int n = 20;
    double lua = 0, python = 0;
    for (auto _ : state) {
        lua += _CreateDestroy(SCRIPT_LANGUAGE_LUA, n);
        python += _CreateDestroy(SCRIPT_LANGUAGE_PYTHON, n);
    }
    double engines = static_cast<double>(state.iterations()) * n;
    state.counters["lua_us_per_engine"] = lua / engines * 1e6;
    state.counters["python_us_per_engine"] = python / engines * 1e6;
    state.counters["ratio_python_to_lua"] = python / lua;
}
BENCHMARK(BM_PythonEngineAgainstLuaEngine)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PythonRunAgainstLuaRun(benchmark::State &state)
{
    const int n = 20000;
    double lua = 0, python = 0;
    for (auto _ : state) {
        lua += _Runs(SCRIPT_LANGUAGE_LUA, n);
        python += _Runs(SCRIPT_LANGUAGE_PYTHON, n);
    }
    double runs = static_cast<double>(state.iterations()) * n;
    state.counters["lua_us_per_run"] = lua / runs * 1e6;
    state.counters["python_us_per_run"] = python / runs * 1e6;
    state.counters["ratio_python_to_lua"] = python / lua;
}
BENCHMARK(BM_PythonRunAgainstLuaRun)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    HSTRINGFACTORYMODULE hFactory = nullptr;
    HSCRIPTENGINEMODULE hLua = nullptr, hPython = nullptr;
    StringFactoryInit(&hFactory, nullptr);
    if (ScriptEngineInit(&hLua, SCRIPT_LANGUAGE_LUA, nullptr) != RC_SUCCESS ||
        ScriptEngineInit(&hPython, SCRIPT_LANGUAGE_PYTHON, nullptr) != RC_SUCCESS)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ScriptEngineTerminate(hLua);
    ScriptEngineTerminate(hPython);
    StringFactoryTerminate(hFactory);
    return 0;
}
