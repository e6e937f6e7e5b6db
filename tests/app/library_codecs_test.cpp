// ZSTD, LZMA, LERC, WebP and JBIG files through the whole program. A file
// that libtiff's tiffcp, ImageMagick or PIL compressed is drawn exactly as
// libtiff's uncompressed copy of it (`tiffcp -c none`), in all three modes,
// in strips, tiles and planes, in both byte orders, and through the
// temporary strip file when a strip is large; a damaged stream ends the run
// with its message, status 255 and no temporary strip file left behind.
// A build without one of the libraries refuses that compression by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/compression.hpp"
#include "tests/support/support.hpp"

namespace {

// Pictures made by ImageMagick in the test's directory: RGB, RGB with an
// alpha growing from left to right, RGB whose left half is transparent, grey of 8 and 16 bits and of 32-bit
// floats, a wide picture whose single strip goes through the temporary
// strip file, and bi-level pictures (min-is-white, min-is-black, and one of
// 2000 x 400 whose 100000-byte strip goes through the temporary file).
const char* const SOURCES =
    "convert -seed 3 -size 331x203 plasma:fractal -depth 8 -type TrueColor -compress none rgb.tif 2>/dev/null"
    " && convert rgb.tif -alpha set -channel A -fx 'i/w' +channel -depth 8 rgba.tif"
    " && convert rgb.tif -alpha set -channel A -fx 'i<w/2?0:1' +channel -depth 8 rgb_cut_out.tif"
    " && convert rgb.tif -colorspace gray -depth 8 -type Grayscale grey.tif"
    " && convert rgb.tif -colorspace gray -depth 16 grey16.tif"
    " && /usr/bin/python3 -c \"from PIL import Image; "
    "Image.open('grey.tif').convert('F').save('grey32f.tif')\""
    " && convert -seed 5 -size 700x300 plasma:fractal -depth 8 -type TrueColor -compress none wide.tif "
    "2>/dev/null"
    " && convert rgb.tif -colorspace gray -threshold 50% -monochrome -compress group4 g4.tif"
    " && tiffcp -c none g4.tif bw.tif"
    " && convert rgb.tif -colorspace gray -threshold 50% -depth 1 -type bilevel -compress none bw_black.tif"
    " && convert -seed 7 -size 2000x400 plasma:fractal -colorspace gray -threshold 50% -monochrome "
    "-compress group4 g4_large.tif 2>/dev/null && tiffcp -c none g4_large.tif bw_large.tif";

#define PIL(compression)                                                                  \
    "/usr/bin/python3 -c \"from PIL import Image; Image.open('rgb.tif').save('out.tif', " \
    "compression='" compression "')\""

struct Recipe {
    const char* name;
    const char* compression;  // its name in the refusal of a build without the library
    bool readable;            // the build has the library
    const char* make;         // out.tif from the sources
};

#define ZSTD "ZSTD", KESTREL_HAVE_ZSTD != 0
#define LZMA "LZMA", KESTREL_HAVE_LZMA != 0
#define LERC "LERC", KESTREL_HAVE_LERC != 0
#define WEBP "WebP", KESTREL_HAVE_WEBP != 0
#define JBIG "JBIG", KESTREL_HAVE_JBIG != 0

// clang-format off
const Recipe RECIPES[] = {
    {"zstd_rgb_strips", ZSTD, "tiffcp -c zstd -r 9 rgb.tif out.tif"},
    {"zstd_rgb_differencing", ZSTD, "tiffcp -c zstd:2 rgb.tif out.tif"},
    {"zstd_grey16_differencing_big_endian", ZSTD, "tiffcp -B -c zstd:2 -r 20 grey16.tif out.tif"},
    {"zstd_float_predictor", ZSTD, "tiffcp -c zstd:3 grey32f.tif out.tif"},
    {"zstd_tiles", ZSTD, "tiffcp -c zstd -t -w 64 -l 48 rgb.tif out.tif"},
    {"zstd_planes", ZSTD, "tiffcp -L -c zstd:2 -p separate rgb.tif out.tif"},
    {"zstd_one_strip_read_back", ZSTD, "tiffcp -c zstd:2 -r 300 wide.tif out.tif"},
    // FillOrder 2: the writer reverses the bits of every stored byte.
    {"zstd_fill_order_2", ZSTD, "tiffcp -f lsb2msb -c zstd:2 -r 16 rgb.tif out.tif"},
    {"zstd_fill_order_2_bilevel", ZSTD, "tiffcp -f lsb2msb -c zstd bw.tif out.tif"},
    {"zstd_imagemagick", ZSTD, "convert rgb.tif -compress Zstd out.tif"},
    {"zstd_pillow", ZSTD, PIL("zstd")},
    {"lzma_rgb_strips", LZMA, "tiffcp -c lzma -r 9 rgb.tif out.tif"},
    {"lzma_grey_differencing_big_endian", LZMA, "tiffcp -B -c lzma:2 -r 20 grey.tif out.tif"},
    {"lzma_tiles_big_endian", LZMA, "tiffcp -B -c lzma -t -w 64 -l 48 rgba.tif out.tif"},
    {"lzma_planes", LZMA, "tiffcp -c lzma -p separate rgb.tif out.tif"},
    {"lzma_one_strip_read_back", LZMA, "tiffcp -c lzma -r 300 wide.tif out.tif"},
    {"lzma_fill_order_2_read_back", LZMA, "tiffcp -f lsb2msb -c lzma -r 300 wide.tif out.tif"},
    {"lzma_imagemagick", LZMA, "convert rgb.tif -compress LZMA out.tif"},
    {"lzma_pillow", LZMA, PIL("lzma")},
    {"lerc_rgb_strips", LERC, "tiffcp -c lerc -r 9 rgb.tif out.tif"},
    {"lerc_inside_deflate", LERC, "tiffcp -c lerc:s1 -r 16 rgb.tif out.tif"},
    {"lerc_inside_zstd_big_endian", LERC, "tiffcp -B -c lerc:s2 -r 16 rgb.tif out.tif"},
    {"lerc_alpha", LERC, "tiffcp -c lerc rgba.tif out.tif"},
    // An alpha of 0 and 255 alone is kept as LERC's mask of valid pixels.
    {"lerc_alpha_as_mask", LERC, "tiffcp -c lerc -r 16 rgb_cut_out.tif out.tif"},
    {"lerc_lossy_grey16", LERC, "tiffcp -c lerc:40 -r 32 grey16.tif out.tif"},
    {"lerc_float", LERC, "tiffcp -c lerc grey32f.tif out.tif"},
    {"lerc_tiles_big_endian", LERC, "tiffcp -B -c lerc -t -w 64 -l 48 rgb.tif out.tif"},
    {"lerc_planes", LERC, "tiffcp -c lerc -p separate rgb.tif out.tif"},
    {"lerc_fill_order_2", LERC, "tiffcp -f lsb2msb -c lerc:s2 -r 16 rgb.tif out.tif"},
    {"lerc_one_strip_read_back", LERC, "tiffcp -c lerc:s1 -r 300 wide.tif out.tif"},
    {"webp_lossy_strips", WEBP, "tiffcp -c webp -r 9 rgb.tif out.tif"},
    {"webp_lossless", WEBP, "tiffcp -c webp:p100 -r 32 rgb.tif out.tif"},
    {"webp_lossy_alpha", WEBP, "tiffcp -c webp rgba.tif out.tif"},
    {"webp_lossless_alpha_big_endian", WEBP, "tiffcp -B -c webp:p100 rgba.tif out.tif"},
    {"webp_tiles", WEBP, "tiffcp -c webp -t -w 64 -l 48 rgb.tif out.tif"},
    {"webp_one_strip_read_back", WEBP, "tiffcp -c webp -r 300 wide.tif out.tif"},
    {"webp_fill_order_2", WEBP, "tiffcp -f lsb2msb -c webp -r 16 rgba.tif out.tif"},
    {"webp_imagemagick_lossless", WEBP, "convert rgb.tif -compress WebP -define webp:lossless=true out.tif"},
    {"webp_imagemagick", WEBP, "convert rgb.tif -compress WebP out.tif"},
    {"webp_pillow", WEBP, PIL("webp")},
    {"jbig_min_is_white", JBIG, "tiffcp -c jbig bw.tif out.tif"},
    {"jbig_min_is_black_big_endian", JBIG, "tiffcp -B -c jbig bw_black.tif out.tif"},
    {"jbig_fill_order_2", JBIG, "tiffcp -f lsb2msb -c jbig bw.tif out.tif"},
    {"jbig_one_strip_read_back", JBIG, "tiffcp -c jbig bw_large.tif out.tif"},
};
// clang-format on

std::vector<std::string> strip_files(const TempDir& dir) {
    const CommandResult r = run_shell("ls " + dir.path() + " | grep '^STRIPIMG' || true");
    return r.out.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.out};
}

