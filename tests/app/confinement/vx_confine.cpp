// Starts a program confined to its writable folders (see confine.h): the X
// exercise starts the program it drives through it.
//
//   vx_confine --rw FOLDER [--rw FOLDER...] [--] PROGRAM [ARGUMENTS...]
//   vx_confine --rw FOLDER [--rw FOLDER...] --check
//
// The program replaces this process (same pid).  --check confines only
// itself and prints how it went.  When the process cannot be confined and
// runs as root it exits with 125, saying why, and starts nothing; an
// ordinary user for whom the system allows no namespace gets the program
// with the user's own rights, and a line that says so.
#include "confine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kRefused = 125;
constexpr int kNotStarted = 127;

int usage()
{
    std::fprintf(stderr, "usage: vx_confine --rw FOLDER [--rw FOLDER...] (--check | [--] PROGRAM [ARGUMENTS...])\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> writable;
    bool checkOnly = false;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rw") == 0 && i + 1 < argc) {
            writable.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--check") == 0) {
            checkOnly = true;
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (writable.empty() || (!checkOnly && i >= argc))
        return usage();

    const vx::confine::Result result = vx::confine::confineTo(writable);
    const std::string said = vx::confine::describe(result, writable);
    if (result.outcome == vx::confine::Outcome::Refused) {
        std::fprintf(stderr, "vx_confine: %s\n", said.c_str());
        return kRefused;
    }
    if (checkOnly) {
        std::printf("%s\n", said.c_str());
        return 0;
    }
    if (result.outcome == vx::confine::Outcome::OwnRights)
        std::fprintf(stderr, "vx_confine: %s\n", said.c_str());
    ::execvp(argv[i], argv + i);
    std::fprintf(stderr, "vx_confine: %s: %s\n", argv[i], std::strerror(errno));
    return kNotStarted;
}
