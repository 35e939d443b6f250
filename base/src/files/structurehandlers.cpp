// Grammar file element handlers: how each element's attributes reach the
// grammar model, how definitions take over placeholders, and where
// descriptions, comments, fixed values, masks and scripts go.  Also the
// script element reader shared by grammar files and script documents (the
// public entry points that use it are in structurereader.cpp).
#include "structurereader.h"
#include "structurereader_int.h"

#include "elementcustom.h"
#include "elementgrammarref.h"
#include "elementnumber.h"
#include "elementoffset.h"
#include "elementscript.h"
#include "elementstring.h"
#include "elementvalues.h"
#include "grammar.h"
#include "grammarscript.h"
#include "mask.h"
#include "rc.h"
#include "stringfactory.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"
#include "xmlreading_int.h"
#include "xmlwriter.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// ---- Small helpers ---------------------------------------------------------------

// Holds one String reference for the length of a handler.
class StringHolder {
public:
    // An empty holder has a null handle, so the destructor runs harmlessly for an attribute that
    // was absent. Copying is deleted because two holders of one reference would release it twice.
    StringHolder() = default;
    ~StringHolder() { ReaderReleaseString(m_h); }
    StringHolder(const StringHolder &) = delete;
    StringHolder &operator=(const StringHolder &) = delete;
    // Hands out the bare slot, and whatever the callee writes there becomes the holder's to
    // release. Fill a holder once: a second fill would overwrite the first handle without
    // releasing it. That is why the loops below declare a fresh holder on each turn.
    HSTRING *out() { return &m_h; }
    HSTRING get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    HSTRING m_h = nullptr;
};

// The result tells whether there is text to use, and callers chain it with && so that the text is
// looked at only after true. Several handlers reuse one std::string for many attributes, so its
// content must not be relied on after a false result.
bool _Text(GRAMMAR_READ_CONTEXT &ctx, const char *pszName, std::string &text)
{
    return ReaderAttributeText(ctx.reader, pszName, text);
}

RC _String(GRAMMAR_READ_CONTEXT &ctx, const char *pszName, StringHolder &holder)
{
    return ReaderAttributeString(ctx, pszName, holder.out());
}

LENGTH_UNIT _LengthUnit(GRAMMAR_READ_CONTEXT &ctx)
{
    // Anything but the exact word "bit" counts as bytes, a missing attribute included:
    // lengthunit="bits" gives LENGTH_UNIT_BYTES.
    std::string unit;
    return _Text(ctx, "lengthunit", unit) && unit == "bit" ? LENGTH_UNIT_BITS : LENGTH_UNIT_BYTES;
}

// The element reference form: the ID after "id:", 0 for anything else.
bool _Reference(GRAMMAR_READ_CONTEXT &ctx, const char *pszName, int *pID)
{
    // True means the attribute is there, not that its ID is usable: text without the "id:" form
    // gives true with the ID 0. A caller for which 0 is no reference has to test the ID as well,
    // as _CustomAttributes does.
    BOOL bPresent = FALSE;
    ReferenceFromXmlAttribute(ctx.reader, pszName, pID, &bPresent);
    return bPresent != FALSE;
}

// Leaves *pEndian alone and returns false for any other text. The callers join this to the setter
// with &&, so an unknown word skips the setter and the value in effect before stays. The
// comparison is case-sensitive: "Big" is not known.
bool _Endian(const std::string &text, ENDIAN_TYPE *pEndian)
{
    if (text == "big")
        *pEndian = ENDIAN_TYPE_BIG;
    else if (text == "little")
        *pEndian = ENDIAN_TYPE_LITTLE;
    else if (text == "dynamic")
        *pEndian = ENDIAN_TYPE_DYNAMIC;
    else
        return false;
    return true;
}

// Unlike _Endian this has no way to say "unknown": a word it does not know becomes decimal, and
// the caller stores that over an inherited display.
NUMBER_DISPLAY_TYPE _Display(const std::string &text)
{
    if (text == "exponent")
        return NUMBER_DISPLAY_EXPONENT;
    if (text == "hex")
        return NUMBER_DISPLAY_HEX;
    if (text == "octal")
        return NUMBER_DISPLAY_OCTAL;
    if (text == "binary")
        return NUMBER_DISPLAY_BINARY;
    return NUMBER_DISPLAY_DECIMAL;
}

// The names are matched with their capitals: "Lua" is found, while "lua" gives
// SCRIPT_LANGUAGE_UNKNOWN.
SCRIPT_LANGUAGE _Language(const std::string &text)
{
    if (text == "Lua")
        return SCRIPT_LANGUAGE_LUA;
    if (text == "Ruby")
        return SCRIPT_LANGUAGE_RUBY;
    if (text == "Python")
        return SCRIPT_LANGUAGE_PYTHON;
    return SCRIPT_LANGUAGE_UNKNOWN;
}

SCRIPT_TYPE _ScriptType(const std::string &text)
{
    // The names come from GetScriptTypeName, so reading follows the same table of names as the
    // messages do. The loop relies on the types being consecutive from SCRIPT_TYPE_GENERIC to
    // SCRIPT_TYPE_DATA_TYPE; a type added outside that range would be read as generic. The null
    // test lets a number in the range have no name.
    for (int type = SCRIPT_TYPE_GENERIC; type <= SCRIPT_TYPE_DATA_TYPE; ++type) {
        const char *pszName = GetScriptTypeName(static_cast<SCRIPT_TYPE>(type));
        if (pszName != nullptr && text == pszName)
            return static_cast<SCRIPT_TYPE>(type);
    }
    return SCRIPT_TYPE_GENERIC;
}

// Turns a null handle, a failed query and a null text alike into an empty string, so messages can
// use the result without further checks. The result is a copy and does not depend on the handle
// afterwards.
std::string _NameOf(HSTRING h)
{
    const char *psz = nullptr;
    if (h == nullptr || StringQueryUTF8String(h, &psz) != RC_SUCCESS || psz == nullptr)
        return std::string();
    return psz;
}

std::string _StructureName(HSTRUCTURE h)
{
    // The query's code is not looked at, since a name is wanted for messages only: the handle
    // starts null, and a null handle gives an empty name. The handle is treated as borrowed and
    // not released here, unlike strings made from attributes.
    HSTRING hName = nullptr;
    StructureQueryName(h, &hName);
    return _NameOf(hName);
}

std::string _ElementName(HSTRUCTUREELEMENT h)
{
    HSTRING hName = nullptr;
    StructureElementQueryName(h, &hName);
    return _NameOf(hName);
}

// Links that would close a loop among structures or elements are refused
// by the model with 8; the reader logs them and goes on without the link.
RC _DropLoop(GRAMMAR_READ_CONTEXT &ctx, RC rc, const char *pszWhat, const std::string &from, const std::string &to)
{
    // Success and other failures pass through unchanged, so a caller can hand over the result of a
    // setter without testing it first. Only RC_INVALID_PARAMETER is turned into success, after the
    // message. In the text the target of the link comes first, then its holder: "Base structure
    // 'B' of 'A' dropped".
    if (rc != RC_INVALID_PARAMETER)
        return rc;
    ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Grammar inconsistency: %s '%s' of '%s' dropped, it would close a loop",
                  pszWhat, to.c_str(), from.c_str());
    return RC_SUCCESS;
}

// The common end for an element that needs an open structure and finds none, such as a number
// directly below structures. It logs a fatal message and returns a failure, so the handler stops
// before it touches the element.
RC _StructureStackEmpty(GRAMMAR_READ_CONTEXT &ctx)
{
    ReaderMessage(ctx, SEVERITY_FATAL, 0, false, "Error parsing grammar: structure stack is empty");
    return TRACE_RC(RC_GRAMMAR_STRUCTURE);
}

