#include "platform/frontwindow.h"
#include "platform/prompts.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <xcb/xcb.h>

namespace vx::FrontWindow {

namespace {

// The window `window` is shown over (a question's, a sheet's), nullptr for
// a window of its own.
QWidget *ownerOf(const QWidget *window)
{
    const QWidget *parent = window->parentWidget();
    return parent != nullptr ? parent->window() : nullptr;
}

// Whether `window` is `other` or shown over it, at any depth.
bool belongsTo(const QWidget *window, const QWidget *other)
{
    for (const QWidget *w = window; w != nullptr; w = ownerOf(w))
        if (w == other)
            return true;
    return false;
}

// Windows that stay where they are: menus, tips and the like.  (A tool
// panel comes in front with its window, above it.)
bool staysWhereItIs(const QWidget *window)
{
    switch (window->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        return false;
    default:
        return true;
    }
}

// Window properties: the order in which the windows last had the keyboard
// and were first shown (each a running number, higher is later).
constexpr const char *kKeyboardRank = "vxKeyboardRank";
constexpr const char *kShownRank = "vxShownRank";

// The program's connection to the X server, nullptr when not on X11.
xcb_connection_t *xConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The root window of `window`'s screen, XCB_WINDOW_NONE when the server
// does not answer.
xcb_window_t rootOf(xcb_connection_t *c, const QWidget *window)
{
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(window->winId())), nullptr), &free);
    return tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Asks the window manager to give the keyboard to `window`, a window of
// the program on the screen, and raise it, as a pager asks at the user's
// request: Qt's own request was seen to go unanswered when the manager had
// just given the keyboard elsewhere (to the next window of its focus order
// when a question closed).  False when there is no manager on X11 to ask.
bool askManagerToActivate(QWidget *window)
{
    xcb_connection_t *c = xConnection();
    const QWindow *handle = window->windowHandle();
    if (c == nullptr || handle == nullptr || !handle->isExposed())
        return false;
    const auto xWindow = xcb_window_t(window->winId());
    const xcb_window_t root = rootOf(c, window);
    if (root == XCB_WINDOW_NONE)
        return false;
    // A manager announces itself on the root window.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> check(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, internAtom(c, "_NET_SUPPORTING_WM_CHECK"),
                                                   XCB_ATOM_WINDOW, 0, 1),
                               nullptr),
        &free);
    const xcb_atom_t activeWindow = internAtom(c, "_NET_ACTIVE_WINDOW");
    if (!check || xcb_get_property_value_length(check.get()) == 0 || activeWindow == XCB_ATOM_NONE)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xWindow;
    event.type = activeWindow;
    event.data.data32[0] = 2; // a request of the user's, through a pager
    event.data.data32[1] = XCB_CURRENT_TIME;
    const QWidget *active = QApplication::activeWindow();
    event.data.data32[2] = active != nullptr ? quint32(active->winId()) : quint32(XCB_NONE);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(c);
    return true;
}

// The newest modal dialog shown over `window` (at any depth) that is on the
// screen, nullptr when there is none.
QWidget *modalOver(const QWidget *window)
{
    QWidget *newest = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w == window || !w->isVisible() || w->windowModality() == Qt::NonModal || !belongsTo(w, window) ||
            w->windowHandle() == nullptr || !w->windowHandle()->isExposed())
            continue;
        if (newest == nullptr ||
            w->property(kShownRank).toULongLong() > newest->property(kShownRank).toULongLong())
            newest = w;
    }
    return newest;
}

// Qt took `window` for the active window though a modal dialog over it
// holds the keyboard (the manager gave `window` the keyboard for a moment,
// while the dialog was not on the screen yet): Qt sends the keys to the
// blocked window, where they go nowhere.  The keyboard goes to `window` and
// on to the dialog again, so that Qt hears of it.
void giveKeyboardToModalOver(QWidget *window, QWidget *modal)
{
    if (xcb_connection_t *c = xConnection()) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    FrontWindow::raise(modal);
    if (!askManagerToActivate(modal))
        modal->activateWindow();
}

