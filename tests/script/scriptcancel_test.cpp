// Cancelling a mapping run while one of its scripts loops without end, in
// Lua and in Python: a script element, a custom element's data-type script
// and the results script.  The script is broken off, the run ends as
// cancelled (the stop is not logged as a failing script), and the same
// mapper maps again afterwards with its scripts running to the end.  A
// script that fails on its own while the run is being cancelled stays a
// failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "scriptedmapping.h"

namespace {

enum class Kind { ScriptElement, CustomElement, ResultsScript };

struct Case {
    const char *name;
    const char *language;
    Kind kind;
    // Loops without end when the first byte is 1 (the results script: on
    // its first call), else ends at once.
    const char *source;
};

void PrintTo(const Case &c, std::ostream *pStream)
{
    *pStream << c.name;
}

const Case kCases[] = {
    {"LuaScriptElement", "Lua", Kind::ScriptElement,
     "if currentMapper:getCurrentByteView():readByte(0) == 1 then while true do end end"},
    {"LuaScriptElementCatchingTheStop", "Lua", Kind::ScriptElement,
     "if currentMapper:getCurrentByteView():readByte(0) == 1 then\n"
     "  while true do pcall(function() while true do end end) end\n"
     "end"},
    {"LuaCustomElement", "Lua", Kind::CustomElement,
     "function parseByteRange(element, byteView, start, length, results)\n"
     "  if byteView:readByte(0) == 1 then while true do end end\n"
     "end"},
    {"LuaResultsScript", "Lua", Kind::ResultsScript,
     "calls = 0\n"
     "function processResult(r)\n"
     "  calls = calls + 1\n"
     "  if calls == 1 then while true do end end\n"
     "end"},
    {"PythonScriptElement", "Python", Kind::ScriptElement,
     "if currentMapper.getCurrentByteView().readByte(0) == 1:\n"
     "    while True:\n"
     "        pass\n"},
    {"PythonScriptElementCatchingTheStop", "Python", Kind::ScriptElement,
     "if currentMapper.getCurrentByteView().readByte(0) == 1:\n"
     "    while True:\n"
     "        try:\n"
     "            while True:\n"
     "                pass\n"
     "        except BaseException:\n"
     "            pass\n"},
    {"PythonCustomElement", "Python", Kind::CustomElement,
     "def parseByteRange(element, byteView, start, length, results):\n"
     "    if byteView.readByte(0) == 1:\n"
     "        while True:\n"
     "            pass\n"},
    {"PythonResultsScript", "Python", Kind::ResultsScript,
     "calls = 0\n"
     "def processResult(r):\n"
     "    global calls\n"
     "    calls += 1\n"
     "    if calls == 1:\n"
     "        while True:\n"
     "            pass\n"},
};

std::string Document(const std::string &scripts, const std::string &elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n<grammar name=\"Endless\" "
           "start=\"id:1\">\n" +
           scripts + "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
           elements + "<binary name=\"Rest\"/>\n</structure>\n</grammar>\n</zelm>\n";
}

std::string ScriptElement(const char *language, const std::string &source)
{
    return "<scriptelement name=\"Loop\"><script name=\"Loop script\" type=\"Element\"><source language=\"" +
           std::string(language) + "\">" + source + "</source></script></scriptelement>\n";
}

std::string GrammarFor(const Case &c)
{
    const std::string source = std::string("<source language=\"") + c.language + "\">" + c.source + "</source>";
    switch (c.kind) {
    case Kind::ScriptElement:
        return Document("", ScriptElement(c.language, c.source));
    case Kind::CustomElement:
        return Document("<scripts><script name=\"Decode\" type=\"DataType\" id=\"1\">" + source + "</script></scripts>\n",
                        "<custom name=\"Value\" script=\"id:1\"/>\n");
    case Kind::ResultsScript:
        return Document("<scripts><script name=\"Walk\" type=\"ProcessResults\">" + source + "</script></scripts>\n",
                        "<number name=\"A\" type=\"integer\" length=\"1\"/>\n");
    }
    return "";
}

// The application's side: the progress callback answers what the test
// says: never, from the nth call on, or once another thread set the flag.
struct Stop {
    std::atomic<bool> flag{false};
    std::atomic<int> fromCall{0}; // 0: only the flag
    std::atomic<int> calls{0};
};

RC Progress(void *pUserData, HSTRUCTUREMAPPER, const char *, double, BOOL *pbCancel)
{
    auto *pStop = static_cast<Stop *>(pUserData);
    int call = ++pStop->calls;
    bool bStop = pStop->flag.load() || (pStop->fromCall > 0 && call >= pStop->fromCall);
    *pbCancel = bStop ? TRUE : FALSE;
    return RC_SUCCESS;
}

// Maps while another thread cancels a moment after the run started (its
// first progress report: a cancel before it would end the run before any
// script ran, however slow the machine); a run that does not end within a
// minute fails the test (and ends the process: the run cannot be joined).
void MapAndCancel(vxtest::ScriptedMapping &m, Stop &stop)
{
    stop.flag = false;
    m.rc = 99;
    m.bFailed = 2;
    std::mutex mutex;
    std::condition_variable ended;
    bool bEnded = false;
    const int callsBefore = stop.calls.load();
    std::atomic<bool> bReturned{false};
    std::thread canceller([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (stop.calls.load() == callsBefore && !bReturned.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.flag = true;
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return bEnded; })) {
            ADD_FAILURE() << "the cancelled run did not end";
            std::_Exit(1);
        }
    });
    m.Map();
    bReturned = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bEnded = true;
    }
    ended.notify_all();
    canceller.join();
    stop.flag = false;
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class ScriptCancel : public ::testing::TestWithParam<Case> {
protected:
    vxtest::TempDir dir;
};

