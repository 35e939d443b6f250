// The Lua binding on a bare lua_State: the module, proxies, argument checks
// with their texts, conversions, handles, ownership and the guards.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "coreenvironment.h"
#include "recordinglog.h"

#include "bindings_int.h"
#include "lua/luaruntime.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new vxtest::CoreEnvironment);

// A state with the standard libraries and the module; print() collects its
// arguments joined by tabs, and the global log is a LogSrc of a recording Log.
class LuaBinding {
public:
    // The mask goes to the recording log and decides which severities plain log calls get through;
    // by default none is filtered. The body relies on log being built already, because its source
    // is handed to the script at the end.
    explicit LuaBinding(WYKFLAGS mask = SEVERITY_MASK_ALL) : log(mask)
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        EXPECT_EQ(InitLuaClasses(L), 0u);
        // The object's own address travels as the closure's upvalue, so print() can find the lines
        // to append to. The object must therefore stay at the same address for as long as the
        // state lives.
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, Print, 1);
        // This must follow luaL_openlibs, which installs the standard print and would otherwise
        // replace this one.
        lua_setglobal(L, "print");
        SetGlobal("LogSrc", "log", log.src());
    }
    // Closing the state finalizes the proxies still alive. It happens in the destructor's body,
    // before the members are destroyed, so the log and the collected lines still exist while
    // finalizers run.
    ~LuaBinding() { lua_close(L); }

    // Publishes a core object as a Lua global the way the engine does, as a borrowed object: the
    // caller keeps ownership and must keep it alive while scripts can use it. A null object gives
    // a nil global. A failed ASSERT returns from this helper only, not from the test.
    void SetGlobal(const char *pszClass, const char *pszName, void *pObject)
    {
        const LuaSwigClass *pClass = nullptr;
        ASSERT_EQ(QueryLuaSwigClassByName(pszClass, &pClass), 0u);
        // The query returns 0 for an unknown class too and reports it through a null pointer, so
        // both results have to be checked.
        ASSERT_NE(pClass, nullptr);
        HSTRING hName = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&hName, nullptr, pszName), 0u);
        // The binding expects its caller to run protected, as the engine does.
        SetGlobalCall call = {pClass, hName, pObject, RC_INVALID_CONTEXT};
        // lua_cpcall passes the address of call as light userdata and turns a Lua error into a
        // nonzero status; without the protection such an error would reach Lua's panic handler and
        // end the process. The struct lives on this stack frame, which is enough because the call
        // finishes before the function returns.
        EXPECT_EQ(lua_cpcall(L, SetGlobalProtected, &call), 0);
        // The rc starts as RC_INVALID_CONTEXT, so a protected call that broke off before storing a
        // result is not taken for success.
        EXPECT_EQ(call.rc, 0u);
        // The two checks above are EXPECTs rather than ASSERTs so that the name is released even
        // when they fail.
        StringDestroy(hName);
    }

    // Runs the chunk; "" on success, else the error text.
    std::string Run(const std::string &code)
    {
        // If loading fails, the chunk is not called, and in either kind of failure exactly one
        // error value lies on top of the stack. A successful call asks for no results, so the
        // stack keeps its height from run to run.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            // An error value need not be text: error({}) raises a table, for which lua_tostring
            // would return null and could not initialize a std::string. The copy is made before
            // the pop, after which Lua may free the text.
            std::string e = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no text)";
            lua_pop(L, 1);
            return e;
        }
        return "";
    }
    // Returns everything printed since this object was made. Run does not clear the lines, so a
    // test that runs several chunks sees the output of all of them.
    std::string Printed() const
    {
        std::string s;
        for (const std::string &line : lines)
            s += (s.empty() ? "" : "\n") + line;
        return s;
    }

    // Declared before the state pointer and destroyed after the destructor's body has closed the
    // state, so the borrowed log source outlives the global that refers to it.
    vxtest::RecordingLog log;
    lua_State *L = nullptr;
    std::vector<std::string> lines;

