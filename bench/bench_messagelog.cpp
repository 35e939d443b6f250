// The message list during a mapping run: a worker logs 1,000,000 messages
// through the core log into the list while updates are off, then the main
// thread reloads the table once.  The baseline is the least any list can
// do with the same records: the worker formats the same texts into the same
// records and appends them to a vector under a mutex.
//
// Reports "x_vs_baseline" = list time / baseline time (the goal is at most
// 3) and "reload_ms", the one reload with the table shown; a reload that
// walked the rows would grow with the list, one that touches only the
// visible rows stays flat (compare the 1,000 and 1,000,000 message runs).
#include "appbenchmain.h"
#include "benchsupport.h"

#include "messages/logmessage.h"
#include "messages/messagedialogcontroller.h"
#include "messages/messagelist.h"
#include "messages/messagetablemodel.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <log.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double baselineRun(int count)
{
    std::vector<vx::LogMessage> list;
    std::mutex mutex;
    const auto start = Clock::now();
    std::thread worker([&] {
        char text[64];
        for (int i = 0; i < count; ++i) {
            std::snprintf(text, sizeof text, "value %d out of range", i);
            vx::LogMessage m = vx::LogMessage::withFilePos(QStringLiteral("MAP"), vx::LogMessage::Info, i,
                                                           QString::fromUtf8(text), i, false);
            std::lock_guard lock(mutex);
            list.push_back(std::move(m));
        }
    });
    worker.join();
    const auto end = Clock::now();
    benchmark::DoNotOptimize(list.data());
    return seconds(start, end);
}

struct ListRun {
    double logging = 0, reload = 0;
};

ListRun listRun(int count)
{
    vx::MessageDialogController controller;
    vx::MessageList &messages = *controller.messageList();
    controller.showWindow(); // the table is on screen while messages arrive
    QCoreApplication::processEvents();
    HLOG log = nullptr;
    HLOGSRC src = nullptr;
    HLOGDEST dest = nullptr;
    LogCreate(&log);
    LogSetSeverityMask(log, SEVERITY_MASK_DOCUMENT);
    LogSrcCreate(&src);
    LogAttachSrc(log, src);
    LogDestCreateReference(&dest, controller.logDest());
    LogAttachDest(log, dest);

    messages.emptyList();
    messages.disableUpdate();
    const auto start = Clock::now();
    std::thread worker([&] {
        LOG_POS pos{0, LENGTH_UNIT_BYTES, 0, 0};
        for (int i = 0; i < count; ++i) {
            pos.filePos = i;
            LogSrcMessage(src, 0, &pos, "MAP", i, SEVERITY_INFO, "value %d out of range", i);
        }
    });
    worker.join();
    const auto logged = Clock::now();
    messages.enableUpdate();
    messages.reloadDataOnMainThread();
    const auto reloaded = Clock::now();
    if (controller.model()->rowCount() != count)
        std::abort();
    LogSrcDestroy(src);
    LogDestroy(log);
    return {seconds(start, logged), seconds(logged, reloaded)};
}

void BM_MessageLogWorker(benchmark::State &state)
{
    const int count = int(state.range(0));
    std::vector<double> ratio, reload;
    for (auto _ : state) {
        const double base = baselineRun(count);
        const ListRun run = listRun(count);
        ratio.push_back(base > 0 ? run.logging / base : 0);
        reload.push_back(run.reload * 1000.0);
    }
    state.counters["x_vs_baseline"] = vxbench::Percentile(ratio, 0.5);
    state.counters["reload_ms"] = vxbench::Percentile(reload, 0.5);
}
BENCHMARK(BM_MessageLogWorker)->Arg(1000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
