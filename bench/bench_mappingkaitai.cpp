// Mapping 100 MB of records (bench/benchrecords.h) and writing their XML
// export, against Kaitai Struct's parser of the same records: its JavaScript
// parser made from bench/kaitai/records.ksy, run by node with and without
// debug information (every field's start and end, what a viewer of the
// structure needs, as our results hold them).
//
// Each round maps the file and exports the results into a discarding Gio,
// then runs the Kaitai parser once with debug information and once without,
// each in a process of its own (bench/kaitai/parse.js) that reports the time
// of its parse of the whole file from memory, after its JIT's warm-up.  The
// first round's export is checked byte for byte against the export's
// expected form made from the records themselves (not timed).
//
// The rounds map in one process, as the program maps again after an edit:
// from the second round on the results tree takes the page blocks the tree
// before it left (recycled, their pages still in place), where the first
// round's tree faults in fresh pages.
//
// Counters (medians of the rounds):
//   ratio_debug    (mapping + export) / Kaitai's parse with debug
//                  information (goal: at most 0.5);
//   ratio_plain    (mapping + export) / Kaitai's parse without it;
//   map_s, export_s, kaitai_debug_s, kaitai_plain_s   the times themselves;
//   ratio_debug_fresh, map_fresh_s   the first round's (fresh pages).
//
// Kaitai Struct is no part of the build: bench/kaitai/setup installs it
// (with npm) for this benchmark alone, which skips its row with a one-line
// message where node or that installation is missing.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base.h"
#include "benchrecords.h"
#include "benchsupport.h"
#include "results_int.h"
#include "structuremapper.h"

#ifndef VX_BENCH_KAITAI_DIR
#error "VX_BENCH_KAITAI_DIR names the folder of the Kaitai Struct parser script"
#endif

namespace {

using namespace vxbench;
using namespace vxbench::records;

// The XML export of the records as it must read, made from their bytes as
// the export is written and compared with it on the fly.
class ExpectedXml : public GioSink {
public:
    explicit ExpectedXml(const std::vector<BYTE> &data) : m_data(data)
    {
        m_expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<structure name=\"File\" iteration=\"0\" startpos=\"0\">\n";
    }

    void Take(const char *p, UINT64 cb) override
    {
        if (m_bDiffers)
            return;
        while (m_expected.size() - m_at < cb && !m_bEnded)
            _MakeMore();
        const size_t cbHave = std::min<size_t>(m_expected.size() - m_at, cb);
        const char *pExpected = m_expected.data() + m_at;
        const size_t cbSame = static_cast<size_t>(std::mismatch(p, p + cbHave, pExpected).first - p);
        if (cbSame < cb) {
            m_bDiffers = true;
            const size_t from = cbSame > 80 ? cbSame - 80 : 0;
            m_difference = "the export differs at byte " + std::to_string(m_cbDone + cbSame) + ": it has \"" +
                           _OneLine(std::string_view(p + from, std::min<size_t>(cb - from, 160))) + "\", expected \"" +
                           _OneLine(std::string_view(pExpected + from, std::min<size_t>(cbHave - from, 160))) + "\"";
            return;
        }
        m_at += cb;
        m_cbDone += cb;
        if (m_at > (1u << 20)) {
            m_expected.erase(0, m_at);
            m_at = 0;
        }
    }

    // Empty when the export was written as expected to its end.
    std::string Difference()
    {
        if (!m_bDiffers) {
            while (!m_bEnded)
                _MakeMore();
            if (m_at != m_expected.size())
                return "the export ends " + std::to_string(m_expected.size() - m_at) + " bytes early";
        }
        return m_difference;
    }

private:
    // The text with its line ends shown as \n.
    static std::string _OneLine(std::string_view text)
    {
        std::string line;
        for (char c : text)
            line += c == '\n' ? std::string_view("\\n") : std::string_view(&c, 1);
        return line;
    }

    static UINT64 _Number(const BYTE *p, int cb)
    {
        UINT64 v = 0;
        for (int b = cb - 1; b >= 0; --b)
            v = (v << 8) | p[b];
        return v;
    }

