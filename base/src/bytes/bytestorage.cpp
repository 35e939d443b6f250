// Byte storages: memory, mapped-file and Gio backends behind one handler
// table each, with a binary semaphore around the calls that use a stream.
#include "bytestorage.h"
#include "bytestorage_int.h"

#include "gio.h"
#include "gio_int.h"
#include "locks.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "ownership_int.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace {

struct BYTESTORAGE_HANDLERS {
    RC (*pfDestroy)(void *hBackend);
    RC (*pfQueryLength)(void *hBackend, UINT64 *pcbLength);
    RC (*pfDirectAccess)(void *hBackend, const BYTEARRAYRANGE *pRange, const BYTE **ppBytes); // may be NULL
    RC (*pfReadToByteBuffer)(void *hBackend, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pBuffer);
    RC (*pfWriteRangeToFile)(void *hBackend, const BYTEARRAYRANGE *pRange, HGIO hGio);
};

// pos + length <= total, written so that it cannot wrap.
bool _RangeInside(const BYTEARRAYRANGE *pRange, UINT64 total)
{
    return pRange->Length <= total && pRange->Pos <= total - pRange->Length;
}

// Appends with the growable-array rule; running out of memory is 1, untraced
// (the buffer belongs to the caller, who decides what the failure means).
RC _AppendToBuffer(BYTEBUFFER *pBuffer, const BYTE *pBytes, UINT64 cb)
{
    if (cb == 0)
        return RC_SUCCESS;
    if (pBuffer->cUsedEntries > UINT64_MAX - cb)
        return RC_OUT_OF_MEMORY;
    RC rc = ByteBufferEnsure(pBuffer, pBuffer->cUsedEntries + cb);
    if (rc != RC_SUCCESS)
        return rc;
    std::memcpy(pBuffer->pEntries + pBuffer->cUsedEntries, pBytes, cb);
    pBuffer->cUsedEntries += cb;
    return RC_SUCCESS;
}

// ---- memory backend: a BYTEBUFFER whose count is the storage length -------

RC _DestroyMemoryStorage(void *hBackend)
{
    BYTEBUFFER *pBuffer = static_cast<BYTEBUFFER *>(hBackend);
    // The block is the storage's even when it is empty (taken over with a
    // length of 0), so it is freed whenever there is one.
    Free(pBuffer->pEntries);
    Free(pBuffer);
    return RC_SUCCESS;
}

RC _QueryMemoryLength(void *hBackend, UINT64 *pcbLength)
{
    *pcbLength = static_cast<BYTEBUFFER *>(hBackend)->cUsedEntries;
    return RC_SUCCESS;
}

RC _DirectAccessMemory(void *hBackend, const BYTEARRAYRANGE *pRange, const BYTE **ppBytes)
{
    const BYTEBUFFER *pBuffer = static_cast<BYTEBUFFER *>(hBackend);
    if (!_RangeInside(pRange, pBuffer->cUsedEntries))
        return RC_OUT_OF_RANGE;
    *ppBytes = pBuffer->pEntries + pRange->Pos;
    return RC_SUCCESS;
}

RC _ReadMemoryToByteBuffer(void *hBackend, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pOut)
{
    const BYTEBUFFER *pBuffer = static_cast<BYTEBUFFER *>(hBackend);
    if (!_RangeInside(pRange, pBuffer->cUsedEntries))
        return TRACE_RC(RC_OUT_OF_RANGE);
    return _AppendToBuffer(pOut, pBuffer->pEntries + pRange->Pos, pRange->Length);
}

