// vantorix: opens files with VantorixIt from a shell.
//
// The program is looked for next to this launcher's own resolved path, so a
// link to the launcher from any folder of PATH works.  The arguments are made
// absolute here, because the program may run in another working folder; the
// first one that does not resolve ends the list.  The list goes to the
// running instance when there is one, else a new, detached program gets it.
// The running instance also gets the path that ended the list, last, so
// that it shows why that file does not open (a user who started the
// launcher from a file manager never sees its standard error).
// A running instance that does not take the list is left alone: no second
// program starts, and the launcher says so and exits with 1.  Every other
// outcome but the usage line exits with 0.
#include "handover.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr char kProgramName[] = "VantorixIt";
constexpr int kHandOverTimeoutMs = 5000;

// The absolute paths collected from the command line.  The first slot is made
// on the first path; afterwards it grows by 256 whenever it is full.  A failed
// allocation ends the list with what was collected.
struct PathList {
    char **entries = nullptr;
    int count = 0;
    int capacity = 0;

    ~PathList()
    {
        for (int i = 0; i < count; ++i)
            std::free(entries[i]); // from realpath()
        Free(entries);
    }

    bool append(char *path)
    {
        if (count == capacity) {
            int grown = capacity == 0 ? 1 : count + 256;
            void *pv = Realloc(entries, sizeof(char *) * static_cast<size_t>(grown));
            if (pv == nullptr)
                return false;
            entries = static_cast<char **>(pv);
            capacity = grown;
        }
        entries[count++] = path;
        return true;
    }
};

// The program next to the launcher's resolved location, or empty.
std::string findProgram()
{
    char self[PATH_MAX];
    ssize_t cch = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (cch <= 0)
        return {};
    self[cch] = '\0';
    char *slash = std::strrchr(self, '/');
    if (slash == nullptr)
        return {};
    std::string program(self, static_cast<size_t>(slash - self));
    program += '/';
    program += kProgramName;
    if (::access(program.c_str(), X_OK) != 0)
        return {};
    return program;
}

// Starts the program in its own session, so that it outlives the shell that
// ran the launcher; its input is detached from the terminal.
void startDetached(const std::string &program, const PathList &paths)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (int i = 0; i < paths.count; ++i)
        argv.push_back(paths.entries[i]);
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0)
        return;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attr);
        return;
    }
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawn reports its failure as its result, not in errno.
    int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    if (err != 0)
        std::fprintf(stderr, "Cannot start '%s': %s\n", program.c_str(), std::strerror(err));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fprintf(stderr, "%s <file> [<file> ...]\n", argv[0]);
        return 10;
    }

    std::string program = findProgram();
    if (program.empty()) {
        TraceRc(__FILE__, __LINE__, RC_NOT_FOUND);
        return 0;
    }

    PathList paths;
    std::string unresolved; // the path that ended the list, made absolute
    for (int i = 1; i < argc; ++i) {
        char *resolved = ::realpath(argv[i], nullptr);
        if (resolved == nullptr) {
            // The list ends here; the user learns which path and why.
            const int err = errno;
            std::fprintf(stderr, "vantorix: %s: %s\n", argv[i], std::strerror(err));
            if (argv[i][0] == '/') {
                unresolved = argv[i];
            } else if (argv[i][0] != '\0') {
                char *cwd = ::getcwd(nullptr, 0);
                if (cwd != nullptr) {
                    unresolved = std::string(cwd) + "/" + argv[i];
                    std::free(cwd);
                }
            }
            break;
        }
        if (!paths.append(resolved)) {
            std::free(resolved);
            break;
        }
    }

    std::vector<std::string> items(paths.entries, paths.entries + paths.count);
    if (!unresolved.empty())
        items.push_back(unresolved);
    std::string error;
    namespace ho = vx::handover;
    ho::Send sent = ho::send(ho::socketPath(ho::privateFolder()), items, kHandOverTimeoutMs, &error);
    if (sent == ho::Send::Delivered)
        return 0;
    if (sent == ho::Send::Unanswered) {
        std::fprintf(stderr, "%s; %s is running but did not take the list, so no second one is started\n",
                     error.c_str(), kProgramName);
        return 1;
    }
    if (sent == ho::Send::Failed)
        std::fprintf(stderr, "%s\n", error.c_str());
    startDetached(program, paths);
    return 0;
}
