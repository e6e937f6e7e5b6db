// The strip table and the set-up of the strip layer: the row sizes of the
// image's class, the strips' offsets and byte counts (read from the file, or
// defaulted from the handle), the listing, and the input buffer the stored
// strips are read into, whole or CHUNK_SIZE bytes at a time. Tiles and
// separate planes set up their own table (kit/tiles.cpp).
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kit/alloc.hpp"
#include "kit/console.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_internal.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

uint32_t ceil_div(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Sizes the file claims are multiplied with saturation: a product that does
// not fit stays at the largest 32-bit count rather than wrapping to a small one.
uint32_t saturating_mul(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    return checked_mul(a, b, &product) ? product : UINT32_MAX;
}

// Samples wider than a byte, and in the classes of 8-bit grey and of RGB
// samples of 1 and 2 bits (and grey of 4 bits) with several a pixel: a row is
// a bit stream of SamplesPerPixel x BitsPerSample bits a pixel, ending on a
// byte boundary.
bool wide_samples(const TiffFile& file) { return file.bits_per_sample > 8; }
bool bit_stream_samples(const TiffFile& file, bool rgb) {
    return wide_samples(file) || file.bits_per_sample < (rgb ? 4 : 8);
}

void set_bit_stream_row(TiffFile& file) {
    StripState& st = *file.strips;
    const uint64_t pixel_bits = uint64_t{file.samples_per_pixel} * file.bits_per_sample;
    const uint64_t row_bits = pixel_bits * file.image_width;
    st.bytes_per_pixel = static_cast<uint32_t>(std::min<uint64_t>((pixel_bits + 7) / 8, UINT32_MAX));
    st.bytes_per_row = static_cast<uint32_t>(std::min<uint64_t>((row_bits + 7) / 8, UINT32_MAX));
}

// YCbCr rows: without subsampling three bytes a pixel; subsampled h x v, a
// decoded row is a row of blocks of h x v luma samples and then Cb and Cr,
// serving v image rows.
int16_t set_ycbcr_rows(TiffFile& file) {
    StripState& st = *file.strips;
    uint16_t h = 0, v = 0;
    if (!ycbcr_subsampling(file, &h, &v)) return -1;
    const uint32_t block = uint32_t{h} * v + 2;
    st.bytes_per_pixel = h * v == 1 ? 3 : 1;
    st.bytes_per_row = ((uint32_t{file.image_width} + h - 1) / h) * block;
    st.row_group = v;
    return 0;
}

// The classes whose rows are whole samples of one size: their look-up
// arrays' builder and their row layout, a row being ceil(width x pixel bits
// / 8) bytes.
struct ByteRowClass {
    uint16_t image_class;
    int16_t (*build)(TiffFile&);  // -1 when it failed (and has reported why); may be null
    uint16_t sample_bits;
    bool per_sample;  // a pixel holds SamplesPerPixel samples, else one
};

int16_t build_ink_table_reported(TiffFile& file) {
    // The ink table's builder leaves the message to its caller.
    const int16_t built = build_ink_table(file);
    if (built == -1) kit_report(MSG_NO_MEMORY_CLUT);
    return built;
}

constexpr ByteRowClass BYTE_ROW_CLASSES[] = {
    {CLASS_B, build_bilevel_arrays, 1, false},
    {CLASS_G2, [](TiffFile& f) { return build_map_arrays(f, 2, 2, 2); }, 2, false},
    {CLASS_P2, [](TiffFile& f) { return build_map_arrays(f, 2, 2, 2); }, 2, false},
    {CLASS_G4, [](TiffFile& f) { return build_map_arrays(f, 4, 4, 4); }, 4, false},
    {CLASS_P4, [](TiffFile& f) { return build_map_arrays(f, 4, 4, 4); }, 4, false},
    {CLASS_G8, [](TiffFile& f) { return build_map_arrays(f, 8, 8, 8); }, 8, true},
    {CLASS_P8, [](TiffFile& f) { return build_map_arrays(f, 8, 8, 8); }, 8, true},
    {CLASS_P1, [](TiffFile& f) { return build_map_arrays(f, 1, 1, 1); }, 1, false},
    {CLASS_TOWNS16, build_towns16_arrays, 4, false},
    {CLASS_TOWNS256, build_towns256_arrays, 8, false},
    {CLASS_TOWNS32K, nullptr, 16, false},
    {CLASS_S, build_ink_table_reported, 8, true},
};

// RGB rows: whole bytes a pixel, or 4-bit samples as a stream of nibbles
// (with three a pixel, two pixels share three bytes), or a bit stream.
void set_rgb_rows(TiffFile& file) {
    StripState& st = *file.strips;
    if (bit_stream_samples(file, true)) {
        set_bit_stream_row(file);
        return;
    }
    const uint32_t w = file.image_width;
    const uint32_t spp = file.samples_per_pixel;
    // The product of samples and bits is a 16-bit count.
    st.bytes_per_pixel = ceil_div(trunc16(spp * file.bits_per_sample), 8);
    st.bytes_per_row = w * st.bytes_per_pixel;
    if (file.bits_per_sample == 4) {
        const uint64_t nibbles = uint64_t{w} * spp;
        st.bytes_per_row = static_cast<uint32_t>(std::min<uint64_t>((nibbles + 1) / 2, UINT32_MAX));
    }
}

// Builds the class's look-up arrays and sets the row sizes. -1 for a class
// without a strip layout or when a builder fails (it has reported why).
int16_t set_row_sizes(TiffFile& file) {
    switch (file.image_class) {
        case CLASS_G8:
            if (bit_stream_samples(file, false)) {
                // Reduced or scaled to 8 bits, then looked up as 8-bit grey.
                const int16_t built = build_grey_ramp(file, 8);
                set_bit_stream_row(file);
                return built == -1 ? -1 : 0;
            }
            break;
        case CLASS_R:
            set_rgb_rows(file);
            return 0;
        case CLASS_Y:
            return set_ycbcr_rows(file);
        case CLASS_CIELAB:
            set_bit_stream_row(file);
            return 0;
        default:
            break;
    }
    for (const ByteRowClass& row : BYTE_ROW_CLASSES) {
        if (row.image_class != file.image_class) continue;
        const int16_t built = row.build != nullptr ? row.build(file) : 0;
        StripState& st = *file.strips;
        const uint64_t pixel_bits =
            uint64_t{row.sample_bits} * (row.per_sample ? file.samples_per_pixel : 1u);
        // Truncated to 32 bits as the product of width and samples is.
        st.bytes_per_pixel = static_cast<uint32_t>((pixel_bits + 7) / 8);
        st.bytes_per_row = static_cast<uint32_t>((uint64_t{file.image_width} * pixel_bits + 7) / 8);
        return built == -1 ? -1 : 0;
    }
    return -1;
}

int16_t report(const char* message) {
    kit_report(message);
    return -1;
}

// An image without rows or columns, or a strip without rows, has no layout
// to read: every later division and size depends on them.
bool has_row_layout(const TiffFile& file) {
    return file.image_width != 0 && file.image_length != 0 && file.rows_per_strip != 0 &&
           file.strips->bytes_per_row != 0;
}

// Direct mode: the one strip is read CHUNK_SIZE bytes' worth of whole rows
// (at least one) at a time; largest is that chunk.
int16_t plan_direct_chunks(TiffFile& file, StripLayer& layer, uint32_t& largest) {
    StripState& st = *file.strips;
    // StripOffsets of more values than the one strip (not held in its
    // entry): the strip is at the first, not at the array.
    const TagEntry* offsets = find_tag(file, TAG_STRIP_OFFSETS);
    if (offsets != nullptr && !opened_for_writing(file)) {
        if (!read_strip_values(file, *offsets, true)) return report(MSG_FILE_STRUCTURE);
        file.strip_offset = st.strip_table[0].offset;
    }
    layer.rows_per_chunk = static_cast<uint16_t>(CHUNK_SIZE / st.bytes_per_row);
    if (layer.rows_per_chunk == 0) layer.rows_per_chunk = 1;
    largest = st.bytes_per_row * layer.rows_per_chunk;
    return 0;
}

// The handle's single byte count, when the directory gives none: a row, or
// a decoded strip when compressed; one below a row is taken as the whole
// image.
void default_strip_byte_count(TiffFile& file) {
    const StripState& st = *file.strips;
    if (file.strip_byte_count == 0 && find_tag(file, TAG_STRIP_BYTE_COUNTS) == nullptr) {
        file.strip_byte_count = st.bytes_per_row;
        if (file.compression > 1)
            file.strip_byte_count = saturating_mul(file.strip_byte_count, decoded_rows_per_strip(file));
    }
    if (file.strip_byte_count != 0 && file.strip_byte_count < st.bytes_per_row) {
        file.strip_byte_count =
            saturating_mul(saturating_mul(file.image_width, file.image_length), st.bytes_per_pixel);
    }
}

// The strips' offsets: StripOffsets into a table of one entry more than it
// has, or without it the handle's single strip. A file being read must
// locate every strip of the image. -1 after reporting.
int16_t read_strip_offsets(TiffFile& file, const TagEntry* offsets, bool writing, uint32_t& largest) {
    StripState& st = *file.strips;
    uint32_t located = 1;  // strips whose position the file gives
    if (offsets == nullptr) {
        st.strip_table[0].offset = file.strip_offset;
        st.strip_table[0].byte_count = file.strip_byte_count;
        largest = file.strip_byte_count;
    } else {
        // More strips than the table's index holds are refused, not cut.
        const uint64_t stored = stored_value_count(file, *offsets);
        if (stored > UINT16_MAX) return report(MSG_TOO_MANY_STRIPS);
        located = static_cast<uint32_t>(stored);
        if (!replace_strip_table(st, located + 1)) return report(MSG_TOO_MANY_STRIPS);
        if (!read_strip_values(file, *offsets, true)) return report(MSG_FILE_STRUCTURE);
    }
    // Rows of strips beyond those the file locates cannot be read.
    if (!writing && file.strips_per_image > located) return report(MSG_FILE_STRUCTURE);
    return 0;
}

// The strips' byte counts beside StripOffsets: with the handle's single
// byte count, that many bytes a decoded row (fewer in a short last strip);
// otherwise StripByteCounts. largest becomes the largest. -1 after
// reporting.
int16_t read_strip_byte_counts(TiffFile& file, uint32_t& largest) {
    StripState& st = *file.strips;
    if (file.strip_byte_count != 0) {
        const uint32_t last = file.strips_per_image == 0 ? 0 : file.strips_per_image - 1u;
        const uint32_t c = file.strip_byte_count;
        const uint32_t full = saturating_mul(decoded_rows_per_strip(file), c);
        for (uint32_t i = 0; i < file.strips_per_image && i < st.strip_table_length; ++i)
            st.strip_table[i].byte_count = full;
        const uint32_t r = file.image_length % file.rows_per_strip;
        if (r != 0 && file.strips_per_image > 0 && last < st.strip_table_length)
            st.strip_table[last].byte_count = saturating_mul(c, ceil_div(r, st.row_group));
        largest = full;
        return 0;
    }
    const TagEntry* counts = find_tag(file, TAG_STRIP_BYTE_COUNTS);
    if (counts == nullptr || !read_strip_values(file, *counts, false)) return report(MSG_FILE_STRUCTURE);
    const uint32_t n =
        static_cast<uint32_t>(std::min<uint64_t>(stored_value_count(file, *counts), st.strip_table_length));
    for (uint32_t i = 0; i < n; ++i) largest = std::max(largest, st.strip_table[i].byte_count);
    return 0;
}

// Strips: the table of offsets and byte counts. -1 after reporting.
int16_t setup_strip_table(TiffFile& file, bool writing, uint32_t& largest) {
    default_strip_byte_count(file);
    const TagEntry* offsets = find_tag(file, TAG_STRIP_OFFSETS);
    if (read_strip_offsets(file, offsets, writing, largest) == -1) return -1;
    return offsets != nullptr ? read_strip_byte_counts(file, largest) : 0;
}

// The strip listing, at a non-zero listing level or with traces.
void list_strips(const TiffFile& file, uint32_t largest) {
    if (strip_listing() == 0 && kit_trace() == 0) return;
    const StripState& st = *file.strips;
    for (uint32_t i = 0; i < file.strips_per_image; ++i) {
        const StripEntry entry = i < st.strip_table_length ? st.strip_table[i] : StripEntry{};
        console_print(stdout, " Strip %3d : offset %8lX size %8ld Byte\n", static_cast<int>(i),
                      static_cast<unsigned long>(entry.offset), static_cast<long>(entry.byte_count));
    }
    console_print(stdout, " Max Size  : %lu Byte\n", static_cast<unsigned long>(largest));
}

// The input buffer: the largest stored strip, or CHUNK_SIZE bytes read at a
// time for a large one. -1 after reporting.
int16_t allocate_input_buffer(StripLayer& layer, StripState& st, uint32_t largest) {
    uint32_t input_size = largest;
    layer.chunked_input = false;
    if (!st.single_strip && (largest >= 0x10000 || (largest & 0xFC00u) > CHUNK_SIZE)) {
        input_size = CHUNK_SIZE;
        layer.chunked_input = true;
    }
    st.input_buffer = kit_alloc_array<uint8_t>(input_size);
    if (!st.input_buffer) {
        st.input_buffer_size = 0;
        return report(MSG_NO_INTERNAL_BUFFER);
    }
    st.input_buffer_size = input_size;
    return 0;
}

// A file opened to have its directory written first gets it now.
int16_t write_directory_first(TiffFile& file) {
    if ((file.open_flags & OPEN_DIR_FIRST) == 0) return 0;
    DirectoryWriter writer = directory_writer();
    return writer != nullptr && writer(file) == -1 ? -1 : 0;
}

}  // namespace

