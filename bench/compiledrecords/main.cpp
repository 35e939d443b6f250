// compiledrecords FILE
//
// The baseline program of the mapping benchmarks: reads the file of
// benchmark records into memory, parses it with the hand-written parser of
// bench/compiledrecords.h and prints every field as XML on standard output,
// as `mapfile --xml` does with the records grammar.  Exit codes: 0 done,
// 1 the records are malformed or the output failed, 2 bad arguments or a
// file that cannot be read.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "compiledrecords.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: compiledrecords FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "compiledrecords: cannot open '%s'\n", argv[1]);
        return 2;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff cb = file.tellg();
    file.seekg(0, std::ios::beg);
    std::string bytes(cb > 0 ? static_cast<size_t>(cb) : 0, '\0');
    if (cb < 0 || (cb > 0 && !file.read(&bytes[0], cb))) {
        std::fprintf(stderr, "compiledrecords: cannot read '%s'\n", argv[1]);
        return 2;
    }
    try {
        vxbench::compiled::memory_buf buffer(bytes.data(), bytes.size());
        std::istream is(&buffer);
        vxbench::compiled::kstream ks(&is);
        vxbench::compiled::records_t records(&ks);
        if (!vxbench::compiled::export_xml(records, stdout) || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "compiledrecords: writing failed\n");
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "compiledrecords: %s\n", e.what());
        return 1;
    }
    return 0;
}
