// Cancelling a mapping run while a script element of it loops without end:
// the script is broken off as a script error, the run ends cancelled, and
// the mapper's engine stops the next run's script just as well.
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

std::string EndlessGrammar(const char *language, const std::string &source)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n<grammar name=\"Endless\" "
           "start=\"id:1\">\n<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
           "<scriptelement name=\"Loop\"><script name=\"Loop script\" type=\"Element\"><source language=\"" +
           std::string(language) + "\">" + source +
           "</source></script></scriptelement>\n<binary name=\"Rest\"/>\n</structure>\n</grammar>\n</zelm>\n";
}

// The application's side: the progress callback answers the flag another
// thread sets.
RC Progress(void *pUserData, HSTRUCTUREMAPPER, const char *, double, BOOL *pbCancel)
{
    *pbCancel = static_cast<std::atomic<bool> *>(pUserData)->load() ? TRUE : FALSE;
    return RC_SUCCESS;
}

// Maps while another thread cancels after a moment; a run that does not end
// within a minute fails the test (and ends the process: the run cannot be
// joined).
void MapAndCancel(vxtest::ScriptedMapping &m, std::atomic<bool> &cancel)
{
    cancel = false;
    m.rc = 99;
    m.bFailed = 2;
    std::mutex mutex;
    std::condition_variable ended;
    bool bEnded = false;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return bEnded; })) {
            ADD_FAILURE() << "the cancelled run did not end";
            std::_Exit(1);
        }
    });
    m.Map();
    {
        std::lock_guard<std::mutex> lock(mutex);
        bEnded = true;
    }
    ended.notify_all();
    canceller.join();
}

TEST(ScriptCancel, EndlessLuaScriptStopsWhenTheRunIsCancelled)
{
    vxtest::TempDir dir;
    std::string path = dir.file("endless.grammar");
    vxtest::WriteFile(path, EndlessGrammar("Lua", "while true do end"));
    vxtest::ScriptedMapping m(path, std::string(16, '\x01'));
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    std::atomic<bool> cancel{false};
    ASSERT_EQ(StructureMapperSetProgressCallback(m.hMapper, Progress, &cancel), 0u);
    for (int run = 0; run < 2; ++run) {
        MapAndCancel(m, cancel);
        EXPECT_EQ(m.rc, 0u) << m.log.All();
        const std::string all = m.log.All();
        EXPECT_NE(all.find("script stopped: the mapping was cancelled"), std::string::npos) << all;
        EXPECT_NE(all.find("Structure mapping canceled"), std::string::npos) << all;
    }
}

} // namespace
