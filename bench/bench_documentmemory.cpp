// Resident memory of the program with a 4 GiB document against the same
// with a 1 MB document, each in a process started afresh (this program
// again, with --child), offscreen.
//
// A process sets the core up as the program does, opens the file in a
// document window (1200x800), shows its first, middle and last screens
// (each painted), maps it with a small grammar whose offset points at the
// file's last 16 bytes (past 2^31 in the large file) and waits for the run
// to be shown; then it reports its resident memory (VmRSS).  Both files are
// sparse with the same header and trailer, so the two runs make the same
// results.
//
// Counters (medians of the rounds, one process of each kind a round):
//   small_MiB, large_MiB   resident memory with the 1 MB and the 4 GiB file;
//   ratio                  large / small (goal: at most 1.1);
//   difference_MiB         large - small.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "document/referencedocument.h"
#include "hexview/hexview.h"
#include "mapping/mappingsession.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "windowworld.h"

namespace {

constexpr int kChildTimeoutMs = 120000;

const char kGrammar[] = R"(<zelm><grammar name="Markers" start="File">
<structure name="File" endian="little" signed="no">
  <number name="Magic" type="integer" length="4" display="hex"/>
  <number name="Version" type="integer" length="4"/>
  <offset name="TrailerOffset" length="8" references="Trailer" follownullreference="no"/>
</structure>
<structure name="Trailer" endian="little" signed="no">
  <number name="Mark" type="integer" length="8" display="hex"/>
  <number name="Check" type="integer" length="8"/>
</structure>
</grammar></zelm>)";

// A sparse file of `size` bytes: a header whose offset points at the last 16
// bytes, which hold the trailer.
bool WriteMarkedFile(const std::string &path, uint64_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    unsigned char header[16] = {'V', 'X', 'M', 'K', 1, 0, 0, 0};
    unsigned char trailer[16] = {0x44, 0x4E, 0x45, 0x44, 0x4E, 0x45, 0, 0, 42};
    const uint64_t at = size - 16;
    for (int i = 0; i < 8; ++i)
        header[8 + i] = static_cast<unsigned char>(at >> (8 * i));
    const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 && pwrite(fd, header, 16, 0) == 16 &&
                    pwrite(fd, trailer, 16, static_cast<off_t>(at)) == 16;
    return close(fd) == 0 && ok;
}

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

unsigned long long ResidentKb()
{
    unsigned long long kb = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1)
                break;
        std::fclose(f);
    }
    return kb;
}

// The process a round starts: the file in a window, three screens, the
// mapping; prints "resident_kb N" (or "failed WHY") on standard output.
int RunChild(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        setenv(var, home.path().toUtf8().constData(), 1);
    QApplication app(argc, argv);
    const auto fail = [](const char *why) {
        std::printf("failed %s\n", why);
        std::fflush(stdout);
        return 1;
    };
    vxbench::WindowWorld world;
    world.grammars[0] = world.readGrammar(kGrammar, "markers.grammar");
    std::unique_ptr<vx::window::DocumentController> controller(
        vx::window::DocumentController::openDocument(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]))));
    vx::document::ReferenceDocument *doc = controller ? controller->document() : nullptr;
    if (doc == nullptr || world.grammars[0] == nullptr)
        return fail("document or grammar missing");
    vx::window::DocumentWindow *window = controller->window();
    window->resize(1200, 800);
    window->show();
    Settle();
    window->grab();
    vx::HexView *view = window->hexView();
    view->scrollToBeginningOfDocument();
    Settle();
    window->grab();
    view->scrollToBytePos(qint64(view->length() / 2));
    Settle();
    window->grab();
    view->scrollToEndOfDocument();
    Settle();
    window->grab();
    vx::mapping::MappingSession &session = *controller->mappingSession();
    const int runs = session.finishedRuns();
    doc->switchToGrammar(world.grammars[0], true);
    while (session.finishedRuns() == runs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Settle();
    window->grab();
    if (session.lastOutcome() != vx::mapping::MappingSession::Outcome::Mapped)
        return fail("mapping failed");
    std::printf("resident_kb %llu\n", ResidentKb());
    std::fflush(stdout);
    // What the process holds was measured; its tear-down is not.
    std::_Exit(0);
}

// The resident MiB of a child over path, or a negative number.
double ChildResidentMiB(const std::string &path, std::string *error)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        *error = "no /proc/self/exe";
        return -1;
    }
    exe[n] = '\0';
    long long t0 = 0;
    std::string rest;
    if (!vxbench::RunUntilLine({exe, "--child", path}, vxbench::EnvironmentWith({}), "resident_kb ", kChildTimeoutMs,
                               &t0, &rest, error))
        return -1;
    return double(std::atoll(rest.c_str())) / 1024.0;
}

void BM_DocumentMemory(benchmark::State &state)
{
    const char *folder = std::getenv("VX_BENCH_DIR");
    QTemporaryDir dir(QString::fromLocal8Bit(folder != nullptr ? folder : "/tmp") + QStringLiteral("/vxmemory-XXXXXX"));
    const std::string small = dir.filePath(QStringLiteral("small.bin")).toStdString();
    const std::string large = dir.filePath(QStringLiteral("large.bin")).toStdString();
    if (!dir.isValid() || !WriteMarkedFile(small, uint64_t(1) << 20) || !WriteMarkedFile(large, uint64_t(1) << 32)) {
        state.SkipWithError("no files");
        return;
    }
    std::vector<double> smallMiB, largeMiB;
    std::string error;
    for (auto _ : state) {
        const double s = ChildResidentMiB(small, &error);
        const double l = s < 0 ? -1 : ChildResidentMiB(large, &error);
        if (l < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        smallMiB.push_back(s);
        largeMiB.push_back(l);
    }
    const double s = vxbench::Percentile(smallMiB, 0.5);
    const double l = vxbench::Percentile(largeMiB, 0.5);
    state.counters["small_MiB"] = s;
    state.counters["large_MiB"] = l;
    state.counters["ratio"] = s > 0 ? l / s : 0;
    state.counters["difference_MiB"] = l - s;
}

BENCHMARK(BM_DocumentMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
