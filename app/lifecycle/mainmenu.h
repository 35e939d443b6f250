#pragma once
// The menu bar of a main window, laid out as on a Linux desktop: About in
// Help, Quit in File, Preferences in Edit.  Every action has the command's
// name as objectName, the standard key sequence where one exists, and calls
// ApplicationActions unless the window connects it itself.
#include <QString>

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
};

} // namespace vx
