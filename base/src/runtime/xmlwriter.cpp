// XmlWriter: a libxml2 text writer whose output buffer writes into a Gio;
// the XML library's process-wide start-up; the shared attribute reader.
#include "xmlwriter.h"
#include "gio.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlversion.h>
#include <libxml/xmlwriter.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

struct _XmlWriter {
    xmlOutputBufferPtr pOutput;
    xmlTextWriterPtr pTextWriter;
    BOOL bOpened;
    BOOL bDocument;
};

namespace {

// The oldest library version whose text writer behaves as this unit needs.
constexpr int kRequiredLibxmlVersion = 20708;
constexpr size_t kFormatBufferSize = 1024;

// Hands every chunk of output to the Gio; -1 makes the library's write fail.
int _XmlOutputWriteCallback(void *pContext, const char *pBuffer, int cbLength)
{
    RC rc = GioWrite(static_cast<HGIO>(pContext), pBuffer, static_cast<UINT64>(cbLength));
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return -1;
    }
    return cbLength;
}

// The library's failure, traced once at FATAL with the given text.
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
    size_t lead = cb;
    while (lead > 0 && cb - lead < 4 && (static_cast<unsigned char>(psz[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return cb;
    --lead;
    unsigned char c = static_cast<unsigned char>(psz[lead]);
    size_t cbSequence = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return lead + cbSequence > cb ? lead : cb;
}

// Comment text as the library will write it verbatim: a hyphen followed by
// another hyphen, or ending the text, would make the document unreadable.
std::string _SafeCommentText(const char *psz)
{
    std::string text;
    for (const char *p = psz; *p != '\0'; ++p) {
        text.push_back(*p);
        if (*p == '-' && (p[1] == '-' || p[1] == '\0'))
            text.push_back(' ');
    }
    return text;
}

RC _FreeTextWriter(HXMLWRITER hWriter)
{
    // Flushing first lets a failing Gio be reported; freeing alone would
    // swallow the failure of the final write.
    int flushed = xmlTextWriterFlush(hWriter->pTextWriter);
    xmlFreeTextWriter(hWriter->pTextWriter);
    hWriter->pTextWriter = nullptr;
    hWriter->pOutput = nullptr;
    if (flushed < 0)
        return _XmlFailure("Error at xmlTextWriterFlush");
    return RC_SUCCESS;
}

} // namespace

extern "C" {

RC XMLParserInit(void)
{
    xmlCheckVersion(kRequiredLibxmlVersion);
    xmlInitParser();
    // Documents come from downloads and users: never fetch anything over the
    // network and never expand entities, whatever a reader forgets to ask.
    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
    xmlSubstituteEntitiesDefault(0);
    xmlThrDefSubstituteEntitiesDefaultValue(0);
    xmlThrDefLoadExtDtdDefaultValue(0);
    return RC_SUCCESS;
}

RC XMLParserTerminate(void)
{
    xmlCleanupParser();
    return RC_SUCCESS;
}

int XmlReadOptions(void)
{
    return XML_PARSE_NONET;
}

RC XmlWriterCreate(HXMLWRITER *phWriter)
{
    xmlCheckVersion(kRequiredLibxmlVersion);
    if (phWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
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
    // A second open would lose the first text writer and its pending output.
    if (hWriter->pTextWriter != nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    xmlOutputBufferPtr pOutput = xmlOutputBufferCreateIO(_XmlOutputWriteCallback, nullptr, hGio, nullptr);
    if (pOutput == nullptr)
        return _XmlFailure("testXmlwriterFilename: Error creating the xml writer");
    xmlTextWriterPtr pTextWriter = xmlNewTextWriter(pOutput);
    if (pTextWriter == nullptr) {
        // The text writer takes the buffer only when it is made.
        xmlOutputBufferClose(pOutput);
        return _XmlFailure("testXmlwriterFilename: Error creating the xml writer");
    }
    hWriter->pOutput = pOutput;
    hWriter->pTextWriter = pTextWriter;
    if (xmlTextWriterSetIndent(pTextWriter, 1) < 0)
        return _XmlFailure("testXmlwriterFilename: Error at xmlTextWriterSetIndent");
    if (xmlTextWriterSetIndentString(pTextWriter, BAD_CAST "    ") < 0)
        return _XmlFailure("testXmlwriterFilename: Error at xmlTextWriterSetIndentString");
    hWriter->bOpened = TRUE;
    return RC_SUCCESS;
}

RC XmlWriterStartDocument(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hWriter->pTextWriter == nullptr ||
        xmlTextWriterStartDocument(hWriter->pTextWriter, nullptr, ENCODING_UTF_8, nullptr) < 0)
        return _XmlFailure("testXmlwriterFilename: Error at xmlTextWriterStartDocument");
    hWriter->bDocument = TRUE;
    return RC_SUCCESS;
}

RC XmlWriterEndDocument(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!hWriter->bDocument)
        return RC_SUCCESS;
    if (hWriter->pTextWriter == nullptr || xmlTextWriterEndDocument(hWriter->pTextWriter) < 0)
        return _XmlFailure("testXmlwriterFilename: Error at xmlTextWriterEndDocument");
    hWriter->bDocument = FALSE;
    return RC_SUCCESS;
}

RC XmlWriterStartElement(HXMLWRITER hWriter, const char *pszName)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hWriter->pTextWriter == nullptr || pszName == nullptr ||
        xmlTextWriterStartElement(hWriter->pTextWriter, BAD_CAST pszName) < 0)
        return _XmlFailure("Error at xmlTextWriterStartElement");
    return RC_SUCCESS;
}

RC XmlWriterEndElement(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hWriter->pTextWriter == nullptr || xmlTextWriterEndElement(hWriter->pTextWriter) < 0)
        return _XmlFailure("Error at xmlTextWriterEndElement");
    return RC_SUCCESS;
}

