// Mapping runs from a binary document with real files, the real core and
// offscreen windows: a PNG mapped and shown in the results outline, Stop,
// failing and hostile grammars, a run replaced by the next one, closing
// mid-run, editing a value and undoing it, and edits during a run.

#include "documentfixture.h"
#include "sessionof.h"

#include <QAbstractItemModelTester>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "bytearray.h"
#include "byteview.h"
#include "document/referencedocument.h"
#include "grammar.h"
#include "hexview/hexview.h"
#include "mapping/mappingsession.h"
#include "mapping/progresspanel.h"
#include "messages/messagelist.h"
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "rc.h"
#include "results.h"
#include "results/pathcontrol.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "undo/undomanager.h"
#include "window/documentcontroller.h"
#include "wykstring.h"

using namespace vx;
using namespace vx::document;
using namespace vx::test;
using vx::mapping::MappingSession;
using vx::mapping::ProgressPanel;
using vx::results::ResultsModel;
using vx::window::DocumentController;
using Outcome = MappingSession::Outcome;

namespace {

// The bytes of a document, read through a view.
QByteArray bytesOf(ReferenceDocument &doc, qint64 pos, qint64 n)
{
    QByteArray out(int(n), '\0');
    HBYTEVIEW hView = nullptr;
    if (ByteViewCreate(&hView, doc.hByteArray()) != RC_SUCCESS)
        return {};
    BYTEARRAYRANGE range{UINT64(pos), UINT64(n)};
    const BYTE *p = nullptr;
    if (ByteViewAccess(hView, &range, &p) == RC_SUCCESS && p != nullptr)
        memcpy(out.data(), p, size_t(n));
    ByteViewDestroy(hView);
    return out;
}

// A file of `count` records of 100 bytes for records.grammar.
QByteArray records(int count)
{
    QByteArray bytes(count * 100, '\0');
    for (int r = 0; r < count; ++r) {
        char *p = bytes.data() + qsizetype(r) * 100;
        p[0] = char(r & 0xFF);
        p[4] = 92;
        for (int i = 8; i < 100; ++i)
            p[i] = char('a' + (r + i) % 26);
    }
    return bytes;
}

// Runs the event loop until the session's current run ends.
bool waitForEnd(MappingSession &session, int endsBefore, int msecs = 60000)
{
    return QTest::qWaitFor([&] { return session.finishedRuns() > endsBefore; }, msecs);
}

} // namespace

class MappingRunTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void progressStepsAreWholePercentsAndTheBarIsClamped_data();
    void progressStepsAreWholePercentsAndTheBarIsClamped();
    void positionsInEveryFormat_data();
    void positionsInEveryFormat();
    void paddingNames_data();
    void paddingNames();
    void theWorkerHasAtLeastEightMebibytesOfStack();
    void mapsPngIntoTheOutline_data();
    void mapsPngIntoTheOutline();
    void contextMenuSwitchesPositionFormatAndConnection();
    void outlineFollowsTheConnectPreferenceLive();
    void stopMidRunOnALargeFile();
    void aFailingGrammarLeavesTheFailureOnTheSheet();
    void aCoreFailureStillEndsTheRun();
    void aRunDroppedBeforeItStartsStillEnds();
    void noSheetWhenTheWindowIsNotActive();
    void aSheetWithoutKeyboardLeavesItWhereItIs();
    void aQuietSheetShownAgainTakesTheKeyboard();
    void anEndlessGrammarEndsWithStopAndWithClosing_data();
    void anEndlessGrammarEndsWithStopAndWithClosing();
    void aSecondRunReplacesTheFirst();
    void replacedResultsAreTakenApartOffTheWindowsThread();
    void editingAValueIsOneUndoStep();
    void maskRowsNameTheMatchedFixedValue_data();
    void maskRowsNameTheMatchedFixedValue();
    void editsDuringARun();

private:
    // The file opened in a window, its messages going to the document's
    // own list as the program's do.
    ReferenceDocument *openLogged(const QString &path);
    // A hex view in the document's window, as the window has one.
    static HexView *addHexView(ReferenceDocument &doc);
    static bool activate(ReferenceDocument &doc);
};

ReferenceDocument *MappingRunTest::openLogged(const QString &path)
{
    ReferenceDocument *doc = open(path);
    if (doc == nullptr)
        return nullptr;
    return doc->messageList() != nullptr ? doc : nullptr;
}

HexView *MappingRunTest::addHexView(ReferenceDocument &doc)
{
    auto *view = new HexView(doc.dialogParent());
    view->setSelectionController(doc.selectionController());
    view->setByteArray(doc.hByteArray());
    DocumentController::showMappingIn(*vx::test::sessionOf(doc), *view);
    return view;
}

bool MappingRunTest::activate(ReferenceDocument &doc)
{
    doc.dialogParent()->show();
    doc.dialogParent()->activateWindow();
    QApplication::setActiveWindow(doc.dialogParent());
    return QTest::qWaitForWindowActive(doc.dialogParent());
}