RC _WriteMemoryRangeToFile(void *hBackend, const BYTEARRAYRANGE *pRange, HGIO hGio)
{
    const BYTEBUFFER *pBuffer = static_cast<BYTEBUFFER *>(hBackend);
    if (!_RangeInside(pRange, pBuffer->cUsedEntries))
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (pRange->Length == 0)
        return RC_SUCCESS;
    RC rc = GioWrite(hGio, pBuffer->pEntries + pRange->Pos, pRange->Length);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

const BYTESTORAGE_HANDLERS _MemoryHandlers = {
    _DestroyMemoryStorage, _QueryMemoryLength, _DirectAccessMemory, _ReadMemoryToByteBuffer,
    _WriteMemoryRangeToFile,
};

// ---- mapped file backend ----------------------------------------------------
//
// The mapping is one of the protected table's (filemap_int.h): when another
// program shortens the file, a read of the pages that are gone gets zeros
// instead of ending the process, and the mapping is marked cut.  Copies out
// of it check the mark; once it is set, pointers are refused and copies
// read the file with pread, which tells what is left.

struct MMAP_HANDLE {
    vx::FileMap map;
    int fd; // for reads of the last page and of a cut mapping
    UINT64 cbLength;
};

RC _DestroyMMapStorage(void *hBackend)
{
    MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    vx::FileMapClose(&pHandle->map);
    close(pHandle->fd);
    vx::Delete(pHandle);
    return RC_SUCCESS;
}

// The length the file had when it was mapped; once it was shortened, what
// is left of it (as for a file storage, the file's length now).
RC _QueryMMapLength(void *hBackend, UINT64 *pcbLength)
{
    const MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    *pcbLength = pHandle->cbLength;
    struct stat st;
    if (vx::FileMapIsCut(pHandle->map) && fstat(pHandle->fd, &st) == 0 &&
        static_cast<UINT64>(st.st_size) < pHandle->cbLength)
        *pcbLength = static_cast<UINT64>(st.st_size);
    return RC_SUCCESS;
}

RC _DirectAccessMMap(void *hBackend, const BYTEARRAYRANGE *pRange, const BYTE **ppBytes)
{
    const MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    if (!_RangeInside(pRange, pHandle->cbLength))
        return RC_OUT_OF_RANGE;
    // The zeros of a cut mapping are not the file's bytes: from then on the
    // storage is read as a file storage is.
    if (vx::FileMapIsCut(pHandle->map))
        return RC_NOT_IMPLEMENTED;
    *ppBytes = pHandle->map.pBase + pRange->Pos;
    return RC_SUCCESS;
}

// Copies the range (inside the storage) to pOut: from the mapping while it
// is whole, else, and for the last page, with pread, which may give fewer
// bytes (the file was shortened).  *pcbGot is what was copied.
void _CopyMMap(const MMAP_HANDLE *pHandle, UINT64 pos, BYTE *pOut, UINT64 cb, UINT64 *pcbGot)
{
    *pcbGot = 0;
    if (cb == 0)
        return;
    if (vx::FileMapCopy(pHandle->map, pos, pOut, cb)) {
        *pcbGot = cb;
        return;
    }
    UINT64 done = 0;
    while (done < cb) {
        const ssize_t n = ::pread(pHandle->fd, pOut + done, static_cast<size_t>(std::min<UINT64>(cb - done, SSIZE_MAX)),
                                  static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<UINT64>(n);
    }
    *pcbGot = done;
}

// Makes room for cb more bytes at the end of a byte buffer; *pcUsed is
// where they go.  A buffer of wider entries is refused.
RC _MakeByteRoom(BYTEBUFFER *pOut, UINT64 cb, UINT64 *pcUsed)
{
    if (pOut->ctEntrySize != 1)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const UINT64 cUsed = pOut->cUsedEntries;
    if (cb > UINT64_MAX - cUsed)
        return RC_OUT_OF_MEMORY;
    RC rc = ByteBufferEnsure(pOut, cUsed + cb);
    if (rc != RC_SUCCESS)
        return rc;
    *pcUsed = cUsed;
    return RC_SUCCESS;
}

RC _ReadMMapToByteBuffer(void *hBackend, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pOut)
{
    const MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    if (!_RangeInside(pRange, pHandle->cbLength))
        return TRACE_RC(RC_OUT_OF_RANGE);
    UINT64 cUsed = 0;
    RC rc = _MakeByteRoom(pOut, pRange->Length, &cUsed);
    if (rc != RC_SUCCESS)
        return rc;
    UINT64 cbGot = 0;
    _CopyMMap(pHandle, pRange->Pos, pOut->pEntries + cUsed, pRange->Length, &cbGot);
    // As a file storage: what the shortened file still has, 16 for none.
    if (cbGot == 0)
        return TRACE_RC(RC_FILE_READ);
    pOut->cUsedEntries = cUsed + cbGot;
    return RC_SUCCESS;
}

RC _WriteMMapRangeToFile(void *hBackend, const BYTEARRAYRANGE *pRange, HGIO hGio)
{
    const MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    if (!_RangeInside(pRange, pHandle->cbLength))
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (pRange->Length == 0)
        return RC_SUCCESS;
    // Through a buffer: a write from the mapping itself would not see the
    // file shortened (the kernel's copy of a missing page just fails).
    constexpr UINT64 kChunk = 1u << 20;
    const UINT64 cbBuffer = std::min<UINT64>(kChunk, pRange->Length);
    BYTE *pBuffer = static_cast<BYTE *>(Alloc(static_cast<size_t>(cbBuffer)));
    if (pBuffer == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = RC_SUCCESS;
    for (UINT64 done = 0; rc == RC_SUCCESS && done < pRange->Length; done += cbBuffer) {
        const UINT64 cb = std::min<UINT64>(cbBuffer, pRange->Length - done);
        UINT64 cbGot = 0;
        _CopyMMap(pHandle, pRange->Pos + done, pBuffer, cb, &cbGot);
        rc = cbGot == cb ? GioWrite(hGio, pBuffer, cb) : RC_FILE_READ;
    }
    Free(pBuffer);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

const BYTESTORAGE_HANDLERS _MMapHandlers = {
    _DestroyMMapStorage, _QueryMMapLength, _DirectAccessMMap, _ReadMMapToByteBuffer, _WriteMMapRangeToFile,
};

// ---- file backend: one Gio reference ----------------------------------------

struct FILE_HANDLE {
    HGIO hGio;
};

RC _DestroyFileStorage(void *hBackend)
{
    FILE_HANDLE *pHandle = static_cast<FILE_HANDLE *>(hBackend);
    RC rc = GioDestroy(pHandle->hGio);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    Free(pHandle);
    return RC_SUCCESS;
}

RC _QueryFileLength(void *hBackend, UINT64 *pcbLength)
{
    RC rc = GioQuerySize(static_cast<FILE_HANDLE *>(hBackend)->hGio, pcbLength);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC _ReadFileToByteBuffer(void *hBackend, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pOut)
{
    HGIO hGio = static_cast<FILE_HANDLE *>(hBackend)->hGio;
    // The Gio checks the end of the file; a range whose end does not even
    // fit in 64 bits is refused here.
    if (pRange->Pos > static_cast<UINT64>(INT64_MAX) || pRange->Length > UINT64_MAX - pRange->Pos)
        return TRACE_RC(RC_OUT_OF_RANGE);
    // One positional read: a file's stream keeps its position and buffer.
    UINT64 cUsed = 0;
    RC rc = _MakeByteRoom(pOut, pRange->Length, &cUsed);
    if (rc != RC_SUCCESS)
        return rc;
    UINT64 cbRead = 0;
    rc = GioReadAt(hGio, pRange->Pos, pOut->pEntries + cUsed, pRange->Length, &cbRead);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    pOut->cUsedEntries = cUsed + cbRead;
    return RC_SUCCESS;
}

RC _WriteFileRangeToFile(void *hBackend, const BYTEARRAYRANGE *pRange, HGIO hGio)
{
    RC rc = GioCopyRange(hGio, pRange->Pos, pRange->Length, static_cast<FILE_HANDLE *>(hBackend)->hGio);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

const BYTESTORAGE_HANDLERS _FileHandlers = {
    _DestroyFileStorage, _QueryFileLength, nullptr, _ReadFileToByteBuffer, _WriteFileRangeToFile,
};

} // namespace

struct _ByteStorage {
    std::atomic<int32_t> cRef;
    void *hBackend;
    const BYTESTORAGE_HANDLERS *pHandlers;
    HSEMAPHORE hSemaphore;
};

namespace {

// Shared by the constructors.  On failure the backend stays the caller's.
RC _ByteStorageCreate(HBYTESTORAGE *phStorage, void *hBackend, const BYTESTORAGE_HANDLERS *pHandlers)
{
    _ByteStorage *pStorage = vx::New<_ByteStorage>();
    if (pStorage == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    HSEMAPHORE hSemaphore = nullptr;
    RC rc = SemaphoreCreate(&hSemaphore, 1, 1);
    if (rc != RC_SUCCESS) {
        vx::Delete(pStorage);
        return TRACE_RC(rc);
    }
    pStorage->cRef.store(1, std::memory_order_relaxed);
    pStorage->hBackend = hBackend;
    pStorage->pHandlers = pHandlers;
    pStorage->hSemaphore = hSemaphore;
    *phStorage = pStorage;
    return RC_SUCCESS;
}

// Runs one handler call between ByteStorageAccess and ByteStorageRelease; the
// handler's failure wins over a failing release, which is traced.
template <typename Call>
RC _Serialised(HBYTESTORAGE hStorage, Call call)
{
    RC rc = ByteStorageAccess(hStorage);
    if (rc != RC_SUCCESS)
        return rc;
    RC rcCall = call();
    RC rcRelease = ByteStorageRelease(hStorage);
    return rcCall != RC_SUCCESS ? rcCall : rcRelease;
}

} // namespace

extern "C" {

RC ByteStorageCreateFromMemory(HBYTESTORAGE *phStorage, const void *pBytes, UINT64 cbLength, BOOL bTakeOver)
{
    if (phStorage == nullptr || pBytes == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phStorage = nullptr;
    BYTEBUFFER *pBuffer = static_cast<BYTEBUFFER *>(Alloc(sizeof(BYTEBUFFER)));
    if (pBuffer == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    ByteBufferInit(pBuffer);
    BYTE *pData;
    if (bTakeOver) {
        pData = static_cast<BYTE *>(const_cast<void *>(pBytes));
    } else {
        if (cbLength == 0) {
            // Nothing to copy: no block, and no storage either.
            Free(pBuffer);
            return RC_OUT_OF_MEMORY;
        }
        pData = static_cast<BYTE *>(cbLength <= SIZE_MAX ? Alloc(static_cast<size_t>(cbLength)) : nullptr);
        if (pData == nullptr) {
            Free(pBuffer);
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        std::memcpy(pData, pBytes, cbLength);
    }
    pBuffer->pEntries = pData;
    pBuffer->cUsedEntries = cbLength;
    pBuffer->cAllocatedEntries = cbLength;
    RC rc = _ByteStorageCreate(phStorage, pBuffer, &_MemoryHandlers);
    if (rc != RC_SUCCESS) {
        if (!bTakeOver)
            Free(pData);
        Free(pBuffer);
        return rc;
    }
    return RC_SUCCESS;
}

RC ByteStorageCreateWritableMemory(HBYTESTORAGE *phStorage, UINT64 cbCapacity, BYTE **ppData)
{
    if (phStorage == nullptr || ppData == nullptr || cbCapacity == 0 || cbCapacity > SIZE_MAX)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phStorage = nullptr;
    *ppData = nullptr;
    // Not zero-filled: bytes are read only once a piece refers to them, and a
    // piece is made only over bytes already written.
    BYTE *pData = static_cast<BYTE *>(Alloc(static_cast<size_t>(cbCapacity)));
    if (pData == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // It is written a few bytes at a time by edits: its page faults are
    // taken now, together, rather than one by one in later edits.
    vx::PrefaultBlock(pData, static_cast<size_t>(cbCapacity));
    RC rc = ByteStorageCreateFromMemory(phStorage, pData, cbCapacity, TRUE);
    if (rc != RC_SUCCESS) {
        Free(pData);
        return rc;
    }
    *ppData = pData;
    return RC_SUCCESS;
}

RC ByteStorageCreateFromMappedFile(HBYTESTORAGE *phStorage, const char *pszPath, int mode)
{
    if (phStorage == nullptr || pszPath == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phStorage = nullptr;
    struct stat st;
    if (stat(pszPath, &st) != 0)
        return TRACE_RC(RC_STAT);
    int flags;
    switch (mode) {
    case BYTESTORAGE_MODE_READ: flags = O_RDONLY; break;
    case BYTESTORAGE_MODE_WRITE: flags = O_WRONLY; break;
    case BYTESTORAGE_MODE_READ_WRITE: flags = O_RDWR; break;
    default: return TRACE_RC(RC_INVALID_PARAMETER);
    }
    int fd = open(pszPath, flags | O_CLOEXEC);
    if (fd < 0)
        return TRACE_RC(RC_FILE_OPEN);

    MMAP_HANDLE *pHandle = vx::New<MMAP_HANDLE>();
    if (pHandle == nullptr) {
        close(fd);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    pHandle->fd = fd;
    // The descriptor stays open: reads that the mapping cannot serve (its
    // last page, or all once the file was shortened) use pread.
    RC rc = vx::FileMapOpenWhole(&pHandle->map, fd);
    if (rc != RC_SUCCESS) {
        if (st.st_size == 0)
            errno = EINVAL; // what mmap itself answers for a length of 0
        TRACE_ERRNO("mmap", nullptr);
        rc = TRACE_RC(rc);
    }
    // The length the file had when it was mapped.
    pHandle->cbLength = pHandle->map.cbMapped;
    if (rc == RC_SUCCESS)
        rc = _ByteStorageCreate(phStorage, pHandle, &_MMapHandlers);
    if (rc != RC_SUCCESS) {
        vx::FileMapClose(&pHandle->map);
        close(fd);
        vx::Delete(pHandle);
    }
    return rc;
}

RC ByteStorageCreateFromFile(HBYTESTORAGE *phStorage, HGIO hGio)
{
    if (phStorage == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phStorage = nullptr;
    FILE_HANDLE *pHandle = static_cast<FILE_HANDLE *>(Alloc(sizeof(FILE_HANDLE)));
    if (pHandle == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = GioCreateReference(&pHandle->hGio, hGio);
    if (rc != RC_SUCCESS) {
        Free(pHandle);
        return TRACE_RC(rc);
    }
    rc = _ByteStorageCreate(phStorage, pHandle, &_FileHandlers);
    if (rc != RC_SUCCESS) {
        if (GioDestroy(pHandle->hGio) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Gio", "ByteStorageCreateFromFile");
        Free(pHandle);
        return rc;
    }
    return RC_SUCCESS;
}

RC ByteStorageCreateReference(HBYTESTORAGE *phNew, HBYTESTORAGE hStorage)
{
    if (phNew == nullptr || hStorage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hStorage->cRef.fetch_add(1, std::memory_order_relaxed);
    *phNew = hStorage;
    return RC_SUCCESS;
}

RC ByteStorageDestroy(HBYTESTORAGE hStorage)
{
    if (hStorage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStorage->cRef.fetch_sub(1, std::memory_order_acq_rel) > 1)
        return RC_SUCCESS;
    RC rc = hStorage->pHandlers->pfDestroy(hStorage->hBackend);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hStorage->hSemaphore != nullptr) {
        rc = SemaphoreDestroy(hStorage->hSemaphore);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    vx::Delete(hStorage);
    return RC_SUCCESS;
}

RC ByteStorageQueryLength(HBYTESTORAGE hStorage, UINT64 *pcbLength)
{
    if (hStorage == nullptr || pcbLength == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Serialised(hStorage, [&] { return hStorage->pHandlers->pfQueryLength(hStorage->hBackend, pcbLength); });
}

RC ByteStorageWriteRangeToFile(HBYTESTORAGE hStorage, const BYTEARRAYRANGE *pRange, HGIO hGio)
{
    if (hStorage == nullptr || pRange == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Serialised(hStorage,
                       [&] { return hStorage->pHandlers->pfWriteRangeToFile(hStorage->hBackend, pRange, hGio); });
}

RC ByteStorageAccess(HBYTESTORAGE hStorage)
{
    if (hStorage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStorage->hSemaphore == nullptr)
        return RC_SUCCESS;
    RC rc = SemaphoreWait(hStorage->hSemaphore, SEMAPHORE_WAIT_FOREVER, 0);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

RC ByteStorageRelease(HBYTESTORAGE hStorage)
{
    if (hStorage == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStorage->hSemaphore == nullptr)
        return RC_SUCCESS;
    RC rc = SemaphoreSignal(hStorage->hSemaphore);
    return rc == RC_SUCCESS ? rc : TRACE_RC(rc);
}

BOOL ByteStorageHasDirectAccess(HBYTESTORAGE hStorage)
{
    if (hStorage == nullptr || hStorage->pHandlers->pfDirectAccess == nullptr)
        return FALSE;
    const vx::FileMap *pMap = ByteStorageQueryFileMap(hStorage);
    return pMap == nullptr || !vx::FileMapIsCut(*pMap);
}

RC ByteStorageDirectAccess(HBYTESTORAGE hStorage, const BYTEARRAYRANGE *pRange, const BYTE **ppBytes)
{
    if (hStorage == nullptr || pRange == nullptr || ppBytes == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStorage->pHandlers->pfDirectAccess == nullptr)
        return RC_NOT_IMPLEMENTED;
    return hStorage->pHandlers->pfDirectAccess(hStorage->hBackend, pRange, ppBytes);
}

RC ByteStorageReadToByteBuffer(HBYTESTORAGE hStorage, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pBuffer)
{
    if (hStorage == nullptr || pRange == nullptr || pBuffer == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pRange->Length == 0)
        return RC_SUCCESS;
    return hStorage->pHandlers->pfReadToByteBuffer(hStorage->hBackend, pRange, pBuffer);
}

} // extern "C"

const vx::FileMap *ByteStorageQueryFileMap(HBYTESTORAGE hStorage)
{
    if (hStorage == nullptr || hStorage->pHandlers != &_MMapHandlers)
        return nullptr;
    return &static_cast<const MMAP_HANDLE *>(hStorage->hBackend)->map;
}
