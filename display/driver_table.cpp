// The driver table: which begin, row and end operations draw each image
// class, and the module settings beside it (screen size, key check, gamma,
// the run's display settings). The module's whole state lives here.
#include "display/display.hpp"
#include "display/display_state.hpp"
#include "kit/alloc.hpp"

namespace {

constexpr int DRIVER_ENTRIES = 16;  // indexed by ImageClass; entry 0 stays empty

constinit DisplayState g_display;

}  // namespace

DisplayState& display_state() { return g_display; }

// The record is assigned from a fresh one field by field, so what it held
// is freed and every field takes the value its declaration gives it.
void reset_display_state() { g_display = DisplayState{}; }

void set_display_settings(const DisplaySettings& settings) { g_display.settings = settings; }

ModeDriver* driver_table() { return g_display.driver_table.get(); }
DisplayGeometry* display_geometry() { return g_display.geometry.get(); }
KeyCheck key_check() { return g_display.key_check; }
uint16_t abort_key() { return g_display.abort_key; }

int16_t drivers_init(BeginOp begin, RowOp row, EndOp end) {
    reset_display_state();
    g_display.driver_table = kit_alloc_array<ModeDriver>(DRIVER_ENTRIES);
    if (!g_display.driver_table) return -1;
    g_display.geometry = kit_new<DisplayGeometry>();
    if (!g_display.geometry) {
        g_display.driver_table.reset();
        return -1;
    }
    for (int i = 1; i < DRIVER_ENTRIES; ++i) g_display.driver_table[i] = ModeDriver{begin, row, end};
    set_display_gamma(2.2);
    return 0;
}

int16_t driver_set(int16_t index, BeginOp begin, RowOp row, EndOp end) {
    if (index < 1 || index >= DRIVER_ENTRIES) return -1;
    if (!g_display.driver_table) return -1;
    ModeDriver& entry = g_display.driver_table[index];
    if (begin) entry.begin = begin;
    if (row) entry.row = row;
    if (end) entry.end = end;
    return 0;
}

void set_screen_size(uint16_t width, uint16_t height) {
    g_display.screen_width = width;
    g_display.screen_height = height;
}

void set_key_check(KeyCheck check, uint16_t key) {
    g_display.key_check = check;
    if (key != 0) g_display.abort_key = key;
}

void set_display_gamma(double gamma) {
    if (g_display.geometry) g_display.geometry->gamma = gamma;
}

void drivers_release() { reset_display_state(); }