// The sheet is redrawn on whole percent steps only; the bar never leaves
// 0..100, not even for a run that reports nonsense.
void MappingRunTest::progressStepsAreWholePercentsAndTheBarIsClamped_data()
{
    QTest::addColumn<double>("before");
    QTest::addColumn<double>("after");
    QTest::addColumn<bool>("redrawn");
    QTest::addColumn<double>("shown"); // the bar at `after`
    QTest::newRow("within a percent") << 12.2 << 12.9 << false << 12.9;
    QTest::newRow("onto the next percent") << 12.9 << 13.0 << true << 13.0;
    QTest::newRow("above 100") << 99.0 << 130.0 << true << 100.0;
    QTest::newRow("below 0") << 0.0 << -4.0 << true << 0.0;
    QTest::newRow("not a number") << 0.0 << std::nan("") << true << 0.0;
}

void MappingRunTest::progressStepsAreWholePercentsAndTheBarIsClamped()
{
    QFETCH(double, before);
    QFETCH(double, after);
    QFETCH(bool, redrawn);
    QFETCH(double, shown);
    if (!std::isnan(after))
        QCOMPARE(MappingSession::wholePercentChanged(before, after), redrawn);
    QCOMPARE(MappingSession::clampPercent(after), shown);
}

void MappingRunTest::positionsInEveryFormat_data()
{
    QTest::addColumn<FILEPOS>("bits");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("dec");
    QTest::addColumn<QString>("oct");
    QTest::newRow("byte 2, bit 5") << FILEPOS(21) << QStringLiteral("0x02:5") << QStringLiteral("2:5") << QStringLiteral("2:5");
    QTest::newRow("byte 255") << FILEPOS(255 * 8) << QStringLiteral("0xFF") << QStringLiteral("255") << QStringLiteral("377");
    QTest::newRow("start") << FILEPOS(0) << QStringLiteral("0x00") << QStringLiteral("0") << QStringLiteral("0");
}

void MappingRunTest::positionsInEveryFormat()
{
    QFETCH(FILEPOS, bits);
    QFETCH(QString, hex);
    QFETCH(QString, dec);
    QFETCH(QString, oct);
    QCOMPARE(ResultsModel::positionText(bits, ResultsModel::Hexadecimal), hex);
    QCOMPARE(ResultsModel::positionText(bits, ResultsModel::Decimal), dec);
    QCOMPARE(ResultsModel::positionText(bits, ResultsModel::Octal), oct);
    QVERIFY(ResultsModel::positionText(bits, 7).isNull()); // no such format
}

void MappingRunTest::paddingNames_data()
{
    QTest::addColumn<FILEPOS>("bits");
    QTest::addColumn<QString>("name");
    QTest::newRow("one byte") << FILEPOS(8) << QStringLiteral("1 padding byte");
    QTest::newRow("bytes and bits") << FILEPOS(20) << QStringLiteral("2:4 padding bytes");
    QTest::newRow("bytes") << FILEPOS(24) << QStringLiteral("3 padding bytes");
}

void MappingRunTest::paddingNames()
{
    QFETCH(FILEPOS, bits);
    QFETCH(QString, name);
    HRESULTS hResults = nullptr;
    QCOMPARE(ResultsCreate(&hResults), RC(RC_SUCCESS));
    HSTRING hName = nullptr;
    HRESULT hEnd = nullptr;
    const bool built = StringCreateFromUtf8String(&hName, nullptr, "S") == RC_SUCCESS &&
                       ResultsAddStructureStart(hResults, nullptr, 0, 0, hName, FALSE, nullptr) == RC_SUCCESS &&
                       ResultsAddStructureEnd(hResults, bits, &hEnd) == RC_SUCCESS && hEnd != nullptr;
    const QString shownName = built ? ResultsModel::displayName(hEnd) : QString();
    const QString shownValue = built ? ResultsModel::displayValue(hEnd) : QStringLiteral("?");
    if (hName != nullptr)
        StringDestroy(hName);
    ResultsDestroy(hResults);
    QVERIFY(built);
    QCOMPARE(shownName, name);
    QCOMPARE(shownValue, QString());
}

void MappingRunTest::theWorkerHasAtLeastEightMebibytesOfStack()
{
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("small.bin"), QByteArray(16, 'x')));
    QVERIFY(doc != nullptr);
    std::atomic<size_t> stack{0};
    doc->mappingQueue().enqueue([&stack](const TaskContext &) {
        pthread_attr_t attr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        stack = size;
    });
    QVERIFY(doc->mappingQueue().waitUntilEmpty(10000));
    QCOMPARE_GE(stack.load(), size_t(8) << 20);
}

// A PNG the test writes and the fixture PNG: the outline shows the chunks,
// IHDR's width and height are the image's, the path follows the caret.
void MappingRunTest::mapsPngIntoTheOutline_data()
{
    QTest::addColumn<QString>("sample"); // empty: an image the test writes
    QTest::newRow("written") << QString();
    QTest::newRow("sample") << fixturePath("samples/png.png");
}

