/*
 * Converts between what the grammar core stores and the Qt values the node classes show and edit:
 * counts, expressions, colours, names and code pages. The functions keep no state between calls. A
 * core failure is traced and turned into a fallback value here, so callers get no error code. The
 * word repeatText produces and the one isUnlimited recognises must stay identical, because a count
 * that is shown can be written back as text.
 */
#include "nodetext.h"

#include <QCoreApplication>

#include <algorithm>

#include "platform/prompts.h"

#include "text/stringbridge.h"
#include "rc.h"
#include "stringfactory.h"

namespace vx::grammar {

QString numberOrExpression(INT64 number, HSTRING hExpression)
{
    // The expression wins whatever the number is: writers pass 0 beside an expression, so 0 with
    // "n*2" reads as "n*2".
    if (hExpression != nullptr)
        return StringBridge::stringFromHandle(hExpression);
    return QString::number(static_cast<qlonglong>(number));
}

QColor colorFrom(const RGB_COLOR *pColor, const RGB_COLOR &fallback)
{
    const RGB_COLOR &c = pColor != nullptr ? *pColor : fallback;
    return QColor::fromRgbF(c.red, c.green, c.blue, 1.0f);
}

QString repeatText(RC rc, INT64 number, HSTRING hExpression)
{
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QStringLiteral("1");
    }
    // Only -1 without an expression means no limit; -1 with "n+1" reads as "n+1".
    if (hExpression == nullptr && number == -1)
        return QStringLiteral("Unlimited");
    return numberOrExpression(number, hExpression);
}

bool isUnlimited(const QString &text)
{
    return text == QLatin1String("Unlimited");
}

RGB_COLOR rgbFrom(const QColor &color)
{
    // Alpha is dropped, and colorFrom sets it to 1.0, so a translucent colour comes back opaque.
    const QColor rgb = color.toRgb();
    return RGB_COLOR{static_cast<float>(rgb.redF()), static_cast<float>(rgb.greenF()),
                     static_cast<float>(rgb.blueF())};
}

} // namespace vx::grammar

namespace vx::grammar {

bool isNumberVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

QString unnamedText()
{
    return QCoreApplication::translate("VantorixIt", "<unnamed>");
}

Ref<HSTRING> typedNameHandle(const QString &name)
{
    if (!isAcceptableName(name)) {
        Prompts::current().beep();
        return Ref<HSTRING>();
    }
    return StringBridge::stringHandle(name);
}

bool isAcceptableName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        // Tab and newline are control characters, but the two Unicode separators have categories
        // of their own and need naming.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

} // namespace vx::grammar

namespace vx::grammar {

bool isKnownCodepage(const QString &name)
{
    // codepageNames can hold null entries, which an empty name would match.
    if (name.isEmpty())
        return false;
    const QStringList names = codepageNames();
    return std::any_of(names.cbegin(), names.cend(),
                       [&name](const QString &page) { return name.compare(page, Qt::CaseInsensitive) == 0; });
}

QStringList codepageNames()
{
    QStringList names;
    int count = 0;
    RC rc = StringFactoryQueryAvailableCodepageCount(nullptr, &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return names;
    }
    for (int i = 0; i < count; ++i) {
        ENCODING encoding = nullptr;
        rc = StringFactoryQueryAvailableCodepageByIndex(nullptr, &encoding, i);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        // A failed index still adds a null entry, so position i in the list stays index i of the
        // factory.
        names << (rc == RC_SUCCESS && encoding != nullptr ? QString::fromLatin1(encoding) : QString());
    }
    return names;
}

} // namespace vx::grammar
