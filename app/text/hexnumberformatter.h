#pragma once
// Numbers as hex text ("0x0A" with the initial settings).
#include <QVariant>
#include <optional>

class QValidator;
class QObject;

namespace vx {

class HexNumberFormatter {
public:
    bool display0x = true;
    int leadingZeros = 2;
    qint64 maxValue = -1; // negative: no upper limit

    QString stringForObjectValue(const QVariant &value) const;
    // Base-16 reading of the whole text (leading blanks, a sign and "0x"
    // accepted); on failure `error` gets "Error converting '<text>'".
    static std::optional<quint64> objectValueForString(const QString &text, QString *error = nullptr);
    bool isPartialStringValid(const QString &text) const;
    QValidator *makeValidator(QObject *parent) const;
};

} // namespace vx
