// Printing a binary document, offscreen with real files, real windows and
// the real core: the page arithmetic as tables, the print options' own
// reactions, jobs printed to PDF files whose pages are counted, pixels of
// drawn pages, the preview drawing only the pages in view, the print info
// kept in the settings and read by the next window, Page Setup, Stop, and
// the names screen readers read.
#include "guitest.h"
#include "openwindow.h"

#include "actions/windowactions.h"
#include "document/referencedocument.h"
#include "hexview/hexpages.h"
#include "hexview/hexview.h"
#include "mapping/progresspanel.h"
#include "platform/nestedloops.h"
#include "platform/settings.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "window/printcontroller.h"
#include "window/printoptions.h"
#include "window/printpreview.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace vx;
using vx::document::ReferenceDocument;
using vx::window::DocumentController;
using vx::window::DocumentWindow;
using vx::window::PrintController;
using vx::window::PrintInfoUpdater;
using vx::window::PrintOptionsView;
using vx::window::PrintPreview;
using vx::test::OpenWindow;
using vx::test::Scene;
using vx::test::writeFile;

namespace {

// A file of `length` bytes that takes no room on disk but its last byte.
QString writeSparseFile(const QTemporaryDir &dir, const QString &name, qint64 length)
{
    // An empty string is the answer on failure, whether the file cannot be created or cannot take
    // its length; the path comes back only once the file has its full size.
    const QString path = dir.filePath(name);
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0)
        return {};
    // Growing an empty file with ftruncate leaves a hole that reads as zero bytes, so 4 GiB are
    // there at once without being written. The result is kept in a variable because the descriptor
    // has to be closed before returning in either case.
    const bool ok = ::ftruncate(fd, length) == 0;
    ::close(fd);
    return ok ? path : QString();
}

// The window's print controller.
PrintController &printing(const OpenWindow &open)
{
    // The window is dereferenced without a check, so a test has to verify open.window before its
    // first call to this.
    return *open.window->printController();
}

// The pages of a PDF file: its page objects (not the page tree's).
int pdfPageCount(const QString &path)
{
    // Gives -1 for a file that cannot be read or does not begin as a PDF; no real page count
    // equals it, so a comparison with the expected number fails rather than passing by chance.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pdf = f.readAll();
    if (!pdf.startsWith("%PDF"))
        return -1;
    // The lookahead refuses a letter after "/Page", which keeps "/Type /Pages" out of the count.
    // The pattern finds only page objects that stand uncompressed in the file.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"));
    // Latin-1 turns each byte into one character, so the compressed streams between the objects
    // can neither break the conversion nor shift the text searched.
    return int(QString::fromLatin1(pdf).count(page));
}

// A high resolution printer that writes to the given PDF file. Page numbers count from 1; with
// from left at 0 the printer keeps its default range, which is all pages, and the value of to is
// ignored.
std::unique_ptr<QPrinter> pdfPrinter(const QString &path, int from = 0, int to = 0)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    if (from > 0) {
        printer->setPrintRange(QPrinter::PageRange);
        printer->setFromTo(from, to);
    }
    return printer;
}

// Bytes first to last become the one selection.
void selectBytes(SelectionController *c, qint64 first, qint64 last)
{
    // The calls depend on their order: selectPosition comes first because the next two lines
    // dereference the selection in progress, and the whole change stands between start and end.
    // Both bounds are inclusive, so 32 to 47 are 16 bytes.
    c->startSelectionChange();
    c->selectPosition(first);
    c->selectionInProgress()->setFirstByte(first);
    c->selectionInProgress()->setLastByte(last);
    c->endSelectionChange();
    c->updateSelections();
}

// Prints with the window's controller and waits for the job's end.
bool printAndWait(OpenWindow &open, const std::unique_ptr<QPrinter> &printer, bool *printed = nullptr)
{
    // The spy exists before the job starts so that no end can slip past it. False means that the
    // job was refused or did not end within a minute; true means only that it ended, and whether
    // it printed is in *printed.
    QSignalSpy ended(&printing(open), &PrintController::jobEnded);
    if (!printing(open).startJob(*printer))
        return false;
    // wait() notices only signals emitted while it runs, so this relies on the end being reported
    // from the event loop and not from within startJob.
    if (!ended.wait(60000))
        return false;
    if (printed != nullptr)
        *printed = ended.first().at(0).toBool();
    return true;
}

// A layout with round metrics: cells 7 wide, lines 16 high, 16 bytes a
// line, 8 offset digits (4 + 56 + 7 + 329 = 396 to the hex column's end,
// + 14 + 112 = 522 with the text column).
HexViewLayout roundLayout()
{
    // In the sums above, 56 is 8 offset digits of 7, 329 is 47 cells, which is room for 16 pairs
    // of digits with 15 gaps between them, and 112 is 16 characters of the text column.
    HexViewLayout layout;
    layout.setMetrics(7, 12, 10);
    layout.bytesPerLine = 16;
    // 0x10000000 is the smallest number with 8 hex digits, which gives the offset column the 8
    // digits that the sums count on.
    layout.updateOffsetChars(0x10000000, LineOffsetFormat::Hex, false);
    return Pagination::printLayout(layout);
}

// Paper of the given size in points without margins.
QPageLayout paper(double width, double height)
{
    // ExactMatch keeps Qt from taking a nearby standard size instead of the one asked for. With
    // zero margins the printable area is the whole paper, so the tests can use these numbers
    // directly as the space to fill.
    return QPageLayout(QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(), QPageLayout::Point);
}

// Records what the options looked like when they asked to rescale.
class RecordingUpdater : public PrintInfoUpdater {
public:
    // Must be set before the view gets this updater, since each call reads through it.
    PrintOptionsView *view = nullptr;
    QList<std::pair<bool, bool>> calls; // (printText asked, printTextPublic then)
    // The call is recorded first, while the view still shows the state in which it asked. The two
    // scales differ so that a test can tell from the number alone which value of printText the
    // scale was made for.
    void updatePrintInfo(PrintInfo &info) override
    {
        calls.append({info.printText, view->printTextPublic()});
        info.scalingFactor = info.printText ? 0.5 : 0.75;
    }
};

// Counts exact matches only, so pixels blended at an edge do not count. QRect's right() and
// bottom() are the last pixels inside the area, hence the <= in both loops; the area has to lie
// within the image.
int countColor(const QImage &image, const QRect &area, QRgb color)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == color)
                ++n;
    return n;
}

