// The pre-scan: correction curves, region weights, the progress marks and
// the kit sequence it drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "colour/row_reader.hpp"
#include "kit/alloc.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

class PrescanTest : public testing::Test {
   protected:
    void SetUp() override {
        reset_kit_state();
        reset_colour_state();
    }
    void TearDown() override { reset_colour_state(); }
};

// Loads a configuration file of the given text.
void load_config(const TempDir& dir, const std::string& text) {
    const std::string name = dir.file("PIC.CFG");
    write_text(name, text);
    testing::internal::CaptureStdout();
    const int16_t status = read_reduction_config(dir.file("nowhere/kestrel").c_str(), name.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << out;
}

TEST_F(PrescanTest, ComputedAndLoadedCurves) {
    TempDir dir;
    load_config(dir, "CR 0\nCG 200\nCB 3\ntable 3\n64 32\n192 224\nendtbl\n");
    build_channel_curves();
    const ChannelCurve& red = channel_curve(0);
    const ChannelCurve& green = channel_curve(1);
    const ChannelCurve& blue = channel_curve(2);

    // CR = 0: every value from 1 to 254 becomes 255.
    EXPECT_EQ(red.curve8[0], 0);
    EXPECT_EQ(red.curve4[0], 0);
    for (int i = 1; i < 255; ++i) ASSERT_EQ(red.curve8[i], 255) << i;
    for (int i = 1; i < 256; ++i) ASSERT_EQ(red.curve4[i], 15) << i;
    EXPECT_EQ(red.curve8[255], 255);

    // CG = 200: 127 / 383 of 255 is 84.56.
    EXPECT_EQ(green.curve8[127], 84);
    EXPECT_EQ(green.curve4[127], 5);
    EXPECT_EQ(green.curve8[0], 0);
    EXPECT_EQ(green.curve8[255], 255);

    // CB = 3 with table 3 loaded: the table.
    EXPECT_EQ(blue.curve8[32], 16);
    EXPECT_EQ(blue.curve8[128], 128);
    EXPECT_EQ(blue.curve8[200], 227);
    EXPECT_EQ(blue.curve4[200], 14);

    // Without the table, CB = 3 is the computed curve for 3.
    reset_colour_state();
    reduction_settings().curve_blue = 3;
    reduction_settings().curve_red = 50;
    build_channel_curves();
    const std::vector<std::pair<int, int>> curve3 = {{1, 29}, {64, 234}, {128, 247}, {200, 252}, {254, 254}};
    for (auto [i, v] : curve3) EXPECT_EQ(blue.curve8[i], v) << i;
    EXPECT_EQ(red.curve8[100], 143);
    // The default 100 is the identity.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(green.curve8[i], i);
        ASSERT_EQ(green.curve4[i], i / 16);
    }
}

TEST_F(PrescanTest, CurvesZeroTheHistogram) {
    reduction_state().histogram[77] = 5;
    reduction_state().partial[77] = 6;
    build_channel_curves();
    histogram_finish();
    EXPECT_EQ(reduction_state().histogram[77], 0);
}

// A row whose pixel x has the colour code x * 256 + y * 16 (identity curves).
std::vector<uint8_t> coded_row(int width, int y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x) {
        row.push_back(static_cast<uint8_t>(x * 16));
        row.push_back(static_cast<uint8_t>(y * 16));
        row.push_back(0);
    }
    return row;
}

