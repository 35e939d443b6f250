// Converting 64 MiB of text to UTF-8 through a String (set the text, ask for
// the UTF-8 form), against ICU's own one-step ucnv_convert of the same bytes
// in the same run.  The counter "ratio" is String time / ICU time; each
// iteration times both, so the figure does not depend on the machine.
#include <benchmark/benchmark.h>

#include <unicode/ucnv.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stringfactory.h"
#include "wykstring.h"

namespace {

constexpr size_t kBytes = 64u << 20;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Western text with some accented letters: mostly ASCII, one byte in eight
// above 0x7F (as in French or German prose).
const std::vector<char> &Latin1Data()
{
    static std::vector<char> data = [] {
        std::vector<char> d(kBytes);
        std::mt19937 rng(1);
        const char accented[] = "\xE9\xE8\xE0\xE7\xFC\xF6\xE4\xDF";
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = rng() % 8 == 0 ? accented[rng() % 8] : static_cast<char>('a' + rng() % 26);
        return d;
    }();
    return data;
}

const std::vector<uint16_t> &Utf16Data()
{
    static std::vector<uint16_t> data = [] {
        std::vector<uint16_t> d(kBytes / 2);
        std::mt19937 rng(2);
        const uint16_t others[] = {0xE9, 0xDF, 0x20AC, 0x3042, 0x05D0, 0x03B1};
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = rng() % 8 == 0 ? others[rng() % 6] : static_cast<uint16_t>('a' + rng() % 26);
        return d;
    }();
    return data;
}

void Report(benchmark::State &state, double tString, double tIcu, long long cIterations)
{
    state.counters["ratio"] = tString / tIcu;
    state.counters["string_MiB/s"] = static_cast<double>(kBytes) * cIterations / tString / (1 << 20);
    state.counters["icu_MiB/s"] = static_cast<double>(kBytes) * cIterations / tIcu / (1 << 20);
}

// Argument 0: a new String each time (the default kind of factory, so
// every buffer is allocated afresh); 2: a pooling factory, whose recycled
// String keeps its buffers.
void BM_Latin1ToUtf8(benchmark::State &state)
{
    const std::vector<char> &data = Latin1Data();
    std::vector<char> out(2 * kBytes + 1);
    HSTRINGFACTORY hFactory = nullptr;
    StringFactoryCreate(&hFactory, nullptr, static_cast<int>(state.range(0)));
    double tString = 0, tIcu = 0;
    long long c = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        UErrorCode error = U_ZERO_ERROR;
        int32_t cb = ucnv_convert("UTF-8", "ISO-8859-1", out.data(), static_cast<int32_t>(out.size()), data.data(),
                                  static_cast<int32_t>(data.size()), &error);
        Clock::time_point t1 = Clock::now();
        HSTRING s = nullptr;
        StringCreate(&s, hFactory);
        StringSetCodepageStringWithLength(s, "ISO-8859-1", data.data(), static_cast<int>(data.size()));
        const char *pszUtf8 = nullptr;
        StringQueryUTF8String(s, &pszUtf8);
        Clock::time_point t2 = Clock::now();
        if (U_FAILURE(error) || pszUtf8 == nullptr || std::strlen(pszUtf8) != static_cast<size_t>(cb) ||
            std::memcmp(pszUtf8, out.data(), static_cast<size_t>(cb)) != 0)
            state.SkipWithError("String and ICU disagree");
        StringDestroy(s);
        tIcu += Seconds(t0, t1);
        tString += Seconds(t1, t2);
        ++c;
        state.SetIterationTime(Seconds(t1, t2));
    }
    Report(state, tString, tIcu, c);
    StringFactoryDestroy(hFactory);
}
BENCHMARK(BM_Latin1ToUtf8)->Arg(0)->Arg(STRINGFACTORY_POOLING)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Utf16ToUtf8(benchmark::State &state)
{
    const std::vector<uint16_t> &data = Utf16Data();
    std::vector<char> out(3 * data.size() + 1);
    HSTRINGFACTORY hFactory = nullptr;
    StringFactoryCreate(&hFactory, nullptr, static_cast<int>(state.range(0)));
    double tString = 0, tIcu = 0;
    long long c = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        UErrorCode error = U_ZERO_ERROR;
        int32_t cb = ucnv_convert("UTF-8", "UTF-16LE", out.data(), static_cast<int32_t>(out.size()),
                                  reinterpret_cast<const char *>(data.data()), static_cast<int32_t>(kBytes), &error);
        Clock::time_point t1 = Clock::now();
        HSTRING s = nullptr;
        StringCreate(&s, hFactory);
        StringSetUnicodeStringWithLength(s, data.data(), static_cast<int>(data.size()));
        const char *pszUtf8 = nullptr;
        StringQueryUTF8String(s, &pszUtf8);
        Clock::time_point t2 = Clock::now();
        if (U_FAILURE(error) || pszUtf8 == nullptr || std::strlen(pszUtf8) != static_cast<size_t>(cb) ||
            std::memcmp(pszUtf8, out.data(), static_cast<size_t>(cb)) != 0)
            state.SkipWithError("String and ICU disagree");
        StringDestroy(s);
        tIcu += Seconds(t0, t1);
        tString += Seconds(t1, t2);
        ++c;
        state.SetIterationTime(Seconds(t1, t2));
    }
    Report(state, tString, tIcu, c);
    StringFactoryDestroy(hFactory);
}
BENCHMARK(BM_Utf16ToUtf8)->Arg(0)->Arg(STRINGFACTORY_POOLING)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
