// The histogram of a 1 GiB document from its window, offscreen: from the
// Window menu's Histogram command to the counts shown (the count runs on
// the window's own queue, in pieces of 1 MiB, with progress) against a
// plain loop that reads the same file with pread in blocks of 1 MiB and
// counts every byte, on the calling thread.
//
// Counters (each against the baseline of the same run):
//   pread_s   the plain loop;
//   window_s  from the command to the counts shown on the main thread;
//   ratio     window_s / pread_s (goal: at most 1.5).
// Both alternate over the iterations and read a warm page cache; the file
// is at least as large as the size that opens as a stream.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "actions/windowactions.h"
#include "appbenchmain.h"
#include "base.h"
#include "benchsupport.h"
#include "latenessprobe.h"
#include "document/referencedocument.h"
#include "panels/histogrammodel.h"
#include "panels/histogramwindow.h"
#include "window/documentcontroller.h"
#include "window/documentpanels.h"
#include "window/documentwindow.h"

namespace {

constexpr quint64 kFileSize = quint64(1) << 30;
constexpr size_t kBlock = size_t(1) << 20;

RC TraceSink(void *, const char *, va_list) { return 0; }

// The baseline: pread in blocks of 1 MiB, one count per byte.
bool plainCount(const QString &path, std::array<quint64, 256> &counts)
{
    counts.fill(0);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    std::vector<unsigned char> buffer(kBlock);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            ++counts[buffer[size_t(i)]];
        at += n;
    }
    ::close(fd);
    return true;
}

void BM_HistogramFromWindow(benchmark::State &state)
{
    TRACE_PARAMS trace = {nullptr, TRACE_OFF, TraceSink, nullptr};
    TraceInit(nullptr, &trace);
    const char *folder = std::getenv("VX_BENCH_DIR");
    QTemporaryDir dir(QString::fromLocal8Bit(folder != nullptr ? folder : "/tmp") + QStringLiteral("/vxhist-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("document.bin"));
    if (!dir.isValid() || !vxbench::WriteRandomFile(QFile::encodeName(path).toStdString(), kFileSize, 11)) {
        state.SkipWithError("no file");
        return;
    }
    std::unique_ptr<vx::window::DocumentController> controller(
        vx::window::DocumentController::openDocument(QUrl::fromLocalFile(path)));
    if (!controller || controller->document() == nullptr) {
        state.SkipWithError("not opened");
        return;
    }
    vx::window::DocumentWindow *window = controller->window();
    window->show();
    vx::window::DocumentPanels *panels = window->panels();
    std::array<quint64, 256> expected{};
    double plain = 0, shown = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!plainCount(path, expected))
            state.SkipWithError("pread failed");
        plain += double(t.nsecsElapsed()) / 1e9;

        // The bytes count as changed, so the command counts them again.
        if (vx::panels::HistogramWindow *h = panels->histogram())
            h->noteBytesChanged();
        t.restart();
        panels->actions()->showHistogram()->trigger();
        vx::panels::HistogramWindow *h = panels->histogram();
        vxbench::waitUntil([h] { return !h->isCounting(); });
        shown += double(t.nsecsElapsed()) / 1e9;
        if (h->model()->counts() != expected || h->model()->dataLength() != kFileSize)
            state.SkipWithError("counts differ");
        ++rounds;
    }
    if (rounds > 0) {
        state.counters["pread_s"] = plain / rounds;
        state.counters["window_s"] = shown / rounds;
        state.counters["ratio"] = plain > 0 ? shown / plain : 0;
    }
    controller->document()->close();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BENCHMARK(BM_HistogramFromWindow)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
