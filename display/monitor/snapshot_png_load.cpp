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

const PngModule* g_png = nullptr;
std::string g_png_error;
bool g_png_tried = false;

}  // namespace

bool png_writer_loadable(std::string& reason) {
    if (!g_png_tried) {
        g_png_tried = true;
        void* entry = load_module_entry(KESTREL_PNG_MODULE_FILE, KESTREL_PNG_MODULE_ENTRY, g_png_error);
        if (entry) {
            g_png = reinterpret_cast<PngModuleEntry>(entry)();
            if (!g_png || g_png->version != PNG_MODULE_VERSION) {
                g_png = nullptr;
                g_png_error = KESTREL_PNG_MODULE_FILE ": a PNG writer of another build";
            }
        }
    }
    if (!g_png) reason = "the PNG writer cannot be loaded: " + g_png_error;
    return g_png != nullptr;
}

int write_snapshot_png(const char* path, const Pc98Screen& screen, std::string& error) {
    if (!png_writer_loadable(error)) return -1;
    uint8_t palette[48];
    snapshot_palette(screen, palette);
    const std::vector<uint8_t> rows = snapshot_pixels(screen);
    char reason[256] = {};
    if (g_png->write(path, SCREEN_WIDTH, SCREEN_HEIGHT, rows.data(), palette, 16, reason, sizeof reason) !=
        0) {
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
