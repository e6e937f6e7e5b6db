#!/usr/bin/env python3
"""Writes TIFF files of Compression 6 (JPEG in its first TIFF form), which
no tool here writes, around baseline JPEG streams made by ImageMagick, so that
libtiff's decoding of the same file is the oracle.

  old_jpeg.py KIND OUT.tif [--width W] [--height H] [--rows R] [--grey]
              [--sampling HxV] [--big-endian] [--damage WHAT] [--jpeg J.jpg]
              [--reference REF.tif]

KIND: interchange (JPEGInterchangeFormat and its length name one whole
JPEG stream of the picture; the strips, of R rows, name the same stream),
tables (JPEGProc 1, the quantisation and Huffman tables in JPEGQTables,
JPEGDCTables and JPEGACTables, and each strip of R rows the entropy-coded
data of a stream of its own rows alone).

--header-only (interchange, one strip): JPEGInterchangeFormatLength covers
the stream up to its scan data, which the strip holds.
--jpeg writes the whole stream (interchange) as a JPEG file too;
--reference (tables) writes the rows ImageMagick decodes from the strips'
streams as an uncompressed file.

WHAT: scan (bytes of strip 0's entropy-coded data overwritten with a marker
that is none of the scan's), cut (the stream, or strip 0's byte count, cut to a third),
marker (interchange: the stream's SOI overwritten), precision
(interchange: the frame's sample precision made 9 bits), lossless (tables:
JPEGProc 14), table (tables: the AC tables' place past the end of the file).
"""
import argparse
import os
import struct
import subprocess
import tempfile


