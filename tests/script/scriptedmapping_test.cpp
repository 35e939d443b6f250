// Script elements inside mapping runs, in Lua and in Python: globals shared
// by the script elements of one run, results scripts reading the results,
// nested mappers of grammar references whose grammars run scripts of either
// language on the mapping thread, a script that re-maps its own structure
// until the level limit, grammar references to URLs, script actions that
// would end the process, scripts that edit the bytes being mapped, the
// mapper's functions given no object, and the gate that keeps a grammar's
// scripts from running.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scriptedmapping.h"

namespace {

struct Language {
    const char *name; // as the grammar file names it
    // Logs the text expression through the running mapper's LogSrc.
    const char *logCall;
};

void PrintTo(const Language &language, std::ostream *pStream)
{
    *pStream << language.name;
}

const Language kLua = {"Lua",
                       "currentMapper:getCurrentLogSrc():logMessageForced('TST', 1, orvandine.SEVERITY_INFO, %s)"};
const Language kPython = {"Python",
                          "currentMapper.getCurrentLogSrc().logMessageForced('TST', 1, SEVERITY_INFO, %s)"};

std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A grammar document around the structures (and scripts).
std::string Document(const std::string &name, const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n<grammar name=\"" + name +
           "\" start=\"id:1\">\n" + body + "</grammar>\n</zelm>\n";
}

// A script element running the source in the language.
std::string ScriptElement(const std::string &name, const char *language, const std::string &source)
{
    return "<scriptelement name=\"" + name + "\"><script name=\"" + name + " script\" type=\"Element\"><source language=\"" +
           language + "\">" + source + "</source></script></scriptelement>\n";
}

class ScriptedMappingRun : public ::testing::TestWithParam<Language> {
protected:
    const Language &lang() const { return GetParam(); }
    bool lua() const { return std::string(lang().name) == "Lua"; }
    // The source that logs the text expression.
    std::string Log(const std::string &expression) const
    {
        std::string call = lang().logCall;
        return Replace(call, "%s", expression);
    }
    std::string Write(const std::string &name, const std::string &text)
    {
        std::string path = dir.file(name);
        vxtest::WriteFile(path, text);
        return path;
    }
    vxtest::TempDir dir;
};

// 8 bytes, two script elements: the second sees the global the first set,
// and both see where they stand.
TEST_P(ScriptedMappingRun, ScriptElementsShareGlobalsAndSeeTheirPlace)
{
    std::string first = lua() ? "shared = 40 " + Log("'first ' .. currentOffset .. ' ' .. remainingSize .. ' ' .. "
                                                     "currentOffsetBits .. ' ' .. remainingSizeBits")
                              : "shared = 40\n" + Log("'first %d %d %d %d' % (currentOffset, remainingSize, "
                                                      "currentOffsetBits, remainingSizeBits)");
    std::string second = lua() ? Log("'second ' .. (shared + 2) .. ' ' .. currentOffset .. ' ' .. remainingSize .. ' ' "
                                     ".. currentStructure:getName() .. ' ' .. currentElement:getName()")
                               : Log("'second %d %d %d %s %s' % (shared + 2, currentOffset, remainingSize, "
                                     "currentStructure.getName(), currentElement.getName())");
    std::string path = Write("g.grammar", Document("Shared", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                                 ScriptElement("One", lang().name, first) +
                                                                 "<number name=\"N\" type=\"integer\" length=\"3\"/>\n" +
                                                                 ScriptElement("Two", lang().name, second) +
                                                                 "<binary name=\"Rest\"/>\n</structure>\n"));
    vxtest::ScriptedMapping m(path, std::string(8, '\x01'));
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    EXPECT_EQ(m.rc, 0u) << m.log.All();
    EXPECT_EQ(m.bFailed, FALSE) << m.log.All();
    EXPECT_EQ(m.Messages("TST"), (std::vector<std::string>{"first 0 8 0 64", "second 42 3 5 Top Two"}));
}

// A results script reads the element of an element result and gets none
// for a structure result.
TEST_P(ScriptedMappingRun, ResultsScriptReadsElementsOfResults)
{
    std::string script =
        lua() ? "function processResult(r) local e = r:getElement() print((r:getName() or '-') .. ' ' .. r:getType() .. ' ' .. "
                "(e and e:getName() or 'none')) end"
              : "def processResult(r):\n    e = r.getElement()\n    print(r.getName() or '-', r.getType(), e.getName() if e "
                "else 'none')\n";
    std::string path = Write("g.grammar", Document("Results", "<scripts><script name=\"Walk\" type=\"ProcessResults\"><source language=\"" +
                                                                  std::string(lang().name) + "\">" + script +
                                                                  "</source></script></scripts>\n"
                                                                  "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                                                                  "<number name=\"A\" type=\"integer\" length=\"1\"/>\n"
                                                                  "<number name=\"B\" type=\"integer\" length=\"1\"/>\n"
                                                                  "</structure>\n"));
    vxtest::ScriptedMapping m(path, "\x01\x02");
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    ASSERT_EQ(m.SetResultScript("Walk"), 0u);
    m.Map();
    EXPECT_EQ(m.rc, 0u) << m.log.All();
    std::vector<std::string> printed;
    for (const std::string &text : m.Messages(lua() ? "LUA" : "PYT"))
        printed.push_back(text);
    const std::string prefix = lua() ? "Lua: '" : "Python: '";
    std::vector<std::string> expected;
    for (const char *line : {"- 1 none", "Top 1 none", "A 3 A", "B 3 B"})
        expected.push_back(prefix + line + "'");
    EXPECT_EQ(printed, expected) << m.log.All();
}

// A grammar reference hands the rest to a grammar whose script elements run
// in the other language, and that grammar refers to a third one in the
// first language: nested mappers make their own engines on the mapping
// thread, and every level's script runs.
TEST_P(ScriptedMappingRun, NestedGrammarsRunTheirScriptsInBothLanguages)
{
    const Language &other = lua() ? kPython : kLua;
    auto logIn = [](const Language &language, const std::string &what) {
        return Replace(language.logCall, "%s", "'" + what + "'");
    };
    std::string inner = Write("inner.grammar",
                              Document("Inner", "<structure name=\"In\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                                                "<number name=\"C\" type=\"integer\" length=\"1\"/>\n" +
                                                    ScriptElement("S3", lang().name, logIn(lang(), "third")) +
                                                    "</structure>\n"));
    std::string middle = Write("middle.grammar",
                               Document("Middle", "<structure name=\"Mid\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                                                  "<number name=\"B\" type=\"integer\" length=\"1\"/>\n" +
                                                      ScriptElement("S2", other.name, logIn(other, "second")) +
                                                      "<grammarref name=\"ToInner\" filename=\"" + inner +
                                                      "\"/>\n</structure>\n"));
    std::string outer = Write("outer.grammar",
                              Document("Outer", "<structure name=\"Out\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                                                "<number name=\"A\" type=\"integer\" length=\"1\"/>\n" +
                                                    ScriptElement("S1", lang().name, logIn(lang(), "first")) +
                                                    "<grammarref name=\"ToMiddle\" filename=\"" + middle +
                                                    "\"/>\n</structure>\n"));
    vxtest::ScriptedMapping m(outer, "\x01\x02\x03\x04");
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    EXPECT_EQ(m.rc, 0u) << m.log.All();
    EXPECT_EQ(m.bFailed, FALSE) << m.log.All();
    EXPECT_EQ(m.Messages("TST"), (std::vector<std::string>{"first", "second", "third"})) << m.log.All();
    EXPECT_NE(m.Result("C"), nullptr) << m.Export();
}

// A script element that maps its own structure again and again stops at the
// structure level limit with a message, on a mapping thread of 8 MiB.
TEST_P(ScriptedMappingRun, ReMappingItsOwnStructureStopsAtTheLevelLimit)
{
    std::string again = lua() ? "currentMapper:mapStructure(currentStructure)"
                              : "currentMapper.mapStructure(currentStructure)";
    std::string path = Write("g.grammar", Document("Again", "<structure name=\"Loop\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                                ScriptElement("Again", lang().name, again) +
                                                                "</structure>\n"));
    vxtest::ScriptedMapping m(path, std::string(16, '\0'));
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    // Lua's own limit of nested calls into C (200) comes first there, at the
    // script's call that would go one level deeper; it is a script error
    // like any other.
    EXPECT_TRUE(m.log.Mentions(lua() ? "Error executing Lua script: '[string \"currentMapper:mapStructure("
                                       "currentStructure...\"]:1: C stack overflow'"
                                     : "Structure recursion level reached '257' - stop here"))
        << m.log.All();
}

// Downloading is the user's action: a grammar reference to an http URL
// fetches nothing (the listening server sees no connection) and the element
// fails with a message.
TEST_P(ScriptedMappingRun, GrammarReferenceToAUrlFetchesNothing)
{
    int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t cb = sizeof(address);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&address), &cb), 0);
    fcntl(server, F_SETFL, O_NONBLOCK);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/remote.grammar";
    // The script element runs before the reference; the referenced grammar
    // would run scripts of its own.
    std::string path = Write("g.grammar", Document("Remote", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                                 ScriptElement("Before", lang().name, Log("'before'")) +
                                                                 "<grammarref name=\"Remote\" filename=\"" + url +
                                                                 "\"/>\n</structure>\n"));
    vxtest::ScriptedMapping m(path, "\x01\x02\x03\x04");
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    EXPECT_EQ(m.Messages("TST"), (std::vector<std::string>{"before"}));
    EXPECT_TRUE(m.log.Mentions(url)) << m.log.All();
    EXPECT_LT(accept(server, nullptr, nullptr), 0) << "the grammar reference connected to the server";
    close(server);
}

