// The core calls behind the scripting API that need more than one core
// operation; see apiops.h.
#include "apiops.h"

#include <climits>
#include <cstdio>
#include <cstring>

extern "C" void HandleRC(RC, const char *) {}

namespace {

RC Note(RC rc, const char *pszOperation)
{
    HandleRC(rc, pszOperation);
    return rc;
}

// Scripts pass positions and lengths as signed numbers; the core takes
// unsigned ranges.  A negative number becomes a range the core refuses as
// out of range rather than a huge one it might accept.
BYTEARRAYRANGE Range(INT64 pos, INT64 length)
{
    BYTEARRAYRANGE r;
    r.Pos = pos < 0 ? UINT64_MAX : static_cast<UINT64>(pos);
    r.Length = length < 0 ? UINT64_MAX : static_cast<UINT64>(length);
    return r;
}

// One editing bracket around an edit, so listeners (the document's undo)
// see one change of the script's kind.  The bracket is closed whatever the
// edit answered.
template <typename Edit>
RC Bracketed(HBYTEARRAY hArray, BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE &range, Edit edit)
{
    RC rc = Note(ByteArrayStartEditing(hArray, kind, &range), "ByteArrayStartEditing");
    if (rc != RC_SUCCESS)
        return rc;
    rc = edit();
    RC rcEnd = Note(ByteArrayEndEditing(hArray), "ByteArrayEndEditing");
    return rc != RC_SUCCESS ? rc : rcEnd;
}

RC ViewAccess(HBYTEVIEW hView, INT64 pos, INT64 length, const BYTE **ppBytes)
{
    BYTEARRAYRANGE range = Range(pos, length);
    return Note(ByteViewAccess(hView, &range, ppBytes), "ByteViewAccess");
}

} // namespace

FILEPOS ApiBits(INT64 bytes)
{
    if (bytes > LLONG_MAX / 8)
        return LLONG_MAX;
    if (bytes < LLONG_MIN / 8)
        return LLONG_MIN;
    return bytes * 8;
}

INT64 ApiOffset(UINT64 offset)
{
    return offset > static_cast<UINT64>(LLONG_MAX) ? LLONG_MAX : static_cast<INT64>(offset);
}

UINT64 ApiAlignment(int alignment)
{
    return alignment < 0 ? 0 : static_cast<UINT64>(alignment);
}

RC ApiLogMessage(HLOGSRC hSrc, int flags, const char *pszModule, int number, int severity, const char *pszText)
{
    // The script's text is the message itself, never a format.
    return Note(LogSrcMessage(hSrc, flags, nullptr, pszModule != nullptr ? pszModule : "(null)", number,
                              static_cast<LOG_SEVERITY>(severity), "%s", pszText != nullptr ? pszText : "(null)"),
                "LogSrcMessage");
}

RC ApiInsertByte(HBYTEARRAY hArray, INT64 pos, BYTE value)
{
    BYTEARRAYRANGE range = Range(pos, 1);
    return Bracketed(hArray, BYTEARRAY_CHANGE_INSERT_BYTE, range, [&] {
        return Note(ByteArrayInsertBytes(hArray, range.Pos, &value, 1), "ByteArrayInsertBytes");
    });
}

RC ApiReplaceByte(HBYTEARRAY hArray, INT64 pos, BYTE value)
{
    BYTEARRAYRANGE range = Range(pos, 1);
    return Bracketed(hArray, BYTEARRAY_CHANGE_REPLACE_BYTE, range, [&] {
        RC rc = Note(ByteArrayDeleteRange(hArray, &range), "ByteArrayDeleteRange");
        // Without a byte to replace (position at the end) nothing is
        // inserted: a replace never makes the array longer.
        if (rc != RC_SUCCESS)
            return rc;
        return Note(ByteArrayInsertBytes(hArray, range.Pos, &value, 1), "ByteArrayInsertBytes");
    });
}

RC ApiFillRange(HBYTEARRAY hArray, INT64 pos, INT64 length, const BYTE *pPattern, UINT64 cbPattern)
{
    BYTEARRAYRANGE range = Range(pos, length);
    return Bracketed(hArray, BYTEARRAY_CHANGE_FILL_RANGE, range, [&] {
        return Note(ByteArrayFillRange(hArray, &range, pPattern, cbPattern), "ByteArrayFillRange");
    });
}

RC ApiDeleteRange(HBYTEARRAY hArray, INT64 pos, INT64 length)
{
    BYTEARRAYRANGE range = Range(pos, length);
    return Bracketed(hArray, BYTEARRAY_CHANGE_DELETE, range,
                     [&] { return Note(ByteArrayDeleteRange(hArray, &range), "ByteArrayDeleteRange"); });
}

// Integer writes bring their own bracket (the core's number bracket).
RC ApiWriteUnsignedInt(HBYTEARRAY hArray, UINT64 value, FILEPOS posBits, FILEPOS lengthBits, ENDIAN_TYPE order)
{
    BYTEARRAYRANGE range = Range(posBits, lengthBits);
    return Note(ByteArrayWriteUnsignedInt(hArray, &range, value, order), "ByteArrayWriteUnsignedInt");
}

