#pragma once
// The editor's clipboard commands: copy, cut and paste of the selected bytes
// (through HexClipboard, so a copy shares the document's storage), and
// saving the selected bytes to a file on the document's file queue.
#include "hexview/editorpart.h"
#include "hexview/hexclipboard.h"

#include <QString>
#include <QUrl>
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
    // Asks for a file without waiting and writes the selected bytes there
    // once it is chosen (through a temporary file renamed over it, on the
    // editor's file writer); a failure is reported when the write ends.
    void saveSelection();
    // Starts writing a snapshot of the selected bytes to `path`; false with
    // `problem` filled when it cannot start.
    bool writeSelectionToFile(const QString &path, QString *problem);

private:
    void saveSelectionTo(const QUrl &url);
    void reportSaveFailure(const QUrl &url, const QString &problem);

    HexClipboard m_clipboard;
};

} // namespace vx
