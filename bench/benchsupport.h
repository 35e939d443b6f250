// Helpers the benchmarks share: temporary and pseudo-random files, the page cache, medians,
// and running cp as the baseline of a save.
#pragma once

#include "basetypes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vxbench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes `cb` pseudo-random bytes (the words of a generator seeded with
// `seed`) into fd from its start; false when a write fails.  The same seed
// gives the same bytes, so a benchmark can check what it reads back.
inline bool FillRandom(int fd, UINT64 cb, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> block(1 << 17);
    for (UINT64 done = 0; done < cb; done += block.size() * 8) {
        for (uint64_t &w : block)
            w = rng();
        // The last block is cut so that the file has the size asked for.
        size_t cb8 = static_cast<size_t>(std::min<UINT64>(block.size() * 8, cb - done));
        if (pwrite(fd, block.data(), cb8, static_cast<off_t>(done)) != static_cast<ssize_t>(cb8))
            return false;
    }
    return true;
}

// The file at path, made or emptied, with `cb` bytes of FillRandom.
inline bool WriteRandomFile(const std::string &path, UINT64 cb, uint64_t seed)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = FillRandom(fd, cb, seed);
    return close(fd) == 0 && ok;
}

// A file in /tmp, removed when the object goes away: sparse (made with
// ftruncate, no data written), or filled with pseudo-random bytes so that
// reads of it touch distinct memory as reads of a real file do.
class TempFile {
public:
    TempFile(UINT64 cb, bool bSparse)
    {
        char templ[] = "/tmp/vxbench-XXXXXX";
        int fd = mkstemp(templ);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(cb)) != 0) {
            std::perror("temporary file");
            std::abort();
        }
        if (!bSparse && !FillRandom(fd, cb, 99))
            std::abort();
        close(fd);
        m_path = templ;
    }
    ~TempFile() { unlink(m_path.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// The value below which the fraction p of the values lie (0.5: the median).
inline double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

// Reads the whole file once so that every timed reader finds it in the page
// cache.
inline void WarmPageCache(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();
    std::vector<BYTE> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}

inline UINT64 FileSize(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        std::abort();
    return static_cast<UINT64>(st.st_size);
}

// Runs /bin/cp from to to and waits for it; returns the seconds taken.
inline double RunCp(const std::string &from, const std::string &to)
{
    char cp[] = "/bin/cp";
    std::string src(from), dst(to);
    char *argv[] = {cp, src.data(), dst.data(), nullptr};
    Clock::time_point t0 = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, cp, nullptr, nullptr, argv, environ) != 0)
        std::abort();
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return SecondsSince(t0);
}

inline long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Our environment with the variables given set to their values.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>> &overrides)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto &[name, value] : overrides)
            replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &[name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

// Starts argv with the environment env (its standard error thrown away),
// reads its standard output until a whole line that starts with prefix and
// waits for the process to end.  Gives the rest of that line in *rest and,
// in *startNs, the CLOCK_MONOTONIC time just before the start.  False, with
// the reason in *error, when the process ended without such a line or gave
// none within timeoutMs (it is then killed).
inline bool RunUntilLine(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         const std::string &prefix, int timeoutMs, long long *startNs, std::string *rest,
                         std::string *error)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = "pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    *startNs = MonotonicNs();
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    std::string text;
    bool found = false;
    while (!found) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            *error = argv[0] + ": no \"" + prefix + "\" in time";
            kill(pid, SIGKILL);
            break;
        }
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            *error = argv[0] + " ended without \"" + prefix + "\"";
            break;
        }
        text.append(buffer, size_t(n));
        for (size_t at = 0; !found && at < text.size();) {
            const size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;
            if (text.compare(at, prefix.size(), prefix) == 0) {
                *rest = text.substr(at + prefix.size(), end - at - prefix.size());
                found = true;
            }
            at = end + 1;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return found;
}

} // namespace vxbench
