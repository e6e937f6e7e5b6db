#include "kit/kit_state.hpp"

#include <unistd.h>

#include <cerrno>

#include "kit/codec_state.hpp"
#include "kit/strip_layer.hpp"

// The kit-wide records and their accessors; this file calls nothing else of
// the kit, so that every file may reach the records (the reset, which calls
// down into the strip layer, is kit/kit_reset.cpp). The records are
// constant-initialised, so they are ready before any dynamic
// initialisation could reach them.
namespace kit_state_detail {
constinit KitState kit;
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
