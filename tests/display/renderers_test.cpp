// The grey and one-pass renderers on the common row frame, and the end of
// display.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "colour/colour_state.hpp"
#include "tests/display/display_fixture.hpp"

namespace {

struct Colour {
    uint8_t r, g, b;
};

class RendererTest : public DisplayTest {
   protected:
    // place() for a file that gives an Orientation.
    int16_t place_oriented(uint16_t width, uint16_t length, uint16_t orientation) {
        if (file_) close_tiff(file_);
        TiffBuilder b;
        b.shorts(TAG_IMAGE_WIDTH, {width});
        b.shorts(TAG_IMAGE_LENGTH, {length});
        b.shorts(TAG_ORIENTATION, {orientation});
        const std::string path = dir_.file("oriented.tif");
        write_file(path, b.build());
        file_ = open_tiff(path.c_str(), OPEN_READ);
        EXPECT_NE(file_, nullptr);
        if (!file_) return -2;
        EXPECT_GE(read_directory(*file_, 1), 2);
        file_->image_width = width;
        file_->image_length = length;
        display_geometry()->image_width = width;
        display_geometry()->image_length = length;
        return compute_geometry(*file_);
    }

    // Draws a width x length image of one colour at the top left and flushes
    // the plot cache.
    void draw_uniform(BeginOp begin, RowOp row, int width, int length, Colour c) {
        set_display_settings({.centring_enabled = 0});
        ASSERT_EQ(begin(), 0);
        ASSERT_EQ(place(static_cast<uint16_t>(width), static_cast<uint16_t>(length)), 0);
        const std::vector<uint8_t> pixels = uniform_row(width, c.r, c.g, c.b);
        for (int a = 0; a < length; ++a)
            row(static_cast<uint16_t>(a), static_cast<uint16_t>(width), pixels.data());
        gfx_plot(0, 401, 0);
    }
};

// Rows of one bit a pixel summed from their bits draw the screen their RGB
// rows draw, in each renderer, both bit orders, widths that are and are not
// whole bytes, several source rows a screen row and fewer, mirrored, and
// with RGB rows and bit rows sharing a screen row.
TEST_F(RendererTest, BitRowsDrawAsTheirRgbRows) {
    struct Renderer {
        const char* name;
        BeginOp begin;
        RowOp row;
    };
    const Renderer renderers[] = {{"grey", grey_begin, grey_row},
                                  {"one pass", one_pass_begin, one_pass_row},
                                  {"two pass", two_pass_begin, two_pass_row}};
    struct Size {
        uint16_t width, length;
        uint16_t orientation;
    };
    const Size sizes[] = {{13, 7, 1}, {64, 900, 1}, {1727, 2200, 1}, {333, 41, 2}};
    const uint8_t colour_pairs[][6] = {{0, 0, 0, 255, 255, 255}, {250, 5, 128, 10, 200, 30}};
    std::mt19937 random(7);
    for (const Renderer& r : renderers)
        for (const Size& size : sizes)
            for (const uint8_t* colours : colour_pairs)
                for (bool low_first : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << r.name << ", " << size.width << " x " << size.length << ", orientation "
                                 << size.orientation << (low_first ? ", low bit first" : ""));
                    const uint32_t row_bytes = (size.width + 7u) / 8;
                    std::vector<std::vector<uint8_t>> bits(size.length, std::vector<uint8_t>(row_bytes));
                    for (auto& row : bits)
                        for (uint8_t& byte : row) byte = static_cast<uint8_t>(random() & random());
                    std::vector<uint8_t> screens[2];
                    for (int way = 0; way < 2; ++way) {
                        reset_colour_state();
                        pc98_reset();
                        ASSERT_EQ(drivers_init(r.begin, r.row, display_end), 0);
                        set_display_settings({.centring_enabled = 1});
                        ASSERT_EQ(r.begin(), 0);
                        if (r.row == two_pass_row) {
                            TwoPassTables& t = two_pass_tables();
                            for (int i = 0; i < 16; ++i)
                                for (int k = 0; k < 3; ++k)
                                    t.palette8[i][k] = static_cast<int16_t>((i * (k + 5) * 17) % 256);
                            for (int code = 0; code < 4096; ++code)
                                t.inverse_map[code] = static_cast<uint8_t>((code * 7) % 16);
                        }
                        ASSERT_EQ(place_oriented(size.width, size.length, size.orientation), 0);
                        const RowOp row = picture_row_op(r.row);
                        const BitsRowOp bits_row = bits_row_op(row);
                        ASSERT_NE(bits_row, nullptr);
                        std::vector<uint8_t> rgb(3 * size_t{size.width});
                        for (uint16_t a = 0; a < size.length; ++a) {
                            // The second way takes every third row as RGB.
                            if (way == 1 && a % 3 != 1) {
                                bits_row(a, size.width, bits[a].data(), low_first, colours);
                                continue;
                            }
                            for (uint32_t x = 0; x < size.width; ++x) {
                                const uint32_t bit = low_first ? x % 8 : 7 - x % 8;
                                const uint8_t* c = colours + 3 * ((bits[a][x / 8] >> bit) & 1u);
                                std::copy(c, c + 3, rgb.begin() + 3 * x);
                            }
                            row(a, size.width, rgb.data());
                        }
                        gfx_plot(0, 401, 0);
                        for (int y = 0; y < 400; ++y)
                            for (int x = 0; x < 640; ++x) screens[way].push_back(pc98_pixel(x, y));
                        drivers_release();
                    }
                    ASSERT_EQ(screens[0], screens[1]);
                }
    // A renderer the bits do not know, and a picture gathered before it is drawn.
    EXPECT_EQ(bits_row_op(nullptr), nullptr);
}