void MappingRunTest::mapsPngIntoTheOutline()
{
    QFETCH(QString, sample);
    HGRAMMAR hPng = readGrammarFile(fixturePath("grammars/png.grammar"));
    QVERIFY(hPng != nullptr);
    QString path = sample;
    if (path.isEmpty()) {
        QImage image(37, 23, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        path = m_dir->filePath(QStringLiteral("written.png"));
        QVERIFY(image.save(path, "PNG"));
    }
    {
        const QSize size = QImage(path).size();
        QVERIFY(!size.isEmpty());
        ReferenceDocument *doc = openLogged(path);
        QVERIFY(doc != nullptr);
        MappingSession &session = *vx::test::sessionOf(*doc);
        QWidget pane;
        auto *outline = new results::ResultsOutlineView(*doc, session, &pane);
        auto *pathControl = new results::PathControl(*doc, session, &pane);
        auto *layout = new QVBoxLayout(&pane);
        layout->addWidget(outline);
        layout->addWidget(pathControl);
        pane.resize(520, 400);
        pane.show();
        QCOMPARE(outline->accessibleName(), QStringLiteral("Results"));
        QCOMPARE(outline->model()->headerData(ResultsModel::ValueColumn, Qt::Horizontal).toString(), QStringLiteral("Value"));

        const int before = session.finishedRuns();
        doc->switchToGrammar(hPng, true);
        QVERIFY(waitForEnd(session, before));
        QCOMPARE(session.lastOutcome(), Outcome::Mapped);
        QVERIFY(!session.inProgress());
        QCOMPARE(session.progressPercent(), 0.0);
        QVERIFY(doc->messageList()->updateEnabled());
        QVERIFY(doc->resultsVisible());

        ResultsModel &model = *outline->resultsModel();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, ResultsModel::NameColumn).data().toString(), QStringLiteral("PNG file [0]"));
        const QModelIndex ihdr = findResultRow(model, QStringLiteral("IHDR"));
        QVERIFY(ihdr.isValid());
        const QModelIndex width = findResultRow(model, QStringLiteral("Width"), ihdr.siblingAtColumn(0));
        const QModelIndex height = findResultRow(model, QStringLiteral("Height"), ihdr.siblingAtColumn(0));
        QVERIFY(width.isValid() && height.isValid());
        // A row's parent and place come from the core, also for rows the
        // view never asked for: the tester walks the whole tree.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.parent(width), ihdr.siblingAtColumn(0));
        QCOMPARE(model.parent(model.index(0, 0)), QModelIndex());
        QCOMPARE(model.indexForPath(model.pathForIndex(height)), height.siblingAtColumn(0));
        QCOMPARE(width.siblingAtColumn(ResultsModel::ValueColumn).data().toString(), QString::number(size.width()));
        QCOMPARE(height.siblingAtColumn(ResultsModel::ValueColumn).data().toString(), QString::number(size.height()));
        QCOMPARE(width.siblingAtColumn(ResultsModel::PositionColumn).data().toString(), QStringLiteral("0x10"));
        // Element rows carry their element's name for assistive tools, the
        // description as tool tip; only values of plain kinds are editable.
        QCOMPARE(width.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Width"));
        const QModelIndex signature = findResultRow(model, QStringLiteral("Signature"));
        QVERIFY(signature.isValid());
        QCOMPARE(signature.data(Qt::ToolTipRole).toString(), QStringLiteral("Fixed 8-byte file signature."));
        QVERIFY(model.flags(width.siblingAtColumn(ResultsModel::ValueColumn)) & Qt::ItemIsEditable);
        QVERIFY(!(model.flags(width.siblingAtColumn(ResultsModel::NameColumn)) & Qt::ItemIsEditable));
        QVERIFY(!(model.flags(ihdr.siblingAtColumn(ResultsModel::ValueColumn)) & Qt::ItemIsEditable));

        // The standard keys open and close rows.
        QVERIFY(outline->uniformRowHeights());
        const QModelIndex top = model.index(0, 0);
        outline->collapseAll();
        outline->setFocus();
        outline->setCurrentIndex(top);
        QTest::keyClick(outline, Qt::Key_Right);
        QVERIFY(outline->isExpanded(top));
        QTest::keyClick(outline, Qt::Key_Left);
        QVERIFY(!outline->isExpanded(top));
        QTest::keyClick(outline, Qt::Key_Asterisk);
        QVERIFY(outline->isExpanded(ihdr.siblingAtColumn(0)));

        // The caret on the width: the outline selects it, the path shows
        // the chain down to it, and a cell moves the caret to its offset.
        doc->selectionController()->gotoPosition(17);
        QCoreApplication::processEvents();
        const QModelIndexList selected = outline->selectionModel()->selectedRows(0);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().siblingAtColumn(ResultsModel::NameColumn).data().toString(), QStringLiteral("Width"));
        QVERIFY(!(pathControl->cells().isEmpty()));
        QCOMPARE(pathControl->cells().first().text, QStringLiteral("PNG file[0]"));
        QCOMPARE(pathControl->cells().last().text, QStringLiteral("Width[0]"));
        QCOMPARE(pathControl->cells().last().fileOffset, 16);
        pathControl->buttons().first()->click();
        QCOMPARE(doc->selectionController()->cursorPos(), 0);

        // The outline drives the bytes: choosing Height selects its four.
        outline->selectionModel()->setCurrentIndex(height,
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(doc->selectionController()->count(), 1);
        QCOMPARE(doc->selectionController()->firstSelection()->firstByte(), 20);
        QCOMPARE(doc->selectionController()->firstSelection()->lastByte(), 23);
        // ... and the bytes it selected did not move the outline elsewhere.
        QCOMPARE(outline->selectionModel()->selectedRows(0).first().siblingAtColumn(ResultsModel::NameColumn)
                      .data()
                      .toString(), QStringLiteral("Height"));
        // A result of no bytes (IEND's data) clears the hex selections.
        const QModelIndex iend = findResultRow(model, QStringLiteral("IEND"));
        QVERIFY(iend.isValid());
        const QModelIndex empty = findResultRow(model, QStringLiteral("Data"), iend.siblingAtColumn(0));
        QVERIFY(empty.isValid());
        outline->selectionModel()->setCurrentIndex(empty,
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(doc->selectionController()->count(), 0);
        outline->expandAll();
        screenshot(&pane, QFileInfo(path).baseName());
        QVERIFY2(missingAccessibleNames(&pane).isEmpty(), qPrintable(missingAccessibleNames(&pane).join(QLatin1Char(' '))));
    }
}

void MappingRunTest::contextMenuSwitchesPositionFormatAndConnection()
{
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("small.bin"), QByteArray(16, 'x')));
    QVERIFY(doc != nullptr);
    results::ResultsOutlineView outline(*doc, *vx::test::sessionOf(*doc));
    std::unique_ptr<QMenu> menu(outline.menuForEvent());
    QCOMPARE(menu->title(), QStringLiteral("Results outline view context menu"));
    auto *connectAction = menu->findChild<QAction *>(QStringLiteral("connectToHexView"));
    auto *octal = menu->findChild<QAction *>(QStringLiteral("displayPositionOctal"));
    QVERIFY(connectAction && octal);
    QVERIFY(connectAction->isChecked());
    QCOMPARE(test::shownText(connectAction->text()), QStringLiteral("Connect to Hex View"));
    octal->trigger();
    QCOMPARE(outline.resultPosFormat(), ResultsModel::Octal);
    connectAction->trigger();
    QVERIFY(!outline.connectedToHexView());
    std::unique_ptr<QMenu> again(outline.menuForEvent());
    QVERIFY(again->findChild<QAction *>(QStringLiteral("displayPositionOctal"))->isChecked());
    QVERIFY(!(again->findChild<QAction *>(QStringLiteral("connectToHexView"))->isChecked()));
}

