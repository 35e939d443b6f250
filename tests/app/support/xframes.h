#pragma once
// What a window manager made of the program's windows, read from the X
// server on a connection of the test's own (XFrames), a manager for a
// display that has none (openbox, started by the test and ended with it),
// and both with what each test under them sets up (ManagedDisplay).
// For the tests that run on X11 only (label wm); they link xcb.

#include "guitest.h"
#include "programdocuments.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QList>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>

#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <xcb/xcb.h>

namespace vx::test {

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

    // The managed client windows, bottom first, as the manager stacks them
    // (_NET_CLIENT_LIST_STACKING), and the one it made active.
    QList<quint32> stacking() { return cardinals(m_root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 1024); }
    quint32 activeWindow()
    {
        const QList<quint32> active = cardinals(m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
        return active.isEmpty() ? 0 : active.first();
    }
    // The window with the server's input focus (0: none, 1: the one under
    // the pointer).
    quint32 inputFocus()
    {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> focus(
            xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr), &free);
        return focus ? focus->focus : 0;
    }
    quint32 root() const { return m_root; }
    // The window a dialog belongs to (WM_TRANSIENT_FOR), 0 for none.
    quint32 transientFor(quint32 window)
    {
        const QList<quint32> owner = cardinals(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
        return owner.isEmpty() ? 0 : owner.first();
    }
    // The title the program gave the window (_NET_WM_NAME).
    QString title(quint32 window)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0,
                                                         1024),
                                   nullptr),
            &free);
        if (!reply)
            return {};
        return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                 xcb_get_property_value_length(reply.get()));
    }
    // Waits until the server has had nothing to tell of any window for
    // `quietMs` (the manager and the program have done what they do).
    bool quiet(int quietMs, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                drain();
                return m_sinceEvent.elapsed() >= quietMs;
            },
            timeoutMs);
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

// A manager of the test's own when the display has none; one that is
// already there (a desktop, a session with its own) stays in charge and
// this one leaves at once.  It goes with the test, also when the test dies
// (held or not).
class WindowManager {
public:
    WindowManager() = default;
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    ~WindowManager()
    {
        if (m_process.state() != QProcess::NotRunning) {
            resume(); // a manager left paused would not hear the end
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
    }

    // Empty once a manager announced itself on the display and framed a
    // window; else what went wrong.
    QString start(XFrames &x)
    {
        m_process.setProgram(QStringLiteral("openbox"));
        m_process.setArguments({QStringLiteral("--sm-disable")});
        // SIGKILL: a manager held with SIGSTOP when the test died would
        // keep a SIGTERM pending, and the display stopped, for ever.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!QTest::qWaitFor([&x] { return x.managerAnnounced(); }, 10000))
            return QStringLiteral("no window manager runs on this display (is openbox installed? scripts/install-deps)");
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
            isFramed = QTest::qWaitFor([&] { return x.placement(&probe).framed(); }, 1000);
            probe.hide();
        }
        return isFramed ? QString() : QStringLiteral("the window manager frames no window");
    }

    // The manager stops answering for a while, as on a loaded machine
    // (false when it is not the test's own); resume() lets it go on.
    bool pause() { return sendSignal(SIGSTOP); }
    bool resume() { return sendSignal(SIGCONT); }

private:
    bool sendSignal(int sig)
    {
        const qint64 pid = m_process.processId();
        return m_process.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), sig) == 0;
    }

    QProcess m_process;
};

// A display under a manager of the test's own, read through a connection
// of the test's own, and for each test function fresh folders and
// settings with no document open (runs map by themselves, no grammar is
// suggested, no message pane opens).
class ManagedDisplay {
public:
    // Empty once the display answers, managed or not (no manager is
    // started); else why it does not.
    QString connect()
    {
        if (!m_x)
            m_x = std::make_unique<XFrames>();
        return m_x->connected() ? QString() : QStringLiteral("the X server does not answer");
    }
    // Empty once the display is managed; else why it is not.
    QString start()
    {
        if (const QString problem = connect(); !problem.isEmpty())
            return problem;
        m_manager = std::make_unique<WindowManager>();
        return m_manager->start(*m_x);
    }
    bool managed() const { return m_manager != nullptr; }
    // The manager goes (and the windows it framed keep their places).
    void stop() { m_manager.reset(); }

    XFrames &x() { return *m_x; }
    WindowManager &manager() { return *m_manager; }
    QString root() const { return m_folders ? m_folders->root() : QString(); }
    QString config() const { return m_folders ? m_folders->config() : QString(); }

    void beginTest()
    {
        m_folders = std::make_unique<FreshFolders>();
        closeEverything();
        Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
        Settings::shared().setValue(QStringLiteral("SuggestGrammars"), false);
        Settings::shared().setValue(QStringLiteral("MessageDisplayOption"), 0);
    }
    void endTest()
    {
        closeEverything();
        openedGrammars().closeAll();
        drainDeferredDeletes();
        m_folders.reset();
    }

private:
    std::unique_ptr<XFrames> m_x;
    std::unique_ptr<WindowManager> m_manager;
    std::unique_ptr<FreshFolders> m_folders;
};

// The whole screen as the user sees it, frames included (that of `w`, or
// the primary one).
inline void shootScreen(const QWidget *w, const QString &state)
{
    if (QScreen *screen = w != nullptr ? w->screen() : QGuiApplication::primaryScreen())
        saveScreenshot(screen->grabWindow(0).toImage(), state);
}

// `state` named for the row that runs.
inline QString tagged(const char *state)
{
    return QString::fromLatin1(state) + QLatin1Char('-') +
           QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
}

} // namespace vx::test