// Script actions that would end the process are script errors of the
// element; the mapping ends with a logged error and the process lives on.
TEST_P(ScriptedMappingRun, EndingTheProcessIsAScriptError)
{
    const char *const kLuaSources[] = {"os.exit(1)", "(os.exit or error)('no exit')",
                                       "local f = loadstring(string.dump(function() end)) f()"};
    const char *const kPythonSources[] = {"raise SystemExit(1)", "import sys\nsys.exit()", "exit()",
                                          "import _thread\n_thread.start_new_thread(print, ())"};
    std::vector<std::string> sources;
    if (lua())
        sources.assign(std::begin(kLuaSources), std::end(kLuaSources));
    else
        sources.assign(std::begin(kPythonSources), std::end(kPythonSources));
    for (const std::string &source : sources) {
        std::string path = Write("g.grammar", Document("Exit", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                                   ScriptElement("Exit", lang().name, source) +
                                                                   ScriptElement("After", lang().name, Log("'after'")) +
                                                                   "</structure>\n"));
        vxtest::ScriptedMapping m(path, "\x01\x02");
        ASSERT_EQ(m.rcRead, 0u) << m.log.All();
        m.Map();
        EXPECT_NE(m.rc, 0u) << source;
        bool bError = false;
        for (const auto &msg : m.log.messages)
            bError = bError || msg.severity == SEVERITY_ERROR;
        EXPECT_TRUE(bError) << source << "\n" << m.log.All();
        EXPECT_TRUE(m.Messages("TST").empty()) << source;
    }
}

