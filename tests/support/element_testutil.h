// Shared by the element kinds' tests: element holders, reads through the
// fake mapping run, and Value helpers.
#pragma once

#include "grammar_testutil.h"

#include "fakemappingruntime.h"
#include "structureelement.h"
#include "structureelement_int.h"
#include "value.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace gtest_elements {

using gtest_grammar::Str;
using gtest_grammar::Text;

// Owns one external element reference.
class Element {
public:
    Element() = default;
    // A null pszName reaches the create call as a null handle, not as the handle of the Str built
    // from it. A failed create is only a recorded test failure, so the constructor still returns.
    Element(ELEMENT_TYPE type, const char *pszName, BOOL bNew = TRUE)
    {
        Str name(pszName);
        EXPECT_EQ(StructureElementCreate(&m_h, type, pszName != nullptr ? name.get() : nullptr, bNew), 0u);
    }
    // Takes over the caller's reference: the destructor destroys it, so the caller must not.
    explicit Element(HSTRUCTUREELEMENT h) : m_h(h) {}
    ~Element() { Reset(); }
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
    // The source is set to null so that only one of the two objects destroys the reference.
    Element(Element &&o) noexcept : m_h(o.m_h) { o.m_h = nullptr; }
    void Reset()
    {
        if (m_h != nullptr)
            StructureElementDestroy(m_h);
        m_h = nullptr;
    }
    // For calls that write a new handle through a pointer. The held reference is destroyed first,
    // since the write would otherwise overwrite the only copy of it.
    HSTRUCTUREELEMENT *Out()
    {
        Reset();
        return &m_h;
    }
    operator HSTRUCTUREELEMENT() const { return m_h; }
    HSTRUCTUREELEMENT get() const { return m_h; }

private:
    HSTRUCTUREELEMENT m_h = nullptr;
};

// Owns one Value reference.
class ValueRef {
public:
    ValueRef() = default;
    explicit ValueRef(HVALUE h) : m_h(h) {}
    ~ValueRef() { Reset(); }
    ValueRef(const ValueRef &) = delete;
    ValueRef &operator=(const ValueRef &) = delete;
    ValueRef(ValueRef &&o) noexcept : m_h(o.m_h) { o.m_h = nullptr; }
    // Destroys the held reference before taking over h, so h must not be that same reference.
    void Reset(HVALUE h = nullptr)
    {
        if (m_h != nullptr)
            ValueDestroy(m_h);
        m_h = h;
    }
    // Hands the reference to the caller, who must now destroy it; the destructor then finds null
    // and does nothing.
    HVALUE release()
    {
        HVALUE h = m_h;
        m_h = nullptr;
        return h;
    }
    operator HVALUE() const { return m_h; }
    HVALUE get() const { return m_h; }

private:
    HVALUE m_h = nullptr;
};

// The caller owns the returned value, for instance by putting it in a ValueRef.
inline HVALUE NewUnsigned(UINT64 value, const char *pszName = nullptr)
{
    HVALUE h = nullptr;
    EXPECT_EQ(ValueCreate(&h), 0u);
    EXPECT_EQ(ValueSetNumberUnsigned(h, value), 0u);
    if (pszName != nullptr) {
        Str name(pszName);
        EXPECT_EQ(ValueSetName(h, name), 0u);
    }
    return h;
}

inline UINT64 Unsigned(HVALUE h)
{
    UINT64 value = 0;
    EXPECT_EQ(ValueQueryNumberUnsigned(h, &value), 0u);
    return value;
}

// A null string handle gives an empty text, so the result alone does not tell the two apart.
inline std::string StringOf(HVALUE h)
{
    HSTRING hString = nullptr;
    EXPECT_EQ(ValueQueryString(h, &hString), 0u);
    return hString != nullptr ? Text(hString) : std::string();
}

// The bytes are copied, so the result stays usable after the value is changed or destroyed.
inline std::vector<BYTE> BytesOf(HVALUE h)
{
    const BYTE *p = nullptr;
    UINT64 cb = 0;
    EXPECT_EQ(ValueQueryData(h, &p, &cb), 0u);
    return std::vector<BYTE>(p, p + cb);
}

// One read through StructureElementReadValue.
struct Read {
    RC rc = 0;
    ValueRef value;
    // Neither this nor a stop of 2, which is neither TRUE nor FALSE, is a likely result, so a test
    // can see whether the read wrote them.
    INT64 bits = -12345;
    BOOL stop = 2;

    Read(vxtest::FakeMappingRuntime &run, HSTRUCTUREELEMENT h, FILEPOS start, FILEPOS available)
    {
        // A non-null start that is no real handle: the read must overwrite it even when it fails,
        // because value takes it over and would pass it to ValueDestroy.
        HVALUE hValue = reinterpret_cast<HVALUE>(1);
        rc = StructureElementReadValue(run.Runtime(), h, start, available, &hValue, &bits, &stop);
        value.Reset(hValue);
    }
};

// The evaluator of the element's own length (the fake expressions give one
// to texts that name a variable).
inline HEXPRESSIONEVALUATOR LengthEvaluator(HSTRUCTUREELEMENT h)
{
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    EXPECT_EQ(StructureElementQueryLengthExpression(h, &hEvaluator), 0u);
    return hEvaluator;
}

} // namespace gtest_elements
