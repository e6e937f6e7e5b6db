// The emulated graphics screen. The planes are written only by the plot
// cache (one plain store per plane when the cache moves to another byte)
// and by gfx_clear; they are never read back while drawing.
#include "display/pc98/gfx.hpp"

namespace {

Pc98Screen g_screen;
ScreenObserver* g_observer = nullptr;

constexpr uint16_t CACHE_EMPTY = 0xFFFF;
constexpr uint16_t BYTES_PER_LINE = 80;

// One palette entry as the four port writes leave it: index, green, red,
// blue, each the low 4 bits.
void write_hardware_entry(uint16_t index) {
    const PaletteEntry& shadow = g_screen.palette_shadow[index & 0x0F];
    PaletteEntry& hardware = g_screen.hardware_palette[index & 0x0F];
    hardware.green = shadow.green & 0x0F;
    hardware.red = shadow.red & 0x0F;
    hardware.blue = shadow.blue & 0x0F;
}

// Stores the four cached bytes at the cache's offset. An offset past the
// planes (the flushing plot at (0, 401)) has no screen memory behind it,
// so those bytes are dropped.
void store_cache() {
    const uint16_t offset = g_screen.plot_cache_offset;
    if (offset >= PLANE_BYTES) return;
    for (int k = 0; k < 4; ++k) g_screen.planes[k][offset] = g_screen.plot_cache[k];
    if (g_observer) g_observer->bytes_stored();
}

}  // namespace

// clang-format off
const PaletteEntry COLOUR16_PALETTE[16] = {
    {0, 0, 0},  {0, 0, 7},  {7, 0, 0},  {7, 0, 7},   {0, 7, 0},   {0, 7, 7},   {7, 7, 0},   {7, 7, 7},
    {1, 1, 1},  {1, 1, 15}, {15, 1, 1}, {15, 1, 15}, {1, 15, 1}, {1, 15, 15}, {15, 15, 1}, {15, 15, 15},
};
// clang-format on

const Pc98Screen& pc98_screen() { return g_screen; }

void pc98_reset() { g_screen = Pc98Screen{}; }

uint8_t pc98_pixel(int x, int y) {
    if (x < 0 || x >= SCREEN_WIDTH || y < 0 || y >= SCREEN_HEIGHT) return 0;
    const int offset = y * BYTES_PER_LINE + x / 8;
    const int shift = 7 - (x & 7);
    uint8_t index = 0;
    for (int k = 0; k < 4; ++k)
        index |= static_cast<uint8_t>(((g_screen.planes[k][offset] >> shift) & 1) << k);
    return index;
}

void set_screen_observer(ScreenObserver* observer) { g_observer = observer; }

void gfx_picture_done() {
    if (g_observer) g_observer->picture_done();
}

// There is no retrace to wait for on the emulated screen.
void gfx_wait_vsync() {}

void gfx_start() {
    gfx_wait_vsync();
    g_screen.graphics_on = true;  // 640 x 400, colour, 16-colour analog mode
    if (g_observer) g_observer->graphics_started();
}

void gfx_init_palette(uint16_t grey) {
    gfx_start();
    for (uint8_t i = 0; i < 16; ++i) {
        g_screen.palette_shadow[i] = grey == 1 ? PaletteEntry{i, i, i} : COLOUR16_PALETTE[i];
    }
    gfx_load_palette();
}

void gfx_load_palette() {
    for (uint16_t i = 0; i < 16; ++i) write_hardware_entry(i);
    if (g_observer) g_observer->palette_changed();
}

void gfx_set_palette_entry(uint16_t index, uint16_t red, uint16_t green, uint16_t blue) {
    PaletteEntry& shadow = g_screen.palette_shadow[index & 0x0F];
    shadow.red = static_cast<uint8_t>(red & 0xFF);
    shadow.green = static_cast<uint8_t>(green & 0xFF);
    shadow.blue = static_cast<uint8_t>(blue & 0xFF);
    write_hardware_entry(index);
    if (g_observer) g_observer->palette_changed();
}

void gfx_clear() {
    for (auto& plane : g_screen.planes) {
        for (uint8_t& byte : plane) byte = 0;
    }
}

void gfx_plot(uint16_t x, uint16_t y, uint16_t colour) {
    const uint16_t offset = static_cast<uint16_t>(y * BYTES_PER_LINE + x / 8);
    if (offset != g_screen.plot_cache_offset) {
        if (g_screen.plot_cache_offset != CACHE_EMPTY) store_cache();
        for (uint8_t& byte : g_screen.plot_cache) byte = 0;
        g_screen.plot_cache_offset = offset;
    }
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
    // Branch-free: plane k gets the mask when colour bit k is set.
    for (int k = 0; k < 4; ++k) {
        g_screen.plot_cache[k] |= static_cast<uint8_t>(mask & -((colour >> k) & 1u));
    }
}

void text_display_off() {
    g_screen.text_shown = false;
    if (g_observer) g_observer->text_hidden();
}

void text_display_on() {
    g_screen.text_shown = true;
    if (g_observer) g_observer->text_shown();
}
