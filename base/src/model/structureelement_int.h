// The StructureElement record, its kind data and the per-kind operation
// tables (DataDescCallbacks).
//
// Every kind's data lives in one block (ELEMENT_KIND_DATA) that starts with
// the element's type code; a zero block is ELEMENT_NONE.  A kind adds its
// data record to the union and its table to the list in datadesc.cpp; the
// kinds whose records begin with {type, LENGTH_DATA length} (binary, number,
// string, offset, structure reference) share the length accessor.
#pragma once

#include "grammarobject_int.h"
#include "grammartypes.h"
#include "mem.h"
#include "rc.h"
#include "structureelement.h"
#include "trace.h"

struct REPEAT_DATA {
    INT64 number;
    HSTRING expression;
    HEXPRESSIONEVALUATOR evaluator;
    BOOL setHere;
};

// Releases a repeat count's expression and evaluator; pszOperation names
// the caller in the trace of a failed release.
void RepeatDataRelease(REPEAT_DATA *p, const char *pszOperation);
// True when setting the count to hExpression (or, without one, to number)
// would leave *p as it is.
bool RepeatDataUnchanged(const REPEAT_DATA *p, INT64 number, HSTRING hExpression);
// Sets the count to hExpression (or, without one, to number) and marks it
// set here.  The expression is parsed before anything changes: a failure
// keeps the old count and returns the parser's code.
RC RepeatDataAssign(REPEAT_DATA *p, INT64 number, HSTRING hExpression, HLOGSRC hLogSrc, const char *pszOperation);
// Sets the count of a structure or an element between its owner's will and
// did: nothing for the count it holds; a failing parse returns its code
// after the will.
template <typename Handle, typename Change>
RC RepeatDataSet(Handle h, REPEAT_DATA *p, INT64 number, HSTRING hExpression, Change change,
                 RC (*pfWill)(Handle, Change), RC (*pfDid)(Handle, Change), HLOGSRC hLogSrc, const char *pszOperation)
{
    if (RepeatDataUnchanged(p, number, hExpression))
        return RC_SUCCESS;
    return AnnouncedChange(h, change, pfWill, pfDid,
                           [&] { return RepeatDataAssign(p, number, hExpression, hLogSrc, pszOperation); });
}
// Writes the count in effect (p, or the count of no repeat, 1, for NULL);
// each out may be NULL.
void RepeatDataAnswer(const REPEAT_DATA *p, INT64 *pNumber, HSTRING *phExpression, HEXPRESSIONEVALUATOR *phEvaluator);

// ---- Wrapper plumbing shared by Structure and StructureElement -----------------
// Both records keep a wrapper pointer, its destroy callback and a change
// callback in the fields wrapper, wrapperDestroy and wrapperChange.

