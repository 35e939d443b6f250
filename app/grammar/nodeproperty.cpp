#include "nodeproperty.h"

namespace vx::grammar {

namespace {

struct PropNameRow {
    Prop prop;
    const char *name;
};

const PropNameRow kPropNames[] = {
    {Prop::Name, "name"},
    {Prop::Description, "description"},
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
    {Prop::Length, "length"},
    {Prop::LengthInherited, "lengthInherited"},
    {Prop::LengthUnit, "lengthUnit"},
    {Prop::LengthEnabled, "lengthEnabled"},
    {Prop::RepeatMin, "repeatMin"},
    {Prop::RepeatMinInherited, "repeatMinInherited"},
    {Prop::RepeatMax, "repeatMax"},
    {Prop::RepeatMaxInherited, "repeatMaxInherited"},
    {Prop::StrokeColor, "strokeColor"},
    {Prop::StrokeColorInherited, "strokeColorInherited"},
    {Prop::FillColor, "fillColor"},
    {Prop::FillColorInherited, "fillColorInherited"},
    {Prop::Debug, "debug"},
    {Prop::DebugInherited, "debugInherited"},
    {Prop::IsStartStructure, "isStartStructure"},
    {Prop::HasParentOrEnclosingStructure, "hasParentOrEnclosingStructure"},
    {Prop::IsBaseStructure, "isBaseStructure"},
    {Prop::ParentName, "parentName"},
    {Prop::BuildingBlockName, "buildingBlockName"},
    {Prop::LengthOffset, "lengthOffset"},
    {Prop::LengthOffsetInherited, "lengthOffsetInherited"},
    {Prop::CountElementIndex, "countElementIndex"},
    {Prop::ElementOrder, "elementOrder"},
    {Prop::ElementOrderInherited, "elementOrderInherited"},
    {Prop::DefaultEndian, "defaultEndian"},
    {Prop::EndianInherited, "endianInherited"},
    {Prop::DefaultSigned, "defaultSigned"},
    {Prop::SignedInherited, "signedInherited"},
    {Prop::DefaultEncoding, "defaultEncoding"},
    {Prop::EncodingInherited, "encodingInherited"},
    {Prop::Alignment, "alignment"},
    {Prop::AlignmentInherited, "alignmentInherited"},
    {Prop::EndianEntry, "endianEntry"},
    {Prop::SignedEntry, "signedEntry"},
    {Prop::FloatingStructure, "floatingStructure"},
    {Prop::BuildingBlock, "buildingBlock"},
    {Prop::Floating, "floating"},
    {Prop::Extends, "extends"},
    {Prop::Type, "type"},
    {Prop::MustMatch, "mustMatch"},
    {Prop::FixedValues, "fixedValues"},
    {Prop::FixedValuesInherited, "fixedValuesInherited"},
    {Prop::Masks, "masks"},
    {Prop::Unused, "unused"},
    {Prop::NumberType, "numberType"},
    {Prop::NumberTypeInherited, "numberTypeInherited"},
    {Prop::IsFloat, "isFloat"},
    {Prop::Endian, "endian"},
    {Prop::SignedType, "signedType"},
    {Prop::SignedTypeInherited, "signedTypeInherited"},
    {Prop::Signed, "signed"},
    {Prop::DisplayType, "displayType"},
    {Prop::DisplayTypeInherited, "displayTypeInherited"},
    {Prop::DisplayTypeEnabled, "displayTypeEnabled"},
    {Prop::LengthValues, "lengthValues"},
    {Prop::MinValue, "minValue"},
    {Prop::MinValueInherited, "minValueInherited"},
    {Prop::MaxValue, "maxValue"},
    {Prop::MaxValueInherited, "maxValueInherited"},
    {Prop::StringType, "stringType"},
    {Prop::StringTypeInherited, "stringTypeInherited"},
    {Prop::HasFixedLength, "hasFixedLength"},
    {Prop::Delimiter, "delimiter"},
    {Prop::DelimiterInherited, "delimiterInherited"},
    {Prop::DelimiterEnabled, "delimiterEnabled"},
    {Prop::Encoding, "encoding"},
    {Prop::ReferencedStructure, "referencedStructure"},
    {Prop::FollowNullReference, "followNullReference"},
    {Prop::AdditionalOffset, "additionalOffset"},
    {Prop::AdditionalOffsetInherited, "additionalOffsetInherited"},
    {Prop::RelativeToNodeIndex, "relativeToNodeIndex"},
    {Prop::PotentialRelativeToNodes, "potentialRelativeToNodes"},
    {Prop::ReferencedSizeNodeIndex, "referencedSizeNodeIndex"},
    {Prop::PotentialReferencedSizeNodes, "potentialReferencedSizeNodes"},
    {Prop::ReferencedFileName, "referencedFileName"},
    {Prop::ReferencedUTI, "referencedUTI"},
    {Prop::ReferencedFileExtension, "referencedFileExtension"},
    {Prop::ScriptEngine, "scriptEngine"},
    {Prop::Script, "script"},
    {Prop::ScriptName, "scriptName"},
    {Prop::Value, "value"},
    {Prop::TextColor, "textColor"},
};

} // namespace

const char *propName(Prop prop)
{
    for (const PropNameRow &row : kPropNames) {
        if (row.prop == prop)
            return row.name;
    }
    return "";
}

} // namespace vx::grammar
