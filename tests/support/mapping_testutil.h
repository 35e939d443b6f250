// Shared by the mapping engine's tests: a mapping fixture that reads a
// grammar from XML text, maps bytes on a thread with a large stack and lists
// or exports the results.  The process set-up and the recording Log are the
// shared ones of tests/support.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base.h"
#include "coreenvironment.h"
#include "recordinglog.h"
#include "results_int.h"
#include "structuremapper.h"
#include "structurereader.h"
#include "testsupport.h"

namespace maptest {

// The process set-up (trace, XML library, string factory) and the recorded
// trace lines are the shared ones of tests/support.
using Traces = vxtest::TraceLines;

inline std::string Text(HSTRING h)
{
    if (h == nullptr)
        return "";
    const char *psz = StringGetUtf8String(h);
    return psz != nullptr ? psz : "";
}

using RecordingLog = vxtest::RecordingLog;

// Runs f on a thread with a stack large enough for 256 nested structures
// (also under the sanitizers).
inline void RunWithLargeStack(const std::function<void()> &f, size_t cbStack = 512u << 20)
{
    struct Box {
        const std::function<void()> *pf;
    } box{&f};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, cbStack);
    pthread_t thread;
    auto entry = [](void *p) -> void * {
        (*static_cast<Box *>(p)->pf)();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, entry, &box), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// One row of a results listing.
struct Row {
    int level;
    int type;
    std::string name;
    FILEPOS start;
    FILEPOS length;
    std::string value;
    int iteration;
};

// A grammar read from XML text, bytes, a mapper and its Results.
class Mapping {
public:
    explicit Mapping(WYKFLAGS mask = SEVERITY_MASK_ALL) : log(mask)
    {
        EXPECT_EQ(GrammarManagerCreate(&hManager), 0u);
        EXPECT_EQ(ByteArrayCreate(&hArray), 0u);
        EXPECT_EQ(ResultsCreate(&hResults), 0u);
    }
    ~Mapping()
    {
        if (hMapper != nullptr) {
            EXPECT_EQ(StructureMapperDestroy(hMapper), 0u);
        }
        if (hResults != nullptr) {
            EXPECT_EQ(ResultsDestroy(hResults), 0u);
        }
        for (HGRAMMAR h : grammars) {
            GrammarManagerUnregisterGrammar(hManager, nullptr, h);
            GrammarDestroy(h);
        }
        // Grammars that grammar references read stay registered: the
        // registry and they hold each other until they are unregistered.
        int c = 0;
        while (GrammarManagerQueryGrammarCount(hManager, &c) == RC_SUCCESS && c > 0) {
            HGRAMMAR h = nullptr;
            GrammarManagerQueryGrammarByIndex(hManager, 0, &h);
            GrammarManagerUnregisterGrammar(hManager, nullptr, h);
        }
        ByteArrayDestroy(hArray);
        GrammarManagerDestroy(hManager);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;

    // Reads a grammar document (the text inside <grammar> ... when bWrap);
    // the first one read is the grammar mapped.
    // The structure of the loaded grammar with that name (NULL when none).
    HSTRUCTURE Structure(const char *pszName) const
    {
        HSTRUCTURE hStructure = nullptr;
        HSTRING hName = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&hName, nullptr, pszName), 0u);
        GrammarQueryNodeByName(hGrammar, hName, &hStructure, nullptr);
        StringDestroy(hName);
        return hStructure;
    }
    HGRAMMAR Load(const std::string &xml, const std::string &fileName = "g.grammar")
    {
        std::string text = xml.find("<zelm") != std::string::npos ? xml : "<zelm>" + xml + "</zelm>";
        std::string path = dir.file(fileName);
        vxtest::WriteFile(path, text);
        return LoadPath(path);
    }
    // Reads the grammar file at the path.
    HGRAMMAR LoadPath(const std::string &path)
    {
        HSTRING hPath = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&hPath, nullptr, path.c_str()), 0u);
        HGRAMMAR h = nullptr;
        RC rc = GrammarManagerReadGrammarFile(hManager, nullptr, hPath, log.log(), &h);
        StringDestroy(hPath);
        EXPECT_EQ(rc, 0u) << log.All();
        if (h != nullptr) {
            grammars.push_back(h);
            if (hGrammar == nullptr)
                hGrammar = h;
        }
        return h;
    }
    std::string Path(const std::string &fileName) const { return dir.file(fileName); }

    // New bytes; the mapper (which takes the length once) is made anew.
    void SetBytes(const std::vector<BYTE> &bytes)
    {
        if (hMapper != nullptr) {
            EXPECT_EQ(StructureMapperDestroy(hMapper), 0u);
            hMapper = nullptr;
        }
        UINT64 cb = 0;
        ByteArrayQueryLength(hArray, &cb);
        if (cb > 0) {
            BYTEARRAYRANGE all = {0, cb};
            EXPECT_EQ(ByteArrayDeleteRange(hArray, &all), 0u);
        }
        if (!bytes.empty()) {
            EXPECT_EQ(ByteArrayInsertBytes(hArray, 0, bytes.data(), bytes.size()), 0u);
        }
    }

    HSTRUCTUREMAPPER Mapper()
    {
        if (hMapper == nullptr) {
            EXPECT_EQ(StructureMapperCreate(&hMapper, hGrammar, hArray, log.src()), 0u);
        }
        return hMapper;
    }

    // Maps the whole array; rcRun and bFailed tell the outcome (bFailed stays
    // 2 when the run did not write it).
    RC Run()
    {
        HSTRUCTUREMAPPER h = Mapper();
        bFailed = 2;
        RunWithLargeStack([&] { rcRun = StructureMapperProcessFile(h, hResults, &bFailed); });
        return rcRun;
    }

    std::vector<Row> Rows() const
    {
        std::vector<Row> rows;
        HRESULT hRoot = nullptr;
        ResultsQueryRootResult(hResults, &hRoot);
        for (HRESULT h = hRoot; h != nullptr; h = ResultNextInOrder(h)) {
            Row r{ResultLevelOf(h), ResultTypeOf(h), "", ResultStartOf(h), 0, "", h->iteration};
            ResultQueryLengthBits(h, &r.length);
            HSTRING hName = nullptr;
            if (h != hRoot && ResultQueryName(h, &hName) == RC_SUCCESS)
                r.name = Text(hName);
            if (r.type == RESULT_STRUCTURE_ELEMENT_TYPE || r.type == RESULT_MASK_TYPE) {
                HSTRING hText = nullptr;
                StringCreate(&hText, nullptr);
                ResultQueryStringRepresentation(h, hText, FALSE, nullptr);
                r.value = Text(hText);
                StringDestroy(hText);
            }
            rows.push_back(r);
        }
        return rows;
    }
    // "level name start/length = value" lines, for readable comparisons.
    std::string Listing() const
    {
        std::string s;
        for (const Row &r : Rows()) {
            s += std::to_string(r.level) + " " + r.name + " " + std::to_string(r.start) + "/" +
                 std::to_string(r.length);
            if (!r.value.empty())
                s += " = " + r.value;
            s += "\n";
        }
        return s;
    }
    std::string Export(RESULTS_EXPORT_FORMAT format) const
    {
        HGIO hGio = nullptr;
        EXPECT_EQ(GioCreateMem(&hGio), 0u);
        EXPECT_EQ(GioOpen(hGio, GIO_WRITE | GIO_TRUNCATE, nullptr), 0u);
        EXPECT_EQ(ResultsExportToFile(hResults, hGio, format), 0u);
        BYTEBUFFER *pBuffer = nullptr;
        GioQueryMemBufferRef(hGio, &pBuffer);
        std::string out(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
        GioDestroy(hGio);
        return out;
    }
    HRESULT Root() const
    {
        HRESULT h = nullptr;
        ResultsQueryRootResult(hResults, &h);
        return h;
    }
    // The array's bytes now.
    std::vector<BYTE> BytesNow() const
    {
        UINT64 cb = 0;
        ByteArrayQueryLength(hArray, &cb);
        std::vector<BYTE> v(cb);
        if (cb == 0)
            return v;
        HBYTEVIEW hView = nullptr;
        EXPECT_EQ(ByteViewCreate(&hView, hArray), 0u);
        BYTEARRAYRANGE all = {0, cb};
        const BYTE *p = nullptr;
        EXPECT_EQ(ByteViewAccess(hView, &all, &p), 0u);
        if (p != nullptr)
            std::copy(p, p + cb, v.begin());
        ByteViewDestroy(hView);
        return v;
    }
    int ResultCount() const
    {
        int c = 0;
        ResultsQueryResultCount(hResults, &c);
        return c;
    }

    vxtest::TempDir dir;
    RecordingLog log;
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    std::vector<HGRAMMAR> grammars;
    HBYTEARRAY hArray = nullptr;
    HRESULTS hResults = nullptr;
    HSTRUCTUREMAPPER hMapper = nullptr;
    RC rcRun = 0;
    BOOL bFailed = 2;
};

inline std::vector<BYTE> Bytes(std::initializer_list<int> list)
{
    std::vector<BYTE> v;
    for (int b : list)
        v.push_back(static_cast<BYTE>(b));
    return v;
}

} // namespace maptest
