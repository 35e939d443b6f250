// The byte array: piece layout after edits, the notification order that the
// document's undo relies on, a model-based random test, failing listeners,
// failing allocations, and readers on another thread.
#include "arraylock_int.h"
#include "bytearray.h"
#include "bytearray_int.h"
#include "bytearrayruns.h"

#include "bytestorage.h"
#include "held.h"
#include "gio.h"
#include "gio_int.h"
#include "log.h"
#include "mem.h"
#include "rc.h"
#include "testsupport.h"
#include "tracecapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- helpers -------------------------------------------------------------------

std::string Content(HBYTEARRAY h)
{
    // The length and the bytes come from two separate calls, so nobody may edit the array between
    // them; the reader thread in ReadersOnAnotherThreadSeeConsistentContent therefore calls this
    // on its private copy. For an empty array cb is 0 and the zero-length read has to succeed as
    // well.
    UINT64 cb = 0;
    EXPECT_EQ(ByteArrayQueryLength(h, &cb), RC_SUCCESS);
    std::string out(cb, '\0');
    BYTEARRAYRANGE all{0, cb};
    EXPECT_EQ(ByteArrayReadBytes(h, &all, reinterpret_cast<BYTE *>(out.data())), RC_SUCCESS);
    return out;
}

// Walks the array by looking up the piece at pos and jumping to that piece's end, until the lookup
// at the length is refused. An empty array fails the first lookup and gives an empty vector. The
// lock spans the whole walk so the layout cannot shift between lookups. The result outlives the
// lock, which is why callers compare the storage handles in it and do not read through them.
std::vector<BYTEARRAY_PIECE> Pieces(HBYTEARRAY h)
{
    std::vector<BYTEARRAY_PIECE> pieces;
    ByteArrayLockShared(h);
    UINT64 pos = 0;
    BYTEARRAY_PIECE piece;
    while (ByteArrayQueryPieceAt(h, pos, &piece) == RC_SUCCESS) {
        pieces.push_back(piece);
        pos = piece.position + piece.length;
    }
    ByteArrayUnlockShared(h);
    return pieces;
}

// Takes the shared lock around a query whose Locked form leaves the locking to its caller. Use it
// where the lock is not held yet.
size_t PieceCount(HBYTEARRAY h)
{
    ByteArrayLockShared(h);
    size_t c = ByteArrayQueryPieceCountLocked(h);
    ByteArrayUnlockShared(h);
    return c;
}

// b starts as FALSE, so a check that fails before giving an answer counts as inconsistent rather
// than leaving an unset value.
bool Consistent(HBYTEARRAY h)
{
    BOOL b = FALSE;
    EXPECT_EQ(ByteArrayCheckConsistency(h, &b), RC_SUCCESS);
    return b != FALSE;
}

// Owns one reference of an array or a storage.
struct Array : vxtest::Held<HBYTEARRAY> {
    // EXPECT is used because a constructor cannot contain ASSERT, which returns from the function.
    // After a failed creation the test goes on, and the following calls report on the handle.
    Array() { EXPECT_EQ(ByteArrayCreate(out()), RC_SUCCESS); }
    // Takes over a reference the caller already owns, such as the one from
    // ByteArrayCreateFromByteArrayRange. The caller must not destroy that handle itself
    // afterwards.
    explicit Array(HBYTEARRAY hOwned) : Held(hOwned) {}
};

struct Storage : vxtest::Held<HBYTESTORAGE> {
    // Several callers pass a temporary string that is gone once the constructor returns, and read
    // the bytes later, so the storage must not depend on the string after creation.
    explicit Storage(const std::string &bytes)
    {
        EXPECT_EQ(ByteStorageCreateFromMemory(out(), bytes.data(), bytes.size(), FALSE), RC_SUCCESS);
    }
    // Adopts an owned handle. The model tests also pass nullptr here and fill the holder later
    // through out(), once they know which kind of storage they want.
    explicit Storage(HBYTESTORAGE hOwned) : Held(hOwned) {}
};

// A storage reading a file through a Gio (no direct pointers).
HBYTESTORAGE GioStorage(const vxtest::TempDir &dir, const std::string &name, const std::string &bytes)
{
    std::string path = dir.file(name);
    vxtest::WriteFile(path, bytes);
    HGIO hGio = nullptr;
    HBYTESTORAGE h = nullptr;
    EXPECT_EQ(GioCreateFile(&hGio), RC_SUCCESS);
    EXPECT_EQ(GioOpenFile(hGio, GIO_READ, path.c_str()), RC_SUCCESS);
    EXPECT_EQ(ByteStorageCreateFromFile(&h, hGio), RC_SUCCESS);
    // The local Gio handle is given up here although the storage is still read afterwards, so the
    // storage has to keep the stream alive by itself. The returned storage belongs to the caller,
    // who wraps it in a Storage.
    EXPECT_EQ(GioDestroy(hGio), RC_SUCCESS);
    return h;
}

// Builds a range from a position and a length, not from two ends: the bytes [12, 20) are R(12, 8).
// The array functions take ranges by pointer, so callers put the result into a variable first.
BYTEARRAYRANGE R(UINT64 pos, UINT64 len)
{
    return BYTEARRAYRANGE{pos, len};
}

// One notification as plain ints, so that a table row stays short: {1, 1, kDelete, 2, 3} is the
// notice before a change (will is 1), inside a bracket of kind 1, for deleting 3 bytes at position
// 2. The notice after the change has will 0.
struct Event {
    int will;
    int kind;
    int op;
    UINT64 pos;
    UINT64 len;
    bool operator==(const Event &o) const
    {
        return will == o.will && kind == o.kind && op == o.op && pos == o.pos && len == o.len;
    }
};

// GoogleTest uses this operator to print events when two lists differ; without it a failure would
// show raw bytes.
std::ostream &operator<<(std::ostream &os, const Event &e)
{
    return os << "(" << e.will << "," << e.kind << "," << e.op << " {" << e.pos << "," << e.len << "})";
}

// The enum values are held as int because Event stores and compares its op as int.
constexpr int kEdit = BYTEARRAY_OPERATION_EDITING;
constexpr int kInsert = BYTEARRAY_OPERATION_INSERT;
constexpr int kDelete = BYTEARRAY_OPERATION_DELETE;

// Records every notification; an optional hook runs inside the listener and
// gives its result.
struct Recorder {
    std::vector<Event> events;
    std::function<RC(HBYTEARRAY, const Event &)> hook;

    // A plain function with a user pointer is what the array can call, so pUser leads back to the
    // Recorder that Attach registered. The event is stored before the hook runs; a notice that the
    // hook refuses therefore still appears in events.
    static RC Callback(HBYTEARRAY h, void *pUser, BOOL bWill, BYTEARRAY_CHANGE kind, BYTEARRAY_OPERATION op,
                       const BYTEARRAYRANGE *pRange)
    {
        auto *self = static_cast<Recorder *>(pUser);
        Event e{bWill, kind, op, pRange->Pos, pRange->Length};
        self->events.push_back(e);
        return self->hook ? self->hook(h, e) : RC_SUCCESS;
    }
    // The array is given the address of this object, so the Recorder has to stay where it is for
    // as long as the array may send notices. Removing the registration takes the same pair of
    // callback and pointer.
    void Attach(HBYTEARRAY h) { EXPECT_EQ(ByteArrayAddChangeCallback(h, &Callback, this), RC_SUCCESS); }
    // Tells whether a change was reported as done. Closing notices of a bracket are left out,
    // because ByteArrayWriteBuffer sends {0, 1, kEdit, ...} even when its delete step was refused
    // and nothing changed.
    bool HasDid() const
    {
        for (const Event &e : events)
            if (e.will == 0 && e.op != kEdit)
                return true;
        return false;
    }
};

// Inserts at position 0, so it sets the content when the array is empty. A failing ASSERT leaves
// this helper but not the test that called it.
void Fill(HBYTEARRAY h, const std::string &bytes)
{
    ASSERT_EQ(ByteArrayInsertBytes(h, 0, bytes.data(), bytes.size()), RC_SUCCESS);
}

// 36 different bytes, digits first, so an offset can be read off the content: offset 10 is 'a',
// offset 35 is 'z'. The numbers 36 and 26 in the layout table come from this length, and a piece
// with a wrong offset shows up as wrong text.
const std::string kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

// ---- piece layout after edits --------------------------------------------------

// A piece as the table expects it: storage "F" is the opened file, anything
// else is an inserted memory block (whose offset is not checked).
struct Expected {
    UINT64 pos;
    bool bFile;
    UINT64 offset;
    UINT64 len;
};

// The edit runs on an array holding kAlphabet from one file storage, and the model makes the same
// change to a string. Content is compared with the model and the layout with pieces, because two
// layouts can hold the same text.
struct LayoutCase {
    const char *name;
    // The second argument is the file storage itself, so that an edit can insert a range of the
    // very storage the array already shows.
    std::function<void(HBYTEARRAY, HBYTESTORAGE)> edit;
    std::function<void(std::string &)> model;
    std::vector<Expected> pieces;
};

TEST(ByteArrayLayout, PiecesAfterEdits)
{
    vxtest::TraceCapture trace;
    const LayoutCase cases[] = {
        {"opening gives one piece over the file", [](HBYTEARRAY, HBYTESTORAGE) {}, [](std::string &) {},
         {{0, true, 0, 36}}},
        {"inserting 3 bytes at 10 splits the file piece around them",
         [](HBYTEARRAY h, HBYTESTORAGE) { ASSERT_EQ(ByteArrayInsertBytes(h, 10, "XYZ", 3), RC_SUCCESS); },
         [](std::string &s) { s.insert(10, "XYZ"); }, {{0, true, 0, 10}, {10, false, 0, 3}, {13, true, 10, 26}}},
        {"deleting the inserted bytes joins the file pieces again",
         [](HBYTEARRAY h, HBYTESTORAGE) {
             // The insert leaves file pieces for offsets 0 to 10 and 10 to 36 with XYZ between
             // them. Once XYZ is gone, the left piece ends at offset 10, exactly where the right
             // one begins, so the two have to become one piece again.
             ASSERT_EQ(ByteArrayInsertBytes(h, 10, "XYZ", 3), RC_SUCCESS);
             BYTEARRAYRANGE r = R(10, 3);
             ASSERT_EQ(ByteArrayDeleteRange(h, &r), RC_SUCCESS);
         },
         [](std::string &) {}, {{0, true, 0, 36}}},
        {"deleting [10,20) and inserting the kept bytes back rejoins one piece",
         [](HBYTEARRAY h, HBYTESTORAGE) {
             // After the delete the file pieces cover offsets [0, 10) and [20, 36). The kept array
             // refers to offsets [10, 20) of the same storage, so putting it back joins on both
             // sides: 0 + 10 = 10 and 10 + 10 = 20. Copied bytes in a new block could not join.
             BYTEARRAYRANGE r = R(10, 10);
             HBYTEARRAY hKept;
             ASSERT_EQ(ByteArrayCreateFromByteArrayRange(&hKept, &r, h), RC_SUCCESS);
             Array kept(hKept);
             ASSERT_EQ(ByteArrayDeleteRange(h, &r), RC_SUCCESS);
             ASSERT_EQ(ByteArrayInsertByteArray(h, 10, kept), RC_SUCCESS);
         },
         [](std::string &) {}, {{0, true, 0, 36}}},
        {"inserting at the length appends",
         [](HBYTEARRAY h, HBYTESTORAGE) { ASSERT_EQ(ByteArrayInsertBytes(h, 36, "END", 3), RC_SUCCESS); },
         [](std::string &s) { s += "END"; }, {{0, true, 0, 36}, {36, false, 0, 3}}},
        {"a delete ending at a piece boundary removes whole pieces and leaves the next one",
         [](HBYTEARRAY h, HBYTESTORAGE) {
             // The layout before the delete is file [0, 10), XYZ at [10, 13), file from 13.
             // Deleting [5, 13) shortens the first piece to 5 and drops XYZ. The remaining file
             // pieces meet at offsets 5 and 10, which do not continue each other, so two pieces
             // stay.
             ASSERT_EQ(ByteArrayInsertBytes(h, 10, "XYZ", 3), RC_SUCCESS);
             BYTEARRAYRANGE r = R(5, 8);
             ASSERT_EQ(ByteArrayDeleteRange(h, &r), RC_SUCCESS);
         },
         [](std::string &s) {
             s.insert(10, "XYZ");
             s.erase(5, 8);
         },
         {{0, true, 0, 5}, {5, true, 10, 26}}},
        {"a delete inside one piece keeps its head and tail",
         [](HBYTEARRAY h, HBYTESTORAGE) {
             // The cut covers [3, 7), so the tail starts at storage offset 7 and has 36 - 7 = 29
             // bytes.
             BYTEARRAYRANGE r = R(3, 4);
             ASSERT_EQ(ByteArrayDeleteRange(h, &r), RC_SUCCESS);
         },
         [](std::string &s) { s.erase(3, 4); }, {{0, true, 0, 3}, {3, true, 7, 29}}},
        {"deleting everything leaves no piece",
         [](HBYTEARRAY h, HBYTESTORAGE) {
             // 39 is the file's 36 bytes plus the 3 inserted ones, so the range ends exactly at
             // the length.
             ASSERT_EQ(ByteArrayInsertBytes(h, 10, "XYZ", 3), RC_SUCCESS);
             BYTEARRAYRANGE r = R(0, 39);
             ASSERT_EQ(ByteArrayDeleteRange(h, &r), RC_SUCCESS);
         },
         [](std::string &s) { s.clear(); }, {}},
        {"typing extends the piece of the previous keystroke",
         [](HBYTEARRAY h, HBYTESTORAGE) {
             // Each byte goes right behind the one before it, at 10, 11, 12 and so on, and the
             // expected layout holds one memory piece of 20 bytes. Inserting at a fixed position
             // instead gives a piece per byte, which the faults tests use to build many pieces.
             for (int i = 0; i < 20; ++i)
                 ASSERT_EQ(ByteArrayInsertBytes(h, 10 + static_cast<UINT64>(i), "k", 1), RC_SUCCESS);
         },
         [](std::string &s) { s.insert(10, std::string(20, 'k')); },
         {{0, true, 0, 10}, {10, false, 0, 20}, {30, true, 10, 26}}},
        {"undoing typed text rejoins the file piece",
         [](HBYTEARRAY h, HBYTESTORAGE) {
             for (int i = 0; i < 20; ++i)
                 ASSERT_EQ(ByteArrayInsertBytes(h, 10 + static_cast<UINT64>(i), "k", 1), RC_SUCCESS);
             BYTEARRAYRANGE r = R(10, 20);
             ASSERT_EQ(ByteArrayDeleteRange(h, &r), RC_SUCCESS);
         },
         [](std::string &) {}, {{0, true, 0, 36}}},
        {"overwriting replaces the range by a memory piece",
         [](HBYTEARRAY h, HBYTESTORAGE) {
             // The buffer merely borrows the literal. The cast is needed because pEntries is not
             // const, and since the buffer does not own these bytes it is not cleared afterwards.
             BYTEBUFFER b;
             ByteBufferInit(&b);
             b.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>("XYZ"));
             b.cUsedEntries = 3;
             BYTEARRAYRANGE r = R(2, 3);
             ASSERT_EQ(ByteArrayWriteBuffer(h, &r, &b), RC_SUCCESS);
         },
         [](std::string &s) { s.replace(2, 3, "XYZ"); }, {{0, true, 0, 2}, {2, false, 0, 3}, {5, true, 5, 31}}},
        {"inserting a storage range that continues the piece before it extends that piece",
         [](HBYTEARRAY h, HBYTESTORAGE hFile) {
             // Deleting [20, 36) leaves one piece for offsets 0 to 20. The range put back is
             // counted in the storage, while the separate 20 is a position in the array; both are
             // 20 here, so the new range continues the piece before it.
             BYTEARRAYRANGE cut = R(20, 16);
             ASSERT_EQ(ByteArrayDeleteRange(h, &cut), RC_SUCCESS);
             BYTEARRAYRANGE back = R(20, 16);
             ASSERT_EQ(ByteArrayInsertRange(h, 20, &back, hFile), RC_SUCCESS);
         },
         [](std::string &) {}, {{0, true, 0, 36}}},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Holding a reference of its own for the whole case keeps the storage's handle from being
        // reused for an inserted block, so the handle comparison below really identifies the file.
        Storage file(kAlphabet);
        Array a;
        ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
        c.edit(a, file);
        std::string expected = kAlphabet;
        c.model(expected);
        EXPECT_EQ(Content(a), expected);
        EXPECT_TRUE(Consistent(a));
        std::vector<BYTEARRAY_PIECE> pieces = Pieces(a);
        // This has to be fatal: the loop below indexes c.pieces with positions from pieces.
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].position, c.pieces[i].pos) << "piece " << i;
            EXPECT_EQ(pieces[i].length, c.pieces[i].len) << "piece " << i;
            EXPECT_EQ(pieces[i].hStorage == file.get(), c.pieces[i].bFile) << "piece " << i;
            if (c.pieces[i].bFile) {
                EXPECT_EQ(pieces[i].offset, c.pieces[i].offset) << "piece " << i;
            }
        }
    }
}

