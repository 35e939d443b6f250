// A test's reference to a core handle, given back when the holder goes.
//
// The same release and sharing as the core's own vx::Ref (one table of
// handle types in ownership.h), with one difference that a test wants:
// the release is checked, so a handle given back twice or a failing release
// fails the test that holds it instead of passing unseen.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "ownership.h"
#include "rc.h"

namespace vxtest {

template <typename H>
class Held {
public:
    Held() = default;
    // Takes over a reference the test owns (NULL: empty).
    explicit Held(H h) : m_h(h) {}
    ~Held() { reset(); }
    Held(Held &&o) noexcept : m_h(o.release()) {}
    Held &operator=(Held &&o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    H get() const { return m_h; }
    operator H() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    // For a call that makes the object into an out-parameter.
    H *out()
    {
        reset();
        return &m_h;
    }
    H release() { return std::exchange(m_h, nullptr); }
    void reset(H h = nullptr)
    {
        H old = std::exchange(m_h, h);
        if (old != nullptr) {
            EXPECT_EQ(vx::RefTraits<H>::Release(old), RC_SUCCESS);
        }
    }

private:
    H m_h = nullptr;
};

// A new object from a create function whose first parameter is the object's
// out-parameter (ByteArrayCreate, LogCreate, ...); a failed creation fails
// the test and leaves the holder empty.
template <typename H, typename... P, typename... A>
Held<H> Made(RC (*pfnCreate)(H *, P...), A &&...args)
{
    Held<H> held;
    EXPECT_EQ(pfnCreate(held.out(), std::forward<A>(args)...), RC_SUCCESS);
    return held;
}

} // namespace vxtest
