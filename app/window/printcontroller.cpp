/*
 * Prints a document's hex view to a printer or a PDF file, with page setup, print options and a
 * preview on the way. The dialogs edit copies of a PrintInfo, whose scale is worked out again from
 * the view's columns before it is used, and accepting the print dialog stores the copy and starts
 * the job. The job paints its pages on a task queue from a page source made beforehand. Its
 * progress and result come back as calls posted through a PostBox, and a shared atomic flag
 * carries a stop the other way. One job runs at a time, guarded by m_printing.
 */
#include "window/printcontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QIODevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QSpinBox>
#include <QPrinter>
#include <QRadioButton>
#include <QTimer>

#include "document/referencedocument.h"
#include "gio.h"
#include "hexview/hexview.h"
#include "mapping/progresspanel.h"
#include "platform/crossthread.h"
#include "platform/nestedloops.h"
#include "platform/prompts.h"
#include "platform/safesave.h"
#include "platform/serialtaskqueue.h"
#include "platform/systemlog.h"
#include "rc.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "window/printpreview.h"

namespace vx::window {

namespace {

// The PDF writer's output, passed on to the stream of an atomic save.
class GioDevice : public QIODevice {
public:
    // Opened at once, since the PDF writer needs a writable device, and unbuffered, so each write
    // reaches the stream directly and its result is known at once.
    explicit GioDevice(HGIO hGio) : m_gio(hGio) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    RC rc() const { return m_rc; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        // The first error sticks: later writes are refused without touching the stream, and rc()
        // still gives the original cause after the painter has ended.
        if (m_rc != RC_SUCCESS)
            return -1;
        m_rc = GioWrite(m_gio, data, UINT64(length));
        return m_rc == RC_SUCCESS ? length : -1;
    }

private:
    HGIO m_gio;
    RC m_rc = RC_SUCCESS;
};

} // namespace

// The window is the QObject parent and so owns the controller. The print info starts from the
// stored one, which startJob() writes for each job that gets under way.
PrintController::PrintController(document::ReferenceDocument &document, HexView &view, QWidget *window)
    : QObject(window), m_document(&document), m_view(&view), m_window(window), m_info(PrintInfo::stored()),
      m_queue(std::make_unique<SerialTaskQueue>(QStringLiteral("Print Queue"))),
      m_postBox(std::make_shared<PostBox>(this))
{
}

QPrinter &PrintController::printer()
{
    // Made on first use: finding the printers is the print system's work,
    // not every window's.
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

PrintController::~PrintController()
{
    // The job ends on its own at its next page; nothing of it reaches us.
    if (m_stop)
        m_stop->store(true);
    // Calls posted by the worker carry a bare pointer to this controller, so the box has to be
    // closed before the object goes.
    m_postBox->close();
}

void PrintController::setPrintInfo(const PrintInfo &info)
{
    m_info = info;
}

// Fits the printed columns to the paper: the scale comes from the paper's width between the
// margins, in points, and the width of the columns with or without the text column. An open
// preview is given the same info and redrawn. Without a view the info stays as it was.
void PrintController::updatePrintInfo(PrintInfo &info)
{
    if (!m_view)
        return;
    const HexViewLayout layout = Pagination::printLayout(m_view->layout());
    info.scalingFactor = Pagination::widthScaleFactor(info.pageLayout.paintRect(QPageLayout::Point).width(),
                                                      Pagination::printedWidth(layout, info.printText));
    if (m_preview) {
        m_preview->source()->setPrintInfo(info);
        m_preview->refresh();
    }
}

std::shared_ptr<HexPageSource> PrintController::makeSource(const PrintInfo &info) const
{
    if (!m_view)
        return {};
    return std::make_shared<HexPageSource>(m_view->byteArray(), m_view->results(), m_view->pageLook(), info);
}

// ---- Page Setup --------------------------------------------------------------------------------

void PrintController::runPageLayout()
{
    // A page setup dialog that is still open is left alone, so a second call does nothing.
    if (m_pageSetup)
        return;
    m_pageSetup = new PageSetupDialog(m_info.pageLayout, m_window);
    m_pageSetup->setAttribute(Qt::WA_DeleteOnClose);
    m_pageSetup->setWindowModality(Qt::WindowModal);
    connect(m_pageSetup, &QDialog::accepted, this, [this] {
        // Works on a copy, because the new paper width changes the scale as well; m_info takes
        // both together. A cancelled dialog changes nothing.
        PrintInfo info = m_info;
        info.pageLayout = m_pageSetup->pageLayout();
        updatePrintInfo(info);
        m_info = info;
    });
    m_pageSetup->open();
}

// ---- Print dialog ------------------------------------------------------------------------------

PrintInfo PrintController::prepareOptions()
{
    // In this order: the print info, whether structures can be coloured,
    // the file size, the selection in progress.
    m_options->setPrintInfoUpdater(this);
    m_options->setPrintInfo(m_info);
    m_options->setColorStructuresEnabled(m_document && m_document->resultsVisible() && m_view &&
                                         m_view->results() != nullptr);
    m_options->setFileSize(m_view ? qint64(m_view->length()) : 0);
    const Selection *selection =
        m_view && m_view->selectionController() ? m_view->selectionController()->selectionInProgress() : nullptr;
    if (selection != nullptr)
        m_options->setSelection(true, selection->firstByte(), selection->lastByte());
    else
        m_options->setSelection(false, 0, -1);
    // Without a selection of more than one byte the range is the whole
    // file, whatever range the last job had.
    if (selection == nullptr || selection->lastByte() <= selection->firstByte())
        m_options->setPosFrom(0);
    // Read back from the options view rather than taken from m_info, since the calls above may
    // have changed the position range.
    PrintInfo info = m_options->printInfo();
    updatePrintInfo(info);
    return info;
}

void PrintController::printDocument()
{
    // Refused while a print dialog is open or a job is running, and without a view there is
    // nothing to print.
    if (m_dialog || m_printing || !m_view)
        return;
    printer().setPageLayout(m_info.pageLayout);
    printer().setDocName(m_document ? m_document->displayName() : QString());
    m_dialog = new QPrintDialog(&printer(), m_window);
    m_dialog->setObjectName(QStringLiteral("PrintDialog"));
    m_dialog->setAccessibleName(tr("Print"));
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Its file chooser ("...") and printer properties run loops of their own.
    nestedloops::holdDeletesOf(m_dialog);
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                         QAbstractPrintDialog::PrintShowPageSize | QAbstractPrintDialog::PrintCollateCopies);
    // Set before prepareOptions() and showPageRange(), which both work through m_options.
    m_options = new PrintOptionsView;
    const PrintInfo info = prepareOptions();
    m_info = info;
    // The page count is 64 bits wide but the dialog takes an int, so it is capped at INT_MAX.
    m_dialog->setMinMax(1, int(qMin<qint64>(makeSource(info)->pagination().pageCount(), INT_MAX)));
    m_dialog->setOptionTabs({m_options});
    // The pages follow the position range, never the last job's page range.
    showPageRange(info.posFrom, info.posTo);
    connect(m_options, &PrintOptionsView::rangeChanged, this, &PrintController::showPageRange);
    // Qt names both page-range fields after their group; a screen reader
    // tells them apart by these names.
    if (auto *from = m_dialog->findChild<QSpinBox *>(QStringLiteral("from")))
        from->setAccessibleName(tr("First page"));
    if (auto *to = m_dialog->findChild<QSpinBox *>(QStringLiteral("to")))
        to->setAccessibleName(tr("Last page"));
    connect(m_options, &PrintOptionsView::previewRequested, this, &PrintController::showPreview);
    // Changes to the options reach an open preview at once; without one there is nothing to
    // update.
    connect(m_options, &PrintOptionsView::previewAffected, this, [this] {
        if (m_preview && m_options) {
            m_preview->source()->setPrintInfo(m_options->printInfo());
            m_preview->refresh();
        }
    });
    connect(m_dialog, &QDialog::accepted, this, &PrintController::dialogAccepted);
    // Returns at once; the rest happens in dialogAccepted() when the user confirms.
    m_dialog->open();
}

// Turns a range of byte positions into page numbers, for the printer and for the dialog's fields
// alike. It runs once when the dialog is set up and again whenever the range changes in the
// options.
void PrintController::showPageRange(qint64 posFrom, qint64 posTo)
{
    if (!m_view)
        return;
    PrintInfo info = m_options ? m_options->printInfo() : m_info;
    updatePrintInfo(info);
    const std::shared_ptr<HexPageSource> source = makeSource(info);
    if (!source)
        return;
    const Pagination &pagination = source->pagination();
    const int last = int(qMin<qint64>(pagination.pageCount(), INT_MAX));
    // Pages count from 0 in the pagination and from 1 in the dialog. In a document of 10 pages,
    // bytes on pages 2 to 4 give 3 to 5, a page range; bytes on pages 0 to 9 give 1 to 10, which
    // counts as all pages.
    const int from = int(qMin<qint64>(pagination.pageOfByte(posFrom) + 1, last));
    const int to = int(qMin<qint64>(pagination.pageOfByte(posTo) + 1, last));
    const bool allPages = from == 1 && to == last;
    printer().setPrintRange(allPages ? QPrinter::AllPages : QPrinter::PageRange);
    printer().setFromTo(from, to);
    if (!m_dialog)
        return;
    // The dialog's own fields, which are what its OK reads.
    auto *fromBox = m_dialog->findChild<QSpinBox *>(QStringLiteral("from"));
    auto *toBox = m_dialog->findChild<QSpinBox *>(QStringLiteral("to"));
    if (fromBox != nullptr && toBox != nullptr) {
        fromBox->setValue(from);
        toBox->setValue(to);
    }
    const QString button = allPages ? QStringLiteral("printAll") : QStringLiteral("printRange");
    if (auto *choice = m_dialog->findChild<QRadioButton *>(button))
        choice->setChecked(true);
}

void PrintController::dialogAccepted()
{
    if (!m_options)
        return;
    PrintInfo info = m_options->printInfo();
    // The paper may have been changed in the print dialog, so the printer's layout replaces the
    // one in the options, and the scale is then worked out for it. The printer exists here, as
    // printDocument() made it before the options.
    info.pageLayout = m_printer->pageLayout();
    updatePrintInfo(info);
    m_info = info;
    startJob(*m_printer);
}

void PrintController::showPreview()
{
    if (!m_view)
        return;
    PrintInfo info = m_options ? m_options->printInfo() : m_info;
    updatePrintInfo(info);
    // An open preview is updated and raised instead of being opened twice.
    if (m_preview) {
        m_preview->source()->setPrintInfo(info);
        m_preview->refresh();
        m_preview->raise();
        return;
    }
    // Asked for from the print dialog, the preview is modal to that dialog; otherwise it belongs
    // to the window.
    QWidget *parent = m_dialog ? static_cast<QWidget *>(m_dialog) : m_window;
    m_preview = new PrintPreview(makeSource(info), parent);
    m_preview->setAttribute(Qt::WA_DeleteOnClose);
    m_preview->setWindowModality(Qt::WindowModal);
    m_preview->open();
}

// ---- The job -----------------------------------------------------------------------------------

bool PrintController::printPages(QPainter &painter, QPagedPaintDevice &device, HexPageSource &source, qint64 first,
                                 qint64 last, const std::atomic_bool *stop, const std::function<void(qint64)> &done)
{
    const double dpi = device.logicalDpiY();
    for (qint64 page = first; page <= last; ++page) {
        // The flag is looked at between pages, so a page that has begun is finished before the job
        // stops. False means stopped.
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return false;
        // The painter starts on a first page of its own; a page break there would put an empty
        // sheet in front.
        if (page != first)
            device.newPage();
        source.paintPageOnDevice(painter, page, dpi);
        if (done)
            done(page);
    }
    return true;
}

bool PrintController::startJob(const QPrinter &printer)
{
    if (m_printing || !m_view)
        return false;
    // The scale of the view's columns as they are now.
    updatePrintInfo(m_info);
    std::shared_ptr<HexPageSource> source = makeSource(m_info);
    // The source is checked here, before any state changes, so a failure leaves the controller
    // ready for another job.
    if (!source || !source->isValid()) {
        tell(tr("The document could not be printed."), tr("Its bytes could not be read."));
        return false;
    }
    const qint64 count = source->pagination().pageCount();
    qint64 first = 0;
    qint64 last = count - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        // The printer's pages count from 1 and the source's from 0: pages 3 to 5 of 10 become 2 to
        // 4. An end of 0 means up to the last page, and an end past the document is cut to it.
        first = printer.fromPage() - 1;
        last = printer.toPage() > 0 ? qMin<qint64>(printer.toPage() - 1, count - 1) : count - 1;
    }
    // Reached when the range starts behind the document, such as page 12 of 10 (first 11, last 9),
    // or when there are no pages at all.
    if (first > last) {
        tell(tr("Nothing was printed."),
             tr("The document has %1 pages; the page range holds none of them.").arg(QLocale().toString(count)));
        return false;
    }
    // The print info of the job is what the next document starts from.
    m_info.store();

