#pragma once
// Typing text in the text column: characters in the document's code page,
// inserted or over the selection, and input method compositions (the
// preedit text is written into the file at once as marked bytes, and the
// commit replaces it).
#include "hexview/editorpart.h"

#include <QByteArray>
#include <QString>

namespace vx {

class CharEditor : public EditorPart {
public:
    using EditorPart::EditorPart;

    void typeText(const QString &text);
    // A composition's text replaces the previous one in the file (an empty
    // text takes it out).
    void setMarkedText(const QString &text);
    void unmarkText();
    // A composition in progress is forgotten; with `undo` its bytes are
    // taken out of the file again (its undo step undone).
    void dropComposition(bool undo);
    bool hasMarkedText() const { return m_hasMarkedText; }
    BYTEARRAYRANGE markedRange() const { return m_markedBytes; }

    // Whether every character of the text exists in the code page.
    bool canRepresent(const QString &text) const;
    QByteArray bytesFromString(const QString &text) const;

private:
    // The text in the code page; empty (after a beep) when it cannot be
    // written there.
    QByteArray typedBytes(const QString &text, bool checkEncoding);
    // Both answer whether the bytes were written.
    bool insertString(const QString &text, bool advanceSelection);
    bool replaceSelectionByString(const QString &text, bool checkEncoding, bool advanceSelection);

    bool m_hasMarkedText = false;
    BYTEARRAYRANGE m_markedBytes{0, 0};
};

} // namespace vx
