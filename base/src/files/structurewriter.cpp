// Grammar file writer: a Grammar as a "zelm" document through the XmlWriter,
// saved through a temporary file that replaces the target.
#include "structurewriter.h"

#include "elementcustom.h"
#include "elementgrammarref.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementvalues.h"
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
#include "value.h"
#include "wykstring.h"
#include "xmlwriter.h"
#include "xmlwriter_int.h"
#include "wykstring_int.h"
#include "ownership_int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using vx::XmlOut;

// The output goes to the Gio in chunks of about this size.
constexpr size_t kWriteChunk = 1u << 16;
// How many of the objects written last a reference to an element looks
// among (a structure's count element, an offset's size element are near).
constexpr size_t kNeighbourhood = 64;
// How many elements ahead the pass that looks for nested structures asks
// for the records it reads.
constexpr int kTypeAhead = 16;

// ---- Texts -------------------------------------------------------------------------

std::string _Utf8(HSTRING h)
{
    const char *psz = nullptr;
    if (h == nullptr || StringQueryUTF8String(h, &psz) != RC_SUCCESS || psz == nullptr)
        return std::string();
    return psz;
}

// The String's UTF-8 text, borrowed from it (empty for none).
std::string_view _Utf8View(HSTRING h)
{
    const char *psz = nullptr;
    if (h == nullptr || StringQueryUTF8String(h, &psz) != RC_SUCCESS || psz == nullptr)
        return std::string_view();
    return psz;
}

RC _Failure(RC rc)
{
    return TRACE_RC(rc);
}

RC _Attribute(XmlOut &xml, const char *pszName, std::string_view value)
{
    std::string safe;
    xml.Attribute(pszName, vx::XmlSafeText(value, &safe));
    return RC_SUCCESS;
}

// An attribute whose value is one of the writer's own words.
RC _LiteralAttribute(XmlOut &xml, const char *pszName, const char *pszValue)
{
    if (pszValue == nullptr)
        return _Failure(RC_XML_WRITE);
    xml.RawAttribute(pszName, pszValue);
    return RC_SUCCESS;
}

RC _IntAttribute(XmlOut &xml, const char *pszName, long long value)
{
    xml.IntAttribute(pszName, value);
    return RC_SUCCESS;
}

RC _FormatAttribute(XmlOut &xml, const char *pszName, const char *pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
RC _FormatAttribute(XmlOut &xml, const char *pszName, const char *pszFormat, ...)
{
    char sz[64];
    va_list args;
    va_start(args, pszFormat);
    int cch = std::vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    if (cch < 0 || static_cast<size_t>(cch) >= sizeof sz)
        return _Failure(RC_XML_WRITE);
    xml.RawAttribute(pszName, std::string_view(sz, static_cast<size_t>(cch)));
    return RC_SUCCESS;
}

RC _StringAttribute(XmlOut &xml, const char *pszName, HSTRING hValue)
{
    return _Attribute(xml, pszName, _Utf8View(hValue));
}

RC _IdAttribute(XmlOut &xml, const char *pszName, UNIQUE_ID id)
{
    return _FormatAttribute(xml, pszName, "id:%d", static_cast<int>(id));
}

RC _StartElement(XmlOut &xml, const char *pszName)
{
    xml.Start(pszName);
    return RC_SUCCESS;
}

RC _EndElement(XmlOut &xml)
{
    if (!xml.End())
        return _Failure(RC_XML_WRITE);
    return RC_SUCCESS;
}

// Character content of a String, made safe for XML first.
RC _TextWrite(XmlOut &xml, HSTRING hText)
{
    std::string safe;
    xml.Text(vx::XmlSafeText(_Utf8View(hText), &safe));
    return RC_SUCCESS;
}

RC _DescriptionWrite(XmlOut &xml, HSTRING hDescription)
{
    if (hDescription == nullptr)
        return RC_SUCCESS;
    xml.Start("description");
    _TextWrite(xml, hDescription);
    return _EndElement(xml);
}

RC _ScriptWrite(XmlOut &xml, HSCRIPT hScript);

RC _CommentWrite(XmlOut &xml, HSTRING hComment)
{
    if (hComment == nullptr)
        return RC_SUCCESS;
    std::string safe;
    xml.Comment(vx::XmlSafeText(_Utf8View(hComment), &safe));
    return RC_SUCCESS;
}

// ---- Value forms ------------------------------------------------------------------------

std::string _DoubleText(double value, NUMBER_DISPLAY_TYPE display)
{
    char sz[64];
    std::to_chars_result result;
    if (display == NUMBER_DISPLAY_HEX && std::isfinite(value)) {
        // The reader takes "0x" hexadecimal floating text; the sign goes in
        // front of the prefix.
        std::string text = std::signbit(value) ? "-0x" : "0x";
        result = std::to_chars(sz, sz + sizeof(sz), std::fabs(value), std::chars_format::hex);
        return text + std::string(sz, result.ptr);
    }
    if (display == NUMBER_DISPLAY_EXPONENT)
        result = std::to_chars(sz, sz + sizeof(sz), value, std::chars_format::scientific);
    else
        result = std::to_chars(sz, sz + sizeof(sz), value);
    std::string text(sz, result.ptr);
    // The shortest form of a large whole number can be its digits alone;
    // past 20 digits the file format reads that as no number at all (the
    // schema refuses it), so such a value takes its exponent form.
    if (text.find_first_not_of("-0123456789") == std::string::npos &&
        text.size() - (text[0] == '-' ? 1 : 0) > 20) {
        result = std::to_chars(sz, sz + sizeof(sz), value, std::chars_format::scientific);
        text.assign(sz, result.ptr);
    }
    return text;
}

// The text of a value that the reader reads back to the same value.
RC _ValueText(HVALUE hValue, NUMBER_DISPLAY_TYPE display, std::string &text)
{
    VALUE_TYPE type = VALUE_TYPE_NONE;
    RC rc = ValueQueryType(hValue, &type);
    if (rc != RC_SUCCESS)
        return _Failure(rc);
    char sz[64];
    switch (type) {
    case VALUE_TYPE_BINARY: {
        const BYTE *pData = nullptr;
        UINT64 cb = 0;
        if ((rc = ValueQueryData(hValue, &pData, &cb)) != RC_SUCCESS)
            return _Failure(rc);
        static const char s_digits[] = "0123456789ABCDEF";
        text.clear();
        text.reserve(static_cast<size_t>(cb) * 2);
        for (UINT64 i = 0; i < cb; ++i) {
            text.push_back(s_digits[pData[i] >> 4]);
            text.push_back(s_digits[pData[i] & 0xF]);
        }
        return RC_SUCCESS;
    }
    case VALUE_TYPE_UNSIGNED:
    case VALUE_TYPE_SIGNED: {
        UINT64 u = 0;
        if ((rc = ValueQueryNumberUnsigned(hValue, &u)) != RC_SUCCESS)
            return _Failure(rc);
        // A negative signed number keeps its sign in every form; the
        // reader applies it to the magnitude.
        bool bNegative = type == VALUE_TYPE_SIGNED && static_cast<INT64>(u) < 0;
        UINT64 magnitude = bNegative ? 0ull - u : u;
        if (display == NUMBER_DISPLAY_HEX)
            std::snprintf(sz, sizeof(sz), "%s0x%llX", bNegative ? "-" : "", magnitude);
        else if (display == NUMBER_DISPLAY_OCTAL)
            std::snprintf(sz, sizeof(sz), magnitude == 0 ? "0" : "%s0%llo", bNegative ? "-" : "", magnitude);
        else if (type == VALUE_TYPE_SIGNED)
            std::snprintf(sz, sizeof(sz), "%lld", static_cast<long long>(u));
        else
            std::snprintf(sz, sizeof(sz), "%llu", u);
        text = sz;
        return RC_SUCCESS;
    }
    case VALUE_TYPE_FLOAT: {
        double d = 0.0;
        if ((rc = ValueQueryNumberFloat(hValue, &d)) != RC_SUCCESS)
            return _Failure(rc);
        text = _DoubleText(d, display);
        return RC_SUCCESS;
    }
    case VALUE_TYPE_STRING: {
        HSTRING hString = nullptr;
        if ((rc = ValueQueryString(hValue, &hString)) != RC_SUCCESS)
            return _Failure(rc);
        text = _Utf8(hString);
        return RC_SUCCESS;
    }
    default:
        TRACE_FATAL("Value type '%d' not implemented", static_cast<int>(type));
        return _Failure(RC_NOT_IMPLEMENTED);
    }
}

RC _WriteValueAttribute(XmlOut &xml, const char *pszName, HVALUE hValue, NUMBER_DISPLAY_TYPE display)
{
    std::string text;
    RC rc = _ValueText(hValue, display, text);
    if (rc != RC_SUCCESS)
        return rc;
    return _Attribute(xml, pszName, text);
}

// ---- Small writers ----------------------------------------------------------------------

RC _LengthDataWrite(const LENGTH_DATA *pLength, const char *pszName, XmlOut &xml, bool bUnit)
{
    if (pLength == nullptr || !pLength->setHere)
        return RC_SUCCESS;
    RC rc = RC_SUCCESS;
    if (pLength->expression != nullptr) {
        rc = _StringAttribute(xml, pszName, pLength->expression);
    } else if ((rc = _IntAttribute(xml, pszName, pLength->length)) != RC_SUCCESS) {
        return _Failure(rc);
    }
    if (rc == RC_SUCCESS && bUnit && pLength->unit == LENGTH_UNIT_BITS &&
        (rc = _LiteralAttribute(xml, "lengthunit", "bit")) != RC_SUCCESS)
        return _Failure(rc);
    return rc;
}

const char *_EndianText(ENDIAN_TYPE endian)
{
    static const char *const s_names[] = {"undefined", "unknown", "big", "little", "dynamic"};
    return endian >= 0 && endian <= 4 ? s_names[endian] : nullptr;
}

RC _EndiannessWrite(ENDIAN_TYPE endian, XmlOut &xml)
{
    const char *pszText = _EndianText(endian);
    if (pszText == nullptr)
        return RC_SUCCESS;
    RC rc = _LiteralAttribute(xml, "endian", pszText);
    if (rc != RC_SUCCESS)
        return _Failure(rc);
    return RC_SUCCESS;
}

void _ColourBytes(const RGB_COLOR &colour, int *pRed, int *pGreen, int *pBlue)
{
    auto component = [](float f) {
        float scaled = f * 255.0f;
        if (!(scaled >= 0.0f))
            return 0;
        return scaled >= 255.0f ? 255 : static_cast<int>(scaled);
    };
    *pRed = component(colour.red);
    *pGreen = component(colour.green);
    *pBlue = component(colour.blue);
}

// Writes the colour unless its bytes equal those of the other colour.
RC _ColorWrite(const RGB_COLOR &colour, const RGB_COLOR &other, const char *pszName, XmlOut &xml)
{
    int r, g, b, r2, g2, b2;
    _ColourBytes(colour, &r, &g, &b);
    _ColourBytes(other, &r2, &g2, &b2);
    if (r == r2 && g == g2 && b == b2)
        return RC_SUCCESS;
    RC rc = _FormatAttribute(xml, pszName, "%02X%02X%02X", r, g, b);
    if (rc != RC_SUCCESS)
        return _Failure(rc);
    return RC_SUCCESS;
}

RC _BoolAttribute(XmlOut &xml, const char *pszName, BOOL b)
{
    return _LiteralAttribute(xml, pszName, b ? "yes" : "no");
}

const char *_DisplayText(NUMBER_DISPLAY_TYPE display)
{
    static const char *const s_names[] = {nullptr, "decimal", "exponent", "hex", "octal", "binary"};
    return display >= 1 && display <= 5 ? s_names[display] : nullptr;
}

// The keys of structures and elements in the file.  IDs in a grammar file
// are only keys for references within it, and reading gives fresh IDs in
// reading order; numbering in writing order (1, 2, ...) makes the file
// depend on the grammar alone, so that writing what was read gives the
// same bytes whatever order the IDs were issued in.
//
// The document is written in one pass that numbers each object as it is
// written: a big grammar outgrows the caches, and every further pass over
// its records would wait for memory again.  A reference to an object not
// written yet (the grammar's start structure, a structure's count element)
// keeps its place in the output and gets its key when the object is
// written; the output goes to the Gio in chunks up to the first place
// still open, so it streams as soon as the start structure is written.
struct WRITE_CONTEXT {
    WRITE_CONTEXT(XmlOut &out, BOOL bById, HGIO hOutput) : xml(out), byId(bById), hGio(hOutput) {}
    XmlOut &xml;
    BOOL byId;
    HGIO hGio;
    // The object of each key (key - 1), and the structures' keys: elements
    // are referred to by their neighbours, structures from anywhere.  A
    // deque grows without copying what it holds.
    std::deque<const void *, vx::VxAllocator<const void *>> numbered;
    vx::PointerMap<int> structureKeys;
    // References whose key was not known when they were written, in output
    // order; `at` counts from the start of the document.
    struct REFERENCE {
        size_t at;
        const void *pObject;
        int key;
    };
    std::deque<REFERENCE, vx::VxAllocator<REFERENCE>> references;
    size_t cOpen = 0;                 // of them, still without a key
    vx::PointerMap<int> waiting;      // object -> its references still open
    size_t flushed = 0;               // bytes of the document in the Gio
    size_t flushAt = kWriteChunk;     // buffer size at which to flush again
    std::string chunk;
    HGRAMMAR grammar = nullptr;
    // The nested structures that others refer to by key, with those they
    // are nested in; found the first time a nested structure could be left
    // out.
    bool bReferredKnown = false;
    std::unordered_set<HSTRUCTURE> referred;
};

// Numbers the object as the next one written; its key.
int _Number(WRITE_CONTEXT &wc, const void *pObject, bool bStructure = false)
{
    wc.numbered.push_back(pObject);
    const int key = static_cast<int>(wc.numbered.size());
    if (bStructure)
        wc.structureKeys[pObject] = key;
    int *pcWaiting = wc.cOpen != 0 ? wc.waiting.Find(pObject) : nullptr;
    if (pcWaiting != nullptr && *pcWaiting != 0) {
        for (auto &reference : wc.references) {
            if (reference.pObject == pObject && reference.key == 0) {
                reference.key = key;
                --wc.cOpen;
            }
        }
        *pcWaiting = 0;
    }
    return key;
}

// The key of an object already written, or 0: structures by the table,
// elements among the last ones written.
int _KnownKey(WRITE_CONTEXT &wc, const void *pObject)
{
    if (const int *pKey = wc.structureKeys.Find(pObject))
        return *pKey;
    const size_t c = wc.numbered.size();
    for (size_t i = c; i > 0 && c - i < kNeighbourhood; --i) {
        if (wc.numbered[i - 1] == pObject)
            return static_cast<int>(i);
    }
    return 0;
}

// An "id:" reference to the object.
void _Reference(WRITE_CONTEXT &wc, const char *pszName, const void *pObject)
{
    const int key = _KnownKey(wc, pObject);
    if (key != 0) {
        char sz[16] = "id:";
        auto result = std::to_chars(sz + 3, sz + sizeof sz, key);
        wc.xml.RawAttribute(pszName, std::string_view(sz, static_cast<size_t>(result.ptr - sz)));
        return;
    }
    wc.xml.RawAttribute(pszName, "id:");
    wc.references.push_back({wc.flushed + wc.xml.Buffer().size() - 1, pObject, 0});
    ++wc.cOpen;
    ++wc.waiting[pObject];
}

// Hands the output up to the first reference still open to the Gio (all of
// it with bEnd, when every key is known), the keys put in their places.
RC _Flush(WRITE_CONTEXT &wc, bool bEnd)
{
    std::string &text = wc.xml.Buffer();
    if (!bEnd && text.size() < wc.flushAt)
        return RC_SUCCESS;
    size_t end = wc.flushed + text.size();
    for (const auto &reference : wc.references) {
        if (reference.key == 0) {
            end = reference.at;
            break;
        }
    }
    std::string &chunk = wc.chunk;
    chunk.clear();
    size_t from = wc.flushed;
    while (!wc.references.empty() && wc.references.front().at < end) {
        const auto &reference = wc.references.front();
        chunk.append(text, from - wc.flushed, reference.at - from);
        char sz[16];
        chunk.append(sz, static_cast<size_t>(std::to_chars(sz, sz + sizeof sz, reference.key).ptr - sz));
        from = reference.at;
        wc.references.pop_front();
    }
    chunk.append(text, from - wc.flushed, end - from);
    text.erase(0, end - wc.flushed);
    wc.flushed = end;
    // Held back by an open reference: try again when as much more is there.
    wc.flushAt = text.size() + kWriteChunk;
    if (chunk.empty())
        return RC_SUCCESS;
    RC rc = GioWrite(wc.hGio, chunk.data(), chunk.size());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return _Failure(RC_XML_WRITE);
    }
    return RC_SUCCESS;
}

