// Shared by the grammar model's tests: trace capture, a recording Log,
// String and grammar holders, and recorders for listeners and wrappers.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lengthdata_int.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "grammarscript.h"
#include "log.h"
#include "recordinglog.h"
#include "stringholder.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "tracecapture.h"
#include "wykstring.h"

namespace gtest_grammar {

// Every trace line's formatted text, for tests that expect a message (kept
// by the shared recorder of tests/support).
class TraceCapture : public ::testing::Environment {
public:
    void SetUp() override
    {
        TRACE_PARAMS params = {nullptr, TRACE_INFO, &vxtest::TraceLines::Record, nullptr};
        ASSERT_EQ(TraceInit(nullptr, &params), 0u);
    }
    void TearDown() override { TraceTerminate(nullptr); }

    static void Clear() { vxtest::TraceLines::Clear(); }
    static bool Contains(const std::string &text) { return vxtest::TraceLines::Contains(text); }
};

inline ::testing::Environment *const g_pTraceCapture = ::testing::AddGlobalTestEnvironment(new TraceCapture);

using Str = vxtest::Str;

inline std::string Text(HSTRING h)
{
    if (h == nullptr)
        return "<null>";
    const char *psz = nullptr;
    if (StringQueryUTF8String(h, &psz) != 0 || psz == nullptr)
        return "<error>";
    return psz;
}

inline std::string ElementName(HSTRUCTUREELEMENT h)
{
    HSTRING hName = nullptr;
    StructureElementQueryName(h, &hName);
    return Text(hName);
}

inline std::string StructureName(HSTRUCTURE h)
{
    HSTRING hName = nullptr;
    StructureQueryName(h, &hName);
    return Text(hName);
}

// One recorded announcement of any level.
struct Event {
    char level; // 'L' listener, 'S' structure wrapper, 'E' element wrapper
    int will;
    int code;
    unsigned long long flags;
    bool operator==(const Event &o) const
    {
        return level == o.level && will == o.will && code == o.code && flags == o.flags;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Event &e)
{
    return os << e.level << "(" << e.will << "," << e.code << "," << e.flags << ")";
}

// Records listener events and wrapper callbacks in one sequence; can fail
// the n-th will of a listener.
struct Recorder {
    std::vector<Event> events;
    std::vector<HSTRUCTUREELEMENT> inserted;
    int failWillAt = -1; // index among listener wills, -1 never
    int listenerWills = 0;
    RC failCode = 8;

