// The mapfile utility: its output for the PNG example in text and XML, its
// messages with -v, and its exit codes (0 mapped, 1 the mapping failed, 2
// bad arguments or unreadable files), also for a grammar nested 256 levels
// deep and for grammars that would not end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "recordsgrammar.h"
#include "testsupport.h"

namespace {

using Outcome = vxtest::ProgramOutcome;

Outcome RunMapfile(const std::vector<std::string> &args, const vxtest::TempDir &dir)
{
    return vxtest::RunProgram(vxtest::BinaryDir() + "/tools/mapfile/mapfile", args, dir);
}

const char *const kGrammar = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="1.0">
    <grammar name="PNG mini" start="id:1" fileextension="png">
        <structure name="PNG file" id="1" encoding="ISO-8859-1" endian="big" signed="no">
            <binary name="signature" mustmatch="yes" length="8">
                <fixedvalues>
                    <fixedvalue name="PNG" value="89504E470D0A1A0A"/>
                </fixedvalues>
            </binary>
            <structref name="Chunk" structure="id:4" repeatmin="0" repeatmax="unlimited"/>
        </structure>
        <structure name="Chunk" id="4">
            <number name="chunkLen" type="integer" length="4"/>
            <string name="chunkType" type="fixed-length" length="4"/>
            <binary name="data" length="chunkLen"/>
            <number name="crc" type="integer" length="4" display="hex"/>
        </structure>
    </grammar>
</zelm>
)";

const std::string kFile = std::string("\x89PNG\r\n\x1a\n\0\0\0\x01sRGB\0\xae\xce\x1c\xe9", 21);

class Mapfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        vxtest::WriteFile(dir.file("png.grammar"), kGrammar);
        vxtest::WriteFile(dir.file("a.png"), kFile);
    }
    vxtest::TempDir dir;
};

TEST_F(Mapfile, TextAndXml)
{
    Outcome o = RunMapfile({dir.file("png.grammar"), dir.file("a.png")}, dir);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "    PNG file [0] (0)\n"
                     "    {\n"
                     "        signature: PNG: 89 50 4E 47 0D 0A 1A 0A  [0]\n"
                     "        Chunk [0] (8)\n"
                     "        {\n"
                     "            chunkLen: 1 [0]\n"
                     "            chunkType: \"sRGB\" [0]\n"
                     "            data: 00  [0]\n"
                     "            crc: 0xAECE1CE9 [0]\n"
                     "        }\n"
                     "    }\n");
    EXPECT_EQ(o.err, "");
    o = RunMapfile({"--xml", dir.file("png.grammar"), dir.file("a.png")}, dir);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out.compare(0, 39, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"), 0) << o.out;
    EXPECT_NE(o.out.find("<number name=\"crc\" iteration=\"0\" display=\"hex\" value=\"0xAECE1CE9\"/>"),
              std::string::npos)
        << o.out;
}

TEST_F(Mapfile, VerboseWritesEveryMessage)
{
    Outcome o = RunMapfile({"-v", dir.file("png.grammar"), dir.file("a.png")}, dir);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.err.find("Started Structure Mapping"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Read value for element 'chunkType': 'sRGB'"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Ended Structure Mapping"), std::string::npos) << o.err;
}

TEST_F(Mapfile, FailedMappingExitsWithOne)
{
    std::string bad = kFile;
    bad[1] = 'X';
    vxtest::WriteFile(dir.file("bad.png"), bad);
    Outcome o = RunMapfile({dir.file("png.grammar"), dir.file("bad.png")}, dir);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("Failed to map structures"), std::string::npos) << o.err;
}

TEST_F(Mapfile, BadArgumentsAndUnreadableFilesExitWithTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {dir.file("png.grammar")},
        {"--json", dir.file("png.grammar"), dir.file("a.png")},
        {dir.file("png.grammar"), dir.file("a.png"), dir.file("a.png")},
        {dir.file("missing.grammar"), dir.file("a.png")},
        {dir.file("png.grammar"), dir.file("missing.png")},
        {dir.file("a.png"), dir.file("a.png")}, // not a grammar
    };
    for (const auto &args : cases) {
        Outcome o = RunMapfile(args, dir);
        EXPECT_EQ(o.exitCode, 2) << (args.empty() ? "" : args[0]) << " " << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST_F(Mapfile, EmptyFile)
{
    vxtest::WriteFile(dir.file("empty.png"), "");
    Outcome o = RunMapfile({dir.file("png.grammar"), dir.file("empty.png")}, dir);
    // Nothing to map is no failure: the start structure has no room at all.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "");
}

TEST_F(Mapfile, DeepAndEndlessGrammarsEnd)
{
    vxtest::WriteFile(dir.file("deep.grammar"), R"(<zelm><grammar name="Deep" start="S">
      <structure name="S"><number name="n" type="integer" length="1"/>
        <structref name="next" structure="S" repeatmin="0"/></structure></grammar></zelm>)");
    vxtest::WriteFile(dir.file("data.bin"), std::string(400, '\x01'));
    Outcome o = RunMapfile({dir.file("deep.grammar"), dir.file("data.bin")}, dir);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("Structure recursion level reached '257' - stop here"), std::string::npos) << o.err;
    vxtest::WriteFile(dir.file("loop.grammar"), R"X(<zelm><grammar name="Loop" start="T">
      <structure name="T"><binary name="b" length="for(i = 0, 1, i = i + 1, 1)"/></structure></grammar></zelm>)X");
    o = RunMapfile({dir.file("loop.grammar"), dir.file("data.bin")}, dir);
    EXPECT_EQ(o.exitCode, 1) << o.err;
}

