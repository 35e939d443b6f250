#include "find/findsearch.h"

#include "platform/crossthread.h"
#include "platform/serialtaskqueue.h"

#include "bytearray.h"
#include "byteview.h"
#include "ownership.h"
#include "trace.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace vx::find {

using Clock = std::chrono::steady_clock;

namespace {
// The bytes read at once and searched in the view's cache: the size the
// core reads ahead by itself, small enough to stay in the processor's cache.
constexpr quint64 kChunk = quint64(4) << 20;
} // namespace

// One search: what the worker reads and what the window's thread may set.
struct FindSearch::Run {
    quint64 id = 0;
    FindRequest request;
    quint64 length = 0;
    Ref<HBYTEVIEW> view; // the worker's own view of the array

    // Set from the window's thread: the search should end.  The core's flag
    // of the ByteViewFind call now running is raised with it.
    std::mutex mutex;
    BOOL *coreCancel = nullptr;
    std::atomic_bool ending{false};

    // The worker's own.
    quint64 callStart = 0; // the range of the ByteViewFind call now running
    quint64 callEnd = 0;
    quint64 count = 0;
    Clock::time_point lastPost{};
    std::shared_ptr<PostBox> box;
    FindSearch *receiver = nullptr; // used on the window's thread only

    void requestEnd()
    {
        std::lock_guard lock(mutex);
        ending.store(true, std::memory_order_relaxed);
        if (coreCancel != nullptr)
            std::atomic_ref<BOOL>(*coreCancel).store(TRUE, std::memory_order_relaxed);
    }

    void postProgress(double percent, bool force)
    {
        const Clock::time_point now = Clock::now();
        if (!force && now - lastPost < std::chrono::milliseconds(kProgressInterval))
            return;
        lastPost = now;
        FindSearch *to = receiver;
        const quint64 runId = id;
        const quint64 hits = count;
        box->post([to, runId, percent, hits] {
            if (runId != to->m_runId || !to->m_searching)
                return;
            to->m_progress = percent;
            to->m_count = hits;
            Q_EMIT to->progressChanged(percent, hits);
        });
    }

    static RC progress(void *pUserData, double percent, BOOL *pbCancel)
    {
        auto *run = static_cast<Run *>(pUserData);
        {
            std::lock_guard lock(run->mutex);
            run->coreCancel = pbCancel;
            if (run->ending.load(std::memory_order_relaxed))
                std::atomic_ref<BOOL>(*pbCancel).store(TRUE, std::memory_order_relaxed);
        }
        const double reached = double(run->callStart) + double(run->callEnd - run->callStart) * percent / 100.0;
        run->postProgress(reached / double(run->length) * 100.0, false);
        return RC_SUCCESS;
    }

    // The first position of [from, to) that a read can no longer deliver
    // (another program shortened the file under it), `to` when there is
    // none.  Asks only the storages' lengths: a halving search over the
    // count of unreadable bytes of [from, m).
    quint64 readableEnd(quint64 from, quint64 to)
    {
        auto unreadableUpTo = [&](quint64 m) {
            const BYTEARRAYRANGE range{from, m - from};
            UINT64 cb = 0;
            if (m == from)
                return false;
            const RC rc = ByteViewQueryUnreadableLength(view.get(), &range, &cb);
            return rc != RC_SUCCESS || cb > 0;
        };
        if (!unreadableUpTo(to))
            return to;
        quint64 low = from; // [from, low) reads
        quint64 high = to;  // [from, high) does not
        while (high - low > 1) {
            const quint64 middle = low + (high - low) / 2;
            if (unreadableUpTo(middle))
                high = middle;
            else
                low = middle;
        }
        return low;
    }

    // A read of [from, to) failed: when the file now ends inside it, the
    // search goes on up to that end only (`limit`), and true says so.
    bool shortenedWithin(quint64 from, quint64 to, quint64 *limit)
    {
        const quint64 end = readableEnd(from, to);
        if (end >= to)
            return false;
        *limit = end;
        return true;
    }

