// Floating-point samples under the floating-point predictor, in both byte
// orders, strips and tiles, through the whole display. The files are made
// from ImageMagick's floats, stored uncompressed by tiffcp in the layout and
// byte order of the case, then given the predictor and Deflate by the test's
// own writer, which lays the byte planes out most significant first whatever
// the byte order (libtiff's tiffcp writes big-endian planes in an order that
// libtiff itself reads back wrongly on this machine, so it cannot make
// them). libtiff must decode each file back to the floats it was made from;
// then the screen of the file is that of libtiff's decoding of it
// (tiffcp -c none), in every mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

struct Recipe {
    const char* name;
    const char* floats;  // ImageMagick options of the samples
    const char* layout;  // tiffcp options: byte order, strips or tiles
};

// Few colours, so that the two-pass mode draws the picture; the gamma gives
// the floats low bytes of their own.
#define PICTURE "convert -size 300x200 plasma:fractal -seed 11 +dither -colors 90 -gamma 1.37 "
#define FLOATS "-depth 32 -type TrueColor -define quantum:format=floating-point -compress lzw"
#define DOUBLES "-colorspace gray -depth 64 -define quantum:format=floating-point -compress lzw"

// clang-format off
const Recipe RECIPES[] = {
    {"float_strips_big_endian", FLOATS, "-B -r 7"},
    {"float_strips_little_endian", FLOATS, "-L -r 7"},
    // One strip of 720000 bytes: rows read back from the temporary file.
    {"float_one_strip_big_endian", FLOATS, "-B -r 200"},
    {"float_tiles_big_endian", FLOATS, "-B -t -w 64 -l 32"},
    {"float_tiles_little_endian", FLOATS, "-L -t -w 32 -l 16"},
    {"double_strips_big_endian", DOUBLES, "-B -r 16"},
    {"double_strips_little_endian", DOUBLES, "-L -r 5"},
    {"double_tiles_big_endian", DOUBLES, "-B -t -w 32 -l 128"},
    {"double_tiles_wider_than_image_big_endian", DOUBLES, "-B -t -w 384 -l 16"},
    {"double_tiles_little_endian", DOUBLES, "-L -t -w 48 -l 16"},
    // Separate planes: each plane's rows are planes of bytes of their own.
    {"float_planes_big_endian", FLOATS " -interlace plane", "-B -r 16"},
};
// clang-format on

// The sample bytes libtiff decodes from a file, in the machine's order: the
// data lines of tiffinfo -d of the file rewritten as one uncompressed strip.
std::string decoded_samples(const TempDir& dir, const std::string& name) {
    CommandResult r = run_shell("cd " + dir.path() + " && tiffcp -c none -s -r 100000 " + name +
                                " one.tif && tiffinfo -d one.tif | grep '^ ' && rm one.tif");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class FloatPredictorOnScreen : public ::testing::TestWithParam<Recipe> {};

TEST_P(FloatPredictorOnScreen, LikeTheFileAsLibtiffDecodesIt) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffinfo");
    require_tool("tiffdump");
    const Recipe& recipe = GetParam();
    TempDir dir;
    CommandResult made = run_shell("cd " + dir.path() + " && " PICTURE + std::string(recipe.floats) +
                                   " t.tif && tiffcp -c none " + recipe.layout +
                                   " t.tif plain.tif && " FLOAT_PREDICTOR_COMMAND
                                   " plain.tif out.tif && tiffcp -c none out.tif ref.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string dump = run_program({"tiffdump", dir.file("out.tif")}).out;
    const bool big_endian = std::string(recipe.layout).find("-B") != std::string::npos;
    EXPECT_NE(dump.find(big_endian ? "<big-endian>" : "<little-endian>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Predictor (317) SHORT (3) 1<3>"), std::string::npos) << dump;
    const bool planes = std::string(recipe.name).find("planes") != std::string::npos;
    EXPECT_EQ(dump.find("PlanarConfig (284) SHORT (3) 1<2>") != std::string::npos, planes) << dump;

    // libtiff gives back the floats the file was made from.
    const std::string source = decoded_samples(dir, "t.tif");
    ASSERT_GT(source.size(), 100000u);
    EXPECT_TRUE(decoded_samples(dir, "ref.tif") == source) << recipe.name;

    expect_same_screens(dir, "ref.tif", "out.tif", recipe.name);
}

INSTANTIATE_TEST_SUITE_P(Files, FloatPredictorOnScreen, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
