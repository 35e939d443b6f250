// Where windows go under a real window manager (X11 with openbox, which the
// test starts when the display has none): the grammar window keeps its top
// edge as Show Messages makes room and keeps its least height when the
// manager is asked for less; the info sheet sits over the middle of its
// window, wholly on screen, and its window keeps its place while the sheet
// comes and goes; the new-element panel comes up centred on the pointer and
// wholly on screen, also at the screen's corner and when it is shown again.
// A window manager draws frames round the windows and may place them as it
// likes, which no offscreen run shows.  Offscreen the test skips; it runs
// under `scripts/test --xvfb`.

#include "guitest.h"
#include "programdocuments.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>

#include <memory>

#include "actions/grammardocumentactions.h"
#include "grammar/newelementpanel.h"
#include "hexview/elementinserter.h"
#include "hexview/hexeditor.h"
#include "hexview/hexview.h"
#include "mapping/mappingsession.h"
#include "selection/selectioncontroller.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "window/grammaractions.h"
#include "window/grammarinfosheet.h"

using namespace vx;
using vx::grammar::NewElementPanel;
using vx::mapping::MappingSession;
using vx::window::DocumentList;
using vx::window::GrammarWindow;

namespace {

using test::closeEverything;
using test::openedGrammars;

// Records of 16 bytes whose last 8 bytes no element claims.
const char kGapGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Gaps" start="id:1" fileextension="gap">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Record" id="101" structure="id:2" repeatmax="unlimited"/>
        </structure>
        <structure name="Record" id="2" length="16" encoding="ISO-8859-1" endian="little" signed="no">
            <number name="Kind" id="201" type="integer" length="4"/>
            <binary name="Fill" id="202" length="4" unused="yes"/>
        </structure>
    </grammar>
</zelm>
)";

QString write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

QRect available(const QWidget *w)
{
    return w->screen() != nullptr ? w->screen()->availableGeometry() : QRect();
}

// The frame's place once the window manager has framed and placed the
// window at its size and nothing has moved for a while.
QRect settledFrame(QWidget *w)
{
    QTest::qWaitFor([w] { return w->frameGeometry().contains(w->geometry()) && w->frameGeometry() != w->geometry(); },
                    15000);
    QRect last = w->frameGeometry();
    for (int quiet = 0, tries = 0; quiet < 4 && tries < 100; ++tries) {
        QTest::qWait(50);
        const QRect now = w->frameGeometry();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

bool managerAnnounced()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    return xprop.waitForFinished(5000) && xprop.exitCode() == 0 &&
           xprop.readAllStandardOutput().contains("window id");
}

bool framed(const QWidget *w)
{
    return w->frameGeometry() != w->geometry();
}

// How far a centre may be from where it belongs: whether the manager puts
// the frame or the window inside it at the place asked for (it differs
// between a window's first and later showings), the two differ by the
// frame's title bar and borders.
int slack(const QWidget *w)
{
    const QRect frame = w->frameGeometry();
    const QRect inner = w->geometry();
    return qMax(2, 2 * qMax(frame.height() - inner.height(), frame.width() - inner.width()));
}

QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The whole screen as the user sees it, frames included.
void shootScreen(const QWidget *w, const QString &state)
{
    if (QScreen *screen = w->screen())
        test::saveScreenshot(screen->grabWindow(0).toImage(), state);
}

} // namespace

class WindowGeometryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void grammarWindowKeepsItsTopEdgeAndLeastHeight();
    void infoSheetSitsOverItsWindow_data();
    void infoSheetSitsOverItsWindow();
    void newElementPanelComesUpAtThePointer_data();
    void newElementPanelComesUpAtThePointer();

private:
    GrammarWindow *openGrammar();
    bool openAndMap();

    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<test::FreshFolders> m_folders;
    document::ReferenceDocument *m_doc = nullptr;
    window::DocumentWindow *m_window = nullptr;
    MappingSession *m_session = nullptr;
};

void WindowGeometryTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("window frames need X11 with a window manager (scripts/test --xvfb)");
    // A manager of the test's own when the display has none; one that is
    // already there (a desktop, a session with its own) stays in charge and
    // this one leaves at once.  It goes with the test, also when the test
    // dies.
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProgram(QStringLiteral("openbox"));
    m_windowManager->setArguments({QStringLiteral("--sm-disable")});
    m_windowManager->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager->start();
    // A manager announces itself on the root window once it manages the
    // windows mapped from then on.
    QVERIFY2(QTest::qWaitFor([] { return managerAnnounced(); }, 10000),
             "no window manager runs on this display (is openbox installed? scripts/install-deps)");
    // Framing a window shows that it places and frames them.  A window
    // mapped while the manager still starts up may stay unframed: it is
    // shown again until one is framed.
    QWidget probe;
    probe.setObjectName(QStringLiteral("frameProbe"));
    probe.setAccessibleName(QStringLiteral("Frame probe"));
    probe.resize(200, 100);
    bool isFramed = false;
    for (int attempt = 0; attempt < 10 && !isFramed; ++attempt) {
        probe.show();
        isFramed = QTest::qWaitFor([&] { return framed(&probe); }, 1000);
        probe.hide();
    }
    QVERIFY2(isFramed, "the window manager frames no window");
}

