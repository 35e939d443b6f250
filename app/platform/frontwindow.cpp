#include "platform/frontwindow.h"
#include "platform/prompts.h"
#include "platform/xserver.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>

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

// The window a popup (a menu, a list that drops down) was opened over,
// nullptr when it was opened over none: the first window of its chain
// that is no popup.
QWidget *popupOwner(const QWidget *popup)
{
    for (QWidget *w = ownerOf(popup); w != nullptr; w = ownerOf(w))
        if (w->windowType() != Qt::Popup)
            return w;
    return nullptr;
}

// Window properties: the order in which the windows last had the keyboard
// and were first shown (each a running number, higher is later).
constexpr const char *kKeyboardRank = "vxKeyboardRank";
constexpr const char *kShownRank = "vxShownRank";
// The order in which modal windows were last shown, as the toolkit orders
// them (a running number, higher is later).
constexpr const char *kModalRank = "vxModalRank";
// Set on a dialog while it is hidden only to be shown again.
constexpr const char *kReopening = "vxReopening";

// Where the keyboard is: in a window of the program, in no window, or in
// another application's.
enum class Keyboard { InProgram, Nowhere, Elsewhere };

// The top-level window of the program that is the X window `xWindow`,
// nullptr when it is none of them.
QWidget *programWindow(quint32 xWindow)
{
    if (xWindow == 0)
        return nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->testAttribute(Qt::WA_WState_Created) && quint32(w->winId()) == xWindow)
            return w;
    return nullptr;
}

// Whether the X window `xWindow` is one of the program's, or lies in one
// (shown or not: the keyboard may be on its way from a window that went).
bool inProgram(quint32 xWindow)
{
    return XServer::createdByProgram(xWindow);
}

// As the X server and its window manager have it.  Without X the program
// knows only its own windows: the keyboard is in one of them or nowhere.
Keyboard whereIsTheKeyboard()
{
    if (!XServer::available())
        return QApplication::activeWindow() != nullptr ? Keyboard::InProgram : Keyboard::Nowhere;
    const quint32 focus = XServer::inputFocus();
    if (focus != XServer::kPointerRoot && inProgram(focus))
        return Keyboard::InProgram;
    if (XServer::managerRuns()) {
        // The manager keeps the keyboard in a window of its own while no
        // window it manages has it.
        const quint32 active = XServer::activeWindow();
        if (active == 0)
            return Keyboard::Nowhere;
        return inProgram(active) ? Keyboard::InProgram : Keyboard::Elsewhere;
    }
    if (focus == 0 || focus == XServer::root())
        return Keyboard::Nowhere;
    if (focus == XServer::kPointerRoot) {
        const quint32 under = XServer::windowUnderPointer();
        if (under == 0)
            return Keyboard::Nowhere;
        return inProgram(under) ? Keyboard::InProgram : Keyboard::Elsewhere;
    }
    return Keyboard::Elsewhere;
}

// The marks of the requests from outside (a start, files handed over) that
// are held: each stands until a window of the program has the keyboard.
struct RequestMark {
    bool standing = true;
};
QList<RequestMark *> s_requestMarks;
// The mark of the request being carried out at the moment (held by it).
OutsideRequest s_requestInForce;

// Whether the user asked for the program from outside, and what was asked
// is still on its way.
bool askedFromOutsideNow()
{
    return std::any_of(s_requestMarks.cbegin(), s_requestMarks.cend(),
                       [](const RequestMark *mark) { return mark->standing; });
}

// A window of the program has the keyboard: what the requests asked for has
// come forward.
void requestsAnswered()
{
    for (RequestMark *mark : std::as_const(s_requestMarks))
        mark->standing = false;
}

// Whether the program may bring its windows forward now: the user works in
// it, nobody has the keyboard, or the user asked for it from outside.
// Never while the user works in another application.
bool mayComeForward(Keyboard where)
{
    return where != Keyboard::Elsewhere || askedFromOutsideNow();
}

// Raises `window` with the windows it is shown over, the lowest first.
void raiseChain(QWidget *window)
{
    QList<QWidget *> chain;
    for (QWidget *w = window; w != nullptr; w = ownerOf(w))
        chain.prepend(w);
    for (QWidget *w : std::as_const(chain))
        w->raise();
}

