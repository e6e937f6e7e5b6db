// Samples wider than a byte, end to end: files made by ImageMagick, Pillow
// and tiffcp, their samples as libtiff decodes them (tiffinfo -d), reduced
// to 8 bits here (unsigned integers keep their top 8 bits, signed ones are
// offset by half their range first; floating point is mapped linearly from
// SMinSampleValue..SMaxSampleValue, or else from the image's own finite
// range, to 0..255, rounded, NaN as 0), written as an 8-bit file of the
// same kind, and both files shown in every mode: the screens must be the
// same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// A picture with gradients, hard edges and noise, so that the low bits of
// the wider samples made from it (after a gamma in 16 bits) differ from
// their top bits.
RgbImage make_picture(int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    uint32_t seed = 777;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 15) - 8;
            uint8_t* p = &image.rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(std::clamp(255 * x / (width - 1) + noise, 0, 255));
            p[1] = uint8_t(std::clamp(255 * y / (height - 1) + noise, 0, 255));
            p[2] = uint8_t(((x / 8 + y / 8) % 2) ? 220 : 30);
        }
    }
    return image;
}

// One number of a tiffdump line ("Tag (n) TYPE (t) count<v ...>"), or -1.
long tag_value(const std::string& dump, int tag, size_t index = 0) {
    std::istringstream lines(dump);
    std::string line;
    const std::string key = "(" + std::to_string(tag) + ")";
    while (std::getline(lines, line)) {
        if (line.find(key) == std::string::npos) continue;
        size_t open = line.find('<');
        if (open == std::string::npos) return -1;
        std::istringstream values(line.substr(open + 1));
        long v = -1;
        for (size_t i = 0; i <= index; ++i)
            if (!(values >> v)) return -1;
        return v;
    }
    return -1;
}