// Dark means a grey value below 100. The light blue of a selection, (181, 213, 255), has a grey of
// 208 and so is not taken for ink, while the cores of black glyphs are.
int countDark(const QImage &image, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                ++n;
    return n;
}

// Page `page` of the source drawn at its own size on white.
QImage drawPage(HexPageSource &source, qint64 page)
{
    const Pagination &p = source.pagination();
    // The size is in the layout's own units, before any scaling to paper. The 10 extra pixels
    // leave white room at the right and at the bottom, so a glyph that reaches the page's edge is
    // not cut off.
    QImage image(int(std::ceil(p.printedWidth())) + 10, int(p.pageHeight()) + 10, QImage::Format_RGB32);
    // A new QImage holds whatever was in memory, so without the fill the pixel counts would mean
    // nothing.
    image.fill(Qt::white);
    QPainter painter(&image);
    source.paintPage(painter, page);
    return image;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the test of the same name, which then runs once for each row, with new windows and a
// new folder where it makes them.
class PrintingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void printedWidthAndScale_data();
    void printedWidthAndScale();
    void pageHeightHoldsWholeLines_data();
    void pageHeightHoldsWholeLines();
    void pagesCoverTheFile_data();
    void pagesCoverTheFile();
    void printInfoReadsAndKeepsItsKeys();
    void rangeFieldsFollowTheirRules_data();
    void rangeFieldsFollowTheirRules();
    void selectionSetsTheRange_data();
    void selectionSetsTheRange();
    void printTextPublicFollowsTheRescale();
    void pdfPagesFollowThePageRange_data();
    void pdfPagesFollowThePageRange();
    void emptyRangeIsRefused();
    void drawnPagesFollowTheOptions();
    void printDialogHasTheOptionsTab();
    void positionRangeChoosesThePages_data();
    void positionRangeChoosesThePages();
    void previewDrawsOnlyVisiblePages();
    void printInfoIsKeptAndRestored();
    void pageSetupChangesThePaper();
    void stopLeavesNoFile();
    void printCommandsFollowTheJob();
    void closingWhileTheFileChooserRuns();
};

// ---- Page arithmetic ---------------------------------------------------------------------------

void PrintingTest::printedWidthAndScale_data()
{
    QTest::addColumn<double>("paperWidth");
    QTest::addColumn<bool>("printText");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("scale");
    // 522 units fit on 1000 points with room to spare, and the scale stays at 1: columns are
    // shrunk to fit but not enlarged to fill.
    QTest::newRow("text, wide paper") << 1000.0 << true << 522.0 << 1.0;
    QTest::newRow("hex only, wide paper") << 1000.0 << false << 396.0 << 1.0;
    QTest::newRow("text, narrow paper") << 300.0 << true << 522.0 << 300.0 / 522;
    // Without the text column the width ends at the hex column and the
    // columns shrink less.
    QTest::newRow("hex only, narrow paper") << 300.0 << false << 396.0 << 300.0 / 396;
    // The boundary: 522 on 522 has to give exactly the full size, not a shrink by rounding.
    QTest::newRow("text, paper just as wide") << 522.0 << true << 522.0 << 1.0;
}

void PrintingTest::printedWidthAndScale()
{
    QFETCH(double, paperWidth);
    QFETCH(bool, printText);
    QFETCH(double, width);
    QFETCH(double, scale);
    const HexViewLayout layout = roundLayout();
    QCOMPARE(Pagination::printedWidth(layout, printText), width);
    // The scale is the paper's width over the printed width, capped at 1: 300 / 522 is about 0.575
    // with the text column, and 300 / 396 about 0.758 without it.
    const double factor = Pagination::widthScaleFactor(paperWidth, Pagination::printedWidth(layout, printText));
    QVERIFY(qAbs(factor - scale) < 1e-9);
    QVERIFY(factor <= 1);
}

void PrintingTest::pageHeightHoldsWholeLines_data()
{
    QTest::addColumn<double>("paperHeight");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("lines");
    // Lines 16 high: the paper holds 55.8 lines at the scale.
    QTest::newRow("55.8 lines at 1") << 55.8 * 16 << 1.0 << 55;
    // The paper is 446.4 points high and a line takes 8 of them at half size, so again 55.8 lines
    // fit and 55 are kept.
    QTest::newRow("55.8 lines at 0.5") << 55.8 * 16 * 0.5 << 0.5 << 55;
    // An exact fit must keep its last line; rounding down a quotient just below 40 would lose it.
    QTest::newRow("exactly 40 lines") << 40.0 * 16 << 1.0 << 40;
    // 10 points cannot hold a line of 16, and the height is 0 rather than one cut line.
    QTest::newRow("less than a line") << 10.0 << 1.0 << 0;
}

void PrintingTest::pageHeightHoldsWholeLines()
{
    QFETCH(double, paperHeight);
    QFETCH(double, scale);
    QFETCH(int, lines);
    // The height is in the layout's units, not in points on paper: 446.4 points at a scale of 0.5
    // give 55 * 16 = 880, which covers 440 points once drawn at that scale.
    QCOMPARE(Pagination::pageHeight(paperHeight, 16, scale), float(lines * 16));
}

void PrintingTest::pagesCoverTheFile_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("printText");
    QTest::addColumn<qint64>("linesPerPage");
    QTest::addColumn<qint64>("pages");
    QTest::addColumn<qint64>("lastPageLines");
    // Paper 300 x 805 points.  With text the scale is 300/522: a line takes
    // 9.195 points and 87.5 lines fit; without it 300/396, 12.12 points, 66.4.
    QTest::newRow("empty file: one empty page") << qint64(0) << true << qint64(87) << qint64(1) << qint64(0);
    QTest::newRow("one byte") << qint64(1) << true << qint64(87) << qint64(1) << qint64(1);
    QTest::newRow("one full page") << qint64(87 * 16) << true << qint64(87) << qint64(1) << qint64(87);
    // 1393 bytes make 88 lines, one more than the 87 that fit, so a second page is needed for a
    // single line.
    QTest::newRow("one byte more") << qint64(87 * 16 + 1) << true << qint64(87) << qint64(2) << qint64(1);
    // The same 88 lines at 66 a page leave 22 for the second page: the wider scale without the
    // text column makes the lines taller on paper.
    QTest::newRow("hex only") << qint64(87 * 16 + 1) << false << qint64(66) << qint64(2) << qint64(22);
    // 4 GiB are 268435456 lines of 16 bytes. 3085465 full pages of 87 hold 268435455 of them, and
    // the one left over takes the last page.
    QTest::newRow("4 GiB") << (qint64(4) << 30) << true << qint64(87) << qint64(3085466) << qint64(1);
}

