// Mapping runs from a binary document with real files, the real core and
// offscreen windows: a PNG mapped and shown in the results outline, Stop,
// failing and hostile grammars, a run replaced by the next one, closing
// mid-run, editing a value and undoing it, and edits during a run.

#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <vector>

#include "app/qtestmain.h"
#include "bytearray.h"
#include "byteview.h"
#include "coreenvironment.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "grammar.h"
#include "log.h"
#include "grammarmanager.h"
#include "guitest.h"
#include "hexview/hexview.h"
#include "mapping/mappingsession.h"
#include "platform/settings.h"
#include "mapping/progresspanel.h"
#include "messages/messagedialogcontroller.h"
#include "platform/serialtaskqueue.h"
#include "rc.h"
#include "results.h"
#include "results/pathcontrol.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"
#include "selection/selectioncontroller.h"
#include "stringholder.h"
#include "undo/undomanager.h"
#include "window/documentcontroller.h"

using namespace vx;
using namespace vx::document;
using vx::mapping::MappingSession;
using vx::window::DocumentController;
using vx::mapping::ProgressPanel;
using vx::results::ResultsModel;
using Outcome = MappingSession::Outcome;

namespace {

class FakeOpenedGrammars : public OpenedGrammars {
public:
    std::vector<HGRAMMAR> grammars;
    int count() const override { return int(grammars.size()); }
    HGRAMMAR grammarAt(int i) const override { return i >= 0 && i < count() ? grammars[size_t(i)] : nullptr; }
};

QString fixture(const char *relative)
{
    return QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/") + QString::fromLatin1(relative);
}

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

// A depth-first search of the outline for the first row whose name starts
// with `prefix`, below `parent`.
QModelIndex findRow(ResultsModel &model, const QString &prefix, const QModelIndex &parent = {})
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex at = model.index(r, ResultsModel::NameColumn, parent);
        if (at.data().toString().startsWith(prefix))
            return at;
        const QModelIndex below = findRow(model, prefix, at.siblingAtColumn(0));
        if (below.isValid())
            return below;
    }
    return {};
}

class MappingRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
        DocumentServices::setGrammarManager(m_hManager);
        DocumentServices::setOpenedGrammars(&m_opened);
        mapping::DocumentMappingRunner::install();
    }
    void TearDown() override
    {
        m_docs.clear();
        vxtest::drainDeferredDeletes();
        for (HGRAMMAR h : m_grammars) {
            GrammarManagerUnregisterGrammar(m_hManager, nullptr, h);
            GrammarDestroy(h);
        }
        DocumentServices::setOpenedGrammars(nullptr);
        DocumentServices::setMappingRunner(nullptr);
        DocumentServices::setGrammarManager(nullptr);
        GrammarManagerDestroy(m_hManager);
    }

    HGRAMMAR readGrammar(const QString &path)
    {
        vxtest::Str hPath(path.toUtf8().constData());
        HGRAMMAR h = nullptr;
        EXPECT_EQ(GrammarManagerReadGrammarFile(m_hManager, nullptr, hPath, nullptr, &h), RC_SUCCESS) << qPrintable(path);
        if (h != nullptr) {
            m_grammars.push_back(h);
            m_opened.grammars.push_back(h);
        }
        return h;
    }

    QString writeFile(const char *name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }

    // A file of `count` records of 100 bytes for records.grammar.
    QString writeRecords(const char *name, int count)
    {
        QByteArray bytes(count * 100, '\0');
        for (int r = 0; r < count; ++r) {
            char *p = bytes.data() + qsizetype(r) * 100;
            p[0] = char(r & 0xFF);
            p[4] = 92;
            for (int i = 8; i < 100; ++i)
                p[i] = char('a' + (r + i) % 26);
        }
        return writeFile(name, bytes);
    }

    ReferenceDocument *open(const QString &path)
    {
        DocumentController *controller = DocumentController::openDocument(QUrl::fromLocalFile(path));
        ReferenceDocument *doc = controller != nullptr ? controller->document() : nullptr;
        if (doc != nullptr) {
            m_docs.emplace_back(controller);
            // The document's own list, the destination of its Log.
            MessageDialogController *messages = doc->messageDialogController();
            EXPECT_NE(messages, nullptr);
            MappingSession::of(*doc)->setMessageController(messages);
        }
        return doc;
    }

    // A hex view in the document's window, as the window has one.
    static HexView *addHexView(ReferenceDocument &doc)
    {
        auto *view = new HexView(doc.dialogParent());
        view->setSelectionController(doc.selectionController());
        view->setByteArray(doc.hByteArray());
        DocumentController::showMappingIn(*MappingSession::of(doc), *view);
        return view;
    }

    void activate(ReferenceDocument &doc)
    {
        doc.dialogParent()->show();
        doc.dialogParent()->activateWindow();
        QApplication::setActiveWindow(doc.dialogParent());
        EXPECT_TRUE(QTest::qWaitForWindowActive(doc.dialogParent()));
    }

    // Runs the event loop until the session's current run ends.
    static bool waitForEnd(MappingSession &session, int endsBefore, int msecs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (session.finishedRuns() == endsBefore && t.elapsed() < msecs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return session.finishedRuns() > endsBefore;
    }

    static bool waitFor(const std::function<bool()> &condition, int msecs = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!condition() && t.elapsed() < msecs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return condition();
    }

    vx::test::FreshFolders m_folders;
    QTemporaryDir m_dir;
    HGRAMMARMANAGER m_hManager = nullptr;
    FakeOpenedGrammars m_opened;
    std::vector<std::unique_ptr<DocumentController>> m_docs;
    std::vector<HGRAMMAR> m_grammars;
};

