// Samples wider than a byte, and 1-, 2- and 4-bit samples with several a
// pixel, reduced to 8 bits; floating-point samples mapped from their range,
// which find_sample_range finds once per image.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "colour/convert_parts.hpp"
#include "colour/row_reader.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr uint32_t SAMPLE_RANGE_VALUES = 64;  // SMin/SMaxSampleValue values looked at

// --- samples wider than a byte, reduced to 8 bits ---------------------------
//
// A reader gives the 8-bit reduction of sample k of a row (k counting
// samples from the start of the row). Integers keep their top 8 bits; a
// signed sample is offset by half its range first, which flips the top bit.

// 16 bits: the byte holding the top bits, in the file's byte order.
template <unsigned HighByte, uint32_t Flip>
struct HighByteOf16 {
    static uint32_t at(const uint8_t* row, uint32_t k) { return row[2 * k + HighByte] ^ Flip; }
};

// 32 bits: the same, of four bytes.
template <unsigned HighByte, uint32_t Flip>
struct HighByteOf32 {
    static uint32_t at(const uint8_t* row, uint32_t k) { return row[4 * k + HighByte] ^ Flip; }
};

// 9 to 15 bits: samples follow each other in a bit stream, highest bit
// first; the first 8 bits of a sample are its top bits. A sample has at
// least 9 bits, so the byte after its first is its own too.
template <uint32_t Flip>
struct TopBitsOfStream {
    static uint32_t at(const uint8_t* row, uint32_t k) {
        const uint32_t bit = k * conversion().bits;
        const uint32_t pair = (uint32_t{row[bit >> 3]} << 8) | row[(bit >> 3) + 1];
        return ((pair >> (8 - (bit & 7))) & 0xFFu) ^ Flip;
    }
};

// 1, 2 and 4 bits (several samples a pixel): samples follow each other
// highest bit first, none spanning two bytes; each is scaled to 8 bits, the
// largest value becoming 255.
template <unsigned Bits>
struct ScaledNarrowSample {
    static uint32_t at(const uint8_t* row, uint32_t k) {
        constexpr uint32_t mask = (1u << Bits) - 1;
        const uint32_t bit = k * Bits;
        return ((row[bit >> 3] >> (8 - Bits - (bit & 7))) & mask) * (255 / mask);
    }
};

// Floating point: mapped linearly from the range [low, high] to 0..255 and
// rounded; values outside the range are clamped, NaN is 0.
inline uint32_t float_level_with(double v, double low, double scale) {
    double t = (v - low) * scale + 0.5;
    t = t >= 0.0 ? t : 0.0;  // NaN fails the test too
    t = t <= 255.0 ? t : 255.0;
    return static_cast<uint32_t>(t);
}
inline uint32_t float_level(double v) { return float_level_with(v, conversion().low, conversion().scale); }

