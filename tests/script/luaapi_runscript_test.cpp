// The scripting API in Lua through the runscript tool: scripts and the lines
// they log (argument errors as the engine reports them, handles, byte
// edits, contracts, log calls and masks, constants).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runscripttool.h"

namespace {

using Case = vxtest::ScriptCase;

// Builds the line expected when a script ends with an error. The fields are module, number,
// severity and text, separated by bars, as the log cases below show: a warning logged as number 7
// of TST comes out as TST|7|3|100%.
std::string Failed(const std::string &text)
{
    return "SCR|2000|2|Error executing Lua script: '" + text + "'";
}

// Prefix for cases that need an element. The trailing space matters, because the case's own code
// is appended directly and uses the local e.
const std::string kElement = "local e = orvandine.Element(orvandine.ELEMENT_NUMBER, nil, true) ";
// Prefix that leaves an array of one byte with the value 1 in ba and a view of it in bv. The view
// reads through to the array, so edits made later through ba show up in bv.
const std::string kView = "local ba = orvandine.ByteArray() ba:insertByte(0, 1) local bv = orvandine.ByteView(ba) ";

// Each case gives its name, the tool's flags, the script and the complete output in order, with
// the script's result in the closing RC line. Line breaks inside a message are expected as a
// backslash and an n, as OverloadText shows. In ByteEdits the byte 300 is stored as 300 - 256 =
// 44; later 0x1234 is written big-endian at position 1, so the two bytes read back as 4660 and
// byte 1 is 0x12, which is 18. ForcedPassesTheMask uses mask 0x4, which drops the plain verbose
// message but not the forced and highlighted ones.
const Case kCases[] = {
    // ---- argument errors end the run with 37
    {"CountError", {}, "orvandine.Value():getName(1)",
     {Failed("Error in _VALUE::getName expected 1..1 args, got 2"), "RC|37"}},
    {"ClassError", {}, "orvandine.Value().getName(orvandine.ByteArray())",
     {Failed("Error in Value_getName (arg 1), expected 'Value *|struct _VALUE *' got 'ByteArray *|struct _BYTEARRAY *'"),
      "RC|37"}},
    {"StructureWhereValueExpected", {}, "orvandine.Value().setName(orvandine.Structure(nil), 'x')",
     {Failed("Error in Value_setName (arg 1), expected 'Value *|struct _VALUE *' got "
             "'Structure *|struct _STRUCTURE *|HSTRUCTURE'"),
      "RC|37"}},
    {"LengthUnitRefusesNumber", {}, kElement + "e:setLength('4', 0)",
     {Failed("Error in _STRUCTURE_ELEMENT::setLength (arg 3), expected 'LENGTH_UNIT' got 'number'"), "RC|37"}},
    {"BoolRefusesBoolean", {}, kElement + "e:setMustMatch(false)",
     {Failed("Error in _STRUCTURE_ELEMENT::setMustMatch (arg 2), expected 'BOOL' got 'boolean'"), "RC|37"}},
    {"OverloadText", {}, "orvandine.Structure(nil):setName({})",
     {"SCR|2000|2|Error executing Lua script: 'Wrong arguments for overloaded function 'Structure_setName'\\n"
      "  Possible C/C++ prototypes are:\\n    _STRUCTURE::setName(char const *)\\n"
      "    _STRUCTURE::setName(WykString *)\\n'",
      "RC|37"}},
    // ---- handles and the swig globals
    {"HandlesAndSwigType", {},
     kElement + "e:setLength('4', e:getLengthUnit()) e:setMustMatch(e:isSigned()) "
                "print(e:getLength(), swig_type(orvandine.Value()), swig_type(1), swig_type(newproxy()), "
                "orvandine.Orvandine())",
     {"LUA|2000|4|Lua: '4\tValue *|struct _VALUE *\tnumber\tuserdata (unknown type)\tnil'", "RC|0"}},
    {"SwigEquals", {}, "local r = orvandine.Results() print(swig_equals(r:getLastResult(), r:getLastResult()))",
     {"LUA|2000|4|Lua: 'true'", "RC|0"}},
    // ---- byte edits
    {"ByteEdits", {},
     "local ba = orvandine.ByteArray() ba:insertByte(0, 300) local bv = orvandine.ByteView(ba) "
     "print(ba:getLength(), bv:readByte(0)) ba:replaceByte(0, 65) for i = 1, 3 do ba:insertByte(i, 0) end "
     "ba:writeUnsignedInt(0x1234, 1, 2, orvandine.ENDIAN_BIG) "
     "print(bv:readUnsignedInt(1, 2, orvandine.ENDIAN_BIG), bv:readByte(0), bv:readByte(1))",
     {"LUA|2000|4|Lua: '1\t44'", "LUA|2000|4|Lua: '4660\t65\t18'", "RC|0"}},
    {"FillWithoutPatternChangesNothing", {},
     kView + "ba:fillRange(0, 1, nil, 0) ba:deleteRange(5, 1) print(ba:getLength(), bv:readByte(0))",
     {"LUA|2000|4|Lua: '1\t1'", "RC|0"}},
    {"SignedRead", {}, kView + "ba:writeSignedInt(-2, 0, 1, orvandine.ENDIAN_LITTLE) "
                               "print(bv:readSignedInt(0, 1, orvandine.ENDIAN_LITTLE), bv:readByte(0))",
     {"LUA|2000|4|Lua: '-2\t254'", "RC|0"}},
    {"ReadString", {}, "local ba = orvandine.ByteArray() for i, c in ipairs({72, 105}) do ba:insertByte(i - 1, c) end "
                       "local s = orvandine.ByteView(ba):readString(0, 2, 'ISO-8859-1') print(swig_type(s))",
     {"LUA|2000|4|Lua: 'struct _STRING *|WykString *'", "RC|0"}},
    // ---- contracts
    {"ReadContract", {}, "orvandine.ByteView(orvandine.ByteArray()):readUnsignedInt(0, 9, orvandine.ENDIAN_BIG)",
     {Failed("Contract violation: require: "
             "(arg2>=0)&&(arg3>0)&&(arg3<=8)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)"),
      "RC|37"}},
    {"NegativeByte", {}, "orvandine.ByteArray():insertByte(0, -1)", {Failed("number must not be negative"), "RC|37"}},
    // ---- log calls
    {"LogTextIsLiteral", {"--global-log"},
     "log:logMessage('TST', 7, orvandine.SEVERITY_WARNING, '100%') log:logMessage('TST', 8, orvandine.SEVERITY_INFO, "
     "'%s %d %%')",
     {"TST|7|3|100%", "TST|8|4|%s %d %%", "RC|0"}},
    {"ForcedPassesTheMask", {"--global-log", "--mask", "0x4"},
     "log:logMessage('TST', 1, orvandine.SEVERITY_VERBOSE, 'hidden') "
     "log:logMessageForced('TST', 8, orvandine.SEVERITY_VERBOSE, '50% x') "
     "log:logMessageHighlight('TST', 9, orvandine.SEVERITY_DEBUG, 'seen')",
     {"TST|8|5|50% x", "TST|9|6|seen", "RC|0"}},
    {"LogNils", {"--global-log"}, "log:logMessage(nil, 3, orvandine.SEVERITY_ERROR, nil)", {"(null)|3|2|(null)", "RC|0"}},
    {"EngineLogSrcIsBorrowed", {"--global-log"},
     "local l = log log = nil l = nil collectgarbage() collectgarbage() "
     "print(orvandine.LOGSRC_CLASS_NAME)",
     {"LUA|2000|4|Lua: 'LogSrc'", "RC|0"}},
    // ---- constants and the byte order
    {"Constants", {},
     "print(orvandine.ENDIAN_TYPE_DYNAMIC, orvandine.RESULT_MASK_TYPE, orvandine.ELEMENT_STRUCTURE_REF, "
     "orvandine.VALUE_BINARY_CLASS_NAME, orvandine.GetCurrentByteOrder())",
     {"LUA|2000|4|Lua: '4\t4\t9\tBinaryValue\t3'", "RC|0"}},
    // ---- objects the script made die with the engine
    {"OwnedObjectsAtEngineEnd", {},
     "g = orvandine.Grammar(orvandine.GrammarManager()) s = orvandine.Structure(g) r = orvandine.Results() "
     "x = orvandine.Result(r) v = orvandine.ByteView(orvandine.ByteArray()) e = orvandine.Element(5, nil, true) "
     "r:addElement(e, 1, 0, orvandine.Value()) print(v:getLength(), g:getRootNode():getName())",
     {"LUA|2000|4|Lua: '0\tRoot node'", "RC|0"}},
};

// The fixture holds no state, since each case runs its script through a separate RunSource call.
class LuaApiCase : public ::testing::TestWithParam<Case> {};

TEST_P(LuaApiCase, PrintsExpectedLines)
{
    const Case &c = GetParam();
    vxtest::Outcome o = vxtest::RunSource(c.flags, c.source);
    // The exit code is 0 even for scripts that fail: their error is reported through the RC|37
    // line in the output, so the two must be checked separately.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The whole output is compared, so an additional, missing or reordered line fails the case.
    // The tool's error output is attached to help find the cause.
    EXPECT_EQ(o.out, vxtest::Lines(c.expected)) << o.err;
}

// The case name becomes part of the test name. GoogleTest requires such names to be unique and to
// consist of letters and digits, so a new case must not use spaces or punctuation, unlike the
// free-form names in the binding tests.
INSTANTIATE_TEST_SUITE_P(Scripts, LuaApiCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
