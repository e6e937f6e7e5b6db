// The slow halves of the two byte operations (the fast halves are inline in
// kit/strip_io.hpp). The input source hands out only bytes actually read
// from the file; once they are used up it yields 0 bytes and
// input_exhausted() says so. The output sink never writes past the strip
// image, and sends at most one decoded strip (bytes per row x RowsPerStrip)
// to the temporary file; the flush writes the sink's blocks there.
#include "kit/strip_io.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "kit/file_io.hpp"
#include "kit/fill_order.hpp"
#include "kit/temp_file.hpp"

void refill_input_chunk(StripIo& io) {
    io.in_chunked = false;
    uint8_t* buffer = io.in_buffer;
    if (buffer == nullptr) return;
    const int64_t got = file_io::read_fully(io.in_fd, buffer, io.in_chunk_size);
    if (got <= 0) return;
    if (io.reverse_input) reverse_bits(buffer, static_cast<size_t>(got));
    io.in_cursor = buffer;
    io.in_end = buffer + got;
    io.in_chunked = true;
}

bool copy_straight_to_file(StripIo& io, uint64_t n) {
    uint8_t* buffer = output_block(io, 0);
    if (!io.out_to_file || !io.in_chunked || io.reverse_input || buffer == nullptr ||
        io.out_cursor != buffer || io.out_block != 0)
        return false;
    const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
    const uint64_t room = static_cast<uint64_t>(io.out_end - io.out_cursor) + io.out_file_room;
    if (n <= held || n > room) return false;
    // The file position is where the chunk held ends.
    const off_t position = lseek(io.in_fd, 0, SEEK_CUR);
    if (position < 0) return false;
    int64_t at = position;

    temp_file_write(io.in_cursor, static_cast<size_t>(held));
    io.in_cursor = io.in_end;
    io.in_chunked = false;
    uint64_t left = n - held;
    const int64_t moved = temp_file_send(io.in_fd, at, left);
    if (moved > 0) left -= static_cast<uint64_t>(moved);
    // Short of n: the file ended, or a call failed. The rest goes the
    // ordinary way from where the sending stopped (at the end of the file
    // that reads nothing).
    if (left > 0 && lseek(io.in_fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at))
        refill_input_chunk(io);
    // The sink has given the room of the bytes sent.
    const uint64_t rest = room - (n - left);
    const uint64_t block = std::min<uint64_t>(CHUNK_SIZE, rest);
    io.out_end = io.out_cursor + block;
    io.out_file_room = rest - block;
    if (left > 0) copy_input_to_output(io, left, true);
    return true;
}

bool write_output_block(StripIo& io, const uint8_t* bytes) {
    uint8_t* buffer = output_block(io, 0);
    if (!io.out_to_file || buffer == nullptr || io.out_cursor != buffer || io.out_block != 0) return false;
    const size_t n = static_cast<size_t>(io.out_end - io.out_cursor);
    if (n == 0) return false;
    temp_file_write(bytes, n);
    // The next block, as open_next_output_block would start it; without
    // room for one the block stays empty and full, so that later bytes are
    // dropped.
    const uint64_t block = std::min<uint64_t>(CHUNK_SIZE, io.out_file_room);
    io.out_end = io.out_cursor + block;
    io.out_file_room -= block;
    return true;
}

int16_t temp_file_flush(StripIo& io) {
    uint8_t* buffer = output_block(io, 0);
    uint8_t* current = output_block(io, io.out_block);
    if (buffer == nullptr || current == nullptr || io.out_cursor == nullptr) return -1;
    iovec pieces[OUTPUT_BLOCKS];
    uint32_t count = 0;
    for (; count < io.out_block; ++count) pieces[count] = iovec{output_block(io, count), CHUNK_SIZE};
    pieces[count++] = iovec{current, static_cast<size_t>(io.out_cursor - current)};
    const int16_t written = temp_file_write_pieces(pieces, count);
    io.out_cursor = buffer;
    io.out_block = 0;
    return written;
}

bool open_next_output_block(StripIo& io) {
    if (!io.out_to_file || io.out_cursor == nullptr || io.out_file_room == 0) return false;
    if (uint8_t* next = output_block(io, io.out_block + 1)) {
        ++io.out_block;
        io.out_cursor = next;
    } else {
        temp_file_flush(io);  // the cursor is back at the start of the output buffer
    }
    const uint64_t block = std::min<uint64_t>(CHUNK_SIZE, io.out_file_room);
    io.out_end = io.out_cursor + block;
    io.out_file_room -= block;
    return true;
}

UnitMark mark_unit(const StripIo& io) {
    UnitMark mark;
    mark.in_cursor = io.in_cursor;
    mark.in_end = io.in_end;
    mark.in_chunked = io.in_chunked;
    mark.out_cursor = io.out_cursor;
    mark.out_end = io.out_end;
    mark.out_file_room = io.out_file_room;
    if (io.out_cursor == nullptr) return mark;
    if (io.out_to_file) {
        if (io.out_block != 0 || io.out_cursor != output_block(io, 0)) return mark;
        mark.out_file_written = temp_file_written();
    }
    if (io.in_chunked) {
        if (io.in_buffer == nullptr || io.in_cursor != io.in_buffer) return mark;
        const off_t position = lseek(io.in_fd, 0, SEEK_CUR);
        if (position < 0) return mark;
        mark.in_position = position;
    }
    mark.usable = true;
    return mark;
}

bool rewind_unit(StripIo& io, const UnitMark& mark) {
    if (!mark.usable) return false;
    if (mark.in_chunked) {
        const size_t n = static_cast<size_t>(mark.in_end - mark.in_cursor);
        const int64_t from = mark.in_position - static_cast<int64_t>(n);
        if (from < 0 || file_io::read_fully_at(io.in_fd, io.in_buffer, n, from) != static_cast<int64_t>(n))
            return false;
        if (lseek(io.in_fd, static_cast<off_t>(mark.in_position), SEEK_SET) != mark.in_position) return false;
        if (io.reverse_input) reverse_bits(io.in_buffer, n);
    }
    io.in_cursor = mark.in_cursor;
    io.in_end = mark.in_end;
    io.in_chunked = mark.in_chunked;
    if (io.out_to_file) {
        if (temp_file_seek_write(mark.out_file_written) == -1) return false;
        io.out_block = 0;
    }
    io.out_cursor = mark.out_cursor;
    io.out_end = mark.out_end;
    io.out_file_room = mark.out_file_room;
    return true;
}
