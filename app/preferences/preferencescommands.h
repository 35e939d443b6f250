#pragma once
// The menu commands of the preferences and the command-line link windows:
// "showPreferences" and "showCreateVantorixLink".
namespace vx {

void registerPreferencesCommands();

} // namespace vx