template <class Float, bool Swap>
inline Float float_sample(const uint8_t* p) {
    using Bits = std::conditional_t<sizeof(Float) == 4, uint32_t, uint64_t>;
    Bits bits;
    std::memcpy(&bits, p, sizeof bits);
    if constexpr (Swap) {
        if constexpr (sizeof(Float) == 4)
            bits = __builtin_bswap32(bits);
        else
            bits = __builtin_bswap64(bits);
    }
    Float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// 32- and 64-bit IEEE samples; Swap when the file's byte order is not the
// machine's.
template <class Float, bool Swap>
struct FloatSample {
    static uint32_t at(const uint8_t* row, uint32_t k) {
        return float_level(static_cast<double>(float_sample<Float, Swap>(row + sizeof(Float) * k)));
    }
};

// Half (16-bit) and 24-bit floating point: a sign bit, ExponentBits of
// exponent biased by 2^(ExponentBits-1) - 1 and FractionBits of fraction,
// with subnormals, infinities and NaN as in IEEE single precision, which
// holds each of their values exactly. Bytes samples of Bytes bytes in the
// file's byte order.
template <unsigned Bytes, bool BigEndian>
inline uint32_t load_sample_bytes(const uint8_t* p) {
    uint32_t v = 0;
    for (unsigned i = 0; i < Bytes; ++i) v = (v << 8) | p[BigEndian ? i : Bytes - 1 - i];
    return v;
}

template <unsigned ExponentBits, unsigned FractionBits>
inline float narrow_float(uint32_t v) {
    constexpr uint32_t exponent_max = (1u << ExponentBits) - 1;
    constexpr uint32_t fraction_mask = (1u << FractionBits) - 1;
    constexpr uint32_t rebias = 127 - (exponent_max >> 1);  // to the single-precision bias
    constexpr unsigned widen = 23 - FractionBits;
    const uint32_t sign = (v >> (ExponentBits + FractionBits) & 1u) << 31;
    const uint32_t exponent = (v >> FractionBits) & exponent_max;
    uint32_t fraction = v & fraction_mask;
    uint32_t bits;
    if (exponent == exponent_max) {
        bits = sign | 0x7F800000u | (fraction << widen);  // infinity, NaN
    } else if (exponent != 0) {
        bits = sign | ((exponent + rebias) << 23) | (fraction << widen);
    } else if (fraction == 0) {
        bits = sign;
    } else {
        // Subnormal: normal in single precision, its leading 1 shifted out.
        const unsigned shift = static_cast<unsigned>(__builtin_clz(fraction)) - (31 - FractionBits);
        fraction = (fraction << shift) & fraction_mask;
        bits = sign | ((1 + rebias - shift) << 23) | (fraction << widen);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

template <unsigned Bytes, bool BigEndian>
inline float narrow_float_sample(const uint8_t* p) {
    if constexpr (Bytes == 2)
        return narrow_float<5, 10>(load_sample_bytes<2, BigEndian>(p));
    else
        return narrow_float<7, 16>(load_sample_bytes<3, BigEndian>(p));
}

template <unsigned Bytes, bool BigEndian>
struct NarrowFloatSample {
    static uint32_t at(const uint8_t* row, uint32_t k) {
        return float_level(static_cast<double>(narrow_float_sample<Bytes, BigEndian>(row + Bytes * k)));
    }
};

// The pixels whose samples lie wholly inside the decoded row.
uint32_t wide_pixels(const TiffFile& file) {
    const uint64_t pixel_bits = uint64_t{conversion().samples} * conversion().bits;
    if (pixel_bits == 0) return 0;
    const uint64_t n = uint64_t{row_bytes_of(file)} * 8 / pixel_bits;
    return static_cast<uint32_t>(std::min<uint64_t>(n, file.image_width));
}

// Grey: the first sample through the grey arrays; the alpha, when blended,
// is the second, as for 8-bit grey.
template <class Reader, bool Alpha>
void wide_grey(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t n = wide_pixels(file);
    const uint32_t stride = conversion().samples;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i, k += stride) {
        const uint32_t v = Reader::at(row, k);
        if constexpr (Alpha) {
            const uint32_t a = Reader::at(row, k + 1);
            put(rgb + 3 * i, blend<8>(lut.red[v], a), blend<8>(lut.green[v], a), blend<8>(lut.blue[v], a));
        } else {
            put(rgb + 3 * i, lut.red[v], lut.green[v], lut.blue[v]);
        }
    }
    blacken(rgb, n, file.image_width);
}

template <class Reader, bool Alpha>
void wide_grey_index(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint32_t n = wide_pixels(file);
    const uint32_t stride = conversion().samples;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i, k += stride) put_index(rgb + 3 * i, Reader::at(row, k));
    blacken(rgb, n, file.image_width);
}

// RGB: samples 0, 1 and 2, the alpha sample 3, blended before the look-up
// as for 8-bit RGB.
template <class Reader, bool Alpha>
void wide_rgb(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t n = wide_pixels(file);
    const uint32_t stride = conversion().samples;
    uint32_t k = 0;
    uint8_t* out = rgb;
    for (uint32_t i = 0; i < n; ++i, k += stride, out += 3) {
        uint32_t r = Reader::at(row, k), g = Reader::at(row, k + 1), b = Reader::at(row, k + 2);
        if constexpr (Alpha) {
            const uint32_t a = Reader::at(row, k + 3);
            r = blend<8>(r, a);
            g = blend<8>(g, a);
            b = blend<8>(b, a);
        }
        put(out, lut.red[r], lut.green[g], lut.blue[b]);
    }
    blacken(rgb, n, file.image_width);
}

// --- 32-bit floating-point rows, a block of samples at a time -------------
//
// The levels of 16 samples are worked out at a step in single precision,
// four lanes at a time, as a = f x scale + (0.5 - low x scale), together
// with the levels of a - margin and a + margin. The margin bounds the
// rounding of the single-precision form against float_level's double one
// for every sample whose level lies between the ends (beyond them both
// clamp alike), so where the two levels agree, float_level gives that level
// too. A step where they differ somewhere (a sample within the margin of a
// step between levels: rare) is worked out again sample by sample through
// float_level. An image whose margin would be too wide (a range that is
// narrow beside its distance from 0) goes sample by sample throughout.

typedef float Lanes4f __attribute__((vector_size(16)));
typedef int32_t Lanes4i __attribute__((vector_size(16)));

constexpr uint32_t FLOAT_BLOCK_SAMPLES = 512;
constexpr uint32_t FLOAT_STEP = 16;

// The single-precision form of the mapping, worked out once per row.
struct SingleMapping {
    bool usable = false;
    float scale = 0.0f, offset = 0.0f;  // a = f x scale + offset
    float margin = 0.0f;                // at most 1/16
};

inline SingleMapping single_mapping(double low, double scale) {
    SingleMapping m;
    const double offset = 0.5 - low * scale;
    // The rounding of scale and offset to single precision and of the
    // product and the sum is below 2^-24 x (3.4 |low| scale + 850) for a
    // level between the ends; the margin is eight times that, so that the
    // rounding of a +- margin stays inside it.
    const double margin = std::ldexp(std::fabs(low) * scale + 512.0, -21);
    if (!std::isfinite(offset) || !(margin <= 1.0 / 16) || !(scale == 0.0 || scale >= 0x1p-126) ||
        !(scale <= 0x1p100) || !(std::fabs(offset) <= 0x1p100))
        return m;
    m.usable = true;
    m.scale = static_cast<float>(scale);
    m.offset = static_cast<float>(offset);
    m.margin = static_cast<float>(margin);
    return m;
}

template <bool Swap>
inline Lanes4f four_floats(const uint8_t* p) {
    uint32_t bits[4];
    std::memcpy(bits, p, sizeof bits);
    if constexpr (Swap)
        for (uint32_t& b : bits) b = __builtin_bswap32(b);
    Lanes4f f;
    std::memcpy(&f, bits, sizeof f);
    return f;
}

// The levels of FLOAT_STEP samples from src; false when a sample lies too
// near a step for the single-precision form to tell.
template <bool Swap>
inline bool float_step_single(const uint8_t* src, uint8_t* levels, const SingleMapping& m) {
    const Lanes4f scale = {m.scale, m.scale, m.scale, m.scale};
    const Lanes4f offset = {m.offset, m.offset, m.offset, m.offset};
    const Lanes4f margin = {m.margin, m.margin, m.margin, m.margin};
    const Lanes4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    // Past 255 and below 256 by more than the margin.
    const Lanes4f top = {255.75f, 255.75f, 255.75f, 255.75f};
    Lanes4i differ = {0, 0, 0, 0};
    int32_t q[FLOAT_STEP];
    for (uint32_t j = 0; j < FLOAT_STEP; j += 4) {
        const Lanes4f a = four_floats<Swap>(src + 4 * j) * scale + offset;
        Lanes4f c = a > zero ? a : zero;  // NaN fails the test too
        c = c < top ? c : top;
        const Lanes4i low = __builtin_convertvector(c - margin, Lanes4i);
        const Lanes4i high = __builtin_convertvector(c + margin, Lanes4i);
        differ |= low ^ high;
        std::memcpy(q + j, &low, sizeof low);
    }
    for (uint32_t j = 0; j < FLOAT_STEP; ++j) levels[j] = static_cast<uint8_t>(q[j]);
    return (differ[0] | differ[1] | differ[2] | differ[3]) == 0;
}

template <bool Swap>
inline uint8_t float_level_of(const uint8_t* p, double low, double scale) {
    return static_cast<uint8_t>(
        float_level_with(static_cast<double>(float_sample<float, Swap>(p)), low, scale));
}

// The levels of `count` samples from src.
template <bool Swap>
void float_levels(const uint8_t* src, uint32_t count, uint8_t* levels, double low, double scale,
                  const SingleMapping& m) {
    uint32_t k = 0;
    if (m.usable) {
        for (; k + FLOAT_STEP <= count; k += FLOAT_STEP) {
            const uint8_t* p = src + 4 * k;
            if (float_step_single<Swap>(p, levels + k, m)) continue;
            for (uint32_t j = 0; j < FLOAT_STEP; ++j)
                levels[k + j] = float_level_of<Swap>(p + 4 * j, low, scale);
        }
    }
    for (; k < count; ++k) levels[k] = float_level_of<Swap>(src + 4 * k, low, scale);
}

// Calls put_pixels(first, pixels, levels) for the row's pixels a block at a
// time; levels holds the pixels' samples from the first one's.
template <bool Swap, class PutPixels>
void float_blocks(const TiffFile& file, const uint8_t* row, uint8_t* rgb, PutPixels put_pixels) {
    const uint32_t n = wide_pixels(file);
    const uint32_t stride = conversion().samples;
    const double low = conversion().low, scale = conversion().scale;
    const SingleMapping single = single_mapping(low, scale);
    const uint32_t per_block = FLOAT_BLOCK_SAMPLES / stride;
    uint8_t levels[FLOAT_BLOCK_SAMPLES];
    for (uint32_t i = 0; i < n; i += per_block) {
        const uint32_t m = std::min(per_block, n - i);
        float_levels<Swap>(row + 4 * static_cast<size_t>(stride) * i, m * stride, levels, low, scale, single);
        put_pixels(i, m, levels);
    }
    blacken(rgb, n, file.image_width);
}

// The three bytes of each grey level in one word, in memory order, so that
// a pixel is one load and one four-byte store (the fourth byte is the next
// pixel's, written after it).
struct GreyWords {
    uint32_t word[256];
};

inline void grey_words(const Luts& lut, GreyWords& words) {
    for (uint32_t v = 0; v < 256; ++v) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(lut.red[v] & 0xFFu),
                                  static_cast<uint8_t>(lut.green[v] & 0xFFu),
                                  static_cast<uint8_t>(lut.blue[v] & 0xFFu), 0};
        std::memcpy(&words.word[v], bytes, 4);
    }
}

