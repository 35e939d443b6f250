// Fuzz target "mapping": any bytes mapped as a file by one of the fixture
// grammars.
//
// Input: byte 0 picks the grammar (kGrammars, by index modulo their number),
// byte 1 the extras below, the rest are the file's bytes.  The grammars are
// read once per process from tests/fixtures/grammars/ and kept.
//   bit 0: map a byte range (two 16-bit numbers at the end of the input give
//          start and length, folded into the file) instead of the whole file;
//   bit 1: write an element's own value back (ResultUpdateFile), which must
//          change nothing;
//   bit 2: write a changed number or binary value back, which must change
//          the result's bytes only;
//   bit 3: map again with the same mapper into a new Results, which must
//          give the same code, flag and results (nothing of a run may
//          stay behind in the mapper or the grammar);
//   bit 4: first map with allocations failing after a number of them (from
//          the choices): the run must give 1, or succeed with the results
//          of the undisturbed run, and change no byte.
// The run goes on a worker thread with a large stack, as the application's
// mapping worker does.
//
// Checked: the run gives a documented code and, without one, a failed flag
// of 0 or 1; a failed mapping says why in the Log; the mapping leaves the
// bytes alone; the results tree hangs together (levels, owners, element
// results inside the file, starts in position order); position queries and
// the stack above a position agree with the tree; every element and mask
// result has a string representation; both exports succeed and what the
// XML one writes after its declaration is well-formed content.  Everything
// is released each time, so the leak check sees what a run leaves behind.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/parser.h>

#include "bytearray.h"
#include "bytearray_int.h"
#include "fuzz_check.h"
#include "gio.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "log.h"
#include "mem.h"
#include "rc.h"
#include "results.h"
#include "structuremapper.h"
#include "value.h"
#include "wykstring.h"

namespace vxfuzz {
namespace mapping_detail {

// The grammars an input can pick; the order is part of the seed inputs'
// meaning, so new ones go at the end.
inline const char *const kGrammars[] = {
    "png.grammar",
    "bmp.grammar",
    "gif.grammar",
    "wav.grammar",
    "zip.grammar",
    "elf64.grammar",
    "elf64-dynamic.grammar", // its script cannot run yet: the run must say so and end
    "synthetic/all-kinds.grammar",
    "synthetic/bits.grammar",
    "synthetic/derived.grammar",
    "synthetic/value-forms.grammar",
    "synthetic/common-attributes.grammar",
    "synthetic/reader-forms.grammar",
    "synthetic/empty.grammar",
};
constexpr size_t kGrammarCount = sizeof kGrammars / sizeof kGrammars[0];

enum : uint8_t {
    kRange = 1,
    kWriteSame = 2,
    kWriteChanged = 4,
    kRepeat = 8,
    kFaults = 16,
};

inline std::string GrammarFolder()
{
#ifdef VX_SOURCE_DIR
    return VX_SOURCE_DIR "/tests/fixtures/grammars/";
#else
    return "tests/fixtures/grammars/";
#endif
}

// The fixture grammars, read once and kept for the process (statics, so the
// leak check counts them as reachable).  A grammar that does not read stays
// NULL; inputs that pick it fail.
struct Grammars {
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR grammars[kGrammarCount] = {};

