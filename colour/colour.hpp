// Colour processing: rows to RGB, the configuration file, the pre-scan with
// its histogram and correction curves, and the two-pass palette.
#pragma once

#include <cstdint>

#include "kit/tiff.hpp"

// ---------------------------------------------------------------------------
// Rows to RGB

// Converts one decoded row (bytes per row bytes) into ImageWidth RGB pixels.
using RowConverter = void (*)(const TiffFile& file, const uint8_t* row, uint8_t* rgb_row);
RowConverter select_row_converter(TiffFile& file);  // null: cannot be converted
uint16_t direct_index_mode();
// Plain 8-bit RGB (three bytes a pixel, no alpha) is looked up a byte at a
// time: out = channel[k][in], after the running sums under the predictor.
struct PlainRgb8Form {
    bool predictor = false;
    uint8_t channel[3][256] = {};  // red, green, blue
};
// Whether convert, chosen by select_row_converter for file, converts plain
// 8-bit RGB, and then its form from the file's look-up arrays as they are
// now. Run after setup_strips and the look-up arrays are built.
bool plain_rgb8_form(const TiffFile& file, RowConverter convert, PlainRgb8Form& form);
// The pixels such a converter takes from a decoded row; the rest of the
// ImageWidth come out black.
uint32_t plain_rgb8_pixels(const TiffFile& file);
// Whether convert, chosen by select_row_converter for file, turns rows of
// one bit a pixel that hold the whole width into the colours of 0 and 1,
// and then those colours (red, green, blue of 0, then of 1) from the file's
// look-up arrays as they are now. Run once the look-up arrays are built.
bool one_bit_form(const TiffFile& file, RowConverter convert, uint8_t colours[6]);
// Floating-point samples are mapped to 0..255 from a range: SMinSampleValue
// and SMaxSampleValue where the file gives them, else the image's own finite
// range, found by a first read of every row (or kept from the pre-scan of
// the same file). Integer samples wider than a byte keep their top 8 bits,
// unless a range applies to them (IntegerRange below); then the reader's
// converter becomes one that maps that range. Run through the reader once it
// is prepared, before its first row; the reader starts again from the first
// row afterwards. Nothing for other images. 0, or -1 when a strip or row
// cannot be read.
struct RowReader;
int16_t find_sample_range(RowReader& reader);

// Which range integer samples wider than a byte are mapped from to 0..255
// (KESTREL_RANGE), for the whole run:
enum class IntegerRange : uint8_t {
    // The range MinSampleValue and MaxSampleValue give on unsigned samples
    // of 9 to 16 bits; without them (or when they are not a range within
    // the samples' bits), the top 8 bits.
    file,
    // Each image's own range, found by a first read of its colour samples
    // (an image of one value keeps its top 8 bits).
    automatic,
};
void set_integer_range(IntegerRange range);
IntegerRange integer_range();

// ---------------------------------------------------------------------------
// The configuration file

struct ReductionSettings {
    int16_t chroma_weight = 2;      // '@', 1 and above
    int16_t curve_red = 100;        // CR, table number or computed curve
    int16_t curve_green = 100;      // CG
    int16_t curve_blue = 100;       // CB
    int16_t lower_bound = -1;       // D
    int16_t error_limit = 500;      // E
    int32_t weight_outer = 1;       // FA
    int32_t weight_middle = 2;      // FB
    int32_t weight_centre = 4;      // FC
    int16_t debug_level = 0;        // I
    int32_t main_divisor = 1000;    // J, 16 and above
    int16_t left_bound = -1;        // L
    int16_t palette_size = 16;      // M, 8..16
    int16_t error_divisor = 8;      // O, 4..16
    int16_t sort_mode = 3;          // P, 0..4
    int16_t priority_colours = 0;   // Q
    int16_t right_bound = -1;       // R
    int16_t upper_bound = -1;       // U
    int32_t target_divisor = 5000;  // V
    int16_t analysis_width = -1;    // X, 1..1280
    int16_t analysis_height = -1;   // Y
    // X, Y, L, R, U and D have no effect: the pre-scan's analysis geometry
    // (colour_state.hpp) takes their place.
};
ReductionSettings& reduction_settings();
// Puts the whole colour module back to its start (default settings, no
// correction table, nothing kept from an earlier image), so that the next
// image of a run is processed as if it were the run's only one. The
// integer range chosen for the run stays.
void reset_colour_processing();

// Reads the configuration; returns 0, or 2 (the exit status) after printing
// the message of a faulty file. The caller ends the process then.
int16_t read_reduction_config(const char* program_path, const char* config_name);

// ---------------------------------------------------------------------------
// Pre-scan and palette

inline constexpr int16_t PRESCAN_TOO_MANY_COLOURS = 1;  // the run ends with status 0

struct ChannelCurve {
    uint8_t curve8[256];
    uint8_t curve4[256];
};
const ChannelCurve& channel_curve(int channel);  // 0 red, 1 green, 2 blue

// 0: palette ready (or the class needs none); -1: failure;
// PRESCAN_TOO_MANY_COLOURS after its message.
int16_t prescan_image(const char* file_name);

struct PaletteColour {
    uint16_t red = 0, green = 0, blue = 0;
};
const PaletteColour* reduction_palette();    // 16 entries, levels 0..15
const PaletteColour* palette8();             // 16 entries, levels x 17
uint16_t inverse_colour_map(uint16_t code);  // code = r*256 + g*16 + b
