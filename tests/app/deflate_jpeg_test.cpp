// Deflate and JPEG files through the whole program. A compressed file is
// drawn exactly as the uncompressed copy libtiff makes of it (`tiffcp -c
// none`: for JPEG, the JPEG library's own RGB, grey or CMYK), in all three
// modes; a damaged stream ends the run with its message, status 255 and no
// temporary strip file left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

struct Shown {
    CommandResult run;
    std::vector<uint8_t> snapshot;
};

Shown show(const TempDir& dir, const std::string& mode, const std::string& file) {
    const std::string snapshot = dir.file("shot.png");
    std::remove(snapshot.c_str());
    Shown s;
    s.run = run_kestrel({mode, file}, {}, {"KESTREL_SNAPSHOT=" + snapshot, "TIFF_TEMP=" + dir.path()},
                        dir.path());
    if (file_exists(snapshot)) s.snapshot = read_file(snapshot);
    return s;
}

std::vector<std::string> strip_files(const TempDir& dir) {
    const CommandResult r = run_shell("ls " + dir.path() + " | grep '^STRIPIMG' || true");
    return r.out.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.out};
}

// Pictures made by ImageMagick in the test's directory.
const char* const SOURCES =
    "convert -seed 3 -size 331x203 plasma:fractal -depth 8 -type TrueColor -compress none rgb.tif 2>/dev/null"
    " && convert rgb.tif -colorspace gray -depth 8 -type Grayscale grey.tif"
    " && convert rgb.tif -colorspace CMYK -depth 8 cmyk.tif"
    " && convert -seed 5 -size 700x300 plasma:fractal -depth 8 -type TrueColor -compress none wide.tif "
    "2>/dev/null";

struct Recipe {
    const char* name;
    const char* make;  // out.tif from the sources
};

// Pictures with an alpha that grows from left to right, for the recipes
// that need them.
#define RGBA "convert rgb.tif -alpha set -channel A -fx 'i/w' +channel -depth 8 rgba.tif"
#define GREY_ALPHA "convert grey.tif -alpha set -channel A -fx 'i/w' +channel -depth 8 grey_alpha.tif"

// clang-format off
const Recipe RECIPES[] = {
    {"deflate_rgb_strips", "tiffcp -c zip -r 9 rgb.tif out.tif"},
    {"deflate_rgb_differencing", "tiffcp -c zip:2 rgb.tif out.tif"},
    {"deflate_grey_big_endian", "tiffcp -B -c zip:2 -r 20 grey.tif out.tif"},
    {"deflate_cmyk", "tiffcp -c zip -r 33 cmyk.tif out.tif"},
    {"deflate_fill_order_2", "tiffcp -f lsb2msb -c zip -r 50 rgb.tif out.tif"},
    {"deflate_one_strip_read_back", "tiffcp -c zip:2 -r 300 wide.tif out.tif"},
    {"deflate_imagemagick", "convert rgb.tif -compress Zip out.tif"},
    {"deflate_pillow", "/usr/bin/python3 -c \"from PIL import Image; "
                       "Image.open('rgb.tif').save('out.tif', compression='tiff_adobe_deflate')\""},
    {"jpeg_ycbcr_strips", "tiffcp -c jpeg -r 16 rgb.tif out.tif"},
    {"jpeg_ycbcr_one_strip_read_back", "tiffcp -c jpeg:90 -r 304 wide.tif out.tif"},
    {"jpeg_rgb", "tiffcp -c jpeg:r -r 24 rgb.tif out.tif"},
    {"jpeg_grey", "tiffcp -c jpeg -r 32 grey.tif out.tif"},
    {"jpeg_cmyk", "tiffcp -c jpeg -r 16 cmyk.tif out.tif"},
    // Four components with an alpha, and grey with an alpha: streams of as
    // many components as samples, not converted. (tiffcp makes YCbCr of
    // RGB alone: RGBA needs jpeg:r.)
    {"jpeg_rgba", RGBA " && tiffcp -c jpeg:r -r 16 rgba.tif out.tif"},
    {"jpeg_rgba_imagemagick", RGBA " && convert rgba.tif -compress JPEG out.tif"},
    {"jpeg_grey_alpha", GREY_ALPHA " && tiffcp -c jpeg -r 32 grey_alpha.tif out.tif"},
    {"jpeg_imagemagick", "convert rgb.tif -compress JPEG out.tif"},
    {"jpeg_pillow", "/usr/bin/python3 -c \"from PIL import Image; "
                    "Image.open('rgb.tif').save('out.tif', compression='jpeg')\""},
};
// clang-format on

