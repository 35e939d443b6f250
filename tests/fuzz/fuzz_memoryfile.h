// For the fuzz targets whose entry point takes a path: the input's bytes as
// a file that lives in memory (memfd), reached through /proc/self/fd.  One
// file per process, emptied and refilled for every input; a fallback
// temporary file where memfd is missing.  Not a target of its own.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vxfuzz {

class MemoryFile {
public:
    // Replaces the file's content with the bytes; the path to open, or an
    // empty text when the file cannot be written.
    static std::string Fill(std::string_view bytes)
    {
        MemoryFile &file = Instance();
        if (file.m_fd < 0 || ftruncate(file.m_fd, 0) != 0)
            return std::string();
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t cb = pwrite(file.m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (cb <= 0)
                return std::string();
            done += static_cast<size_t>(cb);
        }
        return file.m_path;
    }

private:
    MemoryFile()
    {
#ifdef MFD_CLOEXEC
        m_fd = memfd_create("vxfuzz", MFD_CLOEXEC);
        if (m_fd >= 0) {
            m_path = "/proc/self/fd/" + std::to_string(m_fd);
            if (access(m_path.c_str(), R_OK) == 0)
                return;
            close(m_fd);
            m_fd = -1;
        }
#endif
        const char *pszDir = std::getenv("TMPDIR");
        std::string pattern = std::string(pszDir != nullptr && *pszDir != '\0' ? pszDir : "/tmp") + "/vxfuzz-XXXXXX";
        m_fd = mkstemp(pattern.data());
        if (m_fd >= 0) {
            m_path = pattern;
            m_bUnlink = true;
        }
    }
    ~MemoryFile()
    {
        if (m_fd >= 0)
            close(m_fd);
        if (m_bUnlink)
            unlink(m_path.c_str());
    }
    static MemoryFile &Instance()
    {
        static MemoryFile s_file;
        return s_file;
    }

    int m_fd = -1;
    std::string m_path;
    bool m_bUnlink = false;
};

} // namespace vxfuzz
