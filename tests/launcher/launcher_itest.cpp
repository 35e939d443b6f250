// The launcher as a plain process: a copy of it sits next to a stub program
// that records its arguments, its own process id and its session.
#include "handover.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace ho = vx::handover;

namespace {

// Field 1 of the stat line is the process id and field 6 the session id; cutting at spaces works
// because the program's name in field 2 has none. Arguments end in a zero byte, so one with a
// newline stays whole. The record is written under another name and then renamed, so whoever sees
// the final name sees a complete record.
constexpr char kStub[] = R"(#!/bin/sh
out="$VX_STUB_RECORD"
{
  read -r stat < /proc/$$/stat
  set -- "$@"
  echo "$stat" | cut -d' ' -f1,6
  for a in "$@"; do printf '%s\0' "$a"; done
} > "$out.part"
mv "$out.part" "$out"
)";

struct Outcome {
    // Stays -1 when the launcher could not be spawned or did not exit normally, so it cannot be
    // mistaken for an exit code.
    int status = -1;
    std::string err;
};

class LauncherTest : public ::testing::Test {
protected:
    // Lays out the folders each test starts from: the launcher copy and the stub side by side in
    // bin, the files to open in work, and a runtime folder with mode 0700 in which no instance
    // listens yet.
    void SetUp() override
    {
        bin = dir.file("bin");
        fs::create_directories(bin);
        launcher = bin + "/vantorix";
        fs::copy_file(VX_LAUNCHER_PATH, launcher);
        vxtest::WriteFile(bin + "/VantorixIt", kStub);
        fs::permissions(bin + "/VantorixIt", fs::perms::owner_all);
        work = dir.file("work");
        fs::create_directories(work);
        runtime = dir.file("run");
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        record = dir.file("record");
    }

    // Runs the program to its end and returns its exit code and standard error. The environment is
    // built from nothing, so the tester's own runtime folder, and an instance listening there, is
    // out of reach. The program path must be absolute, because the working folder changes before
    // the spawn.
    Outcome run(const std::string &program, const std::vector<std::string> &args, const std::string &xdgRuntime = {})
    {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VX_STUB_RECORD=" + record,
                                        "XDG_RUNTIME_DIR=" + (xdgRuntime.empty() ? runtime : xdgRuntime)};
        // The pointers refer into the strings of env, which must not change or go away before the
        // spawn. The same holds for argv and all.
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        const std::string errFile = dir.file("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncating the file keeps the messages of an earlier run in the same test out of this
        // result.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Relative arguments are resolved against the launcher's folder.
        std::string cwd = fs::current_path();
        // The child inherits the working folder at the spawn. It is a setting of the whole test
        // process, so it is put back right after, before the result of the spawn is looked at.
        fs::current_path(work);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        fs::current_path(cwd);
        posix_spawn_file_actions_destroy(&actions);
        Outcome r;
        if (rc != 0)
            return r;
        // This waits for the launcher alone. The program it starts may still be running, so its
        // effects have to be awaited through the record.
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = vxtest::ReadFile(errFile);
        return r;
    }

    // The stub's record: its arguments, and whether it led its own session.
    struct Record {
        bool present = false;
        bool sessionLeader = false;
        std::vector<std::string> args;
    };
    // Polls every 10 ms until the stub's record exists and then parses it; when the limit passes
    // first, present stays false. A record left by an earlier run would be returned at once, so
    // tests that run the launcher repeatedly remove it in between.
    Record waitForRecord(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(record) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Record r;
        if (!fs::exists(record))
            return r;
        r.present = true;
        std::string text = vxtest::ReadFile(record);
        size_t nl = text.find('\n');
        std::string head = text.substr(0, nl);
        size_t space = head.find(' ');
        // The first line holds process id and session id, and a session leader has the same number
        // in both: "4242 4242" is split at index 4 into equal halves, "4242 17" is not.
        r.sessionLeader = head.substr(0, space) == head.substr(space + 1);
        size_t pos = nl + 1;
        // Without arguments the text ends right after the first line, so the loop does not run and
        // args stays empty. "a\0b\0" gives "a" and "b", since each zero ends one argument.
        while (pos < text.size()) {
            size_t end0 = text.find('\0', pos);
            r.args.push_back(text.substr(pos, end0 - pos));
            pos = end0 + 1;
        }
        return r;
    }