// The end of the document: references to objects the file does not hold
// (their key is the next free one, in the order they are first referred
// to) and to elements written long before, then the rest of the output.
RC _FlushEnd(WRITE_CONTEXT &wc)
{
    if (wc.cOpen != 0) {
        vx::PointerMap<int> keys;
        for (const auto &reference : wc.references)
            if (reference.key == 0)
                keys[reference.pObject] = 0;
        for (size_t i = 0; i < wc.numbered.size(); ++i) {
            int *pKey = keys.Find(wc.numbered[i]);
            if (pKey != nullptr && *pKey == 0)
                *pKey = static_cast<int>(i + 1);
        }
        int cKeys = static_cast<int>(wc.numbered.size());
        for (auto &reference : wc.references) {
            if (reference.key != 0)
                continue;
            int &key = *keys.Find(reference.pObject);
            if (key == 0)
                key = ++cKeys;
            reference.key = key;
        }
        wc.cOpen = 0;
    }
    return _Flush(wc, true);
}

RC _StructureReference(WRITE_CONTEXT &wc, const char *pszName, HSTRUCTURE hStructure)
{
    if (wc.byId) {
        _Reference(wc, pszName, hStructure);
        return RC_SUCCESS;
    }
    HSTRING hName = nullptr;
    StructureQueryName(hStructure, &hName);
    return _StringAttribute(wc.xml, pszName, hName);
}

// An element reference; for a structure-type element that of its structure.
RC _ElementReference(WRITE_CONTEXT &wc, const char *pszName, HSTRUCTUREELEMENT hElement)
{
    ELEMENT_TYPE kind = ELEMENT_NONE;
    StructureElementQueryType(hElement, &kind);
    HSTRUCTURE hStructure = nullptr;
    if (kind == ELEMENT_STRUCTURE)
        StructureElementStructureQueryStructure(hElement, &hStructure);
    _Reference(wc, pszName, hStructure != nullptr ? static_cast<const void *>(hStructure) : hElement);
    return RC_SUCCESS;
}

// ---- Elements -------------------------------------------------------------------------

// Repeat counts: the element's own count (its expression, or its number
// when it differs from what the parent element, or the default 1, would
// give); an inherited count is not written, the reader inherits it again.
RC _ElementRepeatWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent, bool bMax)
{
    BOOL bInherited = FALSE;
    RC rc = bMax ? StructureElementQueryRepeatMaxInherited(hElement, &bInherited)
                 : StructureElementQueryRepeatMinInherited(hElement, &bInherited);
    if (rc != RC_SUCCESS)
        return _Failure(rc);
    if (bInherited)
        return RC_SUCCESS;
    auto query = bMax ? StructureElementQueryRepeatMax : StructureElementQueryRepeatMin;
    INT64 number = 1;
    HSTRING hExpression = nullptr;
    if ((rc = query(hElement, &number, &hExpression, nullptr)) != RC_SUCCESS)
        return _Failure(rc);
    const char *pszName = bMax ? "repeatmax" : "repeatmin";
    if (hExpression != nullptr)
        return _StringAttribute(wc.xml, pszName, hExpression);
    INT64 parentNumber = 1;
    HSTRING hParentExpression = nullptr;
    if (hParent != nullptr && (rc = query(hParent, &parentNumber, &hParentExpression, nullptr)) != RC_SUCCESS)
        return _Failure(rc);
    if (number == parentNumber && hParentExpression == nullptr)
        return RC_SUCCESS;
    if ((rc = _IntAttribute(wc.xml, pszName, number)) != RC_SUCCESS)
        return _Failure(rc);
    return RC_SUCCESS;
}

