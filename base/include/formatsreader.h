/* Formats: the list of file formats and the grammars offered for them, read
 * from the downloadable grammar list "formats.xml" (FormatsRead) or built by
 * the grammar catalogue for the grammars installed on the machine.
 *
 * A Formats owns its Format records; a Format owns the entries of its five
 * lists (names, types, grammars, specifications, descriptions); the records
 * own their Strings.  Destroying a Formats releases everything it holds.
 * Records are not reference-counted and not locked: one thread builds and
 * reads a list.
 *
 * Unless said otherwise every function returns an RC, a NULL handle or NULL
 * out pointer gives 8 (RC_INVALID_PARAMETER, traced), and handed-out handles
 * and Strings are borrowed from their owner.  String comparisons are
 * StringCompare equality. */
#ifndef VX_FORMATSREADER_H
#define VX_FORMATSREADER_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* ---- Formats: the list ---------------------------------------------------- */

/* A new empty list.  1 when memory runs out. */
RC FormatsCreate(HFORMATS *phFormats);
/* Releases every Format and the list.  NULL is a harmless no-op (0). */
RC FormatsDestroy(HFORMATS hFormats);
/* Appends the Format; the list takes ownership (also on failure, when the
 * Format is destroyed).  1 when memory runs out. */
RC FormatsAddFormat(HFORMATS hFormats, HFORMAT hFormat);
RC FormatsQueryFormatCount(HFORMATS hFormats, int *pcFormats);
/* The Format at the index; outside 0 to count - 1 gives 2. */
RC FormatsQueryFormatAtIndex(HFORMATS hFormats, int index, HFORMAT *phFormat);
/* The first Format one of whose names has this long or this short name
 * (each name tested long first, then short); NULL (and 0) when none. */
RC FormatsQueryFormatForName(HFORMATS hFormats, HSTRING hName, HFORMAT *phFormat);
/* The first Format one of whose types lists this extension / has this type
 * identifier.  When none matches, *phFormat is left as the caller set it
 * and 0 is returned. */
RC FormatsQueryFormatForExtension(HFORMATS hFormats, HSTRING hExtension, HFORMAT *phFormat);
RC FormatsQueryFormatForUTI(HFORMATS hFormats, HSTRING hUTI, HFORMAT *phFormat);

/* ---- Format: one file format ------------------------------------------------ */

/* A new Format with five empty lists.  1 when memory runs out. */
RC FormatCreate(HFORMAT *phFormat);
/* Releases the entries of the five lists and the record.  NULL: 0. */
RC FormatDestroy(HFORMAT hFormat);
/* Append an entry; the Format takes ownership (also on failure, when the
 * entry is destroyed).  1 when memory runs out. */
RC FormatAddName(HFORMAT hFormat, HFORMATNAME hName);
RC FormatAddType(HFORMAT hFormat, HFORMATTYPE hType);
RC FormatAddGrammar(HFORMAT hFormat, HFORMATGRAMMAR hGrammar);
/* Appends a specification entry (two empty texts, as the list gives them)
 * and a description entry (a reference to the text, NULL for none). */
RC FormatAddSpecification(HFORMAT hFormat);
RC FormatAddDescription(HFORMAT hFormat, HSTRING hDescription);
/* Entry counts. */
RC FormatQueryNameCount(HFORMAT hFormat, int *pcNames);
RC FormatQueryTypeCount(HFORMAT hFormat, int *pcTypes);
RC FormatQueryGrammarCount(HFORMAT hFormat, int *pcGrammars);
RC FormatQuerySpecificationCount(HFORMAT hFormat, int *pcSpecifications);
RC FormatQueryDescriptionCount(HFORMAT hFormat, int *pcDescriptions);
/* The entry at the index; outside 0 to count - 1 gives 2. */
RC FormatQueryNameAtIndex(HFORMAT hFormat, int index, HFORMATNAME *phName);
RC FormatQueryTypeAtIndex(HFORMAT hFormat, int index, HFORMATTYPE *phType);
RC FormatQueryGrammarAtIndex(HFORMAT hFormat, int index, HFORMATGRAMMAR *phGrammar);
/* The description text at the index (NULL for a description without text). */
RC FormatQueryDescriptionAtIndex(HFORMAT hFormat, int index, HSTRING *phDescription);

