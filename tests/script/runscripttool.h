// Running the runscript tool from a test: its standard output, standard
// error and exit status.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport.h"

namespace vxtest {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

inline Outcome RunScript(const std::vector<std::string> &args, const vxtest::TempDir &dir)
{
    std::string command = Quote(vxtest::BinaryDir() + "/tools/runscript/runscript");
    for (const std::string &a : args)
        command += " " + Quote(a);
    std::string errPath = dir.file("stderr.txt");
    command += " 2>" + Quote(errPath);
    Outcome o;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return o;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        o.out.append(buffer.data(), n);
    int status = pclose(pipe);
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = vxtest::ReadFile(errPath);
    return o;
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

inline std::string Lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

} // namespace vxtest
