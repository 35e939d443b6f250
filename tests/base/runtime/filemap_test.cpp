// File mappings for positional reads: a file opened for reading is read from
// its mapping without a system call, and another program shortening,
// growing or replacing the file gives the reads exactly what pread gives
// (never a crash).  Bus errors that are not the mappings' still end the
// process, through the handler that was there before.
#include "filemap_int.h"
#include "gio.h"
#include "gio_int.h"
#include "rc.h"

#include "coreenvironment.h"
#include "testsupport.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const UINT64 kPage = static_cast<UINT64>(sysconf(_SC_PAGESIZE));

// n bytes none of which is 0, so that a zero read back is a wrong byte;
// `salt` makes another file's bytes differ.
std::string NoZeros(size_t n, unsigned salt = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(1 + (i * 31 + i / 251 + salt) % 255);
    return s;
}

struct ReadResult {
    RC rc = RC_SUCCESS;
    std::string bytes;
    bool operator==(const ReadResult &o) const { return rc == o.rc && bytes == o.bytes; }
};

std::ostream &operator<<(std::ostream &os, const ReadResult &r)
{
    return os << "{rc " << r.rc << ", " << r.bytes.size() << " bytes}";
}

// A file opened for reading as the program opens a large file.
class ReadOnlyGio {
public:
    explicit ReadOnlyGio(const std::string &path)
    {
        EXPECT_EQ(GioCreateFile(&m_hGio), RC_SUCCESS);
        EXPECT_EQ(GioOpenFile(m_hGio, GIO_READ, path.c_str()), RC_SUCCESS);
    }
    ~ReadOnlyGio() { EXPECT_EQ(GioDestroy(m_hGio), RC_SUCCESS); }
    ReadOnlyGio(const ReadOnlyGio &) = delete;
    ReadOnlyGio &operator=(const ReadOnlyGio &) = delete;

    ReadResult ReadAt(UINT64 offset, UINT64 cb) const
    {
        ReadResult out;
        std::string buffer(cb, '\0');
        UINT64 cbRead = 0;
        out.rc = GioReadAt(m_hGio, offset, buffer.data(), cb, &cbRead);
        if (out.rc == RC_SUCCESS)
            out.bytes = buffer.substr(0, cbRead);
        return out;
    }

private:
    HGIO m_hGio = nullptr;
};