    // One ByteViewFind over [from, to): false when the search must end
    // (a failure: `end` says so).
    bool findIn(FIND_PARAMS &params, quint64 from, quint64 to, BYTEARRAYRANGE *hit, BOOL *found, FindEnd *end)
    {
        callStart = from;
        callEnd = to;
        params.start = from;
        params.length = to - from;
        const RC rc = ByteViewFind(view.get(), &params, hit, found);
        {
            std::lock_guard lock(mutex);
            coreCancel = nullptr;
        }
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            *end = FindEnd::Failed;
            return false;
        }
        return true;
    }

    // The file is searched chunk by chunk: each chunk is read once into the
    // view's cache, and the searches for its hits run there (a search of
    // its own from every hit on would read ahead each time).  A pattern's
    // chunks overlap by its length less one byte; a strings search's chunk
    // ends before a printable run that may go on behind it, which the next
    // chunk then starts with.
    void work()
    {
        auto hits = std::make_shared<std::vector<FindHit>>();
        FIND_PARAMS params{};
        const bool strings = request.type == FindType::Strings;
        params.type = strings ? FIND_TYPE_STRINGS : request.type == FindType::Mask ? FIND_TYPE_BITMASK : FIND_TYPE_HEX;
        params.pfProgress = &Run::progress;
        params.pUserData = this;
        // The pattern is this run's own copy (start() detached it): the
        // worker only reads it.
        params.pattern.pEntries = const_cast<BYTE *>(reinterpret_cast<const BYTE *>(request.pattern.constData()));
        params.pattern.cUsedEntries = UINT64(request.pattern.size());
        params.pattern.cAllocatedEntries = params.pattern.cUsedEntries;
        params.pattern.ctEntrySize = 1;
        for (int i = 0; i < 256; ++i)
            params.abPrintable[i] = request.printable[size_t(i)] ? TRUE : FALSE;
        params.cMinimum = request.minimumLength;
        params.bLonger = request.findLonger ? TRUE : FALSE;
        const quint64 k = strings ? request.minimumLength : quint64(request.pattern.size());

        FindEnd end = FindEnd::Completed;
        quint64 s = 0;
        bool over = false;
        // The end of what is searched: the array's length, or where the
        // file was found to end when another program shortened it.
        quint64 limit = length;
        bool shortened = false;
        while (!over && k > 0 && s < limit && limit - s >= k) {
            if (ending.load(std::memory_order_relaxed)) {
                end = FindEnd::Stopped;
                break;
            }
            const quint64 chunkEnd = limit - s > kChunk ? s + kChunk : limit;
            const BYTEARRAYRANGE chunk{s, chunkEnd - s};
            const BYTE *pBytes = nullptr;
            const RC rc = ByteViewAccess(view.get(), &chunk, &pBytes);
            if (rc != RC_SUCCESS) {
                TRACE_RC(rc);
                // A chunk across the file's new end fails as a whole: the
                // bytes before that end are searched all the same.
                if (shortenedWithin(s, chunkEnd, &limit)) {
                    shortened = true;
                    continue;
                }
                end = FindEnd::Failed;
                break;
            }
            quint64 searchEnd = chunkEnd;
            quint64 next = chunkEnd == limit ? limit : chunkEnd - k + 1;
            if (strings && chunkEnd < limit) {
                quint64 t = chunkEnd;
                while (t > s && request.printable[pBytes[t - s - 1]])
                    --t;
                if (t == s) {
                    // One run longer than a chunk: the core reads on to its end.
                    searchEnd = limit;
                    next = 0;
                } else {
                    searchEnd = t;
                    next = t;
                }
            }
            while (searchEnd - s >= k) {
                if (ending.load(std::memory_order_relaxed)) {
                    end = FindEnd::Stopped;
                    over = true;
                    break;
                }
                BYTEARRAYRANGE hit{};
                BOOL found = FALSE;
                if (!findIn(params, s, searchEnd, &hit, &found, &end)) {
                    // Shortened while the core read on past the chunk: the
                    // search starts again from here up to the new end.
                    if (shortenedWithin(s, searchEnd, &limit)) {
                        shortened = true;
                        end = FindEnd::Completed;
                        next = s;
                        break;
                    }
                    over = true;
                    break;
                }
                if (!found) {
                    if (ending.load(std::memory_order_relaxed)) {
                        end = FindEnd::Stopped;
                        over = true;
                    }
                    break;
                }
                hits->push_back({hit.Pos, hit.Length});
                ++count;
                // Overlapping hits of a pattern all count; runs of printable
                // characters do not overlap.
                s = strings ? hit.Pos + qMax<quint64>(hit.Length, 1) : hit.Pos + 1;
                if (count >= kMaxHits) {
                    end = FindEnd::Capped;
                    over = true;
                    break;
                }
                postProgress(double(s) / double(length) * 100.0, false);
                if (next == 0)
                    break; // past the long run: in chunks again
            }
            if (over)
                break;
            s = qMax(s, next);
            postProgress(double(s) / double(length) * 100.0, false);
        }
        if (shortened && end == FindEnd::Completed)
            end = FindEnd::Shortened;
        view.reset();
        FindSearch *to = receiver;
        const quint64 runId = id;
        const quint64 at = end == FindEnd::Completed ? length : end == FindEnd::Shortened ? limit : s;
        box->post([to, runId, end, at, hits] {
            if (runId != to->m_runId)
                return;
            to->m_hits = std::move(*hits);
            to->m_count = to->m_hits.size();
            to->m_endPosition = at;
            to->m_lastEnd = end;
            to->m_progress = 100;
            to->m_run.reset();
            to->setSearching(false);
            Q_EMIT to->progressChanged(100, to->m_count);
            Q_EMIT to->finished(end);
        });
    }
};