RC _CommonAttributesWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    HSTRING hName = nullptr;
    StructureElementQueryName(hElement, &hName);
    RC rc = _StringAttribute(wc.xml, "name", hName);
    if (rc != RC_SUCCESS)
        return rc;
    BOOL bMustMatch = FALSE, bParentMustMatch = FALSE;
    StructureElementQueryMustMatch(hElement, &bMustMatch);
    if (hParent != nullptr)
        StructureElementQueryMustMatch(hParent, &bParentMustMatch);
    if (bMustMatch != bParentMustMatch && (rc = _BoolAttribute(wc.xml, "mustmatch", bMustMatch)) != RC_SUCCESS)
        return rc;
    // Numbered also when references go by name: an element reference
    // is a key either way.
    const int key = _Number(wc, hElement);
    if (wc.byId && (rc = _IntAttribute(wc.xml, "id", key)) != RC_SUCCESS)
        return _Failure(rc);
    BOOL bUnused = FALSE, bParentUnused = FALSE;
    StructureElementQueryUnused(hElement, &bUnused);
    if (hParent != nullptr)
        StructureElementQueryUnused(hParent, &bParentUnused);
    if (bUnused != bParentUnused && (rc = _BoolAttribute(wc.xml, "unused", bUnused)) != RC_SUCCESS)
        return rc;
    const RGB_COLOR *pColour = nullptr, *pParentColour = &BlackRgbColor;
    StructureElementQueryStrokeColor(hElement, &pColour);
    if (hParent != nullptr)
        StructureElementQueryStrokeColor(hParent, &pParentColour);
    if ((rc = _ColorWrite(*pColour, *pParentColour, "strokecolor", wc.xml)) != RC_SUCCESS)
        return rc;
    pParentColour = &WhiteRgbColor;
    StructureElementQueryFillColor(hElement, &pColour);
    if (hParent != nullptr)
        StructureElementQueryFillColor(hParent, &pParentColour);
    if ((rc = _ColorWrite(*pColour, *pParentColour, "fillcolor", wc.xml)) != RC_SUCCESS)
        return rc;
    if ((rc = _ElementRepeatWrite(wc, hElement, hParent, false)) != RC_SUCCESS)
        return rc;
    return _ElementRepeatWrite(wc, hElement, hParent, true);
}

// A comment or description the element answers as its own: one that is
// its parent element's (inherited) is given to it again by the reader.
HSTRING _OwnText(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent, RC (*pfQuery)(HSTRUCTUREELEMENT, HSTRING *))
{
    HSTRING hText = nullptr, hParentText = nullptr;
    pfQuery(hElement, &hText);
    if (hParent != nullptr)
        pfQuery(hParent, &hParentText);
    return hText != hParentText ? hText : nullptr;
}

// Minimum and maximum value, when set here (for number, binary, string and
// offset elements).
RC _MinMaxWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE display)
{
    static const struct {
        const char *pszName;
        RC (*pfInherited)(HSTRUCTUREELEMENT, BOOL *);
        RC (*pfQuery)(HSTRUCTUREELEMENT, HVALUE *);
    } s_rows[] = {{"minval", StructureElementQueryMinValueInherited, StructureElementQueryMinValue},
                  {"maxval", StructureElementQueryMaxValueInherited, StructureElementQueryMaxValue}};
    for (const auto &row : s_rows) {
        BOOL bInherited = FALSE;
        HVALUE hValue = nullptr;
        RC rc = row.pfInherited(hElement, &bInherited);
        if (rc == RC_SUCCESS && !bInherited)
            rc = row.pfQuery(hElement, &hValue);
        if (rc != RC_SUCCESS)
            return _Failure(rc);
        if (!bInherited && hValue != nullptr && (rc = _WriteValueAttribute(wc.xml, row.pszName, hValue, display)) !=
                                                    RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

// A fixed value; a mask's as the unsigned integer its bits make, in
// hexadecimal (the reader reads mask values as unsigned integers).
RC _FixedValueWrite(WRITE_CONTEXT &wc, HVALUE hValue, NUMBER_DISPLAY_TYPE display, bool bMask = false)
{
    RC rc = _StartElement(wc.xml, "fixedvalue");
    if (rc != RC_SUCCESS)
        return rc;
    HSTRING hName = nullptr, hDescription = nullptr;
    ValueQueryName(hValue, &hName);
    ValueQueryDescription(hValue, &hDescription);
    if (hName != nullptr && (rc = _StringAttribute(wc.xml, "name", hName)) != RC_SUCCESS)
        return rc;
    UINT64 bits = 0;
    if (bMask && ValueQueryNumberUnsigned(hValue, &bits) == RC_SUCCESS) {
        if ((rc = _FormatAttribute(wc.xml, "value", "0x%llX", bits)) != RC_SUCCESS)
            return _Failure(rc);
    } else if ((rc = _WriteValueAttribute(wc.xml, "value", hValue, display)) != RC_SUCCESS) {
        return rc;
    }
    if ((rc = _DescriptionWrite(wc.xml, hDescription)) != RC_SUCCESS)
        return rc;
    return _EndElement(wc.xml);
}

RC _WriteFixedValuesAndDescription(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent,
                                   NUMBER_DISPLAY_TYPE display, bool bFixedValues)
{
    HSTRING hDescription = _OwnText(hElement, hParent, StructureElementQueryDescription);
    RC rc = _DescriptionWrite(wc.xml, hDescription);
    if (rc != RC_SUCCESS || !bFixedValues)
        return rc;
    BOOL bInherited = FALSE;
    int cValues = 0;
    if ((rc = StructureElementQueryFixedValuesInherited(hElement, &bInherited)) != RC_SUCCESS ||
        (rc = StructureElementQueryFixedValueCount(hElement, &cValues)) != RC_SUCCESS)
        return _Failure(rc);
    if (bInherited || (hParent == nullptr && cValues == 0))
        return RC_SUCCESS;
    if ((rc = _StartElement(wc.xml, "fixedvalues")) != RC_SUCCESS)
        return rc;
    for (int i = 0; i < cValues; ++i) {
        HVALUE hValue = nullptr;
        if ((rc = StructureElementQueryFixedValue(hElement, i, &hValue)) != RC_SUCCESS)
            return _Failure(rc);
        if ((rc = _FixedValueWrite(wc, hValue, display)) != RC_SUCCESS)
            return rc;
    }
    return _EndElement(wc.xml);
}

// Whether the element answers its parent element's masks (it has none of
// its own): the reader gives them to it again through the parent.
bool _MasksInherited(HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent, int cMasks)
{
    int cParent = 0;
    if (hParent == nullptr || cMasks == 0 || StructureElementNumberQueryMaskCount(hParent, &cParent) != RC_SUCCESS ||
        cParent != cMasks)
        return false;
    for (int i = 0; i < cMasks; ++i) {
        HMASK hOwn = nullptr, hOther = nullptr;
        StructureElementNumberQueryMaskByIndex(hElement, i, &hOwn);
        StructureElementNumberQueryMaskByIndex(hParent, i, &hOther);
        if (hOwn != hOther)
            return false;
    }
    return true;
}

RC _MasksWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    int cMasks = 0;
    RC rc = StructureElementNumberQueryMaskCount(hElement, &cMasks);
    if (rc != RC_SUCCESS)
        return _Failure(rc);
    if (_MasksInherited(hElement, hParent, cMasks))
        return RC_SUCCESS;
    for (int i = 0; i < cMasks; ++i) {
        HMASK hMask = nullptr;
        if ((rc = StructureElementNumberQueryMaskByIndex(hElement, i, &hMask)) != RC_SUCCESS)
            return _Failure(rc);
        if ((rc = _StartElement(wc.xml, "mask")) != RC_SUCCESS)
            return rc;
        HSTRING hName = nullptr, hDescription = nullptr;
        UINT64 value = 0;
        MaskQueryName(hMask, &hName);
        MaskQueryDescription(hMask, &hDescription);
        MaskQueryValue(hMask, &value);
        if (hName != nullptr && (rc = _StringAttribute(wc.xml, "name", hName)) != RC_SUCCESS)
            return rc;
        if ((rc = _FormatAttribute(wc.xml, "value", "0x%llX", value)) != RC_SUCCESS)
            return _Failure(rc);
        if ((rc = _DescriptionWrite(wc.xml, hDescription)) != RC_SUCCESS)
            return rc;
        int cValues = 0;
        MaskQueryFixedValueCount(hMask, &cValues);
        for (int j = 0; j < cValues; ++j) {
            HVALUE hValue = nullptr;
            if ((rc = MaskQueryFixedValueByIndex(hMask, j, &hValue)) != RC_SUCCESS)
                return _Failure(rc);
            if ((rc = _FixedValueWrite(wc, hValue, NUMBER_DISPLAY_HEX, true)) != RC_SUCCESS)
                return rc;
        }
        if ((rc = _EndElement(wc.xml)) != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

RC _NumberWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    RC rc = RC_SUCCESS;
    BOOL bInherited = FALSE;
    NUMBER_TYPE type = NUMBER_TYPE_NONE;
    StructureElementNumberQueryTypeInherited(hElement, &bInherited);
    StructureElementNumberQueryType(hElement, &type);
    if (!bInherited && (type == NUMBER_INTEGER || type == NUMBER_FLOAT) &&
        (rc = _LiteralAttribute(wc.xml, "type", type == NUMBER_FLOAT ? "float" : "integer")) != RC_SUCCESS)
        return _Failure(rc);
    const LENGTH_DATA *pLength = nullptr;
    StructureElementQueryLengthData(hElement, &pLength, FALSE);
    if ((rc = _LengthDataWrite(pLength, "length", wc.xml, true)) != RC_SUCCESS)
        return rc;
    StructureElementNumberQuerySignedInherited(hElement, &bInherited);
    if (!bInherited) {
        SIGNED_TYPE sign = SIGNED_TYPE_NONE, other = SIGNED_TYPE_NONE;
        StructureElementNumberQuerySigned(hElement, &sign);
        if (hParent != nullptr) {
            StructureElementNumberQuerySigned(hParent, &other);
        } else {
            HSTRUCTURE hStructure = nullptr;
            StructureElementQueryEnclosingStructure(hElement, &hStructure);
            StructureQueryDefaultSigned(hStructure, &other);
        }
        if (sign != SIGNED_TYPE_NONE && sign != other &&
            (rc = _LiteralAttribute(wc.xml, "signed", sign == SIGNED_TYPE_SIGNED ? "yes" : "no")) !=
                RC_SUCCESS)
            return _Failure(rc);
    }
    StructureElementNumberQueryEndianessInherited(hElement, &bInherited);
    if (!bInherited) {
        ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
        StructureElementNumberQueryEndianess(hElement, &endian);
        if (endian != ENDIAN_TYPE_UNDEFINED && (rc = _EndiannessWrite(endian, wc.xml)) != RC_SUCCESS)
            return rc;
    }
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    StructureElementNumberQueryDisplay(hElement, &display);
    StructureElementNumberQueryDisplayInherited(hElement, &bInherited);
    // Decimal is the default, but an own decimal under a parent element
    // shown otherwise must be written or the reader inherits the other.
    if (!bInherited && _DisplayText(display) != nullptr && (display != NUMBER_DISPLAY_DECIMAL || hParent != nullptr) &&
        (rc = _LiteralAttribute(wc.xml, "display", _DisplayText(display))) != RC_SUCCESS)
        return _Failure(rc);
    if ((rc = _MinMaxWrite(wc, hElement, display)) != RC_SUCCESS)
        return rc;
    if ((rc = _WriteFixedValuesAndDescription(wc, hElement, hParent, display, true)) != RC_SUCCESS)
        return rc;
    return _MasksWrite(wc, hElement, hParent);
}

RC _BinaryWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    const LENGTH_DATA *pLength = nullptr;
    StructureElementQueryLengthData(hElement, &pLength, FALSE);
    RC rc = _LengthDataWrite(pLength, "length", wc.xml, true);
    if (rc == RC_SUCCESS)
        rc = _MinMaxWrite(wc, hElement, NUMBER_DISPLAY_HEX);
    if (rc == RC_SUCCESS)
        rc = _WriteFixedValuesAndDescription(wc, hElement, hParent, NUMBER_DISPLAY_HEX, true);
    return rc;
}

RC _StringWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    STRING_TYPE type = STRING_LENGTH_NONE;
    StructureElementStringQueryType(hElement, &type);
    const char *pszType = type == STRING_LENGTH_DELIMITER_TERMINATED ? "delimiter-terminated"
                          : type == STRING_LENGTH_PASCAL             ? "pascal"
                          : type == STRING_LENGTH_ZERO_TERMINATED    ? "zero-terminated"
                                                                     : "fixed-length";
    RC rc = _LiteralAttribute(wc.xml, "type", pszType);
    if (rc != RC_SUCCESS)
        return _Failure(rc);
    if (type == STRING_LENGTH_DELIMITER_TERMINATED) {
        const BYTEBUFFER *pDelimiter = nullptr;
        StructureElementStringQueryDelimiter(hElement, &pDelimiter);
        if (pDelimiter != nullptr && pDelimiter->cUsedEntries > 0) {
            std::string hex;
            static const char s_digits[] = "0123456789ABCDEF";
            for (UINT64 i = 0; i < pDelimiter->cUsedEntries; ++i) {
                hex.push_back(s_digits[pDelimiter->pEntries[i] >> 4]);
                hex.push_back(s_digits[pDelimiter->pEntries[i] & 0xF]);
            }
            if ((rc = _Attribute(wc.xml, "delimiter", hex)) != RC_SUCCESS)
                return rc;
        }
    } else if (type != STRING_LENGTH_ZERO_TERMINATED) {
        INT64 length = 0;
        HSTRING hExpression = nullptr;
        StructureElementStringQueryLength(hElement, &length, &hExpression, nullptr);
        if (hExpression != nullptr)
            rc = _StringAttribute(wc.xml, "length", hExpression);
        else if (type != STRING_LENGTH_PASCAL || length > 0)
            rc = _IntAttribute(wc.xml, "length", length);
        if (rc != RC_SUCCESS)
            return _Failure(rc);
    }
    BOOL bInherited = TRUE;
    ENCODING encoding = nullptr;
    StructureElementStringQueryEncodingInherited(hElement, &bInherited);
    StructureElementStringQueryEncoding(hElement, &encoding);
    if (!bInherited && encoding != nullptr && *encoding != '\0' &&
        (rc = _Attribute(wc.xml, "encoding", encoding)) != RC_SUCCESS)
        return rc;
    if ((rc = _MinMaxWrite(wc, hElement, NUMBER_DISPLAY_NONE)) != RC_SUCCESS)
        return rc;
    return _WriteFixedValuesAndDescription(wc, hElement, hParent, NUMBER_DISPLAY_NONE, true);
}

RC _CustomWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    HSCRIPT hScript = nullptr;
    StructureElementCustomQueryScript(hElement, &hScript);
    UNIQUE_ID id = 0;
    if (hScript != nullptr)
        ScriptQueryUniqueID(hScript, &id);
    RC rc = RC_SUCCESS;
    if (id != 0 && (rc = _IdAttribute(wc.xml, "script", id)) != RC_SUCCESS)
        return rc;
    const LENGTH_DATA *pLength = nullptr;
    StructureElementQueryLengthData(hElement, &pLength, FALSE);
    if ((rc = _LengthDataWrite(pLength, "length", wc.xml, true)) != RC_SUCCESS)
        return rc;
    // Custom elements have no values: no fixed values are written.
    return _WriteFixedValuesAndDescription(wc, hElement, hParent, NUMBER_DISPLAY_NONE, false);
}

RC _OffsetWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    const LENGTH_DATA *pLength = nullptr;
    StructureElementQueryLengthData(hElement, &pLength, FALSE);
    RC rc = _LengthDataWrite(pLength, "length", wc.xml, true);
    if (rc != RC_SUCCESS)
        return rc;
    BOOL bInherited = FALSE;
    StructureElementOffsetQueryEndianessInherited(hElement, &bInherited);
    if (!bInherited) {
        ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
        StructureElementOffsetQueryEndianess(hElement, &endian);
        if (endian != ENDIAN_TYPE_UNDEFINED && (rc = _EndiannessWrite(endian, wc.xml)) != RC_SUCCESS)
            return rc;
    }
    HSTRUCTURE hReferenced = nullptr;
    StructureElementOffsetQueryReferencedStructure(hElement, &hReferenced);
    if (hReferenced != nullptr && (rc = _StructureReference(wc, "references", hReferenced)) != RC_SUCCESS)
        return rc;
    HSTRUCTUREELEMENT hSize = nullptr, hRelative = nullptr;
    StructureElementOffsetQueryReferencedSizeElement(hElement, &hSize);
    if (hSize != nullptr && (rc = _ElementReference(wc, "referenced-size", hSize)) != RC_SUCCESS)
        return rc;
    StructureElementOffsetQueryRelativeToElement(hElement, &hRelative);
    if (hRelative != nullptr && (rc = _ElementReference(wc, "relative-to", hRelative)) != RC_SUCCESS)
        return rc;
    const LENGTH_DATA *pAdditional = nullptr;
    StructureElementOffsetQueryAdditionalOffsetData(hElement, &pAdditional, FALSE);
    if ((rc = _LengthDataWrite(pAdditional, "additional", wc.xml, false)) != RC_SUCCESS)
        return rc;
    StructureElementOffsetQueryFollowNullReferenceInherited(hElement, &bInherited);
    if (!bInherited) {
        BOOL bFollow = FALSE;
        StructureElementOffsetQueryFollowNullReference(hElement, &bFollow);
        if ((rc = _BoolAttribute(wc.xml, "follownullreference", bFollow)) != RC_SUCCESS)
            return rc;
    }
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    StructureElementOffsetQueryDisplay(hElement, &display);
    StructureElementOffsetQueryDisplayInherited(hElement, &bInherited);
    // Hex is the offsets' default; written only to override a parent.
    if (!bInherited && _DisplayText(display) != nullptr && (display != NUMBER_DISPLAY_HEX || hParent != nullptr) &&
        (rc = _LiteralAttribute(wc.xml, "display", _DisplayText(display))) != RC_SUCCESS)
        return _Failure(rc);
    if ((rc = _MinMaxWrite(wc, hElement, display)) != RC_SUCCESS)
        return rc;
    // The reader takes an offset's fixed values, so they are written too.
    return _WriteFixedValuesAndDescription(wc, hElement, hParent, display, true);
}

