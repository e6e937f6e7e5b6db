// The window monitor as a module loaded at run time (kestrel-window.so,
// next to the executable), so that SDL2 and the libraries it pulls in are
// mapped only by runs that open a window.
//
// The host hands the module what it needs of the executable (the screen
// and the window's frame helpers) as pointers, so the screen stays the
// executable's one instance; the module hands back its operations. Both
// sides are built from this header by the same build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "display/monitor/monitor_internal.hpp"

constexpr int WINDOW_MODULE_VERSION = 2;
// The file name of the module and the one symbol it exports.
#define KESTREL_WINDOW_MODULE_FILE "kestrel-window.so"
#define KESTREL_WINDOW_MODULE_ENTRY "kestrel_window_module"

// What the executable lends the module.
struct WindowHost {
    int version = WINDOW_MODULE_VERSION;
    const Pc98Screen& (*screen)() = nullptr;
    int (*scale)(int width, int height) = nullptr;
    RowRange (*take_changes)(WindowPicture& shown, const Pc98Screen& screen) = nullptr;
    void (*paint)(const Pc98Screen& screen, int scale, RowRange rows, uint32_t* pixels,
                  size_t pitch) = nullptr;
    WindowPlacement (*placement)(int width, int height) = nullptr;
};

// The module's operations; each is the window_* function of the same name
// in monitor_internal.hpp.
struct WindowModule {
    int version = WINDOW_MODULE_VERSION;
    bool (*open)(const std::string& title, std::string& reason) = nullptr;
    void (*refresh)(bool now) = nullptr;
    uint16_t (*poll_key)() = nullptr;
    int (*open_scale)() = nullptr;
    void (*close)() = nullptr;
    int (*video_starts)() = nullptr;
    void (*set_status)(const std::string& title, int bar_permille) = nullptr;
};

// The module's entry: keeps `host` (which must outlive the module) and
// returns its operations, or null when the versions differ.
using WindowModuleEntry = const WindowModule* (*)(const WindowHost* host);
