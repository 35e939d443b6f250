/*
 * Turns table values into hex or octal text and edited text back into signed 64-bit numbers, and
 * keeps the transformers in a registry under their names. Both classes pass an invalid value
 * through as an invalid one, and both share reverse() for the way back, differing only in base and
 * in the leading backslash.
 */
#include "text/valuetransformers.h"

#include "text/kernedtext.h"

#include <QHash>
#include <stdexcept>

#include <cstdlib>

namespace vx {

namespace {
bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

bool answersLongLong(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void raise(const char *format, const QVariant &v)
{
    // The message names the type of the value, not the value itself.
    const QByteArray type = v.metaType().name() ? QByteArray(v.metaType().name()) : QByteArray("nil");
    throw std::invalid_argument(QString::fromLatin1(format).arg(QString::fromLatin1(type)).toStdString());
}

QVariant reverse(const QVariant &value, int base, bool skipBackslash)
{
    if (!value.isValid())
        return {};
    if (!isText(value))
        raise("Value (%1) does not respond to -string.", value);
    QString text = value.toString();
    // strtoll() would stop at the backslash and give 0. Without it "\101" is read in base 8 as 65.
    if (skipBackslash && text.startsWith(QLatin1Char('\\')))
        text = text.mid(1);
    const QByteArray ascii = text.toLatin1();
    // Reading ends at the first character that is no digit of the base; text without digits gives
    // 0, and numbers out of range give the nearest limit.
    return QVariant::fromValue(qint64(std::strtoll(ascii.constData(), nullptr, base)));
}
} // namespace

QVariant HexValueTransformer::transformedValue(const QVariant &value) const
{
    if (!value.isValid())
        return {};
    // Text is taken as hex digits already and only spaced: "0AFF" is marked after characters 1 and
    // 3.
    if (isText(value))
        return QVariant::fromValue(KernedText::pairsFromStart(value.toString()));
    if (!answersLongLong(value))
        raise("Value (%1) does not respond to -integerValue.", value);
    // The unsigned cast shows a negative number by its bits: -1 gives "0x" and sixteen F. Padding
    // applies to the digits before the prefix is added, so 5 gives "0x05".
    return QStringLiteral("0x") + QString::number(quint64(value.toLongLong()), 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QVariant HexValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    return reverse(value, 16, false);
}

QVariant OctalValueTransformer::transformedValue(const QVariant &value) const
{
    if (!value.isValid())
        return {};
    if (isText(value))
        return value; // users pass numbers only
    if (!answersLongLong(value))
        raise("Value (%1) does not respond to -integerValue.", value);
    // At least three octal digits, filled with zeros: 10 gives "\012", while 512 keeps all four as
    // "\1000".
    return QStringLiteral("\\%1").arg(quint64(value.toLongLong()), 3, 8, QLatin1Char('0'));
}

QVariant OctalValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    return reverse(value, 8, true);
}

namespace {
QHash<QString, std::shared_ptr<ValueTransformer>> &registry()
{
    // Local to the function, so that it is constructed on first use, even when that is during
    // static initialization elsewhere.
    static QHash<QString, std::shared_ptr<ValueTransformer>> r;
    return r;
}
} // namespace

void registerValueTransformer(const QString &name, std::shared_ptr<ValueTransformer> transformer)
{
    // A name already registered gets the new transformer in place of the old one.
    registry().insert(name, std::move(transformer));
}

std::shared_ptr<ValueTransformer> valueTransformer(const QString &name)
{
    // An unknown name gives a null pointer, which the caller must test for.
    return registry().value(name);
}

} // namespace vx
