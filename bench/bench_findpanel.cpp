// The find panel of a document window, offscreen, each figure against a
// baseline of the same run:
//
// BM_PanelFindsMarker: a 16-byte marker 1 KiB before the end of a 4 GiB
// sparse file (read as a stream), from its hex put into the panel's hex
// field to the hit listed, against one ByteViewFind over the same array on
// this thread; a 5 ms timer on the main thread meanwhile.
//   core_s, panel_s, ratio = panel_s / core_s (goal: at most 1.2),
//   late_p99_ms (goal: at most 50), idle_late_p99_ms (the same timer idle).
//
// BM_StopLatency: 20 searches for a pattern the file lacks, each stopped
// once it runs; from Stop to the worker's return.
//   stop_p99_ms (goal: at most 50), chunk_ms: 16 MiB of the same
//   file searched with ByteViewFind (the baseline: the work between two
//   looks at the stop request).
//
// BM_ZerosCapped: "00" over 1 GiB of zeros: the search stops at 1,000,000
// hits.
//   hits (goal: 1000000), list_MiB: the memory of the kept hits (goal:
//   under 32), panel_s, and core_1M_s: the same million hits found by a
//   plain loop of ByteViewFind calls from each hit on over a memory array
//   of 1 MiB (the baseline).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QThread>

#include <unistd.h>

#include <memory>

#include "appbenchmain.h"
#include "base.h"
#include "byteview.h"
#include "document/referencedocument.h"
#include "find/findresultsmodel.h"
#include "find/findsearch.h"
#include "find/searchpanel.h"
#include "latenessprobe.h"
#include "platform/serialtaskqueue.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "windowworld.h"

namespace {

using vxbench::LatenessProbe;
using vx::find::FindSearch;
using vx::find::SearchPanel;

constexpr quint64 kBig = quint64(4) << 30;
constexpr quint64 kZeros = quint64(1) << 30;
const char kMarker[] = "0123456789ABCDEF";

bool sparseFile(const QString &path, quint64 size, quint64 at, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (!bytes.isEmpty() && (!f.seek(qint64(at)) || f.write(bytes) != bytes.size()))
        return false;
    f.close();
    return ::truncate(QFile::encodeName(path).constData(), off_t(size)) == 0;
}

struct OpenPanel {
    std::unique_ptr<vx::window::DocumentController> controller;
    SearchPanel *panel = nullptr;
    HBYTEARRAY array() const { return controller->document()->hByteArray(); }
};

OpenPanel openPanel(const QString &path)
{
    OpenPanel out;
    if (path.isEmpty())
        return out;
    out.controller.reset(vx::window::DocumentController::openDocument(QUrl::fromLocalFile(path)));
    if (!out.controller || out.controller->document() == nullptr)
        return out;
    vx::window::DocumentWindow *w = out.controller->window();
    w->show();
    w->find();
    out.panel = w->searchPanel();
    return out;
}

void typeHex(SearchPanel *panel, const QString &hex)
{
    panel->hexField()->setText(hex);
    Q_EMIT panel->hexField()->textEdited(hex);
}

void waitForEnd(SearchPanel *panel)
{
    vxbench::waitUntil([panel] { return !panel->search()->searching(); });
}

double coreFind(HBYTEARRAY hArray, const QByteArray &pattern, quint64 start, quint64 length, bool *found)
{
    HBYTEVIEW hView = nullptr;
    if (ByteViewCreate(&hView, hArray) != RC_SUCCESS)
        return 0;
    FIND_PARAMS params{};
    params.type = FIND_TYPE_HEX;
    params.start = start;
    params.length = length;
    params.pattern.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>(pattern.constData()));
    params.pattern.cUsedEntries = UINT64(pattern.size());
    params.pattern.ctEntrySize = 1;
    BYTEARRAYRANGE hit{};
    BOOL bFound = FALSE;
    QElapsedTimer t;
    t.start();
    const RC rc = ByteViewFind(hView, &params, &hit, &bFound);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    *found = rc == RC_SUCCESS && bFound;
    ByteViewDestroy(hView);
    return seconds;
}

vxbench::WindowWorld &world()
{
    static vxbench::WindowWorld w;
    return w;
}

// A sparse file of the run's folder with `bytes` at `at`, opened in a
// window with its find panel shown; a skipped benchmark when that fails.
OpenPanel preparePanel(benchmark::State &state, const char *name, quint64 size, quint64 at, const QByteArray &bytes,
                       QString *path)
{
    *path = world().dir.filePath(QString::fromLatin1(name));
    if (!sparseFile(*path, size, at, bytes)) {
        state.SkipWithError("no file");
        path->clear();
    }
    OpenPanel open = openPanel(*path);
    if (!path->isEmpty() && open.panel == nullptr)
        state.SkipWithError("not opened");
    return open;
}

