#include "handover.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ho = vx::handover;

TEST(Handover, EncodedListDecodesWholeAndOnlyWhenComplete)
{
    const std::vector<std::string> items = {"/a b/c.bin", "grammar://h:81/x.grammar", "/new\nline", "/\xc3\xa9"};
    const std::string message = ho::encode(items);
    for (size_t cut = 0; cut < message.size(); ++cut) {
        std::vector<std::string> got;
        EXPECT_EQ(ho::decode(std::string_view(message).substr(0, cut), &got), ho::Decode::NeedMore) << cut;
    }
    std::vector<std::string> got;
    ASSERT_EQ(ho::decode(message, &got), ho::Decode::Complete);
    EXPECT_EQ(got, items);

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
    for (const Case &c : cases)
        EXPECT_EQ(ho::decode(c.bytes, nullptr), ho::Decode::Malformed) << c.what;
}

TEST(Handover, PeerCredentialsNameTheUser)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(ho::peerIsUser(fds[0], ::geteuid()));
    EXPECT_FALSE(ho::peerIsUser(fds[0], ::geteuid() + 1));
    ::close(fds[0]);
    ::close(fds[1]);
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
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_TRUE(ho::ensurePrivateFolder(open, &error)) << error;
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    EXPECT_FALSE(ho::ensurePrivateFolder(link, &error));
    EXPECT_NE(error.find(link), std::string::npos);

    vxtest::WriteFile(dir.file("file"), "x");
    EXPECT_FALSE(ho::ensurePrivateFolder(dir.file("file"), &error));
    EXPECT_FALSE(ho::ensurePrivateFolder(dir.file("missing/deeper"), &error));
}

TEST(Handover, SocketAddressLimit)
{
    EXPECT_TRUE(ho::fitsSocketAddress("/run/user/1000/VantorixIt/instance"));
    EXPECT_TRUE(ho::fitsSocketAddress("/" + std::string(106, 'a')));
    EXPECT_FALSE(ho::fitsSocketAddress("/" + std::string(107, 'a')));
    EXPECT_FALSE(ho::fitsSocketAddress(""));

    std::string error;
    EXPECT_EQ(ho::send("/" + std::string(200, 'a'), {"/x"}, 100, &error), ho::Send::Failed);
    EXPECT_NE(error.find("too long"), std::string::npos);
    vxtest::TempDir dir;
    EXPECT_EQ(ho::send(dir.file("nobody"), {"/x"}, 100, &error), ho::Send::NoInstance);
}
