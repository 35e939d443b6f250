// Every constructor, method and module function of the Lua API (the list is
// generated from the API table) called with wrong values in every position:
// each call either works or raises one of the binding's own texts, and
// nothing crashes (the sanitizer run checks memory as well).
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "coreenvironment.h"

#include "bindings_int.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new vxtest::CoreEnvironment);

// The driver.  `samples(bare)` makes one live object per class: with a
// grammar, or bare (a structure without a grammar, a mapper that never
// maps).  Arguments are replaced one position at a time.
const char kDriver[] = R"lua(
local list = ...
local function samples(bare)
  local S = {}
  S.GrammarManager = orvandine.GrammarManager()
  S.Grammar = orvandine.Grammar(S.GrammarManager)
  S.Structure = orvandine.Structure(not bare and S.Grammar or nil)
  S.Element = orvandine.Element(orvandine.ELEMENT_NUMBER, nil, true)
  S.ByteArray = orvandine.ByteArray()
  if not bare then for i = 0, 15 do S.ByteArray:insertByte(i, i) end end
  S.ByteView = orvandine.ByteView(S.ByteArray)
  S.Value = orvandine.Value()
  S.LogSrc = orvandine.LogSrc()
  S.Results = orvandine.Results()
  S.Result = S.Results:addStructureStart(S.Structure, 0, "r")
  if not bare then S.Results:addElement(S.Element, 1, 0, S.Value) end
  S.StructureMapper = orvandine.StructureMapper(S.Grammar, S.ByteArray, S.LogSrc)
  S.StringFactory = orvandine.StringFactory()
  S.WykString = orvandine.WykString(S.StringFactory)
  local H = {bool = S.Element:mustMatch(), unit = S.Element:getLengthUnit()}
  return S, H
end

local accepted = {"^Error in ", "^Contract violation: ", "^number must not be negative$",
                  "^Wrong arguments for overloaded function "}
local function acceptable(err)
  if type(err) ~= "string" then return false end
  for _, p in ipairs(accepted) do if err:find(p) then return true end end
  return false
end

local bad = {"nil", "nan", "2^64", "-2^64", "-1", "string", "numeric", "true", "wrong class", "newproxy", "handle"}
local function value(kind, S, H)
  if kind == "nil" then return nil
  elseif kind == "nan" then return 0/0
  elseif kind == "2^64" then return 2^64
  elseif kind == "-2^64" then return -2^64
  elseif kind == "-1" then return -1
  elseif kind == "string" then return "s%d"
  elseif kind == "numeric" then return "7"
  elseif kind == "true" then return true
  elseif kind == "wrong class" then return S.Orvandine or S.Value
  elseif kind == "newproxy" then return newproxy()
  else return H.bool end
end

local calls, failures = 0, {}
for _, bare in ipairs({false, true}) do
  local S0, H0 = samples(bare)
  local count = #list(S0, H0)
  for k = 1, count do
    for pos = 0, 8 do
      for _, kind in ipairs(bad) do
        local S, H = samples(bare)
        local entry = list(S, H)[k]
        local label, fn, args, n = entry[1], entry[2], entry[3], entry[4]
        if pos <= n and fn ~= nil then
          local a = {}
          for i = 1, n do a[i] = args[i] end
          local m = n
          if pos > 0 then a[pos] = value(kind, S, H)
          elseif kind == "nil" then m = n + 1 end  -- one argument too many
          local ok, err = pcall(fn, unpack(a, 1, m))
          calls = calls + 1
          if not ok and not acceptable(err) then
            failures[#failures + 1] = label .. " arg " .. pos .. " " .. kind .. ": " .. tostring(err)
          end
        end
      end
    end
    collectgarbage()
  end
end
return calls, table.concat(failures, "\n")
)lua";

TEST(LuaBindingFuzz, EveryCallWithWrongValuesRaisesOnlyBindingErrors)
{
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(InitLuaClasses(L), 0u);
    const std::string list = std::string(VX_SOURCE_DIR) + "/script/Generated/lua_apifuzz.lua";
    ASSERT_EQ(luaL_loadfile(L, list.c_str()), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    ASSERT_EQ(luaL_loadstring(L, kDriver), 0) << lua_tostring(L, -1);
    lua_insert(L, -2);
    ASSERT_EQ(lua_pcall(L, 1, 2, 0), 0) << lua_tostring(L, -1);
    EXPECT_GT(lua_tonumber(L, -2), 5000);
    EXPECT_STREQ(lua_tostring(L, -1), "");
    lua_close(L);
}

} // namespace
