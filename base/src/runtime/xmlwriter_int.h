// The core's one XML writer (XmlOut) and the pointer-keyed table its users
// keep per-object texts and numbers in (PointerMap).
//
// XmlOut appends indented UTF-8 XML to a byte buffer of its own, exactly as
// the XML library's text writer with indentation on writes it: the
// declaration on a line, one element per line indented by four blanks per
// level, an empty element closed with "/>", text content on the line of its
// element, attribute values and text escaped as the library escapes them.
// The library's writer costs a list node, a formatted print and a buffer
// call per value; this one writes straight into the buffer, and its owner
// decides when the buffer goes to the Gio (the public XmlWriter, the
// grammar writer, the results export).  It takes no lock and owns no
// reference.  Texts are copied as they come: callers that write texts from
// outside make them XML-safe first.
//
// The standard containers it uses throw std::bad_alloc (their own through
// the allocation seam, VxAllocator); every C entry point that reaches them
// catches that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ownership_int.h"

namespace vx {

// XML 1.0 cannot carry every character a text may hold: controls other
// than tab, line feed and carriage return, U+FFFE, U+FFFF and bytes that are
// no UTF-8.  XmlSafeText gives the text itself when it has none of them
// (printable ASCII, the common case, is seen at once), else a copy in
// *pSafe with each replaced by U+FFFD, so that what is written can be read
// back.  XmlMakeSafe does the same to the text in place.
std::string_view XmlSafeText(std::string_view text, std::string *pSafe);
void XmlMakeSafe(std::string &text);

// The reference a character becomes, by table: for attribute values
// (the markup characters, tab, line feed and carriage return) and for
// text (the markup characters and carriage return); NULL for the
// characters written as they are.
struct XmlEscapeTable {
    const char *apszEntity[256] = {};
    uint8_t acbEntity[256] = {};
    constexpr XmlEscapeTable(bool bAttribute)
    {
        Set('<', "&lt;");
        Set('>', "&gt;");
        Set('&', "&amp;");
        Set('"', "&quot;");
        Set('\r', "&#13;");
        if (bAttribute) {
            Set('\t', "&#9;");
            Set('\n', "&#10;");
        }
    }
    constexpr void Set(unsigned char c, const char *pszEntity)
    {
        apszEntity[c] = pszEntity;
        uint8_t cb = 0;
        while (pszEntity[cb] != '\0')
            ++cb;
        acbEntity[c] = cb;
    }
};
inline constexpr XmlEscapeTable kXmlAttributeEscapes{true};
inline constexpr XmlEscapeTable kXmlTextEscapes{false};

class XmlOut {
public:
    // The pending output.
    std::string &Buffer() { return m_out; }
    const std::string &Buffer() const { return m_out; }
    size_t Depth() const { return m_open.size(); }
    // Whether the innermost element's start tag is still open (attributes
    // may follow).
    bool TagOpen() const { return !m_open.empty() && m_open.back().bTagOpen; }

