// The window monitor of a build with SDL2: the window itself lives in the
// module kestrel-window.so, loaded from the executable's directory the
// first time a window is to be opened, so that a run without a window maps
// none of SDL2's libraries. When the module (or SDL2 under it) cannot be
// loaded there is no window: auto goes on without one, and the window
// asked for is refused with the loader's reason.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/monitor/window_module.hpp"
#include "display/pc98/gfx.hpp"

const char* window_module_directory = nullptr;

namespace {

const WindowHost g_host = [] {
    WindowHost host;
    host.screen = pc98_screen;
    host.scale = window_scale;
    host.take_changes = window_take_changes;
    host.paint = window_paint;
    return host;
}();

const WindowModule* g_module = nullptr;  // null until loaded
std::string g_load_error;                // why it could not be, once tried
bool g_load_tried = false;

bool named(const char* variable)
{
    const char* value = getenv(variable);
    return value && value[0] != '\0';
}

// The directory of the running executable, with its final slash; empty
// when /proc does not say.
std::string executable_directory()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Opens the module at `path`; null with `error` set when it cannot be.
const WindowModule* load_from(const std::string& path, std::string& error)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        error = e ? e : path + ": cannot be loaded";
        return nullptr;
    }
    // The module stays loaded to the end of the process: SDL2 and the
    // window system's libraries do not all take being unloaded.
    dlerror();
    void* entry = dlsym(handle, KESTREL_WINDOW_MODULE_ENTRY);
    if (!entry) {
        const char* e = dlerror();
        error = e ? e : path + ": no " KESTREL_WINDOW_MODULE_ENTRY;
        return nullptr;
    }
    const WindowModule* module = reinterpret_cast<WindowModuleEntry>(entry)(&g_host);
    if (!module || module->version != WINDOW_MODULE_VERSION) {
        error = path + ": a window module of another build";
        return nullptr;
    }
    return module;
}

// Loads the module once; false, with the reason, when it cannot be.
bool load_module(std::string& reason)
{
    if (!g_load_tried) {
        g_load_tried = true;
        const std::string first = executable_directory() + KESTREL_WINDOW_MODULE_FILE;
        g_module = load_from(first, g_load_error);
        if (!g_module && window_module_directory) {
            std::string error;
            g_module = load_from(std::string(window_module_directory) + "/" + KESTREL_WINDOW_MODULE_FILE, error);
            if (!g_module) g_load_error += "; " + error;
        }
    }
    if (!g_module) reason = "the window monitor cannot be loaded: " + g_load_error;
    return g_module != nullptr;
}

}  // namespace

bool window_built() { return true; }

bool window_loadable(std::string& reason) { return load_module(reason); }

bool window_open(const std::string& title, std::string& reason)
{
    window_close();
    // Without a display named there is nothing to load the window for.
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) {
        reason = "no graphical display (DISPLAY and WAYLAND_DISPLAY are unset)";
        return false;
    }
    if (!load_module(reason)) return false;
    return g_module->open(title, reason);
}

void window_refresh(bool now)
{
    if (g_module) g_module->refresh(now);
}

uint16_t window_poll_key() { return g_module ? g_module->poll_key() : 0; }

int window_open_scale() { return g_module ? g_module->open_scale() : 0; }

void window_close()
{
    if (g_module) g_module->close();
}

int window_video_starts() { return g_module ? g_module->video_starts() : 0; }

#if defined(__SANITIZE_ADDRESS__)
// Starting the video subsystem opens SDL's D-Bus connection, whose buffers
// libdbus keeps until dbus_shutdown, which SDL does not call at its quit.
// The leak checker of sanitizer builds is told so, and nothing else, and
// keeps quiet about it, so that standard error stays the program's. (These
// are read from the executable, hence here and not in the module.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