TEST_F(PrescanTest, RegionWeights) {
    ReductionSettings& s = reduction_settings();
    s.weight_outer = 3;
    s.weight_middle = 5;
    s.weight_centre = 7;

    // 8 x 8: the central rows are 3 to 5, the centre columns 2 to 5.
    const std::vector<std::string> map = {"AABBBBAA", "AABBBBAA", "AABBBBAA", "BBCCCCBB",
                                          "BBCCCCBB", "BBCCCCBB", "AABBBBAA", "AABBBBAA"};
    set_analysis_geometry(8, 8);
    build_channel_curves();
    for (int y = 0; y < 8; ++y) histogram_add_row(static_cast<uint16_t>(y), coded_row(8, y).data());
    histogram_finish();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int expected = map[y][x] == 'A' ? 3 : map[y][x] == 'B' ? 5 : 7;
            EXPECT_EQ(reduction_state().histogram[x * 256 + y * 16], expected) << x << "," << y;
        }

    // 2 x 2: both rows are outer rows; pixel 0 lies in the centre run and
    // pixel 1 in the right run. Only the low 16 bits of a weight count,
    // taken as a signed number.
    s.weight_outer = 65537;   // adds 1
    s.weight_middle = 65535;  // adds -1
    set_analysis_geometry(2, 2);
    build_channel_curves();
    for (int y = 0; y < 2; ++y) histogram_add_row(static_cast<uint16_t>(y), coded_row(2, y).data());
    histogram_finish();
    EXPECT_EQ(reduction_state().histogram[0x000], -1);
    EXPECT_EQ(reduction_state().histogram[0x010], -1);
    EXPECT_EQ(reduction_state().histogram[0x100], 1);
    EXPECT_EQ(reduction_state().histogram[0x110], 1);

    // The geometry is handed on to the palette construction.
    const AnalysisGeometry& g = colour_state().geometry;
    EXPECT_EQ(g.width, 2u);
    EXPECT_EQ(g.left, 0u);
    EXPECT_EQ(g.right, 1u);
    EXPECT_EQ(g.upper, 0u);
    EXPECT_EQ(g.lower, 1u);

    // One pixel and no pixel at all.
    s.weight_outer = 9;
    set_analysis_geometry(1, 1);
    build_channel_curves();
    histogram_add_row(0, coded_row(1, 0).data());
    histogram_finish();
    EXPECT_EQ(reduction_state().histogram[0], 9);
    set_analysis_geometry(0, 0);
    build_channel_curves();
    histogram_add_row(0, nullptr);
    histogram_finish();
    for (int32_t counter : reduction_state().histogram) ASSERT_EQ(counter, 0);
}

// A picture stored with an Orientation counts each pixel with the weight of
// the place it is drawn at: every stored pixel holds the colour code of its
// drawn position, so the histogram must be that of the upright picture, the
// code of every position counted once with its region's weight. Sizes with
// regions of every kind, and those too small for a centre.
TEST_F(PrescanTest, RegionWeightsFollowTheOrientation) {
    ReductionSettings& s = reduction_settings();
    s.weight_outer = 3;
    s.weight_middle = 5;
    s.weight_centre = 7;
    const std::pair<int, int> sizes[] = {{12, 7}, {5, 9}, {16, 16}, {2, 3}, {1, 4}, {3, 1}, {1, 1}};
    for (auto [w, h] : sizes) {  // as stored
        for (uint16_t o = 1; o <= 8; ++o) {
            const bool transposed = o >= 5;
            const int pw = transposed ? h : w, ph = transposed ? w : h;  // as drawn
            set_analysis_geometry(static_cast<uint16_t>(pw), static_cast<uint16_t>(ph));
            build_channel_curves();
            for (int y = 0; y < ph; ++y) histogram_add_row(static_cast<uint16_t>(y), coded_row(pw, y).data());
            histogram_finish();
            const std::vector<int32_t> upright(reduction_state().histogram,
                                               reduction_state().histogram + HISTOGRAM_SIZE);

            set_oriented_analysis(static_cast<uint16_t>(w), static_cast<uint16_t>(h), o);
            build_channel_curves();
            for (int sy = 0; sy < h; ++sy) {
                std::vector<uint8_t> row;
                for (int sx = 0; sx < w; ++sx) {
                    const int mx = (o == 2 || o == 3) ? w - 1 - sx : sx;  // stored column, mirrored
                    const int fy = (o == 3 || o == 4) ? h - 1 - sy : sy;  // stored row, flipped
                    int x = mx, y = fy;
                    if (transposed) {
                        x = (o == 6 || o == 7) ? h - 1 - sy : sy;
                        y = (o == 7 || o == 8) ? w - 1 - sx : sx;
                    }
                    row.insert(row.end(), {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 0});
                }
                histogram_add_row(static_cast<uint16_t>(sy), row.data());
            }
            histogram_finish();
            for (int c = 0; c < HISTOGRAM_SIZE; ++c)
                ASSERT_EQ(reduction_state().histogram[c], upright[c])
                    << w << "x" << h << " o" << o << " code " << c;
            // The palette construction gets the geometry of the picture as drawn.
            const AnalysisGeometry& g = colour_state().geometry;
            EXPECT_EQ(g.width, uint32_t(pw));
            EXPECT_EQ(g.height, uint32_t(ph));
        }
    }
}

