// Fuzz target "grammarscripts": "grammarmap" with the Lua and Python
// engines set up, so that the script elements, custom elements (DataType
// scripts), element scripts and results scripts of fuzzed grammars run.
//
// Input: as "grammarmap"; bits 3-7 of the extras pick the results script.
// The two languages are set up once per process (Python's interpreter
// cannot be set up again) and stay; each run's time limit (the progress
// callback's cancel) also stops scripts that loop, which poll it.
//
// Fuzzed scripts may create files: they run in a scratch folder of their
// own (made once per process), so relative names land there.
//
// Checked: what "grammarmap" checks, and that every engine the run made
// (the mapper's own, those of custom elements' and the results script's
// runners) has ended when the mapper and Results are released.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_grammarmap.h"
#include "scriptengine.h"

namespace vxfuzz {
namespace grammarscripts_detail {

// The two languages, set up on first use and kept for the process.
struct Languages {
    HSCRIPTENGINEMODULE hLua = nullptr;
    HSCRIPTENGINEMODULE hPython = nullptr;
    bool bReady = false;

    Languages()
    {
        bReady = ScriptEngineInit(&hLua, SCRIPT_LANGUAGE_LUA, nullptr) == RC_SUCCESS &&
                 ScriptEngineInit(&hPython, SCRIPT_LANGUAGE_PYTHON, nullptr) == RC_SUCCESS;
    }
    static Languages &Instance()
    {
        static Languages s_languages;
        return s_languages;
    }
};

// The scratch folder the runs work in, made on first use and removed, with
// what the scripts left in it, when the process ends; empty when it cannot
// be made.
struct Scratch {
    std::string path;
    Scratch()
    {
        const char *pszTemp = std::getenv("TMPDIR");
        std::string pattern = std::string(pszTemp != nullptr && *pszTemp != '\0' ? pszTemp : "/tmp") +
                              "/vx-fuzz-scripts-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

inline const std::string &ScratchFolder()
{
    static const Scratch s_scratch;
    return s_scratch.path;
}

// Works in the scratch folder while it lives, then back where it was.
class InScratchFolder {
public:
    InScratchFolder() : m_fd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        m_bMoved = m_fd >= 0 && !ScratchFolder().empty() && chdir(ScratchFolder().c_str()) == 0;
    }
    ~InScratchFolder()
    {
        if (m_bMoved && fchdir(m_fd) != 0)
            std::abort();
        if (m_fd >= 0)
            close(m_fd);
    }
    InScratchFolder(const InScratchFolder &) = delete;
    InScratchFolder &operator=(const InScratchFolder &) = delete;
    bool moved() const { return m_bMoved; }

private:
    int m_fd;
    bool m_bMoved = false;
};

inline int LiveEngines()
{
    int cTotal = 0;
    for (SCRIPT_LANGUAGE language : {SCRIPT_LANGUAGE_LUA, SCRIPT_LANGUAGE_RUBY, SCRIPT_LANGUAGE_PYTHON}) {
        int c = 0;
        if (ScriptEngineQueryLiveCount(language, &c) != RC_SUCCESS)
            return -1;
        cTotal += c;
    }
    return cTotal;
}

} // namespace grammarscripts_detail

inline bool CheckGrammarScripts(const uint8_t *pData, size_t cb)
{
    using namespace grammarscripts_detail;
    VX_FUZZ_CHECK(Languages::Instance().bReady, "Lua and Python cannot be set up");
    const int cBefore = LiveEngines();
    {
        InScratchFolder scratch;
        VX_FUZZ_CHECK(scratch.moved(), "no scratch folder for the scripts");
        if (!CheckGrammarRun(pData, cb, true))
            return false;
    }
    const int cAfter = LiveEngines();
    VX_FUZZ_CHECK(cAfter == cBefore, cAfter - cBefore << " script engines outlived the run of "
                                                      << Escaped(std::string_view(reinterpret_cast<const char *>(pData), cb),
                                                                 600));
    return true;
}

} // namespace vxfuzz