// A script that inserts and deletes bytes of the array being mapped while
// the walk goes on leaves a consistent array, and the run ends.
TEST_P(ScriptedMappingRun, EditingTheMappedBytesMidRunKeepsTheArrayConsistent)
{
    std::string edit = lua() ? "local a = currentMapper:getCurrentByteArray() for i = 0, 99 do a:insertByte(0, i) end "
                               "a:deleteRange(10, 50) a:fillRange(0, 4, nil, 0) a:replaceByte(1, 255) " +
                                   Log("'length ' .. a:getLength()")
                             : "a = currentMapper.getCurrentByteArray()\nfor i in range(100): a.insertByte(0, i)\n"
                               "a.deleteRange(10, 50)\na.fillRange(0, 4, b'\\x07')\na.replaceByte(1, 255)\n" +
                                   Log("'length %d' % a.getLength()");
    std::string path = Write("g.grammar", Document("Edit", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                                                           "<number name=\"A\" type=\"integer\" length=\"2\"/>\n" +
                                                               ScriptElement("Edit", lang().name, edit) +
                                                               "<number name=\"B\" type=\"integer\" length=\"2\" repeatmax=\"unlimited\"/>\n"
                                                               "</structure>\n"));
    vxtest::ScriptedMapping m(path, std::string(16, '\x05'));
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    EXPECT_EQ(m.rc, 0u) << m.log.All();
    EXPECT_EQ(m.Messages("TST"), (std::vector<std::string>{"length 66"})) << m.log.All();
    BOOL bConsistent = FALSE;
    EXPECT_EQ(ByteArrayCheckConsistency(m.hArray, &bConsistent), 0u);
    EXPECT_TRUE(bConsistent);
    EXPECT_EQ(m.Bytes().size(), 66u);
    (void)m.Export();
}

