#include "nodeproperty.h"

#include <QCoreApplication>

#include <cstddef>
#include <iterator>

namespace vx::grammar {

namespace {

struct PropNameRow {
    Prop prop;
    const char *name;
    // What the inspector calls it (untranslated; nullptr when no control
    // shows it).
    const char *label = nullptr;
    // The flag that makes the property follow the structure or element it
    // inherits from; Prop::None when it cannot be inherited.
    Prop inherited = Prop::None;
};

// Every property's row, in the order of the enumeration.
const PropNameRow kPropNames[] = {
    {Prop::Name, "name", QT_TRANSLATE_NOOP("VantorixIt", "Name")},
    {Prop::Description, "description", QT_TRANSLATE_NOOP("VantorixIt", "Description")},
    {Prop::DisplayValue, "displayValue"},
    {Prop::Icon, "icon"},
    {Prop::HelpAnchor, "helpAnchor"},
    {Prop::DisplayBold, "displayBold"},
    {Prop::IsLeaf, "isLeaf"},
    {Prop::HasParent, "hasParent"},
    {Prop::Parent, "parent"},
    {Prop::EnclosingStructure, "enclosingStructure"},
    {Prop::InsideBitField, "insideBitField"},
    {Prop::CountOfChildren, "countOfChildren"},
    {Prop::CountOfSuperStructures, "countOfSuperStructures"},
    {Prop::Handle, "handle"},
    {Prop::Length, "length", QT_TRANSLATE_NOOP("VantorixIt", "Length"), Prop::LengthInherited},
    {Prop::LengthInherited, "lengthInherited"},
    {Prop::LengthUnit, "lengthUnit", QT_TRANSLATE_NOOP("VantorixIt", "Length unit")},
    {Prop::LengthEnabled, "lengthEnabled"},
    {Prop::RepeatMin, "repeatMin", QT_TRANSLATE_NOOP("VantorixIt", "Repeat minimum"), Prop::RepeatMinInherited},
    {Prop::RepeatMinInherited, "repeatMinInherited"},
    {Prop::RepeatMax, "repeatMax", QT_TRANSLATE_NOOP("VantorixIt", "Repeat maximum"), Prop::RepeatMaxInherited},
    {Prop::RepeatMaxInherited, "repeatMaxInherited"},
    {Prop::StrokeColor, "strokeColor", QT_TRANSLATE_NOOP("VantorixIt", "Stroke color"), Prop::StrokeColorInherited},
    {Prop::StrokeColorInherited, "strokeColorInherited"},
    {Prop::FillColor, "fillColor", QT_TRANSLATE_NOOP("VantorixIt", "Fill color"), Prop::FillColorInherited},
    {Prop::FillColorInherited, "fillColorInherited"},
    {Prop::Debug, "debug", QT_TRANSLATE_NOOP("VantorixIt", "Debug"), Prop::DebugInherited},
    {Prop::DebugInherited, "debugInherited"},
    {Prop::IsStartStructure, "isStartStructure"},
    {Prop::HasParentOrEnclosingStructure, "hasParentOrEnclosingStructure"},
    {Prop::IsBaseStructure, "isBaseStructure"},
    {Prop::ParentName, "parentName", QT_TRANSLATE_NOOP("VantorixIt", "Base structure")},
    {Prop::BuildingBlockName, "buildingBlockName", QT_TRANSLATE_NOOP("VantorixIt", "Building block")},
    {Prop::LengthOffset, "lengthOffset", nullptr, Prop::LengthOffsetInherited},
    {Prop::LengthOffsetInherited, "lengthOffsetInherited"},
    {Prop::CountElementIndex, "countElementIndex", QT_TRANSLATE_NOOP("VantorixIt", "Repeat count element")},
    {Prop::ElementOrder, "elementOrder", QT_TRANSLATE_NOOP("VantorixIt", "Element order"), Prop::ElementOrderInherited},
    {Prop::ElementOrderInherited, "elementOrderInherited"},
    {Prop::DefaultEndian, "defaultEndian", nullptr, Prop::EndianInherited},
    {Prop::EndianInherited, "endianInherited"},
    {Prop::DefaultSigned, "defaultSigned", nullptr, Prop::SignedInherited},
    {Prop::SignedInherited, "signedInherited"},
    {Prop::DefaultEncoding, "defaultEncoding", QT_TRANSLATE_NOOP("VantorixIt", "Text encoding"), Prop::EncodingInherited},
    {Prop::EncodingInherited, "encodingInherited"},
    {Prop::Alignment, "alignment", QT_TRANSLATE_NOOP("VantorixIt", "Alignment"), Prop::AlignmentInherited},
    {Prop::AlignmentInherited, "alignmentInherited"},
    {Prop::EndianEntry, "endianEntry", QT_TRANSLATE_NOOP("VantorixIt", "Byte order")},
    {Prop::SignedEntry, "signedEntry", QT_TRANSLATE_NOOP("VantorixIt", "Signedness")},
    {Prop::FloatingStructure, "floatingStructure"},
    {Prop::BuildingBlock, "buildingBlock"},
    {Prop::Floating, "floating"},
    {Prop::Extends, "extends"},
    {Prop::Type, "type"},
    {Prop::MustMatch, "mustMatch", QT_TRANSLATE_NOOP("VantorixIt", "Must match")},
    {Prop::FixedValues, "fixedValues", nullptr, Prop::FixedValuesInherited},
    {Prop::FixedValuesInherited, "fixedValuesInherited"},
    {Prop::Masks, "masks"},
    {Prop::Unused, "unused"},
    {Prop::NumberType, "numberType", QT_TRANSLATE_NOOP("VantorixIt", "Number type"), Prop::NumberTypeInherited},
    {Prop::NumberTypeInherited, "numberTypeInherited"},
    {Prop::IsFloat, "isFloat"},
    {Prop::Endian, "endian", QT_TRANSLATE_NOOP("VantorixIt", "Byte order"), Prop::EndianInherited},
    {Prop::SignedType, "signedType", QT_TRANSLATE_NOOP("VantorixIt", "Signedness"), Prop::SignedTypeInherited},
    {Prop::SignedTypeInherited, "signedTypeInherited"},
    {Prop::Signed, "signed"},
    {Prop::DisplayType, "displayType", QT_TRANSLATE_NOOP("VantorixIt", "Display"), Prop::DisplayTypeInherited},
    {Prop::DisplayTypeInherited, "displayTypeInherited"},
    {Prop::DisplayTypeEnabled, "displayTypeEnabled"},
    {Prop::LengthValues, "lengthValues"},
    {Prop::MinValue, "minValue", QT_TRANSLATE_NOOP("VantorixIt", "Minimum value"), Prop::MinValueInherited},
    {Prop::MinValueInherited, "minValueInherited"},
    {Prop::MaxValue, "maxValue", QT_TRANSLATE_NOOP("VantorixIt", "Maximum value"), Prop::MaxValueInherited},
    {Prop::MaxValueInherited, "maxValueInherited"},
    {Prop::StringType, "stringType", QT_TRANSLATE_NOOP("VantorixIt", "String type"), Prop::StringTypeInherited},
    {Prop::StringTypeInherited, "stringTypeInherited"},
    {Prop::HasFixedLength, "hasFixedLength"},
    {Prop::Delimiter, "delimiter", QT_TRANSLATE_NOOP("VantorixIt", "Delimiter"), Prop::DelimiterInherited},
    {Prop::DelimiterInherited, "delimiterInherited"},
    {Prop::DelimiterEnabled, "delimiterEnabled"},
    {Prop::Encoding, "encoding", QT_TRANSLATE_NOOP("VantorixIt", "Text encoding"), Prop::EncodingInherited},
    {Prop::ReferencedStructure, "referencedStructure", QT_TRANSLATE_NOOP("VantorixIt", "Referenced structure")},
    {Prop::FollowNullReference, "followNullReference", QT_TRANSLATE_NOOP("VantorixIt", "Follow null reference")},
    {Prop::AdditionalOffset, "additionalOffset", QT_TRANSLATE_NOOP("VantorixIt", "Additional offset"), Prop::AdditionalOffsetInherited},
    {Prop::AdditionalOffsetInherited, "additionalOffsetInherited"},
    {Prop::RelativeToNodeIndex, "relativeToNodeIndex", QT_TRANSLATE_NOOP("VantorixIt", "Relative to")},
    {Prop::PotentialRelativeToNodes, "potentialRelativeToNodes"},
    {Prop::ReferencedSizeNodeIndex, "referencedSizeNodeIndex", QT_TRANSLATE_NOOP("VantorixIt", "Size element")},
    {Prop::PotentialReferencedSizeNodes, "potentialReferencedSizeNodes"},
    {Prop::ReferencedFileName, "referencedFileName", QT_TRANSLATE_NOOP("VantorixIt", "Grammar file name")},
    {Prop::ReferencedUTI, "referencedUTI", QT_TRANSLATE_NOOP("VantorixIt", "Type identifier")},
    {Prop::ReferencedFileExtension, "referencedFileExtension", QT_TRANSLATE_NOOP("VantorixIt", "File extension")},
    {Prop::ScriptEngine, "scriptEngine", QT_TRANSLATE_NOOP("VantorixIt", "Script language")},
    {Prop::Script, "script", QT_TRANSLATE_NOOP("VantorixIt", "Script")},
    {Prop::ScriptName, "scriptName", QT_TRANSLATE_NOOP("VantorixIt", "Data type script")},
    {Prop::Value, "value"},
    {Prop::TextColor, "textColor"},
};

const PropNameRow *propertyRowOf(Prop prop)
{
    const auto index = std::size_t(prop) - 1;
    return index < std::size(kPropNames) && kPropNames[index].prop == prop ? &kPropNames[index] : nullptr;
}

} // namespace

const char *propName(Prop prop)
{
    const PropNameRow *row = propertyRowOf(prop);
    return row != nullptr ? row->name : "";
}

QString propLabel(Prop prop)
{
    const PropNameRow *row = propertyRowOf(prop);
    return row != nullptr && row->label != nullptr ? QCoreApplication::translate("VantorixIt", row->label) : QString();
}

Prop inheritedPartner(Prop prop)
{
    const PropNameRow *row = propertyRowOf(prop);
    return row != nullptr ? row->inherited : Prop::None;
}

} // namespace vx::grammar
