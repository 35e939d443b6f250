// Opening a file as the single storage of a byte array, chosen by size.
//
// A file of 1 to 52,428,799 bytes is read into memory, so that it stays whole
// whatever another program does to the file.  An empty file, and one of
// 52,428,800 bytes or more, is read piecewise through a file stream, so that
// opening costs the same for any size: the stream's positional reads copy
// from a read-only mapping of the file where it can be mapped (no system
// call a screen) and use pread otherwise; either only reports a read
// failure when the file is shortened under it.
#pragma once

#include <QString>

#include "basetypes.h"

namespace vx::document {

// Files below this size are read into memory.
constexpr quint64 kStreamStorageThreshold = 52428800;

enum class StorageKind { None, Memory, Stream };

struct OpenedStorage {
    HBYTESTORAGE hStorage = nullptr; // one reference, the caller's
    StorageKind kind = StorageKind::None;
    RC rc = 0;        // the core code of a failure (traced)
    QString problem;  // what went wrong, for the message log
    quint64 device = 0; // the file opened (a stream reads it for as long as it lives)
    quint64 inode = 0;
};

// Opens the file at the local path for reading.  Anything but a regular
// file (a folder, a FIFO, a device) is refused at once without blocking.
OpenedStorage openFileStorage(const QString &path);

} // namespace vx::document
