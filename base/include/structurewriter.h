/* Grammar file writer: turns a Grammar into a grammar file (the "zelm" XML
 * document the grammar file reader reads), and writes script documents.
 *
 * Only what a reader needs to rebuild the grammar is written: properties
 * set on an object and not inherited, elements of derived structures only
 * where they differ from the base element, references as IDs or names.
 * Every form written is one the reader reads back to the same value:
 * integer values in decimal, "0x" hexadecimal or leading-zero octal form
 * (by the element's display type), floating-point values in their shortest
 * exact decimal, exponent or hexadecimal form, no fixed values on custom or
 * script elements; characters that XML cannot carry are written as U+FFFD.
 * Writing, reading and writing again gives the same bytes.
 *
 * byId chooses how structures are referred to: TRUE writes the "id" of
 * every structure and element and refers to structures as "id:N"; FALSE
 * writes no "id" of structures and elements and refers to structures by
 * name.  Element and script references are "id:N" in both modes (so by-name
 * files keep only references to structures and scripts).
 *
 * Every failure of the XML writer gives 24 (RC_XML_WRITE) and ends the
 * write; a failing query of the model gives its code.  Failures are traced
 * where they happen. */
#ifndef VX_STRUCTUREWRITER_H
#define VX_STRUCTUREWRITER_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* Saves the grammar to the file at the path (its UTF-8 form): the document
 * is written to a new temporary file in the same folder, which then
 * replaces the target by a rename, so a failed save leaves the file that
 * was there (or none) untouched and no temporary file behind.  An existing
 * target keeps its permission bits; a link is followed to its target.
 * Returns 0, 8 for a NULL grammar or path, 12 when the temporary file
 * cannot be made, 17/13 when it cannot be written or closed, the rename's
 * code (its errno mapped), or the write's failure (GrammarWrite). */
RC GrammarWriteToFile(HGRAMMAR hGrammar, const char *pszVersion, HSTRING hPath, BOOL byId);

/* Writes the whole document (declaration, "zelm" with the version when
 * given, the grammar) to the open Gio, which stays open; what was written
 * before a failure stays in the Gio.  A NULL grammar writes an empty
 * "zelm".  8 for a NULL Gio. */
RC GrammarWrite(HGRAMMAR hGrammar, const char *pszVersion, HGIO hGio, BOOL byId);

/* Writes one "script" element at the writer's position: name ("unnamed"
 * for a nameless script), type, id (when not 0), description, and "source"
 * with the language and the source text.  8 for NULL arguments. */
RC ScriptWriteToXml(HSCRIPT hScript, HXMLWRITER hWriter);

/* Writes a script document (declaration and one "script" element) to the
 * open Gio and marks the script unchanged.  8 for NULL arguments. */
RC ScriptWrite(HSCRIPT hScript, HGIO hGio);

VX_EXTERN_C_END

#endif
