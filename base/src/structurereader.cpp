// Grammar file reader: the read context, the node loop and its dispatch, the
// lookups that bind references and definitions through placeholders, the
// end-of-read check and the reader's messages.  The handlers of the single
// elements live in structurehandlers.cpp.
#include "structurereader.h"
#include "structurereader_int.h"

#include "gio.h"
#include "grammar.h"
#include "grammarscript.h"
#include "mask.h"
#include "mem.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "structure_int.h"
#include "structureelement_int.h"
#include "trace.h"
#include "wykstring.h"
#include "xmlreading_int.h"
#include "xmlwriter.h"

#include <libxml/globals.h>
#include <libxml/xmlschemas.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Walks an XML document node by node with libxml2's text reader and builds a grammar from it.
// GrammarReadFromFile and GrammarRead each make a reader and give it to _GrammarRead, which sets
// up a GRAMMAR_READ_CONTEXT, runs _Read and releases everything. _Read passes the nodes to
// _ProcessNode, which looks up start and end tags in ReaderElementFunctions. Those handlers share
// the context: the stacks of open tags and structures, the pending texts, and the records that let
// a reference come before its definition. After the last node _CheckReferences settles references
// left without one.
constexpr int kMessageNumber = 2000;

} // namespace

// ---- Messages ---------------------------------------------------------------------

void ReaderMessage(GRAMMAR_READ_CONTEXT &ctx, LOG_SEVERITY severity, int flags, bool bNoPosition,
                   const char *pszFormat, ...)
{
    // Messages go only to the log given to the read; without one nothing is formatted, and the
    // return code alone tells of a failure.
    if (!ctx.logAttached)
        return;
    // Stays zero with bNoPosition. Checks made after the last node use that, because the reader's
    // position then says nothing about the cause.
    LOG_POS pos = {0, LENGTH_UNIT_BYTES, 0, 0};
    if (!bNoPosition)
        XmlReaderNodePosition(ctx.reader, &pos);
    va_list args;
    va_start(args, pszFormat);
    LogSrcMessageV(ctx.logSrc, flags, &pos, ctx.pszModule, kMessageNumber, severity, pszFormat, args);
    va_end(args);
}

// Messages of the parser and the schema validator: logged unchanged (never
// used as a format), they do not stop the read by themselves.
void ReaderStructuredError(void *pUserData, xmlErrorPtr pError)
{
    // The context lives on the stack of _GrammarRead, so this handler must not stay registered
    // anywhere once that read has ended.
    GRAMMAR_READ_CONTEXT &ctx = *static_cast<GRAMMAR_READ_CONTEXT *>(pUserData);
    if (pError == nullptr || !ctx.logAttached)
        return;
    LOG_POS pos;
    XmlErrorPosition(ctx.reader, pError, &pos);
    std::string text = pError->message != nullptr ? pError->message : "";
    // libxml2 ends its messages with a line feed, which would leave an empty line in the log.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    LogSrcMessage(ctx.logSrc, 0, &pos, ctx.pszModule, kMessageNumber, XmlErrorSeverity(pError), "%s", text.c_str());
}

namespace {

// The schema parser's plain callbacks only trace.
void _XmlSchemaValidityErrorFunc(void *, const char *pszFormat, ...)
{
    // A longer message is cut to 1023 bytes; vsnprintf still terminates it.
    char sz[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(sz, sizeof(sz), pszFormat, args);
    va_end(args);
    TRACE_FATAL("%s", sz);
}

void _XmlSchemaValidityWarningFunc(void *, const char *pszFormat, ...)
{
    char sz[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(sz, sizeof(sz), pszFormat, args);
    va_end(args);
    TRACE_FATAL("%s", sz);
}

} // namespace

// ---- Attributes and value forms -------------------------------------------------------

bool ReaderAttributeText(xmlTextReaderPtr pReader, const char *pszName, std::string &text)
{
    xmlChar *pValue = xmlTextReaderGetAttribute(pReader, BAD_CAST pszName);
    if (pValue == nullptr)
        return false;
    // Copied first, because pValue belongs to this call and goes back through xmlFree. When the
    // attribute is absent, text keeps its old content.
    text.assign(reinterpret_cast<const char *>(pValue));
    xmlFree(pValue);
    return true;
}

// Gives success with a NULL string for an absent attribute: the handle is preset to NULL and
// StringFromXmlAttribute leaves it alone then.
RC ReaderAttributeString(GRAMMAR_READ_CONTEXT &ctx, const char *pszName, HSTRING *phString)
{
    *phString = nullptr;
    BOOL bFound = FALSE;
    RC rc = StringFromXmlAttribute(ctx.reader, ctx.factory, pszName, phString, &bFound);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

bool ReaderBooleanText(const std::string &text, bool bSignedForm)
{
    // Other spellings, "1" and "Yes" included, count as false; the all-capital forms are taken
    // only with bSignedForm.
    if (text == "yes" || text == "true")
        return true;
    return bSignedForm && (text == "YES" || text == "TRUE");
}

// Reads a number with optional blanks, sign and base prefix, and stops at the first character that
// is no digit of the base: "12abc" gives 12, and text without digits gives 0.
UINT64 ReaderPrefixedUInt64(const char *psz)
{
    while (*psz == ' ' || *psz == '\t' || *psz == '\n' || *psz == '\r')
        ++psz;
    bool bNegative = false;
    if (*psz == '+' || *psz == '-') {
        bNegative = *psz == '-';
        ++psz;
    }
    // The prefix picks the base as in C: "0x1F" is 31 and "017" is 15. The octal case does not
    // skip its zero, so a lone "0" still reads as 0.
    int base = 10;
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X')) {
        base = 16;
        psz += 2;
    } else if (psz[0] == '0') {
        base = 8;
    }
    UINT64 value = 0;
    for (;; ++psz) {
        int digit;
        char c = *psz;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= base)
            break;
        // Saturate rather than wrap: a number too large for 64 bits is the
        // largest one, not some other number.
        if (value > (~0ull - static_cast<UINT64>(digit)) / static_cast<UINT64>(base)) {
            // For 18446744073709551616 the value before the last digit is 1844674407370955161,
            // above the limit (2^64 - 1 - 6) / 10 = 1844674407370955160, so it saturates. Dividing
            // the limit keeps the test itself from overflowing, and further digits leave the value
            // at the maximum.
            value = ~0ull;
            continue;
        }
        value = value * static_cast<UINT64>(base) + static_cast<UINT64>(digit);
    }
    // The sign is applied modulo 2^64: "-5" gives 2^64 - 5, which ReaderValueFromText casts to
    // INT64 and so gets -5 back.
    return bNegative ? 0ull - value : value;
}

int ReaderIntegerText(const std::string &text)
{
    // The word is tested before any number is parsed, since strtoll would make 0 of it; -1 stands
    // for no limit.
    if (text == "unlimited")
        return -1;
    const char *psz = text.c_str();
    char *pEnd = nullptr;
    errno = 0;
    // Base 0 accepts the C prefixes: "0x10" is 16 and "010" is 8. Text without a number gives 0.
    long long value = std::strtoll(psz, &pEnd, 0);
    return static_cast<int>(static_cast<int32_t>(value));
}

bool ReaderColourText(const std::string &text, RGB_COLOR *pColor)
{
    int values[3];
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        for (int j = 0; j < 2; ++j) {
            size_t at = static_cast<size_t>(i) * 2 + static_cast<size_t>(j);
            // Text that is too short gives a NUL here, which is no digit, so it fails like a wrong
            // character. *pColor is written only after all six digits were read.
            char c = at < text.size() ? text[at] : '\0';
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) {
                TRACE_INFO("Can't convert '%s' to an RGB color", text.c_str());
                return false;
            }
            v = v * 16 + digit;
        }
        values[i] = v;
    }
    pColor->red = static_cast<float>(values[0]) / 255.0f;
    pColor->green = static_cast<float>(values[1]) / 255.0f;
    pColor->blue = static_cast<float>(values[2]) / 255.0f;
    return true;
}

