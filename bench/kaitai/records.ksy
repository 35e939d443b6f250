# The records of the mapping benchmarks (bench/benchrecords.h): 100 bytes
# each, 4 x u1, 4 x u2, 8 x u4, 4 x u8 little-endian, four 4-byte strings and
# one whose length is the field taglen.
meta:
  id: records
  endian: le
  encoding: ISO-8859-1
seq:
  - id: record
    type: record
    repeat: eos
types:
  record:
    seq:
      - {id: b0, type: u1}
      - {id: b1, type: u1}
      - {id: b2, type: u1}
      - {id: taglen, type: u1}
      - {id: w0, type: u2}
      - {id: w1, type: u2}
      - {id: w2, type: u2}
      - {id: w3, type: u2}
      - {id: d0, type: u4}
      - {id: d1, type: u4}
      - {id: d2, type: u4}
      - {id: d3, type: u4}
      - {id: d4, type: u4}
      - {id: d5, type: u4}
      - {id: d6, type: u4}
      - {id: d7, type: u4}
      - {id: q0, type: u8}
      - {id: q1, type: u8}
      - {id: q2, type: u8}
      - {id: q3, type: u8}
      - {id: s0, type: str, size: 4}
      - {id: s1, type: str, size: 4}
      - {id: s2, type: str, size: 4}
      - {id: s3, type: str, size: 4}
      - {id: tag, type: str, size: taglen}
