// Grammar file reader: the read context, the node loop and its dispatch, the
// lookups that bind references and definitions through placeholders, the
// end-of-read check and the reader's messages, and the reader of script
// documents.  The handlers of the single elements live in
// structurehandlers.cpp.
#include "structurereader.h"
#include "structurereader_int.h"
#include "readinput_int.h"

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

constexpr int kMessageNumber = 2000;

} // namespace

// ---- Messages ---------------------------------------------------------------------

void ReaderMessage(GRAMMAR_READ_CONTEXT &ctx, LOG_SEVERITY severity, int flags, bool bNoPosition,
                   const char *pszFormat, ...)
{
    ++ctx.cMessages;
    if (!ctx.logAttached)
        return;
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
    GRAMMAR_READ_CONTEXT &ctx = *static_cast<GRAMMAR_READ_CONTEXT *>(pUserData);
    if (pError == nullptr)
        return;
    ++ctx.cMessages;
    if (ctx.pGuard != nullptr && ctx.pGuard->Refused())
        return;
    const XML_MESSAGE_TURN turn = XmlMessageTurn(pError, ctx.cXmlMessages);
    if (turn == XML_MESSAGE_DROP || !ctx.logAttached)
        return;
    LOG_POS pos;
    XmlErrorPosition(ctx.reader, pError, &pos);
    if (turn == XML_MESSAGE_LAST) {
        LogSrcMessage(ctx.logSrc, 0, &pos, ctx.pszModule, kMessageNumber, SEVERITY_WARNING, "%s", XmlMessageNotLogged);
        return;
    }
    std::string text = pError->message != nullptr ? pError->message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    LogSrcMessage(ctx.logSrc, 0, &pos, ctx.pszModule, kMessageNumber, XmlErrorSeverity(pError), "%s", text.c_str());
}

namespace {

// The schema parser's plain callbacks only trace.
void _XmlSchemaValidityErrorFunc(void *, const char *pszFormat, ...)
{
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
    text.assign(reinterpret_cast<const char *>(pValue));
    xmlFree(pValue);
    return true;
}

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
    if (text == "yes" || text == "true")
        return true;
    return bSignedForm && (text == "YES" || text == "TRUE");
}

UINT64 ReaderPrefixedUInt64(const char *psz)
{
    while (*psz == ' ' || *psz == '\t' || *psz == '\n' || *psz == '\r')
        ++psz;
    bool bNegative = false;
    if (*psz == '+' || *psz == '-') {
        bNegative = *psz == '-';
        ++psz;
    }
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
            value = ~0ull;
            continue;
        }
        value = value * static_cast<UINT64>(base) + static_cast<UINT64>(digit);
    }
    return bNegative ? 0ull - value : value;
}