def picture(width, height, grey):
    """Rows of pixels (grey: 1 byte, else 3): ramps, a checkerboard, noise."""
    rows = []
    seed = 4321
    for y in range(height):
        row = bytearray()
        for x in range(width):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            r = (x * 255) // max(1, width - 1)
            g = (y * 255) // max(1, height - 1)
            b = ((x // 8 + y // 8) % 2) * 200 + ((seed >> 16) % 40)
            row += bytes([(r + g) // 2]) if grey else bytes([r, g, b])
        rows.append(bytes(row))
    return rows


def jpeg_of(rows, width, grey, sampling):
    """A baseline JPEG stream of the rows, made by ImageMagick."""
    with tempfile.TemporaryDirectory() as d:
        pnm = os.path.join(d, "in.pnm")
        jpg = os.path.join(d, "out.jpg")
        with open(pnm, "wb") as f:
            f.write(b"P%d %d %d 255\n" % (5 if grey else 6, width, len(rows)))
            f.write(b"".join(rows))
        subprocess.run(["convert", pnm, "-quality", "90", "-sampling-factor", sampling,
                        "-define", "jpeg:optimize-coding=false", jpg], check=True)
        with open(jpg, "rb") as f:
            return f.read()


def decoded(stream, grey):
    """The rows ImageMagick decodes from a JPEG stream, as bytes."""
    with tempfile.TemporaryDirectory() as d:
        jpg = os.path.join(d, "in.jpg")
        with open(jpg, "wb") as f:
            f.write(stream)
        return subprocess.run(["convert", jpg, "-depth", "8", ("gray:" if grey else "rgb:") + "-"],
                              check=True, stdout=subprocess.PIPE).stdout


def segments(data):
    """The marker segments of a JPEG stream up to SOS: (marker, body), and
    the entropy-coded data after SOS up to EOI."""
    assert data[:2] == b"\xff\xd8"
    at = 2
    found = []
    while True:
        assert data[at] == 0xFF
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        body = data[at + 4:at + 2 + length]
        found.append((marker, body))
        at += 2 + length
        if marker == 0xDA:
            end = data.rindex(b"\xff\xd9")
            return found, data[at:end]


def tables_of(found):
    q, dc, ac = {}, {}, {}
    for marker, body in found:
        if marker == 0xDB:
            i = 0
            while i < len(body):
                assert body[i] >> 4 == 0
                q[body[i] & 15] = body[i + 1:i + 65]
                i += 65
        elif marker == 0xC4:
            i = 0
            while i < len(body):
                kind, ident = body[i] >> 4, body[i] & 15
                n = sum(body[i + 1:i + 17])
                table = body[i + 1:i + 17 + n]
                (ac if kind else dc)[ident] = table
                i += 17 + n
    return q, dc, ac


def frame_of(found):
    for marker, body in found:
        if marker == 0xC0:
            n = body[5]
            return [(body[6 + 3 * i], body[7 + 3 * i], body[8 + 3 * i]) for i in range(n)]
    raise SystemExit("no baseline frame")


def scan_of(found):
    body = found[-1][1]
    n = body[0]
    return [(body[1 + 2 * i], body[2 + 2 * i]) for i in range(n)]


class Tiff:
    def __init__(self, big):
        self.e = ">" if big else "<"
        self.data = bytearray((b"MM" if big else b"II") + struct.pack(self.e + "HI", 42, 0))
        self.tags = []

    def put(self, blob):
        if len(self.data) % 2:
            self.data += b"\0"
        at = len(self.data)
        self.data += blob
        return at

    def tag(self, tag, kind, values):
        self.tags.append((tag, kind, values))

    def finish(self):
        if len(self.data) % 2:
            self.data += b"\0"
        ifd = len(self.data)
        struct.pack_into(self.e + "I", self.data, 4, ifd)
        sizes = {3: ("H", 2), 4: ("I", 4)}
        out = bytearray(struct.pack(self.e + "H", len(self.tags)))
        extra = bytearray()
        base = ifd + 2 + 12 * len(self.tags) + 4
        for tag, kind, values in sorted(self.tags):
            fmt, size = sizes[kind]
            blob = struct.pack(self.e + fmt * len(values), *values)
            if len(blob) <= 4:
                field = blob + b"\0" * (4 - len(blob))
            else:
                field = struct.pack(self.e + "I", base + len(extra))
                extra += blob
            out += struct.pack(self.e + "HHI", tag, kind, len(values)) + field
        out += b"\0\0\0\0"
        self.data += out + extra
        return bytes(self.data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["interchange", "tables"])
    p.add_argument("out")
    p.add_argument("--width", type=int, default=203)
    p.add_argument("--height", type=int, default=150)
    p.add_argument("--rows", type=int, default=0)
    p.add_argument("--grey", action="store_true")
    p.add_argument("--sampling", default="2x2")
    p.add_argument("--big-endian", action="store_true")
    p.add_argument("--damage", default="")
    p.add_argument("--jpeg", default="")
    p.add_argument("--reference", default="")
    p.add_argument("--header-only", action="store_true")
    a = p.parse_args()
    w, h = a.width, a.height
    rows = a.rows or h
    img = picture(w, h, a.grey)
    if a.grey:
        a.sampling = "1x1"
    hs, vs = (int(c) for c in a.sampling.split("x"))
    if a.grey:
        hs = vs = 1
    t = Tiff(a.big_endian)
    samples = 1 if a.grey else 3
    strips = (h + rows - 1) // rows
    if a.kind == "interchange":
        stream = bytearray(jpeg_of(img, w, a.grey, a.sampling))
        if a.jpeg:
            with open(a.jpeg, "wb") as f:
                f.write(stream)
        if a.damage == "scan":
            found, scan = segments(bytes(stream))
            at = len(stream) - len(scan) - 2 + len(scan) // 3
            stream[at:at + 2] = b"\xff\xc8"
        elif a.damage == "cut" and not a.header_only:
            stream = stream[:len(stream) // 3]
        elif a.damage == "precision":
            sof = stream.index(b"\xff\xc0")
            stream[sof + 4] = 9
        elif a.damage == "marker":
            stream[0:2] = b"\x12\x34"
        at = t.put(bytes(stream))
        t.tag(513, 4, [at])
        if a.header_only:
            found, scan = segments(bytes(stream))
            header = len(stream) - len(scan) - 2
            t.tag(514, 4, [header])
            offsets, counts = [at + header], [len(scan) + 2]
            if a.damage == "cut":
                counts = [len(scan) // 3]
        else:
            t.tag(514, 4, [len(stream)])
            offsets = [at] * strips
            counts = [len(stream)] * strips
    else:
        offsets, counts = [], []
        first = None
        reference = b""
        for s in range(strips):
            part = img[s * rows:(s + 1) * rows]
            stream = jpeg_of(part, w, a.grey, a.sampling)
            reference += decoded(stream, a.grey)
            found, scan = segments(stream)
            first = first or found
            scan = bytearray(scan)
            if s == 0 and a.damage == "scan":
                scan[len(scan) // 3:len(scan) // 3 + 2] = b"\xff\xc8"
            elif s == 0 and a.damage == "cut":
                scan = scan[:len(scan) // 3]
            offsets.append(t.put(bytes(scan)))
            counts.append(len(scan))
        q, dc, ac = tables_of(first)
        comps = frame_of(first)
        chosen = dict(scan_of(first))
        qt = [t.put(bytes(q[c[2]])) for c in comps]
        dct = [t.put(bytes(dc[chosen[c[0]] >> 4])) for c in comps]
        act = [t.put(bytes(ac[chosen[c[0]] & 15])) for c in comps]
        if a.reference:
            r = Tiff(False)
            at = r.put(reference)
            for tag, kind, values in [(256, 4, [w]), (257, 4, [h]), (258, 3, [8] * samples), (259, 3, [1]),
                                      (262, 3, [1 if a.grey else 2]), (273, 4, [at]), (277, 3, [samples]),
                                      (278, 4, [h]), (279, 4, [len(reference)])]:
                r.tag(tag, kind, values)
            with open(a.reference, "wb") as f:
                f.write(r.finish())
        if a.damage == "table":
            act = [1 << 30] * len(act)
        t.tag(512, 3, [14 if a.damage == "lossless" else 1])
        t.tag(519, 4, qt)
        t.tag(520, 4, dct)
        t.tag(521, 4, act)
    t.tag(256, 4, [w])
    t.tag(257, 4, [h])
    t.tag(258, 3, [8] * samples)
    t.tag(259, 3, [6])
    t.tag(262, 3, [1 if a.grey else 6])
    t.tag(273, 4, offsets)
    t.tag(277, 3, [samples])
    t.tag(278, 4, [rows])
    t.tag(279, 4, counts)
    t.tag(284, 3, [1])
    if not a.grey:
        t.tag(530, 3, [hs, vs])
    with open(a.out, "wb") as f:
        f.write(t.finish())


if __name__ == "__main__":
    main()
