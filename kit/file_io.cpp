#include "kit/file_io.hpp"

#include <sys/stat.h>

#include <cerrno>

bool file_io::seek_to(int fd, uint64_t position, uint64_t reach) {
    if (position > reach || position > BIGTIFF_REACH) return false;
    off_t reached = lseek(fd, static_cast<off_t>(position), SEEK_SET);
    return reached >= 0 && static_cast<uint64_t>(reached) >= position;
}

int64_t file_io::read_fully(int fd, uint8_t* bytes, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, bytes + got, n - got);
        // An error gives -1 even when earlier rounds already put bytes in the buffer.
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

int64_t file_io::read_fully_at(int fd, uint8_t* bytes, size_t n, uint64_t position) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, bytes + got, n - got, static_cast<off_t>(position + got));
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

bool file_io::write_exact(int fd, const uint8_t* bytes, size_t n, uint64_t* written) {
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        // write sets errno only when it returns -1, so a zero result needs a value of its own.
        if (w == 0) errno = ENOSPC;
        if (w <= 0) return false;
        if (written != nullptr) *written += static_cast<uint64_t>(w);
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

uint64_t file_io::bytes_after(int fd, uint64_t position) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    return size > position ? size - position : 0;
}

bool file_io::holds(int fd, uint64_t offset, uint64_t n) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return true;  // not known: the reads say
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    return offset <= size && n <= size - offset;
}