    // Shared with the worker, which keeps its own reference: the flag has to outlive both this
    // controller and the reset in jobFinished().
    auto stop = std::make_shared<std::atomic_bool>(false);
    m_stop = stop;
    m_printing = true;
    m_pagesDone = 0;
    m_pagesTotal = last - first + 1;
    m_jobName = m_document ? m_document->displayName() : QString();
    Q_EMIT printingChanged(true);
    // A job that ends before the delay is over shows no panel. With this object as context the
    // timer does not fire once the controller is gone.
    QTimer::singleShot(kShowAfterMs, this, [this] {
        if (m_printing)
            showPanel();
    });

    const bool toPdf = printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty();
    const QString pdfPath = printer.outputFileName();
    std::shared_ptr<QPrinter> device;
    if (!toPdf) {
        // The job's own printer with the dialog's choices: the document's
        // stays free for the next dialog.
        device = std::make_shared<QPrinter>(QPrinter::HighResolution);
        device->setPrinterName(printer.printerName());
        device->setOutputFormat(printer.outputFormat());
        device->setCopyCount(printer.copyCount());
        device->setCollateCopies(printer.collateCopies());
        device->setDuplex(printer.duplex());
        device->setColorMode(printer.colorMode());
        device->setPageOrder(printer.pageOrder());
        device->setDocName(m_jobName);
        device->setPageLayout(m_info.pageLayout);
    }
    // The task gets copies of all it needs, because the members may change or vanish while it
    // runs; self serves only inside posted calls.
    const QPageLayout pageLayout = m_info.pageLayout;
    const QString title = m_jobName;
    // The box drops what the worker posts once this controller is gone, and
    // a posted call runs only while it lives.
    std::shared_ptr<PostBox> box = m_postBox;
    PrintController *self = this;
    m_queue->enqueue([source, device, stop, box, self, first, last, toPdf, pdfPath, pageLayout,
                      title](const TaskContext &) {
        qint64 reported = 0;
        QElapsedTimer clock;
        clock.start();
        const qint64 total = last - first + 1;
        auto done = [&](qint64 page) {
            // Progress at most ten times a second.
            if (clock.elapsed() >= 100 || page == last) {
                clock.restart();
                // Counted from the job's first page: with first = 2, finishing page 4 reports 3.
                // The last page is reported whatever the clock says, so the count reaches the
                // total.
                reported = page - first + 1;
                box->post([self, reported, total] { self->jobProgress(reported, total); });
            }
        };
        bool printed = false;
        QString problem;
        if (toPdf) {
            const SaveOutcome outcome = saveAtomically(
                pdfPath,
                [&](HGIO hGio) {
                    GioDevice out(hGio);
                    QPdfWriter writer(&out);
                    // Layout and resolution are set before the painter begins, as they have to
                    // hold for the first page too; printPages() then reads the resolution back as
                    // its dpi.
                    writer.setPageLayout(pageLayout);
                    writer.setResolution(1200);
                    writer.setTitle(title);
                    writer.setCreator(QStringLiteral("VantorixIt"));
                    QPainter painter(&writer);
                    printPages(painter, writer, *source, first, last, stop.get(), done);
                    // Ending the painter writes the closing part of the PDF, so the write result
                    // is asked for only afterwards; otherwise an error in those last bytes would
                    // be missed.
                    painter.end();
                    return out.rc();
                },
                stop.get());
            printed = outcome.ok;
            problem = outcome.rc != RC_SUCCESS ? SystemLog::problemText(outcome.rc) : outcome.problem;
        } else {
            QPainter painter;
            if (!painter.begin(device.get())) {
                problem = QCoreApplication::translate("VantorixIt", "The printer could not be opened.");
            } else {
                printed = printPages(painter, *device, *source, first, last, stop.get(), done);
                // printPages() gives false only on a stop, and the print run is then aborted
                // rather than ended as a complete one.
                if (!printed)
                    device->abort();
                painter.end();
            }
        }
        // Read again after the work, so a stop that comes during the last page still counts: the
        // job is reported as stopped, not as printed.
        const bool stopped = stop->load();
        box->post([self, printed, stopped, problem] { self->jobFinished(printed && !stopped, stopped, problem); });
    });
    return true;
}

