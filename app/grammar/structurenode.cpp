/*
 * Presents one core structure to the user interface as a node: its properties, the choices offered
 * for them and its elements as child nodes. Calls read and write the core directly, mostly by way
 * of the property table; changes come back through the callback structureChange(), which announces
 * the property on the node, and the node's choice lists then reload. forHandle() finds or makes
 * the node, which sits in the structure's wrapper slot while holding a reference to the structure.
 * Because of that circle the detach functions must empty the slots before a structure, an element
 * or a grammar is let go.
 */
#include "structurenode.h"

#include <algorithm>

#include <QApplication>
#include <QSet>

#include "nodetext.h"
#include "proptable.h"
#include "choicelist.h"
#include "maskvalues.h"
#include "platform/prompts.h"
#include "text/stringbridge.h"
#include "structureelementnode.h"
#include "grammar.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "elementnumber.h"
#include "elementcustom.h"
#include "elementoffset.h"
#include "elementvalues.h"
#include "mask.h"
#include "mem.h"
#include "stringfactory.h"
#include "trace.h"
#include "value.h"

namespace vx::grammar {

namespace {

// The property each STRUCTURE_CHANGE code announces (index = code).
const Prop kStructureChangeProps[] = {
    Prop::None,                  // 0
    Prop::FloatingStructure,     // 1
    Prop::BuildingBlock,         // 2
    Prop::Floating,              // 3
    Prop::Alignment,             // 4
    Prop::None,                  // 5 alignment inherited
    Prop::None,                  // 6 comment
    Prop::Debug,                 // 7
    Prop::DefaultEncoding,       // 8
    Prop::EncodingInherited,     // 9
    Prop::DefaultEndian,         // 10
    Prop::EndianInherited,       // 11
    Prop::DefaultSigned,         // 12
    Prop::SignedInherited,       // 13
    Prop::Description,           // 14
    Prop::Length,                // 15
    Prop::LengthInherited,       // 16
    Prop::LengthOffset,          // 17
    Prop::LengthOffsetInherited, // 18
    Prop::Name,                  // 19
    Prop::None,                  // 20 repeat count element
    Prop::RepeatMin,             // 21
    Prop::RepeatMinInherited,    // 22
    Prop::RepeatMax,             // 23
    Prop::RepeatMaxInherited,    // 24
    Prop::ElementOrder,          // 25
    Prop::ElementOrderInherited, // 26
    Prop::Extends,               // 27
    Prop::FillColor,             // 28
    Prop::FillColorInherited,    // 29
    Prop::StrokeColor,           // 30
    Prop::StrokeColorInherited,  // 31
    Prop::DisplayBold,           // 32 start structure
    Prop::IsLeaf,                // 33 elements
    Prop::None,                  // 34 element colour, forwarded
    Prop::None,                  // 35 element label, forwarded
    Prop::None,                  // 36 element definition, forwarded
};

// The change callback the constructor installs together with the node. The core calls it with
// bWill true before a change and false after it, and both calls are passed on so that the node's
// announcements come in pairs.
RC structureChange(HSTRUCTURE hStructure, BOOL bWill, STRUCTURE_CHANGE change)
{
    const Prop prop = structureChangeProp(static_cast<int>(change));
    // Codes without a property of their own end here and still report success. Code 5 (alignment
    // inherited) is one of them, while code 15 goes on as Prop::Length.
    if (prop == Prop::None)
        return RC_SUCCESS;
    // The node is looked up by handle, since the callback receives no wrapper pointer. forHandle()
    // would also create a node if the slot were empty, and it gives nullptr only when the slot
    // cannot be read or holds another kind of node.
    if (StructureNode *node = StructureNode::forHandle(hStructure))
        node->announceFromCore(bWill != FALSE, prop);
    return RC_SUCCESS;
}

// The value and mask wrappers of one element: its fixed values, minimum and
// maximum, and for a number its masks with their fixed values.  Each holds
// the element, so the element (and its grammar) would outlive its last
// release otherwise.
void detachElementValues(HSTRUCTUREELEMENT hElement, ELEMENT_TYPE type)
{
    // The count stays 0 when the query fails, and the limits below are still handled. A failure at
    // one value likewise skips just that value, so one bad entry does not keep the others
    // attached.
    int count = 0;
    if (StructureElementQueryFixedValueCount(hElement, &count) == RC_SUCCESS) {
        for (int i = 0; i < count; ++i) {
            HVALUE hValue = nullptr;
            if (StructureElementQueryFixedValue(hElement, i, &hValue) == RC_SUCCESS)
                detachValueWrapper(hValue);
        }
    }
    HVALUE hLimit = nullptr;
    if (StructureElementQueryMinValue(hElement, &hLimit) == RC_SUCCESS)
        detachValueWrapper(hLimit);
    // Cleared between the two queries so that the handle of the minimum can never stand in for the
    // maximum.
    hLimit = nullptr;
    if (StructureElementQueryMaxValue(hElement, &hLimit) == RC_SUCCESS)
        detachValueWrapper(hLimit);
    // The mask queries belong to number elements, so every other type is finished after its fixed
    // values and limits.
    if (type != ELEMENT_NUMBER)
        return;
    int masks = 0;
    if (StructureElementNumberQueryMaskCount(hElement, &masks) != RC_SUCCESS)
        return;
    for (int m = 0; m < masks; ++m) {
        HMASK hMask = nullptr;
        if (StructureElementNumberQueryMaskByIndex(hElement, m, &hMask) != RC_SUCCESS || hMask == nullptr)
            continue;
        // The slot is written only when it holds something. Setting it to null lets the mask's
        // wrapper go and, with it, the reference that wrapper holds.
        void *pWrapper = nullptr;
        if (MaskQueryWrapper(hMask, &pWrapper) == RC_SUCCESS && pWrapper != nullptr) {
            RC rc = MaskSetWrapper(hMask, nullptr, nullptr);
            if (rc != RC_SUCCESS)
                TRACE_RC(rc);
        }
        // The values of the mask have slots of their own and are handled even when the mask itself
        // had no wrapper: a value can be wrapped without its mask being so.
        detachMaskValueWrappers(hMask);
    }
}

// Declared ahead because detachElement() and detachStructure() call each other: a structure walks
// its elements, and an element that embeds a structure walks into that one.
void detachStructure(HSTRUCTURE hStructure, QSet<HSTRUCTURE> &seen);

// One element: its own wrapper, its values' and masks', and for an embedded
// structure everything in it.
void detachElement(HSTRUCTUREELEMENT hElement, QSet<HSTRUCTURE> &seen)
{
    // The element's own slot comes first, before anything that can return early. If the type query
    // below fails, the values stay attached but the element's wrapper is already gone.
    void *pWrapper = nullptr;
    if (StructureElementQueryWrapper(hElement, &pWrapper) == RC_SUCCESS && pWrapper != nullptr) {
        RC rc = StructureElementSetWrapper(hElement, nullptr, nullptr, nullptr);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    ELEMENT_TYPE type = ELEMENT_NONE;
    if (StructureElementQueryType(hElement, &type) != RC_SUCCESS)
        return;
    detachElementValues(hElement, type);
    // Only an embedded structure is entered, because it belongs to this element. A structure
    // reference or an offset merely points at a structure that lives elsewhere in the grammar, and
    // the wrappers of that one must stay.
    if (type == ELEMENT_STRUCTURE) {
        HSTRUCTURE hEmbedded = nullptr;
        if (StructureElementStructureQueryStructure(hElement, &hEmbedded) == RC_SUCCESS)
            detachStructure(hEmbedded, seen);
    }
}

// Depth-first walk over a structure and everything embedded in it. The set is shared by the whole
// walk, so a structure reached twice is handled once and the recursion ends even if the embedding
// led back to a structure already visited.
void detachStructure(HSTRUCTURE hStructure, QSet<HSTRUCTURE> &seen)
{
    if (hStructure == nullptr || seen.contains(hStructure))
        return;
    // Marked before its elements are walked, not after; otherwise a path leading back here would
    // start the same walk again.
    seen.insert(hStructure);
    void *pWrapper = nullptr;
    if (StructureQueryWrapper(hStructure, &pWrapper) == RC_SUCCESS && pWrapper != nullptr) {
        RC rc = StructureSetWrapper(hStructure, nullptr, nullptr, nullptr);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    // Reached whether or not the structure had a wrapper: its elements may be wrapped although it
    // is not, so an empty slot here says nothing about the levels below.
    int count = 0;
    if (StructureQueryElementCount(hStructure, &count) != RC_SUCCESS)
        return;
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        if (StructureQueryElementByIndex(hStructure, i, &hElement) == RC_SUCCESS && hElement != nullptr)
            detachElement(hElement, seen);
    }
}

// The bare name straight from the core, without creating a node for the structure. Unlike
// StructureNode::name() it passes no text for an unnamed structure.
QString structureName(HSTRUCTURE hStructure)
{
    return readText(&StructureQueryName, hStructure);
}

QString elementName(HSTRUCTUREELEMENT hElement)
{
    return readText(&StructureElementQueryName, hElement);
}

using StructurePropRow = PropRow<StructureNode>;

// The entries of one of the structure's choice lists, as they stand now.
QStringList structureEntries(const StructureNode &node, int (StructureNode::*count)() const,
                             QString (StructureNode::*entry)(int) const)
{
    QStringList list;
    // The count is taken once, before the loop. The count and entry methods each ask the core
    // anew, so the structure must not change while the list is being built.
    const int n = (node.*count)();
    for (int i = 0; i < n; ++i)
        list << (node.*entry)(i);
    return list;
}

// The two methods are template arguments rather than parameters, so each use is a plain function
// of one node, which is the form a reader in the property table needs.
template <int (StructureNode::*Count)() const, QString (StructureNode::*Entry)(int) const>
QVariant readStructureEntries(const StructureNode &node)
{
    return structureEntries(node, Count, Entry);
}

using StructureRows = CoreRows<StructureNode, HSTRUCTURE>;

// The byte order and signedness as pop-up entries (choicelist.h): 0 while
// the structure inherits the value.
template <Prop Inherited, Prop Value, int (*EntryFor)(int)>
QVariant readStructureEntry(const StructureNode &node)
{
    // The inherited flag decides first, because the value can be set in either case: a structure
    // that inherits big endian gives entry 0, while one with big endian of its own gives the entry
    // EntryFor() has for it.
    return node.get(Inherited).toBool() ? 0 : EntryFor(node.get(Value).toInt());
}

// Writes a pop-up entry back as a value and an inherited flag, the counterpart of
// readStructureEntry(). Entry, E and the functions are fixed by the table row, so byte order and
// signedness share this code.
template <Prop Entry, class E, int (*ValueFor)(int), RC (*SetValue)(HSTRUCTURE, E),
          RC (*SetInherited)(HSTRUCTURE, BOOL)>
void writeStructureEntry(StructureNode &node, const QVariant &entry)
{
    // A value of 0 means inherit, whichever entry it came from. With the first entry, "derived",
    // only the flag is set and the structure's own value is not touched.
    const int value = ValueFor(entry.toInt());
    // The inherited flag's setter announces nothing: the entry is announced
    // around both calls.
    node.announce(true, Entry);
    // For a real value two calls are needed: the value first, then the flag is cleared so that the
    // value counts. If the first call fails, the flag is left as it was and the structure goes on
    // inheriting.
    RC rc = value == 0 ? SetInherited(node.structureHandle(), TRUE) : SetValue(node.structureHandle(), E(value));
    if (rc == RC_SUCCESS && value != 0)
        rc = SetInherited(node.structureHandle(), FALSE);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    // Sent after a failure too, because the announcement made before the change needs its
    // counterpart; whoever listens then reads the entry again and shows what the core really
    // holds.
    node.announce(false, Entry);
}

// The structure inspector's properties.  The ones without a row are the
// abstract node's (icon, leaf, parent ...).  The core announces every
// change of a structure itself.
const StructurePropRow kStructureProps[] = {
    {Prop::Name, [](const StructureNode &n) -> QVariant { return n.name(); },
     [](StructureNode &n, const QVariant &v) { n.setName(v.toString()); }},
    StructureRows::description<&StructureQueryDescription, &StructureSetDescription>(),
    {Prop::Handle, [](const StructureNode &n) { return QVariant::fromValue(n.handle()); }, nullptr},
    {Prop::DisplayValue, [](const StructureNode &n) -> QVariant { return n.displayValue(); }, nullptr},
    {Prop::IsStartStructure, [](const StructureNode &n) -> QVariant { return n.isStartStructure(); }, nullptr},
    {Prop::HasParentOrEnclosingStructure,
     [](const StructureNode &n) -> QVariant {
         // True for a structure that is derived from another as well as for one embedded in
         // another. A failed query of the enclosing structure counts as not enclosed, so the
         // answer then rests on the parent alone.
         HSTRUCTURE hEnclosing = nullptr;
         if (n.structureHandle() != nullptr && StructureQueryEnclosing(n.structureHandle(), &hEnclosing) != RC_SUCCESS)
             hEnclosing = nullptr;
         return n.hasParent() || hEnclosing != nullptr;
     },
     nullptr},
    {Prop::IsBaseStructure, [](const StructureNode &n) -> QVariant { return n.isBaseStructure(); }, nullptr},
    {Prop::ParentName, [](const StructureNode &n) -> QVariant { return n.parentName(); },
     [](StructureNode &n, const QVariant &v) { n.setParentName(v.toString()); }},
    {Prop::BuildingBlockName, [](const StructureNode &n) -> QVariant { return n.buildingBlockName(); },
     [](StructureNode &n, const QVariant &v) { n.setBuildingBlockName(v.toString()); }},
    {Prop::Length, [](const StructureNode &n) -> QVariant { return n.length(); },
     [](StructureNode &n, const QVariant &v) { n.setLength(v.toString()); }},
    StructureRows::flag<&StructureQueryLengthInherited, &StructureSetLengthInherited>(Prop::LengthInherited, false),
    {Prop::LengthOffsetInherited, [](const StructureNode &) { return QVariant(false); }, nullptr},
    StructureRows::repeat<&StructureQueryRepeatMin, &StructureSetRepeatMin, false>(Prop::RepeatMin),
    StructureRows::flag<&StructureQueryRepeatMinInherited, &StructureSetRepeatMinInherited>(Prop::RepeatMinInherited,
                                                                                            false),
    StructureRows::repeat<&StructureQueryRepeatMax, &StructureSetRepeatMax, true>(Prop::RepeatMax),
    StructureRows::flag<&StructureQueryRepeatMaxInherited, &StructureSetRepeatMaxInherited>(Prop::RepeatMaxInherited,
                                                                                            false),
    {Prop::CountElementIndex, [](const StructureNode &n) -> QVariant { return n.countElementIndex(); },
     [](StructureNode &n, const QVariant &v) { n.setCountElementIndex(v.toInt()); }},
    // None set anywhere reads as fixed order, big endian, unsigned.
    StructureRows::enumeration<ORDER_TYPE, &StructureQueryOrder, &StructureSetOrder, ORDER_TYPE_FIXED>(
        Prop::ElementOrder, false),
    StructureRows::flag<&StructureQueryOrderInherited, &StructureSetOrderInherited>(Prop::ElementOrderInherited, false),
    StructureRows::enumeration<ENDIAN_TYPE, &StructureQueryDefaultEndianess, &StructureSetDefaultEndianness,
                               ENDIAN_BIG>(Prop::DefaultEndian, false),
    StructureRows::flag<&StructureQueryDefaultEndianessInherited, &StructureSetDefaultEndianessInherited>(
        Prop::EndianInherited, false),
    StructureRows::enumeration<SIGNED_TYPE, &StructureQueryDefaultSigned, &StructureSetDefaultSigned,
                               SIGNED_TYPE_UNSIGNED>(Prop::DefaultSigned, false),
    StructureRows::flag<&StructureQueryDefaultSignedInherited, &StructureSetDefaultSignedInherited>(
        Prop::SignedInherited, false),
    StructureRows::codepage<&StructureQueryDefaultEncoding, &StructureSetDefaultEncoding>(Prop::DefaultEncoding),
    StructureRows::flag<&StructureQueryDefaultEncodingInherited, &StructureSetDefaultEncodingInherited>(
        Prop::EncodingInherited, false),
    // None set anywhere: every byte, as alignment 1 (the pane's choices
    // start there; 0 would show an empty choice).
    {Prop::Alignment,
     [](const StructureNode &n) -> QVariant {
         // Starts at 0 so that a failed query also ends up as 1. A stored 0 reads as 1, a stored 8
         // as 8; the lower limit applies to reading only, and the setter passes on what it is
         // given.
         UINT64 alignment = 0;
         RC rc = StructureQueryAlignment(n.structureHandle(), &alignment);
         if (rc != RC_SUCCESS)
             TRACE_RC(rc);
         return quint64(std::max<UINT64>(alignment, 1));
     },
     [](StructureNode &n, const QVariant &v) {
         RC rc = StructureSetAlignment(n.structureHandle(), v.toULongLong());
         if (rc != RC_SUCCESS)
             TRACE_RC(rc);
     }},
    StructureRows::flag<&StructureQueryAlignmentInherited, &StructureSetAlignmentInherited>(Prop::AlignmentInherited,
                                                                                            false),
    StructureRows::flag<&StructureQueryDebug, &StructureSetDebug>(Prop::Debug, false),
    StructureRows::flag<&StructureQueryDebugInherited, &StructureSetDebugInherited>(Prop::DebugInherited, false),
    StructureRows::color<&StructureQueryStrokeColor, &StructureSetStrokeColor, BlackRgbColor>(Prop::StrokeColor),
    StructureRows::flag<&StructureQueryStrokeColorInherited, &StructureSetStrokeColorInherited>(
        Prop::StrokeColorInherited, false),
    StructureRows::color<&StructureQueryFillColor, &StructureSetFillColor, WhiteRgbColor>(Prop::FillColor),
    StructureRows::flag<&StructureQueryFillColorInherited, &StructureSetFillColorInherited>(Prop::FillColorInherited,
                                                                                            false),
    {Prop::EndianEntry, &readStructureEntry<Prop::EndianInherited, Prop::DefaultEndian, &entryForEndian>,
     &writeStructureEntry<Prop::EndianEntry, ENDIAN_TYPE, &endianForEntry, &StructureSetDefaultEndianness,
                          &StructureSetDefaultEndianessInherited>},
    {Prop::SignedEntry, &readStructureEntry<Prop::SignedInherited, Prop::DefaultSigned, &entryForSigned>,
     &writeStructureEntry<Prop::SignedEntry, SIGNED_TYPE, &signedForEntry, &StructureSetDefaultSigned,
                          &StructureSetDefaultSignedInherited>},
    {Prop::SuperStructureNames,
     &readStructureEntries<&StructureNode::countOfSuperStructures, &StructureNode::superStructureName>, nullptr},
    {Prop::BuildingBlockNames,
     &readStructureEntries<&StructureNode::countOfPotentialBuilingBlocks,
                           &StructureNode::objectInPotentialBuilingBlocksAtIndex>,
     nullptr},
    {Prop::CountElementNames,
     &readStructureEntries<&StructureNode::countOfPotentialCountElements,
                           &StructureNode::objectInPotentialCountElementsAtIndex>,
     nullptr},
    {Prop::EndianEntries,
     &readStructureEntries<&StructureNode::countOfEndianEntries, &StructureNode::objectInEndianEntriesAtIndex>,
     nullptr},
    {Prop::SignedEntries,
     &readStructureEntries<&StructureNode::countOfSignedEntries, &StructureNode::objectInSignedEntriesAtIndex>,
     nullptr},
};

} // namespace

// Turns a core change code into the property to announce. The table is indexed by the code itself,
// so its rows must keep the order of the core's list, and a code without a property needs a
// Prop::None row to hold its place.
Prop structureChangeProp(int code)
{
    // The table has 37 rows, codes 0 to 36. Code 19 gives Prop::Name, while -1 or 37 gives
    // Prop::None instead of reading outside the array.
    if (code < 0 || code >= int(std::size(kStructureChangeProps)))
        return Prop::None;
    return kStructureChangeProps[code];
}

// Takes the references first and enters the slot last, so the core never gets a pointer to a node
// that does not hold its structure. Each failure is traced and leaves an unattached node behind,
// which the caller can tell by attachedToCore().
StructureNode::StructureNode(HSTRUCTURE hStructure) : m_noParentStructure(tr("<none>"))
{
    RC rc = m_structure.Share(hStructure);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    HSTRUCTUREELEMENT hReferencing = nullptr;
    rc = StructureQueryReferencingElement(m_structure.get(), &hReferencing);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // An embedded structure has an element standing for it in the enclosing structure, and the
    // node holds that element as well. A structure without such an element leaves the member
    // empty, which is no failure.
    if (hReferencing != nullptr && (rc = m_referencingElement.Share(hReferencing)) != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // The slot is an untyped pointer, so the type stored must be the type read back: forHandle()
    // casts to GrammarNode first and only then asks for a StructureNode. Storing the derived
    // pointer directly would break that agreement.
    rc = StructureSetWrapper(m_structure.get(), static_cast<GrammarNode *>(this), &ObjectDestroyCallback, &structureChange);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // Set only once the slot is filled, because the destructor and forHandle() both rely on it.
    // The early returns above also skip the connection below, so the lists of an unattached node
    // do not follow changes.
    markAttached(true);
    // Lists follow every change of the node: their entries depend on the
    // structure's base, name, elements and defaults.
    connect(this, &GrammarNode::didChange, this, [this] {
        for (ChoiceList *list : std::as_const(m_lists))
            list->reload();
    });
}

// Empties the slot so that the core keeps no pointer to a dead node and no callback for it.
StructureNode::~StructureNode()
{
    setBeingDestroyed();
    // An unattached node must leave the slot alone, since it may belong to another node. The
    // handle is empty after removeObjectFromEnclosing(), which has already cleared the slot
    // itself.
    if (attachedToCore() && m_structure.get() != nullptr)
        StructureSetWrapper(m_structure.get(), nullptr, nullptr, nullptr);
}

// The one way to get from a structure to its node. It asks the slot first, so repeated calls give
// the same node as long as that node is attached, and pointers to nodes can be compared.
StructureNode *StructureNode::forHandle(HSTRUCTURE hStructure)
{
    void *pWrapper = nullptr;
    RC rc = StructureQueryWrapper(hStructure, &pWrapper);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // The slot may hold any GrammarNode; one that is not a structure node gives nullptr rather
    // than a wrongly typed pointer.
    if (pWrapper != nullptr)
        return qobject_cast<StructureNode *>(static_cast<GrammarNode *>(pWrapper));
    // The node is not stored here, as its constructor puts it into the slot. If that failed,
    // nobody owns the node, so it is deleted later by the event loop; the caller still gets a
    // pointer, valid until then, and must not keep it.
    auto *node = new StructureNode(hStructure);
    if (!node->attachedToCore())
        node->deleteLater();
    return node;
}

HGRAMMAR StructureNode::grammarHandle() const
{
    HGRAMMAR hGrammar = nullptr;
    RC rc = StructureQueryGrammar(m_structure.get(), &hGrammar);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    return hGrammar;
}

QVariant StructureNode::get(Prop prop) const
{
    // The table is asked first; a property without a row there falls back to the base class, which
    // answers the ones all nodes share. Rows may call get() again for another property, as the
    // entry readers do.
    return getThroughTable(kStructureProps, *this, prop, [&] { return GrammarNode::get(prop); });
}

void StructureNode::set(Prop prop, const QVariant &value)
{
    // Read-only properties and those of other kinds take no writes.
    setThroughTable(kStructureProps, *this, prop, value);
}

QString StructureNode::name() const
{
    // Gives the placeholder text for an unnamed structure, so this is a name to show and not one
    // to look a structure up by.
    return readText(&StructureQueryName, m_structure.get(), unnamedText());
}

// Checks the name in two stages. The core is first asked whether the name is free, which leads to
// a message if it is not; whatever else the core refuses shows up only when the name is set and
// leads to a beep.
void StructureNode::setName(const QString &name)
{
    // No handle means there is no name to set; the structure then keeps its old name without any
    // message.
    const Ref<HSTRING> hName = typedNameHandle(name);
    if (!hName)
        return;
    BOOL bValid = FALSE;
    RC rc = StructureQueryNewNameValid(m_structure.get(), hName.get(), &bValid);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    if (bValid == FALSE) {
        Alert alert;
        alert.icon = QMessageBox::Warning;
        alert.title = tr("Element with that name already exists");
        alert.informativeText = tr("Duplicate elements are not allowed.");
        alert.buttons = {tr("OK")};
        alert.objectName = QStringLiteral("DuplicateStructureName");
        // Told over the window typed into, without waiting: the name is
        // refused either way.
        Prompts::current().ask(QApplication::activeWindow(), alert, this, [](int) {});
        return;
    }
    rc = StructureSetName(m_structure.get(), hName.get());
    if (rc != RC_SUCCESS) {
        // The core refuses what it cannot take as a name (control
        // characters, an empty text): the user hears it.
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

QString StructureNode::displayValue() const
{
    HSTRUCTURE hBase = nullptr;
    RC rc = StructureQueryParent(m_structure.get(), &hBase);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QStringLiteral("");
    }
    return hBase != nullptr ? structureName(hBase) : QStringLiteral("");
}

QString StructureNode::helpAnchor() const { return QStringLiteral("VantorixIt_GrammarStructure"); }
QString StructureNode::icon() const { return QStringLiteral("Structure.png"); }

// Compares handles, not names: the start structure is the one whose handle the grammar returns. A
// node without a structure, or one without a grammar, is not the start.
bool StructureNode::isStartStructure() const
{
    if (m_structure.get() == nullptr)
        return false;
    const HGRAMMAR hGrammar = grammarHandle();
    if (hGrammar == nullptr)
        return false;
    HSTRUCTURE hStart = nullptr;
    RC rc = GrammarQueryStartNode(hGrammar, &hStart);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return hStart == m_structure.get();
}

bool StructureNode::displayBold() const { return isStartStructure(); }

// A failed query is traced and reads as no parent, since the handle then keeps its initial null.
// parentNode(), enclosingStructure() and parentName() treat a failure the same way.
bool StructureNode::hasParent() const
{
    HSTRUCTURE hBase = nullptr;
    RC rc = StructureQueryParent(m_structure.get(), &hBase);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return hBase != nullptr;
}

GrammarNode *StructureNode::parentNode() const
{
    HSTRUCTURE hBase = nullptr;
    RC rc = StructureQueryParent(m_structure.get(), &hBase);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    // The check for null comes first because forHandle() queries the handle it is given. The call
    // may create the parent's node if that one was not wrapped yet.
    return hBase != nullptr ? forHandle(hBase) : nullptr;
}

GrammarNode *StructureNode::enclosingStructure() const
{
    HSTRUCTURE hEnclosing = nullptr;
    RC rc = StructureQueryEnclosing(m_structure.get(), &hEnclosing);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return hEnclosing != nullptr ? forHandle(hEnclosing) : nullptr;
}

bool StructureNode::isBaseStructure() const
{
    BOOL b = FALSE;
    RC rc = StructureQueryIsBaseStructure(m_structure.get(), &b);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return b != FALSE;
}

QString StructureNode::parentName() const
{
    HSTRUCTURE hBase = nullptr;
    RC rc = StructureQueryParent(m_structure.get(), &hBase);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return hBase != nullptr ? structureName(hBase) : m_noParentStructure;
}

QString StructureNode::buildingBlockName() const
{
    HSTRUCTURE hBlock = nullptr;
    RC rc = StructureQueryBuildingBlock(m_structure.get(), &hBlock);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return hBlock != nullptr ? structureName(hBlock) : m_noParentStructure;
}

// Finds the structure behind a name picked in a pop-up or given for a new element. The handle
// returned is a plain one without a Ref around it, and the callers here use it at once and do not
// release it. An unknown name gives nullptr without a trace.
HSTRUCTURE StructureNode::topLevelStructureNamed(const QString &name) const
{
    const HGRAMMAR hGrammar = grammarHandle();
    const Ref<HSTRING> hName = StringBridge::stringHandle(name);
    if (hGrammar == nullptr || !hName)
        return nullptr;
    HSTRUCTURE hFound = nullptr;
    BOOL bFound = FALSE;
    RC rc = GrammarQueryNodeByName(hGrammar, hName.get(), &hFound, &bFound);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    return bFound != FALSE ? hFound : nullptr;
}

void StructureNode::setParentName(const QString &name)
{
    RC rc = RC_SUCCESS;
    // Compared with the same member that superStructureName() returns for entry 0, so the text
    // matches in any language. A new translation call here could differ if the language changed
    // after the node was made.
    if (name == m_noParentStructure) {
        // The structure keeps what it inherited as its own values.
        rc = StructureSetParent(m_structure.get(), nullptr, FALSE);
    } else {
        // A name that matches no structure changes nothing; it must not reach the core as null,
        // which would remove the present parent.
        const HSTRUCTURE hBase = topLevelStructureNamed(name);
        if (hBase == nullptr)
            return;
        rc = StructureSetParent(m_structure.get(), hBase, TRUE);
    }
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void StructureNode::setBuildingBlockName(const QString &name)
{
    HSTRUCTURE hBlock = nullptr;
    if (name != m_noParentStructure) {
        hBlock = topLevelStructureNamed(name);
        if (hBlock == nullptr)
            return;
    }
    RC rc = StructureSetBuildingBlock(m_structure.get(), hBlock);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QString StructureNode::length() const
{
    INT64 length = 0;
    HSTRING hExpression = nullptr;
    RC rc = StructureQueryLength(m_structure.get(), &length, &hExpression, nullptr, nullptr);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QStringLiteral("");
    }
    // An expression wins over the number. Without one, a length of 12 reads "12", while 0 or a
    // negative length reads as an empty text, so the field shows nothing rather than a length that
    // is none.
    if (hExpression != nullptr)
        return StringBridge::stringFromHandle(hExpression);
    return length >= 1 ? QString::number(static_cast<qlonglong>(length)) : QStringLiteral("");
}

void StructureNode::setLength(const QString &text)
{
    const Ref<HSTRING> hText = StringBridge::stringHandle(text);
    if (!hText)
        return;
    // The text always goes in as the expression, with 0 as the number, even if it is just "12";
    // interpreting it is left to the core. The unit is passed along unchanged because the core
    // sets length and unit in one call.
    RC rc = StructureSetLength(m_structure.get(), 0, hText.get(), static_cast<LENGTH_UNIT>(lengthUnit()));
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QList<HSTRUCTUREELEMENT> StructureNode::potentialCountElements() const
{
    if (m_structure.get() == nullptr)
        return {};
    return coreHandleList<HSTRUCTUREELEMENT>(&StructureQueryPotentialCountElements, m_structure.get());
}

QList<HSTRUCTURE> StructureNode::potentialParents() const
{
    if (m_structure.get() == nullptr)
        return {};
    return coreHandleList<HSTRUCTURE>(&StructureQueryPotentialParentStructures, m_structure.get());
}

int StructureNode::countElementIndex() const
{
    HSTRUCTUREELEMENT hCount = nullptr;
    RC rc = StructureQueryRepeatCountElement(m_structure.get(), &hCount);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    if (hCount == nullptr)
        return 0;
    const QList<HSTRUCTUREELEMENT> candidates = potentialCountElements();
    const qsizetype at = candidates.indexOf(hCount);
    // An element no longer among the candidates reads past the list.
    return at < 0 ? int(candidates.size()) + 1 : int(at) + 1;
}

void StructureNode::setCountElementIndex(int index)
{
    HSTRUCTUREELEMENT hCount = nullptr;
    // Entry 0 leaves the handle null, which clears the count element. Otherwise the entry is one
    // above the list position: with three candidates entry 3 takes the one at 2, and entry 4 is
    // refused because 3 is not below the size.
    if (index > 0) {
        const QList<HSTRUCTUREELEMENT> candidates = potentialCountElements();
        if (index - 1 >= candidates.size()) {
            TRACE_HIGH("Selected index '%d' higher than potential count elements '%d'", index,
                      int(candidates.size()));
            return;
        }
        hCount = candidates.at(index - 1);
    }
    RC rc = StructureSetRepeatCountElement(m_structure.get(), hCount);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

int StructureNode::countOfChildren() const
{
    int count = 0;
    RC rc = StructureQueryElementCount(m_structure.get(), &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return count;
}

bool StructureNode::isLeaf() const
{
    // An element count that cannot be read comes back as 0, so such a structure shows as a leaf.
    // Changes of the elements are announced as Prop::IsLeaf (code 33 in the table).
    return m_structure.get() == nullptr || countOfChildren() == 0;
}

// ---- Choice lists -----------------------------------------------------------

int StructureNode::countOfSuperStructures() const
{
    if (m_structure.get() == nullptr)
        return 0;
    if (!isBaseStructure())
        return 1;
    return 1 + int(potentialParents().size());
}

GrammarNode *StructureNode::objectInSuperStructuresAtIndex(int index) const
{
    if (index < 1 || !isBaseStructure())
        return nullptr;
    const QList<HSTRUCTURE> candidates = potentialParents();
    return index - 1 < candidates.size() ? forHandle(candidates.at(index - 1)) : nullptr;
}

QString StructureNode::superStructureName(int index) const
{
    if (index == 0)
        return m_noParentStructure;
    if (index < 0 || !isBaseStructure())
        return QString();
    const QList<HSTRUCTURE> candidates = potentialParents();
    return index - 1 < candidates.size() ? structureName(candidates.at(index - 1)) : QString();
}

int StructureNode::countOfPotentialBuilingBlocks() const
{
    if (m_structure.get() == nullptr)
        return 0;
    int count = 0;
    RC rc = StructureQueryPotentialBuildingBlockCount(m_structure.get(), &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return 1 + count;
}

QString StructureNode::objectInPotentialBuilingBlocksAtIndex(int index) const
{
    if (index == 0)
        return m_noParentStructure;
    HSTRUCTURE hCandidate = nullptr;
    // The core numbers its candidates from 0, so entry 1 asks for candidate 0. The index is not
    // checked here: one outside the range is left for the core to refuse, and that gives a null
    // text.
    RC rc = StructureQueryPotentialBuildingBlockByIndex(m_structure.get(), index - 1, &hCandidate);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return structureName(hCandidate);
}

int StructureNode::countOfPotentialCountElements() const
{
    if (m_structure.get() == nullptr)
        return 0;
    return 1 + int(potentialCountElements().size());
}

QString StructureNode::objectInPotentialCountElementsAtIndex(int index) const
{
    if (index == 0)
        return tr("<none>");
    const QList<HSTRUCTUREELEMENT> candidates = potentialCountElements();
    if (index < 0 || index - 1 >= candidates.size()) {
        TRACE_HIGH("Index '%d' higher than number of potential repeat count elements '%d'", index,
                  int(candidates.size()));
        return QString();
    }
    return elementName(candidates.at(index - 1));
}

int StructureNode::countOfCodepages()
{
    return int(codepageNames().size());
}

QString StructureNode::objectInCodepagesAtIndex(int index)
{
    return codepageNames().value(index);
}

// The entry texts are the core's words and stay untranslated.
QString StructureNode::objectInEndianEntriesAtIndex(int index) const
{
    switch (index) {
    case 0: {
        // The first entry also tells what the structure would get: with a big-endian default it
        // reads "derived (Big)", and without a usable value just "derived". This makes the text
        // change with the structure, so the list has to be reloaded.
        ENDIAN_TYPE endian = 0;
        if (StructureQueryDefaultEndianess(m_structure.get(), &endian) != RC_SUCCESS || endian == 0)
            return QStringLiteral("derived");
        return QStringLiteral("derived (%1)").arg(endian == ENDIAN_BIG ? QStringLiteral("Big") : QStringLiteral("Little"));
    }
    // The order of the fixed entries is a contract with entryForEndian() and endianForEntry(),
    // which turn values into positions and back. Swapping the texts alone would make the pop-up
    // write the opposite byte order.
    case 1:
        return QStringLiteral("Little");
    case 2:
        return QStringLiteral("Big");
    default:
        return QString();
    }
}

QString StructureNode::objectInSignedEntriesAtIndex(int index) const
{
    switch (index) {
    case 0: {
        // Works like the byte order above, but here signed comes first and unsigned second, in
        // step with entryForSigned() and signedForEntry().
        SIGNED_TYPE sign = SIGNED_TYPE_NONE;
        if (StructureQueryDefaultSigned(m_structure.get(), &sign) != RC_SUCCESS || sign == SIGNED_TYPE_NONE)
            return QStringLiteral("derived");
        return QStringLiteral("derived (%1)")
            .arg(sign == SIGNED_TYPE_UNSIGNED ? QStringLiteral("Unsigned") : QStringLiteral("Signed"));
    }
    case 1:
        return QStringLiteral("Signed");
    case 2:
        return QStringLiteral("Unsigned");
    default:
        return QString();
    }
}

// Lists are made on first request and kept, so views asking twice share one list. The node is the
// parent of each list, which therefore lives exactly as long as the functions it calls back into
// may be used.
ChoiceList *StructureNode::choiceList(Choices which)
{
    if (ChoiceList *list = m_lists.value(which))
        return list;
    ChoiceList *list = nullptr;
    switch (which) {
    case Choices::SuperStructures:
        list = new ChoiceList([this] { return countOfSuperStructures(); },
                              [this](int i) { return superStructureName(i); }, this);
        list->setObjectName(QStringLiteral("superStructures"));
        break;
    case Choices::PotentialBuildingBlocks:
        list = new ChoiceList([this] { return countOfPotentialBuilingBlocks(); },
                              [this](int i) { return objectInPotentialBuilingBlocksAtIndex(i); }, this);
        list->setObjectName(QStringLiteral("potentialBuilingBlocks"));
        break;
    case Choices::PotentialCountElements:
        list = new ChoiceList([this] { return countOfPotentialCountElements(); },
                              [this](int i) { return objectInPotentialCountElementsAtIndex(i); }, this);
        list->setObjectName(QStringLiteral("potentialCountElements"));
        break;
    case Choices::Codepages:
        // The code pages do not depend on the structure, so static functions serve here and
        // nothing is captured.
        list = new ChoiceList(&StructureNode::countOfCodepages, &StructureNode::objectInCodepagesAtIndex, this);
        list->setObjectName(QStringLiteral("codepages"));
        break;
    case Choices::EndianEntries:
        list = new ChoiceList([this] { return countOfEndianEntries(); },
                              [this](int i) { return objectInEndianEntriesAtIndex(i); }, this);
        list->setObjectName(QStringLiteral("endianEntries"));
        break;
    case Choices::SignedEntries:
        list = new ChoiceList([this] { return countOfSignedEntries(); },
                              [this](int i) { return objectInSignedEntriesAtIndex(i); }, this);
        list->setObjectName(QStringLiteral("signedEntries"));
        break;
    default:
        // An unknown kind returns before the insertion, so no null list gets into the map the
        // reload loop runs over.
        return nullptr;
    }
    m_lists.insert(which, list);
    return list;
}

// ---- Children -----------------------------------------------------------------

GrammarNode *StructureNode::objectInChildrenAtIndex(int index) const
{
    HSTRUCTUREELEMENT hElement = nullptr;
    RC rc = StructureQueryElementByIndex(m_structure.get(), index, &hElement);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    ELEMENT_TYPE type = ELEMENT_NONE;
    rc = StructureElementQueryType(hElement, &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // An embedded structure is shown by its own structure node, not by a node for the element that
    // holds it; StructureElementNode::forHandle() gives nullptr for such an element.
    // elementOfNode() is the way back from either kind of node to the element.
    if (type == ELEMENT_STRUCTURE) {
        HSTRUCTURE hEmbedded = nullptr;
        rc = StructureElementStructureQueryStructure(hElement, &hEmbedded);
        if (rc != RC_SUCCESS || hEmbedded == nullptr)
            return nullptr;
        return forHandle(hEmbedded);
    }
    return StructureElementNode::forHandle(hElement);
}

namespace {

// The element a node stands for in a structure: a structure node's
// referencing element, else the element node's own.
HSTRUCTUREELEMENT elementOfNode(GrammarNode *node)
{
    // The structure node must be asked for its referencing element because lists of children hold
    // elements, not structures. A top-level handle without such an element gives null, which
    // insertObjectInChildrenAtIndex() refuses.
    if (auto *structure = qobject_cast<StructureNode *>(node)) {
        HSTRUCTUREELEMENT hElement = nullptr;
        if (structure->structureHandle() == nullptr ||
            StructureQueryReferencingElement(structure->structureHandle(), &hElement) != RC_SUCCESS)
            return nullptr;
        return hElement;
    }
    if (auto *element = qobject_cast<StructureElementNode *>(node))
        return element->elementHandle();
    return nullptr;
}

} // namespace

void StructureNode::insertObjectInChildrenAtIndex(GrammarNode *node, int index)
{
    // Moves an existing element, or places a copied one, at the index. The element is worked out
    // from the node first, so structure nodes and element nodes can be inserted alike.
    const HSTRUCTUREELEMENT hElement = elementOfNode(node);
    if (hElement == nullptr) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    // Our reference keeps the element alive through the insertion; the
    // structure takes its own, so ours goes when we return.
    Ref<HSTRUCTUREELEMENT> hold;
    RC rc = hold.Share(hElement);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // The element must leave its old structure before it can enter this one. If that fails, the
    // insertion is not tried and the element stays where it was.
    rc = StructureElementSetParent(hElement, nullptr);
    if (rc == RC_SUCCESS)
        rc = StructureInsertElementAtIndex(m_structure.get(), hElement, index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void StructureNode::removeObjectFromChildrenAtIndex(int index)
{
    // The element leaving lets its wrappers go, or they and the element
    // would keep each other alive.
    HSTRUCTUREELEMENT hElement = nullptr;
    // Done before the deletion, because the index leads to the element only while it is still in
    // the list. If the lookup fails, the deletion is tried all the same and reports its own error.
    if (StructureQueryElementByIndex(m_structure.get(), index, &hElement) == RC_SUCCESS && hElement != nullptr)
        detachElementWrappers(hElement);
    RC rc = StructureDeleteElementAtIndex(m_structure.get(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

int StructureNode::indexOfObject(GrammarNode *node) const
{
    const HSTRUCTUREELEMENT hElement = elementOfNode(node);
    int index = 0;
    BOOL bFound = FALSE;
    RC rc = StructureQueryIndexForElement(m_structure.get(), hElement, &index, &bFound);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return bFound != FALSE ? index : 0;
}

// ---- New elements ---------------------------------------------------------------

QString StructureNode::elementNameForType(int type)
{
    // Gives the translated base name for a new element. Types not listed share the general text,
    // so the result is never empty.
    switch (type) {
    case ELEMENT_BINARY:
        return tr("new binary");
    case ELEMENT_CUSTOM:
        return tr("new custom element");
    case ELEMENT_NUMBER:
        return tr("new number");
    case ELEMENT_STRING:
        return tr("new string");
    case ELEMENT_OFFSET:
        return tr("new offset");
    case ELEMENT_SCRIPT:
        return tr("new script");
    case ELEMENT_STRUCTURE:
        return tr("new structure");
    case ELEMENT_STRUCTURE_REF:
        return tr("new struct ref");
    default:
        return tr("new element");
    }
}

void StructureNode::insertStructureElementOfType(int type, int index)
{
    // Kept in a variable because the core receives a bare pointer into it, which must stay valid
    // for the whole call. The new element is created inside the core, so no reference is left to
    // release here.
    const QByteArray base = elementNameForType(type).toUtf8();
    RC rc = StructureInsertElementOfType(m_structure.get(), static_cast<ELEMENT_TYPE>(type), base.constData(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// Creates an offset or a structure reference that points at the named structure and carries its
// name. Everything is set up before the insertion, so the element enters the structure complete.
// Our reference is dropped on every way out.
void StructureNode::insertNewReferringElement(ELEMENT_TYPE type, const QString &structureName, int index)
{
    const Ref<HSTRING> hName = StringBridge::stringHandle(structureName);
    if (!hName)
        return;
    Ref<HSTRUCTUREELEMENT> hElement;
    RC rc = StructureElementCreate(hElement.out(), type, hName.get(), TRUE);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    if (const HSTRUCTURE hTarget = topLevelStructureNamed(structureName)) {
        // The two types keep their target in different places and need different setters. Any type
        // but ELEMENT_OFFSET takes the second one, so the function serves these two types only.
        rc = type == ELEMENT_OFFSET ? StructureElementOffsetSetReferencedStructure(hElement.get(), hTarget)
                                    : StructureElementStructureRefSetStructure(hElement.get(), hTarget);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    } else {
        TRACE_HIGH("Error finding referenced structure '%s' of new structure reference element",
                  structureName.toUtf8().constData());
    }
    // In a structure with variable order a new reference starts as optional, with a minimum of 0.
    // Offsets, and references in a fixed order, keep the minimum they were created with.
    if (type == ELEMENT_STRUCTURE_REF && get(Prop::ElementOrder).toInt() == ORDER_TYPE_VARIABLE) {
        rc = StructureElementSetRepeatMin(hElement.get(), 0, nullptr);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    rc = StructureInsertElementAtIndex(m_structure.get(), hElement.get(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void StructureNode::insertOffset(const QString &structureName, int index)
{
    insertNewReferringElement(ELEMENT_OFFSET, structureName, index);
}

void StructureNode::insertStructureRef(const QString &structureName, int index)
{
    insertNewReferringElement(ELEMENT_STRUCTURE_REF, structureName, index);
}

void StructureNode::insertCustomElement(HSCRIPT hScript, int index)
{
    const Ref<HSTRING> hName = StringBridge::stringHandle(elementNameForType(ELEMENT_CUSTOM));
    Ref<HSTRUCTUREELEMENT> hElement;
    RC rc = StructureElementCreateCustom(hElement.out(), hName.get(), hScript);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    rc = StructureInsertElementAtIndex(m_structure.get(), hElement.get(), index);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QString StructureNode::uniqueElementName() const
{
    // The base name goes in as UTF-8 and the core returns the name to use. The handle comes with a
    // reference, which the Ref releases after the text has been taken from it.
    const QByteArray base = tr("new element").toUtf8();
    Ref<HSTRING> hName;
    RC rc = StructureQueryNewElementName(m_structure.get(), base.constData(), TRUE, hName.out());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return StringBridge::stringFromHandle(hName.get());
}

// Asks the core about two structures. A node of any other kind has no place in that relation and
// gives false, as does a failed query.
bool StructureNode::isAncestorOf(GrammarNode *node) const
{
    auto *other = qobject_cast<StructureNode *>(node);
    BOOL b = FALSE;
    if (other == nullptr || StructureQueryIsAncestor(m_structure.get(), other->structureHandle(), &b) != RC_SUCCESS)
        return false;
    return b != FALSE;
}

bool StructureNode::isEnclosing(GrammarNode *node) const
{
    auto *other = qobject_cast<StructureNode *>(node);
    BOOL b = FALSE;
    if (other == nullptr || StructureQueryIsEnclosing(m_structure.get(), other->structureHandle(), &b) != RC_SUCCESS)
        return false;
    return b != FALSE;
}

void StructureNode::removeObjectFromEnclosing()
{
    if (m_structure.get() == nullptr)
        return;
    // This node and the wrappers of everything inside go with the structure.
    detachStructureWrappers(m_structure.get());
    // The node's own reference keeps the handle valid through this call, even if the enclosing
    // structure held the last other one. That is why the members are reset after the deletion and
    // not before it.
    BOOL bFound = FALSE;
    RC rc = StructureDeleteFromStructure(m_structure.get(), &bFound);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // Both our references go now: the node is on its way out and would
    // otherwise keep the deleted structure alive until it is destroyed.
    m_structure.reset();
    m_referencingElement.reset();
}

GrammarNode *StructureNode::copy() const
{
    Ref<HSTRUCTURE> copy;
    RC rc = StructureCreateCopy(copy.out(), m_structure.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // The new node takes its own reference in its constructor, before the local one is released on
    // return. The copy belongs to no structure yet; insertObjectInChildrenAtIndex() can place it.
    return new StructureNode(copy.get());
}

void detachElementWrappers(HSTRUCTUREELEMENT hElement)
{
    if (hElement == nullptr)
        return;
    // Each call starts with an empty set, because structures wrapped again after an earlier walk
    // must be visited again.
    QSet<HSTRUCTURE> seen;
    detachElement(hElement, seen);
}

void detachStructureWrappers(HSTRUCTURE hStructure)
{
    QSet<HSTRUCTURE> seen;
    detachStructure(hStructure, seen);
}

// Empties the slots of a whole grammar before it is released. Every wrapper holds a reference into
// the grammar, so a single one left in place could keep it alive.
void detachGrammarWrappers(HGRAMMAR hGrammar)
{
    if (hGrammar == nullptr)
        return;
    HSTRUCTURE hRoot = nullptr;
    RC rc = GrammarQueryRootNode(hGrammar, &hRoot);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    QSet<HSTRUCTURE> seen;
    // The walk starts at the root and reaches the other structures as elements embedded below it.
    // One set serves the whole grammar, and a null root ends the walk at once.
    detachStructure(hRoot, seen);
}

} // namespace vx::grammar
