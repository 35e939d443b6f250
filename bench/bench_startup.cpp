// Start-up to the first window shown, in processes started afresh for each
// round, against a bare Qt Widgets program measured in the same run.
//
// Each round starts, one after the other and each waited for:
//   bare      bench/barewindow: a QMainWindow with a menu bar, nothing else;
//   program   VantorixIt with settings, data and cache folders of the run's
//             own (no grammars installed);
//   grammars  the same program with 1,000 grammars installed in its data
//             folder.
// Each process runs with VX_FIRST_WINDOW_PROBE set: its first paint prints a
// CLOCK_MONOTONIC time and the process ends; the figure of a start is that
// time less the time just before it was spawned.  Every process is started
// once before the timed rounds, so that all read a warm page cache.
//
// Arguments: the platform (0 offscreen; 1 xcb, the X server that DISPLAY
// names, skipped without one) and what the program opens (0 nothing: with
// fresh settings its first window is the first-start panel; 1 a 1 MB file:
// its first window is the file's document window).
//
// Counters (medians of the rounds):
//   bare_ms, program_ms, grammars_ms   the start-ups;
//   ratio           program_ms / bare_ms (goal: at most 2, moonshot 1.5);
//   grammars_ratio  grammars_ms / program_ms (goal: at most 1.1).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "installedgrammars.h"

namespace {

constexpr int kStartTimeoutMs = 60000;

// The milliseconds from just before the start of argv to the first window
// it reports, or a negative number with the reason in *error.
double StartToFirstWindow(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                          std::string *error)
{
    long long t0 = 0;
    std::string shown;
    if (!vxbench::RunUntilLine(argv, env, "first window shown ", kStartTimeoutMs, &t0, &shown, error))
        return -1;
    return double(std::atoll(shown.c_str()) - t0) / 1e6;
}

struct Folders {
    QTemporaryDir root;
    std::string path(const char *name) const { return (root.path() + QLatin1Char('/') + QLatin1String(name)).toStdString(); }
};

void BM_StartUp(benchmark::State &state)
{
    const bool xcb = state.range(0) == 1;
    const bool withFile = state.range(1) == 1;
    if (xcb && std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X server (DISPLAY is not set)");
        return;
    }
    Folders f;
    const std::string document = f.path("document.bin");
    if (withFile && !vxbench::WriteRandomFile(document, 1u << 20, 3)) {
        state.SkipWithError("no file");
        return;
    }
    vxbench::writeInstalledGrammars(QString::fromStdString(f.path("grammars-data") + "/VantorixIt/Grammars"));
    for (const char *folder : {"config", "data", "cache", "runtime"})
        QDir().mkpath(QString::fromStdString(f.path(folder)));
    chmod(f.path("runtime").c_str(), 0700);
    const std::string platform = xcb ? "xcb" : "offscreen";
    const auto env = [&](const char *data) {
        return vxbench::EnvironmentWith({{"QT_QPA_PLATFORM", platform},
                            {"VX_FIRST_WINDOW_PROBE", "1"},
                            {"XDG_CONFIG_HOME", f.path("config")},
                            {"XDG_DATA_HOME", f.path(data)},
                            {"XDG_CACHE_HOME", f.path("cache")},
                            {"XDG_RUNTIME_DIR", f.path("runtime")}});
    };
    std::vector<std::string> bareArgs{VX_BARE_WINDOW_PATH};
    std::vector<std::string> programArgs{VX_PROGRAM_PATH};
    if (withFile)
        programArgs.push_back(document);
    struct Kind {
        const std::vector<std::string> &argv;
        std::vector<std::string> env;
        std::vector<double> ms;
    };
    Kind kinds[3] = {{bareArgs, env("data"), {}}, {programArgs, env("data"), {}}, {programArgs, env("grammars-data"), {}}};
    std::string error;
    for (Kind &k : kinds)
        if (StartToFirstWindow(k.argv, k.env, &error) < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
    for (auto _ : state) {
        for (Kind &k : kinds) {
            const double ms = StartToFirstWindow(k.argv, k.env, &error);
            if (ms < 0) {
                state.SkipWithError(error.c_str());
                return;
            }
            k.ms.push_back(ms);
        }
    }
    const double bare = vxbench::Percentile(kinds[0].ms, 0.5);
    const double program = vxbench::Percentile(kinds[1].ms, 0.5);
    const double grammars = vxbench::Percentile(kinds[2].ms, 0.5);
    state.counters["bare_ms"] = bare;
    state.counters["program_ms"] = program;
    state.counters["grammars_ms"] = grammars;
    state.counters["ratio"] = bare > 0 ? program / bare : 0;
    state.counters["grammars_ratio"] = program > 0 ? grammars / program : 0;
}

BENCHMARK(BM_StartUp)
    ->ArgNames({"xcb", "file"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