void PrintingTest::pagesCoverTheFile()
{
    QFETCH(qint64, length);
    QFETCH(bool, printText);
    QFETCH(qint64, linesPerPage);
    QFETCH(qint64, pages);
    QFETCH(qint64, lastPageLines);
    const HexViewLayout layout = roundLayout();
    PrintInfo info;
    info.pageLayout = paper(300, 805);
    info.printText = printText;
    // The scale is not derived by Pagination from printText here; it has to be put into the info
    // for the same printText, or the lines per page would belong to the other width.
    info.scalingFactor = Pagination::widthScaleFactor(300, Pagination::printedWidth(layout, printText));
    const Pagination p(layout, quint64(length), info);
    QCOMPARE(p.linesPerPage(), linesPerPage);
    QCOMPARE(p.pageCount(), pages);
    // Pages are numbered from 0 here, so the last one is pages - 1. For the empty file that is
    // page 0, which exists but holds no line.
    QCOMPARE(p.lineCount(pages - 1), lastPageLines);
    // Asking for the page after the last gives no lines instead of a negative number.
    QCOMPARE(p.lineCount(pages), qint64(0)); // beyond the end
    QCOMPARE(p.firstLine(pages - 1), (pages - 1) * linesPerPage);
}

void PrintingTest::printInfoReadsAndKeepsItsKeys()
{
    // Missing keys take their defaults: text and colours on, selections off.
    PrintInfo defaults = PrintInfo::fromVariant(QVariantMap());
    QVERIFY(defaults.printText && defaults.colorStructures && !defaults.printSelection);
    QCOMPARE(defaults.posFrom, qint64(0));
    QVERIFY(defaults.pageLayout.isValid());

    PrintInfo info;
    info.pageLayout = QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape, QMarginsF(10, 20, 30, 40),
                                  QPageLayout::Point);
    // The three switches and the start position are set to the opposite of their defaults or away
    // from them, so a key that was not stored or not read back shows up as its default.
    info.printText = false;
    info.colorStructures = false;
    info.printSelection = true;
    info.posFrom = 1000;
    // Read back through 32 bits this would become 7, so the comparison proves that positions
    // travel at their full width.
    info.posTo = (qint64(5) << 32) + 7; // beyond 32 bits
    // 5/8 is exact in binary, so it can come back unchanged.
    info.scalingFactor = 0.625;
    const PrintInfo back = PrintInfo::fromVariant(info.toVariant());
    QCOMPARE(back.posFrom, qint64(1000));
    QCOMPARE(back.posTo, info.posTo);
    QVERIFY(!back.printText && !back.colorStructures && back.printSelection);
    QCOMPARE(back.scalingFactor, 0.625);
    QCOMPARE(back.pageLayout.orientation(), QPageLayout::Landscape);
    QCOMPARE(back.pageLayout.pageSize().id(), QPageSize::Letter);
    QCOMPARE(back.pageLayout.margins(QPageLayout::Point), QMarginsF(10, 20, 30, 40));

    // Stored nonsense leaves the defaults.
    QVariantMap bad = info.toVariant();
    // One impossible side is enough for the whole paper size to be given up for the default,
    // although the stored height is still good.
    bad[QStringLiteral("paperWidth")] = -5;
    // A scale of 7 would enlarge the columns; it is dropped for 1 rather than cut to some limit.
    bad[QStringLiteral("scalingFactor")] = 7;
    bad[QStringLiteral("posFrom")] = QStringLiteral("many");
    const PrintInfo kept = PrintInfo::fromVariant(bad);
    QCOMPARE(kept.pageLayout.pageSize().id(), PrintInfo::defaultPageLayout().pageSize().id());
    QCOMPARE(kept.scalingFactor, 1.0);
    QCOMPARE(kept.posFrom, qint64(0));
    // A variant that holds no map at all is read like an empty one.
    QCOMPARE(PrintInfo::fromVariant(QStringLiteral("not a map")).printText, true);
}

// ---- The options ---------------------------------------------------------------------------------

void PrintingTest::rangeFieldsFollowTheirRules_data()
{
    // The object name of the line edit that is typed into; the test looks the field up by it.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    // The range starts as 100 to 200 of a 1000-byte file.
    QTest::newRow("from above to raises to") << "posFromDecimal" << "300" << qint64(300) << qint64(300);
    QTest::newRow("to below from lowers from") << "posToDecimal" << "50" << qint64(50) << qint64(50);
    QTest::newRow("from within") << "posFromDecimal" << "150" << qint64(150) << qint64(200);
    QTest::newRow("hex from") << "posFromHex" << "1f" << qint64(31) << qint64(200);
    // 3E7 is 3 * 256 + 14 * 16 + 7 = 999. It lies above the start, so only the end moves.
    QTest::newRow("hex to above from") << "posToHex" << "3E7" << qint64(100) << qint64(999);
    // The end is held to the file's size, 1000, which is one past the last byte and not the last
    // byte itself.
    QTest::newRow("beyond the file") << "posToDecimal" << "5000" << qint64(100) << qint64(1000);
    // An empty field is not read as 0: the range stays as it was.
    QTest::newRow("empty field keeps") << "posFromDecimal" << "" << qint64(100) << qint64(200);
}

void PrintingTest::rangeFieldsFollowTheirRules()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    test::FreshFolders folders;
    PrintOptionsView view;
    // The size comes before the positions, as it is the limit that the row beyond the file runs
    // into.
    view.setFileSize(1000);
    view.setPosFrom(100);
    view.setPosTo(200);
    auto *edit = view.findChild<QLineEdit *>(field);
    QVERIFY(edit != nullptr);
    edit->setText(typed);
    // setText() does not emit editingFinished, which a user causes with Return or by leaving the
    // field, so the test emits it to have the text taken over.
    Q_EMIT edit->editingFinished();
    QCOMPARE(view.posFrom(), from);
    QCOMPARE(view.posTo(), to);
    // Every field shows the range, the hex ones without "0x".
    QCOMPARE(view.fromDecimalField()->text(), QString::number(from));
    QCOMPARE(view.toHexField()->text(), QString::number(to, 16).toUpper());
    QCOMPARE(view.printInfo().posFrom, from);
    QCOMPARE(view.printInfo().posTo, to);
}

