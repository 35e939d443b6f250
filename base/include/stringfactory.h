/* StringFactory: makes Strings (wykstring.h) and owns what they need to
 * change form: ICU code-page converters keyed by encoding name, the
 * canonical name pointer of every encoding it has seen (which is also the
 * list of code pages the program offers) and optionally a pool of recycled
 * Strings.
 *
 * Each factory guards its converters, tables and pool with its own lock, so
 * one factory may be used from several threads at once (the mapping thread
 * and the user interface share a grammar's factory).
 *
 * Every function taking a factory accepts NULL for the process-wide default
 * factory (made with flags 0 on first use and kept until the process ends;
 * its creation failure is traced and returned).  Unless said otherwise every
 * function returns an RC; a NULL out pointer gives 8. */
#ifndef VX_STRINGFACTORY_H
#define VX_STRINGFACTORY_H

#include "basetypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* Creation flags. */
#define STRINGFACTORY_NO_STRING_LOCKING 1 /* Strings get no mutex */
#define STRINGFACTORY_POOLING 2           /* destroyed Strings are reused */

/* Encoding types (StringFactoryQueryEncodingType). */
#define ENCODING_TYPE_OTHER 0  /* compound text, unsupported converters */
#define ENCODING_TYPE_BYTES 1  /* byte-oriented: a String keeps such bytes as they are */
#define ENCODING_TYPE_UTF8 2
#define ENCODING_TYPE_MBCS 3   /* multi-byte tables and LMBCS */
#define ENCODING_TYPE_DBCS 4   /* double-byte and UTF-16 */
#define ENCODING_TYPE_UTF32 5

/* ---- Set-up ------------------------------------------------------------ */

/* The first successful call of the process sets ICU's data folder to
 * pszDataFolder (UTF-8; NULL keeps ICU's default) and initialises ICU; the
 * converter table "AtariST" is found there as icudt<NN>l/AtariST.cnv.  An
 * ICU failure is traced and gives 29 (RC_INIT_ICU); a later call tries
 * again.  Every successful call returns a new handle with count 1 (1 when
 * memory runs out). */
RC StringFactoryInit(HSTRINGFACTORYMODULE *phModule, const char *pszDataFolder);
/* Counts the handle down and frees it at zero; ICU and the default factory
 * stay.  Returns 0 (8 for NULL). */
RC StringFactoryTerminate(HSTRINGFACTORYMODULE hModule);

/* ---- Factories --------------------------------------------------------- */

/* A new factory with count 1 whose code-page list holds only "AtariST".
 * dwFlags: STRINGFACTORY_NO_STRING_LOCKING, STRINGFACTORY_POOLING.
 * pReserved is not used.  1 when memory runs out. */
RC StringFactoryCreate(HSTRINGFACTORY *phFactory, void *pReserved, int dwFlags);
/* Adds a reference; stores hFactory in *phFactory.  NULL hFactory gives 8. */
RC StringFactoryCreateReference(HSTRINGFACTORY *phFactory, HSTRINGFACTORY hFactory);
/* Drops a reference; at zero closes the converters, destroys pooled Strings
 * and frees the factory.  Every String keeps a reference to its factory, so
 * only a factory that never made a String reaches zero.  NULL gives 8 (the
 * default factory is never destroyed). */
RC StringFactoryDestroy(HSTRINGFACTORY hFactory);

/* ---- Encodings --------------------------------------------------------- */

/* The canonical name pointer of the encoding: its preferred MIME name as
 * ICU knows it ("ISO-8859-1"), else its IANA name ("windows-1252"), else the
 * text itself when ICU has neither; every alias ICU knows gives the same
 * name.  Found in the factory's table without regard to
 * case or added to it.  The pointer is the factory's own and the same for
 * every later query.  ENCODING_INVALID gives 8 without a trace line. */
RC StringFactoryQueryUniversalEncodingString(HSTRINGFACTORY hFactory, ENCODING *pEncoding, const char *pszEncoding);
/* Whether the factory's table already holds the name (without regard to
 * case); nothing is opened or added.  FALSE for NULL. */
