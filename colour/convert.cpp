// Rows to RGB. The selector runs once per image and picks one converter
// (bit depth, bit or nibble order, predictor, alpha); a converter turns one
// decoded row into ImageWidth RGB pixels with nothing per pixel but sample
// extraction and table look-ups.
//
// Every converter works out once per row how many pixels the decoded row
// really holds (bytes per row of the strip layer) and whether the look-up
// arrays cover its sample range. Pixels the row does not hold come out black;
// look-up arrays shorter than the range are read through a clamped copy, so
// that no index reaches past lut_length. The converters of samples wider
// than a byte are in wide_convert.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour/colour.hpp"
#include "colour/colour_spaces.hpp"
#include "colour/colour_state.hpp"
#include "colour/convert_parts.hpp"
#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr uint8_t five_to_eight[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,
                                       90,  98,  106, 115, 123, 131, 139, 148, 156, 164, 172,
                                       180, 189, 197, 205, 213, 222, 230, 238, 246, 255};
static_assert(five_to_eight[31] == 255 && five_to_eight[5] == 41);

// The number of pixels i (below width) whose bytes [i*stride, i*stride+reach)
// lie inside a row of row_bytes bytes.
uint32_t pixels_held(uint32_t row_bytes, uint32_t stride, uint32_t reach, uint32_t width) {
    if (row_bytes < reach) return 0;
    if (stride == 0) return width;
    const uint64_t n = (static_cast<uint64_t>(row_bytes) - reach) / stride + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(n, width));
}

// The bit order of the row being converted. Read once per row.
bool rows_low_first() { return conversion().row_low_first; }

// Right shifts of the first and the second 4-bit sample of a byte.
struct NibbleShifts {
    unsigned first, second;
};
NibbleShifts nibble_shifts() {
    const bool low = conversion().low_nibble_always || rows_low_first();
    return low ? NibbleShifts{0, 4} : NibbleShifts{4, 0};
}

// A converter of sub-byte samples in both bit orders, the one for the row's
// order taken per row.
template <RowConverter LowFirst, RowConverter HighFirst>
void by_fill_order(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    (rows_low_first() ? LowFirst : HighFirst)(file, row, rgb);
}

// --- 1 and 2 bits per sample: every pixel absolute --------------------------

template <unsigned Bits, bool LowFirst>
inline uint32_t packed_sample(const uint8_t* row, uint32_t i) {
    constexpr uint32_t per_byte = 8 / Bits;
    constexpr uint32_t mask = (1u << Bits) - 1;
    const uint32_t k = i % per_byte;
    const uint32_t shift = LowFirst ? k * Bits : (per_byte - 1 - k) * Bits;
    return (row[i / per_byte] >> shift) & mask;
}

template <unsigned Bits>
uint32_t packed_pixels(const TiffFile& file) {
    const uint32_t width = file.image_width;
    const uint32_t bytes = file.strips ? file.strips->bytes_per_row : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(width, static_cast<uint64_t>(bytes) * (8 / Bits)));
}

template <unsigned Bits, bool LowFirst>
void packed_colour(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 1u << Bits, local);
    const uint32_t n = packed_pixels<Bits>(file);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = packed_sample<Bits, LowFirst>(row, i);
        put(rgb + 3 * i, lut.red[s], lut.green[s], lut.blue[s]);
    }
    blacken(rgb, n, file.image_width);
}

template <unsigned Bits, bool LowFirst>
void packed_index(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint32_t n = packed_pixels<Bits>(file);
    for (uint32_t i = 0; i < n; ++i) put_index(rgb + 3 * i, packed_sample<Bits, LowFirst>(row, i));
    blacken(rgb, n, file.image_width);
}

