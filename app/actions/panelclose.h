#pragma once
// Escape closes a tool panel of a document (find, data, histogram, code
// pages) and gives the keyboard back to the document's window.  A panel has
// no menu bar of its own, so without it a keyboard user who went into a
// panel had no way back short of the window manager.
class QAction;
class QWidget;

namespace vx {

// Adds the panel's "Close Panel" action (Escape, within the panel) and
// returns it; it closes `panel` and activates the window it belongs to.
QAction *addClosePanelAction(QWidget *panel);

} // namespace vx