// OneSample: a pixel of one sample, the stride known.
template <bool Swap, bool OneSample>
void float_grey(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    GreyWords words;
    grey_words(lut, words);
    const uint32_t stride = OneSample ? 1 : conversion().samples;
    float_blocks<Swap>(file, row, rgb, [&](uint32_t first, uint32_t m, const uint8_t* levels) {
        uint8_t* out = rgb + 3 * static_cast<size_t>(first);
        uint32_t j = 0;
        // Every pixel but the row's last has a byte after it.
        const uint32_t whole = first + m < file.image_width ? m : m - 1;
        for (; j < whole; ++j, out += 3) std::memcpy(out, &words.word[levels[j * stride]], 4);
        for (; j < m; ++j, out += 3) std::memcpy(out, &words.word[levels[j * stride]], 3);
    });
}

template <bool Swap>
void float_grey_alpha(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t stride = conversion().samples;
    float_blocks<Swap>(file, row, rgb, [&](uint32_t first, uint32_t m, const uint8_t* levels) {
        uint8_t* out = rgb + 3 * static_cast<size_t>(first);
        for (uint32_t j = 0; j < m; ++j, out += 3) {
            const uint32_t v = levels[j * stride], a = levels[j * stride + 1];
            put(out, blend<8>(lut.red[v], a), blend<8>(lut.green[v], a), blend<8>(lut.blue[v], a));
        }
    });
}