// Eight pixels a byte through the table, which is built again whenever the
// look-up colours of 0 and 1 differ from those it holds.
template <bool LowFirst>
void convert_1bit(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 2, local);
    uint8_t colours[6];
    for (uint32_t s = 0; s < 2; ++s) put(colours + 3 * s, lut.red[s], lut.green[s], lut.blue[s]);
    EightPixels& table = conversion().eight_pixels;
    if (!table.built || table.low_first != LowFirst || std::memcmp(table.colours, colours, 6) != 0) {
        for (uint32_t v = 0; v < 256; ++v) {
            const uint8_t byte = static_cast<uint8_t>(v);
            for (uint32_t i = 0; i < 8; ++i)
                std::memcpy(table.rgb[v] + 3 * i, colours + 3 * packed_sample<1, LowFirst>(&byte, i), 3);
        }
        std::memcpy(table.colours, colours, 6);
        table.low_first = LowFirst;
        table.built = true;
    }
    const uint32_t n = packed_pixels<1>(file);
    const uint32_t whole = n / 8;
    for (uint32_t k = 0; k < whole; ++k)
        std::memcpy(rgb + 24 * static_cast<size_t>(k), table.rgb[row[k]], 24);
    for (uint32_t i = whole * 8; i < n; ++i) {
        const uint32_t s = packed_sample<1, LowFirst>(row, i);
        std::memcpy(rgb + 3 * static_cast<size_t>(i), colours + 3 * s, 3);
    }
    blacken(rgb, n, file.image_width);
}
template <bool LowFirst>
void convert_1bit_index(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    packed_index<1, LowFirst>(file, row, rgb);
}
template <bool LowFirst>
void convert_2bit(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    packed_colour<2, LowFirst>(file, row, rgb);
}
template <bool LowFirst>
void convert_2bit_index(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    packed_index<2, LowFirst>(file, row, rgb);
}

// --- 4 bits per sample ------------------------------------------------------

// Calls emit(i, v) for every pixel the row holds, v the sample (a running
// value modulo 16 under the predictor); returns the pixel count.
template <bool Predictor, class Emit>
inline uint32_t walk_nibbles(const TiffFile& file, const uint8_t* row, Emit emit) {
    const uint32_t n = packed_pixels<4>(file);
    const auto [first, second] = nibble_shifts();
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = (row[i >> 1] >> ((i & 1) ? second : first)) & 15u;
        v = Predictor ? (v + s) & 15u : s;
        emit(i, v);
    }
    return n;
}

template <bool Predictor>
void convert_4bit(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 16, local);
    const uint32_t n = walk_nibbles<Predictor>(
        file, row, [&](uint32_t i, uint32_t v) { put(rgb + 3 * i, lut.red[v], lut.green[v], lut.blue[v]); });
    blacken(rgb, n, file.image_width);
}

template <bool Predictor>
void convert_4bit_index(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint32_t n =
        walk_nibbles<Predictor>(file, row, [&](uint32_t i, uint32_t v) { put_index(rgb + 3 * i, v); });
    blacken(rgb, n, file.image_width);
}

// --- 8 bits per sample, one colour sample -----------------------------------

uint32_t stride_of(const TiffFile& file) { return file.strips ? file.strips->bytes_per_pixel : 0; }
uint16_t extra_of(const TiffFile& file) { return file.strips ? file.strips->extra_samples : 0; }

template <bool Predictor, bool Alpha>
void grey8_row(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t stride = stride_of(file);
    const uint32_t n = pixels_held(row_bytes_of(file), stride, Alpha ? 2 : 1, file.image_width);
    uint32_t v = 0, a = 0;
    const uint8_t* p = row;
    for (uint32_t i = 0; i < n; ++i, p += stride) {
        v = Predictor ? (v + p[0]) & 0xFFu : p[0];
        if constexpr (Alpha) {
            a = Predictor ? (a + p[1]) & 0xFFu : p[1];
            put(rgb + 3 * i, blend<8>(lut.red[v], a), blend<8>(lut.green[v], a), blend<8>(lut.blue[v], a));
        } else {
            put(rgb + 3 * i, lut.red[v], lut.green[v], lut.blue[v]);
        }
    }
    blacken(rgb, n, file.image_width);
}

// The alpha is the byte after the colour sample; it is only taken when the
// pixel's stride holds it.
template <bool Predictor>
void convert_8bit(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    if (conversion().alpha_blend && extra_of(file) > 0 && stride_of(file) >= 2)
        grey8_row<Predictor, true>(file, row, rgb);
    else
        grey8_row<Predictor, false>(file, row, rgb);
}

template <bool Predictor>
void convert_8bit_index(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint32_t stride = stride_of(file);
    const uint32_t n = pixels_held(row_bytes_of(file), stride, 1, file.image_width);
    uint32_t v = 0;
    const uint8_t* p = row;
    for (uint32_t i = 0; i < n; ++i, p += stride) {
        v = Predictor ? (v + p[0]) & 0xFFu : p[0];
        put_index(rgb + 3 * i, v);
    }
    blacken(rgb, n, file.image_width);
}

