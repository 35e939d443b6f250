// Gio: reference-counted streams over a backend table, with the stdio file
// backend and the growable memory backend.
#include "gio.h"
#include "gio_int.h"
#include "filemap_int.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <unistd.h>

struct _Gio {
    std::atomic<int32_t> cRef{1};
    const GIO_FUNCTIONS *pFunctions = nullptr;
    HGIOBACKEND hBackend = nullptr;
    BOOL bOpened = FALSE;
};

namespace {

// ---- Fault injection --------------------------------------------------------

std::atomic<unsigned> s_faultMask{0};
std::atomic<long long> s_cFaultAfter{-1};
std::atomic<RC> s_faultRc{0};
std::atomic<long long> s_cFaultInjected{0};

RC _DefaultFaultRc(GIO_SLOT slot)
{
    switch (slot) {
    case GIO_SLOT_OPEN:
    case GIO_SLOT_REOPEN: return RC_FILE_OPEN;
    case GIO_SLOT_CLOSE: return RC_FILE_CLOSE;
    case GIO_SLOT_SEEK: return RC_FILE_SEEK;
    case GIO_SLOT_TELL: return RC_FILE_TELL;
    case GIO_SLOT_READ: return RC_FILE_READ;
    case GIO_SLOT_WRITE: return RC_FILE_WRITE;
    case GIO_SLOT_FLUSH: return RC_FILE_FLUSH;
    default: return RC_OUT_OF_MEMORY;
    }
}

// True when this call of the slot is the one chosen to fail; *pRc is then its
// code.  Costs one relaxed load while injection is off.
bool _InjectFault(GIO_SLOT slot, RC *pRc)
{
    if ((s_faultMask.load(std::memory_order_relaxed) & slot) == 0)
        return false;
    long long c = s_cFaultAfter.load(std::memory_order_relaxed);
    while (c >= 0) {
        long long next = c == 0 ? -1 : c - 1;
        if (s_cFaultAfter.compare_exchange_weak(c, next, std::memory_order_relaxed)) {
            if (c != 0)
                return false;
            s_cFaultInjected.fetch_add(1, std::memory_order_relaxed);
            RC rc = s_faultRc.load(std::memory_order_relaxed);
            *pRc = rc != 0 ? rc : _DefaultFaultRc(slot);
            return true;
        }
    }
    return false;
}

// ---- Slot dispatch ------------------------------------------------------------
// Every call of a backend slot goes through these, so that fault injection
// covers every backend and every slot failure is traced in one place.

RC _SlotCreate(const GIO_FUNCTIONS *pf, HGIOBACKEND *ph)
{
    RC rc;
    if (!_InjectFault(GIO_SLOT_CREATE, &rc))
        rc = pf->pfCreate(ph);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC _SlotDestroy(HGIO hGio)
{
    RC rc;
    if (!_InjectFault(GIO_SLOT_DESTROY, &rc))
        rc = hGio->pFunctions->pfDestroy(hGio->hBackend);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

bool _BadHandle(HGIO hGio)
{
    return hGio == nullptr || hGio->pFunctions == nullptr;
}

// ---- File backend ---------------------------------------------------------------

// Whether a file opened for reading only is mapped for positional reads.
enum GioMapState : int { kGioMapUntried, kGioMapped, kGioMapRefused };

struct GioFile {
    FILE *pStream = nullptr;
    HSTRING hPath = nullptr;
    // The stream was opened for reading only (mode "r"): a positional read
    // of its descriptor cannot miss bytes waiting in its buffer.
    bool bReadOnly = false;
    // Such a file is mapped at its first positional read, which then copies
    // from the mapping: no system call.  Positional reads may come from
    // several threads at once; the first one maps, under the mutex.
    std::atomic<int> mapState{kGioMapUntried};
    std::mutex mapMutex;
    vx::FileMap map;
};

// Drops the mapping of a stream that is closed or replaced; the next
// positional read maps the new one.
void _GioFileUnmap(GioFile *pFile)
{
    vx::FileMapClose(&pFile->map);
    pFile->mapState.store(kGioMapUntried, std::memory_order_release);
}

// Reads up to this length (a screen is a few KiB) copy from the mapping.
// Longer ones (a find, a copy through memory) use pread: one system call is
// nothing beside copying that much, and the process then maps no pages of
// the file it reads once.
constexpr UINT64 kGioMappedReadMax = 256 * 1024;

// Copies the range from the file's mapping, mapping it first if that was
// not tried yet.  False when it must be read another way: too long, not
// mapped, the range not served by the mapping, or the file shortened under
// it.
bool _GioFileCopyMapped(GioFile *pFile, UINT64 offset, void *pBuffer, UINT64 cbLength)
{
    if (cbLength > kGioMappedReadMax)
        return false;
    int state = pFile->mapState.load(std::memory_order_acquire);
    if (state == kGioMapUntried) {
        std::lock_guard<std::mutex> lock(pFile->mapMutex);
        state = pFile->mapState.load(std::memory_order_relaxed);
        if (state == kGioMapUntried) {
            state = vx::FileMapOpen(&pFile->map, fileno(pFile->pStream)) == RC_SUCCESS ? kGioMapped
                                                                                         : kGioMapRefused;
            pFile->mapState.store(state, std::memory_order_release);
        }
    }
    return state == kGioMapped && vx::FileMapCopy(pFile->map, offset, pBuffer, cbLength);
}

// Positional read system calls made (the benchmarks count them a screen).
std::atomic<long long> s_cPositionalReads{0};

// At most two characters: "a"/"a+", "w"/"w+", "r"/"r+".
const char *_FileMode(int flags)
{
    if (flags & GIO_APPEND)
        return (flags & GIO_READ) ? "a+" : "a";
    if (flags & GIO_TRUNCATE)
        return (flags & GIO_READ) ? "w+" : "w";
    return (flags & GIO_WRITE) ? "r+" : "r";
}

GioFile *_File(HGIOBACKEND h)
{
    return static_cast<GioFile *>(h);
}

// ---- Memory backend ---------------------------------------------------------------

// The content buffer is the first member, so the record itself is the
// BYTEBUFFER that GioQueryMemBufferRef hands out.
struct GioMem {
    BYTEBUFFER content;
    UINT64 position;
    BOOL bReadable;
    BOOL bWritable;
};
static_assert(offsetof(GioMem, content) == 0, "the buffer heads the memory backend record");

GioMem *_Mem(HGIOBACKEND h)
{
    return static_cast<GioMem *>(h);
}

const GIO_FUNCTIONS s_fileFunctions = {
    GioFileCreate, GioFileDestroy, GioFileOpen, GioFileReopen, GioFileClose,
    GioFileRead,   GioFileWrite,   GioFileFlush, GioFileSeek,  GioFileTell,
};

const GIO_FUNCTIONS s_memFunctions = {
    GioMemCreate, GioMemDestroy, GioMemOpen, GioMemReopen, GioMemClose,
    GioMemRead,   GioMemWrite,   nullptr,    GioMemSeek,   GioMemTell,
};

// Grows a byte buffer to hold cNeeded bytes by the growable-array rule
// (exactly the need without data, the need plus the growth step otherwise,
// new room zeroed).  Untraced, as buffer growth is.
RC _EnsureBytes(BYTEBUFFER *pBuffer, UINT64 cNeeded)
{
    if (cNeeded == 0)
        return RC_SUCCESS;
    return ByteBufferEnsure(pBuffer, cNeeded);
}

// Owns a file Gio and a byte buffer for GioCopyToFile, so every exit path
// releases both.
struct CopyToFileState {
    HGIO hFile = nullptr;
    BYTEBUFFER buffer;
    CopyToFileState() { ByteBufferInit(&buffer); }
    ~CopyToFileState()
    {
        if (hFile != nullptr && GioDestroy(hFile) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Gio", "GioCopyToFile");
        ByteBufferClear(&buffer);
    }
    CopyToFileState(const CopyToFileState &) = delete;
    CopyToFileState &operator=(const CopyToFileState &) = delete;
};


// ---- Range copies ---------------------------------------------------------------

// Copies that go through memory use one buffer per thread, kept for the
// thread's life: a save copies one range per piece, and fresh memory for
// each would pay its page faults again every time.  Half a MiB keeps the
// system calls few while the buffer stays in a core's own cache (1 MiB of
// L2 on the machines measured): with 4 MiB, larger than that cache, a save
// after an insert took from 1.1 to about 2.5 times cp's time from one round
// to the next.
constexpr UINT64 kCopyBuffer = 512ull << 10;
// The page size of the page cache the kernel copies through.
constexpr UINT64 kPageSize = 4096;
// Ranges between files that land shifted against the source's page grid are
// copied by the kernel too (GioSetShiftedCopyByKernel).
std::atomic<bool> s_bShiftedCopyByKernel{false};

struct CopyBuffer {
    void *pBlock = nullptr;
    BYTE *pAligned = nullptr;
    ~CopyBuffer() { Free(pBlock); }
};

// The calling thread's copy buffer of kCopyBuffer bytes; NULL when it cannot
// be allocated.
BYTE *_CopyBuffer()
{
    static thread_local CopyBuffer t_buffer;
    if (t_buffer.pAligned == nullptr)
        t_buffer.pAligned = static_cast<BYTE *>(vx::AllocAlignedBlock(static_cast<size_t>(kCopyBuffer), &t_buffer.pBlock));
    return t_buffer.pAligned;
}

// A memory source hands its bytes to the destination's writes directly; the
// source moves past what was copied, as reads would have moved it.
RC _CopyFromMemory(HGIO hDestination, UINT64 cbLength, HGIO hSource)
{
    GioMem *pMem = _Mem(hSource->hBackend);
    RC rc;
    // This stands for the reads, so failures injected into reads reach it.
    if (_InjectFault(GIO_SLOT_READ, &rc))
        return TRACE_RC(rc);
    if (!pMem->bReadable)
        return TRACE_RC(RC_INVALID_CONTEXT);
    const UINT64 cUsed = pMem->content.cUsedEntries;
    const UINT64 cbThere = pMem->position < cUsed ? cUsed - pMem->position : 0;
    UINT64 cbRemaining = std::min(cbLength, cbThere);
    while (cbRemaining > 0) {
        UINT64 cbChunk = std::min(cbRemaining, GIO_COPY_CHUNK);
        rc = GioWrite(hDestination, pMem->content.pEntries + pMem->position, cbChunk);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        pMem->position += cbChunk;
        cbRemaining -= cbChunk;
    }
    return cbThere < cbLength ? TRACE_RC(RC_FILE_READ) : RC_SUCCESS;
}

// Whether copy_file_range refused the pair of files as such (another file
// system, an append-only destination, a kernel without it): the copy then
// goes through memory, with nothing lost.
bool _KernelCopyUnsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY || error == EPERM;
}

// File to file: the kernel copies the bytes (and may share them, on a file
// system that can), so a save of an unchanged file costs what cp costs.
// Both streams are left where reads and writes would have left them.
// *pcbRemaining is what is left for the copy through memory: all of it when
// the kernel will not copy between these files, 0 when done.
RC _CopyFileToFile(HGIO hDestination, UINT64 start, UINT64 *pcbRemaining, HGIO hSource)
{
    GioFile *pIn = _File(hSource->hBackend);
    GioFile *pOut = _File(hDestination->hBackend);
    if (pIn->pStream == nullptr || pOut->pStream == nullptr)
        return RC_SUCCESS;
    if (std::fflush(pOut->pStream) != 0)
        return TRACE_RC(RC_FILE_WRITE);
    const off_t outStart = ftello(pOut->pStream);
    if (outStart < 0)
        return RC_SUCCESS;
    // Bytes that land shifted against the source's page grid (everything
    // after an insert of a few bytes) make the kernel's copy split every page
    // in two; through memory, in whole pages of the destination but at the
    // ends of each buffer, they cost less: a save after inserts takes about
    // 1.25 times cp's time this way and 1.45 through the kernel, and its
    // slowest rounds are no slower either (bench_save, path:1).
    if (((static_cast<UINT64>(outStart) ^ start) & (kPageSize - 1)) != 0 &&
        !s_bShiftedCopyByKernel.load(std::memory_order_relaxed))
        return RC_SUCCESS;
    RC rc;
    // This stands for a read and a write, so injected failures reach it.
    if (_InjectFault(GIO_SLOT_READ, &rc) || _InjectFault(GIO_SLOT_WRITE, &rc))
        return TRACE_RC(rc);
    const int fdIn = fileno(pIn->pStream);
    const int fdOut = fileno(pOut->pStream);
    loff_t offIn = static_cast<loff_t>(start);
    loff_t offOut = outStart;
    UINT64 cbRemaining = *pcbRemaining;
    bool bEnd = false;
    rc = RC_SUCCESS;
    while (cbRemaining > 0) {
        const size_t cbAsk = static_cast<size_t>(std::min<UINT64>(cbRemaining, 1ull << 30));
        const ssize_t cbCopied = copy_file_range(fdIn, &offIn, fdOut, &offOut, cbAsk, 0);
        if (cbCopied > 0) {
            cbRemaining -= static_cast<UINT64>(cbCopied);
            continue;
        }
        if (cbCopied == 0) {
            bEnd = true;
        } else if (errno == EINTR) {
            continue;
        } else if (!_KernelCopyUnsupported(errno)) {
            rc = RC_FILE_WRITE;
        }
        break;
    }
    // Both streams go where the copy ended; what remains goes through memory.
    if (fseeko(pIn->pStream, static_cast<off_t>(offIn), SEEK_SET) != 0 ||
        fseeko(pOut->pStream, static_cast<off_t>(offOut), SEEK_SET) != 0)
        return TRACE_RC(RC_FILE_SEEK);
    *pcbRemaining = cbRemaining;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return bEnd ? TRACE_RC(RC_FILE_READ) : RC_SUCCESS;
}

} // namespace

extern "C" {

const GIO_FUNCTIONS *const pGioFileFunctions = &s_fileFunctions;
const GIO_FUNCTIONS *const pGioMemFunctions = &s_memFunctions;

void GioFaultSetFailAfter(unsigned slotMask, long long n, RC rc)
{
    s_faultMask.store(0, std::memory_order_relaxed);
    s_faultRc.store(rc, std::memory_order_relaxed);
    s_cFaultAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed);
    s_faultMask.store(n < 0 ? 0u : slotMask, std::memory_order_relaxed);
}

long long GioFaultQueryInjected(void)
{
    return s_cFaultInjected.load(std::memory_order_relaxed);
}

long long GioQueryPositionalReads(void)
{
    return s_cPositionalReads.load(std::memory_order_relaxed);
}

void GioRestoreMappedReadGuard(void)
{
    vx::FileMapRestoreHandler();
}

void GioSetShiftedCopyByKernel(BOOL bByKernel)
{
    s_bShiftedCopyByKernel.store(bByKernel != FALSE, std::memory_order_relaxed);
}

// ---- The Gio object -----------------------------------------------------------

RC GioCreate(HGIO *phGio, const GIO_FUNCTIONS *pFunctions)
{
    if (phGio == nullptr || pFunctions == nullptr || pFunctions->pfCreate == nullptr ||
        pFunctions->pfDestroy == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HGIO hGio = vx::New<_Gio>();
    if (hGio == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    hGio->pFunctions = pFunctions;
    RC rc = _SlotCreate(pFunctions, &hGio->hBackend);
    if (rc != RC_SUCCESS) {
        // Nothing was made by the backend: only the Gio itself goes.
        vx::Delete(hGio);
        return rc;
    }
    *phGio = hGio;
    return RC_SUCCESS;
}

RC GioCreateFile(HGIO *phGio)
{
    return GioCreate(phGio, pGioFileFunctions);
}

RC GioCreateMem(HGIO *phGio)
{
    return GioCreate(phGio, pGioMemFunctions);
}

RC GioCreateReference(HGIO *phGio, HGIO hGio)
{
    if (phGio == nullptr || _BadHandle(hGio))
        return TRACE_RC(RC_INVALID_PARAMETER);
    hGio->cRef.fetch_add(1, std::memory_order_relaxed);
    *phGio = hGio;
    return RC_SUCCESS;
}

RC GioDestroy(HGIO hGio)
{
    if (hGio == nullptr)
        return RC_SUCCESS;
    if (hGio->cRef.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0)
        return RC_SUCCESS;
    // A failure below leaves the Gio allocated; its count stays at 0 so that a
    // further GioDestroy retries.
    if (hGio->bOpened) {
        RC rc = GioClose(hGio);
        if (rc != RC_SUCCESS) {
            hGio->cRef.store(0, std::memory_order_relaxed);
            return rc;
        }
    }
    if (hGio->hBackend != nullptr) {
        RC rc = _SlotDestroy(hGio);
        if (rc != RC_SUCCESS) {
            hGio->cRef.store(0, std::memory_order_relaxed);
            return rc;
        }
        hGio->hBackend = nullptr;
    }
    vx::Delete(hGio);
    return RC_SUCCESS;
}

RC GioOpen(HGIO hGio, int flags, HSTRING hPath)
{
    if (_BadHandle(hGio))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    if (!_InjectFault(GIO_SLOT_OPEN, &rc))
        rc = hGio->pFunctions->pfOpen(hGio->hBackend, flags, hPath);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    hGio->bOpened = TRUE;
    return RC_SUCCESS;
}

RC GioOpenFile(HGIO hGio, int flags, const char *pszPath)
{
    if (_BadHandle(hGio))
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING hPath = nullptr;
    if (pszPath != nullptr) {
        RC rc = StringCreateFromUtf8String(&hPath, nullptr, pszPath);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    RC rc = GioOpen(hGio, flags, hPath);
    if (hPath != nullptr && StringDestroy(hPath) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "GioOpenFile");
    return rc;
}

RC GioReopen(HGIO hGio, int flags)
{
    if (_BadHandle(hGio))
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hGio->pFunctions->pfReopen == nullptr)
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    if (!hGio->bOpened)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc;
    if (!_InjectFault(GIO_SLOT_REOPEN, &rc))
        rc = hGio->pFunctions->pfReopen(hGio->hBackend, flags);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GioClose(HGIO hGio)
{
    if (_BadHandle(hGio))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Only opened streams are closed: a file backend without a stream has
    // nothing to close, and callers may close defensively.
    if (!hGio->bOpened)
        return RC_SUCCESS;
    RC rc;
    if (!_InjectFault(GIO_SLOT_CLOSE, &rc))
        rc = hGio->pFunctions->pfClose(hGio->hBackend);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    hGio->bOpened = FALSE;
    return RC_SUCCESS;
}

RC GioRead(HGIO hGio, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead)
{
    if (_BadHandle(hGio) || (pBuffer == nullptr && cbLength != 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    if (!_InjectFault(GIO_SLOT_READ, &rc))
        rc = hGio->pFunctions->pfRead(hGio->hBackend, pBuffer, cbLength, pcbRead);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GioReadAt(HGIO hGio, UINT64 offset, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead)
{
    if (_BadHandle(hGio) || (pBuffer == nullptr && cbLength != 0) || pcbRead == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcbRead = 0;
    if (offset > static_cast<UINT64>(std::numeric_limits<off_t>::max()))
        return TRACE_RC(RC_FILE_SEEK);
    // A seek and a read as far as fault injection goes.
    RC rc;
    if (_InjectFault(GIO_SLOT_SEEK, &rc) || _InjectFault(GIO_SLOT_READ, &rc))
        return TRACE_RC(rc);
    GioFile *pFile = hGio->pFunctions == &s_fileFunctions ? _File(hGio->hBackend) : nullptr;
    if (pFile != nullptr && pFile->pStream != nullptr && pFile->bReadOnly) {
        if (cbLength > 0 && _GioFileCopyMapped(pFile, offset, pBuffer, cbLength)) {
            *pcbRead = cbLength;
            return RC_SUCCESS;
        }
        // Not mapped, near the end, or shortened: pread tells what is there.
        const int fd = fileno(pFile->pStream);
        auto *p = static_cast<BYTE *>(pBuffer);
        UINT64 done = 0;
        while (done < cbLength) {
            const UINT64 cbLeft = cbLength - done;
            s_cPositionalReads.fetch_add(1, std::memory_order_relaxed);
            const ssize_t n = ::pread(fd, p + done, static_cast<size_t>(std::min<UINT64>(cbLeft, SSIZE_MAX)),
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<UINT64>(n);
        }
        if (done == 0 && cbLength != 0)
            return TRACE_RC(RC_FILE_READ);
        *pcbRead = done;
        return RC_SUCCESS;
    }
    rc = hGio->pFunctions->pfSeek(hGio->hBackend, static_cast<INT64>(offset), GIO_SEEK_SET);
    if (rc == RC_SUCCESS)
        rc = hGio->pFunctions->pfRead(hGio->hBackend, pBuffer, cbLength, pcbRead);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GioWrite(HGIO hGio, const void *pBuffer, UINT64 cbLength)
{
    if (cbLength == 0)
        return RC_SUCCESS;
    if (_BadHandle(hGio) || pBuffer == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    if (!_InjectFault(GIO_SLOT_WRITE, &rc))
        rc = hGio->pFunctions->pfWrite(hGio->hBackend, pBuffer, cbLength);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GioWriteString(HGIO hGio, const char *pszText)
{
    if (pszText == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return GioWrite(hGio, pszText, std::strlen(pszText));
}

RC GioFlush(HGIO hGio)
{
    if (_BadHandle(hGio))
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hGio->pFunctions->pfFlush == nullptr)
        return RC_SUCCESS;
    RC rc;
    if (!_InjectFault(GIO_SLOT_FLUSH, &rc))
        rc = hGio->pFunctions->pfFlush(hGio->hBackend);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GioSeek(HGIO hGio, INT64 offset, int whence)
{
    if (_BadHandle(hGio))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    if (!_InjectFault(GIO_SLOT_SEEK, &rc))
        rc = hGio->pFunctions->pfSeek(hGio->hBackend, offset, whence);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GioTell(HGIO hGio, UINT64 *pPosition)
{
    if (_BadHandle(hGio) || pPosition == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    if (!_InjectFault(GIO_SLOT_TELL, &rc))
        rc = hGio->pFunctions->pfTell(hGio->hBackend, pPosition);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GioQuerySize(HGIO hGio, UINT64 *pSize)
{
    if (_BadHandle(hGio) || pSize == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    UINT64 position = 0;
    UINT64 size = 0;
    RC rc = GioTell(hGio, &position);
    if (rc == RC_SUCCESS)
        rc = GioSeek(hGio, 0, GIO_SEEK_END);
    if (rc == RC_SUCCESS)
        rc = GioTell(hGio, &size);
    if (rc == RC_SUCCESS)
        rc = GioSeek(hGio, static_cast<INT64>(position), GIO_SEEK_SET);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pSize = size;
    return RC_SUCCESS;
}

RC GioReadToByteArray(HGIO hGio, BYTEBUFFER *pBuffer, UINT64 cbLength, UINT64 *pcbRead)
{
    if (_BadHandle(hGio) || pBuffer == nullptr || pBuffer->ctEntrySize != 1)
        return TRACE_RC(RC_INVALID_PARAMETER);
    UINT64 cUsed = pBuffer->cUsedEntries;
    if (cbLength > std::numeric_limits<UINT64>::max() - cUsed)
        return RC_OUT_OF_MEMORY;
    RC rc = _EnsureBytes(pBuffer, cUsed + cbLength);
    if (rc != RC_SUCCESS)
        return rc;
    UINT64 cRead = 0;
    rc = GioRead(hGio, cbLength == 0 ? pBuffer->pEntries : pBuffer->pEntries + cUsed, cbLength, &cRead);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    pBuffer->cUsedEntries = cUsed + cRead;
    if (pcbRead != nullptr)
        *pcbRead = cRead;
    return RC_SUCCESS;
}

RC GioCopyRange(HGIO hDestination, UINT64 start, UINT64 cbLength, HGIO hSource)
{
    if (_BadHandle(hDestination) || _BadHandle(hSource) ||
        start > static_cast<UINT64>(std::numeric_limits<INT64>::max()))
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = GioSeek(hSource, static_cast<INT64>(start), GIO_SEEK_SET);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (cbLength == 0)
        return RC_SUCCESS;
    UINT64 cbRemaining = cbLength;
    if (hSource != hDestination) {
        if (hSource->pFunctions == &s_memFunctions)
            return _CopyFromMemory(hDestination, cbLength, hSource);
        if (hSource->pFunctions == &s_fileFunctions && hDestination->pFunctions == &s_fileFunctions) {
            rc = _CopyFileToFile(hDestination, start, &cbRemaining, hSource);
            if (rc != RC_SUCCESS || cbRemaining == 0)
                return rc;
        }
    }
    BYTE *pBuffer = _CopyBuffer();
    if (pBuffer == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    while (cbRemaining > 0) {
        UINT64 cbChunk = std::min(cbRemaining, kCopyBuffer);
        UINT64 cbRead = 0;
        rc = GioRead(hSource, pBuffer, cbChunk, &cbRead);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        rc = GioWrite(hDestination, pBuffer, cbRead);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (cbRead < cbChunk)
            return TRACE_RC(RC_FILE_READ);
        cbRemaining -= cbRead;
    }
    return RC_SUCCESS;
}

RC GioCopyToFile(HGIO hSource, const char *pszPath)
{
    if (_BadHandle(hSource) || pszPath == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    CopyToFileState state;
    RC rc = GioCreateFile(&state.hFile);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = GioOpenFile(state.hFile, GIO_WRITE | GIO_TRUNCATE, pszPath);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    UINT64 size = 0;
    UINT64 position = 0;
    rc = GioQuerySize(hSource, &size);
    if (rc == RC_SUCCESS)
        rc = GioTell(hSource, &position);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Only what lies after the position is read.  A source already at its end
    // (an empty one included) gives an empty file: asking a file stream for
    // bytes at its end would report a read failure.
    if (size > position) {
        rc = GioReadToByteArray(hSource, &state.buffer, size - position, nullptr);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    rc = GioWrite(state.hFile, state.buffer.pEntries, state.buffer.cUsedEntries);
    if (rc == RC_SUCCESS)
        rc = GioClose(state.hFile);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HGIO hFile = state.hFile;
    state.hFile = nullptr;
    rc = GioDestroy(hFile);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC GioQueryMemBufferRef(HGIO hGio, BYTEBUFFER **ppBuffer)
{
    if (_BadHandle(hGio) || ppBuffer == nullptr || hGio->pFunctions->pfCreate != GioMemCreate)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppBuffer = &_Mem(hGio->hBackend)->content;
    return RC_SUCCESS;
}

// ---- File backend slots ---------------------------------------------------------

RC GioFileCreate(HGIOBACKEND *phBackend)
{
    if (phBackend == nullptr)
        return RC_INVALID_PARAMETER;
    GioFile *pFile = vx::New<GioFile>();
    if (pFile == nullptr)
        return RC_OUT_OF_MEMORY;
    *phBackend = pFile;
    return RC_SUCCESS;
}

RC GioFileDestroy(HGIOBACKEND hBackend)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr)
        return RC_SUCCESS;
    _GioFileUnmap(pFile);
    // GioDestroy closes opened streams first; one left here came from a
    // direct slot call and would otherwise leak its descriptor.
    if (pFile->pStream != nullptr)
        std::fclose(pFile->pStream);
    if (pFile->hPath != nullptr && StringDestroy(pFile->hPath) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "GioFileDestroy");
    vx::Delete(pFile);
    return RC_SUCCESS;
}

RC GioFileOpen(HGIOBACKEND hBackend, int flags, HSTRING hPath)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr)
        return RC_INVALID_PARAMETER;
    const char *pszMode = _FileMode(flags);
    // The stream is opened on the kept copy's text, which cannot change under
    // it, whatever the caller later does with its String.
    HSTRING hCopy = nullptr;
    RC rc = StringCreateCopy(&hCopy, hPath);
    if (rc != RC_SUCCESS)
        return rc;
    const char *pszPath = nullptr;
    rc = StringQueryUTF8String(hCopy, &pszPath);
    if (rc != RC_SUCCESS) {
        if (StringDestroy(hCopy) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("String", "GioFileOpen");
        return rc;
    }
    if (pFile->hPath != nullptr && StringDestroy(pFile->hPath) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "GioFileOpen");
    pFile->hPath = hCopy;
    _GioFileUnmap(pFile);
    // Opening again without closing would otherwise leak the old stream.
    if (pFile->pStream != nullptr) {
        std::fclose(pFile->pStream);
        pFile->pStream = nullptr;
    }
    pFile->pStream = std::fopen(pszPath, pszMode);
    pFile->bReadOnly = std::strcmp(pszMode, "r") == 0;
    return pFile->pStream != nullptr ? RC_SUCCESS : RC_FILE_OPEN;
}

RC GioFileReopen(HGIOBACKEND hBackend, int flags)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr || pFile->hPath == nullptr)
        return RC_FILE_OPEN;
    const char *pszPath = nullptr;
    RC rc = StringQueryUTF8String(pFile->hPath, &pszPath);
    if (rc != RC_SUCCESS)
        return rc;
    // Not freopen: when it fails it has already closed the stream and keeps
    // its record, which then can neither be used nor freed.  Opening the new
    // stream first keeps the old one usable on failure; flushing first lets
    // the new stream see everything written so far.
    if (pFile->pStream != nullptr)
        std::fflush(pFile->pStream);
    FILE *pStream = std::fopen(pszPath, _FileMode(flags));
    if (pStream == nullptr)
        return RC_FILE_OPEN;
    _GioFileUnmap(pFile);
    if (pFile->pStream != nullptr)
        std::fclose(pFile->pStream);
    pFile->pStream = pStream;
    pFile->bReadOnly = std::strcmp(_FileMode(flags), "r") == 0;
    return RC_SUCCESS;
}

RC GioFileClose(HGIOBACKEND hBackend)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr)
        return RC_INVALID_PARAMETER;
    _GioFileUnmap(pFile);
    if (pFile->pStream == nullptr)
        return RC_SUCCESS;
    // fclose releases the stream even when it reports a failure (typically
    // the final flush); touching it again would be a use after free.
    int result = std::fclose(pFile->pStream);
    pFile->pStream = nullptr;
    return result == 0 ? RC_SUCCESS : RC_FILE_CLOSE;
}

RC GioFileRead(HGIOBACKEND hBackend, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr || pFile->pStream == nullptr)
        return RC_FILE_READ;
    size_t cRead = std::fread(pBuffer, 1, static_cast<size_t>(cbLength), pFile->pStream);
    if (cRead == 0)
        return RC_FILE_READ;
    if (pcbRead != nullptr)
        *pcbRead = cRead;
    return RC_SUCCESS;
}

RC GioFileWrite(HGIOBACKEND hBackend, const void *pBuffer, UINT64 cbLength)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr || pFile->pStream == nullptr)
        return RC_FILE_WRITE;
    if (cbLength == 0)
        return RC_SUCCESS;
    return std::fwrite(pBuffer, static_cast<size_t>(cbLength), 1, pFile->pStream) == 1 ? RC_SUCCESS
                                                                                      : RC_FILE_WRITE;
}

RC GioFileFlush(HGIOBACKEND hBackend)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr || pFile->pStream == nullptr)
        return RC_FILE_FLUSH;
    return std::fflush(pFile->pStream) == 0 ? RC_SUCCESS : RC_FILE_FLUSH;
}

RC GioFileSeek(HGIOBACKEND hBackend, INT64 offset, int whence)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr || pFile->pStream == nullptr)
        return RC_FILE_SEEK;
    int origin = whence == GIO_SEEK_CUR ? SEEK_CUR : whence == GIO_SEEK_END ? SEEK_END : SEEK_SET;
    return fseeko(pFile->pStream, static_cast<off_t>(offset), origin) == 0 ? RC_SUCCESS : RC_FILE_SEEK;
}

RC GioFileTell(HGIOBACKEND hBackend, UINT64 *pPosition)
{
    GioFile *pFile = _File(hBackend);
    if (pFile == nullptr || pFile->pStream == nullptr || pPosition == nullptr)
        return RC_FILE_TELL;
    off_t position = ftello(pFile->pStream);
    if (position < 0)
        return RC_FILE_TELL;
    *pPosition = static_cast<UINT64>(position);
    return RC_SUCCESS;
}

// ---- Memory backend slots -------------------------------------------------------

RC GioMemCreate(HGIOBACKEND *phBackend)
{
    if (phBackend == nullptr)
        return RC_INVALID_PARAMETER;
    GioMem *pMem = static_cast<GioMem *>(CAlloc(sizeof(GioMem)));
    if (pMem == nullptr)
        return RC_OUT_OF_MEMORY;
    ByteBufferInit(&pMem->content);
    pMem->content.ctEntrySize = 1;
    pMem->content.ctIncrement = GROWARRAY_DEFAULT_INCREMENT;
    *phBackend = pMem;
    return RC_SUCCESS;
}

RC GioMemDestroy(HGIOBACKEND hBackend)
{
    GioMem *pMem = _Mem(hBackend);
    if (pMem == nullptr)
        return RC_SUCCESS;
    ByteBufferClear(&pMem->content);
    Free(pMem);
    return RC_SUCCESS;
}

RC GioMemOpen(HGIOBACKEND hBackend, int flags, HSTRING)
{
    GioMem *pMem = _Mem(hBackend);
    if (pMem == nullptr)
        return RC_INVALID_PARAMETER;
    pMem->bReadable = (flags & GIO_READ) ? TRUE : FALSE;
    pMem->bWritable = (flags & GIO_WRITE) ? TRUE : FALSE;
    if (flags & GIO_APPEND) {
        pMem->position = pMem->content.cUsedEntries;
    } else {
        if (flags & GIO_TRUNCATE)
            pMem->content.cUsedEntries = 0;
        pMem->position = 0;
    }
    return RC_SUCCESS;
}

RC GioMemReopen(HGIOBACKEND hBackend, int flags)
{
    return GioMemOpen(hBackend, flags, nullptr);
}

RC GioMemClose(HGIOBACKEND)
{
    return RC_SUCCESS;
}

RC GioMemRead(HGIOBACKEND hBackend, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead)
{
    GioMem *pMem = _Mem(hBackend);
    if (pMem == nullptr || !pMem->bReadable)
        return TRACE_RC(RC_INVALID_CONTEXT);
    // Seeking is unchecked, so the position may lie past the content: that
    // reads as the end.
    UINT64 cUsed = pMem->content.cUsedEntries;
    UINT64 cRead = pMem->position < cUsed ? std::min(cbLength, cUsed - pMem->position) : 0;
    if (cRead > 0) {
        std::memcpy(pBuffer, pMem->content.pEntries + pMem->position, static_cast<size_t>(cRead));
        pMem->position += cRead;
    }
    if (pcbRead != nullptr)
        *pcbRead = cRead;
    return RC_SUCCESS;
}

RC GioMemWrite(HGIOBACKEND hBackend, const void *pBuffer, UINT64 cbLength)
{
    GioMem *pMem = _Mem(hBackend);
    if (pMem == nullptr || !pMem->bWritable)
        return TRACE_RC(RC_INVALID_CONTEXT);
    if (cbLength == 0)
        return RC_SUCCESS;
    UINT64 cUsed = pMem->content.cUsedEntries;
    if (cbLength > std::numeric_limits<UINT64>::max() - cUsed)
        return RC_OUT_OF_MEMORY;
    RC rc = ByteBufferEnsure(&pMem->content, cUsed + cbLength);
    if (rc != RC_SUCCESS)
        return rc;
    std::memcpy(pMem->content.pEntries + cUsed, pBuffer, static_cast<size_t>(cbLength));
    pMem->content.cUsedEntries = cUsed + cbLength;
    return RC_SUCCESS;
}

RC GioMemSeek(HGIOBACKEND hBackend, INT64 offset, int whence)
{
    GioMem *pMem = _Mem(hBackend);
    if (pMem == nullptr)
        return RC_INVALID_PARAMETER;
    // Unsigned arithmetic: a negative offset moves back, and a result below 0
    // wraps to a position past the end, which reads as the end.
    if (whence == GIO_SEEK_SET)
        pMem->position = static_cast<UINT64>(offset);
    else if (whence == GIO_SEEK_CUR)
        pMem->position += static_cast<UINT64>(offset);
    else if (whence == GIO_SEEK_END)
        pMem->position = pMem->content.cUsedEntries + static_cast<UINT64>(offset);
    return RC_SUCCESS;
}

RC GioMemTell(HGIOBACKEND hBackend, UINT64 *pPosition)
{
    GioMem *pMem = _Mem(hBackend);
    if (pMem == nullptr || pPosition == nullptr)
        return RC_INVALID_PARAMETER;
    *pPosition = pMem->position;
    return RC_SUCCESS;
}

} // extern "C"
