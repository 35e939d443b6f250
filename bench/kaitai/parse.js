// Parses a file of the benchmark records with Kaitai Struct's JavaScript
// parser made from records.ksy, with debug information (every field's start
// and end, as a viewer of the structure needs them) or without, and prints
// one line: "seconds <parse time> records <count> fields <count>".
//
//   node parse.js <file> debug|plain
//
// The .ksy is compiled when the script starts and the parser is first run
// over the file's first 10,000 records (the JIT's warm-up); the time is the
// parse of the whole file from memory after that: neither the start of node
// nor the file's read count.
'use strict';
const fs = require('fs');
const path = require('path');
const Module = require('module');
const compiler = require('kaitai-struct-compiler');
const yaml = require('js-yaml');
const KaitaiStream = require('kaitai-struct/KaitaiStream');

async function main()
{
    const [file, mode] = process.argv.slice(2);
    if (!file || (mode !== 'debug' && mode !== 'plain')) {
        process.stderr.write('usage: node parse.js <file> debug|plain\n');
        process.exit(2);
    }
    const debug = mode === 'debug';
    const ksy = yaml.load(fs.readFileSync(path.join(__dirname, 'records.ksy'), 'utf8'));
    const files = await compiler.compile('javascript', ksy, null, debug);
    const m = new Module(path.join(__dirname, 'Records.js'), module);
    m.filename = m.id;
    m.paths = Module._nodeModulePaths(__dirname);
    m._compile(files['Records.js'], m.filename);
    const Records = m.exports.Records;

    const bytes = fs.readFileSync(file);
    const parse = (length) => {
        const io = new KaitaiStream(new DataView(bytes.buffer, bytes.byteOffset, length));
        // Debug parsers read on demand; the others read in the constructor.
        const r = new Records(io);
        if (debug)
            r._read();
        return r;
    };
    for (let i = 0; i < 3; ++i)
        parse(Math.min(bytes.length, 1000000));
    const t0 = process.hrtime.bigint();
    const r = parse(bytes.length);
    const t1 = process.hrtime.bigint();
    // The parse must have read every record to its last field.
    const last = r.record[r.record.length - 1];
    if (last.tag.length !== last.taglen || (debug && last._debug.tag.end !== bytes.length)) {
        process.stderr.write('records not parsed to their end\n');
        process.exit(1);
    }
    const seconds = Number(t1 - t0) / 1e9;
    process.stdout.write(`seconds ${seconds} records ${r.record.length} fields ${r.record.length * 25}\n`);
}

main().catch((e) => {
    process.stderr.write(`${e && e.stack ? e.stack : e}\n`);
    process.exit(1);
});
