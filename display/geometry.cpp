// Placing the picture on the screen: aspect correction from the file's
// resolution, reduction to fit, centring, and the two maps from source
// columns and rows to screen columns and rows. All real arithmetic of the
// display happens here, once per picture; the rows are then summed into the
// accumulation row with integer additions only.
#include <cmath>
#include <cstring>
#include <utility>

#include "display/display.hpp"
#include "display/display_state.hpp"
#include "kit/alloc.hpp"

namespace {

// Pictures this many pixels or more wide or high are refused.
constexpr double PICTURE_LIMIT = 30000.0;

// trunc(v) for a v already known to lie in 0 .. PICTURE_LIMIT.
int16_t truncate_size(double v) { return static_cast<int16_t>(v); }

// floor(v + 0.5) + offset, kept inside 0 .. limit - 1. v is finite and
// non-negative here; the test is written so that a NaN also lands on a
// bound instead of reaching the conversion.
uint16_t map_entry(double v, int offset, int limit) {
    const double p = std::floor(v + 0.5) + offset;
    if (!(p < limit)) return static_cast<uint16_t>(limit - 1);
    if (!(p >= 0.0)) return 0;
    return static_cast<uint16_t>(p);
}

// XResolution / YResolution when both tags are there and both values are
// positive (YResolution / XResolution for a transposed picture, whose rows
// run down the screen); 1.0 otherwise, so a resolution of 0 leaves the
// picture uncorrected.
double aspect_of(TiffFile& file, bool transposed) {
    if (get_resolution(file) != 0) return 1.0;
    const double x = transposed ? file.y_resolution : file.x_resolution;
    const double y = transposed ? file.x_resolution : file.y_resolution;
    if (!(x > 0.0) || !(y > 0.0) || !std::isfinite(x) || !std::isfinite(y)) return 1.0;
    const double aspect = x / y;
    if (!(aspect > 0.0) || !std::isfinite(aspect)) return 1.0;
    return aspect;
}

void reverse_map(uint16_t* map, uint32_t count) {
    for (uint32_t a = 0, b = count; a + 1 < b; ++a, --b) std::swap(map[a], map[b - 1]);
}

}  // namespace

// Runs of equal entries, so that a row is summed run by run with one update
// of its cell per run.
bool build_runs(DisplayState& s, const uint16_t* map, uint32_t count, int base) {
    uint32_t runs = 0;
    for (uint32_t j = 0; j < count; ++j) runs += j == 0 || map[j] != map[j - 1];
    s.run_end = kit_alloc_array<uint16_t>(runs);
    s.run_cell = kit_alloc_array<uint16_t>(runs);
    if (!s.run_end || !s.run_cell) return false;
    uint32_t k = 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (j != 0 && map[j] == map[j - 1]) continue;
        if (k != 0) s.run_end[k - 1] = static_cast<uint16_t>(j);
        s.run_cell[k++] = static_cast<uint16_t>(map[j] - base);
    }
    if (k != 0) s.run_end[k - 1] = static_cast<uint16_t>(count);
    s.run_count = k;
    return true;
}

