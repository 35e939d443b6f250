// The file of records the mapping benchmarks map: records of 100 bytes,
// each of 25 number and string fields (one string's length comes from an
// earlier field by expression), the grammars that describe them, and the
// generator of the bytes.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base.h"
#include "ownership_int.h"
#include "structurereader.h"

namespace vxbench::records {

// Gives the memory freed so far back to the system: the heap's free pages
// and the blocks that big results trees leave for the next one, so that
// what comes next writes into fresh pages, as the first run of a process
// does (and two sides of a comparison start alike).
inline void TrimMemory()
{
    malloc_trim(0);
    vx::ReleaseRecycledPages();
}

// A size in a /proc file (a process's status, the memory's information), in
// bytes: the line read with the format, which takes kilobytes (0 when there
// is none).
inline double ProcStatusBytes(const char *pszPath, const char *pszFormat)
{
    double bytes = 0;
    if (FILE *pf = std::fopen(pszPath, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pf) != nullptr) {
            unsigned long long kb = 0;
            if (std::sscanf(line, pszFormat, &kb) == 1)
                bytes = double(kb) * 1024;
        }
        std::fclose(pf);
    }
    return bytes;
}

constexpr size_t kRecordSize = 100;
constexpr int kFieldsPerRecord = 25;

// 4 x u8, 4 x u16, 8 x u32, 4 x u64 (76 bytes), then four 4-byte strings and
// one whose length is the field "taglen" (always 8).
inline const char *const kFields = R"(
    <number name="b0" type="integer" length="1"/><number name="b1" type="integer" length="1"/>
    <number name="b2" type="integer" length="1"/><number name="taglen" type="integer" length="1"/>
    <number name="w0" type="integer" length="2"/><number name="w1" type="integer" length="2"/>
    <number name="w2" type="integer" length="2"/><number name="w3" type="integer" length="2" display="hex"/>
    <number name="d0" type="integer" length="4"/><number name="d1" type="integer" length="4"/>
    <number name="d2" type="integer" length="4"/><number name="d3" type="integer" length="4"/>
    <number name="d4" type="integer" length="4"/><number name="d5" type="integer" length="4"/>
    <number name="d6" type="integer" length="4"/><number name="d7" type="integer" length="4" display="hex"/>
    <number name="q0" type="integer" length="8"/><number name="q1" type="integer" length="8"/>
    <number name="q2" type="integer" length="8"/><number name="q3" type="integer" length="8"/>
    <string name="s0" type="fixed-length" length="4"/><string name="s1" type="fixed-length" length="4"/>
    <string name="s2" type="fixed-length" length="4"/><string name="s3" type="fixed-length" length="4"/>
    <string name="tag" type="fixed-length" length="taglen"/>
)";

inline const char *const kDefaults = R"( endian="little" signed="no" encoding="ISO-8859-1")";

// The records in one repeated nested structure (one walk for all).
inline std::string NestedGrammar()
{
    return std::string(R"(<zelm><grammar name="Records" start="File"><structure name="File")") + kDefaults +
           R"(><structure name="Record" repeatmax="unlimited">)" + kFields + "</structure></structure></grammar></zelm>";
}

// The records through a structure reference (one walk per record).
inline std::string ReferencedGrammar()
{
    return std::string(R"(<zelm><grammar name="Records2" start="File"><structure name="File")") + kDefaults +
           R"(><structref name="Record" structure="Record" repeatmax="unlimited"/></structure>)" +
           R"(<structure name="Record")" + kDefaults + ">" + kFields + "</structure></grammar></zelm>";
}

inline const int kFieldSizes[kFieldsPerRecord] = {1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 4, 4, 4, 4, 8};

// The records' bytes, made piece by piece: the records that follow those
// made so far.
class RecordMaker {
public:
    void Fill(BYTE *pOut, size_t cRecords)
    {
        for (size_t k = 0; k < cRecords; ++k, ++m_r) {
            BYTE *p = pOut + k * kRecordSize;
            for (size_t i = 0; i < 76; ++i) {
                m_x = m_x * 1103515245u + 12345u;
                p[i] = static_cast<BYTE>(m_x >> 16);
            }
            p[3] = 8; // taglen
            for (size_t i = 76; i < kRecordSize; ++i)
                p[i] = static_cast<BYTE>('a' + (m_r + i) % 26);
        }
    }

private:
    uint32_t m_x = 12345;
    size_t m_r = 0;
};

inline std::vector<BYTE> MakeFile(size_t cRecords)
{
    std::vector<BYTE> data(cRecords * kRecordSize);
    RecordMaker().Fill(data.data(), cRecords);
    return data;
}

