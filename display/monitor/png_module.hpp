// The PNG writer as a module loaded at run time (kestrel-png.so, next to the
// executable), so that libpng and zlib are mapped only by runs that write a
// PNG snapshot. Both sides are built from this header by the same build.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int PNG_MODULE_VERSION = 1;
#define KESTREL_PNG_MODULE_FILE "kestrel-png.so"
#define KESTREL_PNG_MODULE_ENTRY "kestrel_png_module"

struct PngModule {
    int version = PNG_MODULE_VERSION;
    // Writes a 4-bit palette PNG of width x height pixels to `path`: `rows`
    // holds height rows of (width + 1) / 2 bytes, the left pixel in the high
    // nibble; `palette` holds `colours` RGB triples. Returns 0, or -1 with
    // the reason in `reason`.
    int (*write)(const char* path, int width, int height, const uint8_t* rows, const uint8_t* palette,
                 int colours, char* reason, size_t reason_size) = nullptr;
};

using PngModuleEntry = const PngModule* (*)();
