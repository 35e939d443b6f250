/*
 * Writes numbers as upper-case hex with optional padding and prefix, reads hex text back as an
 * unsigned 64-bit number and checks it during typing. The display and the typing check follow the
 * object's settings; reading back is static, so it applies no maxValue.
 */
#include "text/hexnumberformatter.h"

#include "text/formattervalidator.h"
#include "text/hextext.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>

namespace vx {

QString HexNumberFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid())
        return {};
    quint64 n = 0;
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString();
        // Text with the prefix is taken as finished. Other text is read as decimal: "255" becomes
        // "0xFF" with the initial settings, and text that is no number counts as 0.
        if (s.startsWith(QLatin1String("0x")))
            return s;
        n = quint64(s.toLongLong());
    } else if (value.canConvert<qlonglong>()) {
        n = value.toULongLong();
    } else {
        return value.toString();
    }
    QString digits = QString::number(n, 16).toUpper();
    // Only digits count towards leadingZeros, not the prefix: 10 gives "A", then "0A", then
    // "0x0A".
    if (leadingZeros > 0 && digits.size() < leadingZeros)
        digits = QString(leadingZeros - digits.size(), QLatin1Char('0')) + digits;
    return display0x ? QStringLiteral("0x") + digits : digits;
}

std::optional<quint64> HexNumberFormatter::objectValueForString(const QString &text, QString *error)
{
    auto fail = [&] {
        if (error)
            *error = QCoreApplication::translate("VantorixIt", "Error converting '%1'").arg(text);
        return std::nullopt;
    };
    for (QChar c : text)
        if (c.unicode() > 127)
            return fail();
    const QByteArray ascii = text.toLatin1();
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(ascii.constData(), &end, 16);
    // The reading must reach the end of the text: "12G" stops at the G and fails. Empty text
    // passes and gives 0.
    if (end != ascii.constData() + ascii.size())
        return fail();
    return quint64(v);
}

bool HexNumberFormatter::isPartialStringValid(const QString &text) const
{
    const QString digits = text.startsWith(QLatin1String("0x")) ? text.mid(2) : text;
    quint64 value = 0;
    for (QChar c : digits) {
        const int v = HexText::hexValue(c);
        if (v < 0)
            return false;
        // Tested before the multiplication, which would push any of the top four bits out. Leading
        // zeros keep the value at 0 and so are not limited in number.
        if (value > (~quint64(0) >> 4))
            return false; // more digits than 64 bits hold
        value = value * 16 + quint64(v);
        if (maxValue >= 0 && value > quint64(maxValue))
            return false;
    }
    return true;
}

QValidator *HexNumberFormatter::makeValidator(QObject *parent) const
{
    return FormatterValidator::of(*this, parent);
}

} // namespace vx
