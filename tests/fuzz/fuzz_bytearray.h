// Fuzz target "bytearray": edit sequences decoded from the bytes, run on two
// ByteArrays and mirrored on std::vector models.
//
// Input: a few bytes for the arrays' starting content, then one step per
// opcode byte with its arguments: inserts, deletes, overwrites, fills,
// inserts and appends of ranges of the same or the other array, editing
// brackets, storage ranges, out-of-range and wrapping ranges, listeners that
// fail a will- or did-notification, and allocations that fail after a
// number of successful ones.  After every step both arrays must equal their
// models, pass ByteArrayCheckConsistency, and a ByteView kept across the
// edits must read the current bytes.  A recording listener checks the
// notification protocol: every did follows its will, lengths move by the
// announced range, and a will-delete still sees the bytes.
#pragma once

#include <algorithm>
#include <vector>

#include "bytearray.h"
#include "bytearray_int.h"
#include "bytestorage.h"
#include "byteview.h"
#include "fuzz_check.h"
#include "gio.h"
#include "mem.h"
#include "rc.h"

namespace vxfuzz {
namespace bytearray_detail {

using Model = std::vector<uint8_t>;

// Largest model the steps grow (keeps every input quick).
constexpr uint64_t kMaxLength = 1u << 14;
// Input left over after this many steps is not read.
constexpr int kMaxSteps = 400;

inline BYTEARRAYRANGE R(uint64_t pos, uint64_t len)
{
    BYTEARRAYRANGE r;
    r.Pos = pos;
    r.Length = len;
    return r;
}

// The listener: checks the protocol and can fail the next will or did.
struct Listener {
    // One announced edit. The length at that moment lets the matching did-notification check how
    // far the array grew or shrank.
    struct Pending {
        BYTEARRAY_OPERATION op;
        BYTEARRAYRANGE range;
        uint64_t lengthBefore;
    };
    std::vector<Pending> pending; // wills without their did yet (edits only)
    std::string problem;          // first protocol violation seen
    // One-shot codes: OnChange returns a nonzero one once and clears it.
    RC failNextWill = 0;
    RC failNextDid = 0;
    int cEditing = 0;
    bool bFailingAllocations = false; // reads inside the listener may fail then
    const Model *pModel = nullptr; // the array's content before the running edit started

