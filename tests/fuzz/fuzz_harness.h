// The part of the fuzz harness that needs nothing of the core: failure
// reports, the input reader, printable bytes and the check macro.  Targets
// of code outside the core (the program's text helpers) use it alone;
// fuzz_check.h adds the core's set-up and Log.
//
// Each target is a check function `bool Check<Name>(const uint8_t *, size_t)`
// in tests/fuzz/fuzz_<name>.h.  It drives the code under test with what it
// decodes from the bytes and checks the results with VX_FUZZ_CHECK.  A
// failed check is reported through the failure handler and makes the check
// function return false: the fuzzing entry point aborts (so libFuzzer saves
// the input), the replay test turns it into a test failure.  Crashes, leaks
// and undefined behaviour are found by the sanitizers, not by the checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace vxfuzz {

using FailureHandler = void (*)(const char *pszFile, int line, const std::string &message);

inline FailureHandler &CurrentFailureHandler()
{
    static FailureHandler s_handler = nullptr;
    return s_handler;
}

// NULL restores the default: print and abort.
inline void SetFailureHandler(FailureHandler handler)
{
    CurrentFailureHandler() = handler;
}

inline void ReportFailure(const char *pszFile, int line, const std::string &message)
{
    if (FailureHandler handler = CurrentFailureHandler()) {
        handler(pszFile, line, message);
        return;
    }
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", pszFile, line, message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Reads the fuzz bytes front to back; past the end every read gives zeros,
// so any input decodes to some sequence of steps.
class Input {
public:
    Input(const uint8_t *pData, size_t cb) : m_p(pData), m_cb(cb) {}

    bool Empty() const { return m_pos >= m_cb; }
    size_t Remaining() const { return m_pos < m_cb ? m_cb - m_pos : 0; }

    uint8_t Byte() { return m_pos < m_cb ? m_p[m_pos++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    uint64_t U64() { return static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32); }
    bool Bool() { return (Byte() & 1) != 0; }

    // A value in [0, bound), 0 for a bound of 0; small bounds take one byte.
    uint64_t Below(uint64_t bound)
    {
        if (bound == 0)
            return 0;
        uint64_t v = bound <= 0x100 ? Byte() : bound <= 0x10000 ? U16() : bound <= 0x100000000ull ? U32() : U64();
        return v % bound;
    }

    // Up to cb bytes (fewer at the end of the input).
    std::string_view Bytes(size_t cb)
    {
        size_t n = cb < Remaining() ? cb : Remaining();
        std::string_view v(reinterpret_cast<const char *>(m_p) + m_pos, n);
        m_pos += n;
        return v;
    }
    std::string_view Rest() { return Bytes(Remaining()); }

private:
    const uint8_t *m_p;
    size_t m_cb;
    size_t m_pos = 0;
};

// Printable form of a byte string for failure messages.
inline std::string Escaped(std::string_view bytes, size_t cMax = 200)
{
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < cMax; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (bytes.size() > cMax)
        out += "...";
    return out;
}

} // namespace vxfuzz

// Checks a condition inside a check function (or a helper returning bool):
// on failure reports the condition and the streamed detail and returns false.
#define VX_FUZZ_CHECK(condition, detail)                                                   \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::ostringstream vx_fuzz_message_;                                           \
            vx_fuzz_message_ << #condition << " -- " << detail; /* NOLINT */               \
            ::vxfuzz::ReportFailure(__FILE__, __LINE__, vx_fuzz_message_.str());           \
            return false;                                                                  \
        }                                                                                  \
    } while (0)

// Defines the libFuzzer entry point of a target that needs no set-up.
#define VX_FUZZ_PLAIN_ENTRY(checkFunction)                                                 \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cb)                 \
    {                                                                                      \
        checkFunction(pData, cb);                                                          \
        return 0;                                                                          \
    }
