// Painting the hex view, offscreen.
//
// Each benchmark times the view and a baseline in the same run and reports
// "ratio" = view time / baseline time:
// - RepaintRandom: a full repaint of one screen at random offsets of a
//   4 GiB stream-backed file, against QPainter drawing the same number of
//   glyph runs of the same text, formatted from a plain buffer, into the
//   same image (goal: at most 2).
// - ScrollPage: a scroll by one page and the repaint, against the same
//   baseline (goal: at most 2).
// - SizeIndependence: the random repaint of the 4 GiB file against the same
//   for a 1 MB file (goal: at most 1.2).
// - RepaintAfterEdits: the random repaint after 100,000 single-byte inserts
//   at random places (a fragmented array), against the baseline.
// - RepaintSelections: the repaint of the first screen of the 1 MB file
//   with 20 selections of two lines each on it, against the baseline.
// - PageDown: Page Down 200 times from the middle of the 4 GiB file, each
//   screen drawn, the file opened as the program opens it (a stream whose
//   positional reads copy from a mapping of the file, safe against the file
//   being shortened) against the same view over the same file mapped into
//   memory and drawn straight from it, the rounds alternating (goal: at
//   most 1.2).  "preads_per_screen" counts the positional read system calls
//   the program's way makes a screen (goal: 0).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

#include "appbenchmain.h"
#include "bytearray.h"
#include "bytestorage.h"
#include "byteview.h"
#include "document/filestorage.h"
#include "gio_int.h"
#include "hexview/hexview.h"
#include "benchsupport.h"
#include "rc.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"

