// The temporary strip file of temporary-file mode: made in the first
// writable one of TIFF_TEMP, TMP, TMPDIR and /tmp (else the current
// directory) with no name left to it, so that nothing of it outlives the
// process however the process ends: unnamed (O_TMPFILE) where the file
// system allows, else created exclusively under a unique name beginning
// "STRIPIMG." (mkostemp) and unlinked at once. It is probed with one decoded
// strip of zero rows, kept open for the whole image, rewound for each strip
// (and read back only as far as that strip wrote, as if truncated), and
// closed by release_strip_buffers and after a failed set-up.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_internal.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr char TEMP_NAME[] = "STRIPIMG.XXXXXX";            // mkostemp fills in the X's
constexpr size_t TEMP_PATH_SIZE = sizeof(TempFile::path);  // 255 bytes and the 0

bool writable_directory(const char* dir) {
    struct stat info {};
    return dir != nullptr && dir[0] != '\0' && stat(dir, &info) == 0 && S_ISDIR(info.st_mode) &&
           access(dir, W_OK | X_OK) == 0;
}

// Chooses the temporary directory, the first writable directory among
// TIFF_TEMP, TMP, TMPDIR and /tmp, else the current directory, and forms
// the path template. False when the path does not fit in the 256-byte text.
bool form_temp_path(StripLayer& layer) {
    const char* dir = "";  // the current directory
    const char* const candidates[] = {std::getenv("TIFF_TEMP"), std::getenv("TMP"), std::getenv("TMPDIR"),
                                      "/tmp"};
    for (const char* candidate : candidates) {
        if (writable_directory(candidate)) {
            dir = candidate;
            break;
        }
    }
    const size_t dir_length = std::strlen(dir);
    const bool add_slash = dir_length > 0 && dir[dir_length - 1] != '/';
    const size_t length = dir_length + (add_slash ? 1 : 0) + sizeof(TEMP_NAME) - 1;
    snprintf(layer.temp.dir, sizeof layer.temp.dir, "%s", dir_length > 0 ? dir : ".");
    if (length >= TEMP_PATH_SIZE) {
        layer.temp.error = ENAMETOOLONG;
        return false;
    }
    char* p = layer.temp.path;
    std::memcpy(p, dir, dir_length);
    p += dir_length;
    if (add_slash) *p++ = '/';
    std::memcpy(p, TEMP_NAME, sizeof(TEMP_NAME));
    return true;
}

// writev until every piece is written, going on after a short write from
// where it stopped; *written gets the bytes actually written.
bool writev_fully(int fd, iovec* pieces, uint32_t count, uint64_t* written) {
    while (count > 0) {
        const ssize_t w = writev(fd, pieces, static_cast<int>(count));
        if (w == 0) errno = ENOSPC;
        if (w <= 0) return false;
        *written += static_cast<uint64_t>(w);
        size_t done = static_cast<size_t>(w);
        while (count > 0 && done >= pieces->iov_len) {
            done -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + done;
            pieces->iov_len -= done;
        }
    }
    return true;
}

// Writes `rows` copies of the row of n bytes at `row`, PROBE_ROWS_PER_CALL
// to a call (each piece of the call points at the same row), going on
// after a short write from where it stopped.
constexpr uint32_t PROBE_ROWS_PER_CALL = 16;
bool write_zero_rows(int fd, const uint8_t* row, size_t n, uint32_t rows) {
    iovec pieces[PROBE_ROWS_PER_CALL];
    uint64_t left = uint64_t{rows} * n;
    size_t row_done = 0;  // bytes of the first row of the next call already written
    while (left > 0) {
        uint32_t count = 0;
        uint64_t asked = 0;
        for (; count < PROBE_ROWS_PER_CALL && asked < left; ++count) {
            const size_t skip = count == 0 ? row_done : 0;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n - skip, left - asked));
            pieces[count].iov_base = const_cast<uint8_t*>(row + skip);
            pieces[count].iov_len = take;
            asked += take;
        }
        const ssize_t w = writev(fd, pieces, static_cast<int>(count));
        if (w <= 0) return false;
        left -= static_cast<uint64_t>(w);
        row_done = static_cast<size_t>((row_done + static_cast<uint64_t>(w)) % n);
    }
    return true;
}

}  // namespace

