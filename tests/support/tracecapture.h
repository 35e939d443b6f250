// Records the lines written to the default trace while it is alive, so that a
// test can check that a failure was traced (and with which text).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "trace.h"

namespace vxtest {

class TraceCapture {
public:
    TraceCapture()
    {
        TRACE_PARAMS params{nullptr, TRACE_INFO, &TraceCapture::_Record, this};
        TraceInit(nullptr, &params);
    }
    ~TraceCapture() { TraceTerminate(nullptr); }
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    bool Contains(const std::string &line) const
    {
        for (const std::string &s : Lines())
            if (s == line)
                return true;
        return false;
    }

private:
    static RC _Record(void *pUserData, const char *pszFormat, va_list args)
    {
        char text[1024];
        std::vsnprintf(text, sizeof text, pszFormat, args);
        auto *self = static_cast<TraceCapture *>(pUserData);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(text);
        return 0;
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace vxtest
