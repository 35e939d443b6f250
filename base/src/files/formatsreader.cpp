// Formats: the grammar list "formats.xml" in memory and its reader.
#include "formatsreader.h"

#include "log.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"
#include "xmlwriter.h"
#include "xmlreading_int.h"
#include "readinput_int.h"

#include <libxml/globals.h>


#include <cstring>

// Builds an in-memory list of formats from an XML file and answers lookups on it by name,
// extension or UTI. FormatsRead pulls nodes from a libxml2 reader and passes each to _ProcessNode,
// which finds the element in a table and runs its start or end function. Start functions build a
// record in the read context, end functions move it into the innermost open format, and a finished
// format moves into the list. Adding a format, name, type or grammar hands over its ownership even
// when the call fails, while queries lend handles that the list keeps owning.
struct _Formats {
    GROWARRAY formats; // HFORMAT
};

// Each list holds pointers and has a callback that frees the record behind an entry, so
// FormatDestroy only has to clear the lists.
struct _Format {
    GROWARRAY names;          // HFORMATNAME
    GROWARRAY types;          // HFORMATTYPE
    GROWARRAY grammars;       // HFORMATGRAMMAR
    GROWARRAY specifications; // FORMAT_SPECIFICATION *
    GROWARRAY descriptions;   // FORMAT_DESCRIPTION *
};

struct _FormatName {
    HSTRING longName;
    HSTRING shortName;
};

// The extensions are single pieces, already split by FormatTypeAddFileExtensions, so a lookup can
// compare each one whole.
struct _FormatType {
    HSTRING uti;
    HSTRING mimeType;
    GROWARRAY extensions; // HSTRING
};

struct _FormatGrammar {
    HSTRING url;
    HSTRING appLink;
};

