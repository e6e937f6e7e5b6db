// Samples of 1, 2 and 4 bits with several a pixel (grey with an alpha, RGB
// with or without one), in separate planes and interleaved, end to end. The
// samples are those libtiff decodes from the file (tiffinfo -d of tiffcp's
// uncompressed copy in one strip a plane); they must be those of the
// picture, an 8-bit file ImageMagick makes with the top bits of each sample
// kept; and each, scaled back to 8 bits (the largest value becoming 255), is
// written to an 8-bit file of the same kind: both files must give the same
// screen in every mode. (ImageMagick does not write grey with an alpha in
// fewer bits correctly: the test writes the files of fewer bits, interleaved
// and in planes, which tiffcp then compresses and ImageMagick rewrites.)
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

RgbImage make_picture(int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    uint32_t seed = 4242;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 31) - 16;
            uint8_t* p = &image.rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(std::clamp(255 * x / (width - 1) + noise, 0, 255));
            p[1] = uint8_t(std::clamp(255 * y / (height - 1) - noise, 0, 255));
            p[2] = uint8_t(std::clamp(255 * (x + y) / (width + height - 2) + noise / 2, 0, 255));
        }
    }
    return image;
}

// The first value of a tag in tiffdump's listing, or `fallback`.
long tag_value(const std::string& dump, int tag, long fallback) {
    std::istringstream lines(dump);
    std::string line;
    const std::string key = "(" + std::to_string(tag) + ")";
    while (std::getline(lines, line)) {
        if (line.find(key) == std::string::npos) continue;
        const size_t open = line.find('<');
        long v = fallback;
        if (open != std::string::npos) std::istringstream(line.substr(open + 1)) >> v;
        return v;
    }
    return fallback;
}

struct Samples {
    int width = 0, height = 0, spp = 1, bits = 0;
    long photometric = -1, extra = -1, planar = 1;
    std::vector<uint32_t> values;  // width x height x spp, pixel after pixel
};

// The file's samples as libtiff decodes them.
Samples decoded_samples(const TempDir& dir, const std::string& name) {
    Samples s;
    const std::string dump = run_program({"tiffdump", dir.file(name)}).out;
    s.width = int(tag_value(dump, 256, 0));
    s.height = int(tag_value(dump, 257, 0));
    s.bits = int(tag_value(dump, 258, 1));
    s.spp = int(tag_value(dump, 277, 1));
    s.photometric = tag_value(dump, 262, -1);
    s.extra = tag_value(dump, 338, -1);
    s.planar = tag_value(dump, 284, 1);
    CommandResult r = run_shell("cd " + dir.path() + " && tiffcp -s -c none -r 100000 " + name +
                                " one.tif && tiffinfo -d one.tif && rm one.tif");
    EXPECT_EQ(r.status, 0) << r.err;
    // The strips: one, or one a plane.
    std::vector<std::vector<uint8_t>> strips;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Strip ", 0) == 0) {
            strips.emplace_back();
        } else if (!strips.empty() && !line.empty() && line[0] == ' ') {
            std::istringstream hex(line);
            std::string byte;
            while (hex >> byte) strips.back().push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
        }
    }
    const int planes = s.planar == 2 ? s.spp : 1;
    const int per_unit = s.planar == 2 ? 1 : s.spp;
    const size_t row_bytes = (size_t(s.width) * per_unit * s.bits + 7) / 8;
    EXPECT_EQ(strips.size(), size_t(planes)) << name;
    if (strips.size() != size_t(planes) || s.bits < 1 || s.bits > 8) return s;
    for (const std::vector<uint8_t>& strip : strips) EXPECT_GE(strip.size(), row_bytes * s.height) << name;
    s.values.resize(size_t(s.width) * s.height * s.spp);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            for (int k = 0; k < s.spp; ++k) {
                const std::vector<uint8_t>& strip = strips[s.planar == 2 ? k : 0];
                const size_t at = size_t(s.planar == 2 ? x : x * s.spp + k) * s.bits;
                const size_t byte = y * row_bytes + at / 8;
                const uint32_t v =
                    byte < strip.size() ? (strip[byte] >> (8 - s.bits - at % 8)) & ((1u << s.bits) - 1) : 0;
                s.values[(size_t(y) * s.width + x) * s.spp + k] = v;
            }
        }
    }
    return s;
}