private:
    // lua_cpcall hands its C function a single pointer, so the arguments and the result of
    // SetLuaObject travel together in this struct.
    struct SetGlobalCall {
        const LuaSwigClass *pClass;
        HSTRING hName;
        void *pObject;
        RC rc;
    };
    // Runs inside lua_cpcall, with the light userdata as its one argument. The return code goes
    // back through the struct, because lua_cpcall discards Lua results.
    static int SetGlobalProtected(lua_State *L)
    {
        auto *call = static_cast<SetGlobalCall *>(lua_touserdata(L, 1));
        call->rc = SetLuaObject(L, call->pClass, call->hName, call->pObject);
        return 0;
    }

    // Like the standard print, this converts each argument with the global tostring, so __tostring
    // metamethods and a replaced tostring take effect. The line is stored rather than written out.
    static int Print(lua_State *L)
    {
        auto *self = static_cast<LuaBinding *>(lua_touserdata(L, lua_upvalueindex(1)));
        std::string line;
        // The count is taken before tostring is pushed; taken afterwards, it would include the
        // function as an extra argument.
        int n = lua_gettop(L);
        lua_getglobal(L, "tostring");
        for (int i = 1; i <= n; ++i) {
            // lua_call consumes the function and its argument, so a copy of tostring is pushed for
            // each round. After the result is popped, the original is on top again and index -1 is
            // right for the next argument.
            lua_pushvalue(L, -1);
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            // The text is copied while the result is still on the stack, which keeps Lua from
            // collecting it.
            line += (i > 1 ? "\t" : "") + std::string(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        self->lines.push_back(line);
        return 0;
    }
};

// Output and error are independent expectations: a chunk may print something and then fail, and
// both fields are compared. The cases are written as aggregates, so the order of the fields
// matters.
struct Case {
    std::string name;
    std::string code;
    std::string printed;  // the print() lines joined by newlines
    std::string error;    // the error the chunk ends with; "" for none
};

// Runs the cases one after another and reports the name of a failing one through the trace. A
// mismatch does not stop the remaining cases.
void RunCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh state, so globals, changed metatables and classes already created
        // by one case cannot influence the next. The state is closed at the end of the round,
        // which also runs the finalizers of that case's objects.
        LuaBinding lua;
        EXPECT_EQ(lua.Run(c.code), c.error);
        EXPECT_EQ(lua.Printed(), c.printed);
    }
}

const std::string kElement = "local e = orvandine.Element(orvandine.ELEMENT_NUMBER, nil, true) ";

// The receiver counts as argument 1, so getName(1) called with a colon has two arguments and the
// unit of setLength is argument 3. A value of the wrong Lua type is reported with the C name, as
// in _VALUE::getName, and a userdata of the wrong class with the Lua name, as in Value_getName.
// Both spellings are part of the tested text.
TEST(LuaBinding, ArgumentErrorsCarryTheirExactTexts)
{
    RunCases({
        {"count", "orvandine.Value():getName(1)", "", "Error in _VALUE::getName expected 1..1 args, got 2"},
        {"count of a constructor", "orvandine.Value(1)", "", "Error in _VALUE::Value expected 0..0 args, got 1"},
        {"count of a module function", "orvandine.GetCurrentByteOrder(1, 2)", "",
         "Error in GetCurrentByteOrder expected 0..0 args, got 2"},
        {"class of the receiver", "orvandine.Value().getName(orvandine.ByteArray())", "",
         "Error in Value_getName (arg 1), expected 'Value *|struct _VALUE *' got 'ByteArray *|struct _BYTEARRAY *'"},
        {"class of an argument", "orvandine.Results():addElement(orvandine.Structure(nil), 1, 0, nil)", "",
         "Error in Results_addElement (arg 2), expected 'Element *|struct _STRUCTURE_ELEMENT *' got "
         "'Structure *|struct _STRUCTURE *|HSTRUCTURE'"},
        {"Lua type of the receiver", "orvandine.Value().getName(5)", "",
         "Error in _VALUE::getName (arg 1), expected '_VALUE *' got 'number'"},
        {"number expected", "orvandine.Structure(nil):setAlignment('x')", "",
         "Error in _STRUCTURE::setAlignment (arg 2), expected 'int' got 'string'"},
        {"text expected", "orvandine.Value():setName(true)", "",
         "Error in _VALUE::setName (arg 2), expected 'char const *' got 'boolean'"},
        {"bool takes only a boolean", "orvandine.Structure(nil):setFloating(1)", "",
         "Error in _STRUCTURE::setFloating (arg 2), expected 'bool' got 'number'"},
        {"LENGTH_UNIT refuses a number", kElement + ("e:setLength('4', 0)"), "",
         "Error in _STRUCTURE_ELEMENT::setLength (arg 3), expected 'LENGTH_UNIT' got 'number'"},
        {"BOOL refuses a boolean", kElement + ("e:setMustMatch(true)"), "",
         "Error in _STRUCTURE_ELEMENT::setMustMatch (arg 2), expected 'BOOL' got 'boolean'"},
        {"a BOOL handle is not a LENGTH_UNIT", kElement + ("e:setLength('4', e:mustMatch())"),
         "", "Error in Element_setLength (arg 3), expected 'LENGTH_UNIT *' got 'BOOL *'"},
        {"a foreign userdata is no proxy", "orvandine.Value().getName(newproxy())", "",
         "Error in Value_getName (arg 1), expected 'Value *|struct _VALUE *' got 'userdata (unknown type)'"},
        {"a file is no proxy", "orvandine.Value().getName(io.stdout)", "",
         "Error in Value_getName (arg 1), expected 'Value *|struct _VALUE *' got 'userdata (unknown type)'"},
        {"value handles only", "orvandine.QueryDataFromUnsignedInt(nil, 4, 5, orvandine.ENDIAN_BIG)", "",
         "Error in QueryDataFromUnsignedInt (arg 3), expected 'UINT64' got 'number'"},
        {"dummy setter", "local v = orvandine.Value() v.dummy = 'x'", "",
         "Error in _VALUE::dummy (arg 2), expected 'int' got 'string'"},
    });
}