// --- RGB --------------------------------------------------------------------

// RGB with extra samples: a pixel of stride bytes.
template <bool Predictor, bool Alpha>
void rgb8_row(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t stride = stride_of(file);
    const uint32_t n = pixels_held(row_bytes_of(file), stride, Alpha ? 4 : 3, file.image_width);
    const uint16_t* const red = lut.red;
    const uint16_t* const green = lut.green;
    const uint16_t* const blue = lut.blue;
    uint32_t r = 0, g = 0, b = 0, a = 0;
    const uint8_t* p = row;
    uint8_t* out = rgb;
    for (uint32_t i = 0; i < n; ++i, p += stride, out += 3) {
        r = Predictor ? (r + p[0]) & 0xFFu : p[0];
        g = Predictor ? (g + p[1]) & 0xFFu : p[1];
        b = Predictor ? (b + p[2]) & 0xFFu : p[2];
        if constexpr (Alpha) {
            a = Predictor ? (a + p[3]) & 0xFFu : p[3];
            put(out, red[blend<8>(r, a)], green[blend<8>(g, a)], blue[blend<8>(b, a)]);
        } else {
            put(out, red[r], green[g], blue[b]);
        }
    }
    blacken(rgb, n, file.image_width);
}

// Plain 8-bit RGB, three bytes a pixel. The look-up arrays of this class are
// gamma arrays, which map all but a few values to themselves. When at most
// FEW_CHANGED values are mapped elsewhere (by any of the three arrays), a row
// is its own bytes (or, under the predictor, the running sums) with just
// those values replaced, 16 bytes at a time by compare and select (with
// SSE2); otherwise, and without SSE2, every byte is looked up.
constexpr uint32_t FEW_CHANGED = 8;

struct ByteLuts {
    uint8_t channel[3][256];  // red, green, blue: the low 8 bits of each entry
    // The values some array does not map to themselves, while there are at
    // most FEW_CHANGED of them.
    uint8_t changed[FEW_CHANGED];
    uint32_t changed_count = 0;
    bool few_changed = true;
};

ByteLuts byte_luts(const Luts& lut) {
    ByteLuts t;
    for (uint32_t v = 0; v < 256; ++v) {
        t.channel[0][v] = static_cast<uint8_t>(lut.red[v] & 0xFFu);
        t.channel[1][v] = static_cast<uint8_t>(lut.green[v] & 0xFFu);
        t.channel[2][v] = static_cast<uint8_t>(lut.blue[v] & 0xFFu);
        if (t.channel[0][v] == v && t.channel[1][v] == v && t.channel[2][v] == v) continue;
        if (t.changed_count == FEW_CHANGED) {
            t.few_changed = false;
        } else {
            t.changed[t.changed_count++] = static_cast<uint8_t>(v);
        }
    }
    return t;
}

// out[k] = the array of channel k % 3 at in[k], for k from `from` (a
// multiple of 3) to bytes - 1, a pixel at a time.
void look_up_bytes(const uint8_t* in, uint8_t* out, uint32_t from, uint32_t bytes, const ByteLuts& t) {
    for (uint32_t k = from; k < bytes; k += 3) {
        out[k] = t.channel[0][in[k]];
        out[k + 1] = t.channel[1][in[k + 1]];
        out[k + 2] = t.channel[2][in[k + 2]];
    }
}

#if defined(__SSE2__)
constexpr bool VECTOR_SELECT = true;

