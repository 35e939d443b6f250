#pragma once
// The histogram window of a binary document: how often each byte value
// occurs, as a sortable table and a step graph.  The counting runs on the
// window's own queue in pieces of bytecounter.h, with progress; the window's
// thread never waits for it.  A count of an older array or an older request
// is dropped when it arrives.  The window counts again when it is shown and
// the bytes changed since the last count.
#include <QWidget>

#include <array>
#include <memory>

#include "basetypes.h"
#include "ownership.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QTableView;

namespace vx {
class PostBox;
class SerialTaskQueue;
} // namespace vx

namespace vx::panels {

class HistogramGraph;
class HistogramModel;

class HistogramWindow : public QWidget {
    Q_OBJECT
public:
    explicit HistogramWindow(QWidget *parent = nullptr);
    ~HistogramWindow() override;

    // The same array as before changes nothing; another one is counted.
    void setByteArray(HBYTEARRAY hArray);
    HBYTEARRAY byteArray() const { return m_array.get(); }
    // The bytes changed: the counts are out of date until the next count.
    void noteBytesChanged() { m_stale = true; }
    bool isStale() const { return m_stale; }
    // Shows the window, counting again first when the bytes changed.
    void showWindow();
    // Counts the whole array now (a count still running is dropped).
    void countBytes();
    bool isCounting() const { return m_counting; }

    HistogramModel *model() const { return m_model; }
    HistogramGraph *graph() const { return m_graph; }
    QTableView *table() const { return m_table; }
    QSplitter *splitter() const { return m_splitter; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *helpButton() const { return m_help; }

Q_SIGNALS:
    // The counts of a whole count (or of the part before a failed read) are
    // shown.
    void countsShown();

private:
    struct Progress;
    void showProgress(quint64 runId, quint64 counted, quint64 total);
    void showCounts(quint64 runId, const std::array<quint64, 256> &counts, quint64 counted, quint64 total, RC rc);

    Ref<HBYTEARRAY> m_array;
    HistogramModel *m_model;
    QSortFilterProxyModel *m_sorted;
    HistogramGraph *m_graph;
    QTableView *m_table;
    QSplitter *m_splitter;
    QProgressBar *m_progress;
    QLabel *m_status;
    QPushButton *m_help;
    std::unique_ptr<SerialTaskQueue> m_queue;
    std::shared_ptr<PostBox> m_box;
    quint64 m_runId = 0;
    bool m_stale = false;
    bool m_counting = false;
};

} // namespace vx::panels
