// The whole display path, run as a person runs it, against an outside
// oracle: files made by ImageMagick and libtiff's tools, their pixels
// decoded by libtiff, and the screen computed from those pixels by a model
// of the placement, the averaging and the dither written here, apart from
// the renderers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/display/pty_child.hpp"
#include "tests/support/open_files.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// ---------------------------------------------------------------------------
// The reference model

constexpr int SW = 640, SH = 400;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

struct Screen {
    std::vector<uint8_t> index = std::vector<uint8_t>(SW * SH, 0);
};

enum class Render { grey, one_pass };

int grey_index(Rgb c, int y, int i) {
    static const int bayer2[2][2] = {{0, 2}, {1, 3}};
    int d = bayer2[y % 2][i % 2];
    auto c4 = [&](int v) { return std::min(v + d, 255) / 16; };
    return (c4(c.r) + c4(c.g) + c4(c.b)) / 3;
}

int one_pass_index(Rgb c, int y, int i) {
    static const int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    int t = 16 * bayer4[y % 4][i % 4] + 8;
    int index = 0;
    if (c.b > t) index |= 9;
    if (c.g > t) index |= 12;
    if (c.r > t) index |= 10;
    if ((c.r + c.g + c.b) / 3 < 100) index &= 7;
    return index;
}

// Places, averages and dithers the decoded picture as the screen shows it.
Screen model_screen(const RgbImage& image, double aspect, bool centring, Render render) {
    int width = image.width, length = image.height;
    int H = length;
    int W = static_cast<int>(width / aspect + 0.5);
    double r = W / double(SW);
    if (r > 1) {
        W = static_cast<int>(W / r + 0.5);
        H = static_cast<int>(H / r + 0.5);
    }
    double q = H / double(SH);
    if (q > 1) {
        H = static_cast<int>(H / q + 0.5);
        W = static_cast<int>(W / q + 0.5);
    }
    double sx = width / double(W), sy = length / double(H);
    int xo = 0, yo = 0;
    if (centring) {
        if (W < SW) xo = (SW - W) >> 1;
        if (H < SH) yo = (SH - H) >> 1;
    }
    std::vector<int> cmap(width), rmap(length + 1);
    for (int j = 0; j < width; ++j) cmap[j] = std::min(int(std::floor(j / sx + 0.5)) + xo, SW - 1);
    for (int i = 0; i < length; ++i) rmap[i] = std::min(int(std::floor(i / sy + 0.5)) + yo, SH - 1);
    rmap[length] = SH;

    Screen screen;
    struct Cell {
        long r = 0, g = 0, b = 0, n = 0;
    };
    std::vector<Cell> cells(W + 1);
    for (int a = 0; a < length; ++a) {
        for (int j = 0; j < width; ++j) {
            Cell& c = cells[cmap[j] - xo];
            const uint8_t* p = &image.rgb[(size_t(a) * width + j) * 3];
            c.r += p[0];
            c.g += p[1];
            c.b += p[2];
            c.n += 1;
        }
        int y = rmap[a];
        if (rmap[a + 1] == y) continue;
        for (int i = 0; i < W; ++i) {
            auto colour_of = [&](int k) {
                const Cell& c = cells[k];
                return Rgb{int(c.r / c.n), int(c.g / c.n), int(c.b / c.n)};
            };
            Rgb colour;
            if (cells[i].n != 0) {
                colour = colour_of(i);
            } else if (i > 0 && i < W - 1 && cells[i - 1].n != 0) {
                colour = colour_of(i - 1);
            }
            int index = render == Render::grey ? grey_index(colour, y, i) : one_pass_index(colour, y, i);
            screen.index[size_t(y) * SW + xo + i] = static_cast<uint8_t>(index);
        }
        cells.assign(W + 1, Cell{});
    }
    return screen;
}

Rgb palette_colour(Render render, int index) {
    if (render == Render::grey) return {index * 17, index * 17, index * 17};
    int level_low = (index & 8) ? 1 : 0, level_high = (index & 8) ? 15 : 7;
    auto component = [&](int bit) { return ((index & bit) ? level_high : level_low) * 17; };
    return {component(2), component(4), component(1)};
}

// The display look-up of RGB images: gamma 2.2 and back, as the kit builds it.
std::vector<int> gamma_table(double gamma) {
    std::vector<int> table(256, 0);
    for (int i = 1; i < 256; ++i) {
        double x = i * (1.0 / 255);
        double p = std::pow(x, gamma);
        double t = (p * 65535 + 0.5) * (1.0 / 65535);
        double v = std::pow(t, 1.0 / gamma) * 255 + 0.5;
        table[i] = static_cast<int>(v);
    }
    return table;
}

// ---------------------------------------------------------------------------
// Pictures

