// The display module's own state: the driver table, the geometry record,
// the two maps and the accumulation row. Internal to display/.
#pragma once

#include <cstdint>
#include <memory>

#include "display/display.hpp"

struct DisplayState {
    std::unique_ptr<ModeDriver[]> driver_table;  // 16 entries
    std::unique_ptr<DisplayGeometry> geometry;
    uint16_t screen_width = 0;   // set by the begin operations
    uint16_t screen_height = 0;
    KeyCheck key_check = nullptr;
    uint16_t abort_key = 27;  // Escape
    // image width + 1 entries: screen column of each source column
    std::unique_ptr<uint16_t[]> column_map;
    uint32_t column_count = 0;  // source columns covered (the image width)
    // The column map as runs of source columns that share a screen column:
    // run k covers the columns up to run_end[k] (exclusive) from the end of
    // run k - 1 and goes to accumulation cell run_cell[k]. Built with the map.
    std::unique_ptr<uint16_t[]> run_end;
    std::unique_ptr<uint16_t[]> run_cell;
    uint32_t run_count = 0;
    // image length + 1 entries: screen row of each source row, then the
    // screen height as the sentinel that ends the last screen row
    std::unique_ptr<uint16_t[]> row_map;
    uint32_t row_count = 0;  // source rows covered (the image length)
    // picture width + 1 cells
    std::unique_ptr<AccumCell[]> accum_row;
    uint32_t accum_cells = 0;
    // Source rows summed column by column and not yet folded into the cells:
    // red, green and blue of each source column (3 x image width entries),
    // the number of rows in those sums (at most COLUMN_SUM_ROWS, so that a
    // sum stays within 16 bits) and the pixel count they were added with.
    std::unique_ptr<uint16_t[]> column_sums;
    uint32_t pending_rows = 0;
    uint32_t pending_columns = 0;
};
DisplayState& display_state();

// 255 x 257 = 65535: this many rows of byte values fit a 16-bit sum.
inline constexpr uint32_t COLUMN_SUM_ROWS = 257;

// accumulate_row without the fold: the row waits in the column sums until
// fold_column_sums (or accum_row) moves them into the cells. The renderers
// add every source row this way and fold once a screen row is complete, so
// that the columns are summed into their cells once a screen row rather
// than once a source row.
void add_row_to_column_sums(uint16_t count, const uint8_t* rgb_row);
void fold_column_sums();
