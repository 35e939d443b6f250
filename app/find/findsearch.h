// The find panel's searches, run one at a time on the panel's own "Find
// Queue" over the core's ByteViewFind, with a view of the array of their
// own.  The window's thread never waits for one: a new search or cancel()
// makes the running one stale (its notices are dropped by run id) and lets
// it end on its own; stop() ends it early and keeps the hits found so far.
// Progress and the count of hits reach the window at most ten times a
// second.  Hits are kept as position and length, at most kMaxHits of them.
#pragma once

#include <QObject>
#include <QByteArray>

#include <array>
#include <memory>
#include <vector>

#include "basetypes.h"
#include "find/findpattern.h"

namespace vx {
class PostBox;
class SerialTaskQueue;
} // namespace vx

namespace vx::find {

struct FindHit {
    quint64 position = 0;
    quint64 length = 0;
};

struct FindRequest {
    FindType type = FindType::Hex;
    QByteArray pattern;                  // the bytes sought (all types but strings)
    std::array<bool, 256> printable{};   // strings: the printable byte values
    quint64 minimumLength = 5;           // strings: the shortest run
    bool findLonger = true;              // strings: longer runs too
};

// How a search ended.
enum class FindEnd {
    Completed, // the whole file was searched
    Stopped,   // the user stopped it
    Capped,    // kMaxHits hits were found
    Failed,    // the bytes could not be read (the file shrank, say)
    Shortened, // the file was found to end early (another program shortened
               // it): searched up to that end, endPosition()
};

class FindSearch : public QObject {
    Q_OBJECT

public:
    static constexpr quint64 kMaxHits = 1000000;
    // The least time between two progress notices, in milliseconds.
    static constexpr int kProgressInterval = 100;

    explicit FindSearch(QObject *parent = nullptr);
    ~FindSearch() override;

    // Cancels the running search and starts one over the array's bytes as
    // they are now; false (nothing runs) for nothing to search: no array,
    // no pattern, or a failed length query.
    bool start(HBYTEARRAY hArray, const FindRequest &request);
    // Ends the running search early; its hits so far are delivered.
    void stop();
    // Drops the running search and the hits.
    void cancel();

    bool searching() const { return m_searching; }
    double progressPercent() const { return m_progress; }
    quint64 resultCount() const { return m_count; }
    // The hits of the last search that ended while not cancelled, in
    // ascending position.
    const std::vector<FindHit> &hits() const { return m_hits; }
    // Where the last search ended: the end of the range searched, or the
    // position reached when it was stopped or failed.
    quint64 endPosition() const { return m_endPosition; }
    FindEnd lastEnd() const { return m_lastEnd; }
    quint64 runId() const { return m_runId; }
    // The queue, for tests and benchmarks that wait for a search's worker.
    SerialTaskQueue &queue() const { return *m_queue; }

Q_SIGNALS:
    void searchingChanged(bool searching);
    void progressChanged(double percent, quint64 count);
    // A search ended and hits() holds its hits (every end but cancel).
    void finished(vx::find::FindEnd end);
    // The hits were cleared (a new search started, or cancel()).
    void hitsCleared();

public:
    struct Run;

private:
    void setSearching(bool searching);

    std::unique_ptr<SerialTaskQueue> m_queue;
    std::shared_ptr<PostBox> m_postBox;
    std::shared_ptr<Run> m_run;
    std::vector<FindHit> m_hits;
    quint64 m_runId = 0;     // the run whose notices count (0: none)
    quint64 m_lastRunId = 0;
    quint64 m_taskId = 0;    // its task on the queue
    quint64 m_count = 0;
    quint64 m_endPosition = 0;
    double m_progress = 0;
    FindEnd m_lastEnd = FindEnd::Completed;
    bool m_searching = false;
};

} // namespace vx::find
