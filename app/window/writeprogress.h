// The progress sheet of the document's file writes (Save, Save As, Save
// selection, exports): shown when a write still runs a moment after it
// started, with the name of the file written, the written share and Stop;
// Stop ends the write before the file is replaced, so the file on disk
// stays as it was.
#pragma once

#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;

namespace vx::document {
class ReferenceDocument;
}

namespace vx::mapping {
class ProgressPanel;
}

namespace vx::window {

class WriteProgress : public QObject {
    Q_OBJECT
public:
    WriteProgress(document::ReferenceDocument &document, QWidget *window);

    // The sheet, once a write has shown it (tests).
    mapping::ProgressPanel *panel() const { return m_panel; }
    // How long a write runs before the sheet shows.
    static constexpr int kShowAfterMs = 300;

private:
    void writingChanged(bool writing);
    void show();

    QPointer<document::ReferenceDocument> m_document;
    QWidget *m_window;
    mapping::ProgressPanel *m_panel = nullptr;
    QTimer *m_showTimer = nullptr;
    int m_percent = 0;
};

} // namespace vx::window
