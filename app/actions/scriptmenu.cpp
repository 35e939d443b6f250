#include "actions/scriptmenu.h"

namespace vx {

ScriptMenu::ScriptMenu(const QString &title, QWidget *parent) : CommandMenu(title, parent)
{
    setObjectName(QStringLiteral("ScriptMenu"));
    connect(this, &QMenu::aboutToShow, this, &ScriptMenu::updateScriptsMenu);
}

void ScriptMenu::updateScriptsMenu()
{
    // Which scripts to offer here is not decided yet; the menu keeps its
    // fixed items.
}

} // namespace vx
