// The handle: open (checking or writing the 8-byte header) and close
// (releasing everything the handle owns).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/codec_state.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr int16_t PREFIX_SIZE = 128;  // bytes some files carry before the header
constexpr uint16_t TIFF_MAGIC = 42;
constexpr uint16_t BIGTIFF_MAGIC = 43;       // 64-bit offsets and counts
constexpr uint16_t BIGTIFF_OFFSET_SIZE = 8;  // the only size of a BigTIFF's offsets

bool check_marker_and_magic(TiffFile& file);

// Opens the file and reads the byte-order marker, the number (42, or 43 for
// a BigTIFF) and the first directory offset.
bool check_header(TiffFile& file, const char* path, uint16_t mode) {
    // O_CLOEXEC keeps the descriptor from passing to programs the process starts.
    file.fd = open(path, (mode == OPEN_UPDATE ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct stat info {};
    // Opening a directory read-only succeeds, so it is detected here and given an errno of its own
    // to join the failed opens below. Its descriptor stays in the handle for close_tiff to close.
    if (file.fd >= 0 && fstat(file.fd, &info) == 0 && S_ISDIR(info.st_mode))
        errno = EISDIR;
    else if (file.fd >= 0)
        return check_marker_and_magic(file);
    // Saved at once, because the reporting calls below may change errno.
    kit_state().open_errno = errno;
    // An absent file is reported by the caller, which knows what it wanted.
    if (!kit_open_found_no_file()) {
        kit_report(MSG_FILE_UNREADABLE);
        kit_reportf(DETAIL_OPEN, path, std::strerror(kit_state().open_errno));
    }
    return false;
}

bool check_marker_and_magic(TiffFile& file) {
    uint8_t marker[2];
    if (!file_io::read_exact(file.fd, marker, 2)) {
        kit_report(MSG_NO_BYTE_ORDER_MARK);
        return false;
    }
    if (marker[0] != 'M' && marker[0] != 'I') {
        if (!file_io::seek_to(file.fd, PREFIX_SIZE) || !file_io::read_exact(file.fd, marker, 2)) {
            kit_report(MSG_NO_BYTE_ORDER_MARK);
            return false;
        }
        file.base_offset = PREFIX_SIZE;
    }
    if (marker[0] == 'I' && marker[1] == 'I') {
        file.byte_order = ORDER_II;
    } else if (marker[0] == 'M' && marker[1] == 'M') {
        file.byte_order = ORDER_MM;
    } else {
        kit_report(MSG_NOT_TIFF);
        return false;
    }
    int16_t status_before = kit_status();
    set_kit_status(0);
    uint16_t magic = read_u16(file.fd, file.byte_order);
    if (kit_status() == -1 || (magic != TIFF_MAGIC && magic != BIGTIFF_MAGIC)) {
        kit_report(MSG_NOT_TIFF);
        return false;
    }
    uint64_t offset = 0;
    if (magic == BIGTIFF_MAGIC) {
        // The size of an offset (8), a 0, and the 64-bit offset.
        uint8_t rest[12];
        const int64_t got = file_io::read_fully(file.fd, rest, sizeof rest);
        if (got >= 4 && (decode_u16(rest, file.byte_order) != BIGTIFF_OFFSET_SIZE ||
                         decode_u16(rest + 2, file.byte_order) != 0)) {
            kit_report(MSG_NOT_TIFF);
            return false;
        }
        if (got != static_cast<int64_t>(sizeof rest)) return false;
        file.offset_size = BIGTIFF_OFFSET_SIZE;
        offset = decode_u64(rest + 4, file.byte_order);
    } else {
        offset = read_u32(file.fd, file.byte_order);
        if (kit_status() == -1) return false;
    }
    set_kit_status(status_before);
    // An offset that would wrap round to the start of the file lies nowhere.
    if (!checked_add(offset, static_cast<uint64_t>(file.base_offset), &file.directory_offset))
        file.directory_offset = UINT64_MAX;
    return true;
}

// Creates the file and writes "II"/"MM", 42 and the directory offset.
bool write_header(TiffFile& file, const char* path) {
    int fd = open(path, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
    file.fd = open(path, O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (file.fd < 0) return false;

    bool big = (file.open_flags & OPEN_BIG_ENDIAN) != 0;
    file.byte_order = big ? ORDER_MM : ORDER_II;
    const uint8_t marker[2] = {static_cast<uint8_t>(big ? 'M' : 'I'), static_cast<uint8_t>(big ? 'M' : 'I')};
    if (!file_io::write_exact(file.fd, marker, 2)) {
        kit_report(MSG_HEADER_WRITE);
        return false;
    }
    if (write_u16(file.fd, TIFF_MAGIC, file.byte_order) != 0) {
        kit_report(MSG_HEADER_WRITE);
        return false;
    }
    // When the caller names no place for the directory, it is written at close.
    if ((file.open_flags & (OPEN_DIR_AT_CLOSE | OPEN_DIR_FIRST)) == 0) file.open_flags |= OPEN_DIR_AT_CLOSE;
    // For a directory written at close, 0 holds the place until close_tiff fills in the real
    // position. Otherwise the directory follows the header directly: 2 bytes of marker, 2 of magic
    // and 4 of offset make 8. When both flags are set, writing at close wins.
    file.directory_offset = (file.open_flags & OPEN_DIR_AT_CLOSE) ? 0 : 8;
    if (write_u32(file.fd, file.directory_offset, file.byte_order) != 0) {
        kit_report(MSG_HEADER_WRITE);
        return false;
    }
    return true;
}

// The look-up arrays of an unclassified image: gamma 1.0, entry i = i.
bool build_identity_arrays(TiffFile& file) {
    file.red = kit_alloc_array<uint16_t>(256);
    file.green = kit_alloc_array<uint16_t>(256);
    file.blue = kit_alloc_array<uint16_t>(256);
    // All three arrays exist or none does, so a length of 256 vouches for each of them.
    if (!file.red || !file.green || !file.blue) {
        file.red.reset();
        file.green.reset();
        file.blue.reset();
        file.lut_length = 0;
        return false;
    }
    for (uint16_t i = 0; i < 256; ++i) file.red[i] = file.green[i] = file.blue[i] = i;
    file.lut_length = 256;
    return true;
}

// Entries and blocks a new handle has room for before its lists grow.
constexpr size_t LIST_ROOM = 32;

}  // namespace

TiffFile* open_tiff(const char* path, uint16_t flags) {
    KitState& kit = kit_state();
    if (kit.handler == nullptr) kit.handler = default_error_printer;
    kit.open_errno = 0;

    std::unique_ptr<TiffFile> file = kit_new<TiffFile>();
    if (!file) {
        kit_report(MSG_NO_MEMORY_HANDLE);
        return nullptr;
    }
    file->strips = kit_new<StripState>();
    if (!file->strips) {
        kit_report(MSG_NO_MEMORY_STRIP_STATE);
        return nullptr;
    }
    file->open_flags = flags;

    auto fail = [&]() -> TiffFile* {
        close_tiff(file.release());
        return nullptr;
    };

    uint16_t mode = flags & OPEN_MODE_MASK;
    if (mode == 0 || mode > OPEN_UPDATE) {
        kit_report(MSG_BAD_OPEN_MODE);
        return fail();
    }
    if (mode == OPEN_CREATE) {
        if (!write_header(*file, path)) return fail();
    } else if (!check_header(*file, path, mode)) {
        return fail();
    } else if (mode == OPEN_UPDATE && is_bigtiff(*file)) {
        // The writing side writes classic directories and a 32-bit header
        // offset, which would break a BigTIFF: updating one is not offered.
        kit_report(MSG_BAD_OPEN_MODE);
        return fail();
    }

    if (!kit_make_room(file->directory, LIST_ROOM)) {
        kit_report(MSG_NO_MEMORY_IFD);
        return fail();
    }
    if (mode != OPEN_READ) {
        if (!kit_make_room(file->tag_data, LIST_ROOM)) {
            kit_report(MSG_NO_MEMORY_TAG_LIST);
            return fail();
        }
        file->has_tag_data_list = true;
    }
    file->fill_order = 1;

    reset_kit_state();

    if (!build_identity_arrays(*file)) {
        kit_report(MSG_NO_MEMORY_CLUT);
        return fail();
    }
    return file.release();
}

void close_tiff(TiffFile* file) {
    if (file == nullptr) return;
    if ((file->open_flags & OPEN_DIR_AT_CLOSE) && file->fd >= 0) {
        off_t position = lseek(file->fd, 0, SEEK_CUR);
        file->directory_offset = static_cast<uint64_t>(position < 0 ? 0 : position);
        if (DirectoryWriter writer = directory_writer()) writer(*file);
        if (!file_io::seek_to(file->fd, 4)) {
            kit_report(MSG_OUTPUT_MALFORMED);
        } else if (write_u32(file->fd, file->directory_offset, file->byte_order) != 0) {
            kit_report(MSG_OUTPUT_MALFORMED);
        }
    }
    if (file->fd >= 0) close(file->fd);
    // The directory, the tag data, the look-up arrays, the ink table and the
    // strip record go with the handle; the decoder buffers are kit-wide.
    codec_state() = CodecState{};
    StripLayer& layer = strip_layer();
    if (layer.loading == file) layer.loading = nullptr;
    delete file;
    if (kit_state().live_tagimg != 0) kit_report(MSG_TAGIMG_LIVE);
}

uint32_t kit_version() { return KIT_VERSION; }

uint16_t set_direct_index_flags(uint16_t flags) {
    uint16_t previous = kit_state().direct_index_flags;
    // 0xFFFF changes nothing, which lets a caller ask for the current flags; any other value, 0
    // included, replaces them all.
    if (flags != 0xFFFF) kit_state().direct_index_flags = flags;
    return previous;
}

uint16_t direct_index_flags() { return kit_state().direct_index_flags; }

void set_strip_listing(uint16_t level) { kit_state().strip_listing = level; }
uint16_t strip_listing() { return kit_state().strip_listing; }
