// The mapping engine over the fixture grammars of real formats with files
// made here, and against hostile input: seeded random damage to those files
// (the seed is printed), every fixture grammar (broken ones included) over
// every sample, and random bytes.  Every run must end (with or without a
// code), the results tree must stay consistent, and the sanitizers must
// find nothing.
#include "mapping_testutil.h"

#include <cstdint>
#include <dirent.h>
#include <random>

using namespace maptest;

namespace {

// Builds small files byte by byte, maps each with its grammar and checks the resulting tree.
// Samples pairs the bytes with a grammar and with lines the listing must hold. A test loads the
// grammar into a Mapping, sets the bytes and runs it, then CheckTree adds up the lengths in the
// results. The hostile tests take the same path with damaged bytes or with grammars meant for
// other formats; there a failing run is accepted, but an inconsistent tree is not. The builders
// count bytes, while starts and lengths in the listings are in bits.
uint32_t Crc32(const BYTE *p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The subtraction turns the low bit into a mask: 1 gives 0xFFFFFFFF and lets the
        // polynomial through, 0 gives 0 and leaves a plain shift.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The start value of all ones and this inversion both belong to the CRC-32 that PNG and ZIP
    // store; without either the stored sums would be wrong.
    return ~crc;
}

void PutBE32(std::vector<BYTE> &v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<BYTE>(x >> s));
}
// Writes the low n bytes of x, lowest first, and drops higher ones silently, so x must fit:
// PutLE(v, 54, 4) gives 54, 0, 0, 0. n may be at most 8, because a 64-bit value cannot be shifted
// by 64.
void PutLE(std::vector<BYTE> &v, uint64_t x, int n)
{
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<BYTE>(x >> (8 * i)));
}
void PutText(std::vector<BYTE> &v, const std::string &s) { v.insert(v.end(), s.begin(), s.end()); }

// The length counts the data alone but the CRC covers type and data, so the two are joined in body
// first. A chunk is 12 bytes longer than its data: the 13 bytes of IHDR make 25, the 200 bits that
// Samples expects.
void PngChunk(std::vector<BYTE> &v, const std::string &type, const std::vector<BYTE> &data)
{
    PutBE32(v, static_cast<uint32_t>(data.size()));
    std::vector<BYTE> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    v.insert(v.end(), body.begin(), body.end());
    PutBE32(v, Crc32(body.data(), body.size()));
}

