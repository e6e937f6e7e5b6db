// Files as other programs write them, shown end to end against what those
// programs decode.
//
// FillOrder 2 files made by libtiff's tools: the reference is the same file
// after libtiff has decoded it and written it back uncompressed in the usual
// bit order (tiffcp -c none -f msb2lsb). The screens of the two, in every
// mode, and the two-pass palette must be the same. (Such uncompressed files
// are checked against libtiff's pixels by the display oracle suite.)
//
// 4-bit RGB and RGBA made by ImageMagick: the reference is ImageMagick's
// decoding of it, written as 8 bits a sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

// A picture with gradients, edges and noise; alpha ramps across when asked.
void write_picture(const std::string& path, int width, int height, bool alpha) {
    std::string head = alpha ? "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                                   "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                             : "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    uint32_t seed = 777;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 31) - 16;
            auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            bytes.push_back(clamp(255 * x / (width - 1) + noise));
            bytes.push_back(clamp(255 * y / (height - 1) + noise));
            bytes.push_back(clamp(((x / 16 + y / 16) % 2) ? 230 + noise : 20 + noise));
            if (alpha) bytes.push_back(clamp(255 * (x + y) / (width + height - 2)));
        }
    }
    write_file(path, bytes);
}

// Shell lines run in the test's directory: from in.ppm (or in.pam) to src.tif.
constexpr const char* RGB = "convert in.ppm -depth 8 -type TrueColor src.tif";
constexpr const char* RGBA = "convert in.pam -depth 8 -type TrueColorAlpha src.tif";
constexpr const char* GREY8 = "convert in.ppm -colorspace gray -depth 8 -type Grayscale src.tif";
// WhiteIsZero: 4-bit BlackIsZero with FillOrder 2 is the Towns 16-colour
// class, which has its own palette and nibble order.
constexpr const char* GREY4 = "convert in.ppm -colorspace gray -depth 4 src.tif && tiffset -s 262 0 src.tif";
// WhiteIsZero, as fax pages are: the CCITT decoders give white runs the
// colour the photometric interpretation gives 0.
constexpr const char* BILEVEL =
    "convert in.ppm -colorspace gray -threshold 50% -depth 1 src.tif && tiffset -s 262 0 src.tif";
constexpr const char* PALETTE8 = "convert in.ppm +dither -colors 200 -type Palette -depth 8 src.tif";

struct Case {
    const char* name;
    const char* source;
    const char* to_fill_order_2;  // from src.tif to fo2.tif
    bool colour;                  // drawn through the two-pass palette in -m2
};

