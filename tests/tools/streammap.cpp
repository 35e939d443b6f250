// streammap GRAMMAR FILE LENGTH
//
// For the tests: maps FILE with GRAMMAR as the program maps a large file (a
// stream storage over the file opened for reading, read from its mapping),
// then shortens FILE to LENGTH as another program would, reads its last
// byte as the hex view would at its end, and maps it again.  Prints the code
// of each step on standard output; exits 0 when it got that far.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base.h"
#include "script.h"
#include "structuremapper.h"
#include "structurereader.h"

namespace {

RC _TraceSink(void *, const char *, va_list) { return 0; }

struct Job {
    HSTRUCTUREMAPPER hMapper;
    HRESULTS hResults;
    RC rc;
    BOOL bFailed;
};

RC _Map(HGRAMMAR hGrammar, HBYTEARRAY hArray, HLOGSRC hSrc)
{
    Job job = {nullptr, nullptr, RC_INVALID_PARAMETER, FALSE};
    if (ResultsCreate(&job.hResults) != 0 || StructureMapperCreate(&job.hMapper, hGrammar, hArray, hSrc) != 0)
        return job.rc;
    pthread_t thread;
    if (pthread_create(
            &thread, nullptr,
            [](void *p) -> void * {
                auto *j = static_cast<Job *>(p);
                j->rc = StructureMapperProcessFile(j->hMapper, j->hResults, &j->bFailed);
                return nullptr;
            },
            &job) == 0)
        pthread_join(thread, nullptr);
    StructureMapperDestroy(job.hMapper);
    ResultsDestroy(job.hResults);
    return job.rc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: streammap GRAMMAR FILE LENGTH\n");
        return 2;
    }
    TRACE_PARAMS trace = {nullptr, TRACE_OFF, _TraceSink, nullptr};
    TraceInit(nullptr, &trace);
    XMLParserInit();
    HSTRINGFACTORYMODULE hModule = nullptr;
    StringFactoryInit(&hModule, VX_DEFAULT_RESOURCE_DIR);
    HSCRIPTENGINEMODULE hLua = nullptr, hPython = nullptr;
    if (ScriptEngineInit(&hLua, SCRIPT_LANGUAGE_LUA, nullptr) != 0 ||
        ScriptEngineInit(&hPython, SCRIPT_LANGUAGE_PYTHON, nullptr) != 0)
        return 3;
    HLOG hLog = nullptr;
    HLOGSRC hSrc = nullptr;
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    HSTRING hPath = nullptr;
    HGIO hGio = nullptr;
    HBYTESTORAGE hStorage = nullptr;
    HBYTEARRAY hArray = nullptr;
    HBYTEVIEW hView = nullptr;
    if (LogCreate(&hLog) != 0 || LogSrcCreate(&hSrc) != 0 || LogAttachSrc(hLog, hSrc) != 0 ||
        GrammarManagerCreate(&hManager) != 0 ||
        StringCreateFromUtf8String(&hPath, nullptr, argv[1]) != 0 ||
        GrammarManagerReadGrammarFile(hManager, nullptr, hPath, nullptr, &hGrammar) != 0 ||
        GioCreateFile(&hGio) != 0 || GioOpenFile(hGio, GIO_READ, argv[2]) != 0 ||
        ByteStorageCreateFromFile(&hStorage, hGio) != 0 || ByteArrayCreate(&hArray) != 0 ||
        ByteArrayAppend(hArray, hStorage) != 0 || ByteViewCreate(&hView, hArray) != 0)
        return 3;
    UINT64 cbArray = 0;
    ByteArrayQueryLength(hArray, &cbArray);
    std::printf("first run: code %u\n", _Map(hGrammar, hArray, hSrc));
    if (cbArray == 0 || ::truncate(argv[2], std::atoll(argv[3])) != 0)
        return 3;
    BYTEARRAYRANGE last = {cbArray - 1, 1};
    const BYTE *p = nullptr;
    std::printf("read past the cut: code %u\n", ByteViewAccess(hView, &last, &p));
    std::printf("second run: code %u\n", _Map(hGrammar, hArray, hSrc));
    std::fflush(stdout);
    ByteViewDestroy(hView);
    ByteArrayDestroy(hArray);
    ByteStorageDestroy(hStorage);
    GioDestroy(hGio);
    GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
    GrammarDestroy(hGrammar);
    StringDestroy(hPath);
    GrammarManagerDestroy(hManager);
    LogSrcDestroy(hSrc);
    LogDestroy(hLog);
    ScriptEngineTerminate(hLua);
    ScriptEngineTerminate(hPython);
    StringFactoryTerminate(hModule);
    XMLParserTerminate();
    TraceTerminate(nullptr);
    return 0;
}
