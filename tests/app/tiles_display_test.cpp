// Tiled and separate-planes files through the whole display, in every mode
// (the two-pass mode's palette included) and for the kinds the libtiff
// model of the display test does not cover (alpha, CMYK): the screen is that
// of the same picture stored in interleaved strips, which the strip layer
// has its own oracle tests for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

struct Recipe {
    const char* name;
    const char* reference;  // shell, to in.tif: interleaved strips
    const char* make;       // shell, in.tif to out.tif
};

// Few colours, so that the two-pass mode draws the picture.
#define PICTURE "convert -size 360x250 plasma:fractal -seed 7 +dither -colors 90 "

// Wider samples (the gamma gives 16-bit samples low bytes of their own),
// stored uncompressed in interleaved strips by tiffcp; base.ppm is the
// picture, for the files ImageMagick makes again in separate planes.
#define WIDE(kind) \
    PICTURE "base.ppm && convert base.ppm -gamma 1.37 " kind " t.tif && tiffcp -c none t.tif in.tif"
#define RGB16 "-depth 16 -type TrueColor"
#define FLOATS "-depth 32 -type TrueColor -define quantum:format=floating-point -compress lzw"
#define DOUBLES "-colorspace gray -depth 64 -define quantum:format=floating-point -compress lzw"
#define PLANES(kind, then) \
    "convert base.ppm -gamma 1.37 " kind " -interlace plane q.tif && tiffcp -c none q.tif p.tif && " then

// clang-format off
const Recipe RECIPES[] = {
    {"rgb_planes", PICTURE "-depth 8 -type TrueColor in.tif", "tiffcp -p separate -c lzw:2 -r 16 in.tif out.tif"},
    {"rgba_planes", PICTURE "-alpha set -channel A -fx 'i/w' +channel -depth 8 in.tif",
     "tiffcp -p separate -c packbits in.tif out.tif"},
    {"cmyk_planes", PICTURE "-colorspace CMYK -depth 8 in.tif", "tiffcp -p separate -r 300 in.tif out.tif"},
    {"grey_alpha_planes", PICTURE "-colorspace gray -alpha set -channel A -fx 'j/h' +channel -depth 8 in.tif",
     "tiffcp -p separate -c lzw in.tif out.tif"},
    {"rgb_tiles", PICTURE "-depth 8 -type TrueColor in.tif", "tiffcp -t -c lzw:2 -w 96 -l 80 in.tif out.tif"},
    {"rgba_tiles", PICTURE "-alpha set -channel A -fx 'i/w' +channel -depth 8 in.tif",
     "tiffcp -t -c lzw:2 -w 32 -l 32 in.tif out.tif"},
    {"cmyk_tiles", PICTURE "-colorspace CMYK -depth 8 in.tif", "tiffcp -t -c packbits -w 64 -l 16 in.tif out.tif"},
    {"palette_tiles", PICTURE "-type Palette -depth 8 in.tif", "tiffcp -t -w 128 -l 128 in.tif out.tif"},
    {"rgb_tiles_planes", PICTURE "-depth 8 -type TrueColor in.tif",
     "tiffcp -t -p separate -c lzw:2 -w 64 -l 64 in.tif out.tif"},
    // Predictors the strip layer undoes, with bands in memory and through
    // the temporary file.
    {"rgb16_tiles_differencing", WIDE(RGB16), "tiffcp -t -c lzw:2 -w 16 -l 16 in.tif out.tif"},
    {"rgb16_tiles_differencing_big", WIDE(RGB16), "tiffcp -t -c zip:2 -w 64 -l 64 in.tif out.tif"},
    {"rgb16_planes_differencing_big", WIDE(RGB16), PLANES(RGB16, "tiffcp -c zip:2 -r 64 p.tif out.tif")},
    {"rgb16_tiles_planes_differencing_big", WIDE(RGB16),
     "convert base.ppm -gamma 1.37 " RGB16 " -compress zip -define tiff:predictor=2 -interlace plane "
     "-define tiff:tile-geometry=64x64 out.tif"},
    // (Tiles are at least 16 rows tall: a band of these floats in RGB is
    // always over the limit, one of grey doubles need not be.)
    {"float_tiles_predictor_big", WIDE(FLOATS), "tiffcp -t -c zip:3 -w 64 -l 64 in.tif out.tif"},
    {"double_tiles_predictor", WIDE(DOUBLES), "tiffcp -t -c zip:3 -w 32 -l 16 in.tif out.tif"},
    {"double_tiles_predictor_wider_than_image", WIDE(DOUBLES), "tiffcp -t -c lzw:3 -w 384 -l 16 in.tif out.tif"},
    {"float_tiles_differencing_big_endian", WIDE(FLOATS), "tiffcp -B -t -c lzw:2 -w 64 -l 32 in.tif out.tif"},
    {"float_planes_predictor_big", WIDE(FLOATS), PLANES(FLOATS, "tiffcp -c lzw:3 -r 32 p.tif out.tif")},
    {"double_tiles_differencing_big", WIDE(DOUBLES), "tiffcp -t -c zip:2 -w 64 -l 64 in.tif out.tif"},
    // (tiffcp -B -c zip:3 lays the planes out in an order libtiff does not
    // read back: the test's own writer gives the predictor.)
    {"double_tiles_predictor_big_endian", WIDE(DOUBLES),
     "tiffcp -B -t -c none -w 32 -l 128 in.tif u.tif && " FLOAT_PREDICTOR_COMMAND " u.tif out.tif"},
};
// clang-format on

class TilesOnScreen : public ::testing::TestWithParam<Recipe> {};

TEST_P(TilesOnScreen, LikeTheSamePictureInInterleavedStrips) {
    require_tool("convert");
    require_tool("tiffcp");
    const Recipe& recipe = GetParam();
    TempDir dir;
    CommandResult made = run_shell("cd " + dir.path() + " && " + recipe.reference + " && " + recipe.make);
    ASSERT_EQ(made.status, 0) << made.err;
    expect_same_screens(dir, "in.tif", "out.tif", recipe.name);
    CommandResult left = run_shell("ls " + dir.path() + " | grep -c STRIPIMG");
    EXPECT_EQ(left.out, "0\n");
}

INSTANTIATE_TEST_SUITE_P(Files, TilesOnScreen, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
