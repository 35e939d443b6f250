// A Log whose destination records every message the Log's mask lets through
// (everything by default), with one LogSrc attached, for the tests that check
// what the grammar model, the grammar file readers and the mapper log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"

namespace vxtest {

class RecordingLog {
public:
    struct Message {
        std::string module;
        std::string text;
        LOG_SEVERITY severity;
        int number;
        bool highlight;
        bool hasPos;
        LOG_POS pos;
    };

    explicit RecordingLog(WYKFLAGS mask = SEVERITY_MASK_ALL)
    {
        EXPECT_EQ(LogCreate(&m_hLog), 0u);
        EXPECT_EQ(LogDestCreate(&m_hDest, nullptr, &s_functions, this), 0u);
        EXPECT_EQ(LogAttachDest(m_hLog, m_hDest), 0u);
        EXPECT_EQ(LogSetSeverityMask(m_hLog, mask), 0u);
        EXPECT_EQ(LogSrcCreate(&m_hSrc), 0u);
        EXPECT_EQ(LogAttachSrc(m_hLog, m_hSrc), 0u);
    }
    ~RecordingLog()
    {
        LogSrcDestroy(m_hSrc);
        LogDestroy(m_hLog);
        LogDestDestroy(m_hDest);
    }
    RecordingLog(const RecordingLog &) = delete;
    RecordingLog &operator=(const RecordingLog &) = delete;
    HLOG get() const { return m_hLog; }
    HLOG log() const { return m_hLog; }
    operator HLOG() const { return m_hLog; }
    // A LogSrc of the Log, for the callers that write through one.
    HLOGSRC src() const { return m_hSrc; }

    // The first message with exactly that text, or NULL.
    const Message *Find(const std::string &text) const
    {
        for (const Message &m : messages)
            if (m.text == text)
                return &m;
        return nullptr;
    }
    bool Has(const std::string &text) const { return Find(text) != nullptr; }
    bool Mentions(const std::string &fragment) const
    {
        for (const Message &m : messages)
            if (m.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }
    // Every message on a line, for failure output.
    std::string All() const
    {
        std::string s;
        for (const Message &m : messages)
            s += m.module + " " + std::to_string(m.severity) + ": " + m.text + "\n";
        return s;
    }

    std::vector<Message> messages;

private:
    static RC Create(void **ppHandle, void *pArg)
    {
        *ppHandle = pArg;
        return 0;
    }
    static RC Write(void *pHandle, const LOG_POS *pPos, const char *pszModule, const char *pszText,
                    LOG_SEVERITY severity, int number, BOOL bHighlight)
    {
        Message m{pszModule != nullptr ? pszModule : "", pszText != nullptr ? pszText : "", severity, number,
                  bHighlight != 0, pPos != nullptr, {}};
        if (pPos != nullptr)
            m.pos = *pPos;
        static_cast<RecordingLog *>(pHandle)->messages.push_back(m);
        return 0;
    }
    // The destination takes what the Log's mask lets through, high bits too.
    static RC Mask(void *, WYKFLAGS *pMask)
    {
        *pMask = ~0ull;
        return 0;
    }
    static inline const LOGDEST_FUNCTIONS s_functions = {Create, nullptr, Write, nullptr,
                                                         nullptr, nullptr, nullptr, Mask};

    HLOG m_hLog = nullptr;
    HLOGDEST m_hDest = nullptr;
    HLOGSRC m_hSrc = nullptr;
};

} // namespace vxtest