// The decoded image bytes as libtiff hands them out (16-bit samples in the
// machine's order, other sizes as the packed bit stream), strip after strip.
std::vector<uint8_t> libtiff_samples(const std::string& path) {
    CommandResult r = run_program({"tiffinfo", "-d", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bytes;
    std::istringstream lines(r.out);
    std::string line;
    bool in_data = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Strip ", 0) == 0) {
            in_data = true;
            continue;
        }
        if (!in_data || line.empty() || line[0] != ' ') continue;
        std::istringstream hex(line);
        std::string byte;
        while (hex >> byte) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return bytes;
}

// Sample k of a row of `bits`-bit samples.
uint32_t sample_at(const uint8_t* row, uint32_t k, int bits) {
    if (bits == 16) return row[2 * k] | (uint32_t{row[2 * k + 1]} << 8);  // machine order
    uint32_t v = 0;
    for (int b = 0; b < bits; ++b) {
        const uint64_t bit = uint64_t{k} * bits + b;
        v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
}

uint8_t reduce(uint32_t v, int bits, bool is_signed) {
    if (is_signed) v = (v + (1u << (bits - 1))) & ((1u << bits) - 1);
    return static_cast<uint8_t>(v >> (bits - 8));
}

struct Recipe {
    const char* name;
    const char* make;  // shell, from in.ppm to out.tif
};

// clang-format off
const Recipe RECIPES[] = {
    {"grey16", "convert in.ppm -colorspace gray -gamma 1.37 -depth 16 out.tif"},
    {"grey16_big_endian_lzw",
     "convert in.ppm -colorspace gray -gamma 1.37 -depth 16 t.tif && tiffcp -B -c lzw -r 5 t.tif out.tif"},
    {"grey16_white_is_zero",
     "convert in.ppm -colorspace gray -gamma 1.37 -depth 16 out.tif && tiffset -s 262 0 out.tif"},
    {"grey16_signed", "convert in.ppm -colorspace gray -gamma 1.37 -depth 16 -define quantum:format=signed out.tif"},
    {"grey12", "convert in.ppm -colorspace gray -gamma 1.37 -depth 12 out.tif"},
    {"grey10_big_endian_packbits",
     "convert in.ppm -colorspace gray -gamma 1.37 -depth 10 t.tif && tiffcp -B -c packbits -r 7 t.tif out.tif"},
    {"grey_alpha16", "convert in.ppm -colorspace gray -gamma 1.37 -alpha set -channel A -evaluate set 60% "
                     "+channel -depth 16 out.tif"},
    {"rgb16", "convert in.ppm -gamma 1.37 -depth 16 -type TrueColor out.tif"},
    {"rgb16_big_endian_lzw", "convert in.ppm -gamma 1.37 -depth 16 -type TrueColor t.tif && tiffcp -B -c lzw -r 3 "
                             "t.tif out.tif"},
    {"rgb16_signed", "convert in.ppm -gamma 1.37 -depth 16 -type TrueColor -define quantum:format=signed out.tif"},
    {"rgba16", "convert in.ppm -gamma 1.37 -alpha set -channel A -fx 'i/w' +channel -depth 16 -type TrueColorAlpha "
               "out.tif"},
    {"rgb12_signed", "convert in.ppm -gamma 1.37 -depth 12 -type TrueColor -define quantum:format=signed out.tif"},
    {"rgb14_lzw", "convert in.ppm -gamma 1.37 -depth 14 -type TrueColor t.tif && tiffcp -c lzw -r 4 t.tif out.tif"},
};
// clang-format on

// The reference: an 8-bit file of the same kind holding the reduced
// samples; then both files in every mode, which must give the same screen.
void expect_screens_of_reduced(const TempDir& dir, const std::string& name, const std::string& dump,
                               int width, int height, const std::vector<uint8_t>& reduced) {
    const int spp = int(std::max(1L, tag_value(dump, 277)));
    const long photometric = tag_value(dump, 262);
    const long extra = tag_value(dump, 338);
    ASSERT_EQ(reduced.size(), size_t(width) * height * spp);
    TiffBuilder b;
    b.image = reduced;
    std::vector<uint32_t> eights(spp, 8);
    b.shorts(256, {uint32_t(width)}).shorts(257, {uint32_t(height)}).shorts(258, eights).shorts(259, {1});
    b.shorts(262, {uint32_t(photometric)}).longs(273, {b.image_offset()}).shorts(277, {uint32_t(spp)});
    b.shorts(278, {uint32_t(height)}).longs(279, {uint32_t(reduced.size())});
    if (extra >= 0) b.shorts(338, {uint32_t(extra)});
    write_file(dir.file("ref.tif"), b.build());

    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        CommandResult want =
            run_kestrel({mode, dir.file("ref.tif")}, {}, {"KESTREL_SNAPSHOT=" + dir.file("want.png")});
        ASSERT_EQ(want.status, 0) << mode << want.err;
        CommandResult got =
            run_kestrel({mode, dir.file("out.tif")}, {}, {"KESTREL_SNAPSHOT=" + dir.file("got.png")});
        ASSERT_EQ(got.status, 0) << name << " " << mode << "\n" << got.out << got.err;
        const RgbImage w = decode_with_imagemagick(dir.file("want.png"));
        const RgbImage g = decode_with_imagemagick(dir.file("got.png"));
        ASSERT_EQ(w.rgb.size(), g.rgb.size());
        size_t wrong = 0;
        for (size_t i = 0; i < w.rgb.size(); ++i) wrong += w.rgb[i] != g.rgb[i];
        EXPECT_EQ(wrong, 0u) << name << " " << mode;
    }
}

class ReducedSamples : public ::testing::TestWithParam<Recipe> {};

TEST_P(ReducedSamples, ScreenIsThatOfTheReducedFile) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffinfo");
    require_tool("tiffdump");
    const Recipe& recipe = GetParam();
    TempDir dir;
    const int width = 150, height = 90;
    write_ppm(dir.file("in.ppm"), make_picture(width, height));
    CommandResult made = run_shell("cd " + dir.path() + " && " + recipe.make);
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string dump = run_program({"tiffdump", dir.file("out.tif")}).out;
    const int bits = int(tag_value(dump, 258));
    const int spp = int(std::max(1L, tag_value(dump, 277)));
    const bool is_signed = tag_value(dump, 339) == 2;
    ASSERT_GT(bits, 8) << dump;
    ASSERT_LE(bits, 16) << dump;

    const std::vector<uint8_t> decoded = libtiff_samples(dir.file("out.tif"));
    const size_t row_bytes = (size_t(width) * spp * bits + 7) / 8;
    ASSERT_GE(decoded.size(), row_bytes * height);
    std::vector<uint8_t> reduced;
    for (int y = 0; y < height; ++y)
        for (uint32_t k = 0; k < uint32_t(width * spp); ++k)
            reduced.push_back(reduce(sample_at(&decoded[y * row_bytes], k, bits), bits, is_signed));
    // Not a trivial fixture: the low bits of the samples vary on their own.
    if (bits == 16) {
        int differing = 0;
        for (size_t i = 0; i + 1 < decoded.size(); i += 2) differing += decoded[i] != decoded[i + 1];
        EXPECT_GT(differing, width * height / 4);
    }
    expect_screens_of_reduced(dir, recipe.name, dump, width, height, reduced);
}

