#include "kit/state_scope.hpp"

#include <utility>

#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"

namespace {

// Where the records in use wait while a scope lives: every record that
// reset_kit_state resets, so that the open_tiff inside the scope reaches
// none of the outer handle's state. The handler and switches are copied
// (the inner code starts with them); the others are swapped with empty ones.
struct SetAside {
    bool held = false;
    KitState kit;
    StripLayer layer;
    CodecState codec;
};
constinit SetAside g_aside;

}  // namespace

KitStateScope::KitStateScope() {
    // A second scope inside the first would overwrite what the first set
    // aside; no caller does that.
    if (g_aside.held) __builtin_trap();
    g_aside.held = true;
    g_aside.kit = kit_state();
    std::swap(g_aside.layer, strip_layer());
    std::swap(g_aside.codec, codec_state());
}

KitStateScope::~KitStateScope() {
    reset_kit_state();  // frees what the inner handle left, removes its strip file
    kit_state() = g_aside.kit;
    std::swap(g_aside.layer, strip_layer());
    std::swap(g_aside.codec, codec_state());
    g_aside.held = false;
}
