#!/usr/bin/env python3
"""Writes TIFF files in the small codings no tool here writes, from a
picture made here, so that libtiff's decoding of the same file is the
oracle.

  small_codecs.py KIND OUT.tif [--width W] [--height H] [--rows R]
                  [--big-endian] [--damage WHAT] [--reference REF.tif]

--reference also writes the picture itself, uncompressed; --lsb stores the
strips with FillOrder 2 (the bits of every byte reversed).

KIND: pixarlog (--samples 1..4, --bits 8 or 16: codes of every level,
saturated ones, and words with bits above the code), rlew (bilevel in CCITT 1D/Word: Modified Huffman rows, each on a
16-bit word of the strip, with make-up codes up to 1728 and empty runs;
libtiff reads a row that ends on a word boundary as if a word of padding
followed it, so only strips of one row are libtiff's to judge), next (2-bit grey, every code: literal rows, literal spans, runs),
thunderscan (4-bit grey, every code: runs, 2-bit and 3-bit deltas with and
without their no-pixel values, raw pixels), or float-grey and float-rgb
(uncompressed 32-bit floating-point samples, for tools to code: ramps above
1, noise, zeros and negative values).
  small_codecs.py damage FILE.tif cut|overrun S
  small_codecs.py damage FILE.tif compression VALUE

damage changes a little-endian file made by a tool in place: `cut` halves
strip S's byte count, `overrun` puts at the start of strip S two literals
of 127 bytes (past a plane of a row narrower than 254 bytes), `compression`
gives the file another Compression value.

WHAT (pixarlog): code (strip 1's stream damaged), cut (strip 1 a whole
stream of half its rows).
WHAT: cut (strip 1 ends inside a row), run (a run past the end of row 3),
span (NeXT: a literal span past the row in row 3), code (RLEW: row 3 opens
with bits that are no code; ThunderScan has no bad code: same as run).
"""
import argparse
import struct


