// Pictures whose source rows do not reach the screen in its own order: an
// Orientation of 3 or 4 stores the picture from the bottom row up (3 also
// mirrored), 5 to 8 store it on its side, each source row a screen column.
// Their rows are summed into screen cells with the same maps a picture
// stored upright would have, screen row by screen row (3, 4) or screen
// column by screen column (5 to 8); each completed line's averaged colours
// go into a buffer of the screen's size, and once the rows are in, the
// buffer's rows are drawn in screen order through the driver's own row
// operation, one source pixel for each drawn cell. Every cell thus gets
// the colour it would get from the same picture stored upright, and the
// renderers (the two-pass error diffusion too) see the rows in the same
// order.
#include <cstring>
#include <utility>

#include "display/display.hpp"
#include "display/display_state.hpp"
#include "kit/alloc.hpp"

namespace {

// The averaged colour of a cell into its three bytes (black when empty).
void store_cell(const AccumCell& cell, uint8_t* out) {
    if (cell.count == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    out[0] = static_cast<uint8_t>(cell.red / cell.count);
    out[1] = static_cast<uint8_t>(cell.green / cell.count);
    out[2] = static_cast<uint8_t>(cell.blue / cell.count);
}

// Orientation 3 and 4: the rows come from the bottom up. They are summed as
// a picture drawn row by row sums them; a completed screen row is kept
// instead of drawn.
void gather_row(uint16_t a, uint16_t n, const uint8_t* rgb_row) {
    DisplayState& s = display_state();
    GatheredPicture& p = s.gathered;
    if (!p.active || !s.row_map || !s.accum_row || a >= s.row_count) return;
    add_row_to_column_sums(n, rgb_row);
    const uint16_t y = s.row_map[a];
    if (s.row_map[a + 1] == y) return;  // later source rows still belong to screen row y
    fold_column_sums();
    uint8_t* out = p.colours.get() + size_t{3} * p.cells * (y - p.first_row);
    const int x_offset = s.geometry->x_offset;
    for (uint32_t k = 0; k < p.cells; ++k, out += 3)
        store_cell(s.accum_row[p.replay_columns[k] - x_offset], out);
    clear_accum_row();
    ++p.lines_done;
}

// Orientation 5 to 8: source row a is (part of) a screen column. Its pixels
// are summed, run by run of those that share a screen row, into the column
// being summed; when the next source row goes to another screen column, the
// column's averaged colours are kept.
void gather_column(uint16_t a, uint16_t n, const uint8_t* rgb_row) {
    DisplayState& s = display_state();
    GatheredPicture& p = s.gathered;
    if (!p.active || !s.column_map || !s.run_end || !rgb_row || a >= s.row_count) return;
    const uint32_t pixels = n < s.column_count ? n : s.column_count;
    AccumCell* column = p.column.get();
    const uint16_t* run_end = s.run_end.get();
    const uint16_t* run_cell = s.run_cell.get();
    const uint8_t* bytes = rgb_row;
    uint32_t j = 0;
    for (uint32_t k = 0; k < s.run_count && j < pixels; ++k) {
        const uint32_t start = j;
        const uint32_t end = run_end[k] < pixels ? run_end[k] : pixels;
        uint32_t r = 0, g = 0, b = 0;
        for (const uint8_t* q = bytes + 3 * size_t{j}; j < end; ++j, q += 3) {
            r += q[0];
            g += q[1];
            b += q[2];
        }
        AccumCell& cell = column[run_cell[k]];
        cell.red += r;
        cell.green += g;
        cell.blue += b;
        cell.count += end - start;
    }

    const uint16_t x = s.column_map[a];
    if (s.column_map[a + 1] == x) return;  // later source rows still belong to screen column x
    const uint16_t place = p.slot[x - s.geometry->x_offset];
    if (place != NO_SLOT) {
        uint8_t* out = p.colours.get() + size_t{3} * place;
        for (uint32_t r = 0; r < p.rows; ++r, out += size_t{3} * p.cells) store_cell(column[r], out);
    }
    for (uint32_t r = 0; r < p.rows; ++r) column[r] = AccumCell{};
    ++p.lines_done;
}

}  // namespace

bool prepare_gathered_picture(DisplayState& s, bool transposed, uint32_t width, uint32_t length) {
    GatheredPicture& p = s.gathered;
    p = GatheredPicture{};
    const DisplayGeometry& g = *s.geometry;
    // The maps are still those of the picture as drawn, in screen order:
    // the columns' cells and the rows rise by steps of 0 or 1.
    const uint16_t* columns = s.column_map.get();
    const uint32_t picture_width = static_cast<uint32_t>(g.picture_width);
    p.first_row = s.row_map[0];
    p.rows = static_cast<uint32_t>(s.row_map[length - 1] - p.first_row) + 1;

    p.slot = kit_alloc_array<uint16_t>(picture_width + 1);
    if (!p.slot) return false;
    for (uint32_t k = 0; k <= picture_width; ++k) p.slot[k] = NO_SLOT;
    uint32_t cells = 0;
    for (uint32_t j = 0; j < width; ++j) {
        const uint32_t cell = static_cast<uint32_t>(columns[j] - g.x_offset);
        if (cell < picture_width && p.slot[cell] == NO_SLOT) p.slot[cell] = static_cast<uint16_t>(cells++);
    }
    p.cells = cells;

    p.colours = kit_alloc_array<uint8_t>(size_t{3} * cells * p.rows);
    p.replay_columns = kit_alloc_array<uint16_t>(size_t{cells} + 1);
    p.replay_run_end = kit_alloc_array<uint16_t>(cells);
    p.replay_run_cell = kit_alloc_array<uint16_t>(cells);
    p.replay_rows = kit_alloc_array<uint16_t>(size_t{p.rows} + 1);
    p.replay_sums = kit_alloc_array<uint16_t>(size_t{3} * cells);
    if (!p.colours || !p.replay_columns || !p.replay_run_end || !p.replay_run_cell || !p.replay_rows ||
        !p.replay_sums)
        return false;
    if (transposed) {
        p.column = kit_alloc_array<AccumCell>(p.rows);
        if (!p.column) return false;
    }
    // Drawn cell k (in screen order) is replayed as source column k, alone in its run.
    for (uint32_t cell = 0; cell < picture_width; ++cell) {
        const uint16_t k = p.slot[cell];
        if (k == NO_SLOT) continue;
        p.replay_columns[k] = static_cast<uint16_t>(g.x_offset + cell);
        p.replay_run_end[k] = static_cast<uint16_t>(k + 1);
        p.replay_run_cell[k] = static_cast<uint16_t>(cell);
    }
    for (uint32_t r = 0; r < p.rows; ++r) p.replay_rows[r] = static_cast<uint16_t>(p.first_row + r);
    p.replay_rows[p.rows] = s.screen_height;
    p.transposed = transposed;
    p.active = true;
    return true;
}

RowOp picture_row_op(RowOp driver_row) {
    const GatheredPicture& p = display_state().gathered;
    if (!p.active) return driver_row;
    return p.transposed ? gather_column : gather_row;
}

BitsRowOp bits_row_op(RowOp driver_row) {
    if (display_state().gathered.active) return nullptr;
    if (driver_row == grey_row) return grey_bits_row;
    if (driver_row == one_pass_row) return one_pass_bits_row;
    if (driver_row == two_pass_row) return two_pass_bits_row;
    return nullptr;
}

void draw_gathered_picture(RowOp driver_row) {
    DisplayState& s = display_state();
    GatheredPicture& p = s.gathered;
    if (!p.active) return;
    p.active = false;
    if (p.lines_done == 0 || driver_row == nullptr || !s.accum_row) return;
    // What a stopped load left in the sums goes with the maps it was summed by.
    clear_accum_row();
    s.column_map = std::move(p.replay_columns);
    s.run_end = std::move(p.replay_run_end);
    s.run_cell = std::move(p.replay_run_cell);
    s.run_count = p.cells;
    s.column_count = p.cells;
    s.row_map = std::move(p.replay_rows);
    s.row_count = p.rows;
    s.column_sums = std::move(p.replay_sums);
    // Rows come in from the bottom up: those in are the last ones. The
    // columns of a transposed picture span every row, black where none came.
    const uint32_t first = p.transposed ? 0 : p.rows - p.lines_done;
    const uint16_t cells = static_cast<uint16_t>(p.cells);
    for (uint32_t r = first; r < p.rows; ++r)
        driver_row(static_cast<uint16_t>(r), cells, p.colours.get() + size_t{3} * p.cells * r);
}
