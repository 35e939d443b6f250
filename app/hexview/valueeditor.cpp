/*
 * Turns typed hex digits into byte edits, two digits to a byte. The first digit is written at once
 * as a byte of its own and kept in m_firstHexNibble while m_editingByte is set; the second
 * replaces that byte with the combined value and moves the caret on. typeDigits() picks between
 * inserting and overwriting, and both paths do their edit in an inner scope, then update the
 * pending state and tell the editor.
 */
#include "hexview/valueeditor.h"

#include "text/hextext.h"

namespace vx {

// Uses only the first character: "3F" enters 3 and leaves the F out. The text must not be empty,
// since its front is read unchecked.
void ValueEditor::typeDigits(const QString &text)
{
    bool anyDigit = false;
    for (QChar c : text)
        anyDigit = anyDigit || HexText::hexValue(c) >= 0;
    // Only a text that begins with a digit gives one.
    const int digit = HexText::hexValue(text.front());
    if (!anyDigit || digit < 0) {
        host().beep();
        return;
    }
    if (selections().insertMode() && selections().totalLength() == 0)
        insertHexChar(digit);
    else
        replaceSelectionByHexChar(digit);
}

void ValueEditor::insertHexChar(int digit)
{
    if (!ready() || digit < 0 || digit > 15)
        return;
    CommandScope command(m_editor);
    const qint64 at = caret();
    bool pending = false;
    bool done = false;
    {
        EditScope edit(m_editor, BYTEARRAY_CHANGE_INSERT_TEXT, {UINT64(at), 0});
        if (!edit.ok())
            return;
        edit.registerStateForUndo(false);
        // Typing 4 and then A first inserts 0x04, then removes that byte and inserts 4 * 16 + 10 =
        // 74, which is 0x4A. At the end of the file the length to remove comes out as 0.
        if (!m_editingByte) {
            edit.registerPositionChangeForUndo(at);
            if (insertBytesAt(at, QByteArray(1, char(digit)))) {
                m_firstHexNibble = digit;
                pending = true;
                done = true;
            }
        } else if (deleteRange(at, qMin<qint64>(1, fileLength() - at)) &&
                   insertBytesAt(at, QByteArray(1, char(m_firstHexNibble * 16 + digit)))) {
            selections().moveForward(1, false);
            done = true;
        }
    }
    // Stays false when the insertion failed, so the next digit starts a new byte.
    m_editingByte = pending;
    if (done)
        m_editor.setSelectMode(0);
    Q_EMIT m_editor.editingStateChanged();
    host().updateSelection(true);
}

void ValueEditor::replaceSelectionByHexChar(int digit)
{
    if (!ready() || digit < 0 || digit > 15)
        return;
    CommandScope command(m_editor);
    // Over the selected bytes; without any (an emptied file) at the caret.
    BYTEARRAYRANGE span = selectedSpan();
    if (selections().count() == 0)
        span = {UINT64(caret()), 0};
    const qint64 pos = qint64(span.Pos);
    const bool second = m_editingByte;
    bool pending = false;
    {
        EditScope edit(m_editor, BYTEARRAY_CHANGE_OVERWRITE_TEXT, span);
        if (!edit.ok())
            return;
        edit.startSelectionChange();
        edit.registerStateForUndo(false);
        const int value = second ? m_firstHexNibble * 16 + digit : digit;
        if (!second) {
            m_firstHexNibble = digit;
            edit.registerPositionChangeForUndo(pos);
        }
        if (!deleteSelectedRanges() || !insertBytesAt(pos, QByteArray(1, char(value))))
            return finishFailedEdit();
        // Back to the byte just written, so that the second digit finds it there, or moveForward()
        // steps past it.
        selections().setCursorPos(pos);
        if (!second) {
            selections().ensureOnlyOneSelection();
            pending = true;
        } else {
            selections().moveForward(1, false);
        }
    }
    m_editingByte = pending;
    m_editor.setSelectMode(1);
    Q_EMIT m_editor.editingStateChanged();
    host().updateSelection(true);
}

} // namespace vx
