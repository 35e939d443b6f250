#pragma once
// The menu commands of the preferences and the command-line link windows:
// "showPreferences", "showCreateVantorixLink" and the Scripts menu's
// "openScriptsFolder".
namespace vx {

void registerPreferencesCommands();

} // namespace vx
