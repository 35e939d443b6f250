// The Lua API inside a mapping run: a script element reaches the running
// mapper through currentMapper, its objects are borrowed (collecting their
// proxies leaves them alone) and its results are those of the run.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "scriptenvironment.h"
#include "testsupport.h"

namespace {

const char kGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="1.0">
<grammar name="Scripted" start="Top">
<structure name="Top" encoding="UTF-8" endian="little" signed="no">
  <number name="N" type="integer" length="1"/>
  <scriptelement name="S">
    <script name="S script" type="Element">
      <source language="Lua">SCRIPT</source>
    </script>
  </scriptelement>
  <number name="After" type="integer" length="1"/>
</structure>
</grammar>
</zelm>
)";

struct MapRun {
    vxtest::RecordingLog log;
    std::vector<std::string> messages;
    std::string grammarName;
    RC rc = 99;
    BOOL bFailed = 2;
};

// Maps bytes with the script in the element S, on a thread with a large
// stack as the application does.
void MapWithScript(const std::string &script, const std::vector<BYTE> &bytes, MapRun &run)
{
    vxtest::TempDir dir;
    std::string text = kGrammar;
    text.replace(text.find("SCRIPT"), 6, script);
    std::string path = dir.file("g.grammar");
    vxtest::WriteFile(path, text);

    HGRAMMARMANAGER hManager = nullptr;
    ASSERT_EQ(GrammarManagerCreate(&hManager), 0u);
    HSTRING hPath = nullptr;
    ASSERT_EQ(StringCreateFromUtf8String(&hPath, nullptr, path.c_str()), 0u);
    HGRAMMAR hGrammar = nullptr;
    ASSERT_EQ(GrammarManagerReadGrammarFile(hManager, nullptr, hPath, run.log.log(), &hGrammar), 0u) << run.log.All();
    StringDestroy(hPath);
    HBYTEARRAY hArray = nullptr;
    ASSERT_EQ(ByteArrayCreate(&hArray), 0u);
    ASSERT_EQ(ByteArrayInsertBytes(hArray, 0, bytes.data(), bytes.size()), 0u);
    HRESULTS hResults = nullptr;
    ASSERT_EQ(ResultsCreate(&hResults), 0u);
    HSTRUCTUREMAPPER hMapper = nullptr;
    ASSERT_EQ(StructureMapperCreate(&hMapper, hGrammar, hArray, run.log.src()), 0u);

    struct Args {
        HSTRUCTUREMAPPER hMapper;
        HRESULTS hResults;
        MapRun *pRun;
    } args{hMapper, hResults, &run};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64u << 20);
    pthread_t thread;
    auto entry = [](void *p) -> void * {
        auto *a = static_cast<Args *>(p);
        a->pRun->rc = StructureMapperProcessFile(a->hMapper, a->hResults, &a->pRun->bFailed);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, entry, &args), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    // The script's proxies were collected: every object is still the core's.
    HSTRING hName = nullptr;
    EXPECT_EQ(GrammarQueryName(hGrammar, &hName), 0u);
    const char *psz = nullptr;
    if (hName != nullptr && StringQueryUTF8String(hName, &psz) == 0 && psz != nullptr)
        run.grammarName = psz;
    for (const auto &m : run.log.messages)
        if (m.module == "TST")
            run.messages.push_back(m.text);

    EXPECT_EQ(StructureMapperDestroy(hMapper), 0u);
    EXPECT_EQ(ResultsDestroy(hResults), 0u);
    EXPECT_EQ(ByteArrayDestroy(hArray), 0u);
    GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
    GrammarDestroy(hGrammar);
    GrammarManagerDestroy(hManager);
}

TEST(LuaApiMapping, ScriptElementReachesTheRunningMapper)
{
    MapRun run;
    MapWithScript("local m = currentMapper local g = m:getCurrentGrammar() local r = m:getCurrentResults() "
                  "local n = r:getResultByName('N') "
                  "m:getCurrentLogSrc():logMessageForced('TST', 1, orvandine.SEVERITY_INFO, g:getName() .. ',' .. "
                  "m:getCurrentOffset() .. ',' .. m:getCurrentRemainingSize() .. ',' .. swig_type(m) .. ',' .. "
                  "n:getValue():getUnsignedNumber() .. ',' .. m:getCurrentByteView():readByte(2) .. ',' .. "
                  "m:getCurrentStructure():getName() .. ',' .. m:getCurrentByteArray():getLength()) "
                  "m, g, r, n = nil, nil, nil, nil collectgarbage() collectgarbage() return 0",
                  {7, 9, 11}, run);
    EXPECT_EQ(run.rc, 0u) << run.log.All();
    EXPECT_EQ(run.bFailed, FALSE) << run.log.All();
    ASSERT_EQ(run.messages.size(), 1u) << run.log.All();
    EXPECT_EQ(run.messages[0], "Scripted,1,2,struct _STRUCTURE_MAPPER *|StructureMapper *,7,11,Top,3");
    EXPECT_EQ(run.grammarName, "Scripted");
}

TEST(LuaApiMapping, ScriptElementEditsResultsAndDynamicEndianness)
{
    MapRun run;
    MapWithScript("local m = currentMapper m:setDynamicEndianness(orvandine.ENDIAN_BIG) "
                  "local r = m:getCurrentResults() local before = r:getLastResult() "
                  "m:getCurrentLogSrc():logMessageForced('TST', 2, orvandine.SEVERITY_INFO, "
                  "m:getDynamicEndianness() .. ',' .. tostring(before:getElement() ~= nil) .. ',' .. "
                  "tostring(m:getCurrentElement() ~= nil)) return 0",
                  {1, 2}, run);
    EXPECT_EQ(run.rc, 0u) << run.log.All();
    ASSERT_EQ(run.messages.size(), 1u) << run.log.All();
    EXPECT_EQ(run.messages[0], "2,true,true");
}

} // namespace
