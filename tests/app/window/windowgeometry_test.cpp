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
#include "sessionof.h"
#include "openwindow.h"
#include "programdocuments.h"
#include "xframes.h"

#include <QAction>
#include <QCursor>
#include <QMargins>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>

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
#include "platform/prompts.h"

using namespace vx;
using vx::grammar::NewElementPanel;
using vx::mapping::MappingSession;
using vx::window::DocumentList;
using vx::window::GrammarWindow;
using vx::test::XFrames;
using vx::test::shootScreen;
using vx::test::tagged;

namespace {

using vx::test::writeFileAt;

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

QRect available(const QWidget *w)
{
    return w->screen() != nullptr ? w->screen()->availableGeometry() : QRect();
}


QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString describe(const XFrames::Placement &p)
{
    return QStringLiteral("frame %1, client %2%3%4").arg(describe(p.frame), describe(p.client),
        p.viewable ? QString() : QStringLiteral(", not viewable"),
        p.extentsSet ? QString() : QStringLiteral(", no frame extents"));
}

// Where a frame of `size` belongs when it is centred on `centre`: moved
// into `screen` as far as it fits.
QRect centredFrame(const QPoint &centre, const QSize &size, const QRect &screen)
{
    QRect r(QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2), size);
    r.moveLeft(qMax(screen.left(), qMin(r.left(), screen.right() + 1 - size.width())));
    r.moveTop(qMax(screen.top(), qMin(r.top(), screen.bottom() + 1 - size.height())));
    return r;
}

// The frame is where it belongs, give or take the pixel that halving an
// odd size rounds away.
bool nearlyAt(const QRect &frame, const QRect &wanted)
{
    return frame.size() == wanted.size() && qAbs(frame.left() - wanted.left()) <= 1 &&
           qAbs(frame.top() - wanted.top()) <= 1;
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
    void anAlertStaysAboveWindowsOpenedAfterIt_data();
    void anAlertStaysAboveWindowsOpenedAfterIt();

private:
    GrammarWindow *openGrammar();
    bool openAndMap();
    XFrames::Placement settle(const QWidget *w);

    test::ManagedDisplay m_display;
    XFrames *m_x = nullptr;
    document::ReferenceDocument *m_doc = nullptr;
    window::DocumentWindow *m_window = nullptr;
    MappingSession *m_session = nullptr;
};

void WindowGeometryTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("window frames need X11 with a window manager (scripts/test --xvfb)");
    const QString managed = m_display.start();
    QVERIFY2(managed.isEmpty(), qPrintable(managed));
    m_x = &m_display.x();
}

void WindowGeometryTest::cleanupTestCase()
{
    m_display.stop();
}

void WindowGeometryTest::init()
{
    m_display.beginTest();
}

void WindowGeometryTest::cleanup()
{
    m_display.endTest();
    m_doc = nullptr;
    m_window = nullptr;
    m_session = nullptr;
}

XFrames::Placement WindowGeometryTest::settle(const QWidget *w)
{
    bool settled = false;
    const XFrames::Placement p = m_x->settle(w, &settled);
    if (!settled)
        qWarning("%s (Qt: %s) did not come to rest: %s", qPrintable(w->objectName()),
                 qPrintable(describe(w->geometry())), qPrintable(describe(p)));
    return settled ? p : XFrames::Placement();
}

