// The grammar readers' input: see readinput_int.h.
#include "readinput_int.h"

#include "xmlwriter.h"

#include "gio.h"
#include "rc.h"
#include "trace.h"

#include <libxml/xmlreader.h>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace {

// The EBCDIC code units the scanner looks for, as ASCII; others become 0x80.
uint32_t _FromEbcdic(uint32_t c)
{
    switch (c) {
    case 0x4C: return '<';
    case 0x6E: return '>';
    case 0x7E: return '=';
    case 0x7F: return '"';
    case 0x7D: return '\'';
    case 0x5A: return '!';
    case 0x60: return '-';
    case 0x6F: return '?';
    case 0x61: return '/';
    case 0x50: return '&';
    case 0xAD:
    case 0xBA: return '[';
    case 0xBD:
    case 0xBB: return ']';
    case 0x25:
    case 0x15: return '\n';
    default: return 0x80;
    }
}

} // namespace

// The width of the code units from the first four bytes, as the XML library
// tells the encoding before it has read a declaration.
void ReaderAttributeGuard::Detect()
{
    const unsigned char *h = m_head;
    if (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == '<')
        m_width = Width::Ucs4BE;
    else if (h[0] == '<' && h[1] == 0 && h[2] == 0 && h[3] == 0)
        m_width = Width::Ucs4LE;
    else if ((h[0] == 0 && h[1] == '<') || (h[0] == 0xFE && h[1] == 0xFF))
        m_width = Width::Utf16BE;
    else if ((h[0] == '<' && h[1] == 0) || (h[0] == 0xFF && h[1] == 0xFE))
        m_width = Width::Utf16LE;
    else if (h[0] == 0x4C && h[1] == 0x6F && h[2] == 0xA7 && h[3] == 0x94)
        m_width = Width::Ebcdic;
    else
        m_width = Width::Byte;
}

bool ReaderAttributeGuard::Scan(const unsigned char *pBytes, size_t cb)
{
    if (m_refused)
        return false;
    for (size_t i = 0; i < cb; ++i) {
        const unsigned char b = pBytes[i];
        if (m_width == Width::Unknown) {
            m_head[m_cHead++] = b;
            if (m_cHead < sizeof m_head)
                continue;
            Detect();
            // The bytes held back for the decision are scanned now.
            const unsigned char head[4] = {m_head[0], m_head[1], m_head[2], m_head[3]};
            if (!Scan(head, sizeof head))
                return false;
            continue;
        }
        uint32_t c = b;
        switch (m_width) {
        case Width::Utf16LE:
        case Width::Utf16BE:
        case Width::Ucs4LE:
        case Width::Ucs4BE: {
            const bool b16 = m_width == Width::Utf16LE || m_width == Width::Utf16BE;
            const bool bLittle = m_width == Width::Utf16LE || m_width == Width::Ucs4LE;
            const unsigned width = b16 ? 2 : 4;
            m_partial = bLittle ? m_partial | (uint32_t(b) << (8 * m_cPartial)) : (m_partial << 8) | b;
            if (++m_cPartial < width)
                continue;
            c = m_partial;
            m_partial = 0;
            m_cPartial = 0;
            break;
        }
        case Width::Ebcdic: c = _FromEbcdic(b); break;
        default: break;
        }
        if (!Unit(c)) {
            m_refused = true;
            return false;
        }
    }
    return true;
}