// In the contract texts arg1 is the receiver, so arg2 is the position and arg3 the size. A
// "require" failure is found before the call, an "ensure" failure from its result: reading 5 bytes
// from a one-byte array passes the first check and fails the second. An integer read just past the
// end is no error; position 1 of the one-byte array gives 0.
TEST(LuaBinding, ContractsAreCheckedBeforeAnythingIsRead)
{
    const std::string view = "local ba = orvandine.ByteArray() ba:insertByte(0, 1) local bv = orvandine.ByteView(ba) ";
    const char kIntContract[] = "Contract violation: require: "
                                "(arg2>=0)&&(arg3>0)&&(arg3<=8)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)";
    RunCases({
        {"size 9", (view + "bv:readUnsignedInt(0, 9, orvandine.ENDIAN_BIG)"), "", kIntContract},
        {"size 0", (view + "bv:readSignedInt(0, 0, orvandine.ENDIAN_BIG)"), "", kIntContract},
        {"dynamic byte order", (view + "bv:readSignedInt(0, 1, orvandine.ENDIAN_TYPE_DYNAMIC)"), "",
         kIntContract},
        {"negative position", (view + "bv:readByte(-1)"), "", "Contract violation: require: (arg2>=0)"},
        {"empty string", (view + "bv:readString(0, 0, 'UTF-8')"), "",
         "Contract violation: require: (arg2>=0)&&(arg3>0)"},
        {"string beyond the end", (view + "bv:readString(0, 5, 'UTF-8')"), "",
         "Contract violation: ensure: (result!=NULL)"},
        {"negative byte", "orvandine.ByteArray():insertByte(0, -1)", "", "number must not be negative"},
        {"negative pattern length", "orvandine.ByteArray():fillRange(0, 1, nil, -1)", "", "number must not be negative"},
        {"negative buffer length", "orvandine.QueryDataFromDouble(nil, -1, 1.5, 2)", "", "number must not be negative"},
        {"in range", (view + "print(bv:readByte(0), bv:readUnsignedInt(0, 1, orvandine.ENDIAN_LITTLE), "
                              "bv:readUnsignedInt(1, 1, orvandine.ENDIAN_BIG))"),
         "1\t1\t0", ""},
    });
}

// Unknown fields behave differently by target: assigning nosuch on a proxy is silently dropped and
// reads as nil, while a new field of the module table is kept. swig_equals gives nil when one side
// is a plain number, and no value at all when both are, which is why select('#', ...) counts 0.
TEST(LuaBinding, TheModuleAndItsGlobals)
{
    RunCases({
        {"constants and byte order",
         "print(orvandine.ENDIAN_TYPE_DYNAMIC, orvandine.RESULT_MASK_TYPE, orvandine.ELEMENT_STRUCTURE_REF, "
         "orvandine.VALUE_BINARY_CLASS_NAME, orvandine.GetCurrentByteOrder())",
         "4\t4\t9\tBinaryValue\t3", ""},
        {"first and last constant", "print(orvandine.LOGSRC_CLASS_NAME, orvandine.RESULT_MASK_TYPE, orvandine.nosuch)",
         "LogSrc\t4\tnil", ""},
        {"swig_type", "print(swig_type(orvandine.Value()), swig_type(1), swig_type(newproxy()), swig_type(nil), "
                      "orvandine.Orvandine())",
         "Value *|struct _VALUE *\tnumber\tuserdata (unknown type)\tnil\tnil", ""},
        {"swig_type of handles", kElement + ("print(swig_type(e:mustMatch()), swig_type(e:getLengthUnit()), "
                                                          "swig_type(orvandine.QueryDoubleFromData(nil, nil, 8, 2)))"),
         "BOOL *\tLENGTH_UNIT *\tRC *", ""},
        {"swig_equals", "local r = orvandine.Results() local a = orvandine.ByteArray() "
                        "print(swig_equals(r:getLastResult(), r:getLastResult()), swig_equals(r, a), "
                        "swig_equals(r, 1), select('#', swig_equals(1, 2)))",
         "true\tfalse\tnil\t0", ""},
        {"fields of a proxy", "local v = orvandine.Value() v.nosuch = 5 print(v.nosuch, type(v.dummy), v.getName == nil)",
         "nil\tnumber\tfalse", ""},
        {"module assignments store", "orvandine.mine = 7 print(orvandine.mine)", "7", ""},
        {"Lua-only methods", "local r = orvandine.Results() print(orvandine.Value():tostring(), "
                             "r:getLastResult():__str__(), getmetatable(r:getLastResult()).__str__ ~= nil)",
         "Value\tResult\ttrue", ""},
        {"every class has its constructor",
         "local n = 0 for _, c in ipairs({'LogSrc','StringFactory','WykString','ByteArray','ByteView','Value',"
         "'Structure','Element','GrammarManager','Grammar','Results','Result','StructureMapper','Orvandine'}) do "
         "if type(orvandine[c]) == 'function' then n = n + 1 end end print(n)",
         "14", ""},
    });
}