// Asks the window manager to give the keyboard to `window`, a window of
// the program on the screen, and raise it.  While the user works in the
// program (or asked for it from outside) the request is the user's, as a
// pager makes it: Qt's own request was seen to go unanswered when the
// manager had just given the keyboard elsewhere (to the next window of its
// focus order when a question closed).  While nobody has the keyboard it
// is the program's own, with the time of the user's last input in it, and
// the manager judges.  False when there is no manager on X11 to ask.
bool askManagerToActivate(QWidget *window, Keyboard where)
{
    if (where == Keyboard::Nowhere && !askedFromOutsideNow())
        return XServer::requestActivation(window, XServer::Source::Application, XServer::userTime());
    return XServer::requestActivation(window, XServer::Source::User, 0);
}

// Set on a popup opened over no window: the window that had the keyboard
// when it opened.
constexpr const char *kPopupOver = "vxPopupOver";

// Closes the open popups (menus, lists that drop down, at any depth) of
// every window but `window`, the one that gets the keyboard (nullptr: a
// window of another application).  An open popup keeps the keyboard (the
// program grabs it), so the window that gets it would not hear a key.
void closeMenusAwayFrom(const QWidget *window)
{
    while (QWidget *popup = QApplication::activePopupWidget()) {
        // (The window a popup was opened over may have gone since: only
        // its address is compared.)
        const QWidget *owner = popupOwner(popup);
        const quintptr over = owner != nullptr ? quintptr(owner) : popup->property(kPopupOver).value<quintptr>();
        if (window != nullptr && over == quintptr(window))
            return;
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            return; // it refused to close
    }
}

// Gives `window` the keyboard and raises it, as activate() does once it
// may.
void bringForward(QWidget *window, Keyboard where)
{
    closeMenusAwayFrom(window);
    raiseChain(window);
    if (!askManagerToActivate(window, where))
        window->activateWindow();
}

// Whether the modal window `modal` keeps the keys from `window`, as the
// toolkit has it: application-modal, or window-modal over a window that
// `window` is or is shown over.  (Not when `window` is `modal` or shown
// over it: asked of the modal windows in their order only.)
bool keepsKeysFrom(const QWidget *modal, const QWidget *window)
{
    if (modal->windowModality() == Qt::ApplicationModal)
        return true;
    for (const QWidget *w = window; w != nullptr; w = ownerOf(w))
        for (const QWidget *m = ownerOf(modal); m != nullptr; m = ownerOf(m))
            if (m == w)
                return true;
    return false;
}

// The window that gets the keys typed while `window` has the keyboard:
// `window` itself, or the modal window that keeps them from it.  The
// toolkit asks its modal windows from the one shown last (kModalRank):
// of two dialogs over one window, the later one has the keys, and the
// earlier one is blocked as its window is.  A blocked window given the
// keyboard drops every key.
QWidget *keyTaker(QWidget *window)
{
    QList<QWidget *> modals;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowModality() != Qt::NonModal && !staysWhereItIs(w))
            modals.append(w);
    std::stable_sort(modals.begin(), modals.end(), [](const QWidget *a, const QWidget *b) {
        return a->property(kModalRank).toULongLong() > b->property(kModalRank).toULongLong();
    });
    QWidget *taker = window;
    // (Each step goes to a modal window that keeps the keys from the one
    // before; once through the list at most.)
    for (qsizetype step = 0; step <= modals.size(); ++step) {
        QWidget *keeper = nullptr;
        for (QWidget *m : std::as_const(modals)) {
            if (belongsTo(taker, m))
                break; // the later ones leave `taker` alone
            if (keepsKeysFrom(m, taker)) {
                keeper = m;
                break;
            }
        }
        if (keeper == nullptr)
            return taker;
        taker = keeper;
    }
    return taker;
}

// The modal window on the screen that has the keys while `window` has the
// keyboard, nullptr when `window` has them itself (or that window is not
// on the screen yet).
QWidget *modalOver(QWidget *window)
{
    QWidget *taker = keyTaker(window);
    if (taker == window || taker->windowHandle() == nullptr || !taker->windowHandle()->isExposed())
        return nullptr;
    return taker;
}