int16_t compute_geometry(TiffFile& file) {
    DisplayState& s = display_state();
    DisplayGeometry* g = s.geometry.get();
    if (!g) return -1;
    const int screen_width = s.screen_width;
    const int screen_height = s.screen_height;
    if (screen_width == 0 || screen_height == 0) return -1;

    g->x_offset = 0;
    g->y_offset = 0;
    s.gathered = GatheredPicture{};
    // The picture as it is drawn: a transposed one has the image's rows
    // for its columns.
    const uint16_t orientation = get_orientation(file);
    const bool transposed = orientation >= 5;
    s.orientation = orientation;
    const uint32_t width = transposed ? file.image_length : file.image_width;
    const uint32_t length = transposed ? file.image_width : file.image_length;
    // An image without pixels has nothing to place.
    if (width == 0 || length == 0) return -1;

    const double aspect = aspect_of(file, transposed);
    const double w0 = std::trunc(width / aspect + 0.5);
    const double h0 = length;
    if (!(w0 < PICTURE_LIMIT) || !(h0 < PICTURE_LIMIT)) return -1;
    int16_t picture_width = truncate_size(w0);
    int16_t picture_height = truncate_size(h0);

    s.column_map = kit_alloc_array<uint16_t>(width + 1);
    s.column_count = 0;
    s.run_end.reset();
    s.run_cell.reset();
    s.run_count = 0;
    s.row_map = kit_alloc_array<uint16_t>(length + 1);
    s.row_count = 0;
    s.accum_row.reset();
    s.accum_cells = 0;
    s.column_sums.reset();
    s.pending_rows = 0;
    s.pending_columns = 0;
    if (!s.column_map || !s.row_map) return -1;

    // Both fits only reduce, so the values stay within 0 .. PICTURE_LIMIT.
    const double r = static_cast<double>(picture_width) / screen_width;
    if (r > 1.0) {
        picture_width = truncate_size(std::trunc(picture_width / r + 0.5));
        picture_height = truncate_size(std::trunc(picture_height / r + 0.5));
    }
    const double q = static_cast<double>(picture_height) / screen_height;
    if (q > 1.0) {
        picture_height = truncate_size(std::trunc(picture_height / q + 0.5));
        picture_width = truncate_size(std::trunc(picture_width / q + 0.5));
    }
    // A picture reduced to no columns would draw nothing at all; keep one.
    // (A height of 0 needs no such care: the row sentinel still ends the
    // single screen row, which is drawn.)
    if (picture_width < 1) picture_width = 1;

    const double sx = static_cast<double>(width) / picture_width;
    const double sy = static_cast<double>(length) / picture_height;  // infinite for a height of 0

    if (s.settings.centring_enabled == 1) {
        if (picture_width < screen_width)
            g->x_offset = static_cast<int16_t>((screen_width - picture_width) >> 1);
        if (picture_height < screen_height) {
            g->y_offset = static_cast<int16_t>((screen_height - picture_height) >> 1);
        }
    }
    g->picture_width = picture_width;
    g->picture_height = picture_height;

    s.accum_row = kit_alloc_array<AccumCell>(static_cast<size_t>(picture_width) + 1);
    if (!s.accum_row) return -1;
    s.accum_cells = static_cast<uint32_t>(picture_width) + 1;
    // A transposed picture sums its screen columns apart (the gathered
    // picture's column), without the column sums.
    if (!transposed) {
        s.column_sums = kit_alloc_array<uint16_t>(size_t{3} * width);
        if (!s.column_sums) return -1;
    }

    // column_map[j] - x_offset stays within 0 .. picture_width: j / sx is
    // below picture_width, and the clamp only lowers a column to the last
    // one of the screen, which the picture never starts right of.
    for (uint32_t j = 0; j < width; ++j) s.column_map[j] = map_entry(j / sx, g->x_offset, screen_width);
    for (uint32_t i = 0; i < length; ++i) s.row_map[i] = map_entry(i / sy, g->y_offset, screen_height);
    s.row_map[length] = static_cast<uint16_t>(screen_height);
    if (orientation == 1) {
        if (!build_runs(s, s.column_map.get(), width, g->x_offset)) return -1;
        s.column_count = width;
        s.row_count = length;
        return 0;
    }

    // The maps in the order the source delivers its columns and rows:
    // mirrored (2, 3, 6, 7: the source's first column, or for a transposed
    // picture its first row, is the picture's last column) and flipped (3,
    // 4, 7, 8: the source's first row, or column, is the picture's last row).
    const bool mirrored = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const bool flipped = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    if (orientation >= 3 && !prepare_gathered_picture(s, transposed, width, length)) return -1;
    if (mirrored) reverse_map(s.column_map.get(), width);
    if (flipped) reverse_map(s.row_map.get(), length);
    if (transposed) {
        // Source row a goes to screen column column_map[a], completed when
        // the next row goes elsewhere (or is the sentinel); its pixels run
        // down the picture's rows.
        s.column_map[width] = static_cast<uint16_t>(screen_width);
        if (!build_runs(s, s.row_map.get(), length, s.gathered.first_row)) return -1;
        s.column_count = length;
        s.row_count = width;
    } else {
        if (!build_runs(s, s.column_map.get(), width, g->x_offset)) return -1;
        s.column_count = width;
        s.row_count = length;
    }
    return 0;
}

