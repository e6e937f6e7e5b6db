// The directory of a file being written, its queued value blocks and its
// colour map, written in one go at the directory position:
//   entry count (16 bits) . entries, 12 bytes each, ascending tags .
//   next-directory offset 0 . queued blocks in queue order, unpadded .
//   colour map (all red values, then green, then blue, 16 bits each).
// Every number goes out in the file's byte order, FLOAT and DOUBLE included.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/write/internal.hpp"
#include "kit/write/write.hpp"

using write_detail::writable;

namespace {

// Turns the tags collected on a handle into the bytes of a directory and of the data its entries
// point at. write_directory completes the tags first, because an added entry moves whatever
// follows the directory; then it works out data_start, the file position of the queued data, and
// seeks once. After the seek the entries, the zero offset, write_blocks and write_colour_map
// simply append, so their order must match the positions put into the entries.
constexpr uint32_t ENTRY_BYTES = 12;
constexpr size_t STAGE_BYTES = 4096;  // values converted per write

// One of the version texts into out; its length.
uint32_t with_version(char* out, size_t size, const char* format) {
    const int n = std::snprintf(out, size, format, KIT_VERSION_MAJOR, KIT_VERSION_MINOR, KIT_VERSION_PATCH);
    return n < 0 ? 0 : static_cast<uint32_t>(std::min(static_cast<size_t>(n), size - 1));
}

int16_t fail_status() {
    set_kit_status(-1);
    return -1;
}

// The 12 bytes of one entry; false after reporting a value that cannot be
// held in an entry.
bool encode_entry(const TiffFile& file, TagEntry& entry, uint32_t data_start, uint8_t out[ENTRY_BYTES]) {
    uint16_t order = file.byte_order;
    encode_u16(out, entry.tag, order);
    encode_u16(out + 2, entry.type, order);
    encode_u32(out + 4, entry.count, order);
    if (entry.held != 0 && entry.count != 0) {
        switch (entry.type) {
            case TYPE_BYTE:
            case TYPE_ASCII:
            case TYPE_SBYTE:
            case TYPE_UNDEFINED:
            case TYPE_FLOAT:
                // Byte i sits in bits 8i to 8i+7, as pack_bytes left it, so the file's byte order
                // plays no part: 0x00004241 goes out as 41 42 00 00. A held FLOAT is already in
                // file order and must not be converted again.
                for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(entry.value >> (8 * i));
                return true;
            case TYPE_SHORT:
                encode_u16(out + 8, value16(entry), order);
                // The second SHORT lives in the upper half. Two 16-bit writes keep the first value
                // in front; one 32-bit write would swap the pair in a big-endian file.
                encode_u16(out + 10, static_cast<uint16_t>(entry.value >> 16), order);
                return true;
            case TYPE_LONG:
                encode_u32(out + 8, entry.value, order);
                return true;
            case TYPE_RATIONAL:
            case TYPE_SRATIONAL:
            case TYPE_DOUBLE:
                kit_report(MSG_INTERNAL);
                return false;
            default:
                kit_report(MSG_BAD_TYPE);
                return false;
        }
    }
    // Changes the handle's entry, not a copy: a queue position becomes a file position, so an
    // entry may pass here once. With data_start 206 a block at queue position 20 is found at 226.
    if (entry.count != 0) entry.value += data_start;
    encode_u32(out + 8, entry.value, order);
    return true;
}

// Writes a block of 16-, 32- or 64-bit values converted to the file's order,
// a stage at a time.
int16_t write_converted(const TiffFile& file, const TagData& node, uint32_t value_size) {
    uint8_t stage[STAGE_BYTES];
    const uint8_t* in = node.block.get();
    uint32_t left = node.size;
    while (left != 0) {
        // STAGE_BYTES divides by 2, 4 and 8, so no value is split between two stages; 10000 bytes
        // go out as 4096, 4096 and 1808.
        uint32_t n = left < STAGE_BYTES ? left : static_cast<uint32_t>(STAGE_BYTES);
        for (uint32_t i = 0; i < n; i += value_size) {
            if (value_size == 2) {
                uint16_t v;
                std::memcpy(&v, in + i, 2);
                encode_u16(stage + i, v, file.byte_order);
            } else if (value_size == 4) {
                uint32_t v;
                std::memcpy(&v, in + i, 4);
                encode_u32(stage + i, v, file.byte_order);
            } else {
                uint64_t v;
                std::memcpy(&v, in + i, 8);
                // The halves are ordered here and encode_u32 orders the bytes inside them. The
                // DOUBLE 1.0, 0x3FF0000000000000, sends its 0x3FF00000 half first in a big-endian
                // file and last in an ORDER_II one.
                uint32_t high = static_cast<uint32_t>(v >> 32), low = static_cast<uint32_t>(v);
                bool big = file.byte_order != ORDER_II;
                encode_u32(stage + i, big ? high : low, file.byte_order);
                encode_u32(stage + i + 4, big ? low : high, file.byte_order);
            }
        }
        if (!file_io::write_exact(file.fd, stage, n)) {
            kit_report(MSG_FILE_WRITE);
            return fail_status();
        }
        in += n;
        left -= n;
    }
    return 0;
}

int16_t write_blocks(const TiffFile& file) {
    if (file.queued_data_size == 0) return 0;
    // The entries rely on queue order: set_tag gave a block the summed size of the blocks before
    // it as its position, so leaving one out or reordering them would misplace those behind it.
    for (const auto& node : file.tag_data) {
        switch (node->type) {
            case TYPE_BYTE:
            case TYPE_ASCII:
            case TYPE_SBYTE:
            case TYPE_UNDEFINED:
                if (!file_io::write_exact(file.fd, node->block.get(), node->size)) {
                    kit_report(MSG_TAG_WRITE);
                    return fail_status();
                }
                break;
            case TYPE_SHORT:
                if (write_converted(file, *node, 2) == -1) return -1;
                break;
            case TYPE_LONG:
            case TYPE_RATIONAL:
            case TYPE_SRATIONAL:
            case TYPE_FLOAT:
                // RATIONAL pairs are converted as two separate 32-bit numbers; handled as one
                // 8-byte value, numerator and denominator could change places.
                if (write_converted(file, *node, 4) == -1) return -1;
                break;
            case TYPE_DOUBLE:
                if (write_converted(file, *node, 8) == -1) return -1;
                break;
            default:
                break;  // never queued
        }
    }
    return 0;
}

int16_t write_colour_map(TiffFile& file) {
    TagEntry* map = find_tag(file, TAG_COLOR_MAP);
    if (file.photometric != PHOTOMETRIC_PALETTE || map == nullptr) return 0;
    if (map->count > 0xFFFF) {
        kit_report(MSG_BAD_TYPE);
        return fail_status();
    }
    // The entry must describe exactly the colour arrays that go out.
    uint32_t bits = file.bits_per_sample;
    // Depths outside 1 to 8 give 0 and are refused below. With 4 bits n is 16 and the entry must
    // count 48 values; the lut_length test keeps the loop inside the arrays.
    uint32_t n = (bits >= 1 && bits <= 8) ? 1u << bits : 0;
    if (n == 0 || map->type != TYPE_SHORT || map->count != 3 * n || file.lut_length < n || !file.red ||
        !file.green || !file.blue) {
        kit_report(MSG_BAD_CLUT);
        return fail_status();
    }
    auto buffer = kit_alloc_array<uint8_t>(2 * static_cast<size_t>(map->count));
    if (!buffer) {
        kit_report(MSG_COLOUR_MAP_BUFFER);
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Spreads an 8-bit colour over 16 bits by repeating its low byte above itself: 0x80
        // becomes 0x8080 and 0xFF becomes 0xFFFF. The handle's arrays change too, and a second
        // pass leaves 0x8080 as it is.
        file.red[i] = static_cast<uint16_t>(file.red[i] | (file.red[i] & 0xFF) << 8);
        file.green[i] = static_cast<uint16_t>(file.green[i] | (file.green[i] & 0xFF) << 8);
        file.blue[i] = static_cast<uint16_t>(file.blue[i] | (file.blue[i] & 0xFF) << 8);
        encode_u16(&buffer[2 * i], file.red[i], file.byte_order);
        encode_u16(&buffer[2 * (n + i)], file.green[i], file.byte_order);
        encode_u16(&buffer[2 * (2 * n + i)], file.blue[i], file.byte_order);
    }
    if (!file_io::write_exact(file.fd, buffer.get(), 2 * static_cast<size_t>(map->count))) {
        kit_report(MSG_COLOUR_MAP_WRITE);
        return fail_status();
    }
    return 0;
}

}  // namespace