void WindowGeometryTest::cleanupTestCase()
{
    if (m_windowManager && m_windowManager->state() != QProcess::NotRunning) {
        m_windowManager->terminate();
        if (!m_windowManager->waitForFinished(5000))
            m_windowManager->kill();
    }
}

void WindowGeometryTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
    closeEverything();
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    Settings::shared().setValue(QStringLiteral("SuggestGrammars"), false);
    Settings::shared().setValue(QStringLiteral("MessageDisplayOption"), 0);
}

void WindowGeometryTest::cleanup()
{
    closeEverything();
    openedGrammars().closeAll();
    test::drainDeferredDeletes();
    m_doc = nullptr;
    m_window = nullptr;
    m_session = nullptr;
    m_folders.reset();
}

GrammarWindow *WindowGeometryTest::openGrammar()
{
    const QString path = write(m_folders->root() + QStringLiteral("/gaps.grammar"), kGapGrammar);
    if (path.isEmpty())
        return nullptr;
    DocumentList::shared().open({QUrl::fromLocalFile(path)});
    if (!QTest::qWaitFor([] { return openedGrammars().count() == 1 && !GrammarWindow::windows().isEmpty(); }, 10000))
        return nullptr;
    GrammarWindow *w = GrammarWindow::windows().first();
    if (!QTest::qWaitForWindowExposed(w) || !QTest::qWaitFor([w] { return framed(w); }, 15000))
        return nullptr;
    return w;
}

bool WindowGeometryTest::openAndMap()
{
    if (openGrammar() == nullptr)
        return false;
    QByteArray bytes;
    for (int r = 0; r < 64; ++r) {
        QByteArray record(16, '\0');
        record[0] = char(r);
        bytes += record;
    }
    const QString file = write(m_folders->root() + QStringLiteral("/data.gap"), bytes);
    const QList<document::ReferenceDocument *> docs = DocumentList::shared().open({QUrl::fromLocalFile(file)});
    if (docs.size() != 1)
        return false;
    m_doc = docs.first();
    m_window = DocumentList::shared().controllers().first()->window();
    m_window->resize(900, 600);
    m_window->move(available(m_window).topLeft() + QPoint(40, 40));
    m_window->show();
    m_window->activateWindow();
    if (!QTest::qWaitForWindowExposed(m_window))
        return false;
    m_session = MappingSession::of(*m_doc);
    const int before = m_session->finishedRuns();
    m_doc->useGrammar(0);
    return QTest::qWaitFor([&] { return m_session->finishedRuns() > before && !m_session->inProgress(); }, 20000) &&
           m_session->lastOutcome() == MappingSession::Outcome::Mapped;
}

void WindowGeometryTest::grammarWindowKeepsItsTopEdgeAndLeastHeight()
{
    GrammarWindow *w = openGrammar();
    QVERIFY(w != nullptr);
    const QRect screen = available(w);
    w->resize(800, 480);
    w->move(screen.topLeft() + QPoint(60, 30));
    QRect frame = settledFrame(w);
    QVERIFY2(screen.contains(frame), qPrintable(describe(frame)));
    const int top = frame.top();
    const int left = frame.left();

    // Show Messages makes room downwards: the top edge stays.
    w->grammarActions()->showMessages()->trigger();
    const int decoration = frame.height() - w->height();
    const int wanted = qMax(window::GrammarCommands::messagesWindowHeight(480, screen.height() - decoration),
                            w->minEditorHeight());
    QTRY_COMPARE_WITH_TIMEOUT(w->height(), wanted, 5000);
    frame = settledFrame(w);
    QCOMPARE(frame.top(), top);
    QCOMPARE(frame.left(), left);
    QVERIFY(screen.contains(frame));
    shootScreen(w, QStringLiteral("messages-shown"));

    // Asked through the window manager for less than the editor needs, the
    // window keeps its least height, and its place.
    QSplitter *split = w->logSplitView();
    const int least = w->minimumSizeHint().height();
    QVERIFY(least > 100);
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("windowsize"), QString::number(w->winId()), QString::number(w->width()),
                       QStringLiteral("60")});
    frame = settledFrame(w);
    QVERIFY2(w->height() >= least, qPrintable(QStringLiteral("%1 < %2").arg(w->height()).arg(least)));
    QVERIFY(split->widget(0)->height() >= w->minEditorHeight());
    QCOMPARE(frame.top(), top);
    QCOMPARE(frame.left(), left);
    shootScreen(w, QStringLiteral("least-height"));
}

void WindowGeometryTest::infoSheetSitsOverItsWindow_data()
{
    // Where the window's frame stands on the screen (a fraction of the room
    // left beside and below it).
    QTest::addColumn<double>("across");
    QTest::addColumn<double>("down");
    QTest::newRow("top left") << 0.0 << 0.0;
    QTest::newRow("middle") << 0.5 << 0.5;
    QTest::newRow("bottom right") << 1.0 << 1.0;
}

