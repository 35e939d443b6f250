// The histogram window of a document: counts over real files (the same for
// every piece size), the table's texts and sorting, the graph's pixels, the
// detail panel under the pointer and where it goes, counting again after
// edits, an empty file, a file shortened by another program, and the
// window's names.  Real files, real windows, offscreen.

#include "documentfixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>

#include <unistd.h>

#include "actions/windowactions.h"
#include "bytearray.h"
#include "byteview.h"
#include "document/filestorage.h"
#include "document/referencedocument.h"
#include "ownership.h"
#include "panels/bytecounter.h"
#include "panels/histogramgraph.h"
#include "panels/histogrammodel.h"
#include "panels/histogramwindow.h"
#include "window/documentpanels.h"
#include "window/documentwindow.h"

using namespace vx;
using namespace vx::document;
using namespace vx::panels;
using namespace vx::test;

namespace {

QByteArray twoValues()
{
    return QByteArray(1024, 'A') + QByteArray(1024, 'B');
}

QByteArray randomBytes(int n)
{
    QByteArray bytes(n, '\0');
    QRandomGenerator gen(42);
    for (int i = 0; i < n; ++i)
        bytes[i] = char(gen.bounded(256));
    return bytes;
}

std::array<quint64, 256> plainCounts(const QByteArray &bytes)
{
    std::array<quint64, 256> counts{};
    for (char c : bytes)
        ++counts[uchar(c)];
    return counts;
}

// The pointer moving over a widget without a button held (the offscreen
// platform has no pointer of its own).
void movePointer(QWidget *w, const QPoint &pos)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Gives the graph its size through the window's own layout (the window grows
// and the splitter moves), so the screenshots show what a user would see.
bool layOutGraph(HistogramWindow *h, int width, int height)
{
    HistogramGraph *g = h->graph();
    auto *splitter = h->findChild<QSplitter *>(QStringLiteral("histogramSplitter"));
    if (!splitter)
        return false;
    const int tableRoom = 150;
    h->resize(h->width() + width - g->width(),
              std::max(h->height(), h->height() + height + tableRoom - splitter->height()));
    if (!QTest::qWaitFor([&] { return g->width() == width && splitter->height() >= height + tableRoom; }))
        return false;
    splitter->setSizes({height, splitter->height() - height - splitter->handleWidth()});
    return QTest::qWaitFor([&] { return g->height() == height; });
}

} // namespace

class HistogramTest : public QObject {
    Q_OBJECT
    DocumentFixture m_fx;
    NoMappingRunner m_runner;

    // Opens the file, shows its histogram from the Window menu's command
    // and waits for the counts.
    HistogramWindow *histogramOf(const QString &path, ReferenceDocument **docOut = nullptr)
    {
        ReferenceDocument *doc = m_fx.open(path);
        if (doc == nullptr)
            return nullptr;
        if (docOut != nullptr)
            *docOut = doc;
        window::DocumentWindow *w = m_fx.window(doc);
        QAction *show = w->panels()->actions()->showHistogram();
        if (!show->isEnabled())
            return nullptr;
        show->trigger();
        HistogramWindow *h = w->panels()->histogram();
        if (h == nullptr || !QTest::qWaitFor([h] { return !h->isCounting(); }, 20000))
            return nullptr;
        return h;
    }

private Q_SLOTS:
    void init() { m_fx.setUp(&m_runner); }
    void cleanup() { m_fx.tearDown(); }