// What a read of the path's present file with pread gives, as GioReadAt
// reports it: the bytes there are, 16 when there are none.
ReadResult PreadReference(const std::string &path, UINT64 offset, UINT64 cb)
{
    ReadResult out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::string buffer(cb, '\0');
    UINT64 done = 0;
    while (fd >= 0 && done < cb) {
        const ssize_t n = ::pread(fd, buffer.data() + done, cb - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            break;
        done += static_cast<UINT64>(n);
    }
    if (fd >= 0)
        ::close(fd);
    if (done == 0 && cb > 0)
        out.rc = RC_FILE_READ;
    else
        out.bytes = buffer.substr(0, done);
    return out;
}

// A file of `size` bytes none of which is 0, opened for reading as the
// program opens a large file.
struct OpenedFile {
    explicit OpenedFile(UINT64 size) : path(dir.file("data.bin")), bytes(NoZeros(size))
    {
        vxtest::WriteFile(path, bytes);
        gio = std::make_unique<ReadOnlyGio>(path);
    }
    vxtest::TempDir dir;
    std::string path;
    std::string bytes;
    std::unique_ptr<ReadOnlyGio> gio;
};

// ---- The mapping itself -----------------------------------------------------------

TEST(FileMap, CopiesTheFilesBytesUpToItsLastPage)
{
    vxtest::TempDir dir;
    const std::string path = dir.file("pages.bin");
    const std::string bytes = NoZeros(5 * kPage + 100);
    vxtest::WriteFile(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    vx::FileMap map;
    ASSERT_EQ(vx::FileMapOpen(&map, fd), RC_SUCCESS);
    ::close(fd); // the mapping keeps the file
    EXPECT_EQ(map.cbMapped, bytes.size());
    EXPECT_EQ(map.cbServed, 5 * kPage);
    std::string out(2 * kPage, '\0');
    struct Case {
        UINT64 offset, cb;
        bool served;
    };
    for (const Case &c : {Case{0, 1, true}, Case{100, 3000, true}, Case{kPage - 5, kPage + 10, true},
                          Case{4 * kPage, kPage, true}, Case{5 * kPage - 1, 2, false}, Case{5 * kPage, 100, false},
                          Case{0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.cb));
        ASSERT_EQ(vx::FileMapCopy(map, c.offset, out.data(), c.cb), c.served);
        if (c.served) {
            EXPECT_EQ(out.substr(0, c.cb), bytes.substr(c.offset, c.cb));
        }
    }
    EXPECT_FALSE(vx::FileMapIsCut(map));
    vx::FileMapClose(&map);
    EXPECT_EQ(map.pBase, nullptr);
    EXPECT_FALSE(vx::FileMapCopy(map, 0, out.data(), 1));
    vx::FileMapClose(&map); // an empty one is left as it is
}

TEST(FileMap, RefusesWhatItCannotMap)
{
    vxtest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    vxtest::WriteFile(dir.file("empty.bin"), "");
    vxtest::WriteFile(dir.file("page.bin"), NoZeros(kPage));
    struct Case {
        const char *name;
        std::string path;
    };
    for (const Case &c : {Case{"an empty file", dir.file("empty.bin")}, Case{"one page", dir.file("page.bin")},
                          Case{"a FIFO", fifo}, Case{"a device", "/dev/zero"}, Case{"a folder", dir.path()}}) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        vx::FileMap map;
        EXPECT_EQ(vx::FileMapOpen(&map, fd), RC_MMAP);
        EXPECT_EQ(map.pBase, nullptr);
        ::close(fd);
    }
    vx::FileMap map;
    EXPECT_EQ(vx::FileMapOpen(&map, -1), RC_STAT);
    EXPECT_EQ(vx::FileMapOpen(nullptr, 0), RC_INVALID_PARAMETER);
}

// ---- Positional reads of a file opened for reading ------------------------------

TEST(GioMappedRead, ReadsWithoutASystemCallUpToTheLastPage)
{
    OpenedFile f(8 * kPage + 123);
    const std::string &bytes = f.bytes;
    ReadOnlyGio &gio = *f.gio;
    const long long cReads = GioQueryPositionalReads();
    for (const auto &[offset, cb] : {std::pair<UINT64, UINT64>{0, 700}, {100, 3000}, {3 * kPage - 5, 2 * kPage},
                                     {7 * kPage, kPage}}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(gio.ReadAt(offset, cb), (ReadResult{RC_SUCCESS, bytes.substr(offset, cb)}));
    }
    EXPECT_EQ(GioQueryPositionalReads(), cReads) << "the screens come from the mapping";
    // The last page, and past the end, as pread reads them.
    EXPECT_EQ(gio.ReadAt(8 * kPage, 200), (ReadResult{RC_SUCCESS, bytes.substr(8 * kPage)}));
    EXPECT_EQ(gio.ReadAt(8 * kPage + 123, 10).rc, RC_FILE_READ);
    EXPECT_GT(GioQueryPositionalReads(), cReads);
}

// A read longer than any screen (a find's, a copy's) is one pread: it maps
// nothing, and its system call costs nothing beside the copy.
TEST(GioMappedRead, LongReadsUsePread)
{
    OpenedFile f(100 * kPage + 5);
    const std::string &bytes = f.bytes;
    ReadOnlyGio &gio = *f.gio;
    const long long cReads = GioQueryPositionalReads();
    const UINT64 cbLong = 300 * 1024;
    EXPECT_EQ(gio.ReadAt(kPage, cbLong), (ReadResult{RC_SUCCESS, bytes.substr(kPage, cbLong)}));
    EXPECT_EQ(GioQueryPositionalReads(), cReads + 1);
    EXPECT_EQ(gio.ReadAt(kPage, 256 * 1024), (ReadResult{RC_SUCCESS, bytes.substr(kPage, 256 * 1024)}));
    EXPECT_EQ(GioQueryPositionalReads(), cReads + 1);
}

// Mapped by a first read, then shortened by another program: each read gives
// what pread gives for the file as it is now.  A read whose bytes are gone
// from the copied pages on (or from the page copied alone) faults; one whose
// pages are there but whose end lies past the new end in the same page is
// caught by the page after it.
TEST(GioMappedRead, AShortenedFileReadsAsPreadReadsIt)
{
    struct Case {
        const char *name;
        UINT64 length; // the file's new length
        UINT64 offset, cb;
    };
    const Case cases[] = {
        {"to 10, a screen at 0", 10, 0, 640},
        {"to 0, a screen at 0", 0, 0, 640},
        {"to a page less one, across it", kPage - 1, kPage - 100, 200},
        {"to a page, the page", kPage, 0, kPage},
        {"to a page and one, across it", kPage + 1, kPage - 50, 100},
        {"to 3 pages and 17, far past", 3 * kPage + 17, 5 * kPage, 10},
        {"to 3 pages and 17, before it", 3 * kPage + 17, 0, 100},
        {"to 3 pages and 17, up to it", 3 * kPage + 17, 2 * kPage, kPage + 17},
        {"to 2 pages, across several", 2 * kPage, kPage, 4 * kPage},
    };
    const std::string bytes = NoZeros(8 * kPage + 123);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenedFile f(bytes.size());
        const std::string &path = f.path;
        ReadOnlyGio &gio = *f.gio;
        ASSERT_EQ(gio.ReadAt(0, 10).bytes, bytes.substr(0, 10)); // mapped now
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.length)), 0);
        vxtest::TraceCapture trace;
        const ReadResult want = PreadReference(path, c.offset, c.cb);
        EXPECT_EQ(gio.ReadAt(c.offset, c.cb), want);
        // Once shortened, every read is pread's, the same one again too.
        EXPECT_EQ(gio.ReadAt(c.offset, c.cb), want);
        EXPECT_EQ(gio.ReadAt(0, 2 * kPage), PreadReference(path, 0, 2 * kPage));
    }
}

