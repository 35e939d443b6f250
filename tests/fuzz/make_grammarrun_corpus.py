#!/usr/bin/env python3
"""Writes the seed inputs of the "grammarmap" and "grammarscripts" fuzz targets
(tests/fuzz/corpus/grammarmap/ and tests/fuzz/corpus/grammarscripts/).

Each input is a grammar document, one NUL byte, one byte of extras (see
fuzz_grammarmap.h) and the file to map.  The documents are the fixture
grammars with their indentation taken out (so that more of them fit in the
fuzzer's 8192 bytes; Python sources keep theirs) and a few small grammars
written here; the files are the samples of tests/fixtures/samples/ and small
files made here.  Run it again after changing a fixture; the output is the
same every time.
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
GRAMMARS = os.path.join(FIXTURES, "grammars")
SAMPLES = os.path.join(FIXTURES, "samples")
MAX_LEN = 8192

RANGE, REPEAT, WRITE_SAME = 1, 2, 4


def results_script(index):
    """The extras bits that pick the grammar's results script of that index."""
    return (index + 1) << 3


def compact(document):
    """The document without the indentation of its lines, except inside
    Python sources, where indentation is syntax."""
    out = []
    in_python = False
    for line in document.split(b"\n"):
        if not in_python:
            line = line.lstrip()
        if b'language="Python"' in line:
            in_python = True
        if b"</source>" in line:
            in_python = False
        out.append(line)
    return b"\n".join(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(folder, name, document, extras, data):
    content = document + b"\0" + bytes([extras]) + data
    if len(content) > MAX_LEN:
        return
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def structure_grammar(body, start="id:1", scripts=b""):
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<zelm version="0.1.0">\n<grammar name="G" start="'
            + start.encode() + b'">\n' + scripts + body + b"\n</grammar>\n</zelm>\n")


def lua_element(name, source):
    return (b'<scriptelement name="' + name + b'"><script name="' + name + b'" type="Element">'
            b'<source language="Lua">' + source + b"</source></script></scriptelement>")


def python_element(name, source):
    return (b'<scriptelement name="' + name + b'"><script name="' + name + b'" type="Element">'
            b'<source language="Python">' + source + b"</source></script></scriptelement>")


# Grammars written here: small, and each aimed at one part of the walk.
SMALL = {
    "nested-variable-order": structure_grammar(
        b'<structure name="File" id="1" endian="big" signed="no">'
        b'<number name="Count" type="integer" length="1"/>'
        b'<structure name="Items" order="variable" repeatmax="Count">'
        b'<number name="A" type="integer" length="1" mustmatch="yes"><fixedvalues>'
        b'<fixedvalue name="a" value="0x41"/></fixedvalues></number>'
        b'<string name="B" type="zero-terminated" mustmatch="no"/></structure>'
        b'<binary name="Rest"/></structure>'),
    "offsets-and-lengths": structure_grammar(
        b'<structure name="File" id="1" endian="little" signed="yes" length="Size + 2">'
        b'<number name="Size" type="integer" length="2"/>'
        b'<offset name="Link" length="1" references="id:2" additional="1"/>'
        b'<binary name="Body" length="Size - 1" repeatmin="0"/></structure>'
        b'<structure name="Target" id="2" alignment="4"><number name="Mark" type="integer" length="1"/>'
        b'<string name="Text" type="pascal" length="1"/></structure>'),
    "fixed-length-padding": structure_grammar(
        b'<structure name="File" id="1" length="16" repeatmax="unlimited">'
        b'<number name="Kind" type="integer" length="1"/>'
        b'<number name="Bits" type="integer" length="3" lengthunit="bit"><mask name="Top" value="0x4"/></number>'
        b'<number name="Float" type="float" length="4"/></structure>'),
}

SMALL_FILES = {
    "nested-variable-order": b"\x03AAhello\0A\0tail",
    "offsets-and-lengths": b"\x06\x00\x03\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b",
    "fixed-length-padding": bytes(range(40)),
}

