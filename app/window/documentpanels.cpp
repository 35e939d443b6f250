/*
 * Wires the document's signals and the panel commands to three tool windows created on demand. The
 * show methods make a window, place it beside the document window and fill it; after that, signals
 * for bytes, size, encoding and selection refresh whichever panels exist. The panels are held in
 * QPointers, so a null pointer means "not made yet" or "already gone", and the slots test it
 * before use. Closing the document deletes the panels, and a later show request would build new
 * ones.
 */
#include "window/documentpanels.h"

#include "actions/windowactions.h"
#include "document/referencedocument.h"
#include "hexview/hexeditor.h"
#include "hexview/hexview.h"
#include "panels/codepagecompare.h"
#include "platform/frameplacement.h"
#include "panels/datapanel.h"
#include "panels/histogramwindow.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "text/hextext.h"
#include "window/documentwindow.h"

#include <QAction>

namespace vx::window {

DocumentPanels::DocumentPanels(DocumentWindow *window, document::ReferenceDocument *document)
    : QObject(window), m_window(window), m_document(document), m_actions(new PanelActions(this))
{
    setObjectName(QStringLiteral("documentPanels"));
    m_actions->update(PanelState{true});
    connect(m_actions->showDataPanel(), &QAction::triggered, this, &DocumentPanels::showDataPanel);
    connect(m_actions->showHistogram(), &QAction::triggered, this, &DocumentPanels::showHistogram);
    connect(m_actions->showCodepageCompareDialog(), &QAction::triggered, this,
            &DocumentPanels::showCodepageCompareDialog);
    connect(window->hexView()->editor(), &HexEditor::compareCodePagesRequested, this,
            &DocumentPanels::showCodepageCompareDialog);

    using document::ReferenceDocument;
    connect(document, &ReferenceDocument::bytesChanged, this, &DocumentPanels::bytesChanged);
    // Revert installs another array, announced with its size.
    connect(document, &ReferenceDocument::byteArraySizeChanged, this, [this] {
        // Handles are compared because an edit can change the size while the array stays the same;
        // only a different array has to be installed in the data panel's model.
        if (m_dataPanel && m_dataPanel->model()->byteArray() != m_document->hByteArray())
            m_dataPanel->model()->setByteArray(m_document->hByteArray());
        if (m_histogram)
            m_histogram->noteBytesChanged();
    });
    connect(document, &ReferenceDocument::currentEncodingChanged, this, &DocumentPanels::encodingChanged);
    connect(document, &ReferenceDocument::closing, this, &DocumentPanels::closePanels);
    SelectionController *selections = document->selectionController();
    connect(selections, &SelectionController::selectionChange, this, &DocumentPanels::updateSelectionPanel);
    connect(selections, &SelectionController::insertModeChanged, this, &DocumentPanels::updateSelectionPanel);
}

DocumentPanels::~DocumentPanels()
{
    // Does nothing when the closing signal already deleted the panels, since the pointers are null
    // by then.
    closePanels();
}

panels::DataPanel *DocumentPanels::dataPanel() const
{
    return m_dataPanel;
}

panels::HistogramWindow *DocumentPanels::histogram() const
{
    return m_histogram;
}

panels::CodepageCompareDialog *DocumentPanels::codepageCompareDialog() const
{
    return m_codepageCompare;
}

void DocumentPanels::showDataPanel()
{
    if (!m_dataPanel) {
        m_dataPanel = new panels::DataPanel(m_document->hByteArray(), m_document->hLogSrc(), m_window);
        FramePlacement::placeBeside(m_dataPanel, m_window);
    }
    m_dataPanel->showWindow();
    // Selection signals that came before the panel existed were dropped, so a new panel needs the
    // current position now.
    updateSelectionPanel();
}

void DocumentPanels::showHistogram()
{
    if (!m_histogram) {
        m_histogram = new panels::HistogramWindow(m_window);
        FramePlacement::placeBeside(m_histogram, m_window);
    }
    // Stays outside the creation branch: the document may have changed arrays since the histogram
    // was last shown.
    m_histogram->setByteArray(m_document->hByteArray());
    m_histogram->showWindow();
}

void DocumentPanels::showCodepageCompareDialog()
{
    if (!m_codepageCompare) {
        m_codepageCompare = new panels::CodepageCompareDialog(m_window);
        FramePlacement::placeBeside(m_codepageCompare, m_window);
    }
    panels::CodepageCompareModel *model = m_codepageCompare->model();
    model->setCurrentEncoding(m_document->currentEncoding());
    const QByteArray selected = m_window->hexView()->editor()->selectionDataWithMaxLength(128).left(128);
    // No selection: no bytes, not those of the last request.
    model->setHexValue(HexText::hexFromData(selected));
    m_codepageCompare->showWindow();
}

void DocumentPanels::updateSelectionPanel()
{
    if (!m_dataPanel)
        return;
    const SelectionController *selections = m_document->selectionController();
    // Negative values are raised to 0 before the cast, as -1 would become a huge unsigned offset.
    // A caret at 40 with no selection in progress gives {40, 0}; a selection of 4 bytes from 16
    // gives {16, 4}.
    BYTEARRAYRANGE range{quint64(qMax<qint64>(0, selections->cursorPos())), 0};
    if (const Selection *s = selections->selectionInProgress())
        range = {quint64(qMax<qint64>(0, s->firstByte())), quint64(qMax<qint64>(0, s->length()))};
    m_dataPanel->model()->setSelectedRange(range);
}

// The code page comparison is left out: it keeps the hex it was given when last shown.
void DocumentPanels::bytesChanged()
{
    if (m_dataPanel)
        m_dataPanel->model()->updateValues();
    if (m_histogram)
        m_histogram->noteBytesChanged();
}

void DocumentPanels::encodingChanged(const QString &encoding)
{
    if (m_dataPanel)
        m_dataPanel->model()->updateValues();
    if (m_codepageCompare) {
        m_codepageCompare->model()->setCurrentEncoding(encoding);
    }
}

void DocumentPanels::closePanels()
{
    // Deleting through a QPointer also resets it to null, which makes a second call harmless.
    delete m_dataPanel;
    delete m_histogram;
    delete m_codepageCompare;
}

} // namespace vx::window