TEST(GioMappedRead, AShortenedFilesFaultIsMended)
{
    OpenedFile f(8 * kPage);
    ReadOnlyGio &gio = *f.gio;
    ASSERT_EQ(gio.ReadAt(0, 10).rc, RC_SUCCESS);
    ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>(kPage)), 0);
    const long long cMended = vx::FileMapQueryMendedFaults();
    vxtest::TraceCapture trace;
    EXPECT_EQ(gio.ReadAt(3 * kPage, 100).rc, RC_FILE_READ);
    EXPECT_EQ(vx::FileMapQueryMendedFaults(), cMended + 1);
}

TEST(GioMappedRead, AFileThatGrowsReadsItsNewBytes)
{
    OpenedFile f(4 * kPage + 10);
    const std::string &path = f.path;
    const std::string &bytes = f.bytes;
    ReadOnlyGio &gio = *f.gio;
    ASSERT_EQ(gio.ReadAt(0, 10).rc, RC_SUCCESS);
    const std::string more = NoZeros(3 * kPage, 7);
    FILE *pFile = std::fopen(path.c_str(), "ab");
    ASSERT_NE(pFile, nullptr);
    ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), pFile), more.size());
    ASSERT_EQ(std::fclose(pFile), 0);
    const std::string all = bytes + more;
    const long long cReads = GioQueryPositionalReads();
    EXPECT_EQ(gio.ReadAt(kPage, 2 * kPage), (ReadResult{RC_SUCCESS, all.substr(kPage, 2 * kPage)}));
    EXPECT_EQ(GioQueryPositionalReads(), cReads);
    EXPECT_EQ(gio.ReadAt(3 * kPage, 3 * kPage), (ReadResult{RC_SUCCESS, all.substr(3 * kPage, 3 * kPage)}));
    EXPECT_EQ(gio.ReadAt(6 * kPage, kPage), PreadReference(path, 6 * kPage, kPage));
}

// Replaced by another file (renamed over it): the open file is read, as
// pread on its descriptor reads it.  Written again in place: the new bytes.
TEST(GioMappedRead, AFileReplacedOnDiskReadsAsPreadReadsIt)
{
    vxtest::TempDir dir;
    const std::string path = dir.file("data.bin");
    const std::string bytes = NoZeros(6 * kPage);
    vxtest::WriteFile(path, bytes);
    {
        ReadOnlyGio gio(path);
        ASSERT_EQ(gio.ReadAt(0, 10).rc, RC_SUCCESS);
        const std::string other = dir.file("other.bin");
        vxtest::WriteFile(other, NoZeros(kPage, 3));
        ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        EXPECT_EQ(gio.ReadAt(kPage, 3 * kPage), (ReadResult{RC_SUCCESS, bytes.substr(kPage, 3 * kPage)}));
        EXPECT_EQ(gio.ReadAt(5 * kPage, kPage), (ReadResult{RC_SUCCESS, bytes.substr(5 * kPage)}));
    }
    vxtest::WriteFile(path, bytes);
    ReadOnlyGio gio(path);
    ASSERT_EQ(gio.ReadAt(0, 10).rc, RC_SUCCESS);
    const std::string rewritten = NoZeros(6 * kPage, 11);
    vxtest::WriteFile(path, rewritten); // truncated, then written
    for (UINT64 offset : {UINT64{0}, 2 * kPage + 9, 5 * kPage}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(gio.ReadAt(offset, kPage), PreadReference(path, offset, kPage));
        EXPECT_EQ(gio.ReadAt(offset, kPage).bytes, rewritten.substr(offset, kPage));
    }
}

