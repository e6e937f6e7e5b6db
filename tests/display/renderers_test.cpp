// The grey and one-pass renderers on the common row frame, and the end of
// display.
#include <gtest/gtest.h>

#include <functional>

#include "tests/display/display_fixture.hpp"

namespace {

struct Colour {
    uint8_t r, g, b;
};

class RendererTest : public DisplayTest {
   protected:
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
