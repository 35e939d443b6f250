// Fuzz target "grammarmap": a grammar read from the input, then mapped over
// the input's remaining bytes.
//
// Input: the grammar document is everything before the first NUL byte; the
// byte after it holds the extras below and the rest is the file (without a
// NUL, the document's own bytes are the file).  A document that does not
// read ends the input: reading is the "grammarreader" target's business.
//   bit 0: map a byte range (the last 8 bytes of the file are cut off as
//          choices, as in the "mapping" target) instead of the whole file;
//   bit 1: map again with the same mapper into a new Results, which must
//          give the same code, flag and results unless the time limit
//          stopped either run;
//   bit 2: write an element's own value back, which must change nothing;
//   bits 3-7: the results script (scripted target only): 0 none, else the
//          grammar's ProcessResults scripts, by index modulo their number.
// Each run gets a time limit through the progress callback, which cancels
// the run once it has passed; the run must then end as cancelled.
//
// Checked: what "mapping" checks of every run (CheckFinishedRun); a second
// run agrees with the first; a write-back of an element's own value changes
// nothing.  Everything is released each time, so the leak check sees what
// a run leaves behind.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_grammarreader.h"
#include "fuzz_mapping.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "grammarscript.h"
#include "structuremapper.h"

namespace vxfuzz {
namespace grammarmap_detail {

enum : uint8_t {
    kRange = 1,
    kRepeat = 2,
    kWriteSame = 4,
};

// How long one run may take before it is cancelled (the fuzzer's own hang
// limit is far longer).
constexpr std::chrono::milliseconds kRunLimit{2000};

// The progress callback's state: when the run started, whether it was
// cancelled for the time limit.
struct Deadline {
    std::chrono::steady_clock::time_point end;
    bool bCancelled = false;

