// Fuzz target "grammarreader": any bytes read as a grammar file.
//
// Input: the whole input is the document, read from a memory Gio
// (GrammarRead) into an empty grammar.  Its last byte also picks two extras,
// so that the seed files (which end in a line feed) and most mutations take
// the plain path: a multiple of 8 (a trailing blank, say) validates against
// resources/grammar.xsd, which costs a schema parse per input; 8k + 1 (a
// trailing tab) also reads the header alone from a file.
//
// Checked: every read gives a documented code, logs under its own module
// and number, and leaves the caller's version buffer alone unless it
// succeeds (then the version is terminated UTF-8 of at most 19
// characters); a refusal logs at least one message.  The grammar
// of a successful read is written by key, read back without failure and
// written again to the very same bytes (the writer's promise), and written
// by name without failure; what a failed read left is written both ways
// without failure.  Everything is released each time, so the leak check
// sees what a read or write leaves behind.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_memoryfile.h"
#include "gio.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "log.h"
#include "mem.h"
#include "rc.h"
#include "structurereader.h"
#include "structurewriter.h"
#include "wykstring.h"

namespace vxfuzz {
namespace grammarreader_detail {

// The schema the registry validates against.
inline const char *SchemaPath()
{
#ifdef VX_SOURCE_DIR
    return VX_SOURCE_DIR "/resources/grammar.xsd";
#else
    return "resources/grammar.xsd";
#endif
}

// The messages a read may log: the reader's module and number, and the
// model's while it takes what was read (the expression evaluator's "EXP" 1
// for expressions that do not parse, the structures' "STR" 1 and 2000 for
// lengths).
inline bool IsReadMessage(const MessageLog::Message &m)
{
    return (m.module == "SRD" && m.number == 2000) || (m.module == "EXP" && m.number == 1) ||
           (m.module == "STR" && (m.number == 1 || m.number == 2000));
}

// A manager with one empty grammar and a recording Log; all released at
// the end.
struct Session {
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    MessageLog record;
    HLOG hLog = nullptr;

    bool Open()
    {
        if (GrammarManagerCreate(&hManager) != RC_SUCCESS || GrammarCreate(&hGrammar, hManager) != RC_SUCCESS)
            return false;
        if (!record.Open())
            return false;
        hLog = record.log();
        return true;
    }
    ~Session()
    {
        if (hGrammar != nullptr) {
            GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
            GrammarDestroy(hGrammar);
        }
        if (hManager != nullptr)
            GrammarManagerDestroy(hManager);
    }
};

struct Gio {
    HGIO h = nullptr;
    ~Gio()
    {
        if (h != nullptr)
            GioDestroy(h);
    }
};

// The codes a read documents.  Model setters refuse some values of their
// own; those are listed with the reason.
inline bool IsDocumentedReadCode(RC rc)
{
    for (RC documented : {RC_SUCCESS, RC_OUT_OF_MEMORY, RC_NOT_IMPLEMENTED, RC_INVALID_PARAMETER, RC_XML_READ,
                          RC_NO_XML_DOCTYPE, RC_WRONG_XML_DOCTYPE, RC_XML_SET_SCHEMA, RC_GRAMMAR_STRUCTURE})
        if (rc == documented)
            return true;
    // A repeat count that does not parse as an expression: the evaluator's
    // code, handed on by the setter (and logged by the evaluator).
    return rc >= 50 && rc <= 81;
}

// Well-formed UTF-8 (the reader never cuts a character).
inline bool IsUtf8(const char *psz)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(psz);
    while (*p != 0) {
        size_t n = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0)
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((p[k] & 0xC0) != 0x80)
                return false;
        p += n;
    }
    return true;
}