    // Creates the file in the launcher's working folder and returns the absolute path that the
    // launcher should make of the bare name.
    std::string touch(const std::string &name)
    {
        std::string path = work + "/" + name;
        vxtest::WriteFile(path, "x");
        return path;
    }

    vxtest::TempDir dir;
    std::string bin, launcher, work, runtime, record;
};

TEST_F(LauncherTest, HelpPrintsUsageAndStartsNothing)
{
    // The file exists so that "x" would be a valid path to open; only the help option in front of
    // it keeps the program from starting.
    touch("x");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"-?", "x"}, {"--help", "x"}}) {
        Outcome r = run(launcher, args);
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.err, launcher + " <file> [<file> ...]\n");
    }
    // That nothing starts cannot be awaited, so a wrongly started stub is given some time to write
    // its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(LauncherTest, PathsAreMadeAbsoluteAndTheFirstMissingOneEndsTheList)
{
    const std::string a = touch("a"), b = touch("b");
    fs::create_directories(work + "/sub dir");
    // The newline in the name shows that neither the launcher nor the record splits arguments at
    // line ends.
    const std::string c = touch("sub dir/c\nd");
    struct Case {
        // The help option counts only as the first argument: after "a" it is an ordinary name that
        // does not exist. "b" behind a missing path is dropped although it exists. When the very
        // first path fails, the program is still started, with no arguments.
        std::vector<std::string> args;
        std::vector<std::string> expected;
        std::string err; // the path that ended the list, and why
    } cases[] = {
        {{"a", "--help"}, {a}, "vantorix: --help: No such file or directory\n"},
        {{"a", "missing", "b"}, {a}, "vantorix: missing: No such file or directory\n"},
        {{"./sub dir/../b", "sub dir/c\nd", a}, {b, c, a}, ""},
        {{"missing", "a"}, {}, "vantorix: missing: No such file or directory\n"},
        {{"a/x"}, {}, "vantorix: a/x: Not a directory\n"},
    };
    for (const Case &k : cases) {
        // Otherwise the wait below would find the record of the case before and compare the wrong
        // list.
        fs::remove(record);
        Outcome r = run(launcher, k.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, k.err);
        Record rec = waitForRecord();
        ASSERT_TRUE(rec.present);
        EXPECT_EQ(rec.args, k.expected);
        EXPECT_TRUE(rec.sessionLeader) << "the program runs in a session of its own";
    }
}

TEST_F(LauncherTest, ThreeHundredPathsGoOverInOrder)
{
    std::vector<std::string> args, expected;
    for (int i = 0; i < 300; ++i) {
        args.push_back("f" + std::to_string(i));
        expected.push_back(touch(args.back()));
    }
    EXPECT_EQ(run(launcher, args).status, 0);
    Record rec = waitForRecord();
    ASSERT_TRUE(rec.present);
    EXPECT_EQ(rec.args, expected);
}

