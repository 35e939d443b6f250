// Script engines, Python against Lua in the same run:
// - making and destroying an engine (a Python sub-interpreter, a Lua state);
//   a fresh engine is what every custom-element read costs, while a mapper
//   makes each of its engines only when a script of that language first
//   runs;
// - running a small script already compiled in the engine, as a script
//   element read does on the mapper's engine.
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

// n runs of a one-line script in one engine.  The script is compiled once,
// before the clock starts; a run is then what a caller does to run it again:
// Lua evaluation consumes the chunk on the stack, so a Lua run loads it from
// the engine's chunk cache first, while a Python run evaluates the kept code.
double _Runs(SCRIPT_LANGUAGE language, int n)
{
    HSCRIPTENGINE hEngine = nullptr;
    HSTRING hSource = nullptr;
    if (ScriptEngineCreate(&hEngine, language, nullptr, nullptr) != RC_SUCCESS ||
        StringCreateFromUtf8String(&hSource, nullptr, "x = 40 + 2") != RC_SUCCESS ||
        ScriptEngineLoad(hEngine, hSource) != RC_SUCCESS)
        std::abort();
    const bool bReload = language == SCRIPT_LANGUAGE_LUA;
    bool bLoaded = true;
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
        if (!bLoaded && ScriptEngineLoad(hEngine, hSource) != RC_SUCCESS)
            std::abort();
        if (ScriptEngineEvaluate(hEngine) != RC_SUCCESS)
            std::abort();
        bLoaded = !bReload;
    }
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