std::string refusal(const char* compression) {
    return std::string("(ORTOLAN v1.29.1)  ") + compression +
           "で圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません";
}

class LibraryFiles : public ::testing::TestWithParam<Recipe> {};

TEST_P(LibraryFiles, AreDrawnAsLibtiffsUncompressedCopy) {
    require_tool("convert");
    require_tool("tiffcp");
    const Recipe& r = GetParam();
    TempDir dir;
    const CommandResult made = run_shell("cd " + dir.path() + " && " + SOURCES + " && " + r.make +
                                         " && tiffcp -c none out.tif ref.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    // The recipe wrote what it says (a writer may fall back to another
    // compression without saying so).
    const CommandResult info = run_shell("tiffdump " + dir.file("out.tif") + " | grep 'Compression (259)'");
    ASSERT_EQ(info.status, 0);
    ASSERT_EQ(info.out.find("<1>"), std::string::npos) << info.out;
    if (!r.readable) {
        for (const char* mode : {"-m0", "-m1", "-m2"}) {
            const CommandResult run = run_kestrel({mode, dir.file("out.tif")}, {}, {"TMPDIR=" + dir.path()});
            EXPECT_EQ(run.status, 255) << mode;
            EXPECT_NE(run.err.find(refusal(r.compression)), std::string::npos) << mode << run.err;
        }
        return;
    }
    expect_same_screens(dir, "out.tif", "ref.tif", r.name);
    EXPECT_TRUE(strip_files(dir).empty());
    // The report names the compression.
    const CommandResult report = run_kestrel({"-i0", dir.file("out.tif")});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find(std::string(r.compression) + " Compression"), std::string::npos) << report.out;
}