// Without the program beside it, the launcher only leaves a trace on standard error; the exit code
// is 0 all the same.
TEST_F(LauncherTest, ALonelyCopyTracesNotFoundAndExitsZero)
{
    const std::string lonely = dir.file("lonely");
    fs::create_directories(lonely);
    fs::copy_file(launcher, lonely + "/vantorix");
    Outcome r = run(lonely + "/vantorix", {"x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Trace not initialized\n"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(LauncherTest, ALinkInAnotherFolderFindsTheProgramBesideTheTarget)
{
    const std::string path = dir.file("path");
    fs::create_directories(path);
    // The link's folder holds no program, so a launcher that looked beside the link instead of its
    // target would find nothing to start.
    fs::create_symlink(launcher, path + "/vantorix");
    const std::string a = touch("a");
    EXPECT_EQ(run(path + "/vantorix", {"a"}).status, 0);
    Record rec = waitForRecord();
    ASSERT_TRUE(rec.present);
    EXPECT_EQ(rec.args, std::vector<std::string>{a});
}

// A listener in the runtime folder stands in for a running instance.
class FakeInstance {
public:
    // The socket listens before the constructor returns, so a launcher started right after it can
    // connect even if the thread has not run yet. The thread comes last because serve reads fd and
    // ok.
    explicit FakeInstance(const std::string &socket)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0;
        thread = std::thread([this] { serve(); });
    }
    // Needs a joinable thread, so a test that joins early has to put another one in its place.
    ~FakeInstance()
    {
        thread.join();
        ::close(fd);
    }
    // Serves a single connection: collects bytes until the list is complete or refused,
    // acknowledges a complete one and waits for the confirmation. Each wait in poll is limited to
    // 10 seconds, so the join does not hang when no launcher connects.
    void serve()
    {
        pollfd p{fd, POLLIN, 0};
        if (!ok || ::poll(&p, 1, 10000) != 1)
            return;
        int c = ::accept(fd, nullptr, nullptr);
        std::string bytes;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) {
            bytes.append(buf, static_cast<size_t>(n));
            // decode keeps no state, so it is given all bytes so far each time, not just the new
            // ones.
            if (ho::decode(bytes, &items) != ho::Decode::NeedMore)
                break;
        }
        // The loop can also end because the peer closed early, so the result is worked out again
        // from what has arrived.
        received = ho::decode(bytes, &items) == ho::Decode::Complete;
        if (received) {
            (void)!::write(c, &ho::kAck, 1);
            // The launcher confirms the acknowledgement before it ends.
            pollfd answer{c, POLLIN, 0};
            char confirm = 0;
            confirmed = ::poll(&answer, 1, 10000) == 1 && ::read(c, &confirm, 1) == 1 && confirm == ho::kConfirm;
        }
        ::close(c);
    }
    int fd = -1;
    bool ok = false;
    // The results are written by the serving thread without a lock; read them only after joining
    // it.
    bool received = false;
    bool confirmed = false;
    std::vector<std::string> items;
    std::thread thread;
};

TEST_F(LauncherTest, ARunningInstanceGetsTheListAndNothingStarts)
{
    const std::string folder = runtime + "/VantorixIt";
    std::string error;
    // The folder has to exist before the fake instance can bind its socket in it.
    ASSERT_TRUE(ho::ensurePrivateFolder(folder, &error)) << error;
    const std::string a = touch("a"), b = touch("b");
    {
        FakeInstance instance(ho::socketPath(folder));
        ASSERT_TRUE(instance.ok);
        EXPECT_EQ(run(launcher, {"a", "b"}).status, 0);
        instance.thread.join();
        // The destructor joins once more, and joining a thread that is not joinable throws, so an
        // empty thread takes its place.
        instance.thread = std::thread([] {});
        EXPECT_TRUE(instance.received);
        EXPECT_TRUE(instance.confirmed);
        EXPECT_EQ(instance.items, (std::vector<std::string>{a, b}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));
}

// The path that ended the list goes to the running instance too, last and
// absolute, so that the program shows why it does not open; the launcher
// still says so on standard error and exits with 0.
TEST_F(LauncherTest, ARunningInstanceAlsoGetsThePathThatEndedTheList)
{
    const std::string folder = runtime + "/VantorixIt";
    std::string error;
    ASSERT_TRUE(ho::ensurePrivateFolder(folder, &error)) << error;
    const std::string a = touch("a"), b = touch("b");
    // Its parent folder does not exist either. As the path is already absolute, it has to arrive
    // unchanged.
    const std::string elsewhere = dir.file("gone/away.bin");
    struct Case {
        // A path behind the one that ended the list is not sent: "a", "missing", "b" arrives as
        // the paths of a and missing only.
        std::vector<std::string> args;
        std::vector<std::string> expected;
        std::string err;
    } cases[] = {
        {{"a", "missing", "b"}, {a, work + "/missing"}, "vantorix: missing: No such file or directory\n"},
        {{"missing"}, {work + "/missing"}, "vantorix: missing: No such file or directory\n"},
        {{"a/x", "b"}, {work + "/a/x"}, "vantorix: a/x: Not a directory\n"},
        {{b, elsewhere}, {b, elsewhere}, "vantorix: " + elsewhere + ": No such file or directory\n"},
        {{"a", "b"}, {a, b}, ""},
    };
    for (const Case &k : cases) {
        // The socket file of the case before outlives its descriptor, and bind fails on a path
        // that exists.
        fs::remove(ho::socketPath(folder));
        FakeInstance instance(ho::socketPath(folder));
        ASSERT_TRUE(instance.ok);
        const Outcome r = run(launcher, k.args);
        instance.thread.join();
        instance.thread = std::thread([] {});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, k.err);
        EXPECT_TRUE(instance.received);
        EXPECT_EQ(instance.items, k.expected);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(LauncherTest, ARunningInstanceThatDoesNotAnswerKeepsItsSocketAndNothingStarts)
{
    const std::string folder = runtime + "/VantorixIt";
    std::string error;
    ASSERT_TRUE(ho::ensurePrivateFolder(folder, &error)) << error;
    const std::string socket = ho::socketPath(folder);
    // Listens, but never accepts: a program that is stopped or stuck.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // The kernel completes a connection into the queue without an accept, so the launcher can
    // connect and then gets no answer.
    ASSERT_EQ(::listen(fd, 4), 0);
    struct stat before {};
    ASSERT_EQ(::stat(socket.c_str(), &before), 0);

    touch("a");
    const Outcome r = run(launcher, {"a"});
    // Unlike a missing path, an instance that does not answer is a failure in the exit code as
    // well.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No answer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no second one is started"), std::string::npos) << r.err;
    struct stat after {};
    ASSERT_EQ(::stat(socket.c_str(), &after), 0);
    // The same inode number shows that the socket file was not removed and bound anew.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The launcher's connection is still waiting in the listener's queue.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));
    ::close(fd);
}

TEST_F(LauncherTest, AStaleSocketOrAnUnusableRuntimeFolderStillStartsTheProgram)
{
    const std::string folder = runtime + "/VantorixIt";
    std::string error;
    ASSERT_TRUE(ho::ensurePrivateFolder(folder, &error)) << error;
    {
        // A socket left by a process that is gone: bound, never listened.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, ho::socketPath(folder).c_str());
        // The file stays after the close, but connecting to it is refused, which the launcher has
        // to tell apart from an instance that is slow to answer.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    const std::string a = touch("a");
    EXPECT_EQ(run(launcher, {"a"}).status, 0);
    Record rec = waitForRecord();
    ASSERT_TRUE(rec.present);
    EXPECT_EQ(rec.args, std::vector<std::string>{a});

    fs::remove(record);
    // One component of 120 characters is a valid folder name, yet any socket path below it is
    // longer than the 107 characters an address can hold. The launcher reports this and starts the
    // program regardless.
    const std::string deep = dir.file(std::string(120, 'r'));
    fs::create_directories(deep);
    Outcome r = run(launcher, {"a"}, deep);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("too long"), std::string::npos);
    rec = waitForRecord();
    ASSERT_TRUE(rec.present);
    EXPECT_EQ(rec.args, std::vector<std::string>{a});
}

} // namespace
