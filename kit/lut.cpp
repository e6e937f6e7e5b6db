// The colour look-up arrays: three arrays of 16-bit entries (colour values
// 0..255) indexed by sample value, built per image class from the ColorMap,
// as grey ramps, as the fixed Towns palettes, as the two-entry bilevel
// arrays and as gamma arrays; and the ink table of CMYK images.
#include <cmath>

#include "kit/alloc.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr uint16_t MAX_LUT_BITS = 8;  // at most 256 entries, 6 x 256 ColorMap bytes
constexpr uint32_t COLOUR_MAP_COUNT_LIMIT = 65536;
constexpr uint32_t GAMMA_ENTRIES = 256;
constexpr uint32_t INK_ENTRIES = 256;

void free_arrays(TiffFile& file) {
    file.red.reset();
    file.green.reset();
    file.blue.reset();
    file.lut_length = 0;
}

// Frees the old arrays and allocates three zero-filled ones of n entries;
// on failure reports and leaves the handle without arrays.
bool alloc_arrays(TiffFile& file, uint32_t n) {
    free_arrays(file);
    file.red = kit_alloc_array<uint16_t>(n);
    file.green = kit_alloc_array<uint16_t>(n);
    file.blue = kit_alloc_array<uint16_t>(n);
    if (!file.red || !file.green || !file.blue) {
        free_arrays(file);
        kit_report(MSG_NO_MEMORY_CLUT);
        return false;
    }
    file.lut_length = n;
    return true;
}

void set_entry(TiffFile& file, uint32_t i, uint16_t r, uint16_t g, uint16_t b) {
    file.red[i] = r;
    file.green[i] = g;
    file.blue[i] = b;
}

}  // namespace

BilevelFill& bilevel_fill() { return kit_state().bilevel; }

int16_t build_map_arrays(TiffFile& file, uint16_t red_bits, uint16_t green_bits, uint16_t blue_bits) {
    if (!opened_for_reading(file)) return 0;
    if (!file.has_colour_map) {
        uint16_t bits = red_bits < green_bits ? red_bits : green_bits;
        if (blue_bits < bits) bits = blue_bits;
        return build_grey_ramp(file, bits);
    }
    free_arrays(file);
    const TagEntry* map = find_tag(file, TAG_COLOR_MAP);
    if (map == nullptr) {
        kit_report(MSG_NO_COLOUR_MAP);
        return -1;
    }
    // More than 8 bits would need a ColorMap beyond one kit buffer.
    if (map->count >= COLOUR_MAP_COUNT_LIMIT || file.bits_per_sample > MAX_LUT_BITS) {
        kit_report(MSG_CANNOT_DISPLAY);
        return -1;
    }
    const uint32_t n = 1u << file.bits_per_sample;
    const uint32_t size = 6 * n;
    std::unique_ptr<uint8_t[]> work = kit_alloc_array<uint8_t>(size);
    if (!work) {
        kit_report(MSG_COLOUR_MAP_BUFFER);
        return -1;
    }
    if (!file_io::seek_in(file, file.colour_map_offset)) {
        kit_report(MSG_COLOUR_MAP_READ);
        return -1;
    }
    // The ColorMap lists all red values, then all green, then all blue; a
    // count below 3n still gives 3n values, the bytes after it included.
    if (!file_io::read_exact(file.fd, work.get(), size)) {
        kit_report(MSG_COLOUR_MAP_SHORT);
        return -1;
    }
    if (!alloc_arrays(file, n)) return -1;
    const uint8_t* w = work.get();
    for (uint32_t i = 0; i < n; ++i) {
        set_entry(file, i, decode_u16(w + 2 * i, file.byte_order) >> 8,
                  decode_u16(w + 2 * n + 2 * i, file.byte_order) >> 8,
                  decode_u16(w + 4 * n + 2 * i, file.byte_order) >> 8);
    }
    return 0;
}

