// The state of colour/, in one record with one reset: the settings and the
// correction tables of the configuration file, the channel curves and the
// histogram's code tables, the histogram and the candidate list, the palette,
// and the conversion state of the image selected last (with the range of
// wide samples kept from the pre-scan for the display pass), and the run's
// choice of the range of integer samples. Also the steps of the pre-scan and
// the palette construction that work on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "colour/colour.hpp"
#include "kit/tiff.hpp"

inline constexpr int HISTOGRAM_SIZE = 4096;
inline constexpr int CANDIDATE_CAPACITY = 1048;
inline constexpr int CORRECTION_SLOTS = 16;
inline constexpr int PALETTE_ENTRIES = 16;

struct CandidateColour {
    uint8_t red = 0, green = 0, blue = 0;  // 4-bit levels
};

// Pixels from..to-1 of an RGB row counted with weight w (the low 32 bits of
// the region weight).
using HistogramRun = void (*)(const uint8_t* rgb_row, uint32_t from, uint32_t to, uint32_t w);

// The colour code of each channel value, already in its place in the code
// (red in bits 8..11), from the channel curves, and the run function chosen
// for them.
struct HistogramCodes {
    uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
    HistogramRun add_run = nullptr;
};

// The weights of a row's side runs and centre run: the low 32 bits of the
// region weights, each first cut to its low 16 bits.
struct RowWeights {
    uint32_t side, centre;
};

// Counting plain 8-bit RGB from the decoded row: a channel value's code
// through the converter's byte array and the curve, in its place; black,
// the code of the pixels past the row's data (converted to 0, 0, 0, which
// the curves alone map).
using DecodedRow = void (*)(const uint8_t* row, uint32_t pixels, RowWeights w);
struct DecodedCodes {
    uint32_t red[256] = {}, green[256] = {}, blue[256] = {};
    uint32_t black = 0;
    DecodedRow add_row = nullptr;
};

struct ReductionState {
    // Weighted counters indexed by red * 256 + green * 16 + blue; after the
    // palette construction the low 16 bits of each hold the inverse map.
    int32_t histogram[HISTOGRAM_SIZE] = {};
    // While rows are added: the counts of every other pixel, added to the
    // histogram by histogram_finish (so that neighbours of one colour do not
    // wait on one counter). Zero otherwise.
    uint32_t partial[HISTOGRAM_SIZE] = {};
    // CANDIDATE_CAPACITY entries from the pre-scan until the palette is built.
    std::unique_ptr<CandidateColour[]> candidates;
};

// The 1-bit converter's table: the 24 RGB bytes of the eight pixels of every
// byte value, for the two colours (and the bit order) it was built for.
struct EightPixels {
    bool built = false;
    bool low_first = false;
    uint8_t colours[6] = {};  // red, green, blue of sample 0, then of sample 1
    uint8_t rgb[256][24] = {};
};

// The forms of the converters of samples wider than a byte.
enum class WideLayout { grey, grey_alpha, grey_index, rgb, rgb_alpha };

// Written by the selector for the image selected last.
struct ConversionState {
    uint16_t direct_mode = 0;  // 0, or the DIRECT_INDEX_* flag of the path chosen
    bool alpha_blend = false;
    // The nibble order: low nibble first whatever FillOrder says (the Towns
    // 16-colour class), or by the FillOrder the rows are read in.
    bool low_nibble_always = false;
    // The row being converted, as the row reader hands it out: its strip's
    // bit order (true: the lowest-order bit or nibble first) and, where a
    // decoded row serves several image rows (subsampled YCbCr), which of
    // them it is (0..V-1). The selector starts them at the file's FillOrder
    // and 0.
    bool row_low_first = false;
    uint16_t row_phase = 0;
    EightPixels eight_pixels;
    // Samples wider than a byte.
    uint16_t samples = 0;  // SamplesPerPixel: the stride of a pixel, in samples
    uint16_t bits = 0;     // BitsPerSample, 9..16
    // Floating-point samples: level = (v - low) x scale, rounded, 0..255.
    double low = 0.0;
    double scale = 0.0;  // 255 / (high - low); 0 for an empty range
    // Integer samples mapped from a range: level = (u - range_low) x 255 /
    // range_span, rounded, 0..255, for u the sample as an unsigned number
    // (a signed one offset by half its range).
    WideLayout layout = WideLayout::grey;  // of the wide converter chosen
    uint32_t range_low = 0;
    uint32_t range_span = 1;  // 1 and above
};

// The range of floating-point samples the pre-scan found, kept for the
// display pass that follows it on the same file (told by device, inode,
// size and modification time).
struct KeptRange {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    double low = 0.0, high = 0.0;
};

// YCbCr: fixed-point tables of the reference levels and coefficients.
struct YccTables {
    int32_t y_rb[256];  // Y' for red and blue
    int32_t y_g[256];   // Y' (1 - Lr - Lb) / Lg
    int32_t cr_r[256], cb_b[256], cb_g[256], cr_g[256];
};

