// Saving a 1 GiB document with four inserts from its window, offscreen: the
// program's Save (the write on the document's file queue, in steps, with
// its progress) against the core's save alone (the same atomic save of the
// same array called directly on this thread), while a 5 ms timer on the
// main thread measures how late it fires.
//
// Counters (each against a baseline of the same run):
//   core_s         the core's save alone (temporary file, write, fsync,
//                  rename), on the calling thread;
//   window_s       from Save to the write's end notice on the main thread;
//   ratio          window_s / core_s (goal: at most 1.1);
//   late_p99_ms    99th percentile of the timer's lateness during the
//                  window's save (goal: at most 50 ms);
//   idle_late_p99_ms  the same timer with no save (the baseline).
// Both saves alternate over the iterations and read a warm page cache.
//
// Reverting a modified 48 MiB document (a file below the size that opens as
// a stream, so its bytes are read into memory) from its window: Revert
// (the read on the document's file queue, the bytes swapped in on the main
// thread) against the same open done directly on this thread, with the
// same timer:
//   core_s, window_s, ratio (goal: at most 1.2), late_p99_ms (goal: at
//   most 50 ms), idle_late_p99_ms as above.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "appbenchmain.h"
#include "base.h"
#include "benchsupport.h"
#include "bytestorage.h"
#include "document/documentservices.h"
#include "document/filestorage.h"
#include "document/referencedocument.h"
#include "document/safesave.h"
#include "latenessprobe.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"