void install_writing_side() { directory_writer() = write_directory; }

int16_t write_directory(TiffFile& file) {
    install_writing_side();
    if (!writable(file)) return -1;
    if ((file.open_flags & (OPEN_DIR_AT_CLOSE | OPEN_DIR_FIRST)) == 0) return file.entry_count;

    write_detail::prepare_tags(file);
    if (find_tag(file, TAG_SOFTWARE) == nullptr) {
        char software[sizeof DEFAULT_SOFTWARE_FORMAT + 16];
        with_version(software, sizeof software, DEFAULT_SOFTWARE_FORMAT);
        write_detail::store_text(file, TAG_SOFTWARE, software);
    }
    if (find_tag(file, TAG_DATE_TIME) == nullptr) write_detail::store_datetime(file, nullptr);
    if (kit_status() == -1) return -1;
    // A directory without its Copyright or StripOffsets entry is not written.
    char banner[sizeof KIT_BANNER_FORMAT + 16];
    const uint32_t banner_count =
        with_version(banner, sizeof banner, KIT_BANNER_FORMAT) + 1;  // with its 0 byte
    if (write_detail::store_tag(file, TAG_COPYRIGHT, TYPE_ASCII, banner_count, banner) == -1) return -1;

    // Positions are worked out in 64 bits and must all fit the file's 32.
    uint64_t position = file.directory_offset;
    uint64_t data_start = position + 6 + ENTRY_BYTES * file.directory.size();
    const TagEntry* map = find_tag(file, TAG_COLOR_MAP);
    uint64_t map_bytes = map != nullptr ? 2 * static_cast<uint64_t>(map->count) : 0;
    if (find_tag(file, TAG_STRIP_OFFSETS) == nullptr) {
        data_start += ENTRY_BYTES;
        uint64_t strip =
            (file.open_flags & OPEN_DIR_FIRST) ? data_start + file.queued_data_size + map_bytes : 8;
        if (strip > UINT32_MAX) {
            kit_reportf(MSG_IFD_POSITION, static_cast<unsigned long>(position));
            return -1;
        }
        uint32_t offset = static_cast<uint32_t>(strip);
        if (write_detail::store_tag(file, TAG_STRIP_OFFSETS, TYPE_LONG, 1, &offset) == -1) return -1;
        file.strip_offset = offset;
    }
    if (data_start + file.queued_data_size + map_bytes > UINT32_MAX) {
        kit_reportf(MSG_IFD_POSITION, static_cast<unsigned long>(position));
        return -1;
    }
    TagEntry* colour_map = find_tag(file, TAG_COLOR_MAP);
    if (colour_map != nullptr) colour_map->value = file.queued_data_size;
    // Written and declared, the count is that of the entries that go out.
    file.entry_count = static_cast<uint16_t>(file.directory.size());

    if (lseek(file.fd, static_cast<off_t>(position), SEEK_SET) != static_cast<off_t>(position)) {
        kit_reportf(MSG_IFD_POSITION, static_cast<unsigned long>(position));
        return -1;
    }
    if (write_u16(file.fd, static_cast<uint16_t>(file.entry_count), file.byte_order) != 0) {
        kit_report(MSG_IFD_STRUCTURE);
        return -1;
    }
    for (const auto& entry : file.directory) {
        uint8_t bytes[ENTRY_BYTES];
        if (!encode_entry(file, *entry, static_cast<uint32_t>(data_start), bytes)) return -1;
        if (!file_io::write_exact(file.fd, bytes, ENTRY_BYTES)) {
            kit_report(MSG_TAG_WRITE);
            return fail_status();
        }
    }
    if (write_u32(file.fd, 0, file.byte_order) != 0) {
        kit_report(MSG_TAG_WRITE);
        return -1;
    }
    if (write_blocks(file) == -1) return -1;
    if (write_colour_map(file) == -1) return -1;

    file.open_flags &= static_cast<uint16_t>(~(OPEN_DIR_AT_CLOSE | OPEN_DIR_FIRST));
    return file.entry_count;
}
