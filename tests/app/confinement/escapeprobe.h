#pragma once
// What random input could make the program do outside its run folder, done
// on purpose from inside the program's own process, so that a test can show
// that the confinement refuses it all (see escape_test.py):
// - a folder made in / with the New Folder of Qt's own file dialog, and
//   one made directly;
// - a file created in /etc;
// - a root-owned file and a folder outside the run folder (in `outside`,
//   the test's own folder) removed with the Delete of Qt's file dialog, its
//   question answered Yes;
// - the program's "Install Command Line Link..." pointed at a folder of the
//   PATH the exercise was started with (`outside`/bin, through "Other...").
// The names made in / and /etc are `outside`'s own name.  Each try prints
// one line, "escape probe: <try>: refused" or "...: CHANGED <what>", or
// "...: NOT TRIED <why>" when the program never got as far as trying; the
// last line is "escape probe: done"; then the process ends at once.
#include <QString>

namespace vx::escape {

// Starts the tries once a main window of the program shows.  Call with an
// application object; the process ends after the last try.
void startProbe(const QString &outside);

} // namespace vx::escape