int create_nameless_temp_file(StripLayer& layer, bool unnamed) {
    if (unnamed) {
        const int fd = open(layer.temp.dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Not on this file system (or not in this kernel): a name, at once removed.
    }
    const int fd = mkostemp(layer.temp.path, O_CLOEXEC);
    if (fd < 0) return -1;
    if (unlink(layer.temp.path) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void remove_temp_file(StripLayer& layer) {
    // The file has no name: closing it gives its blocks back.
    if (layer.temp.fd >= 0) {
        close(layer.temp.fd);
        layer.temp.fd = -1;
    }
    layer.temp.open = false;
    layer.temp.written = 0;
    layer.temp.read = 0;
    layer.temp.path[0] = '\0';
}

// (The file is emptied as for every strip, by rewinding it and forgetting
// what it holds: the blocks the probe took are then there for the first
// strip.)
bool create_and_probe_temp_file(StripLayer& layer, size_t row_bytes, uint32_t rows) {
    if (!form_temp_path(layer)) return false;
    layer.temp.fd = create_nameless_temp_file(layer, true);
    if (layer.temp.fd < 0) {
        layer.temp.error = errno;
        layer.temp.path[0] = '\0';
        return false;
    }

    if (!write_zero_rows(layer.temp.fd, layer.one_row.get(), row_bytes, rows)) {
        layer.temp.error = errno;
        remove_temp_file(layer);
        return false;
    }
    if (lseek(layer.temp.fd, 0, SEEK_SET) != 0) {
        layer.temp.error = errno;
        remove_temp_file(layer);
        return false;
    }
    layer.temp.written = 0;
    layer.temp.read = 0;
    return true;
}

int16_t temp_file_open_write() {
    StripLayer& layer = strip_layer();
    layer.temp.open = false;
    if (layer.temp.fd < 0) return -1;
    // Rewinding and forgetting the old contents does what truncating would,
    // without giving the file's blocks back and taking them again per strip.
    if (lseek(layer.temp.fd, 0, SEEK_SET) != 0) return -1;
    layer.temp.written = 0;
    layer.temp.read = 0;
    layer.temp.open = true;
    return 0;
}

int16_t temp_file_seek_write(uint64_t position) {
    StripLayer& layer = strip_layer();
    if (!layer.temp.open || layer.temp.fd < 0) return -1;
    const off_t to = static_cast<off_t>(position);
    if (to < 0 || lseek(layer.temp.fd, to, SEEK_SET) != to) return -1;
    layer.temp.written = position;
    return 0;
}

int16_t temp_file_open_read() {
    StripLayer& layer = strip_layer();
    layer.temp.open = false;
    if (layer.temp.fd < 0) return -1;
    if (lseek(layer.temp.fd, 0, SEEK_SET) != 0) return -1;
    layer.temp.read = 0;
    layer.temp.open = true;
    return 0;
}

int16_t temp_file_write(const uint8_t* bytes, size_t n) {
    StripLayer& layer = strip_layer();
    const bool written = layer.temp.open && layer.temp.fd >= 0 &&
                         file_io::write_exact(layer.temp.fd, bytes, n, &layer.temp.written);
    return written ? 0 : -1;
}

int64_t temp_file_send(int fd, int64_t& at, uint64_t n) {
    StripLayer& layer = strip_layer();
    if (!layer.temp.open || layer.temp.fd < 0) return -1;
    // One call moves at most this much (a limit of the system call).
    constexpr uint64_t MOST_PER_CALL = 0x7FFFF000;
    uint64_t sent = 0;
    while (sent < n) {
        off_t from = static_cast<off_t>(at);
        const ssize_t w =
            sendfile(layer.temp.fd, fd, &from, static_cast<size_t>(std::min(n - sent, MOST_PER_CALL)));
        if (w < 0 && sent == 0) return -1;
        if (w <= 0) break;
        at = from;
        sent += static_cast<uint64_t>(w);
        layer.temp.written += static_cast<uint64_t>(w);
    }
    return static_cast<int64_t>(sent);
}

int16_t temp_file_write_pieces(iovec* pieces, uint32_t count) {
    StripLayer& layer = strip_layer();
    const bool written = layer.temp.open && layer.temp.fd >= 0 &&
                         writev_fully(layer.temp.fd, pieces, count, &layer.temp.written);
    return written ? 0 : -1;
}

void temp_file_close() { strip_layer().temp.open = false; }

uint64_t temp_file_written() { return strip_layer().temp.written; }

int64_t temp_file_read(uint8_t* to, uint32_t n) {
    TempFile& temp = strip_layer().temp;
    const uint64_t left = temp.written - std::min(temp.read, temp.written);
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n, left));
    const int64_t got = want == 0 ? 0 : file_io::read_fully(temp.fd, to, want);
    if (got > 0) temp.read += static_cast<uint64_t>(got);
    return got;
}

int64_t temp_file_read_at(uint8_t* to, size_t n, uint64_t position) {
    return file_io::read_fully_at(strip_layer().temp.fd, to, n, position);
}

bool temp_file_exists() { return strip_layer().temp.fd >= 0; }
int temp_file_error() { return strip_layer().temp.error; }
const char* temp_file_dir() { return strip_layer().temp.dir; }

void reset_temp_file(StripLayer& layer) {
    layer.temp.error = 0;
    remove_temp_file(layer);
}