template <bool Swap>
void float_grey_index(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint32_t stride = conversion().samples;
    float_blocks<Swap>(file, row, rgb, [&](uint32_t first, uint32_t m, const uint8_t* levels) {
        uint8_t* out = rgb + 3 * static_cast<size_t>(first);
        for (uint32_t j = 0; j < m; ++j, out += 3) put_index(out, levels[j * stride]);
    });
}

template <bool Swap, bool Alpha>
void float_rgb(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t stride = conversion().samples;
    float_blocks<Swap>(file, row, rgb, [&](uint32_t first, uint32_t m, const uint8_t* levels) {
        uint8_t* out = rgb + 3 * static_cast<size_t>(first);
        for (uint32_t j = 0; j < m; ++j, out += 3) {
            const uint8_t* s = levels + j * stride;
            uint32_t r = s[0], g = s[1], b = s[2];
            if constexpr (Alpha) {
                const uint32_t a = s[3];
                r = blend<8>(r, a);
                g = blend<8>(g, a);
                b = blend<8>(b, a);
            }
            put(out, lut.red[r], lut.green[g], lut.blue[b]);
        }
    });
}

template <class Reader>
RowConverter wide_converter(WideLayout layout) {
    switch (layout) {
        case WideLayout::grey:
            return &wide_grey<Reader, false>;
        case WideLayout::grey_alpha:
            return &wide_grey<Reader, true>;
        case WideLayout::grey_index:
            return &wide_grey_index<Reader, false>;
        case WideLayout::rgb:
            return &wide_rgb<Reader, false>;
        case WideLayout::rgb_alpha:
            return &wide_rgb<Reader, true>;
    }
    return nullptr;
}

// --- integer samples mapped from a range -------------------------------------
//
// A reader gives sample k of a row whole, as an unsigned number: a signed
// sample offset by half its range (its top bit flipped), so that the order
// of the numbers is that of the values.

// 16 and 32 bits, in the file's byte order.
template <unsigned Bytes, bool BigEndian, bool Signed>
struct WholeSample {
    static uint32_t at(const uint8_t* row, uint32_t k) {
        constexpr uint32_t flip = Signed ? 1u << (8 * Bytes - 1) : 0u;
        return load_sample_bytes<Bytes, BigEndian>(row + Bytes * k) ^ flip;
    }
};

// 9 to 15 bits in a bit stream, highest bit first: a sample spans two or
// three bytes, and the third is read only when it holds some of it.
template <bool Signed>
struct WholeOfStream {
    static uint32_t at(const uint8_t* row, uint32_t k) {
        const uint32_t bits = conversion().bits;
        const uint32_t bit = k * bits;
        const uint8_t* p = row + (bit >> 3);
        const uint32_t end = (bit & 7) + bits;  // 9..22: the bits up to the sample's last
        const uint32_t window = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | (end > 16 ? p[2] : 0u);
        const uint32_t v = (window >> (24 - end)) & ((1u << bits) - 1);
        return Signed ? v ^ (1u << (bits - 1)) : v;
    }
};

// The level of a whole sample: its place in [range_low, range_low +
// range_span], rounded (halves up), 0 below the range and 255 above it.
inline uint32_t ranged_level(uint32_t u) {
    const ConversionState& c = conversion();
    const uint64_t span = c.range_span;
    const uint64_t d = std::min<uint64_t>(u > c.range_low ? u - c.range_low : 0u, span);
    return static_cast<uint32_t>((d * 510 + span) / (2 * span));
}

// An alpha sample is not mapped: it keeps its top 8 bits.
inline uint32_t alpha_level(uint32_t u) { return u >> (conversion().bits - 8); }

