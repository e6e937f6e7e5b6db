// One strip's input source and output sink (StripIo), and the two byte
// operations every decoder is built on, inline, with the span forms of them
// that the decoders use for runs of bytes; their slow halves, at chunk and
// block boundaries, are in kit/strip_io.cpp.
//
// They work on one strip's StripIo and on nothing else.
// The input source is [in_cursor, in_end); with chunked input, reaching
// in_end reads the next chunk. Once the source is used up
// next_input_byte yields 0 bytes and never reads outside the input buffer.
// The output sink is [out_cursor, out_end); in the temporary-file sink a
// full block is written out and the next one opened while the strip has
// room, otherwise the byte is dropped. put_output_byte never writes past
// the strip image.
//
// Each span operation does exactly what the same number of single-byte
// calls would do: the same bytes land in the same places, the same input is
// taken, and the chunk reads and block writes happen at the same points.
#pragma once

#include <cstdint>
#include <cstring>

#include "kit/tiff.hpp"

// Blocks of the temporary-file sink (the output buffer and two more).
inline constexpr uint32_t OUTPUT_BLOCKS = 3;

// The shape of the unit a decoder decodes, as the file gives it for a strip
// or as the tile layout gives it for a tile or a plane's strip: the decoder
// and the predictor read the unit's geometry here, never from the handle.
struct UnitShape {
    uint32_t width = 0;        // pixels of a row, 0..65535
    uint16_t samples = 0;      // samples of a pixel (1 for a plane of separate planes)
    uint16_t bits = 0;         // bits of a sample
    uint16_t photometric = 0;  // PhotometricInterpretation
    bool big_endian = false;   // samples of whole bytes are stored most significant byte first
    // 0, or the Predictor the strip layer undoes in every decoded row: 2
    // (horizontal differencing) or 3 (floating point).
    uint16_t predictor = 0;
    uint32_t pixel_bytes = 0;     // stride of one pixel; 1 below a byte a sample
    uint32_t row_bytes = 0;       // bytes of a decoded row, at most ALLOC_LIMIT
    uint32_t rows_per_strip = 0;  // rows of the unit: RowsPerStrip, or a band of tiles' rows
};

// One strip's input and output, as a decoder sees them: load_strip fills it
// for each strip (or unit of tiles and planes) and hands it to the decoder,
// and the byte operations below work on it alone. It holds
// no buffer of its own: the buffers belong to the strip layer and the handle.
struct StripIo {
    // The input source: [in_cursor, in_end) of in_buffer. With in_chunked,
    // reaching in_end reads the next in_chunk_size bytes (at most) from
    // in_fd into in_buffer, straight on from the last chunk.
    const uint8_t* in_cursor = nullptr;
    const uint8_t* in_end = nullptr;  // one past the last valid input byte
    bool in_chunked = false;
    int in_fd = -1;
    uint8_t* in_buffer = nullptr;
    uint32_t in_chunk_size = 0;
    // FillOrder 2, chosen per strip by load_strip: every byte read into the
    // input buffer (or, in direct mode, the read-back buffer) has its bits
    // reversed before a decoder or fetch_row sees it.
    bool reverse_input = false;

    // The output sink: [out_cursor, out_end) of the strip image, or of the
    // current block when out_to_file.
    uint8_t* out_cursor = nullptr;
    uint8_t* out_end = nullptr;
    bool out_to_file = false;
    // Temporary-file sink: bytes the strip may still send beyond the block
    // the cursor is in (the decoded strip is bytes per row x RowsPerStrip).
    uint64_t out_file_room = 0;
    // Temporary-file sink: OUTPUT_BLOCKS blocks of CHUNK_SIZE bytes, the
    // output buffer first, filled in turn and written together with one call
    // when the last is full (or the strip ends). A block that could not be
    // had is null (the output buffer alone is then used), and all are null
    // without an output buffer. out_block is the block the cursor is in;
    // every block before it is full.
    uint8_t* out_blocks[OUTPUT_BLOCKS] = {};
    uint32_t out_block = 0;

    // The unit's shape, and how its decoder writes and reads: the bytes
    // the CCITT codings write white and black runs with (fill[0] white,
    // fill[1] black, as the one-dimensional codings use them), whether the
    // stored bits are taken least significant first by a decoder that reads
    // them itself (CCITT under FillOrder 2), and the trace switch.
    UnitShape shape;
    uint8_t fill[2] = {};
    bool lsb_first = false;
    bool trace = false;
    // The decoded rows of this strip (RowsPerStrip, fewer in the last one; a
    // row of YCbCr blocks counts once for the image rows it serves), and,
    // for messages, its number and whether it is a tile (a tile's number
    // counts tiles, a plane's strip is named by its number in the file).
    uint32_t strip_rows = 0;
    uint32_t strip = 0;
    bool tile = false;
};

// The name of the unit a message is about, as the messages put it: "strip"
// or "tile", and capitalised, "Strip" or "Tile".
inline const char* unit_name(const StripIo& io) { return io.tile ? "tile" : "strip"; }
inline const char* unit_title(const StripIo& io) { return io.tile ? "Tile" : "Strip"; }

// Block i of the temporary-file sink (0: the output buffer), or null.
inline uint8_t* output_block(const StripIo& io, uint32_t i) {
    return i < OUTPUT_BLOCKS ? io.out_blocks[i] : nullptr;
}

// The memory sink over [image, image + size), for a decoder run on its own
// (load_strip sets the sink up itself).
inline void set_memory_sink(StripIo& io, uint8_t* image, uint64_t size) {
    io.out_to_file = false;
    io.out_cursor = image;
    io.out_end = image + size;
    io.out_file_room = 0;
}

