// The screen as a 640 x 400, 4-bit palette TIFF written by the kit's own
// writing side: directory first, then the image bytes at the strip offset.
// Pixel (x, y) is colour index bit k of plane k, the colour map the analog
// palette as it shows, each component v as v x 17.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "kit/state_scope.hpp"
#include "kit/tiff.hpp"
#include "kit/write/write.hpp"

namespace {

// This file's one record: the messages the kit reports while the snapshot
// is written.
struct TiffSnapshotState {
    std::string kit_messages;
};

namespace tiff_snapshot_detail {
TiffSnapshotState snapshot;
}
TiffSnapshotState& tiff_snapshot_state() { return tiff_snapshot_detail::snapshot; }

void collect(const char* message) {
    std::string& messages = tiff_snapshot_state().kit_messages;
    if (!messages.empty()) messages += "; ";
    messages += message;
}

}  // namespace

int write_snapshot_tiff(const char* path, const Pc98Screen& screen, std::string& error) {
    TiffSnapshotState& snapshot = tiff_snapshot_state();
    const std::vector<uint8_t> image = snapshot_pixels(screen);
    uint8_t triples[48];
    snapshot_palette(screen, triples);

    // The viewer's handle may still be open: the snapshot's handle works on
    // records of its own.
    KitStateScope aside;
    snapshot.kit_messages.clear();
    set_error_handler(collect);
    auto fail = [&](const char* reason) {
        error = !snapshot.kit_messages.empty() ? snapshot.kit_messages : reason;
        return -1;
    };

    errno = 0;
    TiffFile* file = open_tiff(path, OPEN_CREATE | OPEN_DIR_FIRST);
    if (file == nullptr) return fail(errno != 0 ? strerror(errno) : "cannot create the file");
    bool ok = set_image_class(*file, CLASS_P4, SCREEN_WIDTH, SCREEN_HEIGHT) == 0 &&
              set_colour_map(*file, triples, sizeof triples) == 0 && set_software(*file, "KESTREL") == 0 &&
              write_directory(*file) != -1;
    const char* reason = "the directory could not be written";
    if (ok) {
        errno = 0;
        ok = lseek(file->fd, static_cast<off_t>(file->strip_offset), SEEK_SET) ==
                 static_cast<off_t>(file->strip_offset) &&
             write(file->fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
        reason = errno != 0 ? strerror(errno) : "the image data could not be written";
    }
    // Only a regular file that was just filled is removed after a failure.
    struct stat st {};
    const bool regular = fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode);
    close_tiff(file);
    if (!ok) {
        if (regular) unlink(path);
        return fail(reason);
    }
    return 0;
}
