/*
 * Checks text of binary digits and turns values into plain or octet-kerned text.
 */
#include "text/binaryformatter.h"

#include "text/hextext.h"

namespace vx {

QString BinaryFormatter::stringForObjectValue(const QVariant &value)
{
    return value.isValid() ? value.toString() : QString();
}

bool BinaryFormatter::isPartialStringValid(const QString &text)
{
    for (QChar c : text)
        if (c != QLatin1Char('0') && c != QLatin1Char('1'))
            return false;
    // Empty text gets here too and counts as valid.
    return true;
}

KernedText BinaryFormatter::kernedStringForObjectValue(const QVariant &value)
{
    if (!value.isValid())
        return {};
    // Tested before the general case, since toString() would read the bytes as characters instead
    // of writing out their bits.
    if (value.typeId() == QMetaType::QByteArray)
        return KernedText::octetsFromEnd(HexText::binaryFromData(value.toByteArray()));
    return KernedText::octetsFromEnd(value.toString());
}

} // namespace vx