RC _GrammarRefWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    static const struct {
        const char *pszName;
        RC (*pfQuery)(HSTRUCTUREELEMENT, HSTRING *);
    } s_rows[] = {{"filename", StructureElementGrammarRefQueryFileName},
                  {"uti", StructureElementGrammarRefQueryUTI},
                  {"fileextension", StructureElementGrammarRefQueryFileExtension}};
    for (const auto &row : s_rows) {
        HSTRING hValue = nullptr;
        row.pfQuery(hElement, &hValue);
        RC rc = RC_SUCCESS;
        if (hValue != nullptr && (rc = _StringAttribute(wc.xml, row.pszName, hValue)) != RC_SUCCESS)
            return rc;
    }
    return _WriteFixedValuesAndDescription(wc, hElement, hParent, NUMBER_DISPLAY_NONE, false);
}

RC _ScriptElementWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    // Script elements have no values: no fixed values are written.
    RC rc = _WriteFixedValuesAndDescription(wc, hElement, hParent, NUMBER_DISPLAY_NONE, false);
    if (rc != RC_SUCCESS)
        return rc;
    HSCRIPT hScript = nullptr;
    StructureElementScriptQueryScript(hElement, &hScript);
    if (hScript != nullptr && (rc = _ScriptWrite(wc.xml, hScript)) != RC_SUCCESS)
        return _Failure(rc);
    return RC_SUCCESS;
}

RC _StructRefWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement, HSTRUCTUREELEMENT hParent)
{
    HSTRUCTURE hStructure = nullptr;
    StructureElementStructureRefQueryStructure(hElement, &hStructure);
    RC rc = RC_SUCCESS;
    if (hStructure != nullptr) {
        if (wc.byId) {
            rc = _StructureReference(wc, "structure", hStructure);
        } else {
            HSTRING hTarget = nullptr, hOwn = nullptr;
            StructureQueryName(hStructure, &hTarget);
            StructureElementQueryName(hElement, &hOwn);
            if (hTarget != nullptr && (hOwn == nullptr || StringCompare(hTarget, hOwn) != 0))
                rc = _StringAttribute(wc.xml, "structure", hTarget);
        }
        if (rc != RC_SUCCESS)
            return rc;
    }
    return _WriteFixedValuesAndDescription(wc, hElement, hParent, NUMBER_DISPLAY_NONE, false);
}

struct ELEMENT_WRITER_ROW {
    ELEMENT_TYPE kind;
    const char *pszTag;
    RC (*pfWrite)(WRITE_CONTEXT &, HSTRUCTUREELEMENT, HSTRUCTUREELEMENT);
    bool bAttachedScript; // the element's attached script is written
};

