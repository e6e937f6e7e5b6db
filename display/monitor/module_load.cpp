#include "display/monitor/module_load.hpp"

#include <dlfcn.h>
#include <unistd.h>

const char* module_directory = nullptr;

namespace {

// The directory of the running executable, with its final slash; empty
// when /proc does not say.
std::string executable_directory() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

void* entry_from(const std::string& path, const char* entry, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        error = e ? e : path + ": cannot be loaded";
        return nullptr;
    }
    // The module stays loaded: SDL2 and the window system's libraries do
    // not all take being unloaded.
    dlerror();
    void* symbol = dlsym(handle, entry);
    if (!symbol) {
        const char* e = dlerror();
        error = e ? e : path + ": no " + entry;
    }
    return symbol;
}

}  // namespace

void* load_module_entry(const char* file, const char* entry, std::string& error) {
    // Beside the executable in the build tree; in lib/kestrel of the
    // installed tree (bin/../lib/kestrel) when it is there instead.
    const std::string here = executable_directory();
    const std::string installed = here + "../lib/kestrel/" + file;
    const bool beside = access((here + file).c_str(), F_OK) == 0;
    const std::string path = !beside && access(installed.c_str(), F_OK) == 0 ? installed : here + file;
    void* symbol = entry_from(path, entry, error);
    if (!symbol && module_directory) {
        std::string second;
        symbol = entry_from(std::string(module_directory) + "/" + file, entry, second);
        if (!symbol) error += "; " + second;
    }
    return symbol;
}
