// Linked into every test program: it starts the same whether the suite is
// run from a terminal, a script or CI, and whatever the caller's shell has
// set. Standard input is /dev/null from the start, and the variables the
// program reads about its screen and files (KESTREL_*, TIFF_TEMP, TMP, the
// display, tmux, the colour depth) are removed, so that a user's own
// KESTREL_SCREEN or desktop does not reach the runs. A test that needs a
// terminal makes one (PtyChild); one that needs other input or a variable
// sets it up itself.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

[[maybe_unused]] const bool g_clean_start = [] {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd >= 0 && fd != STDIN_FILENO) {
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    std::vector<std::string> names = {"TIFF_TEMP", "TMP", "DISPLAY", "WAYLAND_DISPLAY", "TMUX", "COLORTERM"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "KESTREL_", 8) == 0) {
            const char* equals = std::strchr(*entry, '=');
            if (equals != nullptr) names.emplace_back(*entry, static_cast<size_t>(equals - *entry));
        }
    }
    for (const std::string& name : names) unsetenv(name.c_str());
    return true;
}();

}  // namespace
