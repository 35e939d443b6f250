// XmlWriter: the core's buffered XML writer (xmlwriter_int.h) behind a
// handle, writing into a Gio; the XML library's process-wide start-up; the
// shared attribute reader.
#include "xmlwriter.h"
#include "xmlwriter_int.h"
#include "ownership_int.h"
#include "gio.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>

#include <cstdarg>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// Turns calls on a writer handle into XML text that is collected in memory and passed to a Gio in
// large chunks. Each write call checks the handle, gets the vx::XmlOut through _Out, appends to
// its buffer and ends in _Written, which flushes once the buffer reaches kFlushSize. The first
// failing Gio write sets bFailed, and appending calls then report RC_XML_WRITE until the writer is
// closed and opened again. The expected order is create, open, write, close, destroy; closing also
// ends open elements when a document was started. The character replacement, the libxml2 set-up
// and the attribute reader need no writer.
struct _XmlWriter {
    // The caller's Gio: closing or destroying the writer flushes into it but does not close it, so
    // it must outlive the last flush.
    HGIO hGio;
    vx::XmlOut *pOut; // NULL until opened and after closing
    // Set by a successful open and not reset by a close; it only tells XmlWriterDestroy whether a
    // close has to be tried.
    BOOL bOpened;
    // TRUE from the declaration until the document is ended, so that XmlWriterClose knows whether
    // open elements still need their end tags.
    BOOL bDocument;
    BOOL bFailed;     // a write into the Gio failed: the output is lost
};

namespace {

// The oldest library version whose reader and parser set-up this unit needs.
constexpr int kRequiredLibxmlVersion = 20708;
// Counts the terminating NUL, so a formatted attribute value keeps at most 1023 bytes.
constexpr size_t kFormatBufferSize = 1024;
// The output goes to the Gio in chunks of about this size.
constexpr size_t kFlushSize = 1u << 16;

// A failure, traced once at FATAL with the given text.
RC _XmlFailure(const char *pszText)
{
    TRACE_FATAL("%s", pszText);
    return RC_XML_WRITE;
}

// The UTF-8 form of a String for the writer; a NULL String gives 8.
RC _Utf8Of(HSTRING hString, const char **ppszText)
{
    if (hString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StringQueryUTF8String(hString, ppszText);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (*ppszText == nullptr)
        *ppszText = "";
    return RC_SUCCESS;
}

// Length of the text without a UTF-8 sequence that a cut at cb bytes left
// incomplete at its end.
size_t _Utf8CompleteLength(const char *psz, size_t cb)
{
    // Steps back over at most four continuation bytes to find the byte that starts the last
    // character.
    size_t lead = cb;
    while (lead > 0 && cb - lead < 4 && (static_cast<unsigned char>(psz[lead - 1]) & 0xC0) == 0x80)
        --lead;
    // No lead byte was found to judge by, so the length stays as it is.
    if (lead == 0)
        return cb;
    --lead;
    unsigned char c = static_cast<unsigned char>(psz[lead]);
    size_t cbSequence = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // With the bytes 61 C3 and cb 2, lead is 1 and C3 announces two bytes: 1 + 2 is above 2, so
    // the length becomes 1 and the half character goes. With 61 C3 A9 and cb 3, 1 + 2 is not above
    // 3 and all three bytes stay.
    return lead + cbSequence > cb ? lead : cb;
}

// Hands the pending output to the Gio.  A failure is kept: what was lost
// cannot be written again, so every later write fails too.
RC _Flush(HXMLWRITER hWriter)
{
    // Tested before the buffer is looked at, so that a flush after a failure reports it even when
    // nothing is pending.
    if (hWriter->bFailed)
        return _XmlFailure("Error writing to the output");
    std::string &out = hWriter->pOut->Buffer();
    if (out.empty())
        return RC_SUCCESS;
    RC rc = GioWrite(hWriter->hGio, out.data(), out.size());
    // Emptied before the result is examined, so a failed chunk is not sent a second time.
    out.clear();
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        hWriter->bFailed = TRUE;
        return _XmlFailure("Error writing to the output");
    }
    return RC_SUCCESS;
}

// After a write: a full buffer goes to the Gio.
RC _Written(HXMLWRITER hWriter)
{
    // The size is tested after the append, so the buffer can pass 65536 bytes by the length of one
    // write before it goes out.
    if (hWriter->pOut->Buffer().size() >= kFlushSize || hWriter->bFailed)
        return _Flush(hWriter);
    return RC_SUCCESS;
}

// The writer's output, or NULL (traced with the text) when it has none.
vx::XmlOut *_Out(HXMLWRITER hWriter, const char *pszText)
{
    // NULL covers three states: not opened yet, closed, and failed. The trace is done here, so
    // callers just return RC_XML_WRITE.
    if (hWriter->pOut == nullptr || hWriter->bFailed) {
        _XmlFailure(pszText);
        return nullptr;
    }
    return hWriter->pOut;
}

// Deletes the XmlOut even when the flush fails, which lets the handle be opened again; the flush
// result is still returned.
RC _FreeOut(HXMLWRITER hWriter)
{
    // Flushing first lets a failing Gio be reported.
    RC rc = _Flush(hWriter);
    delete hWriter->pOut;
    hWriter->pOut = nullptr;
    return rc;
}

RC _Attribute(HXMLWRITER hWriter, const char *pszName, const char *pszValue)
{
    vx::XmlOut *pOut = _Out(hWriter, "Error at xmlTextWriterWriteAttribute");
    if (pOut == nullptr)
        return RC_XML_WRITE;
    // An attribute can only follow a start tag that no child, text or comment has closed yet;
    // without the TagOpen test it would land in the middle of the content.
    if (pszName == nullptr || pszValue == nullptr || !pOut->TagOpen())
        return _XmlFailure("Error at xmlTextWriterWriteAttribute");
    pOut->Attribute(pszName, pszValue);
    return _Written(hWriter);
}

} // namespace

