// The input of the grammar file readers: a file opened so that it cannot
// block (FileOpenForReading) or an opened Gio, handed to the XML library
// through its input callbacks, with a look at every byte on its way.
//
// The look is there because the XML library checks the attributes of one
// start tag against each other pair by pair: 200,000 attributes on one
// element take it minutes.  The bytes are scanned as they are read, before
// the library sees them, and the input breaks off at the first start tag
// with more than kReaderMaxAttributes attributes, so the library never holds
// more of that tag than the limit allows.  Markup declarations can define
// start tags too (an entity's text, default attributes); a document type
// declaration with more than the limit of '=', '&' and quotes is refused the
// same way.  Grammars have a few attributes per element; the limit is far
// above any of them.
#pragma once

#include "basetypes.h"
#include "rc.h"

#include <cstdint>

struct _xmlTextReader;

// The most attributes a grammar file's element may have.
constexpr unsigned kReaderMaxAttributes = 4096;

// The byte scanner.  Scan() returns false at the first unit that makes a
// start tag (or the document type declaration) go over the limit.
class ReaderAttributeGuard {
public:
    ReaderAttributeGuard() = default;
    ~ReaderAttributeGuard();
    ReaderAttributeGuard(const ReaderAttributeGuard &) = delete;
    ReaderAttributeGuard &operator=(const ReaderAttributeGuard &) = delete;

    bool Scan(const unsigned char *pBytes, size_t cb);
    bool Refused() const { return m_refused; }
    bool RefusedInDocumentType() const { return m_inDoctypeRefusal; }
    // The line of the tag that was refused (1 for the first).
    uint64_t Line() const { return m_tagLine; }

private:
    enum class Width : uint8_t { Unknown, Byte, Utf16LE, Utf16BE, Ucs4LE, Ucs4BE, Ebcdic };
    enum class State : uint8_t { Text, Open, Bang, BangDash, Comment, CData, Pi, EndTag, Tag, Quote, Decl, DeclQuote };

    bool Unit(uint32_t c);
    void Detect();
    bool ScanUnits(const unsigned char *pBytes, size_t cb);
    bool Declaration(const unsigned char *pBytes, size_t cb);
    bool Converted(const unsigned char *pBytes, size_t cb);

    Width m_width = Width::Unknown;
    unsigned char m_head[4] = {};
    unsigned m_cHead = 0;
    uint32_t m_partial = 0;
    unsigned m_cPartial = 0;

    // An encoding the declaration names in which the bytes of '<', '=' and
    // the quotes may stand for other characters, or other bytes for them
    // (UTF-7 writes "<" as "+ADw-"): the scan then looks at the characters,
    // converted to UTF-8 as the library converts them.
    bool m_declarationDone = false;
    unsigned char m_declaration[256] = {};
    unsigned m_cDeclaration = 0;
    void *m_converter = nullptr; // an iconv_t
    unsigned char m_unconverted[16] = {};
    unsigned m_cUnconverted = 0;

    State m_state = State::Text;
    uint32_t m_quote = 0;
    unsigned m_run = 0;         // '-' or ']' or '?' seen just before
    unsigned m_declDepth = 0;   // markup declarations open (the DOCTYPE's own counts)
    bool m_inDoctype = false;
    uint64_t m_cEquals = 0;     // in the present start tag
    uint64_t m_cDoctype = 0;    // in the document type declaration
    uint64_t m_line = 1;
    uint64_t m_tagLine = 1;
    bool m_refused = false;
    bool m_inDoctypeRefusal = false;
};

// libxml2's input callbacks over a descriptor or a Gio.  The library only
// learns that the input broke off, so the cause is kept here for the reader.
struct READER_INPUT {
    int fd = -1;            // owned: closed by the close callback
    HGIO hGio = nullptr;    // borrowed: closed by the close callback
    RC rc = RC_SUCCESS;     // the first read failure
    ReaderAttributeGuard guard;
};

int ReaderInputRead(void *pContext, char *pBuffer, int cbLength);
int ReaderInputClose(void *pContext);

// A reader over the file the path names, opened with FileOpenForReading;
// the input is the reader's from then on (its close callback closes the
// file when the reader is freed).  Null with *pRc set when the file cannot
// be opened (FileOpenForReading's code) or the reader not made (25).
struct _xmlTextReader *ReaderForPath(const char *pszPath, READER_INPUT *pInput, RC *pRc);

// The message for a refused input (empty when it was not refused).
void ReaderGuardMessage(const ReaderAttributeGuard &guard, char *pszText, size_t cbText);
