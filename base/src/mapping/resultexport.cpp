// The display text of a result's value, writing an edited value back into
// the mapped bytes, and the text and XML exports of a results tree.
#include "results.h"
#include "results_int.h"
#include "ownership_int.h"

#include <unicode/ucnv.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytearray.h"
#include "elementcustom.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementstring.h"
#include "elementvalues.h"
#include "gio.h"
#include "log.h"
#include "mask.h"
#include "scriptservices.h"
#include "stringfactory.h"
#include "stringfactory_int.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"
#include "xmlwriter.h"
#include "xmlwriter_int.h"
#include "wykstring_int.h"

namespace {

// The text export is in the library's native code page; the XML export and
// the String form of a display text in UTF-8.
enum class TextForm { Native, Utf8 };

// Binary values show at most this many bytes.
constexpr UINT64 kShownBytes = 12;
// The text export writes to its Gio in chunks of about this size.
constexpr size_t kFlushSize = 1u << 16;

RC _AppendStringText(std::string &out, HSTRING hString, TextForm form)
{
    if (hString == nullptr)
        return RC_SUCCESS;
    const char *psz = nullptr;
    RC rc = form == TextForm::Native ? StringQueryCodepageString(hString, ENCODING_NATIVE, &psz)
                                     : StringQueryUTF8String(hString, &psz);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (psz != nullptr)
        out += psz;
    return RC_SUCCESS;
}

// A number in a display form.  Forms a value cannot take (an integer in
// exponent form, no form at all) fall back to decimal so that an export does
// not stop at them.
// hValue, or when it is NULL the number *pNumber (held in a result node).
RC _AppendNumber(std::string &out, HVALUE hValue, NUMBER_DISPLAY_TYPE display, const VALUE_NUMBER *pNumber = nullptr)
{
    VALUE_TYPE type = VALUE_TYPE_NONE;
    if (hValue != nullptr)
        ValueQueryType(hValue, &type);
    else
        type = pNumber->type;
    if (display < NUMBER_DISPLAY_DECIMAL || display > NUMBER_DISPLAY_BINARY ||
        (display == NUMBER_DISPLAY_EXPONENT && type != VALUE_TYPE_FLOAT))
        display = NUMBER_DISPLAY_DECIMAL;
    char sz[256];
    sz[0] = '\0';
    RC rc = hValue != nullptr ? ValueQueryNumberString(hValue, sz, sizeof sz, display)
                              : ValueNumberQueryStringInt(pNumber, sz, sizeof sz, display);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    out += sz;
    return RC_SUCCESS;
}

// The name of the first named fixed value of the element equal to the value
// (hValue, or when it is NULL the number *pNumber).
RC _MatchingFixedValue(HSTRUCTUREELEMENT hElement, HVALUE hValue, HSTRING *phName,
                       const VALUE_NUMBER *pNumber = nullptr)
{
    *phName = nullptr;
    if (hElement == nullptr)
        return RC_SUCCESS;
    int c = 0;
    RC rc = StructureElementQueryFixedValueCount(hElement, &c);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    for (int i = 0; i < c; ++i) {
        HVALUE hFixed = nullptr;
        if ((rc = StructureElementQueryFixedValue(hElement, i, &hFixed)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((hValue != nullptr ? ValueCompare(hFixed, hValue) : ValueNumberCompareInt(hFixed, pNumber)) != 0)
            continue;
        HSTRING hName = nullptr;
        if ((rc = ValueQueryName(hFixed, &hName)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (hName != nullptr) {
            *phName = hName;
            return RC_SUCCESS;
        }
    }
    return RC_SUCCESS;
}

// A String the texts held in result nodes are set into for their display
// forms, so that showing them makes no Value.
struct TEXT_SCRATCH {
    HSTRING hString = nullptr;
    HSTRINGFACTORY hFactory = nullptr;
    // Whether the last encoding asked about (of that factory) is Latin-1.
    HSTRINGFACTORY hLatin1Factory = nullptr;
    ENCODING latin1Encoding = nullptr;
    bool bLatin1 = false;
    TEXT_SCRATCH() = default;
    TEXT_SCRATCH(const TEXT_SCRATCH &) = delete;
    TEXT_SCRATCH &operator=(const TEXT_SCRATCH &) = delete;
    ~TEXT_SCRATCH()
    {
        if (hString != nullptr && StringDestroy(hString) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("String", "ResultsExportToFile");
    }
};

RC _ElementDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE *pDisplay);

// Whether the text's encoding is ICU's Latin-1, whose bytes a String keeps
// as they are and maps one to one onto U+0000..U+00FF.  Such texts (most
// mapped strings) are written without a String in between, which would
// take its lock and convert twice per value.
bool _IsLatin1(TEXT_SCRATCH &scratch, const RESULT_TEXT_VIEW &text)
{
    if (text.encoding == nullptr)
        return false;
    if (text.encoding != scratch.latin1Encoding || text.hFactory != scratch.hLatin1Factory) {
        StringConverterLease lease;
        scratch.bLatin1 = lease.Acquire(text.hFactory, text.encoding) == RC_SUCCESS &&
                          lease.Type() == ENCODING_TYPE_BYTES && ucnv_getType(lease.Get()) == UCNV_LATIN_1;
        scratch.latin1Encoding = text.encoding;
        scratch.hLatin1Factory = text.hFactory;
    }
    return scratch.bLatin1;
}

// A Latin-1 text as the String made of it gives it: up to its first NUL,
// in the native code page (Latin-1 itself) or in UTF-8.
void _AppendLatin1(std::string &out, const RESULT_TEXT_VIEW &text, TextForm form)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.pBytes);
    const void *pNul = std::memchr(p, 0, static_cast<size_t>(text.cb));
    const size_t cb = pNul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(pNul) - p)
                                      : static_cast<size_t>(text.cb);
    if (form == TextForm::Native) {
        out.append(text.pBytes, cb);
        return;
    }
    // The String layer's own conversion, into room made for the worst case.
    const size_t at = out.size();
    out.resize(at + 2 * cb);
    out.resize(at + static_cast<size_t>(StringLatin1ToUtf8(p, static_cast<int32_t>(cb), &out[at])));
}

// The display text of an element or mask result's value (without the fixed
// value's name, which goes to *phFixedName).
RC _ValueText(std::string &out, HRESULT hResult, bool bQuote, TextForm form, HSTRING *phFixedName,
              TEXT_SCRATCH &scratch)
{
    *phFixedName = nullptr;
    RESULT_TYPE resultType = ResultTypeOf(hResult);
    RC rc;
    if (resultType == RESULT_STRUCTURE_ELEMENT_TYPE) {
        // Values the node holds in itself are shown as the Value made of
        // them would be.
        auto hElement = static_cast<HSTRUCTUREELEMENT>(ResultObjectOf(hResult));
        VALUE_NUMBER number;
        RESULT_TEXT_VIEW text;
        if (ResultNumberOf(hResult, &number)) {
            if ((rc = _MatchingFixedValue(hElement, nullptr, phFixedName, &number)) != RC_SUCCESS)
                return rc;
            NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_DECIMAL;
            if ((rc = _ElementDisplay(hElement, &display)) != RC_SUCCESS)
                return rc;
            return _AppendNumber(out, nullptr, display, &number);
        }
        int cFixed = 0;
        if (ResultTextOf(hResult, &text) &&
            (hElement == nullptr || (StructureElementQueryFixedValueCount(hElement, &cFixed) == RC_SUCCESS &&
                                     cFixed == 0))) {
            if (bQuote)
                out += '"';
            if (text.cb > 0 && _IsLatin1(scratch, text)) {
                _AppendLatin1(out, text, form);
            } else if (text.cb > 0) {
                if ((rc = ResultTextToString(&text, &scratch.hString, &scratch.hFactory)) != RC_SUCCESS ||
                    (rc = _AppendStringText(out, scratch.hString, form)) != RC_SUCCESS)
                    return TRACE_RC(rc);
            }
            if (bQuote)
                out += '"';
            return RC_SUCCESS;
        }
    }
    HVALUE hValue = nullptr;
    if ((rc = ResultQueryValueObject(hResult, &hValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hValue == nullptr)
        return RC_SUCCESS;
    if (resultType == RESULT_MASK_TYPE) {
        // A mask's value is its matching fixed value itself when one matched.
        if ((rc = ValueQueryName(hValue, phFixedName)) != RC_SUCCESS)
            return TRACE_RC(rc);
        return _AppendNumber(out, hValue, NUMBER_DISPLAY_HEX);
    }
    if (resultType != RESULT_STRUCTURE_ELEMENT_TYPE)
        return RC_SUCCESS;
    auto hElement = static_cast<HSTRUCTUREELEMENT>(ResultObjectOf(hResult));
    if ((rc = _MatchingFixedValue(hElement, hValue, phFixedName)) != RC_SUCCESS)
        return rc;
    VALUE_TYPE type = VALUE_TYPE_NONE;
    ValueQueryType(hValue, &type);
    if (type == VALUE_TYPE_BINARY) {
        const BYTE *pData = nullptr;
        UINT64 cb = 0;
        if ((rc = ValueQueryData(hValue, &pData, &cb)) != RC_SUCCESS)
            return TRACE_RC(rc);
        char sz[4];
        for (UINT64 i = 0; i < cb && i < kShownBytes; ++i) {
            std::snprintf(sz, sizeof sz, "%02X ", pData[i]);
            out += sz;
        }
        if (cb >= kShownBytes)
            out += "...";
        return RC_SUCCESS;
    }
    if (type == VALUE_TYPE_STRING) {
        HSTRING hText = nullptr;
        if ((rc = ValueQueryString(hValue, &hText)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (bQuote)
            out += '"';
        if ((rc = _AppendStringText(out, hText, form)) != RC_SUCCESS)
            return rc;
        if (bQuote)
            out += '"';
        return RC_SUCCESS;
    }
    if (type == VALUE_TYPE_NONE)
        return RC_SUCCESS;
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_DECIMAL;
    if ((rc = _ElementDisplay(hElement, &display)) != RC_SUCCESS)
        return rc;
    return _AppendNumber(out, hValue, display);
}

// The display type of a number or offset element; custom elements and
// scripts may give numbers too: decimal.
RC _ElementDisplay(HSTRUCTUREELEMENT hElement, NUMBER_DISPLAY_TYPE *pDisplay)
{
    ELEMENT_TYPE elementType = ELEMENT_NONE;
    if (hElement != nullptr)
        StructureElementQueryType(hElement, &elementType);
    RC rc = RC_SUCCESS;
    if (elementType == ELEMENT_NUMBER)
        rc = StructureElementNumberQueryDisplay(hElement, pDisplay);
    else if (elementType == ELEMENT_OFFSET)
        rc = StructureElementOffsetQueryDisplay(hElement, pDisplay);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// ---- Exports -------------------------------------------------------------------------------------

// The texts an export makes of names (element, structure, mask and fixed
// value names) are made once per name String: a grammar has few names, and
// a big tree repeats them millions of times.  The grammar does not change
// while an export runs, so a String stands for the same text throughout.
using NameTexts = vx::PointerMap<std::string>;
using vx::XmlOut;

// What the XML export writes around the value of a childless element
// result, made once per element: the element has no fixed values and is a
// number, offset or string, whose line is its start tag up to the
// iteration's value (head), the iteration, the rest up to the value's
// (tail), the value and "\"/>".
struct XML_ELEMENT_FORM {
    bool bMade = false;
    bool bQuick = false;
    // The display the element asks of numbers (NONE: none).
    NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
    std::string head;
    std::string tail;
};

struct EXPORT_CONTEXT {
    HGIO hGio = nullptr;
    // The dump form: the root is written too, masks show their bits.
    bool bDump = false;
    int lastLevel = 0;
    // The result the walk handed over before, its parent and its level
    // (see _LevelInWalk).
    HRESULT hPrevious = nullptr;
    HRESULT hPreviousParent = nullptr;
    int previousLevel = 0;
    // The XML export's writer; both exports collect their output in its
    // buffer and hand it to the Gio in chunks.
    XmlOut xml;
    std::string &buffer = xml.Buffer();
    std::string scratch;
    std::string valueText;
    TEXT_SCRATCH text;
    NameTexts names;           // element, mask and fixed value names
    NameTexts structureNames;  // structure names (XML: as element names)
    vx::PointerMap<XML_ELEMENT_FORM> elementForms;
};

RC _Flush(EXPORT_CONTEXT &ctx)
{
    if (ctx.buffer.empty())
        return RC_SUCCESS;
    RC rc = GioWrite(ctx.hGio, ctx.buffer.data(), ctx.buffer.size());
    ctx.buffer.clear();
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The level of a result the walk hands over in tree order: a sibling of the
// result before has its level and a child of it one more, so only the first
// result after a structure's last one counts its parents.
int _LevelInWalk(EXPORT_CONTEXT &ctx, HRESULT hResult)
{
    HRESULT hParent = ResultParentOf(hResult);
    int level;
    if (hParent != nullptr && hParent == ctx.hPreviousParent)
        level = ctx.previousLevel;
    else if (hParent != nullptr && hParent == ctx.hPrevious)
        level = ctx.previousLevel + 1;
    else
        level = ResultLevelOf(hResult);
    ctx.hPrevious = hResult;
    ctx.hPreviousParent = hParent;
    ctx.previousLevel = level;
    return level;
}

void _Indent(std::string &out, int cBlanks)
{
    if (cBlanks > 0)
        out.append(static_cast<size_t>(cBlanks), ' ');
}

HSTRING _StructureName(HRESULT hResult, RC *pRc)
{
    HSTRING hName = nullptr;
    *pRc = RC_SUCCESS;
    if (ResultHasObject(hResult))
        *pRc = StructureQueryName(static_cast<HSTRUCTURE>(ResultObjectOf(hResult)), &hName);
    return hName;
}

HSTRING _ElementName(HRESULT hResult, RC *pRc)
{
    HSTRING hName = nullptr;
    *pRc = RC_SUCCESS;
    if (ResultHasObject(hResult))
        *pRc = StructureElementQueryName(static_cast<HSTRUCTUREELEMENT>(ResultObjectOf(hResult)), &hName);
    return hName;
}

// Appends the name's text in the export's form, made once per name: the
// native code page for the text export, UTF-8 with the characters XML
// cannot carry replaced and the markup escaped for the XML export.
RC _AppendName(EXPORT_CONTEXT &ctx, std::string &out, HSTRING hName, TextForm form)
{
    if (hName == nullptr)
        return RC_SUCCESS;
    const std::string *pText = ctx.names.Find(hName);
    if (pText == nullptr) {
        std::string text;
        RC rc = _AppendStringText(text, hName, form);
        if (rc != RC_SUCCESS)
            return rc;
        if (form == TextForm::Utf8) {
            vx::XmlMakeSafe(text);
            std::string escaped;
            XmlOut::AppendAttributeEscaped(escaped, text);
            text.swap(escaped);
        }
        pText = &(ctx.names[hName] = std::move(text));
    }
    out += *pText;
    return RC_SUCCESS;
}

RC _ProcessResultWriteToTextFile(HRESULT hResult, void *pContext)
{
    auto &ctx = *static_cast<EXPORT_CONTEXT *>(pContext);
    std::string &out = ctx.buffer;
    int closingLevel = ctx.bDump ? 0 : 1;
    int level = hResult != nullptr ? _LevelInWalk(ctx, hResult) : closingLevel;
    char sz[128];
    while (level < ctx.lastLevel) {
        _Indent(out, (ctx.lastLevel - 1) * 4);
        out += "}\n";
        --ctx.lastLevel;
    }
    RC rc = RC_SUCCESS;
    if (hResult != nullptr && (level > 0 || ctx.bDump)) {
        switch (ResultTypeOf(hResult)) {
        case RESULT_STRUCTURE_START_TYPE: {
            _Indent(out, level * 4);
            if (!ResultHasObject(hResult)) {
                out += "Root";
            } else {
                HSTRING hName = _StructureName(hResult, &rc);
                if (rc != RC_SUCCESS || (rc = _AppendName(ctx, out, hName, TextForm::Native)) != RC_SUCCESS)
                    return TRACE_RC(rc);
            }
            std::snprintf(sz, sizeof sz, " [%d] (%lld", hResult->iteration, ResultStartOf(hResult) / 8);
            out += sz;
            if (ResultStartOf(hResult) % 8 != 0) {
                std::snprintf(sz, sizeof sz, ":%d", static_cast<int>(ResultStartOf(hResult) % 8));
                out += sz;
            }
            out += ")\n";
            _Indent(out, level * 4);
            out += "{\n";
            break;
        }
        case RESULT_STRUCTURE_ELEMENT_TYPE: {
            _Indent(out, level * 4);
            HSTRING hName = _ElementName(hResult, &rc);
            if (rc != RC_SUCCESS || (rc = _AppendName(ctx, out, hName, TextForm::Native)) != RC_SUCCESS)
                return TRACE_RC(rc);
            out += ": ";
            ctx.scratch.clear();
            HSTRING hFixed = nullptr;
            if ((rc = _ValueText(ctx.scratch, hResult, true, TextForm::Native, &hFixed, ctx.text)) != RC_SUCCESS)
                return rc;
            if (hFixed != nullptr) {
                if ((rc = _AppendName(ctx, out, hFixed, TextForm::Native)) != RC_SUCCESS)
                    return rc;
                out += ": ";
            }
            out += ctx.scratch;
            out += " [";
            auto iteration = std::to_chars(sz, sz + sizeof sz, hResult->iteration);
            out.append(sz, static_cast<size_t>(iteration.ptr - sz));
            out += "]\n";
            if (ResultChildCountOf(hResult) > 0) {
                _Indent(out, level * 4);
                out += "{\n";
            }
            break;
        }
        case RESULT_MASK_TYPE: {
            _Indent(out, level * 4);
            HSTRING hName = nullptr;
            if (ResultHasObject(hResult) && (rc = MaskQueryName(static_cast<HMASK>(ResultObjectOf(hResult)), &hName)) !=
                                                   RC_SUCCESS)
                return TRACE_RC(rc);
            if (hName != nullptr) {
                if ((rc = _AppendName(ctx, out, hName, TextForm::Native)) != RC_SUCCESS)
                    return rc;
                if (ctx.bDump) {
                    UINT64 bits = 0;
                    MaskQueryValue(static_cast<HMASK>(ResultObjectOf(hResult)), &bits);
                    std::snprintf(sz, sizeof sz, " (0x%llX)", bits);
                    out += sz;
                }
                out += ": ";
            }
            HSTRING hFixed = nullptr;
            if ((rc = _ValueText(out, hResult, false, TextForm::Native, &hFixed, ctx.text)) != RC_SUCCESS)
                return rc;
            if (hFixed != nullptr) {
                out += ": ";
                if ((rc = _AppendName(ctx, out, hFixed, TextForm::Native)) != RC_SUCCESS)
                    return rc;
            }
            out += '\n';
            break;
        }
        case RESULT_STRUCTURE_END_TYPE:
            break;
        default:
            TRACE_FATAL("Invalid result type '%d'", static_cast<int>(ResultTypeOf(hResult)));
            return TRACE_RC(RC_INVALID_PARAMETER);
        }
    }
    ctx.lastLevel = level;
    if (hResult == nullptr || out.size() >= kFlushSize)
        return _Flush(ctx);
    return RC_SUCCESS;
}

// The XML export's name of a number display; NULL for none.
const char *_DisplayName(NUMBER_DISPLAY_TYPE display)
{
    static const char *const s_apszDisplay[] = {nullptr, "decimal", "exponent", "hex", "octal", "binary"};
    return display >= NUMBER_DISPLAY_DECIMAL && display <= NUMBER_DISPLAY_BINARY ? s_apszDisplay[display] : nullptr;
}

void _WriteDisplayTypeAttribute(EXPORT_CONTEXT &ctx, NUMBER_DISPLAY_TYPE display)
{
    if (const char *psz = _DisplayName(display))
        ctx.xml.RawAttribute("display", psz);
}

RC _WriteNameAttribute(EXPORT_CONTEXT &ctx, const char *pszName, HSTRING hValue)
{
    ctx.scratch.clear();
    RC rc = _AppendName(ctx, ctx.scratch, hValue, TextForm::Utf8);
    if (rc != RC_SUCCESS)
        return rc;
    ctx.xml.RawAttribute(pszName, ctx.scratch);
    return RC_SUCCESS;
}

// The structure's name as an XML element name would spell it, escaped.
RC _WriteStructureNameAttribute(EXPORT_CONTEXT &ctx, HRESULT hResult)
{
    RC rc = RC_SUCCESS;
    HSTRING hName = _StructureName(hResult, &rc);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hName == nullptr) {
        ctx.xml.RawAttribute("name", "");
        return RC_SUCCESS;
    }
    const std::string *pText = ctx.structureNames.Find(hName);
    if (pText == nullptr) {
        char *pszName = nullptr;
        if ((rc = StringQueryValidXmlElementName(hName, &pszName)) != RC_SUCCESS)
            return TRACE_RC(rc);
        std::string escaped;
        try {
            XmlOut::AppendAttributeEscaped(escaped, pszName);
        } catch (...) {
            Free(pszName);
            throw;
        }
        Free(pszName);
        pText = &(ctx.structureNames[hName] = std::move(escaped));
    }
    ctx.xml.RawAttribute("name", *pText);
    return RC_SUCCESS;
}

// The value (and the fixed value's name) of an element or mask result.
RC _WriteValueAttributes(EXPORT_CONTEXT &ctx, HRESULT hResult, bool bFixedFirst)
{
    std::string &text = ctx.valueText;
    text.clear();
    HSTRING hFixed = nullptr;
    RC rc = _ValueText(text, hResult, false, TextForm::Utf8, &hFixed, ctx.text);
    if (rc != RC_SUCCESS)
        return rc;
    if (bFixedFirst && hFixed != nullptr && (rc = _WriteNameAttribute(ctx, "fixedval", hFixed)) != RC_SUCCESS)
        return rc;
    vx::XmlMakeSafe(text);
    ctx.xml.Attribute("value", text);
    if (!bFixedFirst && hFixed != nullptr && (rc = _WriteNameAttribute(ctx, "fixedval", hFixed)) != RC_SUCCESS)
        return rc;
    return RC_SUCCESS;
}

// ---- The XML export's quick way for childless elements ------------------------------------------

// What a Latin-1 byte becomes in an attribute value: its UTF-8 form, the
// markup characters and the white space an attribute would not keep as
// references, the controls XML cannot carry as U+FFFD; the bytes that
// converting, XmlMakeSafe and the attribute escaping make of it, in one
// look-up.  Eight bytes an entry, copied whole.
struct XML_LATIN1_BYTE {
    char bytes[7];
    uint8_t cb;
};

constexpr XML_LATIN1_BYTE _XmlLatin1Byte(unsigned b)
{
    XML_LATIN1_BYTE x{};
    const char *psz = nullptr;
    switch (b) {
    case '<': psz = "&lt;"; break;
    case '>': psz = "&gt;"; break;
    case '&': psz = "&amp;"; break;
    case '"': psz = "&quot;"; break;
    case '\t': psz = "&#9;"; break;
    case '\n': psz = "&#10;"; break;
    case '\r': psz = "&#13;"; break;
    default:
        if (b < 0x20)
            psz = "\xEF\xBF\xBD";
        break;
    }
    if (psz != nullptr) {
        while (psz[x.cb] != '\0') {
            x.bytes[x.cb] = psz[x.cb];
            ++x.cb;
        }
    } else if (b < 0x80) {
        x.bytes[0] = static_cast<char>(b);
        x.cb = 1;
    } else {
        x.bytes[0] = static_cast<char>(0xC0 | (b >> 6));
        x.bytes[1] = static_cast<char>(0x80 | (b & 0x3F));
        x.cb = 2;
    }
    return x;
}

struct XML_LATIN1_TABLE {
    XML_LATIN1_BYTE entries[256] = {};
    constexpr XML_LATIN1_TABLE()
    {
        for (unsigned b = 0; b < 256; ++b)
            entries[b] = _XmlLatin1Byte(b);
    }
};
constexpr XML_LATIN1_TABLE s_xmlLatin1;
// The most one Latin-1 byte becomes ("&quot;").
constexpr size_t kMaxLatin1Escaped = 6;

// A Latin-1 text as an attribute value, up to its first NUL; p has room for
// kMaxLatin1Escaped bytes a byte and two more.
char *_PutLatin1Attribute(char *p, const RESULT_TEXT_VIEW &text)
{
    const auto *pIn = reinterpret_cast<const unsigned char *>(text.pBytes);
    const auto *pEnd = pIn + text.cb;
    for (; pIn != pEnd && *pIn != 0; ++pIn) {
        const XML_LATIN1_BYTE &x = s_xmlLatin1.entries[*pIn];
        std::memcpy(p, &x, 8);
        p += x.cb;
    }
    return p;
}

// An integer in decimal, hexadecimal or octal display, as the general way
// (_AppendNumber) writes it; NULL for any other number or display.  p has
// room for 24 bytes.
char *_PutInteger(char *p, const VALUE_NUMBER &number, NUMBER_DISPLAY_TYPE display)
{
    if (number.type != VALUE_TYPE_UNSIGNED && number.type != VALUE_TYPE_SIGNED)
        return nullptr;
    // Integers show no exponent form, and no form at all is decimal.
    if (display < NUMBER_DISPLAY_DECIMAL || display > NUMBER_DISPLAY_BINARY || display == NUMBER_DISPLAY_EXPONENT)
        display = NUMBER_DISPLAY_DECIMAL;
    switch (display) {
    case NUMBER_DISPLAY_DECIMAL:
        return number.type == VALUE_TYPE_SIGNED ? std::to_chars(p, p + 24, static_cast<INT64>(number.bits)).ptr
                                                : std::to_chars(p, p + 24, number.bits).ptr;
    case NUMBER_DISPLAY_HEX: {
        static const char s_digits[] = "0123456789ABCDEF";
        *p++ = '0';
        *p++ = 'x';
        int cDigits = 1;
        while (cDigits < 16 && (number.bits >> (4 * cDigits)) != 0)
            ++cDigits;
        for (int i = cDigits - 1; i >= 0; --i)
            *p++ = s_digits[(number.bits >> (4 * i)) & 0xF];
        return p;
    }
    case NUMBER_DISPLAY_OCTAL:
        p = std::to_chars(p, p + 23, number.bits, 8).ptr;
        *p++ = 'o';
        return p;
    default:
        return nullptr;
    }
}

// Makes the element's form (XML_ELEMENT_FORM).
RC _MakeElementForm(EXPORT_CONTEXT &ctx, HSTRUCTUREELEMENT hElement, XML_ELEMENT_FORM &form)
{
    ELEMENT_TYPE type = ELEMENT_NONE;
    StructureElementQueryType(hElement, &type);
    int cFixed = 0;
    RC rc = StructureElementQueryFixedValueCount(hElement, &cFixed);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    form.bMade = true;
    if (cFixed != 0 || (type != ELEMENT_NUMBER && type != ELEMENT_OFFSET && type != ELEMENT_STRING))
        return RC_SUCCESS;
    if (type != ELEMENT_STRING && _ElementDisplay(hElement, &form.display) != RC_SUCCESS)
        return RC_SUCCESS;
    HSTRING hName = nullptr;
    if ((rc = StructureElementQueryName(hElement, &hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    form.head = '<';
    form.head += StructureElementTypeName(type, FALSE);
    form.head += " name=\"";
    if ((rc = _AppendName(ctx, form.head, hName, TextForm::Utf8)) != RC_SUCCESS)
        return rc;
    form.head += "\" iteration=\"";
    form.tail = '"';
    if (const char *pszDisplay = _DisplayName(form.display)) {
        form.tail += " display=\"";
        form.tail += pszDisplay;
        form.tail += '"';
    }
    form.tail += " value=\"";
    form.bQuick = true;
    return RC_SUCCESS;
}

// Writes a childless element result of a quick element (XML_ELEMENT_FORM)
// whose node holds an integer or a Latin-1 text, its line put together in
// one piece; false, having written nothing, for any other.
bool _WriteQuickElement(EXPORT_CONTEXT &ctx, HRESULT hResult, const XML_ELEMENT_FORM &form)
{
    VALUE_NUMBER number;
    RESULT_TEXT_VIEW text;
    const bool bNumber = ResultNumberOf(hResult, &number);
    size_t cbValue = 24;
    if (!bNumber) {
        if (!ResultTextOf(hResult, &text) || text.cb < 0 || (text.cb > 0 && !_IsLatin1(ctx.text, text)))
            return false;
        cbValue = kMaxLatin1Escaped * static_cast<size_t>(text.cb);
    }
    const size_t cbIndent = ctx.xml.ChildIndent();
    // The line, and eight bytes the table's entries may write past it.
    char line[1024];
    if (cbIndent + form.head.size() + 11 + form.tail.size() + cbValue + 4 + 8 > sizeof line)
        return false;
    char *p = line;
    std::memset(p, ' ', cbIndent);
    p += cbIndent;
    std::memcpy(p, form.head.data(), form.head.size());
    p += form.head.size();
    p = std::to_chars(p, p + 11, hResult->iteration).ptr;
    std::memcpy(p, form.tail.data(), form.tail.size());
    p += form.tail.size();
    if (bNumber) {
        if ((p = _PutInteger(p, number, form.display)) == nullptr)
            return false;
    } else {
        p = _PutLatin1Attribute(p, text);
    }
    std::memcpy(p, "\"/>\n", 4);
    p += 4;
    ctx.xml.EmptyElementLine(std::string_view(line, static_cast<size_t>(p - line)));
    return true;
}

// Writes the result the quick way when it can; *pbDone tells.
RC _TryQuickElement(EXPORT_CONTEXT &ctx, HRESULT hResult, bool *pbDone)
{
    *pbDone = false;
    auto hElement = static_cast<HSTRUCTUREELEMENT>(ResultObjectOf(hResult));
    if (hElement == nullptr || ResultChildCountOf(hResult) != 0)
        return RC_SUCCESS;
    XML_ELEMENT_FORM &form = ctx.elementForms[hElement];
    if (!form.bMade) {
        RC rc = _MakeElementForm(ctx, hElement, form);
        if (rc != RC_SUCCESS)
            return rc;
    }
    *pbDone = form.bQuick && _WriteQuickElement(ctx, hResult, form);
    return RC_SUCCESS;
}

RC _ProcessResultWriteToXmlFile(HRESULT hResult, void *pContext)
{
    auto &ctx = *static_cast<EXPORT_CONTEXT *>(pContext);
    int level = hResult != nullptr ? _LevelInWalk(ctx, hResult) : 1;
    RC rc = RC_SUCCESS;
    while (level < ctx.lastLevel) {
        ctx.xml.End();
        --ctx.lastLevel;
    }
    if (hResult != nullptr && level > 0) {
        XmlOut &xml = ctx.xml;
        switch (ResultTypeOf(hResult)) {
        case RESULT_STRUCTURE_START_TYPE: {
            xml.Start("structure");
            if (!ResultHasObject(hResult))
                xml.RawAttribute("name", "Root");
            else if ((rc = _WriteStructureNameAttribute(ctx, hResult)) != RC_SUCCESS)
                return rc;
            xml.IntAttribute("iteration", hResult->iteration);
            char sz[48];
            // Any 64-bit number fits in the first 24 bytes.
            char *end = std::to_chars(sz, sz + 24, static_cast<long long>(ResultStartOf(hResult) / 8)).ptr;
            if (ResultStartOf(hResult) % 8 != 0) {
                *end++ = ':';
                end = std::to_chars(end, sz + sizeof sz, static_cast<int>(ResultStartOf(hResult) % 8)).ptr;
            }
            xml.RawAttribute("startpos", std::string_view(sz, static_cast<size_t>(end - sz)));
            break;
        }
        case RESULT_STRUCTURE_ELEMENT_TYPE: {
            bool bDone = false;
            if ((rc = _TryQuickElement(ctx, hResult, &bDone)) != RC_SUCCESS)
                return rc;
            if (bDone)
                break;
            auto hElement = static_cast<HSTRUCTUREELEMENT>(ResultObjectOf(hResult));
            ELEMENT_TYPE type = ELEMENT_NONE;
            if (hElement != nullptr)
                StructureElementQueryType(hElement, &type);
            xml.Start(StructureElementTypeName(type, FALSE));
            HSTRING hName = _ElementName(hResult, &rc);
            if (rc != RC_SUCCESS || (rc = _WriteNameAttribute(ctx, "name", hName)) != RC_SUCCESS)
                return TRACE_RC(rc);
            xml.IntAttribute("iteration", hResult->iteration);
            NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_NONE;
            if (type == ELEMENT_NUMBER) {
                StructureElementNumberQueryDisplay(hElement, &display);
                _WriteDisplayTypeAttribute(ctx, display);
            } else if (type == ELEMENT_OFFSET) {
                StructureElementOffsetQueryDisplay(hElement, &display);
                _WriteDisplayTypeAttribute(ctx, display);
            } else if (type == ELEMENT_CUSTOM || type == ELEMENT_GRAMMAR_REF || type == ELEMENT_SCRIPT) {
                TRACE_INFO("XML writing for type '%d' not implemented", static_cast<int>(type));
            }
            if ((rc = _WriteValueAttributes(ctx, hResult, true)) != RC_SUCCESS)
                return rc;
            if (ResultChildCountOf(hResult) == 0)
                xml.End();
            break;
        }
        case RESULT_MASK_TYPE: {
            xml.Start("mask");
            HSTRING hName = nullptr;
            if (ResultHasObject(hResult) &&
                (rc = MaskQueryName(static_cast<HMASK>(ResultObjectOf(hResult)), &hName)) != RC_SUCCESS)
                return TRACE_RC(rc);
            if (hName != nullptr && (rc = _WriteNameAttribute(ctx, "name", hName)) != RC_SUCCESS)
                return rc;
            if ((rc = _WriteValueAttributes(ctx, hResult, false)) != RC_SUCCESS)
                return rc;
            xml.End();
            break;
        }
        case RESULT_STRUCTURE_END_TYPE:
            break;
        default:
            TRACE_FATAL("Invalid result type '%d'", static_cast<int>(ResultTypeOf(hResult)));
            return TRACE_RC(RC_INVALID_PARAMETER);
        }
    }
    ctx.lastLevel = level;
    if (ctx.buffer.size() >= kFlushSize)
        return _Flush(ctx);
    return RC_SUCCESS;
}

// Hands every result from the root on to the consumer, then the closing
// call, as a forced hand-over does; it walks the tree itself so that the
// hand-over position kept for results scripts stays where it is.
RC _ExportWalk(HRESULTS hResults, FNPROCESS_RESULT pfConsumer, void *pContext)
{
    HRESULT hRoot = nullptr;
    RC rc = ResultsQueryRootResult(hResults, &hRoot);
    if (rc != RC_SUCCESS)
        return rc;
    if (hRoot == nullptr || ResultChildCountOf(hRoot) == 0)
        return RC_SUCCESS;
    RC rcLoop = RC_SUCCESS;
    for (HRESULT h = hRoot; h != nullptr; h = ResultNextInOrder(h)) {
        if ((rcLoop = pfConsumer(h, pContext)) != RC_SUCCESS)
            break;
    }
    rc = pfConsumer(nullptr, pContext);
    return rcLoop != RC_SUCCESS ? rcLoop : rc;
}

// ---- Write-back helpers -------------------------------------------------------------------------

RC _WriteString(HRESULT hResult, HSTRUCTUREELEMENT hElement, HVALUE hNewValue, HBYTEARRAY hArray)
{
    STRING_TYPE stringType = STRING_LENGTH_NONE;
    ENCODING encoding = ENCODING_INVALID;
    RC rc;
    if ((rc = StructureElementStringQueryType(hElement, &stringType)) != RC_SUCCESS ||
        (rc = StructureElementStringQueryEncoding(hElement, &encoding)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRING hText = nullptr;
    if ((rc = ValueQueryString(hNewValue, &hText)) != RC_SUCCESS)
        return TRACE_RC(rc);
    FILEPOS cbField = 0;
    ResultQueryLength(hResult, &cbField);
    if (cbField <= 0)
        return RC_SUCCESS;
    BYTEBUFFER encoded;
    ByteBufferInit(&encoded);
    if (hText != nullptr) {
        const uint16_t *pUnits = nullptr;
        int cUnits = 0;
        if ((rc = StringQueryUnicodeString(hText, &pUnits, &cUnits)) != RC_SUCCESS)
            return TRACE_RC(rc);
        UNICODEBUFFER units;
        UnicodeBufferInit(&units);
        units.pEntries = const_cast<uint16_t *>(pUnits);
        units.cUsedEntries = cUnits;
        units.cAllocatedEntries = cUnits;
        rc = StringFactoryConvertUnicodeToChars(nullptr, encoding, &units, '?', &encoded);
        if (rc != RC_SUCCESS) {
            ByteBufferClear(&encoded);
            return TRACE_RC(rc);
        }
    }
    std::string field(static_cast<size_t>(cbField), '\0');
    UINT64 room = static_cast<UINT64>(cbField);
    size_t at = 0;
    if (stringType == STRING_LENGTH_PASCAL) {
        field[0] = static_cast<char>(static_cast<BYTE>(cbField - 1));
        at = 1;
        room = static_cast<UINT64>(cbField - 1);
    } else if (stringType != STRING_LENGTH_FIXED) {
        room = static_cast<UINT64>(cbField - 1);
    }
    UINT64 cbCopy = encoded.cUsedEntries < room ? encoded.cUsedEntries : room;
    if (cbCopy > 0)
        std::memcpy(&field[at], encoded.pEntries, static_cast<size_t>(cbCopy));
    ByteBufferClear(&encoded);
    BYTEARRAYRANGE range = {static_cast<UINT64>(ResultStartOf(hResult) / 8), static_cast<UINT64>(cbField)};
    if ((rc = ByteArrayStartEditing(hArray, BYTEARRAY_CHANGE_STRING, &range)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = ByteArrayDeleteRange(hArray, &range)) == RC_SUCCESS)
        rc = ByteArrayInsertBytes(hArray, range.Pos, field.data(), range.Length);
    RC rcEnd = ByteArrayEndEditing(hArray);
    if (rc == RC_SUCCESS)
        rc = rcEnd;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC _WriteCustom(HRESULT hResult, HSTRUCTUREELEMENT hElement, HVALUE hNewValue, HBYTEARRAY hArray)
{
    HSCRIPT hScript = nullptr;
    RC rc = StructureElementCustomQueryScript(hElement, &hScript);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HLOG hLog = nullptr;
    HLOGSRC hLogSrc = nullptr;
    if ((rc = ByteArrayQueryLog(hArray, &hLog)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hLog != nullptr) {
        if ((rc = LogSrcCreate(&hLogSrc)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((rc = LogAttachSrc(hLog, hLogSrc)) != RC_SUCCESS) {
            LogSrcDestroy(hLogSrc);
            return TRACE_RC(rc);
        }
    }
    HSCRIPTRUNNER hRunner = nullptr;
    if ((rc = ScriptRunnerCreate(&hRunner, hScript, hLogSrc, nullptr)) == RC_SUCCESS) {
        rc = ScriptRunnerProcessDataTypeBack(hRunner, hResult, hNewValue, hArray);
        RC rcDestroy = ScriptRunnerDestroy(hRunner);
        if (rc == RC_SUCCESS)
            rc = rcDestroy;
    }
    if (hLogSrc != nullptr && LogSrcDestroy(hLogSrc) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogSrc", "ResultUpdateFile");
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

} // namespace

static RC _QueryStringRepresentation(HRESULT hResult, HSTRING hString, BOOL bQuote, HSTRING *phFixedName)
{
    if (hResult == nullptr || hString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (phFixedName != nullptr)
        *phFixedName = nullptr;
    std::string text;
    HSTRING hFixed = nullptr;
    TEXT_SCRATCH scratch;
    RC rc = _ValueText(text, hResult, bQuote != FALSE, TextForm::Utf8, &hFixed, scratch);
    if (rc != RC_SUCCESS)
        return rc;
    std::string out;
    if (hFixed != nullptr) {
        if (phFixedName != nullptr) {
            *phFixedName = hFixed;
        } else if (ResultTypeOf(hResult) == RESULT_MASK_TYPE) {
            text += ": ";
            if ((rc = _AppendStringText(text, hFixed, TextForm::Utf8)) != RC_SUCCESS)
                return rc;
        } else {
            if ((rc = _AppendStringText(out, hFixed, TextForm::Utf8)) != RC_SUCCESS)
                return rc;
            out += ": ";
        }
    }
    out += text;
    if (out.empty())
        return RC_SUCCESS;
    if (out.size() > static_cast<size_t>(INT32_MAX))
        return TRACE_RC(RC_OUT_OF_RANGE);
    rc = StringAppendCodepageString(hString, ENCODING_UTF_8, out.data(), static_cast<int>(out.size()));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

static RC _UpdateFile(HRESULT hResult, HVALUE hNewValue)
{
    if (hResult == nullptr || hNewValue == nullptr || ResultTypeOf(hResult) != RESULT_STRUCTURE_ELEMENT_TYPE)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HVALUE hOldValue = nullptr;
    RC rcValue = ResultQueryValueObject(hResult, &hOldValue);
    if (rcValue != RC_SUCCESS)
        return TRACE_RC(rcValue);
    if (ValueCompare(hNewValue, hOldValue) == 0)
        return RC_SUCCESS;
    HRESULTS hResults = nullptr;
    HBYTEARRAY hArray = nullptr;
    RC rc;
    if ((rc = ResultQueryResults(hResult, &hResults)) != RC_SUCCESS ||
        (rc = ResultsQueryByteArray(hResults, &hArray)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hArray == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    auto hElement = static_cast<HSTRUCTUREELEMENT>(ResultObjectOf(hResult));
    ELEMENT_TYPE elementType = ELEMENT_NONE;
    if (hElement != nullptr)
        StructureElementQueryType(hElement, &elementType);
    FILEPOS bits = 0;
    ResultQueryLengthBits(hResult, &bits);
    BYTEARRAYRANGE bitRange = {static_cast<UINT64>(ResultStartOf(hResult)), static_cast<UINT64>(bits)};
    if (elementType == ELEMENT_CUSTOM) {
        if ((rc = _WriteCustom(hResult, hElement, hNewValue, hArray)) != RC_SUCCESS)
            return rc;
    } else {
        VALUE_TYPE type = VALUE_TYPE_NONE;
        if (hOldValue != nullptr)
            ValueQueryType(hOldValue, &type);
        switch (type) {
        case VALUE_TYPE_NONE:
            break;
        case VALUE_TYPE_BINARY:
            rc = ValueUpdateByteArrayBits(hNewValue, hArray, &bitRange, ENDIAN_TYPE_BIG);
            break;
        case VALUE_TYPE_UNSIGNED:
        case VALUE_TYPE_SIGNED:
        case VALUE_TYPE_FLOAT: {
            // The byte order the value was read in: recorded for elements
            // whose order the run decided, else the element's own.
            ENDIAN_TYPE order = ResultQueryByteOrder(hResult);
            if (order == ENDIAN_TYPE_UNDEFINED && elementType == ELEMENT_NUMBER)
                rc = StructureElementNumberQueryEndianess(hElement, &order);
            else if (order == ENDIAN_TYPE_UNDEFINED && elementType == ELEMENT_OFFSET)
                rc = StructureElementOffsetQueryEndianess(hElement, &order);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            // Reads take any order but big as little endian.
            if (order != ENDIAN_TYPE_BIG)
                order = ENDIAN_TYPE_LITTLE;
            rc = ValueUpdateByteArrayBits(hNewValue, hArray, &bitRange, order);
            break;
        }
        case VALUE_TYPE_STRING:
            if (elementType != ELEMENT_STRING)
                return TRACE_RC(RC_NOT_IMPLEMENTED);
            rc = _WriteString(hResult, hElement, hNewValue, hArray);
            break;
        default:
            return TRACE_RC(RC_NOT_IMPLEMENTED);
        }
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    rc = ResultSetValue(hResult, hNewValue);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultsDumpToGio(HRESULTS hResults, HGIO hGio)
{
    if (hResults == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    EXPORT_CONTEXT ctx;
    ctx.hGio = hGio;
    ctx.bDump = true;
    RC rc = RC_SUCCESS;
    try {
        HRESULT hRoot = nullptr;
        ResultsQueryRootResult(hResults, &hRoot);
        for (HRESULT h = hRoot; h != nullptr && rc == RC_SUCCESS; h = ResultNextInOrder(h))
            rc = _ProcessResultWriteToTextFile(h, &ctx);
        RC rcClose = _ProcessResultWriteToTextFile(nullptr, &ctx);
        if (rc == RC_SUCCESS)
            rc = rcClose;
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ResultsExportToFile(HRESULTS hResults, HGIO hGio, RESULTS_EXPORT_FORMAT format)
{
    if (hResults == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    EXPORT_CONTEXT ctx;
    ctx.hGio = hGio;
    RC rc = RC_SUCCESS;
    try {
        if (format == RESULTS_EXPORT_FORMAT_TEXT) {
            rc = _ExportWalk(hResults, _ProcessResultWriteToTextFile, &ctx);
            RC rcFlush = _Flush(ctx);
            if (rc == RC_SUCCESS)
                rc = rcFlush;
        } else if (format == RESULTS_EXPORT_FORMAT_XML) {
            ctx.xml.Declaration();
            rc = _ExportWalk(hResults, _ProcessResultWriteToXmlFile, &ctx);
            if (rc == RC_SUCCESS)
                ctx.xml.EndAll();
            RC rcFlush = _Flush(ctx);
            if (rc == RC_SUCCESS)
                rc = rcFlush;
        } else {
            TRACE_FATAL("Invalid export format: '%d'", static_cast<int>(format));
        }
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// The exports build their texts in standard strings: no exception from
// them leaves these C entry points.
RC ResultQueryStringRepresentation(HRESULT hResult, HSTRING hString, BOOL bQuote, HSTRING *phFixedName)
{
    RC rc = vx::CatchToCode([&] { return _QueryStringRepresentation(hResult, hString, bQuote, phFixedName); });
    return rc == RC_OUT_OF_MEMORY ? TRACE_RC(rc) : rc;
}

RC ResultUpdateFile(HRESULT hResult, HVALUE hNewValue)
{
    RC rc = vx::CatchToCode([&] { return _UpdateFile(hResult, hNewValue); });
    return rc == RC_OUT_OF_MEMORY ? TRACE_RC(rc) : rc;
}