GrammarWindow *WindowGeometryTest::openGrammar()
{
    const QString path = writeFileAt(m_display.root() + QStringLiteral("/gaps.grammar"), kGapGrammar);
    if (path.isEmpty())
        return nullptr;
    DocumentList::shared().open({QUrl::fromLocalFile(path)});
    if (!QTest::qWaitFor([] { return openedGrammars().count() == 1 && !GrammarWindow::windows().isEmpty(); }, 10000))
        return nullptr;
    GrammarWindow *w = GrammarWindow::windows().first();
    if (!QTest::qWaitForWindowExposed(w) || !settle(w).framed())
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
    const QString file = writeFileAt(m_display.root() + QStringLiteral("/data.gap"), bytes);
    const QList<document::ReferenceDocument *> docs = DocumentList::shared().open({QUrl::fromLocalFile(file)});
    if (docs.size() != 1)
        return false;
    m_doc = docs.first();
    m_window = DocumentList::shared().controllers().first()->window();
    m_window->show();
    m_window->activateWindow();
    if (!QTest::qWaitForWindowExposed(m_window) || !settle(m_window).framed())
        return false;
    m_x->moveResize(m_window, available(m_window).topLeft() + QPoint(40, 40), QSize(900, 600));
    if (!settle(m_window).framed())
        return false;
    m_session = vx::test::sessionOf(*m_doc);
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
    const QPoint corner = screen.topLeft() + QPoint(60, 30);
    m_x->moveResize(w, corner, QSize(800, 480));
    XFrames::Placement p = settle(w);
    QVERIFY2(p.framed() && p.frame.topLeft() == corner && p.client.size() == QSize(800, 480), qPrintable(describe(p)));
    QVERIFY2(screen.contains(p.frame), qPrintable(describe(p)));

    // Show Messages makes room downwards: the top edge stays, and the frame
    // stays on the screen.
    w->grammarActions()->showMessages()->trigger();
    const int decoration = p.frame.height() - p.client.height();
    const int wanted = qMax(window::GrammarCommands::messagesWindowHeight(480, screen.height() - decoration),
                            w->minEditorHeight());
    QTRY_COMPARE_WITH_TIMEOUT(w->height(), wanted, 5000);
    p = settle(w);
    QVERIFY2(p.framed() && p.client.height() == wanted, qPrintable(describe(p)));
    QCOMPARE(p.frame.topLeft(), corner);
    QVERIFY2(screen.contains(p.frame), qPrintable(describe(p)));
    shootScreen(w, QStringLiteral("messages-shown"));

    // Asked through the window manager for less than the editor needs, the
    // window keeps its least height, and its place.
    QSplitter *split = w->logSplitView();
    const int least = w->minimumSizeHint().height();
    QVERIFY(least > 100);
    m_x->moveResize(w, corner, QSize(p.client.width(), 60));
    p = settle(w);
    QVERIFY2(p.framed() && p.client.height() >= least,
             qPrintable(describe(p) + QStringLiteral(", least height %1").arg(least)));
    QVERIFY(split->widget(0)->height() >= w->minEditorHeight());
    QCOMPARE(p.frame.topLeft(), corner);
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
    const QSize size(640, 420);
    const XFrames::Placement first = settle(w);
    const QSize frameSize = size.grownBy(first.extents);
    const QPoint corner = screen.topLeft() + QPoint(int((screen.width() - frameSize.width()) * across),
                                                    int((screen.height() - frameSize.height()) * down));
    m_x->moveResize(w, corner, size);
    const XFrames::Placement before = settle(w);
    QVERIFY2(before.framed() && before.frame == QRect(corner, frameSize), qPrintable(describe(before)));

    // Twice: the sheet comes back to the same place.
    for (int round = 0; round < 2; ++round) {
        w->grammarActions()->showGrammarInfo()->trigger();
        window::GrammarInfoSheet *sheet = w->commands()->infoSheet();
        QVERIFY(sheet != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        const XFrames::Placement p = settle(sheet);
        // The sheet's frame over the middle of its window's frame, as far
        // as the screen lets it.
        const QRect wanted = centredFrame(before.frame.center(), p.frame.size(), screen);
        const QString where = describe(p) + QStringLiteral(" over ") + describe(before.frame) +
                              QStringLiteral(", wanted ") + describe(wanted);
        QVERIFY2(p.framed(), qPrintable(where));
        QVERIFY2(screen.contains(p.frame), qPrintable(where));
        QVERIFY2(nearlyAt(p.frame, wanted), qPrintable(where));
        if (round == 0)
            shootScreen(w, tagged("info-sheet"));
        sheet->reject();
        QTRY_VERIFY(!sheet->isVisible());
        // The window kept its place.
        const XFrames::Placement after = settle(w);
        QVERIFY2(after.frame == before.frame, qPrintable(describe(after)));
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
        const XFrames::Placement p = settle(panel);
        // The panel's frame centred on the pointer, as far as the screen
        // lets it.
        const QRect wanted = centredFrame(pointer, p.frame.size(), screen);
        const QString where = describe(p) + QStringLiteral(" at %1,%2, wanted ").arg(pointer.x()).arg(pointer.y()) +
                              describe(wanted);
        QVERIFY2(p.framed(), qPrintable(where));
        QVERIFY2(screen.contains(p.frame), qPrintable(where));
        QVERIFY2(nearlyAt(p.frame, wanted), qPrintable(where));
        if (&pointer == &places[0])
            shootScreen(m_window, tagged("panel"));
        panel->cancel();
        QTRY_VERIFY(!panel->isVisible());
    }
}


// The alert about one start's file (a folder) is up, over the window that
// was active or over none, when the next start's file opens its window:
// the alert is raised above that window.
void WindowGeometryTest::anAlertStaysAboveWindowsOpenedAfterIt_data()
{
    QTest::addColumn<bool>("overAWindow");
    QTest::newRow("over the active window") << true;
    QTest::newRow("over no window") << false;
}

void WindowGeometryTest::anAlertStaysAboveWindowsOpenedAfterIt()
{
    QFETCH(bool, overAWindow);
    window::DocumentWindow *earlier = nullptr;
    if (overAWindow) {
        const QString first = writeFileAt(m_display.root() + QStringLiteral("/first.bin"), QByteArray(256, 'a'));
        QCOMPARE(DocumentList::shared().open({QUrl::fromLocalFile(first)}).size(), 1);
        earlier = DocumentList::shared().controllers().first()->window();
        earlier->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(earlier));
        settle(earlier);
    }
    DesktopPrompts prompts;
    QObject context;
    Alert alert;
    alert.title = QStringLiteral("Reference document couldn't be read");
    alert.informativeText = m_display.root() + QStringLiteral(": The path names a folder");
    alert.objectName = QStringLiteral("DocumentError");
    prompts.ask(earlier, alert, &context, [](int) {});
    QMessageBox *box = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("DocumentError") && w->isVisible())
                    box = qobject_cast<QMessageBox *>(w);
            return box != nullptr;
        },
        5000));
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QVERIFY(settle(box).framed());

    const QString file = writeFileAt(m_display.root() + QStringLiteral("/next.bin"), QByteArray(256, 'x'));
    QCOMPARE(DocumentList::shared().open({QUrl::fromLocalFile(file)}).size(), 1);
    window::DocumentWindow *later = DocumentList::shared().controllers().last()->window();
    QVERIFY(later != earlier);
    QVERIFY(QTest::qWaitForWindowExposed(later));
    settle(later);
    settle(box);
    QTRY_VERIFY_WITH_TIMEOUT(m_x->stackingIndex(box) > m_x->stackingIndex(later), 5000);
    QVERIFY(m_x->stackingIndex(later) >= 0);
    test::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                         overAWindow ? QStringLiteral("alert-over-window-above-later-window")
                                     : QStringLiteral("alert-above-later-window"));
    delete box;
}

VX_GUI_TEST_MAIN(WindowGeometryTest)
#include "windowgeometry_test.moc"
