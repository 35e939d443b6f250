// Value: the typed datum, its conversions, texts and byte forms.
#include "value.h"
#include "value_int.h"
#include "bits.h"
#include "bits_int.h"
#include "bytearray.h"
#include "byteorder_int.h"
#include "rc.h"
#include "strutil.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

// Keeps one typed datum, with an optional name, description and attached object, behind a handle
// that counts its references. Setters release the old String or bytes before they store new
// content; conversions read the content into a local first and then store it through the same
// helpers. Numeric queries funnel into a double path and a 64-bit pattern path, which the boolean
// query and type changes share. Writing back to a byte array encodes the content into a temporary
// zeroed buffer. The number functions at the end work on a plain VALUE_NUMBER and borrow the
// public functions by filling a _Value on the stack.
struct _Value {
    // The creator holds the first reference, so a new Value starts at 1 and is freed when the
    // count drops from 1 to 0.
    std::atomic<int32_t> cRef{1};
    VALUE_TYPE type = VALUE_TYPE_NONE;
    HSTRING hName = nullptr;
    HSTRING hDescription = nullptr;
    // An object of the caller, tied to this Value. It is destroyed with the Value only if
    // pfWrapperDestroy is set as well; ValueCopy does not carry it over.
    void *pWrapper = nullptr;
    FNVALUEWRAPPERDESTROY pfWrapperDestroy = nullptr;
    // Content; only the fields of the current type mean anything.
    BOOL b = FALSE;
    // For an integer, u and s hold the same 64 bits, so Signed -1 has u equal to UINT64_MAX. Code
    // that needs only the pattern reads u for both types.
    UINT64 u = 0;
    INT64 s = 0;
    // How many bits of an integer count, 0 to 64; the binary text form uses it. It outlives a
    // change of the number, and 0 means that no width has been set yet.
    int32_t cValidBits = 0;
    double d = 0.0;
    HSTRING hString = nullptr;
    BYTEBUFFER binary{};
    // The exact number of bits in binary, which its byte count alone cannot tell when the last
    // byte is partly used.
    UINT64 cBinaryBits = 0;
};

