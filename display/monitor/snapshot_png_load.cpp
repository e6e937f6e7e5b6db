// The screen as a PNG file: 640 x 400, a 4-bit palette of the 16 entries
// with components v x 17. The writing itself is done by the module
// kestrel-png.so, loaded the first time a PNG snapshot is asked for.
#include <string>
#include <vector>

#include "display/monitor/module_load.hpp"
#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "display/monitor/png_module.hpp"

#ifdef KESTREL_HAVE_PNG

namespace {

// This file's one record: the PNG writer's module once loaded.
struct PngLoadState {
    const PngModule* module = nullptr;  // null until loaded
    std::string load_error;             // why it could not be, once tried
    bool load_tried = false;
};

namespace png_load_detail {
PngLoadState load;
}
PngLoadState& png_load_state() { return png_load_detail::load; }

}  // namespace

bool png_writer_loadable(std::string& reason) {
    PngLoadState& load = png_load_state();
    if (!load.load_tried) {
        load.load_tried = true;
        void* entry = load_module_entry(KESTREL_PNG_MODULE_FILE, KESTREL_PNG_MODULE_ENTRY, load.load_error);
        if (entry) {
            load.module = reinterpret_cast<PngModuleEntry>(entry)();
            if (!load.module || load.module->version != PNG_MODULE_VERSION) {
                load.module = nullptr;
                load.load_error = KESTREL_PNG_MODULE_FILE ": a PNG writer of another build";
            }
        }
    }
    if (!load.module) reason = "the PNG writer cannot be loaded: " + load.load_error;
    return load.module != nullptr;
}

int write_snapshot_png(const char* path, const Pc98Screen& screen, std::string& error) {
    if (!png_writer_loadable(error)) return -1;
    uint8_t palette[48];
    snapshot_palette(screen, palette);
    const std::vector<uint8_t> rows = snapshot_pixels(screen);
    char reason[256] = {};
    if (png_load_state().module->write(path, SCREEN_WIDTH, SCREEN_HEIGHT, rows.data(), palette, 16, reason,
                                       sizeof reason) != 0) {
        error = reason[0] != '\0' ? reason : "write failed";
        return -1;
    }
    return 0;
}

#else

bool png_writer_loadable(std::string& reason) {
    reason = "this build has no PNG support";
    return false;
}

int write_snapshot_png(const char*, const Pc98Screen&, std::string& error) {
    error = "this build has no PNG support";
    return -1;
}

#endif
