/*
 * Carries bytes from a Gio stream to a file write's body through a queue of strings under one
 * mutex. The stream's backend gathers small writes into a piece, queues it in the shared channel
 * and wakes the body, which takes the whole queue at once and writes it with the lock released. A
 * successful finish() flushes the last partial piece before it sets the finished mark, so a body
 * that sees the mark has every piece. Pipe, backend and body each share ownership of the channel,
 * so none depends on another's lifetime.
 */
#include "document/writepipe.h"

#include <QScopeGuard>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "gio.h"
#include "rc.h"
#include "trace.h"

namespace vx::document {

struct WritePipe::Channel {
    std::mutex lock;
    std::condition_variable handed;
    std::deque<std::string> pieces;
    bool finished = false;
    RC rc = RC_SUCCESS;
    // The body ended early: nothing more is kept for it.
    bool abandoned = false;

    void handOver(std::string &&piece)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            // Once either side has ended, the piece is dropped without an error, so the maker's
            // writes still succeed.
            if (abandoned || finished)
                return;
            pieces.push_back(std::move(piece));
        }
        // Notified after the lock is released, so that the woken body does not run straight into
        // it.
        handed.notify_one();
    }
};

namespace {

// The stream's end on the maker's side: bytes gather here until a piece is
// full.
struct MakerEnd {
    std::shared_ptr<WritePipe::Channel> channel;
    std::string filling;
    UINT64 written = 0;
    bool writable = false;