    // One record more, or the end of the document after the last.
    void _MakeMore()
    {
        const size_t cRecords = m_data.size() / kRecordSize;
        if (m_iRecord == cRecords) {
            m_expected += "</structure>\n";
            m_bEnded = true;
            return;
        }
        static const char *const s_apszNames[kFieldsPerRecord] = {
            "b0", "b1", "b2", "taglen", "w0", "w1", "w2", "w3", "d0", "d1", "d2", "d3", "d4",
            "d5", "d6", "d7", "q0",     "q1", "q2", "q3", "s0", "s1", "s2", "s3", "tag"};
        const BYTE *pRecord = &m_data[m_iRecord * kRecordSize];
        char sz[160];
        std::snprintf(sz, sizeof sz, "    <structure name=\"Record\" iteration=\"%zu\" startpos=\"%zu\">\n", m_iRecord,
                      m_iRecord * kRecordSize);
        m_expected += sz;
        size_t at = 0;
        for (int f = 0; f < kFieldsPerRecord; ++f) {
            const int cb = f == kFieldsPerRecord - 1 ? pRecord[3] : kFieldSizes[f];
            if (f < 20) {
                const bool bHex = f == 7 || f == 15;
                const UINT64 v = _Number(pRecord + at, cb);
                std::snprintf(sz, sizeof sz,
                              bHex ? "        <number name=\"%s\" iteration=\"0\" display=\"hex\" value=\"0x%llX\"/>\n"
                                   : "        <number name=\"%s\" iteration=\"0\" display=\"decimal\" value=\"%llu\"/>\n",
                              s_apszNames[f], static_cast<unsigned long long>(v));
            } else {
                // The strings' bytes are lower-case letters: the same in
                // Latin-1 and UTF-8, nothing to escape.
                std::snprintf(sz, sizeof sz, "        <string name=\"%s\" iteration=\"0\" value=\"%.*s\"/>\n",
                              s_apszNames[f], cb, reinterpret_cast<const char *>(pRecord + at));
            }
            m_expected += sz;
            at += static_cast<size_t>(cb);
        }
        m_expected += "    </structure>\n";
        ++m_iRecord;
    }