struct IndexCase {
    const char* name;
    bool grey;
    Colour colour;
    std::function<int(int y, int i)> expected;
};

class IndexTable : public RendererTest, public ::testing::WithParamInterface<IndexCase> {};

// The one-pass thresholds written out, [y % 4][i % 4].
constexpr int THRESHOLD[4][4] = {
    {8, 136, 40, 168}, {200, 72, 232, 104}, {56, 184, 24, 152}, {248, 120, 216, 88}};

TEST_P(IndexTable, EveryDitherPosition) {
    const IndexCase& c = GetParam();
    if (c.grey) {
        draw_uniform(grey_begin, grey_row, 8, 8, c.colour);
    } else {
        draw_uniform(one_pass_begin, one_pass_row, 8, 8, c.colour);
    }
    for (int y = 0; y < 8; ++y) {
        for (int i = 0; i < 8; ++i) EXPECT_EQ(pc98_pixel(i, y), c.expected(y, i)) << "y " << y << " i " << i;
    }
    EXPECT_EQ(pc98_pixel(8, 0), 0);  // right of the picture
    EXPECT_EQ(pc98_pixel(0, 8), 0);  // below it
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexTable,
    ::testing::Values(IndexCase{"grey_white", true, {255, 255, 255}, [](int, int) { return 15; }},
                      IndexCase{"grey_black", true, {0, 0, 0}, [](int, int) { return 0; }},
                      // 7 where the 2 x 2 offset is 0 (even row, even column), 8 elsewhere.
                      IndexCase{"grey_127",
                                true,
                                {127, 127, 127},
                                [](int y, int i) { return (y % 2 == 0 && i % 2 == 0) ? 7 : 8; }},
                      IndexCase{"grey_128", true, {128, 128, 128}, [](int, int) { return 8; }},
                      // 14 reaches 16 only with the offsets 2 and 3, both in odd columns.
                      IndexCase{"grey_14", true, {14, 14, 14}, [](int, int i) { return i % 2 == 1 ? 1 : 0; }},
                      // (40 + 2) / 16 + (80 + 2) / 16 + (250 + 2) / 16 at offset 2 = 2 + 5 + 15, / 3 = 7.
                      IndexCase{"grey_mixed",
                                true,
                                {40, 80, 250},
                                [](int y, int i) {
                                    const int d = (y % 2 == 0) ? (i % 2 == 0 ? 0 : 2) : (i % 2 == 0 ? 1 : 3);
                                    return (std::min(40 + d, 255) / 16 + std::min(80 + d, 255) / 16 +
                                            std::min(250 + d, 255) / 16) /
                                           3;
                                }},
                      IndexCase{"one_pass_white", false, {255, 255, 255}, [](int, int) { return 15; }},
                      IndexCase{"one_pass_black", false, {0, 0, 0}, [](int, int) { return 0; }},
                      IndexCase{"one_pass_red_is_dark", false, {255, 0, 0}, [](int, int) { return 2; }},
                      IndexCase{"one_pass_yellow", false, {255, 255, 0}, [](int, int) { return 14; }},
                      IndexCase{"one_pass_128",
                                false,
                                {128, 128, 128},
                                [](int y, int i) { return THRESHOLD[y % 4][i % 4] < 128 ? 15 : 0; }},
                      // Blue 150 above a threshold sets blue and brightness; the mean 50 keeps blue alone.
                      IndexCase{"one_pass_dark_blue",
                                false,
                                {0, 0, 150},
                                [](int y, int i) { return THRESHOLD[y % 4][i % 4] < 150 ? 1 : 0; }}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

TEST_F(RendererTest, BeginSetsScreenAndPalette) {
    RecordingObserver observer;
    set_screen_observer(&observer);
    gfx_plot(0, 0, 15);
    gfx_plot(8, 0, 0);  // leaves something on the planes for the clear
    ASSERT_EQ(grey_begin(), 0);
    EXPECT_EQ(pc98_pixel(0, 0), 0);
    EXPECT_EQ(pc98_screen().hardware_palette[7].green, 7);
    EXPECT_EQ(observer.started, 1);
    ASSERT_EQ(one_pass_begin(), 0);
    EXPECT_EQ(pc98_screen().hardware_palette[10].red, 15);
    ASSERT_EQ(place(640, 400), 0);  // the begin operation set the screen size
    EXPECT_EQ(display_geometry()->picture_width, 640);
}

TEST_F(RendererTest, EmptyColumnsTakeTheirLeftNeighbourOrBlack) {
    // Two source columns (white, then grey 128) spread over more screen
    // columns by an aspect below 1. An empty cell copies its left neighbour
    // when that one has a pixel of its own, else it is black; the last
    // column of the picture is black.
    struct Spread {
        uint32_t y_resolution;
        std::vector<int> expected;
    };
    // clang-format off
    const Spread cases[] = {
        {2, {15, 15, 8, 0}},          // cells 0 and 2 hold the pixels
        {3, {15, 15, 0, 8, 8, 0}},    // cells 0 and 3
    };
    // clang-format on
    for (const Spread& c : cases) {
        pc98_reset();
        set_display_settings({.centring_enabled = 0});
        ASSERT_EQ(grey_begin(), 0);
        ASSERT_EQ(place(2, 1, Resolution{1, 1}, Resolution{c.y_resolution, 1}), 0);
        ASSERT_EQ(display_geometry()->picture_width, static_cast<int16_t>(c.expected.size()));
        const std::vector<uint8_t> row{255, 255, 255, 128, 128, 128};
        grey_row(0, 2, row.data());
        gfx_plot(0, 401, 0);
        for (size_t x = 0; x < c.expected.size(); ++x) {
            EXPECT_EQ(pc98_pixel(static_cast<int>(x), 0), c.expected[x])
                << "1/" << c.y_resolution << " x " << x;
        }
    }
}

TEST_F(RendererTest, SharedScreenRowIsDrawnOnceWithItsLastSourceRow) {
    // 1280 x 400 on 640 x 200 from row 100: source rows 1 and 2 make screen row 101.
    RecordingObserver observer;
    ASSERT_EQ(grey_begin(), 0);
    ASSERT_EQ(place(1280, 400), 0);
    const std::vector<uint8_t> white = uniform_row(1280, 255, 255, 255);
    const std::vector<uint8_t> black = uniform_row(1280, 0, 0, 0);
    grey_row(0, 1280, white.data());
    set_screen_observer(&observer);
    const uint16_t cache_offset = pc98_screen().plot_cache_offset;

    grey_row(1, 1280, black.data());
    EXPECT_EQ(observer.stores, 0);
    EXPECT_EQ(pc98_screen().plot_cache_offset, cache_offset);
    EXPECT_EQ(accum_row()[10].count, 2u);  // row 1 waits in the accumulation row

    grey_row(2, 1280, white.data());
    EXPECT_EQ(observer.stores, 80);  // the last byte of row 100 and 79 of row 101
    EXPECT_EQ(accum_row()[10].count, 0u);
    gfx_plot(0, 401, 0);
    for (int x = 0; x < 640; ++x) {
        ASSERT_EQ(pc98_pixel(x, 100), 15) << x;
        ASSERT_EQ(pc98_pixel(x, 101), 8) << x;  // the mean 127 on an odd row
        ASSERT_EQ(pc98_pixel(x, 102), 0) << x;
    }
    // A row index past the image length is not drawn.
    grey_row(400, 1280, white.data());
    grey_row(0xFFFF, 1280, white.data());
    EXPECT_EQ(pc98_screen().plot_cache_offset, 32080);
}

class DisplayEndTest : public RendererTest {
   protected:
    void SetUp() override {
        RendererTest::SetUp();
        calls_ = 0;
        replies_ = {};
        set_screen_observer(&observer_);
    }
    static uint16_t scripted_key() {
        ++calls_;
        if (replies_.empty()) return 13;
        const uint16_t key = replies_.front();
        replies_.erase(replies_.begin());
        return key;
    }
    std::string run_end() {
        testing::internal::CaptureStderr();
        EXPECT_EQ(display_end(), 0);
        return testing::internal::GetCapturedStderr();
    }

    RecordingObserver observer_;
    static inline int calls_ = 0;
    static inline std::vector<uint16_t> replies_;
};

TEST_F(DisplayEndTest, FlushesBeepsAndWaitsForAKey) {
    gfx_plot(639, 399, 11);
    replies_ = {0, 0, 'x'};
    set_key_check(scripted_key, 0);
    EXPECT_EQ(run_end(), "\a\n");
    EXPECT_EQ(pc98_pixel(639, 399), 11);
    EXPECT_EQ(calls_, 3);
    EXPECT_EQ(observer_.events, (std::vector<char>{'d', 'h', 's'}));
    EXPECT_TRUE(pc98_screen().text_shown);
}

TEST_F(DisplayEndTest, AfterAFailedLoadItDoesNotWait) {
    gfx_plot(5, 5, 3);
    set_key_check(scripted_key, 0);
    set_kit_status(-1);
    EXPECT_EQ(run_end(), "\a\n");
    EXPECT_EQ(pc98_pixel(5, 5), 3);
    EXPECT_EQ(calls_, 0);
    EXPECT_EQ(observer_.events, (std::vector<char>{'d'}));
    EXPECT_TRUE(pc98_screen().text_shown);
}

TEST_F(DisplayEndTest, WithoutAKeyCheckItDoesNotWait) {
    set_key_check(nullptr, 0);
    EXPECT_EQ(run_end(), "\a\n");
    EXPECT_EQ(observer_.done, 1);
    EXPECT_EQ(observer_.events, (std::vector<char>{'d', 'h', 's'}));
}

}  // namespace