TEST(ByteArrayLayout, RangeCopyFromAPieceWithAnOffsetCopiesExactlyTheRange)
{
    vxtest::TraceCapture trace;
    Storage file(kAlphabet);
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
    ASSERT_EQ(ByteArrayInsertBytes(a, 10, "XYZ", 3), RC_SUCCESS);
    // [12, 20) starts in the inserted block's last byte and continues into
    // the file piece that starts at storage offset 10.
    BYTEARRAYRANGE r = R(12, 8);
    HBYTEARRAY hCopy;
    ASSERT_EQ(ByteArrayCreateFromByteArrayRange(&hCopy, &r, a), RC_SUCCESS);
    Array copy(hCopy);
    // Position 12 is the Z, and positions 13 to 19 are storage offsets 10 to 16, the letters a to
    // g.
    EXPECT_EQ(Content(copy), "Zabcdefg");
    // Position 15 lies 2 bytes into the piece that starts at 13 with offset 10, so the copy must
    // begin at offset 12, the letter c. Forgetting either the piece's offset or the distance into
    // it would give other letters.
    BYTEARRAYRANGE inner = R(15, 4);
    ASSERT_EQ(ByteArrayCreateFromByteArrayRange(&hCopy, &inner, a), RC_SUCCESS);
    Array copy2(hCopy);
    EXPECT_EQ(Content(copy2), "cdef");
    EXPECT_TRUE(Consistent(copy2));
}

// Opening costs one piece whatever the size: a 4 GiB sparse file, mapped.
TEST(ByteArrayLayout, HugeFileIsOnePieceAndEditsStayLocal)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string path = dir.file("huge.bin");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The ull suffix matters: 4 << 30 does not fit in a 32-bit int.
    const UINT64 cbHuge = 4ull << 30;
    // Extending with ftruncate writes no data. The new bytes read as zero, which the comparison
    // around the inserted text relies on.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cbHuge)), 0);
    close(fd);
    HBYTESTORAGE hMapped;
    ASSERT_EQ(ByteStorageCreateFromMappedFile(&hMapped, path.c_str(), BYTESTORAGE_MODE_READ), RC_SUCCESS);
    Storage mapped(hMapped);
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, mapped), RC_SUCCESS);
    UINT64 cb = 0;
    ASSERT_EQ(ByteArrayQueryLength(a, &cb), RC_SUCCESS);
    EXPECT_EQ(cb, cbHuge);
    EXPECT_EQ(PieceCount(a), 1u);
    // The 3 puts the edit off any large power of two, in the middle of the only piece.
    const UINT64 mid = cbHuge / 2 + 3;
    ASSERT_EQ(ByteArrayInsertBytes(a, mid, "hi", 2), RC_SUCCESS);
    char around[4];
    BYTEARRAYRANGE r = R(mid - 1, 4);
    ASSERT_EQ(ByteArrayReadBytes(a, &r, reinterpret_cast<BYTE *>(around)), RC_SUCCESS);
    // The length is passed explicitly because the text starts with a zero byte; without it the
    // string would be empty. The 4 bytes are a zero before mid, the two typed bytes, and a zero
    // after them.
    EXPECT_EQ(std::string(around, 4), std::string("\0hi\0", 4));
    BYTEARRAYRANGE typed = R(mid, 2);
    ASSERT_EQ(ByteArrayDeleteRange(a, &typed), RC_SUCCESS);
    EXPECT_EQ(PieceCount(a), 1u);
    EXPECT_TRUE(Consistent(a));
}

// ---- notifications ------------------------------------------------------------

TEST(ByteArrayNotify, WriteBufferSendsTheBracketedSequence)
{
    vxtest::TraceCapture trace;
    Array a;
    Fill(a, "abcdefgh");
    Recorder rec;
    rec.Attach(a);
    BYTEBUFFER b;
    ByteBufferInit(&b);
    b.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>("XYZ"));
    b.cUsedEntries = 3;
    BYTEARRAYRANGE r = R(2, 3);
    ASSERT_EQ(ByteArrayWriteBuffer(a, &r, &b), RC_SUCCESS);
    EXPECT_EQ(Content(a), "abXYZfgh");
    // An overwrite is a delete followed by an insert at the same place, wrapped in one editing
    // bracket. The kind 1 travels with all six notices, which is how a listener can tell that the
    // delete and the insert belong together.
    const std::vector<Event> expected = {
        {1, 1, kEdit, 2, 3}, {1, 1, kDelete, 2, 3}, {0, 1, kDelete, 2, 3},
        {1, 1, kInsert, 2, 3}, {0, 1, kInsert, 2, 3}, {0, 1, kEdit, 2, 3},
    };
    EXPECT_EQ(rec.events, expected);
    // The bracket is closed: the next edit carries no kind.
    rec.events.clear();
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "!", 1), RC_SUCCESS);
    const std::vector<Event> after = {{1, 0, kInsert, 0, 1}, {0, 0, kInsert, 0, 1}};
    EXPECT_EQ(rec.events, after);
}

// One row per operation: what it sends, and what the array holds afterwards.
struct NotifyCase {
    // Each row starts from a fresh array of ten digits. The events are written as {will, kind, op,
    // pos, len}, and a refused edit is expected to show its will-notice alone.
    const char *name;
    std::function<RC(HBYTEARRAY)> op;
    RC rc;
    std::string content; // from "0123456789"
    std::vector<Event> events;
};

TEST(ByteArrayNotify, OperationsTable)
{
    vxtest::TraceCapture trace;
    const NotifyCase cases[] = {
        {"insert at the length appends", [](HBYTEARRAY h) { return ByteArrayInsertBytes(h, 10, "ab", 2); },
         RC_SUCCESS, "0123456789ab", {{1, 0, kInsert, 10, 2}, {0, 0, kInsert, 10, 2}}},
        {"insert at length + 1 is refused after the will-notice, with no did",
         [](HBYTEARRAY h) { return ByteArrayInsertBytes(h, 11, "ab", 2); }, RC_OUT_OF_RANGE, "0123456789",
         {{1, 0, kInsert, 11, 2}}},
        {"inserting 0 bytes notifies nobody", [](HBYTEARRAY h) { return ByteArrayInsertBytes(h, 3, "ab", 0); },
         RC_SUCCESS, "0123456789", {}},
        {"inserting an empty array notifies nobody",
         [](HBYTEARRAY h) {
             Array empty;
             return ByteArrayInsertByteArray(h, 3, empty);
         },
         RC_SUCCESS, "0123456789", {}},
        {"inserting an array of several pieces is one pair",
         [](HBYTEARRAY h) {
             // Bytes plus an appended storage give two pieces that cannot join, since they lie in
             // different storages. The insert below still has to appear to listeners as a single
             // change of 4 bytes.
             Array src;
             EXPECT_EQ(ByteArrayInsertBytes(src, 0, "AB", 2), RC_SUCCESS);
             Storage other(std::string("CD"));
             EXPECT_EQ(ByteArrayAppend(src, other), RC_SUCCESS);
             EXPECT_EQ(PieceCount(src), 2u);
             return ByteArrayInsertByteArray(h, 4, src);
         },
         RC_SUCCESS, "0123ABCD456789", {{1, 0, kInsert, 4, 4}, {0, 0, kInsert, 4, 4}}},
        {"appending a range of an array is one pair per piece",
         [](HBYTEARRAY h) {
             Array src;
             EXPECT_EQ(ByteArrayInsertBytes(src, 0, "AB", 2), RC_SUCCESS);
             Storage other(std::string("CD"));
             EXPECT_EQ(ByteArrayAppend(src, other), RC_SUCCESS);
             // The range [1, 4) takes the B from the first piece and CD from the second. The
             // second notice is at 11 because the first piece has already made the array one byte
             // longer.
             BYTEARRAYRANGE r = R(1, 3);
             return ByteArrayAppendArrayRange(h, &r, src);
         },
         RC_SUCCESS, "0123456789BCD",
         {{1, 0, kInsert, 10, 1}, {0, 0, kInsert, 10, 1}, {1, 0, kInsert, 11, 2}, {0, 0, kInsert, 11, 2}}},
        {"delete", [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(2, 5);
             return ByteArrayDeleteRange(h, &r);
         },
         RC_SUCCESS, "01789", {{1, 0, kDelete, 2, 5}, {0, 0, kDelete, 2, 5}}},
        {"delete beyond the end is refused after the will-notice, with no did",
         [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(8, 3);
             return ByteArrayDeleteRange(h, &r);
         },
         RC_OUT_OF_RANGE, "0123456789", {{1, 0, kDelete, 8, 3}}},
        {"fill with a 2-byte pattern over 5 bytes",
         [](HBYTEARRAY h) {
             // The pattern starts afresh at the beginning of the range and is cut at its end:
             // positions 1 to 5 become A, B, A, B, A. Listeners see a delete of the old bytes and
             // an insert of the new ones.
             BYTEARRAYRANGE r = R(1, 5);
             return ByteArrayFillRange(h, &r, reinterpret_cast<const BYTE *>("AB"), 2);
         },
         RC_SUCCESS, "0ABABA6789",
         {{1, 0, kDelete, 1, 5}, {0, 0, kDelete, 1, 5}, {1, 0, kInsert, 1, 5}, {0, 0, kInsert, 1, 5}}},
        {"fill at the length appends",
         [](HBYTEARRAY h) {
             // The range starts at the length, so there is nothing to replace and no delete is
             // sent. Three bytes of a 2-byte pattern give x, y, x.
             BYTEARRAYRANGE r = R(10, 3);
             return ByteArrayFillRange(h, &r, reinterpret_cast<const BYTE *>("xy"), 2);
         },
         RC_SUCCESS, "0123456789xyx", {{1, 0, kInsert, 10, 3}, {0, 0, kInsert, 10, 3}}},
        {"fill of an empty range gives 1 and changes nothing",
         [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(1, 0);
             return ByteArrayFillRange(h, &r, reinterpret_cast<const BYTE *>("AB"), 2);
         },
         RC_OUT_OF_MEMORY, "0123456789", {}},
        {"fill with an empty pattern gives 8 and changes nothing",
         [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(1, 4);
             return ByteArrayFillRange(h, &r, reinterpret_cast<const BYTE *>("AB"), 0);
         },
         RC_INVALID_PARAMETER, "0123456789", {}},
        {"fill with no pattern gives 8 and changes nothing",
         [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(1, 4);
             return ByteArrayFillRange(h, &r, nullptr, 2);
         },
         RC_INVALID_PARAMETER, "0123456789", {}},
        {"bracket kinds reach the edits inside and brackets do not nest in the array",
         [](HBYTEARRAY h) {
             // The array remembers one bracket. The second start replaces paste (10) by cut (9),
             // so "a" goes out with kind 9, and the first end clears the bracket. From then on "b"
             // has kind 0, and the second end still sends a closing notice, with kind 0 and the
             // range {0, 0}.
             BYTEARRAYRANGE outer = R(0, 10);
             BYTEARRAYRANGE inner = R(4, 1);
             EXPECT_EQ(ByteArrayStartEditing(h, BYTEARRAY_CHANGE_PASTE, &outer), RC_SUCCESS);
             EXPECT_EQ(ByteArrayStartEditing(h, BYTEARRAY_CHANGE_CUT, &inner), RC_SUCCESS);
             EXPECT_EQ(ByteArrayInsertBytes(h, 0, "a", 1), RC_SUCCESS);
             EXPECT_EQ(ByteArrayEndEditing(h), RC_SUCCESS);
             EXPECT_EQ(ByteArrayInsertBytes(h, 0, "b", 1), RC_SUCCESS);
             return ByteArrayEndEditing(h);
         },
         RC_SUCCESS, "ba0123456789",
         {{1, 10, kEdit, 0, 10},
          {1, 9, kEdit, 4, 1},
          {1, 9, kInsert, 0, 1},
          {0, 9, kInsert, 0, 1},
          {0, 9, kEdit, 4, 1},
          {1, 0, kInsert, 0, 1},
          {0, 0, kInsert, 0, 1},
          {0, 0, kEdit, 0, 0}}},
    };
    for (const NotifyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Array a;
        Fill(a, "0123456789");
        Recorder rec;
        // Attached after Fill, so the notices of filling the array do not get into the list.
        rec.Attach(a);
        EXPECT_EQ(c.op(a), c.rc);
        EXPECT_EQ(Content(a), c.content);
        EXPECT_EQ(rec.events, c.events);
        EXPECT_TRUE(Consistent(a));
    }
}

