/* EncodingDetector: guesses the encoding and language of a byte range (ICU
 * charset detection) and keeps a confidence for every candidate.
 *
 * A detector is used by one thread at a time.  Every function returns an RC;
 * a NULL detector or out pointer gives 8 (traced). */
#ifndef VX_ENCODINGDETECTOR_H
#define VX_ENCODINGDETECTOR_H

#include "basetypes.h"

VX_EXTERN_C_BEGIN

/* A new detector with count 1 and no candidates.  1 when memory runs out. */
RC EncodingDetectorCreate(HENCODINGDETECTOR *phDetector);
/* Drops a reference; at zero frees the candidates and the detector. */
RC EncodingDetectorDestroy(HENCODINGDETECTOR hDetector);
/* Replaces the candidates with those ICU detects in cb bytes (pData must
 * not be NULL when cb > 0; a negative cb gives 8).  No bytes give no
 * candidates.  Each candidate is recorded under the default factory's
 * canonical name of ICU's encoding name, with ICU's confidence (0 to 100)
 * and language.  The most confident one (the first of equals, never one of
 * confidence 0) becomes the most probable.  A failure in the middle keeps
 * the candidates found so far and is traced and returned. */
RC EncodingDetectorSetData(HENCODINGDETECTOR hDetector, const BYTE *pData, int cb);
/* The language of the most probable candidate (possibly ""), or NULL when
 * there is none.  The text stays the detector's own until the next
 * EncodingDetectorSetData or the destruction. */
RC EncodingDetectorQueryProbableLanguage(HENCODINGDETECTOR hDetector, const char **ppszLanguage);
/* The confidence of the candidate whose canonical name equals the text byte
 * for byte (so ICU's "ISO_8859-1:1987" is asked for as "ISO-8859-1"), 0
 * when there is none.  NULL text gives 8. */
RC EncodingDetectorQueryConfidenceForEncoding(HENCODINGDETECTOR hDetector, const char *pszEncoding,
                                              float *pConfidence);

VX_EXTERN_C_END

#endif