// The core set up as the program sets it up (trace off, XML library,
// strings, a log), with a grammar manager that reads grammars from text.
struct GrammarWorld {
    HSTRINGFACTORYMODULE hModule = nullptr;
    HGRAMMARMANAGER hManager = nullptr;
    HLOG hLog = nullptr;
    HLOGSRC hSrc = nullptr;
    std::vector<HGRAMMAR> read;

    GrammarWorld()
    {
        TRACE_PARAMS trace = {nullptr, TRACE_OFF, &GrammarWorld::NoTrace, nullptr};
        TraceInit(nullptr, &trace);
        XMLParserInit();
        StringFactoryInit(&hModule, nullptr);
        LogCreate(&hLog);
        LogSrcCreate(&hSrc);
        LogAttachSrc(hLog, hSrc);
        GrammarManagerCreate(&hManager);
    }
    GrammarWorld(const GrammarWorld &) = delete;
    GrammarWorld &operator=(const GrammarWorld &) = delete;
    ~GrammarWorld()
    {
        for (HGRAMMAR h : read) {
            GrammarManagerUnregisterGrammar(hManager, nullptr, h);
            GrammarDestroy(h);
        }
        GrammarManagerDestroy(hManager);
        LogSrcDestroy(hSrc);
        LogDestroy(hLog);
        StringFactoryTerminate(hModule);
    }
    // A grammar read from the text (through a file of this process's own,
    // named after the prefix, so that benchmarks run side by side do not
    // overwrite each other's; removed again); the world releases it.
    HGRAMMAR Read(const std::string &text, const std::string &prefix)
    {
        std::string path = prefix + "-XXXXXX";
        const int fd = mkstemp(path.data());
        const bool bWritten = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd < 0 || close(fd) != 0 || !bWritten) {
            std::fprintf(stderr, "grammar not written to %s\n", path.c_str());
            if (fd >= 0)
                std::remove(path.c_str());
            return nullptr;
        }
        HSTRING hPath = nullptr;
        StringCreateFromUtf8String(&hPath, nullptr, path.c_str());
        HGRAMMAR h = nullptr;
        if (GrammarManagerReadGrammarFile(hManager, nullptr, hPath, hLog, &h) != 0)
            std::fprintf(stderr, "grammar not read\n");
        StringDestroy(hPath);
        std::remove(path.c_str());
        if (h != nullptr)
            read.push_back(h);
        return h;
    }
    static RC NoTrace(void *, const char *, va_list) { return 0; }
};

// A byte array over the bytes (which must outlive it).
inline HBYTEARRAY MakeArray(const std::vector<BYTE> &data)
{
    HBYTEARRAY hArray = nullptr;
    ByteArrayCreate(&hArray);
    HBYTESTORAGE hStorage = nullptr;
    ByteStorageCreateFromMemory(&hStorage, data.data(), data.size(), FALSE);
    ByteArrayAppend(hArray, hStorage);
    ByteStorageDestroy(hStorage);
    return hArray;
}

// A Gio that hands what is written to a sink and keeps nothing: the sink
// counts it, and may look at it (compare it with an expected text).  One
// such Gio at a time: a Gio's backend is made without a context.
struct GioSink {
    UINT64 cbWritten = 0;
    virtual ~GioSink() = default;
    virtual void Take(const char *, UINT64) {}
};

inline GioSink *g_pGioSink = nullptr;

inline const GIO_FUNCTIONS &SinkGioFunctions()
{
    static const GIO_FUNCTIONS s_functions = {
        [](HGIOBACKEND *ph) -> RC {
            *ph = g_pGioSink;
            return 0;
        },
        [](HGIOBACKEND) -> RC { return 0; },
        [](HGIOBACKEND, int, HSTRING) -> RC { return 0; },
        [](HGIOBACKEND, int) -> RC { return 0; },
        [](HGIOBACKEND) -> RC { return 0; },
        [](HGIOBACKEND, void *, UINT64, UINT64 *) -> RC { return RC_FILE_READ; },
        [](HGIOBACKEND h, const void *p, UINT64 cb) -> RC {
            auto *pSink = static_cast<GioSink *>(h);
            pSink->cbWritten += cb;
            pSink->Take(static_cast<const char *>(p), cb);
            return 0;
        },
        [](HGIOBACKEND) -> RC { return 0; },
        [](HGIOBACKEND, INT64, int) -> RC { return RC_FILE_SEEK; },
        [](HGIOBACKEND h, UINT64 *p) -> RC {
            *p = static_cast<GioSink *>(h)->cbWritten;
            return 0;
        },
    };
    return s_functions;
}

// A Gio open for writing into the sink (GioDestroy releases it).
inline HGIO OpenSinkGio(GioSink &sink)
{
    g_pGioSink = &sink;
    HGIO hGio = nullptr;
    GioCreate(&hGio, &SinkGioFunctions());
    GioOpen(hGio, GIO_WRITE, nullptr);
    return hGio;
}

} // namespace vxbench::records