// A fresh state makes a class's metatable, and each of its methods, only
// when first asked for; nothing a script can observe depends on that order.
TEST(LuaBinding, ClassesAreCompleteWhateverIsAskedFirst)
{
    // Proxy metatables are stored in the registry under the full type string, so the key has to
    // match that text exactly.
    const std::string value = "local reg = debug.getregistry() local key = 'Value *|struct _VALUE *' ";
    // reg[key] may create the metatable on demand, while rawget shows what is really stored;
    // comparing the two proves that a failed lookup leaves nothing behind. The count of 79 covers
    // the module's fields as pairs() sees them and changes when a field is added. In the case that
    // passes a Result to Value's getName, the error arises while print's arguments are evaluated,
    // so nothing is printed.
    RunCases({
        {"iterating the module sees every field",
         "local n = 0 for k in pairs(orvandine) do n = n + 1 end "
         "print(n, orvandine.Value ~= nil, orvandine.ENDIAN_BIG, orvandine.GetCurrentByteOrder ~= nil)",
         "79	true	2	true", ""},
        {"the registry before any proxy",
         value + "local mt = reg[key] print(type(mt), mt['.type'], type(mt['.fn'].getName), "
                 "getmetatable(orvandine.Value()) == mt, rawequal(reg[key], mt))",
         "table	Value	function	true	true", ""},
        {"a proxy before the registry",
         value + "local v = orvandine.Value() local mt = getmetatable(v) "
                 "print(reg[key] == mt, v.getName == v.getName, v.getName == mt['.fn'].getName, v:getName())",
         "true	true	true	nil", ""},
        {"unknown names are not kept",
         value + "local v = orvandine.Value() print(v.nosuch, rawget(getmetatable(v)['.fn'], 'nosuch'), "
                 "reg.nosuch, rawget(reg, 'nosuch'))",
         "nil	nil	nil	nil", ""},
        {"proxies of classes first met as results",
         "local r = orvandine.Results() local x = r:getLastResult() "
         "print(swig_type(x), x:__str__(), swig_equals(x, r:getLastResult()), "
         "orvandine.Value().getName(x) == nil)",
         "", "Error in Value_getName (arg 1), expected 'Value *|struct _VALUE *' got 'Result *|struct _RESULT *'"},
        {"a script that takes the registry's metatable away",
         "setmetatable(debug.getregistry(), nil) local r = orvandine.Results() "
         "print(swig_type(r:getLastResult()), r:getLastResult():getByteLength())",
         "Result *|struct _RESULT *	0", ""},
    });
}

// Plain numbers and booleans are refused for these parameters, so a script can pass a LENGTH_UNIT
// or BOOL only by handing back a handle it got from a getter. The handle is tied to its type, not
// to the object or property it came from: a unit of another element is accepted, and so is
// isSigned's result in setMustMatch. Lengths stay text, so 'len * 2' comes back unevaluated.
TEST(LuaBinding, HandlesGoBackIntoTheCore)
{
    RunCases({
        {"length unit into setLength",
         kElement
 + ("e:setLength('4', e:getLengthUnit()) print(e:getLength()) "
                     "e:setLength('len * 2', e:getLengthUnit()) print(e:getLength()) "
                     "local b = orvandine.Element(orvandine.ELEMENT_BINARY, nil, true) "
                     "b:setLength('3', orvandine.Element(orvandine.ELEMENT_BINARY, nil, true):getLengthUnit()) "
                     "print(b:getLength())"),
         "4\nlen * 2\n3", ""},
        {"isSigned into setMustMatch",
         kElement + ("e:setMustMatch(e:isSigned()) local s = orvandine.Structure(nil) "
                                      "print(swig_type(e:isSigned()))"),
         "BOOL *", ""},
        {"the RC of a data function", "print(swig_type(orvandine.QueryDataFromDouble(nil, 8, 1.5, 2)))", "RC *", ""},
    });
}