// Only asks for the stop. The job counts as running until the worker's jobFinished() arrives, and
// without a job nothing happens.
void PrintController::stop()
{
    if (m_stop)
        m_stop->store(true);
}

void PrintController::jobProgress(qint64 pagesDone, qint64 pagesTotal)
{
    // Kept even while no panel is up, so showPanel() can start from the current count. With a
    // panel, 3 of 12 pages show as 25 percent.
    m_pagesDone = pagesDone;
    m_pagesTotal = pagesTotal;
    if (m_panel != nullptr && m_printing) {
        m_panel->setProgressPercent(pagesTotal > 0 ? 100.0 * double(pagesDone) / double(pagesTotal) : 0);
        m_panel->setProgressText(tr("Printing \u201c%1\u201d: page %2 of %3")
                                     .arg(m_jobName, QLocale().toString(pagesDone), QLocale().toString(pagesTotal)));
    }
}

void PrintController::jobFinished(bool printed, bool stopped, const QString &problem)
{
    // The job's state is cleared before anything is signalled, so a listener to
    // printingChanged(false) or jobEnded() can start the next job.
    m_printing = false;
    m_stop.reset();
    if (m_panel != nullptr)
        m_panel->done();
    Q_EMIT printingChanged(false);
    // A stop is the user's own wish and brings no alert; jobEnded() carries an empty problem for
    // it.
    if (!printed && !stopped) {
        SystemLog::write(QStringLiteral("%1: %2").arg(m_jobName, problem));
        tell(tr("The document could not be printed."), problem);
    }
    Q_EMIT jobEnded(printed, stopped ? QString() : problem);
}

void PrintController::showPanel()
{
    // Made for the first job that lasts long enough and used again for later ones, so the stop
    // button is connected just once.
    if (m_panel == nullptr) {
        m_panel = new mapping::ProgressPanel(m_window, tr("Print progress"));
        connect(m_panel, &mapping::ProgressPanel::stopRequested, this, &PrintController::stop);
    }
    m_panel->setProgressText(tr("Printing \u201c%1\u201d...").arg(m_jobName));
    m_panel->setProgressPercent(m_pagesTotal > 0 ? 100.0 * double(m_pagesDone) / double(m_pagesTotal) : 0);
    m_panel->showSheet();
}

void PrintController::tell(const QString &title, const QString &text)
{
    Alert alert;
    alert.title = title;
    alert.informativeText = text;
    alert.objectName = QStringLiteral("PrintError");
    Prompts::current().tell(m_window, alert);
}

} // namespace vx::window