namespace {

using vxbench::LatenessProbe;

constexpr quint64 kFileSize = quint64(1) << 30;

RC TraceSink(void *, const char *, va_list) { return 0; }

// The figures of a benchmark's rounds: the mean times from the core and
// from the window, their ratio, and the timer's lateness during the rounds
// and idle.
void reportRounds(benchmark::State &state, double core, double window, int rounds, double runP99, double idleP99)
{
    if (rounds > 0) {
        state.counters["core_s"] = core / rounds;
        state.counters["window_s"] = window / rounds;
        state.counters["ratio"] = core > 0 ? window / core : 0;
    }
    state.counters["late_p99_ms"] = runP99;
    state.counters["idle_late_p99_ms"] = idleP99;
}

void BM_SaveFromWindow(benchmark::State &state)
{
    TRACE_PARAMS trace = {nullptr, TRACE_OFF, TraceSink, nullptr};
    TraceInit(nullptr, &trace);
    const char *folder = std::getenv("VX_BENCH_DIR");
    QTemporaryDir dir(QString::fromLocal8Bit(folder != nullptr ? folder : "/tmp") + QStringLiteral("/vxsave-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("document.bin"));
    const QString corePath = dir.filePath(QStringLiteral("core.bin"));
    if (!dir.isValid() || !vxbench::WriteRandomFile(QFile::encodeName(path).toStdString(), kFileSize, 7)) {
        state.SkipWithError("no file");
        return;
    }
    std::unique_ptr<vx::window::DocumentController> controller(
        vx::window::DocumentController::openDocument(QUrl::fromLocalFile(path)));
    vx::document::ReferenceDocument *doc = controller ? controller->document() : nullptr;
    if (doc == nullptr) {
        state.SkipWithError("not opened");
        return;
    }
    controller->window()->show();
    // Four inserts of four bytes, spread over the file, as the editor makes them.
    for (int k = 1; k <= 4; ++k) {
        const BYTE bytes[4] = {BYTE(k), BYTE(k + 1), BYTE(k + 2), BYTE(k + 3)};
        if (ByteArrayInsertBytes(doc->hByteArray(), kFileSize / 5 * quint64(k), bytes, 4) != RC_SUCCESS) {
            state.SkipWithError("insert failed");
            return;
        }
    }
    bool ended = false, saved = false;
    QObject::connect(doc, &vx::document::ReferenceDocument::writeEnded, [&](bool ok) {
        ended = true;
        saved = ok;
    });
    LatenessProbe probe;
    probe.start();
    vxbench::spin(1000);
    probe.stop();
    const double idleP99 = probe.p99();
    double core = 0, window = 0, runP99 = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!vx::document::saveByteArrayAtomically(doc->hByteArray(), corePath).ok)
            state.SkipWithError("core save failed");
        core += double(t.nsecsElapsed()) / 1e9;

        ended = false;
        probe.start();
        t.restart();
        if (!doc->saveToUrl(QUrl::fromLocalFile(path)))
            state.SkipWithError("save did not start");
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window += double(t.nsecsElapsed()) / 1e9;
        probe.stop();
        runP99 = std::max(runP99, probe.p99());
        if (!saved)
            state.SkipWithError("save failed");
        ++rounds;
    }
    reportRounds(state, core, window, rounds, runP99, idleP99);
    doc->close();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BENCHMARK(BM_SaveFromWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RevertFromWindow(benchmark::State &state)
{
    TRACE_PARAMS trace = {nullptr, TRACE_OFF, TraceSink, nullptr};
    TraceInit(nullptr, &trace);
    constexpr quint64 kSize = quint64(48) << 20;
    static_assert(kSize < vx::document::kStreamStorageThreshold, "read into memory");
    const char *folder = std::getenv("VX_BENCH_DIR");
    QTemporaryDir dir(QString::fromLocal8Bit(folder != nullptr ? folder : "/tmp") + QStringLiteral("/vxrevert-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("document.bin"));
    if (!dir.isValid() || !vxbench::WriteRandomFile(QFile::encodeName(path).toStdString(), kSize, 7)) {
        state.SkipWithError("no file");
        return;
    }
    std::unique_ptr<vx::window::DocumentController> controller(
        vx::window::DocumentController::openDocument(QUrl::fromLocalFile(path)));
    vx::document::ReferenceDocument *doc = controller ? controller->document() : nullptr;
    if (doc == nullptr) {
        state.SkipWithError("not opened");
        return;
    }
    controller->window()->show();
    bool reverted = false;
    QObject::connect(doc, &vx::document::ReferenceDocument::reverted, [&] { reverted = true; });
    LatenessProbe probe;
    probe.start();
    vxbench::spin(1000);
    probe.stop();
    const double idleP99 = probe.p99();
    double core = 0, window = 0, runP99 = 0;
    int rounds = 0;
    for (auto _ : state) {
        // What Revert did on the main thread before: open the file (reading
        // it into memory) and make the array over it.
        QElapsedTimer t;
        t.start();
        vx::document::OpenedStorage opened = vx::document::openFileStorage(path);
        HBYTEARRAY hArray = nullptr;
        if (opened.hStorage == nullptr || ByteArrayCreate(&hArray) != RC_SUCCESS ||
            ByteArrayAppend(hArray, opened.hStorage) != RC_SUCCESS)
            state.SkipWithError("core open failed");
        if (hArray != nullptr)
            ByteArrayDestroy(hArray);
        if (opened.hStorage != nullptr)
            ByteStorageDestroy(opened.hStorage);
        core += double(t.nsecsElapsed()) / 1e9;

        const BYTE edit = 0x5A;
        if (ByteArrayInsertBytes(doc->hByteArray(), 0, &edit, 1) != RC_SUCCESS)
            state.SkipWithError("insert failed");
        reverted = false;
        probe.start();
        t.restart();
        if (!doc->revert())
            state.SkipWithError("revert did not start");
        // The loop sleeps between events, as the program's does: polling
        // would take the core from the file queue's worker being timed.
        vxbench::waitUntil([&reverted] { return reverted; });
        window += double(t.nsecsElapsed()) / 1e9;
        probe.stop();
        runP99 = std::max(runP99, probe.p99());
        ++rounds;
    }
    reportRounds(state, core, window, rounds, runP99, idleP99);
    doc->close();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BENCHMARK(BM_RevertFromWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
