// The strip buffers and the rows handed out of them.
//
// Three reading modes, fixed per image by setup_strip_buffers:
//   direct          one uncompressed strip; fetch_row reads chunks of whole
//                   rows straight from the file and copies each row into a
//                   one-row strip image;
//   memory          the decoded strip (at most ALLOC_LIMIT bytes) lives in
//                   the strip image; rows are handed out in place;
//   temporary file  the decoded strip goes to the temporary strip file
//                   (kit/temp_file.cpp), which fetch_row reads back a chunk
//                   of rows at a time.
// No buffer of the layer exceeds ALLOC_LIMIT bytes. Tiles and separate
// planes hand out rows put together from their units (kit/tiles.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/console.hpp"
#include "kit/file_io.hpp"
#include "kit/fill_order.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_internal.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

// What the last image left: the row buffers, the mode's buffers and the
// temporary file.
void clear_strip_buffers(StripLayer& layer) {
    layer.one_row.reset();
    layer.setup_error = false;
    layer.group_row = nullptr;
    layer.row_phase = 0;
    reset_temp_file(layer);
    release_tile_buffers();
    layer.strip_image = nullptr;
    layer.strip_image_size = 0;
    layer.predictor_row.reset();
    layer.predictor_row_size = 0;
}

// The floating-point predictor's row, undone per tile row where that is
// the longer. A failure is reported by the next load_strip.
void allocate_predictor_row(const TiffFile& file, StripLayer& layer) {
    if (file.row_predictor != 3) return;
    const StripState& st = *file.strips;
    const uint32_t size = std::max(st.bytes_per_row, st.layout.active ? st.layout.unit_row_bytes : 0u);
    layer.predictor_row = kit_alloc_array<uint8_t>(size);
    layer.predictor_row_size = layer.predictor_row ? size : 0;
    if (!layer.predictor_row) layer.setup_error = true;
}

// The bytes memory mode needs: a band of units, one row (direct mode) or a
// decoded strip.
uint64_t strip_memory_needed(const TiffFile& file) {
    const StripState& st = *file.strips;
    if (st.layout.active) return st.layout.band_size;
    if (st.single_strip) return st.bytes_per_row;
    return uint64_t{st.bytes_per_row} * uint64_t{decoded_rows_per_strip(file)};
}

// The strip image of memory and direct mode, of `needed` bytes; null when it
// cannot be had.
uint8_t* allocate_strip_image(StripLayer& layer, uint64_t needed) {
    std::unique_ptr<uint8_t[]> image = kit_alloc_array<uint8_t>(static_cast<size_t>(needed));
    if (!image) return nullptr;
    layer.strip_image = image.release();
    layer.strip_image_size = static_cast<uint32_t>(needed);
    return layer.strip_image;
}

// Temporary-file mode: the row handed out, the read-back segments of
// units, the output blocks and the file itself. A failure is reported by
// the next load_strip.
void setup_temp_file_mode(TiffFile& file, StripLayer& layer) {
    StripState& st = *file.strips;
    layer.one_row = kit_alloc_array<uint8_t>(st.bytes_per_row);
    if (!layer.one_row) layer.setup_error = true;
    if (st.layout.active && setup_tile_read_back(file) == -1) layer.setup_error = true;

    st.output_buffer = kit_alloc_array<uint8_t>(CHUNK_SIZE);
    if (st.output_buffer) {
        // The blocks after it, for fewer and larger writes; without them the
        // output buffer is written on its own each time it is full.
        layer.more_blocks = kit_alloc_array<uint8_t>((OUTPUT_BLOCKS - 1) * CHUNK_SIZE);
    } else {
        layer.setup_error = true;
    }
    if (!layer.setup_error &&
        !create_and_probe_temp_file(layer, st.bytes_per_row, decoded_rows_per_strip(file))) {
        layer.setup_error = true;
    }
}

}  // namespace

uint8_t* setup_strip_buffers(TiffFile& file) {
    StripLayer& layer = strip_layer();
    const StripState& st = *file.strips;
    clear_strip_buffers(layer);
    allocate_predictor_row(file, layer);

    const uint64_t needed = strip_memory_needed(file);
    if (strip_listing() != 0) {
        console_print(stdout, "Need strip memory %lu AllocLimit %lu\n", static_cast<unsigned long>(needed),
                      static_cast<unsigned long>(ALLOC_LIMIT));
    }
    if (needed <= ALLOC_LIMIT) {
        if (uint8_t* image = st.layout.active ? setup_tile_memory(file) : allocate_strip_image(layer, needed))
            return image;
        // Direct mode has no temporary file to fall back on: its rows are
        // copied into the strip image.
        if (!st.layout.active && st.single_strip) {
            layer.setup_error = true;
            return nullptr;
        }
    }
    setup_temp_file_mode(file, layer);
    return nullptr;
}

