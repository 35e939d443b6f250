// The Lua API inside a mapping run: a script element reaches the running
// mapper through currentMapper, its objects are borrowed (collecting their
// proxies leaves them alone) and its results are those of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scriptedmapping.h"

namespace {

// The mapper takes N from the first byte, runs the script of S, then reads After from the next
// byte. A script therefore finds N among the results and an offset of 1, and the input needs two
// bytes for both numbers.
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

// The initial rc and bFailed differ from the 0 and FALSE of a good run, so a helper that returned
// early cannot look like a success.
struct MapRun {
    std::vector<std::string> messages;
    std::string grammarName;
    std::string log;
    RC rc = 99;
    BOOL bFailed = 2;
};

// Maps bytes with the script in the element S on a mapping thread.
void MapWithScript(const std::string &script, const std::vector<BYTE> &bytes, MapRun &run)
{
    vxtest::TempDir dir;
    std::string text = kGrammar;
    // The search is case-sensitive, so it passes over "Scripted" and "S script" and hits the
    // source text. The script enters the XML unescaped and must not contain a less-than sign or an
    // ampersand.
    text.replace(text.find("SCRIPT"), 6, script);
    std::string path = dir.file("g.grammar");
    vxtest::WriteFile(path, text);
    vxtest::ScriptedMapping m(path, std::string(bytes.begin(), bytes.end()));
    // A failed ASSERT leaves this helper but not the calling test; run then keeps its initial
    // values.
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    run.rc = m.rc;
    run.bFailed = m.bFailed;
    run.messages = m.Messages("TST");
    run.log = m.log.All();
    // The script's proxies were collected: every object is still the core's.
    HSTRING hName = nullptr;
    EXPECT_EQ(GrammarQueryName(m.hGrammar, &hName), 0u);
    const char *psz = nullptr;
    if (hName != nullptr && StringQueryUTF8String(hName, &psz) == 0 && psz != nullptr)
        run.grammarName = psz;
}

TEST(LuaApiMapping, ScriptElementReachesTheRunningMapper)
{
    MapRun run;
    // With the bytes 7, 9, 11, N has consumed the 7, so the offset is 1 and two bytes remain. The
    // view still covers the whole input: readByte(2) gives 11 and the array length is 3. The
    // script drops its proxies before it returns, while the mapper is still running.
    MapWithScript("local m = currentMapper local g = m:getCurrentGrammar() local r = m:getCurrentResults() "
                  "local n = r:getResultByName('N') "
                  "m:getCurrentLogSrc():logMessageForced('TST', 1, orvandine.SEVERITY_INFO, g:getName() .. ',' .. "
                  "m:getCurrentOffset() .. ',' .. m:getCurrentRemainingSize() .. ',' .. swig_type(m) .. ',' .. "
                  "n:getValue():getUnsignedNumber() .. ',' .. m:getCurrentByteView():readByte(2) .. ',' .. "
                  "m:getCurrentStructure():getName() .. ',' .. m:getCurrentByteArray():getLength()) "
                  "m, g, r, n = nil, nil, nil, nil collectgarbage() collectgarbage() return 0",
                  {7, 9, 11}, run);
    EXPECT_EQ(run.rc, 0u) << run.log;
    EXPECT_EQ(run.bFailed, FALSE) << run.log;
    ASSERT_EQ(run.messages.size(), 1u) << run.log;
    EXPECT_EQ(run.messages[0], "Scripted,1,2,struct _STRUCTURE_MAPPER *|StructureMapper *,7,11,Top,3");
    EXPECT_EQ(run.grammarName, "Scripted");
}

TEST(LuaApiMapping, ScriptElementEditsResultsAndDynamicEndianness)
{
    MapRun run;
    // The byte order set here is read back by the same script as 2, the value of ENDIAN_BIG.
    MapWithScript("local m = currentMapper m:setDynamicEndianness(orvandine.ENDIAN_BIG) "
                  "local r = m:getCurrentResults() local before = r:getLastResult() "
                  "m:getCurrentLogSrc():logMessageForced('TST', 2, orvandine.SEVERITY_INFO, "
                  "m:getDynamicEndianness() .. ',' .. tostring(before:getElement() ~= nil) .. ',' .. "
                  "tostring(m:getCurrentElement() ~= nil)) return 0",
                  {1, 2}, run);
    EXPECT_EQ(run.rc, 0u) << run.log;
    ASSERT_EQ(run.messages.size(), 1u) << run.log;
    EXPECT_EQ(run.messages[0], "2,true,true");
}

} // namespace
