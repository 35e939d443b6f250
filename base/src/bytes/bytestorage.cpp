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

struct MMAP_HANDLE {
    void *pAddress;
    UINT64 cbLength;
};

RC _DestroyMMapStorage(void *hBackend)
{
    MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    if (munmap(pHandle->pAddress, pHandle->cbLength) != 0) {
        RC rc = RC_MMAP;
        TRACE_ERRNO("munmap", nullptr);
        return TRACE_RC(rc);
    }
    Free(pHandle);
    return RC_SUCCESS;
}

RC _QueryMMapLength(void *hBackend, UINT64 *pcbLength)
{
    *pcbLength = static_cast<MMAP_HANDLE *>(hBackend)->cbLength;
    return RC_SUCCESS;
}

RC _DirectAccessMMap(void *hBackend, const BYTEARRAYRANGE *pRange, const BYTE **ppBytes)
{
    const MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    if (!_RangeInside(pRange, pHandle->cbLength))
        return RC_OUT_OF_RANGE;
    *ppBytes = static_cast<const BYTE *>(pHandle->pAddress) + pRange->Pos;
    return RC_SUCCESS;
}

RC _ReadMMapToByteBuffer(void *hBackend, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pOut)
{
    const MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    if (!_RangeInside(pRange, pHandle->cbLength))
        return TRACE_RC(RC_OUT_OF_RANGE);
    return _AppendToBuffer(pOut, static_cast<const BYTE *>(pHandle->pAddress) + pRange->Pos, pRange->Length);
}

RC _WriteMMapRangeToFile(void *hBackend, const BYTEARRAYRANGE *pRange, HGIO hGio)
{
    const MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(hBackend);
    if (!_RangeInside(pRange, pHandle->cbLength))
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (pRange->Length == 0)
        return RC_SUCCESS;
    RC rc = GioWrite(hGio, static_cast<const BYTE *>(pHandle->pAddress) + pRange->Pos, pRange->Length);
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
    if (pOut->ctEntrySize != 1)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // One positional read: a file's stream keeps its position and buffer.
    const UINT64 cUsed = pOut->cUsedEntries;
    if (pRange->Length > UINT64_MAX - cUsed)
        return RC_OUT_OF_MEMORY;
    RC rc = ByteBufferEnsure(pOut, cUsed + pRange->Length);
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

    RC rc = RC_SUCCESS;
    MMAP_HANDLE *pHandle = static_cast<MMAP_HANDLE *>(Alloc(sizeof(MMAP_HANDLE)));
    if (pHandle == nullptr) {
        rc = TRACE_RC(RC_OUT_OF_MEMORY);
    } else {
        UINT64 cbLength = static_cast<UINT64>(st.st_size);
        void *pAddress = st.st_size > 0 ? mmap(nullptr, static_cast<size_t>(cbLength), PROT_READ, MAP_PRIVATE, fd, 0)
                                        : MAP_FAILED;
        if (pAddress == MAP_FAILED) {
            if (st.st_size == 0)
                errno = EINVAL; // what mmap itself answers for a length of 0
            TRACE_ERRNO("mmap", nullptr);
            rc = TRACE_RC(RC_MMAP);
            Free(pHandle);
        } else {
            pHandle->pAddress = pAddress;
            pHandle->cbLength = cbLength;
            rc = _ByteStorageCreate(phStorage, pHandle, &_MMapHandlers);
            if (rc != RC_SUCCESS) {
                munmap(pAddress, static_cast<size_t>(cbLength));
                Free(pHandle);
            }
        }
    }
    // The mapping keeps the file's pages; the descriptor is no longer needed.
    close(fd);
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
    return hStorage != nullptr && hStorage->pHandlers->pfDirectAccess != nullptr;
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