const ELEMENT_WRITER_ROW s_elementWriters[] = {
    {ELEMENT_BINARY, "binary", _BinaryWrite, true},
    {ELEMENT_CUSTOM, "custom", _CustomWrite, true},
    {ELEMENT_GRAMMAR_REF, "grammarref", _GrammarRefWrite, false},
    {ELEMENT_NUMBER, "number", _NumberWrite, true},
    {ELEMENT_STRING, "string", _StringWrite, true},
    {ELEMENT_OFFSET, "offset", _OffsetWrite, true},
    {ELEMENT_SCRIPT, "scriptelement", _ScriptElementWrite, true},
    {ELEMENT_STRUCTURE_REF, "structref", _StructRefWrite, true},
};

RC _StructureWrite(WRITE_CONTEXT &wc, HSTRUCTURE hStructure, HSTRUCTURE hNext = nullptr);
HSTRUCTURE _ImpliedBase(HSTRUCTURE hStructure);

// The structure and those it is nested in, up to its top-level structure.
void _MarkReferred(HSTRUCTURE hStructure, std::unordered_set<HSTRUCTURE> &referred)
{
    for (int guard = 0; hStructure != nullptr && guard < 100000 && referred.insert(hStructure).second; ++guard) {
        BOOL bTopLevel = FALSE;
        HSTRUCTURE hEnclosing = nullptr;
        if (StructureQueryIsBaseStructure(hStructure, &bTopLevel) != RC_SUCCESS || bTopLevel ||
            StructureQueryEnclosing(hStructure, &hEnclosing) != RC_SUCCESS)
            return;
        hStructure = hEnclosing;
    }
}

bool _EqualToParent(HSTRUCTUREELEMENT hElement);

// The structure of the parent element of the element that embeds the
// nested structure, or NULL.
HSTRUCTURE _ParentElementStructure(HSTRUCTURE hNested)
{
    HSTRUCTUREELEMENT hReferencing = nullptr, hParent = nullptr;
    HSTRUCTURE hStructure = nullptr;
    ELEMENT_TYPE kind = ELEMENT_NONE;
    if (StructureQueryReferencingElement(hNested, &hReferencing) == RC_SUCCESS && hReferencing != nullptr &&
        StructureElementQueryParent(hReferencing, &hParent) == RC_SUCCESS && hParent != nullptr &&
        StructureElementQueryType(hParent, &kind) == RC_SUCCESS && kind == ELEMENT_STRUCTURE)
        StructureElementStructureQueryStructure(hParent, &hStructure);
    return hStructure;
}

// What the structure and those nested in it refer to by key: a base the
// reader's same-name rule does not give, a building block, the structure
// of a structure reference or an offset.  A nested structure whose base is
// its element's parent's structure (a nameless one) names that base only
// where it is written: those go to `viaParent`.
void _CollectReferred(HSTRUCTURE hStructure, std::unordered_set<HSTRUCTURE> &referred,
                      std::vector<HSTRUCTURE> &viaParent, int depth)
{
    HSTRUCTURE hBase = nullptr, hBlock = nullptr;
    StructureQueryParent(hStructure, &hBase);
    if (hBase != nullptr && hBase != _ImpliedBase(hStructure)) {
        if (hBase == _ParentElementStructure(hStructure))
            viaParent.push_back(hStructure);
        else
            _MarkReferred(hBase, referred);
    }
    StructureQueryBuildingBlock(hStructure, &hBlock);
    _MarkReferred(hBlock, referred);
    if (depth > 1000)
        return;
    HSTRUCTUREELEMENT *pElements = StructureElements(hStructure);
    const int cElements = StructureElementCountOf(hStructure);
    for (int i = 0; i < cElements; ++i) {
        HSTRUCTUREELEMENT hElement = pElements[i];
        HSTRUCTURE hTarget = nullptr;
        if (hElement == nullptr)
            continue;
        switch (hElement->kind.type) {
        case ELEMENT_STRUCTURE:
            if (StructureElementStructureQueryStructure(hElement, &hTarget) == RC_SUCCESS && hTarget != nullptr)
                _CollectReferred(hTarget, referred, viaParent, depth + 1);
            break;
        case ELEMENT_STRUCTURE_REF:
            if (StructureElementStructureRefQueryStructure(hElement, &hTarget) == RC_SUCCESS)
                _MarkReferred(hTarget, referred);
            break;
        case ELEMENT_OFFSET:
            if (StructureElementOffsetQueryReferencedStructure(hElement, &hTarget) == RC_SUCCESS)
                _MarkReferred(hTarget, referred);
            break;
        default:
            break;
        }
    }
}

bool _IsReferred(WRITE_CONTEXT &wc, HSTRUCTURE hNested)
{
    if (!wc.bReferredKnown) {
        wc.bReferredKnown = true;
        std::vector<HSTRUCTURE> viaParent;
        int cNodes = 0;
        GrammarQueryNodeCount(wc.grammar, &cNodes);
        for (int i = 0; i < cNodes; ++i) {
            HSTRUCTURE hStructure = nullptr;
            if (GrammarQueryNodeByIndex(wc.grammar, i, &hStructure) == RC_SUCCESS && hStructure != nullptr)
                _CollectReferred(hStructure, wc.referred, viaParent, 0);
        }
        // One that is written, because it differs from its parent element's
        // or is referred to itself, names its base: that is written too,
        // which may make another one written.
        for (bool bMore = true; bMore;) {
            bMore = false;
            for (HSTRUCTURE h : viaParent) {
                HSTRUCTURE hBase = nullptr;
                HSTRUCTUREELEMENT hReferencing = nullptr;
                StructureQueryParent(h, &hBase);
                StructureQueryReferencingElement(h, &hReferencing);
                if (hBase == nullptr || wc.referred.count(hBase) != 0 ||
                    (wc.referred.count(h) == 0 && hReferencing != nullptr && _EqualToParent(hReferencing)))
                    continue;
                _MarkReferred(hBase, wc.referred);
                bMore = true;
            }
        }
    }
    return wc.referred.count(hNested) != 0;
}

// An element equal to its base element is filled in again by the reader,
// unless others refer to it (they need its key) or it carries a comment of
// its own.
bool _EqualToParent(HSTRUCTUREELEMENT hElement)
{
    HSTRUCTUREELEMENT hParent = nullptr;
    StructureElementQueryParent(hElement, &hParent);
    if (hParent == nullptr || _OwnText(hElement, hParent, StructureElementQueryComment) != nullptr)
        return false;
    ELEMENT_TYPE kind = ELEMENT_NONE;
    StructureElementQueryType(hElement, &kind);
    if (kind == ELEMENT_STRUCTURE) {
        HSTRUCTURE hNested = nullptr;
        HSTRING hComment = nullptr;
        StructureElementStructureQueryStructure(hElement, &hNested);
        if (hNested != nullptr)
            StructureQueryComment(hNested, &hComment);
        if (hComment != nullptr)
            return false;
    }
    int cStrong = 0;
    StructureElementQueryStrongRefCount(hElement, &cStrong);
    return cStrong == 0 && CompareStructureElements(hElement, hParent) == 0;
}

// So is a nested structure, unless others refer to it or to a structure
// nested in it.
bool _ElementLeftOut(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement)
{
    if (!_EqualToParent(hElement))
        return false;
    ELEMENT_TYPE kind = ELEMENT_NONE;
    HSTRUCTURE hNested = nullptr;
    StructureElementQueryType(hElement, &kind);
    return kind != ELEMENT_STRUCTURE || StructureElementStructureQueryStructure(hElement, &hNested) != RC_SUCCESS ||
           hNested == nullptr || !_IsReferred(wc, hNested);
}

// Writing an element reads its record, what the record points to (the
// Strings of its name, comment, description and length expression, its
// minimum, maximum and fixed values) and the texts of those Strings, each
// wherever the allocator put it.  A big grammar outgrows the caches, and
// one element at a time every step along that chain of pointers would wait
// for memory in turn.  So while an element is written, the processor is
// asked for what the next few will read, one step of the chain per element
// ahead: the record kRecordAhead elements ahead, what the record one
// element nearer points to (that record was asked for while the element
// before was written), and so on down to the texts of the next element's
// fixed values' names.  Each step only follows pointers that the step
// before brought in, so asking does not wait, and writing one element
// (some hundreds of nanoseconds) takes longer than a trip to memory, so
// what is asked for has come when it is read.  Asking for a few lines per
// element, rather than for a whole structure at once, keeps the lines
// under way within what the core can track, and the waiting for them
// behind the writing.
constexpr int kRecordAhead = 5;
// About the sizes of a String's and a Value's records: the fields read may
// lie on their second or third cache line.
constexpr size_t kStringRecordBytes = 96;
constexpr size_t kValueRecordBytes = 144;
// Fixed values asked for ahead, of each element.
constexpr int kFixedValuesAhead = 4;

// Asks for the cb bytes at pv.  A prefetch is no effect the compiler has to
// keep: a function that only asks (this one, or one that calls only it) is
// taken for one that does nothing, and its calls are dropped.  The empty
// volatile asm counts as an effect and keeps them.
inline void _PrefetchBytes(const void *pv, size_t cb)
{
    if (pv == nullptr)
        return;
    const char *p = static_cast<const char *>(pv);
    for (size_t offset = 0; offset < cb; offset += 64)
        __builtin_prefetch(p + offset);
    __builtin_prefetch(p + cb - 1);
    asm volatile("");
}

// The elements of a structure and then those of the structure written after
// it (when known), as one sequence for asking ahead.
struct ELEMENTS_AHEAD {
    HSTRUCTUREELEMENT *pElements = nullptr;
    int cElements = 0;
    HSTRUCTUREELEMENT *pNext = nullptr;
    int cNext = 0;

    HSTRUCTUREELEMENT At(int i) const
    {
        if (i < cElements)
            return pElements[i];
        i -= cElements;
        return i < cNext ? pNext[i] : nullptr;
    }
};

// pfAsk(name) for the names of the element's first kFixedValuesAhead fixed
// values.
template <typename F>
void _ForFixedValueNames(HSTRUCTUREELEMENT h, F pfAsk)
{
    const HVALUE *pValues = static_cast<const HVALUE *>(h->fixedValues.pEntries);
    for (int k = 0; k < h->fixedValues.cUsedEntries && k < kFixedValuesAhead; ++k) {
        HSTRING hName = nullptr;
        if (pValues[k] != nullptr && ValueQueryName(pValues[k], &hName) == RC_SUCCESS)
            pfAsk(hName);
    }
}

