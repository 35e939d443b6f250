// String factories: ICU converters by encoding name, canonical encoding
// pointers, the code-page list and the pool of recycled Strings.
//
// One table serves three purposes: it keys the converters, its entries' name
// buffers are the canonical encoding pointers (stable because entries are
// never removed before the factory goes), and it is the code-page list the
// user interface offers.  The factory's mutex guards the table, the pool and
// the lending of converters; conversions themselves run outside it on a
// converter lent to one caller at a time (ICU converters keep state).
#include "stringfactory_int.h"

#include "mem.h"
#include "rc.h"
#include "sortcol.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <unicode/putil.h>
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/uset.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

// Plain data from Alloc, released in _DestroyEntryCallback. szName is both the table's key and the
// pointer handed out as ENCODING, so an entry must neither move nor change its name while the
// factory lives. A new field has to be set in _InsertEntry as well, since no constructor runs.
struct StringFactoryConverterEntry {
    char szName[256];
    UConverter *pConverter; // the factory's own, opened on first use
    // Read and written under the factory's lock. While it is set, further leases of the same
    // encoding open converters of their own.
    bool bLent;             // pConverter is in use by a lease
    USet *pSet;             // frozen round-trip-and-fallback set, built on demand
};

// The two string options are set in StringFactoryCreate before the handle is given out and do not
// change later, which is why they are read without the lock. The pool is a stack: cPool counts the
// strings in it, cPoolAllocated the slots.
struct _StringFactory {
    std::atomic<int> cReferences{1};
    std::mutex lock;
    bool bListBuilt = false;
    HSORTCOL hTable = nullptr;
    bool bStringLocking = true;
    bool bPooling = false;
    HSTRING *pPool = nullptr;
    int cPool = 0;
    int cPoolAllocated = 0;
};

struct _StringFactoryModule {
    std::atomic<int> cReferences{1};
};