// A deterministic picture with smooth gradients, hard edges and noise.
RgbImage make_picture(int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            int noise = int((seed >> 16) & 31) - 16;
            uint8_t* p = &image.rgb[(size_t(y) * width + x) * 3];
            int r = width > 1 ? 255 * x / (width - 1) : 0;
            int g = height > 1 ? 255 * y / (height - 1) : 0;
            int b = ((x / 16 + y / 16) % 2) ? 230 : 20;
            p[0] = uint8_t(std::clamp(r + noise, 0, 255));
            p[1] = uint8_t(std::clamp(g + noise, 0, 255));
            p[2] = uint8_t(std::clamp(b + noise, 0, 255));
        }
    }
    return image;
}

struct Recipe {
    const char* name;
    int width, height;
    const char* make;  // shell, from in.ppm to out.tif, run in the test's directory
    bool rgb_class;    // the display gamma applies
    bool grey_class;   // drawn by the grey renderer in every mode
    double aspect;
    bool prefix;  // prepend a 128-byte prefix to the file kestrel reads
};

// clang-format off
const Recipe RECIPES[] = {
    {"rgb", 640, 400, "convert in.ppm -depth 8 -type TrueColor -compress none out.tif", true, false, 1.0,
     false},
    {"rgb_packbits_strips", 640, 400,
     "convert in.ppm -depth 8 -type TrueColor -compress RLE -define tiff:rows-per-strip=7 out.tif", true,
     false, 1.0, false},
    {"rgb_big_endian_strips", 640, 400,
     "convert in.ppm -depth 8 -type TrueColor -compress none t.tif && tiffcp -B -c none -r 16 t.tif out.tif",
     true, false, 1.0, false},
    {"rgb_big_endian_packbits", 320, 200,
     "convert in.ppm -depth 8 -type TrueColor t.tif && tiffcp -B -c packbits -r 5 t.tif out.tif", true, false,
     1.0, false},
    {"rgb_deflate_differencing", 640, 400,
     "convert in.ppm -depth 8 -type TrueColor t.tif && tiffcp -c zip:2 -r 16 t.tif out.tif", true, false, 1.0,
     false},
    {"grey_deflate_one_strip", 640, 400,
     "convert in.ppm -colorspace gray -depth 8 -type Grayscale t.tif && tiffcp -c zip -r 400 t.tif out.tif",
     false, true, 1.0, false},
    {"rgb_jpeg_ycbcr", 640, 400, "convert in.ppm -depth 8 -type TrueColor t.tif && tiffcp -c jpeg -r 16 t.tif out.tif",
     true, false, 1.0, false},
    {"rgb_prefix", 640, 400, "convert in.ppm -depth 8 -type TrueColor -compress none out.tif", true, false,
     1.0, true},
    {"grey8", 640, 400, "convert in.ppm -colorspace gray -depth 8 -type Grayscale out.tif", false, true, 1.0,
     false},
    {"grey8_white_is_zero", 640, 400,
     "convert in.ppm -colorspace gray -depth 8 -type Grayscale out.tif && tiffset -s 262 0 out.tif", false,
     true, 1.0, false},
    {"grey4", 640, 400, "convert in.ppm -colorspace gray -depth 4 out.tif", false, true, 1.0, false},
    {"grey2", 640, 400, "convert in.ppm -colorspace gray -depth 2 out.tif", false, true, 1.0, false},
    {"bilevel", 640, 400, "convert in.ppm -colorspace gray -threshold 50% -depth 1 out.tif", false, true, 1.0,
     false},
    {"bilevel_white_is_zero", 640, 400,
     "convert in.ppm -colorspace gray -threshold 50% -depth 1 out.tif && tiffset -s 262 0 out.tif", false,
     true, 1.0, false},
    {"palette8", 640, 400, "convert in.ppm +dither -colors 200 -type Palette -depth 8 out.tif", false, false,
     1.0, false},
    {"palette4", 640, 400, "convert in.ppm +dither -colors 16 -type Palette -depth 4 out.tif", false, false,
     1.0, false},
    {"rgb_320x200", 320, 200, "convert in.ppm -depth 8 -type TrueColor out.tif", true, false, 1.0, false},
    {"rgb_1280x400", 1280, 400, "convert in.ppm -depth 8 -type TrueColor out.tif", true, false, 1.0, false},
    {"rgb_2000x300", 2000, 300, "convert in.ppm -depth 8 -type TrueColor out.tif", true, false, 1.0, false},
    {"rgb_37x23", 37, 23, "convert in.ppm -depth 8 -type TrueColor out.tif", true, false, 1.0, false},
    {"grey_unequal_resolution", 400, 300,
     "convert in.ppm -colorspace gray -depth 8 -units PixelsPerInch -density 200x100 out.tif", false, true,
     2.0, false},
    // Separate planes and tiles, in both reading modes.
    {"rgb_planes", 640, 400,
     "convert in.ppm -depth 8 -type TrueColor t.tif && tiffcp -p separate -c lzw:2 -r 12 t.tif out.tif", true,
     false, 1.0, false},
    {"rgb_planes_whole_strips", 640, 400,
     "convert in.ppm -depth 8 -type TrueColor -interlace plane -compress lzw out.tif", true, false, 1.0, false},
    {"rgb_tiles", 640, 400,
     "convert in.ppm -depth 8 -type TrueColor t.tif && tiffcp -t -c lzw:2 -w 64 -l 64 t.tif out.tif", true,
     false, 1.0, false},
    {"rgb_tiles_packbits", 640, 400,
     "convert in.ppm -depth 8 -type TrueColor t.tif && tiffcp -t -c packbits -w 32 -l 16 t.tif out.tif", true,
     false, 1.0, false},
    {"rgb_37x23_tiles", 37, 23, "convert in.ppm -depth 8 -type TrueColor t.tif && tiffcp -t -w 16 -l 16 t.tif out.tif",
     true, false, 1.0, false},
    {"rgb_tiles_planes", 320, 200,
     "convert in.ppm -depth 8 -type TrueColor t.tif && tiffcp -t -p separate -c lzw -w 48 -l 32 t.tif out.tif",
     true, false, 1.0, false},
    {"grey8_tiles", 640, 400,
     "convert in.ppm -colorspace gray -depth 8 -type Grayscale -define tiff:tile-geometry=128x128 out.tif", false,
     true, 1.0, false},
    {"bilevel_tiles", 640, 400,
     "convert in.ppm -colorspace gray -threshold 50% -depth 1 -define tiff:tile-geometry=64x64 out.tif", false,
     true, 1.0, false},
    {"palette8_tiles", 640, 400,
     "convert in.ppm +dither -colors 200 -type Palette -depth 8 -define tiff:tile-geometry=256x128 out.tif",
     false, false, 1.0, false},
    {"rgb_unequal_resolution_narrow", 400, 300,
     "convert in.ppm -depth 8 -type TrueColor -units PixelsPerInch -density 100x200 out.tif", true, false,
     0.5, false},
};
// clang-format on

