// Rows put together from tiles and from the strips of separate planes.
//
// A tiled image is cut into tiles of TileWidth x TileLength pixels, stored
// row of tiles after row of tiles, each row left to right; with separate
// planes every tile of the first sample comes before those of the second.
// Tiles at the right and bottom edges reach past the image; their surplus
// pixels are decoded and never shown. An image of separate planes keeps
// each sample in strips of its own: such a strip is taken here as a tile as
// wide as the image.
//
// Both are read a band at a time, a band being one row of units (tiles, or
// the planes' strips of the same rows). load_strip decodes every unit of
// the band, each as a strip of its own size: into its region of the band
// buffer when the whole band fits in ALLOC_LIMIT bytes (memory mode), or
// into its slot of the temporary strip file. fetch_row then puts row j
// together from the part of each unit's row that lies inside the image, at
// its columns; for planes the samples are interleaved into pixels, which
// gives the row the layout of a file of interleaved samples. Tiles of
// subsampled YCbCr hold rows of blocks (h x v luma samples, then Cb and
// Cr), each serving v image rows as in strips: their columns are blocks,
// and a band holds the band's rows of blocks. A predictor
// the strip layer undoes (wider samples, floating point) works on each
// unit's rows, as libtiff writes them: in memory mode it is undone in the
// band as each unit is decoded, in temporary-file mode on each unit's row
// as fetch_row reads it back. Memory is that of one band, or of one row and
// one unit's row, whatever the image size; no buffer exceeds ALLOC_LIMIT
// bytes.
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "kit/alloc.hpp"
#include "kit/console.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_internal.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

// Units a file may have: as many as a strip table holds.
constexpr uint64_t MAX_UNITS = 65535;
// Planes put together in one pass (more are put together plane by plane).
constexpr uint32_t MAX_PLANES = 8;
// Samples of a pixel that the differencing across tile edges keeps count of.
constexpr uint16_t MAX_REDIFFERENCE_SAMPLES = 16;

