// Owns one String reference, for tests that hand Strings to the core.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "wykstring.h"

namespace vxtest {

class Str {
public:
    Str() = default;
    explicit Str(const char *pszUtf8) { EXPECT_EQ(StringCreateFromUtf8String(&m_h, nullptr, pszUtf8), 0u); }
    explicit Str(const std::string &s) : Str(s.c_str()) {}
    ~Str()
    {
        if (m_h != nullptr)
            StringDestroy(m_h);
    }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    operator HSTRING() const { return m_h; }
    HSTRING get() const { return m_h; }
    // For a core function that makes the String.
    HSTRING *out() { return &m_h; }

private:
    HSTRING m_h = nullptr;
};

} // namespace vxtest
