#include "handover.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr)
            *error = errnoText("Cannot create folder", folder, errno);
        return false;
    }
    struct stat st {};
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
    return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path) && path.find('\0') == std::string::npos;
}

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

Decode decode(std::string_view bytes, std::vector<std::string> *items)
{
    if (bytes.size() > kMaxMessageBytes)
        return Decode::Malformed;
    size_t cmp = std::min(bytes.size(), kMagic.size());
    if (bytes.substr(0, cmp) != kMagic.substr(0, cmp))
        return Decode::Malformed;
    if (bytes.size() < kMagic.size())
        return Decode::NeedMore;
    std::vector<std::string> found;
    size_t pos = kMagic.size();
    for (;;) {
        size_t end = bytes.find('\0', pos);
        if (end == std::string_view::npos)
            return Decode::NeedMore;
        if (end == pos) {
            // The closing empty item; nothing may follow it.
            if (end + 1 != bytes.size())
                return Decode::Malformed;
            if (items != nullptr)
                *items = std::move(found);
            return Decode::Complete;
        }
        found.emplace_back(bytes.substr(pos, end - pos));
        pos = end + 1;
    }
}

bool peerIsUser(int fd, uid_t uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == uid;
}

Send send(const std::string &socket, const std::vector<std::string> &items, int timeoutMs, std::string *error)
{
    if (!fitsSocketAddress(socket)) {
        if (error != nullptr)
            *error = "Socket path too long: '" + socket + "'";
        return Send::Failed;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error != nullptr)
            *error = errnoText("Cannot make a socket for", socket, errno);
        return Send::Failed;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int err = errno;
        if (err == ENOENT || err == ECONNREFUSED)
            return Send::NoInstance;
        if (error != nullptr)
            *error = errnoText("Cannot connect to", socket, err);
        return Send::Failed;
    }
    if (!peerIsUser(fd, ::geteuid())) {
        if (error != nullptr)
            *error = "The program listening on '" + socket + "' runs as another user";
        return Send::Failed;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string message = encode(items);
    size_t sent = 0;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (sent < message.size()) {
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline))
            continue;
        if (error != nullptr)
            *error = n < 0 ? errnoText("Cannot send to", socket, errno) : "Timed out sending to '" + socket + "'";
        return Send::Failed;
    }
    char ack = 0;
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline)) {
            if (error != nullptr)
                *error = "No answer from the program on '" + socket + "'";
            return Send::Failed;
        }
        ssize_t n = ::recv(fd, &ack, 1, 0);
        if (n == 1 && ack == kAck)
            return Send::Delivered;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (error != nullptr)
            *error = "The program on '" + socket + "' refused the list";
        return Send::Failed;
    }
}

} // namespace vx::handover
