// The display module: the driver table, the picture geometry with its maps
// and accumulation row, and the renderers of the three display modes.
#pragma once

#include <cstdint>

#include "kit/tiff.hpp"

using DisplayMode = int16_t;
inline constexpr DisplayMode MODE_GREY = 0;
inline constexpr DisplayMode MODE_ONE_PASS = 1;
inline constexpr DisplayMode MODE_TWO_PASS = 2;

using BeginOp = int16_t (*)();
using RowOp = void (*)(uint16_t row, uint16_t count, const uint8_t* rgb_row);
using EndOp = int16_t (*)();
using KeyCheck = uint16_t (*)();

struct ModeDriver {
    BeginOp begin = nullptr;
    RowOp row = nullptr;
    EndOp end = nullptr;
};

struct DisplayGeometry {
    uint16_t image_width = 0;
    uint16_t image_length = 0;
    int16_t picture_width = 0;
    int16_t picture_height = 0;
    int16_t x_offset = 0;
    int16_t y_offset = 0;
    double gamma = 0.0;
};

struct AccumCell {
    uint32_t red = 0, green = 0, blue = 0, count = 0;
};

// Settings the command line writes and the display reads.
struct DisplaySettings {
    int16_t centring_enabled = 1;
    int16_t error_threshold_override = 0;  // 0: none
};
DisplaySettings& display_settings();

// The driver table and geometry (null before drivers_init / compute_geometry).
ModeDriver* driver_table();  // 16 entries indexed by ImageClass
DisplayGeometry* display_geometry();
KeyCheck key_check();
uint16_t abort_key();
const uint16_t* column_map();  // image width + 1 entries
const uint16_t* row_map();     // image length + 1 entries, the last the screen height
const AccumCell* accum_row();  // picture width + 1 cells

int16_t drivers_init(BeginOp begin, RowOp row, EndOp end);
int16_t driver_set(int16_t index, BeginOp begin, RowOp row, EndOp end);
void set_screen_size(uint16_t width, uint16_t height);
void set_key_check(KeyCheck check, uint16_t key);
void set_display_gamma(double gamma);
int16_t compute_geometry(TiffFile& file);
void accumulate_row(uint16_t count, const uint8_t* rgb_row);
void clear_accum_row();
void drivers_release();

int16_t grey_begin();
void grey_row(uint16_t row, uint16_t count, const uint8_t* rgb_row);
int16_t one_pass_begin();
void one_pass_row(uint16_t row, uint16_t count, const uint8_t* rgb_row);
int16_t two_pass_begin();
void two_pass_row(uint16_t row, uint16_t count, const uint8_t* rgb_row);
int16_t two_pass_end();
int16_t display_end();

// Two-pass error rows: two rows of this many entries, the widest picture
// plus one entry to its right.
inline constexpr int ERROR_ROW_ENTRIES = 641;
struct PixelError {
    int16_t red = 0, green = 0, blue = 0;
};
// The error rows while a two-pass picture is drawn (null outside it).
const PixelError* two_pass_error_row(int n);  // n = 0 or 1

// The colour tables of the two-pass picture, copied from the colour module
// by two_pass_begin so that the row loop reads plain arrays.
struct TwoPassTables {
    uint8_t curve8[3][256] = {};     // red, green, blue correction curves
    int16_t palette8[16][3] = {};    // the palette on the 0..255 scale
    uint8_t inverse_map[4096] = {};  // palette index of each 12-bit colour code
    int16_t error_limit = 500;       // errors at or above this in all channels are dropped
    int16_t error_divisor = 8;       // 1 and above
};
TwoPassTables& two_pass_tables();