// The histogram of random pictures, against a count of one pixel at a time
// through the curves: the identity curves and computed ones, widths whose
// regions end at every position of a group of four pixels, and large and
// negative weights.
TEST_F(PrescanTest, HistogramCountsEveryPixelThroughTheCurves) {
    struct Case {
        int16_t curve_red, curve_green, curve_blue;
        int32_t outer, middle, centre;
    };
    // clang-format off
    const Case cases[] = {
        {100, 100, 100, 1, 2, 4},
        {100, 100, 100, 32767, -32768, 30000},  // negative weights count down
        {60, 100, 100, 1, 2, 4},                // one computed curve
        {150, 3, 220, 3, 5, 7},
    };
    // clang-format on
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (const Case& c : cases) {
        for (uint16_t width : {1, 2, 3, 5, 7, 8, 13, 17, 22, 61}) {
            reset_colour_state();
            ReductionSettings& s = reduction_settings();
            s.curve_red = c.curve_red;
            s.curve_green = c.curve_green;
            s.curve_blue = c.curve_blue;
            s.weight_outer = c.outer;
            s.weight_middle = c.middle;
            s.weight_centre = c.centre;
            const uint16_t height = 9;
            set_analysis_geometry(width, height);
            build_channel_curves();

            std::vector<uint32_t> expected(HISTOGRAM_SIZE, 0);
            const ChannelCurve* curves[3] = {&channel_curve(0), &channel_curve(1), &channel_curve(2)};
            for (uint16_t y = 0; y < height; ++y) {
                std::vector<uint8_t> row(size_t{width} * 3);
                // Runs of one colour beside random pixels, as a photograph has both.
                for (size_t i = 0; i < row.size(); ++i)
                    row[i] = (i / 3) % 5 < 2 && i >= 3 ? row[i - 3] : next();
                histogram_add_row(y, row.data());
                const bool central = height / 4 < y && y < 3 * height / 4;
                for (uint16_t x = 0; x < width; ++x) {
                    const bool centre_column = width / 4 <= x && x < 3 * width / 4;
                    const int32_t weight = central ? (centre_column ? c.centre : c.middle)
                                                   : (centre_column ? c.middle : c.outer);
                    const uint8_t* p = &row[size_t{x} * 3];
                    const int code = curves[0]->curve4[p[0]] * 256 + curves[1]->curve4[p[1]] * 16 +
                                     curves[2]->curve4[p[2]];
                    expected[code] += static_cast<uint32_t>(weight);
                }
            }
            histogram_finish();
            for (int code = 0; code < HISTOGRAM_SIZE; ++code)
                ASSERT_EQ(static_cast<uint32_t>(reduction_state().histogram[code]), expected[code])
                    << "code " << code << ", width " << width << ", curves " << c.curve_red << " "
                    << c.curve_green << " " << c.curve_blue;
        }
    }
}

