#include "hexview/chareditor.h"

#include "text/codepages.h"
#include "undo/undomanager.h"

#include <QSet>

namespace vx {

void CharEditor::typeText(const QString &text)
{
    // A composition in the file is taken out first; the final text then
    // stands where it stood, as one undo step.
    if (m_hasMarkedText)
        m_editor.resetIntermediateTextEditingModes(true);
    if (selections().insertMode() && selections().totalLength() == 0)
        insertString(text, true);
    else
        replaceSelectionByString(text, true, true);
    unmarkText();
}

void CharEditor::dropComposition(bool undo)
{
    if (m_hasMarkedText && undo && m_editor.undoManager() != nullptr) {
        // The composition's bytes are the last undo step: take them out.
        m_hasMarkedText = false;
        m_editor.undoManager()->undo();
    }
    unmarkText();
}

bool CharEditor::canRepresent(const QString &text) const
{
    // Character by character (the code page's set answers for single
    // characters, not for whole texts), each distinct character once, so a
    // long pasted text costs one lookup per character it uses.
    QSet<char32_t> checked;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const char32_t c = n == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        if (!checked.contains(c)) {
            if (!host().stringFactory().canRepresent(text.mid(i, n), host().currentEncoding()))
                return false;
            checked.insert(c);
        }
        i += n;
    }
    return true;
}

QByteArray CharEditor::bytesFromString(const QString &text) const
{
    return host().stringFactory().dataFromString(text, host().currentEncoding());
}

QByteArray CharEditor::typedBytes(const QString &text, bool checkEncoding)
{
    if (checkEncoding && !canRepresent(text)) {
        host().beep();
        return {};
    }
    const QByteArray bytes = bytesFromString(text);
    if (bytes.isNull())
        host().beep();
    return bytes;
}

bool CharEditor::insertString(const QString &text, bool advanceSelection)
{
    if (!ready())
        return false;
    CommandScope command(m_editor);
    const QByteArray bytes = typedBytes(text, true);
    if (bytes.isEmpty())
        return false;
    const qint64 at = caret();
    {
        EditScope edit(m_editor, BYTEARRAY_CHANGE_INSERT_TEXT, {UINT64(at), 0});
        if (!edit.ok())
            return false;
        edit.registerStateForUndo(false);
        if (!deleteSelectedRanges())
            return finishFailedEdit(), false;
        selections().setCursorPos(at);
        if (!insertBytesAt(at, bytes))
            return finishFailedEdit(), false;
        if (advanceSelection)
            selections().moveForward(bytes.size(), false);
    }
    m_editor.setSelectMode(0);
    host().updateSelection(true);
    return true;
}

bool CharEditor::replaceSelectionByString(const QString &text, bool checkEncoding, bool advanceSelection)
{
    if (!ready())
        return false;
    CommandScope command(m_editor);
    const QByteArray bytes = typedBytes(text, checkEncoding);
    if (bytes.isEmpty())
        return false;
    const BYTEARRAYRANGE span = selectedSpan();
    const qint64 pos = selections().count() > 0 ? qint64(span.Pos)
                                                 : caret();
    {
        EditScope edit(m_editor, BYTEARRAY_CHANGE_OVERWRITE_TEXT, {UINT64(pos), span.Length});
        if (!edit.ok())
            return false;
        edit.registerStateForUndo(false);
        if (!deleteSelectedRanges() || !insertBytesAt(pos, bytes))
            return finishFailedEdit(), false;
        selections().setCursorPos(pos);
        if (advanceSelection) {
            selections().moveForward(bytes.size(), false);
        } else {
            selectBytes(pos, bytes.size());
        }
    }
    m_editor.setSelectMode(1);
    host().updateSelection(true);
    return true;
}

void CharEditor::setMarkedText(const QString &text)
{
    if (!ready())
        return;
    CommandScope command(m_editor);
    if (!m_editor.editingText()) {
        host().beep();
        return;
    }
    // Each new composition text replaces the previous one, which is taken
    // out of the file first (and out of the undo list with it).
    if (m_hasMarkedText)
        m_editor.resetIntermediateTextEditingModes(true);
    if (text.isEmpty()) {
        m_markedBytes = {0, 0};
        return;
    }
    if (m_editor.undoManager() == nullptr || !canRepresent(text)) {
        // Without undo the composition could not be taken out again.
        host().beep();
        return;
    }
    bool written;
    if (selections().insertMode() && selections().totalLength() == 0) {
        const qint64 before = fileLength();
        const qint64 at = caret();
        written = insertString(text, false);
        const qint64 count = fileLength() - before;
        if (written && count > 0) {
            // The whole composition is selected, so the final text replaces
            // all of it.
            selectBytes(at, count);
        }
    } else {
        written = replaceSelectionByString(text, false, false);
    }
    if (!written)
        return;
    m_hasMarkedText = true;
    m_markedBytes = {1, 1};
    Q_EMIT m_editor.editingStateChanged();
    host().updateSelection(true);
}

void CharEditor::unmarkText()
{
    if (!m_hasMarkedText)
        return;
    m_hasMarkedText = false;
    if (hasHost())
        host().updateSelection(true);
    Q_EMIT m_editor.editingStateChanged();
}

} // namespace vx