TEST(ProgressFilter, OnlyWholePercentStepsAndClampedBar)
{
    EXPECT_FALSE(MappingSession::wholePercentChanged(12.2, 12.9));
    EXPECT_TRUE(MappingSession::wholePercentChanged(12.9, 13.0));
    EXPECT_DOUBLE_EQ(MappingSession::clampPercent(130), 100);
    EXPECT_DOUBLE_EQ(MappingSession::clampPercent(-4), 0);
    EXPECT_DOUBLE_EQ(MappingSession::clampPercent(std::nan("")), 0);
}

TEST(ResultTexts, PositionsInEveryFormat)
{
    const struct {
        FILEPOS bits;
        const char *hex, *dec, *oct;
    } rows[] = {{21, "0x02:5", "2:5", "2:5"}, {255 * 8, "0xFF", "255", "377"}, {0, "0x00", "0", "0"}};
    for (const auto &r : rows) {
        EXPECT_EQ(ResultsModel::positionText(r.bits, ResultsModel::Hexadecimal), QLatin1String(r.hex));
        EXPECT_EQ(ResultsModel::positionText(r.bits, ResultsModel::Decimal), QLatin1String(r.dec));
        EXPECT_EQ(ResultsModel::positionText(r.bits, ResultsModel::Octal), QLatin1String(r.oct));
    }
    EXPECT_TRUE(ResultsModel::positionText(8, 7).isNull());
}

TEST(ResultTexts, PaddingNames)
{
    const struct {
        FILEPOS bits;
        const char *name;
    } rows[] = {{8, "1 padding byte"}, {20, "2:4 padding bytes"}, {24, "3 padding bytes"}};
    for (const auto &r : rows) {
        HRESULTS hResults = nullptr;
        ASSERT_EQ(ResultsCreate(&hResults), RC_SUCCESS);
        vxtest::Str hName("S");
        ASSERT_EQ(ResultsAddStructureStart(hResults, nullptr, 0, 0, hName, FALSE, nullptr), RC_SUCCESS);
        HRESULT hEnd = nullptr;
        ASSERT_EQ(ResultsAddStructureEnd(hResults, r.bits, &hEnd), RC_SUCCESS);
        ASSERT_NE(hEnd, nullptr);
        EXPECT_EQ(ResultsModel::displayName(hEnd), QLatin1String(r.name));
        EXPECT_EQ(ResultsModel::displayValue(hEnd), QString());
        ResultsDestroy(hResults);
    }
}