// Plain 8-bit RGB counted straight from the decoded rows gives the histogram
// of converting each row and histogram_add_row: with and without the
// predictor, look-up arrays that change few values, many, fewer than 256 of
// them or none, identity and other curves, rows shorter and longer than the
// image's, and weights with high bits.
TEST_F(PrescanTest, DecodedRowsCountAsTheirConversion) {
    enum class Arrays { gamma_like, scrambled, short_arrays, none };
    struct Curves {
        int16_t red, green, blue;
        int32_t outer, middle, centre;
    };
    // clang-format off
    const Curves curve_cases[] = {
        {100, 100, 100, 1, 2, 4},
        {60, 150, 3, 65537, 65535, 0x12345678},  // table 3 is loaded: CB is the table
        {100, 220, 100, -3, 70000, 9},
    };
    // clang-format on
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    TempDir dir;
    for (const Arrays arrays : {Arrays::gamma_like, Arrays::scrambled, Arrays::short_arrays, Arrays::none})
        for (const Curves& c : curve_cases)
            for (const uint16_t width : {1, 2, 3, 5, 7, 8, 13, 61})
                for (const int32_t row_delta : {0, -4, -3 * int32_t{width}, 5})
                    for (const uint16_t predictor : {0, 1}) {
                        SCOPED_TRACE(testing::Message()
                                     << "arrays " << static_cast<int>(arrays) << ", curves " << c.red
                                     << ", width " << width << ", row bytes " << row_delta << ", predictor "
                                     << predictor);
                        reset_colour_state();
                        load_config(dir, "table 3\n64 32\n192 224\nendtbl\n");
                        ReductionSettings& s = reduction_settings();
                        s.curve_red = c.red;
                        s.curve_green = c.green;
                        s.curve_blue = c.blue;
                        s.weight_outer = c.outer;
                        s.weight_middle = c.middle;
                        s.weight_centre = c.centre;

                        TiffFile file;
                        file.image_class = CLASS_R;
                        file.image_width = width;
                        file.bits_per_sample = 8;
                        file.samples_per_pixel = 3;
                        file.predictor_flag = predictor;
                        file.strips = std::make_unique<StripState>();
                        file.strips->bytes_per_row =
                            static_cast<uint32_t>(std::max(0, 3 * int32_t{width} + row_delta));
                        file.strips->bytes_per_pixel = 3;
                        const uint32_t entries = arrays == Arrays::short_arrays ? 100 : 256;
                        if (arrays != Arrays::none) {
                            file.red = std::make_unique<uint16_t[]>(entries);
                            file.green = std::make_unique<uint16_t[]>(entries);
                            file.blue = std::make_unique<uint16_t[]>(entries);
                            for (uint32_t v = 0; v < entries; ++v) {
                                const bool gamma = arrays == Arrays::gamma_like;
                                // Gamma-like arrays move three values; the others
                                // every value, with high bits the converter drops.
                                file.red[v] =
                                    static_cast<uint16_t>(gamma ? (v == 1 ? 2 : v) : 0x300 | next());
                                file.green[v] = static_cast<uint16_t>(gamma ? (v == 7 ? 9 : v) : next());
                                file.blue[v] = static_cast<uint16_t>(gamma ? (v == 200 ? 201 : v) : 255 - v);
                            }
                            file.lut_length = entries;
                        }
                        set_direct_index_flags(0);
                        const RowConverter convert = select_row_converter(file);
                        ASSERT_NE(convert, nullptr);

                        const uint16_t height = 9;
                        std::vector<std::vector<uint8_t>> rows(height);
                        for (auto& row : rows) {
                            row.resize(file.strips->bytes_per_row + 1);
                            // Runs of one colour beside random bytes.
                            for (size_t i = 0; i < row.size(); ++i)
                                row[i] = (i / 3) % 4 < 2 && i >= 3 ? row[i - 3] : next();
                        }
                        set_analysis_geometry(width, height);
                        build_channel_curves();
                        std::vector<uint8_t> rgb(size_t{width} * 3);
                        for (uint16_t y = 0; y < height; ++y) {
                            convert(file, rows[y].data(), rgb.data());
                            histogram_add_row(y, rgb.data());
                        }
                        histogram_finish();
                        const std::vector<int32_t> expected(std::begin(reduction_state().histogram),
                                                            std::end(reduction_state().histogram));

                        build_channel_curves();
                        ASSERT_TRUE(prepare_decoded_count(file, convert));
                        for (uint16_t y = 0; y < height; ++y)
                            histogram_add_decoded_row(file, y, rows[y].data());
                        histogram_finish();
                        for (int code = 0; code < HISTOGRAM_SIZE; ++code)
                            ASSERT_EQ(reduction_state().histogram[code], expected[code]) << "code " << code;
                    }

    // Other forms keep the conversion: an alpha in the pixel, and grey.
    TiffFile rgba;
    rgba.image_class = CLASS_R;
    rgba.image_width = 4;
    rgba.bits_per_sample = 8;
    rgba.samples_per_pixel = 4;
    rgba.strips = std::make_unique<StripState>();
    rgba.strips->bytes_per_row = 16;
    rgba.strips->bytes_per_pixel = 4;
    rgba.strips->extra_samples = 1;
    RowConverter convert = select_row_converter(rgba);
    ASSERT_NE(convert, nullptr);
    EXPECT_FALSE(prepare_decoded_count(rgba, convert));
    rgba.image_class = CLASS_G8;
    rgba.strips->bytes_per_pixel = 3;
    convert = select_row_converter(rgba);
    ASSERT_NE(convert, nullptr);
    EXPECT_FALSE(prepare_decoded_count(rgba, convert));
}