// Gives the wrapper back to its owner and clears the fields; a failing
// destroy callback keeps them and returns its code.
template <typename Record>
RC RecordDetachWrapper(Record *h)
{
    void *pWrapper = h->wrapper;
    FNWRAPPERDESTROY pfDestroy = h->wrapperDestroy;
    if (pWrapper != nullptr && pfDestroy != nullptr) {
        RC rc = pfDestroy(pWrapper);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    h->wrapper = nullptr;
    h->wrapperDestroy = nullptr;
    h->wrapperChange = nullptr;
    return RC_SUCCESS;
}

// The release path's detach: a failing wrapper must not leave the record
// half released, so the fields are cleared regardless.
template <typename Record>
void RecordDropWrapper(Record *h)
{
    if (RecordDetachWrapper(h) != RC_SUCCESS) {
        h->wrapper = nullptr;
        h->wrapperDestroy = nullptr;
        h->wrapperChange = nullptr;
    }
}

// Replaces the wrapper.  A record that is no longer live never calls a
// wrapper again, so the new one is given back at once.
template <typename Record, typename FnChange>
RC RecordSetWrapper(Record *h, void *pWrapper, FNWRAPPERDESTROY pfDestroy, FnChange pfChange)
{
    RC rc = RecordDetachWrapper(h);
    if (rc != RC_SUCCESS)
        return rc;
    if (!h->life.IsLive()) {
        if (pWrapper != nullptr && pfDestroy != nullptr && (rc = pfDestroy(pWrapper)) != RC_SUCCESS)
            return TRACE_RC(rc);
        return RC_SUCCESS;
    }
    h->wrapper = pWrapper;
    h->wrapperDestroy = pfDestroy;
    h->wrapperChange = pfChange;
    return RC_SUCCESS;
}

// ---- Kind data records ------------------------------------------------------

struct BINARY_DATA {
    ELEMENT_TYPE type;
    LENGTH_DATA length;
};

struct NUMBER_DATA {
    ELEMENT_TYPE type;
    LENGTH_DATA length;
    SIGNED_TYPE sign;
    BOOL signSetHere;
    ENDIAN_TYPE endian;
    BOOL endianSetHere;
    NUMBER_DISPLAY_TYPE display;
    BOOL displaySetHere;
    NUMBER_TYPE numberType;
    BOOL numberTypeSetHere;
    GROWARRAY masks; // HMASK, one reference each
};

struct STRING_DATA {
    ELEMENT_TYPE type;
    LENGTH_DATA length;
    int32_t stringType;
    BOOL stringTypeSetHere;
    UINT64 bytesPerChar;
    BOOL bytesPerCharSetHere;
    ENCODING encoding;
    BOOL encodingSetHere;
    HSTRINGFACTORY factory;
    BYTEBUFFER delimiter;
    BOOL delimiterSetHere;
};

// Offsets and structure references share this layout.
struct OFFSET_DATA {
    ELEMENT_TYPE type;
    LENGTH_DATA length;
    LENGTH_DATA additional;
    NUMBER_DISPLAY_TYPE display;
    BOOL displaySetHere;
    BOOL followNull;
    BOOL followNullSetHere;
    ENDIAN_TYPE endian;
    BOOL endianSetHere;
    HSTRING referencedName;           // kept while unresolved
    HSTRUCTURE referencedStructure;   // external reference
    HSTRUCTUREELEMENT relativeTo;     // strong reference
    HSTRUCTUREELEMENT sizeElement;    // strong reference
};

struct CUSTOM_DATA {
    ELEMENT_TYPE type;
    HSCRIPT script;
    LENGTH_DATA length;
};

struct GRAMMAR_REF_DATA {
    ELEMENT_TYPE type;
    HSTRING fileName;
    HSTRING uti;
    HSTRING fileExtension;
};

struct SCRIPT_DATA {
    ELEMENT_TYPE type;
    HSCRIPT script;
};

struct STRUCTURE_DATA {
    ELEMENT_TYPE type;
    HSTRUCTURE structure; // external reference
};

union ELEMENT_KIND_DATA {
    ELEMENT_TYPE type;
    BINARY_DATA binary;
    NUMBER_DATA number;
    STRING_DATA string;
    OFFSET_DATA offset; // also ELEMENT_STRUCTURE_REF
    CUSTOM_DATA custom;
    GRAMMAR_REF_DATA grammarRef;
    SCRIPT_DATA script;
    STRUCTURE_DATA structure;
};

// ---- The element record -------------------------------------------------------

struct _StructureElement {
    uint32_t tag; // "STEL"
    RecordLife life;
    std::atomic<int32_t> cStrong{0};
    UNIQUE_ID id;
    HSTRUCTUREELEMENT parent; // internal reference
    HSTRING comment;
    HSTRING description;
    HSTRUCTURE enclosing; // the structure holding the element; no count
    HSTRING name;
    BOOL unused;
    BOOL unusedSetHere;
    ELEMENT_KIND_DATA kind;
    REPEAT_DATA repeatMin;
    REPEAT_DATA repeatMax;
    void *resultModifier;
    BOOL mustMatch;
    BOOL mustMatchSetHere;
    HVALUE minValue;
    BOOL minValueSetHere;
    HVALUE maxValue;
    BOOL maxValueSetHere;
    RGB_COLOR stroke;
    BOOL strokeSetHere;
    RGB_COLOR fill;
    BOOL fillSetHere;
    HSCRIPT script;
    BOOL scriptSetHere;
    GROWARRAY fixedValues; // HVALUE
    BOOL fixedValuesSetHere;
    void *wrapper;
    FNWRAPPERDESTROY wrapperDestroy;
    FNSTRUCTUREELEMENTCHANGE wrapperChange;
};

constexpr uint32_t STRUCTURE_ELEMENT_TAG = MakeRecordTag('S', 'T', 'E', 'L');

// ---- Kind operation tables ------------------------------------------------------

typedef RC (*FNDATADESCINIT)(ELEMENT_KIND_DATA *pData, HSTRUCTUREELEMENT hElement, BOOL bNew);
typedef RC (*FNDATADESCCLEAN)(ELEMENT_KIND_DATA *pData);
typedef RC (*FNDATADESCCOPY)(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource);
typedef int (*FNDATADESCCOMPAREWITHPARENT)(const ELEMENT_KIND_DATA *pA, const ELEMENT_KIND_DATA *pB,
                                           HSTRUCTUREELEMENT hB);
typedef RC (*FNDATADESCCONVERT)(ELEMENT_KIND_DATA *pData);

struct DataDescCallbacks {
    ELEMENT_TYPE type;
    FNDATADESCINIT pfInit;                 // NULL: nothing to set up
    FNDATADESCCLEAN pfClean;
    FNDATADESCCOPY pfCopy;
    FNDATADESCCOMPAREWITHPARENT pfCompareWithParent;
    FNDATADESCCONVERT pfConvert;           // NULL: the kind cannot be converted to
    FN_STRUCTURE_ELEMENT_READ_VALUE pfReadValue; // NULL: reads nothing
    void *pReserved;
};

extern const DataDescCallbacks DataDescCallbacksBinary;
extern const DataDescCallbacks DataDescCallbacksStructure;
extern const DataDescCallbacks DataDescCallbacksStructRef;

// The table of a type code (first match in list order), or NULL.
const DataDescCallbacks *DataDescQueryCallbacks(ELEMENT_TYPE type);
// Runs the element's kind Init (4 when the type has no table).
RC DataDescInitElement(HSTRUCTUREELEMENT hElement, BOOL bNew);
// Runs the block's kind Clean and zero-fills the block; 4 for a block of no
// kind (left unchanged), the Clean failure likewise.
RC CleanDataDesc(ELEMENT_KIND_DATA *pData);
// The shared start of every Convert: 0 and *pbDone when the block already
// has this type; else the old block is cleaned (a copy of it kept in
// *pOld) and zeroed.
RC DataDescConvertBegin(ELEMENT_KIND_DATA *pData, ELEMENT_TYPE type, ELEMENT_KIND_DATA *pOld, BOOL *pbDone);
// The {type, length} start of binary, number, string, offset and
// structure-reference data; NULL for other kinds.
LENGTH_DATA *DataDescLengthPrefix(ELEMENT_KIND_DATA *pData);

// The offset kind's Clean and Copy, shared with structure references.
RC DataDescCleanOffset(ELEMENT_KIND_DATA *pData);
RC DataDescCopyOffset(ELEMENT_KIND_DATA *pDest, const ELEMENT_KIND_DATA *pSource);
// Clears the links of an offset or structure reference to other grammar
// objects (referenced structure, relative-to and size elements) without
// announcing; used when a grammar releases its contents, to break cycles of
// external references.
void OffsetDataClearLinks(OFFSET_DATA *pData);

// ---- Element internals ------------------------------------------------------------

// The structure the element embeds (own only), or NULL.
HSTRUCTURE StructureElementOwnStructure(HSTRUCTUREELEMENT hElement);
// The first steps of comparing two elements or two structures: a
// description only a has, or differing descriptions, then differing names
// (when both have one); 0 when these do not tell them apart.
int CompareDescriptionsAndNames(HSTRING hDescriptionA, HSTRING hDescriptionB, HSTRING hNameA, HSTRING hNameB);
// The structure holding the element; NULL for none or no element.
inline HSTRUCTURE StructureElementEnclosing(HSTRUCTUREELEMENT hElement)
{
    return hElement != nullptr ? hElement->enclosing : nullptr;
}
// Sets the uncounted link to the structure holding the element.
void StructureElementSetEnclosingLink(HSTRUCTUREELEMENT hElement, HSTRUCTURE hStructure);
// Issues an ID from the grammar when the element has none.
RC StructureElementAssureUniqueID(HSTRUCTUREELEMENT hElement, HGRAMMAR hGrammar);
// The element's name as the name index knows it (the structure's name for
// a structure-type element); may be NULL.
HSTRING StructureElementIndexName(HSTRUCTUREELEMENT hElement);
// Whether the element's contents are still there.
bool StructureElementIsLive(HSTRUCTUREELEMENT hElement);
// External count (for the structure's cycle break).
int32_t StructureElementExternalCount(HSTRUCTUREELEMENT hElement);
// Clears the element's links to other grammar objects that are held by
// external references outside the ownership tree (the links of offsets and
// structure references), silently.
void StructureElementClearLinks(HSTRUCTUREELEMENT hElement);
