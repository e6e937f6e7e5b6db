# Rewrites an uncompressed TIFF of floating-point samples (strips or tiles,
# either byte order, interleaved or separate planes) with the floating-point
# predictor (Predictor 3) and Deflate, as TIFF Technical Note 3 lays it out:
# each row of n samples of B bytes becomes B byte planes of n bytes, the most
# significant bytes first whatever the file's byte order, and then every byte
# the difference from the byte SamplesPerPixel places before it (one place
# for a plane of separate planes).
#
#   float_predictor.py IN.tif OUT.tif
#
# The directory is copied with new offsets, byte counts, Compression 8 and
# Predictor 3; the other values stay where they are in the file.
import struct
import sys
import zlib

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


def main(source, target):
    data = bytearray(open(source, 'rb').read())
    order = '<' if data[:2] == b'II' else '>'
    ifd = struct.unpack(order + 'I', data[4:8])[0]
    count = struct.unpack(order + 'H', data[ifd:ifd + 2])[0]
    entries = {}
    for i in range(count):
        e = ifd + 2 + 12 * i
        tag, kind, n = struct.unpack(order + 'HHI', data[e:e + 8])
        entries[tag] = (kind, n, bytes(data[e + 8:e + 12]))

    def values(tag, default=None):
        if tag not in entries:
            return default
        kind, n, field = entries[tag]
        size = TYPE_SIZES[kind]
        raw = field if size * n <= 4 else data[struct.unpack(order + 'I', field)[0]:][:size * n]
        code = {3: 'H', 4: 'I'}[kind]
        return list(struct.unpack(order + code * n, raw[:size * n]))

    width, length = values(256)[0], values(257)[0]
    bits = values(258)[0]
    spp = values(277, [1])[0]
    planar = values(284, [1])[0]
    assert values(259, [1])[0] == 1 and bits in (16, 24, 32, 64) and values(339) and values(339)[0] == 3
    size = bits // 8
    tiled = 322 in entries
    if tiled:
        unit_width, unit_rows = values(322)[0], values(323)[0]
        offsets, counts = values(324), values(325)
    else:
        unit_width, unit_rows = width, min(values(278, [length])[0], length)
        offsets, counts = values(273), values(279)
    stride = 1 if planar == 2 else spp
    row_samples = unit_width * stride
    row_bytes = row_samples * size

    def encode(unit):
        out = bytearray()
        for start in range(0, len(unit), row_bytes):
            row = unit[start:start + row_bytes]
            samples = [row[k * size:(k + 1) * size] for k in range(len(row) // size)]
            if order == '<':
                samples = [s[::-1] for s in samples]  # most significant byte first
            planes = bytearray(b[p] for p in range(size) for b in samples)
            for k in range(len(planes) - 1, stride - 1, -1):
                planes[k] = (planes[k] - planes[k - stride]) & 0xFF
            out += planes
        return zlib.compress(bytes(out), 9)

    new_offsets, new_counts = [], []
    for offset, n in zip(offsets, counts):
        stored = encode(bytes(data[offset:offset + n]))
        while len(data) % 2:
            data.append(0)
        new_offsets.append(len(data))
        new_counts.append(len(stored))
        data += stored

    def put_array(values_):
        while len(data) % 2:
            data.append(0)
        if len(values_) == 1:
            return struct.pack(order + 'I', values_[0])
        at = len(data)
        data.extend(struct.pack(order + 'I' * len(values_), *values_))
        return struct.pack(order + 'I', at)

    offsets_tag, counts_tag = (324, 325) if tiled else (273, 279)
    entries[offsets_tag] = (4, len(new_offsets), put_array(new_offsets))
    entries[counts_tag] = (4, len(new_counts), put_array(new_counts))
    entries[259] = (3, 1, struct.pack(order + 'HH', 8, 0))
    entries[317] = (3, 1, struct.pack(order + 'HH', 3, 0))

    while len(data) % 2:
        data.append(0)
    at = len(data)
    data += struct.pack(order + 'H', len(entries))
    for tag in sorted(entries):
        kind, n, field = entries[tag]
        data += struct.pack(order + 'HHI', tag, kind, n) + field
    data += struct.pack(order + 'I', 0)
    data[4:8] = struct.pack(order + 'I', at)
    open(target, 'wb').write(data)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
