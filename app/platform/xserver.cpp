/*
 * Questions the X server and sends requests to its window manager over the connection Qt already
 * holds. Off X11 there is no connection, and the questions then answer with zero, false or an
 * empty result. The atoms and the root window are found once and kept, while root properties are
 * read afresh through rootWindows(). RootWatch sees the events Qt receives, calls back on changes
 * and records the time that userTime() returns. Questions wait for the server's reply; requests
 * are sent and flushed without waiting.
 */
#include "platform/xserver.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <xcb/xcb.h>

namespace vx::XServer {

namespace {

// xcb hands over replies allocated with malloc(), so they must be released with free(); this does
// it on every return path.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&free)>;

// The program's connection to the X server, nullptr when not on X11.
xcb_connection_t *connection()
{
    // There is no application object before it is made or after it is gone.
    if (qGuiApp == nullptr)
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The atoms the program asks about, interned together the first time.
struct Atoms {
    xcb_atom_t supportingWmCheck = XCB_ATOM_NONE;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t clientListStacking = XCB_ATOM_NONE;
};

// The first call's connection fills the static; later calls get the same atoms whatever `c` is.
const Atoms &atoms(xcb_connection_t *c)
{
    static const Atoms interned = [c] {
        constexpr int kCount = 3;
        const char *names[kCount] = {"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING"};
        xcb_intern_atom_cookie_t cookies[kCount];
        // All requests go out before the first reply is awaited, so the three atoms cost about one
        // round trip. The zero lets the server create a missing atom, which leaves XCB_ATOM_NONE
        // for failed requests.
        for (int i = 0; i < kCount; ++i)
            cookies[i] = xcb_intern_atom(c, 0, uint16_t(strlen(names[i])), names[i]);
        xcb_atom_t found[kCount];
        for (int i = 0; i < kCount; ++i) {
            Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr), &free);
            found[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        return Atoms{found[0], found[1], found[2]};
    }();
    return interned;
}

// The root window of the screen the program was started on (the one
// DISPLAY names), XCB_WINDOW_NONE when there is none.
xcb_window_t rootWindow(xcb_connection_t *c)
{
    static const xcb_window_t found = [c] {
        char *host = nullptr;
        int display = 0;
        int screen = 0;
        // A null name means DISPLAY, and a result of zero means that it could not be parsed.
        // ":1.2" gives screen 2.
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
            screen = 0;
        free(host);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // With a number beyond the last screen, `rem` runs down to zero and no root is found.
        for (int i = 0; it.rem > 0 && i < screen; ++i)
            xcb_screen_next(&it);
        return it.rem > 0 ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
    }();
    return found;
}

// Sends the manager the client message `type` about `window`.
void tellManager(xcb_connection_t *c, xcb_window_t window, xcb_atom_t type, std::initializer_list<quint32> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    // The event has room for five 32-bit values, so `data` must not hold more. Those not given
    // stay zero.
    int i = 0;
    for (quint32 value : data)
        event.data.data32[i++] = value;
    // With these two masks the event reaches the client that has selected redirection on the root,
    // which is the window manager.
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // Without the flush the request could wait in xcb's buffer until something else is sent.
    xcb_flush(c);
}

// The window values of `property` on the root window (format 32).
QList<quint32> rootWindows(xcb_connection_t *c, xcb_atom_t property, quint32 most)
{
    QList<quint32> values;
    const xcb_window_t r = rootWindow(c);
    if (r == XCB_WINDOW_NONE || property == XCB_ATOM_NONE)
        return values;
    // `most` counts 32-bit units, which here means windows; a longer list is cut there.
    Owned<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, r, property, XCB_ATOM_WINDOW, 0, most), nullptr), &free);
    // A property that is not set also gets a reply, with no type and format 0, and so counts as
    // empty.
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW)
        return values;
    const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 8 bytes are two windows.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(ids[i]);
    return values;
}

// The server's time of the last key or button event that a RootWatch saw, zero before the first.
quint32 s_userTime = 0;

// Hears the root window's property changes, and the user's keys and
// buttons in the program's windows.
class RootWatch : public QAbstractNativeEventFilter {
public:
    RootWatch(xcb_connection_t *c, std::function<void()> changed, std::function<void()> keyboardMoved)
        : m_changed(std::move(changed)), m_keyboardMoved(std::move(keyboardMoved))
    {
        m_root = rootWindow(c);
        m_stacking = atoms(c).clientListStacking;
        m_active = atoms(c).activeWindow;
    }

    // Returns false throughout, so Qt handles each event as usual; the filter only listens.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks events that a client sent with SendEvent; without it they compare
        // equal to the server's own.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
            // The same layout for keys and buttons.
            s_userTime = reinterpret_cast<const xcb_key_press_event_t *>(event)->time;
            break;
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            // Not the events of a grab starting or ending (a menu of the
            // program's opening or closing) nor of the pointer's window:
            // the keyboard itself moved, also while a grab holds it.
            const auto *focus = reinterpret_cast<const xcb_focus_in_event_t *>(event);
            if ((focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED) &&
                focus->detail != XCB_NOTIFY_DETAIL_POINTER)
                m_keyboardMoved();
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            // The root carries many other properties, whose changes are passed over.
            if (property->window == m_root && (property->atom == m_stacking || property->atom == m_active))
                m_changed();
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    std::function<void()> m_changed;
    std::function<void()> m_keyboardMoved;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_stacking = XCB_ATOM_NONE;
    xcb_atom_t m_active = XCB_ATOM_NONE;
};

} // namespace

