// Reading and writing grammar files of n elements (n from 500 to 50,000, in
// structures of 50 elements, a quarter of them derived from the first),
// each figure against a baseline measured in the same iteration: the XML
// library's pull reader walking the same document and fetching every
// attribute value, which is what any reader of the file has to pay.  The
// counter "ratio" is grammar read time / walk time; "write_ratio" is the
// time to write the read grammar back / walk time.  Both should stay about
// the same as n grows (reading and writing are linear in the file).
//
// PerElement reads and writes grammars of 500, 5,000 and 50,000 elements in
// turns, each size as often as makes about 50,000 elements, over several
// rounds, and reports the median time per element of each size and its
// growth against 500 elements (read_growth_<n>, write_growth_<n>; at most
// 1.3 is the goal: linear).  These are timed in the thread's CPU time, and
// the write goes into a memory Gio kept for each size, so it is the
// writing alone.  A grammar of 500 elements (about 1 MiB of records) is
// still in the core's own cache when it is written right after reading; one
// of 50,000 (about 100 MiB) is not, so part of write_growth is the cache's
// size rather than the writer's.  write_cold_growth_<n> shows the writer
// alone: before each timed write the caches are filled with other data
// (256 MiB written), so every size starts from memory.
#include <benchmark/benchmark.h>

#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "gio.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "structurereader.h"
#include "structurewriter.h"
#include "trace.h"
#include "wykstring.h"
#include "xmlwriter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The CPU time of this thread, in seconds: on a shared machine the wall
// clock also counts the time other programs hold the core, which has
// nothing to do with the size of the grammar.
double ThreadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A grammar file of about n elements.
std::string Document(int cElements)
{
    const int cPerStructure = 50;
    int cStructures = (cElements + cPerStructure - 1) / cPerStructure;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1\">\n<grammar name=\"Bench\" "
                       "start=\"id:1\">\n";
    int key = 0;
    for (int s = 0; s < cStructures; ++s) {
        int structureKey = ++key;
        text += "<structure name=\"S" + std::to_string(s) + "\" id=\"" + std::to_string(structureKey) + "\"";
        bool bDerived = s > 0 && s % 4 == 0;
        text += bDerived ? " extends=\"id:1\">\n" : " encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n";
        for (int e = 0; e < cPerStructure; ++e) {
            std::string name = "e" + std::to_string(e);
            std::string id = std::to_string(++key);
            if (bDerived && e % 5 != 0)
                continue;
            switch (e % 5) {
            case 0:
                text += "<number name=\"" + name + "\" id=\"" + id + "\" type=\"integer\" length=\"2\" display=\"hex\" "
                        "minval=\"1\" maxval=\"0x7FFF\"><fixedvalues><fixedvalue name=\"one\" value=\"0x1\"/>"
                        "</fixedvalues></number>\n";
                break;
            case 1:
                text += "<string name=\"" + name + "\" id=\"" + id + "\" type=\"fixed-length\" length=\"8\"/>\n";
                break;
            case 2:
                text += "<binary name=\"" + name + "\" id=\"" + id + "\" length=\"e0 * 2\"/>\n";
                break;
            case 3:
                text += "<offset name=\"" + name + "\" id=\"" + id + "\" length=\"4\" references=\"id:1\" "
                        "follownullreference=\"no\"/>\n";
                break;
            default:
                text += "<!-- a comment -->\n<number name=\"" + name + "\" id=\"" + id + "\" type=\"float\" "
                        "length=\"8\"><description>A description.</description></number>\n";
                break;
            }
        }
        text += "</structure>\n";
    }
    text += "</grammar>\n</zelm>\n";
    return text;
}

// The baseline: every node and every attribute value, nothing built.
size_t Walk(const std::string &path)
{
    xmlTextReaderPtr pReader = xmlReaderForFile(path.c_str(), nullptr, XmlReadOptions());
    size_t cb = 0;
    while (xmlTextReaderRead(pReader) == 1) {
        if (xmlTextReaderNodeType(pReader) != XML_READER_TYPE_ELEMENT)
            continue;
        while (xmlTextReaderMoveToNextAttribute(pReader) == 1) {
            const xmlChar *pValue = xmlTextReaderConstValue(pReader);
            cb += pValue != nullptr ? xmlStrlen(pValue) : 0;
        }
        xmlTextReaderMoveToElement(pReader);
    }
    xmlFreeTextReader(pReader);
    return cb;
}

void BM_ReadAndWrite(benchmark::State &state)
{
    // Traces of the reader (elements it passes over) are not part of the
    // figure: the trace is off, as in a release of the application.
    TRACE_PARAMS params = {nullptr, TRACE_OFF, nullptr, nullptr};
    TraceInit(nullptr, &params);
    XMLParserInit();
    const std::string path = "/tmp/vxbench-grammar-" + std::to_string(state.range(0)) + ".grammar";
    std::string text = Document(static_cast<int>(state.range(0)));
    FILE *pFile = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), pFile);
    std::fclose(pFile);
    HSTRING hPath = nullptr;
    StringCreateFromUtf8String(&hPath, nullptr, path.c_str());
    double walk = 0, read = 0, write = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(Walk(path));
        Clock::time_point t1 = Clock::now();
        HGRAMMARMANAGER hManager = nullptr;
        HGRAMMAR hGrammar = nullptr;
        GrammarManagerCreate(&hManager);
        GrammarCreate(&hGrammar, hManager);
        Clock::time_point t2 = Clock::now();
        if (GrammarReadFromFile(hGrammar, nullptr, hPath, nullptr, nullptr, FALSE) != 0)
            state.SkipWithError("read failed");
        Clock::time_point t3 = Clock::now();
        HGIO hGio = nullptr;
        GioCreateMem(&hGio);
        GioOpen(hGio, GIO_WRITE, nullptr);
        Clock::time_point t3w = Clock::now();
        if (GrammarWrite(hGrammar, "1", hGio, TRUE) != 0)
            state.SkipWithError("write failed");
        Clock::time_point t4 = Clock::now();
        GioDestroy(hGio);
        GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        GrammarDestroy(hGrammar);
        GrammarManagerDestroy(hManager);
        walk += Seconds(t0, t1);
        read += Seconds(t2, t3);
        write += Seconds(t3w, t4);
    }
    StringDestroy(hPath);
    std::remove(path.c_str());
    state.counters["ratio"] = walk > 0 ? read / walk : 0;
    state.counters["write_ratio"] = walk > 0 ? write / walk : 0;
    state.counters["elements"] = static_cast<double>(state.range(0));
    TraceTerminate(nullptr);
}