uint64_t ceil_div64(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The 32-bit value of a SHORT or LONG tag held in its entry.
bool held_value(const TiffFile& file, uint16_t tag, uint32_t& value) {
    const TagEntry* e = find_tag(file, tag);
    if (e == nullptr || !e->held || e->count < 1) return false;
    if (e->type == TYPE_LONG) {
        value = e->value;
        return true;
    }
    if (e->type == TYPE_SHORT) {
        value = value16(*e);
        return true;
    }
    return false;
}

// TileOffsets or TileByteCounts into the strip table: from the entry when it
// holds them, else from the file.
bool read_tile_values(TiffFile& file, const TagEntry& e, bool offsets) {
    if (e.type != TYPE_SHORT && e.type != TYPE_LONG && e.type != TYPE_LONG8) return false;
    return read_strip_values(file, e, offsets);
}

// Subsampled YCbCr, its blocks h x v luma samples (then Cb and Cr).
bool ycbcr_blocks(const TiffFile& file, uint16_t& h, uint16_t& v) {
    return file.image_class == CLASS_Y && ycbcr_subsampling(file, &h, &v) && h * v > 1;
}

int16_t refuse(const char* message) {
    kit_report(message);
    return -1;
}

// Works out the layout of units of unit_width x unit_rows pixels and sets it,
// with the strip count and RowsPerStrip the readers of the strip layer loop
// over: one band of units is one strip to them.
int16_t plan_units(TiffFile& file, bool tiled, uint32_t unit_width, uint32_t unit_rows) {
    StripState& st = *file.strips;
    TileLayout lay;
    lay.tiles = tiled;
    const uint64_t width = file.image_width;
    const uint64_t length = file.image_length;
    const uint32_t spp = file.samples_per_pixel;
    const uint32_t bits = file.bits_per_sample;
    lay.planes = (file.planar_configuration == 2 && spp > 1) ? static_cast<uint16_t>(spp) : 1;

    if (lay.planes > 1) {
        // The samples of a pixel are interleaved into the row the converters
        // read: byte-wise for whole-byte samples, bit-wise into a packed row
        // for samples of 1, 2 and 4 bits.
        if (bits == 1 || bits == 2 || bits == 4) {
            lay.sample_bytes = 0;
            if (st.bytes_per_row != ceil_div64(width * spp * bits, 8)) return refuse(MSG_FORM_UNSUPPORTED);
        } else {
            if (bits == 0 || bits % 8 != 0) return refuse(MSG_FORM_UNSUPPORTED);
            lay.sample_bytes = bits / 8;
            if (st.bytes_per_pixel != uint64_t{spp} * lay.sample_bytes ||
                st.bytes_per_row != width * st.bytes_per_pixel) {
                return refuse(MSG_FORM_UNSUPPORTED);
            }
        }
        lay.unit_pixel_bits = bits;
        lay.sample_count = lay.planes;
    } else if (uint16_t h = 0, v = 0; ycbcr_blocks(file, h, v)) {
        // A unit's decoded row is a row of its blocks; units of whole blocks
        // only, so that every unit's row starts a block of the row put
        // together.
        if (unit_width % h != 0 || unit_rows % v != 0) return refuse(MSG_FORM_UNSUPPORTED);
        lay.unit_pixel_bits = (uint32_t{h} * v + 2) * 8;
        lay.column_pixels = h;
        if (ceil_div64(width, h) * lay.unit_pixel_bits / 8 != st.bytes_per_row || st.row_group != v)
            return refuse(MSG_FORM_UNSUPPORTED);
        lay.sample_count = static_cast<uint16_t>(spp);
    } else {
        lay.unit_pixel_bits = bits * spp;
        // The row the converters read must be exactly these pixels, packed.
        if (lay.unit_pixel_bits == 0 || ceil_div64(width * lay.unit_pixel_bits, 8) != st.bytes_per_row)
            return refuse(MSG_FORM_UNSUPPORTED);
        lay.sample_count = static_cast<uint16_t>(spp);
    }
    // Every unit's row begins on a byte of the row put together (a row of
    // one unit across begins the row), and so does the part of it a unit
    // of packed planes gives, a pixel holding a sample of each plane.
    lay.across = static_cast<uint32_t>(ceil_div64(width, unit_width));
    const uint32_t unit_columns = unit_width / lay.column_pixels;
    const uint64_t put_together_bits = uint64_t{unit_columns} * lay.unit_pixel_bits * lay.planes;
    if (lay.across > 1 && put_together_bits % 8 != 0) return refuse(MSG_FORM_UNSUPPORTED);
    const uint64_t row_bytes = ceil_div64(uint64_t{unit_columns} * lay.unit_pixel_bits, 8);
    if (row_bytes == 0 || row_bytes > ALLOC_LIMIT) return refuse(MSG_NO_INTERNAL_BUFFER);

    lay.unit_width = unit_width;
    lay.unit_rows = unit_rows;
    lay.unit_row_bytes = static_cast<uint32_t>(row_bytes);
    lay.bands = static_cast<uint32_t>(ceil_div64(length, unit_rows));
    if (uint64_t{lay.planes} * lay.across * lay.bands > MAX_UNITS) return refuse(MSG_TOO_MANY_STRIPS);
    const uint64_t rows = std::min<uint64_t>(unit_rows, length);
    const uint64_t region = row_bytes * ceil_div64(rows, st.row_group);  // below 2^32
    lay.region_size = static_cast<uint32_t>(region);
    lay.band_size = region * lay.across * lay.planes;

    // Tiles side by side under horizontal differencing restart it at each
    // tile's edge; the row put together is made to carry it across.
    // (The 15-bit colour pixels of the Towns class are read without it.)
    if (tiled && lay.across > 1 && file.predictor_flag != 0 && file.image_class != CLASS_TOWNS32K &&
        lay.column_pixels == 1) {
        if ((bits != 8 && bits != 16) || lay.sample_count > MAX_REDIFFERENCE_SAMPLES)
            return refuse(MSG_FORM_UNSUPPORTED);
        lay.redifference = true;
        lay.sample_bits = static_cast<uint16_t>(bits);
    }

    lay.active = true;
    st.layout = lay;
    file.strips_per_image = static_cast<uint16_t>(lay.bands);
    file.rows_per_strip = static_cast<uint32_t>(rows);
    return 0;
}

// The image rows of band b.
uint32_t band_rows(const TiffFile& file, const TileLayout& lay, uint32_t b) {
    const uint64_t first = uint64_t{b} * lay.unit_rows;
    const uint64_t length = file.image_length;
    return first >= length ? 0 : static_cast<uint32_t>(std::min<uint64_t>(lay.unit_rows, length - first));
}

// Reads n bytes at a position of the temporary file; what the file does not
// hold comes out as zeros.
bool read_temp_at(uint8_t* to, size_t n, uint64_t position) {
    const int64_t read = temp_file_read_at(to, n, position);
    if (read < 0) return false;
    const size_t got = static_cast<size_t>(read);
    if (got < n) std::memset(to + got, 0, n - got);
    return true;
}

// The sums, modulo 2^Bits, of each of the k samples of a pixel over the n
// pixels at p: with horizontal differencing, the last pixel of those n.
// Summed in lanes of a block of 16 x k bytes, a whole number of pixels,
// then the lanes folded into the k samples.
template <unsigned Bits>
void sample_sums(const uint8_t* p, uint32_t n, uint32_t k, uint16_t order, uint32_t* sums) {
    using T = std::conditional_t<Bits == 8, uint8_t, uint16_t>;
    constexpr uint32_t bytes = Bits / 8;
    constexpr uint32_t lanes_a_sample = 16 / bytes;
    const bool swap = Bits == 16 && (order == ORDER_MM) == (std::endian::native == std::endian::little);
    T lanes[16 * MAX_REDIFFERENCE_SAMPLES] = {};
    const uint32_t block = lanes_a_sample * k;  // samples
    const uint64_t total = uint64_t{n} * k;
    uint64_t i = 0;
    for (; i + block <= total; i += block) {
        const uint8_t* q = p + i * bytes;
        for (uint32_t l = 0; l < block; ++l) {
            T v;
            std::memcpy(&v, q + size_t{l} * bytes, bytes);
            if constexpr (Bits == 16) v = swap ? static_cast<T>(__builtin_bswap16(v)) : v;
            lanes[l] = static_cast<T>(lanes[l] + v);
        }
    }
    for (uint32_t s = 0; s < k; ++s) sums[s] = 0;
    for (uint32_t l = 0; l < block; ++l) sums[l % k] += lanes[l];
    for (uint32_t s = 0; i < total; ++i, s = s + 1 == k ? 0 : s + 1)
        sums[s] += Bits == 8 ? p[i] : decode_u16(p + i * bytes, order);
}

// Horizontal differencing carried across the tiles' edges: the first pixel
// of every tile after the first is made relative to the pixel before it,
// the last of the tile before, whose samples are that tile's sums.
template <unsigned Bits>
void redifference(uint8_t* row, const TileLayout& lay, uint32_t width, uint16_t order) {
    constexpr uint32_t bytes = Bits / 8;
    const uint32_t k = lay.sample_count;
    uint32_t last[MAX_REDIFFERENCE_SAMPLES] = {};
    uint32_t next[MAX_REDIFFERENCE_SAMPLES] = {};
    auto get = [&](const uint8_t* p) -> uint32_t { return Bits == 8 ? p[0] : decode_u16(p, order); };
    auto set = [&](uint8_t* p, uint32_t v) {
        if constexpr (Bits == 8)
            p[0] = static_cast<uint8_t>(v);
        else
            encode_u16(p, static_cast<uint16_t>(v), order);
    };
    constexpr uint32_t mask = (1u << Bits) - 1;
    for (uint32_t c = 0; c < lay.across; ++c) {
        const uint32_t x0 = c * lay.unit_width;
        if (x0 >= width) break;
        const uint32_t n = std::min(lay.unit_width, width - x0);
        uint8_t* p = row + size_t{x0} * k * bytes;
        // This tile's sums as decoded, before its first pixel is changed.
        const bool more = x0 + n < width;
        if (more) sample_sums<Bits>(p, n, k, order, next);
        if (c > 0) {
            for (uint32_t s = 0; s < k; ++s) set(p + s * bytes, (get(p + s * bytes) - last[s]) & mask);
        }
        if (!more) break;
        for (uint32_t s = 0; s < k; ++s) last[s] = next[s] & mask;
    }
}

// Copies the n samples of one plane's segment into every planes-th sample
// of the row, starting at sample p.
void interleave(uint8_t* to, const uint8_t* from, uint32_t n, uint32_t planes, uint32_t p,
                uint32_t sample_bytes) {
    if (sample_bytes == 1) {
        uint8_t* d = to + p;
        for (uint32_t x = 0; x < n; ++x, d += planes) *d = from[x];
        return;
    }
    const size_t stride = size_t{planes} * sample_bytes;
    uint8_t* d = to + size_t{p} * sample_bytes;
    for (uint32_t x = 0; x < n; ++x, d += stride, from += sample_bytes) std::memcpy(d, from, sample_bytes);
}

#if defined(__x86_64__) || defined(__i386__)
// Three planes of bytes into pixels, 16 pixels a step: each 16 bytes of the
// row gathered from the three planes' 16 bytes by byte shuffles.
__attribute__((target("ssse3"))) uint32_t interleave3_ssse3(uint8_t* to, const uint8_t* a, const uint8_t* b,
                                                            const uint8_t* c, uint32_t n) {
    // Row byte g of a step is sample g % 3 of pixel g / 3.
    alignas(16) static constexpr auto masks = [] {
        struct {
            uint8_t m[3][3][16];  // [row vector][plane][byte]
        } t{};
        for (int v = 0; v < 3; ++v)
            for (int p = 0; p < 3; ++p)
                for (int i = 0; i < 16; ++i) {
                    const int g = 16 * v + i;
                    t.m[v][p][i] = static_cast<uint8_t>(g % 3 == p ? g / 3 : 0x80);
                }
        return t;
    }();
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16, to += 48) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x));
        for (int v = 0; v < 3; ++v) {
            const __m128i ma = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[v][0]));
            const __m128i mb = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[v][1]));
            const __m128i mc = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[v][2]));
            const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(va, ma), _mm_shuffle_epi8(vb, mb)),
                                             _mm_shuffle_epi8(vc, mc));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * v), out);
        }
    }
    return x;
}