BOOL StringEncodingIsValid(const char *pszEncoding, HSTRINGFACTORY hFactory);
/* The ENCODING_TYPE_ of the encoding's converter (opened when needed).
 * 30 when it cannot be opened; NULL encoding gives 8. */
RC StringFactoryQueryEncodingType(HSTRINGFACTORY hFactory, const char *pszEncoding, int *pType);
/* 2 for type ENCODING_TYPE_DBCS, 4 for ENCODING_TYPE_UTF32, 1 otherwise. */
RC StringFactoryQueryMinBytesPerChar(HSTRINGFACTORY hFactory, const char *pszEncoding, int *pcbMin);
/* Whether the encoding can represent the text: for one character whether
 * the converter's round-trip-and-fallback set holds it, for a longer text
 * whether the set holds that text as a string element (ICU
 * uset_containsString).  NULL encoding gives 8; 30 when it cannot be
 * opened. */
RC StringFactoryQueryEncodingCanRepresentUnicodeString(HSTRINGFACTORY hFactory, const char *pszEncoding,
                                                       const uint16_t *pUnits, int cUnits, BOOL *pbCanRepresent);
/* Decodes the byte values 0 to 255 as one text; entry i of abPrintable is
 * whether unit i is printable.  Fewer than 256 units (for example UTF-16)
 * give 31 untraced; NULL encoding gives 8. */
RC StringFactoryQueryPrintableChars(HSTRINGFACTORY hFactory, const char *pszEncoding, BOOL abPrintable[256]);

/* ---- Conversions of caller buffers -------------------------------------- */

/* Encodes the UTF-16 input into the output (grown to 3 x units + 1 bytes;
 * the used count is the byte count).  Unmappable characters become the
 * converter's own substitution bytes; replacement is not used.  Fewer
 * output bytes than input units give 31 untraced. */
RC StringFactoryConvertUnicodeToChars(HSTRINGFACTORY hFactory, const char *pszEncoding, const UNICODEBUFFER *pInput,
                                      int replacement, BYTEBUFFER *pOutput);
/* Decodes the input bytes into pOutput, which must have room for input
 * count + 1 units; the result is zero-terminated.  Then every whitespace
 * character becomes a blank and every control character or unassigned code
 * point becomes replacement.  A converter error gives 31 untraced. */
RC StringFactoryConvertCharBufferToUnicode(HSTRINGFACTORY hFactory, const char *pszEncoding, const BYTEBUFFER *pInput,
                                           int replacement, uint16_t *pOutput);
/* As StringFactoryConvertCharBufferToUnicode into a UNICODEBUFFER grown to
 * input count + 1 units; the used count is the unit count (without the
 * terminator).  An empty input gives an empty output. */
RC StringFactoryConvertCharBufferToUnicodeBuffer(HSTRINGFACTORY hFactory, const char *pszEncoding,
                                                 const BYTEBUFFER *pInput, int replacement, UNICODEBUFFER *pOutput);
/* Converts bytes from the source to the target encoding in one step (ICU
 * ucnv_convert) into pOutput (grown to input count + 1 bytes; the used
 * count is the byte count).  An empty input gives an empty output; a
 * converter error or fewer output bytes than input bytes give 31 untraced. */
RC StringFactoryConvertCharBufferToCharBuffer(HSTRINGFACTORY hFactory, const char *pszTargetEncoding,
                                              BYTEBUFFER *pOutput, const char *pszSourceEncoding,
                                              const BYTEBUFFER *pInput);

/* ---- Code-page list ---------------------------------------------------- */

/* Number of code pages.  The first call of a factory adds every converter
 * ICU offers (by canonical name, "x11-compound-text" left out) to the list; the
 * list also holds "AtariST" and every name that lookups have added. */
RC StringFactoryQueryAvailableCodepageCount(HSTRINGFACTORY hFactory, int *pcCodepages);
/* The name (a canonical pointer) at the index, in order of names without
 * regard to case.  An index out of range is traced and gives 2. */
RC StringFactoryQueryAvailableCodepageByIndex(HSTRINGFACTORY hFactory, ENCODING *pEncoding, int index);

VX_EXTERN_C_END

#endif
