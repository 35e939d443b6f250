// Printing a binary document: Page Setup, the print dialog with the hex
// view's options as a tab of its own, the preview, and the print job.
//
// The job draws its pages on a worker from a page source (hexpages.h), a
// snapshot of the document made when the job starts, so the window goes on
// while a file of millions of pages prints: the progress sheet shows the
// pages done and Stop ends the job at the next page.  Printing to a PDF
// file writes it as the document saves (a temporary file renamed over the
// target), so a stopped or failed job leaves an existing file as it was.
// The document's print info (page layout, options, range) is kept in the
// settings when a job begins, and a new document starts from the kept one.
#pragma once

#include <QObject>
#include <QPointer>
#include <QPrintDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "hexview/hexpages.h"
#include "window/pagesetup.h"
#include "window/printoptions.h"
#include "window/printpreview.h"

class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QWidget;

namespace vx {
class HexView;
class PostBox;
class SerialTaskQueue;
} // namespace vx

namespace vx::document {
class ReferenceDocument;
}

namespace vx::mapping {
class ProgressPanel;
}

namespace vx::window {

class PrintController : public QObject, public PrintInfoUpdater {
    Q_OBJECT
public:
    PrintController(document::ReferenceDocument &document, HexView &view, QWidget *window);
    ~PrintController() override;

    // The document's print info; it starts as the settings keep it.
    const PrintInfo &printInfo() const { return m_info; }
    void setPrintInfo(const PrintInfo &info);
    // The scale that fits the printed columns to the paper's width.
    void updatePrintInfo(PrintInfo &info) override;
    // A page source over the document as it is now, with `info`.
    std::shared_ptr<HexPageSource> makeSource(const PrintInfo &info) const;

    // Page Setup...: the paper, its orientation and margins (window-modal).
    void runPageLayout();
    PageSetupDialog *pageSetupDialog() const { return m_pageSetup; }
    // Print...: the print dialog with the options tab (window-modal); its
    // OK starts the job.
    void printDocument();
    QPrintDialog *printDialog() const { return m_dialog; }
    PrintOptionsView *optionsView() const { return m_options; }
    // The preview of the pages with the options as they are set now.
    void showPreview();
    PrintPreview *preview() const { return m_preview; }

    // Starts a job that prints the pages the printer's page range names
    // (all when it names none) with the document's print info; a printer
    // set to a PDF file writes that file.  False, after telling the user,
    // when it cannot start (a job runs, the range holds no page).
    bool startJob(const QPrinter &printer);
    // Stop: the job ends at its next page.
    void stop();
    bool isPrinting() const { return m_printing; }
    mapping::ProgressPanel *progressPanel() const { return m_panel; }

    // Draws pages first to last (0-based) of `source`, one a page of the
    // device, until `stop` is raised; `done` hears of every page drawn.
    // False when stopped.
    static bool printPages(QPainter &painter, QPagedPaintDevice &device, HexPageSource &source, qint64 first,
                           qint64 last, const std::atomic_bool *stop, const std::function<void(qint64)> &done);

    // How long a job runs before its progress sheet shows.
    static constexpr int kShowAfterMs = 300;

Q_SIGNALS:
    void printingChanged(bool printing);
    // The job ended: printed, or not (stopped, or failed: `problem`).
    void jobEnded(bool printed, const QString &problem);

private:
    // The print dialog's page range becomes the pages that hold bytes
    // posFrom to posTo (numbered as in the whole file).
    void showPageRange(qint64 posFrom, qint64 posTo);
    void dialogAccepted();
    void jobProgress(qint64 pagesDone, qint64 pagesTotal);
    void jobFinished(bool printed, bool stopped, const QString &problem);
    void showPanel();
    void tell(const QString &title, const QString &text);
    PrintInfo prepareOptions();
    QPrinter &printer();

    QPointer<document::ReferenceDocument> m_document;
    QPointer<HexView> m_view;
    QWidget *m_window;
    PrintInfo m_info;
    std::unique_ptr<QPrinter> m_printer;
    QPointer<PrintOptionsView> m_options;
    QPointer<QPrintDialog> m_dialog;
    QPointer<PageSetupDialog> m_pageSetup;
    QPointer<PrintPreview> m_preview;
    mapping::ProgressPanel *m_panel = nullptr;
    std::unique_ptr<SerialTaskQueue> m_queue;
    std::shared_ptr<PostBox> m_postBox;
    std::shared_ptr<std::atomic_bool> m_stop;
    bool m_printing = false;
    qint64 m_pagesDone = 0;
    qint64 m_pagesTotal = 0;
    QString m_jobName;
};

} // namespace vx::window