// clang-format off
const Case CASES[] = {
    {"rgb_none_one_strip", RGB, "tiffcp -f lsb2msb -c none -r 400 src.tif fo2.tif", true},
    {"rgb_none_strips", RGB, "tiffcp -f lsb2msb -c none -r 7 src.tif fo2.tif", true},
    {"rgb_packbits", RGB, "tiffcp -f lsb2msb -c packbits -r 16 src.tif fo2.tif", true},
    {"rgb_lzw_one_strip", RGB, "tiffcp -f lsb2msb -c lzw -r 400 src.tif fo2.tif", true},
    {"rgb_lzw_predictor", RGB, "tiffcp -f lsb2msb -c lzw:2 -r 16 src.tif fo2.tif", true},
    {"rgba_none", RGBA, "tiffcp -f lsb2msb -c none -r 9 src.tif fo2.tif", true},
    {"rgba_lzw_predictor", RGBA, "tiffcp -f lsb2msb -c lzw:2 src.tif fo2.tif", true},
    {"grey8_none", GREY8, "tiffcp -f lsb2msb -c none src.tif fo2.tif", false},
    {"grey8_packbits", GREY8, "tiffcp -f lsb2msb -c packbits src.tif fo2.tif", false},
    {"grey8_lzw", GREY8, "tiffcp -f lsb2msb -c lzw src.tif fo2.tif", false},
    {"grey8_lzw_predictor", GREY8, "tiffcp -f lsb2msb -c lzw:2 src.tif fo2.tif", false},
    {"grey4_lzw", GREY4, "tiffcp -f lsb2msb -c lzw src.tif fo2.tif", false},
    {"bilevel_none", BILEVEL, "tiffcp -f lsb2msb -c none src.tif fo2.tif", false},
    {"bilevel_lzw", BILEVEL, "tiffcp -f lsb2msb -c lzw src.tif fo2.tif", false},
    {"bilevel_group3", BILEVEL, "tiffcp -f lsb2msb -c g3:1d -r 50 src.tif fo2.tif", false},
    // Modified Huffman: libtiff re-encodes a Compression 2 file it copies.
    {"bilevel_modified_huffman", BILEVEL,
     "/usr/bin/python3 -c \"from PIL import Image; Image.open('src.tif').save('mh.tif', "
     "compression='tiff_ccitt')\" && tiffset -s 262 0 mh.tif && tiffcp -f lsb2msb mh.tif fo2.tif",
     false},
    // A fax page: the raw Group 3 strip of a libtiff file handed to fax2tiff,
    // which writes one-dimensional coding in its default bit order, FillOrder 2.
    {"bilevel_fax2tiff", BILEVEL,
     "tiffcp -c g3:1d -r 100000 src.tif g3.tif && /usr/bin/python3 -c \"\n"
     "import struct\n"
     "d = open('g3.tif', 'rb').read(); o = '<' if d[:2] == b'II' else '>'\n"
     "ifd = struct.unpack(o + 'I', d[4:8])[0]; n = struct.unpack(o + 'H', d[ifd:ifd + 2])[0]; t = {}\n"
     "for i in range(n):\n"
     "    e = d[ifd + 2 + 12 * i:ifd + 14 + 12 * i]; tag, typ = struct.unpack(o + 'HH', e[:4])\n"
     "    t[tag] = struct.unpack(o + ('H' if typ == 3 else 'I'), e[8:10] if typ == 3 else e[8:12])[0]\n"
     "open('page.g3', 'wb').write(d[t[273]:t[273] + t[279]])\n"
     "\" && fax2tiff -M -1 -X 640 -5 -o fo2.tif page.g3",
     false},
    {"palette8_none", PALETTE8, "tiffcp -f lsb2msb -c none src.tif fo2.tif", true},
    {"palette8_packbits", PALETTE8, "tiffcp -f lsb2msb -c packbits src.tif fo2.tif", true},
    {"palette8_lzw", PALETTE8, "tiffcp -f lsb2msb -c lzw src.tif fo2.tif", true},
    {"palette8_lzw_predictor", PALETTE8, "tiffcp -f lsb2msb -c lzw:2 src.tif fo2.tif", true},
};
// clang-format on

struct Shown {
    CommandResult run;
    RgbImage screen;
};

Shown show(const TempDir& dir, const std::vector<std::string>& args) {
    const std::string snapshot = dir.file("shot.png");
    Shown shown{run_kestrel(args, {}, {"KESTREL_SNAPSHOT=" + snapshot}), {}};
    if (file_exists(snapshot)) shown.screen = decode_with_imagemagick(snapshot);
    return shown;
}

// The file is shown as the reference is, in -m0, -m1 and, for colour
// images, -m2 (with the palette it found on standard output).
void expect_same_screens(const TempDir& dir, const std::string& reference, const std::string& file,
                         bool colour, const std::string& name) {
    std::vector<std::vector<std::string>> runs = {{"-m0"}, {"-m1"}};
    if (colour) runs.push_back({"-m2", "-i3"});
    for (const auto& mode : runs) {
        std::vector<std::string> args = mode;
        args.push_back(reference);
        const Shown want = show(dir, args);
        args.back() = file;
        const Shown got = show(dir, args);
        const std::string what = name + " " + mode[0];
        ASSERT_EQ(want.run.status, 0) << what << want.run.err;
        EXPECT_EQ(got.run.status, 0) << what << got.run.err;
        EXPECT_EQ(got.run.err, want.run.err) << what;
        EXPECT_EQ(got.run.out, want.run.out) << what;
        ASSERT_EQ(got.screen.width, 640) << what;
        ASSERT_EQ(want.screen.width, 640) << what;
        size_t wrong = 0;
        for (size_t i = 0; i < want.screen.rgb.size(); ++i) wrong += got.screen.rgb[i] != want.screen.rgb[i];
        EXPECT_EQ(wrong, 0u) << what << ": screen bytes differ";
    }
}