void PrintingTest::selectionSetsTheRange_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<bool>("selectionOption");
    // The file is 100 bytes: the range starts as 0 to 99.
    QTest::newRow("bytes 10 to 19") << true << qint64(10) << qint64(19) << qint64(10) << qint64(19) << true;
    // A single selected byte is no range worth printing, so the whole file stays chosen, yet the
    // option to print the selection is still offered.
    QTest::newRow("one byte leaves it") << true << qint64(5) << qint64(5) << qint64(0) << qint64(99) << true;
    // No selection is given as a last byte of -1, one before the first; present being false is
    // what keeps the range and disables the box.
    QTest::newRow("none") << false << qint64(0) << qint64(-1) << qint64(0) << qint64(99) << false;
}

void PrintingTest::selectionSetsTheRange()
{
    QFETCH(bool, present);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(bool, selectionOption);
    PrintOptionsView view;
    view.setFileSize(100);
    view.setSelection(present, first, last);
    QCOMPARE(view.posFrom(), from);
    QCOMPARE(view.posTo(), to);
    QCOMPARE(view.printSelectionBox()->isEnabled(), selectionOption);
}

void PrintingTest::printTextPublicFollowsTheRescale()
{
    PrintOptionsView view;
    RecordingUpdater updater;
    // Set before the updater is handed over, because the view may ask for a new scale from then
    // on.
    updater.view = &view;
    view.setPrintInfoUpdater(&updater);
    QList<double> scaleAtSignal;
    // Reads the scale at the moment of the signal, which shows whether the rescaling had finished
    // by then; a look after the click could not tell the order.
    connect(&view, &PrintOptionsView::printTextPublicChanged, &view,
            [&](bool) { scaleAtSignal.append(view.printInfo().scalingFactor); });

    // A print info whose posFrom is 1000 gives 1000, and its options in order.
    PrintInfo info;
    info.posFrom = 1000;
    info.posTo = 2000;
    info.printText = false;
    view.setPrintInfo(info);
    QCOMPARE(view.posFrom(), qint64(1000));
    QCOMPARE(view.posTo(), qint64(2000));
    QVERIFY(!view.printTextPublic());
    // Taking over a print info asks for a new scale once, and not once for each option in it.
    QCOMPARE(updater.calls.size(), 1);

    // The box: the document rescales while the public copy is still the old
    // value; the preview hears of it with the new scale.
    view.printTextBox()->setChecked(true);
    QCOMPARE(updater.calls.size(), 2);
    // The pair tells the order: the info already asks for the text column while printTextPublic
    // still says false. Only after this call does the public copy change.
    QCOMPARE(updater.calls.last(), std::make_pair(true, false));
    QVERIFY(view.printTextPublic());
    QCOMPARE(scaleAtSignal.last(), 0.5);
    view.printTextBox()->setChecked(false);
    QCOMPARE(updater.calls.last(), std::make_pair(false, true));
    QCOMPARE(scaleAtSignal.last(), 0.75);
    QVERIFY(!view.printInfo().printText);
}

// ---- Jobs --------------------------------------------------------------------------------------

void PrintingTest::pdfPagesFollowThePageRange_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("printText");
    QTest::addColumn<int>("expected"); // -1: every page of the file
    QTest::newRow("empty file") << qint64(0) << 0 << 0 << true << 1;
    QTest::newRow("small file") << qint64(100) << 0 << 0 << true << 1;
    QTest::newRow("several pages") << qint64(20000) << 0 << 0 << true << -1;
    QTest::newRow("hex only") << qint64(20000) << 0 << 0 << false << -1;
    QTest::newRow("pages 2 to 3") << qint64(20000) << 2 << 3 << true << 2;
    // -2 stands for every page but the first. The end of 100000 is cut to the last page, so pages
    // - 1 come out.
    QTest::newRow("to beyond the end") << qint64(20000) << 2 << 100000 << true << -2;
}

void PrintingTest::pdfPagesFollowThePageRange()
{
    QFETCH(qint64, length);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, printText);
    QFETCH(int, expected);
    Scene scene;
    // The loop replaces the filling with i * 7 modulo 256. As 7 and 256 share no factor, every
    // byte value comes round once in 256 bytes, printable or not.
    QByteArray bytes(length, 'A');
    for (qint64 i = 0; i < length; ++i)
        bytes[i] = char(i * 7);
    OpenWindow open(writeFile(scene.dir, QStringLiteral("data.bin"), bytes));
    QVERIFY(open.window != nullptr);
    PrintInfo info = printing(open).printInfo();
    info.printText = printText;
    // updatePrintInfo works out the scale for the changed option in the info itself, and
    // setPrintInfo then gives the finished info to the controller. The other way round, the job
    // would keep the scale of the old width.
    printing(open).updatePrintInfo(info);
    printing(open).setPrintInfo(info);
    // How many pages there are depends on the fonts and the paper of the machine, so the expected
    // number comes from the same arithmetic as the job's and only its rough size is checked.
    const qint64 pages = printing(open).makeSource(info)->pagination().pageCount();
    if (length > 0 && length < 1000)
        QCOMPARE(pages, qint64(1));
    // The rows with pages 2 to 3 need a file that goes on after page 3; otherwise they could not
    // tell a range from the rest of the file.
    if (length == 20000)
        QVERIFY(pages > 3);
    if (expected == -1)
        expected = int(pages);
    else if (expected == -2)
        expected = int(pages) - 1;
    const QString pdf = scene.dir.filePath(QStringLiteral("out.pdf"));
    bool printed = false;
    QVERIFY(printAndWait(open, pdfPrinter(pdf, from, to), &printed));
    QVERIFY(printed);
    QCOMPARE(pdfPageCount(pdf), expected);
    QVERIFY(scene.prompts->alerts.isEmpty());
}

void PrintingTest::emptyRangeIsRefused()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("small.bin"), QByteArray(100, 'x')));
    QVERIFY(open.window != nullptr);
    const QString pdf = scene.dir.filePath(QStringLiteral("out.pdf"));
    // A range that starts beyond the last page prints nothing and says so.
    QVERIFY(!printing(open).startJob(*pdfPrinter(pdf, 5, 9)));
    QVERIFY(!QFile::exists(pdf));
    QCOMPARE(scene.prompts->alerts.size(), 1);
    QCOMPARE(scene.prompts->alerts.first().title, QStringLiteral("Nothing was printed."));
    QVERIFY(!printing(open).isPrinting());
}