int16_t setup_strips(TiffFile& file) {
    StripLayer& layer = strip_layer();
    StripState& st = *file.strips;
    const bool writing = opened_for_writing(file);

    st.row_group = 1;
    if (!replace_strip_table(st, 1)) return report(MSG_NO_INTERNAL_BUFFER);
    if (writing && file.image_class == CLASS_UNKNOWN && classify_image(file, 1) == -1) return -1;
    if (set_row_sizes(file) == -1) return -1;
    if (!has_row_layout(file)) return report(MSG_FILE_STRUCTURE);

    if (file.rows_per_strip / file.image_length >= 2) file.rows_per_strip = file.image_length;
    layer.loading = &file;
    if (writing && !replace_strip_table(st, uint32_t{file.strips_per_image} + 1))
        return report(MSG_TOO_MANY_STRIPS);

    // Tiles, or separate planes of several samples: rows are put together
    // from several decoded units, never read directly.
    const bool units = !writing && tile_layout_wanted(file);
    st.layout = TileLayout{};
    if (units) st.single_strip = 0;

    uint32_t largest = 0;  // the largest stored unit, strip or chunk
    const int16_t table = units && is_tiled(file) ? setup_tile_table(file, largest)
                          : st.single_strip       ? plan_direct_chunks(file, layer, largest)
                                                  : setup_strip_table(file, writing, largest);
    if (table == -1) return -1;
    if (!st.layout.active) list_strips(file, largest);
    if (units && !st.layout.active && plan_plane_strips(file, largest) == -1) return -1;

    // A decoded row must fit in one buffer of the layer.
    if (st.bytes_per_row > ALLOC_LIMIT) return report(MSG_NO_INTERNAL_BUFFER);
    if (allocate_input_buffer(layer, st, largest) == -1) return -1;
    return write_directory_first(file);
}

uint32_t decoded_rows_per_strip(const TiffFile& file) {
    const uint32_t group = file.strips && file.strips->row_group > 1 ? file.strips->row_group : 1;
    return ceil_div(file.rows_per_strip, group);
}