bool has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// The planes' segments of n samples each (from[p] for plane p) into the
// pixels of the row at `to`, pixel by pixel.
void interleave_row(uint8_t* to, const uint8_t* const* from, uint32_t n, uint32_t planes,
                    uint32_t sample_bytes) {
    if (sample_bytes == 1 && planes == 3) {
        const uint8_t *a = from[0], *b = from[1], *c = from[2];
        uint32_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (has_ssse3()) {
            x = interleave3_ssse3(to, a, b, c, n);
            to += size_t{x} * 3;
        }
#endif
        for (; x < n; ++x, to += 3) {
            to[0] = a[x];
            to[1] = b[x];
            to[2] = c[x];
        }
        return;
    }
    if (sample_bytes == 1 && planes == 4) {
        const uint8_t *a = from[0], *b = from[1], *c = from[2], *d = from[3];
        for (uint32_t x = 0; x < n; ++x, to += 4) {
            to[0] = a[x];
            to[1] = b[x];
            to[2] = c[x];
            to[3] = d[x];
        }
        return;
    }
    for (uint32_t p = 0; p < planes; ++p) interleave(to, from[p], n, planes, p, sample_bytes);
}

// The same for samples of 1, 2 or 4 bits, packed highest bit first in the
// plane's row and in the row: sample x of the segment becomes sample
// x * planes + p of the row. (Such a sample never spans two bytes.)
void interleave_bits(uint8_t* to, const uint8_t* from, uint32_t n, uint32_t planes, uint32_t p,
                     uint32_t bits) {
    const uint32_t mask = (1u << bits) - 1;
    const uint64_t step = uint64_t{planes} * bits;
    uint64_t at = uint64_t{p} * bits;
    uint32_t in = 0;
    for (uint32_t x = 0; x < n; ++x, at += step, in += bits) {
        const uint32_t s = (from[in >> 3] >> (8 - bits - (in & 7))) & mask;
        const uint32_t shift = 8 - bits - static_cast<uint32_t>(at & 7);
        uint8_t& d = to[at >> 3];
        d = static_cast<uint8_t>((d & ~(mask << shift)) | (s << shift));
    }
}

}  // namespace

