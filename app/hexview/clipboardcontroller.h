#pragma once
// The editor's clipboard commands: copy, cut and paste of the selected bytes
// (through HexClipboard, so a copy shares the document's storage), and
// saving the selected bytes to a file.
#include "hexview/editorpart.h"
#include "hexview/hexclipboard.h"

#include <QString>
#include <QWidget>

namespace vx {

class ClipboardController : public EditorPart {
public:
    ClipboardController(HexEditor &editor, qint64 sizeLimit);

    HexClipboard &clipboard() { return m_clipboard; }
    const HexClipboard &clipboard() const { return m_clipboard; }

    void copy();
    void cut();
    void paste();
    // Asks for a file and writes the selected bytes there (through a
    // temporary file renamed over it); a failure is reported.
    void saveSelection();
    // Writes the selected bytes to `path`; false with `problem` filled on
    // failure.
    bool writeSelectionToFile(const QString &path, QString *problem);

private:
    HexClipboard m_clipboard;
};

} // namespace vx