// The slow halves, at chunk and block boundaries (kit/strip_io.cpp).
// Chunked input: the next CHUNK_SIZE bytes of the file, straight on from the
// last chunk; at the end of the file (or on a read error) the source is used up.
void refill_input_chunk(StripIo& io);
// The output block is full: in the temporary-file sink, write it out and
// open the next block, if the strip has room for one. False: drop the byte.
bool open_next_output_block(StripIo& io);
// copy_strip's n bytes, from chunked input into the temporary-file sink:
// the bytes in the input buffer, then the rest of them straight from the
// file to the temporary file, as the chunk reads and block writes would
// have moved them (ending at the end of the file). False, nothing done,
// when the strip is not read that way (or its bits are reversed as read).
bool copy_straight_to_file(StripIo& io, uint64_t n);
// Temporary-file sink with an empty output block: writes a whole block's
// worth of bytes to the file straight from `bytes`, as filling the block and
// moving on to the next would. False (nothing done) in any other state.
bool write_output_block(StripIo& io, const uint8_t* bytes);
// Writes the bytes waiting in the sink's output blocks (the full blocks
// before the cursor's and that one up to the cursor) to the temporary file
// with one call, and puts the cursor back at the start of the output
// buffer, written or not. 0 when the bytes were written; -1, the sink
// untouched, when it has no blocks.
int16_t temp_file_flush(StripIo& io);

// Where a unit's decoding began, so that it can be decoded again from the
// start by another decoder: the input source (the bytes in the input
// buffer, and the file position after them when the input is chunked) and
// the output sink (its cursor, and in the temporary-file sink the end of
// the file's contents).
struct UnitMark {
    bool usable = false;  // false: the unit cannot be started again
    const uint8_t* in_cursor = nullptr;
    const uint8_t* in_end = nullptr;
    bool in_chunked = false;
    int64_t in_position = 0;  // chunked input: the file position after the buffer's bytes
    uint8_t* out_cursor = nullptr;
    uint8_t* out_end = nullptr;
    uint64_t out_file_room = 0;
    uint64_t out_file_written = 0;
};
// The mark of the unit as io stands now, before its decoder has taken or
// given a byte. It is usable when the sink has nothing waiting (the memory
// sink, or an empty first block of the temporary-file sink) and chunked
// input starts at the input buffer.
UnitMark mark_unit(const StripIo& io);
// Puts the input source and the output sink back where the mark found them:
// the input buffer is read again from the file when the input is chunked
// (its bits reversed again as they were), and in the temporary-file sink
// what was written since is forgotten. False, io then in no fit state to
// decode from, when the mark is not usable or the file cannot be read again.
bool rewind_unit(StripIo& io, const UnitMark& mark);

inline uint8_t next_input_byte(StripIo& io) {
    if (io.in_cursor == io.in_end) return 0;
    const uint8_t byte = *io.in_cursor++;
    if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
    return byte;
}

// True once the input source has handed out every byte it holds.
inline bool input_exhausted(const StripIo& io) { return io.in_cursor == io.in_end; }

inline void put_output_byte(StripIo& io, uint8_t byte) {
    if (io.out_cursor == io.out_end && !open_next_output_block(io)) return;
    *io.out_cursor++ = byte;
}

// n calls of put_output_byte(byte).
inline void put_output_fill(StripIo& io, uint8_t byte, uint64_t n) {
    while (n > 0) {
        if (io.out_cursor == io.out_end && !open_next_output_block(io)) return;
        const uint64_t room = static_cast<uint64_t>(io.out_end - io.out_cursor);
        const uint64_t k = n < room ? n : room;
        std::memset(io.out_cursor, byte, static_cast<size_t>(k));
        io.out_cursor += k;
        n -= k;
    }
}

// put_output_byte for each of the n bytes at bytes, in order.
inline void put_output_bytes(StripIo& io, const uint8_t* bytes, uint64_t n) {
    while (n > 0) {
        if (io.out_cursor == io.out_end && !open_next_output_block(io)) return;
        const uint64_t room = static_cast<uint64_t>(io.out_end - io.out_cursor);
        const uint64_t k = n < room ? n : room;
        std::memcpy(io.out_cursor, bytes, static_cast<size_t>(k));
        io.out_cursor += k;
        bytes += k;
        n -= k;
    }
}

// n calls of next_input_byte whose bytes are not used.
inline void skip_input_bytes(StripIo& io, uint64_t n) {
    while (n > 0 && io.in_cursor != io.in_end) {
        const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
        const uint64_t k = n < held ? n : held;
        io.in_cursor += k;
        n -= k;
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
    }
}

// n calls of put_output_byte(next_input_byte()). With stop_when_exhausted
// the calls end once the source is used up, as a loop that tests
// input_exhausted() before each byte would; otherwise the source's 0 bytes
// are written for the rest.
inline void copy_input_to_output(StripIo& io, uint64_t n, bool stop_when_exhausted) {
    while (n > 0) {
        if (io.in_cursor == io.in_end) {
            if (!stop_when_exhausted) put_output_fill(io, 0, n);
            return;
        }
        if (io.out_cursor == io.out_end && !open_next_output_block(io)) {
            skip_input_bytes(io, n);
            return;
        }
        const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
        const uint64_t room = static_cast<uint64_t>(io.out_end - io.out_cursor);
        uint64_t k = n < held ? n : held;
        if (k > room) k = room;
        if (k == room && write_output_block(io, io.in_cursor)) {
            // A whole block went to the file without passing the buffer.
        } else {
            std::memcpy(io.out_cursor, io.in_cursor, static_cast<size_t>(k));
            io.out_cursor += k;
        }
        io.in_cursor += k;
        n -= k;
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
    }
}