namespace {

// Indexed directly by VALUE_TYPE in ValueTypeString, so the order must follow the enum and a new
// type needs an entry at its own position.
const char *const s_apszTypeNames[] = {"None", "Binary", "Boolean", "Unsigned Integer", "Signed Integer",
                                      "Float", "String", "RGB", "CMYK"};

// Numbers are read and written in the C locale whatever the process locale
// (the application switches to the user's).
locale_t _CLocale()
{
    // Made once on first use, under the language's guarantee for local statics, and kept until the
    // process ends, so threads can share it.
    static const locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return s_locale;
}

// Switches the calling thread, and no other, to the C locale for the life of the object. It must
// be destroyed on the thread that made it, because the old locale is restored there.
class CLocaleScope {
public:
    CLocaleScope() : m_old(uselocale(_CLocale())) {}
    ~CLocaleScope() { uselocale(m_old); }
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    locale_t m_old;
};

bool _IsInteger(VALUE_TYPE type)
{
    return type == VALUE_TYPE_UNSIGNED || type == VALUE_TYPE_SIGNED;
}

// Drops one reference and clears the caller's variable, so releasing the same slot twice is
// harmless. A failing StringDestroy is traced but not passed on, and the handle is forgotten all
// the same.
void _ReleaseString(HSTRING &hString)
{
    if (hString == nullptr)
        return;
    if (StringDestroy(hString) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("string", "StringDestroy");
    hString = nullptr;
}

// Drops a String or bytes held as content.
void _ReleaseContent(_Value *pValue)
{
    // The type is left alone here, so a caller must set the new type and its field straight
    // afterwards; until then a String or Binary Value has its old type but no content.
    _ReleaseString(pValue->hString);
    ByteBufferClear(&pValue->binary);
    pValue->cBinaryBits = 0;
}

// Stores the pattern in both integer fields, whatever the type, which is what lets the bit queries
// ignore signedness. Leftovers in b and d stay.
void _SetInteger(_Value *pValue, VALUE_TYPE type, UINT64 bits)
{
    _ReleaseContent(pValue);
    pValue->type = type;
    pValue->u = bits;
    pValue->s = static_cast<INT64>(bits);
    // A width set earlier survives a new number: after a width of 12, storing another integer
    // keeps 12. A fresh Value has 0 and gets the full 64.
    if (pValue->cValidBits <= 0)
        pValue->cValidBits = 64;
}

// The integer fields, b and the valid bits keep their former contents; ValueNumberOfInt has to
// look for such leftovers.
void _SetFloat(_Value *pValue, double d)
{
    _ReleaseContent(pValue);
    pValue->type = VALUE_TYPE_FLOAT;
    pValue->d = d;
}

void _SetBoolean(_Value *pValue, BOOL b)
{
    _ReleaseContent(pValue);
    pValue->type = VALUE_TYPE_BOOLEAN;
    pValue->b = b;
}

// Truncation toward zero with the ends of the range saturated: a plain
// conversion of an out-of-range double is undefined.
INT64 _DoubleToSigned(double d)
{
    if (std::isnan(d))
        return 0;
    // The bound is 2^63, which a double holds exactly. INT64_MAX itself is not representable and
    // would round up to this value, so the test must be >= and not >.
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    // -2^63 is both a double and a valid INT64, so it passes this strict test and converts
    // normally; anything below it saturates.
    if (d < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<INT64>(d);
}

UINT64 _DoubleToUnsigned(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 18446744073709551616.0)
        return UINT64_MAX;
    // Values from 2^63 up to 2^64 convert directly. The signed path below would saturate them,
    // turning 1e19 into INT64_MAX.
    if (d >= 9223372036854775808.0)
        return static_cast<UINT64>(d);
    return static_cast<UINT64>(_DoubleToSigned(d));
}

// The ENCODING_NATIVE text of a String content.
RC _NativeText(const _Value *pValue, const char **ppszText)
{
    // A Value can have type String with no String in it, after a setter was given null. Such a
    // Value has no text to convert, so the query fails here.
    if (pValue->hString == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    RC rc = StringQueryCodepageString(pValue->hString, ENCODING_NATIVE, ppszText);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

void _CheckWhole(const char *pszText, const char *pszEnd)
{
    // pszEnd is where the parser stopped. For "12" that is the terminator; for "12abc" it is the
    // 'a', and the text is reported.
    if (*pszEnd != '\0')
        TRACE_FATAL("Not whole string '%s' converted to number", pszText);
}

// Parses with an explicit locale argument, so the decimal point is '.' without switching the
// thread's locale.
RC _TextToDouble(const _Value *pValue, double *pd)
{
    const char *pszText = nullptr;
    RC rc = _NativeText(pValue, &pszText);
    if (rc != RC_SUCCESS)
        return rc;
    char *pszEnd = nullptr;
    *pd = strtod_l(pszText, &pszEnd, _CLocale());
    _CheckWhole(pszText, pszEnd);
    return RC_SUCCESS;
}

// The base is fixed at 10, so "010" is ten and "0x10" stops at the 'x'. Text beyond the INT64
// range comes back as INT64_MIN or INT64_MAX, as strtoll defines it.
RC _TextToSigned(const _Value *pValue, INT64 *ps)
{
    const char *pszText = nullptr;
    RC rc = _NativeText(pValue, &pszText);
    if (rc != RC_SUCCESS)
        return rc;
    char *pszEnd = nullptr;
    *ps = strtoll_l(pszText, &pszEnd, 10, _CLocale());
    _CheckWhole(pszText, pszEnd);
    return RC_SUCCESS;
}

// Each integer type is read from its own field, so that Signed -1 becomes -1.0. Above 2^53 the
// result may round: 9007199254740993 becomes 9007199254740992. Types with no numeric reading, such
// as Binary, fail and leave *pd alone.
RC _QueryFloat(const _Value *pValue, double *pd)
{
    switch (pValue->type) {
    case VALUE_TYPE_BOOLEAN:
        *pd = pValue->b ? 1.0 : 0.0;
        return RC_SUCCESS;
    case VALUE_TYPE_UNSIGNED:
        *pd = static_cast<double>(pValue->u);
        return RC_SUCCESS;
    case VALUE_TYPE_SIGNED:
        *pd = static_cast<double>(pValue->s);
        return RC_SUCCESS;
    case VALUE_TYPE_FLOAT:
        *pd = pValue->d;
        return RC_SUCCESS;
    case VALUE_TYPE_STRING:
        return _TextToDouble(pValue, pd);
    default:
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
}

// The content as a 64-bit pattern: the integer queries differ only for
// floats.
RC _QueryBits(const _Value *pValue, bool bSigned, UINT64 *pBits)
{
    switch (pValue->type) {
    case VALUE_TYPE_BOOLEAN:
        *pBits = pValue->b ? 1 : 0;
        return RC_SUCCESS;
    // No range check or conversion between the integer types: Signed -1 asked for as unsigned
    // gives UINT64_MAX.
    case VALUE_TYPE_UNSIGNED:
    case VALUE_TYPE_SIGNED:
        *pBits = pValue->u;
        return RC_SUCCESS;
    // The two saturate differently: 1e19 is INT64_MAX as signed, but 10000000000000000000 as
    // unsigned.
    case VALUE_TYPE_FLOAT:
        *pBits = bSigned ? static_cast<UINT64>(_DoubleToSigned(pValue->d)) : _DoubleToUnsigned(pValue->d);
        return RC_SUCCESS;
    case VALUE_TYPE_STRING: {
        INT64 s = 0;
        RC rc = _TextToSigned(pValue, &s);
        if (rc == RC_SUCCESS)
            *pBits = static_cast<UINT64>(s);
        return rc;
    }
    default:
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
}

RC _QueryBoolean(const _Value *pValue, BOOL *pb)
{
    if (pValue->type == VALUE_TYPE_BOOLEAN) {
        *pb = pValue->b;
        return RC_SUCCESS;
    }
    // Goes through the double and not the integer query, so that 0.5 is true; truncation would
    // have made it 0. A NaN differs from 0.0 and is true as well.
    double d = 0.0;
    RC rc = _QueryFloat(pValue, &d);
    if (rc != RC_SUCCESS)
        return rc;
    *pb = d != 0.0 ? TRUE : FALSE;
    return RC_SUCCESS;
}

int _CompareUnsigned(UINT64 a, UINT64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Both tests fail when either side is NaN, so the result is then 0.
int _CompareDoubles(double a, double b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Picks the field by type, since the same bits read through u would turn -1 into about 1.8e19.
double _IntegerAsDouble(const _Value *pValue)
{
    return pValue->type == VALUE_TYPE_SIGNED ? static_cast<double>(pValue->s) : static_cast<double>(pValue->u);
}

// Copies the String reference of a name, description or content.
RC _CopyString(HSTRING hSource, HSTRING *phCopy)
{
    *phCopy = nullptr;
    if (hSource == nullptr)
        return RC_SUCCESS;
    RC rc = StringCreateCopy(phCopy, hSource);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// Replaces the String in a slot with a reference of its own to hNew; null empties the slot. On
// failure the old String stays.
RC _ReplaceString(HSTRING &hSlot, HSTRING hNew)
{
    HSTRING hRef = nullptr;
    if (hNew != nullptr) {
        // The new reference is taken before the old one is dropped. If hNew is the String already
        // in the slot, releasing first could destroy it.
        RC rc = StringCreateReference(&hRef, hNew);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    _ReleaseString(hSlot);
    hSlot = hRef;
    return RC_SUCCESS;
}

// Fills a zeroed buffer of cb bytes with the Value for writing it back.
RC _EncodeForUpdate(_Value *pValue, BYTE *pBuffer, UINT64 cb, ENDIAN_TYPE order)
{
    if (pValue->type == VALUE_TYPE_BINARY) {
        // Bytes are copied from the front, and order plays no part. With 2 bytes held and cb = 4,
        // the last two bytes of the buffer stay 0; with 4 held and cb = 2, the last two are left
        // out.
        UINT64 cbCopy = pValue->binary.cUsedEntries < cb ? pValue->binary.cUsedEntries : cb;
        if (cbCopy > 0)
            std::memcpy(pBuffer, pValue->binary.pEntries, static_cast<size_t>(cbCopy));
        return RC_SUCCESS;
    }
    if (pValue->type == VALUE_TYPE_FLOAT || _IsInteger(pValue->type)) {
        // Only matters where size_t is narrower than 64 bits: the cast below would otherwise cut
        // the length.
        if (cb > SIZE_MAX)
            return TRACE_RC(RC_OUT_OF_RANGE);
        RC rc = ValueQueryNumberData(pValue, pBuffer, static_cast<size_t>(cb), order);
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    return TRACE_RC(RC_INVALID_PARAMETER);
}

// Encodes the Value into cb zeroed bytes and hands them to write (the byte
// or the bit form of the array's buffer write).
template <typename Write>
RC _EncodeAndWrite(_Value *pValue, UINT64 cb, ENDIAN_TYPE order, Write write)
{
    if (cb > SIZE_MAX)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    BYTE *pBuffer = static_cast<BYTE *>(CAlloc(static_cast<size_t>(cb)));
    if (pBuffer == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = _EncodeForUpdate(pValue, pBuffer, cb, order);
    if (rc == RC_SUCCESS) {
        BYTEBUFFER bytes;
        ByteBufferInit(&bytes);
        // A view of pBuffer, not an owner: the memory goes back through Free below, so this struct
        // must not be cleared with ByteBufferClear. It is gone once write has returned, so write
        // may not keep the pointer.
        bytes.pEntries = pBuffer;
        bytes.cUsedEntries = bytes.cAllocatedEntries = cb;
        rc = write(&bytes);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    Free(pBuffer);
    // Failures have been traced by now, so callers return this code as it is.
    return rc;
}

// A Value on the stack holding the number as a read leaves it: the
// internal number functions answer through the public ones with it.
// A number of 1 to 8 bytes (a float of 4 or 8) as its type and bit pattern
// (a float's double bits); traced failures.
RC _NumberFromData(const BYTE *pData, size_t length, BOOL bFloat, ENDIAN_TYPE order, SIGNED_TYPE signedType,
                   VALUE_TYPE *pType, UINT64 *pBits)
{
    if (bFloat) {
        double d = 0.0;
        RC rc = QueryDoubleFromData(&d, pData, length, order);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        *pType = VALUE_TYPE_FLOAT;
        // Moves the double's bits unchanged into the integer; readers must copy them back the same
        // way, not cast.
        std::memcpy(pBits, &d, sizeof d);
        return RC_SUCCESS;
    }
    // The length has to be refused here, because nothing tests for a failure after the byte
    // conversion below.
    if (length > 8)
        return TRACE_RC(RC_OUT_OF_RANGE);
    if (pData != nullptr) {
        // What the two conversions below give, without their calls.
        ValueNumberIntegerOfBytes(pData, length, order == ENDIAN_BIG, signedType, pType, pBits);
        return RC_SUCCESS;
    }
    if (signedType == SIGNED_TYPE_SIGNED) {
        INT64 s = 0;
        RC rc = QuerySignedIntFromData(&s, pData, length, order);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        *pType = VALUE_TYPE_SIGNED;
        *pBits = static_cast<UINT64>(s);
        return RC_SUCCESS;
    }
    RC rc = QueryUnsignedIntFromData(pBits, pData, length, order);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pType = VALUE_TYPE_UNSIGNED;
    return RC_SUCCESS;
}

// An integer's text in a display form: what "%lld", "%llu", "0x%llX" and
// "%lloo" write, cut to the buffer as snprintf would, without the locale
// switch and the format parsing (an export writes millions of these); the
// binary form through FormatBinaryInt64.
RC _IntegerText(char *pszBuffer, size_t cbBuffer, VALUE_TYPE type, UINT64 bits, int32_t cValidBits, int display)
{
    // Large enough for every form built here. The longest is octal, with 22 digits for 64 bits and
    // the trailing 'o'. No terminator is stored in it, and the binary form goes straight to the
    // caller's buffer.
    char sz[32];
    char *p = sz;
    std::to_chars_result end{};
    switch (display) {
    case NUMBER_DISPLAY_NONE:
    case NUMBER_DISPLAY_DECIMAL:
        // The type selects the overload: all bits set gives "-1" when signed and
        // "18446744073709551615" when unsigned.
        end = type == VALUE_TYPE_SIGNED ? std::to_chars(p, sz + sizeof sz, static_cast<INT64>(bits))
                                        : std::to_chars(p, sz + sizeof sz, bits);
        break;
    case NUMBER_DISPLAY_HEX:
        *p++ = '0';
        *p++ = 'x';
        // p already stands behind the prefix, so the loop that turns a-f into capitals leaves the
        // 'x' small: 255 becomes "0xFF".
        end = std::to_chars(p, sz + sizeof sz, bits, 16);
        for (char *q = p; q != end.ptr; ++q)
            if (*q >= 'a')
                *q = static_cast<char>(*q - 'a' + 'A');
        break;
    case NUMBER_DISPLAY_OCTAL:
        // The end is one short of the array to keep room for the 'o'; 8 becomes "10o".
        end = std::to_chars(p, sz + sizeof sz - 1, bits, 8);
        *end.ptr++ = 'o';
        break;
    // The one form that depends on the valid bits; the others print the whole 64-bit number.
    case NUMBER_DISPLAY_BINARY: {
        RC rc = FormatBinaryInt64(pszBuffer, cbBuffer, cValidBits, static_cast<INT64>(bits));
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    // Display forms without an integer meaning end here, the exponent form among them.
    default:
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    // cbBuffer must be at least 1, or the subtraction wraps; both callers check it. A short buffer
    // loses the tail: "0xFF" in 4 bytes becomes "0xF".
    const size_t cch = std::min(static_cast<size_t>(end.ptr - sz), cbBuffer - 1);
    std::memcpy(pszBuffer, sz, cch);
    pszBuffer[cch] = '\0';
    return RC_SUCCESS;
}

// Expects a freshly constructed _Value: fields that are not written keep their defaults, for
// instance u and s at 0 for a float. Nothing stored here owns memory or a String, so a _Value on
// the stack may simply go out of scope. It bypasses _SetInteger, so a width of 0 stays 0.
void _FillNumber(_Value &v, const VALUE_NUMBER &n)
{
    ByteBufferInit(&v.binary);
    v.type = n.type;
    if (n.type == VALUE_TYPE_FLOAT) {
        std::memcpy(&v.d, &n.bits, sizeof v.d);
    } else {
        v.u = n.bits;
        v.s = static_cast<INT64>(n.bits);
    }
    v.cValidBits = n.cValidBits;
}

} // namespace

extern "C" {

// *phValue is written only on success. The new Value has type None, and the caller owns its one
// reference.
RC ValueCreate(HVALUE *phValue)
{
    if (phValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _Value *pValue = vx::New<_Value>();
    if (pValue == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    ByteBufferInit(&pValue->binary);
    *phValue = pValue;
    return RC_SUCCESS;
}

RC ValueCreateReference(HVALUE *phNew, HVALUE hValue)
{
    if (phNew == nullptr || hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Relaxed order is enough, since the caller already holds a reference and the Value cannot
    // vanish meanwhile. Both handles name the same object, so a change through one shows through
    // the other.
    hValue->cRef.fetch_add(1, std::memory_order_relaxed);
    *phNew = hValue;
    return RC_SUCCESS;
}

RC ValueDestroy(HVALUE hValue)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // reference. The acquire and release order makes what other threads wrote before their release
    // visible to the thread that frees.
    if (hValue->cRef.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return RC_SUCCESS;
    _ReleaseString(hValue->hName);
    _ReleaseString(hValue->hDescription);
    _ReleaseContent(hValue);
    if (hValue->pWrapper != nullptr && hValue->pfWrapperDestroy != nullptr) {
        // A failure here is traced and no more: the Value is freed anyway and the call succeeds,
        // as the handle is dead either way.
        RC rc = hValue->pfWrapperDestroy(hValue->pWrapper);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            TRACE_DESTROY_ERROR("value wrapper", "ValueDestroy");
        }
    }
    vx::Delete(hValue);
    return RC_SUCCESS;
}

// The same release under a void * signature, for places that take a generic destroy callback.
RC ValueDestroyCallback(void *hValue)
{
    return ValueDestroy(static_cast<HVALUE>(hValue));
}

// Replaces the name, description and content of hDest; a source without a name clears that of
// hDest. The wrapper and the reference count of hDest stay its own.
RC ValueCopy(HVALUE hDest, HVALUE hSource)
{
    if (hDest == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Without this test the releases further down would drop the very content that is to be
    // copied.
    if (hDest == hSource)
        return RC_SUCCESS;
    // Everything that can fail is made first, so a failure changes nothing.
    HSTRING hName = nullptr, hDescription = nullptr, hString = nullptr;
    RC rc = _CopyString(hSource->hName, &hName);
    if (rc == RC_SUCCESS)
        rc = _CopyString(hSource->hDescription, &hDescription);
    if (rc == RC_SUCCESS && hSource->type == VALUE_TYPE_STRING)
        rc = _CopyString(hSource->hString, &hString);
    BYTEBUFFER binary;
    ByteBufferInit(&binary);
    if (rc == RC_SUCCESS && hSource->type == VALUE_TYPE_BINARY && hSource->binary.cUsedEntries > 0) {
        rc = ByteBufferEnsure(&binary, hSource->binary.cUsedEntries);
        if (rc == RC_SUCCESS) {
            std::memcpy(binary.pEntries, hSource->binary.pEntries, static_cast<size_t>(hSource->binary.cUsedEntries));
            binary.cUsedEntries = hSource->binary.cUsedEntries;
        } else {
            TRACE_RC(rc);
        }
    }
    // The helpers accept null, so one path cleans up however far the copies got.
    if (rc != RC_SUCCESS) {
        _ReleaseString(hName);
        _ReleaseString(hDescription);
        _ReleaseString(hString);
        ByteBufferClear(&binary);
        return rc;
    }
    // From here on nothing returns a failure, so the old contents may go.
    _ReleaseString(hDest->hName);
    _ReleaseString(hDest->hDescription);
    hDest->hName = hName;
    hDest->hDescription = hDescription;
    switch (hSource->type) {
    case VALUE_TYPE_NONE:
        break;
    case VALUE_TYPE_RGB:
    case VALUE_TYPE_CMYK:
        TRACE_FATAL("Value type '%d' not implemented", static_cast<int>(hSource->type));
        break;
    case VALUE_TYPE_BINARY:
        _ReleaseContent(hDest);
        hDest->type = VALUE_TYPE_BINARY;
        // The struct is assigned, which hands the allocated bytes to hDest; the local must not be
        // cleared afterwards.
        hDest->binary = binary;
        hDest->cBinaryBits = 8 * binary.cUsedEntries;
        break;
    case VALUE_TYPE_STRING:
        _ReleaseContent(hDest);
        hDest->type = VALUE_TYPE_STRING;
        hDest->hString = hString;
        break;
    default:
        // Copies all the scalar fields and not just the current one, leftovers included, so that
        // the copy matches its source field by field.
        _ReleaseContent(hDest);
        hDest->type = hSource->type;
        hDest->b = hSource->b;
        hDest->u = hSource->u;
        hDest->s = hSource->s;
        hDest->d = hSource->d;
        hDest->cValidBits = hSource->cValidBits;
        break;
    }
    return RC_SUCCESS;
}

RC ValueCreateCopy(HVALUE *phValue, HVALUE hSource)
{
    if (phValue == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HVALUE hValue = nullptr;
    RC rc = ValueCreate(&hValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = ValueCopy(hValue, hSource);
    if (rc != RC_SUCCESS) {
        // The half-made Value is not visible to the caller yet, so it is dropped here and *phValue
        // stays untouched.
        ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    *phValue = hValue;
    return RC_SUCCESS;
}

// Attaches pObject in place of the present one. With a null pfDestroy the Value merely remembers
// the pointer and never frees it.
RC ValueSetWrapper(HVALUE hValue, void *pObject, FNVALUEWRAPPERDESTROY pfDestroy)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hValue->pWrapper != nullptr && hValue->pfWrapperDestroy != nullptr) {
        RC rc = hValue->pfWrapperDestroy(hValue->pWrapper);
        // The old object stays attached and the new one is not taken over, so the caller still has
        // to dispose of pObject.
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    hValue->pWrapper = pObject;
    hValue->pfWrapperDestroy = pfDestroy;
    return RC_SUCCESS;
}

RC ValueQueryWrapper(HVALUE hValue, void **ppObject)
{
    if (hValue == nullptr || ppObject == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppObject = hValue->pWrapper;
    return RC_SUCCESS;
}

RC ValueSetName(HVALUE hValue, HSTRING hName)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _ReplaceString(hValue->hName, hName);
}

RC ValueSetDescription(HVALUE hValue, HSTRING hDescription)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _ReplaceString(hValue->hDescription, hDescription);
}

// Hands out the handle the Value holds, without a new reference. It may be null, and the caller
// must take a reference to keep it past a change of the name or the end of the Value.
RC ValueQueryName(HVALUE hValue, HSTRING *phName)
{
    if (hValue == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phName = hValue->hName;
    return RC_SUCCESS;
}

RC ValueQueryDescription(HVALUE hValue, HSTRING *phDescription)
{
    if (hValue == nullptr || phDescription == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phDescription = hValue->hDescription;
    return RC_SUCCESS;
}

RC ValueQueryType(HVALUE hValue, VALUE_TYPE *pType)
{
    if (hValue == nullptr || pType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pType = hValue->type;
    return RC_SUCCESS;
}

const char *ValueTypeString(VALUE_TYPE type)
{
    // Guards the table index; a number outside the enum still gets a printable text.
    if (type < VALUE_TYPE_NONE || type > VALUE_TYPE_CMYK)
        return "Unknown";
    return s_apszTypeNames[type];
}

RC ValueSetBoolean(HVALUE hValue, BOOL b)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _SetBoolean(hValue, b);
    return RC_SUCCESS;
}

RC ValueSetNumberUnsigned(HVALUE hValue, UINT64 value)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _SetInteger(hValue, VALUE_TYPE_UNSIGNED, value);
    return RC_SUCCESS;
}

RC ValueSetNumberSigned(HVALUE hValue, INT64 value)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _SetInteger(hValue, VALUE_TYPE_SIGNED, static_cast<UINT64>(value));
    return RC_SUCCESS;
}

RC ValueSetNumberFloat(HVALUE hValue, double value)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _SetFloat(hValue, value);
    return RC_SUCCESS;
}

// Sets the width without masking the number. It can be called before or after the number is set,
// because _SetInteger keeps a positive width; a width of 0 turns into 64 with the next integer.
RC ValueSetNumberValidBits(HVALUE hValue, unsigned int cBits)
{
    if (hValue == nullptr || cBits > 64)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hValue->cValidBits = static_cast<int32_t>(cBits);
    return RC_SUCCESS;
}

RC ValueQueryNumberValidBits(HVALUE hValue, int *pcBits)
{
    if (hValue == nullptr || pcBits == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcBits = hValue->cValidBits;
    return RC_SUCCESS;
}

// Takes over the caller's reference instead of adding one, so the caller must not release hString
// after success. When hValue is null nothing is taken. ValueSetString is the variant that leaves
// the caller's reference alone.
RC ValueSetStringRef(HVALUE hValue, HSTRING hString)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hString != nullptr && hString == hValue->hString) {
        // The caller hands over a second reference to the String we hold.
        _ReleaseString(hString);
        return RC_SUCCESS;
    }
    _ReleaseContent(hValue);
    hValue->type = VALUE_TYPE_STRING;
    hValue->hString = hString;
    return RC_SUCCESS;
}

RC ValueSetString(HVALUE hValue, HSTRING hString)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING hRef = nullptr;
    if (hString != nullptr) {
        // Taken before the old content is released, so setting the String that the Value already
        // holds does not destroy it.
        RC rc = StringCreateReference(&hRef, hString);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    _ReleaseContent(hValue);
    hValue->type = VALUE_TYPE_STRING;
    hValue->hString = hRef;
    return RC_SUCCESS;
}

// The handle is borrowed, as for the name, and is null when the Value was set from a null String.
// Other types fail here instead of being converted to text.
RC ValueQueryString(HVALUE hValue, HSTRING *phString)
{
    if (hValue == nullptr || phString == nullptr || hValue->type != VALUE_TYPE_STRING)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phString = hValue->hString;
    return RC_SUCCESS;
}

// Stores cBits bits that start bitOffset bits into pData, moved so that the first one is the top
// bit of the first byte. No bits at all gives an empty Binary Value.
RC ValueSetData(HVALUE hValue, const BYTE *pData, UINT64 cBits, int bitOffset)
{
    if (hValue == nullptr || bitOffset < 0 || (pData == nullptr && cBits > 0))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Built aside, so that data pointing into the Value's own bytes is read
    // before they are released.
    BYTEBUFFER binary;
    ByteBufferInit(&binary);
    if (cBits > 0) {
        const BYTE *pOut = nullptr;
        UINT64 cbOut = 0;
        // Whole bytes of the offset go into the pointer and the rest into the bit position: an
        // offset of 11 starts at byte 1, bit 3.
        RC rc = BitsReshape(pData + bitOffset / 8, static_cast<UINT64>(bitOffset % 8), cBits, BITS_ALIGN_LEFT,
                            &binary, &pOut, &cbOut);
        // The result may lie somewhere other than in the buffer passed in. It is then copied,
        // because the Value must own its bytes.
        if (rc == RC_SUCCESS && pOut != binary.pEntries) {
            rc = ByteBufferEnsure(&binary, cbOut);
            if (rc == RC_SUCCESS) {
                std::memcpy(binary.pEntries, pOut, static_cast<size_t>(cbOut));
                binary.cUsedEntries = cbOut;
            }
        }
        if (rc != RC_SUCCESS) {
            ByteBufferClear(&binary);
            return TRACE_RC(rc);
        }
    }
    // The new bytes are complete by now, so a failure above has left the Value as it was.
    _ReleaseContent(hValue);
    hValue->type = VALUE_TYPE_BINARY;
    hValue->binary = binary;
    hValue->cBinaryBits = cBits;
    return RC_SUCCESS;
}

// Points into the Value's own buffer, so the pointer is good only until the content changes or the
// Value is freed. The count is in bytes, also when the last one is partly used.
RC ValueQueryData(HVALUE hValue, const BYTE **ppData, UINT64 *pcBytes)
{
    if (hValue == nullptr || ppData == nullptr || pcBytes == nullptr || hValue->type != VALUE_TYPE_BINARY)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppData = hValue->binary.pEntries;
    *pcBytes = hValue->binary.cUsedEntries;
    return RC_SUCCESS;
}

RC ValueQueryNumberFloat(HVALUE hValue, double *pValue)
{
    if (hValue == nullptr || pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _QueryFloat(hValue, pValue);
}

RC ValueQueryNumberSigned(HVALUE hValue, INT64 *pValue)
{
    if (hValue == nullptr || pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The pattern lands in a local first, so *pValue keeps its old contents if the conversion
    // fails.
    UINT64 bits = 0;
    RC rc = _QueryBits(hValue, true, &bits);
    if (rc == RC_SUCCESS)
        *pValue = static_cast<INT64>(bits);
    return rc;
}

RC ValueQueryNumberUnsigned(HVALUE hValue, UINT64 *pValue)
{
    if (hValue == nullptr || pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _QueryBits(hValue, false, pValue);
}

RC ValueQueryBoolean(HVALUE hValue, BOOL *pb)
{
    if (hValue == nullptr || pb == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _QueryBoolean(hValue, pb);
}

// Converts the content in place: Float -1.5 becomes Signed -1, String "0" becomes a false Boolean.
// Between the integer types the bits stay and only their reading changes. If the conversion
// returns a failure, the Value keeps its type and content.
RC ValueSetType(HVALUE hValue, VALUE_TYPE type)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A type outside the enum counts as success without any change, just like the type the Value
    // already has.
    if (type == hValue->type || type < VALUE_TYPE_NONE || type > VALUE_TYPE_CMYK)
        return RC_SUCCESS;
    RC rc = RC_SUCCESS;
    switch (type) {
    case VALUE_TYPE_BOOLEAN: {
        BOOL b = FALSE;
        // The result must be in a local before _SetBoolean runs, because that releases the String
        // the query may have to read. The cases below work the same way.
        rc = _QueryBoolean(hValue, &b);
        if (rc == RC_SUCCESS)
            _SetBoolean(hValue, b);
        break;
    }
    case VALUE_TYPE_UNSIGNED:
    case VALUE_TYPE_SIGNED: {
        UINT64 bits = 0;
        rc = _QueryBits(hValue, type == VALUE_TYPE_SIGNED, &bits);
        if (rc == RC_SUCCESS)
            _SetInteger(hValue, type, bits);
        break;
    }
    case VALUE_TYPE_FLOAT: {
        double d = 0.0;
        rc = _QueryFloat(hValue, &d);
        if (rc == RC_SUCCESS)
            _SetFloat(hValue, d);
        break;
    }
    // Covers None, Binary, String, RGB and CMYK: only the Boolean and number types can be a
    // target.
    default:
        rc = RC_NOT_IMPLEMENTED;
        break;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ValueQueryNumberString(HVALUE hValue, char *pszBuffer, size_t cbBuffer, NUMBER_DISPLAY_TYPE display)
{
    if (hValue == nullptr || pszBuffer == nullptr || cbBuffer == 0)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const int d = static_cast<int>(display);
    if (_IsInteger(hValue->type))
        return _IntegerText(pszBuffer, cbBuffer, hValue->type, hValue->u, hValue->cValidBits, d);
    // snprintf takes its decimal point from the thread's locale, so a float needs the switch.
    // Integers have returned above and skip its cost.
    CLocaleScope cLocale;
    if (hValue->type == VALUE_TYPE_FLOAT) {
        const char *pszFormat = nullptr;
        // A float has no octal or binary form and falls back to the decimal one. 1.5 gives
        // "1.500000", "1.500000e+00" or, for hex, "0x1.8p+0".
        switch (d) {
        case NUMBER_DISPLAY_DECIMAL:
        case NUMBER_DISPLAY_OCTAL:
        case NUMBER_DISPLAY_BINARY:
            pszFormat = "%f";
            break;
        case NUMBER_DISPLAY_EXPONENT:
            pszFormat = "%e";
            break;
        case NUMBER_DISPLAY_HEX:
            pszFormat = "%a";
            break;
        default:
            return TRACE_RC(RC_INVALID_PARAMETER);
        }
        std::snprintf(pszBuffer, cbBuffer, pszFormat, hValue->d);
        return RC_SUCCESS;
    }
    return RC_SUCCESS;
}

// Writes the text into the String the caller passes, which must exist already. The display form
// affects numbers only.
RC ValueQueryStringRepresentation(HVALUE hValue, HSTRING hTarget, NUMBER_DISPLAY_TYPE display)
{
    if (hValue == nullptr || hTarget == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = RC_SUCCESS;
    switch (hValue->type) {
    case VALUE_TYPE_BINARY: {
        const UINT64 cb = hValue->binary.cUsedEntries;
        // The text takes two characters a byte and its length is passed as an int, so more than
        // INT_MAX / 2 bytes would overflow it.
        if (cb > static_cast<UINT64>(INT_MAX / 2))
            return TRACE_RC(RC_OUT_OF_RANGE);
        char *pszText = static_cast<char *>(Alloc(static_cast<size_t>(2 * cb + 1)));
        if (pszText == nullptr)
            return TRACE_RC(RC_OUT_OF_MEMORY);
        for (UINT64 i = 0; i < cb; ++i) {
            // High nibble first, so byte 0x37 is written as "37".
            pszText[2 * i] = HexChar[hValue->binary.pEntries[i] >> 4];
            pszText[2 * i + 1] = HexChar[hValue->binary.pEntries[i] & 0x0F];
        }
        pszText[2 * cb] = '\0';
        rc = StringSetCodepageStringWithLength(hTarget, ENCODING_NATIVE, pszText, static_cast<int>(2 * cb));
        Free(pszText);
        break;
    }
    case VALUE_TYPE_BOOLEAN:
        rc = hValue->b ? StringSetCodepageStringWithLength(hTarget, ENCODING_NATIVE, "true", 4)
                       : StringSetCodepageStringWithLength(hTarget, ENCODING_NATIVE, "false", 5);
        break;
    case VALUE_TYPE_STRING:
        if (hValue->hString != nullptr)
            rc = StringCopy(hTarget, hValue->hString);
        break;
    case VALUE_TYPE_UNSIGNED:
    case VALUE_TYPE_SIGNED:
    case VALUE_TYPE_FLOAT: {
        char szText[256];
        rc = ValueQueryNumberString(hValue, szText, sizeof szText, display);
        if (rc == RC_SUCCESS)
            rc = StringSetCodepageStringWithLength(hTarget, ENCODING_NATIVE, szText,
                                                   static_cast<int>(std::strlen(szText)));
        break;
    }
    case VALUE_TYPE_NONE:
    case VALUE_TYPE_RGB:
    case VALUE_TYPE_CMYK:
        TRACE_FATAL("Value type '%d' not implemented", static_cast<int>(hValue->type));
        break;
    default:
        break;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// Reads as much of the text as forms a number and ignores the rest, unlike the conversion of a
// String Value: "12 kg" gives 12.
RC ValueSetNumberFromString(HVALUE hValue, HSTRING hText, BOOL bFloat, SIGNED_TYPE signedType,
                            NUMBER_DISPLAY_TYPE display)
{
    if (hValue == nullptr || hText == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *pszText = nullptr;
    RC rc = StringQueryCodepageString(hText, ENCODING_NATIVE, &pszText);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (bFloat) {
        _SetFloat(hValue, strtod_l(pszText, nullptr, _CLocale()));
        return RC_SUCCESS;
    }
    int base = 0;
    switch (static_cast<int>(display)) {
    case NUMBER_DISPLAY_DECIMAL:
    case NUMBER_DISPLAY_EXPONENT:
        base = 10;
        break;
    case NUMBER_DISPLAY_HEX:
        base = 16;
        break;
    // The 'o' that the octal form ends with stops the parser, so "17o" reads back as 15.
    case NUMBER_DISPLAY_OCTAL:
        base = 8;
        break;
    case NUMBER_DISPLAY_BINARY:
        base = 2;
        break;
    default:
        // Base 0 lets the prefix decide: "0x1F" is 31, "017" is 15 and "17" is 17.
        base = 0;
        break;
    }
    // Text out of range saturates: signed at INT64_MIN or INT64_MAX, unsigned at UINT64_MAX.
    if (signedType == SIGNED_TYPE_SIGNED)
        _SetInteger(hValue, VALUE_TYPE_SIGNED, static_cast<UINT64>(strtoll_l(pszText, nullptr, base, _CLocale())));
    else
        _SetInteger(hValue, VALUE_TYPE_UNSIGNED, strtoull_l(pszText, nullptr, base, _CLocale()));
    return RC_SUCCESS;
}

RC ValueSetNumberFromData(HVALUE hValue, const BYTE *pData, size_t length, BOOL bFloat, ENDIAN_TYPE order,
                          SIGNED_TYPE signedType)
{
    if (hValue == nullptr || pData == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    VALUE_TYPE type = VALUE_TYPE_NONE;
    UINT64 bits = 0;
    // Decoded into locals, so bad data leaves the Value as it was. The length of the data does not
    // become the width: a fresh Value read from 2 bytes still gets 64 valid bits.
    RC rc = _NumberFromData(pData, length, bFloat, order, signedType, &type, &bits);
    if (rc != RC_SUCCESS)
        return rc;
    if (type == VALUE_TYPE_FLOAT) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        _SetFloat(hValue, d);
    } else {
        _SetInteger(hValue, type, bits);
    }
    return RC_SUCCESS;
}

// Encodes the number into length bytes in the given order, each type from its own field. Only
// numbers have this form; Boolean, String and Binary fail.
RC ValueQueryNumberData(HVALUE hValue, BYTE *pBuffer, size_t length, ENDIAN_TYPE order)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = RC_SUCCESS;
    if (hValue->type == VALUE_TYPE_FLOAT)
        rc = QueryDataFromDouble(pBuffer, length, hValue->d, order);
    else if (hValue->type == VALUE_TYPE_SIGNED)
        rc = QueryDataFromSignedInt(pBuffer, length, hValue->s, order);
    else if (hValue->type == VALUE_TYPE_UNSIGNED)
        rc = QueryDataFromUnsignedInt(pBuffer, length, hValue->u, order);
    else
        rc = RC_INVALID_PARAMETER;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ValueUpdateByteArray(HVALUE hValue, HBYTEARRAY hArray, const BYTEARRAYRANGE *pByteRange, ENDIAN_TYPE order)
{
    if (hValue == nullptr || hArray == nullptr || pByteRange == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const UINT64 cb = pByteRange->Length;
    if (cb == 0)
        return TRACE_RC(RC_OUT_OF_MEMORY); // nothing to allocate, as for any empty update
    // Pos + Length would wrap; written as a subtraction, the test itself cannot overflow.
    if (cb > UINT64_MAX - pByteRange->Pos)
        return TRACE_RC(RC_OUT_OF_RANGE);
    return _EncodeAndWrite(hValue, cb, order,
                           [&](const BYTEBUFFER *pBytes) { return ByteArrayWriteBuffer(hArray, pByteRange, pBytes); });
}

RC ValueUpdateByteArrayBits(HVALUE hValue, HBYTEARRAY hArray, const BYTEARRAYRANGE *pBitRange, ENDIAN_TYPE order)
{
    if (hValue == nullptr || hArray == nullptr || pBitRange == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const UINT64 cBits = pBitRange->Length;
    // An empty range is done here and must not reach the byte form below, which answers a length
    // of 0 with an error.
    if (cBits == 0)
        return RC_SUCCESS;
    if (cBits > UINT64_MAX - pBitRange->Pos)
        return TRACE_RC(RC_OUT_OF_RANGE);
    // Both start and length must be whole bytes: Pos 16 and Length 32 become byte 2 and 4 bytes.
    // Pos 3 with Length 8 has to take the bit path although its length is whole.
    if (pBitRange->Pos % 8 == 0 && cBits % 8 == 0) {
        BYTEARRAYRANGE bytes{pBitRange->Pos / 8, cBits / 8};
        RC rc = ValueUpdateByteArray(hValue, hArray, &bytes, order);
        return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
    }
    // Rounds up so that the last bits have a byte to stand in: 12 bits need (12 + 7) / 8 = 2
    // bytes.
    return _EncodeAndWrite(hValue, (cBits + 7) / 8, order,
                           [&](const BYTEBUFFER *pBytes) { return ByteArrayWriteBufferBits(hArray, pBitRange, pBytes); });
}

// Gives an order by sign, negative when hFirst comes first; the size of the result means nothing.
// A null handle sorts before any Value, and two nulls are equal.
int ValueCompare(HVALUE hFirst, HVALUE hSecond)
{
    if (hFirst == nullptr || hSecond == nullptr)
        return hFirst == hSecond ? 0 : (hFirst == nullptr ? -1 : 1);
    const VALUE_TYPE a = hFirst->type;
    const VALUE_TYPE b = hSecond->type;
    if (a == b) {
        switch (a) {
        case VALUE_TYPE_BINARY: {
            const UINT64 ca = hFirst->binary.cUsedEntries;
            const UINT64 cb = hSecond->binary.cUsedEntries;
            // Length decides before content, so one byte FF sorts before two bytes 00 00.
            if (ca != cb)
                return static_cast<int>(static_cast<int32_t>(ca) - static_cast<int32_t>(cb));
            // Empty bytes need no buffer, and memcmp must not be given a null pointer even for
            // length 0.
            if (ca == 0)
                return 0;
            return std::memcmp(hFirst->binary.pEntries, hSecond->binary.pEntries, static_cast<size_t>(ca));
        }
        case VALUE_TYPE_BOOLEAN:
            return static_cast<int>(hFirst->b) - static_cast<int>(hSecond->b);
        case VALUE_TYPE_UNSIGNED:
            return _CompareUnsigned(hFirst->u, hSecond->u);
        case VALUE_TYPE_SIGNED:
            return hFirst->s < hSecond->s ? -1 : (hFirst->s > hSecond->s ? 1 : 0);
        case VALUE_TYPE_FLOAT:
            return _CompareDoubles(hFirst->d, hSecond->d);
        case VALUE_TYPE_STRING:
            return StringCompare(hFirst->hString, hSecond->hString);
        default:
            TRACE_FATAL("Unexpected type in compare: '%d'", static_cast<int>(a));
            return 0;
        }
    }
    if (_IsInteger(a) && _IsInteger(b))
        return _CompareUnsigned(hFirst->u, hSecond->u);
    // The integer is turned into a double, so beyond 2^53 it can equal a float that differs from
    // it slightly.
    if (a == VALUE_TYPE_FLOAT && _IsInteger(b))
        return _CompareDoubles(hFirst->d, _IntegerAsDouble(hSecond));
    if (_IsInteger(a) && b == VALUE_TYPE_FLOAT)
        return _CompareDoubles(_IntegerAsDouble(hFirst), hSecond->d);
    // Types that do not compare by content are ordered by their enum number alone, so a Boolean
    // sorts before a String whatever they hold.
    return static_cast<int>(a) - static_cast<int>(b);
}

} // extern "C"

// ---- Numbers without a Value object ---------------------------------------------

RC ValueNumberFromDataOther(VALUE_NUMBER *pNumber, const BYTE *pData, size_t length, BOOL bFloat, ENDIAN_TYPE order,
                            SIGNED_TYPE signedType, unsigned int cValidBits)
{
    if (pNumber == nullptr || pData == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Built in a local, so that *pNumber is written only when everything has succeeded.
    VALUE_NUMBER n = {VALUE_TYPE_UNSIGNED, 0, 0};
    RC rc = _NumberFromData(pData, length, bFloat, order, signedType, &n.type, &n.bits);
    if (rc != RC_SUCCESS)
        return rc;
    // Tested after the data, so bad data together with a bad width reports the data's error. The
    // width is stored as given; 0 is not replaced by 64.
    if (cValidBits > 64)
        return TRACE_RC(RC_INVALID_PARAMETER);
    n.cValidBits = static_cast<int32_t>(cValidBits);
    *pNumber = n;
    return RC_SUCCESS;
}

// Turns the plain number into a Value on the heap, which the caller must release with
// ValueDestroy.
RC ValueNumberMakeInt(const VALUE_NUMBER *pNumber, HVALUE *phValue)
{
    if (pNumber == nullptr || phValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HVALUE hValue = nullptr;
    RC rc = ValueCreate(&hValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    _FillNumber(*hValue, *pNumber);
    *phValue = hValue;
    return RC_SUCCESS;
}

RC ValueNumberCopyToInt(const VALUE_NUMBER *pNumber, HVALUE hDest)
{
    if (pNumber == nullptr || hDest == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The source has neither name nor description, so ValueCopy clears those of hDest, while its
    // wrapper stays. It lives on the stack and must never get to ValueDestroy, which would delete
    // it.
    _Value source;
    _FillNumber(source, *pNumber);
    return ValueCopy(hDest, &source);
}

int ValueNumberCompareInt(HVALUE hFirst, const VALUE_NUMBER *pSecond)
{
    // A missing number ranks like a null Value, so the null rules of ValueCompare apply.
    if (pSecond == nullptr)
        return ValueCompare(hFirst, nullptr);
    _Value second;
    _FillNumber(second, *pSecond);
    return ValueCompare(hFirst, &second);
}

RC ValueNumberQueryStringInt(const VALUE_NUMBER *pNumber, char *pszBuffer, size_t cbBuffer,
                             NUMBER_DISPLAY_TYPE display)
{
    if (pNumber == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Integers go straight to the text function without a _Value. The buffer checks are repeated
    // because that function relies on them; the float path gets them from ValueQueryNumberString.
    if (_IsInteger(pNumber->type)) {
        if (pszBuffer == nullptr || cbBuffer == 0)
            return TRACE_RC(RC_INVALID_PARAMETER);
        return _IntegerText(pszBuffer, cbBuffer, pNumber->type, pNumber->bits, pNumber->cValidBits,
                            static_cast<int>(display));
    }
    _Value v;
    _FillNumber(v, *pNumber);
    return ValueQueryNumberString(&v, pszBuffer, cbBuffer, display);
}

// Borrows the query for Values, so a float saturates in the same way; a null pValue is refused
// there.
RC ValueNumberQuerySignedInt(const VALUE_NUMBER *pNumber, INT64 *pValue)
{
    if (pNumber == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _Value v;
    _FillNumber(v, *pNumber);
    return ValueQueryNumberSigned(&v, pValue);
}

RC ValueNumberQueryUnsignedInt(const VALUE_NUMBER *pNumber, UINT64 *pValue)
{
    if (pNumber == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    _Value v;
    _FillNumber(v, *pNumber);
    return ValueQueryNumberUnsigned(&v, pValue);
}

// The reverse of _FillNumber: succeeds only if the plain number holds everything the Value does. A
// name, a description or a wrapper would be lost, so they rule it out. On false *pNumber is
// untouched.
bool ValueNumberOfInt(HVALUE hValue, VALUE_NUMBER *pNumber)
{
    if (hValue == nullptr || pNumber == nullptr || hValue->hName != nullptr || hValue->hDescription != nullptr ||
        hValue->pWrapper != nullptr)
        return false;
    if (hValue->type == VALUE_TYPE_FLOAT) {
        // A Value set to 5 and then to 2.5 still has u = 5, which the plain number cannot carry,
        // so it is refused.
        if (hValue->u != 0 || hValue->s != 0 || hValue->b)
            return false;
        pNumber->type = VALUE_TYPE_FLOAT;
        std::memcpy(&pNumber->bits, &hValue->d, sizeof hValue->d);
    } else if (_IsInteger(hValue->type)) {
        // Here the leftover to look for is a float from before; u and s must also agree, since one
        // pattern stands for both.
        if (hValue->s != static_cast<INT64>(hValue->u) || hValue->d != 0.0 || hValue->b)
            return false;
        pNumber->type = hValue->type;
        pNumber->bits = hValue->u;
    } else {
        return false;
    }
    pNumber->cValidBits = hValue->cValidBits;
    return true;
}
