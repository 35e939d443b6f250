// Fuzz target "xmlwriter": attribute values, text and comments from the
// bytes are written with XmlWriter into a memory Gio and the document is
// read back with libxml2 under the core's reading options.
//
// Input: an options byte (nesting depth), then three length-prefixed byte
// strings: attribute value, text, comment.  Every writer call must give 0
// or 24.  When all three are well-formed UTF-8 made of characters XML
// allows, the writer must succeed and the document must read back with the
// attribute values (the formatted one cut to at most 1023 bytes on a
// character boundary), the text exactly and the comment with a blank after
// each hyphen that would end or break it.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "fuzz_check.h"
#include "gio.h"
#include "rc.h"
#include "wykstring.h"
#include "xmlwriter.h"

namespace vxfuzz {
namespace xmlwriter_detail {

// Well-formed UTF-8 whose every character is an XML Char.
inline bool IsXmlText(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n])
            return false; // overlong
        bool bChar = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                     (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!bChar)
            return false;
        i += n;
    }
    return true;
}

// The comment as a reader sees it: a blank after each hyphen that would end
// or break the comment, and line ends normalised to "\n" as XML reads them.
inline std::string ExpectedComment(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        out += text[i];
        if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-'))
            out += ' ';
    }
    return out;
}

inline std::string Attribute(xmlNodePtr node, const char *pszName)
{
    xmlChar *p = xmlGetProp(node, BAD_CAST pszName);
    std::string s = p != nullptr ? reinterpret_cast<const char *>(p) : "<missing>";
    xmlFree(p);
    return s;
}

inline xmlNodePtr FirstElement(xmlNodePtr node)
{
    for (; node != nullptr; node = node->next)
        if (node->type == XML_ELEMENT_NODE)
            return node;
    return nullptr;
}

struct Handles {
    HGIO hGio = nullptr;
    HXMLWRITER hWriter = nullptr;
    HSTRING hValue = nullptr;
    HSTRING hText = nullptr;
    HSTRING hComment = nullptr;
    xmlDocPtr doc = nullptr;
    ~Handles()
    {
        if (doc != nullptr)
            xmlFreeDoc(doc);
        XmlWriterDestroy(hWriter);
        for (HSTRING h : {hValue, hText, hComment})
            if (h != nullptr)
                StringDestroy(h);
        if (hGio != nullptr)
            GioDestroy(hGio);
    }
};

} // namespace xmlwriter_detail

