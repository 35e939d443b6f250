// Lua and Python offer the same scripting API: every class, constructor,
// method, attribute, module function and constant of the API table that
// Lua has is there in Python too (and the other way round for the rows of
// both), and one table of scripts, written once per language, logs the same
// values in both (byte edits, readers, contracts, log calls, results,
// structures).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runscripttool.h"
#include "scriptenvironment.h"

namespace {

using Lines = std::vector<std::string>;

// Cuts the line at each separator and keeps empty fields, so there is at least one field even for
// an empty line, and reading f[0] is valid. "row | - | Value" with " | " gives "row", "-" and
// "Value". The separator must not be empty, or the search would not move on.
std::vector<std::string> Split(const std::string &line, const std::string &separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at = line.find(separator); at != std::string::npos; at = line.find(separator, start)) {
        fields.push_back(line.substr(start, at - start));
        start = at + separator.size();
    }
    fields.push_back(line.substr(start));
    return fields;
}

// The rows of the API table.
struct Api {
    struct Class {
        // name is used for the class in scripts; readable is the key of its metatable in the Lua
        // registry.
        std::string name, readable;
    };
    struct Row {
        // A py of "-" marks a row that Python does not have, and a cls of "-" a row that belongs
        // to no class. The kind decides which check is written for the row.
        std::string py, cls, kind, name;
    };
    struct Constant {
        std::string name, value;
    };
    std::vector<Class> classes;
    std::vector<Row> rows;
    std::vector<Constant> constants;

    // Picks the class, row and constant lines by their first field and passes over other or
    // shorter lines without a word. A file that cannot be opened gives an empty table, so a caller
    // has to check the counts before relying on it.
    static Api Read()
    {
        Api api;
        std::ifstream in(std::string(VX_SOURCE_DIR) + "/script/gen/api.table");
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f = Split(line, " | ");
            if (f[0] == "class" && f.size() >= 5)
                api.classes.push_back({f[1], f[4]});
            else if (f[0] == "row" && f.size() >= 5)
                api.rows.push_back({f[1], f[2], f[3], f[4]});
            else if (f[0] == "const" && f.size() >= 3)
                api.constants.push_back({f[1], f[2]});
        }
        return api;
    }
    // The pointer refers into classes, so it is valid only as long as that vector is neither
    // changed nor destroyed. An unknown name gives null.
    const Class *Find(const std::string &name) const
    {
        for (const Class &c : classes)
            if (c.name == name)
                return &c;
        return nullptr;
    }
};

// The checks of one row in Lua (none for rows only Python has).
std::string LuaCheck(const Api &api, const Api::Row &row)
{
    // Null has two meanings here: with a cls of "-" the row is a module function and is still
    // checked, with any other name the class is unknown to the table and the row is skipped.
    const Api::Class *pClass = api.Find(row.cls);
    // The iterator classes are Python's own.
    if (pClass == nullptr && row.cls != "-")
        return "";
    std::string meta = pClass != nullptr ? "debug.getregistry()['" + pClass->readable + "']" : "{}";
    // The label goes into a quoted string of the script and comes back in the output when the
    // check fails.
    std::string what = row.cls + "." + row.name + " (" + row.kind + ")";
    std::string cond;
    // Methods, getters and setters are looked up in separate tables of the class's metatable,
    // constructors and functions in the module. A row "func" named f becomes type(orvandine['f'])
    // == 'function'. Kinds not listed, such as pymethod and field_get, give no check.
    if (row.kind == "method")
        cond = "type(" + meta + "['.fn']['" + row.name + "']) == 'function'";
    else if (row.kind == "new")
        cond = "type(orvandine['" + row.cls + "']) == 'function'";
    else if (row.kind == "delete")
        cond = "type(" + meta + ".__gc) == 'function'";
    else if (row.kind == "dummy_get")
        cond = meta + "['.get']['" + row.name + "'] ~= nil";
    else if (row.kind == "dummy_set")
        cond = meta + "['.set']['" + row.name + "'] ~= nil";
    else if (row.kind == "func")
        cond = "type(orvandine['" + row.name + "']) == 'function'";
    else if (row.kind == "register")
        cond = "type(" + meta + ") == 'table'";
    else
        return "";
    // The condition is wrapped in a function so that it is evaluated inside check, where an error,
    // such as indexing a missing metatable, counts as a missing name instead of ending the script.
    return "check(function() return " + cond + " end, '" + what + "')\n";
}

