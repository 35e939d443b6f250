// The grammar file reader.
#include "structurereader.h"

#include "grammar.h"
#include "grammarmanager.h"
#include "grammarfile_testutil.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using grammarfile_test::RecordingLog;
using grammarfile_test::Str;

namespace {

// Each file gets its own manager, grammar and log, so nothing read from one grammar carries over
// to the next. A failed read is recorded with EXPECT and the loop goes on to the remaining files,
// while a failed create stops the whole test.
TEST(GrammarReadFromFile, Smoke)
{
    for (const char *psz : {"png.grammar", "bmp.grammar", "gif.grammar", "wav.grammar", "zip.grammar", "elf64.grammar",
                            "elf64-dynamic.grammar", "synthetic/all-kinds.grammar", "synthetic/derived.grammar",
                            "synthetic/reader-forms.grammar", "synthetic/value-forms.grammar",
                            "synthetic/writer-by-name.grammar", "synthetic/common-attributes.grammar",
                            "synthetic/bits.grammar", "synthetic/empty.grammar"}) {
        HGRAMMARMANAGER hManager = nullptr;
        ASSERT_EQ(GrammarManagerCreate(&hManager), 0u);
        HGRAMMAR hGrammar = nullptr;
        ASSERT_EQ(GrammarCreate(&hGrammar, hManager), 0u);
        RecordingLog log;
        // Zero-filled so that the printf below has a terminated string to print even when the read
        // fails before a version is stored.
        char version[20] = {0};
        RC rc = GrammarReadFromFile(hGrammar, version, Str(vxtest::FixturePath(std::string("grammars/") + psz)), nullptr,
                                    log, FALSE);
        EXPECT_EQ(rc, 0u) << psz << "\n" << log.All();
        std::printf("%s: rc %u version '%s'\n%s", psz, rc, version, log.All().c_str());
        // Teardown order matters: the grammar is unregistered while both handles are still live,
        // then destroyed ahead of its manager.
        GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        GrammarDestroy(hGrammar);
        GrammarManagerDestroy(hManager);
    }
}

} // namespace
