// The display module's state, all of it in one record: the settings the run
// handed over, the driver table, the geometry record, the two maps, the
// accumulation row with its column sums, and the two-pass renderer's error
// rows and tables. Internal to display/ (the tests and micro-benchmarks
// read it too). reset_display_state puts every field back to its start.
#pragma once

#include <cstdint>
#include <memory>

#include "display/display.hpp"

struct AccumCell {
    uint32_t red = 0, green = 0, blue = 0, count = 0;
};

// Two-pass error rows: two rows of this many entries, the widest picture
// plus one entry to its right.
inline constexpr int ERROR_ROW_ENTRIES = 641;
struct PixelError {
    int16_t red = 0, green = 0, blue = 0;
};

// The colour tables of the two-pass picture, copied from the colour module
// by two_pass_begin so that the row loop reads plain arrays.
struct TwoPassTables {
    uint8_t curve8[3][256] = {};     // red, green, blue correction curves
    int16_t palette8[16][3] = {};    // the palette on the 0..255 scale
    uint8_t inverse_map[4096] = {};  // palette index of each 12-bit colour code
    int16_t error_limit = 500;       // errors at or above this in all channels are dropped
    int16_t error_divisor = 8;       // 1 and above
};

// A picture whose source rows do not reach the screen in its own order
// (Orientation 3 to 8: rows from the bottom up, or rows that are screen
// columns) is gathered here: the averaged colour of every drawn cell of
// every screen row of the picture, filled in as the screen rows (or
// columns) are completed, and drawn at the end by handing its rows, in
// screen order, to the driver's row operation through the replay maps.
// A drawn cell is one below the picture width that source pixels land in;
// the others stay empty, as they would in a picture drawn row by row.
inline constexpr uint16_t NO_SLOT = 0xFFFF;
struct GatheredPicture {
    bool active = false;      // the source rows go to the gathering row operation
    bool transposed = false;  // each source row is a screen column (Orientation 5..8)
    uint16_t first_row = 0;   // screen row of the picture's first row
    uint32_t rows = 0;        // screen rows of the picture, at most the screen height
    uint32_t cells = 0;       // drawn cells of a row, at most the picture width
    // Screen rows (from the bottom) or screen columns whose colours are in.
    uint32_t lines_done = 0;
    // picture width + 1 entries: the place of each cell among the drawn cells, or NO_SLOT
    std::unique_ptr<uint16_t[]> slot;
    // rows x cells x 3 bytes: red, green, blue of each drawn cell, 0 until gathered
    std::unique_ptr<uint8_t[]> colours;
    // Transposed: the screen column being summed, one cell for each screen row.
    std::unique_ptr<AccumCell[]> column;
    // The maps the rows are drawn with, made with the rest so that drawing
    // cannot fail: cells + 1 screen columns, cells runs of one column each,
    // rows + 1 screen rows (the screen height last), 3 x cells column sums.
    std::unique_ptr<uint16_t[]> replay_columns;
    std::unique_ptr<uint16_t[]> replay_run_end;
    std::unique_ptr<uint16_t[]> replay_run_cell;
    std::unique_ptr<uint16_t[]> replay_rows;
    std::unique_ptr<uint16_t[]> replay_sums;
};

struct DisplayState {
    DisplaySettings settings;
    std::unique_ptr<ModeDriver[]> driver_table;  // 16 entries
    std::unique_ptr<DisplayGeometry> geometry;
    uint16_t screen_width = 0;  // set by the begin operations
    uint16_t screen_height = 0;
    KeyCheck key_check = nullptr;
    uint16_t abort_key = 27;  // Escape
    // The picture's Orientation (1..8), as compute_geometry found it.
    uint16_t orientation = 1;
    // image width + 1 entries: screen column of each source column. For a
    // transposed picture (Orientation 5..8): image length + 1 entries, the
    // screen column of each source row, then the screen width as a sentinel.
    std::unique_ptr<uint16_t[]> column_map;
    uint32_t column_count = 0;  // source columns covered (the image width)
    // The source row as runs of columns that share a screen column:
    // run k covers the columns up to run_end[k] (exclusive) from the end of
    // run k - 1 and goes to accumulation cell run_cell[k]. Built with the map.
    // (Transposed: runs of columns that share a screen row, run_cell[k] the
    // row's place in the picture, built from the row map.)
    std::unique_ptr<uint16_t[]> run_end;
    std::unique_ptr<uint16_t[]> run_cell;
    uint32_t run_count = 0;
    // image length + 1 entries: screen row of each source row, then the
    // screen height as the sentinel that ends the last screen row. For a
    // transposed picture: image width + 1 entries, the screen row of each
    // source column.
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
    // Rows of one bit a pixel wait as the count of their 1 pixels in each
    // column (the first image-width entries of column_sums), beside the
    // colours of 0 and 1 (red, green, blue each) they are drawn in.
    bool pending_bits = false;
    uint8_t pending_colours[6] = {};
    // The two-pass renderer: the error rows of the screen row being drawn
    // and the one below it, ERROR_ROW_ENTRIES each (allocated by
    // two_pass_begin, freed by two_pass_end), and its tables.
    std::unique_ptr<PixelError[]> error_rows[2];
    TwoPassTables two_pass;
    GatheredPicture gathered;
};
namespace display_state_detail {
extern DisplayState display;
}
inline DisplayState& display_state() { return display_state_detail::display; }
// Frees what the record holds and gives every field its start value.
void reset_display_state();

// 255 x 257 = 65535: this many rows of byte values fit a 16-bit sum.
inline constexpr uint32_t COLUMN_SUM_ROWS = 257;

// accumulate_row without the fold: the row waits in the column sums until
// fold_column_sums moves them into the cells. The renderers
// add every source row this way and fold once a screen row is complete, so
// that the columns are summed into their cells once a screen row rather
// than once a source row.
void add_row_to_column_sums(uint16_t count, const uint8_t* rgb_row);
// The same for a row of one bit a pixel (count pixels at least), highest
// bit first unless low_first, 0 and 1 drawn in colours[0..2] and
// colours[3..5]: it adds to the sums as its RGB row would.
void add_bits_to_column_sums(uint16_t count, const uint8_t* bits, bool low_first, const uint8_t* colours);
void fold_column_sums();

// The renderers' row operations for rows of one bit a pixel.
void grey_bits_row(uint16_t row, uint16_t count, const uint8_t* bits, bool low_first, const uint8_t* colours);
void one_pass_bits_row(uint16_t row, uint16_t count, const uint8_t* bits, bool low_first,
                       const uint8_t* colours);
void two_pass_bits_row(uint16_t row, uint16_t count, const uint8_t* bits, bool low_first,
                       const uint8_t* colours);

// Sets up the gathered picture for the maps compute_geometry has just made
// for a picture of width x length as drawn (Orientation 3..8), before they
// are put in the source's order: false when its memory cannot be had.
bool prepare_gathered_picture(DisplayState& s, bool transposed, uint32_t width, uint32_t length);
// Splits map[0..count - 1] into runs of equal entries (cell: entry - base).
bool build_runs(DisplayState& s, const uint16_t* map, uint32_t count, int base);