TEST(ByteArrayNotify, ListenerRegistration)
{
    vxtest::TraceCapture trace;
    Array a;
    Recorder first;
    Recorder second;
    first.Attach(a);
    second.Attach(a);
    first.Attach(a); // the same pair twice is called twice
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "x", 1), RC_SUCCESS);
    // One insert sends a will-notice and a did-notice to each registration: two registrations of
    // first make 4 events, the single one of second makes 2.
    EXPECT_EQ(first.events.size(), 4u);
    EXPECT_EQ(second.events.size(), 2u);

    // One call takes away one of the two equal registrations, so first still gets a pair of
    // notices from the next insert.
    ASSERT_EQ(ByteArrayRemoveChangeCallback(a, &Recorder::Callback, &first), RC_SUCCESS);
    ASSERT_EQ(ByteArrayRemoveChangeCallback(a, &Recorder::Callback, nullptr), RC_SUCCESS); // none: no failure
    first.events.clear();
    second.events.clear();
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "x", 1), RC_SUCCESS);
    EXPECT_EQ(first.events.size(), 2u);

    ASSERT_EQ(ByteArrayEnableChangeCallbacks(a, FALSE), RC_SUCCESS);
    first.events.clear();
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "x", 1), RC_SUCCESS);
    // Brackets are silenced along with edits while callbacks are off. The call also shows that a
    // bracket may be opened without a range.
    ASSERT_EQ(ByteArrayStartEditing(a, BYTEARRAY_CHANGE_DELETE, nullptr), RC_SUCCESS);
    ASSERT_EQ(ByteArrayEndEditing(a), RC_SUCCESS);
    EXPECT_TRUE(first.events.empty());
    ASSERT_EQ(ByteArrayEnableChangeCallbacks(a, TRUE), RC_SUCCESS);
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "x", 1), RC_SUCCESS);
    // Exactly one pair: what happened while callbacks were off is not delivered later.
    EXPECT_EQ(first.events.size(), 2u);
}

// The listener order is what makes the document's undo work: the will-delete
// listener copies the doomed bytes, which are still there, and inserting the
// copy back restores the content and the single piece there was.
TEST(ByteArrayNotify, UndoBuiltFromNotificationsRestoresTheArray)
{
    vxtest::TraceCapture trace;
    Storage file(kAlphabet);
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
    HBYTEARRAY hSaved = nullptr;
    std::string insertedSeen;
    Recorder rec;
    // The hook calls back into the array from inside an edit, so reading and copying must work
    // there both before and after the change. It returns the result of those calls, which means
    // that a failed copy would stop the delete before any byte is lost.
    rec.hook = [&](HBYTEARRAY h, const Event &e) -> RC {
        BYTEARRAYRANGE r = R(e.pos, e.len);
        if (e.will == 1 && e.op == kDelete)
            return ByteArrayCreateFromByteArrayRange(&hSaved, &r, h);
        if (e.will == 0 && e.op == kInsert) {
            // The string is sized first because the read writes e.len bytes straight into it.
            insertedSeen.assign(e.len, '\0');
            return ByteArrayReadBytes(h, &r, reinterpret_cast<BYTE *>(insertedSeen.data()));
        }
        return RC_SUCCESS;
    };
    rec.Attach(a);
    BYTEARRAYRANGE doomed = R(5, 20);
    ASSERT_EQ(ByteArrayDeleteRange(a, &doomed), RC_SUCCESS);
    // Fatal, since the holder below takes the handle over. It was filled by the hook during the
    // delete, not by a call here.
    ASSERT_NE(hSaved, nullptr);
    Array saved(hSaved);
    EXPECT_EQ(Content(saved), kAlphabet.substr(5, 20));
    // This insert runs the hook as well: its did-notice reads the new bytes into insertedSeen,
    // which shows that the content is already in place when that notice arrives.
    ASSERT_EQ(ByteArrayInsertByteArray(a, 5, saved), RC_SUCCESS);
    EXPECT_EQ(insertedSeen, kAlphabet.substr(5, 20));
    EXPECT_EQ(Content(a), kAlphabet);
    EXPECT_EQ(PieceCount(a), 1u);
}

// A listener that refuses a will-notice stops every kind of edit before it
// changes anything, and no did-notice follows.
TEST(ByteArrayNotify, FailingWillNoticeStopsEveryEdit)
{
    vxtest::TraceCapture trace;
    struct Case {
        const char *name;
        std::function<RC(HBYTEARRAY)> op;
    };
    // Long enough for the path of large inserts, which RunModel reaches with 4097 bytes and more;
    // the 3-byte row covers the short ones.
    const std::string big(6000, 'B');
    const Case cases[] = {
        {"insert bytes", [](HBYTEARRAY h) { return ByteArrayInsertBytes(h, 3, "abc", 3); }},
        {"insert many bytes", [&](HBYTEARRAY h) { return ByteArrayInsertBytes(h, 3, big.data(), big.size()); }},
        {"insert storage",
         [](HBYTEARRAY h) {
             Storage s(std::string("xyz"));
             return ByteArrayInsert(h, 2, s);
         }},
        {"insert storage range",
         [](HBYTEARRAY h) {
             Storage s(std::string("xyz"));
             BYTEARRAYRANGE r = R(1, 2);
             return ByteArrayInsertRange(h, 2, &r, s);
         }},
        {"append storage",
         [](HBYTEARRAY h) {
             Storage s(std::string("xyz"));
             return ByteArrayAppend(h, s);
         }},
        {"insert array", [](HBYTEARRAY h) { return ByteArrayInsertByteArray(h, 1, h); }},
        {"append array range",
         [](HBYTEARRAY h) {
             // Source and target are the same array here, as in the row before, so a refusal must
             // also leave an array alone that is being read and extended at once.
             BYTEARRAYRANGE r = R(0, 4);
             return ByteArrayAppendArrayRange(h, &r, h);
         }},
        {"delete",
         [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(2, 4);
             return ByteArrayDeleteRange(h, &r);
         }},
        {"fill",
         [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(2, 4);
             return ByteArrayFillRange(h, &r, reinterpret_cast<const BYTE *>("z"), 1);
         }},
        {"write buffer",
         [](HBYTEARRAY h) {
             BYTEBUFFER b;
             ByteBufferInit(&b);
             b.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>("QQ"));
             b.cUsedEntries = 2;
             BYTEARRAYRANGE r = R(1, 2);
             return ByteArrayWriteBuffer(h, &r, &b);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Array a;
        Fill(a, "0123456789");
        Recorder rec;
        // Opening a bracket is let through, so that the write-buffer row gets as far as its delete
        // and is refused there. 77 is a made-up code: getting it back shows that the listener's
        // own result reaches the caller unchanged.
        rec.hook = [](HBYTEARRAY, const Event &e) -> RC { return e.will == 1 && e.op != kEdit ? 77 : 0; };
        rec.Attach(a);
        EXPECT_EQ(c.op(a), 77u);
        EXPECT_EQ(Content(a), "0123456789");
        EXPECT_FALSE(rec.HasDid());
        EXPECT_TRUE(Consistent(a));
    }
}

// When a step inside WriteBuffer fails, the bracket is still closed, so a
// listener's undo group never stays open.
TEST(ByteArrayNotify, WriteBufferClosesItsBracketWhenAStepFails)
{
    vxtest::TraceCapture trace;
    Array a;
    Fill(a, "abcdefgh");
    Recorder rec;
    rec.hook = [](HBYTEARRAY, const Event &e) -> RC { return e.will == 1 && e.op == kDelete ? 77 : 0; };
    rec.Attach(a);
    BYTEBUFFER b;
    ByteBufferInit(&b);
    b.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>("XYZ"));
    b.cUsedEntries = 3;
    BYTEARRAYRANGE r = R(2, 3);
    EXPECT_EQ(ByteArrayWriteBuffer(a, &r, &b), 77u);
    // The refused delete has no did-notice, and the insert is not tried at all. The closing notice
    // carries the same kind and range as the opening one, so a listener can match them.
    const std::vector<Event> expected = {{1, 1, kEdit, 2, 3}, {1, 1, kDelete, 2, 3}, {0, 1, kEdit, 2, 3}};
    EXPECT_EQ(rec.events, expected);
    EXPECT_EQ(Content(a), "abcdefgh");
}

TEST(ByteArrayNotify, FailedStartLeavesNoBracketOpen)
{
    vxtest::TraceCapture trace;
    Array a;
    Recorder rec;
    // Refuses just the opening notice of a bracket. The insert later in the test must then carry
    // no kind, which shows that the array did not record paste before asking its listeners.
    rec.hook = [](HBYTEARRAY, const Event &e) -> RC { return e.op == kEdit && e.will == 1 ? 5 : 0; };
    rec.Attach(a);
    BYTEARRAYRANGE r = R(0, 1);
    EXPECT_EQ(ByteArrayStartEditing(a, BYTEARRAY_CHANGE_PASTE, &r), 5u);
    rec.events.clear();
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "x", 1), RC_SUCCESS);
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].kind, BYTEARRAY_CHANGE_NONE);
}

TEST(ByteArrayNotify, FailingDidNoticeIsReturnedAfterTheChange)
{
    vxtest::TraceCapture trace;
    Array a;
    Fill(a, "0123");
    Recorder rec;
    // The did-notice comes when the change is already made, and its failure does not take the
    // change back. An error code from an edit thus does not prove that the array is unchanged: the
    // insert returns 33 and the array still holds "012345".
    rec.hook = [](HBYTEARRAY, const Event &e) -> RC { return e.will == 0 ? 33 : 0; };
    rec.Attach(a);
    EXPECT_EQ(ByteArrayInsertBytes(a, 4, "45", 2), 33u);
    EXPECT_EQ(Content(a), "012345");
    BYTEARRAYRANGE r = R(0, 2);
    EXPECT_EQ(ByteArrayDeleteRange(a, &r), 33u);
    EXPECT_EQ(Content(a), "2345");
}

