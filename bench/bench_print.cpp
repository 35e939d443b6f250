// Printing the hex view to PDF, offscreen.
//
// LastPageOf4GiB prints one page of a 4 GiB (sparse) document, read from
// its file, to a PDF in memory: the last page against the first page of the
// same document in the same run, each a whole job (writer, painter, page,
// end).  "ratio" = last page / first page (goal: at most 1.2): a page costs
// the same wherever it lies in the file.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "appbenchmain.h"
#include "benchsupport.h"
#include "bytearray.h"
#include "bytestorage.h"
#include "document/filestorage.h"
#include "hexview/hexpages.h"
#include "hexview/hexview.h"
#include "rc.h"
#include "selection/selectioncontroller.h"
#include "window/printcontroller.h"

namespace {

using vxbench::Clock;

// One page of the source as a whole PDF job; the seconds it took.
double printPage(vx::HexPageSource &source, qint64 page)
{
    QByteArray pdf;
    QBuffer out(&pdf);
    out.open(QIODevice::WriteOnly);
    const auto t0 = Clock::now();
    {
        QPdfWriter writer(&out);
        writer.setPageLayout(source.printInfo().pageLayout);
        writer.setResolution(1200);
        QPainter painter(&writer);
        vx::window::PrintController::printPages(painter, writer, source, page, page, nullptr, {});
        painter.end();
    }
    const double s = vxbench::SecondsSince(t0);
    if (pdf.size() < 500)
        std::abort();
    return s;
}

void BM_Print_LastPageOf4GiB(benchmark::State &state)
{
    const quint64 size = quint64(4) << 30;
    vxbench::TempFile file(size, true);
    // Some text here and there, so that pages differ.
    const int fd = ::open(file.path().c_str(), O_WRONLY);
    const char pattern[] = "The quick brown fox jumps over the lazy dog 0123456789";
    for (quint64 at = 0; fd >= 0 && at + sizeof pattern < size; at += quint64(1) << 24)
        if (::pwrite(fd, pattern, sizeof pattern - 1, off_t(at)) < 0)
            std::abort();
    if (::pwrite(fd, pattern, sizeof pattern - 1, off_t(size - 100)) < 0)
        std::abort();
    ::close(fd);

    vx::document::OpenedStorage storage = vx::document::openFileStorage(QString::fromStdString(file.path()));
    HBYTEARRAY hArray = nullptr;
    if (!storage.hStorage || ByteArrayCreate(&hArray) != RC_SUCCESS ||
        ByteArrayAppend(hArray, storage.hStorage) != RC_SUCCESS)
        std::abort();
    ByteStorageDestroy(storage.hStorage);
    vx::SelectionController controller;
    controller.setFileLength(qint64(size));
    auto view = std::make_unique<vx::HexView>();
    view->setByteArray(hArray);
    view->setSelectionController(&controller);
    view->resize(900, 700);
    view->show();
    QCoreApplication::processEvents();

    vx::PrintInfo info;
    vx::HexPageSource source(hArray, nullptr, view->pageLook(), info);
    info.scalingFactor = vx::Pagination::widthScaleFactor(info.pageLayout.paintRect(QPageLayout::Point).width(),
                                                           vx::Pagination::printedWidth(source.layout(), true));
    source.setPrintInfo(info);
    const qint64 last = source.pagination().pageCount() - 1;
    if (last < 1000000)
        std::abort();
    printPage(source, 0); // fonts and the first reads
    double first = 0, lastTime = 0;
    for (auto _ : state) {
        first += printPage(source, 0);
        lastTime += printPage(source, last);
    }
    state.counters["first_ms"] = 1000 * first / double(state.iterations());
    state.counters["last_ms"] = 1000 * lastTime / double(state.iterations());
    state.counters["pages"] = double(last + 1);
    state.counters["ratio"] = lastTime / first;
    view.reset();
    ByteArrayDestroy(hArray);
}
BENCHMARK(BM_Print_LastPageOf4GiB)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
