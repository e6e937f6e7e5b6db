// The kit-wide state: one record per subsystem, each reached through one
// accessor (the console's in kit/console.hpp, the strip layer's in
// kit/strip_layer.hpp, the codec's in kit/codec_state.hpp, the allocation
// test hook's in kit/alloc.hpp). The kit processes one image at a time; open_tiff
// resets the per-image fields of these records through reset_kit_state().
// What a program sets once (the hooks, the switches, the console's choices)
// is kept across images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "kit/progress.hpp"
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

// The directory writer the writing side installed (KitState), or null.
DirectoryWriter& directory_writer();

// Resets what open_tiff resets (kit/kit_reset.cpp): the per-image fields of KitState, the
// strip layer and the codec state. Tests call it too. KitStateScope
// (kit/state_scope.cpp) sets aside the records this resets: a record added
// here goes there too.
void reset_kit_state();