// ---- model-based random test ------------------------------------------------------

// Seeded random inserts, deletes, overwrites, fills and array copies,
// mirrored on a vector; after each step the content is compared and the
// consistency check run.  The seed is in every failure message; set
// VX_BYTEARRAY_SEED to replay one.
void RunModel(uint32_t seed, int cSteps, bool bGioBase)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, and 0 for n == 0 to avoid a division by zero. Callers write pick(len + 1)
    // when the position len itself is wanted. The plain remainder keeps a seed repeatable, as the
    // output of std::mt19937 is fixed by the standard while that of the standard distributions is
    // not.
    auto pick = [&](UINT64 n) { return n == 0 ? 0 : static_cast<UINT64>(rng() % n); };
    std::string base(2000 + pick(3000), '\0');
    for (char &ch : base)
        ch = static_cast<char>(rng());
    vxtest::TempDir dir;
    // With bGioBase false the holder starts empty and is filled just below from memory. The two
    // kinds make the same edits run over storages with and without direct pointers.
    Storage file(bGioBase ? GioStorage(dir, "base.bin", base) : nullptr);
    if (!bGioBase) {
        ASSERT_EQ(ByteStorageCreateFromMemory(file.out(), base.data(), base.size(), FALSE), RC_SUCCESS);
    }
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
    std::vector<uint8_t> model(base.begin(), base.end());
    UINT64 typingAt = 0;

    for (int step = 0; step < cSteps; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const UINT64 len = model.size();
        // The share of each action out of 100: inserts 30, deletes 25, overwrites 13, fills 10,
        // inserted copies 12, self-appends 5, refused calls 5. Inserts outweigh deletes, so the
        // array does not run empty early.
        const int choice = static_cast<int>(rng() % 100);
        RC rc = RC_SUCCESS;
        if (choice < 30) {
            // Insert: mostly small, sometimes typing at the last spot,
            // sometimes large enough for a storage of its own.
            UINT64 pos = (choice < 10 && typingAt <= len) ? typingAt : pick(len + 1);
            // Of the 30 insert choices, 0, 7, 14, 21 and 28 give a large block of 4097 to 7096
            // bytes; the others insert 1 to 16 bytes.
            UINT64 cb = choice % 7 == 0 ? 4097 + pick(3000) : 1 + pick(16);
            std::vector<uint8_t> bytes(cb);
            for (uint8_t &b : bytes)
                b = static_cast<uint8_t>(rng());
            rc = ByteArrayInsertBytes(a, pos, bytes.data(), cb);
            model.insert(model.begin() + static_cast<long>(pos), bytes.begin(), bytes.end());
            // The place right behind the new bytes, where the next keystroke would go. Later
            // deletes can leave it beyond the end, hence the comparison with len before it is
            // used.
            typingAt = pos + cb;
        } else if (choice < 55) {
            UINT64 pos = pick(len + 1);
            // pick stays below its argument, so cb is at most len - pos and the range cannot run
            // past the end. It may be 0, which has to succeed without a change. Choices divisible
            // by 5 may delete up to the whole rest, the others at most 63 bytes.
            UINT64 cb = pick(choice % 5 == 0 ? len - pos + 1 : std::min<UINT64>(64, len - pos + 1));
            BYTEARRAYRANGE r = R(pos, cb);
            rc = ByteArrayDeleteRange(a, &r);
            model.erase(model.begin() + static_cast<long>(pos), model.begin() + static_cast<long>(pos + cb));
        } else if (choice < 68) {
            UINT64 pos = pick(len + 1);
            UINT64 cb = pick(std::min<UINT64>(20, len - pos + 1));
            // One spare byte keeps data() from being null when cb is 0, as an empty vector may
            // return a null pointer. Only cb bytes are handed over.
            std::vector<uint8_t> bytes(cb + 1);
            for (uint8_t &b : bytes)
                b = static_cast<uint8_t>(rng());
            BYTEBUFFER buffer;
            ByteBufferInit(&buffer);
            buffer.pEntries = bytes.data();
            buffer.cUsedEntries = cb;
            BYTEARRAYRANGE r = R(pos, cb);
            rc = ByteArrayWriteBuffer(a, &r, &buffer);
            std::copy(bytes.begin(), bytes.begin() + static_cast<long>(cb), model.begin() + static_cast<long>(pos));
        } else if (choice < 78) {
            UINT64 pos = pick(len + 1);
            UINT64 cb = 1 + pick(std::min<UINT64>(300, len - pos + 1));
            // cb can be one too long: with 5 bytes left, pick(6) gives up to 5 and cb up to 6. At
            // pos == len nothing is cut; cb is then 1 and the fill appends.
            if (pos < len && pos + cb > len)
                cb = len - pos;
            uint8_t pattern[4];
            UINT64 cbPattern = 1 + pick(4);
            for (uint8_t &b : pattern)
                b = static_cast<uint8_t>(rng());
            BYTEARRAYRANGE r = R(pos, cb);
            rc = ByteArrayFillRange(a, &r, pattern, cbPattern);
            // A fill at the length replaces nothing, so the model has nothing to erase there.
            if (pos < len)
                model.erase(model.begin() + static_cast<long>(pos), model.begin() + static_cast<long>(pos + cb));
            std::vector<uint8_t> filled(cb);
            for (UINT64 i = 0; i < cb; ++i)
                filled[i] = pattern[i % cbPattern];
            model.insert(model.begin() + static_cast<long>(pos), filled.begin(), filled.end());
        } else if (choice < 90) {
            // Copy a range (as the clipboard and undo do) and insert it.
            UINT64 from = pick(len + 1);
            UINT64 cb = pick(std::min<UINT64>(500, len - from + 1));
            UINT64 to = pick(len + 1);
            BYTEARRAYRANGE r = R(from, cb);
            HBYTEARRAY hCopy = nullptr;
            ASSERT_EQ(ByteArrayCreateFromByteArrayRange(&hCopy, &r, a), RC_SUCCESS);
            Array copy(hCopy);
            rc = ByteArrayInsertByteArray(a, to, copy);
            // The bytes are copied out before the insert, because std::vector does not allow
            // inserting a range of its own elements. The position to may lie inside the copied
            // range, in which case the array's copy is put into the middle of its own origin.
            std::vector<uint8_t> piece(model.begin() + static_cast<long>(from),
                                       model.begin() + static_cast<long>(from + cb));
            model.insert(model.begin() + static_cast<long>(to), piece.begin(), piece.end());
        } else if (choice < 95) {
            UINT64 from = pick(len + 1);
            UINT64 cb = pick(std::min<UINT64>(200, len - from + 1));
            BYTEARRAYRANGE r = R(from, cb);
            // The array is its own source. The appended bytes must be those the range had before
            // the call, although the array grows while they are added.
            rc = ByteArrayAppendArrayRange(a, &r, a);
            std::vector<uint8_t> piece(model.begin() + static_cast<long>(from),
                                       model.begin() + static_cast<long>(from + cb));
            model.insert(model.end(), piece.begin(), piece.end());
        } else {
            // Out of range: refused, nothing changes.
            BYTEARRAYRANGE r = R(len - pick(len + 1), len + 1);
            // The start is between 0 and len and the length is len + 1, so the end lies past the
            // array for every start. rc keeps RC_SUCCESS in this branch, and the comparison below
            // then confirms that nothing changed.
            EXPECT_EQ(ByteArrayDeleteRange(a, &r), RC_OUT_OF_RANGE);
            EXPECT_EQ(ByteArrayInsertBytes(a, len + 1 + pick(5), "q", 1), RC_OUT_OF_RANGE);
            // Adding UINT64_MAX wraps round to one less than the start, which is inside the array.
            // A check that simply compared the sum with the length would accept this range.
            BYTEARRAYRANGE wrap = R(1 + pick(len), UINT64_MAX);
            EXPECT_EQ(ByteArrayDeleteRange(a, &wrap), RC_OUT_OF_RANGE);
        }
        ASSERT_EQ(rc, RC_SUCCESS);
        std::string content = Content(a);
        // The sizes are compared first, because memcmp reads model.size() bytes from both.
        ASSERT_EQ(content.size(), model.size());
        ASSERT_TRUE(std::memcmp(content.data(), model.data(), model.size()) == 0) << "content differs";
        ASSERT_TRUE(Consistent(a));
    }
}

// 0 stands for no seed: it is the result for an unset variable and also for text without a number.
// The callers then run their fixed seeds, so seed 0 itself cannot be replayed.
uint32_t SeedFromEnvironment()
{
    const char *psz = std::getenv("VX_BYTEARRAY_SEED");
    return psz != nullptr ? static_cast<uint32_t>(std::strtoul(psz, nullptr, 10)) : 0;
}

TEST(ByteArrayModel, RandomEditsMatchVector)
{
    vxtest::TraceCapture trace;
    if (uint32_t seed = SeedFromEnvironment()) {
        // The kind of base storage is derived from the seed in the same way as in the loop below,
        // so a replay repeats the failing steps and then runs on to 3000.
        RunModel(seed, 3000, seed % 2 == 0);
        return;
    }
    for (uint32_t seed : {1u, 2u, 3u, 4u, 977u, 31337u}) {
        RunModel(seed, 1500, seed % 2 == 0);
        // A fatal failure inside RunModel returns from that function alone; without this test the
        // next seed would run on top of it.
        if (HasFatalFailure())
            return;
    }
}

// ---- failing allocations ----------------------------------------------------------

// Every edit fails cleanly at each of its allocations: code 1, the content
// and the pieces as they were, no did-notice, and (under LeakSanitizer)
// nothing leaked.  Each edit runs on a fresh one-piece array, whose tree has
// to allocate for its first split, and on one of many pieces.
TEST(ByteArrayFaults, EditsFailCleanlyAtEveryAllocation)
{
    vxtest::TraceCapture trace;
    struct Case {
        const char *name;
        std::function<RC(HBYTEARRAY)> op;
        // Applied to the content from before the edit, and only when the edit succeeded.
        std::function<void(std::string &)> model;
    };
    const std::string big(5000, 'B');
    const Case cases[] = {
        {"insert bytes", [](HBYTEARRAY h) { return ByteArrayInsertBytes(h, 7, "abc", 3); },
         [](std::string &s) { s.insert(7, "abc"); }},
        {"insert many bytes", [&](HBYTEARRAY h) { return ByteArrayInsertBytes(h, 7, big.data(), big.size()); },
         [&](std::string &s) { s.insert(7, big); }},
        {"delete inside a piece",
         [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(5, 3);
             return ByteArrayDeleteRange(h, &r);
         },
         [](std::string &s) { s.erase(5, 3); }},
        {"fill",
         [](HBYTEARRAY h) {
             BYTEARRAYRANGE r = R(5, 9);
             return ByteArrayFillRange(h, &r, reinterpret_cast<const BYTE *>("xy"), 2);
         },
         [](std::string &s) { s.replace(5, 9, "xyxyxyxyx"); }},
        {"write buffer",
         [](HBYTEARRAY h) {
             BYTEBUFFER b;
             ByteBufferInit(&b);
             b.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>("WXYZ"));
             b.cUsedEntries = 4;
             BYTEARRAYRANGE r = R(9, 4);
             return ByteArrayWriteBuffer(h, &r, &b);
         },
         [](std::string &s) { s.replace(9, 4, "WXYZ"); }},
        {"insert a copy of a range of itself",
         [](HBYTEARRAY h) {
             // The copy is part of the operation, so the injected failure hits the allocations of
             // the copying as well as those of the insert.
             BYTEARRAYRANGE r = R(3, 40);
             HBYTEARRAY hCopy = nullptr;
             RC rc = ByteArrayCreateFromByteArrayRange(&hCopy, &r, h);
             if (rc != RC_SUCCESS)
                 return rc;
             rc = ByteArrayInsertByteArray(h, 11, hCopy);
             // Destroyed whether the insert worked or not; otherwise each injected failure would
             // leak the copy.
             EXPECT_EQ(ByteArrayDestroy(hCopy), RC_SUCCESS);
             return rc;
         },
         [](std::string &s) { s.insert(11, s.substr(3, 40)); }},
        {"insert a storage",
         [](HBYTEARRAY h) {
             HBYTESTORAGE hStorage = nullptr;
             RC rc = ByteStorageCreateFromMemory(&hStorage, "st", 2, FALSE);
             if (rc != RC_SUCCESS)
                 return rc;
             rc = ByteArrayInsert(h, 1, hStorage);
             // The array holds its own reference by now if the insert succeeded. After a failure
             // this is the last one and frees the storage.
             EXPECT_EQ(ByteStorageDestroy(hStorage), RC_SUCCESS);
             return rc;
         },
         [](std::string &s) { s.insert(1, "st"); }},
    };
    std::mt19937 rng(5);
    for (int cPieces : {1, 400}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << cPieces << " pieces");
            bool bSucceeded = false;
            int cFailures = 0;
            // n is the number of allocations that still succeed: 0 fails the first one, 1 the
            // second, and so on. The loop ends at the first n for which the edit gets through, so
            // each of its allocations has failed once by then. 200 is just a bound, and bSucceeded
            // reports if it was too low.
            for (long long n = 0; n < 200 && !bSucceeded; ++n) {
                Storage file(kAlphabet + kAlphabet + kAlphabet);
                Array a;
                ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
                // For cPieces 1 the loop does not run and the array stays one piece. For 400 it
                // makes 200 inserts, and one in the middle of a piece adds two pieces, the new
                // byte and the split-off tail, so the array ends up with about 400.
                for (int k = 1; k < cPieces; k += 2) {
                    UINT64 cb;
                    ASSERT_EQ(ByteArrayQueryLength(a, &cb), RC_SUCCESS);
                    // Keystrokes at scattered places: each makes new pieces.
                    ASSERT_EQ(ByteArrayInsertBytes(a, rng() % (cb + 1), "#", 1), RC_SUCCESS);
                }
                std::string before = Content(a);
                Recorder rec;
                rec.Attach(a);
                MemorySetFailAfter(n);
                RC rc = c.op(a);
                // Switched off before anything else runs, so that the injected failure touches the
                // edit and not the checks after it.
                MemorySetFailAfter(-1);
                if (rc == RC_SUCCESS) {
                    bSucceeded = true;
                    std::string expected = before;
                    c.model(expected);
                    EXPECT_EQ(Content(a), expected);
                } else {
                    ++cFailures;
                    ASSERT_EQ(rc, RC_OUT_OF_MEMORY) << "failing after " << n;
                    EXPECT_EQ(Content(a), before) << "failing after " << n;
                    // A will-notice may well have been sent before memory ran out. What must not
                    // follow is a did-notice, since a listener would then record a change that did
                    // not happen.
                    EXPECT_FALSE(rec.HasDid()) << "failing after " << n;
                }
                EXPECT_TRUE(Consistent(a));
            }
            EXPECT_TRUE(bSucceeded);
            // Every edit but the delete allocates on a fresh one-piece array
            // (the delete's tree node is already reserved by the opening).
            if (cPieces == 1 && std::string(c.name) != "delete inside a piece") {
                EXPECT_GT(cFailures, 0);
            }
        }
    }
}