uint8_t* alloc_rgb_row(TiffFile& file) {
    const uint32_t size = uint32_t{file.image_width} * 3;
    if (size > ALLOC_LIMIT) return nullptr;
    return kit_alloc_array<uint8_t>(size).release();
}

void free_rgb_row(uint8_t* row) { delete[] row; }

namespace {

// Memory mode: the row in place, if the strip image holds it.
const uint8_t* memory_row(const TiffFile& file, const StripLayer& layer, uint16_t j, uint8_t* strip_image) {
    const uint32_t row_bytes = file.strips->bytes_per_row;
    const uint64_t end = (uint64_t{j} + 1) * row_bytes;
    const uint64_t size = strip_image == layer.strip_image
                              ? layer.strip_image_size
                              : uint64_t{row_bytes} * decoded_rows_per_strip(file);
    if (end > size) return nullptr;
    return strip_image + uint64_t{j} * row_bytes;
}

// The rows of direct and temporary-file mode come a chunk at a time: read
// from fd into the chunk buffer when one is due, then copied out a row at a
// time.
struct ChunkSource {
    int fd;  // -1 for the temporary file, read through its functions
    uint8_t* chunk;
    uint32_t chunk_size;
    bool from_temp_file;  // the reading ends where the strip's bytes end
};

// Reads the next chunk when the last is used up. A short read or the end of
// the file leaves older bytes in the rest of the chunk; only a read error
// fails.
bool refill_chunk(StripLayer& layer, const ChunkSource& source, uint32_t row_bytes) {
    if (!layer.refill) return true;
    const uint32_t want = std::min<uint32_t>(uint32_t{layer.rows_per_chunk} * row_bytes, source.chunk_size);
    const int64_t got = source.from_temp_file ? temp_file_read(source.chunk, want)
                        : want == 0           ? 0
                                              : file_io::read_fully(source.fd, source.chunk, want);
    if (got < 0) return false;
    if (!source.from_temp_file && layer.io.reverse_input)
        reverse_bits(source.chunk, static_cast<size_t>(got));
    layer.chunk_row = 0;
    layer.refill = false;
    return true;
}

// Copies the next row of the chunk into row.
uint8_t* copy_chunk_row(StripLayer& layer, const ChunkSource& source, uint32_t row_bytes, uint8_t* row) {
    const uint8_t* from = source.chunk + uint32_t{layer.chunk_row} * row_bytes;
    if (++layer.chunk_row >= layer.rows_per_chunk) layer.refill = true;
    std::memcpy(row, from, row_bytes);
    return row;
}

// Direct mode: the row copied into the one-row strip image, uncompressed
// (nothing to undo).
const uint8_t* direct_row(TiffFile& file, StripLayer& layer, uint8_t* strip_image) {
    StripState& st = *file.strips;
    if (strip_image == nullptr || !st.input_buffer) return nullptr;
    const ChunkSource source{file.fd, st.input_buffer.get(), st.input_buffer_size, false};
    if (!refill_chunk(layer, source, st.bytes_per_row)) return nullptr;
    return copy_chunk_row(layer, source, st.bytes_per_row, strip_image);
}

// Temporary-file mode, at the first row of a strip: a read-back buffer of
// as many rows as fit in CHUNK_SIZE (at least one), and the file rewound for
// reading. False when either fails.
bool start_reading_back(StripLayer& layer, uint32_t row_bytes) {
    const uint16_t rows = static_cast<uint16_t>(CHUNK_SIZE / row_bytes);
    layer.rows_per_chunk = rows == 0 ? 1 : rows;
    layer.read_back.reset();
    layer.read_back_size = 0;
    layer.read_back = kit_alloc_array<uint8_t>(uint32_t{layer.rows_per_chunk} * row_bytes);
    if (!layer.read_back) return false;
    layer.read_back_size = uint32_t{layer.rows_per_chunk} * row_bytes;
    temp_file_close();
    if (temp_file_open_read() == -1) return false;
    layer.refill = true;
    return true;
}

// With one row a chunk, the row handed out is always a copy of the
// read-back buffer: the bytes just read, and after a short read the
// buffer's older bytes, which are the previous row of the strip (or zeros
// at its first row, the buffer being new). So the row is read straight
// into the one-row buffer and the read-back buffer is left unused.
uint8_t* read_back_single_row(StripLayer& layer, uint16_t j, uint32_t row_bytes) {
    uint8_t* row = layer.one_row.get();
    const int64_t got = temp_file_read(row, row_bytes);
    if (got < 0) return nullptr;
    if (j == 0 && got < row_bytes) std::memset(row + got, 0, row_bytes - static_cast<size_t>(got));
    layer.chunk_row = 0;
    layer.refill = true;
    return row;
}

// Temporary-file mode: the row read back into the one-row buffer, its
// predictor undone (the strip went to the file as decoded).
const uint8_t* temp_file_row(TiffFile& file, StripLayer& layer, uint16_t j) {
    const uint32_t row_bytes = file.strips->bytes_per_row;
    if (!layer.one_row) return nullptr;
    if (j == 0 && !start_reading_back(layer, row_bytes)) return nullptr;
    if (!layer.read_back) return nullptr;
    const ChunkSource source{-1, layer.read_back.get(), layer.read_back_size, true};
    uint8_t* row = nullptr;
    if (layer.rows_per_chunk == 1 && source.chunk_size >= row_bytes) {
        row = read_back_single_row(layer, j, row_bytes);
    } else if (refill_chunk(layer, source, row_bytes)) {
        row = copy_chunk_row(layer, source, row_bytes, layer.one_row.get());
    }
    if (row != nullptr) undo_row_predictor(file, row);
    return row;
}

// Decoded row j of the current strip (of the current band, for tiles and
// planes). In memory mode load_strip has undone the predictor in the strip
// image already; direct mode is uncompressed.
const uint8_t* fetch_decoded_row(TiffFile& file, uint16_t j, uint8_t* strip_image) {
    StripLayer& layer = strip_layer();
    const StripState& st = *file.strips;
    const bool direct = st.single_strip != 0;
    if (opened_for_writing(file)) return direct ? strip_image : nullptr;
    if (st.layout.active) return fetch_tile_row(file, j, strip_image);
    if (direct) return direct_row(file, layer, strip_image);
    if (strip_image != nullptr) return memory_row(file, layer, j, strip_image);
    return temp_file_row(file, layer, j);
}

}  // namespace

