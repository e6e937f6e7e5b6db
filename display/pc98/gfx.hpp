// The emulated PC-98 graphics screen: four bit planes of 640 x 400 pixels,
// a 16-entry palette of 4-bit components, the plot cache, and whether the
// graphics and text screens are shown. Nothing else reads or writes the planes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr int SCREEN_WIDTH = 640;
inline constexpr int SCREEN_HEIGHT = 400;
inline constexpr int PLANE_BYTES = 32000;  // 400 lines of 80 bytes

struct PaletteEntry {
    uint8_t red = 0, green = 0, blue = 0;  // 0..15
};

// The one-pass palette: eight colours, dark and bright.
extern const PaletteEntry COLOUR16_PALETTE[16];

struct Pc98Screen {
    uint8_t planes[4][PLANE_BYTES] = {};  // plane k holds colour bit k (0 blue, 1 red, 2 green, 3 bright)
    // The low byte of each component as last set; only its low 4 bits reach
    // the hardware palette below.
    PaletteEntry palette_shadow[16] = {};
    // What the analog palette shows: 0..15 per component. The monitors show
    // component v as v x 17.
    PaletteEntry hardware_palette[16] = {};
    uint8_t plot_cache[4] = {};
    uint16_t plot_cache_offset = 0xFFFF;  // 0xFFFF: empty
    bool graphics_on = false;
    bool text_shown = true;
};
// The screen, for the monitors that present it.
const Pc98Screen& pc98_screen();
// Puts the screen back to its power-on state (tests); the observer stays.
void pc98_reset();
// Colour index 0..15 of pixel (x, y) as the planes hold it.
uint8_t pc98_pixel(int x, int y);

// The screen as the monitors read it: a row of colour indices, and the
// palette as it shows in 8-bit components.
struct ShownColour {
    uint8_t red = 0, green = 0, blue = 0;  // 0..255: a hardware component v as v x 17
};
inline void pc98_shown_palette(const Pc98Screen& screen, ShownColour (&palette)[16]) {
    for (int i = 0; i < 16; ++i) {
        const PaletteEntry& e = screen.hardware_palette[i];
        palette[i] = {static_cast<uint8_t>((e.red & 0x0F) * 17), static_cast<uint8_t>((e.green & 0x0F) * 17),
                      static_cast<uint8_t>((e.blue & 0x0F) * 17)};
    }
}

namespace pc98_detail {
// A plane byte spread over the eight pixels it covers: byte j of the
// result (in memory order) is bit 7 - j of the plane byte, 0 or 1.
inline constexpr auto PLANE_SPREAD = [] {
    struct Table {
        uint64_t word[256] = {};
    } table;
    for (unsigned v = 0; v < 256; ++v) {
        for (unsigned j = 0; j < 8; ++j) {
            const unsigned lane = std::endian::native == std::endian::little ? j : 7 - j;
            table.word[v] |= static_cast<uint64_t>((v >> (7 - j)) & 1u) << (8 * lane);
        }
    }
    return table;
}();
}  // namespace pc98_detail

// Screen row y (0..399) as colour indices 0..15, left to right: colour bit
// k from plane k, the leftmost pixel of a byte in its top bit.
inline void pc98_row_indices(const Pc98Screen& screen, int y, uint8_t (&indices)[SCREEN_WIDTH]) {
    constexpr int BYTES = SCREEN_WIDTH / 8;
    const size_t line = static_cast<size_t>(y) * BYTES;
    const auto& spread = pc98_detail::PLANE_SPREAD.word;
    for (int b = 0; b < BYTES; ++b) {
        const uint64_t eight = spread[screen.planes[0][line + b]] | spread[screen.planes[1][line + b]] << 1 |
                               spread[screen.planes[2][line + b]] << 2 |
                               spread[screen.planes[3][line + b]] << 3;
        std::memcpy(indices + 8 * b, &eight, sizeof eight);
    }
}

// The same row as image files store 4-bit pixels: SCREEN_WIDTH / 2 bytes
// at `pairs`, two pixels a byte, the left one in the high nibble.
inline void pc98_row_pairs(const Pc98Screen& screen, int y, uint8_t* pairs) {
    constexpr int BYTES = SCREEN_WIDTH / 8;
    const size_t line = static_cast<size_t>(y) * BYTES;
    // Shifts by constants, which the compiler turns into vector code.
    for (int b = 0; b < BYTES; ++b) {
        const unsigned p0 = screen.planes[0][line + b], p1 = screen.planes[1][line + b];
        const unsigned p2 = screen.planes[2][line + b], p3 = screen.planes[3][line + b];
        for (int shift = 7; shift >= 1; shift -= 2) {
            const auto index = [&](int s) {
                return ((p0 >> s) & 1u) | ((p1 >> s) & 1u) << 1 | ((p2 >> s) & 1u) << 2 |
                       ((p3 >> s) & 1u) << 3;
            };
            *pairs++ = static_cast<uint8_t>(index(shift) << 4 | index(shift - 1));
        }
    }
}

// Told about what happens on the screen; the monitors implement it.
struct ScreenObserver {
    virtual ~ScreenObserver() = default;
    virtual void graphics_started() {}
    virtual void palette_changed() {}
    virtual void bytes_stored() {}  // the plot cache stored a byte into the planes
    virtual void picture_done() {}  // the end of display made its flushing plot
    virtual void text_hidden() {}
    virtual void text_shown() {}
};
void set_screen_observer(ScreenObserver* observer);
// Called by the end of display after its flushing plot, before any key wait.
void gfx_picture_done();

void gfx_wait_vsync();
void gfx_start();
void gfx_init_palette(uint16_t grey);
void gfx_load_palette();
void gfx_set_palette_entry(uint16_t index, uint16_t red, uint16_t green, uint16_t blue);
void gfx_clear();
void gfx_plot(uint16_t x, uint16_t y, uint16_t colour);
void text_display_off();
void text_display_on();
