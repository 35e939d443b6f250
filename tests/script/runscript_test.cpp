// The runscript tool against a table of scripts: the lines it prints (log
// messages, returned values, the code) and its exit status, for both
// languages, script errors, hostile input and bad arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runscripttool.h"
#include "testsupport.h"

namespace {

using vxtest::Lines;
using vxtest::Outcome;
using vxtest::Quote;
using vxtest::RunScript;
using vxtest::RunSource;

// One row of the table below: a script, how to run it and the whole standard output it must give.
// Adding a row is enough to add a test, since the parameterised test at the end of the table runs
// each row in its own process with its own temporary directory.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // Put before the script's path on the command line. With no language flag the tool takes the
    // script as Lua.
    std::vector<std::string> flags;
    // Written to the script file as it stands, so a row may hold bytes that are not valid UTF-8.
    std::string source;
    std::vector<std::string> expected; // every line printed, RC line included
};

// First line of the traceback for scripts that parse but then raise. Rows with a syntax error do
// not have it: they start with "Error parsing Python script" instead. This string and the next
// must stay above the table, whose rows copy them while the file's globals are initialised in
// order of definition.
const std::string kTraceback = "PYT|2000|2|Python: 'Traceback (most recent call last):'";
// Closes the messages of each failing Python row, after the traceback or syntax error and right
// before "RC|38", whether the script failed to parse or to run.
const std::string kPythonFailed = "SCR|2000|2|Error executing Python script: 'PyRun_SimpleStringFlags'";