template <class Whole, bool Alpha>
void ranged_grey(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t n = wide_pixels(file);
    const uint32_t stride = conversion().samples;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i, k += stride) {
        const uint32_t v = ranged_level(Whole::at(row, k));
        if constexpr (Alpha) {
            const uint32_t a = alpha_level(Whole::at(row, k + 1));
            put(rgb + 3 * i, blend<8>(lut.red[v], a), blend<8>(lut.green[v], a), blend<8>(lut.blue[v], a));
        } else {
            put(rgb + 3 * i, lut.red[v], lut.green[v], lut.blue[v]);
        }
    }
    blacken(rgb, n, file.image_width);
}

template <class Whole>
void ranged_grey_index(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint32_t n = wide_pixels(file);
    const uint32_t stride = conversion().samples;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i, k += stride) put_index(rgb + 3 * i, ranged_level(Whole::at(row, k)));
    blacken(rgb, n, file.image_width);
}

template <class Whole, bool Alpha>
void ranged_rgb(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t n = wide_pixels(file);
    const uint32_t stride = conversion().samples;
    uint32_t k = 0;
    uint8_t* out = rgb;
    for (uint32_t i = 0; i < n; ++i, k += stride, out += 3) {
        uint32_t r = ranged_level(Whole::at(row, k));
        uint32_t g = ranged_level(Whole::at(row, k + 1));
        uint32_t b = ranged_level(Whole::at(row, k + 2));
        if constexpr (Alpha) {
            const uint32_t a = alpha_level(Whole::at(row, k + 3));
            r = blend<8>(r, a);
            g = blend<8>(g, a);
            b = blend<8>(b, a);
        }
        put(out, lut.red[r], lut.green[g], lut.blue[b]);
    }
    blacken(rgb, n, file.image_width);
}

// The smallest and largest of the first `colour` samples of each of the
// row's pixels.
template <class Whole>
void whole_range_of_row(const uint8_t* row, uint32_t pixels, uint32_t colour, uint32_t& low, uint32_t& high) {
    const uint32_t stride = conversion().samples;
    uint32_t k = 0;
    for (uint32_t i = 0; i < pixels; ++i, k += stride) {
        for (uint32_t c = 0; c < colour; ++c) {
            const uint32_t u = Whole::at(row, k + c);
            low = std::min(low, u);
            high = std::max(high, u);
        }
    }
}

using WholeRangeScan = void (*)(const uint8_t* row, uint32_t pixels, uint32_t colour, uint32_t& low,
                                uint32_t& high);

struct RangedPath {
    RowConverter convert = nullptr;
    WholeRangeScan scan = nullptr;
};

template <class Whole>
RangedPath ranged_path(WideLayout layout) {
    RangedPath path;
    path.scan = &whole_range_of_row<Whole>;
    switch (layout) {
        case WideLayout::grey:
            path.convert = &ranged_grey<Whole, false>;
            break;
        case WideLayout::grey_alpha:
            path.convert = &ranged_grey<Whole, true>;
            break;
        case WideLayout::grey_index:
            path.convert = &ranged_grey_index<Whole>;
            break;
        case WideLayout::rgb:
            path.convert = &ranged_rgb<Whole, false>;
            break;
        case WideLayout::rgb_alpha:
            path.convert = &ranged_rgb<Whole, true>;
            break;
    }
    return path;
}

template <bool Signed>
RangedPath ranged_path_of(const TiffFile& file, WideLayout layout) {
    const bool big = file.byte_order == ORDER_MM;
    switch (file.bits_per_sample) {
        case 16:
            return big ? ranged_path<WholeSample<2, true, Signed>>(layout)
                       : ranged_path<WholeSample<2, false, Signed>>(layout);
        case 32:
            return big ? ranged_path<WholeSample<4, true, Signed>>(layout)
                       : ranged_path<WholeSample<4, false, Signed>>(layout);
        default:
            if (file.bits_per_sample > 8 && file.bits_per_sample < 16)
                return ranged_path<WholeOfStream<Signed>>(layout);
            return {};
    }
}

// The ranged converter and range scan of integer samples wider than a byte
// (the state's samples and bits set by the selector), none for others.
RangedPath select_ranged_path(const TiffFile& file, WideLayout layout) {
    switch (file.sample_format) {
        case SAMPLE_UNSIGNED:
        case SAMPLE_UNDEFINED:
            return ranged_path_of<false>(file, layout);
        case SAMPLE_SIGNED:
            return ranged_path_of<true>(file, layout);
        default:
            return {};
    }
}

