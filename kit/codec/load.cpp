// Strip loading: the strip (or band of tiles and planes) a row is in,
// decoded into the strip image or the temporary strip file. A stored strip
// is decoded by kit/codec/decode.cpp, a band of units by
// kit/codec/tiles_load.cpp (which decodes each unit the same way); one
// uncompressed strip is read by the row hand-out straight from the file.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec_state.hpp"
#include "kit/compression.hpp"
#include "kit/file_io.hpp"
#include "kit/fill_order.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

// Rows of strip s: RowsPerStrip, or what is left of the image in the last
// strip of the image (or of a plane).
uint32_t rows_in_strip(const TiffFile& file, uint32_t s) {
    const uint32_t rows = file.rows_per_strip;
    const uint32_t length = file.image_length;
    if (rows >= length) return length;
    if (rows == 0) return 0;
    const uint32_t strips_down = length / rows + (length % rows != 0 ? 1 : 0);
    const uint32_t first = (s % strips_down) * rows;
    return std::min(rows, length - first);
}

}  // namespace

int16_t load_strip(TiffFile& file, uint16_t s, uint8_t* strip_image) {
    StripLayer& layer = strip_layer();
    StripState& st = *file.strips;

    if (layer.setup_error) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        if (temp_file_error() != 0)
            kit_reportf(DETAIL_TEMP_FILE, temp_file_dir(), std::strerror(temp_file_error()));
        return -1;
    }
    // The failures below say why too: every strip that cannot be loaded
    // ends the picture.
    auto fail = []() -> int16_t {
        kit_report(MSG_FILE_STRUCTURE);
        return -1;
    };
    if (strip_image == nullptr && temp_file_open_write() == -1) return fail();
    if (opened_for_writing(file)) return 0;

    if (st.single_strip) {
        const off_t reached = lseek(file.fd, static_cast<off_t>(file.strip_offset), SEEK_SET);
        if (reached < static_cast<off_t>(file.strip_offset)) return fail();
        // fetch_row reads the rows straight from the file: all of them must
        // be there, or the strip is cut.
        const uint32_t group = std::max<uint32_t>(st.row_group, 1);
        const uint64_t rows = (uint64_t{file.image_length} + group - 1) / group;
        if (!file_io::holds(file.fd, file.strip_offset, rows * st.bytes_per_row)) {
            kit_reportf(MSG_STRIP_CUT, "strip", 0u);
            return -1;
        }
        // Uncompressed: fetch_row reverses what it reads when this says so.
        layer.io.reverse_input = strip_bits_reversed(file, -1);
        layer.row_fill_order = decoded_fill_order(file, layer.io.reverse_input);
        layer.refill = true;
        return 0;
    }

    if (st.layout.active) {
        // In memory mode the units go to the band of the row handed out by
        // setup_strip_buffers.
        layer.band.loaded = false;
        if (strip_image != nullptr && strip_image != layer.strip_image) return -1;
        return load_tile_band(file, layer.band, s, strip_image);
    }

    if (s >= file.strips_per_image || s >= st.strip_table_length || !st.input_buffer) return fail();
    const int16_t result =
        decode_stored(file, s, st.strip_table[s], strip_shape(file), rows_in_strip(file, s), strip_image);
    if (strip_image == nullptr) temp_file_close();
    return result;
}
