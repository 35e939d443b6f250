#pragma once
// The Scripts menu.  It refreshes itself each time it opens, and lists no
// scripts: only the fixed items its creator put in.
#include "actions/commandmenu.h"

namespace vx {

class ScriptMenu : public CommandMenu {
    Q_OBJECT
public:
    explicit ScriptMenu(const QString &title, QWidget *parent = nullptr);
    void updateScriptsMenu();
};

} // namespace vx