vx::XmlOut *XmlWriterOut(HXMLWRITER hWriter)
{
    return hWriter != nullptr && !hWriter->bFailed ? hWriter->pOut : nullptr;
}

RC XmlWriterWritten(HXMLWRITER hWriter)
{
    return _Written(hWriter);
}

namespace vx {

namespace {

// Copies text into safe with what XML cannot carry replaced; true when
// anything was.
bool _CopySafe(std::string_view text, std::string &safe)
{
    static const char s_replacement[] = "\xEF\xBF\xBD";
    bool bChanged = false;
    safe.clear();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one,
        // such as a stray 0x80.
        size_t cb = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool bValid = cb != 0 && i + cb <= n;
        unsigned long cp = 0;
        if (bValid) {
            // Keeps the payload bits of the lead byte; each continuation byte then adds six more.
            // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = cb == 1 ? c : cb == 2 ? (c & 0x1Fu) : cb == 3 ? (c & 0x0Fu) : (c & 0x07u);
            for (size_t k = 1; k < cb && bValid; ++k) {
                if ((p[i + k] & 0xC0) != 0x80)
                    bValid = false;
                else
                    cp = (cp << 6) | (p[i + k] & 0x3Fu);
            }
        }
        if (bValid) {
            // The smallest code point each sequence length may carry, indexed by cb. It turns away
            // overlong forms: C0 AF decodes to 0x2F, which is below the 0x80 that two bytes need.
            static const unsigned long s_min[] = {0, 0, 0x80, 0x800, 0x10000};
            bValid = cp >= s_min[cb] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
                     cp != 0xFFFF && (cp >= 0x20 || cp == 0x09 || cp == 0x0A || cp == 0x0D);
        }
        if (bValid) {
            safe.append(text, i, cb);
            i += cb;
        } else {
            safe.append(s_replacement);
            bChanged = true;
            i += cb != 0 && i + cb <= n ? cb : 1;
        }
    }
    return bChanged;
}

// Whether the text is plain ASCII that XML carries as it is.
bool _PlainAscii(std::string_view text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80)
            return false;
    return true;
}

} // namespace

std::string_view XmlSafeText(std::string_view text, std::string *pSafe)
{
    // The result is only a view, into text when nothing was replaced and into *pSafe otherwise, so
    // both must outlive its use.
    if (_PlainAscii(text))
        return text;
    return _CopySafe(text, *pSafe) ? std::string_view(*pSafe) : text;
}

void XmlMakeSafe(std::string &text)
{
    std::string safe;
    if (!_PlainAscii(text) && _CopySafe(text, safe))
        text.swap(safe);
}

} // namespace vx

