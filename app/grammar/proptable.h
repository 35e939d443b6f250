// The property tables of the node kinds: one row per property with how it
// reads and writes, and readers and writers for the properties that go
// through one core call each (a flag, an enumeration, a text).
#pragma once

#include <QVariant>

#include <cstddef>
#include <iterator>

#include "grammar/nodeproperty.h"
#include "grammar/nodetext.h"
#include "platform/prompts.h"
#include "text/stringbridge.h"
#include "ownership.h"
#include "rc.h"
#include "trace.h"

namespace vx::grammar {

template <class Node>
struct PropRow {
    Prop prop;
    QVariant (*read)(const Node &);
    // nullptr: the property is read-only.
    void (*write)(Node &, const QVariant &);
    // Whether the node announces the write itself (announcedChange): the
    // core announces it under another code or not at all.
    bool announced = false;
    // Properties whose values follow from this one, announced around the
    // write (will in this order, did in reverse).
    Prop dependents[4] = {};
};

template <class Node, std::size_t N>
const PropRow<Node> *findPropRow(const PropRow<Node> (&table)[N], Prop prop)
{
    for (const PropRow<Node> &row : table) {
        if (row.prop == prop)
            return &row;
    }
    return nullptr;
}

// The property read through the node's table, or through `inherited` (the
// base class's get) for a property the table lacks.
template <class Node, std::size_t N, class Inherited>
QVariant getThroughTable(const PropRow<Node> (&table)[N], const Node &node, Prop prop, Inherited &&inherited)
{
    if (const PropRow<Node> *row = findPropRow(table, prop))
        return row->read(node);
    return inherited();
}

// The property written through the node's table with its notices; false
// when the table lacks it (a read-only row takes the write and ignores it).
template <class Node, std::size_t N>
bool setThroughTable(const PropRow<Node> (&table)[N], Node &node, Prop prop, const QVariant &value)
{
    const PropRow<Node> *row = findPropRow(table, prop);
    if (row == nullptr)
        return false;
    if (row->write == nullptr)
        return true;
    if (!row->announced) {
        row->write(node, value);
        return true;
    }
    std::size_t n = 0;
    while (n < std::size(row->dependents) && row->dependents[n] != Prop::None)
        node.announce(true, row->dependents[n++]);
    node.announcedChange(row->prop, [&] { row->write(node, value); });
    while (n > 0)
        node.announce(false, row->dependents[--n]);
    return true;
}

// The core object a node wraps, as the core functions take it.
template <class H, class Node>
H coreHandleOf(const Node &node)
{
    return static_cast<H>(node.handle());
}

template <class Node, class H, RC (*Query)(H, BOOL *)>
QVariant readCoreFlag(const Node &node)
{
    BOOL b = FALSE;
    RC rc = Query(coreHandleOf<H>(node), &b);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return b != FALSE;
}

template <class Node, class H, RC (*Set)(H, BOOL)>
void writeCoreFlag(Node &node, const QVariant &value)
{
    RC rc = Set(coreHandleOf<H>(node), value.toBool() ? TRUE : FALSE);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// An enumeration read as int; 0 (none set) reads as `zeroReadsAs`.
template <class Node, class H, class E, RC (*Query)(H, E *), int zeroReadsAs = 0>
QVariant readCoreEnum(const Node &node)
{
    E e = E(0);
    RC rc = Query(coreHandleOf<H>(node), &e);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return int(e) == 0 && zeroReadsAs != 0 ? zeroReadsAs : int(e);
}

template <class Node, class H, class E, RC (*Set)(H, E)>
void writeCoreEnum(Node &node, const QVariant &value)
{
    RC rc = Set(coreHandleOf<H>(node), E(value.toInt()));
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// A text; none reads as a null QString.
template <class Node, class H, RC (*Query)(H, HSTRING *)>
QVariant readCoreText(const Node &node)
{
    return readText(Query, coreHandleOf<H>(node));
}

// A null QVariant clears the text; the core keeps a copy of any other.
template <class Node, class H, RC (*Set)(H, HSTRING)>
void writeCoreText(Node &node, const QVariant &value)
{
    Ref<HSTRING> hText;
    if (!value.isNull() && !(hText = StringBridge::stringHandle(value.toString())))
        return;
    RC rc = Set(coreHandleOf<H>(node), hText.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// A colour; none set reads as `Fallback`.
template <class Node, class H, RC (*Query)(H, const RGB_COLOR **), const RGB_COLOR &Fallback>
QVariant readCoreColor(const Node &node)
{
    return readColor(Query, coreHandleOf<H>(node), Fallback);
}

template <class Node, class H, RC (*Set)(H, const RGB_COLOR *)>
void writeCoreColor(Node &node, const QVariant &value)
{
    writeColor(Set, coreHandleOf<H>(node), value.value<QColor>());
}

// A repeat count as text; `unlimited` lets the word for no limit through.
template <class Node, class H, RC (*Query)(H, INT64 *, HSTRING *, HEXPRESSIONEVALUATOR *)>
QVariant readCoreRepeat(const Node &node)
{
    return readRepeat(Query, coreHandleOf<H>(node));
}

template <class Node, class H, RC (*Set)(H, INT64, HSTRING), bool unlimited>
void writeCoreRepeat(Node &node, const QVariant &value)
{
    writeRepeat(Set, coreHandleOf<H>(node), value.toString(), unlimited);
}

// A description: none reads as empty text, and any text is written (an
// empty one too).
template <class Node, class H, RC (*Query)(H, HSTRING *)>
QVariant readCoreDescription(const Node &node)
{
    return readText(Query, coreHandleOf<H>(node), QStringLiteral(""), QStringLiteral(""));
}

template <class Node, class H, RC (*Set)(H, HSTRING)>
void writeCoreDescription(Node &node, const QVariant &value)
{
    const Ref<HSTRING> hText = StringBridge::stringHandle(value.toString());
    RC rc = Set(coreHandleOf<H>(node), hText.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// A code page by name; a name the process does not offer, or one the core
// refuses, beeps and changes nothing.
template <class Node, class H, RC (*Query)(H, ENCODING *)>
QVariant readCoreCodepage(const Node &node)
{
    ENCODING encoding = nullptr;
    RC rc = Query(coreHandleOf<H>(node), &encoding);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return encoding != nullptr ? QString::fromLatin1(encoding) : QString();
}

template <class Node, class H, RC (*Set)(H, const char *)>
void writeCoreCodepage(Node &node, const QVariant &value)
{
    const QString name = value.toString();
    if (!isKnownCodepage(name)) {
        Prompts::current().beep();
        return;
    }
    const QByteArray ascii = name.toLatin1();
    RC rc = Set(coreHandleOf<H>(node), ascii.constData());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

// The rows of the properties that go through one core query and one core
// setter each, for a node class over core handles of type H.  `announced`
// as in PropRow; the dependents are announced around the write.
template <class Node, class H>
struct CoreRows {
    using Row = PropRow<Node>;

    template <RC (*Query)(H, BOOL *), RC (*Set)(H, BOOL)>
    static constexpr Row flag(Prop prop, bool announced, Prop d0 = Prop::None, Prop d1 = Prop::None,
                              Prop d2 = Prop::None)
    {
        return {prop, &readCoreFlag<Node, H, Query>, &writeCoreFlag<Node, H, Set>, announced, {d0, d1, d2}};
    }

    template <class E, RC (*Query)(H, E *), RC (*Set)(H, E), int zeroReadsAs = 0>
    static constexpr Row enumeration(Prop prop, bool announced, Prop d0 = Prop::None, Prop d1 = Prop::None,
                                     Prop d2 = Prop::None, Prop d3 = Prop::None)
    {
        return {prop, &readCoreEnum<Node, H, E, Query, zeroReadsAs>, &writeCoreEnum<Node, H, E, Set>, announced,
                {d0, d1, d2, d3}};
    }

    template <RC (*Query)(H, HSTRING *), RC (*Set)(H, HSTRING)>
    static constexpr Row text(Prop prop, bool announced)
    {
        return {prop, &readCoreText<Node, H, Query>, &writeCoreText<Node, H, Set>, announced};
    }

    template <RC (*Query)(H, HSTRING *), RC (*Set)(H, HSTRING)>
    static constexpr Row description()
    {
        return {Prop::Description, &readCoreDescription<Node, H, Query>, &writeCoreDescription<Node, H, Set>};
    }

    template <RC (*Query)(H, const RGB_COLOR **), RC (*Set)(H, const RGB_COLOR *), const RGB_COLOR &Fallback>
    static constexpr Row color(Prop prop)
    {
        return {prop, &readCoreColor<Node, H, Query, Fallback>, &writeCoreColor<Node, H, Set>};
    }

    template <RC (*Query)(H, INT64 *, HSTRING *, HEXPRESSIONEVALUATOR *), RC (*Set)(H, INT64, HSTRING),
              bool unlimited>
    static constexpr Row repeat(Prop prop)
    {
        return {prop, &readCoreRepeat<Node, H, Query>, &writeCoreRepeat<Node, H, Set, unlimited>};
    }

    template <RC (*Query)(H, ENCODING *), RC (*Set)(H, const char *)>
    static constexpr Row codepage(Prop prop)
    {
        return {prop, &readCoreCodepage<Node, H, Query>, &writeCoreCodepage<Node, H, Set>};
    }
};

} // namespace vx::grammar
