// Decoding one stored strip or unit: its first stored bytes read into the
// input buffer (whole, or CHUNK_SIZE bytes at a time for large strips), the
// decoder chosen by the Compression value run on them, writing either into
// the strip image or, through the output buffer, into the temporary strip
// file, and the strip completed or refused when it gives fewer rows than it
// has. The byte operations it hands the decoders are in kit/strip_io.hpp.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/codec_state.hpp"
#include "kit/compression.hpp"
#include "kit/file_io.hpp"
#include "kit/fill_order.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

// The decoders by Compression; every other value is copied unchanged.
using StripDecoder = int16_t (*)(TiffFile& file, StripIo& io, const uint8_t* strip_image,
                                 uint32_t byte_count);

int16_t run_copy(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    copy_strip(io, byte_count);
    return 0;
}

int16_t run_packbits(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    decode_packbits(io, byte_count);
    return 0;
}

// The bytes the current strip's decoder has sent to its sink so far.
uint64_t bytes_decoded(const StripIo& io, const uint8_t* strip_image) {
    if (io.out_cursor == nullptr) return 0;
    if (!io.out_to_file)
        return strip_image != nullptr ? static_cast<uint64_t>(io.out_cursor - strip_image) : 0;
    const uint8_t* block = output_block(io, io.out_block);
    return temp_file_written() + uint64_t{io.out_block} * CHUNK_SIZE +
           (block != nullptr ? static_cast<uint64_t>(io.out_cursor - block) : 0);
}

int16_t run_lzw(TiffFile&, StripIo& io, const uint8_t* strip_image, uint32_t byte_count) {
    if (lzw_decode_strip(io, byte_count) == 0) return 0;
    // The decoder stops at a code that names no entry; say where.
    const uint64_t at = bytes_decoded(io, strip_image);
    const uint32_t row_bytes = io.shape.row_bytes;
    kit_reportf(MSG_LZW_DECODE, static_cast<long>(row_bytes != 0 ? at % row_bytes : at),
                static_cast<long>(row_bytes != 0 ? at / row_bytes : 0), unit_title(io),
                static_cast<unsigned>(io.strip));
    return -1;
}

int16_t run_mh(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_mh_strip(io, byte_count);
}

int16_t run_mh_word(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_mh_word_strip(io, byte_count);
}

int16_t run_g3(TiffFile& file, StripIo& io, const uint8_t*, uint32_t byte_count) {
    if ((get_t4_options(file) & 0x1) != 0) return decode_g3_2d_strip(io, byte_count);
    return decode_g3_strip(io, byte_count);
}

int16_t run_g4(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_g4_strip(io, byte_count);
}

int16_t run_deflate(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_deflate_strip(io, byte_count);
}

int16_t run_jpeg(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_jpeg_strip(io, byte_count);
}

int16_t run_old_jpeg(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_old_jpeg_strip(io, byte_count);
}

int16_t run_next(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_next_strip(io, byte_count);
}

int16_t run_thunderscan(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_thunderscan_strip(io, byte_count);
}

int16_t run_sgilog(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_sgilog_strip(io, byte_count);
}

int16_t run_pixarlog(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_pixarlog_strip(io, byte_count);
}

// What a decoder needs once per image, made before its first strip is read:
// 0, or -1 (reported) when it cannot be had, and then tried again at the
// next strip.
using PrepareStep = int16_t (*)(const TiffFile& file);

int16_t prepare_lzw(const TiffFile&) {
    if (lzw_alloc_table() == 0) return 0;
    kit_report(MSG_NO_INTERNAL_BUFFER);
    return -1;
}

int16_t prepare_ccitt(const TiffFile&) {
    if (build_huffman_tables(kit_trace() != 0) == 0) return 0;
    kit_report(MSG_NO_INTERNAL_BUFFER);
    return -1;
}

// The JPEGTables of the file (an abbreviated stream of tables) into the
// codec record, read from the file at their place before the first strip
// is. Tables cut short are given as far as they go; the library says what
// is missing. 0, or -1 when there is no room for them (reported).
int16_t read_jpeg_tables(const TiffFile& file) {
    CodecState& codec = codec_state();
    const TagEntry* entry = find_tag(file, TAG_JPEG_TABLES);
    if (entry == nullptr || entry->count == 0) return 0;
    // A BigTIFF's count is 64-bit: it is held to the limit before it is cut.
    if (entry->count > ALLOC_LIMIT) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(entry->count);
    codec.jpeg_tables = kit_alloc_array<uint8_t>(n);
    if (!codec.jpeg_tables) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    if (entry->held) {
        for (uint32_t i = 0; i < n; ++i) codec.jpeg_tables[i] = static_cast<uint8_t>(entry->value >> (8 * i));
        codec.jpeg_tables_size = n;
        return 0;
    }
    const int64_t got = file_io::read_fully_at(file.fd, codec.jpeg_tables.get(), n, entry->value);
    codec.jpeg_tables_size = got < 0 ? 0 : static_cast<uint32_t>(got);
    return 0;
}

