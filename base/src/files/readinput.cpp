// The grammar readers' input: see readinput_int.h.
#include "readinput_int.h"

#include "xmlwriter.h"

#include "gio.h"
#include "rc.h"
#include "trace.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <iconv.h>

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

ReaderAttributeGuard::~ReaderAttributeGuard()
{
    if (m_converter != nullptr)
        iconv_close(static_cast<iconv_t>(m_converter));
}

bool ReaderAttributeGuard::Scan(const unsigned char *pBytes, size_t cb)
{
    if (m_refused)
        return false;
    size_t i = 0;
    while (m_width == Width::Unknown && i < cb) {
        m_head[m_cHead++] = pBytes[i++];
        if (m_cHead < sizeof m_head)
            continue;
        Detect();
        // The bytes held back for the decision are scanned now.
        const unsigned char head[4] = {m_head[0], m_head[1], m_head[2], m_head[3]};
        if (!Scan(head, sizeof head))
            return false;
    }
    if (m_width == Width::Byte && !m_declarationDone)
        return Declaration(pBytes + i, cb - i);
    if (m_converter != nullptr)
        return Converted(pBytes + i, cb - i);
    return ScanUnits(pBytes + i, cb - i);
}

// Byte-wide input: the XML declaration is read first (it is ASCII in every
// such encoding) for the encoding it names.
bool ReaderAttributeGuard::Declaration(const unsigned char *pBytes, size_t cb)
{
    size_t i = 0;
    static const char kStart[] = "<?xml";
    std::string_view seen;
    bool bEnd = false;
    for (; i < cb && !bEnd; ++i) {
        m_declaration[m_cDeclaration++] = pBytes[i];
        seen = std::string_view(reinterpret_cast<const char *>(m_declaration), m_cDeclaration);
        const size_t cCompared = std::min<size_t>(seen.size(), sizeof kStart - 1);
        if (seen.compare(0, cCompared, kStart, cCompared) != 0 || m_cDeclaration == sizeof m_declaration ||
            seen.find("?>") != std::string_view::npos)
            bEnd = true;
    }
    if (!bEnd)
        return true; // more of it in the next read
    m_declarationDone = true;
    const size_t close = seen.find("?>");
    std::string name;
    if (seen.compare(0, sizeof kStart - 1, kStart) == 0 && close != std::string_view::npos) {
        const size_t at = seen.find("encoding");
        if (at != std::string_view::npos && at < close) {
            size_t q = seen.find_first_of("\"'", at);
            if (q != std::string_view::npos && q < close) {
                const size_t e = seen.find(seen[q], q + 1);
                if (e != std::string_view::npos && e < close)
                    name.assign(seen.substr(q + 1, e - q - 1));
            }
        }
    }
    // The encodings whose bytes below 0x80 are ASCII and whose other bytes
    // never are: scanned as they are.  Any other the C library converts
    // (the XML library converts them with it too).
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool bPlain = lower.empty() || lower == "utf-8" || lower == "utf8" || lower == "us-ascii" ||
                        lower == "ascii" || lower.compare(0, 9, "iso-8859-") == 0 || lower.compare(0, 8, "iso8859-") == 0 ||
                        lower.compare(0, 7, "latin") == 0 || lower.compare(0, 8, "windows-") == 0;
    if (!bPlain) {
        iconv_t converter = iconv_open("UTF-8", name.c_str());
        if (converter != reinterpret_cast<iconv_t>(-1))
            m_converter = converter;
    }
    // The declaration itself as it is, the rest as the encoding says.
    const size_t cDeclaration = close != std::string_view::npos ? close + 2 : m_cDeclaration;
    if (!ScanUnits(m_declaration, cDeclaration))
        return false;
    const unsigned char *pRest = m_declaration + cDeclaration;
    const size_t cRest = m_cDeclaration - cDeclaration;
    if (!(m_converter != nullptr ? Converted(pRest, cRest) : ScanUnits(pRest, cRest)))
        return false;
    return Scan(pBytes + i, cb - i);
}

bool ReaderAttributeGuard::Converted(const unsigned char *pBytes, size_t cb)
{
    iconv_t converter = static_cast<iconv_t>(m_converter);
    char out[4096];
    size_t i = 0;
    while (i < cb || m_cUnconverted > 0) {
        // A sequence cut by the end of the last read is completed first.
        while (m_cUnconverted < sizeof m_unconverted && i < cb)
            m_unconverted[m_cUnconverted++] = pBytes[i++];
        char *pIn = reinterpret_cast<char *>(m_unconverted);
        size_t cIn = m_cUnconverted;
        char *pOut = out;
        size_t cOut = sizeof out;
        const size_t result = iconv(converter, &pIn, &cIn, &pOut, &cOut);
        const int error = errno;
        if (!ScanUnits(reinterpret_cast<const unsigned char *>(out), sizeof out - cOut))
            return false;
        const size_t cUsed = m_cUnconverted - cIn;
        std::memmove(m_unconverted, m_unconverted + cUsed, cIn);
        m_cUnconverted = static_cast<unsigned>(cIn);
        if (result != static_cast<size_t>(-1) || cUsed > 0 || cOut < sizeof out)
            continue;
        if (error == EINVAL && i == cb)
            break; // the rest of the sequence comes with the next read
        // Not of the encoding: the library stops there; the conversion
        // goes on one byte further.
        std::memmove(m_unconverted, m_unconverted + 1, --m_cUnconverted);
    }
    return true;
}

bool ReaderAttributeGuard::ScanUnits(const unsigned char *pBytes, size_t cb)
{
    for (size_t i = 0; i < cb; ++i) {
        const unsigned char b = pBytes[i];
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
    // A markup declaration: at the top the document type's own, inside it
    // one of its declarations.
    auto enterDecl = [this] {
        m_inDoctype = true;
        ++m_declDepth;
        m_state = State::Decl;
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
            enterDecl();
        }
        break;
    case State::BangDash:
        if (c == '-') {
            m_state = State::Comment;
            m_run = 0;
        } else {
            enterDecl();
        }
        break;
    case State::Comment:
    case State::CData: {
        // A comment ends at "-->", a character data section at "]]>".
        const uint32_t closer = m_state == State::Comment ? '-' : ']';
        if (c == closer)
            ++m_run;
        else if (c == '>' && m_run >= 2)
            m_state = home;
        else
            m_run = 0;
        break;
    }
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
