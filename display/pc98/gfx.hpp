// The emulated PC-98 graphics screen: four bit planes of 640 x 400 pixels,
// a 16-entry palette of 4-bit components, the plot cache, and whether the
// graphics and text screens are shown. Nothing else reads or writes the planes.
#pragma once

#include <cstdint>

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
