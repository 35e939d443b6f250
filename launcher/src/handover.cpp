/*
 * Locates the per-user folder, frames a list of strings as bytes and decodes it again, and plays
 * the sender's half of the socket exchange. send() connects, checks the peer's user, writes what
 * encode() built, waits for the ACK and confirms it, all under one deadline. Decoder reverses
 * encode() and keeps its progress between calls, so a reader can feed it pieces cut at any byte.
 * An unknown folder is an empty string, which socketPath() passes on and fitsSocketAddress()
 * rejects.
 */
#include "handover.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vx::handover {

namespace {

std::string errnoText(const char *what, const std::string &path, int err)
{
    return std::string(what) + " '" + path + "': " + std::strerror(err);
}

// Waits for the descriptor to become ready; false on timeout or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

std::string privateFolder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/" + kFolderName;
    // Without a runtime folder: the user's cache folder, never a shared one.
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return std::string(cache) + "/" + kFolderName;
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache/" + kFolderName;
    return {};
}

bool ensurePrivateFolder(const std::string &folder, std::string *error)
{
    if (folder.empty()) {
        if (error != nullptr)
            *error = "No private folder: neither XDG_RUNTIME_DIR nor HOME is set";
        return false;
    }
    // An existing entry is accepted here whatever it is; the checks below decide on it. Only the
    // last path component is made, so a missing parent is an error.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr)
            *error = errnoText("Cannot create folder", folder, errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (error != nullptr)
            *error = errnoText("Cannot read folder", folder, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (error != nullptr)
            *error = "Folder '" + folder + "' is not a folder of this user";
        return false;
    }
    // The mask picks the group and other bits: 0755 gives 055 and is narrowed, 0700 gives 0 and is
    // left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        if (error != nullptr)
            *error = errnoText("Cannot make folder private", folder, errno);
        return false;
    }
    return true;
}

std::string socketPath(const std::string &folder)
{
    return folder.empty() ? std::string() : folder + "/" + kSocketName;
}

bool fitsSocketAddress(const std::string &path)
{
    // The strict comparison leaves room for the closing NUL that send() copies along. A NUL inside
    // the path would cut the address short.
    return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path) && path.find('\0') == std::string::npos;
}

// Items must be neither empty nor contain a NUL: an empty one would read as the end of the
// message. An empty list is valid and gives the magic plus one NUL.
std::string encode(const std::vector<std::string> &items)
{
    std::string out(kMagic);
    for (const std::string &item : items) {
        out += item;
        out += '\0';
    }
    out += '\0';
    return out;
}

Decode Decoder::feed(std::string_view bytes)
{
    if (bytes.empty() || m_state == Decode::Malformed)
        return m_state;
    // m_received never exceeds the limit, so the subtraction cannot wrap, whereas adding the sizes
    // first could.
    if (m_state == Decode::Complete || bytes.size() > kMaxMessageBytes - m_received)
        return m_state = Decode::Malformed;
    const size_t before = m_received;
    m_received += bytes.size();
    // The magic may arrive in pieces. It has 18 bytes: after a piece of 5, a piece of 20 has its
    // first 13 compared with the rest of the magic, and the other 7 go on to the items.
    if (before < kMagic.size()) {
        const size_t n = std::min(bytes.size(), kMagic.size() - before);
        if (bytes.substr(0, n) != kMagic.substr(before, n))
            return m_state = Decode::Malformed;
        bytes.remove_prefix(n);
    }
    while (!bytes.empty()) {
        const size_t end = bytes.find('\0');
        if (end == std::string_view::npos) {
            m_item.append(bytes);
            return m_state;
        }
        // A NUL at the front closes the message only when no item is open. If "ab" came in the
        // last piece and this one starts with a NUL, that NUL ends the item "ab".
        if (end == 0 && m_item.empty()) {
            // The closing empty item; nothing may follow it.
            return m_state = bytes.size() == 1 ? Decode::Complete : Decode::Malformed;
        }
        m_item.append(bytes.substr(0, end));
        m_items.push_back(std::move(m_item));
        m_item.clear();
        bytes.remove_prefix(end + 1);
    }
    return m_state;
}

Decode decode(std::string_view bytes, std::vector<std::string> *items)
{
    Decoder decoder;
    const Decode result = decoder.feed(bytes);
    // An incomplete or malformed message leaves the caller's list untouched.
    if (result == Decode::Complete && items != nullptr)
        *items = decoder.takeItems();
    return result;
}

bool peerIsUser(int fd, uid_t uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, not the peer's messages; a failed query counts as
    // another user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == uid;
}

Send send(const std::string &socket, const std::vector<std::string> &items, int timeoutMs, std::string *error)
{
    auto fail = [error](Send result, std::string text) {
        if (error != nullptr)
            *error = std::move(text);
        return result;
    };
    if (!fitsSocketAddress(socket))
        return fail(Send::Failed, "Socket path too long: '" + socket + "'");
    // Connecting, sending and waiting for the ACK share this deadline, so a slow step leaves less
    // time for the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Non-blocking, so that a stalled listener cannot hold a call past the deadline.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(Send::Failed, errnoText("Cannot make a socket for", socket, errno));
    // Closes the socket on each return below; on a timeout this close without CONFIRM tells the
    // instance to drop the list.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    // A listener that does not accept fills its queue, and then a connect
    // fails with EAGAIN: it is alive all the same, only not answering.
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            break;
        const int err = errno;
        // No socket file, or one that nobody listens on: the caller may start a new instance.
        if (err == ENOENT || err == ECONNREFUSED)
            return Send::NoInstance;
        if (err == EINTR)
            continue;
        if (err != EAGAIN)
            return fail(Send::Failed, errnoText("Cannot connect to", socket, err));
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(Send::Unanswered, "The program on '" + socket + "' takes no connection");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checked before any item is sent, so another user's process never receives the paths.
    if (!peerIsUser(fd, ::geteuid()))
        return fail(Send::Unanswered, "The program listening on '" + socket + "' runs as another user");

    const std::string message = encode(items);
    size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // A send that took nothing is handled like a full buffer: wait until writable, then go on
        // from the bytes already sent.
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR)
            continue;
        const bool full = err == EAGAIN || err == EWOULDBLOCK;
        if (full && waitFor(fd, POLLOUT, deadline))
            continue;
        return fail(Send::Unanswered, full ? "Timed out sending to '" + socket + "'"
                                           : errnoText("Cannot send to", socket, err));
    }
    char ack = 0;
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline))
            return fail(Send::Unanswered, "No answer from the program on '" + socket + "'");
        ssize_t n = ::recv(fd, &ack, 1, 0);
        if (n == 1 && ack == kAck) {
            // Taken: the instance opens the list once it has this byte.  A
            // sender that timed out never sends it, and the list is dropped.
            if (::send(fd, &kConfirm, 1, MSG_NOSIGNAL) == 1)
                return Send::Delivered;
            return fail(Send::Unanswered, errnoText("Cannot confirm the list to", socket, errno));
        }
        // Readiness can prove false on a non-blocking socket, so wait again under the same
        // deadline. End of stream (0) or a byte other than the ACK falls through as a refusal.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return fail(Send::Unanswered, "The program on '" + socket + "' refused the list");
    }
}

} // namespace vx::handover
