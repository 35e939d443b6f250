// The stand-in mapping run of fakemappingruntime.h.
#include "fakemappingruntime.h"

#include <gtest/gtest.h>

#include "bytearray.h"
#include "byteview.h"
#include "value.h"

namespace vxtest {

// Apart from FindGrammar, these slots find their FakeMappingRuntime through Of, then answer from
// its public fields or store what they were told there. A test therefore scripts a run by setting
// fields and checks it by reading them back. The entries are matched by position, so their order
// must stay that of the struct's members.
const MAPPING_RUNTIME_FUNCTIONS FakeMappingRuntime::s_functions = {
    QueryByteView,          QueryByteArray,     QueryLogSrc,        QueryStringFactory,
    QueryResults,           QueryGrammar,       QueryScratchValue,  CallExpressionEvaluator,
    QueryDynamicEndianness, QueryScriptEngine,  SetCurrentPosition, QueryCurrentRemainingSize,
    QueryNestingDepth,      ProcessGrammarRange, FindGrammar};

// LogCreate makes the last argument of LogDestCreate the destination's handle, and LogWrite casts
// that handle back, which is how a message reaches the list of the right object.
const LOGDEST_FUNCTIONS FakeMappingRuntime::s_logFunctions = {LogCreate, nullptr, LogWrite, nullptr,
                                                              nullptr,   nullptr, nullptr,  nullptr};

FakeMappingRuntime::FakeMappingRuntime(const std::vector<BYTE> &bytes, size_t cbPiece)
{
    // Of casts the data pointer back to the Record around it, so data must stay the Record's first
    // member.
    m_record.data.pFunctions = &s_functions;
    m_record.pOwner = this;
    EXPECT_EQ(ByteArrayCreate(&hArray), 0u);
    // With cbPiece 4, ten bytes go in as pieces of 4, 4 and 2 at offsets 0, 4 and 8. For an empty
    // vector the step may be 0, but then the loop does not run at all.
    size_t step = cbPiece == 0 ? bytes.size() : cbPiece;
    for (size_t at = 0; at < bytes.size(); at += step) {
        size_t cb = bytes.size() - at < step ? bytes.size() - at : step;
        EXPECT_EQ(ByteArrayInsertBytes(hArray, at, bytes.data() + at, cb), 0u);
    }
    EXPECT_EQ(ByteViewCreate(&hView, hArray), 0u);
    // The global qualifier is needed because the static member LogCreate hides the log library's
    // function of that name.
    EXPECT_EQ(::LogCreate(&hLog), 0u);
    EXPECT_EQ(LogDestCreate(&m_hDest, nullptr, &s_logFunctions, this), 0u);
    EXPECT_EQ(LogAttachDest(hLog, m_hDest), 0u);
    // Lets messages of every severity through to the destination, so that tests can check the
    // minor ones too.
    EXPECT_EQ(LogSetSeverityMask(hLog, SEVERITY_MASK_ALL), 0u);
    EXPECT_EQ(LogSrcCreate(&hLogSrc), 0u);
    EXPECT_EQ(LogAttachSrc(hLog, hLogSrc), 0u);
    EXPECT_EQ(ValueCreate(&hScratch), 0u);
}

FakeMappingRuntime::~FakeMappingRuntime()
{
    // The log goes before the destination attached to it, and the view before the array it was
    // created over.
    ValueDestroy(hScratch);
    LogSrcDestroy(hLogSrc);
    LogDestroy(hLog);
    LogDestDestroy(m_hDest);
    ByteViewDestroy(hView);
    ByteArrayDestroy(hArray);
}

void FakeMappingRuntime::ClearMessages()
{
    messages.clear();
    LogResetSelection(hLog);
}

std::vector<std::string> FakeMappingRuntime::Texts() const
{
    std::vector<std::string> out;
    for (const LoggedMessage &m : messages)
        out.push_back(m.text);
    return out;
}

// The handle is stored before the failure is looked up, so a slot listed in failingSlots still
// fills its output. The simple queries below work the same way.
RC FakeMappingRuntime::QueryByteView(MAPPING_RUNTIME_DATA *p, HBYTEVIEW *ph)
{
    *ph = Of(p).hView;
    return Of(p).Fails("QueryByteView");
}

RC FakeMappingRuntime::QueryByteArray(MAPPING_RUNTIME_DATA *p, HBYTEARRAY *ph)
{
    *ph = Of(p).hArray;
    return Of(p).Fails("QueryByteArray");
}

RC FakeMappingRuntime::QueryLogSrc(MAPPING_RUNTIME_DATA *p, HLOGSRC *ph)
{
    *ph = Of(p).hLogSrc;
    return Of(p).Fails("QueryLogSrc");
}

RC FakeMappingRuntime::QueryStringFactory(MAPPING_RUNTIME_DATA *p, HSTRINGFACTORY *ph)
{
    *ph = Of(p).hFactory;
    return Of(p).Fails("QueryStringFactory");
}

RC FakeMappingRuntime::QueryResults(MAPPING_RUNTIME_DATA *p, HRESULTS *ph)
{
    *ph = Of(p).hResults;
    return Of(p).Fails("QueryResults");
}

RC FakeMappingRuntime::QueryGrammar(MAPPING_RUNTIME_DATA *p, HGRAMMAR *ph)
{
    *ph = Of(p).hGrammar;
    return Of(p).Fails("QueryGrammar");
}

RC FakeMappingRuntime::QueryScratchValue(MAPPING_RUNTIME_DATA *p, HVALUE *ph)
{
    *ph = Of(p).hScratch;
    return Of(p).Fails("QueryScratchValue");
}

// Leaves the result in the scratch Value, which the caller gets from QueryScratchValue. The
// attempt is counted even when it fails, and a scripted failure wins over a listed result.
RC FakeMappingRuntime::CallExpressionEvaluator(MAPPING_RUNTIME_DATA *p, HEXPRESSIONEVALUATOR h, const GROWARRAY *,
                                               const GROWARRAY *)
{
    FakeMappingRuntime &self = Of(p);
    ++self.evaluations;
    if (RC rc = self.Fails("CallExpressionEvaluator"))
        return rc;
    auto it = self.expressionValues.find(h);
    if (it == self.expressionValues.end())
        return 81;
    return ValueSetNumberFloat(self.hScratch, it->second);
}

RC FakeMappingRuntime::QueryDynamicEndianness(MAPPING_RUNTIME_DATA *p, ENDIAN_TYPE *pEndian)
{
    *pEndian = Of(p).dynamicEndianness;
    return Of(p).Fails("QueryDynamicEndianness");
}

// A language other than Lua or Python gives a null engine with a success code, as does an engine
// the test did not set.
RC FakeMappingRuntime::QueryScriptEngine(MAPPING_RUNTIME_DATA *p, SCRIPT_LANGUAGE language, HSCRIPTENGINE *ph)
{
    FakeMappingRuntime &self = Of(p);
    *ph = language == SCRIPT_LANGUAGE_LUA ? self.hLua : (language == SCRIPT_LANGUAGE_PYTHON ? self.hPython : nullptr);
    return self.Fails("QueryScriptEngine");
}

RC FakeMappingRuntime::SetCurrentPosition(MAPPING_RUNTIME_DATA *p, HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement,
                                          FILEPOS offset, FILEPOS remaining)
{
    FakeMappingRuntime &self = Of(p);
    // A scripted failure leaves the previous position as it was. On success, remaining also
    // becomes the answer of QueryCurrentRemainingSize.
    if (RC rc = self.Fails("SetCurrentPosition"))
        return rc;
    self.hCurrentStructure = hStructure;
    self.hCurrentElement = hElement;
    self.currentOffset = offset;
    self.remainingSize = remaining;
    return 0;
}

RC FakeMappingRuntime::QueryCurrentRemainingSize(MAPPING_RUNTIME_DATA *p, FILEPOS *pRemaining)
{
    *pRemaining = Of(p).remainingSize;
    return Of(p).Fails("QueryCurrentRemainingSize");
}

RC FakeMappingRuntime::QueryNestingDepth(MAPPING_RUNTIME_DATA *p, int *pDepth)
{
    *pDepth = Of(p).nestingDepth;
    return Of(p).Fails("QueryNestingDepth");
}

// Reports success without touching either output, so the caller's initial values stand.
RC FakeMappingRuntime::FindGrammar(MAPPING_RUNTIME_DATA *, HSTRING, HSTRING, HSTRING, HGRAMMAR *, BOOL *)
{
    return 0; // the grammar's manager searches
}

RC FakeMappingRuntime::ProcessGrammarRange(MAPPING_RUNTIME_DATA *p, HGRAMMAR hGrammar, const BYTEARRAYRANGE *pRange,
                                           BOOL *pbFailed)
{
    FakeMappingRuntime &self = Of(p);
    // The range is copied, so the record outlives the caller's. At nestingDepth 0 the run is
    // recorded with depth 1, while nestingDepth itself stays 0. The outcome comes from
    // bNestedFails and nestedRc, not from failingSlots.
    self.nestedRuns.push_back({hGrammar, *pRange, self.nestingDepth + 1});
    *pbFailed = self.bNestedFails;
    return self.nestedRc;
}

RC FakeMappingRuntime::LogCreate(void **ppHandle, void *pArg)
{
    *ppHandle = pArg;
    return 0;
}

RC FakeMappingRuntime::LogWrite(void *pHandle, const LOG_POS *pPos, const char *pszModule, const char *pszText,
                                LOG_SEVERITY severity, int number, BOOL bHighlight)
{
    LoggedMessage m;
    // Without a position the record keeps its default pos, and bHasPos tells that apart from a
    // real position at offset 0.
    if (pPos != nullptr) {
        m.pos = *pPos;
        m.bHasPos = true;
    }
    // A std::string must not be built from a null pointer, so a missing module or text is recorded
    // as empty.
    m.module = pszModule != nullptr ? pszModule : "";
    m.number = number;
    m.severity = static_cast<int>(severity);
    m.bHighlight = bHighlight != FALSE;
    m.text = pszText != nullptr ? pszText : "";
    static_cast<FakeMappingRuntime *>(pHandle)->messages.push_back(m);
    return 0;
}

} // namespace vxtest