FindSearch::FindSearch(QObject *parent)
    : QObject(parent), m_queue(std::make_unique<SerialTaskQueue>(QStringLiteral("Find Queue"))),
      m_postBox(std::make_shared<PostBox>(this))
{
}

FindSearch::~FindSearch()
{
    m_postBox->close();
    if (m_run)
        m_run->requestEnd();
    // The queue cancels what is left and lets its worker end on its own.
}

bool FindSearch::start(HBYTEARRAY hArray, const FindRequest &request)
{
    cancel();
    if (hArray == nullptr)
        return false;
    const bool strings = request.type == FindType::Strings;
    if (strings ? request.minimumLength == 0 : request.pattern.isEmpty())
        return false;
    auto run = std::make_shared<Run>();
    UINT64 length = 0;
    RC rc = ByteArrayQueryLength(hArray, &length);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    rc = ByteViewCreate(run->view.out(), hArray);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    run->request = request;
    // Not shared with the caller's copy, which goes on this thread while the
    // worker reads this one.
    run->request.pattern.detach();
    run->length = length;
    run->box = m_postBox;
    run->receiver = this;
    m_run = run;
    m_progress = 0;
    m_count = 0;
    m_endPosition = 0;
    setSearching(true);
    Q_EMIT progressChanged(0, 0);
    run->id = ++m_lastRunId;
    m_runId = run->id;
    m_taskId = m_queue->enqueue([run](const TaskContext &context) {
        if (context.isCancelled())
            return;
        run->work();
    });
    return true;
}

void FindSearch::stop()
{
    if (m_run)
        m_run->requestEnd();
}

void FindSearch::cancel()
{
    if (m_run) {
        m_run->requestEnd();
        m_queue->cancel(m_taskId);
        m_run.reset();
    }
    // Notices of the run still on its way are stale from now on.
    m_runId = 0;
    setSearching(false);
    m_progress = 0;
    m_count = 0;
    if (!m_hits.empty()) {
        std::vector<FindHit>().swap(m_hits);
    }
    Q_EMIT hitsCleared();
}

void FindSearch::setSearching(bool searching)
{
    if (searching == m_searching)
        return;
    m_searching = searching;
    Q_EMIT searchingChanged(searching);
}

} // namespace vx::find
