// String: text in up to three forms (code page, UTF-8, UTF-16), built on
// demand through the converters of the String's factory.
//
// Concurrency: forms are only ever added while the text stays the same, and a
// form's buffer is written only while that form is not valid.  So a reader
// that sees a form in the (atomic) valid mask may read its buffer without the
// lock; building, setting and the conversion cache go under the String's
// recursive mutex (when its factory gives it one).
#include "wykstring.h"
#include "wykstring_int.h"

#include "locks.h"
#include "mem.h"
#include "rc.h"
#include "stringfactory_int.h"
#include "trace.h"
#include "ownership_int.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <atomic>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <locale.h>
#include <sys/mman.h>
#include <new>
#include <utility>

extern "C" {
// Encodings are compared by pointer in this code, so the address of these arrays matters as well
// as their text.
const char ENCODING_ISO_8859_1[] = "ISO-8859-1";
const char ENCODING_ISO_8859_2[] = "ISO-8859-2";
const char ENCODING_UTF_8[] = "UTF-8";
const char ENCODING_UTF_16[] = "UTF-16";
}

namespace {

// Bit values, because a String's valid mask can hold several forms at once, while its primary is a
// single one of them.
enum Form : int {
    FORM_NONE = 0,
    FORM_CODEPAGE = 1,
    FORM_UTF8 = 2,
    FORM_UTF16 = 4,
};

constexpr UChar32 SUBSTITUTION_CHARACTER = 0xFFFD;

// A growable, zero-terminated buffer.  c counts the entries before the
// terminator; Reserve keeps the contents.  Allocation goes through Alloc so
// that fault injection reaches it.
template <typename T>
struct Buffer {
    T *p = nullptr;
    int32_t c = 0;
    int32_t cAllocated = 0;

    // Grows by half or to the wanted size, whichever is larger, with 32 entries at least: from 32
    // allocated, wanting 40 gives 48 and wanting 100 gives 100. The argument is 64 bits wide so
    // that callers can add and multiply lengths without overflow before the limit is tested. On
    // failure the fields stay as they were.
    bool Reserve(long long cWanted)
    {
        if (cWanted <= cAllocated)
            return true;
        if (cWanted > INT32_MAX)
            return false;
        long long cNew = static_cast<long long>(cAllocated) + cAllocated / 2;
        if (cNew < cWanted)
            cNew = cWanted;
        if (cNew < 32)
            cNew = 32;
        if (cNew > INT32_MAX)
            cNew = INT32_MAX;
        void *pv = Realloc(p, sizeof(T) * static_cast<size_t>(cNew));
        if (pv == nullptr)
            return false;
        p = static_cast<T *>(pv);
        cAllocated = static_cast<int32_t>(cNew);
        vx::AdviseHugePages(pv, sizeof(T) * static_cast<size_t>(cNew));
        return true;
    }
    bool Overlaps(const T *pSource) const { return p != nullptr && pSource >= p && pSource < p + cAllocated; }
    // Replaces the contents; a source inside this very buffer is allowed.
    bool Assign(const T *pSource, int32_t cSource)
    {
        // The offset is taken before Reserve, which may move the block and leave pSource pointing
        // at the old one. Source and target can overlap in the inside case, hence memmove there.
        bool bInside = Overlaps(pSource);
        ptrdiff_t offset = bInside ? pSource - p : 0;
        if (!Reserve(static_cast<long long>(cSource) + 1))
            return false;
        if (bInside)
            std::memmove(p, p + offset, sizeof(T) * static_cast<size_t>(cSource));
        else if (cSource > 0)
            std::memcpy(p, pSource, sizeof(T) * static_cast<size_t>(cSource));
        c = cSource;
        p[c] = 0;
        return true;
    }
    // Appends; a source inside this very buffer (a String appended to
    // itself) is found again after the buffer moves.
    bool Append(const T *pSource, int32_t cSource)
    {
        // For "ab" appended to itself, c is 2: the two entries at the front go to p[2] on, over
        // the old terminator, and the new one lands at p[4].
        bool bInside = Overlaps(pSource);
        ptrdiff_t offset = bInside ? pSource - p : 0;
        if (!Reserve(static_cast<long long>(c) + cSource + 1))
            return false;
        if (bInside)
            pSource = p + offset;
        if (cSource > 0)
            std::memcpy(p + c, pSource, sizeof(T) * static_cast<size_t>(cSource));
        c += cSource;
        p[c] = 0;
        return true;
    }
    // Used after something else has written cUsed entries straight into p. On a buffer without
    // memory, Terminate(0) allocates and makes a readable empty text.
    bool Terminate(int32_t cUsed)
    {
        if (!Reserve(static_cast<long long>(cUsed) + 1))
            return false;
        c = cUsed;
        p[c] = 0;
        return true;
    }
    // There is no destructor, so whoever owns a Buffer has to call this on every way out.
    void Release()
    {
        Free(p);
        p = nullptr;
        c = cAllocated = 0;
    }
    // Copies of a Buffer share its memory; swapping all three fields hands the ownership over
    // without copying text.
    void Swap(Buffer &other)
    {
        Buffer t = *this;
        *this = other;
        other = t;
    }
};

// One cached conversion (StringQueryCodepageString).  Every encoding keeps
// its own bytes, so a pointer handed out for one encoding stays valid when
// another thread asks for a different one.
struct Conversion {
    // Compared by pointer, not by spelling, when the cache is searched.
    ENCODING encoding;
    // False marks an entry whose bytes are stale but whose memory can serve the next conversion.
    bool bValid;
    Buffer<char> bytes;
    Conversion *pNext;
};

} // namespace

// Latin-1 to UTF-8 by hand, eight bytes at a time: a block of ASCII is
// copied whole, any other block byte by byte.
int32_t StringLatin1ToUtf8(const unsigned char *pIn, int32_t cb, char *pOut)
{
    // The caller provides two output bytes for each input byte, the most one can need. No
    // terminator is written; the return value is the number of bytes produced.
    char *p = pOut;
    int32_t i = 0;
    auto one = [&p](unsigned char b) {
        if (b < 0x80) {
            *p++ = static_cast<char>(b);
        } else {
            // 0xE9 becomes 0xC3 0xA9: the top two bits go into the lead byte, the low six into the
            // trail byte.
            p[0] = static_cast<char>(0xC0 | (b >> 6));
            p[1] = static_cast<char>(0x80 | (b & 0x3F));
            p += 2;
        }
    };
    for (; cb - i >= 8; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, pIn + i, 8);
        // The mask picks the high bit of each of the eight bytes; zero means that all are below
        // 0x80 and stay the same in UTF-8.
        if ((eight & 0x8080808080808080ull) == 0) {
            std::memcpy(p, &eight, 8);
            p += 8;
        } else {
            for (int k = 0; k < 8; ++k)
                one(pIn[i + k]);
        }
    }
    for (; i < cb; ++i)
        one(pIn[i]);
    return static_cast<int32_t>(p - pOut);
}

