/*
 * Checks the message format, the peer check, the folder check and the sending side of the handover
 * in one process, against real sockets and temporary folders. The decoding tests build their input
 * with encode and then cut or extend it, so they do not depend on the layout behind the magic. The
 * one-shot decode and the stateful Decoder are held to the same answers: NeedMore for a strict
 * prefix, Complete at the last byte, Malformed once anything follows. The last test puts a path
 * into different listener states and calls send against each.
 */
#include "handover.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>
#include <random>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ho = vx::handover;

TEST(Handover, EncodedListDecodesWholeAndOnlyWhenComplete)
{
    // A space, a colon with a port, a newline and a two-byte UTF-8 character: none of them may act
    // as a separator between items.
    const std::vector<std::string> items = {"/a b/c.bin", "grammar://h:81/x.grammar", "/new\nline", "/\xc3\xa9"};
    const std::string message = ho::encode(items);
    // The cuts run from 0 to size - 1, so the empty message counts as incomplete too, not as an
    // empty list or a fault.
    for (size_t cut = 0; cut < message.size(); ++cut) {
        std::vector<std::string> got;
        EXPECT_EQ(ho::decode(std::string_view(message).substr(0, cut), &got), ho::Decode::NeedMore) << cut;
    }
    std::vector<std::string> got;
    ASSERT_EQ(ho::decode(message, &got), ho::Decode::Complete);
    EXPECT_EQ(got, items);

    // The vector starts filled because a complete empty list must replace what was there, not
    // append nothing to it.
    std::vector<std::string> none = {"left"};
    ASSERT_EQ(ho::decode(ho::encode({}), &none), ho::Decode::Complete);
    EXPECT_TRUE(none.empty());
}

TEST(Handover, RefusesForeignOrOversizedMessages)
{
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"other magic", std::string("GET / HTTP/1.0\r\n\r\n")},
        {"bytes after the end", ho::encode({"/a"}) + "x"},
        {"a second list", ho::encode({"/a"}) + ho::encode({"/b"})},
        {"too large", std::string(ho::kMagic) + std::string(ho::kMaxMessageBytes, 'a')},
    };
    // The null output pointer is part of the check: decode has to reach Malformed without storing
    // items.
    for (const Case &c : cases)
        EXPECT_EQ(ho::decode(c.bytes, nullptr), ho::Decode::Malformed) << c.what;
}

