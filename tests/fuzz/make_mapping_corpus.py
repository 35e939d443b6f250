#!/usr/bin/env python3
"""Writes the seed inputs of the "mapping" fuzz target (tests/fuzz/corpus/mapping/)
and the same sample files as plain files (tests/fixtures/samples/), which the
mapping tests read.

Each input is: one byte picking the grammar (its index in kGrammars of
fuzz_mapping.h), one byte of extras, then the file.  The files are small
samples of each format built here, whole and cut short, plus a few inputs
that map a byte range or write a value back (their last 8 bytes are the
choices).  Run it again after changing the samples; the output is the same
every time.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "mapping")
SAMPLES = os.path.join(HERE, "..", "fixtures", "samples")

# Indexes into kGrammars (fuzz_mapping.h).
PNG, BMP, GIF, WAV, ZIP, ELF64, ELF64_DYNAMIC = range(7)
ALL_KINDS, BITS, DERIVED, VALUE_FORMS, COMMON_ATTRIBUTES, READER_FORMS, EMPTY = range(7, 14)

RANGE, WRITE_SAME, WRITE_CHANGED, REPEAT, FAULTS = 1, 2, 4, 8, 16


def png():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", 2, 2, 8, 3, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0])) +
            chunk(b"tEXt", b"Comment\0hi") + chunk(b"IDAT", zlib.compress(b"\0\0\0\0\0\0", 9)) +
            chunk(b"zzZz", b"\1\2\3") + chunk(b"IEND", b""))


def bmp():
    pixels = bytes([0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0])
    header = b"BM" + struct.pack("<IIII", 14 + 40 + len(pixels), 0, 54, 40)
    info = struct.pack("<iiHHIIiiII", 2, 2, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def bmp_v4_palette():
    # A V4 header, 8 bits per pixel with a two-entry palette.
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    pixels = bytes([0, 1, 0, 0, 1, 0, 0, 0])
    size = 108
    offset = 14 + size + len(palette)
    header = b"BM" + struct.pack("<IIII", offset + len(pixels), 0, offset, size)
    info = struct.pack("<iiHHIIiiII", 2, -2, 1, 8, 0, len(pixels), 0, 0, 2, 0)
    info += bytes(size - 4 - len(info))
    return header + info + palette + pixels


def gif():
    return (b"GIF89a" + struct.pack("<HH", 1, 1) + bytes([0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF]) +
            bytes([0x21, 0xF9, 0x04, 0, 0, 0, 0, 0]) + bytes([0x21, 0xFE, 0x03]) + b"hey\0" +
            bytes([0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B]))


def wav():
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
    data = bytes([1, 2, 3, 4, 5])
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data + b"\0"
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav_list():
    fmt = struct.pack("<HHIIHHH", 1, 2, 44100, 176400, 4, 16, 0)
    info = b"INFO" + b"INAM" + struct.pack("<I", 4) + b"abc\0"
    data = bytes(8)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"LIST" + struct.pack("<I", len(info)) + info +
            b"fact" + struct.pack("<II", 4, 2) + b"data" + struct.pack("<I", len(data)) + data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def zip_file(flags=0):
    files = [(b"a.txt", b"hello"), (b"dir/b.txt", b"second file")]
    out = b""
    offsets = []
    for name, body in files:
        offsets.append(len(out))
        crc = zlib.crc32(body) & 0xFFFFFFFF
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0x6000, 0x5A21, crc, len(body), len(body),
                           len(name), 0) + name + body
        if flags & 8:
            out += struct.pack("<IIII", 0x08074B50, crc, len(body), len(body))
    central = len(out)
    for (name, body), offset in zip(files, offsets):
        crc = zlib.crc32(body) & 0xFFFFFFFF
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 0, 0x6000, 0x5A21, crc, len(body),
                           len(body), len(name), 0, 0, 0, 0, 0, offset) + name
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(files), len(files), len(out) - central, central, 0)
    return out


def elf64(big_endian=False):
    # Header, one program header, two section headers (null and one with
    # data), the section data.
    e = ">" if big_endian else "<"
    ident = b"\x7fELF" + bytes([2, 2 if big_endian else 1, 1, 0]) + bytes(8)
    phoff, shoff = 64, 64 + 56
    data_offset = shoff + 2 * 64
    header = ident + struct.pack(e + "HHIQQQIHHHHHH", 2, 62, 1, 0x401000, phoff, shoff, 0, 64, 56, 1, 64, 2, 0)
    program = struct.pack(e + "IIQQQQQQ", 1, 5, 0, 0x400000, 0x400000, data_offset + 4, data_offset + 4, 0x1000)
    sections = bytes(64) + struct.pack(e + "IIQQQQIIQQ", 1, 1, 6, 0x401000, data_offset, 4, 0, 0, 4, 0)
    return header + program + sections + b"\x90\x90\xc3\x00"


def put(name, grammar, extras, data, choices=b""):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([grammar, extras]) + data + choices)


def main():
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    samples = [
        ("png", PNG, png()),
        ("bmp", BMP, bmp()),
        ("bmp-v4", BMP, bmp_v4_palette()),
        ("gif", GIF, gif()),
        ("wav", WAV, wav()),
        ("wav-list", WAV, wav_list()),
        ("zip", ZIP, zip_file()),
        ("zip-descriptor", ZIP, zip_file(8)),
        ("elf64", ELF64, elf64()),
        ("elf64-dynamic", ELF64_DYNAMIC, elf64(True)),
    ]
    os.makedirs(SAMPLES, exist_ok=True)
    extension = {PNG: "png", BMP: "bmp", GIF: "gif", WAV: "wav", ZIP: "zip", ELF64: "elf", ELF64_DYNAMIC: "elf"}
    for name, grammar, data in samples:
        with open(os.path.join(SAMPLES, "%s.%s" % (name, extension[grammar])), "wb") as f:
            f.write(data)
        put(name, grammar, 0, data)
        # Cut short: in the middle and just after the first fields.
        put(name + "-half", grammar, 0, data[:len(data) // 2])
        put(name + "-head", grammar, 0, data[:min(len(data), 20)])
        # A range from byte 4 over the rest, then write-backs.
        put(name + "-range", grammar, RANGE, data, struct.pack("<HHI", 4, 0xFFFF, 0))
        put(name + "-same", grammar, WRITE_SAME, data, bytes([3, 0, 7, 0, 0, 0, 0, 0]))
        put(name + "-changed", grammar, WRITE_CHANGED, data, bytes([5, 0, 1, 0, 0, 0, 0, 0]))
        put(name + "-again", grammar, REPEAT, data, bytes(8))
        # Allocations failing after 40 and after 700 (the choices' first
        # bytes are the count).
        put(name + "-faults-early", grammar, FAULTS, data, bytes([40, 0, 0, 0, 0, 0, 0, 0]))
        put(name + "-faults-late", grammar, FAULTS, data, bytes([0xBC, 0x02, 0, 0, 0, 0, 0, 0]))
    # The synthetic grammars over bytes of every value and over text.
    counting = bytes(range(256))
    text = b"Hello, world\0\r\n" * 8
    for name, grammar in [("all-kinds", ALL_KINDS), ("bits", BITS), ("derived", DERIVED),
                          ("value-forms", VALUE_FORMS), ("common-attributes", COMMON_ATTRIBUTES),
                          ("reader-forms", READER_FORMS), ("empty", EMPTY)]:
        put(name + "-counting", grammar, 0, counting)
        put(name + "-text", grammar, WRITE_SAME, text, bytes([1, 0, 2, 0, 0, 0, 0, 0]))
    put("empty-file", PNG, 0, b"")


if __name__ == "__main__":
    main()
