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
// program's other windows, active.  While a question is on the screen, a
// window not shown yet comes up behind it without the keyboard: the
// question keeps both until it is answered (a grammar window of the
// command line must not hide the question about the file opened with it).
void show(QWidget *window);

} // namespace vx::FrontWindow
