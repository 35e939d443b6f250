#pragma once
#include <QString>

namespace vx {

// The panel a start without documents shows.
enum class StartPanelKind { None, FirstStart, StartPanel, SimpleStartPanel };

// The window description name of a panel ("FirstStart", ...).
QString startPanelName(StartPanelKind kind);

// The choice: the first-start panel until a document was ever opened;
// then, with "ShowStartupPanel", the start panel when there are recent
// documents (and the recent list may hold any), else the simple one.  A
// start that would show no window at all shows the simple panel, since the
// program ends with its last window.
StartPanelKind chooseStartPanel(bool openedPreviously, bool showStartupPanel, int recentCount, int maximumRecentCount);

// The choice once the paths and URLs of the command line were handled: no
// panel beside the windows they opened; without any window the simple
// panel, whatever the start-panel settings say, for the same reason.
StartPanelKind chooseStartPanelAfterLaunchItems(bool programWindowShowing);

} // namespace vx
