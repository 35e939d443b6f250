/*
 * Holds the static description of every grammar property and answers lookups in it, so that panes,
 * binder and logs share one source for names, labels, controls and dependencies. The small choice
 * arrays feed the rows of the big table, and each row points to its array, its list property or
 * its flags by Prop value. propInfo turns a Prop into its row by position, which ties the table's
 * order to the enumeration's, and the other functions each read one field of that row. Nothing
 * here touches a node or changes after initialisation, so the returned references and name
 * pointers can be kept.
 */
#include "nodeproperty.h"

#include <QCoreApplication>

#include <cstddef>
#include <iterator>

#include "byteorder.h"
#include "grammartypes.h"

namespace vx::grammar {

namespace {

// Each choice array ends with an empty entry, because a row stores just a pointer to it and no
// length. The end has to be recognised by the null label and not by the value: Bytes has the value
// 0 here, the same as the empty entry, so a loop that stopped at a zero value would offer nothing
// at all.
const PropChoice kLengthUnitChoices[] = {
    {QT_TRANSLATE_NOOP("VantorixIt", "Bytes"), 0}, {QT_TRANSLATE_NOOP("VantorixIt", "Bits"), 1}, {}};
// The values are the constants that the included headers define, so this list follows them if
// their numbers change. They go into an int member inside braces, so they must convert to int
// without narrowing.
const PropChoice kElementOrderChoices[] = {{QT_TRANSLATE_NOOP("VantorixIt", "Fixed"), ORDER_TYPE_FIXED},
                                           {QT_TRANSLATE_NOOP("VantorixIt", "Variable"), ORDER_TYPE_VARIABLE},
                                           {}};
// The value is the alignment itself, not a position: choosing the fourth item gives 8, not 3. The
// labels are bare digits and so carry no translation mark; looking one up finds no translation and
// gives the same digits back.
const PropChoice kAlignmentChoices[] = {{"1", 1}, {"2", 2}, {"4", 4}, {"8", 8}, {"16", 16}, {}};
// Used by the Endian row alone. The structure's byte order is shown through EndianEntry instead,
// an IndexChoice whose texts come from the EndianEntries list and whose value is a position, so an
// item added here doesn't appear in that pop-up.
const PropChoice kEndianChoices[] = {{QT_TRANSLATE_NOOP("VantorixIt", "Big"), ENDIAN_TYPE_BIG},
                                     {QT_TRANSLATE_NOOP("VantorixIt", "Little"), ENDIAN_TYPE_LITTLE},
                                     {QT_TRANSLATE_NOOP("VantorixIt", "Dynamic"), ENDIAN_TYPE_DYNAMIC},
                                     {}};
// The values start at 1, so an item's value is one more than its position: Hex is the third item,
// at position 2, with the value 3. Because the DisplayType row is a DataChoice, the items can be
// put in another order without changing what a choice means, as long as each label keeps its
// number. MinValue, MaxValue and AdditionalOffset read again after a change of this property.
const PropChoice kDisplayTypeChoices[] = {
    {QT_TRANSLATE_NOOP("VantorixIt", "Decimal"), 1}, {QT_TRANSLATE_NOOP("VantorixIt", "Exponent"), 2},
    {QT_TRANSLATE_NOOP("VantorixIt", "Hex"), 3},     {QT_TRANSLATE_NOOP("VantorixIt", "Octal"), 4},
    {QT_TRANSLATE_NOOP("VantorixIt", "Binary"), 5},  {}};
// A change between these two reaches further than its own control: the Length and DisplayType rows
// name NumberType in their readOn lists, so both controls read again after its notice.
const PropChoice kNumberTypeChoices[] = {
    {QT_TRANSLATE_NOOP("VantorixIt", "Integer"), 1}, {QT_TRANSLATE_NOOP("VantorixIt", "Float"), 2}, {}};
// These are not the values of a flag: Unsigned is 1 and Signed is 2, so both are nonzero and a
// plain truth test would take either one for signed. Code that handles SignedType has to compare
// with the number; Prop::Signed is a separate property with its own row.
const PropChoice kSignedTypeChoices[] = {
    {QT_TRANSLATE_NOOP("VantorixIt", "Unsigned"), 1}, {QT_TRANSLATE_NOOP("VantorixIt", "Signed"), 2}, {}};
// The Delimiter row depends on this choice. It lists StringType in readOn, so its control reads
// again when the type changes, and DelimiterEnabled decides whether it can be edited.
const PropChoice kStringTypeChoices[] = {{QT_TRANSLATE_NOOP("VantorixIt", "Fixed length"), 1},
                                         {QT_TRANSLATE_NOOP("VantorixIt", "Zero terminated"), 2},
                                         {QT_TRANSLATE_NOOP("VantorixIt", "Pascal"), 3},
                                         {QT_TRANSLATE_NOOP("VantorixIt", "Delimiter terminated"), 4},
                                         {}};
// No item has the value 0, so a script engine value of 0 matches none of these entries. The
// ScriptEngine row has no inherited partner either, which means that no "inherited" box goes with
// this pop-up.
const PropChoice kScriptEngineChoices[] = {{QT_TRANSLATE_NOOP("VantorixIt", "Lua"), 1},
                                           {QT_TRANSLATE_NOOP("VantorixIt", "Ruby"), 2},
                                           {QT_TRANSLATE_NOOP("VantorixIt", "Python"), 3},
                                           {}};

// The changes that can change a structure's candidate lists.
#define VX_CANDIDATE_CHANGES {Prop::Name, Prop::IsLeaf, Prop::Extends, Prop::BuildingBlock}

// Every property's row, in the order of the enumeration.
const PropInfo kPropInfo[] = {
    {.prop = Prop::Name, .name = "name", .label = QT_TRANSLATE_NOOP("VantorixIt", "Name"), .control = Control::Text},
    {.prop = Prop::Description, .name = "description", .label = QT_TRANSLATE_NOOP("VantorixIt", "Description"),
     .control = Control::PlainText},
    {.prop = Prop::DisplayValue, .name = "displayValue"},
    {.prop = Prop::Icon, .name = "icon"},
    {.prop = Prop::HelpAnchor, .name = "helpAnchor"},
    {.prop = Prop::DisplayBold, .name = "displayBold"},
    {.prop = Prop::IsLeaf, .name = "isLeaf"},
    {.prop = Prop::HasParent, .name = "hasParent"},
    {.prop = Prop::Parent, .name = "parent"},
    {.prop = Prop::EnclosingStructure, .name = "enclosingStructure"},
    {.prop = Prop::InsideBitField, .name = "insideBitField"},
    {.prop = Prop::CountOfChildren, .name = "countOfChildren"},
    {.prop = Prop::CountOfSuperStructures, .name = "countOfSuperStructures"},
    {.prop = Prop::Handle, .name = "handle"},
    // A number's length is offered from its type's lengths (its pane makes
    // it an EditableChoice); a string's counts only for some types.
    {.prop = Prop::Length, .name = "length", .label = QT_TRANSLATE_NOOP("VantorixIt", "Length"),
     .inherited = Prop::LengthInherited, .control = Control::Text, .entries = Prop::LengthValues,
     .enabledBy = Prop::LengthEnabled, .readOn = {Prop::LengthUnit, Prop::NumberType, Prop::IsFloat}},
    {.prop = Prop::LengthInherited, .name = "lengthInherited"},
    {.prop = Prop::LengthUnit, .name = "lengthUnit", .label = QT_TRANSLATE_NOOP("VantorixIt", "Length unit"),
     .control = Control::DataChoice, .choices = kLengthUnitChoices, .disabledBy = Prop::LengthInherited,
     .readOn = {Prop::LengthInherited}},
    {.prop = Prop::LengthEnabled, .name = "lengthEnabled"},
    {.prop = Prop::RepeatMin, .name = "repeatMin", .label = QT_TRANSLATE_NOOP("VantorixIt", "Repeat minimum"),
     .inherited = Prop::RepeatMinInherited, .control = Control::Text},
    {.prop = Prop::RepeatMinInherited, .name = "repeatMinInherited"},
    {.prop = Prop::RepeatMax, .name = "repeatMax", .label = QT_TRANSLATE_NOOP("VantorixIt", "Repeat maximum"),
     .inherited = Prop::RepeatMaxInherited, .control = Control::Text},
    {.prop = Prop::RepeatMaxInherited, .name = "repeatMaxInherited"},
    {.prop = Prop::StrokeColor, .name = "strokeColor", .label = QT_TRANSLATE_NOOP("VantorixIt", "Stroke color"),
     .inherited = Prop::StrokeColorInherited, .control = Control::Color},
    {.prop = Prop::StrokeColorInherited, .name = "strokeColorInherited"},
    {.prop = Prop::FillColor, .name = "fillColor", .label = QT_TRANSLATE_NOOP("VantorixIt", "Fill color"),
     .inherited = Prop::FillColorInherited, .control = Control::Color},
    {.prop = Prop::FillColorInherited, .name = "fillColorInherited"},
    {.prop = Prop::Debug, .name = "debug", .label = QT_TRANSLATE_NOOP("VantorixIt", "Debug"),
     .inherited = Prop::DebugInherited, .control = Control::Check},
    {.prop = Prop::DebugInherited, .name = "debugInherited"},
    {.prop = Prop::IsStartStructure, .name = "isStartStructure"},
    {.prop = Prop::HasParentOrEnclosingStructure, .name = "hasParentOrEnclosingStructure"},
    {.prop = Prop::IsBaseStructure, .name = "isBaseStructure"},
    {.prop = Prop::ParentName, .name = "parentName", .label = QT_TRANSLATE_NOOP("VantorixIt", "Base structure"),
     .control = Control::EntryChoice, .entries = Prop::SuperStructureNames, .readOn = VX_CANDIDATE_CHANGES},
    {.prop = Prop::BuildingBlockName, .name = "buildingBlockName",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Building block"), .control = Control::EntryChoice,
     .entries = Prop::BuildingBlockNames, .readOn = VX_CANDIDATE_CHANGES},
    {.prop = Prop::LengthOffset, .name = "lengthOffset", .inherited = Prop::LengthOffsetInherited},
    {.prop = Prop::LengthOffsetInherited, .name = "lengthOffsetInherited"},
    {.prop = Prop::CountElementIndex, .name = "countElementIndex",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Repeat count element"), .control = Control::IndexChoice,
     .entries = Prop::CountElementNames, .readOn = VX_CANDIDATE_CHANGES},
    {.prop = Prop::ElementOrder, .name = "elementOrder", .label = QT_TRANSLATE_NOOP("VantorixIt", "Element order"),
     .inherited = Prop::ElementOrderInherited, .control = Control::DataChoice, .choices = kElementOrderChoices},
    {.prop = Prop::ElementOrderInherited, .name = "elementOrderInherited"},
    {.prop = Prop::DefaultEndian, .name = "defaultEndian", .inherited = Prop::EndianInherited},
    {.prop = Prop::EndianInherited, .name = "endianInherited"},
    {.prop = Prop::DefaultSigned, .name = "defaultSigned", .inherited = Prop::SignedInherited},
    {.prop = Prop::SignedInherited, .name = "signedInherited"},
    {.prop = Prop::DefaultEncoding, .name = "defaultEncoding",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Text encoding"), .inherited = Prop::EncodingInherited,
     .control = Control::EntryChoice, .entries = Prop::Codepages},
    {.prop = Prop::EncodingInherited, .name = "encodingInherited"},
    {.prop = Prop::Alignment, .name = "alignment", .label = QT_TRANSLATE_NOOP("VantorixIt", "Alignment"),
     .inherited = Prop::AlignmentInherited, .control = Control::DataChoice, .choices = kAlignmentChoices},
    {.prop = Prop::AlignmentInherited, .name = "alignmentInherited"},
    // The structure's byte order and signedness as pop-up entries, the
    // first "derived" while inherited.
    {.prop = Prop::EndianEntry, .name = "endianEntry", .label = QT_TRANSLATE_NOOP("VantorixIt", "Byte order"),
     .control = Control::IndexChoice, .entries = Prop::EndianEntries,
     .readOn = {Prop::DefaultEndian, Prop::EndianInherited}},
    {.prop = Prop::SignedEntry, .name = "signedEntry", .label = QT_TRANSLATE_NOOP("VantorixIt", "Signedness"),
     .control = Control::IndexChoice, .entries = Prop::SignedEntries,
     .readOn = {Prop::DefaultSigned, Prop::SignedInherited}},
    {.prop = Prop::FloatingStructure, .name = "floatingStructure"},
    {.prop = Prop::BuildingBlock, .name = "buildingBlock"},
    {.prop = Prop::Floating, .name = "floating"},
    {.prop = Prop::Extends, .name = "extends"},
    {.prop = Prop::Type, .name = "type"},
    {.prop = Prop::MustMatch, .name = "mustMatch", .label = QT_TRANSLATE_NOOP("VantorixIt", "Must match"),
     .control = Control::Check},
    // Shown by the element panes' value table, not by a control of its own.
    {.prop = Prop::FixedValues, .name = "fixedValues", .label = QT_TRANSLATE_NOOP("VantorixIt", "Fixed values"),
     .inherited = Prop::FixedValuesInherited},
    {.prop = Prop::FixedValuesInherited, .name = "fixedValuesInherited"},
    {.prop = Prop::Masks, .name = "masks", .label = QT_TRANSLATE_NOOP("VantorixIt", "Bit masks")},
    {.prop = Prop::Unused, .name = "unused"},
    {.prop = Prop::NumberType, .name = "numberType", .label = QT_TRANSLATE_NOOP("VantorixIt", "Number type"),
     .inherited = Prop::NumberTypeInherited, .control = Control::DataChoice, .choices = kNumberTypeChoices},
    {.prop = Prop::NumberTypeInherited, .name = "numberTypeInherited"},
    {.prop = Prop::IsFloat, .name = "isFloat"},
    {.prop = Prop::Endian, .name = "endian", .label = QT_TRANSLATE_NOOP("VantorixIt", "Byte order"),
     .inherited = Prop::EndianInherited, .control = Control::DataChoice, .choices = kEndianChoices},
    {.prop = Prop::SignedType, .name = "signedType", .label = QT_TRANSLATE_NOOP("VantorixIt", "Signedness"),
     .inherited = Prop::SignedTypeInherited, .control = Control::DataChoice, .choices = kSignedTypeChoices},
    {.prop = Prop::SignedTypeInherited, .name = "signedTypeInherited"},
    {.prop = Prop::Signed, .name = "signed"},
    // A float has no display type of its own.
    {.prop = Prop::DisplayType, .name = "displayType", .label = QT_TRANSLATE_NOOP("VantorixIt", "Display"),
     .inherited = Prop::DisplayTypeInherited, .control = Control::DataChoice, .choices = kDisplayTypeChoices,
     .enabledBy = Prop::DisplayTypeEnabled, .readOn = {Prop::NumberType}},
    {.prop = Prop::DisplayTypeInherited, .name = "displayTypeInherited"},
    {.prop = Prop::DisplayTypeEnabled, .name = "displayTypeEnabled"},
    {.prop = Prop::LengthValues, .name = "lengthValues"},
    {.prop = Prop::MinValue, .name = "minValue", .label = QT_TRANSLATE_NOOP("VantorixIt", "Minimum value"),
     .inherited = Prop::MinValueInherited, .control = Control::Text,
     .readOn = {Prop::DisplayType, Prop::FixedValues}},
    {.prop = Prop::MinValueInherited, .name = "minValueInherited"},
    {.prop = Prop::MaxValue, .name = "maxValue", .label = QT_TRANSLATE_NOOP("VantorixIt", "Maximum value"),
     .inherited = Prop::MaxValueInherited, .control = Control::Text,
     .readOn = {Prop::DisplayType, Prop::FixedValues}},
    {.prop = Prop::MaxValueInherited, .name = "maxValueInherited"},
    {.prop = Prop::StringType, .name = "stringType", .label = QT_TRANSLATE_NOOP("VantorixIt", "String type"),
     .inherited = Prop::StringTypeInherited, .control = Control::DataChoice, .choices = kStringTypeChoices},
    {.prop = Prop::StringTypeInherited, .name = "stringTypeInherited"},
    {.prop = Prop::HasFixedLength, .name = "hasFixedLength"},
    // Only a delimiter-terminated string has a delimiter.
    {.prop = Prop::Delimiter, .name = "delimiter", .label = QT_TRANSLATE_NOOP("VantorixIt", "Delimiter"),
     .inherited = Prop::DelimiterInherited, .control = Control::Text, .enabledBy = Prop::DelimiterEnabled,
     .readOn = {Prop::StringType}},
    {.prop = Prop::DelimiterInherited, .name = "delimiterInherited"},
    {.prop = Prop::DelimiterEnabled, .name = "delimiterEnabled"},
    {.prop = Prop::Encoding, .name = "encoding", .label = QT_TRANSLATE_NOOP("VantorixIt", "Text encoding"),
     .inherited = Prop::EncodingInherited, .control = Control::EntryChoice, .entries = Prop::Codepages},
    {.prop = Prop::ReferencedStructure, .name = "referencedStructure",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Referenced structure"), .control = Control::EditableChoice,
     .entries = Prop::StructureNames},
    {.prop = Prop::FollowNullReference, .name = "followNullReference",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Follow null reference"), .control = Control::Check},
    {.prop = Prop::AdditionalOffset, .name = "additionalOffset",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Additional offset"), .inherited = Prop::AdditionalOffsetInherited,
     .control = Control::Text, .readOn = {Prop::DisplayType, Prop::DisplayTypeInherited}},
    {.prop = Prop::AdditionalOffsetInherited, .name = "additionalOffsetInherited"},
    {.prop = Prop::RelativeToNodeIndex, .name = "relativeToNodeIndex",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Relative to"), .control = Control::IndexChoice,
     .entries = Prop::PotentialRelativeToNodes, .readOn = {Prop::Name, Prop::Parent}},
    {.prop = Prop::PotentialRelativeToNodes, .name = "potentialRelativeToNodes"},
    {.prop = Prop::ReferencedSizeNodeIndex, .name = "referencedSizeNodeIndex",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Size element"), .control = Control::IndexChoice,
     .entries = Prop::PotentialReferencedSizeNodes, .readOn = {Prop::Name, Prop::Parent}},
    {.prop = Prop::PotentialReferencedSizeNodes, .name = "potentialReferencedSizeNodes"},
    {.prop = Prop::ReferencedFileName, .name = "referencedFileName",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Grammar file name"), .control = Control::Text},
    {.prop = Prop::ReferencedUTI, .name = "referencedUTI",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "Type identifier"), .control = Control::Text},
    {.prop = Prop::ReferencedFileExtension, .name = "referencedFileExtension",
     .label = QT_TRANSLATE_NOOP("VantorixIt", "File extension"), .control = Control::Text},
    {.prop = Prop::ScriptEngine, .name = "scriptEngine", .label = QT_TRANSLATE_NOOP("VantorixIt", "Script language"),
     .control = Control::DataChoice, .choices = kScriptEngineChoices},
    {.prop = Prop::Script, .name = "script", .label = QT_TRANSLATE_NOOP("VantorixIt", "Script"),
     .control = Control::PlainText},
    {.prop = Prop::ScriptName, .name = "scriptName", .label = QT_TRANSLATE_NOOP("VantorixIt", "Data type script"),
     .control = Control::ReadOnlyText},
    {.prop = Prop::Value, .name = "value"},
    {.prop = Prop::TextColor, .name = "textColor"},
    {.prop = Prop::SuperStructureNames, .name = "superStructureNames"},
    {.prop = Prop::BuildingBlockNames, .name = "buildingBlockNames"},
    {.prop = Prop::CountElementNames, .name = "countElementNames"},
    {.prop = Prop::EndianEntries, .name = "endianEntries"},
    {.prop = Prop::SignedEntries, .name = "signedEntries"},
    {.prop = Prop::Codepages, .name = "codepages"},
    {.prop = Prop::StructureNames, .name = "structureNames"},
};

#undef VX_CANDIDATE_CHANGES

} // namespace

// Finds the row by direct indexing, without a search, and checks that the row found is the one
// asked for. The result is always a valid reference, so callers can read its fields without
// testing for failure; a caller that must tell a real row from the fallback can compare the row's
// prop with Prop::None.
const PropInfo &propInfo(Prop prop)
{
    // The fallback keeps the header's defaults for all other fields: no label, no partner, no
    // control and no choices. Its name is an empty string and not a null pointer, so propName can
    // pass it on to code that expects a C string. Being static, it outlives the call that returns
    // a reference to it.
    static const PropInfo none{.prop = Prop::None, .name = ""};
    // The enumeration starts with None at 0, which has no row, so everything shifts down by one:
    // Name is 1 and uses row 0, Length is 15 and uses row 14. The cast to an unsigned type comes
    // before the subtraction, so None wraps round to the largest std::size_t instead of becoming
    // -1. Negative values end up just as large, and the single upper bound test below rejects them
    // all.
    const auto index = std::size_t(prop) - 1;
    // The bound must be tested first, since the second test already reads the table. Comparing the
    // stored prop guards against a table that has drifted from the enumeration: if two
    // neighbouring rows were swapped, both properties would get the empty row rather than each
    // other's data. A row inserted in the wrong place would do the same to every row it shifts, so
    // a new property needs its enumerator and its row at the same position.
    return index < std::size(kPropInfo) && kPropInfo[index].prop == prop ? kPropInfo[index] : none;
}

// The pointer refers to a string literal that lasts as long as the program, so nobody has to copy
// or free it. It is never null, because every row sets a name and the fallback's is "".
const char *propName(Prop prop)
{
    // The name is returned as it stands and is not translated, so it stays the same in every
    // interface language: Prop::Length gives "length".
    return propInfo(prop).name;
}

// Translates on each call and stores nothing, so the text follows the translators installed at
// that moment. A string fetched before a language change keeps the old language until it is asked
// for again. Labels are not unique, since EndianEntry and Endian both read "Byte order", so they
// can't serve as keys; the names can.
QString propLabel(Prop prop)
{
    // A reference is enough here, because the row is static data and no copy is needed.
    const PropInfo &row = propInfo(prop);
    // The label decides, not the control: FixedValues and Masks have no control in their rows but
    // still give a text, while a row without a label gives an empty string. The null test keeps a
    // null source text away from translate. The context has to be the same one the
    // QT_TRANSLATE_NOOP marks use, or the lookup finds nothing and the English text comes back.
    return row.label != nullptr ? QCoreApplication::translate("VantorixIt", row.label) : QString();
}

// Works in one direction only, as two properties can share a flag: DefaultEndian and Endian both
// give EndianInherited, and DefaultEncoding and Encoding both give EncodingInherited. Code that
// starts from a flag must therefore expect more than one property to depend on it.
Prop inheritedPartner(Prop prop)
{
    // Gives Prop::None for a property that can't be inherited, for the flags themselves
    // (LengthInherited has no partner of its own) and for values outside the enumeration, so
    // callers need to test for None before they use the result as a property.
    return propInfo(prop).inherited;
}

} // namespace vx::grammar
