// The process set-up of the script engine tests: the trace recorded into
// TraceLines, the string factory, and both script languages (set up once per
// test program, as the application does).  At the end every engine must be
// gone, and ending the last language restores the built-in script services.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recordinglog.h"
#include "script.h"
#include "tracecapture.h"

namespace vxtest {

class ScriptEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        TRACE_PARAMS params = {nullptr, TRACE_INFO, &TraceLines::Record, nullptr};
        TraceInit(nullptr, &params);
        StringFactoryInit(&m_hFactoryModule, nullptr);
        ASSERT_EQ(ScriptEngineInit(&s_hLua, SCRIPT_LANGUAGE_LUA, nullptr), 0u);
        ASSERT_EQ(ScriptEngineInit(&s_hPython, SCRIPT_LANGUAGE_PYTHON, nullptr), 0u);
    }
    void TearDown() override
    {
        EXPECT_EQ(ScriptEngineTerminate(s_hLua), 0u);
        EXPECT_EQ(ScriptEngineTerminate(s_hPython), 0u);
        EXPECT_EQ(ScriptServicesQuery(), ScriptServicesQueryDefault());
        if (m_hFactoryModule != nullptr)
            StringFactoryTerminate(m_hFactoryModule);
        TraceTerminate(nullptr);
    }
    static inline HSCRIPTENGINEMODULE s_hLua = nullptr;
    static inline HSCRIPTENGINEMODULE s_hPython = nullptr;

private:
    HSTRINGFACTORYMODULE m_hFactoryModule = nullptr;
};

inline ::testing::Environment *const g_pScriptEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScriptEnvironment);

// An engine with a recording log, destroyed with the object.
class TestEngine {
public:
    explicit TestEngine(SCRIPT_LANGUAGE language, bool bWithLog = true)
    {
        m_rcCreate = ScriptEngineCreate(&m_hEngine, language, bWithLog ? log.src() : nullptr, nullptr);
    }
    ~TestEngine()
    {
        if (m_hEngine != nullptr) {
            EXPECT_EQ(ScriptEngineDestroy(m_hEngine), 0u);
        }
    }
    TestEngine(const TestEngine &) = delete;
    TestEngine &operator=(const TestEngine &) = delete;
    HSCRIPTENGINE get() const { return m_hEngine; }
    operator HSCRIPTENGINE() const { return m_hEngine; }
    RC createCode() const { return m_rcCreate; }

    RC Load(const std::string &source)
    {
        HSTRING hSource = nullptr;
        RC rc = StringCreateFromUtf8String(&hSource, nullptr, source.c_str());
        if (rc != 0)
            return rc;
        rc = ScriptEngineLoad(m_hEngine, hSource);
        StringDestroy(hSource);
        return rc;
    }
    // Load, then evaluate: the first failing code.
    RC Run(const std::string &source)
    {
        RC rc = Load(source);
        return rc != 0 ? rc : ScriptEngineEvaluate(m_hEngine);
    }
    // The texts of the messages logged, in order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto &m : log.messages)
            texts.push_back(m.module + "|" + std::to_string(m.severity) + "|" + m.text);
        return texts;
    }

    RecordingLog log{SEVERITY_MASK_DOCUMENT};

private:
    HSCRIPTENGINE m_hEngine = nullptr;
    RC m_rcCreate = 0;
};

// A String that is destroyed with the object.
class Text {
public:
    explicit Text(const char *psz) { StringCreateFromUtf8String(&m_h, nullptr, psz); }
    ~Text() { StringDestroy(m_h); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    operator HSTRING() const { return m_h; }

private:
    HSTRING m_h = nullptr;
};

} // namespace vxtest