bool available()
{
    return connection() != nullptr;
}

// A manager that follows the window manager hints names a window of its own in this property. It
// is read on each call, as a manager can start or end while the program runs.
bool managerRuns()
{
    xcb_connection_t *c = connection();
    return c != nullptr && !rootWindows(c, atoms(c).supportingWmCheck, 1).isEmpty();
}

quint32 inputFocus()
{
    xcb_connection_t *c = connection();
    if (c == nullptr)
        return 0;
    Owned<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &free);
    // The value need not be a window: X also uses 0 for no focus and 1 for focus that follows the
    // pointer.
    return focus ? focus->focus : 0;
}

quint32 root()
{
    xcb_connection_t *c = connection();
    return c != nullptr ? rootWindow(c) : 0;
}

quint32 activeWindow()
{
    xcb_connection_t *c = connection();
    if (c == nullptr)
        return 0;
    const QList<quint32> active = rootWindows(c, atoms(c).activeWindow, 1);
    return active.isEmpty() ? 0 : active.first();
}

QList<quint32> stacking()
{
    xcb_connection_t *c = connection();
    // The hints define this list as running from the bottom window to the top one.
    return c != nullptr ? rootWindows(c, atoms(c).clientListStacking, 4096) : QList<quint32>();
}

quint32 windowUnderPointer()
{
    xcb_connection_t *c = connection();
    if (c == nullptr || rootWindow(c) == XCB_WINDOW_NONE)
        return 0;
    Owned<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, rootWindow(c)), nullptr),
                                             &free);
    // `child` is the root's direct child under the pointer, often the manager's frame rather than
    // the window inside it, and zero over the bare root.
    return pointer && pointer->same_screen ? pointer->child : 0;
}

// True means that the request was sent; the manager may still decline it. `window` must not be
// null.
bool requestActivation(QWidget *window, Source source, quint32 time)
{
    xcb_connection_t *c = connection();
    const QWindow *handle = window->windowHandle();
    // The handle is tested before winId() is used below, since winId() would create a native
    // window where none exists. managerRuns() comes last because it waits for the server.
    if (c == nullptr || handle == nullptr || !handle->isExposed() || !managerRuns())
        return false;
    const xcb_atom_t activeWindow = atoms(c).activeWindow;
    if (activeWindow == XCB_ATOM_NONE)
        return false;
    const QWindow *focus = QGuiApplication::focusWindow();
    // The message carries who asks, the time of the user's action and the program's window that
    // has the focus now, or none.
    tellManager(c, xcb_window_t(window->winId()), activeWindow,
                {quint32(source), time, focus != nullptr ? quint32(focus->winId()) : quint32(XCB_NONE)});
    return true;
}

bool stackBelow(QWidget *window, quint32 sibling)
{
    xcb_connection_t *c = connection();
    const QWindow *handle = window->windowHandle();
    if (c == nullptr || handle == nullptr || !handle->isExposed() || sibling == 0 || !managerRuns())
        return false;
    // The window and `sibling` sit in frames of the manager's, not side by
    // side: the request goes to the manager as it would have been
    // redirected to it (as the conventions between clients and managers
    // have a client restack a framed window).
    xcb_configure_request_event_t request{};
    request.response_type = XCB_CONFIGURE_REQUEST;
    request.stack_mode = XCB_STACK_MODE_BELOW;
    request.parent = rootWindow(c);
    request.window = xcb_window_t(window->winId());
    request.sibling = sibling;
    // The manager heeds only the fields named here. Without the sibling bit the request would mean
    // below all windows, not just below `sibling`.
    request.value_mask = XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE;
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&request));
    xcb_flush(c);
    return true;
}

bool createdByProgram(quint32 window)
{
    xcb_connection_t *c = connection();
    if (c == nullptr || window == 0)
        return false;
    const xcb_setup_t *setup = xcb_get_setup(c);
    // The server gives each client a base, and a mask of the bits it may vary, for its ids. With
    // base 0x2400000 and mask 0x1fffff, window 0x2400007 reduces to the base and is the program's
    // own; 0x2600007 reduces to 0x2600000 and is not.
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

void setInputFocus(quint32 window)
{
    if (xcb_connection_t *c = connection()) {
        // Goes straight to the server, past the manager. If the window later stops being viewable,
        // the focus passes to its parent. A refusal by the server is not reported to the caller.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

quint32 userTime()
{
    return s_userTime;
}

// The caller owns the filter and must keep it for as long as it wants the callbacks; destroying it
// takes it out of the application. Both callbacks must be callable, as they are run without a
// test.
std::unique_ptr<QAbstractNativeEventFilter> watchRoot(std::function<void()> changed,
                                                      std::function<void()> keyboardMoved)
{
    xcb_connection_t *c = connection();
    if (c == nullptr)
        return nullptr;
    const xcb_window_t r = rootWindow(c);
    if (r == XCB_WINDOW_NONE)
        return nullptr;
    // Setting an event mask replaces the connection's whole mask for that window, and the
    // connection is Qt's too. So the present mask is read first, and nothing is changed if that
    // fails.
    Owned<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, r), nullptr), &free);
    if (!attributes)
        return nullptr;
    // Keeping what Qt asked for of the root.
    const quint32 mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, r, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    auto watch = std::make_unique<RootWatch>(c, std::move(changed), std::move(keyboardMoved));
    qGuiApp->installNativeEventFilter(watch.get());
    return watch;
}

} // namespace vx::XServer
