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

#include <QAction>
#include <QCursor>
#include <QElapsedTimer>
#include <QMargins>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <xcb/xcb.h>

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

// What the X server knows of a top-level window: where the client window
// is, whether a window manager framed it and where that frame is.  Read on
// a connection of the test's own, so Qt's idea of the geometry (which lags
// behind the manager and forgets its frame margins while a window is
// hidden) plays no part.
class XFrames {
public:
    struct Placement {
        bool viewable = false;
        bool reparented = false; // the client sits in a frame window, not on the root
        bool extentsSet = false; // the manager announced the frame's extents
        QMargins extents;        // _NET_FRAME_EXTENTS: left, top, right, bottom
        QRect client;            // in root coordinates
        QRect frame;             // the frame window below the root, border included

        // Framed, and the frame announced is the frame there is.
        bool framed() const
        {
            return viewable && reparented && extentsSet && frame == client.marginsAdded(extents);
        }
        bool operator==(const Placement &o) const
        {
            return viewable == o.viewable && reparented == o.reparented && extentsSet == o.extentsSet &&
                   extents == o.extents && client == o.client && frame == o.frame;
        }
    };

    XFrames()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c) != 0)
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_extentsAtom = atom("_NET_FRAME_EXTENTS");
        m_checkAtom = atom("_NET_SUPPORTING_WM_CHECK");
        m_moveResizeAtom = atom("_NET_MOVERESIZE_WINDOW");
        // Frames are the root's children: their maps, moves and resizes
        // come as events of the root.
        select(m_root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
        m_sinceEvent.start();
    }
    ~XFrames()
    {
        if (m_c != nullptr)
            xcb_disconnect(m_c);
    }
    XFrames(const XFrames &) = delete;
    XFrames &operator=(const XFrames &) = delete;

    bool connected() const { return m_c != nullptr && xcb_connection_has_error(m_c) == 0 && m_root != 0; }

    // A manager announces itself on the root window once it manages the
    // windows mapped from then on.
    bool managerAnnounced()
    {
        return !cardinals(m_root, m_checkAtom, XCB_ATOM_WINDOW, 1).isEmpty();
    }

    Placement placement(const QWidget *w)
    {
        Placement p;
        const xcb_window_t client = xcb_window_t(w->winId());
        select(client, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, client), nullptr), &free);
        p.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
            xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, client), nullptr), &free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> origin(
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, client, m_root, 0, 0), nullptr),
            &free);
        if (!geometry || !origin)
            return p;
        p.client = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        const QList<quint32> extents = cardinals(client, m_extentsAtom, XCB_ATOM_CARDINAL, 4);
        p.extentsSet = extents.size() == 4;
        if (p.extentsSet)
            p.extents = QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
        const xcb_window_t top = belowRoot(client);
        p.reparented = top != 0 && top != client;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> frame(
            top != 0 ? xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, top), nullptr) : nullptr, &free);
        if (frame)
            p.frame = QRect(frame->x, frame->y, frame->width + 2 * frame->border_width,
                            frame->height + 2 * frame->border_width);
        return p;
    }

    // Waits until the manager has framed `w` at the size Qt gave it and the
    // server has had nothing to tell of any window for a while (a manager
    // moves, maps and announces a frame in several steps; the program may
    // answer with steps of its own).  `settled` says whether it came to
    // rest within the time.
    Placement settle(const QWidget *w, bool *settled)
    {
        constexpr int kQuietMs = 250;
        Placement last;
        QElapsedTimer since;
        since.start();
        *settled = QTest::qWaitFor(
            [&] {
                drain();
                const Placement now = placement(w);
                if (!(now == last)) {
                    last = now;
                    since.restart();
                }
                return now.framed() && now.client.size() == w->size() && since.elapsed() >= kQuietMs &&
                       m_sinceEvent.elapsed() >= kQuietMs;
            },
            15000);
        return last;
    }

    // Where the frame of `w` stands among the root's children, bottom
    // first (-1: not there).
    int stackingIndex(const QWidget *w)
    {
        const xcb_window_t top = belowRoot(xcb_window_t(w->winId()));
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr), &free);
        if (!tree || top == 0)
            return -1;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            if (children[i] == top)
                return i;
        return -1;
    }

    // Asks the manager, as a pager would, to put the frame's top-left
    // corner at `frameTopLeft` and the client at `size`.
    void moveResize(const QWidget *w, const QPoint &frameTopLeft, const QSize &size)
    {
        constexpr quint32 kNorthWest = 1, kX = 1 << 8, kY = 1 << 9, kWidth = 1 << 10, kHeight = 1 << 11;
        constexpr quint32 kFromPager = 2 << 12;
        sendToManager(w, kNorthWest | kX | kY | kWidth | kHeight | kFromPager,
                      {quint32(frameTopLeft.x()), quint32(frameTopLeft.y()), quint32(size.width()),
                       quint32(size.height())});
    }