// The steps, from the far end of the chain to the near one (the last, the
// fixed values' names' texts, for the element after i).  i is the element
// about to be written.
void _PrefetchAhead(const ELEMENTS_AHEAD &ahead, int i)
{
    if (HSTRUCTUREELEMENT h = ahead.At(i + kRecordAhead))
        _PrefetchBytes(h, sizeof(_StructureElement));
    if (HSTRUCTUREELEMENT h = ahead.At(i + kRecordAhead - 1)) {
        _PrefetchBytes(h->name, kStringRecordBytes);
        _PrefetchBytes(h->comment, kStringRecordBytes);
        _PrefetchBytes(h->description, kStringRecordBytes);
        _PrefetchBytes(h->minValue, kValueRecordBytes);
        _PrefetchBytes(h->maxValue, kValueRecordBytes);
        _PrefetchBytes(h->fixedValues.pEntries, sizeof(HVALUE) * kFixedValuesAhead);
        if (const LENGTH_DATA *pLength = DataDescLengthPrefix(&h->kind))
            _PrefetchBytes(pLength->expression, kStringRecordBytes);
    }
    if (HSTRUCTUREELEMENT h = ahead.At(i + kRecordAhead - 2)) {
        StringPrefetchText(h->name);
        StringPrefetchText(h->comment);
        StringPrefetchText(h->description);
        if (const LENGTH_DATA *pLength = DataDescLengthPrefix(&h->kind))
            StringPrefetchText(pLength->expression);
        const HVALUE *pValues = static_cast<const HVALUE *>(h->fixedValues.pEntries);
        for (int k = 0; k < h->fixedValues.cUsedEntries && k < kFixedValuesAhead; ++k)
            _PrefetchBytes(pValues[k], kValueRecordBytes);
    }
    if (HSTRUCTUREELEMENT h = ahead.At(i + kRecordAhead - 3))
        _ForFixedValueNames(h, [](HSTRING hName) { _PrefetchBytes(hName, kStringRecordBytes); });
    if (HSTRUCTUREELEMENT h = ahead.At(i + kRecordAhead - 4))
        _ForFixedValueNames(h, StringPrefetchText);
}

RC _ElementWrite(WRITE_CONTEXT &wc, HSTRUCTUREELEMENT hElement)
{
    HSTRUCTUREELEMENT hParent = nullptr;
    StructureElementQueryParent(hElement, &hParent);
    HSTRING hComment = _OwnText(hElement, hParent, StructureElementQueryComment);
    if (_ElementLeftOut(wc, hElement))
        return RC_SUCCESS;
    RC rc = _CommentWrite(wc.xml, hComment);
    if (rc != RC_SUCCESS)
        return rc;
    ELEMENT_TYPE kind = ELEMENT_NONE;
    StructureElementQueryType(hElement, &kind);
    if (kind == ELEMENT_STRUCTURE) {
        HSTRUCTURE hNested = nullptr;
        StructureElementStructureQueryStructure(hElement, &hNested);
        if (hNested != nullptr)
            return _StructureWrite(wc, hNested);
    }
    const ELEMENT_WRITER_ROW *pRow = nullptr;
    for (const ELEMENT_WRITER_ROW &row : s_elementWriters) {
        if (row.kind == kind)
            pRow = &row;
    }
    if (pRow == nullptr) {
        // Not written, but it keeps its key: the keys of the elements after
        // it stay what they were.
        _Number(wc, hElement);
        if (kind != ELEMENT_STRUCTURE)
            TRACE_FATAL("Element type '%d' not yet implemented", static_cast<int>(kind));
        return RC_SUCCESS;
    }
    if ((rc = _StartElement(wc.xml, pRow->pszTag)) != RC_SUCCESS ||
        (rc = _CommonAttributesWrite(wc, hElement, hParent)) != RC_SUCCESS ||
        (rc = pRow->pfWrite(wc, hElement, hParent)) != RC_SUCCESS)
        return rc;
    if (pRow->bAttachedScript) {
        HSCRIPT hScript = nullptr;
        StructureElementQueryScript(hElement, &hScript);
        SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
        if (hScript != nullptr)
            ScriptQueryLanguage(hScript, &language);
        if (hScript != nullptr && language != SCRIPT_LANGUAGE_UNKNOWN &&
            (rc = _ScriptWrite(wc.xml, hScript)) != RC_SUCCESS)
            return _Failure(rc);
    }
    return _EndElement(wc.xml);
}

// ---- Structures ------------------------------------------------------------------------

RC _StructureRepeatWrite(WRITE_CONTEXT &wc, HSTRUCTURE hStructure, HSTRUCTURE hBase, bool bMax)
{
    BOOL bInherited = FALSE;
    RC rc = bMax ? StructureQueryRepeatMaxInherited(hStructure, &bInherited)
                 : StructureQueryRepeatMinInherited(hStructure, &bInherited);
    if (rc != RC_SUCCESS)
        return _Failure(rc);
    if (bInherited)
        return RC_SUCCESS;
    auto query = bMax ? StructureQueryRepeatMax : StructureQueryRepeatMin;
    INT64 number = 1, baseNumber = 1;
    HSTRING hExpression = nullptr, hBaseExpression = nullptr;
    if ((rc = query(hStructure, &number, &hExpression, nullptr)) != RC_SUCCESS)
        return _Failure(rc);
    const char *pszName = bMax ? "repeatmax" : "repeatmin";
    if (hExpression != nullptr)
        return _StringAttribute(wc.xml, pszName, hExpression);
    if (hBase != nullptr && (rc = query(hBase, &baseNumber, &hBaseExpression, nullptr)) != RC_SUCCESS)
        return _Failure(rc);
    if (number == baseNumber && hBaseExpression == nullptr)
        return RC_SUCCESS;
    if ((rc = _IntAttribute(wc.xml, pszName, number)) != RC_SUCCESS)
        return _Failure(rc);
    return RC_SUCCESS;
}

// A colour set here is written unless the structure shows it without the
// attribute too: its base's colour, else (without a base, or a base without
// colour) its enclosing structure's, else black or white.  A nested
// structure set to white inside a coloured one keeps its white.
RC _StructureColourWrite(WRITE_CONTEXT &wc, HSTRUCTURE hStructure, HSTRUCTURE hBase, bool bFill)
{
    auto query = bFill ? StructureQueryFillColor : StructureQueryStrokeColor;
    BOOL bInherited = TRUE;
    const RGB_COLOR *pColour = nullptr, *pBaseColour = nullptr;
    if (bFill)
        StructureQueryFillColorInherited(hStructure, &bInherited);
    else
        StructureQueryStrokeColorInherited(hStructure, &bInherited);
    query(hStructure, &pColour);
    if (bInherited || pColour == nullptr)
        return RC_SUCCESS;
    if (hBase != nullptr)
        query(hBase, &pBaseColour);
    HSTRUCTURE hEnclosing = nullptr;
    if (pBaseColour == nullptr && StructureQueryEnclosing(hStructure, &hEnclosing) == RC_SUCCESS &&
        hEnclosing != nullptr)
        query(hEnclosing, &pBaseColour);
    if (pBaseColour == nullptr)
        pBaseColour = bFill ? &WhiteRgbColor : &BlackRgbColor;
    return _ColorWrite(*pColour, *pBaseColour, bFill ? "fillcolor" : "strokecolor", wc.xml);
}

// The base the reader gives a nested structure without "extends": the
// structure of the element named like it in its enclosing structure's
// base.  A top-level structure has none, so its base is always written; a
// nested one's only when it is another (a base named in the file).
HSTRUCTURE _ImpliedBase(HSTRUCTURE hStructure)
{
    BOOL bTopLevel = FALSE;
    StructureQueryIsBaseStructure(hStructure, &bTopLevel);
    HSTRUCTURE hEnclosing = nullptr, hOuterBase = nullptr, hImplied = nullptr;
    HSTRING hName = nullptr;
    if (bTopLevel || StructureQueryEnclosing(hStructure, &hEnclosing) != RC_SUCCESS || hEnclosing == nullptr ||
        StructureQueryParent(hEnclosing, &hOuterBase) != RC_SUCCESS || hOuterBase == nullptr ||
        StructureQueryName(hStructure, &hName) != RC_SUCCESS || hName == nullptr)
        return nullptr;
    HSTRUCTUREELEMENT hSame = nullptr;
    BOOL bFound = FALSE;
    ELEMENT_TYPE kind = ELEMENT_NONE;
    if (StructureQueryElementByName(hOuterBase, hName, &hSame, &bFound) == RC_SUCCESS && bFound &&
        StructureElementQueryType(hSame, &kind) == RC_SUCCESS && kind == ELEMENT_STRUCTURE)
        StructureElementStructureQueryStructure(hSame, &hImplied);
    return hImplied;
}