// Every handle the mapper's functions take, given as nil or None, gives the
// empty result and no crash, and so does a mapper the script made, which is
// in no walk; the run goes on.
TEST_P(ScriptedMappingRun, MapperFunctionsWithoutObjectsGiveEmptyResults)
{
    std::string calls =
        lua() ? "local m = currentMapper " +
                    Log("tostring(m:mapStructure(nil)) .. ' ' .. tostring(m:mapStructureAtPosition(nil, 0, 1)) .. ' ' "
                        ".. tostring(m:mapElementWithSize(nil, 1)) .. ' ' .. "
                        "tostring(orvandine.StructureMapper(m:getCurrentGrammar(), m:getCurrentByteArray(), "
                        "m:getCurrentLogSrc()):mapElementWithSize(currentElement, 1))")
              : "m = currentMapper\n" +
                    Log("'%s %s %s %s' % (m.mapStructure(None), m.mapStructureAtPosition(None, 0, 1), "
                        "m.mapElementWithSize(None, 1), StructureMapper(m.getCurrentGrammar(), m.getCurrentByteArray(), "
                        "m.getCurrentLogSrc()).mapElementWithSize(currentElement, 1))");
    std::string path = Write("g.grammar", Document("Nil", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                              ScriptElement("Nil", lang().name, calls) +
                                                              "<number name=\"A\" type=\"integer\" length=\"1\"/>\n"
                                                              "</structure>\n"));
    vxtest::ScriptedMapping m(path, "\x01");
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    EXPECT_EQ(m.rc, 0u) << m.log.All();
    ASSERT_EQ(m.Messages("TST").size(), 1u) << m.log.All();
    EXPECT_EQ(m.Messages("TST")[0], "0 0 0 0") << m.log.All();
    EXPECT_NE(m.Result("A"), nullptr);
}

// A script element that drops its proxy of the running mapper (and has it
// collected) leaves the mapper alone: the next script element still reaches
// it, and the run and the mapper's end go as usual.
TEST_P(ScriptedMappingRun, DroppingTheMapperProxyLeavesTheMapper)
{
    std::string drop = lua() ? "local m = currentMapper m = nil collectgarbage() collectgarbage()"
                             : "import gc\nm = currentMapper\ndel m\ngc.collect()";
    std::string path = Write("g.grammar", Document("Drop", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                               ScriptElement("Drop", lang().name, drop) +
                                                               "<number name=\"A\" type=\"integer\" length=\"1\"/>\n" +
                                                               ScriptElement("Use", lang().name, Log("'still there'")) +
                                                               "<number name=\"B\" type=\"integer\" length=\"1\"/>\n"
                                                               "</structure>\n"));
    vxtest::ScriptedMapping m(path, "\x01\x02");
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    EXPECT_EQ(m.rc, 0u) << m.log.All();
    EXPECT_EQ(m.Messages("TST"), (std::vector<std::string>{"still there"}));
    EXPECT_NE(m.Result("B"), nullptr);
}

