// The property tables of the node kinds: one row per property with how it
// reads and writes, and readers and writers for the properties that go
// through one core call each (a flag, an enumeration, a text).
#pragma once

#include <QVariant>

#include <cstddef>

#include "grammar/nodeproperty.h"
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
    HSTRING hText = nullptr;
    RC rc = Query(coreHandleOf<H>(node), &hText);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return hText != nullptr ? StringBridge::stringFromHandle(hText) : QString();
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