TiffBuilder& common_tags(TiffBuilder& b, const Samples& s, uint32_t bits) {
    b.shorts(256, {uint32_t(s.width)}).shorts(257, {uint32_t(s.height)});
    b.shorts(258, std::vector<uint32_t>(s.spp, bits)).shorts(259, {1}).shorts(262, {uint32_t(s.photometric)});
    b.shorts(277, {uint32_t(s.spp)}).shorts(278, {uint32_t(s.height)});
    if (s.extra >= 0) b.shorts(338, {uint32_t(s.extra)});
    return b;
}

// The samples packed highest bit first, one uncompressed strip: in separate
// planes, one strip a plane, or interleaved.
std::vector<uint8_t> packed_file(const Samples& s, bool planes) {
    const int per_row = planes ? 1 : s.spp;
    const size_t row_bytes = (size_t(s.width) * per_row * s.bits + 7) / 8;
    const size_t unit_bytes = row_bytes * s.height;
    const int units = planes ? s.spp : 1;
    TiffBuilder b;
    b.image.assign(unit_bytes * units, 0);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < s.spp; ++k) {
                const size_t at = size_t(planes ? x : x * s.spp + k) * s.bits;
                const uint32_t v = s.values[(size_t(y) * s.width + x) * s.spp + k];
                b.image[(planes ? k : 0) * unit_bytes + y * row_bytes + at / 8] |=
                    uint8_t(v << (8 - s.bits - at % 8));
            }
    std::vector<uint32_t> offsets, counts;
    for (int u = 0; u < units; ++u) {
        offsets.push_back(b.image_offset() + uint32_t(u * unit_bytes));
        counts.push_back(uint32_t(unit_bytes));
    }
    common_tags(b, s, s.bits).longs(273, offsets).longs(279, counts).shorts(284, {planes ? 2u : 1u});
    return b.build();
}

// The samples scaled to 8 bits, interleaved.
std::vector<uint8_t> scaled_file(const Samples& s) {
    TiffBuilder b;
    const uint32_t top = (1u << s.bits) - 1;
    for (uint32_t v : s.values) b.image.push_back(uint8_t(v * 255 / top));
    common_tags(b, s, 8).longs(273, {b.image_offset()}).longs(279, {uint32_t(b.image.size())});
    return b.build();
}

struct Recipe {
    const char* name;
    int width, height, bits;
    const char* source;  // shell: in.ppm to c8.tif, 8 bits a sample, interleaved
    // shell: to out.tif, from c.tif (c8.tif's samples cut to `bits`,
    // interleaved) or p.tif (the same in planes)
    const char* make;
};

#define GREY_ALPHA "convert in.ppm -colorspace gray -alpha set -channel A -fx 'i/w' +channel -depth 8 c8.tif"
#define RGB "convert in.ppm -depth 8 -type TrueColor c8.tif"
#define RGBA "convert in.ppm -alpha set -channel A -fx 'j/h' +channel -depth 8 -type TrueColorAlpha c8.tif"
#define IM_PLANES "convert c.tif -interlace plane out.tif"

