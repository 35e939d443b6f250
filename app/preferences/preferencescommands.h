#pragma once
// The program's commands that the preferences and the command-line link
// windows carry out: Preferences, Install Command Line Link and the Scripts
// menu's Open Scripts Folder.
namespace vx {

void registerPreferencesCommands();

} // namespace vx
