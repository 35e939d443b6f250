// Shared by the fuzz targets of the core and by the test that replays their
// saved inputs: the harness (fuzz_harness.h), the core's set-up once per
// process, and a Log that records messages.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basetypes.h"
#include "fuzz_harness.h"
#include "log.h"
#include "stringfactory.h"
#include "trace.h"
#include "xmlwriter.h"

namespace vxfuzz {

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

} // namespace vxfuzz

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