// An open outline follows the preference: a change in the preferences or
// in another window's outline applies at once, not only to new windows.
void MappingRunTest::outlineFollowsTheConnectPreferenceLive()
{
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("small.bin"), QByteArray(16, 'x')));
    QVERIFY(doc != nullptr);
    Settings::shared().setValue(QStringLiteral("ConnectResultViewToHexView"), true);
    results::ResultsOutlineView first(*doc, *vx::test::sessionOf(*doc));
    results::ResultsOutlineView second(*doc, *vx::test::sessionOf(*doc));
    QVERIFY(first.connectedToHexView());
    Settings::shared().setValue(QStringLiteral("ConnectResultViewToHexView"), false);
    QVERIFY(!first.connectedToHexView());
    QVERIFY(!second.connectedToHexView());
    second.connectToHexView();
    QVERIFY(first.connectedToHexView());
    QVERIFY(second.connectedToHexView());
    std::unique_ptr<QMenu> menu(first.menuForEvent());
    QVERIFY(menu->findChild<QAction *>(QStringLiteral("connectToHexView"))->isChecked());
}

// Stop on the progress sheet mid-run: the run ends, the grammar and the
// results go, the list and the progress come back.
void MappingRunTest::stopMidRunOnALargeFile()
{
    HGRAMMAR hRecords = readGrammarFile(fixturePath("grammars/mapping/records.grammar"));
    QVERIFY(hRecords != nullptr);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("large.rec"), records(400000)));
    QVERIFY(doc != nullptr);
    HexView *view = addHexView(*doc);
    QVERIFY(activate(*doc));
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hRecords, true);
    QVERIFY(!(doc->messageList()->updateEnabled()));
    QVERIFY(QTest::qWaitFor([&] { return session.progressPercent() >= 1 || session.finishedRuns() > before; }, 30000));
    // The hex view's scroll bar paints the same progress.
    QVERIFY(view->progressScroller()->inProgress());
    QCOMPARE(view->progressScroller()->progressPercent(), session.progressPercent());
    QVERIFY2(session.finishedRuns() == before, "the run ended before Stop");
    ProgressPanel *panel = session.progressPanel();
    QVERIFY(panel != nullptr);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->objectName(), QStringLiteral("ProgressPanel"));
    QCOMPARE(panel->buttonTitle(), QStringLiteral("Stop"));
    QCOMPARE(panel->windowModality(), Qt::WindowModal);
    screenshot(panel, QStringLiteral("progress"));
    // One update per whole percent at most.
    QCOMPARE_LE(panel->percentUpdates(), int(session.progressPercent()) + 1);
    panel->stopButton()->click();
    QVERIFY(!panel->isVisible());
    QCOMPARE(doc->hGrammar(), nullptr);
    QVERIFY(waitForEnd(session, before));
    QCOMPARE(session.lastOutcome(), Outcome::Cancelled);
    QCOMPARE(session.hResults(), nullptr);
    QVERIFY(!doc->resultsVisible());
    QVERIFY(!session.inProgress());
    QCOMPARE(session.progressPercent(), 0.0);
    QVERIFY(doc->messageList()->updateEnabled());
    // The end notice is posted before the cancelled task returns to the
    // queue, so the queue may still count it for a moment.
    QDeadlineTimer drained(10000);
    while (doc->mappingQueue().pendingCount() != 0 && !drained.hasExpired())
        QThread::msleep(5);
    QCOMPARE(doc->mappingQueue().pendingCount(), 0);
    QVERIFY(!(view->progressScroller()->inProgress()));
    QCOMPARE(view->results(), nullptr);
}

