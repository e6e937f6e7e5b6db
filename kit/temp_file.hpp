// The temporary strip file of temporary-file mode (kit/temp_file.cpp): one
// record in the strip layer, reached only through the functions below.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

struct StripLayer;

struct TempFile {
    // Where the file was made, "DIR/STRIPIMG.XXXXXX" (the X's filled in
    // when it had a name for a moment); the file itself has none.
    char path[256] = {};
    int fd = -1;  // kept open from creation to removal
    bool open = false;
    // The file is rewound, not truncated, for each strip: its contents end
    // at `written`, the bytes the current strip has written, and reading
    // back stops there as it would at the end of a truncated file.
    uint64_t written = 0;
    uint64_t read = 0;  // bytes read back so far
    // Why the file could not be made: the system's error number (0: it was
    // made, or the failure lay elsewhere) and the directory.
    int error = 0;
    char dir[256] = {};
};

// The temporary strip file (kit/temp_file.cpp), used by fetch_row and by
// load_strip. The file is created once by setup_strip_buffers and kept open;
// "opening" it rewinds it (and truncates it for writing), "closing" it only
// clears the open mark.
int16_t temp_file_open_write();  // 0, or -1 when there is no file
int16_t temp_file_open_read();   // 0, or -1 when there is no file
// Open for writing: the next bytes written go to this position. 0 or -1.
int16_t temp_file_seek_write(uint64_t position);
// Writes the pieces, in order, with as few calls as it takes (going on
// after a short write from where it stopped; the pieces are used up as they
// are written). 0 when every byte was written, -1 otherwise.
int16_t temp_file_write_pieces(iovec* pieces, uint32_t count);
// Writes n bytes to the file as one block, as temp_file_flush
// (kit/strip_io.hpp) does with the output buffer. 0 when they were written.
int16_t temp_file_write(const uint8_t* bytes, size_t n);
// Sends up to n bytes of the file open on fd, from position `at` on, to the
// temporary file in the kernel (no buffer of ours in between), moving `at`
// past them; fd's own position does not change. The count sent, which ends
// short at the end of fd's file or when a call fails; -1 when the first call
// fails, nothing having been sent.
int64_t temp_file_send(int fd, int64_t& at, uint64_t n);
void temp_file_close();
// The bytes the current strip has written to the temporary file (the end of
// its contents).
uint64_t temp_file_written();
// Reads back up to n bytes, no further than the current strip wrote: the
// count read (0 at the end of the strip's bytes), or -1 on a read error.
int64_t temp_file_read(uint8_t* to, uint32_t n);
// Reads up to n bytes at a position of the file: the count read, or -1.
int64_t temp_file_read_at(uint8_t* to, size_t n, uint64_t position);
// Whether the file was made (and not yet removed).
bool temp_file_exists();
// Why the file could not be made (an error number, 0 when that is not the
// reason) and the directory it was to be made in.
int temp_file_error();
const char* temp_file_dir();

// The temporary strip file: creates it and writes one decoded strip's worth
// of zero rows to it (`rows` rows of `row_bytes` from the one-row buffer),
// to know that the disk holds a strip, then empties it. False, with no file
// left and temp.error saying why, when it cannot.
bool create_and_probe_temp_file(StripLayer& layer, size_t row_bytes, uint32_t rows);
// Opens a new, empty temporary strip file in layer.temp.dir that no name in
// the directory leads to: unnamed (O_TMPFILE) when `unnamed` is true and the
// file system allows, else created exclusively at layer.temp.path (the
// template "DIR/STRIPIMG.XXXXXX", its X's then filled in) and unlinked at
// once. The descriptor, or -1 with errno saying why.
int create_nameless_temp_file(StripLayer& layer, bool unnamed);
// Closes the temporary strip file, if there is one (which removes it).
void remove_temp_file(StripLayer& layer);
// remove_temp_file, and the reason of a failure to make it forgotten.
void reset_temp_file(StripLayer& layer);
