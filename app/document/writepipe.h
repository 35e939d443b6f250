// A file's bytes made on one thread and written by the file queue while
// they are being made.  The maker writes into the pipe's stream (a Gio);
// every 64 KiB or so goes to the write's body (FileWriter::Body), which
// puts it into the file while the maker goes on, so the disk write overlaps
// the making instead of following it, and no copy of the whole file is
// kept in memory (a grammar's file form is made on the window's thread,
// where the grammar is edited, and written on the queue).
//
// The maker never waits: what it hands over waits for the body, at most
// the whole file.  After a failed or stopped body the maker's bytes are
// dropped.  The body waits for bytes until the maker ends the pipe, with
// finish() or by destroying it (taken as a failure), and for Stop.
#pragma once

#include <memory>

#include "basetypes.h"
#include "document/filewriter.h"
#include "ownership.h"

namespace vx::document {

class WritePipe {
public:
    // The bytes handed over at a time.
    static constexpr size_t kPieceBytes = size_t(64) << 10;

    // A pipe with its stream open for writing; stream() is empty when the
    // stream could not be made (then the body fails at once).
    WritePipe();
    // Ends the pipe as failed unless finish() was called.
    ~WritePipe();
    WritePipe(const WritePipe &) = delete;
    WritePipe &operator=(const WritePipe &) = delete;

    // The maker's stream (borrowed: the pipe holds it).  Only writes and
    // the position are supported; it is used on one thread at a time.
    HGIO stream() const { return m_stream.get(); }

    // The body of a file write that takes the bytes as they come and writes
    // them into its file.  It returns 0 once the maker finished with 0 and
    // every byte is written; the maker's code when it finished with
    // another; the stream's failure; or 17 on Stop.
    FileWriter::Body body() const;

    // The maker is done: rc 0 when every byte is in the stream, otherwise
    // the code the body fails with.  Later calls change nothing.
    void finish(RC rc);

    struct Channel;

private:
    std::shared_ptr<Channel> m_channel;
    Ref<HGIO> m_stream;
};

} // namespace vx::document
