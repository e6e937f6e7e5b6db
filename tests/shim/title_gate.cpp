// A test-side stand-in for the window library's SDL_SetWindowTitle, loaded
// into kestrel with LD_PRELOAD by the window tests. It sets the title as
// the library does, then tells the test over the socket named by
// KESTREL_TEST_TITLE_FD (one line per title) and waits for the test's byte
// before it returns: the program stands still at each title until the test
// has looked at the window. Once the test closes its end the program runs
// on freely. Without the variable it only passes the call on.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

struct SDL_Window;

namespace {

using SetTitle = void (*)(SDL_Window*, const char*);

SetTitle real_set_title() {
    static SetTitle real = [] {
        // The window module and its library are loaded with RTLD_LOCAL, so
        // the library is asked for by name, not found with RTLD_NEXT.
        void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<SetTitle>(dlsym(library, "SDL_SetWindowTitle")) : nullptr;
    }();
    return real;
}

int gate_fd() {
    static int fd = [] {
        const char* value = getenv("KESTREL_TEST_TITLE_FD");
        return value && *value ? atoi(value) : -1;
    }();
    return fd;
}

bool g_released = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) void SDL_SetWindowTitle(SDL_Window* window,
                                                                          const char* title) {
    if (SetTitle real = real_set_title()) real(window, title);
    const int fd = gate_fd();
    if (fd < 0 || g_released) return;
    const std::string line = std::string(title ? title : "") + "\n";
    char go = 0;
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()) ||
        recv(fd, &go, 1, 0) != 1) {
        g_released = true;
    }
}