// On X11: whether one of the program's windows stands above the one with
// the keyboard, as the window manager stacks them (_NET_CLIENT_LIST_STACKING):
// not counting the windows shown over the window with the keyboard or over
// the window it is shown over (its questions, its tool panels), other
// windows' tool panels, nor minimised windows.
bool windowAboveTheKeyboard(QWidget *active)
{
    xcb_connection_t *c = xConnection();
    if (c == nullptr)
        return false;
    const xcb_window_t root = rootOf(c, active);
    if (root == XCB_WINDOW_NONE)
        return false;
    static const xcb_atom_t stackingAtom = internAtom(c, "_NET_CLIENT_LIST_STACKING");
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> stacking(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, stackingAtom, XCB_ATOM_WINDOW, 0, 4096),
                               nullptr),
        &free);
    if (!stacking || stacking->format != 32)
        return false;
    const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(stacking.get()));
    const int count = xcb_get_property_value_length(stacking.get()) / 4;
    // The bottom of the windows that stand together with the active one.
    QWidget *bottom = active;
    while (ownerOf(bottom) != nullptr)
        bottom = ownerOf(bottom);
    QHash<xcb_window_t, QWidget *> ours;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && w->testAttribute(Qt::WA_WState_Created))
            ours.insert(xcb_window_t(w->winId()), w);
    bool passedBottom = false;
    for (int i = 0; i < count; ++i) {
        QWidget *w = ours.value(ids[i]);
        if (w == nullptr)
            continue;
        if (w == bottom) {
            passedBottom = true;
            continue;
        }
        // Another window's tool panel may stand above: the panels stay
        // above their windows.
        if (passedBottom && !belongsTo(w, bottom) && !staysWhereItIs(w) && w->windowType() != Qt::Tool)
            return true;
    }
    return false;
}

// On X11: the window of the program that has the keyboard as the X server
// has it, nullptr when it is none of the program's.  (Qt's active window
// may lag behind: Qt does not take a window for active when the keyboard
// comes to it while a modal dialog over it holds the keyboard, and the
// dialog may not get it, being not yet on the screen.)
QWidget *keyboardWindow()
{
    xcb_connection_t *c = xConnection();
    if (c == nullptr)
        return nullptr;
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &free);
    if (!focus || focus->focus == XCB_WINDOW_NONE)
        return nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->testAttribute(Qt::WA_WState_Created) && xcb_window_t(w->winId()) == focus->focus)
            return w;
    return nullptr;
}

// Hears on X11 when the window manager stacks the windows anew or gives
// the keyboard to another window, so that the window with the keyboard
// goes back in front when another of the program's windows was raised
// over it, and a modal dialog gets the keyboard that went to the window
// under it.
class StackingWatch : public QAbstractNativeEventFilter {
public:
    explicit StackingWatch(std::function<void()> restacked) : m_restacked(std::move(restacked)) {}

    // Also hears of the root window's properties (keeping what Qt asked
    // for); false when this is not X11.
    bool start()
    {
        xcb_connection_t *c = xConnection();
        if (c == nullptr)
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr), &free);
        if (!attributes)
            return false;
        const quint32 mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        m_stacking = internAtom(c, "_NET_CLIENT_LIST_STACKING");
        m_active = internAtom(c, "_NET_ACTIVE_WINDOW");
        m_root = root;
        xcb_flush(c);
        return m_stacking != XCB_ATOM_NONE;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (property->window == m_root && (property->atom == m_stacking || property->atom == m_active))
            m_restacked();
        return false;
    }

private:
    std::function<void()> m_restacked;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_stacking = XCB_ATOM_NONE;
    xcb_atom_t m_active = XCB_ATOM_NONE;
};

// Raises the window with the keyboard, unless the program asked for
// another window to have it a moment ago: the manager may not have done
// that yet.  Numbers the windows as they get the keyboard and as they
// first show.
class KeyboardInFront : public QObject {
public:
    static KeyboardInFront &shared()
    {
        static auto *instance = new KeyboardInFront(qApp);
        return *instance;
    }

    void install()
    {
        if (m_installed)
            return;
        qApp->installEventFilter(this);
        m_installed = true;
        auto watch = std::make_unique<StackingWatch>([this] { restacked(); });
        if (watch->start()) {
            qApp->installNativeEventFilter(watch.get());
            m_stackingWatch = std::move(watch);
        }
    }

