// Lifetime machinery shared by Grammar, Structure and StructureElement.
//
// Each record has atomic external and internal counts and an explicit state:
// live, cleaning (its contents are being released), shell (contents gone,
// memory kept for internal holders) or freed.  Every operation that lowers a
// count first marks the record busy and unmarks it at the end; whoever
// unmarks last, with both counts at zero and the contents gone, frees the
// record.  That is how a release that re-enters itself through a cycle (a
// structure dropping its referencing element, which drops the structure)
// leaves the freeing to the outermost call, also when two threads drop their
// references at once.
#pragma once

#include "basetypes.h"
#include "rc.h"
#include "trace.h"

#include <atomic>
#include <cstdint>

enum RecordState : int32_t {
    RECORD_LIVE = 0,
    RECORD_CLEANING = 1,
    RECORD_SHELL = 2,
    RECORD_FREED = 3
};

struct RecordLife {
    std::atomic<int32_t> cExternal{0};
    std::atomic<int32_t> cInternal{0};
    std::atomic<int32_t> cBusy{0};
    std::atomic<int32_t> state{RECORD_LIVE};

    bool IsLive() const { return state.load(std::memory_order_acquire) == RECORD_LIVE; }

    // Claims the release of the contents; true for exactly one caller.
    bool BeginCleaning()
    {
        int32_t expected = RECORD_LIVE;
        return state.compare_exchange_strong(expected, RECORD_CLEANING, std::memory_order_acq_rel);
    }
    void EndCleaning() { state.store(RECORD_SHELL, std::memory_order_release); }

    void Enter() { cBusy.fetch_add(1, std::memory_order_acq_rel); }
    // Leaves a busy bracket; true when the caller must free the record.
    // Counts below zero (an over-release) count as zero here, so that an
    // over-released record is still freed once nobody holds it.
    bool Leave()
    {
        if (cBusy.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return false;
        if (cExternal.load(std::memory_order_acquire) > 0 || cInternal.load(std::memory_order_acquire) > 0)
            return false;
        int32_t expected = RECORD_SHELL;
        return state.compare_exchange_strong(expected, RECORD_FREED, std::memory_order_acq_rel);
    }
};

// Parent, base and enclosing chains are free of loops (the setters refuse
// them), so a walk along one ends at NULL; the limit only keeps a damaged
// chain from holding the thread.
constexpr int kMaxChainLinks = 100000;

// The first record of the chain from p (p itself first) along pLink that the
// predicate accepts; NULL when none does within the limit.
template <typename Record, typename Pred>
Record *ChainFind(Record *p, Record *Record::*pLink, Pred &&pred)
{
    for (int guard = 0; p != nullptr && guard < kMaxChainLinks; p = p->*pLink, ++guard) {
        if (pred(p))
            return p;
    }
    return nullptr;
}

// Whether pTarget is on the chain from p along pLink (p itself included).
template <typename Record>
bool ChainHolds(Record *p, Record *Record::*pLink, const Record *pTarget)
{
    return ChainFind(p, pLink, [&](Record *q) { return q == pTarget; }) != nullptr;
}

// The change count of the grammar model: every change of any grammar, its
// structures, elements, masks and scripts moves it on, the announced ones
// and the silent ones alike (a first value stored while an element is
// made, an Inherited flag that flips without a notice, the links the
// reader and the registry set).  Whoever keeps answers of the model (the
// mapper's element profiles) may keep them while the count stands still.
inline std::atomic<UINT64> g_grammarModelChanges{0};

inline void GrammarModelChanged()
{
    g_grammarModelChanges.fetch_add(1, std::memory_order_acq_rel);
}

inline UINT64 GrammarModelChangeCount()
{
    return g_grammarModelChanges.load(std::memory_order_acquire);
}

// Brackets a change of a structure or an element with its owner's will and
// did announcements: a failing will changes nothing; a failing change
// returns its code without did.
template <typename Handle, typename Change, typename Apply>
RC AnnouncedChange(Handle h, Change change, RC (*pfWill)(Handle, Change), RC (*pfDid)(Handle, Change), Apply &&apply)
{
    RC rc = pfWill(h, change);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = apply();
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return pfDid(h, change);
}

// The record tags, four characters in memory order.
constexpr uint32_t MakeRecordTag(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24);
}
