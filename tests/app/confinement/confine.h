#pragma once
// Confinement of a randomized exercise's process to its run folder, by the
// kernel rather than by what the exercise chooses to press.
//
// The process moves into a mount namespace of its own in which every file
// system is read only but the writable folders given (the run folder), with
// a /dev of its own that holds only the harmless devices (null, zero, full,
// random, urandom, tty) and a fresh /dev/shm, and drops every capability
// (each would reach past the mounts: remounting, another process's folders
// through /proc, a file opened by its handle).  What it writes elsewhere
// fails, whoever runs it, root included; what it reads (the build, the
// fixtures, Qt, Python and Lua) stays readable, and sockets (the X server,
// the session's buses) still connect.  Nothing of it outlives the process and
// its children.
//
// As root the namespace is made directly; where that is refused (a container
// without CAP_SYS_ADMIN, an ordinary user) a user namespace that maps the
// user to itself is made first.  An ordinary user for whom the system allows
// neither runs with the user's own rights; root never runs unconfined.
#include <string>
#include <vector>

namespace vx::confine {

enum class Outcome {
    Confined,  // only the writable folders can be written
    OwnRights, // no namespace could be made: an ordinary user's own rights hold
    Refused,   // no confinement, and root: the exercise must not run
};

struct Result {
    Outcome outcome;
    std::string why; // what was refused, for OwnRights and Refused
};

// Confines the calling process, which must have one thread only (the
// namespace is the calling thread's).  The working folder is looked up
// again inside the namespace, so that a working folder inside a writable
// folder stays writable.  A failure after the namespace was made refuses.
Result confineTo(const std::vector<std::string> &writable);

// The outcome in one line for the log: "confined to <folders>", or "not
// confined: ...".
std::string describe(const Result &result, const std::vector<std::string> &writable);

} // namespace vx::confine
