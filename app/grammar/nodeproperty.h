// The properties of the grammar nodes (structures, elements of every kind,
// values and masks) as one enumeration: nodes are read and written by it
// (GrammarNode::get / set), their change notices carry it, and the
// inspector binds its controls to it.  Each node kind answers the
// properties of its own table and reads the others as an invalid QVariant.
//
// Every property has one row (propInfo): its name, and for those the
// inspector shows, the control that shows it, its label, its "inherited"
// partner and what enables it.  The panes are lists of these rows.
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
    // The entries the inspector's pop-ups offer (read-only lists)
    SuperStructureNames,
    BuildingBlockNames,
    CountElementNames,
    EndianEntries,
    SignedEntries,
    Codepages,
    StructureNames,
};

// The control of the inspector that shows a property.
enum class Control : unsigned char {
    None,           // none shows it (or a pane shows it its own way)
    Text,           // a text field
    ReadOnlyText,   // a text field the user cannot change
    PlainText,      // a text area, written when left
    Check,          // a check box labelled with the property's label
    Color,          // a button showing the colour, opening the colour panel
    IndexChoice,    // a pop-up of `entries` whose position is the value
    DataChoice,     // a pop-up of `choices` whose item data is the value
    EntryChoice,    // a pop-up of `entries` whose chosen text is the value
    EditableChoice, // the same, and text typed into it
};

// One item of a DataChoice pop-up: its text (untranslated; a text with no
// letters stays as it is) and the value it stands for.
struct PropChoice {
    const char *label;
    int value;
};

struct PropInfo {
    Prop prop;
    // The property's name as the program shows it to tools: the object
    // name of the inspector control bound to it, and the word logs and
    // traces use.
    const char *name;
    // What the inspector calls it (untranslated; nullptr when no control
    // shows it): the control's label and accessible name.
    const char *label = nullptr;
    // The flag that makes the property follow the structure or element it
    // inherits from (its box sits beside the control, which is disabled
    // while it is ticked); Prop::None when it cannot be inherited.
    Prop inherited = Prop::None;
    Control control = Control::None;
    // The list property whose entries a pop-up offers, read anew.
    Prop entries = Prop::None;
    // The items of a DataChoice pop-up, up to one without a label.
    const PropChoice *choices = nullptr;
    // The control is enabled only while this flag holds (a node that does
    // not answer it does not restrict) ...
    Prop enabledBy = Prop::None;
    // ... and while this one does not.
    Prop disabledBy = Prop::None;
    // Properties after whose notices the control reads again, besides its
    // own and its inherited partner's.
    Prop readOn[4] = {};
};

// The property's row; a row with no name for a value outside the
// enumeration.
const PropInfo &propInfo(Prop prop);

// The row's name ("" outside the enumeration).
const char *propName(Prop prop);

// The row's label, translated; empty for a property no control shows.
QString propLabel(Prop prop);

// The row's inherited partner (Length: LengthInherited, DefaultEncoding:
// EncodingInherited ...).
Prop inheritedPartner(Prop prop);

} // namespace vx::grammar

Q_DECLARE_METATYPE(vx::grammar::Prop)