RC ApiWriteSignedInt(HBYTEARRAY hArray, INT64 value, FILEPOS posBits, FILEPOS lengthBits, ENDIAN_TYPE order)
{
    BYTEARRAYRANGE range = Range(posBits, lengthBits);
    return Note(ByteArrayWriteSignedInt(hArray, &range, value, order), "ByteArrayWriteSignedInt");
}

RC ApiReadByte(HBYTEVIEW hView, INT64 pos, int *pValue)
{
    const BYTE *p = nullptr;
    RC rc = ViewAccess(hView, pos, 1, &p);
    if (rc == RC_SUCCESS && p != nullptr)
        *pValue = p[0];
    return rc;
}

namespace {

// An integer of size bytes at pos, decoded by the core's reader.
template <typename Int>
RC ReadInt(HBYTEVIEW hView, INT64 pos, int size, ENDIAN_TYPE order, Int *pValue,
           RC (*pfDecode)(Int *, const BYTE *, size_t, ENDIAN_TYPE), const char *pszDecode)
{
    const BYTE *p = nullptr;
    RC rc = ViewAccess(hView, pos, size, &p);
    if (rc != RC_SUCCESS)
        return rc;
    return Note(pfDecode(pValue, p, static_cast<size_t>(size), order), pszDecode);
}

} // namespace

RC ApiReadUnsignedInt(HBYTEVIEW hView, INT64 pos, int size, ENDIAN_TYPE order, UINT64 *pValue)
{
    return ReadInt(hView, pos, size, order, pValue, QueryUnsignedIntFromData, "QueryUnsignedIntFromData");
}

RC ApiReadSignedInt(HBYTEVIEW hView, INT64 pos, int size, ENDIAN_TYPE order, INT64 *pValue)
{
    return ReadInt(hView, pos, size, order, pValue, QuerySignedIntFromData, "QuerySignedIntFromData");
}

RC ApiReadString(HBYTEVIEW hView, INT64 pos, int length, const char *pszEncoding, HSTRING *phString)
{
    ENCODING encoding = ENCODING_INVALID;
    RC rc = Note(StringFactoryQueryUniversalEncodingString(nullptr, &encoding, pszEncoding),
                 "StringFactoryQueryUniversalEncodingString");
    if (rc != RC_SUCCESS)
        return rc;
    const BYTE *p = nullptr;
    rc = ViewAccess(hView, pos, length, &p);
    if (rc != RC_SUCCESS)
        return rc;
    return Note(StringCreateFromCodepageStringWithLength(phString, nullptr, encoding,
                                                         reinterpret_cast<const char *>(p), length),
                "StringCreateFromCodepageStringWithLength");
}

RC ApiValueSetString(HVALUE hValue, const char *pszText)
{
    HSTRING hString = nullptr;
    if (pszText != nullptr) {
        RC rc = Note(StringCreateFromUtf8String(&hString, nullptr, pszText), "StringCreateFromUtf8String");
        if (rc != RC_SUCCESS)
            return rc;
    }
    RC rc = Note(ValueSetStringRef(hValue, hString), "ValueSetStringRef");
    // The value takes the String over only when it accepted it.
    if (rc != RC_SUCCESS && hString != nullptr)
        Note(StringDestroy(hString), "StringDestroy");
    return rc;
}

RC ApiCurrentByteOrder(ENDIAN_TYPE *pOrder)
{
    *pOrder = GetCurrentByteOrder();
    return RC_SUCCESS;
}

RC ApiElementLengthText(HSTRUCTUREELEMENT hElement, ApiText *pText)
{
    INT64 length = 0;
    HSTRING hExpression = nullptr;
    RC rc = Note(StructureElementQueryLength(hElement, &length, &hExpression, nullptr), "StructureElementQueryLength");
    if (rc != RC_SUCCESS)
        return rc;
    if (hExpression != nullptr) {
        const char *psz = nullptr;
        rc = Note(StringQueryUTF8String(hExpression, &psz), "StringQueryUTF8String");
        if (rc == RC_SUCCESS && psz != nullptr) {
            pText->p = psz;
            return rc;
        }
    }
    std::snprintf(pText->buf, sizeof pText->buf, "%lld", length);
    pText->p = pText->buf;
    return RC_SUCCESS;
}

RC ApiElementIsSigned(HSTRUCTUREELEMENT hElement, BOOL *pbSigned)
{
    SIGNED_TYPE sign = static_cast<SIGNED_TYPE>(0);
    RC rc = Note(StructureElementNumberQuerySigned(hElement, &sign), "StructureElementNumberQuerySigned");
    *pbSigned = (rc == RC_SUCCESS && sign == 2) ? TRUE : FALSE;
    return rc;
}

RC ApiElementBytesPerChar(HSTRUCTUREELEMENT hElement, UINT64 *pcBytes)
{
    *pcBytes = 1;
    UINT64 c = 0;
    RC rc = Note(StructureElementStringQueryBytesPerChar(hElement, &c), "StructureElementStringQueryBytesPerChar");
    if (rc == RC_SUCCESS && c != 0)
        *pcBytes = c;
    return rc;
}