RC XmlWriterWriteAttribute(HXMLWRITER hWriter, const char *pszName, const char *pszValue)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hWriter->pTextWriter == nullptr || pszName == nullptr || pszValue == nullptr ||
        xmlTextWriterWriteAttribute(hWriter->pTextWriter, BAD_CAST pszName, BAD_CAST pszValue) < 0)
        return _XmlFailure("Error at xmlTextWriterWriteAttribute");
    return RC_SUCCESS;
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
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hWriter->pTextWriter == nullptr || pszName == nullptr ||
        xmlTextWriterWriteFormatAttribute(hWriter->pTextWriter, BAD_CAST pszName, "%d", value) < 0)
        return _XmlFailure("Error at xmlTextWriterWriteFormatAttribute");
    return RC_SUCCESS;
}

RC XmlWriterWriteLongIntAttribute(HXMLWRITER hWriter, const char *pszName, INT64 value)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hWriter->pTextWriter == nullptr || pszName == nullptr ||
        xmlTextWriterWriteFormatAttribute(hWriter->pTextWriter, BAD_CAST pszName, "%lld", value) < 0)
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
    if (hWriter->pTextWriter == nullptr || xmlTextWriterWriteString(hWriter->pTextWriter, BAD_CAST pszText) < 0)
        return _XmlFailure("testXmlwriterFilename: Error at xmlTextWriterWriteString");
    return RC_SUCCESS;
}

RC XmlWriterWriteComment(HXMLWRITER hWriter, HSTRING hText)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *pszText = nullptr;
    RC rc = _Utf8Of(hText, &pszText);
    if (rc != RC_SUCCESS)
        return rc;
    std::string text;
    try {
        text = _SafeCommentText(pszText);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    if (hWriter->pTextWriter == nullptr ||
        xmlTextWriterWriteComment(hWriter->pTextWriter, BAD_CAST text.c_str()) < 0)
        return _XmlFailure("testXmlwriterFilename: Error at xmlTextWriterWriteComment");
    return RC_SUCCESS;
}

RC XmlWriterClose(HXMLWRITER hWriter)
{
    if (hWriter == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hWriter->pTextWriter == nullptr)
        return RC_SUCCESS;
    if (hWriter->bDocument) {
        if (xmlTextWriterEndDocument(hWriter->pTextWriter) < 0)
            return _XmlFailure("testXmlwriterFilename: Error at xmlTextWriterEndDocument");
    }
    hWriter->bDocument = FALSE;
    return _FreeTextWriter(hWriter);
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
    if (hWriter->pTextWriter != nullptr) {
        xmlFreeTextWriter(hWriter->pTextWriter);
        hWriter->pTextWriter = nullptr;
        hWriter->pOutput = nullptr;
    }
    Free(hWriter);
    return rc;
}

RC StringFromXmlAttribute(struct _xmlTextReader *pReader, HSTRINGFACTORY hFactory, const char *pszName,
                          HSTRING *phString, BOOL *pbFound)
{
    if (pReader == nullptr || pszName == nullptr || phString == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    xmlChar *pValue = xmlTextReaderGetAttribute(pReader, BAD_CAST pszName);
    if (pValue == nullptr) {
        if (pbFound != nullptr)
            *pbFound = FALSE;
        return RC_SUCCESS;
    }
    HSTRING hString = nullptr;
    RC rc = StringCreateFromUtf8String(&hString, hFactory, reinterpret_cast<const char *>(pValue));
    xmlFree(pValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *phString = hString;
    if (pbFound != nullptr)
        *pbFound = TRUE;
    return RC_SUCCESS;
}

} // extern "C"