    Grammars()
    {
        if (GrammarManagerCreate(&hManager) != RC_SUCCESS)
            return;
        MessageLog log;
        if (!log.Open(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR))
            return;
        for (size_t i = 0; i < kGrammarCount; ++i) {
            const std::string path = GrammarFolder() + kGrammars[i];
            HSTRING hPath = nullptr;
            if (StringCreateFromUtf8String(&hPath, nullptr, path.c_str()) != RC_SUCCESS)
                continue;
            if (GrammarManagerReadGrammarFile(hManager, nullptr, hPath, log.log(), &grammars[i]) != RC_SUCCESS)
                grammars[i] = nullptr;
            StringDestroy(hPath);
        }
    }
    static Grammars &Instance()
    {
        static Grammars s_grammars;
        return s_grammars;
    }
};

// One thread with a large stack that runs the mappings one at a time: a
// run may nest 256 structures, which the sanitizers' larger frames make
// too deep for the main thread's stack.  Made once; joined at exit.
class Worker {
public:
    static void Run(const std::function<void()> &job)
    {
        Worker &worker = Instance();
        std::unique_lock<std::mutex> lock(worker.m_mutex);
        worker.m_pJob = &job;
        worker.m_cv.notify_all();
        worker.m_cv.wait(lock, [&] { return worker.m_pJob == nullptr; });
    }

private:
    Worker()
    {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256u << 20);
        m_bStarted = pthread_create(&m_thread, &attr, &Worker::_Main, this) == 0;
        pthread_attr_destroy(&attr);
    }
    ~Worker()
    {
        if (!m_bStarted)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
            m_cv.notify_all();
        }
        pthread_join(m_thread, nullptr);
    }
    static Worker &Instance()
    {
        static Worker s_worker;
        return s_worker;
    }
    static void *_Main(void *pArg)
    {
        Worker &worker = *static_cast<Worker *>(pArg);
        std::unique_lock<std::mutex> lock(worker.m_mutex);
        for (;;) {
            worker.m_cv.wait(lock, [&] { return worker.m_bStop || worker.m_pJob != nullptr; });
            if (worker.m_pJob == nullptr)
                return nullptr;
            (*worker.m_pJob)();
            worker.m_pJob = nullptr;
            worker.m_cv.notify_all();
        }
    }

    pthread_t m_thread{};
    bool m_bStarted = false;
    bool m_bStop = false;
    const std::function<void()> *m_pJob = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// A run hands on the codes of many steps (byte reads, expressions, script
// engines, the results script), so any code with a text of its own will
// do; "unknown error" and codes without a text are faults.
inline bool IsDocumentedRunCode(RC rc)
{
    return rc != RC_UNKNOWN_ERROR && rc <= 185;
}

inline std::vector<uint8_t> BytesOf(HBYTEARRAY hArray)
{
    UINT64 cb = 0;
    ByteArrayQueryLength(hArray, &cb);
    std::vector<uint8_t> bytes(cb);
    if (cb > 0) {
        BYTEARRAYRANGE all = {0, cb};
        if (ByteArrayReadBytes(hArray, &all, bytes.data()) != RC_SUCCESS)
            bytes.clear();
    }
    return bytes;
}

inline std::string ExportOf(HRESULTS hResults, RESULTS_EXPORT_FORMAT format, RC &rc)
{
    std::string out;
    HGIO hGio = nullptr;
    rc = GioCreateMem(&hGio);
    if (rc != RC_SUCCESS)
        return out;
    rc = GioOpen(hGio, GIO_READ | GIO_WRITE | GIO_TRUNCATE, nullptr);
    if (rc == RC_SUCCESS)
        rc = ResultsExportToFile(hResults, hGio, format);
    BYTEBUFFER *pBuffer = nullptr;
    if (GioQueryMemBufferRef(hGio, &pBuffer) == RC_SUCCESS && pBuffer->pEntries != nullptr)
        out.assign(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
    GioDestroy(hGio);
    return out;
}

// The parser's complaint about a document and the line it points at.
inline std::string XmlProblem(const std::string &document)
{
    xmlErrorPtr pError = xmlGetLastError();
    if (pError == nullptr)
        return "(no parser message)";
    std::string message = pError->message != nullptr ? pError->message : "";
    size_t from = 0;
    for (int line = 1; line < pError->line && from != std::string::npos; ++line) {
        from = document.find('\n', from);
        if (from != std::string::npos)
            ++from;
    }
    std::string text;
    if (from != std::string::npos)
        text = document.substr(from, document.find('\n', from) - from);
    return "line " + std::to_string(pError->line) + ": " + message + "  " + Escaped(text, 600);
}

// What the tree walk collects.
struct TreeFacts {
    std::vector<HRESULT> elements; // element results, in tree order
    int cNodes = 0;
};

// Levels, owners and element ranges, node by node below hResult.
inline bool CheckSubtree(HRESULTS hResults, HRESULT hResult, int level, FILEPOS cBitsFile, TreeFacts &facts)
{
    ++facts.cNodes;
    int actualLevel = -1, type = -1;
    VX_FUZZ_CHECK(ResultQueryLevel(hResult, &actualLevel) == RC_SUCCESS && actualLevel == level,
                  "a result at level " << actualLevel << " hangs at level " << level);
    VX_FUZZ_CHECK(ResultQueryType(hResult, &type) == RC_SUCCESS && type >= RESULT_STRUCTURE_START_TYPE &&
                      type <= RESULT_MASK_TYPE,
                  "a result of type " << type);
    HRESULTS hOwner = nullptr;
    VX_FUZZ_CHECK(ResultQueryResults(hResult, &hOwner) == RC_SUCCESS && hOwner == hResults,
                  "a result of another Results in the tree");
    FILEPOS start = 0, length = 0;
    VX_FUZZ_CHECK(ResultQueryStartBits(hResult, &start) == RC_SUCCESS &&
                      ResultQueryLengthBits(hResult, &length) == RC_SUCCESS,
                  "start and length");
    VX_FUZZ_CHECK(length >= 0, "a result of length " << length);
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
        // An element's value was read from the file.
        VX_FUZZ_CHECK(start >= 0 && start <= cBitsFile && length <= cBitsFile - start,
                      "an element result at bit " << start << " of " << length << " bits in a file of " << cBitsFile
                                                  << " bits");
        facts.elements.push_back(hResult);
    }
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE || type == RESULT_MASK_TYPE) {
        HSTRING hText = nullptr;
        VX_FUZZ_CHECK(StringCreate(&hText, nullptr) == RC_SUCCESS, "String");
        RC rc = ResultQueryStringRepresentation(hResult, hText, (facts.cNodes & 1) != 0, nullptr);
        StringDestroy(hText);
        VX_FUZZ_CHECK(rc == RC_SUCCESS || rc == RC_OUT_OF_MEMORY,
                      "the string representation of a result of type " << type << " failed with " << rc);
    }
    int cChildren = 0;
    VX_FUZZ_CHECK(ResultQueryChildCount(hResult, &cChildren) == RC_SUCCESS && cChildren >= 0, "child count");
    VX_FUZZ_CHECK(cChildren == 0 || type == RESULT_STRUCTURE_START_TYPE || type == RESULT_STRUCTURE_ELEMENT_TYPE,
                  "a result of type " << type << " with " << cChildren << " children");
    for (int i = 0; i < cChildren; ++i) {
        HRESULT hChild = nullptr;
        VX_FUZZ_CHECK(ResultQueryChildByIndex(hResult, i, &hChild) == RC_SUCCESS && hChild != nullptr, "child " << i);
        if (!CheckSubtree(hResults, hChild, level + 1, cBitsFile, facts))
            return false;
    }
    return true;
}