// Expected lines come in a fixed order: log messages, then one RET line for each returned value,
// then RC. So in LuaReturnsSeveral the message about the table, the fourth value, stands before
// the RET line of the first. A value of an unhandled type still gets its line, "RET|none|". A
// newline inside a text is printed as backslash and n, which keeps a record on one line, while
// tabs and invalid bytes come through unchanged. The mask drops log messages only: with "--mask 2"
// the print line, marked 4, is gone but RET and RC remain.
const Case kCases[] = {
    // ---- Lua output and returned values
    {"LuaPrintSeveralAndNone", {}, "print(\"a\",1,nil) print()",
     {"LUA|2000|4|Lua: 'a\t1\tnil'", "LUA|2000|4|Lua: ''", "RC|0"}},
    {"LuaPrintUsesTostring", {"--lua"}, "print(setmetatable({}, {__tostring=function() return 'T' end}), 1.5, true)",
     {"LUA|2000|4|Lua: 'T\t1.5\ttrue'", "RC|0"}},
    {"LuaPrintTostringNotString", {}, "print(setmetatable({}, {__tostring=function() return {} end}))",
     {"SCR|2000|2|Error executing Lua script: '[string \"print(setmetatable({}, {__tostring=function...\"]:1: "
      "'tostring' must return a string to 'print''",
      "RC|37"}},
    {"LuaReturnsNumber", {}, "return 12", {"RET|float|12", "RC|0"}},
    {"LuaReturnsTrue", {}, "return true", {"RET|boolean|true", "RC|0"}},
    {"LuaReturnsNothing", {}, "return", {"RC|0"}},
    {"LuaReturnsNil", {}, "return nil",
     {"SCR|2000|2|Unhandled script return value of type 'nil'", "RET|none|", "RC|0"}},
    {"LuaReturnsSeveral", {}, "return 0.5, 'x\\ny', false, {}, -3",
     {"SCR|2000|2|Unhandled script return value of type 'table'", "RET|float|0.5", "RET|string|x\\ny",
      "RET|boolean|false", "RET|none|", "RET|float|-3", "RC|0"}},
    {"LuaMaskFiltersInfo", {"--mask", "2"}, "print('hidden') return 1", {"RET|float|1", "RC|0"}},
    // ---- Lua errors
    {"LuaLoadError", {}, "x = = 1",
     {"SCR|2000|2|Error loading Lua script: '[string \"x = = 1\"]:1: unexpected symbol near '=''", "RC|37"}},
    {"LuaRunError", {}, "error(\"boom\",0)", {"SCR|2000|2|Error executing Lua script: 'boom'", "RC|37"}},
    {"LuaRunErrorWithPosition", {}, "local x = nil\nreturn x.y",
     {"SCR|2000|2|Error executing Lua script: '[string \"local x = nil...\"]:2: attempt to index local 'x' (a nil "
      "value)'",
      "RC|37"}},
    {"LuaTableErrorValue", {}, "error({})",
     {"SCR|2000|2|Error executing Lua script: '(error object is a table value)'", "RC|37"}},
    {"LuaNumberErrorValue", {}, "error(12.5, 0)", {"SCR|2000|2|Error executing Lua script: '12.5'", "RC|37"}},
    {"LuaNilErrorValue", {}, "error()",
     {"SCR|2000|2|Error executing Lua script: '(error object is a nil value)'", "RC|37"}},
    {"LuaEndlessRecursion", {}, "local function f() return 1 + f() end f()",
     {"SCR|2000|2|Error executing Lua script: '[string \"local function f() return 1 + f() end f()\"]:1: stack "
      "overflow'",
      "RC|37"}},
    {"LuaErroringGlobalsTable", {}, "setmetatable(_G, {__newindex=function() error('no',0) end}) x = 1",
     {"SCR|2000|2|Error executing Lua script: 'no'", "RC|37"}},
    {"LuaNoOsExit", {}, "return os.exit", {"SCR|2000|2|Unhandled script return value of type 'nil'", "RET|none|",
                                           "RC|0"}},
    {"LuaBinaryChunkAsScript", {}, std::string("\x1bLua\x51\x00", 6).substr(0, 5) + "xyz",
     {"SCR|2000|2|Error loading Lua script: 'attempt to load a binary chunk'", "RC|37"}},
    {"LuaBinaryChunkThroughLoadstring", {}, "return loadstring(string.dump(function() end))",
     {"SCR|2000|2|Unhandled script return value of type 'nil'", "RET|none|",
      "RET|string|attempt to load a binary chunk", "RC|0"}},
    {"LuaBinaryChunkThroughLoad", {},
     "local s = string.dump(function() end) local done = false\n"
     "return load(function() if done then return nil end done = true return s end)",
     {"SCR|2000|2|Unhandled script return value of type 'nil'", "RET|none|",
      "RET|string|attempt to load a binary chunk", "RC|0"}},
    {"LuaTextThroughLoad", {}, "local parts = {'return ', '4', '2'}\n"
                               "return load(function() return table.remove(parts, 1) end)()",
     {"RET|float|42", "RC|0"}},
    {"LuaBinaryChunkThroughFiles", {},
     "local path = os.tmpname() local f = io.open(path, 'wb') f:write(string.dump(function() end)) f:close()\n"
     "local fn, e1 = loadfile(path) local ok, e2 = pcall(dofile, path)\n"
     "package.path = path local ok3, e3 = pcall(require, 'binarymodule') os.remove(path)\n"
     "local refused = 'attempt to load a binary chunk'\n"
     "print(fn, e1 == refused, ok, e2 == refused, ok3, e3:find(refused, 1, true) ~= nil)",
     {"LUA|2000|4|Lua: 'nil\ttrue\tfalse\ttrue\tfalse\ttrue'", "RC|0"}},
    {"LuaTextThroughFiles", {},
     "local path = os.tmpname() local f = io.open(path, 'w')\n"
     "f:write('#!/usr/bin/lua\\nreturn debug.getinfo(1, \"l\").currentline') f:close()\n"
     "package.path = path\n"
     "local a, b, c = loadfile(path)(), dofile(path), require('textmodule') os.remove(path)\n"
     "print(a, b, c, loadfile('/nonexistent/x.lua'))",
     {"LUA|2000|4|Lua: '2\t2\t2\tnil\tcannot open /nonexistent/x.lua: No such file or directory'", "RC|0"}},
    {"LuaDeepNesting", {}, "return " + std::string(100000, '(') + "1" + std::string(100000, ')'),
     {"SCR|2000|2|Error loading Lua script: '[string \"return " + std::string(56, '(') +
          "...\"]:1: chunk has too many syntax levels'",
      "RC|37"}},
    {"LuaInvalidUtf8", {}, "return '\xff\xfe'", {"RET|string|\xff\xfe", "RC|0"}},
    // ---- Python output
    {"PythonOutput", {"--python"},
     "print(\"x\"); import sys; sys.stdout.write(\"a\"); sys.stdout.write(\"b\\n\"); sys.stderr.write(\"oops\\n\")",
     {"PYT|2000|4|Python: 'x'", "PYT|2000|4|Python: 'ab'", "PYT|2000|2|Python: 'oops'", "RC|0"}},
    {"PythonWriteWaitsForNewline", {"--python"}, "import sys\nsys.stdout.write('a')\nsys.stdout.write('b')\nprint('c')",
     {"PYT|2000|4|Python: 'abc'", "RC|0"}},
    {"PythonPartialLineAtEnd", {"--python"}, "import sys\nsys.stdout.write('tail')",
     {"PYT|2000|4|Python: 'tail'", "RC|0"}},
    {"PythonSeveralLinesOneWrite", {"--python"}, "print('a\\nb')", {"PYT|2000|4|Python: 'a\\nb'", "RC|0"}},
    {"PythonStderrPrint", {"--python"}, "import sys\nprint('e', file=sys.stderr, flush=True)",
     {"PYT|2000|2|Python: 'e'", "RC|0"}},
    {"PythonWriterSurface", {"--python"}, "import sys\nprint(sys.stdout.encoding, sys.stdout.flush())",
     {"PYT|2000|4|Python: 'utf-8 None'", "RC|0"}},
    {"PythonNoReturnedValues", {"--python"}, "x = 12", {"RC|0"}},
    // ---- Python errors
    {"PythonTraceback", {"--python"}, "1/0",
     {kTraceback, "PYT|2000|2|Python: '  File \"script\", line 1, in <module>'",
      "PYT|2000|2|Python: 'ZeroDivisionError: division by zero'", kPythonFailed, "RC|38"}},
    {"PythonSyntaxError", {"--python"}, "def f(:",
     {"SCR|2000|2|Error parsing Python script", "PYT|2000|2|Python: '  File \"script\", line 1'",
      "PYT|2000|2|Python: '    def f(:'", "PYT|2000|2|Python: '          ^'",
      "PYT|2000|2|Python: 'SyntaxError: invalid syntax'", kPythonFailed, "RC|38"}},
    {"PythonSystemExit", {"--python"}, "raise SystemExit(3)",
     {kTraceback, "PYT|2000|2|Python: '  File \"script\", line 1, in <module>'", "PYT|2000|2|Python: 'SystemExit: 3'",
      kPythonFailed, "RC|38"}},
    {"PythonSysExit", {"--python"}, "import sys\nsys.exit()",
     {kTraceback, "PYT|2000|2|Python: '  File \"script\", line 2, in <module>'", "PYT|2000|2|Python: 'SystemExit'",
      kPythonFailed, "RC|38"}},
    {"PythonThreadRefused", {"--python"}, "import _thread\n_thread.start_new_thread(print, ())",
     {kTraceback, "PYT|2000|2|Python: '  File \"script\", line 2, in <module>'",
      "PYT|2000|2|Python: 'RuntimeError: threads are not available to scripts'", kPythonFailed, "RC|38"}},
    {"PythonEndlessRecursion", {"--python"}, "def f(): return f()\ntry:\n    f()\nexcept RecursionError as e:\n    print(e)",
     {"PYT|2000|4|Python: 'maximum recursion depth exceeded'", "RC|0"}},
    {"PythonNonExceptionRaised", {"--python"}, "raise 5",
     {kTraceback, "PYT|2000|2|Python: '  File \"script\", line 1, in <module>'",
      "PYT|2000|2|Python: 'TypeError: exceptions must derive from BaseException'", kPythonFailed, "RC|38"}},
    {"PythonInvalidUtf8", {"--python"}, "x = '\xff'",
     {"SCR|2000|2|Error parsing Python script", "PYT|2000|2|Python: '  File \"script\", line 1'",
      "PYT|2000|2|Python: '    x = '\xef\xbf\xbd''", "PYT|2000|2|Python: '           ^'",
      "PYT|2000|2|Python: 'SyntaxError: (unicode error) 'utf-8' codec can't decode byte 0xff in position 0: invalid "
      "start byte'",
      kPythonFailed, "RC|38"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing test would describe its parameter as a dump of the object's bytes.
void PrintTo(const Case &c, std::ostream *pStream)
{
    *pStream << c.name;
}

// Needs no members: RunSource makes the script file and its directory anew for each case, so no
// state passes from one row to the next.
class RunscriptCase : public ::testing::TestWithParam<Case> {};

TEST_P(RunscriptCase, PrintsExpectedLines)
{
    const Case &c = GetParam();
    Outcome o = RunSource(c.flags, c.source);
    // Holds for the failing scripts too. The exit status tells whether the tool could do its job;
    // how the script fared is in the RC line, such as 37 or 38.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // Compares the output as a whole, so an extra, missing or reordered line fails the case. Lines
    // ends each entry with a newline: the row LuaReturnsNumber expects "RET|float|12\nRC|0\n".
    EXPECT_EQ(o.out, Lines(c.expected)) << o.err;
}

// Names the tests after their rows instead of by index, so a single row can be picked with a test
// filter and keeps its name when others are inserted.
INSTANTIATE_TEST_SUITE_P(Scripts, RunscriptCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Scripts of 10 MB run (and are not shown whole in any message).
TEST(Runscript, TenMegabyteScripts)
{
    // A comment of 10,485,760 characters followed by one real statement. The newline ends the
    // comment; without it the return would be swallowed and no RET line would appear. Getting the
    // value 1 thus shows that the text was read to its very end.
    std::string lua = "--" + std::string(10 * 1024 * 1024, 'x') + "\nreturn 1";
    Outcome o = RunSource({}, lua);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, Lines({"RET|float|1", "RC|0"}));
    // The same shape for Python, where the print after the long comment line proves that the end
    // of the script was reached.
    std::string python = "#" + std::string(10 * 1024 * 1024, 'x') + "\nprint(1)";
    o = RunSource({"--python"}, python);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, Lines({"PYT|2000|4|Python: '1'", "RC|0"}));
    // A huge error message is cut by the log, not by a crash.
    std::string longError = "error(string.rep('e', 5000000), 0)";
    // Level 0 keeps Lua from putting a position before the message, so the text begins with the
    // e's that the check below looks for.
    o = RunSource({}, longError);
    EXPECT_EQ(o.exitCode, 0);
    // Only the start of the message is compared, which leaves the length at which the log cuts it
    // open.
    EXPECT_NE(o.out.find("SCR|2000|2|Error executing Lua script: 'eee"), std::string::npos);
    // The newline in the pattern makes sure the code ends there, so that 370 would not pass for
    // 37.
    EXPECT_NE(o.out.find("RC|37\n"), std::string::npos);
}

TEST(Runscript, PythonDeepNesting)
{
    // The brackets are balanced, 100,000 opening and as many closing, so the depth alone can be
    // what the parser rejects.
    Outcome o = RunSource({"--python"}, "x = " + std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(o.exitCode, 0);
    // Looks for the one telling line rather than comparing the whole output, so the other lines
    // printed with the syntax error are not pinned down.
    EXPECT_NE(o.out.find("PYT|2000|2|Python: 'SyntaxError: too many nested parentheses'\n"), std::string::npos);
    EXPECT_NE(o.out.find("RC|38\n"), std::string::npos);
}

// Script text is C text inside the engines: a NUL byte is refused with a
// message and a code rather than cutting the script short.
TEST(Runscript, NulByteRefused)
{
    for (const char *pszFlag : {"--lua", "--python"}) {
        // The length 14 is given because the constructor would otherwise stop at the NUL, after
        // five characters. It must be adjusted when the literal changes. The part before the NUL,
        // "x = 1", is valid in both languages, so a script cut short there would end with "RC|0"
        // and be caught below.
        Outcome o = RunSource({pszFlag}, std::string("x = 1\0 error()", 14));
        EXPECT_EQ(o.exitCode, 0);
        // The code is the only line on standard output: the refusal is no log message of an engine
        // and goes to standard error.
        EXPECT_EQ(o.out, "RC|8\n");
        // The offset counts from zero: "x = 1" fills 0 to 4, so the NUL is at 5.
        EXPECT_NE(o.err.find("holds a NUL byte at offset 5"), std::string::npos) << o.err;
    }
}

TEST(Runscript, StandardInput)
{
    vxtest::TempDir dir;
    std::string path = dir.file("in.lua");
    vxtest::WriteFile(path, "return 7");
    // The argument "-" stands for standard input, which is fed from the file. No language flag is
    // given, so the text runs as Lua.
    Outcome o = RunScript({"-"}, dir, path);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "RET|float|7\nRC|0\n");
}

TEST(Runscript, BadArgumentsAndUnreadableFiles)
{
    vxtest::TempDir dir;
    std::string script = dir.file("ok.lua");
    // A script that works, so that in the rows using it only the arguments can be at fault. If the
    // tool ran it regardless, its output would break the check for empty standard output.
    vxtest::WriteFile(script, "return 1");
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--bogus", script},
        {"--mask", "zz", script},
        {"--mask", "-1", script},
        {"--mask"},
        {script, script},
        {dir.file("missing.lua")},
        {dir.path()},
    };
    // The rows are, in order: no arguments, an unknown flag, a mask that is no number, a negative
    // mask, a mask without its value, two scripts, a file that does not exist and a directory in
    // place of a file.
    for (const auto &args : bad) {
        Outcome o = RunScript(args, dir);
        // Status 2 sets a call that never got to run a script apart from a script that failed,
        // which exits with 0. The first row is empty, hence the test before args[0] is read.
        EXPECT_EQ(o.exitCode, 2) << (args.empty() ? std::string("(none)") : args[0]);
        // Not even an RC line is printed, as there is no script result to report; the complaint
        // goes to standard error.
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err, "");
    }
}

} // namespace
