#!/usr/bin/python3
"""Writes large TIFF files for measuring the viewer's peak memory.

  make_large_tiff.py real PATH [WIDTH HEIGHT [ROWS_PER_STRIP]]
      a real uncompressed RGB image (a gradient), written row by row
  make_large_tiff.py claims PATH
      a file of a few hundred bytes that claims the largest sizes and
      counts: 65535 x 65535 RGB, 65535 strips of 0xFFFFFFFF bytes each
"""
import struct
import sys


def entry(tag, typ, count, value):
    return struct.pack("<HHII", tag, typ, count, value)


def short(tag, value):
    return struct.pack("<HHIHH", tag, 3, 1, value, 0)


def write_real(path, width, height, rows_per_strip):
    strips = (height + rows_per_strip - 1) // rows_per_strip
    row_bytes = width * 3
    n = 11
    ifd_at = 8
    after_ifd = ifd_at + 2 + 12 * n + 4
    bits_at = after_ifd
    offsets_at = bits_at + 6
    counts_at = offsets_at + 4 * strips
    data_at = counts_at + 4 * strips
    offsets, counts = [], []
    pos = data_at
    for s in range(strips):
        rows = min(rows_per_strip, height - s * rows_per_strip)
        offsets.append(pos)
        counts.append(rows * row_bytes)
        pos += rows * row_bytes
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at))
        f.write(struct.pack("<H", n))
        f.write(short(256, width) if width < 65536 else entry(256, 4, 1, width))
        f.write(short(257, height) if height < 65536 else entry(257, 4, 1, height))
        f.write(entry(258, 3, 3, bits_at))
        f.write(short(259, 1))
        f.write(short(262, 2))
        f.write(entry(273, 4, strips, offsets_at))
        f.write(short(277, 3))
        f.write(entry(278, 4, 1, rows_per_strip))
        f.write(entry(279, 4, strips, counts_at))
        f.write(short(284, 1))
        f.write(short(296, 1))
        f.write(b"\0\0\0\0")
        f.write(struct.pack("<HHH", 8, 8, 8))
        f.write(struct.pack("<%dI" % strips, *offsets))
        f.write(struct.pack("<%dI" % strips, *counts))
        for y in range(height):
            v = (y * 255) // max(1, height - 1)
            row = bytes([v, 255 - v, (v * 7) & 255]) * width
            f.write(row)


def write_claims(path):
    n = 10
    ifd_at = 8
    bits_at = ifd_at + 2 + 12 * n + 4
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at))
        f.write(struct.pack("<H", n))
        f.write(short(256, 65535))
        f.write(short(257, 65535))
        f.write(entry(258, 3, 3, bits_at))
        f.write(short(259, 1))
        f.write(short(262, 2))
        f.write(entry(273, 4, 0xFFFFFFFF, bits_at + 6))
        f.write(short(277, 3))
        f.write(short(278, 1))
        f.write(entry(279, 4, 0xFFFFFFFF, bits_at + 6))
        f.write(short(284, 1))
        f.write(b"\0\0\0\0")
        f.write(struct.pack("<HHH", 8, 8, 8))
        f.write(b"\xff" * 64)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "real":
        w = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
        h = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
        r = int(sys.argv[5]) if len(sys.argv) > 5 else 8
        write_real(sys.argv[2], w, h, r)
    elif len(sys.argv) == 3 and sys.argv[1] == "claims":
        write_claims(sys.argv[2])
    else:
        sys.exit(__doc__)
