// Loading one band of a tiled or separate-planes image (the layout is in
// kit/tiles.cpp): every unit of the band, tile by tile and plane by plane,
// is decoded by the decoder of the file's Compression as a strip of its own
// shape (tile_unit_shape), into its region of the band buffer or its slot of
// the temporary strip file. Slot k of a band of r rows begins at k x r x the unit's row
// bytes, so a unit that decodes short leaves the rest of its slot as it
// was, as a short strip does.
#include <algorithm>

#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

int16_t load_tile_band(TiffFile& file, TileBand& band, uint16_t s, uint8_t* strip_image) {
    StripState& st = *file.strips;
    const TileLayout lay = st.layout;
    band.loaded = false;
    band.cache_first = UINT32_MAX;

    const bool memory = strip_image != nullptr;
    if (s >= lay.bands || (memory && !band.units)) return -1;
    const uint64_t first = uint64_t{s} * lay.unit_rows;
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(lay.unit_rows, file.image_length - first));
    // Decoded rows: rows of blocks of subsampled YCbCr serve several image rows.
    const uint32_t group = st.row_group > 1 ? st.row_group : 1;
    const uint32_t decoded = rows / group + (rows % group != 0 ? 1 : 0);
    const uint64_t slot = uint64_t{lay.unit_row_bytes} * decoded;
    const uint64_t per_plane = uint64_t{lay.bands} * lay.across;
    // Every unit of the band has the same shape: a tile's, or a plane's
    // strip's, of the band's rows.
    const UnitShape shape = tile_unit_shape(file, rows);

    int16_t result = 0;
    for (uint32_t p = 0; p < lay.planes && result == 0; ++p) {
        for (uint32_t c = 0; c < lay.across; ++c) {
            const uint32_t k = p * lay.across + c;  // the unit within the band
            const uint64_t u = p * per_plane + uint64_t{s} * lay.across + c;
            if (u >= st.strip_table_length) {
                result = -1;
                break;
            }
            uint8_t* region = nullptr;
            if (memory) {
                region = band.units.get() + uint64_t{k} * lay.region_size;
            } else if (temp_file_seek_write(k * slot) == -1) {
                result = -1;
                break;
            }
            const StripEntry entry = st.strip_table[u];
            if (decode_stored(file, static_cast<uint32_t>(u), entry, shape, rows, region) == -1) {
                result = -1;
                break;
            }
        }
    }
    if (!memory) temp_file_close();
    if (result == 0) {
        band.loaded = true;
        band.rows = decoded;
        band.shape = shape;
    }
    return result;
}
