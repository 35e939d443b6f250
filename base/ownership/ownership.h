// Ownership for C++ code over the core's C API: the allocate-and-construct
// pair, a holder of one counted reference (Ref), a holder of a buffer the
// core fills (OwnedBuffer), and scope guards for the brackets that must
// close on every path (editing a byte array, suspended grammar
// notifications).  The core, the script library and the program use
// the same ones (CMake target base_ownership, which exposes this folder
// only), so a failure path anywhere gives back what it took.
//
// Every allocation goes through Alloc, the seam that tests make fail, so
// the allocation-failure sweeps reach it, and a failure is a NULL or
// RC_OUT_OF_MEMORY.  The one exception is VxAllocator, for the standard
// containers: it throws std::bad_alloc, which every C entry point that
// reaches such a container catches (CatchToCode) so that no exception
// leaves the C API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "base.h"

namespace vx {

// ---- Allocate and construct ------------------------------------------------------------------

// A T made in memory from Alloc (value-initialised when no arguments are
// given, so members without an initialiser start as zero); NULL when memory
// runs out.  T's constructor must not throw.
template <typename T, typename... Args>
T *New(Args &&...args) noexcept
{
    static_assert(std::is_nothrow_constructible_v<T, Args...>, "New needs a constructor that does not throw");
    void *pv = Alloc(sizeof(T));
    if (pv == nullptr)
        return nullptr;
    return new (pv) T(std::forward<Args>(args)...);
}

// Destroys and frees what New made; NULL is a no-op.
template <typename T>
void Delete(T *p) noexcept
{
    if (p == nullptr)
        return;
    p->~T();
    Free(p);
}

// ---- Standard containers through the allocation seam ------------------------------------------

// An allocator for standard containers over Alloc; an allocation failure
// throws std::bad_alloc, which the users catch and turn into
// RC_OUT_OF_MEMORY.
template <typename T>
struct VxAllocator {
    using value_type = T;
    VxAllocator() = default;
    template <typename U>
    VxAllocator(const VxAllocator<U> &)
    {
    }
    T *allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void *p = Alloc(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { Free(p); }
    template <typename U>
    bool operator==(const VxAllocator<U> &) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const VxAllocator<U> &) const
    {
        return false;
    }
};

// The barrier between code that uses standard containers and a C entry
// point: runs f (which returns an RC) and turns std::bad_alloc into
// RC_OUT_OF_MEMORY.
template <typename F>
RC CatchToCode(F &&f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
}

// ---- Counted references ---------------------------------------------------------------------

// How a handle type is given back and, for counted types, shared.
template <typename H>
struct RefTraits;

#define VX_REF_COUNTED(H, pfnCreateReference, pfnDestroy)                                                       \
    template <>                                                                                                 \
    struct RefTraits<H> {                                                                                       \
        static RC Release(H h) { return pfnDestroy(h); }                                                        \
        static RC Share(H *ph, H h) { return pfnCreateReference(ph, h); }                                       \
    }
#define VX_REF_OWNED(H, pfnDestroy)                                                                             \
    template <>                                                                                                 \
    struct RefTraits<H> {                                                                                       \
        static RC Release(H h) { return pfnDestroy(h); }                                                        \
    }

VX_REF_COUNTED(HBYTEARRAY, ByteArrayCreateReference, ByteArrayDestroy);
VX_REF_COUNTED(HBYTESTORAGE, ByteStorageCreateReference, ByteStorageDestroy);
VX_REF_COUNTED(HBYTEVIEW, ByteViewCreateReference, ByteViewDestroy);
VX_REF_COUNTED(HCONDITION, ConditionCreateReference, ConditionDestroy);
VX_REF_COUNTED(HGIO, GioCreateReference, GioDestroy);
VX_REF_COUNTED(HGRAMMAR, GrammarCreateReference, GrammarDestroy);
VX_REF_COUNTED(HGRAMMARMANAGER, GrammarManagerCreateReference, GrammarManagerDestroy);
VX_REF_COUNTED(HLOG, LogCreateReference, LogDestroy);
VX_REF_COUNTED(HLOGDEST, LogDestCreateReference, LogDestDestroy);
VX_REF_COUNTED(HLOGSRC, LogSrcCreateReference, LogSrcDestroy);
VX_REF_COUNTED(HMASK, MaskCreateReference, MaskDestroy);
VX_REF_COUNTED(HRESULT, ResultCreateReference, ResultDestroy);
VX_REF_COUNTED(HRESULTMODIFIER, ResultModifierCreateReference, ResultModifierDestroy);
VX_REF_COUNTED(HRESULTS, ResultsCreateReference, ResultsDestroy);
VX_REF_COUNTED(HSCRIPT, ScriptCreateReference, ScriptDestroy);
VX_REF_COUNTED(HSCRIPTCOLLECTION, ScriptCollectionCreateReference, ScriptCollectionDestroy);
VX_REF_COUNTED(HSTATE, StateCreateReference, StateDestroy);
VX_REF_COUNTED(HSTRING, StringCreateReference, StringDestroy);
VX_REF_COUNTED(HSTRINGFACTORY, StringFactoryCreateReference, StringFactoryDestroy);
VX_REF_COUNTED(HSTRUCTURE, StructureCreateReference, StructureDestroy);
VX_REF_COUNTED(HSTRUCTUREELEMENT, StructureElementCreateReference, StructureElementDestroy);
VX_REF_COUNTED(HTRANSITION, TransitionCreateReference, TransitionDestroy);
VX_REF_COUNTED(HVALUE, ValueCreateReference, ValueDestroy);
VX_REF_OWNED(HENCODINGDETECTOR, EncodingDetectorDestroy);
VX_REF_OWNED(HEXPRESSIONEVALUATOR, ExpressionEvaluatorDestroy);
VX_REF_OWNED(HFORMAT, FormatDestroy);
VX_REF_OWNED(HFORMATGRAMMAR, FormatGrammarDestroy);
VX_REF_OWNED(HFORMATNAME, FormatNameDestroy);
VX_REF_OWNED(HFORMATS, FormatsDestroy);
VX_REF_OWNED(HFORMATTYPE, FormatTypeDestroy);
VX_REF_OWNED(HMUTEX, MutexDestroy);
VX_REF_OWNED(HSEMAPHORE, SemaphoreDestroy);
VX_REF_OWNED(HSORTCOL, SortColDestroy);
VX_REF_OWNED(HSTATEMACHINE, StateMachineDestroy);
VX_REF_OWNED(HSTRUCTUREMAPPER, StructureMapperDestroy);
VX_REF_OWNED(HXMLWRITER, XmlWriterDestroy);
// Engines and runners are counted as well, but their CreateReference belongs
// to the script library, above the core: a holder only gives them back.
VX_REF_OWNED(HSCRIPTENGINE, ScriptEngineDestroy);
VX_REF_OWNED(HSCRIPTRUNNER, ScriptRunnerDestroy);

#undef VX_REF_COUNTED
#undef VX_REF_OWNED

// Holds one reference of a handle and gives it back when it goes (a failing
// release is the object's own trace; a holder has no one to report to).
// Moves, never copies: sharing is explicit, since taking a reference is a
// call that can fail.
template <typename H>
class Ref {
public:
    Ref() noexcept = default;
    // Takes over a reference the caller owns.
    explicit Ref(H h) noexcept : m_h(h) {}
    ~Ref() { reset(); }
    Ref(Ref &&o) noexcept : m_h(o.release()) {}
    Ref &operator=(Ref &&o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;

    H get() const noexcept { return m_h; }
    explicit operator bool() const noexcept { return m_h != nullptr; }
    // Hands the reference over; the holder is then empty.
    [[nodiscard]] H release() noexcept { return std::exchange(m_h, nullptr); }
    // Gives back the reference held and takes over h.
    void reset(H h = nullptr) noexcept
    {
        H old = std::exchange(m_h, h);
        if (old != nullptr)
            RefTraits<H>::Release(old);
    }
    // For a call that makes the object into an out-parameter: empties the
    // holder and lends its slot.
    H *out() noexcept
    {
        reset();
        return &m_h;
    }
    // Holds a new reference of h (NULL: empty); the call's code.
    RC Share(H h) noexcept
    {
        H hNew = nullptr;
        if (h != nullptr) {
            RC rc = RefTraits<H>::Share(&hNew, h);
            if (rc != RC_SUCCESS)
                return rc;
        }
        reset(hNew);
        return RC_SUCCESS;
    }

private:
    H m_h = nullptr;
};

// ---- Buffers the core fills ----------------------------------------------------------------

template <typename B>
struct BufferTraits;

template <>
struct BufferTraits<BYTEBUFFER> {
    static void Init(BYTEBUFFER *p) { ByteBufferInit(p); }
    static void Clear(BYTEBUFFER *p) { ByteBufferClear(p); }
};

template <>
struct BufferTraits<UNICODEBUFFER> {
    static void Init(UNICODEBUFFER *p) { UnicodeBufferInit(p); }
    static void Clear(UNICODEBUFFER *p) { UnicodeBufferClear(p); }
};

// A byte or UTF-16 buffer (BYTEBUFFER, UNICODEBUFFER) made empty for a core
// call to fill; its entries are freed when the holder goes.
template <typename B>
class OwnedBuffer {
public:
    OwnedBuffer() noexcept { BufferTraits<B>::Init(&m_buffer); }
    ~OwnedBuffer() { BufferTraits<B>::Clear(&m_buffer); }
    OwnedBuffer(const OwnedBuffer &) = delete;
    OwnedBuffer &operator=(const OwnedBuffer &) = delete;