int16_t build_grey_ramp(TiffFile& file, uint16_t bits) {
    // A ramp needs at least two levels and at most 256 entries.
    if (bits < 1 || bits > MAX_LUT_BITS) {
        free_arrays(file);
        kit_report(MSG_CANNOT_DISPLAY);
        return -1;
    }
    const uint32_t n = 1u << bits;
    if (!alloc_arrays(file, n)) return -1;
    const int32_t base = file.photometric == PHOTOMETRIC_WHITE_IS_ZERO ? 255 : 0;  // falls
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t level = static_cast<int32_t>(255 * i / (n - 1));
        const uint16_t v = static_cast<uint16_t>(base > level ? base - level : level - base);
        set_entry(file, i, v, v, v);
    }
    return 0;
}

int16_t build_bilevel_arrays(TiffFile& file) {
    if (!alloc_arrays(file, 2)) return -1;
    if (file.photometric == PHOTOMETRIC_WHITE_IS_ZERO) {
        set_entry(file, 0, 255, 255, 255);
        set_entry(file, 1, 0, 0, 0);
    } else {
        set_entry(file, 0, 0, 0, 0);
        set_entry(file, 1, 255, 255, 255);
    }
    // A decoded bit looks up as white in a white run and black in a black
    // run under either interpretation.
    BilevelFill& fill = bilevel_fill();
    fill.white = file.red[0] == 255 ? 0x00 : 0xFF;
    fill.black = file.red[1] == 0 ? 0xFF : 0x00;
    return 0;
}

int16_t build_towns16_arrays(TiffFile& file) {
    if (!alloc_arrays(file, 16)) return -1;
    // Bits (red, green, blue) of the eight colours, index order.
    static constexpr uint8_t RGB_BITS[8][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1},
                                               {0, 1, 0}, {0, 1, 1}, {1, 1, 0}, {1, 1, 1}};
    for (uint32_t i = 0; i < 16; ++i) {
        const uint16_t level = i < 8 ? 0x7F : 0xFF;
        const uint8_t* c = RGB_BITS[i % 8];
        set_entry(file, i, c[0] * level, c[1] * level, c[2] * level);
    }
    set_entry(file, 8, 0xAF, 0xAF, 0xAF);
    set_entry(file, 9, 0x4F, 0x4F, 0x4F);
    return 0;
}

int16_t build_towns256_arrays(TiffFile& file) {
    if (!alloc_arrays(file, 256)) return -1;
    // The index is GGGRRRBB.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint16_t g = (i >> 5) & 7;
        const uint16_t r = (i >> 2) & 7;
        const uint16_t b = i & 3;
        set_entry(file, i, static_cast<uint16_t>(32 * r + (r != 0 ? 31 : 0)),
                  static_cast<uint16_t>(32 * g + (g != 0 ? 31 : 0)),
                  static_cast<uint16_t>(64 * b + (b != 0 ? 63 : 0)));
    }
    return 0;
}

int16_t build_ink_table(TiffFile& file) {
    if (!file.ink_table) {
        file.ink_table = kit_alloc_array<uint16_t>(INK_ENTRIES);
        if (!file.ink_table) return -1;
    }
    for (uint32_t i = 0; i < INK_ENTRIES; ++i) file.ink_table[i] = static_cast<uint16_t>(255 - i);
    return 0;
}

int16_t build_gamma_arrays(TiffFile& file, double gamma) {
    // RGB, and the YCbCr and CIE L*a*b* images converted to RGB.
    const uint16_t c = file.image_class;
    if (c != CLASS_UNKNOWN && c != CLASS_R && c != CLASS_Y && c != CLASS_CIELAB) return 0;
    if (!alloc_arrays(file, GAMMA_ENTRIES)) return -1;
    const double inverse = 1.0 / gamma;
    for (uint32_t i = 1; i < GAMMA_ENTRIES; ++i) {
        const double x = i * (1.0 / 255.0);
        const double p = std::pow(x, gamma);
        const double t = (p * 65535.0 + 0.5) * (1.0 / 65535.0);
        double v = std::pow(t, inverse) * 255.0 + 0.5;
        // A gamma of 0 or below would leave the range (or give no number).
        if (!(v >= 0.0)) v = 0.0;
        if (v > 255.0) v = 255.0;
        const uint16_t entry = static_cast<uint16_t>(v);
        set_entry(file, i, entry, entry, entry);
    }
    return 0;
}