extern "C" {

RC XMLParserInit(void)
{
    xmlCheckVersion(kRequiredLibxmlVersion);
    xmlInitParser();
    // Documents come from downloads and users: never fetch anything over the
    // network and never expand entities, whatever a reader forgets to ask.
    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
    // libxml2 keeps these defaults per thread: this call sets the calling thread's, and the
    // xmlThrDef calls set what later threads start with.
    xmlSubstituteEntitiesDefault(0);
    xmlThrDefSubstituteEntitiesDefaultValue(0);
    xmlThrDefLoadExtDtdDefaultValue(0);
    return RC_SUCCESS;
}

RC XMLParserTerminate(void)
{
    // Frees libxml2's process-wide state, so it belongs after the last use of the library in the
    // process.
    xmlCleanupParser();
    return RC_SUCCESS;
}

int XmlReadOptions(void)
{
    // XML_PARSE_NOENT and XML_PARSE_DTDLOAD are left out on purpose of the rule above: with them a
    // reader would expand entities or load external DTDs.
    return XML_PARSE_NONET;
}

RC XmlWriterCreate(HXMLWRITER *phWriter)
{
    xmlCheckVersion(kRequiredLibxmlVersion);
    if (phWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The zeroed memory is the starting state the other calls test for: no XmlOut, not opened, no
    // document, not failed.
    HXMLWRITER hWriter = static_cast<HXMLWRITER>(CAlloc(sizeof(_XmlWriter)));
    if (hWriter == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *phWriter = hWriter;
    return RC_SUCCESS;
}

RC XmlWriterOpen(HXMLWRITER hWriter, HGIO hGio)
{
    if (hWriter == nullptr || hGio == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A second open would lose the first output and what is pending in it.
    if (hWriter->pOut != nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    hWriter->pOut = new (std::nothrow) vx::XmlOut;
    if (hWriter->pOut == nullptr)
        return _XmlFailure("testXmlwriterFilename: Error creating the xml writer");
    hWriter->hGio = hGio;
    hWriter->bOpened = TRUE;
    hWriter->bFailed = FALSE;
    return RC_SUCCESS;
}

RC XmlWriterStartDocument(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    vx::XmlOut *pOut = _Out(hWriter, "testXmlwriterFilename: Error at xmlTextWriterStartDocument");
    if (pOut == nullptr)
        return RC_XML_WRITE;
    // Appending to the buffer can throw std::bad_alloc; CatchToCode makes it a return code, so
    // that no exception leaves this C function.
    return vx::CatchToCode([&] {
        pOut->Declaration();
        hWriter->bDocument = TRUE;
        return _Written(hWriter);
    });
}

RC XmlWriterEndDocument(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Without a started document this is no error, and elements written without a declaration are
    // not ended here.
    if (!hWriter->bDocument)
        return RC_SUCCESS;
    vx::XmlOut *pOut = _Out(hWriter, "testXmlwriterFilename: Error at xmlTextWriterEndDocument");
    if (pOut == nullptr)
        return RC_XML_WRITE;
    RC rc = vx::CatchToCode([&] {
        pOut->EndAll();
        return _Flush(hWriter);
    });
    if (rc != RC_SUCCESS)
        return rc;
    // Cleared only on success, so that an end that ran out of memory can be tried again, by
    // XmlWriterClose for instance.
    hWriter->bDocument = FALSE;
    return RC_SUCCESS;
}

RC XmlWriterStartElement(HXMLWRITER hWriter, const char *pszName)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    vx::XmlOut *pOut = _Out(hWriter, "Error at xmlTextWriterStartElement");
    if (pOut == nullptr)
        return RC_XML_WRITE;
    if (pszName == nullptr)
        return _XmlFailure("Error at xmlTextWriterStartElement");
    return vx::CatchToCode([&] {
        pOut->Start(pszName);
        return _Written(hWriter);
    });
}

RC XmlWriterEndElement(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    vx::XmlOut *pOut = _Out(hWriter, "Error at xmlTextWriterEndElement");
    if (pOut == nullptr)
        return RC_XML_WRITE;
    return vx::CatchToCode([&] {
        // End gives false when no element is open, so one end call too many is reported instead of
        // being ignored.
        if (!pOut->End())
            return _XmlFailure("Error at xmlTextWriterEndElement");
        return _Written(hWriter);
    });
}

RC XmlWriterWriteAttribute(HXMLWRITER hWriter, const char *pszName, const char *pszValue)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return vx::CatchToCode([&] { return _Attribute(hWriter, pszName, pszValue); });
}

RC XmlWriterWriteStringAttribute(HXMLWRITER hWriter, const char *pszName, HSTRING hValue)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *pszValue = nullptr;
    RC rc = _Utf8Of(hValue, &pszValue);
    if (rc != RC_SUCCESS)
        return rc;
    return XmlWriterWriteAttribute(hWriter, pszName, pszValue);
}

RC XmlWriterWriteBoolAttribute(HXMLWRITER hWriter, const char *pszName, BOOL bValue)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (XmlWriterWriteAttribute(hWriter, pszName, bValue ? "yes" : "no") != RC_SUCCESS)
        return _XmlFailure("Error writing boolean attribute");
    return RC_SUCCESS;
}

RC XmlWriterWriteIntAttribute(HXMLWRITER hWriter, const char *pszName, int value)
{
    return XmlWriterWriteLongIntAttribute(hWriter, pszName, value);
}

RC XmlWriterWriteLongIntAttribute(HXMLWRITER hWriter, const char *pszName, INT64 value)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The longest INT64 takes 20 characters with its sign. One byte is held back because
    // std::to_chars writes no NUL.
    char sz[24];
    auto result = std::to_chars(sz, sz + sizeof sz - 1, static_cast<long long>(value));
    *result.ptr = '\0';
    if (XmlWriterWriteAttribute(hWriter, pszName, sz) != RC_SUCCESS)
        return _XmlFailure("Error at xmlTextWriterWriteFormatAttribute");
    return RC_SUCCESS;
}

