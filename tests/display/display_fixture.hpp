// A clean display module and screen for each test, and a way to place a
// picture: a tiny TIFF carrying only the resolution tags, opened by the kit,
// with the image size filled in by hand.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "display/display.hpp"
#include "display/display_state.hpp"
#include "display/pc98/gfx.hpp"
#include "kit/alloc.hpp"
#include "kit/kit_state.hpp"
#include "tests/display/display_probe.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

struct Resolution {
    uint32_t numerator = 72;
    uint32_t denominator = 1;
};

// Counts what the screen reports to its observer, in order.
struct RecordingObserver : ScreenObserver {
    int started = 0, palettes = 0, stores = 0, done = 0;
    std::vector<char> events;  // 'd' done, 'h' hidden, 's' shown
    void graphics_started() override { ++started; }
    void palette_changed() override { ++palettes; }
    void bytes_stored() override { ++stores; }
    void picture_done() override {
        ++done;
        events.push_back('d');
    }
    void text_hidden() override { events.push_back('h'); }
    void text_shown() override { events.push_back('s'); }
};

class DisplayTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_kit_state();
        kit_fail_allocation_after(0);
        pc98_reset();
        set_screen_observer(nullptr);
        reset_display_state();
        ASSERT_EQ(drivers_init(one_pass_begin, one_pass_row, display_end), 0);
    }
    void TearDown() override {
        kit_fail_allocation_after(0);
        set_screen_observer(nullptr);
        reset_display_state();
        if (file_) close_tiff(file_);
        file_ = nullptr;
    }

    // Opens a TIFF with the given resolution tags and the given size, and
    // runs compute_geometry on it.
    int16_t place(uint16_t width, uint16_t length, std::optional<Resolution> x = std::nullopt,
                  std::optional<Resolution> y = std::nullopt) {
        if (file_) close_tiff(file_);
        file_ = nullptr;
        TiffBuilder b;
        b.shorts(TAG_IMAGE_WIDTH, {width});
        b.shorts(TAG_IMAGE_LENGTH, {length});
        if (x) b.rational(TAG_X_RESOLUTION, x->numerator, x->denominator);
        if (y) b.rational(TAG_Y_RESOLUTION, y->numerator, y->denominator);
        const std::string path = dir_.file("picture.tif");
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

    static std::vector<uint8_t> uniform_row(int width, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> row;
        for (int j = 0; j < width; ++j) row.insert(row.end(), {r, g, b});
        return row;
    }

    TempDir dir_;
    TiffFile* file_ = nullptr;
};

// A key check that reports a key at once, so that display_end returns.
inline uint16_t key_enter() { return 13; }