std::vector<BYTE> MakePng()
{
    std::vector<BYTE> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<BYTE> ihdr;
    PutBE32(ihdr, 2);
    PutBE32(ihdr, 2);
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    PngChunk(v, "IHDR", ihdr);
    PngChunk(v, "PLTE", {255, 0, 0, 0, 255, 0});
    PngChunk(v, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    PngChunk(v, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
    // A type the PNG standard does not define, to reach the grammar's "Other chunk": 12 + 3 bytes,
    // so 120 bits.
    PngChunk(v, "zzZz", {1, 2, 3});
    PngChunk(v, "IEND", {});
    return v;
}

std::vector<BYTE> MakeBmp()
{
    // Two rows of two 3-byte pixels. BMP rows end on a 4-byte boundary, so each row's 6 bytes are
    // padded to 8.
    std::vector<BYTE> pixels = {0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    std::vector<BYTE> v = {'B', 'M'};
    PutLE(v, 14 + 40 + pixels.size(), 4);
    PutLE(v, 0, 4);
    PutLE(v, 54, 4);
    for (uint64_t x : {40ull, 2ull, 2ull})
        PutLE(v, x, 4);
    PutLE(v, 1, 2);
    PutLE(v, 24, 2);
    // The element type is spelled out because the list mixes int and size_t, from which no common
    // type is deduced.
    for (uint64_t x : std::initializer_list<uint64_t>{0, pixels.size(), 2835, 2835, 0, 0})
        PutLE(v, x, 4);
    v.insert(v.end(), pixels.begin(), pixels.end());
    return v;
}

std::vector<BYTE> MakeGif()
{
    std::vector<BYTE> v;
    PutText(v, "GIF89a");
    PutLE(v, 1, 2);
    PutLE(v, 1, 2);
    v.insert(v.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});
    v.insert(v.end(), {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
    v.insert(v.end(), {0x21, 0xFE, 0x03, 'h', 'e', 'y', 0x00});
    // The first 15 bytes are the image, starting at byte 34; the last one, at byte 49, is the
    // trailer that Samples expects at bit 392.
    v.insert(v.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
    return v;
}

std::vector<BYTE> MakeWav()
{
    std::vector<BYTE> v;
    PutText(v, "RIFF");
    // The RIFF size counts everything after itself, the pad byte included: 42 in a file of 50
    // bytes. The data chunk's own size stays 5, so its result is 104 bits and the pad byte shows
    // up separately at bit 392.
    PutLE(v, 4 + 24 + 8 + 5 + 1, 4);
    PutText(v, "WAVE");
    PutText(v, "fmt ");
    PutLE(v, 16, 4);
    for (auto [x, n] : {std::pair{1, 2}, {1, 2}, {8000, 4}, {8000, 4}, {1, 2}, {8, 2}})
        PutLE(v, static_cast<uint64_t>(x), n);
    PutText(v, "data");
    PutLE(v, 5, 4);
    v.insert(v.end(), {1, 2, 3, 4, 5, 0}); // an odd size gets a pad byte
    return v;
}

std::vector<BYTE> MakeZip()
{
    std::vector<BYTE> v;
    std::vector<std::pair<std::string, std::string>> files = {{"a.txt", "hello"}, {"dir/b.txt", "second file"}};
    std::vector<uint64_t> offsets;
    for (auto &[name, body] : files) {
        // Noted before the header is appended, so that the central directory can point back to it:
        // 0 for the first file, 40 (30 + 5 + 5) for the second.
        offsets.push_back(v.size());
        PutLE(v, 0x04034B50, 4);
        PutLE(v, 20, 2);
        PutLE(v, 0, 2);
        PutLE(v, 0, 2);
        PutLE(v, 0x6000, 2);
        PutLE(v, 0x5A21, 2);
        PutLE(v, Crc32(reinterpret_cast<const BYTE *>(body.data()), body.size()), 4);
        PutLE(v, body.size(), 4);
        PutLE(v, body.size(), 4);
        PutLE(v, name.size(), 2);
        PutLE(v, 0, 2);
        PutText(v, name);
        PutText(v, body);
    }
    uint64_t central = v.size();
    // Repeats the CRC, sizes and name of each local header, which must agree with it, and adds the
    // noted offset. An entry is 46 bytes plus the name, so 51 and 55 here.
    for (size_t i = 0; i < files.size(); ++i) {
        auto &[name, body] = files[i];
        PutLE(v, 0x02014B50, 4);
        PutLE(v, 20, 2);
        PutLE(v, 20, 2);
        PutLE(v, 0, 2);
        PutLE(v, 0, 2);
        PutLE(v, 0x6000, 2);
        PutLE(v, 0x5A21, 2);
        PutLE(v, Crc32(reinterpret_cast<const BYTE *>(body.data()), body.size()), 4);
        PutLE(v, body.size(), 4);
        PutLE(v, body.size(), 4);
        PutLE(v, name.size(), 2);
        PutLE(v, 0, 2);
        PutLE(v, 0, 2);
        PutLE(v, 0, 2);
        PutLE(v, 0, 2);
        PutLE(v, 0, 4);
        PutLE(v, offsets[i], 4);
        PutText(v, name);
    }
    // Must be computed before the end record is appended, or that record would be counted too: 196
    // - 90 = 106.
    uint64_t centralSize = v.size() - central;
    PutLE(v, 0x06054B50, 4);
    PutLE(v, 0, 2);
    PutLE(v, 0, 2);
    PutLE(v, files.size(), 2);
    PutLE(v, files.size(), 2);
    PutLE(v, centralSize, 4);
    PutLE(v, central, 4);
    PutLE(v, 0, 2);
    return v;
}

std::vector<BYTE> ReadBytes(const std::string &path)
{
    std::string s = vxtest::ReadFile(path);
    return std::vector<BYTE>(s.begin(), s.end());
}

struct Sample {
    const char *grammar;
    std::vector<BYTE> bytes;
    std::vector<std::string> expected; // lines the listing must hold
};

// The ELF sample is the running test program itself, read through Linux's /proc. It must stay
// last, because EveryFixtureGrammarOverEverySample shortens samples.back().
std::vector<Sample> Samples()
{
    return {
        {"png.grammar",
         MakePng(),
         {"3 IHDR 64/200", "3 PLTE 264/144", "3 tEXt 408/176", "3 IDAT 584/176", "3 Other chunk 760/120",
          "3 IEND 880/96"}},
        {"bmp.grammar", MakeBmp(), {"2 BITMAPFILEHEADER 0/112", "3 Pixel data 432/128", "3 BITMAPINFOHEADER 112/320"}},
        {"gif.grammar",
         MakeGif(),
         {"3 Graphic control 152/64", "3 Comment 216/56", "3 Image 272/120", "4 Image data 360/24",
          "3 Trailer 392/8"}},
        {"wav.grammar", MakeWav(), {"2 Format chunk 96/192", "2 Data chunk 288/104", "2 WAVE file 392/8"}},
        {"zip.grammar",
         MakeZip(),
         {"1 ZIP file 0/1744", "2 Local file 0/320", "2 Local file 320/400", "2 Central directory header 720/408",
          "3 Local file 0/320", "2 Central directory header 1128/440", "3 Local file 320/400",
          "2 End of central directory record 1568/176"}},
        {"elf64.grammar", ReadBytes("/proc/self/exe"), {"3 e_ident 0/128"}},
    };
}

// Each structure's length is what its children add up to.
void CheckTree(const Mapping &m)
{
    HRESULT hRoot = m.Root();
    for (HRESULT h = hRoot; h != nullptr; h = ResultNextInOrder(h)) {
        if (ResultTypeOf(h) != RESULT_STRUCTURE_START_TYPE)
            continue;
        // For the ZIP sample the top structure gives 320 + 400 + 408 + 440 + 176 = 1744. A nested
        // structure without the inline flag adds nothing: the local file reached from a central
        // directory header leaves that header at 408. Children of other types are skipped too.
        FILEPOS sum = 0;
        for (int i = 0; i < ResultChildCountOf(h); ++i) {
            HRESULT c = ResultChildOf(h, i);
            FILEPOS extra = ResultLeadInOf(c);
            if (ResultTypeOf(c) == RESULT_STRUCTURE_ELEMENT_TYPE)
                sum += ResultLengthOf(c) + extra;
            else if (ResultTypeOf(c) == RESULT_STRUCTURE_START_TYPE && (c->packed & RESULT_FLAG_INLINE) != 0)
                sum += ResultLengthOf(c) + ResultGapOf(c) + extra;
        }
        ASSERT_EQ(ResultLengthOf(h), sum) << "structure at " << ResultStartOf(h);
    }
}

std::string FixtureGrammar(const std::string &name)
{
    return vxtest::ReadFile(vxtest::FixturePath("grammars/" + name));
}

TEST(MappingFormats, FixtureGrammarsMapTheirFormats)
{
    for (const Sample &sample : Samples()) {
        Mapping m;
        m.Load(FixtureGrammar(sample.grammar));
        m.SetBytes(sample.bytes);
        ASSERT_EQ(m.Run(), 0u) << sample.grammar << "\n" << m.log.All();
        EXPECT_EQ(m.bFailed, FALSE) << sample.grammar << "\n" << m.log.All();
        std::string listing = m.Listing();
        // The newline keeps a length from matching the start of a longer one, such as 64/200 in
        // 64/2000. Only presence is tested, not the order of the lines.
        for (const std::string &line : sample.expected)
            EXPECT_NE(listing.find(line + "\n"), std::string::npos) << sample.grammar << ": " << line << "\n"
                                                                    << listing;
        CheckTree(m);
        // The exports write every result.
        std::string text = m.Export(RESULTS_EXPORT_FORMAT_TEXT);
        std::string xml = m.Export(RESULTS_EXPORT_FORMAT_XML);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(xml.compare(0, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0);
    }
}

TEST(MappingFormats, ElfOffsetsAndCounts)
{
    Mapping m;
    m.Load(FixtureGrammar("elf64.grammar"));
    std::vector<BYTE> elf = ReadBytes("/proc/self/exe");
    m.SetBytes(elf);
    ASSERT_EQ(m.Run(), 0u);
    ASSERT_EQ(m.bFailed, FALSE) << m.log.All();
    // The counts come straight from the ELF64 header, low byte first, so the grammar's result is
    // compared with an independent reading. This assumes a little-endian executable.
    uint16_t phnum = static_cast<uint16_t>(elf[56] | elf[57] << 8);
    uint16_t shnum = static_cast<uint16_t>(elf[60] | elf[61] << 8);
    int cProgram = 0, cSection = 0;
    for (const Row &r : m.Rows()) {
        if (r.type != RESULT_STRUCTURE_START_TYPE)
            continue;
        cProgram += r.name == "Program header";
        cSection += r.name == "Section header";
    }
    EXPECT_EQ(cProgram, phnum);
    EXPECT_EQ(cSection, shnum);
}

// ---- Hostile input -------------------------------------------------------------------------------

std::vector<std::string> GrammarFiles(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *pDir = opendir(vxtest::FixturePath("grammars/" + folder).c_str());
    // A folder that cannot be opened gives an empty list, not a failure; the count at the end of
    // EveryFixtureGrammarOverEverySample catches that.
    if (pDir == nullptr)
        return names;
    while (dirent *p = readdir(pDir)) {
        std::string name = p->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".grammar") == 0)
            names.push_back(folder.empty() ? name : folder + "/" + name);
    }
    closedir(pDir);
    // readdir promises no order; sorting makes the grammars run in the same order everywhere.
    std::sort(names.begin(), names.end());
    return names;
}

// Damage: flipped bits, overwritten runs, cut tails, inserted bytes.
std::vector<BYTE> Damage(std::vector<BYTE> v, std::mt19937 &rng)
{
    int cEdits = 1 + static_cast<int>(rng() % 6);
    // A cut at position 0 empties the file, and the next edit would then take rng() modulo zero,
    // so the loop stops there.
    for (int e = 0; e < cEdits && !v.empty(); ++e) {
        size_t at = rng() % v.size();
        switch (rng() % 4) {
        case 0:
            v[at] ^= static_cast<BYTE>(1u << (rng() % 8));
            break;
        case 1:
            // The limit is drawn anew at each step, so a run is at least 1 and at most 8 bytes
            // long, and short runs are the likelier ones.
            for (size_t k = at; k < v.size() && k < at + 1 + rng() % 8; ++k)
                v[k] = rng() % 2 ? 0xFF : static_cast<BYTE>(rng());
            break;
        case 2:
            v.resize(at);
            break;
        default:
            v.insert(v.begin() + static_cast<long>(at), 1 + rng() % 16, static_cast<BYTE>(rng()));
            break;
        }
    }
    return v;
}

TEST(MappingHostile, DamagedFilesAgainstGoodGrammars)
{
    unsigned seed = std::random_device{}();
    std::printf("DamagedFilesAgainstGoodGrammars seed %u\n", seed);
    // One generator feeds all samples and rounds, so a failure repeats only when the whole test is
    // replayed with the printed seed, and with the same executable, since that is one of the
    // samples.
    std::mt19937 rng(seed);
    std::vector<Sample> samples = Samples();
    for (Sample &sample : samples) {
        // The minimum keeps resize from lengthening a short file with zeros. Offsets in the header
        // that lie beyond 16 KiB now point past the end.
        if (std::string(sample.grammar) == "elf64.grammar")
            sample.bytes.resize(std::min<size_t>(sample.bytes.size(), 1 << 14));
        Mapping m(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR);
        m.Load(FixtureGrammar(sample.grammar));
        for (int round = 0; round < 40; ++round) {
            m.SetBytes(Damage(sample.bytes, rng));
            ASSERT_EQ(ResultsCut(m.hResults, nullptr), 0u);
            // The code is ignored because damaged input may rightly fail; what counts is the tree
            // left behind.
            m.Run();
            CheckTree(m);
            // An ASSERT inside CheckTree leaves only CheckTree, so the failure has to be tested
            // again here to end the test and to print the seed.
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "seed " << seed << " " << sample.grammar;
        }
    }
}

TEST(MappingHostile, EveryFixtureGrammarOverEverySample)
{
    std::vector<std::string> names = GrammarFiles("");
    for (const std::string &n : GrammarFiles("synthetic"))
        names.push_back(n);
    for (const std::string &n : GrammarFiles("invalid"))
        names.push_back(n);
    std::vector<Sample> samples = Samples();
    samples.back().bytes.resize(1 << 13);
    // A fixed seed makes the noise the same in every run, unlike the damage test.
    std::mt19937 rng(99);
    std::vector<BYTE> noise(4096);
    for (BYTE &b : noise)
        b = static_cast<BYTE>(rng());
    int cMapped = 0;
    for (const std::string &name : names) {
        Mapping probe(SEVERITY_MASK_FATAL);
        std::string path = vxtest::FixturePath("grammars/" + name);
        HSTRING hPath = nullptr;
        StringCreateFromUtf8String(&hPath, nullptr, path.c_str());
        HGRAMMAR hGrammar = nullptr;
        // Read directly first, since the return code tells whether there is anything to map; the
        // broken grammars drop out here.
        RC rc = GrammarManagerReadGrammarFile(probe.hManager, nullptr, hPath, probe.log.log(), &hGrammar);
        StringDestroy(hPath);
        if (rc != RC_SUCCESS)
            continue; // a grammar that does not read has nothing to map
        GrammarManagerUnregisterGrammar(probe.hManager, nullptr, hGrammar);
        GrammarDestroy(hGrammar);
        std::vector<std::vector<BYTE>> inputs = {noise, {}};
        for (const Sample &s : samples)
            inputs.push_back(s.bytes);
        for (const std::vector<BYTE> &input : inputs) {
            // A new Mapping for each input keeps results of one run out of the next.
            Mapping m(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR);
            m.LoadPath(path);
            if (m.hGrammar == nullptr)
                break;
            m.SetBytes(input);
            m.Run();
            CheckTree(m);
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << name;
            m.Export(RESULTS_EXPORT_FORMAT_TEXT);
            m.Export(RESULTS_EXPORT_FORMAT_XML);
        }
        ++cMapped;
    }
    // Without this the test would pass with nothing mapped if the grammar folders were missing or
    // no grammar could be read.
    EXPECT_GT(cMapped, 20);
}

} // namespace
