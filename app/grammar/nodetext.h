// Conversions the node classes share: a length-like value as text, and the
// core's colours as Qt colours.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "basetypes.h"
#include "mem.h"
#include "rc.h"
#include "text/stringbridge.h"
#include "trace.h"

namespace vx::grammar {

// The text of a length or repeat value: the expression when there is one,
// else the decimal number.
QString numberOrExpression(INT64 number, HSTRING hExpression);
// The colour as the inspector shows it (opaque), `fallback` when none is set.
QColor colorFrom(const RGB_COLOR *pColor, const RGB_COLOR &fallback);
RGB_COLOR rgbFrom(const QColor &color);

// A repeat count as the inspector shows it: "1" when the query failed,
// "Unlimited" for a maximum without limit (-1, no expression), else the
// expression or the number.
QString repeatText(RC rc, INT64 number, HSTRING hExpression);
// Exactly this untranslated word means no upper limit when typed.
bool isUnlimited(const QString &text);

// A structure's or element's colour through its query (`fallback` when it
// has none, opaque black when the query fails) and setter.
template <class H>
QColor readColor(RC (*query)(H, const RGB_COLOR **), H h, const RGB_COLOR &fallback)
{
    const RGB_COLOR *pColor = nullptr;
    RC rc = query(h, &pColor);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QColor(Qt::black);
    }
    return colorFrom(pColor, fallback);
}

// A text through its query: `none` when there is none, `failed` when the
// query fails.
template <class H>
QString readText(RC (*query)(H, HSTRING *), H h, const QString &none = QString(), const QString &failed = QString())
{
    HSTRING hText = nullptr;
    const RC rc = query(h, &hText);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return failed;
    }
    return hText != nullptr ? StringBridge::stringFromHandle(hText) : none;
}

// What a structure or element without a name shows.
QString unnamedText();

// The core string of a name typed for a structure or an element; none,
// after a beep, for text that cannot be a name (isAcceptableName).
Ref<HSTRING> typedNameHandle(const QString &name);

// A repeat count through its query, as repeatText shows it.
template <class H>
QString readRepeat(RC (*query)(H, INT64 *, HSTRING *, HEXPRESSIONEVALUATOR *), H h)
{
    INT64 number = 0;
    HSTRING hExpression = nullptr;
    const RC rc = query(h, &number, &hExpression, nullptr);
    return repeatText(rc, number, hExpression);
}

// A typed repeat count through its setter. Where `unlimitedAllowed` (a
// maximum) the word for no upper limit sets -1 without an expression.
template <class H>
void writeRepeat(RC (*setter)(H, INT64, HSTRING), H h, const QString &text, bool unlimitedAllowed)
{
    RC rc;
    if (unlimitedAllowed && isUnlimited(text)) {
        rc = setter(h, -1, nullptr);
    } else {
        const Ref<HSTRING> hText = StringBridge::stringHandle(text);
        if (!hText)
            return;
        rc = setter(h, 0, hText.get());
    }
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// The handles a core query fills an array with (candidate elements or
// structures); none, traced, when it fails.
template <class T, class H>
QList<T> coreHandleList(RC (*query)(H, GROWARRAY *), H h)
{
    QList<T> list;
    GROWARRAY array;
    GrowArrayInit(&array, sizeof(T), 0, nullptr);
    RC rc = query(h, &array);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    else {
        for (int32_t i = 0; i < array.cUsedEntries; ++i)
            list << *static_cast<T *>(GrowArrayEntry(&array, i));
    }
    GrowArrayClear(&array, FALSE);
    return list;
}

template <class H>
void writeColor(RC (*setter)(H, const RGB_COLOR *), H h, const QColor &color)
{
    const RGB_COLOR rgb = rgbFrom(color);
    RC rc = setter(h, &rgb);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

} // namespace vx::grammar

namespace vx::grammar {

// Whether a typed value came as a number rather than as text.
bool isNumberVariant(const QVariant &value);

// Whether a text may become the name of a structure, element, mask or
// value: not empty and without control characters (a name is written into
// the grammar file and shown in one line).
bool isAcceptableName(const QString &name);

// Whether the name is one of the code pages the process offers (any case;
// the string factory would take any other text as a code page of its own).
bool isKnownCodepage(const QString &name);

// The code pages the process offers, in the string factory's order.
QStringList codepageNames();

} // namespace vx::grammar
