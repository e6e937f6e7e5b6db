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

// What the command line decides for the display, handed over once a run by
// set_display_settings after drivers_init, which puts back these defaults.
struct DisplaySettings {
    int16_t centring_enabled = 1;          // 1 centres a smaller picture; 0 puts it at the top left
    int16_t error_threshold_override = 0;  // two-pass error limit in place of the configuration's; 0: none
    int16_t key_wait = 1;                  // 0: the final wait ends at once, as if a key had been pressed
};
void set_display_settings(const DisplaySettings& settings);

// The driver table and geometry (null before drivers_init / compute_geometry).
ModeDriver* driver_table();  // 16 entries indexed by ImageClass
DisplayGeometry* display_geometry();
KeyCheck key_check();
uint16_t abort_key();

// Puts the whole module back to its start, then allocates the driver table
// (entries 1 to 15 set to the given operations) and the geometry record
// (gamma 2.2): 0, or -1 when either cannot be had.
int16_t drivers_init(BeginOp begin, RowOp row, EndOp end);
int16_t driver_set(int16_t index, BeginOp begin, RowOp row, EndOp end);
void set_screen_size(uint16_t width, uint16_t height);
void set_key_check(KeyCheck check, uint16_t key);
void set_display_gamma(double gamma);
int16_t compute_geometry(TiffFile& file);
// The row operation the picture's source rows go to, chosen by
// compute_geometry once per picture: the driver's own when the rows reach
// the screen in its order (Orientation 1 and 2); otherwise one that gathers
// them into a buffer of the screen's size, which draw_gathered_picture then
// draws with the driver's row operation once the rows are in.
RowOp picture_row_op(RowOp driver_row);
// A row operation for rows of one bit a pixel (count pixels at least),
// highest bit first unless low_first, 0 and 1 drawn in colours[0..2] and
// colours[3..5] (red, green, blue): it draws as the driver's row operation
// draws the RGB row of those pixels. The one of a renderer's row operation
// when the rows reach the screen in its order; null for any other.
using BitsRowOp = void (*)(uint16_t row, uint16_t count, const uint8_t* bits, bool low_first,
                           const uint8_t* colours);
BitsRowOp bits_row_op(RowOp driver_row);
// Draws a gathered picture as far as its rows came in (after a failed or
// aborted load: the screen rows completed, or for a picture on its side the
// screen columns completed, the rest of it black); nothing otherwise.
void draw_gathered_picture(RowOp driver_row);
void accumulate_row(uint16_t count, const uint8_t* rgb_row);
void clear_accum_row();
// Frees everything the module holds and puts back its start; safe to call twice.
void drivers_release();

int16_t grey_begin();
void grey_row(uint16_t row, uint16_t count, const uint8_t* rgb_row);
int16_t one_pass_begin();
void one_pass_row(uint16_t row, uint16_t count, const uint8_t* rgb_row);
int16_t two_pass_begin();
void two_pass_row(uint16_t row, uint16_t count, const uint8_t* rgb_row);
int16_t two_pass_end();
int16_t display_end();
