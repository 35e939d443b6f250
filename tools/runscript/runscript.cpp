// runscript [--lua|--python] [--global-log] [--mask HEX] FILE
//
// Runs FILE (- for standard input) as a Lua (the default) or Python script in
// a script engine whose LogSrc writes into a Log with the documents' mask
// 0xFFFFFFFF8000003F (or HEX).  Every message the Log passes is printed on
// standard output as one line MODULE|number|severity|text, newlines in the
// text shown as \n.  With --global-log the script global `log` is that
// LogSrc (class "LogSrc").  The script is loaded and evaluated; then one
// line RET|type|value is printed per value the script returned (type in
// lower case: float, boolean, string, none), and finally RC|n with the code
// of the first step that failed (0 when none did).
// Exit status: 0 once RC|n is printed, 2 for bad arguments or a file that
// cannot be read.  VX_TRACE=1 in the environment prints the trace on
// standard error.
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script.h"

namespace {

std::string _Escaped(const char *psz)
{
    std::string text;
    for (const char *p = psz; *p != '\0'; p++) {
        if (*p == '\n')
            text += "\\n";
        else
            text += *p;
    }
    return text;
}

RC _DestCreate(void **ppHandle, void *)
{
    *ppHandle = nullptr;
    return RC_SUCCESS;
}

RC _DestWrite(void *, const LOG_POS *, const char *pszModule, const char *pszText, LOG_SEVERITY severity, int number,
              BOOL)
{
    std::printf("%s|%d|%d|%s\n", pszModule != nullptr ? pszModule : "", number, static_cast<int>(severity),
                _Escaped(pszText != nullptr ? pszText : "").c_str());
    std::fflush(stdout);
    return RC_SUCCESS;
}

// The destination takes whatever the Log lets through.
RC _DestMask(void *, WYKFLAGS *pMask)
{
    *pMask = ~0ull;
    return RC_SUCCESS;
}

const LOGDEST_FUNCTIONS s_destFunctions = {_DestCreate, nullptr, _DestWrite, nullptr,
                                           nullptr,     nullptr, nullptr,    _DestMask};

RC _TraceToStderr(void *, const char *pszFormat, va_list args)
{
    std::vfprintf(stderr, pszFormat, args);
    std::fputc('\n', stderr);
    return RC_SUCCESS;
}

int _Usage()
{
    std::fprintf(stderr, "usage: runscript [--lua|--python] [--global-log] [--mask HEX] FILE\n");
    return 2;
}

bool _ReadAll(const char *pszFile, std::string *pText)
{
    FILE *f = std::strcmp(pszFile, "-") == 0 ? stdin : std::fopen(pszFile, "rb");
    if (f == nullptr)
        return false;
    char buffer[65536];
    size_t cb = 0;
    while ((cb = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        pText->append(buffer, cb);
    bool bOk = std::ferror(f) == 0;
    if (f != stdin)
        std::fclose(f);
    return bOk;
}

// The shortest text that reads back as the same number.
std::string _NumberText(double d)
{
    char sz[64];
    auto result = std::to_chars(sz, sz + sizeof sz, d);
    return std::string(sz, result.ptr);
}

void _PrintReturned(HVALUE hValue)
{
    VALUE_TYPE type = VALUE_TYPE_NONE;
    ValueQueryType(hValue, &type);
    std::string typeName = ValueTypeString(type);
    for (char &c : typeName)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string text;
    if (type == VALUE_TYPE_FLOAT) {
        double d = 0;
        ValueQueryNumberFloat(hValue, &d);
        text = _NumberText(d);
    } else if (type == VALUE_TYPE_BOOLEAN) {
        BOOL b = FALSE;
        ValueQueryBoolean(hValue, &b);
        text = b ? "true" : "false";
    } else if (type == VALUE_TYPE_STRING) {
        HSTRING hString = nullptr;
        const char *psz = nullptr;
        if (ValueQueryString(hValue, &hString) == RC_SUCCESS && hString != nullptr &&
            StringQueryUTF8String(hString, &psz) == RC_SUCCESS)
            text = _Escaped(psz);
    }
    std::printf("RET|%s|%s\n", typeName.c_str(), text.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    SCRIPT_LANGUAGE language = SCRIPT_LANGUAGE_LUA;
    bool bGlobalLog = false;
    WYKFLAGS mask = SEVERITY_MASK_DOCUMENT;
    const char *pszFile = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--lua") == 0)
            language = SCRIPT_LANGUAGE_LUA;
        else if (std::strcmp(argv[i], "--python") == 0)
            language = SCRIPT_LANGUAGE_PYTHON;
        else if (std::strcmp(argv[i], "--global-log") == 0)
            bGlobalLog = true;
        else if (std::strcmp(argv[i], "--mask") == 0) {
            if (++i >= argc)
                return _Usage();
            const char *psz = argv[i];
            if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
                psz += 2;
            char *pEnd = nullptr;
            errno = 0;
            mask = std::strtoull(psz, &pEnd, 16);
            if (*psz == '\0' || *pEnd != '\0' || errno != 0 || *psz == '-' || *psz == '+')
                return _Usage();
        } else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return _Usage();
        else if (pszFile == nullptr)
            pszFile = argv[i];
        else
            return _Usage();
    }
    if (pszFile == nullptr)
        return _Usage();
    std::string source;
    if (!_ReadAll(pszFile, &source)) {
        std::fprintf(stderr, "runscript: cannot read '%s'\n", pszFile);
        return 2;
    }

    const char *pszTrace = std::getenv("VX_TRACE");
    bool bTrace = pszTrace != nullptr && pszTrace[0] != '\0' && std::strcmp(pszTrace, "0") != 0;
    TRACE_PARAMS trace = {nullptr, bTrace ? TRACE_INFO : TRACE_OFF, bTrace ? _TraceToStderr : nullptr, nullptr};
    TraceInit(nullptr, &trace);
    HSTRINGFACTORYMODULE hFactoryModule = nullptr;
    StringFactoryInit(&hFactoryModule, VX_DEFAULT_RESOURCE_DIR);

    HLOG hLog = nullptr;
    HLOGDEST hDest = nullptr;
    HLOGSRC hSrc = nullptr;
    HSCRIPTENGINEMODULE hModule = nullptr;
    HSCRIPTENGINE hEngine = nullptr;
    HSTRING hSource = nullptr;
    RC rc = RC_SUCCESS;
    do {
        if ((rc = LogCreate(&hLog)) != RC_SUCCESS || (rc = LogDestCreate(&hDest, nullptr, &s_destFunctions, nullptr)) ||
            (rc = LogAttachDest(hLog, hDest)) != RC_SUCCESS || (rc = LogSetSeverityMask(hLog, mask)) != RC_SUCCESS ||
            (rc = LogSrcCreate(&hSrc)) != RC_SUCCESS || (rc = LogAttachSrc(hLog, hSrc)) != RC_SUCCESS)
            break;
        if ((rc = ScriptEngineInit(&hModule, language, nullptr)) != RC_SUCCESS ||
            (rc = ScriptEngineCreate(&hEngine, language, hSrc, nullptr)) != RC_SUCCESS)
            break;
        if (bGlobalLog && (rc = ScriptEngineSetWrappedObjectVarSimple(hEngine, "log", "LogSrc", hSrc)) != RC_SUCCESS)
            break;
        // Script text is handed on as C text: a NUL byte would cut it short
        // without a word, so such a file is refused.
        size_t iNul = source.find('\0');
        if (iNul != std::string::npos) {
            std::fprintf(stderr, "runscript: '%s' holds a NUL byte at offset %zu\n", pszFile, iNul);
            rc = RC_INVALID_PARAMETER;
            break;
        }
        if (source.size() > 0x7FFFFFFF) {
            std::fprintf(stderr, "runscript: '%s' is too large\n", pszFile);
            rc = RC_OUT_OF_RANGE;
            break;
        }
        if ((rc = StringCreate(&hSource, nullptr)) != RC_SUCCESS ||
            (rc = StringSetUtf8StringWithLength(hSource, source.data(), static_cast<int>(source.size()))) !=
                RC_SUCCESS)
            break;
        if ((rc = ScriptEngineLoad(hEngine, hSource)) != RC_SUCCESS || (rc = ScriptEngineEvaluate(hEngine)) != RC_SUCCESS)
            break;
        const GROWARRAY *pValues = nullptr;
        if ((rc = ScriptEngineQueryReturnedValues(hEngine, &pValues)) != RC_SUCCESS)
            break;
        for (int i = 0; pValues != nullptr && i < pValues->cUsedEntries; i++)
            _PrintReturned(*static_cast<HVALUE *>(GrowArrayEntry(pValues, i)));
    } while (false);
    if (hSource != nullptr)
        StringDestroy(hSource);
    // Output still waiting for its newline is written when the engine ends,
    // before the code line.
    if (hEngine != nullptr)
        ScriptEngineDestroy(hEngine);
    std::printf("RC|%u\n", rc);
    std::fflush(stdout);
    if (hModule != nullptr)
        ScriptEngineTerminate(hModule);
    if (hSrc != nullptr)
        LogSrcDestroy(hSrc);
    if (hLog != nullptr)
        LogDestroy(hLog);
    if (hDest != nullptr)
        LogDestDestroy(hDest);
    if (hFactoryModule != nullptr)
        StringFactoryTerminate(hFactoryModule);
    TraceTerminate(nullptr);
    return 0;
}