// The sums cannot overflow: a cell gathers at most image width columns
// (below 65536) from fewer than 80 source rows (the width fit divides by
// less than 47, the height fit leaves about length / 400 rows a screen row,
// and a height of 0 holds fewer than 24 rows), and 65535 x 80 x 255 is
// below 2^32. (The arithmetic is modulo 2^32 in any case, so the order in
// which the rows and columns are added does not change a sum.)
//
// A source row goes first into the column sums, one 16-bit sum a column and
// channel, in a straight loop over the row's bytes; the column sums are
// folded into the cells, run by run, when a screen row is complete (or
// before COLUMN_SUM_ROWS rows would make a sum overflow).
void add_row_to_column_sums(uint16_t count, const uint8_t* rgb_row) {
    DisplayState& s = display_state();
    if (!s.accum_row || !s.column_map || !rgb_row || !s.run_end || !s.column_sums) return;
    const uint32_t n = count < s.column_count ? count : s.column_count;
    if (s.pending_rows != 0 &&
        (n != s.pending_columns || s.pending_rows == COLUMN_SUM_ROWS || s.pending_bits))
        fold_column_sums();
    uint16_t* __restrict sums = s.column_sums.get();
    const uint8_t* __restrict bytes = rgb_row;
    const uint32_t total = 3 * n;
    for (uint32_t k = 0; k < total; ++k) sums[k] = static_cast<uint16_t>(sums[k] + bytes[k]);
    s.pending_columns = n;
    ++s.pending_rows;
}

namespace {

// The eight pixels of every byte value as 0 or 1, highest bit first
// (bit_pixels[0]) and lowest bit first (bit_pixels[1]).
struct BitPixels {
    uint16_t pixel[2][256][8];
};
constexpr BitPixels make_bit_pixels() {
    BitPixels t{};
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t i = 0; i < 8; ++i) {
            t.pixel[0][v][i] = static_cast<uint16_t>((v >> (7 - i)) & 1u);
            t.pixel[1][v][i] = static_cast<uint16_t>((v >> i) & 1u);
        }
    }
    return t;
}
constexpr BitPixels BIT_PIXELS = make_bit_pixels();
static_assert(BIT_PIXELS.pixel[0][0x80][0] == 1 && BIT_PIXELS.pixel[1][0x80][7] == 1);

}  // namespace

// Column j counts the rows whose pixel j is 1; the fold makes the colour
// sums of them (those of the pixels that are 0 being the rest).
void add_bits_to_column_sums(uint16_t count, const uint8_t* bits, bool low_first, const uint8_t* colours) {
    DisplayState& s = display_state();
    if (!s.accum_row || !s.column_map || !bits || !s.run_end || !s.column_sums) return;
    const uint32_t n = count < s.column_count ? count : s.column_count;
    if (s.pending_rows != 0 && (n != s.pending_columns || s.pending_rows == COLUMN_SUM_ROWS ||
                                !s.pending_bits || std::memcmp(s.pending_colours, colours, 6) != 0))
        fold_column_sums();
    uint16_t* ones = s.column_sums.get();
    const uint16_t(*pixels)[8] = BIT_PIXELS.pixel[low_first ? 1 : 0];
    const uint32_t whole = n / 8;
    // Eight columns at a time, as eight 16-bit lanes.
    typedef uint16_t Lanes8 __attribute__((vector_size(16)));
    for (uint32_t k = 0; k < whole; ++k) {
        Lanes8 sum, add;
        std::memcpy(&sum, ones + 8 * size_t{k}, sizeof sum);
        std::memcpy(&add, pixels[bits[k]], sizeof add);
        sum += add;
        std::memcpy(ones + 8 * size_t{k}, &sum, sizeof sum);
    }
    for (uint32_t j = whole * 8; j < n; ++j)
        ones[j] = static_cast<uint16_t>(ones[j] + pixels[bits[whole]][j - whole * 8]);
    s.pending_bits = true;
    std::memcpy(s.pending_colours, colours, 6);
    s.pending_columns = n;
    ++s.pending_rows;
}

