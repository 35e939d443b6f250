// Conversions the node classes share: a length-like value as text, and the
// core's colours as Qt colours.
#pragma once

#include <QColor>
#include <QString>

#include "basetypes.h"

namespace vx::grammar {

// The text of a length or repeat value: the expression when there is one,
// else the decimal number.
QString numberOrExpression(INT64 number, HSTRING hExpression);
// The colour as the inspector shows it (opaque), `fallback` when none is set.
QColor colorFrom(const RGB_COLOR *pColor, const RGB_COLOR &fallback);
RGB_COLOR rgbFrom(const QColor &color);

} // namespace vx::grammar

namespace vx::grammar {

// Whether a text may become the name of a structure, element, mask or
// value: not empty and without control characters (a name is written into
// the grammar file and shown in one line).
bool isAcceptableName(const QString &name);

// Whether the name is one of the code pages the process offers (any case;
// the string factory would take any other text as a code page of its own).
bool isKnownCodepage(const QString &name);

} // namespace vx::grammar
