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
// one byte, ACK, once it has taken the whole list; the sender, once it has
// the ACK in time, answers with one byte, CONFIRM, and only then does the
// instance open the items.  A sender that gave up waiting (and so tells its
// user the list was not taken) closes without confirming, and the instance
// drops the list: the sender's answer is always true.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vx::handover {

inline constexpr std::string_view kMagic{"VantorixIt-open-2\n"};
inline constexpr char kAck = 'K';
inline constexpr char kConfirm = 'C';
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

// Decodes one message as its bytes arrive: each byte is looked at once, when
// it is fed, so a list sent in many small pieces costs no more than one sent
// whole.  Malformed: wrong magic, bytes after the closing NUL, or more than
// kMaxMessageBytes in all; once Complete or Malformed it stays so (any more
// bytes after Complete make it Malformed).
class Decoder {
public:
    Decode feed(std::string_view bytes);
    Decode state() const { return m_state; }
    // The items of a complete message (moved out).
    std::vector<std::string> takeItems() { return std::move(m_items); }

private:
    Decode m_state = Decode::NeedMore;
    size_t m_received = 0;
    std::string m_item; // the item still open
    std::vector<std::string> m_items;
};

// Decodes a whole message at once (see Decoder).
Decode decode(std::string_view bytes, std::vector<std::string> *items);

// Whether the peer of a connected Unix socket runs as `uid`.
bool peerIsUser(int fd, uid_t uid);

enum class Send {
    Delivered,  // the instance took the list
    NoInstance, // nobody listens (no socket, or one left by a process that is gone)
    Unanswered, // a live listener did not take the list in time, refused it or
                // runs as another user: it must not be replaced
    Failed,     // no connection could be tried (socket path, descriptors, access)
};
// Connects to the socket, checks that the listener is this user, sends the
// list and waits up to timeoutMs in all (connecting included: a listener
// whose queue is full counts as live) for the acknowledgement, which it
// confirms (Delivered only once the confirmation is sent).
Send send(const std::string &socket, const std::vector<std::string> &items, int timeoutMs, std::string *error);

} // namespace vx::handover
