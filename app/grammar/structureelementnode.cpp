/*
 * Wraps one element of the grammar core as a node: reads and writes go to the core through the
 * element handle, and the core's change callbacks come back as property notices. The node
 * registers itself in the element's wrapper slot, which is how forHandle finds an existing node
 * before it builds one of the fitting kind. Access by property runs through kElementProps, whose
 * rows use either the node's own getters and setters or a core query and setter directly. The node
 * holds its own reference to the element; on removal the wrappers are detached first, then the
 * element is deleted, then the reference is dropped.
 */
#include "structureelementnode.h"

#include <iterator>

#include "maskvalues.h"
#include "nodetext.h"
#include "proptable.h"
#include "platform/prompts.h"
#include "text/stringbridge.h"
#include "structurenode.h"
#include "elementvalues.h"
#include "grammar.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "wykstring.h"

namespace vx::grammar {

namespace {

// The property each STRUCTURE_ELEMENT_CHANGE code announces (index = code).
const Prop kElementChangeProps[] = {
    Prop::None,                // 0 comment
    Prop::Description,         // 1
    Prop::DisplayType,         // 2
    Prop::None,                // 3 display inherited
    Prop::None,                // 4 additional offset
    Prop::None,                // 5 additional offset inherited
    Prop::None,                // 6 delimiter
    Prop::None,                // 7 delimiter inherited
    Prop::Encoding,            // 8
    Prop::None,                // 9 encoding inherited
    Prop::Endian,              // 10
    Prop::None,                // 11 endian inherited
    Prop::FollowNullReference, // 12
    Prop::Length,              // 13
    Prop::None,                // 14 length inherited
    Prop::Name,                // 15
    Prop::None,                // 16 number type
    Prop::None,                // 17 number type inherited
    Prop::Parent,              // 18
    Prop::Masks,               // 19
    Prop::MustMatch,           // 20
    Prop::MinValue,            // 21
    Prop::MaxValue,            // 22
    Prop::FixedValues,         // 23
    Prop::None,                // 24 not used by the core
    Prop::FixedValues,         // 25 fixed values inherited
    Prop::None,                // 26 not used by the core
    Prop::RepeatMin,           // 27
    Prop::RepeatMax,           // 28
    Prop::Signed,              // 29
    Prop::None,                // 30 signed inherited
    Prop::FillColor,           // 31
    Prop::None,                // 32 script source
    Prop::None,                // 33 script
    Prop::ScriptEngine,        // 34
    Prop::StringType,          // 35
    Prop::StrokeColor,         // 36
    Prop::None,                // 37 type identifier
    Prop::None,                // 38 file extension
    Prop::None,                // 39 file name
    Prop::None,                // 40 referenced size element
    Prop::None,                // 41 referenced structure
    Prop::RelativeToNodeIndex, // 42
    Prop::None,                // 43 result modifier
    Prop::None,                // 44 type
    Prop::Unused,              // 45
};

// The change callback setWrapper registers with the core. It returns success in every case, so a
// change that has no property or no node is not reported to the core as an error.
RC elementChange(HSTRUCTUREELEMENT hElement, BOOL bWill, STRUCTURE_ELEMENT_CHANGE change)
{
    const Prop prop = elementChangeProp(static_cast<int>(change));
    // Leaving before the lookup matters, since forHandle builds a node when the slot is empty.
    // Code 3, for example, maps to None and ends here.
    if (prop == Prop::None)
        return RC_SUCCESS;
    if (StructureElementNode *node = StructureElementNode::forHandle(hElement))
        node->announceFromCore(bWill != FALSE, prop);
    return RC_SUCCESS;
}

} // namespace

Prop elementChangeProp(int code)
{
    // The table has 46 entries, so codes 0 to 45 are looked up, while -1 or 46 gives None. A new
    // entry must sit at the position of its code.
    if (code < 0 || code >= int(std::size(kElementChangeProps)))
        return Prop::None;
    return kElementChangeProps[code];
}

StructureElementNode::StructureElementNode(HSTRUCTUREELEMENT hElement)
{
    // When the reference cannot be taken, the node is not registered in the wrapper slot either.
    RC rc = m_element.Share(hElement);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    setWrapper();
}

StructureElementNode::~StructureElementNode()
{
    setBeingDestroyed();
    // Deleted while still in the slot (only by an owner that bypasses the
    // event loop): empty the slot so the core never calls a dead wrapper.
    if (attachedToCore() && m_element.get() != nullptr)
        StructureElementSetWrapper(m_element.get(), nullptr, nullptr, nullptr);
    // The reference goes last because emptying the slot above still needs the element.
    releaseElement();
}

// Runs twice for a removed node: first from removeObjectFromEnclosing, then from the destructor.
void StructureElementNode::releaseElement()
{
    m_element.reset();
}

void StructureElementNode::setWrapper()
{
    if (m_element.get() == nullptr)
        return;
    // The slot holds an untyped pointer, so the node is stored as a GrammarNode pointer and
    // forHandle casts it back to exactly that type. Storing another class's pointer could give a
    // different address and break that cast.
    RC rc = StructureElementSetWrapper(m_element.get(), static_cast<GrammarNode *>(this), &ObjectDestroyCallback,
                                       &elementChange);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // Marked only once the core has accepted the wrapper; the destructor relies on this to decide
    // whether there is a slot to empty.
    markAttached(true);
}

// Returns the node of an element, building one when the slot is empty. The result is nullptr when
// a query fails or no node can be made, so callers have to check it.
StructureElementNode *StructureElementNode::forHandle(HSTRUCTUREELEMENT hElement)
{
    void *pWrapper = nullptr;
    RC rc = StructureElementQueryWrapper(hElement, &pWrapper);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // A filled slot is final: if its wrapper is not an element node, the cast gives nullptr and no
    // second node is built.
    if (pWrapper != nullptr)
        return qobject_cast<StructureElementNode *>(static_cast<GrammarNode *>(pWrapper));
    ELEMENT_TYPE type = ELEMENT_NONE;
    rc = StructureElementQueryType(hElement, &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    StructureElementNode *node = newElementNodeOfType(type, hElement);
    // A node that did not get into the slot could not be found again by a later call. Deferred
    // deletion lets the caller use it for now, but the pointer must not be kept past the return to
    // the event loop.
    if (node != nullptr && !node->attachedToCore())
        node->deleteLater();
    return node;
}

// A list separate from the texts in displayValue, which words some kinds differently, such as
// "Structure Ref".
QStringList StructureElementNode::types()
{
    return {tr("Binary"), tr("Bit Field"), tr("Grammar Reference"), tr("Number"),
            tr("String"), tr("Offset"), tr("Structure Reference"), tr("Custom")};
}

// The core's type value as an int. 0 stands both for a node without an element and for a failed
// query.
int StructureElementNode::type() const
{
    if (m_element.get() == nullptr)
        return 0;
    ELEMENT_TYPE type = ELEMENT_NONE;
    RC rc = StructureElementQueryType(m_element.get(), &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return type;
}

QString StructureElementNode::name() const
{
    // The placeholder appears only when the query succeeds without a name; a failed query reads as
    // a null string.
    return readText(&StructureElementQueryName, m_element.get(), unnamedText());
}

void StructureElementNode::setName(const QString &name)
{
    const Ref<HSTRING> hName = typedNameHandle(name);
    // typedNameHandle has already beeped for text that cannot be a name, so there is no second
    // beep here.
    if (!hName)
        return;
    // No notice is sent from here: the Name property is announced through the core's change code
    // 15. A name the core refuses beeps and is otherwise dropped.
    RC rc = StructureElementSetName(m_element.get(), hName.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

int StructureElementNode::lengthUnit() const
{
    LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
    // Number and expression are passed as nullptr because only the unit is wanted. The unit starts
    // as bytes, which is what a failed query that leaves it alone reads as.
    RC rc = StructureElementQueryLength(m_element.get(), nullptr, nullptr, &unit);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return unit;
}

void StructureElementNode::setLengthUnit(int unit)
{
    // No code in kElementChangeProps maps to LengthUnit, so the node has to announce this change
    // itself. Its row in kElementProps is not marked as announced, which avoids a second notice.
    announcedChange(Prop::LengthUnit, [&] {
        RC rc = StructureElementSetLengthUnit(m_element.get(), static_cast<LENGTH_UNIT>(unit));
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    });
}

GrammarNode *StructureElementNode::parentNode() const
{
    HSTRUCTUREELEMENT hParent = nullptr;
    RC rc = StructureElementQueryParent(m_element.get(), &hParent);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // Going through forHandle can build a node for the parent. Where only its existence matters,
    // hasParent answers without doing so.
    return hParent != nullptr ? forHandle(hParent) : nullptr;
}

bool StructureElementNode::hasParent() const
{
    HSTRUCTUREELEMENT hParent = nullptr;
    RC rc = StructureElementQueryParent(m_element.get(), &hParent);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return hParent != nullptr;
}

// Unlike parentNode, which leads to another element, this leads to the structure that contains the
// element.
GrammarNode *StructureElementNode::enclosingStructure() const
{
    HSTRUCTURE hStructure = nullptr;
    RC rc = StructureElementQueryEnclosingStructure(m_element.get(), &hStructure);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    return hStructure != nullptr ? StructureNode::forHandle(hStructure) : nullptr;
}

// A successful read gives text even for a plain number: a stored 12 reads as "12". An invalid
// QVariant means the query failed.
QVariant StructureElementNode::length() const
{
    INT64 length = 0;
    HSTRING hExpression = nullptr;
    RC rc = StructureElementQueryLength(m_element.get(), &length, &hExpression, nullptr);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QVariant();
    }
    return numberOrExpression(length, hExpression);
}

// The type of the value decides how it is stored. An integer 12 is stored as the number 12, while
// the text "12" has to pass checkExpression and is stored as an expression.
void StructureElementNode::setLength(const QVariant &value)
{
    // The core setter takes length and unit together, so the current unit is read first and handed
    // back unchanged.
    const LENGTH_UNIT unit = static_cast<LENGTH_UNIT>(lengthUnit());
    // A number is stored as it is; anything else is an expression that must
    // pass the check first.
    if (isNumberVariant(value)) {
        RC rc = StructureElementSetLength(m_element.get(), value.toLongLong(), nullptr, unit);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        return;
    }
    const QString text = value.toString();
    // Text that fails the check leaves the stored length as it was.
    if (!checkExpression(text))
        return;
    const Ref<HSTRING> hText = StringBridge::stringHandle(text);
    if (!hText)
        return;
    // The 0 is only a filler: length() prefers the expression whenever there is one.
    RC rc = StructureElementSetLength(m_element.get(), 0, hText.get(), unit);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// Constant here, yet a write to LengthInherited still announces LengthEnabled as one of its
// dependents.
bool StructureElementNode::lengthEnabled() const
{
    return true;
}

// This count is also what the FixedValues property reads as; the values themselves come from
// objectInFixedValuesAtIndex. A failed query looks the same as having none.
int StructureElementNode::countOfFixedValues() const
{
    int count = 0;
    RC rc = StructureElementQueryFixedValueCount(m_element.get(), &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return count;
}

FixedValue *StructureElementNode::objectInFixedValuesAtIndex(int index) const
{
    HVALUE hValue = nullptr;
    RC rc = StructureElementQueryFixedValue(m_element.get(), index, &hValue);
    // A failed query and a missing value are treated alike, so callers should stay within 0 and
    // countOfFixedValues() - 1.
    if (rc != RC_SUCCESS || hValue == nullptr) {
        TRACE_FATAL("No fixed value at index '%d'", index);
        return nullptr;
    }
    return FixedValue::forHandle(hValue, m_element.get(), attachedToCore());
}

int StructureElementNode::countOfChildren() const
{
    // Only an embedded structure has children. A structure reference is not followed, so it counts
    // 0 and shows as a leaf.
    if (type() != ELEMENT_STRUCTURE)
        return 0;
    HSTRUCTURE hStructure = nullptr;
    RC rc = StructureElementStructureQueryStructure(m_element.get(), &hStructure);
    // An element without a structure yet is an ordinary case and is not traced; only a failed
    // query is.
    if (rc != RC_SUCCESS || hStructure == nullptr) {
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        return 0;
    }
    int count = 0;
    rc = StructureQueryElementCount(hStructure, &count);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return count;
}

// An embedded structure with no elements is a leaf too, as is an element whose count could not be
// read.
bool StructureElementNode::isLeaf() const
{
    return countOfChildren() == 0;
}

QString StructureElementNode::displayValue() const
{
    switch (type()) {
    case ELEMENT_NONE:
        return tr("None");
    case ELEMENT_BINARY:
        return tr("Binary");
    case ELEMENT_NUMBER:
        return tr("Number");
    case ELEMENT_STRING:
        return tr("String");
    case ELEMENT_OFFSET:
        return tr("Offset");
    case ELEMENT_STRUCTURE:
        return tr("Structure");
    case ELEMENT_STRUCTURE_REF:
        return tr("Structure Ref");
    // A type without a case above gives a null string, not "None".
    default:
        return QString();
    }
}

QString StructureElementNode::icon() const
{
    return QStringLiteral("StructureElement.png");
}

namespace {

using ElementPropRow = PropRow<StructureElementNode>;
using HElement = HSTRUCTUREELEMENT;

// The names of the top-level structures of the element's grammar.
QStringList grammarStructureNames(const StructureElementNode &node)
{
    QStringList names;
    HGRAMMAR hGrammar = nullptr;
    // The handle is tested before the query uses it. A missing grammar gives an empty list without
    // a trace.
    if (node.elementHandle() == nullptr || StructureElementQueryGrammar(node.elementHandle(), &hGrammar) != RC_SUCCESS ||
        hGrammar == nullptr)
        return names;
    int count = 0;
    RC rc = GrammarQueryNodeCount(hGrammar, &count);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    // Nodes without a readable name are skipped, so a position in the result is not a grammar
    // index: for A, an unnamed one and B the list is A, B, with B at 1 instead of 2.
    for (int i = 0; i < count; ++i) {
        HSTRUCTURE hStructure = nullptr;
        if (GrammarQueryNodeByIndex(hGrammar, i, &hStructure) == RC_SUCCESS) {
            const QString name = readText(&StructureQueryName, hStructure);
            if (!name.isNull())
                names << name;
        }
    }
    return names;
}

using ElementRows = CoreRows<StructureElementNode, HElement>;

// The properties every element kind shares.  The ones without a row are
// the abstract node's (icon, leaf, parent ...).
const ElementPropRow kElementProps[] = {
    {Prop::Name, [](const StructureElementNode &n) -> QVariant { return n.name(); },
     [](StructureElementNode &n, const QVariant &v) { n.setName(v.toString()); }},
    ElementRows::description<&StructureElementQueryDescription, &StructureElementSetDescription>(),
    {Prop::Type, [](const StructureElementNode &n) -> QVariant { return n.type(); }, nullptr},
    {Prop::Handle, [](const StructureElementNode &n) { return QVariant::fromValue(n.handle()); }, nullptr},
    {Prop::DisplayValue, [](const StructureElementNode &n) -> QVariant { return n.displayValue(); }, nullptr},
    {Prop::Length, [](const StructureElementNode &n) { return n.length(); },
     [](StructureElementNode &n, const QVariant &v) { n.setLength(v); }},
    {Prop::LengthUnit, [](const StructureElementNode &n) -> QVariant { return n.lengthUnit(); },
     [](StructureElementNode &n, const QVariant &v) { n.setLengthUnit(v.toInt()); }},
    ElementRows::flag<&StructureElementQueryLengthInherited, &StructureElementSetLengthInherited>(
        Prop::LengthInherited, true, Prop::LengthEnabled, Prop::LengthUnit, Prop::Length),
    {Prop::LengthEnabled, [](const StructureElementNode &n) -> QVariant { return n.lengthEnabled(); }, nullptr},
    ElementRows::repeat<&StructureElementQueryRepeatMin, &StructureElementSetRepeatMin, false>(Prop::RepeatMin),
    ElementRows::flag<&StructureElementQueryRepeatMinInherited, &StructureElementSetRepeatMinInherited>(
        Prop::RepeatMinInherited, true),
    ElementRows::repeat<&StructureElementQueryRepeatMax, &StructureElementSetRepeatMax, true>(Prop::RepeatMax),
    ElementRows::flag<&StructureElementQueryRepeatMaxInherited, &StructureElementSetRepeatMaxInherited>(
        Prop::RepeatMaxInherited, true),
    ElementRows::flag<&StructureElementQueryMustMatch, &StructureElementSetMustMatch>(Prop::MustMatch, true),
    ElementRows::color<&StructureElementQueryStrokeColor, &StructureElementSetStrokeColor, BlackRgbColor>(
        Prop::StrokeColor),
    ElementRows::flag<&StructureElementQueryStrokeColorInherited, &StructureElementSetStrokeColorInherited>(
        Prop::StrokeColorInherited, true),
    ElementRows::color<&StructureElementQueryFillColor, &StructureElementSetFillColor, WhiteRgbColor>(Prop::FillColor),
    ElementRows::flag<&StructureElementQueryFillColorInherited, &StructureElementSetFillColorInherited>(
        Prop::FillColorInherited, true),
    {Prop::FixedValues, [](const StructureElementNode &n) -> QVariant { return n.countOfFixedValues(); }, nullptr},
    ElementRows::flag<&StructureElementQueryFixedValuesInherited, &StructureElementSetFixedValuesInherited>(
        Prop::FixedValuesInherited, true),
    {Prop::StructureNames, [](const StructureElementNode &n) -> QVariant { return grammarStructureNames(n); }, nullptr},
};

} // namespace

// Properties without a row fall through to the base class, which the lambda calls only in that
// case.
QVariant StructureElementNode::get(Prop prop) const
{
    return getThroughTable(kElementProps, *this, prop, [&] { return GrammarNode::get(prop); });
}

// For a row with dependents the notices nest. Writing LengthInherited announces the coming change
// of LengthEnabled, LengthUnit and Length, performs the announced write, then reports Length,
// LengthUnit and LengthEnabled as done. The result of setThroughTable is ignored, so a write to a
// read-only property such as Type ends silently.
void StructureElementNode::set(Prop prop, const QVariant &value)
{
    // Properties of other kinds take no writes here.
    setThroughTable(kElementProps, *this, prop, value);
}

// Deletes the element from its structure in the core. Afterwards the node object still exists but
// has no handle, so type() gives 0.
void StructureElementNode::removeObjectFromEnclosing()
{
    // A second call after a successful removal ends here, since the handle has been released.
    if (m_element.get() == nullptr)
        return;
    // This node and the wrappers of the element's values, masks and
    // embedded structure go with it.
    detachElementWrappers(m_element.get());
    // Needs the handle, so our reference may be dropped only after this call. If the deletion
    // fails, the node keeps its reference.
    RC rc = StructureElementDeleteFromStructure(m_element.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // Our own reference goes with the handle, or the element would outlive
    // every holder.
    releaseElement();
}

// Copies the element in the core and wraps the copy in a node of the same kind. Unlike forHandle,
// it does not schedule a node that failed to attach for deletion. The result can be nullptr, so
// callers have to check it.
GrammarNode *StructureElementNode::copy() const
{
    Ref<HSTRUCTUREELEMENT> copy;
    RC rc = StructureElementCreateCopy(copy.out(), m_element.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    // The node takes its own reference; the copy's first one goes here.
    return newElementNodeOfType(type(), copy.get());
}

} // namespace vx::grammar
