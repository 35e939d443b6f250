#pragma once
// Paths as the system's bytes.  A file name need not be valid UTF-8, and a
// path whose bytes are not has no QString that Qt's file classes turn back
// into the same bytes.  Such a file is reached through an alias: a symbolic
// link with a readable name (the invalid bytes shown as U+FFFD) in a private
// folder of this process, pointing at the real bytes.  Reads follow the
// link; a save follows it too (safesave.h resolves links as bytes), so the
// real file is the one replaced.
#include <QByteArray>
#include <QString>

namespace vx {

// The path to use for the file at `bytes`: the path itself when its bytes
// survive the round trip through QString, else an alias of it (the path
// with U+FFFD for the invalid bytes when no alias could be made).
QString pathFromSystemBytes(const QByteArray &bytes);

// Whether the bytes come back unchanged from a QString.
bool survivesAsText(const QByteArray &bytes);

} // namespace vx
