/*
 * Takes the size from fstat, so measuring what remains does not move the descriptor.
 */
#include "kit/file_seek.hpp"

#include <sys/stat.h>

uint64_t file_io::bytes_after(int fd, uint32_t position) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    return size > position ? size - position : 0;
}
