// Helpers shared by the tests: temporary folders and fixture paths.
#pragma once

#include <string>
#include <vector>

namespace vxtest {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Path of a file under tests/fixtures/ in the source tree.
std::string FixturePath(const std::string &relative);
// The build tree's top folder.
std::string BinaryDir();

// Whole contents of a file ("" when missing).
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &contents);

// What a program run by RunProgram printed, and its exit status (-1 when it
// did not exit normally).
struct ProgramOutcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs the program with the arguments through the shell (each quoted), its
// standard error going to a file in dir and its standard input read from
// inputPath when one is given.
ProgramOutcome RunProgram(const std::string &program, const std::vector<std::string> &args, const TempDir &dir,
                          const std::string &inputPath = std::string());

} // namespace vxtest