void WindowGeometryTest::infoSheetSitsOverItsWindow()
{
    QFETCH(double, across);
    QFETCH(double, down);
    GrammarWindow *w = openGrammar();
    QVERIFY(w != nullptr);
    const QRect screen = available(w);
    w->resize(640, 420);
    QRect frame = settledFrame(w);
    const QPoint room(screen.width() - frame.width(), screen.height() - frame.height());
    w->move(screen.topLeft() + QPoint(int(room.x() * across), int(room.y() * down)));
    const QRect before = settledFrame(w);
    QVERIFY(screen.contains(before));

    // Twice: the sheet comes back to the same place.
    for (int round = 0; round < 2; ++round) {
        w->grammarActions()->showGrammarInfo()->trigger();
        window::GrammarInfoSheet *sheet = w->commands()->infoSheet();
        QVERIFY(sheet != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QVERIFY(QTest::qWaitFor([sheet] { return framed(sheet); }, 15000));
        const QRect sheetFrame = settledFrame(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Over the middle of its window, as far as the screen lets it.
        const QString where = describe(sheetFrame) + QStringLiteral(" over ") + describe(before);
        QVERIFY2(screen.contains(sheetFrame), qPrintable(where));
        const QPoint off = sheetFrame.center() - before.center();
        const bool clampedX = sheetFrame.left() == screen.left() || sheetFrame.right() == screen.right();
        const bool clampedY = sheetFrame.top() == screen.top() || sheetFrame.bottom() == screen.bottom();
        QVERIFY2(clampedX || qAbs(off.x()) <= slack(sheet), qPrintable(where));
        QVERIFY2(clampedY || qAbs(off.y()) <= slack(sheet), qPrintable(where));
        if (round == 0)
            shootScreen(w, QStringLiteral("info-sheet-%1").arg(QString::fromLatin1(QTest::currentDataTag())
                                                                     .replace(QLatin1Char(' '), QLatin1Char('-'))));
        sheet->reject();
        QTRY_VERIFY(!sheet->isVisible());
        // The window kept its place.
        QCOMPARE(settledFrame(w), before);
    }
}

void WindowGeometryTest::newElementPanelComesUpAtThePointer_data()
{
    // Where the pointer stands when Insert > Number is chosen, as a fraction
    // of the screen.
    QTest::addColumn<double>("across");
    QTest::addColumn<double>("down");
    QTest::newRow("middle") << 0.5 << 0.5;
    QTest::newRow("top left corner") << 0.0 << 0.0;
    QTest::newRow("bottom right corner") << 1.0 << 1.0;
}

void WindowGeometryTest::newElementPanelComesUpAtThePointer()
{
    QFETCH(double, across);
    QFETCH(double, down);
    QVERIFY(openAndMap());
    HexView *view = m_window->hexView();
    SelectionController *selections = view->selectionController();
    selections->mouseDownAtPosition(8, false);
    selections->mouseDraggedToPosition(13);
    const QRect screen = available(m_window);

    // Twice at different places: a panel shown again moves to the pointer.
    const QPoint places[2] = {
        screen.topLeft() + QPoint(int((screen.width() - 1) * across), int((screen.height() - 1) * down)),
        screen.center() + QPoint(-150, 100)};
    for (const QPoint &pointer : places) {
        QCursor::setPos(pointer);
        QTRY_COMPARE(QCursor::pos(), pointer);
        std::unique_ptr<QMenu> menu(view->editor()->menuForPosition(view->pointForByte(10, false).toPoint()));
        QAction *insert = menu ? menu->findChild<QAction *>(QStringLiteral("insertElementMenuItem")) : nullptr;
        QVERIFY(insert != nullptr && insert->menu() != nullptr);
        QAction *number = insert->menu()->findChild<QAction *>(QStringLiteral("addNumber"));
        QVERIFY(number != nullptr);
        number->trigger();
        NewElementPanel *panel = view->elementInserter()->panel();
        QVERIFY(panel != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QVERIFY(QTest::qWaitFor([panel] { return framed(panel); }, 15000));
        const QRect frame = settledFrame(panel);
        const QString where = describe(frame) + QStringLiteral(" at %1,%2").arg(pointer.x()).arg(pointer.y());
        QVERIFY2(screen.contains(frame), qPrintable(where));
        const QPoint off = frame.center() - pointer;
        const bool clampedX = frame.left() == screen.left() || frame.right() == screen.right();
        const bool clampedY = frame.top() == screen.top() || frame.bottom() == screen.bottom();
        QVERIFY2(clampedX || qAbs(off.x()) <= slack(panel), qPrintable(where));
        QVERIFY2(clampedY || qAbs(off.y()) <= slack(panel), qPrintable(where));
        if (&pointer == &places[0])
            shootScreen(m_window, QStringLiteral("panel-%1").arg(QString::fromLatin1(QTest::currentDataTag())
                                                                      .replace(QLatin1Char(' '), QLatin1Char('-'))));
        panel->cancel();
        QTRY_VERIFY(!panel->isVisible());
    }
}

VX_GUI_TEST_MAIN(WindowGeometryTest)
#include "windowgeometry_test.moc"
