// String elements: kind data, inheritance, setters, the kind's operations
// and the read that decodes the text.
#include "elementstring.h"
#include "byteview.h"
#include "elementkinds_int.h"
#include "elementproperty_int.h"
#include "lengthdata_int.h"
#include "mappingruntime.h"
#include "rc.h"
#include "results_int.h"
#include "stringfactory.h"
#include "structure.h"
#include "structureelement_int.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

#include <climits>
#include <cstring>

namespace {

// Bytes looked at per access while searching a terminator.
constexpr UINT64 kSearchChunk = 1u << 20;

// Answers NULL for a missing element and for one of another kind. The chain searches rely on this
// to pass over parents that are not strings.
STRING_DATA *_StringData(HSTRUCTUREELEMENT h)
{
    return (h != nullptr && h->kind.type == ELEMENT_STRING) ? &h->kind.string : nullptr;
}

// The entry check of the setters that need the string data themselves. A missing element and an
// element of another kind give different codes, the same two that ElementPropertyData gives.
RC _CheckString(HSTRUCTUREELEMENT h, STRING_DATA **ppData)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppData = _StringData(h);
    if (*ppData == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

// A type marked set here but stored as STRING_LENGTH_NONE does not count, and the search goes on
// to the parent. STRING_LENGTH_NONE therefore comes back only when no string of the chain has a
// real type.
STRING_TYPE _EffectiveType(HSTRUCTUREELEMENT h)
{
    HSTRUCTUREELEMENT p = ElementFindInChain(
        h, _StringData, [](const STRING_DATA &d) { return d.stringTypeSetHere && d.stringType != STRING_LENGTH_NONE; });
    return p != nullptr ? static_cast<STRING_TYPE>(p->kind.string.stringType) : STRING_LENGTH_NONE;
}

// The query's result is not looked at: the variable starts as ENCODING_INVALID, which the callers
// read as "no default".
ENCODING _StructureEncoding(HSTRUCTUREELEMENT h)
{
    HSTRUCTURE hStructure = StructureElementEnclosing(h);
    ENCODING encoding = ENCODING_INVALID;
    if (hStructure != nullptr)
        StructureQueryDefaultEncoding(hStructure, &encoding);
    return encoding;
}

// Own when set here; else the nearest parent element's; an encoding that is
// not there (none set, or an invalid one set further up) is answered by the
// element below the one that lacks it: its structure's default, else the
// native encoding of its factory.
ENCODING _EffectiveEncoding(HSTRUCTUREELEMENT h)
{
    if (h == nullptr)
        return ENCODING_INVALID;
    // Follows the search and ends as the last element visited that sets no encoding here. Take an
    // element and its parent without one, and a grandparent that sets an invalid one: the parent
    // answers, with its structure's default.
    HSTRUCTUREELEMENT hAnswering = h;
    HSTRUCTUREELEMENT hOwner = ChainFind(h, &_StructureElement::parent, [&](HSTRUCTUREELEMENT e) {
        STRING_DATA *d = _StringData(e);
        if (d != nullptr && d->encodingSetHere)
            return true;
        hAnswering = e;
        return false;
    });
    // The element's own encoding is returned as stored, even an invalid one.
    // ElementStringQueryReadForm has a further fallback for that case.
    if (hOwner == h)
        return hOwner->kind.string.encoding;
    ENCODING encoding = hOwner != nullptr ? hOwner->kind.string.encoding : ENCODING_INVALID;
    if (encoding == ENCODING_INVALID)
        encoding = _StructureEncoding(hAnswering);
    // Neither the chain nor the structure gave one. The answering element may be of another kind
    // and so have no factory, in which case NULL is passed.
    if (encoding == ENCODING_INVALID) {
        STRING_DATA *d = _StringData(hAnswering);
        StringFactoryQueryUniversalEncodingString(d != nullptr ? d->factory : nullptr, &encoding, ENCODING_NATIVE);
    }
    return encoding;
}

// A delimiter counts once its buffer holds bytes. When none does, the element's own empty buffer
// is returned, or NULL for an element that is not a string. The pointer leads into the owning
// element's data, so it must not be kept across a change of that element.
const BYTEBUFFER *_EffectiveDelimiter(HSTRUCTUREELEMENT h)
{
    HSTRUCTUREELEMENT p =
        ElementFindInChain(h, _StringData, [](const STRING_DATA &d) { return d.delimiter.cUsedEntries > 0; });
    if (p != nullptr)
        return &p->kind.string.delimiter;
    STRING_DATA *d = _StringData(h);
    return d != nullptr ? &d->delimiter : nullptr;
}

// Copies the bytes into the element's buffer (grown as every byte buffer
// grows); 1 when it cannot grow, the buffer unchanged.
RC _CopyDelimiter(BYTEBUFFER *pDest, const BYTEBUFFER *pSource)
{
    // An entry size of 0 marks a buffer that was never initialized; it has to be set up before it
    // can grow.
    if (pDest->ctEntrySize == 0)
        ByteBufferInit(pDest);
    // Growing comes before anything is written, which is what keeps the old content intact on
    // failure.
    if (pSource->cUsedEntries > pDest->cAllocatedEntries && ByteBufferEnsure(pDest, pSource->cUsedEntries) != RC_SUCCESS)
        return RC_OUT_OF_MEMORY;
    // An empty source may have no entries at all, so memcpy is not called for it.
    if (pSource->cUsedEntries > 0)
        std::memcpy(pDest->pEntries, pSource->pEntries, static_cast<size_t>(pSource->cUsedEntries));
    // A shorter delimiter just lowers the count; the room already allocated stays for later use.
    pDest->cUsedEntries = pSource->cUsedEntries;
    return RC_SUCCESS;
}

// ---- Kind operations -------------------------------------------------------------------------

RC _DataDescInitString(ELEMENT_KIND_DATA *pData, HSTRUCTUREELEMENT hElement, BOOL bNew)
{
    STRING_DATA *d = &pData->string;
    // The reader gives defaults to placeholders made earlier: keep what the
    // buffer holds.
    if (d->delimiter.ctEntrySize == 0)
        ByteBufferInit(&d->delimiter);
    // A new element gets its type through the public setter, so the type is marked set here and
    // announced. The setter looks at the element's kind, which must already be ELEMENT_STRING at
    // this point.
    if (bNew) {
        RC rc = StructureElementStringSetType(hElement, STRING_LENGTH_FIXED);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        return RC_SUCCESS;
    }
    // For an element that is not new the defaults are written directly: no set-here flag and no
    // notice, so values set afterwards or inherited ones decide.
    d->stringType = STRING_LENGTH_FIXED;
    d->length.length = 0;
    return RC_SUCCESS;
}

RC _DataDescCleanString(ELEMENT_KIND_DATA *pData)
{
    STRING_DATA *d = &pData->string;
    LengthDataClean(&d->length);
    // A factory that fails to go is only traced, as cleaning has to carry on with the remaining
    // members.
    if (d->factory != nullptr && StringFactoryDestroy(d->factory) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StringFactory", "DataDescCleanString");
    d->factory = nullptr;
    // The encoding name belongs to the factory released above and must not outlive it here.
    d->encoding = ENCODING_INVALID;
    ByteBufferClear(&d->delimiter);
    return RC_SUCCESS;
}

RC _DataDescCopyString(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource)
{
    STRING_DATA *d = &pDest->string;
    const STRING_DATA *s = &pSource->string;
    RC rc;
    // The reference to the source's factory is taken before the old one is given up, so a failure
    // leaves the destination's factory in place. A source without a factory, or with the same one,
    // changes nothing here.
    if (s->factory != nullptr && s->factory != d->factory) {
        HSTRINGFACTORY hFactory = nullptr;
        if ((rc = StringFactoryCreateReference(&hFactory, s->factory)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (d->factory != nullptr)
            StringFactoryDestroy(d->factory);
        d->factory = hFactory;
    }
    // Values and flags are copied as stored, without setters or notices. The encoding is copied as
    // a handle, not as text, which is why the factory reference comes first.
    d->stringType = s->stringType;
    d->stringTypeSetHere = s->stringTypeSetHere;
    d->bytesPerChar = s->bytesPerChar;
    d->bytesPerCharSetHere = s->bytesPerCharSetHere;
    d->encoding = s->encoding;
    d->encodingSetHere = s->encodingSetHere;
    d->delimiterSetHere = s->delimiterSetHere;
    // The destination's old length data is released before it is overwritten.
    LengthDataClean(&d->length);
    if ((rc = CopyLengthData(&d->length, &s->length, nullptr)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = _CopyDelimiter(&d->delimiter, &s->delimiter)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Only what a sets itself is compared, against what b has in effect; a property a inherits cannot
// differ. Type, length, encoding and delimiter are tried in that order, and the first difference
// decides the sign.
int _DataDescCompareWithParentString(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *, HSTRUCTUREELEMENT hB)
{
    const STRING_DATA *a = &pA->string;
    STRING_TYPE typeB = _EffectiveType(hB);
    // A type of STRING_LENGTH_NONE is skipped just as _EffectiveType skips it.
    if (a->stringTypeSetHere && a->stringType != STRING_LENGTH_NONE && a->stringType != static_cast<int32_t>(typeB))
        return a->stringType - static_cast<int32_t>(typeB);
    int c;
    if (a->length.setHere) {
        // Starts as the unset length, so there is something to compare with should the query
        // supply nothing.
        const LENGTH_DATA *pLengthB = &NonSetLengthData;
        StructureElementQueryLengthData(hB, &pLengthB, TRUE);
        if ((c = CompareLengthData(&a->length, pLengthB)) != 0)
            return c;
    }
    if (a->encodingSetHere) {
        ENCODING encodingB = _EffectiveEncoding(hB);
        // Encodings are compared by name, since equal ones from two factories need not share an
        // address. An invalid one on either side has no name to compare and counts as no
        // difference.
        if (a->encoding != ENCODING_INVALID && encodingB != ENCODING_INVALID &&
            (c = std::strcmp(a->encoding, encodingB)) != 0)
            return c;
    }
    // A delimiter matters only where b's text ends at one. If a sets a type of its own, it is
    // known to equal b's by now.
    if (a->delimiterSetHere && typeB == STRING_LENGTH_DELIMITER_TERMINATED) {
        const BYTEBUFFER *pDelimiterB = _EffectiveDelimiter(hB);
        UINT64 cbB = pDelimiterB != nullptr ? pDelimiterB->cUsedEntries : 0;
        // The common part is compared first, then the lengths. For 0D against 0D 0A the one common
        // byte is equal, and 1 < 2 gives -1.
        UINT64 cbShorter = a->delimiter.cUsedEntries < cbB ? a->delimiter.cUsedEntries : cbB;
        if (cbShorter > 0 && (c = std::memcmp(a->delimiter.pEntries, pDelimiterB->pEntries, cbShorter)) != 0)
            return c;
        // A delimiter that only grew or shrank differs too.
        if (a->delimiter.cUsedEntries != cbB)
            return a->delimiter.cUsedEntries < cbB ? -1 : 1;
    }
    return 0;
}

RC _DataDescConvertString(ELEMENT_KIND_DATA *pData)
{
    ELEMENT_KIND_DATA old;
    BOOL bDone = FALSE;
    RC rc = DataDescConvertBegin(pData, ELEMENT_STRING, &old, &bDone);
    if (rc != RC_SUCCESS || bDone)
        return rc;
    STRING_DATA *d = &pData->string;
    // The buffer must be usable before the element is edited as a string, because conversion does
    // not go through _DataDescInitString.
    ByteBufferInit(&d->delimiter);
    // NULL when the former kind has no length to pass on.
    const LENGTH_DATA *pOld = DataDescLengthPrefix(&old);
    if (pOld != nullptr) {
        // The plain number and its set-here flag survive the change of kind; a length expression
        // is not carried over.
        d->length.length = pOld->length;
        d->length.setHere = pOld->setHere;
    }
    d->type = ELEMENT_STRING;
    return RC_SUCCESS;
}

// ---- Read ----------------------------------------------------------------------------------------

struct TEXT {
    // The length leaves out what merely frames the text, while consumed includes it: "abc"
    // followed by one zero byte has length 3 and consumed 4.
    UINT64 position = 0; // byte position of the text
    UINT64 length = 0;   // bytes of the text
    UINT64 consumed = 0; // bytes the element occupies
};

// The first terminator at a multiple of the character width from the
// start, within the bytes available; the whole rest when there is none.
RC _FindTerminated(HBYTEVIEW hView, UINT64 position, UINT64 available, UINT64 width, const BYTE *pTerminator,
                   UINT64 cbTerminator, TEXT *pText)
{
    // A terminator longer than what is left is compared in its first
    // character's width only.
    UINT64 window = cbTerminator > available ? width : cbTerminator;
    // Keeps memcmp inside the terminator. With 3 bytes left, width 1 and a 4-byte terminator, the
    // window and the comparison are both 1 byte.
    UINT64 cbCompare = cbTerminator < window ? cbTerminator : window;
    // Rounded down to whole characters, so that each chunk starts on a character boundary. The
    // widths used here, 1, 2 and 4, all divide 1048576 evenly.
    UINT64 chunk = kSearchChunk / width * width;
    pText->position = position;
    for (UINT64 start = 0; start + window <= available; start += chunk) {
        // Reads one window past the chunk, so a terminator that begins on its last character can
        // be compared whole. With width 1 and a 2-byte terminator, up to 1048578 bytes are
        // accessed for 1048576 starting points.
        UINT64 end = start + chunk + window;
        if (end > available)
            end = available;
        BYTEARRAYRANGE range = {position + start, end - start};
        const BYTE *pBytes = nullptr;
        RC rc = ByteViewAccess(hView, &range, &pBytes);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // Stepping by the width avoids false hits across two characters. In 41 00 00 42 00 00 with
        // width 2, the zeros at offset 1 are not tested; the match is at 4, giving length 4 and
        // consumed 6.
        for (UINT64 i = start; i < start + chunk && i + window <= available; i += width) {
            // The bytes accessed begin at the chunk's start, hence the subtraction.
            if (std::memcmp(pBytes + (i - start), pTerminator, static_cast<size_t>(cbCompare)) == 0) {
                pText->length = i + window - cbCompare;
                pText->consumed = i + window;
                return RC_SUCCESS;
            }
        }
    }
    // Reached without a match, also when nothing is available, which gives an empty text that
    // consumes nothing.
    pText->length = available;
    pText->consumed = available;
    return RC_SUCCESS;
}

// The factory's type of an encoding.  Asking the factory leases a
// converter each time, which costs more than reading a short string; a
// run reads one or two encodings over and over, so the last answer of
// this thread is kept (by the factory and the encoding's name, not its
// address, which may name another encoding later).  Failures are not kept.
RC _EncodingType(HSTRINGFACTORY hFactory, ENCODING encoding, int *pType)
{
    struct Last {
        HSTRINGFACTORY hFactory = nullptr;
        bool bValid = false;
        int type = ENCODING_TYPE_OTHER;
        char szName[64] = {};
    };
    // One slot per thread, so no lock is needed.
    thread_local Last s_last;
    // ENCODING_INVALID has no name to compare or to keep, so it goes straight to the factory.
    if (encoding == ENCODING_INVALID)
        return StringFactoryQueryEncodingType(hFactory, encoding, pType);
    const char *pszName = encoding;
    if (s_last.bValid && s_last.hFactory == hFactory && std::strcmp(s_last.szName, pszName) == 0) {
        *pType = s_last.type;
        return RC_SUCCESS;
    }
    // A failure returns before the slot is touched, so the earlier answer stays usable.
    RC rc = StringFactoryQueryEncodingType(hFactory, encoding, pType);
    if (rc != RC_SUCCESS)
        return rc;
    size_t cb = std::strlen(pszName);
    // A name fits with up to 63 characters and its terminating zero. A longer one is not cut,
    // which could make two names look equal; the slot is marked empty and the factory is asked
    // again next time.
    s_last.bValid = cb < sizeof s_last.szName;
    if (s_last.bValid) {
        std::memcpy(s_last.szName, pszName, cb + 1);
        s_last.hFactory = hFactory;
        s_last.type = *pType;
    }
    return RC_SUCCESS;
}

} // namespace

RC ElementStringQueryReadForm(HSTRUCTUREELEMENT hElement, STRING_READ_FORM *pForm)
{
    *pForm = STRING_READ_FORM{0, nullptr, nullptr, STRING_LENGTH_NONE, ENCODING_INVALID, nullptr, nullptr, 0, nullptr};
    // Everything that needs a walk up the chain is looked up here once, so a caller may reuse the
    // form for many reads of the same element as long as the grammar does not change. The
    // expression, evaluator and delimiter are borrowed, not owned.
    RC rc = StructureElementStringQueryLength(hElement, &pForm->length, &pForm->hLengthExpression,
                                              &pForm->hLengthEvaluator);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    pForm->type = _EffectiveType(hElement);
    pForm->encoding = _EffectiveEncoding(hElement);
    // Needed when the element itself sets an invalid encoding, which _EffectiveEncoding returns
    // without trying the structure.
    if (pForm->encoding == ENCODING_INVALID)
        pForm->encoding = _StructureEncoding(hElement);
    // For the other types the delimiter stays NULL, and the read looks for zeros or uses a count.
    if (pForm->type == STRING_LENGTH_DELIMITER_TERMINATED)
        pForm->pDelimiter = _EffectiveDelimiter(hElement);
    return RC_SUCCESS;
}

void ElementStringQueryReadFormType(STRING_READ_FORM *pForm, HSTRINGFACTORY hFactory)
{
    // Cleared first, so each early return leaves the form without a prepared type. The read then
    // asks the factory itself and logs the error if the encoding does not exist.
    pForm->hTypeFactory = nullptr;
    int type = ENCODING_TYPE_OTHER;
    if (hFactory == nullptr || pForm->encoding == ENCODING_INVALID ||
        StringFactoryQueryEncodingType(hFactory, pForm->encoding, &type) != RC_SUCCESS)
        return;
    // The factory is stored along with the type because the type holds for that factory alone; the
    // read compares the two before using it.
    pForm->hTypeFactory = hFactory;
    pForm->encodingType = type;
}

RC ElementStringRead(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start, FILEPOS available,
                     RESULT_TEXT_VIEW *pTextView, bool *pbHave, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop)
{
    *pbHave = false;
    STRING_READ_FORM form;
    // Builds the form for a single read. Callers that read the same element repeatedly can prepare
    // one and call ElementStringReadWithForm directly.
    RC rc = ElementStringQueryReadForm(hElement, &form);
    if (rc != RC_SUCCESS)
        return rc;
    return ElementStringReadWithForm(pRuntime, hElement, &form, start, available, pTextView, pbHave, phValue, pcBits,
                                     pbStop);
}

// Positions come in as bits, and the text is handled in bytes. On success the text is either in
// *pTextView, with *pbHave TRUE, or in a new value in *phValue. Where the text does not fit, the
// call still succeeds, but with the stop flag set, no text, and the bits it would have needed in
// *pcBits.
RC ElementStringReadWithForm(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, const STRING_READ_FORM *pForm,
                             FILEPOS start, FILEPOS available, RESULT_TEXT_VIEW *pTextView, bool *pbHave,
                             HVALUE *phValue, INT64 *pcBits, BOOL *pbStop)
{
    *pbHave = false;
    INT64 length = pForm->length;
    HSTRING hExpression = pForm->hLengthExpression;
    HEXPRESSIONEVALUATOR hEvaluator = pForm->hLengthEvaluator;
    RC rc;
    // An expression's result replaces the stored length and so passes through the same range
    // checks.
    if (hEvaluator != nullptr && (rc = ElementEvaluateLength(pRuntime, hEvaluator, &length)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (length < 0) {
        *pbStop = TRUE;
        return ElementLogMessage(pRuntime, LOG_MESSAGE_HIGHLIGHT, start / 8, LENGTH_UNIT_BYTES, "ELM", 1, SEVERITY_ERROR,
                                 "Negative string size value '%lld' is invalid - element '%s'", length,
                                 ElementMessageName(hElement));
    }
    // Rounds down, since part of a byte cannot hold text: 47 bits leave 5 bytes.
    INT64 bytesAvailable = available / 8;
    if (length > bytesAvailable) {
        *pcBits = ElementLengthBits(length, LENGTH_UNIT_BYTES);
        *pbStop = TRUE;
        return RC_SUCCESS;
    }
    const STRING_TYPE type = pForm->type;
    const ENCODING encoding = pForm->encoding;
    // The view in the form comes first; the run's own is asked for only when the form has none.
    // The factory is always the run's.
    HSTRINGFACTORY hFactory = nullptr;
    HBYTEVIEW hView = pForm->hView;
    if ((rc = MappingRuntimeDataQueryStringFactory(pRuntime, &hFactory)) != RC_SUCCESS ||
        (hView == nullptr && (rc = MappingRuntimeDataQueryByteView(pRuntime, &hView)) != RC_SUCCESS))
        return TRACE_RC(rc);
    UINT64 position = static_cast<UINT64>(start / 8);
    UINT64 cbAvailable = static_cast<UINT64>(bytesAvailable);
    int encodingType = ENCODING_TYPE_OTHER;
    // A type prepared with another factory is ignored and looked up again.
    if (pForm->hTypeFactory != nullptr && pForm->hTypeFactory == hFactory) {
        encodingType = pForm->encodingType;
    } else if ((rc = _EncodingType(hFactory, encoding, &encodingType)) != RC_SUCCESS) {
        // An encoding that does not exist cannot decode anything.
        RC rcLog = ElementLogMessage(pRuntime, 0, static_cast<FILEPOS>(position), LENGTH_UNIT_BYTES, "ELM", 1,
                                     SEVERITY_ERROR, "Error creating string with encoding '%s'",
                                     encoding != ENCODING_INVALID ? encoding : "");
        return rcLog != RC_SUCCESS ? rcLog : TRACE_RC(rc);
    }
    // The factory's least bytes per character of the encoding.
    UINT64 cbWidth = encodingType == ENCODING_TYPE_DBCS ? 2 : encodingType == ENCODING_TYPE_UTF32 ? 4 : 1;
    UINT64 cbLength = static_cast<UINT64>(length);
    TEXT text;
    text.position = position;
    if (type == STRING_LENGTH_FIXED) {
        // A plain 0 means "all that is left". A 0 computed by an expression is a real result and
        // gives an empty text.
        if (cbLength == 0 && hExpression == nullptr)
            cbLength = cbAvailable;
        text.length = cbLength;
        text.consumed = cbLength;
    } else if (type == STRING_LENGTH_PASCAL) {
        // The count is the prefix's first byte, whatever the width.
        if (cbWidth > cbAvailable) {
            *pcBits = static_cast<INT64>(cbWidth * 8);
            *pbStop = TRUE;
            return RC_SUCCESS;
        }
        // The whole prefix is accessed as one character although just its first byte is used.
        BYTEARRAYRANGE range = {position, cbWidth};
        const BYTE *pPrefix = nullptr;
        if ((rc = ByteViewAccess(hView, &range, &pPrefix)) != RC_SUCCESS)
            return TRACE_RC(rc);
        // The count is in characters: a prefix of 5 with width 2 stands for 10 bytes of text.
        UINT64 cbText = static_cast<UINT64>(pPrefix[0]) * cbWidth;
        // A length above 0 is the size of the whole field, prefix included. With length 8, width 2
        // and 10 bytes announced, the text is cut to 6.
        if (cbLength > 0 && cbWidth + cbText > cbLength)
            cbText = cbLength > cbWidth ? cbLength - cbWidth : 0;
        text.position = position + cbWidth;
        text.length = cbText;
        // A field larger than its text is still consumed whole: length 20, width 1 and a count of
        // 5 give 5 bytes of text and 20 consumed.
        text.consumed = cbLength > cbWidth + cbText ? cbLength : cbWidth + cbText;
        // A count beyond the bytes available does not fit either.
        if (text.consumed > cbAvailable) {
            *pcBits = static_cast<INT64>(text.consumed * 8);
            *pbStop = TRUE;
            return RC_SUCCESS;
        }
    } else {
        // Covers the types that end at a terminator, and any type not handled above. By default
        // the terminator is one zero character of the encoding's width.
        static const BYTE s_abZeros[8] = {0};
        const BYTE *pTerminator = s_abZeros;
        UINT64 cbTerminator = cbWidth <= sizeof(s_abZeros) ? cbWidth : sizeof(s_abZeros);
        if (type == STRING_LENGTH_DELIMITER_TERMINATED) {
            const BYTEBUFFER *pDelimiter = pForm->pDelimiter;
            // An empty delimiter would match at once, so the zeros stay in use for it.
            if (pDelimiter != nullptr && pDelimiter->cUsedEntries > 0) {
                pTerminator = pDelimiter->pEntries;
                cbTerminator = pDelimiter->cUsedEntries;
            }
        }
        if ((rc = _FindTerminated(hView, position, cbAvailable, cbWidth, pTerminator, cbTerminator, &text)) !=
            RC_SUCCESS)
            return rc;
    }
    // Both the text view and the string factory take the length as a 32-bit signed number, so a
    // longer text is refused before the casts below.
    if (text.length > static_cast<UINT64>(INT_MAX))
        return TRACE_RC(RC_OUT_OF_RANGE);
    HSTRING hText = nullptr;
    if (pTextView != nullptr && (encodingType == ENCODING_TYPE_BYTES || encodingType == ENCODING_TYPE_UTF8)) {
        // A String keeps the bytes of these as they are: the bytes are the
        // value, its String is made when it is asked for.
        const BYTE *pBytes = nullptr;
        // An empty text touches no bytes; the view then has a NULL pointer and length 0.
        if (text.length > 0) {
            BYTEARRAYRANGE range = {text.position, text.length};
            if ((rc = ByteViewAccess(hView, &range, &pBytes)) != RC_SUCCESS)
                return TRACE_RC(rc);
        }
        *pTextView = RESULT_TEXT_VIEW{hFactory, encoding, reinterpret_cast<const char *>(pBytes),
                                      static_cast<int32_t>(text.length)};
        *pbHave = true;
        *pcBits = static_cast<INT64>(text.consumed * 8);
        *pbStop = FALSE;
        return RC_SUCCESS;
    }
    // For an empty text no string is made, and the value is set with a NULL one.
    if (text.length > 0) {
        BYTEARRAYRANGE range = {text.position, text.length};
        const BYTE *pBytes = nullptr;
        if ((rc = ByteViewAccess(hView, &range, &pBytes)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((rc = StringCreateFromCodepageStringWithLength(&hText, hFactory, encoding,
                                                           reinterpret_cast<const char *>(pBytes),
                                                           static_cast<int>(text.length))) != RC_SUCCESS) {
            RC rcLog = ElementLogMessage(pRuntime, 0, static_cast<FILEPOS>(text.position), LENGTH_UNIT_BYTES, "ELM", 1,
                                         SEVERITY_ERROR, "Error creating string with encoding '%s'", encoding);
            // If even the message cannot be logged, that failure is returned; otherwise it is the
            // decoding error.
            return rcLog != RC_SUCCESS ? rcLog : TRACE_RC(rc);
        }
    }
    HVALUE hValue = nullptr;
    // Until the value has taken the string over, the string belongs to this function, so the
    // failures from here on have to destroy it.
    if ((rc = ValueCreate(&hValue)) != RC_SUCCESS) {
        if (hText != nullptr)
            StringDestroy(hText);
        return TRACE_RC(rc);
    }
    // On success the value holds the string, which is not destroyed here any more. On failure
    // string and value are both still ours.
    if ((rc = ValueSetStringRef(hValue, hText)) != RC_SUCCESS) {
        if (hText != nullptr)
            StringDestroy(hText);
        ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    *phValue = hValue;
    *pcBits = static_cast<INT64>(text.consumed * 8);
    *pbStop = FALSE;
    return RC_SUCCESS;
}

namespace {

RC _StructureElementReadValueString(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                    FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop)
{
    bool bHave = false;
    // Without a text view the read always decodes into a value, so bHave stays false and is not
    // looked at.
    return ElementStringRead(pRuntime, hElement, start, available, nullptr, &bHave, phValue, pcBits, pbStop);
}

} // namespace

// Same slot order as the script table. The init slot is filled here because a string needs a
// delimiter buffer and a type from the start.
const DataDescCallbacks DataDescCallbacksString = {ELEMENT_STRING,
                                                   _DataDescInitString,
                                                   _DataDescCleanString,
                                                   _DataDescCopyString,
                                                   _DataDescCompareWithParentString,
                                                   _DataDescConvertString,
                                                   _StructureElementReadValueString,
                                                   nullptr};

// ---- Own-or-inherited properties --------------------------------------------------------------

namespace {

ENCODING _Encoding(HSTRUCTUREELEMENT h) { return _EffectiveEncoding(h); }

// A string's setters announce every edit, also one that sets what is
// already there; the type's Inherited flag alone changes without a notice.
constexpr auto kType = ElementStoredProperty(
    _StringData, &STRING_DATA::stringType, &STRING_DATA::stringTypeSetHere, STRUCTURE_ELEMENT_CHANGE_STRING_TYPE,
    STRUCTURE_ELEMENT_CHANGE_STRING_TYPE, OwnValueRule::kAlwaysAnnounce, InheritedRule::kSilent);
// Under kAlwaysAnnounce nothing is adopted, so the inherited value and the setter may be NULL; the
// effective value serves the query. The last flag has no effect for encodings, as their Inherited
// query has a rule of its own.
constexpr ElementProperty<STRING_DATA, ENCODING> kEncoding = {
    _StringData, &STRING_DATA::encoding, &STRING_DATA::encodingSetHere, _Encoding, nullptr, nullptr,
    STRUCTURE_ELEMENT_CHANGE_ENCODING, STRUCTURE_ELEMENT_CHANGE_ENCODING_INHERITED, OwnValueRule::kAlwaysAnnounce,
    InheritedRule::kAlwaysAnnounce, true};
// A buffer cannot be compared as a scalar can, which leaves only the silent and the
// always-announcing rules. The descriptor serves the Inherited calls alone; assigning a buffer
// through ElementPropertySet would share its entries instead of copying them.
constexpr auto kDelimiter = ElementStoredProperty(
    _StringData, &STRING_DATA::delimiter, &STRING_DATA::delimiterSetHere, STRUCTURE_ELEMENT_CHANGE_DELIMITER,
    STRUCTURE_ELEMENT_CHANGE_DELIMITER_INHERITED, OwnValueRule::kAlwaysAnnounce, InheritedRule::kAlwaysAnnounce);

} // namespace

// A missing element or a chain without a type answers STRING_LENGTH_NONE with success.
RC StructureElementStringQueryType(HSTRUCTUREELEMENT hElement, STRING_TYPE *pType)
{
    if (pType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pType = _EffectiveType(hElement);
    return RC_SUCCESS;
}

// TRUE needs both an unset flag and a parent element; a top element without its own type answers
// FALSE.
RC StructureElementStringQueryTypeInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kType, pbInherited);
}

// The element and kind checks come from ElementPropertySet. _DataDescInitString also calls this
// for a new element.
RC StructureElementStringSetType(HSTRUCTUREELEMENT hElement, STRING_TYPE type)
{
    return ElementPropertySet(hElement, kType, type);
}

// Only the flag flips and the stored type is kept, so turning inheritance off again brings the
// earlier type back into effect.
RC StructureElementStringSetTypeInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kType, bInherited);
}

// A missing element is no error here: the answer is ENCODING_INVALID.
RC StructureElementStringQueryEncoding(HSTRUCTUREELEMENT hElement, ENCODING *pEncoding)
{
    return ElementPropertyQuery(hElement, kEncoding, pEncoding);
}

// Inherited also without a parent element when the structure has a default
// encoding; only the factory's native fallback is no inheritance.
RC StructureElementStringQueryEncodingInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    if (hElement == nullptr || pbInherited == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    STRING_DATA *d = _StringData(hElement);
    // For an element without a parent, _EffectiveEncoding(NULL) is ENCODING_INVALID, so the
    // structure's default alone decides.
    if (d != nullptr && d->encodingSetHere)
        *pbInherited = FALSE;
    else
        *pbInherited = (_EffectiveEncoding(hElement->parent) != ENCODING_INVALID ||
                        _StructureEncoding(hElement) != ENCODING_INVALID)
                           ? TRUE
                           : FALSE;
    return RC_SUCCESS;
}

RC StructureElementStringSetEncoding(HSTRUCTUREELEMENT hElement, const char *pszEncoding)
{
    // The string data is needed before the property is set, because its factory has to resolve the
    // name.
    STRING_DATA *d = nullptr;
    RC rc = _CheckString(hElement, &d);
    if (rc != RC_SUCCESS)
        return rc;
    // Looked up before the announcement: a refused name changes nothing.
    ENCODING encoding = ENCODING_INVALID;
    if ((rc = StringFactoryQueryUniversalEncodingString(d->factory, &encoding, pszEncoding)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // What is stored is the encoding the factory gave back, not the caller's text, which may go
    // away after the call.
    return ElementPropertySet(hElement, kEncoding, encoding);
}

// Announced even when the flag already has that state. The stored encoding is kept either way.
RC StructureElementStringSetEncodingInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kEncoding, bInherited);
}

// The buffer belongs to the element it was found in, possibly a parent, and must not be changed
// through this pointer. It can be NULL when the element is not a string.
RC StructureElementStringQueryDelimiter(HSTRUCTUREELEMENT hElement, const BYTEBUFFER **ppDelimiter)
{
    if (ppDelimiter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppDelimiter = _EffectiveDelimiter(hElement);
    return RC_SUCCESS;
}

RC StructureElementStringQueryDelimiterInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return ElementPropertyQueryInherited(hElement, kDelimiter, pbInherited);
}

RC StructureElementStringSetDelimiter(HSTRUCTUREELEMENT hElement, const BYTEBUFFER *pDelimiter)
{
    STRING_DATA *d = nullptr;
    RC rc = _CheckString(hElement, &d);
    if (rc != RC_SUCCESS)
        return rc;
    // An empty delimiter is accepted, but a count without entries behind it is refused.
    if (pDelimiter == nullptr || (pDelimiter->cUsedEntries > 0 && pDelimiter->pEntries == nullptr))
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Room first: a failure then changes nothing and announces nothing.
    if (d->delimiter.ctEntrySize == 0)
        ByteBufferInit(&d->delimiter);
    if (pDelimiter->cUsedEntries > d->delimiter.cAllocatedEntries &&
        ByteBufferEnsure(&d->delimiter, pDelimiter->cUsedEntries) != RC_SUCCESS)
        return RC_OUT_OF_MEMORY;
    if ((rc = StructureElementWillChange(hElement, STRUCTURE_ELEMENT_CHANGE_DELIMITER)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The room was made above, so the result needs no check.
    _CopyDelimiter(&d->delimiter, pDelimiter);
    d->delimiterSetHere = TRUE;
    return StructureElementDidChange(hElement, STRUCTURE_ELEMENT_CHANGE_DELIMITER);
}

// Flips the flag between the two notices and leaves the stored bytes untouched.
RC StructureElementStringSetDelimiterInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return ElementPropertySetInherited(hElement, kDelimiter, bInherited);
}

RC StructureElementStringQueryBytesPerChar(HSTRUCTUREELEMENT hElement, UINT64 *pcBytes)
{
    // The nearest string that sets the value here decides, and without one the answer is 1. The
    // read does not use this: it takes its character width from the encoding type.
    if (pcBytes == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcBytes = ElementNearestOwnValue(hElement, _StringData, &STRING_DATA::bytesPerChar,
                                      &STRING_DATA::bytesPerCharSetHere, UINT64{1});
    return RC_SUCCESS;
}

// ---- Length ------------------------------------------------------------------------------------

RC StructureElementStringQueryLength(HSTRUCTUREELEMENT hElement, INT64 *pLength, HSTRING *phExpression,
                                     HEXPRESSIONEVALUATOR *phEvaluator)
{
    // The unit is not asked for, as a string's length is kept in bytes. The evaluator comes from a
    // second call, so its failure can follow a length already written.
    RC rc = StructureElementQueryLength(hElement, pLength, phExpression, nullptr);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementQueryLengthExpression(hElement, phEvaluator);
}

RC StructureElementStringQueryLengthInherited(HSTRUCTUREELEMENT hElement, BOOL *pbInherited)
{
    return StructureElementQueryLengthInherited(hElement, pbInherited);
}

RC StructureElementStringSetLength(HSTRUCTUREELEMENT hElement, INT64 length, HSTRING hExpression)
{
    STRING_DATA *d = nullptr;
    RC rc = _CheckString(hElement, &d);
    if (rc != RC_SUCCESS)
        return rc;
    // The unit is fixed to bytes, which is what the read compares with the bytes available.
    return StructureElementSetLength(hElement, length, hExpression, LENGTH_UNIT_BYTES);
}

RC StructureElementStringSetLengthInherited(HSTRUCTUREELEMENT hElement, BOOL bInherited)
{
    return StructureElementSetLengthInherited(hElement, bInherited);
}

RC StructureElementStringSetStringFactory(HSTRUCTUREELEMENT hElement, HSTRINGFACTORY hFactory)
{
    STRING_DATA *d = nullptr;
    RC rc = _CheckString(hElement, &d);
    if (rc != RC_SUCCESS)
        return rc;
    if (hFactory == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The same factory again changes nothing and leaves the model's change count alone.
    if (hFactory == d->factory)
        return RC_SUCCESS;
    HSTRINGFACTORY hNew = nullptr;
    if ((rc = StringFactoryCreateReference(&hNew, hFactory)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The stored encoding name belongs to the old factory: take the new
    // factory's before the old one may go.
    ENCODING encoding = d->encoding;
    // Without an encoding there is no name to move. If the new factory does not know the name, its
    // reference is dropped and the element keeps its old factory and encoding.
    if (encoding != ENCODING_INVALID &&
        (rc = StringFactoryQueryUniversalEncodingString(hNew, &encoding, d->encoding)) != RC_SUCCESS) {
        StringFactoryDestroy(hNew);
        return TRACE_RC(rc);
    }
    HSTRINGFACTORY hOld = d->factory;
    // The old factory must be gone before the new one is stored; when it cannot be released, the
    // element stays with it.
    if (hOld != nullptr && (rc = StringFactoryDestroy(hOld)) != RC_SUCCESS) {
        StringFactoryDestroy(hNew);
        return TRACE_RC(rc);
    }
    // Factory and encoding are stored together, after every step that can fail. No will or did
    // notice is sent, only the general model change.
    d->factory = hNew;
    d->encoding = encoding;
    GrammarModelChanged();
    return RC_SUCCESS;
}