// Position order, position queries and the stacks above positions.
inline bool CheckPositions(HRESULTS hResults, HRESULT hRoot, FILEPOS cBitsFile, Input &input)
{
    int cPositions = 0;
    VX_FUZZ_CHECK(ResultsQueryResultCount(hResults, &cPositions) == RC_SUCCESS && cPositions >= 0, "result count");
    UINT64 previous = 0;
    for (int i = 0; i < cPositions; ++i) {
        HRESULT h = nullptr;
        FILEPOS start = 0;
        VX_FUZZ_CHECK(ResultsQueryResultByIndex(hResults, i, &h) == RC_SUCCESS && h != nullptr,
                      "result " << i << " of " << cPositions);
        ResultQueryStartBits(h, &start);
        VX_FUZZ_CHECK(i == 0 || static_cast<UINT64>(start) > previous,
                      "position order: " << start << " after " << previous);
        previous = static_cast<UINT64>(start);
        // The result found at its own start is one starting there.
        HRESULT hFound = nullptr;
        BOOL bFound = FALSE;
        int index = -1;
        VX_FUZZ_CHECK(ResultsQueryResultByPosition(hResults, start, &hFound, &index, &bFound) == RC_SUCCESS &&
                          bFound && index == i && hFound == h,
                      "the result at bit " << start << " is not result " << i << " (index " << index << ")");
    }
    HRESULT hPast = nullptr;
    VX_FUZZ_CHECK(ResultsQueryResultByIndex(hResults, cPositions, &hPast) == RC_OUT_OF_RANGE, "an index past the end");

    GROWARRAY results, indexes;
    GrowArrayInit(&results, sizeof(HRESULT), 16, nullptr);
    GrowArrayInit(&indexes, sizeof(int), 16, nullptr);
    bool bOk = true;
    for (int k = 0; k < 8 && bOk; ++k) {
        const FILEPOS position =
            k == 0 ? 0 : k == 1 ? cBitsFile : static_cast<FILEPOS>(input.Below(static_cast<UINT64>(cBitsFile) + 9));
        HRESULT hFound = nullptr;
        BOOL bFound = FALSE;
        RC rc = ResultsQueryResultByPosition(hResults, position, &hFound, nullptr, &bFound);
        RC rcStack = ResultsQueryResultStack(hResults, position, &results, &indexes);
        bOk = rc == RC_SUCCESS && (rcStack == RC_SUCCESS || rcStack == RC_OUT_OF_MEMORY);
        if (!bOk) {
            ReportFailure(__FILE__, __LINE__, "position queries at " + std::to_string(position) + " gave " +
                                                  std::to_string(rc) + " and " + std::to_string(rcStack));
            break;
        }
        if (rcStack != RC_SUCCESS)
            continue;
        FILEPOS start = 0;
        if (bFound)
            ResultQueryStartBits(hFound, &start);
        const int c = results.cUsedEntries;
        if (bFound && static_cast<UINT64>(start) > static_cast<UINT64>(position)) {
            ReportFailure(__FILE__, __LINE__, "the result found at " + std::to_string(position) + " starts at " +
                                                  std::to_string(start));
            bOk = false;
        } else if (indexes.cUsedEntries != c) {
            ReportFailure(__FILE__, __LINE__, "a stack of " + std::to_string(c) + " results and " +
                                                  std::to_string(indexes.cUsedEntries) + " indexes");
            bOk = false;
        } else if (!bFound || hFound == hRoot) {
            if (c != 0) {
                ReportFailure(__FILE__, __LINE__, "a stack without a result below the root");
                bOk = false;
            }
        } else if (c == 0 || static_cast<HRESULT *>(results.pEntries)[c - 1] != hFound) {
            ReportFailure(__FILE__, __LINE__, "the stack at " + std::to_string(position) +
                                                  " does not end in the result found there");
            bOk = false;
        } else {
            // Each entry is its parent's child at the index given.
            HRESULT hParent = hRoot;
            for (int j = 0; j < c && bOk; ++j) {
                HRESULT hEntry = static_cast<HRESULT *>(results.pEntries)[j];
                int index = static_cast<int *>(indexes.pEntries)[j];
                HRESULT hChild = nullptr;
                if (ResultQueryChildByIndex(hParent, index, &hChild) != RC_SUCCESS || hChild != hEntry) {
                    ReportFailure(__FILE__, __LINE__, "stack entry " + std::to_string(j) + " at " +
                                                          std::to_string(position) + " is not child " +
                                                          std::to_string(index) + " of the entry above");
                    bOk = false;
                }
                hParent = hEntry;
            }
        }
    }
    GrowArrayClear(&results, FALSE);
    GrowArrayClear(&indexes, FALSE);
    return bOk;
}

