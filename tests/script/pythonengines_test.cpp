// Python engines side by side and objects handed to scripts: an engine that
// ends leaves the other one its classes and never showed it its globals; a
// ByteArray a script makes and drops goes at once; no object is handed as
// None (nil in Lua).
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "runscripttool.h"
#include "scriptenvironment.h"

namespace {

using vxtest::TestEngine;
using Lines = std::vector<std::string>;

// The print output of an engine, without the prefix.
Lines Printed(const TestEngine &engine)
{
    Lines lines;
    for (const auto &m : engine.log.messages) {
        for (const std::string prefix : {"Python: '", "Lua: '"})
            if (m.severity == SEVERITY_INFO && m.text.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(m.text.substr(prefix.size(), m.text.size() - prefix.size() - 1));
    }
    return lines;
}

TEST(PythonEngines, TheOtherEngineKeepsItsClassesWhenOneEnds)
{
    TestEngine survivor(SCRIPT_LANGUAGE_PYTHON);
    ASSERT_EQ(survivor.createCode(), 0u);
    {
        TestEngine first(SCRIPT_LANGUAGE_PYTHON);
        ASSERT_EQ(first.createCode(), 0u);
        ASSERT_EQ(first.Run("secret = 1\nkept = Structure(None)\nStructure.extra = 5\n"), 0u)
            << vxtest::Lines(first.Texts());
        ASSERT_EQ(survivor.Run("print('secret' in globals(), hasattr(Structure, 'extra'))"), 0u);
    }
    EXPECT_EQ(survivor.Run("s = Structure(None)\nb = ByteArray()\nb.insertByte(0, 7)\n"
                           "print(isinstance(s, Structure), type(b).__name__, ByteView(b).readByte(0), "
                           "'secret' in globals(), _orvandine.Structure_getName(s))"),
              0u)
        << vxtest::Lines(survivor.Texts());
    EXPECT_EQ(Printed(survivor), (Lines{"False False", "True ByteArray 7 False None"}));
}

// Two thousand ByteArrays made and dropped one after the other: each goes
// when its proxy does, so the heap does not grow with them.  (Under the
// address sanitizer mallinfo2 says nothing; the leak check covers it there.)
TEST(PythonEngines, ADroppedByteArrayIsReleasedAtOnce)
{
    TestEngine engine(SCRIPT_LANGUAGE_PYTHON);
    ASSERT_EQ(engine.createCode(), 0u);
    const char kLoop[] = "for i in range(2000):\n    b = ByteArray()\n    for j in range(64): b.insertByte(j, j)\n"
                         "    del b\n";
    ASSERT_EQ(engine.Run(kLoop), 0u) << vxtest::Lines(engine.Texts()); // the engine's own first-use allocations
    size_t before = mallinfo2().uordblks;
    ASSERT_EQ(engine.Run(kLoop), 0u) << vxtest::Lines(engine.Texts());
    size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 64 * 1024) << before << " -> " << after;
}

// An object argument or global without an object reaches the script as None
// (nil), in both languages.
TEST(PythonEngines, NoObjectIsHandedAsNone)
{
    for (SCRIPT_LANGUAGE language : {SCRIPT_LANGUAGE_PYTHON, SCRIPT_LANGUAGE_LUA}) {
        bool bLua = language == SCRIPT_LANGUAGE_LUA;
        TestEngine engine(language);
        ASSERT_EQ(engine.createCode(), 0u);
        ASSERT_EQ(engine.Run(bLua ? "function f(a, b) print(tostring(a == nil) .. ' ' .. tostring(b)) end"
                                  : "def f(a, b): print(a is None, b)"),
                  0u);
        EXPECT_EQ(ScriptEngineSetWrappedObjectVarSimple(engine, "g", "Value", nullptr), 0u);
        HSCRIPTCLASS hClass = nullptr;
        ASSERT_EQ(ScriptEngineQueryClassByName(engine, &hClass, "Results"), 0u);
        GROWARRAY args;
        GrowArrayInit(&args, sizeof(SCRIPT_CALL_ARG), 4, nullptr);
        ASSERT_EQ(GrowArrayEnsure(&args, 2), 0u);
        auto *pArgs = static_cast<SCRIPT_CALL_ARG *>(args.pEntries);
        pArgs[0].type = SCRIPT_ARG_OBJECT;
        pArgs[0].value.hClass = hClass;
        pArgs[0].pObject = nullptr;
        pArgs[1].type = SCRIPT_ARG_UINT64;
        pArgs[1].value.u = 3;
        args.cUsedEntries = 2;
        vxtest::Text name("f");
        EXPECT_EQ(ScriptEngineCallMethod(engine, nullptr, name, &args), 0u) << vxtest::Lines(engine.Texts());
        GrowArrayClear(&args, FALSE);
        EXPECT_EQ(engine.Run(bLua ? "print(tostring(g == nil))" : "print(g is None)"), 0u);
        EXPECT_EQ(Printed(engine), bLua ? (Lines{"true 3", "true"}) : (Lines{"True 3", "True"}));
    }
}

} // namespace