bool is_tiled(const TiffFile& file) {
    return find_tag(file, TAG_TILE_WIDTH) != nullptr || find_tag(file, TAG_TILE_OFFSETS) != nullptr;
}

bool tile_layout_wanted(const TiffFile& file) {
    if (!opened_for_reading(file)) return false;
    return is_tiled(file) || (file.planar_configuration == 2 && file.samples_per_pixel > 1);
}

int16_t setup_tile_table(TiffFile& file, uint32_t& largest) {
    StripState& st = *file.strips;
    uint32_t tile_width = 0, tile_length = 0;
    if (!held_value(file, TAG_TILE_WIDTH, tile_width) || !held_value(file, TAG_TILE_LENGTH, tile_length) ||
        tile_width == 0 || tile_length == 0 || tile_width > 0xFFFF || tile_length > 0xFFFF) {
        return refuse(MSG_FILE_STRUCTURE);
    }
    if (plan_units(file, true, tile_width, tile_length) == -1) return -1;
    const TileLayout& lay = st.layout;
    const uint32_t units = lay.planes * lay.across * lay.bands;

    const TagEntry* offsets = find_tag(file, TAG_TILE_OFFSETS);
    if (offsets == nullptr || offsets->count < units) return refuse(MSG_FILE_STRUCTURE);
    if (!replace_strip_table(st, units + 1)) return refuse(MSG_TOO_MANY_STRIPS);
    if (!read_tile_values(file, *offsets, true)) return refuse(MSG_FILE_STRUCTURE);

    const TagEntry* counts = find_tag(file, TAG_TILE_BYTE_COUNTS);
    if (counts != nullptr) {
        if (counts->count < units || !read_tile_values(file, *counts, false))
            return refuse(MSG_FILE_STRUCTURE);
    } else if (file.compression <= 1) {
        // Uncompressed tiles without their byte counts: whole tiles.
        const uint64_t whole = uint64_t{lay.unit_row_bytes} * ceil_div64(lay.unit_rows, st.row_group);
        for (uint32_t u = 0; u < units; ++u)
            st.strip_table[u].byte_count = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX));
    } else {
        return refuse(MSG_FILE_STRUCTURE);
    }

    largest = 0;
    for (uint32_t u = 0; u < units; ++u) largest = std::max(largest, st.strip_table[u].byte_count);
    if (strip_listing() != 0 || kit_trace() != 0) {
        for (uint32_t u = 0; u < units; ++u) {
            console_print(stdout, " Tile  %3d : offset %8lX size %8ld Byte\n", static_cast<int>(u),
                          static_cast<unsigned long>(st.strip_table[u].offset),
                          static_cast<long>(st.strip_table[u].byte_count));
        }
        console_print(stdout, " Max Size  : %lu Byte\n", static_cast<unsigned long>(largest));
    }
    return 0;
}

