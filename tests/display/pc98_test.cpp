// The emulated screen: plot cache, planes, palettes, text screen switches.
#include <gtest/gtest.h>

#include "display/pc98/gfx.hpp"
#include "tests/display/display_fixture.hpp"

namespace {

// Checks the emulated screen by plotting pixels and reading back both the raw state and the pixels
// seen on the planes. Plots gather in a cache for one byte, eight pixels wide over four planes,
// and reach the planes when a later plot lands in another byte. The tests therefore end a drawing
// with a plot elsewhere before they read pixels. Each test starts from a reset screen with a fresh
// recording observer, which is detached in TearDown because the fixture that owns it is about to
// be destroyed.
class Pc98Test : public ::testing::Test {
   protected:
    void SetUp() override {
        pc98_reset();
        set_screen_observer(&observer_);
    }
    void TearDown() override { set_screen_observer(nullptr); }

    static bool planes_blank() {
        for (const auto& plane : pc98_screen().planes) {
            for (uint8_t byte : plane) {
                if (byte != 0) return false;
            }
        }
        return true;
    }

    RecordingObserver observer_;
};

TEST_F(Pc98Test, ByteReachesPlanesOnlyWhenCacheMovesOn) {
    for (uint16_t x = 8; x < 16; ++x) gfx_plot(x, 2, 15);
    EXPECT_TRUE(planes_blank());
    EXPECT_EQ(pc98_pixel(8, 2), 0);
    EXPECT_EQ(observer_.stores, 0);

    gfx_plot(16, 2, 1);  // next byte
    // A row is 80 bytes of eight pixels, so pixels 8 to 15 of row 2 share byte 161.
    const int offset = 2 * 80 + 1;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pc98_screen().planes[k][offset], 0xFF) << "plane " << k;
    for (int x = 8; x < 16; ++x) EXPECT_EQ(pc98_pixel(x, 2), 15);
    EXPECT_EQ(pc98_pixel(16, 2), 0);  // still in the cache
    EXPECT_EQ(observer_.stores, 1);
}

TEST_F(Pc98Test, CachedBitsFollowColourBitsAndMask) {
    gfx_plot(3, 0, 5);
    const Pc98Screen& s = pc98_screen();
    EXPECT_EQ(s.plot_cache_offset, 0);
    // Pixel 3 is mask 0x80 >> 3 = 0x10, and colour 5 is binary 0101, so planes 0 and 2 get the
    // bit.
    EXPECT_EQ(s.plot_cache[0], 0x10);
    EXPECT_EQ(s.plot_cache[1], 0x00);
    EXPECT_EQ(s.plot_cache[2], 0x10);
    EXPECT_EQ(s.plot_cache[3], 0x00);

    gfx_plot(7, 0, 0x1F8);  // bits above bit 3 are ignored: colour 8
    EXPECT_EQ(s.plot_cache[3], 0x01);
    EXPECT_EQ(s.plot_cache[0], 0x10);
}

TEST_F(Pc98Test, StoreReplacesWholeByteAndUnplottedPixelsBecomeBlack) {
    // A byte already on the planes is replaced, not merged, when the cache
    // stores it again: its unplotted pixels become colour 0.
    for (uint16_t x = 0; x < 8; ++x) gfx_plot(x, 0, 9);
    gfx_plot(8, 0, 0);
    EXPECT_EQ(pc98_pixel(2, 0), 9);
    gfx_plot(1, 0, 6);
    // A plot in a distant byte pushes byte 0 out of the cache a second time, now holding pixel 1
    // alone.
    gfx_plot(639, 399, 0);
    EXPECT_EQ(pc98_pixel(1, 0), 6);
    for (int x : {0, 2, 7}) EXPECT_EQ(pc98_pixel(x, 0), 0) << x;
}

TEST_F(Pc98Test, FlushingPlotStaysOffScreen) {
    gfx_plot(639, 399, 12);
    // Row 401 starts at 401 * 80 = 32080, past the 400 * 80 = 32000 bytes of a plane, so this plot
    // forces the last visible byte out without drawing anything. Other tests use it as their
    // flush.
    gfx_plot(0, 401, 0);  // offset 32080
    EXPECT_EQ(pc98_pixel(639, 399), 12);
    EXPECT_EQ(pc98_screen().plot_cache_offset, 32080);
    // Moving on from the off-screen byte has no screen memory to store into.
    const int stores = observer_.stores;
    gfx_plot(0, 0, 3);
    EXPECT_EQ(observer_.stores, stores);
    EXPECT_EQ(pc98_pixel(639, 399), 12);
    EXPECT_EQ(pc98_pixel(0, 0), 0);
}

