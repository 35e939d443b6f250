// The property tables of the node kinds: one row per property with how it
// reads and writes, and readers and writers for the properties that go
// through one core call each (a flag, an enumeration, a text).
#pragma once

#include <QVariant>

#include <cstddef>
#include <iterator>

#include "grammar/nodeproperty.h"
#include "grammar/nodetext.h"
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

} // namespace vx::grammar