    const std::vector<BYTE> &m_data;
    std::string m_expected;
    size_t m_at = 0;
    UINT64 m_cbDone = 0;
    size_t m_iRecord = 0;
    bool m_bEnded = false;
    bool m_bDiffers = false;
    std::string m_difference;
};

// Why the Kaitai parser cannot run here; empty when it can.
std::string KaitaiMissing()
{
    const std::string dir = VX_BENCH_KAITAI_DIR;
    if (access((dir + "/node_modules/kaitai-struct-compiler/kaitai-struct-compiler.js").c_str(), R_OK) != 0 ||
        access((dir + "/node_modules/kaitai-struct/KaitaiStream.js").c_str(), R_OK) != 0 ||
        access((dir + "/node_modules/js-yaml").c_str(), R_OK) != 0)
        return "Kaitai Struct is not installed (bench/kaitai/setup installs it with npm); row skipped";
    if (std::system("node --version >/dev/null 2>&1") != 0)
        return "node is not installed (Kaitai Struct's parser runs in it); row skipped";
    return {};
}

// Runs the Kaitai parser over the file; the seconds its parse took, or a
// negative number when it failed.
double RunKaitai(const std::string &path, bool bDebug, size_t cRecords)
{
    // Its debug information takes a few GiB for 100 MB of records.
    const std::string command = "node --max-old-space-size=16384 '" VX_BENCH_KAITAI_DIR "/parse.js' '" + path +
                                "' " + (bDebug ? "debug" : "plain");
    FILE *pf = popen(command.c_str(), "r");
    if (pf == nullptr)
        return -1;
    double seconds = -1;
    size_t cParsed = 0;
    if (std::fscanf(pf, "seconds %lf records %zu", &seconds, &cParsed) != 2)
        seconds = -1;
    while (std::fgetc(pf) != EOF) {
    }
    if (pclose(pf) != 0 || cParsed != cRecords)
        return -1;
    return seconds;
}

struct World : GrammarWorld {
    HGRAMMAR hGrammar = Read(NestedGrammar(), "/tmp/bench_mappingkaitai_records.grammar");
};

void BM_MapAndExportAgainstKaitai(benchmark::State &state)
{
    const std::string missing = KaitaiMissing();
    if (!missing.empty()) {
        std::fprintf(stderr, "bench_mappingkaitai: %s\n", missing.c_str());
        for (auto _ : state) {
        }
        state.SkipWithError(missing.c_str());
        return;
    }
    static World s_world;
    const size_t cRecords = static_cast<size_t>(state.range(0));
    const std::vector<BYTE> data = MakeFile(cRecords);
    TempFile file(0, true);
    {
        FILE *pf = std::fopen(file.path().c_str(), "wb");
        if (pf == nullptr || std::fwrite(data.data(), 1, data.size(), pf) != data.size() || std::fclose(pf) != 0) {
            state.SkipWithError("the records' file was not written");
            return;
        }
    }
    HBYTEARRAY hArray = MakeArray(data);
    std::vector<double> map, exported, ours, debug, plain, ratioDebug, ratioPlain;
    double cbExport = 0, mapFresh = 0, ratioDebugFresh = 0;
    int cResults = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            malloc_trim(0);
            HRESULTS hResults = nullptr;
            ResultsCreate(&hResults);
            HSTRUCTUREMAPPER hMapper = nullptr;
            StructureMapperCreate(&hMapper, s_world.hGrammar, hArray, s_world.hSrc);
            BOOL bFailed = TRUE;
            const Clock::time_point t0 = Clock::now();
            RC rc = StructureMapperProcessFile(hMapper, hResults, &bFailed);
            const double tMap = SecondsSince(t0);
            GioSink sink;
            HGIO hGio = OpenSinkGio(sink);
            const Clock::time_point t1 = Clock::now();
            if (rc == RC_SUCCESS && !bFailed)
                rc = ResultsExportToFile(hResults, hGio, RESULTS_EXPORT_FORMAT_XML);
            const double tExport = SecondsSince(t1);
            GioDestroy(hGio);
            cbExport = static_cast<double>(sink.cbWritten);
            if (rc != RC_SUCCESS || bFailed) {
                state.SkipWithError("mapping or export failed");
                break;
            }
            if (round == 0) {
                ExpectedXml expected(data);
                hGio = OpenSinkGio(expected);
                rc = ResultsExportToFile(hResults, hGio, RESULTS_EXPORT_FORMAT_XML);
                GioDestroy(hGio);
                const std::string difference = expected.Difference();
                if (rc != RC_SUCCESS || !difference.empty()) {
                    std::fprintf(stderr, "bench_mappingkaitai: %s\n", difference.c_str());
                    state.SkipWithError("the export is not as expected");
                    break;
                }
                HRESULT hRoot = nullptr;
                ResultsQueryRootResult(hResults, &hRoot);
                cResults = 0;
                for (HRESULT h = hRoot; h != nullptr; h = ResultNextInOrder(h))
                    ++cResults;
            }
            StructureMapperDestroy(hMapper);
            ResultsDestroy(hResults);
            malloc_trim(0);
            const double tDebug = RunKaitai(file.path(), true, cRecords);
            const double tPlain = RunKaitai(file.path(), false, cRecords);
            if (tDebug < 0 || tPlain < 0) {
                state.SkipWithError("the Kaitai Struct parser failed");
                break;
            }
            map.push_back(tMap);
            exported.push_back(tExport);
            ours.push_back(tMap + tExport);
            debug.push_back(tDebug);
            plain.push_back(tPlain);
            ratioDebug.push_back((tMap + tExport) / tDebug);
            ratioPlain.push_back((tMap + tExport) / tPlain);
            if (round == 0) {
                mapFresh = tMap;
                ratioDebugFresh = (tMap + tExport) / tDebug;
            }
        }
    }
    ByteArrayDestroy(hArray);
    if (ours.empty())
        return;
    state.counters["ratio_debug"] = Percentile(ratioDebug, 0.5);
    state.counters["ratio_plain"] = Percentile(ratioPlain, 0.5);
    state.counters["map_s"] = Percentile(map, 0.5);
    state.counters["export_s"] = Percentile(exported, 0.5);
    state.counters["kaitai_debug_s"] = Percentile(debug, 0.5);
    state.counters["kaitai_plain_s"] = Percentile(plain, 0.5);
    state.counters["map_fresh_s"] = mapFresh;
    state.counters["ratio_debug_fresh"] = ratioDebugFresh;
    state.counters["results"] = cResults;
    state.counters["export_MB"] = cbExport / 1e6;
}
// 100 MB: a million records of 25 fields.
BENCHMARK(BM_MapAndExportAgainstKaitai)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