int16_t prepare_sgilog(const TiffFile&) {
    if (sgilog_alloc_planes() == 0) return 0;
    kit_report(MSG_NO_INTERNAL_BUFFER);
    return -1;
}

int16_t prepare_pixarlog(const TiffFile& file) {
    if (pixarlog_build_levels(file.bits_per_sample) == 0) return 0;
    kit_report(MSG_NO_INTERNAL_BUFFER);
    return -1;
}

// Tables that cannot be had fail the first strip only: the strips after it
// are read without them.
int16_t prepare_jpeg(const TiffFile& file) {
    const int16_t result = read_jpeg_tables(file);
    codec_state().prepared = true;
    return result;
}

// The decoders of outside libraries, present when the build has them.
#if KESTREL_HAVE_ZSTD
int16_t run_zstd(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_zstd_strip(io, byte_count);
}
#endif
#if KESTREL_HAVE_LZMA
int16_t run_lzma(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_lzma_strip(io, byte_count);
}
#endif
#if KESTREL_HAVE_LERC
int16_t run_lerc(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_lerc_strip(io, byte_count);
}
#endif
#if KESTREL_HAVE_WEBP
int16_t run_webp(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_webp_strip(io, byte_count);
}
#endif
#if KESTREL_HAVE_JBIG
int16_t run_jbig(TiffFile&, StripIo& io, const uint8_t*, uint32_t byte_count) {
    return decode_jbig_strip(io, byte_count);
}
#endif

// One row per compression with a decoder; a value without a row is copied
// unchanged.
struct CodecRow {
    uint16_t compression;
    PrepareStep prepare;  // null: nothing to make
    StripDecoder decode;
};
// clang-format off
constexpr CodecRow CODECS[] = {
    {COMPRESSION_NONE_0, nullptr, run_copy},
    {COMPRESSION_NONE, nullptr, run_copy},
    {COMPRESSION_CCITT_1D, prepare_ccitt, run_mh},
    {COMPRESSION_GROUP3, prepare_ccitt, run_g3},
    {COMPRESSION_GROUP4, prepare_ccitt, run_g4},
    {COMPRESSION_LZW, prepare_lzw, run_lzw},
    {COMPRESSION_OLD_JPEG, prepare_old_jpeg, run_old_jpeg},
    {COMPRESSION_JPEG, prepare_jpeg, run_jpeg},
    {COMPRESSION_DEFLATE, nullptr, run_deflate},
    {COMPRESSION_CCITT_1D_WORD, prepare_ccitt, run_mh_word},
    {COMPRESSION_NEXT, nullptr, run_next},
    {COMPRESSION_PACKBITS, nullptr, run_packbits},
    {COMPRESSION_THUNDERSCAN, nullptr, run_thunderscan},
    {COMPRESSION_PIXARLOG, prepare_pixarlog, run_pixarlog},
    {COMPRESSION_SGILOG, prepare_sgilog, run_sgilog},
    {COMPRESSION_ADOBE_DEFLATE, nullptr, run_deflate},
#if KESTREL_HAVE_JBIG
    {COMPRESSION_JBIG, nullptr, run_jbig},
#endif
#if KESTREL_HAVE_LERC
    {COMPRESSION_LERC, prepare_lerc, run_lerc},
#endif
#if KESTREL_HAVE_LZMA
    {COMPRESSION_LZMA, nullptr, run_lzma},
#endif
#if KESTREL_HAVE_ZSTD
    {COMPRESSION_ZSTD, nullptr, run_zstd},
#endif
#if KESTREL_HAVE_WEBP
    {COMPRESSION_WEBP, nullptr, run_webp},
#endif
};
// clang-format on
constexpr CodecRow COPY_ROW = {0, nullptr, run_copy};