void PrintingTest::drawnPagesFollowTheOptions()
{
    Scene scene;
    // 'W' is a printable character, so the text column gets real ink and can be told from an empty
    // one.
    OpenWindow open(writeFile(scene.dir, QStringLiteral("text.bin"), QByteArray(4096, 'W')));
    QVERIFY(open.window != nullptr);
    // Bytes 0 to 15 selected.
    SelectionController *selections = open.doc->selectionController();
    selectBytes(selections, 0, 15);
    QVERIFY(selections->selectionInProgress() != nullptr);
    QCOMPARE(selections->visibleSelections().size(), 1);

    // Counted as an exact colour, so the fill has to be drawn opaque on the page.
    const QRgb selectionFill = QColor(0xb5, 0xd5, 0xff).rgb();
    struct Case {
        const char *name;
        bool printText;
        bool printSelection;
    };
    for (const Case &c : {Case{"text and selection", true, true}, Case{"hex only, no selection", false, false},
                          Case{"text, no selection", true, false}}) {
        PrintInfo info = printing(open).printInfo();
        info.printText = c.printText;
        info.printSelection = c.printSelection;
        // Has to come before makeSource: the source paginates with the scale in the info, which
        // must fit the printText just set.
        printing(open).updatePrintInfo(info);
        std::shared_ptr<HexPageSource> source = printing(open).makeSource(info);
        const QImage page = drawPage(*source, 0);
        test::saveScreenshot(page, QString::fromLatin1(c.name));
        const HexViewLayout &layout = source->layout();
        // The width without the text column is where the hex column ends, whichever way this page
        // was drawn, so it divides the image for all three cases.
        const int hexEnd = int(Pagination::printedWidth(layout, false));
        // The top four lines are enough, since the selection begins with the first byte of the
        // file.
        const QRect hexColumn(int(layout.xHex()), 0, hexEnd - int(layout.xHex()), layout.lineHeight * 4);
        // Starts two pixels past the hex column, so that the last digit's soft edge is not counted
        // as text, and reaches to the image's right edge.
        const QRect beyondHex(hexEnd + 2, 0, page.width() - hexEnd - 2, layout.lineHeight * 4);
        // The selection's fill only with the option.
        QCOMPARE(countColor(page, hexColumn, selectionFill) > 50, c.printSelection);
        // The characters beyond the hex column only with the text column.
        QVERIFY2((countDark(page, beyondHex) > 20) == c.printText, c.name);
        QVERIFY(countDark(page, hexColumn) > 100);
    }
}

void PrintingTest::printDialogHasTheOptionsTab()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("dialog.bin"), QByteArray(5000, 'd')));
    QVERIFY(open.window != nullptr);
    // Selected before the dialog opens, because the options take their range from the selection at
    // that time.
    selectBytes(open.doc->selectionController(), 32, 47);
    QVERIFY(open.window->fileActions()->print()->isEnabled());
    QCOMPARE(open.window->fileActions()->print()->shortcut(), QKeySequence(QKeySequence::Print));
    // Returns with the dialog still open, so the test can go on to work with it.
    open.window->fileActions()->print()->trigger();
    QPrintDialog *dialog = printing(open).printDialog();
    QVERIFY(dialog != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    PrintOptionsView *options = printing(open).optionsView();
    QVERIFY(options != nullptr);
    QCOMPARE(dialog->findChild<PrintOptionsView *>(QStringLiteral("PrintAccessoryView")), options);
    // The selection of 16 bytes is the range; no results: nothing to colour.
    QCOMPARE(options->posFrom(), qint64(32));
    QCOMPARE(options->posTo(), qint64(47));
    QVERIFY(options->printSelectionBox()->isEnabled());
    QVERIFY(!options->colorStructuresBox()->isEnabled());
    QVERIFY(options->printTextBox()->isChecked());
    // The dialog shows its tabs once its options are opened.
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text().contains(QLatin1String("Options")) && !options->isVisible())
            button->click();
    // The options may sit in a tab directly or inside some container, so the tab is found by
    // either relation. A dialog without tabs is left as it is, and the check for visibility below
    // decides.
    if (auto *tabs = dialog->findChild<QTabWidget *>()) {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i) == options || tabs->widget(i)->isAncestorOf(options))
                tabs->setCurrentIndex(i);
    }
    QTRY_VERIFY(options->isVisible());
    test::screenshot(dialog, QStringLiteral("print dialog options"));
    const QStringList missing = test::missingAccessibleNames(options);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
    QVERIFY(!dialog->accessibleName().isEmpty());

    // The preview from the tab, with the options as they are set.
    options->printTextBox()->setChecked(false);
    options->previewButton()->click();
    PrintPreview *preview = printing(open).preview();
    QVERIFY(preview != nullptr);
    QVERIFY(!preview->source()->printInfo().printText);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    const QStringList previewMissing = test::missingAccessibleNames(preview);
    QVERIFY2(previewMissing.isEmpty(), qPrintable(previewMissing.join(u' ')));
    test::screenshot(preview, QStringLiteral("preview hex only"));
    // Turning the text back on redraws the preview at the new scale.
    options->printTextBox()->setChecked(true);
    QVERIFY(preview->source()->printInfo().printText);
    // Both scales have to agree, or the preview would show another number of lines on a page than
    // the job prints.
    QCOMPARE(preview->source()->printInfo().scalingFactor, options->printInfo().scalingFactor);
    preview->close();
    dialog->reject();
    // The dialog goes away through the event loop, not inside reject(), so its absence is waited
    // for.
    QTRY_VERIFY(printing(open).printDialog() == nullptr);
    QVERIFY(!printing(open).isPrinting());
}