inline bool CheckXmlWriter(const uint8_t *pData, size_t cb)
{
    using namespace xmlwriter_detail;
    Input in(pData, cb);
    const int cDepth = static_cast<int>(in.Byte() % 6);
    std::string value(in.Bytes(in.U16() % 2048));
    std::string text(in.Bytes(in.Below(256)));
    std::string comment(in.Rest());
    // The writer takes terminated texts.
    for (std::string *s : {&value, &text, &comment})
        s->resize(std::strlen(s->c_str()));
    const bool bClean = IsXmlText(value) && IsXmlText(text) && IsXmlText(comment);

    Handles h;
    VX_FUZZ_CHECK(GioCreateMem(&h.hGio) == RC_SUCCESS, "memory Gio");
    VX_FUZZ_CHECK(GioOpenFile(h.hGio, GIO_READ | GIO_WRITE, "doc.xml") == RC_SUCCESS, "open memory Gio");
    VX_FUZZ_CHECK(StringCreateFromUtf8String(&h.hValue, nullptr, value.c_str()) == RC_SUCCESS, "value String");
    VX_FUZZ_CHECK(StringCreateFromUtf8String(&h.hText, nullptr, text.c_str()) == RC_SUCCESS, "text String");
    VX_FUZZ_CHECK(StringCreateFromUtf8String(&h.hComment, nullptr, comment.c_str()) == RC_SUCCESS, "comment String");
    VX_FUZZ_CHECK(XmlWriterCreate(&h.hWriter) == RC_SUCCESS, "writer");
    VX_FUZZ_CHECK(XmlWriterOpen(h.hWriter, h.hGio) == RC_SUCCESS, "open writer");

    // Every call: 0, or 24 for what the library refuses.
    RC rcFirst = RC_SUCCESS;
    auto step = [&](RC rc) {
        if (rcFirst == RC_SUCCESS)
            rcFirst = rc;
        return rc == RC_SUCCESS || rc == RC_XML_WRITE;
    };
    VX_FUZZ_CHECK(step(XmlWriterStartDocument(h.hWriter)), "start document");
    VX_FUZZ_CHECK(step(XmlWriterStartElement(h.hWriter, "root")), "start root");
    VX_FUZZ_CHECK(step(XmlWriterWriteAttribute(h.hWriter, "plain", value.c_str())), "plain attribute");
    VX_FUZZ_CHECK(step(XmlWriterWriteStringAttribute(h.hWriter, "string", h.hValue)), "String attribute");
    VX_FUZZ_CHECK(step(XmlWriterWriteFormatAttribute(h.hWriter, "format", "%s", value.c_str())), "format attribute");
    for (int i = 0; i < cDepth; ++i)
        VX_FUZZ_CHECK(step(XmlWriterStartElement(h.hWriter, "level")), "nested element");
    VX_FUZZ_CHECK(step(XmlWriterStartElement(h.hWriter, "text")), "text element");
    VX_FUZZ_CHECK(step(XmlWriterWriteString(h.hWriter, h.hText)), "text");
    VX_FUZZ_CHECK(step(XmlWriterEndElement(h.hWriter)), "end text element");
    VX_FUZZ_CHECK(step(XmlWriterWriteComment(h.hWriter, h.hComment)), "comment");
    VX_FUZZ_CHECK(step(XmlWriterEndDocument(h.hWriter)), "end document");
    VX_FUZZ_CHECK(step(XmlWriterClose(h.hWriter)), "close");
    if (!bClean)
        return true;
    VX_FUZZ_CHECK(rcFirst == RC_SUCCESS, "writing well-formed text failed with " << rcFirst);

    BYTEBUFFER *pBuffer = nullptr;
    VX_FUZZ_CHECK(GioQueryMemBufferRef(h.hGio, &pBuffer) == RC_SUCCESS && pBuffer->pEntries != nullptr,
                  "nothing written");
    const std::string document(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
    h.doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "doc.xml", nullptr,
                          XmlReadOptions() | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    VX_FUZZ_CHECK(h.doc != nullptr, "the written document does not read back: " << Escaped(document, 400));

    xmlNodePtr root = xmlDocGetRootElement(h.doc);
    VX_FUZZ_CHECK(root != nullptr && std::string_view(reinterpret_cast<const char *>(root->name)) == "root", "root");
    VX_FUZZ_CHECK(Attribute(root, "plain") == value, "plain attribute read back as '"
                                                          << Escaped(Attribute(root, "plain")) << "'");
    VX_FUZZ_CHECK(Attribute(root, "string") == value, "String attribute differs");
    const std::string formatted = Attribute(root, "format");
    VX_FUZZ_CHECK(formatted.size() <= 1023 && value.compare(0, formatted.size(), formatted) == 0 &&
                      (formatted.size() == value.size() || formatted.size() + 4 > 1023) && IsXmlText(formatted),
                  "format attribute of " << formatted.size() << " bytes for a value of " << value.size());

    xmlNodePtr node = root;
    for (int i = 0; i < cDepth; ++i) {
        node = FirstElement(node->children);
        VX_FUZZ_CHECK(node != nullptr, "nested element " << i << " missing");
    }
    xmlNodePtr textNode = FirstElement(node->children);
    VX_FUZZ_CHECK(textNode != nullptr, "text element missing");
    xmlChar *pContent = xmlNodeGetContent(textNode);
    const std::string readText = pContent != nullptr ? reinterpret_cast<const char *>(pContent) : "";
    xmlFree(pContent);
    VX_FUZZ_CHECK(readText == text, "text read back as '" << Escaped(readText) << "'");

    xmlNodePtr commentNode = textNode->next;
    while (commentNode != nullptr && commentNode->type != XML_COMMENT_NODE)
        commentNode = commentNode->next;
    VX_FUZZ_CHECK(commentNode != nullptr, "comment missing");
    const std::string readComment =
        commentNode->content != nullptr ? reinterpret_cast<const char *>(commentNode->content) : "";
    VX_FUZZ_CHECK(readComment == ExpectedComment(comment), "comment read back as '" << Escaped(readComment) << "'");
    return true;
}

} // namespace vxfuzz
