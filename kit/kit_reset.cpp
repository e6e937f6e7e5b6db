// What open_tiff resets, apart from the records themselves (kit/kit_state.cpp)
// so that the records, which every file reaches, call nothing back: the
// reset calls down into the temporary strip file.
#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "kit/temp_file.hpp"

void reset_kit_state() {
    KitState& kit = kit_state();
    kit.status = 0;
    kit.direct_index_flags = 0;
    kit.strip_listing = 0;
    kit.live_tagimg = 0;
    kit.open_errno = 0;
    kit.page_missing = false;

    StripLayer& layer = strip_layer();
    remove_temp_file(layer);  // the file has no name: closing it removes it
    layer = StripLayer{};

    codec_state() = CodecState{};
}