    void handOverFilling()
    {
        if (filling.empty())
            return;
        channel->handOver(std::move(filling));
        // A moved-from string has no specified content, so gathering starts again from a new one.
        filling = std::string();
        // Below glibc's threshold for mapping an allocation of its own, so
        // that the pieces the queue has written and freed are used again.
        filling.reserve(WritePipe::kPieceBytes + WritePipe::kPieceBytes / 2);
    }
};

MakerEnd *_End(HGIOBACKEND h)
{
    return static_cast<MakerEnd *>(h);
}

// The create slot takes no argument: the channel of the stream being made
// on this thread comes through here.
thread_local std::shared_ptr<WritePipe::Channel> *t_pMaking = nullptr;

RC _Create(HGIOBACKEND *phBackend)
{
    if (phBackend == nullptr || t_pMaking == nullptr)
        return RC_INVALID_PARAMETER;
    auto *pEnd = new (std::nothrow) MakerEnd;
    if (pEnd == nullptr)
        return RC_OUT_OF_MEMORY;
    // The backend takes its own share of the channel, because the thread's pointer is valid only
    // during the constructor's create call.
    pEnd->channel = *t_pMaking;
    *phBackend = pEnd;
    return RC_SUCCESS;
}

RC _Destroy(HGIOBACKEND hBackend)
{
    delete _End(hBackend);
    return RC_SUCCESS;
}

RC _Open(HGIOBACKEND hBackend, int flags, HSTRING)
{
    if ((flags & GIO_WRITE) == 0 || (flags & GIO_READ) != 0)
        return RC_FILE_OPEN;
    _End(hBackend)->writable = true;
    return RC_SUCCESS;
}

RC _Close(HGIOBACKEND hBackend)
{
    MakerEnd *pEnd = _End(hBackend);
    pEnd->handOverFilling();
    pEnd->writable = false;
    return RC_SUCCESS;
}

RC _Read(HGIOBACKEND, void *, UINT64, UINT64 *pcbRead)
{
    if (pcbRead != nullptr)
        *pcbRead = 0;
    return RC_FILE_READ;
}

RC _Write(HGIOBACKEND hBackend, const void *pBuffer, UINT64 cbLength)
{
    MakerEnd *pEnd = _End(hBackend);
    if (!pEnd->writable)
        return RC_INVALID_CONTEXT;
    try {
        pEnd->filling.append(static_cast<const char *>(pBuffer), size_t(cbLength));
        // The position counts bytes accepted, including those still gathering or queued, not bytes
        // already in the file.
        pEnd->written += cbLength;
        // A write is never split, so a piece can exceed the limit: 65,000 bytes gathered plus a
        // write of 1,000 go over as one piece of 66,000. The reserve of one and a half pieces
        // leaves room for this.
        if (pEnd->filling.size() >= WritePipe::kPieceBytes)
            pEnd->handOverFilling();
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
    return RC_SUCCESS;
}

RC _Flush(HGIOBACKEND hBackend)
{
    // Flushing queues the partial piece and returns; it does not wait for the body to write it.
    try {
        _End(hBackend)->handOverFilling();
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
    return RC_SUCCESS;
}

// The bytes already gone cannot be reached again.
RC _Seek(HGIOBACKEND, INT64, int)
{
    return RC_FILE_SEEK;
}

RC _Tell(HGIOBACKEND hBackend, UINT64 *pPosition)
{
    if (pPosition == nullptr)
        return RC_INVALID_PARAMETER;
    *pPosition = _End(hBackend)->written;
    return RC_SUCCESS;
}

const GIO_FUNCTIONS s_pipeFunctions = {
    _Create, _Destroy, _Open, nullptr, _Close, _Read, _Write, _Flush, _Seek, _Tell,
};

} // namespace

WritePipe::WritePipe() : m_channel(std::make_shared<Channel>())
{
    t_pMaking = &m_channel;
    RC rc = GioCreate(m_stream.out(), &s_pipeFunctions);
    t_pMaking = nullptr;
    if (rc == RC_SUCCESS)
        rc = GioOpen(m_stream.get(), GIO_WRITE, nullptr);
    if (rc != RC_SUCCESS) {
        // With the stream gone stream() gives null, and the failure recorded next is what body()
        // returns.
        m_stream.reset();
        finish(TRACE_RC(rc));
    }
}

WritePipe::~WritePipe()
{
    // Does nothing after an earlier finish(). Otherwise the mark is set before the members are
    // destroyed, so bytes the stream might hand over while being released are dropped.
    finish(RC_FILE_WRITE);
}

void WritePipe::finish(RC rc)
{
    {
        // The lock is let go before the flush, which takes the same mutex again in handOver();
        // holding it across both would deadlock.
        std::lock_guard<std::mutex> hold(m_channel->lock);
        if (m_channel->finished)
            return;
    }
    // What the stream still holds goes first; a failure to hand it over
    // fails the write.
    if (rc == RC_SUCCESS && m_stream && GioFlush(m_stream.get()) != RC_SUCCESS)
        rc = RC_OUT_OF_MEMORY;
    {
        std::lock_guard<std::mutex> hold(m_channel->lock);
        m_channel->finished = true;
        m_channel->rc = rc;
    }
    m_channel->handed.notify_one();
}

FileWriter::Body WritePipe::body() const
{
    // The body captures the channel and not the pipe, so it can still run after the pipe is
    // destroyed.
    return [channel = m_channel](HGIO out, const WriteControl &control) -> RC {
        // Runs on every way out, success included: queued pieces are freed and later ones refused,
        // so a maker still writing does not fill memory for nobody.
        const auto leave = qScopeGuard([&] {
            std::lock_guard<std::mutex> hold(channel->lock);
            channel->abandoned = true;
            channel->pieces.clear();
        });
        std::deque<std::string> taken;
        for (;;) {
            bool finished = false;
            RC rc = RC_SUCCESS;
            {
                std::unique_lock<std::mutex> hold(channel->lock);
                // The wait ends now and then to see Stop.
                while (channel->pieces.empty() && !channel->finished && !control.stopRequested())
                    channel->handed.wait_for(hold, std::chrono::milliseconds(50));
                // Pieces and mark are read under one lock. As nothing is queued after the mark, a
                // body that takes three pieces together with it writes those three and is done.
                taken.swap(channel->pieces);
                finished = channel->finished;
                rc = channel->rc;
            }
            // A failed maker makes the file useless, so the pieces just taken are not written.
            if (finished && rc != RC_SUCCESS)
                return TRACE_RC(rc);
            for (const std::string &piece : taken) {
                if (control.stopRequested())
                    return RC_FILE_WRITE;
                const RC written = GioWrite(out, piece.data(), piece.size());
                if (written != RC_SUCCESS)
                    return TRACE_RC(written);
            }
            taken.clear();
            if (control.stopRequested())
                return RC_FILE_WRITE;
            if (finished)
                return RC_SUCCESS;
        }
    };
}

} // namespace vx::document
