// The process set-up that the grammar file, mapping and other core tests
// share: the default trace recorded into TraceLines, the XML library and the
// string factory.  Including this header registers it once per test program.
#pragma once

#include <gtest/gtest.h>

#include "stringfactory.h"
#include "trace.h"
#include "tracecapture.h"
#include "xmlwriter.h"

namespace vxtest {

class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        TRACE_PARAMS params = {nullptr, TRACE_INFO, &TraceLines::Record, nullptr};
        TraceInit(nullptr, &params);
        XMLParserInit();
        StringFactoryInit(&m_hModule, nullptr);
    }
    void TearDown() override
    {
        if (m_hModule != nullptr)
            StringFactoryTerminate(m_hModule);
        TraceTerminate(nullptr);
    }

private:
    HSTRINGFACTORYMODULE m_hModule = nullptr;
};

inline ::testing::Environment *const g_pCoreEnvironment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

} // namespace vxtest
