/* XmlWriter: indented UTF-8 XML written into a Gio, and the process-wide
 * start-up and shut-down of the XML library.
 *
 * The writer writes the form of the XML library's text writer with
 * indentation on (four blanks per level, an empty element closed with
 * "/>", text on the line of its element), byte for byte, into a buffer of
 * its own, which goes to GioWrite in chunks of about 64 KiB and when the
 * document ends or the writer closes.  The caller creates and opens the
 * Gio and closes it after the writer is done; the writer never references,
 * closes or frees it, so the Gio must outlive the writer's use of it.
 *
 * Calling order: XmlWriterCreate, XmlWriterOpen, XmlWriterStartDocument, any
 * element, attribute, text and comment writes, XmlWriterEndDocument, then
 * XmlWriterClose and/or XmlWriterDestroy.
 *
 * A NULL writer handle gives 8 (RC_INVALID_PARAMETER), traced.  Every
 * write that is out of place (an attribute after the start tag, an end
 * without an open element), and every write on a writer that has no output
 * (not opened, or closed), gives 24 (RC_XML_WRITE) after a FATAL trace
 * line.  A failing GioWrite surfaces as 24 from the writer call that
 * flushed the output; the output is then lost and every later write gives
 * 24 too.  An XmlWriter belongs to one thread at a time. */
#ifndef VX_XMLWRITER_H
#define VX_XMLWRITER_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* libxml2's text reader (xmlTextReaderPtr), named without its headers. */
struct _xmlTextReader;

/* Checks that the linked libxml2 is compatible with version 2.7.8 and
 * initialises the parser.  Also switches off, process-wide, what XML
 * reading must never do here: loading external entities or DTDs from the
 * network, and substituting entities.  Called once on the main thread at
 * application start, before any XML is read or written.  Returns 0. */
RC XMLParserInit(void);
/* The library's parser clean-up; called once at application end, outside
 * any other use of the library.  Returns 0. */
RC XMLParserTerminate(void);

/* The libxml2 parser options (xmlParserOption bits) with which every XML
 * reader of the core reads: no network access, no entity substitution, no
 * DTD loading, no XInclude. */
int XmlReadOptions(void);

/* Runs the library's version check, then makes an unopened writer and
 * stores it in *phWriter; the caller owns it (XmlWriterDestroy).  1 when it
 * cannot be allocated, 8 for a NULL phWriter. */
RC XmlWriterCreate(HXMLWRITER *phWriter);

/* Starts the output into the Gio (which must be open for writing).  8 for
 * a NULL writer or Gio; 9 (RC_INVALID_CONTEXT) when the writer is open
 * already; 24 when its buffer cannot be made. */
RC XmlWriterOpen(HXMLWRITER hWriter, HGIO hGio);

/* Writes the XML declaration: version "1.0", encoding "UTF-8", no
 * standalone declaration.  24 on failure. */
RC XmlWriterStartDocument(HXMLWRITER hWriter);
/* Ends a started document: every element still open is closed and the
 * output flushed.  Without a started document (never started, or already
 * ended) returns 0 and writes nothing.  24 on failure (the document then
 * still counts as started). */
RC XmlWriterEndDocument(HXMLWRITER hWriter);

/* Opens an element (UTF-8 name); closes the innermost open one.  24 on
 * failure, e.g. a NULL name or no open element. */
RC XmlWriterStartElement(HXMLWRITER hWriter, const char *pszName);
RC XmlWriterEndElement(HXMLWRITER hWriter);

/* An attribute of the open start tag; the value's markup characters are
 * escaped.  24 on failure (NULL name or value, no open start tag). */
RC XmlWriterWriteAttribute(HXMLWRITER hWriter, const char *pszName, const char *pszValue);
/* The String's UTF-8 form as the value (empty for a String without text).
 * A NULL String gives 8 and a failing conversion its code, both traced;
 * nothing is written then. */
RC XmlWriterWriteStringAttribute(HXMLWRITER hWriter, const char *pszName, HSTRING hValue);
/* "yes" for any nonzero value, "no" for 0. */
RC XmlWriterWriteBoolAttribute(HXMLWRITER hWriter, const char *pszName, BOOL bValue);
/* Decimal forms ("%d", "%lld"). */
RC XmlWriterWriteIntAttribute(HXMLWRITER hWriter, const char *pszName, int value);
RC XmlWriterWriteLongIntAttribute(HXMLWRITER hWriter, const char *pszName, INT64 value);
/* Formats the arguments (printf) into at most 1023 bytes, cutting longer
 * results (never inside a UTF-8 sequence), and writes that as the value. */
RC XmlWriterWriteFormatAttribute(HXMLWRITER hWriter, const char *pszName, const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* The String's UTF-8 text as character content; markup characters are
 * escaped.  A String without text writes an empty text.  NULL String: 8. */
RC XmlWriterWriteString(HXMLWRITER hWriter, HSTRING hText);
/* An XML comment with the String's UTF-8 text (empty when it has none).
 * Text that would end the comment early or break it ("--", a final "-")
 * gets a blank after each such hyphen, so the document stays readable.
 * NULL String: 8. */
RC XmlWriterWriteComment(HXMLWRITER hWriter, HSTRING hText);

/* Ends a started document, hands the remaining output to the Gio and ends
 * the output.  The Gio stays open.  Without output (never opened, or
 * closed) returns 0.  When the Gio fails, the output ends all the same and
 * 24 is returned. */
RC XmlWriterClose(HXMLWRITER hWriter);

/* Closes an opened writer (XmlWriterClose) and frees the writer.  A failure of the close is traced and
 * returned, but the writer is freed all the same: the output is then
 * incomplete.  A NULL writer is a harmless no-op (0). */
RC XmlWriterDestroy(HXMLWRITER hWriter);

/* Reads the attribute pszName of the reader's current element.  When
 * present, makes a new String of the factory (NULL: the default factory)
 * from its UTF-8 text, stores it in *phString (the caller owns it) and sets
 * *pbFound (when given).  When absent, *pbFound is FALSE and *phString is
 * left as it was, so callers can preset defaults there.  A failure to make
 * the String is traced and returned and *pbFound is not set.  8 for a NULL
 * reader, name or phString. */
RC StringFromXmlAttribute(struct _xmlTextReader *pReader, HSTRINGFACTORY hFactory, const char *pszName,
                          HSTRING *phString, BOOL *pbFound);

VX_EXTERN_C_END

#endif
