/*
 * Picks the panel from the values passed in, keeping no state, and turns the choice into a name
 * string.
 */
#include "lifecycle/startpanel.h"

namespace vx {

QString startPanelName(StartPanelKind kind)
{
    switch (kind) {
    case StartPanelKind::FirstStart:
        return QStringLiteral("FirstStart");
    case StartPanelKind::StartPanel:
        return QStringLiteral("StartPanel");
    case StartPanelKind::SimpleStartPanel:
        return QStringLiteral("SimpleStartPanel");
    case StartPanelKind::None:
        // None, like a value outside the enum, ends as a null QString.
        break;
    }
    return {};
}

StartPanelKind chooseStartPanel(bool openedPreviously, bool showStartupPanel, int recentCount, int maximumRecentCount)
{
    if (!openedPreviously)
        return StartPanelKind::FirstStart;
    // With 3 recent documents and a maximum of 0 the simple panel is chosen.
    if (showStartupPanel && recentCount > 0 && maximumRecentCount > 0)
        return StartPanelKind::StartPanel;
    return StartPanelKind::SimpleStartPanel;
}

StartPanelKind chooseStartPanelAfterLaunchItems(bool programWindowShowing)
{
    return programWindowShowing ? StartPanelKind::None : StartPanelKind::SimpleStartPanel;
}

} // namespace vx