// Byte values and positions are converted differently. A byte drops its fraction and is taken
// modulo 256, so 255.9 gives 255 and 300 gives 44. NaN becomes 0, and a position of 2^64 or -2^64
// adds no byte, which leaves the length at 1. Bit position 2^62 * 8 would be 2^65 and wrap to 0 in
// 64 bits, so a start above 0 shows that it is capped. 2^63 + 2^62 sets the top two bits, so the
// first big-endian byte is 128 + 64 = 192.
TEST(LuaBinding, ConversionsSaturateAndNeverWrap)
{
    RunCases({
        {"a byte modulo 256", "local ba = orvandine.ByteArray() ba:insertByte(0, 300) ba:insertByte(1, 255.9) "
                              "local bv = orvandine.ByteView(ba) print(ba:getLength(), bv:readByte(0), bv:readByte(1))",
         "2\t44\t255", ""},
        {"replace at 0 on one byte", "local ba = orvandine.ByteArray() ba:insertByte(0, 1) ba:replaceByte(0, 300) "
                                     "print(ba:getLength(), orvandine.ByteView(ba):readByte(0))",
         "1\t44", ""},
        {"replace past the end adds nothing", "local ba = orvandine.ByteArray() ba:insertByte(0, 1) "
                                             "ba:replaceByte(1, 9) print(ba:getLength())",
         "1", ""},
        {"NaN, infinities and huge numbers", "local ba = orvandine.ByteArray() ba:insertByte(0/0, 0/0) "
                                             "ba:insertByte(2^64, 1) ba:insertByte(-2^64, 1) "
                                             "ba:writeUnsignedInt(2^64, 2^62, 2, 2) "
                                             "print(ba:getLength(), orvandine.ByteView(ba):readByte(0))",
         "1\t0", ""},
        {"unsigned numbers above 2^63",
         "local ba = orvandine.ByteArray() for i = 0, 7 do ba:insertByte(i, 0) end "
         "ba:writeUnsignedInt(2^63 + 2^62, 0, 8, orvandine.ENDIAN_BIG) "
         "local bv = orvandine.ByteView(ba) print(bv:readByte(0), bv:readByte(1))",
         "192\t0", ""},
        {"position times 8 saturates", "local r = orvandine.Results() "
                                       "print(r:addStructureStartAtPosition(nil, 2^62, 0, 'x'):getStartBitPos() > 0)",
         "true", ""},
        {"numeric strings are numbers", "local s = orvandine.Structure(nil) s:setAlignment('4') print(s:getAlignment())",
         "4", ""},
    });
}

// addElement takes its length in bytes and multiplies it by 8, so 2 gives 16 bits, while
// addElementBits keeps the 2. A name used twice finds the later result. The arguments for
// structure, element and value may be nil. A Result made from a temporary Results must stay usable
// after that proxy is collected.
TEST(LuaBinding, ResultsAndTheirQueries)
{
    RunCases({
        {"addElement in bytes, addElementBits in bits",
         kElement + ("local r = orvandine.Results() "
                                "print(r:addElement(e, 2, 0, nil):getBitLength(), r:addElementBits(e, 2, 0, nil):"
                                "getBitLength())"),
         "16\t2", ""},
        {"getResultByName is newest first",
         "local r = orvandine.Results() local a = r:addStructureStart(nil, 0, 'n') r:addStructureEnd(0) "
         "local b = r:addStructureStartAtPosition(nil, 4, 1, 'n') "
         "print(swig_equals(r:getResultByName('n'), b), r:getResultByName('zz'), r:getResultByName(nil))",
         "true\tnil\tnil", ""},
        {"getElement of a structure result is nil",
         "local r = orvandine.Results() local s = r:addStructureStart(orvandine.Structure(nil), 0, 'x') "
         "print(s:getElement(), s:getType())",
         "nil\t1", ""},
        {"getElement of an element result", kElement + ("local r = orvandine.Results() "
                                                                    "print(swig_equals(r:addElement(e, 1, 0, nil):"
                                                                    "getElement(), e))"),
         "true", ""},
        {"Result(Results()) outlives its Results proxy",
         "local x = orvandine.Result(orvandine.Results()) collectgarbage() collectgarbage() "
         "print(x:getType(), x:getLevel())",
         "1\t0", ""},
        {"cut with a foreign result changes nothing",
         "local a, b = orvandine.Results(), orvandine.Results() a:addStructureStart(nil, 0, 'x') "
         "local foreign = b:addStructureStart(nil, 0, 'y') a:cut(foreign) print(a:getLastResult():getName())",
         "x", ""},
        {"getPrevResult", "local r = orvandine.Results() local a = r:addStructureStart(nil, 0, 'a') "
                          "local b = r:addStructureEnd(0) print(swig_equals(r:getPrevResult(b), a))",
         "true", ""},
    });
}