RC XmlWriterWriteFormatAttribute(HXMLWRITER hWriter, const char *pszName, const char *pszFormat, ...)
{
    if (hWriter == nullptr || pszFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    char szValue[kFormatBufferSize];
    va_list args;
    va_start(args, pszFormat);
    int cch = std::vsnprintf(szValue, sizeof szValue, pszFormat, args);
    va_end(args);
    if (cch < 0)
        return _XmlFailure("Error formatting attribute value");
    // vsnprintf returns the length it wanted, so 1024 or more means the value was cut at 1023
    // bytes. The end is then moved back if the cut split a UTF-8 character.
    if (static_cast<size_t>(cch) >= sizeof szValue)
        szValue[_Utf8CompleteLength(szValue, sizeof szValue - 1)] = '\0';
    return XmlWriterWriteAttribute(hWriter, pszName, szValue);
}

RC XmlWriterWriteString(HXMLWRITER hWriter, HSTRING hText)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *pszText = nullptr;
    RC rc = _Utf8Of(hText, &pszText);
    if (rc != RC_SUCCESS)
        return rc;
    vx::XmlOut *pOut = _Out(hWriter, "testXmlwriterFilename: Error at xmlTextWriterWriteString");
    if (pOut == nullptr)
        return RC_XML_WRITE;
    return vx::CatchToCode([&] {
        pOut->Text(pszText);
        return _Written(hWriter);
    });
}

RC XmlWriterWriteComment(HXMLWRITER hWriter, HSTRING hText)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *pszText = nullptr;
    RC rc = _Utf8Of(hText, &pszText);
    if (rc != RC_SUCCESS)
        return rc;
    vx::XmlOut *pOut = _Out(hWriter, "testXmlwriterFilename: Error at xmlTextWriterWriteComment");
    if (pOut == nullptr)
        return RC_XML_WRITE;
    return vx::CatchToCode([&] {
        pOut->Comment(pszText);
        return _Written(hWriter);
    });
}

RC XmlWriterClose(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hWriter->pOut == nullptr)
        return RC_SUCCESS;
    if (hWriter->bDocument) {
        RC rc = XmlWriterEndDocument(hWriter);
        // When the Gio failed, keeping the XmlOut would save nothing, so the close goes on. After
        // another failure, such as lack of memory, the writer stays open and the close can be
        // repeated.
        if (rc != RC_SUCCESS && !hWriter->bFailed)
            return rc;
    }
    hWriter->bDocument = FALSE;
    return _FreeOut(hWriter);
}

RC XmlWriterDestroy(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return RC_SUCCESS;
    RC rc = RC_SUCCESS;
    if (hWriter->bOpened) {
        rc = XmlWriterClose(hWriter);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    // Also after a failed close: a writer whose Gio keeps failing could never
    // be closed, and keeping it would only leak it.
    delete hWriter->pOut;
    hWriter->pOut = nullptr;
    Free(hWriter);
    return rc;
}

RC StringFromXmlAttribute(struct _xmlTextReader *pReader, HSTRINGFACTORY hFactory, const char *pszName,
                          HSTRING *phString, BOOL *pbFound)
{
    if (pReader == nullptr || pszName == nullptr || phString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    xmlChar *pValue = xmlTextReaderGetAttribute(pReader, BAD_CAST pszName);
    // An absent attribute is a success that leaves *phString untouched, so a caller that passes no
    // pbFound has to preset it, as ReaderAttributeString does.
    if (pValue == nullptr) {
        if (pbFound != nullptr)
            *pbFound = FALSE;
        return RC_SUCCESS;
    }
    HSTRING hString = nullptr;
    RC rc = StringCreateFromUtf8String(&hString, hFactory, reinterpret_cast<const char *>(pValue));
    // Freed before the result is tested, so the failing path does not leak libxml2's copy.
    xmlFree(pValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *phString = hString;
    if (pbFound != nullptr)
        *pbFound = TRUE;
    return RC_SUCCESS;
}

} // extern "C"
