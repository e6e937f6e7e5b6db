// Linked into every test program: its standard input is /dev/null from the
// start, so that the suite sees the same whether it is run from a terminal,
// a script or CI. A test that needs a terminal makes one (PtyChild); one
// that needs other input sets it up itself.
#include <fcntl.h>
#include <unistd.h>

namespace {

[[maybe_unused]] const bool g_stdin_is_null = [] {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) return false;
    if (fd != STDIN_FILENO) {
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    return true;
}();

}  // namespace