// The checks of one row in Python (none for rows only Lua has).
std::string PythonCheck(const Api::Row &row)
{
    if (row.py == "-")
        return "";
    std::string what = row.cls + "." + row.name + " (" + row.kind + ")";
    std::string cond;
    // Most kinds are looked for twice: in the low-level module _orvandine under a flat name such
    // as Class_name_get, and in the class or module that scripts use. A row can therefore fail
    // when only one of the two layers lacks it.
    if (row.kind == "method" || row.kind == "pymethod")
        cond = "callable(getattr(" + row.cls + ", '" + row.name + "'))";
    else if (row.kind == "new")
        cond = "callable(_orvandine.new_" + row.cls + ") and isinstance(" + row.cls + ", type)";
    else if (row.kind == "delete")
        cond = "callable(_orvandine.delete_" + row.cls + ")";
    else if (row.kind == "dummy_get" || row.kind == "field_get")
        cond = "callable(_orvandine." + row.cls + "_" + row.name + "_get) and isinstance(" + row.cls + "." +
               row.name + ", property)";
    else if (row.kind == "dummy_set" || row.kind == "field_set")
        cond = "callable(_orvandine." + row.cls + "_" + row.name + "_set) and " + row.cls + "." + row.name +
               ".fset is not None";
    else if (row.kind == "func")
        cond = "callable(_orvandine." + row.name + ") and callable(" + row.name + ")";
    else if (row.kind == "register")
        cond = "callable(_orvandine." + row.cls + "_swigregister)";
    else
        return "";
    // An ordinary method also needs its flat function in _orvandine. A pymethod is looked for on
    // the class alone.
    if (row.kind == "method")
        cond += " and callable(_orvandine." + row.cls + "_" + row.name + ")";
    // The lambda delays the lookup until check calls it inside its try block, so a missing name is
    // recorded and the checks after it still run.
    return "check(lambda: " + cond + ", '" + what + "')\n";
}

// An engine of the language with a global "log" (a LogSrc of its log).
class Engine : public vxtest::TestEngine {
public:
    // The language is kept as well because Output needs it to recognise what the script printed.
    explicit Engine(SCRIPT_LANGUAGE language) : TestEngine(language), m_language(language)
    {
        EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(get(), "log", "LogSrc", log.src()), 0u);
    }
    // What the script printed, without the language's prefix, and the
    // messages of module TST as "TST|number|severity|text".
    Lines Output() const
    {
        // Returns the lines in the order they were logged, with both sources mixed. Messages of
        // other modules, and of the language's own module at other severities, are left out, so an
        // error text does not show up here.
        Lines lines;
        const std::string prefix = m_language == SCRIPT_LANGUAGE_LUA ? "Lua: '" : "Python: '";
        const char *pszModule = m_language == SCRIPT_LANGUAGE_LUA ? "LUA" : "PYT";
        for (const auto &m : log.messages) {
            // Printed text is logged between quotes, and the length leaves out the prefix and the
            // closing one: "Lua: 'abc'" has 10 characters, minus 6 for the prefix and 1 for the
            // quote, which leaves "abc".
            if (m.module == pszModule && m.severity == SEVERITY_INFO && m.text.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(m.text.substr(prefix.size(), m.text.size() - prefix.size() - 1));
            else if (m.module == "TST")
                lines.push_back("TST|" + std::to_string(m.number) + "|" + std::to_string(m.severity) + "|" + m.text);
        }
        return lines;
    }

private:
    SCRIPT_LANGUAGE m_language;
};