TEST_P(ScriptCancel, EndlessScriptStopsWhenTheRunIsCancelledAndTheMapperMapsAgain)
{
    const Case &c = GetParam();
    std::string path = dir.file("endless.grammar");
    vxtest::WriteFile(path, GrammarFor(c));
    vxtest::ScriptedMapping m(path, std::string(16, '\x01'));
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    if (c.kind == Kind::ResultsScript)
        ASSERT_EQ(m.SetResultScript("Walk"), 0u);
    Stop stop;
    ASSERT_EQ(StructureMapperSetProgressCallback(m.hMapper, Progress, &stop), 0u);

    MapAndCancel(m, stop);
    std::string all = m.log.All();
    EXPECT_EQ(m.rc, 0u) << all;
    EXPECT_EQ(Count(all, "Structure mapping canceled"), 1u) << all;
    // The stop is the user's, not the script's failure.
    for (const char *failure : {"Error executing", "Traceback", "script stopped", "Failed to map"})
        EXPECT_EQ(all.find(failure), std::string::npos) << failure << "\n" << all;

    // The same mapper, its engines and the process carry on: with the first
    // byte 0 every script ends and the run succeeds.
    BYTEARRAYRANGE first = {0, 1};
    ASSERT_EQ(ByteArrayDeleteRange(m.hArray, &first), 0u);
    const BYTE zero = 0;
    ASSERT_EQ(ByteArrayInsertBytes(m.hArray, 0, &zero, 1), 0u);
    m.rc = 99;
    m.Map();
    all = m.log.All();
    EXPECT_EQ(m.rc, 0u) << all;
    EXPECT_EQ(m.bFailed, FALSE) << all;
    EXPECT_EQ(Count(all, "Structure mapping canceled"), 1u) << all;
    EXPECT_EQ(all.find("Error executing"), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ScriptCancel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A script element maps its structure again (whose walk reports progress,
// and the application answers Stop), then fails with an error of its own:
// the run was cancelled, but the error is not the stop, so the run fails
// with it.
TEST(ScriptCancelOwnError, AScriptFailingOnItsOwnDuringTheCancelStaysAFailure)
{
    struct Language {
        const char *name;
        const char *source;
        RC rc;
    };
    const Language kLanguages[] = {
        {"Lua",
         "if not inner then inner = true currentMapper:mapStructure(currentStructure) error('own failure') end",
         RC_EXECUTE_LUA},
        {"Python",
         "if not globals().get('inner'):\n"
         "    inner = True\n"
         "    currentMapper.mapStructure(currentStructure)\n"
         "    raise ValueError('own failure')\n",
         RC_EXECUTE_PYTHON},
    };
    for (const Language &language : kLanguages) {
        SCOPED_TRACE(language.name);
        vxtest::TempDir dir;
        std::string path = dir.file("own.grammar");
        vxtest::WriteFile(path, Document("", ScriptElement(language.name, language.source)));
        vxtest::ScriptedMapping m(path, std::string(4, '\x01'));
        ASSERT_EQ(m.rcRead, 0u) << m.log.All();
        Stop stop;
        // The run's first report is its start; the second ends the walk the
        // script asked for.
        stop.fromCall = 2;
        ASSERT_EQ(StructureMapperSetProgressCallback(m.hMapper, Progress, &stop), 0u);
        m.Map();
        const std::string all = m.log.All();
        EXPECT_EQ(m.rc, language.rc) << all;
        EXPECT_NE(all.find("own failure"), std::string::npos) << all;
        EXPECT_EQ(all.find("Structure mapping canceled"), std::string::npos) << all;
    }
}

} // namespace