    B *get() noexcept { return &m_buffer; }
    const B *get() const noexcept { return &m_buffer; }
    B *operator->() noexcept { return &m_buffer; }
    const B *operator->() const noexcept { return &m_buffer; }

private:
    B m_buffer;
};

// ---- Scope guards ---------------------------------------------------------------------------

// Runs a function when the scope ends, unless dismissed.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) noexcept : m_f(std::move(f)) {}
    ~ScopeExit()
    {
        if (m_bArmed)
            m_f();
    }
    void Dismiss() noexcept { m_bArmed = false; }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F m_f;
    bool m_bArmed = true;
};

// A byte array's editing bracket (ByteArrayStartEditing .. EndEditing),
// closed on every path out.  Start it with Start; End closes it early and
// gives EndEditing's code.
class EditingBracket {
public:
    explicit EditingBracket(HBYTEARRAY hArray) noexcept : m_hArray(hArray) {}
    ~EditingBracket() { End(); }
    RC Start(BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE *pRange) noexcept
    {
        RC rc = ByteArrayStartEditing(m_hArray, kind, pRange);
        m_bOpen = rc == RC_SUCCESS;
        return rc;
    }
    RC End() noexcept
    {
        if (!m_bOpen)
            return RC_SUCCESS;
        m_bOpen = false;
        return ByteArrayEndEditing(m_hArray);
    }
    EditingBracket(const EditingBracket &) = delete;
    EditingBracket &operator=(const EditingBracket &) = delete;

private:
    HBYTEARRAY m_hArray;
    bool m_bOpen = false;
};

// A compound grammar edit: suspends the grammar's listeners and resumes
// them, sending the summary announcement, on every path out.  Resume ends
// the suspension early and gives the announcement's code.
class ChangeSuspension {
public:
    explicit ChangeSuspension(HGRAMMAR hGrammar) noexcept
        : m_hGrammar(hGrammar), m_bActive(hGrammar != nullptr && GrammarDisableChangeCallback(hGrammar) == RC_SUCCESS)
    {
    }
    ~ChangeSuspension() { Resume(); }
    RC Resume() noexcept
    {
        if (!m_bActive)
            return RC_SUCCESS;
        m_bActive = false;
        return GrammarEnableChangeCallback(m_hGrammar, TRUE);
    }
    ChangeSuspension(const ChangeSuspension &) = delete;
    ChangeSuspension &operator=(const ChangeSuspension &) = delete;

private:
    HGRAMMAR m_hGrammar;
    bool m_bActive;
};

} // namespace vx