// Inserting an array of many pieces needs tree nodes while the pieces go in;
// running out half way takes the inserted pieces out again: the split piece
// is whole again, and a piece that the first inserted bytes extended is
// back to its length.
TEST(ByteArrayFaults, ArrayInsertRunningOutHalfWayTakesEverythingBackOut)
{
    vxtest::TraceCapture trace;
    Array keystrokes;
    for (int k = 0; k < 2000; ++k) {
        char ch = static_cast<char>('a' + k % 26);
        // Typing backwards: every keystroke is a piece of its own.
        ASSERT_EQ(ByteArrayInsertBytes(keystrokes, 0, &ch, 1), RC_SUCCESS);
    }
    ASSERT_EQ(PieceCount(keystrokes), 2000u);
    for (bool bContinuesLeft : {false, true}) {
        SCOPED_TRACE(bContinuesLeft ? "first piece continues the piece before" : "splits a piece");
        Storage file(kAlphabet);
        std::string before = kAlphabet;
        Array source;
        if (bContinuesLeft) {
            // The target lacks [17, 20) of the file; the source starts with it.
            BYTEARRAYRANGE gap = R(17, 3);
            ASSERT_EQ(ByteArrayInsertRange(source, 0, &gap, file), RC_SUCCESS);
            before.erase(17, 3);
        }
        // The source is either empty or already holds the 3 file bytes, and the keystrokes go
        // behind whatever is there. In the second case its first piece is thus the file range [17,
        // 20).
        ASSERT_EQ(ByteArrayInsertByteArray(source, PieceCount(source) == 0 ? 0 : 3, keystrokes), RC_SUCCESS);
        const std::string sourceText = Content(source);
        int cLateFailures = 0;
        bool bSucceeded = false;
        // The step of 3 samples the failure points to keep the run short; an insert of 2000 pieces
        // allocates often enough for some of them to fall in the middle.
        for (long long n = 0; n < 1000 && !bSucceeded; n += 3) {
            Array a;
            ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
            if (bContinuesLeft) {
                BYTEARRAYRANGE gap = R(17, 3);
                ASSERT_EQ(ByteArrayDeleteRange(a, &gap), RC_SUCCESS);
            }
            // Equal text is not enough here: a piece left split at 17 would read the same.
            // Comparing the pieces before and after shows that the split was undone.
            const std::vector<BYTEARRAY_PIECE> piecesBefore = Pieces(a);
            Recorder rec;
            rec.Attach(a);
            MemorySetFailAfter(n);
            // In the first round position 17 is inside the single file piece. In the second it is
            // the border between offsets [0, 17) and [20, 36), and the source's first piece, at
            // offset 17, continues the left one, which then grows from 17 to 20 bytes.
            RC rc = ByteArrayInsertByteArray(a, 17, source);
            MemorySetFailAfter(-1);
            if (rc == RC_SUCCESS) {
                bSucceeded = true;
                EXPECT_EQ(Content(a), before.substr(0, 17) + sourceText + before.substr(17));
            } else {
                ASSERT_EQ(rc, RC_OUT_OF_MEMORY) << "failing after " << n;
                EXPECT_EQ(Content(a), before) << "failing after " << n;
                std::vector<BYTEARRAY_PIECE> piecesAfter = Pieces(a);
                ASSERT_EQ(piecesAfter.size(), piecesBefore.size()) << "failing after " << n;
                for (size_t i = 0; i < piecesAfter.size(); ++i) {
                    EXPECT_EQ(piecesAfter[i].length, piecesBefore[i].length);
                    EXPECT_EQ(piecesAfter[i].offset, piecesBefore[i].offset);
                }
                EXPECT_FALSE(rec.HasDid());
                if (!rec.events.empty())
                    ++cLateFailures; // failed after the will-notice
            }
            EXPECT_TRUE(Consistent(a));
        }
        EXPECT_TRUE(bSucceeded);
        // At least one failure must come after the will-notice, otherwise the way back out was not
        // exercised and the loop proved nothing about it.
        EXPECT_GT(cLateFailures, 0);
    }
}

TEST(ByteArrayFaults, CreationAndListenerRegistrationFailCleanly)
{
    vxtest::TraceCapture trace;
    HBYTEARRAY h = nullptr;
    MemorySetFailAfter(0);
    EXPECT_EQ(ByteArrayCreate(&h), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    EXPECT_EQ(h, nullptr);
    Array a;
    Fill(a, "abc");
    // A non-null start value makes it visible that a failed copy sets the handle to nullptr
    // instead of leaving it alone.
    HBYTEARRAY hCopy = reinterpret_cast<HBYTEARRAY>(1);
    BYTEARRAYRANGE r = R(0, 3);
    for (long long n = 0; n < 20; ++n) {
        MemorySetFailAfter(n);
        RC rc = ByteArrayCreateFromByteArrayRange(&hCopy, &r, a);
        MemorySetFailAfter(-1);
        if (rc == RC_SUCCESS) {
            Array copy(hCopy);
            EXPECT_EQ(Content(copy), "abc");
            break;
        }
        EXPECT_EQ(rc, RC_OUT_OF_MEMORY);
        EXPECT_EQ(hCopy, nullptr);
    }
    Recorder rec;
    MemorySetFailAfter(0);
    // The registration fails as a whole. The insert after it succeeds and reaches no listener, so
    // no half-made entry is left behind.
    EXPECT_EQ(ByteArrayAddChangeCallback(a, &Recorder::Callback, &rec), RC_OUT_OF_MEMORY);
    MemorySetFailAfter(-1);
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, "x", 1), RC_SUCCESS);
    EXPECT_TRUE(rec.events.empty());
}

// ---- writing, ranges, odds and ends ------------------------------------------------

TEST(ByteArrayWrite, WritesEveryPieceFromEveryKindOfStorage)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string mappedPath = dir.file("mapped.bin");
    vxtest::WriteFile(mappedPath, "MAPPED");
    HBYTESTORAGE hMapped;
    ASSERT_EQ(ByteStorageCreateFromMappedFile(&hMapped, mappedPath.c_str(), BYTESTORAGE_MODE_READ), RC_SUCCESS);
    Storage mapped(hMapped);
    Storage gio(GioStorage(dir, "stream.bin", "STREAM"));
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, mapped), RC_SUCCESS);
    ASSERT_EQ(ByteArrayAppend(a, gio), RC_SUCCESS);
    // The insert splits the mapped piece into MAP and PED, so the array has four pieces from three
    // kinds of storage. The stream piece has no direct pointer and has to be read before it can be
    // written.
    ASSERT_EQ(ByteArrayInsertBytes(a, 3, "-mem-", 5), RC_SUCCESS);
    const std::string expected = "MAP-mem-PEDSTREAM";
    EXPECT_EQ(Content(a), expected);

    HGIO hOut;
    ASSERT_EQ(GioCreateMem(&hOut), RC_SUCCESS);
    ASSERT_EQ(GioOpenFile(hOut, GIO_WRITE, nullptr), RC_SUCCESS);
    ASSERT_EQ(ByteArrayWriteToFile(a, hOut), RC_SUCCESS);
    BYTEBUFFER *pContent = nullptr;
    ASSERT_EQ(GioQueryMemBufferRef(hOut, &pContent), RC_SUCCESS);
    // The buffer is the Gio's own: it is looked at before the next write and not cleared here.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pContent->pEntries), pContent->cUsedEntries), expected);

    GioFaultSetFailAfter(GIO_SLOT_WRITE, 1, 0);
    EXPECT_EQ(ByteArrayWriteToFile(a, hOut), RC_FILE_WRITE);
    // Takes the injection away again for all slots, so that the GioDestroy below and later tests
    // run undisturbed.
    GioFaultSetFailAfter(GIO_SLOT_ALL, -1, 0);
    EXPECT_EQ(GioDestroy(hOut), RC_SUCCESS);
}

// Positions and lengths come from scripts: sums that do not fit in 64 bits
// are refused, never wrapped round.
TEST(ByteArrayRanges, RangesThatWrapAreRefused)
{
    vxtest::TraceCapture trace;
    Array a;
    Fill(a, "0123456789");
    Storage s(std::string("abcd"));
    BYTE out[4];
    HBYTEARRAY hCopy = nullptr;
    // 5 + (UINT64_MAX - 2) wraps round to 2, which is below the length 10. The calls must notice
    // the overflow itself, because the sum looks like a valid end.
    BYTEARRAYRANGE wrap = R(5, UINT64_MAX - 2);
    EXPECT_EQ(ByteArrayDeleteRange(a, &wrap), RC_OUT_OF_RANGE);
    EXPECT_EQ(ByteArrayReadBytes(a, &wrap, out), RC_OUT_OF_RANGE);
    EXPECT_EQ(ByteArrayCreateFromByteArrayRange(&hCopy, &wrap, a), RC_OUT_OF_RANGE);
    EXPECT_EQ(hCopy, nullptr);
    EXPECT_EQ(ByteArrayAppendArrayRange(a, &wrap, a), RC_OUT_OF_RANGE);
    BYTEARRAYRANGE storageWrap = R(2, UINT64_MAX);
    EXPECT_EQ(ByteArrayInsertRange(a, 0, &storageWrap, s), RC_OUT_OF_RANGE);
    // No wrap here: 2 + 3 = 5 is simply one more than the 4 bytes of the storage.
    BYTEARRAYRANGE beyondStorage = R(2, 3);
    EXPECT_EQ(ByteArrayInsertRange(a, 0, &beyondStorage, s), RC_OUT_OF_RANGE);
    EXPECT_EQ(Content(a), "0123456789");
    EXPECT_TRUE(Consistent(a));

    // An array whose length would no longer fit in 64 bits is refused.  The
    // storage claims a length its block does not have; no byte of it is read.
    HBYTESTORAGE hHuge;
    ASSERT_EQ(ByteStorageCreateFromMemory(&hHuge, Alloc(1), UINT64_MAX - 20, TRUE), RC_SUCCESS);
    Storage huge(hHuge);
    Array big;
    ASSERT_EQ(ByteArrayAppend(big, huge), RC_SUCCESS);
    // The length is UINT64_MAX - 20, so there is room for 20 bytes and 22 do not fit. The refusal
    // must leave the length as it was, because the two inserts of 10 bytes below use up exactly
    // that room and the third finds none.
    EXPECT_EQ(ByteArrayInsertBytes(big, 0, "0123456789012345678901", 22), RC_OUT_OF_RANGE);
    EXPECT_EQ(ByteArrayInsertByteArray(big, 0, a), RC_SUCCESS); // 10 more bytes still fit
    EXPECT_EQ(ByteArrayInsertByteArray(big, 0, a), RC_SUCCESS); // up to the largest length
    EXPECT_EQ(ByteArrayInsertByteArray(big, 0, a), RC_OUT_OF_RANGE);
    UINT64 cb = 0;
    ASSERT_EQ(ByteArrayQueryLength(big, &cb), RC_SUCCESS);
    EXPECT_EQ(cb, UINT64_MAX);
    EXPECT_TRUE(Consistent(big));
}

