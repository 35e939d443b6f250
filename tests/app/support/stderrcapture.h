#pragma once
// Collects what the process writes to standard error (the system log of the
// program) while the object lives.
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace vx::test {

class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_file = std::tmpfile();
        if (m_file != nullptr)
            ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Everything written so far (the capture goes on).
    QString text() const
    {
        if (m_file == nullptr)
            return {};
        std::fflush(stderr);
        QByteArray all;
        char buf[4096];
        ssize_t n;
        // pread leaves the offset that standard error shares alone.
        while ((n = ::pread(::fileno(m_file), buf, sizeof buf, all.size())) > 0)
            all.append(buf, qsizetype(n));
        return QString::fromUtf8(all);
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    int m_saved = -1;
    FILE *m_file = nullptr;
};

} // namespace vx::test