    void Declaration() { m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

    void Start(std::string_view name)
    {
        _CloseTag(true);
        m_open.push_back(Open{m_names.size(), name.size(), true});
        m_names.append(name);
        _Indent(m_open.size() - 1);
        m_out += '<';
        m_out.append(name);
    }

    // Closes the innermost element; false when none is open.
    bool End()
    {
        if (m_open.empty())
            return false;
        const Open open = m_open.back();
        if (open.bTagOpen) {
            m_out += "/>\n";
            m_bIndentEnd = true;
        } else {
            if (m_bIndentEnd)
                _Indent(m_open.size() - 1);
            m_bIndentEnd = true;
            m_out += "</";
            m_out.append(m_names, open.nameAt, open.cbName);
            m_out += ">\n";
        }
        m_names.resize(open.nameAt);
        m_open.pop_back();
        return true;
    }

    void EndAll()
    {
        while (End()) {
        }
    }

    // An attribute of the open start tag (the caller checks TagOpen), its
    // value escaped.
    void Attribute(std::string_view name, std::string_view value)
    {
        _AttributeStart(name);
        AppendAttributeEscaped(m_out, value);
        m_out += '"';
    }
    // An attribute whose value is already in its escaped form.
    void RawAttribute(std::string_view name, std::string_view value)
    {
        _AttributeStart(name);
        m_out.append(value);
        m_out += '"';
    }
    void IntAttribute(std::string_view name, long long value)
    {
        char sz[24];
        auto result = std::to_chars(sz, sz + sizeof sz, value);
        RawAttribute(name, std::string_view(sz, static_cast<size_t>(result.ptr - sz)));
    }

    // The blanks a child of the innermost element is indented by.
    size_t ChildIndent() const { return 4 * m_open.size(); }
    // An empty child element of the innermost element that the caller
    // wrote whole: its line from the indentation to the "/>" and the line
    // feed, as Start, the attributes and End would write it.
    void EmptyElementLine(std::string_view line)
    {
        _CloseTag(true);
        m_out.append(line);
        m_bIndentEnd = true;
    }

    // Character content of the innermost element, escaped.
    void Text(std::string_view text)
    {
        _CloseTag(false);
        m_bIndentEnd = false;
        AppendTextEscaped(m_out, text);
    }

    // A comment.  A hyphen followed by another, or ending the text, would
    // end the comment early or break it: each such one gets a blank after
    // it, so the document stays readable.
    void Comment(std::string_view text)
    {
        _CloseTag(true);
        _Indent(m_open.size());
        m_out += "<!--";
        for (size_t i = 0; i < text.size(); ++i) {
            m_out += text[i];
            if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-'))
                m_out += ' ';
        }
        m_out += "-->\n";
        m_bIndentEnd = false;
    }

    // The text as an attribute value: markup characters, and the white
    // space an attribute would not keep, as references.
    static void AppendAttributeEscaped(std::string &out, std::string_view text) { _AppendEscaped(out, text, true); }
    // The text as character content: markup characters and carriage
    // returns as references.
    static void AppendTextEscaped(std::string &out, std::string_view text) { _AppendEscaped(out, text, false); }

private:
    struct Open {
        size_t nameAt;
        size_t cbName;
        bool bTagOpen;
    };

    // Ends the innermost start tag when it is still open; a child element
    // or comment starts on a line of its own, text right after the ">".
    void _CloseTag(bool bNewLine)
    {
        if (m_open.empty() || !m_open.back().bTagOpen)
            return;
        m_out += bNewLine ? ">\n" : ">";
        m_open.back().bTagOpen = false;
    }

    void _Indent(size_t cLevels) { m_out.append(cLevels * 4, ' '); }

    static void _AppendEscaped(std::string &out, std::string_view text, bool bAttribute)
    {
        const XmlEscapeTable &table = bAttribute ? kXmlAttributeEscapes : kXmlTextEscapes;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char *pszEntity = table.apszEntity[p[i]];
            if (pszEntity == nullptr)
                continue;
            out.append(text.data() + start, i - start);
            out.append(pszEntity, table.acbEntity[p[i]]);
            start = i + 1;
        }
        out.append(text.data() + start, text.size() - start);
    }

    void _AttributeStart(std::string_view name)
    {
        m_out += ' ';
        m_out.append(name);
        m_out += "=\"";
    }

    std::string m_out;
    std::string m_names;
    std::vector<Open, VxAllocator<Open>> m_open;
    // Whether an end tag after content goes on a line of its own: not after
    // text or a comment (the library's rule).
    bool m_bIndentEnd = true;
};

// A table from object addresses to values, open addressing in one array: a
// look-up costs one probe into memory the table owns, and a node per entry
// would cost a second miss.  Values are default-constructed on first use.
template <class Value>
class PointerMap {
public:
    // The value of the key, made when the key is new.
    Value &operator[](const void *pKey)
    {
        if (2 * (m_cUsed + 1) > m_slots.size())
            _Grow();
        for (size_t i = _Slot(pKey);; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (slot.pKey == pKey)
                return slot.value;
            if (slot.pKey == nullptr) {
                slot.pKey = pKey;
                ++m_cUsed;
                return slot.value;
            }
        }
    }

    // The value of the key, or NULL.
    Value *Find(const void *pKey)
    {
        if (m_slots.empty() || pKey == nullptr)
            return nullptr;
        for (size_t i = _Slot(pKey);; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (slot.pKey == pKey)
                return &slot.value;
            if (slot.pKey == nullptr)
                return nullptr;
        }
    }

    size_t Size() const { return m_cUsed; }

private:
    struct Slot {
        const void *pKey = nullptr;
        Value value{};
    };

    size_t _Slot(const void *pKey) const
    {
        // Records are at least 16 bytes apart; Fibonacci hashing spreads
        // the remaining bits over the table.
        uint64_t h = (reinterpret_cast<uintptr_t>(pKey) >> 4) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32) & m_mask;
    }

    void _Grow()
    {
        std::vector<Slot, VxAllocator<Slot>> old(m_slots.size() < 32 ? 32 : 2 * m_slots.size());
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        for (Slot &slot : old) {
            if (slot.pKey == nullptr)
                continue;
            size_t i = _Slot(slot.pKey);
            while (m_slots[i].pKey != nullptr)
                i = (i + 1) & m_mask;
            m_slots[i] = std::move(slot);
        }
    }

    std::vector<Slot, VxAllocator<Slot>> m_slots;
    size_t m_mask = 0;
    size_t m_cUsed = 0;
};

} // namespace vx

#include "basetypes.h"

// The output of an opened XmlWriter, for the core's own writers that write
// through it directly (NULL when it has none, or its Gio failed); after
// such writes XmlWriterWritten hands a full buffer to the Gio (24 when the
// Gio fails).
vx::XmlOut *XmlWriterOut(HXMLWRITER hWriter);
RC XmlWriterWritten(HXMLWRITER hWriter);
