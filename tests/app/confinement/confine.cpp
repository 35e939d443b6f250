#include "confine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <linux/capability.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vx::confine {

namespace {

struct Failure {
    std::string why;
};

std::string failed(const std::string &what, int err)
{
    return what + ": " + std::strerror(err);
}

void check(bool ok, const std::string &what)
{
    if (!ok)
        throw Failure{failed(what, errno)};
}

int threadCount()
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int n = 0;
    while (const dirent *e = ::readdir(tasks))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(tasks);
    return n;
}

bool writeFile(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// mountinfo writes a space, a tab, a newline and a backslash in a path as
// an octal escape.
std::string unescape(const std::string &field)
{
    std::string path;
    for (size_t i = 0; i < field.size(); ++i) {
        const std::string digits = field.substr(i + 1, 3);
        if (field[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
            path += char(std::strtol(digits.c_str(), nullptr, 8));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// Every mount point of the namespace, parents before their children.
std::vector<std::string> mountPoints()
{
    std::ifstream info("/proc/self/mountinfo");
    if (!info)
        throw Failure{failed("/proc/self/mountinfo", errno)};
    std::vector<std::string> points;
    std::string line;
    while (std::getline(info, line)) {
        // id parent major:minor root mount-point options ...
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i)
            if (i == 4)
                points.push_back(unescape(field));
    }
    return points;
}

bool within(const std::string &path, const std::string &folder)
{
    return folder == "/" || path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                               path[folder.size()] == '/');
}

// The flags a remount must keep: a user namespace may not clear them, and
// nothing here wants them cleared.
unsigned long keptFlags(const std::string &point)
{
    struct statvfs fs{};
    if (::statvfs(point.c_str(), &fs) != 0)
        return 0;
    unsigned long flags = 0;
    if (fs.f_flag & ST_NOSUID)
        flags |= MS_NOSUID;
    if (fs.f_flag & ST_NODEV)
        flags |= MS_NODEV;
    if (fs.f_flag & ST_NOEXEC)
        flags |= MS_NOEXEC;
    return flags;
}

enum class Entered { Yes, NotPossible };

// A mount namespace of its own: directly where the process may (root), else
// inside a user namespace that maps the user (and group) to itself.
Entered enterNamespace(std::string &why)
{
    if (::unshare(CLONE_NEWNS) == 0)
        return Entered::Yes;
    const int direct = errno;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why = failed("a mount namespace", direct) + "; " + failed("a user namespace", errno);
        return Entered::NotPossible;
    }
    // Without "deny" an unprivileged process may not map its group.
    if (!writeFile("/proc/self/setgroups", "deny") && errno != ENOENT)
        throw Failure{failed("/proc/self/setgroups", errno)};
    check(writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"),
          "/proc/self/uid_map");
    check(writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"),
          "/proc/self/gid_map");
    return Entered::Yes;
}

const char *const kDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};

// A /dev of the namespace's own, made in `staging` (inside a writable
// folder) while the real one can still be bound from.
void stageDev(const std::string &staging)
{
    check(::mkdir(staging.c_str(), 0700) == 0, "mkdir " + staging);
    check(::mount("tmpfs", staging.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") == 0,
          "a tmpfs for /dev");
    for (const char *name : kDevices) {
        const std::string from = std::string("/dev/") + name;
        if (::access(from.c_str(), F_OK) != 0)
            continue; // a container may lack one (tty)
        const std::string to = staging + "/" + name;
        const int fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        check(fd >= 0, "create " + to);
        ::close(fd);
        check(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0, "bind " + from);
    }
    const std::pair<const char *, const char *> links[] = {
        {"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"},
        {"stderr", "/proc/self/fd/2"}};
    for (const auto &[name, target] : links)
        check(::symlink(target, (staging + "/" + name).c_str()) == 0, std::string("link /dev/") + name);
    check(::mkdir((staging + "/shm").c_str(), 01777) == 0, "mkdir /dev/shm");
}

// Takes away every capability, from the bounding set too, so that a
// program started by exec does not get them back: root keeps its user id
// and none of root's powers.  Each of them reaches past the read-only
// mounts some way: mounting and entering namespaces (CAP_SYS_ADMIN),
// another process's root and working folder in /proc and ptrace
// (CAP_SYS_PTRACE), any file of the run folder's file system opened by its
// handle through the run folder's writable mount (CAP_DAC_READ_SEARCH),
// device nodes (CAP_MKNOD), modules and raw I/O.
void dropCapabilities()
{
    int last = CAP_LAST_CAP;
    if (std::ifstream known("/proc/sys/kernel/cap_last_cap"); known)
        known >> last;
    for (int cap = 0; cap <= last; ++cap)
        check(::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0, "drop capability " + std::to_string(cap));
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    check(::syscall(SYS_capset, &header, none) == 0, "capset");
}

void confineInside(const std::vector<std::string> &writable)
{
    // Nothing done here reaches the namespace the process came from.
    check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make / private");
    for (const std::string &folder : writable)
        check(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "bind " + folder);

    const std::string staging = writable.front() + "/.confine-dev-" + std::to_string(::getpid());
    stageDev(staging);

    for (const std::string &point : mountPoints()) {
        bool kept = false;
        for (const std::string &folder : writable)
            kept = kept || within(point, folder);
        if (kept)
            continue;
        const unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY | keptFlags(point);
        if (::mount(nullptr, point.c_str(), nullptr, flags, nullptr) != 0) {
            // A mount point hidden under a later mount, or gone since:
            // nothing reaches it by its path.
            if (errno == ENOENT || errno == EACCES)
                continue;
            throw Failure{failed("make " + point + " read only", errno)};
        }
    }

    check(::mount(staging.c_str(), "/dev", nullptr, MS_MOVE, nullptr) == 0, "put the namespace's /dev in place");
    ::rmdir(staging.c_str());
    check(::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") == 0,
          "a tmpfs for /dev/shm");
    check(::mount(nullptr, "/dev", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr) == 0,
          "make /dev read only");

    dropCapabilities();
}

} // namespace

Result confineTo(const std::vector<std::string> &writable)
{
    if (writable.empty())
        return {Outcome::Refused, "no writable folder given"};
    std::vector<std::string> folders;
    for (const std::string &folder : writable) {
        char real[PATH_MAX];
        if (!::realpath(folder.c_str(), real))
            return {Outcome::Refused, failed(folder, errno)};
        folders.push_back(real);
    }
    const int threads = threadCount();
    if (threads != 1)
        return {Outcome::Refused, "the process runs " + std::to_string(threads) + " threads, not one"};
    char cwd[PATH_MAX];
    const bool hasCwd = ::getcwd(cwd, sizeof cwd) != nullptr;

    std::string why;
    try {
        if (enterNamespace(why) == Entered::NotPossible)
            return {::geteuid() == 0 ? Outcome::Refused : Outcome::OwnRights, why};
        confineInside(folders);
    } catch (const Failure &f) {
        return {Outcome::Refused, f.why};
    }
    // The working folder as the namespace has it now: inside a writable
    // folder it is that folder's writable mount.
    if (!hasCwd || ::chdir(cwd) != 0)
        (void)::chdir(folders.front().c_str());
    return {Outcome::Confined, {}};
}

std::string describe(const Result &result, const std::vector<std::string> &writable)
{
    if (result.outcome == Outcome::Confined) {
        std::string folders;
        for (const std::string &f : writable)
            folders += (folders.empty() ? "" : ", ") + f;
        return "confined: only " + folders + " can be written (everything else is read only)";
    }
    if (result.outcome == Outcome::OwnRights)
        return "not confined (" + result.why + "): it runs with the rights of user " + std::to_string(::geteuid());
    return "cannot be confined (" + result.why + ")" + (::geteuid() == 0 ? ", and it must not run unconfined as root" : "");
}

} // namespace vx::confine