TEST(ByteArrayRanges, NullArgumentsGiveInvalidParameter)
{
    vxtest::TraceCapture trace;
    Array a;
    Storage s(std::string("ab"));
    BYTEARRAYRANGE r = R(0, 0);
    UINT64 cb;
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    // The calls run while the table is being initialised, from top to bottom, and the loop
    // afterwards just compares their results. A row must therefore not change the array in a way
    // that matters to the rows below it.
    struct Case {
        const char *name;
        RC rc;
    } cases[] = {
        {"create", ByteArrayCreate(nullptr)},
        {"reference", ByteArrayCreateReference(nullptr, a)},
        {"destroy", ByteArrayDestroy(nullptr)},
        {"length", ByteArrayQueryLength(nullptr, &cb)},
        {"set log", ByteArraySetLog(nullptr, nullptr)},
        {"query log", ByteArrayQueryLog(a, nullptr)},
        {"add listener", ByteArrayAddChangeCallback(a, nullptr, nullptr)},
        {"start editing", ByteArrayStartEditing(nullptr, BYTEARRAY_CHANGE_CUT, &r)},
        {"end editing", ByteArrayEndEditing(nullptr)},
        {"append", ByteArrayAppend(a, nullptr)},
        {"insert", ByteArrayInsert(nullptr, 0, s)},
        {"insert range", ByteArrayInsertRange(a, 0, nullptr, s)},
        {"insert bytes", ByteArrayInsertBytes(a, 0, nullptr, 3)},
        {"insert array", ByteArrayInsertByteArray(a, 0, nullptr)},
        {"append range", ByteArrayAppendArrayRange(a, nullptr, a)},
        {"delete", ByteArrayDeleteRange(a, nullptr)},
        {"write buffer", ByteArrayWriteBuffer(a, &r, nullptr)},
        {"write to file", ByteArrayWriteToFile(a, nullptr)},
        {"consistency", ByteArrayCheckConsistency(a, nullptr)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, RC_INVALID_PARAMETER) << c.name;
    BYTEARRAYRANGE four = R(0, 4);
    Fill(a, "wxyz");
    // The range is valid now that the array has 4 bytes; what is missing is the data, as the
    // buffer has merely been initialised. The content check shows that this is noticed before the
    // old bytes are deleted.
    EXPECT_EQ(ByteArrayWriteBuffer(a, &four, &buffer), RC_INVALID_PARAMETER);
    EXPECT_EQ(Content(a), "wxyz");
}

TEST(ByteArrayRanges, CompareByteArrayPosIsUnsigned)
{
    // The last two values have the top bit set. Compared as signed numbers they would come before
    // 0, and a difference cut to int would lose them. The pairs include equal values, which must
    // give 0.
    const UINT64 values[] = {0, 1, 0x8000000000000000ull, UINT64_MAX};
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            EXPECT_EQ(CompareByteArrayPos(&values[i], &values[j]), i < j ? -1 : (i > j ? 1 : 0));
}

TEST(ByteArrayLog, ArrayHoldsItsOwnLogReference)
{
    vxtest::TraceCapture trace;
    Array a;
    HLOG hLog = nullptr;
    ASSERT_EQ(LogCreate(&hLog), RC_SUCCESS);
    ASSERT_EQ(ByteArraySetLog(a, hLog), RC_SUCCESS);
    // The caller's reference goes away right after the log was set, so the handle queried below is
    // kept alive by the array's own reference.
    ASSERT_EQ(LogDestroy(hLog), RC_SUCCESS);
    HLOG hQueried = nullptr;
    ASSERT_EQ(ByteArrayQueryLog(a, &hQueried), RC_SUCCESS);
    EXPECT_EQ(hQueried, hLog);
    ASSERT_EQ(ByteArraySetLog(a, nullptr), RC_SUCCESS);
    ASSERT_EQ(ByteArrayQueryLog(a, &hQueried), RC_SUCCESS);
    EXPECT_EQ(hQueried, nullptr);
}

// Readers compare the change counter with the value they saw: reads leave it
// alone, edits move it, and removing whole pieces at the end (which changes
// no byte that remains) leaves it too.
TEST(ByteArrayCounter, MovesWithEditsThatChangeRemainingBytes)
{
    vxtest::TraceCapture trace;
    Storage file(kAlphabet);
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
    ASSERT_EQ(ByteArrayInsertBytes(a, 36, "tail", 4), RC_SUCCESS);
    int32_t c0 = ByteArrayQueryChangeCounterInt(a);
    // The result is dropped on purpose: what counts is that querying and reading do not move the
    // counter.
    Content(a);
    EXPECT_EQ(ByteArrayQueryChangeCounterInt(a), c0);
    // Exactly the appended "tail" piece, so no remaining piece is cut.
    BYTEARRAYRANGE lastPiece = R(36, 4);
    ASSERT_EQ(ByteArrayDeleteRange(a, &lastPiece), RC_SUCCESS);
    EXPECT_EQ(ByteArrayQueryChangeCounterInt(a), c0);
    ASSERT_EQ(ByteArrayInsertBytes(a, 3, "x", 1), RC_SUCCESS);
    int32_t c1 = ByteArrayQueryChangeCounterInt(a);
    EXPECT_NE(c1, c0);
    // The array has 37 bytes, so this also removes just the end. But the last file piece starts at
    // 4, and cutting it at 30 changes a piece that stays, so the counter moves, unlike for the
    // whole piece above.
    BYTEARRAYRANGE cutEnd = R(30, 7);
    ASSERT_EQ(ByteArrayDeleteRange(a, &cutEnd), RC_SUCCESS); // cuts a piece
    EXPECT_NE(ByteArrayQueryChangeCounterInt(a), c1);
}

// Edits take the lock exclusively and reads shared: a reader thread copying
// and reading ranges while the main thread inserts and deletes only ever sees
// whole, consistent content.
TEST(ByteArrayThreads, ReadersOnAnotherThreadSeeConsistentContent)
{
    vxtest::TraceCapture trace;
    Array a;
    // With one letter everywhere, an edit of the same letter cannot alter what a read should
    // return, wherever it shifts the bytes. Anything but A therefore comes from a read that met an
    // unfinished change.
    std::string initial(4000, 'A');
    Fill(a, initial);
    std::atomic<bool> bStop{false};
    std::atomic<int> cBad{0};
    std::atomic<int> cReads{0};
    std::thread reader([&] {
        std::mt19937 rng(11);
        std::vector<BYTE> buffer(64);
        while (!bStop.load()) {
            BYTEARRAYRANGE r = R(rng() % 3000, 1 + rng() % 64);
            // A refused read is not counted as bad, since the length changes all the time and the
            // range may lie past the end at that moment.
            if (ByteArrayReadBytes(a, &r, buffer.data()) == RC_SUCCESS) {
                for (UINT64 i = 0; i < r.Length; ++i)
                    if (buffer[i] != 'A')
                        ++cBad;
            }
            HBYTEARRAY hCopy = nullptr;
            if (ByteArrayCreateFromByteArrayRange(&hCopy, &r, a) == RC_SUCCESS) {
                std::string copy = Content(hCopy);
                if (copy != std::string(r.Length, 'A'))
                    ++cBad;
                ByteArrayDestroy(hCopy);
            }
            ++cReads;
        }
    });
    std::mt19937 rng(12);
    std::string as(16, 'A');
    // Edit until the reader has had its share of turns.
    for (int k = 0; k < 4000 || cReads.load() < 500; ++k) {
        UINT64 cb;
        ASSERT_EQ(ByteArrayQueryLength(a, &cb), RC_SUCCESS);
        if (k % 2 == 0) {
            ASSERT_EQ(ByteArrayInsertBytes(a, rng() % (cb + 1), as.data(), 1 + rng() % 16), RC_SUCCESS);
        } else {
            UINT64 n = 1 + rng() % 16;
            // The start is at most cb - n - 1, so the range stays inside the array and its last
            // byte is not deleted.
            BYTEARRAYRANGE r = R(rng() % (cb - n), n);
            ASSERT_EQ(ByteArrayDeleteRange(a, &r), RC_SUCCESS);
        }
    }
    // Set before join, or the reader would not leave its loop.
    bStop = true;
    reader.join();
    EXPECT_EQ(cBad.load(), 0);
    EXPECT_GT(cReads.load(), 0);
    EXPECT_TRUE(Consistent(a));
}

// ---- the read index ----------------------------------------------------------------

// Looks pos up with the lock held, as the byte view does, and checks that the
// piece holds pos and that its storage has the model's bytes from pos on.
void ExpectPieceAt(HBYTEARRAY h, const std::vector<uint8_t> &model, UINT64 pos)
{
    // The lock is held from the lookup until the bytes are copied out, so that piece and storage
    // belong to the same state. The ASSERTs wait until after the unlock: each of them returns on
    // failure and would otherwise leave the array locked.
    ByteArrayLockShared(h);
    BYTEARRAY_PIECE piece{};
    RC rc = ByteArrayQueryPieceAt(h, pos, &piece);
    std::vector<uint8_t> bytes;
    RC rcRead = RC_SUCCESS;
    // The order of the tests matters with unsigned numbers: pos - piece.position is computed only
    // once position is known not to lie behind pos.
    if (rc == RC_SUCCESS && piece.position <= pos && pos - piece.position < piece.length) {
        // Turns the array position into a storage offset. For a piece at 100 with offset 40 and
        // length 30, position 110 gives skip 10, so the read starts at offset 50 and takes the
        // remaining 20 bytes; 64 is the upper limit.
        UINT64 skip = pos - piece.position;
        BYTEARRAYRANGE r{piece.offset + skip, std::min<UINT64>(piece.length - skip, 64)};
        BYTEBUFFER buffer;
        ByteBufferInit(&buffer);
        rcRead = ByteStorageAccess(piece.hStorage);
        if (rcRead == RC_SUCCESS) {
            rcRead = ByteStorageReadToByteBuffer(piece.hStorage, &r, &buffer);
            EXPECT_EQ(ByteStorageRelease(piece.hStorage), RC_SUCCESS);
        }
        // The bytes are copied before the buffer is cleared, because the comparison happens after
        // the unlock.
        bytes.assign(buffer.pEntries, buffer.pEntries + buffer.cUsedEntries);
        ByteBufferClear(&buffer);
    }
    ByteArrayUnlockShared(h);
    ASSERT_EQ(rc, RC_SUCCESS) << "pos " << pos;
    ASSERT_LE(piece.position, pos);
    ASSERT_LT(pos - piece.position, piece.length);
    ASSERT_LE(piece.position + piece.length, model.size());
    ASSERT_EQ(rcRead, RC_SUCCESS);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), model.begin() + static_cast<long>(pos)))
        << "piece bytes differ at " << pos;
}