void PrintingTest::positionRangeChoosesThePages_data()
{
    QTest::addColumn<qint64>("selectFirst"); // -1: no selection
    QTest::addColumn<qint64>("selectLast");
    QTest::addColumn<QString>("typedFrom"); // empty: not typed
    QTest::addColumn<QString>("typedTo");
    QTest::addColumn<qint64>("firstByte"); // the bytes whose pages print
    QTest::addColumn<qint64>("lastByte");
    // Each print comes after a dialog that was left on pages 2 to 2.
    QTest::newRow("no selection: the whole file") << qint64(-1) << qint64(-1) << "" << "" << qint64(0)
                                                  << qint64(19999);
    // As in the options' own rules, one selected byte does not narrow the range.
    QTest::newRow("one byte selected: the whole file") << qint64(9000) << qint64(9000) << "" << "" << qint64(0)
                                                       << qint64(19999);
    QTest::newRow("a selection: its pages") << qint64(9000) << qint64(15000) << "" << "" << qint64(9000)
                                            << qint64(15000);
    QTest::newRow("positions 50 to 200 typed") << qint64(-1) << qint64(-1) << "50" << "200" << qint64(50)
                                               << qint64(200);
    QTest::newRow("positions on later pages typed")
        << qint64(-1) << qint64(-1) << "12000" << "19000" << qint64(12000) << qint64(19000);
    // Only the start is typed; the end stays at the last byte, 19999.
    QTest::newRow("the last page only typed") << qint64(-1) << qint64(-1) << "19990" << "" << qint64(19990)
                                              << qint64(19999);
}

// The position range chooses the pages: the dialog's page range becomes
// the pages that hold those bytes, numbered as in the whole file, and a
// new dialog starts from the position range, not the last page range.
void PrintingTest::positionRangeChoosesThePages()
{
    QFETCH(qint64, selectFirst);
    QFETCH(qint64, selectLast);
    QFETCH(QString, typedFrom);
    QFETCH(QString, typedTo);
    QFETCH(qint64, firstByte);
    QFETCH(qint64, lastByte);
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("pages.bin"), QByteArray(20000, 'p')));
    QVERIFY(open.window != nullptr);
    QAction *print = open.window->fileActions()->print();

    // The last dialog was left on pages 2 to 2.
    print->trigger();
    QPointer<QPrintDialog> dialog = printing(open).printDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // These are the object names of the fields in Qt's own print dialog, which is how the test
    // gets at them.
    auto *range = dialog->findChild<QRadioButton *>(QStringLiteral("printRange"));
    auto *fromPage = dialog->findChild<QSpinBox *>(QStringLiteral("from"));
    auto *toPage = dialog->findChild<QSpinBox *>(QStringLiteral("to"));
    QVERIFY(range != nullptr && fromPage != nullptr && toPage != nullptr);
    range->setChecked(true);
    // Both the fields and the printer are put on page 2, so that a leftover from either would show
    // in the next dialog.
    fromPage->setValue(2);
    toPage->setValue(2);
    dialog->printer()->setPrintRange(QPrinter::PageRange);
    dialog->printer()->setFromTo(2, 2);
    dialog->reject();
    // The second dialog must be a new one, so the first has to be gone before Print is triggered
    // again.
    QTRY_VERIFY(dialog.isNull());

    if (selectFirst >= 0)
        selectBytes(open.doc->selectionController(), selectFirst, selectLast);
    print->trigger();
    dialog = printing(open).printDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    PrintOptionsView *options = printing(open).optionsView();
    QVERIFY(options != nullptr);
    if (!typedFrom.isEmpty()) {
        options->fromDecimalField()->setText(typedFrom);
        Q_EMIT options->fromDecimalField()->editingFinished();
    }
    if (!typedTo.isEmpty()) {
        options->toDecimalField()->setText(typedTo);
        Q_EMIT options->toDecimalField()->editingFinished();
    }
    QCOMPARE(options->posFrom(), firstByte);
    QCOMPARE(options->posTo(), lastByte);

    // The pages of those bytes, from the page arithmetic of the options.
    PrintInfo info = options->printInfo();
    // Fills in the scale for these options, so that the source below has the same pages as the
    // dialog reckoned with.
    printing(open).updatePrintInfo(info);
    const std::shared_ptr<HexPageSource> source = printing(open).makeSource(info);
    const qint64 bytesPerPage = qint64(source->layout().bytesPerLine) * source->pagination().linesPerPage();
    const qint64 pages = source->pagination().pageCount();
    QVERIFY(pages > 3);
    // Counts from 1, as printers do. If a page held 960 bytes, bytes 9000 to 15000 would lie on
    // pages 10 to 16, since 9000 / 960 is 9 and 15000 / 960 is 15, both rounded down.
    const int first = int(firstByte / bytesPerPage) + 1;
    const int last = int(lastByte / bytesPerPage) + 1;
    // Covering the first and the last page counts as the whole file even if the bytes do not start
    // at 0; the dialog then chooses All and the printer gets no page range.
    const bool all = first == 1 && last == pages;

    // Looked up again because the earlier fields were deleted with the first dialog.
    range = dialog->findChild<QRadioButton *>(QStringLiteral("printRange"));
    auto *allPages = dialog->findChild<QRadioButton *>(QStringLiteral("printAll"));
    fromPage = dialog->findChild<QSpinBox *>(QStringLiteral("from"));
    toPage = dialog->findChild<QSpinBox *>(QStringLiteral("to"));
    QVERIFY(range != nullptr && allPages != nullptr && fromPage != nullptr && toPage != nullptr);
    QCOMPARE(allPages->isChecked(), all);
    QCOMPARE(range->isChecked(), !all);
    // The two page fields hold the first and last page even when All is chosen.
    QCOMPARE(fromPage->value(), first);
    QCOMPARE(toPage->value(), last);
    // What the job reads when the dialog's OK does not change it.
    QCOMPARE(dialog->printer()->printRange(), all ? QPrinter::AllPages : QPrinter::PageRange);
    QCOMPARE(dialog->printer()->fromPage(), first);
    QCOMPARE(dialog->printer()->toPage(), last);
    // The dialog's options show the page range.
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text().contains(QLatin1String("Options")) && !fromPage->isVisible())
            button->click();
    QTRY_VERIFY(fromPage->isVisible());
    test::screenshot(dialog, QStringLiteral("print dialog pages of %1 to %2").arg(firstByte).arg(lastByte));

    // A job with that page range prints exactly those pages.
    dialog->reject();
    QTRY_VERIFY(dialog.isNull());
    const QString pdf = scene.dir.filePath(QStringLiteral("pages.pdf"));
    // A start of 0 makes pdfPrinter leave the printer on all pages, which is the state the dialog
    // is in for the whole file.
    QVERIFY(printAndWait(open, pdfPrinter(pdf, all ? 0 : first, all ? 0 : last)));
    QCOMPARE(pdfPageCount(pdf), last - first + 1);
}