def picture(width, height, levels):
    """Rows of pixel values 0..levels-1: flat areas, ramps, noise."""
    rows = []
    seed = 12345
    for y in range(height):
        row = []
        for x in range(width):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            band = (x // 9 + y // 7) % 4
            if band == 0:
                v = (y // 5) % levels  # flat runs
            elif band == 1:
                v = (x + y) % levels  # ramps: small steps
            elif band == 2:
                v = (x * 3 + y) // 2 % levels  # steps of one and two
            else:
                v = (seed >> 16) % levels  # noise
            row.append(v)
        rows.append(row)
    return rows


def pack(row, bits):
    per = 8 // bits
    out = bytearray((len(row) * bits + 7) // 8)
    for i, v in enumerate(row):
        out[i // per] |= v << (8 - bits - bits * (i % per))
    return bytes(out)


# --- NeXT ---------------------------------------------------------------------

def next_runs(row):
    out = bytearray()
    i = 0
    while i < len(row):
        n = 1
        while i + n < len(row) and row[i + n] == row[i] and n < 63:
            n += 1
        out.append(row[i] << 6 | n)
        i += n
    if out[0] in (0x00, 0x40):  # a zero run first would read as another code
        out[0:0] = bytes([0x80])
    return bytes(out)


def next_row(row, y, damage):
    width = len(row)
    packed = pack(row, 2)
    kind = y % 3
    if damage == 'span' and y == 3:
        return bytes([0x40]) + struct.pack('>HH', 1, len(packed)) + packed
    if damage == 'run' and y == 3:
        return bytes([0xC0 | 63]) * (width // 63 + 2)
    if kind == 0:
        return bytes([0x00]) + packed
    if kind == 1:
        # A span of the row's middle, white around it.
        white = [3] * width
        lo, hi = width // 4, width * 3 // 4
        lo_byte, hi_byte = lo // 4, (hi + 3) // 4
        for x in range(width):
            if not (lo_byte * 4 <= x < hi_byte * 4):
                row[x] = 3
        packed = pack(row, 2)
        return (bytes([0x40]) + struct.pack('>HH', lo_byte, hi_byte - lo_byte) +
                packed[lo_byte:hi_byte])
    # Runs, with a few empty runs among them.
    runs = next_runs(row)
    return runs[:1] + bytes([0x80]) + runs[1:]


# --- ThunderScan --------------------------------------------------------------

D2 = {0: 0, 1: 1, -1: 3}
D3 = {0: 0, 1: 1, 2: 2, 3: 3, -3: 5, -2: 6, -1: 7}


def thunder_row(row, damage_run):
    out = bytearray()
    last = 0
    i = 0
    n = len(row)
    turn = 0
    while i < n:
        turn += 1
        run = 0
        while i + run < n and row[i + run] == last and run < 63:
            run += 1
        if i + run == n:
            # libtiff leaves out a run that ends the row (its pixels read 0);
            # such runs are tested on their own.
            run -= 1
        if run >= 2:
            out.append(run)
            i += run
            continue
        d = [row[i + k] - (row[i + k - 1] if k else last) for k in range(min(3, n - i))]
        if len(d) == 3 and all(x in D2 for x in d):
            out.append(0x40 | D2[d[0]] << 4 | D2[d[1]] << 2 | D2[d[2]])
            last = row[i + 2]
            i += 3
            continue
        if len(d) >= 2 and all(x in D2 for x in d[:2]) and turn % 2 == 0:
            # Two 2-bit deltas and the no-pixel value.
            out.append(0x40 | D2[d[0]] << 4 | D2[d[1]] << 2 | 2)
            last = row[i + 1]
            i += 2
            continue
        if len(d) >= 2 and all(x in D3 for x in d[:2]):
            out.append(0x80 | D3[d[0]] << 3 | D3[d[1]])
            last = row[i + 1]
            i += 2
            continue
        if d[0] in D3 and turn % 3 == 0:
            # One 3-bit delta and the no-pixel value.
            out.append(0x80 | D3[d[0]] << 3 | 4)
            last = row[i]
            i += 1
            continue
        out.append(0xC0 | row[i])
        last = row[i]
        i += 1
    if damage_run:
        out.append(63)
    return bytes(out)


# --- CCITT 1D/Word --------------------------------------------------------------

def t4_tables():
    """The T.4 codes as the kit's own header writes them out, by name."""
    import os
    import re
    here = os.path.dirname(os.path.abspath(__file__))
    text = open(os.path.join(here, '..', '..', 'kit', 'codec', 't4_codes.hpp')).read()
    tables = {}
    for name in ('white_terminating', 'black_terminating', 'white_own_makeup', 'black_own_makeup'):
        body = re.search(name + r' = \{(.*?)\};', text, re.S).group(1)
        tables[name] = re.findall(r't4\("([01]+)"\)', body)
    return tables


def mh_row(row, tables, pairs=0):
    """Modified Huffman bits of a row of 0 (white) and 1 (black) pixels,
    `pairs` pairs of empty runs after the first."""
    runs = []
    colour, x = 0, 0
    while x < len(row):
        run = 0
        while x + run < len(row) and row[x + run] == colour:
            run += 1
        runs.append(run)
        x += run
        colour ^= 1
    bits = []
    for i, run in enumerate(runs):
        name = 'white' if i % 2 == 0 else 'black'
        while run >= 64:
            m = min(run // 64, 27)
            bits.append(tables[name + '_own_makeup'][m - 1])
            run -= 64 * m
        bits.append(tables[name + '_terminating'][run])
        if i == 0 and pairs and len(runs) > 1:
            # Empty black and white runs, 18 bits a pair.
            bits += [tables['black_terminating'][0], tables['white_terminating'][0]] * pairs
    return ''.join(bits)


def rlew_rows(rows, damage):
    tables = t4_tables()
    coded = []
    for y, row in enumerate(rows):
        # Some rows with pairs of empty runs.
        bits = mh_row(row, tables, y % 3)
        if damage == 'code' and y == 3:
            bits = '000000000000' + bits  # no code begins with twelve zeros
        bits += '0' * (-len(bits) % 8)
        data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        if len(data) % 2:
            data += b'\0'  # the next row starts on a 16-bit word
        coded.append(data)
    return coded


# --- PixarLog -------------------------------------------------------------------

def pixarlog_strips(width, height, samples, rows, big, damage):
    """zlib streams of 11-bit codes as differences along each row: with three
    or four samples a pixel from the previous pixel, with any other number
    from the second pixel on (the first stands alone). Codes 0..1400 (1250
    is full level), some words with bits above the code's eleven."""
    e = '>' if big else '<'
    strips = []
    seed = 99
    for top in range(0, height, rows):
        words = []
        for y in range(top, min(top + rows, height)):
            codes = []
            for x in range(width):
                for c in range(samples):
                    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                    base = (x * 7 + y * 5 + c * 300) % 1400
                    codes.append(base if (x // 6) % 3 else (seed >> 8) % 1400)
            standard = samples in (3, 4)
            for i, code in enumerate(codes):
                pixel = i // samples
                if pixel == 0 or (pixel == 1 and not standard):
                    word = code
                else:
                    word = (code - codes[i - samples]) & 0x7FF
                if (i + y) % 7 == 0:
                    word |= 0x800 * ((i % 3) + 1)  # bits above the code are not read
                words.append(word)
        raw = b''.join(struct.pack(e + 'H', w) for w in words)
        strips.append(zlib_compress(raw))
    if damage == 'code':
        s = bytearray(strips[1])
        s[len(s) // 2] ^= 0xFF
        strips[1] = bytes(s)
    elif damage == 'cut':
        strips[1] = zlib_compress(zlib_decompress(strips[1])[:len(zlib_decompress(strips[1])) // 2])
    return strips


def zlib_compress(data):
    import zlib
    return zlib.compress(data)


def zlib_decompress(data):
    import zlib
    return zlib.decompress(data)


# --- the file -----------------------------------------------------------------

def float_picture(width, height, samples):
    """32-bit floating-point samples, little-endian, one strip."""
    out = bytearray()
    seed = 777
    for y in range(height):
        for x in range(width):
            for c in range(samples):
                seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                v = (x / width) * (1 + c) * 1.7 * (y / height)
                if (x // 8) % 2:
                    v += (seed >> 8) / float(1 << 23) * 0.3
                if (x + y) % 37 == 0:
                    v = 0.0
                if (x + 2 * y) % 53 == 0:
                    v = -0.5
                if (x * y) % 101 == 1:
                    v = 20.0
                out += struct.pack('<f', v)
    return bytes(out)


def write_tiff(path, width, height, bits, compression, photometric, strips, rows, big, samples=1,
               extra=(), lsb=False):
    e = '>' if big else '<'
    if lsb:
        # FillOrder 2: the bits of every stored byte in reverse order.
        rev = bytes(int('{:08b}'.format(v)[::-1], 2) for v in range(256))
        strips = [bytes(s).translate(rev) for s in strips]
        extra = list(extra) + [(266, 3, [2])]
    data = bytearray()
    offsets = []
    for s in strips:
        offsets.append(8 + len(data))
        data += s
        if len(data) % 2:
            data += b'\0'
    counts = [len(s) for s in strips]
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * samples), (259, 3, [compression]),
               (262, 3, [photometric]), (273, 4, offsets), (277, 3, [samples]), (278, 4, [rows]),
               (279, 4, counts)] + list(extra)
    entries.sort()
    ifd = 8 + len(data)
    extra_at = ifd + 2 + 12 * len(entries) + 4
    body = bytearray(struct.pack(e + 'H', len(entries)))
    tail = bytearray()
    for tag, typ, vals in entries:
        fmt = e + ('H' if typ == 3 else 'I')
        raw = b''.join(struct.pack(fmt, v) for v in vals)
        if len(raw) <= 4:
            body += struct.pack(e + 'HHI', tag, typ, len(vals)) + raw.ljust(4, b'\0')
        else:
            body += struct.pack(e + 'HHII', tag, typ, len(vals), extra_at + len(tail))
            tail += raw
    body += b'\0\0\0\0'
    head = (b'MM\0*' if big else b'II*\0') + struct.pack(e + 'I', ifd)
    with open(path, 'wb') as f:
        f.write(head + data + body + tail)


def damage(path, what, s):
    b = bytearray(open(path, 'rb').read())
    ifd = struct.unpack('<I', b[4:8])[0]
    entries = {}
    for i in range(struct.unpack('<H', b[ifd:ifd + 2])[0]):
        e = ifd + 2 + 12 * i
        entries[struct.unpack('<H', b[e:e + 2])[0]] = e

    def value_at(tag):
        e = entries[tag]
        typ, n = struct.unpack('<HI', b[e + 2:e + 8])
        size, fmt = (2, '<H') if typ == 3 else (4, '<I')
        at = e + 8 if n * size <= 4 else struct.unpack('<I', b[e + 8:e + 12])[0]
        return at + size * s, fmt

    offsets, counts = (273, 279) if 273 in entries else (324, 325)
    if what == 'compression':
        e = entries[259]
        b[e + 8:e + 10] = struct.pack('<H', s)
    elif what == 'cut':
        at, fmt = value_at(counts)
        b[at:at + struct.calcsize(fmt)] = struct.pack(fmt, struct.unpack(fmt, b[at:at + struct.calcsize(fmt)])[0] // 2)
    else:
        at, fmt = value_at(offsets)
        start = struct.unpack(fmt, b[at:at + struct.calcsize(fmt)])[0]
        b[start:start + 129] = bytes([0x7F]) + bytes(127) + bytes([0x7F])
    open(path, 'wb').write(b)


def main():
    import sys
    if len(sys.argv) > 1 and sys.argv[1] == 'damage':
        damage(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    p = argparse.ArgumentParser()
    p.add_argument('kind', choices=['next', 'thunderscan', 'rlew', 'pixarlog', 'float-grey', 'float-rgb'])
    p.add_argument('out')
    p.add_argument('--width', type=int, default=101)
    p.add_argument('--height', type=int, default=70)
    p.add_argument('--rows', type=int, default=16)
    p.add_argument('--big-endian', action='store_true')
    p.add_argument('--damage', choices=['cut', 'run', 'span', 'code'])
    p.add_argument('--reference', help='also write the picture uncompressed here')
    p.add_argument('--lsb', action='store_true', help='FillOrder 2: the stored bits reversed')
    p.add_argument('--samples', type=int, default=1, help='pixarlog: samples a pixel')
    p.add_argument('--bits', type=int, default=8, help='pixarlog: 8 or 16')
    a = p.parse_args()
    if a.kind == 'pixarlog':
        photometric = 2 if a.samples >= 3 else 1
        extra = [(338, 3, [2] * (a.samples - (3 if a.samples >= 3 else 1)))] if a.samples in (2, 4) else []
        write_tiff(a.out, a.width, a.height, a.bits, 32909, photometric,
                   pixarlog_strips(a.width, a.height, a.samples, a.rows, a.big_endian, a.damage), a.rows,
                   a.big_endian, a.samples, extra, a.lsb)
        return
    if a.kind.startswith('float'):
        samples = 3 if a.kind == 'float-rgb' else 1
        write_tiff(a.out, a.width, a.height, 32, 1, 2 if samples == 3 else 1,
                   [float_picture(a.width, a.height, samples)], a.height, False, samples,
                   [(339, 3, [3] * samples)])
        return
    levels, bits, compression, photometric = {
        'next': (4, 2, 32766, 1), 'thunderscan': (16, 4, 32809, 1), 'rlew': (2, 1, 32771, 0)}[a.kind]
    rows = picture(a.width, a.height, levels)
    if a.kind == 'rlew':
        # Long runs too: a white band, a black band, then the picture.
        for y, row in enumerate(rows):
            if y % 10 == 1:
                row[:] = [0] * a.width
            elif y % 10 == 2:
                row[:] = [1] * a.width
            elif y % 10 == 3:
                row[:] = [0] * (a.width // 3) + [1] * (a.width - a.width // 3)
        coded = rlew_rows(rows, a.damage)
    else:
        coded = []
    for y, row in enumerate(rows):
        if a.kind == 'next':
            coded.append(next_row(row, y, a.damage))
        elif a.kind == 'thunderscan':
            coded.append(thunder_row(row, a.damage in ('run', 'code') and y == 3))
    strips = [b''.join(coded[y:y + a.rows]) for y in range(0, a.height, a.rows)]
    if a.damage == 'cut':
        strips[1] = strips[1][:len(strips[1]) // 2]
    write_tiff(a.out, a.width, a.height, bits, compression, photometric, strips, a.rows, a.big_endian,
               lsb=a.lsb)
    if a.reference:
        packed = b''.join(pack(row, bits) for row in rows)
        write_tiff(a.reference, a.width, a.height, bits, 1, photometric, [packed], a.height, False)


if __name__ == "__main__":
    main()
