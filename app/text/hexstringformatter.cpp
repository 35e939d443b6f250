/*
 * Carries hex text to and from fields unchanged, leaving bytes and digit checks to HexText and the
 * spacing of pairs to KernedText.
 */
#include "text/hexstringformatter.h"

#include "text/hextext.h"

namespace vx {

QString HexStringFormatter::stringForBytes(const char *bytes, qsizetype length)
{
    return HexText::hexFromBytes(bytes, length);
}

QString HexStringFormatter::stringForObjectValue(const QVariant &value)
{
    return value.isValid() ? value.toString() : QString();
}

bool HexStringFormatter::isPartialStringValid(const QString &text)
{
    // isHexString() refuses empty text, so it is let through separately; otherwise a cleared field
    // would fail the check.
    return text.isEmpty() || HexText::isHexString(text);
}

KernedText HexStringFormatter::kernedStringForObjectValue(const QVariant &value)
{
    if (!value.isValid())
        return {};
    return KernedText::pairsFromEnd(value.toString());
}

} // namespace vx
