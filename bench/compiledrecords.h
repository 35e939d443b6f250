// The baseline of the mapping benchmarks: a parser of the benchmark records
// (bench/kaitai/records.ksy, bench/benchrecords.h) written by hand in the
// form a parser generator's C++ output takes: a stream object that reads
// typed values from a std::istream over the bytes in memory, a class per
// type holding its fields, the repeated type as a std::vector of owned
// child objects, strings decoded into std::string (ISO-8859-1 to UTF-8) as
// they are read, a failed read thrown as an exception.  Then an fprintf
// export of every field, in the same XML as the program's export of the
// records, so that the two outputs can be compared byte for byte.
//
// Both the in-process benchmark and the baseline program
// (bench/compiledrecords/main.cpp) use it.
#pragma once

#include <endian.h>

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace vxbench::compiled {

// A read-only stream buffer over bytes in memory (no copy).
class memory_buf : public std::streambuf {
public:
    // The buffer only borrows the bytes, so they must stay in place and unchanged in length while
    // a stream reads through it.
    memory_buf(const char *p, size_t cb)
    {
        // setg takes non-const pointers, hence the cast; nothing in this class writes through
        // them.
        char *begin = const_cast<char *>(p);
        // The whole input is the get area from the start, so no underflow override is needed: the
        // inherited one reports end of file once gptr reaches egptr.
        setg(begin, begin, begin + cb);
    }

protected:
    // tellg on the stream ends up here with offset 0 from the current position, so kstream::pos()
    // depends on this override; the inherited one just returns -1.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        char *target = dir == std::ios_base::beg ? eback() + off : dir == std::ios_base::cur ? gptr() + off : egptr() + off;
        // A target equal to egptr is allowed, since standing just past the last byte is a valid
        // position; a refused seek leaves the read position as it was.
        if (target < eback() || target > egptr())
            return pos_type(off_type(-1));
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

// The typed reads a generated parser makes, over a std::istream.
class kstream {
public:
    // With these bits in the mask a short or failed read throws std::ios_base::failure, which is
    // why the read methods below return their value without checking the stream. The stream is
    // borrowed and must outlive this object.
    explicit kstream(std::istream *io) : m_io(io)
    {
        m_io->exceptions(std::istream::eofbit | std::istream::failbit | std::istream::badbit);
    }

    // Looks one byte ahead without consuming it. The order of the steps matters: peek at the end
    // sets eofbit, which would throw under the normal mask, so the mask is narrowed first; the bit
    // is then cleared before the mask is restored, because exceptions() throws at once if a bit it
    // covers is already set.
    bool is_eof()
    {
        m_io->exceptions(std::istream::badbit);
        const bool eof = m_io->peek() == std::char_traits<char>::eof();
        m_io->clear();
        m_io->exceptions(std::istream::eofbit | std::istream::failbit | std::istream::badbit);
        return eof;
    }
    uint64_t pos() { return static_cast<uint64_t>(m_io->tellg()); }

    uint8_t read_u1()
    {
        char t;
        m_io->get(t);
        // char may be signed, so the cast brings the value back to 0..255: a byte FF gives 255,
        // not -1.
        return static_cast<uint8_t>(t);
    }
    // The bytes are read straight into the integer and le16toh swaps them only on a big-endian
    // host: 34 12 in the input gives 0x1234 on either kind. The two wider reads work the same way.
    uint16_t read_u2le()
    {
        uint16_t t;
        m_io->read(reinterpret_cast<char *>(&t), 2);
        return le16toh(t);
    }
    uint32_t read_u4le()
    {
        uint32_t t;
        m_io->read(reinterpret_cast<char *>(&t), 4);
        return le32toh(t);
    }
    uint64_t read_u8le()
    {
        uint64_t t;
        m_io->read(reinterpret_cast<char *>(&t), 8);
        return le64toh(t);
    }
    std::string read_bytes(std::streamsize len)
    {
        // Tested before the cast to size_t below, which would turn a negative length into an
        // enormous one.
        if (len < 0)
            throw std::runtime_error("read_bytes: requested a negative amount");
        std::string result(static_cast<size_t>(len), ' ');
        // A length of 0 leaves the stream untouched, so it succeeds even at the end of the input.
        if (len > 0)
            m_io->read(&result[0], len);
        return result;
    }

    // ISO-8859-1 bytes as UTF-8.
    static std::string bytes_to_str(const std::string &src)
    {
        std::string dst;
        dst.reserve(src.size());
        // Taken as unsigned char so that bytes from 0x80 up compare and shift as positive values.
        for (unsigned char c : src) {
            if (c < 0x80) {
                dst += static_cast<char>(c);
            } else {
                // Two bytes hold the code point, the top two bits in the first and the low six in
                // the second: E9 becomes C3 A9.
                dst += static_cast<char>(0xC0 | (c >> 6));
                dst += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return dst;
    }

private:
    std::istream *m_io;
};

// Construction does all the parsing, so an object that exists holds every record, and malformed
// input surfaces as an exception from the constructor. The records keep a pointer to this object,
// which must therefore stay where it is while _parent() is used.
class records_t {
public:
    class record_t;

    explicit records_t(kstream *p__io) : m__io(p__io) { _read(); }

    class record_t {
    public:
        record_t(kstream *p__io, records_t *p__parent) : m__io(p__io), m__parent(p__parent) { _read(); }

        uint64_t _start() const { return m__start; }
        uint8_t b0() const { return m_b0; }
        uint8_t b1() const { return m_b1; }
        uint8_t b2() const { return m_b2; }
        uint8_t taglen() const { return m_taglen; }
        uint16_t w0() const { return m_w0; }
        uint16_t w1() const { return m_w1; }
        uint16_t w2() const { return m_w2; }
        uint16_t w3() const { return m_w3; }
        uint32_t d0() const { return m_d0; }
        uint32_t d1() const { return m_d1; }
        uint32_t d2() const { return m_d2; }
        uint32_t d3() const { return m_d3; }
        uint32_t d4() const { return m_d4; }
        uint32_t d5() const { return m_d5; }
        uint32_t d6() const { return m_d6; }
        uint32_t d7() const { return m_d7; }
        uint64_t q0() const { return m_q0; }
        uint64_t q1() const { return m_q1; }
        uint64_t q2() const { return m_q2; }
        uint64_t q3() const { return m_q3; }
        const std::string &s0() const { return m_s0; }
        const std::string &s1() const { return m_s1; }
        const std::string &s2() const { return m_s2; }
        const std::string &s3() const { return m_s3; }
        const std::string &tag() const { return m_tag; }
        records_t *_parent() const { return m__parent; }

    private:
        // Fields are read strictly in input order with no seeking, so the order of these lines is
        // the layout. The numbers take 76 bytes, the four strings 16 and the tag taglen bytes: 100
        // in all when taglen is 8.
        void _read()
        {
            // Taken before the first read, so it is the offset of the record's first byte.
            m__start = m__io->pos();
            m_b0 = m__io->read_u1();
            m_b1 = m__io->read_u1();
            m_b2 = m__io->read_u1();
            m_taglen = m__io->read_u1();
            m_w0 = m__io->read_u2le();
            m_w1 = m__io->read_u2le();
            m_w2 = m__io->read_u2le();
            m_w3 = m__io->read_u2le();
            m_d0 = m__io->read_u4le();
            m_d1 = m__io->read_u4le();
            m_d2 = m__io->read_u4le();
            m_d3 = m__io->read_u4le();
            m_d4 = m__io->read_u4le();
            m_d5 = m__io->read_u4le();
            m_d6 = m__io->read_u4le();
            m_d7 = m__io->read_u4le();
            m_q0 = m__io->read_u8le();
            m_q1 = m__io->read_u8le();
            m_q2 = m__io->read_u8le();
            m_q3 = m__io->read_u8le();
            m_s0 = kstream::bytes_to_str(m__io->read_bytes(4));
            m_s1 = kstream::bytes_to_str(m__io->read_bytes(4));
            m_s2 = kstream::bytes_to_str(m__io->read_bytes(4));
            m_s3 = kstream::bytes_to_str(m__io->read_bytes(4));
            // The length comes from the record itself, 0 to 255, so taglen must have been read by
            // now.
            m_tag = kstream::bytes_to_str(m__io->read_bytes(taglen()));
        }

        uint64_t m__start = 0;
        uint8_t m_b0 = 0, m_b1 = 0, m_b2 = 0, m_taglen = 0;
        uint16_t m_w0 = 0, m_w1 = 0, m_w2 = 0, m_w3 = 0;
        uint32_t m_d0 = 0, m_d1 = 0, m_d2 = 0, m_d3 = 0, m_d4 = 0, m_d5 = 0, m_d6 = 0, m_d7 = 0;
        uint64_t m_q0 = 0, m_q1 = 0, m_q2 = 0, m_q3 = 0;
        std::string m_s0, m_s1, m_s2, m_s3, m_tag;
        kstream *m__io;
        records_t *m__parent;
    };

    // The vector still belongs to this object; the pointer is not null once the constructor has
    // returned.
    const std::vector<std::unique_ptr<record_t>> *record() const { return m_record.get(); }

private:
    void _read()
    {
        m_record = std::make_unique<std::vector<std::unique_ptr<record_t>>>();
        // Empty input gives an empty vector. Leftover bytes start another record whose read
        // throws: with a taglen of 8, 250 bytes give two records and then a failure in the one at
        // 200.
        while (!m__io->is_eof())
            m_record->push_back(std::make_unique<record_t>(m__io, this));
    }

    std::unique_ptr<std::vector<std::unique_ptr<record_t>>> m_record;
    kstream *m__io;
};

// The text with XML's special characters escaped.
inline std::string xml_escape(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Each source character is looked at once, so the ampersands written here are not escaped
        // again. Bytes of multi-byte UTF-8 sequences fall to the default and pass unchanged.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Every field of the records as XML, one fprintf per field; false when a
// write failed.
inline bool export_xml(const records_t &r, FILE *pf)
{
    // The parameter type widens every field to what %llu expects, so one lambda serves all the
    // integer sizes.
    auto number = [pf](const char *name, unsigned long long v) {
        std::fprintf(pf, "        <number name=\"%s\" iteration=\"0\" display=\"decimal\" value=\"%llu\"/>\n", name, v);
    };
    auto hex = [pf](const char *name, unsigned long long v) {
        // Uppercase digits without padding: 255 prints as 0xFF whatever the width of the field.
        std::fprintf(pf, "        <number name=\"%s\" iteration=\"0\" display=\"hex\" value=\"0x%llX\"/>\n", name, v);
    };
    auto text = [pf](const char *name, const std::string &v) {
        std::fprintf(pf, "        <string name=\"%s\" iteration=\"0\" value=\"%s\"/>\n", name, xml_escape(v).c_str());
    };
    std::fprintf(pf, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<structure name=\"File\" iteration=\"0\" startpos=\"0\">\n");
    size_t i = 0;
    for (const std::unique_ptr<records_t::record_t> &p : *r.record()) {
        const records_t::record_t &rec = *p;
        // The iteration counts from 0 and startpos is the byte offset in the input, so the second
        // 100-byte record has iteration 1 and startpos 100.
        std::fprintf(pf, "    <structure name=\"Record\" iteration=\"%zu\" startpos=\"%llu\">\n", i++,
                     static_cast<unsigned long long>(rec._start()));
        number("b0", rec.b0());
        number("b1", rec.b1());
        number("b2", rec.b2());
        number("taglen", rec.taglen());
        number("w0", rec.w0());
        number("w1", rec.w1());
        number("w2", rec.w2());
        // This field and d7 are the ones the grammar marks display="hex".
        hex("w3", rec.w3());
        number("d0", rec.d0());
        number("d1", rec.d1());
        number("d2", rec.d2());
        number("d3", rec.d3());
        number("d4", rec.d4());
        number("d5", rec.d5());
        number("d6", rec.d6());
        hex("d7", rec.d7());
        number("q0", rec.q0());
        number("q1", rec.q1());
        number("q2", rec.q2());
        number("q3", rec.q3());
        text("s0", rec.s0());
        text("s1", rec.s1());
        text("s2", rec.s2());
        text("s3", rec.s3());
        text("tag", rec.tag());
        std::fprintf(pf, "    </structure>\n");
    }
    std::fprintf(pf, "</structure>\n");
    // The error flag stays set once a write has failed, so one test covers all the fprintf calls
    // above. Text still in the buffer has not been tested yet, so the caller has to flush and
    // check that too.
    return std::ferror(pf) == 0;
}

} // namespace vxbench::compiled