// An uncompressed little-endian image of the given photometric kind.
std::vector<uint8_t> build_tiff(uint32_t width, uint32_t height, uint32_t photometric, uint32_t samples,
                                const std::vector<uint8_t>& pixels, uint32_t rows_per_strip,
                                uint32_t strip_offset = 0) {
    TiffBuilder b;
    b.image = pixels;
    b.shorts(TAG_IMAGE_WIDTH, {width});
    b.shorts(TAG_IMAGE_LENGTH, {height});
    std::vector<uint32_t> bits(samples, 8);
    b.shorts(TAG_BITS_PER_SAMPLE, bits);
    b.shorts(TAG_COMPRESSION, {1});
    b.shorts(TAG_PHOTOMETRIC, {photometric});
    b.shorts(TAG_SAMPLES_PER_PIXEL, {samples});
    b.shorts(TAG_ROWS_PER_STRIP, {rows_per_strip});
    b.shorts(TAG_PLANAR_CONFIGURATION, {1});
    b.rational(TAG_X_RESOLUTION, 72, 1);
    b.rational(TAG_Y_RESOLUTION, 72, 1);
    const uint32_t row_bytes = width * samples;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t y = 0; y < height; y += rows_per_strip) {
        offsets.push_back(strip_offset ? strip_offset : b.image_offset() + y * row_bytes);
        counts.push_back(std::min(rows_per_strip, height - y) * row_bytes);
    }
    b.longs(TAG_STRIP_OFFSETS, offsets);
    b.longs(TAG_STRIP_BYTE_COUNTS, counts);
    return b.build();
}

