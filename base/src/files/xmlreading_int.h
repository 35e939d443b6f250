// What the XML readers of the core (grammar files, script documents, the
// grammar list) share: the position of the node being handled, and the
// mapping of the XML library's messages onto log severities and positions.
#pragma once

#include "log.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <cstring>

// The line of the reader's current node.  The parser reads ahead in chunks,
// so its own line can lie well past the node; a text node records the line
// where its (first batch of) text ended, so that line is moved back to the
// text's first line that is not blank.
inline void XmlReaderNodePosition(xmlTextReaderPtr pReader, LOG_POS *pPos)
{
    pPos->filePos = 0;
    pPos->unit = LENGTH_UNIT_BYTES;
    pPos->line = 0;
    pPos->column = 0;
    if (pReader == nullptr)
        return;
    xmlNodePtr pNode = xmlTextReaderCurrentNode(pReader);
    long line = pNode != nullptr ? xmlGetLineNo(pNode) : -1;
    if (line <= 0) {
        pPos->line = xmlTextReaderGetParserLineNumber(pReader);
        return;
    }
    if (pNode->type == XML_TEXT_NODE && pNode->content != nullptr) {
        const char *psz = reinterpret_cast<const char *>(pNode->content);
        size_t cb = std::strlen(psz);
        // Longer texts reach the tree in several batches; their recorded line
        // is that of the first batch, which a count over all of it would miss.
        if (cb < 300) {
            long cNewlines = 0, cLeading = 0;
            bool bBlank = true;
            for (const char *p = psz; *p != '\0'; ++p) {
                if (*p == '\n') {
                    ++cNewlines;
                    if (bBlank)
                        ++cLeading;
                } else if (*p != ' ' && *p != '\t' && *p != '\r') {
                    bBlank = false;
                }
            }
            if (line - cNewlines + cLeading >= 1)
                line = line - cNewlines + cLeading;
        }
    }
    pPos->line = line;
}

// The log severity of an XML library message.
inline LOG_SEVERITY XmlErrorSeverity(const xmlError *pError)
{
    switch (pError->level) {
    case XML_ERR_WARNING:
        return SEVERITY_WARNING;
    case XML_ERR_ERROR:
        return SEVERITY_ERROR;
    case XML_ERR_FATAL:
        return SEVERITY_FATAL;
    default:
        return SEVERITY_INFO;
    }
}

// The position of an XML library message: its own line and column when it
// has them (the parser's position is that of its read-ahead), else the
// current node's.
inline void XmlErrorPosition(xmlTextReaderPtr pReader, const xmlError *pError, LOG_POS *pPos)
{
    XmlReaderNodePosition(pReader, pPos);
    if (pError->line > 0) {
        pPos->line = pError->line;
        pPos->column = pError->int2;
    }
}

// A small document can make the XML library report one fault hundreds of
// thousands of times (an undefined entity inside entities that repeat each
// other ten deep), which would fill the Log and take the read minutes.  A
// read logs this many of the library's messages, then one that says the
// rest are left out (XmlMessageNotLogged), then none.  (Fatal is no
// sign of the last: the library reports each undefined entity and each
// entity loop as fatal.)  Reporting alone costs the library an allocation
// a message, so the parse is stopped at its first message past the count
// (the read then fails as for a document that is not well-formed); the
// validator's messages past it are only left out, as validation never
// stops a read.
constexpr int kXmlMessagesLogged = 1000;

enum XML_MESSAGE_TURN { XML_MESSAGE_LOG, XML_MESSAGE_LAST, XML_MESSAGE_DROP };

// The turn of the read's next library message; cCounted counts them.
inline XML_MESSAGE_TURN XmlMessageTurn(const xmlError *pError, int &cCounted)
{
    if (cCounted > kXmlMessagesLogged && pError->domain == XML_FROM_PARSER && pError->ctxt != nullptr)
        xmlStopParser(static_cast<xmlParserCtxtPtr>(pError->ctxt));
    if (cCounted <= kXmlMessagesLogged)
        ++cCounted;
    if (cCounted <= kXmlMessagesLogged)
        return XML_MESSAGE_LOG;
    if (cCounted == kXmlMessagesLogged + 1) {
        ++cCounted;
        if (pError->domain == XML_FROM_PARSER && pError->ctxt != nullptr)
            xmlStopParser(static_cast<xmlParserCtxtPtr>(pError->ctxt));
        return XML_MESSAGE_LAST;
    }
    return XML_MESSAGE_DROP;
}

constexpr const char *XmlMessageNotLogged = "Too many messages of the XML parser: the rest are not logged";