int16_t plan_plane_strips(TiffFile& file, uint32_t& largest) {
    StripState& st = *file.strips;
    const uint32_t length = file.image_length;
    const uint32_t rows = std::min(file.rows_per_strip, length);
    if (plan_units(file, false, file.image_width, rows) == -1) return -1;
    const TileLayout& lay = st.layout;
    const uint32_t units = lay.planes * lay.bands;

    // Every plane's strips must be located.
    const TagEntry* offsets = find_tag(file, TAG_STRIP_OFFSETS);
    const uint32_t located = offsets != nullptr ? trunc16(offsets->count) : 1;
    if (located < units || st.strip_table_length < units) {
        st.layout = TileLayout{};
        return refuse(MSG_FILE_STRUCTURE);
    }
    if (find_tag(file, TAG_STRIP_BYTE_COUNTS) == nullptr) {
        // Without byte counts a plane's strip holds its rows, uncompressed.
        for (uint32_t u = 0; u < units; ++u) {
            const uint64_t n = uint64_t{lay.unit_row_bytes} * band_rows(file, lay, u % lay.bands);
            st.strip_table[u].byte_count = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
        }
    }
    largest = 0;
    for (uint32_t u = 0; u < units; ++u) largest = std::max(largest, st.strip_table[u].byte_count);
    return 0;
}

