#pragma once
// Number to text and back for table columns: hex ("0x%02llX") and octal
// ("\%03llo").  A value of the wrong kind throws std::invalid_argument with
// the reason texts of the program.
#include <QVariant>
#include <memory>

namespace vx {

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual QVariant transformedValue(const QVariant &value) const = 0;
    virtual QVariant reverseTransformedValue(const QVariant &value) const = 0;
};

class HexValueTransformer : public ValueTransformer {
public:
    // A text becomes a kerned text (vx::KernedText), a number "0x%02llX".
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

class OctalValueTransformer : public ValueTransformer {
public:
    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
};

// The named transformers of the program ("ZorvelTransformer").
void registerValueTransformer(const QString &name, std::shared_ptr<ValueTransformer> transformer);
std::shared_ptr<ValueTransformer> valueTransformer(const QString &name);

} // namespace vx