// Makes out.tif by the recipe and ref.tif from it by `copy`, and expects
// both drawn alike in every mode.
void expect_drawn_as_copy(const Recipe& r, const std::string& copy) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    const CommandResult made =
        run_shell("cd " + dir.path() + " && " + SOURCES + " && " + r.make + " && " + copy);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        SCOPED_TRACE(mode);
        const Shown ours = show(dir, mode, dir.file("out.tif"));
        const Shown ref = show(dir, mode, dir.file("ref.tif"));
        EXPECT_EQ(ours.run.status, 0) << ours.run.err;
        EXPECT_EQ(ref.run.status, 0) << ref.run.err;
        // (The two-pass mode may stop a picture of too many colours, and
        // passes CMYK by: then neither run has a picture.)
        if (std::string(mode) != "-m2") {
            ASSERT_FALSE(ours.snapshot.empty());
        }
        EXPECT_TRUE(ours.snapshot == ref.snapshot) << "the screens differ";
        EXPECT_EQ(ours.run.err, ref.run.err);
        EXPECT_TRUE(strip_files(dir).empty());
    }
}

class CompressedFiles : public ::testing::TestWithParam<Recipe> {};

TEST_P(CompressedFiles, AreDrawnAsTheirUncompressedCopies) {
    expect_drawn_as_copy(GetParam(), "tiffcp -c none out.tif ref.tif");
}

