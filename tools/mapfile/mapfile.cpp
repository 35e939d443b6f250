// mapfile [--xml] [-v] [-r SCRIPT] GRAMMAR FILE
//
// Reads the grammar file, maps the whole file from the grammar's start
// structure and prints the results as indented text (XML with --xml) on
// standard output.  Lua and Python are set up, so scripted grammars map;
// -r runs the grammar's results script of that name during the mapping.  Errors of the mapping are printed on standard error;
// with -v every log message is, the debug messages of the walk included.
// Exit codes: 0 the mapping did not fail, 1 it failed (also when another
// program shortened the file while it was mapped, which is said on standard
// error), 2 bad arguments or a file that cannot be read.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base.h"
#include "script.h"
#include "structuremapper.h"
#include "structurereader.h"

namespace {

const char *const s_apszSeverity[] = {"unknown", "fatal", "error", "warning", "info", "verbose", "debug"};

// Log destination: one line per message on standard error.
RC _DestCreate(void **ppHandle, void *)
{
    *ppHandle = nullptr;
    return 0;
}

RC _DestWrite(void *, const LOG_POS *pPos, const char *pszModule, const char *pszText, LOG_SEVERITY severity,
              int number, BOOL)
{
    const char *pszSeverity = severity >= 0 && severity <= SEVERITY_DEBUG ? s_apszSeverity[severity] : "other";
    std::string where;
    if (pPos != nullptr && pPos->line > 0) {
        where = " line " + std::to_string(pPos->line);
    } else if (pPos != nullptr) {
        long long pos = pPos->filePos;
        where = pPos->unit == LENGTH_UNIT_BITS ? " at byte " + std::to_string(pos / 8) +
                                                      (pos % 8 != 0 ? ":" + std::to_string(pos % 8) : std::string())
                                                : " at byte " + std::to_string(pos);
    }
    std::fprintf(stderr, "%s %s %d%s: %s\n", pszSeverity, pszModule != nullptr ? pszModule : "-", number,
                 where.c_str(), pszText);
    return 0;
}

// The destination takes everything the Log lets through (a destination
// without this slot would cut the Log's mask to the six severities).
RC _DestMask(void *, WYKFLAGS *pMask)
{
    *pMask = ~0ull;
    return 0;
}

const LOGDEST_FUNCTIONS s_destFunctions = {_DestCreate, nullptr, _DestWrite, nullptr, nullptr, nullptr, nullptr, _DestMask};

// A Gio backend over standard output, so that large exports stream.
RC _OutCreate(HGIOBACKEND *ph)
{
    *ph = stdout;
    return 0;
}
RC _OutNothing(HGIOBACKEND) { return 0; }
RC _OutOpen(HGIOBACKEND, int, HSTRING) { return 0; }
RC _OutReopen(HGIOBACKEND, int) { return 0; }
RC _OutRead(HGIOBACKEND, void *, UINT64, UINT64 *) { return RC_FILE_READ; }
RC _OutWrite(HGIOBACKEND h, const void *p, UINT64 cb)
{
    return std::fwrite(p, 1, cb, static_cast<FILE *>(h)) == cb ? 0 : RC_FILE_WRITE;
}
RC _OutFlush(HGIOBACKEND h) { return std::fflush(static_cast<FILE *>(h)) == 0 ? 0 : RC_FILE_FLUSH; }
RC _OutSeek(HGIOBACKEND, INT64, int) { return RC_FILE_SEEK; }
RC _OutTell(HGIOBACKEND, UINT64 *) { return RC_FILE_TELL; }
const GIO_FUNCTIONS s_outFunctions = {_OutCreate, _OutNothing, _OutOpen, _OutReopen, _OutNothing,
                                      _OutRead,   _OutWrite,   _OutFlush, _OutSeek,   _OutTell};

// The trace goes nowhere: the log carries what users need.
RC _TraceSink(void *, const char *, va_list) { return 0; }

struct Job {
    HSTRUCTUREMAPPER hMapper;
    HRESULTS hResults;
    RC rc;
    BOOL bFailed;
};

void *_Map(void *p)
{
    auto *job = static_cast<Job *>(p);
    job->rc = StructureMapperProcessFile(job->hMapper, job->hResults, &job->bFailed);
    return nullptr;
}

// Makes the grammar's results script of that name the mapper's.
RC _SetResultScript(HSTRUCTUREMAPPER hMapper, HGRAMMAR hGrammar, const char *pszName)
{
    int cScripts = 0;
    RC rc = GrammarQueryScriptCount(hGrammar, &cScripts);
    for (int i = 0; rc == 0 && i < cScripts; ++i) {
        HSCRIPT hScript = nullptr;
        HSTRING hName = nullptr;
        SCRIPT_TYPE type = SCRIPT_TYPE_NONE;
        if ((rc = GrammarQueryScriptAtIndex(hGrammar, i, &hScript)) != 0 ||
            (rc = ScriptQueryName(hScript, &hName)) != 0 || (rc = ScriptQueryType(hScript, &type)) != 0)
            break;
        const char *psz = hName != nullptr ? StringGetUtf8String(hName) : nullptr;
        if (type == SCRIPT_TYPE_PROCESS_RESULTS && psz != nullptr && std::strcmp(psz, pszName) == 0)
            return StructureMapperSetProcessResultScript(hMapper, hScript);
    }
    return rc != 0 ? rc : RC_NOT_FOUND;
}

int _Usage()
{
    std::fprintf(stderr, "usage: mapfile [--xml] [-v] [-r SCRIPT] GRAMMAR FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool bXml = false, bVerbose = false;
    const char *pszResultScript = nullptr;
    const char *apszFiles[2] = {nullptr, nullptr};
    int cFiles = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xml") == 0)
            bXml = true;
        else if (std::strcmp(argv[i], "-v") == 0)
            bVerbose = true;
        else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc)
            pszResultScript = argv[++i];
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return _Usage();
        else if (cFiles < 2)
            apszFiles[cFiles++] = argv[i];
        else
            return _Usage();
    }
    if (cFiles != 2)
        return _Usage();

