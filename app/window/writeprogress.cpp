/*
 * Follows the document's writingChanged and the file writer's percentages. The start of a write
 * arms a timer, its timeout shows the panel, and the end of the write stops the timer and calls
 * the panel's done(). The panel is made on first need and reused by later writes.
 */
#include "window/writeprogress.h"

#include <QFileInfo>
#include <QTimer>

#include "document/filewriter.h"
#include "document/referencedocument.h"
#include "mapping/progresspanel.h"

namespace vx::window {

WriteProgress::WriteProgress(document::ReferenceDocument &document, QWidget *window)
    : QObject(window), m_document(&document), m_window(window)
{
    m_showTimer = new QTimer(this);
    m_showTimer->setSingleShot(true);
    m_showTimer->setInterval(kShowAfterMs);
    connect(m_showTimer, &QTimer::timeout, this, &WriteProgress::show);
    connect(&document, &document::ReferenceDocument::writingChanged, this, &WriteProgress::writingChanged);
    connect(document.fileWriter(), &document::FileWriter::progressChanged, this, [this](int percent) {
        // Kept even while there is no panel, so that a sheet shown late starts at the current
        // share.
        m_percent = percent;
        if (m_panel != nullptr)
            m_panel->setProgressPercent(percent);
    });
}

void WriteProgress::writingChanged(bool writing)
{
    if (writing) {
        m_percent = 0;
        m_showTimer->start();
        return;
    }
    // When a write ends within 300 ms, this keeps show() from running for it, so no sheet flashes
    // up.
    m_showTimer->stop();
    if (m_panel != nullptr)
        m_panel->done();
}

void WriteProgress::show()
{
    // A read (Revert) has no sheet: nothing of it can be stopped or shown.
    if (!m_document || !m_document->isWriting() || m_document->fileWriter()->targetPath().isEmpty())
        return;
    if (m_panel == nullptr) {
        m_panel = new mapping::ProgressPanel(m_window, tr("Save progress"));
        connect(m_panel, &mapping::ProgressPanel::stopRequested, this, [this] {
            if (m_document)
                m_document->fileWriter()->stop();
        });
    }
    m_panel->setProgressText(
        tr("Saving \u201c%1\u201d...").arg(QFileInfo(m_document->fileWriter()->targetPath()).fileName()));
    m_panel->setProgressPercent(m_percent);
    m_panel->showSheet();
}

} // namespace vx::window