INSTANTIATE_TEST_SUITE_P(Files, CompressedFiles, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

// JPEG tiles (331 x 203 and 700 x 300 are no multiples of a tile: the last
// column and row of tiles reach past the image), drawn as libtiff's decode
// of them stored as uncompressed strips. tiffcp writes RGB as YCbCr
// subsampled 2 x 2 unless told otherwise (jpeg:r).
// clang-format off
const Recipe JPEG_TILES[] = {
    {"jpeg_ycbcr_tiles", "tiffcp -c jpeg -t -w 64 -l 48 rgb.tif out.tif"},
    {"jpeg_ycbcr_tiles_read_back", "tiffcp -c jpeg:90 -t -w 256 -l 128 wide.tif out.tif"},
    {"jpeg_ycbcr_tiles_big_endian", "tiffcp -B -c jpeg -t -w 16 -l 16 rgb.tif out.tif"},
    {"jpeg_ycbcr_one_tile_past_both_edges", "tiffcp -c jpeg -t -w 336 -l 208 rgb.tif out.tif"},
    {"jpeg_rgb_tiles", "tiffcp -c jpeg:r -t -w 32 -l 32 rgb.tif out.tif"},
    {"jpeg_grey_tiles", "tiffcp -c jpeg -t -w 128 -l 128 grey.tif out.tif"},
    {"jpeg_cmyk_tiles_read_back", "tiffcp -c jpeg -t -w 64 -l 64 cmyk.tif out.tif"},
    {"jpeg_rgba_tiles", RGBA " && tiffcp -c jpeg:r -t -w 64 -l 48 rgba.tif out.tif"},
};
// clang-format on

class JpegTiles : public ::testing::TestWithParam<Recipe> {};

TEST_P(JpegTiles, AreDrawnAsLibtiffsDecodeInStrips) {
    expect_drawn_as_copy(GetParam(),
                         "tiffcp -s -c none out.tif ref.tif && tiffinfo out.tif | grep -q 'Tile Width'");
}

INSTANTIATE_TEST_SUITE_P(Files, JpegTiles, ::testing::ValuesIn(JPEG_TILES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

// --- damaged streams -----------------------------------------------------------

// Changes one little-endian file in place: `count S N` gives strip S (a
// tile, in a tiled file) the byte count N; `byte S K V` sets byte K of
// strip S to V, `fill S K N V` the N bytes from there, `flip S K` the
// lowest bit of byte K (counted from the end when below 0); `short S` puts in
// place of strip S's zlib stream a whole one of the first half of its
// bytes, and gives the strip that stream's byte count; `tag T U` renumbers
// tag T to U; `value T V` sets the first value of a SHORT tag T held in
// its entry.
const char* const PATCH = R"(
import struct, sys
path, what, args = sys.argv[1], sys.argv[2], [int(a) for a in sys.argv[3:]]
b = bytearray(open(path, 'rb').read())
ifd = struct.unpack('<I', b[4:8])[0]
entries = {}
for i in range(struct.unpack('<H', b[ifd:ifd + 2])[0]):
    e = ifd + 2 + 12 * i
    entries[struct.unpack('<H', b[e:e + 2])[0]] = e
OFFSETS, COUNTS = (324, 325) if 324 in entries else (273, 279)
def values(tag):
    e = entries[tag]
    typ, n = struct.unpack('<HI', b[e + 2:e + 8])
    size, fmt = (2, '<H') if typ == 3 else (4, '<I')
    at = e + 8 if n * size <= 4 else struct.unpack('<I', b[e + 8:e + 12])[0]
    return at, size, fmt
if what == 'count':
    at, size, fmt = values(COUNTS)
    b[at + size * args[0]:at + size * (args[0] + 1)] = struct.pack(fmt, args[1])
elif what in ('byte', 'fill'):
    at, size, fmt = values(OFFSETS)
    start = struct.unpack(fmt, b[at + size * args[0]:at + size * (args[0] + 1)])[0] + args[1]
    n, v = (1, args[2]) if what == 'byte' else (args[2], args[3])
    b[start:start + n] = bytes([v]) * n
elif what == 'flip':
    at, size, fmt = values(OFFSETS)
    cat, csize, cfmt = values(COUNTS)
    s, k = args
    start = struct.unpack(fmt, b[at + size * s:at + size * (s + 1)])[0]
    count = struct.unpack(cfmt, b[cat + csize * s:cat + csize * (s + 1)])[0]
    b[start + k % count] ^= 1
elif what == 'short':
    import zlib
    at, size, fmt = values(OFFSETS)
    cat, csize, cfmt = values(COUNTS)
    s = args[0]
    start = struct.unpack(fmt, b[at + size * s:at + size * (s + 1)])[0]
    count = struct.unpack(cfmt, b[cat + csize * s:cat + csize * (s + 1)])[0]
    data = zlib.decompress(bytes(b[start:start + count]))
    new = zlib.compress(data[:len(data) // 2])
    b[start:start + len(new)] = new
    b[cat + csize * s:cat + csize * (s + 1)] = struct.pack(cfmt, len(new))
elif what == 'tag':
    b[entries[args[0]]:entries[args[0]] + 2] = struct.pack('<H', args[1])
elif what == 'value':
    b[entries[args[0]] + 8:entries[args[0]] + 10] = struct.pack('<H', args[1])
open(path, 'wb').write(b)
)";

struct Damage {
    const char* name;
    const char* make;     // bad.tif from the sources, with patch.py
    const char* message;  // the message that ends the run, after the kit's prefix
};

// clang-format off
const Damage DAMAGES[] = {
    {"deflate_header", "tiffcp -c zip -r 9 rgb.tif bad.tif && python3 patch.py bad.tif byte 2 1 0",
     "Deflateﾃﾞｰﾀに誤りがあります( strip 2 : incorrect header check )"},
    {"deflate_cut", "tiffcp -c zip -r 9 rgb.tif bad.tif && python3 patch.py bad.tif count 1 100",
     "Deflateﾃﾞｰﾀが途中で終わっています( strip 1 )"},
    // A whole stream, its byte count agreeing, that holds fewer rows than
    // its strip.
    {"deflate_stream_of_fewer_rows", "tiffcp -c zip -r 9 rgb.tif bad.tif && python3 patch.py bad.tif short 2",
     "Deflateﾃﾞｰﾀが途中で終わっています( strip 2 )"},
    {"deflate_stream_of_fewer_rows_read_back", "tiffcp -c zip -r 300 wide.tif bad.tif && python3 patch.py bad.tif short 0",
     "Deflateﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    {"deflate_tile_stream_of_fewer_rows",
     "tiffcp -c zip -t -w 64 -l 48 rgb.tif bad.tif && python3 patch.py bad.tif short 13",
     "Deflateﾃﾞｰﾀが途中で終わっています( tile 13 )"},
    // (Chunked input reads on past a strip's byte count: this strip is
    // damaged in its middle instead.)
    {"deflate_damaged_read_back", "tiffcp -c zip -r 300 wide.tif bad.tif && python3 patch.py bad.tif fill 0 30000 100 255",
     "Deflateﾃﾞｰﾀに誤りがあります( strip 0 : "},
    // A checksum that does not match, in a strip read back through the
    // temporary file: the message and its reason are zlib's.
    {"deflate_checksum_read_back", "tiffcp -c zip -r 300 wide.tif bad.tif && python3 patch.py bad.tif flip 0 -1",
     "Deflateﾃﾞｰﾀに誤りがあります( strip 0 : incorrect data check )"},
    {"jpeg_cut", "tiffcp -c jpeg -r 16 rgb.tif bad.tif && python3 patch.py bad.tif count 3 200",
     "JPEGﾃﾞｰﾀが途中で終わっています( strip 3 )"},
    {"jpeg_cut_read_back", "tiffcp -c jpeg:90 -r 304 wide.tif bad.tif && python3 patch.py bad.tif count 0 21000",
     "JPEGﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    {"jpeg_no_soi", "tiffcp -c jpeg -r 16 rgb.tif bad.tif && python3 patch.py bad.tif byte 0 1 0",
     "JPEGﾃﾞｰﾀに誤りがあります( strip 0 : Not a JPEG file: starts with 0xff 0x00 )"},
    {"jpeg_no_tables", "tiffcp -c jpeg -r 16 rgb.tif bad.tif && python3 patch.py bad.tif tag 347 65001",
     "JPEGﾃﾞｰﾀに誤りがあります( strip 0 : "},
    // A damaged tile is named as the tile it is.
    {"jpeg_tile_cut", "tiffcp -c jpeg -t -w 64 -l 48 rgb.tif bad.tif && python3 patch.py bad.tif count 8 200",
     "JPEGﾃﾞｰﾀが途中で終わっています( tile 8 )"},
    {"jpeg_tile_no_soi", "tiffcp -c jpeg -t -w 64 -l 48 rgb.tif bad.tif && python3 patch.py bad.tif byte 13 1 0",
     "JPEGﾃﾞｰﾀに誤りがあります( tile 13 : Not a JPEG file: starts with 0xff 0x00 )"},
    {"jpeg_tile_cut_read_back",
     "tiffcp -c jpeg:90 -t -w 256 -l 128 wide.tif bad.tif && python3 patch.py bad.tif count 4 3000",
     "JPEGﾃﾞｰﾀが途中で終わっています( tile 4 )"},
    {"deflate_tile_cut", "tiffcp -c zip -t -w 64 -l 48 rgb.tif bad.tif && python3 patch.py bad.tif count 27 100",
     "Deflateﾃﾞｰﾀが途中で終わっています( tile 27 )"},
};
// clang-format on

class DamagedStreams : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedStreams, EndTheRunWithTheirMessage) {
    require_tool("convert");
    require_tool("tiffcp");
    const Damage& d = GetParam();
    TempDir dir;
    write_text(dir.file("patch.py"), PATCH);
    const CommandResult made =
        run_shell("cd " + dir.path() + " && export PATH=/usr/bin:$PATH && " + SOURCES + " && " + d.make);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<uint8_t> before = read_file(dir.file("bad.tif"));
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        SCOPED_TRACE(mode);
        const Shown s = show(dir, mode, dir.file("bad.tif"));
        EXPECT_EQ(s.run.status, 255);
        EXPECT_NE(s.run.err.find(std::string("(ORTOLAN v1.29.1) ") + d.message), std::string::npos)
            << s.run.err;
        EXPECT_TRUE(strip_files(dir).empty());
    }
    // The report reads no strip: it is printed as for the intact file.
    const CommandResult report = run_kestrel({"-i2", dir.file("bad.tif")});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(read_file(dir.file("bad.tif")), before);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedStreams, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

// A strip that brings tables of its own in a file of JPEGTables: the
// strips after it are decoded with the JPEGTables' tables, as if each had
// a decompressor to itself. (a.tif at quality 90 with its first strip taken
// from b.tif at quality 20, its tables put into the stream; drawn as the
// uncompressed copies of the two put together the same way.)
TEST(JpegTables, StripsAfterOneWithTablesOfItsOwnUseTheFilesTables) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    const char* const script = R"(
import struct, sys
def strips(path):
    b = bytearray(open(path, 'rb').read())
    ifd = struct.unpack('<I', b[4:8])[0]
    tags = {}
    for i in range(struct.unpack('<H', b[ifd:ifd + 2])[0]):
        e = ifd + 2 + 12 * i
        tag, typ, n, v = struct.unpack('<HHII', b[e:e + 12])
        tags[tag] = (e, typ, n, v)
    def values(tag):
        e, typ, n, v = tags[tag]
        size, fmt = (2, '<H') if typ == 3 else (4, '<I')
        at = e + 8 if n * size <= 4 else v
        return [struct.unpack(fmt, b[at + size * k:at + size * (k + 1)])[0] for k in range(n)], at, size, fmt
    return b, tags, values
def first_strip(path):
    b, tags, values = strips(path)
    (offsets, _, _, _), (counts, _, _, _) = values(273), values(279)
    return bytes(b[offsets[0]:offsets[0] + counts[0]]), b, tags
def put_first(path, data):
    b, tags, values = strips(path)
    _, oat, osize, ofmt = values(273)
    _, cat, csize, cfmt = values(279)
    b[oat:oat + osize] = struct.pack(ofmt, len(b))
    b[cat:cat + csize] = struct.pack(cfmt, len(data))
    b += data
    open(path, 'wb').write(b)
stream, b, tags = first_strip('b.tif')
e, typ, n, v = tags[347]
tables = bytes(b[v:v + n])
put_first('bad.tif', stream[:2] + tables[2:-2] + stream[2:])
put_first('ref.tif', first_strip('b-none.tif')[0])
)";
    write_text(dir.file("mix.py"), script);
    const CommandResult made = run_shell(
        "cd " + dir.path() + " && " + SOURCES +
        " && tiffcp -c jpeg:90 -r 16 rgb.tif bad.tif && tiffcp -c jpeg:20 -r 16 rgb.tif b.tif"
        " && tiffcp -c none bad.tif ref.tif && tiffcp -c none b.tif b-none.tif && /usr/bin/python3 mix.py");
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* mode : {"-m0", "-m1"}) {
        SCOPED_TRACE(mode);
        const Shown ours = show(dir, mode, dir.file("bad.tif"));
        const Shown ref = show(dir, mode, dir.file("ref.tif"));
        EXPECT_EQ(ours.run.status, 0) << ours.run.err;
        ASSERT_FALSE(ours.snapshot.empty());
        EXPECT_TRUE(ours.snapshot == ref.snapshot) << "the screens differ";
    }
}

// Old-style JPEG (Compression 6) stays refused, with the compression's name.
TEST(OldStyleJpeg, IsRefusedWithItsName) {
    require_tool("tiffcp");
    TempDir dir;
    write_text(dir.file("patch.py"), PATCH);
    const CommandResult made = run_shell(
        "cd " + dir.path() + " && " + SOURCES +
        " && tiffcp -c jpeg -r 16 rgb.tif old.tif && /usr/bin/python3 patch.py old.tif value 259 6");
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        const Shown s = show(dir, mode, dir.file("old.tif"));
        EXPECT_EQ(s.run.status, 255) << mode;
        EXPECT_NE(s.run.err.find("(ORTOLAN v1.29.1)  JPEGで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません"),
                  std::string::npos)
            << mode << s.run.err;
        EXPECT_TRUE(strip_files(dir).empty());
    }
}

}  // namespace