// The receiver feeds each piece as it arrives: whatever the cuts, the message
// completes exactly with its last byte, and a fault shows in the piece that
// holds it (nothing fed earlier is looked at again).
TEST(Handover, DecoderTakesEachPieceAsItComes)
{
    // The 5000-byte item is longer than seven random pieces of at most 700 bytes, so one item has
    // to survive several feeds.
    const std::vector<std::string> items = {"/a b/c.bin", "grammar://h:81/x.grammar", std::string(5000, 'z'),
                                            "/\xc3\xa9"};
    const std::string message = ho::encode(items);
    // The fixed seed gives the same cuts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Cuts {
        const char *what;
        std::vector<size_t> sizes; // piece sizes; the last piece takes the rest
    };
    // With no sizes the feeding loop does nothing and the final feed gets the whole message. With
    // single bytes the loop stops before the last one, which the final feed then takes.
    std::vector<Cuts> cases = {{"whole", {}}, {"single bytes", std::vector<size_t>(message.size(), 1)}};
    for (int round = 0; round < 5; ++round) {
        Cuts c{"random pieces", {}};
        for (size_t at = 0; at < message.size();) {
            // The piece length is 1 to 700; a zero would leave the position where it is.
            const size_t n = 1 + random() % 700;
            c.sizes.push_back(n);
            at += n;
        }
        cases.push_back(c);
    }
    for (const Cuts &c : cases) {
        ho::Decoder decoder;
        size_t at = 0;
        for (size_t n : c.sizes) {
            // A piece that would reach the end is left to the final feed, which is therefore never
            // empty. With 10 bytes and sizes 4, 4, 4 the loop feeds 0-3 and 4-7, breaks because 8
            // + 4 >= 10, and the final feed gets the last 2.
            if (at + n >= message.size())
                break;
            ASSERT_EQ(decoder.feed(std::string_view(message).substr(at, n)), ho::Decode::NeedMore)
                << c.what << " at " << at;
            at += n;
        }
        ASSERT_EQ(decoder.feed(std::string_view(message).substr(at)), ho::Decode::Complete) << c.what;
        EXPECT_EQ(decoder.takeItems(), items) << c.what;
        // Taking the items does not reset the decoder: a further byte is still a byte after the
        // end.
        EXPECT_EQ(decoder.feed("x"), ho::Decode::Malformed) << c.what;
    }

    struct Fault {
        const char *what;
        std::string good;  // fed first, in single bytes
        // For the size case this piece is exactly kMaxMessageBytes long, so only the sum with the
        // bytes fed before it exceeds the limit.
        std::string bad;   // the piece that must be refused
    } faults[] = {
        {"other magic at once", "", "GET / HTTP/1.0\r\n\r\n"},
        {"magic wrong in its last byte", std::string(ho::kMagic.substr(0, ho::kMagic.size() - 1)), "X"},
        {"bytes after the end", ho::encode({"/a"}), "/b"},
        {"a second list", ho::encode({"/a"}), ho::encode({"/b"})},
        {"too large in all", std::string(ho::kMagic) + "/a", std::string(ho::kMaxMessageBytes, 'a')},
    };
    for (const Fault &f : faults) {
        ho::Decoder decoder;
        // Only Malformed is ruled out here, since a good part that is a whole encoded list ends in
        // Complete, not NeedMore.
        for (char ch : f.good)
            ASSERT_NE(decoder.feed(std::string_view(&ch, 1)), ho::Decode::Malformed) << f.what;
        EXPECT_EQ(decoder.feed(f.bad), ho::Decode::Malformed) << f.what;
        // A fault is final: even a well-formed empty list is refused afterwards.
        EXPECT_EQ(decoder.feed(ho::encode({})), ho::Decode::Malformed) << f.what;
    }
}

TEST(Handover, PeerCredentialsNameTheUser)
{
    int fds[2];
    // Both ends belong to this process, so the peer's user is the test's own effective user.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(ho::peerIsUser(fds[0], ::geteuid()));
    EXPECT_FALSE(ho::peerIsUser(fds[0], ::geteuid() + 1));
    ::close(fds[0]);
    ::close(fds[1]);
    // A descriptor that cannot be asked counts as a foreign user.
    EXPECT_FALSE(ho::peerIsUser(-1, ::geteuid()));
}

TEST(Handover, PrivateFolderIsMadeNarrowedOrRefused)
{
    vxtest::TempDir dir;
    std::string error;
    const std::string fresh = dir.file("fresh");
    ASSERT_TRUE(ho::ensurePrivateFolder(fresh, &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, so chmod is needed to make the folder open to
    // everyone.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_TRUE(ho::ensurePrivateFolder(open, &error)) << error;
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The link points to a folder that has just passed, so a check that followed links would
    // accept it. The error has to name the link.
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    EXPECT_FALSE(ho::ensurePrivateFolder(link, &error));
    EXPECT_NE(error.find(link), std::string::npos);

    vxtest::WriteFile(dir.file("file"), "x");
    EXPECT_FALSE(ho::ensurePrivateFolder(dir.file("file"), &error));
    // Only the last path component may be created; a missing parent is an error.
    EXPECT_FALSE(ho::ensurePrivateFolder(dir.file("missing/deeper"), &error));
}

TEST(Handover, SocketAddressLimit)
{
    EXPECT_TRUE(ho::fitsSocketAddress("/run/user/1000/VantorixIt/instance"));
    // On Linux sun_path holds 108 bytes including the closing zero, so 107 characters are the most
    // that fit: "/" plus 106 passes, "/" plus 107 does not.
    EXPECT_TRUE(ho::fitsSocketAddress("/" + std::string(106, 'a')));
    EXPECT_FALSE(ho::fitsSocketAddress("/" + std::string(107, 'a')));
    EXPECT_FALSE(ho::fitsSocketAddress(""));

    std::string error;
    // A path that cannot be an address is Failed, not NoInstance, which is the answer for a usable
    // path where no socket exists.
    EXPECT_EQ(ho::send("/" + std::string(200, 'a'), {"/x"}, 100, &error), ho::Send::Failed);
    EXPECT_NE(error.find("too long"), std::string::npos);
    vxtest::TempDir dir;
    EXPECT_EQ(ho::send(dir.file("nobody"), {"/x"}, 100, &error), ho::Send::NoInstance);
}

namespace {

// A listening socket that never answers: a program stopped or stuck.
struct SilentListener {
    // The path must fit sun_path with its closing zero, as strcpy does not check. The result goes
    // into ok because a fatal assertion cannot be used in a constructor.
    explicit SilentListener(const std::string &path, int backlog)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, backlog) == 0;
    }
    ~SilentListener()
    {
        for (int c : clients)
            ::close(c);
        ::close(fd);
    }
    // Connects until the listener's queue takes no more.
    void fillQueue(const std::string &path)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        // The sockets do not block, so a full queue shows as a failed connect instead of a hang.
        // Connections that succeed stay open to keep their places, and 64 is only an upper bound
        // on the attempts.
        for (int i = 0; i < 64; ++i) {
            int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                ::close(c);
                return;
            }
            clients.push_back(c);
        }
    }
    int fd = -1;
    bool ok = false;
    std::vector<int> clients;
};

} // namespace

