#pragma once
// Text of hex digits without separators (copied bytes, hex fields).
#include "text/kernedtext.h"

#include <QVariant>

namespace vx {

class HexStringFormatter {
public:
    static QString stringForBytes(const char *bytes, qsizetype length);
    static QString stringForObjectValue(const QVariant &value); // null: empty
    static QString objectValueForString(const QString &text) { return text; }
    static bool isPartialStringValid(const QString &text);   // hex digits only (empty too)
    // A number is written in decimal first; kerned after every pair from the end.
    static KernedText kernedStringForObjectValue(const QVariant &value);
};

} // namespace vx
