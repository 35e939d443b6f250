#include "platform/plaintextfield.h"

#include <QMimeData>

namespace vx {

PlainTextField::PlainTextField(QWidget *parent) : QPlainTextEdit(parent) {}

void PlainTextField::insertFromMimeData(const QMimeData *source)
{
    if (source == nullptr || isReadOnly())
        return;
    // text() is null for data without a text form, also for the empty
    // data of a selection that no program holds.
    const QString text = source->text();
    if (text.isEmpty())
        return;
    insertPlainText(text);
    ensureCursorVisible();
}

} // namespace vx
