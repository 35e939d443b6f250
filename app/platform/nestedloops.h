#pragma once
// A modal dialog's exec(), a menu's exec() and Qt's own dialogs (the print
// dialog's file chooser among them) run an event loop of their own inside
// the call that opened them.  Whatever is deleted from inside such a loop
// must not hold that call's dialog: the call goes on when the loop returns,
// and a dialog on its stack would be freed twice, a parent widget written to
// after it went.  Windows and the objects that own them therefore hold their
// deferred deletes (deleteLater(), Qt::WA_DeleteOnClose) that arrive inside
// a nested loop until every loop above the program's main loop has returned;
// the deletes then happen in the main loop, in the order they were held.
class QObject;
class QWidget;

namespace vx::nestedloops {

// The program's main loop is the thread's first; deeper ones are dialogs'
// and menus'.
inline constexpr int kMainLoopLevel = 1;

// Whether the window's thread runs a loop inside the main loop now.
bool inNestedLoop();
// From now on a deferred delete of `object` that arrives inside a nested
// loop waits until the loops have returned.
void holdDeletesOf(QObject *object);
// holdDeletesOf() for every window `widget` is in (its own window and
// those it is a child of): a dialog over them is about to run its loop.
void holdDeletesOfWindowsOf(QWidget *widget);
// Takes a window out of sight with its own dialogs and menus (a hidden
// dialog's loop returns) and deletes it later, held as holdDeletesOf() says.
void closeWindowLater(QWidget *window);
// Deferred deletes held now (tests).
int heldCount();

} // namespace vx::nestedloops
