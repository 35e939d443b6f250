// The element kinds built in element*.cpp and mask.cpp, as the element core
// (structureelement.cpp, datadesc.cpp) and the kinds themselves see them.
#pragma once

#include "basetypes.h"
#include "elementstring.h"
#include "grammartypes.h"
#include "log.h"
#include "structureelement.h"
#include "structureelement_int.h"

struct VALUE_NUMBER;
struct RESULT_TEXT_VIEW;

// ---- Kind tables (datadesc.cpp lists them) ----------------------------------------

extern const DataDescCallbacks DataDescCallbacksCustom;
extern const DataDescCallbacks DataDescCallbacksGrammar;
extern const DataDescCallbacks DataDescCallbacksNumber;
extern const DataDescCallbacks DataDescCallbacksOffset;
extern const DataDescCallbacks DataDescCallbacksScript;
extern const DataDescCallbacks DataDescCallbacksString;

// ---- Reads --------------------------------------------------------------------------

// The binary kind's read slot.
RC StructureElementReadValueBinary(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                   FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop);
// Offsets are read by StructureElementReadValue itself (their table has no
// read slot): this is that read.
RC StructureElementReadValueOffset(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start,
                                   FILEPOS available, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop);
// The reads of numbers and strings without the Value: what the kind's read
// operation puts into its Value comes out as such (*pbHave tells whether a
// value was read; the other outputs are the operation's).  A string's bytes
// point into the run's ByteView and stay valid until its next access; a
// string in an encoding whose String does not keep the bytes as they are
// (or any string, when pText is NULL) comes out as a Value in *phValue.
RC ElementNumberRead(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start, FILEPOS available,
                     struct VALUE_NUMBER *pNumber, bool *pbHave, INT64 *pcBits, BOOL *pbStop);
// What a number read asks of its element, in effect (inheritance and the
// structure's defaults resolved): the mapping engine asks once and reads a
// repeated element many times with it while the grammar stays as it is.
struct NUMBER_READ_FORM {
    NUMBER_TYPE type;
    INT64 length;
    HEXPRESSIONEVALUATOR hLengthEvaluator; // borrowed from the element
    LENGTH_UNIT unit;
    ENDIAN_TYPE endian; // as set: ENDIAN_TYPE_DYNAMIC is resolved per read
    SIGNED_TYPE sign;
    INT64 bits; // the length in bits, where no expression gives it
    // The view the reads go through (NULL: the run's, asked at each read);
    // the mapping engine notes its own, which lasts as long as the engine.
    HBYTEVIEW hView;
};
RC ElementNumberQueryReadForm(HSTRUCTUREELEMENT hElement, NUMBER_READ_FORM *pForm);
// ElementNumberRead with the form asked before.
RC ElementNumberReadWithForm(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, const NUMBER_READ_FORM *pForm,
                             FILEPOS start, FILEPOS available, struct VALUE_NUMBER *pNumber, bool *pbHave,
                             INT64 *pcBits, BOOL *pbStop);
RC ElementStringRead(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start, FILEPOS available,
                     struct RESULT_TEXT_VIEW *pText, bool *pbHave, HVALUE *phValue, INT64 *pcBits, BOOL *pbStop);
// What a string read asks of its element, in effect, as for numbers; the
// handles and the encoding's name are borrowed from the grammar, valid while
// it stays as it is.
struct STRING_READ_FORM {
    INT64 length;
    HSTRING hLengthExpression;
    HEXPRESSIONEVALUATOR hLengthEvaluator;
    STRING_LENGTH_TYPE type;
    ENCODING encoding;
    const BYTEBUFFER *pDelimiter; // NULL or empty: none of its own
    // The type of the encoding as the factory hTypeFactory knows it (set by
    // ElementStringQueryReadFormType; NULL: the read asks its run's factory).
    HSTRINGFACTORY hTypeFactory;
    int encodingType;
    // The view the reads go through, as for numbers.
    HBYTEVIEW hView;
};
RC ElementStringQueryReadForm(HSTRUCTUREELEMENT hElement, STRING_READ_FORM *pForm);
// Notes in the form the type of its encoding as the factory of the runs it
// serves knows it, so that a read need not ask; a failure notes nothing
// (the read asks and reports it).
void ElementStringQueryReadFormType(STRING_READ_FORM *pForm, HSTRINGFACTORY hFactory);
// ElementStringRead with the form asked before.
RC ElementStringReadWithForm(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, const STRING_READ_FORM *pForm,
                             FILEPOS start, FILEPOS available, struct RESULT_TEXT_VIEW *pText, bool *pbHave,
                             HVALUE *phValue, INT64 *pcBits, BOOL *pbStop);