// Plain 8-bit RGB is counted from its decoded rows; the same pixels in 16
// bits go through the conversion and histogram_add_row. ImageMagick's files
// of many colours, LZW with and without the predictor, with the default
// settings and with curves, a loaded table and weights with high bits:
// the pre-scan's counts (-i3) and the screens must be those of the 16-bit
// file.
TEST_F(PrescanTest, DecodedCountingDrawsAsTheConversion) {
    require_tool("convert");
    struct Case {
        const char* name;
        const char* make;  // writes in.tif from plasma
        const char* config;
    };
    // clang-format off
    const Case cases[] = {
        {"predictor", "-size 999x333 plasma:fractal -depth 8 -compress lzw -define tiff:predictor=2", ""},
        {"plain", "-size 517x203 plasma:red-blue -depth 8 -compress lzw -define tiff:rows-per-strip=7", ""},
        {"curves", "-size 301x97 plasma:fractal -depth 8 -compress lzw -define tiff:predictor=2",
         "CR 60\nCG 150\nCB 4\nFA 65537\nFB 3\nFC 70000\ntable 4\n0 48\n192 224\nendtbl\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string eight = dir.file("eight.tif"), sixteen = dir.file("sixteen.tif");
        ASSERT_EQ(run_shell("convert -seed 7 " + std::string(c.make) + " " + eight).status, 0);
        ASSERT_EQ(run_shell("convert " + eight + " -depth 16 -compress none " + sixteen).status, 0);
        write_text(dir.file("eight.CFG"), c.config);
        write_text(dir.file("sixteen.CFG"), c.config);
        CommandResult want =
            run_kestrel({"-m2", "-i3", sixteen}, {}, {"KESTREL_SNAPSHOT=" + dir.file("want.png")});
        ASSERT_EQ(want.status, 0) << want.err;
        CommandResult got =
            run_kestrel({"-m2", "-i3", eight}, {}, {"KESTREL_SNAPSHOT=" + dir.file("got.png")});
        ASSERT_EQ(got.status, 0) << got.err;
        // The counts line ("pre-scan ..." up to the palette summary).
        EXPECT_NE(want.out.find("pre-scan "), std::string::npos) << want.out;
        EXPECT_EQ(got.out.substr(got.out.find("pre-scan ")), want.out.substr(want.out.find("pre-scan ")));
        const RgbImage w = decode_with_imagemagick(dir.file("want.png"));
        const RgbImage g = decode_with_imagemagick(dir.file("got.png"));
        ASSERT_FALSE(w.rgb.empty());
        EXPECT_TRUE(w.rgb == g.rgb);
    }
}

// The row reader hands out every row of every strip once, in order and
// converted, whatever the strips' height, and gives back all it held.
TEST_F(PrescanTest, RowReaderHandsOutEveryRowOnce) {
    TempDir dir;
    const uint32_t width = 2, height = 8;
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {uint8_t(y * 20), uint8_t(x * 100), 7});
    for (const uint32_t rows_per_strip : {3u, 1u, 8u, 100u}) {
        SCOPED_TRACE(rows_per_strip);
        const std::string path = dir.file("rows.tif");
        write_file(path, build_tiff(width, height, 2, 3, pixels, rows_per_strip));
        RowReader reader;
        ASSERT_TRUE(open_row_reader(reader, path.c_str()));
        ASSERT_EQ(classify_row_reader(reader, 0), CLASS_R);
        ASSERT_EQ(prepare_row_reader(reader), 0);
        std::vector<uint32_t> rows;
        NextRow next;
        while ((next = next_row(reader)) == NextRow::row) {
            rows.push_back(reader.y);
            const uint8_t* rgb = rgb_row(reader);
            ASSERT_NE(rgb, nullptr);
            const size_t at = size_t{reader.y} * width * 3;
            EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + width * 3),
                      std::vector<uint8_t>(pixels.begin() + at, pixels.begin() + at + width * 3));
        }
        EXPECT_EQ(next, NextRow::end);
        EXPECT_EQ(rows, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        release_row_reader(reader);
        EXPECT_EQ(reader.file, nullptr);
        EXPECT_EQ(reader.rgb_row, nullptr);
        EXPECT_EQ(live_tag_values(), 0);
    }
}

struct PrescanRun {
    int16_t result;
    std::string out, err;
};

PrescanRun run_prescan(const std::string& path) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int16_t result = prescan_image(path.c_str());
    fflush(stdout);
    fflush(stderr);
    PrescanRun run{result, testing::internal::GetCapturedStdout(), ""};
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

TEST_F(PrescanTest, ProgressMarksOfAHundredRows) {
    TempDir dir;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 3; ++x)
            pixels.insert(pixels.end(), {uint8_t(y < 50 ? 250 : 10), 128, uint8_t(x * 100)});
    const std::string path = dir.file("tall.tif");
    write_file(path, build_tiff(3, 100, 2, 3, pixels, 16));
    const PrescanRun run = run_prescan(path);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "pre-scan ");
    // No closing marks: the colour compression follows at once.
    const std::string marks = std::string(7, '.') + std::string(7, '\b') + std::string(7, ' ');
    EXPECT_EQ(run.err.substr(0, marks.size()), marks);
    EXPECT_EQ(run.err.substr(marks.size()), "\rColor Compressing..complete.\n");
    // The candidate list is gone, and every handle and record released.
    EXPECT_EQ(reduction_state().candidates, nullptr);
    EXPECT_EQ(live_tag_values(), 0);
    // The analysis geometry is the image's.
    EXPECT_EQ(colour_state().geometry.width, 3u);
    EXPECT_EQ(colour_state().geometry.height, 100u);
    EXPECT_EQ(colour_state().geometry.upper, 25u);
    EXPECT_EQ(colour_state().geometry.lower, 75u);
}

