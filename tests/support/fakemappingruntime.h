// A stand-in for the mapping run that element reads see
// (MAPPING_RUNTIME_DATA): a real ByteArray and ByteView over the test's
// bytes, a Log that records every message with its position, flags and
// severity, a scratch Value, expression results scripted per evaluator, a
// settable dynamic endianness, script engines the test provides, the
// current position a script element records, and a record of the nested
// grammar runs it is asked for.
//
//   vxtest::FakeMappingRuntime run({0x34, 0x12});
//   HVALUE hValue; INT64 bits; BOOL stop;
//   StructureElementReadValue(run.Runtime(), hElement, 0, 16, &hValue, &bits, &stop);
//   EXPECT_EQ(run.messages.size(), 0u);
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bytestorage.h"
#include "log.h"
#include "mappingruntime.h"

namespace vxtest {

struct LoggedMessage {
    LOG_POS pos = {0, LENGTH_UNIT_BYTES, 0, 0};
    bool bHasPos = false;
    std::string module;
    int number = 0;
    int severity = 0;
    bool bHighlight = false;
    std::string text;
};

struct NestedRun {
    HGRAMMAR hGrammar = nullptr;
    BYTEARRAYRANGE range = {0, 0};
    int depth = 0;
};

class FakeMappingRuntime {
public:
    // The bytes go into the array in pieces of cbPiece bytes (0: one piece),
    // so that reads can be made to cross pieces.
    explicit FakeMappingRuntime(const std::vector<BYTE> &bytes, size_t cbPiece = 0);
    ~FakeMappingRuntime();
    FakeMappingRuntime(const FakeMappingRuntime &) = delete;
    FakeMappingRuntime &operator=(const FakeMappingRuntime &) = delete;

    MAPPING_RUNTIME_DATA *Runtime() { return &m_record.data; }

    // Forgets the messages so far and lets the next highlighted message be
    // highlighted again.
    void ClearMessages();
    // The texts of the messages, in order.
    std::vector<std::string> Texts() const;

    HBYTEARRAY hArray = nullptr;
    HBYTEVIEW hView = nullptr;
    HLOG hLog = nullptr;
    HLOGSRC hLogSrc = nullptr;
    HVALUE hScratch = nullptr;
    HSTRINGFACTORY hFactory = nullptr;                            // NULL: the default factory
    HRESULTS hResults = reinterpret_cast<HRESULTS>(0x5e5a17u);    // opaque to reads
    HGRAMMAR hGrammar = nullptr;                                  // borrowed; set by the test
    HSCRIPTENGINE hLua = nullptr;                                 // borrowed; set by the test
    HSCRIPTENGINE hPython = nullptr;
    ENDIAN_TYPE dynamicEndianness = 0;

    // What CallExpressionEvaluator leaves in the scratch Value, by
    // evaluator; an evaluator not listed fails with 81.
    std::map<HEXPRESSIONEVALUATOR, double> expressionValues;
    int evaluations = 0;

    // The current position a script element records.
    HSTRUCTURE hCurrentStructure = nullptr;
    HSTRUCTUREELEMENT hCurrentElement = nullptr;
    FILEPOS currentOffset = -1;
    FILEPOS remainingSize = -1;

    int nestingDepth = 0;
    std::vector<NestedRun> nestedRuns;
    BOOL bNestedFails = FALSE; // what the nested runs report
    RC nestedRc = 0;

    // Slot names ("QueryByteView", "CallExpressionEvaluator", ...) that
    // fail with failCode.
    std::set<std::string> failingSlots;
    RC failCode = 16;

    std::vector<LoggedMessage> messages;

private:
    struct Record {
        MAPPING_RUNTIME_DATA data;
        FakeMappingRuntime *pOwner;
    };
    static FakeMappingRuntime &Of(MAPPING_RUNTIME_DATA *p) { return *reinterpret_cast<Record *>(p)->pOwner; }
    RC Fails(const char *pszSlot) const { return failingSlots.count(pszSlot) != 0 ? failCode : 0; }

    static RC QueryByteView(MAPPING_RUNTIME_DATA *p, HBYTEVIEW *ph);
    static RC QueryByteArray(MAPPING_RUNTIME_DATA *p, HBYTEARRAY *ph);
    static RC QueryLogSrc(MAPPING_RUNTIME_DATA *p, HLOGSRC *ph);
    static RC QueryStringFactory(MAPPING_RUNTIME_DATA *p, HSTRINGFACTORY *ph);
    static RC QueryResults(MAPPING_RUNTIME_DATA *p, HRESULTS *ph);
    static RC QueryGrammar(MAPPING_RUNTIME_DATA *p, HGRAMMAR *ph);
    static RC QueryScratchValue(MAPPING_RUNTIME_DATA *p, HVALUE *ph);
    static RC CallExpressionEvaluator(MAPPING_RUNTIME_DATA *p, HEXPRESSIONEVALUATOR h, const GROWARRAY *,
                                      const GROWARRAY *);
    static RC QueryDynamicEndianness(MAPPING_RUNTIME_DATA *p, ENDIAN_TYPE *pEndian);
    static RC QueryScriptEngine(MAPPING_RUNTIME_DATA *p, SCRIPT_LANGUAGE language, HSCRIPTENGINE *ph);
    static RC SetCurrentPosition(MAPPING_RUNTIME_DATA *p, HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement,
                                 FILEPOS offset, FILEPOS remaining);
    static RC QueryCurrentRemainingSize(MAPPING_RUNTIME_DATA *p, FILEPOS *pRemaining);
    static RC QueryNestingDepth(MAPPING_RUNTIME_DATA *p, int *pDepth);
    static RC ProcessGrammarRange(MAPPING_RUNTIME_DATA *p, HGRAMMAR hGrammar, const BYTEARRAYRANGE *pRange,
                                  BOOL *pbFailed);
    static RC FindGrammar(MAPPING_RUNTIME_DATA *p, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension,
                          HGRAMMAR *phGrammar, BOOL *pbAnswered);

    static RC LogCreate(void **ppHandle, void *pArg);
    static RC LogWrite(void *pHandle, const LOG_POS *pPos, const char *pszModule, const char *pszText,
                       LOG_SEVERITY severity, int number, BOOL bHighlight);

    static const MAPPING_RUNTIME_FUNCTIONS s_functions;
    static const LOGDEST_FUNCTIONS s_logFunctions;
    Record m_record;
    HLOGDEST m_hDest = nullptr;
};

} // namespace vxtest
