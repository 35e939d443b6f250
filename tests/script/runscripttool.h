// Running the runscript tool from a test: its standard output, standard
// error and exit status.
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

namespace vxtest {

using Outcome = ProgramOutcome;

inline std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

inline std::string RunscriptPath()
{
    return BinaryDir() + "/tools/runscript/runscript";
}

// Runs the tool with the arguments; standard input from inputPath when given.
inline Outcome RunScript(const std::vector<std::string> &args, const vxtest::TempDir &dir,
                         const std::string &inputPath = std::string())
{
    return RunProgram(RunscriptPath(), args, dir, inputPath);
}

inline Outcome RunSource(const std::vector<std::string> &flags, const std::string &source)
{
    vxtest::TempDir dir;
    std::string path = dir.file("script");
    vxtest::WriteFile(path, source);
    std::vector<std::string> args = flags;
    args.push_back(path);
    return RunScript(args, dir);
}

// A script of a test table: runscript's flags, the source and every line it
// prints, the RC line included.
struct ScriptCase {
    const char *name;
    std::vector<std::string> flags;
    std::string source;
    std::vector<std::string> expected;
};

inline void PrintTo(const ScriptCase &c, std::ostream *pStream)
{
    *pStream << c.name;
}

inline std::string Lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

} // namespace vxtest