TEST_F(PrescanTest, GreyClassesNeedNoPalette) {
    // The strip lies far beyond the end of the file: nothing may read it.
    TempDir dir;
    const std::string path = dir.file("grey.tif");
    write_file(path, build_tiff(4, 4, 1, 1, std::vector<uint8_t>(16, 7), 4, 900000));
    const PrescanRun run = run_prescan(path);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST_F(PrescanTest, FailuresReleaseEverything) {
    TempDir dir;
    // A file that is not there: the message on standard output.
    PrescanRun run = run_prescan(dir.file("missing.tif"));
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.out, "指定されたﾌｧｲﾙが見付からないか、TIFFﾌｧｲﾙではありません\n" + dir.file("missing.tif") +
                           ": No such file or directory\n");

    // YCbCr of four samples has no class: no marks, and the reason.
    const std::string ycbcr = dir.file("ycbcr.tif");
    write_file(ycbcr, build_tiff(2, 2, 6, 4, std::vector<uint8_t>(16, 1), 2));
    run = run_prescan(ycbcr);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "(ORTOLAN v1.29.1) この形式のTIFFには対応していません\n");
}

TEST_F(PrescanTest, EveryAllocationFailureIsReleased) {
    // An LZW image, so that one allocation (the string table) comes after
    // the progress marks. Every allocation in turn fails; each run gives
    // -1 or, where the kit can do without, 0, and every -1 says why.
    require_tool("tiffcp");
    TempDir dir;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 2 * 20; ++i) pixels.insert(pixels.end(), {uint8_t(i * 6), uint8_t(i * 3), 50});
    const std::string plain = dir.file("plain.tif");
    write_file(plain, build_tiff(2, 20, 2, 3, pixels, 20));
    const std::string lzw = dir.file("lzw.tif");
    ASSERT_EQ(run_program({"tiffcp", "-c", "lzw", plain, lzw}).status, 0);

    bool failed_after_marks = false;
    for (int n = 1; n <= 80; ++n) {
        reset_kit_state();
        kit_fail_allocation_after(n);
        const PrescanRun run = run_prescan(lzw);
        kit_fail_allocation_after(0);
        SCOPED_TRACE(testing::Message() << "allocation " << n << ": " << run.err);
        EXPECT_TRUE(run.result == 0 || run.result == -1);
        EXPECT_EQ(reduction_state().candidates, nullptr);
        EXPECT_EQ(live_tag_values(), 0);
        const bool marks = run.err.find("..\b\b") != std::string::npos;
        if (run.result == -1) {
            EXPECT_NE(run.err.find("(ORTOLAN v1.29.1) "), std::string::npos);
        }
        if (marks && run.result == -1) {
            failed_after_marks = true;
            EXPECT_EQ(run.err.find("Color Compressing"), std::string::npos);
        }
    }
    EXPECT_TRUE(failed_after_marks);
}

TEST_F(PrescanTest, GammaIsAlwaysTwoPointTwo) {
    // Gamma 2.2 turns sample 1 into 2 (1.0 would keep it); the loaded curve
    // sends 1 to 0 and 2 to 255, so the palette shows which gamma was used.
    TempDir dir;
    load_config(dir, "CR 4\nCG 4\nCB 4\ntable 4\n1 0\n2 255\nendtbl\n");
    const std::string path = dir.file("dark.tif");
    write_file(path, build_tiff(4, 4, 2, 3, std::vector<uint8_t>(48, 1), 4));
    const PrescanRun run = run_prescan(path);
    ASSERT_EQ(run.result, 0) << run.out << run.err;
    const PaletteColour& c = reduction_palette()[inverse_colour_map(0xFFF) & 15];
    EXPECT_EQ(c.red, 15);
    EXPECT_EQ(c.green, 15);
    EXPECT_EQ(c.blue, 15);
}

}  // namespace
