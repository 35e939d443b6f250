// Mapping scripted grammars in a test: a grammar file read through a
// grammar manager, bytes in a byte array, the run on a thread with 8 MiB of
// stack (what the application gives its mapping thread), the results
// exported as text and every message recorded.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "scriptenvironment.h"
#include "testsupport.h"

namespace vxtest {

// Depth-first search for the nth result of that name (0: the first).
inline HRESULT FindResult(HRESULT hResult, const char *pszName, int &nth)
{
    HSTRING hName = nullptr;
    const char *psz = nullptr;
    if (ResultQueryName(hResult, &hName) == 0 && hName != nullptr && StringQueryUTF8String(hName, &psz) == 0 &&
        psz != nullptr && std::strcmp(psz, pszName) == 0 && nth-- == 0)
        return hResult;
    int cChildren = 0;
    ResultQueryChildCount(hResult, &cChildren);
    for (int i = 0; i < cChildren; i++) {
        HRESULT hChild = nullptr;
        if (ResultQueryChildByIndex(hResult, i, &hChild) != 0)
            continue;
        if (HRESULT hFound = FindResult(hChild, pszName, nth))
            return hFound;
    }
    return nullptr;
}

// One grammar, one byte array and one mapper; every message goes to log.
class ScriptedMapping {
public:
    // Reads the grammar file (a path) and puts the bytes into the array.
    ScriptedMapping(const std::string &grammarPath, const std::string &bytes)
    {
        EXPECT_EQ(GrammarManagerCreate(&m_hManager), 0u);
        HSTRING hPath = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&hPath, nullptr, grammarPath.c_str()), 0u);
        rcRead = GrammarManagerReadGrammarFile(m_hManager, nullptr, hPath, log.log(), &hGrammar);
        StringDestroy(hPath);
        EXPECT_EQ(ByteArrayCreate(&hArray), 0u);
        if (!bytes.empty()) {
            EXPECT_EQ(ByteArrayInsertBytes(hArray, 0, reinterpret_cast<const BYTE *>(bytes.data()), bytes.size()), 0u);
        }
        EXPECT_EQ(ResultsCreate(&hResults), 0u);
        if (hGrammar != nullptr) {
            EXPECT_EQ(StructureMapperCreate(&hMapper, hGrammar, hArray, log.src()), 0u);
        }
    }
    ~ScriptedMapping()
    {
        if (hMapper != nullptr) {
            EXPECT_EQ(StructureMapperDestroy(hMapper), 0u);
        }
        EXPECT_EQ(ResultsDestroy(hResults), 0u);
        EXPECT_EQ(ByteArrayDestroy(hArray), 0u);
        if (hGrammar != nullptr) {
            GrammarManagerUnregisterGrammar(m_hManager, nullptr, hGrammar);
            GrammarDestroy(hGrammar);
        }
        // Grammars that references read stay registered until unregistered.
        int c = 0;
        while (GrammarManagerQueryGrammarCount(m_hManager, &c) == RC_SUCCESS && c > 0) {
            HGRAMMAR h = nullptr;
            GrammarManagerQueryGrammarByIndex(m_hManager, 0, &h);
            GrammarManagerUnregisterGrammar(m_hManager, nullptr, h);
        }
        GrammarManagerDestroy(m_hManager);
    }
    ScriptedMapping(const ScriptedMapping &) = delete;
    ScriptedMapping &operator=(const ScriptedMapping &) = delete;

    // Makes the grammar's script of that name the mapper's results script.
    RC SetResultScript(const char *pszName)
    {
        int cScripts = 0;
        RC rc = GrammarQueryScriptCount(hGrammar, &cScripts);
        for (int i = 0; rc == 0 && i < cScripts; ++i) {
            HSCRIPT hScript = nullptr;
            HSTRING hName = nullptr;
            if ((rc = GrammarQueryScriptAtIndex(hGrammar, i, &hScript)) != 0 ||
                (rc = ScriptQueryName(hScript, &hName)) != 0)
                break;
            const char *psz = hName != nullptr ? StringGetUtf8String(hName) : nullptr;
            if (psz != nullptr && std::strcmp(psz, pszName) == 0)
                return StructureMapperSetProcessResultScript(hMapper, hScript);
        }
        return rc != 0 ? rc : RC_NOT_FOUND;
    }

    // Maps the whole array on a thread with 8 MiB of stack.
    void Map()
    {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 8u << 20);
        pthread_t thread;
        auto entry = [](void *p) -> void * {
            auto *self = static_cast<ScriptedMapping *>(p);
            self->rc = StructureMapperProcessFile(self->hMapper, self->hResults, &self->bFailed);
            return nullptr;
        };
        ASSERT_EQ(pthread_create(&thread, &attr, entry, this), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
    }

    // The results as the text export writes them.
    std::string Export() const
    {
        return Written([this](HGIO hGio) { return ResultsExportToFile(hResults, hGio, RESULTS_EXPORT_FORMAT_TEXT); });
    }

    // The nth result of that name (0: the first), or NULL.
    HRESULT Result(const char *pszName, int nth = 0) const
    {
        HRESULT hRoot = nullptr;
        if (ResultsQueryRootResult(hResults, &hRoot) != 0 || hRoot == nullptr)
            return nullptr;
        return FindResult(hRoot, pszName, nth);
    }

    // The bytes of the array.
    std::string Bytes() const
    {
        return Written([this](HGIO hGio) { return ByteArrayWriteToFile(hArray, hGio); });
    }

    // The texts of the messages of the module (all modules for NULL).
    std::vector<std::string> Messages(const char *pszModule) const
    {
        std::vector<std::string> texts;
        for (const auto &m : log.messages)
            if (pszModule == nullptr || m.module == pszModule)
                texts.push_back(m.text);
        return texts;
    }

    // The mask of a document's log: held-back messages of every severity
    // count as important, so what scripts print is passed on.
    RecordingLog log{SEVERITY_MASK_DOCUMENT};
    HGRAMMAR hGrammar = nullptr;
    HBYTEARRAY hArray = nullptr;
    HRESULTS hResults = nullptr;
    HSTRUCTUREMAPPER hMapper = nullptr;
    RC rcRead = 99;
    RC rc = 99;
    BOOL bFailed = 2;

private:
    // What the writer writes into a file.
    template <typename Writer>
    static std::string Written(Writer write)
    {
        TempDir dir;
        std::string path = dir.file("written");
        HGIO hGio = nullptr;
        EXPECT_EQ(GioCreateFile(&hGio), 0u);
        EXPECT_EQ(GioOpenFile(hGio, GIO_WRITE | GIO_TRUNCATE, path.c_str()), 0u);
        EXPECT_EQ(write(hGio), 0u);
        GioClose(hGio);
        GioDestroy(hGio);
        return ReadFile(path);
    }

    HGRAMMARMANAGER m_hManager = nullptr;
};

} // namespace vxtest