void PrintingTest::previewDrawsOnlyVisiblePages()
{
    Scene scene;
    const QString path = writeSparseFile(scene.dir, QStringLiteral("large.bin"), qint64(4) << 30);
    QVERIFY(!path.isEmpty());
    OpenWindow open(path);
    QVERIFY(open.window != nullptr);
    printing(open).showPreview();
    PrintPreview *preview = printing(open).preview();
    QVERIFY(preview != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    window::PreviewPages *pages = preview->pages();
    const qint64 count = pages->pageCount();
    // Lines of 16 bytes would be 268435456 in number, so this holds with up to 268 of them on a
    // page. Drawing every page of such a preview would take far too long to go unnoticed.
    QVERIFY2(count > 1000000, qPrintable(QString::number(count)));
    QTRY_VERIFY(!pages->paintedPages().isEmpty());
    // A page is most of the view's height: one or two pages in view.
    QVERIFY(pages->paintedPages().size() <= 3);
    QCOMPARE(pages->paintedPages().first(), qint64(0));

    pages->scrollToPage(count - 1);
    // repaint() draws at once, so paintedPages() tells of the new position and not of the paint
    // before the scroll.
    pages->viewport()->repaint();
    // At the very end no following page can come into view, and the one before must not show
    // either.
    QCOMPARE(pages->paintedPages(), QList<qint64>{count - 1});
    pages->scrollToPage(count / 2);
    pages->viewport()->repaint();
    QVERIFY(pages->paintedPages().size() <= 3);
    QCOMPARE(pages->paintedPages().first(), count / 2);
    const QImage shot = test::screenshot(preview, QStringLiteral("preview of 4 GiB, middle"));
    // The page shows: white paper and the dark digits of its lines.
    const QSizeF size = pages->pageSizeOnScreen();
    QVERIFY(size.height() > 100);
    const QImage viewport = pages->viewport()->grab().toImage();
    // The rectangle starts 20 pixels in and covers half the page's size each way, where the first
    // digits of the lines are.
    QVERIFY(countDark(viewport, QRect(QPoint(20, 20), (size * 0.5).toSize())) > 50);
    Q_UNUSED(shot);
    preview->close();
}

void PrintingTest::printInfoIsKeptAndRestored()
{
    Scene scene;
    const QString path = writeFile(scene.dir, QStringLiteral("kept.bin"), QByteArray(3000, 'k'));
    {
        OpenWindow open(path);
        QVERIFY(open.window != nullptr);
        PrintInfo info = printing(open).printInfo();
        info.pageLayout.setOrientation(QPageLayout::Landscape);
        info.printText = false;
        info.printSelection = true;
        info.posFrom = 12;
        info.posTo = 2000;
        printing(open).setPrintInfo(info);
        // Nothing is kept before a job begins.
        QVERIFY(!Settings::shared().contains(QStringLiteral("printInfo")));
        QVERIFY(printAndWait(open, pdfPrinter(scene.dir.filePath(QStringLiteral("kept.pdf")))));
        QVERIFY(Settings::shared().contains(QStringLiteral("printInfo")));
    }
    // Written out first, because resetShared() drops the object, and the next call of shared() has
    // to find the values in the store.
    Settings::shared().sync();
    Settings::resetShared();
    // The next window starts from what the last job kept.
    OpenWindow next(path);
    QVERIFY(next.window != nullptr);
    const PrintInfo restored = printing(next).printInfo();
    QCOMPARE(restored.pageLayout.orientation(), QPageLayout::Landscape);
    QVERIFY(!restored.printText);
    QVERIFY(restored.printSelection);
    QCOMPARE(restored.posFrom, qint64(12));
    QCOMPARE(restored.posTo, qint64(2000));
}

void PrintingTest::pageSetupChangesThePaper()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("setup.bin"), QByteArray(3000, 's')));
    QVERIFY(open.window != nullptr);
    QVERIFY(open.window->fileActions()->pageSetup()->isEnabled());
    PrintInfo before = printing(open).printInfo();
    // Works out the scale for the paper as it is, which gives the comparison at the end a real
    // starting value.
    printing(open).updatePrintInfo(before);
    const double portraitScale = before.scalingFactor;
    open.window->fileActions()->pageSetup()->trigger();
    window::PageSetupDialog *setup = printing(open).pageSetupDialog();
    QVERIFY(setup != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(setup));
    const QStringList missing = test::missingAccessibleNames(setup);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
    // The paper the document had, then Letter in landscape with 20 mm left.
    QCOMPARE(setup->paperSizeBox()->currentText(), QPageSize::name(QPageSize::A4));
    // Found by its name in the list, so the test does not depend on the order in which the sizes
    // are offered.
    setup->paperSizeBox()->setCurrentIndex(setup->paperSizeBox()->findText(QPageSize::name(QPageSize::Letter)));
    setup->landscapeButton()->click();
    // Box 0 is the left margin, as the check after accept() shows. It is set after the
    // orientation, so turning the paper cannot move it to another side.
    setup->marginBox(0)->setValue(20);
    test::screenshot(setup, QStringLiteral("page setup landscape"));
    setup->accept();
    QCOMPARE(printing(open).printInfo().pageLayout.pageSize().id(), QPageSize::Letter);
    // The margin may pass through points on its way, so a hundredth of a millimetre is allowed for
    // rounding.
    QVERIFY(qAbs(printing(open).printInfo().pageLayout.margins(QPageLayout::Millimeter).left() - 20) < 0.01);
    QCOMPARE(printing(open).printInfo().pageLayout.orientation(), QPageLayout::Landscape);
    // Wider paper: the columns shrink less, never beyond their size.
    QVERIFY(printing(open).printInfo().scalingFactor >= portraitScale);
    QVERIFY(printing(open).printInfo().scalingFactor <= 1);
}