// A grammar that fails on the file: the sheet keeps the failure with "OK"
// until the user closes it; the document lets the grammar go.
void MappingRunTest::aFailingGrammarLeavesTheFailureOnTheSheet()
{
    HGRAMMAR hPng = readGrammarFile(fixturePath("grammars/png.grammar"));
    QVERIFY(hPng != nullptr);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("notpng.bin"), QByteArray(4096, '\x5A')));
    QVERIFY(doc != nullptr);
    QVERIFY(activate(*doc));
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hPng, true);
    QVERIFY(waitForEnd(session, before));
    QCOMPARE(session.lastOutcome(), Outcome::Failed);
    ProgressPanel *panel = session.progressPanel();
    QVERIFY(panel != nullptr);
    QVERIFY(panel->isVisible());
    QVERIFY(panel->failed());
    QCOMPARE(panel->progressText(), QStringLiteral("Mapping failed. Please check the log window."));
    QCOMPARE(panel->buttonTitle(), QStringLiteral("OK"));
    screenshot(panel, QStringLiteral("failed"));
    QCOMPARE(doc->hGrammar(), nullptr);
    QCOMPARE(session.hResults(), nullptr);
    QVERIFY(doc->messageList()->updateEnabled());
    QCOMPARE_GT(doc->messageList()->countOfMessages(), 0);
    panel->stopButton()->click();
    QVERIFY(!panel->isVisible());
}

// A core call of the run fails (a grammar without a start structure): the
// run still ends with its notice, so the message list is not left paused.
void MappingRunTest::aCoreFailureStillEndsTheRun()
{
    HGRAMMAR hEmpty = newGrammar("Empty");
    QVERIFY(hEmpty != nullptr);
    m_opened.grammars.push_back(hEmpty);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("any.bin"), QByteArray(64, '\x02')));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hEmpty, true);
    QVERIFY(!(doc->messageList()->updateEnabled()));
    QVERIFY(waitForEnd(session, before));
    QCOMPARE(session.lastOutcome(), Outcome::CoreError);
    QVERIFY(doc->messageList()->updateEnabled());
    QVERIFY(!session.inProgress());
    QCOMPARE(session.hResults(), nullptr);
    QCOMPARE(doc->hGrammar(), hEmpty); // only Stop drops the grammar
}

// A run cancelled while it still waits in the queue (the grammar let go
// before the run began) still ends with its notice.
void MappingRunTest::aRunDroppedBeforeItStartsStillEnds()
{
    HGRAMMAR hPng = readGrammarFile(fixturePath("grammars/png.grammar"));
    QVERIFY(hPng != nullptr);
    ReferenceDocument *doc = openLogged(fixturePath("samples/png.png"));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    doc->mappingQueue().enqueue([&started, &release](const TaskContext &) {
        started = true;
        while (!release.load())
            QThread::msleep(1);
    });
    // The worker is inside the blocking task, so the run waits in the queue
    // behind it (the run's start gives a replaced task a short grace only)
    // and is dropped there before it can start.
    QDeadlineTimer inside(20000);
    while (!started.load() && !inside.hasExpired())
        QThread::msleep(1);
    QVERIFY(started.load());
    const int before = session.finishedRuns();
    session.start(hPng);
    doc->mappingQueue().cancelAll();
    release = true;
    QVERIFY(waitForEnd(session, before, 20000));
    QCOMPARE(session.lastOutcome(), Outcome::Cancelled);
    QVERIFY(doc->messageList()->updateEnabled());
    QVERIFY(!session.inProgress());
}

