#pragma once
// A menu of the menu bar.  The program's commands are one QAction each, put
// into every window's menus; Qt's accessibility keeps one accessible item per
// action, which belongs to the first menu that showed it, so a screen reader
// found New, Open and Quit in one window's File menu only (and in none once
// that window had closed).  Every menu of the program (context menus too)
// shows on the accessibility bus with an item of its own for each of its
// actions; a menu no menu bar or menu opened is a window of the program there.
#include <QMenu>

namespace vx {

// Installs the menus' accessible interface (once), before the first menu shows.
void installMenuAccessibility();

class CommandMenu : public QMenu {
    Q_OBJECT
public:
    explicit CommandMenu(const QString &title, QWidget *parent = nullptr);
};

} // namespace vx