// The converter for samples wider than a byte, by sample format, size and
// byte order; none for a form the classification does not give.
RowConverter select_wide_converter(const TiffFile& file, WideLayout layout) {
    conversion().samples = file.samples_per_pixel;
    conversion().bits = file.bits_per_sample;
    const bool is_signed = file.sample_format == SAMPLE_SIGNED;
    switch (conversion().bits) {
        case 1:
            return wide_converter<ScaledNarrowSample<1>>(layout);
        case 2:
            return wide_converter<ScaledNarrowSample<2>>(layout);
        case 4:
            return wide_converter<ScaledNarrowSample<4>>(layout);
        default:
            break;
    }
    if (conversion().bits == 16) {
        // The high byte is the second in a little-endian file, the first in
        // a big-endian one.
        const bool little = file.byte_order == ORDER_II;
        if (is_signed)
            return little ? wide_converter<HighByteOf16<1, 0x80>>(layout)
                          : wide_converter<HighByteOf16<0, 0x80>>(layout);
        return little ? wide_converter<HighByteOf16<1, 0>>(layout)
                      : wide_converter<HighByteOf16<0, 0>>(layout);
    }
    if (conversion().bits == 32) {
        const bool little = file.byte_order == ORDER_II;
        if (is_signed)
            return little ? wide_converter<HighByteOf32<3, 0x80>>(layout)
                          : wide_converter<HighByteOf32<0, 0x80>>(layout);
        return little ? wide_converter<HighByteOf32<3, 0>>(layout)
                      : wide_converter<HighByteOf32<0, 0>>(layout);
    }
    if (conversion().bits > 8 && conversion().bits < 16)
        return is_signed ? wide_converter<TopBitsOfStream<0x80>>(layout)
                         : wide_converter<TopBitsOfStream<0>>(layout);
    return nullptr;
}

bool machine_order_differs(uint16_t byte_order) {
    return (std::endian::native == std::endian::little) != (byte_order == ORDER_II);
}

template <bool Swap>
RowConverter float32_converter(WideLayout layout) {
    // A pixel of more samples than a block holds goes a sample at a time.
    if (conversion().samples > FLOAT_BLOCK_SAMPLES / 8)
        return wide_converter<FloatSample<float, Swap>>(layout);
    switch (layout) {
        case WideLayout::grey:
            return conversion().samples == 1 ? &float_grey<Swap, true> : &float_grey<Swap, false>;
        case WideLayout::grey_alpha:
            return &float_grey_alpha<Swap>;
        case WideLayout::grey_index:
            return &float_grey_index<Swap>;
        case WideLayout::rgb:
            return &float_rgb<Swap, false>;
        case WideLayout::rgb_alpha:
            return &float_rgb<Swap, true>;
    }
    return nullptr;
}

// Half and 24-bit floating point.
RowConverter select_narrow_float_converter(const TiffFile& file, WideLayout layout) {
    const bool big = file.byte_order == ORDER_MM;
    if (file.bits_per_sample == 16)
        return big ? wide_converter<NarrowFloatSample<2, true>>(layout)
                   : wide_converter<NarrowFloatSample<2, false>>(layout);
    if (file.bits_per_sample == 24)
        return big ? wide_converter<NarrowFloatSample<3, true>>(layout)
                   : wide_converter<NarrowFloatSample<3, false>>(layout);
    return nullptr;
}

RowConverter select_float_converter(const TiffFile& file, WideLayout layout) {
    conversion().samples = file.samples_per_pixel;
    conversion().bits = file.bits_per_sample;
    const bool swap = machine_order_differs(file.byte_order);
    if (conversion().bits == 32)
        return swap ? float32_converter<true>(layout) : float32_converter<false>(layout);
    if (conversion().bits == 64)
        return swap ? wide_converter<FloatSample<double, true>>(layout)
                    : wide_converter<FloatSample<double, false>>(layout);
    return select_narrow_float_converter(file, layout);
}

