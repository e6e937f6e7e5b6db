// Whole reads, whole writes and positioning on a plain file descriptor: the
// handle's file, the temporary strip file. Every read and write of the kit
// that must move a given number of bytes goes through here, and so does the
// reader of the value arrays that tags point at.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kit/tiff.hpp"

namespace file_io {

// How far the offsets of a file reach. A classic file's are signed 32-bit
// values to the file system, so a position at or above 2^31 cannot be
// reached; a BigTIFF's reach as far as a file can be long.
inline constexpr uint64_t CLASSIC_REACH = 0x7FFFFFFF;
inline constexpr uint64_t BIGTIFF_REACH = 0x7FFFFFFFFFFFFFFF;

// A position of a strip taken from a BigTIFF, kept within the reach of any
// file, so that it stays a position to the file system (a seek to it fails,
// or a read there finds the end of the file).
inline uint64_t within_reach(uint64_t position) {
    return position > BIGTIFF_REACH ? BIGTIFF_REACH : position;
}

// Seeks to an absolute position taken from the file. A position beyond
// reach fails like any other failed seek.
bool seek_to(int fd, uint64_t position, uint64_t reach = CLASSIC_REACH);

// The same in the handle's file, as far as its offsets reach.
inline bool seek_in(const TiffFile& file, uint64_t position) {
    return seek_to(file.fd, position, is_bigtiff(file) ? BIGTIFF_REACH : CLASSIC_REACH);
}

// Reads up to n bytes, retrying short reads until the end of the file: the
// count read, or -1 on a read error.
int64_t read_fully(int fd, uint8_t* bytes, size_t n);

// The same from an absolute position (pread): the descriptor's own position
// does not move.
int64_t read_fully_at(int fd, uint8_t* bytes, size_t n, uint64_t position);

// Reads exactly n bytes; false when fewer arrive.
inline bool read_exact(int fd, uint8_t* bytes, size_t n) {
    return read_fully(fd, bytes, n) == static_cast<int64_t>(n);
}

// Writes all n bytes, retrying short writes; false when a write fails or
// writes nothing (errno is then ENOSPC). *written, when given, grows by the
// bytes actually written, whatever the outcome.
bool write_exact(int fd, const uint8_t* bytes, size_t n, uint64_t* written = nullptr);

// Bytes from position to the end of the file; 0 when the position lies
// beyond it or the size cannot be had.
uint64_t bytes_after(int fd, uint64_t position);

// Bytes of a value array read with one call.
inline constexpr size_t VALUE_BLOCK = 4096;

// Reads count values of `size` bytes (2: SHORT, 4: LONG, 8: LONG8) from the
// current position, VALUE_BLOCK bytes at a time, in the byte order given,
// and hands each to visit(index, value, whole). A value the file does not hold in full
// (past its end, or in a block whose read failed) has all bits set and
// whole false; reading goes on with the next block. True when every value
// was whole.
template <class Visit>
bool read_value_array(int fd, uint16_t order, uint32_t size, uint64_t count, Visit&& visit) {
    uint8_t block[VALUE_BLOCK];
    const uint64_t per_block = VALUE_BLOCK / size;
    const uint64_t missing = size == 2 ? 0xFFFFu : size == 4 ? 0xFFFFFFFFu : UINT64_MAX;
    bool all_whole = true;
    uint64_t i = 0;
    while (i < count) {
        const uint64_t n = std::min(count - i, per_block);
        const int64_t got = read_fully(fd, block, static_cast<size_t>(n * size));
        const uint64_t held = got < 0 ? 0 : static_cast<uint64_t>(got);
        for (uint64_t k = 0; k < n; ++k, ++i) {
            if ((k + 1) * size <= held) {
                const uint8_t* p = block + k * size;
                visit(i,
                      size == 2   ? uint64_t{decode_u16(p, order)}
                      : size == 4 ? decode_u32(p, order)
                                  : decode_u64(p, order),
                      true);
            } else {
                all_whole = false;
                visit(i, missing, false);
            }
        }
    }
    return all_whole;
}

// Whether the file open on fd holds every byte of [offset, offset + n):
// false when it ends before them (true when its size cannot be had: the
// reads then say).
bool holds(int fd, uint64_t offset, uint64_t n);

}  // namespace file_io