namespace {

using vxbench::Clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// A temporary file of `size` bytes: sparse except for a line of text every
// so often, so that the lines differ.
std::unique_ptr<vxbench::TempFile> makeFile(quint64 size)
{
    auto file = std::make_unique<vxbench::TempFile>(size, true);
    const int fd = ::open(file->path().c_str(), O_WRONLY);
    const char pattern[] = "The quick brown fox jumps over the lazy dog 0123456789";
    const quint64 step = size > (quint64(1) << 30) ? (quint64(1) << 24) : 4096;
    for (quint64 at = 0; fd >= 0 && at + sizeof pattern < size; at += step)
        if (::pwrite(fd, pattern, sizeof pattern - 1, static_cast<off_t>(at)) < 0)
            std::abort();
    ::close(fd);
    return file;
}

HBYTEARRAY openArray(const QString &path)
{
    vx::document::OpenedStorage storage = vx::document::openFileStorage(path);
    HBYTEARRAY h = nullptr;
    if (!storage.hStorage || ByteArrayCreate(&h) != RC_SUCCESS || ByteArrayAppend(h, storage.hStorage) != RC_SUCCESS)
        std::abort();
    ByteStorageDestroy(storage.hStorage);
    return h;
}

// A view of the array (whose reference it takes over) with its own
// selection model, laid out at a common window size.
struct ViewFixture {
    explicit ViewFixture(HBYTEARRAY h) : hArray(h), image(QSize(900, 700), QImage::Format_ARGB32_Premultiplied)
    {
        UINT64 n = 0;
        ByteArrayQueryLength(h, &n);
        length = n;
        controller.setFileLength(qint64(n));
        view = std::make_unique<vx::HexView>();
        view->setCurrentEncoding(QStringLiteral("ISO-8859-1"));
        view->setByteArray(h);
        view->setSelectionController(&controller);
        controller.setInsertMode(false);
        view->resize(image.size());
        view->show();
        QCoreApplication::processEvents();
        image = QImage(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }
    void paint()
    {
        view->viewport()->render(&image, QPoint(), QRegion(), {});
    }
    // The lines the viewport shows, as (first line, count).
    std::pair<qint64, qint64> visibleLines() const
    {
        const qint64 h = view->layout().lineHeight;
        const qint64 first = view->scrollPosition() / h;
        return {first, view->visibleHeight() / h + 2};
    }

    ~ViewFixture()
    {
        view.reset();
        ByteArrayDestroy(hArray);
    }

    HBYTEARRAY hArray;
    vx::SelectionController controller;
    std::unique_ptr<vx::HexView> view;
    QImage image;
    quint64 length = 0;
};

// The baseline: the same lines' text formatted from a plain buffer (offset,
// hex pairs, characters) and drawn as one glyph run per line on a fixed
// grid into the same image, after filling it.
struct Baseline {
    explicit Baseline(const ViewFixture &f) : rawFont(QRawFont::fromFont(f.view->font()))
    {
        bytesPerLine = f.view->bytesPerLine();
        ci = f.view->layout().charIncrement;
        lineHeight = f.view->layout().lineHeight;
        ascent = f.view->layout().ascent;
    }
    void paint(QImage &image, const std::vector<unsigned char> &bytes, qint64 firstLine, qint64 lines)
    {
        QPainter p(&image);
        p.fillRect(image.rect(), Qt::white);
        p.setPen(Qt::black);
        static const char16_t digits[] = u"0123456789ABCDEF";
        std::vector<char16_t> text;
        QList<quint32> glyphs;
        QList<QPointF> positions;
        for (qint64 i = 0; i < lines; ++i) {
            text.clear();
            const quint64 offset = quint64(firstLine + i) * quint64(bytesPerLine);
            for (int shift = 32; shift >= 0; shift -= 4)
                text.push_back(digits[(offset >> shift) & 15]);
            text.push_back(u' ');
            const size_t at = size_t(i) * size_t(bytesPerLine);
            for (int k = 0; k < bytesPerLine && at + k < bytes.size(); ++k) {
                text.push_back(digits[bytes[at + k] >> 4]);
                text.push_back(digits[bytes[at + k] & 15]);
                text.push_back(u' ');
            }
            text.push_back(u' ');
            for (int k = 0; k < bytesPerLine && at + k < bytes.size(); ++k) {
                const unsigned char b = bytes[at + k];
                text.push_back(b >= 0x20 && b < 0x7F ? char16_t(b) : u'.');
            }
            glyphs.resize(qsizetype(text.size()));
            int n = int(text.size());
            rawFont.glyphIndexesForChars(reinterpret_cast<const QChar *>(text.data()), n, glyphs.data(), &n);
            glyphs.resize(n);
            positions.resize(n);
            const double baseline = double(i * lineHeight) + 2 + ascent;
            for (int k = 0; k < n; ++k)
                positions[k] = QPointF(4 + k * ci, baseline);
            QGlyphRun run;
            run.setRawFont(rawFont);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            p.drawGlyphRun(QPointF(), run);
        }
    }
    QRawFont rawFont;
    int bytesPerLine = 16;
    double ci = 8;
    qint64 lineHeight = 16;
    double ascent = 12;
};

std::vector<unsigned char> plainBytes(HBYTEARRAY h, quint64 from, quint64 count)
{
    std::vector<unsigned char> out;
    HBYTEVIEW v = nullptr;
    if (ByteViewCreate(&v, h) != RC_SUCCESS)
        std::abort();
    BYTEARRAYRANGE r{from, count};
    const BYTE *p = nullptr;
    if (count > 0 && ByteViewAccess(v, &r, &p) == RC_SUCCESS)
        out.assign(p, p + count);
    ByteViewDestroy(v);
    return out;
}

// The baseline's time for the lines the view shows now.
double timeBaseline(const ViewFixture &f, Baseline &base, QImage &image)
{
    const auto [first, lines] = f.visibleLines();
    const quint64 from = quint64(first) * quint64(f.view->bytesPerLine());
    const quint64 n = std::min<quint64>(quint64(lines) * quint64(f.view->bytesPerLine()), f.length - from);
    const std::vector<unsigned char> bytes = plainBytes(f.view->byteArray(), from, n);
    auto t0 = Clock::now();
    base.paint(image, bytes, first, lines);
    return seconds(t0, Clock::now());
}

// Times random repaints of the fixture's view against the baseline.
void randomRepaints(ViewFixture &f, int count, double *tView, double *tBase, std::mt19937_64 &rng)
{
    Baseline base(f);
    QImage baseImage(f.image.size(), f.image.format());
    for (int i = 0; i < count; ++i) {
        f.view->setScrollPosition(qint64(rng() % quint64(f.view->maximumScrollPosition() + 1)));
        auto t0 = Clock::now();
        f.paint();
        *tView += seconds(t0, Clock::now());
        *tBase += timeBaseline(f, base, baseImage);
    }
}

struct Files {
    std::unique_ptr<vxbench::TempFile> hugeFile = makeFile(quint64(4) << 30);
    std::unique_ptr<vxbench::TempFile> smallFile = makeFile(1000000);
    QString huge = QString::fromStdString(hugeFile->path());
    QString small = QString::fromStdString(smallFile->path());
};

// Per repaint (20 to an iteration): the view's and the baseline's time and
// their ratio.
void report(benchmark::State &state, const char *viewName, double tView, const char *baseName, double tBase)
{
    state.counters[viewName] = benchmark::Counter(tView * 1e6 / 20, benchmark::Counter::kAvgIterations);
    state.counters[baseName] = benchmark::Counter(tBase * 1e6 / 20, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = tBase > 0 ? tView / tBase : 0;
}

Files &files()
{
    static Files f;
    return f;
}

void BM_HexView_RepaintRandom(benchmark::State &state)
{
    ViewFixture f(openArray(files().huge));
    std::mt19937_64 rng(7);
    double tView = 0, tBase = 0;
    for (auto _ : state)
        randomRepaints(f, 20, &tView, &tBase, rng);
    report(state, "view_us", tView, "baseline_us", tBase);
}
BENCHMARK(BM_HexView_RepaintRandom)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_HexView_ScrollPage(benchmark::State &state)
{
    ViewFixture f(openArray(files().huge));
    Baseline base(f);
    QImage baseImage(f.image.size(), f.image.format());
    f.view->scrollToBytePos(qint64(1) << 31);
    double tView = 0, tBase = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            auto t0 = Clock::now();
            f.view->scrollPageDown();
            f.paint();
            tView += seconds(t0, Clock::now());
            tBase += timeBaseline(f, base, baseImage);
        }
    }
    report(state, "view_us", tView, "baseline_us", tBase);
}
BENCHMARK(BM_HexView_ScrollPage)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_HexView_SizeIndependence(benchmark::State &state)
{
    ViewFixture huge(openArray(files().huge));
    ViewFixture small(openArray(files().small));
    std::mt19937_64 rng(11);
    double tHuge = 0, tSmall = 0, unused = 0;
    for (auto _ : state) {
        randomRepaints(huge, 20, &tHuge, &unused, rng);
        randomRepaints(small, 20, &tSmall, &unused, rng);
    }
    report(state, "huge_us", tHuge, "small_us", tSmall);
}
BENCHMARK(BM_HexView_SizeIndependence)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_HexView_RepaintAfterEdits(benchmark::State &state)
{
    HBYTEARRAY h = openArray(files().huge);
    std::mt19937_64 rng(5);
    UINT64 n = 0;
    ByteArrayQueryLength(h, &n);
    for (int i = 0; i < 100000; ++i) {
        const BYTE b = BYTE(rng());
        if (ByteArrayInsertBytes(h, rng() % (n + 1), &b, 1) != RC_SUCCESS)
            std::abort();
        ++n;
    }
    ViewFixture f(h);
    double tView = 0, tBase = 0;
    for (auto _ : state)
        randomRepaints(f, 20, &tView, &tBase, rng);
    report(state, "view_us", tView, "baseline_us", tBase);
}
BENCHMARK(BM_HexView_RepaintAfterEdits)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_HexView_RepaintSelections(benchmark::State &state)
{
    ViewFixture f(openArray(files().small));
    f.view->setScrollPosition(0);
    const qint64 perLine = f.view->bytesPerLine();
    // Apart from each other, so the display keeps all twenty.
    for (qint64 i = 0; i < 20; ++i) {
        vx::Selection *s = f.controller.newSelection();
        const qint64 first = i * 2 * perLine + 3;
        s->setStartAndEnd(first, first + perLine + 5, false);
        f.controller.addSelection(s);
    }
    Baseline base(f);
    QImage baseImage(f.image.size(), f.image.format());
    double tView = 0, tBase = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            auto t0 = Clock::now();
            f.paint();
            tView += seconds(t0, Clock::now());
            tBase += timeBaseline(f, base, baseImage);
        }
    }
    report(state, "view_us", tView, "baseline_us", tBase);
}
BENCHMARK(BM_HexView_RepaintSelections)->Iterations(20)->Unit(benchmark::kMillisecond);

