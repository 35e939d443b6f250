// Fuzz target "expressionevaluator": any bytes as the text of the core's
// ExpressionEvaluator, parsed, listed and evaluated with a resolver whose
// answers come from the bytes as well.
//
// Input: an options byte, a resolver salt, eight doubles for the resolver,
// a length-prefixed string value for the resolver, then the text.  Checked:
// parse and evaluation codes stay in their documented sets; error positions
// lie inside the text's UTF-8 form; the variable list agrees with
// QueryContainsVars and every listed name can be set; a text without
// variables evaluates as the expression library evaluates it; a second parse
// of another text works on the same evaluator.  Log messages are formatted
// and dropped; the cancel callback ends endless loops.
#pragma once

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "expressionevaluator.h"
#include "expreval.h"
#include "fuzz_check.h"
#include "fuzz_expreval.h"
#include "log.h"
#include "rc.h"
#include "value.h"
#include "wykstring.h"

namespace vxfuzz {
namespace evaluator_detail {

// Shared by Resolve and Cancel, which both get it as their context pointer. One instance serves a
// whole input, so codes put in acceptable for the first text still count for the second, while
// cCancelAsks starts again at 0 before each evaluation.
struct Resolver {
    uint8_t salt = 0;
    double numbers[8] = {};
    std::string text;
    std::set<RC> acceptable; // codes the answers given may cause
    int cCalls = 0;
    int cCancelAsks = 0;
};

// Lies outside kEvalCodes, so an evaluation may return it only after Resolve has put it in
// acceptable.
constexpr RC kResolverFailure = 77;

// Picks the answer from a hash of salt and name, so a name gets the same kind of answer each time
// it is asked for within one input. With salt 0 the name "a" hashes to 97; 97 % 7 is 6, the
// default case, which hands out numbers[97 % 8], that is numbers[1].
inline RC Resolve(HEXPRESSIONEVALUATOR, HSTRING hName, HVALUE hValue, void *pContext, BOOL *pbFound)
{
    auto *r = static_cast<Resolver *>(pContext);
    ++r->cCalls;
    const char *pszName = StringGetUtf8String(hName);
    // Unsigned arithmetic, so a long name wraps around without undefined behaviour. A null name
    // counts as empty and leaves the salt itself as the hash.
    uint32_t hash = r->salt;
    for (const char *p = pszName != nullptr ? pszName : ""; *p != '\0'; ++p)
        hash = hash * 31 + static_cast<unsigned char>(*p);
    *pbFound = FALSE;
    switch (hash % 7) {
    case 0:
        return 0; // not known
    case 1:
        // The code has to be recorded before it is returned, or the check after the evaluation
        // would reject it.
        r->acceptable.insert(kResolverFailure);
        return kResolverFailure;
    case 2: {
        HSTRING hText = nullptr;
        // Leaving here with *pbFound still FALSE makes a failed String look like an unknown name,
        // not like an evaluation error.
        if (StringCreateFromUtf8String(&hText, nullptr, r->text.c_str()) != RC_SUCCESS)
            return 0;
        // Once this succeeds the String is no longer destroyed here, as the Value holds the
        // reference; only a failed call leaves it to this function.
        RC rc = ValueSetStringRef(hValue, hText);
        if (rc != RC_SUCCESS) {
            StringDestroy(hText);
            return 0;
        }
        // Tries the conversion to a number up front: if the text cannot be read as one, the
        // evaluation may fail with that same code, so it becomes acceptable.
        double d = 0;
        RC rcRead = ValueQueryNumberFloat(hValue, &d);
        if (rcRead != RC_SUCCESS)
            r->acceptable.insert(rcRead);
        break;
    }
    case 3: {
        const BYTE bits = 0xA5;
        ValueSetData(hValue, &bits, 8, 0);
        double d = 0;
        RC rcRead = ValueQueryNumberFloat(hValue, &d);
        if (rcRead != RC_SUCCESS)
            r->acceptable.insert(rcRead);
        break;
    }
    case 4:
        // Widened to 64 bits before the subtraction, so small hashes give negative numbers: hash 4
        // becomes -996.
        ValueSetNumberSigned(hValue, static_cast<INT64>(hash) - 1000);
        break;
    // Takes the remainders 5 and 6. The index is at most 7 and so stays inside the eight numbers.
    default:
        ValueSetNumberFloat(hValue, r->numbers[hash % 8]);
        break;
    }
    *pbFound = TRUE;
    return 0;
}

// Answers FALSE to the first two asks and TRUE from the third on, so an endless loop ends as soon
// as the evaluator has asked three times.
inline BOOL Cancel(void *pContext)
{
    auto *r = static_cast<Resolver *>(pContext);
    return ++r->cCancelAsks > 2 ? TRUE : FALSE;
}

// A log destination that formats nothing further and keeps nothing.
inline RC DestCreate(void **ppHandle, void *)
{
    *ppHandle = nullptr;
    return 0;
}
inline RC DestWrite(void *, const LOG_POS *, const char *, const char *pszText, LOG_SEVERITY, int, BOOL)
{
    // The strlen walks the whole message, so text without a terminator shows under the sanitizers.
    // A null message or one of 1024 bytes or more is answered with 1; 1023 bytes still pass.
    return pszText != nullptr && std::strlen(pszText) < 1024 ? 0 : 1;
}
inline RC DestDestroy(void *)
{
    return 0;
}
inline const LOGDEST_FUNCTIONS kDiscardDest = {&DestCreate, nullptr, &DestWrite, nullptr,
                                               nullptr,     nullptr, &DestDestroy, nullptr};

// Releases whatever was made on every way out of the check, including an early return halfway
// through the set-up, hence the null tests. The evaluator goes before the log source it may have
// been created with.
struct Handles {
    HLOG hLog = nullptr;
    HLOGDEST hDest = nullptr;
    HLOGSRC hSrc = nullptr;
    HEXPRESSIONEVALUATOR hEvaluator = nullptr;
    HSTRING hText = nullptr;
    HVALUE hResult = nullptr;
    HVALUE hSet = nullptr;
    ~Handles()
    {
        if (hEvaluator != nullptr)
            ExpressionEvaluatorDestroy(hEvaluator);
        if (hText != nullptr)
            StringDestroy(hText);
        if (hResult != nullptr)
            ValueDestroy(hResult);
        if (hSet != nullptr)
            ValueDestroy(hSet);
        if (hSrc != nullptr)
            LogSrcDestroy(hSrc);
        if (hDest != nullptr)
            LogDestDestroy(hDest);
        if (hLog != nullptr)
            LogDestroy(hLog);
    }
};

// A refused text is a valid outcome and gives true as well, provided its code is in the set and
// its error positions hold together.
inline bool CheckParse(HEXPRESSIONEVALUATOR hEvaluator, HSTRING hText, RC rc)
{
    static const std::set<RC> kParseCodes = {0, 54, 58, 59, 60, 62, 63, 64, 70, 71, 80};
    VX_FUZZ_CHECK(kParseCodes.count(rc) == 1, "parse gave " << rc);
    if (rc == RC_SUCCESS)
        return true;
    // Neither a valid position nor the -1 for "no position", so a query that succeeds without
    // writing them fails the range check below.
    int start = -2;
    int end = -2;
    VX_FUZZ_CHECK(ExpressionEvaluatorQueryErrorPositions(hEvaluator, &start, &end) == RC_SUCCESS, "positions");
    const char *pszUtf8 = StringGetUtf8String(hText);
    const size_t cb = pszUtf8 != nullptr ? std::strlen(pszUtf8) : 0;
    VX_FUZZ_CHECK((start == -1) == (end == -1), "positions " << start << "," << end);
    if (start != -1) {
        // The end may equal the length: for a text of 5 bytes 5,5 passes and 5,6 does not.
        VX_FUZZ_CHECK(start >= 0 && start <= end && static_cast<size_t>(end) <= cb,
                      "positions " << start << "," << end << " for " << cb << " bytes");
    }
    return true;
}

} // namespace evaluator_detail

// The order of the reads from the input is its format: changing it gives saved inputs another
// meaning. In the options, bit 0 gives the evaluator a log source, bit 1 gives one to the
// evaluation, and bit 2 leaves the resolver out.
inline bool CheckExpressionEvaluator(const uint8_t *pData, size_t cbData)
{
    using namespace evaluator_detail;
    Input in(pData, cbData);
    const uint8_t options = in.Byte();
    Resolver resolver;
    resolver.salt = in.Byte();
    for (double &d : resolver.numbers) {
        uint64_t bits = in.U64();
        // Copies the raw bits, so NaN, infinities and denormals reach the evaluator too.
        std::memcpy(&d, &bits, sizeof d);
    }
    resolver.text = std::string(in.Bytes(in.Below(16)));
    // Cuts at the first NUL, since Resolve hands the text on as a C string.
    resolver.text.resize(std::strlen(resolver.text.c_str()));
    std::string_view all = in.Rest();
    // Optionally a second text after a "\n;;\n" separator, parsed afterwards.
    std::vector<std::string_view> texts;
    // Only the first separator splits; later ones stay in the second text. For "1\n;;\n2" cut is 1
    // and the second text starts at 5.
    if (size_t cut = all.find("\n;;\n"); cut != std::string_view::npos) {
        texts = {all.substr(0, cut), all.substr(cut + 4)};
    } else {
        texts = {all};
    }

    Handles h;
    VX_FUZZ_CHECK(LogCreate(&h.hLog) == RC_SUCCESS, "log");
    VX_FUZZ_CHECK(LogDestCreate(&h.hDest, nullptr, &kDiscardDest, nullptr) == RC_SUCCESS, "log destination");
    VX_FUZZ_CHECK(LogAttachDest(h.hLog, h.hDest) == RC_SUCCESS, "attach destination");
    VX_FUZZ_CHECK(LogSetSeverityMask(h.hLog, SEVERITY_MASK_ALL) == RC_SUCCESS, "mask");
    VX_FUZZ_CHECK(LogSrcCreate(&h.hSrc) == RC_SUCCESS, "log source");
    VX_FUZZ_CHECK(LogAttachSrc(h.hLog, h.hSrc) == RC_SUCCESS, "attach source");
    VX_FUZZ_CHECK(ExpressionEvaluatorCreate(&h.hEvaluator, (options & 1) ? h.hSrc : nullptr) == RC_SUCCESS,
                  "evaluator");
    VX_FUZZ_CHECK(StringCreate(&h.hText, nullptr) == RC_SUCCESS, "text String");
    VX_FUZZ_CHECK(ValueCreate(&h.hResult) == RC_SUCCESS && ValueCreate(&h.hSet) == RC_SUCCESS, "Values");

    for (std::string_view text : texts) {
        // The length is passed because a view into the input has no terminator of its own.
        VX_FUZZ_CHECK(StringSetUtf8StringWithLength(h.hText, text.data(), static_cast<int>(text.size())) == RC_SUCCESS,
                      "set text");
        const RC rcParse = ExpressionEvaluatorParse(h.hEvaluator, h.hText);
        if (!CheckParse(h.hEvaluator, h.hText, rcParse))
            return false;
        // Neither TRUE nor FALSE, so a flag left unwritten cannot pass for TRUE when names are
        // listed.
        BOOL bContainsVars = 2;
        VX_FUZZ_CHECK(ExpressionEvaluatorQueryContainsVars(h.hEvaluator, &bContainsVars) == RC_SUCCESS, "contains vars");
        const GROWARRAY *pNames = nullptr;
        const RC rcNames = ExpressionEvaluatorQueryVariables(h.hEvaluator, &pNames);
        // After a failed parse both the variable list and an evaluation must be refused. The loop
        // then goes on, so a second text also tests that the evaluator recovers.
        if (rcParse != RC_SUCCESS) {
            VX_FUZZ_CHECK(rcNames == RC_INVALID_CONTEXT, "variables of a failed parse gave " << rcNames);
            const RC rcEval = ExpressionEvaluatorEvaluate(h.hEvaluator, nullptr, nullptr, nullptr, h.hResult);
            VX_FUZZ_CHECK(rcEval == RC_INVALID_CONTEXT, "evaluating a failed parse gave " << rcEval);
            continue;
        }
        VX_FUZZ_CHECK(rcNames == RC_SUCCESS && pNames != nullptr, "variables gave " << rcNames);
        VX_FUZZ_CHECK((pNames->cUsedEntries > 0) == (bContainsVars == TRUE),
                      pNames->cUsedEntries << " variables but contains-vars " << int(bContainsVars));
        // Copied out so that the SetVar calls below do not depend on the array, which belongs to
        // the evaluator.
        std::vector<std::string> names;
        for (int32_t i = 0; i < pNames->cUsedEntries; ++i) {
            HSTRING hName = *static_cast<HSTRING *>(GrowArrayEntry(pNames, i));
            const char *psz = StringGetUtf8String(hName);
            VX_FUZZ_CHECK(psz != nullptr, "variable name without text");
            names.emplace_back(psz);
        }
        ValueSetNumberFloat(h.hSet, 2.5);
        for (const std::string &name : names) {
            // Names are listed without "this."; SetVar takes the name as written.
            RC rcSet = ExpressionEvaluatorSetVar(h.hEvaluator, name.c_str(), h.hSet);
            RC rcThis = ExpressionEvaluatorSetVar(h.hEvaluator, ("this." + name).c_str(), h.hSet);
            VX_FUZZ_CHECK(rcSet == RC_SUCCESS || rcThis == RC_SUCCESS,
                          "listed variable '" << Escaped(name) << "' cannot be set: " << rcSet << "/" << rcThis);
        }
        const RC rcMissing = ExpressionEvaluatorSetVar(h.hEvaluator, "no_such_variable_qq", h.hSet);
        // Code 52 is required unless the text itself contains that name anywhere.
        VX_FUZZ_CHECK(rcMissing == 52 || std::string_view(text).find("no_such_variable_qq") != std::string_view::npos,
                      "setting an unknown variable gave " << rcMissing);

        static const std::set<RC> kEvalCodes = {0, 67, 69, 72, 81};
        // Without this the second text would start with the asks of the first already used up.
        resolver.cCancelAsks = 0;
        RC rcEval = ExpressionEvaluatorEvaluateCancellable(h.hEvaluator, (options & 2) ? h.hSrc : nullptr,
                                                           (options & 4) ? nullptr : &Resolve, &resolver, h.hResult,
                                                           &Cancel, &resolver);
        VX_FUZZ_CHECK(kEvalCodes.count(rcEval) == 1 || resolver.acceptable.count(rcEval) == 1,
                      "evaluation gave " << rcEval << " for '" << Escaped(text) << "'");

        // Without variables the evaluator must agree with the library.
        const bool bDeterministic = text.find("randomize") == std::string_view::npos;
        if (names.empty() && bDeterministic && rcEval != 69) {
            expreval_detail::Env env;
            VX_FUZZ_CHECK(env.Make() == 0, "library set-up");
            const int code = exprParseBuffer(env.obj, text.data(), text.size());
            VX_FUZZ_CHECK(code == 0, "the library refuses a text the evaluator parsed: " << code);
            exprSetBreakCount(env.obj, 0);
            double expected = 0;
            const int codeEval = exprEval(env.obj, &expected);
            if (codeEval != EXPR_CODE_BROKEN) {
                // Translates library codes to the evaluator's: 0 stays 0, -1 becomes 81, the
                // others move up by 49, so 18 becomes 67 and 23 becomes 72.
                const RC mapped = codeEval == 0 ? 0 : codeEval == -1 ? 81 : static_cast<RC>(codeEval + 49);
                VX_FUZZ_CHECK(mapped == rcEval, "library code " << codeEval << ", evaluator " << rcEval);
                if (rcEval == RC_SUCCESS) {
                    double got = 0;
                    VX_FUZZ_CHECK(ValueQueryNumberFloat(h.hResult, &got) == RC_SUCCESS, "result Value");
                    VX_FUZZ_CHECK(expreval_detail::SameDouble(got, expected),
                                  "evaluator " << got << ", library " << expected);
                }
            }
        }
    }
    return true;
}

} // namespace vxfuzz
