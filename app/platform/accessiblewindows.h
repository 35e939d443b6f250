#pragma once
// The program's windows as a screen reader finds them on the accessibility
// bus.  Qt leaves two kinds of window out of what it tells the bus:
//
// - a popup menu opened on its own (a context menu, shown with the Menu key
//   or a right click) is no child of the application, so it never shows on
//   the bus; the application's interface installed here lists every popup
//   whose interface names the application as its parent (menus say so when
//   no menu bar or menu opened them);
// - a window made of a plain QWidget (the tool panels) shows as a "filler",
//   a part of some window, in place of a window with its title.
#include <QAccessible>
#include <QHash>
#include <QString>

class QWidget;

namespace vx {

// Installs the interfaces above (once); call it before anything asks the
// application for its accessible interface.
void installAccessibleWindows();

// A window's title as its title bar shows it: the "[*]" placeholder becomes
// the unsaved-changes mark while the window is modified, and goes otherwise.
// A window's accessible name is this text, mark included.
QString titleAsShown(const QWidget *window);

// The interface a cache of made child interfaces holds for `key`, while it
// is still valid; nullptr when there is none, and the caller makes and
// registers a new one.  An interface gone invalid (its object deleted and
// another made at the same address, or a cell of an earlier run at the same
// index) is deleted and leaves the cache.
template <typename Key>
QAccessibleInterface *cachedAccessible(QHash<Key, QAccessible::Id> &cache, const Key &key)
{
    const auto known = cache.constFind(key);
    if (known == cache.constEnd())
        return nullptr;
    QAccessibleInterface *iface = QAccessible::accessibleInterface(*known);
    if (iface != nullptr && iface->isValid())
        return iface;
    QAccessible::deleteAccessibleInterface(*known);
    cache.erase(known);
    return nullptr;
}

} // namespace vx