// clang-format off
const Recipe RECIPES[] = {
    {"grey_alpha1_planes", 150, 90, 1, GREY_ALPHA, "cp p.tif out.tif"},
    {"grey_alpha2_planes_lzw", 150, 90, 2, GREY_ALPHA, "tiffcp -c lzw -r 7 p.tif out.tif"},
    {"grey_alpha4_planes_packbits", 150, 90, 4, GREY_ALPHA, "tiffcp -c packbits -r 16 p.tif out.tif"},
    {"grey_alpha2_white_is_zero_planes", 150, 90, 2, GREY_ALPHA,
     "tiffcp -c zip -r 9 p.tif out.tif && tiffset -s 262 0 out.tif"},
    {"rgb1_planes", 150, 90, 1, RGB, IM_PLANES},
    {"rgb2_planes", 150, 90, 2, RGB, IM_PLANES},
    {"rgb2_planes_deflate", 150, 90, 2, RGB, "tiffcp -c zip -r 5 p.tif out.tif"},
    {"rgb4_planes", 150, 90, 4, RGB, IM_PLANES},
    {"rgba2_planes_lzw", 150, 90, 2, RGBA, "tiffcp -c lzw -r 11 p.tif out.tif"},
    {"rgba4_planes", 150, 90, 4, RGBA, IM_PLANES},
    // A band above the memory limit: rows read back from the temporary file.
    {"rgb4_planes_read_back", 700, 300, 4, RGB, "tiffcp -c lzw p.tif out.tif"},
    {"grey_alpha1_planes_read_back", 2100, 300, 1, GREY_ALPHA, "cp p.tif out.tif"},
    // Interleaved.
    {"grey_alpha2", 150, 90, 2, GREY_ALPHA, "cp c.tif out.tif"},
    {"grey_alpha4_lzw", 150, 90, 4, GREY_ALPHA, "tiffcp -c lzw -r 5 c.tif out.tif"},
    {"rgb1", 150, 90, 1, RGB, "cp c.tif out.tif"},
    {"rgb2_packbits", 150, 90, 2, RGB, "tiffcp -c packbits -r 3 c.tif out.tif"},
    {"rgba1", 150, 90, 1, RGBA, "cp c.tif out.tif"},
    // FillOrder 2: every byte's bits stored in reverse order.
    {"rgb2_fill_order_2", 150, 90, 2, RGB, "tiffcp -f lsb2msb c.tif out.tif"},
    {"grey_alpha4_planes_fill_order_2_packbits", 150, 90, 4, GREY_ALPHA, "tiffcp -f lsb2msb -c packbits p.tif out.tif"},
    {"rgb1_planes_fill_order_2_lzw", 150, 90, 1, RGB, "tiffcp -f lsb2msb -c lzw p.tif out.tif"},
};
// clang-format on

class NarrowSamples : public ::testing::TestWithParam<Recipe> {};

TEST_P(NarrowSamples, ScreenIsThatOfTheScaledFile) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffinfo");
    require_tool("tiffdump");
    require_tool("tiffset");
    const Recipe& recipe = GetParam();
    TempDir dir;
    write_ppm(dir.file("in.ppm"), make_picture(recipe.width, recipe.height));
    CommandResult made = run_shell("cd " + dir.path() + " && " + recipe.source);
    ASSERT_EQ(made.status, 0) << made.err;
    Samples source = decoded_samples(dir, "c8.tif");
    ASSERT_EQ(source.planar, 1);
    ASSERT_EQ(source.bits, 8);
    ASSERT_FALSE(source.values.empty());
    source.bits = recipe.bits;
    for (uint32_t& v : source.values) v >>= 8 - recipe.bits;
    write_file(dir.file("c.tif"), packed_file(source, false));
    write_file(dir.file("p.tif"), packed_file(source, true));
    made = run_shell("cd " + dir.path() + " && " + recipe.make);
    ASSERT_EQ(made.status, 0) << made.err;

    const Samples got = decoded_samples(dir, "out.tif");
    const bool planes = std::string(recipe.name).find("planes") != std::string::npos;
    EXPECT_EQ(got.planar, planes ? 2 : 1);
    EXPECT_EQ(got.bits, recipe.bits);
    EXPECT_EQ(got.photometric == 0 ? 1 : got.photometric, source.photometric);
    ASSERT_TRUE(got.values == source.values) << "libtiff decodes other samples than the source's";
    // Not a trivial picture: every sample takes every value.
    for (int k = 0; k < got.spp; ++k) {
        std::vector<bool> seen(1u << got.bits);
        for (size_t i = k; i < got.values.size(); i += got.spp) seen[got.values[i]] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), long(seen.size())) << "sample " << k;
    }
    write_file(dir.file("ref.tif"), scaled_file(got));

    expect_same_screens(dir, "ref.tif", "out.tif", recipe.name);
    CommandResult left = run_shell("ls " + dir.path() + " | grep -c STRIPIMG");
    EXPECT_EQ(left.out, "0\n");
}

INSTANTIATE_TEST_SUITE_P(Files, NarrowSamples, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