uint8_t* setup_tile_memory(TiffFile& file) {
    StripLayer& layer = strip_layer();
    const StripState& st = *file.strips;
    layer.band.units = kit_alloc_array<uint8_t>(static_cast<size_t>(st.layout.band_size));
    if (!layer.band.units) return nullptr;
    std::unique_ptr<uint8_t[]> row = kit_alloc_array<uint8_t>(st.bytes_per_row);
    if (!row) {
        layer.band.units.reset();
        return nullptr;
    }
    layer.strip_image = row.release();
    layer.strip_image_size = st.bytes_per_row;
    return layer.strip_image;
}

UnitShape tile_unit_shape(const TiffFile& file, uint32_t rows) {
    const StripState& st = *file.strips;
    const TileLayout& lay = st.layout;
    UnitShape shape = strip_shape(file);
    shape.width = lay.unit_width;
    shape.row_bytes = lay.unit_row_bytes;
    shape.rows_per_strip = rows;
    if (lay.planes > 1) {
        shape.samples = 1;
        shape.pixel_bytes = lay.sample_bytes == 0 ? 1 : lay.sample_bytes;  // packed samples: 1
    }
    return shape;
}

int16_t setup_tile_read_back(TiffFile& file) {
    StripLayer& layer = strip_layer();
    const TileLayout& lay = file.strips->layout;
    // Rows of every unit of the band are read back a few at a time, one
    // read for each unit, as many as fit in ALLOC_LIMIT bytes; a band whose
    // units' rows do not fit even once is read a unit's row at a time.
    const uint64_t per_row = uint64_t{lay.unit_row_bytes} * lay.across * lay.planes;
    const uint64_t band_rows =
        ceil_div64(std::max<uint32_t>(file.rows_per_strip, 1), std::max<uint32_t>(file.strips->row_group, 1));
    layer.band.cache_first = UINT32_MAX;
    if (per_row > 0 && per_row <= ALLOC_LIMIT) {
        const uint64_t rows = std::min<uint64_t>(ALLOC_LIMIT / per_row, band_rows);
        layer.band.cache = kit_alloc_array<uint8_t>(static_cast<size_t>(rows * per_row));
        if (!layer.band.cache) return -1;
        layer.band.cache_rows = static_cast<uint32_t>(rows);
        return 0;
    }
    if (lay.planes == 1 && file.row_predictor == 0) return 0;
    layer.band.segments = kit_alloc_array<uint8_t>(lay.unit_row_bytes);
    return layer.band.segments ? 0 : -1;
}

