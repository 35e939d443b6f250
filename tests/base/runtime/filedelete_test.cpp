/*
 * Runs FileDelete on a real temporary file whose name is passed as UTF-16, then on the same path
 * once it is gone, and finally on a null handle, which must give an error and leave a trace.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "mem.h"
#include "rc.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "wykstring.h"

namespace {

bool Exists(const std::string &path)
{
    struct stat st;
    // Any stat failure counts as absent, not just a missing file.
    return stat(path.c_str(), &st) == 0;
}

TEST(FileDelete, DeletesTheFileNamedByTheUtf8Text)
{
    vxtest::TempDir dir;
    // A non-ASCII name, given in another form than UTF-8, must reach the file
    // system as UTF-8.
    std::string path = dir.file("caf\xC3\xA9.bin");
    vxtest::WriteFile(path, "x");
    ASSERT_TRUE(Exists(path));
    std::u16string units;
    // Widening byte by byte is right only while the folder's path is ASCII; a multi-byte UTF-8
    // character would become several wrong units.
    for (char c : dir.file("caf"))
        units += static_cast<char16_t>(static_cast<unsigned char>(c));
    units += u"é.bin";
    HSTRING hPath = nullptr;
    ASSERT_EQ(StringCreateFromUtf16String(&hPath, nullptr, reinterpret_cast<const uint16_t *>(units.c_str()),
                                          static_cast<int>(units.size())),
              RC_SUCCESS);
    EXPECT_EQ(FileDelete(hPath), RC_SUCCESS);
    EXPECT_FALSE(Exists(path));
    // Already gone: still no failure.
    EXPECT_EQ(FileDelete(hPath), RC_SUCCESS);
    StringDestroy(hPath);
}

TEST(FileDelete, NullPathIsTracedAndRefused)
{
    vxtest::TraceCapture trace;
    EXPECT_EQ(FileDelete(nullptr), RC_INVALID_PARAMETER);
    EXPECT_FALSE(trace.Lines().empty());
}

} // namespace