TEST(ApiParity, EveryNameOfTheTableIsThereInBothLanguages)
{
    Api api = Api::Read();
    // The counts guard against a table that was not found or not parsed, with which all checks
    // below would pass for lack of names. The 58 is used again in the expected totals, so all
    // three places change together.
    ASSERT_EQ(api.constants.size(), 58u);
    ASSERT_GT(api.rows.size(), 200u);
    // check counts each call and notes the label when the function raises an error or returns
    // something false. pcall keeps one missing name from hiding the others.
    std::string lua = "missing = {} n = 0\n"
                      "function check(f, what) n = n + 1 local ok, r = pcall(f) if not (ok and r) then "
                      "missing[#missing + 1] = what end end\n";
    std::string python = "missing = []\nn = 0\n"
                         "def check(f, what):\n    global n\n    n += 1\n    try:\n        ok = f()\n"
                         "    except Exception:\n        ok = False\n    if not ok:\n        missing.append(what)\n";
    // The number of checks written for each language. The script prints how many it ran, and the
    // two must agree.
    int cLua = 0, cPython = 0;
    Lines luaOnly;
    for (const Api::Row &row : api.rows) {
        std::string l = LuaCheck(api, row), p = PythonCheck(row);
        cLua += l.empty() ? 0 : 1;
        cPython += p.empty() ? 0 : 1;
        lua += l;
        python += p;
        // A row that gives a Lua check but is marked as absent from Python is an exception to the
        // parity and has to be in the expected list below.
        if (!l.empty() && row.py == "-")
            luaOnly.push_back(row.cls + "." + row.name);
    }
    // What Lua has, Python has too, but for the two text forms, which are
    // Python's str() of the proxy.
    EXPECT_EQ(luaOnly, (Lines{"Value.tostring", "Result.__str__"}));
    // Covers the two names missing from the Python rows by calling str() on a value and on a
    // result. It is not a row of the table, so the count is raised by hand.
    python += "check(lambda: str(Value()) != '' and str(Results().addStructureStart(None, 0, 'x')) != '', 'text forms')\n";
    ++cPython;
    for (const Api::Constant &c : api.constants) {
        // Values are compared as text. One that starts with a quote is already a string literal
        // and is used as it stands; a number such as 3 is passed through tostring on the right
        // side too.
        lua += "check(function() return tostring(orvandine." + c.name + ") == " +
               (c.value[0] == '"' ? c.value : "tostring(" + c.value + ")") + " end, '" + c.name + "')\n";
        // Python has each constant twice, in the module and in _orvandine, and both have to agree.
        python += "check(lambda: str(" + c.name + ") == str(" + c.value + ") and _orvandine." + c.name + " == " +
                  c.name + ", '" + c.name + "')\n";
    }
    // The total comes first, then a line for each missing name. The comparison below expects the
    // total alone, so a failure lists the missing names itself.
    lua += "print(n .. ' checked') for _, m in ipairs(missing) do print('missing ' .. m) end\n";
    python += "print('%d checked' % n)\nfor m in missing: print('missing ' + m)\n";

    Engine luaEngine(SCRIPT_LANGUAGE_LUA), pythonEngine(SCRIPT_LANGUAGE_PYTHON);
    // Stops the test if the script does not run, as its output would say nothing about the names
    // then; the engine's messages are shown to explain why.
    ASSERT_EQ(luaEngine.Run(lua), 0u) << vxtest::Lines(luaEngine.Texts());
    ASSERT_EQ(pythonEngine.Run(python), 0u) << vxtest::Lines(pythonEngine.Texts());
    EXPECT_EQ(luaEngine.Output(), (Lines{std::to_string(cLua + 58) + " checked"}));
    EXPECT_EQ(pythonEngine.Output(), (Lines{std::to_string(cPython + 58) + " checked"}));
}

// One script, written once per language, and the lines both must log.
struct Parity {
    const char *name;
    const char *lua;
    // Written so that it prints the same text as the Lua script: where the languages name a value
    // differently, as with None and nil or True and true, the script prints the Lua spelling by
    // hand.
    const char *python;
    // Compared in full and in order. In "TST|7|3|100% done" the number is 7 and the severity 3,
    // and the percent sign shows that the text is not taken as a format.
    Lines expected;
};

// Googletest finds this function through the namespace of Parity and uses it to print the
// parameter; without it, the failure text would show the raw bytes of the struct.
void PrintTo(const Parity &c, std::ostream *pStream)
{
    *pStream << c.name;
}