int ReaderIntegerText(const std::string &text)
{
    if (text == "unlimited")
        return -1;
    const char *psz = text.c_str();
    char *pEnd = nullptr;
    errno = 0;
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
    size_t cDigits = 0;
    for (char c : text)
        cDigits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    UINT64 cBytes = (cDigits + 1) / 2;
    if (cBytes > 0 && ByteBufferEnsure(pBytes, cBytes) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    bool bHigh = (cDigits % 2) == 0;
    int current = 0;
    UINT64 n = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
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
    if (p < pEnd && (*p == '+' || *p == '-')) {
        bNegative = *p == '-';
        ++p;
    }
    double value = 0.0;
    if (pEnd - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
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
        ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    *phValue = hValue;
    return RC_SUCCESS;
}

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
    if (ctx.openStack.cUsedEntries == 0)
        return TAG_NONE;
    return static_cast<GRAMMAR_TAG *>(ctx.openStack.pEntries)[ctx.openStack.cUsedEntries - 1];
}

RC ReaderPushStructure(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTURE hStructure)
{
    if (GrowArrayEnsure(&ctx.structureStack, ctx.structureStack.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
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
    if (ctx.openStack.cUsedEntries > 0)
        --ctx.openStack.cUsedEntries;
}

// ---- Records --------------------------------------------------------------------------

void _DestroyRecord(REFERENCED_ELEMENT *pRecord)
{
    if (pRecord == nullptr)
        return;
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
    if (GrowArrayEnsure(&ctx.records, ctx.records.cUsedEntries + 1) != RC_SUCCESS) {
        Free(pRecord);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    pRecord->order = ctx.records.cUsedEntries;
    static_cast<REFERENCED_ELEMENT **>(ctx.records.pEntries)[ctx.records.cUsedEntries++] = pRecord;
    *ppRecord = pRecord;
    return RC_SUCCESS;
}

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
    if (id != 0) {
        auto it = ctx.idTable.find(id);
        if (it != ctx.idTable.end())
            pRecord = it->second;
    }
    if (pRecord == nullptr && bByName && pName != nullptr) {
        auto it = ctx.nameTable.find(*pName);
        if (it != ctx.nameTable.end()) {
            pRecord = it->second;
            if (!bIsReference && id != 0 && pRecord->defined) {
                // A second definition of the name under a key of its own:
                // the name stays with the first, but the key (which no
                // record has) finds this one.
                pRecord = nullptr;
            } else if (!bIsReference && id != 0 && pRecord->fileId == 0 && ctx.idTable.count(id) == 0) {
                // Known by name so far: a definition with a key makes the
                // record findable by that key too.
                pRecord->fileId = id;
                ctx.idTable.emplace(id, pRecord);
            }
        }
    }
    bool bWrongKind = pRecord != nullptr && (bStructure ? pRecord->element != nullptr && pRecord->structure == nullptr
                                                        : pRecord->structure != nullptr && pRecord->element == nullptr);
    if (pRecord == nullptr || bWrongKind || (!bIsReference && pRecord->defined)) {
        bool bInTables = pRecord == nullptr;
        RC rc = _CreateReferencedElement(ctx, &pRecord);
        if (rc != RC_SUCCESS)
            return rc;
        if (bInTables && id != 0) {
            pRecord->fileId = id;
            ctx.idTable.emplace(id, pRecord);
        } else if (bWrongKind && bIsReference) {
            // Outside the tables, but the end-of-read check names it by
            // the key it was referred to with.
            pRecord->fileId = id;
        }
        *pbMade = true;
    }
    if (!bIsReference)
        pRecord->defined = TRUE;
    *ppRecord = pRecord;
    return RC_SUCCESS;
}

} // namespace

REFERENCED_ELEMENT *ReaderFindRecord(GRAMMAR_READ_CONTEXT &ctx, int id)
{
    auto it = ctx.idTable.find(id);
    if (it == ctx.idTable.end())
        return nullptr;
    REFERENCED_ELEMENT *pRecord = it->second;
    if (pRecord->order >= ctx.laterFrom && pRecord->order < ctx.laterTo)
        return nullptr;
    return pRecord;
}

RC ReaderQueryStructure(GRAMMAR_READ_CONTEXT &ctx, int id, HSTRING hName, bool bByName, bool bIsReference,
                        const char *pszPlaceholder, HSTRUCTURE *phStructure)
{
    *phStructure = nullptr;
    std::string name;
    bool bHasName = hName != nullptr;
    if (bHasName)
        name = _Utf8(hName);
    if (bIsReference && id == 0 && bHasName && name.compare(0, 3, "id:") == 0) {
        // An "id:" without a number other than 0 gives no key: the text
        // stays a name, so that it binds like any unknown name (and the
        // end-of-read check adds the structure) instead of making a
        // placeholder that no grammar holds.
        int key = static_cast<int>(std::strtol(name.c_str() + 3, nullptr, 10));
        if (key != 0) {
            id = key;
            bHasName = false;
            hName = nullptr;
        }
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
        if (bIsReference && (rc = StructureSetZombie(pRecord->structure, TRUE)) != RC_SUCCESS)
            return TRACE_RC(rc);
    } else if (bIsReference) {
        bNameIt = false;
    } else {
        if ((rc = StructureSetZombie(pRecord->structure, FALSE)) != RC_SUCCESS)
            return TRACE_RC(rc);
        HSTRING hOld = nullptr;
        StructureQueryName(pRecord->structure, &hOld);
        bNameIt = hOld == nullptr;
    }
    if (bNameIt && bHasName) {
        if ((rc = StructureSetName(pRecord->structure, hName)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (bByName) {
            auto it = ctx.nameTable.find(name);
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
    RC rc = _QueryReferencedElement(ctx, id, nullptr, false, bIsReference, false, &pRecord, &bMade);
    if (rc != RC_SUCCESS)
        return rc;
    if (bMade) {
        std::snprintf(pRecord->placeholder, sizeof(pRecord->placeholder), "%s", pszPlaceholder);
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

// A handler's refusal ends the read.  The Log is all a user sees of a
// grammar that does not load: when the handler logged nothing itself, the
// element and the code are logged here.
void _ExplainRefusal(GRAMMAR_READ_CONTEXT &ctx, const char *pszName, RC rc, int cMessagesBefore)
{
    if (ctx.cMessages != cMessagesBefore || rc == RC_OUT_OF_MEMORY)
        return;
    const char *pszText = nullptr;
    ErrorQueryText(rc, &pszText);
    ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Error in grammar reading: element '%s' not read: error '%s' ('%d')",
                  pszName, pszText != nullptr ? pszText : "", static_cast<int>(rc));
}

// The tags of grammar elements: each is appended to its structure when it
// ends, so none may stand inside another.
bool _IsElementTag(GRAMMAR_TAG tag)
{
    switch (tag) {
    case TAG_BINARY:
    case TAG_CUSTOM:
    case TAG_GRAMMARREF:
    case TAG_NUMBER:
    case TAG_OFFSET:
    case TAG_SCRIPTELEMENT:
    case TAG_STRING:
    case TAG_STRUCTREF:
        return true;
    default:
        return false;
    }
}

const char *_TagName(GRAMMAR_TAG tag)
{
    for (int i = 0; i < ReaderElementFunctionCount; ++i) {
        if (ReaderElementFunctions[i].tag == tag)
            return ReaderElementFunctions[i].pszTag;
    }
    return "";
}

// An element or structure opened inside an element would take the open
// element's place and leave it out of its structure while references to
// it still resolve: refused with the line.
RC _CheckNotInsideElement(GRAMMAR_READ_CONTEXT &ctx, const READER_ELEMENT_FUNCTIONS &row)
{
    if (!_IsElementTag(row.tag) && row.tag != TAG_STRUCTURE && row.tag != TAG_STRUCTURES)
        return RC_SUCCESS;
    const GRAMMAR_TAG *pOpen = static_cast<const GRAMMAR_TAG *>(ctx.openStack.pEntries);
    for (int i = ctx.openStack.cUsedEntries - 1; i >= 0; --i) {
        if (_IsElementTag(pOpen[i])) {
            ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Error parsing grammar: element '%s' inside element '%s'",
                          row.pszTag, _TagName(pOpen[i]));
            return TRACE_RC(RC_GRAMMAR_STRUCTURE);
        }
    }
    return RC_SUCCESS;
}

RC _ProcessStartTag(GRAMMAR_READ_CONTEXT &ctx, const char *pszName)
{
    const READER_ELEMENT_FUNCTIONS *pRow = _FindRow(pszName);
    if (pRow == nullptr) {
        TRACE_INFO("Element '%s' start not processed", pszName);
        return RC_SUCCESS;
    }
    RC rcNesting = _CheckNotInsideElement(ctx, *pRow);
    if (rcNesting != RC_SUCCESS)
        return rcNesting;
    bool bDoNotPush = false;
    RC rc = RC_SUCCESS;
    const int cMessagesBefore = ctx.cMessages;
    if (pRow->pfStart == nullptr) {
        TRACE_INFO("Element '%s' start not processed", pszName);
    } else if ((rc = pRow->pfStart(ctx, &bDoNotPush)) != RC_SUCCESS) {
        TRACE_RC(rc);
        TRACE_INFO("Element '%s' start not processed", pszName);
        _ExplainRefusal(ctx, pszName, rc, cMessagesBefore);
        return rc;
    }
    if (bDoNotPush)
        return RC_SUCCESS;
    if ((rc = _PushTag(ctx, pRow->tag)) != RC_SUCCESS)
        return rc;
    if (xmlTextReaderIsEmptyElement(ctx.reader) == 1) {
        _PopTag(ctx);
        if (pRow->pfEnd != nullptr && (rc = pRow->pfEnd(ctx)) != RC_SUCCESS) {
            TRACE_RC(rc);
            TRACE_INFO("Element '%s' end not processed", pszName);
            _ExplainRefusal(ctx, pszName, rc, cMessagesBefore);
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
    if (pRow == nullptr)
        return RC_SUCCESS;
    _PopTag(ctx);
    if (pRow->pfEnd != nullptr) {
        const int cMessagesBefore = ctx.cMessages;
        RC rc = pRow->pfEnd(ctx);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            TRACE_INFO("Element '%s' end not processed", pszName);
            _ExplainRefusal(ctx, pszName, rc, cMessagesBefore);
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
    if (ctx.openStack.cUsedEntries == 0) {
        TRACE_FATAL("Error in grammar reading: Unexpected text found!");
        ReaderMessage(ctx, SEVERITY_ERROR, LOG_MESSAGE_HIGHLIGHT, false,
                      "Error in grammar reading: Unexpected text found: '%s'", pszText);
        return TRACE_RC(RC_XML_READ);
    }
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
        ReaderReleaseString(ctx.pendingComment);
        ctx.pendingComment = hComment;
        return RC_SUCCESS;
    }
    case XML_READER_TYPE_DOCUMENT_TYPE:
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

// ---- Structures read out of order ------------------------------------------------------

// As ReaderQueryStructure takes a reference: "id:N" by key, else by name.
STRUCTURE_KEY _KeyOfReference(const std::string &text)
{
    STRUCTURE_KEY key;
    if (text.compare(0, 3, "id:") == 0)
        key.id = static_cast<int>(std::strtol(text.c_str() + 3, nullptr, 10));
    if (key.id == 0)
        key.name = text;
    return key;
}

bool _SameKey(const STRUCTURE_KEY &a, const STRUCTURE_KEY &b)
{
    return a.id != 0 ? a.id == b.id : b.id == 0 && a.name == b.name;
}

bool _HasKey(const std::vector<STRUCTURE_KEY> &keys, const STRUCTURE_KEY &key)
{
    for (const STRUCTURE_KEY &k : keys)
        if (_SameKey(k, key))
            return true;
    return false;
}

bool _IsWaiting(const GRAMMAR_READ_CONTEXT &ctx, HSTRUCTURE hStructure)
{
    for (const DEFERRED_STRUCTURE &entry : ctx.deferred)
        if (entry.structure == hStructure)
            return true;
    return false;
}

// The key names a structure whose definition has been read completely.
bool _IsComplete(const GRAMMAR_READ_CONTEXT &ctx, const STRUCTURE_KEY &key)
{
    const REFERENCED_ELEMENT *pRecord = nullptr;
    if (key.id != 0) {
        auto it = ctx.idTable.find(key.id);
        pRecord = it != ctx.idTable.end() ? it->second : nullptr;
    } else {
        auto it = ctx.nameTable.find(key.name);
        pRecord = it != ctx.nameTable.end() ? it->second : nullptr;
    }
    return pRecord != nullptr && pRecord->defined && pRecord->structure != nullptr &&
           !_IsWaiting(ctx, pRecord->structure);
}

// The index of the waiting structure that defines the key, or -1.
int _DefinedByWaiting(const GRAMMAR_READ_CONTEXT &ctx, const STRUCTURE_KEY &key)
{
    for (size_t i = 0; i < ctx.deferred.size(); ++i)
        if (_HasKey(ctx.deferred[i].defines, key))
            return static_cast<int>(i);
    return -1;
}

std::string _QualifiedName(xmlNodePtr pNode)
{
    std::string name = reinterpret_cast<const char *>(pNode->name);
    if (pNode->ns != nullptr && pNode->ns->prefix != nullptr)
        name = std::string(reinterpret_cast<const char *>(pNode->ns->prefix)) + ":" + name;
    return name;
}

bool _NodeAttribute(xmlNodePtr pNode, const char *pszName, std::string &text)
{
    xmlChar *pValue = xmlGetNoNsProp(pNode, BAD_CAST pszName);
    if (pValue == nullptr)
        return false;
    text.assign(reinterpret_cast<const char *>(pValue));
    xmlFree(pValue);
    return true;
}

// What the structure subtree defines (the top-level structure by key and
// name, nested ones by key) and the bases its structures extend.
void _ScanSubtree(xmlNodePtr pNode, bool bTop, DEFERRED_STRUCTURE &entry, std::vector<STRUCTURE_KEY> &bases)
{
    if (pNode->type != XML_ELEMENT_NODE)
        return;
    if (_QualifiedName(pNode) == "structure") {
        std::string text;
        STRUCTURE_KEY key;
        if (_NodeAttribute(pNode, "id", text) && (key.id = ReaderIntegerText(text)) != 0)
            entry.defines.push_back(key);
        if (bTop && _NodeAttribute(pNode, "name", text)) {
            STRUCTURE_KEY byName;
            byName.name = text;
            entry.defines.push_back(byName);
        }
        if (_NodeAttribute(pNode, "extends", text))
            bases.push_back(_KeyOfReference(text));
    }
    for (xmlNodePtr pChild = pNode->children; pChild != nullptr; pChild = pChild->next)
        _ScanSubtree(pChild, false, entry, bases);
}

void _FreeDeferred(DEFERRED_STRUCTURE &entry)
{
    if (entry.doc != nullptr)
        xmlFreeDoc(entry.doc);
    entry.doc = nullptr;
    ReaderReleaseString(entry.comment);
}

// A copy of the subtree in a document of its own, with the internal subset
// so that entity references in it mean what they meant in place.
xmlDocPtr _CopySubtree(xmlNodePtr pNode)
{
    xmlDocPtr pDoc = xmlNewDoc(BAD_CAST "1.0");
    if (pDoc == nullptr)
        return nullptr;
    // Not xmlTextReaderCurrentDoc: that would make the reader keep its
    // document for the caller to free.
    xmlDocPtr pSource = pNode->doc;
    if (pSource != nullptr && pSource->intSubset != nullptr) {
        xmlDtdPtr pDtd = xmlCopyDtd(pSource->intSubset);
        if (pDtd == nullptr) {
            xmlFreeDoc(pDoc);
            return nullptr;
        }
        pDoc->intSubset = pDtd;
        pDtd->doc = pDoc;
        pDtd->parent = pDoc;
        xmlAddChild(reinterpret_cast<xmlNodePtr>(pDoc), reinterpret_cast<xmlNodePtr>(pDtd));
    }
    xmlNodePtr pCopy = xmlDocCopyNode(pNode, pDoc, 1);
    if (pCopy == nullptr) {
        xmlFreeDoc(pDoc);
        return nullptr;
    }
    xmlDocSetRootElement(pDoc, pCopy);
    return pDoc;
}

} // namespace

RC ReaderDeferStructure(GRAMMAR_READ_CONTEXT &ctx, int id, HSTRING hName, bool *pbDeferred)
{
    *pbDeferred = false;
    xmlNodePtr pNode = xmlTextReaderExpand(ctx.reader);
    if (pNode == nullptr)
        return RC_SUCCESS; // the document breaks off inside: the read fails on its own
    DEFERRED_STRUCTURE entry;
    std::vector<STRUCTURE_KEY> bases;
    _ScanSubtree(pNode, true, entry, bases);
    for (const STRUCTURE_KEY &base : bases) {
        if (!_HasKey(entry.defines, base) && !_HasKey(entry.waits, base) && !_IsComplete(ctx, base))
            entry.waits.push_back(base);
    }
    if (entry.waits.empty())
        return RC_SUCCESS;
    if ((entry.doc = _CopySubtree(pNode)) == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = ReaderQueryStructure(ctx, id, hName, true, false, "Structure", &entry.structure);
    if (rc != RC_SUCCESS) {
        _FreeDeferred(entry);
        return TRACE_RC(rc);
    }
    entry.comment = ctx.pendingComment;
    ctx.pendingComment = nullptr;
    entry.cRecordsBefore = ctx.records.cUsedEntries;
    ctx.deferred.push_back(std::move(entry));
    if (xmlTextReaderIsEmptyElement(ctx.reader) != 1)
        ctx.skipDepth = xmlTextReaderDepth(ctx.reader);
    *pbDeferred = true;
    return RC_SUCCESS;
}

void ReaderStructureComplete(GRAMMAR_READ_CONTEXT &ctx)
{
    if (!ctx.deferred.empty())
        ctx.replayWanted = true;
}

bool ReaderBaseClosesLoop(const GRAMMAR_READ_CONTEXT &ctx, const std::string &extendsText)
{
    return !ctx.loopKeys.empty() && _HasKey(ctx.loopKeys, _KeyOfReference(extendsText));
}

namespace {

// Reads a waiting structure's subtree now, with the read's context.
RC _ReadDeferred(GRAMMAR_READ_CONTEXT &ctx, DEFERRED_STRUCTURE &entry)
{
    xmlTextReaderPtr pWalker = xmlReaderWalker(entry.doc);
    if (pWalker == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    xmlTextReaderPtr pMain = ctx.reader;
    const int skipDepth = ctx.skipDepth;
    HSTRING hPending = ctx.pendingComment;
    ctx.reader = pWalker;
    ctx.skipDepth = -1;
    ctx.pendingComment = entry.comment;
    entry.comment = nullptr;
    ctx.claimedStructure = entry.structure;
    // What the document defines after the structure stays out of sight of
    // its relative-to references, as if it were read in its place.
    const size_t laterFrom = ctx.laterFrom;
    const size_t laterTo = ctx.laterTo;
    ctx.laterFrom = entry.cRecordsBefore;
    ctx.laterTo = ctx.records.cUsedEntries;
    RC rc = RC_SUCCESS;
    int advance = 0;
    while ((advance = xmlTextReaderRead(pWalker)) == 1) {
        // The document type was handled where the document has it.
        if (xmlTextReaderNodeType(pWalker) == XML_READER_TYPE_DOCUMENT_TYPE)
            continue;
        if ((rc = _ProcessNode(ctx)) != RC_SUCCESS)
            break;
    }
    if (rc == RC_SUCCESS && advance < 0)
        rc = RC_XML_READ;
    ctx.claimedStructure = nullptr;
    ctx.laterFrom = laterFrom;
    ctx.laterTo = laterTo;
    ReaderReleaseString(ctx.pendingComment);
    ctx.pendingComment = hPending;
    ctx.skipDepth = skipDepth;
    ctx.reader = pMain;
    xmlFreeTextReader(pWalker);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The waiting structure that is due: every base complete; at the end of
// the document also one whose missing bases no waiting structure defines
// (they stay empty placeholders), and failing that one that closes a loop
// among waiting structures, read without the links back into the loop.
int _NextDue(GRAMMAR_READ_CONTEXT &ctx, bool bEnd)
{
    const int n = static_cast<int>(ctx.deferred.size());
    if (n == 0)
        return -1;
    for (int i = 0; i < n; ++i) {
        bool bDue = true;
        for (const STRUCTURE_KEY &key : ctx.deferred[static_cast<size_t>(i)].waits)
            bDue = bDue && _IsComplete(ctx, key);
        if (bDue)
            return i;
    }
    if (!bEnd)
        return -1;
    for (int i = 0; i < n; ++i) {
        bool bDue = true;
        for (const STRUCTURE_KEY &key : ctx.deferred[static_cast<size_t>(i)].waits)
            bDue = bDue && (_IsComplete(ctx, key) || _DefinedByWaiting(ctx, key) < 0);
        if (bDue)
            return i;
    }
    // Every waiting structure waits for another one.  reach[i][j]: i waits,
    // directly or not, for j.
    std::vector<std::vector<bool>> reach(static_cast<size_t>(n), std::vector<bool>(static_cast<size_t>(n), false));
    for (int i = 0; i < n; ++i)
        for (const STRUCTURE_KEY &key : ctx.deferred[static_cast<size_t>(i)].waits) {
            int j = _DefinedByWaiting(ctx, key);
            if (j >= 0)
                reach[static_cast<size_t>(i)][static_cast<size_t>(j)] = true;
        }
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
            if (reach[static_cast<size_t>(i)][static_cast<size_t>(k)])
                for (int j = 0; j < n; ++j)
                    if (reach[static_cast<size_t>(k)][static_cast<size_t>(j)])
                        reach[static_cast<size_t>(i)][static_cast<size_t>(j)] = true;
    // The loop is closed by the last of its structures in the document.
    int chosen = n - 1;
    for (int i = n - 1; i >= 0; --i) {
        if (reach[static_cast<size_t>(i)][static_cast<size_t>(i)]) {
            chosen = i;
            break;
        }
    }
    ctx.loopKeys.clear();
    for (const STRUCTURE_KEY &key : ctx.deferred[static_cast<size_t>(chosen)].waits) {
        int j = _DefinedByWaiting(ctx, key);
        if (j >= 0 && (j == chosen || reach[static_cast<size_t>(j)][static_cast<size_t>(chosen)]))
            ctx.loopKeys.push_back(key);
    }
    return chosen;
}

// Reads the waiting structures that are due, one after the other (a
// structure read may make others due).
RC _ReadDue(GRAMMAR_READ_CONTEXT &ctx, bool bEnd)
{
    ctx.replayWanted = false;
    for (;;) {
        int index = _NextDue(ctx, bEnd);
        if (index < 0)
            return RC_SUCCESS;
        DEFERRED_STRUCTURE entry = std::move(ctx.deferred[static_cast<size_t>(index)]);
        ctx.deferred.erase(ctx.deferred.begin() + index);
        RC rc = _ReadDeferred(ctx, entry);
        ctx.loopKeys.clear();
        _FreeDeferred(entry);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
}

// A structure without a name of its own has its base's.  When the check
// below names a placeholder, a nameless structure that extends it takes the
// name too and two top-level structures share it, which joining the
// grammar never allows: such a structure gets a name of its own the way
// joining gives one.
RC _UniqueInheritedNames(GRAMMAR_READ_CONTEXT &ctx)
{
    HSTRUCTURE hRoot = nullptr;
    int cNodes = 0;
    RC rc = GrammarQueryRootNode(ctx.grammar, &hRoot);
    if (rc == RC_SUCCESS)
        rc = GrammarQueryNodeCount(ctx.grammar, &cNodes);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    for (int i = 0; i < cNodes; ++i) {
        HSTRUCTURE hStructure = nullptr;
        BOOL bInherited = FALSE;
        HSTRING hName = nullptr;
        if (GrammarQueryNodeByIndex(ctx.grammar, i, &hStructure) != RC_SUCCESS || hStructure == nullptr ||
            StructureQueryNameInherited(hStructure, &bInherited) != RC_SUCCESS || !bInherited ||
            StructureQueryName(hStructure, &hName) != RC_SUCCESS || hName == nullptr)
            continue;
        bool bShared = false;
        for (int j = 0; j < cNodes && !bShared; ++j) {
            HSTRUCTURE hOther = nullptr;
            HSTRING hOtherName = nullptr;
            if (j != i && GrammarQueryNodeByIndex(ctx.grammar, j, &hOther) == RC_SUCCESS && hOther != nullptr &&
                StructureQueryName(hOther, &hOtherName) == RC_SUCCESS && hOtherName != nullptr)
                bShared = StringCompare(hName, hOtherName) == 0;
        }
        if (!bShared)
            continue;
        HSTRING hUnique = nullptr;
        if ((rc = StructureQueryNewElementName(hRoot, _Utf8(hName).c_str(), FALSE, &hUnique)) != RC_SUCCESS)
            return TRACE_RC(rc);
        rc = StructureSetName(hStructure, hUnique);
        ReaderReleaseString(hUnique);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// A structure referred to by key and never defined joins the grammar, then
// takes the key's name.  Nameless structures that extend it show its name
// from then on; in that order one of them that is already among the
// top-level structures gets a name of its own, rather than the placeholder
// losing the name its key gives it.  A top-level structure that has that
// name by itself keeps it, and the placeholder takes the name with a
// counter, as on joining.
RC _AddKeyedPlaceholder(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTURE hStructure, HSTRING hName)
{
    HSTRUCTURE hRoot = nullptr;
    HSTRING hUnique = nullptr;
    const char *pszName = nullptr;
    RC rc = GrammarAddNode(ctx.grammar, hStructure);
    if (rc == RC_SUCCESS)
        rc = GrammarQueryRootNode(ctx.grammar, &hRoot);
    if (rc == RC_SUCCESS)
        rc = StringQueryUTF8String(hName, &pszName);
    if (rc == RC_SUCCESS)
        rc = StructureQueryNewElementName(hRoot, pszName != nullptr ? pszName : "", FALSE, &hUnique);
    if (rc == RC_SUCCESS)
        rc = StructureSetName(hStructure, hUnique);
    ReaderReleaseString(hUnique);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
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
        std::snprintf(szName, sizeof(szName), "ID: %d", entry.first);
        HSTRING hName = nullptr;
        RC rc = StringCreateFromUtf8String(&hName, ctx.factory, szName);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if (pRecord->structure != nullptr) {
            ReaderMessage(ctx, SEVERITY_ERROR, 0, true,
                          "Grammar inconsistency: Adding referenced structure with id '%d' to grammar", entry.first);
            rc = _AddKeyedPlaceholder(ctx, pRecord->structure, hName);
        } else if (pRecord->element != nullptr) {
            rc = StructureElementSetName(pRecord->element, hName);
            ReaderMessage(ctx, SEVERITY_ERROR, 0, true,
                          "Grammar inconsistency: Referenced structure element '%s' with id '%d' doesn't exist",
                          pRecord->placeholder, entry.first);
        }
        ReaderReleaseString(hName);
        pRecord->defined = TRUE;
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // A structure referred to by a key that an element holds got a record
    // of its own, in neither table.  Left alone it would be linked from the
    // grammar without being in it, and so written as a reference to
    // nothing: it joins the grammar like the structures above.
    for (int i = 0; i < ctx.records.cUsedEntries; ++i) {
        REFERENCED_ELEMENT *pRecord = static_cast<REFERENCED_ELEMENT **>(ctx.records.pEntries)[i];
        if (pRecord->defined || pRecord->structure == nullptr)
            continue;
        char szName[32];
        std::snprintf(szName, sizeof(szName), "ID: %d", pRecord->fileId);
        HSTRING hName = nullptr;
        RC rc = StringCreateFromUtf8String(&hName, ctx.factory, szName);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        ReaderMessage(ctx, SEVERITY_ERROR, 0, true,
                      "Grammar inconsistency: Adding referenced structure with id '%d' to grammar", pRecord->fileId);
        rc = _AddKeyedPlaceholder(ctx, pRecord->structure, hName);
        ReaderReleaseString(hName);
        pRecord->defined = TRUE;
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return _UniqueInheritedNames(ctx);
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
    for (DEFERRED_STRUCTURE &entry : ctx.deferred)
        _FreeDeferred(entry);
    ctx.deferred.clear();
    ctx.nameTable.clear();
    ctx.idTable.clear();
    _ClearLinksOfUnattached(ctx);
    for (int i = 0; i < ctx.records.cUsedEntries; ++i)
        _DestroyRecord(static_cast<REFERENCED_ELEMENT **>(ctx.records.pEntries)[i]);
    GrowArrayClear(&ctx.records, FALSE);
    GrowArrayClear(&ctx.structureStack, FALSE);
    GrowArrayClear(&ctx.openStack, FALSE);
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
            xmlSetStructuredErrorFunc(pOldContext, pfOld);
            xmlSchemaFreeParserCtxt(pParser);
        }
        if (pSchema == nullptr) {
            TRACE_HIGH("Grammar schema '%s' not used: it could not be read", pszSchema);
        } else {
            // The reader keeps using the schema until it is freed; the
            // schema is freed after it (xmlTextReaderSetSchema does not own
            // it), so the holder below releases it last.
            int attached = xmlTextReaderSetSchema(ctx.reader, pSchema);
            if (attached != 0) {
                xmlSchemaFree(pSchema);
                return TRACE_RC(RC_XML_SET_SCHEMA);
            }
            ctx.schema = pSchema;
        }
    }
    int advance = 0;
    while ((advance = xmlTextReaderRead(ctx.reader)) == 1) {
        if ((rc = _ProcessNode(ctx)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (bHeaderOnly && ctx.headerDone)
            return RC_SUCCESS;
        if (ctx.replayWanted && ctx.structureStack.cUsedEntries == 0 && (rc = _ReadDue(ctx, false)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (bHeaderOnly)
        return RC_SUCCESS;
    if (advance < 0)
        return TRACE_RC(RC_XML_READ);
    if (!ctx.grammarSeen) {
        ReaderMessage(ctx, SEVERITY_ERROR, LOG_MESSAGE_HIGHLIGHT, true,
                      "Error in grammar reading: No grammar found");
        return TRACE_RC(RC_XML_READ);
    }
    if ((rc = _ReadDue(ctx, true)) != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = _CheckReferences(ctx);
    if (pszVersion != nullptr)
        std::memcpy(pszVersion, ctx.version, sizeof(ctx.version));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The input's scanner refused a start tag: said with the tag's line.
void _LogGuardRefusal(GRAMMAR_READ_CONTEXT &ctx, const ReaderAttributeGuard &guard)
{
    ++ctx.cMessages;
    if (!ctx.logAttached)
        return;
    char szText[200];
    ReaderGuardMessage(guard, szText, sizeof szText);
    LOG_POS pos = {0, LENGTH_UNIT_BYTES, static_cast<INT64>(guard.Line()), 0};
    LogSrcMessage(ctx.logSrc, LOG_MESSAGE_HIGHLIGHT, &pos, ctx.pszModule, kMessageNumber, SEVERITY_ERROR, "%s",
                  szText);
}

// Owns the reader (and with it a Gio's close), the schema and the context's
// records for the length of one read.
RC _GrammarRead(HGRAMMAR hGrammar, char *pszVersion, xmlTextReaderPtr pReader, const READER_INPUT &input,
                const char *pszSchema, HLOG hLog, bool bHeaderOnly)
{
    GRAMMAR_READ_CONTEXT ctx;
    ctx.grammar = hGrammar;
    ctx.reader = pReader;
    ctx.pGuard = &input.guard;
    GrowArrayInit(&ctx.structureStack, sizeof(HSTRUCTURE), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    GrowArrayInit(&ctx.openStack, sizeof(GRAMMAR_TAG), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    GrowArrayInit(&ctx.records, sizeof(REFERENCED_ELEMENT *), GROWARRAY_DEFAULT_INCREMENT, nullptr);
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
        // Some of the XML library's messages bypass the reader's handler: the
        // parser's own once a schema validates the stream, encoding errors
        // always.  The thread's handler takes them to the read's Log too.
        xmlStructuredErrorFunc pfOld = xmlStructuredError;
        void *pOldContext = xmlStructuredErrorContext;
        xmlSetStructuredErrorFunc(&ctx, ReaderStructuredError);
        try {
            rc = _Read(ctx, pszVersion, pszSchema, bHeaderOnly);
        } catch (const std::bad_alloc &) {
            rc = TRACE_RC(RC_OUT_OF_MEMORY);
        }
        xmlSetStructuredErrorFunc(pOldContext, pfOld);
        if (input.guard.Refused()) {
            // Whatever the parser made of the input that broke off.
            _LogGuardRefusal(ctx, input.guard);
            rc = TRACE_RC(RC_XML_READ);
        } else if (rc != RC_SUCCESS && rc != RC_OUT_OF_MEMORY && ctx.cMessages == 0) {
            const char *pszText = nullptr;
            ErrorQueryText(rc, &pszText);
            ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Error in grammar reading: error '%s' ('%d')",
                          pszText != nullptr ? pszText : "", static_cast<int>(rc));
        }
    } else {
        TRACE_RC(rc);
    }
    try {
        _ReleaseContext(ctx);
    } catch (...) {
        // Clearing maps does not allocate; nothing is expected here.
    }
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

// An input the XML library cannot open or read to its end: said in the
// read's Log, as the reader's other findings are.
void _LogInputFailure(HLOG hLog, const char *pszFormat, ...)
{
    if (hLog == nullptr)
        return;
    HLOGSRC hSrc = nullptr;
    if (LogSrcCreate(&hSrc) != RC_SUCCESS)
        return;
    if (LogAttachSrc(hLog, hSrc) == RC_SUCCESS) {
        LOG_POS pos = {0, LENGTH_UNIT_BYTES, 0, 0};
        va_list args;
        va_start(args, pszFormat);
        LogSrcMessageV(hSrc, 0, &pos, "SRD", kMessageNumber, SEVERITY_ERROR, pszFormat, args);
        va_end(args);
    }
    if (LogSrcDestroy(hSrc) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogSrc", "GrammarRead");
}

void _LogOpenFailure(HLOG hLog, const std::string &path, RC rcOpen)
{
    // The cause in the code table's words ("ENOENT: No such file or
    // directory"), when the system told one; "not a regular file" for a
    // FIFO, a device or a folder.
    const char *pszCause = nullptr;
    if (rcOpen == RC_FILE_OPEN || rcOpen < RC_ERRNO_BASE || rcOpen > RC_ERRNO_LAST ||
        ErrorQueryText(rcOpen, &pszCause) != RC_SUCCESS)
        pszCause = FileOpenProblemText(rcOpen);
    _LogInputFailure(hLog, "Error in grammar reading: can't open file '%s' (%s)", path.c_str(), pszCause);
}

// The text of the reader's attribute and whether it is there, for the
// attribute readers of the C API (the standard string's allocation failure
// becomes a code there).
RC _AttributeText(struct _xmlTextReader *pReader, const char *pszName, std::string &text, bool *pbPresent)
{
    if (pReader == nullptr || pszName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    try {
        *pbPresent = ReaderAttributeText(pReader, pszName, text);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

} // namespace

extern "C" {

RC GrammarReadFromFile(HGRAMMAR hGrammar, char *pszVersion, HSTRING hPath, const char *pszSchema, HLOG hLog,
                       BOOL bHeaderOnly)
{
    if (hGrammar == nullptr || hPath == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::string path;
    try {
        path = _PathText(hPath);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    READER_INPUT input;
    RC rcOpen = RC_SUCCESS;
    xmlTextReaderPtr pReader = ReaderForPath(path.c_str(), &input, &rcOpen);
    if (pReader == nullptr) {
        TRACE_FATAL("Error creating the xml reader for '%s'", path.c_str());
        // Otherwise the user who picked the file learns nothing.
        _LogOpenFailure(hLog, path, rcOpen);
        // What is no regular file is said as such; a file that could not
        // be opened gives the reader's code as before.
        return TRACE_RC(rcOpen == RC_FILE_OPEN ? RC_FILE_OPEN : RC_XML_READ);
    }
    RC rc = _GrammarRead(hGrammar, pszVersion, pReader, input, pszSchema, hLog, bHeaderOnly != FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarRead(HGRAMMAR hGrammar, char *pszVersion, HGIO hGio, const char *pszSchema, HLOG hLog)
{
    if (hGrammar == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    READER_INPUT input;
    input.hGio = hGio;
    xmlTextReaderPtr pReader =
        xmlReaderForIO(ReaderInputRead, ReaderInputClose, &input, ".", nullptr, XmlReadOptions());
    if (pReader == nullptr) {
        TRACE_FATAL("xmlReaderForIO: Error creating the xml reader");
        return TRACE_RC(RC_XML_READ);
    }
    // The version goes out only when the input was read to its end.
    char version[GRAMMAR_VERSION_SIZE];
    RC rc = _GrammarRead(hGrammar, pszVersion != nullptr ? version : nullptr, pReader, input, pszSchema, hLog, false);
    if (input.rc != RC_SUCCESS && !input.guard.Refused()) {
        // Whatever the parser made of the cut input, the grammar is not
        // the file's.
        const char *pszText = nullptr;
        ErrorQueryText(input.rc, &pszText);
        _LogInputFailure(hLog, "Error in grammar reading: reading the input failed: error '%s' ('%d')",
                         pszText != nullptr ? pszText : "", static_cast<int>(input.rc));
        return TRACE_RC(input.rc);
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (pszVersion != nullptr)
        std::memcpy(pszVersion, version, sizeof version);
    return RC_SUCCESS;
}

RC IntFromXmlAttribute(struct _xmlTextReader *pReader, const char *pszName, int *pValue, BOOL *pbPresent)
{
    std::string text;
    bool bPresent = false;
    RC rc = _AttributeText(pReader, pszName, text, &bPresent);
    if (rc != RC_SUCCESS)
        return rc;
    if (pValue != nullptr)
        *pValue = bPresent ? ReaderIntegerText(text) : 0;
    if (pbPresent != nullptr)
        *pbPresent = bPresent ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC ReferenceFromXmlAttribute(struct _xmlTextReader *pReader, const char *pszName, int *pID, BOOL *pbPresent)
{
    std::string text;
    bool bPresent = false;
    RC rc = _AttributeText(pReader, pszName, text, &bPresent);
    if (rc != RC_SUCCESS)
        return rc;
    int id = 0;
    if (bPresent && text.compare(0, 3, "id:") == 0) {
        long value = std::strtol(text.c_str() + 3, nullptr, 10);
        id = value > INT32_MAX || value < INT32_MIN ? 0 : static_cast<int>(value);
    }
    if (pID != nullptr)
        *pID = id;
    if (pbPresent != nullptr)
        *pbPresent = bPresent ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC ScriptReadFromXml(HSCRIPT hScript, struct _xmlTextReader *pReader)
{
    if (hScript == nullptr || pReader == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    try {
        return ReaderScriptFromXml(hScript, pReader);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
}

RC ScriptRead(HSCRIPT hScript, HSTRING hPath, HLOG hLog)
{
    if (hScript == nullptr || hPath == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GRAMMAR_READ_CONTEXT ctx;
    READER_INPUT input;
    ctx.pszModule = "SCR";
    RC rc = LogSrcCreate(&ctx.logSrc);
    if (rc == RC_SUCCESS && hLog != nullptr) {
        rc = LogAttachSrc(hLog, ctx.logSrc);
        ctx.logAttached = rc == RC_SUCCESS;
    }
    const char *pszPath = nullptr;
    if (rc == RC_SUCCESS)
        rc = StringQueryUTF8String(hPath, &pszPath);
    if (rc == RC_SUCCESS) {
        RC rcOpen = RC_SUCCESS;
        ctx.reader = ReaderForPath(pszPath != nullptr ? pszPath : "", &input, &rcOpen);
        ctx.pGuard = &input.guard;
        if (ctx.reader == nullptr) {
            TRACE_FATAL("Error creating the xml reader for '%s'", pszPath != nullptr ? pszPath : "");
            rc = rcOpen == RC_FILE_OPEN ? RC_FILE_OPEN : RC_XML_READ;
        }
    }
    if (rc == RC_SUCCESS) {
        xmlTextReaderSetStructuredErrorHandler(ctx.reader, ReaderStructuredError, &ctx);
        // The first node that is an element is the script.
        int advance = 0;
        while ((advance = xmlTextReaderRead(ctx.reader)) == 1 &&
               xmlTextReaderNodeType(ctx.reader) != XML_READER_TYPE_ELEMENT) {
        }
        if (advance != 1)
            rc = RC_XML_READ;
    }
    if (rc == RC_SUCCESS) {
        try {
            rc = ReaderScriptFromXml(hScript, ctx.reader);
        } catch (const std::bad_alloc &) {
            rc = RC_OUT_OF_MEMORY;
        }
    }
    if (input.guard.Refused()) {
        _LogGuardRefusal(ctx, input.guard);
        rc = RC_XML_READ;
    }
    if (rc == RC_SUCCESS)
        rc = ScriptSetChanged(hScript, FALSE);
    if (ctx.reader != nullptr)
        xmlFreeTextReader(ctx.reader);
    ctx.reader = nullptr;
    if (ctx.logSrc != nullptr && LogSrcDestroy(ctx.logSrc) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogSrc", "ScriptRead");
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

} // extern "C"