    // The program asked for `window` to get the keyboard.
    void asked(QWidget *window)
    {
        m_asked = window;
        m_askedAfterShown = m_shown;
        // A manager that has not done it by then will not: the window that
        // has the keyboard then comes in front.
        m_askedExpiry.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show) {
            if (widget->isWindow() && widget->property(kShownRank).isNull())
                widget->setProperty(kShownRank, ++m_shown);
            return false;
        }
        // Sent to every widget of the active window, and to the panels
        // over it: the active window itself is the one.
        if (event->type() != QEvent::WindowActivate || widget != QApplication::activeWindow())
            return false;
        ++m_keyboard;
        for (QWidget *w = widget; w != nullptr; w = ownerOf(w))
            w->setProperty(kKeyboardRank, m_keyboard);
        if (waitingForAnother(widget))
            return false; // the manager's own choice: what was asked comes next
        m_asked = nullptr;
        m_askedExpiry.stop();
        // Once the events of the moment are through: the manager may be
        // passing the keyboard on already.
        QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(widget)] {
            if (window && window == QApplication::activeWindow()) {
                // A few times at most in a row: the keyboard may not stay.
                QWidget *modal = modalOver(window);
                if (modal != nullptr && m_modalMoves < 3) {
                    ++m_modalMoves;
                    giveKeyboardToModalOver(window, modal);
                    return;
                }
                if (modal == nullptr)
                    m_modalMoves = 0;
            }
            raiseIfActive(window);
        });
        return false;
    }

private:
    // The manager stacked the windows anew: once the moment's events are
    // through, the window with the keyboard goes back in front if another
    // of the program's windows stands above it (a few times a second at
    // most, should something keep raising that one).
    void restacked()
    {
        if (m_restackCheck)
            return;
        m_restackCheck = true;
        QTimer::singleShot(0, this, [this] {
            m_restackCheck = false;
            QWidget *active = keyboardWindow();
            if (active == nullptr || m_asked || staysWhereItIs(active) || active->isMinimized())
                return;
            QWidget *modal = modalOver(active);
            if (modal == nullptr && !windowAboveTheKeyboard(active))
                return;
            if (!m_restackWindow.isValid() || m_restackWindow.elapsed() > 1000) {
                m_restackWindow.start();
                m_restackRaises = 0;
            }
            if (++m_restackRaises > 3)
                return;
            if (modal != nullptr) {
                FrontWindow::raise(modal);
                askManagerToActivate(modal);
            } else {
                FrontWindow::raise(active);
            }
        });
    }

    explicit KeyboardInFront(QObject *parent) : QObject(parent)
    {
        m_askedExpiry.setSingleShot(true);
        m_askedExpiry.setInterval(500);
        connect(&m_askedExpiry, &QTimer::timeout, this, [this] {
            m_asked = nullptr;
            raiseIfActive(QApplication::activeWindow());
            restacked();
        });
    }

    // Whether `active` got the keyboard while the program waits for another
    // window to have it: not that window or one over it, nor a window shown
    // since (the program's own next step).
    bool waitingForAnother(const QWidget *active) const
    {
        return m_asked && m_asked->isVisible() && !m_asked->isMinimized() && !belongsTo(active, m_asked) &&
               active->property(kShownRank).toULongLong() <= m_askedAfterShown;
    }

    void raiseIfActive(QWidget *window)
    {
        if (window == nullptr || window != QApplication::activeWindow() || m_asked || staysWhereItIs(window) ||
            window->isMinimized() || window->testAttribute(Qt::WA_DontShowOnScreen))
            return;
        FrontWindow::raise(window);
    }

    bool m_installed = false;
    QPointer<QWidget> m_asked;
    quint64 m_askedAfterShown = 0;
    QTimer m_askedExpiry;
    int m_modalMoves = 0;
    std::unique_ptr<StackingWatch> m_stackingWatch;
    bool m_restackCheck = false;
    QElapsedTimer m_restackWindow;
    int m_restackRaises = 0;
    quint64 m_keyboard = 0;
    quint64 m_shown = 0;
};

// Gives the keyboard back to the window a dialog was shown over when the
// dialog hides with the keyboard.
class KeyboardBack : public QObject {
public:
    static constexpr const char *kName = "vxKeyboardBack";

