// Writes of a document's files (Save, Save As, Save selection, exports) on
// a queue of their own, off the window's thread.  A write goes through the
// atomic save (safesave.h): a temporary file beside the target, flushed to
// disk, renamed over it.  Stop is honoured between steps of the write and
// before the rename; a stopped or failed write removes the temporary file
// and leaves the target as it was.  The progress and the end come back as
// signals on the writer's thread; the writer holds what the write reads
// (a counted reference of the bytes or results), so nothing waits for it.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "basetypes.h"
#include "document/safesave.h"

namespace vx {
class PostBox;
class SerialTaskQueue;
} // namespace vx

namespace vx::document {

// What the body of a write sees on the worker.
class WriteControl {
public:
    // The user pressed Stop: the body returns early (any code).
    bool stopRequested() const { return m_stop->load(std::memory_order_relaxed); }
    // The written share, 0 to 100; passed on in whole steps of 1 %.
    void progress(double percent) const;

private:
    friend class FileWriter;
    std::shared_ptr<std::atomic_bool> m_stop;
    std::function<void(int)> m_report;
    mutable int m_lastPercent = -1;
};

class FileWriter : public QObject {
    Q_OBJECT
public:
    // Writes what the body puts into the stream it is given.
    using Body = std::function<RC(HGIO, const WriteControl &)>;

    explicit FileWriter(QObject *parent = nullptr);
    ~FileWriter() override;

    // Starts a write over targetPath; false (and nothing started) while
    // another write of this writer runs.
    bool start(const QString &targetPath, Body body);
    // Stops the running write at its next step (before the rename at the
    // latest); its end still arrives, as stopped.
    void stop();
    bool busy() const { return m_busy; }

    // The array's bytes in steps (one progress report and one chance to stop
    // each), through the core's own write of each step.
    static Body byteArrayBody(HBYTEARRAY hArray);

    // Bytes written per step of byteArrayBody.
    static constexpr quint64 kStepBytes = quint64(32) << 20;

Q_SIGNALS:
    void progressChanged(int percent);
    // The write ended: saved, stopped (outcome.ok false, nothing changed on
    // disk) or failed (outcome.problem says why).
    void finished(const vx::SaveOutcome &outcome, bool stopped);

private:
    std::unique_ptr<SerialTaskQueue> m_queue;
    std::shared_ptr<PostBox> m_notices;
    std::shared_ptr<std::atomic_bool> m_stop;
    quint64 m_runId = 0;
    bool m_busy = false;
};

} // namespace vx::document

Q_DECLARE_METATYPE(vx::SaveOutcome)