INSTANTIATE_TEST_SUITE_P(Files, LibraryFiles, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

// --- damaged streams -----------------------------------------------------------

// Changes one file in place (either byte order): `count S N` gives strip S
// (a tile, in a tiled file) the byte count N; `fill S K N V` sets the N
// bytes of strip S from its byte K to V.
const char* const PATCH = R"(
import struct, sys
path, what, args = sys.argv[1], sys.argv[2], [int(a) for a in sys.argv[3:]]
b = bytearray(open(path, 'rb').read())
e = '<' if b[:2] == b'II' else '>'
ifd = struct.unpack(e + 'I', b[4:8])[0]
entries = {}
for i in range(struct.unpack(e + 'H', b[ifd:ifd + 2])[0]):
    at = ifd + 2 + 12 * i
    entries[struct.unpack(e + 'H', b[at:at + 2])[0]] = at
OFFSETS, COUNTS = (324, 325) if 324 in entries else (273, 279)
def values(tag):
    at = entries[tag]
    typ, n = struct.unpack(e + 'HI', b[at + 2:at + 8])
    size, fmt = (2, e + 'H') if typ == 3 else (4, e + 'I')
    where = at + 8 if n * size <= 4 else struct.unpack(e + 'I', b[at + 8:at + 12])[0]
    return where, size, fmt
if what == 'count':
    at, size, fmt = values(COUNTS)
    b[at + size * args[0]:at + size * (args[0] + 1)] = struct.pack(fmt, args[1])
elif what == 'fill':
    at, size, fmt = values(OFFSETS)
    start = struct.unpack(fmt, b[at + size * args[0]:at + size * (args[0] + 1)])[0] + args[1]
    b[start:start + args[2]] = bytes([args[3]]) * args[2]
open(path, 'wb').write(b)
)";

