/* Grammar file reader: fills an empty Grammar from a grammar file (the
 * "zelm" XML document that the grammar file writer produces), and reads
 * script documents (a "script" element as the root).
 *
 * One pass over the document with the XML library's pull reader: start and
 * end tags are dispatched by name to the element handlers; references to
 * structures and elements that come before their definitions are bound
 * through placeholders that the later definitions take over.  A top-level
 * structure that extends one the document completes only later (itself or
 * in a structure nested in it) is read once that base is complete, so that
 * its elements derive from the base's wherever the document has it.  IDs in
 * the file are keys for references inside that file: reading gives every
 * structure and element a fresh ID, scripts keep theirs.
 *
 * The XML is read without network access, entity substitution, DTD loading
 * or XInclude.  Messages (the reader's findings, the parser's and the
 * schema validator's) go to the caller's Log with module "SRD", number 2000
 * and the line (and, where known, column) they refer to; a read that the
 * document makes fail has logged at least one.  The library must have been
 * set up once per process (XMLParserInit).
 *
 * What a read added stays in the grammar when the read fails later; a
 * caller that wants nothing half-read destroys the grammar
 * (GrammarManagerReadGrammarFile does).  Loops among structures (a chain of
 * base structures or building blocks that comes back, a structure nested in
 * itself) are logged and the link that would close the loop is dropped. */
#ifndef VX_STRUCTUREREADER_H
#define VX_STRUCTUREREADER_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* libxml2's text reader (xmlTextReaderPtr), named without its headers. */
struct _xmlTextReader;

/* Size of the version buffer a caller passes: 19 characters and the NUL. */
#define GRAMMAR_VERSION_SIZE 20

/* Reads the grammar file at the path (a file path or file URL; its UTF-8
 * form) into the empty grammar.
 *   pszVersion  NULL, or a buffer of GRAMMAR_VERSION_SIZE bytes that gets the
 *               first 19 characters of the root's version after a complete
 *               read (a failed or header-only read leaves it untouched);
 *   pszSchema   NULL, or the path of the XML schema to validate against
 *               (validation errors are logged and the read goes on; a schema
 *               that does not parse is logged and the file read without);
 *   hLog        NULL, or the Log that gets the messages (the grammar keeps
 *               it as its own Log);
 *   bHeaderOnly stop after the grammar element's attributes: the grammar
 *               then holds the header and, when "start" names one, an empty
 *               start structure; a file that is no XML then gives 0.
 * Returns 0, or:
 *   25 (RC_XML_READ)     the reader cannot be made (a file that cannot be
 *                        opened, with a message), the document is not
 *                        well-formed, holds text outside every element, has
 *                        neither a zelm nor a grammar element (with a
 *                        message), or an element that needs a name has none;
 *   26 / 27              a document type without a name / with a name other
 *                        than "zelm" (the latter with a message);
 *   28 (RC_XML_SET_SCHEMA) the parsed schema cannot be attached;
 *   32 (RC_GRAMMAR_STRUCTURE) an element outside every structure, or a mask
 *                        outside a number element (with a message);
 *   5  (RC_NOT_IMPLEMENTED) a value on an element kind without values;
 *   1  memory ran out; 8 NULL grammar or path;
 *   a model setter's failure, which ends the read (50 to 81 from the
 *                        expression evaluator for a repeat count that is no
 *                        expression, for one). */
RC GrammarReadFromFile(HGRAMMAR hGrammar, char *pszVersion, HSTRING hPath, const char *pszSchema, HLOG hLog,
                       BOOL bHeaderOnly);

/* The same from an open Gio, read to its end (never header-only).  The Gio
 * is closed (GioClose) when the read is done, whatever the outcome; the
 * caller still owns its reference.  A failing read of the Gio gives its
 * code (16 from a file Gio), with a message.  8 for a NULL grammar or Gio. */
RC GrammarRead(HGRAMMAR hGrammar, char *pszVersion, HGIO hGio, const char *pszSchema, HLOG hLog);

/* The integer form of the attribute of the reader's current element:
 * optional sign, then hexadecimal after "0x", octal after a leading "0",
 * else decimal; "unlimited" is -1; taken as a 32-bit integer.  An absent
 * attribute gives value 0 and present FALSE.  Either out may be NULL.
 * Always 0 (8 for a NULL reader or name). */
RC IntFromXmlAttribute(struct _xmlTextReader *pReader, const char *pszName, int *pValue, BOOL *pbPresent);
/* An element reference "id:N": present when the attribute exists; the ID
 * is the decimal number after "id:", 0 for any other value.  Either out may
 * be NULL.  Always 0 (8 for a NULL reader or name). */
RC ReferenceFromXmlAttribute(struct _xmlTextReader *pReader, const char *pszName, int *pID, BOOL *pbPresent);

/* Reads the "script" element at the reader's current node (its start tag)
 * into the script: name, type, id (kept as the script's ID), language (on
 * "script", replaced by the one on "source"), description and source (the
 * text of "source", or without one the text directly inside "script").  An
 * empty element (<script/>) gives a script without source.  The reader is
 * left on the element's end tag (or on the empty element).  A failing
 * setter's code; 25 when the document breaks off; 8 for NULL arguments. */
RC ScriptReadFromXml(HSCRIPT hScript, struct _xmlTextReader *pReader);

/* Reads a script document (a "script" element as the root) at the path
 * into the script and marks it unchanged.  Messages go to the Log (when
 * given) with module "SCR", number 2000.  25 when the reader cannot be made
 * or the document is not well-formed; 8 for NULL arguments; the script
 * reader's failures. */
RC ScriptRead(HSCRIPT hScript, HSTRING hPath, HLOG hLog);

VX_EXTERN_C_END

#endif
