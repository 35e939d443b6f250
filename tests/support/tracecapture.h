// Records the lines written to the default trace, so that a test can check
// that a failure was traced (and with which text): TraceCapture while it is
// alive, TraceLines for the whole test program (its Record is the callback
// that the test programs' environments give the trace).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "trace.h"

namespace vxtest {

class TraceLines {
public:
    static void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().clear();
    }
    // Whether a line holds the fragment.
    static bool Contains(const std::string &fragment)
    {
        std::lock_guard<std::mutex> guard(Lock());
        for (const std::string &line : Lines())
            if (line.find(fragment) != std::string::npos)
                return true;
        return false;
    }
    static bool Empty()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Lines().empty();
    }
    // A trace callback (TRACE_PARAMS); the user data is not used.  Keeps the
    // first 100000 lines after a Clear.
    static RC Record(void *, const char *pszFormat, va_list args)
    {
        char text[1024];
        std::vsnprintf(text, sizeof text, pszFormat, args);
        std::lock_guard<std::mutex> guard(Lock());
        if (Lines().size() < 100000)
            Lines().emplace_back(text);
        return 0;
    }

private:
    static std::mutex &Lock()
    {
        static std::mutex s_lock;
        return s_lock;
    }
    static std::vector<std::string> &Lines()
    {
        static std::vector<std::string> s_lines;
        return s_lines;
    }
};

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
    // Whether a line holds the fragment.
    bool Mentions(const std::string &fragment) const
    {
        for (const std::string &s : Lines())
            if (s.find(fragment) != std::string::npos)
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