const uint8_t* fetch_tile_row(TiffFile& file, uint16_t j, uint8_t* strip_image) {
    StripLayer& layer = strip_layer();
    const StripState& st = *file.strips;
    const TileLayout& lay = st.layout;
    if (!layer.band.loaded || j >= layer.band.rows) return nullptr;
    const bool memory = strip_image != nullptr;
    if (memory && (strip_image != layer.strip_image || !layer.band.units)) return nullptr;
    // Rows read back from the temporary file still hold the predictor's
    // differences (in memory the decoder's caller has undone them): each
    // unit's row is read whole and undone as a row of its own, as it was
    // written, before its part inside the image is taken.
    const bool undo = !memory && file.row_predictor != 0;
    const bool cached = !memory && layer.band.cache != nullptr;
    if (!memory && (!layer.one_row || !temp_file_exists() ||
                    (!cached && (lay.planes > 1 || undo) && !layer.band.segments)))
        return nullptr;
    uint8_t* row = memory ? strip_image : layer.one_row.get();

    const uint32_t width = file.image_width;
    const uint32_t columns = static_cast<uint32_t>(ceil_div64(width, lay.column_pixels));
    const uint32_t unit_columns = lay.unit_width / lay.column_pixels;
    const UnitShape& shape = layer.band.shape;
    const uint64_t slot = uint64_t{lay.unit_row_bytes} * layer.band.rows;  // temporary file
    const uint64_t in_unit = uint64_t{j} * lay.unit_row_bytes;
    // Read back: the rows of every unit from row j on, as many as the
    // cache holds, each unit's with one read, the predictor undone in each.
    const uint32_t units = lay.across * lay.planes;
    const uint64_t cache_unit = uint64_t{layer.band.cache_rows} * lay.unit_row_bytes;
    if (cached && (layer.band.cache_first > j || j - layer.band.cache_first >= layer.band.cache_rows)) {
        const uint32_t rows = std::min(layer.band.cache_rows, layer.band.rows - j);
        for (uint32_t k = 0; k < units; ++k) {
            uint8_t* to = layer.band.cache.get() + k * cache_unit;
            if (!read_temp_at(to, size_t{rows} * lay.unit_row_bytes, k * slot + in_unit)) {
                layer.band.cache_first = UINT32_MAX;
                return nullptr;
            }
            if (undo)
                for (uint32_t r = 0; r < rows; ++r)
                    undo_predictor(shape, to + size_t{r} * lay.unit_row_bytes);
        }
        layer.band.cache_first = j;
    }
    // Where row j of unit k of the band is, or is read to.
    auto unit_row = [&](uint32_t k, uint8_t* to, size_t n) -> const uint8_t* {
        if (memory) return layer.band.units.get() + uint64_t{k} * lay.region_size + in_unit;
        if (cached)
            return layer.band.cache.get() + k * cache_unit +
                   uint64_t{j - layer.band.cache_first} * lay.unit_row_bytes;
        if (!undo) return read_temp_at(to, n, k * slot + in_unit) ? to : nullptr;
        uint8_t* whole = layer.band.segments.get();
        if (!read_temp_at(whole, lay.unit_row_bytes, k * slot + in_unit)) return nullptr;
        undo_predictor(shape, whole);
        return whole;
    };

    for (uint32_t c = 0; c < lay.across; ++c) {
        const uint32_t x0 = c * unit_columns;
        if (x0 >= columns) break;
        const uint32_t n = std::min(unit_columns, columns - x0);
        if (lay.planes == 1) {
            const uint64_t first_bit = uint64_t{x0} * lay.unit_pixel_bits;
            uint8_t* to = row + first_bit / 8;
            const size_t bytes = static_cast<size_t>((uint64_t{n} * lay.unit_pixel_bits + 7) / 8);
            const uint8_t* from = unit_row(c, to, bytes);
            if (from == nullptr) return nullptr;
            if (from != to) std::memcpy(to, from, bytes);
        } else if (lay.sample_bytes == 0) {
            // (x0 * planes * bits is a whole number of bytes: see plan_units.)
            const uint32_t bits = lay.unit_pixel_bits;
            uint8_t* to = row + uint64_t{x0} * lay.planes * bits / 8;
            const size_t bytes = static_cast<size_t>((uint64_t{n} * bits + 7) / 8);
            for (uint32_t p = 0; p < lay.planes; ++p) {
                const uint8_t* from = unit_row(p * lay.across + c, layer.band.segments.get(), bytes);
                if (from == nullptr) return nullptr;
                interleave_bits(to, from, n, lay.planes, p, bits);
            }
        } else {
            uint8_t* to = row + size_t{x0} * lay.planes * lay.sample_bytes;
            const size_t bytes = size_t{n} * lay.sample_bytes;
            if (cached || memory) {
                // Every plane's segment is at hand: the pixels are put
                // together in one pass.
                const uint8_t* from[MAX_PLANES];
                if (lay.planes <= MAX_PLANES) {
                    for (uint32_t p = 0; p < lay.planes; ++p)
                        from[p] = unit_row(p * lay.across + c, nullptr, bytes);
                    interleave_row(to, from, n, lay.planes, lay.sample_bytes);
                    continue;
                }
            }
            for (uint32_t p = 0; p < lay.planes; ++p) {
                const uint8_t* from = unit_row(p * lay.across + c, layer.band.segments.get(), bytes);
                if (from == nullptr) return nullptr;
                interleave(to, from, n, lay.planes, p, lay.sample_bytes);
            }
        }
    }
    if (lay.redifference) {
        if (lay.sample_bits == 8)
            redifference<8>(row, lay, width, file.byte_order);
        else
            redifference<16>(row, lay, width, file.byte_order);
    }
    return row;
}

void release_tile_buffers() {
    StripLayer& layer = strip_layer();
    layer.band.units.reset();
    layer.band.segments.reset();
    layer.band.cache.reset();
    layer.band.cache_rows = 0;
    layer.band.cache_first = UINT32_MAX;
    layer.band.loaded = false;
    layer.band.rows = 0;
}
