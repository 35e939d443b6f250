/*
 * Shows the byte counts of one array as a graph above a sortable table, and runs the counting as a
 * task on a serial queue. countBytes starts a run under a new number; the task posts progress and
 * the final counts through a shared PostBox to showProgress and showCounts, which ignore any run
 * but the latest. The model is the single store for the results, read by the table through a sort
 * proxy and by the graph directly.
 */
#include "panels/histogramwindow.h"

#include "actions/panelclose.h"
#include "panels/bytecounter.h"
#include "panels/histogramgraph.h"
#include "panels/histogrammodel.h"
#include "platform/crossthread.h"
#include "platform/serialtaskqueue.h"
#include "platform/urlopener.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>

#include "bytearray.h"
#include "byteview.h"
#include "trace.h"

namespace vx::panels {

// The graph reads the model in its own constructor, and members are initialised in the order the
// class declares them, so m_model has to be declared before m_graph.
HistogramWindow::HistogramWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool), m_model(new HistogramModel(this)), m_sorted(new QSortFilterProxyModel(this)),
      m_graph(new HistogramGraph(m_model)), m_table(new QTableView), m_splitter(new QSplitter(Qt::Vertical)),
      m_progress(new QProgressBar), m_status(new QLabel),
      m_queue(std::make_unique<SerialTaskQueue>(QStringLiteral("Histogram Queue"))),
      m_box(std::make_shared<PostBox>(this))
{
    setObjectName(QStringLiteral("Histogram"));
    addClosePanelAction(this);
    setWindowTitle(tr("Histogram"));
    setAccessibleName(windowTitle());

    m_sorted->setSourceModel(m_model);
    // Makes the proxy compare the model's numbers instead of the displayed texts.
    m_sorted->setSortRole(HistogramModel::SortRole);
    m_table->setObjectName(QStringLiteral("histogramTable"));
    m_table->setAccessibleName(tr("Byte counts"));
    // Tab goes on to the panel's other controls; the arrow keys walk the cells.
    m_table->setTabKeyNavigation(false);
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(HistogramModel::HexByte, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    // The graph never gets smaller than its minimum height.
    m_splitter->setObjectName(QStringLiteral("histogramSplitter"));
    m_splitter->setAccessibleName(tr("Graph and table"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_graph);
    m_splitter->addWidget(m_table);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);

    m_progress->setObjectName(QStringLiteral("histogramProgress"));
    m_progress->setAccessibleName(tr("Counting progress"));
    // Progress is shown in thousandths, a range that fits the bar's int values whatever the file
    // size.
    m_progress->setRange(0, 1000);
    m_progress->hide();
    m_status->setObjectName(QStringLiteral("histogramStatus"));
    // A value: read by its text (a name would be read in its place).
    m_status->setAccessibleDescription(tr("count status"));
    m_status->setWordWrap(true);
    m_status->hide();

    m_help = UrlOpener::makeHelpButton(this, QStringLiteral("histogramHelp"), QStringLiteral("VantorixIt_Histogram"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_help);
    buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_splitter, 1);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    resize(560, 520);
}

HistogramWindow::~HistogramWindow()
{
    // A count still running ends on its own; what it posts is dropped.
    m_box->close();
}

// Setting the array already held does nothing, so it does not start another count. When the array
// cannot be shared, the error is traced and no count starts.
void HistogramWindow::setByteArray(HBYTEARRAY hArray)
{
    if (hArray == m_array.get())
        return;
    const RC rc = m_array.Share(hArray);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    countBytes();
}

void HistogramWindow::showWindow()
{
    // Counts again before showing only if the present counts were marked stale; otherwise the
    // window reappears with what it has.
    if (m_stale)
        countBytes();
    show();
    raise();
    activateWindow();
}

void HistogramWindow::countBytes()
{
    m_queue->cancelAll();
    // Cancelling does not take back what a task has already posted. The new number makes
    // showProgress and showCounts drop such late calls from earlier runs.
    const quint64 runId = ++m_runId;
    m_stale = false;
    if (!m_array) {
        // Without an array the zero counts take the same path as a finished run, directly and
        // without the queue.
        showCounts(runId, {}, 0, 0, RC_SUCCESS);
        return;
    }
    // The task gets a Ref of its own, separate from m_array, so setByteArray can replace m_array
    // while the old array is still being read.
    auto array = std::make_shared<Ref<HBYTEARRAY>>();
    if (const RC rc = array->Share(m_array.get()); rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    m_counting = true;
    m_progress->setValue(0);
    m_progress->show();
    m_status->hide();
    std::shared_ptr<PostBox> box = m_box;
    // The task itself touches only its captured copies. It passes this on to the posted calls
    // alone, because the window may be destroyed while the task runs; the destructor closes the
    // box for that case.
    m_queue->enqueue([array, box, runId, this](const TaskContext &task) {
        Ref<HBYTEVIEW> view;
        UINT64 total = 0;
        RC rc = ByteViewCreate(view.out(), array->get());
        if (rc == RC_SUCCESS)
            rc = ByteViewQueryLength(view.get(), &total);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            // A view that cannot be opened or measured is reported as a run with 0 bytes counted,
            // which also hides the progress bar and shows the status text.
            box->post([this, runId, rc] { showCounts(runId, {}, 0, 0, rc); });
            return;
        }
        // Progress at most ten times a second.
        using Clock = std::chrono::steady_clock;
        Clock::time_point last = Clock::now();
        // The namespace is spelled out because the member function countBytes would otherwise hide
        // the free one.
        const ByteCounts counts = panels::countBytes(view.get(), BYTEARRAYRANGE{0, total}, kCountPiece,
                                                     [&](quint64 counted) {
                                                         // Returning false asks the counter to stop. A
                                                         // stopped count posts nothing, since the run that
                                                         // replaced it will report its own result.
                                                         if (task.isCancelled())
                                                             return false;
                                                         const Clock::time_point now = Clock::now();
                                                         if (now - last >= std::chrono::milliseconds(100)) {
                                                             last = now;
                                                             box->post([this, runId, counted, total] {
                                                                 showProgress(runId, counted, total);
                                                             });
                                                         }
                                                         return true;
                                                     });
        if (counts.stopped)
            return;
        box->post([this, runId, counts, total] { showCounts(runId, counts.counts, counts.counted, total, counts.rc); });
    });
}

void HistogramWindow::showProgress(quint64 runId, quint64 counted, quint64 total)
{
    // The check for 0 also guards the division below.
    if (runId != m_runId || total == 0)
        return;
    // Computed in double, so counted * 1000 cannot overflow 64 bits; 512 of 2048 bytes sets the
    // bar to 250.
    m_progress->setValue(int(double(counted) * 1000.0 / double(total)));
}

// Ends a run, whether it succeeded, failed or had no array. If reading fails after 600 of 1000
// bytes, the divisor is 600, so a value counted 300 times shows 50%.
void HistogramWindow::showCounts(quint64 runId, const std::array<quint64, 256> &counts, quint64 counted, quint64 total,
                                 RC rc)
{
    if (runId != m_runId)
        return;
    m_counting = false;
    m_progress->hide();
    // A failed read leaves the counts of the bytes before it; the shares
    // are of those bytes.
    m_model->setCounts(counts, rc == RC_SUCCESS ? total : counted);
    // Has to follow setCounts, because the graph takes over the model's highest share here and
    // scales its steps by it.
    m_graph->updatePaths();
    if (rc != RC_SUCCESS) {
        m_status->setText(tr("Only the first %1 bytes could be counted: the rest of the file could not be read.")
                              .arg(QLocale().toString(counted)));
        m_status->show();
    } else {
        m_status->hide();
    }
    // Emitted last, so receivers find the model, graph and status already updated; a superseded
    // run never gets this far.
    Q_EMIT countsShown();
}

} // namespace vx::panels
