#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into DIR/tiff and DIR/config:
# small images of every kind the viewer reads (Deflate, JPEG, ZSTD, LZMA,
# LERC, WebP and JBIG among them),
# made by ImageMagick, libtiff's
# tiffcp and fax2tiff, a few strips the tools do not write (Modified Huffman,
# a 128-byte prefix) made here, and configuration files.
#   bash fuzz/make_seeds.sh DIR
set -euo pipefail
out="${1:?usage: make_seeds.sh DIR}"
mkdir -p "$out/tiff" "$out/config"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
t="$out/tiff"

# Source pictures, 16 x 12 and 24 x 10.
convert -size 16x12 gradient:red-blue -depth 8 "$work/rgb.ppm"
convert -size 24x10 pattern:checkerboard -depth 8 "$work/check.ppm"
convert -size 16x12 gradient:white-black -depth 8 "$work/grey.pgm"

im() {  # im NAME SOURCE ARGS...: an ImageMagick TIFF, uncompressed
  local name="$1" src="$2"
  shift 2
  convert "$work/$src" "$@" -compress None "$work/$name.tif"
}
im rgb rgb.ppm -type TrueColor
im rgba rgb.ppm -alpha set -channel A -evaluate set 50% +channel -type TrueColorAlpha
im grey8 grey.pgm -type Grayscale -depth 8
im grey4 grey.pgm -type Grayscale -depth 4
im grey2 grey.pgm -type Grayscale -depth 2
im bilevel check.ppm -threshold 50% -depth 1 -type Bilevel
im pal4 rgb.ppm -colors 4 -type Palette
im pal16 rgb.ppm -colors 16 -type Palette
im pal200 rgb.ppm -colors 200 -type Palette
im cmyk rgb.ppm -colorspace CMYK
im lab rgb.ppm -colorspace Lab
im lab16 rgb.ppm -colorspace Lab -depth 16
im res rgb.ppm -type TrueColor -density 72x144 -units PixelsPerInch
im rgb16 rgb.ppm -type TrueColor -depth 16
im grey12 grey.pgm -type Grayscale -depth 12

