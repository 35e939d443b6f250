// Writing a file without ever truncating it in place: the bytes go to a new
// file in the target's folder, which is flushed to disk and then renamed
// over the target.  The array may be reading from
// the very file being replaced: the old file stays readable through the
// descriptors that read it until they close.
//
// A symbolic link is saved through (the file it points to is replaced, the
// link stays), the target's permission bits (and, where allowed, owner and
// group) are kept, and any failure leaves the target byte-identical with no
// temporary file left behind.  Every file the program writes for the user
// (documents, selections, exports, downloads) goes through it.
//
// A target with more than one hard link keeps its links: the new file is
// made and synced beside it as always, and then copied into the target in
// place (opened without truncating, written, cut to the new length,
// synced), the temporary file removed after.  That last step is not
// atomic: a failure during it leaves the target part new, part old, and
// keeps the complete new contents in a file beside it, named in the
// outcome's problem.
//
// Blocks that were holes in an existing target and are still all zero are
// not written (the new file keeps those holes), so a sparse file stays
// sparse.
#pragma once

#include <QString>

#include <atomic>
#include <functional>

#include "basetypes.h"

namespace vx {

// The steps of a save, in order; tests make any of them fail.
enum class SaveStep { ResolveTarget, CreateTemporary, Write, Flush, Sync, Close, Permissions, Rename, WriteInPlace };

struct SaveOutcome {
    bool ok = false;
    bool stopped = false; // the stop flag was raised before the rename
    RC rc = 0;        // the core code when the array's write failed
    QString problem;  // what went wrong, for the message log
    QString writtenPath; // the file actually replaced (a link's target)
    bool readOnly = false; // refused: the user may not write the target
    // The target had more than one link and was written in place: its
    // inode, which readers of the old file share, now holds the new bytes.
    bool inPlace = false;
    quint64 device = 0; // the written file's identity after the save
    quint64 inode = 0;
    QString keptPath; // an in-place write failed: the complete new contents
};

// Writes what `write` puts into the stream it is given (its code is the
// outcome's rc when it fails) over the target.  A target the user may not
// write is refused (readOnly), never replaced by the rename.  Temporary
// files of earlier saves into the same folder whose process is gone (killed
// midway) are removed first.  A raised `stop` flag is
// seen after the write and before each later step up to the rename: the
// save then ends as stopped, like a failure.
SaveOutcome saveAtomically(const QString &targetPath, const std::function<RC(HGIO)> &write,
                           const std::atomic_bool *stop = nullptr);

// The array's bytes over the target.
SaveOutcome saveByteArrayAtomically(HBYTEARRAY hArray, const QString &targetPath);

// The file a save of this path replaces: the path itself, or for a
// symbolic link (chain) the file it finally names.
QString resolveSaveTarget(const QString &targetPath);

// Test hook: called before each step; returning true makes that step fail.
using SaveFaultHook = std::function<bool(SaveStep)>;
void setSaveFaultHookForTesting(SaveFaultHook hook);

} // namespace vx
