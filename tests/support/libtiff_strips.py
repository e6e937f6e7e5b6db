#!/usr/bin/env python3
"""Copies a YCbCr TIFF uncompressed, its strips as libtiff decodes them.

tiffcp will not copy a subsampled YCbCr image ("Can't copy/convert
subsampled image"), but libtiff's TIFFReadEncodedStrip hands out the
stored samples of every strip: rows of blocks of h x v luma samples, then
Cb and Cr. This writes them to a little-endian uncompressed TIFF of the
same size, YCbCrSubSampling and RowsPerStrip, through libtiff's own
library, so that the copy is libtiff's decoding of the file.

usage: libtiff_strips.py in.tif out.tif
"""
import ctypes
import struct
import sys

TAGS = {"width": 256, "length": 257, "rows": 278, "sampling": 530}


def main():
    source, target = sys.argv[1], sys.argv[2]
    lib = ctypes.CDLL("libtiff.so.6")
    lib.TIFFOpen.restype = ctypes.c_void_p
    lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.TIFFGetField.argtypes = [ctypes.c_void_p, ctypes.c_uint]
    lib.TIFFNumberOfStrips.argtypes = [ctypes.c_void_p]
    lib.TIFFNumberOfStrips.restype = ctypes.c_uint
    lib.TIFFStripSize.argtypes = [ctypes.c_void_p]
    lib.TIFFStripSize.restype = ctypes.c_long
    lib.TIFFReadEncodedStrip.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p, ctypes.c_long]
    lib.TIFFReadEncodedStrip.restype = ctypes.c_long
    lib.TIFFClose.argtypes = [ctypes.c_void_p]
    tif = lib.TIFFOpen(source.encode(), b"r")
    if not tif:
        sys.exit("cannot open " + source)
    width, length, rows = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
    h, v = ctypes.c_uint16(), ctypes.c_uint16()
    lib.TIFFGetField(tif, TAGS["width"], ctypes.byref(width))
    lib.TIFFGetField(tif, TAGS["length"], ctypes.byref(length))
    if not lib.TIFFGetField(tif, TAGS["rows"], ctypes.byref(rows)):
        rows.value = length.value
    lib.TIFFGetField(tif, TAGS["sampling"], ctypes.byref(h), ctypes.byref(v))
    size = lib.TIFFStripSize(tif)
    buffer = ctypes.create_string_buffer(size)
    strips = []
    for i in range(lib.TIFFNumberOfStrips(tif)):
        got = lib.TIFFReadEncodedStrip(tif, i, buffer, size)
        if got < 0:
            sys.exit("libtiff cannot read strip %d" % i)
        strips.append(buffer.raw[:got])
    lib.TIFFClose(tif)

    n = len(strips)
    entries = 11
    ifd = 8
    bits_at = ifd + 2 + entries * 12 + 4
    offsets_at = bits_at + 6
    counts_at = offsets_at + 4 * n
    data_at = counts_at + 4 * n
    offsets, at = [], data_at
    for s in strips:
        offsets.append(at)
        at += len(s)

    def array(values):
        return b"".join(struct.pack("<I", x) for x in values)

    tags = [
        (256, 4, 1, width.value),
        (257, 4, 1, length.value),
        (258, 3, 3, bits_at),
        (259, 3, 1, 1),
        (262, 3, 1, 6),
        (273, 4, n, offsets[0] if n == 1 else offsets_at),
        (277, 3, 1, 3),
        (278, 4, 1, rows.value),
        (279, 4, n, len(strips[0]) if n == 1 else counts_at),
        (284, 3, 1, 1),
        (530, 3, 2, h.value | v.value << 16),
    ]
    out = bytearray(b"II*\0" + struct.pack("<I", ifd) + struct.pack("<H", entries))
    for tag, kind, count, value in tags:
        out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8)
    out += array(offsets) + array(len(s) for s in strips) + b"".join(strips)
    with open(target, "wb") as f:
        f.write(out)


main()
