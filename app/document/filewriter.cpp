/*
 * Runs one file job at a time, a write or a read, on a worker queue and brings its result back
 * through a post box. start() and read() refuse while busy; otherwise they take a new run number
 * and queue the job. The job posts notices that carry this number, and a notice whose number is no
 * longer current is dropped. The Body functions make what start() runs: each holds a reference to
 * its source and writes to the stream it is given, reporting progress through WriteControl.
 */
#include "document/filewriter.h"

#include <QScopeGuard>

#include <algorithm>
#include <cmath>

#include "platform/crossthread.h"
#include "platform/serialtaskqueue.h"

#include "bytearray.h"
#include "bytestorage.h"
#include "byteview.h"
#include "gio.h"
#include "mem.h"
#include "rc.h"
#include "results.h"
#include "trace.h"

#include "ownership.h"

namespace vx::document {

void WriteControl::progress(double percent) const
{
    // Rounded down, and a repeated value is dropped: 41.2 after 41.9 reports nothing, as both give
    // 41.
    const int whole = std::clamp(int(std::floor(percent)), 0, 100);
    if (whole == m_lastPercent)
        return;
    m_lastPercent = whole;
    if (m_report)
        m_report(whole);
}

FileWriter::FileWriter(QObject *parent)
    : QObject(parent), m_queue(std::make_unique<SerialTaskQueue>(QStringLiteral("File Queue"))),
      m_notices(std::make_shared<PostBox>(this))
{
}

FileWriter::~FileWriter()
{
    // A write still running goes on to its end on the worker (its
    // temporary file is removed or renamed there); nothing hears of it.
    if (m_stop)
        m_stop->store(true);
    // The notices capture `this`, so the box is closed while the object is still whole.
    m_notices->close();
}

void FileWriter::setBusy(bool busy, const QString &targetPath)
{
    // Both fields are set before the signal, so its slots already see the new state.
    m_busy = busy;
    m_targetPath = targetPath;
    Q_EMIT busyChanged(busy);
}

bool FileWriter::start(const QString &targetPath, Body body, Ended ended)
{
    if (m_busy)
        return false;
    // A new flag for each run, shared with the worker: a stop meant for an earlier run cannot
    // reach this one, and the flag outlives the writer if the job does.
    auto stop = std::make_shared<std::atomic_bool>(false);
    m_stop = stop;
    auto notices = m_notices;
    const quint64 id = ++m_runId;
    setBusy(true, targetPath);
    m_queue->enqueue([this, id, stop, notices, targetPath, body = std::move(body),
                      ended = std::move(ended)](const TaskContext &) {
        WriteControl control;
        control.m_stop = stop;
        control.m_report = [this, id, notices](int percent) {
            notices->post([this, id, percent] {
                if (id == m_runId && m_busy)
                    Q_EMIT progressChanged(percent);
            });
        };
        const SaveOutcome outcome =
            saveAtomically(targetPath, [&](HGIO hGio) { return body(hGio, control); }, stop.get());
        // A stop that came too late to prevent the save does not count: with outcome.ok true the
        // run is reported as saved, not as stopped.
        const bool stopped = !outcome.ok && stop->load();
        notices->post([this, id, outcome, stopped, ended] {
            if (id != m_runId)
                return;
            // Busy ends before the callback, so `ended` may itself call start() or read(), which
            // would be refused otherwise.
            setBusy(false, QString());
            if (ended)
                ended(outcome, stopped);
            Q_EMIT finished(outcome, stopped);
            Q_EMIT idle();
        });
    });
    return true;
}

bool FileWriter::read(const QString &path, ReadDone done)
{
    if (m_busy)
        return false;
    // A read has no stop flag; without one, stop() does nothing while it runs.
    m_stop.reset();
    auto notices = m_notices;
    const quint64 id = ++m_runId;
    setBusy(true, QString());
    m_queue->enqueue([this, id, notices, path, done = std::move(done)](const TaskContext &) {
        // The storage travels counted: a notice that is dropped (the
        // writer went first) releases it.
        auto opened = std::make_shared<OpenedStorage>(openFileStorage(path));
        auto storage = std::make_shared<Ref<HBYTESTORAGE>>(opened->hStorage);
        opened->hStorage = nullptr;
        notices->post([this, id, opened, storage, done] {
            if (id != m_runId)
                return;
            setBusy(false, QString());
            if (done)
                done(std::move(*storage), *opened);
            Q_EMIT idle();
        });
    });
    return true;
}

void FileWriter::stop()
{
    // Only asks: the writer stays busy until the job has ended and its notice has arrived.
    if (m_busy && m_stop)
        m_stop->store(true);
}

namespace {

// Writes the bytes [0, length) in steps of FileWriter::kStepBytes, one
// progress report and one chance to stop each.
RC writeInSteps(UINT64 length, const WriteControl &control, const std::function<RC(const BYTEARRAYRANGE &)> &writeStep)
{
    // With a length of 0 the loop does not run, so this is the only report and nothing is divided
    // by zero.
    control.progress(0);
    for (UINT64 pos = 0; pos < length; pos += FileWriter::kStepBytes) {
        // A stop leaves with the same code as a failed write; start() tells the two apart by the
        // flag.
        if (control.stopRequested())
            return RC_FILE_WRITE;
        const BYTEARRAYRANGE step{pos, std::min<UINT64>(FileWriter::kStepBytes, length - pos)};
        const RC rc = writeStep(step);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // For a length of two and a half steps the reports are 0, 40, 80 and 100.
        control.progress(100.0 * double(pos + step.Length) / double(length));
    }
    return RC_SUCCESS;
}

std::shared_ptr<Ref<HBYTEARRAY>> holdArray(HBYTEARRAY hArray)
{
    // A null array gives an empty Ref and a failed Share() a null pointer. The bodies check for
    // both and fail when they run, not when they are made.
    auto held = std::make_shared<Ref<HBYTEARRAY>>();
    if (hArray != nullptr && held->Share(hArray) != RC_SUCCESS)
        held.reset();
    return held;
}

} // namespace

FileWriter::Body FileWriter::byteArrayBody(HBYTEARRAY hArray)
{
    // The reference is taken here, when the body is made, and kept as long as the body lives, so
    // the array is still there when the worker gets to it.
    return [held = holdArray(hArray)](HGIO hGio, const WriteControl &control) -> RC {
        if (!held || !*held)
            return TRACE_RC(RC_INVALID_PARAMETER);
        HBYTEARRAY h = held->get();
        UINT64 length = 0;
        RC rc = ByteArrayQueryLength(h, &length);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // The bytes are read under their storage's lock and written after
        // it is let go, a read of kReadBytes at a time: the window's thread,
        // which paints from the same storage, then waits for one short read
        // at the most, never for the disk taking the written bytes.
        Ref<HBYTEVIEW> view;
        rc = ByteViewCreate(view.out(), h);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        // Clears the buffer on every way out, also when a step fails or a stop ends the write
        // early.
        const auto freeBuffer = qScopeGuard([&] { ByteBufferClear(&buffer); });
        return writeInSteps(length, control, [&](const BYTEARRAYRANGE &step) {
            for (UINT64 at = step.Pos; at < step.Pos + step.Length; at += FileWriter::kReadBytes) {
                // The last piece is cut to the end of the step: a step of two and a half
                // kReadBytes is read as two full pieces and a half one.
                const BYTEARRAYRANGE piece{at, std::min<UINT64>(FileWriter::kReadBytes, step.Pos + step.Length - at)};
                RC pieceRc = ByteViewRead(view.get(), &piece, &buffer);
                if (pieceRc == RC_SUCCESS)
                    pieceRc = GioWrite(hGio, buffer.pEntries, piece.Length);
                if (pieceRc != RC_SUCCESS)
                    return pieceRc;
            }
            return RC_SUCCESS;
        });
    };
}

FileWriter::Body FileWriter::readableBytesBody(HBYTEARRAY hArray)
{
    return [held = holdArray(hArray)](HGIO hGio, const WriteControl &control) -> RC {
        if (!held || !*held)
            return TRACE_RC(RC_INVALID_PARAMETER);
        Ref<HBYTEVIEW> view;
        RC rc = ByteViewCreate(view.out(), held->get());
        UINT64 length = 0;
        if (rc == RC_SUCCESS)
            rc = ByteViewQueryLength(view.get(), &length);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        const auto freeBuffer = qScopeGuard([&] { ByteBufferClear(&buffer); });
        return writeInSteps(length, control, [&](const BYTEARRAYRANGE &step) {
            // Reads what is available in the whole step at once, and a successful read is written
            // at the full step.Length, so later bytes keep their positions in the copy.
            RC stepRc = ByteViewReadAvailable(view.get(), &step, &buffer, nullptr, nullptr);
            return stepRc == RC_SUCCESS ? GioWrite(hGio, buffer.pEntries, step.Length) : stepRc;
        });
    };
}

FileWriter::Body FileWriter::resultsBody(HRESULTS hResults, int format)
{
    auto held = std::make_shared<Ref<HRESULTS>>();
    if (hResults != nullptr && held->Share(hResults) != RC_SUCCESS)
        held.reset();
    return [held, format](HGIO hGio, const WriteControl &control) -> RC {
        if (!held || !*held)
            return TRACE_RC(RC_INVALID_PARAMETER);
        control.progress(0);
        // The export is a single call, so progress goes from 0 straight to 100 and no stop request
        // is looked at in between.
        const RC rc = ResultsExportToFile(held->get(), hGio, static_cast<RESULTS_EXPORT_FORMAT>(format));
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        control.progress(100);
        return RC_SUCCESS;
    };
}

} // namespace vx::document