// Gives the waiting comment to the element and uses it up. The release comes before the result is
// tested, so that a comment whose setter failed is not handed to the next element as well. It
// relies on ReaderReleaseString clearing the handle it is given.
RC _TakeComment(GRAMMAR_READ_CONTEXT &ctx, RC (*pfSet)(HSTRUCTUREELEMENT, HSTRING), HSTRUCTUREELEMENT hElement)
{
    if (ctx.pendingComment == nullptr)
        return RC_SUCCESS;
    RC rc = pfSet(hElement, ctx.pendingComment);
    ReaderReleaseString(ctx.pendingComment);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// The value type of a number's values: float when its number type is, else
// signed when its own or inherited signedness says so.  An element that is
// not in its structure yet cannot ask the structure, so the innermost open
// structure's default stands in for it.
RC _NumberValueType(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement, VALUE_TYPE *pType)
{
    // The number type is asked first because for a float the sign does not matter. Otherwise only
    // SIGNED_TYPE_SIGNED gives a signed value type, and any other answer gives unsigned. For
    // example, a new number without a signed attribute, in an open structure that is signed by
    // default, has its minval read as a signed value.
    NUMBER_TYPE numberType = NUMBER_TYPE_NONE;
    RC rc = StructureElementNumberQueryType(hElement, &numberType);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (numberType == NUMBER_FLOAT) {
        *pType = VALUE_TYPE_FLOAT;
        return RC_SUCCESS;
    }
    BOOL bInherited = FALSE;
    HSTRUCTUREELEMENT hParent = nullptr;
    SIGNED_TYPE sign = SIGNED_TYPE_NONE;
    if ((rc = StructureElementNumberQuerySignedInherited(hElement, &bInherited)) != RC_SUCCESS ||
        (rc = StructureElementQueryParent(hElement, &hParent)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The open structure's default is used only when the sign is inherited and there is neither a
    // parent element nor an enclosing structure to inherit it from. In the other cases the element
    // can answer for itself. The enclosing structure stays null when the query does not set it.
    HSTRUCTURE hEnclosing = nullptr;
    StructureElementQueryEnclosingStructure(hElement, &hEnclosing);
    if (bInherited && hParent == nullptr && hEnclosing == nullptr && ReaderInnermostStructure(ctx) != nullptr)
        rc = StructureQueryDefaultSigned(ReaderInnermostStructure(ctx), &sign);
    else
        rc = StructureElementNumberQuerySigned(hElement, &sign);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pType = sign == SIGNED_TYPE_SIGNED ? VALUE_TYPE_SIGNED : VALUE_TYPE_UNSIGNED;
    return RC_SUCCESS;
}

// The value type of a fixed value of the current element (or its open mask).
RC _FixedValueType(GRAMMAR_READ_CONTEXT &ctx, VALUE_TYPE *pType)
{
    // Goes by the kind of the current element alone. Masks are settled before this is called:
    // _ProcessElementFixedValueStart asks here only when no mask is open. Kinds without a case,
    // such as custom elements and structure references, get VALUE_TYPE_NONE.
    switch (ctx.currentElementTag) {
    case TAG_NUMBER:
        return _NumberValueType(ctx, ctx.currentElement, pType);
    case TAG_BINARY:
        *pType = VALUE_TYPE_BINARY;
        return RC_SUCCESS;
    case TAG_STRING:
        *pType = VALUE_TYPE_STRING;
        return RC_SUCCESS;
    case TAG_OFFSET:
        *pType = VALUE_TYPE_UNSIGNED;
        return RC_SUCCESS;
    default:
        *pType = VALUE_TYPE_NONE;
        return RC_SUCCESS;
    }
}

// ---- Common attributes of the element kinds ----------------------------------------

RC _ValueAttribute(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement, const char *pszName, VALUE_TYPE type,
                   RC (*pfSet)(HSTRUCTUREELEMENT, HVALUE))
{
    // An absent attribute is success and leaves the element as it is. The Value is made first and
    // then belongs to the setter, so there is nothing to destroy here on either path; if the text
    // cannot be turned into a Value, the setter is not called.
    std::string text;
    if (!_Text(ctx, pszName, text))
        return RC_SUCCESS;
    HVALUE hValue = nullptr;
    RC rc = ReaderValueFromText(ctx, type, text, &hValue);
    if (rc == RC_SUCCESS)
        rc = pfSet(hElement, hValue); // takes the Value over, also on failure
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ColourAttribute(GRAMMAR_READ_CONTEXT &ctx, const char *pszName, RGB_COLOR *pColor, bool *pbPresent)
{
    // The flag is true only when the attribute is there and its text is a colour; bad text is
    // passed over without an error. The returned code is success in each case, so callers test the
    // flag, and must not use the colour when it is false.
    std::string text;
    *pbPresent = _Text(ctx, pszName, text) && ReaderColourText(text, pColor);
    return RC_SUCCESS;
}

RC _ProcessCommonStructureElementXmlAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement,
                                               VALUE_TYPE valueType)
{
    // The caller must have settled the value type before this call, for minval, maxval and
    // fixedval are turned into Values of that type at once. The element also has its parent or its
    // defaults by now, so what is set here stands over them.
    RC rc = RC_SUCCESS;
    StringHolder repeatMin, repeatMax;
    if ((rc = _String(ctx, "repeatmin", repeatMin)) != RC_SUCCESS ||
        (repeatMin && (rc = StructureElementSetRepeatMin(hElement, 0, repeatMin.get())) != RC_SUCCESS))
        return TRACE_RC(rc);
    if ((rc = _String(ctx, "repeatmax", repeatMax)) != RC_SUCCESS ||
        (repeatMax && (rc = StructureElementSetRepeatMax(hElement, 0, repeatMax.get())) != RC_SUCCESS))
        return TRACE_RC(rc);
    // The three run in this order, and the || stops at the first failure. The fixedval attribute
    // adds one fixed value with neither name nor description; values that have these come as
    // fixedvalue elements.
    if ((rc = _ValueAttribute(ctx, hElement, "minval", valueType, StructureElementSetMinValue)) != RC_SUCCESS ||
        (rc = _ValueAttribute(ctx, hElement, "maxval", valueType, StructureElementSetMaxValue)) != RC_SUCCESS ||
        (rc = _ValueAttribute(ctx, hElement, "fixedval", valueType, StructureElementAddFixedValue)) != RC_SUCCESS)
        return TRACE_RC(rc);
    std::string text;
    if (_Text(ctx, "mustmatch", text) &&
        (rc = StructureElementSetMustMatch(hElement, ReaderBooleanText(text, false) ? TRUE : FALSE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (_Text(ctx, "unused", text)) {
        // A worked case: the parent element is unused and this one says "no". The first call
        // passes FALSE, which equals the stored value, so the effective value remains TRUE. The
        // two then differ, so TRUE is set and after it FALSE, which leaves the element with a
        // FALSE of its own. When the first call already had its effect, the two are equal and
        // nothing more is done.
        BOOL bUnused = ReaderBooleanText(text, false) ? TRUE : FALSE, bEffective = FALSE;
        if ((rc = StructureElementSetUnused(hElement, bUnused)) != RC_SUCCESS ||
            (rc = StructureElementQueryUnused(hElement, &bEffective)) != RC_SUCCESS)
            return TRACE_RC(rc);
        // The setter leaves a value equal to the stored one alone, so a
        // "no" under an unused parent element would stay inherited: it is
        // made the element's own by setting the other value first.
        if (bEffective != bUnused && ((rc = StructureElementSetUnused(hElement, bEffective)) != RC_SUCCESS ||
                                      (rc = StructureElementSetUnused(hElement, bUnused)) != RC_SUCCESS))
            return TRACE_RC(rc);
    }
    // The colour has no value until _ColourAttribute reports one, so each setter is guarded by the
    // flag. The flag is written anew by each call, which is why one pair of variables can serve
    // both attributes.
    RGB_COLOR colour;
    bool bPresent = false;
    _ColourAttribute(ctx, "strokecolor", &colour, &bPresent);
    if (bPresent && (rc = StructureElementSetStrokeColor(hElement, &colour)) != RC_SUCCESS)
        return TRACE_RC(rc);
    _ColourAttribute(ctx, "fillcolor", &colour, &bPresent);
    if (bPresent && (rc = StructureElementSetFillColor(hElement, &colour)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return _TakeComment(ctx, StructureElementSetComment, hElement);
}

// Lengths, counts and the additional offset go to their setters as text;
// the setter decides whether it is a number or an expression.
RC _LengthAttribute(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement,
                    RC (*pfSet)(HSTRUCTUREELEMENT, INT64, HSTRING, LENGTH_UNIT))
{
    // The unit is read only along with a length: a lengthunit without a length changes nothing.
    // The number argument is 0 because the text carries the length.
    StringHolder length;
    RC rc = _String(ctx, "length", length);
    if (rc == RC_SUCCESS && length)
        rc = pfSet(hElement, 0, length.get(), _LengthUnit(ctx));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Kinds ------------------------------------------------------------------------------

RC _NumberAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement)
{
    // The order matters: type and sign are set first, because _NumberValueType then asks the
    // element for them and the common attributes are read as that type. With type="float" and
    // minval="0.5" the minimum is read as a float; read before the type was set, it would get the
    // type the element had from its base or defaults. A type word that is not known leaves the
    // type alone.
    RC rc = RC_SUCCESS;
    std::string text;
    if (_Text(ctx, "type", text)) {
        NUMBER_TYPE type = text == "integer" ? NUMBER_INTEGER : text == "float" ? NUMBER_FLOAT : NUMBER_TYPE_NONE;
        if (type != NUMBER_TYPE_NONE && (rc = StructureElementNumberSetType(hElement, type)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (_Text(ctx, "signed", text) &&
        (rc = StructureElementNumberSetSigned(hElement, ReaderBooleanText(text, true) ? SIGNED_TYPE_SIGNED
                                                                                     : SIGNED_TYPE_UNSIGNED)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = _LengthAttribute(ctx, hElement, StructureElementNumberSetLength)) != RC_SUCCESS)
        return rc;
    // The undefined value is only a start value: _Endian has to succeed before the setter runs, so
    // it is not stored.
    ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
    if (_Text(ctx, "endian", text) && _Endian(text, &endian) &&
        (rc = StructureElementNumberSetEndianess(hElement, endian)) != RC_SUCCESS)
        return TRACE_RC(rc);
    VALUE_TYPE valueType = VALUE_TYPE_NONE;
    if ((rc = _NumberValueType(ctx, hElement, &valueType)) != RC_SUCCESS)
        return rc;
    if ((rc = _ProcessCommonStructureElementXmlAttributes(ctx, hElement, valueType)) != RC_SUCCESS)
        return rc;
    if (_Text(ctx, "display", text) && (rc = StructureElementNumberSetDisplay(hElement, _Display(text))) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _BinaryAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement)
{
    // The value type does not depend on any attribute here, so the common attributes can be read
    // before the length.
    RC rc = _ProcessCommonStructureElementXmlAttributes(ctx, hElement, VALUE_TYPE_BINARY);
    if (rc != RC_SUCCESS)
        return rc;
    return _LengthAttribute(ctx, hElement, StructureElementBinarySetLength);
}

RC _StringAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement)
{
    // The type attribute decides which others count: length is read for fixed-length and pascal
    // strings, delimiter for delimiter-terminated ones. Without a type attribute neither is read,
    // even when the string inherits such a type. A type word that is not known sets
    // STRING_LENGTH_NONE, where a number would keep its type.
    RC rc = RC_SUCCESS;
    std::string text;
    if (_Text(ctx, "type", text)) {
        STRING_TYPE type = text == "fixed-length"           ? STRING_LENGTH_FIXED
                           : text == "zero-terminated"      ? STRING_LENGTH_ZERO_TERMINATED
                           : text == "pascal"               ? STRING_LENGTH_PASCAL
                           : text == "delimiter-terminated" ? STRING_LENGTH_DELIMITER_TERMINATED
                                                            : STRING_LENGTH_NONE;
        if ((rc = StructureElementStringSetType(hElement, type)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (type == STRING_LENGTH_FIXED || type == STRING_LENGTH_PASCAL) {
            StringHolder length;
            if ((rc = _String(ctx, "length", length)) != RC_SUCCESS ||
                (length && (rc = StructureElementStringSetLength(hElement, 0, length.get())) != RC_SUCCESS))
                return TRACE_RC(rc);
        } else if (type == STRING_LENGTH_DELIMITER_TERMINATED && _Text(ctx, "delimiter", text)) {
            // The delimiter is written in the file as hex text. The buffer belongs to this block
            // and is cleared before the result is tested, so bad hex text and a failing setter
            // free it too. Reading the delimiter into the same string as the type does no harm, as
            // the type has been decoded by then.
            BYTEBUFFER bytes;
            ByteBufferInit(&bytes);
            rc = ReaderHexBytes(text, &bytes);
            if (rc == RC_SUCCESS)
                rc = StructureElementStringSetDelimiter(hElement, &bytes);
            ByteBufferClear(&bytes);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
        }
    }
    if (_Text(ctx, "encoding", text) && (rc = StructureElementStringSetEncoding(hElement, text.c_str())) != RC_SUCCESS)
        return TRACE_RC(rc);
    return _ProcessCommonStructureElementXmlAttributes(ctx, hElement, VALUE_TYPE_STRING);
}

RC _CustomAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement)
{
    int id = 0;
    RC rc = RC_SUCCESS;
    // The script is looked up in the grammar at once and no placeholder is made for it. When the
    // grammar has no script of that ID at this point, the handle is null and the element goes on
    // without the script; only a failing lookup ends the handler.
    if (_Reference(ctx, "script", &id) && id != 0) {
        HSCRIPT hScript = nullptr;
        if ((rc = GrammarQueryScriptByUniqueID(ctx.grammar, id, &hScript)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (hScript != nullptr && (rc = StructureElementCustomSetScript(hElement, hScript)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if ((rc = _ProcessCommonStructureElementXmlAttributes(ctx, hElement, VALUE_TYPE_NONE)) != RC_SUCCESS)
        return rc;
    return _LengthAttribute(ctx, hElement, StructureElementSetLength);
}

// The referenced structure of an offset, by default the one named like it;
// set before the element gets its parent.
RC _OffsetReference(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement, HSTRING hName)
{
    StringHolder reference;
    RC rc = _String(ctx, "references", reference);
    if (rc != RC_SUCCESS)
        return rc;
    // With no references attribute the element's own name is the target: an offset named "Header"
    // points to the structure "Header". The target may be defined further on in the file, so it is
    // asked for as a reference and not as a definition.
    HSTRING hTarget = reference ? reference.get() : hName;
    HSTRUCTURE hStructure = nullptr;
    if ((rc = ReaderQueryStructure(ctx, 0, hTarget, true, true, "Offset Structure Reference", &hStructure)) !=
            RC_SUCCESS ||
        (rc = StructureElementOffsetSetReferencedStructure(hElement, hStructure)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _OffsetAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement)
{
    RC rc = _LengthAttribute(ctx, hElement, StructureElementOffsetSetLength);
    if (rc != RC_SUCCESS)
        return rc;
    std::string text;
    ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
    if (_Text(ctx, "endian", text) && _Endian(text, &endian) &&
        (rc = StructureElementOffsetSetEndianess(hElement, endian)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The size element is asked for by ID alone, without a name, and as a number element. The ID
    // variable is used again for relative-to below, where it is written before it is read.
    int id = 0;
    if (_Reference(ctx, "referenced-size", &id)) {
        HSTRUCTUREELEMENT hSize = nullptr;
        if ((rc = ReaderQueryStructureElement(ctx, id, nullptr, ELEMENT_NUMBER, true, "Referenced size element",
                                              &hSize)) != RC_SUCCESS ||
            (rc = StructureElementOffsetSetReferencedSizeElement(hElement, hSize)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // Only the "id:" form is taken, and other text is passed over. No placeholder is made here:
    // the target must already have a record. If the record is a structure's, the offset is
    // relative to the element that embeds that structure. For "id:42" without a usable record an
    // error naming 42 is logged, and reading goes on with success.
    if (_Text(ctx, "relative-to", text) && text.compare(0, 3, "id:") == 0) {
        _Reference(ctx, "relative-to", &id);
        REFERENCED_ELEMENT *pRecord = ReaderFindRecord(ctx, id);
        HSTRUCTUREELEMENT hTarget = nullptr;
        if (pRecord != nullptr && pRecord->element != nullptr)
            hTarget = pRecord->element;
        else if (pRecord != nullptr && pRecord->structure != nullptr &&
                 (rc = StructureQueryReferencingElement(pRecord->structure, &hTarget)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (hTarget == nullptr)
            ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "No element with unique ID '%d' found", id);
        else if ((rc = StructureElementOffsetSetRelativeToElement(hElement, hTarget)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // The additional offset is in bytes whatever lengthunit says; that attribute belongs to the
    // offset's own length.
    StringHolder additional;
    if ((rc = _String(ctx, "additional", additional)) != RC_SUCCESS ||
        (additional &&
         (rc = StructureElementOffsetSetAdditionalOffset(hElement, 0, additional.get(), LENGTH_UNIT_BYTES)) !=
             RC_SUCCESS))
        return TRACE_RC(rc);
    if (_Text(ctx, "display", text) &&
        (rc = StructureElementOffsetSetDisplay(hElement, _Display(text))) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (_Text(ctx, "follownullreference", text) &&
        (rc = StructureElementOffsetSetFollowNullReference(hElement, ReaderBooleanText(text, false) ? TRUE : FALSE)) !=
            RC_SUCCESS)
        return TRACE_RC(rc);
    return _ProcessCommonStructureElementXmlAttributes(ctx, hElement, VALUE_TYPE_SIGNED);
}

RC _GrammarRefNames(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement)
{
    // Each row pairs an attribute with its setter. The holder is declared inside the loop, so each
    // string is released before the next one is read, also on the early return.
    static const struct {
        const char *pszName;
        RC (*pfSet)(HSTRUCTUREELEMENT, HSTRING);
    } s_names[] = {{"filename", StructureElementGrammarRefSetFileName},
                   {"uti", StructureElementGrammarRefSetUTI},
                   {"fileextension", StructureElementGrammarRefSetFileExtension}};
    for (const auto &row : s_names) {
        StringHolder value;
        RC rc = _String(ctx, row.pszName, value);
        if (rc == RC_SUCCESS && value)
            rc = row.pfSet(hElement, value.get());
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// What differs between the element kinds that share _ElementStart. bNameRequired chooses what a
// missing name does: true ends reading with an error, false passes over the element and what it
// holds.
struct ELEMENT_KIND_ROW {
    GRAMMAR_TAG tag;
    ELEMENT_TYPE kind;
    const char *pszPlaceholder;
    bool bNameRequired;
    const char *pszMissingName; // trace for a missing name
    // Optional, null for most kinds: work that has to be done before the element gets its base
    // element or its defaults. It gets the element's name because an offset falls back on it.
    RC (*pfBeforeParent)(GRAMMAR_READ_CONTEXT &, HSTRUCTUREELEMENT, HSTRING);
    // Called without a null test, so each row must have one.
    RC (*pfAttributes)(GRAMMAR_READ_CONTEXT &, HSTRUCTUREELEMENT);
};

// Fits _GrammarRefNames to the signature of the table's column; the element's name is not needed
// for it.
RC _GrammarRefBefore(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement, HSTRING)
{
    return _GrammarRefNames(ctx, hElement);
}

RC _GrammarRefAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement)
{
    return _ProcessCommonStructureElementXmlAttributes(ctx, hElement, VALUE_TYPE_SIGNED);
}

RC _ScriptElementAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement)
{
    return _ProcessCommonStructureElementXmlAttributes(ctx, hElement, VALUE_TYPE_STRING);
}

// Must have a row for each tag that ReaderElementFunctions starts through _ElementKindStart, since
// _ElementStart uses the row without testing for null. Only binary and custom elements may come
// without a name.
const ELEMENT_KIND_ROW s_kinds[] = {
    {TAG_BINARY, ELEMENT_BINARY, "Binary element", false, "Missing name attribute for binary element", nullptr,
     _BinaryAttributes},
    {TAG_CUSTOM, ELEMENT_CUSTOM, "Custom element", false, "Missing name attribute for custom element", nullptr,
     _CustomAttributes},
    {TAG_GRAMMARREF, ELEMENT_GRAMMAR_REF, "Grammar Reference element", true, "Error getting name for number",
     _GrammarRefBefore, _GrammarRefAttributes},
    {TAG_NUMBER, ELEMENT_NUMBER, "Number element", true, "Error getting name for number", nullptr, _NumberAttributes},
    {TAG_OFFSET, ELEMENT_OFFSET, "Number element", true, "Error getting name for number", _OffsetReference,
     _OffsetAttributes},
    {TAG_SCRIPTELEMENT, ELEMENT_SCRIPT, "Script element", true, "Error getting name for number", nullptr,
     _ScriptElementAttributes},
    {TAG_STRING, ELEMENT_STRING, "String element", true, "Error getting name for number", nullptr, _StringAttributes},
};

const ELEMENT_KIND_ROW *_KindRow(GRAMMAR_TAG tag)
{
    for (const ELEMENT_KIND_ROW &row : s_kinds) {
        if (row.tag == tag)
            return &row;
    }
    return nullptr;
}

// A nameless element that may be left out: its subtree is passed over.
void _SkipElement(GRAMMAR_READ_CONTEXT &ctx, bool *pbDoNotPush)
{
    *pbDoNotPush = true;
    // No element is current from here on, so a description, script or fixed value has no earlier
    // element left to reach by mistake.
    ctx.currentElement = nullptr;
    ctx.currentElementTag = TAG_NONE;
    // An empty element such as <binary/> has no end tag in the reader and nothing inside it, so
    // there is no subtree to pass over and the skip depth is left alone. Otherwise the depth of
    // this start tag is kept to mark the subtree.
    if (xmlTextReaderIsEmptyElement(ctx.reader) != 1)
        ctx.skipDepth = xmlTextReaderDepth(ctx.reader);
}

// The element read gets the base element of the same name as its parent
// (derived copies of the base's elements before it are appended first);
// without one it starts from its kind's defaults.
RC _TakeParentOrDefaults(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTUREELEMENT hElement, HSTRING hName)
{
    // The caller must have checked that a structure is open. Filling comes before linking: for a
    // base with a, b and c and a first element read named c, copies of a and b are appended, and c
    // is returned as the base element.
    HSTRUCTURE hStructure = ReaderInnermostStructure(ctx);
    HSTRUCTUREELEMENT hBase = nullptr;
    RC rc = StructureFillDerivedElements(hStructure, hName, &hBase);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (hBase == nullptr) {
        if ((rc = StructureElementInit(hElement)) != RC_SUCCESS)
            return TRACE_RC(rc);
        return RC_SUCCESS;
    }
    rc = StructureElementSetParent(hElement, hBase);
    // A refused link counts as having no base element: _DropLoop logs it and turns the code into
    // success, and the element then gets the defaults of its kind. Without that step it would have
    // neither inherited values nor defaults. Other failures go on to the test below.
    if (rc == RC_INVALID_PARAMETER) {
        rc = _DropLoop(ctx, rc, "Base element", _NameOf(hName), _ElementName(hBase));
        if (rc == RC_SUCCESS)
            rc = StructureElementInit(hElement);
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ElementStart(GRAMMAR_READ_CONTEXT &ctx, GRAMMAR_TAG tag, bool *pbDoNotPush)
{
    // The row is there for each tag the handler table passes in. The steps that follow depend on
    // their order: find the element, make it current, do the work that comes before the parent,
    // take the parent or the defaults, and set the attributes last so that they win over both.
    const ELEMENT_KIND_ROW &row = *_KindRow(tag);
    if (ReaderInnermostStructure(ctx) == nullptr)
        return _StructureStackEmpty(ctx);
    StringHolder name;
    RC rc = _String(ctx, "name", name);
    if (rc != RC_SUCCESS)
        return rc;
    if (!name) {
        // A missing name is traced for both cases, but only a required one reaches the reader's
        // messages and ends reading. In the other case the handler returns success, and the
        // element leaves nothing in the structure.
        TRACE_FATAL("%s", row.pszMissingName);
        if (row.bNameRequired) {
            const char *pszTag = reinterpret_cast<const char *>(xmlTextReaderConstName(ctx.reader));
            ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Missing attribute '%s' for element '%s'", "name",
                          pszTag != nullptr ? pszTag : "");
            return TRACE_RC(RC_XML_READ);
        }
        _SkipElement(ctx, pbDoNotPush);
        return RC_SUCCESS;
    }
    int id = 0;
    // The ID stays 0 when the attribute is absent, and the element is then known by its name
    // alone. The false in the query marks a definition; the references in the attribute handlers
    // pass true there.
    IntFromXmlAttribute(ctx.reader, "id", &id, nullptr);
    HSTRUCTUREELEMENT hElement = nullptr;
    if ((rc = ReaderQueryStructureElement(ctx, id, name.get(), row.kind, false, row.pszPlaceholder, &hElement)) !=
        RC_SUCCESS)
        return rc;
    // Made current before its attributes are read, because _FixedValueType and the handlers of
    // masks, scripts and descriptions work on the current element. The script flag starts anew for
    // each element, since it tells the first script of a script element from a later one.
    ctx.currentElement = hElement;
    ctx.currentElementTag = tag;
    ctx.ownScriptTaken = false;
    if (row.kind == ELEMENT_STRING && (rc = StructureElementStringSetStringFactory(hElement, ctx.factory)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (row.pfBeforeParent != nullptr && (rc = row.pfBeforeParent(ctx, hElement, name.get())) != RC_SUCCESS)
        return rc;
    if ((rc = _TakeParentOrDefaults(ctx, hElement, name.get())) != RC_SUCCESS)
        return rc;
    return row.pfAttributes(ctx, hElement);
}

RC _ElementEnd(GRAMMAR_READ_CONTEXT &ctx)
{
    // The element joins its structure only here, once its masks, fixed values, scripts and
    // description have been read; until then it cannot ask the structure for defaults. The context
    // is cleared first, so an error below leaves no current element behind. A null element means
    // there is nothing to append.
    HSTRUCTUREELEMENT hElement = ctx.currentElement;
    ctx.currentElement = nullptr;
    ctx.currentElementTag = TAG_NONE;
    if (hElement == nullptr)
        return RC_SUCCESS;
    HSTRUCTURE hStructure = ReaderInnermostStructure(ctx);
    if (hStructure == nullptr)
        return _StructureStackEmpty(ctx);
    RC rc = StructureAppendElement(hStructure, hElement, nullptr);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// ---- Start handlers ------------------------------------------------------------------

RC _ProcessElementZELM(GRAMMAR_READ_CONTEXT &ctx, bool *)
{
    // An empty zelm is a grammar file too: what the writer makes of no grammar.
    ctx.grammarSeen = true;
    std::string version;
    if (_Text(ctx, "version", version)) {
        // At most 19 characters, never cutting a UTF-8 sequence.
        size_t cb = 0, cChars = 0;
        // The lead byte gives the length of a character: 0xC3 means two bytes, 0xE2 three, and a
        // byte that can start no sequence counts as one. With a 20-byte field, 18 ASCII characters
        // followed by a two-byte one stop at 18, since 18 + 2 is more than 19. A sequence cut off
        // at the end of the text is left out as well.
        while (cb < version.size() && cChars < sizeof(ctx.version) - 1) {
            unsigned char c = static_cast<unsigned char>(version[cb]);
            size_t cbChar = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
            if (cb + cbChar > sizeof(ctx.version) - 1 || cb + cbChar > version.size())
                break;
            cb += cbChar;
            ++cChars;
        }
        // The whole field is zeroed first, and the count copied is at most its size less one, so
        // the text is terminated and nothing of an earlier version stays behind it.
        std::memset(ctx.version, 0, sizeof(ctx.version));
        std::memcpy(ctx.version, version.data(), cb);
    }
    return RC_SUCCESS;
}

RC _GrammarAttributes(GRAMMAR_READ_CONTEXT &ctx)
{
    RC rc = RC_SUCCESS;
    StringHolder name;
    if ((rc = _String(ctx, "name", name)) != RC_SUCCESS || (name && (rc = GrammarSetName(ctx.grammar, name.get())) != RC_SUCCESS))
        return TRACE_RC(rc);
    // The start structure is named in the grammar's own tag, before the structures inside it have
    // been read. It is therefore asked for as a reference, which the definition takes over later.
    StringHolder start;
    if ((rc = _String(ctx, "start", start)) != RC_SUCCESS)
        return rc;
    if (start) {
        HSTRUCTURE hStart = nullptr;
        if ((rc = ReaderQueryStructure(ctx, 0, start.get(), true, true, "Start Structure", &hStart)) != RC_SUCCESS ||
            (rc = GrammarSetStartNode(ctx.grammar, hStart)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    static const struct {
        const char *pszName;
        RC (*pfSet)(HGRAMMAR, HSTRING);
    } s_texts[] = {{"author", GrammarSetAuthor}, {"email", GrammarSetEmail}};
    for (const auto &row : s_texts) {
        StringHolder value;
        if ((rc = _String(ctx, row.pszName, value)) != RC_SUCCESS ||
            (value && (rc = row.pfSet(ctx.grammar, value.get())) != RC_SUCCESS))
            return TRACE_RC(rc);
    }
    std::string text;
    if (_Text(ctx, "complete", text) &&
        (rc = GrammarSetComplete(ctx.grammar, ReaderBooleanText(text, false) ? TRUE : FALSE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    static const struct {
        const char *pszName;
        RC (*pfSet)(HGRAMMAR, HSTRING);
    } s_more[] = {{"fileextension", GrammarSetFileExtension}, {"uti", GrammarSetUTI}};
    for (const auto &row : s_more) {
        StringHolder value;
        if ((rc = _String(ctx, row.pszName, value)) != RC_SUCCESS ||
            (value && (rc = row.pfSet(ctx.grammar, value.get())) != RC_SUCCESS))
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

RC _ProcessElementGrammarStart(GRAMMAR_READ_CONTEXT &ctx, bool *)
{
    ctx.grammarSeen = true;
    // The result is kept until headerDone is set, so the header counts as done whether or not its
    // attributes could be read.
    RC rc = _GrammarAttributes(ctx);
    ctx.headerDone = true;
    return rc;
}

RC _ProcessElementStructuresStart(GRAMMAR_READ_CONTEXT &, bool *)
{
    return RC_SUCCESS;
}

RC _StructureAttributes(GRAMMAR_READ_CONTEXT &ctx, HSTRUCTURE hStructure, bool *pbExtends)
{
    // Applies the tag's attributes in a fixed order with the base structure last, and returns at
    // the first failure. *pbExtends is written only when the extends attribute is reached, so the
    // caller must give it a start value and use it only after success.
    RC rc = RC_SUCCESS;
    std::string text;
    if (_Text(ctx, "signed", text) &&
        (rc = StructureSetDefaultSigned(hStructure, ReaderBooleanText(text, true) ? SIGNED_TYPE_SIGNED
                                                                                  : SIGNED_TYPE_UNSIGNED)) != RC_SUCCESS)
        return TRACE_RC(rc);
    ENDIAN_TYPE endian = ENDIAN_TYPE_UNDEFINED;
    if (_Text(ctx, "endian", text) && _Endian(text, &endian) &&
        (rc = StructureSetDefaultEndianness(hStructure, endian)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The default encoding is kept as an ENCODING and not as text, so the name has to be resolved
    // here. A name that cannot be resolved ends the handler with that error.
    if (_Text(ctx, "encoding", text)) {
        ENCODING encoding = nullptr;
        if ((rc = StringFactoryQueryUniversalEncodingString(nullptr, &encoding, text.c_str())) != RC_SUCCESS ||
            (rc = StructureSetDefaultEncoding(hStructure, encoding)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StringHolder length;
    if ((rc = _String(ctx, "length", length)) != RC_SUCCESS ||
        (length && (rc = StructureSetLength(hStructure, 0, length.get(), _LengthUnit(ctx))) != RC_SUCCESS))
        return TRACE_RC(rc);
    // One variable serves two attributes, and bPresent decides, not the number: 0 is a value a
    // file can set, so it cannot stand for an absent attribute.
    int value = 0;
    BOOL bPresent = FALSE;
    IntFromXmlAttribute(ctx.reader, "lengthoffset", &value, &bPresent);
    if (bPresent && (rc = StructureSetLengthOffset(hStructure, value)) != RC_SUCCESS)
        return TRACE_RC(rc);
    IntFromXmlAttribute(ctx.reader, "alignment", &value, &bPresent);
    if (bPresent && (rc = StructureSetAlignment(hStructure, static_cast<UINT64>(static_cast<INT64>(value)))) != RC_SUCCESS)
        return TRACE_RC(rc);
    int id = 0;
    // The count element may stand anywhere in the file, so it is asked for by ID as a reference to
    // a number element.
    if (_Reference(ctx, "repeat", &id)) {
        HSTRUCTUREELEMENT hCount = nullptr;
        if ((rc = ReaderQueryStructureElement(ctx, id, nullptr, ELEMENT_NUMBER, true, "Repeat count element",
                                              &hCount)) != RC_SUCCESS ||
            (rc = StructureSetRepeatCountElement(hStructure, hCount)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StringHolder repeatMin, repeatMax;
    if ((rc = _String(ctx, "repeatmin", repeatMin)) != RC_SUCCESS ||
        (repeatMin && (rc = StructureSetRepeatMin(hStructure, 0, repeatMin.get())) != RC_SUCCESS))
        return TRACE_RC(rc);
    if ((rc = _String(ctx, "repeatmax", repeatMax)) != RC_SUCCESS ||
        (repeatMax && (rc = StructureSetRepeatMax(hStructure, 0, repeatMax.get())) != RC_SUCCESS))
        return TRACE_RC(rc);
    // An order word that is not known is not skipped: it sets ORDER_TYPE_NONE, and only a missing
    // attribute leaves the order alone.
    if (_Text(ctx, "order", text)) {
        ORDER_TYPE order = text == "fixed" ? ORDER_TYPE_FIXED : text == "variable" ? ORDER_TYPE_VARIABLE : ORDER_TYPE_NONE;
        if ((rc = StructureSetOrder(hStructure, order)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // Marked as its own first: a "no" equal to the stored value would
    // otherwise leave the inherited value in effect.
    if (_Text(ctx, "debug", text) &&
        ((rc = StructureSetDebugInherited(hStructure, FALSE)) != RC_SUCCESS ||
         (rc = StructureSetDebug(hStructure, ReaderBooleanText(text, false) ? TRUE : FALSE)) != RC_SUCCESS))
        return TRACE_RC(rc);
    if (_Text(ctx, "floating", text) &&
        (rc = StructureSetFloating(hStructure, ReaderBooleanText(text, false) ? TRUE : FALSE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    RGB_COLOR colour;
    bool bColour = false;
    _ColourAttribute(ctx, "strokecolor", &colour, &bColour);
    if (bColour && (rc = StructureSetStrokeColor(hStructure, &colour)) != RC_SUCCESS)
        return TRACE_RC(rc);
    _ColourAttribute(ctx, "fillcolor", &colour, &bColour);
    if (bColour && (rc = StructureSetFillColor(hStructure, &colour)) != RC_SUCCESS)
        return TRACE_RC(rc);
    StringHolder buildingBlock;
    if ((rc = _String(ctx, "consists-of", buildingBlock)) != RC_SUCCESS)
        return rc;
    if (buildingBlock) {
        HSTRUCTURE hBlock = nullptr;
        if ((rc = ReaderQueryStructure(ctx, 0, buildingBlock.get(), true, true, "Building Block Structure", &hBlock)) !=
            RC_SUCCESS)
            return rc;
        rc = StructureSetBuildingBlock(hStructure, hBlock);
        if ((rc = _DropLoop(ctx, rc, "Building block", _StructureName(hStructure), _StructureName(hBlock))) !=
            RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // *pbExtends tells that the attribute was there, even when the link is dropped below. The
    // caller then does not choose a base by name in place of the one the file asked for.
    StringHolder base;
    if ((rc = _String(ctx, "extends", base)) != RC_SUCCESS)
        return rc;
    *pbExtends = static_cast<bool>(base);
    // Loops are caught at three points: here by name, for bases whose reading still waits; then by
    // handle, when the name leads back to this very structure; and last by the model, when it
    // refuses the link. Each logs the problem and leaves the structure without that link, while
    // reading goes on.
    if (base && ReaderBaseClosesLoop(ctx, _NameOf(base.get()))) {
        // The base waits, directly or not, for this structure: the link
        // that closes the loop is left out.
        if ((rc = _DropLoop(ctx, RC_INVALID_PARAMETER, "Base structure", _StructureName(hStructure),
                            _NameOf(base.get()))) != RC_SUCCESS)
            return TRACE_RC(rc);
    } else if (base) {
        HSTRUCTURE hBase = nullptr;
        if ((rc = ReaderQueryStructure(ctx, 0, base.get(), true, true, "Parent Structure", &hBase)) != RC_SUCCESS)
            return rc;
        if (hBase == hStructure) {
            ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Structure defined as its own parent: '%s'",
                          _StructureName(hStructure).c_str());
        } else {
            rc = StructureSetParent(hStructure, hBase, FALSE);
            if ((rc = _DropLoop(ctx, rc, "Base structure", _StructureName(hStructure), _StructureName(hBase))) !=
                RC_SUCCESS)
                return TRACE_RC(rc);
        }
    }
    return RC_SUCCESS;
}

// Whether hExtended is the structure of one of the elements of hEnclosing's
// base: a nameless nested structure extending it is what the base's
// nameless nested structure became in the derived one (written so), and
// stands in its place rather than as an element of its own.
bool _ExtendsABaseElementsStructure(HSTRUCTURE hEnclosing, HSTRUCTURE hExtended)
{
    // A failing query gives false, and the caller then treats the nested structure as a new
    // element. Only the direct base of the enclosing structure is searched.
    HSTRUCTURE hOuterBase = nullptr;
    int count = 0;
    if (hExtended == nullptr || StructureQueryParent(hEnclosing, &hOuterBase) != RC_SUCCESS ||
        hOuterBase == nullptr || StructureQueryElementCount(hOuterBase, &count) != RC_SUCCESS)
        return false;
    // The kind is tested before the embedded structure is asked for, so structure references to
    // the same structure do not count. The match is by handle, not by name.
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        ELEMENT_TYPE kind = ELEMENT_NONE;
        HSTRUCTURE hEmbedded = nullptr;
        if (StructureQueryElementByIndex(hOuterBase, i, &hElement) == RC_SUCCESS &&
            StructureElementQueryType(hElement, &kind) == RC_SUCCESS && kind == ELEMENT_STRUCTURE &&
            StructureElementStructureQueryStructure(hElement, &hEmbedded) == RC_SUCCESS && hEmbedded == hExtended)
            return true;
    }
    return false;
}

RC _ProcessElementStructureStart(GRAMMAR_READ_CONTEXT &ctx, bool *pbDoNotPush)
{
    int id = 0;
    IntFromXmlAttribute(ctx.reader, "id", &id, nullptr);
    StringHolder name;
    RC rc = _String(ctx, "name", name);
    if (rc != RC_SUCCESS)
        return rc;
    // Null here means a structure at the top level. Much below depends on it: only those are
    // claimed or put off, and only nested ones have an embedding element and an enclosing base to
    // line up with.
    HSTRUCTURE hEnclosing = ReaderInnermostStructure(ctx);
    HSTRUCTURE hStructure = nullptr;
    if (hEnclosing == nullptr && ctx.claimedStructure != nullptr) {
        // A structure read out of order: claimed where the document has it.
        hStructure = ctx.claimedStructure;
        // Cleared at once, so the claim serves one start tag and the next structure at the top
        // level is looked up in the usual way.
        ctx.claimedStructure = nullptr;
    } else {
        if (hEnclosing == nullptr) {
            // Asked before the structure is looked up or any attribute applied. For one that is
            // put off the handler ends here with success and pushes nothing.
            bool bDeferred = false;
            if ((rc = ReaderDeferStructure(ctx, id, name.get(), &bDeferred)) != RC_SUCCESS)
                return rc;
            if (bDeferred) {
                *pbDoNotPush = true;
                return RC_SUCCESS;
            }
        }
        if ((rc = ReaderQueryStructure(ctx, id, name.get(), hEnclosing == nullptr, false, "Structure",
                                       &hStructure)) != RC_SUCCESS)
            return rc;
    }
    // Nested in a derived structure: the base's element of this name is the
    // parent of the element that embeds this structure (the base's elements
    // before it are copied in first).
    auto takeBaseElement = [&](HSTRING hName) -> RC {
        // Works on the element that embeds the structure, not on the structure itself, since it is
        // elements that have base elements. Finding no base element is success. A link that would
        // close a loop is logged and left out, and the nested structure is kept.
        HSTRUCTUREELEMENT hReferencing = nullptr, hBaseElement = nullptr;
        RC rcTake = StructureQueryReferencingElement(hStructure, &hReferencing);
        if (rcTake != RC_SUCCESS || (rcTake = StructureFillDerivedElements(hEnclosing, hName, &hBaseElement)) !=
                                        RC_SUCCESS)
            return TRACE_RC(rcTake);
        if (hBaseElement != nullptr) {
            rcTake = StructureElementSetParent(hReferencing, hBaseElement);
            if ((rcTake = _DropLoop(ctx, rcTake, "Base element", _NameOf(hName), _ElementName(hBaseElement))) !=
                RC_SUCCESS)
                return TRACE_RC(rcTake);
        }
        return RC_SUCCESS;
    };
    // For a named structure this comes before the attributes, so that what the tag says is set on
    // top of what comes from the base's element. A nameless one has to wait until its extends
    // attribute has been read, as that may give it a name to go by.
    if (hEnclosing != nullptr && name && (rc = takeBaseElement(name.get())) != RC_SUCCESS)
        return rc;
    bool bExtends = false;
    if ((rc = _StructureAttributes(ctx, hStructure, &bExtends)) != RC_SUCCESS)
        return rc;
    if (hEnclosing != nullptr && !name) {
        // A nameless one shows the name of the base it extends, and is
        // written under that name: it takes its place by that name, as it
        // does when what was written is read back; its base stays the one
        // it extends, as when the name is read before the base (the base's
        // element of that name may hold another structure, or be no
        // structure at all).  One that shows no name yet (its base is read
        // later, or it has none) is a new element: all the base's elements
        // are copied in before it, as before any other new element, for the
        // base's order cannot resume after an element without a name.  Read
        // back under the name it shows by then, it is a new element again
        // (where the base's copies have that name, it takes a counter).  One
        // that extends the structure of a base's element that has no name
        // either is that element as the derived structure has it, and is
        // left where it stands, as its copy was.
        HSTRING hInherited = nullptr;
        // The base is noted before takeBaseElement runs, because linking the embedding element to
        // the base's element can give the structure another base. It is read again afterwards, and
        // the noted one is put back if the two differ.
        HSTRUCTURE hExtended = nullptr, hTaken = nullptr;
        if ((rc = StructureQueryName(hStructure, &hInherited)) != RC_SUCCESS ||
            (rc = StructureQueryParent(hStructure, &hExtended)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (hInherited != nullptr) {
            if ((rc = takeBaseElement(hInherited)) != RC_SUCCESS)
                return rc;
            if ((rc = StructureQueryParent(hStructure, &hTaken)) != RC_SUCCESS)
                return TRACE_RC(rc);
            if (hTaken != hExtended) {
                rc = StructureSetParent(hStructure, hExtended, FALSE);
                if ((rc = _DropLoop(ctx, rc, "Base structure", _StructureName(hStructure),
                                    _StructureName(hExtended))) != RC_SUCCESS)
                    return TRACE_RC(rc);
            }
        } else if (!_ExtendsABaseElementsStructure(hEnclosing, hExtended) &&
                   (rc = StructureFillDerivedElements(hEnclosing, nullptr, nullptr)) != RC_SUCCESS) {
            return TRACE_RC(rc);
        }
    }
    if (hEnclosing != nullptr && !bExtends && name) {
        // Without extends, the nested structure of the same name in the
        // enclosing structure's base is this one's base.
        HSTRUCTURE hOuterBase = nullptr;
        // The start values carry the case of no match: bFound stays FALSE when the enclosing
        // structure has no base, and hBase stays null when the element found is not an embedded
        // structure. In both cases no link is made. The test against hStructure keeps a structure
        // from becoming its own base.
        HSTRUCTUREELEMENT hSame = nullptr;
        BOOL bFound = FALSE;
        ELEMENT_TYPE kind = ELEMENT_NONE;
        HSTRUCTURE hBase = nullptr;
        RC rcBase = StructureQueryParent(hEnclosing, &hOuterBase);
        if (rcBase == RC_SUCCESS && hOuterBase != nullptr)
            rcBase = StructureQueryElementByName(hOuterBase, name.get(), &hSame, &bFound);
        if (rcBase == RC_SUCCESS && bFound && StructureElementQueryType(hSame, &kind) == RC_SUCCESS &&
            kind == ELEMENT_STRUCTURE)
            rcBase = StructureElementStructureQueryStructure(hSame, &hBase);
        if (rcBase == RC_SUCCESS && hBase != nullptr && hBase != hStructure) {
            rcBase = StructureSetParent(hStructure, hBase, FALSE);
            rcBase = _DropLoop(ctx, rcBase, "Base structure", _StructureName(hStructure), _StructureName(hBase));
        }
        // Traced and not returned: this base was worked out from the name and not asked for by the
        // file, so failing to set it does not stop reading.
        if (rcBase != RC_SUCCESS)
            TRACE_RC(rcBase);
    }
    // The same rule as in _TakeComment, which takes setters of elements only: the comment is used
    // up even when setting it fails.
    if (ctx.pendingComment != nullptr) {
        rc = StructureSetComment(hStructure, ctx.pendingComment);
        ReaderReleaseString(ctx.pendingComment);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // Pushed last, because up to here the innermost structure has to be the enclosing one. After
    // this, the elements read next belong to the new structure.
    return ReaderPushStructure(ctx, hStructure);
}

// The start of an element of one kind.
template <GRAMMAR_TAG tag>
RC _ElementKindStart(GRAMMAR_READ_CONTEXT &ctx, bool *pb)
{
    // The handler table holds plain function pointers whose signature has no tag. The template
    // makes one such function for each tag and passes the tag on.
    return _ElementStart(ctx, tag, pb);
}

// A structure reference joins its structure at once; it stays the current
// element until its end tag so that its description and script find it.
RC _ProcessElementStructRefStart(GRAMMAR_READ_CONTEXT &ctx, bool *pbDoNotPush)
{
    // Does in one go what _ElementStart and _ElementEnd do in two steps for the other kinds, with
    // the same order of base element or defaults first and attributes after.
    HSTRUCTURE hStructure = ReaderInnermostStructure(ctx);
    if (hStructure == nullptr)
        return _StructureStackEmpty(ctx);
    StringHolder name;
    RC rc = _String(ctx, "name", name);
    if (rc != RC_SUCCESS)
        return rc;
    if (!name) {
        TRACE_FATAL("Missing name attribute for structref element");
        _SkipElement(ctx, pbDoNotPush);
        return RC_SUCCESS;
    }
    int id = 0;
    IntFromXmlAttribute(ctx.reader, "id", &id, nullptr);
    HSTRUCTUREELEMENT hElement = nullptr;
    if ((rc = ReaderQueryStructureElement(ctx, id, name.get(), ELEMENT_STRUCTURE_REF, false,
                                          "Structure reference element", &hElement)) != RC_SUCCESS)
        return rc;
    if ((rc = _TakeParentOrDefaults(ctx, hElement, name.get())) != RC_SUCCESS)
        return rc;
    StringHolder target;
    if ((rc = _String(ctx, "structure", target)) != RC_SUCCESS)
        return rc;
    HSTRUCTURE hTarget = nullptr;
    // Without a structure attribute the reference's own name is the target: a structref named
    // "Header" refers to the structure "Header". It may be defined later in the file, so it is
    // asked for as a reference.
    if ((rc = ReaderQueryStructure(ctx, 0, target ? target.get() : name.get(), true, true, "Structure Reference",
                                   &hTarget)) != RC_SUCCESS ||
        (rc = StructureElementStructureRefSetStructure(hElement, hTarget)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = _ProcessCommonStructureElementXmlAttributes(ctx, hElement, VALUE_TYPE_NONE)) != RC_SUCCESS)
        return rc;
    if ((rc = StructureAppendElement(hStructure, hElement, nullptr)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Set only after the element has joined the structure, so a failure above does not leave a
    // half-made reference as the current element.
    ctx.currentElement = hElement;
    ctx.currentElementTag = TAG_STRUCTREF;
    return RC_SUCCESS;
}

RC _ProcessElementStructRefEnd(GRAMMAR_READ_CONTEXT &ctx)
{
    // Nothing is appended here: the start handler did that, and ending with _ElementEnd would
    // append the element a second time.
    ctx.currentElement = nullptr;
    ctx.currentElementTag = TAG_NONE;
    return RC_SUCCESS;
}

RC _NoCurrentElement(GRAMMAR_READ_CONTEXT &ctx, const char *pszTag)
{
    ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Error parsing grammar: '%s' outside an element", pszTag);
    return TRACE_RC(RC_INVALID_PARAMETER);
}

RC _ProcessElementMaskStart(GRAMMAR_READ_CONTEXT &ctx, bool *)
{
    if (ctx.currentElement == nullptr || ctx.currentElementTag != TAG_NUMBER) {
        ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Error parsing grammar: mask outside a number element");
        return TRACE_RC(RC_GRAMMAR_STRUCTURE);
    }
    // A mask still held from before is destroyed first, as its handle would be lost when the new
    // one is stored.
    if (ctx.currentMask != nullptr) {
        MaskDestroy(ctx.currentMask);
        ctx.currentMask = nullptr;
    }
    // The mask is kept in the context from the moment it is made, so if an attribute fails the
    // context still holds it. While it is set, fixed values are read as unsigned and those in a
    // fixedvalues list go to the mask.
    RC rc = MaskCreate(&ctx.currentMask);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    StringHolder name;
    if ((rc = _String(ctx, "name", name)) != RC_SUCCESS || (name && (rc = MaskSetName(ctx.currentMask, name.get())) != RC_SUCCESS))
        return TRACE_RC(rc);
    std::string text;
    if (_Text(ctx, "value", text) && (rc = MaskSetValue(ctx.currentMask, ReaderPrefixedUInt64(text.c_str()))) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ProcessElementMaskEnd(GRAMMAR_READ_CONTEXT &ctx)
{
    // Taken out of the context first, so that fixed values after the mask go to the number again.
    // The reader destroys its mask whether or not adding it worked; this differs from fixed
    // values, which their target takes over.
    HMASK hMask = ctx.currentMask;
    ctx.currentMask = nullptr;
    if (hMask == nullptr)
        return RC_SUCCESS;
    RC rc = StructureElementNumberAddMask(ctx.currentElement, hMask);
    MaskDestroy(hMask);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ProcessElementFixedValuesStart(GRAMMAR_READ_CONTEXT &ctx, bool *)
{
    if (ctx.currentElement == nullptr)
        return _NoCurrentElement(ctx, "fixedvalues");
    // Done at the start tag and not with the first value, so an empty list counts too: it gives
    // the element no values of its own instead of the inherited ones.
    RC rc = StructureElementSetFixedValuesInherited(ctx.currentElement, FALSE);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ProcessElementFixedValueStart(GRAMMAR_READ_CONTEXT &ctx, bool *)
{
    if (ctx.currentElement == nullptr)
        return _NoCurrentElement(ctx, "fixedvalue");
    // A value left from before is destroyed, so that its handle is not lost and the end handler
    // cannot add it in place of this one.
    if (ctx.currentFixedValue != nullptr) {
        ValueDestroy(ctx.currentFixedValue);
        ctx.currentFixedValue = nullptr;
    }
    // A mask's values are the bits it selects of an unsigned number (masks
    // give results for unsigned values only): unsigned integers, whatever
    // the number's own type.
    VALUE_TYPE type = VALUE_TYPE_UNSIGNED;
    RC rc = ctx.currentMask != nullptr ? RC_SUCCESS : _FixedValueType(ctx, &type);
    if (rc != RC_SUCCESS)
        return rc;
    // A fixed value without a value attribute is logged and dropped, and reading goes on. The
    // context then holds no Value, so the end handler returns early and a description inside it
    // finds no target.
    std::string text;
    if (!_Text(ctx, "value", text)) {
        ReaderMessage(ctx, SEVERITY_ERROR, 0, false, "Missing attribute '%s' for element '%s'", "value", "fixedvalue");
        return RC_SUCCESS;
    }
    // The Value stays in the context until the end tag, so that a description inside the element
    // can still be given to it. Only then is it added to its target.
    if ((rc = ReaderValueFromText(ctx, type, text, &ctx.currentFixedValue)) != RC_SUCCESS)
        return rc;
    StringHolder name;
    if ((rc = _String(ctx, "name", name)) != RC_SUCCESS ||
        (name && (rc = ValueSetName(ctx.currentFixedValue, name.get())) != RC_SUCCESS))
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ProcessElementFixedValueEnd(GRAMMAR_READ_CONTEXT &ctx)
{
    HVALUE hValue = ctx.currentFixedValue;
    ctx.currentFixedValue = nullptr;
    if (hValue == nullptr)
        return RC_SUCCESS;
    RC rc = RC_SUCCESS;
    // By now the innermost tag is the parent's, and it chooses the target. Inside fixedvalues the
    // tag alone does not tell whose list it is, so an open mask decides: with one the value goes
    // to the mask, else to the element.
    switch (ReaderInnermostTag(ctx)) {
    case TAG_NUMBER:
    case TAG_BINARY:
    case TAG_OFFSET:
    case TAG_STRING:
        rc = StructureElementAddFixedValue(ctx.currentElement, hValue);
        break;
    case TAG_MASK:
        rc = MaskAddFixedValue(ctx.currentMask, hValue);
        break;
    case TAG_FIXEDVALUES:
        rc = ctx.currentMask != nullptr ? MaskAddFixedValue(ctx.currentMask, hValue)
                                        : StructureElementAddFixedValue(ctx.currentElement, hValue);
        break;
    default:
        // Under any other parent nothing takes the Value over, so it must be destroyed here. Each
        // path thus gives it up exactly once.
        ValueDestroy(hValue);
        break;
    }
    // The target took the Value over, also when adding failed.
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ProcessElementDescriptionEnd(GRAMMAR_READ_CONTEXT &ctx)
{
    // Taken out of the context at once, so a text is used for one description at most. Once past
    // the null test, each path reaches the release at the end.
    HSTRING hText = ctx.pendingDescription;
    ctx.pendingDescription = nullptr;
    if (hText == nullptr) {
        TRACE_INFO("No description found in element text");
        return RC_SUCCESS;
    }
    RC rc = RC_SUCCESS;
    switch (ReaderInnermostTag(ctx)) {
    case TAG_STRUCTURE:
        rc = StructureSetDescription(ReaderInnermostStructure(ctx), hText);
        break;
    case TAG_GRAMMAR:
        rc = GrammarSetDescription(ctx.grammar, hText);
        break;
    case TAG_GRAMMARREF:
    case TAG_NUMBER:
    case TAG_BINARY:
    case TAG_OFFSET:
    case TAG_SCRIPTELEMENT:
    case TAG_STRING:
    case TAG_CUSTOM:
    case TAG_STRUCTREF:
        // The current element is null when there is no element to describe, and the text is then
        // dropped without an error.
        if (ctx.currentElement != nullptr)
            rc = StructureElementSetDescription(ctx.currentElement, hText);
        break;
    case TAG_FIXEDVALUE:
        if (ctx.currentFixedValue != nullptr)
            rc = ValueSetDescription(ctx.currentFixedValue, hText);
        break;
    case TAG_MASK:
        if (ctx.currentMask != nullptr)
            rc = MaskSetDescription(ctx.currentMask, hText);
        break;
    default:
        TRACE_INFO("Description string not used");
        break;
    }
    // A description that cannot be set is traced only; it does not stop the grammar from being
    // read.
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    ReaderReleaseString(hText);
    return RC_SUCCESS;
}

RC _ProcessElementScriptEnd(GRAMMAR_READ_CONTEXT &ctx)
{
    // Taking the script out of the context makes a second call harmless. The start handler calls
    // this itself once the whole script is read, and a later call as end handler finds null and
    // returns.
    HSCRIPT hScript = ctx.currentScript;
    ctx.currentScript = nullptr;
    if (hScript == nullptr)
        return RC_SUCCESS;
    RC rc = RC_SUCCESS;
    switch (ReaderInnermostTag(ctx)) {
    case TAG_NUMBER:
    case TAG_BINARY:
    case TAG_OFFSET:
    case TAG_STRING:
    case TAG_STRUCTREF:
    case TAG_CUSTOM:
        rc = ctx.currentElement != nullptr ? StructureElementSetScript(ctx.currentElement, hScript)
                                           : _NoCurrentElement(ctx, "script");
        break;
    case TAG_SCRIPTS: {
        // The type decides whether the grammar takes the script. One of type element is reported
        // as a warning and not as a failure, so the scripts after it are still read.
        SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
        ScriptQueryType(hScript, &type);
        if (type == SCRIPT_TYPE_ELEMENT) {
            // A grammar keeps no element scripts of its own.
            HSTRING hName = nullptr;
            ScriptQueryName(hScript, &hName);
            ReaderMessage(ctx, SEVERITY_WARNING, 0, false, "Script '%s' of type '%s' not kept by the grammar",
                          _NameOf(hName).c_str(), GetScriptTypeName(type));
        } else {
            rc = GrammarAddScript(ctx.grammar, hScript);
        }
        break;
    }
    case TAG_SCRIPTELEMENT:
        // A script element can hold two scripts: the first is the one it consists of, and a later
        // one goes where the scripts of the other kinds go. The flag is set even if the first
        // setter fails, so the next script does not take its place.
        if (ctx.currentElement == nullptr) {
            rc = _NoCurrentElement(ctx, "script");
        } else if (!ctx.ownScriptTaken) {
            rc = StructureElementScriptSetScript(ctx.currentElement, hScript);
            ctx.ownScriptTaken = true;
        } else {
            rc = StructureElementSetScript(ctx.currentElement, hScript);
        }
        break;
    default:
        break;
    }
    // Reached on each path that had a script, whether it was set, refused or had no target. A
    // failing destroy is traced and does not replace the result of setting the script.
    if (ScriptDestroy(hScript) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Script", "GrammarRead");
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC _ProcessElementScriptStart(GRAMMAR_READ_CONTEXT &ctx, bool *pbDoNotPush)
{
    *pbDoNotPush = true;
    // The whole element is read here, up to its end tag, so it is not pushed. That is why
    // _ProcessElementScriptEnd, called below, sees the tag of the script's parent as the innermost
    // one.
    if (ctx.currentScript != nullptr) {
        ScriptDestroy(ctx.currentScript);
        ctx.currentScript = nullptr;
    }
    RC rc = ScriptCreate(&ctx.currentScript);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if ((rc = ReaderScriptFromXml(ctx.currentScript, ctx.reader)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return _ProcessElementScriptEnd(ctx);
}

RC _ProcessElementGrammarEnd(GRAMMAR_READ_CONTEXT &)
{
    return RC_SUCCESS;
}

// The structure on the enclosing structure's chain of bases (itself
// first) whose base is the nested structure or lies within it, or NULL.
HSTRUCTURE _LinkIntoNested(HSTRUCTURE hEnclosing, HSTRUCTURE hNested)
{
    HSTRUCTURE hHolder = hEnclosing;
    for (int guard = 0; hHolder != nullptr && guard < 100000; ++guard) {
        HSTRUCTURE hBase = nullptr;
        if (StructureQueryParent(hHolder, &hBase) != RC_SUCCESS || hBase == nullptr)
            return nullptr;
        HSTRUCTURE hAround = hBase;
        for (int depth = 0; hAround != nullptr && depth < 100000; ++depth) {
            if (hAround == hNested)
                return hHolder;
            HSTRUCTURE hOuter = nullptr;
            // A failing query ends only this climb, and the search goes on with the next base.
            if (StructureQueryEnclosing(hAround, &hOuter) != RC_SUCCESS)
                break;
            hAround = hOuter;
        }
        hHolder = hBase;
    }
    return nullptr;
}

RC _ProcessElementStructureEnd(GRAMMAR_READ_CONTEXT &ctx)
{
    HSTRUCTURE hStructure = ReaderInnermostStructure(ctx);
    if (hStructure == nullptr)
        return _StructureStackEmpty(ctx);
    // Copies in what the base has after the last element read: with a, b and c in the base and
    // only b read, a was copied when b began, and c is copied now. It has to be done while the
    // structure is still open, before it is handed to the grammar or to the enclosing structure.
    RC rc = StructureFillDerivedElements(hStructure, nullptr, nullptr);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Popped before the innermost structure is asked for again, so that the answer is the
    // enclosing one, or null at the top level.
    ReaderPopStructure(ctx);
    HSTRUCTURE hEnclosing = ReaderInnermostStructure(ctx);
    if (hEnclosing == nullptr) {
        BOOL bFloating = FALSE;
        HSTRUCTURE hBase = nullptr;
        if ((rc = StructureQueryFloating(hStructure, &bFloating)) != RC_SUCCESS ||
            (rc = StructureQueryParent(hStructure, &hBase)) != RC_SUCCESS)
            return TRACE_RC(rc);
        // A floating structure is also made known to its base; without a base it is just added to
        // the grammar. ReaderStructureComplete comes last, when the structure is filled and part
        // of the grammar.
        if (bFloating && hBase != nullptr && (rc = StructureAddFloatingStructure(hBase, hStructure)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((rc = GrammarAddNode(ctx.grammar, hStructure)) != RC_SUCCESS)
            return TRACE_RC(rc);
        ReaderStructureComplete(ctx);
        return RC_SUCCESS;
    }
    HSTRUCTUREELEMENT hReferencing = nullptr;
    if ((rc = StructureQueryReferencingElement(hStructure, &hReferencing)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // The embedding element is appended, not the structure itself. A result of
    // RC_INVALID_PARAMETER is not final: if the enclosing structure has a base, one link is
    // removed below and the append is tried once more.
    rc = StructureAppendElement(hEnclosing, hReferencing, nullptr);
    HSTRUCTURE hEnclosingBase = nullptr;
    if (rc == RC_INVALID_PARAMETER && StructureQueryParent(hEnclosing, &hEnclosingBase) == RC_SUCCESS &&
        hEnclosingBase != nullptr) {
        // The enclosing structure extends this one (or a structure that
        // leads to it): an open structure has no enclosing link yet, so its
        // base is its only way to this one.  A base link is dropped rather
        // than the nested structure: left out of the grammar, the nested
        // structure would still be the base, and the file written would
        // refer to a structure it does not hold.  The link dropped is the
        // one by which the chain of bases enters this structure: its
        // target was not read yet when the structure that holds the link
        // was, so that structure found no elements to inherit through it.
        // One further up the chain (the enclosing structure's own, when
        // its base was read completely before it) gave elements that stay
        // derived from their parent elements, which a file without that
        // link could not give back.
        HSTRUCTURE hHolder = _LinkIntoNested(hEnclosing, hStructure);
        // If no such link is found, the enclosing structure's own base link is the one to go. Its
        // base was queried above, so another query is needed only for a different holder.
        if (hHolder == nullptr)
            hHolder = hEnclosing;
        HSTRUCTURE hHolderBase = hEnclosingBase;
        if (hHolder != hEnclosing)
            StructureQueryParent(hHolder, &hHolderBase);
        RC rcDrop = _DropLoop(ctx, rc, "Base structure", _StructureName(hHolder), _StructureName(hHolderBase));
        if (rcDrop != RC_SUCCESS)
            return TRACE_RC(rcDrop);
        // A nameless structure keeps the name it showed through the link
        // as its own: without a name nor a base it would be written as a
        // structure the reader passes over.
        BOOL bNameInherited = FALSE;
        HSTRING hShown = nullptr;
        // The name has to be copied before the base is taken away, since an inherited name is gone
        // with the link. It is done only for an inherited name; a structure with a name of its own
        // keeps it in any case.
        if ((rc = StructureQueryNameInherited(hHolder, &bNameInherited)) != RC_SUCCESS ||
            (bNameInherited && ((rc = StructureQueryName(hHolder, &hShown)) != RC_SUCCESS ||
                                (rc = StructureSetName(hHolder, hShown)) != RC_SUCCESS)) ||
            (rc = StructureSetParent(hHolder, nullptr, FALSE)) != RC_SUCCESS)
            return TRACE_RC(rc);
        rc = StructureAppendElement(hEnclosing, hReferencing, nullptr);
    }
    // Reached with this code when the enclosing structure has no base to give up or when the
    // second try was refused too. Only then is the nested structure itself left out, with a
    // message.
    if (rc == RC_INVALID_PARAMETER)
        rc = _DropLoop(ctx, rc, "Nested structure", _StructureName(hEnclosing), _StructureName(hStructure));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

} // namespace

// Ties each element name to its start handler, its end handler and its tag. A handler may be null,
// but the tag still matters: "scripts" has neither handler, yet its tag is what tells
// _ProcessElementScriptEnd to give a script to the grammar. A new element kind that uses
// _ElementKindStart needs a row in s_kinds as well.
const READER_ELEMENT_FUNCTIONS ReaderElementFunctions[] = {
    {"zelm", _ProcessElementZELM, nullptr, TAG_ZELM},
    {"grammar", _ProcessElementGrammarStart, _ProcessElementGrammarEnd, TAG_GRAMMAR},
    {"structures", _ProcessElementStructuresStart, nullptr, TAG_STRUCTURES},
    {"structure", _ProcessElementStructureStart, _ProcessElementStructureEnd, TAG_STRUCTURE},
    {"binary", _ElementKindStart<TAG_BINARY>, _ElementEnd, TAG_BINARY},
    {"custom", _ElementKindStart<TAG_CUSTOM>, _ElementEnd, TAG_CUSTOM},
    {"grammarref", _ElementKindStart<TAG_GRAMMARREF>, _ElementEnd, TAG_GRAMMARREF},
    {"number", _ElementKindStart<TAG_NUMBER>, _ElementEnd, TAG_NUMBER},
    {"offset", _ElementKindStart<TAG_OFFSET>, _ElementEnd, TAG_OFFSET},
    {"scriptelement", _ElementKindStart<TAG_SCRIPTELEMENT>, _ElementEnd, TAG_SCRIPTELEMENT},
    {"string", _ElementKindStart<TAG_STRING>, _ElementEnd, TAG_STRING},
    {"mask", _ProcessElementMaskStart, _ProcessElementMaskEnd, TAG_MASK},
    {"structref", _ProcessElementStructRefStart, _ProcessElementStructRefEnd, TAG_STRUCTREF},
    {"fixedvalues", _ProcessElementFixedValuesStart, nullptr, TAG_FIXEDVALUES},
    {"fixedvalue", _ProcessElementFixedValueStart, _ProcessElementFixedValueEnd, TAG_FIXEDVALUE},
    {"script", _ProcessElementScriptStart, _ProcessElementScriptEnd, TAG_SCRIPT},
    {"scripts", nullptr, nullptr, TAG_SCRIPTS},
    {"description", nullptr, _ProcessElementDescriptionEnd, TAG_DESCRIPTION},
};

const int ReaderElementFunctionCount = static_cast<int>(sizeof(ReaderElementFunctions) / sizeof(ReaderElementFunctions[0]));

// ---- The script element ------------------------------------------------------------------

RC ReaderScriptFromXml(HSCRIPT hScript, xmlTextReaderPtr pReader)
{
    // The reader must stand on the script's start tag, which is handled as the first node. On
    // success by way of the end tag, it is left standing on that tag and not moved past it. The
    // depth kept here tells this element's own tags from a script tag nested deeper.
    const int depth = xmlTextReaderDepth(pReader);
    // Lets the source come in either form. In <script>return 1</script> the text itself becomes
    // the source; with a source child, text after it, such as a line break before the end tag, is
    // not taken for the source.
    bool bSourceSeen = false;
    HSTRING hPending = nullptr; // text since the last tag
    RC rc = RC_SUCCESS;
    // Passes on whatever text has been gathered, which is a null handle when there was none, as
    // for an empty source. The caller keeps the result, so a failure ends the loop.
    auto setText = [&](RC (*pfSet)(HSCRIPT, HSTRING)) {
        RC rcSet = pfSet(hScript, hPending);
        if (rcSet != RC_SUCCESS)
            TRACE_RC(rcSet);
        return rcSet;
    };
    for (;;) {
        int type = xmlTextReaderNodeType(pReader);
        const char *pszName = reinterpret_cast<const char *>(xmlTextReaderConstName(pReader));
        if (pszName == nullptr)
            pszName = "";
        int nodeDepth = xmlTextReaderDepth(pReader);
        bool bDone = false;
        switch (type) {
        case XML_READER_TYPE_ELEMENT: {
            // Text before a child's start tag is dropped, so that a line break before a source or
            // description element is not taken for its content. The repeated releases in this loop
            // rely on the handle being cleared each time.
            ReaderReleaseString(hPending);
            bool bEmpty = xmlTextReaderIsEmptyElement(pReader) == 1;
            std::string text;
            if (std::strcmp(pszName, "script") == 0 && nodeDepth == depth) {
                HSTRING hName = nullptr;
                if ((rc = StringFromXmlAttribute(pReader, nullptr, "name", &hName, nullptr)) == RC_SUCCESS &&
                    hName != nullptr) {
                    rc = ScriptSetName(hScript, hName);
                    ReaderReleaseString(hName);
                }
                // Language, type and ID are set even when the attribute is absent, to unknown,
                // generic and 0, so nothing set on the script object earlier stays in effect. Each
                // step runs only if the one before it worked.
                if (rc == RC_SUCCESS) {
                    bool bLanguage = ReaderAttributeText(pReader, "language", text);
                    rc = ScriptSetLanguage(hScript, bLanguage ? _Language(text) : SCRIPT_LANGUAGE_UNKNOWN);
                }
                if (rc == RC_SUCCESS) {
                    bool bType = ReaderAttributeText(pReader, "type", text);
                    rc = ScriptSetType(hScript, bType ? _ScriptType(text) : SCRIPT_TYPE_GENERIC);
                }
                if (rc == RC_SUCCESS) {
                    int id = 0;
                    IntFromXmlAttribute(pReader, "id", &id, nullptr);
                    rc = ScriptSetUniqueID(hScript, id);
                }
                // <script/>: an empty script, and nothing more to read.
                bDone = bEmpty;
            } else if (std::strcmp(pszName, "source") == 0) {
                bool bLanguage = ReaderAttributeText(pReader, "language", text);
                rc = ScriptSetLanguage(hScript, bLanguage ? _Language(text) : SCRIPT_LANGUAGE_UNKNOWN);
                // An empty source has no end tag in the reader, so the source is set here, with no
                // text. Marking it as seen keeps the script's own text from being used in its
                // place.
                if (rc == RC_SUCCESS && bEmpty) {
                    rc = setText(ScriptSetSource);
                    bSourceSeen = true;
                }
            }
            break;
        }
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
            const char *pszText = reinterpret_cast<const char *>(xmlTextReaderConstValue(pReader));
            HSTRING hText = nullptr;
            // A later piece of text replaces the one before it. The old handle is released only
            // once the new string exists; if making it fails, the release after the loop frees the
            // old one.
            if ((rc = StringCreateFromUtf8String(&hText, nullptr, pszText != nullptr ? pszText : "")) == RC_SUCCESS) {
                ReaderReleaseString(hPending);
                hPending = hText;
            }
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            if (std::strcmp(pszName, "script") == 0 && nodeDepth == depth) {
                if (!bSourceSeen)
                    rc = setText(ScriptSetSource);
                bDone = true;
            } else if (std::strcmp(pszName, "source") == 0) {
                rc = setText(ScriptSetSource);
                bSourceSeen = true;
            } else if (std::strcmp(pszName, "description") == 0) {
                rc = setText(ScriptSetDescription);
            }
            // Done after the setters above have used the text, so that text from one child does
            // not run on into the next.
            ReaderReleaseString(hPending);
            break;
        default:
            break;
        }
        // Tested before the reader moves, so the node after the script is left for the caller to
        // read.
        if (rc != RC_SUCCESS || bDone)
            break;
        int advance = xmlTextReaderRead(pReader);
        if (advance < 0) {
            rc = RC_XML_READ;
            break;
        }
        if (advance == 0)
            break;
    }
    // Frees text still held when the loop was left early, by a failure or by the end of the input.
    ReaderReleaseString(hPending);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}