// Pieces from memory (direct pointers) and from file streams (none), spread
// over the array or crowded into its first few kilobytes (where one bucket
// of the index holds hundreds of pieces).  Rounds of a few edits, after which
// reads go through the tree again, and enough reads for the index to be
// built; every read and lookup is checked against a model.
void RunReadIndexModel(uint32_t seed, bool bCrowded)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed << (bCrowded ? " crowded" : " spread"));
    std::mt19937 rng(seed);
    auto pick = [&](UINT64 n) { return n == 0 ? 0 : static_cast<UINT64>(rng() % n); };
    auto randomBytes = [&](UINT64 cb) {
        std::vector<uint8_t> bytes(cb);
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(rng());
        return bytes;
    };
    vxtest::TempDir dir;
    // The crowded case has 1 MiB with its edits in the first 3000 bytes, so nearly all pieces lie
    // in a tiny part of the array. The spread case has 20000 to 39999 bytes with edits anywhere.
    std::vector<uint8_t> base = randomBytes(bCrowded ? (1u << 20) : 20000 + pick(20000));
    std::vector<uint8_t> side = randomBytes(5000);
    std::string baseText(base.begin(), base.end());
    Storage file(seed % 2 == 0 ? GioStorage(dir, "base.bin", baseText) : nullptr);
    if (file.get() == nullptr) {
        ASSERT_EQ(ByteStorageCreateFromMemory(file.out(), base.data(), base.size(), FALSE), RC_SUCCESS);
    }
    Storage stream(GioStorage(dir, "side.bin", std::string(side.begin(), side.end())));
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
    std::vector<uint8_t> model = base;

    // Makes one random edit on both array and model. About one in ten inserts a range of the
    // stream storage. Deletes come only when allowed; otherwise their share turns into inserts of
    // 1 to 8 bytes, which the first 300 edits use to build up many pieces.
    auto edit = [&](bool bMayDelete) {
        const UINT64 len = model.size();
        const UINT64 pos = bCrowded ? pick(std::min<UINT64>(len, 3000) + 1) : pick(len + 1);
        const int choice = static_cast<int>(pick(10));
        if (choice == 0) {
            UINT64 from = pick(side.size());
            // from is at most 4999 and the length at most 5000 - from, so the range stays within
            // the side storage and has at least one byte.
            BYTEARRAYRANGE r = R(from, 1 + pick(side.size() - from));
            ASSERT_EQ(ByteArrayInsertRange(a, pos, &r, stream), RC_SUCCESS);
            model.insert(model.begin() + static_cast<long>(pos), side.begin() + static_cast<long>(r.Pos),
                         side.begin() + static_cast<long>(r.Pos + r.Length));
        } else if (bMayDelete && choice < 4 && pos < len) {
            BYTEARRAYRANGE r = R(pos, 1 + pick(std::min<UINT64>(len - pos, 40)));
            ASSERT_EQ(ByteArrayDeleteRange(a, &r), RC_SUCCESS);
            model.erase(model.begin() + static_cast<long>(pos), model.begin() + static_cast<long>(pos + r.Length));
        } else {
            std::vector<uint8_t> bytes = randomBytes(1 + pick(8));
            ASSERT_EQ(ByteArrayInsertBytes(a, pos, bytes.data(), bytes.size()), RC_SUCCESS);
            model.insert(model.begin() + static_cast<long>(pos), bytes.begin(), bytes.end());
        }
    };
    for (int k = 0; k < 300; ++k) {
        edit(false);
        if (testing::Test::HasFatalFailure())
            return;
    }

    std::vector<uint8_t> out;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (UINT64 e = 1 + pick(3); e > 0; --e) {
            edit(true);
            if (testing::Test::HasFatalFailure())
                return;
        }
        // Holds right after an edit: an index describes one layout, and keeping it across an edit
        // would send reads to old places.
        EXPECT_FALSE(ByteArrayHasReadIndexInt(a));
        const size_t cPieces = PieceCount(a);
        ASSERT_GE(cPieces, 64u);
        const UINT64 len = model.size();
        auto checkedRead = [&](size_t k) {
            // Short reads, reads across many pieces, reads up to the end.
            UINT64 cbMax = k % 3 == 0 ? 2000 : (k % 3 == 1 ? 16 : 80);
            UINT64 pos = bCrowded && k % 2 == 0 ? pick(std::min<UINT64>(len, 4000)) : pick(len);
            // At least 1 byte and at most len - pos, so the read is valid. Every 50th read is then
            // moved to end exactly at the last byte.
            UINT64 cb = 1 + pick(std::min<UINT64>(cbMax, len - pos));
            if (k % 50 == 0)
                pos = len - cb;
            out.assign(cb, 0);
            BYTEARRAYRANGE r = R(pos, cb);
            ASSERT_EQ(ByteArrayReadBytes(a, &r, out.data()), RC_SUCCESS);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + static_cast<long>(pos)))
                << "read of " << cb << " bytes at " << pos << " differs (read " << k << ")";
            if (k % 4 == 0)
                ExpectPieceAt(a, model, pos);
        };
        // The number of reads grows with the piece count: 800 pieces give 400 reads. After them
        // the index has to exist, so the first reads of the loop test the way through the tree and
        // the later ones the way through the index.
        for (size_t k = 0; k < cPieces / 8 + 300; ++k) {
            checkedRead(k);
            if (testing::Test::HasFatalFailure())
                return;
        }
        EXPECT_TRUE(ByteArrayHasReadIndexInt(a));
        // Every few rounds, enough reads without an edit for the lock to turn
        // fast, after which short reads take the quickest way.
        if (round % 3 == 2) {
            // The factor 2 bounds the loop on machines where the lock cannot turn fast. The
            // comparison after it expects the fast state exactly where that mode is available.
            for (size_t k = 0; k < 2 * vx::ArrayLock::kSlowReadsBeforeFast && !ByteArrayReadersAreFastInt(a); ++k) {
                checkedRead(k);
                if (testing::Test::HasFatalFailure())
                    return;
            }
            EXPECT_EQ(ByteArrayReadersAreFastInt(a) != FALSE, vx::ArrayLockFastModeAvailable());
            for (size_t k = 0; k < 600; ++k) {
                checkedRead(k);
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
        // The first of the 2 bytes exists and the second does not. The read must be refused as a
        // whole rather than cut short.
        BYTEARRAYRANGE past = R(len - 1, 2);
        EXPECT_EQ(ByteArrayReadBytes(a, &past, out.data()), RC_OUT_OF_RANGE);
        BYTEARRAY_PIECE piece;
        ByteArrayLockShared(a);
        // The position len is just behind the last byte and belongs to no piece; the walk in
        // Pieces relies on this refusal to stop.
        EXPECT_EQ(ByteArrayQueryPieceAt(a, len, &piece), RC_OUT_OF_RANGE);
        ByteArrayUnlockShared(a);
    }
    EXPECT_TRUE(Consistent(a));
}

TEST(ByteArrayReadIndex, ReadsAndLookupsMatchTheModelBetweenEdits)
{
    vxtest::TraceCapture trace;
    if (uint32_t seed = SeedFromEnvironment()) {
        RunReadIndexModel(seed, seed % 3 == 0);
        return;
    }
    // Seeds 6 and 4242 are divisible by 3 and run crowded, the other four run spread. A replay
    // derives the same mode from its seed.
    for (uint32_t seed : {5u, 6u, 7u, 8u, 2024u, 4242u}) {
        RunReadIndexModel(seed, seed % 3 == 0);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// cb bytes where neighbours differ and a run repeats only after period
// bytes have gone by: a read from the wrong place shows.
std::string Patterned(size_t cb, unsigned step, size_t period)
{
    // The second term breaks the cycle of 256 that i * step has for an odd step. With step 7 and
    // period 251, byte 0 is 0 and byte 256 is 256 * 7 + 1, which is 1 as a byte, so a read that is
    // off by 256 is noticed.
    std::string bytes(cb, '\0');
    for (size_t i = 0; i < cb; ++i)
        bytes[i] = static_cast<char>(i * step + i / period);
    return bytes;
}

// Short reads between edits, once the lock is fast, at every position and
// of every size up to 16: single inserted bytes one by one, a cluster of
// one-byte pieces (many starts close together) and pieces side by side from
// storages with and without direct pointers, so that the few pieces looked
// at first, the walk past them and the way back through the tree are all
// taken.
TEST(ByteArrayReadIndex, ShortReadsAtEveryPositionMatchTheModel)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string content = Patterned(12000, 7, 251);
    const std::string side = "side stream bytes, read without a direct pointer";
    Storage file(content);
    Storage stream(GioStorage(dir, "side.bin", side));
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
    std::mt19937 rng(11);
    // Changes the array and the expected content alike, so that the two can be compared after any
    // number of calls.
    auto insertByte = [&](UINT64 pos) {
        const char ch = static_cast<char>(rng());
        ASSERT_EQ(ByteArrayInsertBytes(a, pos, &ch, 1), RC_SUCCESS);
        content.insert(pos, 1, ch);
    };
    // Scattered single bytes, a byte every few bytes in one cluster
    // (inserted back to front, so that none grows the piece before it), and
    // a few ranges of the stream.
    for (int k = 0; k < 60; ++k)
        insertByte(rng() % content.size());
    for (UINT64 pos = 5600; pos >= 5000; pos -= 3)
        insertByte(pos);
    for (UINT64 pos : {900u, 7000u, 7003u, 11000u}) {
        // The offset is at most 16 and the length at most 15, so the range fits in the 48 bytes of
        // side. At 7000 it is 9 bytes long, and the next one, at 7003, lands inside it and splits
        // it: stream pieces then lie directly side by side.
        BYTEARRAYRANGE r = R(pos % 17, 5 + pos % 11);
        ASSERT_EQ(ByteArrayInsertRange(a, pos, &r, stream), RC_SUCCESS);
        content.insert(pos, side.substr(r.Pos, r.Length));
    }
    ASSERT_GE(PieceCount(a), 300u);
    BYTE out[16];
    auto readAll = [&] {
        for (UINT64 cb : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 15u, 16u})
            for (UINT64 pos = 0; pos + cb <= content.size(); ++pos) {
                BYTEARRAYRANGE r = R(pos, cb);
                ASSERT_EQ(ByteArrayReadBytes(a, &r, out), RC_SUCCESS);
                ASSERT_EQ(std::string(reinterpret_cast<char *>(out), cb), content.substr(pos, cb))
                    << cb << " bytes at " << pos;
            }
    };
    // The first pass doubles as preparation: its many reads without an edit get the index built
    // and let the lock turn fast. The second pass repeats the same reads in that state, and both
    // must give the same bytes.
    readAll();
    ASSERT_TRUE(ByteArrayHasReadIndexInt(a));
    EXPECT_EQ(ByteArrayReadersAreFastInt(a) != FALSE, vx::ArrayLockFastModeAvailable());
    readAll();
    // An edit drops the index; the reads after it see the new bytes.
    insertByte(5301);
    EXPECT_FALSE(ByteArrayHasReadIndexInt(a));
    readAll();
    EXPECT_TRUE(Consistent(a));
}

// Once the index is there, every short read that lies inside one piece with
// direct access finds its bytes straight through it, wherever pieces start
// close together (each inserted byte makes two starts; a cluster makes many
// in one bucket); a read across pieces or from a storage without direct
// access does not.
TEST(ByteArrayReadIndex, ShortReadsInsideOnePieceGoStraightThroughTheIndex)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    std::string content(40000, 'x');
    Storage file(content);
    Storage stream(GioStorage(dir, "side.bin", "0123456789abcdef"));
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
    std::mt19937 rng(5);
    for (int k = 0; k < 300; ++k)
        ASSERT_EQ(ByteArrayInsertBytes(a, rng() % 40000, "#", 1), RC_SUCCESS);
    // 401 single bytes with 2 file bytes between neighbours. Going downwards, an insert shifts
    // only places that are already done, and no byte lands behind an earlier one where it would
    // extend that piece.
    for (UINT64 pos = 20800; pos >= 20000; pos -= 2)
        ASSERT_EQ(ByteArrayInsertBytes(a, pos, "+", 1), RC_SUCCESS);
    BYTEARRAYRANGE sideRange = R(2, 9);
    ASSERT_EQ(ByteArrayInsertRange(a, 30000, &sideRange, stream), RC_SUCCESS);
    BYTE out[16];
    for (int k = 0; k < 2000 && !ByteArrayHasReadIndexInt(a); ++k) {
        BYTEARRAYRANGE r = R(rng() % 40000, 1);
        ASSERT_EQ(ByteArrayReadBytes(a, &r, out), RC_SUCCESS);
    }
    ASSERT_TRUE(ByteArrayHasReadIndexInt(a));

    ByteArrayLockShared(a);
    // The Locked form is used because this thread already holds the shared lock. Length and pieces
    // stay fixed for the whole loop, which the exact comparison below needs.
    const UINT64 len = ByteArrayQueryLengthLocked(a);
    size_t cStraight = 0, cOther = 0;
    for (UINT64 cb : {1u, 2u, 4u, 8u, 16u})
        for (UINT64 pos = 0; pos + cb <= len; ++pos) {
            BYTEARRAY_PIECE piece{};
            ASSERT_EQ(ByteArrayQueryPieceAt(a, pos, &piece), RC_SUCCESS);
            // The end may touch the piece's end: in a piece at 100 of length 3, a 2-byte read at
            // 101 ends at 103 and is inside, while 3 bytes at 101 are not.
            const bool bInside = pos + cb <= piece.position + piece.length;
            const bool bStream = piece.hStorage == stream.get();
            const bool bStraight = ByteArrayReadsStraightInt(a, pos, cb) != FALSE;
            ASSERT_EQ(bStraight, bInside && !bStream) << cb << " bytes at " << pos;
            ++(bStraight ? cStraight : cOther);
        }
    ByteArrayUnlockShared(a);
    // Both outcomes have to occur, since a query that gave the same answer everywhere would leave
    // half of the rule untested.
    EXPECT_GT(cOther, 0u);
    EXPECT_GT(cStraight, cOther);
}