// A short run started while the window is not active shows no sheet (a run
// that lasts shows it after a moment).
void MappingRunTest::noSheetWhenTheWindowIsNotActive()
{
    HGRAMMAR hPng = readGrammarFile(fixturePath("grammars/png.grammar"));
    QVERIFY(hPng != nullptr);
    ReferenceDocument *doc = openLogged(fixturePath("samples/png.png"));
    QVERIFY(doc != nullptr);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hPng, true);
    QVERIFY(waitForEnd(session, before));
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QVERIFY(session.progressPanel() == nullptr || !session.progressPanel()->isVisible());
}

// A run started for a window the user goes on to (the grammar window of
// "Create grammar..."): once it lasts past the moment, its sheet shows
// without taking the keyboard, also while the document's window is still
// the active one (the window manager has not told of the new window yet).
void MappingRunTest::aSheetWithoutKeyboardLeavesItWhereItIs()
{
    HGRAMMAR hEndless = readGrammarFile(fixturePath("grammars/mapping/endless.grammar"));
    QVERIFY(hEndless != nullptr);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("lasting.bin"), QByteArray(8 << 20, '\x01')));
    QVERIFY(doc != nullptr);
    addHexView(*doc);
    QVERIFY(activate(*doc));
    QWidget *window = doc->dialogParent()->window();
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hEndless, true, ProgressSheet::AfterDelayWithoutKeyboard);
    QVERIFY(QTest::qWaitFor(
        [&] { return session.progressPanel() != nullptr && session.progressPanel()->isVisible(); }, 30000));
    ProgressPanel *panel = session.progressPanel();
    QVERIFY2(session.finishedRuns() == before, "the run ended before its sheet showed");
    // Not modal yet: on X11 a modal window takes the keyboard as it shows.
    QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(panel->windowModality(), Qt::NonModal);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // A moment later the keyboard is still in the window it was in
        // (offscreen, every window shown is made active whatever it asks).
        QTest::qWait(100);
        QCOMPARE(QApplication::activeWindow(), window);
        QVERIFY(!panel->isActiveWindow());
    }
    screenshot(panel, QStringLiteral("sheet-without-keyboard"));
    // The user goes elsewhere and comes back to the document's window: the
    // sheet takes the keyboard and blocks the window.
    QWidget elsewhere;
    elsewhere.setObjectName(QStringLiteral("elsewhere"));
    elsewhere.show();
    elsewhere.activateWindow();
    QApplication::setActiveWindow(&elsewhere);
    QTRY_COMPARE(QApplication::activeWindow(), &elsewhere);
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(panel));
    QCOMPARE(panel->windowModality(), Qt::WindowModal);
    QVERIFY(panel->isVisible());
    session.stop();
    QVERIFY(waitForEnd(session, before, 20000));
}

// A run the user asks for in a window whose sheet shows without the
// keyboard (a run started for a window the user was not in): the sheet
// takes the keyboard and blocks its window, as a sheet shown for such a
// run does.
void MappingRunTest::aQuietSheetShownAgainTakesTheKeyboard()
{
    QWidget window;
    window.setObjectName(QStringLiteral("sheetOwner"));
    window.setAccessibleName(QStringLiteral("Sheet owner"));
    window.resize(480, 320);
    window.show();
    QVERIFY(vx::test::giveKeyboard(&window));
    auto *panel = new ProgressPanel(&window);
    panel->showSheetQuietly();
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(panel->windowModality(), Qt::NonModal);
    panel->showSheet();
    QCOMPARE(panel->windowModality(), Qt::WindowModal);
    QVERIFY(!panel->testAttribute(Qt::WA_ShowWithoutActivating));
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(panel));
    QVERIFY(panel->isVisible());
    screenshot(panel, QStringLiteral("quiet-sheet-shown-again"));
    panel->done();
    QTRY_VERIFY(!panel->isVisible());
}

// A hostile grammar that would keep the mapper busy for ages: Stop ends it,
// and so does closing the window; nothing waits on the other side, and no
// notice reaches a document that is gone.
void MappingRunTest::anEndlessGrammarEndsWithStopAndWithClosing_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Stop") << false;
    QTest::newRow("closing the window") << true;
}