// ByteEdits, traced: eight bytes 0, 16 to 112 are inserted, the first becomes 255 and deleting
// index 6 drops 96. Writing 0x0102 big-endian at 1 gives 1,2, and -3 little-endian at 3 gives
// 253,255. The 4 bits at bit 40 are the upper half of byte 5, which is 80 and holds 5 there
// already. That leaves 255,1,2,253,255,80,112. Filling with no pattern then leaves byte 0 at 255,
// and reading index 99, past the end, gives 0. In Readers, FE FF is 65279 big-endian, 65534
// little-endian and -2 as a signed little-endian number.
const Parity kScripts[] = {
    {"ByteEdits",
     R"(local ba = orvandine.ByteArray() local bv = orvandine.ByteView(ba)
for i = 0, 7 do ba:insertByte(i, i * 16) end
ba:replaceByte(0, 255) ba:deleteRange(6, 1)
ba:writeUnsignedInt(0x0102, 1, 2, orvandine.ENDIAN_BIG)
ba:writeSignedInt(-3, 3, 2, orvandine.ENDIAN_LITTLE)
ba:writeUnsignedIntBits(5, 40, 4, orvandine.ENDIAN_BIG)
local t = {} for i = 0, ba:getLength() - 1 do t[#t + 1] = bv:readByte(i) end
print(ba:getLength() .. ' ' .. bv:getLength() .. ' ' .. table.concat(t, ','))
ba:fillRange(0, 2, nil, 0) print(bv:readByte(0) .. ' ' .. bv:readByte(99))
)",
     R"(ba = ByteArray(); bv = ByteView(ba)
for i in range(8): ba.insertByte(i, i * 16)
ba.replaceByte(0, 255); ba.deleteRange(6, 1)
ba.writeUnsignedInt(0x0102, 1, 2, ENDIAN_BIG)
ba.writeSignedInt(-3, 3, 2, ENDIAN_LITTLE)
ba.writeUnsignedIntBits(5, 40, 4, ENDIAN_BIG)
print("%d %d %s" % (ba.getLength(), bv.getLength(), ",".join(str(bv.readByte(i)) for i in range(ba.getLength()))))
ba.fillRange(0, 2, None); print("%d %d" % (bv.readByte(0), bv.readByte(99)))
)",
     {"7 7 255,1,2,253,255,80,112", "255 0"}},
    {"Readers",
     R"(local ba = orvandine.ByteArray() for i, b in ipairs({0xFE, 0xFF, 0x41, 0x42, 0x43}) do ba:insertByte(i - 1, b) end
local bv = orvandine.ByteView(ba)
print(bv:readUnsignedInt(0, 2, orvandine.ENDIAN_BIG) .. ' ' .. bv:readUnsignedInt(0, 2, orvandine.ENDIAN_LITTLE) .. ' ' ..
      bv:readSignedInt(0, 2, orvandine.ENDIAN_LITTLE) .. ' ' .. bv:readSignedInt(0, 1, orvandine.ENDIAN_BIG))
local v = orvandine.Value() v:setString('x') print(v:getString() .. ' ' .. tostring(v:getUnsignedNumber()))
)",
     R"(ba = ByteArray()
for i, b in enumerate([0xFE, 0xFF, 0x41, 0x42, 0x43]): ba.insertByte(i, b)
bv = ByteView(ba)
print("%d %d %d %d" % (bv.readUnsignedInt(0, 2, ENDIAN_BIG), bv.readUnsignedInt(0, 2, ENDIAN_LITTLE),
      bv.readSignedInt(0, 2, ENDIAN_LITTLE), bv.readSignedInt(0, 1, ENDIAN_BIG)))
v = Value(); v.setString("x"); print("%s %d" % (v.getString(), v.getUnsignedNumber()))
)",
     {"65279 65534 -2 -2", "x 0"}},
    {"Contracts",
     R"(local bv = orvandine.ByteView(orvandine.ByteArray())
for _, f in ipairs({function() return bv:readUnsignedInt(0, 9, orvandine.ENDIAN_BIG) end,
                    function() return bv:readByte(-1) end,
                    function() return bv:readString(0, 2, 'UTF-8') end}) do
  local ok, e = pcall(f) print(tostring(ok) .. ' ' .. tostring(e))
end
)",
     R"(bv = ByteView(ByteArray())
for f in (lambda: bv.readUnsignedInt(0, 9, ENDIAN_BIG), lambda: bv.readByte(-1), lambda: bv.readString(0, 2, "UTF-8")):
    try:
        f()
    except RuntimeError as e:
        print("false " + str(e))
)",
     {"false Contract violation: require: "
      "(arg2>=0)&&(arg3>0)&&(arg3<=8)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)",
      "false Contract violation: require: (arg2>=0)", "false Contract violation: ensure: (result!=NULL)"}},
    {"LogCalls",
     R"(log:logMessage('TST', 7, orvandine.SEVERITY_WARNING, '100% done')
log:logMessageForced('TST', 8, orvandine.SEVERITY_DEBUG, 'forced')
log:logMessageHighlight('TST', 9, orvandine.SEVERITY_ERROR, 'lit')
)",
     R"(log.logMessage("TST", 7, SEVERITY_WARNING, "100% done")