// Qt took `window` for the active window though a modal dialog over it
// holds the keyboard (the manager gave `window` the keyboard for a moment,
// while the dialog was not on the screen yet): Qt sends the keys to the
// blocked window, where they go nowhere.  The keyboard goes to `window` and
// on to the dialog again, so that Qt hears of it.
void giveKeyboardToModalOver(QWidget *window, QWidget *modal)
{
    XServer::setInputFocus(quint32(window->winId()));
    bringForward(modal, Keyboard::InProgram);
}

// On X11: whether one of the program's windows stands above the one with
// the keyboard, as the window manager stacks them (_NET_CLIENT_LIST_STACKING):
// not counting the windows shown over the window with the keyboard or over
// the window it is shown over (its questions, its tool panels), other
// windows' tool panels, nor minimised windows.
bool windowAboveTheKeyboard(QWidget *active)
{
    const QList<quint32> ids = XServer::stacking();
    // The bottom of the windows that stand together with the active one.
    QWidget *bottom = active;
    while (ownerOf(bottom) != nullptr)
        bottom = ownerOf(bottom);
    QHash<quint32, QWidget *> ours;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && w->testAttribute(Qt::WA_WState_Created))
            ours.insert(quint32(w->winId()), w);
    bool passedBottom = false;
    for (quint32 id : ids) {
        QWidget *w = ours.value(id);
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
    return XServer::available() ? programWindow(XServer::inputFocus()) : nullptr;
}

// The window that comes in front when `window` goes: the one the user came
// from, else the one shown last.
QWidget *nextInFront(const QWidget *window)
{
    QList<QWidget *> others;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && !staysWhereItIs(w) && !w->testAttribute(Qt::WA_DontShowOnScreen) &&
            !belongsTo(w, window))
            others.append(w);
    others = frontToBack(others);
    return others.isEmpty() ? nullptr : others.first();
}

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
        m_rootWatch = XServer::watchRoot(
            [this] {
                restacked();
                keyboardMoved();
            },
            [this] { keyboardMoved(); });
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
            if (widget->isWindow() && widget->windowModality() != Qt::NonModal)
                widget->setProperty(kModalRank, ++m_modalShown);
            if (widget->windowType() == Qt::Popup && popupOwner(widget) == nullptr)
                widget->setProperty(kPopupOver, QVariant::fromValue(quintptr(QApplication::activeWindow())));
            return false;
        }
        if (event->type() == QEvent::Hide) {
            if (widget->isWindow() && !event->spontaneous() && !staysWhereItIs(widget))
                hidden(widget);
            return false;
        }
        // Sent to every widget of the active window, and to the panels
        // over it: the active window itself is the one.
        if (event->type() != QEvent::WindowActivate || widget != QApplication::activeWindow())
            return false;
        requestsAnswered();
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
    // `window` goes.  Where no window manager hands the keyboard on, the X
    // server leaves it nowhere (on the root window) when the window that
    // had it goes: if `window` or one over it was the last of the program
    // to have it, it goes to the window the user came from (or, where the
    // user was in no other, the one in front).
    void hidden(QWidget *window)
    {
        if (!XServer::available())
            return;
        const quint64 rank = window->property(kKeyboardRank).toULongLong();
        if (rank == 0)
            return;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->property(kKeyboardRank).toULongLong() > rank && !belongsTo(w, window))
                return;
        // Once the server has taken the window off the screen.
        QTimer::singleShot(0, this, [back = QPointer<QWidget>(nextInFront(window))] {
            if (back && back->isVisible() && !back->isMinimized() && !XServer::managerRuns() &&
                whereIsTheKeyboard() == Keyboard::Nowhere)
                activate(back);
        });
    }

    // On X11 the keyboard moved to another window, or the manager made
    // another window active: once the moment's events are through, the
    // open menus of the program's other windows close, as menus do on
    // every desktop (a menu grabs the keyboard, and would keep every key
    // from the window the user went to).  Not while the keyboard is nowhere.
    void keyboardMoved()
    {
        if (m_menuCheck || QApplication::activePopupWidget() == nullptr)
            return;
        m_menuCheck = true;
        QTimer::singleShot(0, this, [this] {
            m_menuCheck = false;
            if (QApplication::activePopupWidget() == nullptr)
                return;
            const quint32 focus = XServer::inputFocus();
            if (focus == 0 || focus == XServer::kPointerRoot || focus == XServer::root())
                return;
            if (inProgram(focus)) {
                QWidget *window = programWindow(focus);
                if (window == nullptr || staysWhereItIs(window))
                    return;
                closeMenusAwayFrom(window);
                // Qt heard of the window's activation while the menu was
                // open, and ignored it then.
                if (QApplication::activePopupWidget() == nullptr && QApplication::activeWindow() != window &&
                    QGuiApplication::focusWindow() == window->windowHandle())
                    QApplication::setActiveWindow(window);
                return;
            }
            // The manager keeps the keyboard in a window of its own while no
            // window it manages has it.
            if (XServer::managerRuns() && XServer::activeWindow() == 0)
                return;
            closeMenusAwayFrom(nullptr);
        });
    }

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
            if (modal != nullptr)
                bringForward(modal, Keyboard::InProgram);
            else
                raiseChain(active);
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
        raiseChain(window);
    }

    bool m_installed = false;
    QPointer<QWidget> m_asked;
    quint64 m_askedAfterShown = 0;
    QTimer m_askedExpiry;
    int m_modalMoves = 0;
    std::unique_ptr<QAbstractNativeEventFilter> m_rootWatch;
    bool m_restackCheck = false;
    bool m_menuCheck = false;
    QElapsedTimer m_restackWindow;
    int m_restackRaises = 0;
    quint64 m_keyboard = 0;
    quint64 m_shown = 0;
    quint64 m_modalShown = 0;
};