// What every finished run must show: a documented code and, without one,
// a failed flag of 0 or 1; a failed mapping says why in the Log (unless
// the caller cancelled it); the bytes are as they were; the tree hangs
// together (CheckSubtree, CheckPositions); both exports succeed and the
// XML one is well-formed.  *pText gets the text export.
inline bool CheckFinishedRun(const std::string &what, RC rc, BOOL bFailed, bool bCancelled, const MessageLog &log,
                             HBYTEARRAY hArray, std::string_view file, HRESULTS hResults, Input &choices,
                             TreeFacts *pFacts, std::string *pText)
{
    VX_FUZZ_CHECK(IsDocumentedRunCode(rc), what << " gave the undocumented code " << rc);
    VX_FUZZ_CHECK(rc != RC_SUCCESS || bFailed == FALSE || bFailed == TRUE,
                  what << " succeeded without telling whether the mapping failed");
    // A run that gives a code has said what went wrong; a mapping that
    // failed must say it in the Log.
    VX_FUZZ_CHECK(!(rc == RC_SUCCESS && bFailed == TRUE && !bCancelled && log.messages.empty()),
                  what << " failed without a message");
    VX_FUZZ_CHECK(BytesOf(hArray) == std::vector<uint8_t>(file.begin(), file.end()), what << " changed the bytes");
    HRESULT hRoot = nullptr;
    VX_FUZZ_CHECK(ResultsQueryRootResult(hResults, &hRoot) == RC_SUCCESS && hRoot != nullptr, what << " left no root");
    const FILEPOS cBitsFile = static_cast<FILEPOS>(file.size()) * 8;
    if (!CheckSubtree(hResults, hRoot, 0, cBitsFile, *pFacts) || !CheckPositions(hResults, hRoot, cBitsFile, choices))
        return false;
    for (RESULTS_EXPORT_FORMAT format : {RESULTS_EXPORT_FORMAT_TEXT, RESULTS_EXPORT_FORMAT_XML}) {
        RC rcExport = 0;
        const std::string out = ExportOf(hResults, format, rcExport);
        VX_FUZZ_CHECK(rcExport == RC_SUCCESS, what << ": export " << format << " failed with " << rcExport);
        if (format == RESULTS_EXPORT_FORMAT_TEXT) {
            *pText = out;
            continue;
        }
        // The export writes the root's children as top-level elements (none
        // for an empty tree, several for a start structure that repeats),
        // so it is checked as the content of one element: balanced,
        // escaped, well-formed.  Well-formed XML has no limit on nesting:
        // libxml2's default of 256 levels is a guard of its own, which a
        // tree of structures nested as deep as the mapper allows (each
        // level a structure and the element holding the next) goes past,
        // so the check reads with the parser's larger limit.
        const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        VX_FUZZ_CHECK(out.compare(0, declaration.size(), declaration) == 0,
                      what << ": the XML export starts with " << Escaped(out, 80));
        const std::string wrapped = "<export>" + out.substr(declaration.size()) + "</export>";
        xmlDocPtr pDoc = xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), "export.xml", "UTF-8",
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
        VX_FUZZ_CHECK(pDoc != nullptr, what << ": the XML export is not well-formed: " << XmlProblem(wrapped));
        xmlFreeDoc(pDoc);
    }
    return true;
}