RC _StructureAttributesWrite(WRITE_CONTEXT &wc, HSTRUCTURE hStructure)
{
    XmlOut &xml = wc.xml;
    RC rc = RC_SUCCESS;
    HSTRING hName = nullptr;
    StructureQueryName(hStructure, &hName);
    if (hName != nullptr && (rc = _StringAttribute(xml, "name", hName)) != RC_SUCCESS)
        return rc;
    const int key = _Number(wc, hStructure, true);
    if (wc.byId && (rc = _IntAttribute(xml, "id", key)) != RC_SUCCESS)
        return _Failure(rc);
    LENGTH_DATA *pLength = nullptr;
    StructureQueryLengthData(hStructure, &pLength);
    if ((rc = _LengthDataWrite(pLength, "length", xml, true)) != RC_SUCCESS)
        return rc;
    BOOL bSet = FALSE;
    StructureQueryAlignmentSet(hStructure, &bSet);
    if (bSet) {
        UINT64 alignment = 0;
        StructureQueryAlignment(hStructure, &alignment);
        if ((rc = _IntAttribute(xml, "alignment", static_cast<INT64>(alignment))) != RC_SUCCESS)
            return _Failure(rc);
    }
    HSTRUCTUREELEMENT hCount = nullptr;
    StructureQueryRepeatCountElement(hStructure, &hCount);
    if (hCount != nullptr && (rc = _ElementReference(wc, "repeat", hCount)) != RC_SUCCESS)
        return rc;
    HSTRUCTURE hBase = nullptr;
    StructureQueryParent(hStructure, &hBase);
    if ((rc = _StructureRepeatWrite(wc, hStructure, hBase, false)) != RC_SUCCESS ||
        (rc = _StructureRepeatWrite(wc, hStructure, hBase, true)) != RC_SUCCESS)
        return rc;
    if (hBase != nullptr && hBase != _ImpliedBase(hStructure) &&
        (rc = _StructureReference(wc, "extends", hBase)) != RC_SUCCESS)
        return rc;
    HSTRUCTURE hBlock = nullptr;
    StructureQueryBuildingBlock(hStructure, &hBlock);
    if (hBlock != nullptr && (rc = _StructureReference(wc, "consists-of", hBlock)) != RC_SUCCESS)
        return rc;
    BOOL bInherited = TRUE;
    StructureQueryDefaultEncodingInherited(hStructure, &bInherited);
    if (!bInherited) {
        ENCODING encoding = nullptr;
        StructureQueryDefaultEncoding(hStructure, &encoding);
        if (encoding != nullptr && *encoding != '\0' && (rc = _Attribute(xml, "encoding", encoding)) != RC_SUCCESS)
            return rc;
    }
    StructureQueryDefaultEndianessInherited(hStructure, &bInherited);
    if (!bInherited) {
        ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
        StructureQueryDefaultEndianess(hStructure, &endian);
        if (endian != ENDIAN_TYPE_UNDEFINED && (rc = _EndiannessWrite(endian, xml)) != RC_SUCCESS)
            return rc;
    }
    StructureQueryDefaultSignedInherited(hStructure, &bInherited);
    if (!bInherited) {
        SIGNED_TYPE sign = SIGNED_TYPE_NONE;
        StructureQueryDefaultSigned(hStructure, &sign);
        if (sign != SIGNED_TYPE_NONE &&
            (rc = _LiteralAttribute(xml, "signed", sign == SIGNED_TYPE_SIGNED ? "yes" : "no")) != RC_SUCCESS)
            return _Failure(rc);
    }
    if ((rc = _StructureColourWrite(wc, hStructure, hBase, false)) != RC_SUCCESS ||
        (rc = _StructureColourWrite(wc, hStructure, hBase, true)) != RC_SUCCESS)
        return rc;
    // Order and length offset: written where they differ from what the
    // base structure (or the default) gives, so a derived structure lists
    // only what it changes.
    ORDER_TYPE order = ORDER_TYPE_NONE, baseOrder = ORDER_TYPE_FIXED;
    StructureQueryOrder(hStructure, &order);
    if (hBase != nullptr)
        StructureQueryOrder(hBase, &baseOrder);
    StructureQueryOrderInherited(hStructure, &bInherited);
    bool bVariable = order == ORDER_TYPE_VARIABLE, bBaseVariable = baseOrder == ORDER_TYPE_VARIABLE;
    if (!bInherited && bVariable != bBaseVariable &&
        (rc = _LiteralAttribute(xml, "order", bVariable ? "variable" : "fixed")) != RC_SUCCESS)
        return _Failure(rc);
    int32_t lengthOffset = 0, baseLengthOffset = 0;
    StructureQueryLengthOffset(hStructure, &lengthOffset);
    if (hBase != nullptr)
        StructureQueryLengthOffset(hBase, &baseLengthOffset);
    if (lengthOffset != baseLengthOffset &&
        (rc = _IntAttribute(xml, "lengthoffset", lengthOffset)) != RC_SUCCESS)
        return _Failure(rc);
    BOOL bFloating = FALSE;
    StructureQueryFloating(hStructure, &bFloating);
    if (bFloating && (rc = _LiteralAttribute(xml, "floating", "yes")) != RC_SUCCESS)
        return _Failure(rc);
    StructureQueryDebugInherited(hStructure, &bInherited);
    if (!bInherited) {
        BOOL bDebug = FALSE;
        StructureQueryDebug(hStructure, &bDebug);
        if ((rc = _BoolAttribute(xml, "debug", bDebug)) != RC_SUCCESS)
            return rc;
    }
    return RC_SUCCESS;
}

// hNext: the structure written after this one, whose first elements are
// asked for ahead while the last ones of this one are written.
RC _StructureWrite(WRITE_CONTEXT &wc, HSTRUCTURE hStructure, HSTRUCTURE hNext)
{
    HSTRING hComment = nullptr;
    StructureQueryComment(hStructure, &hComment);
    RC rc = _CommentWrite(wc.xml, hComment);
    if (rc != RC_SUCCESS)
        return rc;
    if ((rc = _StartElement(wc.xml, "structure")) != RC_SUCCESS ||
        (rc = _StructureAttributesWrite(wc, hStructure)) != RC_SUCCESS)
        return rc;
    HSTRING hDescription = nullptr;
    StructureQueryDescription(hStructure, &hDescription);
    if ((rc = _DescriptionWrite(wc.xml, hDescription)) != RC_SUCCESS)
        return rc;
    int cElements = 0;
    StructureQueryElementCount(hStructure, &cElements);
    ELEMENTS_AHEAD ahead{StructureElements(hStructure), StructureElementCountOf(hStructure)};
    if (hNext != nullptr) {
        ahead.pNext = StructureElements(hNext);
        ahead.cNext = StructureElementCountOf(hNext);
    }
    for (int i = 0; i < cElements; ++i) {
        _PrefetchAhead(ahead, i);
        HSTRUCTUREELEMENT hElement = nullptr;
        if ((rc = StructureQueryElementByIndex(hStructure, i, &hElement)) != RC_SUCCESS)
            return _Failure(rc);
        if ((rc = _ElementWrite(wc, hElement)) != RC_SUCCESS || (rc = _Flush(wc, false)) != RC_SUCCESS)
            return rc;
    }
    return _EndElement(wc.xml);
}

// ---- The grammar --------------------------------------------------------------------------

// The top-level structure of the grammar that holds the structure (itself
// when it is one), or NULL.
HSTRUCTURE _TopLevelOf(HSTRUCTURE hStructure, const std::unordered_set<HSTRUCTURE> &nodes)
{
    for (size_t guard = 0; hStructure != nullptr && guard <= nodes.size() + 1000; ++guard) {
        if (nodes.count(hStructure) != 0)
            return hStructure;
        HSTRUCTURE hEnclosing = nullptr;
        if (StructureQueryEnclosing(hStructure, &hEnclosing) != RC_SUCCESS)
            return nullptr;
        hStructure = hEnclosing;
    }
    return nullptr;
}

// Adds the top-level structure that holds the structure to the holders,
// unless it is hTop or there already.
void _AddHolder(HSTRUCTURE hStructure, HSTRUCTURE hTop, const std::unordered_set<HSTRUCTURE> &nodes,
                std::vector<HSTRUCTURE> &holders)
{
    HSTRUCTURE hHolder = hStructure != nullptr ? _TopLevelOf(hStructure, nodes) : nullptr;
    if (hHolder != nullptr && hHolder != hTop && std::find(holders.begin(), holders.end(), hHolder) == holders.end())
        holders.push_back(hHolder);
}

// The top-level structures other than hTop that hold the base of the
// structure or of a structure nested in it, or the element an offset among
// their elements is relative to.
void _EarlierHolders(HSTRUCTURE hStructure, HSTRUCTURE hTop, const std::unordered_set<HSTRUCTURE> &nodes,
                     std::vector<HSTRUCTURE> &holders, int depth)
{
    HSTRUCTURE hBase = nullptr;
    StructureQueryParent(hStructure, &hBase);
    _AddHolder(hBase, hTop, nodes, holders);
    if (depth > 1000)
        return;
    // Only each element's type is read here (and an offset's relative-to
    // link), so only the line that holds it is asked for ahead.  Asking for
    // all that the writing needs (as the writing pass does) would bring a
    // big grammar's records in twice: by the time the writing gets to them,
    // what this pass brought is gone.
    HSTRUCTUREELEMENT *pElements = StructureElements(hStructure);
    const int cElements = StructureElementCountOf(hStructure);
    for (int i = 0; i < cElements; ++i) {
        if (i + kTypeAhead < cElements && pElements[i + kTypeAhead] != nullptr)
            __builtin_prefetch(&pElements[i + kTypeAhead]->kind.type);
        HSTRUCTUREELEMENT hElement = pElements[i];
        if (hElement == nullptr)
            continue;
        HSTRUCTURE hNested = nullptr;
        if (hElement->kind.type == ELEMENT_STRUCTURE &&
            StructureElementStructureQueryStructure(hElement, &hNested) == RC_SUCCESS && hNested != nullptr)
            _EarlierHolders(hNested, hTop, nodes, holders, depth + 1);
        HSTRUCTUREELEMENT hRelative = nullptr;
        if (hElement->kind.type == ELEMENT_OFFSET &&
            StructureElementOffsetQueryRelativeToElement(hElement, &hRelative) == RC_SUCCESS && hRelative != nullptr) {
            // A structure-type element stands for its structure (a
            // top-level structure's element is in no structure of the
            // grammar).
            HSTRUCTURE hTarget = nullptr;
            ELEMENT_TYPE kind = ELEMENT_NONE;
            StructureElementQueryType(hRelative, &kind);
            if (kind == ELEMENT_STRUCTURE)
                StructureElementStructureQueryStructure(hRelative, &hTarget);
            if (hTarget == nullptr)
                StructureElementQueryEnclosingStructure(hRelative, &hTarget);
            _AddHolder(hTarget, hTop, nodes, holders);
        }
    }
}

// The reader derives a structure's elements from its base only when the
// base has been read completely (it puts off a structure whose base comes
// later), and an offset finds the element it is relative to only among
// those read before it: a top-level structure is written after those that
// hold the bases of it and of the structures nested in it, and those that
// hold what its offsets are relative to; the rest keeps the grammar's
// order.  Structures that hold each other's bases or targets keep that
// order too.
RC _WritingOrder(HGRAMMAR hGrammar, std::vector<HSTRUCTURE> &order)
{
    int cNodes = 0;
    GrammarQueryNodeCount(hGrammar, &cNodes);
    std::vector<HSTRUCTURE> nodes;
    for (int i = 0; i < cNodes; ++i) {
        HSTRUCTURE hStructure = nullptr;
        RC rc = GrammarQueryNodeByIndex(hGrammar, i, &hStructure);
        if (rc != RC_SUCCESS)
            return _Failure(rc);
        nodes.push_back(hStructure);
    }
    const std::unordered_set<HSTRUCTURE> nodeSet(nodes.begin(), nodes.end());
    std::unordered_map<HSTRUCTURE, std::vector<HSTRUCTURE>> holders;
    for (HSTRUCTURE hStructure : nodes)
        _EarlierHolders(hStructure, hStructure, nodeSet, holders[hStructure], 0);
    // Depth first, without recursion: each frame is a structure and the
    // index of its next holder.
    enum { NEW, OPEN, PLACED };
    std::unordered_map<HSTRUCTURE, int> state;
    for (HSTRUCTURE hStart : nodes) {
        if (state[hStart] != NEW)
            continue;
        std::vector<std::pair<HSTRUCTURE, size_t>> stack{{hStart, 0}};
        state[hStart] = OPEN;
        while (!stack.empty()) {
            auto &frame = stack.back();
            const std::vector<HSTRUCTURE> &next = holders[frame.first];
            if (frame.second < next.size()) {
                HSTRUCTURE hHolder = next[frame.second++];
                if (state[hHolder] == NEW) {
                    state[hHolder] = OPEN;
                    stack.push_back({hHolder, 0});
                }
                continue;
            }
            state[frame.first] = PLACED;
            order.push_back(frame.first);
            stack.pop_back();
        }
    }
    return RC_SUCCESS;
}

