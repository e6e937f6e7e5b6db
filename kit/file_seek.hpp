// Positioning and whole reads on the unbuffered file of a handle, shared by
// the directory reader, the tag queries and the colour-map reader.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace file_io {

// Seeks to an absolute position taken from the file. File offsets are
// signed 32-bit values to the file system, so a position at or above 2^31
// cannot be reached and fails like any other failed seek.
inline bool seek_to(int fd, uint32_t position) {
    if (position > 0x7FFFFFFFu) return false;
    off_t reached = lseek(fd, static_cast<off_t>(position), SEEK_SET);
    return reached >= 0 && static_cast<uint64_t>(reached) >= position;
}

// Reads exactly n bytes; false when fewer arrive.
inline bool read_exact(int fd, uint8_t* bytes, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, bytes + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Bytes from position to the end of the file; 0 when the position lies
// beyond it or the size cannot be had.
uint64_t bytes_after(int fd, uint32_t position);

}  // namespace file_io
