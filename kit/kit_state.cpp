#include "kit/kit_state.hpp"

#include <unistd.h>

#include <cerrno>

#include "kit/codec_state.hpp"
#include "kit/strip_layer.hpp"

// The records are constant-initialised, so they are ready before any
// dynamic initialisation could reach them.
namespace kit_state_detail {
constinit KitState kit;
constinit AllocationHook allocation_hook;
constinit StripLayer strip_layer;
constinit CodecState codec;
}  // namespace kit_state_detail

DirectoryWriter& directory_writer() { return kit_state().directory_writer; }

int16_t kit_status() { return kit_state().status; }
void set_kit_status(int16_t status) { kit_state().status = status; }
int kit_open_error() { return kit_state().open_errno; }
bool kit_open_found_no_file() {
    return kit_state().open_errno == ENOENT || kit_state().open_errno == ENOTDIR;
}
uint16_t kit_page() { return kit_state().page; }
void set_kit_page(uint16_t page) { kit_state().page = page == 0 ? 1 : page; }
bool page_missing() { return kit_state().page_missing; }
uint16_t kit_trace() { return kit_state().trace; }
void set_kit_trace(uint16_t on) { kit_state().trace = on; }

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
