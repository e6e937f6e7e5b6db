// The state the pre-scan hands to the palette construction: the histogram,
// the analysis geometry, the candidate list and the loaded correction tables.
#pragma once

#include <cstdint>

#include "colour/colour.hpp"
#include "kit/tiff.hpp"

inline constexpr int HISTOGRAM_SIZE = 4096;
inline constexpr int CANDIDATE_CAPACITY = 1048;

struct CandidateColour {
    uint8_t red = 0, green = 0, blue = 0;  // 4-bit levels
};

struct ReductionState {
    // Weighted counters indexed by red * 256 + green * 16 + blue; after the
    // palette construction the low 16 bits of each hold the inverse map.
    int32_t histogram[HISTOGRAM_SIZE] = {};
    // While rows are added: the counts of every other pixel, added to the
    // histogram by histogram_finish (so that neighbours of one colour do not
    // wait on one counter). Zero otherwise.
    uint32_t partial[HISTOGRAM_SIZE] = {};
    // Analysis geometry of the last pre-scan.
    int16_t width = 0, height = 0;
    int16_t left = 0, right = 0;  // W/4 and 3W/4
    int16_t upper = 0, lower = 0;  // H/4 and 3H/4
    // CANDIDATE_CAPACITY entries from the pre-scan until the palette is built.
    CandidateColour* candidates = nullptr;
};
ReductionState& reduction_state();

// Sets the analysis geometry from an image of width x height pixels: the
// fields above (16-bit, as the palette construction reads them) and the
// X, Y, L, R, U and D settings.
void set_analysis_geometry(uint16_t width, uint16_t height);
// Fills the three channel curves from CR, CG and CB and the loaded
// correction tables, and zeroes the histogram and its partial counts.
void build_channel_curves();
// Adds row y (from 0) of the analysed image, an RgbRow of its width, to the
// histogram with the weights of the row's regions; the histogram holds the
// sums once histogram_finish has run.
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
