// Scripted mapping, each figure a ratio against a baseline of the same run:
// - a custom element read (a runner, and so an interpreter, per read) in Lua
//   and in Python, against a native 4-byte number element, and against a
//   bare Lua state with its libraries made and closed or a bare Python
//   sub-interpreter made and ended (the floor of a fresh interpreter);
// - a script element read (the mapper's engine, reused) against the native
//   element;
// - a script-free grammar, and one that hands 1,000 records to another
//   grammar, mapped with libscript's service table installed against the
//   built-in one.
#include <Python.h>
#include <benchmark/benchmark.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base.h"
#include "script.h"
#include "structuremapper.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

HSCRIPTENGINEMODULE s_hLua = nullptr;
HSCRIPTENGINEMODULE s_hPython = nullptr;

void Need(bool b, const char *pszWhat)
{
    if (!b) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", pszWhat);
        std::abort();
    }
}

// Both languages, kept until the program ends.
void InitLanguages()
{
    if (s_hLua == nullptr)
        Need(ScriptEngineInit(&s_hLua, SCRIPT_LANGUAGE_LUA, nullptr) == RC_SUCCESS, "Lua");
    if (s_hPython == nullptr)
        Need(ScriptEngineInit(&s_hPython, SCRIPT_LANGUAGE_PYTHON, nullptr) == RC_SUCCESS, "Python");
}

// A grammar file in /tmp, removed with the object.
class GrammarFile {
public:
    explicit GrammarFile(const std::string &body, const std::string &scripts = std::string())
    {
        char templ[] = "/tmp/vxbench-grammar-XXXXXX";
        int fd = mkstemp(templ);
        Need(fd >= 0, "temporary grammar");
        m_path = templ;
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n"
                           "<grammar name=\"Bench\" start=\"id:1\">\n" +
                           scripts + body + "</grammar>\n</zelm>\n";
        Need(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "grammar write");
        close(fd);
    }
    ~GrammarFile() { unlink(m_path.c_str()); }
    GrammarFile(const GrammarFile &) = delete;
    GrammarFile &operator=(const GrammarFile &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// A grammar read once, mapped over the same bytes as often as asked.
class Mapping {
public:
    Mapping(const std::string &path, size_t cb)
    {
        Need(LogCreate(&m_hLog) == RC_SUCCESS && LogSrcCreate(&m_hSrc) == RC_SUCCESS &&
                 LogAttachSrc(m_hLog, m_hSrc) == RC_SUCCESS,
             "log");
        Need(GrammarManagerCreate(&m_hManager) == RC_SUCCESS, "manager");
        HSTRING hPath = nullptr;
        Need(StringCreateFromUtf8String(&hPath, nullptr, path.c_str()) == RC_SUCCESS, "path");
        Need(GrammarManagerReadGrammarFile(m_hManager, nullptr, hPath, m_hLog, &m_hGrammar) == RC_SUCCESS,
             path.c_str());
        StringDestroy(hPath);
        std::string bytes(cb, '\x01');
        Need(ByteArrayCreate(&m_hArray) == RC_SUCCESS &&
                 ByteArrayInsertBytes(m_hArray, 0, bytes.data(), bytes.size()) == RC_SUCCESS,
             "bytes");
    }
    ~Mapping()
    {
        ByteArrayDestroy(m_hArray);
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
        GrammarDestroy(m_hGrammar);
        GrammarManagerDestroy(m_hManager);
        LogSrcDestroy(m_hSrc);
        LogDestroy(m_hLog);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;

    // Seconds for n runs, each with a new mapper and new results.
    double Time(int n)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < n; i++) {
            HRESULTS hResults = nullptr;
            HSTRUCTUREMAPPER hMapper = nullptr;
            BOOL bFailed = TRUE;
            Need(ResultsCreate(&hResults) == RC_SUCCESS &&
                     StructureMapperCreate(&hMapper, m_hGrammar, m_hArray, m_hSrc) == RC_SUCCESS,
                 "mapper");
            Need(StructureMapperProcessFile(hMapper, hResults, &bFailed) == RC_SUCCESS && !bFailed, "mapping");
            StructureMapperDestroy(hMapper);
            ResultsDestroy(hResults);
        }
        return Since(t0);
    }

private:
    HLOG m_hLog = nullptr;
    HLOGSRC m_hSrc = nullptr;
    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    HBYTEARRAY m_hArray = nullptr;
};

const char kStructureOpen[] = "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n";

// n elements of 4 bytes, all native numbers or all custom elements.
std::string Repeated(const char *pszElement, int n)
{
    std::string count = std::to_string(n);
    return std::string(kStructureOpen) + "<" + pszElement + " name=\"V\" length=\"4\" repeatmin=\"" + count +
           "\" repeatmax=\"" + count + "\"" +
           (std::string(pszElement) == "custom" ? " script=\"id:1\"" : " type=\"integer\"") + "/>\n</structure>\n";
}

std::string DataTypeScript(const char *pszLanguage, const char *pszSource)
{
    return std::string("<scripts><script name=\"Decode\" type=\"DataType\" id=\"1\"><source language=\"") +
           pszLanguage + "\">" + pszSource + "</source></script></scripts>\n";
}

// Seconds per bare fresh interpreter: a Lua state with its libraries, or a
// Python sub-interpreter, made and ended.
double BareLua(int n)
{
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
        lua_State *L = luaL_newstate();
        luaL_openlibs(L);
        lua_close(L);
    }
    return Since(t0) / n;
}

