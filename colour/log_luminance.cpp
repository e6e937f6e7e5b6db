// SGILog rows to RGB: LogL and LogLuv words, as the SGILog decoder leaves
// them (each pixel's bytes most significant first, a pixel's stride apart),
// tone-mapped to 8 bits the way libtiff's RGBA reader shows them.
//
// The top 16 bits of a pixel are a sign and a 15-bit log2 luminance Le:
// Y = 2^((Le + 0.5) / 256 - 64), 0 for Le 0, negative with the sign. A
// LogLuv pixel then has the chromaticity indices u and v (u' = (u + 0.5) /
// 410, likewise v'), from which x and y, and X and Z beside Y. XYZ becomes
// linear RGB through a fixed matrix; each level (and LogL's Y) is shown as
// 0 at or below 0, 255 at or above 1, and 256 sqrt(level) between.
//
// LogL's 32768 levels are a table made once per image; LogLuv's words are
// too many for one and are worked out a pixel at a time.
#include <cmath>

#include "colour/convert_parts.hpp"

namespace {

uint32_t stride_of(const TiffFile& file) { return file.strips ? file.strips->bytes_per_pixel : 0; }

// The pixels (below the width) whose first `reach` bytes lie inside the row.
uint32_t pixels_held(const TiffFile& file, uint32_t reach) {
    const uint32_t row_bytes = row_bytes_of(file);
    const uint32_t stride = stride_of(file);
    if (row_bytes < reach || stride == 0) return 0;
    const uint64_t n = (uint64_t{row_bytes} - reach) / stride + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(n, file.image_width));
}

double luminance(uint32_t word) {
    const uint32_t le = word & 0x7FFFu;
    if (le == 0) return 0.0;
    const double y = std::exp(M_LN2 / 256.0 * (le + 0.5) - M_LN2 * 64.0);
    return (word & 0x8000u) != 0 ? -y : y;
}

uint32_t tone(double level) {
    if (level <= 0.0) return 0;
    if (level >= 1.0) return 255;
    return static_cast<uint32_t>(256.0 * std::sqrt(level));
}

void build_log_grey(uint8_t* table) {
    for (uint32_t le = 0; le < LOG_LUMINANCE_LEVELS; ++le)
        table[le] = static_cast<uint8_t>(tone(luminance(le)));
}

// Levels of LogL pixels, the sign taken as below 0.
uint32_t log_grey_level(const uint8_t* table, const uint8_t* p) {
    const uint32_t word = uint32_t{p[0]} << 8 | p[1];
    return (word & 0x8000u) != 0 ? 0 : table[word & 0x7FFFu];
}

template <bool Index>
void convert_logl(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint8_t* table = colour_state().spaces.log_grey;
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t stride = stride_of(file);
    const uint32_t n = pixels_held(file, 2);
    const uint8_t* p = row;
    for (uint32_t i = 0; i < n; ++i, p += stride) {
        const uint32_t v = log_grey_level(table, p);
        if constexpr (Index)
            put_index(rgb + 3 * i, v);
        else
            put(rgb + 3 * i, lut.red[v], lut.green[v], lut.blue[v]);
    }
    blacken(rgb, n, file.image_width);
}

void convert_logluv(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t stride = stride_of(file);
    const uint32_t n = pixels_held(file, 4);
    const uint8_t* p = row;
    for (uint32_t i = 0; i < n; ++i, p += stride) {
        const double y_level = luminance(uint32_t{p[0]} << 8 | p[1]);
        if (y_level <= 0.0) {
            put(rgb + 3 * i, lut.red[0], lut.green[0], lut.blue[0]);
            continue;
        }
        const double u = (p[2] + 0.5) / 410.0;
        const double v = (p[3] + 0.5) / 410.0;
        const double s = 6.0 * u - 16.0 * v + 12.0;
        const double x = 9.0 * u / s;
        const double y = 4.0 * v / s;
        const double big_x = x / y * y_level;
        const double big_z = (1.0 - x - y) / y * y_level;
        const uint32_t r = tone(2.690 * big_x + -1.276 * y_level + -0.414 * big_z);
        const uint32_t g = tone(-1.022 * big_x + 1.978 * y_level + 0.044 * big_z);
        const uint32_t b = tone(0.061 * big_x + -0.224 * y_level + 1.163 * big_z);
        put(rgb + 3 * i, lut.red[r], lut.green[g], lut.blue[b]);
    }
    blacken(rgb, n, file.image_width);
}

}  // namespace

RowConverter select_log_converter(const TiffFile& file, bool index) {
    if (file.photometric == PHOTOMETRIC_LOGL) {
        build_log_grey(colour_state().spaces.log_grey);
        return index ? &convert_logl<true> : &convert_logl<false>;
    }
    if (file.photometric == PHOTOMETRIC_LOGLUV) return &convert_logluv;
    return nullptr;
}