// The grammar's attributes, description and scripts.
RC _GrammarHeaderWrite(WRITE_CONTEXT &wc, HGRAMMAR hGrammar)
{
    XmlOut &xml = wc.xml;
    RC rc = RC_SUCCESS;
    HSTRING hText = nullptr;
    GrammarQueryName(hGrammar, &hText);
    if (hText != nullptr && (rc = _StringAttribute(xml, "name", hText)) != RC_SUCCESS)
        return rc;
    HSTRUCTURE hStart = nullptr;
    GrammarQueryStartNode(hGrammar, &hStart);
    if (hStart != nullptr && (rc = _StructureReference(wc, "start", hStart)) != RC_SUCCESS)
        return rc;
    static const struct {
        const char *pszName;
        RC (*pfQuery)(HGRAMMAR, HSTRING *);
    } s_texts[] = {{"author", GrammarQueryAuthor},
                   {"email", GrammarQueryEmail},
                   {"fileextension", GrammarQueryFileExtension},
                   {"uti", GrammarQueryUTI}};
    for (const auto &row : s_texts) {
        hText = nullptr;
        row.pfQuery(hGrammar, &hText);
        if (hText != nullptr && (rc = _StringAttribute(xml, row.pszName, hText)) != RC_SUCCESS)
            return rc;
    }
    BOOL bComplete = FALSE;
    GrammarQueryComplete(hGrammar, &bComplete);
    if (bComplete && (rc = _LiteralAttribute(xml, "complete", "yes")) != RC_SUCCESS)
        return _Failure(rc);
    hText = nullptr;
    GrammarQueryDescription(hGrammar, &hText);
    if ((rc = _DescriptionWrite(xml, hText)) != RC_SUCCESS)
        return rc;
    GROWARRAY scripts;
    GrowArrayInit(&scripts, sizeof(HSCRIPT), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    // Writing may throw (out of memory): the array goes on every path.
    vx::ScopeExit clearScripts([&scripts] { GrowArrayClear(&scripts, FALSE); });
    rc = GrammarQueryScriptArray(hGrammar, &scripts);
    if (rc == RC_SUCCESS && scripts.cUsedEntries > 0) {
        rc = _StartElement(xml, "scripts");
        for (int i = 0; i < scripts.cUsedEntries && rc == RC_SUCCESS; ++i)
            rc = _ScriptWrite(xml, static_cast<HSCRIPT *>(scripts.pEntries)[i]);
        if (rc == RC_SUCCESS)
            rc = _EndElement(xml);
    }
    if (rc != RC_SUCCESS)
        return _Failure(rc);
    return RC_SUCCESS;
}

RC _GrammarBodyWrite(WRITE_CONTEXT &wc, HGRAMMAR hGrammar)
{
    XmlOut &xml = wc.xml;
    RC rc = RC_SUCCESS;
    std::vector<HSTRUCTURE> order;
    if ((rc = _WritingOrder(hGrammar, order)) != RC_SUCCESS)
        return rc;
    if ((rc = _StartElement(xml, "grammar")) != RC_SUCCESS ||
        (rc = _GrammarHeaderWrite(wc, hGrammar)) != RC_SUCCESS)
        return rc;
    for (size_t k = 0; k < order.size(); ++k) {
        HSTRUCTURE hNext = k + 1 < order.size() ? order[k + 1] : nullptr;
        if ((rc = _StructureWrite(wc, order[k], hNext)) != RC_SUCCESS)
            return rc;
    }
    return _EndElement(xml);
}

RC _DocumentWrite(WRITE_CONTEXT &wc, HGRAMMAR hGrammar, const char *pszVersion)
{
    XmlOut &xml = wc.xml;
    xml.Declaration();
    RC rc = _StartElement(xml, "zelm");
    if (rc == RC_SUCCESS && pszVersion != nullptr)
        rc = _Attribute(xml, "version", pszVersion);
    wc.grammar = hGrammar;
    if (rc == RC_SUCCESS && hGrammar != nullptr)
        rc = _GrammarBodyWrite(wc, hGrammar);
    if (rc == RC_SUCCESS)
        rc = _EndElement(xml);
    xml.EndAll();
    return rc;
}

// A script element with its description and source.
RC _ScriptWrite(XmlOut &xml, HSCRIPT hScript)
{
    RC rc = _StartElement(xml, "script");
    if (rc != RC_SUCCESS)
        return rc;
    HSTRING hName = nullptr;
    ScriptQueryName(hScript, &hName);
    if ((rc = hName != nullptr ? _StringAttribute(xml, "name", hName) : _Attribute(xml, "name", "unnamed")) !=
        RC_SUCCESS)
        return rc;
    SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
    ScriptQueryType(hScript, &type);
    const char *pszType = GetScriptTypeName(type);
    if (pszType != nullptr && (rc = _LiteralAttribute(xml, "type", pszType)) != RC_SUCCESS)
        return _Failure(rc);
    UNIQUE_ID id = 0;
    ScriptQueryUniqueID(hScript, &id);
    if (id != 0 && (rc = _IntAttribute(xml, "id", id)) != RC_SUCCESS)
        return _Failure(rc);
    HSTRING hText = nullptr;
    ScriptQueryDescription(hScript, &hText);
    if ((rc = _DescriptionWrite(xml, hText)) != RC_SUCCESS)
        return rc;
    if ((rc = _StartElement(xml, "source")) != RC_SUCCESS)
        return rc;
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_UNKNOWN;
    ScriptQueryLanguage(hScript, &language);
    if ((rc = _LiteralAttribute(xml, "language", GetScriptEngineTypeName(language))) != RC_SUCCESS)
        return _Failure(rc);
    hText = nullptr;
    ScriptQuerySource(hScript, &hText);
    if (hText != nullptr && (rc = _TextWrite(xml, hText)) != RC_SUCCESS)
        return rc;
    if ((rc = _EndElement(xml)) != RC_SUCCESS)
        return rc;
    return _EndElement(xml);
}

RC _ErrnoCode(const char *pszCall, RC fallback)
{
    RC rc = fallback;
    TRACE_ERRNO(pszCall, &rc);
    return rc;
}

std::atomic<unsigned> s_cTemporary{0};

} // namespace

extern "C" {

RC ScriptWriteToXml(HSCRIPT hScript, HXMLWRITER hWriter)
{
    if (hScript == nullptr || hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    XmlOut *pOut = XmlWriterOut(hWriter);
    if (pOut == nullptr)
        return _Failure(RC_XML_WRITE);
    RC rc = vx::CatchToCode([&] { return _ScriptWrite(*pOut, hScript); });
    if (rc == RC_SUCCESS)
        rc = XmlWriterWritten(hWriter);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ScriptWrite(HSCRIPT hScript, HGIO hGio)
{
    if (hScript == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = vx::CatchToCode([&] {
        XmlOut xml;
        xml.Declaration();
        RC rcWrite = _ScriptWrite(xml, hScript);
        xml.EndAll();
        if (rcWrite == RC_SUCCESS && GioWrite(hGio, xml.Buffer().data(), xml.Buffer().size()) != RC_SUCCESS)
            rcWrite = _Failure(RC_XML_WRITE);
        return rcWrite;
    });
    if (rc == RC_SUCCESS)
        rc = ScriptSetChanged(hScript, FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarWrite(HGRAMMAR hGrammar, const char *pszVersion, HGIO hGio, BOOL byId)
{
    if (hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = vx::CatchToCode([&] {
        XmlOut xml;
        WRITE_CONTEXT wc{xml, byId, hGio};
        RC rcWrite = _DocumentWrite(wc, hGrammar, pszVersion);
        if (rcWrite == RC_SUCCESS)
            rcWrite = _FlushEnd(wc);
        return rcWrite;
    });
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarWriteToFile(HGRAMMAR hGrammar, const char *pszVersion, HSTRING hPath, BOOL byId)
{
    if (hGrammar == nullptr || hPath == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::string target, temporary;
    try {
        target = _Utf8(hPath);
        if (target.empty())
            return TRACE_RC(RC_INVALID_PARAMETER);
        // Saving through a link replaces the file it points to, not the link.
        struct stat st;
        if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char *pszResolved = realpath(target.c_str(), nullptr);
            if (pszResolved != nullptr) {
                target = pszResolved;
                std::free(pszResolved);
            }
        }
        size_t slash = target.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = folder + "/." + name + "." + std::to_string(getpid()) + "-" +
                        std::to_string(s_cTemporary.fetch_add(1)) + ".tmp";
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            TRACE_FATAL("Can't create temporary file '%s' for '%s'", temporary.c_str(), target.c_str());
            return TRACE_RC(RC_FILE_OPEN);
        }
        if (stat(target.c_str(), &st) == 0)
            fchmod(fd, st.st_mode & 07777);
        close(fd);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    HGIO hGio = nullptr;
    RC rc = GioCreateFile(&hGio);
    if (rc == RC_SUCCESS)
        rc = GioOpenFile(hGio, GIO_WRITE | GIO_TRUNCATE, temporary.c_str());
    if (rc == RC_SUCCESS)
        rc = GrammarWrite(hGrammar, pszVersion, hGio, byId);
    if (rc == RC_SUCCESS)
        rc = GioFlush(hGio);
    if (rc == RC_SUCCESS)
        rc = GioClose(hGio);
    RC rcDestroy = GioDestroy(hGio);
    if (rc == RC_SUCCESS)
        rc = rcDestroy;
    if (rc == RC_SUCCESS) {
        // The data reaches the disk before the name does.
        int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (fsync(fd) != 0)
                rc = _ErrnoCode("fsync", RC_FILE_FLUSH);
            close(fd);
        }
    }
    if (rc == RC_SUCCESS && rename(temporary.c_str(), target.c_str()) != 0)
        rc = _ErrnoCode("rename", RC_FILE_WRITE);
    if (rc != RC_SUCCESS) {
        unlink(temporary.c_str());
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

} // extern "C"
