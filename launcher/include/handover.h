// Hand-over of paths and URLs to the running instance of the program.
//
// One instance per user listens on a Unix socket in a private folder of the
// user's runtime folder.  A second start (the program itself or the
// `vantorix` launcher) sends its list over that socket and exits.  This unit
// is plain POSIX so that the launcher needs no toolkit; the program's Qt side
// uses the same folder, socket name and message framing.
//
// Message: the magic text below, then each item followed by one NUL byte,
// then one more NUL byte (items are never empty).  The instance answers with
// one byte, ACK, once it has taken the whole list.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vx::handover {

inline constexpr std::string_view kMagic{"VantorixIt-open-1\n"};
inline constexpr char kAck = 'K';
// A list larger than this is refused as a whole (the command line of one
// process is far smaller).
inline constexpr size_t kMaxMessageBytes = 64u * 1024u * 1024u;
inline constexpr char kFolderName[] = "VantorixIt";
inline constexpr char kSocketName[] = "instance";
inline constexpr char kLockName[] = "instance.lock";

// The private folder: $XDG_RUNTIME_DIR/VantorixIt when XDG_RUNTIME_DIR is an
// absolute path, else the user's cache folder ($XDG_CACHE_HOME or
// ~/.cache) joined with VantorixIt; empty when none of them is known.
std::string privateFolder();

// Creates the folder when missing (mode 0700) and checks that it is a real
// folder (no link), owned by this user and reachable by nobody else; a folder
// that is only too open is narrowed to 0700.  False with a message otherwise.
bool ensurePrivateFolder(const std::string &folder, std::string *error);

// The socket's path inside the folder (empty for an empty folder).
std::string socketPath(const std::string &folder);

// Whether a path fits a Unix socket address (sun_path, NUL included).
bool fitsSocketAddress(const std::string &path);

std::string encode(const std::vector<std::string> &items);

enum class Decode { NeedMore, Complete, Malformed };
// Decodes a message from the bytes received so far.  Malformed: wrong magic,
// an empty item where none may be, or more than kMaxMessageBytes.
Decode decode(std::string_view bytes, std::vector<std::string> *items);

// Whether the peer of a connected Unix socket runs as `uid`.
bool peerIsUser(int fd, uid_t uid);

enum class Send { Delivered, NoInstance, Failed };
// Connects to the socket, checks that the listener is this user, sends the
// list and waits up to timeoutMs for the acknowledgement.  NoInstance when
// nobody listens (no socket, or one left by a process that is gone).
Send send(const std::string &socket, const std::vector<std::string> &items, int timeoutMs, std::string *error);

} // namespace vx::handover