// The same for arrays with few changed values (bytes a multiple of 3); in
// and out may be the same.
void map_few_changed(const uint8_t* in, uint8_t* out, uint32_t bytes, const ByteLuts& t) {
    // For each changed value, what it becomes at each byte of the three
    // 16-byte blocks of 48 bytes (16 pixels), which repeat along the row.
    __m128i value[FEW_CHANGED];
    __m128i becomes[FEW_CHANGED][3];
    const uint32_t count = t.changed_count;
    for (uint32_t j = 0; j < count; ++j) {
        value[j] = _mm_set1_epi8(static_cast<char>(t.changed[j]));
        for (uint32_t block = 0; block < 3; ++block) {
            alignas(16) uint8_t bytes16[16];
            for (uint32_t b = 0; b < 16; ++b) bytes16[b] = t.channel[(16 * block + b) % 3][t.changed[j]];
            becomes[j][block] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes16));
        }
    }
    const uint32_t whole = bytes - bytes % 48;
    for (uint32_t k = 0; k < whole; k += 48) {
        for (uint32_t block = 0; block < 3; ++block) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 16 * block));
            __m128i y = x;
            for (uint32_t j = 0; j < count; ++j) {
                const __m128i hit = _mm_cmpeq_epi8(x, value[j]);
                y = _mm_or_si128(_mm_andnot_si128(hit, y), _mm_and_si128(hit, becomes[j][block]));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 16 * block), y);
        }
    }
    look_up_bytes(in, out, whole, bytes, t);
}
#else
constexpr bool VECTOR_SELECT = false;
void map_few_changed(const uint8_t* in, uint8_t* out, uint32_t bytes, const ByteLuts& t) {
    look_up_bytes(in, out, 0, bytes, t);
}
#endif

template <bool Predictor>
void rgb8_plain_row(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const ByteLuts t = byte_luts(row_luts(file, 256, local));
    const uint32_t n = pixels_held(row_bytes_of(file), 3, 3, file.image_width);
    const uint32_t bytes = 3 * n;
    if (VECTOR_SELECT && t.few_changed) {
        if constexpr (Predictor) {
            // The running sums first, then their colours in place.
            uint8_t r = 0, g = 0, b = 0;
            for (uint32_t k = 0; k < bytes; k += 3) {
                rgb[k] = r = static_cast<uint8_t>(r + row[k]);
                rgb[k + 1] = g = static_cast<uint8_t>(g + row[k + 1]);
                rgb[k + 2] = b = static_cast<uint8_t>(b + row[k + 2]);
            }
            map_few_changed(rgb, rgb, bytes, t);
        } else {
            map_few_changed(row, rgb, bytes, t);
        }
    } else if constexpr (Predictor) {
        uint8_t r = 0, g = 0, b = 0;
        for (uint32_t k = 0; k < bytes; k += 3) {
            r = static_cast<uint8_t>(r + row[k]);
            g = static_cast<uint8_t>(g + row[k + 1]);
            b = static_cast<uint8_t>(b + row[k + 2]);
            rgb[k] = t.channel[0][r];
            rgb[k + 1] = t.channel[1][g];
            rgb[k + 2] = t.channel[2][b];
        }
    } else {
        look_up_bytes(row, rgb, 0, bytes, t);
    }
    blacken(rgb, n, file.image_width);
}

template <bool Predictor>
void convert_rgb8(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    if (conversion().alpha_blend && extra_of(file) > 0 && stride_of(file) >= 4)
        rgb8_row<Predictor, true>(file, row, rgb);
    else if (stride_of(file) == 3)
        rgb8_plain_row<Predictor>(file, row, rgb);
    else
        rgb8_row<Predictor, false>(file, row, rgb);
}

}  // namespace

bool plain_rgb8_form(const TiffFile& file, RowConverter convert, PlainRgb8Form& form) {
    const bool predictor = convert == &convert_rgb8<true>;
    if ((!predictor && convert != &convert_rgb8<false>) || stride_of(file) != 3) return false;
    LocalLuts local;
    const ByteLuts t = byte_luts(row_luts(file, 256, local));
    std::memcpy(form.channel, t.channel, sizeof form.channel);
    form.predictor = predictor;
    return true;
}

bool one_bit_form(const TiffFile& file, RowConverter convert, uint8_t colours[6]) {
    if (convert != &by_fill_order<convert_1bit<true>, convert_1bit<false>>) return false;
    if (packed_pixels<1>(file) != file.image_width) return false;
    LocalLuts local;
    const Luts lut = row_luts(file, 2, local);
    for (uint32_t s = 0; s < 2; ++s) put(colours + 3 * s, lut.red[s], lut.green[s], lut.blue[s]);
    return true;
}

uint32_t plain_rgb8_pixels(const TiffFile& file) {
    return pixels_held(row_bytes_of(file), 3, 3, file.image_width);
}