// Maps again with the same mapper into a new Results (mapAgain): the run
// must give the same code, flag and text export as the first, unless
// comparable says afterwards that the two need not agree.
inline bool CheckSecondRun(const std::string &what, RC rc, BOOL bFailed, const std::string &first,
                           const std::function<RC(HRESULTS, BOOL *)> &mapAgain,
                           const std::function<bool()> &comparable = [] { return true; })
{
    HRESULTS hAgain = nullptr;
    VX_FUZZ_CHECK(ResultsCreate(&hAgain) == RC_SUCCESS, "a second Results");
    BOOL bFailedAgain = 2;
    const RC rcAgain = mapAgain(hAgain, &bFailedAgain);
    RC rcSecond = 0;
    const std::string second = ExportOf(hAgain, RESULTS_EXPORT_FORMAT_TEXT, rcSecond);
    ResultsDestroy(hAgain);
    VX_FUZZ_CHECK(!comparable() || (rcAgain == rc && bFailedAgain == bFailed && second == first),
                  what << ": a second run gave " << rcAgain << "/" << bFailedAgain << " after " << rc << "/" << bFailed
                       << ", results\n"
                       << Escaped(second, 1500) << "\nafter\n"
                       << Escaped(first, 1500));
    return true;
}

// Writes a value back into one element result: its own (nothing may change)
// or a changed number or binary (only the result's bytes may change).
inline bool CheckWriteBack(HBYTEARRAY hArray, const std::vector<HRESULT> &elements, bool bChanged, Input &input)
{
    if (elements.empty())
        return true;
    HRESULT h = elements[input.Below(elements.size())];
    HVALUE hOld = nullptr;
    if (ResultQueryValue(h, &hOld) != RC_SUCCESS || hOld == nullptr)
        return true;
    HVALUE hNew = nullptr;
    if (ValueCreateCopy(&hNew, hOld) != RC_SUCCESS)
        return true;
    VALUE_TYPE type = VALUE_TYPE_NONE;
    ValueQueryType(hNew, &type);
    if (bChanged) {
        if (type == VALUE_TYPE_UNSIGNED) {
            UINT64 v = 0;
            ValueQueryNumberUnsigned(hNew, &v);
            ValueSetNumberUnsigned(hNew, v ^ 1);
        } else if (type == VALUE_TYPE_SIGNED) {
            INT64 v = 0;
            ValueQueryNumberSigned(hNew, &v);
            ValueSetNumberSigned(hNew, v ^ 1);
        } else if (type == VALUE_TYPE_BINARY) {
            const BYTE *p = nullptr;
            UINT64 cb = 0;
            if (ValueQueryData(hNew, &p, &cb) == RC_SUCCESS && cb > 0) {
                std::vector<BYTE> data(p, p + cb);
                data[0] ^= 0x80;
                ValueSetData(hNew, data.data(), cb * 8, 0);
            }
        } else {
            bChanged = false; // others are written as their own value
        }
    }
    const std::vector<uint8_t> before = BytesOf(hArray);
    FILEPOS start = 0, length = 0;
    ResultQueryStartBits(h, &start);
    ResultQueryLengthBits(h, &length);
    const RC rc = ResultUpdateFile(h, hNew);
    ValueDestroy(hNew);
    const std::vector<uint8_t> after = BytesOf(hArray);
    if (!bChanged) {
        VX_FUZZ_CHECK(rc == RC_SUCCESS, "writing an element's own value back failed with " << rc);
        VX_FUZZ_CHECK(after == before, "writing an element's own value back changed the bytes");
        return true;
    }
    VX_FUZZ_CHECK(rc != RC_UNKNOWN_ERROR, "a write-back gave " << rc);
    VX_FUZZ_CHECK(after.size() == before.size(), "a write-back of a " << type << " value changed the length from "
                                                                      << before.size() << " to " << after.size());
    const size_t first = static_cast<size_t>(start / 8);
    const size_t end = static_cast<size_t>((start + length + 7) / 8);
    for (size_t i = 0; i < after.size(); ++i)
        VX_FUZZ_CHECK(after[i] == before[i] || (i >= first && i < end),
                      "a write-back into bits " << start << "+" << length << " changed byte " << i);
    if (rc != RC_SUCCESS)
        VX_FUZZ_CHECK(after == before, "a write-back failed with " << rc << " but changed the bytes");
    return true;
}

} // namespace mapping_detail

