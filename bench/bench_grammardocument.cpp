// Opening and saving a grammar document of a large grammar: 500 top-level
// structures of 100 number elements each (50,000 elements), written once to
// a file of the run.
//
// Reports "open_x_vs_read" = opening the file as a document until its
// window's outline shows / the core's read of the same file alone (the goal
// is at most 1.5), and "save_x_vs_write" = the document's Save until it has
// ended / the core's write of the same grammar to a file (the goal is at
// most 1.2), the median of several saves of each opened document.
#include "appbenchmain.h"
#include "benchsupport.h"
#include "largegrammar.h"

#include "document/documentservices.h"
#include "grammar/grammaroutlineview.h"
#include "window/documentlist.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <grammarmanager.h>
#include <structurewriter.h>
#include <wykstring.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStructures = 500;
constexpr int kElements = 100;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The grammar written once to a file of the run.
struct LargeFile {
    QTemporaryDir dir;
    std::string path;
    HGRAMMARMANAGER hManager = vxbench::LargeGrammarCore::shared().hManager;
    LargeFile()
    {
        vx::document::DocumentServices services;
        services.grammarManager = hManager;
        vx::window::DocumentList::shared().setServices(services);
        path = dir.filePath(QStringLiteral("large.grammar")).toStdString();
        HGRAMMAR h = vxbench::LargeGrammarCore::shared().make(kStructures, kElements);
        HSTRING hPath = nullptr;
        StringCreateFromUtf8String(&hPath, nullptr, path.c_str());
        if (GrammarWriteToFile(h, "0.1.0", hPath, TRUE) != 0)
            std::abort();
        StringDestroy(hPath);
        dropGrammar(h);
    }
    void dropGrammar(HGRAMMAR h) const { vxbench::LargeGrammarCore::shared().drop(h); }
};

LargeFile &core()
{
    static LargeFile c;
    return c;
}

double coreRead()
{
    HSTRING hPath = nullptr;
    StringCreateFromUtf8String(&hPath, nullptr, core().path.c_str());
    char version[32] = {};
    HGRAMMAR h = nullptr;
    const auto start = Clock::now();
    if (GrammarManagerReadGrammarFile(core().hManager, version, hPath, nullptr, &h) != 0)
        std::abort();
    const auto end = Clock::now();
    StringDestroy(hPath);
    core().dropGrammar(h);
    return seconds(start, end);
}

// Sleeps until events come and handles them.  (processEvents with a time
// limit never sleeps: the waiting thread would spin on a core that the
// document's workers need, and on two cores measure the wait, not them.)
void waitForEvents()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Opens the file as a document; the window, shown with its outline laid
// out, and the time it took.
vx::window::GrammarWindow *documentOpen(double *elapsed)
{
    const auto start = Clock::now();
    vx::window::GrammarWindow *w = vx::window::GrammarWindow::open(QString::fromStdString(core().path));
    while (!w->isVisible())
        waitForEvents();
    w->outline()->viewport()->repaint();
    QCoreApplication::processEvents();
    *elapsed = seconds(start, Clock::now());
    if (w->outline()->model() == nullptr || w->outline()->model()->rowCount() != kStructures)
        std::abort();
    return w;
}

double coreWrite(HGRAMMAR h, const QString &target)
{
    HSTRING hPath = nullptr;
    const std::string path = target.toStdString();
    StringCreateFromUtf8String(&hPath, nullptr, path.c_str());
    const auto start = Clock::now();
    if (GrammarWriteToFile(h, "0.1.0", hPath, TRUE) != 0)
        std::abort();
    const auto end = Clock::now();
    StringDestroy(hPath);
    return seconds(start, end);
}

double documentSave(vx::window::GrammarDocument *doc, const QString &target)
{
    int ended = -1;
    QObject::connect(doc, &vx::window::GrammarDocument::writeEnded, doc, [&ended](bool ok) { ended = ok ? 1 : 0; },
                     Qt::SingleShotConnection);
    const auto start = Clock::now();
    if (!doc->saveToUrl(QUrl::fromLocalFile(target)))
        std::abort();
    while (ended < 0)
        waitForEvents();
    const auto end = Clock::now();
    if (ended != 1)
        std::abort();
    return seconds(start, end);
}

// Saves per opened document: each pairs the core's write with the
// document's Save, taking turns at going first, so that neither always
// finds the disk busy with the other's file.  A save's time is mostly the
// flush to disk, which varies by tens of milliseconds on a busy machine:
// the median of many pairs is the figure.
constexpr int kSavesPerOpen = 5;

void BM_GrammarDocumentOpenAndSave(benchmark::State &state)
{
    std::vector<double> open, save, reads, opens, writes, saves;
    // Two files: the document watches the one it saved, and the core's
    // write must not look like another program changing it.
    const QString written = core().dir.filePath(QStringLiteral("written.grammar"));
    const QString target = core().dir.filePath(QStringLiteral("saved.grammar"));
    for (auto _ : state) {
        const double read = coreRead();
        double opened = 0;
        vx::window::GrammarWindow *w = documentOpen(&opened);
        for (int i = 0; i < kSavesPerOpen; ++i) {
            double write = 0, saved = 0;
            if (i % 2 == 0) {
                write = coreWrite(w->hGrammar(), written);
                saved = documentSave(w->document(), target);
            } else {
                saved = documentSave(w->document(), target);
                write = coreWrite(w->hGrammar(), written);
            }
            writes.push_back(write);
            saves.push_back(saved);
            save.push_back(write > 0 ? saved / write : 0);
        }
        delete w;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        reads.push_back(read);
        opens.push_back(opened);
        open.push_back(read > 0 ? opened / read : 0);
    }
    state.counters["read_ms"] = vxbench::Percentile(reads, 0.5) * 1000.0;
    state.counters["open_ms"] = vxbench::Percentile(opens, 0.5) * 1000.0;
    state.counters["write_ms"] = vxbench::Percentile(writes, 0.5) * 1000.0;
    state.counters["save_ms"] = vxbench::Percentile(saves, 0.5) * 1000.0;
    state.counters["open_x_vs_read"] = vxbench::Percentile(open, 0.5);
    state.counters["save_x_vs_write"] = vxbench::Percentile(save, 0.5);
}
BENCHMARK(BM_GrammarDocumentOpenAndSave)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
