// Writes of a document's files (Save, Save As, Save selection, exports) on
// a queue of their own, off the window's thread, and the read of its file
// back (Revert).  A write goes through the
// atomic save (safesave.h): a temporary file beside the target, flushed to
// disk, renamed over it.  Stop is honoured between steps of the write and
// before the rename; a stopped or failed write removes the temporary file
// and leaves the target as it was.  The progress and the end come back as
// signals on the writer's thread; the writer holds what the write reads
// (a counted reference of the bytes or results), so nothing waits for it.
// One write or read runs at a time: while one runs the writer is busy and
// refuses another.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "basetypes.h"
#include "document/filestorage.h"
#include "document/safesave.h"
#include "ownership.h"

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
    // What the starter of a write hears on the writer's thread when it ends,
    // before finished() (outcome.ok; stopped: by Stop, nothing changed).
    using Ended = std::function<void(const vx::SaveOutcome &outcome, bool stopped)>;
    // The storage of a file read back, or what went wrong (storage empty).
    using ReadDone = std::function<void(Ref<HBYTESTORAGE> storage, const OpenedStorage &opened)>;

    explicit FileWriter(QObject *parent = nullptr);
    ~FileWriter() override;

    // Starts a write over targetPath; false (and nothing started) while
    // another write or read of this writer runs.
    bool start(const QString &targetPath, Body body, Ended ended = {});
    // Opens the file at path for reading on the queue (filestorage.h: a
    // small file is read into memory there) and hands the storage to `done`
    // on the writer's thread; false while the writer is busy.  A read has no
    // Stop and no progress; it ends with busyChanged(false) and `done`.
    bool read(const QString &path, ReadDone done);
    // Stops the running write at its next step (before the rename at the
    // latest); its end still arrives, as stopped.
    void stop();
    bool busy() const { return m_busy; }
    // The file the running write replaces (empty while a read or nothing
    // runs).
    QString targetPath() const { return m_targetPath; }

    // The array's bytes in steps (one progress report and one chance to stop
    // each), read through a byte view and written without holding the
    // storage's lock; a byte that can no longer be read fails the write.
    static Body byteArrayBody(HBYTEARRAY hArray);

    // The array's bytes in steps like byteArrayBody, but bytes that can no
    // longer be read (another program shortened the file they come from)
    // are written as zero bytes instead of failing the write.
    static Body readableBytesBody(HBYTEARRAY hArray);

    // The results in the export form, through the core's export of the
    // whole tree (Stop takes effect after it, before the rename).
    static Body resultsBody(HRESULTS hResults, int format);

    // Bytes written per step of byteArrayBody.
    static constexpr quint64 kStepBytes = quint64(32) << 20;
    // Bytes read at a time under the storage's lock by byteArrayBody.
    static constexpr quint64 kReadBytes = quint64(1) << 20;

Q_SIGNALS:
    // A write or read started (true) or ended (false), sent before the
    // writer's other notices of its end.
    void busyChanged(bool busy);
    void progressChanged(int percent);
    // The write ended: saved, stopped (outcome.ok false, nothing changed on
    // disk) or failed (outcome.problem says why).
    void finished(const vx::SaveOutcome &outcome, bool stopped);
    // A write or read ended and every notice of its end went out.
    void idle();

private:
    void setBusy(bool busy, const QString &targetPath);

    std::unique_ptr<SerialTaskQueue> m_queue;
    std::shared_ptr<PostBox> m_notices;
    std::shared_ptr<std::atomic_bool> m_stop;
    quint64 m_runId = 0;
    bool m_busy = false;
    QString m_targetPath;
};

} // namespace vx::document

Q_DECLARE_METATYPE(vx::SaveOutcome)