    // The counts do not depend on the piece size; each piece is one read.
    void countsAreTheSameForEveryPiece_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<quint64>("piece");
        QTest::addColumn<int>("reads");
        QTest::newRow("1025 bytes by 1024") << 1025 << quint64(1024) << 2;
        QTest::newRow("2048 bytes by 1024") << 2048 << quint64(1024) << 2;
        QTest::newRow("3 MiB + 5 by 1 MiB") << (3 << 20) + 5 << kCountPiece << 4;
        QTest::newRow("1000 bytes by 7") << 1000 << quint64(7) << 143;
        QTest::newRow("1 byte by 1 MiB") << 1 << kCountPiece << 1;
    }
    void countsAreTheSameForEveryPiece()
    {
        QFETCH(int, size);
        QFETCH(quint64, piece);
        QFETCH(int, reads);
        const QByteArray bytes = randomBytes(size);
        Ref<HBYTEARRAY> array;
        QCOMPARE(ByteArrayCreate(array.out()), RC_SUCCESS);
        QCOMPARE(ByteArrayInsertBytes(array.get(), 0, bytes.constData(), UINT64(bytes.size())), RC_SUCCESS);
        Ref<HBYTEVIEW> view;
        QCOMPARE(ByteViewCreate(view.out(), array.get()), RC_SUCCESS);
        int calls = 0;
        const ByteCounts counts = countBytes(view.get(), BYTEARRAYRANGE{0, UINT64(size)}, piece, [&](quint64) {
            ++calls;
            return true;
        });
        QVERIFY(counts.complete());
        QCOMPARE(counts.counted, quint64(size));
        QVERIFY(counts.counts == plainCounts(bytes));
        // keepGoing hears every piece but the last.
        QCOMPARE(calls + 1, reads);
    }

    void stoppingEndsTheCount()
    {
        const QByteArray bytes = randomBytes(5000);
        Ref<HBYTEARRAY> array;
        QCOMPARE(ByteArrayCreate(array.out()), RC_SUCCESS);
        QCOMPARE(ByteArrayInsertBytes(array.get(), 0, bytes.constData(), UINT64(bytes.size())), RC_SUCCESS);
        Ref<HBYTEVIEW> view;
        QCOMPARE(ByteViewCreate(view.out(), array.get()), RC_SUCCESS);
        const ByteCounts counts =
            countBytes(view.get(), BYTEARRAYRANGE{0, 5000}, 1024, [](quint64 counted) { return counted < 2048; });
        QVERIFY(counts.stopped);
        QCOMPARE(counts.counted, quint64(2048));
        QVERIFY(counts.counts == plainCounts(bytes.left(2048)));
        QCOMPARE(countBytes(nullptr, BYTEARRAYRANGE{0, 1}).rc, RC_INVALID_PARAMETER);
    }

    void entryTexts_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("octal");
        QTest::addColumn<QString>("character");
        QTest::newRow("0x00") << 0 << QStringLiteral("0x00") << QStringLiteral("00") << QString(QChar(u'\0'));
        QTest::newRow("0x41") << 0x41 << QStringLiteral("0x41") << QStringLiteral("0101") << QStringLiteral("A");
        QTest::newRow("0xE4") << 0xE4 << QStringLiteral("0xE4") << QStringLiteral("0344") << QStringLiteral(u"ä");
        QTest::newRow("0xFF") << 0xFF << QStringLiteral("0xFF") << QStringLiteral("0377") << QStringLiteral(u"ÿ");
    }
    void entryTexts()
    {
        QFETCH(int, byte);
        QFETCH(QString, hex);
        QFETCH(QString, octal);
        QFETCH(QString, character);
        QCOMPARE(HistogramModel::hexByte(byte), hex);
        QCOMPARE(HistogramModel::octalByte(byte), octal);
        QCOMPARE(HistogramModel::charByte(byte), character);
    }

    // Two values of 1024 bytes each: half the file each, two steps at full
    // height, every other value at 0.
    void twoValuesFillTheGraph()
    {
        HistogramWindow *h = histogramOf(m_fx.writeFile(QStringLiteral("ab.bin"), twoValues()));
        QVERIFY(h);
        QVERIFY(h->isVisible());
        QCOMPARE(h->objectName(), QStringLiteral("Histogram"));
        QVERIFY(h->windowFlags() & Qt::Tool);
        const HistogramModel *m = h->model();
        QCOMPARE(m->count(0x41), quint64(1024));
        QCOMPARE(m->count(0x42), quint64(1024));
        QCOMPARE(m->countPerCentString(0x41), QStringLiteral("50.000%"));
        QCOMPARE(m->countPerCentString(0x42), QStringLiteral("50.000%"));
        QCOMPARE(m->countPerCentString(0x43), QStringLiteral("0.000%"));
        QCOMPARE(m->countPerCentString(0x00), QStringLiteral("0.000%"));
        QCOMPARE(h->graph()->highestPercentage(), 50.0);
        QVERIFY(h->graph()->accessibleDescription().contains(QStringLiteral("50.00%")));

        HistogramGraph *g = h->graph();
        QVERIFY(layOutGraph(h, 512 + 50, 245));
        // The plot is 512 pixels wide: two pixels per value.  Full height is
        // 25 pixels under the top; empty values stay on the axis.
        QCOMPARE(g->stepTop(0x41), 25.0);
        QCOMPARE(g->stepTop(0x42), 25.0);
        QCOMPARE(g->stepTop(0x00), 245.0 - 20.0);
        const QImage image = screenshot(h, QStringLiteral("two-values"));
        const QImage graph = g->grab().toImage();
        auto xOf = [](int byte) { return 25 + 2 * byte + 1; };
        QCOMPARE(graph.pixelColor(xOf(0x41), 100), QColor(Qt::gray));
        QCOMPARE(graph.pixelColor(xOf(0x42), 30), QColor(Qt::gray));
        QCOMPARE(graph.pixelColor(xOf(0x10), 100), QColor(Qt::white));
        QCOMPARE(graph.pixelColor(xOf(0x80), 100), QColor(Qt::white));
        // The axes are blue.
        QCOMPARE(graph.pixelColor(25, 120), QColor(Qt::blue));
        QVERIFY(!image.isNull());

        // The same sizes after a resize, at the new height.
        QVERIFY(layOutGraph(h, 512 + 50, 145));
        QCOMPARE(g->stepTop(0x41), 25.0);
        QCOMPARE(g->stepTop(0x43), 145.0 - 20.0);
    }

    // The table holds what the graph shows, sortable by every column.
    void tableSortsByTheNumbers()
    {
        QByteArray bytes = QByteArray(300, 'x') + QByteArray(200, 'y') + QByteArray(100, 'z');
        HistogramWindow *h = histogramOf(m_fx.writeFile(QStringLiteral("xyz.bin"), bytes));
        QVERIFY(h);
        QTableView *table = h->table();
        QAbstractItemModel *sorted = table->model();
        QCOMPARE(sorted->rowCount(), 256);
        QCOMPARE(sorted->index(0x78, HistogramModel::HexByte).data().toString(), QStringLiteral("0x78"));
        QCOMPARE(sorted->index(0x78, HistogramModel::Share).data().toString(), QStringLiteral("50.000%"));
        table->sortByColumn(HistogramModel::Count, Qt::DescendingOrder);
        QCOMPARE(sorted->index(0, HistogramModel::HexByte).data().toString(), QStringLiteral("0x78"));
        QCOMPARE(sorted->index(1, HistogramModel::HexByte).data().toString(), QStringLiteral("0x79"));
        QCOMPARE(sorted->index(2, HistogramModel::HexByte).data().toString(), QStringLiteral("0x7A"));
        QCOMPARE(sorted->index(2, HistogramModel::Count).data().toString(), QStringLiteral("100"));
        table->sortByColumn(HistogramModel::Share, Qt::AscendingOrder);
        QCOMPARE(sorted->index(255, HistogramModel::HexByte).data().toString(), QStringLiteral("0x78"));
        table->sortByColumn(HistogramModel::HexByte, Qt::DescendingOrder);
        QCOMPARE(sorted->index(0, HistogramModel::HexByte).data().toString(), QStringLiteral("0xFF"));
        screenshot(h, QStringLiteral("sorted-by-share"));
    }

    // The detail panel names the value under the pointer.
    void pointerNamesTheValue()
    {
        HistogramWindow *h = histogramOf(m_fx.writeFile(QStringLiteral("ab.bin"), twoValues()));
        QVERIFY(h);
        HistogramGraph *g = h->graph();
        QVERIFY(layOutGraph(h, 512 + 50, 200));
        QCOMPARE(g->byteAt(0), 0);
        QCOMPARE(g->byteAt(26), 0);
        QCOMPARE(g->byteAt(25 + 2 * 0x41 + 1), 0x41);
        QCOMPARE(g->byteAt(g->width() - 26), 0xFF);
        QCOMPARE(g->byteAt(g->width()), 0xFF);

        movePointer(g, QPoint(25 + 2 * 0x41 + 1, 100));
        QVERIFY(QTest::qWaitFor([g] { return g->floatingPanel() && g->floatingPanel()->isVisible(); }));
        QCOMPARE(g->floatingPanel()->text(), QStringLiteral("0x41: 50.000%"));
        QCOMPARE(g->floatingPanel()->count(), QStringLiteral("1024"));
        QVERIFY(g->accessibleDescription().contains(QStringLiteral("0x41: 50.000%")));
        QImage both = h->grab().toImage();
        const QImage panel = g->floatingPanel()->grab().toImage();
        {
            QPainter p(&both);
            p.drawImage(QPoint(10, 10), panel);
        }
        saveScreenshot(both, QStringLiteral("detail-panel"));
        movePointer(g, QPoint(g->width() - 26, 100));
        QVERIFY(QTest::qWaitFor([g] { return g->floatingPanel()->text().startsWith(QStringLiteral("0xFF")); }));
        QCOMPARE(g->floatingPanel()->text(), QStringLiteral("0xFF: 0.000%"));
        QCOMPARE(g->floatingPanel()->count(), QStringLiteral("0"));
    }

    void detailPanelPlacement_data()
    {
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QPoint>("origin");
        // A 1000 × 800 screen: the middle is (500, 400).  A 60 × 80 panel has
        // half a diagonal of 50, so its centre goes 60 from the pointer.
        QTest::newRow("left of the middle") << QPointF(100, 400) << QPoint(100 + 60 - 30, 400 - 40);
        QTest::newRow("right of the middle") << QPointF(900, 400) << QPoint(900 - 60 - 30, 400 - 40);
        QTest::newRow("above the middle") << QPointF(500, 100) << QPoint(500 - 30, 100 + 60 - 40);
        QTest::newRow("below the middle") << QPointF(500, 700) << QPoint(500 - 30, 700 - 60 - 40);
        QTest::newRow("at the middle") << QPointF(503, 397) << QPoint(503 + 60 - 30, 397 - 40);
        // Diagonal: 3-4-5 triangle, 36 across and 48 down towards the middle.
        QTest::newRow("top-left") << QPointF(200, 0) << QPoint(200 + 36 - 30, 0 + 48 - 40);
    }
    void detailPanelPlacement()
    {
        QFETCH(QPointF, pointer);
        QFETCH(QPoint, origin);
        QCOMPARE(HistogramGraph::floatingPanelOrigin(pointer, QSizeF(60, 80), QRectF(0, 0, 1000, 800)), origin);
    }

    // The counts are made again when the window is shown after an edit; the
    // highest share is that of the new counts.
    void editsAreCountedWhenShownAgain()
    {
        ReferenceDocument *doc = nullptr;
        HistogramWindow *h = histogramOf(m_fx.writeFile(QStringLiteral("ab.bin"), twoValues()), &doc);
        QVERIFY(h);
        QVERIFY(!h->isStale());
        doc->deleteRange(BYTEARRAYRANGE{0, 1024});
        QVERIFY(h->isStale());
        // Nothing is counted until the window is asked for.
        QCOMPARE(h->model()->count(0x41), quint64(1024));
        m_fx.window(doc)->panels()->actions()->showHistogram()->trigger();
        QVERIFY(QTest::qWaitFor([h] { return !h->isCounting(); }, 20000));
        QCOMPARE(h->model()->count(0x41), quint64(0));
        QCOMPARE(h->model()->count(0x42), quint64(1024));
        QCOMPARE(h->model()->countPerCentString(0x42), QStringLiteral("100.000%"));
        QCOMPARE(h->graph()->highestPercentage(), 100.0);
        // Showing it again without an edit counts nothing.
        QSignalSpy shown(h, &HistogramWindow::countsShown);
        m_fx.window(doc)->panels()->actions()->showHistogram()->trigger();
        QTest::qWait(50);
        QCOMPARE(shown.size(), 0);
    }

    void emptyFileGivesAFlatGraph()
    {
        HistogramWindow *h = histogramOf(m_fx.writeFile(QStringLiteral("empty.bin"), QByteArray()));
        QVERIFY(h);
        QCOMPARE(h->model()->dataLength(), quint64(0));
        QCOMPARE(h->model()->countPerCentString(0), QStringLiteral("0%"));
        QCOMPARE(h->model()->countPerCent(0), 0.0);
        QCOMPARE(h->graph()->highestPercentage(), 0.0);
        HistogramGraph *g = h->graph();
        QVERIFY(layOutGraph(h, 562, 200));
        for (int b : {0, 0x41, 0xFF})
            QCOMPARE(g->stepTop(b), 200.0 - 20.0);
        const QImage graph = g->grab().toImage();
        QCOMPARE(graph.pixelColor(25 + 2 * 0x41 + 1, 100), QColor(Qt::white));
        screenshot(h, QStringLiteral("empty-file"));
    }

    // Another program shortens a large file (read as a stream): the count
    // stops at the first piece it cannot read and says so.
    void shortenedFileStopsTheCount()
    {
        const QString path = m_fx.writeFile(QStringLiteral("large.bin"), QByteArray(4096, 'Q'));
        QVERIFY(!path.isEmpty());
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), off_t(kStreamStorageThreshold + 4096)), 0);
        ReferenceDocument *doc = m_fx.open(path);
        QVERIFY(doc);
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), off_t(3 * kCountPiece + 10)), 0);
        window::DocumentWindow *w = m_fx.window(doc);
        w->panels()->actions()->showHistogram()->trigger();
        HistogramWindow *h = w->panels()->histogram();
        QVERIFY(h);
        QVERIFY(QTest::qWaitFor([h] { return !h->isCounting(); }, 60000));
        QCOMPARE(h->model()->count(u'Q'), quint64(4096));
        QCOMPARE(h->model()->dataLength(), 3 * kCountPiece);
        QCOMPARE(h->model()->count(0), 3 * kCountPiece - 4096);
        QVERIFY(h->statusLabel()->isVisibleTo(h));
        QVERIFY(h->statusLabel()->text().contains(QStringLiteral("could not be read")));
        screenshot(h, QStringLiteral("shortened-file"));
    }

    void namesAndClosing()
    {
        ReferenceDocument *doc = nullptr;
        HistogramWindow *h = histogramOf(m_fx.writeFile(QStringLiteral("ab.bin"), twoValues()), &doc);
        QVERIFY(h);
        const QStringList missing = missingAccessibleNames(h);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
        QCOMPARE(h->accessibleName(), QStringLiteral("Histogram"));
        QVERIFY(!h->graph()->accessibleName().isEmpty());
        // The panel goes with its document.
        QPointer<HistogramWindow> watched(h);
        m_fx.m_docs.clear();
        drainDeferredDeletes();
        QVERIFY(watched.isNull());
    }
};

VX_CORE_TEST_MAIN(HistogramTest)
#include "histogram_test.moc"