    explicit KeyboardBack(QWidget *dialog) : QObject(dialog)
    {
        setObjectName(QLatin1String(kName));
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Hide || event->spontaneous() || watched != parent())
            return false;
        auto *dialog = static_cast<QWidget *>(watched);
        QWidget *owner = ownerOf(dialog);
        if (owner == nullptr || !owner->isVisible() || owner->isMinimized())
            return false;
        // The user answered it, or it went while the keyboard was nowhere
        // in the program; not when the user works in another window.
        QWidget *active = QApplication::activeWindow();
        if (active == nullptr || belongsTo(dialog, active) || belongsTo(active, dialog))
            activate(owner);
        return false;
    }
};


// Raises its window once it is first exposed (the manager mapped it) and
// once it is activated; goes with the activation or when the window hides.
class RaiseWhenMapped : public QObject {
public:
    static constexpr const char *kName = "vxRaiseWhenMapped";

    explicit RaiseWhenMapped(QWidget *window) : QObject(window), m_window(window)
    {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
        if (QWindow *handle = window->windowHandle()) {
            m_handle = handle;
            handle->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_window.isNull())
            return false;
        // A question that came up since keeps the front.
        if (DesktopPrompts::questionShownSince(m_asked)) {
            finish();
            return false;
        }
        switch (event->type()) {
        case QEvent::Expose:
            if (watched == m_handle && !m_exposed && m_handle->isExposed()) {
                m_exposed = true;
                m_window->raise();
            }
            break;
        case QEvent::WindowActivate:
            if (watched == m_window.data()) {
                m_window->raise();
                finish();
            }
            break;
        case QEvent::Hide:
            if (watched == m_window.data())
                finish();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void finish()
    {
        m_window->removeEventFilter(this);
        if (m_handle)
            m_handle->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    quint64 m_asked = DesktopPrompts::questionsShown();
    bool m_exposed = false;
};

} // namespace

void show(QWidget *window)
{
    if (window == nullptr)
        return;
    const bool active = window->isVisible() && window->isActiveWindow();
    window->show();
    if (!active &&
        window->findChild<QObject *>(QLatin1String(RaiseWhenMapped::kName), Qt::FindDirectChildrenOnly) == nullptr)
        new RaiseWhenMapped(window);
    activate(window);
}

void showAsked(QWidget *window, quint64 asked)
{
    if (window == nullptr)
        return;
    if (window->isVisible() || !DesktopPrompts::questionShownSince(asked)) {
        show(window);
        return;
    }
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    // Once the window is on its way to the screen, the questions go over
    // it again (the manager may stack a new window on top all the same).
    QTimer::singleShot(0, window, [asked] { DesktopPrompts::raiseQuestionsShownSince(asked); });
}

void raise(QWidget *window)
{
    if (window == nullptr)
        return;
    QList<QWidget *> chain;
    for (QWidget *w = window; w != nullptr; w = ownerOf(w))
        chain.prepend(w);
    for (QWidget *w : std::as_const(chain))
        w->raise();
}

void activate(QWidget *window)
{
    if (window == nullptr)
        return;
    KeyboardInFront::shared().asked(window);
    raise(window);
    if (!askManagerToActivate(window))
        window->activateWindow();
}

void keepKeyboardInFront()
{
    KeyboardInFront::shared().install();
}

void returnKeyboardWhenClosed(QWidget *dialog)
{
    if (dialog != nullptr &&
        dialog->findChild<QObject *>(QLatin1String(KeyboardBack::kName), Qt::FindDirectChildrenOnly) == nullptr)
        new KeyboardBack(dialog);
}

QWidget *cameFrom(const QWidget *window)
{
    QWidget *before = nullptr;
    quint64 latest = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const quint64 rank = w->property(kKeyboardRank).toULongLong();
        if (rank > latest && w->isVisible() && !w->isMinimized() && w->windowType() != Qt::Popup &&
            w->windowType() != Qt::ToolTip && !belongsTo(w, window)) {
            before = w;
            latest = rank;
        }
    }
    return before;
}

QList<QWidget *> frontToBack(QList<QWidget *> windows)
{
    const auto rank = [](const QWidget *w, const char *name) { return w->property(name).toULongLong(); };
    std::stable_sort(windows.begin(), windows.end(), [&rank](const QWidget *a, const QWidget *b) {
        if (rank(a, kKeyboardRank) != rank(b, kKeyboardRank))
            return rank(a, kKeyboardRank) > rank(b, kKeyboardRank);
        return rank(a, kShownRank) > rank(b, kShownRank);
    });
    return windows;
}

} // namespace vx::FrontWindow