log.logMessageForced("TST", 8, SEVERITY_DEBUG, "forced")
log.logMessageHighlight("TST", 9, SEVERITY_ERROR, "lit")
)",
     {"TST|7|3|100% done", "TST|8|6|forced", "TST|9|2|lit"}},
    {"Results",
     R"(local r = orvandine.Results() local e = orvandine.Element(orvandine.ELEMENT_NUMBER, nil, true) e:setName('N')
local s = r:addStructureStart(nil, 0, 'S') local n = r:addElementBits(e, 12, 2, nil) r:addStructureEnd(4)
local last = r:getLastResult()
print(s:getName() .. ' ' .. s:getLevel() .. ' ' .. s:getType() .. ' ' .. tostring(s:getElement()))
print(n:getName() .. ' ' .. n:getLevel() .. ' ' .. n:getIteration() .. ' ' .. n:getBitLength() .. ' ' .. n:getByteLength() .. ' ' .. n:getElement():getName())
print(tostring(r:getResultByName('N') ~= nil) .. ' ' .. tostring(r:getResultByName('none')) .. ' ' .. r:getPrevResult(n):getName())
r:cut(n) print(tostring(r:getResultByName('N')))
)",
     R"(r = Results(); e = Element(ELEMENT_NUMBER, None, True); e.setName("N")
s = r.addStructureStart(None, 0, "S"); n = r.addElementBits(e, 12, 2, None); r.addStructureEnd(4)
last = r.getLastResult()
print("%s %d %d %s" % (s.getName(), s.getLevel(), s.getType(), "nil" if s.getElement() is None else "?"))
print("%s %d %d %d %d %s" % (n.getName(), n.getLevel(), n.getIteration(), n.getBitLength(), n.getByteLength(), n.getElement().getName()))
print("%s %s %s" % ("true" if r.getResultByName("N") is not None else "false", "nil" if r.getResultByName("none") is None else "?", r.getPrevResult(n).getName()))
r.cut(n); print("nil" if r.getResultByName("N") is None else "?")
)",
     {"S 1 1 nil", "N 2 2 12 2 N", "true nil S", "nil"}},
    {"Structures",
     R"(local gm = orvandine.GrammarManager() local g = orvandine.Grammar(gm) g:setName('G')
local s = orvandine.Structure(g) s:setName('Body') s:setAlignment(4) s:setDefaultEncoding('UTF-8')
print(g:getName() .. ' ' .. g:getStructureCount() .. ' ' .. tostring(g:getStructureByName('Body') ~= nil) .. ' ' .. g:getRootNode():getName())
print(s:getName() .. ' ' .. s:getAlignment() .. ' ' .. s:getDefaultEncoding() .. ' ' .. s:getElementCount() .. ' ' .. tostring(s:getElementByIndex(-1)))
local ok = pcall(function() s:setParent(s, true) end) print(tostring(ok) .. ' ' .. tostring(s:getName()))
)",
     R"(gm = GrammarManager(); g = Grammar(gm); g.setName("G")
s = Structure(g); s.setName("Body"); s.setAlignment(4); s.setDefaultEncoding("UTF-8")
print("%s %d %s %s" % (g.getName(), g.getStructureCount(), "true" if g.getStructureByName("Body") is not None else "false", g.getRootNode().getName()))
print("%s %d %s %d %s" % (s.getName(), s.getAlignment(), s.getDefaultEncoding(), s.getElementCount(), "nil" if s.getElementByIndex(-1) is None else "?"))
try:
    s.setParent(s, True); ok = "true"
except Exception:
    ok = "false"
print(ok + " " + s.getName())
)",
     // A structure made by a script is not one of the grammar's until the
     // script adds it; a structure cannot become its own base.
     {"G 0 false Root node", "Body 4 UTF-8 0 nil", "true Body"}},
};

class ApiParityScript : public ::testing::TestWithParam<Parity> {};

TEST_P(ApiParityScript, LogsTheSameInBothLanguages)
{
    const Parity &c = GetParam();
    // Each case gets two new engines, so no variable or log message of one script reaches another.
    Engine lua(SCRIPT_LANGUAGE_LUA), python(SCRIPT_LANGUAGE_PYTHON);
    // None of these checks is fatal, so a fault in Lua does not hide the result for Python.
    EXPECT_EQ(lua.Run(c.lua), 0u) << vxtest::Lines(lua.Texts());
    EXPECT_EQ(python.Run(c.python), 0u) << vxtest::Lines(python.Texts());
    EXPECT_EQ(lua.Output(), c.expected) << vxtest::Lines(lua.Texts());
    EXPECT_EQ(python.Output(), c.expected) << vxtest::Lines(python.Texts());
}

// The case's name becomes part of the test's name, so it has to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Scripts, ApiParityScript, ::testing::ValuesIn(kScripts),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
