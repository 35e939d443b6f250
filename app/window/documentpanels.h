#pragma once
// The tool panels of a document window: made on first use as tool windows
// of the document's window, each with its own reference to the document's
// bytes, and gone with the window.  Owns the Window menu's panel commands;
// keeps the data panel on the caret and every panel in the document's
// code page.
#include <QObject>
#include <QPointer>

namespace vx {
class PanelActions;
}

namespace vx::document {
class ReferenceDocument;
}

namespace vx::panels {
class CodepageCompareDialog;
class DataPanel;
class HistogramWindow;
} // namespace vx::panels

namespace vx::window {

class DocumentWindow;

class DocumentPanels : public QObject {
    Q_OBJECT
public:
    DocumentPanels(DocumentWindow *window, document::ReferenceDocument *document);
    ~DocumentPanels() override;

    PanelActions *actions() const { return m_actions; }
    // Each made on first use (nullptr until then).
    panels::DataPanel *dataPanel() const;
    panels::HistogramWindow *histogram() const;
    panels::CodepageCompareDialog *codepageCompareDialog() const;

    void showDataPanel();
    // The document's array is handed over each time, then the window shows.
    void showHistogram();
    // Hands over the document's code page and the hex of the first 128
    // bytes selected (none: no hex).
    void showCodepageCompareDialog();
    // The data panel decodes from the selection in progress (its first byte
    // and length) or else from the caret.
    void updateSelectionPanel();

private:
    void bytesChanged();
    void encodingChanged(const QString &encoding);
    void closePanels();

    DocumentWindow *m_window;
    document::ReferenceDocument *m_document;
    PanelActions *m_actions;
    QPointer<panels::DataPanel> m_dataPanel;
    QPointer<panels::HistogramWindow> m_histogram;
    QPointer<panels::CodepageCompareDialog> m_codepageCompare;
};

} // namespace vx::window