// Gives `window` the keyboard, raised, where the keyboard is `where`; or,
// where a modal window keeps the keys from it, that window (the keys
// typed in `window` would go nowhere).
void activateAt(QWidget *window, Keyboard where)
{
    window = keyTaker(window);
    KeyboardInFront::shared().asked(window);
    bringForward(window, where);
}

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
        if (event->type() != QEvent::Hide || event->spontaneous() || watched != parent() ||
            watched->property(kReopening).toBool())
            return false;
        auto *dialog = static_cast<QWidget *>(watched);
        QWidget *owner = ownerOf(dialog);
        if (owner == nullptr || !owner->isVisible() || owner->isMinimized())
            return false;
        // The user answered it, or it went while nobody had the keyboard;
        // not when the user works in another window, of the program or of
        // another application.
        const Keyboard where = whereIsTheKeyboard();
        if (!mayComeForward(where))
            return false;
        QWidget *active = QApplication::activeWindow();
        if (active == nullptr || belongsTo(dialog, active) || belongsTo(active, dialog))
            activateAt(owner, where);
        return false;
    }
};


// Places its window once it is first exposed (the manager mapped it):
// in front (raised, and raised again once activated), or behind the
// window of another application that has the keyboard.  Goes with the
// activation or when the window hides.
class PlaceWhenMapped : public QObject {
public:
    static constexpr const char *kName = "vxPlaceWhenMapped";
    enum class Place { InFront, BehindTheKeyboard };

