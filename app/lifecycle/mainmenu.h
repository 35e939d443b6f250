#pragma once
// The menu bar of a main window, laid out as on a Linux desktop: About in
// Help, Quit in File, Preferences in Edit, Scripts right before Help.  Every
// action has the command's name as objectName, the standard key sequence
// where one exists, and calls ApplicationActions unless the window connects
// it itself.
#include <QString>

#include <functional>

class QAction;
class QMainWindow;
class QMenuBar;

namespace vx {

class UndoManager;

class MainMenu {
public:
    // Builds a new menu bar for `window`.  With an undo manager, Edit > Undo
    // and Redo follow it; without, they stay disabled.
    static QMenuBar *install(QMainWindow *window, UndoManager *undoManager = nullptr);
    static QAction *action(QMainWindow *window, const QString &name);
    // Adds menu items of a part of the program to every menu bar made from
    // now on (an empty function removes them for later windows).
    using Decorator = std::function<void(QMainWindow *)>;
    static void setWindowDecorator(const QString &name, Decorator decorator);
};

} // namespace vx
