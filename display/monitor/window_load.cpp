// The window monitor of a build with SDL2: the window itself lives in the
// module kestrel-window.so, loaded from the executable's directory the
// first time a window is to be opened, so that a run without a window maps
// none of SDL2's libraries. When the module (or SDL2 under it) cannot be
// loaded there is no window: auto goes on without one, and the window
// asked for is refused with the loader's reason.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/monitor/module_load.hpp"
#include "display/monitor/window_module.hpp"
#include "display/pc98/gfx.hpp"

namespace {

// This file's one record: what the module is lent (for as long as the
// process runs), and the module once loaded.
struct WindowLoadState {
    const WindowHost host{WINDOW_MODULE_VERSION, pc98_screen,  window_scale,
                          window_take_changes,   window_paint, window_placement};
    const WindowModule* module = nullptr;  // null until loaded
    std::string load_error;                // why it could not be, once tried
    bool load_tried = false;
};

namespace window_load_detail {
WindowLoadState load;
}
WindowLoadState& window_load_state() { return window_load_detail::load; }

bool named(const char* variable) {
    const char* value = getenv(variable);
    return value && value[0] != '\0';
}

// Loads the module once; false, with the reason, when it cannot be.
bool load_module(std::string& reason) {
    WindowLoadState& load = window_load_state();
    if (!load.load_tried) {
        load.load_tried = true;
        void* entry =
            load_module_entry(KESTREL_WINDOW_MODULE_FILE, KESTREL_WINDOW_MODULE_ENTRY, load.load_error);
        if (entry) {
            load.module = reinterpret_cast<WindowModuleEntry>(entry)(&load.host);
            if (!load.module || load.module->version != WINDOW_MODULE_VERSION) {
                load.module = nullptr;
                load.load_error = KESTREL_WINDOW_MODULE_FILE ": a window module of another build";
            }
        }
    }
    if (!load.module) reason = "the window monitor cannot be loaded: " + load.load_error;
    return load.module != nullptr;
}

}  // namespace

bool window_built() { return true; }

bool window_loadable(std::string& reason) { return load_module(reason); }

bool window_open(const std::string& title, std::string& reason) {
    window_close();
    // Without a display named there is nothing to load the window for.
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) {
        reason = "no graphical display (DISPLAY and WAYLAND_DISPLAY are unset)";
        return false;
    }
    if (!load_module(reason)) return false;
    return window_load_state().module->open(title, reason);
}

void window_refresh(bool now) {
    WindowLoadState& load = window_load_state();
    if (load.module) load.module->refresh(now);
}

uint16_t window_poll_key() { return window_load_state().module ? window_load_state().module->poll_key() : 0; }

int window_open_scale() { return window_load_state().module ? window_load_state().module->open_scale() : 0; }

void window_set_status(const std::string& title, int bar_permille) {
    WindowLoadState& load = window_load_state();
    if (load.module) load.module->set_status(title, bar_permille);
}

void window_close() {
    WindowLoadState& load = window_load_state();
    if (load.module) load.module->close();
}

int window_video_starts() {
    WindowLoadState& load = window_load_state();
    return load.module ? load.module->video_starts() : 0;
}

#if defined(__SANITIZE_ADDRESS__)
// Starting the video subsystem opens SDL's D-Bus connection, whose buffers
// libdbus keeps until dbus_shutdown, which SDL does not call at its quit.
// The leak checker of sanitizer builds is told so, and nothing else, and
// keeps quiet about it, so that standard error stays the program's. (These
// are read from the executable, hence here and not in the module.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
