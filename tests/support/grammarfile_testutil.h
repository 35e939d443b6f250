// Shared by the tests of the grammar file reader, writer and the grammar
// list reader: a Log that records its messages, String holders, and a
// process-wide set-up of the XML library and the string factory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "coreenvironment.h"
#include "grammar.h"
#include "grammarholder.h"
#include "grammarmanager.h"
#include "log.h"
#include "recordinglog.h"
#include "stringholder.h"
#include "structure.h"
#include "structureelement.h"
#include "structurereader.h"
#include "testsupport.h"
#include "rc.h"
#include "stringfactory.h"
#include "trace.h"
#include "wykstring.h"
#include "xmlwriter.h"

namespace grammarfile_test {

// XMLParserInit once per test program, the string factory, and the default
// trace recorded in memory (Traces::Contains) so tests can check a trace:
// the shared set-up of tests/support.
using Traces = vxtest::TraceLines;

using Str = vxtest::Str;

inline std::string Text(HSTRING h)
{
    if (h == nullptr)
        return "<null>";
    const char *psz = nullptr;
    if (StringQueryUTF8String(h, &psz) != 0)
        return "<error>";
    return psz != nullptr ? psz : "";
}

using RecordingLog = vxtest::RecordingLog;

// A grammar fixture, relative to tests/fixtures/grammars.
inline std::string Fixture(const std::string &relative)
{
    return vxtest::FixturePath("grammars/" + relative);
}

// The grammar file schema in the source tree.
inline std::string Schema()
{
    return std::string(VX_SOURCE_DIR) + "/resources/grammar.xsd";
}

// Every fixture grammar that is meant to read: the format grammars, the
// synthetic ones and the round-trip ones, sorted.
inline std::vector<std::string> ValidFixtures()
{
    std::vector<std::string> paths;
    for (const char *pszFolder : {"grammars", "grammars/synthetic", "grammars/roundtrip"}) {
        std::error_code ec;
        for (const std::filesystem::directory_entry &e :
             std::filesystem::directory_iterator(vxtest::FixturePath(pszFolder), ec))
            if (e.path().extension() == ".grammar")
                paths.push_back(e.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A manager with one grammar in it (both released at the end) that reads
// grammar files.
class GrammarHolder : public vxtest::GrammarHolder {
public:
    // Reads the file into the grammar.
    RC Read(const std::string &path, HLOG hLog = nullptr, char *pszVersion = nullptr, const char *pszSchema = nullptr,
            BOOL bHeaderOnly = FALSE)
    {
        Str hPath(path);
        return GrammarReadFromFile(get(), pszVersion, hPath, pszSchema, hLog, bHeaderOnly);
    }

    // The top-level structure of that name, or NULL.
    HSTRUCTURE Structure(const std::string &name) const
    {
        Str hName(name);
        HSTRUCTURE h = nullptr;
        BOOL bFound = FALSE;
        GrammarQueryNodeByName(get(), hName, &h, &bFound);
        return bFound ? h : nullptr;
    }
};

// The element of that name in the structure, or NULL.
inline HSTRUCTUREELEMENT Element(HSTRUCTURE hStructure, const std::string &name)
{
    if (hStructure == nullptr)
        return nullptr;
    Str hName(name);
    HSTRUCTUREELEMENT h = nullptr;
    BOOL bFound = FALSE;
    StructureQueryElementByName(hStructure, hName, &h, &bFound);
    return bFound ? h : nullptr;
}

// The structure a structure-type element embeds, by the element's name.
inline HSTRUCTURE Nested(HSTRUCTURE hStructure, const std::string &name)
{
    HSTRUCTUREELEMENT h = Element(hStructure, name);
    HSTRUCTURE hNested = nullptr;
    if (h != nullptr)
        StructureElementStructureQueryStructure(h, &hNested);
    return hNested;
}

inline std::string StructureName(HSTRUCTURE h)
{
    HSTRING hName = nullptr;
    if (h != nullptr)
        StructureQueryName(h, &hName);
    return Text(hName);
}

inline std::string ElementName(HSTRUCTUREELEMENT h)
{
    HSTRING hName = nullptr;
    if (h != nullptr)
        StructureElementQueryName(h, &hName);
    return Text(hName);
}

// A grammar file in a temporary folder, made from a document text.
class TempGrammar {
public:
    explicit TempGrammar(const std::string &text, const std::string &name = "test.grammar")
        : m_path(m_dir.file(name))
    {
        vxtest::WriteFile(m_path, text);
    }
    const std::string &path() const { return m_path; }
    const vxtest::TempDir &dir() const { return m_dir; }

private:
    vxtest::TempDir m_dir;
    std::string m_path;
};

// A grammar document around the given structures (inside grammar).
inline std::string Document(const std::string &body, const std::string &grammarAttributes = "name=\"Test\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n<grammar " + grammarAttributes +
           ">\n" + body + "\n</grammar>\n</zelm>\n";
}

} // namespace grammarfile_test
