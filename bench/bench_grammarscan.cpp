// The scan of the installed grammars: 1,000 grammar files (each with a
// header and 20 structures) in the grammar folder, 50 of them in
// sub-folders.  One round runs the catalogue's scan until its end reaches the
// window's thread; the baseline, in the same run, reads the header of each
// of the same files with the core alone (a grammar in one manager, read
// header-only, unregistered), the file list given.
//
// Reports "scan_x_vs_header_reads" = scan / baseline (the goal is at most
// 1.2).
#include "appbenchmain.h"
#include "benchsupport.h"
#include "installedgrammars.h"

#include "catalogue/grammarcatalogue.h"
#include "platform/paths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <grammar.h>
#include <grammarmanager.h>
#include <stringfactory.h>
#include <structurereader.h>
#include <trace.h>
#include <wykstring.h>
#include <xmlwriter.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGrammars = vxbench::kInstalledGrammars;

RC TraceSink(void *, const char *, va_list) { return 0; }

struct Core {
    HSTRINGFACTORYMODULE hModule = nullptr;
    Core()
    {
        TRACE_PARAMS trace = {nullptr, TRACE_OFF, TraceSink, nullptr};
        TraceInit(nullptr, &trace);
        XMLParserInit();
        StringFactoryInit(&hModule, nullptr);
    }
};

double headerReads(const std::vector<QString> &paths)
{
    const auto start = Clock::now();
    HGRAMMARMANAGER hManager = nullptr;
    GrammarManagerCreate(&hManager);
    int read = 0;
    for (const QString &path : paths) {
        HGRAMMAR hGrammar = nullptr;
        GrammarCreate(&hGrammar, hManager);
        HSTRING hPath = nullptr;
        StringCreateFromUtf8String(&hPath, nullptr, path.toUtf8().constData());
        if (GrammarReadFromFile(hGrammar, nullptr, hPath, nullptr, nullptr, TRUE) == RC_SUCCESS)
            ++read;
        StringDestroy(hPath);
        GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        GrammarDestroy(hGrammar);
    }
    GrammarManagerDestroy(hManager);
    const double seconds = vxbench::SecondsSince(start);
    if (read != kGrammars)
        std::abort();
    return seconds;
}

double scan()
{
    vx::catalogue::GrammarManager &catalogue = vx::catalogue::GrammarManager::shared();
    QEventLoop loop;
    QObject::connect(&catalogue, &vx::catalogue::GrammarManager::scanFinished, &loop, &QEventLoop::quit);
    const auto start = Clock::now();
    catalogue.fillInstalledGrammarMenu();
    loop.exec();
    const double seconds = vxbench::SecondsSince(start);
    if (catalogue.installedGrammars().size() != kGrammars)
        std::abort();
    return seconds;
}

void BM_InstalledGrammarScan(benchmark::State &state)
{
    static Core core;
    const std::vector<QString> paths = vxbench::writeInstalledGrammars(vx::Paths::grammarsDir());
    std::vector<double> ratio;
    for (auto _ : state) {
        const double base = headerReads(paths);
        const double scanned = scan();
        ratio.push_back(base > 0 ? scanned / base : 0);
        state.counters["header_reads_ms"] = base * 1000.0;
        state.counters["scan_ms"] = scanned * 1000.0;
    }
    state.counters["scan_x_vs_header_reads"] = vxbench::Percentile(ratio, 0.5);
}
BENCHMARK(BM_InstalledGrammarScan)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
