#pragma once
// Text of "0" and "1" (bit fields), kerned after every octet from the end.
#include "text/kernedtext.h"

#include <QVariant>

namespace vx {

class BinaryFormatter {
public:
    static QString stringForObjectValue(const QVariant &value);
    static bool isPartialStringValid(const QString &text); // "0" and "1" only
    // Bytes (QByteArray) become binary text first.
    static KernedText kernedStringForObjectValue(const QVariant &value);
};

} // namespace vx