class FillOrder2 : public ::testing::TestWithParam<Case> {};

TEST_P(FillOrder2, ShowsWhatLibtiffDecodes) {
    for (const char* tool : {"convert", "tiffcp", "tiffset", "tiffdump", "fax2tiff"}) require_tool(tool);
    const Case& c = GetParam();
    TempDir dir;
    write_picture(dir.file("in.ppm"), 640, 400, false);
    write_picture(dir.file("in.pam"), 640, 400, true);
    CommandResult made = run_shell("cd " + dir.path() + " && " + c.source + " && " + c.to_fill_order_2 +
                                   " && tiffcp -c none -f msb2lsb fo2.tif ref.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    CommandResult tags = run_shell("tiffdump " + dir.file("fo2.tif") + " " + dir.file("ref.tif"));
    ASSERT_NE(tags.out.find("FillOrder (266) SHORT (3) 1<2>"), std::string::npos) << tags.out;
    ASSERT_NE(tags.out.find("FillOrder (266) SHORT (3) 1<1>"), std::string::npos) << tags.out;
    expect_same_screens(dir, dir.file("ref.tif"), dir.file("fo2.tif"), c.colour, c.name);
}

INSTANTIATE_TEST_SUITE_P(Files, FillOrder2, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// 4-bit RGB

struct Rgb4Case {
    const char* name;
    int width, height;
    const char* make;  // from in.ppm or in.pam to rgb4.tif
};

// clang-format off
const Rgb4Case RGB4_CASES[] = {
    {"rgb", 640, 400, "convert in.ppm -depth 4 -type TrueColor rgb4.tif"},
    // Odd width: a row ends in the middle of a byte.
    {"rgb_odd_width", 37, 23, "convert in.ppm -depth 4 -type TrueColor rgb4.tif"},
    {"rgb_strips_lzw", 333, 200, "convert in.ppm -depth 4 -type TrueColor t.tif && tiffcp -c lzw -r 5 t.tif rgb4.tif"},
    {"rgba", 640, 400, "convert in.pam -depth 4 -type TrueColorAlpha rgb4.tif"},
    {"rgba_fill_order_2", 201, 100,
     "convert in.pam -depth 4 -type TrueColorAlpha t.tif && tiffcp -f lsb2msb -c lzw t.tif rgb4.tif"},
};
// clang-format on

class Rgb4 : public ::testing::TestWithParam<Rgb4Case> {};

TEST_P(Rgb4, ShowsWhatImageMagickDecodes) {
    require_tool("convert");
    require_tool("tiffcp");
    const Rgb4Case& c = GetParam();
    TempDir dir;
    write_picture(dir.file("in.ppm"), c.width, c.height, false);
    write_picture(dir.file("in.pam"), c.width, c.height, true);
    CommandResult made = run_shell("cd " + dir.path() + " && " + c.make +
                                   " && convert rgb4.tif -depth 8 -compress none rgb8.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    CommandResult tags = run_shell("tiffdump " + dir.file("rgb4.tif") + " " + dir.file("rgb8.tif"));
    ASSERT_NE(tags.out.find("BitsPerSample (258) SHORT (3) "), std::string::npos) << tags.out;
    ASSERT_NE(tags.out.find("<4 4 4"), std::string::npos) << tags.out;
    ASSERT_NE(tags.out.find("<8 8 8"), std::string::npos) << tags.out;
    expect_same_screens(dir, dir.file("rgb8.tif"), dir.file("rgb4.tif"), true, c.name);
}

INSTANTIATE_TEST_SUITE_P(Files, Rgb4, ::testing::ValuesIn(RGB4_CASES),
                         [](const ::testing::TestParamInfo<Rgb4Case>& info) {
                             return std::string(info.param.name);
                         });

// White at full intensity is the palette's white in every mode, with and
// without an opaque alpha.
TEST(Rgb4White, IsThePalettesWhite) {
    require_tool("convert");
    TempDir dir;
    for (const char* make :
         {"convert -size 64x40 xc:white -depth 4 -type TrueColor w.tif",
          "convert -size 64x40 xc:white -alpha opaque -depth 4 -type TrueColorAlpha w.tif"}) {
        CommandResult made = run_shell("cd " + dir.path() + " && " + make);
        ASSERT_EQ(made.status, 0) << made.err;
        for (const char* mode : {"-m0", "-m1", "-m2"}) {
            const Shown shown = show(dir, {mode, "-nc", dir.file("w.tif")});
            ASSERT_EQ(shown.run.status, 0) << make << " " << mode << shown.run.err;
            ASSERT_EQ(shown.screen.width, 640);
            size_t white = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 64; ++x) {
                    const uint8_t* p = &shown.screen.rgb[(size_t(y) * 640 + x) * 3];
                    white += p[0] == 255 && p[1] == 255 && p[2] == 255;
                }
            EXPECT_EQ(white, 64u * 40u) << make << " " << mode;
        }
    }
}

}  // namespace

#include "tests/support/tiff_builder.hpp"

namespace {

// ---------------------------------------------------------------------------
// Refusals: each with its reason on standard error, status 255 and no
// picture, in the one-pass display and through the two-pass pre-scan.

constexpr const char* FORM = "(ORTOLAN v1.29.1) この形式のTIFFには対応していません\n";
constexpr const char* STRUCTURE = "(ORTOLAN v1.29.1) fileの構造に異常があるか、内部でｴﾗｰが発生しました\n";
std::string compressed(const std::string& name) {
    return "(ORTOLAN v1.29.1)  " + name + "で圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません\n";
}

// An RGB image of 4 x 2 pixels, uncompressed unless told, its strip given.
std::vector<uint8_t> small_rgb(uint32_t width, uint32_t length, uint32_t compression,
                               std::vector<uint8_t> strip, uint32_t bits = 8, uint32_t photometric = 2,
                               uint32_t samples = 3) {
    TiffBuilder b;
    b.image = std::move(strip);
    b.shorts(256, {width}).shorts(257, {length}).shorts(258, std::vector<uint32_t>(samples, bits));
    b.shorts(259, {compression}).shorts(262, {photometric}).longs(273, {b.image_offset()});
    b.shorts(277, {samples}).shorts(278, {length}).longs(279, {static_cast<uint32_t>(b.image.size())});
    b.rational(282, 72, 1).rational(283, 72, 1);
    return b.build();
}

struct Refusal {
    const char* name;
    const char* make;  // shell in the test's directory, from in.ppm to R.TIF; empty: `bytes`
    std::vector<uint8_t> bytes;
    std::string message;
};

std::vector<Refusal> refusals() {
    // Clear, then 300: a code above the next free entry.
    const std::vector<uint8_t> bad_lzw = {0x80, 0x4B, 0x00, 0x00};
    return {
        // Samples of one bit with four inks a pixel have no class. (RGB of
        // one bit is drawn.)
        {"cmyk_1bit", "", small_rgb(8, 2, 1, std::vector<uint8_t>(8, 0x55), 1, 5, 4), FORM},
        {"width_0", "", small_rgb(0, 2, 1, std::vector<uint8_t>(24, 0x55)), STRUCTURE},
        {"length_0", "", small_rgb(4, 0, 1, std::vector<uint8_t>(24, 0x55)), STRUCTURE},
        {"lzw_bad_code", "", small_rgb(4, 2, 5, bad_lzw),
         "(ORTOLAN v1.29.1) ( 0, 0) : LZW Strip 0 Undefined Code \n\n"},
        // Deflate is read: a strip that is no zlib stream says so.
        {"deflate_old_code", "", small_rgb(4, 2, 32946, std::vector<uint8_t>(24, 0x55)),
         "(ORTOLAN v1.29.1) Deflateﾃﾞｰﾀに誤りがあります( strip 0 : incorrect header check )\n"},
        // Old-style JPEG stays refused by its name.
        {"old_style_jpeg", "", small_rgb(4, 2, 6, std::vector<uint8_t>(24, 0x55)), compressed("JPEG")},
        // JPEG is read: a strip that is no JPEG stream says so.
        {"jpeg_not_a_stream", "", small_rgb(4, 2, 7, std::vector<uint8_t>(24, 0x55)),
         "(ORTOLAN v1.29.1) JPEGﾃﾞｰﾀに誤りがあります( strip 0 : "},
    };
}

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, SaysWhyAndShowsNothing) {
    require_tool("convert");
    require_tool("tiffcp");
    const Refusal& c = GetParam();
    TempDir dir;
    write_picture(dir.file("in.ppm"), 64, 48, false);
    if (c.make[0] != '\0') {
        CommandResult made = run_shell("cd " + dir.path() + " && " + c.make);
        ASSERT_EQ(made.status, 0) << made.err;
    } else {
        write_file(dir.file("R.TIF"), c.bytes);
    }
    for (const char* mode : {"-m1", "-m2"}) {
        const std::string snapshot = dir.file(std::string(mode) + ".png");
        CommandResult r = run_kestrel({mode, "R"}, {}, {"KESTREL_SNAPSHOT=" + snapshot}, dir.path());
        EXPECT_EQ(r.status, 255) << mode << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << mode << "\n" << r.err;
        // A refusal ends the run before the screen is touched: the snapshot
        // is the blank screen. A strip that cannot be decoded leaves what
        // was drawn before it.
        if (std::string(c.name) != "lzw_bad_code") {
            ASSERT_TRUE(file_exists(snapshot)) << mode;
            const RgbImage screen = decode_with_imagemagick(snapshot);
            ASSERT_EQ(screen.width, 640) << mode;
            size_t lit = 0;
            for (uint8_t v : screen.rgb) lit += v != 0;
            EXPECT_EQ(lit, 0u) << mode;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Refused, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

// The report names the compressions as the refusals do.
TEST(RefusedCompressions, AreNamedInTheReport) {
    TempDir dir;
    for (const auto& [code, name] : std::vector<std::pair<uint32_t, std::string>>{
             {7, "JPEG"}, {8, "Deflate"}, {32946, "Deflate"}, {32773, "PackBits"}, {34712, "UnKnown"}}) {
        write_file(dir.file("C.TIF"), small_rgb(4, 2, code, std::vector<uint8_t>(24, 0x55)));
        CommandResult r = run_kestrel({"-i0", "C"}, {}, {}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("圧縮形式   : " + name + " Compression\n"), std::string::npos) << code << r.out;
    }
}

// What is drawn after all: one sample in separate planes is the chunky
// layout, and a private tag of any type leaves the picture alone.
TEST(Accepted, OneSampleInPlanesAndPrivateTagsOfEveryType) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    write_picture(dir.file("in.ppm"), 320, 200, false);
    CommandResult made = run_shell("cd " + dir.path() +
                                   " && convert in.ppm -colorspace gray -depth 8 -type Grayscale g.tif"
                                   " && tiffcp -p separate -r 9 g.tif planes.tif && tiffdump planes.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_NE(made.out.find("PlanarConfig (284) SHORT (3) 1<2>"), std::string::npos) << made.out;
    expect_same_screens(dir, dir.file("g.tif"), dir.file("planes.tif"), false, "planar 2, one sample");

    std::vector<uint8_t> strip;
    for (int i = 0; i < 64 * 40 * 3; ++i) strip.push_back(static_cast<uint8_t>(i * 7));
    write_file(dir.file("plain.tif"), small_rgb(64, 40, 1, strip));
    for (uint16_t type : {6, 7, 8, 9, 10, 11, 12}) {
        TiffBuilder b;
        b.image = strip;
        b.shorts(256, {64}).shorts(257, {40}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2});
        b.longs(273, {b.image_offset()}).shorts(277, {3}).shorts(278, {40});
        b.longs(279, {static_cast<uint32_t>(strip.size())}).rational(282, 72, 1).rational(283, 72, 1);
        std::vector<uint8_t> value = {0xFE, 0xFF, 0xFF, 0xFF};
        if (type == 10 || type == 12) value.insert(value.end(), {0, 0, 0, 1});  // 8 bytes, not held
        b.add(40000, type, 1, value);
        write_file(dir.file("private.tif"), b.build());
        expect_same_screens(dir, dir.file("plain.tif"), dir.file("private.tif"), true,
                            "private tag of type " + std::to_string(type));
    }
}

}  // namespace