// A grammar made by a script is registered in its manager, which holds a
// reference to it while the grammar holds one to the manager: releasing
// only the script's reference would keep both alive for good.  The
// script's grammar leaves the registry with its proxy.
RC ApiGrammarDestroy(HGRAMMAR hGrammar)
{
    HGRAMMARMANAGER hManager = nullptr;
    if (Note(GrammarQueryGrammarManager(hGrammar, &hManager), "GrammarQueryGrammarManager") == RC_SUCCESS &&
        hManager != nullptr)
        Note(GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar), "GrammarManagerUnregisterGrammar");
    return Note(GrammarDestroy(hGrammar), "GrammarDestroy");
}

// A Result made by a script keeps its Results alive: the node lives in the
// Results' memory, so the Results must not go first.
RC ApiResultCreate(HRESULT *phResult, HRESULTS hResults)
{
    HRESULT hResult = nullptr;
    RC rc = Note(ResultCreate(&hResult, hResults, RESULT_STRUCTURE_START_TYPE), "ResultCreate");
    if (rc != RC_SUCCESS)
        return rc;
    HRESULTS hRef = nullptr;
    rc = Note(ResultsCreateReference(&hRef, hResults), "ResultsCreateReference");
    if (rc != RC_SUCCESS) {
        Note(ResultDestroy(hResult), "ResultDestroy");
        return rc;
    }
    *phResult = hResult;
    return RC_SUCCESS;
}

RC ApiResultDestroy(HRESULT hResult)
{
    HRESULTS hOwner = nullptr;
    Note(ResultQueryResults(hResult, &hOwner), "ResultQueryResults");
    RC rc = Note(ResultDestroy(hResult), "ResultDestroy");
    if (hOwner != nullptr)
        Note(ResultsDestroy(hOwner), "ResultsDestroy");
    return rc;
}

RC ApiPrevResult(HRESULTS hResults, HRESULT hResult, HRESULT *phPrev)
{
    BOOL bFound = FALSE;
    return Note(ResultsQueryPrev(hResults, hResult, phPrev, &bFound), "ResultsQueryPrev");
}

RC ApiResultByName(HRESULTS hResults, const char *pszName, HRESULT *phResult)
{
    if (pszName == nullptr)
        return RC_SUCCESS;
    HRESULT hCurrent = nullptr;  // none: start from the newest
    for (;;) {
        HRESULT hPrev = nullptr;
        BOOL bFound = FALSE;
        RC rc = Note(ResultsQueryPrev(hResults, hCurrent, &hPrev, &bFound), "ResultsQueryPrev");
        if (rc != RC_SUCCESS || !bFound || hPrev == nullptr)
            return rc;
        HSTRING hName = nullptr;
        const char *psz = nullptr;
        if (Note(ResultQueryName(hPrev, &hName), "ResultQueryName") == RC_SUCCESS && hName != nullptr &&
            Note(StringQueryUTF8String(hName, &psz), "StringQueryUTF8String") == RC_SUCCESS && psz != nullptr &&
            std::strcmp(psz, pszName) == 0) {
            *phResult = hPrev;
            return RC_SUCCESS;
        }
        hCurrent = hPrev;
    }
}

RC ApiResultElement(HRESULT hResult, HSTRUCTUREELEMENT *phElement)
{
    int type = 0;
    RC rc = Note(ResultQueryType(hResult, &type), "ResultQueryType");
    // Only an element result has an element; structure and mask results
    // hold other objects in the same place.
    if (rc != RC_SUCCESS || type != RESULT_STRUCTURE_ELEMENT_TYPE)
        return rc;
    return Note(ResultQueryStructureElement(hResult, phElement, nullptr, nullptr), "ResultQueryStructureElement");
}

RC ApiMapStructure(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, INT64 *pcbConsumed)
{
    BOOL bFailed = FALSE;
    return Note(StructureMapperProcessStructure(hMapper, hStructure, pcbConsumed, &bFailed),
                "StructureMapperProcessStructure");
}

RC ApiMapStructureAtPosition(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, UINT64 pos, UINT64 length,
                             INT64 *pcbConsumed)
{
    BYTEARRAYRANGE range;
    range.Pos = pos;
    range.Length = length;
    BOOL bFailed = FALSE;
    return Note(StructureMapperProcessStructureAtPosition(hMapper, hStructure, &range, pcbConsumed, &bFailed),
                "StructureMapperProcessStructureAtPosition");
}

RC ApiMapElementWithSize(HSTRUCTUREMAPPER hMapper, HSTRUCTUREELEMENT hElement, INT64 cbSize, INT64 *pcbConsumed)
{
    BOOL bFailed = FALSE;
    return Note(StructureMapperProcessElementWithSize(hMapper, hElement, cbSize, pcbConsumed, &bFailed),
                "StructureMapperProcessElementWithSize");
}
