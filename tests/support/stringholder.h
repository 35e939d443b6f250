// Owns one String reference, for tests that hand Strings to the core or take
// them from it (a checked Held<HSTRING> that can also make the String).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "held.h"
#include "rc.h"
#include "wykstring.h"

namespace vxtest {

class Str : public Held<HSTRING> {
public:
    Str() = default;
    // Takes over a reference the test owns.
    explicit Str(HSTRING h) : Held<HSTRING>(h) {}
    explicit Str(const char *pszUtf8) { EXPECT_EQ(StringCreateFromUtf8String(out(), nullptr, pszUtf8), RC_SUCCESS); }
    // The whole text, NUL bytes included.
    explicit Str(const std::string &utf8)
    {
        EXPECT_EQ(StringCreate(out(), nullptr), RC_SUCCESS);
        EXPECT_EQ(StringSetUtf8StringWithLength(get(), utf8.data(), static_cast<int>(utf8.size())), RC_SUCCESS);
    }
};

} // namespace vxtest