// Every compression classification reads has its row here, and every row
// here is one it reads.
constexpr bool rows_match() {
    for (const CompressionFacts& facts : COMPRESSIONS) {
        int rows = 0;
        for (const CodecRow& row : CODECS) rows += row.compression == facts.value ? 1 : 0;
        if (rows != (facts.readable ? 1 : 0)) return false;
    }
    for (const CodecRow& row : CODECS) {
        bool readable = false;
        for (const CompressionFacts& facts : COMPRESSIONS)
            readable = readable || (facts.value == row.compression && facts.readable);
        if (!readable) return false;
    }
    return true;
}
static_assert(rows_match(), "every readable compression has one decoder row, and no other has one");

const CodecRow& choose_codec(uint16_t compression) {
    for (const CodecRow& row : CODECS)
        if (row.compression == compression) return row;
    return COPY_ROW;
}

// The byte a CCITT decoder of the file writes for white runs: 0 bits in the
// two-dimensional codings, the unit's white fill byte in the others.
uint8_t ccitt_white_byte(const TiffFile& file, const StripIo& io) {
    const bool two_dimensional =
        file.compression == COMPRESSION_GROUP4 ||
        (file.compression == COMPRESSION_GROUP3 && (get_t4_options(file) & 0x1) != 0);
    return two_dimensional ? 0x00 : io.fill[0];
}

// The CCITT codings end quietly where their data ends (the one-dimensional
// ones at the start of a row once the strip's bytes are used up, the
// two-dimensional ones at EOFB or RTC): a strip of theirs may give fewer
// rows than it has without being damaged.
bool ends_quietly(uint16_t compression) {
    const CompressionFacts* facts = compression_facts(compression);
    return facts != nullptr && facts->ends_quietly;
}

// A strip must give every one of its rows: the rest of a strip that ends
// early would show what the strip image or the temporary file held before,
// the rows of another strip. `made` is what the decoder gave of `wanted`.
// The rest of a quiet CCITT end is white, unless the file ends inside the
// strip's stored bytes; any other short strip is damaged, and the message
// says which and whether the file ends inside it. 0 or -1.
int16_t complete_strip(TiffFile& file, StripIo& io, const StripEntry& entry, uint64_t made, uint64_t wanted) {
    if (made >= wanted) return 0;
    const bool cut = !file_io::holds(file.fd, entry.offset, entry.byte_count);
    if (ends_quietly(file.compression) && !cut) {
        put_output_fill(io, ccitt_white_byte(file, io), wanted - made);
        return 0;
    }
    kit_reportf(cut ? MSG_STRIP_CUT : MSG_STRIP_SHORT, unit_name(io), static_cast<unsigned>(io.strip));
    return -1;
}

// The record of strip loading's input and output, for a unit of the handle
// of the given shape holding `rows` image rows: its buffers, its shape and
// how it is decoded. The source and the sink are set by the caller.
void describe_unit(StripIo& io, const StripLayer& layer, const TiffFile& file, uint32_t unit,
                   const UnitShape& shape, uint32_t rows) {
    const StripState& st = *file.strips;
    io.in_fd = file.fd;
    io.in_buffer = st.input_buffer.get();
    io.in_chunk_size = std::min(CHUNK_SIZE, st.input_buffer_size);
    uint8_t* buffer = st.output_buffer.get();
    io.out_blocks[0] = buffer;
    for (uint32_t i = 1; i < OUTPUT_BLOCKS; ++i)
        io.out_blocks[i] = buffer != nullptr && layer.more_blocks
                               ? layer.more_blocks.get() + size_t{i - 1} * CHUNK_SIZE
                               : nullptr;
    io.shape = shape;
    // The one-dimensional CCITT codings write runs in the bytes of the
    // bilevel look-up arrays; a 1-bit palette image takes entry 0 for white
    // runs and entry 1 for black runs.
    const BilevelFill fill = bilevel_fill();
    const bool palette = file.image_class == CLASS_P1;
    io.fill[0] = palette ? 0x00 : fill.white;
    io.fill[1] = palette ? 0xFF : fill.black;
    io.lsb_first = decoder_reads_lsb_first(file);
    io.trace = kit_trace() != 0;
    // Rows sharing one decoded row (subsampled YCbCr: a row of blocks serves
    // v image rows) are decoded once.
    const uint32_t group = st.row_group > 1 ? st.row_group : 1;
    io.strip_rows = rows / group + (rows % group != 0 ? 1 : 0);
    io.strip = unit;
    io.tile = st.layout.active && st.layout.tiles;
}