namespace {

constexpr size_t MAX_ENCODING_NAME = 255;
constexpr const char ATARI_ST[] = "AtariST";

// Guards the one-time start of ICU for the whole process, however many modules are created.
std::mutex s_icuLock;
bool s_bIcuInitialized = false;

std::mutex s_defaultLock;
// Atomic so that StringFactoryResolve can read it without s_defaultLock once it is set. It keeps
// the reference the default factory was created with.
std::atomic<HSTRINGFACTORY> s_hDefaultFactory{nullptr};

// The 256 byte values in order: the text whose decoding tells which bytes of
// a code page are printable.
constexpr struct AllChars {
    char bytes[256];
    constexpr AllChars() : bytes()
    {
        for (int i = 0; i < 256; ++i)
            bytes[i] = static_cast<char>(i);
    }
} _AllChars;

// ICU converter type (UConverterType, 0 to 33) to our encoding type.
constexpr signed char s_aEncodingType[] = {
    ENCODING_TYPE_BYTES, // UCNV_SBCS
    ENCODING_TYPE_DBCS,  // UCNV_DBCS
    ENCODING_TYPE_MBCS,  // UCNV_MBCS
    ENCODING_TYPE_BYTES, // UCNV_LATIN_1
    ENCODING_TYPE_UTF8,  // UCNV_UTF8
    ENCODING_TYPE_DBCS,  // UCNV_UTF16_BigEndian
    ENCODING_TYPE_DBCS,  // UCNV_UTF16_LittleEndian
    ENCODING_TYPE_UTF32, // UCNV_UTF32_BigEndian
    ENCODING_TYPE_UTF32, // UCNV_UTF32_LittleEndian
    ENCODING_TYPE_BYTES, // UCNV_EBCDIC_STATEFUL
    ENCODING_TYPE_BYTES, // UCNV_ISO_2022
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_1
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_2
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_3
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_4
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_5
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_6
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_8
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_11
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_16
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_17
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_18
    ENCODING_TYPE_MBCS,  // UCNV_LMBCS_19
    ENCODING_TYPE_BYTES, // UCNV_HZ
    ENCODING_TYPE_BYTES, // UCNV_SCSU
    ENCODING_TYPE_BYTES, // UCNV_ISCII
    ENCODING_TYPE_BYTES, // UCNV_US_ASCII
    ENCODING_TYPE_BYTES, // UCNV_UTF7
    ENCODING_TYPE_BYTES, // UCNV_BOCU1
    ENCODING_TYPE_DBCS,  // UCNV_UTF16
    ENCODING_TYPE_UTF32, // UCNV_UTF32
    ENCODING_TYPE_BYTES, // UCNV_CESU8
    ENCODING_TYPE_BYTES, // UCNV_IMAP_MAILBOX
    ENCODING_TYPE_OTHER, // UCNV_COMPOUND_TEXT
};

// The elements are signed chars, so sizeof is also their number, 34. A type outside 0 to 33
// becomes ENCODING_TYPE_OTHER instead of reading past the table.
int _EncodingTypeOf(UConverter *pConverter)
{
    int icuType = ucnv_getType(pConverter);
    if (icuType < 0 || icuType >= static_cast<int>(sizeof s_aEncodingType))
        return ENCODING_TYPE_OTHER;
    return s_aEncodingType[icuType];
}

// Encoding names are ASCII; comparing them must not depend on the process
// locale (the application sets the user's).
int _CompareNoCase(const char *pszFirst, const char *pszSecond)
{
    for (;; ++pszFirst, ++pszSecond) {
        unsigned char a = static_cast<unsigned char>(*pszFirst);
        unsigned char b = static_cast<unsigned char>(*pszSecond);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            return 0;
    }
}

int _CompareEntryNames(const void *pSearched, const void *pEntryKey)
{
    return _CompareNoCase(static_cast<const char *>(pSearched), static_cast<const char *>(pEntryKey));
}

// Runs for each entry when the table is destroyed. It closes the shared converter without looking
// at bLent, so all leases must have ended before the factory goes.
RC _DestroyEntryCallback(void *pv)
{
    auto *pEntry = static_cast<StringFactoryConverterEntry *>(pv);
    if (pEntry->pConverter != nullptr)
        ucnv_close(pEntry->pConverter);
    if (pEntry->pSet != nullptr)
        uset_close(pEntry->pSet);
    Free(pEntry);
    return RC_SUCCESS;
}

// A name as the table keeps it: cut to 255 bytes.  Lookups cut first so that
// a long name finds the entry it made.
struct TableName {
    char sz[MAX_ENCODING_NAME + 1];
    explicit TableName(const char *pszName)
    {
        size_t cb = strnlen(pszName, MAX_ENCODING_NAME);
        std::memcpy(sz, pszName, cb);
        sz[cb] = 0;
    }
};

// The caller holds the factory's lock for these two.
StringFactoryConverterEntry *_FindEntry(HSTRINGFACTORY hFactory, const char *pszName, int *pIndex)
{
    void *pValue = nullptr;
    BOOL bFound = FALSE;
    int index = 0;
    if (SortColQueryElementByKey(hFactory->hTable, pszName, &pValue, &index, &bFound) != RC_SUCCESS)
        return nullptr;
    if (pIndex != nullptr)
        *pIndex = index;
    return bFound ? static_cast<StringFactoryConverterEntry *>(pValue) : nullptr;
}

// The index must come from _FindEntry under the same hold of the lock: it alone puts the entry in
// its sorted place, and a wrong one would make later lookups miss names. The converter stays
// closed; StringConverterLease::Acquire opens it when first needed.
RC _InsertEntry(HSTRINGFACTORY hFactory, const char *pszName, int index, StringFactoryConverterEntry **ppEntry)
{
    auto *pEntry = static_cast<StringFactoryConverterEntry *>(Alloc(sizeof(StringFactoryConverterEntry)));
    if (pEntry == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    size_t cb = strnlen(pszName, MAX_ENCODING_NAME);
    std::memcpy(pEntry->szName, pszName, cb);
    pEntry->szName[cb] = 0;
    pEntry->pConverter = nullptr;
    pEntry->bLent = false;
    pEntry->pSet = nullptr;
    // The key is the entry's own szName, not pszName, which is often a TableName on the caller's
    // stack.
    RC rc = SortColInsertElementAtIndex(hFactory->hTable, index, pEntry->szName, pEntry);
    if (rc != RC_SUCCESS) {
        Free(pEntry);
        return TRACE_RC(rc);
    }
    *ppEntry = pEntry;
    return RC_SUCCESS;
}

// Finds the name or adds it; the entry is returned either way.
RC _FindOrInsertEntry(HSTRINGFACTORY hFactory, const char *pszName, StringFactoryConverterEntry **ppEntry)
{
    int index = 0;
    StringFactoryConverterEntry *pEntry = _FindEntry(hFactory, pszName, &index);
    if (pEntry != nullptr) {
        *ppEntry = pEntry;
        return RC_SUCCESS;
    }
    return _InsertEntry(hFactory, pszName, index, ppEntry);
}

// Also clears up after a StringFactoryCreate that failed half-way, hence the test for a missing
// table. Strings left in the pool belong to the factory and are freed with it.
void _DestroyFactory(HSTRINGFACTORY hFactory)
{
    for (int i = 0; i < hFactory->cPool; ++i)
        StringFreePooledInt(hFactory->pPool[i]);
    Free(hFactory->pPool);
    if (hFactory->hTable != nullptr) {
        RC rc = SortColDestroy(hFactory->hTable);
        if (rc != RC_SUCCESS)
            TRACE_DESTROY_ERROR("converter table", "StringFactoryDestroy");
    }
    vx::Delete(hFactory);
}

// The name a code page is shown and written by, for any of its names: its
// preferred MIME name ("ISO-8859-1", "EUC-JP"), else its IANA name
// ("windows-1252", "IBM037"), else the name itself (a table of our own).
const char *_StandardName(const char *pszName)
{
    for (const char *pszStandardOf : {"MIME", "IANA"}) {
        UErrorCode error = U_ZERO_ERROR;
        const char *pszStandard = ucnv_getStandardName(pszName, pszStandardOf, &error);
        if (U_SUCCESS(error) && pszStandard != nullptr && *pszStandard != '\0')
            return pszStandard;
    }
    return pszName;
}

// Adds every converter ICU offers, by its standard name, once per factory.
void _BuildCodepageList(HSTRINGFACTORY hFactory)
{
    if (hFactory->bListBuilt)
        return;
    // Set before the work, so the list is attempted once only; after a failed insertion the names
    // entered so far remain the list.
    hFactory->bListBuilt = true;
    int32_t cAvailable = ucnv_countAvailable();
    for (int32_t i = 0; i < cAvailable; ++i) {
        const char *pszName = ucnv_getAvailableName(i);
        if (pszName == nullptr)
            continue;
        const char *pszStandard = _StandardName(pszName);
        // Compound text needs an X server's conventions; nobody reads files
        // in it.
        if (_CompareNoCase(pszStandard, "x11-compound-text") == 0)
            continue;
        TableName name(pszStandard);
        StringFactoryConverterEntry *pEntry = nullptr;
        if (_FindOrInsertEntry(hFactory, name.sz, &pEntry) != RC_SUCCESS)
            return; // traced where it failed
    }
}

// Decodes for display: whitespace becomes a blank, controls and unassigned
// code points the replacement.  Grows *ppOut when pcCapacity is given.
RC _DecodeForDisplay(HSTRINGFACTORY hFactory, const char *pszEncoding, const BYTE *pIn, int32_t cbIn,
                     int replacement, uint16_t *pOut, int32_t cCapacity, UNICODEBUFFER *pGrow, int32_t *pcOut)
{
    StringConverterLease lease;
    RC rc = lease.Acquire(hFactory, pszEncoding);
    if (rc != RC_SUCCESS)
        return rc;
    UErrorCode error = U_ZERO_ERROR;
    int32_t cUnits = ucnv_toUChars(lease.Get(), reinterpret_cast<UChar *>(pOut), cCapacity,
                                   reinterpret_cast<const char *>(pIn), cbIn, &error);
    // A text that fills the room exactly has no room for its terminator (ICU
    // answers with a mere warning): that is an overflow too.  It happens
    // when a byte gives a surrogate pair (SCSU, BOCU-1).
    if ((error == U_BUFFER_OVERFLOW_ERROR || error == U_STRING_NOT_TERMINATED_WARNING) && pGrow != nullptr &&
        cUnits < INT32_MAX) {
        // Some tables map one byte to several code points.
        if (UnicodeBufferEnsure(pGrow, cUnits + 1) != RC_SUCCESS)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        // Growing may have moved the entries, so the pointer is taken again. Example: one byte
        // that decodes to a surrogate pair arrives with room for 2 units and fills it exactly; the
        // second try runs with room for 3 and gets its terminator. ucnv_toUChars resets the
        // converter, so decoding starts afresh.
        pOut = pGrow->pEntries;
        cCapacity = cUnits + 1;
        error = U_ZERO_ERROR;
        cUnits = ucnv_toUChars(lease.Get(), reinterpret_cast<UChar *>(pOut), cCapacity,
                               reinterpret_cast<const char *>(pIn), cbIn, &error);
    }
    // The second test catches the exact fill, which for ICU is a warning and not a failure;
    // without it the terminator below would land one unit past the end.
    if (U_FAILURE(error) || cUnits >= cCapacity)
        return RC_CONVERT_STRING;
    // Whitespace is tested first because tab and line feed are control characters too and would
    // otherwise become the replacement. The loop goes by units, not code points: surrogate halves
    // count as defined and pass unchanged, and the length stays the same.
    for (int32_t i = 0; i < cUnits; ++i) {
        UChar32 c = pOut[i];
        if (u_isWhitespace(c))
            pOut[i] = 0x20;
        else if (u_isISOControl(c) || !u_isdefined(c))
            pOut[i] = static_cast<uint16_t>(replacement);
    }
    pOut[cUnits] = 0;
    *pcOut = cUnits;
    return RC_SUCCESS;
}

} // namespace

// ---- Internal interface for Strings ---------------------------------------

RC StringFactoryResolve(HSTRINGFACTORY hFactory, HSTRINGFACTORY *phFactory)
{
    if (hFactory != nullptr) {
        *phFactory = hFactory;
        return RC_SUCCESS;
    }
    HSTRINGFACTORY hDefault = s_hDefaultFactory.load(std::memory_order_acquire);
    if (hDefault == nullptr) {
        std::lock_guard<std::mutex> guard(s_defaultLock);
        // Another thread may have created the factory while this one waited for the lock. Relaxed
        // is enough here, as the mutex already orders the two threads.
        hDefault = s_hDefaultFactory.load(std::memory_order_relaxed);
        if (hDefault == nullptr) {
            // Runs with s_defaultLock held, so StringFactoryCreate must never resolve a null
            // handle itself: the mutex is not recursive and would deadlock. Flags 0 give string
            // locking and no pooling.
            RC rc = StringFactoryCreate(&hDefault, nullptr, 0);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            s_hDefaultFactory.store(hDefault, std::memory_order_release);
        }
    }
    *phFactory = hDefault;
    return RC_SUCCESS;
}

// Relaxed is enough because the caller already holds a reference, so the count cannot reach 0
// meanwhile.
void StringFactoryAddReferenceInt(HSTRINGFACTORY hFactory)
{
    hFactory->cReferences.fetch_add(1, std::memory_order_relaxed);
}

void StringFactoryReleaseInt(HSTRINGFACTORY hFactory)
{
    if (hFactory->cReferences.fetch_sub(1, std::memory_order_acq_rel) == 1)
        _DestroyFactory(hFactory);
}

bool StringFactoryWantsStringLocking(HSTRINGFACTORY hFactory)
{
    return hFactory->bStringLocking;
}

bool StringFactoryIsPooling(HSTRINGFACTORY hFactory)
{
    return hFactory->bPooling;
}

// The string pushed last comes out first, and from here on it is the caller's. Null means the pool
// is empty.
HSTRING StringFactoryPopPooled(HSTRINGFACTORY hFactory)
{
    std::lock_guard<std::mutex> guard(hFactory->lock);
    if (hFactory->cPool == 0)
        return nullptr;
    return hFactory->pPool[--hFactory->cPool];
}

// On success the pool owns the string. On failure it was not taken, and the caller still has to
// free it.
RC StringFactoryPushPooled(HSTRINGFACTORY hFactory, HSTRING hString)
{
    std::lock_guard<std::mutex> guard(hFactory->lock);
    if (hFactory->cPool == hFactory->cPoolAllocated) {
        if (hFactory->cPoolAllocated > INT_MAX / 2)
            return RC_OUT_OF_MEMORY;
        // The room goes 16, 32, 64 and so on; the 17th string in the pool makes it grow from 16 to
        // 32. The test above keeps the doubling within int.
        int cNew = hFactory->cPoolAllocated == 0 ? 16 : hFactory->cPoolAllocated * 2;
        void *pv = Realloc(hFactory->pPool, sizeof(HSTRING) * static_cast<size_t>(cNew));
        if (pv == nullptr)
            return RC_OUT_OF_MEMORY;
        // Pointer and capacity change only after the allocation succeeded, so a failure leaves the
        // pool as it was.
        hFactory->pPool = static_cast<HSTRING *>(pv);
        hFactory->cPoolAllocated = cNew;
    }
    hFactory->pPool[hFactory->cPool++] = hString;
    return RC_SUCCESS;
}

// Lends the factory's converter when it is free, else opens a private one for this lease. No
// reference to the factory is taken, so the caller must keep it alive until Release. A lease that
// is still holding a converter gives it back first and can therefore be used again.
RC StringConverterLease::Acquire(HSTRINGFACTORY hFactory, const char *pszEncoding)
{
    Release();
    if (pszEncoding == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StringFactoryResolve(hFactory, &hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    TableName name(pszEncoding);
    const char *pszOpenName = nullptr;
    {
        // Held from the lookup to the insertion, so the index stays right and two threads asking
        // first for the same encoding cannot both open the shared converter.
        std::lock_guard<std::mutex> guard(hFactory->lock);
        int index = 0;
        StringFactoryConverterEntry *pEntry = _FindEntry(hFactory, name.sz, &index);
        if (pEntry != nullptr && pEntry->pConverter != nullptr && !pEntry->bLent) {
            pEntry->bLent = true;
            m_pConverter = pEntry->pConverter;
        } else if (pEntry != nullptr && pEntry->pConverter != nullptr) {
            pszOpenName = pEntry->szName; // busy: a converter of our own
        } else {
            // First use: the factory's converter, opened under the stored
            // spelling (converter files are found case-sensitively).
            UErrorCode error = U_ZERO_ERROR;
            // Opened before the name enters the table, so a name ICU cannot open leaves no entry
            // behind.
            UConverter *pConverter = ucnv_open(pEntry != nullptr ? pEntry->szName : name.sz, &error);
            if (U_FAILURE(error) || pConverter == nullptr) {
                TRACE_FATAL("Error creating code page converter for encoding '%s'", name.sz);
                return RC_OPEN_ICU_CONVERTER;
            }
            if (pEntry == nullptr) {
                rc = _InsertEntry(hFactory, name.sz, index, &pEntry);
                if (rc != RC_SUCCESS) {
                    ucnv_close(pConverter);
                    return rc;
                }
            }
            pEntry->pConverter = pConverter;
            pEntry->bLent = true;
            m_pConverter = pConverter;
        }
        m_hFactory = hFactory;
        m_pEntry = pEntry;
    }
    // Opening a private converter may read converter data and needs nothing the lock guards, so
    // others are not kept waiting. The name can be used out here because entries stay put as long
    // as the factory.
    if (pszOpenName != nullptr) {
        UErrorCode error = U_ZERO_ERROR;
        m_pConverter = ucnv_open(pszOpenName, &error);
        if (U_FAILURE(error) || m_pConverter == nullptr) {
            m_pConverter = nullptr;
            m_hFactory = nullptr;
            m_pEntry = nullptr;
            TRACE_FATAL("Error creating code page converter for encoding '%s'", pszOpenName);
            return RC_OPEN_ICU_CONVERTER;
        }
        // Set only once the converter is really open; it makes Release close the converter instead
        // of marking the entry free.
        m_bOwned = true;
    }
    // The shared converter may still carry the state of its last user, such as a shift state or
    // half a character. No lock is needed, as the converter is this lease's alone by now.
    ucnv_reset(m_pConverter);
    return RC_SUCCESS;
}

// Does nothing without a converter, so it can be called repeatedly. It takes the factory's lock
// for a shared converter, so it must not run while the same thread holds that lock.
void StringConverterLease::Release()
{
    if (m_pConverter == nullptr)
        return;
    if (m_bOwned) {
        ucnv_close(m_pConverter);
    } else {
        std::lock_guard<std::mutex> guard(m_hFactory->lock);
        m_pEntry->bLent = false;
    }
    m_pConverter = nullptr;
    m_hFactory = nullptr;
    m_pEntry = nullptr;
    m_bOwned = false;
}

// Needs a preceding successful Acquire.
int StringConverterLease::Type() const
{
    return _EncodingTypeOf(m_pConverter);
}

// Gives the spelling the table holds, for ICU calls that open by name: "atarist" becomes
// "AtariST". A name without an entry comes back as the caller's own pointer, so the result may
// live no longer than the argument.
const char *StringFactoryStoredName(HSTRINGFACTORY hFactory, const char *pszEncoding)
{
    if (pszEncoding == nullptr || StringFactoryResolve(hFactory, &hFactory) != RC_SUCCESS)
        return pszEncoding;
    TableName name(pszEncoding);
    std::lock_guard<std::mutex> guard(hFactory->lock);
    StringFactoryConverterEntry *pEntry = _FindEntry(hFactory, name.sz, nullptr);
    return pEntry != nullptr ? pEntry->szName : pszEncoding;
}

// The converter belongs to the caller, who closes it with ucnv_close. The factory does not keep
// track of it, and a name not yet in the table is not added.
RC StringFactoryOpenConverter(HSTRINGFACTORY hFactory, const char *pszEncoding, UConverter **ppConverter)
{
    if (pszEncoding == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *pszName = StringFactoryStoredName(hFactory, pszEncoding);
    UErrorCode error = U_ZERO_ERROR;
    UConverter *pConverter = ucnv_open(pszName, &error);
    if (U_FAILURE(error) || pConverter == nullptr)
        return RC_OPEN_ICU_CONVERTER;
    *ppConverter = pConverter;
    return RC_SUCCESS;
}

// ---- Public interface -------------------------------------------------------

extern "C" {

RC StringFactoryInit(HSTRINGFACTORYMODULE *phModule, const char *pszDataFolder)
{
    if (phModule == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    {
        std::lock_guard<std::mutex> guard(s_icuLock);
        // The folder must be set before u_init, which may already load data from it. Only the call
        // that starts ICU uses its folder, later ones are ignored. If u_init fails the flag stays
        // false and the next call tries again.
        if (!s_bIcuInitialized) {
            if (pszDataFolder != nullptr)
                u_setDataDirectory(pszDataFolder);
            UErrorCode error = U_ZERO_ERROR;
            u_init(&error);
            if (U_FAILURE(error)) {
                TRACE_FATAL("Error initializing ICU: '%s'", u_errorName(error));
                return TRACE_RC(RC_INIT_ICU);
            }
            s_bIcuInitialized = true;
        }
    }
    _StringFactoryModule *pModule = vx::New<_StringFactoryModule>();
    if (pModule == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *phModule = pModule;
    return RC_SUCCESS;
}

// Frees the module object only. ICU stays initialized, since factories may still hold converters
// and sets, which u_cleanup would require to be closed.
RC StringFactoryTerminate(HSTRINGFACTORYMODULE hModule)
{
    if (hModule == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hModule->cReferences.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        vx::Delete(hModule);
    }
    return RC_SUCCESS;
}

RC StringFactoryCreate(HSTRINGFACTORY *phFactory, void *pReserved, int dwFlags)
{
    (void)pReserved;
    if (phFactory == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRINGFACTORY hFactory = vx::New<_StringFactory>();
    if (hFactory == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The flag switches locking off, so 0 leaves it on; pooling works the other way round and has
    // to be asked for.
    hFactory->bStringLocking = (dwFlags & STRINGFACTORY_NO_STRING_LOCKING) == 0;
    hFactory->bPooling = (dwFlags & STRINGFACTORY_POOLING) != 0;
    RC rc = SortColCreate(&hFactory->hTable, _CompareEntryNames, nullptr, _DestroyEntryCallback);
    if (rc == RC_SUCCESS) {
        StringFactoryConverterEntry *pEntry = nullptr;
        // Index 0 is right because the table is still empty. The entry also fixes the spelling
        // under which this converter will be opened.
        rc = _InsertEntry(hFactory, ATARI_ST, 0, &pEntry);
    }
    if (rc != RC_SUCCESS) {
        _DestroyFactory(hFactory);
        return TRACE_RC(rc);
    }
    *phFactory = hFactory;
    return RC_SUCCESS;
}

RC StringFactoryCreateReference(HSTRINGFACTORY *phFactory, HSTRINGFACTORY hFactory)
{
    if (phFactory == nullptr || hFactory == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    StringFactoryAddReferenceInt(hFactory);
    *phFactory = hFactory;
    return RC_SUCCESS;
}

// Gives up one reference; the factory with its table, pool and canonical pointers goes when the
// last one is released.
RC StringFactoryDestroy(HSTRINGFACTORY hFactory)
{
    if (hFactory == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    StringFactoryReleaseInt(hFactory);
    return RC_SUCCESS;
}

// Any alias leads to one pointer per factory: "latin1" and "ISO-8859-1" give the same, so
// encodings from one factory can be compared by address. An unknown name is entered without trying
// to open a converter. The pointer holds as long as the factory.
RC StringFactoryQueryUniversalEncodingString(HSTRINGFACTORY hFactory, ENCODING *pEncoding, const char *pszEncoding)
{
    if (pszEncoding == nullptr)
        return RC_INVALID_PARAMETER;
    if (pEncoding == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StringFactoryResolve(hFactory, &hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    TableName name(_StandardName(pszEncoding));
    std::lock_guard<std::mutex> guard(hFactory->lock);
    StringFactoryConverterEntry *pEntry = nullptr;
    rc = _FindOrInsertEntry(hFactory, name.sz, &pEntry);
    if (rc != RC_SUCCESS)
        return rc;
    *pEncoding = pEntry->szName;
    return RC_SUCCESS;
}

// Looks only for an entry in the table and opens nothing. A name has one once it was used,
// canonicalized, or entered with the code-page list, and this call does not build that list.
BOOL StringEncodingIsValid(const char *pszEncoding, HSTRINGFACTORY hFactory)
{
    if (pszEncoding == nullptr || StringFactoryResolve(hFactory, &hFactory) != RC_SUCCESS)
        return FALSE;
    TableName name(pszEncoding);
    std::lock_guard<std::mutex> guard(hFactory->lock);
    return _FindEntry(hFactory, name.sz, nullptr) != nullptr ? TRUE : FALSE;
}

// The type comes from an open converter, so the first query for an encoding opens it and adds the
// name to the table. A null name is rejected by Acquire.
RC StringFactoryQueryEncodingType(HSTRINGFACTORY hFactory, const char *pszEncoding, int *pType)
{
    if (pType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    StringConverterLease lease;
    RC rc = lease.Acquire(hFactory, pszEncoding);
    if (rc != RC_SUCCESS)
        return rc;
    *pType = lease.Type();
    return RC_SUCCESS;
}

RC StringFactoryQueryMinBytesPerChar(HSTRINGFACTORY hFactory, const char *pszEncoding, int *pcbMin)
{
    if (pcbMin == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int type = ENCODING_TYPE_OTHER;
    RC rc = StringFactoryQueryEncodingType(hFactory, pszEncoding, &type);
    if (rc != RC_SUCCESS)
        return rc;
    *pcbMin = type == ENCODING_TYPE_DBCS ? 2 : type == ENCODING_TYPE_UTF32 ? 4 : 1;
    return RC_SUCCESS;
}

RC StringFactoryQueryEncodingCanRepresentUnicodeString(HSTRINGFACTORY hFactory, const char *pszEncoding,
                                                       const uint16_t *pUnits, int cUnits, BOOL *pbCanRepresent)
{
    if (pbCanRepresent == nullptr || cUnits < 0 || (pUnits == nullptr && cUnits > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Resolved here although Acquire does it too: Acquire changes only its own copy of the handle,
    // and the lock is needed below.
    RC rc = StringFactoryResolve(hFactory, &hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    StringConverterLease lease;
    rc = lease.Acquire(hFactory, pszEncoding);
    if (rc != RC_SUCCESS)
        return rc;
    // The set is built once per entry and frozen, after which ICU allows
    // reading it from any thread.
    StringFactoryConverterEntry *pEntry = lease.Entry();
    USet *pSet = nullptr;
    {
        std::lock_guard<std::mutex> guard(hFactory->lock);
        pSet = pEntry->pSet;
    }
    if (pSet == nullptr) {
        // Built without the lock, so two threads holding different converters of one encoding may
        // both get here. The first to store its set wins; the other closes its own and uses the
        // stored one. The set must be frozen before it is stored, as readers use it without the
        // lock.
        USet *pNew = uset_openEmpty();
        UErrorCode error = U_ZERO_ERROR;
        ucnv_getUnicodeSet(lease.Get(), pNew, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &error);
        if (U_FAILURE(error)) {
            uset_close(pNew);
            TRACE_FATAL("Error querying the character set of encoding '%s': '%s'", pszEncoding, u_errorName(error));
            return TRACE_RC(RC_CONVERT_STRING);
        }
        uset_freeze(pNew);
        std::lock_guard<std::mutex> guard(hFactory->lock);
        if (pEntry->pSet == nullptr)
            pEntry->pSet = pNew;
        else
            uset_close(pNew);
        pSet = pEntry->pSet;
    }
    *pbCanRepresent = uset_containsString(pSet, reinterpret_cast<const UChar *>(pUnits), cUnits) ? TRUE : FALSE;
    return RC_SUCCESS;
}

// Decodes all byte values in one go and reads the answer for byte i from unit i. Fewer than 256
// units means bytes were joined into wider characters, so there is no unit per byte: UTF-16 makes
// at most 128 of them and the query fails.
RC StringFactoryQueryPrintableChars(HSTRINGFACTORY hFactory, const char *pszEncoding, BOOL abPrintable[256])
{
    if (abPrintable == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    StringConverterLease lease;
    RC rc = lease.Acquire(hFactory, pszEncoding);
    if (rc != RC_SUCCESS)
        return rc;
    // Room beyond 257 units: tables that give several code points for a byte
    // must not turn into a failure.
    UChar aUnits[1024];
    UErrorCode error = U_ZERO_ERROR;
    int32_t cUnits = ucnv_toUChars(lease.Get(), aUnits, 1024, _AllChars.bytes, 256, &error);
    if (U_FAILURE(error) || cUnits < 256)
        return RC_CONVERT_STRING;
    for (int i = 0; i < 256; ++i)
        abPrintable[i] = u_isprint(aUnits[i]) ? TRUE : FALSE;
    return RC_SUCCESS;
}

// Converts in one try where three bytes a unit suffice, else in two, the second with the size ICU
// reported. The replacement has no effect; what the encoding lacks is handled by ICU's own
// substitution.
RC StringFactoryConvertUnicodeToChars(HSTRINGFACTORY hFactory, const char *pszEncoding, const UNICODEBUFFER *pInput,
                                      int replacement, BYTEBUFFER *pOutput)
{
    (void)replacement;
    if (pInput == nullptr || pOutput == nullptr || pInput->cUsedEntries < 0 ||
        (pInput->pEntries == nullptr && pInput->cUsedEntries > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    int32_t cUnits = pInput->cUsedEntries;
    // Ten units get 31 bytes. In UTF-8 a unit takes at most three bytes, as a surrogate pair takes
    // four for two units. The sum is formed in 64 bits so it cannot overflow, then limited to what
    // ICU's int32_t capacity can express.
    UINT64 cbRoom = 3ull * static_cast<UINT64>(cUnits) + 1;
    if (cbRoom > INT32_MAX)
        cbRoom = INT32_MAX;
    if (ByteBufferEnsure(pOutput, cbRoom) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    StringConverterLease lease;
    RC rc = lease.Acquire(hFactory, pszEncoding);
    if (rc != RC_SUCCESS)
        return rc;
    const UChar *pUnits = reinterpret_cast<const UChar *>(pInput->pEntries);
    UErrorCode error = U_ZERO_ERROR;
    int32_t cb = ucnv_fromUChars(lease.Get(), reinterpret_cast<char *>(pOutput->pEntries), static_cast<int32_t>(cbRoom),
                                 pUnits, cUnits, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && cb < INT32_MAX) {
        // Four-byte encodings need more than three bytes a unit.
        if (ByteBufferEnsure(pOutput, static_cast<UINT64>(cb) + 1) != RC_SUCCESS)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        error = U_ZERO_ERROR;
        cb = ucnv_fromUChars(lease.Get(), reinterpret_cast<char *>(pOutput->pEntries), cb + 1, pUnits, cUnits, &error);
    }
    if (U_FAILURE(error) || cb < cUnits)
        return RC_CONVERT_STRING;
    // The terminator is not counted, and it may be missing when the text fills the room exactly,
    // so readers must go by this length.
    pOutput->cUsedEntries = static_cast<UINT64>(cb);
    return RC_SUCCESS;
}

// The caller provides the room: one unit per input byte and one for the terminator, so 5 bytes
// need 6 units. Nothing can grow here, and an encoding that yields more units fails with
// RC_CONVERT_STRING.
RC StringFactoryConvertCharBufferToUnicode(HSTRINGFACTORY hFactory, const char *pszEncoding, const BYTEBUFFER *pInput,
                                           int replacement, uint16_t *pOutput)
{
    if (pInput == nullptr || pOutput == nullptr || (pInput->pEntries == nullptr && pInput->cUsedEntries > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Excluding INT32_MAX itself keeps the later cbIn + 1 within int32_t.
    if (pInput->cUsedEntries >= static_cast<UINT64>(INT32_MAX))
        return TRACE_RC(RC_OUT_OF_RANGE);
    int32_t cbIn = static_cast<int32_t>(pInput->cUsedEntries);
    int32_t cUnits = 0;
    return _DecodeForDisplay(hFactory, pszEncoding, pInput->pEntries, cbIn, replacement, pOutput, cbIn + 1, nullptr,
                             &cUnits);
}

RC StringFactoryConvertCharBufferToUnicodeBuffer(HSTRINGFACTORY hFactory, const char *pszEncoding,
                                                 const BYTEBUFFER *pInput, int replacement, UNICODEBUFFER *pOutput)
{
    if (pInput == nullptr || pOutput == nullptr || (pInput->pEntries == nullptr && pInput->cUsedEntries > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Empty input ends here, before the encoding is looked at, so a wrong name goes unnoticed in
    // that case.
    if (pInput->cUsedEntries == 0) {
        pOutput->cUsedEntries = 0;
        return RC_SUCCESS;
    }
    if (pInput->cUsedEntries >= static_cast<UINT64>(INT32_MAX))
        return TRACE_RC(RC_OUT_OF_RANGE);
    int32_t cbIn = static_cast<int32_t>(pInput->cUsedEntries);
    if (UnicodeBufferEnsure(pOutput, cbIn + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    int32_t cUnits = 0;
    RC rc = _DecodeForDisplay(hFactory, pszEncoding, pInput->pEntries, cbIn, replacement, pOutput->pEntries, cbIn + 1,
                              pOutput, &cUnits);
    if (rc != RC_SUCCESS)
        return rc;
    // Set from the decoded length only after success; the terminator behind it is not counted.
    pOutput->cUsedEntries = cUnits;
    return RC_SUCCESS;
}

RC StringFactoryConvertCharBufferToCharBuffer(HSTRINGFACTORY hFactory, const char *pszTargetEncoding,
                                              BYTEBUFFER *pOutput, const char *pszSourceEncoding,
                                              const BYTEBUFFER *pInput)
{
    if (pszTargetEncoding == nullptr || pszSourceEncoding == nullptr || pInput == nullptr || pOutput == nullptr ||
        (pInput->pEntries == nullptr && pInput->cUsedEntries > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (pInput->cUsedEntries == 0) {
        pOutput->cUsedEntries = 0;
        return RC_SUCCESS;
    }
    if (pInput->cUsedEntries >= static_cast<UINT64>(INT32_MAX))
        return TRACE_RC(RC_OUT_OF_RANGE);
    int32_t cbIn = static_cast<int32_t>(pInput->cUsedEntries);
    if (ByteBufferEnsure(pOutput, static_cast<UINT64>(cbIn) + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // ucnv_convert opens and closes its own converters by name, so no lease is involved, but the
    // names need the stored spelling for converter files to be found.
    const char *pszTarget = StringFactoryStoredName(hFactory, pszTargetEncoding);
    const char *pszSource = StringFactoryStoredName(hFactory, pszSourceEncoding);
    const char *pIn = reinterpret_cast<const char *>(pInput->pEntries);
    UErrorCode error = U_ZERO_ERROR;
    int32_t cb = ucnv_convert(pszTarget, pszSource, reinterpret_cast<char *>(pOutput->pEntries), cbIn + 1, pIn, cbIn,
                              &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && cb < INT32_MAX) {
        // A wider target code page needs more bytes than the source had.
        if (ByteBufferEnsure(pOutput, static_cast<UINT64>(cb) + 1) != RC_SUCCESS)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        error = U_ZERO_ERROR;
        // ICU reports the full length on overflow, so one repetition is enough. Four bytes 0xE9
        // from ISO-8859-1 to UTF-8 first get room for 5, overflow with a length of 8, and then run
        // with room for 9.
        cb = ucnv_convert(pszTarget, pszSource, reinterpret_cast<char *>(pOutput->pEntries), cb + 1, pIn, cbIn, &error);
    }
    if (U_FAILURE(error) || cb < cbIn)
        return RC_CONVERT_STRING;
    pOutput->cUsedEntries = static_cast<UINT64>(cb);
    return RC_SUCCESS;
}

// Builds the list on the first call, so it comes before
// StringFactoryQueryAvailableCodepageByIndex. The count covers the whole table: ICU's names,
// AtariST, and any other name entered by use.
RC StringFactoryQueryAvailableCodepageCount(HSTRINGFACTORY hFactory, int *pcCodepages)
{
    if (pcCodepages == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StringFactoryResolve(hFactory, &hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    std::lock_guard<std::mutex> guard(hFactory->lock);
    _BuildCodepageList(hFactory);
    return SortColQueryElementCount(hFactory->hTable, pcCodepages);
}

RC StringFactoryQueryAvailableCodepageByIndex(HSTRINGFACTORY hFactory, ENCODING *pEncoding, int index)
{
    if (pEncoding == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StringFactoryResolve(hFactory, &hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    // The list is not built here; before the first count query only names used so far can be
    // reached. Indexes follow the sorted order and shift when a name is added between two calls,
    // whereas a pointer already returned stays valid.
    std::lock_guard<std::mutex> guard(hFactory->lock);
    void *pValue = nullptr;
    if (SortColQueryElementByIndex(hFactory->hTable, index, &pValue) != RC_SUCCESS || pValue == nullptr) {
        TRACE_FATAL("Error querying code page '%d'", index);
        return RC_OUT_OF_RANGE;
    }
    *pEncoding = static_cast<StringFactoryConverterEntry *>(pValue)->szName;
    return RC_SUCCESS;
}

} // extern "C"