namespace {

// A stream of nibbles, SamplesPerPixel of them a pixel (R, G, B and, with
// an alpha, A), in the order FillOrder gives; every pixel absolute. A
// sample v is the byte value v x 17, so that 15 is full intensity.
template <bool Alpha>
void rgb4_row(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    LocalLuts local;
    const Luts lut = row_luts(file, 256, local);
    const uint32_t spp = file.samples_per_pixel;
    const uint32_t n = pixels_held(2 * std::min<uint32_t>(row_bytes_of(file), ALLOC_LIMIT), spp,
                                   Alpha ? 4 : 3, file.image_width);
    // Plain variables: clang does not capture structured bindings.
    const NibbleShifts shifts = nibble_shifts();
    const unsigned first = shifts.first, second = shifts.second;
    auto nibble = [&](uint32_t k) { return ((row[k >> 1] >> ((k & 1) ? second : first)) & 15u) * 17u; };
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i, k += spp) {
        uint32_t r = nibble(k), g = nibble(k + 1), b = nibble(k + 2);
        if constexpr (Alpha) {
            const uint32_t a = nibble(k + 3);
            r = blend<8>(r, a);
            g = blend<8>(g, a);
            b = blend<8>(b, a);
        }
        put(rgb + 3 * i, lut.red[r], lut.green[g], lut.blue[b]);
    }
    blacken(rgb, n, file.image_width);
}

// The alpha is the fourth nibble of a pixel, when the pixel has one.
void convert_rgb4(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    if (conversion().alpha_blend && extra_of(file) > 0 && file.samples_per_pixel >= 4)
        rgb4_row<true>(file, row, rgb);
    else
        rgb4_row<false>(file, row, rgb);
}

// 15-bit colour pixels in the file's byte order, bit 15 ignored; neither the
// look-up arrays nor the predictor apply.
void convert_rgb15(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint32_t n = pixels_held(row_bytes_of(file), 2, 2, file.image_width);
    const uint16_t order = file.byte_order;
    const uint8_t* p = row;
    for (uint32_t i = 0; i < n; ++i, p += 2) {
        const uint32_t v = decode_u16(p, order);
        put(rgb + 3 * i, five_to_eight[(v >> 5) & 31u], five_to_eight[(v >> 10) & 31u],
            five_to_eight[v & 31u]);
    }
    blacken(rgb, n, file.image_width);
}

// --- CMYK -------------------------------------------------------------------

// C, M, Y and K are the first four bytes of a pixel, pixels a stride apart;
// a pixel of three samples has no black.
template <bool Predictor, bool Black>
void cmyk_row(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const uint32_t width = file.image_width;
    if (!file.ink_table) {
        blacken(rgb, 0, width);
        return;
    }
    const uint16_t* ink = file.ink_table.get();
    const uint32_t stride = stride_of(file);
    const uint32_t n = pixels_held(row_bytes_of(file), stride, Black ? 4 : 3, width);
    uint32_t c = 0, m = 0, y = 0, k = 0;
    const uint8_t* p = row;
    for (uint32_t i = 0; i < n; ++i, p += stride) {
        c = Predictor ? (c + p[0]) & 0xFFu : p[0];
        m = Predictor ? (m + p[1]) & 0xFFu : p[1];
        y = Predictor ? (y + p[2]) & 0xFFu : p[2];
        if constexpr (Black) k = Predictor ? (k + p[3]) & 0xFFu : p[3];
        put(rgb + 3 * i, ink[std::min(c + k, 255u)], ink[std::min(m + k, 255u)], ink[std::min(y + k, 255u)]);
    }
    blacken(rgb, n, width);
}

template <bool Predictor>
void convert_cmyk8(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    if (stride_of(file) >= 4)
        cmyk_row<Predictor, true>(file, row, rgb);
    else
        cmyk_row<Predictor, false>(file, row, rgb);
}

// --- selection --------------------------------------------------------------