/* ---- FormatName: a long and a short name ---------------------------------- */

/* A new record with both names empty (NULL).  1 when memory runs out. */
RC FormatNameCreate(HFORMATNAME *phName);
/* Releases both Strings and the record.  NULL: 0. */
RC FormatNameDestroy(HFORMATNAME hName);
/* Store a new reference to the String, releasing the one held before.  A
 * NULL String gives 8. */
RC FormatNameSetLongName(HFORMATNAME hName, HSTRING hLongName);
RC FormatNameSetShortName(HFORMATNAME hName, HSTRING hShortName);
/* The field (NULL when empty). */
RC FormatNameQueryLongName(HFORMATNAME hName, HSTRING *phLongName);
RC FormatNameQueryShortName(HFORMATNAME hName, HSTRING *phShortName);

/* ---- FormatType: type identifier, MIME type and file extensions ------------ */

/* A new empty record.  1 when memory runs out. */
RC FormatTypeCreate(HFORMATTYPE *phType);
/* Releases the MIME type, the type identifier, every extension and the
 * record.  NULL: 0. */
RC FormatTypeDestroy(HFORMATTYPE hType);
/* Store a new reference to the String, releasing the one held before.  A
 * NULL String gives 8. */
RC FormatTypeSetUTI(HFORMATTYPE hType, HSTRING hUTI);
RC FormatTypeSetMimeType(HFORMATTYPE hType, HSTRING hMimeType);
RC FormatTypeQueryUTI(HFORMATTYPE hType, HSTRING *phUTI);
RC FormatTypeQueryMimeType(HFORMATTYPE hType, HSTRING *phMimeType);
/* Splits the String's first 255 bytes of UTF-8 text at every space and
 * every comma and appends each piece, empty pieces included, as a new
 * String of the default factory to the extensions ("a, b" gives "a", ""
 * and "b").  A NULL String gives 8; 1 when memory runs out (the pieces
 * appended before stay). */
RC FormatTypeAddFileExtensions(HFORMATTYPE hType, HSTRING hExtensions);
RC FormatTypeQueryFileExtensionCount(HFORMATTYPE hType, int *pcExtensions);
/* Outside 0 to count - 1 gives 2. */
RC FormatTypeQueryFileExtensionAtIndex(HFORMATTYPE hType, int index, HSTRING *phExtension);

/* ---- FormatGrammar: where a grammar for the format is downloaded ----------- */

/* A new record with both texts empty (NULL).  1 when memory runs out. */
RC FormatGrammarCreate(HFORMATGRAMMAR *phGrammar);
/* Releases both Strings and the record.  NULL: 0. */
RC FormatGrammarDestroy(HFORMATGRAMMAR hGrammar);
/* Store a new reference to the String, releasing the one held before.  A
 * NULL String gives 8. */
RC FormatGrammarSetyUrl(HFORMATGRAMMAR hGrammar, HSTRING hUrl);
RC FormatGrammarSetAppLink(HFORMATGRAMMAR hGrammar, HSTRING hAppLink);
RC FormatGrammarQueryUrl(HFORMATGRAMMAR hGrammar, HSTRING *phUrl);
RC FormatGrammarQueryAppLink(HFORMATGRAMMAR hGrammar, HSTRING *phAppLink);

/* ---- Reading ----------------------------------------------------------------- */

/* Reads the grammar list at the UTF-8 path (a file path or file URL) into a
 * new Formats handed out in *phFormats (the caller destroys it).  The XML
 * is read without network access, entity substitution or DTD loading.
 * Messages of the XML library go to the Log (module "FRM", number 2000,
 * with line and column); with a NULL Log they are dropped.  reserved and
 * pszLanguage do not affect the read (pass 0 and "en").
 * Returns:
 *   0   the list as read;
 *   10  text outside every recognised element: logged as "Invalid format
 *       of formats.xml file"; the list read so far is handed out;
 *   25  the reader cannot be made, or the document is not well-formed:
 *       nothing is handed out (*phFormats is left alone);
 *   1   memory ran out (the list read so far is handed out once the
 *       document was opened; before that nothing);
 *   8   NULL phFormats or path. */
RC FormatsRead(HFORMATS *phFormats, const char *pszPath, int reserved, const char *pszLanguage, HLOG hLog);

VX_EXTERN_C_END

#endif