TEST_F(Pc98Test, PaletteInitialisation) {
    gfx_init_palette(1);
    const Pc98Screen& s = pc98_screen();
    EXPECT_TRUE(s.graphics_on);
    EXPECT_EQ(observer_.started, 1);
    EXPECT_GE(observer_.palettes, 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(s.palette_shadow[i].red, i);
        EXPECT_EQ(s.palette_shadow[i].green, i);
        EXPECT_EQ(s.hardware_palette[i].blue, i);
    }

    gfx_init_palette(0);
    // Entry 9 is entry 1 plus 8: blue 7 becomes 2 * 7 + 1 = 15, while red and green go from 0 to
    // 1.
    EXPECT_EQ(s.hardware_palette[9].red, 1);
    EXPECT_EQ(s.hardware_palette[9].green, 1);
    EXPECT_EQ(s.hardware_palette[9].blue, 15);
    // Bit 0 blue, bit 1 red, bit 2 green at level 7; the bright half doubles
    // each component and adds one.
    for (int i = 0; i < 8; ++i) {
        const PaletteEntry& dark = s.hardware_palette[i];
        const PaletteEntry& bright = s.hardware_palette[i + 8];
        EXPECT_EQ(dark.blue, (i & 1) ? 7 : 0) << i;
        EXPECT_EQ(dark.red, (i & 2) ? 7 : 0) << i;
        EXPECT_EQ(dark.green, (i & 4) ? 7 : 0) << i;
        EXPECT_EQ(bright.red, 2 * dark.red + 1) << i;
        EXPECT_EQ(bright.green, 2 * dark.green + 1) << i;
        EXPECT_EQ(bright.blue, 2 * dark.blue + 1) << i;
    }
}

TEST_F(Pc98Test, PaletteEntryKeepsLowByteAndHardwareLowFourBits) {
    gfx_init_palette(0);
    const int before = observer_.palettes;
    gfx_set_palette_entry(3, 18, 0, 255);
    const Pc98Screen& s = pc98_screen();
    // 18 is 0x12, whose low four bits are 2; the shadow keeps the full byte 18.
    EXPECT_EQ(s.hardware_palette[3].red, 2);
    EXPECT_EQ(s.hardware_palette[3].green, 0);
    EXPECT_EQ(s.hardware_palette[3].blue, 15);
    EXPECT_EQ(s.palette_shadow[3].red, 18);
    EXPECT_EQ(s.palette_shadow[3].blue, 255);
    EXPECT_EQ(observer_.palettes, before + 1);
    gfx_set_palette_entry(3, 0x1234, 0, 0);
    EXPECT_EQ(s.palette_shadow[3].red, 0x34);
    // Reloading the palette writes the shadow's low four bits again.
    gfx_load_palette();
    EXPECT_EQ(s.hardware_palette[3].red, 4);
}

TEST_F(Pc98Test, ClearBlanksPlanesButNotCache) {
    for (uint16_t x = 0; x < 8; ++x) gfx_plot(x, 5, 7);
    gfx_plot(8, 5, 7);
    gfx_clear();
    EXPECT_TRUE(planes_blank());
    EXPECT_EQ(pc98_screen().plot_cache[0], 0x80);  // pixel (8, 5) is still cached
    // Moving to row 6 stores the cached byte after the clear, so a pixel plotted before the clear
    // turns up on the blank screen.
    gfx_plot(0, 6, 0);
    EXPECT_EQ(pc98_pixel(8, 5), 7);
}

TEST_F(Pc98Test, TextScreenSwitches) {
    EXPECT_TRUE(pc98_screen().text_shown);
    text_display_off();
    EXPECT_FALSE(pc98_screen().text_shown);
    text_display_on();
    EXPECT_TRUE(pc98_screen().text_shown);
    gfx_picture_done();
    EXPECT_EQ(observer_.events, (std::vector<char>{'h', 's', 'd'}));
}

}  // namespace

// The monitors' view of the screen: every pixel plotted through the plot
// cache comes back in the index rows and the packed rows as pc98_pixel
// reads it, and the shown palette is each hardware component times 17.
TEST_F(Pc98Test, ScreenViewGivesWhatThePlanesHold) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (uint16_t y = 0; y < SCREEN_HEIGHT; ++y) {
        for (uint16_t x = 0; x < SCREEN_WIDTH; ++x) gfx_plot(x, y, static_cast<uint16_t>(next() & 15));
    }
    gfx_plot(0, 401, 0);  // the flushing plot
    for (uint16_t i = 0; i < 16; ++i) {
        gfx_set_palette_entry(i, static_cast<uint16_t>(next()), static_cast<uint16_t>(next()),
                              static_cast<uint16_t>(next()));
    }
    const Pc98Screen& screen = pc98_screen();
    uint8_t indices[SCREEN_WIDTH];
    uint8_t pairs[SCREEN_WIDTH / 2];
    int wrong = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        pc98_row_indices(screen, y, indices);
        pc98_row_pairs(screen, y, pairs);
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const int pair = x % 2 == 0 ? pairs[x / 2] >> 4 : pairs[x / 2] & 15;
            if (indices[x] != pc98_pixel(x, y) || pair != pc98_pixel(x, y)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    ShownColour shown[16];
    pc98_shown_palette(screen, shown);
    for (int i = 0; i < 16; ++i) {
        const PaletteEntry& e = screen.hardware_palette[i];
        EXPECT_EQ(shown[i].red, e.red * 17) << i;
        EXPECT_EQ(shown[i].green, e.green * 17) << i;
        EXPECT_EQ(shown[i].blue, e.blue * 17) << i;
    }
}