struct _String {
    // The creator's reference. It is still 1 while the String waits in a pool, so taking it out
    // again needs no reset.
    std::atomic<int> cReferences{1};
    // Null when the factory asks for no locking; the lock classes below then do nothing.
    HMUTEX hMutex = nullptr;
    HSTRINGFACTORY hFactory = nullptr;
    Conversion *pConversions = nullptr;
    // The form the text was last set in, from which missing forms are built. Building another form
    // does not change it.
    int primary = FORM_NONE;
    // Mask of the forms whose buffers hold the current text. FORM_NONE stands for an empty text
    // that no buffer holds yet.
    std::atomic<int> valid{FORM_NONE};
    // Has meaning only while FORM_CODEPAGE is in the valid mask.
    ENCODING codepage = nullptr;
    Buffer<char> codepageBytes;
    Buffer<char> utf8;
    Buffer<uint16_t> utf16;
};

namespace {

// Holds a String's mutex for a scope. The mutex must be recursive, since _BuildUtf8 keeps it while
// calling _BuildUtf16, which takes it again.
class Locked {
public:
    explicit Locked(HSTRING hString) : m_hMutex(hString->hMutex)
    {
        if (m_hMutex != nullptr)
            MutexEnter(m_hMutex);
    }
    ~Locked()
    {
        if (m_hMutex != nullptr)
            MutexExit(m_hMutex);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    HMUTEX m_hMutex;
};

// Locks two Strings in one order for every caller (by address), so that two
// threads working on the same pair with swapped roles (a copy each way, an
// append each way) cannot wait on each other.
class LockedPair {
public:
    LockedPair(HSTRING hFirst, HSTRING hSecond) : m_hLow(hFirst->hMutex), m_hHigh(hSecond->hMutex)
    {
        // std::less gives a total order even for pointers to unrelated objects, which the plain
        // operator does not promise.
        if (std::less<HMUTEX>()(m_hHigh, m_hLow))
            std::swap(m_hLow, m_hHigh);
        // The same String twice, or two Strings without a mutex: one of the handles is dropped so
        // that the mutex is entered and left once.
        if (m_hLow == m_hHigh)
            m_hLow = nullptr;
        if (m_hLow != nullptr)
            MutexEnter(m_hLow);
        if (m_hHigh != nullptr)
            MutexEnter(m_hHigh);
    }
    ~LockedPair()
    {
        if (m_hHigh != nullptr)
            MutexExit(m_hHigh);
        if (m_hLow != nullptr)
            MutexExit(m_hLow);
    }
    LockedPair(const LockedPair &) = delete;
    LockedPair &operator=(const LockedPair &) = delete;

private:
    HMUTEX m_hLow;
    HMUTEX m_hHigh;
};

// The acquire load pairs with the release in _SetOnlyForm and _AddForm: a thread that sees the bit
// also sees the buffer contents written before it.
bool _Has(HSTRING hString, int form)
{
    return (hString->valid.load(std::memory_order_acquire) & form) != 0;
}

// The text changed: only `form` holds it now, and every cached conversion is
// stale.  Lock held.
void _SetOnlyForm(HSTRING hString, int form)
{
    // Callers fill the buffer of `form` first and call this last, as the store publishes it. Stale
    // conversions stay in the list so that their memory can be used again.
    hString->primary = form;
    hString->valid.store(form, std::memory_order_release);
    for (Conversion *p = hString->pConversions; p != nullptr; p = p->pNext)
        p->bValid = false;
}

// For a further form of the same text, so the other bits and the cached conversions stay valid.
// The buffer must be complete and terminated before the call.
void _AddForm(HSTRING hString, int form)
{
    hString->valid.fetch_or(form, std::memory_order_acq_rel);
}

// Does not give back the factory reference; StringDestroy does that itself. No lock on this String
// may be held, because its mutex is destroyed here.
void _FreeString(HSTRING hString)
{
    Conversion *p = hString->pConversions;
    while (p != nullptr) {
        Conversion *pNext = p->pNext;
        p->bytes.Release();
        vx::Delete(p);
        p = pNext;
    }
    hString->codepageBytes.Release();
    hString->utf8.Release();
    hString->utf16.Release();
    if (hString->hMutex != nullptr && MutexDestroy(hString->hMutex) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String mutex", "StringDestroy");
    vx::Delete(hString);
}

RC _Create(HSTRING *phString, HSTRINGFACTORY hFactory)
{
    // Replaces a NULL handle with the default factory, so the String stores a real handle and
    // later calls need not resolve it again.
    RC rc = StringFactoryResolve(hFactory, &hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    if (StringFactoryIsPooling(hFactory)) {
        HSTRING hPooled = StringFactoryPopPooled(hFactory);
        if (hPooled != nullptr) {
            // StringDestroy gave up the factory reference when it parked this String, so a new one
            // is taken as it goes back into use.
            StringFactoryAddReferenceInt(hFactory);
            *phString = hPooled;
            return RC_SUCCESS;
        }
    }
    HSTRING hString = vx::New<_String>();
    if (hString == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    hString->hFactory = hFactory;
    if (StringFactoryWantsStringLocking(hFactory)) {
        rc = MutexCreate(&hString->hMutex);
        // No factory reference has been taken yet, so freeing the String is enough here. The
        // handle is cleared so that _FreeString does not try to destroy a mutex that was not made.
        if (rc != RC_SUCCESS) {
            hString->hMutex = nullptr;
            _FreeString(hString);
            return TRACE_RC(rc);
        }
    }
    StringFactoryAddReferenceInt(hFactory);
    *phString = hString;
    return RC_SUCCESS;
}

// Decodes bytes of an encoding into `out` from entry `at` on, through the
// factory's converter.  Undecodable bytes become the converter's
// substitution character.  Returns the number of units written.
RC _Decode(HSTRINGFACTORY hFactory, const char *pszEncoding, const char *pBytes, int32_t cb, Buffer<uint16_t> &out,
           int32_t at, int32_t *pcUnits)
{
    StringConverterLease lease;
    RC rc = lease.Acquire(hFactory, pszEncoding);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A first estimate of one unit per byte. Entries before `at` are kept, and out.c is not
    // changed: the caller sets the length with Terminate once this has succeeded.
    if (!out.Reserve(static_cast<long long>(at) + cb + 1))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    UErrorCode error = U_ZERO_ERROR;
    int32_t cUnits = ucnv_toUChars(lease.Get(), reinterpret_cast<UChar *>(out.p + at), out.cAllocated - at, pBytes, cb,
                                   &error);
    // On overflow ICU still returns the full length needed, so the second attempt has enough room.
    // It starts over from the first byte, since ucnv_toUChars resets the converter itself.
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        // Tables that give several code points for one byte sequence.
        if (!out.Reserve(static_cast<long long>(at) + cUnits + 1))
            return TRACE_RC(RC_OUT_OF_MEMORY);
        error = U_ZERO_ERROR;
        cUnits = ucnv_toUChars(lease.Get(), reinterpret_cast<UChar *>(out.p + at), out.cAllocated - at, pBytes, cb,
                               &error);
    }
    if (U_FAILURE(error)) {
        TRACE_FATAL("Error converting from code page '%s': '%s'", pszEncoding, u_errorName(error));
        return TRACE_RC(RC_CONVERT_STRING);
    }
    // A text that fills the room to the last unit (a byte may give a
    // surrogate pair) still needs its terminator; Reserve keeps the text.
    if (!out.Reserve(static_cast<long long>(at) + cUnits + 1))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *pcUnits = cUnits;
    return RC_SUCCESS;
}

// UTF-8 to UTF-16 with U+FFFD for ill-formed sequences, as ICU's UTF-8
// converter does, but without a converter: no factory lock, no state.
RC _DecodeUtf8(const char *pBytes, int32_t cb, Buffer<uint16_t> &out, int32_t at, int32_t *pcUnits)
{
    // UTF-8 does not give more units than it has bytes: four bytes make a surrogate pair, and a
    // substitution takes up at least one byte. So one attempt is enough, unlike in _Decode.
    if (!out.Reserve(static_cast<long long>(at) + cb + 1))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    UErrorCode error = U_ZERO_ERROR;
    int32_t cUnits = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar *>(out.p + at), out.cAllocated - at, &cUnits, pBytes, cb,
                         SUBSTITUTION_CHARACTER, nullptr, &error);
    if (U_FAILURE(error)) {
        TRACE_FATAL("Error converting from UTF-8: '%s'", u_errorName(error));
        return TRACE_RC(RC_CONVERT_STRING);
    }
    *pcUnits = cUnits;
    return RC_SUCCESS;
}

RC _BuildUtf16(HSTRING hString)
{
    // A first look without the lock, so that a form already built costs no mutex.
    if (_Has(hString, FORM_UTF16))
        return RC_SUCCESS;
    Locked locked(hString);
    // Looks again under the lock, because another thread may have built the form while this one
    // waited. Building twice would rewrite a buffer that readers already use.
    if (_Has(hString, FORM_UTF16))
        return RC_SUCCESS;
    int32_t cUnits = 0;
    RC rc = RC_SUCCESS;
    switch (hString->primary) {
    case FORM_CODEPAGE:
        rc = _Decode(hString->hFactory, hString->codepage, hString->codepageBytes.p, hString->codepageBytes.c,
                     hString->utf16, 0, &cUnits);
        break;
    case FORM_UTF8:
        rc = _DecodeUtf8(hString->utf8.p, hString->utf8.c, hString->utf16, 0, &cUnits);
        break;
    // Reached by an empty String with primary FORM_NONE: cUnits stays 0 and Terminate produces an
    // empty text.
    default:
        break;
    }
    if (rc != RC_SUCCESS)
        return rc;
    // The length and terminator are set before _AddForm makes the form visible to readers without
    // the lock. After a failure the bit stays clear, and the text is still held by the primary
    // form.
    if (!hString->utf16.Terminate(cUnits))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    _AddForm(hString, FORM_UTF16);
    return RC_SUCCESS;
}

// The UTF-8 form straight from the code-page bytes, without building the
// UTF-16 form in full (ICU pivots through a small buffer).  *pbDone false:
// the caller goes through UTF-16 instead.  Lock held.
RC _BuildUtf8FromCodepage(HSTRING hString, bool *pbDone)
{
    StringConverterLease source;
    RC rc = source.Acquire(hString->hFactory, hString->codepage);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    const Buffer<char> &bytes = hString->codepageBytes;
    Buffer<char> &utf8 = hString->utf8;
    // Latin-1 needs no second converter, and two bytes for each input byte are enough: 100 bytes
    // reserve 201 with the terminator.
    if (ucnv_getType(source.Get()) == UCNV_LATIN_1) {
        if (!utf8.Reserve(2ll * bytes.c + 1))
            return TRACE_RC(RC_OUT_OF_MEMORY);
        utf8.Terminate(StringLatin1ToUtf8(reinterpret_cast<const unsigned char *>(bytes.p), bytes.c, utf8.p));
        _AddForm(hString, FORM_UTF8);
        *pbDone = true;
        return RC_SUCCESS;
    }
    // Both leases are held together, since the conversion runs from one converter directly into
    // the other.
    StringConverterLease target;
    rc = target.Acquire(hString->hFactory, ENCODING_UTF_8);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Three bytes per byte cover every single-character mapping; tables with
    // longer results overflow and take the way through UTF-16.
    if (!utf8.Reserve(3ll * bytes.c + 1))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    char *pTarget = utf8.p;
    const char *pSource = bytes.p;
    UErrorCode error = U_ZERO_ERROR;
    // The limit stops one byte short of the allocation to leave room for the terminator. The whole
    // text goes through in this one call, so both converters are reset at the start and flushed at
    // the end.
    ucnv_convertEx(target.Get(), source.Get(), &pTarget, utf8.p + utf8.cAllocated - 1, &pSource, bytes.p + bytes.c,
                   nullptr, nullptr, nullptr, nullptr, TRUE, TRUE, &error);
    // Reported as success with *pbDone still false, which sends _BuildUtf8 on to the UTF-16 route.
    // Bytes already written do no harm, because the form is not marked valid.
    if (U_FAILURE(error))
        return RC_SUCCESS;
    utf8.Terminate(static_cast<int32_t>(pTarget - utf8.p));
    _AddForm(hString, FORM_UTF8);
    *pbDone = true;
    return RC_SUCCESS;
}

RC _BuildUtf8(HSTRING hString)
{
    if (_Has(hString, FORM_UTF8))
        return RC_SUCCESS;
    Locked locked(hString);
    if (_Has(hString, FORM_UTF8))
        return RC_SUCCESS;
    // The direct route is taken only while there is no UTF-16 form; once that exists, encoding
    // from it needs no converter.
    if (hString->primary == FORM_CODEPAGE && !_Has(hString, FORM_UTF16)) {
        bool bDone = false;
        RC rc = _BuildUtf8FromCodepage(hString, &bDone);
        if (rc != RC_SUCCESS || bDone)
            return rc;
    }
    // Serves a text set as UTF-16, an empty one and a code page the direct route gave up on. It
    // returns at once when the form is there.
    RC rc = _BuildUtf16(hString);
    if (rc != RC_SUCCESS)
        return rc;
    const Buffer<uint16_t> &units = hString->utf16;
    // A unit takes three bytes at most, and a surrogate pair takes four for its two units. A lone
    // surrogate becomes U+FFFD, which is three bytes as well. So 10 units reserve 31 bytes with
    // the terminator.
    if (!hString->utf8.Reserve(3ll * units.c + 1))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    UErrorCode error = U_ZERO_ERROR;
    int32_t cb = 0;
    u_strToUTF8WithSub(hString->utf8.p, hString->utf8.cAllocated, &cb, reinterpret_cast<const UChar *>(units.p),
                       units.c, SUBSTITUTION_CHARACTER, nullptr, &error);
    if (U_FAILURE(error)) {
        TRACE_FATAL("Error converting to UTF-8: '%s'", u_errorName(error));
        return TRACE_RC(RC_CONVERT_STRING);
    }
    hString->utf8.Terminate(cb);
    _AddForm(hString, FORM_UTF8);
    return RC_SUCCESS;
}

// Lock held for the setters below.  Each leaves the text unchanged when it
// fails.
RC _SetUtf8(HSTRING hString, const char *pBytes, int32_t cb)
{
    // The bytes are stored as given, without checking that they are well-formed. Assign fails
    // before it writes anything, which is what keeps the old text on failure.
    if (!hString->utf8.Assign(pBytes, cb))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    _SetOnlyForm(hString, FORM_UTF8);
    return RC_SUCCESS;
}

RC _SetUtf16(HSTRING hString, const uint16_t *pUnits, int32_t cUnits)
{
    if (!hString->utf16.Assign(pUnits, cUnits))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    _SetOnlyForm(hString, FORM_UTF16);
    return RC_SUCCESS;
}

// Keeps bytes of a byte-oriented code page as they are; `codepage` is the
// factory's canonical pointer.
RC _SetCodepageBytes(HSTRING hString, ENCODING codepage, const char *pBytes, int32_t cb)
{
    // Zero bytes at the end are not part of the text: "AB" followed by two zeros has a length of
    // 2. Zeros further inside stay.
    while (cb > 0 && pBytes[cb - 1] == 0)
        --cb;
    if (!hString->codepageBytes.Assign(pBytes, cb))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    hString->codepage = codepage;
    _SetOnlyForm(hString, FORM_CODEPAGE);
    return RC_SUCCESS;
}

// Picks the form by the kind of encoding: UTF-8 and byte-oriented code pages keep their bytes and
// are converted on demand, while other encodings are decoded to UTF-16 right away.
RC _SetCodepage(HSTRING hString, ENCODING encoding, const char *pBytes, int32_t cb)
{
    int type = ENCODING_TYPE_OTHER;
    RC rc = StringFactoryQueryEncodingType(hString->hFactory, encoding, &type);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (type == ENCODING_TYPE_UTF8)
        return _SetUtf8(hString, pBytes, cb);
    if (type == ENCODING_TYPE_BYTES) {
        // The canonical pointer is stored because _CommonForm and StringAppendCodepageString tell
        // whether two code pages are the same by comparing pointers.
        ENCODING canonical = nullptr;
        rc = StringFactoryQueryUniversalEncodingString(hString->hFactory, &canonical, encoding);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        return _SetCodepageBytes(hString, canonical, pBytes, cb);
    }
    // Decode aside so that a failure keeps the current text.
    Buffer<uint16_t> decoded;
    int32_t cUnits = 0;
    rc = _Decode(hString->hFactory, encoding, pBytes, cb, decoded, 0, &cUnits);
    if (rc == RC_SUCCESS) {
        while (cUnits > 0 && decoded.p[cUnits - 1] == 0)
            --cUnits;
        // Cannot fail, since _Decode has already reserved room for more units than are left after
        // trimming.
        decoded.Terminate(cUnits);
        // After the swap `decoded` holds the String's former buffer, so the Release below frees
        // the old units on success and the partial result on failure.
        hString->utf16.Swap(decoded);
        _SetOnlyForm(hString, FORM_UTF16);
    }
    decoded.Release();
    return rc;
}

// Brings two Strings to a form both hold: UTF-16, UTF-8 or the same code
// page, building the cheapest missing one.
RC _CommonForm(HSTRING hFirst, HSTRING hSecond, int *pForm)
{
    // The masks are read once and decide the whole choice. Forms that both hold come first and
    // cost nothing; after that the String lacking the other's form is converted.
    int first = hFirst->valid.load(std::memory_order_acquire);
    int second = hSecond->valid.load(std::memory_order_acquire);
    RC rc = RC_SUCCESS;
    if ((first & second & FORM_UTF16) != 0) {
        *pForm = FORM_UTF16;
    } else if ((first & second & FORM_UTF8) != 0) {
        *pForm = FORM_UTF8;
    } else if ((first & second & FORM_CODEPAGE) != 0 && hFirst->codepage == hSecond->codepage) {
        *pForm = FORM_CODEPAGE;
    } else if ((first & FORM_UTF16) != 0) {
        rc = _BuildUtf16(hSecond);
        *pForm = FORM_UTF16;
    } else if ((second & FORM_UTF16) != 0) {
        rc = _BuildUtf16(hFirst);
        *pForm = FORM_UTF16;
    } else if ((first & FORM_UTF8) != 0) {
        rc = _BuildUtf8(hSecond);
        *pForm = FORM_UTF8;
    } else if ((second & FORM_UTF8) != 0) {
        rc = _BuildUtf8(hFirst);
        *pForm = FORM_UTF8;
    } else {
        // Neither holds UTF-16 or UTF-8: two different code pages, for example, or an empty String
        // on either side. Outside a LockedPair each build takes and releases its own String's
        // lock, so two locks are not held together.
        rc = _BuildUtf16(hFirst);
        if (rc == RC_SUCCESS)
            rc = _BuildUtf16(hSecond);
        *pForm = FORM_UTF16;
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// memcmp of the second against the first over the shorter length; equal
// prefixes order by length (counted in entries of `cbEntry` bytes).
int _CompareSecondFirst(const void *pSecond, int32_t cSecond, const void *pFirst, int32_t cFirst, size_t cbEntry)
{
    // For second "abc" and first "ab" the two common entries are equal, so the result is 3 - 2 =
    // 1. Lengths are not negative, so the subtraction cannot overflow.
    int32_t c = cSecond < cFirst ? cSecond : cFirst;
    int diff = c > 0 ? std::memcmp(pSecond, pFirst, static_cast<size_t>(c) * cbEntry) : 0;
    if (diff != 0)
        return diff;
    return cSecond - cFirst;
}

// The sign is that of the second against the first, the reverse of strcmp: comparing "a" with "b"
// gives a positive number. NULL sorts before any String, and two NULLs are equal. A failed
// conversion gives 0.
int _Compare(HSTRING hFirst, HSTRING hSecond)
{
    if (hFirst == nullptr)
        return hSecond != nullptr ? 1 : 0;
    if (hSecond == nullptr)
        return -1;
    int form = FORM_NONE;
    if (_CommonForm(hFirst, hSecond, &form) != RC_SUCCESS)
        return 0;
    switch (form) {
    case FORM_UTF16:
        // Units as stored, so byte by byte low byte first.
        return _CompareSecondFirst(hSecond->utf16.p, hSecond->utf16.c, hFirst->utf16.p, hFirst->utf16.c, 2);
    case FORM_UTF8:
        return _CompareSecondFirst(hSecond->utf8.p, hSecond->utf8.c, hFirst->utf8.p, hFirst->utf8.c, 1);
    default:
        // The length decides first.
        if (hSecond->codepageBytes.c != hFirst->codepageBytes.c)
            return hSecond->codepageBytes.c - hFirst->codepageBytes.c;
        return std::strcmp(hSecond->codepageBytes.p, hFirst->codepageBytes.p);
    }
}

// A null pointer is accepted with length 0 and then means an empty text.
RC _CheckLength(const void *p, int c)
{
    if (c < 0 || (p == nullptr && c > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    return RC_SUCCESS;
}

RC _LengthOf(const char *psz, int *pc)
{
    size_t cb = std::strlen(psz);
    // One below the limit, because a Buffer needs an entry for the terminator and counts in 32
    // bits.
    if (cb > static_cast<size_t>(INT32_MAX - 1))
        return TRACE_RC(RC_OUT_OF_RANGE);
    *pc = static_cast<int>(cb);
    return RC_SUCCESS;
}

locale_t _CLocale()
{
    // Made once, on the first call, and kept for the life of the process; initialising a local
    // static is thread-safe in C++.
    static locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_cLocale;
}

} // namespace

void StringFreePooledInt(HSTRING hString)
{
    _FreeString(hString);
}

extern "C" {

// ---- Creation and references ------------------------------------------------

RC StringCreate(HSTRING *phString, HSTRINGFACTORY hFactory)
{
    // The new String is empty and has one reference, which the caller gives back with
    // StringDestroy.
    if (phString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _Create(phString, hFactory);
}

RC StringCreateFromUtf8String(HSTRING *phString, HSTRINGFACTORY hFactory, const char *pszUtf8)
{
    if (phString == nullptr || pszUtf8 == nullptr)
        return RC_INVALID_PARAMETER;
    int cb = 0;
    RC rc = _LengthOf(pszUtf8, &cb);
    if (rc != RC_SUCCESS)
        return rc;
    // Kept in a local handle until the text is set, so *phString changes only on success. On
    // failure StringDestroy also gives back the factory reference.
    HSTRING hString = nullptr;
    rc = _Create(&hString, hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    rc = StringSetUtf8StringWithLength(hString, pszUtf8, cb);
    if (rc != RC_SUCCESS) {
        StringDestroy(hString);
        return rc;
    }
    *phString = hString;
    return RC_SUCCESS;
}

RC StringCreateFromUtf16String(HSTRING *phString, HSTRINGFACTORY hFactory, const uint16_t *pUnits, int cUnits)
{
    if (phString == nullptr || pUnits == nullptr)
        return RC_INVALID_PARAMETER;
    HSTRING hString = nullptr;
    RC rc = _Create(&hString, hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    // A negative length is refused in the setter, after the String has been created, so that way
    // out needs the StringDestroy as well.
    rc = StringSetUnicodeStringWithLength(hString, pUnits, cUnits);
    if (rc != RC_SUCCESS) {
        StringDestroy(hString);
        return rc;
    }
    *phString = hString;
    return RC_SUCCESS;
}

RC StringCreateFromCodepageStringWithLength(HSTRING *phString, HSTRINGFACTORY hFactory, ENCODING encoding,
                                            const char *pBytes, int cb)
{
    if (phString == nullptr || pBytes == nullptr || encoding == ENCODING_INVALID)
        return RC_INVALID_PARAMETER;
    HSTRING hString = nullptr;
    RC rc = _Create(&hString, hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    rc = StringSetCodepageStringWithLength(hString, encoding, pBytes, cb);
    if (rc != RC_SUCCESS) {
        StringDestroy(hString);
        return rc;
    }
    *phString = hString;
    return RC_SUCCESS;
}

RC StringCreateFromCodepageString(HSTRING *phString, HSTRINGFACTORY hFactory, ENCODING encoding, const char *pszBytes)
{
    if (phString == nullptr || pszBytes == nullptr || encoding == ENCODING_INVALID)
        return RC_INVALID_PARAMETER;
    int cb = 0;
    // The length ends at the first zero byte. Encodings whose characters contain zero bytes, such
    // as UTF-16, have to come in with an explicit length.
    RC rc = _LengthOf(pszBytes, &cb);
    if (rc != RC_SUCCESS)
        return rc;
    return StringCreateFromCodepageStringWithLength(phString, hFactory, encoding, pszBytes, cb);
}

RC StringCreateFromNativeString(HSTRING *phString, HSTRINGFACTORY hFactory, const char *pszNative)
{
    return StringCreateFromCodepageString(phString, hFactory, ENCODING_NATIVE, pszNative);
}

RC StringCreateCopy(HSTRING *phString, HSTRING hSource)
{
    if (phString == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The new String is not locked: no other thread can see it before it is
    // returned, and locking it under the source's lock would order two
    // Strings' locks one way here and the other way when a pooling factory
    // hands the two Strings out again in swapped roles.
    HSTRING hString = nullptr;
    RC rc = _Create(&hString, hSource->hFactory);
    if (rc != RC_SUCCESS)
        return rc;
    {
        // The scope ends before StringDestroy can run below, so the source's lock is not held
        // while the failed copy is freed or pooled.
        Locked locked(hSource);
        int valid = hSource->valid.load(std::memory_order_acquire);
        // One form is copied, and the copy builds the others when asked. With no form valid the
        // source is empty, and so is the new String already.
        if ((valid & FORM_UTF16) != 0)
            rc = _SetUtf16(hString, hSource->utf16.p, hSource->utf16.c);
        else if ((valid & FORM_UTF8) != 0)
            rc = _SetUtf8(hString, hSource->utf8.p, hSource->utf8.c);
        else if ((valid & FORM_CODEPAGE) != 0)
            rc = _SetCodepageBytes(hString, hSource->codepage, hSource->codepageBytes.p, hSource->codepageBytes.c);
    }
    if (rc != RC_SUCCESS) {
        StringDestroy(hString);
        return rc;
    }
    *phString = hString;
    return RC_SUCCESS;
}

RC StringCreateSubstitutedCopy(HSTRING *phString, HSTRING hSource, const STRING_SUBSTITUTION *pPairs, int cPairs)
{
    if (phString == nullptr || hSource == nullptr || cPairs < 0 || (pPairs == nullptr && cPairs > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    Buffer<char> result;
    {
        Locked locked(hSource);
        RC rc = _BuildUtf8(hSource);
        if (rc != RC_SUCCESS)
            return rc;
        const char *pText = hSource->utf8.p;
        int32_t cbText = hSource->utf8.c;
        if (!result.Reserve(static_cast<long long>(cbText) + 1)) {
            result.Release();
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        // Gives the buffer a length and terminator even if nothing gets appended, so an empty
        // source yields an empty text.
        result.Terminate(0);
        int32_t i = 0;
        while (i < cbText) {
            const STRING_SUBSTITUTION *pMatch = nullptr;
            size_t cbFrom = 0;
            // The first pair in the array that matches wins, not the longest: with "a" to "x"
            // before "ab" to "y", the text "ab" becomes "xb". Longer patterns therefore belong in
            // front of their own prefixes.
            for (int k = 0; k < cPairs; ++k) {
                const char *pszFrom = pPairs[k].pszFrom;
                // An empty pattern would match everywhere and consume nothing, so the loop would
                // not advance. Comparing the first byte saves the strlen for most candidates.
                if (pszFrom == nullptr || pszFrom[0] == 0 || pszFrom[0] != pText[i])
                    continue;
                size_t cb = std::strlen(pszFrom);
                if (cb <= static_cast<size_t>(cbText - i) && std::memcmp(pText + i, pszFrom, cb) == 0) {
                    pMatch = &pPairs[k];
                    cbFrom = cb;
                    break;
                }
            }
            bool bOk;
            if (pMatch != nullptr) {
                // A null replacement removes the matched text.
                size_t cbTo = pMatch->pszTo != nullptr ? std::strlen(pMatch->pszTo) : 0;
                bOk = cbTo <= static_cast<size_t>(INT32_MAX) &&
                      result.Append(pMatch->pszTo, static_cast<int32_t>(cbTo));
                // Moves past the match in the source and does not look at the inserted text again,
                // so replacing "a" with "aa" comes to an end.
                i += static_cast<int32_t>(cbFrom);
            } else {
                // Copying byte by byte keeps multi-byte characters intact, since their remaining
                // bytes follow in the next rounds.
                bOk = result.Append(pText + i, 1);
                ++i;
            }
            if (!bOk) {
                result.Release();
                return TRACE_RC(RC_OUT_OF_MEMORY);
            }
        }
    }
    HSTRING hString = nullptr;
    // The source's lock has been released by now; the result is a separate buffer, so nothing of
    // the source's text is needed any more.
    RC rc = _Create(&hString, hSource->hFactory);
    if (rc == RC_SUCCESS) {
        rc = StringSetUtf8StringWithLength(hString, result.p, result.c);
        if (rc != RC_SUCCESS)
            StringDestroy(hString);
        else
            *phString = hString;
    }
    result.Release();
    return rc;
}

RC StringCreateReference(HSTRING *phString, HSTRING hString)
{
    if (phString == nullptr || hString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Locked locked(hString);
    // Relaxed order is enough, as the caller already holds a reference and the count cannot reach
    // zero here. The lock keeps this from falling between StringDestroy's test for the last
    // reference and its emptying of the String.
    hString->cReferences.fetch_add(1, std::memory_order_relaxed);
    *phString = hString;
    return RC_SUCCESS;
}

RC StringDestroy(HSTRING hString)
{
    if (hString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Read first, because the String may be freed or handed to another owner before the factory
    // reference is released.
    HSTRINGFACTORY hFactory = hString->hFactory;
    bool bPool = false;
    int cLeft = 0;
    {
        Locked locked(hString);
        // The last reference under a pooling factory: the String is emptied and its count left at
        // 1 instead of being dropped to 0.
        if (StringFactoryIsPooling(hFactory) && hString->cReferences.load(std::memory_order_acquire) == 1) {
            _SetOnlyForm(hString, FORM_NONE);
            // Only the lengths go to zero; the allocations stay with the String for its next use.
            hString->codepageBytes.c = hString->utf8.c = hString->utf16.c = 0;
            bPool = true;
        } else {
            // fetch_sub returns the count before the subtraction, hence the further - 1. With
            // acq_rel, the thread that gets 0 sees what other owners wrote before they let go.
            cLeft = hString->cReferences.fetch_sub(1, std::memory_order_acq_rel) - 1;
        }
    }
    if (bPool) {
        // A pooled String holds no reference to its factory, so that a
        // factory whose pool is not empty can still go away.
        if (StringFactoryPushPooled(hFactory, hString) != RC_SUCCESS)
            _FreeString(hString); // rather than leak it
        // Comes after the push, because releasing the reference may be what ends the factory.
        StringFactoryReleaseInt(hFactory);
        return RC_SUCCESS;
    }
    if (cLeft == 0) {
        // Outside the scope of the lock, since _FreeString destroys the mutex that Locked still
        // has to leave.
        _FreeString(hString);
        StringFactoryReleaseInt(hFactory);
    }
    return RC_SUCCESS;
}

RC StringDestroyCallback(void *hString)
{
    RC rc = StringDestroy(static_cast<HSTRING>(hString));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Setters ------------------------------------------------------------------

RC StringSetUtf8StringWithLength(HSTRING hString, const char *pBytes, int cb)
{
    if (hString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckLength(pBytes, cb);
    if (rc != RC_SUCCESS)
        return rc;
    Locked locked(hString);
    return _SetUtf8(hString, pBytes, cb);
}

RC StringSetUnicodeStringWithLength(HSTRING hString, const uint16_t *pUnits, int cUnits)
{
    if (hString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckLength(pUnits, cUnits);
    if (rc != RC_SUCCESS)
        return rc;
    Locked locked(hString);
    return _SetUtf16(hString, pUnits, cUnits);
}

RC StringSetCodepageStringWithLength(HSTRING hString, ENCODING encoding, const char *pBytes, int cb)
{
    if (hString == nullptr || encoding == ENCODING_INVALID)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckLength(pBytes, cb);
    if (rc != RC_SUCCESS)
        return rc;
    // The lock is taken after the arguments are checked and covers the whole conversion, so a form
    // built meanwhile by another thread cannot mix old and new text.
    Locked locked(hString);
    return _SetCodepage(hString, encoding, pBytes, cb);
}

RC StringSetEmpty(HSTRING hString)
{
    if (hString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Locked locked(hString);
    // No buffer holds the text now; the next query builds an empty, terminated form. The memory is
    // kept for later texts.
    _SetOnlyForm(hString, FORM_NONE);
    hString->codepageBytes.c = hString->utf8.c = hString->utf16.c = 0;
    return RC_SUCCESS;
}

RC StringCopy(HSTRING hDest, HSTRING hSource)
{
    if (hDest == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hDest == hSource)
        return RC_SUCCESS;
    LockedPair locked(hSource, hDest);
    int valid = hSource->valid.load(std::memory_order_acquire);
    if ((valid & FORM_UTF16) != 0)
        return _SetUtf16(hDest, hSource->utf16.p, hSource->utf16.c);
    if ((valid & FORM_UTF8) != 0)
        return _SetUtf8(hDest, hSource->utf8.p, hSource->utf8.c);
    if ((valid & FORM_CODEPAGE) != 0)
        return _SetCodepageBytes(hDest, hSource->codepage, hSource->codepageBytes.p, hSource->codepageBytes.c);
    return RC_SUCCESS;
}

// ---- Appending ------------------------------------------------------------------

RC StringAppendString(HSTRING hString, HSTRING hOther)
{
    if (hString == nullptr || hOther == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Both locks are taken up front, before _CommonForm may build a form in either String. Its
    // builders take the same mutexes again, which the recursive mutex allows.
    LockedPair locked(hString, hOther);
    int form = FORM_NONE;
    RC rc = _CommonForm(hString, hOther, &form);
    if (rc != RC_SUCCESS)
        return rc;
    bool bOk = true;
    // Append finds its source again after growing, so hString and hOther may be the same String.
    // If it fails, the text and its length are unchanged.
    switch (form) {
    case FORM_UTF16: bOk = hString->utf16.Append(hOther->utf16.p, hOther->utf16.c); break;
    case FORM_UTF8: bOk = hString->utf8.Append(hOther->utf8.p, hOther->utf8.c); break;
    default: bOk = hString->codepageBytes.Append(hOther->codepageBytes.p, hOther->codepageBytes.c); break;
    }
    if (!bOk)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The other forms still hold the text before the append, so they are dropped and built again
    // on demand.
    _SetOnlyForm(hString, form);
    return RC_SUCCESS;
}

RC StringAppendCodepageString(HSTRING hString, ENCODING encoding, const char *pBytes, int cb)
{
    if (hString == nullptr || encoding == ENCODING_INVALID)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _CheckLength(pBytes, cb);
    if (rc != RC_SUCCESS)
        return rc;
    Locked locked(hString);
    // Same code page, recognised by pointer: the bytes are joined without any conversion. An equal
    // name at another address takes the UTF-16 route below.
    if (hString->primary == FORM_CODEPAGE && encoding == hString->codepage) {
        if (!hString->codepageBytes.Append(pBytes, cb))
            return TRACE_RC(RC_OUT_OF_MEMORY);
        _SetOnlyForm(hString, FORM_CODEPAGE);
        return RC_SUCCESS;
    }
    if (hString->primary == FORM_UTF8 && encoding == ENCODING_UTF_8) {
        if (!hString->utf8.Append(pBytes, cb))
            return TRACE_RC(RC_OUT_OF_MEMORY);
        _SetOnlyForm(hString, FORM_UTF8);
        return RC_SUCCESS;
    }
    rc = _BuildUtf16(hString);
    if (rc != RC_SUCCESS)
        return rc;
    // Decoded behind the current text, which stays as it is on failure.
    int32_t cUnits = 0;
    // The count does not move during _Decode, so it marks where the old text ends and the new
    // units begin.
    int32_t at = hString->utf16.c;
    rc = _Decode(hString->hFactory, encoding, pBytes, cb, hString->utf16, at, &cUnits);
    if (rc != RC_SUCCESS) {
        // Decoding starts on top of the old terminator, so a failed attempt has to put it back.
        hString->utf16.p[at] = 0;
        return rc;
    }
    // From here on the String is primarily UTF-16, whatever it was before, and its former bytes
    // are no longer valid.
    hString->utf16.Terminate(at + cUnits);
    _SetOnlyForm(hString, FORM_UTF16);
    return RC_SUCCESS;
}

RC StringAppendFormatString(HSTRING hString, const char *pszFormat, ...)
{
    if (hString == nullptr || pszFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    char szText[1024];
    va_list args;
    va_start(args, pszFormat);
    // Numbers in the core's texts never follow the user's locale.
    locale_t previous = uselocale(_CLocale());
    int cb = std::vsnprintf(szText, sizeof szText, pszFormat, args);
    // uselocale affects the calling thread only, and the old locale returns before any of the
    // exits below.
    uselocale(previous);
    va_end(args);
    if (cb < 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // vsnprintf returns the length the full text would have had. A text of 2000 bytes is therefore
    // cut to the 1023 that are in the array.
    if (cb > static_cast<int>(sizeof szText) - 1)
        cb = static_cast<int>(sizeof szText) - 1;
    return StringAppendCodepageString(hString, ENCODING_NATIVE, szText, cb);
}

// ---- Queries ----------------------------------------------------------------------

RC StringQueryUTF8String(HSTRING hString, const char **ppszUtf8)
{
    // The pointer handed out belongs to the String. It stays good while other forms are built, but
    // not past the next change of the text or the last StringDestroy.
    if (hString == nullptr || ppszUtf8 == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _BuildUtf8(hString);
    if (rc != RC_SUCCESS)
        return rc;
    *ppszUtf8 = hString->utf8.p;
    return RC_SUCCESS;
}

const char *StringGetUtf8String(HSTRING hString)
{
    const char *psz = nullptr;
    return StringQueryUTF8String(hString, &psz) == RC_SUCCESS ? psz : nullptr;
}

RC StringQueryUnicodeString(HSTRING hString, const uint16_t **ppUnits, int *pcUnits)
{
    if (hString == nullptr || ppUnits == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _BuildUtf16(hString);
    if (rc != RC_SUCCESS)
        return rc;
    *ppUnits = hString->utf16.p;
    // The count is in 16-bit units without the terminator, and callers that do not need it may
    // pass null.
    if (pcUnits != nullptr)
        *pcUnits = hString->utf16.c;
    return RC_SUCCESS;
}

RC StringQueryCodepageString(HSTRING hString, ENCODING encoding, const char **ppBytes)
{
    if (hString == nullptr || encoding == ENCODING_INVALID || ppBytes == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Held to the end, as the list of conversions and its entries are not covered by the valid
    // mask.
    Locked locked(hString);
    Conversion *pFree = nullptr;
    for (Conversion *p = hString->pConversions; p != nullptr; p = p->pNext) {
        if (p->encoding == encoding && p->bValid) {
            *ppBytes = p->bytes.p;
            return RC_SUCCESS;
        }
        // Remembers a stale entry to fill again, preferring one that served the same encoding
        // before. The list therefore grows only when every entry is in use.
        if (!p->bValid && (pFree == nullptr || p->encoding == encoding))
            pFree = p;
    }
    // The String's own bytes are in this very code page and can be handed out without a cache
    // entry.
    if (_Has(hString, FORM_CODEPAGE) && encoding == hString->codepage) {
        *ppBytes = hString->codepageBytes.p;
        return RC_SUCCESS;
    }
    RC rc = _BuildUtf16(hString);
    if (rc != RC_SUCCESS)
        return rc;
    UConverter *pConverter = nullptr;
    // This converter belongs to the function, so each way out below has to close it.
    rc = StringFactoryOpenConverter(hString->hFactory, encoding, &pConverter);
    if (rc != RC_SUCCESS) {
        TRACE_FATAL("Error creating code page converter");
        return rc;
    }
    if (pFree == nullptr) {
        // The entry is linked in while still invalid. If the conversion then fails, it stays in
        // the list for a later call and is freed with the String.
        pFree = vx::New<Conversion>(Conversion{nullptr, false, Buffer<char>(), hString->pConversions});
        if (pFree == nullptr) {
            ucnv_close(pConverter);
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        hString->pConversions = pFree;
    }
    const Buffer<uint16_t> &units = hString->utf16;
    if (!pFree->bytes.Reserve(3ll * units.c + 1)) {
        ucnv_close(pConverter);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    UErrorCode error = U_ZERO_ERROR;
    int32_t cb = ucnv_fromUChars(pConverter, pFree->bytes.p, pFree->bytes.cAllocated,
                                 reinterpret_cast<const UChar *>(units.p), units.c, &error);
    ucnv_close(pConverter);
    // One byte per unit: callers index the bytes by character.
    if (U_FAILURE(error) || cb != units.c) {
        TRACE_FATAL("Error converting string to code page '%s': %d bytes for %d characters", encoding, cb, units.c);
        return TRACE_RC(RC_CONVERT_STRING);
    }
    pFree->bytes.Terminate(cb);
    pFree->encoding = encoding;
    // Set last, so that a search finds the entry only when its bytes and encoding belong together.
    pFree->bValid = true;
    *ppBytes = pFree->bytes.p;
    return RC_SUCCESS;
}

const char *StringGetNativeString(HSTRING hString)
{
    const char *p = nullptr;
    return StringQueryCodepageString(hString, ENCODING_NATIVE, &p) == RC_SUCCESS ? p : nullptr;
}

BOOL StringHasPrefix(HSTRING hString, const char *pszPrefix)
{
    // The comparison runs on the native code page's bytes. A text that cannot be converted there
    // gives FALSE, and an empty prefix matches any text that can.
    const char *pszNative = StringGetNativeString(hString);
    if (pszNative == nullptr || pszPrefix == nullptr)
        return FALSE;
    return std::strncmp(pszNative, pszPrefix, std::strlen(pszPrefix)) == 0 ? TRUE : FALSE;
}

RC StringQueryEncoding(HSTRING hString, ENCODING *pEncoding)
{
    if (hString == nullptr || pEncoding == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Locked locked(hString);
    // Reports the form the text was last set in, even if others have been built since.
    switch (hString->primary) {
    case FORM_UTF8: *pEncoding = ENCODING_UTF_8; break;
    case FORM_UTF16: *pEncoding = ENCODING_UTF_16; break;
    case FORM_CODEPAGE: *pEncoding = hString->codepage; break;
    default: break;
    }
    return RC_SUCCESS;
}

RC StringQueryValidXmlElementName(HSTRING hString, char **ppszName)
{
    if (hString == nullptr || ppszName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _BuildUtf8(hString);
    if (rc != RC_SUCCESS)
        return rc;
    int32_t cb = hString->utf8.c;
    // The copy is the caller's to free, and later changes to the String do not reach it.
    char *psz = static_cast<char *>(Alloc(static_cast<size_t>(cb) + 1));
    if (psz == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // Works byte by byte, since a space does not occur inside a multi-byte UTF-8 sequence. "order
    // no" becomes "order_no" with the length unchanged.
    for (int32_t i = 0; i < cb; ++i)
        psz[i] = hString->utf8.p[i] == ' ' ? '_' : hString->utf8.p[i];
    psz[cb] = 0;
    *ppszName = psz;
    return RC_SUCCESS;
}

// ---- Comparison --------------------------------------------------------------------

int StringCompare(HSTRING hFirst, HSTRING hSecond)
{
    return _Compare(hFirst, hSecond);
}

int CompareStringHandles(const void *hFirst, const void *hSecond)
{
    // The arguments are the handles themselves, not pointers to array elements as qsort would pass
    // them.
    return _Compare(static_cast<HSTRING>(const_cast<void *>(hFirst)), static_cast<HSTRING>(const_cast<void *>(hSecond)));
}

int CompareStringHandlesUtf16(const void *hFirst, const void *hSecond)
{
    HSTRING h1 = static_cast<HSTRING>(const_cast<void *>(hFirst));
    HSTRING h2 = static_cast<HSTRING>(const_cast<void *>(hSecond));
    // Once both hold UTF-16, _CommonForm picks that form, so all pairs are ordered by their units.
    // Otherwise two Strings of one code page would be ordered by length first.
    if ((h1 != nullptr && _BuildUtf16(h1) != RC_SUCCESS) || (h2 != nullptr && _BuildUtf16(h2) != RC_SUCCESS)) {
        TRACE_RC(RC_CONVERT_STRING);
        return 0;
    }
    return _Compare(h1, h2);
}

} // extern "C"

// A form seen in the valid mask has its buffer in place (see the top).  The
// empty volatile asm keeps the calls: a function that only prefetches is
// otherwise taken for one without effects, and calls to it are dropped.
void StringPrefetchText(HSTRING hString)
{
    if (hString == nullptr)
        return;
    // Reads the mask without the lock and builds nothing. A String that holds code-page bytes
    // alone is left as it is, and a prefetch does not fault even on a stale address.
    const int valid = hString->valid.load(std::memory_order_acquire);
    if ((valid & FORM_UTF8) != 0)
        __builtin_prefetch(hString->utf8.p);
    else if ((valid & FORM_UTF16) != 0)
        __builtin_prefetch(hString->utf16.p);
    asm volatile("");
}