BENCHMARK(BM_ReadAndWrite)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Fills the caches with other data.
void EvictCaches()
{
    static std::vector<char> s_other(256u << 20);
    static char s_c = 0;
    ++s_c;
    for (size_t i = 0; i < s_other.size(); i += 64)
        s_other[i] = s_c;
    benchmark::DoNotOptimize(s_other.data());
    benchmark::ClobberMemory();
}

// Reads the file into a new grammar and writes it into hSink (a memory Gio
// kept for the size, emptied first, so that every round writes into memory
// that is already there and the figure is the writing alone); adds the
// seconds of each to *pRead and *pWrite.  bCold: the caches are filled with
// other data before the write.
bool ReadAndWriteOnce(HSTRING hPath, HGIO hSink, double *pRead, double *pWrite, bool bCold = false)
{
    HGRAMMARMANAGER hManager = nullptr;
    HGRAMMAR hGrammar = nullptr;
    GrammarManagerCreate(&hManager);
    GrammarCreate(&hGrammar, hManager);
    double t0 = ThreadSeconds();
    bool bOk = GrammarReadFromFile(hGrammar, nullptr, hPath, nullptr, nullptr, FALSE) == 0;
    double t1 = ThreadSeconds();
    bOk = bOk && GioOpen(hSink, GIO_WRITE | GIO_TRUNCATE, nullptr) == 0;
    if (bCold)
        EvictCaches();
    double t2 = ThreadSeconds();
    bOk = bOk && GrammarWrite(hGrammar, "1", hSink, TRUE) == 0;
    double t3 = ThreadSeconds();
    GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
    GrammarDestroy(hGrammar);
    GrammarManagerDestroy(hManager);
    *pRead += t1 - t0;
    *pWrite += t3 - t2;
    return bOk;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_PerElement(benchmark::State &state)
{
    TRACE_PARAMS params = {nullptr, TRACE_OFF, nullptr, nullptr};
    TraceInit(nullptr, &params);
    XMLParserInit();
    const int aSizes[] = {500, 5000, 50000};
    HSTRING ahPath[3] = {};
    HGIO ahSink[3] = {};
    std::string paths[3];
    for (int i = 0; i < 3; ++i) {
        paths[i] = "/tmp/vxbench-grammar-per-element-" + std::to_string(aSizes[i]) + ".grammar";
        std::string text = Document(aSizes[i]);
        FILE *pFile = std::fopen(paths[i].c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), pFile);
        std::fclose(pFile);
        StringCreateFromUtf8String(&ahPath[i], nullptr, paths[i].c_str());
        GioCreateMem(&ahSink[i]);
    }
    for (auto _ : state) {
        std::vector<double> readNs[3], writeNs[3], coldNs[3];
        for (int round = 0; round < 7; ++round) {
            for (int i = 0; i < 3; ++i) {
                const int cTimes = 50000 / aSizes[i];
                double read = 0, write = 0;
                for (int k = 0; k < cTimes; ++k)
                    if (!ReadAndWriteOnce(ahPath[i], ahSink[i], &read, &write))
                        state.SkipWithError("read or write failed");
                readNs[i].push_back(read * 1e9 / (static_cast<double>(cTimes) * aSizes[i]));
                writeNs[i].push_back(write * 1e9 / (static_cast<double>(cTimes) * aSizes[i]));
                // Fewer cold writes: each costs a pass over 256 MiB.
                const int cColdTimes = std::max(1, 10000 / aSizes[i]);
                double unused = 0, cold = 0;
                for (int k = 0; k < cColdTimes; ++k)
                    if (!ReadAndWriteOnce(ahPath[i], ahSink[i], &unused, &cold, true))
                        state.SkipWithError("read or write failed");
                coldNs[i].push_back(cold * 1e9 / (static_cast<double>(cColdTimes) * aSizes[i]));
            }
        }
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(aSizes[i]);
            state.counters["read_ns_per_element_" + n] = Median(readNs[i]);
            state.counters["write_ns_per_element_" + n] = Median(writeNs[i]);
            state.counters["write_cold_ns_per_element_" + n] = Median(coldNs[i]);
            if (i > 0) {
                state.counters["read_growth_" + n] = Median(readNs[i]) / Median(readNs[0]);
                state.counters["write_growth_" + n] = Median(writeNs[i]) / Median(writeNs[0]);
                state.counters["write_cold_growth_" + n] = Median(coldNs[i]) / Median(coldNs[0]);
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        StringDestroy(ahPath[i]);
        GioDestroy(ahSink[i]);
        std::remove(paths[i].c_str());
    }
    TraceTerminate(nullptr);
}
BENCHMARK(BM_PerElement)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