struct Damage {
    const char* name;
    bool readable;
    const char* make;     // bad.tif from the sources, with patch.py
    const char* message;  // the message that ends the run, after the kit's prefix
};

// clang-format off
const Damage DAMAGES[] = {
    {"zstd_cut", KESTREL_HAVE_ZSTD != 0, "tiffcp -c zstd -r 9 rgb.tif bad.tif && python3 patch.py bad.tif count 2 100",
     "ZSTDﾃﾞｰﾀが途中で終わっています( strip 2 )"},
    {"zstd_flipped", KESTREL_HAVE_ZSTD != 0, "tiffcp -c zstd -r 9 rgb.tif bad.tif && python3 patch.py bad.tif fill 3 0 4 255",
     "ZSTDﾃﾞｰﾀに誤りがあります( strip 3 : Unknown frame descriptor )"},
    {"zstd_tile_damaged", KESTREL_HAVE_ZSTD != 0,
     "tiffcp -c zstd -t -w 64 -l 48 rgb.tif bad.tif && python3 patch.py bad.tif fill 13 20 40 255",
     "ZSTDﾃﾞｰﾀに誤りがあります( tile 13 : "},
    {"zstd_read_back_damaged", KESTREL_HAVE_ZSTD != 0,
     "tiffcp -c zstd -r 300 wide.tif bad.tif && python3 patch.py bad.tif fill 0 0 4 0",
     "ZSTDﾃﾞｰﾀに誤りがあります( strip 0 : Unknown frame descriptor )"},
    {"lzma_cut", KESTREL_HAVE_LZMA != 0, "tiffcp -c lzma -r 9 rgb.tif bad.tif && python3 patch.py bad.tif count 1 200",
     "LZMAﾃﾞｰﾀが途中で終わっています( strip 1 )"},
    {"lzma_flipped", KESTREL_HAVE_LZMA != 0, "tiffcp -c lzma -r 9 rgb.tif bad.tif && python3 patch.py bad.tif fill 2 0 2 0",
     "LZMAﾃﾞｰﾀに誤りがあります( strip 2 : not an xz stream )"},
    {"lzma_tile_damaged", KESTREL_HAVE_LZMA != 0,
     "tiffcp -c lzma -t -w 64 -l 48 rgb.tif bad.tif && python3 patch.py bad.tif fill 8 100 40 255",
     "LZMAﾃﾞｰﾀに誤りがあります( tile 8 : corrupt data )"},
    {"lerc_cut", KESTREL_HAVE_LERC != 0, "tiffcp -c lerc -r 9 rgb.tif bad.tif && python3 patch.py bad.tif count 4 300",
     "LERCﾃﾞｰﾀに誤りがあります( strip 4 : no LERC blob )"},
    {"lerc_flipped", KESTREL_HAVE_LERC != 0, "tiffcp -c lerc -r 9 rgb.tif bad.tif && python3 patch.py bad.tif fill 5 40 100 255",
     "LERCﾃﾞｰﾀに誤りがあります( strip 5 : "},
    {"lerc_deflate_damaged", KESTREL_HAVE_LERC != 0,
     "tiffcp -c lerc:s1 -r 9 rgb.tif bad.tif && python3 patch.py bad.tif fill 1 0 1 0",
     "LERCﾃﾞｰﾀに誤りがあります( strip 1 : incorrect header check )"},
    {"lerc_tile_cut", KESTREL_HAVE_LERC != 0,
     "tiffcp -c lerc -t -w 64 -l 48 rgb.tif bad.tif && python3 patch.py bad.tif count 7 50",
     "LERCﾃﾞｰﾀに誤りがあります( tile 7 : no LERC blob )"},
    {"webp_cut", KESTREL_HAVE_WEBP != 0, "tiffcp -c webp -r 32 rgb.tif bad.tif && python3 patch.py bad.tif count 2 300",
     "WebPﾃﾞｰﾀが途中で終わっています( strip 2 )"},
    {"webp_not_riff", KESTREL_HAVE_WEBP != 0, "tiffcp -c webp -r 32 rgb.tif bad.tif && python3 patch.py bad.tif fill 3 0 4 0",
     "WebPﾃﾞｰﾀに誤りがあります( strip 3 : not a WebP picture )"},
    {"webp_lossless_flipped", KESTREL_HAVE_WEBP != 0,
     "tiffcp -c webp:p100 -r 32 rgb.tif bad.tif && python3 patch.py bad.tif fill 1 40 200 255",
     "WebPﾃﾞｰﾀに誤りがあります( strip 1 : bitstream error )"},
    {"webp_tile_cut", KESTREL_HAVE_WEBP != 0,
     "tiffcp -c webp -t -w 64 -l 48 rgb.tif bad.tif && python3 patch.py bad.tif count 9 100",
     "WebPﾃﾞｰﾀが途中で終わっています( tile 9 )"},
    {"jbig_cut", KESTREL_HAVE_JBIG != 0, "tiffcp -c jbig bw.tif bad.tif && python3 patch.py bad.tif count 0 300",
     "JBIGﾃﾞｰﾀが途中で終わっています( strip 0 )"},
    {"jbig_header_damaged", KESTREL_HAVE_JBIG != 0, "tiffcp -c jbig bw.tif bad.tif && python3 patch.py bad.tif fill 0 4 4 255",
     "JBIGﾃﾞｰﾀに誤りがあります( strip 0 : "},
    // 8-bit grey that libtiff's encoder took for a bitmap of the image's width.
    {"jbig_of_8_bit_samples", KESTREL_HAVE_JBIG != 0, "tiffcp -c jbig grey.tif bad.tif",
     "JBIGﾃﾞｰﾀに誤りがあります( strip 0 : the image does not match the strip )"},
};
// clang-format on

class DamagedLibraryStreams : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedLibraryStreams, EndTheRunWithTheirMessage) {
    require_tool("convert");
    require_tool("tiffcp");
    const Damage& d = GetParam();
    if (!d.readable) GTEST_SKIP() << "this build does not read the compression";
    TempDir dir;
    write_text(dir.file("patch.py"), PATCH);
    const CommandResult made =
        run_shell("cd " + dir.path() + " && export PATH=/usr/bin:$PATH && " + SOURCES + " && " + d.make);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<uint8_t> before = read_file(dir.file("bad.tif"));
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        SCOPED_TRACE(mode);
        const std::string shot = dir.file("shot.png");
        const CommandResult run =
            run_kestrel({mode, dir.file("bad.tif")}, {}, {"KESTREL_SNAPSHOT=" + shot, "TMPDIR=" + dir.path()},
                        dir.path());
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.err.find(std::string("(ORTOLAN v1.29.1) ") + d.message), std::string::npos) << run.err;
        EXPECT_TRUE(strip_files(dir).empty());
    }
    EXPECT_EQ(read_file(dir.file("bad.tif")), before);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedLibraryStreams, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
