#pragma once
// The menu bar of a main window, laid out as on a Linux desktop: About in
// Help, Quit in File, Preferences in Edit, Scripts right before Help.  It is
// built from the same action objects in every window: the program's own
// (ProgramActions) and the window's groups (windowactions.h); a window
// that has no groups of its own gets disabled ones.
#include <QObject>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace vx {

class EditActions;
class FileActions;
class GrammarActions;
class GrammarDocumentActions;
class GrammarEditActions;
class NavigationActions;
class PanelActions;
class UndoManager;

// What a window brings to its menu bar; every pointer may stay null.
struct WindowActions {
    FileActions *file = nullptr;
    EditActions *edit = nullptr;
    NavigationActions *navigation = nullptr;
    // File > Export Results (windows with results).
    GrammarActions *grammar = nullptr;
    // Window > the tool panels (binary documents).
    PanelActions *panels = nullptr;
    // The Structure menu (grammar windows).
    GrammarEditActions *grammarEdit = nullptr;
    // The Grammar menu (grammar windows; its help goes in `help`).
    GrammarDocumentActions *grammarDocument = nullptr;
    // The window's own help (default: the program's).
    QAction *help = nullptr;
    // Edit > Undo and Redo follow it; without one they stay disabled.
    UndoManager *undoManager = nullptr;
};

class MainMenu : public QObject {
    Q_OBJECT
public:
    // Builds a new menu bar for `window` (the menu is a child of it).
    static MainMenu *install(QMainWindow *window, const WindowActions &own = {});
    // The menu installed in `window`, nullptr when there is none.
    static MainMenu *of(QMainWindow *window);

    QMenuBar *menuBar() const { return m_bar; }
    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *editMenu() const { return m_editMenu; }
    FileActions *file() const { return m_file; }
    EditActions *edit() const { return m_edit; }
    NavigationActions *navigation() const { return m_navigation; }

private:
    MainMenu(QMainWindow *window, const WindowActions &own);

    QMenuBar *m_bar = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_editMenu = nullptr;
    FileActions *m_file = nullptr;
    EditActions *m_edit = nullptr;
    NavigationActions *m_navigation = nullptr;
};

} // namespace vx
