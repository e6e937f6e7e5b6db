#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/app.hpp"

namespace {

// Standard input, output and error that are closed are opened on
// /dev/null, so that no file the program opens later takes their number
// (a picture read as keys, a snapshot written with the messages).
void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so this is the lowest free number.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) _exit(255);
    }
}

}  // namespace

int main(int argc, char** argv) {
    open_closed_standard_descriptors();
    return kestrel_main(argc, argv);
}
