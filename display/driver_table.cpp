// The driver table: which begin, row and end operations draw each image
// class, and the module settings beside it (screen size, key check, gamma,
// the run's display settings). The module's whole state lives here.
#include "display/display.hpp"
#include "display/display_state.hpp"
#include "kit/alloc.hpp"

namespace {

constexpr int DRIVER_ENTRIES = 16;  // indexed by ImageClass; entry 0 stays empty

}  // namespace

namespace display_state_detail {
constinit DisplayState display;
}

// The record is assigned from a fresh one field by field, so what it held
// is freed and every field takes the value its declaration gives it.
void reset_display_state() { display_state() = DisplayState{}; }

void set_display_settings(const DisplaySettings& settings) { display_state().settings = settings; }

ModeDriver* driver_table() { return display_state().driver_table.get(); }
DisplayGeometry* display_geometry() { return display_state().geometry.get(); }
KeyCheck key_check() { return display_state().key_check; }
uint16_t abort_key() { return display_state().abort_key; }

int16_t drivers_init(BeginOp begin, RowOp row, EndOp end) {
    reset_display_state();
    display_state().driver_table = kit_alloc_array<ModeDriver>(DRIVER_ENTRIES);
    if (!display_state().driver_table) return -1;
    display_state().geometry = kit_new<DisplayGeometry>();
    if (!display_state().geometry) {
        display_state().driver_table.reset();
        return -1;
    }
    for (int i = 1; i < DRIVER_ENTRIES; ++i) display_state().driver_table[i] = ModeDriver{begin, row, end};
    set_display_gamma(2.2);
    return 0;
}

int16_t driver_set(int16_t index, BeginOp begin, RowOp row, EndOp end) {
    if (index < 1 || index >= DRIVER_ENTRIES) return -1;
    if (!display_state().driver_table) return -1;
    ModeDriver& entry = display_state().driver_table[index];
    if (begin) entry.begin = begin;
    if (row) entry.row = row;
    if (end) entry.end = end;
    return 0;
}

void set_screen_size(uint16_t width, uint16_t height) {
    display_state().screen_width = width;
    display_state().screen_height = height;
}

void set_key_check(KeyCheck check, uint16_t key) {
    display_state().key_check = check;
    if (key != 0) display_state().abort_key = key;
}

void set_display_gamma(double gamma) {
    if (display_state().geometry) display_state().geometry->gamma = gamma;
}

void drivers_release() { reset_display_state(); }