// A FIFO, a device or a folder where a grammar or the data should be is
// refused at once with a message naming it: nothing waits for a writer that
// never comes or reads without end.  A hung run is killed by `timeout`
// (exit 137) so that it fails here instead of holding the test run.
TEST_F(Mapfile, SpecialFilesAreRefusedWithoutWaiting)
{
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.grammar").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.grammar").c_str(), 0700), 0);
    // A grammar reference names the FIFO beside the grammar.
    vxtest::WriteFile(dir.file("ref.grammar"),
                      R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0"><grammar name="x" start="id:1" author="t"><structure name="A" id="1"><grammarref name="G" id="102" filename="fifo"/></structure></grammar></zelm>)");
    vxtest::WriteFile(dir.file("in.bin"), std::string(100, '\0'));
    struct Case {
        std::string grammar, data;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"ref.grammar", "in.bin", 1,
         "Grammar reference of element 'G' not mapped - grammar file 'fifo' could not be read (not a regular file)"},
        {"fifo", "in.bin", 2, "cannot read grammar 'fifo': not a regular file (code 12)"},
        {"zero.grammar", "in.bin", 2, "cannot read grammar 'zero.grammar': not a regular file (code 12)"},
        {"folder.grammar", "in.bin", 2, "cannot read grammar 'folder.grammar': not a regular file (code 12)"},
        {"png.grammar", "fifo", 2, "cannot open 'fifo': not a regular file (code 12)"},
        {"png.grammar", "/dev/zero", 2, "cannot open '/dev/zero': not a regular file (code 12)"},
        {"png.grammar", "folder.grammar", 2, "cannot open 'folder.grammar': not a regular file (code 12)"},
    };
    for (const Case &c : cases) {
        // Relative names, as the reproducer gives them: the run starts in dir.
        const std::string command = "cd '" + dir.path() + "' && exec timeout -s KILL 120 '" + vxtest::BinaryDir() +
                                    "/tools/mapfile/mapfile' '" + c.grammar + "' '" + c.data + "'";
        Outcome o = vxtest::RunProgram("/bin/sh", {"-c", command}, dir);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.grammar << " " << c.data << ": " << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.grammar << " " << c.data << ": " << o.err;
    }
}

// The file shrinks while mapfile maps it (from the grammar's own script, so
// that it happens at a known point of the run): the run ends with 16, as a
// read past the end of a shortened file does everywhere, and mapfile says
// the file changed.  A file replaced under its name is no change: the
// mapping keeps the one that was opened, and all of it is mapped.
TEST_F(Mapfile, AFileShortenedWhileItMapsIsSaidToHaveChanged)
{
    std::string bytes("\x07\x00\x00\x00", 4);
    for (unsigned i = 0; i < 2000; ++i) {
        bytes.append(reinterpret_cast<const char *>(&i), 4);
        bytes.append("\x5c\x00\x00\x00", 4);
        bytes.append(92, static_cast<char>(0x5a));
    }
    const std::string path = dir.file("records.bin");
    struct Case {
        const char *name;
        const char *language;
        std::string script;
        int exitCode;
    };
    const Case cases[] = {
        {"shortened inside a page", "Python", "import os\nos.truncate(\"" + path + "\", 10050)", 1},
        {"shortened at a record", "Python", "import os\nos.truncate(\"" + path + "\", 10004)", 1},
        {"emptied", "Lua", "io.open(\"" + path + "\", \"w\"):close()", 1},
        {"emptied and written again shorter", "Lua",
         "local f = io.open(\"" + path + "\", \"w\")\nf:write(string.rep(\"\\1\", 5000))\nf:close()", 1},
        {"replaced by a renamed file", "Python",
         "import os\nopen(\"" + path + ".new\", \"wb\").write(b\"x\" * 50)\nos.rename(\"" + path + ".new\", \"" + path +
             "\")",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::WriteFile(path, bytes);
        // The grammar's script element, run after the first number, changes
        // the file as another program could.
        vxtest::WriteFile(dir.file("changing.grammar"), vxtest::RecordsGrammar(c.language, c.script));
        Outcome o = RunMapfile({dir.file("changing.grammar"), path}, dir);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        if (c.exitCode == 1) {
            EXPECT_NE(o.err.find("mapfile: mapping ended with code 16\n"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find("mapfile: '" + path + "' changed while it was mapped (it was shortened)"),
                      std::string::npos)
                << o.err;
        } else {
            EXPECT_EQ(o.err, "");
            EXPECT_NE(o.out.find("Kind: 1999 ["), std::string::npos);
        }
    }
}

} // namespace