double BarePython(int n)
{
    PyGILState_STATE gil = PyGILState_Ensure();
    PyThreadState *pMain = PyThreadState_Get();
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
        PyThreadState *pSub = Py_NewInterpreter();
        Need(pSub != nullptr, "sub-interpreter");
        Py_EndInterpreter(pSub);
        PyThreadState_Swap(pMain);
    }
    double seconds = Since(t0) / n;
    PyGILState_Release(gil);
    return seconds;
}

// (c) Script-free grammars with libscript's service table against the
// built-in one, measured in turns (Lua set up and ended between them; this
// runs before the languages are set up for the other figures).
void WithAndWithoutLibscript(benchmark::State &state, Mapping &mapping, int nRuns)
{
    Need(s_hLua == nullptr && s_hPython == nullptr, "languages set up before the service table comparison");
    double builtin = 0, libscript = 0;
    for (auto _ : state) {
        builtin += mapping.Time(nRuns);
        HSCRIPTENGINEMODULE hLua = nullptr;
        Need(ScriptEngineInit(&hLua, SCRIPT_LANGUAGE_LUA, nullptr) == RC_SUCCESS, "Lua");
        Need(ScriptServicesQuery() != ScriptServicesQueryDefault(), "libscript's table");
        libscript += mapping.Time(nRuns);
        ScriptEngineTerminate(hLua);
        Need(ScriptServicesQuery() == ScriptServicesQueryDefault(), "the built-in table");
    }
    state.counters["ratio_libscript_to_builtin"] = libscript / builtin;
}

void BM_ScriptFreeGrammarServiceTables(benchmark::State &state)
{
    const int kRecords = 5000;
    std::string count = std::to_string(kRecords);
    GrammarFile grammar(std::string(kStructureOpen) + "<structref name=\"Records\" structure=\"id:2\" repeatmin=\"" +
                        count + "\" repeatmax=\"" + count + "\"/>\n</structure>\n"
                        "<structure name=\"Record\" id=\"2\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                        "<number name=\"N\" type=\"integer\" length=\"2\"/>\n"
                        "<string name=\"T\" type=\"fixed-length\" length=\"2\"/>\n</structure>\n");
    Mapping mapping(grammar.path(), kRecords * 4);
    WithAndWithoutLibscript(state, mapping, 10);
}
BENCHMARK(BM_ScriptFreeGrammarServiceTables)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GrammarReferencesServiceTables(benchmark::State &state)
{
    GrammarFile inner(std::string(kStructureOpen) + "<number name=\"I\" type=\"integer\" length=\"1\"/>\n</structure>\n");
    GrammarFile outer(std::string(kStructureOpen) +
                      "<structref name=\"Records\" structure=\"id:2\" repeatmin=\"1000\" repeatmax=\"1000\"/>\n"
                      "</structure>\n"
                      "<structure name=\"Record\" id=\"2\" length=\"2\" encoding=\"UTF-8\" endian=\"little\" "
                      "signed=\"no\">\n<number name=\"N\" type=\"integer\" length=\"1\"/>\n"
                      "<grammarref name=\"Inner\" filename=\"" +
                      inner.path() + "\"/>\n</structure>\n");
    Mapping mapping(outer.path(), 2000);
    WithAndWithoutLibscript(state, mapping, 5);
}
BENCHMARK(BM_GrammarReferencesServiceTables)->Unit(benchmark::kMillisecond)->Iterations(5);