// For an overloaded setter, text, a number and nil go to the char const * form and a WykString
// proxy to the other; a boolean or a missing argument fits neither and raises the overload text.
// Nil clears a name, and the number 12 is stored as the text "12".
TEST(LuaBinding, GrammarModelThroughScripts)
{
    // In the cycle case the second call of each pair would close a loop between a and b. It is
    // ignored without an error, and the getters afterwards must still return, although a lookup
    // such as the default encoding may follow these links.
    RunCases({
        {"structure names through both forms",
         "local s = orvandine.Structure(nil) s:setName('abc') print(s:getName()) s:setName(nil) print(s:getName()) "
         "s:setDescription(12) print(s:getDescription())",
         "abc\nnil\n12", ""},
        {"a WykString selects the String form",
         "local ba = orvandine.ByteArray() ba:insertByte(0, 65) ba:insertByte(1, 66) "
         "local w = orvandine.ByteView(ba):readString(0, 2, 'ISO-8859-1') local s = orvandine.Structure(nil) "
         "s:setName(w) s:setDescription(w) print(s:getName(), s:getDescription())",
         "AB\tAB", ""},
        {"the overload text", "orvandine.Structure(nil):setName(true)", "",
         "Wrong arguments for overloaded function 'Structure_setName'\n  Possible C/C++ prototypes are:\n"
         "    _STRUCTURE::setName(char const *)\n    _STRUCTURE::setName(WykString *)\n"},
        {"the overload text for a wrong count", "orvandine.Structure(nil):setDescription()", "",
         "Wrong arguments for overloaded function 'Structure_setDescription'\n  Possible C/C++ prototypes are:\n"
         "    _STRUCTURE::setDescription(char const *)\n    _STRUCTURE::setDescription(WykString *)\n"},
        {"getElementByIndex out of range", "local s = orvandine.Structure(nil) "
                                           "print(s:getElementByIndex(-1), s:getElementByIndex(0), s:getElementCount())",
         "nil\tnil\t0", ""},
        {"cycles are refused",
         "local g = orvandine.Grammar(orvandine.GrammarManager()) local a, b = orvandine.Structure(g), "
         "orvandine.Structure(g) a:setParent(b, false) b:setParent(a, false) a:setEnclosingStructure(b) "
         "b:setEnclosingStructure(a) a:setBuildingBlock(b) b:setBuildingBlock(a) "
         "a:setName('a') print(a:getName(), b:getDefaultEncoding() ~= nil)",
         "a\ttrue", ""},
        {"grammar names", "local g = orvandine.Grammar(orvandine.GrammarManager()) g:setName('G') "
                          "print(g:getName(), g:getStructureCount(), g:getStructureByName('none'), "
                          "g:getStructureByIndex(-1))",
         "G\t0\tnil\tnil", ""},
        {"value text", "local v = orvandine.Value() print(v:getString()) v:setString('hi') v:setName('n') "
                       "print(v:getString(), v:getName())",
         "nil\nhi\tn", ""},
        {"a WykString reports its encoding",
         "local ba = orvandine.ByteArray() ba:insertByte(0, 65) "
         "local s = orvandine.ByteView(ba):readString(0, 1, 'UTF-8') print(swig_type(s), s:getEncoding() ~= nil)",
         "struct _STRING *|WykString *\ttrue", ""},
    });
}

// Calling a method on nil with a colon fails in Lua itself before the binding is reached, so the
// functions are fetched from the metatable's .fn table and given nil directly. They answer nil
// instead of raising. A mapper made from three nils is nil as well, while one with real objects
// but no structure returns 0 or nil from its methods.
TEST(LuaBinding, NilHandlesSkipTheCore)
{
    RunCases({
        {"nil receivers", "local f = getmetatable(orvandine.Grammar(orvandine.GrammarManager()))['.fn'] "
                          "print(f.getRootNode(nil), f.getStructureByName(nil, 'x'), f.getName(nil))",
         "nil\tnil\tnil", ""},
        {"mapper methods without a structure",
         "local m = orvandine.StructureMapper(nil, nil, nil) print(m) "
         "local g = orvandine.Grammar(orvandine.GrammarManager()) local m2 = orvandine.StructureMapper(g, "
         "orvandine.ByteArray(), orvandine.LogSrc()) print(m2:mapStructure(nil), m2:mapElementWithSize(nil, 4), "
         "m2:getCurrentOffset(), m2:getCurrentStructure(), m2:getCurrentGrammar() ~= nil)",
         "nil\n0\t0\t0\tnil\ttrue", ""},
    });
}