// The ExtraSamples tag: false when the selection must fail; sets the blend.
bool read_extra_samples(TiffFile& file) {
    if (!find_tag(file, TAG_EXTRA_SAMPLES)) return true;
    TAGIMG* tag = get_tag_value(file, TAG_EXTRA_SAMPLES);
    if (!tag) return true;
    // The values as 32-bit numbers, whichever array the kit filled.
    uint32_t held = 0;
    if (tag->values)
        held = std::min<uint32_t>(tag->count, tag->value_count);
    else if (tag->bytes)
        held = tag->count;
    auto value = [&](uint32_t i) -> uint32_t { return tag->values ? tag->values[i] : tag->bytes[i]; };
    bool ok = true;
    if (held > 1) {
        bool equal = true;
        for (uint32_t i = 1; i < held; ++i) equal = equal && value(i) == value(0);
        if (!equal || value(0) == 1) ok = false;
    }
    if (ok && held > 0) conversion().alpha_blend = value(0) == 1 || value(0) == 2;
    release_tag_value(tag);
    return ok;
}

}  // namespace

uint16_t direct_index_mode() { return conversion().direct_mode; }

RowConverter select_row_converter(TiffFile& file) {
    conversion() = ConversionState{};
    conversion().row_low_first = file.fill_order == 2;
    const uint16_t bits = file.bits_per_sample;
    if (!read_extra_samples(file)) return nullptr;

    const bool predictor = file.predictor_flag != 0;
    const uint16_t flags = direct_index_flags();
    auto direct = [&](uint16_t flag) {
        if ((flags & flag) == 0) return false;
        conversion().direct_mode = flag;
        return true;
    };

    // SGILog rows are log-coded words, whatever their class.
    if (file.compression == COMPRESSION_SGILOG)
        return select_log_converter(file, file.image_class == CLASS_G8 && direct(DIRECT_INDEX_8BIT));

    switch (file.image_class) {
        // The bit and nibble order follows the rows of each strip (the row
        // reader sets it as it hands them out); the Towns 16-colour class is low nibble first.
        case CLASS_B:
        case CLASS_P1:
            if (direct(DIRECT_INDEX_1BIT))
                return &by_fill_order<convert_1bit_index<true>, convert_1bit_index<false>>;
            return &by_fill_order<convert_1bit<true>, convert_1bit<false>>;
        case CLASS_G2:
        case CLASS_P2:
            if (direct(DIRECT_INDEX_2BIT))
                return &by_fill_order<convert_2bit_index<true>, convert_2bit_index<false>>;
            return &by_fill_order<convert_2bit<true>, convert_2bit<false>>;
        case CLASS_G4:
        case CLASS_P4:
        case CLASS_TOWNS16:
            conversion().low_nibble_always = file.image_class == CLASS_TOWNS16;
            if (direct(DIRECT_INDEX_4BIT))
                return (predictor ? &convert_4bit_index<true> : &convert_4bit_index<false>);
            return (predictor ? &convert_4bit<true> : &convert_4bit<false>);
        case CLASS_G8:
            // Wider samples reduced, and several samples a pixel of 1, 2 or
            // 4 bits scaled, to 8 bits.
            if (bits != 8) {
                const bool alpha =
                    conversion().alpha_blend && extra_of(file) > 0 && file.samples_per_pixel >= 2;
                if (direct(DIRECT_INDEX_8BIT)) return select_reduction(file, WideLayout::grey_index);
                return select_reduction(file, alpha ? WideLayout::grey_alpha : WideLayout::grey);
            }
            [[fallthrough]];
        case CLASS_P8:
        case CLASS_TOWNS256:
            if (direct(DIRECT_INDEX_8BIT))
                return (predictor ? &convert_8bit_index<true> : &convert_8bit_index<false>);
            return (predictor ? &convert_8bit<true> : &convert_8bit<false>);
        case CLASS_R:
            if (bits > 8 || bits < 4) {
                const bool alpha =
                    conversion().alpha_blend && extra_of(file) > 0 && file.samples_per_pixel >= 4;
                return select_reduction(file, alpha ? WideLayout::rgb_alpha : WideLayout::rgb);
            }
            if (bits == 4) return &convert_rgb4;
            return (predictor ? &convert_rgb8<true> : &convert_rgb8<false>);
        case CLASS_TOWNS32K:
            return &convert_rgb15;
        case CLASS_S:
            return (predictor ? &convert_cmyk8<true> : &convert_cmyk8<false>);
        case CLASS_Y:
        case CLASS_CIELAB:
            // Differencing is not undone for these.
            if (predictor) return nullptr;
            return select_colour_space_converter(file);
        default:
            return nullptr;
    }
}