// (a) A custom element read per read, against the native element and the
// bare interpreter.
void CustomElementRead(benchmark::State &state, const char *pszLanguage, const char *pszSource, int cReads)
{
    InitLanguages();
    const int kNative = 20000;
    GrammarFile native(Repeated("number", kNative));
    GrammarFile custom(Repeated("custom", cReads), DataTypeScript(pszLanguage, pszSource));
    Mapping nativeMap(native.path(), kNative * 4);
    Mapping customMap(custom.path(), static_cast<size_t>(cReads) * 4);
    bool bLua = std::string(pszLanguage) == "Lua";
    double nativeRead = 0, customRead = 0, bare = 0;
    for (auto _ : state) {
        nativeRead += nativeMap.Time(5) / (5.0 * kNative);
        customRead += customMap.Time(1) / cReads;
        bare += bLua ? BareLua(cReads) : BarePython(cReads);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["us_per_custom_read"] = customRead / n * 1e6;
    state.counters["us_per_bare_interpreter"] = bare / n * 1e6;
    state.counters["ratio_to_native_element"] = customRead / nativeRead;
    state.counters["ratio_to_bare_interpreter"] = customRead / bare;
}

void BM_CustomElementReadLua(benchmark::State &state)
{
    CustomElementRead(state, "Lua",
                      "function parseByteRange(element, view, start, length, results)\n"
                      "    results:addElementBits(element, length, 0, nil)\nend\n",
                      400);
}
BENCHMARK(BM_CustomElementReadLua)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CustomElementReadPython(benchmark::State &state)
{
    CustomElementRead(state, "Python",
                      "def parseByteRange(element, view, start, length, results):\n"
                      "    results.addElementBits(element, length, 0, None)\n",
                      40);
}
BENCHMARK(BM_CustomElementReadPython)->Unit(benchmark::kMillisecond)->Iterations(3);

// (b) A script element read on the mapper's engine: records of a native
// 4-byte number, with and without a script element after it; the script
// element's cost is the difference, the native element's the whole record.
void ScriptElementRead(benchmark::State &state, const char *pszLanguage, const char *pszSource)
{
    InitLanguages();
    const int kRecords = 5000;
    std::string count = std::to_string(kRecords);
    std::string top = std::string(kStructureOpen) + "<structref name=\"Records\" structure=\"id:2\" repeatmin=\"" +
                      count + "\" repeatmax=\"" + count + "\"/>\n</structure>\n";
    std::string record = "<structure name=\"Record\" id=\"2\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                         "<number name=\"N\" type=\"integer\" length=\"4\"/>\n";
    GrammarFile native(top + record + "</structure>\n");
    GrammarFile scripted(top + record + "<scriptelement name=\"S\"><script name=\"S\" type=\"Element\"><source language=\"" +
                         pszLanguage + "\">" + pszSource + "</source></script></scriptelement>\n</structure>\n");
    Mapping nativeMap(native.path(), kRecords * 4);
    Mapping scriptedMap(scripted.path(), kRecords * 4);
    double nativeTime = 0, scriptedTime = 0;
    for (auto _ : state) {
        nativeTime += nativeMap.Time(2);
        scriptedTime += scriptedMap.Time(2);
    }
    double reads = static_cast<double>(state.iterations()) * 2 * kRecords;
    state.counters["us_per_script_element"] = (scriptedTime - nativeTime) / reads * 1e6;
    state.counters["us_per_native_record"] = nativeTime / reads * 1e6;
    state.counters["ratio_to_native_element"] = (scriptedTime - nativeTime) / nativeTime;
}

void BM_ScriptElementReadLua(benchmark::State &state)
{
    ScriptElementRead(state, "Lua", "local x = currentOffset + 1");
}
BENCHMARK(BM_ScriptElementReadLua)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScriptElementReadPython(benchmark::State &state)
{
    ScriptElementRead(state, "Python", "x = currentOffset + 1");
}
BENCHMARK(BM_ScriptElementReadPython)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The trace goes nowhere: the figures are the output.
RC TraceSink(void *, const char *, va_list)
{
    return RC_SUCCESS;
}

int main(int argc, char **argv)
{
    TRACE_PARAMS trace = {nullptr, TRACE_OFF, TraceSink, nullptr};
    TraceInit(nullptr, &trace);
    HSTRINGFACTORYMODULE hFactory = nullptr;
    StringFactoryInit(&hFactory, nullptr);
    XMLParserInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (s_hLua != nullptr)
        ScriptEngineTerminate(s_hLua);
    if (s_hPython != nullptr)
        ScriptEngineTerminate(s_hPython);
    XMLParserTerminate();
    StringFactoryTerminate(hFactory);
    TraceTerminate(nullptr);
    return 0;
}