// The same file mapped: the view draws its screens straight from memory.
HBYTEARRAY openMappedArray(const QString &path)
{
    HBYTESTORAGE hStorage = nullptr;
    HBYTEARRAY h = nullptr;
    if (ByteStorageCreateFromMappedFile(&hStorage, path.toUtf8().constData(), BYTESTORAGE_MODE_READ) != RC_SUCCESS ||
        ByteArrayCreate(&h) != RC_SUCCESS || ByteArrayAppend(h, hStorage) != RC_SUCCESS)
        std::abort();
    ByteStorageDestroy(hStorage);
    return h;
}

// Page Down 200 times from the middle of the file, each screen drawn.
double pageDown200(ViewFixture &f)
{
    f.view->scrollToBytePos(qint64(f.length / 2));
    f.paint();
    auto t0 = Clock::now();
    for (int i = 0; i < 200; ++i) {
        f.view->scrollPageDown();
        f.paint();
    }
    return seconds(t0, Clock::now());
}

void BM_HexView_PageDown(benchmark::State &state)
{
    ViewFixture streamed(openArray(files().huge));
    ViewFixture mapped(openMappedArray(files().huge));
    double tStream = 0, tMapped = 0;
    long long cPreads = 0, cScreens = 0;
    bool streamFirst = false;
    for (auto _ : state) {
        streamFirst = !streamFirst;
        const auto streamRound = [&] {
            const long long cBefore = GioQueryPositionalReads();
            tStream += pageDown200(streamed);
            cPreads += GioQueryPositionalReads() - cBefore;
            cScreens += 201; // the first screen too
        };
        if (streamFirst) {
            streamRound();
            tMapped += pageDown200(mapped);
        } else {
            tMapped += pageDown200(mapped);
            streamRound();
        }
    }
    state.counters["stream_ms"] = benchmark::Counter(tStream * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["memory_ms"] = benchmark::Counter(tMapped * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = tMapped > 0 ? tStream / tMapped : 0;
    state.counters["preads_per_screen"] = cScreens > 0 ? double(cPreads) / double(cScreens) : 0;
}
BENCHMARK(BM_HexView_PageDown)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