    void Start()
    {
        end = std::chrono::steady_clock::now() + kRunLimit;
        bCancelled = false;
    }
    static RC Progress(void *pUserData, HSTRUCTUREMAPPER, const char *, double, BOOL *pbCancel)
    {
        Deadline &d = *static_cast<Deadline *>(pUserData);
        if (std::chrono::steady_clock::now() >= d.end) {
            d.bCancelled = true;
            *pbCancel = TRUE;
        }
        return RC_SUCCESS;
    }
};

// The grammar's ProcessResults scripts, in the grammar's order.
inline std::vector<HSCRIPT> ResultsScripts(HGRAMMAR hGrammar)
{
    std::vector<HSCRIPT> scripts;
    int cScripts = 0;
    if (GrammarQueryScriptCount(hGrammar, &cScripts) != RC_SUCCESS)
        return scripts;
    for (int i = 0; i < cScripts; ++i) {
        HSCRIPT hScript = nullptr;
        SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
        if (GrammarQueryScriptAtIndex(hGrammar, i, &hScript) == RC_SUCCESS && hScript != nullptr &&
            ScriptQueryType(hScript, &type) == RC_SUCCESS && type == SCRIPT_TYPE_PROCESS_RESULTS)
            scripts.push_back(hScript);
    }
    return scripts;
}

// Runs the mapper over the range (or the whole file) on the worker thread
// within the time limit.
inline RC Map(HSTRUCTUREMAPPER hMapper, HRESULTS hResults, const BYTEARRAYRANGE *pRange, Deadline &deadline,
              BOOL *pbFailed)
{
    RC rc = RC_SUCCESS;
    deadline.Start();
    mapping_detail::Worker::Run([&] {
        rc = pRange != nullptr ? StructureMapperProcessRange(hMapper, hResults, pRange, pbFailed)
                               : StructureMapperProcessFile(hMapper, hResults, pbFailed);
    });
    return rc;
}

} // namespace grammarmap_detail

// Reads the grammar of the input and maps the rest with it; bScripts says
// whether the results script of the extras is set.
inline bool CheckGrammarRun(const uint8_t *pData, size_t cb, bool bScripts)
{
    using namespace grammarmap_detail;
    using mapping_detail::CheckFinishedRun;
    using mapping_detail::CheckSecondRun;
    using mapping_detail::CheckWriteBack;
    using mapping_detail::IsDocumentedRunCode;
    using mapping_detail::TreeFacts;
    const std::string_view input(reinterpret_cast<const char *>(pData), cb);
    const size_t nul = input.find('\0');
    const std::string_view document = input.substr(0, nul);
    uint8_t extras = 0;
    std::string_view file = document;
    if (nul != std::string_view::npos) {
        extras = nul + 1 < cb ? pData[nul + 1] : 0;
        file = nul + 2 <= cb ? input.substr(nul + 2) : std::string_view();
    }
    Input choices(nullptr, 0);
    if ((extras & kRange) != 0 && file.size() >= 8) {
        choices = Input(reinterpret_cast<const uint8_t *>(file.data()) + file.size() - 8, 8);
        file.remove_suffix(8);
    }

    grammarreader_detail::Session session;
    VX_FUZZ_CHECK(session.Open(), "session");
    if (grammarreader_detail::ReadFromMemory(session, document, nullptr, nullptr) != RC_SUCCESS)
        return true;
    const std::string what = "mapping with the grammar " + Escaped(document, 600);

    MessageLog log;
    VX_FUZZ_CHECK(log.Open(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR | SEVERITY_MASK_WARNING), "Log");
    HBYTEARRAY hArray = nullptr;
    VX_FUZZ_CHECK(ByteArrayCreate(&hArray) == RC_SUCCESS, "ByteArray");
    bool bOk = true;
    HRESULTS hResults = nullptr;
    HSTRUCTUREMAPPER hMapper = nullptr;
    Deadline deadline;
    do {
        if (!file.empty() && ByteArrayInsertBytes(hArray, 0, reinterpret_cast<const BYTE *>(file.data()),
                                                  file.size()) != RC_SUCCESS) {
            ReportFailure(__FILE__, __LINE__, "the bytes cannot go into a ByteArray");
            bOk = false;
            break;
        }
        if (ResultsCreate(&hResults) != RC_SUCCESS ||
            StructureMapperCreate(&hMapper, session.hGrammar, hArray, log.src()) != RC_SUCCESS ||
            StructureMapperSetProgressCallback(hMapper, &Deadline::Progress, &deadline) != RC_SUCCESS) {
            ReportFailure(__FILE__, __LINE__, "mapper");
            bOk = false;
            break;
        }
        if (bScripts && (extras >> 3) != 0) {
            const std::vector<HSCRIPT> scripts = ResultsScripts(session.hGrammar);
            if (!scripts.empty()) {
                const RC rcScript =
                    StructureMapperSetProcessResultScript(hMapper, scripts[((extras >> 3) - 1) % scripts.size()]);
                // A script that cannot run (no language, a load error) is
                // refused with a code of its own, which is the caller's
                // to show; the run goes on without it.
                if (rcScript != RC_SUCCESS && !IsDocumentedRunCode(rcScript)) {
                    ReportFailure(__FILE__, __LINE__, "a results script was refused with the undocumented code " +
                                                          std::to_string(rcScript));
                    bOk = false;
                    break;
                }
                log.messages.clear();
            }
        }
        BYTEARRAYRANGE range = {0, file.size()};
        const bool bRange = (extras & kRange) != 0;
        if (bRange) {
            range.Pos = choices.Below(file.size() + 1);
            range.Length = choices.Below(file.size() - range.Pos + 1);
        }
        BOOL bFailed = 2;
        const RC rc = Map(hMapper, hResults, bRange ? &range : nullptr, deadline, &bFailed);
        const bool bCancelled = deadline.bCancelled;
        std::string text;
        TreeFacts facts;
        if (!CheckFinishedRun(what, rc, bFailed, bCancelled, log, hArray, file, hResults, choices, &facts, &text)) {
            bOk = false;
            break;
        }
        // Results scripts keep their globals from run to run; only runs
        // without one, neither stopped by the clock, must agree.
        if ((extras & kRepeat) != 0 &&
            !CheckSecondRun(
                what, rc, bFailed, text,
                [&](HRESULTS hAgain, BOOL *pbFailedAgain) {
                    return Map(hMapper, hAgain, bRange ? &range : nullptr, deadline, pbFailedAgain);
                },
                [&] { return !bCancelled && !deadline.bCancelled && (extras >> 3) == 0; })) {
            bOk = false;
            break;
        }
        // A custom element's value is written back by its script, which
        // is the grammar's to get right: only runs without scripts here.
        if ((extras & kWriteSame) != 0 && !bScripts)
            bOk = CheckWriteBack(hArray, facts.elements, false, choices);
    } while (false);
    if (hMapper != nullptr)
        StructureMapperDestroy(hMapper);
    if (hResults != nullptr)
        ResultsDestroy(hResults);
    ByteArrayDestroy(hArray);
    return bOk;
}

inline bool CheckGrammarMap(const uint8_t *pData, size_t cb)
{
    return CheckGrammarRun(pData, cb, false);
}

} // namespace vxfuzz