class DisplayOracle : public ::testing::TestWithParam<Recipe> {};

void check_screen(const std::string& snapshot, const Screen& expected, Render render,
                  const std::string& what) {
    RgbImage shot = decode_with_imagemagick(snapshot);
    ASSERT_EQ(shot.width, SW) << what;
    ASSERT_EQ(shot.height, SH) << what;
    int wrong = 0;
    for (int y = 0; y < SH; ++y) {
        for (int x = 0; x < SW; ++x) {
            Rgb want = palette_colour(render, expected.index[size_t(y) * SW + x]);
            const uint8_t* got = &shot.rgb[(size_t(y) * SW + x) * 3];
            if (got[0] != want.r || got[1] != want.g || got[2] != want.b) {
                if (++wrong <= 5) {
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << int(got[0]) << ","
                                  << int(got[1]) << "," << int(got[2]) << " instead of " << want.r << ","
                                  << want.g << "," << want.b;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

TEST_P(DisplayOracle, ScreenFollowsFromTheDecodedPixels) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiff2rgba");
    const Recipe& recipe = GetParam();
    TempDir dir;
    write_ppm(dir.file("in.ppm"), make_picture(recipe.width, recipe.height));
    CommandResult made = run_shell("cd " + dir.path() + " && " + recipe.make);
    ASSERT_EQ(made.status, 0) << made.err;

    RgbImage decoded = decode_with_libtiff(dir.file("out.tif"));
    ASSERT_EQ(decoded.width, recipe.width);
    ASSERT_EQ(decoded.height, recipe.height);
    if (recipe.rgb_class) {
        std::vector<int> table = gamma_table(2.2);
        for (uint8_t& v : decoded.rgb) v = static_cast<uint8_t>(table[v]);
    }

    std::string shown = dir.file("out.tif");
    if (recipe.prefix) {
        std::vector<uint8_t> bytes(128, 0);
        std::vector<uint8_t> tiff = read_file(shown);
        bytes.insert(bytes.end(), tiff.begin(), tiff.end());
        shown = dir.file("prefixed.tif");
        write_file(shown, bytes);
    }
    for (const char* mode : {"-m0", "-m1"}) {
        bool grey_mode = std::string(mode) == "-m0" || recipe.grey_class;
        Render render = grey_mode ? Render::grey : Render::one_pass;
        for (bool centring : {true, false}) {
            std::string snapshot = dir.file("shot.png");
            std::vector<std::string> args{mode, shown};
            if (!centring) args.push_back("-nc");
            CommandResult r = run_kestrel(args, {}, {"KESTREL_SNAPSHOT=" + snapshot});
            ASSERT_EQ(r.status, 0) << recipe.name << " " << mode << "\n" << r.out << r.err;
            EXPECT_NE(r.err.find("\a\n"), std::string::npos) << "no beep";
            check_screen(snapshot, model_screen(decoded, recipe.aspect, centring, render), render,
                         std::string(recipe.name) + " " + mode + (centring ? "" : " -nc"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DisplayOracle, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

// -e and -nc reach the screen: -e1 draws what "E 1" in the picture's
// configuration file draws, -e0 leaves the file's limit in force, and of
// several of each option the last one counts.
TEST(DisplayOptions, ErrorLimitAndCentringReachTheScreen) {
    TempDir dir;
    write_ppm(dir.file("in.ppm"), make_picture(64, 48));
    CommandResult made = run_shell("cd " + dir.path() +
                                   " && convert in.ppm -depth 8 -type TrueColor PIC.TIF && cp PIC.TIF LIM.TIF"
                                   " && printf 'E 1\\n' > LIM.CFG");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string snapshot = dir.file("shot.png");
    auto shot = [&](const std::vector<std::string>& args) {
        std::remove(snapshot.c_str());
        CommandResult r = run_kestrel(args, {}, {"KESTREL_SNAPSHOT=" + snapshot}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return read_file(snapshot);
    };

    const std::vector<uint8_t> plain = shot({"-m2", "PIC"});
    const std::vector<uint8_t> limited = shot({"-m2", "LIM"});
    ASSERT_FALSE(plain.empty());
    EXPECT_NE(limited, plain);  // the limit shows in this picture
    EXPECT_EQ(shot({"-m2", "-e1", "PIC"}), limited);
    EXPECT_EQ(shot({"-m2", "-e0", "LIM"}), limited);
    EXPECT_EQ(shot({"-e1", "-m2", "-e0", "PIC"}), plain);

    const std::vector<uint8_t> centred = shot({"-m1", "PIC"});
    EXPECT_NE(shot({"-m1", "-nc", "PIC"}), centred);
    EXPECT_EQ(shot({"-nc", "-m1", "-nc-", "PIC"}), centred);
}

// ---------------------------------------------------------------------------
// Fax pages of the two-dimensional codings, in every mode: bilevel images go
// to the grey renderer in each. The pages are made by tiffcp and fax2tiff
// from a thresholded picture, MinIsWhite as faxes are; the large one
// decodes through the temporary strip file. The screens are libtiff's
// pixels, MinIsBlack pages included (their white runs are drawn black).

struct FaxRecipe {
    const char* name;
    int width, height;
    const char* make;  // shell, from page.tif (uncompressed, 1 bit) to out.tif
};

// clang-format off
const FaxRecipe FAX_RECIPES[] = {
    {"g4_strips", 640, 400, "tiffcp -c g4 -r 50 page.tif out.tif"},
    {"g3_2d_strips", 640, 400, "tiffcp -c g3:2d -r 64 page.tif out.tif"},
    {"g3_2d_aligned", 203, 300, "tiffcp -c g3:2d:fill page.tif out.tif"},
    {"g4_one_strip_1728", 1728, 500, "tiffcp -c g4 page.tif out.tif"},
    {"g4_min_is_black", 320, 200, "tiffset -s 262 1 page.tif && tiffcp -c g4 -r 9 page.tif out.tif"},
    {"g3_2d_min_is_black", 320, 200, "tiffset -s 262 1 page.tif && tiffcp -c g3:2d -r 9 page.tif out.tif"},
    {"g4_fill_order_2", 640, 400, "tiffcp -c g4 -f lsb2msb -r 30 page.tif out.tif"},
    {"g3_2d_fill_order_2", 640, 400, "tiffcp -c g3:2d:fill -f lsb2msb -r 40 page.tif out.tif"},
    // fax2tiff takes the raw Group 3 data of a one-strip file (tiffcp puts
    // the strip right after the header).
    {"fax2tiff_g4", 1728, 100,
     "tiffcp -c g3:1d -r 100000 page.tif one.tif && "
     "n=$(tiffdump one.tif | sed -n 's/^StripByteCounts.*<\\([0-9]*\\)>$/\\1/p') && "
     "tail -c +9 one.tif | head -c \"$n\" > strip.g3 && fax2tiff -M -1 -X 1728 -R 204 -8 -m -o out.tif strip.g3"},
    // fax2tiff's own default: Group 3 2-D, EOL aligned, FillOrder 2.
    {"fax2tiff_g3_2d", 1728, 100,
     "tiffcp -c g3:1d -r 100000 page.tif one.tif && "
     "n=$(tiffdump one.tif | sed -n 's/^StripByteCounts.*<\\([0-9]*\\)>$/\\1/p') && "
     "tail -c +9 one.tif | head -c \"$n\" > strip.g3 && fax2tiff -M -1 -X 1728 -R 204 -r 16 -o out.tif strip.g3"},
};
// clang-format on

TEST(FaxDisplay, TwoDimensionalPagesInEveryMode) {
    for (const char* tool : {"convert", "tiffcp", "tiffset", "tiffdump", "tiff2rgba", "fax2tiff"})
        require_tool(tool);
    for (const FaxRecipe& recipe : FAX_RECIPES) {
        SCOPED_TRACE(recipe.name);
        TempDir dir;
        write_ppm(dir.file("in.ppm"), make_picture(recipe.width, recipe.height));
        CommandResult made = run_shell("cd " + dir.path() +
                                       " && convert in.ppm -colorspace gray -threshold 50% -depth 1 "
                                       "-define quantum:polarity=min-is-white page.tif && " +
                                       recipe.make);
        ASSERT_EQ(made.status, 0) << made.err;
        RgbImage decoded = decode_with_libtiff(dir.file("out.tif"));
        ASSERT_EQ(decoded.width, recipe.width);
        ASSERT_EQ(decoded.height, recipe.height);
        const Screen expected = model_screen(decoded, 1.0, true, Render::grey);
        for (const char* mode : {"-m0", "-m1", "-m2"}) {
            const std::string snapshot = dir.file("shot.png");
            CommandResult r = run_kestrel({mode, dir.file("out.tif")}, {}, {"KESTREL_SNAPSHOT=" + snapshot});
            ASSERT_EQ(r.status, 0) << mode << "\n" << r.out << r.err;
            check_screen(snapshot, expected, Render::grey, std::string(recipe.name) + " " + mode);
        }
    }
}

// Damaged two-dimensional pages: a run of zero bytes inside the data (no
// mode code), data that ends inside a row, a strip made of noise. Each ends
// the load with the decoder's message and status 255, and the temporary
// strip file of the one-strip page is gone. Uncompressed mode stays refused.
TEST(FaxDisplay, DamagedPagesEndWithAMessage) {
    for (const char* tool : {"convert", "tiffcp", "tiffset", "tiffdump"}) require_tool(tool);
    TempDir dir;
    write_ppm(dir.file("in.ppm"), make_picture(1728, 500));
    CommandResult made =
        run_shell("cd " + dir.path() +
                  " && convert in.ppm -colorspace gray -threshold 50% -depth 1 page.tif"
                  " && tiffcp -c g4 -r 100000 page.tif g4.tif && tiffcp -c g3:2d -r 100000 page.tif g3.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        const char* name;
        const char* file;
        const char* edit;  // shell, on cut.tif, a copy of the file
        const char* message;
        // clang-format off
    } cases[] = {
        {"G4, zero bytes", "g4.tif", "zero", "Decode "},
        {"G4, data cut inside a row", "g4.tif", "cut", "Decode Data End"},
        {"G4, noise", "g4.tif", "noise", " : "},
        {"G3 2-D, zero bytes", "g3.tif", "zero", "Decode "},
        {"G3 2-D, data cut inside a row", "g3.tif", "cut", "Decode Data End"},
        {"G3 2-D, noise", "g3.tif", "noise", " : "},
        {"G3 uncompressed mode", "g3.tif", "tiffset -s 292 3 cut.tif", "Group 3 Faxで圧縮されたﾌｧｲﾙのため"},
        {"G4 uncompressed mode", "g4.tif", "tiffset -s 293 2 cut.tif", "Group 4 Faxで圧縮されたﾌｧｲﾙのため"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = read_file(dir.file(c.file));
        // tiffcp writes the one strip right after the header.
        CommandResult count = run_shell("tiffdump " + dir.file(c.file) +
                                        " | sed -n 's/^StripByteCounts.*<\\([0-9]*\\)>$/\\1/p'");
        const size_t n = std::stoul(count.out);
        ASSERT_LT(8 + n, bytes.size());
        const std::string edit = c.edit;
        if (edit == "zero") {
            for (size_t i = 8 + n / 2; i < 8 + n / 2 + 6; ++i) bytes[i] = 0;
        } else if (edit == "noise") {
            uint32_t x = 3;
            for (size_t i = 8 + n / 3; i < 8 + n; ++i)
                bytes[i] = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
        }
        if (edit == "cut") {
            // StripByteCounts, a LONG held in its entry, halved.
            auto u = [&](size_t at, int k) {
                uint32_t v = 0;
                for (int i = k - 1; i >= 0; --i) v = v << 8 | bytes.at(at + i);
                return v;
            };
            ASSERT_EQ(bytes[0], 'I');
            const uint32_t ifd = u(4, 4);
            bool done = false;
            for (uint32_t e = ifd + 2; e < ifd + 2 + 12 * u(ifd, 2); e += 12) {
                if (u(e, 2) != 279) continue;
                ASSERT_EQ(u(e + 8, 4), n);
                for (int i = 0; i < 4; ++i) bytes[e + 8 + i] = static_cast<uint8_t>((n / 2) >> (8 * i));
                done = true;
            }
            ASSERT_TRUE(done);
        }
        write_file(dir.file("cut.tif"), bytes);
        if (edit != "zero" && edit != "noise" && edit != "cut") {
            ASSERT_EQ(run_shell("cd " + dir.path() + " && " + edit).status, 0);
        }
        for (const char* mode : {"-m0", "-m2"}) {
            CommandResult r = run_kestrel({mode, "cut.tif"}, {}, {"TMPDIR=" + dir.path()}, dir.path());
            EXPECT_EQ(r.status, 255) << mode;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << mode << ": " << r.err;
            EXPECT_EQ(run_shell("ls " + dir.path() + " | grep -c STRIPIMG").out, "0\n");
        }
    }
}

// ---------------------------------------------------------------------------
// The keyboard during and after the load

class Keys : public ::testing::Test {
   protected:
    void SetUp() override {
        write_ppm(dir.file("in.ppm"), make_picture(64, 48));
        CommandResult made =
            run_shell("cd " + dir.path() + " && convert in.ppm -depth 8 -type TrueColor PIC.TIF");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    TempDir dir;
};

TEST_F(Keys, EscapeAbortsWithoutWaiting) {
    CommandResult r = run_kestrel({"PIC"}, "\033", {}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("\a\n"), std::string::npos);
}

// An aborted load still leaves its snapshot, the screen as it stood.
TEST_F(Keys, EscapeStillWritesTheSnapshot) {
    require_tool("tiffinfo");
    CommandResult r = run_kestrel({"PIC"}, "\033", {"KESTREL_SNAPSHOT=" + dir.file("s.tif")}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(run_shell("tiffinfo " + dir.file("s.tif")).status, 0);
}

// A snapshot that could never be written is refused before anything is
// shown or read.
TEST_F(Keys, SnapshotInADirectoryThatCannotBeWrittenIsRefusedAtStart) {
    CommandResult r = run_kestrel({"PIC"}, {}, {"KESTREL_SNAPSHOT=/nonexistent/x.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("KESTREL_SNAPSHOT=/nonexistent/x.png: the directory cannot be written"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
}

// A snapshot that cannot be written once the picture is drawn (a link to a
// full device passes the check at start) fails the run, with the reason.
TEST_F(Keys, SnapshotThatCannotBeWrittenFailsTheRun) {
    for (const char* name : {"full.png", "full.tif"}) {
        ASSERT_EQ(symlink("/dev/full", dir.file(name).c_str()), 0) << name;
        CommandResult r = run_kestrel({"PIC"}, {}, {std::string("KESTREL_SNAPSHOT=") + name}, dir.path());
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_NE(r.err.find(std::string("cannot write the snapshot: ") + name + ": "), std::string::npos)
            << name << ": " << r.err;
    }
}

TEST_F(Keys, EndOfInputEndsTheFinalWait) {
    CommandResult r = run_kestrel({"PIC"}, {}, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The progress line: 3 dots and backspaces for 48 rows, blanked at the end.
    EXPECT_EQ(r.err, "...\b\b\b   \r   \r\a\n");
}

TEST_F(Keys, OtherKeysDuringTheLoadAreDiscarded) {
    CommandResult r = run_kestrel({"PIC"}, "ab", {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Keys, NoStripFileIsLeftBehind) {
    CommandResult r = run_kestrel({"PIC"}, {}, {"TMPDIR=" + dir.path()}, dir.path());
    EXPECT_EQ(r.status, 0);
    CommandResult left = run_shell("ls " + dir.path() + " | grep -c STRIPIMG");
    EXPECT_EQ(left.out, "0\n");
}

// Closed standard descriptors are opened on /dev/null: the picture (all
// bytes 0x1B) is not read as keys, the snapshot does not get the messages.
TEST(StandardDescriptors, ClosedOnesAreNotTakenByFiles) {
    require_tool("convert");
    require_tool("tiffinfo");
    TempDir dir;
    CommandResult made = run_shell(
        "cd " + dir.path() + " && convert -size 64x48 xc:'rgb(27,27,27)' -depth 8 -type TrueColor PIC.TIF");
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* closed : {"<&-", ">&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closed);
        unlink(dir.file("s.tif").c_str());
        CommandResult r = run_shell("cd " + dir.path() + " && KESTREL_SCREEN=none KESTREL_SNAPSHOT=s.tif " +
                                    KESTREL_BINARY + " PIC " + closed + "; echo status=$?");
        EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out << r.err;
        CommandResult info = run_shell("tiffinfo " + dir.file("s.tif"));
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Image Width: 640 Image Length: 400"), std::string::npos) << info.out;
    }
}

// kestrel itself on a terminal under a Shift_JIS locale: the picture in
// the alternate screen is ASCII alone (coloured spaces), and it waits for
// a key.
TEST(TerminalRun, ShiftJisLocaleGetsOnlyBytesOfItsCharacterSet) {
    require_tool("convert");
    ASSERT_TRUE(ensure_shift_jis_locale()) << "no ja_JP.SJIS locale, and localedef cannot make one "
                                              "(is the locales package installed?)";
    TempDir dir;
    write_ppm(dir.file("in.ppm"), make_picture(64, 48));
    ASSERT_EQ(run_shell("cd " + dir.path() + " && convert in.ppm -depth 8 -type TrueColor PIC.TIF").status,
              0);
    const std::string picture = dir.file("PIC.TIF");
    PtyChild child([&] {
        setenv("LANG", "ja_JP.SJIS", 1);
        setenv("LC_ALL", "ja_JP.SJIS", 1);
        setenv("KESTREL_SCREEN", "terminal", 1);
        setenv("COLORTERM", "truecolor", 1);
        unsetenv("TMUX");
        execl(KESTREL_BINARY, "kestrel", picture.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    ASSERT_TRUE(child.wait_for("\x1b[c"));
    child.type("\x1b[?62;22c");
    ASSERT_TRUE(child.wait_for("\x1b[?1049h"));
    ASSERT_TRUE(child.wait_for("\x1b[0m", child.output().find("\x1b[?1049h") + 20));
    usleep(100000);
    child.type("z");
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    const size_t from = out.find("\x1b[?1049h"), to = out.find("\x1b[?1049l");
    ASSERT_NE(to, std::string::npos);
    const std::string view = out.substr(from, to - from);
    EXPECT_NE(view.find("48;2;"), std::string::npos);
    EXPECT_EQ(std::count_if(view.begin(), view.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }),
              0);
    EXPECT_GT(std::count(view.begin(), view.end(), ' '), 1000);
}

// Forced graphics to a file: the banner, then the picture alone.
TEST(ForcedGraphics, ToAFileTheyWriteThePictureAlone) {
    require_tool("convert");
    TempDir dir;
    write_ppm(dir.file("in.ppm"), make_picture(64, 48));
    CommandResult made =
        run_shell("cd " + dir.path() + " && convert in.ppm -depth 8 -type TrueColor PIC.TIF");
    ASSERT_EQ(made.status, 0) << made.err;
    CommandResult r = run_kestrel({"PIC"}, {}, {"KESTREL_SCREEN=sixel"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t picture = r.out.find("\x1bP");
    ASSERT_NE(picture, std::string::npos);
    EXPECT_EQ(r.out.substr(0, picture).find('\x1b'), std::string::npos) << r.out.substr(0, picture);
    EXPECT_EQ(r.out.compare(picture, 10, "\x1bP0;1;0q\"1"), 0);
    EXPECT_EQ(r.out.find("\x1b\\"), r.out.size() - 2);
    EXPECT_EQ(r.out.find("\x1b["), std::string::npos);
}

// With no directory named, in a current directory that cannot be written,
// a file whose strip needs the temporary file displays: it goes to /tmp.
TEST(TemporaryFile, WithNoVariableSetItGoesToTmp) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    CommandResult made =
        run_shell("cd " + dir.path() +
                  " && convert -size 600x400 gradient:red-blue -depth 8 -type TrueColor t.tif"
                  " && tiffcp -c lzw -r 400 t.tif BIG.TIF && rm t.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    // A name without "=" removes the variable from the child's environment.
    CommandResult r = run_kestrel({"BIG"}, {}, {"TIFF_TEMP", "TMP", "TMPDIR"}, dir.path());
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("ORTOLAN"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Interrupted while the temporary strip file is in use, the viewer dies of
// the signal and leaves no strip file behind. The viewer is held in the
// load deterministically: its standard error is a pipe filled to the brim
// beforehand, so its first progress mark (written after the strip file is
// made, before the first strip is read) blocks until the signal comes. The
// strip file has no name in the directory: it is seen among the files the
// viewer holds open.
TEST(Interrupt, SigintDuringTemporaryFileLoadingLeavesNoStripFile) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    // One LZW strip of 3000 x 2000 RGB: far more than a memory strip holds.
    CommandResult made =
        run_shell("cd " + dir.path() +
                  " && convert -size 3000x2000 gradient:red-blue -depth 8 -type TrueColor t.tif"
                  " && tiffcp -c lzw -r 2000 t.tif BIG.TIF && rm t.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    std::string temp = dir.file("tmp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);

    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    ASSERT_EQ(fcntl(err_pipe[1], F_SETFL, O_NONBLOCK), 0);
    const std::string page(4096, 'x');
    while (write(err_pipe[1], page.data(), page.size()) > 0) {
    }
    while (write(err_pipe[1], "x", 1) > 0) {
    }
    ASSERT_EQ(fcntl(err_pipe[1], F_SETFL, 0), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        close(err_pipe[1]);
        setenv("KESTREL_SCREEN", "none", 1);
        setenv("TIFF_TEMP", temp.c_str(), 1);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(KESTREL_BINARY, KESTREL_BINARY, "BIG", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err_pipe[1]);
    auto strip_files = [&]() { return run_shell("ls " + temp + " | grep -c STRIPIMG").out; };
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = nameless_open_files(temp, pid).size() == 1;
        if (!seen) usleep(5000);
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err_pipe[0]);
    ASSERT_TRUE(seen) << "the strip file never appeared";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(strip_files(), "0\n");
}

}  // namespace

namespace {

// A picture whose RGB row would not fit the kit's buffers is refused with a
// message, in the display and in the pre-scan.
TEST(TooWide, RefusedWithAMessage) {
    TempDir dir;
    // One row of 22000 RGB pixels: 66000 bytes, past the 65535 of a buffer.
    TiffBuilder b;
    b.image.assign(66000, 0x80);
    b.shorts(256, {22000}).shorts(257, {1}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2});
    b.longs(273, {b.image_offset()}).shorts(277, {3}).shorts(278, {1}).longs(279, {66000});
    write_file(dir.file("W.TIF"), b.build());
    for (const char* mode : {"-m1", "-m2"}) {
        CommandResult r = run_kestrel({mode, "W"}, {}, {}, dir.path());
        EXPECT_EQ(r.status, 255) << mode;
        EXPECT_NE(r.err.find("(ORTOLAN v1.29.1) 内部ﾊﾞｯﾌｧが取得できません\n"), std::string::npos)
            << mode << r.err;
    }
}

}  // namespace

namespace {

// KESTREL_PAGE picks a page of a multi-page file for the display, the
// pre-scan and the report; a page beyond the last is refused.
TEST(Pages, KestrelPageSelectsTheDirectory) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    CommandResult made = run_shell(
        "cd " + dir.path() +
        " && convert -size 64x32 xc:white -fill black -draw 'rectangle 4,4 20,20' -monochrome -compress Fax "
        "a.tif"
        " && convert -size 48x40 xc:white -fill black -draw 'circle 24,20 24,4' -monochrome -compress Group4 "
        "b0.tif"
        " && tiffcp -c g3 b0.tif b.tif && tiffcp a.tif b.tif two.tif"
        " && convert -size 40x30 gradient:red-yellow -depth 8 -type TrueColor c.tif"
        " && convert -size 50x20 plasma:fractal -seed 4 -depth 8 -type TrueColor -compress lzw d.tif"
        " && tiffcp c.tif d.tif cd.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    auto shot = [&](const std::string& name, const std::string& page, const std::string& mode) {
        const std::string png = dir.file("shot.png");
        std::remove(png.c_str());
        CommandResult r =
            run_kestrel({mode, name}, {}, {"KESTREL_SNAPSHOT=" + png, "KESTREL_PAGE=" + page}, dir.path());
        EXPECT_EQ(r.status, 0) << name << " page " << page << ": " << r.err;
        return read_file(png);
    };
    for (const std::string mode : {"-m1", "-m2"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(shot("two.tif", "2", mode), shot("b.tif", "1", mode));
        EXPECT_EQ(shot("two.tif", "1", mode), shot("a.tif", "1", mode));
        EXPECT_NE(shot("two.tif", "1", mode), shot("two.tif", "2", mode));
        // In colour the two-pass palette comes from the pre-scan of that page.
        EXPECT_EQ(shot("cd.tif", "2", mode), shot("d.tif", "1", mode));
    }
    CommandResult report = run_kestrel({"-i0", "two.tif"}, {}, {"KESTREL_PAGE=2"}, dir.path());
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("画像ｻｲｽﾞ   : 48 x 40\n"), std::string::npos) << report.out;

    const std::string beyond = "(ORTOLAN v1.29.1) このﾌｧｲﾙには3ﾍﾟｰｼﾞ目がありません(全2ﾍﾟｰｼﾞ)\n";
    for (const std::string args : {"-m1", "-m2", "-i0"}) {
        SCOPED_TRACE(args);
        CommandResult r = run_kestrel({args, "two.tif"}, {}, {"KESTREL_PAGE=3"}, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(beyond), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("対応していません"), std::string::npos) << r.err;
    }
    for (const std::string bad : {"0", "-1", "two", "2x", "65536", " 2"}) {
        SCOPED_TRACE(bad);
        CommandResult r = run_kestrel({"two.tif"}, {}, {"KESTREL_PAGE=" + bad}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("KESTREL_PAGE=" + bad + ": "), std::string::npos) << r.out;
    }
}

}  // namespace