// Sets up the sink: the memory sink at the strip image, or the
// temporary-file sink at the start of the output buffer when strip_image is
// null. The strip image of setup_strip_buffers has a known size; any other
// buffer (a unit's region of the band) is taken to hold one decoded unit.
void set_output_sink(StripIo& io, const StripLayer& layer, const TiffFile& file, uint8_t* strip_image) {
    const uint32_t group = file.strips->row_group > 1 ? file.strips->row_group : 1;
    const uint32_t rows = io.shape.rows_per_strip;
    const uint64_t decoded_rows = rows / group + (rows % group != 0 ? 1 : 0);
    const uint64_t strip_size = uint64_t{io.shape.row_bytes} * decoded_rows;
    if (strip_image != nullptr) {
        const uint64_t size = strip_image == layer.strip_image ? layer.strip_image_size
                                                               : std::min<uint64_t>(strip_size, ALLOC_LIMIT);
        io.out_to_file = false;
        io.out_cursor = strip_image;
        io.out_end = strip_image + size;
        io.out_file_room = 0;
        return;
    }
    io.out_to_file = true;
    uint8_t* buffer = output_block(io, 0);
    if (buffer == nullptr) {
        io.out_cursor = io.out_end = nullptr;
        io.out_file_room = 0;
        return;
    }
    const uint64_t block = std::min<uint64_t>(CHUNK_SIZE, strip_size);
    io.out_cursor = buffer;
    io.out_block = 0;
    io.out_end = buffer + block;
    io.out_file_room = strip_size - block;
}

}  // namespace

int16_t decode_stored(TiffFile& file, uint32_t unit, const StripEntry& entry, const UnitShape& shape,
                      uint32_t rows, uint8_t* strip_image) {
    StripLayer& layer = strip_layer();
    StripIo& io = layer.io;
    StripState& st = *file.strips;
    auto fail = []() -> int16_t {
        kit_report(MSG_FILE_STRUCTURE);
        return -1;
    };
    if (!st.input_buffer) return fail();
    // What the codec needs once per image is made before the first strip is
    // read, so that the strip's input is not moved under it.
    const CodecRow& codec = choose_codec(file.compression);
    CodecState& prepared = codec_state();
    if (!prepared.prepared && codec.prepare != nullptr) {
        if (codec.prepare(file) == -1) return -1;
        prepared.prepared = true;
    }
    const off_t reached = lseek(file.fd, static_cast<off_t>(entry.offset), SEEK_SET);
    if (reached < static_cast<off_t>(entry.offset)) return fail();

    uint8_t* buffer = st.input_buffer.get();
    const uint32_t want = layer.chunked_input ? std::min(CHUNK_SIZE, st.input_buffer_size)
                                              : std::min(entry.byte_count, st.input_buffer_size);
    const int64_t got = file_io::read_fully(file.fd, buffer, want);
    if (got < 0) return fail();
    // FillOrder is settled per strip, on its first stored byte; the chunks
    // read after this one follow the same choice.
    io.reverse_input = strip_bits_reversed(file, got > 0 ? buffer[0] : -1);
    if (io.reverse_input) reverse_bits(buffer, static_cast<size_t>(got));
    layer.row_fill_order = decoded_fill_order(file, io.reverse_input);
    // A short read is accepted; only the bytes read are handed out.
    io.in_cursor = buffer;
    io.in_end = buffer + got;
    io.in_chunked = layer.chunked_input && got > 0;

    describe_unit(io, layer, file, unit, shape, rows);
    set_output_sink(io, layer, file, strip_image);
    const uint64_t start = bytes_decoded(io, strip_image);
    int16_t result = codec.decode(file, io, strip_image, entry.byte_count);
    if (result == 0) {
        const uint64_t wanted = uint64_t{io.strip_rows} * io.shape.row_bytes;
        result = complete_strip(file, io, entry, bytes_decoded(io, strip_image) - start, wanted);
    }
    // In memory mode the rows are handed out in place: the predictor is
    // undone here, once per strip (fetch_row does it for the rows read back
    // from the temporary file).
    if (result == 0 && strip_image != nullptr && io.shape.predictor != 0) {
        const uint32_t row_bytes = io.shape.row_bytes;
        const uint64_t size = strip_image == layer.strip_image
                                  ? layer.strip_image_size
                                  : uint64_t{row_bytes} * io.shape.rows_per_strip;
        for (uint64_t at = 0; at + row_bytes <= size && at / row_bytes < io.strip_rows; at += row_bytes)
            undo_predictor(io.shape, strip_image + at);
    }

    if (strip_image == nullptr && io.out_to_file && io.out_cursor != nullptr &&
        (io.out_cursor != output_block(io, 0) || io.out_block != 0)) {
        temp_file_flush(io);
    }
    return result;
}
