#pragma once
// The program's own requests to the X server and to the window manager
// that runs on it, for what Qt does not offer: where the keyboard is, how
// the manager stacks the windows, and asking the manager for the keyboard.
// On another platform (offscreen, Wayland) there is no server: available()
// is false and the rest answers nothing.
//
// Windows are X window ids (a top-level widget's winId()); 0 is none.
#include <QList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QAbstractNativeEventFilter;
class QWidget;

namespace vx::XServer {

// Whether the program runs on an X server.
bool available();

// Whether a window manager runs: it announces itself on the root window.
bool managerRuns();

// The window with the X server's input focus: 0 when none has it, or one
// of the two below.
quint32 inputFocus();
// The keyboard goes to the window under the pointer.
constexpr quint32 kPointerRoot = 1;
// The root window of the program's screen.
quint32 root();

// The window the manager made active (_NET_ACTIVE_WINDOW), 0 for none.
quint32 activeWindow();

// The managed windows, bottom first, as the manager stacks them
// (_NET_CLIENT_LIST_STACKING).
QList<quint32> stacking();

// Whether the program made `window` (also one it has hidden or destroyed
// since): its id is one of the program's connection.
bool createdByProgram(quint32 window);

// The window just below the root under the pointer, 0 for none.
quint32 windowUnderPointer();

// Who asks the manager for the keyboard.
enum class Source {
    // The program on its own: the manager may refuse, to keep the keyboard
    // where the user works (its focus-stealing prevention).
    Application = 1,
    // The user, as through a pager: the manager does it.
    User = 2,
};

// Asks the manager to give `window` (a top-level window of the program on
// the screen) the keyboard and to raise it; `time` is the moment of the
// user's act that the request follows (0: none known).  False when no
// manager runs, or the window is not on the screen yet.
bool requestActivation(QWidget *window, Source source, quint32 time);

// Asks the manager to stack `window` (a top-level window of the program on
// the screen) right below `sibling`, a window it manages.  False when no
// manager runs, or the window is not on the screen yet.
bool stackBelow(QWidget *window, quint32 sibling);

// Gives `window` the keyboard at once, past any manager (for a window
// whose dialog must have it, and where no manager hands it on).
void setInputFocus(quint32 window);

// The moment (server time) of the last key or button the user pressed or
// released in the program, 0 before any; known while a watchRoot() filter
// lives.
quint32 userTime();

// From now on, while the filter returned lives, `changed` runs when the
// manager stacks the windows anew or makes another window active,
// `keyboardMoved` when the keyboard comes to one of the program's windows
// or leaves it (also while the program grabs the keyboard, for a menu),
// and userTime() is kept.  nullptr when this is not X11.
std::unique_ptr<QAbstractNativeEventFilter> watchRoot(std::function<void()> changed,
                                                      std::function<void()> keyboardMoved);

} // namespace vx::XServer