    PlaceWhenMapped(QWidget *window, Place place) : QObject(window), m_window(window), m_place(place)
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
        if (m_place == Place::InFront && DesktopPrompts::questionShownSince(m_asked)) {
            finish();
            return false;
        }
        switch (event->type()) {
        case QEvent::Expose:
            if (watched == m_handle && !m_exposed && m_handle->isExposed()) {
                m_exposed = true;
                if (m_place == Place::InFront) {
                    m_window->raise();
                } else {
                    // The manager may have put it on top all the same.
                    const quint32 active = XServer::activeWindow();
                    if (active != 0 && !inProgram(active))
                        XServer::stackBelow(m_window, active);
                    finish();
                }
            }
            break;
        case QEvent::WindowActivate:
            if (watched == m_window.data()) {
                if (m_place == Place::InFront)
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
    Place m_place;
    quint64 m_asked = DesktopPrompts::questionsShown();
    bool m_exposed = false;
};

// A dialog shown without the keyboard and not modal while the user worked
// in another application: once the user is back in the window it belongs
// to (or in the dialog itself), it opens again, modal over that window,
// with the keyboard.
class ModalWhenBack : public QObject {
public:
    explicit ModalWhenBack(QDialog *dialog) : QObject(dialog), m_dialog(dialog)
    {
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &ModalWhenBack::check);
    }

private:
    void check()
    {
        QWidget *owner = ownerOf(m_dialog);
        QWidget *active = QApplication::activeWindow();
        if (owner == nullptr || active == nullptr || !belongsTo(active, owner))
            return;
        QPointer<QDialog> dialog = m_dialog;
        deleteLater();
        if (!dialog->isVisible())
            return;
        // A window's modality changes only while it is hidden; the hide is
        // no answer, and gives no keyboard back.
        dialog->setProperty(kReopening, true);
        dialog->hide();
        dialog->setProperty(kReopening, false);
        dialog->open();
        activate(dialog);
    }

    QDialog *m_dialog;
};

// Shows `window` without the keyboard; one already shown stays where it
// is.  Where another application has the keyboard (`where`), the window
// goes behind that application's window; else the manager puts it where
// it puts a window that does not take the keyboard.
void showWithoutKeyboard(QWidget *window, Keyboard where)
{
    if (window->isVisible())
        return;
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (where == Keyboard::Elsewhere)
        new PlaceWhenMapped(window, PlaceWhenMapped::Place::BehindTheKeyboard);
}

// Whether another application has the keyboard and the user did not ask
// for the program from outside.
bool keyboardElsewhere(Keyboard where)
{
    return !mayComeForward(where);
}

} // namespace

void show(QWidget *window)
{
    if (window == nullptr)
        return;
    const Keyboard where = whereIsTheKeyboard();
    if (keyboardElsewhere(where)) {
        showWithoutKeyboard(window, where);
        return;
    }
    const bool active = window->isVisible() && window->isActiveWindow();
    window->show();
    if (!active &&
        window->findChild<QObject *>(QLatin1String(PlaceWhenMapped::kName), Qt::FindDirectChildrenOnly) == nullptr)
        new PlaceWhenMapped(window, PlaceWhenMapped::Place::InFront);
    activateAt(window, where);
}

void showAsked(QWidget *window, quint64 asked)
{
    if (window == nullptr)
        return;
    if (window->isVisible() || !DesktopPrompts::questionShownSince(asked)) {
        show(window);
        return;
    }
    showWithoutKeyboard(window, whereIsTheKeyboard());
    // Once the window is on its way to the screen, the questions go over
    // it again (the manager may stack a new window on top all the same).
    QTimer::singleShot(0, window, [asked] { DesktopPrompts::raiseQuestionsShownSince(asked); });
}

void raise(QWidget *window)
{
    if (window != nullptr && mayComeForward(whereIsTheKeyboard()))
        raiseChain(window);
}

void activate(QWidget *window)
{
    if (window == nullptr)
        return;
    const Keyboard where = whereIsTheKeyboard();
    if (mayComeForward(where))
        activateAt(window, where);
}

AskedFromOutside::AskedFromOutside() : m_enclosing(s_requestInForce)
{
    auto *mark = new RequestMark;
    s_requestMarks.append(mark);
    m_request = OutsideRequest(mark, [](void *held) {
        auto *mark = static_cast<RequestMark *>(held);
        s_requestMarks.removeOne(mark);
        delete mark;
    });
    s_requestInForce = m_request;
}

AskedFromOutside::~AskedFromOutside()
{
    s_requestInForce = std::exchange(m_enclosing, {});
}

OutsideRequest requestInForce()
{
    return s_requestInForce;
}

bool keyboardInAnotherApplication()
{
    return keyboardElsewhere(whereIsTheKeyboard());
}

void keepBehindAnotherApplication(QWidget *window)
{
    if (window != nullptr && keyboardInAnotherApplication())
        new PlaceWhenMapped(window, PlaceWhenMapped::Place::BehindTheKeyboard);
}

void openModal(QDialog *dialog)
{
    if (dialog == nullptr)
        return;
    if (!keyboardInAnotherApplication()) {
        dialog->open();
        return;
    }
    // Modal, it would ask for the keyboard as it is mapped.
    dialog->setWindowModality(Qt::NonModal);
    showWithoutKeyboard(dialog, Keyboard::Elsewhere);
    new ModalWhenBack(dialog);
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
