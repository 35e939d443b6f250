#!/usr/bin/python3
"""Maps real files with the fixture grammars and checks the field values in
mapfile's text export against decoders that share no code with the engine:
the wave, zipfile, struct and zlib modules and readelf.

Usage: mapdecoders_itest.py MAPFILE GRAMMAR_DIR

Each compared value is printed; any mismatch makes the run fail with a
message naming the file, the field and both values.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
import zipfile
import zlib


class Node:
    """One line of the text export: a structure (with children) or an
    element (with its value text)."""

    def __init__(self, name, value=None, iteration=0, offset=None):
        self.name = name
        self.value = value
        self.iteration = iteration
        self.offset = offset
        self.children = []

    def child(self, name, index=0):
        found = [c for c in self.children if c.name == name]
        return found[index] if index < len(found) else None

    def all(self, name):
        return [c for c in self.children if c.name == name]

    def walk(self, name):
        """Every node of that name below this one, in export order."""
        out = []
        for c in self.children:
            if c.name == name:
                out.append(c)
            out.extend(c.walk(name))
        return out


STRUCT_RE = re.compile(r'^(.*) \[(\d+)\] \((\d+)\)$')
ELEMENT_RE = re.compile(r'^([^:]+): (.*) \[(\d+)\]$')
MASK_RE = re.compile(r'^([^:]+): (.*)$')


def parse_export(text):
    root = Node('<root>')
    stack = [root]
    last = root
    for raw in text.splitlines():
        line = raw.strip()
        if not line:
            continue
        if line == '{':
            stack.append(last)
            continue
        if line == '}':
            stack.pop()
            continue
        m = STRUCT_RE.match(line)
        if m:
            node = Node(m.group(1), None, int(m.group(2)), int(m.group(3)))
        else:
            m = ELEMENT_RE.match(line)
            if m:
                node = Node(m.group(1), m.group(2), int(m.group(3)))
            else:
                m = MASK_RE.match(line)
                if not m:
                    raise AssertionError('unparsable export line: %r' % raw)
                node = Node(m.group(1), m.group(2))
        stack[-1].children.append(node)
        last = node
    if len(stack) != 1:
        raise AssertionError('unbalanced braces in the export')
    return root


def number_of(node):
    """The number in an element's value text; a fixed value's name may precede
    it ("PCM: 0x1")."""
    token = node.value.rsplit(' ', 1)[-1]
    return int(token, 0)


def string_of(node):
    v = node.value
    first, last = v.find('"'), v.rfind('"')
    if first < 0 or last <= first:
        raise AssertionError('%s is not a string value: %r' % (node.name, v))
    return v[first + 1:last]


class Checker:
    def __init__(self):
        self.compared = 0
        self.failures = []

    def eq(self, what, mapped, expected):
        self.compared += 1
        ok = mapped == expected
        print('  %-4s %-55s mapfile=%-22r decoder=%r' % ('ok' if ok else 'FAIL', what, mapped, expected))
        if not ok:
            self.failures.append('%s: mapfile gives %r, the independent decoder %r' % (what, mapped, expected))

    def field(self, what, parent, name, expected, kind=number_of):
        node = parent.child(name) if parent is not None else None
        if node is None:
            self.compared += 1
            print('  FAIL %-55s missing in the export' % what)
            self.failures.append('%s: element %r missing from the export' % (what, name))
            return
        self.eq(what, kind(node), expected)

    def need(self, what, node):
        if node is None:
            self.failures.append('%s: missing from the export' % what)
            print('  FAIL %s missing from the export' % what)
        return node


def run_mapfile(mapfile, grammar, path):
    proc = subprocess.run([mapfile, grammar, path], capture_output=True, text=True, errors='replace')
    if proc.returncode != 0:
        raise AssertionError('mapfile %s %s exited with %d\n%s' % (grammar, path, proc.returncode, proc.stderr))
    return parse_export(proc.stdout)


# --- WAV ------------------------------------------------------------------

def check_wav(chk, mapfile, gdir, tmp):
    cases = [('mono8.wav', 1, 1, 8000, 1001), ('stereo16.wav', 2, 2, 44100, 777)]
    for name, channels, width, rate, frames in cases:
        path = os.path.join(tmp, name)
        w = wave.open(path, 'wb')
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes((i * 37) & 0xFF for i in range(frames * channels * width)))
        w.close()
        r = wave.open(path, 'rb')
        exp = (r.getnchannels(), r.getframerate(), r.getsampwidth(), r.getnframes())
        r.close()
        print('%s (wave: %d channels, %d Hz, %d-byte samples, %d frames)' % ((name,) + exp))
        top = chk.need(name + ' WAVE file', run_mapfile(mapfile, os.path.join(gdir, 'wav.grammar'), path).child('WAVE file'))
        if top is None:
            continue
        chk.field(name + ' RIFF ChunkSize', top, 'ChunkSize', os.path.getsize(path) - 8)
        fmt = chk.need(name + ' Format chunk', top.child('Format chunk'))
        data = chk.need(name + ' Data chunk', top.child('Data chunk'))
        if fmt is not None:
            chk.field(name + ' NumChannels', fmt, 'NumChannels', exp[0])
            chk.field(name + ' SampleRate', fmt, 'SampleRate', exp[1])
            chk.field(name + ' BitsPerSample (8 * sample width)', fmt, 'BitsPerSample', exp[2] * 8)
            chk.field(name + ' BlockAlign', fmt, 'BlockAlign', exp[0] * exp[2])
            chk.field(name + ' ByteRate', fmt, 'ByteRate', exp[1] * exp[0] * exp[2])
        if fmt is not None and data is not None:
            size = number_of(data.child('Size'))
            block = number_of(fmt.child('BlockAlign'))
            chk.eq(name + ' frames (data Size / BlockAlign)', size // block if block else None, exp[3])


# --- ZIP ------------------------------------------------------------------

def check_zip(chk, mapfile, gdir, tmp):
    path = os.path.join(tmp, 'two.zip')
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr(zipfile.ZipInfo('stored.txt', (2020, 5, 17, 13, 45, 30)), b'stored bytes, kept as they are\n',
                   compress_type=zipfile.ZIP_STORED)
        z.writestr(zipfile.ZipInfo('dir/deflated.bin', (2024, 2, 29, 23, 59, 58)),
                   bytes(i % 251 for i in range(5000)) * 3, compress_type=zipfile.ZIP_DEFLATED)
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    print('two.zip (zipfile: %s)' % ', '.join('%s method %d' % (i.filename, i.compress_type) for i in infos))
    top = chk.need('two.zip ZIP file', run_mapfile(mapfile, os.path.join(gdir, 'zip.grammar'), path).child('ZIP file'))
    if top is None:
        return
    # The archive's own local headers are the top-level ones; the central
    # directory's offsets map them again beneath each directory header.
    locals_ = top.all('Local file')
    centrals = top.all('Central directory header')
    chk.eq('two.zip number of local headers', len(locals_), len(infos))
    chk.eq('two.zip number of central directory headers', len(centrals), len(infos))
    for i, info in enumerate(infos):
        for kind, nodes in (('local', locals_), ('central', centrals)):
            if i >= len(nodes):
                continue
            n = nodes[i]
            p = 'two.zip %s[%d] ' % (kind, i)
            chk.field(p + 'FileName', n, 'FileName', info.filename, string_of)
            chk.field(p + 'CompressionMethod', n, 'CompressionMethod', info.compress_type)
            chk.field(p + 'CRC32', n, 'CRC32', info.CRC)
            chk.field(p + 'CompressedSize', n, 'CompressedSize', info.compress_size)
            chk.field(p + 'UncompressedSize', n, 'UncompressedSize', info.file_size)
            if kind == 'central':
                chk.field(p + 'LocalHeaderOffset', n, 'LocalHeaderOffset', info.header_offset)
        if i < len(locals_):
            chk.eq('two.zip local[%d] offset' % i, locals_[i].offset, info.header_offset)
    end = chk.need('two.zip end record', top.child('End of central directory record'))
    if end is not None:
        chk.field('two.zip TotalEntries', end, 'TotalEntries', len(infos))


# --- PNG ------------------------------------------------------------------

def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def check_png(chk, mapfile, gdir, tmp):
    width, height, depth, colour = 7, 5, 8, 6
    rows = b''.join(b'\x00' + bytes((x * 40 + y * 9 + c) & 0xFF for x in range(width) for c in range(4))
                    for y in range(height))
    body = (png_chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0))
            + png_chunk(b'IDAT', zlib.compress(rows, 9)) + png_chunk(b'IEND', b''))
    path = os.path.join(tmp, 'rgba.png')
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + body)
    # Decode what was written, independently of how it was built.
    with open(path, 'rb') as f:
        raw = f.read()
    chunks, pos = [], 8
    while pos < len(raw):
        length, kind = struct.unpack('>I4s', raw[pos:pos + 8])
        crc, = struct.unpack('>I', raw[pos + 8 + length:pos + 12 + length])
        if crc != zlib.crc32(raw[pos + 4:pos + 8 + length]) & 0xFFFFFFFF:
            raise AssertionError('the test wrote a bad CRC for %r' % kind)
        chunks.append((kind.decode('latin-1'), length, crc, raw[pos + 8:pos + 8 + length]))
        pos += 12 + length
    w, h, d, c = struct.unpack('>IIBB', chunks[0][3][:10])
    if zlib.decompress(chunks[1][3]) != rows:
        raise AssertionError('the test wrote bad image data')
    print('rgba.png (struct/zlib: %dx%d, depth %d, colour type %d, chunks %s)'
          % (w, h, d, c, ', '.join('%s/%d' % (k, n) for k, n, _, _ in chunks)))
    top = chk.need('rgba.png PNG file', run_mapfile(mapfile, os.path.join(gdir, 'png.grammar'), path).child('PNG file'))
    if top is None:
        return
    seq = chk.need('rgba.png Chunks', top.child('Chunks'))
    if seq is None:
        return
    mapped = seq.children
    chk.eq('rgba.png chunk kinds', [m.name for m in mapped], ['%s chunk' % k for k, _, _, _ in chunks])
    ihdr = seq.child('IHDR chunk')
    if chk.need('rgba.png IHDR chunk', ihdr) is not None:
        chk.field('rgba.png IHDR Width', ihdr, 'Width', w)
        chk.field('rgba.png IHDR Height', ihdr, 'Height', h)
        chk.field('rgba.png IHDR BitDepth', ihdr, 'BitDepth', d)
        chk.field('rgba.png IHDR ColourType', ihdr, 'ColourType', c)
    for i, (kind, length, crc, _) in enumerate(chunks):
        if i >= len(mapped):
            break
        m = mapped[i]
        chk.field('rgba.png chunk[%d] %s Type' % (i, kind), m, 'Type', kind, string_of)
        chk.field('rgba.png chunk[%d] %s Length' % (i, kind), m, 'Length', length)
        chk.field('rgba.png chunk[%d] %s CRC' % (i, kind), m, 'CRC', crc)


# --- ELF ------------------------------------------------------------------

PT_TYPES = {'NULL': 0, 'LOAD': 1, 'DYNAMIC': 2, 'INTERP': 3, 'NOTE': 4, 'SHLIB': 5, 'PHDR': 6, 'TLS': 7,
            'GNU_EH_FRAME': 0x6474E550, 'GNU_STACK': 0x6474E551, 'GNU_RELRO': 0x6474E552,
            'GNU_PROPERTY': 0x6474E553}
MACHINES = {'Advanced Micro Devices X86-64': 62, 'AArch64': 183, 'Intel 80386': 3, 'ARM': 40, 'RISC-V': 243}


def readelf(path):
    env = dict(os.environ, LC_ALL='C')
    out = subprocess.run(['readelf', '-h', '-S', '-l', '-W', path], capture_output=True, text=True,
                         env=env, check=True).stdout
    hdr = {}
    for line in out.splitlines():
        m = re.match(r'^\s+([A-Za-z /-]+?):\s+(.*)$', line)
        if m and m.group(1) not in hdr:
            hdr[m.group(1)] = m.group(2).strip()
    lead_int = lambda s: int(s.split()[0], 0)
    info = {
        'class': {'ELF64': 2, 'ELF32': 1}[hdr['Class']],
        'machine': MACHINES[hdr['Machine']],
        'entry': int(hdr['Entry point address'], 16),
        'phoff': lead_int(hdr['Start of program headers']),
        'shoff': lead_int(hdr['Start of section headers']),
        'phnum': lead_int(hdr['Number of program headers']),
        'shnum': lead_int(hdr['Number of section headers']),
        'shstrndx': lead_int(hdr['Section header string table index']),
    }
    sections = []
    # The NULL section's name is empty: the name group may match nothing.
    for m in re.finditer(r'^\s+\[\s*(\d+)\]\s+(\S*)\s+(\S+)\s+([0-9a-f]{16})\s+([0-9a-f]+)\s+([0-9a-f]+)\s',
                         out, re.M):
        sections.append({'name': m.group(2), 'type': m.group(3), 'addr': int(m.group(4), 16),
                         'offset': int(m.group(5), 16), 'size': int(m.group(6), 16)})
    programs = []
    for m in re.finditer(r'^\s+([A-Z_]+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s',
                         out, re.M):
        programs.append({'type': PT_TYPES.get(m.group(1), m.group(1)), 'offset': int(m.group(2), 16),
                         'vaddr': int(m.group(3), 16), 'filesz': int(m.group(5), 16)})
    return info, sections, programs


def check_elf(chk, mapfile, gdir):
    path = next((p for p in ('/bin/ls', '/usr/bin/ls') if os.path.isfile(p)), None)
    if path is None or shutil.which('readelf') is None:
        print('ELF: no /bin/ls or no readelf on this machine; not compared')
        return
    info, sections, programs = readelf(path)
    print('%s (readelf: %d program headers, %d section headers)' % (path, len(programs), len(sections)))
    if info['class'] != 2 or len(sections) != info['shnum'] or len(programs) != info['phnum']:
        raise AssertionError('readelf output not understood: %r, %d sections, %d programs'
                             % (info, len(sections), len(programs)))
    top = run_mapfile(mapfile, os.path.join(gdir, 'elf64.grammar'), path).child('ELF file')
    hdr = chk.need('ELF header', top.child('ELF header') if top else None)
    if hdr is None:
        return
    ident = hdr.child('e_ident')
    chk.field('ELF EI_CLASS', ident, 'EI_CLASS', info['class'])
    for name, key in (('e_machine', 'machine'), ('e_entry', 'entry'), ('e_phoff', 'phoff'),
                      ('e_shoff', 'shoff'), ('e_phnum', 'phnum'), ('e_shnum', 'shnum'),
                      ('e_shstrndx', 'shstrndx')):
        chk.field('ELF ' + name, hdr, name, info[key])
    # The tables are mapped where e_phoff and e_shoff point.
    phdrs = hdr.walk('Program header')
    shdrs = hdr.walk('Section header')
    chk.eq('ELF number of Program header iterations', len(phdrs), info['phnum'])
    chk.eq('ELF number of Section header iterations', len(shdrs), info['shnum'])
    if phdrs:
        chk.eq('ELF Program header table position', phdrs[0].offset, info['phoff'])
    if shdrs:
        chk.eq('ELF Section header table position', shdrs[0].offset, info['shoff'])
    for i, (node, p) in enumerate(zip(phdrs, programs)):
        chk.eq('ELF Program header[%d] iteration' % i, node.iteration, i)
        chk.field('ELF Program header[%d] p_type' % i, node, 'p_type', p['type'])
        chk.field('ELF Program header[%d] p_offset' % i, node, 'p_offset', p['offset'])
        chk.field('ELF Program header[%d] p_vaddr' % i, node, 'p_vaddr', p['vaddr'])
        chk.field('ELF Program header[%d] p_filesz' % i, node, 'p_filesz', p['filesz'])
    for i, (node, s) in enumerate(zip(shdrs, sections)):
        p = 'ELF Section header[%d] %s ' % (i, s['name'] or '(null)')
        chk.eq(p + 'iteration', node.iteration, i)
        chk.field(p + 'sh_addr', node, 'sh_addr', s['addr'])
        chk.field(p + 'sh_size', node, 'sh_size', s['size'])
        if node.child('sh_offset') is None and s['offset'] == 0:
            # A null offset that the grammar says not to follow is left out
            # of the results, so there is no value to compare.
            print('  note %-55s absent from the export (null offset, not followed)' % (p + 'sh_offset'))
            continue
        chk.field(p + 'sh_offset', node, 'sh_offset', s['offset'])
        data = node.child('Section data')
        if s['type'] != 'NOBITS' and s['size'] > 0:
            if chk.need(p + 'Section data', data) is not None:
                chk.eq(p + 'Section data position', data.offset, s['offset'])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    mapfile, gdir = sys.argv[1], sys.argv[2]
    chk = Checker()
    with tempfile.TemporaryDirectory(prefix='mapdecoders-') as tmp:
        for step in (lambda: check_wav(chk, mapfile, gdir, tmp), lambda: check_zip(chk, mapfile, gdir, tmp),
                     lambda: check_png(chk, mapfile, gdir, tmp), lambda: check_elf(chk, mapfile, gdir)):
            try:
                step()
            except AssertionError as e:
                print('  FAIL %s' % e)
                chk.failures.append(str(e))
    print('%d values compared, %d mismatches' % (chk.compared, len(chk.failures)))
    for f in chk.failures:
        print('MISMATCH: ' + f)
    return 1 if chk.failures else 0


if __name__ == '__main__':
    sys.exit(main())