// CIE L*a*b*: f values and linear light in fixed point, the inverse of f
// over its knots, the matrix to linear RGB and the sRGB curve.
inline constexpr int LAB_FINV_INTERVALS = 1280;           // 2.5 x 512 knots from -0.75
inline constexpr int LAB_ENCODE_ENTRIES = (1 << 14) + 1;  // linear light 0..1 in steps of 2^-14
struct LabTables {
    int32_t fy[256];  // f(Y) of L*
    int32_t y[256];   // Y of L*
    int32_t fa[256];  // a* / 500
    int32_t fb[256];  // b* / 200
    int32_t finv[LAB_FINV_INTERVALS + 2];
    int64_t matrix[9];  // XYZ relative to the white (f inverted) to linear RGB, 20-bit fraction
    uint8_t encode[LAB_ENCODE_ENTRIES];
};

// SGILog's LogL: the 8-bit level of each 15-bit log luminance.
inline constexpr uint32_t LOG_LUMINANCE_LEVELS = 1u << 15;

struct ColourSpaceState {
    YccTables ycc;
    LabTables lab;
    uint8_t log_grey[LOG_LUMINANCE_LEVELS];
    uint32_t stride = 3;  // bytes of an L*a*b* pixel
};

// The analysis geometry of the last pre-scan, from the image's sizes:
// unsigned for the row arithmetic; the palette construction reads each as a
// 16-bit signed number (geometry16). It replaces the X, Y, L, R, U and D
// settings, which have no effect.
//
// The regions fall on the stored rows as the picture's Orientation lays
// them out: a stored row is cut at run_left and run_right into a side run,
// a centre run and a side run (run_width its pixels), and its runs count
// with the stronger weights when strong_from <= t < strong_to, t being the
// row's number, or strong_last minus it when strong_reversed. Upright (as
// set_analysis_geometry leaves them), these are W/4, 3W/4, W and the
// central rows H/4 < y < 3H/4; for a picture on its side a stored row is a
// column of the picture, its centre run the central rows.
struct AnalysisGeometry {
    uint32_t width = 0, height = 0;
    uint32_t left = 0, right = 0;   // W/4 and 3W/4
    uint32_t upper = 0, lower = 0;  // H/4 and 3H/4
    uint32_t run_left = 0, run_right = 0, run_width = 0;
    uint32_t strong_from = 0, strong_to = 0;
    bool strong_reversed = false;
    uint32_t strong_last = 0;
};
inline int16_t geometry16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFFu)); }

struct ColourState {
    ReductionSettings settings;                                      // the configuration file's parameters
    std::unique_ptr<uint8_t[]> correction_tables[CORRECTION_SLOTS];  // 256 entries each, or empty
    ChannelCurve curves[3];                                          // red, green, blue
    HistogramCodes codes;
    DecodedCodes decoded;
    AnalysisGeometry geometry;
    ReductionState reduction;
    PaletteColour palette[PALETTE_ENTRIES];   // levels 0..15
    PaletteColour palette8[PALETTE_ENTRIES];  // levels x 17
    ConversionState conversion;
    KeptRange kept_range;
    IntegerRange integer_range = IntegerRange::file;  // the run's, kept by reset_colour_processing
    ColourSpaceState spaces;
};

// The one instance, defined in colour_state.cpp; reached through colour_state().
namespace colour_state_detail {
extern ColourState colour;
}
inline ColourState& colour_state() { return colour_state_detail::colour; }
// Every field to its initial value: default settings, no correction table,
// no kept range. The tests' fixtures and the fuzz entries start from it.
void reset_colour_state();
ReductionState& reduction_state();

// Sets the analysis geometry from an image of width x height pixels.
void set_analysis_geometry(uint16_t width, uint16_t height);
// The same for an image stored width x length with the given Orientation
// (1..8): the geometry of the picture as drawn (length x width for 5..8),
// its regions laid on the stored rows.
void set_oriented_analysis(uint16_t width, uint16_t length, uint16_t orientation);
// Fills the three channel curves from CR, CG and CB and the loaded
// correction tables, and zeroes the histogram and its partial counts.
void build_channel_curves();
// After build_channel_curves: adds row y (from 0) of the analysed image, an
// RgbRow of its width, to the histogram with the weights of the row's
// regions; the histogram holds the sums once histogram_finish has run.
void histogram_add_row(uint16_t y, const uint8_t* rgb_row);
void histogram_finish();

// Rows of plain 8-bit RGB counted straight from the decoded rows, without
// an RGB row: each channel value's code from one table joining the
// converter's byte array and the channel curve. Prepared once per image,
// after build_channel_curves and the file's look-up arrays; false, with
// nothing prepared, when convert is not such a converter.
bool prepare_decoded_count(const TiffFile& file, RowConverter convert);
// Counts decoded row y as converting it and histogram_add_row would.
void histogram_add_decoded_row(const TiffFile& file, uint16_t y, const uint8_t* row);

// Allocates the zero-filled candidate list (false: no memory); released by
// build_reduction_palette.
bool allocate_candidate_list();
void release_candidate_list();

// k x (U x U + V x V) + Y x Y of a colour difference, with k the chroma
// weight, U = 5db - 2dr - 3dg, V = 5dr - 4dg - db and Y = 3dr + 6dg + db.
int32_t colour_distance(int32_t dr, int32_t dg, int32_t db);

// A loaded correction table (256 values), or null when slot n (0..15) is empty.
const uint8_t* correction_table(int n);

// Chooses the palette from the histogram, builds the inverse colour map and
// palette8, and releases the candidate list. 0, or PRESCAN_TOO_MANY_COLOURS
// after its message (the run then ends with status 0).
int16_t build_reduction_palette();
