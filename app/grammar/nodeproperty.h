// The properties of the grammar nodes (structures, elements of every kind,
// values and masks) as one enumeration: nodes are read and written by it
// (GrammarNode::get / set), their change notices carry it, and the
// inspector binds its controls to it.  Each node kind answers the
// properties of its own table and reads the others as an invalid QVariant.
#pragma once

#include <QMetaType>
#include <QString>

namespace vx::grammar {

enum class Prop : int {
    // No property (the end of a list of properties, a code that announces
    // nothing)
    None,
    // Every node
    Name,
    Description,
    DisplayValue,
    Icon,
    HelpAnchor,
    DisplayBold,
    IsLeaf,
    HasParent,
    Parent,
    EnclosingStructure,
    InsideBitField,
    CountOfChildren,
    CountOfSuperStructures,
    Handle,
    // Length, repeats, colours and debugging (structures and elements)
    Length,
    LengthInherited,
    LengthUnit,
    LengthEnabled,
    RepeatMin,
    RepeatMinInherited,
    RepeatMax,
    RepeatMaxInherited,
    StrokeColor,
    StrokeColorInherited,
    FillColor,
    FillColorInherited,
    Debug,
    DebugInherited,
    // Structures
    IsStartStructure,
    HasParentOrEnclosingStructure,
    IsBaseStructure,
    ParentName,
    BuildingBlockName,
    LengthOffset,
    LengthOffsetInherited,
    CountElementIndex,
    ElementOrder,
    ElementOrderInherited,
    DefaultEndian,
    EndianInherited,
    DefaultSigned,
    SignedInherited,
    DefaultEncoding,
    EncodingInherited,
    Alignment,
    AlignmentInherited,
    EndianEntry,
    SignedEntry,
    FloatingStructure,
    BuildingBlock,
    Floating,
    Extends,
    // Elements
    Type,
    MustMatch,
    FixedValues,
    FixedValuesInherited,
    Masks,
    Unused,
    NumberType,
    NumberTypeInherited,
    IsFloat,
    Endian,
    SignedType,
    SignedTypeInherited,
    Signed,
    DisplayType,
    DisplayTypeInherited,
    DisplayTypeEnabled,
    LengthValues,
    MinValue,
    MinValueInherited,
    MaxValue,
    MaxValueInherited,
    StringType,
    StringTypeInherited,
    HasFixedLength,
    Delimiter,
    DelimiterInherited,
    DelimiterEnabled,
    Encoding,
    ReferencedStructure,
    FollowNullReference,
    AdditionalOffset,
    AdditionalOffsetInherited,
    RelativeToNodeIndex,
    PotentialRelativeToNodes,
    ReferencedSizeNodeIndex,
    PotentialReferencedSizeNodes,
    ReferencedFileName,
    ReferencedUTI,
    ReferencedFileExtension,
    ScriptEngine,
    Script,
    ScriptName,
    // Values and masks
    Value,
    TextColor,
};

// The property's name as the program shows it to tools: the object name of
// the inspector control bound to it, and the word logs and traces use.
const char *propName(Prop prop);

// What the inspector calls the property (its control's label and accessible
// name), translated; empty for a property no control shows.
QString propLabel(Prop prop);

// The flag that makes a property inherited (Length: LengthInherited,
// DefaultEncoding: EncodingInherited ...); Prop::None for a property that
// cannot be inherited.
Prop inheritedPartner(Prop prop);

} // namespace vx::grammar

Q_DECLARE_METATYPE(vx::grammar::Prop)