namespace {

const uint8_t* fetch_grouped_row(TiffFile& file, StripLayer& layer, uint16_t j, uint8_t* strip_image) {
    const uint16_t group = file.strips->row_group;
    if (group <= 1 || opened_for_writing(file)) {
        layer.row_phase = 0;
        return fetch_decoded_row(file, j, strip_image);
    }
    layer.row_phase = j % group;
    if (layer.row_phase == 0 || layer.group_row == nullptr)
        layer.group_row = fetch_decoded_row(file, static_cast<uint16_t>(j / group), strip_image);
    return layer.group_row;
}

}  // namespace

UnitShape strip_shape(const TiffFile& file) {
    UnitShape shape;
    shape.width = file.image_width;
    shape.samples = file.samples_per_pixel;
    shape.bits = file.bits_per_sample;
    shape.photometric = file.photometric;
    shape.big_endian = file.byte_order == ORDER_MM;
    shape.predictor = file.row_predictor;
    if (file.strips) {
        shape.pixel_bytes = file.strips->bytes_per_pixel;
        shape.row_bytes = file.strips->bytes_per_row;
    }
    shape.rows_per_strip = file.rows_per_strip;
    return shape;
}

// Rows of a strip are asked for in order; where several image rows share a
// decoded row, the first of them fetches it and the others get it again.
// The bit order is the one the strip (or the last unit) was decoded in, the
// file's own until one is.
const uint8_t* fetch_row(TiffFile& file, uint16_t j, uint8_t* strip_image, RowFacts* facts) {
    StripLayer& layer = strip_layer();
    const uint8_t* row = fetch_grouped_row(file, layer, j, strip_image);
    if (facts != nullptr) {
        const bool decoded = layer.loading == &file && layer.row_fill_order != 0;
        facts->low_first = (decoded ? layer.row_fill_order : file.fill_order) == 2;
        facts->phase = layer.row_phase;
    }
    return row;
}

void release_strip_buffers(uint8_t* strip_image) {
    StripLayer& layer = strip_layer();
    layer.group_row = nullptr;
    layer.row_phase = 0;
    if (strip_image == layer.strip_image) {
        layer.strip_image = nullptr;
        layer.strip_image_size = 0;
    }
    delete[] strip_image;
    layer.one_row.reset();
    layer.read_back.reset();
    layer.read_back_size = 0;
    layer.more_blocks.reset();
    layer.io.out_blocks[1] = layer.io.out_blocks[2] = nullptr;
    layer.io.out_block = 0;
    release_tile_buffers();
    layer.predictor_row.reset();
    layer.predictor_row_size = 0;
    remove_temp_file(layer);
}
