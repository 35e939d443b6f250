// Replays the inputs kept for the fuzz targets in an ordinary build: every
// file of tests/fuzz/corpus/<target>/ and tests/fuzz/regressions/<target>/
// goes through the target's check function.  A regression input is one that
// once made a target fail; it stays here so the fault cannot come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_bytearray.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_expressionevaluator.h"
#include "fuzz/fuzz_expreval.h"
#include "fuzz/fuzz_formatsreader.h"
#include "fuzz/fuzz_grammarmap.h"
#include "fuzz/fuzz_grammarreader.h"
#include "fuzz/fuzz_grammarscripts.h"
#include "fuzz/fuzz_handover.h"
#include "fuzz/fuzz_hextext.h"
#include "fuzz/fuzz_mapping.h"
#include "fuzz/fuzz_strings.h"
#include "fuzz/fuzz_xmlwriter.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using CheckFunction = bool (*)(const uint8_t *, size_t);

// One row per target: the folder name under corpus/ and regressions/.
const std::map<std::string, CheckFunction> &Targets()
{
    static const std::map<std::string, CheckFunction> s_targets = {
        {"bytearray", &vxfuzz::CheckByteArray},
        {"expressionevaluator", &vxfuzz::CheckExpressionEvaluator},
        {"expreval", &vxfuzz::CheckExpreval},
        {"formatsreader", &vxfuzz::CheckFormatsReader},
        {"grammarmap", &vxfuzz::CheckGrammarMap},
        {"grammarreader", &vxfuzz::CheckGrammarReader},
        {"grammarscripts", &vxfuzz::CheckGrammarScripts},
        {"handover", &vxfuzz::CheckHandover},
        {"hextext", &vxfuzz::CheckHexText},
        {"mapping", &vxfuzz::CheckMapping},
        {"strings", &vxfuzz::CheckStrings},
        {"xmlwriter", &vxfuzz::CheckXmlWriter},
    };
    return s_targets;
}

fs::path FuzzFolder()
{
    return fs::path(VX_SOURCE_DIR) / "tests" / "fuzz";
}

std::vector<fs::path> FilesIn(const fs::path &folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return files;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Contents(const fs::path &path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void RecordFailure(const char *pszFile, int line, const std::string &message)
{
    ADD_FAILURE_AT(pszFile, line) << message;
}

class FuzzEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        vxfuzz::GlobalSetup((vxtest::BinaryDir() + "/resources").c_str());
        vxfuzz::SetFailureHandler(&RecordFailure);
    }
};

::testing::Environment *const g_pEnvironment = ::testing::AddGlobalTestEnvironment(new FuzzEnvironment);

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

// Runs every kept input of the target; a failing input is named in the
// failure, and so is a check that failed without saying so.
void Replay(const std::string &target, const std::string &kind)
{
    CheckFunction check = Targets().at(target);
    for (const fs::path &file : FilesIn(FuzzFolder() / kind / target)) {
        SCOPED_TRACE(kind + "/" + target + "/" + file.filename().string());
        const std::string bytes = Contents(file);
        EXPECT_TRUE(check(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    }
}

TEST_P(FuzzReplay, SeedInputsPass)
{
    Replay(GetParam(), "corpus");
}

TEST_P(FuzzReplay, RegressionInputsPass)
{
    Replay(GetParam(), "regressions");
}

std::vector<std::string> TargetNames()
{
    std::vector<std::string> names;
    for (const auto &row : Targets())
        names.push_back(row.first);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

// Every target has seed inputs, and no folder of kept inputs belongs to a
// target this test does not know (a new target needs its row above).
TEST(FuzzReplayTable, CoversEveryTarget)
{
    for (const auto &row : Targets())
        EXPECT_FALSE(FilesIn(FuzzFolder() / "corpus" / row.first).empty()) << "no seed inputs for " << row.first;
    std::error_code ec;
    for (const char *pszKind : {"corpus", "regressions"}) {
        const fs::path folder = FuzzFolder() / pszKind;
        if (!fs::is_directory(folder, ec))
            continue;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
            if (entry.is_directory()) {
                EXPECT_EQ(Targets().count(entry.path().filename().string()), 1u)
                    << pszKind << "/" << entry.path().filename().string() << " has no row in the replay table";
            }
        }
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(FuzzFolder())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("fuzz_", 0) == 0 && entry.path().extension() == ".cpp") {
            const std::string target = entry.path().stem().string().substr(5);
            EXPECT_EQ(Targets().count(target), 1u) << name << " has no row in the replay table";
        }
    }
}

} // namespace