// Readers on several threads while the file is shortened: each read gives
// the file's bytes or fewer, never a zero in place of a byte that is gone;
// afterwards every read is what pread gives.  The reads start before the
// new end and reach past it (none fails, so none is traced: the trace takes
// one thread at a time).  Each reader goes on until it has read a while
// after the cut, however late a busy machine lets the cut come.
TEST(GioMappedRead, ReadersOnThreadsWhileTheFileIsShortened)
{
    const UINT64 cbLeft = 20 * kPage + 5;
    OpenedFile f(64 * kPage);
    const std::string &path = f.path;
    const std::string &bytes = f.bytes;
    ReadOnlyGio &gio = *f.gio;
    ASSERT_EQ(gio.ReadAt(0, 10).rc, RC_SUCCESS);
    const long long cMended = vx::FileMapQueryMendedFaults();
    std::atomic<long> cReadsDone{0};
    std::atomic<long> cWrong{0};
    std::atomic<bool> bCut{false};
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::mt19937_64 rng(t + 1);
            int cAfterCut = 0;
            for (int i = 0; i < 3000 || cAfterCut < 300; ++i) {
                const bool bAfterCut = bCut.load();
                const UINT64 offset = rng() % cbLeft;
                const UINT64 cb = 1 + rng() % (6 * kPage);
                const ReadResult r = gio.ReadAt(offset, cb);
                if (r.rc == RC_SUCCESS && (r.bytes.size() > cb || r.bytes != bytes.substr(offset, r.bytes.size())))
                    cWrong.fetch_add(1);
                cReadsDone.fetch_add(1);
                if (bAfterCut)
                    ++cAfterCut;
            }
        });
    }
    while (cReadsDone.load() < 200)
        std::this_thread::yield();
    const int rcCut = ::truncate(path.c_str(), static_cast<off_t>(cbLeft));
    bCut.store(true);
    for (std::thread &t : readers)
        t.join();
    ASSERT_EQ(rcCut, 0);
    EXPECT_EQ(cWrong.load(), 0);
    EXPECT_GT(vx::FileMapQueryMendedFaults(), cMended);
    vxtest::TraceCapture trace;
    for (UINT64 offset : {UINT64{0}, 19 * kPage, 20 * kPage, 30 * kPage})
        EXPECT_EQ(gio.ReadAt(offset, 2 * kPage), PreadReference(path, offset, 2 * kPage));
}

// ---- Other bus errors --------------------------------------------------------------

// Ended by the bus error: killed by the signal, or (under a sanitizer, whose
// handler reports it) aborted or exited with a failure other than the
// set-up's (3).
bool EndedByBusError(int status)
{
    return (WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT)) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3);
}

// These run in a child process that ends without its destructors: each
// file is removed once mapped, and the folder before the fault.

// Maps a file through FileMap, so that the handler is in place, and leaves
// it mapped.
void MapAFile(const std::string &path)
{
    vxtest::WriteFile(path, NoZeros(4 * kPage));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    static vx::FileMap s_map;
    if (fd < 0 || vx::FileMapOpen(&s_map, fd) != RC_SUCCESS)
        std::_Exit(3);
    ::close(fd);
    ::unlink(path.c_str());
}

// Reads past the end of a shortened file through a mapping of its own.
void TouchPastTheEndOfAnotherMapping(const std::string &path, const std::string &folder)
{
    vxtest::WriteFile(path, NoZeros(4 * kPage));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void *pv = fd >= 0 ? ::mmap(nullptr, 4 * kPage, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (pv == MAP_FAILED || ::truncate(path.c_str(), 0) != 0)
        std::_Exit(3);
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    std::printf("%d\n", static_cast<const volatile char *>(pv)[2 * kPage]);
    std::_Exit(0);
}

void OnBusErrorExit42(int)
{
    std::_Exit(42);
}

TEST(FileMapDeathTest, OtherBusErrorsStillEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vxtest::TempDir dir;
    EXPECT_EXIT(
        {
            MapAFile(dir.file("mapped.bin"));
            TouchPastTheEndOfAnotherMapping(dir.file("other.bin"), dir.path());
        },
        EndedByBusError, "");
    EXPECT_EXIT(
        {
            MapAFile(dir.file("mapped.bin"));
            ::rmdir(dir.path().c_str());
            std::raise(SIGBUS);
            std::_Exit(0);
        },
        EndedByBusError, "");
}

TEST(FileMapDeathTest, OtherBusErrorsGoToTheHandlerThatWasThere)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vxtest::TempDir dir;
    EXPECT_EXIT(
        {
            std::signal(SIGBUS, OnBusErrorExit42);
            MapAFile(dir.file("mapped.bin"));
            TouchPastTheEndOfAnotherMapping(dir.file("other.bin"), dir.path());
        },
        ::testing::ExitedWithCode(42), "");
}


