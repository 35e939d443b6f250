#pragma once
// Escape closes a tool panel of a document (find, data, histogram, code
// pages) and gives the keyboard back to the document's window.  A panel has
// no menu bar of its own, so without it a keyboard user who went into a
// panel had no way back short of the window manager.
//
// A window that belongs to no document (Preferences, the Messages window)
// closes with its Close command the same way; having no owner, it gives the
// keyboard back to the window the user was in before he went to it.
#include <functional>

class QAction;
class QWidget;

namespace vx {

// Adds the panel's "Close Panel" action (Escape, within the panel) and
// returns it; it closes `panel` and activates the window it belongs to.
QAction *addClosePanelAction(QWidget *panel);

// Enables `close`, the Close command of `window`, and makes it close the
// window (by `closeWindow`, default QWidget::close) and then activate the
// window of the program that last had the keyboard before `window`, when it
// is still shown: the window manager may give the focus to any window, one
// hidden behind others too.
void closeWindowBy(QAction *close, QWidget *window, std::function<void()> closeWindow = {});

} // namespace vx