    static RC Listener(HGRAMMAR, GRAMMAR_CHANGE_DATA *pData, void *pUser)
    {
        Recorder *p = static_cast<Recorder *>(pUser);
        if (pData->will && p->listenerWills++ == p->failWillAt)
            return p->failCode;
        p->events.push_back({'L', pData->will, static_cast<int>(pData->event), pData->flags});
        if (pData->event == GRAMMAR_CHANGE_ELEMENT_INSERTED)
            p->inserted.push_back(pData->element);
        return 0;
    }
    static Recorder *&Current()
    {
        static Recorder *s_p = nullptr;
        return s_p;
    }
    static RC StructureChange(HSTRUCTURE, BOOL bWill, STRUCTURE_CHANGE change)
    {
        if (Current() != nullptr)
            Current()->events.push_back({'S', bWill, static_cast<int>(change), 0});
        return 0;
    }
    static RC ElementChange(HSTRUCTUREELEMENT, BOOL bWill, STRUCTURE_ELEMENT_CHANGE change)
    {
        if (Current() != nullptr)
            Current()->events.push_back({'E', bWill, static_cast<int>(change), 0});
        return 0;
    }
    std::vector<Event> Listened() const
    {
        std::vector<Event> out;
        for (const Event &e : events) {
            if (e.level == 'L')
                out.push_back(e);
        }
        return out;
    }
    void Clear()
    {
        events.clear();
        inserted.clear();
    }
};

// Counts how often each wrapper object's destroy callback ran.
struct WrapperCounts {
    static std::map<void *, int> &Destroyed()
    {
        static std::map<void *, int> s_map;
        return s_map;
    }
    static RC Destroy(void *pWrapper)
    {
        ++Destroyed()[pWrapper];
        return 0;
    }
    static int Of(void *pWrapper)
    {
        auto it = Destroyed().find(pWrapper);
        return it == Destroyed().end() ? 0 : it->second;
    }
};

using RecordingLog = vxtest::RecordingLog;

// An expression service for tests: texts with an "x" name a variable (an
// evaluator is made and counted), "4*" does not parse (80), "1/0" fails to
// evaluate (81), anything else is a decimal constant or one of "a*b".
class FakeExpressions {
public:
    FakeExpressions() { ExpressionServiceInstall(&s_service); }
    ~FakeExpressions() { ExpressionServiceInstall(nullptr); }
    FakeExpressions(const FakeExpressions &) = delete;
    FakeExpressions &operator=(const FakeExpressions &) = delete;
    static int &Live()
    {
        static int s_live = 0;
        return s_live;
    }

private:
    static RC Parse(HSTRING hText, HLOGSRC, HEXPRESSIONEVALUATOR *phEvaluator, BOOL *pbHasVariables, INT64 *pValue,
                    BOOL *pbParsed)
    {
        std::string text = Text(hText);
        *pbParsed = FALSE;
        if (text == "4*" || text.empty())
            return 80;
        *pbParsed = TRUE;
        if (text.find('x') != std::string::npos || text.find("count") != std::string::npos) {
            if (*phEvaluator == nullptr) {
                *phEvaluator = reinterpret_cast<HEXPRESSIONEVALUATOR>(new int(0));
                ++Live();
            }
            *pbHasVariables = TRUE;
            return 0;
        }
        if (text == "1/0")
            return 81;
        *pbHasVariables = FALSE;
        size_t star = text.find('*');
        if (star != std::string::npos)
            *pValue = std::stoll(text.substr(0, star)) * std::stoll(text.substr(star + 1));
        else
            *pValue = std::stoll(text);
        return 0;
    }
    static RC Destroy(HEXPRESSIONEVALUATOR h)
    {
        delete reinterpret_cast<int *>(h);
        --Live();
        return 0;
    }
    static constexpr EXPRESSION_SERVICE s_service = {Parse, Destroy};
};

// A manager and one grammar in it, released in the order that frees both
// (the caller's grammar reference, the registration, the manager).
class GrammarFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceCapture::Clear();
        ASSERT_EQ(GrammarManagerCreate(&manager), 0u);
        ASSERT_EQ(GrammarCreate(&grammar, manager), 0u);
        ASSERT_EQ(GrammarQueryRootNode(grammar, &root), 0u);
    }
    void TearDown() override
    {
        Recorder::Current() = nullptr;
        if (grammar != nullptr) {
            GrammarDestroy(grammar);
            GrammarManagerUnregisterGrammar(manager, nullptr, grammar);
        }
        GrammarManagerDestroy(manager);
    }
    // A new top-level structure of that name; the caller keeps no reference.
    HSTRUCTURE AddTopLevel(const char *pszName)
    {
        HSTRUCTURE h = nullptr;
        EXPECT_EQ(StructureCreate(&h, grammar), 0u);
        Str name(pszName);
        EXPECT_EQ(StructureSetName(h, name), 0u);
        EXPECT_EQ(GrammarAddNode(grammar, h), 0u);
        StructureDestroy(h);
        return h;
    }
    // A binary element appended to the structure; the structure holds it.
    HSTRUCTUREELEMENT AddBinary(HSTRUCTURE hStructure, const char *pszName, INT64 length,
                                LENGTH_UNIT unit = LENGTH_UNIT_BYTES, bool bUnused = false)
    {
        Str name(pszName);
        HSTRUCTUREELEMENT h = nullptr;
        EXPECT_EQ(StructureElementCreate(&h, ELEMENT_BINARY, name, TRUE), 0u);
        EXPECT_EQ(StructureElementBinarySetLength(h, length, nullptr, unit), 0u);
        if (bUnused) {
            EXPECT_EQ(StructureElementSetUnused(h, TRUE), 0u);
        }
        EXPECT_EQ(StructureAppendElement(hStructure, h, nullptr), 0u);
        StructureElementDestroy(h);
        return h;
    }
    // A nested structure appended to hStructure; returns the new structure.
    HSTRUCTURE AddNested(HSTRUCTURE hStructure, const char *pszName)
    {
        HSTRUCTURE h = nullptr;
        EXPECT_EQ(StructureCreate(&h, grammar), 0u);
        Str name(pszName);
        EXPECT_EQ(StructureSetName(h, name), 0u);
        HSTRUCTUREELEMENT hElement = nullptr;
        EXPECT_EQ(StructureElementCreateStructure(&hElement, h), 0u);
        EXPECT_EQ(StructureAppendElement(hStructure, hElement, nullptr), 0u);
        StructureElementDestroy(hElement);
        StructureDestroy(h);
        return h;
    }
    std::vector<std::string> Names(HSTRUCTURE hStructure)
    {
        std::vector<std::string> out;
        int count = 0;
        StructureQueryElementCount(hStructure, &count);
        for (int i = 0; i < count; ++i) {
            HSTRUCTUREELEMENT h = nullptr;
            StructureQueryElementByIndex(hStructure, i, &h);
            out.push_back(ElementName(h));
        }
        return out;
    }

    HGRAMMARMANAGER manager = nullptr;
    HGRAMMAR grammar = nullptr;
    HSTRUCTURE root = nullptr;
};

} // namespace gtest_grammar