// ---- Handlers that others put in front of the guard -----------------------------

// Put in front of the guard as Python's faulthandler does: at a fault it
// puts back the handler it found and raises the signal again, which then
// comes as sent (no address).  With SA_NODEFER the raised signal arrives
// inside this handler, without it once this handler has returned.
struct sigaction g_foundBusAction;
void ReRaiseToTheHandlerFound(int sig)
{
    sigaction(sig, &g_foundBusAction, nullptr);
    std::raise(sig);
}

enum class Hostile { kReRaises, kReRaisesDeferred, kDefault, kIgnore, kOwnHandler, kBlocked };

// What a module loaded by a script may leave behind.
void PutInFront(Hostile hostile)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    switch (hostile) {
    case Hostile::kReRaises:
    case Hostile::kReRaisesDeferred:
        action.sa_handler = ReRaiseToTheHandlerFound;
        action.sa_flags = hostile == Hostile::kReRaises ? SA_NODEFER : 0;
        sigaction(SIGBUS, &action, &g_foundBusAction);
        break;
    case Hostile::kDefault: std::signal(SIGBUS, SIG_DFL); break;
    case Hostile::kIgnore: std::signal(SIGBUS, SIG_IGN); break;
    case Hostile::kOwnHandler: std::signal(SIGBUS, OnBusErrorExit42); break;
    case Hostile::kBlocked: {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGBUS);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        break;
    }
    }
}

// In a child process: a mapped file is read, the hostile change made (the
// guard put back afterwards, as after every script call, when bRestore),
// the file shortened and read past its new end.  Gives 0 when that read
// gave 16, as it does with the guard alone (the child exits with it once
// its folder is gone).
int ReadPastTheCutAfter(Hostile hostile, bool bRestore)
{
    OpenedFile f(8 * kPage);
    if (f.gio->ReadAt(0, 10).rc != RC_SUCCESS)
        return 3;
    PutInFront(hostile);
    if (bRestore)
        GioRestoreMappedReadGuard();
    if (::truncate(f.path.c_str(), static_cast<off_t>(kPage)) != 0)
        return 3;
    const ReadResult r = f.gio->ReadAt(4 * kPage, 100);
    return r.rc == RC_FILE_READ ? 0 : 5;
}

TEST(FileMapDeathTest, HandlersPutInFrontCannotSwitchTheGuardOff)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        Hostile hostile;
        bool bRestore;
    };
    const Case cases[] = {
        // A fault of a copy handed back by raising the signal again is the
        // copy's fault, even before the guard is put back.
        {"re-raising inside its handler", Hostile::kReRaises, false},
        {"re-raising after its handler", Hostile::kReRaisesDeferred, false},
        {"the default action", Hostile::kDefault, true},
        {"ignored", Hostile::kIgnore, true},
        {"a handler that ends the process", Hostile::kOwnHandler, true},
        {"blocked in the reading thread", Hostile::kBlocked, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(std::_Exit(ReadPastTheCutAfter(c.hostile, c.bRestore)), ::testing::ExitedWithCode(0), "");
    }
}

// Putting the guard back leaves a bus error that is not a mapping's to the
// handler that was there first.
TEST(FileMapDeathTest, PuttingTheGuardBackKeepsOtherBusErrorsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vxtest::TempDir dir;
    EXPECT_EXIT(
        {
            MapAFile(dir.file("mapped.bin"));
            std::signal(SIGBUS, SIG_IGN);
            GioRestoreMappedReadGuard();
            GioRestoreMappedReadGuard();
            TouchPastTheEndOfAnotherMapping(dir.file("other.bin"), dir.path());
        },
        EndedByBusError, "");
}

} // namespace
