// What the converters of colour/ share across their files: the conversion
// state, the helpers of a row and the choice of the converters of samples
// wider than a byte (wide_convert.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "kit/tiff.hpp"

// The conversion state of colour/'s record, written by the selector.
inline ConversionState& conversion() { return colour_state().conversion; }

// The blend against a black background: v * a / range. range is the range of
// the extracted alpha (256 for byte samples, 16 for nibbles), a power of two.
template <unsigned Shift>
constexpr uint32_t blend(uint32_t v, uint32_t a) {
    return (v * a) >> Shift;
}

// The pixels from `from` to width - 1 that the row does not hold.
inline void blacken(uint8_t* rgb, uint32_t from, uint32_t width) {
    if (from < width)
        std::memset(rgb + 3 * static_cast<size_t>(from), 0, 3 * static_cast<size_t>(width - from));
}

// The three look-up arrays as a converter may index them: the file's own
// when they hold `range` entries, otherwise a copy clamped to the last entry
// (all zero when the file has none).
struct Luts {
    const uint16_t* red;
    const uint16_t* green;
    const uint16_t* blue;
};
struct LocalLuts {
    uint16_t red[256], green[256], blue[256];
};

inline Luts row_luts(const TiffFile& file, uint32_t range, LocalLuts& local) {
    if (file.red && file.green && file.blue && file.lut_length >= range)
        return {file.red.get(), file.green.get(), file.blue.get()};
    const bool have = file.red && file.green && file.blue && file.lut_length > 0;
    for (uint32_t i = 0; i < range; ++i) {
        const uint32_t k = have ? std::min(i, file.lut_length - 1) : 0;
        local.red[i] = have ? file.red[k] : 0;
        local.green[i] = have ? file.green[k] : 0;
        local.blue[i] = have ? file.blue[k] : 0;
    }
    return {local.red, local.green, local.blue};
}

inline void put(uint8_t* out, uint32_t r, uint32_t g, uint32_t b) {
    out[0] = static_cast<uint8_t>(r & 0xFFu);
    out[1] = static_cast<uint8_t>(g & 0xFFu);
    out[2] = static_cast<uint8_t>(b & 0xFFu);
}

inline void put_index(uint8_t* out, uint32_t v) { out[0] = out[1] = out[2] = static_cast<uint8_t>(v); }

inline uint32_t row_bytes_of(const TiffFile& file) { return file.strips ? file.strips->bytes_per_row : 0; }

// The reduction of samples wider than a byte (and of 1-, 2- and 4-bit
// samples with several a pixel) to 8 bits, by their format; none for a form
// the classification does not give. Sets the samples, bits and layout of the
// state.
RowConverter select_reduction(const TiffFile& file, WideLayout layout);

// SGILog's rows (colour/log_luminance.cpp): LogL as 8-bit grey (`index`:
// the level itself, for the direct-index mode), LogLuv as RGB; none for
// another photometric interpretation.
RowConverter select_log_converter(const TiffFile& file, bool index);