void MappingRunTest::anEndlessGrammarEndsWithStopAndWithClosing()
{
    QFETCH(bool, byClosing);
    HGRAMMAR hEndless = readGrammarFile(fixturePath("grammars/mapping/endless.grammar"));
    QVERIFY(hEndless != nullptr);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("endless.bin"), QByteArray(8 << 20, '\x01')));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hEndless, true);
    QVERIFY(QTest::qWaitFor([&] { return session.progressPercent() >= 1; }, 30000));
    if (!byClosing) {
        session.stop();
        QVERIFY(waitForEnd(session, before, 20000));
        QCOMPARE(session.lastOutcome(), Outcome::Cancelled);
        QCOMPARE(doc->hGrammar(), nullptr);
        return;
    }
    QPointer<QWidget> window = doc->dialogParent();
    QElapsedTimer t;
    t.start();
    QVERIFY(doc->close());
    // The run was cancelled, not waited for; it ends on its own.
    QVERIFY(QTest::qWaitFor([&] { return doc->mappingQueue().pendingCount() == 0; }, 20000));
    QCOMPARE_LT(t.elapsed(), 20000);
    drainDeferredDeletes();
    // A window that went first took its progress sheet along; the session,
    // whose run's end still arrives, no longer offers it.
    if (window.isNull())
        QCOMPARE(session.progressPanel(), nullptr);
    QPointer<MappingSession> gone(&session);
    m_docs.pop_back(); // deletes what is left: the document, its queue and session
    drainDeferredDeletes();
    QVERIFY(gone.isNull());
    QCoreApplication::processEvents(); // a late notice would land here
}

// A second run started during a run replaces it and keeps the grammar; the
// first run's notices are dropped.
void MappingRunTest::aSecondRunReplacesTheFirst()
{
    HGRAMMAR hRecords = readGrammarFile(fixturePath("grammars/mapping/records.grammar"));
    QVERIFY(hRecords != nullptr);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("two.rec"), records(100000)));
    QVERIFY(doc != nullptr);
    HexView *view = addHexView(*doc);
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hRecords, true);
    const quint64 first = session.currentRunId();
    QVERIFY(QTest::qWaitFor([&] { return session.progressPercent() >= 1 || session.finishedRuns() > before; }, 30000));
    doc->parse();
    QVERIFY(session.currentRunId() != first);
    QVERIFY(waitForEnd(session, before));
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QCOMPARE(session.finishedRuns(), before + 1); // the replaced run's end was dropped
    QCOMPARE(doc->hGrammar(), hRecords);
    QVERIFY(session.hRootResult() != nullptr);
    QCOMPARE(view->results(), session.hResults());
    int records = 0;
    HRESULT hFile = nullptr;
    QCOMPARE(ResultQueryChildByIndex(session.hRootResult(), 0, &hFile), RC(RC_SUCCESS));
    QCOMPARE(ResultQueryChildCount(hFile, &records), RC(RC_SUCCESS));
    QCOMPARE(records, 100000);
}

// The results a new run replaces are let go by the view and the session on
// the window's thread and taken apart elsewhere (a large file's tree takes
// most of a second), once and while the window's thread goes on; results
// no run replaces stay.
void MappingRunTest::replacedResultsAreTakenApartOffTheWindowsThread()
{
    HGRAMMAR hRecords = readGrammarFile(fixturePath("grammars/mapping/records.grammar"));
    QVERIFY(hRecords != nullptr);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("replaced.rec"), records(20000)));
    QVERIFY(doc != nullptr);
    HexView *view = addHexView(*doc);
    MappingSession &session = *vx::test::sessionOf(*doc);
    int before = session.finishedRuns();
    doc->switchToGrammar(hRecords, true);
    QVERIFY(waitForEnd(session, before));
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    // Where the first results end: their object look-up is let go with them.
    struct Gone {
        std::atomic<int> count{0};
        std::atomic<Qt::HANDLE> thread{nullptr};
    };
    static Gone gone;
    gone.count = 0;
    gone.thread = nullptr;
    auto noLookup = [](void *, int, void *pObject) -> void * { return pObject; };
    auto released = [](void *) {
        gone.thread = QThread::currentThreadId();
        ++gone.count;
    };
    HRESULTS hFirst = session.hResults();
    QCOMPARE(ResultsSetObjectLookup(hFirst, noLookup, &gone, released), RC(RC_SUCCESS));
    QCOMPARE(view->results(), hFirst);
    QTest::qWait(100);
    QCOMPARE(gone.count.load(), 0);

    before = session.finishedRuns();
    doc->parse();
    QVERIFY(session.hResults() == nullptr);
    QVERIFY(view->results() == nullptr);
    QVERIFY(QTest::qWaitFor([] { return gone.count.load() > 0; }, 30000));
    QCOMPARE(gone.count.load(), 1);
    QVERIFY(gone.thread.load() != QThread::currentThreadId());
    QVERIFY(waitForEnd(session, before));
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QVERIFY(session.hResults() != nullptr);
    QCOMPARE(view->results(), session.hResults());
}

