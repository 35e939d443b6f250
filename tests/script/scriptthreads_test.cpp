// Script engines and threads: an engine made on one thread, used on two
// others and ended on a fourth; Python engines running on several threads at once;
// engines made, used and ended while another engine's script holds the
// interpreter lock on the same thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scriptenvironment.h"

using vxtest::TestEngine;

namespace {

using Lines = std::vector<std::string>;

TEST(ScriptThreads, EngineMadeUsedAndEndedOnDifferentThreads)
{
    for (SCRIPT_LANGUAGE language : {SCRIPT_LANGUAGE_LUA, SCRIPT_LANGUAGE_PYTHON}) {
        vxtest::RecordingLog log(SEVERITY_MASK_DOCUMENT);
        HSCRIPTENGINE hEngine = nullptr;
        RC rcCreate = 99;
        std::thread maker([&] { rcCreate = ScriptEngineCreate(&hEngine, language, log.src(), nullptr); });
        maker.join();
        ASSERT_EQ(rcCreate, 0u);
        RC rcRun = 99;
        std::thread worker([&] {
            HSTRING hSource = nullptr;
            StringCreateFromUtf8String(&hSource, nullptr, "x = 40\nprint(x + 2)");
            rcRun = ScriptEngineLoad(hEngine, hSource);
            if (rcRun == 0)
                rcRun = ScriptEngineEvaluate(hEngine);
            StringDestroy(hSource);
        });
        worker.join();
        EXPECT_EQ(rcRun, 0u);
        // On the main thread the globals are still there.
        HSTRING hSource = nullptr;
        StringCreateFromUtf8String(&hSource, nullptr, "print(x)");
        EXPECT_EQ(ScriptEngineLoad(hEngine, hSource), 0u);
        EXPECT_EQ(ScriptEngineEvaluate(hEngine), 0u);
        StringDestroy(hSource);
        RC rcDestroy = 99;
        std::thread ender([&] { rcDestroy = ScriptEngineDestroy(hEngine); });
        ender.join();
        EXPECT_EQ(rcDestroy, 0u);
        ASSERT_EQ(log.messages.size(), 2u);
        EXPECT_EQ(log.messages[0].text, language == SCRIPT_LANGUAGE_LUA ? "Lua: '42'" : "Python: '42'");
        EXPECT_EQ(log.messages[1].text, language == SCRIPT_LANGUAGE_LUA ? "Lua: '40'" : "Python: '40'");
    }
}

TEST(ScriptThreads, PythonEnginesRunOnSeveralThreadsAtOnce)
{
    const int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<Lines> outputs(kThreads);
    std::vector<RC> codes(kThreads, 99);
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            TestEngine engine(SCRIPT_LANGUAGE_PYTHON);
            ready++;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            // Long enough for the interpreter to hand the lock between the
            // threads in the middle of the loops.
            std::string source = "total = 0\nfor i in range(200000):\n    total += i\n    if i % 50000 == 0:\n"
                                 "        print('t" + std::to_string(t) + "', i)\nprint('done', total)";
            codes[t] = engine.Run(source);
            outputs[t] = engine.Texts();
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; t++) {
        std::string tag = "PYT|4|Python: 't" + std::to_string(t) + " ";
        EXPECT_EQ(codes[t], 0u);
        EXPECT_EQ(outputs[t], Lines({tag + "0'", tag + "50000'", tag + "100000'", tag + "150000'",
                                     "PYT|4|Python: 'done 19999900000'"}));
    }
}

// Engines made, run and ended from inside another engine's running script
// (here from its output callback, which runs while the script holds the
// interpreter lock), as a script element's mapping does.
struct Nesting {
    int depth = 0;
    std::vector<RC> codes;
    Lines inner;
};

RC NestedOutput(HSCRIPTENGINE, void *pUserData, const char *pszText)
{
    Nesting *pNesting = static_cast<Nesting *>(pUserData);
    if (pNesting->depth >= 2)
        return 0;
    pNesting->depth++;
    for (SCRIPT_LANGUAGE language : {SCRIPT_LANGUAGE_PYTHON, SCRIPT_LANGUAGE_LUA}) {
        TestEngine inner(language);
        pNesting->codes.push_back(inner.createCode());
        ScriptEngineSetOutputCallback(inner, 0, NestedOutput, pNesting);
        pNesting->codes.push_back(inner.Run("print('inner of " + std::string(pszText).substr(0, 5) + "')"));
        pNesting->inner.push_back(std::string(language == SCRIPT_LANGUAGE_LUA ? "lua " : "py ") + pszText);
    }
    pNesting->depth--;
    return 0;
}

TEST(ScriptThreads, EnginesNestOnOneThreadWithoutDeadlock)
{
    TestEngine outer(SCRIPT_LANGUAGE_PYTHON);
    Nesting nesting;
    ASSERT_EQ(ScriptEngineSetOutputCallback(outer, 0, NestedOutput, &nesting), 0u);
    EXPECT_EQ(outer.Run("x = 'outer'\nprint(x)\nprint(x + ' again')"), 0u);
    for (RC rc : nesting.codes)
        EXPECT_EQ(rc, 0u);
    // Each of the two outer prints makes a Python and a Lua engine (create
    // and run: 4 codes), whose two prints each do the same once more.
    EXPECT_EQ(nesting.codes.size(), 24u);
    // The outer script still has its globals after the nested engines ended.
    ScriptEngineSetOutputCallback(outer, 0, nullptr, nullptr);
    EXPECT_EQ(outer.Run("print(x)"), 0u);
    EXPECT_EQ(outer.Texts(), Lines({"PYT|4|Python: 'outer'"}));
}

// A nested engine may also be ended on another thread than the one that made
// it, while the making thread's outer script still runs.
TEST(ScriptThreads, NestedEngineEndedOnAnotherThread)
{
    TestEngine outer(SCRIPT_LANGUAGE_PYTHON);
    struct Context {
        HSCRIPTENGINE hInner = nullptr;
        RC rcCreate = 99;
    } context;
    auto make = [](HSCRIPTENGINE, void *pUserData, const char *) -> RC {
        Context *p = static_cast<Context *>(pUserData);
        if (p->hInner == nullptr)
            p->rcCreate = ScriptEngineCreate(&p->hInner, SCRIPT_LANGUAGE_PYTHON, nullptr, nullptr);
        return 0;
    };
    ScriptEngineSetOutputCallback(outer, 0, make, &context);
    EXPECT_EQ(outer.Run("print('make one')"), 0u);
    ASSERT_EQ(context.rcCreate, 0u);
    RC rcDestroy = 99;
    std::thread ender([&] { rcDestroy = ScriptEngineDestroy(context.hInner); });
    ender.join();
    EXPECT_EQ(rcDestroy, 0u);
}

} // namespace
