// A grammar whose Python script enables faulthandler, applied to a file the
// program reads as a stream (large files), which another program then
// shortens: the streammap tool maps it, shortens it, reads its last byte
// and maps again.  Every read past the cut ends with 16; the process must
// not end by a bus error.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

namespace {

TEST(MappedReadGuardProgram, AShortenedFileUnderAFaulthandlerScriptGivesCode16)
{
    vxtest::TempDir dir;
    // A first number, then records of 100 bytes (kind, size, payload).
    std::string bytes("\x07\x00\x00\x00", 4);
    for (unsigned i = 0; i < 2000; ++i) {
        bytes.append(reinterpret_cast<const char *>(&i), 4);
        bytes.append("\x5c\x00\x00\x00", 4);
        bytes.append(92, static_cast<char>(0x5a));
    }
    const std::string path = dir.file("crash.fhx");
    vxtest::WriteFile(path, bytes);
    const vxtest::ProgramOutcome o =
        vxtest::RunProgram(vxtest::BinaryDir() + "/tests/vx_streammap",
                           {vxtest::FixturePath("scripted/faulthandler.grammar"), path, "10050"}, dir);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "first run: code 0\n"
                     "read past the cut: code 16\n"
                     "second run: code 16\n");
}

} // namespace
