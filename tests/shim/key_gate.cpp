// A test-side stand-in for poll(2), loaded into kestrel with LD_PRELOAD by
// the interrupt tests. A poll of standard input that does not wait (the
// keyboard's look for a waiting key, made once per row of a load) first
// tells the test over the socket named by KESTREL_TEST_KEY_FD ("key", one
// line per poll) and waits for the test's byte: the program stands still in
// the middle of its load until the test lets it go on. Once the test closes
// its end the program runs on freely. Without the variable it only passes
// the call on.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using Poll = int (*)(pollfd*, nfds_t, int);

Poll real_poll() {
    static Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    return real;
}

int gate_fd() {
    static int fd = [] {
        const char* value = getenv("KESTREL_TEST_KEY_FD");
        return value && *value ? atoi(value) : -1;
    }();
    return fd;
}

bool g_released = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout) {
    const int fd = gate_fd();
    if (fd >= 0 && !g_released && count == 1 && fds[0].fd == STDIN_FILENO && timeout == 0) {
        char go = 0;
        if (send(fd, "key\n", 4, MSG_NOSIGNAL) != 4 || recv(fd, &go, 1, 0) != 1) g_released = true;
    }
    return real_poll()(fds, count, timeout);
}