// Checks that edits made through Lua announce themselves to change listeners with a "will" note
// first, and for the insert with a "did" note last, using the change kind that belongs to the
// operation.
TEST(LuaBinding, ByteEditsOpenTheirBrackets)
{
    // Declared before the Lua state and the array, so the notes outlive everything that could
    // still call the listener.
    struct Seen {
        std::vector<std::string> notes;
    } seen;
    LuaBinding lua;
    HBYTEARRAY hArray = nullptr;
    ASSERT_EQ(ByteArrayCreate(&hArray), 0u);
    // The lambda captures nothing, which lets it convert to the plain function pointer the
    // callback list takes; its target arrives through pUser. A note reads like "will 5/", followed
    // by the operation, a space and position+length. A null range is written as 0+0.
    auto listener = [](HBYTEARRAY, void *pUser, BOOL bWill, BYTEARRAY_CHANGE kind, BYTEARRAY_OPERATION op,
                       const BYTEARRAYRANGE *pRange) -> RC {
        static_cast<Seen *>(pUser)->notes.push_back(std::string(bWill ? "will " : "did ") + std::to_string(kind) +
                                                    "/" + std::to_string(op) + " " +
                                                    std::to_string(pRange ? pRange->Pos : 0) + "+" +
                                                    std::to_string(pRange ? pRange->Length : 0));
        return 0;
    };
    ASSERT_EQ(ByteArrayAddChangeCallback(hArray, listener, &seen), 0u);
    // The array is lent to the script under the name ba; this test created it and destroys it at
    // the end.
    lua.SetGlobal("ByteArray", "ba", hArray);
    EXPECT_EQ(lua.Run("ba:insertByte(0, 7)"), "");
    ASSERT_FALSE(seen.notes.empty());
    // rfind with start 0 compares only at the beginning of the note, and the slash keeps kind 5
    // from matching a longer number. Only the outermost notes are checked, so further changes
    // reported in between are allowed.
    EXPECT_EQ(seen.notes.front().rfind("will 5/", 0), 0u) << seen.notes.front();
    EXPECT_EQ(seen.notes.back().rfind("did 5/", 0), 0u) << seen.notes.back();
    // The order matters: the array holds a single byte, which the replacement and the fill need,
    // and deleteRange removes it at the end. The fill without a pattern alters no byte but must
    // still announce itself.
    for (const char *code : {"ba:replaceByte(0, 8)", "ba:fillRange(0, 1, nil, 0)", "ba:deleteRange(0, 1)"}) {
        // Without this, front() would return a note from the previous edit.
        seen.notes.clear();
        EXPECT_EQ(lua.Run(code), "");
        ASSERT_FALSE(seen.notes.empty()) << code;
        std::string kind = std::string(code).find("replace") != std::string::npos ? "6"
                           : std::string(code).find("fill") != std::string::npos  ? "7"
                                                                                   : "8";
        EXPECT_EQ(seen.notes.front().rfind("will " + kind + "/", 0), 0u) << code << ": " << seen.notes.front();
    }
    // An integer write uses the core's own number bracket (kind 1).
    EXPECT_EQ(lua.Run("for i = 0, 3 do ba:insertByte(i, 0) end"), "");
    // The four inserts refilled the array, which deleteRange had left empty, and produced notes of
    // their own; they are dropped so that the first note belongs to the integer write.
    seen.notes.clear();
    EXPECT_EQ(lua.Run("ba:writeUnsignedInt(0x1234, 1, 2, orvandine.ENDIAN_BIG)"), "");
    ASSERT_FALSE(seen.notes.empty());
    EXPECT_EQ(seen.notes.front().rfind("will 1/", 0), 0u) << seen.notes.front();
    EXPECT_EQ(lua.Run("local bv = orvandine.ByteView(ba) print(bv:readUnsignedInt(1, 2, orvandine.ENDIAN_BIG), "
                      "bv:readByte(1), bv:readByte(2))"),
              "");
    // 0x1234 is 4660; written big-endian at position 1 it puts 0x12, or 18, into byte 1 and 0x34,
    // or 52, into byte 2.
    EXPECT_EQ(lua.Printed(), "4660\t18\t52");
    // The array was only borrowed: collecting its proxies leaves it alive.
    EXPECT_EQ(lua.Run("ba = nil collectgarbage() collectgarbage()"), "");
    UINT64 length = 0;
    EXPECT_EQ(ByteArrayQueryLength(hArray, &length), 0u);
    // Four bytes are still there: the inserts made the array four long, and the integer write
    // changed two of them in place.
    EXPECT_EQ(length, 4u);
    // The listener is removed before the array is destroyed, with the same function and user
    // pointer it was registered with, so that destruction cannot write into seen.
    ByteArrayRemoveChangeCallback(hArray, listener, &seen);
    ByteArrayDestroy(hArray);
}

TEST(LuaBinding, LogCallsWriteTheTextLiterally)
{
    // The mask has one bit per severity, numbered by the severity itself, so plain messages pass
    // for errors and warnings only.
    LuaBinding lua(1ull << SEVERITY_ERROR | 1ull << SEVERITY_WARNING);
    EXPECT_EQ(lua.Run("log:logMessage('TST', 7, orvandine.SEVERITY_WARNING, '100%') "
                      "log:logMessage('TST', 8, orvandine.SEVERITY_VERBOSE, 'masked') "
                      "log:logMessageForced('TST', 9, orvandine.SEVERITY_VERBOSE, '50% x %s %d') "
                      "log:logMessageHighlight(nil, 10, orvandine.SEVERITY_ERROR, nil)"),
              "");
    // Of the four calls, the plain verbose one is masked out; the forced one is equally verbose
    // but gets through. The check is an ASSERT because the lines below index the three entries.
    ASSERT_EQ(lua.log.messages.size(), 3u) << lua.log.All();
    EXPECT_EQ(lua.log.messages[0].text, "100%");
    EXPECT_EQ(lua.log.messages[0].module, "TST");
    EXPECT_EQ(lua.log.messages[0].number, 7);
    EXPECT_EQ(lua.log.messages[0].severity, SEVERITY_WARNING);
    // The percent signs and conversions arrive unchanged, which shows that the script's text is
    // not used as a format string.
    EXPECT_EQ(lua.log.messages[1].text, "50% x %s %d");
    EXPECT_EQ(lua.log.messages[1].severity, SEVERITY_VERBOSE);
    // Nil for text or module is logged as "(null)" rather than rejected.
    EXPECT_EQ(lua.log.messages[2].text, "(null)");
    EXPECT_EQ(lua.log.messages[2].module, "(null)");
    EXPECT_TRUE(lua.log.messages[2].highlight);
}