private:
    void select(xcb_window_t window, quint32 mask)
    {
        xcb_change_window_attributes(m_c, window, XCB_CW_EVENT_MASK, &mask);
    }

    xcb_atom_t atom(const char *name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr), &free);
        return reply ? reply->atom : XCB_ATOM_NONE;
    }

    QList<quint32> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, quint32 count)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, property, type, 0, count), nullptr),
            &free);
        QList<quint32> values;
        if (reply && reply->format == 32 && reply->type == type) {
            const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
            const int n = xcb_get_property_value_length(reply.get()) / 4;
            for (int i = 0; i < n; ++i)
                values.append(data[i]);
        }
        return values;
    }

    // The ancestor of `window` whose parent is the root: the frame when a
    // manager reparented the window, else the window itself.
    xcb_window_t belowRoot(xcb_window_t window)
    {
        for (int depth = 0; depth < 16; ++depth) {
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
                xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr), &free);
            if (!tree)
                return 0;
            if (tree->parent == m_root || tree->parent == 0)
                return window;
            window = tree->parent;
        }
        return 0;
    }

    void sendToManager(const QWidget *w, quint32 flags, std::initializer_list<quint32> values)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(w->winId());
        event.type = m_moveResizeAtom;
        event.data.data32[0] = flags;
        int i = 1;
        for (quint32 v : values)
            event.data.data32[i++] = v;
        xcb_send_event(m_c, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_c);
    }

    // Reads what the server told; any news restarts the quiet time.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
            free(event);
            m_sinceEvent.restart();
        }
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_extentsAtom = XCB_ATOM_NONE;
    xcb_atom_t m_checkAtom = XCB_ATOM_NONE;
    xcb_atom_t m_moveResizeAtom = XCB_ATOM_NONE;
    QElapsedTimer m_sinceEvent;
};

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

// The whole screen as the user sees it, frames included.
void shootScreen(const QWidget *w, const QString &state)
{
    if (QScreen *screen = w->screen())
        test::saveScreenshot(screen->grabWindow(0).toImage(), state);
}

QString tagged(const char *state)
{
    return QString::fromLatin1(state) + QLatin1Char('-') +
           QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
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

    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<XFrames> m_x;
    std::unique_ptr<test::FreshFolders> m_folders;
    document::ReferenceDocument *m_doc = nullptr;
    window::DocumentWindow *m_window = nullptr;
    MappingSession *m_session = nullptr;
};

void WindowGeometryTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("window frames need X11 with a window manager (scripts/test --xvfb)");
    m_x = std::make_unique<XFrames>();
    QVERIFY2(m_x->connected(), "the X server does not answer");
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
    QVERIFY2(QTest::qWaitFor([this] { return m_x->managerAnnounced(); }, 10000),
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
        isFramed = QTest::qWaitFor([&] { return m_x->placement(&probe).framed(); }, 1000);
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
    const QString path = writeFileAt(m_folders->root() + QStringLiteral("/gaps.grammar"), kGapGrammar);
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
    const QString file = writeFileAt(m_folders->root() + QStringLiteral("/data.gap"), bytes);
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
        const QString first = writeFileAt(m_folders->root() + QStringLiteral("/first.bin"), QByteArray(256, 'a'));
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
    alert.informativeText = m_folders->root() + QStringLiteral(": The path names a folder");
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

    const QString file = writeFileAt(m_folders->root() + QStringLiteral("/next.bin"), QByteArray(256, 'x'));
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