// Editing a value in the outline writes the bytes as one undo step; undo
// brings bytes and shown value back.
void MappingRunTest::editingAValueIsOneUndoStep()
{
    HGRAMMAR hPng = readGrammarFile(fixturePath("grammars/png.grammar"));
    QVERIFY(hPng != nullptr);
    ReferenceDocument *doc = openLogged(fixturePath("samples/png.png"));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    results::ResultsOutlineView outline(*doc, *vx::test::sessionOf(*doc));
    const int before = session.finishedRuns();
    doc->switchToGrammar(hPng, true);
    QVERIFY(waitForEnd(session, before));
    ResultsModel &model = *outline.resultsModel();
    const QModelIndex width = findResultRow(model, QStringLiteral("Width")).siblingAtColumn(ResultsModel::ValueColumn);
    QVERIFY(width.isValid());
    const QString old = width.data().toString();
    const QByteArray oldBytes = bytesOf(*doc, 16, 4);
    UndoManager &undo = *doc->undoManager();
    QVERIFY(!undo.canUndo());

    QVERIFY(model.setData(width, QStringLiteral("99")));
    QCOMPARE(width.data().toString(), QStringLiteral("99"));
    QCOMPARE(bytesOf(*doc, 16, 4), QByteArray("\x00\x00\x00\x63", 4));
    // A number edit is named as every value edit is.
    QCOMPARE(undo.undoActionName(), QStringLiteral("string change at position 16"));
    QVERIFY(doc->isModified());

    QVERIFY(undo.undo());
    QVERIFY(!undo.canUndo());
    QCOMPARE(bytesOf(*doc, 16, 4), oldBytes);
    QCOMPARE(width.data().toString(), old);
    QVERIFY(undo.redo());
    QCOMPARE(width.data().toString(), QStringLiteral("99"));
    QCOMPARE(bytesOf(*doc, 16, 4), QByteArray("\x00\x00\x00\x63", 4));

    // Rows of other kinds refuse edits.
    const QModelIndex ihdr = findResultRow(model, QStringLiteral("IHDR")).siblingAtColumn(ResultsModel::ValueColumn);
    QVERIFY(!(model.setData(ihdr, QStringLiteral("1"))));
}

// A mask row shows the masked value and, when it matches one of the mask's
// fixed values, that value's name; never the mask's own name, which is the
// row's name.
void MappingRunTest::maskRowsNameTheMatchedFixedValue_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("bottom");
    QTest::newRow("a match") << QByteArray("\xA5\xA5", 2) << QStringLiteral("0xA0") << QStringLiteral("0x5: five");
    QTest::newRow("no match") << QByteArray("\xA5\x93", 2) << QStringLiteral("0x90") << QStringLiteral("0x3");
}

void MappingRunTest::maskRowsNameTheMatchedFixedValue()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, top);
    QFETCH(QString, bottom);
    HGRAMMAR hBits = readGrammarFile(fixturePath("grammars/synthetic/bits.grammar"));
    QVERIFY(hBits != nullptr);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("bits.bin"), bytes));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    results::ResultsOutlineView outline(*doc, *vx::test::sessionOf(*doc));
    const int before = session.finishedRuns();
    doc->switchToGrammar(hBits, true);
    QVERIFY(waitForEnd(session, before));
    ResultsModel &model = *outline.resultsModel();
    const QModelIndex topRow = findResultRow(model, QStringLiteral("Top"));
    const QModelIndex bottomRow = findResultRow(model, QStringLiteral("Bottom"));
    QVERIFY(topRow.isValid() && bottomRow.isValid());
    QCOMPARE(topRow.siblingAtColumn(ResultsModel::ValueColumn).data().toString(), top);
    QCOMPARE(bottomRow.siblingAtColumn(ResultsModel::ValueColumn).data().toString(), bottom);
}

// The file is edited while a run maps it: the run ends, the edit stays and
// can be undone.
void MappingRunTest::editsDuringARun()
{
    HGRAMMAR hRecords = readGrammarFile(fixturePath("grammars/mapping/records.grammar"));
    QVERIFY(hRecords != nullptr);
    ReferenceDocument *doc = openLogged(writeFile(QStringLiteral("edited.rec"), records(200000)));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    const int before = session.finishedRuns();
    const qint64 length = doc->length();
    doc->switchToGrammar(hRecords, true);
    QVERIFY(QTest::qWaitFor([&] { return session.progressPercent() >= 1 || session.finishedRuns() > before; }, 30000));
    for (int i = 0; i < 20; ++i) {
        BYTEARRAYRANGE range{UINT64(i * 1000), 10};
        doc->deleteRange(range);
        QCoreApplication::processEvents();
    }
    QVERIFY(waitForEnd(session, before));
    QCOMPARE(doc->length(), length - 200);
    QVERIFY(doc->messageList()->updateEnabled());
    QVERIFY(!session.inProgress());
    while (doc->undoManager()->canUndo())
        QVERIFY(doc->undoManager()->undo());
    QCOMPARE(doc->length(), length);
}

VX_CORE_TEST_MAIN(MappingRunTest)
#include "mappingrun_test.moc"