# The scripted grammars written here.
SCRIPTED = {
    # Script elements only: they use all the structure's bytes without
    # results of their own.
    "lua-elements-use-everything": (structure_grammar(
        b'<structure name="S" id="1">' + lua_element(b"A", b"return 2") + lua_element(b"B", b"local x = 1")
        + lua_element(b"C", b"return 100") + b"</structure>"), bytes(range(8))),
    "lua-stop-and-map": (structure_grammar(
        b'<structure name="S" id="1">'
        + lua_element(b"Map", b'local p = currentMapper:getCurrentGrammar():getStructureByName("Part")\n'
                      b"currentMapper:mapStructure(p)\nreturn remainingSize &gt; 4")
        + b'<number name="After" type="integer" length="1"/></structure>'
        b'<structure name="Part" id="2"><number name="N" type="integer" length="2"/></structure>'),
        b"\x01\x02\x03\x04\x05\x06\x07"),
    "python-elements": (structure_grammar(
        b'<structure name="S" id="1" repeatmax="3">'
        + python_element(b"Measure", b"n = 1\nwhile n &lt; remainingSize and n &lt; 3:\n    n += 1\n"
                         b'currentMapper.getCurrentLogSrc().logMessageForced("TST", 1, SEVERITY_INFO, "%d" % n)\n')
        + b'<number name="Byte" type="integer" length="1"/></structure>'), b"abcdefghij"),
    "custom-and-results-python": (structure_grammar(
        b'<structure name="S" id="1"><custom name="Pair" length="2" script="id:1"/>'
        b'<number name="Tail" type="integer" length="1" repeatmax="unlimited"/></structure>',
        scripts=b'<scripts><script name="Pair" type="DataType" id="1"><source language="Python">'
        b"def parseByteRange(element, byteView, start, length, results):\n"
        b"    v = Value()\n"
        b"    v.setString(\"%d\" % (byteView.readByte(start // 8) + 1))\n"
        b"    results.addElementBits(element, length, 0, v)\n"
        b'</source></script><script name="Count" type="ProcessResults" id="2"><source language="Python">'
        b"n = 0\n\n\ndef processResult(result):\n    global n\n    n += 1\n\n\ndef terminate():\n"
        b"    print(n)\n</source></script></scripts>"), b"\x10\x20\x30\x40"),
    "lua-loops-until-stopped": (structure_grammar(
        b'<structure name="S" id="1">' + lua_element(b"Spin", b"local i = 0\nwhile true do i = i + 1 end")
        + b"</structure>"), b"\x00\x01"),
}


def main():
    plain = os.path.join(HERE, "corpus", "grammarmap")
    scripted = os.path.join(HERE, "corpus", "grammarscripts")
    samples = {name.split(".")[0]: read(os.path.join(SAMPLES, name))
               for name in sorted(os.listdir(SAMPLES)) if not name.endswith(".md")}
    for name in sorted(os.listdir(GRAMMARS)):
        if not name.endswith(".grammar"):
            continue
        stem = name[:-len(".grammar")]
        document = compact(read(os.path.join(GRAMMARS, name)))
        data = samples.get(stem, b"")
        for suffix, extras in (("", 0), ("-range", RANGE), ("-again", REPEAT), ("-same", WRITE_SAME)):
            write(plain, stem + suffix, document, extras, data + (b"\x00\x04\x00\x20\x00\x00\x00\x00"
                                                                   if extras & RANGE else b""))
    for folder in ("synthetic", "mapping"):
        for name in sorted(os.listdir(os.path.join(GRAMMARS, folder))):
            if name.endswith(".grammar"):
                document = compact(read(os.path.join(GRAMMARS, folder, name)))
                write(plain, folder + "-" + name[:-len(".grammar")], document, REPEAT, bytes(range(64)))
    for name, document in SMALL.items():
        write(plain, name, document, 0, SMALL_FILES[name])
        write(plain, name + "-again", document, REPEAT | WRITE_SAME, SMALL_FILES[name])

    records = b"VR\x02" + b"\x01\xac\x02\x03abc" + b"\x02\x05\x01z"
    for language in ("lua", "python"):
        document = compact(read(os.path.join(FIXTURES, "scripted", "records-" + language + ".grammar")))
        write(scripted, "records-" + language, document, 0, records)
        write(scripted, "records-" + language + "-summary", document, results_script(0), records)
        write(scripted, "records-" + language + "-cut", document, results_script(0) | REPEAT, records[:7])
    for name, (document, data) in SCRIPTED.items():
        write(scripted, name, document, 0, data)
        write(scripted, name + "-again", document, REPEAT | results_script(0), data)
    document = compact(read(os.path.join(GRAMMARS, "elf64-dynamic.grammar")))
    write(scripted, "elf64-dynamic", document, 0, samples["elf64-dynamic"])


if __name__ == "__main__":
    main()