// Element and StructureElement are two names for one class entry, so comparing entries by pointer
// works for either name. Names without an entry are no failure: the query returns 0 and sets the
// pointer to null.
TEST(LuaBinding, EngineClassTable)
{
    const LuaSwigClass *pElement = nullptr;
    const LuaSwigClass *pStructureElement = nullptr;
    // Starts as a non-null address that is not dereferenced, so the first lookup proves that the
    // query really writes null instead of leaving its output untouched.
    const LuaSwigClass *pNone = reinterpret_cast<const LuaSwigClass *>(1);
    EXPECT_EQ(QueryLuaSwigClassByName("Element", &pElement), 0u);
    EXPECT_EQ(QueryLuaSwigClassByName("StructureElement", &pStructureElement), 0u);
    ASSERT_NE(pElement, nullptr);
    ASSERT_NE(pStructureElement, nullptr);
    EXPECT_EQ(pElement, pStructureElement);
    // The lower-case "element" shows that the lookup is case-sensitive. Some of the other names
    // are real module classes that merely cannot be looked up this way.
    for (const char *name : {"WykString", "StringFactory", "Orvandine", "", "element"}) {
        EXPECT_EQ(QueryLuaSwigClassByName(name, &pNone), 0u);
        EXPECT_EQ(pNone, nullptr) << name;
    }
    // Engine proxies of a null object are nil; a script's __newindex on the
    // globals does not run when the engine sets one.
    LuaBinding lua;
    // If setting a new global went through this metamethod, its error would make lua_cpcall in
    // SetGlobal return nonzero and the check there would fail.
    EXPECT_EQ(lua.Run("setmetatable(_G, {__newindex = function() error('no') end})"), "");
    lua.SetGlobal("Value", "v", nullptr);
    HVALUE hValue = nullptr;
    ASSERT_EQ(ValueCreate(&hValue), 0u);
    lua.SetGlobal("StructureElement", "e", nullptr);
    lua.SetGlobal("Value", "w", hValue);
    // Clearing w and collecting finalizes the borrowed proxy before the value is destroyed below;
    // had the proxy owned the value, that would be a second release.
    EXPECT_EQ(lua.Run("print(v, swig_type(w)) w = nil collectgarbage()"), "");
    EXPECT_EQ(lua.Printed(), "nil\tValue *|struct _VALUE *");
    EXPECT_EQ(ValueDestroy(hValue), 0u);  // still ours: the proxy never owned it
}

TEST(LuaBinding, OwnedObjectsAreReleasedOnceAtCollection)
{
    // A ByteView keeps its own reference to its array; the array's owning
    // proxy releases only the script's reference.  Sanitizer runs catch a
    // second release or a leak here.
    LuaBinding lua;
    // bv is a global and survives, while ba is dropped, so the first print reads 9 and length 1
    // through the view's own reference. The same is then done with an element and a value held by
    // a result, and with a string whose factory proxy is gone. Objects still held by locals lose
    // their last Lua reference when the chunk ends and are released at the latest when the state
    // closes.
    EXPECT_EQ(lua.Run("local ba = orvandine.ByteArray() ba:insertByte(0, 9) bv = orvandine.ByteView(ba) ba = nil "
                      "collectgarbage() collectgarbage() print(bv:readByte(0), bv:getLength()) "
                      "local g = orvandine.Grammar(orvandine.GrammarManager()) local s = orvandine.Structure(g) "
                      "local e = orvandine.Element(orvandine.ELEMENT_STRING, nil, true) local v = orvandine.Value() "
                      "local r = orvandine.Results() r:addElement(e, 1, 0, v) e, v = nil, nil collectgarbage() "
                      "print(r:getLastResult():getElement():getType(), r:getLastResult():getValue() ~= nil) "
                      "local f = orvandine.StringFactory() local w = orvandine.WykString(f) f = nil "
                      "collectgarbage() print(w:getEncoding())"),
              "");
    // The 5 is the type of the string element, read through the result after its own proxy was
    // dropped; the final nil is the encoding of a WykString that was given no text.
    EXPECT_EQ(lua.Printed(), "9\t1\n5\ttrue\nnil");
}

} // namespace
