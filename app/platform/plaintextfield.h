#pragma once
// The program's multi-line text field: a QPlainTextEdit that pastes the
// text of what it is given itself.
//
// Qt 6.4's own paste into a text area reads the first of the data's forms
// without looking whether there is one.  On X11 a middle click pastes the
// selection and Ctrl+V the clipboard, and when no program holds them (none
// selected anything yet, or the one that did has ended) the data Qt hands
// over offers no form at all: the paste read through a null pointer and the
// program crashed.  Every paste into the field (the middle button, Ctrl+V,
// Shift+Insert, a drop) comes through insertFromMimeData(), which here takes
// the data's plain text, if any, and inserts it at the cursor, where Qt put
// it (at the click for a middle click).  The fields hold plain text only.
#include <QPlainTextEdit>

namespace vx {

class PlainTextField : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit PlainTextField(QWidget *parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData *source) override;
};

} // namespace vx