namespace {

// The list names a specification by two texts it never fills in.
struct FORMAT_SPECIFICATION {
    HSTRING first;
    HSTRING second;
};

// text is null when the description was added without one.
struct FORMAT_DESCRIPTION {
    HSTRING text;
};

// Counts bytes without the terminating zero; the buffer in FormatTypeAddFileExtensions is one
// larger. Text beyond this length is cut off.
constexpr size_t kMaxExtensionBytes = 255;
constexpr const char *kModule = "FRM";
constexpr int kMessageNumber = 2000;

// Sets the field to null even when the destroy fails, so a second release of the same field does
// nothing. The failure is traced and not returned, which lets callers go on freeing the rest.
void _ReleaseString(HSTRING &h)
{
    if (h != nullptr && StringDestroy(h) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "Formats");
    h = nullptr;
}

// An array callback gets the address of the slot, not the handle in it, hence the extra
// dereference here and in the callbacks below.
RC _DestroyFormatCallback(void *pEntry)
{
    return FormatDestroy(*static_cast<HFORMAT *>(pEntry));
}

RC _DestroyFormatNameCallback(void *pEntry)
{
    return FormatNameDestroy(*static_cast<HFORMATNAME *>(pEntry));
}

RC _DestroyFormatTypeCallback(void *pEntry)
{
    return FormatTypeDestroy(*static_cast<HFORMATTYPE *>(pEntry));
}

RC _DestroyFormatGrammarCallback(void *pEntry)
{
    return FormatGrammarDestroy(*static_cast<HFORMATGRAMMAR *>(pEntry));
}

// Accepts a null entry and null strings, so FormatAddSpecification can also use it to undo a
// half-built record.
RC _DestroyFormatSpecificationCallback(void *pEntry)
{
    FORMAT_SPECIFICATION *p = *static_cast<FORMAT_SPECIFICATION **>(pEntry);
    if (p != nullptr) {
        _ReleaseString(p->first);
        _ReleaseString(p->second);
        Free(p);
    }
    return RC_SUCCESS;
}

RC _DestroyFormatDescriptionCallback(void *pEntry)
{
    FORMAT_DESCRIPTION *p = *static_cast<FORMAT_DESCRIPTION **>(pEntry);
    if (p != nullptr) {
        _ReleaseString(p->text);
        Free(p);
    }
    return RC_SUCCESS;
}

RC _StringDestroyEntry(void *pEntry)
{
    return StringDestroy(*static_cast<HSTRING *>(pEntry));
}

// Appends a pointer-sized entry; 1 (untraced here) when the array cannot grow.
RC _Append(GROWARRAY *pArray, void *pEntry)
{
    // Room is made before pEntries is read, since growing may move the block. After a failure
    // nothing has been added, and the entry still belongs to the caller.
    if (GrowArrayEnsure(pArray, pArray->cUsedEntries + 1) != RC_SUCCESS)
        return RC_OUT_OF_MEMORY;
    static_cast<void **>(pArray->pEntries)[pArray->cUsedEntries++] = pEntry;
    return RC_SUCCESS;
}

// T must be the type the array stores, because the slot is found by steps of sizeof(T). With 3
// entries the indexes 0 to 2 pass, while -1 or 3 gives RC_OUT_OF_RANGE and leaves *pOut untouched.
template <typename T> RC _EntryAt(const GROWARRAY &array, int index, T *pOut)
{
    if (index < 0 || index >= array.cUsedEntries)
        return TRACE_RC(RC_OUT_OF_RANGE);
    *pOut = static_cast<T *>(array.pEntries)[index];
    return RC_SUCCESS;
}

// The new reference is made before the old string is released, so a failed call leaves the field
// as it was. The caller keeps its own handle and must still release it, as _AttributeInto does.
RC _SetString(HSTRING *pField, HSTRING hValue)
{
    if (hValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING hNew = nullptr;
    RC rc = StringCreateReference(&hNew, hValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    _ReleaseString(*pField);
    *pField = hNew;
    return RC_SUCCESS;
}

// A null on either side is no match, so a name without a short form is compared by its long form
// only.
bool _Equal(HSTRING hA, HSTRING hB)
{
    return hA != nullptr && hB != nullptr && StringCompare(hA, hB) == 0;
}

} // namespace

extern "C" {

// ---- Formats ------------------------------------------------------------------

RC FormatsCreate(HFORMATS *phFormats)
{
    if (phFormats == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HFORMATS h = static_cast<HFORMATS>(CAlloc(sizeof(_Formats)));
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    GrowArrayInit(&h->formats, sizeof(HFORMAT), GROWARRAY_DEFAULT_INCREMENT, _DestroyFormatCallback);
    *phFormats = h;
    return RC_SUCCESS;
}

RC FormatsDestroy(HFORMATS hFormats)
{
    if (hFormats == nullptr)
        return RC_SUCCESS;
    RC rc = GrowArrayClear(&hFormats->formats, TRUE);
    if (rc != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Format", "FormatsDestroy");
    Free(hFormats);
    return RC_SUCCESS;
}

// Takes ownership of hFormat in every case: when an argument is null or the array cannot grow, the
// format is destroyed here. A caller must not free it after the call, whatever the code.
RC FormatsAddFormat(HFORMATS hFormats, HFORMAT hFormat)
{
    if (hFormats == nullptr || hFormat == nullptr) {
        FormatDestroy(hFormat);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    if (_Append(&hFormats->formats, hFormat) != RC_SUCCESS) {
        FormatDestroy(hFormat);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC FormatsQueryFormatCount(HFORMATS hFormats, int *pcFormats)
{
    if (hFormats == nullptr || pcFormats == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcFormats = hFormats->formats.cUsedEntries;
    return RC_SUCCESS;
}

RC FormatsQueryFormatAtIndex(HFORMATS hFormats, int index, HFORMAT *phFormat)
{
    if (hFormats == nullptr || phFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _EntryAt(hFormats->formats, index, phFormat);
}

RC FormatsQueryFormatForName(HFORMATS hFormats, HSTRING hName, HFORMAT *phFormat)
{
    if (hFormats == nullptr || hName == nullptr || phFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phFormat = nullptr;
    // Formats are searched in list order, and the first one with a matching long or short name
    // wins. An unknown name is no error: the result is RC_SUCCESS with a null format.
    for (int i = 0; i < hFormats->formats.cUsedEntries; ++i) {
        HFORMAT hFormat = static_cast<HFORMAT *>(hFormats->formats.pEntries)[i];
        for (int j = 0; j < hFormat->names.cUsedEntries; ++j) {
            HFORMATNAME hEntry = static_cast<HFORMATNAME *>(hFormat->names.pEntries)[j];
            if (_Equal(hEntry->longName, hName) || _Equal(hEntry->shortName, hName)) {
                *phFormat = hFormat;
                return RC_SUCCESS;
            }
        }
    }
    return RC_SUCCESS;
}

RC FormatsQueryFormatForExtension(HFORMATS hFormats, HSTRING hExtension, HFORMAT *phFormat)
{
    if (hFormats == nullptr || hExtension == nullptr || phFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // hExtension must be one extension, not a list: for a type read with "jpg,jpeg" both "jpg" and
    // "jpeg" match, but the whole text "jpg,jpeg" does not.
    for (int i = 0; i < hFormats->formats.cUsedEntries; ++i) {
        HFORMAT hFormat = static_cast<HFORMAT *>(hFormats->formats.pEntries)[i];
        for (int j = 0; j < hFormat->types.cUsedEntries; ++j) {
            HFORMATTYPE hType = static_cast<HFORMATTYPE *>(hFormat->types.pEntries)[j];
            for (int k = 0; k < hType->extensions.cUsedEntries; ++k) {
                if (_Equal(static_cast<HSTRING *>(hType->extensions.pEntries)[k], hExtension)) {
                    *phFormat = hFormat;
                    return RC_SUCCESS;
                }
            }
        }
    }
    return RC_SUCCESS;
}

RC FormatsQueryFormatForUTI(HFORMATS hFormats, HSTRING hUTI, HFORMAT *phFormat)
{
    if (hFormats == nullptr || hUTI == nullptr || phFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    for (int i = 0; i < hFormats->formats.cUsedEntries; ++i) {
        HFORMAT hFormat = static_cast<HFORMAT *>(hFormats->formats.pEntries)[i];
        for (int j = 0; j < hFormat->types.cUsedEntries; ++j) {
            if (_Equal(static_cast<HFORMATTYPE *>(hFormat->types.pEntries)[j]->uti, hUTI)) {
                *phFormat = hFormat;
                return RC_SUCCESS;
            }
        }
    }
    return RC_SUCCESS;
}

// ---- Format -------------------------------------------------------------------

RC FormatCreate(HFORMAT *phFormat)
{
    if (phFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HFORMAT h = static_cast<HFORMAT>(CAlloc(sizeof(_Format)));
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    GrowArrayInit(&h->names, sizeof(void *), GROWARRAY_DEFAULT_INCREMENT, _DestroyFormatNameCallback);
    GrowArrayInit(&h->types, sizeof(void *), GROWARRAY_DEFAULT_INCREMENT, _DestroyFormatTypeCallback);
    GrowArrayInit(&h->grammars, sizeof(void *), GROWARRAY_DEFAULT_INCREMENT, _DestroyFormatGrammarCallback);
    GrowArrayInit(&h->specifications, sizeof(void *), GROWARRAY_DEFAULT_INCREMENT,
                  _DestroyFormatSpecificationCallback);
    GrowArrayInit(&h->descriptions, sizeof(void *), GROWARRAY_DEFAULT_INCREMENT, _DestroyFormatDescriptionCallback);
    *phFormat = h;
    return RC_SUCCESS;
}

RC FormatDestroy(HFORMAT hFormat)
{
    if (hFormat == nullptr)
        return RC_SUCCESS;
    // Every list of _Format must be named here: one left out would leak its entries, as Free
    // releases only the structure itself. A list that fails to clear is traced, and the others are
    // still cleared.
    GROWARRAY *apLists[] = {&hFormat->names, &hFormat->types, &hFormat->grammars, &hFormat->specifications,
                            &hFormat->descriptions};
    for (GROWARRAY *pList : apLists) {
        if (GrowArrayClear(pList, TRUE) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Format entry", "FormatDestroy");
    }
    Free(hFormat);
    return RC_SUCCESS;
}

// Follows the ownership rule of FormatsAddFormat: hName is consumed on success and on failure.
// That is why _NameEnd clears the context's handle before it calls. Types and grammars below work
// the same way.
RC FormatAddName(HFORMAT hFormat, HFORMATNAME hName)
{
    if (hFormat == nullptr || hName == nullptr) {
        FormatNameDestroy(hName);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    if (_Append(&hFormat->names, hName) != RC_SUCCESS) {
        FormatNameDestroy(hName);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC FormatAddType(HFORMAT hFormat, HFORMATTYPE hType)
{
    if (hFormat == nullptr || hType == nullptr) {
        FormatTypeDestroy(hType);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    if (_Append(&hFormat->types, hType) != RC_SUCCESS) {
        FormatTypeDestroy(hType);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC FormatAddGrammar(HFORMAT hFormat, HFORMATGRAMMAR hGrammar)
{
    if (hFormat == nullptr || hGrammar == nullptr) {
        FormatGrammarDestroy(hGrammar);
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    if (_Append(&hFormat->grammars, hGrammar) != RC_SUCCESS) {
        FormatGrammarDestroy(hGrammar);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC FormatAddSpecification(HFORMAT hFormat)
{
    if (hFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    FORMAT_SPECIFICATION *p = static_cast<FORMAT_SPECIFICATION *>(CAlloc(sizeof(FORMAT_SPECIFICATION)));
    if (p == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = StringCreate(&p->first, nullptr);
    if (rc == RC_SUCCESS)
        rc = StringCreate(&p->second, nullptr);
    // Once appended, p belongs to the array. This is the last step that can fail, so the cleanup
    // below never frees an entry that the array still holds.
    if (rc == RC_SUCCESS && _Append(&hFormat->specifications, p) != RC_SUCCESS)
        rc = RC_OUT_OF_MEMORY;
    // p may hold no string, one or two at this point; the callback skips the null ones and frees
    // p. It expects the address of a slot, so &p takes the place of one.
    if (rc != RC_SUCCESS) {
        _DestroyFormatSpecificationCallback(&p);
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// Unlike the add functions for names, types and grammars, this one takes no ownership: it makes
// its own reference, and the caller still releases hDescription. A null description is stored as
// an entry with null text, so an element without text still counts.
RC FormatAddDescription(HFORMAT hFormat, HSTRING hDescription)
{
    if (hFormat == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    FORMAT_DESCRIPTION *p = static_cast<FORMAT_DESCRIPTION *>(CAlloc(sizeof(FORMAT_DESCRIPTION)));
    if (p == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = RC_SUCCESS;
    if (hDescription != nullptr)
        rc = StringCreateReference(&p->text, hDescription);
    if (rc == RC_SUCCESS && _Append(&hFormat->descriptions, p) != RC_SUCCESS)
        rc = RC_OUT_OF_MEMORY;
    if (rc != RC_SUCCESS) {
        _DestroyFormatDescriptionCallback(&p);
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// Generates one count query per list. Where a list also has an index query, the count is its upper
// bound: a count of 2 allows the indexes 0 and 1.
#define VX_FORMAT_COUNT(function, list)                                                                             \
    RC function(HFORMAT hFormat, int *pcCount)                                                                      \
    {                                                                                                               \
        if (hFormat == nullptr || pcCount == nullptr)                                                               \
            return TRACE_RC(RC_INVALID_PARAMETER);                                                                  \
        *pcCount = hFormat->list.cUsedEntries;                                                                      \
        return RC_SUCCESS;                                                                                          \
    }

VX_FORMAT_COUNT(FormatQueryNameCount, names)
VX_FORMAT_COUNT(FormatQueryTypeCount, types)
VX_FORMAT_COUNT(FormatQueryGrammarCount, grammars)
VX_FORMAT_COUNT(FormatQuerySpecificationCount, specifications)
VX_FORMAT_COUNT(FormatQueryDescriptionCount, descriptions)
#undef VX_FORMAT_COUNT

RC FormatQueryNameAtIndex(HFORMAT hFormat, int index, HFORMATNAME *phName)
{
    if (hFormat == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The name stays owned by the format, and the caller must not destroy it; the same holds for
    // the type and grammar queries below.
    return _EntryAt(hFormat->names, index, phName);
}

RC FormatQueryTypeAtIndex(HFORMAT hFormat, int index, HFORMATTYPE *phType)
{
    if (hFormat == nullptr || phType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _EntryAt(hFormat->types, index, phType);
}

RC FormatQueryGrammarAtIndex(HFORMAT hFormat, int index, HFORMATGRAMMAR *phGrammar)
{
    if (hFormat == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _EntryAt(hFormat->grammars, index, phGrammar);
}

RC FormatQueryDescriptionAtIndex(HFORMAT hFormat, int index, HSTRING *phDescription)
{
    if (hFormat == nullptr || phDescription == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The list holds records, so the record is fetched first and only its string is lent out. That
    // string can be null although the code is RC_SUCCESS.
    FORMAT_DESCRIPTION *p = nullptr;
    RC rc = _EntryAt(hFormat->descriptions, index, &p);
    if (rc != RC_SUCCESS)
        return rc;
    *phDescription = p->text;
    return RC_SUCCESS;
}

// ---- FormatName -----------------------------------------------------------------

RC FormatNameCreate(HFORMATNAME *phName)
{
    if (phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The two strings are not set here. Their null start comes from the zeroed allocation, and
    // _SetString and FormatNameDestroy depend on it when they test the old value.
    HFORMATNAME h = static_cast<HFORMATNAME>(CAlloc(sizeof(_FormatName)));
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *phName = h;
    return RC_SUCCESS;
}

RC FormatNameDestroy(HFORMATNAME hName)
{
    if (hName == nullptr)
        return RC_SUCCESS;
    _ReleaseString(hName->longName);
    _ReleaseString(hName->shortName);
    Free(hName);
    return RC_SUCCESS;
}

// A null string is refused by _SetString, so a name once set can be replaced but not cleared this
// way.
RC FormatNameSetLongName(HFORMATNAME hName, HSTRING hLongName)
{
    if (hName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _SetString(&hName->longName, hLongName);
}

RC FormatNameSetShortName(HFORMATNAME hName, HSTRING hShortName)
{
    if (hName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _SetString(&hName->shortName, hShortName);
}

// Lends the field's own handle without a new reference: treat it as good only until the long name
// is set again or the record is destroyed.
RC FormatNameQueryLongName(HFORMATNAME hName, HSTRING *phLongName)
{
    if (hName == nullptr || phLongName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phLongName = hName->longName;
    return RC_SUCCESS;
}

RC FormatNameQueryShortName(HFORMATNAME hName, HSTRING *phShortName)
{
    if (hName == nullptr || phShortName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phShortName = hName->shortName;
    return RC_SUCCESS;
}

// ---- FormatType -------------------------------------------------------------------

RC FormatTypeCreate(HFORMATTYPE *phType)
{
    if (phType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HFORMATTYPE h = static_cast<HFORMATTYPE>(CAlloc(sizeof(_FormatType)));
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    GrowArrayInit(&h->extensions, sizeof(HSTRING), GROWARRAY_DEFAULT_INCREMENT, _StringDestroyEntry);
    *phType = h;
    return RC_SUCCESS;
}

RC FormatTypeDestroy(HFORMATTYPE hType)
{
    if (hType == nullptr)
        return RC_SUCCESS;
    _ReleaseString(hType->mimeType);
    _ReleaseString(hType->uti);
    if (GrowArrayClear(&hType->extensions, TRUE) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "FormatTypeDestroy");
    Free(hType);
    return RC_SUCCESS;
}

RC FormatTypeSetUTI(HFORMATTYPE hType, HSTRING hUTI)
{
    if (hType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _SetString(&hType->uti, hUTI);
}

RC FormatTypeSetMimeType(HFORMATTYPE hType, HSTRING hMimeType)
{
    if (hType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _SetString(&hType->mimeType, hMimeType);
}

RC FormatTypeQueryUTI(HFORMATTYPE hType, HSTRING *phUTI)
{
    if (hType == nullptr || phUTI == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phUTI = hType->uti;
    return RC_SUCCESS;
}

RC FormatTypeQueryMimeType(HFORMATTYPE hType, HSTRING *phMimeType)
{
    if (hType == nullptr || phMimeType == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phMimeType = hType->mimeType;
    return RC_SUCCESS;
}

// Cuts the text at spaces and commas and appends each piece to what the type already holds. For
// "jpg,jpeg" the scan stops at index 3 and stores "jpg", then at the end, index 8, and stores
// "jpeg". Two separators in a row give an empty piece between them: "a, b" is stored as "a", ""
// and "b".
RC FormatTypeAddFileExtensions(HFORMATTYPE hType, HSTRING hExtensions)
{
    if (hType == nullptr || hExtensions == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    const char *psz = nullptr;
    RC rc = StringQueryUTF8String(hExtensions, &psz);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The copy is needed because the scan writes zeros into the text. strncpy stops after 255
    // bytes, so the zeroed last byte remains as the terminator, and the loop, which has no bound
    // of its own, needs it to end.
    char sz[kMaxExtensionBytes + 1] = {0};
    if (psz != nullptr)
        std::strncpy(sz, psz, kMaxExtensionBytes);
    char *pStart = sz;
    for (char *p = sz;; ++p) {
        if (*p != ' ' && *p != ',' && *p != '\0')
            continue;
        // Saved before it is overwritten, since it decides below whether this was the last piece.
        char chEnd = *p;
        *p = '\0';
        HSTRING hPiece = nullptr;
        rc = StringCreateFromUtf8String(&hPiece, nullptr, pStart);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // _Append does not take the string when it fails, so it is released here. Pieces from
        // earlier rounds stay in the list.
        if (_Append(&hType->extensions, hPiece) != RC_SUCCESS) {
            _ReleaseString(hPiece);
            return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        // The end is tested after storing, so the last piece is kept too. A text with no separator
        // gives one piece, and an empty text gives one empty piece.
        if (chEnd == '\0')
            break;
        pStart = p + 1;
    }
    return RC_SUCCESS;
}

RC FormatTypeQueryFileExtensionCount(HFORMATTYPE hType, int *pcExtensions)
{
    if (hType == nullptr || pcExtensions == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pcExtensions = hType->extensions.cUsedEntries;
    return RC_SUCCESS;
}

RC FormatTypeQueryFileExtensionAtIndex(HFORMATTYPE hType, int index, HSTRING *phExtension)
{
    if (hType == nullptr || phExtension == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _EntryAt(hType->extensions, index, phExtension);
}

// ---- FormatGrammar -------------------------------------------------------------

RC FormatGrammarCreate(HFORMATGRAMMAR *phGrammar)
{
    if (phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Both fields start as null and may stay so, as the reader calls a setter only for an
    // attribute that is there.
    HFORMATGRAMMAR h = static_cast<HFORMATGRAMMAR>(CAlloc(sizeof(_FormatGrammar)));
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    *phGrammar = h;
    return RC_SUCCESS;
}

RC FormatGrammarDestroy(HFORMATGRAMMAR hGrammar)
{
    if (hGrammar == nullptr)
        return RC_SUCCESS;
    _ReleaseString(hGrammar->url);
    _ReleaseString(hGrammar->appLink);
    Free(hGrammar);
    return RC_SUCCESS;
}

RC FormatGrammarSetyUrl(HFORMATGRAMMAR hGrammar, HSTRING hUrl)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _SetString(&hGrammar->url, hUrl);
}

RC FormatGrammarSetAppLink(HFORMATGRAMMAR hGrammar, HSTRING hAppLink)
{
    if (hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _SetString(&hGrammar->appLink, hAppLink);
}

RC FormatGrammarQueryUrl(HFORMATGRAMMAR hGrammar, HSTRING *phUrl)
{
    if (hGrammar == nullptr || phUrl == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phUrl = hGrammar->url;
    return RC_SUCCESS;
}

RC FormatGrammarQueryAppLink(HFORMATGRAMMAR hGrammar, HSTRING *phAppLink)
{
    if (hGrammar == nullptr || phAppLink == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phAppLink = hGrammar->appLink;
    return RC_SUCCESS;
}

} // extern "C"

// ---- Reading ------------------------------------------------------------------------

namespace {

// The values start at 1, which leaves 0 free for _TopState to mean that no element is open.
enum FormatsState : int32_t {
    STATE_FORMATS = 1,
    STATE_FORMAT = 2,
    STATE_NAME = 3,
    STATE_TYPE = 4,
    STATE_SPECIFICATION = 5,
    STATE_GRAMMAR = 6,
    STATE_DESCRIPTION = 7
};

// Everything one read needs, passed to each handler and, as user data, to the XML error callback.
// A record handle is set only between its start and end tags; what is left after a failure is
// freed by _ReleaseContext.
struct FormatsReadContext {
    // Not freed by _ReleaseContext: FormatsRead either hands it to the caller or destroys it.
    HFORMATS hFormats = nullptr;
    HLOGSRC hLogSrc = nullptr;
    bool bLogAttached = false;
    xmlTextReaderPtr pReader = nullptr;
    // The open elements that the table knows, innermost last; the top tells which element a text
    // node belongs to.
    GROWARRAY states{};
    // A format nested in another one is completed on its own; the stack
    // keeps the outer one until its end tag (none is lost or leaked).
    GROWARRAY openFormats{};
    HFORMATNAME hName = nullptr;
    HFORMATTYPE hType = nullptr;
    HFORMATGRAMMAR hGrammar = nullptr;
    bool bDescriptionOpen = false;
    HSTRING hDescription = nullptr;
    int cXmlMessages = 0; // the XML library's, counted for the cap on them
};

// The last entry is the innermost open format. Null means the reader is outside every format, and
// the end functions then drop their record.
HFORMAT _CurrentFormat(FormatsReadContext &ctx)
{
    if (ctx.openFormats.cUsedEntries == 0)
        return nullptr;
    return static_cast<HFORMAT *>(ctx.openFormats.pEntries)[ctx.openFormats.cUsedEntries - 1];
}

void _LogPosition(FormatsReadContext &ctx, LOG_POS *pPos)
{
    XmlReaderNodePosition(ctx.pReader, pPos);
}

// FormatsRead installs this twice, for the thread and for the reader, with the context as user
// data both times. It can run while the reader is still being made, when ctx.pReader is null.
void _XmlStructuredErrorFunc(void *pUserData, xmlErrorPtr pError)
{
    FormatsReadContext &ctx = *static_cast<FormatsReadContext *>(pUserData);
    if (pError == nullptr)
        return;
    const XML_MESSAGE_TURN turn = XmlMessageTurn(pError, ctx.cXmlMessages);
    if (turn == XML_MESSAGE_DROP || !ctx.bLogAttached)
        return;
    LOG_POS pos;
    XmlErrorPosition(ctx.pReader, pError, &pos);
    // XML_MESSAGE_LAST puts a fixed notice in place of the library's message; otherwise its own
    // text and severity are logged. The text goes through "%s", so a percent sign in it is not
    // read as a format directive.
    if (turn == XML_MESSAGE_LAST)
        LogSrcMessage(ctx.hLogSrc, 0, &pos, kModule, kMessageNumber, SEVERITY_WARNING, "%s", XmlMessageNotLogged);
    else
        LogSrcMessage(ctx.hLogSrc, 0, &pos, kModule, kMessageNumber, XmlErrorSeverity(pError), "%s",
                      pError->message != nullptr ? pError->message : "");
}

RC _Attribute(FormatsReadContext &ctx, const char *pszName, HSTRING *phValue)
{
    BOOL bFound = FALSE;
    RC rc = StringFromXmlAttribute(ctx.pReader, nullptr, pszName, phValue, &bFound);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Takes the attribute into a record's field through its setter.
template <typename H> RC _AttributeInto(FormatsReadContext &ctx, const char *pszName, H hRecord, RC (*pfSet)(H, HSTRING))
{
    HSTRING hValue = nullptr;
    RC rc = _Attribute(ctx, pszName, &hValue);
    // A missing attribute is skipped and not passed on as null, which the setters refuse with
    // RC_INVALID_PARAMETER; the read would then stop at the first attribute left out.
    if (rc == RC_SUCCESS && hValue != nullptr)
        rc = pfSet(hRecord, hValue);
    // The setters take their own reference or copy the text in pieces, so this string is released
    // on success and on failure.
    _ReleaseString(hValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _FormatStart(FormatsReadContext &ctx)
{
    HFORMAT hFormat = nullptr;
    RC rc = FormatCreate(&hFormat);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Until its end tag the format lives on this stack, not in the list. The stack's array has no
    // destroy callback, so a failed push has to free the format here.
    if (_Append(&ctx.openFormats, hFormat) != RC_SUCCESS) {
        FormatDestroy(hFormat);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC _FormatEnd(FormatsReadContext &ctx)
{
    HFORMAT hFormat = _CurrentFormat(ctx);
    if (hFormat == nullptr)
        return RC_SUCCESS;
    // Popped before the add, which destroys the format when it fails; if it were still on the
    // stack, _ReleaseContext would free it a second time. A nested format joins the list before
    // the one around it: with B inside A, B gets index 0 and A index 1.
    --ctx.openFormats.cUsedEntries;
    RC rc = FormatsAddFormat(ctx.hFormats, hFormat);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _NameStart(FormatsReadContext &ctx)
{
    // A handle still here belongs to a name whose end tag has not come yet, as with a name inside
    // a name. The outer one is discarded, and its own end tag later finds no record.
    FormatNameDestroy(ctx.hName);
    ctx.hName = nullptr;
    RC rc = FormatNameCreate(&ctx.hName);
    if (rc == RC_SUCCESS)
        rc = _AttributeInto(ctx, "long", ctx.hName, FormatNameSetLongName);
    if (rc == RC_SUCCESS)
        rc = _AttributeInto(ctx, "short", ctx.hName, FormatNameSetShortName);
    // When an attribute fails, the half-filled record stays in the context, and _ReleaseContext
    // frees it.
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// An entry outside every format has no list to join: it is dropped.
RC _NameEnd(FormatsReadContext &ctx)
{
    // The context gives up the handle first. From here the record is either added or destroyed, by
    // this function or by FormatAddName, and _ReleaseContext must not see it again.
    HFORMATNAME hName = ctx.hName;
    ctx.hName = nullptr;
    HFORMAT hFormat = _CurrentFormat(ctx);
    if (hName == nullptr)
        return RC_SUCCESS;
    if (hFormat == nullptr) {
        TRACE_INFO("Element '%s' outside a format dropped", "name");
        FormatNameDestroy(hName);
        return RC_SUCCESS;
    }
    RC rc = FormatAddName(hFormat, hName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _TypeStart(FormatsReadContext &ctx)
{
    FormatTypeDestroy(ctx.hType);
    ctx.hType = nullptr;
    RC rc = FormatTypeCreate(&ctx.hType);
    if (rc == RC_SUCCESS)
        rc = _AttributeInto(ctx, "uti", ctx.hType, FormatTypeSetUTI);
    if (rc == RC_SUCCESS)
        rc = _AttributeInto(ctx, "mimetype", ctx.hType, FormatTypeSetMimeType);
    // This function appends instead of replacing, but the type is new, so it ends up with the
    // pieces of this one attribute.
    if (rc == RC_SUCCESS)
        rc = _AttributeInto(ctx, "extension", ctx.hType, FormatTypeAddFileExtensions);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _TypeEnd(FormatsReadContext &ctx)
{
    HFORMATTYPE hType = ctx.hType;
    ctx.hType = nullptr;
    HFORMAT hFormat = _CurrentFormat(ctx);
    if (hType == nullptr)
        return RC_SUCCESS;
    if (hFormat == nullptr) {
        TRACE_INFO("Element '%s' outside a format dropped", "type");
        FormatTypeDestroy(hType);
        return RC_SUCCESS;
    }
    RC rc = FormatAddType(hFormat, hType);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// Nothing is collected from this element, so it has no start function; the end tag alone adds an
// entry, and the entries count how often it occurs.
RC _SpecificationEnd(FormatsReadContext &ctx)
{
    HFORMAT hFormat = _CurrentFormat(ctx);
    if (hFormat == nullptr) {
        TRACE_INFO("Element '%s' outside a format dropped", "specification");
        return RC_SUCCESS;
    }
    RC rc = FormatAddSpecification(hFormat);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _GrammarStart(FormatsReadContext &ctx)
{
    FormatGrammarDestroy(ctx.hGrammar);
    ctx.hGrammar = nullptr;
    RC rc = FormatGrammarCreate(&ctx.hGrammar);
    if (rc == RC_SUCCESS)
        rc = _AttributeInto(ctx, "url", ctx.hGrammar, FormatGrammarSetyUrl);
    if (rc == RC_SUCCESS)
        rc = _AttributeInto(ctx, "applink", ctx.hGrammar, FormatGrammarSetAppLink);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _GrammarEnd(FormatsReadContext &ctx)
{
    HFORMATGRAMMAR hGrammar = ctx.hGrammar;
    ctx.hGrammar = nullptr;
    HFORMAT hFormat = _CurrentFormat(ctx);
    if (hGrammar == nullptr)
        return RC_SUCCESS;
    // FormatAddGrammar would report a null format as an error and so end the read; dropping the
    // grammar here lets it go on.
    if (hFormat == nullptr) {
        TRACE_INFO("Element '%s' outside a format dropped", "grammar");
        FormatGrammarDestroy(hGrammar);
        return RC_SUCCESS;
    }
    RC rc = FormatAddGrammar(hFormat, hGrammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _DescriptionStart(FormatsReadContext &ctx)
{
    // Clears text left by a description that is still open, so an element without text ends with
    // null and not with old text.
    _ReleaseString(ctx.hDescription);
    ctx.bDescriptionOpen = true;
    return RC_SUCCESS;
}

RC _DescriptionEnd(FormatsReadContext &ctx)
{
    HSTRING hText = ctx.hDescription;
    ctx.hDescription = nullptr;
    ctx.bDescriptionOpen = false;
    HFORMAT hFormat = _CurrentFormat(ctx);
    RC rc = RC_SUCCESS;
    if (hFormat == nullptr)
        TRACE_INFO("Element '%s' outside a format dropped", "description");
    else
        rc = FormatAddDescription(hFormat, hText);
    // FormatAddDescription made its own reference, so this one is released in both cases, also
    // when the description was dropped.
    _ReleaseString(hText);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// One row per known element. A null function means there is no work at that tag; the element is
// still pushed on and popped from the state stack.
struct FormatsElementFunctions {
    const char *pszName;
    RC (*pfStart)(FormatsReadContext &);
    RC (*pfEnd)(FormatsReadContext &);
    int32_t state;
};

// Nesting is not checked: a row applies wherever its element occurs, and the functions that need
// an open format look for one themselves.
const FormatsElementFunctions _ProcessElementFunctions[] = {
    {"formats", nullptr, nullptr, STATE_FORMATS},
    {"format", _FormatStart, _FormatEnd, STATE_FORMAT},
    {"name", _NameStart, _NameEnd, STATE_NAME},
    {"type", _TypeStart, _TypeEnd, STATE_TYPE},
    {"specification", nullptr, _SpecificationEnd, STATE_SPECIFICATION},
    {"grammar", _GrammarStart, _GrammarEnd, STATE_GRAMMAR},
    {"description", _DescriptionStart, _DescriptionEnd, STATE_DESCRIPTION},
};

const FormatsElementFunctions *_FindRow(const char *pszName)
{
    if (pszName == nullptr)
        return nullptr;
    for (const FormatsElementFunctions &row : _ProcessElementFunctions) {
        if (std::strcmp(row.pszName, pszName) == 0)
            return &row;
    }
    return nullptr;
}

RC _PushState(FormatsReadContext &ctx, int32_t state)
{
    if (GrowArrayEnsure(&ctx.states, ctx.states.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    static_cast<int32_t *>(ctx.states.pEntries)[ctx.states.cUsedEntries++] = state;
    return RC_SUCCESS;
}

// Pushes and pops happen only for elements in the table, so they stay paired; the check keeps the
// count from going below zero.
void _PopState(FormatsReadContext &ctx)
{
    if (ctx.states.cUsedEntries > 0)
        --ctx.states.cUsedEntries;
}

int32_t _TopState(const FormatsReadContext &ctx)
{
    if (ctx.states.cUsedEntries == 0)
        return 0;
    return static_cast<int32_t *>(ctx.states.pEntries)[ctx.states.cUsedEntries - 1];
}

RC _ProcessNode(FormatsReadContext &ctx)
{
    int type = xmlTextReaderNodeType(ctx.pReader);
    // This is the qualified name with its prefix, so an element written as x:format is not found
    // in the table.
    const char *pszName = reinterpret_cast<const char *>(xmlTextReaderConstName(ctx.pReader));
    switch (type) {
    case XML_READER_TYPE_ELEMENT: {
        const FormatsElementFunctions *pRow = _FindRow(pszName);
        if (pRow == nullptr || pRow->pfStart == nullptr)
            TRACE_INFO("Element '%s' start not processed", pszName != nullptr ? pszName : "");
        // Only the unknown element itself is passed over. Its children still arrive as nodes of
        // their own, and known ones among them are processed.
        if (pRow == nullptr)
            return RC_SUCCESS;
        if (pRow->pfStart != nullptr) {
            RC rc = pRow->pfStart(ctx);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
        }
        RC rc = _PushState(ctx, pRow->state);
        if (rc != RC_SUCCESS)
            return rc;
        // The reader sends no end node for an element written as one self-closing tag, so its end
        // work is done here. Otherwise the record would not reach its format, and the state would
        // stay on the stack.
        if (xmlTextReaderIsEmptyElement(ctx.pReader) == 1) {
            _PopState(ctx);
            if (pRow->pfEnd != nullptr && (rc = pRow->pfEnd(ctx)) != RC_SUCCESS)
                return TRACE_RC(rc);
        }
        return RC_SUCCESS;
    }
    case XML_READER_TYPE_END_ELEMENT: {
        const FormatsElementFunctions *pRow = _FindRow(pszName);
        if (pRow == nullptr || pRow->pfEnd == nullptr)
            TRACE_INFO("Element '%s' end not processed", pszName != nullptr ? pszName : "");
        if (pRow == nullptr)
            return RC_SUCCESS;
        _PopState(ctx);
        if (pRow->pfEnd != nullptr) {
            RC rc = pRow->pfEnd(ctx);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
        }
        return RC_SUCCESS;
    }
    case XML_READER_TYPE_TEXT: {
        // No known element is open, for example because the root element is not one from the
        // table. Text there means that the file is no formats list, and the read stops with
        // RC_INVALID_FORMAT.
        if (ctx.states.cUsedEntries == 0) {
            LOG_POS pos;
            _LogPosition(ctx, &pos);
            if (ctx.bLogAttached)
                LogSrcMessage(ctx.hLogSrc, 0, &pos, kModule, kMessageNumber, SEVERITY_ERROR,
                              "Invalid format of formats.xml file");
            TRACE_FATAL("Invalid format of formats.xml file");
            return TRACE_RC(RC_INVALID_FORMAT);
        }
        if (_TopState(ctx) == STATE_DESCRIPTION && ctx.bDescriptionOpen) {
            const char *pszText = reinterpret_cast<const char *>(xmlTextReaderConstValue(ctx.pReader));
            HSTRING hText = nullptr;
            RC rc = StringCreateFromUtf8String(&hText, nullptr, pszText != nullptr ? pszText : "");
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            // A later text node of the same description replaces the earlier one; the texts are
            // not joined.
            _ReleaseString(ctx.hDescription);
            ctx.hDescription = hText;
        }
        return RC_SUCCESS;
    }
    // Whitespace between elements has node types of its own, so indentation does not run into the
    // text check above.
    case XML_READER_TYPE_PROCESSING_INSTRUCTION:
    case XML_READER_TYPE_COMMENT:
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        return RC_SUCCESS;
    default:
        TRACE_INFO("Unprocessed parsing event: '%d'", type);
        return RC_SUCCESS;
    }
}

void _ReleaseContext(FormatsReadContext &ctx)
{
    FormatNameDestroy(ctx.hName);
    FormatTypeDestroy(ctx.hType);
    FormatGrammarDestroy(ctx.hGrammar);
    _ReleaseString(ctx.hDescription);
    // Formats whose end tag never came are still on the stack. Its array has no destroy callback,
    // so they are freed one by one before the array is cleared.
    for (int i = 0; i < ctx.openFormats.cUsedEntries; ++i)
        FormatDestroy(static_cast<HFORMAT *>(ctx.openFormats.pEntries)[i]);
    GrowArrayClear(&ctx.openFormats, FALSE);
    GrowArrayClear(&ctx.states, FALSE);
    // The reader goes before the log source, because its error handler writes to that source.
    if (ctx.pReader != nullptr)
        xmlFreeTextReader(ctx.pReader);
    ctx.pReader = nullptr;
    if (ctx.hLogSrc != nullptr && LogSrcDestroy(ctx.hLogSrc) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("LogSrc", "FormatsRead");
    ctx.hLogSrc = nullptr;
}

} // namespace

// Reads the list at pszPath into a new object that the caller must destroy. When processing a node
// fails, *phFormats still gets the list read so far, together with the error code; when setup,
// opening or parsing fails, it is left untouched.
extern "C" RC FormatsRead(HFORMATS *phFormats, const char *pszPath, int reserved, const char *pszLanguage, HLOG hLog)
{
    (void)reserved;
    (void)pszLanguage;
    if (phFormats == nullptr || pszPath == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Outlives the reader, which the context frees.
    READER_INPUT input;
    FormatsReadContext ctx;
    GrowArrayInit(&ctx.states, sizeof(int32_t), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    GrowArrayInit(&ctx.openFormats, sizeof(HFORMAT), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    RC rc = FormatsCreate(&ctx.hFormats);
    if (rc == RC_SUCCESS)
        rc = LogSrcCreate(&ctx.hLogSrc);
    // hLog may be null; the read then runs without log messages.
    if (rc == RC_SUCCESS && hLog != nullptr) {
        rc = LogAttachSrc(hLog, ctx.hLogSrc);
        ctx.bLogAttached = rc == RC_SUCCESS;
    }
    // Some of the objects may not exist yet; both cleanup calls accept null handles.
    if (rc != RC_SUCCESS) {
        _ReleaseContext(ctx);
        FormatsDestroy(ctx.hFormats);
        return TRACE_RC(rc);
    }
    // Encoding errors bypass the reader's handler (some arise while the
    // reader is made): the thread's handler takes them to the Log too for
    // the length of the read.
    xmlStructuredErrorFunc pfOld = xmlStructuredError;
    // The context lives in this stack frame, so a handler left in place after the return would
    // give later XML errors a dead pointer. Each way out from here on puts the old function and
    // its context back together.
    void *pOldContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&ctx, _XmlStructuredErrorFunc);
    RC rcOpen = RC_SUCCESS;
    ctx.pReader = ReaderForPath(pszPath, &input, &rcOpen);
    if (ctx.pReader == nullptr) {
        xmlSetStructuredErrorFunc(pOldContext, pfOld);
        TRACE_FATAL("Error creating the xml reader for '%s'", pszPath);
        _ReleaseContext(ctx);
        FormatsDestroy(ctx.hFormats);
        return TRACE_RC(RC_XML_READ);
    }
    xmlTextReaderSetStructuredErrorHandler(ctx.pReader, _XmlStructuredErrorFunc, &ctx);
    int advance = 0;
    // xmlTextReaderRead returns 1 for each node, 0 at the end of the document and -1 on an error.
    while ((advance = xmlTextReaderRead(ctx.pReader)) == 1) {
        if ((rc = _ProcessNode(ctx)) != RC_SUCCESS)
            break;
    }
    xmlSetStructuredErrorFunc(pOldContext, pfOld);
    // advance matters only when the nodes themselves went well: after a break it is still 1, and
    // rc holds the failure.
    if (rc == RC_SUCCESS && advance < 0) {
        TRACE_FATAL("Error reading formats list '%s'", pszPath);
        _ReleaseContext(ctx);
        FormatsDestroy(ctx.hFormats);
        return TRACE_RC(RC_XML_READ);
    }
    // Frees everything but hFormats, which is therefore still valid when it is handed over.
    _ReleaseContext(ctx);
    *phFormats = ctx.hFormats;
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}