// Whatever keeps a live listener from taking the list, the sender reports
// it as unanswered (so the listener is never replaced), and only a socket
// nobody listens on is free to take over.
TEST(Handover, ALiveListenerThatTakesNothingIsUnanswered)
{
    enum class Kind { NeverAccepts, QueueFull, AcceptsAndCloses, BoundOnly, Missing };
    struct Case {
        const char *what;
        Kind kind;
        ho::Send expected;
        // Text the error must contain; it is looked at only when Unanswered is expected.
        const char *says;
    } cases[] = {
        {"never accepts", Kind::NeverAccepts, ho::Send::Unanswered, "No answer"},
        {"queue full", Kind::QueueFull, ho::Send::Unanswered, "takes no connection"},
        {"accepts and closes", Kind::AcceptsAndCloses, ho::Send::Unanswered, "refused the list"},
        {"bound, not listening", Kind::BoundOnly, ho::Send::NoInstance, ""},
        {"no socket", Kind::Missing, ho::Send::NoInstance, ""},
    };
    for (const Case &c : cases) {
        vxtest::TempDir dir;
        const std::string path = dir.file("instance");
        std::unique_ptr<SilentListener> listener;
        if (c.kind == Kind::BoundOnly) {
            // Closing a bound Unix socket leaves its file behind, so the path exists but
            // connecting to it is refused.
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, path.c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            ::close(fd);
        } else if (c.kind != Kind::Missing) {
            listener = std::make_unique<SilentListener>(path, c.kind == Kind::QueueFull ? 0 : 4);
            ASSERT_TRUE(listener->ok) << c.what;
            if (c.kind == Kind::QueueFull)
                listener->fillQueue(path);
        }
        std::thread closer;
        if (c.kind == Kind::AcceptsAndCloses) {
            closer = std::thread([fd = listener->fd] {
                pollfd p{fd, POLLIN, 0};
                // The limit lets the thread end, and the join below return, even if the sender
                // never connects.
                if (::poll(&p, 1, 5000) != 1)
                    return;
                // Takes the whole list, then closes without the answer.
                const int client = ::accept(fd, nullptr, nullptr);
                ho::Decoder decoder;
                char buf[256];
                ssize_t n;
                while (decoder.state() == ho::Decode::NeedMore && (n = ::read(client, buf, sizeof buf)) > 0)
                    decoder.feed(std::string_view(buf, size_t(n)));
                ::close(client);
            });
        }
        std::string error;
        const auto started = std::chrono::steady_clock::now();
        // This must not be a fatal assertion: returning here would destroy a joinable thread,
        // which ends the process.
        EXPECT_EQ(ho::send(path, {"/x"}, 300, &error), c.expected) << c.what;
        if (closer.joinable())
            closer.join();
        // The time includes the join, so a sender that never connects fails here as well, after
        // the thread's 5000 ms poll.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
        if (c.expected == ho::Send::Unanswered) {
            EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
        }
    }
}
