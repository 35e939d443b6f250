#pragma once
// A window the user has just asked for comes to the front: shown, raised
// and activated, and raised once more when the window manager has mapped
// it and again when it has become active.  A manager may stack a newly
// mapped window under the active one (and a raise asked for before the
// mapping does nothing), while still giving it the focus: the window
// then reports itself active but sits behind the window the user came
// from.
class QWidget;

namespace vx::FrontWindow {

// Shows the top-level `window` (also one already shown) in front of the
// program's other windows, active.  A question that comes up before the
// window is active keeps the front: the window is not raised over it.
void show(QWidget *window);

// The same for a window asked for earlier that opens only now (its file
// was read on a queue), `asked` being DesktopPrompts::questionsShown() at
// the time it was asked for.  A question that came up meanwhile and is still
// unanswered keeps the front and the keyboard: the window comes up behind
// it (the grammar window of a start with a grammar and a file must not
// hide the question about the file).
void showAsked(QWidget *window, quint64 asked);

} // namespace vx::FrontWindow
