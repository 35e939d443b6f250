// Files read as the program reads large ones (a stream storage, copied from
// a mapping) stay safe to read after another program shortens them,
// whatever a grammar's script did to the bus error handler: Python's
// faulthandler puts its own in front and hands a fault back by raising the
// signal again.  Reads past the cut give 16, never the end of the process.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "recordsgrammar.h"
#include "scriptenvironment.h"
#include "testsupport.h"

namespace {

// The records the grammar maps: a first number, then records of a kind, a
// size and 92 bytes of payload, no byte 0.
std::string Records(int cRecords)
{
    std::string bytes("\x01\x02\x03\x04", 4);
    for (int i = 0; i < cRecords; ++i) {
        const unsigned kind = static_cast<unsigned>(i) | 0x01010101u;
        bytes.append(reinterpret_cast<const char *>(&kind), 4);
        bytes.append("\x5c\x00\x00\x01", 4);
        bytes.append(92, static_cast<char>(0x5a));
    }
    return bytes;
}

// A grammar read from its file, a byte array over the file opened for
// reading as a stream, a mapper; every message recorded.
class StreamMapping {
public:
    StreamMapping(const std::string &grammarPath, const std::string &filePath)
    {
        EXPECT_EQ(GrammarManagerCreate(&m_hManager), 0u);
        HSTRING hPath = nullptr;
        EXPECT_EQ(StringCreateFromUtf8String(&hPath, nullptr, grammarPath.c_str()), 0u);
        EXPECT_EQ(GrammarManagerReadGrammarFile(m_hManager, nullptr, hPath, log.log(), &m_hGrammar), 0u);
        StringDestroy(hPath);
        HGIO hGio = nullptr;
        EXPECT_EQ(GioCreateFile(&hGio), 0u);
        EXPECT_EQ(GioOpenFile(hGio, GIO_READ, filePath.c_str()), 0u);
        HBYTESTORAGE hStorage = nullptr;
        EXPECT_EQ(ByteStorageCreateFromFile(&hStorage, hGio), 0u);
        GioDestroy(hGio);
        EXPECT_EQ(ByteArrayCreate(&hArray), 0u);
        EXPECT_EQ(ByteArrayAppend(hArray, hStorage), 0u);
        ByteStorageDestroy(hStorage);
        EXPECT_EQ(ByteViewCreate(&hView, hArray), 0u);
    }
    ~StreamMapping()
    {
        ByteViewDestroy(hView);
        ByteArrayDestroy(hArray);
        if (m_hGrammar != nullptr) {
            GrammarManagerUnregisterGrammar(m_hManager, nullptr, m_hGrammar);
            GrammarDestroy(m_hGrammar);
        }
        GrammarManagerDestroy(m_hManager);
    }
    StreamMapping(const StreamMapping &) = delete;
    StreamMapping &operator=(const StreamMapping &) = delete;

    // Maps the whole array on a thread, as the program does; the run's code.
    RC Map()
    {
        HRESULTS hResults = nullptr;
        HSTRUCTUREMAPPER hMapper = nullptr;
        EXPECT_EQ(ResultsCreate(&hResults), 0u);
        EXPECT_EQ(StructureMapperCreate(&hMapper, m_hGrammar, hArray, log.src()), 0u);
        struct Run {
            HSTRUCTUREMAPPER hMapper;
            HRESULTS hResults;
            RC rc;
            BOOL bFailed;
        } run{hMapper, hResults, 99, FALSE};
        pthread_t thread;
        EXPECT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void *p) -> void * {
                          auto *r = static_cast<Run *>(p);
                          r->rc = StructureMapperProcessFile(r->hMapper, r->hResults, &r->bFailed);
                          return nullptr;
                      },
                      &run),
                  0);
        pthread_join(thread, nullptr);
        StructureMapperDestroy(hMapper);
        ResultsDestroy(hResults);
        return run.rc;
    }

    // What an access of the view gives: its code, and the bytes on success.
    std::pair<RC, std::string> Read(UINT64 pos, UINT64 cb)
    {
        BYTEARRAYRANGE range{pos, cb};
        const BYTE *p = nullptr;
        const RC rc = ByteViewAccess(hView, &range, &p);
        return {rc, rc == RC_SUCCESS ? std::string(reinterpret_cast<const char *>(p), cb) : std::string()};
    }

    vxtest::RecordingLog log{SEVERITY_MASK_DOCUMENT};
    HBYTEARRAY hArray = nullptr;
    HBYTEVIEW hView = nullptr;

private:
    HGRAMMARMANAGER m_hManager = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
};

const off_t kCut = 10050;

// The grammar's script enables faulthandler during the run; afterwards
// another program shortens the file and the user reads past the cut (the
// end of the file in the hex view), then maps again.
TEST(MappedReadGuard, FaulthandlerOfAScriptLeavesAShortenedFileReadable)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    const std::string bytes = Records(1000);
    const std::string path = dir.file("crash.fhx");
    vxtest::WriteFile(path, bytes);
    StreamMapping m(vxtest::FixturePath("scripted/faulthandler.grammar"), path);
    ASSERT_EQ(m.Read(0, 16).first, RC_SUCCESS); // the file is mapped now
    EXPECT_EQ(m.Map(), RC_SUCCESS);
    ASSERT_EQ(::truncate(path.c_str(), kCut), 0);
    EXPECT_EQ(m.Read(bytes.size() - 10, 10).first, RC_FILE_READ);
    EXPECT_EQ(m.Read(kCut - 50, 50), std::make_pair(RC(RC_SUCCESS), bytes.substr(kCut - 50, 50)));
    // The run reads up to the cut and ends as without the script.
    EXPECT_EQ(m.Map(), RC_FILE_READ);
}

// A script that enables faulthandler, shortens the file and reads past the
// cut itself: the fault comes while faulthandler's handler is in front,
// which hands it back by raising the signal again.
TEST(MappedReadGuard, AFaultWhileFaulthandlerIsInFrontIsTheCopysFault)
{
    vxtest::TraceCapture trace;
    vxtest::TempDir dir;
    const std::string bytes = Records(1000);
    const std::string path = dir.file("data.bin");
    vxtest::WriteFile(path, bytes);
    const std::string script = "import faulthandler, os\n"
                               "faulthandler.enable(open(os.devnull, \"w\"))\n"
                               "os.truncate(\"" +
                               path + "\", " + std::to_string(kCut) +
                               ")\n"
                               "seen = currentMapper.getCurrentByteView().readByte(90000)\n"
                               "print(\"read past the cut:\", seen)";
    vxtest::WriteFile(dir.file("cut.grammar"), vxtest::RecordsGrammar("Python", script));
    StreamMapping m(dir.file("cut.grammar"), path);
    ASSERT_EQ(m.Read(0, 16).first, RC_SUCCESS);
    EXPECT_EQ(m.Map(), RC_FILE_READ);
    // The script's read found nothing there (the readers give 0 then).
    bool bPrinted = false;
    for (const auto &msg : m.log.messages)
        bPrinted = bPrinted || msg.text == "Python: 'read past the cut: 0'";
    EXPECT_TRUE(bPrinted);
    EXPECT_EQ(m.Read(bytes.size() - 10, 10).first, RC_FILE_READ);
    EXPECT_EQ(m.Read(kCut - 50, 50), std::make_pair(RC(RC_SUCCESS), bytes.substr(kCut - 50, 50)));
}

} // namespace