// The smallest and largest finite samples of the row's pixels.
template <class Float, bool Swap>
void finite_range_of_row(const uint8_t* row, uint32_t samples, double& low, double& high) {
    for (uint32_t k = 0; k < samples; ++k) {
        const double v = static_cast<double>(float_sample<Float, Swap>(row + sizeof(Float) * k));
        if (!std::isfinite(v)) continue;
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
}

template <unsigned Bytes, bool BigEndian>
void finite_range_of_narrow_row(const uint8_t* row, uint32_t samples, double& low, double& high) {
    for (uint32_t k = 0; k < samples; ++k) {
        const double v = static_cast<double>(narrow_float_sample<Bytes, BigEndian>(row + Bytes * k));
        if (!std::isfinite(v)) continue;
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
}

// The same for 32-bit samples, 16 at a step in four lanes of each end (a
// sample that is not finite stands in as the other end's infinity). Which
// of two equal ends is kept (0 or -0) may differ from the sample-by-sample
// scan; both map every sample alike.
template <bool Swap>
void finite_range_of_float_row(const uint8_t* row, uint32_t samples, double& low, double& high) {
    const float inf = std::numeric_limits<float>::infinity();
    Lanes4f lows = {inf, inf, inf, inf}, highs = {-inf, -inf, -inf, -inf};
    const Lanes4f up = lows, down = highs;
    const Lanes4i exponent = {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000};
    uint32_t k = 0;
    for (; k + FLOAT_STEP <= samples; k += FLOAT_STEP) {
        for (uint32_t j = 0; j < FLOAT_STEP; j += 4) {
            const Lanes4f f = four_floats<Swap>(row + 4 * (k + j));
            const Lanes4i finite = (reinterpret_cast<Lanes4i>(f) & exponent) != exponent;
            const Lanes4f for_low = finite ? f : up, for_high = finite ? f : down;
            lows = for_low < lows ? for_low : lows;
            highs = for_high > highs ? for_high : highs;
        }
    }
    for (int i = 0; i < 4; ++i) {
        const double l = static_cast<double>(lows[i]), h = static_cast<double>(highs[i]);
        // An infinity here is a lane that saw no finite sample.
        if (std::isfinite(l)) low = l < low ? l : low;
        if (std::isfinite(h)) high = h > high ? h : high;
    }
    finite_range_of_row<float, Swap>(row + 4 * size_t{k}, samples - k, low, high);
}

using RangeScan = void (*)(const uint8_t* row, uint32_t samples, double& low, double& high);

RangeScan select_range_scan(const TiffFile& file) {
    const bool big = file.byte_order == ORDER_MM;
    if (file.bits_per_sample == 16)
        return big ? &finite_range_of_narrow_row<2, true> : &finite_range_of_narrow_row<2, false>;
    if (file.bits_per_sample == 24)
        return big ? &finite_range_of_narrow_row<3, true> : &finite_range_of_narrow_row<3, false>;
    const bool swap = machine_order_differs(file.byte_order);
    if (file.bits_per_sample == 32)
        return swap ? &finite_range_of_float_row<true> : &finite_range_of_float_row<false>;
    return swap ? &finite_range_of_row<double, true> : &finite_range_of_row<double, false>;
}

void set_float_range(double low, double high) {
    conversion().low = low;
    conversion().scale = high > low ? 255.0 / (high - low) : 0.0;
    // A range too wide for a finite scale maps like an empty one.
    if (!std::isfinite(conversion().scale)) conversion().scale = 0.0;
}

bool identify(const TiffFile& file, KeptRange& id) {
    struct stat st;
    if (fstat(file.fd, &st) != 0) return false;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool same_file(const KeptRange& a, const KeptRange& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

// The colour samples of a pixel under the layout: the grey sample, or red,
// green and blue.
uint32_t colour_samples_of(WideLayout layout) {
    return layout == WideLayout::rgb || layout == WideLayout::rgb_alpha ? 3 : 1;
}

// The range that MinSampleValue and MaxSampleValue give to unsigned samples
// of 9 to 16 bits: the smallest of the colour samples' minimums to the
// largest of their maximums, each end absent taken as the end of the
// samples' bits, a maximum beyond them cut to them. False without either
// tag or on other samples.
bool declared_range(TiffFile& file, uint32_t colour, uint32_t full, uint32_t& low, uint32_t& high) {
    const bool is_unsigned = file.sample_format == SAMPLE_UNSIGNED || file.sample_format == SAMPLE_UNDEFINED;
    if (!is_unsigned || file.bits_per_sample > 16) return false;
    double values[SAMPLE_RANGE_VALUES];
    // The ends the tags give, within 0..full; NaN for none. A tag whose
    // value the entry held is in the handle alone, 0 when absent (a
    // maximum of 0 counts as absent).
    auto end_of = [&](uint16_t tag, bool smallest) {
        int32_t n = 0;
        if (find_tag(file, tag) != nullptr) {
            n = std::min<int32_t>(get_tag_reals(file, tag, values, SAMPLE_RANGE_VALUES),
                                  static_cast<int32_t>(colour));
        } else {
            values[0] = smallest ? file.min_sample_value : file.max_sample_value;
            n = smallest || values[0] != 0 ? 1 : 0;
        }
        double end = NAN;
        for (int32_t i = 0; i < n; ++i) {
            if (std::isnan(values[i])) continue;
            const double v = std::clamp(values[i], 0.0, static_cast<double>(full));
            if (std::isnan(end) || (smallest ? v < end : v > end)) end = v;
        }
        return end;
    };
    const double given_low = end_of(TAG_MIN_SAMPLE_VALUE, true);
    const double given_high = end_of(TAG_MAX_SAMPLE_VALUE, false);
    if (std::isnan(given_high) && !(given_low > 0)) return false;
    low = std::isnan(given_low) ? 0u : static_cast<uint32_t>(given_low);
    high = std::isnan(given_high) ? full : static_cast<uint32_t>(given_high);
    return true;
}

// The range of the colour samples of the whole image, by a first read (or
// kept from the pre-scan of the same file). False when a row cannot be read.
bool found_range(RowReader& reader, WholeRangeScan scan, uint32_t colour, uint32_t& low, uint32_t& high) {
    TiffFile& file = *reader.file;
    KeptRange& kept = colour_state().kept_range;
    KeptRange id;
    const bool identified = identify(file, id);
    if (identified && kept.valid && same_file(kept, id)) {
        kept.valid = false;
        low = static_cast<uint32_t>(kept.low);
        high = static_cast<uint32_t>(kept.high);
        return true;
    }
    const uint32_t pixels = wide_pixels(file);
    low = UINT32_MAX;
    high = 0;
    bool read = true;
    for (NextRow next; read && (next = next_row(reader)) != NextRow::end;) {
        const uint8_t* row = next == NextRow::row ? fetched_row(reader) : nullptr;
        if (row == nullptr)
            read = false;
        else
            scan(row, pixels, colour, low, high);
    }
    restart_rows(reader);
    if (!read) return false;
    if (identified) {
        kept = id;
        kept.valid = true;
        kept.low = low;
        kept.high = high;
    }
    return true;
}

// Integer samples wider than a byte: the ranged converter in place of the
// reader's when a range applies that is not the whole of the samples' bits.
int16_t find_integer_range(RowReader& reader) {
    TiffFile& file = *reader.file;
    const WideLayout layout = conversion().layout;
    const RangedPath path = select_ranged_path(file, layout);
    if (path.convert == nullptr) return 0;
    const uint32_t bits = file.bits_per_sample;
    const uint32_t full = bits >= 32 ? UINT32_MAX : (1u << bits) - 1;
    const uint32_t colour = colour_samples_of(layout);
    uint32_t low = 0, high = full;
    if (integer_range() == IntegerRange::automatic) {
        if (!found_range(reader, path.scan, colour, low, high)) return -1;
    } else if (!declared_range(file, colour, full, low, high)) {
        return 0;
    }
    // An empty or reversed range (one value, or a minimum not below the
    // maximum) keeps the top 8 bits, as the whole range does.
    if (low >= high || (low == 0 && high == full)) return 0;
    conversion().range_low = low;
    conversion().range_span = high - low;
    reader.convert = path.convert;
    return 0;
}

}  // namespace

RowConverter select_reduction(const TiffFile& file, WideLayout layout) {
    conversion().layout = layout;
    if (file.sample_format == SAMPLE_FLOAT) return select_float_converter(file, layout);
    return select_wide_converter(file, layout);
}

int16_t find_sample_range(RowReader& reader) {
    TiffFile& file = *reader.file;
    const bool integers = file.sample_format != SAMPLE_FLOAT && file.bits_per_sample > 8 &&
                          (file.image_class == CLASS_G8 || file.image_class == CLASS_R);
    if (integers) return find_integer_range(reader);
    const bool floats = file.sample_format == SAMPLE_FLOAT && file.bits_per_sample > 8 &&
                        (file.image_class == CLASS_G8 || file.image_class == CLASS_R);
    if (!floats) return 0;

    // The ends the file gives, when they are finite numbers.
    double given_low = NAN, given_high = NAN;
    double values[SAMPLE_RANGE_VALUES];
    int32_t n = get_tag_reals(file, TAG_S_MIN_SAMPLE_VALUE, values, SAMPLE_RANGE_VALUES);
    for (int32_t i = 0; i < n; ++i)
        if (std::isfinite(values[i]) && !(values[i] >= given_low)) given_low = values[i];
    n = get_tag_reals(file, TAG_S_MAX_SAMPLE_VALUE, values, SAMPLE_RANGE_VALUES);
    for (int32_t i = 0; i < n; ++i)
        if (std::isfinite(values[i]) && !(values[i] <= given_high)) given_high = values[i];
    if (std::isfinite(given_low) && std::isfinite(given_high)) {
        set_float_range(given_low, given_high);
        return 0;
    }

    KeptRange& kept = colour_state().kept_range;
    KeptRange id;
    const bool identified = identify(file, id);
    if (identified && kept.valid && same_file(kept, id)) {
        kept.valid = false;
        set_float_range(std::isfinite(given_low) ? given_low : kept.low,
                        std::isfinite(given_high) ? given_high : kept.high);
        return 0;
    }

    // A first read of the whole image for its finite range.
    const RangeScan scan = select_range_scan(file);
    const uint32_t samples =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{file.image_width} * file.samples_per_pixel,
                                                 uint64_t{row_bytes_of(file)} / (file.bits_per_sample / 8)));
    double low = INFINITY, high = -INFINITY;
    bool read = true;
    for (NextRow next; read && (next = next_row(reader)) != NextRow::end;) {
        const uint8_t* row = next == NextRow::row ? fetched_row(reader) : nullptr;
        if (row == nullptr)
            read = false;
        else
            scan(row, samples, low, high);
    }
    restart_rows(reader);
    if (!read) return -1;
    // No finite sample at all: every value maps to 0 (NaN) or to an end.
    if (!(low <= high)) low = high = 0.0;
    if (identified) {
        kept = id;
        kept.valid = true;
        kept.low = low;
        kept.high = high;
    }
    set_float_range(std::isfinite(given_low) ? given_low : low,
                    std::isfinite(given_high) ? given_high : high);
    return 0;
}
