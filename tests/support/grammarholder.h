// A grammar manager with one new grammar in it, both released at the end.
//
// The manager's registry and each registered grammar hold each other, so a
// test that only drops its own two references leaves both behind for good.
// The holder breaks that cycle the way the program does when a document
// closes: the caller's grammar reference, then the registration, then the
// manager.
#pragma once

#include <gtest/gtest.h>

#include "grammar.h"
#include "grammarmanager.h"
#include "rc.h"

namespace vxtest {

class GrammarHolder {
public:
    GrammarHolder()
    {
        EXPECT_EQ(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
        if (m_hManager != nullptr) {
            EXPECT_EQ(GrammarCreate(&m_hGrammar, m_hManager), RC_SUCCESS);
        }
    }
    ~GrammarHolder()
    {
        if (m_hGrammar != nullptr) {
            GrammarDestroy(m_hGrammar);
            GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
        }
        if (m_hManager != nullptr)
            GrammarManagerDestroy(m_hManager);
    }
    GrammarHolder(const GrammarHolder &) = delete;
    GrammarHolder &operator=(const GrammarHolder &) = delete;

    HGRAMMAR get() const { return m_hGrammar; }
    operator HGRAMMAR() const { return m_hGrammar; }
    HGRAMMARMANAGER manager() const { return m_hManager; }

private:
    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
};

} // namespace vxtest
