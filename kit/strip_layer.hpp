// The strip layer's record: the buffers and positions of the row hand-out
// (kit/strip_rows.cpp), the strip table and tiles (kit/strip_table.cpp,
// kit/tiles.cpp), the temporary strip file and strip loading
// (kit/codec/load.cpp). Reset by reset_kit_state (kit/kit_state.hpp).
#pragma once

#include <cstdint>
#include <memory>

#include "kit/strip_io.hpp"
#include "kit/temp_file.hpp"
#include "kit/tiff.hpp"

// Rows put together from tiles or planes (kit/tiles.cpp), loaded by
// load_tile_band (kit/codec/tiles_load.cpp): the decoded units of the
// current band in memory mode, the rows of that band, and one unit's row
// read back from the temporary file, for planes and for rows whose
// predictor is still to be undone.
struct TileBand {
    std::unique_ptr<uint8_t[]> units;
    uint32_t rows = 0;  // decoded rows (rows of blocks of subsampled YCbCr)
    bool loaded = false;
    UnitShape shape;                      // of every unit of the band
    std::unique_ptr<uint8_t[]> segments;  // a unit's row bytes
    // Temporary-file mode: rows of every unit of the band read back
    // together, cache_rows of each (unit k's at k x cache_rows x its row
    // bytes), the first of them cache_first (UINT32_MAX: none held yet).
    std::unique_ptr<uint8_t[]> cache;
    uint32_t cache_rows = 0;
    uint32_t cache_first = UINT32_MAX;
};

// The strip layer (kit/strip_table.cpp, kit/strip_rows.cpp, kit/temp_file.cpp)
// and strip loading (kit/codec/load.cpp).
struct StripLayer {
    TiffFile* loading = nullptr;  // the handle whose strips are being loaded
    bool chunked_input = false;   // strip data is read CHUNK_SIZE bytes at a time
    uint16_t rows_per_chunk = 0;
    uint16_t chunk_row = 0;                // next row within the current chunk
    bool refill = false;                   // fetch_row reads the next chunk first
    TempFile temp;                         // the temporary strip file (kit/temp_file.hpp)
    std::unique_ptr<uint8_t[]> one_row;    // temporary-file mode
    std::unique_ptr<uint8_t[]> read_back;  // temporary-file mode
    uint32_t read_back_size = 0;
    bool setup_error = false;
    // Rows sharing one decoded row (StripState row_group): the row last
    // handed out, and which of its image rows the last call was for.
    const uint8_t* group_row = nullptr;
    uint16_t row_phase = 0;

    // The input and output of the strip being decoded.
    StripIo io;
    // The FillOrder the current strip's decoded rows are read in (1 or 2);
    // 0 until a strip is loaded.
    uint16_t row_fill_order = 0;
    // The temporary-file sink's blocks after the output buffer, one
    // allocation (none when it could not be had).
    std::unique_ptr<uint8_t[]> more_blocks;

    // A row's worth of room for undoing the floating-point predictor
    // (bytes per row, or a tile's row when that is longer; allocated by
    // setup_strip_buffers when it applies) and its size.
    std::unique_ptr<uint8_t[]> predictor_row;
    uint32_t predictor_row_size = 0;

    // The strip image handed out by setup_strip_buffers and its size.
    uint8_t* strip_image = nullptr;
    uint32_t strip_image_size = 0;

    TileBand band;
};
// The shape of the handle's strips as decoders see them (kit/strip_rows.cpp):
// the image's width, samples, bits, rows and row bytes.
UnitShape strip_shape(const TiffFile& file);
// The shape of every unit of a band of `rows` image rows of a tiled or
// separate-planes image (kit/tiles.cpp): a tile, or a plane's strip of one
// sample a pixel.
UnitShape tile_unit_shape(const TiffFile& file, uint32_t rows);
// Undoes the shape's predictor in one decoded row of shape.row_bytes bytes
// (kit/predictor.cpp), leaving the samples as an uncompressed row holds
// them. Nothing to do when the shape's predictor is 0.
void undo_predictor(const UnitShape& shape, uint8_t* row);

namespace kit_state_detail {
extern StripLayer strip_layer;
}
inline StripLayer& strip_layer() { return kit_state_detail::strip_layer; }