TEST_F(MappingRunTest, TheWorkerHasAtLeastEightMebibytesOfStack)
{
    ReferenceDocument *doc = open(writeFile("small.bin", QByteArray(16, 'x')));
    ASSERT_NE(doc, nullptr);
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
    ASSERT_TRUE(doc->mappingQueue().waitUntilEmpty(10000));
    EXPECT_GE(stack.load(), size_t(8) << 20);
}

// A PNG the test writes and the fixture PNG: the outline shows the chunks,
// IHDR's width and height are the image's, the path follows the caret.
TEST_F(MappingRunTest, MapsPngIntoTheOutline)
{
    HGRAMMAR hPng = readGrammar(fixture("grammars/png.grammar"));
    ASSERT_NE(hPng, nullptr);
    QImage image(37, 23, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const QString written = m_dir.filePath(QStringLiteral("written.png"));
    ASSERT_TRUE(image.save(written, "PNG"));
    const QString sample = fixture("samples/png.png");
    for (const QString &path : {written, sample}) {
        const QSize size = QImage(path).size();
        ASSERT_FALSE(size.isEmpty());
        ReferenceDocument *doc = open(path);
        ASSERT_NE(doc, nullptr);
        MappingSession &session = *MappingSession::of(*doc);
        QWidget pane;
        auto *outline = new results::ResultsOutlineView(*doc, &pane);
        auto *pathControl = new results::PathControl(*doc, &pane);
        auto *layout = new QVBoxLayout(&pane);
        layout->addWidget(outline);
        layout->addWidget(pathControl);
        pane.resize(520, 400);
        pane.show();
        EXPECT_EQ(outline->accessibleName(), QStringLiteral("Results"));
        EXPECT_EQ(outline->model()->headerData(ResultsModel::ValueColumn, Qt::Horizontal).toString(),
                  QStringLiteral("Value"));

        const int before = session.finishedRuns();
        doc->switchToGrammar(hPng, true);
        ASSERT_TRUE(waitForEnd(session, before)) << qPrintable(path);
        ASSERT_EQ(session.lastOutcome(), Outcome::Mapped);
        EXPECT_FALSE(session.inProgress());
        EXPECT_DOUBLE_EQ(session.progressPercent(), 0);
        EXPECT_TRUE(MappingSession::of(*doc)->messageController()->updateEnabled());
        EXPECT_TRUE(doc->resultsVisible());

        ResultsModel &model = *outline->resultsModel();
        ASSERT_EQ(model.rowCount(), 1);
        EXPECT_EQ(model.index(0, ResultsModel::NameColumn).data().toString(), QStringLiteral("PNG file [0]"));
        const QModelIndex ihdr = findRow(model, QStringLiteral("IHDR"));
        ASSERT_TRUE(ihdr.isValid());
        const QModelIndex width = findRow(model, QStringLiteral("Width"), ihdr.siblingAtColumn(0));
        const QModelIndex height = findRow(model, QStringLiteral("Height"), ihdr.siblingAtColumn(0));
        ASSERT_TRUE(width.isValid() && height.isValid());
        EXPECT_EQ(width.siblingAtColumn(ResultsModel::ValueColumn).data().toString(), QString::number(size.width()));
        EXPECT_EQ(height.siblingAtColumn(ResultsModel::ValueColumn).data().toString(),
                  QString::number(size.height()));
        EXPECT_EQ(width.siblingAtColumn(ResultsModel::PositionColumn).data().toString(), QStringLiteral("0x10"));
        // Element rows carry their element's name for assistive tools, the
        // description as tool tip; only values of plain kinds are editable.
        EXPECT_EQ(width.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Width"));
        const QModelIndex signature = findRow(model, QStringLiteral("Signature"));
        ASSERT_TRUE(signature.isValid());
        EXPECT_EQ(signature.data(Qt::ToolTipRole).toString(), QStringLiteral("Fixed 8-byte file signature."));
        EXPECT_TRUE(model.flags(width.siblingAtColumn(ResultsModel::ValueColumn)) & Qt::ItemIsEditable);
        EXPECT_FALSE(model.flags(width.siblingAtColumn(ResultsModel::NameColumn)) & Qt::ItemIsEditable);
        EXPECT_FALSE(model.flags(ihdr.siblingAtColumn(ResultsModel::ValueColumn)) & Qt::ItemIsEditable);

        // The standard keys open and close rows.
        EXPECT_TRUE(outline->uniformRowHeights());
        const QModelIndex top = model.index(0, 0);
        outline->collapseAll();
        outline->setFocus();
        outline->setCurrentIndex(top);
        QTest::keyClick(outline, Qt::Key_Right);
        EXPECT_TRUE(outline->isExpanded(top));
        QTest::keyClick(outline, Qt::Key_Left);
        EXPECT_FALSE(outline->isExpanded(top));
        QTest::keyClick(outline, Qt::Key_Asterisk);
        EXPECT_TRUE(outline->isExpanded(ihdr.siblingAtColumn(0)));

        // The caret on the width: the outline selects it, the path shows
        // the chain down to it, and a cell moves the caret to its offset.
        doc->selectionController()->gotoPosition(17);
        QCoreApplication::processEvents();
        const QModelIndexList selected = outline->selectionModel()->selectedRows(0);
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.first().siblingAtColumn(ResultsModel::NameColumn).data().toString(),
                  QStringLiteral("Width"));
        ASSERT_FALSE(pathControl->cells().isEmpty());
        EXPECT_EQ(pathControl->cells().first().text, QStringLiteral("PNG file[0]"));
        EXPECT_EQ(pathControl->cells().last().text, QStringLiteral("Width[0]"));
        EXPECT_EQ(pathControl->cells().last().fileOffset, 16);
        pathControl->buttons().first()->click();
        EXPECT_EQ(doc->selectionController()->cursorPos(), 0);

        // The outline drives the bytes: choosing Height selects its four.
        outline->selectionModel()->setCurrentIndex(height,
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_EQ(doc->selectionController()->count(), 1);
        EXPECT_EQ(doc->selectionController()->firstSelection()->firstByte(), 20);
        EXPECT_EQ(doc->selectionController()->firstSelection()->lastByte(), 23);
        // ... and the bytes it selected did not move the outline elsewhere.
        EXPECT_EQ(outline->selectionModel()->selectedRows(0).first().siblingAtColumn(ResultsModel::NameColumn)
                      .data()
                      .toString(),
                  QStringLiteral("Height"));
        // A result of no bytes (IEND's data) clears the hex selections.
        const QModelIndex iend = findRow(model, QStringLiteral("IEND"));
        ASSERT_TRUE(iend.isValid());
        const QModelIndex empty = findRow(model, QStringLiteral("Data"), iend.siblingAtColumn(0));
        ASSERT_TRUE(empty.isValid());
        outline->selectionModel()->setCurrentIndex(empty,
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EXPECT_EQ(doc->selectionController()->count(), 0);
        outline->expandAll();
        vx::test::screenshot(&pane, QFileInfo(path).baseName());
        EXPECT_TRUE(vx::test::missingAccessibleNames(&pane).isEmpty())
            << qPrintable(vx::test::missingAccessibleNames(&pane).join(QLatin1Char(' ')));
    }
}

TEST_F(MappingRunTest, ContextMenuSwitchesPositionFormatAndConnection)
{
    ReferenceDocument *doc = open(writeFile("small.bin", QByteArray(16, 'x')));
    ASSERT_NE(doc, nullptr);
    results::ResultsOutlineView outline(*doc);
    QMenu *menu = outline.menuForEvent();
    EXPECT_EQ(menu->title(), QStringLiteral("Results outline view context menu"));
    auto *connectAction = menu->findChild<QAction *>(QStringLiteral("connectToHexView"));
    auto *octal = menu->findChild<QAction *>(QStringLiteral("displayPositionOctal"));
    ASSERT_TRUE(connectAction && octal);
    EXPECT_TRUE(connectAction->isChecked());
    EXPECT_EQ(connectAction->text(), QStringLiteral("Connect to Hex View"));
    octal->trigger();
    EXPECT_EQ(outline.resultPosFormat(), ResultsModel::Octal);
    connectAction->trigger();
    EXPECT_FALSE(outline.connectedToHexView());
    delete menu;
    QMenu *again = outline.menuForEvent();
    EXPECT_TRUE(again->findChild<QAction *>(QStringLiteral("displayPositionOctal"))->isChecked());
    EXPECT_FALSE(again->findChild<QAction *>(QStringLiteral("connectToHexView"))->isChecked());
    delete again;
}

// An open outline follows the preference: a change in the preferences or
// in another window's outline applies at once, not only to new windows.
TEST_F(MappingRunTest, OutlineFollowsTheConnectPreferenceLive)
{
    ReferenceDocument *doc = open(writeFile("small.bin", QByteArray(16, 'x')));
    ASSERT_NE(doc, nullptr);
    Settings::shared().setValue(QStringLiteral("ConnectResultViewToHexView"), true);
    results::ResultsOutlineView first(*doc);
    results::ResultsOutlineView second(*doc);
    ASSERT_TRUE(first.connectedToHexView());
    Settings::shared().setValue(QStringLiteral("ConnectResultViewToHexView"), false);
    EXPECT_FALSE(first.connectedToHexView());
    EXPECT_FALSE(second.connectedToHexView());
    second.connectToHexView();
    EXPECT_TRUE(first.connectedToHexView());
    EXPECT_TRUE(second.connectedToHexView());
    QMenu *menu = first.menuForEvent();
    EXPECT_TRUE(menu->findChild<QAction *>(QStringLiteral("connectToHexView"))->isChecked());
    delete menu;
}

// Stop on the progress sheet mid-run: the run ends, the grammar and the
// results go, the list and the progress come back.
TEST_F(MappingRunTest, StopMidRunOnALargeFile)
{
    HGRAMMAR hRecords = readGrammar(fixture("grammars/mapping/records.grammar"));
    ASSERT_NE(hRecords, nullptr);
    ReferenceDocument *doc = open(writeRecords("large.rec", 400000));
    ASSERT_NE(doc, nullptr);
    HexView *view = addHexView(*doc);
    activate(*doc);
    MappingSession &session = *MappingSession::of(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hRecords, true);
    EXPECT_FALSE(session.messageController()->updateEnabled());
    ASSERT_TRUE(waitFor([&] { return session.progressPercent() >= 1 || session.finishedRuns() > before; }));
    // The hex view's scroll bar paints the same progress.
    EXPECT_TRUE(view->progressScroller()->inProgress());
    EXPECT_DOUBLE_EQ(view->progressScroller()->progressPercent(), session.progressPercent());
    ASSERT_EQ(session.finishedRuns(), before) << "the run ended before Stop";
    ProgressPanel *panel = session.progressPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->objectName(), QStringLiteral("ProgressPanel"));
    EXPECT_EQ(panel->buttonTitle(), QStringLiteral("Stop"));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    vx::test::screenshot(panel, QStringLiteral("progress"));
    // One update per whole percent at most.
    EXPECT_LE(panel->percentUpdates(), int(session.progressPercent()) + 1);
    panel->stopButton()->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(doc->hGrammar(), nullptr);
    ASSERT_TRUE(waitForEnd(session, before));
    EXPECT_EQ(session.lastOutcome(), Outcome::Cancelled);
    EXPECT_EQ(session.hResults(), nullptr);
    EXPECT_FALSE(doc->resultsVisible());
    EXPECT_FALSE(session.inProgress());
    EXPECT_DOUBLE_EQ(session.progressPercent(), 0);
    EXPECT_TRUE(session.messageController()->updateEnabled());
    // The end notice is posted before the cancelled task returns to the
    // queue, so the queue may still count it for a moment.
    QDeadlineTimer drained(10000);
    while (doc->mappingQueue().pendingCount() != 0 && !drained.hasExpired())
        QThread::msleep(5);
    EXPECT_EQ(doc->mappingQueue().pendingCount(), 0);
    EXPECT_FALSE(view->progressScroller()->inProgress());
    EXPECT_EQ(view->results(), nullptr);
}

// A grammar that fails on the file: the sheet keeps the failure with "OK"
// until the user closes it; the document lets the grammar go.
TEST_F(MappingRunTest, AFailingGrammarLeavesTheFailureOnTheSheet)
{
    HGRAMMAR hPng = readGrammar(fixture("grammars/png.grammar"));
    ASSERT_NE(hPng, nullptr);
    ReferenceDocument *doc = open(writeFile("notpng.bin", QByteArray(4096, '\x5A')));
    ASSERT_NE(doc, nullptr);
    activate(*doc);
    MappingSession &session = *MappingSession::of(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hPng, true);
    ASSERT_TRUE(waitForEnd(session, before));
    EXPECT_EQ(session.lastOutcome(), Outcome::Failed);
    ProgressPanel *panel = session.progressPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->failed());
    EXPECT_EQ(panel->progressText(), QStringLiteral("Mapping failed. Please check the log window."));
    EXPECT_EQ(panel->buttonTitle(), QStringLiteral("OK"));
    vx::test::screenshot(panel, QStringLiteral("failed"));
    EXPECT_EQ(doc->hGrammar(), nullptr);
    EXPECT_EQ(session.hResults(), nullptr);
    EXPECT_TRUE(session.messageController()->updateEnabled());
    EXPECT_GT(session.messageController()->countOfMessages(), 0);
    panel->stopButton()->click();
    EXPECT_FALSE(panel->isVisible());
}

// A core call of the run fails (a grammar without a start structure): the
// run still ends with its notice, so the message list is not left paused.
TEST_F(MappingRunTest, ACoreFailureStillEndsTheRun)
{
    HGRAMMAR hEmpty = nullptr;
    ASSERT_EQ(GrammarCreate(&hEmpty, m_hManager), RC_SUCCESS);
    m_grammars.push_back(hEmpty);
    m_opened.grammars.push_back(hEmpty);
    ReferenceDocument *doc = open(writeFile("any.bin", QByteArray(64, '\x02')));
    ASSERT_NE(doc, nullptr);
    MappingSession &session = *MappingSession::of(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hEmpty, true);
    EXPECT_FALSE(session.messageController()->updateEnabled());
    ASSERT_TRUE(waitForEnd(session, before));
    EXPECT_EQ(session.lastOutcome(), Outcome::CoreError);
    EXPECT_TRUE(session.messageController()->updateEnabled());
    EXPECT_FALSE(session.inProgress());
    EXPECT_EQ(session.hResults(), nullptr);
    EXPECT_EQ(doc->hGrammar(), hEmpty); // only Stop drops the grammar
}

// A run cancelled while it still waits in the queue (the grammar let go
// before the run began) still ends with its notice.
TEST_F(MappingRunTest, ARunDroppedBeforeItStartsStillEnds)
{
    HGRAMMAR hPng = readGrammar(fixture("grammars/png.grammar"));
    ASSERT_NE(hPng, nullptr);
    ReferenceDocument *doc = open(fixture("samples/png.png"));
    ASSERT_NE(doc, nullptr);
    MappingSession &session = *MappingSession::of(*doc);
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
    ASSERT_TRUE(started.load());
    const int before = session.finishedRuns();
    session.start(hPng);
    doc->mappingQueue().cancelAll();
    release = true;
    ASSERT_TRUE(waitForEnd(session, before, 20000));
    EXPECT_EQ(session.lastOutcome(), Outcome::Cancelled);
    EXPECT_TRUE(session.messageController()->updateEnabled());
    EXPECT_FALSE(session.inProgress());
}

// A run started while the window is not active shows no sheet.
TEST_F(MappingRunTest, NoSheetWhenTheWindowIsNotActive)
{
    HGRAMMAR hPng = readGrammar(fixture("grammars/png.grammar"));
    ASSERT_NE(hPng, nullptr);
    ReferenceDocument *doc = open(fixture("samples/png.png"));
    ASSERT_NE(doc, nullptr);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    MappingSession &session = *MappingSession::of(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hPng, true);
    ASSERT_TRUE(waitForEnd(session, before));
    EXPECT_EQ(session.lastOutcome(), Outcome::Mapped);
    EXPECT_TRUE(session.progressPanel() == nullptr || !session.progressPanel()->isVisible());
}

// A hostile grammar that would keep the mapper busy for ages: Stop ends it,
// and so does closing the window; nothing waits on the other side, and no
// notice reaches a document that is gone.
TEST_F(MappingRunTest, AnEndlessGrammarEndsWithStopAndWithClosing)
{
    HGRAMMAR hEndless = readGrammar(fixture("grammars/mapping/endless.grammar"));
    ASSERT_NE(hEndless, nullptr);
    const QString path = writeFile("endless.bin", QByteArray(8 << 20, '\x01'));
    for (bool byClosing : {false, true}) {
        ReferenceDocument *doc = open(path);
        ASSERT_NE(doc, nullptr);
        MappingSession &session = *MappingSession::of(*doc);
        const int before = session.finishedRuns();
        doc->switchToGrammar(hEndless, true);
        ASSERT_TRUE(waitFor([&] { return session.progressPercent() >= 1; }));
        if (!byClosing) {
            session.stop();
            ASSERT_TRUE(waitForEnd(session, before, 20000));
            EXPECT_EQ(session.lastOutcome(), Outcome::Cancelled);
            EXPECT_EQ(doc->hGrammar(), nullptr);
            continue;
        }
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(doc->close());
        // The run was cancelled, not waited for; it ends on its own.
        EXPECT_TRUE(waitFor([&] { return doc->mappingQueue().pendingCount() == 0; }, 20000));
        EXPECT_LT(t.elapsed(), 20000);
        QPointer<MappingSession> gone(&session);
        m_docs.pop_back(); // deletes the window, the document, its queue and session
        vxtest::drainDeferredDeletes();
        EXPECT_TRUE(gone.isNull());
        QCoreApplication::processEvents(); // a late notice would land here
    }
}

// A second run started during a run replaces it and keeps the grammar; the
// first run's notices are dropped.
TEST_F(MappingRunTest, ASecondRunReplacesTheFirst)
{
    HGRAMMAR hRecords = readGrammar(fixture("grammars/mapping/records.grammar"));
    ASSERT_NE(hRecords, nullptr);
    ReferenceDocument *doc = open(writeRecords("two.rec", 100000));
    ASSERT_NE(doc, nullptr);
    HexView *view = addHexView(*doc);
    MappingSession &session = *MappingSession::of(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hRecords, true);
    const quint64 first = session.currentRunId();
    ASSERT_TRUE(waitFor([&] { return session.progressPercent() >= 1 || session.finishedRuns() > before; }));
    doc->parse();
    EXPECT_NE(session.currentRunId(), first);
    ASSERT_TRUE(waitForEnd(session, before));
    EXPECT_EQ(session.lastOutcome(), Outcome::Mapped);
    EXPECT_EQ(session.finishedRuns(), before + 1); // the replaced run's end was dropped
    EXPECT_EQ(doc->hGrammar(), hRecords);
    ASSERT_NE(session.hRootResult(), nullptr);
    EXPECT_EQ(view->results(), session.hResults());
    int records = 0;
    HRESULT hFile = nullptr;
    ASSERT_EQ(ResultQueryChildByIndex(session.hRootResult(), 0, &hFile), RC_SUCCESS);
    ASSERT_EQ(ResultQueryChildCount(hFile, &records), RC_SUCCESS);
    EXPECT_EQ(records, 100000);
}

// Editing a value in the outline writes the bytes as one undo step; undo
// brings bytes and shown value back.
TEST_F(MappingRunTest, EditingAValueIsOneUndoStep)
{
    HGRAMMAR hPng = readGrammar(fixture("grammars/png.grammar"));
    ASSERT_NE(hPng, nullptr);
    ReferenceDocument *doc = open(fixture("samples/png.png"));
    ASSERT_NE(doc, nullptr);
    MappingSession &session = *MappingSession::of(*doc);
    results::ResultsOutlineView outline(*doc);
    const int before = session.finishedRuns();
    doc->switchToGrammar(hPng, true);
    ASSERT_TRUE(waitForEnd(session, before));
    ResultsModel &model = *outline.resultsModel();
    const QModelIndex width = findRow(model, QStringLiteral("Width")).siblingAtColumn(ResultsModel::ValueColumn);
    ASSERT_TRUE(width.isValid());
    const QString old = width.data().toString();
    const QByteArray oldBytes = bytesOf(*doc, 16, 4);
    UndoManager &undo = *doc->undoManager();
    ASSERT_FALSE(undo.canUndo());

    ASSERT_TRUE(model.setData(width, QStringLiteral("99")));
    EXPECT_EQ(width.data().toString(), QStringLiteral("99"));
    EXPECT_EQ(bytesOf(*doc, 16, 4), QByteArray("\x00\x00\x00\x63", 4));
    EXPECT_TRUE(undo.undoActionName().endsWith(QStringLiteral(" change at position 16")))
        << qPrintable(undo.undoActionName());
    EXPECT_TRUE(doc->isModified());

    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(bytesOf(*doc, 16, 4), oldBytes);
    EXPECT_EQ(width.data().toString(), old);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(width.data().toString(), QStringLiteral("99"));
    EXPECT_EQ(bytesOf(*doc, 16, 4), QByteArray("\x00\x00\x00\x63", 4));

    // Rows of other kinds refuse edits.
    const QModelIndex ihdr = findRow(model, QStringLiteral("IHDR")).siblingAtColumn(ResultsModel::ValueColumn);
    EXPECT_FALSE(model.setData(ihdr, QStringLiteral("1")));
}

// The file is edited while a run maps it: the run ends, the edit stays and
// can be undone.
TEST_F(MappingRunTest, EditsDuringARun)
{
    HGRAMMAR hRecords = readGrammar(fixture("grammars/mapping/records.grammar"));
    ASSERT_NE(hRecords, nullptr);
    ReferenceDocument *doc = open(writeRecords("edited.rec", 200000));
    ASSERT_NE(doc, nullptr);
    MappingSession &session = *MappingSession::of(*doc);
    const int before = session.finishedRuns();
    const qint64 length = doc->length();
    doc->switchToGrammar(hRecords, true);
    ASSERT_TRUE(waitFor([&] { return session.progressPercent() >= 1 || session.finishedRuns() > before; }));
    for (int i = 0; i < 20; ++i) {
        BYTEARRAYRANGE range{UINT64(i * 1000), 10};
        doc->deleteRange(range);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitForEnd(session, before));
    EXPECT_EQ(doc->length(), length - 200);
    EXPECT_TRUE(session.messageController()->updateEnabled());
    EXPECT_FALSE(session.inProgress());
    while (doc->undoManager()->canUndo())
        ASSERT_TRUE(doc->undoManager()->undo());
    EXPECT_EQ(doc->length(), length);
}

} // namespace

int main(int argc, char **argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vx::test::prepareProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
