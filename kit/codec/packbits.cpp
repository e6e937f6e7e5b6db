// The uncompressed copy and PackBits (Compression 32773).
//
// PackBits is a series of runs, each introduced by a signed header byte h:
//   0..127      a literal run: the next h + 1 bytes as they stand;
//   -1..-127    a replicate run: the next byte, 1 - h times (2 to 128);
//   -128        no operation.
// Runs may cross row ends. The strip ends when RowsPerStrip rows have been
// produced or when the strip's byte count has been used up; the header after
// the last run is read (one byte past a well-formed strip) but never used.
// Input that runs out ends the strip at the next header.
#include <algorithm>

#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"

namespace {

// How many bytes the output sink still takes for this strip.
uint64_t sink_room(const StripIo& io) {
    if (io.out_cursor == nullptr) return 0;
    return static_cast<uint64_t>(io.out_end - io.out_cursor) + io.out_file_room;
}

}  // namespace

void copy_strip(StripIo& io, uint32_t byte_count) {
    const uint64_t n = std::min<uint64_t>(byte_count, sink_room(io));
    // A strip read a chunk at a time into the temporary file goes from the
    // file to the temporary file directly.
    if (copy_straight_to_file(io, n)) return;
    copy_input_to_output(io, n, true);
}

void decode_packbits(StripIo& io, uint32_t byte_count) {
    const uint32_t row_size = io.shape.row_bytes;
    const uint32_t row_limit = io.shape.rows_per_strip;

    uint32_t rows_done = 0;
    uint32_t in_row = 0;  // bytes of the current row produced so far
    bool header_read = !input_exhausted(io);
    uint8_t h = next_input_byte(io);
    int64_t left = byte_count;
    if (byte_count == 0) return;

    while (header_read) {
        const int8_t header = static_cast<int8_t>(h);
        uint32_t k = 0;
        if (header >= 0) {
            k = static_cast<uint32_t>(header) + 1;
            copy_input_to_output(io, k, false);
            left -= k + 1;
        } else if (header != -128) {
            k = static_cast<uint32_t>(1 - header);
            put_output_fill(io, next_input_byte(io), k);
            left -= 2;
        } else {
            left -= 1;
        }
        header_read = !input_exhausted(io);
        h = next_input_byte(io);

        in_row += k;
        if (in_row >= row_size) {
            if (++rows_done == row_limit) break;
            in_row -= row_size;
        }
        if (left <= 0) break;
    }
}
