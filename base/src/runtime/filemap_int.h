// Read-only mappings of whole files, for positional reads that cost no
// system call, made safe against the file being shortened by another
// program while it is mapped.
//
// Touching a page of a file mapping that lies wholly past the file's end
// raises SIGBUS.  The first mapping installs a process-wide handler for it:
// a fault inside one of these mappings replaces the pages from the faulting
// one to the mapping's end with anonymous zero pages, marks the mapping as
// cut and lets the read go on; any other bus error goes to the handler that
// was there before (or the default action, which ends the process).  The
// mappings are noted in a fixed table that the handler reads without locks
// or allocation.
//
// A copy never hands out a pointer into the mapping, and after it has copied
// it touches the page that follows the copied bytes: when the file now ends
// inside the copied pages, that page lies wholly past the end and faults,
// so a copy of bytes that are gone is always seen as cut, even where the
// file's last page still reads (as zeros past the end).  A cut copy, and
// every copy after it, is the caller's to read again another way (pread),
// which then tells exactly what is left.
#pragma once

#include "basetypes.h"

namespace vx {

struct FileMap {
    const BYTE *pBase = nullptr; // nullptr: nothing mapped
    UINT64 cbMapped = 0;         // the file's length when it was mapped
    // Copies that end at or before this are served: the start of the
    // mapping's last page, so that the page after a copy is always mapped.
    UINT64 cbServed = 0;
    UINT64 cbPage = 0;
    int iSlot = -1; // the mapping's entry in the handler's table
};

// Maps the regular file open on fd for reading (the descriptor may be
// closed afterwards).  RC_MMAP, untraced, when it is not mapped: not a
// regular file, one of at most a page, one larger than the address space,
// the table full or mmap refusing; RC_STAT when fstat fails.  The caller
// then reads another way; *pMap stays empty.
RC FileMapOpen(FileMap *pMap, int fd);

// The same for a regular file of any length but 0: the bytes of its last
// page (all of a file of a page or less) are not served by copies, but the
// mapping may be read directly, and a fault anywhere in it is mended.
RC FileMapOpenWhole(FileMap *pMap, int fd);

// Unmaps the file; no copy may be running on it.  Empty afterwards; an
// empty one is left as it is.
void FileMapClose(FileMap *pMap);

// Copies cb bytes (more than 0) at offset into pOut.  False, with pOut's
// content unspecified, when the range is not served by the mapping (empty,
// beyond cbServed) or the mapping is cut (now or by an earlier copy).
bool FileMapCopy(const FileMap &map, UINT64 offset, void *pOut, UINT64 cb);

// Whether another program shortened the file under the mapping (a fault
// was mended in it).
bool FileMapIsCut(const FileMap &map);

// Puts the handler back if something replaced it since (a module that a
// grammar's script loaded may install its own and keep it), and unblocks
// the signal in the calling thread, whose faults would otherwise end the
// process.  Nothing while no file is mapped (opening a mapping puts the
// handler back).  A
// handler put in front of this one that hands a fault of a copy back by
// raising the signal again (as Python's faulthandler does) is no danger:
// a bus error this process sends while the thread copies from a mapping is
// taken for the copy's fault.
void FileMapRestoreHandler();

// For readers that use the mapping's bytes in place: whether the cb bytes
// at offset are served and still the file's, checked as a copy checks them
// (the page after them touched).  False also once the mapping is cut; the
// bytes are then to be read another way.
bool FileMapProbe(const FileMap &map, UINT64 offset, UINT64 cb);

// Number of faults the handler mended since the process started.
long long FileMapQueryMendedFaults();

} // namespace vx