INSTANTIATE_TEST_SUITE_P(Files, ReducedSamples, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

// --- floating point ---------------------------------------------------------

// The first value of a FLOAT or DOUBLE tag as tiffdump prints it, or NaN.
double real_tag(const std::string& dump, int tag) {
    std::istringstream lines(dump);
    std::string line;
    const std::string key = "(" + std::to_string(tag) + ")";
    while (std::getline(lines, line)) {
        if (line.find(key) == std::string::npos) continue;
        const size_t open = line.find('<');
        double v = NAN;
        if (open != std::string::npos) std::istringstream(line.substr(open + 1)) >> v;
        return v;
    }
    return NAN;
}

// A float grey picture with a wide range, negative values, NaN and
// infinities, written by Pillow.
const char* PILLOW_FLOATS = R"(
import math, struct, sys
from PIL import Image, TiffImagePlugin
w, h = 150, 90
vals = []
for y in range(h):
    for x in range(w):
        v = -40.0 + 1000.0 * (x / (w - 1)) ** 1.7 + 13.0 * math.sin(y * 0.7)
        if (x * 7 + y * 3) % 97 == 0: v = float('nan')
        if (x + y) % 131 == 0: v = float('inf') if x % 2 else -float('inf')
        vals.append(v)
im = Image.frombytes('F', (w, h), struct.pack('<%df' % len(vals), *vals))
if len(sys.argv) > 2:
    # SMinSampleValue and SMaxSampleValue as DOUBLE values.
    info = TiffImagePlugin.ImageFileDirectory_v2()
    info[340], info[341] = float(sys.argv[2]), float(sys.argv[3])
    info.tagtype[340] = info.tagtype[341] = 12
    im.save(sys.argv[1], tiffinfo=info)
else:
    im.save(sys.argv[1], compression='tiff_lzw')
)";

// (ImageMagick writes floating point with LZW and the floating-point
// predictor; tiffcp decodes it.)
// clang-format off
const Recipe FLOAT_RECIPES[] = {
    {"rgb32", "convert in.ppm -gamma 1.37 -depth 32 -define quantum:format=floating-point -compress lzw t.tif && "
              "tiffcp -c none t.tif out.tif"},
    {"rgb32_own_range", "convert in.ppm -gamma 0.6 -level 10%,80% -depth 32 -define quantum:format=floating-point "
                        "-compress lzw t.tif && tiffcp -c lzw:1 t.tif out.tif && tiffset -u 340 out.tif && "
                        "tiffset -u 341 out.tif"},
    {"rgb64_big_endian_own_range", "convert in.ppm -gamma 1.37 -depth 64 -define quantum:format=floating-point "
                                   "-compress lzw t.tif && tiffset -u 340 t.tif && tiffset -u 341 t.tif && "
                                   "tiffcp -B -c none -r 8 t.tif out.tif"},
    {"rgba32", "convert in.ppm -gamma 1.37 -alpha set -channel A -fx 'j/h' +channel -depth 32 "
               "-define quantum:format=floating-point -compress lzw t.tif && tiffcp -c packbits t.tif out.tif"},
    {"grey64", "convert in.ppm -colorspace gray -depth 64 -define quantum:format=floating-point -compress lzw t.tif "
               "&& tiffcp -c none t.tif out.tif"},
    {"grey32_lzw_wide_range_nan_inf", "/usr/bin/python3 floats.py out.tif"},
    {"grey32_wide_range_given", "/usr/bin/python3 floats.py out.tif 0 600"},
};
// clang-format on

class ReducedFloats : public ::testing::TestWithParam<Recipe> {};

TEST_P(ReducedFloats, ScreenIsThatOfTheMappedFile) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffinfo");
    require_tool("tiffdump");
    const Recipe& recipe = GetParam();
    TempDir dir;
    const int width = 150, height = 90;
    write_ppm(dir.file("in.ppm"), make_picture(width, height));
    write_text(dir.file("floats.py"), PILLOW_FLOATS);
    CommandResult made = run_shell("cd " + dir.path() + " && " + recipe.make);
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string dump = run_program({"tiffdump", dir.file("out.tif")}).out;
    const int bits = int(tag_value(dump, 258));
    const int spp = int(std::max(1L, tag_value(dump, 277)));
    ASSERT_EQ(tag_value(dump, 339), 3) << dump;
    ASSERT_TRUE(bits == 32 || bits == 64) << dump;

    // libtiff hands out the samples in the machine's order.
    const std::vector<uint8_t> decoded = libtiff_samples(dir.file("out.tif"));
    const size_t count = size_t(width) * height * spp;
    ASSERT_GE(decoded.size(), count * (bits / 8));
    std::vector<double> values(count);
    for (size_t i = 0; i < count; ++i) {
        if (bits == 32) {
            float f;
            std::memcpy(&f, &decoded[i * 4], 4);
            values[i] = f;
        } else {
            std::memcpy(&values[i], &decoded[i * 8], 8);
        }
    }
    double low = real_tag(dump, 340), high = real_tag(dump, 341);
    if (std::isnan(low) || std::isnan(high)) {
        low = INFINITY;
        high = -INFINITY;
        for (double v : values) {
            if (!std::isfinite(v)) continue;
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    ASSERT_LT(low, high);
    const double scale = 255.0 / (high - low);
    std::vector<uint8_t> reduced;
    for (double v : values) {
        double t = (v - low) * scale + 0.5;
        if (std::isnan(t) || t < 0) t = 0;
        if (t > 255) t = 255;
        reduced.push_back(static_cast<uint8_t>(t));
    }
    expect_screens_of_reduced(dir, recipe.name, dump, width, height, reduced);
}

INSTANTIATE_TEST_SUITE_P(Files, ReducedFloats, ::testing::ValuesIn(FLOAT_RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
