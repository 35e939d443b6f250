/*
 * Gives tests scratch folders, fixture paths and whole-file reads and writes, and runs programs
 * through the shell. RunProgram ties these together: standard output comes back over a pipe, while
 * standard error goes through a file in the caller's TempDir, which each run with that folder
 * overwrites.
 */
#include "testsupport.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vxtest {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "vxtest-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so templ holds the real folder name only after this
    // call.
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string FixturePath(const std::string &relative)
{
    return std::string(VX_SOURCE_DIR) + "/tests/fixtures/" + relative;
}

std::string BinaryDir()
{
    return VX_BINARY_DIR;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string &path, const std::string &contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

namespace {

std::string _Quote(const std::string &s)
{
    return "'" + s + "'";
}

} // namespace

ProgramOutcome RunProgram(const std::string &program, const std::vector<std::string> &args, const TempDir &dir,
                          const std::string &inputPath)
{
    std::string command = _Quote(program);
    for (const std::string &a : args)
        command += " " + _Quote(a);
    std::string errPath = dir.file("stderr.txt");
    command += " 2>" + _Quote(errPath);
    if (!inputPath.empty())
        command += " <" + _Quote(inputPath);
    ProgramOutcome o;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return o;
    std::array<char, 4096> buffer;
    size_t n;
    // Drains the pipe to its end before pclose, or a child with much output could block or be cut
    // off.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        o.out.append(buffer.data(), n);
    int status = pclose(pipe);
    // This is the shell's status: a program it cannot find gives 127, not -1.
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = ReadFile(errPath);
    return o;
}

} // namespace vxtest
