#pragma once
// Typing hex digits in the hex column: the first digit of a byte writes it
// (inserted in insert mode, over the selection in overwrite mode) and waits
// for the second, which completes the byte and moves on.
#include "hexview/editorpart.h"

#include <QString>

#include <utility>

namespace vx {

class ValueEditor : public EditorPart {
public:
    using EditorPart::EditorPart;

    // Typed text: its first character must be a digit (else a beep).
    void typeDigits(const QString &text);
    // A first digit was typed and the byte waits for its second.
    bool editingByte() const { return m_editingByte; }
    int firstHexNibble() const { return m_firstHexNibble; }
    // The byte is left as it is; the next digit starts a new one.  True
    // when a digit was pending.
    bool dropPendingDigit() { return std::exchange(m_editingByte, false); }

private:
    void insertHexChar(int digit);
    void replaceSelectionByHexChar(int digit);

    bool m_editingByte = false;
    int m_firstHexNibble = 0;
};

} // namespace vx
