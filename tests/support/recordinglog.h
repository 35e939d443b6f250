// A Log whose destination records every message (mask: everything), for the
// tests that check what the grammar model and the grammar file readers log.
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

    RecordingLog()
    {
        EXPECT_EQ(LogCreate(&m_hLog), 0u);
        EXPECT_EQ(LogDestCreate(&m_hDest, nullptr, &s_functions, this), 0u);
        EXPECT_EQ(LogAttachDest(m_hLog, m_hDest), 0u);
        LogSetSeverityMask(m_hLog, SEVERITY_MASK_ALL);
    }
    ~RecordingLog()
    {
        LogDestroy(m_hLog);
        LogDestDestroy(m_hDest);
    }
    RecordingLog(const RecordingLog &) = delete;
    RecordingLog &operator=(const RecordingLog &) = delete;
    HLOG get() const { return m_hLog; }
    operator HLOG() const { return m_hLog; }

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
    static inline const LOGDEST_FUNCTIONS s_functions = {Create, nullptr, Write, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr};

    HLOG m_hLog = nullptr;
    HLOGDEST m_hDest = nullptr;
};

} // namespace vxtest