# Each picture in several compressions and strip layouts.
for f in "$work"/*.tif; do
  base="$(basename "$f" .tif)"
  cp "$f" "$t/$base-none.tif"
  tiffcp -c packbits -r 3 "$f" "$t/$base-packbits.tif"
  tiffcp -c lzw -r 5 "$f" "$t/$base-lzw.tif"
  tiffcp -B -c lzw:2 "$f" "$t/$base-lzw2-be.tif" 2>/dev/null || true
done
tiffcp -c none -r 1 -B "$work/rgb.tif" "$t/rgb-none-r1-be.tif"
# Separate planes and tiles.
tiffcp -p separate -c lzw:2 -r 4 "$work/rgb.tif" "$t/rgb-planes-lzw2.tif"
tiffcp -p separate -c packbits "$work/cmyk.tif" "$t/cmyk-planes-packbits.tif"
tiffcp -t -w 16 -l 16 -c lzw:2 "$work/rgba.tif" "$t/rgba-tiles-lzw2.tif"
tiffcp -t -p separate -w 16 -l 16 -c packbits "$work/rgb.tif" "$t/rgb-tiles-planes-packbits.tif"
tiffcp -t -w 16 -l 16 "$work/bilevel.tif" "$t/bilevel-tiles.tif"
# BigTIFF (8-byte offsets and counts, LONG8 arrays, values of 5 to 8 bytes
# held in the entries): strips, tiles, planes, both byte orders, pages.
tiffcp -8 -c lzw:2 -r 5 "$work/rgb.tif" "$t/big-rgb-lzw2.tif"
tiffcp -8 -B -c packbits -r 3 "$work/grey8.tif" "$t/big-grey8-packbits-be.tif"
tiffcp -8 -t -w 16 -l 16 -c zip "$work/rgba.tif" "$t/big-rgba-tiles-zip.tif"
tiffcp -8 -B -p separate -c none -r 6 "$work/rgb.tif" "$t/big-rgb-planes-be.tif"
tiffcp -8 -c g4 "$work/bilevel.tif" "$t/big-bilevel-g4.tif"
tiffcp -8 -c lzw "$work/pal16.tif" "$work/grey4.tif" "$t/big-two-pages.tif"
convert "$work/rgb.ppm" -compress none TIFF64:"$t/big-rgb-imagemagick.tif"
# Orientations whose rows are gathered before they are drawn: from the
# bottom up, and on the side (mirrored too).
tiffcp -c lzw -r 5 "$work/rgb.tif" "$t/rgb-orientation3.tif" && tiffset -s 274 3 "$t/rgb-orientation3.tif"
tiffcp -c packbits -r 3 "$work/grey8.tif" "$t/grey8-orientation7.tif" && tiffset -s 274 7 "$t/grey8-orientation7.tif"
# Floating-point samples (ImageMagick writes them with LZW and the
# floating-point predictor).
convert "$work/rgb.ppm" -depth 32 -define quantum:format=floating-point -compress lzw "$t/float32-lzw3.tif"
tiffcp -c none -r 4 "$t/float32-lzw3.tif" "$t/float32-none.tif"
# 32-bit integers, half floating point, and what no tool here writes:
# 24-bit floating point, and MinSampleValue and MaxSampleValue on 16-bit
# samples (held in the entry for grey, one a sample for RGB).
convert "$work/grey.pgm" -depth 32 -compress lzw "$t/grey-u32-lzw.tif"
convert "$work/rgb.ppm" -depth 32 -define quantum:format=signed -compress lzw "$work/s32.tif"
tiffcp -B -c lzw:2 -r 5 "$work/s32.tif" "$t/rgb-s32-lzw2-be.tif"
rm "$work/s32.tif"
convert "$work/rgb.ppm" -depth 16 -define quantum:format=floating-point -compress lzw "$t/half-lzw3.tif"
tiffcp -B -c none -r 4 "$t/half-lzw3.tif" "$t/half-none-be.tif"
/usr/bin/python3 - "$t" <<'EOF'
import struct, sys
out = sys.argv[1]

def tiff(name, width, height, spp, bits, fmt, samples, extra=()):
    # Little-endian, the strip after the directory; extra: (tag, type, values).
    entries = [(256, 3, [width]), (257, 3, [height]), (258, 3, [bits] * spp), (259, 3, [1]),
               (262, 3, [2 if spp == 3 else 1]), (273, 4, [0]), (277, 3, [spp]), (278, 3, [height]),
               (279, 4, [len(samples)]), (339, 3, [fmt] * spp)] + list(extra)
    entries.sort()
    data_at = 8 + 2 + 12 * len(entries) + 4
    values = b""
    body = struct.pack("<H", len(entries))
    for tag, typ, vals in entries:
        if tag == 273:
            vals = [data_at]
        raw = b"".join(struct.pack("<H" if typ == 3 else "<I", v) for v in vals)
        if len(raw) <= 4:
            body += struct.pack("<HHI", tag, typ, len(vals)) + raw.ljust(4, b"\0")
        else:
            body += struct.pack("<HHII", tag, typ, len(vals), data_at + len(samples) + len(values))
            values += raw
    with open(f"{out}/{name}", "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8) + body + b"\0\0\0\0" + samples + values)

# 24-bit floats: finite values, infinities, NaN, a subnormal and zero.
patterns = [0x3F0000, 0x3F8000, 0x400000, 0xBF4000, 0x7F0000, 0xFF0000, 0x7F8000, 0x000123, 0, 0x3E0001,
            0x410000, 0x3FFFFF]
fp24 = b"".join(p.to_bytes(3, "little") for p in patterns)
tiff("grey-float24.tif", 4, 3, 1, 24, 3, fp24)
tiff("rgb-float24.tif", 2, 2, 3, 24, 3, fp24)
grey12 = b"".join(struct.pack("<H", (i * 331) % 4096) for i in range(48))
tiff("grey16-min-max.tif", 8, 6, 1, 16, 1, grey12, [(280, 3, [100]), (281, 3, [4095])])
tiff("rgb16-min-max.tif", 4, 4, 3, 16, 1, grey12, [(280, 3, [0, 10, 20]), (281, 3, [4095, 2000, 40000])])
EOF

# Deflate, with and without the predictors, and JPEG (YCbCr 2 x 2 with its
# tables in JPEGTables, RGB, grey).
for base in rgb rgba grey8 cmyk; do
  tiffcp -c zip -r 5 "$work/$base.tif" "$t/$base-zip.tif"
  tiffcp -B -c zip:2 "$work/$base.tif" "$t/$base-zip2-be.tif"
done
tiffcp -f lsb2msb -c zip -r 4 "$work/rgb.tif" "$t/rgb-zip-lsb.tif"
convert "$work/rgb.ppm" -depth 16 -type TrueColor "$work/rgb16.tif"
tiffcp -c zip:2 -r 4 "$work/rgb16.tif" "$t/rgb16-zip2.tif"
convert "$work/rgb.ppm" -depth 32 -define quantum:format=floating-point -compress zip \
  -define tiff:predictor=3 "$t/rgbf-zip3.tif"
tiffcp -c lzw:3 -r 4 "$t/rgbf-zip3.tif" "$t/rgbf-lzw3.tif"
# Tiles wider than the image under the predictors, which work on whole tile
# rows, and JPEG tiles.
tiffcp -t -w 32 -l 16 -c zip:3 "$t/rgbf-zip3.tif" "$t/rgbf-tiles-zip3.tif"
tiffcp -t -w 32 -l 16 -c zip:2 "$work/rgb16.tif" "$t/rgb16-tiles-zip2.tif"
tiffcp -c jpeg -t -w 16 -l 16 "$work/rgb.tif" "$t/rgb-jpeg-tiles.tif"
tiffcp -c jpeg -r 16 "$work/rgb.tif" "$t/rgb-jpeg.tif"
tiffcp -c jpeg:r -r 8 "$work/rgb.tif" "$t/rgb-jpeg-rgb.tif"
tiffcp -c jpeg -r 8 "$work/grey8.tif" "$t/grey8-jpeg.tif"
tiffcp -c g3:1d "$work/bilevel.tif" "$t/bilevel-g3.tif"
tiffcp -c g3:1d:fill -f lsb2msb -r 4 "$work/bilevel.tif" "$t/bilevel-g3-fill-lsb.tif"
# The two-dimensional codings: Group 4, and Group 3 with 2-D rows.
tiffcp -c g4 -r 4 "$work/bilevel.tif" "$t/bilevel-g4.tif"
tiffcp -c g4 -f lsb2msb "$work/bilevel.tif" "$t/bilevel-g4-lsb.tif"
tiffcp -c g3:2d -r 3 "$work/bilevel.tif" "$t/bilevel-g3-2d.tif"
tiffcp -c g3:2d:fill -f lsb2msb "$work/bilevel.tif" "$t/bilevel-g3-2d-fill-lsb.tif"

# The compressions of outside libraries: ZSTD and LZMA (with the
# predictors), LERC (bare, and inside Deflate and ZSTD; an alpha of 0 and
# 255 kept as its mask), WebP (lossy, lossless, with an alpha), JBIG; in
# strips, tiles, planes and both byte orders.
tiffcp -c zstd -r 5 "$work/rgb.tif" "$t/rgb-zstd.tif"
tiffcp -B -c zstd:2 -t -w 16 -l 16 "$work/rgba.tif" "$t/rgba-tiles-zstd2-be.tif"
tiffcp -c zstd:3 -r 4 "$t/rgbf-zip3.tif" "$t/rgbf-zstd3.tif"
tiffcp -c lzma:2 -r 5 "$work/grey8.tif" "$t/grey8-lzma2.tif"
tiffcp -B -c lzma -p separate "$work/rgb.tif" "$t/rgb-planes-lzma-be.tif"
tiffcp -c lerc -r 4 "$work/rgb.tif" "$t/rgb-lerc.tif"
tiffcp -c lerc:s1 -t -w 16 -l 16 "$work/grey8.tif" "$t/grey8-tiles-lerc-deflate.tif"
tiffcp -B -c lerc:s2 "$work/rgb16.tif" "$t/rgb16-lerc-zstd-be.tif"
tiffcp -c lerc -p separate "$work/rgb.tif" "$t/rgb-planes-lerc.tif"
convert "$work/rgb.ppm" -alpha set -channel A -fx 'i<w/2?0:1' +channel -depth 8 -compress None "$work/cut-out.tif"
tiffcp -c lerc "$work/cut-out.tif" "$t/rgba-lerc-mask.tif"
tiffcp -c lerc "$t/float32-none.tif" "$t/float32-lerc.tif"
tiffcp -c webp -r 6 "$work/rgb.tif" "$t/rgb-webp.tif"
tiffcp -c webp:p100 -t -w 16 -l 16 "$work/rgba.tif" "$t/rgba-tiles-webp-lossless.tif"
tiffcp -B -c webp "$work/rgba.tif" "$t/rgba-webp-be.tif"
tiffcp -c jbig "$work/bilevel.tif" "$t/bilevel-jbig.tif"
tiffcp -f lsb2msb -c jbig "$work/bilevel.tif" "$t/bilevel-jbig-lsb.tif"

# Strips of more than 65535 decoded bytes: the temporary strip file and the
# chunked reading of the strip data.
convert -size 160x150 gradient:red-blue -depth 8 -type TrueColor -compress None "$work/wide.tif"
tiffcp -c lzw -r 150 "$work/wide.tif" "$t/wide-lzw-one-strip.tif"
convert -size 160x150 pattern:hs_bdiagonal -depth 8 -type TrueColor -compress None "$work/wide.tif"
tiffcp -c packbits -r 150 "$work/wide.tif" "$t/wide-packbits-one-strip.tif"
rm "$work/wide.tif"

# A fax page, 1728 pixels wide.
convert -size 1728x8 pattern:verticalsaw -threshold 50% -type Bilevel -compress Fax "$work/fax.tif"
tiffcp -c g3:1d "$work/fax.tif" "$t/fax-1728-g3.tif"
tiffcp -c g4 "$work/fax.tif" "$t/fax-1728-g4.tif"
tiffcp -c g3:2d "$work/fax.tif" "$t/fax-1728-g3-2d.tif"

# The small codings no tool here writes, from the tests' encoder: NeXT's
# 2-bit and ThunderScan's 4-bit grey, CCITT 1D/Word, PixarLog, every code
# of each.
small="$(dirname "$0")/../tests/support/small_codecs.py"
/usr/bin/python3 "$small" next "$t/next.tif" --width 21 --height 12 --rows 5
/usr/bin/python3 "$small" next "$t/next-be.tif" --width 40 --height 6 --rows 6 --big-endian
/usr/bin/python3 "$small" thunderscan "$t/thunderscan.tif" --width 23 --height 12 --rows 5
/usr/bin/python3 "$small" thunderscan "$t/thunderscan-be.tif" --width 40 --height 6 --rows 6 --big-endian
/usr/bin/python3 "$small" rlew "$t/rlew.tif" --width 70 --height 12 --rows 5
/usr/bin/python3 "$small" pixarlog "$t/pixarlog.tif" --width 20 --height 12 --rows 5
/usr/bin/python3 "$small" pixarlog "$t/pixarlog-rgb16-be.tif" --samples 3 --bits 16 --width 20 --height 6 --big-endian
/usr/bin/python3 "$small" rlew "$t/rlew-be.tif" --width 200 --height 6 --rows 6 --big-endian
# Old-style JPEG around streams ImageMagick makes: a whole stream named by
# JPEGInterchangeFormat (or only its header, the scan data in the strip),
# grey and YCbCr, one strip and several; the tables in tags.
old_jpeg="$(dirname "$0")/../tests/support/old_jpeg.py"
/usr/bin/python3 "$old_jpeg" interchange "$t/old-jpeg.tif" --width 24 --height 16
/usr/bin/python3 "$old_jpeg" interchange "$t/old-jpeg-grey-be.tif" --grey --width 20 --height 12 --rows 5 --big-endian
/usr/bin/python3 "$old_jpeg" interchange "$t/old-jpeg-header-only.tif" --width 24 --height 16 --header-only
/usr/bin/python3 "$old_jpeg" tables "$t/old-jpeg-tables.tif" --width 24 --height 32 --rows 16
/usr/bin/python3 "$old_jpeg" tables "$t/old-jpeg-tables-grey-be.tif" --grey --width 20 --height 12 --rows 8 --big-endian
# SGILog: LogLuv and LogL, coded by tiffcp from floating-point pictures.
/usr/bin/python3 "$small" float-rgb "$work/float-rgb.tif" --width 20 --height 12
/usr/bin/python3 "$small" float-grey "$work/float-grey.tif" --width 20 --height 12
tiffcp -c sgilog -r 5 "$work/float-rgb.tif" "$t/logluv.tif"
tiffcp -B -c sgilog -t -w 16 -l 16 "$work/float-rgb.tif" "$t/logluv-tiles-be.tif"
tiffcp -c sgilog -r 5 "$work/float-grey.tif" "$t/logl.tif"

# What the tools do not write: a Modified Huffman strip (compression 2) and
# a file behind a 128-byte prefix.
/usr/bin/python3 - "$t" "$t/rgb-none.tif" <<'EOF'
import struct, sys, zlib
out, prefixed_source = sys.argv[1], sys.argv[2]

def tiff(entries, strips, unit_tags=(273, 279)):
    # entries: (tag, type, values); strips are placed after the directory.
    n = len(entries) + 2
    ifd_size = 2 + 12 * n + 4
    data_at = 8 + ifd_size
    offsets, pos = [], data_at
    for s in strips:
        offsets.append(pos)
        pos += len(s)
    entries = entries + [(unit_tags[0], 4, offsets), (unit_tags[1], 4, [len(s) for s in strips])]
    entries.sort()
    extra = b""
    body = struct.pack("<H", len(entries))
    for tag, typ, vals in entries:
        # RATIONAL (5) values are given as numerator, denominator pairs.
        count = len(vals) // 2 if typ == 5 else len(vals)
        raw = b"".join(struct.pack("<H" if typ == 3 else "<I", v) for v in vals)
        if len(raw) <= 4:
            body += struct.pack("<HHI", tag, typ, count) + raw.ljust(4, b"\0")
        else:
            body += struct.pack("<HHII", tag, typ, count, pos + len(extra))
            extra += raw
    body += b"\0\0\0\0"
    return b"II*\0" + struct.pack("<I", 8) + body + b"".join(strips) + extra

# 16 pixels a row: white 8 (10011) black 8 (000101), byte-aligned rows.
row = bytes([0x98, 0xA0])
white = bytes([0xA8])  # white 16 (101010)
mh = [(256, 3, [16]), (257, 3, [6]), (258, 3, [1]), (259, 3, [2]), (262, 3, [0]), (278, 3, [3])]
open(f"{out}/mh-two-strips.tif", "wb").write(tiff(mh, [row + white + row, white + row + white]))

# Uncompressed YCbCr, which the tools do not write subsampled: 4 x 4 blocks,
# five a row and the second row of blocks cut by the bottom, in one strip;
# 2 x 1 blocks at studio-range reference levels in two strips.
def ycbcr(width, height, h, v, rows, extra_entries):
    blocks = -(-width // h)
    block_rows = -(-rows // v)
    strip_bytes = blocks * (h * v + 2) * block_rows
    data = bytes((i * 37 + 11) & 0xFF for i in range(blocks * (h * v + 2) * -(-height // v)))
    strips = [data[i:i + strip_bytes] for i in range(0, len(data), strip_bytes)]
    entries = [(256, 3, [width]), (257, 3, [height]), (258, 3, [8, 8, 8]), (259, 3, [1]), (262, 3, [6]),
               (277, 3, [3]), (278, 3, [rows]), (530, 3, [h, v])] + extra_entries
    return tiff(entries, strips)
open(f"{out}/ycbcr-4x4-cut.tif", "wb").write(ycbcr(20, 6, 4, 4, 6, []))
studio = [16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1]
open(f"{out}/ycbcr-2x1-studio.tif", "wb").write(ycbcr(10, 4, 2, 1, 2, [(531, 3, [2]), (532, 5, studio)]))

# Deflate YCbCr, subsampled vertically: 2 x 2 blocks in three strips, and
# 4 x 2 blocks in 16 x 16 tiles cut by the right and bottom edges.
def deflate_ycbcr_strips(width, height, h, v, rows):
    blocks, block_rows = -(-width // h), -(-rows // v)
    strip_bytes = blocks * (h * v + 2) * block_rows
    data = bytes((i * 29 + 5) & 0xFF for i in range(blocks * (h * v + 2) * -(-height // v)))
    strips = [zlib.compress(data[i:i + strip_bytes]) for i in range(0, len(data), strip_bytes)]
    entries = [(256, 3, [width]), (257, 3, [height]), (258, 3, [8, 8, 8]), (259, 3, [8]), (262, 3, [6]),
               (277, 3, [3]), (278, 3, [rows]), (530, 3, [h, v])]
    return tiff(entries, strips)
def deflate_ycbcr_tiles(width, height, h, v, size):
    across, down = -(-width // size), -(-height // size)
    tile_bytes = (size // h) * (size // v) * (h * v + 2)
    tiles = [zlib.compress(bytes((i * 23 + t * 7) & 0xFF for i in range(tile_bytes))) for t in range(across * down)]
    entries = [(256, 3, [width]), (257, 3, [height]), (258, 3, [8, 8, 8]), (259, 3, [8]), (262, 3, [6]),
               (277, 3, [3]), (322, 3, [size]), (323, 3, [size]), (530, 3, [h, v])]
    return tiff(entries, tiles, (324, 325))
open(f"{out}/ycbcr-2x2-deflate.tif", "wb").write(deflate_ycbcr_strips(14, 10, 2, 2, 4))
open(f"{out}/ycbcr-4x2-deflate-tiles.tif", "wb").write(deflate_ycbcr_tiles(20, 18, 4, 2, 16))

with open(prefixed_source, "rb") as f:
    body = f.read()
open(f"{out}/rgb-prefix128.tif", "wb").write(bytes(128) + body)
EOF

# Configuration files.
c="$out/config"
printf 'M 12\nE 300\nCR 120\nCG 90\nCB 100\n' >"$c/settings.cfg"
printf '@ 3\nD 7\nL 0\nR 9\nU 3\nFA 3\nFB 5\nFC 2\nJ 16\nO 4\nP 0\nQ -3\nV 0\nX 1280\nY 1\nI 2\n' >"$c/all.cfg"
printf '; comment\n* comment\n\ntable 2\n64 32\n192 224\nendtbl\nCR 2\n' >"$c/table.cfg"
printf 'table 0\n0 0\n255 255\nendtbl\ntable 15\n10 250\nendtbl\nCG 15\n' >"$c/tables.cfg"
printf 'table 3\n64 32\n' >"$c/no-endtbl.cfg"
printf 'M17\n' >"$c/bad.cfg"
echo "seeds: $(ls "$t" | wc -l) images, $(ls "$c" | wc -l) configuration files in $out"
