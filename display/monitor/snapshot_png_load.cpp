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

// Turns the four screen planes into packed 4-bit rows and 48 palette bytes and hands both to a
// writer reached through a function pointer. png_writer_loadable fetches that pointer once and
// keeps the outcome, good or bad, in these three variables; write_snapshot_png calls it first, so
// g_png is set before it is used. In a build without KESTREL_HAVE_PNG both functions only report
// failure.
const PngModule* g_png = nullptr;
std::string g_png_error;
bool g_png_tried = false;

}  // namespace

bool png_writer_loadable(std::string& reason) {
    if (!g_png_tried) {
        // Set before the attempt, so a failed load is not tried again; later calls repeat the
        // stored error.
        g_png_tried = true;
        void* entry = load_module_entry(KESTREL_PNG_MODULE_FILE, KESTREL_PNG_MODULE_ENTRY, g_png_error);
        if (entry) {
            g_png = reinterpret_cast<PngModuleEntry>(entry)();
            // The version is compared before write is ever called, since another version may lay
            // out PngModule differently.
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
    for (int i = 0; i < 16; ++i) {
        palette[3 * i] = static_cast<uint8_t>((screen.hardware_palette[i].red & 0x0F) * 17);
        palette[3 * i + 1] = static_cast<uint8_t>((screen.hardware_palette[i].green & 0x0F) * 17);
        palette[3 * i + 2] = static_cast<uint8_t>((screen.hardware_palette[i].blue & 0x0F) * 17);
    }
    // Two pixels a byte, the left one high: each plane byte gives 8 pixels.
    constexpr int ROW_BYTES = SCREEN_WIDTH / 2;
    std::vector<uint8_t> rows(static_cast<size_t>(ROW_BYTES) * SCREEN_HEIGHT);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        const int line = y * (SCREEN_WIDTH / 8);
        uint8_t* out = &rows[static_cast<size_t>(y) * ROW_BYTES];
        for (int b = 0; b < SCREEN_WIDTH / 8; ++b) {
            const unsigned p0 = screen.planes[0][line + b], p1 = screen.planes[1][line + b];
            const unsigned p2 = screen.planes[2][line + b], p3 = screen.planes[3][line + b];
            // Takes bits 7 and 6, then 5 and 4, and so on. With p0 = 0x80, p3 = 0x40 and the
            // others 0, the first two pixels are colours 1 and 8, packed as 0x18.
            for (int shift = 7; shift >= 1; shift -= 2) {
                const auto index = [&](int s) {
                    return ((p0 >> s) & 1u) | ((p1 >> s) & 1u) << 1 | ((p2 >> s) & 1u) << 2 |
                           ((p3 >> s) & 1u) << 3;
                };
                *out++ = static_cast<uint8_t>(index(shift) << 4 | index(shift - 1));
            }
        }
    }
    char reason[256] = {};
    if (g_png->write(path, SCREEN_WIDTH, SCREEN_HEIGHT, rows.data(), palette, 16, reason, sizeof reason) !=
        0) {
        // The caller gets some text even when the writer left the buffer empty.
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
