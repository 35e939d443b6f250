/*
 * Converts between values and decimal text and checks such text while it is typed. Reading and
 * checking follow different rules: objectValueForString() accepts blanks and a sign, stops at the
 * first other character and clamps, while isPartialStringValid(), which the validator runs on a
 * copy of the formatter, takes bare digits up to maxValue.
 */
#include "text/decimalnumberformatter.h"

#include "text/formattervalidator.h"

namespace vx {

QString DecimalNumberFormatter::stringForObjectValue(const QVariant &value)
{
    if (!value.isValid())
        return {};
    return value.toString();
}

qint64 DecimalNumberFormatter::objectValueForString(const QString &text)
{
    // Like reading a C number: leading blanks, an optional sign, then the
    // digits up to the first other character.
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    quint64 value = 0;
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
        const quint64 next = value * 10 + quint64(t[i].unicode() - '0');
        // The division catches a product that wrapped past 64 bits, the comparison one beyond the
        // signed range. "-9223372036854775808" also ends here, and the lowest value is its exact
        // result.
        if (next / 10 != value || next > quint64(std::numeric_limits<qint64>::max()))
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = next;
    }
    return negative ? -qint64(value) : qint64(value);
}

bool DecimalNumberFormatter::isPartialStringValid(const QString &text) const
{
    quint64 value = 0;
    for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
        const quint64 next = value * 10 + quint64(c.unicode() - '0');
        if (next / 10 != value)
            return false;
        value = next;
        // A negative maxValue refuses every digit, so that only the empty text passes.
        if (maxValue < 0 || value > quint64(maxValue))
            return false;
    }
    return true;
}

QValidator *DecimalNumberFormatter::makeValidator(QObject *parent) const
{
    return FormatterValidator::of(*this, parent);
}

} // namespace vx
