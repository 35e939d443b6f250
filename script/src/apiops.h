/* The core calls behind the scripting API that take more than one core
 * operation or a conversion on the way.  Shared by the Lua and the Python
 * wrappers (both are generated from script/gen/api.table), so that both
 * languages do exactly the same thing.  Every function passes the code of
 * each core call to HandleRC and returns the last one. */
#ifndef VX_SCRIPT_APIOPS_H
#define VX_SCRIPT_APIOPS_H

#include <base.h>

/* The one place every wrapper hands a core code to.  Deliberately empty: a
 * failing core call inside a script method is not a script error (the core
 * traces it itself), the method just returns its empty result. */
extern "C" void HandleRC(RC rc, const char *pszOperation);

/* A text result that is either borrowed from a core object or formatted into
 * the buffer; p == nullptr means no text. */
struct ApiText {
    const char *p;
    char buf[32];
};

/* Conversions shared by the languages. */
FILEPOS ApiBits(INT64 bytes);             // bytes * 8, saturated
INT64 ApiOffset(UINT64 offset);           // saturated to the largest position
UINT64 ApiAlignment(int alignment);       // negative: 0

RC ApiLogMessage(HLOGSRC hSrc, int flags, const char *pszModule, int number, int severity, const char *pszText);

RC ApiInsertByte(HBYTEARRAY hArray, INT64 pos, BYTE value);
RC ApiReplaceByte(HBYTEARRAY hArray, INT64 pos, BYTE value);
RC ApiFillRange(HBYTEARRAY hArray, INT64 pos, INT64 length, const BYTE *pPattern, UINT64 cbPattern);
RC ApiDeleteRange(HBYTEARRAY hArray, INT64 pos, INT64 length);
RC ApiWriteUnsignedInt(HBYTEARRAY hArray, UINT64 value, FILEPOS posBits, FILEPOS lengthBits, ENDIAN_TYPE order);
RC ApiWriteSignedInt(HBYTEARRAY hArray, INT64 value, FILEPOS posBits, FILEPOS lengthBits, ENDIAN_TYPE order);

RC ApiReadByte(HBYTEVIEW hView, INT64 pos, int *pValue);
RC ApiReadUnsignedInt(HBYTEVIEW hView, INT64 pos, int size, ENDIAN_TYPE order, UINT64 *pValue);
RC ApiReadSignedInt(HBYTEVIEW hView, INT64 pos, int size, ENDIAN_TYPE order, INT64 *pValue);
RC ApiReadString(HBYTEVIEW hView, INT64 pos, int length, const char *pszEncoding, HSTRING *phString);

RC ApiValueSetString(HVALUE hValue, const char *pszText);
RC ApiCurrentByteOrder(ENDIAN_TYPE *pOrder);

RC ApiElementLengthText(HSTRUCTUREELEMENT hElement, ApiText *pText);
RC ApiElementIsSigned(HSTRUCTUREELEMENT hElement, BOOL *pbSigned);
RC ApiElementBytesPerChar(HSTRUCTUREELEMENT hElement, UINT64 *pcBytes);

RC ApiGrammarDestroy(HGRAMMAR hGrammar);

RC ApiResultCreate(HRESULT *phResult, HRESULTS hResults);
RC ApiResultDestroy(HRESULT hResult);
RC ApiPrevResult(HRESULTS hResults, HRESULT hResult, HRESULT *phPrev);
RC ApiResultByName(HRESULTS hResults, const char *pszName, HRESULT *phResult);
RC ApiResultElement(HRESULT hResult, HSTRUCTUREELEMENT *phElement);

RC ApiMapStructure(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, INT64 *pcbConsumed);
RC ApiMapStructureAtPosition(HSTRUCTUREMAPPER hMapper, HSTRUCTURE hStructure, UINT64 pos, UINT64 length,
                             INT64 *pcbConsumed);
RC ApiMapElementWithSize(HSTRUCTUREMAPPER hMapper, HSTRUCTUREELEMENT hElement, INT64 cbSize, INT64 *pcbConsumed);

#endif