// A script element maps a structure whose own script element runs on the
// same engine, nested inside the first run; both run and the outer one
// consumes what the nested mapping did.
TEST_P(ScriptedMappingRun, NestedMapStructureRunsTheInnerScriptElement)
{
    std::string outer = lua() ? "local g = currentMapper:getCurrentGrammar() local n = "
                                "currentMapper:mapStructure(g:getStructureByName('Inner')) " +
                                    Log("'outer mapped ' .. n")
                              : "n = currentMapper.mapStructure(currentMapper.getCurrentGrammar()."
                                "getStructureByName('Inner'))\n" +
                                    Log("'outer mapped %d' % n");
    std::string inner = Log("'inner'");
    std::string path = Write("g.grammar", Document("Nested", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                                 ScriptElement("Outer", lang().name, outer) +
                                                                 "<number name=\"After\" type=\"integer\" length=\"1\"/>\n"
                                                                 "</structure>\n"
                                                                 "<structure name=\"Inner\" id=\"2\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                                                                 "<number name=\"I\" type=\"integer\" length=\"2\"/>\n" +
                                                                 ScriptElement("InnerScript", lang().name, inner) +
                                                                 "</structure>\n"));
    vxtest::ScriptedMapping m(path, "\x01\x02\x03\x04");
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    EXPECT_EQ(m.rc, 0u) << m.log.All();
    EXPECT_EQ(m.Messages("TST"), (std::vector<std::string>{"inner", "outer mapped 2"})) << m.log.All();
    ASSERT_NE(m.Result("After"), nullptr) << m.Export() << m.log.All();
    FILEPOS start = 0;
    EXPECT_EQ(ResultQueryStartBits(m.Result("After"), &start), 0u);
    EXPECT_EQ(start, 16);
}

// The mapper's script gate: a grammar it refuses maps nothing, so neither
// its script element nor its element script runs (each would leave a file),
// whether it is the run's own grammar or one that grammar references
// directly or through another grammar.  The refusal is logged with the
// file's name, the gate is asked once per grammar, and the referencing
// grammar's own script and elements still map; a gate that allows lets
// every script run.
TEST_P(ScriptedMappingRun, ScriptGateKeepsARefusedGrammarFromRunningScriptsAtAnyDepth)
{
    const struct {
        int depth; // grammar references between the run's grammar and the refused one
        bool allowed;
    } cases[] = {{0, false}, {1, false}, {2, false}, {0, true}, {1, true}, {2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.allowed ? ", allowed" : ", refused"));
        vxtest::TempDir folder;
        const std::string elementMark = folder.file("element-script-ran");
        const std::string scriptMark = folder.file("script-element-ran");
        auto mark = [this](const std::string &file) {
            return lua() ? "local f = io.open('" + file + "', 'a') f:write('ran') f:close()"
                         : "open('" + file + "', 'a').write('ran')";
        };
        std::string path = folder.file("inner.grammar");
        vxtest::WriteFile(path, Document("Inner", "<structure name=\"In\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                                                  "<number name=\"C\" type=\"integer\" length=\"1\"><script name=\"Mark\" "
                                                  "type=\"Element\"><source language=\"" +
                                                      std::string(lang().name) + "\">" + mark(elementMark) +
                                                      "</source></script></number>\n" +
                                                      ScriptElement("S", lang().name, mark(scriptMark)) +
                                                      "</structure>\n"));
        const std::string refused = path;
        for (int level = 0; level < c.depth; ++level) {
            std::string referring = folder.file("level" + std::to_string(level) + ".grammar");
            vxtest::WriteFile(referring, Document("Level", "<structure name=\"L" + std::to_string(level) +
                                                               "\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                                                               "<number name=\"N" + std::to_string(level) +
                                                               "\" type=\"integer\" length=\"1\"/>\n" +
                                                               ScriptElement("Own" + std::to_string(level), lang().name,
                                                                             Log("'own " + std::to_string(level) + "'")) +
                                                               "<grammarref name=\"Ref\" repeatmin=\"0\" filename=\"" +
                                                               path + "\"/>\n</structure>\n"));
            path = referring;
        }
        vxtest::ScriptedMapping m(path, "\x01\x02\x03\x04");
        ASSERT_EQ(m.rcRead, 0u) << m.log.All();
        struct Gate {
            std::string refused;
            bool allowed;
            std::vector<std::string> asked;
        } gate{refused, c.allowed, {}};
        auto decide = [](void *p, HGRAMMAR, HSTRING hFileName, BOOL *pbAllowed) -> RC {
            auto *g = static_cast<Gate *>(p);
            const char *psz = hFileName != nullptr ? StringGetUtf8String(hFileName) : nullptr;
            g->asked.push_back(psz != nullptr ? psz : "");
            if (!g->allowed && g->asked.back() == g->refused)
                *pbAllowed = FALSE;
            return RC_SUCCESS;
        };
        ASSERT_EQ(StructureMapperSetScriptGate(m.hMapper, decide, &gate), 0u);
        m.Map();
        EXPECT_EQ(m.rc, 0u) << m.log.All();
        EXPECT_EQ(access(elementMark.c_str(), F_OK) == 0, c.allowed) << m.log.All();
        EXPECT_EQ(access(scriptMark.c_str(), F_OK) == 0, c.allowed) << m.log.All();
        EXPECT_EQ(m.log.Has("The scripts of 'inner.grammar' were not allowed to run, so it maps nothing."), !c.allowed)
            << m.log.All();
        // Each grammar once, from the run's own one inwards.
        EXPECT_EQ(gate.asked.size(), static_cast<size_t>(c.depth + 1));
        if (!gate.asked.empty())
            EXPECT_EQ(gate.asked.back(), refused);
        EXPECT_EQ(m.Result("C") != nullptr, c.allowed) << m.Export();
        // The referencing grammars map their own elements and scripts (the
        // reference may fail here).
        std::vector<std::string> own;
        for (int level = c.depth - 1; level >= 0; --level) {
            own.push_back("own " + std::to_string(level));
            EXPECT_NE(m.Result(("N" + std::to_string(level)).c_str()), nullptr) << m.Export();
        }
        EXPECT_EQ(m.Messages("TST"), own) << m.log.All();
        EXPECT_EQ(m.bFailed, c.depth == 0 && !c.allowed ? TRUE : FALSE) << m.log.All();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptedMappingRun, ::testing::Values(kLua, kPython),
                         [](const auto &info) { return std::string(info.param.name); });