inline size_t CharacterCount(const char *psz)
{
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(psz); *p != 0; ++p)
        n += (*p & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Reads the document from a memory Gio into the session's grammar.
inline RC ReadFromMemory(Session &session, std::string_view document, char *pszVersion, const char *pszSchema)
{
    Gio gio;
    if (GioCreateMem(&gio.h) != RC_SUCCESS || GioOpen(gio.h, GIO_READ | GIO_WRITE | GIO_TRUNCATE, nullptr) != RC_SUCCESS ||
        GioWrite(gio.h, document.data(), document.size()) != RC_SUCCESS)
        return RC_UNKNOWN_ERROR;
    return GrammarRead(session.hGrammar, pszVersion, gio.h, pszSchema, session.hLog);
}

// The document GrammarWrite gives.
inline RC Write(HGRAMMAR hGrammar, const char *pszVersion, BOOL byId, std::string &document)
{
    document.clear();
    Gio gio;
    if (GioCreateMem(&gio.h) != RC_SUCCESS || GioOpen(gio.h, GIO_READ | GIO_WRITE | GIO_TRUNCATE, nullptr) != RC_SUCCESS)
        return RC_UNKNOWN_ERROR;
    RC rc = GrammarWrite(hGrammar, pszVersion, gio.h, byId);
    BYTEBUFFER *pBuffer = nullptr;
    if (GioQueryMemBufferRef(gio.h, &pBuffer) == RC_SUCCESS && pBuffer->pEntries != nullptr)
        document.assign(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
    return rc;
}

// Where two documents part, with some context, for a failure message.
inline std::string FirstDifference(const std::string &a, const std::string &b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    size_t from = i > 120 ? i - 120 : 0;
    return "at byte " + std::to_string(i) + ":\n  first:  ..." + Escaped(std::string_view(a).substr(from), 400) +
           "\n  second: ..." + Escaped(std::string_view(b).substr(from), 400);
}

constexpr char kUntouched = '\x5A';

inline bool VersionUntouched(const char *pszVersion)
{
    for (size_t i = 0; i < GRAMMAR_VERSION_SIZE; ++i)
        if (pszVersion[i] != kUntouched)
            return false;
    return true;
}

// The checks every read shares: a documented code, the reader's own module
// and number, the version buffer, and a message for the refusals that
// promise one.
inline bool CheckReadOutcome(RC rc, const Session &session, const char *pszVersion, std::string_view document,
                             const char *pszWhat)
{
    VX_FUZZ_CHECK(IsDocumentedReadCode(rc), pszWhat << " gave the undocumented code " << rc << " for "
                                                    << Escaped(document, 400));
    const std::string foreign = session.record.FirstForeign(&IsReadMessage);
    VX_FUZZ_CHECK(foreign.empty(), pszWhat << " logged '" << Escaped(foreign) << "' for " << Escaped(document, 400));
    if (rc != RC_SUCCESS) {
        VX_FUZZ_CHECK(VersionUntouched(pszVersion), pszWhat << " failed with " << rc
                                                             << " but wrote the version buffer");
    } else if (!VersionUntouched(pszVersion)) {
        VX_FUZZ_CHECK(std::memchr(pszVersion, 0, GRAMMAR_VERSION_SIZE) != nullptr,
                      pszWhat << ": version not terminated");
        VX_FUZZ_CHECK(IsUtf8(pszVersion) && CharacterCount(pszVersion) <= 19,
                      pszWhat << ": version '" << Escaped(pszVersion) << "'");
    }
    // The Log is all a user sees of a grammar that does not load.
    if (rc != RC_SUCCESS && rc != RC_OUT_OF_MEMORY)
        VX_FUZZ_CHECK(!session.record.messages.empty(), pszWhat << " failed with " << rc << " without a message for "
                                                            << Escaped(document, 400));
    return true;
}

// Writes the grammar by key, reads that back and writes it again: the two
// documents must be equal.  A by-name write must succeed as well.
inline bool CheckRoundTrip(HGRAMMAR hGrammar, const char *pszVersion, std::string_view input)
{
    std::string first;
    RC rc = Write(hGrammar, pszVersion, TRUE, first);
    VX_FUZZ_CHECK(rc == RC_SUCCESS, "writing by key failed with " << rc << " for " << Escaped(input, 400));

    Session again;
    VX_FUZZ_CHECK(again.Open(), "second session");
    char version[GRAMMAR_VERSION_SIZE];
    std::memset(version, kUntouched, sizeof version);
    rc = ReadFromMemory(again, first, version, nullptr);
    VX_FUZZ_CHECK(rc == RC_SUCCESS, "what the writer gave reads back with " << rc << ":\n"
                                                                            << Escaped(first, 1200) << "\nfrom "
                                                                            << Escaped(input, 400));
    if (pszVersion != nullptr)
        VX_FUZZ_CHECK(std::strcmp(version, pszVersion) == 0,
                      "version '" << Escaped(pszVersion) << "' read back as '" << Escaped(version) << "'");

    std::string second;
    rc = Write(again.hGrammar, pszVersion != nullptr ? version : nullptr, TRUE, second);
    VX_FUZZ_CHECK(rc == RC_SUCCESS, "writing again failed with " << rc);
    VX_FUZZ_CHECK(first == second, "a second write differs " << FirstDifference(first, second) << "\nfrom "
                                                             << Escaped(input, 400));

    std::string byName;
    rc = Write(hGrammar, pszVersion, FALSE, byName);
    VX_FUZZ_CHECK(rc == RC_SUCCESS, "writing by name failed with " << rc << " for " << Escaped(input, 400));
    return true;
}

} // namespace grammarreader_detail

inline bool CheckGrammarReader(const uint8_t *pData, size_t cb)
{
    using namespace grammarreader_detail;
    const std::string_view document(reinterpret_cast<const char *>(pData), cb);
    const uint8_t last = cb > 0 ? pData[cb - 1] : 0;
    const bool bValidate = last % 8 == 0;
    const bool bHeaderOnly = last % 8 == 1;

    {
        Session session;
        VX_FUZZ_CHECK(session.Open(), "session");
        char version[GRAMMAR_VERSION_SIZE];
        std::memset(version, kUntouched, sizeof version);
        RC rc = ReadFromMemory(session, document, version, bValidate ? SchemaPath() : nullptr);
        if (!CheckReadOutcome(rc, session, version, document, bValidate ? "a validating read" : "a read"))
            return false;
        if (rc == RC_SUCCESS) {
            if (!CheckRoundTrip(session.hGrammar, version, document))
                return false;
        } else {
            // What a failed read left (references it never got to bind
            // among it) is no grammar file's content, so it need not come
            // back the same; writing it must still work.
            std::string written;
            for (BOOL byId : {TRUE, FALSE}) {
                RC rcWrite = Write(session.hGrammar, nullptr, byId, written);
                VX_FUZZ_CHECK(rcWrite == RC_SUCCESS, "writing what a failed read left gave " << rcWrite);
            }
        }
    }

    if (bHeaderOnly) {
        const std::string path = MemoryFile::Fill(document);
        VX_FUZZ_CHECK(!path.empty(), "the input cannot be put in a file");
        Session session;
        VX_FUZZ_CHECK(session.Open(), "session");
        HSTRING hPath = nullptr;
        VX_FUZZ_CHECK(StringCreateFromUtf8String(&hPath, nullptr, path.c_str()) == RC_SUCCESS, "path String");
        char version[GRAMMAR_VERSION_SIZE];
        std::memset(version, kUntouched, sizeof version);
        RC rc = GrammarReadFromFile(session.hGrammar, version, hPath, nullptr, session.hLog, TRUE);
        StringDestroy(hPath);
        if (!CheckReadOutcome(rc, session, version, document, "a header read"))
            return false;
        // A header read never hands out the version.
        VX_FUZZ_CHECK(VersionUntouched(version), "a header read wrote the version buffer");
    }
    return true;
}

} // namespace vxfuzz
