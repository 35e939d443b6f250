#pragma once
// A line edit's validator built from a formatter's partial-text check: a
// keystroke that makes the text invalid is refused.
#include <QValidator>
#include <functional>

namespace vx {

class FormatterValidator : public QValidator {
    Q_OBJECT
public:
    using Check = std::function<bool(const QString &)>;
    explicit FormatterValidator(Check partialCheck, QObject *parent = nullptr);
    // The validator of a copy of `formatter` (its isPartialStringValid()),
    // which later changes of the formatter do not reach.
    template <typename Formatter>
    static FormatterValidator *of(const Formatter &formatter, QObject *parent)
    {
        return new FormatterValidator([formatter](const QString &t) { return formatter.isPartialStringValid(t); },
                                      parent);
    }
    State validate(QString &input, int &pos) const override;

private:
    Check m_check;
};

} // namespace vx