    TRACE_PARAMS trace = {nullptr, TRACE_OFF, _TraceSink, nullptr};
    TraceInit(nullptr, &trace);
    XMLParserInit();
    HSTRINGFACTORYMODULE hModule = nullptr;
    StringFactoryInit(&hModule, VX_DEFAULT_RESOURCE_DIR);
    HSCRIPTENGINEMODULE hLua = nullptr, hPython = nullptr;
    if (ScriptEngineInit(&hLua, SCRIPT_LANGUAGE_LUA, nullptr) != 0 ||
        ScriptEngineInit(&hPython, SCRIPT_LANGUAGE_PYTHON, nullptr) != 0)
        std::fprintf(stderr, "mapfile: the script languages cannot be set up; scripts will not run\n");

    int exitCode = 2;
    HLOG hLog = nullptr;
    HLOGDEST hDest = nullptr;
    HLOGSRC hSrc = nullptr;
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    HSTRING hPath = nullptr;
    HBYTEARRAY hArray = nullptr;
    HBYTESTORAGE hStorage = nullptr;
    HRESULTS hResults = nullptr;
    HSTRUCTUREMAPPER hMapper = nullptr;
    HGIO hOut = nullptr;
    do {
        if (LogCreate(&hLog) != 0 || LogDestCreate(&hDest, nullptr, &s_destFunctions, nullptr) != 0 ||
            LogAttachDest(hLog, hDest) != 0 || LogSrcCreate(&hSrc) != 0 || LogAttachSrc(hLog, hSrc) != 0)
            break;
        // -v: every message, the walk's debug messages included, and every
        // held-back message counts as important.
        LogSetSeverityMask(hLog, bVerbose ? SEVERITY_MASK_DOCUMENT
                                          : SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR | SEVERITY_MASK_WARNING);
        if (GrammarManagerCreate(&hManager) != 0 || StringCreateFromUtf8String(&hPath, nullptr, apszFiles[0]) != 0)
            break;
        char szVersion[GRAMMAR_VERSION_SIZE] = {0};
        RC rc = GrammarManagerReadGrammarFile(hManager, szVersion, hPath, hLog, &hGrammar);
        if (rc == RC_FILE_OPEN) {
            std::fprintf(stderr, "mapfile: cannot read grammar '%s': %s (code %u)\n", apszFiles[0],
                         FileOpenProblemText(rc), rc);
            break;
        }
        if (rc != 0) {
            std::fprintf(stderr, "mapfile: cannot read grammar '%s' (code %u)\n", apszFiles[0], rc);
            break;
        }
        if (ByteArrayCreate(&hArray) != 0)
            break;
        // A FIFO or a device as the data would never end: only a regular
        // file is mapped, the very one that was checked (through its
        // descriptor's name).
        int fd = -1;
        if ((rc = FileOpenForReading(apszFiles[1], &fd)) != 0) {
            std::fprintf(stderr, "mapfile: cannot open '%s': %s (code %u)\n", apszFiles[1], FileOpenProblemText(rc), rc);
            break;
        }
        struct stat stBefore {};
        const bool bSized = ::fstat(fd, &stBefore) == 0;
        const long long cb = bSized ? (long long)stBefore.st_size : 0;
        const std::string own = "/proc/self/fd/" + std::to_string(fd);
        if (bSized && cb > 0) {
            rc = ByteStorageCreateFromMappedFile(&hStorage, own.c_str(), BYTESTORAGE_MODE_READ);
            if (rc == 0)
                rc = ByteArrayAppend(hArray, hStorage);
        }
        ::close(fd);
        if (!bSized || rc != 0) {
            std::fprintf(stderr, "mapfile: cannot read '%s' (code %u)\n", apszFiles[1], rc);
            break;
        }
        if (ResultsCreate(&hResults) != 0 || StructureMapperCreate(&hMapper, hGrammar, hArray, hSrc) != 0)
            break;
        if (pszResultScript != nullptr && (rc = _SetResultScript(hMapper, hGrammar, pszResultScript)) != 0) {
            std::fprintf(stderr, "mapfile: no results script '%s' (code %u)\n", pszResultScript, rc);
            break;
        }
        // Deep grammars recurse deeply: map on a thread with a large stack.
        Job job = {hMapper, hResults, 0, FALSE};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256u << 20);
        pthread_t thread;
        if (pthread_create(&thread, &attr, _Map, &job) != 0) {
            pthread_attr_destroy(&attr);
            break;
        }
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        if (job.rc != 0)
            std::fprintf(stderr, "mapfile: mapping ended with code %u\n", job.rc);
        // Another program may have shortened the file while it was mapped:
        // the bytes that were gone could not be read (code 16), and the
        // results end there.
        // A file replaced by another under its name is no change: the
        // mapping kept the one that was opened.
        bool bChanged = false;
        struct stat stAfter;
        const bool bShorter = stat(apszFiles[1], &stAfter) == 0 && stAfter.st_dev == stBefore.st_dev &&
                              stAfter.st_ino == stBefore.st_ino && stAfter.st_size < cb;
        if (cb > 0 && (bShorter || job.rc == RC_FILE_READ)) {
            std::fprintf(stderr, "mapfile: '%s' changed while it was mapped (it was shortened); the results end where "
                                 "its bytes could no longer be read\n",
                         apszFiles[1]);
            bChanged = true;
        }
        if (GioCreate(&hOut, &s_outFunctions) != 0 || GioOpen(hOut, GIO_WRITE, nullptr) != 0)
            break;
        rc = ResultsExportToFile(hResults, hOut, bXml ? RESULTS_EXPORT_FORMAT_XML : RESULTS_EXPORT_FORMAT_TEXT);
        GioFlush(hOut);
        if (rc != 0) {
            std::fprintf(stderr, "mapfile: writing the results failed (code %u)\n", rc);
            exitCode = 1;
            break;
        }
        exitCode = job.rc != 0 || job.bFailed || bChanged ? 1 : 0;
    } while (false);

    if (hOut != nullptr)
        GioDestroy(hOut);
    if (hMapper != nullptr)
        StructureMapperDestroy(hMapper);
    if (hResults != nullptr)
        ResultsDestroy(hResults);
    if (hStorage != nullptr)
        ByteStorageDestroy(hStorage);
    if (hArray != nullptr)
        ByteArrayDestroy(hArray);
    if (hGrammar != nullptr) {
        GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        GrammarDestroy(hGrammar);
    }
    if (hPath != nullptr)
        StringDestroy(hPath);
    if (hManager != nullptr)
        GrammarManagerDestroy(hManager);
    if (hSrc != nullptr)
        LogSrcDestroy(hSrc);
    if (hDest != nullptr)
        LogDestDestroy(hDest);
    if (hLog != nullptr)
        LogDestroy(hLog);
    if (hLua != nullptr)
        ScriptEngineTerminate(hLua);
    if (hPython != nullptr)
        ScriptEngineTerminate(hPython);
    if (hModule != nullptr)
        StringFactoryTerminate(hModule);
    XMLParserTerminate();
    TraceTerminate(nullptr);
    return exitCode;
}
