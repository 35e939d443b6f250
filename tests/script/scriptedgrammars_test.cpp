// Scripted grammars mapped end to end, the same grammar once with Lua and
// once with Python scripts: a variable-length integer decoded by a custom
// element's DataType script, a script element that measures it and maps the
// parts, an element script reading currentValue, a results script that
// counts and logs, and the write-back through fillByteRange.  Every file of
// the table must give the golden text in both languages.
//
// VX_UPDATE_GOLDEN=1 rewrites the golden files from the Lua runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scriptedmapping.h"

namespace {

struct Language {
    const char *name;
    const char *printModule;
    const char *printPrefix;
};

const Language kLanguages[] = {{"lua", "LUA", "Lua: '"}, {"python", "PYT", "Python: '"}};

std::string GrammarPath(const Language &language)
{
    return vxtest::FixturePath(std::string("scripted/records-") + language.name + ".grammar");
}

// A file of the table and the golden file that holds what mapping it gives.
struct FileCase {
    const char *name;
    std::string bytes;
};

const FileCase kFiles[] = {
    {"two-records", std::string("VR\x02\x01\xac\x02\x02\xaa\xbb\x02\x05\x00", 12)},
    {"no-records", std::string("VR\x00", 3)},
    {"long-identifier", std::string("VR\x01\x07\xff\xff\x7f\x01\x00", 9)},
    {"identifier-to-the-end", std::string("VR\x01\x03\x80\x80", 6)},
    {"not-records", std::string("XY\x01\x01\x01\x01", 6)},
};

// The export, the run's outcome, then what the scripts logged (forced
// messages and print output), the same in both languages.
std::string Golden(vxtest::ScriptedMapping &m, const Language &language)
{
    std::string text = m.Export();
    text += "--- rc " + std::to_string(m.rc) + ", failed " + std::to_string(m.bFailed) + "\n";
    const std::string prefix = language.printPrefix;
    for (const auto &msg : m.log.messages) {
        if (msg.module == "TST")
            text += msg.text + "\n";
        else if (msg.module == language.printModule && msg.text.compare(0, prefix.size(), prefix) == 0)
            text += "print: " + msg.text.substr(prefix.size(), msg.text.size() - prefix.size() - 1) + "\n";
    }
    return text;
}

class ScriptedGrammar : public ::testing::TestWithParam<std::tuple<Language, FileCase>> {};

TEST_P(ScriptedGrammar, MapsToTheGoldenText)
{
    const Language &language = std::get<0>(GetParam());
    const FileCase &file = std::get<1>(GetParam());
    vxtest::ScriptedMapping m(GrammarPath(language), file.bytes);
    ASSERT_EQ(m.rcRead, 0u) << m.log.All();
    ASSERT_EQ(m.SetResultScript("Summary"), 0u) << m.log.All();
    m.Map();
    std::string golden = vxtest::FixturePath(std::string("scripted/") + file.name + ".txt");
    std::string text = Golden(m, language);
    const char *pszUpdate = std::getenv("VX_UPDATE_GOLDEN");
    if (pszUpdate != nullptr && std::string(pszUpdate) == "1" && std::string(language.name) == "lua")
        vxtest::WriteFile(golden, text);
    EXPECT_EQ(text, vxtest::ReadFile(golden)) << m.log.All();
}

INSTANTIATE_TEST_SUITE_P(Files, ScriptedGrammar, ::testing::Combine(::testing::ValuesIn(kLanguages),
                                                                    ::testing::ValuesIn(kFiles)),
                         [](const auto &info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                                std::get<1>(info.param).name;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

class ScriptedWriteBack : public ::testing::TestWithParam<Language> {};

// An edited identifier goes back through the DataType script's
// fillByteRange: encoded over the result's own bytes (cut when it needs
// more), the rest of the file untouched, and the result shows the new value.
TEST_P(ScriptedWriteBack, EditedIdentifierIsEncodedIntoItsBytes)
{
    const std::string bytes("VR\x02\x01\xac\x02\x02\xaa\xbb\x02\x05\x00", 12);
    struct Edit {
        const char *value;
        int nth;
        std::string expected;
    };
    const Edit kEdits[] = {
        {"5000", 0, std::string("VR\x02\x01\x88\x27\x02\xaa\xbb\x02\x05\x00", 12)},
        {"70000", 0, std::string("VR\x02\x01\xf0\x22\x02\xaa\xbb\x02\x05\x00", 12)},
        {"127", 1, std::string("VR\x02\x01\xac\x02\x02\xaa\xbb\x02\x7f\x00", 12)},
    };
    for (const Edit &edit : kEdits) {
        vxtest::ScriptedMapping m(GrammarPath(GetParam()), bytes);
        ASSERT_EQ(m.rcRead, 0u) << m.log.All();
        m.Map();
        ASSERT_EQ(m.rc, 0u) << m.log.All();
        HRESULT hResult = m.Result("Value", edit.nth);
        ASSERT_NE(hResult, nullptr);
        HVALUE hValue = nullptr;
        ASSERT_EQ(ValueCreate(&hValue), 0u);
        vxtest::Text text(edit.value);
        ASSERT_EQ(ValueSetString(hValue, text), 0u);
        EXPECT_EQ(ResultUpdateFile(hResult, hValue), 0u) << m.log.All();
        EXPECT_EQ(m.Bytes(), edit.expected) << edit.value;
        HVALUE hStored = nullptr;
        ASSERT_EQ(ResultQueryValue(hResult, &hStored), 0u);
        HSTRING hStoredText = nullptr;
        ASSERT_EQ(ValueQueryString(hStored, &hStoredText), 0u);
        const char *psz = nullptr;
        ASSERT_EQ(StringQueryUTF8String(hStoredText, &psz), 0u);
        EXPECT_STREQ(psz, edit.value);
        BOOL bConsistent = FALSE;
        EXPECT_EQ(ByteArrayCheckConsistency(m.hArray, &bConsistent), 0u);
        EXPECT_TRUE(bConsistent);
        ValueDestroy(hValue);
    }
}

// The mapfile program sets both languages up: the scripted grammars map
// there to the same export.
TEST_P(ScriptedWriteBack, MapfileMapsTheScriptedGrammar)
{
    vxtest::TempDir dir;
    std::string input = dir.file("two.vxr");
    vxtest::WriteFile(input, kFiles[0].bytes);
    vxtest::ProgramOutcome o = vxtest::RunProgram(vxtest::BinaryDir() + "/tools/mapfile/mapfile",
                                                  {"-r", "Summary", GrammarPath(GetParam()), input}, dir);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    std::string golden = vxtest::ReadFile(vxtest::FixturePath("scripted/two-records.txt"));
    EXPECT_EQ(o.out, golden.substr(0, golden.find("--- rc"))) << o.err;
    EXPECT_NE(o.err.find("TST 2 at byte 0: identifier 2: 1 bytes at 10"), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptedWriteBack, ::testing::ValuesIn(kLanguages),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