RC ReaderHexBytes(const std::string &text, BYTEBUFFER *pBytes)
{
    // Counted beforehand so that the buffer is sized once and the first digit's place is known;
    // three digits need (3 + 1) / 2 = 2 bytes.
    size_t cDigits = 0;
    for (char c : text)
        cDigits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    UINT64 cBytes = (cDigits + 1) / 2;
    if (cBytes > 0 && ByteBufferEnsure(pBytes, cBytes) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // An odd number of digits gets a zero in front: "ABC" starts in the low half of the first byte
    // and gives 0A BC. Characters that are no digits are skipped, so "AB CD" gives AB CD.
    bool bHigh = (cDigits % 2) == 0;
    int current = 0;
    UINT64 n = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        // Setting bit 0x20 makes a letter lower case, so 'C' and 'c' both give 12; isxdigit has
        // already kept other characters out.
        int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (bHigh) {
            current = digit << 4;
            bHigh = false;
        } else {
            pBytes->pEntries[n++] = static_cast<BYTE>(current | digit);
            current = 0;
            bHigh = true;
        }
    }
    pBytes->cUsedEntries = n;
    return RC_SUCCESS;
}

namespace {

// Decimal or hexadecimal ("0x1.8p+1") floating text, C locale; no number
// gives 0.
double _ParseDouble(const std::string &text)
{
    const char *p = text.c_str();
    const char *pEnd = p + text.size();
    while (p < pEnd && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    bool bNegative = false;
    // std::from_chars accepts no leading blanks, no plus sign and no "0x", so these are taken off
    // by hand; in return it does not depend on the locale.
    if (p < pEnd && (*p == '+' || *p == '-')) {
        bNegative = *p == '-';
        ++p;
    }
    double value = 0.0;
    if (pEnd - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // With the prefix gone, "1.8p+1" is read as 1.5 times 2, which is 3.0.
        std::from_chars(p + 2, pEnd, value, std::chars_format::hex);
    } else {
        std::from_chars(p, pEnd, value, std::chars_format::general);
    }
    return bNegative ? -value : value;
}

} // namespace

RC ReaderValueFromText(GRAMMAR_READ_CONTEXT &ctx, VALUE_TYPE type, const std::string &text, HVALUE *phValue)
{
    *phValue = nullptr;
    HVALUE hValue = nullptr;
    // Turns away unsupported types before anything is created, so that path has nothing to
    // release, and the default case of the second switch can only mean a string.
    switch (type) {
    case VALUE_TYPE_BINARY:
    case VALUE_TYPE_UNSIGNED:
    case VALUE_TYPE_SIGNED:
    case VALUE_TYPE_FLOAT:
    case VALUE_TYPE_STRING:
        break;
    default:
        TRACE_FATAL("Not implemented for value type '%d'", static_cast<int>(type));
        return TRACE_RC(RC_NOT_IMPLEMENTED);
    }
    RC rc = ValueCreate(&hValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    switch (type) {
    case VALUE_TYPE_BINARY: {
        BYTEBUFFER bytes;
        ByteBufferInit(&bytes);
        rc = ReaderHexBytes(text, &bytes);
        if (rc == RC_SUCCESS) {
            static const BYTE s_empty = 0;
            // Text without digits asks for no buffer memory, so a byte of this function's own
            // serves as the pointer then, with a length of 0. The length is given in bits, hence
            // the factor 8.
            const BYTE *pData = bytes.cUsedEntries > 0 ? bytes.pEntries : &s_empty;
            rc = ValueSetData(hValue, pData, bytes.cUsedEntries * 8, 0);
        }
        ByteBufferClear(&bytes);
        break;
    }
    case VALUE_TYPE_UNSIGNED:
        rc = ValueSetNumberUnsigned(hValue, ReaderPrefixedUInt64(text.c_str()));
        break;
    case VALUE_TYPE_SIGNED:
        rc = ValueSetNumberSigned(hValue, static_cast<INT64>(ReaderPrefixedUInt64(text.c_str())));
        break;
    case VALUE_TYPE_FLOAT:
        rc = ValueSetNumberFloat(hValue, _ParseDouble(text));
        break;
    default: {
        HSTRING hText = nullptr;
        rc = StringCreateFromUtf8String(&hText, ctx.factory, text.c_str());
        if (rc == RC_SUCCESS)
            rc = ValueSetStringRef(hValue, hText);
        break;
    }
    }
    if (rc != RC_SUCCESS) {
        // The value is given out only at the end, so until then a failure has to destroy it here.
        ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    *phValue = hValue;
    return RC_SUCCESS;
}

// Takes the handle by reference to set it to NULL, so a second release does nothing. A failing
// destroy is traced and otherwise ignored, because callers are cleaning up or replacing the text.
void ReaderReleaseString(HSTRING &h)
{
    if (h != nullptr && StringDestroy(h) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "GrammarRead");
    h = nullptr;
}

// ---- Stacks --------------------------------------------------------------------------

HSTRUCTURE ReaderInnermostStructure(const GRAMMAR_READ_CONTEXT &ctx)
{
    if (ctx.structureStack.cUsedEntries == 0)
        return nullptr;
    return static_cast<HSTRUCTURE *>(ctx.structureStack.pEntries)[ctx.structureStack.cUsedEntries - 1];
}

GRAMMAR_TAG ReaderInnermostTag(const GRAMMAR_READ_CONTEXT &ctx)
{
    // TAG_NONE stands for the level outside the elements that were pushed.
    if (ctx.openStack.cUsedEntries == 0)
        return TAG_NONE;
    return static_cast<GRAMMAR_TAG *>(ctx.openStack.pEntries)[ctx.openStack.cUsedEntries - 1];
}

// Stores the bare handle: ReaderPopStructure and _ReleaseContext only drop the entry and do not
// destroy the structure.
RC ReaderPushStructure(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTURE hStructure)
{
    if (GrowArrayEnsure(&ctx.structureStack, ctx.structureStack.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // pEntries is read only after GrowArrayEnsure, since growing may move the array.
    static_cast<HSTRUCTURE *>(ctx.structureStack.pEntries)[ctx.structureStack.cUsedEntries++] = hStructure;
    return RC_SUCCESS;
}

void ReaderPopStructure(GRAMMAR_READ_CONTEXT &ctx)
{
    if (ctx.structureStack.cUsedEntries > 0)
        --ctx.structureStack.cUsedEntries;
}

namespace {

RC _PushTag(GRAMMAR_READ_CONTEXT &ctx, GRAMMAR_TAG tag)
{
    if (GrowArrayEnsure(&ctx.openStack, ctx.openStack.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    static_cast<GRAMMAR_TAG *>(ctx.openStack.pEntries)[ctx.openStack.cUsedEntries++] = tag;
    return RC_SUCCESS;
}

void _PopTag(GRAMMAR_READ_CONTEXT &ctx)
{
    // A pop on an empty stack does nothing, so the count cannot fall below zero and spoil the
    // index of the next push.
    if (ctx.openStack.cUsedEntries > 0)
        --ctx.openStack.cUsedEntries;
}

// ---- Records --------------------------------------------------------------------------

void _DestroyRecord(REFERENCED_ELEMENT *pRecord)
{
    if (pRecord == nullptr)
        return;
    // A failing destroy is traced and the rest is still released, so one bad object does not keep
    // the record itself in memory.
    if (pRecord->structure != nullptr && StructureDestroy(pRecord->structure) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "GrammarRead");
    if (pRecord->element != nullptr && StructureElementDestroy(pRecord->element) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "GrammarRead");
    Free(pRecord);
}

RC _CreateReferencedElement(GRAMMAR_READ_CONTEXT &ctx, REFERENCED_ELEMENT **ppRecord)
{
    REFERENCED_ELEMENT *pRecord = static_cast<REFERENCED_ELEMENT *>(CAlloc(sizeof(REFERENCED_ELEMENT)));
    if (pRecord == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // The slot in ctx.records is secured before the record is given out. That array is what
    // releases the records, including those that stand in neither table.
    if (GrowArrayEnsure(&ctx.records, ctx.records.cUsedEntries + 1) != RC_SUCCESS) {
        Free(pRecord);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    static_cast<REFERENCED_ELEMENT **>(ctx.records.pEntries)[ctx.records.cUsedEntries++] = pRecord;
    *ppRecord = pRecord;
    return RC_SUCCESS;
}

// Gives a copy of the text, and an empty string for a NULL handle or a failed query, so callers
// need no error path.
std::string _Utf8(HSTRING h)
{
    const char *psz = nullptr;
    if (h == nullptr || StringQueryUTF8String(h, &psz) != RC_SUCCESS || psz == nullptr)
        return std::string();
    return psz;
}

// Finds or makes the record of a definition or reference.  A record that
// holds the other kind of object (a structure's key used for an element or
// the other way round) is not taken: a fresh record outside the tables is
// made instead.
RC _QueryReferencedElement(GRAMMAR_READ_CONTEXT &ctx, int id, const std::string *pName, bool bByName,
                           bool bIsReference, bool bStructure, REFERENCED_ELEMENT **ppRecord, bool *pbMade)
{
    REFERENCED_ELEMENT *pRecord = nullptr;
    *pbMade = false;
    // Key 0 means that the file gave none, so it is neither looked up nor stored.
    if (id != 0) {
        auto it = ctx.idTable.find(id);
        if (it != ctx.idTable.end())
            pRecord = it->second;
    }
    // The name is tried only when the key found nothing, so a key outranks a name.
    if (pRecord == nullptr && bByName && pName != nullptr) {
        auto it = ctx.nameTable.find(*pName);
        if (it != ctx.nameTable.end()) {
            pRecord = it->second;
            // Known by name so far: a definition with a key makes the record
            // findable by that key too.
            if (!bIsReference && id != 0 && pRecord->fileId == 0 && ctx.idTable.count(id) == 0) {
                pRecord->fileId = id;
                ctx.idTable.emplace(id, pRecord);
            }
        }
    }
    // Without this test a structure's caller would get a record whose structure is NULL, and an
    // element's caller one whose element is NULL.
    bool bWrongKind = pRecord != nullptr && (bStructure ? pRecord->element != nullptr && pRecord->structure == nullptr
                                                        : pRecord->structure != nullptr && pRecord->element == nullptr);
    // A fresh record is also made when a definition meets a record that is already defined. Two
    // definitions with key 7 thus give two objects, and references to 7 keep leading to the first.
    if (pRecord == nullptr || bWrongKind || (!bIsReference && pRecord->defined)) {
        // Has to be taken before _CreateReferencedElement overwrites pRecord: only a record that
        // displaces no other goes into idTable.
        bool bInTables = pRecord == nullptr;
        RC rc = _CreateReferencedElement(ctx, &pRecord);
        if (rc != RC_SUCCESS)
            return rc;
        if (bInTables && id != 0) {
            pRecord->fileId = id;
            ctx.idTable.emplace(id, pRecord);
        }
        *pbMade = true;
    }
    // A reference leaves the flag unset, and that is how _CheckReferences finds what was referred
    // to but never defined.
    if (!bIsReference)
        pRecord->defined = TRUE;
    *ppRecord = pRecord;
    return RC_SUCCESS;
}

} // namespace

REFERENCED_ELEMENT *ReaderFindRecord(GRAMMAR_READ_CONTEXT &ctx, int id)
{
    auto it = ctx.idTable.find(id);
    return it != ctx.idTable.end() ? it->second : nullptr;
}

RC ReaderQueryStructure(GRAMMAR_READ_CONTEXT &ctx, int id, HSTRING hName, bool bByName, bool bIsReference,
                        const char *pszPlaceholder, HSTRUCTURE *phStructure)
{
    *phStructure = nullptr;
    std::string name;
    bool bHasName = hName != nullptr;
    if (bHasName)
        name = _Utf8(hName);
    // A reference may carry its key in the name: "id:42" becomes key 42. The name is dropped then,
    // so that the placeholder is not called "id:42" or entered in nameTable under it.
    if (bIsReference && id == 0 && bHasName && name.compare(0, 3, "id:") == 0) {
        id = static_cast<int>(std::strtol(name.c_str() + 3, nullptr, 10));
        bHasName = false;
        hName = nullptr;
    }
    REFERENCED_ELEMENT *pRecord = nullptr;
    bool bMade = false;
    RC rc = _QueryReferencedElement(ctx, id, bHasName ? &name : nullptr, bByName, bIsReference, true, &pRecord,
                                    &bMade);
    if (rc != RC_SUCCESS)
        return rc;
    bool bNameIt = true;
    if (bMade) {
        std::snprintf(pRecord->placeholder, sizeof(pRecord->placeholder), "%s", pszPlaceholder);
        if ((rc = StructureCreate(&pRecord->structure, ctx.grammar)) != RC_SUCCESS)
            return TRACE_RC(rc);
        // A reference that comes first creates the structure itself, marked as a zombie. The later
        // definition finds the same record, clears the mark and fills the same object, so links
        // made in between stay good.
        if (bIsReference && (rc = StructureSetZombie(pRecord->structure, TRUE)) != RC_SUCCESS)
            return TRACE_RC(rc);
    } else if (bIsReference) {
        // A reference to a known structure must not rename it.
        bNameIt = false;
    } else {
        if ((rc = StructureSetZombie(pRecord->structure, FALSE)) != RC_SUCCESS)
            return TRACE_RC(rc);
        HSTRING hOld = nullptr;
        StructureQueryName(pRecord->structure, &hOld);
        // A name set earlier, for example by the reference that made the placeholder, is kept;
        // hName is used only while there is none.
        bNameIt = hOld == nullptr;
    }
    if (bNameIt && bHasName) {
        if ((rc = StructureSetName(pRecord->structure, hName)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (bByName) {
            auto it = ctx.nameTable.find(name);
            // The first record keeps the name. A second one is reported but the read goes on, and
            // references by that name lead to the first.
            if (it != ctx.nameTable.end()) {
                if (it->second != pRecord)
                    ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Base structure with name '%s' defined more than once",
                                  name.c_str());
            } else {
                ctx.nameTable.emplace(name, pRecord);
            }
        }
    }
    *phStructure = pRecord->structure;
    return RC_SUCCESS;
}

RC ReaderQueryStructureElement(GRAMMAR_READ_CONTEXT &ctx, int id, HSTRING hName, ELEMENT_TYPE kind, bool bIsReference,
                               const char *pszPlaceholder, HSTRUCTUREELEMENT *phElement)
{
    *phElement = nullptr;
    REFERENCED_ELEMENT *pRecord = nullptr;
    bool bMade = false;
    // Elements are looked up by key alone, so two elements that share a name are never taken for
    // one another.
    RC rc = _QueryReferencedElement(ctx, id, nullptr, false, bIsReference, false, &pRecord, &bMade);
    if (rc != RC_SUCCESS)
        return rc;
    if (bMade) {
        std::snprintf(pRecord->placeholder, sizeof(pRecord->placeholder), "%s", pszPlaceholder);
        // A placeholder starts with the type and name its reference asked for; the definition
        // replaces them further down on the same object, so links to it survive.
        if ((rc = StructureElementCreate(&pRecord->element, kind, hName, FALSE)) != RC_SUCCESS)
            return TRACE_RC(rc);

    } else if (!bIsReference) {
        if ((rc = StructureElementSetType(pRecord->element, kind)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (hName != nullptr && (rc = StructureElementSetName(pRecord->element, hName)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    *phElement = pRecord->element;
    return RC_SUCCESS;
}

// ---- The node loop -----------------------------------------------------------------------

namespace {

// Compares names exactly, case included, and gives NULL for an element that has no row.
const READER_ELEMENT_FUNCTIONS *_FindRow(const char *pszName)
{
    if (pszName == nullptr)
        return nullptr;
    for (int i = 0; i < ReaderElementFunctionCount; ++i) {
        if (std::strcmp(ReaderElementFunctions[i].pszTag, pszName) == 0)
            return &ReaderElementFunctions[i];
    }
    return nullptr;
}

RC _ProcessStartTag(GRAMMAR_READ_CONTEXT &ctx, const char *pszName)
{
    const READER_ELEMENT_FUNCTIONS *pRow = _FindRow(pszName);
    if (pRow == nullptr) {
        // An unknown element does not stop the read and is not pushed: its children are still
        // dispatched and see the nearest pushed element as the innermost one.
        TRACE_INFO("Element '%s' start not processed", pszName);
        return RC_SUCCESS;
    }
    bool bDoNotPush = false;
    RC rc = RC_SUCCESS;
    if (pRow->pfStart == nullptr) {
        TRACE_INFO("Element '%s' start not processed", pszName);
    } else if ((rc = pRow->pfStart(ctx, &bDoNotPush)) != RC_SUCCESS) {
        TRACE_RC(rc);
        TRACE_INFO("Element '%s' start not processed", pszName);
        return rc;
    }
    // A start handler that sets bDoNotPush keeps its tag off the stack, and the end handler is
    // then not run here even for an empty element.
    if (bDoNotPush)
        return RC_SUCCESS;
    if ((rc = _PushTag(ctx, pRow->tag)) != RC_SUCCESS)
        return rc;
    // For an element written with "/>" the reader delivers no end node, so the end is handled at
    // once, in the order of _ProcessEndTag: pop first, then pfEnd.
    if (xmlTextReaderIsEmptyElement(ctx.reader) == 1) {
        _PopTag(ctx);
        if (pRow->pfEnd != nullptr && (rc = pRow->pfEnd(ctx)) != RC_SUCCESS) {
            TRACE_RC(rc);
            TRACE_INFO("Element '%s' end not processed", pszName);
            return rc;
        }
    }
    return RC_SUCCESS;
}

RC _ProcessEndTag(GRAMMAR_READ_CONTEXT &ctx, const char *pszName)
{
    const READER_ELEMENT_FUNCTIONS *pRow = _FindRow(pszName);
    if (pRow == nullptr || pRow->pfEnd == nullptr)
        TRACE_INFO("Element '%s' end not processed", pszName);
    // An element without a row was never pushed, so it must not pop either; one that has a row but
    // no end handler still does.
    if (pRow == nullptr)
        return RC_SUCCESS;
    // Popped before the handler runs, so that inside pfEnd ReaderInnermostTag gives the enclosing
    // element.
    _PopTag(ctx);
    if (pRow->pfEnd != nullptr) {
        RC rc = pRow->pfEnd(ctx);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            TRACE_INFO("Element '%s' end not processed", pszName);
            return rc;
        }
    }
    return RC_SUCCESS;
}

RC _ProcessText(GRAMMAR_READ_CONTEXT &ctx)
{
    const char *pszText = reinterpret_cast<const char *>(xmlTextReaderConstValue(ctx.reader));
    if (pszText == nullptr)
        pszText = "";
    // Plain white space has node types of its own and does not get here, so this is real text
    // outside the processed elements, and it ends the read.
    if (ctx.openStack.cUsedEntries == 0) {
        TRACE_FATAL("Error in grammar reading: Unexpected text found!");
        ReaderMessage(ctx, SEVERITY_ERROR, LOG_MESSAGE_HIGHLIGHT, false,
                      "Error in grammar reading: Unexpected text found: '%s'", pszText);
        return TRACE_RC(RC_XML_READ);
    }
    // Text in other elements is ignored. The new string is made before the old one is released, so
    // a failure leaves the former description in place; a further text replaces it.
    if (ReaderInnermostTag(ctx) == TAG_DESCRIPTION) {
        HSTRING hText = nullptr;
        RC rc = StringCreateFromUtf8String(&hText, ctx.factory, pszText);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        ReaderReleaseString(ctx.pendingDescription);
        ctx.pendingDescription = hText;
    }
    return RC_SUCCESS;
}

RC _ProcessNode(GRAMMAR_READ_CONTEXT &ctx)
{
    int type = xmlTextReaderNodeType(ctx.reader);
    const char *pszName = reinterpret_cast<const char *>(xmlTextReaderConstName(ctx.reader));
    if (pszName == nullptr)
        pszName = "";
    // While skipDepth is set, nodes are passed over. The end tag at that depth stops the skipping
    // but is itself not dispatched, so no handler runs and no tag is popped for it.
    if (ctx.skipDepth >= 0) {
        if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(ctx.reader) == ctx.skipDepth)
            ctx.skipDepth = -1;
        return RC_SUCCESS;
    }
    switch (type) {
    case XML_READER_TYPE_ELEMENT:
        return _ProcessStartTag(ctx, pszName);
    case XML_READER_TYPE_END_ELEMENT:
        return _ProcessEndTag(ctx, pszName);
    case XML_READER_TYPE_TEXT:
        return _ProcessText(ctx);
    case XML_READER_TYPE_COMMENT: {
        const char *pszText = reinterpret_cast<const char *>(xmlTextReaderConstValue(ctx.reader));
        HSTRING hComment = nullptr;
        RC rc = StringCreateFromUtf8String(&hComment, ctx.factory, pszText != nullptr ? pszText : "");
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // Only the latest comment is kept; an earlier one still pending is released here, and the
        // last one by _ReleaseContext.
        ReaderReleaseString(ctx.pendingComment);
        ctx.pendingComment = hComment;
        return RC_SUCCESS;
    }
    case XML_READER_TYPE_DOCUMENT_TYPE:
        // Only a DOCTYPE that is present is checked, and its name has to be "zelm"; a document
        // without one does not come through this case.
        if (*pszName == '\0')
            return TRACE_RC(RC_NO_XML_DOCTYPE);
        if (std::strcmp(pszName, "zelm") != 0) {
            ReaderMessage(ctx, SEVERITY_ERROR, LOG_MESSAGE_HIGHLIGHT, false,
                          "Error in grammar reading: Wrong document type: '%s'", pszName);
            return TRACE_RC(RC_WRONG_XML_DOCTYPE);
        }
        return RC_SUCCESS;
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        return RC_SUCCESS;
    default:
        TRACE_INFO("Unprocessed parsing event: '%d'", type);
        return RC_SUCCESS;
    }
}

// After a complete read: structures referred to but never defined join the
// grammar as empty top-level structures, element placeholders are named
// after their keys; each is logged.
RC _CheckReferences(GRAMMAR_READ_CONTEXT &ctx)
{
    for (auto &entry : ctx.nameTable) {
        REFERENCED_ELEMENT *pRecord = entry.second;
        if (pRecord->defined || pRecord->structure == nullptr)
            continue;
        ReaderMessage(ctx, SEVERITY_ERROR, 0, true, "Grammar inconsistency: Adding referenced structure '%s' to grammar",
                      entry.first.c_str());
        RC rc = GrammarAddNode(ctx.grammar, pRecord->structure);
        // A record can stand in both tables. Marking it here keeps the loop over the keys from
        // adding the same structure again.
        pRecord->defined = TRUE;
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            break;
        }
    }
    for (auto &entry : ctx.idTable) {
        REFERENCED_ELEMENT *pRecord = entry.second;
        if (pRecord->defined)
            continue;
        char szName[32];
        // The key serves as the name, so key 12 gives "ID: 12"; an int always fits the 32 bytes.
        std::snprintf(szName, sizeof(szName), "ID: %d", entry.first);
        HSTRING hName = nullptr;
        RC rc = StringCreateFromUtf8String(&hName, ctx.factory, szName);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (pRecord->structure != nullptr) {
            rc = StructureSetName(pRecord->structure, hName);
            ReaderMessage(ctx, SEVERITY_ERROR, 0, true,
                          "Grammar inconsistency: Adding referenced structure with id '%d' to grammar", entry.first);
            if (rc == RC_SUCCESS)
                rc = GrammarAddNode(ctx.grammar, pRecord->structure);
        } else if (pRecord->element != nullptr) {
            // An element has no place directly in the grammar, so unlike a structure it is only
            // named and reported, not added.
            rc = StructureElementSetName(pRecord->element, hName);
            ReaderMessage(ctx, SEVERITY_ERROR, 0, true,
                          "Grammar inconsistency: Referenced structure element '%s' with id '%d' doesn't exist",
                          pRecord->placeholder, entry.first);
        }
        // Released before rc is tested, so that a failing step does not leak the name.
        ReaderReleaseString(hName);
        pRecord->defined = TRUE;
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// What the read made but never attached (the element or structures open
// when a read fails, placeholders never defined) is held only by the read's
// records.  Links among such objects (an offset relative to itself, an
// element of a structure referring to that structure's element) would keep
// them alive for ever once the records let go: they are cleared first.
void _ClearLinksOfUnattached(GRAMMAR_READ_CONTEXT &ctx)
{
    for (int i = 0; i < ctx.records.cUsedEntries; ++i) {
        REFERENCED_ELEMENT *pRecord = static_cast<REFERENCED_ELEMENT **>(ctx.records.pEntries)[i];
        if (pRecord->structure != nullptr) {
            HSTRUCTURE hEnclosing = nullptr;
            BOOL bRoot = FALSE;
            StructureQueryEnclosing(pRecord->structure, &hEnclosing);
            StructureQueryIsRoot(pRecord->structure, &bRoot);
            // Structures with a parent and top-level ones belong to the grammar by now and must
            // keep their links; only loose ones lose them.
            if (hEnclosing == nullptr && !bRoot)
                StructureClearCrossLinks(pRecord->structure);
        }
        if (pRecord->element != nullptr) {
            HSTRUCTURE hEnclosing = nullptr;
            StructureElementQueryEnclosingStructure(pRecord->element, &hEnclosing);
            if (hEnclosing == nullptr)
                StructureElementClearLinks(pRecord->element);
        }
    }
}

void _ReleaseContext(GRAMMAR_READ_CONTEXT &ctx)
{
    // The tables hold plain pointers to the records and are emptied before those go. The links are
    // then cleared in a pass of their own, while all the objects still exist, and only after that
    // are the records destroyed.
    ctx.nameTable.clear();
    ctx.idTable.clear();
    _ClearLinksOfUnattached(ctx);
    for (int i = 0; i < ctx.records.cUsedEntries; ++i)
        _DestroyRecord(static_cast<REFERENCED_ELEMENT **>(ctx.records.pEntries)[i]);
    GrowArrayClear(&ctx.records, FALSE);
    GrowArrayClear(&ctx.structureStack, FALSE);
    GrowArrayClear(&ctx.openStack, FALSE);
    // Only a pointer to an element held elsewhere, so it is reset without a destroy, unlike the
    // value, mask and script below, which belong to the context.
    ctx.currentElement = nullptr;
    if (ctx.currentFixedValue != nullptr && ValueDestroy(ctx.currentFixedValue) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Value", "GrammarRead");
    ctx.currentFixedValue = nullptr;
    if (ctx.currentMask != nullptr && MaskDestroy(ctx.currentMask) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Mask", "GrammarRead");
    ctx.currentMask = nullptr;
    if (ctx.currentScript != nullptr && ScriptDestroy(ctx.currentScript) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Script", "GrammarRead");
    ctx.currentScript = nullptr;
    ReaderReleaseString(ctx.pendingDescription);
    ReaderReleaseString(ctx.pendingComment);
}

RC _Read(GRAMMAR_READ_CONTEXT &ctx, char *pszVersion, const char *pszSchema, bool bHeaderOnly)
{
    // Registered before the first node is read, so that errors at the very start of the document
    // reach the log too.
    xmlTextReaderSetStructuredErrorHandler(ctx.reader, ReaderStructuredError, &ctx);
    RC rc = RC_SUCCESS;
    if (pszSchema != nullptr) {
        xmlSchemaParserCtxtPtr pParser = xmlSchemaNewParserCtxt(pszSchema);
        xmlSchemaPtr pSchema = nullptr;
        if (pParser != nullptr) {
            xmlSchemaSetParserErrors(pParser, _XmlSchemaValidityErrorFunc, _XmlSchemaValidityWarningFunc, &ctx);
            xmlSchemaSetParserStructuredErrors(pParser, ReaderStructuredError, &ctx);
            // The schema document itself is parsed with the thread's own
            // handler: route that to the read's log too, for the moment.
            xmlStructuredErrorFunc pfOld = xmlStructuredError;
            void *pOldContext = xmlStructuredErrorContext;
            xmlSetStructuredErrorFunc(&ctx, ReaderStructuredError);
            pSchema = xmlSchemaParse(pParser);
            // Puts the thread's former handler back right after the parse; left in place, it would
            // later be called with a context that has gone with this read.
            xmlSetStructuredErrorFunc(pOldContext, pfOld);
            xmlSchemaFreeParserCtxt(pParser);
        }
        if (pSchema == nullptr) {
            // An unreadable schema costs only the validation; the grammar is read all the same.
            TRACE_HIGH("Grammar schema '%s' not used: it could not be read", pszSchema);
        } else {
            // The reader keeps using the schema until it is freed; the
            // schema is freed after it (xmlTextReaderSetSchema does not own
            // it), so the holder below releases it last.
            int attached = xmlTextReaderSetSchema(ctx.reader, pSchema);
            if (attached != 0) {
                // ctx.schema is not set yet, so _GrammarRead would not free the schema on this
                // path.
                xmlSchemaFree(pSchema);
                return TRACE_RC(RC_XML_SET_SCHEMA);
            }
            ctx.schema = pSchema;
        }
    }
    int advance = 0;
    // xmlTextReaderRead gives 1 for a node, 0 at the end and -1 for an error, so after the loop
    // advance tells how the document ended.
    while ((advance = xmlTextReaderRead(ctx.reader)) == 1) {
        if ((rc = _ProcessNode(ctx)) != RC_SUCCESS)
            return TRACE_RC(rc);
        // Tested after each node: once headerDone is set, the rest of the document is not parsed.
        if (bHeaderOnly && ctx.headerDone)
            return RC_SUCCESS;
    }
    if (bHeaderOnly)
        return RC_SUCCESS;
    if (advance < 0)
        return TRACE_RC(RC_XML_READ);
    // Well-formed XML is not enough: a document in which no grammar was seen counts as a failed
    // read.
    if (!ctx.grammarSeen) {
        ReaderMessage(ctx, SEVERITY_ERROR, LOG_MESSAGE_HIGHLIGHT, true,
                      "Error in grammar reading: No grammar found");
        return TRACE_RC(RC_XML_READ);
    }
    rc = _CheckReferences(ctx);
    // Copies the whole array, so the caller's buffer needs at least sizeof(ctx.version) bytes.
    // This happens before the result of _CheckReferences is looked at.
    if (pszVersion != nullptr)
        std::memcpy(pszVersion, ctx.version, sizeof(ctx.version));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Owns the reader (and with it a Gio's close), the schema and the context's
// records for the length of one read.
RC _GrammarRead(HGRAMMAR hGrammar, char *pszVersion, xmlTextReaderPtr pReader, const char *pszSchema, HLOG hLog,
                bool bHeaderOnly)
{
    GRAMMAR_READ_CONTEXT ctx;
    ctx.grammar = hGrammar;
    ctx.reader = pReader;
    GrowArrayInit(&ctx.structureStack, sizeof(HSTRUCTURE), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    GrowArrayInit(&ctx.openStack, sizeof(GRAMMAR_TAG), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    GrowArrayInit(&ctx.records, sizeof(REFERENCED_ELEMENT *), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    // From here each step runs only while rc is a success and none returns early, so all paths
    // reach the release of reader, schema and log source below.
    RC rc = LogSrcCreate(&ctx.logSrc);
    if (rc == RC_SUCCESS && hLog != nullptr) {
        rc = LogAttachSrc(hLog, ctx.logSrc);
        ctx.logAttached = rc == RC_SUCCESS;
        if (rc == RC_SUCCESS)
            rc = GrammarSetLog(hGrammar, hLog);
    }
    if (rc == RC_SUCCESS)
        rc = GrammarQueryStringFactory(hGrammar, &ctx.factory);
    if (rc == RC_SUCCESS) {
        // The strings and tables used during the read can throw; caught here, an exception neither
        // jumps over the release below nor leaves the C functions that call this.
        try {
            rc = _Read(ctx, pszVersion, pszSchema, bHeaderOnly);
        } catch (const std::bad_alloc &) {
            rc = TRACE_RC(RC_OUT_OF_MEMORY);
        }
    } else {
        TRACE_RC(rc);
    }
    try {
        _ReleaseContext(ctx);
    } catch (...) {
        // Clearing maps does not allocate; nothing is expected here.
    }
    // The reader goes first, because it still refers to the schema and, through its error handler,
    // to ctx and the log source. For a Gio this is also the point where _GioCloseCallback runs.
    xmlFreeTextReader(pReader);
    if (ctx.schema != nullptr)
        xmlSchemaFree(ctx.schema);
    if (ctx.logSrc != nullptr && LogSrcDestroy(ctx.logSrc) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogSrc", "GrammarRead");
    return rc;
}

std::string _PathText(HSTRING hPath)
{
    return _Utf8(hPath);
}

// libxml2's input callbacks over an open Gio.
int _GioReadCallback(void *pContext, char *pBuffer, int cbLength)
{
    if (cbLength <= 0)
        return 0;
    UINT64 cbRead = 0;
    RC rc = GioRead(static_cast<HGIO>(pContext), pBuffer, static_cast<UINT64>(cbLength), &cbRead);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return static_cast<int>(cbRead);
}

// libxml2 calls this when the reader is freed, so a GrammarRead that got as far as _GrammarRead
// returns with the caller's Gio closed.
int _GioCloseCallback(void *pContext)
{
    RC rc = GioClose(static_cast<HGIO>(pContext));
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

RC GrammarReadFromFile(HGRAMMAR hGrammar, char *pszVersion, HSTRING hPath, const char *pszSchema, HLOG hLog,
                       BOOL bHeaderOnly)
{
    if (hGrammar == nullptr || hPath == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::string path;
    // Copying the path can run out of memory, and the exception must not leave a C function.
    try {
        path = _PathText(hPath);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // The NULL encoding leaves it to libxml2 to find the encoding from the document itself.
    xmlTextReaderPtr pReader = xmlReaderForFile(path.c_str(), nullptr, XmlReadOptions());
    if (pReader == nullptr) {
        TRACE_FATAL("testXmlwriterFilename: Error creating the xml reader for URI '%s'", path.c_str());
        return TRACE_RC(RC_XML_READ);
    }
    // _GrammarRead frees pReader whether it succeeds or fails, so nothing is left to release here.
    RC rc = _GrammarRead(hGrammar, pszVersion, pReader, pszSchema, hLog, bHeaderOnly != FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarRead(HGRAMMAR hGrammar, char *pszVersion, HGIO hGio, const char *pszSchema, HLOG hLog)
{
    if (hGrammar == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A Gio gives the parser no path, so "." is passed as the document's URL.
    xmlTextReaderPtr pReader =
        xmlReaderForIO(_GioReadCallback, _GioCloseCallback, hGio, ".", nullptr, XmlReadOptions());
    if (pReader == nullptr) {
        TRACE_FATAL("xmlReaderForIO: Error creating the xml reader");
        return TRACE_RC(RC_XML_READ);
    }
    RC rc = _GrammarRead(hGrammar, pszVersion, pReader, pszSchema, hLog, false);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC IntFromXmlAttribute(struct _xmlTextReader *pReader, const char *pszName, int *pValue, BOOL *pbPresent)
{
    if (pReader == nullptr || pszName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::string text;
    bool bPresent = false;
    try {
        bPresent = ReaderAttributeText(pReader, pszName, text);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    // An absent attribute gives 0, the same as the text "0"; only *pbPresent tells them apart.
    // Either output may be NULL.
    if (pValue != nullptr)
        *pValue = bPresent ? ReaderIntegerText(text) : 0;
    if (pbPresent != nullptr)
        *pbPresent = bPresent ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC ReferenceFromXmlAttribute(struct _xmlTextReader *pReader, const char *pszName, int *pID, BOOL *pbPresent)
{
    if (pReader == nullptr || pszName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::string text;
    bool bPresent = false;
    try {
        bPresent = ReaderAttributeText(pReader, pszName, text);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    int id = 0;
    // "id:17" gives 17. Text without the prefix gives 0 but still counts as present, and the
    // record look-up treats 0 as no key.
    if (bPresent && text.compare(0, 3, "id:") == 0) {
        long value = std::strtol(text.c_str() + 3, nullptr, 10);
        // Where long has 64 bits, a number may not fit an int; it becomes 0, meaning no key,
        // instead of a cut-down number that could match another record.
        id = value > INT32_MAX || value < INT32_MIN ? 0 : static_cast<int>(value);
    }
    if (pID != nullptr)
        *pID = id;
    if (pbPresent != nullptr)
        *pbPresent = bPresent ? TRUE : FALSE;
    return RC_SUCCESS;
}

} // extern "C"
