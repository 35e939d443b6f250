// Element lookup by name in a structure of n elements: the structure's name
// index against a scan of the element list comparing each name (what a
// lookup costs without the index), both timed in the same iteration.  The
// counter "ratio" is index time / scan time; it should fall as n grows
// (logarithmic against linear).  A second benchmark times appending n
// elements with unique-name checks, against appending to a plain vector.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "grammar.h"
#include "grammarmanager.h"
#include "structure.h"
#include "structureelement.h"
#include "wykstring.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the earlier time first: b - a, converted from the clock's own ticks to fractional seconds,
// would come out negative with the arguments swapped.
double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Owns a manager, a grammar in it and a structure built for that grammar, with names[i] holding
// the name given to the i-th appended element. The benchmark borrows these string handles as
// search keys, so they must live until the last lookup.
struct Fixture {
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    HSTRUCTURE hStructure = nullptr;
    std::vector<HSTRING> names;

    // Gives the elements distinct names, "element0" to "element<n-1>", so each key has one match.
    // n must be at least 1, because BM_LookupByName takes a remainder by names.size().
    explicit Fixture(int n)
    {
        GrammarManagerCreate(&hManager);
        GrammarCreate(&hGrammar, hManager);
        StructureCreate(&hStructure, hGrammar);
        for (int i = 0; i < n; ++i) {
            HSTRING hName = nullptr;
            StringCreateFromUtf8String(&hName, nullptr, ("element" + std::to_string(i)).c_str());
            HSTRUCTUREELEMENT hElement = nullptr;
            StructureElementCreate(&hElement, ELEMENT_BINARY, hName, TRUE);
            StructureAppendElement(hStructure, hElement, nullptr);
            // Gives up only the handle made here; the element is still looked up through the
            // structure afterwards.
            StructureElementDestroy(hElement);
            names.push_back(hName);
        }
    }
    ~Fixture()
    {
        for (HSTRING h : names)
            StringDestroy(h);
        StructureDestroy(hStructure);
        GrammarDestroy(hGrammar);
        GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        GrammarManagerDestroy(hManager);
    }
};

// Walks from the last element to the first, so the cost depends on position: with n = 16,
// "element15" is found after 1 comparison and "element0" after 16, about n / 2 on average for
// random keys. Returns null when no name matches.
HSTRUCTUREELEMENT ScanByName(HSTRUCTURE hStructure, HSTRING hName)
{
    int count = 0;
    StructureQueryElementCount(hStructure, &count);
    for (int i = count - 1; i >= 0; --i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        HSTRING hElementName = nullptr;
        StructureQueryElementByIndex(hStructure, i, &hElement);
        StructureElementQueryName(hElement, &hElementName);
        if (StringCompare(hElementName, hName) == 0)
            return hElement;
    }
    return nullptr;
}

void BM_LookupByName(benchmark::State &state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    std::mt19937 rng(7);
    const int lookups = 256;
    double tIndex = 0, tScan = 0;
    for (auto _ : state) {
        // Keys are drawn before t0, so neither figure includes the random generator, and both
        // loops then search for the same 256 names in the same order.
        std::vector<HSTRING> wanted;
        for (int i = 0; i < lookups; ++i)
            wanted.push_back(fixture.names[rng() % fixture.names.size()]);
        Clock::time_point t0 = Clock::now();
        for (HSTRING h : wanted) {
            HSTRUCTUREELEMENT hFound = nullptr;
            StructureQueryElementByName(fixture.hStructure, h, &hFound, nullptr);
            // Uses the result so that the compiler can't discard the lookup as dead code.
            benchmark::DoNotOptimize(hFound);
        }
        Clock::time_point t1 = Clock::now();
        for (HSTRING h : wanted)
            benchmark::DoNotOptimize(ScanByName(fixture.hStructure, h));
        Clock::time_point t2 = Clock::now();
        tIndex += Seconds(t0, t1);
        tScan += Seconds(t1, t2);
    }
    // A ratio of summed times, so long iterations weigh more than short ones.
    state.counters["ratio"] = tIndex / tScan;
    // Seconds to nanoseconds, over all lookups: 10 iterations make 2560 lookups, so a total of 256
    // microseconds gives 100 ns. The time the library itself reports covers both searches and the
    // drawing of keys.
    state.counters["index_ns/lookup"] = tIndex * 1e9 / (static_cast<double>(state.iterations()) * lookups);
}
// Each size is 16 times the one before: a linear scan grows 16-fold per step, while log2(n) only
// goes 4, 8, 12.
BENCHMARK(BM_LookupByName)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Building a structure of n elements (IDs, unique names, index entries)
// against the bare cost of making the same elements and keeping them in a
// vector.
void BM_AppendElements(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    // The strings are made once and shared by both halves of every iteration, so their creation is
    // in neither time.
    std::vector<HSTRING> names;
    for (int i = 0; i < n; ++i) {
        HSTRING hName = nullptr;
        StringCreateFromUtf8String(&hName, nullptr, ("element" + std::to_string(i)).c_str());
        names.push_back(hName);
    }
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    GrammarManagerCreate(&hManager);
    GrammarCreate(&hGrammar, hManager);
    double tStructure = 0, tBaseline = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        HSTRUCTURE hStructure = nullptr;
        StructureCreate(&hStructure, hGrammar);
        for (HSTRING hName : names) {
            HSTRUCTUREELEMENT hElement = nullptr;
            StructureElementCreate(&hElement, ELEMENT_BINARY, hName, TRUE);
            StructureAppendElement(hStructure, hElement, nullptr);
            StructureElementDestroy(hElement);
        }
        // Tearing down the structure is timed too, matching the element destruction inside the
        // baseline's time.
        StructureDestroy(hStructure);
        Clock::time_point t1 = Clock::now();
        // Starts empty in each iteration and reserves nothing, so the baseline includes the
        // vector's regrowth.
        std::vector<HSTRUCTUREELEMENT> plain;
        for (HSTRING hName : names) {
            HSTRUCTUREELEMENT hElement = nullptr;
            StructureElementCreate(&hElement, ELEMENT_BINARY, hName, TRUE);
            plain.push_back(hElement);
        }
        for (HSTRUCTUREELEMENT h : plain)
            StructureElementDestroy(h);
        Clock::time_point t2 = Clock::now();
        tStructure += Seconds(t0, t1);
        tBaseline += Seconds(t1, t2);
    }
    state.counters["ratio"] = tStructure / tBaseline;
    for (HSTRING h : names)
        StringDestroy(h);
    GrammarDestroy(hGrammar);
    GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
    GrammarManagerDestroy(hManager);
}
BENCHMARK(BM_AppendElements)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
