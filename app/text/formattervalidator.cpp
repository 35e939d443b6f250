/*
 * Turns a yes-or-no check of partial text into validator states: refused text is Invalid, empty
 * text that passes is Intermediate, other text Acceptable.
 */
#include "text/formattervalidator.h"

namespace vx {

FormatterValidator::FormatterValidator(Check partialCheck, QObject *parent)
    : QValidator(parent), m_check(std::move(partialCheck))
{
}

QValidator::State FormatterValidator::validate(QString &input, int &) const
{
    if (!m_check(input))
        return Invalid;
    return input.isEmpty() ? Intermediate : Acceptable;
}

} // namespace vx