void BM_PanelFindsMarker(benchmark::State &state)
{
    const QByteArray marker(kMarker, 16);
    QString path;
    OpenPanel open = preparePanel(state, "marker.bin", kBig, kBig - 1024, marker, &path);
    if (open.panel == nullptr)
        return;
    const QString hex = QString::fromLatin1(marker.toHex().toUpper());
    // A first read puts the file into the page cache (a hole is read as
    // zeros the kernel makes once): both contenders then read it warm.
    bool warm = false;
    coreFind(open.array(), marker, 0, kBig, &warm);
    LatenessProbe probe;
    probe.start();
    vxbench::spin(1000);
    probe.stop();
    const double idleP99 = probe.p99();
    double core = 0, panel = 0, runP99 = 0;
    int rounds = 0;
    for (auto _ : state) {
        bool found = false;
        core += coreFind(open.array(), marker, 0, kBig, &found);
        if (!found)
            state.SkipWithError("core found nothing");
        typeHex(open.panel, QString());
        vxbench::spin(20);
        probe.start();
        QElapsedTimer t;
        t.start();
        typeHex(open.panel, hex);
        vxbench::waitUntil([&open] { return !open.panel->search()->searching() && open.panel->results()->rowCount() == 1; });
        panel += double(t.nsecsElapsed()) / 1e9;
        probe.stop();
        runP99 = std::max(runP99, probe.p99());
        if (open.panel->search()->hits().front().position != kBig - 1024)
            state.SkipWithError("wrong hit");
        ++rounds;
    }
    state.counters["core_s"] = core / rounds;
    state.counters["panel_s"] = panel / rounds;
    state.counters["ratio"] = core > 0 ? panel / core : 0;
    state.counters["late_p99_ms"] = runP99;
    state.counters["idle_late_p99_ms"] = idleP99;
    ::unlink(QFile::encodeName(path).constData());
}
BENCHMARK(BM_PanelFindsMarker)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_StopLatency(benchmark::State &state)
{
    QString path;
    OpenPanel open = preparePanel(state, "absent.bin", kBig, 0, {}, &path);
    if (open.panel == nullptr)
        return;
    bool found = false;
    const double chunk = coreFind(open.array(), QByteArray(kMarker, 16), 0, quint64(16) << 20, &found);
    std::vector<double> stops;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            typeHex(open.panel, QString());
            typeHex(open.panel, QString::fromLatin1(QByteArray(kMarker, 16).toHex().toUpper()));
            // Well into the file.
            vxbench::spin(30 + 7 * i);
            if (!open.panel->search()->searching()) {
                state.SkipWithError("the search ended before Stop");
                break;
            }
            vx::SerialTaskQueue &queue = open.panel->search()->queue();
            QElapsedTimer t;
            t.start();
            open.panel->stopSearch();
            while (queue.pendingCount() > 0)
                QThread::usleep(50);
            stops.push_back(double(t.nsecsElapsed()) / 1e6);
            waitForEnd(open.panel);
        }
    }
    std::sort(stops.begin(), stops.end());
    state.counters["stop_p99_ms"] =
        stops.empty() ? 0 : stops[std::min(stops.size() - 1, size_t(double(stops.size()) * 0.99))];
    state.counters["chunk_ms"] = chunk * 1000;
    ::unlink(QFile::encodeName(path).constData());
}
BENCHMARK(BM_StopLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ZerosCapped(benchmark::State &state)
{
    QString path;
    OpenPanel open = preparePanel(state, "zeros.bin", kZeros, 0, {}, &path);
    if (open.panel == nullptr)
        return;
    // The baseline: a million calls from each hit on over 1 MiB in memory.
    HBYTEARRAY hMemory = nullptr;
    std::vector<BYTE> zeros(1 << 20, 0);
    if (ByteArrayCreate(&hMemory) != RC_SUCCESS ||
        ByteArrayInsertBytes(hMemory, 0, zeros.data(), UINT64(zeros.size())) != RC_SUCCESS) {
        state.SkipWithError("no array");
        return;
    }
    double core = 0, panel = 0;
    quint64 hits = 0;
    double listMiB = 0;
    for (auto _ : state) {
        HBYTEVIEW hView = nullptr;
        ByteViewCreate(&hView, hMemory);
        FIND_PARAMS params{};
        params.type = FIND_TYPE_HEX;
        BYTE zero = 0;
        params.pattern.pEntries = &zero;
        params.pattern.cUsedEntries = 1;
        params.pattern.ctEntrySize = 1;
        QElapsedTimer t;
        t.start();
        quint64 found = 0;
        for (quint64 start = 0; found < FindSearch::kMaxHits;) {
            params.start = start % zeros.size();
            params.length = zeros.size() - params.start;
            BYTEARRAYRANGE hit{};
            BOOL bFound = FALSE;
            if (ByteViewFind(hView, &params, &hit, &bFound) != RC_SUCCESS || !bFound)
                break;
            ++found;
            start = hit.Pos + 1;
        }
        core += double(t.nsecsElapsed()) / 1e9;
        ByteViewDestroy(hView);

        typeHex(open.panel, QString());
        t.restart();
        typeHex(open.panel, QStringLiteral("00"));
        waitForEnd(open.panel);
        panel += double(t.nsecsElapsed()) / 1e9;
        hits = open.panel->search()->hits().size();
        listMiB = double(open.panel->search()->hits().capacity() * sizeof(vx::find::FindHit)) / double(1 << 20);
    }
    if (hMemory != nullptr)
        ByteArrayDestroy(hMemory);
    state.counters["hits"] = double(hits);
    state.counters["list_MiB"] = listMiB;
    state.counters["panel_s"] = panel;
    state.counters["core_1M_s"] = core;
    state.counters["ratio"] = core > 0 ? panel / core : 0;
    ::unlink(QFile::encodeName(path).constData());
}
BENCHMARK(BM_ZerosCapped)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
