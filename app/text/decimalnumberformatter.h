#pragma once
// Numbers as decimal text, with an upper limit checked while typing.
#include <QVariant>

class QValidator;
class QObject;

namespace vx {

class DecimalNumberFormatter {
public:
    qint64 maxValue = 0; // every user sets it before editing

    static QString stringForObjectValue(const QVariant &value);
    static qint64 objectValueForString(const QString &text); // leading digits, else 0
    bool isPartialStringValid(const QString &text) const;
    QValidator *makeValidator(QObject *parent) const;
};

} // namespace vx
