#include "document/filewriter.h"

#include <algorithm>
#include <cmath>

#include "platform/crossthread.h"
#include "platform/serialtaskqueue.h"

#include "bytearray.h"
#include "rc.h"
#include "trace.h"

#include "ownership.h"

namespace vx::document {

void WriteControl::progress(double percent) const
{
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
    m_notices->close();
}

bool FileWriter::start(const QString &targetPath, Body body)
{
    if (m_busy)
        return false;
    m_busy = true;
    auto stop = std::make_shared<std::atomic_bool>(false);
    m_stop = stop;
    auto notices = m_notices;
    const quint64 id = ++m_runId;
    m_queue->enqueue([this, id, stop, notices, targetPath, body = std::move(body)](const TaskContext &) {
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
        const bool stopped = !outcome.ok && stop->load();
        notices->post([this, id, outcome, stopped] {
            if (id != m_runId)
                return;
            m_busy = false;
            Q_EMIT finished(outcome, stopped);
        });
    });
    return true;
}

void FileWriter::stop()
{
    if (m_busy && m_stop)
        m_stop->store(true);
}

FileWriter::Body FileWriter::byteArrayBody(HBYTEARRAY hArray)
{
    auto held = std::make_shared<Ref<HBYTEARRAY>>();
    if (hArray != nullptr && held->Share(hArray) != RC_SUCCESS)
        held.reset();
    return [held](HGIO hGio, const WriteControl &control) -> RC {
        if (!held || !*held)
            return TRACE_RC(RC_INVALID_PARAMETER);
        HBYTEARRAY h = held->get();
        UINT64 length = 0;
        RC rc = ByteArrayQueryLength(h, &length);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        control.progress(0);
        for (UINT64 pos = 0; pos < length; pos += kStepBytes) {
            if (control.stopRequested())
                return RC_FILE_WRITE;
            const BYTEARRAYRANGE step{pos, std::min<UINT64>(kStepBytes, length - pos)};
            Ref<HBYTEARRAY> part;
            if (step.Pos == 0 && step.Length == length)
                rc = part.Share(h);
            else
                rc = ByteArrayCreateFromByteArrayRange(part.out(), &step, h);
            if (rc == RC_SUCCESS)
                rc = ByteArrayWriteToFile(part.get(), hGio);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            control.progress(100.0 * double(pos + step.Length) / double(length));
        }
        return RC_SUCCESS;
    };
}

} // namespace vx::document