bool ReaderAttributeGuard::Unit(uint32_t c)
{
    if (c == '\n')
        ++m_line;
    const State home = m_inDoctype ? State::Decl : State::Text;
    auto countInDoctype = [this] {
        if (++m_cDoctype <= kReaderMaxAttributes)
            return true;
        m_inDoctypeRefusal = true;
        return false;
    };
    switch (m_state) {
    case State::Text:
        if (c == '<') {
            m_state = State::Open;
            m_tagLine = m_line;
        }
        break;
    case State::Open:
        m_cEquals = 0;
        if (c == '!')
            m_state = State::Bang;
        else if (c == '?')
            m_state = State::Pi;
        else if (c == '/')
            m_state = State::EndTag;
        else
            m_state = State::Tag;
        m_run = 0;
        break;
    case State::Bang:
        if (c == '-') {
            m_state = State::BangDash;
        } else if (c == '[' && !m_inDoctype) {
            m_state = State::CData;
            m_run = 0;
        } else {
            // A markup declaration: at the top the document type's own,
            // inside it one of its declarations.
            m_inDoctype = true;
            ++m_declDepth;
            m_state = State::Decl;
        }
        break;
    case State::BangDash:
        if (c == '-') {
            m_state = State::Comment;
            m_run = 0;
        } else {
            m_inDoctype = true;
            ++m_declDepth;
            m_state = State::Decl;
        }
        break;
    case State::Comment:
        if (c == '-')
            ++m_run;
        else if (c == '>' && m_run >= 2)
            m_state = home;
        else
            m_run = 0;
        break;
    case State::CData:
        if (c == ']')
            ++m_run;
        else if (c == '>' && m_run >= 2)
            m_state = home;
        else
            m_run = 0;
        break;
    case State::Pi:
        if (c == '>' && m_run > 0)
            m_state = home;
        else
            m_run = c == '?' ? 1 : 0;
        break;
    case State::EndTag:
        if (c == '>')
            m_state = home;
        break;
    case State::Tag:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quote;
        } else if (c == '=') {
            if (++m_cEquals > kReaderMaxAttributes)
                return false;
        } else if (c == '>') {
            m_state = home;
        } else if (c == '<') {
            // No attribute value holds a '<': a new tag starts.
            m_state = State::Open;
            m_tagLine = m_line;
        }
        break;
    case State::Quote:
        if (c == m_quote) {
            m_state = State::Tag;
        } else if (c == '<') {
            m_state = State::Open;
            m_tagLine = m_line;
        }
        break;
    case State::Decl:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::DeclQuote;
            if (!countInDoctype())
                return false;
        } else if (c == '=' || c == '&') {
            if (!countInDoctype())
                return false;
        } else if (c == '<') {
            m_state = State::Open;
        } else if (c == '>') {
            if (m_declDepth > 0 && --m_declDepth == 0) {
                m_inDoctype = false;
                m_state = State::Text;
            }
        }
        break;
    case State::DeclQuote:
        // An entity's text may hold markup, with its characters written
        // as references: each '=' and '&' counts.
        if (c == m_quote)
            m_state = State::Decl;
        else if ((c == '=' || c == '&') && !countInDoctype())
            return false;
        break;
    }
    return true;
}

void ReaderGuardMessage(const ReaderAttributeGuard &guard, char *pszText, size_t cbText)
{
    if (!guard.Refused()) {
        if (cbText > 0)
            pszText[0] = '\0';
        return;
    }
    if (guard.RefusedInDocumentType())
        std::snprintf(pszText, cbText,
                      "Error in grammar reading: the document type declaration has more than %u values and "
                      "references",
                      kReaderMaxAttributes);
    else
        std::snprintf(pszText, cbText, "Error in grammar reading: an element has more than %u attributes",
                      kReaderMaxAttributes);
}

int ReaderInputRead(void *pContext, char *pBuffer, int cbLength)
{
    READER_INPUT &input = *static_cast<READER_INPUT *>(pContext);
    if (cbLength <= 0)
        return 0;
    if (input.guard.Refused())
        return -1;
    size_t cbRead = 0;
    if (input.hGio != nullptr) {
        UINT64 cb = 0;
        RC rc = GioRead(input.hGio, pBuffer, static_cast<UINT64>(cbLength), &cb);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            if (input.rc == RC_SUCCESS)
                input.rc = rc;
            return -1;
        }
        cbRead = static_cast<size_t>(cb);
    } else {
        ssize_t n;
        do {
            n = ::read(input.fd, pBuffer, static_cast<size_t>(cbLength));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            RC rc = RC_FILE_READ;
            TRACE_ERRNO("read", &rc);
            if (input.rc == RC_SUCCESS)
                input.rc = rc;
            return -1;
        }
        cbRead = static_cast<size_t>(n);
    }
    // Bytes of a start tag over the limit never reach the library.
    if (!input.guard.Scan(reinterpret_cast<const unsigned char *>(pBuffer), cbRead))
        return -1;
    return static_cast<int>(cbRead);
}

int ReaderInputClose(void *pContext)
{
    READER_INPUT &input = *static_cast<READER_INPUT *>(pContext);
    if (input.hGio != nullptr) {
        RC rc = GioClose(input.hGio);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return -1;
        }
        return 0;
    }
    if (input.fd >= 0) {
        ::close(input.fd);
        input.fd = -1;
    }
    return 0;
}

xmlTextReaderPtr ReaderForPath(const char *pszPath, READER_INPUT *pInput, RC *pRc)
{
    int fd = -1;
    RC rc = FileOpenForReading(pszPath, &fd);
    if (rc != RC_SUCCESS) {
        *pRc = rc;
        return nullptr;
    }
    pInput->fd = fd;
    // The path is the document's name in the library's messages.
    xmlTextReaderPtr pReader = xmlReaderForIO(ReaderInputRead, ReaderInputClose, pInput, pszPath, nullptr,
                                              XmlReadOptions());
    if (pReader == nullptr) {
        // The library has called the close callback when it could not make
        // the reader, or not: the descriptor is closed once either way.
        if (pInput->fd >= 0) {
            ::close(pInput->fd);
            pInput->fd = -1;
        }
        *pRc = RC_XML_READ;
        return nullptr;
    }
    *pRc = RC_SUCCESS;
    return pReader;
}