inline bool CheckMapping(const uint8_t *pData, size_t cb)
{
    using namespace mapping_detail;
    if (cb < 2)
        return true;
    Grammars &grammars = Grammars::Instance();
    HGRAMMAR hGrammar = grammars.grammars[pData[0] % kGrammarCount];
    VX_FUZZ_CHECK(hGrammar != nullptr, "the fixture grammar " << kGrammars[pData[0] % kGrammarCount]
                                                              << " does not read from " << GrammarFolder());
    const uint8_t extras = pData[1];
    Input tail(pData + 2, cb - 2);
    std::string_view file = tail.Rest();
    // The range and the choices of the checks come from the end of the
    // input and are cut off the file.
    Input choices(nullptr, 0);
    if ((extras & (kRange | kWriteSame | kWriteChanged | kFaults)) != 0 && file.size() >= 8) {
        choices = Input(reinterpret_cast<const uint8_t *>(file.data()) + file.size() - 8, 8);
        file.remove_suffix(8);
    }

    MessageLog log;
    VX_FUZZ_CHECK(log.Open(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR | SEVERITY_MASK_WARNING), "Log");
    HBYTEARRAY hArray = nullptr;
    VX_FUZZ_CHECK(ByteArrayCreate(&hArray) == RC_SUCCESS, "ByteArray");
    bool bOk = true;
    HRESULTS hResults = nullptr;
    HSTRUCTUREMAPPER hMapper = nullptr;
    do {
        if (!file.empty() && ByteArrayInsertBytes(hArray, 0, reinterpret_cast<const BYTE *>(file.data()),
                                                  file.size()) != RC_SUCCESS) {
            ReportFailure(__FILE__, __LINE__, "the bytes cannot go into a ByteArray");
            bOk = false;
            break;
        }
        if (ResultsCreate(&hResults) != RC_SUCCESS ||
            StructureMapperCreate(&hMapper, hGrammar, hArray, log.src()) != RC_SUCCESS) {
            ReportFailure(__FILE__, __LINE__, "mapper");
            bOk = false;
            break;
        }
        BYTEARRAYRANGE range = {0, file.size()};
        const bool bRange = (extras & kRange) != 0;
        if (bRange) {
            range.Pos = choices.Below(file.size() + 1);
            range.Length = choices.Below(file.size() - range.Pos + 1);
        }
        const std::string what = std::string("mapping with ") + kGrammars[pData[0] % kGrammarCount];
        // The run with failing allocations, on a mapper and Results of its
        // own; its results are compared with the plain run's below.
        std::string faultText;
        long long cFaultAfter = -1;
        if ((extras & kFaults) != 0) {
            const long long cAfter = static_cast<long long>(choices.Below(4096));
            cFaultAfter = cAfter;
            HRESULTS hFaultResults = nullptr;
            HSTRUCTUREMAPPER hFaultMapper = nullptr;
            RC rcFault = RC_SUCCESS;
            BOOL bFaultFailed = 2;
            MemorySetFailAfter(cAfter);
            rcFault = ResultsCreate(&hFaultResults);
            if (rcFault == RC_SUCCESS)
                rcFault = StructureMapperCreate(&hFaultMapper, hGrammar, hArray, log.src());
            if (rcFault == RC_SUCCESS) {
                Worker::Run([&] {
                    rcFault = bRange ? StructureMapperProcessRange(hFaultMapper, hFaultResults, &range, &bFaultFailed)
                                     : StructureMapperProcessFile(hFaultMapper, hFaultResults, &bFaultFailed);
                });
            }
            const long long cInjected = MemoryQueryInjectedFailures();
            MemorySetFailAfter(-1);
            if (rcFault == RC_SUCCESS) {
                RC rcExport = 0;
                faultText = ExportOf(hFaultResults, RESULTS_EXPORT_FORMAT_TEXT, rcExport);
                if (rcExport != RC_SUCCESS)
                    faultText = "<export failed>";
                faultText += bFaultFailed == TRUE ? "<failed>" : "<mapped>";
            }
            if (hFaultMapper != nullptr)
                StructureMapperDestroy(hFaultMapper);
            if (hFaultResults != nullptr)
                ResultsDestroy(hFaultResults);
            if (cInjected == 0 || rcFault != RC_SUCCESS)
                cFaultAfter = -1; // nothing to compare
            if (cInjected > 0 && rcFault != RC_SUCCESS && rcFault != RC_OUT_OF_MEMORY) {
                ReportFailure(__FILE__, __LINE__, what + " with allocations failing after " +
                                                      std::to_string(cAfter) + " gave " +
                                                      std::to_string(rcFault));
                bOk = false;
                break;
            }
            if (BytesOf(hArray) != std::vector<uint8_t>(file.begin(), file.end())) {
                ReportFailure(__FILE__, __LINE__, what + " with failing allocations changed the bytes");
                bOk = false;
                break;
            }
            log.messages.clear();
        }
        RC rc = 0;
        BOOL bFailed = 2;
        Worker::Run([&] {
            rc = bRange ? StructureMapperProcessRange(hMapper, hResults, &range, &bFailed)
                        : StructureMapperProcessFile(hMapper, hResults, &bFailed);
        });
        std::string text;
        TreeFacts facts;
        if (!CheckFinishedRun(what, rc, bFailed, false, log, hArray, file, hResults, choices, &facts, &text)) {
            bOk = false;
            break;
        }
        if (cFaultAfter >= 0 && text + (bFailed == TRUE ? "<failed>" : "<mapped>") != faultText) {
            ReportFailure(__FILE__, __LINE__, what + " succeeded with allocations failing after " +
                                                  std::to_string(cFaultAfter) + " but gave\n" +
                                                  Escaped(faultText, 1500) + "\ninstead of\n" + Escaped(text, 1500));
            bOk = false;
            break;
        }
        if ((extras & kRepeat) != 0 &&
            !CheckSecondRun(what, rc, bFailed, text, [&](HRESULTS hAgain, BOOL *pbFailedAgain) {
                RC rcAgain = 0;
                Worker::Run([&] {
                    rcAgain = bRange ? StructureMapperProcessRange(hMapper, hAgain, &range, pbFailedAgain)
                                     : StructureMapperProcessFile(hMapper, hAgain, pbFailedAgain);
                });
                return rcAgain;
            })) {
            bOk = false;
            break;
        }
        if ((extras & (kWriteSame | kWriteChanged)) != 0)
            bOk = CheckWriteBack(hArray, facts.elements, (extras & kWriteChanged) != 0, choices);
    } while (false);
    if (hMapper != nullptr)
        StructureMapperDestroy(hMapper);
    if (hResults != nullptr)
        ResultsDestroy(hResults);
    ByteArrayDestroy(hArray);
    return bOk;
}

} // namespace vxfuzz
