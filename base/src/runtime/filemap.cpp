// Read-only file mappings whose reads survive the file being shortened: the
// table of mappings and the SIGBUS handler that mends faults inside them.
#include "filemap_int.h"

#include "rc.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ---- The table the handler reads ------------------------------------------------
// Every field is a lock-free atomic: the handler may run on any thread at
// any moment, between any two instructions of the code that fills or
// empties an entry.

constexpr int kFileMapSlots = 128;
// An entry's begin while it is being filled or emptied.
constexpr uintptr_t kFileMapSlotBusy = 1;

struct FileMapSlot {
    std::atomic<uintptr_t> begin{0}; // 0: free
    std::atomic<uintptr_t> end{0};   // page-aligned
    std::atomic<int> cut{0};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the bus error handler reads the table without locks");

FileMapSlot s_fileMapSlots[kFileMapSlots];
std::atomic<long long> s_cFileMapMended{0};
// Written once, before the handler is installed.
uintptr_t s_cbFileMapPage = 4096;
struct sigaction s_previousBusAction;
// Written once, before it is installed the first time; put back whenever
// something replaced it.
struct sigaction s_fileMapBusAction;
std::atomic<bool> s_bFileMapHandlerInstalled{false};
// Mappings open now: with none there is nothing for the handler to guard.
std::atomic<int> s_cFileMapsOpen{0};

// The copy this thread is inside, for the handler: its mapping's entry and
// the first byte copied; -1 outside copies.  Initial-exec: the handler must
// not be the first to touch a thread's variable through a lazy look-up.
__attribute__((tls_model("initial-exec"))) thread_local int t_iFileMapCopySlot = -1;
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t t_fileMapCopyBegin = 0;

// Replaces the mapping's pages from the one at `at` to its end with
// anonymous zero pages and marks it cut.  False when the pages could not be
// replaced.
bool _FileMapMend(FileMapSlot &slot, uintptr_t at, uintptr_t end)
{
    // Cut before the pages change, so that whoever reads the zeros finds
    // the mark after its copy.
    slot.cut.store(1, std::memory_order_seq_cst);
    const uintptr_t page = at & ~(s_cbFileMapPage - 1);
    // Past the faulting page the file has nothing either: one call mends
    // the rest of the mapping.  The system call itself, not the library's
    // mmap, which a sanitizer may have wrapped.
    const long result = syscall(SYS_mmap, static_cast<long>(page), static_cast<long>(end - page),
                                static_cast<long>(PROT_READ),
                                static_cast<long>(MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), -1L, 0L);
    if (result == -1)
        return false;
    s_cFileMapMended.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Hands the signal on as if this handler had not been there.
void _FileMapChainBusError(int sig, siginfo_t *pInfo, void *pContext)
{
    const struct sigaction &previous = s_previousBusAction;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(sig, pInfo, pContext);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // The default action: a fault runs its access again and ends the
    // process with it; a signal that a program sent is sent again (it is
    // blocked until this handler returns).
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    if (pInfo == nullptr || pInfo->si_code <= 0)
        raise(sig);
}

// Async-signal-safe: atomics and a few system calls, no allocation, no lock.
void _FileMapOnBusError(int sig, siginfo_t *pInfo, void *pContext)
{
    const int savedErrno = errno;
    // si_code > 0: raised by the kernel for an access, not sent.
    if (pInfo != nullptr && pInfo->si_code > 0) {
        const auto at = reinterpret_cast<uintptr_t>(pInfo->si_addr);
        for (FileMapSlot &slot : s_fileMapSlots) {
            const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
            if (begin <= kFileMapSlotBusy || at < begin)
                continue;
            const uintptr_t end = slot.end.load(std::memory_order_acquire);
            if (at >= end)
                continue;
            if (_FileMapMend(slot, at, end)) {
                errno = savedErrno;
                return;
            }
            break; // not mended: as any other bus error
        }
    } else if (pInfo != nullptr && pInfo->si_pid == getpid() && t_iFileMapCopySlot >= 0) {
        // Sent by this process while this thread copies from a mapping: a
        // handler that another module put in front of this one (Python's
        // faulthandler does so) took the fault of the copy, put this
        // handler back and raised the signal again, without the address.
        // The only accesses of a copy that can raise a bus error are those
        // of the mapping, so the file ended somewhere in the copied pages
        // or the one after them: the mapping is mended from the copy's
        // first page on.  Pages that still had the file's bytes read as
        // zeros too, but the copy and all later ones see the mark and read
        // the file again another way.
        FileMapSlot &slot = s_fileMapSlots[t_iFileMapCopySlot];
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        const uintptr_t at = t_fileMapCopyBegin;
        if (begin > kFileMapSlotBusy && at >= begin && at < end && _FileMapMend(slot, at, end)) {
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    _FileMapChainBusError(sig, pInfo, pContext);
}

bool _FileMapInstallHandler()
{
    static std::once_flag s_once;
    static bool s_bInstalled = false;
    std::call_once(s_once, [] {
        const long cbPage = sysconf(_SC_PAGESIZE);
        if (cbPage <= 0 || (cbPage & (cbPage - 1)) != 0)
            return;
        s_cbFileMapPage = static_cast<uintptr_t>(cbPage);
        // The handler in place now is the one to hand other bus errors to;
        // it is known before this handler can run.
        if (sigaction(SIGBUS, nullptr, &s_previousBusAction) != 0)
            return;
        struct sigaction &action = s_fileMapBusAction;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = _FileMapOnBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        s_bInstalled = sigaction(SIGBUS, &action, nullptr) == 0;
        s_bFileMapHandlerInstalled.store(s_bInstalled, std::memory_order_release);
    });
    return s_bInstalled;
}

// Marks the calling thread as inside a copy from the slot's mapping while
// it lives.
class FileMapCopyMark {
public:
    FileMapCopyMark(int iSlot, const void *pFirst)
    {
        t_fileMapCopyBegin = reinterpret_cast<uintptr_t>(pFirst);
        t_iFileMapCopySlot = iSlot;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~FileMapCopyMark()
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        t_iFileMapCopySlot = -1;
    }
    FileMapCopyMark(const FileMapCopyMark &) = delete;
    FileMapCopyMark &operator=(const FileMapCopyMark &) = delete;
};

// A free entry, taken (busy); -1 when the table is full.
int _FileMapTakeSlot()
{
    for (int i = 0; i < kFileMapSlots; ++i) {
        uintptr_t expected = 0;
        if (s_fileMapSlots[i].begin.compare_exchange_strong(expected, kFileMapSlotBusy, std::memory_order_acq_rel))
            return i;
    }
    return -1;
}

} // namespace

namespace vx {

namespace {

RC _FileMapOpen(FileMap *pMap, int fd, bool bAnyLength)
{
    if (pMap == nullptr)
        return RC_INVALID_PARAMETER;
    *pMap = FileMap{};
    struct stat st;
    if (fstat(fd, &st) != 0)
        return RC_STAT;
    if (!_FileMapInstallHandler())
        return RC_MMAP;
    const UINT64 cbPage = s_cbFileMapPage;
    // A file of one page or less would have no page served: its last page
    // is its only one.
    if (!S_ISREG(st.st_mode) || st.st_size <= (bAnyLength ? 0 : static_cast<off_t>(cbPage)))
        return RC_MMAP;
    const auto cbFile = static_cast<UINT64>(st.st_size);
    if (cbFile > static_cast<UINT64>(SIZE_MAX) - cbPage)
        return RC_MMAP; // more than the address space holds
    const int iSlot = _FileMapTakeSlot();
    if (iSlot < 0)
        return RC_MMAP;
    FileMapSlot &slot = s_fileMapSlots[iSlot];
    void *pv = mmap(nullptr, static_cast<size_t>(cbFile), PROT_READ, MAP_SHARED, fd, 0);
    if (pv == MAP_FAILED) {
        slot.begin.store(0, std::memory_order_release);
        return RC_MMAP;
    }
    const auto begin = reinterpret_cast<uintptr_t>(pv);
    slot.cut.store(0, std::memory_order_relaxed);
    slot.end.store(begin + ((cbFile + cbPage - 1) & ~(cbPage - 1)), std::memory_order_relaxed);
    slot.begin.store(begin, std::memory_order_release);
    pMap->pBase = static_cast<const BYTE *>(pv);
    pMap->cbMapped = cbFile;
    pMap->cbServed = (cbFile - 1) & ~(cbPage - 1);
    pMap->cbPage = cbPage;
    pMap->iSlot = iSlot;
    s_cFileMapsOpen.fetch_add(1, std::memory_order_acq_rel);
    // A handler that replaced this one while no file was mapped goes now.
    FileMapRestoreHandler();
    return RC_SUCCESS;
}

} // namespace

RC FileMapOpen(FileMap *pMap, int fd)
{
    return _FileMapOpen(pMap, fd, false);
}

RC FileMapOpenWhole(FileMap *pMap, int fd)
{
    return _FileMapOpen(pMap, fd, true);
}

void FileMapClose(FileMap *pMap)
{
    if (pMap == nullptr || pMap->pBase == nullptr)
        return;
    FileMapSlot &slot = s_fileMapSlots[pMap->iSlot];
    // Out of the table before the pages go: a fault at these addresses from
    // now on is not this mapping's.
    slot.begin.store(kFileMapSlotBusy, std::memory_order_release);
    munmap(const_cast<BYTE *>(pMap->pBase), static_cast<size_t>(pMap->cbMapped));
    slot.end.store(0, std::memory_order_relaxed);
    slot.begin.store(0, std::memory_order_release);
    s_cFileMapsOpen.fetch_sub(1, std::memory_order_acq_rel);
    *pMap = FileMap{};
}

bool FileMapCopy(const FileMap &map, UINT64 offset, void *pOut, UINT64 cb)
{
    if (map.pBase == nullptr || cb == 0 || offset >= map.cbServed || cb > map.cbServed - offset)
        return false;
    const std::atomic<int> &cut = s_fileMapSlots[map.iSlot].cut;
    if (cut.load(std::memory_order_acquire) != 0)
        return false;
    {
        FileMapCopyMark mark(map.iSlot, map.pBase + offset);
        std::memcpy(pOut, map.pBase + offset, static_cast<size_t>(cb));
        // The page after the copied ones (mapped: the copy ends before the
        // last page), touched after the copy.  When the file now ends inside
        // the copied pages, this one lies wholly past the end and faults.
        std::atomic_thread_fence(std::memory_order_acquire);
        const UINT64 next = ((offset + cb - 1) | (map.cbPage - 1)) + 1;
        (void)*static_cast<const volatile BYTE *>(map.pBase + next);
    }
    return cut.load(std::memory_order_acquire) == 0;
}

void FileMapRestoreHandler()
{
    // Two system calls: skipped while no file is mapped (most documents are
    // read into memory).
    if (!s_bFileMapHandlerInstalled.load(std::memory_order_acquire) ||
        s_cFileMapsOpen.load(std::memory_order_acquire) == 0)
        return;
    struct sigaction current;
    if (sigaction(SIGBUS, nullptr, &current) == 0 &&
        ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != _FileMapOnBusError))
        sigaction(SIGBUS, &s_fileMapBusAction, nullptr);
    // A fault of a thread that blocks the signal ends the process whatever
    // the handler.
    sigset_t busError;
    sigemptyset(&busError);
    sigaddset(&busError, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &busError, nullptr);
}

bool FileMapIsCut(const FileMap &map)
{
    return map.pBase != nullptr && s_fileMapSlots[map.iSlot].cut.load(std::memory_order_acquire) != 0;
}

bool FileMapProbe(const FileMap &map, UINT64 offset, UINT64 cb)
{
    if (cb == 0)
        cb = 1; // an empty range at offset: whether the file still reaches it
    if (map.pBase == nullptr || offset >= map.cbServed || cb > map.cbServed - offset)
        return false;
    const std::atomic<int> &cut = s_fileMapSlots[map.iSlot].cut;
    if (cut.load(std::memory_order_acquire) != 0)
        return false;
    {
        // As after a copy: the page after the range faults when the file
        // now ends inside the range's pages.
        FileMapCopyMark mark(map.iSlot, map.pBase + offset);
        const UINT64 next = ((offset + cb - 1) | (map.cbPage - 1)) + 1;
        (void)*static_cast<const volatile BYTE *>(map.pBase + next);
    }
    return cut.load(std::memory_order_acquire) == 0;
}

long long FileMapQueryMendedFaults()
{
    return s_cFileMapMended.load(std::memory_order_relaxed);
}

} // namespace vx