// A script element returning more bytes than there are consumes what there
// is and says so (Lua: Python scripts return nothing).
TEST(ScriptedMappingLua, ReturnedLengthBeyondTheDataIsCut)
{
    vxtest::TempDir dir;
    std::string path = dir.file("g.grammar");
    vxtest::WriteFile(path, Document("Long", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                 ScriptElement("Long", "Lua", "return 100") +
                                                 "</structure>\n"));
    vxtest::ScriptedMapping m(path, std::string(8, '\0'));
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    m.Map();
    EXPECT_EQ(m.rc, 0u) << m.log.All();
    EXPECT_TRUE(m.log.Has("Scripting element returned length '800' bits but only 64 bits available")) << m.log.All();
}

// A structure of script elements only, over 8 bytes: the elements add no
// results, yet the structure keeps its own result over the bytes they used,
// whether they use them all or leave some at the end.
TEST(ScriptedMappingLua, StructureOfScriptElementsKeepsItsResult)
{
    const struct {
        const char *third;   // what the third element returns
        const char *message; // logged, or NULL
    } cases[] = {
        {"return 6", nullptr},
        {"return 100", "Scripting element returned length '800' bits but only 48 bits available"},
        {"return 2", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.third);
        vxtest::TempDir dir;
        std::string path = dir.file("g.grammar");
        vxtest::WriteFile(path, Document("Scripts", "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n" +
                                                        ScriptElement("First", "Lua", "return 2") +
                                                        ScriptElement("Second", "Lua", "local nothing = 0") +
                                                        ScriptElement("Third", "Lua", c.third) + "</structure>\n"));
        vxtest::ScriptedMapping m(path, std::string(8, '\x07'));
        ASSERT_EQ(m.rcRead, 0u) << m.log.All();
        m.Map();
        EXPECT_EQ(m.rc, 0u) << m.log.All();
        EXPECT_EQ(m.bFailed, FALSE) << m.log.All();
        if (c.message != nullptr)
            EXPECT_TRUE(m.log.Has(c.message)) << m.log.All();
        HRESULT hTop = m.Result("Top");
        ASSERT_NE(hTop, nullptr) << m.Export() << m.log.All();
        FILEPOS start = -1, length = -1;
        EXPECT_EQ(ResultQueryStartBits(hTop, &start), 0u);
        EXPECT_EQ(ResultQueryLengthBits(hTop, &length), 0u);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(length, 64) << m.Export();
        EXPECT_NE(m.Export().find("Top"), std::string::npos) << m.Export();
    }
}

} // namespace
