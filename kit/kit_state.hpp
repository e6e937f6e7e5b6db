// The kit-wide state: one record per subsystem, each reached through one
// accessor (the console's in kit/console.hpp, the codec's in
// kit/codec_state.hpp). The kit processes one image at a time; open_tiff
// resets the per-image fields of these records through reset_kit_state().
// What a program sets once (the hooks, the switches, the console's choices)
// is kept across images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "kit/console.hpp"
#include "kit/progress.hpp"
#include "kit/strip_io.hpp"
#include "kit/temp_file.hpp"
#include "kit/tiff.hpp"

// The writing side installs its directory writer here, so that close_tiff
// and the strip set-up can write a directory without the kit depending on it.
using DirectoryWriter = int16_t (*)(TiffFile& file);

// Error handler, status and switches (handle, directory, classification,
// look-up arrays, names).
struct KitState {
    // Kept across images.
    ErrorHandler handler = nullptr;              // empty at program start
    uint16_t trace = 0;                          // kit_trace
    uint16_t page = 1;                           // kit_page: the directory classify_image reads
    DirectoryWriter directory_writer = nullptr;  // installed by the writing side
    ProgressHook progress = nullptr;             // set_progress_hook
    // The bytes the CCITT decoders write for white and black runs, set by
    // build_bilevel_arrays for the image being set up.
    BilevelFill bilevel;
    char tag_name_text[8] = {};  // tag_name's text for an unnamed tag
    uint32_t reports_made = 0;   // kit_report calls so far (wraps round)

    // Reset by open_tiff.
    int16_t status = 0;  // -1 after a failed file read or write
    uint16_t direct_index_flags = 0;
    uint16_t strip_listing = 0;
    uint16_t live_tagimg = 0;   // TAGIMG records not yet released
    int open_errno = 0;         // why the last open_tiff could not open its file; 0: it could
    bool page_missing = false;  // classify_image found fewer directories than page
};
namespace kit_state_detail {
extern KitState kit;
}
inline KitState& kit_state() { return kit_state_detail::kit; }

// The test hook of kit/alloc.hpp, apart from KitState so that a saved and
// restored KitState leaves the count of allocations alone. Its reset is
// kit_fail_allocation_after(0).
struct AllocationHook {
    int fail_countdown = 0;  // the allocation that fails, counted from 1; 0: none
};
namespace kit_state_detail {
extern AllocationHook allocation_hook;
}
inline AllocationHook& allocation_hook() { return kit_state_detail::allocation_hook; }

// Rows put together from tiles or planes (kit/tiles.cpp), loaded by
// load_tile_band (kit/codec/tiles_load.cpp): the decoded units of the
// current band in memory mode, the rows of that band, and one unit's row
// read back from the temporary file, for planes and for rows whose
// predictor is still to be undone.
struct TileBand {
    std::unique_ptr<uint8_t[]> units;
    uint32_t rows = 0;  // decoded rows (rows of blocks of subsampled YCbCr)
    bool loaded = false;
    std::unique_ptr<uint8_t[]> segments;  // a unit's row bytes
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
namespace kit_state_detail {
extern StripLayer strip_layer;
}
inline StripLayer& strip_layer() { return kit_state_detail::strip_layer; }

// The directory writer the writing side installed (KitState), or null.
DirectoryWriter& directory_writer();

// Resets what open_tiff resets: the per-image fields of KitState, the
// strip layer and the codec state. Tests call it too. KitStateScope
// (kit/state_scope.cpp) sets aside the records this resets: a record added
// here goes there too.
void reset_kit_state();
