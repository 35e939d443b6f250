// Shared by the fuzz targets and by the test that replays their saved inputs.
//
// Each target is a check function `bool Check<Name>(const uint8_t *, size_t)`
// in tests/fuzz/fuzz_<name>.h.  It drives the core with what it decodes from
// the bytes and checks the results with VX_FUZZ_CHECK.  A failed check is
// reported through the failure handler and makes the check function return
// false: the fuzzing entry point aborts (so libFuzzer saves the input), the
// replay test turns it into a test failure.  Crashes, leaks and undefined
// behaviour are found by the sanitizers, not by the checks.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include <vector>

#include "basetypes.h"
#include "log.h"
#include "stringfactory.h"
#include "trace.h"
#include "xmlwriter.h"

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

// The traces of refused input are expected by the thousand: format each
// line (so that a bad format argument still shows under the sanitizers) and
// drop it.
inline RC DiscardTraceLine(void *, const char *pszFormat, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, pszFormat, args);
    return 0;
}

// Once per process, before the first check: the trace, ICU with the build
// tree's resource folder (for AtariST) and the XML library.
inline void GlobalSetup(const char *pszResourceFolder)
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    TRACE_PARAMS params{nullptr, TRACE_INFO, &DiscardTraceLine, nullptr};
    TraceInit(nullptr, &params);
    // Kept for the whole process (a static, so the leak check sees it).
    static HSTRINGFACTORYMODULE s_hModule = nullptr;
    if (StringFactoryInit(&s_hModule, pszResourceFolder) != 0)
        std::fprintf(stderr, "fuzz: ICU could not be initialised with '%s'\n", pszResourceFolder);
    XMLParserInit();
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

// A Log whose destination keeps the messages its mask lets through, with one
// LogSrc, for the targets that check what is logged.  Open() says whether
// it could be made; the destructor releases what was made.
class MessageLog {
public:
    struct Message {
        std::string module;
        int number;
        std::string text;
    };

    MessageLog() = default;
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;
    ~MessageLog()
    {
        if (m_hSrc != nullptr)
            LogSrcDestroy(m_hSrc);
        if (m_hLog != nullptr)
            LogDestroy(m_hLog);
        if (m_hDest != nullptr)
            LogDestDestroy(m_hDest);
    }

    bool Open(WYKFLAGS mask = SEVERITY_MASK_ALL)
    {
        static const LOGDEST_FUNCTIONS s_functions = {&MessageLog::_Create, nullptr, &MessageLog::_Write, nullptr,
                                                      nullptr,              nullptr, nullptr,             nullptr};
        return LogCreate(&m_hLog) == 0 && LogDestCreate(&m_hDest, nullptr, &s_functions, this) == 0 &&
               LogAttachDest(m_hLog, m_hDest) == 0 && LogSetSeverityMask(m_hLog, mask) == 0 &&
               LogSrcCreate(&m_hSrc) == 0 && LogAttachSrc(m_hLog, m_hSrc) == 0;
    }
    HLOG log() const { return m_hLog; }
    HLOGSRC src() const { return m_hSrc; }

    // The first message that isOwn does not accept, as "MODULE number: text";
    // empty when there is none.
    template <typename Predicate>
    std::string FirstForeign(Predicate isOwn) const
    {
        for (const Message &m : messages)
            if (!isOwn(m))
                return m.module + " " + std::to_string(m.number) + ": " + m.text;
        return std::string();
    }
    bool Has(const std::string &text) const
    {
        for (const Message &m : messages)
            if (m.text == text)
                return true;
        return false;
    }

    std::vector<Message> messages;

private:
    static RC _Create(void **ppHandle, void *pArg)
    {
        *ppHandle = pArg;
        return 0;
    }
    static RC _Write(void *pHandle, const LOG_POS *, const char *pszModule, const char *pszText, LOG_SEVERITY,
                     int number, BOOL)
    {
        static_cast<MessageLog *>(pHandle)->messages.push_back(
            {pszModule != nullptr ? pszModule : "<null>", number, pszText != nullptr ? pszText : "<null>"});
        return 0;
    }

    HLOG m_hLog = nullptr;
    HLOGDEST m_hDest = nullptr;
    HLOGSRC m_hSrc = nullptr;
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

// Defines the libFuzzer entry points of a target over its check function.
#define VX_FUZZ_ENTRY(checkFunction)                                                       \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                   \
    {                                                                                      \
        ::vxfuzz::GlobalSetup(VX_FUZZ_RESOURCE_DIR);                                       \
        return 0;                                                                          \
    }                                                                                      \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cb)                 \
    {                                                                                      \
        checkFunction(pData, cb);                                                          \
        return 0;                                                                          \
    }
