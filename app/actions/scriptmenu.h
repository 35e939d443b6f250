#pragma once
// The Scripts menu.  It refreshes itself each time it opens, and lists no
// scripts: only the fixed items its creator put in.
#include <QMenu>

namespace vx {

class ScriptMenu : public QMenu {
    Q_OBJECT
public:
    explicit ScriptMenu(const QString &title, QWidget *parent = nullptr);
    void updateScriptsMenu();
};

} // namespace vx