    // Keeps the first violation, since later ones may only follow from it. The text is reported by
    // Verify after the step, outside the notification.
    void Note(const std::string &what)
    {
        if (problem.empty())
            problem = what;
    }
};

inline uint64_t LengthOf(HBYTEARRAY h)
{
    UINT64 cb = 0;
    ByteArrayQueryLength(h, &cb);
    return cb;
}

// A will-notification pushes an entry, and the did-notification pops the latest one and checks
// operation, range and length against it. Editing brackets only move a counter and are left out of
// that pairing.
inline RC OnChange(HBYTEARRAY hArray, void *pUserData, BOOL bWill, BYTEARRAY_CHANGE, BYTEARRAY_OPERATION operation,
                   const BYTEARRAYRANGE *pRange)
{
    auto *l = static_cast<Listener *>(pUserData);
    if (operation == BYTEARRAY_OPERATION_EDITING) {
        l->cEditing += bWill ? 1 : -1;
        return 0;
    }
    if (pRange == nullptr) {
        l->Note("an edit notification without a range");
        return 0;
    }
    const uint64_t length = LengthOf(hArray);
    if (bWill) {
        // A range can be announced and refused afterwards, so it is checked here before reading.
        // Comparing Length with length - Pos avoids a sum that could wrap, and testing Pos first
        // keeps the subtraction from wrapping.
        if (operation == BYTEARRAY_OPERATION_DELETE && pRange->Pos <= length && pRange->Length <= length - pRange->Pos &&
            pRange->Length > 0 && pRange->Length <= 4096 && !l->bFailingAllocations) {
            // The bytes about to go are still there.
            std::vector<BYTE> bytes(pRange->Length);
            if (ByteArrayReadBytes(hArray, pRange, bytes.data()) != RC_SUCCESS)
                l->Note("a will-delete could not read the range it announced");
        }
        // Pushed before a requested failure is returned, so a refused will leaves its entry
        // behind; the step loop clears it.
        l->pending.push_back({operation, *pRange, length});
        if (l->failNextWill != 0) {
            RC rc = l->failNextWill;
            l->failNextWill = 0;
            return rc;
        }
        return 0;
    }
    if (l->pending.empty()) {
        l->Note("a did-notification without a will");
        return 0;
    }
    Listener::Pending p = l->pending.back();
    l->pending.pop_back();
    if (p.op != operation || p.range.Pos != pRange->Pos || p.range.Length != pRange->Length)
        l->Note("a did-notification differs from its will");
    // Anything but an insert is taken as a removal. Inserting 3 bytes into 10 must show 13 here,
    // deleting 3 must show 7.
    const uint64_t expected =
        operation == BYTEARRAY_OPERATION_INSERT ? p.lengthBefore + p.range.Length : p.lengthBefore - p.range.Length;
    if (length != expected)
        l->Note("the length after a did-notification is not the announced one");
    // The edit is already done at this point, so a failing did changes the returned code but not
    // the content.
    if (l->failNextDid != 0) {
        RC rc = l->failNextDid;
        l->failNextDid = 0;
        return rc;
    }
    return 0;
}

// One array under test with its model and listener. The listener's address is registered as
// callback data, so an Array must stay in place while in use. The handle is released in the
// destructor's body, while model and listener still exist.
struct Array {
    HBYTEARRAY h = nullptr;
    Model model;
    Listener listener;
    bool bNotifying = true;
    ~Array()
    {
        if (h != nullptr)
            ByteArrayDestroy(h);
    }
};

// Reads the whole array in one call; an empty one is settled without a read.
inline bool Content(HBYTEARRAY h, Model &out)
{
    const uint64_t cb = LengthOf(h);
    out.assign(cb, 0);
    if (cb == 0)
        return true;
    BYTEARRAYRANGE r = R(0, cb);
    return ByteArrayReadBytes(h, &r, out.data()) == RC_SUCCESS;
}

// The content after every step; the piece structure, which costs more to
// walk, after every few steps and at the end.
inline bool Verify(Array &a, const char *pszName, int step, bool bPieces)
{
    Model content;
    VX_FUZZ_CHECK(Content(a.h, content), pszName << ": read failed at step " << step);
    VX_FUZZ_CHECK(content.size() == a.model.size(),
                  pszName << ": length " << content.size() << ", model " << a.model.size() << " at step " << step);
    // The sizes have to match first: this form of mismatch takes as many bytes from the model as
    // the content has.
    auto diff = std::mismatch(content.begin(), content.end(), a.model.begin());
    VX_FUZZ_CHECK(diff.first == content.end(),
                  pszName << ": content differs at byte " << (diff.first - content.begin()) << " at step " << step);
    BOOL bConsistent = FALSE;
    // Without bPieces the walk over the pieces is skipped entirely.
    VX_FUZZ_CHECK(!bPieces || (ByteArrayCheckConsistency(a.h, &bConsistent) == RC_SUCCESS && bConsistent),
                  pszName << ": inconsistent pieces at step " << step);
    VX_FUZZ_CHECK(a.listener.problem.empty(), pszName << ": " << a.listener.problem << " at step " << step);
    return true;
}

// Positions mostly inside the array, sometimes anywhere.
inline uint64_t Pos(Input &in, uint64_t len)
{
    // Of 256 values, 240 give a position from 0 to len, the end included so that appends come up,
    // 10 give one shortly past the end, and 6 any 64-bit number.
    uint8_t kind = in.Byte();
    if (kind < 240)
        return in.Below(len + 1);
    if (kind < 250)
        return len + 1 + in.Below(16);
    return in.U64();
}

inline uint64_t Len(Input &in, uint64_t pos, uint64_t len)
{
    // A position past the end has no room, so its usual length is 0. With pos 10 and len 100 the
    // room is 90: most lengths stay within 64, some reach up to 90, a few are 91 to 94, and the
    // rest can be anything.
    uint64_t room = pos <= len ? len - pos : 0;
    uint8_t kind = in.Byte();
    if (kind < 200)
        return in.Below(std::min<uint64_t>(room, 64) + 1);
    if (kind < 245)
        return in.Below(room + 1);
    if (kind < 250)
        return room + 1 + in.Below(4);
    return in.U64();
}

inline bool InRange(uint64_t pos, uint64_t cb, uint64_t len)
{
    // The sum pos + cb is avoided because it can wrap. For pos 2, cb UINT64_MAX and len 5 the sum
    // would be 1 and look fine, while comparing cb with len - pos = 3 refuses it.
    return pos <= len && cb <= len - pos;
}

} // namespace bytearray_detail

// Builds the shared storage, two arrays and a view from the first bytes, runs the steps against
// the models and ends by saving the first array. In the setup byte, bit 0 picks the kind of
// storage and bit 1 turns the listeners on.
inline bool CheckByteArray(const uint8_t *pData, size_t cbData)
{
    using namespace bytearray_detail;
    Input in(pData, cbData);

    // A base storage shared by both arrays: memory, or a memory Gio.
    const uint8_t setup = in.Byte();
    std::string_view baseBytes = in.Bytes(in.Below(256));
    HBYTESTORAGE hBase = nullptr;
    HGIO hGio = nullptr;
    // Without base bytes hBase stays null: both arrays start empty and the step that inserts from
    // the base does nothing.
    if (!baseBytes.empty()) {
        if (setup & 1) {
            VX_FUZZ_CHECK(GioCreateMem(&hGio) == RC_SUCCESS, "no memory Gio");
            VX_FUZZ_CHECK(GioOpenFile(hGio, GIO_READ | GIO_WRITE, "fuzz") == RC_SUCCESS, "memory Gio not opened");
            VX_FUZZ_CHECK(GioWrite(hGio, baseBytes.data(), baseBytes.size()) == RC_SUCCESS, "memory Gio write");
            VX_FUZZ_CHECK(ByteStorageCreateFromFile(&hBase, hGio) == RC_SUCCESS, "Gio storage");
        } else {
            VX_FUZZ_CHECK(ByteStorageCreateFromMemory(&hBase, baseBytes.data(), baseBytes.size(), FALSE) == RC_SUCCESS,
                          "memory storage");
        }
    }
    // The storage is released before the Gio it was created from.
    struct Cleanup {
        HBYTESTORAGE hBase;
        HGIO hGio;
        ~Cleanup()
        {
            if (hBase != nullptr)
                ByteStorageDestroy(hBase);
            if (hGio != nullptr)
                GioDestroy(hGio);
        }
    } cleanup{hBase, hGio};

    // Declared after cleanup and therefore destroyed before it, so the storage both arrays were
    // built on is still there when they go.
    Array arrays[2];
    for (Array &a : arrays) {
        VX_FUZZ_CHECK(ByteArrayCreate(&a.h) == RC_SUCCESS, "create");
        if (hBase != nullptr) {
            VX_FUZZ_CHECK(ByteArrayAppend(a.h, hBase) == RC_SUCCESS, "append base");
            a.model.assign(baseBytes.begin(), baseBytes.end());
        }
    }
    // Registered after the base was appended, so the listeners see only the edits made by the
    // steps.
    if (setup & 2) {
        for (Array &a : arrays)
            VX_FUZZ_CHECK(ByteArrayAddChangeCallback(a.h, &OnChange, &a.listener) == RC_SUCCESS, "listener");
    }
    HBYTEVIEW hView = nullptr;
    VX_FUZZ_CHECK(ByteViewCreate(&hView, arrays[0].h) == RC_SUCCESS, "view");
    // Declared after the arrays, so the view goes before the array it looks at.
    struct ViewCleanup {
        HBYTEVIEW h;
        ~ViewCleanup() { ByteViewDestroy(h); }
    } viewCleanup{hView};

    for (int step = 0; step < kMaxSteps && !in.Empty(); ++step) {
        const uint8_t opcode = in.Byte();
        // The top bit of the opcode picks the array and the low four bits the operation: 0x83 is a
        // fill on the second array.
        Array &a = arrays[(opcode >> 7) & 1];
        Array &other = arrays[((opcode >> 7) & 1) ^ 1];
        Model &m = a.model;
        // The length before the step. Range checks and expected codes use this value even after
        // the model has changed.
        const uint64_t len = m.size();
        a.listener.pModel = &m;
        // A step that is skipped leaves both codes at success and so passes the check after the
        // switch.
        RC rc = RC_SUCCESS;
        // What the step should return when it is refused; success otherwise.
        RC expected = RC_SUCCESS;
        bool bChanges = true; // false: the array must stay as it was

        switch (opcode & 0x0F) {
        case 0: { // insert bytes
            uint64_t pos = Pos(in, len);
            std::string_view bytes = in.Bytes(in.Below(80));
            if (len + bytes.size() > kMaxLength)
                break;
            rc = ByteArrayInsertBytes(a.h, pos, bytes.data(), bytes.size());
            // Emptiness comes first, because inserting nothing succeeds even at a position past
            // the end.
            if (bytes.empty()) {
                expected = RC_SUCCESS;
                bChanges = false;
            } else if (pos > len) {
                expected = RC_OUT_OF_RANGE;
                bChanges = false;
            } else {
                m.insert(m.begin() + pos, bytes.begin(), bytes.end());
            }
            break;
        }
        case 1: { // delete
            uint64_t pos = Pos(in, len);
            uint64_t cb = Len(in, pos, len);
            BYTEARRAYRANGE r = R(pos, cb);
            rc = ByteArrayDeleteRange(a.h, &r);
            // An empty range inside the array is a delete that succeeds and removes nothing.
            if (!InRange(pos, cb, len)) {
                expected = RC_OUT_OF_RANGE;
                bChanges = false;
            } else {
                m.erase(m.begin() + pos, m.begin() + pos + cb);
            }
            break;
        }
        case 2: { // overwrite
            uint64_t pos = Pos(in, len);
            uint64_t cb = Len(in, pos, len);
            // Keeps wild lengths from becoming huge buffers: UINT64_MAX turns into 207. The
            // shortened length is the one passed on, so the range check below uses it as well.
            if (cb > 200)
                cb = 200 + (cb & 7);
            std::string_view bytes = in.Bytes(cb);
            std::vector<BYTE> data(bytes.begin(), bytes.end());
            // The input may run out before cb bytes; the rest is padded so that the buffer is
            // exactly as long as the range.
            data.resize(cb, 0xAB);
            // The buffer only borrows the vector's memory, so it is not released here.
            BYTEBUFFER buffer;
            ByteBufferInit(&buffer);
            buffer.pEntries = data.data();
            buffer.cUsedEntries = data.size();
            buffer.cAllocatedEntries = data.size();
            BYTEARRAYRANGE r = R(pos, cb);
            rc = ByteArrayWriteBuffer(a.h, &r, &buffer);
            if (!InRange(pos, cb, len)) {
                expected = RC_OUT_OF_RANGE;
                bChanges = false;
            } else {
                std::copy(data.begin(), data.end(), m.begin() + pos);
            }
            break;
        }
        case 3: { // fill
            uint64_t pos = Pos(in, len);
            uint64_t cb = in.Below(300);
            std::string_view pattern = in.Bytes(in.Below(6));
            if (len + cb > kMaxLength)
                break;
            BYTEARRAYRANGE r = R(pos, cb);
            rc = ByteArrayFillRange(a.h, &r, reinterpret_cast<const BYTE *>(pattern.data()), pattern.size());
            // The order of these tests is the order in which the call refuses: empty pattern,
            // empty range, then position. A range may pass the end only if it starts there: with
            // 10 bytes, 5 at position 10 are appended, while 5 at position 8 are refused.
            if (pattern.empty()) {
                expected = RC_INVALID_PARAMETER;
                bChanges = false;
            } else if (cb == 0) {
                expected = RC_OUT_OF_MEMORY; // an empty range is refused with 1, as specified
                bChanges = false;
            } else if (pos > len || (pos < len && cb > len - pos)) {
                // Refused by the delete or the insert it is made of.
                expected = RC_OUT_OF_RANGE;
                bChanges = false;
            } else {
                // A fill replaces the range (at the end it appends).
                if (pos < len)
                    m.erase(m.begin() + pos, m.begin() + pos + cb);
                // The pattern starts afresh at the start of the range and may be cut off at its
                // end: "ab" over 5 bytes gives "ababa".
                Model filled(cb);
                for (uint64_t i = 0; i < cb; ++i)
                    filled[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
                m.insert(m.begin() + pos, filled.begin(), filled.end());
            }
            break;
        }
        case 4: { // insert a copy of a range of this or the other array
            // The source can be the array being edited, so a range may be inserted into its own
            // array.
            Array &src = in.Bool() ? a : other;
            const uint64_t srcLen = src.model.size();
            uint64_t from = Pos(in, srcLen);
            uint64_t cb = Len(in, from, srcLen);
            uint64_t to = Pos(in, len);
            BYTEARRAYRANGE r = R(from, cb);
            HBYTEARRAY hCopy = nullptr;
            RC rcCopy = ByteArrayCreateFromByteArrayRange(&hCopy, &r, src.h);
            if (!InRange(from, cb, srcLen)) {
                // A refused copy must leave the handle null, so there is nothing to destroy on
                // this path.
                VX_FUZZ_CHECK(rcCopy == RC_OUT_OF_RANGE && hCopy == nullptr, "copy of a bad range gave " << rcCopy);
                bChanges = false;
                break;
            }
            VX_FUZZ_CHECK(rcCopy == RC_SUCCESS, "copy of a range gave " << rcCopy);
            if (len + cb > kMaxLength) {
                ByteArrayDestroy(hCopy);
                bChanges = false;
                break;
            }
            // Taken before the insert, since src.model and m can be the same vector, and a vector
            // cannot insert from iterators into itself.
            Model piece(src.model.begin() + from, src.model.begin() + from + cb);
            rc = ByteArrayInsertByteArray(a.h, to, hCopy);
            // The copy goes before Verify reads the array, so the inserted content has to survive
            // its source.
            ByteArrayDestroy(hCopy);
            if (cb == 0) {
                bChanges = false;
            } else if (to > len) {
                expected = RC_OUT_OF_RANGE;
                bChanges = false;
            } else {
                m.insert(m.begin() + to, piece.begin(), piece.end());
            }
            break;
        }
        case 5: { // insert the whole of this or the other array
            Array &src = in.Bool() ? a : other;
            uint64_t to = Pos(in, len);
            if (len + src.model.size() > kMaxLength) {
                bChanges = false;
                break;
            }
            // Copied first because the source may be the array itself, whose model grows in this
            // step; the array then doubles.
            Model whole = src.model;
            rc = ByteArrayInsertByteArray(a.h, to, src.h);
            if (whole.empty()) {
                bChanges = false;
            } else if (to > len) {
                expected = RC_OUT_OF_RANGE;
                bChanges = false;
            } else {
                m.insert(m.begin() + to, whole.begin(), whole.end());
            }
            break;
        }
        case 6: { // append a range of this or the other array
            Array &src = in.Bool() ? a : other;
            const uint64_t srcLen = src.model.size();
            uint64_t from = Pos(in, srcLen);
            uint64_t cb = Len(in, from, srcLen);
            // Only a valid range is held to the size limit; a bad one still has to reach the call
            // and be refused. Testing InRange first also keeps len + cb from wrapping.
            if (InRange(from, cb, srcLen) && len + cb > kMaxLength) {
                bChanges = false;
                break;
            }
            BYTEARRAYRANGE r = R(from, cb);
            rc = ByteArrayAppendArrayRange(a.h, &r, src.h);
            if (!InRange(from, cb, srcLen)) {
                expected = RC_OUT_OF_RANGE;
                bChanges = false;
            } else {
                Model piece(src.model.begin() + from, src.model.begin() + from + cb);
                m.insert(m.end(), piece.begin(), piece.end());
            }
            break;
        }
        case 7: { // insert a range of the base storage
            if (hBase == nullptr) {
                bChanges = false;
                break;
            }
            uint64_t from = Pos(in, baseBytes.size());
            uint64_t cb = Len(in, from, baseBytes.size());
            uint64_t to = Pos(in, len);
            BYTEARRAYRANGE r = R(from, cb);
            rc = ByteArrayInsertRange(a.h, to, &r, hBase);
            // Here the target position is checked even for an empty range, unlike the inserts of a
            // whole array above, which accept any position when there is nothing to insert.
            if (!InRange(from, cb, baseBytes.size()) || to > len) {
                expected = RC_OUT_OF_RANGE;
                bChanges = false;
            } else if (cb == 0) {
                bChanges = false;
            } else {
                m.insert(m.begin() + to, baseBytes.begin() + from, baseBytes.begin() + from + cb);
            }
            break;
        }
        case 8: { // an editing bracket around the next steps, or its end
            // Starts and ends come in any order and number. An end without a start is expected to
            // succeed too, as expected stays RC_SUCCESS.
            if (in.Bool()) {
                BYTEARRAYRANGE r = R(in.Below(len + 1), in.Below(64));
                rc = ByteArrayStartEditing(a.h, static_cast<BYTEARRAY_CHANGE>(in.Below(11)), in.Bool() ? &r : nullptr);
            } else {
                rc = ByteArrayEndEditing(a.h);
            }
            bChanges = false;
            break;
        }
        case 9: { // the next single edit's will- or did-notification fails
            // Without a listener that is called, the requested code could not come back.
            if (!(setup & 2) || !a.bNotifying) {
                bChanges = false;
                break;
            }
            const bool bWill = in.Bool();
            const RC code = 90 + static_cast<RC>(in.Below(8));
            uint64_t pos = Pos(in, len);
            std::string_view bytes = in.Bytes(1 + in.Below(8));
            // At least one byte is asked for, but the input may have ended. An empty insert is
            // skipped, as it would succeed instead of returning the code.
            if (bytes.empty() || len + bytes.size() > kMaxLength) {
                bChanges = false;
                break;
            }
            (bWill ? a.listener.failNextWill : a.listener.failNextDid) = code;
            rc = ByteArrayInsertBytes(a.h, pos, bytes.data(), bytes.size());
            // Cleared at once: an insert refused before its did-notification leaves the code
            // unused, and it would then fail some later step.
            a.listener.failNextWill = a.listener.failNextDid = 0;
            if (pos > len) {
                // Refused after the will: a failing will wins, as it stops the edit first.
                expected = bWill ? code : RC_OUT_OF_RANGE;
                bChanges = false;
            } else if (bWill) {
                expected = code;
                bChanges = false;
            } else {
                // The did-notification fails after the insert, so the code is returned although
                // the bytes are in, and the model takes them as well.
                expected = code;
                m.insert(m.begin() + pos, bytes.begin(), bytes.end());
            }
            // A refused will leaves no did to come.
            if (bWill || pos > len)
                a.listener.pending.clear();
            break;
        }
        case 10: { // an allocation fails during a single edit
            // The edit may need no more allocations than are allowed, so both success and
            // RC_OUT_OF_MEMORY are possible results.
            const long long cAllowed = static_cast<long long>(in.Below(40));
            const uint8_t which = in.Byte() % 3;
            uint64_t pos = Pos(in, len);
            // Tells the listener to leave out its own read, which could fail for lack of memory
            // and look like a violation. The early exits below keep it set; it is reset after the
            // switch.
            a.listener.bFailingAllocations = true;
            if (which == 0) {
                std::string_view bytes = in.Bytes(1 + in.Below(64));
                if (bytes.empty() || pos > len || len + bytes.size() > kMaxLength) {
                    bChanges = false;
                    break;
                }
                // The limit covers this one call and is lifted right after it, so the checks that
                // follow run with normal allocation.
                MemorySetFailAfter(cAllowed);
                rc = ByteArrayInsertBytes(a.h, pos, bytes.data(), bytes.size());
                MemorySetFailAfter(-1);
                // The model changes only on success. Verify then demands that an edit that ran out
                // of memory has left the content as it was.
                if (rc == RC_SUCCESS)
                    m.insert(m.begin() + pos, bytes.begin(), bytes.end());
            } else if (which == 1) {
                uint64_t cb = Len(in, pos, len);
                if (!InRange(pos, cb, len)) {
                    bChanges = false;
                    break;
                }
                BYTEARRAYRANGE r = R(pos, cb);
                MemorySetFailAfter(cAllowed);
                rc = ByteArrayDeleteRange(a.h, &r);
                MemorySetFailAfter(-1);
                if (rc == RC_SUCCESS)
                    m.erase(m.begin() + pos, m.begin() + pos + cb);
            } else {
                if (pos > len || len + other.model.size() > kMaxLength) {
                    bChanges = false;
                    break;
                }
                MemorySetFailAfter(cAllowed);
                rc = ByteArrayInsertByteArray(a.h, pos, other.h);
                MemorySetFailAfter(-1);
                if (rc == RC_SUCCESS)
                    m.insert(m.begin() + pos, other.model.begin(), other.model.end());
            }
            a.listener.bFailingAllocations = false;
            VX_FUZZ_CHECK(rc == RC_SUCCESS || rc == RC_OUT_OF_MEMORY,
                          "an edit with failing allocations gave " << rc << " at step " << step);
            // A will without its did is what a refused edit leaves.
            if (rc != RC_SUCCESS)
                a.listener.pending.clear();
            // Which result comes depends on the number of allocations, so the one received is
            // taken over for the common check below.
            expected = rc;
            bChanges = rc == RC_SUCCESS;
            break;
        }
        case 11: { // reads through the view kept across edits (on the first array)
            // The view belongs to the first array, whatever array the opcode picked.
            Model &m0 = arrays[0].model;
            for (int k = 0; k < 3; ++k) {
                uint64_t pos = Pos(in, m0.size());
                uint64_t cb = Len(in, pos, m0.size());
                BYTEARRAYRANGE r = R(pos, cb);
                const BYTE *p = nullptr;
                RC rcView = ByteViewAccess(hView, &r, &p);
                // An empty access is refused before its position is looked at, so it gives
                // RC_INVALID_PARAMETER even out of range.
                if (cb == 0) {
                    VX_FUZZ_CHECK(rcView == RC_INVALID_PARAMETER, "empty view access gave " << rcView);
                } else if (!InRange(pos, cb, m0.size())) {
                    VX_FUZZ_CHECK(rcView == RC_OUT_OF_RANGE, "view access out of range gave " << rcView);
                } else {
                    VX_FUZZ_CHECK(rcView == RC_SUCCESS && p != nullptr, "view access gave " << rcView);
                    VX_FUZZ_CHECK(std::equal(p, p + cb, m0.begin() + pos),
                                  "the view shows stale or wrong bytes at step " << step);
                }
            }
            bChanges = false;
            break;
        }
        case 12: { // notifications off or on
            // Mirrored in the Array so that the step with failing notifications knows whether its
            // code can arrive.
            a.bNotifying = in.Bool();
            rc = ByteArrayEnableChangeCallbacks(a.h, a.bNotifying ? TRUE : FALSE);
            bChanges = false;
            break;
        }
        case 13: { // a range wrapping around 2^64 is refused everywhere
            // With 10 bytes, position 4 and length UINT64_MAX add up to 3, which a check on the
            // sum would accept. Starting at 1 keeps the range from beginning at 0.
            uint64_t pos = 1 + in.Below(len + 1);
            BYTEARRAYRANGE wrap = R(pos, UINT64_MAX - in.Below(4));
            RC rcDel = ByteArrayDeleteRange(a.h, &wrap);
            VX_FUZZ_CHECK(rcDel == RC_OUT_OF_RANGE, "wrapping delete gave " << rcDel);
            HBYTEARRAY hCopy = nullptr;
            RC rcCopy = ByteArrayCreateFromByteArrayRange(&hCopy, &wrap, a.h);
            VX_FUZZ_CHECK(rcCopy == RC_OUT_OF_RANGE && hCopy == nullptr, "wrapping copy gave " << rcCopy);
            RC rcApp = ByteArrayAppendArrayRange(other.h, &wrap, a.h);
            VX_FUZZ_CHECK(rcApp == RC_OUT_OF_RANGE, "wrapping append gave " << rcApp);
            // Eight bytes are enough because the read must be refused before it copies anything.
            std::vector<BYTE> sink(8);
            BYTEARRAYRANGE read = R(pos, UINT64_MAX - 2);
            RC rcRead = ByteArrayReadBytes(a.h, &read, sink.data());
            VX_FUZZ_CHECK(rcRead == RC_OUT_OF_RANGE, "wrapping read gave " << rcRead);
            // The refused calls may have sent wills to either array. As rc stays RC_SUCCESS, the
            // check after the switch would take those left on this array for a violation.
            a.listener.pending.clear();
            other.listener.pending.clear();
            bChanges = false;
            break;
        }
        // Opcodes 14 and 15 both come here. Each byte goes right behind the one before: 3 bytes at
        // position 5 are inserted at 5, 6 and 7.
        default: { // typing: one byte after the other at one place
            uint64_t pos = Pos(in, len);
            uint64_t n = in.Below(12);
            if (pos > len || len + n > kMaxLength) {
                bChanges = false;
                break;
            }
            for (uint64_t i = 0; i < n; ++i) {
                BYTE b = in.Byte();
                RC rcType = ByteArrayInsertBytes(a.h, pos + i, &b, 1);
                VX_FUZZ_CHECK(rcType == RC_SUCCESS, "typing gave " << rcType);
                m.insert(m.begin() + pos + i, b);
            }
            break;
        }
        }

        VX_FUZZ_CHECK(rc == expected, "step " << step << " (opcode " << int(opcode) << ") gave " << rc << ", expected "
                                               << expected);
        // The allocation step can leave the switch with this flag still set.
        a.listener.bFailingAllocations = false;
        (void)bChanges; // the models say what changed; both arrays are compared either way
        // After a success each will must have been matched by its did.
        if (rc == RC_SUCCESS) {
            VX_FUZZ_CHECK(a.listener.pending.empty(), "a will-notification without its did at step " << step);
        } else {
            // A refused edit may leave its will without a did.
            a.listener.pending.clear();
        }
        // Steps 3, 7, 11 and so on, and the step that uses up the input.
        const bool bPieces = step % 4 == 3 || in.Empty();
        // Both arrays are compared although one was edited: they share storage, and an edit must
        // not show in the other.
        if (!Verify(arrays[0], "first array", step, bPieces) || !Verify(arrays[1], "second array", step, bPieces))
            return false;
    }
    // Step -1 marks this last check in the messages.
    if (!Verify(arrays[0], "first array", -1, true) || !Verify(arrays[1], "second array", -1, true))
        return false;

    // Saving writes exactly the content.
    HGIO hOut = nullptr;
    VX_FUZZ_CHECK(GioCreateMem(&hOut) == RC_SUCCESS, "output Gio");
    struct GioCleanup {
        HGIO h;
        ~GioCleanup() { GioDestroy(h); }
    } outCleanup{hOut};
    VX_FUZZ_CHECK(GioOpenFile(hOut, GIO_WRITE, "out") == RC_SUCCESS, "output Gio open");
    RC rcWrite = ByteArrayWriteToFile(arrays[0].h, hOut);
    VX_FUZZ_CHECK(rcWrite == RC_SUCCESS, "writing to a Gio gave " << rcWrite);
    BYTEBUFFER *pWritten = nullptr;
    VX_FUZZ_CHECK(GioQueryMemBufferRef(hOut, &pWritten) == RC_SUCCESS, "output buffer");
    const Model &m0 = arrays[0].model;
    // The length is compared first, so equal stays within the written bytes, and an empty array is
    // settled without touching pEntries.
    VX_FUZZ_CHECK(pWritten->cUsedEntries == m0.size() &&
                      (m0.empty() || std::equal(m0.begin(), m0.end(), pWritten->pEntries)),
                  "written bytes differ from the content");
    return true;
}

} // namespace vxfuzz