// g++ is told not to vectorise the run loop below (the runs are short);
// clang knows no such attribute and warns about it.
#if defined(__GNUC__) && !defined(__clang__)
#define FOLD_NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#else
#define FOLD_NO_VECTORIZE
#endif

// Column j goes to cell column_map[j] - x_offset; the columns of one run
// share their cell, so they are summed in registers first. Each of the
// pending rows added one pixel a column.
FOLD_NO_VECTORIZE void fold_column_sums() {
    DisplayState& s = display_state();
    if (s.pending_rows == 0) return;
    if (!s.accum_row || !s.run_end || !s.column_sums) {
        s.pending_rows = 0;
        return;
    }
    const uint32_t n = s.pending_columns;
    const uint32_t rows = s.pending_rows;
    const uint16_t* run_end = s.run_end.get();
    const uint16_t* run_cell = s.run_cell.get();
    AccumCell* cells = s.accum_row.get();
    uint16_t* sums = s.column_sums.get();
    uint32_t j = 0;
    if (s.pending_bits) {
        // A run's pixels are its columns times the rows; those that are 1
        // add the colour of 1 and the others that of 0 (in 32-bit
        // arithmetic modulo 2^32, which gives the sum itself).
        const uint8_t* c = s.pending_colours;
        for (uint32_t k = 0; k < s.run_count && j < n; ++k) {
            const uint32_t start = j;
            const uint32_t end = run_end[k] < n ? run_end[k] : n;
            uint32_t set = 0;
            for (; j < end; ++j) set += sums[j];
            const uint32_t pixels = (end - start) * rows;
            AccumCell& cell = cells[run_cell[k]];
            cell.red += c[0] * pixels + (uint32_t{c[3]} - c[0]) * set;
            cell.green += c[1] * pixels + (uint32_t{c[4]} - c[1]) * set;
            cell.blue += c[2] * pixels + (uint32_t{c[5]} - c[2]) * set;
            cell.count += pixels;
        }
        std::memset(sums, 0, sizeof(uint16_t) * size_t{n});
        s.pending_rows = 0;
        s.pending_columns = 0;
        s.pending_bits = false;
        return;
    }
    for (uint32_t k = 0; k < s.run_count && j < n; ++k) {
        const uint32_t start = j;
        const uint32_t end = run_end[k] < n ? run_end[k] : n;
        uint32_t r = 0, g = 0, b = 0;
        for (const uint16_t* p = sums + 3 * j; j < end; ++j, p += 3) {
            r += p[0];
            g += p[1];
            b += p[2];
        }
        AccumCell& cell = cells[run_cell[k]];
        cell.red += r;
        cell.green += g;
        cell.blue += b;
        cell.count += (end - start) * rows;
    }
    std::memset(sums, 0, sizeof(uint16_t) * 3 * size_t{n});
    s.pending_rows = 0;
    s.pending_columns = 0;
}

void accumulate_row(uint16_t count, const uint8_t* rgb_row) {
    add_row_to_column_sums(count, rgb_row);
    fold_column_sums();
}

void clear_accum_row() {
    DisplayState& s = display_state();
    if (s.column_sums && s.pending_rows != 0)
        std::memset(s.column_sums.get(), 0, sizeof(uint16_t) * 3 * size_t{s.pending_columns});
    s.pending_rows = 0;
    s.pending_columns = 0;
    s.pending_bits = false;
    for (uint32_t k = 0; k < s.accum_cells; ++k) s.accum_row[k] = AccumCell{};
}