void PrintingTest::stopLeavesNoFile()
{
    Scene scene;
    // 1 GiB makes a job long enough to be still running when Stop is clicked.
    const QString path = writeSparseFile(scene.dir, QStringLiteral("large.bin"), qint64(1) << 30);
    OpenWindow open(path);
    QVERIFY(open.window != nullptr);
    const QString pdf = scene.dir.filePath(QStringLiteral("stopped.pdf"));
    QSignalSpy ended(&printing(open), &PrintController::jobEnded);
    QVERIFY(printing(open).startJob(*pdfPrinter(pdf)));
    QVERIFY(printing(open).isPrinting());
    // The sheet shows while the job runs, and its Stop ends the job.
    QTRY_VERIFY(printing(open).progressPanel() != nullptr && printing(open).progressPanel()->sheetVisible());
    test::screenshot(printing(open).progressPanel(), QStringLiteral("printing progress"));
    printing(open).progressPanel()->stopButton()->click();
    QVERIFY(ended.wait(30000));
    // The signal's argument tells a stopped job from a printed one.
    QCOMPARE(ended.first().at(0).toBool(), false);
    QVERIFY(!printing(open).isPrinting());
    QVERIFY(!QFile::exists(pdf));
    // Only the document itself remains. Hidden files are listed too, so a temporary file whose
    // name starts with a dot would also be found.
    QVERIFY(QDir(scene.dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 1); // no temporary file left
    // Stopping is the user's own wish and brings up no message.
    QVERIFY(scene.prompts->alerts.isEmpty());
}

void PrintingTest::printCommandsFollowTheJob()
{
    Scene scene;
    const QString path = writeSparseFile(scene.dir, QStringLiteral("large.bin"), qint64(1) << 30);
    OpenWindow open(path);
    QVERIFY(open.window != nullptr);
    QAction *print = open.window->fileActions()->print();
    QVERIFY(print->isEnabled());
    QSignalSpy ended(&printing(open), &PrintController::jobEnded);
    QVERIFY(printing(open).startJob(*pdfPrinter(scene.dir.filePath(QStringLiteral("x.pdf")))));
    // Print is off from the moment the job starts, while Page Setup stays available.
    QVERIFY(!print->isEnabled());
    QVERIFY(open.window->fileActions()->pageSetup()->isEnabled());
    // A second job waits for none: it is refused while one runs.
    QVERIFY(!printing(open).startJob(*pdfPrinter(scene.dir.filePath(QStringLiteral("y.pdf")))));
    // The window's thread goes on meanwhile: its events are handled while
    // the job still runs.
    bool handled = false;
    // A timer of 0 ms fires only when the event loop of this thread gets its turn, so its flag
    // proves that the job does not hold the thread.
    QTimer::singleShot(0, &printing(open), [&handled] { handled = true; });
    QTRY_VERIFY(handled);
    QVERIFY(printing(open).isPrinting());
    printing(open).stop();
    QVERIFY(ended.wait(30000));
    // Print is already enabled again when the end has been reported.
    QVERIFY(print->isEnabled());
}

// The print dialog's "..." runs a file chooser with a loop of its own inside
// the dialog's code.  The document closing meanwhile (its window and
// controller deleted later by the document list) takes the chooser and the
// dialog out of sight, so the chooser's loop returns, and the window goes
// only once it has: nothing is deleted under the chooser's call.
void PrintingTest::closingWhileTheFileChooserRuns()
{
    Scene scene;
    const QString path = writeFile(scene.dir, QStringLiteral("chooser.bin"), QByteArray(3000, 'c'));
    // Opened through the document list, not with OpenWindow as in the other tests, because it is
    // the list's way of deleting the window later that is under test here.
    const QList<ReferenceDocument *> docs = window::DocumentList::shared().open({QUrl::fromLocalFile(path)});
    QCOMPARE(docs.size(), 1);
    // The pointers to the document, window, dialog and chooser are QPointers, which turn null when
    // their object is deleted; that is how the test sees what is gone and when.
    const QPointer<ReferenceDocument> doc = docs.first();
    const QPointer<DocumentWindow> window = qobject_cast<DocumentWindow *>(doc->dialogParent());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->fileActions()->print()->trigger();
    const QPointer<QPrintDialog> dialog = window->printController()->printDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QPointer<QAbstractButton> browse;
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
        if (b->text() == QLatin1String("...") && b->isVisible() && b->isEnabled())
            browse = b;
    QVERIFY2(browse, "the print dialog has no file chooser button");

    QPointer<QFileDialog> chooser;
    bool chooserRanItsOwnLoop = false, windowKeptWhileChooserRan = false;
    // As in the program, the click comes from an event of the main loop.
    QEventLoop mainLoop;
    QTimer::singleShot(0, &mainLoop, [&] {
        // Set before the click, because click() does not return while the chooser is open; this
        // timer then fires inside the chooser's own loop.
        QTimer::singleShot(100, &mainLoop, [&] {
            for (QFileDialog *shown : dialog->findChildren<QFileDialog *>())
                if (shown->isVisible())
                    chooser = shown;
            if (!chooser) {
                // Not where it belongs: the checks below say so; the chooser
                // still has to go for the test to end.
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *other = qobject_cast<QFileDialog *>(w); other && other->isVisible())
                        other->reject();
                return;
            }
            chooserRanItsOwnLoop = nestedloops::inNestedLoop();
            test::screenshot(chooser, QStringLiteral("file chooser of the print dialog"));
            QVERIFY(doc->close());
            // Sent explicitly, deferred deletions of this loop level are carried out now. Anything
            // handed to deleteLater() too early would be gone before the next line looks for it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // All three must still exist and none may be visible: hiding makes the chooser's loop
            // end, and existing lets the calls that are still on the stack return.
            windowKeptWhileChooserRan = window && dialog && chooser && !chooser->isVisible() && !dialog->isVisible() &&
                                        !window->isVisible();
        });
        browse->click();
        // Reached only after click() has returned, so the chooser's loop is over. From here the
        // window and the document may be deleted, and the poll ends the main loop once both are
        // gone.
        auto *poll = new QTimer(&mainLoop);
        connect(poll, &QTimer::timeout, &mainLoop, [&] {
            if (!window && !doc)
                mainLoop.quit();
        });
        poll->start(10);
    });
    // A limit of ten seconds: if the window is never deleted, the loop ends all the same and the
    // checks below fail instead of the test hanging.
    QTimer::singleShot(10000, &mainLoop, &QEventLoop::quit);
    mainLoop.exec();

    QVERIFY(chooserRanItsOwnLoop);
    QVERIFY(windowKeptWhileChooserRan);
    QVERIFY(window.isNull());
    QVERIFY(dialog.isNull());
    QVERIFY(chooser.isNull());
    QVERIFY(doc.isNull());
    QVERIFY(window::DocumentList::shared().documents().isEmpty());
    // No hold on a window may be left behind after the chooser has returned.
    QCOMPARE(nestedloops::heldCount(), 0);
}

VX_GUI_TEST_MAIN(PrintingTest)
#include "printing_test.moc"