// ---- Element values (elementvalues.cpp) ---------------------------------------------

// Releases the minimum, maximum, fixed values and result modifier of an
// element whose contents are released.
void ElementValuesRelease(HSTRUCTUREELEMENT hElement);
// Copies what the source sets here of minimum, maximum (copies of the
// Values; set here to none stays none) and its own fixed values, through
// the setters.
RC ElementValuesCopy(HSTRUCTUREELEMENT hCopy, HSTRUCTUREELEMENT hSource);
// Compares a's own minimum, maximum and fixed values with b's; 0 when a
// sets nothing that differs.
int ElementValuesCompare(HSTRUCTUREELEMENT hA, HSTRUCTUREELEMENT hB);
// Copies an inherited minimum and maximum in (copies of the parent's).
RC ElementValuesUncouple(HSTRUCTUREELEMENT hElement);
// ValueCompare, then the names, then the descriptions: a renamed fixed
// value differs.
int CompareFixedValues(HVALUE hA, HVALUE hB);

// ---- Shared by the kinds ---------------------------------------------------------------

// The length of an offset or structure reference, clamped to 1..8 and set
// here, without announcing (for Convert).
void DataDescOffsetSetLength(ELEMENT_KIND_DATA *pData, INT64 length);
// A length in bits, saturated at the ends of the INT64 range.
INT64 ElementLengthBits(INT64 length, LENGTH_UNIT unit);
// The element's effective name in UTF-8 for messages ("" when it has none).
const char *ElementMessageName(HSTRUCTUREELEMENT hElement);
// Evaluates a length expression in the run and reads the scratch value as
// a signed 64-bit number.
RC ElementEvaluateLength(MAPPING_RUNTIME_DATA *pRuntime, HEXPRESSIONEVALUATOR hEvaluator, INT64 *pValue);
// Measures a length-carrying element (binary, custom) for a read: its
// effective length, evaluated in the run where it is an expression, in bits
// (*ppLength: the length record used).  A negative length or one past the
// available bits ends the element's read: the message is logged (module
// pszModule, the kind named as pszKind), *pbStop set, *pbEnded true and the
// log's code returned; the caller returns that code.
RC ElementMeasureRead(MAPPING_RUNTIME_DATA *pRuntime, HSTRUCTUREELEMENT hElement, FILEPOS start, FILEPOS available,
                      const char *pszModule, const char *pszKind, const LENGTH_DATA **ppLength, INT64 *pBits,
                      INT64 *pcBits, BOOL *pbStop, bool *pbEnded);
// Replaces the script a kind holds in *pField with a new reference to
// hScript (NULL: none), announced as a script change; the same script
// changes nothing.  pszOperation names the caller in a failed release's trace.
RC ElementSetScriptField(HSTRUCTUREELEMENT hElement, HSCRIPT *pField, HSCRIPT hScript, const char *pszOperation);
// The LogSrc of the element's grammar (NULL outside a structure), for
// parse messages of expressions.
HLOGSRC ElementExpressionLogSrc(HSTRUCTUREELEMENT hElement);
// Writes a read's message into the run's LogSrc at the position (in the
// unit); a failure is traced and returned.
RC ElementLogMessage(MAPPING_RUNTIME_DATA *pRuntime, int flags, FILEPOS position, LENGTH_UNIT unit,
                     const char *pszModule, int number, LOG_SEVERITY severity, const char *pszFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 8, 9)))
#endif
    ;
