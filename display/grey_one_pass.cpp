// The grey renderer (16 levels, 2 x 2 ordered dither), the one-pass
// renderer (eight colours dark and bright, 4 x 4 ordered dither per
// channel), and the end of display they share with the two-pass mode.
#include <ctime>

#include "display/display.hpp"
#include "display/display_state.hpp"
#include "display/row_frame.hpp"
#include "kit/console.hpp"

namespace {

// Added unscaled to 8-bit channel values, [screen row % 2][picture column % 2].
constexpr uint8_t BAYER_2X2[2][2] = {{0, 2}, {1, 3}};
// [screen row % 4][picture column % 4]
constexpr uint8_t BAYER_4X4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// 16 x m + 8 for each entry m of BAYER_4X4: the channel value above which a
// colour bit is set.
struct OnePassThresholds {
    uint16_t at[4][4];
};
constexpr OnePassThresholds ONE_PASS_THRESHOLD = [] {
    OnePassThresholds t{};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) t.at[y][x] = static_cast<uint16_t>(16 * BAYER_4X4[y][x] + 8);
    }
    return t;
}();

struct GreyShader {
    const uint8_t* offsets = nullptr;  // the BAYER_2X2 row of the screen row

    void begin_row(uint16_t y) { offsets = BAYER_2X2[y & 1]; }
    uint16_t index(int i, uint32_t r, uint32_t g, uint32_t b) const {
        const uint32_t d = offsets[i & 1];
        const uint32_t r4 = min255(r + d) >> 4;
        const uint32_t g4 = min255(g + d) >> 4;
        const uint32_t b4 = min255(b + d) >> 4;
        return static_cast<uint16_t>((r4 + g4 + b4) / 3);
    }
    void end_row(int) {}
    static uint32_t min255(uint32_t v) { return v < 255 ? v : 255; }
};

struct OnePassShader {
    const uint16_t* thresholds = nullptr;  // the threshold row of the screen row

    void begin_row(uint16_t y) { thresholds = ONE_PASS_THRESHOLD.at[y & 3]; }
    uint16_t index(int i, uint32_t r, uint32_t g, uint32_t b) const {
        r = r < 255 ? r : 255;
        g = g < 255 ? g : 255;
        b = b < 255 ? b : 255;
        const uint32_t t = thresholds[i & 3];
        // A channel above its threshold sets its colour bit (blue 1, red 2,
        // green 4) with the brightness bit 8; a dark mean keeps bits 0..2.
        uint32_t index = (b > t ? 9u : 0u) | (g > t ? 12u : 0u) | (r > t ? 10u : 0u);
        index &= (r + g + b) / 3 < 100 ? 7u : 15u;
        return static_cast<uint16_t>(index);
    }
    void end_row(int) {}
};

// Pause between polls of the final key wait, so that it does not spin.
void pause_briefly() {
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

int16_t grey_begin() {
    set_screen_size(SCREEN_WIDTH, SCREEN_HEIGHT);
    gfx_init_palette(1);
    gfx_clear();
    return 0;
}

void grey_row(uint16_t row, uint16_t count, const uint8_t* rgb_row) {
    GreyShader shader;
    render_source_row(row, count, rgb_row, shader, SCREEN_WIDTH);
}

void grey_bits_row(uint16_t row, uint16_t count, const uint8_t* bits, bool low_first,
                   const uint8_t* colours) {
    GreyShader shader;
    render_bits_row(row, count, bits, low_first, colours, shader, SCREEN_WIDTH);
}

int16_t one_pass_begin() {
    set_screen_size(SCREEN_WIDTH, SCREEN_HEIGHT);
    gfx_init_palette(0);
    gfx_clear();
    return 0;
}

void one_pass_row(uint16_t row, uint16_t count, const uint8_t* rgb_row) {
    OnePassShader shader;
    render_source_row(row, count, rgb_row, shader, SCREEN_WIDTH);
}

void one_pass_bits_row(uint16_t row, uint16_t count, const uint8_t* bits, bool low_first,
                       const uint8_t* colours) {
    OnePassShader shader;
    render_bits_row(row, count, bits, low_first, colours, shader, SCREEN_WIDTH);
}

int16_t display_end() {
    gfx_plot(0, 401, 0);  // off screen: stores the last byte of the picture
    gfx_picture_done();
    console_print(stderr, "\a\n");
    if (kit_status() != -1) {
        text_display_off();
        // Without a key check there is no keyboard to wait for, and a run
        // that shows nothing to a person does not wait.
        const KeyCheck check = key_check();
        if (check != nullptr && display_state().settings.key_wait != 0) {
            while (check() == 0) pause_briefly();
        }
        text_display_on();
    }
    return 0;
}
