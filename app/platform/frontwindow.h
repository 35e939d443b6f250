#pragma once
// The window with the keyboard is in front of the program's other windows.
//
// A window the user has just asked for comes to the front: shown, raised
// and activated, and raised once more when the window manager has mapped
// it and again when it has become active.  A manager may stack a newly
// mapped window under the active one (and a raise asked for before the
// mapping does nothing), while still giving it the focus: the window
// then reports itself active but sits behind the window the user came
// from.
//
// A manager also decides alone where the keyboard goes when the window
// that had it goes away, and may give it to a window it does not raise:
// openbox gives it to the next window of its own focus order, and a window
// mapped without the keyboard while another had it comes right after that
// one there, wherever it is stacked.  So a question that closes gives the
// keyboard back to the window it was asked over, and a window that gets
// the keyboard from the manager is raised.  Where no manager runs, the X
// server leaves the keyboard nowhere when the window that had it goes: it
// goes to the window the user came from.
//
// The program takes the keyboard only from itself, or when nobody has it:
// while the user works in another application, nothing comes forward over
// it (a window that comes up meanwhile, an error's messages, comes behind,
// without the keyboard), unless the user asked for the program from
// outside (a start, files handed over).
#include <QList>

#include <memory>

class QDialog;
class QWidget;

namespace vx::FrontWindow {

// Shows the top-level `window` (also one already shown) in front of the
// program's other windows, active.  A question that comes up before the
// window is active keeps the front: the window is not raised over it.
// While another application has the keyboard, a window not shown yet
// comes up without it (and one shown stays where it is).
void show(QWidget *window);

// The same for a window asked for earlier that opens only now (its file
// was read on a queue), `asked` being DesktopPrompts::questionsShown() at
// the time it was asked for.  A question that came up meanwhile and is still
// unanswered keeps the front and the keyboard: the window comes up behind
// it (the grammar window of a start with a grammar and a file must not
// hide the question about the file).
void showAsked(QWidget *window, quint64 asked);

// Raises `window` over the program's other windows: first the windows it
// belongs to (the window a question or sheet is over), then itself.
void raise(QWidget *window);

// Raises `window` as raise() does and gives it the keyboard.  Until it has
// the keyboard (or a moment has passed), a window the manager gives the
// keyboard to meanwhile is not raised: the manager has not yet done what
// was asked.  Neither does anything while another application has the
// keyboard.
void activate(QWidget *window);

// Whether another application has the keyboard (and the user did not ask
// for the program from outside): a window that comes up now shows without
// the keyboard.
bool keyboardInAnotherApplication();

// `window`, just shown without the keyboard while another application
// has it, goes behind that application's window once the manager has
// put it on the screen.
void keepBehindAnotherApplication(QWidget *window);

// Opens `dialog` (a question over a window) as QDialog::open() does:
// modal over its window, with the keyboard.  While another application
// has the keyboard it comes up behind it instead, without the keyboard
// and not modal, until the user comes back to its window.
void openModal(QDialog *dialog);

// The mark of a request from outside: the user started the program or
// handed it files or URLs.  While the mark is held, and until a window of
// the program has the keyboard, what the request opens or asks comes
// forward also from another application.  It stands for the request alone:
// nothing the program shows later on its own account counts as asked from
// outside.
using OutsideRequest = std::shared_ptr<void>;

// Carrying out a request from outside: holds its mark while it lives.  A
// step of the request that ends later (a window shown once its file has
// read) keeps the mark until then, from requestInForce().
class AskedFromOutside {
public:
    AskedFromOutside();
    ~AskedFromOutside();
    AskedFromOutside(const AskedFromOutside &) = delete;
    AskedFromOutside &operator=(const AskedFromOutside &) = delete;

private:
    OutsideRequest m_request;
    OutsideRequest m_enclosing;
};

// The mark of the request from outside being carried out at the moment,
// empty when none is.
OutsideRequest requestInForce();

// From now on, a window of the program that gets the keyboard is raised
// over the others (once it still has it after the events of the moment),
// with the window it is shown over (a question's, a tool panel's); menus
// and tips are left where they are.  A window that Qt takes for active
// while a modal dialog over it holds the keyboard gives the keyboard to
// the dialog.  Also keeps the order that frontToBack() reads.
void keepKeyboardInFront();

// When `dialog` (a question or chooser shown over a window) goes while it
// has the keyboard, or while no window has it, the window
// it was shown over gets the keyboard back and comes in front: not the
// window the manager would choose.  This happens before the dialog tells
// its answer, so that a window the answer opens still comes over it.
void returnKeyboardWhenClosed(QWidget *dialog);

// The window of the program the user was in before `window` (the last one
// that had the keyboard, not `window` nor one shown over it), while it is
// shown; nullptr when there is none.
QWidget *cameFrom(const QWidget *window);

// `windows` front to back: first the one that last had the keyboard
// (itself or a dialog over it), then the others in the order they last
// had it; those that never had it come last, the last shown first.
QList<QWidget *> frontToBack(QList<QWidget *> windows);

} // namespace vx::FrontWindow