// Short reads near the places where the index's buckets meet, which lie on
// multiples of a power of two that depends on the length and the piece
// count: on both sides of every multiple of 4096 and of every piece start,
// of every size up to 16.  Pieces start on such a multiple, a few bytes
// before one (the piece after them runs across it), as runs of several
// bytes, in a cluster, and as ranges of a storage without direct access;
// the lengths give buckets of a few bytes, of 32 KiB and of 64 KiB, and end
// in the middle of a bucket.  Every read must match the model, and go
// straight through the index exactly when it lies inside one piece with
// direct access.
TEST(ByteArrayReadIndex, ShortReadsWhereBucketsMeetMatchTheModel)
{
    struct Case {
        UINT64 cbFile;
        UINT64 step; // apart from each other, the places where pieces start
    };
    // The odd remainders 37, 12345 and 4321 make the length end away from a power of two. The
    // steps of the two large cases are multiples of 4096, so their places fall on that grid; the
    // small case is far too short for it and uses a step of 97.
    const Case aCases[] = {{6000 + 37, 97}, {(4u << 20) + 12345, 32768 * 6}, {(8u << 20) + 4321, 65536 * 6}};
    for (const Case &c : aCases) {
        SCOPED_TRACE(testing::Message() << c.cbFile << " bytes");
        vxtest::TraceCapture trace;
        vxtest::TempDir dir;
        std::string content = Patterned(c.cbFile, 13, 4093);
        const std::string side = "bytes of a stream storage, without a direct pointer";
        Storage file(content);
        Storage stream(GioStorage(dir, "side.bin", side));
        Array a;
        ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
        // Front to back, so that each place is where its piece ends up.
        int kind = 0;
        for (UINT64 at = c.step; at + 2000 < content.size(); at += c.step, ++kind) {
            // With the step of 97 the places are taken as they are. Rounding them would give 0 for
            // 97 and 194, and the subtraction of 3 or 2 below would then wrap round.
            const UINT64 grid = c.step >= 4096 ? at & ~UINT64{4095} : at;
            auto insert = [&](UINT64 pos, const std::string &bytes) {
                ASSERT_EQ(ByteArrayInsertBytes(a, pos, bytes.data(), bytes.size()), RC_SUCCESS);
                content.insert(pos, bytes);
            };
            switch (kind % 5) {
            case 0: insert(grid, "#"); break;
            case 1: insert(grid - 3, "#"); break;
            case 2: insert(grid + 7, "#####"); break;
            case 3: {
                // kind % 5 is 3 in this branch, so the length is 6 and the piece covers grid - 2
                // up to grid + 4, across the multiple. The offset into the side text varies from 0
                // to 6.
                BYTEARRAYRANGE r = R(kind % 7, 3 + kind % 5);
                ASSERT_EQ(ByteArrayInsertRange(a, grid - 2, &r, stream), RC_SUCCESS);
                content.insert(grid - 2, side.substr(r.Pos, r.Length));
                break;
            }
            default:
                // Five single bytes, inserted at grid + 12, + 9, + 6, + 3 and + 0. Going downwards
                // keeps them apart, with 3 bytes of the file between neighbours.
                for (UINT64 pos = grid + 12; pos >= grid; pos -= 3)
                    insert(pos, "+");
                break;
            }
            if (testing::Test::HasFatalFailure())
                return;
        }
        // A last piece of a few bytes, which reads may run past.
        ASSERT_EQ(ByteArrayInsertBytes(a, content.size() - 6, "#", 1), RC_SUCCESS);
        // The array now ends with the inserted byte followed by a last piece of 6 file bytes, so
        // reads of 7 to 16 bytes that begin in it run over the end.
        content.insert(content.size() - 6, "#");
        ASSERT_GE(PieceCount(a), 64u);
        std::vector<UINT64> places;
        for (const BYTEARRAY_PIECE &piece : Pieces(a))
            places.push_back(piece.position);
        for (UINT64 pos = 4096; pos < content.size(); pos += 4096)
            places.push_back(pos);
        places.push_back(content.size());
        // Takes the 20 positions before each place and the 20 from it on. 20 is more than the
        // longest read of 16, so there are reads that end just before a place, that cross it and
        // that start behind it. Places below 20 start from 0 instead of wrapping.
        std::vector<UINT64> positions;
        for (UINT64 place : places)
            for (UINT64 pos = place > 20 ? place - 20 : 0; pos < place + 20 && pos < content.size(); ++pos)
                positions.push_back(pos);
        // Neighbouring places share positions. std::unique removes equal neighbours only, so the
        // list has to be sorted first.
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

        BYTE out[16];
        auto readAll = [&] {
            for (UINT64 cb = 1; cb <= 16; ++cb)
                for (UINT64 pos : positions) {
                    BYTEARRAYRANGE r = R(pos, cb);
                    // Reads over the end belong to the test too: they must be refused in full in
                    // both passes, also when they start in a valid piece.
                    if (pos + cb > content.size()) {
                        ASSERT_EQ(ByteArrayReadBytes(a, &r, out), RC_OUT_OF_RANGE) << cb << " bytes at " << pos;
                        continue;
                    }
                    ASSERT_EQ(ByteArrayReadBytes(a, &r, out), RC_SUCCESS);
                    ASSERT_EQ(std::string(reinterpret_cast<char *>(out), cb), content.substr(pos, cb))
                        << cb << " bytes at " << pos;
                }
        };
        readAll();
        if (testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(ByteArrayHasReadIndexInt(a));
        // The same one-byte read is repeated until the lock is fast; no edit may come between, and
        // the loop is bounded for machines without that mode.
        BYTEARRAYRANGE first = R(0, 1);
        for (size_t k = 0; k < 2 * vx::ArrayLock::kSlowReadsBeforeFast && !ByteArrayReadersAreFastInt(a); ++k)
            ASSERT_EQ(ByteArrayReadBytes(a, &first, out), RC_SUCCESS);
        EXPECT_EQ(ByteArrayReadersAreFastInt(a) != FALSE, vx::ArrayLockFastModeAvailable());
        readAll();
        if (testing::Test::HasFatalFailure())
            return;

        ByteArrayLockShared(a);
        size_t cStraight = 0, cOther = 0;
        for (UINT64 cb = 1; cb <= 16; ++cb)
            for (UINT64 pos : positions) {
                if (pos + cb > content.size())
                    continue;
                BYTEARRAY_PIECE piece{};
                ASSERT_EQ(ByteArrayQueryPieceAt(a, pos, &piece), RC_SUCCESS);
                const bool bInside = pos + cb <= piece.position + piece.length;
                const bool bStraight = ByteArrayReadsStraightInt(a, pos, cb) != FALSE;
                ASSERT_EQ(bStraight, bInside && piece.hStorage != stream.get()) << cb << " bytes at " << pos;
                ++(bStraight ? cStraight : cOther);
            }
        ByteArrayUnlockShared(a);
        EXPECT_GT(cOther, 0u);
        EXPECT_GT(cStraight, cOther);
        EXPECT_TRUE(Consistent(a));
    }
}

// The index is an optimisation: without memory for it reads go on through
// the tree, and it is built once memory is there again.
TEST(ByteArrayReadIndex, WithoutMemoryForTheIndexReadsGoThroughTheTree)
{
    vxtest::TraceCapture trace;
    std::string content(8000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    Storage file(content);
    Array a;
    ASSERT_EQ(ByteArrayAppend(a, file), RC_SUCCESS);
    // 157 inserts from the back, 50 bytes apart. An insert does not move the places still to come,
    // and the array gets well over the 64 pieces asked for below.
    for (UINT64 pos = 7900; pos >= 100; pos -= 50) {
        ASSERT_EQ(ByteArrayInsertBytes(a, pos, "#", 1), RC_SUCCESS);
        content.insert(pos, 1, '#');
    }
    ASSERT_GE(PieceCount(a), 64u);
    std::mt19937 rng(3);
    auto readAndCheck = [&](int cReads) {
        char out[40];
        for (int k = 0; k < cReads; ++k) {
            // The start is at least 41 bytes before the end and the length at most 40, so the read
            // fits both the array and the buffer.
            BYTEARRAYRANGE r = R(rng() % (content.size() - 40), 1 + rng() % 40);
            ASSERT_EQ(ByteArrayReadBytes(a, &r, reinterpret_cast<BYTE *>(out)), RC_SUCCESS);
            ASSERT_EQ(std::string(out, r.Length), content.substr(r.Pos, r.Length));
        }
    };
    MemorySetFailAfter(0);
    readAndCheck(500);
    // Read while the injection is still on. A count above 0 shows that memory was asked for and
    // refused during the reads; otherwise their success would say nothing about running without
    // the index.
    const long long cFailed = MemoryQueryInjectedFailures();
    MemorySetFailAfter(-1);
    EXPECT_GT(cFailed, 0);
    EXPECT_FALSE(ByteArrayHasReadIndexInt(a));
    // No edit lies between the two rounds, so an earlier failure to get memory must not stop the
    // array from trying again.
    readAndCheck(500);
    EXPECT_TRUE(ByteArrayHasReadIndexInt(a));
}

// Readers on three threads and an editing thread.  The array always holds
// runs of 16 equal bytes that start at multiples of 16, and every edit adds,
// removes or replaces whole runs; so a read that mixes two states (a tree
// walked while it changes, an index of an older layout, bytes of a storage
// already let go) shows a run of unequal bytes or a length that is no
// multiple of 16.  The editor pauses now and then so that the readers build
// and use the read index between edits.
TEST(ByteArrayThreads, ConcurrentReadersOnlySeeWholeStates)
{
    vxtest::TraceCapture trace;
    constexpr UINT64 kRun = 16;
    Array a;
    std::string initial;
    // The values run from 1 to 255 and are never 0, so that wholeRuns can treat a zero byte as
    // bad. Neighbouring runs differ, and a read shifted by a few bytes therefore mixes two values.
    for (int k = 0; k < 2048; ++k)
        initial.append(kRun, static_cast<char>(1 + k % 255));
    ASSERT_EQ(ByteArrayInsertBytes(a, 0, initial.data(), initial.size()), RC_SUCCESS);
    std::atomic<bool> bStop{false};
    std::atomic<long> cBad{0};
    std::atomic<long> cReads{0};
    std::atomic<long> cIndexed{0};

    // Expects cb to be a multiple of 16 and compares the bytes of each run with its first one.
    auto wholeRuns = [&](const BYTE *p, UINT64 cb) {
        for (UINT64 run = 0; run < cb; run += kRun)
            for (UINT64 i = 1; i < kRun; ++i)
                if (p[run + i] != p[run] || p[run] == 0)
                    return false;
        return true;
    };
    auto reader = [&](uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<BYTE> buffer(4 * kRun);
        while (!bStop.load(std::memory_order_relaxed)) {
            if (ByteArrayHasReadIndexInt(a))
                ++cIndexed;
            // A copy of a few runs.
            UINT64 cb = 0;
            if (ByteArrayQueryLength(a, &cb) != RC_SUCCESS || cb % kRun != 0)
                ++cBad;
            UINT64 cRuns = 1 + rng() % 4;
            // Picks a start on a run border: with 160 bytes and 3 runs there are 10 - 3 + 1 = 8
            // starts, the last one reading [112, 160). The length was queried before the read and
            // may be outdated by then, so RC_OUT_OF_RANGE is accepted below, but no other failure.
            BYTEARRAYRANGE r = R(kRun * (rng() % (cb / kRun - cRuns + 1)), kRun * cRuns);
            RC rc = ByteArrayReadBytes(a, &r, buffer.data());
            if (rc == RC_SUCCESS ? !wholeRuns(buffer.data(), r.Length) : rc != RC_OUT_OF_RANGE)
                ++cBad;
            // One run through the pieces, as the byte view reads.
            ByteArrayLockShared(a);
            // Under the lock the length cannot change before the lookup, so here a failed copy
            // counts as bad, unlike in the unlocked read above.
            UINT64 cbLocked = ByteArrayQueryLengthLocked(a);
            if (cbLocked % kRun != 0 || cbLocked < kRun) {
                ++cBad;
            } else {
                UINT64 pos = kRun * (rng() % (cbLocked / kRun));
                if (!vxtest::CopyThroughPieces(a, pos, kRun, buffer.data()) || !wholeRuns(buffer.data(), kRun))
                    ++cBad;
            }
            ByteArrayUnlockShared(a);
            ++cReads;
        }
    };
    std::thread readers[] = {std::thread(reader, 21), std::thread(reader, 22), std::thread(reader, 23)};

    std::mt19937 rng(24);
    BYTE run[kRun];
    for (int k = 0; k < 3000; ++k) {
        vxtest::EditWholeRuns(a, rng, run, kRun, 1024);
        // Leaves the loop instead of the test: the readers still have to be stopped and joined,
        // because destroying a std::thread that is still joinable ends the program.
        if (HasFatalFailure())
            break;
        if (k % 100 == 99) {
            // A pause: enough reads for an index, bounded in time.
            const long cTarget = cReads.load() + 3000;
            // Waits for 3000 more reads, but for no more than 400 sleeps of a millisecond, so a
            // slow machine does not hang here. It happens after every 100th edit, 30 times in all.
            for (int wait = 0; wait < 400 && cReads.load() < cTarget; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bStop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(cBad.load(), 0);
    EXPECT_GT(cReads.load(), 1000);
    // At least one reader must have met a built index, otherwise the run did not cover reads
    // through an index while edits go on.
    EXPECT_GT(cIndexed.load(), 0);
    EXPECT_TRUE(Consistent(a));
}

TEST(ByteArrayRefs, ReferencesKeepTheArrayAndSharedStoragesAlive)
{
    vxtest::TraceCapture trace;
    HBYTEARRAY h;
    ASSERT_EQ(ByteArrayCreate(&h), RC_SUCCESS);
    Fill(h, "shared");
    HBYTEARRAY hRef;
    ASSERT_EQ(ByteArrayCreateReference(&hRef, h), RC_SUCCESS);
    // A reference is the same handle counted once more, not a second object. Both h and hRef
    // therefore need their own ByteArrayDestroy, and the array lives until the second one.
    EXPECT_EQ(hRef, h);
    BYTEARRAYRANGE r = R(0, 6);
    HBYTEARRAY hCopy;
    ASSERT_EQ(ByteArrayCreateFromByteArrayRange(&hCopy, &r, h), RC_SUCCESS);
    ASSERT_EQ(ByteArrayDestroy(h), RC_SUCCESS);
    EXPECT_EQ(Content(hRef), "shared");
    ASSERT_EQ(ByteArrayDestroy(hRef), RC_SUCCESS);
    // The copy still reads the storage the first array made.
    EXPECT_EQ(Content(hCopy), "shared");
    ASSERT_EQ(ByteArrayDestroy(hCopy), RC_SUCCESS);
}

} // namespace
