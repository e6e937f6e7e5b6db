// The driver table: which begin, row and end operations draw each image
// class, and the module settings beside it (screen size, key check, gamma).
#include "display/display.hpp"
#include "display/display_state.hpp"
#include "kit/alloc.hpp"

namespace {

constexpr int DRIVER_ENTRIES = 16;  // indexed by ImageClass; entry 0 stays empty
constexpr uint16_t ESCAPE = 27;

DisplayState g_state;
DisplaySettings g_settings;

}  // namespace

DisplayState& display_state() { return g_state; }
DisplaySettings& display_settings() { return g_settings; }

ModeDriver* driver_table() { return g_state.driver_table.get(); }
DisplayGeometry* display_geometry() { return g_state.geometry.get(); }
KeyCheck key_check() { return g_state.key_check; }
uint16_t abort_key() { return g_state.abort_key; }
const uint16_t* column_map() { return g_state.column_map.get(); }
const uint16_t* row_map() { return g_state.row_map.get(); }
const AccumCell* accum_row()
{
    fold_column_sums();
    return g_state.accum_row.get();
}

namespace {

// The maps and the accumulation row of the last picture.
void release_geometry_buffers()
{
    g_state.column_map.reset();
    g_state.column_count = 0;
    g_state.run_end.reset();
    g_state.run_cell.reset();
    g_state.run_count = 0;
    g_state.row_map.reset();
    g_state.row_count = 0;
    g_state.accum_row.reset();
    g_state.accum_cells = 0;
    g_state.column_sums.reset();
    g_state.pending_rows = 0;
    g_state.pending_columns = 0;
}

}  // namespace

int16_t drivers_init(BeginOp begin, RowOp row, EndOp end)
{
    release_geometry_buffers();
    g_state.key_check = nullptr;
    g_state.abort_key = ESCAPE;

    g_state.driver_table = kit_alloc_array<ModeDriver>(DRIVER_ENTRIES);
    if (!g_state.driver_table) return -1;
    g_state.geometry = kit_new<DisplayGeometry>();
    if (!g_state.geometry) {
        g_state.driver_table.reset();
        return -1;
    }
    for (int i = 1; i < DRIVER_ENTRIES; ++i) g_state.driver_table[i] = ModeDriver{begin, row, end};
    set_display_gamma(2.2);
    return 0;
}

int16_t driver_set(int16_t index, BeginOp begin, RowOp row, EndOp end)
{
    if (index < 1 || index >= DRIVER_ENTRIES) return -1;
    if (!g_state.driver_table) return -1;
    ModeDriver& entry = g_state.driver_table[index];
    if (begin) entry.begin = begin;
    if (row) entry.row = row;
    if (end) entry.end = end;
    return 0;
}

void set_screen_size(uint16_t width, uint16_t height)
{
    g_state.screen_width = width;
    g_state.screen_height = height;
}

void set_key_check(KeyCheck check, uint16_t key)
{
    g_state.key_check = check;
    if (key != 0) g_state.abort_key = key;
}

void set_display_gamma(double gamma)
{
    if (g_state.geometry) g_state.geometry->gamma = gamma;
}

void drivers_release()
{
    release_geometry_buffers();
    g_state.geometry.reset();
    g_state.driver_table.reset();
}
