// Loading one band of a tiled or separate-planes image (the layout is in
// kit/tiles.cpp): every unit of the band, tile by tile and plane by plane,
// is decoded by the decoder of the file's Compression as a strip of its own
// size, into its region of the band buffer or its slot of the temporary
// strip file. Slot k of a band of r rows begins at k x r x the unit's row
// bytes, so a unit that decodes short leaves the rest of its slot as it
// was, as a short strip does.
#include <algorithm>

#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

// While a unit is decoded, the handle describes the unit as an image of its
// own of one strip: its width and rows, its row size and, for a plane, one
// sample a pixel. Every decoder thus works on a unit as it does on a strip.
class UnitView {
   public:
    UnitView(TiffFile& file, const TileLayout& lay, uint32_t rows)
        : file_(file),
          st_(*file.strips),
          width_(file.image_width),
          length_(file.image_length),
          rows_per_strip_(file.rows_per_strip),
          strips_per_image_(file.strips_per_image),
          samples_(file.samples_per_pixel),
          planar_(file.planar_configuration),
          bytes_per_row_(st_.bytes_per_row),
          bytes_per_pixel_(st_.bytes_per_pixel),
          extra_(st_.extra_samples) {
        file.image_width = static_cast<uint16_t>(lay.unit_width);
        file.image_length = static_cast<uint16_t>(rows);
        file.rows_per_strip = rows;
        file.strips_per_image = 1;
        st_.bytes_per_row = lay.unit_row_bytes;
        if (lay.planes > 1) {
            file.samples_per_pixel = 1;
            file.planar_configuration = 1;
            st_.bytes_per_pixel = lay.sample_bytes == 0 ? 1 : lay.sample_bytes;  // packed samples: 1
            st_.extra_samples = 0;
        }
    }
    ~UnitView() {
        file_.image_width = width_;
        file_.image_length = length_;
        file_.rows_per_strip = rows_per_strip_;
        file_.strips_per_image = strips_per_image_;
        file_.samples_per_pixel = samples_;
        file_.planar_configuration = planar_;
        st_.bytes_per_row = bytes_per_row_;
        st_.bytes_per_pixel = bytes_per_pixel_;
        st_.extra_samples = extra_;
    }
    UnitView(const UnitView&) = delete;
    UnitView& operator=(const UnitView&) = delete;

   private:
    TiffFile& file_;
    StripState& st_;
    uint16_t width_, length_;
    uint32_t rows_per_strip_;
    uint16_t strips_per_image_, samples_, planar_;
    uint32_t bytes_per_row_, bytes_per_pixel_;
    uint16_t extra_;
};

}  // namespace

int16_t load_tile_band(TiffFile& file, TileBand& band, uint16_t s, uint8_t* strip_image) {
    StripState& st = *file.strips;
    const TileLayout lay = st.layout;
    band.loaded = false;

    const bool memory = strip_image != nullptr;
    if (s >= lay.bands || (memory && !band.units)) return -1;
    const uint64_t first = uint64_t{s} * lay.unit_rows;
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(lay.unit_rows, file.image_length - first));
    // Decoded rows: rows of blocks of subsampled YCbCr serve several image rows.
    const uint32_t group = st.row_group > 1 ? st.row_group : 1;
    const uint32_t decoded = rows / group + (rows % group != 0 ? 1 : 0);
    const uint64_t slot = uint64_t{lay.unit_row_bytes} * decoded;
    const uint64_t per_plane = uint64_t{lay.bands} * lay.across;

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
            UnitView view(file, lay, rows);
            if (decode_stored(file, static_cast<uint32_t>(u), entry, region) == -1) {
                result = -1;
                break;
            }
        }
    }
    if (!memory) temp_file_close();
    if (result == 0) {
        band.loaded = true;
        band.rows = decoded;
    }
    return result;
}
