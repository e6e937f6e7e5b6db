// The road of one image from its file to RGB rows, shared by the display
// pipeline and the pre-scan: open the file, set the direct-index flags,
// classify, pick the converter, set up the strips, the strip buffers and
// the RGB row; then hand out the rows in order, loading each strip at its
// first row. The callers keep their own messages and the steps between
// these. Every step but the open reports its failures through the kit; the
// open's messages differ between the callers, who say them. What the steps
// acquire is given back in one place, release_row_reader, which the
// destructor also runs.
#pragma once

#include <cstdint>

#include "colour/colour.hpp"
#include "kit/tiff.hpp"

struct RowReader {
    TiffFile* file = nullptr;
    RowConverter convert = nullptr;
    bool buffers = false;            // setup_strip_buffers has run
    uint8_t* strip_image = nullptr;  // null in temporary-file mode
    uint8_t* rgb_row = nullptr;      // ImageWidth RGB pixels
    // The row next_row handed out last: its strip, its place in the strip
    // and its image row; rows_per_strip as the strip layer left it, at most
    // the image's length.
    uint16_t strip = 0;
    uint32_t row_in_strip = 0;
    uint32_t y = 0;
    uint32_t rows_per_strip = 0;
    bool started = false;  // next_row has handed out a row (or the end)
    bool loaded = false;   // the strip is loaded

    RowReader() = default;
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;
    ~RowReader();
};

// Opens file_name for reading. False, with nothing held, when it cannot be
// opened; the kit has reported nothing the caller must not repeat, and
// kit_open_error and kit_open_found_no_file say why.
bool open_row_reader(RowReader& reader, const char* file_name);
// Sets the direct-index flags and classifies the image: its class, or -1.
int16_t classify_row_reader(RowReader& reader, uint16_t direct_flags);
// Picks the converter (the form not supported is reported), sets up the
// strips, the strip buffers and the RGB row (a row wider than the kit's
// buffers, or no memory for it, is reported). 0 or -1.
int16_t prepare_row_reader(RowReader& reader);

enum class NextRow { row, end, failed };
// Moves to the next row of the image (reader.y), loading its strip when it
// is the strip's first row: row; end after the last; failed when the strip
// cannot be loaded (the kit has reported why).
NextRow next_row(RowReader& reader);
// The decoded bytes of the current row, or null (nothing reported).
const uint8_t* fetched_row(RowReader& reader);
// The same, or null after the file-structure message; with its bit order
// (true: lowest-order bit first) when low_first is given.
const uint8_t* decoded_row(RowReader& reader, bool* low_first = nullptr);
// Makes the next next_row start again from the image's first row.
void restart_rows(RowReader& reader);
// The current row converted to RGB (reader.rgb_row), or null after the
// same message.
const uint8_t* rgb_row(RowReader& reader);

// Frees the RGB row and the strip buffers and closes the file, those that
// are held; the reader is empty afterwards.
void release_row_reader(RowReader& reader);
